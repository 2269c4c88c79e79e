// A stopped program made by hand for the evaluator's tests: 64 KB of data memory, code bytes,
// registers and a debug-information model, with helpers that place values the way the P-code
// machines keep them (big-endian numbers, strings behind their address, array descriptors).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DbgLib/DebugInfo.h"
#include "DbgLib/ProgramAccess.h"
#include "machine/DebugFileReader.h"

namespace dbg::testing {

// The overrides answer from public fields, which a test may set directly at any time. The
// exception is debug: its changes must go through the helpers, since these mark the cached model
// as out of date.
class FakeProgram : public ProgramAccess {
public:
    FakeProgram() : memory(MemorySize, 0), code(0x400, 0) {
        // Must exist before the first call of Global, which writes to scopes[0].
        debug.scopes.emplace_back();  // the global scope
        debug.lines = {{0x0000, dbg::NoSourceLine, 1, 0}, {0x0300, dbg::NoSourceLine, 99, 0}};
        // Gives the five simple types an index equal to their kind, so tests can pass 0 to 4 as a
        // type. It has to run before any other type is added.
        for (uint8_t kind = 0; kind <= 4; ++kind) AddType(MakeType(kind));
    }

    // A 16-bit address can't leave the 64 KB, so no check is needed. CodeByte takes 32 bits and
    // answers 0 beyond its 0x400 bytes.
    uint8_t DataByte(uint16_t address) const override { return memory[address]; }
    uint8_t CodeByte(uint32_t address) const override {
        return address < code.size() ? code[address] : 0;
    }
    uint16_t PCRegister() const override { return pc; }
    uint16_t SPRegister() const override { return sp; }
    uint16_t FPRegister() const override { return fp; }
    bool UsesLongFrames() const override { return longFrames; }
    bool LongStrings() const override { return longStrings; }
    int MaxStringLength() const override { return maxString; }
    int VmType() const override { return vmType; }
    int32_t CycleCount() const override { return cycles; }
    bool MemoryAvailable() const override { return memoryAvailable; }
    bool CallStackAvailable() const override { return callStackAvailable; }
    // The model of `debug`, built afresh after every change made through the helpers below.
    const dbg::DebugInfo& Info() const override {
        // Rebuilding on demand lets a test add many symbols at the cost of one build. The returned
        // reference is to info_, whose contents are replaced by the next rebuild.
        if (dirty_) {
            info_ = dbg::DebugInfo::Build(debug);
            dirty_ = false;
        }
        return info_;
    }

    // ---- Building the program -----------------------------------------------------------------
    int AddType(machine::DebugFile::Type t) {
        dirty_ = true;
        debug.types.push_back(t);
        return int(debug.types.size() - 1);
    }
    static machine::DebugFile::Type MakeType(uint8_t kind, uint16_t a = 0, uint16_t b = 0,
                                             uint16_t c = 0, const std::string& name = "") {
        machine::DebugFile::Type t;
        t.kind = kind;
        t.a = a;
        t.b = b;
        t.c = c;
        t.name = name;
        return t;
    }
    int FixedStringType(uint16_t length) { return AddType(MakeType(5, length)); }
    // The type holds the element type and the number of dimensions, but no bounds. Those are in
    // the descriptor written by PutArray, so the caller must give both the same number of
    // dimensions.
    int ArrayType(int element, uint8_t dimensions = 1) {
        machine::DebugFile::Type t = MakeType(6, uint16_t(element));
        t.dimensions = dimensions;
        return AddType(t);
    }
    struct Member {
        std::string name;
        int type;
        uint16_t offset;
    };
    // The member entries must directly follow the type's own entry, which holds just their count:
    // Point at index 8 has its members at 9 and 10. Offsets are taken as given, not calculated
    // from the member types.
    int UserType(const std::string& name, const std::vector<Member>& members) {
        const int t = AddType(MakeType(7, 0, uint16_t(members.size()), 0, name));
        for (const Member& m : members) AddType(MakeType(8, 0, uint16_t(m.type), m.offset, m.name));
        return t;
    }
    static machine::DebugFile::Symbol Symbol(uint8_t kind, const std::string& name,
                                             std::vector<uint8_t> data) {
        machine::DebugFile::Symbol s;
        s.kind = kind;
        s.name = name;
        // At most five data bytes are kept; any after them are dropped.
        for (size_t i = 0; i < data.size() && i < 5; ++i) s.data[i] = data[i];
        return s;
    }
    static machine::DebugFile::Symbol Variable(const std::string& name, uint16_t address, int type,
                                               uint8_t storage = 0) {
        // Address and type go in low byte first, unlike values in memory: address 0x1002 with type
        // 1 gives 02 10 01 00, then the storage byte.
        return Symbol(4, name, {uint8_t(address), uint8_t(address >> 8), uint8_t(type),
                                uint8_t(type >> 8), storage});
    }
    static machine::DebugFile::Symbol Procedure(const std::string& name, uint16_t start,
                                                uint16_t size, uint8_t procedureClass = 1) {
        return Symbol(3, name, {uint8_t(start), uint8_t(start >> 8), uint8_t(size),
                                uint8_t(size >> 8), procedureClass});
    }
    void Global(machine::DebugFile::Symbol s) {
        dirty_ = true;
        debug.scopes[0].symbols.push_back(std::move(s));
    }
    // A procedure scope over [start, end] with its symbols.
    void Scope(uint16_t start, uint16_t end, std::vector<machine::DebugFile::Symbol> symbols) {
        machine::DebugFile::Scope s;
        s.start = start;
        s.end = end;
        s.symbols = std::move(symbols);
        dirty_ = true;
        debug.scopes.push_back(std::move(s));
    }

