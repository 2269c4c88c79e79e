// Procedures: the P-code of Subs, Functions and card Commands with their frames and calls (worked
// out by hand from the instruction table and the frame layout), and the messages, files and lines
// of their errors.
#include "ProgramTestSupport.h"

#include "compiler/front/Procedures.h"

#include <cstdint>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using enum pcode::Opcode;

constexpr uint32_t kAmbrel33 = 3;  // minor version of "-C3.3"

// The model version of the machine types the tests use.
uint32_t VersionOf(uint32_t machine)
{
    return machine == mtAmbrel ? kAmbrel33 : machine == mtLumet ? 1 : 0;
}

// The programs use the names l, b, a and t themselves.
class ProcedureTest : public ProgramTest {
protected:
    ProcedureTest() { declareAll_ = false; }

    Procedure& Find(const char* name)
    {
        Token* symbol = nullptr;
        EXPECT_TRUE(BTreeFind(comp->symbols.global, name, &symbol)) << name;
        return *static_cast<Procedure*>(symbol);
    }
};

// A Sub without parameters and frame is called and left without ENTER and LEAVE.
TEST_F(ProcedureTest, SubWithoutFrameReturnsWithReturn)
{
    // P at 0: x = 1 (0-4), RETURN (5). $InitCode at 6: ENTER 0 (6-7), CALL P (8-10), CALL P
    // (11-13), LEAVE (14).
    EXPECT_EQ(CompiledCode("Sub P()\nx = 1\nEnd Sub\nP\nCall P\n"),
              (Bytes{Op(PUCWB), 1, Op(POEWW), 0x02, 0x00, Op(RETURN), Op(ENTER), 0, Op(CALL), 0, 0,
                     Op(CALL), 0, 0, Op(LEAVE)}));
    const Procedure& p = Find("P");
    EXPECT_TRUE(p.shortCall);
    EXPECT_EQ(p.address, 0);
    EXPECT_EQ(p.codeLength, 6);
    EXPECT_EQ(Find("$InitCode").codeLength, 9);
    EXPECT_FALSE(Find("$InitCode").shortCall);
}

// Terminal frame header: return address, saved frame link and stack mark, 6 bytes. With a
// parameter list of 4 bytes, a is at 0 - 6 - 4 = -10, b at -8, the Integer result at
// -(6 + 2 + 4) = -12.
TEST_F(ProcedureTest, FunctionWithByValAndByRefParametersAndResult)
{
    const char* program =
        "Function F(ByVal a As Integer, b As Integer) As Integer\n"
        "b = b + a\n"
        "F = a * 2\n"
        "End Function\n"
        "x = F(3, x)\n";
    const Bytes function = {Op(ENTER), 0,    Op(PUFWB), 0xF8, Op(PUFWB), 0xF6, Op(ADDW), Op(POFWB),
                            0xF8,      Op(PUFWB), 0xF6, Op(PUCWB), 2,   Op(MULW), Op(POFWB), 0xF4,
                            Op(LEAVE)};
    // The caller reserves the result, pushes 3 and x, calls F at 0, copies b back into x, drops
    // the 3 and stores the result into x.
    const Bytes main = {Op(ENTER), 0, Op(ADDSP), 2, Op(PUCWB), 3, Op(PUEWW), 0x02, 0x00, Op(CALL), 0, 0,
                        Op(POEWW), 0x02, 0x00, Op(ADDSP), 0xFE, Op(POEWW), 0x02, 0x00, Op(LEAVE)};
    Bytes expected = function;
    expected.insert(expected.end(), main.begin(), main.end());
    EXPECT_EQ(CompiledCode(program), expected);

    const auto& f = static_cast<const Function&>(Find("F"));
    EXPECT_EQ(f.paramSize, 4);
    ASSERT_EQ(f.parameters.size(), 2u);
    EXPECT_TRUE(f.parameters[0]->byValue);
    EXPECT_FALSE(f.parameters[1]->byValue);
    EXPECT_EQ(f.ResultSize(*comp), 2);
    EXPECT_FALSE(f.shortCall);
}

