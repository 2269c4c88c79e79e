// The evaluator over a compiled terminal program stopped at a breakpoint: drevlin compiles the
// program below, the terminal debugger runs it to a line inside a procedure, and each expression
// must show the value that the source gives it (worked out from the source text).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "DbgLib/CallFrames.h"
#include "DbgLib/DebuggerAccess.h"
#include "DbgLib/Evaluator.h"
#include "DbgLib/TerminalDebugger.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace {

// Line numbers matter: the breakpoints are set on lines 23 and 27.
const char* const kStoppedSource =
    "Rem The evaluator's test program: globals of every kind and a procedure.\n"  // 1
    "Option Explicit\n"                                                              // 2
    "Type Point\n"                                                                   // 3
    "    x As Integer\n"                                                             // 4
    "    y As Long\n"                                                                // 5
    "End Type\n"                                                                     // 6
    "Public count As Integer\n"                                                      // 7
    "Public big As Long\n"                                                           // 8
    "Public ratio As Single\n"                                                       // 9
    "Public small As Byte\n"                                                         // 10
    "Public title As String\n"                                                       // 11
    "Public code As String * 4\n"                                                    // 12
    "Public values(1 To 3) As Integer = 10, 20, 30\n"                                // 13
    "Public grid(1 To 2, 0 To 2) As Long\n"                                          // 14
    "Public where As Point\n"                                                        // 15
    "Public empty() As Integer\n"                                                    // 16
    "\n"                                                                             // 17
    "Sub Work(p As Long, text As String)\n"                                          // 18
    "    Dim k As Integer, inner As Long\n"                                          // 19
    "    k = 5\n"                                                                    // 20
    "    inner = p + k\n"                                                            // 21
    "    Print text; k\n"                                                            // 22
    "    Print inner\n"                                                              // 23
    "End Sub\n"                                                                      // 24
    "\n"                                                                             // 25
    "count = 3\n"                                                                    // 26
    "big = 100000\n"                                                                 // 27
    "ratio = 2.5\n"                                                                  // 28
    "small = 200\n"                                                                  // 29
    "title = \"Selvandor\"\n"                                                        // 30
    "code = \"ABCD\"\n"                                                              // 31
    "grid(2, 1) = 4\n"                                                               // 32
    "where.x = 7\n"                                                                  // 33
    "where.y = -70000\n"                                                             // 34
    "Work 77777, \"Hi\"\n"                                                           // 35
    "Print \"done\"\n";                                                              // 36

