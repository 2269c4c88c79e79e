// The screen and keyboard system calls: printing to file 0, the screen rules, INKEY$, the line
// editor and the reading of typed numbers.
#include "Harness.h"

namespace oldrunner::test {
namespace {

// Strings are pushed as a length byte and an address, so a test using this data pushes 2 with ab
// or 1 with c. The lengths are written by hand in the programs and must follow any change to the
// texts.
const std::string kTexts =
    ".seg 0x1080\n"
    "ab: .byte \"ab\"\n"
    "c: .byte \"c\"\n";

// Reads a row back from screen memory, where a cell is two bytes: the character, then its
// attribute. Rows count from 1, so row 2 starts at byte (2 - 1) * 80 * 2 = 160.
std::string Row(const TerminalMachine& m, int row) {
    std::string out;
    for (int x = 0; x < kScreenColumns; ++x) out += char(m.screen[size_t(((row - 1) * kScreenColumns + x) * 2)]);
    return out;
}

// A long is pushed high word first, so the words -1 and -5 are the long -5; the single 0x3FC0, 0
// is 1.5. Print zones are 14 columns wide: after "ab" the tab adds 12 spaces and c lands in column
// 15. A column behind the cursor cannot be reached on the same line, so "ab" is finished first.
TEST(OldConsole, PrintingFollowsTheScreenRules) {
    struct Case {
        const char* name;
        const char* code;  // runs with file 0 on the stack
        std::vector<std::string> lines;
        std::string partial;  // the unfinished last line
    } cases[] = {
        {"PrintLong", "PUCWB 0\nPUCWB 5\nSYSTEM 0xA0\nPUCWB -1\nPUCWB -5\nSYSTEM 0xA0\nSYSTEM 0xA6",
         {" 5 -5 "}, ""},
        {"PrintSingle", "PUCWW 0x3FC0\nPUCWB 0\nSYSTEM 0xA1\nPUCWW 0xBF00\nPUCWB 0\nSYSTEM 0xA1",
         {}, " 1.500000 -0.5000000 "},
        {"PrintTab to the next zone", "PUCCB 2\nPUCWW ab\nSYSTEM 0xA2\nSYSTEM 0xA4\nPUCCB 1\nPUCWW c\nSYSTEM 0xA2",
         {}, "ab            c"},
        {"SetColumn backwards starts a new line",
         "PUCCB 2\nPUCWW ab\nSYSTEM 0xA2\nPUCWB 1\nSYSTEM 0xA5\nPUCCB 1\nPUCWW c\nSYSTEM 0xA2",
         {"ab"}, "c"},
        {"SetColumn", "PUCWB 4\nSYSTEM 0xA5\nPUCCB 1\nPUCWW c\nSYSTEM 0xA2", {}, "   c"},
        {"PrintSpaces negative is none", "PUCWB -3\nSYSTEM 0xA3\nPUCCB 1\nPUCWW c\nSYSTEM 0xA2", {}, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file number stays on the stack across the print calls, which take just their own
        // arguments. ADDSP -2 drops it at the end, so the sp check below catches a call that pops
        // too much or too little.
        auto machine = LoadFixture(std::string("PUCWB 0\n") + c.code + "\nADDSP -2\nEXIT", kTexts);
        ASSERT_TRUE(machine);
        ScriptedConsole console;
        ASSERT_EQ(RunFixture(*machine, console), kStepEnd);
        // A line reaches the console when it is finished; until then its text is in currentLine.
        // Checking both shows where the line break fell.
        EXPECT_EQ(console.lines, c.lines);
        EXPECT_EQ(machine->currentLine, c.partial);
        EXPECT_EQ(machine->sp, 0);
    }
}

TEST(OldConsole, CellsGetTheColoursAndTheScreenWrapsAndScrolls) {
    // FgCol 14 on BgCol 1; 81 characters wrap to row 2; 25 new lines scroll one row away.
    std::string code = "PUCCB 14\nPOECW SYS+14\nPUCCB 1\nPOECW SYS+15\nPUCWB 0\n";
    for (int i = 0; i < 41; ++i) code += "PUCCB 2\nPUCWW ab\nSYSTEM 0xA2\n";  // 82 characters
    code += "ADDSP -2\nEXIT";
    auto machine = LoadFixture(code, kTexts);
    ASSERT_TRUE(machine);
    ScriptedConsole console;
    ASSERT_EQ(RunFixture(*machine, console), kStepEnd);
    // The attribute holds the background in the high four bits and the foreground in the low four:
    // 1 * 16 + 14 = 0x1E.
    EXPECT_EQ(machine->screen[1], 0x1E);
    // 82 characters fill the 80 columns of row 1 and leave "ab" on row 2, with the cursor in
    // column 3. The wrap hands the full first row to the console as a line.
    EXPECT_EQ(Row(*machine, 2).substr(0, 3), "ab ");
    EXPECT_EQ(machine->Var(kVarCursorX), 3);
    EXPECT_EQ(machine->Var(kVarCursorY), 2);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0].size(), 80u);

