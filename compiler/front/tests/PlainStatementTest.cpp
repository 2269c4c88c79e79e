// Erase, Enable/Disable, WTX, Randomize, the card-reader statements and the built-in functions:
// the P-code of small programs, worked out by hand from the instruction and system-call tables,
// the encryption-algorithm word of card programs, and the errors.
#include "ProgramTestSupport.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using enum pcode::Opcode;

using PlainStatementTest = ProgramTest;

const Bytes kEnter = {Op(ENTER), 0};
const Bytes kLeave = {Op(LEAVE)};
const Bytes kPushA = {Op(PUCWW), 0x02, 0x07};  // the address of the array a
const Bytes kPushT = {Op(PUCWW), 0x02, 0x09};

TEST_F(PlainStatementTest, StatementsOfTerminalPrograms)
{
    const struct {
        const char* program;
        Bytes body;
    } cases[] = {
        {"WTX\n", {Op(PUCCB), 1, Op(SYSTEM), 0x00}},
        {"WTX x\n", Join({kLoadX, {Op(CVTWC), Op(SYSTEM), 0x00}})},
        {"Randomize x\n", Join({kLoadX, {Op(CVTWL), Op(SYSTEM), 0x51}})},
        {"Randomize l\n", Join({kLoadL, {Op(SYSTEM), 0x51}})},
        {"Enable OverflowCheck\nDisable OverflowCheck\n", {Op(SYSTEM), 0x4C, Op(SYSTEM), 0x4D}},
        {"Enable Encryption: Disable Encryption\n", {Op(SYSTEM), 0x4A, Op(SYSTEM), 0x4B}},
        // Erase frees the array's data: FREEA, or FREEA$ for String elements.
        {"Erase a, t()\n", Join({kPushA, {Op(FREEA)}, kPushT, {Op(FREEA_S)}})},
        // A card-reader statement drops the function's Integer result.
        {"CloseCardReader\n", {Op(SYSTEM), 0x59, Op(ADDSP), 0xFE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(CompiledCode(c.program), Join({kEnter, c.body, kLeave}));
    }
}

TEST_F(PlainStatementTest, BuiltInFunctions)
{
    const struct {
        const char* program;
        Bytes body;
    } cases[] = {
        // The dimension as a Byte (1 when absent), then the array's address.
        {"x = UBound(a)\n", Join({{Op(PUCCB), 1}, kPushA, {Op(UBOUND)}, kStoreX})},
        {"x = LBound(a, 2)\n", Join({{Op(PUCCB), 2}, kPushA, {Op(LBOUND)}, kStoreX})},
        {"l = Rnd\n", Join({{Op(RAND)}, kStoreL})},
        {"x = FreeFile\n", Join({{Op(SYSTEM), 0x8C}, kStoreX})},
        {"l = Seek(#x)\n", Join({kLoadX, {Op(SYSTEM), 0x8E}, kStoreL})},
        {"l = Seek(x)\n", Join({kLoadX, {Op(SYSTEM), 0x8E}, kStoreL})},
        {"x = EOF(b)\n", Join({kLoadB, {Op(CVTCW), Op(SYSTEM), 0x90}, kStoreX})},
        {"x = CardInReader + PcscCount\n", Join({{Op(SYSTEM), 0x46, Op(SYSTEM), 0x56, Op(ADDW)}, kStoreX})},
        // Without a variable CardReader passes the empty string: four zero bytes on the terminal.
        {"x = CardReader\n", Join({{Op(ADDSP), 4, Op(SYSTEM), 0x45}, kStoreX})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(CompiledCode(c.program), Join({kEnter, c.body, kLeave}));
    }
}

// Enable Key and Disable Key of a card: the key, the use count (255 when absent, 0 for Disable),
// SYSTEM EnableKey.
TEST_F(PlainStatementTest, KeysOfCardPrograms)
{
    EXPECT_EQ(CompiledCode("Enable Key 3(5)\nDisable Key 3\nEnable Key 2\n", mtAmbrel),
              Join({kEnter,
                    {Op(PUCCB), 3, Op(PUCCB), 5, Op(SYSTEM), 3, Op(PUCCB), 3, Op(PUCCB), 0, Op(SYSTEM),
                     3, Op(PUCCB), 2, Op(PUCCB), 255, Op(SYSTEM), 3},
                    kLeave}));
}

// The encryption-algorithm word of a card program; the expected words are folded by hand (and
// checked with python3).
TEST_F(PlainStatementTest, EncryptionAlgorithmWord)
{
    const struct {
        uint32_t supported;
        uint16_t before;
        const char* program;
        uint16_t after;
    } cases[] = {
        // A small set: AES (49) folds onto bit 3 for Enable; Disable clears the bit unfolded.
        {0xF0, 0, "Enable Encryption 49\n", 0x0008},
        {0xF0, 0xFFFF, "Disable Encryption 49\n", 0xFEFF},
        {0xF0, 0, "Enable Encryption 33, 36\n", 0x0090},
        // An unknown id is ignored by Disable.
        {0xF0, 0x00F0, "Disable Encryption 99, 33\n", 0x00E0},
        // A wide set: Enable without a list takes the whole set, folded into 16 bits.
        {0x7F0FC, 0, "Enable Encryption\n", 0x7FFC},
        // Disable on a wide set drops the bits 4 to &H20 first and folds the rest.
        {0x7F0FC, 0xFFFF, "Disable Encryption 17, 49, 129\n", 0xEFF7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program, mtAmbrel, [&](Compilation& comp) {
            comp.machine.algorithms = c.supported;
            comp.options.enabledEncryption = c.before;
        });
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(comp->options.enabledEncryption, c.after);
    }
}

TEST_F(PlainStatementTest, ErrorsNameTheirMessageFileAndLine)
{
    const struct {
        const char* program;
        uint32_t machineType;
        uint32_t supported;  // the machine's encryption algorithms
        int line;
        const char* message;
    } cases[] = {
        {"x = 1\nEnable Key 1\n", mtTerminal, 0, 2, "Invalid in Terminal program"},
        {"Enable Something\n", mtTerminal, 0, 1, "Invalid option after ENABLE or DISABLE"},
        {"Disable Key 1\n", mtLumet, 0, 1, "ENABLE/DISABLE KEY is not supported in a Lumet Selvandor program"},
        {"Enable Key 1\n", mtPluvane, 0, 1, "The KEY function is not supported in the Pluvane Selvandor"},
        {"Enable Encryption 99\n", mtAmbrel, 0xF0, 1, "Unknown encryption algorithm ID &H63"},
        {"Enable Encryption 17\n", mtAmbrel, 0xF0, 1, "SG-LFSR encryption is not supported in this Selvandor"},
        {"Enable Encryption 34\n", mtAmbrel, 0x0C, 1, "DES encryption is not supported in this Selvandor"},
        {"Enable Encryption 35\n", mtAmbrel, 0x3C, 1, "DES with CRC is not supported in this Selvandor"},
        {"Erase x\n", mtTerminal, 0, 1, "ERASE parameter is not an array"},
        {"Erase \"Nowhere\"\n", mtAmbrel, 0, 1, "CodeBlock \"Nowhere\" not found"},
        {"CloseCardReader\n", mtAmbrel, 0, 1, "Invalid in Selvandor program"},
        {"x = UBound(x)\n", mtTerminal, 0, 1, "Array argument expected"},
        {"x = CardReader(\"x\")\n", mtTerminal, 0, 1, "Invalid parameter to function CardReader"},
        {"x = ResetCard(x + 1)\n", mtTerminal, 0, 1, "Invalid parameter to function ResetCard"},
        {"x = PcscCount\n", mtAmbrel, 0, 1, "Invalid in Selvandor program"},
        {"x = GetAttr(\"f\")\n", mtLumet, 0, 1, "This Selvandor does not contain a file system"},
        {"x = Certificate(\"k\", \"d\")\n", mtTerminal, 0x0C, 1, "DES encryption is not supported in this Selvandor"},
        {"x = Certificate(\"k\", 1 + x)\n", mtTerminal, 0xF0, 1,
         "Second CERTIFICATE argument must be string, variable, or array element"},
        {"x = Certificate(1, \"d\")\n", mtPluvane, 0xF0, 1, "Numbered keys are not supported in the Pluvane Selvandor"},
        {"x = Seek 1\n", mtTerminal, 0, 1, "Left parenthesis '(' expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program, c.machineType, [&](Compilation& comp) {
            comp.machine.algorithms = c.supported;
        });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, ErrorAt(c.line, c.message));
    }
}

// A card program's Erase of a code block frees the block through its descriptor variable.
TEST_F(PlainStatementTest, EraseOfACodeBlock)
{
    ReadResult result = Compile("Erase \"Extra\"\n", mtAmbrel, [](Compilation& comp) {
        comp.backEnd.DeclareCodeBlock("Extra");
    });
    ASSERT_EQ(result.err, "");
    const Bytes& code = comp->backEnd.MainCodeRegion().bytes;
    ASSERT_EQ(code.size(), 7u);
    EXPECT_EQ(code[2], Op(PUCWW));
    EXPECT_EQ(code[5], Op(FREE_S));
    const Fixup* fixup = comp->backEnd.MainCodeRegion().FindFixupAt(3);
    ASSERT_NE(fixup, nullptr);
    EXPECT_EQ(fixup->target, comp->backEnd.FindCodeBlockRegion("Extra")->variable);
}

}  // namespace
