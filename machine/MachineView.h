// One memory and register view over every machine, for debuggers: bytes read and written by
// address space, registers as name/value lists. Writes go through the machine's own write path
// and rules (a chip's SFR write has the SFR's effect, a read-only space refuses), never through
// raw host pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace machine {

class TerminalMachine;

enum class AddressSpace {
    TerminalMemory,  // the terminal machine's 64 KB data memory
    Code,            // a chip's code space (8051 code, AVR flash by byte address)
    InternalRam,     // an 8051 chip's 256 bytes of internal RAM
    Sfr,             // an 8051 chip's special function registers, 0x80-0xFF
    External,        // an 8051 chip's external data space as MOVX reaches it (16-bit)
    Eeprom,          // a chip's EEPROM by its data-space addresses
    Data,            // an AVR chip's data space (registers, I/O, SRAM, EEPROM window)
};

struct RegisterValue {
    std::string name;
    uint32_t value = 0;
    int bits = 8;
    bool operator==(const RegisterValue&) const = default;
};

class MachineView {
public:
    virtual ~MachineView() = default;
    // The spaces that Read takes.
    virtual std::vector<AddressSpace> Spaces() const = 0;
    // Copies `length` bytes from `address` of the space; false, with nothing read, when the
    // machine has no such space or the range leaves it.
    virtual bool Read(AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) = 0;
    // Writes the bytes one by one through the machine's write path; false when the space is
    // read-only, not this machine's, or the range leaves it (nothing written), or when the
    // machine refuses a write (the bytes before it stay written).
    virtual bool Write(AddressSpace space, uint32_t address, const uint8_t* bytes,
                       size_t length) = 0;
    // The core's registers in a fixed order; multi-byte registers as numbers.
    virtual std::vector<RegisterValue> Registers() = 0;
};

// The terminal machine: its memory, and the P-code registers PC, SP and FP.
class TerminalMachineView final : public MachineView {
public:
    explicit TerminalMachineView(TerminalMachine& machine) : machine_(machine) {}
    std::vector<AddressSpace> Spaces() const override;
    bool Read(AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) override;
    bool Write(AddressSpace space, uint32_t address, const uint8_t* bytes, size_t length) override;
    std::vector<RegisterValue> Registers() override;

private:
    TerminalMachine& machine_;
};

}  // namespace machine
