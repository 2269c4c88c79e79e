#include "compiler/front/Machine.h"

namespace {

struct BuiltInMachine {
    uint32_t type;
    uint8_t version;
    const char* name;
    const char* chip;
    uint32_t minimumStack;
    uint32_t algorithms;
    uint8_t algorithmByte;
    uint32_t fileSystem;
    uint8_t wideData;
    uint8_t options;
    uint32_t longestString;
};

const BuiltInMachine kMachines[] = {
    {0, 0, "Terminal", "PC", 0, 0x7FC, 0, 1, 1, 0x44, 16384},
    {1, 1, "VQ1.1", "SLE44C10S", 0, 0x0C, 0x0D, 0, 0, 0x00, 254},
    {3, 1, "VQ3.1", "SLE44C20S", 0x2C, 0x30, 0xB1, 3, 0, 0x02, 254},
    {3, 2, "VQ3.2", "SLE44C40S", 0x2C, 0x30, 0xB1, 3, 0, 0x02, 254},
    {3, 3, "VQ3.3", "SLE44C80S", 0x2C, 0x30, 0xB1, 2, 0, 0x03, 254},
    {3, 31, "VQ3.31", "SLE44C80S", 0x2C, 0x30, 0xB1, 3, 0, 0x02, 254},
    {3, 4, "VQ3.4", "SLE44C160S", 0x2C, 0x30, 0xB1, 2, 0, 0x03, 254},
    {3, 5, "VQ3.5", "SLE44C80S", 0x2C, 0x30, 0xB1, 2, 0, 0x03, 254},
    {3, 6, "VQ3.6", "SLE44C160S", 0x2C, 0x30, 0xB1, 2, 0, 0x03, 254},
    {3, 7, "VQ3.7", "P83W862", 0x2C, 0x30, 0xB1, 3, 0, 0x03, 254},
    {3, 8, "VQ3.8", "P83W864", 0x2C, 0x30, 0xB1, 3, 0, 0x03, 254},
    {3, 9, "VQ3.9", "P83W868", 0x2C, 0x30, 0xB1, 3, 0, 0x03, 254},
    {6, 0, "Pluvan Rev 0", "VQPluvan", 0x5A, 0x7C0, 0xF9, 4, 1, 0x04, 254},
};

}  // namespace

bool SelectBuiltInMachine(uint32_t type, uint32_t version, MachineDescription& machine)
{
    for (const BuiltInMachine& row : kMachines) {
        if (row.type != type || row.version != version)
            continue;
        machine = MachineDescription{};
        machine.name = row.name;
        machine.chip = row.chip;
        machine.type = row.type;
        machine.version = row.version;
        machine.minimumStack = row.minimumStack;
        machine.algorithms = row.algorithms;
        machine.algorithmByte = row.algorithmByte;
        machine.fileSystem = row.fileSystem;
        machine.wideDataAddresses = row.wideData;
        machine.optionByte = row.options;
        machine.longestString = row.longestString;
        if (row.type == 3)
            machine.filesPlace = 0;
        if (row.type == 6)
            machine.pragmaFlags = {{0x01, "Allow9XXX"}, {0x04, "CatchUndefinedCommands"}};
        return true;
    }
    return false;
}
