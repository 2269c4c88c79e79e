// A terminal machine with the file calls registered, and helpers that push arguments and run one
// SYSTEM call the way the run loop would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "machine/FileCalls.h"
#include "machine/SystemCalls.h"
#include "pcode/SystemCallTable.h"
#include "testsupport/MachineTestSupport.h"

namespace machinetests {

class FileCallFixture : public testsupport::MachineTest {
protected:
    static constexpr uint16_t Scratch = 0x2800;  // texts of string arguments (in the RAM heap's
                                                  // free space, never allocated by these tests)
    static constexpr uint16_t Var = Vars;         // a dynamic string variable

    void SetUp() override {
        MachineTest::SetUp();
        machine::RegisterFileCalls();
        Load(testsupport::Assembler().Op(pcode::Opcode::EXIT));
    }
    void TearDown() override { m.CloseFilesAndReaders(); }

    // Runs one call with the arguments already pushed (third: the instruction's third byte);
    // returns the FileException's code or 0.
    int Call(const char* name, uint8_t third = 0) {
        const int number = pcode::SystemCallNumber(name);
        EXPECT_GE(number, 0) << name;
        instruction = {0x06, uint8_t(number), third};
        m.code = instruction.data();
        m.codeLength = 3;
        m.pc = 0;
        scratchUsed = 0;
        machine::SystemCallHandler handler = machine::FindSystemCall(uint8_t(number));
        EXPECT_NE(handler, nullptr) << name;
        try {
            handler(m);
        } catch (const cardcomm::FileException& e) {
            return e.code;
        }
        return 0;
    }
    // Pushes a fixed-length reference to a copy of the text.
    void PushString(const std::string& text) {
        const uint16_t at = uint16_t(Scratch + scratchUsed);
        std::memcpy(m.Mem(at, uint32_t(text.size())), text.data(), text.size());
        scratchUsed = uint16_t(scratchUsed + text.size());
        m.PushWord(uint16_t(text.size()));
        m.PushWord(at);
    }
    // Pushes the reference of the dynamic string variable Var.
    void PushVar() {
        m.PushWord(0xFFFF);
        m.PushWord(Var);
    }
    std::string VarText() { return DynamicText(Var); }

    std::vector<uint8_t> instruction;
    uint16_t scratchUsed = 0;
};

}  // namespace machinetests
