// The state that every P-code machine shares: the terminal machine, the simulated cards' machines,
// the image-file machines and the debuggers' machines. Always inherited virtually.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace machine {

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
    virtual ~VQBasicMachine();

    // 0 (msBuilt) from construction. The machine's thread writes it; other machines and
    // debuggers read it from their own threads.
    std::atomic<int32_t> executionState{msBuilt};

    // The code and the memory: either arrays of the machine's own (AdoptCode, AdoptMemory) or
    // arrays that someone else owns and keeps alive as long as the machine uses them.
    const uint8_t* code = nullptr;
    // MemorySize bytes; every 16- and 32-bit value a program keeps in it is big-endian.
    uint8_t* memory = nullptr;

    // The machine keeps the array and points code (memory) at it.
    void AdoptCode(std::unique_ptr<uint8_t[]> bytes);
    void AdoptMemory(std::unique_ptr<uint8_t[]> bytes);
    // No code any more; an array of the machine's own is freed.
    void DropCode();

    // Area bounds. The stack runs from 0 to dataStart, the RAM area from dataStart to ramEnd
    // (exclusive), the EEPROM area from eepromStart to eepromEnd (exclusive).
    uint16_t eepromStart = 0;
    uint16_t eepromEnd = 0;
    uint16_t dataStart = 0;
    uint16_t ramEnd = 0;

    // The card-command instruction builds a command here and receives the response in place.
    uint8_t commandBuffer[CommandBufferSize] = {};
    uint16_t commandLength = 0;

private:
    std::unique_ptr<uint8_t[]> ownedCode_;
    std::unique_ptr<uint8_t[]> ownedMemory_;
};

}  // namespace machine