    // ---- Memory -------------------------------------------------------------------------------
    void PutByte(uint32_t a, uint8_t v) { memory.at(a) = v; }
    void PutWord(uint32_t a, uint16_t v) {
        PutByte(a, uint8_t(v >> 8));
        PutByte(a + 1, uint8_t(v));
    }
    // High word first: 100000 is stored as 00 01 86 A0.
    void PutLong(uint32_t a, uint32_t v) {
        PutWord(a, uint16_t(v >> 16));
        PutWord(a + 2, uint16_t(v));
    }
    void PutBytes(uint32_t a, const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) PutByte(uint32_t(a + i), uint8_t(bytes[i]));
    }
    // A String variable at `variable` whose data (length word or byte, then bytes) is at `data`.
    void PutString(uint16_t variable, uint16_t data, const std::string& text) {
        PutWord(variable, data);
        // Set longStrings before placing strings, as it decides the layout here. The short form
        // has one length byte, so its text may have at most 255 characters.
        if (longStrings) {
            PutWord(data, uint16_t(text.size()));
            PutBytes(data + 2u, text);
        } else {
            PutByte(data, uint8_t(text.size()));
            PutBytes(data + 1u, text);
        }
    }
    // An array descriptor with its data address and bounds (long-frame layout unless the
    // program uses short frames).
    void PutArray(uint16_t descriptor, uint16_t data, std::vector<std::pair<int16_t, int16_t>> bounds) {
        PutWord(descriptor, data);
        // The number of dimensions is at offset 3 and the bounds start at offset 4; the byte at
        // offset 2 is left as it was.
        PutByte(descriptor + 3u, uint8_t(bounds.size()));
        for (size_t d = 0; d < bounds.size(); ++d) {
            // Long frames store both bounds as words, so 1 To 3 becomes 0001 0003 and each
            // dimension takes four bytes.
            if (longFrames) {
                PutWord(uint32_t(descriptor + 4 + 4 * d), uint16_t(bounds[d].first));
                PutWord(uint32_t(descriptor + 6 + 4 * d), uint16_t(bounds[d].second));
            } else {
                const int extent = bounds[d].second - bounds[d].first;
                // Short frames pack a dimension into one word, the lower bound above ten bits of
                // extent: 1 To 3 gives 1 * 1024 + 2 = 0x0402. The extent must stay below 1024 or
                // it would run into the lower bound.
                PutWord(uint32_t(descriptor + 4 + 2 * d),
                        uint16_t(bounds[d].first * 1024 + extent));
            }
        }
    }

    std::vector<uint8_t> memory;
    std::vector<uint8_t> code;
    machine::DebugFile debug;
    uint16_t pc = 0x0100, sp = 0x0200, fp = 0;
    bool longFrames = true, longStrings = true, memoryAvailable = true, callStackAvailable = true;
    int maxString = 16384, vmType = 0;
    // This default is the -1 that $cycles shows in the tests.
    int32_t cycles = -1;

private:
    // Mutable because Info() is const but fills this cache.
    mutable dbg::DebugInfo info_;
    mutable bool dirty_ = true;
};

}  // namespace dbg::testing
