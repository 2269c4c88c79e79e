// Print statements compiled and run on the terminal machine: what reaches the screen is the text
// that the print calls form (" %ld " for a number that is not negative, "%ld " otherwise).
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"
#include "machine/FileCalls.h"
#include "pcode/PCode.h"
#include "testsupport/MachineTestSupport.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

class PrintRunTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        machine::RegisterFileCalls();
    }

    // Compiles the program with the Public Integer x, calls the main program from a CALL and
    // EXIT put in front of it, runs it and returns the screen's first rows, one text a row.
    std::vector<std::string> RunProgram(const std::string& text, int rows)
    {
        frontend_test::TempFolder folder;
        folder.Write("prog.bas", text);
        std::unique_ptr<Compilation> c = PrepareCompiler(mtTerminal);
        auto* x = c->symbols.arena.Make<VariableSymbol>();
        x->Init(*c, scPublic, "x");
        x->type = GetScalarType(*c, dkInteger);
        c->backEnd.StaticRegion("RAMDATA").AllocateVariable(*x, 2);
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        code.PutBytes(std::vector<uint8_t>{static_cast<uint8_t>(pcode::Opcode::CALL), 0x00, 0x04,
                                           static_cast<uint8_t>(pcode::Opcode::EXIT)}
                          .data(),
                      4);
        ReadResult compiled = CatchCompilerExit(*c, [&] {
            c->source.OpenSourceFile((folder.path / "prog.bas").string());
            CompileProgram(*c);
            c->backEnd.StaticRegion("RAMDATA").Place(Vars);
            code.Place(0);
            code.ResolveAddresses();
        });
        EXPECT_EQ(compiled.err, "");
        program = code.bytes;
        m.code = program.data();
        m.codeLength = static_cast<uint32_t>(program.size());
        m.entryPc = 0;
        m.Reset(false);
        EXPECT_EQ(Run(), "");
        std::vector<std::string> screen;
        for (int row = 0; row < rows; ++row) {
            std::string line;
            for (const machine::ConsoleCell& cell : console.cells[row])
                line += static_cast<char>(cell.character ? cell.character : ' ');
            screen.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        }
        return screen;
    }
};

TEST_F(PrintRunTest, NumbersReachTheScreen)
{
    const auto screen = RunProgram("x = 42\nCls\nPrint x; -7\nPrint #0, x * 2;\nPrint Spc(2); 5\n", 3);
    EXPECT_EQ(screen[0], " 42 -7");
    // The ";" at the end keeps the line open for the next Print.
    EXPECT_EQ(screen[1], " 84    5");
    EXPECT_EQ(screen[2], "");
    // The screen update of the last Print put the console's cursor at the start of row 3.
    ASSERT_FALSE(console.moves.empty());
    EXPECT_EQ(console.moves.back(), std::make_pair(0, 2));
}

}  // namespace
