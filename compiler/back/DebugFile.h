// The sections of a debug file ("VQDF"): the program image's sections with the debug sections
// OPTS, FILE, TYPE, SYMB (one per scope), LINE and FIXU between the target and the program.
#pragma once

#include "machine/ImageFileFormat.h"

namespace compiler {

class Compilation;
class VirtualMachineImage;

// Writes the whole file's sections to the output, for a finished image.
void WriteDebugSections(machine::ImageFormat::ImageOutput& out, Compilation& c,
                        const VirtualMachineImage& image);

}  // namespace compiler
