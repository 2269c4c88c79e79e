// Strings, arrays and the two heaps of the older machine.
#include "Harness.h"

namespace oldrunner::test {
namespace {

// Constant texts of the string fixtures.
const std::string kArrayTexts =
    ".seg 0x1080\n"
    "hello: .byte \"HELLO\"\n"
    "blanks: .byte \"  ab \", 0\n"
    "mixed: .byte \"Hello1\"\n"
    "ab: .byte \"AB\"\n"
    "abc: .byte \"ABC\"\n"
    "num: .byte \"  -42x\"\n"
    "big: .byte \"2147483648\"\n"
    "real: .byte \"1.5\"\n";

// When error is not 0 the run must stop with that code, and v0 and stack are not looked at. The
// stack is hex in push order, the top at the right.
struct StringCase {
    const char* name;
    const char* code;
    std::string v0;     // the text left in the string variable v0
    const char* stack;  // the stack left
    int error;
};

void RunStringCases(const std::vector<StringCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh machine, so no text or heap block carries over from the case
        // before.
        auto machine = LoadFixture(std::string(c.code) + "\nEXIT", kArrayTexts);
        ASSERT_TRUE(machine);
        const int result = RunFixture(*machine);
        if (c.error) {
            EXPECT_EQ(result, kStepError);
            EXPECT_EQ(machine->PCodeError(), c.error);
            continue;
        }
        EXPECT_EQ(result, kStepEnd);
        // A string reference is a length byte and an address. Length 0xFF stands for a string
        // variable, whose own text length counts; v0 lies at 0x1040 and each further v number is
        // two bytes on.
        EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), c.v0);
        EXPECT_EQ(StackHex(*machine), c.stack);
    }
}

// "dest" pushes the reference of v0.
#define DEST "PUCCB 0xFF\nPUCWW v0\n"
// Pushes the length and then the address of a constant text. The macros are string literals joined
// by the compiler, so each must end in a newline to keep the next instruction on its own line.
#define HELLO "PUCCB 5\nPUCWW hello\n"

