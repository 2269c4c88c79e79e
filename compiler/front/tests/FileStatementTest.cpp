// The file and screen statements: the P-code of small programs, worked out by hand from the
// instruction table and the system-call numbers, and the messages of their errors.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/FileStatements.h"
#include "compiler/front/Placeholders.h"
#include "pcode/PCode.h"

#include <cstdint>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using Bytes = std::vector<uint8_t>;

using pcode::Op;

using enum pcode::Opcode;
constexpr uint8_t kSystem = Op(SYSTEM);

// The Public Integer x at 0x0200 and the Public String s$ at 0x0202 (RAMDATA placed at 0x0200);
// the terminal addresses both with 16-bit operands.
const Bytes kFileLoadX = {Op(PUEWW), 0x02, 0x00};
const Bytes kLongX = {Op(PUEWW), 0x02, 0x00, Op(CVTWL)};
const Bytes kStringS = {Op(PUESW), 0x02, 0x02};

Bytes FileJoin(std::initializer_list<Bytes> parts)
{
    Bytes all = {Op(ENTER), 0x00};
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    all.push_back(Op(LEAVE));
    return all;
}

class FileStatementTest : public InFolderTest {
protected:
    ReadResult Compile(const std::string& program, uint32_t machineType = mtTerminal,
                       uint32_t version = 0)
    {
        comp = PrepareCompiler(machineType, version);
        Region& ramdata = comp->backEnd.StaticRegion("RAMDATA");
        for (auto [name, kind, size] : {std::tuple{"x", dkInteger, 2}, {"s$", dkString, 2}}) {
            auto* variable = comp->symbols.arena.Make<VariableSymbol>();
            variable->Init(*comp, scPublic, name);
            variable->type = GetScalarType(*comp, kind);
            ramdata.AllocateVariable(*variable, static_cast<uint16_t>(size));
        }
        folder_.Write("prog.bas", program);
        return CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            CompileProgram(*comp);
        });
    }

    Bytes CompiledCode(const std::string& program)
    {
        ReadResult result = Compile(program);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        PCodeRegion& code = comp->backEnd.MainCodeRegion();
        ReadResult placed = CatchCompilerExit(*comp, [&] {
            comp->backEnd.StaticRegion("RAMDATA").Place(0x0200);
            code.Place(0);
            code.ResolveAddresses();
        });
        EXPECT_EQ(placed.err, "");
        return code.bytes;
    }
};

