// The call-tree analysis on procedures assembled by hand in the PCODE region of the terminal
// model: the call tree file, removal of unreached procedures, stack sizes worked out by hand from
// the instruction table (ENTER adds its operand and a 4-byte frame link on the terminal), and the
// recursion warnings.
#include "compiler/back/BackEnd.h"
#include "compiler/back/CallTree.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "pcode/PCode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::MakeCompilation;
using backend_test::RunStep;
using backend_test::StepResult;
using pcode::Opcode;
using enum pcode::Opcode;

using pcode::Op;

class CallTreeTest : public testing::Test {
protected:
    CallTreeTest() : c(MakeCompilation(mtTerminal, 0)), code(&c->backEnd.MainCodeRegion()) {}

    // Starts over with the built-in model of that type and version.
    void UseMachine(uint32_t type, uint32_t version)
    {
        c = MakeCompilation(type, version);
        code = &c->backEnd.MainCodeRegion();
    }

    // Starts a procedure at the write position; its code follows until the next one starts.
    CallTreeProcedure& Begin(const char* name, int32_t kind = lkSubroutine)
    {
        EndProcedure();
        Label* symbol = c->symbols.arena.Make<Label>(kind, name);
        code->DefineLabel(*symbol);
        CallTreeProcedure procedure;
        procedure.symbol = symbol;
        procedure.region = code;
        procedure.mainProgram = std::string(name) == "$InitCode";
        procedures.push_back(procedure);
        return procedures.back();
    }
    void EndProcedure()
    {
        if (!procedures.empty()) {
            CallTreeProcedure& last = procedures.back();
            last.codeLength = static_cast<uint16_t>(code->writePosition - last.symbol->address);
        }
    }
    Label& NewLabel(const char* name) { return *c->symbols.arena.Make<Label>(lkLabel, name); }
    void Put(const Bytes& bytes) { code->PutBytes(bytes.data(), bytes.size()); }
    void Call(Label& target)
    {
        code->Emit(CALL);
        code->AddFixup(target, fixWord);
        code->PutWord(0);
    }
    Label& Symbol(size_t i) { return *procedures.at(i).symbol; }
    static std::string FileText(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs the analysis; what it printed.
    StepResult Analyse()
    {
        EndProcedure();
        StepResult result = RunStep([&] { AnalyseCallTree(*c, procedures, image); });
        return result;
    }

    std::unique_ptr<Compilation> c;
    PCodeRegion* code;
    std::vector<CallTreeProcedure> procedures;
    VirtualMachineImage image;
};

TEST_F(CallTreeTest, UnreachedProceduresGoAndTheStackFitsTheDeepestChain)
{
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "calls.ctr";
    c->options.outputNames[outCallTree] = file.string();
    // Defined in the order $InitCode, A, C, B; C is never called. Addresses: $InitCode 0-9,
    // A 10-21, C 22-25, B 26-31.
    Label* a = nullptr;
    Label* b = c->symbols.arena.Make<Label>(lkFunction, "B");
    Begin("$InitCode");
    a = c->symbols.arena.Make<Label>(lkSubroutine, "A");
    // Frame entered: depth 4. PUCWB 5 (4 -> 6); CALL A at 6: A entered at 6 + 2 = 8; ADDSP -2;
    // LEAVE at 4. Own requirement 6.
    Put({Op(ENTER), 0, Op(PUCWB), 5});
    Call(*a);
    Put({Op(ADDSP), 0xFE, Op(LEAVE)});
    EndProcedure();
    code->DefineLabel(*a);
    procedures.push_back({a, code});
    // A: depth 4 after ENTER; two words (-> 8); CALL B at 8: B entered 10 deeper than A; own 8.
    Put({Op(ENTER), 0, Op(PUCWC), 1, Op(PUCWC), 2});
    Call(*b);
    Put({Op(ADDSP), 0xFC, Op(LEAVE)});
    Begin("C");
    Call(*b);
    Put({Op(RETURN)});
    EndProcedure();
    code->DefineLabel(*b);
    procedures.push_back({b, code});
    // B (no frame): PUCWC 7 (0 -> 2); POEWW; RETURN. Own requirement 2.
    Put({Op(PUCWC), 7, Op(POEWW), 0x02, 0x00, Op(RETURN)});
    Label& cSymbol = Symbol(2);

    StepResult result = Analyse();
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(result.err, "");
    // $InitCode 6 + 0, A 8 + 8, B 2 + (8 + 10): 20.
    EXPECT_EQ(image.stackSize, 20);

    ASSERT_EQ(procedures.size(), 3u);
    EXPECT_EQ(procedures[2].symbol, b);
    EXPECT_EQ(cSymbol.address, kUndefinedAddress);
    EXPECT_EQ(b->address, 22);
    EXPECT_EQ(code->Length(), 28);
    EXPECT_EQ(Bytes(code->bytes.begin() + 22, code->bytes.end()),
              (Bytes{Op(PUCWC), 7, Op(POEWW), 0x02, 0x00, Op(RETURN)}));
    for (const Link* item = code->labels; item; item = item->next)
        EXPECT_NE(item, &cSymbol);

    EXPECT_EQ(FileText(file), "Sub $InitCode\n"
                          "  Calls:     A\n"
                          "  Called by: NONE\n"
                          "Sub A\n"
                          "  Calls:     B\n"
                          "  Called by: $InitCode\n"
                          "Sub C\n"
                          "  Calls:     B\n"
                          "  Called by: NONE\n"
                          "Function B\n"
                          "  Calls:     NONE\n"
                          "  Called by: A\n"
                          "             C\n");
}

TEST_F(CallTreeTest, ProceduresThatCallEachOtherLeaveTheStackUnset)
{
    Label* a = c->symbols.arena.Make<Label>(lkSubroutine, "A");
    Label* b = c->symbols.arena.Make<Label>(lkSubroutine, "B");
    Begin("$InitCode");
    Put({Op(ENTER), 0});
    Call(*a);
    Put({Op(LEAVE)});
    EndProcedure();
    code->DefineLabel(*a);
    procedures.push_back({a, code});
    Call(*b);
    Put({Op(RETURN)});
    EndProcedure();
    code->DefineLabel(*b);
    procedures.push_back({b, code});
    Call(*a);
    Put({Op(RETURN)});

    StepResult result = Analyse();
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(result.err, "Warning: Recursive call of \"A\" precludes stack size calculation\n");
    EXPECT_EQ(image.stackSize, 0xFFFF);
    EXPECT_EQ(procedures.size(), 3u);
}

TEST_F(CallTreeTest, GosubNesting)
{
    const struct {
        const char* what;
        uint16_t stack;   // 0xFFFF: warning 361
    } cases[] = {
        {"gosub in a loop", 8},
        {"gosub to itself", 0xFFFF},
        {"computed goto", 8},
        {"computed gosub", 10},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        c = MakeCompilation(mtTerminal, 0);
        procedures.clear();
        PCodeRegion& region = c->backEnd.MainCodeRegion();
        Label* main = c->symbols.arena.Make<Label>(lkSubroutine, "$InitCode");
        region.DefineLabel(*main);
        region.Emit(ENTER, 0);
        Label &top = *c->symbols.arena.Make<Label>(lkLabel, "top"), &sub = *c->symbols.arena.Make<Label>(lkLabel, "sub");
        Label& exit = *c->symbols.arena.Make<Label>(lkLabel, "exit");
        JumpTable table{&c->backEnd.StaticRegion("EEPDATA"), nullptr, {&sub}};
        auto call = [&](Label& target) {
            region.Emit(CALL);
            region.AddFixup(target, fixWord);
            region.PutWord(0);
        };
        const std::string what = test.what;
        if (what == "gosub in a loop") {
            // top: GOSUB sub; GoTo top. sub (nesting 1): PUCWC at 4 (need 6), POEWW at 6 (need
            // 8), RETURN.
            region.DefineLabel(top);
            call(sub);
            region.GenerateJump(top);
            region.DefineLabel(sub);
            region.Emit(PUCWC, 1);
            region.EmitWord(POEWW, 0x0200);
            region.Emit(RETURN);
        } else if (what == "gosub to itself") {
            region.DefineLabel(top);
            call(top);
            region.Emit(LEAVE);
        } else {
            // The index pushed (computed GoSub: the return address first), the jump through the
            // table at D0 + 2 or D0 + 4; the target pushes two words (8, and 10 with the return
            // address of a GoSub).
            const bool gosub = what == "computed gosub";
            if (gosub) {
                region.Emit(PUCWW);
                region.AddFixup(exit, fixWord);
                region.PutWord(0);
            }
            region.Emit(PUCWC, 1);
            region.AddObjectFixup(table);
            region.Emit(RETURN);
            region.DefineLabel(exit);
            region.Emit(LEAVE);
            region.DefineLabel(sub);
            region.Emit(PUCWC, 1);
            region.Emit(PUCWC, 2);
            region.Emit(ADDSP, 0xFC);
            region.Emit(gosub ? RETURN : LEAVE);
        }
        std::vector<CallTreeProcedure> list{{main, &region, static_cast<uint16_t>(region.writePosition), true}};
        VirtualMachineImage result;
        StepResult step = RunStep([&] { AnalyseCallTree(*c, list, result); });
        ASSERT_FALSE(step.ended) << step.err;
        EXPECT_EQ(result.stackSize, test.stack);
        if (test.stack == 0xFFFF)
            EXPECT_EQ(step.err, "Warning: Recursive GOSUB in procedure \"$InitCode\" precludes stack size calculation\n");
        else
            EXPECT_EQ(step.err, "");
    }
}

// A jump finds the instruction it leads to however far away it lies, forwards and backwards. Each
// reached instruction here stands at a depth of its own, so a jump that reached the wrong one would
// end in a mismatch (an internal error) or a different stack size.
TEST_F(CallTreeTest, JumpsOverAnyDistanceReachTheirTarget)
{
    for (const int distance : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 60}) {
        SCOPED_TRACE(distance);
        {
            // Forwards: ENTER (depth 4), PUCWC (4 -> 6), JUMPB over `distance` unreached PUCWC
            // to ADDSP -2 (6 -> 4), LEAVE. Own requirement 6.
            c = MakeCompilation(mtTerminal, 0);
            code = &c->backEnd.MainCodeRegion();
            procedures.clear();
            Begin("$InitCode");
            Label& target = NewLabel("target");
            Put({Op(ENTER), 0, Op(PUCWC), 1});
            code->GenerateJump(target);
            for (int i = 0; i < distance; ++i)
                Put({Op(PUCWC), 2});
            code->DefineLabel(target);
            Put({Op(ADDSP), 0xFE, Op(LEAVE)});
            StepResult result = Analyse();
            ASSERT_FALSE(result.ended) << result.err;
            EXPECT_EQ(image.stackSize, 6);
        }
        {
            // Backwards: ENTER (depth 4), top: `distance` PUCWC (4 -> 4 + 2 * distance), ADDSP
            // back to 4, JUMPB top; the LEAVE behind it is never reached. Own requirement
            // 4 + 2 * distance (the ADDSP).
            c = MakeCompilation(mtTerminal, 0);
            code = &c->backEnd.MainCodeRegion();
            procedures.clear();
            Begin("$InitCode");
            Label& top = NewLabel("top");
            Put({Op(ENTER), 0});
            code->DefineLabel(top);
            for (int i = 0; i < distance; ++i)
                Put({Op(PUCWC), 1});
            Put({Op(ADDSP), static_cast<uint8_t>(0x100 - 2 * distance)});
            code->GenerateJump(top);
            Put({Op(LEAVE)});
            StepResult result = Analyse();
            ASSERT_FALSE(result.ended) << result.err;
            EXPECT_EQ(image.stackSize, 4 + 2 * distance);
        }
    }
}

