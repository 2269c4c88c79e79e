/*
 * Checks how a ProcessorCardInterface turns format strings into command bytes and takes card
 * answers apart again, with a scripted reader in place of a card. A test queues a command and its
 * answer on the reader, sends through the interface, then compares the outputs, the returned
 * status and lastStatus. The fixture enters the reader, selects its number and resets the card
 * before each of its tests, since a command to a card that is not reset is refused. The last tests
 * cover stored keys, the polynomial bytes, key files and the derivation of key bytes, where no
 * command is exchanged.
 */
#include "machine/ProcessorCardInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "errors/Errors.h"
#include "testsupport/ApduScriptReader.h"
#include "testsupport/ScriptedCardReader.h"
#include "testsupport/TempFolder.h"

#include <fstream>

using machine::CommandArgument;
using machine::ProcessorCardInterface;
using machine::ResponseField;
using testsupport::ApduScriptReader;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::StatusOf;
using testsupport::ToHex;
using testsupport::operator+;

namespace {

// The fixture enters its reader under this number and selects it through card.readerNumber.
// StatusWordsOfTheCard later selects 250, where the fixture has entered none, to provoke a reader
// error.
constexpr int kProcessorReader = 201;

class ProcessorCardInterfaceTest : public ::testing::Test {
protected:
    // The order matters: the reader must be entered and its number selected before ResetCard can
    // reach it, and without the reset SendFormatted ends in swCardNotReset.
    void SetUp() override {
        auto owned = std::make_unique<ApduScriptReader>();
        // The raw pointer has to be taken before the move on the next line, which leaves owned
        // null.
        reader = owned.get();
        card.EnterReader(kProcessorReader, std::move(owned));
        card.readerNumber = kProcessorReader;
        card.ResetCard();
    }

    // Sends a command that the card answers with the data and 90 00, for checking answers.
    void Answer(const Bytes& data) {
        // The last 00 of the expected command is the Le byte that the le argument 0 adds to the
        // four header bytes. The status word 90 00 follows the data and is not part of what
        // ParseResponse sees.
        reader->Exchange(Hex("80 01 00 00 00"), data + Hex("90 00"));
        card.SendFormatted("0x80 0x01 0 0", {}, 0);
    }

