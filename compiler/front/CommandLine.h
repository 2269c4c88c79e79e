// Drevlin's command line: "[param [param...]] input-file [param [param...]]".
#pragma once

#include "compiler/front/Compilation.h"
#include "compiler/front/RunTime.h"
#include "platform/ArgumentList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace compiler {



// The whole parse; on return every setting is final.
void ParseOptions(Compilation& c, platform::ArgumentList& arguments);
// -C other than -CF: the text after "-C", the whole argument for the messages.
void ParseMachineOption(Compilation& c, MachineDescription& machine, const std::string& text,
                        const std::string& argument);
void LoadCardConfiguration(Compilation& c);
// The EEPROM image that a card configuration describes: its code and EEPROM data blocks placed
// relative to the EEPROM start, each clipped to the image.
std::vector<uint8_t> ConfigurationImage(const CardConfiguration& configuration);
// -D: the whole argument and the text after "-D".
void DefineSymbols(Compilation& c, const std::string& argument, const std::string& text);
std::string MakeFileName(const Compilation& c, const std::string& given, const char* extension);
// Number syntax of -D, -S and -H; error 13 naming the whole option when the text is no number.
uint32_t ParseNumber(Compilation& c, const std::string& option, const char* digits, size_t length);
bool IsNumericText(const char* text, size_t length);
// Prints the usage text and ends the compilation with exit code 0.
[[noreturn]] void PrintUsage();

}  // namespace compiler