// Compiles the test program once for the whole suite, then gives each test its own debugger with
// the program loaded and reset but not started. A test usually picks a source line, turns it into
// a code address with AddressOfLine, drives the machine there with RunTo, and reads values as text
// through Show. The folder, the compiler's output and the success flag are shared between tests;
// the debugger and console are not, so a breakpoint set in one test cannot reach another.
class StoppedProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        machine::RegisterFileCalls();
        machine::RegisterTerminalCalls();
        machine::RegisterMiscMathLibraries();
        folder = new testsupport::TempFolder("evaluator");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the compiler opens the file. Binary mode keeps the line ends as written in the
        // source text.
        std::ofstream(folder->path / "program.bas", std::ios::binary) << kStoppedSource;
        int status = 0;
        // The compiler runs inside the temporary folder, where SetUp later looks for program.DBG,
        // and its registry folder lies there too. Standard error is joined to the output so that a
        // failed compilation can be shown in full.
        compileOutput = new std::string(testsupport::RunCommand(
            "cd " + testsupport::ShellQuote(folder->path.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
                testsupport::ShellQuote((folder->path / "registry").string()) + " " +
                testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") +
                " -OD program.bas 2>&1",
            &status));
        // A failure is just recorded here; SetUp reports it for the test about to run, with the
        // compiler's messages.
        compiled = testsupport::ExitCode(status) == 0;
    }
    static void TearDownTestSuite() {
        delete folder;
        delete compileOutput;
    }

    // Stops before loading anything if the compilation failed, since there may be no debug file to
    // load. The console is attached before the reset, and the program gets an empty argument list.
    // Nothing is executed here, so a test starts with the globals as they were loaded.
    void SetUp() override {
        ASSERT_TRUE(compiled) << *compileOutput;
        debugger.LoadTerminalDebugFile((*folder) / "program.DBG");
        machine::ImageFileTerminalMachine& m = debugger.Machine();
        m.console = &console;
        m.Reset(false);
        m.SetProgramArguments(std::vector<std::string>{});
    }

    // The first code address of a source line.
    uint32_t AddressOfLine(uint32_t line) {
        // A line can have several records, and the first match in table order is taken. Records
        // whose file index is not below NoSourceLine have no source line and are passed over.
        for (const dbg::LineEntry& l : debugger.Lines())
            if (l.fileIndex < dbg::NoSourceLine && l.line == line) return l.address;
        // ADD_FAILURE is used because a fatal ASSERT cannot stand in a function that returns a
        // value; the 0 merely completes the return.
        ADD_FAILURE() << "no line record for line " << line;
        return 0;
    }
    // The address range of the line records of a source line.
    bool OnLine(uint32_t address, uint32_t line) {
        const auto& lines = debugger.Lines();
        // A record covers the addresses from its own up to, but not including, the next record's.
        // The last record has no successor to end it and so never matches. Writing i + 1 < size
        // also keeps an empty table from wrapping round. The search goes on after a miss because
        // the same line may have a further record elsewhere.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].fileIndex < dbg::NoSourceLine && lines[i].line == line &&
                address >= lines[i].address && address < lines[i + 1].address)
                return true;
        return false;
    }
    // Run places the request and ExecuteRequest carries it out on the calling thread until the
    // program stops. The three checks make sure that it stopped at this breakpoint and did not end
    // or halt elsewhere. The breakpoint stays set afterwards.
    void RunTo(uint32_t address) {
        debugger.SetBreakpoint(address);
        debugger.Run();
        ASSERT_EQ(debugger.ExecuteRequest(), dbg::TerminalDebugger::Outcome::Stopped);
        ASSERT_EQ(debugger.LastStop(), dbg::StopReason::Breakpoint);
        ASSERT_EQ(debugger.GetPC(), address);
    }
    // Turns a UserException into text with the prefix "error: ", so one table can hold expected
    // values and expected messages side by side. Other exception types pass through and fail the
    // test.
    std::string Show(const std::string& expression) {
        try {
            const char* position = expression.c_str();
            std::string output;
            debugger.Evaluate(position, output);
            return output;
        } catch (const dbg::UserException& e) {
            return std::string("error: ") + e.text;
        }
    }

    static testsupport::TempFolder* folder;
    static std::string* compileOutput;
    // Stays false unless the compiler exits with 0, so SetUp refuses to go on in all other cases.
    static bool compiled;

    dbg::TerminalDebugger debugger;
    // A member rather than a local of SetUp, because the machine keeps a pointer to it while the
    // test runs.
    testsupport::TestConsole console;
};

testsupport::TempFolder* StoppedProgram::folder = nullptr;
std::string* StoppedProgram::compileOutput = nullptr;
bool StoppedProgram::compiled = false;

TEST_F(StoppedProgram, ExpressionsShowTheSourcesValues) {
    RunTo(AddressOfLine(23));
    // Truth values show as -1 and 0. The ",X" suffix gives hexadecimal at the width of the type: 3
    // as an Integer is &H0003, 100000 as a Long is &H000186A0, and the Single 2.5 shows its bit
    // pattern. inner is 77777 + 5 = 77782, which is 12FD6 in hexadecimal. grid(1, 1) was never
    // assigned and shows 0, while where.Y finds the member declared as y, so case does not matter.
    // A whole array shows its bounds and type instead of its elements.
    for (const auto& [expression, expected] : std::vector<std::pair<const char*, const char*>>{
             {"count", "3"},
             {"count,X", "&H0003"},
             {"big", "100000"},
             {"big,X", "&H000186A0"},
             {"ratio", "2.500000"},
             {"ratio,X", "&H40200000"},
             {"small", "200"},
             {"small,X", "&HC8"},
             {"title", "\"Selvandor\""},
             {"LEN(title)", "9"},
             {"LEFT$(title, 3) + \"!\"", "\"Sel!\""},
             {"title(2)", "\"e\""},
             {"code", "\"ABCD\""},
             {"code,X", "41 42 43 44"},
             {"values", "Array (1 To 3) As Integer"},
             {"values(2)", "20"},
             {"values(1) + values(2) + values(3)", "60"},
             {"values(4)", "error: Array subscript is too big (max. 3)"},
             {"grid", "Array (1 To 2, 0 To 2) As Long"},
             {"grid(2, 1)", "4"},
             {"grid(1, 1)", "0"},
             {"UBOUND(grid, 2)", "2"},
             {"empty", "Array (unallocated) As Integer"},
             {"where", "Type Point"},
             {"where.x", "7"},
             {"where.Y", "-70000"},
             {"where = where", "-1"},
             {"p", "77777"},
             {"text", "\"Hi\""},
             {"k", "5"},
             {"inner", "77782"},
             {"inner = p + k", "-1"},
             {"HEX$(inner)", "\"12FD6\""},
             {"$Cycles", "-1"},
             {"nosuch", "error: Symbol \"nosuch\" not found"},
             {"count +", "error: Unexpected end of line"},
         })
        EXPECT_EQ(Show(expression), expected) << expression;
}

