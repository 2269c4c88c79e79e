// Terminal programs that encrypt with IDEA and AES and authenticate with OMAC and EAX through
// their libraries. Expected values: the published vectors (FIPS 197 Appendix C, RFC 4493, the
// EAX paper by Bellare, Rogaway and Wagner, NESSIE for IDEA) and python3-cryptography.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/Idea.h"
#include "cryptolib/tests/LibraryTestSupport.h"

using namespace crypto;
using namespace librarytest;

namespace {

// Turns hex digits into raw bytes, two digits at a time. The result can hold zero bytes, so its
// length counts, not a terminator. An odd last digit is dropped because the loop needs a full
// pair, and std::stoi throws if a pair does not start with a number.
std::string Bytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class SymmetricLibraryTest : public LibraryTest {};

// ---- IDEA

TEST(IdeaArithmetic, DivisionInvertsMultiplicationModulo65537) {
    EXPECT_EQ(IDEA::Divide(1, 2), 32769);  // 2 * 32769 = 65538 = 1 (mod 65537)
    EXPECT_EQ(IDEA::Multiply(0, 0), 1);    // 65536 * 65536 = (-1)^2
    EXPECT_EQ(IDEA::Multiply(0, 2), 65535);  // -2
    // The fixed seed gives the same operands on every run, so a failure can be repeated. The
    // hand-picked values sit at the edges of the encoding, where 0 stands for 65536.
    std::mt19937 rng(7);
    std::vector<uint16_t> values = {0, 1, 2, 3, 0x8000, 0xFFFF, 0xFFFE};
    for (int i = 0; i < 200; ++i) values.push_back(uint16_t(rng()));
    for (uint16_t a : values) {
        EXPECT_EQ(IDEA::Divide(a, 1), a);
        // Dividing by the word 0 means dividing by 65536, which is -1 modulo 65537, so the
        // quotient is 65537 - a, or 1 - a in 16 bits. For a = 1 that is 65536, stored as 0; for a
        // = 2 it is 65535.
        EXPECT_EQ(IDEA::Divide(a, 0), uint16_t(1 - a));
        for (uint16_t b : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(0xFFFF), uint16_t(rng())}) {
            // As numbers 1..65536 (0 for 65536): a / b * b = a and a * b / b = a.
            const uint32_t x = a ? a : 65536, y = b ? b : 65536;
            // The product needs 64 bits because 65536 * 65536 is 2^32. As 65537 is prime the
            // remainder is never 0; a remainder of 65536 becomes 0 in the cast below, which is
            // just its encoding.
            const uint32_t product = uint32_t(uint64_t(x) * y % 65537);
            EXPECT_EQ(IDEA::Multiply(a, b), uint16_t(product)) << a << " * " << b;
            EXPECT_EQ(IDEA::Multiply(IDEA::Divide(a, b), b), a) << a << " / " << b;
        }
    }
}

// Function 100 enciphers and function 200 deciphers. Both take the result slot first, then key and
// data, and Text(0) reads the result back. Each vector is run in both directions, so a mistake
// that cancels out in a round trip still shows.
TEST_F(SymmetricLibraryTest, IdeaVectors) {
    struct Case { const char* key; const char* plain; const char* cipher; };
    const Case cases[] = {
        {"00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"},
        {"80000000000000000000000000000000", "0000000000000000", "b1f5f7f87901370f"},  // NESSIE set 1
        {"00000000000000000000000000000000", "8000000000000000", "8001000180008000"},  // NESSIE set 2
        {"00000000000000000000000000000000", "0000000000000000", "0001000100000000"},
        {"00010001000100010001000100010001", "0001000100010001", "ebc108dfbc8d32ca"},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffff", "cd1ab2c1211041fb"},
        {"2bd6459f82c5b300952c49104881ff48", "ea024714ad5c4d84", "c8fb51d3516627a8"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call(libIDEA, 100, {Fix(8), Dyn(Bytes(c.key)), Dyn(Bytes(c.plain))}), "");
        EXPECT_EQ(HexOf(Text(0)), c.cipher) << c.key;
        ASSERT_EQ(Call(libIDEA, 200, {Fix(8), Dyn(Bytes(c.key)), Dyn(Bytes(c.cipher))}), "");
        EXPECT_EQ(HexOf(Text(0)), c.plain) << c.key;
    }
    EXPECT_EQ(LibError(), 0);
}

