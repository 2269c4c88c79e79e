// Text key files: the syntax of numbers, keywords, continuations and comments; the failures that
// end a file; and the KeyFile system call that moves the keys into the program's key table.
#include "Harness.h"

#include "oldrunner/KeyData.h"
#include "testsupport/TempFolder.h"

#include <fstream>

namespace oldrunner::test {
namespace {

std::string Write(const testsupport::TempFolder& folder, const std::string& text) {
    const std::string path = folder / "keys.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<uint8_t> KeyFileBytes(const KeyData& data, int number) {
    const KeyRecord* key = data.keys[size_t(number)].get();
    return key ? key->bytes : std::vector<uint8_t>{};
}

TEST(KeyFile, ReadsNumbersInEveryNotationAndEveryCase) {
    testsupport::TempFolder folder("keyfile");
    KeyData data;
    ASSERT_TRUE(data.LoadKeyFile(Write(folder,
        "' a comment line\n"
        "\n"
        "   REM another\n"
        "declare polynomials = &H80000057, 4294967297\n"  // 2^32 + 1 wraps to 1
        "DECLARE KEY 0 = 1, &h1f, &O17, &o17, &17, & 17, 255 ' trailing comment\n"
        "Declare Key 7 (3, 15) = 10, 20, 30 rem trailing comment\n"
        "DECLARE KEY 255(2) = _\n"
        "   &HAB, _\n"
        "   &HCD\n"), true));
    EXPECT_EQ(data.polynomialA, 0x80000057u);
    EXPECT_EQ(data.polynomialB, 1u);
    EXPECT_EQ(KeyFileBytes(data, 0), (std::vector<uint8_t>{1, 0x1F, 15, 15, 15, 15, 255}));
    EXPECT_EQ(data.keys[0]->length, 7);
    EXPECT_EQ(data.keys[0]->usage, 255);
    EXPECT_EQ(KeyFileBytes(data, 7), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(data.keys[7]->usage, 15);
    EXPECT_EQ(KeyFileBytes(data, 255), (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(data.keys[255]->usage, 255);
    int filled = 0;
    for (const auto& key : data.keys) filled += key != nullptr;
    EXPECT_EQ(filled, 3);
}

TEST(KeyFile, BadLinesFailTheFileAndKeepWhatCameBefore) {
    const char* bad[] = {
        "DECLARE KEY 1(8) = 1,2,3,4,5,6,7",     // fewer values than the length
        "DECLARE KEY 1(2) = 1,2,3",             // more values than the length
        "DECLARE KEY 256 = 1",                  // key number out of range
        "DECLARE KEY 1 = 256",                  // byte value out of range
        "DECLARE KEY 1(0) = 1",                 // length 0
        "DECLARE KEY 1(1, 16) = 1",             // usage out of range
        "DECLAREKEY 1 = 1",                     // keyword followed by a letter
        "DECLARE KEY1 = 1",                     // the same after KEY
        "DECLARE KEY 1 = 1 2",                  // something after the declaration
        "DECLARE KEY 1 = 1,",                   // a comma without a value
        "DECLARE KEY 1 =",                      // no values
        "DECLARE KEY 1 = &H",                   // a number without digits
        "DECLARE KEY 1 = &8",                   // not an octal digit
        "DECLARE KEY 1 = &H 1F",                // blank between H and its digits
        "DECLARE POLYNOMIALS = 1",              // only one polynomial
        "DECLARE SOMETHING = 1",
        "KEY 1 = 1",
        "REMARK 1",                             // not the comment keyword
    };
    testsupport::TempFolder folder("keyfile");
    for (const char* line : bad) {
        KeyData data;
        EXPECT_FALSE(data.LoadKeyFile(Write(folder, std::string("DECLARE KEY 9 = 9\n") + line +
                                                        "\nDECLARE KEY 10 = 10\n"), true))
            << line;
        EXPECT_EQ(KeyFileBytes(data, 9), std::vector<uint8_t>{9}) << line;
        EXPECT_FALSE(data.keys[10]) << line;
    }
}

TEST(KeyFile, LongestKeyAndOneValueTooMany) {
    testsupport::TempFolder folder("keyfile");
    std::string values;
    // 255 values, sixteen to a line, the lines joined by continuations.
    for (int i = 0; i < 255; ++i) values += (i ? (i % 16 ? "," : ", _\n") : "") + std::to_string(i);
    KeyData data;
    ASSERT_TRUE(data.LoadKeyFile(Write(folder, "DECLARE KEY 3 = " + values + "\n"), true));
    ASSERT_TRUE(data.keys[3]);
    EXPECT_EQ(data.keys[3]->length, 255);
    EXPECT_EQ(data.keys[3]->bytes[254], 254);
    EXPECT_FALSE(data.LoadKeyFile(Write(folder, "DECLARE KEY 3 = " + values + ",1\n"), true));
}

TEST(KeyFile, LaterDefinitionsReplaceAndClearingIsOnRequest) {
    testsupport::TempFolder folder("keyfile");
    KeyData data;
    ASSERT_TRUE(data.LoadKeyFile(Write(folder, "DECLARE KEY 5 = 1\nDECLARE KEY 5 = 2, 3\n"
                                               "DECLARE POLYNOMIALS = 1, 2\n"), true));
    EXPECT_EQ(KeyFileBytes(data, 5), (std::vector<uint8_t>{2, 3}));
    ASSERT_TRUE(data.LoadKeyFile(Write(folder, "DECLARE KEY 6 = 4\n"), false));
    EXPECT_EQ(KeyFileBytes(data, 5), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(data.polynomialA, 1u);
    ASSERT_TRUE(data.LoadKeyFile(Write(folder, "DECLARE KEY 6 = 4\n"), true));
    EXPECT_FALSE(data.keys[5]);
    EXPECT_EQ(data.polynomialA, KeyData::kNotSet);
    EXPECT_EQ(data.polynomialB, KeyData::kNotSet);
    EXPECT_FALSE(data.LoadKeyFile(folder / "missing.txt", true));
}

TEST(KeyFile, ALineLongerThanTheBufferIsReadAsSeveralLines) {
    testsupport::TempFolder folder("keyfile");
    KeyData data;
    // 255 characters end the first piece; the rest is a line of its own.
    const std::string head = "DECLARE KEY 1 = 1" + std::string(238, ' ');
    ASSERT_EQ(head.size(), 255u);
    EXPECT_TRUE(data.LoadKeyFile(Write(folder, head + "REM rest\n"), true));
    EXPECT_FALSE(data.LoadKeyFile(Write(folder, head + ", 2\n"), true));
}

// The system call reads the file into the program's key table and polynomials.
TEST(KeyFile, SystemCallFillsTheKeyTableAndPolynomials) {
    testsupport::TempFolder folder("keyfile");
    const std::string path = Write(folder,
        "DECLARE POLYNOMIALS = &H12345678, &H9ABCDEF0\nDECLARE KEY 0 = 1, 2\nDECLARE KEY 200 = 7\n");
    const std::string code = "PUCCB " + std::to_string(path.size()) + "\nPUCWW 0x1060\nSYSTEM 0x49\n"
                             "PUCCB 3\nPUCWW 0x1060\nSYSTEM 0x49\nEXIT";  // then a name that does not exist
    auto machine = LoadFixture(code);
    ASSERT_TRUE(machine);
    for (size_t i = 0; i < path.size(); ++i) machine->SetByte(uint32_t(0x1060 + i), uint8_t(path[i]));
    const uint16_t table = machine->AllocateRam(512);
    ASSERT_NE(table, 0);
    for (unsigned i = 0; i < 512; ++i) machine->SetByte(table + i, 0);
    machine->SetVarWord(kVarKeyTable, table);
    // An earlier key 0 is freed and replaced.
    const uint16_t old = machine->AllocateRam(4);
    machine->SetWord(table, uint16_t(old - 1));
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->Long(machine->dataBase + uint32_t(kVarPolynomialA)), 0x12345678u);
    EXPECT_EQ(machine->Long(machine->dataBase + uint32_t(kVarPolynomialB)), 0x9ABCDEF0u);
    uint8_t length = 0;
    uint16_t at = 0;
    ASSERT_TRUE(machine->GetKey(0, length, at));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(machine->Byte(at), 1);
    EXPECT_EQ(machine->Byte(at + 1u), 2);
    ASSERT_TRUE(machine->GetKey(200, length, at));
    EXPECT_EQ(length, 1);
    EXPECT_EQ(machine->Byte(at), 7);
    EXPECT_FALSE(machine->GetKey(1, length, at));
    // The old block was freed: the first fit takes its place for the new key 0.
    EXPECT_EQ(machine->Word(table), uint16_t(old - 1));
    // The second call named a file that does not exist.
    EXPECT_EQ(machine->Var(kVarFileError), feReadError);
}

}  // namespace
}  // namespace oldrunner::test
