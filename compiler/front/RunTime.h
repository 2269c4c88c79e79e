// What the front end uses of the run-time library: the Intel HEX reader and the
// card-configuration reader. The definitions in RunTimeStubs.cpp stand
// in until the run-time library provides them.
#pragma once

#include "compiler/front/Machine.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compiler {

class IntelHexFile {
public:
    void Open(const std::string& path, bool read);
    // Bytes of the next data record, 0 at the end.
    int ReadData(uint32_t& address, uint8_t* data);
    void Close();

private:
    FILE* file_ = nullptr;
};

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