    // From row 1, 24 new lines bring the cursor to row 25. The 25th moves the rows up instead, the
    // cursor stays on row 25, and the row that comes in is blank with attribute 7.
    std::string scroll = "PUCWB 0\nPUCCB 2\nPUCWW ab\nSYSTEM 0xA2\n";
    for (int i = 0; i < 25; ++i) scroll += "SYSTEM 0xA6\n";
    scroll += "ADDSP -2\nEXIT";
    auto scrolled = LoadFixture(scroll, kTexts);
    ASSERT_TRUE(scrolled);
    ASSERT_EQ(RunFixture(*scrolled), kStepEnd);
    EXPECT_EQ(scrolled->Var(kVarCursorY), 25);
    EXPECT_EQ(Row(*scrolled, 1), std::string(80, ' '));  // "ab" scrolled off the top
    EXPECT_EQ(scrolled->screen[size_t(24 * 160 + 1)], 7);
}

TEST(OldConsole, ClsClearsWithAttributeSevenAndHomesTheCursor) {
    // The background is set to 4 and text is printed before clearing, so a clear that used the
    // current colours, or left the old cell alone, would fail the attribute check.
    auto machine = LoadFixture("PUCCB 4\nPOECW SYS+15\nPUCWB 0\nPUCCB 2\nPUCWW ab\nSYSTEM 0xA2\nADDSP -2\n"
                               "SYSTEM 0x42\nEXIT", kTexts);
    ASSERT_TRUE(machine);
    ScriptedConsole console;
    ASSERT_EQ(RunFixture(*machine, console), kStepEnd);
    EXPECT_EQ(machine->screen[0], ' ');
    EXPECT_EQ(machine->screen[1], 7);
    EXPECT_EQ(machine->Var(kVarCursorX), 1);
    EXPECT_EQ(machine->Var(kVarCursorY), 1);
    EXPECT_GE(console.redraws, 1);
}

TEST(OldConsole, InKeyTakesOneKeyOrAFunctionKeysTwoBytes) {
    const char* code = "PUCCB 0xFF\nPUCWW v0\nSYSTEM 0x44\nPUCCB 0xFF\nPUCWW v1\nSYSTEM 0x44\nEXIT";
    auto machine = LoadFixture(code);
    ASSERT_TRUE(machine);
    ScriptedConsole console;
    // A zero byte announces a function key and is taken together with the byte after it, so two
    // calls use up these three bytes. Code 59 is the character ';', and the expected string needs
    // its explicit length because it starts with a zero.
    console.input = {0, 59, 'x'};
    ASSERT_EQ(RunFixture(*machine, console), kStepEnd);
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), std::string("\0;", 2));
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1042}), "x");

    // With no key ready the call returns an empty string at once instead of waiting.
    auto empty = LoadFixture(code);
    ASSERT_TRUE(empty);
    ScriptedConsole none;
    ASSERT_EQ(RunFixture(*empty, none), kStepEnd);
    EXPECT_EQ(none.polls, 2);  // one poll for each INKEY$
    EXPECT_EQ(StringAt(*empty, {0xFF, 0x1040}), "");
}

