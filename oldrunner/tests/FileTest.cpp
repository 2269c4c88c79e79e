// Host files and folders through the file system calls: opening, typed items, printing, records,
// positions and the folder calls. Expected file contents are worked out from the item layouts.
#include "Harness.h"

#include "testsupport/TempFolder.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace oldrunner::test {
namespace {

// Binary mode keeps carriage returns and zero bytes as they are on disk. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Data with the file name "name" (and "other") as constants of the program.
std::string Names(const std::string& name, const std::string& other = "x") {
    // The end labels let a program push a length as name_end-name, since the temporary path
    // differs between runs. That length is one byte and 0xFF marks a string variable, so a path
    // must stay below 255 bytes. The text is read by the assembler, which turns an escape such as
    // \n into its byte.
    return ".seg 0x1100-0x80\nname: .byte \"" + name + "\"\nname_end:\nother: .byte \"" + other + "\"\nother_end:\n";
}

// OPEN name FOR <mode> AS #file (record length r).
std::string Open(int file, int modeByte, int recordLength = 0) {
    // The mode byte follows the call as an operand and is not pushed. Its high four bits choose
    // the mode and bits 2 and 3 the access, 4 for reading and 8 for writing: 0x34 is Input for
    // reading, 0x38 Input for writing, 0x2C Binary for both.
    return "PUCWB " + std::to_string(file) + "\nPUCWW " + std::to_string(recordLength) +
           "\nPUCCB name_end-name\nPUCWW name\nSYSTEM 0x88, " + std::to_string(modeByte) + "\n";
}

// Runs the code with EXIT added and returns the step result, or -1 when the fixture does not load;
// the outputs are then left untouched. The file error is taken before the files are closed, so
// that closing cannot change it, and the closed file can be read by the caller afterwards.
int RunProgram(const std::string& code, const std::string& data, uint8_t* fileError = nullptr,
        std::string* stack = nullptr) {
    auto machine = LoadFixture(code + "\nEXIT", data);
    if (!machine) return -1;
    const int result = RunFixture(*machine);
    if (fileError) *fileError = machine->Var(kVarFileError);
    if (stack) *stack = StackHex(*machine);
    machine->CloseAllFiles();
    return result;
}

// A refused open does not stop the program: each case still ends with kStepEnd and reports through
// the file error, where 0 means success. The two cases that succeed pass record length 0, which is
// refused just for Random.
TEST(OldFiles, OpenChecksNumberModeAccessAndRecordLength) {
    testsupport::TempFolder folder("oldfiles");
    const std::string existing = folder / "data.bin";
    std::ofstream(existing) << "abc";
    struct Case {
        const char* name;
        std::string code;
        std::string file;
        uint8_t error;
    } cases[] = {
        {"file 33", Open(33, 0x2C), existing, 3},
        {"file 0", Open(0, 0x2C), existing, 3},
        {"already open", Open(1, 0x34) + Open(1, 0x34), existing, 21},
        {"mode 7", Open(1, 0x78), existing, 11},
        {"Input for writing", Open(1, 0x38), existing, 12},
        {"Output for reading", Open(1, 0x44), existing, 12},
        {"Random record length 0", Open(1, 0x5C, 0), existing, 31},
        {"Random record length 255", Open(1, 0x5C, 255), existing, 23},
        {"Input of a missing file", Open(1, 0x34), folder / "missing", 4},
        {"Output into a missing folder", Open(1, 0x48), folder / "no/such", 6},
        {"Binary read-write creates", Open(1, 0x2C), folder / "new.bin", 0},
        {"Append read-write", Open(1, 0x6C), existing, 0},
    };
    for (const auto& c : cases) {
        // The start value is none of the expected codes, so a run that never stored an error
        // cannot pass as success.
        uint8_t error = 0xFF;
        EXPECT_EQ(RunProgram(c.code, Names(c.file), &error), kStepEnd) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "new.bin"));
}