// A recursive Function calls itself through its own name followed by "(".
TEST_F(ProcedureTest, RecursiveFunctionCallsItself)
{
    const char* program =
        "Function Fact(n As Integer) As Integer\n"
        "If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)\n"
        "End Function\n";
    // n at 0 - 6 - 2 = -8, the result at -(6 + 2 + 2) = -10.
    // ENTER (0-1); n (2-3); PUCWB 1 (4-5); JLEWB to Then at 10 (6-7); JUMPB to Else at 16 (8-9);
    // Fact = 1 (10-13); JUMPB to the end at 33 (14-15); Else: n (16-17); room for the result
    // (18-19); n - 1 (20-24); CALL Fact (25-27); the by-value argument dropped (28-29); MULW (30);
    // into the result (31-32); LEAVE (33).
    const Bytes expected = {Op(ENTER), 0,   Op(PUFWB), 0xF8, Op(PUCWB), 1,   Op(JLEWB), 2,
                            Op(JUMPB), 6,   Op(PUCWB), 1,    Op(POFWB), 0xF6, Op(JUMPB), 17,
                            Op(PUFWB), 0xF8, Op(ADDSP), 2,   Op(PUFWB), 0xF8, Op(PUCWB), 1,
                            Op(SUBW),  Op(CALL), 0, 0,    Op(ADDSP), 0xFE, Op(MULW), Op(POFWB),
                            0xF6,      Op(LEAVE),
                            // The terminal program's empty main program.
                            Op(ENTER), 0, Op(LEAVE)};
    EXPECT_EQ(CompiledCode(program), expected);
}

// A card Command on the Ambrel 3.3 model: no return address below the frame (header 2 bytes),
// so a% lies at 0 - 2 - 2 = -4; it ends with EXIT and is entered into the command table.
TEST_F(ProcedureTest, CardCommandDefinition)
{
    ReadResult result = Compile("Command &H80 &H10 GetData(a%)\na% = 1\nEnd Command\n", mtAmbrel, kAmbrel33);
    ASSERT_EQ(result.err, "");
    EXPECT_EQ(Code(0x4000), (Bytes{Op(ENTER), 0, Op(PUCWB), 1, Op(POFWB), 0xFC, Op(EXIT)}));
    Region& table = comp->backEnd.StaticRegion("CMDTAB");
    table.Place(0x3F00);
    table.ResolveAddresses();
    // Count, CLA, INS, parameter byte (2 bytes of parameters), the command's address.
    EXPECT_EQ(table.bytes, (Bytes{1, 0x80, 0x10, 2, 0x40, 0x00}));

    // CLA and INS may be given inside the list; the default command needs neither.
    ASSERT_EQ(Compile("Command PutData(CLA = &H80, INS = &H12)\nEnd Command\n"
                      "Command Else Other()\nEnd Command\n",
                      mtAmbrel, kAmbrel33)
                  .err,
              "");
    const auto& put = static_cast<const Command&>(Find("PutData"));
    EXPECT_EQ(put.cla, 0x80);
    EXPECT_EQ(put.ins, 0x12);
    EXPECT_TRUE(static_cast<const Command&>(Find("Other")).isDefault);

    // A String parameter of a card command is limited to 40 bytes.
    ASSERT_EQ(Compile("Command &H80 &H10 GetData(S$)\nEnd Command\n", mtAmbrel, kAmbrel33).err, "");
    EXPECT_EQ(static_cast<const Command&>(Find("GetData")).maxStringParam, 40);
}

// In a terminal program a declaration fixes P1 and P2 for every call.
TEST_F(ProcedureTest, TerminalCommandDeclaration)
{
    ASSERT_EQ(Compile("Declare Command &H80 &H10 GetData(P1P2 = &H0102, S$)\n").err, "");
    const auto& get = static_cast<const Command&>(Find("GetData"));
    EXPECT_EQ(get.p1, 1);
    EXPECT_EQ(get.p2, 2);
    // 254 at most, reduced so that it and the 4 bytes of the parameter list stay below 256.
    EXPECT_EQ(get.maxStringParam, 251);
    EXPECT_TRUE(get.declared);
}