TEST_F(StoppedProgram, CallStackAndFrameValues) {
    RunTo(AddressOfLine(23));
    const dbg::DebuggerAccess access(debugger);
    dbg::FrameCursor cursor;
    // The cursor starts at the innermost frame, here Work's. Its locals are ready because the stop
    // lies behind the procedure's Enter instruction.
    ASSERT_TRUE(dbg::CallStackFirstCursor(access, cursor));
    EXPECT_TRUE(cursor.localsReady);
    const dbg::SymbolRecord* work = dbg::FindProcedure(access, cursor.programAddress);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->name, "Work");
    // The locals and parameters of the innermost frame, as the call-stack window lists them.
    const dbg::ScopeRecord* scope = nullptr;
    // The global scope comes first in the list and is left out by comparing addresses, so the loop
    // variable must stay a reference; a copy would never equal the front element. Both ends of a
    // scope's range are inclusive.
    for (const dbg::ScopeRecord& s : debugger.Info().scopes)
        if (&s != &debugger.Info().scopes.front() && s.first <= cursor.programAddress &&
            cursor.programAddress <= s.last)
            scope = &s;
    ASSERT_NE(scope, nullptr);
    std::vector<std::string> shown;
    for (const dbg::SymbolRecord& s : scope->symbols) {
        // A scope can hold symbols of other kinds, such as procedures, which have no value to
        // show.
        if (s.kind != dbg::skVariable) continue;
        const dbg::Value v = dbg::SymbolValue(access, s, uint16_t(cursor.frame), cursor.localsReady);
        shown.push_back(s.name + "=" + dbg::FormatValue(access, *v, false));
    }
    // Sorting makes the comparison independent of the order in which the debug file lists the
    // symbols.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"inner=77782", "k=5", "p=77777", "text=\"Hi\""}));

    // The caller is the main program, at the call's line, and it has no caller.
    ASSERT_TRUE(dbg::CallStackNextFrame(access, cursor));
    EXPECT_TRUE(OnLine(cursor.programAddress, 35)) << std::hex << cursor.programAddress;
    const dbg::SymbolRecord* main = dbg::FindProcedure(access, cursor.programAddress);
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main->name, "Work");
    EXPECT_FALSE(dbg::CallStackNextFrame(access, cursor));
}

TEST_F(StoppedProgram, OnTheProceduresEnterLocalsShowZeroAndParametersTheirValues) {
    // The wider signed type leaves -1 free to mean "not found", while address 0 would still count
    // as a find.
    int64_t found = -1;
    for (const dbg::SymbolRecord& s : debugger.Info().scopes.front().symbols)
        if (s.kind == dbg::skProcedure && s.name == "Work") found = s.start;
    ASSERT_GE(found, 0);
    const uint32_t start = uint32_t(found);
    // Stops at the first instruction of Work before it has run: the call has been made and the
    // arguments passed, but Enter has not yet set up the locals.
    RunTo(start);
    ASSERT_EQ(debugger.CodeByte(start), dbg::opEnter);
    // With no storage for k and inner yet, 0 must be shown and not whatever the stack happens to
    // hold.
    EXPECT_EQ(Show("k"), "0");
    EXPECT_EQ(Show("inner"), "0");
    EXPECT_EQ(Show("p"), "77777");
    EXPECT_EQ(Show("text"), "\"Hi\"");
    EXPECT_EQ(Show("count"), "3");
}

// Uses the state that SetUp leaves, without RunTo. values(3) is already 30 because its initial
// values come with the loaded program and need no statement to run.
TEST_F(StoppedProgram, BeforeTheProgramStartsGlobalsAreFoundAndLocalsUndefined) {
    // Loaded, not started: no frame yet.
    EXPECT_EQ(Show("values(3)"), "30");
    // The assignment of 3 is a statement of the main program and has not run yet.
    EXPECT_EQ(Show("count"), "0");
    // The name is known but has no frame to live in, which gives a different message from the "not
    // found" of an unknown name.
    EXPECT_EQ(Show("k"), "error: Variable \"k\" is currently undefined");
}

}  // namespace