TEST_F(CallTreeTest, SystemCallsMoveTheStackByTheirOperandsAndResults)
{
    // Print "AB" to the screen, then the length of file 1 and a Long read from it, as a terminal
    // program pushes them (string references are 4 bytes on the terminal).
    Begin("$InitCode");
    Put({Op(ENTER), 0});                     // depth 4
    Put({Op(PUCWC), 0});                     // file 0: 6
    Put({Op(PUCWW), 0, 2, Op(PUCWW), 1, 0}); // "AB": 10
    Put({Op(SYSTEM), 0xA2});                 // PrintString keeps the file number: 6
    Put({Op(SYSTEM), 0xA6});                 // PrintNewLine: 6
    Put({Op(ADDSP), 0xFE});                  // 4
    Put({Op(PUCWC), 1});                     // 6
    Put({Op(SYSTEM), 0x8D});                 // FileLength: the number for a Long: 8
    Put({Op(PUCWC), 1});                     // 10
    Put({Op(SYSTEM), 0x98});                 // ReadLong keeps the number, pushes a Long: 14
    Put({Op(SYSTEM), 0xC0, 105});            // MISC works in place: 14
    Put({Op(ADDSP), 0xF6});                  // 4
    Put({Op(LEAVE)});
    StepResult result = Analyse();
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(image.stackSize, 14);
}

