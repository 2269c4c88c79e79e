/*
 * Checks how KeyData reads and writes text files of key declarations. Tests of the reader write a
 * text into a fresh temporary folder, load it and compare the resulting table, with key bytes
 * rendered as hex. Tests of the writer fill a table through SetKey, save it, and then compare the
 * file's text or load it into a second table. Failures are expected as FileException codes. The
 * flag passed to LoadKeyFile decides whether the old table is cleared first or merged with the
 * file.
 */
#include "cardcomm/KeyData.h"

#include "errors/Errors.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cardcomm {

namespace {

// Gives each test a folder of its own, so a test can count the files in it and leave nothing
// behind for the next one.
class KeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the name has to be a writable array.
        char name[] = "/tmp/vq-keydata-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        path = dir + "/keys.txt";
    }
    // rmdir removes only an empty folder, so the files go first. Names beginning with a dot are
    // skipped, which covers the entries for the folder itself and its parent.
    void TearDown() override {
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    // The stream is a temporary: it is closed at the end of the statement, so the whole text is in
    // the file before anything loads it. Earlier contents are replaced.
    void Write(const std::string& text) { std::ofstream(path) << text; }
    std::string Read() {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The fe code of loading `text`, or -1 when it loads.
    int LoadError(const std::string& text, KeyData& keys) {
        Write(text);
        try {
            keys.LoadKeyFile(path.c_str(), true);
        } catch (const FileException& e) {
            return e.code;
        }
        return -1;
    }
    // Two upper-case digits for each byte, so 0A FF gives "0AFF" and a key of length 0 gives an
    // empty string.
    static std::string Bytes(const KeyData::Key& key) {
        std::string out;
        char hex[4];
        for (int i = 0; i < key.length; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", key.bytes.data()[i]);
            out += hex;
        }
        return out;
    }

    std::string dir, path;
};

TEST_F(KeyFile, ReadsNumbersStringsAndComments) {
    // Covers both comment forms, keywords in mixed case, decimal, hex and octal numbers, strings,
    // and the optional size and usage in parentheses.
    Write("' key file\n"
          "REM another comment\n"
          "\n"
          "Declare Polynomials = &H80000057, &o17 ' trailing comment\n"
          "Declare Key 3 = &H01,&h02, 3\n"
          "declare key 7 = \"ABC\"  REM trailing\n"
          "DECLARE KEY 9(4,2) = \"a\\\"\\\\\", & 17\n"
          "Declare Key 200(2)\n");
    KeyData keys;
    keys.LoadKeyFile(path.c_str(), true);
    EXPECT_EQ(keys.polynomialA, 0x80000057u);
    EXPECT_EQ(keys.polynomialB, 017u);
    EXPECT_EQ(Bytes(keys.keys[3]), "010203");
    EXPECT_EQ(keys.keys[3].usage, KeyData::kNoUsage);
    EXPECT_EQ(Bytes(keys.keys[7]), "414243");
    // The backslash takes the next character literally; a bare & is octal.
    EXPECT_EQ(Bytes(keys.keys[9]), "61225C0F");
    EXPECT_EQ(keys.keys[9].usage, 2);
    // A key declared with a size and no bytes holds zeros.
    EXPECT_EQ(Bytes(keys.keys[200]), "0000");
    // A number that was not declared has length 0, which sets it apart from key 200 with its two
    // zero bytes.
    EXPECT_EQ(keys.keys[4].length, 0);
}

TEST_F(KeyFile, ContinuationLines) {
    // An underscore carries the statement on to the next line, and whatever follows it on its own
    // line is dropped. It may stand after a comma or directly after the equals sign.
    Write("Declare Key 1 = 1, 2, _ this text is ignored\n"
          "   3, _\n"
          "   4\n"
          "Declare Polynomials = _\n"
          "  &H10, _\n"
          "  &H20\n");
    KeyData keys;
    keys.LoadKeyFile(path.c_str(), true);
    EXPECT_EQ(Bytes(keys.keys[1]), "01020304");
    EXPECT_EQ(keys.polynomialA, 0x10u);
    EXPECT_EQ(keys.polynomialB, 0x20u);
}

// The size is left out only for an 8-byte key without usage, as with key 4. Key 3 shows its size
// because it is 3, and key 5 because its usage must follow a size. The unset second polynomial is
// written as &HFFFFFFFF.
TEST_F(KeyFile, WritesTheDeclarationSyntax) {
    KeyData keys;
    const uint8_t three[] = {1, 2, 3};
    keys.SetKey(3, three, 3, KeyData::kNoUsage);
    const uint8_t eight[] = {0xA0, 1, 2, 3, 4, 5, 6, 0xFF};
    keys.SetKey(4, eight, 8, KeyData::kNoUsage);
    keys.SetKey(5, eight, 8, 2);
    // One byte more than the 16 that fit on a line, so the writer has to continue on a second
    // line.
    uint8_t seventeen[17];
    for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<uint8_t>(i);
    keys.SetKey(255, seventeen, 17, 15);
    keys.polynomialA = 0x80000057;
    keys.SaveKeyFile(path.c_str());
    EXPECT_EQ(Read(),
              "Declare Polynomials = &H80000057,&HFFFFFFFF\n"
              "Declare Key 3(3) = &H01,&H02,&H03\n"
              "Declare Key 4 = &HA0,&H01,&H02,&H03,&H04,&H05,&H06,&HFF\n"
              "Declare Key 5(8,2) = &HA0,&H01,&H02,&H03,&H04,&H05,&H06,&HFF\n"
              "Declare Key 255(17,15) = &H00,&H01,&H02,&H03,&H04,&H05,&H06,&H07,&H08,&H09,"
              "&H0A,&H0B,&H0C,&H0D,&H0E,&H0F,_\n"
              "        &H10\n");
}

TEST_F(KeyFile, WrittenFilesReadBack) {
    KeyData keys;
    keys.polynomialA = 0x12345678;
    keys.polynomialB = 0x9ABCDEF0;
    // The lengths come out as 8, 2, 18, 9 and 8, with usages for the odd numbers: 1, 1 and 15. For
    // 17, which is not a multiple of 3, the length is 17 % 40 + 1 = 18. The formula cannot exceed
    // the 40 bytes of the buffer.
    for (int n : {0, 1, 17, 128, 255}) {
        uint8_t bytes[40];
        const uint16_t length = static_cast<uint16_t>(n % 3 == 0 ? 8 : n % 40 + 1);
        for (int i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(n * 7 + i);
        keys.SetKey(static_cast<uint8_t>(n), bytes, length,
                    n % 2 ? static_cast<uint8_t>(n % 16) : KeyData::kNoUsage);
    }
    keys.SaveKeyFile(path.c_str());

    KeyData back;
    back.LoadKeyFile(path.c_str(), true);
    EXPECT_EQ(back.polynomialA, keys.polynomialA);
    EXPECT_EQ(back.polynomialB, keys.polynomialB);
    // Goes through all 256 numbers, so a key that was not set must also come back empty.
    for (int n = 0; n < 256; ++n) {
        EXPECT_EQ(back.keys[n].length, keys.keys[n].length) << n;
        EXPECT_EQ(back.keys[n].usage, keys.keys[n].usage) << n;
        EXPECT_EQ(Bytes(back.keys[n]), Bytes(keys.keys[n])) << n;
    }

    // A file written by hand with comments, continuations, &H and &O numbers reads to the same
    // table as the file written back from it.
    Write("' hand-written\n"
          "Declare Polynomials = &HB4BCD35C, &O17056741343 REM octal\n"
          "Declare Key 2(3, 4) = &h0A, _\n"
          "                      &O377, 9\n"
          "Declare Key 6 = \"key-\\\"six\\\"\"\n");
    KeyData hand;
    hand.LoadKeyFile(path.c_str(), true);
    // Overwrites the hand-written text, so the load below reads the writer's form of it. &O377 is
    // 255 and must return as FF.
    hand.SaveKeyFile(path.c_str());
    KeyData again;
    again.LoadKeyFile(path.c_str(), true);
    EXPECT_EQ(again.polynomialA, 0xB4BCD35Cu);
    EXPECT_EQ(again.polynomialB, 017056741343u);
    EXPECT_EQ(Bytes(again.keys[2]), "0AFF09");
    EXPECT_EQ(again.keys[2].usage, 4);
    EXPECT_EQ(Bytes(again.keys[6]), "6B65792D22736978" "22");
}

// The largest table there is: every key number, long keys, two-digit usages. The text is built
// in memory reserved up front (key bytes must not stay behind in freed buffers), and it all
// reads back.
TEST_F(KeyFile, AFullTableOfLongKeysReadsBack) {
    KeyData keys;
    keys.polynomialA = 0xFFFFFFFF;
    keys.polynomialB = 0xFFFFFFFF;
    // 256 keys of 300 bytes make 76,800 bytes, each written as four characters and mostly a comma.
    // Each key starts at its own number, so a mix-up of keys would show.
    std::vector<uint8_t> bytes(300);
    for (int n = 0; n < 256; ++n) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(n + i);
        keys.SetKey(static_cast<uint8_t>(n), bytes.data(), static_cast<uint16_t>(bytes.size()), 15);
    }
    keys.SaveKeyFile(path.c_str());
    KeyData back;
    back.LoadKeyFile(path.c_str(), true);
    for (int n = 0; n < 256; ++n) {
        EXPECT_EQ(back.keys[n].usage, 15) << n;
        EXPECT_EQ(Bytes(back.keys[n]), Bytes(keys.keys[n])) << n;
    }
}

TEST_F(KeyFile, WritesPrivatelyThroughATemporaryFile) {
    Write("old contents\n");
    // Starts from a file that others may read, to show that saving does not keep the old
    // permissions but ends with 0600.
    chmod(path.c_str(), 0644);
    KeyData keys;
    const uint8_t k[] = {1, 2, 3, 4, 5, 6, 7, 8};
    keys.SetKey(0, k, 8, KeyData::kNoUsage);
    keys.SaveKeyFile(path.c_str());
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counts the names that do not begin with a dot. One entry means that the key file is there
    // and no temporary file of that kind remains beside it.
    int entries = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 1);

    // A folder that does not exist: the old file elsewhere is untouched and the error is the
    // open error.
    try {
        keys.SaveKeyFile((dir + "/missing/keys.txt").c_str());
        FAIL() << "no exception";
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feOpenError);
    }
}

