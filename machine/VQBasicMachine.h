// The state that every P-code machine shares: the terminal machine, the simulated cards' machines,
// the image-file machines and the debuggers' machines. Always inherited virtually.
#pragma once

#include <cstddef>
#include <cstdint>

// Values of the execution-state word written by the terminal machine.
enum MachineState : int32_t {
    msBuilt = 0,
    msReset = 1,
    msRunning = 3,
    msEnded = 6,
};

class VQBasicMachine {
public:
    static constexpr uint32_t MemorySize = 0x10000;         // one 64 KB data memory
    static constexpr uint32_t CommandBufferSize = 10000;     // command and response bytes

    VQBasicMachine();
    VQBasicMachine(const VQBasicMachine&) = delete;
    VQBasicMachine& operator=(const VQBasicMachine&) = delete;
    // Frees the code and the memory when this machine owns them (both allocated with new[]).
    virtual ~VQBasicMachine();

    // Allocated by the constructor and set to 0 (msBuilt); other machines and debuggers read it.
    int32_t* executionState;

    const uint8_t* code = nullptr;
    bool ownsCode = false;

    // MemorySize bytes; every 16- and 32-bit value a program keeps in it is big-endian.
    uint8_t* memory = nullptr;
    bool ownsMemory = false;

    // Area bounds. The stack runs from 0 to dataStart, the RAM area from dataStart to ramEnd
    // (exclusive), the EEPROM area from eepromStart to eepromEnd (exclusive).
    uint16_t eepromStart = 0;
    uint16_t eepromEnd = 0;
    uint16_t dataStart = 0;
    uint16_t ramEnd = 0;

    // The card-command instruction builds a command here and receives the response in place.
    uint8_t commandBuffer[CommandBufferSize] = {};
    uint16_t commandLength = 0;
};
