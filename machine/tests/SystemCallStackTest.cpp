// The system-call table's stack changes against the terminal machine: each call runs through the
// SYSTEM dispatch with its operands pushed, and the stack pointer must move by the table's
// long-string column (the terminal's string references are 4 bytes).
#include <filesystem>
#include <functional>

#include "machine/RunTimeLibraries.h"
#include "machine/tests/FileCallFixture.h"
#include "testsupport/TempFolder.h"

using pcode::SystemCallNumber;
using pcode::SystemCallTable;

namespace machinetests {
namespace {

class SystemCallStackTest : public FileCallFixture {
protected:
    void SetUp() override {
        FileCallFixture::SetUp();
        machine::RegisterTerminalCalls();
        machine::RegisterMiscMathLibraries();
    }

    // Runs the instruction SYSTEM number [third] the way the run loop does; the P-code error or
    // FileException that ends it fails the test.
    void RunSystem(uint8_t number, uint8_t third) {
        instruction = {0x06, number, third, uint8_t(pcode::Opcode::EXIT)};
        m.code = instruction.data();
        m.codeLength = uint32_t(instruction.size());
        m.pc = 0;
        try {
            m.SystemCall();
        } catch (const cardcomm::FileException& e) {
            ADD_FAILURE() << "file error " << e.code;
        } catch (const cardcomm::ExecutionException&) {
            ADD_FAILURE() << "P-code error " << int(m.SysByte(pcode::SystemVariables::PCodeError));
        }
        EXPECT_EQ(m.SysByte(pcode::SystemVariables::PCodeError), 0);
    }

    testsupport::TempFolder folder{"syscallstack"};
};

TEST_F(SystemCallStackTest, StackPointerMovesByTheTableChange) {
    const std::string path = folder / "OUT.TXT";
    constexpr uint8_t outputWrite = (4 << 4) | (2 << 2);  // Output mode, Write access
    struct Case {
        const char* name;
        uint8_t third;
        std::function<void()> push;  // the operands, in the program's push order
    };
    const Case cases[] = {
        // card group (the terminal serves the card time-out)
        {"WTX", 0, [&] { m.PushByte(10); }},
        // terminal group
        {"Time$", 0, [&] { PushVar(); }},
        {"DES", 0, [&] {
             m.PushWord(1);  // mode: single DES, encrypt
             PushString("12345678");
             PushString("ABCDEFGH");
             PushVar();
         }},
        {"Shift", 7, [&] {
             m.PushWord(0x8001);
             m.PushWord(1);
         }},
        {"Cls", 0, [] {}},
        // file group: open, print, measure, close a PC file; then folder and free-number calls
        {"OpenFreeFile", outputWrite, [&] {
             m.PushWord(0);
             PushString(path);
         }},
        {"PrintString", 0, [&] {
             m.PushWord(1);
             PushString("AB");
         }},
        {"PrintLong", 0, [&] {
             m.PushWord(1);
             m.PushLong(7);
         }},
        {"PrintNewLine", 0, [&] { m.PushWord(1); }},
        {"FileLength", 0, [&] { m.PushWord(1); }},
        {"CloseFile", 0, [&] { m.PushWord(1); }},
        {"DirCount", 0, [&] { PushString(folder / "*"); }},
        {"CurDir", 0, [&] {
             PushString("");
             PushVar();
         }},
        {"FreeFile", 0, [] {}},
        // libraries: arguments and result slots stay where they are
        {"MISC", 105, [&] { m.PushLong(0); }},  // seconds since 1970 into the Long slot
        {"MATH", 100, [&] {
             m.PushLong(0);  // result slot
             m.PushLong(0);  // the Single argument 0.0
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int number = SystemCallNumber(c.name);
        ASSERT_GE(number, 0);
        ASSERT_TRUE(SystemCallTable[size_t(number)].stackKnown);
        m.sp = 0;
        scratchUsed = 0;
        c.push();
        const int before = m.sp;
        RunSystem(uint8_t(number), c.third);
        EXPECT_EQ(int(m.sp) - before, SystemCallTable[size_t(number)].stackLong);
    }
    // The file work really happened: "AB", " 7 " and the line end.
    EXPECT_EQ(std::filesystem::file_size(path), 2u + 3u + 2u);
}

}  // namespace
}  // namespace machinetests