TEST(OldConsole, LineEditorAndTypedNumbers) {
    // INPUT a, b: StartInput, ReadLong twice, EndInput; the line is edited with a backspace.
    auto machine = LoadFixture("PUCWB 0\nSYSTEM 0x95\nSYSTEM 0x98\nPOELW v0\nSYSTEM 0x98\nPOELW v2\n"
                               "SYSTEM 0x96\nPOEWW v4\nEXIT");
    ASSERT_TRUE(machine);
    ScriptedConsole console;
    // The backspace removes the x, leaving "12 , -3" as the finished line. Blanks around the comma
    // do not belong to either number.
    for (uint8_t k : std::string("1x\b2 , -3\r")) console.input.push_back(k);
    ASSERT_EQ(RunFixture(*machine, console), kStepEnd);
    EXPECT_EQ(machine->Long(0x1040), 12u);
    EXPECT_EQ(int32_t(machine->Long(0x1044)), -3);
    // EndInput returns the number of items read. It also takes the file number off the stack,
    // which is why this program has no ADDSP before EXIT and still ends with sp at 0.
    EXPECT_EQ(machine->Word(0x1048), 2);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0], "12 , -3");
    EXPECT_EQ(machine->sp, 0);
}

TEST(OldConsole, ReadLineStoresTheTypedText) {
    auto machine = LoadFixture("PUCWB 0\nPUCCB 0xFF\nPUCWW v0\nSYSTEM 0x9C\nEXIT");
    ASSERT_TRUE(machine);
    ScriptedConsole console;
    // The carriage return ends the line and is not stored in the string.
    for (uint8_t k : std::string("hi there\r")) console.input.push_back(k);
    ASSERT_EQ(RunFixture(*machine, console), kStepEnd);
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), "hi there");
    EXPECT_EQ(machine->sp, 0);
}

// From the keyboard a string item is the rest of the typed line; typed writes to the screen and
// raw reads from the keyboard are bad file numbers, and the stack stays balanced.
TEST(OldConsole, StringItemsTakeTheRestOfTheLineAndFileZeroRefusesTypedWritesAndRawReads) {
    // The typed write leaves its file number for ADDSP to drop. Its error is then copied from
    // 0x1012 to 0x1048 and the original cleared, so the 3 found there at the end must come from
    // the raw read.
    auto machine = LoadFixture("PUCWB 0\nSYSTEM 0x95\nSYSTEM 0x98\nPOELW v0\n"
                               "PUCCB 0xFF\nPUCWW v2\nSYSTEM 0x9A\nSYSTEM 0x96\nPOEWW v3\n"
                               "PUCWB 0\nPUCCB 0xFF\nPUCWW v2\nSYSTEM 0x9F\nADDSP -2\nPUECW 0x1012\nPOECW 0x1048\nPUCCB 0\nPOECW 0x1012\n"
                               "PUCWB 3\nPUCWB 0\nPUCCB 0xFF\nPUCWW v5\nSYSTEM 0x97\nEXIT",
                               "");
    ASSERT_TRUE(machine);
    ScriptedConsole console;
    for (uint8_t k : std::string("7,  rest of it, too\r")) console.input.push_back(k);
    ASSERT_EQ(RunFixture(*machine, console), kStepEnd);
    EXPECT_EQ(machine->Long(0x1040), 7u);
    // The blanks after the separating comma are dropped, while the comma inside the text is kept.
    // A number item would have stopped there.
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1044}), "rest of it, too");
    EXPECT_EQ(machine->Word(0x1046), 2);
    EXPECT_EQ(machine->Byte(0x1048), 3);  // the typed write
    EXPECT_EQ(machine->Var(kVarFileError), 3);  // the raw read
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x104A}), "");
    EXPECT_EQ(machine->sp, 0);
}

TEST(OldConsole, WaitingForAKeyWithInputClosedIsFatal) {
    // Reading a line has to wait for a key, unlike INKEY$, so with no input left the run ends in
    // an exception rather than an empty string.
    auto machine = LoadFixture("PUCWB 0\nPUCCB 0xFF\nPUCWW v0\nSYSTEM 0x9C\nEXIT");
    ASSERT_TRUE(machine);
    ScriptedConsole console;
    EXPECT_THROW(RunFixture(*machine, console), FatalError);
}

}  // namespace
}  // namespace oldrunner::test