TEST_F(FileStatementTest, PrintOnTheScreenAndToFiles)
{
    const struct {
        const char* program;
        Bytes code;
    } cases[] = {
        // The screen is file 0: the value as Long, a new line, the file number dropped and the
        // screen updated.
        {"Print x\n", FileJoin({{Op(PUCWB), 0}, kLongX, {kSystem, 0xA0, kSystem, 0xA6, Op(ADDSP), 0xFE,
                                                     kSystem, 0x43}})},
        // Print alone is an empty line.
        {"Print\n", FileJoin({{Op(PUCWB), 0, kSystem, 0xA6, Op(ADDSP), 0xFE, kSystem, 0x43}})},
        // ";" prints nothing, "," moves to the next tab stop; a separator at the end keeps the
        // line open. A constant file other than 0 is not the screen: no update.
        {"Print #1, x; x,\n", FileJoin({{Op(PUCWB), 1}, kLongX, {kSystem, 0xA0}, kLongX,
                                    {kSystem, 0xA0, kSystem, 0xA4, Op(ADDSP), 0xFE}})},
        // Spc and Tab push their Integer argument.
        {"Print Spc(3); Tab(x)\n",
         FileJoin({{Op(PUCWB), 0, Op(PUCWB), 3, kSystem, 0xA3}, kFileLoadX,
               {kSystem, 0xA5, kSystem, 0xA6, Op(ADDSP), 0xFE, kSystem, 0x43}})},
        // "#n" without "," prints an empty line to the file.
        {"Print #2\n", FileJoin({{Op(PUCWB), 2, kSystem, 0xA6, Op(ADDSP), 0xFE}})},
        // A computed file number decides at run time: JNZWB takes it off the stack and skips the
        // screen update (2 bytes) for any file but 0.
        {"Print #x, s$\n", FileJoin({kFileLoadX, kStringS, {kSystem, 0xA2, kSystem, 0xA6, Op(JNZWB), 2,
                                                    kSystem, 0x43}})},
        // A truth value prints as a Long.
        {"Print #1, x < 1\n",
         FileJoin({{Op(PUCWB), 1, Op(PUCWB), 0xFF}, kFileLoadX,
               {Op(PUCWB), 1, Op(JLTWB), 3, Op(JUMPB), 0, Op(INCW), Op(CVTWL), kSystem, 0xA0,
                kSystem, 0xA6, Op(ADDSP), 0xFE}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(CompiledCode(c.program), c.code);
    }
}

TEST_F(FileStatementTest, FilesFoldersAndInput)
{
    const struct {
        const char* program;
        Bytes code;
    } cases[] = {
        {"Cls\n", FileJoin({{kSystem, 0x42}})},
        {"Close\n", FileJoin({{kSystem, 0x8B}})},
        {"Close #1, x\n", FileJoin({{Op(PUCWB), 1, kSystem, 0x8A}, kFileLoadX, {kSystem, 0x8A}})},
        {"Close Log File\n", FileJoin({{kSystem, 0x54}})},
        {"MkDir s$\n", FileJoin({kStringS, {kSystem, 0x80}})},
        {"Kill s$\n", FileJoin({kStringS, {kSystem, 0x86}})},
        {"ChDrive s$\n", FileJoin({kStringS, {kSystem, 0x4F}})},
        {"Name s$ As s$\n", FileJoin({kStringS, kStringS, {kSystem, 0x87}})},
        {"Seek #1, x\n", FileJoin({{Op(PUCWB), 1}, kLongX, {kSystem, 0x8F}})},
        {"SetAttr s$, 2\n", FileJoin({kStringS, {Op(PUCWB), 2, kSystem, 0xAA}})},
        // Open: file number, record length, name; the mode byte is the call's third byte.
        // Output gets Write (8) and, without Shared or Lock, the lock bits 3: 0x4B.
        {"Open s$ For Output As #1\n",
         FileJoin({{Op(PUCWB), 1, Op(PUCWB), 0}, kStringS, {kSystem, 0x88, 0x4B}})},
        // Random with Read Write (12), Shared (0): 0x5C; Len gives the record length.
        {"Open s$ For Random Access Read Write Shared As x Len = 64\n",
         FileJoin({kFileLoadX, {Op(PUCWB), 64}, kStringS, {kSystem, 0x88, 0x5C}})},
        // No mode: Access Write is Output; Lock Read is 1: 0x49. No access: Input Read: 0x37.
        {"Open s$ Access Write Lock Read As 3\n",
         FileJoin({{Op(PUCWB), 3, Op(PUCWB), 0}, kStringS, {kSystem, 0x88, 0x49}})},
        {"Open s$ As 3\n", FileJoin({{Op(PUCWB), 3, Op(PUCWB), 0}, kStringS, {kSystem, 0x88, 0x37}})},
        // The Open function takes no file number and leaves the one the run time chose (0x89);
        // Output with Write and Shared: 0x48.
        {"x = Open s$ For Output Shared\n",
         FileJoin({{Op(PUCWB), 0}, kStringS, {kSystem, 0x89, 0x48, Op(POEWW), 0x02, 0x00}})},
        // The Input function reads its count of bytes straight into the variable it is assigned to.
        {"s$ = Input(3, #x)\n", FileJoin({{Op(PUCWB), 3}, kFileLoadX, kStringS, {kSystem, 0x97}})},
        // Input from the keyboard: start, each item read as Long and stored in its kind, end;
        // the count that replaces the file number is dropped.
        {"Input x, s$\n",
         FileJoin({{Op(PUCWB), 0, kSystem, 0x95, kSystem, 0x98, Op(CVTLW), Op(POEWW), 0x02, 0x00},
               kStringS, {kSystem, 0x9A, kSystem, 0x96, Op(ADDSP), 0xFE}})},
        // From a constant file other than 0 neither start nor end is needed.
        {"Input #1, x\n", FileJoin({{Op(PUCWB), 1, kSystem, 0x98, Op(CVTLW), Op(POEWW), 0x02, 0x00,
                                 Op(ADDSP), 0xFE}})},
        // A Type is read as one block: its size as a Byte (the run time's operand on every
        // machine), its address (v is the main program's 6-byte frame, at offset 0), and
        // ReadBlock, three bytes long with the size again as its last byte.
        {"Type Pt\n  X As Integer\n  Y As Long\nEnd Type\nDim v As Pt\nInput #1, v\n",
         Bytes{Op(ENTER), 6, Op(PUCWB), 1, Op(PUCCB), 6, Op(PUFAB), 0, kSystem, 0x9B, 6, Op(ADDSP), 0xFE,
               Op(LEAVE)}},
        // ReadLine takes the file number with the variable: nothing is left to drop.
        {"Line Input #x, s$\n", FileJoin({kFileLoadX, kStringS, {kSystem, 0x9C}})},
        // Write: numbers as Long, strings as String; the file number is dropped at the end.
        {"Write #1, x, s$\n", FileJoin({{Op(PUCWB), 1}, kLongX, {kSystem, 0x9D}, kStringS,
                                    {kSystem, 0x9F, Op(ADDSP), 0xFE}})},
        // Get without a length: the size, the size as a string length (a word on the terminal,
        // whose strings may be longer than 254 bytes) and the address (a 16-bit constant there).
        {"Get #1, , x\n", FileJoin({{Op(PUCWB), 1, Op(PUCWB), 2, Op(PUCWB), 2, Op(PUCWW), 0x02, 0x00,
                                 kSystem, 0x91}})},
        {"Put 1, x, s$\n", FileJoin({{Op(PUCWB), 1}, kLongX, kStringS, {kSystem, 0x94}})},
        // Locks: no key pushes the word 0; one key pushes the key and a 0 byte (flags + 1).
        {"Lock s$\n", FileJoin({{Op(PUCWB), 0}, kStringS, {kSystem, 0xA7, 0x00}})},
        {"Read Write Lock s$ Key = 5\n",
         FileJoin({{Op(PUCCB), 5, Op(PUCCB), 0}, kStringS, {kSystem, 0xA7, 0x0D}})},
        {"Write Unlock s$\n", FileJoin({{Op(PUCWB), 0}, kStringS, {kSystem, 0xA7, 0x18}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(CompiledCode(c.program), c.code);
    }
}

TEST_F(FileStatementTest, ErrorsNameTheRule)
{
    const struct {
        const char* program;
        uint32_t machineType;
        uint32_t version;
        const char* message;
    } cases[] = {
        {"Print x\n", mtAmbrel, 1, "Invalid in Selvandor program"},
        {"Print #1, x\n", mtLumet, 1, "This Selvandor does not contain a file system"},
        {"Input x\n", mtAmbrel, 1, "Invalid in Selvandor program"},
        {"ChDrive s$\n", mtAmbrel, 1, "Invalid in Selvandor program"},
        {"Open s$ For Input Access Write As 1\n", mtTerminal, 0, "Invalid combination of Mode and Access"},
        {"Open s$ For Append Access Read As 1\n", mtTerminal, 0, "Invalid combination of Mode and Access"},
        {"Open s$ For Output Access Read Write As 1\n", mtTerminal, 0, "Invalid combination of Mode and Access"},
        {"Open s$ For x As 1\n", mtTerminal, 0, "Invalid mode (APPEND"},
        {"Open s$ Access x As 1\n", mtTerminal, 0, "Invalid access (READ"},
        {"Open s$ Lock x As 1\n", mtTerminal, 0, "Invalid lock type"},
        {"Unlock s$ Key = 1\n", mtTerminal, 0, "Keys not allowed in UNLOCK statement"},
        {"Read s$\n", mtTerminal, 0, "Syntax error in statement"},
        {"Get #1, , s$\n", mtTerminal, 0, "Fixed-length variable expected if length parameter absent"},
        {"Get #1, , x, 4\n", mtTerminal, 0, "STRING variable expected if length parameter present"},
        {"Get Lock s$, x\n", mtTerminal, 0, "Second parameter in GET LOCK must be at least 7 bytes"},
        {"Input #1, 3\n", mtTerminal, 0, "Not allowed on the left of an assignment statement"},
        {"Lock s$\n", mtPluvane, 0, "LOCK and UNLOCK statements not allowed in Pluvane Selvandor"},
        {"Input(5, #1)\n", mtTerminal, 0, "Syntax error in statement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program, c.machineType, c.version);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// The function form of Input: a String node of SYSTEM 0x97 with the count and the file number.
TEST_F(FileStatementTest, InputFunctionNode)
{
    comp = PrepareCompiler(mtTerminal);
    folder_.Write("f.bas", "Input(5, #2)\n");
    std::unique_ptr<Exp_Intrinsic> node;
    ReadResult result = CatchCompilerExit(*comp, [&] {
        comp->source.OpenSourceFile("f.bas");
        comp->source.Expect(kwInput);
        node = ParseInputFunction(*comp);
    });
    ASSERT_EQ(result.err, "");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Kind(), dkString);
    EXPECT_EQ(node->operation, Op(SYSTEM));
    EXPECT_EQ(node->sysCall, 0x97);
    ASSERT_EQ(node->args.size(), 2u);
    for (auto [index, value] : {std::pair{0, 5u}, {1, 2u}}) {
        EXPECT_EQ(node->args[index]->Kind(), dkInteger);
        ASSERT_TRUE(node->args[index]->expression->IsConstant());
        EXPECT_EQ(static_cast<Exp_Constant&>(*node->args[index]->expression).value, value);
    }
}

}  // namespace