// The stack texts are read in pieces. 000000 is the empty string: length 00, address 0000. VALL$
// of "  -42x" leaves the long FFFFFFD6, which is -42, and then 05, the characters used up to the
// x: two blanks, the sign and two digits. VALR$ leaves the float 3FC00000, which is 1.5, and the
// count 03. COMP$ leaves -1 or 1 as a word, with a zero word above it.
TEST(OldStrings, Operations) {
    // Longs and reals are pushed high word first: -1 and -42 make the long -42, and 0x3FC0 and 0
    // make 1.5. A start past the end or a count of 0 is a valid request for an empty string, while
    // a start of 0 or a negative count is error 13. The constant blanks ends in a zero byte:
    // LTRIM$ leaves it in place, while RTRIM$ drops it along with the blank before it.
    RunStringCases({
        {"COPY$", HELLO DEST "COPY$", "HELLO", "", 0},
        {"MID$", HELLO "PUCWB 2\nPUCWB 3\nMID$\n" DEST "COPY$", "ELL", "", 0},
        {"MID$ past the end", HELLO "PUCWB 6\nPUCWB 3\nMID$", "", "000000", 0},
        {"MID$ start 0", HELLO "PUCWB 0\nPUCWB 3\nMID$", "", "", 13},
        {"MID$ negative length", HELLO "PUCWB 1\nPUCWB -1\nMID$", "", "", 13},
        {"LEFT$", HELLO "PUCWB 2\nLEFT$\n" DEST "COPY$", "HE", "", 0},
        {"LEFT$ 0", HELLO "PUCWB 0\nLEFT$", "", "000000", 0},
        {"LEFT$ negative", HELLO "PUCWB -1\nLEFT$", "", "", 13},
        {"RIGHT$", HELLO "PUCWB 3\nRIGHT$\n" DEST "COPY$", "LLO", "", 0},
        {"RIGHT$ longer than the string", HELLO "PUCWB 9\nRIGHT$\n" DEST "COPY$", "HELLO", "", 0},
        {"LTRIM$", "PUCCB 6\nPUCWW blanks\nLTRIM$\n" DEST "COPY$", std::string("ab \0", 4), "", 0},
        {"RTRIM$", "PUCCB 6\nPUCWW blanks\nRTRIM$\n" DEST "COPY$", "  ab", "", 0},
        {"LTRIM$ all blank", "PUCCB 2\nPUCWW blanks\nLTRIM$", "", "000000", 0},
        {"UCASE$", "PUCCB 6\nPUCWW mixed\n" DEST "UCASE$", "HELLO1", "", 0},
        {"LCASE$", "PUCCB 6\nPUCWW mixed\n" DEST "LCASE$", "hello1", "", 0},
        {"STRING$", "PUCWB 3\nPUCCB '*'\n" DEST "STRING$", "***", "", 0},
        {"STRING$ negative", "PUCWB -1\nPUCCB '*'\n" DEST "STRING$", "", "", 13},
        {"STRL$", "PUCWB -1\nPUCWB -42\n" DEST "STRL$", "-42", "", 0},
        {"HEX$", "PUCWB -1\nPUCWB -1\n" DEST "HEX$", "FFFFFFFF", "", 0},
        {"HEX$ small", "PUCWB 0\nPUCWW 255\n" DEST "HEX$", "FF", "", 0},
        {"ADD$", HELLO "PUCCB 2\nPUCWW ab\n" DEST "ADD$", "HELLOAB", "", 0},
        {"ADD$ onto itself", HELLO DEST "COPY$\nPUCCB 0xFF\nPUCWW v0\nPUCCB 0xFF\nPUCWW v0\n" DEST "ADD$",
         "HELLOHELLO", "", 0},
        {"ASC$", HELLO "ASC$", "", "48", 0},
        {"ASC$ empty", DEST "ASC$", "", "", 13},
        {"LEN$", HELLO "LEN$", "", "05", 0},
        {"COMP$ prefix is smaller", "PUCCB 2\nPUCWW ab\nPUCCB 3\nPUCWW abc\nCOMP$", "", "FFFF0000", 0},
        {"COMP$ greater", "PUCCB 3\nPUCWW abc\nPUCCB 2\nPUCWW ab\nCOMP$", "", "00010000", 0},
        {"VALL$", "PUCCB 6\nPUCWW num\nVALL$", "", "FFFFFFD605", 0},
        {"VALL$ overflow", "PUCCB 10\nPUCWW big\nVALL$", "", "", 10},
        {"VALR$", "PUCCB 3\nPUCWW real\nVALR$", "", "3FC0000003", 0},
        {"STRR$ 1.5", "PUCWW 0x3FC0\nPUCWB 0\n" DEST "STRR$", "1.500000", "", 0},
        {"STRR$ 0.00123", "PUCWW 0x3AA1\nPUCWW 0x37F4\n" DEST "STRR$", "1.230000E-3", "", 0},
        {"STRR$ 1e10", "PUCWW 0x5015\nPUCWW 0x02F9\n" DEST "STRR$", "1.000000E10", "", 0},
        {"STRR$ infinity", "PUCWW 0x7F80\nPUCWB 0\n" DEST "STRR$", "", "", 9},
        {"FREE$", HELLO DEST "COPY$\nPUCWW v0\nFREE$", "", "", 0},
    });
}

TEST(OldStrings, LongTextsAreCutToTheirLimits) {
    // STRING$ of 300 gives 254 characters; ADD$ of two such texts gives 254 again.
    auto machine = LoadFixture("PUCWW 300\nPUCCB 'x'\n" DEST "STRING$\n"
                               "PUCCB 0xFF\nPUCWW v0\nPUCCB 0xFF\nPUCWW v0\nPUCCB 0xFF\nPUCWW v1\nADD$\nEXIT");
    // 254 is the largest length below 0xFF, the byte that marks a string variable in a reference.
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), std::string(254, 'x'));
    // The two texts would make 508 characters; the rest is dropped without an error.
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1042}), std::string(254, 'x'));
}