    ProcessorCardInterface card;
    // Does not own the reader; ownership went to card in SetUp. Tests use it to queue exchanges
    // and to change the state of the simulated card.
    ApduScriptReader* reader = nullptr;
};

TEST_F(ProcessorCardInterfaceTest, CommandFormatsBuildTheirBytes) {
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    const uint8_t aabbcc[] = {0xAA, 0xBB, 0xCC};
    // An le of -1 sends no Le byte, while 0 and 256 both send 00. Lc is never written in a format:
    // it is counted from the bytes after the header, so the %c %c %h %l %f %s case gets 0C for
    // 2+4+4+2 data bytes.
    struct Case {
        const char* format;
        std::vector<CommandArgument> arguments;
        int le;
        const char* bytes;
    };
    // Numbers go out high byte first and lose what does not fit: 0x1FF as %c gives FF, 0x1234 as
    // %1d gives 34. Wider fields are sign-extended, so -1 as %3d gives FF FF FF. Decimal literals
    // take the fewest bytes that hold them signed or unsigned: 128 is 80, but -129 needs FF 7F.
    // Hex literals take their width from the digits written. A %s without a width stops at the
    // first zero byte.
    const Case cases[] = {
        {"0xC0 0x00 0 0", {}, 0, "C0 00 00 00 00"},
        {"0xC0 0x06 %h %*s", {0x1234, 3, std::span<const uint8_t>(abc)}, -1, "C0 06 12 34 03 61 62 63"},
        {"0xC0,0x00,0,0", {}, 256, "C0 00 00 00 00"},
        {"0xC0 0x00 0 0", {}, 255, "C0 00 00 00 FF"},
        {"0xC0 0x10 0 0 %3d", {-1}, -1, "C0 10 00 00 03 FF FF FF"},
        {"0xC0 0x10 0 0 %6d", {1}, -1, "C0 10 00 00 06 00 00 00 00 00 01"},
        {"0xC0 0x10 0 0 %4d", {-2}, -1, "C0 10 00 00 04 FF FF FF FE"},
        {"0xC0 0x10 0 0 -128 128 -129 256", {}, -1, "C0 10 00 00 06 80 80 FF 7F 01 00"},
        // 0x1 one byte, 0x001 two, octal 010, -1, 65536 three bytes, -32769 three bytes.
        {"0xC0 0x10 0 0 0x1 0x001 010 -1 65536 -32769", {}, -1, "C0 10 00 00 0B 01 00 01 08 FF 01 00 00 FF 7F FF"},
        {"0xC0 0x10 0 0 0xFFFFFFFF 16777216 -8388609", {}, -1, "C0 10 00 00 0C FF FF FF FF 01 00 00 00 FF 7F FF FF"},
        {"0x80 0xCA %c %c %h %l %f %s", {0x1FF, 7, 0x12345, 0x01020304, 1.5, "AB"}, 0x10,
         "80 CA FF 07 0C 23 45 01 02 03 04 3F C0 00 00 41 42 10"},
        {"0xC0 0x06 0 0 %0x2s %1d", {std::span<const uint8_t>(aabbcc), 0x1234}, -1, "C0 06 00 00 03 AA BB 34"},
        {"0xC0 0x06 0 0 %*d", {2, 0x1234}, -1, "C0 06 00 00 02 12 34"},
        {"0xC0 0x06 0 0 %f", {-0.1}, -1, "C0 06 00 00 04 BD CC CC CD"},
        {"0xC0 0x06 0 0 %s", {std::string_view("A\0B", 3)}, -1, "C0 06 00 00 01 41"},
    };
    for (const Case& c : cases) {
        // The exchange must be queued before the command is sent, because the reader answers from
        // its script.
        reader->Exchange(Hex(c.bytes), Hex("90 00"));
        card.SendFormatted(c.format, c.arguments, c.le);
        EXPECT_EQ(card.lastStatus, 0x9000) << c.format;
        EXPECT_TRUE(reader->ScriptDone()) << c.format;
    }
}

TEST_F(ProcessorCardInterfaceTest, BadCommandFormatsAreRefusedBeforeSending) {
    const uint8_t two[] = {1, 2};
    // One byte more than a one-byte Lc can state.
    const std::vector<uint8_t> big(256, 0x55);
    struct Case {
        const char* format;
        std::vector<CommandArgument> arguments;
        int le;
        int status;
    };
    // The le values 257 and -2 lie just outside the accepted range of -1 to 256. Counting four
    // header bytes, a %*d width of 9996 makes 10000 bytes and 10000 makes 10004; both end in
    // swCommandTooLong, though at different checks.
    const Case cases[] = {
        {"0xC0 0x04", {}, -1, cardcomm::swCommandTooShort},
        {"", {}, -1, cardcomm::swCommandTooShort},
        {"0xC0 0x00 0 0", {}, 257, cardcomm::swLcLeError},
        {"0xC0 0x00 0 0", {}, -2, cardcomm::swLcLeError},
        {"0xC0 0x00 0 0 %q", {1}, -1, cardcomm::swCommandFormat},
        {"0xC0 0x00 0 0 %-1s", {std::span<const uint8_t>(two)}, -1, cardcomm::swCommandFormat},
        {"0xC0 0x00 0 0 %*s", {-1, std::span<const uint8_t>(two)}, -1, cardcomm::swCommandFormat},
        {"0xC0 0x00 0 0 %3x", {1}, -1, cardcomm::swCommandFormat},
        {"0xC0 0x00 0 0 0x", {}, -1, cardcomm::swCommandFormat},
        {"0xC0 0x00 0 0 0x123456789", {}, -1, cardcomm::swCommandFormat},
        {"C0 00 00 00", {}, -1, cardcomm::swCommandFormat},
        {"0xC0 0x00 0 0 %h", {"text"}, -1, cardcomm::swCommandFormat},       // wrong kind
        {"0xC0 0x00 0 0 %h %h", {1}, -1, cardcomm::swCommandFormat},         // missing argument
        {"0xC0 0x00 0 0 %3s", {std::span<const uint8_t>(two)}, -1, cardcomm::swCommandFormat},  // too few bytes
        {"0xC0 0x00 0 0 %*s", {256, std::span<const uint8_t>(big)}, -1, cardcomm::swCommandTooLong},  // Lc
        {"0xC0 0x00 0 0 %*d", {10000, 0}, -1, cardcomm::swCommandTooLong},  // past the buffer
        {"0xC0 0x00 0 0 %*d", {9996, 0}, -1, cardcomm::swCommandTooLong},   // fits, then the Lc does not
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusOf([&] { card.SendFormatted(c.format, c.arguments, c.le); }), c.status) << c.format;
        EXPECT_EQ(card.lastStatus, c.status) << c.format;
    }
    // Looked at once after the loop: a command sent by any of the cases would still show here.
    EXPECT_TRUE(reader->sent.empty());
}

