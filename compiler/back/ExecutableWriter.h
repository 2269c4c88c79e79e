// The executable writer (-E): a terminal program as a stand-alone program, the runner runvale
// followed by the program's resources (platform/Resources.h). WriteExecutable itself is declared
// with the other writers in BackEnd.h.
#pragma once

#include "compiler/back/ImageWriter.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace compiler {

// The resource directory of a terminal program: type "VQIR" with the items CODE (entry address
// little-endian, then the P-code), DATA and EEPR (the segment lists of the RAM and EEPROM areas),
// VERS (7, 23, 7, 8) and VMTP (0, 0, then width and height when the program set a screen size).
// Every directory carries `timeStamp`; data addresses are offsets plus `sectionAddress`.
std::vector<uint8_t> BuildProgramResources(const ImageFileContents& image, uint32_t sectionAddress,
                                           uint32_t timeStamp);

// The names of the shared libraries that an ELF executable needs (its DT_NEEDED entries), in
// their order. False when the bytes are not a 64-bit little-endian ELF file or its dynamic
// section or string table does not lie within them; a program without a dynamic section needs
// none.
bool NeededLibraries(std::span<const uint8_t> elf, std::vector<std::string>& names);

}  // namespace compiler