TEST_F(KeyFile, MergeOrClear) {
    KeyData keys;
    const uint8_t k[] = {9, 9, 9, 9, 9, 9, 9, 9};
    keys.SetKey(1, k, 8, KeyData::kNoUsage);
    keys.SetKey(2, k, 8, KeyData::kNoUsage);
    keys.polynomialA = 5;
    Write("Declare Key 2 = 1, 2, 3, 4, 5, 6, 7, 8\n");
    // Without clearing, the file replaces just what it declares: key 2 changes, while key 1 and
    // the polynomial stay.
    keys.LoadKeyFile(path.c_str(), false);
    EXPECT_EQ(Bytes(keys.keys[1]), "0909090909090909");
    EXPECT_EQ(Bytes(keys.keys[2]), "0102030405060708");
    EXPECT_EQ(keys.polynomialA, 5u);
    // With clearing, what the file does not mention is lost: key 1 is empty and the polynomial is
    // back at kNotLoaded.
    keys.LoadKeyFile(path.c_str(), true);
    EXPECT_EQ(keys.keys[1].length, 0);
    EXPECT_EQ(keys.polynomialA, KeyData::kNotLoaded);
}

TEST_F(KeyFile, Errors) {
    struct Case { const char* text; int code; };
    // The limits tested are key numbers up to 255, sizes from 1 to 16383, usages up to 15 and byte
    // values up to 255. 4294967297 is 2^32 + 1 and would wrap to key 1 if overflow went unnoticed.
    // The last row holds the largest 32-bit value in decimal and octal, which must load.
    const Case cases[] = {
        {"Declare Key 256 = 1\n", feBadKeyFile},
        {"Declare Key 1(2) = 1, 2, 3\n", feBadKeyFile},
        {"Declare Key 1(0)\n", feBadKeyFile},
        {"Declare Key 1(16384)\n", feBadKeyFile},
        {"Declare Key 1(2, 16) = 1, 2\n", feBadKeyFile},
        {"Declare Key 1(2 = 1, 2\n", feBadKeyFile},
        {"Declare Key 1 = 256\n", feBadKeyFile},
        {"Declare Key 1\n", feBadKeyFile},
        {"Declare Key 1 =\n", feBadKeyFile},
        {"Declare Key 1 = \"abc\n", feBadKeyFile},
        {"Declare Key 1 = 1 junk\n", feBadKeyFile},
        {"Declare Key 1 = &H\n", feBadKeyFile},
        {"Declare Key 1 = &18\n", feBadKeyFile},
        {"Declare Keys 1 = 1\n", feBadKeyFile},
        {"Declare Polynomials = 1\n", feBadKeyFile},
        {"Dim x\n", feBadKeyFile},
        {"REMARK\n", feBadKeyFile},
        // 32-bit overflow is an error, not a wrap-around.
        {"Declare Polynomials = &H100000000, 1\n", feBadKeyFile},
        {"Declare Polynomials = 4294967296, 1\n", feBadKeyFile},
        {"Declare Key 4294967297 = 1\n", feBadKeyFile},
        {"Declare Polynomials = 4294967295, &O37777777777\n", -1},
    };
    for (const auto& c : cases) {
        KeyData keys;
        EXPECT_EQ(LoadError(c.text, keys), c.code) << c.text;
    }

    // More than 16383 bytes.
    std::string big = "Declare Key 1 = 0";
    // The text starts with one value and the loop adds 16383, which makes 16384, one too many.
    // Breaking after each 50 values keeps the lines far below the 255 characters at which a line
    // is cut.
    for (int i = 1; i < 16384; ++i) big += (i % 50 == 0) ? ",_\n0" : ",0";
    KeyData keys;
    EXPECT_EQ(LoadError(big + "\n", keys), feBadKeyFile);
    // Exactly 16383 is accepted.
    std::string full = "Declare Key 1 = 0";
    for (int i = 1; i < 16383; ++i) full += (i % 50 == 0) ? ",_\n0" : ",0";
    EXPECT_EQ(LoadError(full + "\n", keys), -1);
    EXPECT_EQ(keys.keys[1].length, 16383);

    // Declarations before the error stay.
    EXPECT_EQ(LoadError("Declare Key 1 = 1\nDeclare Key 2 = x\n", keys), feBadKeyFile);
    // The length drops from 16383 to 1: the load cleared the table, and then took the first
    // declaration before failing on the second.
    EXPECT_EQ(keys.keys[1].length, 1);

    try {
        keys.LoadKeyFile((dir + "/none.txt").c_str(), true);
        FAIL() << "no exception";
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feFileNotFound);
    }
}

TEST_F(KeyFile, LongLinesAreReadInPieces) {
    // A line of more than 255 characters is parsed as pieces of 255: a statement cut in two
    // is a syntax error, blanks beyond the cut are harmless.
    KeyData keys;
    // 17 characters and 300 blanks: the piece after the cut consists of 62 blanks and reads as an
    // empty line.
    EXPECT_EQ(LoadError("Declare Key 1 = 1" + std::string(300, ' ') + "\n", keys), -1);
    std::string cut = "Declare Key 1 = 1";
    while (cut.size() < 250) cut += ",1";
    // The loop stops at 251 characters and this makes 261. The first piece ends after 255, and the
    // second is ",1,1,1", which is no statement.
    cut += ",1,1,1,1,1";
    EXPECT_EQ(LoadError(cut + "\n", keys), feBadKeyFile);
}

}  // namespace

}  // namespace cardcomm
