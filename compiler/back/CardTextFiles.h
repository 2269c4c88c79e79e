// The two text reports of card programs: the load sequence (-OS), a script of card commands that
// loads a finished single-application image into a card, and the command list (-OC), the card
// program's interface as a terminal sees it. WriteLoadSequenceFile and WriteCommandListFile are
// declared with the other writers in BackEnd.h.
#pragma once

#include "compiler/back/ImageWriter.h"
#include "pcode/MachineModel.h"

#include <string>

namespace compiler {

class Compilation;

// The load sequence of a finished card image: reset, load state, EEPROM size and clearing, one
// write per load command of the image (relocation patches first), the checksums of the EEPROM
// area, test state.
std::string LoadSequenceText(const ImageFileContents& image, const pcode::MachineModel& model);

// The command list of a parsed card program whose Commands have their addresses.
std::string CommandListText(Compilation& c);

// Writes a text report as a whole: message 33 when the file cannot be created, 35 when it cannot
// be completed (an incomplete report is never left looking finished).
void WriteReportFile(Compilation& c, const std::string& name, const std::string& text);

}  // namespace compiler
