// The card-configuration reader of the compiler (CardConfigurationReader.cpp).
#pragma once

#include "compiler/front/Machine.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compiler {

// Reads a card configuration file: the description into the machine description (the Ambrel
// model of the card operating system's design with the configuration's own values), then checks
// the code section's signature. Throws FileException (101 unknown version, 102 obsolete, others
// invalid).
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