TEST(OldStrings, FixedLengthTargetsArePaddedOrCut) {
    // A length byte other than 0xFF makes the target a fixed field of that size. The three bytes
    // at v2 fill 0x1044 to 0x1046, so v4 at 0x1048 is clear of them.
    auto machine = LoadFixture(HELLO "PUCCB 3\nPUCWW v2\nCOPY$\nPUCCB 2\nPUCWW ab\nPUCCB 4\nPUCWW v4\nCOPY$\nEXIT", kArrayTexts);
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(StringAt(*machine, {3, 0x1044}), "HEL");
    // The padding is zero bytes, not blanks.
    EXPECT_EQ(StringAt(*machine, {4, 0x1048}), std::string("AB\0\0", 4));
}

// A dynamic word array "arr" (element size 2, one dimension) and a dynamic 2-D byte array "grid".
const std::string kArrays =
    ".seg 0x1080\n"
    "arr: .word 0\n.byte 2, 0x81\n.word 0, 0\n"
    "grid: .word 0\n.byte 1, 0x82\n.word 0, 0, 0, 0\n"
    "fixed: .word fixeddata\n.byte 2, 0x01\n.word 0, 2\n"
    ".word 6\n"  // the size word before a static array's data
    "fixeddata: .word 0x1111, 0x2222, 0x3333\n";

// As in the string cases, the stack is hex in push order and an error of 0 means a normal end.
struct ArrayCase {
    const char* name;
    const char* code;
    const char* stack;
    int error;
};

// An array descriptor holds the address of the data (0 while there is none), the element size, the
// number of dimensions with 0x80 set for a dynamic array, and a lower and an upper bound for each
// dimension. ALLOCA takes the bounds from the stack below the descriptor's address.
TEST(OldArrays, Operations) {
    const char* dim = "PUCWB 1\nPUCWB 3\nPUCWW arr\nALLOCA\n";  // DIM arr(1 TO 3)
    // Subtracting the data address, read from the descriptor's first word, makes the results
    // independent of where the heap put the block. Element 3 of arr(1 TO 3) lies at (3 - 1) * 2 =
    // 4. In grid, element (2, 1) is the last of 3 * 2 single bytes, at offset 5. The case that is
    // too big asks for 0x2001 words, or 0x4002 bytes. Erasing a static array keeps its data in
    // place, so element 2 can still be read and its 0x3333 has become 0.
    const std::vector<ArrayCase> cases = {
        {"element address", "PUCWB 1\nPUCWB 3\nPUCWW arr\nALLOCA\nPUCWB 3\nPUCWW arr\nARRAY\nPUCWW arr\nPUINW\nSUBW",
         "0004", 0},
        {"store and load an element",
         "PUCWB 1\nPUCWB 3\nPUCWW arr\nALLOCA\nPUCWW 0x4242\nPUCWB 2\nPUCWW arr\nARRAY\nPOINW\n"
         "PUCWB 2\nPUCWW arr\nARRAY\nPUINW",
         "4242", 0},
        {"index above", "PUCWB 1\nPUCWB 3\nPUCWW arr\nALLOCA\nPUCWB 4\nPUCWW arr\nARRAY", "", 7},
        {"index below", "PUCWB 1\nPUCWB 3\nPUCWW arr\nALLOCA\nPUCWB 0\nPUCWW arr\nARRAY", "", 7},
        {"2-D: first dimension varies fastest",
         "PUCWB 0\nPUCWB 2\nPUCWB 0\nPUCWB 1\nPUCWW grid\nALLOCA\n"
         "PUCWB 2\nPUCWB 1\nPUCWW grid\nARRAY\nPUCWW grid\nPUINW\nSUBW",
         "0005", 0},
        {"LBOUND UBOUND", "PUCWB -2\nPUCWB 3\nPUCWW arr\nALLOCA\nPUCCB 1\nPUCWW arr\nLBOUND\nPUCCB 1\nPUCWW arr\nUBOUND",
         "FFFE0003", 0},
        {"UBOUND of a missing dimension", "PUCCB 2\nPUCWW arr\nUBOUND", "", 12},
        {"CHKDIM", "PUCWW arr\nCHKDIM 1", "1080", 0},
        {"CHKDIM mismatch", "PUCWW arr\nCHKDIM 2", "", 12},
        {"no data", "PUCWB 1\nPUCWW arr\nARRAY", "", 17},
        {"erased", "PUCWB 1\nPUCWB 3\nPUCWW arr\nALLOCA\nPUCWW arr\nFREEA\nPUCWB 1\nPUCWW arr\nARRAY", "", 17},
        {"static cannot be dimensioned", "PUCWB 1\nPUCWB 3\nPUCWW fixed\nALLOCA", "", 15},
        {"upper below lower", "PUCWB 3\nPUCWB 1\nPUCWW arr\nALLOCA", "", 8},
        {"too big", "PUCWB 0\nPUCWW 0x2000\nPUCWW arr\nALLOCA", "", 16},
        {"static erase zeroes", "PUCWW fixed\nFREEA\nPUCWB 2\nPUCWW fixed\nARRAY\nPUINW", "0000", 0},
    };
    (void)dim;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto machine = LoadFixture(std::string(c.code) + "\nEXIT", kArrays);
        ASSERT_TRUE(machine);
        ExpectOutcome(*machine, RunFixture(*machine), c.error, c.stack);
    }
}

