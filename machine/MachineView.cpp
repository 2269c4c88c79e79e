/*
 * Gives a debugger the terminal machine's memory and registers: reads and writes share one range
 * check, then reads copy memory directly while writes go through WriteByte.
 */
#include "machine/MachineView.h"

#include <cstring>

#include "machine/TerminalMachine.h"

namespace machine {

namespace {

bool InMemory(uint32_t address, size_t length) {
    // Testing the address first keeps the subtraction from wrapping: with 65536 bytes, address
    // 65535 takes length 1 but not 2.
    return address <= VQBasicMachine::MemorySize &&
           length <= VQBasicMachine::MemorySize - address;
}

}  // namespace

std::vector<AddressSpace> TerminalMachineView::Spaces() const {
    return {AddressSpace::TerminalMemory};
}

bool TerminalMachineView::Read(AddressSpace space, uint32_t address, uint8_t* bytes,
                               size_t length) {
    if (space != AddressSpace::TerminalMemory || !InMemory(address, length)) return false;
    // An empty read may pass a null pointer, which memcpy does not allow even for zero bytes.
    if (length != 0) std::memcpy(bytes, machine_.memory + address, length);
    return true;
}

bool TerminalMachineView::Write(AddressSpace space, uint32_t address, const uint8_t* bytes,
                                size_t length) {
    if (space != AddressSpace::TerminalMemory || !InMemory(address, length)) return false;
    for (size_t i = 0; i < length; ++i) machine_.WriteByte(uint32_t(address + i), bytes[i]);
    return true;
}

std::vector<RegisterValue> TerminalMachineView::Registers() {
    return {{"PC", machine_.pc, 16}, {"SP", machine_.sp, 16}, {"FP", machine_.fp, 16}};
}

}  // namespace machine