// A terminal program calls a card command: CLA, INS, P1, P2, Lc, the data area and Le on the
// stack, XMIT with the length mode plus 1 when Le is expected, and the data-area length; the status
// word lies below the data area, which is copied back into a by-reference argument.
TEST_F(ProcedureTest, TerminalCommandCalls)
{
    const std::string declaration = "Declare Command &H80 &H10 GetData(P1P2 = &H0102, a%)\n";
    const Bytes header = {Op(PUCCB), 0x80, Op(PUCCB), 0x10, Op(PUCCB), 1, Op(PUCCB), 2};
    // The default long mode lets the machine choose short lengths when they fit (0x40): Lc and Le
    // are words, both the data length 2 when not declared.
    EXPECT_EQ(CompiledCode(declaration + "GetData x\n"),
              Join({{Op(ENTER), 0}, header,
                    {Op(PUCWW), 0, 2, Op(PUEWW), 0x02, 0x00, Op(PUCWW), 0, 2, Op(XMIT), 0x41, 2,
                     Op(POEWW), 0x02, 0x00, Op(ADDSP), 0xFE, Op(LEAVE)}}));
    // As a value the status word stays; Long forces extended lengths (0x80); the call's CLA, INS,
    // Lc and Le replace the declared ones.
    EXPECT_EQ(CompiledCode(declaration + "x = GetData(Long, CLA = &H90, INS = 5, Lc = 7, x, Le = 0)\n"),
              Join({{Op(ENTER), 0, Op(PUCCB), 0x90, Op(PUCCB), 5, Op(PUCCB), 1, Op(PUCCB), 2},
                    {Op(PUCWB), 7, Op(PUEWW), 0x02, 0x00, Op(PUCWB), 0, Op(XMIT), 0x81, 2, Op(POEWW),
                     0x02, 0x00, Op(POEWW), 0x02, 0x00, Op(LEAVE)}}));
}

// A system-library procedure is called with SYSTEM and its two declared bytes; its name alone
// tells whether the machine offers it (-1) or not (0).
TEST_F(ProcedureTest, SystemLibraryProcedures)
{
    const std::string declaration = "Declare Sub &HC2 &H01 ShaInit()\nDeclare Sub &HC2 &H05 Sha5()\n";
    EXPECT_EQ(CompiledCode(declaration + "ShaInit\n"),
              (Bytes{Op(ENTER), 0, Op(SYSTEM), 0xC2, 0x01, Op(LEAVE)}));
    ASSERT_EQ(Compile(declaration + "x = ShaInit\nx = Sha5\n", mtPluvane).err, "");
    // -1 is the 16-bit pattern 0xFFFF, pushed with PUCWW until the optimiser shortens it.
    EXPECT_EQ(Code(), (Bytes{Op(ENTER), 0, Op(PUCWW), 0xFF, 0xFF, Op(POEWW), 0x02, 0x00, Op(PUCWB), 0,
                             Op(POEWW), 0x02, 0x00, Op(EXIT)}));
}

// A Public string in RAM may still share its initial bytes: passed by reference to a Sub that
// overwrites a part of its parameter in place, it is given a copy of its own at the program's start;
// a Sub that only reads its parameter leaves it shared.
TEST_F(ProcedureTest, StringsWrittenInPlaceByTheCalleeGetBytesOfTheirOwn)
{
    struct Case {
        const char* body;
        uint8_t stateAfter;  // 3: copied at the start, 0: still shared
        bool copies;
    };
    for (const Case& test : {Case{"Mid$(p$, 1) = \"a\"\n", 3, true}, Case{"x = Len(p$)\n", 0, false}}) {
        SCOPED_TRACE(test.body);
        VariableSymbol* q = nullptr;
        // The Public String q in RAM (its bytes shared until copied, as with an initial value).
        auto declareQ = [&](Compilation& comp) {
            q = comp.symbols.arena.Make<VariableSymbol>();
            q->Init(comp, scPublic, "q");
            q->type = GetScalarType(comp, dkString);
            comp.backEnd.StaticRegion("RAMDATA").AllocateVariable(*q, q->type->Size());
            q->stringState = 0;
        };
        ASSERT_EQ(Compile(std::string("Sub S(p$)\n") + test.body + "End Sub\nS q\n", mtTerminal, declareQ).err, "");
        EXPECT_EQ(q->stringState, test.stateAfter);
        EXPECT_EQ(comp->backEnd.pendingStringCopies, test.copies);
    }
}

