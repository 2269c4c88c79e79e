// Secure messaging. Expected bytes were computed with python3-cryptography (DES/3DES in CBC,
// the ISO 9797-1 MACs built from it) and, for the passport example, agree with the published
// ICAO Doc 9303 worked example.
#include "cryptolib/SecureMessaging.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testsupport/Bytes.h"

using crypto::SecureMessaging;
using crypto::SMEncryptor;
using crypto::SMException;
using crypto::SMKeyRecord;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::operator+;

namespace {

// Runs f and returns the SMException code it throws, or -1.
template <typename F>
int CodeOf(F f) {
    try {
        f();
    } catch (const SMException& e) {
        return e.code;
    }
    return -1;
}

struct Channel {
    std::vector<uint16_t> modes;
    Bytes keyA, ivA, keyB, ivB;
    SMEncryptor Make() const {
        return SMEncryptor(modes.data(), int(modes.size()), keyA.data(), int(keyA.size()),
                           ivA.data(), int(ivA.size()), keyB.data(), int(keyB.size()),
                           ivB.data(), int(ivB.size()));
    }
};

// Wraps a command in a large buffer; the bytes that go to the card.
Bytes Wrap(SMEncryptor& sm, const Bytes& command) {
    std::vector<uint8_t> buffer(10100);
    std::memcpy(buffer.data(), command.data(), command.size());
    uint16_t length = uint16_t(command.size());
    sm.EncryptCommand(buffer.data(), length);
    return Bytes(buffer.begin(), buffer.begin() + length);
}

// Unwraps a response; the plain response (data, SW1 SW2), or the bytes unchanged with ok false.
Bytes Unwrap(SMEncryptor& sm, const Bytes& response, bool* ok = nullptr) {
    Bytes buffer = response;
    uint16_t length = uint16_t(buffer.size());
    const bool result = sm.DecryptResponse(buffer.data(), length);
    if (ok) *ok = result;
    buffer.resize(length);
    return buffer;
}

// ICAO basic access control: DO87 (enciphered, indicator 01, optional in responses), DO97 (Le,
// commands only), DO99 (status word, responses only), DO8E (retail MAC); the MAC covers the
// header; IV A is the send sequence counter, enciphered to start the MAC.
Channel PassportChannel() {
    return {{0x0021, 0xA187, 0x0001, 0x3112, 0x0001, 0x0797, 0x0B99, 0x028E, 0x2212},
            Hex("F1CB1F1FB5ADF208806B89DC579DC1F8"),
            Hex("887022120C06C226"),
            Hex("979EC13B1CBFE9DCD01AB0FED307EAE5"),
            {}};
}

// Single DES: DO87 with indicator 01 and CBC under IV B, DO99 in responses, a CBC-MAC under
// IV A; the header is not in the MAC.
Channel DesChannel(uint16_t header = 0x0000) {
    return {{header, 0x2187, 0x1111, 0x0001, 0x0B99, 0x028E, 0x1111},
            Hex("1122334455667788"),
            Hex("A0A1A2A3A4A5A6A7"),
            Hex("0123456789ABCDEF"),
            Hex("B0B1B2B3B4B5B6B7")};
}

TEST(SecureMessagingTest, PassportExampleByteForByte) {
    const Channel c = PassportChannel();
    SMEncryptor sm = c.Make();

    EXPECT_EQ(Wrap(sm, Hex("00A4020C02011E")),
              Hex("0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800"));
    bool ok = false;
    EXPECT_EQ(Unwrap(sm, Hex("990290008E08FA855A5D4C50A8ED9000"), &ok), Hex("9000"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(sm.ResponseProtection(), 0x01 | 0x10 | 0x20);

    // The counter moved twice: READ BINARY of four bytes runs under SSC ...C229 and ...C22A.
    EXPECT_EQ(Wrap(sm, Hex("00B0000004")), Hex("0CB000000D9701048E08ED6705417E96BA5500"));
    EXPECT_EQ(Unwrap(sm, Hex("8709019FF0EC34F9922651990290008E08AD55CC17140B2DED9000")),
              Hex("60145F019000"));
    EXPECT_EQ(sm.ResponseProtection(), 0x01 | 0x04 | 0x10 | 0x20);
}

TEST(SecureMessagingTest, DesObjectsAndHeaderMarking) {
    {
        SMEncryptor sm = DesChannel().Make();
        EXPECT_EQ(Wrap(sm, Hex("00D60000050102030405")),
                  Hex("08D6000015870901C16454BA85C558D08E088BCF7D37A829E5F800"));
        EXPECT_EQ(Unwrap(sm, Hex("8709013AC0A35431BF9AC0990290008E08C1B57C52E7E03E339000")),
                  Hex("CAFE9000"));
    }
    {
        // With header bit 0 the MAC starts with 0C D6 00 00 padded to a block.
        SMEncryptor sm = DesChannel(0x0001).Make();
        EXPECT_EQ(Wrap(sm, Hex("00D60000050102030405")),
                  Hex("0CD6000015870901C16454BA85C558D08E08D29B915F5830981300"));
    }
}

TEST(SecureMessagingTest, ResponsesThatAreRefused) {
    const Bytes good = Hex("8709013AC0A35431BF9AC0990290008E08C1B57C52E7E03E339000");
    Bytes tamperedMac = good;
    tamperedMac[tamperedMac.size() - 3] ^= 1;
    Bytes wrongIndicator = good;
    wrongIndicator[2] = 0x02;
    const struct {
        const char* what;
        Bytes response;
        int code;
    } cases[] = {
        {"MAC differs in one byte", tamperedMac, 7},
        {"indicator byte differs", wrongIndicator, 9},
        {"no MAC object", Hex("8709013AC0A35431BF9AC0990290009000"), 6},
        {"trailing object", Hex("8709013AC0A35431BF9AC0990290008E08C1B57C52E7E03E3381019000"), 5},
        {"status word object differs", Hex("8709013AC0A35431BF9AC0990290018E08C1B57C52E7E03E339000"), 5},
        {"short MAC", Hex("8709013AC0A35431BF9AC0990290008E07C1B57C52E7E03E9000"), 7},
        {"not BER-TLV", Hex("8709013AC0A354319000"), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SMEncryptor sm = DesChannel().Make();
        EXPECT_EQ(CodeOf([&] { Unwrap(sm, c.response); }), c.code);
    }
}

TEST(SecureMessagingTest, BareStatusWords) {
    SMEncryptor sm = DesChannel().Make();
    bool ok = true;
    EXPECT_EQ(Unwrap(sm, Hex("6A82"), &ok), Hex("6A82"));
    EXPECT_FALSE(ok);  // left alone: the reader's channel ends

    // 61 10 with a status-word object 90 00 verifies; 90 00 alone lacks its MAC.
    const std::vector<uint16_t> modes = {0x0000, 0x0B99};
    SMEncryptor plain(modes.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(CodeOf([&] { Unwrap(plain, Hex("990290006110")); }), 0);  // a MAC must run
    const std::vector<uint16_t> outside = {0x0000, 0x4B99};
    SMEncryptor unmaced(outside.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Unwrap(unmaced, Hex("990290006110")), Hex("6110"));
    EXPECT_EQ(unmaced.ResponseProtection(), 0x11);
    // A successful status word alone lacks the mandatory data object.
    EXPECT_EQ(CodeOf([&] { Unwrap(sm, Hex("9000")); }), 5);
}

TEST(SecureMessagingTest, CounterMovesOncePerMessage) {
    // Header bit 5: IV A counts up before every MAC, command and response alike. From A7 the
    // first command runs under A8, its response under A9, the second command under AA: the
    // same MAC as the first command of a channel that starts from A9.
    Channel c = DesChannel();
    c.modes = {0x0020, 0x028E, 0x1111, 0x0B99};
    SMEncryptor sm = c.Make();
    const Bytes first = Wrap(sm, Hex("00B00000"));
    // A response without its MAC object is refused; its MAC had started all the same.
    EXPECT_EQ(CodeOf([&] { Unwrap(sm, Hex("9000")); }), 6);
    const Bytes second = Wrap(sm, Hex("00B00000"));

    Channel later = c;
    later.ivA = Hex("A0A1A2A3A4A5A6A9");
    SMEncryptor fresh = later.Make();
    EXPECT_NE(first, second);
    EXPECT_EQ(second, Wrap(fresh, Hex("00B00000")));
}

TEST(SecureMessagingTest, OptionalEmptyObjectAndExtendedForm) {
    // A plain DO81 outside the MAC with option 0x01 and no data is left out, also from the
    // overhead.
    const std::vector<uint16_t> modes = {0x0000, 0xC181, 0x0001, 0x0000};
    SMEncryptor sm(modes.data(), int(modes.size()), nullptr, 0, nullptr, 0, nullptr, 0,
                   nullptr, 0);
    EXPECT_EQ(sm.CommandOverhead(0, 0), 0);
    EXPECT_EQ(Wrap(sm, Hex("00B00000")), Hex("08B00000"));
    EXPECT_EQ(Wrap(sm, Hex("00D6000001AA")), Hex("08D60000038101AA"));

    // 253 data bytes plus the object header exceed 255: extended Lc and Le; the response may
    // carry the same object, so Le grows by its header (81 10).
    Bytes command = Hex("00D60000FD") + Bytes(253, 0x55) + Hex("10");
    const Bytes out = Wrap(sm, command);
    ASSERT_EQ(out.size(), 4u + 3 + 3 + 253 + 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 11), Hex("08D60000000100 8181FD55"));
    EXPECT_EQ(Bytes(out.end() - 2, out.end()), Hex("0012"));
}

TEST(SecureMessagingTest, ParameterChecks) {
    const Bytes key(48, 0x11);
    const struct {
        const char* what;
        bool mac;
        uint16_t mode;
        int keyLength, ivLength, code;
    } cases[] = {
        {"MAC mode 4 with three-key DES", true, 0x1413, 48, 8, 15},
        {"OMAC with two-key DES", true, 0x1312, 16, 8, 12},
        {"OMAC with the IV unchanged", true, 0x1321, 16, 16, 12},
        {"OMAC without padding", true, 0xB321, 16, 16, 12},
        {"OMAC with the IV enciphered", true, 0x2321, 16, 16, -1},
        {"retail MAC with single DES", true, 0x1211, 8, 8, 10},
        {"unknown algorithm", true, 0x1114, 32, 8, 10},
        {"short MAC key", true, 0x1112, 15, 8, 11},
        {"IV source 0", true, 0x0111, 8, 8, 10},
        {"no IV needed", true, 0x3111, 8, 0, -1},
        {"cipher IV of 7 bytes", false, 0x1111, 8, 7, 13},
        {"cipher mode 4", false, 0x1411, 8, 8, 10},
        {"AES cipher IV of 8 bytes", false, 0x1121, 16, 8, 13},
        {"AES OFB", false, 0x1323, 32, 16, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodeOf([&] {
                      if (c.mac)
                          SecureMessaging::CheckMacParameters(c.mode, c.keyLength, c.ivLength);
                      else
                          SecureMessaging::CheckCipherParameters(c.mode, c.keyLength, c.ivLength);
                  }),
                  c.code);
    }
}

TEST(SecureMessagingTest, DecipheredPaddingMustEndTheLastBlock) {
    const Bytes key = Hex("0123456789ABCDEF");
    // Eight zero bytes enciphered without padding: no 0x80 in the last block.
    uint8_t buffer[16] = {};
    ASSERT_EQ(SecureMessaging::EncryptData(0xB111, key.data(), nullptr, buffer, 8, 16), 8);
    EXPECT_EQ(CodeOf([&] { SecureMessaging::DecryptData(0x3111, key.data(), nullptr, buffer, 8); }), 9);
    EXPECT_EQ(CodeOf([&] { SecureMessaging::DecryptData(0x3111, key.data(), nullptr, buffer, 7); }), 9);
    EXPECT_EQ(CodeOf([&] { SecureMessaging::EncryptData(0xB111, key.data(), nullptr, buffer, 7, 16); }), 1);
    EXPECT_EQ(CodeOf([&] { SecureMessaging::EncryptData(0x3111, key.data(), nullptr, buffer, 8, 15); }), 2);
    // A round trip of 8 bytes pads to 16 and comes back.
    uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(SecureMessaging::EncryptData(0x3111, key.data(), nullptr, data, 8, 16), 16);
    EXPECT_EQ(SecureMessaging::DecryptData(0x3111, key.data(), nullptr, data, 16), 8);
    EXPECT_EQ(Bytes(data, data + 8), Hex("0102030405060708"));
}

}  // namespace
