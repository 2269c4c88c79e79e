// Loader commands and the values the compiler computes for them: the authentication value of
// LCAuthenticateFile (AES-CMAC worked out with openssl), Secure Transport of data files (EAX items
// chained by their tags, fresh nonces per compilation), key value sources, keys that leave no
// record, and applications whose data is the application file.
#include "ComponentTestSupport.h"

#include "cardcomm/Eax.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace compiler::component_test;
using testsupport::Hex;

// The offset just behind the first occurrence of the pattern; fails the test when it is missing.
size_t After(const Bytes& bytes, const Bytes& pattern)
{
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, bytes.end()) << testing::PrintToString(pattern) << " not in " << testing::PrintToString(bytes);
    return at == bytes.end() ? bytes.size() : size_t(at - bytes.begin()) + pattern.size();
}

bool Contains(const Bytes& bytes, const Bytes& pattern)
{
    return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

Bytes LoadOf(const testsupport::TempFolder& folder)
{
    return SectionData(ReadFile(folder / "prog.IMG"), "LOAD");
}

std::string AuthenticationProgram(const char* algorithm, const char* keyBytes)
{
    return std::string("Declare Loader Command &HC0 &H94 LCAuthenticateFile(Key, Byte, Private Key, File)\n"
                       "Dir \"\\\"\n  Lock = Open\n  Key \"K\"\n    Lock = Open\n    ") +
           keyBytes + "\n  File \"F\"\n    Lock = Open\n    \"hello\"\n  Call LCAuthenticateFile(\"K\", " + algorithm +
           ", \"F\")\nEnd Dir\n";
}

TEST(LoaderCommandTest, AuthenticateFileCarriesTheCmacOfTheData)
{
    const char* key16 = "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15";
    const char* key24 = "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23";
    // The Private Key is left out before a MAC algorithm: three arguments for four parameters;
    // the record counts the four, writes key, algorithm and file, then the MAC.
    testsupport::TempFolder folder("authenticate");
    Compiled compiled = CompileIn(folder, AuthenticationProgram("&H81", key16), "-CM -OI");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    EXPECT_NE(compiled.output.find("File Authentication Key \"K\" is stored in the Image File"), std::string::npos)
        << compiled.output;
    EXPECT_TRUE(Contains(LoadOf(folder), Hex("C0 94 04 70 01000100 00 81 10 02000100 04 10"
                                             "0B61A813CDA43396CD777F02DE83246B")));

    testsupport::TempFolder longer("authenticate");
    compiled = CompileIn(longer, AuthenticationProgram("&H82", key24), "-CM -OI");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    EXPECT_TRUE(Contains(LoadOf(longer), Hex("04 10 108D4FCE5FA0B6DB237B9939663F6EA0")));

    testsupport::TempFolder shortKey("authenticate");
    compiled = CompileIn(shortKey, AuthenticationProgram("&H82", key16), "-CM -OI");
    EXPECT_EQ(compiled.code, 1);
    EXPECT_NE(compiled.output.find("Key too short for specified algorithm"), std::string::npos) << compiled.output;
}

const char* const kTransportProgram = "Declare Loader Command &HC0 &H9A LCStartSecureTransport(Key, Byte)\n"
                                      "Declare Loader Command &HC0 &H9B LCEndSecureTransport()\n"
                                      "Dir \"\\\"\n  Lock = Open\n"
                                      "  Key \"T\"\n    Lock = Open\n    \"0123456789ABCDEF\"\n"
                                      "  Call LCStartSecureTransport(\"T\", &H41)\n"
                                      "  File \"A\"\n    Lock = Open\n    \"first\"\n"
                                      "  File \"B\"\n    Lock = Open\n    \"second\"\n"
                                      "  Call LCEndSecureTransport()\n"
                                      "End Dir\n";

struct Item {
    Bytes cipher, tag;
};

// A file record's data under Secure Transport: the length n + 18, n + 16 big-endian, the
// enciphered bytes and the tag.
Item TransportItem(const Bytes& load, const Bytes& head, size_t n)
{
    const size_t at = After(load, head) + 4 + 1 + 2;  // lock, flags, block length
    EXPECT_EQ(Bytes(load.begin() + long(at), load.begin() + long(at) + 4),
              Bytes({uint8_t(n + 18), 0, 0, uint8_t(n + 16)}));
    const auto data = load.begin() + long(at) + 4;
    return {Bytes(data, data + long(n)), Bytes(data + long(n), data + long(n) + 16)};
}

// The item deciphers to the plain text with the transport key "0123456789ABCDEF" and the nonce,
// and its tag is the one EAX computes.
void ExpectSealed(const Item& item, const std::string& plain, const Bytes& nonce)
{
    cardcomm::EAX eax;
    const Bytes key = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    eax.Init(key.data(), 4);
    eax.Start(nonce.data(), nonce.size());
    Bytes text = item.cipher;
    eax.Decrypt(text.data(), text.size());
    uint8_t tag[16];
    eax.GetTag(tag);
    EXPECT_EQ(std::string(text.begin(), text.end()), plain);
    EXPECT_EQ(Bytes(tag, tag + 16), item.tag);
}

TEST(LoaderCommandTest, SecureTransportChainsItemsByTheirTags)
{
    Bytes nonces[2];
    for (Bytes& nonce : nonces) {
        testsupport::TempFolder folder("transport");
        const Compiled compiled = CompileIn(folder, kTransportProgram, "-CM -OI");
        ASSERT_EQ(compiled.code, 0) << compiled.output;
        const Bytes load = LoadOf(folder);
        // One argument more than declared: the 16-byte nonce drawn when the command is written.
        const size_t start = After(load, Hex("C0 9A 03 70 01000100 00 41 04 10"));
        nonce.assign(load.begin() + long(start), load.begin() + long(start) + 16);
        const Item first = TransportItem(load, Hex("20 10 02000100 00 01 41"), 5);
        const Item second = TransportItem(load, Hex("20 10 03000100 00 01 42"), 6);
        EXPECT_TRUE(Contains(load, Hex("C0 9B 00")));
        ExpectSealed(first, "first", nonce);
        ExpectSealed(second, "second", first.tag);
    }
    EXPECT_NE(nonces[0], nonces[1]);
}

// A key that is never created (Create = Never) keeps its value for LCVerify in clear under Secure
// Transport: the card never receives it, so it is no item of the chain, and the first file's
// item is sealed with the nonce of the start.
TEST(LoaderCommandTest, SecureTransportLeavesAKeyThatIsNeverCreatedInClear)
{
    testsupport::TempFolder folder("transport-never");
    const Compiled compiled = CompileIn(folder,
                                        "Declare Loader Command &HC0 &H9A LCStartSecureTransport(Key, Byte)\n"
                                        "Declare Loader Command &HC0 &H9B LCEndSecureTransport()\n"
                                        "Declare Loader Command &HC0 &H46 LCVerify(Key)\n"
                                        "Dir \"\\\"\n  Lock = Open\n"
                                        "  Key \"T\"\n    Lock = Open\n    \"0123456789ABCDEF\"\n"
                                        "  Call LCStartSecureTransport(\"T\", &H41)\n"
                                        "  Key \"V\"\n    Create = Never\n    \"verified\"\n"
                                        "  Call LCVerify(\"V\")\n"
                                        "  File \"A\"\n    Lock = Open\n    \"first\"\n"
                                        "  Call LCEndSecureTransport()\n"
                                        "End Dir\n",
                                        "-CM -OI");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    const Bytes load = LoadOf(folder);
    EXPECT_TRUE(Contains(load, Hex("80 81 08 76 65 72 69 66 69 65 64")));  // "verified"
    const size_t start = After(load, Hex("C0 9A 03 70 01000100 00 41 04 10"));
    const Bytes nonce(load.begin() + long(start), load.begin() + long(start) + 16);
    ExpectSealed(TransportItem(load, Hex("20 10 03000100 00 01 41"), 5), "first", nonce);
}

TEST(LoaderCommandTest, KeyValueSources)
{
    testsupport::TempFolder folder("sources");
    const Compiled compiled = CompileIn(folder,
                                        "Dir \"\\\"\n  Lock = Open\n"
                                        "  Key \"M\" (3, 5)\n    Lock = Open\n    LCIndexedKey(2, 7)\n"
                                        "  Key \"D\"\n    Lock = Open\n    LCBuildKey(\"M\", 16, \"abc\")\n"
                                        "  Key \"S\"\n    Lock = Open\n    LCSerialNumber(1)\n"
                                        "  Key \"N\"\n    Create = Never\n    1, 2, 3\n"
                                        "End Dir\n",
                                        "-CM -OI -N0102030405060708");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    const Bytes load = LoadOf(folder);
    // M: counters 3 and 5 (0x08 | 0x10), a load-time indexed key (0x20).
    EXPECT_TRUE(Contains(load, Hex("20 70 01000100 00 01 4D 00000000 39 0000 0000 03 05 80 82 07")));
    // D: built at load time from M: the key reference, a Byte 16, the nested literal source.
    EXPECT_TRUE(Contains(load, Hex("20 70 02000100 00 01 44 00000000 21 0000 0000 00 00"
                                   "80 84 70 01000100 00 10 80 81 03 616263")));
    // S: the serial number of the command line as literal bytes.
    EXPECT_TRUE(Contains(load, Hex("80 81 08 0102030405060708")));
    // N: never created and needed by no command: no record at all.
    EXPECT_FALSE(Contains(load, Hex("20 70 04000100")));

    testsupport::TempFolder noSerial("sources");
    const Compiled missing = CompileIn(noSerial, "Dir \"\\\"\n  Lock = Open\n  Key \"S\"\n    LCSerialNumber(1)\nEnd Dir\n",
                                       "-CM -OI");
    EXPECT_NE(missing.output.find("Card Serial Number parameter was not specified"), std::string::npos)
        << missing.output;
}

TEST(LoaderCommandTest, ApplicationDataIsTheApplicationFile)
{
    testsupport::TempFolder folder("application");
    const Compiled compiled = CompileIn(folder,
                                        "Dir \"\\\"\n  Lock = Open\n  Application \"App\"\n    Lock = Open\nEnd Dir\n"
                                        "Command &H80 &H10 Hello(A As Byte)\n  A = A + 1\nEnd Command\n",
                                        "-CM -OI -OA -OD");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    const Bytes application = ReadFile(folder / "prog.APP");
    ASSERT_GT(application.size(), 37u);
    const Bytes load = LoadOf(folder);
    // Lock given and data (0x05), the block length and the data length both the file's length.
    const uint8_t low = uint8_t(application.size()), high = uint8_t(application.size() >> 8);
    Bytes expected = Hex("20 10 01000100 00 03 417070 00000000 05");
    expected.insert(expected.end(), {low, high, low, high});
    expected.insert(expected.end(), application.begin(), application.end());
    EXPECT_TRUE(Contains(load, expected)) << testing::PrintToString(load);
    // The debug file carries the application's header and code in FIXD.
    const Bytes fixd = SectionData(ReadFile(folder / "prog.DBG"), "FIXD");
    ASSERT_GE(fixd.size(), 8u + 37u);
    EXPECT_EQ(Bytes(fixd.begin() + 8, fixd.begin() + 8 + 37), Bytes(application.begin(), application.begin() + 37));
}

}  // namespace