TEST_F(ProcessorCardInterfaceTest, ResponseFormatsTakeTheAnswerApart) {
    uint16_t h1 = 0, h2 = 0;
    Answer(Hex("01 02 03 04"));
    // Two-byte fields are read high byte first, so 01 02 becomes 0x0102.
    card.ParseResponse("%h %h", {&h1, &h2});
    EXPECT_EQ(h1, 0x0102);
    EXPECT_EQ(h2, 0x0304);

    uint8_t c = 0;
    uint32_t l = 0, d3 = 0;
    int32_t d6 = 0;
    Answer(Hex("7F 01 02 03 04 FF FF FF 00 00 01 02 03 04"));
    // The output's type decides nothing about missing bytes here: FF FF FF in an unsigned output
    // gives 0xFFFFFF, without sign extension. A %6d is wider than its four-byte output, and its
    // two leading zero bytes are dropped.
    card.ParseResponse("%c %l %3d %6d", {&c, &l, &d3, &d6});
    EXPECT_EQ(c, 0x7F);
    EXPECT_EQ(l, 0x01020304u);
    EXPECT_EQ(d3, 0xFFFFFFu);
    EXPECT_EQ(d6, 0x01020304);

    // Literals are matched and consumed; a null output consumes without storing.
    uint8_t rest[4] = {};
    Answer(Hex("6F 01 02 FF 12 34 AA BB"));
    // 6F, 01 02 and FF are matched by the three literals, %h skips 12 34 because its output is
    // null, and %b takes the remaining AA BB. The span may be larger than what is left.
    card.ParseResponse("0x6F 0x0102 -1 %h %b", {nullptr, std::span<uint8_t>(rest)});
    EXPECT_EQ(Bytes(rest, rest + 2), Hex("AA BB"));

    float f = 0;
    uint8_t two[2] = {};
    Answer(Hex("3F C0 00 00 05 06"));
    // Count(2) supplies the width for the star and stands before the output it applies to, just as
    // the width argument does in SendFormatted.
    card.ParseResponse("%f %*s", {&f, ResponseField::Count(2), std::span<uint8_t>(two)});
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(Bytes(two, two + 2), Hex("05 06"));

    // Filled with x so that the zero written for an empty string can be told from an untouched
    // buffer.
    char text[4] = {'x', 'x', 'x', 'x'};
    Answer(Hex("02"));
    card.ParseResponse("%c %s", {&c, std::span<char>(text)});
    EXPECT_EQ(text[0], 0);
    Answer(Hex("02 41 42 43"));
    card.ParseResponse("%c %s", {&c, std::span<char>(text)});
    // Three characters and the closing zero fill the four-byte buffer exactly.
    EXPECT_STREQ(text, "ABC");

    Answer({});
    // A null format accepts only an answer without data; the refusal cases below show one byte of
    // data ending in swResponseTooLong.
    card.ParseResponse(nullptr);
    EXPECT_EQ(card.lastStatus, 0x9000);
}

