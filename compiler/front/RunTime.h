// What the front end uses of the run-time library: the card-configuration reader. The definition
// in RunTimeStubs.cpp stands in until the run-time library provides it.
#pragma once

#include "compiler/front/Machine.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compiler {

// Reads a card configuration file: the header into the machine description, then its code and
// EEPROM data blocks. Throws FileException (101 unknown version, 102 obsolete, others invalid).
struct ConfigurationBlock {
    uint32_t address;
    std::vector<uint8_t> bytes;
};
struct CardConfiguration {
    uint32_t eepromImageSize = 0;
    uint32_t eepromStart = 0;
    uint32_t patchAddress = 0;
    uint8_t machineFlags = 0;
    std::vector<ConfigurationBlock> blocks;
};
void ReadCardConfiguration(FILE* file, MachineDescription& machine, CardConfiguration& out);

}  // namespace compiler