TEST(OldArrays, RedimensioningAfterAFailedDimensionNeverFreesTwice) {
    // DIM arr(1 TO 3), then a failing DIM arr(3 TO 1) (error trapped), then DIM again: the old
    // data was freed once and forgotten, so the last DIM must not free it a second time.
    const std::string data = kArrays + ".seg SYS+6\n.word handler\n";
    // The word at SYS+6 holds the address of the error handler, so the failing ALLOCA continues
    // there instead of ending the run with an error.
    auto machine = LoadFixture("PUCWB 1\nPUCWB 3\nPUCWW arr\nALLOCA\n"
                               "PUCWB 3\nPUCWB 1\nPUCWW arr\nALLOCA\nEXIT\n"
                               "handler: PUCWB 1\nPUCWB 2\nPUCWW arr\nALLOCA\nEXIT",
                               data);
    ASSERT_TRUE(machine);
    // Freeing a block twice throws FatalError, so a stale data address in the descriptor would
    // break the run at the last ALLOCA.
    EXPECT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_NE(machine->Word(0x1080), 0);
}

TEST(OldArrays, StringArrayEraseFreesEveryElement) {
    // The 0xFF pushed before each ARRAY pairs with the element address that ARRAY leaves, which
    // makes the reference COPY$ needs to treat the element as a string variable.
    auto machine = LoadFixture("PUCWB 0\nPUCWB 1\nPUCWW arr\nALLOCA\n"
                               "PUCCB 5\nPUCWW hello\nPUCCB 0xFF\nPUCWB 0\nPUCWW arr\nARRAY\nCOPY$\n"
                               "PUCCB 5\nPUCWW hello\nPUCCB 0xFF\nPUCWB 1\nPUCWW arr\nARRAY\nCOPY$\n"
                               "PUCWW arr\nFREEA$\nEXIT",
                               kArrays + "hello: .byte \"HELLO\"\n");
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    // The descriptor's data address is cleared, which marks the array as having no data.
    EXPECT_EQ(machine->Word(0x1080), 0);
    // Every block went back: the RAM heap is one free block again (0x3000 - 0x100 - 2 bytes).
    EXPECT_EQ(machine->Word(0x1100), 0x8000 | 0x2EFE);
}