TEST_F(ProcessorCardInterfaceTest, ResponseFormatRefusals) {
    uint16_t h1 = 0, h2 = 0;
    uint8_t byte = 0;
    uint8_t small[2] = {};
    char text[3] = {};
    struct Case {
        const char* answer;
        const char* format;
        std::vector<ResponseField> fields;
        int status;
    };
    // The answer 00 FF would match 255 if the literal were taken as two bytes, so its refusal pins
    // the one-byte width. A null output with %3s still needs three bytes in the answer, although
    // none is stored.
    const Case cases[] = {
        {"01 02 03", "%h %h", {&h1, &h2}, cardcomm::swResponseTooShort},
        {"01 02 03 04 05", "%h %h", {&h1, &h2}, cardcomm::swResponseTooLong},
        {"01", nullptr, {}, cardcomm::swResponseTooLong},
        {"6E 00", "0x6F %c", {&byte}, cardcomm::swUnexpectedResponse},
        {"00 FF", "255 %c", {&byte}, cardcomm::swUnexpectedResponse},  // 255 is one byte
        {"01 02 03", "%b", {std::span<uint8_t>(small)}, cardcomm::swResponseTooLong},  // no room
        {"41 42 43", "%s", {std::span<char>(text)}, cardcomm::swResponseTooLong},      // no room for the zero
        {"01 02", "%c %q", {&byte, &byte}, cardcomm::swCommandFormat},
        {"01 02", "%h", {&byte}, cardcomm::swCommandFormat},             // output of the wrong kind
        {"01 02", "%c %c", {&byte}, cardcomm::swCommandFormat},          // output missing
        {"01 02", "%*s", {ResponseField::Count(-1), nullptr}, cardcomm::swCommandFormat},
        {"01 02", "%3s", {nullptr}, cardcomm::swResponseTooShort},
    };
    for (const Case& c : cases) {
        Answer(Hex(c.answer));
        // A null format must not be streamed as text, hence the substitute in the message.
        EXPECT_EQ(StatusOf([&] { card.ParseResponse(c.format, c.fields); }), c.status) << c.answer << " / " << (c.format ? c.format : "null");
        // Answer has just succeeded, so the code found here was recorded by ParseResponse itself.
        EXPECT_EQ(card.lastStatus, c.status);
    }
    // Outputs filled before the failure keep their values.
    Answer(Hex("01 02 03"));
    EXPECT_EQ(StatusOf([&] { card.ParseResponse("%h %h", {&h1, &h2}); }), cardcomm::swResponseTooShort);
    EXPECT_EQ(h1, 0x0102);
}

TEST_F(ProcessorCardInterfaceTest, StatusWordsOfTheCard) {
    // 61xx is success: the answer stays for the caller.
    reader->Exchange(Hex("C0 00 00 00 00"), Hex("01 02 61 10"));
    card.SendFormatted("0xC0 0x00 0 0", {}, 0);
    // The length counts the data alone, without the two status bytes.
    EXPECT_EQ(card.responseLength, 2);
    EXPECT_EQ(card.lastStatus, 0x6110);

    reader->Exchange(Hex("C0 00 00 00 00"), Hex("01 02 6A 82"));
    EXPECT_EQ(StatusOf([&] { card.SendFormatted("0xC0 0x00 0 0", {}, 0); }), 0x6A82);
    // With an error status the two data bytes that came along are dropped.
    EXPECT_EQ(card.responseLength, 0);
    EXPECT_EQ(card.lastStatus, 0x6A82);

    // A single byte cannot hold a status word, so the answer counts as a card error.
    reader->Exchange(Hex("C0 00 00 00 00"), Hex("90"));
    EXPECT_EQ(StatusOf([&] { card.SendFormatted("0xC0 0x00 0 0", {}, 0); }), cardcomm::swCardError);
    EXPECT_EQ(card.lastStatus, cardcomm::swCardError);

    // A reader error passes on, recorded.
    card.readerNumber = 250;
    EXPECT_EQ(StatusOf([&] { card.SendFormatted("0xC0 0x00 0 0", {}, 0); }), cardcomm::swInvalidComPort);
    EXPECT_EQ(card.lastStatus, cardcomm::swInvalidComPort);
}

