// A terminal-machine fixture for the library tests: a program pushes the slots of one or more
// library calls (Integers, fixed-length and dynamic strings with their initial texts), runs them,
// and the test reads the slots back.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cryptolib/LibraryFrame.h"
#include "cryptolib/LibraryState.h"
#include "testsupport/PythonOracle.h"
#include "testsupport/MachineTestSupport.h"

namespace librarytest {

using testsupport::Assembler;
using testsupport::MachineTest;
using pcode::Opcode;
namespace SystemVariables = pcode::SystemVariables;

inline std::string ByteText(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(char(b));
    return s;
}

inline std::string HexOf(const std::string& s) { return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// One slot of a library call: an Integer, or a string variable (fixed-length with its declared
// length, or dynamic) with its initial text.
struct Slot {
    enum Kind { Integer, Fixed, Dynamic } kind;
    int16_t value = 0;
    std::string text;
    uint16_t length = 0;
};

inline Slot Int(int16_t v) { return {Slot::Integer, v, "", 0}; }
inline Slot Fix(uint16_t length, const std::string& text = "") { return {Slot::Fixed, 0, text, length}; }
inline Slot Dyn(const std::string& text = "") { return {Slot::Dynamic, 0, text, 0}; }

class LibraryTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        crypto::RegisterCryptoLibraries();
    }

    // Fixed-length strings and the sources of dynamic strings lie from 0x3000 up (between the RAM
    // heap and the EEPROM area); dynamic string variables from Vars up.
    static constexpr uint16_t FixedArea = 0x3000;

    struct Placed {
        Slot slot;
        uint16_t address;  // fixed string, or dynamic variable
        uint16_t source;   // initial text of a dynamic string
        uint16_t stack;    // the slot's first byte
    };

    // Runs one program: LibError := libError, then each group of slots is pushed and its call
    // made; the slots stay on the stack. Returns the run's text ("" for a normal end).
    std::string Calls(const std::vector<std::pair<std::vector<Slot>, std::pair<uint8_t, uint8_t>>>& calls,
                      uint16_t libError = 0) {
        placed.clear();
        Assembler a;
        uint16_t fixedAt = FixedArea;
        uint16_t variableAt = Vars;
        uint16_t stack = 0;
        std::vector<std::pair<uint16_t, std::string>> memoryTexts;
        for (const auto& [slots, call] : calls) {
            for (const Slot& s : slots) {
                Placed p{s, 0, 0, stack};
                switch (s.kind) {
                    case Slot::Integer:
                        a.OpW(Opcode::PUCWW, uint16_t(s.value));
                        stack += 2;
                        break;
                    case Slot::Fixed:
                        p.address = fixedAt;
                        memoryTexts.push_back({fixedAt, s.text});
                        fixedAt = uint16_t(fixedAt + s.length);
                        a.PushRef(s.length, p.address);
                        stack += 4;
                        break;
                    case Slot::Dynamic:
                        p.address = variableAt;
                        variableAt = uint16_t(variableAt + 2);
                        if (!s.text.empty()) {
                            p.source = fixedAt;
                            memoryTexts.push_back({fixedAt, s.text});
                            fixedAt = uint16_t(fixedAt + s.text.size());
                            a.PushRef(uint16_t(s.text.size()), p.source).PushVar(p.address).Op(Opcode::COPY_S);
                        }
                        a.PushVar(p.address);
                        stack += 4;
                        break;
                }
                placed.push_back(p);
            }
            a.Op(Opcode::SYSTEM, call.first).Byte(call.second);
        }
        a.Op(Opcode::EXIT);
        Load(a);
        for (const auto& [address, text] : memoryTexts) {
            std::copy(text.begin(), text.end(), m.Mem(address, uint32_t(text.size())));
        }
        m.SetSysWord(SystemVariables::LibError, libError);
        if (beforeRun) beforeRun();
        pushed = stack;
        return Run();
    }

    std::string Call(uint8_t library, uint8_t subCode, const std::vector<Slot>& slots, uint16_t libError = 0) {
        return Calls({{slots, {library, subCode}}}, libError);
    }

    // The text of a string slot, or the Integer of an Integer slot, after the run.
    std::string Text(size_t i) {
        const Placed& p = placed.at(i);
        if (p.slot.kind == Slot::Fixed) return MachineTest::Text(p.address, p.slot.length);
        return DynamicText(p.address);
    }
    int16_t Integer(size_t i) { return int16_t(Word(placed.at(i).stack)); }
    uint16_t LibError() { return m.SysWord(SystemVariables::LibError); }

    std::vector<Placed> placed;
    uint16_t pushed = 0;
    // Runs after the program is loaded and its memory set up, just before it runs.
    std::function<void()> beforeRun;
};

}  // namespace librarytest
