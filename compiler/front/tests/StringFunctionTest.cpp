// String functions, subscripts and operators: folding of constants, parts of fixed-length strings,
// the P-code of each family (worked out by hand from the instruction table) and the messages of
// wrong programs with their file and line.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Placeholders.h"
#include "pcode/PCode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using Bytes = std::vector<uint8_t>;
using enum pcode::Opcode;

using pcode::Op;

Bytes StrJoin(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The variables of every test program, Public in RAMDATA. On the terminal RAMDATA lies at 0x0200
// and is addressed with 16-bit operands; on a card it lies at 0x40 in the RAM page.
constexpr uint16_t kTerminalData = 0x0200;
constexpr uint16_t kCardData = 0x0040;
constexpr uint16_t kStrFnStrcon = 0x0300;
// Offsets: s$ 0, t$ 2 (dynamic strings), f 4 (String*8), n 12 (Integer), r 14 (read-only
// String*4).

class StringFunctionTest : public InFolderTest {
protected:
    // The built-in models used here: the terminal, VQ1.1 (Lumet), VQ3.2 (Ambrel), Pluvan.
    void Prepare(uint32_t machineType)
    {
        const uint32_t version = machineType == mtLumet ? 1 : machineType == mtAmbrel ? 2 : 0;
        comp = PrepareCompiler(machineType, version);
        ASSERT_EQ(comp->machine.type, machineType);
        Region& ramdata = comp->backEnd.StaticRegion("RAMDATA");
        auto declare = [&](const char* name, DataType* type) {
            auto* variable = comp->symbols.arena.Make<VariableSymbol>();
            variable->Init(*comp, scPublic, name);
            variable->type = type;
            ramdata.AllocateVariable(*variable, type->Size());
            return variable;
        };
        declare("s$", GetScalarType(*comp, dkString));
        declare("t$", GetScalarType(*comp, dkString));
        declare("f", MakeType<FixedStringType>(*comp, 8));
        declare("n", GetScalarType(*comp, dkInteger));
        declare("r", MakeType<FixedStringType>(*comp, 4))->readOnly = true;
    }

    // The expression of a text, parsed for the machine.
    ExpressionPtr Parse(const std::string& text, ReadResult& result, uint32_t machineType = mtTerminal)
    {
        Prepare(machineType);
        ExpressionPtr node;
        result = CatchCompilerExit(*comp, [&] {
            comp->source.OpenText(text);
            node = ParseExpression(*comp, 0);
        });
        return node;
    }

    // A folded constant's bytes (numbers as text), or the error.
    std::string Folded(const std::string& text, uint32_t machineType = mtTerminal)
    {
        ReadResult result;
        ExpressionPtr node = Parse(text, result, machineType);
        if (result.exitCode != 0)
            return result.err;
        if (!node->IsConstant())
            return "not constant";
        const auto& constant = static_cast<const Exp_Constant&>(*node);
        if (constant.IsString())
            return "\"" + constant.Text() + "\"";
        return std::to_string(constant.IntegerValue());
    }

    ReadResult Compile(const std::string& program, uint32_t machineType = mtTerminal)
    {
        Prepare(machineType);
        folder_.Write("prog.bas", program);
        return CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            CompileProgram(*comp);
        });
    }

    // The main program's code with its jumps and addresses resolved (code at 0, STRCON at 0x0300).
    Bytes CompiledCode(const std::string& program, uint32_t machineType = mtTerminal)
    {
        ReadResult result = Compile(program, machineType);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        PCodeRegion& code = comp->backEnd.MainCodeRegion();
        ReadResult placed = CatchCompilerExit(*comp, [&] {
            comp->backEnd.StaticRegion("RAMDATA").Place(machineType == mtTerminal ? kTerminalData : kCardData);
            comp->backEnd.StaticRegion("STRCON").Place(kStrFnStrcon);
            code.Place(0);
            code.ResolveAddresses();
        });
        EXPECT_EQ(placed.err, "");
        return code.bytes;
    }

    std::string Strcon() const
    {
        const Bytes& bytes = comp->backEnd.StaticRegion("STRCON").bytes;
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(StringFunctionTest, ConstantArgumentsFold)
{
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"Mid$(\"PQRST\", 2, 3)", "\"QRS\""},
        {"Mid$(\"PQRST\", 4)", "\"ST\""},
        {"Mid$(\"PQRST\", 5, 9)", "\"T\""},
        {"Mid$(\"PQRST\", 6)", "\"\""},
        {"Mid$(\"PQRST\", 2, 0)", "\"\""},
        {"Left$(\"PQRST\", 2)", "\"PQ\""},
        {"Left$(\"PQRST\", 9)", "\"PQRST\""},
        {"Left$(\"PQRST\", 0)", "\"\""},
        {"Right$(\"PQRST\", 2)", "\"ST\""},
        {"Right$(\"PQRST\", 7)", "\"PQRST\""},
        {"\"AB\"(2)", "\"B\""},
        {"\"AB\"(3)", "\"\""},
        {"UCase$(\"aZ1q\")", "\"AZ1Q\""},
        {"LCase$(\"aZ1Q\")", "\"az1q\""},
        {"LTrim$(\"  a \")", "\"a \""},
        {"RTrim$(\" a  \")", "\" a\""},
        {"Trim$(\" a \")", "\"a\""},
        {"Trim$(Chr$(0, 32, 66, 0))", "\"B\""},
        {"Asc(\"A\")", "65"},
        {"Asc(\"\xE9\")", "233"},
        {"Len(Byte)", "1"},
        {"Len(Integer)", "2"},
        {"Len(Long)", "4"},
        {"Len(Single)", "4"},
        {"Len(\"abc\")", "3"},
        {"Len(f)", "8"},
        {"Len(n)", "2"},
        {"Len(Mid$(f, 3, 2))", "2"},
        {"String$(3, \"xy\")", "\"xxx\""},
        {"String$(2, 66)", "\"BB\""},
        {"String$(0, 66)", "\"\""},
        {"Chr$(65)", "\"A\""},
        {"Chr$(65, 66, 67)", "\"ABC\""},
        {"Space$(3)", "\"   \""},
        {"\"ab\" + \"cd\"", "\"abcd\""},
        {"\"\" + \"\"", "\"\""},
        {"\"abc\" < \"abd\"", "-1"},
        {"\"ab\" < \"abc\"", "-1"},
        {"\"b\" < \"abc\"", "0"},
        {"\"abc\" = \"abc\"", "-1"},
        {"\"abc\" <> \"abc\"", "0"},
        {"\"\xE9\" > \"z\"", "-1"},  // bytes compare unsigned
        {"\"b\" >= \"b\"", "-1"},
        {"\"a\" <= \"\"", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Folded(c.text), c.result);
    }
}

