// The description of the target machine that the front end reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PragmaFlag {
    uint32_t bits;
    std::string name;
};

struct MachineDescription {
    std::string name;
    std::string chip;
    uint32_t type = 0xFF;  // 0 terminal, 1 Lumet, 3 Ambrel, 4, 5, 7 Sorvik, 6 Pluvane
    uint8_t version = 0;
    uint32_t minimumStack = 0;
    uint32_t algorithms = 0;
    uint8_t algorithmByte = 0;
    uint32_t fileSystem = 0;  // 4: the multi-application file system (state PERS allowed)
    uint8_t wideDataAddresses = 0;
    uint8_t optionByte = 0;  // 0x40 ADDUW replaces opcode 0x12, 0x80 erased EEPROM reads 0x00
    uint32_t longestString = 254;
    // Places in the chip description; 0xFFFF when the chip has none.
    uint16_t filesPlace = 0xFFFF;
    uint16_t uidPlace = 0xFFFF;
    uint16_t highestPatchAddress = 0xFFFF;
    std::vector<PragmaFlag> pragmaFlags;
    uint8_t pragmaFlagByte = 0;
    // Configuration-file machines.
    bool fromConfiguration = false;
    bool revisionFlag = false;  // "VQ5.5 REV I", "VQ5.5 REV J", "VQ5.6 REV A"
};

// Copies the built-in description of that type and minor version; false when there is none.
bool SelectBuiltInMachine(uint32_t type, uint32_t version, MachineDescription& machine);