// The operating system of the Ambrel cards runs a file call of the program as P-code of its own,
// with a header, a frame and a stack above the program's stack: 56 bytes beyond the depth at the
// call. The terminal runs the same call without stack of its own.
TEST_F(CallTreeTest, AmbrelFileCallsReserveTheStackOfTheirOwnCode)
{
    UseMachine(mtAmbrel, 1);
    Begin("$InitCode");
    Put({Op(ENTER), 0});                     // depth 2 on a card
    Put({Op(PUCWC), 1});                     // 4
    Put({Op(SYSTEM), 0x8A});                 // CloseFile at depth 4: 4 + 56 while it runs
    Put({Op(LEAVE)});
    StepResult result = Analyse();
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(image.stackSize, 60);
}

// Commands are entered by the card's operating system with their parameter list on the stack and
// call the main program at that depth; the Ambrel card reserves 9 bytes more for the command.
TEST_F(CallTreeTest, CommandsStartAtTheirEntryStack)
{
    UseMachine(mtAmbrel, 1);
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "commands.ctr";
    c->options.outputNames[outCallTree] = file.string();
    Label* helper = c->symbols.arena.Make<Label>(lkSubroutine, "Helper");
    // Helper: ENTER 4 (depth 6 on a card: 2-byte frame link); two words (-> 10); ADDW (-> 8);
    // POFWB (-> 6); LEAVE. Own requirement 10.
    code->DefineLabel(*helper);
    procedures.push_back({helper, code});
    Put({Op(ENTER), 4, Op(PUCWC), 0, Op(PUCWC), 1, Op(ADDW), Op(POFWB), 0, Op(LEAVE)});
    // Ping, 12 bytes of parameters: ENTER 0 (14); PUCWB (16); CALL Helper at 16: Helper entered
    // at 18; ADDSP -2 (14); EXIT. Own requirement max(12 + 9, 16) = 21.
    Begin("Ping", lkCommand).entryStackSize = 12;
    Put({Op(ENTER), 0, Op(PUCWB), 1});
    Call(*helper);
    Put({Op(ADDSP), 0xFE, Op(EXIT)});
    // Idle, nothing on the stack: own requirement 9; nobody calls it and it calls nothing.
    Begin("Idle", lkCommand);
    Put({Op(ENTER), 0, Op(EXIT)});
    // The main program: ENTER 0 (2); LEAVE. Own requirement 2, entered at 12 from Ping.
    Begin("$InitCode");
    Put({Op(ENTER), 0, Op(LEAVE)});

    StepResult result = Analyse();
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(result.err, "");
    // Helper 10 + 18 is deeper than Ping 21, Idle 9 and the main program 2 + 12.
    EXPECT_EQ(image.stackSize, 28);
    EXPECT_EQ(procedures.size(), 4u);  // commands are entry points: none goes

    EXPECT_EQ(FileText(file), "Sub Helper\n"
                          "  Calls:     NONE\n"
                          "  Called by: Ping\n"
                          "Command Ping\n"
                          "  Calls:     Helper\n"
                          "Command Idle\n"
                          "Sub $InitCode\n"
                          "  Calls:     NONE\n"
                          "  Called by: NONE\n");
}