// Concatenated constants keep only the machine's longest string; so do the repeat functions.
TEST_F(StringFunctionTest, FoldedStringsStopAtTheLongestString)
{
    const std::string half(200, 'a');
    const std::string card = Folded("\"" + half + "\" + \"" + half + "b\"", mtAmbrel);
    EXPECT_EQ(card, "\"" + std::string(254, 'a') + "\"");
    EXPECT_EQ(Folded("Len(Space$(300))", mtAmbrel), "254");
    EXPECT_EQ(Folded("Len(String$(20000, 1))"), "16384");
    EXPECT_EQ(Folded("Len(Space$(9000) + Space$(9000))"), "16384");
    EXPECT_EQ(Folded("Len(Space$(9000) + \"\")"), "9000");
}

// A part of a fixed-length string variable with constant bounds is a reference to those bytes.
TEST_F(StringFunctionTest, PartsOfFixedStringsAreReferences)
{
    const struct {
        const char* text;
        uint16_t offset;
        uint16_t length;
    } cases[] = {
        {"Mid$(f, 4, 2)", 4 + 3, 2}, {"Mid$(f, 7)", 4 + 6, 2}, {"Left$(f, 3)", 4, 3},
        {"Right$(f, 3)", 4 + 5, 3},  {"f(8)", 4 + 7, 1},       {"Left$(Mid$(f, 2), 3)", 4 + 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ReadResult result;
        ExpressionPtr node = Parse(c.text, result);
        ASSERT_EQ(result.err, "");
        ASSERT_EQ(node->kind, ekVariable);
        const auto& reference = static_cast<const Exp_Variable&>(*node);
        EXPECT_EQ(reference.variable->address + reference.memberOffset, c.offset);
        EXPECT_EQ(node->Kind(), dkFixedString);
        EXPECT_EQ(node->type->Size(), c.length);
        EXPECT_TRUE(node->isLValue);
    }
    // Nothing of f: the empty constant.
    EXPECT_EQ(Folded("Mid$(f, 9)"), "\"\"");
    EXPECT_EQ(Folded("f(9)"), "\"\"");
    EXPECT_EQ(Folded("Right$(f, 0)"), "\"\"");
}

// Operands that are not constant give intrinsic nodes on the string instructions.
TEST_F(StringFunctionTest, RunTimeFunctionsBuildIntrinsics)
{
    const struct {
        const char* text;
        pcode::Opcode operation;
        uint8_t sysCall;
        DataKind kind;
        bool byStore;
        int resultArg;
    } cases[] = {
        {"Mid$(s$, n)", MID_S, 0, dkString, false, 0},
        {"s$(n)", MID_S, 0, dkString, false, 0},
        {"s$(2)", MID_S, 0, dkString, false, 0},
        {"Left$(f, n)", LEFT_S, 0, dkString, false, 0},
        {"Right$(s$, 2)", RIGHT_S, 0, dkString, false, 0},
        {"UCase$(s$)", UCASE_S, 0, dkString, true, -1},
        {"LTrim$(s$)", LTRIM_S, 0, dkString, false, 0},
        {"Trim$(s$)", RTRIM_S, 0, dkString, false, 0},
        {"Asc(s$)", ASC_S, 0, dkByte, false, -1},
        {"Len(s$)", LEN_S, 0, dkInteger, false, -1},
        {"Len(f + s$)", LEN_S, 0, dkInteger, false, -1},
        {"Len(#n)", SYSTEM, 0x8D, dkLong, false, -1},
        {"String$(n, s$)", STRING_S, 0, dkString, true, -1},
        {"Chr$(n)", STRING_S, 0, dkString, true, -1},
        {"Space$(n)", STRING_S, 0, dkString, true, -1},
        {"Str$(n)", STRL_S, 0, dkString, true, -1},
        {"Str$(1.5)", STRR_S, 0, dkString, true, -1},
        {"Hex$(n)", HEX_S, 0, dkString, true, -1},
        {"Val&(s$)", VALL_S, 0, dkLong, false, -1},
        {"ValH(s$, n)", VALHL_S, 0, dkLong, false, -1},
        {"Val!(s$)", VALR_S, 0, dkSingle, false, -1},
        {"InKey$", SYSTEM, 0x44, dkString, true, -1},
        {"Time$", SYSTEM, 0x4E, dkString, true, -1},
        {"CurDir", SYSTEM, 0x83, dkString, true, -1},
        {"CurDrive", SYSTEM, 0x50, dkString, true, -1},
        {"PcscReader(n)", SYSTEM, 0x57, dkString, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ReadResult result;
        ExpressionPtr node = Parse(c.text, result);
        ASSERT_EQ(result.err, "");
        ASSERT_EQ(node->kind, ekIntrinsic);
        const auto& intrinsic = static_cast<const Exp_Intrinsic&>(*node);
        EXPECT_EQ(intrinsic.operation, Op(c.operation));
        EXPECT_EQ(intrinsic.sysCall, c.sysCall);
        EXPECT_EQ(node->Kind(), c.kind);
        EXPECT_EQ(intrinsic.resultByStore, c.byStore);
        EXPECT_EQ(intrinsic.resultArg, c.resultArg);
    }
    // On a card (short strings) Len of a dynamic string is a Byte and Val's count a Byte.
    ReadResult result;
    ExpressionPtr node = Parse("Len(s$)", result, mtAmbrel);
    ASSERT_EQ(result.err, "");
    EXPECT_EQ(node->Kind(), dkByte);
    // Each Parse starts a new compilation, whose nodes the last one's pool cannot take back:
    // the node of the last one goes first.
    const auto parse = [&](const char* text) {
        node.reset();
        return Parse(text, result);
    };
    // String$ with a string expression takes its first byte at run time.
    node = parse("String$(3, s$)");
    const auto& repeat = static_cast<const Exp_Intrinsic&>(*node);
    EXPECT_EQ(static_cast<const Exp_Intrinsic&>(*repeat.args[1]->expression).operation, Op(ASC_S));
    // The subscript of a dynamic string is Mid$(s$, i, 1), and assignable like s$.
    node = parse("s$(n)");
    const auto& subscript = static_cast<const Exp_Intrinsic&>(*node);
    EXPECT_TRUE(subscript.isLValue);
    ASSERT_EQ(subscript.argCount, 3);
    EXPECT_EQ(static_cast<const Exp_Constant&>(*subscript.args[2]->expression).value, 1u);
    // A comparison of strings is computed in String and gives a truth value.
    node = parse("s$ >= f");
    ASSERT_EQ(node->kind, ekBinaryOp);
    EXPECT_EQ(static_cast<const Exp_BinaryOp&>(*node).computeKind, dkString);
    EXPECT_EQ(node->Kind(), dkCondition);
    node = parse("s$ + \"x\"");
    EXPECT_EQ(node->Kind(), dkString);
}

TEST_F(StringFunctionTest, WrongArgumentsNameTheirMessage)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"Mid$(\"PQRST\", 0)", "Invalid parameter to function MID$"},
        {"Mid$(f, 0, 2)", "Invalid parameter to function MID$"},
        {"Mid$(\"PQRST\", 1, -1)", "Invalid parameter to function MID$"},
        {"Left$(\"PQRST\", -1)", "Invalid parameter to function LEFT$"},
        {"Right$(f, -1)", "Invalid parameter to function RIGHT$"},
        {"Asc(\"\")", "Invalid parameter to function ASC"},
        {"String$(2, \"\")", "Invalid parameter to function STRING$"},
        {"String$(-1, 65)", "Invalid parameter to function STRING$"},
        {"Space$(-2)", "Invalid parameter to function SPACE$"},
        {"s$(0)", "String subscript out of range"},
        {"\"AB\"(-1)", "String subscript out of range"},
        {"Chr$(65, n)", "Can't evaluate constant expression"},
        {"Mid$(n, 1)", "STRING expected"},
        {"UCase$(3)", "STRING expected"},
        {"Mid$(s$, t$)", "STRING type not allowed"},
        {"Mid$(s$, \"a\")", "STRING expected"},
        {"Space$(s$)", "STRING type not allowed"},
        {"Val&(s$, 3)", "Not allowed on the left of an assignment statement"},
        {"Val&(s$, t$)", "STRING type not allowed"},
        {"Mid$(s$)", "Comma ',' expected"},
        {"Mid$(s$, 1, 2, 3)", "Right parenthesis ')' expected"},
        {"Left$ s$, 1", "Left parenthesis '(' expected"},
        {"s$ * t$", "Operator does not take STRING arguments"},
        {"s$ - \"a\"", "Operator does not take STRING arguments"},
        {"s$ And t$", "Operator does not take STRING arguments"},
        {"s$ + 2", "STRING expected"},
        {"\"a\" < 1", "STRING expected"},
        {"1 + \"a\"", "STRING type not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Folded(c.text), std::string("Error: ") + c.message + "\n");
    }
}