// The fixture's program is loaded but never run, so each test starts with untouched heaps and
// calls the allocator directly. A two-byte header lies before each block: 0x8000 marks it free,
// 0x4000 temporary, and the lower bits give the size without the header.
class OldHeaps : public ::testing::Test {
protected:
    void SetUp() override {
        machine = LoadFixture("EXIT");
        ASSERT_TRUE(machine);
    }
    std::unique_ptr<TerminalMachine> machine;
};

TEST_F(OldHeaps, FirstFitSkipsABlockOneByteTooLarge) {
    // The heap starts at 0x1100, so the first block's data follows its header at 0x1102.
    const uint16_t a = machine->AllocateRam(10);
    const uint16_t b = machine->AllocateRam(20);
    EXPECT_EQ(a, 0x1102);
    EXPECT_EQ(b, 0x1102 + 10 + 2);
    machine->FreeBlock(a);
    EXPECT_EQ(machine->Word(0x1100), 0x8000 | 10);
    // A request of 9 leaves a 1-byte rest that cannot hold a header: skipped.
    const uint16_t c = machine->AllocateRam(9);
    EXPECT_GT(c, b);
    // A request of exactly 10 takes the block whole; one of 8 splits a block.
    EXPECT_EQ(machine->AllocateRam(10), a);
    machine->FreeBlock(a);
    // 8 of the 10 bytes are taken and the remaining 2 are just enough for a header, which lands at
    // a + 8 = 0x110A.
    EXPECT_EQ(machine->AllocateRam(8), a);
    EXPECT_EQ(machine->Word(a + 8), 0x8000);  // the free rest: a header of size 0
}

TEST_F(OldHeaps, FreedNeighboursMerge) {
    const uint16_t a = machine->AllocateRam(4);
    const uint16_t b = machine->AllocateRam(6);
    // Freed from the back, so that each freed block has a free one after it. The parts add up with
    // the two headers that vanish: 4 + 2 + 6 + 2 + 0x2EF0 = 0x2EFE.
    machine->FreeBlock(b);
    machine->FreeBlock(a);
    EXPECT_EQ(machine->Word(0x1100), 0x8000 | 0x2EFE);
}

TEST_F(OldHeaps, FullRamHeapFallsBackToTemporaryEepromBlocksThatResetFrees) {
    // The RAM heap must be full, or the next request would be met from it and never reach the
    // EEPROM.
    ASSERT_NE(machine->AllocateRam(0x2EFE), 0);  // the whole RAM heap
    const uint16_t t = machine->AllocateRam(16);
    EXPECT_GE(t, 0x8102);
    EXPECT_TRUE(machine->IsTemporaryBlock(t));
    // The temporary mark is what tells Reset which EEPROM blocks to give back.
    EXPECT_EQ(machine->Word(uint16_t(t - 2)), 0x4000 | 16);
    machine->Reset();
    // The EEPROM heap is one free block again, from its header at 0x8100 up to 0x8800.
    EXPECT_EQ(machine->Word(0x8100), 0x8000 | 0x06FE);
    EXPECT_FALSE(machine->IsTemporaryBlock(t));
}

TEST_F(OldHeaps, DoubleFreeIsFatalWithItsHeapsMessage) {
    const uint16_t a = machine->AllocateRam(4);
    machine->FreeBlock(a);
    // Caught by hand, as EXPECT_THROW alone would not check the text, which names the heap the
    // block belongs to.
    try {
        machine->FreeBlock(a);
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Attempt to free a RAM block twice in Terminal program");
    }
    const uint16_t e = machine->AllocateEeprom(4, false);
    machine->FreeBlock(e);
    EXPECT_THROW(machine->FreeBlock(e), FatalError);
}

TEST_F(OldHeaps, OversizedRequestsFail) {
    // Both sizes reach into the header's flag bits and exceed either heap. Failure is the address
    // 0, not an exception, so callers have to test for it.
    EXPECT_EQ(machine->AllocateRam(0x8000), 0);
    EXPECT_EQ(machine->AllocateEeprom(0x4000, false), 0);
}

}  // namespace
}  // namespace oldrunner::test