TEST_F(ProcessorCardInterfaceTest, CommandsNeedAResetCard) {
    // Undoes the reset made by SetUp, directly on the reader and without a call on card.
    reader->PowerDown();
    EXPECT_EQ(StatusOf([&] { card.SendFormatted("0xC0 0x00 0 0", {}, 0); }), cardcomm::swCardNotReset);
    EXPECT_EQ(card.lastStatus, cardcomm::swCardNotReset);
}

TEST_F(ProcessorCardInterfaceTest, CardInsertedAndReaderName) {
    EXPECT_TRUE(card.CardInserted());
    EXPECT_EQ(card.lastStatus, 0x9000);
    EXPECT_EQ(card.ReaderName(), "scripted");
    reader->cardPresent = false;
    // An absent card is an ordinary false here, though lastStatus still records it; ResetCard
    // fails with the same code.
    EXPECT_FALSE(card.CardInserted());
    EXPECT_EQ(card.lastStatus, cardcomm::swNoCardInReader);
    EXPECT_EQ(StatusOf([&] { card.ResetCard(); }), cardcomm::swNoCardInReader);
    EXPECT_EQ(card.lastStatus, cardcomm::swNoCardInReader);
}

TEST_F(ProcessorCardInterfaceTest, KeysAndPolynomialsForCommandEncryption) {
    const uint8_t key[3] = {1, 2, 3};
    card.SetKey(7, key, 3, 2);
    uint16_t length = 0;
    const uint8_t* bytes = card.GetKey(7, length);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(Bytes(bytes, bytes + 3), Hex("01 02 03"));
    EXPECT_EQ(card.GetKeyLength(7), 3);
    EXPECT_EQ(card.GetKey(8, length), nullptr);
    // length still held 3 from key 7, so the zero shows that GetKey writes it for an unknown key
    // number too.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(card.GetKeyLength(8), 0);
    EXPECT_EQ(Bytes(card.PolynomialABytes(), card.PolynomialABytes() + 4), Hex("FF FF FF FF"));
}

TEST_F(ProcessorCardInterfaceTest, ReadKeyFileMergesKeysAndSetsThePolynomialBytes) {
    const uint8_t old[2] = {9, 9};
    card.SetKey(1, old, 2, 0xFF);
    card.SetKey(2, old, 2, 0xFF);
    testsupport::TempFolder folder;
    const std::string path = (folder.path / "keys.txt").string();
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before ReadKeyFile opens it.
    std::ofstream(path) << "Declare Polynomials = &H80000057, &H0102A0B0\n"
                           "Declare Key 2 = &H01, &H02, &H03\n";
    card.ReadKeyFile(path);
    // The number from the file is stored high byte first: &H80000057 becomes 80 00 00 57.
    EXPECT_EQ(Bytes(card.PolynomialABytes(), card.PolynomialABytes() + 4), Hex("80 00 00 57"));
    EXPECT_EQ(Bytes(card.PolynomialBBytes(), card.PolynomialBBytes() + 4), Hex("01 02 A0 B0"));
    EXPECT_EQ(card.GetKeyLength(1), 2);  // kept
    EXPECT_EQ(card.GetKeyLength(2), 3);  // replaced
}

TEST(KeyBuilderTest, DerivesBytesFromTheSha1Generator) {
    const Bytes key = Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    const Bytes derivation = Hex("41 42 43");
    machine::KeyBuilder builder;
    // SHA-1 of (SHA-1 of (SHA-1 of 20 zero bytes, "ABC"), key), counter 1 then 2 (little-endian).
    builder.Build(key.data(), key.size(), derivation.data(), derivation.size(), 21);
    ASSERT_EQ(builder.Length(), 21u);
    EXPECT_EQ(ToHex(builder.Data(), 21), "5c09d3b7439084055ff2a1e58f7dec1a0d1facd60d");
    // Building again replaces the earlier result, and a length of zero is accepted.
    builder.Build(key.data(), key.size(), derivation.data(), derivation.size(), 0);
    EXPECT_EQ(builder.Length(), 0u);
}

}  // namespace