// An integer is written in the smallest form used for its value: 7 takes tag 01 and one byte, 300
// and -1 tag 02 and two bytes, 70000 tag 03 and four. The words 1 and 0x1170 make 65536 + 4464 =
// 70000. A single has tag 04 and its four bytes, a string tag 05, a length byte and its text.
TEST(OldFiles, TypedItemsHaveTheirTagsAndBigEndianValues) {
    testsupport::TempFolder folder("oldfiles");
    const std::string path = folder / "items.dat";
    // WRITE #1, 300, -1, 70000, 7, 1.5, "hi"
    const std::string code = Open(1, 0x48) +
        "PUCWB 1\n"
        "PUCWB 0\nPUCWW 300\nSYSTEM 0x9D\n"
        "PUCWB -1\nPUCWB -1\nSYSTEM 0x9D\n"
        "PUCWB 1\nPUCWW 0x1170\nSYSTEM 0x9D\n"
        "PUCWB 0\nPUCWB 7\nSYSTEM 0x9D\n"
        "PUCWW 0x3FC0\nPUCWB 0\nSYSTEM 0x9E\n"
        "PUCCB other_end-other\nPUCWW other\nSYSTEM 0x9F\n"
        "ADDSP -2\nPUCWB 1\nSYSTEM 0x8A";
    uint8_t error = 0xFF;
    ASSERT_EQ(RunProgram(code, Names(path, "hi"), &error), kStepEnd);
    EXPECT_EQ(error, 0);
    const std::string written = ReadFile(path);
    EXPECT_EQ(Hex(std::vector<uint8_t>(written.begin(), written.end())),
              "02012C" "02FFFF" "0300011170" "0107" "043FC00000" "05026869");

    // INPUT #1: ReadLong of each item (the single truncated), ReadString of the last.
    const std::string read = Open(1, 0x34) + "PUCWB 1\nSYSTEM 0x95\n"
           "SYSTEM 0x98\nPOELW 0x1050\nSYSTEM 0x98\nPOELW 0x1054\nSYSTEM 0x98\nPOELW 0x1058\n"
           "SYSTEM 0x98\nPOELW 0x105C\nSYSTEM 0x98\nPOELW 0x1060\n"
           "PUCCB 0xFF\nPUCWW v0\nSYSTEM 0x9A\nSYSTEM 0x96\nPOEWW v1";
    // Each value goes to its own four bytes from 0x1050 on, clear of v0 and v1, which take the
    // string and the item count. The tag in the file decides how many bytes an item takes, so
    // ReadLong can be used on all the numbers, whatever form they were written in.
    auto machine = LoadFixture(read + "\nEXIT", Names(path));
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->Var(kVarFileError), 0);
    EXPECT_EQ(machine->Long(0x1050), 300u);
    EXPECT_EQ(machine->Long(0x1054), 0xFFFFFFFFu);
    EXPECT_EQ(machine->Long(0x1058), 70000u);
    EXPECT_EQ(machine->Long(0x105C), 7u);
    EXPECT_EQ(machine->Long(0x1060), 1u);  // 1.5 truncated
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), "hi");
    // All six items are counted, the string included.
    EXPECT_EQ(machine->Word(0x1042), 6);
    // This program does not close file 1 itself.
    machine->CloseAllFiles();
}

TEST(OldFiles, PrintingToATextFile) {
    testsupport::TempFolder folder("oldfiles");
    const std::string path = folder / "out.txt";
    const std::string code = Open(2, 0x48) +
        "PUCWB 2\n"
        "PUCWB 0\nPUCWB 5\nSYSTEM 0xA0\n"          // " 5 "
        "PUCWB -1\nPUCWB -5\nSYSTEM 0xA0\n"        // "-5 "
        "SYSTEM 0xA4\n"                            // to column 15
        "PUCCB other_end-other\nPUCWW other\nSYSTEM 0xA2\n"
        "SYSTEM 0xA6\n"
        "PUCWB 3\nSYSTEM 0xA5\n"                   // column 3 on the new line
        "PUCWW 0x3FC0\nPUCWB 0\nSYSTEM 0xA1\n"
        "ADDSP -2\nPUCWB 2\nSYSTEM 0x8A";
    uint8_t error = 0xFF;
    ASSERT_EQ(RunProgram(code, Names(path, "a\\nb"), &error), kStepEnd);
    EXPECT_EQ(error, 0);
    // The two numbers fill columns 1 to 6, so the tab adds 8 spaces before the a. The line feed
    // inside the printed text comes out as a carriage return and line feed, and the column count
    // starts again after a new line. SetColumn 3 then writes two spaces, and the third one is the
    // sign position of 1.5.
    EXPECT_EQ(ReadFile(path), " 5 -5         a\r\nb\r\n   1.500000 ");  // "a" in column 15
}

TEST(OldFiles, RandomRecordsAndPositions) {
    testsupport::TempFolder folder("oldfiles");
    const std::string path = folder / "rec.dat";
    // Record length 4: PUT record 2 with "ab" (padded), then GET it back and query the file.
    const std::string code = Open(1, 0x5C, 4) +
        "PUCWB 1\nPUCWB 0\nPUCWB 2\nPUCCB other_end-other\nPUCWW other\nSYSTEM 0x94\n"  // PutPos
        "PUCWB 1\nPUCWB 0\nPUCWB 2\nPUCWB 2\nPUCCB 0xFF\nPUCWW v0\nSYSTEM 0x92\n"       // GetPos 2 bytes
        "PUCWB 1\nSYSTEM 0x8E\nPOELW 0x1050\n"                                           // GetFilepos
        "PUCWB 1\nSYSTEM 0x8D\nPOELW 0x1054\n"                                           // FileLength
        "PUCWB 1\nSYSTEM 0x90\nPOEWW v2\n"                                               // EOF
        "PUCWB 1\nPUCCB 5\nPUCWW name\nSYSTEM 0x93\n"                                    // Put too long
        "PUCWB 1\nSYSTEM 0x8A";
    auto machine = LoadFixture(code + "\nEXIT", Names(path, "ab"));
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    // GetPos is given the record number as a long and then the number of bytes wanted, so the
    // padding of the record does not appear here.
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), "ab");
    // The position moves on by a whole record although just 2 of its 4 bytes were asked for.
    EXPECT_EQ(machine->Long(0x1050), 3u);  // after record 2: record number 2 + 1
    EXPECT_EQ(machine->Long(0x1054), 8u);
    EXPECT_EQ(machine->Word(0x1044), 0xFFFF);
    // The code survives the successful close that follows the failed Put.
    EXPECT_EQ(machine->Var(kVarFileError), 9);  // the record longer than 4 bytes
    // Record 2 starts at byte (2 - 1) * 4 = 4. The skipped record 1 and the unused end of record 2
    // are zeros, and the refused 5-byte Put has added nothing to the 8 bytes.
    EXPECT_EQ(ReadFile(path), std::string("\0\0\0\0ab\0\0", 8));
}

