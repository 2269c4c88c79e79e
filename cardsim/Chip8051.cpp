/*
 * Implements the 8051 core's code fetches outside the window and gives callers access to its
 * memories and registers by address space. Read and Write select the space, check the range where
 * the space has a fixed size, then move bytes one at a time. A refused access is reported as
 * false, and bytes moved before the refusal stay moved. Internal RAM and SFRs have separate
 * arrays, so the same address from 0x80 up means a different byte in each.
 */
#include "cardsim/Chip8051.h"

#include <string>

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using machine::AddressSpace;
using machine::RegisterValue;

namespace cardsim {

_8051Chip::_8051Chip() = default;

_8051Chip::~_8051Chip() = default;

uint8_t _8051Chip::CodeByteOutsideWindow(uint32_t address) { return *CodePointer(address); }

uint16_t _8051Chip::CodeWordOutsideWindow(uint32_t address) {
    // The pointer must cover two bytes. The high byte comes first: 0x12, 0x34 gives 0x1234.
    const uint8_t* p = CodeReadPointer(address);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Gathers an instruction in the caller's buffer, which must hold the longest length in
// kInstructionLength. Each byte has its own CodeByte call, so the instruction need not be
// contiguous in host memory, and nothing past its end is fetched.
const uint8_t* _8051Chip::InstructionBytesOutsideWindow(uint32_t at, uint8_t* buffer) {
    buffer[0] = CodeByte(at);
    const uint32_t length = kInstructionLength[buffer[0]];
    for (uint32_t k = 1; k < length; ++k) buffer[k] = CodeByte(at + k);
    return buffer;
}

namespace {

// True when address .. address + length - 1 lies below `size`.
bool Within(uint32_t address, size_t length, uint32_t size) {
    // Subtracting avoids the wrap that address + length could have, and the first test keeps the
    // subtraction from going below zero. With size 0x100, address 0xFE admits length 2 but not 3;
    // length 0 passes even at 0x100.
    return address <= size && length <= size - address;
}

}  // namespace

std::vector<AddressSpace> _8051Chip::Spaces() const {
    return {AddressSpace::Code, AddressSpace::InternalRam, AddressSpace::Sfr, AddressSpace::External,
            AddressSpace::Eeprom};
}

bool _8051Chip::Read(AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) {
    try {
        switch (space) {
            case AddressSpace::Code:
                // No range check here: an ExecutionException from CodePointer ends the read as
                // false. The lookup is repeated per byte because neighbouring addresses may lie in
                // different host buffers.
                for (size_t i = 0; i < length; ++i) bytes[i] = *CodePointer(uint32_t(address + i));
                return true;
            case AddressSpace::InternalRam:
                if (!Within(address, length, 0x100)) return false;
                for (size_t i = 0; i < length; ++i) bytes[i] = internalRam[address + i];
                return true;
            case AddressSpace::Sfr:
                if (address < 0x80 || !Within(address, length, 0x100)) return false;
                for (size_t i = 0; i < length; ++i) bytes[i] = sfr[address + i];
                return true;
            case AddressSpace::External:
                if (!Within(address, length, 0x10000)) return false;
                for (size_t i = 0; i < length; ++i) bytes[i] = ReadExternal(uint16_t(address + i));
                return true;
            case AddressSpace::Eeprom:
                return ReadEeprom(address, bytes, length);
            default:
                return false;
        }
    } catch (const ExecutionException&) {
        return false;  // outside the chip's map
    }
}

bool _8051Chip::Write(AddressSpace space, uint32_t address, const uint8_t* bytes, size_t length) {
    switch (space) {
        case AddressSpace::InternalRam:
            if (!Within(address, length, 0x100)) return false;
            return Unwatched([&] {
                for (size_t i = 0; i < length; ++i) WriteRam(uint8_t(address + i), bytes[i]);
                return true;
            });
        case AddressSpace::Sfr:
            if (address < 0x80 || !Within(address, length, 0x100)) return false;
            try {
                for (size_t i = 0; i < length; ++i) WriteSfr(uint8_t(address + i), bytes[i]);
            } catch (const ExecutionException&) {
                // Needed on failure too, as bytes written before the refused one may have changed
                // A.
                UpdateParity();
                return false;  // the chip refuses the write
            }
            // P follows A at once: the instructions that keep P do not recompute it.
            UpdateParity();
            return true;
        case AddressSpace::External:
            if (!Within(address, length, 0x10000)) return false;
            return Unwatched([&] {
                // Caught inside the lambda, so a refusal leaves Unwatched as an ordinary false
                // result.
                try {
                    for (size_t i = 0; i < length; ++i) WriteExternal(uint16_t(address + i), bytes[i]);
                } catch (const ExecutionException&) {
                    return false;  // the chip refuses the write
                }
                return true;
            });
        case AddressSpace::Eeprom:
            return WriteEeprom(address, bytes, length);
        default:
            return false;  // code is read-only
    }
}

std::vector<RegisterValue> _8051Chip::Registers() {
    // The last number of each entry is the register's width in bits.
    std::vector<RegisterValue> registers = {
        {"PC", pc, 16},        {"A", sfr[kAcc], 8}, {"B", sfr[kB], 8},
        {"PSW", sfr[kPsw], 8}, {"SP", sfr[kSp], 8}, {"DPTR", Dptr(), 16}};
    for (int n = 0; n < 8; ++n) registers.push_back({"R" + std::to_string(n), R(n), 8});
    return registers;
}

// Never returns normally; the chip argument is not used.
void _8051Chip::InvalidOpcode(_8051Chip&) { throw FatalError("Invalid op-code"); }

}  // namespace cardsim