TEST_F(StringFunctionTest, MachineLimitsOfTheFunctions)
{
    const struct {
        const char* text;
        uint32_t machineType;
        const char* message;
    } cases[] = {
        {"Time$", mtAmbrel, "Invalid in Selvandor program"},
        {"CurDrive", mtAmbrel, "Invalid in Selvandor program"},
        {"PcscReader(1)", mtAmbrel, "Invalid in Selvandor program"},
        {"CurDir", mtLumet, "This Selvandor does not contain a file system"},
        {"CurDir(\"A\")", mtAmbrel, "Invalid in Selvandor program"},
        {"Key(1)", mtLumet, "The KEY function is not supported in the Lumet Selvandor"},
        {"Key(1)", mtPluvane, "The KEY function is not supported in the Pluvane Selvandor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Folded(c.text, c.machineType), std::string("Error: ") + c.message + "\n");
    }
    // More codes than the longest string of a card.
    std::string codes = "Chr$(1";
    for (int i = 1; i < 255; ++i)
        codes += ", 1";
    EXPECT_EQ(Folded(codes + ")", mtAmbrel), "Error: String too long (max. 254)\n");
    EXPECT_EQ(Folded(codes.substr(0, codes.size() - 3) + ")", mtAmbrel), "\"" + std::string(254, '\1') + "\"");
    // Key of a card: the key's bytes, by a system call.
    ReadResult result;
    ExpressionPtr node = Parse("Key(3)", result, mtAmbrel);
    ASSERT_EQ(result.err, "");
    ASSERT_EQ(node->kind, ekIntrinsic);
    EXPECT_EQ(static_cast<const Exp_Intrinsic&>(*node).sysCall, 0x55);
    EXPECT_TRUE(node->isLValue);
}

// The P-code of the function families, the operators and the substring assignments. Terminal:
// s$ at 0x0200, t$ 0x0202, f 0x0204, n 0x020C; STRCON at 0x0300.
TEST_F(StringFunctionTest, CodeOfTheFamilies)
{
    const Bytes enter = {Op(ENTER), 0};
    const Bytes pushS = {Op(PUESW), 0x02, 0x00};
    const Bytes pushT = {Op(PUESW), 0x02, 0x02};
    const Bytes pushN = {Op(PUEWW), 0x02, 0x0C};
    const Bytes leave = {Op(LEAVE)};
    const struct {
        const char* program;
        Bytes code;
    } cases[] = {
        // A part: the string, start and count, MID$; the value is copied into s$.
        {"s$ = Mid$(t$, n, 2)\n",
         StrJoin({enter, pushT, pushN, {Op(PUCWB), 2, Op(MID_S)}, pushS, {Op(COPY_S)}, leave})},
        // Mid$ without a count passes 16383.
        {"s$ = Mid$(t$, n)\n",
         StrJoin({enter, pushT, pushN, {Op(PUCWW), 0x3F, 0xFF, Op(MID_S)}, pushS, {Op(COPY_S)}, leave})},
        // The subscript of a dynamic string: MID$ with the count 1.
        {"s$ = t$(n)\n",
         StrJoin({enter, pushT, pushN, {Op(PUCWB), 1, Op(MID_S)}, pushS, {Op(COPY_S)}, leave})},
        // A result by store goes straight into the variable.
        {"s$ = UCase$(t$)\n", StrJoin({enter, pushT, pushS, {Op(UCASE_S)}, leave})},
        {"s$ = Space$(n)\n", StrJoin({enter, pushN, {Op(PUCCB), 32}, pushS, {Op(STRING_S)}, leave})},
        {"s$ = Str$(n)\n", StrJoin({enter, pushN, {Op(CVTWL)}, pushS, {Op(STRL_S)}, leave})},
        {"s$ = InKey$\n", StrJoin({enter, pushS, {Op(SYSTEM), 0x44}, leave})},
        // Trim$: LTRIM$ then RTRIM$ of its result.
        {"s$ = Trim$(t$)\n", StrJoin({enter, pushT, {Op(LTRIM_S), Op(RTRIM_S)}, pushS, {Op(COPY_S)}, leave})},
        {"n = Asc(t$)\n", StrJoin({enter, pushT, {Op(ASC_S), Op(CVTCW), Op(POEWW), 0x02, 0x0C}, leave})},
        // Val& without a variable drops the count word; with one, stores it.
        {"n = Val&(t$)\n",
         StrJoin({enter, pushT, {Op(VALL_S), Op(ADDSP), 0xFE, Op(CVTLW), Op(POEWW), 0x02, 0x0C}, leave})},
        {"n = Val&(t$, n)\n",
         StrJoin({enter, pushT, {Op(VALL_S), Op(POEWW), 0x02, 0x0C, Op(CVTLW), Op(POEWW), 0x02, 0x0C}, leave})},
        // Concatenation into a variable: both operands, the variable, ADD$. The constant is
        // shared in STRCON and pushed as its length and address.
        {"s$ = t$ + \"ab\"\n",
         StrJoin({enter, pushT, {Op(PUCWW), 0x00, 0x02, Op(PUCWW), 0x03, 0x00}, pushS, {Op(ADD_S)}, leave})},
        // Concatenation inside an expression: a string temporary of the frame (offset 0, so the
        // frame is 2 bytes), emptied, filled by ADD$, read by LEN$ and freed.
        {"n = Len(s$ + t$)\n",
         StrJoin({{Op(ENTER), 2, Op(PUCWB), 0, Op(POFWB), 0}, pushS, pushT,
               {Op(PUFSB), 0, Op(ADD_S), Op(PUFSB), 0, Op(LEN_S), Op(PUFAB), 0, Op(FREE_S),
                Op(POEWW), 0x02, 0x0C},
               leave})},
        // A comparison: both strings, COMP$, the jump.
        {"If s$ < t$ Then n = 1\n",
         StrJoin({enter, pushS, pushT,
               {Op(COMP_S), Op(JLTWB), 2, Op(JUMPB), 5, Op(PUCWB), 1, Op(POEWW), 0x02, 0x0C}, leave})},
        // Substring assignment: the value, the variable, the bounds, MID$, COPY$.
        {"Mid$(s$, n, 2) = t$\n",
         StrJoin({enter, pushT, pushS, pushN, {Op(PUCWB), 2, Op(MID_S), Op(COPY_S)}, leave})},
        {"Let Right$(s$, 1) = t$\n",
         StrJoin({enter, pushT, pushS, {Op(PUCWB), 1, Op(RIGHT_S), Op(COPY_S)}, leave})},
        // A constant part of f: three bytes copied by descriptors; two bytes as one word.
        {"Left$(f, 3) = \"xyz\"\n",
         StrJoin({enter, {Op(PUCWW), 0x00, 0x03, Op(PUCWW), 0x03, 0x00, Op(PUCWW), 0x00, 0x03, Op(PUCWW),
                       0x02, 0x04, Op(COPY_S)},
               leave})},
        {"Mid$(f, 4, 2) = \"ab\"\n", StrJoin({enter, {Op(PUCWW), 0x61, 0x62, Op(POEWW), 0x02, 0x07}, leave})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(CompiledCode(c.program), c.code);
    }
}

// Cards push one-byte lengths and address RAM data with one-byte operands (s$ at 0x40, t$ 0x42).
TEST_F(StringFunctionTest, CodeOnACard)
{
    const Bytes enter = {Op(ENTER), 0};
    EXPECT_EQ(CompiledCode("s$ = \"abc\"\n", mtAmbrel),
              StrJoin({enter, {Op(PUCCB), 3, Op(PUCWW), 0x03, 0x00, Op(PURSB), 0x40, Op(COPY_S), Op(LEAVE)}}));
    EXPECT_EQ(Strcon(), "abc");
    EXPECT_EQ(CompiledCode("s$ = Left$(t$, 2)\n", mtAmbrel),
              StrJoin({enter, {Op(PURSB), 0x42, Op(PUCWB), 2, Op(LEFT_S), Op(PURSB), 0x40, Op(COPY_S), Op(LEAVE)}}));
}

// Equal constants share one copy in STRCON; a constant that begins with the tail of the region
// overlaps it.
TEST_F(StringFunctionTest, ConstantsShareStrcon)
{
    CompiledCode("s$ = \"XYZ\"\nt$ = \"YZW\"\ns$ = \"YZ\"\nt$ = \"XYZ\"\n");
    EXPECT_EQ(Strcon(), "XYZW");
}

TEST_F(StringFunctionTest, StatementErrorsNameFileAndLine)
{
    const struct {
        const char* program;
        int line;
        const char* message;
    } cases[] = {
        {"n = 1\nMid$(r, 1, 2) = \"ab\"\n", 2, "Attempt to assign to read-only string"},
        {"Left$(\"abc\", 1) = s$\n", 1, "Not allowed on the left of an assignment statement"},
        {"Mid$(s$ + t$, 1) = s$\n", 1, "Not allowed on the left of an assignment statement"},
        {"\nMid$(f, 9, 1) = \"a\"\n", 2, "Invalid parameter to function MID$"},
        {"Mid$(s$, 1) = 3\n", 1, "STRING expected"},
        {"Mid$(s$, 1) t$\n", 1, "'=' expected"},
        {"n = 1\n\nn = Len(s$ - t$)\n", 3, "Operator does not take STRING arguments"},
        {"s$ = t$ + n\n", 1, "STRING expected"},
        // A number has no subscript: the "(" is left over.
        {"n = 1\nn = n(1)\n", 2, "End of line expected"},
        {"s$ = f(0)\n", 1, "String subscript out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "Error: prog.bas line " + std::to_string(c.line) + ":\n" + c.message + "\n");
    }
}

}  // namespace