TEST(OldFiles, SeekingPastTheEndOfAnInputFileFails) {
    testsupport::TempFolder folder("oldfiles");
    const std::string path = folder / "short.txt";
    std::ofstream(path) << "abc";
    uint8_t error = 0xFF;
    // The position is a long, pushed as the words 0 and 10, and lies beyond the 3 bytes of the
    // file.
    ASSERT_EQ(RunProgram(Open(1, 0x34) + "PUCWB 1\nPUCWB 0\nPUCWB 10\nSYSTEM 0x8F", Names(path), &error), kStepEnd);
    EXPECT_EQ(error, 7);
    // The variable still holds 7 from the first run, so the 0 below shows that this run stored its
    // own result.
    ASSERT_EQ(RunProgram(Open(1, 0x2C) + "PUCWB 1\nPUCWB 0\nPUCWB 10\nSYSTEM 0x8F", Names(path), &error), kStepEnd);
    EXPECT_EQ(error, 0);  // a writable Binary file may be extended
}

TEST(OldFiles, ReadLineAndRawRead) {
    testsupport::TempFolder folder("oldfiles");
    const std::string path = folder / "lines.txt";
    std::ofstream(path) << "first\r\nsecond\n";
    // The raw read takes its byte count first, then the file number and the string. It continues
    // straight after the line end that ReadLine consumed, so it gets "sec" with no stray line feed
    // in front.
    auto machine = LoadFixture(Open(1, 0x34) +
                                   "PUCWB 1\nPUCCB 0xFF\nPUCWW v0\nSYSTEM 0x9C\n"
                                   "PUCWB 3\nPUCWB 1\nPUCCB 0xFF\nPUCWW v1\nSYSTEM 0x97\n"
                                   "PUCWB 1\nSYSTEM 0x90\nPOEWW v2\nEXIT",
                               Names(path));
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), "first");
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1042}), "sec");
    // "ond" and its line feed are still unread, so this is not yet the end of the file.
    EXPECT_EQ(machine->Word(0x1044), 0);
    EXPECT_EQ(machine->sp, 0);
    machine->CloseAllFiles();
}

TEST(OldFiles, FoldersAndNames) {
    testsupport::TempFolder folder("oldfiles");
    std::ofstream(folder / "a1.txt") << "1";
    std::ofstream(folder / "a2.txt") << "2";
    std::ofstream(folder / "b.dat") << "3";
    // MkDir sub, DirCount a*.txt, DirFile 2, rename a1.txt into sub/, GetAttr of the folder.
    const std::string data = Names(folder / "sub", folder / "a*.txt") +
                             "src: .byte \"" + (folder / "a1.txt") + "\"\nsrc_end:\n"
                             "dst: .byte \"" + (folder / "sub/") + "\"\ndst_end:\n";
    // The order matters: the folder must exist before the rename, and the files are counted and
    // listed before a1.txt leaves, or the pattern would match one file instead of two.
    auto machine = LoadFixture("PUCCB name_end-name\nPUCWW name\nSYSTEM 0x80\n"
                               "PUCCB other_end-other\nPUCWW other\nSYSTEM 0x84\nPOEWW v0\n"
                               "PUCWB 2\nPUCCB other_end-other\nPUCWW other\nPUCCB 0xFF\nPUCWW v1\nSYSTEM 0x85\n"
                               "PUCWB 9\nPUCCB other_end-other\nPUCWW other\nPUCCB 0xFF\nPUCWW v2\nSYSTEM 0x85\n"
                               "PUCCB src_end-src\nPUCWW src\nPUCCB dst_end-dst\nPUCWW dst\nSYSTEM 0x87\n"
                               "PUCCB name_end-name\nPUCWW name\nSYSTEM 0xA9\nPOEWW v3\nEXIT",
                               data);
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->Word(0x1040), 2);
    // The index counts from 1 and the result is the bare name, without the folder given in the
    // pattern.
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1042}), "a2.txt");
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1044}), "");
    // The later rename and GetAttr leave this error in place.
    EXPECT_EQ(machine->Var(kVarFileError), 3);  // index 9 is past the list
    // The target ended in a slash, so the file kept its own name inside that folder.
    EXPECT_TRUE(std::filesystem::exists(folder / "sub/a1.txt"));
    // 0x10 is the DOS attribute bit for a directory.
    EXPECT_EQ(machine->Word(0x1046), 0x10);
}

}  // namespace
}  // namespace oldrunner::test