TEST_F(SymmetricLibraryTest, IdeaUsesLeadingBytesAndRefusesShortArguments) {
    const std::string key = Bytes("00010002000300040005000600070008");
    const std::string data = Bytes("0000000100020003");
    // Key and block are those of the first vector with four extra bytes each. The same cipher text
    // shows that only the first 16 key bytes and 8 data bytes count.
    ASSERT_EQ(Call(libIDEA, 100, {Dyn(), Dyn(key + "abcd"), Dyn(data + "wxyz")}), "");
    EXPECT_EQ(HexOf(Text(0)), "11fbed2b01986de5");
    // 15-byte key, 7-byte data: LibError 0x4301 and the result untouched.
    ASSERT_EQ(Call(libIDEA, 100, {Dyn("old"), Dyn(key.substr(0, 15)), Dyn(data)}), "");
    EXPECT_EQ(LibError(), 0x4301);
    EXPECT_EQ(Text(0), "old");
    ASSERT_EQ(Call(libIDEA, 200, {Dyn("old"), Dyn(key), Dyn(data.substr(0, 7))}), "");
    EXPECT_EQ(LibError(), 0x4301);
    EXPECT_EQ(Text(0), "old");
    // An unknown function number is reported differently from a bad argument: Call itself returns
    // a non-empty string, whereas the short arguments above return "" and set LibError.
    EXPECT_NE(Call(libIDEA, 101, {Dyn(), Dyn(key), Dyn(data)}), "");
}

// Decryption inverts encryption for random keys and blocks and for words of 0 and 1, checked
// against python3-cryptography.
TEST(IdeaCipher, AgreesWithOracleAndInverts) {
    std::mt19937 rng(11);
    std::string input;
    std::vector<std::pair<std::vector<uint16_t>, std::vector<uint16_t>>> cases;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint16_t> key(8), block(4);
        // Every third key and every fourth block hold only the words 0 and 1, the two special
        // operands of the multiplication (65536 and the identity). Purely random words would
        // hardly ever hit them. Case 9 has both at once, since 9 % 3 == 0 and 9 % 4 == 1.
        for (auto& w : key) w = uint16_t(i % 3 == 0 ? rng() % 2 : rng());
        for (auto& w : block) w = uint16_t(i % 4 == 1 ? rng() % 2 : rng());
        cases.push_back({key, block});
        uint8_t bytes[24];
        // IDEA words are written high byte first, the order in which the Python side reads its key
        // and block bytes.
        for (int j = 0; j < 8; ++j) bytes[2 * j] = uint8_t(key[j] >> 8), bytes[2 * j + 1] = uint8_t(key[j]);
        for (int j = 0; j < 4; ++j) bytes[16 + 2 * j] = uint8_t(block[j] >> 8), bytes[17 + 2 * j] = uint8_t(block[j]);
        input += Hex(bytes, 16) + " " + Hex(bytes + 16, 8) + "\n";
    }
    // GTEST_SKIP returns from the test, so the inversion check in the last loop also runs only
    // when the oracle has answered.
    if (!HavePython()) GTEST_SKIP() << "python3 not available";
    // The script prints one cipher block for each input line, in input order, and the loop below
    // relies on that to pair results with cases. ECB on a single block without padding is the bare
    // cipher, so update() returns all 8 bytes.
    const auto out = RunPython(R"(import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
for line in open(sys.argv[1]):
    k, p = line.split()
    print(Cipher(algorithms.IDEA(bytes.fromhex(k)), modes.ECB()).encryptor().update(bytes.fromhex(p)).hex())
)", input);
    if (!out) GTEST_SKIP() << "python3-cryptography without IDEA";
    std::istringstream expected(*out);
    for (const auto& [key, block] : cases) {
        // One context serves both directions under the same key, so deciphering has to work on a
        // context that enciphering has already used.
        IDEA::Context context;
        uint16_t cipher[4], back[4];
        IDEA::EncryptBlock(context, key.data(), block.data(), cipher);
        IDEA::DecryptBlock(context, key.data(), cipher, back);
        uint8_t bytes[8];
        for (int j = 0; j < 4; ++j) bytes[2 * j] = uint8_t(cipher[j] >> 8), bytes[2 * j + 1] = uint8_t(cipher[j]);
        // Starts out empty in each round: if the oracle printed too few lines, the extraction
        // fails, want stays empty and the comparison reports it.
        std::string want;
        expected >> want;
        EXPECT_EQ(Hex(bytes, 8), want);
        EXPECT_EQ(std::vector<uint16_t>(back, back + 4), block);
    }
}

// ---- AES

const std::string kFipsPlain = Bytes("00112233445566778899aabbccddeeff");