// On the Lumet card a command's data area lies on the stack as well: 6 bytes more for the command
// itself, and the main program is entered 2 bytes below the area's end.
TEST_F(CallTreeTest, LumetCommandsCarryTheirDataArea)
{
    UseMachine(mtLumet, 1);
    CallTreeProcedure& command = Begin("Store", lkCommand);
    command.entryStackSize = 4;
    command.dataAreaSize = 20;
    Put({Op(ENTER), 0, Op(EXIT)});  // own requirement 4 + 20 + 6 = 30
    Begin("Plain", lkCommand).entryStackSize = 4;
    Put({Op(ENTER), 0, Op(EXIT)});  // 4 + 5 = 9
    // ENTER 16 (18); PUCWW (20); POFWB (18); LEAVE: own requirement 20.
    Begin("$InitCode");
    Put({Op(ENTER), 16, Op(PUCWW), 0x12, 0x34, Op(POFWB), 0, Op(LEAVE)});
    StepResult result = Analyse();
    ASSERT_FALSE(result.ended) << result.err;
    // The main program entered from Store at 4 + 20 - 2: 20 + 22.
    EXPECT_EQ(image.stackSize, 42);
}

// A Lumet command with a final String parameter begins with CommandString: its body starts at
// the depth of the parameter area that the call names (an address above the program's RAM data
// offset of 0x4C), behind the ADDSP that drops the raw bytes. ResponseString leaves the
// parameter's string variable for the FREE$ that follows it.
TEST_F(CallTreeTest, LumetStringCommandsStartBehindCommandString)
{
    UseMachine(mtLumet, 1);
    CallTreeProcedure& command = Begin("Echo", lkCommand);
    command.entryStackSize = 2;
    command.dataAreaSize = 20;
    // 2 - 0x4C + 0x70 = 38; ENTER 0 (40); PUCWB (42); ADDSP -2 (40); ResponseString (42);
    // PUSAB (44); FREE$ (42); EXIT.
    Put({Op(SYSTEM), 0x01, 0x70, Op(ADDSP), 0xEC, Op(ENTER), 0, Op(PUCWB), 1, Op(ADDSP), 0xFE});
    Put({Op(SYSTEM), 0x02, 0x70, Op(PUSAB), 2, Op(FREE_S), Op(EXIT)});
    StepResult result = Analyse();
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(image.stackSize, 44);  // above the command's own 2 + 20 + 6
}

TEST_F(CallTreeTest, ACallOfAnUndefinedProcedureStops)
{
    Label* missing = c->symbols.arena.Make<Label>(lkSubroutine, "Missing");
    Begin("$InitCode");
    Put({Op(ENTER), 0});
    Call(*missing);
    Put({Op(LEAVE)});
    StepResult result = Analyse();
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(backend_test::ErrorText(result), "Subroutine \"Missing\" not found");
}

}  // namespace
}  // namespace compiler