TEST_F(ProcedureTest, ErrorsNameTheirMessageFileAndLine)
{
    const struct {
        const char* program;
        int line;
        const char* message;
        uint32_t machine = mtTerminal;
    } cases[] = {
        {"Sub P()\nEnd Sub\nSub P()\nEnd Sub\n", 3, "Illegal redefinition of symbol \"P\""},
        {"Sub P(a%)\nEnd Sub\nP 1, 2\n", 3, "Parameter count mismatch"},
        {"Sub P(a%, b%)\nEnd Sub\nP 1\n", 3, "Parameter count mismatch"},
        {"Sub P(a%)\nEnd Sub\nCall P()\n", 3, "Parameter count mismatch"},
        {"Function F(a%)\nEnd Function\nx = F(1, 2)\n", 3, "Parameter count mismatch"},
        {"Declare Sub P(a%, b%)\nSub P(a%)\nEnd Sub\n", 2, "Parameter count mismatch"},
        {"Sub P(a%)\nEnd Sub\nP \"text\"\n", 3, "STRING type not allowed"},
        {"Sub P(s$)\nEnd Sub\nP 1\n", 3, "STRING expected"},
        {"Sub P(a%())\nEnd Sub\nP 1\n", 3, "Array argument expected"},
        {"Sub P(ByVal a%())\nEnd Sub\n", 1, "Array parameter can't be passed by value"},
        {"Sub P(a%, a%)\nEnd Sub\n", 1, "Illegal redefinition of parameter \"a%\""},
        {"Declare Sub P(ByVal a%)\nSub P(a%)\nEnd Sub\n", 2, "Parameter a%: \"ByVal\" mismatch"},
        {"Declare Sub P(a%)\nSub P(a&)\nEnd Sub\n", 2, "Parameter a&: type mismatch"},
        {"Declare Function F(a%) As Long\nFunction F(a%) As Integer\n", 2,
         "Illegal redefinition of function return type"},
        {"Sub P()\nEnd Sub\nx = P()\n", 3, "P is a Subroutine, not a Function"},
        {"Call x\n", 1, "FUNCTION, SUB, or COMMAND name expected"},
        {"End Sub\n", 1, "Unterminated IF, ELSE, DO loop, or FOR loop"},
        {"Function F()\nEnd Sub\n", 2, "Missing END FUNCTION statement"},
        {"Sub P()\nEnd Function\n", 2, "Missing END SUB statement"},
        {"Sub P()\nIf x Then\nEnd Sub\n", 3, "Unterminated IF, ELSE, DO loop, or FOR loop"},
        {"Sub P()\nSub Q()\n", 2, "Missing END SUB statement"},
        {"Sub P()\nExit Function\nEnd Sub\n", 2, "EXIT SUB required"},
        {"Function F()\nExit Sub\nEnd Function\n", 2, "EXIT FUNCTION required"},
        {"Exit Function\n", 1, "EXIT SUB required"},
        {"x = 1\nSub P()\nEnd Sub\nx = 2\n", 4, "Not allowed outside a SUB or FUNCTION"},
        {"Function ErrorHandler()\n", 1, "The ErrorHandler procedure must be a Subroutine"},
        {"Function ClaInsFilter()\n", 1, "The ClaInsFilter procedure must be a Subroutine"},
        {"Sub ClaInsFilter()\n", 1, "ClaInsFilter is not supported in this machine"},
        {"Command &H80 &H10 GetData()\n", 1, "Command definitions are not allowed in the terminal"},
        {"Declare Something\n", 1, "DECLARE not followed by FUNCTION, SUB, or COMMAND"},
        {"Command &H180 &H10 GetData()\n", 1, "CLA out of bounds", mtAmbrel},
        {"Command &H80 &H100 GetData()\n", 1, "INS out of bounds", mtAmbrel},
        {"Command &H80 GetData()\n", 1, "CLA and/or INS not defined", mtAmbrel},
        {"Command GetData(CLA = 1, INS = 256)\n", 1, "INS out of bounds", mtAmbrel},
        {"Declare Command &H80 &H10 GetData()\nCommand &H80 &H12 GetData()\n", 2,
         "Command \"GetData\": illegal redefinition of CLA/INS", mtAmbrel},
        {"Command &H80 &H10 GetData()\nEnd Command\nCommand &H80 &H10 PutData()\n", 3,
         "Command \"PutData\": illegal redefinition of CLA/INS", mtAmbrel},
        {"Command Else A()\nEnd Command\nCommand Else B()\n", 3,
         "Command \"B\": illegal redefinition of default command", mtAmbrel},
        {"Command &H80 &H10 GetData(S$ <= 255)\n", 1, "String too long (max. 254)", mtAmbrel},
        {"Command &H80 &H10 GetData(S$ <= 0)\n", 1, "String parameter too short (min. 1 byte)", mtAmbrel},
        {"Command &H80 &H10 GetData(S$, T$)\n", 1,
         "Non-final string parameters to commands must be fixed-length", mtAmbrel},
        {"Command &H80 &H10 GetData(a%())\n", 1, "Array parameters to commands are not allowed", mtAmbrel},
        {"Command &H80 &H10 GetData(Enable Short)\n", 1, "ENABLE or DISABLE not followed by LONG", mtAmbrel},
        {"Command &H80 &H10 GetData(S$, Input Lc)\n", 1, "INPUT not followed by LE", mtAmbrel},
        {"Declare Command &H80 &H10 GetData(Long)\nDeclare Command &H80 &H10 GetData()\n", 2,
         "Mismatch in LONG COMMAND specification", mtAmbrel},
        {"Declare Command &H80 &H10 GetData(P1 = 1, P2 = 2)\nDeclare Command &H80 &H10 GetData(P1 = 1, P2 = 3)\n",
         2, "Mismatch in P1=<val> or P2=<val>", mtAmbrel},
        {"Sub ErrorHandler(a&)\n", 1, "ErrorHandler parameter list too long (max 2 bytes)", mtAmbrel},
        {"Sub ErrorHandler(a@)\n", 1, "ErrorHandler takes no parameters in the Lumet Selvandor", mtLumet},
        {"Declare Sub &HC2 &H01 ShaInit()\nShaInit\n", 2,
         "This machine does not support SYSTEM procedure calls", mtAmbrel},
        {"Sub &HC2 &H01 ShaInit()\n", 1, "SYSTEM procedure definition not allowed"},
        // The multi-application edition lists SHA procedures 0-3 and 10-13 and no EC161 ones.
        {"Declare Sub &HC2 &H05 Sha5()\nSha5\n", 2, "Library procedure Sha5 not available in this machine",
         mtPluvane},
        {"Declare Sub &HC3 &H01 Ec()\nEc\n", 2, "EC161 library procedures not available in this machine",
         mtPluvane},
        {"Declare Command GetData()\nGetData\n", 2, "CLA and/or INS not defined"},
        {"Declare Command &H80 &H10 GetData(a%)\nGetData x, Disable Lc\n", 2, "DISABLE not followed by LE"},
        {"Declare Command &H80 &H10 GetData()\nGetData Disable Lc\n", 2,
         "ENABLE or DISABLE not followed by LONG"},
        {"Declare Command &H80 &H10 GetData()\nSub P()\nx = GetData()\n", 3,
         "Command calls are not allowed in the Selvandor", mtAmbrel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program, c.machine, VersionOf(c.machine));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "Error: prog.bas line " + std::to_string(c.line) + ":\n" + c.message + "\n");
    }
}

// Correct headers that the errors above refuse in other forms.
TEST_F(ProcedureTest, HeadersThatAreAccepted)
{
    const struct {
        const char* program;
        uint32_t machine = mtTerminal;
    } cases[] = {
        {"Declare Sub P(ByVal a%, ReadOnly b&, c$)\nSub P(ByVal a%, ReadOnly b&, c$)\nEnd Sub\n"},
        {"Declare Function F%(a As Long)\nFunction F%(a As Long)\nEnd Function\n"},
        {"Sub ErrorHandler(a%)\nEnd Sub\n", mtAmbrel},
        {"Sub ErrorHandler()\nEnd Sub\n", mtLumet},
        {"Static Sub P()\nEnd Sub\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(Compile(c.program, c.machine, VersionOf(c.machine)).err, "");
    }
}

// A missing End at the end of the program names the open procedure's kind.
TEST_F(ProcedureTest, UnclosedProceduresFailAtTheEnd)
{
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"Sub P()\nx = 1\n", "Missing END SUB statement"},
        {"Function F()\n", "Missing END FUNCTION statement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