// The sign of the size argument picks the direction, positive to encipher and negative to
// decipher, and its magnitude is the key length in bits. The -256 case also appends "more" to the
// key and "tail" to the block; neither may change the 16-byte result.
TEST_F(SymmetricLibraryTest, AesBlocks) {
    struct Case { int16_t size; std::string key, data, result; };
    const std::string key128 = Bytes("000102030405060708090a0b0c0d0e0f");
    const std::string key256 = Bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Case cases[] = {
        {128, key128, kFipsPlain, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {-128, key128, Bytes("69c4e0d86a7b0430d8cdb78070b4c55a"), HexOf(kFipsPlain)},
        {256, key256, kFipsPlain, "8ea2b7ca516745bfeafc49904b496089"},
        {-256, key256 + "more", Bytes("8ea2b7ca516745bfeafc49904b496089") + "tail", HexOf(kFipsPlain)},
        // A 10-byte block is padded with zeros; a 128-bit size uses the first 16 key bytes.
        {128, key256, Bytes("00010203040506070809"), "3c8117626c7cac4bd915cca962ff78c4"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call(libAES, 0, {Dyn(), Int(c.size), Dyn(c.key), Dyn(c.data)}), "");
        EXPECT_EQ(HexOf(Text(0)), c.result) << c.size;
    }
    EXPECT_EQ(LibError(), 0);
}

TEST_F(SymmetricLibraryTest, AesArgumentErrors) {
    struct Case { int16_t size; size_t keyLength; uint16_t error; };
    // 0x4601 stands for a size that is not accepted, 0x4603 for a key shorter than the size asks
    // for. The size -192 needs 24 bytes, so 23 fail on the key and not on the size; the size 100
    // fails although 32 key bytes are there.
    const Case cases[] = {{100, 32, 0x4601}, {0, 32, 0x4601}, {-100, 32, 0x4601},
                          {256, 31, 0x4603}, {-192, 23, 0x4603}, {128, 0, 0x4603}};
    for (const Case& c : cases) {
        // The result slot is filled beforehand with exactly 16 characters, so even a partial write
        // by a refused call would show.
        ASSERT_EQ(Call(libAES, 0, {Fix(16, "unchanged result"), Int(c.size), Dyn(std::string(c.keyLength, 'k')),
                                   Dyn(kFipsPlain)}),
                  "");
        EXPECT_EQ(LibError(), c.error) << c.size;
        EXPECT_EQ(Text(0), "unchanged result");
    }
    EXPECT_NE(Call(libAES, 1, {Dyn(), Int(128), Dyn(std::string(16, 'k')), Dyn(kFipsPlain)}), "");
}

// ---- OMAC

const std::string kRfcKey = Bytes("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kRfcMessage = Bytes(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f"
    "2445df4f9b17ad2b417be66c3710");

struct RfcCase { size_t length; const char* tag; };
// The lengths take prefixes of the 64-byte message: nothing, one full block, two and a half
// blocks, four full blocks. OMAC treats a complete last block differently from a padded one, so
// both kinds are needed.
const RfcCase kRfcCases[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                             {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                             {40, "dfa66747de9ae63030ca32611497c827"},
                             {64, "51f0bebf7e3b9d92fc49741779363cfe"}};

// Function 2 computes a tag in one call; functions 1, 4 and 5 start, extend and finish one, and 3
// resets. The state travels as a string between calls, so the test must pass the latest copy on
// each time.
TEST_F(SymmetricLibraryTest, OmacInOneCallAndInPieces) {
    for (const RfcCase& c : kRfcCases) {
        const std::string message = kRfcMessage.substr(0, c.length);
        ASSERT_EQ(Call(libOMAC, 2, {Dyn(), Int(128), Dyn(kRfcKey), Dyn(message)}), "");
        EXPECT_EQ(HexOf(Text(0)), c.tag) << c.length;
        // New state, the message in pieces of 7, 16 and the rest, then the tag.
        ASSERT_EQ(Call(libOMAC, 1, {Dyn(), Int(128), Dyn(kRfcKey)}), "");
        std::string state = Text(0);
        ASSERT_EQ(state.size(), 34u);
        // The key length in 32-bit words: 128 / 32 = 4.
        EXPECT_EQ(state[0], 4);
        // The pieces deliberately miss the block boundaries. 40 bytes go in as 7, 16 and 17; 16
        // bytes as 7 and 9, where substr cuts the second piece short and a block fills up exactly
        // at the end of the message. The empty message skips the loop.
        for (size_t at = 0, piece = 7; at < message.size(); at += piece, piece = piece == 7 ? 16 : 64) {
            ASSERT_EQ(Call(libOMAC, 4, {Dyn(state), Dyn(kRfcKey), Dyn(message.substr(at, piece))}), "");
            state = Text(0);
        }
        ASSERT_EQ(Call(libOMAC, 5, {Dyn(), Dyn(state), Dyn(kRfcKey)}), "");
        EXPECT_EQ(HexOf(Text(0)), c.tag) << c.length;
        EXPECT_EQ(Text(1), state);  // the tag step leaves the state as it was
        // Reset keeps L and the key length but forgets the message.
        ASSERT_EQ(Call(libOMAC, 3, {Dyn(state)}), "");
        const std::string reset = Text(0);
        // These 17 bytes are the key length byte and the 16 bytes of L, which depend on the key
        // alone and so survive a reset.
        EXPECT_EQ(reset.substr(0, 17), state.substr(0, 17));
        ASSERT_EQ(Call(libOMAC, 5, {Dyn(), Dyn(reset), Dyn(kRfcKey)}), "");
        EXPECT_EQ(HexOf(Text(0)), "bb1d6929e95937287fa37d129b756746");
    }
    EXPECT_EQ(LibError(), 0);
}

TEST_F(SymmetricLibraryTest, OmacArgumentErrors) {
    ASSERT_EQ(Call(libOMAC, 1, {Dyn(), Int(128), Dyn(kRfcKey)}), "");
    const std::string state = Text(0);
    std::string badFill = state;
    // The last of the 34 state bytes is a fill count for a 16-byte block, so 17 is out of range
    // and the state is refused although its length is right.
    badFill[33] = 17;
    // The field kept is the index of the slot that a refused call must leave as it was. Size 192
    // itself is accepted, so with a 16-byte key it gives the key error 0x4A02 and not the size
    // error 0x4A01.
    struct Case { uint8_t sub; std::vector<Slot> slots; size_t kept; uint16_t error; };
    const std::vector<Case> cases = {
        {1, {Dyn("old"), Int(64), Dyn(kRfcKey)}, 0, 0x4A01},
        {2, {Dyn("old"), Int(192), Dyn(kRfcKey), Dyn("m")}, 0, 0x4A02},
        {4, {Dyn(state.substr(0, 33)), Dyn(kRfcKey), Dyn("m")}, 0, 0x4A03},
        {3, {Dyn(state + "x")}, 0, 0x4A03},
        {4, {Dyn(badFill), Dyn(kRfcKey), Dyn("m")}, 0, 0x4A03},
        {4, {Dyn(state), Dyn(kRfcKey.substr(0, 15)), Dyn("m")}, 0, 0x4A02},
        {5, {Dyn("old"), Dyn(state), Dyn(kRfcKey.substr(0, 15))}, 0, 0x4A02},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call(libOMAC, c.sub, c.slots), "");
        EXPECT_EQ(LibError(), c.error) << int(c.sub);
        EXPECT_EQ(Text(c.kept), c.slots[c.kept].text) << int(c.sub);
    }
    EXPECT_NE(Call(libOMAC, 6, {Dyn(state)}), "");
}

// ---- EAX

struct EaxCase { const char *key, *nonce, *header, *message, *cipher, *tag; };
// The first three vectors of the EAX paper.
const EaxCase kEaxCases[] = {
    {"233952dee4d5ed5f9b9c6d6ff80ff478", "62ec67f9c3a4a407fcb2a8c49031a8b3", "6bfb914fd07eae6b", "", "",
     "e037830e8389f27b025a2d6527e79d01"},
    {"91945d3f4dcbee0bf45ef52255f095a4", "becaf043b0a23d843194ba972c66debd", "fa3bfd4806eb53fa", "f7fb", "19dd",
     "5c4c9331049d0bdab0277408f67967e5"},
    {"8395fcf1e95bebd697bd010bc766aac3", "22e7add93cfc6393c57ec0b3c17d6b44", "126735fcc320d25a",
     "ca40d7446e545ffaed3bd12a740a659ffbbb3ceab7", "cb8920f87a6c75cff39627b56e3ed197c552d295a7",
     "cfc46afc253b4652b1af3795b124ab6e"},
};

// The calls follow a fixed order: 1 creates the state from the key, 2 takes the nonce, 3 the
// header, 4 or 5 the data, and 6 yields the tag. Each call returns the updated state in slot 0,
// except 6, which puts the tag there.
TEST_F(SymmetricLibraryTest, EaxEncryptsDecryptsAndTags) {
    for (const EaxCase& c : kEaxCases) {
        const std::string key = Bytes(c.key);
        ASSERT_EQ(Call(libEAX, 1, {Dyn(), Int(128), Dyn(key)}), "");
        std::string state = Text(0);
        ASSERT_EQ(state.size(), 87u);
        ASSERT_EQ(Call(libEAX, 2, {Dyn(state), Dyn(key), Dyn(Bytes(c.nonce))}), "");
        state = Text(0);
        // The header in two pieces.
        const std::string header = Bytes(c.header);
        ASSERT_EQ(Call(libEAX, 3, {Dyn(state), Dyn(key), Dyn(header.substr(0, 3))}), "");
        ASSERT_EQ(Call(libEAX, 3, {Dyn(Text(0)), Dyn(key), Dyn(header.substr(3))}), "");
        // Kept from before any message data, so that encryption and decryption can both start from
        // the same point.
        const std::string started = Text(0);
        // Encryption in place, in two pieces, then the tag.
        const std::string message = Bytes(c.message);
        // The split gives 0 and 0, 1 and 1, or 10 and 11 bytes. The second piece therefore starts
        // inside a key stream block, and the state has to carry the position across calls.
        const size_t half = message.size() / 2;
        ASSERT_EQ(Call(libEAX, 4, {Dyn(started), Dyn(key), Dyn(message.substr(0, half))}), "");
        // The data slot is overwritten with the cipher text. It has to be read here, before the
        // next Call replaces the slots.
        std::string cipher = Text(2);
        ASSERT_EQ(Call(libEAX, 4, {Dyn(Text(0)), Dyn(key), Dyn(message.substr(half))}), "");
        cipher += Text(2);
        ASSERT_EQ(Call(libEAX, 6, {Dyn(), Dyn(Text(0)), Dyn(key)}), "");
        EXPECT_EQ(HexOf(cipher), c.cipher);
        EXPECT_EQ(HexOf(Text(0)), c.tag);
        // A copy of the state taken before encryption decrypts and gives the same tag.
        ASSERT_EQ(Call(libEAX, 5, {Dyn(started), Dyn(key), Dyn(cipher)}), "");
        EXPECT_EQ(Text(2), message);
        ASSERT_EQ(Call(libEAX, 6, {Dyn(), Dyn(Text(0)), Dyn(key)}), "");
        EXPECT_EQ(HexOf(Text(0)), c.tag);
    }
    EXPECT_EQ(LibError(), 0);
}

TEST_F(SymmetricLibraryTest, EaxArgumentErrors) {
    const std::string key256(32, 'k');
    ASSERT_EQ(Call(libEAX, 1, {Dyn(), Int(256), Dyn(key256)}), "");
    const std::string state = Text(0);
    // Again the key length in 32-bit words, 256 / 32 = 8. Later calls get no size argument, so
    // this is what makes a 16-byte or 31-byte key too short for this state.
    EXPECT_EQ(state[0], 8);
    struct Case { uint8_t sub; std::vector<Slot> slots; size_t kept; uint16_t error; };
    // For functions 4 and 5 the slot to watch is 2, the data worked on in place: a refused call
    // must not have changed it. A state one byte too short or too long gives 0x4B03.
    const std::vector<Case> cases = {
        {1, {Dyn("old"), Int(255), Dyn(key256)}, 0, 0x4B01},
        {1, {Dyn("old"), Int(256), Dyn(key256.substr(0, 31))}, 0, 0x4B02},
        {2, {Dyn(state), Dyn(key256.substr(0, 16)), Dyn("nonce")}, 0, 0x4B02},
        {4, {Dyn(state.substr(1)), Dyn(key256), Dyn("data")}, 2, 0x4B03},
        {5, {Dyn(state), Dyn(key256.substr(0, 31)), Dyn("data")}, 2, 0x4B02},
        {6, {Dyn("old"), Dyn(state + "x"), Dyn(key256)}, 0, 0x4B03},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call(libEAX, c.sub, c.slots), "");
        EXPECT_EQ(LibError(), c.error) << int(c.sub);
        EXPECT_EQ(Text(c.kept), c.slots[c.kept].text) << int(c.sub);
    }
    // 7 and 0 lie just outside the function numbers 1 to 6 used above.
    EXPECT_NE(Call(libEAX, 7, {Dyn(state), Dyn(key256), Dyn("x")}), "");
    EXPECT_NE(Call(libEAX, 0, {Dyn(state), Dyn(key256), Dyn("x")}), "");
}

}  // namespace
