// The P-code of calls with String, fixed-length String and Type arguments and results on the
// terminal, worked out by hand from the instruction table, the frame layout (a 6-byte frame
// header) and the descriptor forms (a length word, then the address); and the messages, files and
// lines of their errors.
#include "ProgramTestSupport.h"

#include <cstdint>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using enum pcode::Opcode;

constexpr uint16_t kStrcon = 0x0300;

class CallCodeTest : public ProgramTest {
protected:
    CallCodeTest() { declareAll_ = false; }

    // The code with STRCON placed at 0x0300 as well.
    Bytes CodeOf(const std::string& program)
    {
        ReadResult result = Compile(program);
        EXPECT_EQ(result.err, "");
        ReadResult placed = CatchCompilerExit(*comp, [&] { comp->backEnd.StaticRegion("STRCON").Place(kStrcon); });
        EXPECT_EQ(placed.err, "");
        return Code();
    }

    std::string Strcon() const
    {
        const Bytes& bytes = comp->backEnd.StaticRegion("STRCON").bytes;
        return std::string(bytes.begin(), bytes.end());
    }
};

// x is at 0x0200; the program's first Public variable follows at 0x0202.
TEST_F(CallCodeTest, OneCallOfEachKind)
{
    const Bytes emptySub = {Op(ENTER), 0, Op(LEAVE)};
    const struct {
        const char* name;
        const char* program;
        Bytes code;
    } cases[] = {
        // F$ assigns through the descriptor at -(6 + 4) = -10 that the caller pushed: a new empty
        // string temporary (frame offset 0), which is the call's value and is freed after the
        // assignment.
        {"String result",
         "Public s$\nFunction F$()\nF$ = \"ab\"\nEnd Function\ns$ = F$()\n",
         {Op(ENTER), 0, Op(PUCWW), 0, 2, Op(PUCWW), 0x03, 0x00, Op(PUPSB), 0xF6, Op(COPY_S), Op(LEAVE),
          Op(ENTER), 2, Op(PUCWB), 0, Op(POFWB), 0, Op(PUFSB), 0, Op(CALL), 0, 0, Op(PUESW), 0x02, 0x02,
          Op(COPY_S), Op(PUFAB), 0, Op(FREE_S), Op(LEAVE)}},
        // Five result bytes reserved; after the call they are copied into a string temporary
        // through a descriptor of the stack bytes (PUSAB 5 + 2) and dropped; the temporary is
        // copied into p.
        {"Type result",
         "Type Pt\na As Integer\nb As Integer\nc As Byte\nEnd Type\nPublic p As Pt\n"
         "Function M() As Pt\nEnd Function\np = M()\n",
         {Op(ENTER), 0, Op(LEAVE), Op(ENTER), 2, Op(PUCWB), 0, Op(POFWB), 0, Op(ADDSP), 5, Op(CALL), 0, 0,
          Op(PUCWW), 0, 5, Op(PUSAB), 7, Op(PUFSB), 0, Op(COPY_S), Op(ADDSP), 0xFB, Op(PUFSB), 0,
          Op(PUCWW), 0, 5, Op(PUCWW), 0x02, 0x02, Op(COPY_S), Op(PUFAB), 0, Op(FREE_S), Op(LEAVE)}},
        // Three bytes reserved, f copied into them (the buffer lies 3 + 4 + 2 bytes down when
        // its descriptor's address is pushed), and copied back into f after the call.
        {"String*3 by reference",
         "Public f As String * 3\nSub P(v As String * 3)\nEnd Sub\nP f\n",
         Join({emptySub,
               {Op(ENTER), 0, Op(ADDSP), 3, Op(PUCWW), 0, 3, Op(PUCWW), 0x02, 0x02, Op(PUCWW), 0, 3,
                Op(PUSAB), 9, Op(COPY_S), Op(CALL), 0, 0, Op(PUCWW), 0, 3, Op(PUSAB), 5, Op(PUCWW), 0, 3,
                Op(PUCWW), 0x02, 0x02, Op(COPY_S), Op(ADDSP), 0xFD, Op(LEAVE)}})},
        // A two-byte fixed string travels as one word and is popped back.
        {"String*2 by reference",
         "Public g As String * 2\nSub P(v As String * 2)\nEnd Sub\nP g\n",
         Join({emptySub, {Op(ENTER), 0, Op(PUEWW), 0x02, 0x02, Op(CALL), 0, 0, Op(POEWW), 0x02, 0x02, Op(LEAVE)}})},
        // ByVal: s$ is copied into a string temporary, which the callee gets and which is freed.
        {"ByVal String",
         "Public s$\nSub P(ByVal v$)\nEnd Sub\nP s$\n",
         Join({emptySub,
               {Op(ENTER), 2, Op(PUCWB), 0, Op(POFWB), 0, Op(PUESW), 0x02, 0x02, Op(PUFSB), 0, Op(COPY_S),
                Op(PUFSB), 0, Op(CALL), 0, 0, Op(ADDSP), 0xFC, Op(PUFAB), 0, Op(FREE_S), Op(LEAVE)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeOf(c.program), c.code);
    }
}

// An index of an element copied back after the call is computed once, into an Integer temporary,
// which both the argument and the copy read. The fixture's dynamic Integer array a lies at 0x0207
// (any number of dimensions: CHKDIM).
TEST_F(CallCodeTest, ElementByReferenceReadsItsIndexOnce)
{
    declareAll_ = true;
    const Bytes element = {Op(PUFWB), 0, Op(PUCWW), 0x02, 0x07, Op(CHKDIM), 1, Op(ARRAY)};
    EXPECT_EQ(CodeOf("Sub P(v%)\nEnd Sub\nP a(x)\n"),
              Join({{Op(ENTER), 0, Op(LEAVE), Op(ENTER), 2, Op(PUEWW), 0x02, 0x00, Op(POFWB), 0}, element,
                    {Op(PUINW), Op(CALL), 0, 0}, element, {Op(POINW), Op(LEAVE)}}));
}

// A constant for a reference parameter: while the callee is not compiled and no variable has been
// passed, a copy in a string temporary; once a variable has been passed (the callee copies the
// parameter on entry if it writes it in place), a temporary pointing at the constant's
// length-prefixed bytes in STRCON. P writes its parameter in place, so its entry copies it.
TEST_F(CallCodeTest, ConstantsForReferenceParameters)
{
    // The copy: "ab" at 0x0300 copied into the temporary; P follows the main program at 26.
    EXPECT_EQ(CodeOf("Declare Sub P(v$)\nP \"ab\"\nSub P(v$)\nEnd Sub\n"),
              (Bytes{Op(ENTER), 2, Op(PUCWB), 0, Op(POFWB), 0, Op(PUCWW), 0, 2, Op(PUCWW), 0x03, 0x00,
                     Op(PUFSB), 0, Op(COPY_S), Op(PUFSB), 0, Op(CALL), 0, 26, Op(ADDSP), 0xFC, Op(PUFAB), 0,
                     Op(FREE_S), Op(LEAVE), Op(ENTER), 0, Op(LEAVE)}));

    // s$ first, then the constant through the temporary holding 0x0300, where the length word 2
    // and "ab" lie. P (at 26) copies v$ onto itself after ENTER before MID$ writes into it; "z"
    // follows "\0\2ab" at 0x0304.
    EXPECT_EQ(CodeOf("Public s$\nDeclare Sub P(v$)\nP s$\nP \"ab\"\nSub P(v$)\nMid$(v$, 1, 1) = \"z\"\nEnd Sub\n"),
              (Bytes{Op(ENTER), 2, Op(PUESW), 0x02, 0x02, Op(CALL), 0, 26, Op(ADDSP), 0xFC, Op(PUCWW), 0x03,
                     0x00, Op(POFWB), 0, Op(PUFSB), 0, Op(CALL), 0, 26, Op(ADDSP), 0xFC, Op(PUFAB), 0,
                     Op(FREE_S), Op(LEAVE),
                     Op(ENTER), 0, Op(PUPSB), 0xF6, Op(PUPSB), 0xF6, Op(COPY_S), Op(PUCWW), 0, 1, Op(PUCWW),
                     0x03, 0x04, Op(PUPSB), 0xF6, Op(PUCWB), 1, Op(PUCWB), 1, Op(MID_S), Op(COPY_S), Op(LEAVE)}));
    EXPECT_EQ(Strcon(), std::string("\0\2abz", 5));
}

// A constant given to a card command's String parameter is copied first: XMIT stores the answer
// into the string it was given. Header bytes, Lc (a word: the data length 4 by default), the
// temporary's descriptor, Le (the longest answer: no bytes before the String, and its longest
// value 254 lowered to 251 so that it and the 4-byte list stay below 256), XMIT with the
// short-when-it-fits mode 0x40, 1 for Le and 2 for the final String without declared Lc; then the
// descriptor dropped, the temporary freed, the status word dropped.
TEST_F(CallCodeTest, ConstantForACardCommandIsCopied)
{
    EXPECT_EQ(CodeOf("Declare Command &H80 &H10 Send(S$)\nSend \"ab\"\n"),
              (Bytes{Op(ENTER), 2, Op(PUCCB), 0x80, Op(PUCCB), 0x10, Op(PUCCB), 0, Op(PUCCB), 0, Op(PUCWW), 0, 4,
                     Op(PUCWB), 0, Op(POFWB), 0, Op(PUCWW), 0, 2, Op(PUCWW), 0x03, 0x00, Op(PUFSB), 0,
                     Op(COPY_S), Op(PUFSB), 0, Op(PUCWW), 0, 0xFB, Op(XMIT), 0x43, 4, Op(ADDSP), 0xFC, Op(PUFAB),
                     0, Op(FREE_S), Op(ADDSP), 0xFE, Op(LEAVE)}));
}

// On a card (Ambrel 3.3) a String result takes a 3-byte descriptor: F$'s result lies at
// -(4 + 3); G% pushes its string temporary's descriptor as the room, calls F$ (at 0x4000), and
// frees the temporary after LEN$.
TEST_F(CallCodeTest, StringResultOnACard)
{
    ReadResult result = Compile("Function F$()\nEnd Function\nFunction G%()\nG% = Len(F$())\nEnd Function\n",
                                mtAmbrel, 3);
    ASSERT_EQ(result.err, "");
    EXPECT_EQ(Code(0x4000), (Bytes{Op(ENTER), 0, Op(LEAVE), Op(ENTER), 2, Op(PUCWB), 0, Op(POFWB), 0, Op(PUFSB), 0,
                                   Op(CALL), 0x40, 0x00, Op(LEN_S), Op(PUFAB), 0, Op(FREE_S), Op(CVTCW),
                                   Op(POFWB), 0xFA, Op(LEAVE)}));
}

// On the Lumet card a command's final String parameter arrives in the parameter area with room
// for its longest value (40 bytes): CommandString with the RAM address of the String's 2-byte
// place (the parameter area starts at 0x4C; a% takes 2 bytes: 0x4E), then the 40 bytes given
// back, before the prologue; at the end ResponseString with the same byte and the string it
// leaves freed (PUSAB 2, FREE$) before EXIT.
TEST_F(CallCodeTest, LumetCommandWithAFinalStringParameter)
{
    ReadResult result = Compile("Command &H80 &H10 Send(a%, S$)\nEnd Command\n", mtLumet, 1);
    ASSERT_EQ(result.err, "");
    EXPECT_EQ(Code(0x4000), (Bytes{Op(SYSTEM), 0x01, 0x4E, Op(ADDSP), 0xD8, Op(ENTER), 0, Op(SYSTEM), 0x02, 0x4E,
                                   Op(PUSAB), 2, Op(FREE_S), Op(EXIT),
                                   // The empty main program.
                                   Op(ENTER), 0, Op(LEAVE)}));
}

TEST_F(CallCodeTest, ErrorsNameTheirMessageFileAndLine)
{
    const std::string types = "Type Pt\na As Integer\nEnd Type\nType Qt\nb As Integer\nEnd Type\n";
    const struct {
        std::string program;
        int line;  // 0: reported after the end of the source, without a position
        const char* message;
    } cases[] = {
        {types + "Public q As Qt\nSub P(v As Pt)\nEnd Sub\nP q\n", 10, "User-defined type \"Pt\" expected"},
        {types + "Sub P(v As Pt)\nEnd Sub\nP 1\n", 9, "User-defined type \"Pt\" expected"},
        {types + "Function M() As Pt\nEnd Function\nx = M()\n", 9, "User-defined type not allowed here"},
        {"Sub P(s As String * 3)\nEnd Sub\nP 1\n", 3, "STRING expected"},
        {"Function F$()\nEnd Function\nx = F$()\n", 3, "STRING type not allowed"},
        {"Public z(3) As Long\nSub P(a%())\nEnd Sub\nP z\n", 4, "Incompatible array types in procedure argument"},
        // The end of the source has no current file and line to show.
        {"Sub P()\nIf x Then\nx = 1\n", 0, "Unterminated IF, ELSE, DO loop, or FOR loop"},
        {"Function F$()\nF$ = \"a\"\n", 0, "Missing END FUNCTION statement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.line ? ErrorAt(c.line, c.message) : "Error: " + std::string(c.message) + "\n");
    }
}

}  // namespace
