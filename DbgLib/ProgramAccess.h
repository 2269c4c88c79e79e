// What the expression evaluator and the call-frame walk read of a stopped program: its data and
// code memory, its P-code registers, the properties of its machine and its debug information.
// Every read is bounded: data addresses are 16-bit and a range that would run past the top of
// the 64 KB memory is cut there; code bytes outside the program's code read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DbgLib/DebugInfo.h"

namespace dbg {

class ProgramAccess {
public:
    static constexpr uint32_t MemorySize = 0x10000;

    virtual ~ProgramAccess() = default;

    // ---- Memory -------------------------------------------------------------------------------
    virtual uint8_t DataByte(uint16_t address) const = 0;
    // The code byte at a program code address; 0 outside the code.
    virtual uint8_t CodeByte(uint32_t address) const = 0;

    // ---- Registers and machine properties -----------------------------------------------------
    virtual uint16_t PCRegister() const = 0;
    virtual uint16_t SPRegister() const = 0;
    virtual uint16_t FPRegister() const = 0;
    // Call frames of 6 bytes (else 4) and array bounds of 4 bytes per dimension (else 2).
    virtual bool UsesLongFrames() const = 0;
    // String lengths in memory are big-endian 16-bit words (else one byte).
    virtual bool LongStrings() const = 0;
    // The longest string an operation may build: 254, 2048 or 16,384.
    virtual int MaxStringLength() const = 0;
    // The VM type (card kind) of the loaded image; 0 for a terminal program.
    virtual int VmType() const = 0;
    virtual int32_t CycleCount() const { return -1; }
    virtual bool MemoryAvailable() const { return true; }
    virtual bool CallStackAvailable() const { return true; }
    // Card address to program address (the identity but on multi-application cards).
    virtual uint16_t PhysicalToVirtual(uint16_t address) const { return address; }

    // ---- Debug information --------------------------------------------------------------------
    virtual const DebugInfo& Info() const = 0;
    // The program's code range: the first and the last line entry (the end marker); false
    // without a line table.
    virtual bool CodeRange(uint32_t& lowest, uint32_t& highest) const {
        const auto& lines = Info().lines;
        if (lines.empty()) return false;
        lowest = lines.front().address;
        highest = lines.back().address;
        return true;
    }

    // ---- Bounded reads, big-endian --------------------------------------------------------------
    // A byte past the top of memory reads as 0.
    uint8_t ByteAt(uint32_t address) const {
        return address < MemorySize ? DataByte(uint16_t(address)) : 0;
    }
    uint16_t WordAt(uint32_t address) const {
        return uint16_t(ByteAt(address) << 8 | ByteAt(address + 1));
    }
    uint32_t LongAt(uint32_t address) const {
        return uint32_t(WordAt(address)) << 16 | WordAt(address + 2);
    }
    // Up to `length` bytes from the address, cut at the top of memory.
    std::string BytesAt(uint16_t address, size_t length) const {
        if (length > MemorySize - address) length = MemorySize - address;
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i) bytes[i] = char(DataByte(uint16_t(address + i)));
        return bytes;
    }
    uint16_t CodeWordAt(uint32_t address) const {
        return uint16_t(CodeByte(address) << 8 | CodeByte(address + 1));
    }
};

}  // namespace dbg
