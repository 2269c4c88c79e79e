/*
 * Checks the handling of command APDUs that does not depend on a particular reader: working out
 * the lengths, widening to the extended form, the inverse convention, and the path through
 * SendCommand. A canned reader takes the place of the device, records the command it is given and
 * returns a fixed response in the same buffer. A marking channel changes commands and responses
 * visibly, so the tests can tell whether wrapping and unwrapping took place around the
 * transmission. Counters of card checks, transmissions and channel starts show how far a refused
 * or locally answered command got.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <functional>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "cardcomm/Reader.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;

namespace cardcomm {

namespace {

// The data pointer in the result points into the command bytes, so the argument must outlive the
// result. Callers that look at it pass a named buffer, not a temporary.
ApduInfo Analyse(const Bytes& apdu) {
    ApduInfo info;
    AnalyseCommandApdu(apdu.data(), uint16_t(apdu.size()), info);
    return info;
}

TEST(AnalyseCommandApdu, ClassifiesTheFourCasesShortAndExtended) {
    struct Case {
        const char* apdu;
        bool extended;
        uint16_t lc;
        // -1 means there is no Le field, while 0 means the field is there and holds zero. Zero is
        // kept as it is and not turned into 256.
        int le;
        int dataOffset;  // -1: none
    };
    // A 00 after the header with more bytes behind it marks the extended form. In the last row
    // bytes 5 and 6 give Lc 2, the data starts at offset 7, and the final 01 2C gives Le 300.
    const Case cases[] = {
        {"00 A4 04 00", false, 0, -1, -1},
        {"00 A4 04 00 00", false, 0, 0, -1},
        {"00 B0 00 00 10", false, 0, 16, -1},
        {"00 A4 04 00 02 3F 00", false, 2, -1, 5},
        {"00 A4 04 00 02 3F 00 10", false, 2, 16, 5},
        {"00 A4 04 00 02 3F 00 00", false, 2, 0, 5},
        {"00 B0 00 00 00 01 00", true, 0, 256, -1},
        {"00 B0 00 00 00 00 00", true, 0, 0, -1},
        {"00 D6 00 00 00 00 02 AA BB", true, 2, -1, 7},
        {"00 D6 00 00 00 00 02 AA BB 01 2C", true, 2, 300, 7},
    };
    for (const Case& c : cases) {
        const Bytes apdu = Hex(c.apdu);
        const ApduInfo info = Analyse(apdu);
        EXPECT_EQ(info.extended, c.extended) << c.apdu;
        EXPECT_EQ(info.Lc, c.lc) << c.apdu;
        EXPECT_EQ(info.Le, c.le) << c.apdu;
        const uint8_t* data = c.dataOffset < 0 ? nullptr : info.command + c.dataOffset;
        EXPECT_EQ(info.data, data) << c.apdu;
    }
}

TEST(AnalyseCommandApdu, RejectsLengthsThatDoNotMatchTheFields) {
    // The total has to match the fields exactly. With a short Lc of 2 only 7 or 8 bytes are
    // possible, so 6 and 9 both fail. The last row has one byte after its data, where an extended
    // Le needs two.
    const std::pair<const char*, int> cases[] = {
        {"00 A4 04", swCommandTooShort},
        {"", swCommandTooShort},
        {"00 A4 04 00 00 77", swLcLeError},        // 6 bytes, extended marker without a field
        {"00 A4 04 00 02 3F", swLcLeError},        // Lc 2, one data byte
        {"00 A4 04 00 02 3F 00 10 10", swLcLeError},
        {"00 A4 04 00 00 00 00 AA", swLcLeError},  // extended Lc 0
        {"00 A4 04 00 00 00 02 AA", swLcLeError},  // extended Lc 2, one data byte
        {"00 A4 04 00 00 00 01 AA 00", swLcLeError},
    };
    for (const auto& [text, sw] : cases) {
        const Bytes apdu = Hex(text);
        EXPECT_EQ(StatusOf([&] { Analyse(apdu); }), sw) << text;
    }
}

TEST(MakeExtendedApdu, WidensLcAndLeInPlace) {
    const std::pair<const char*, const char*> cases[] = {
        {"00 A4 04 00 02 3F 00 10", "00 A4 04 00 00 00 02 3F 00 00 10"},
        {"00 A4 04 00 02 3F 00", "00 A4 04 00 00 00 02 3F 00"},
        {"00 B0 00 00 10", "00 B0 00 00 00 00 10"},
        // A case 1 command has no field to widen: a lone 00 would read as Le.
        {"00 44 00 00", "00 44 00 00"},
        // Already extended: untouched.
        {"00 B0 00 00 00 01 00", "00 B0 00 00 00 01 00"},
    };
    for (const auto& [in, out] : cases) {
        Bytes apdu = Hex(in);
        const Bytes expected = Hex(out);
        // Widening adds two bytes for Lc and one for Le, so three is the most a command can grow:
        // the first row goes from 8 to 11 bytes.
        apdu.resize(apdu.size() + 3);
        // The length comes from the text again, because the buffer has already been enlarged.
        uint16_t length = uint16_t(Hex(in).size());
        ApduInfo info;
        AnalyseCommandApdu(apdu.data(), length, info);
        // Lc and Le are saved first because MakeExtendedApdu takes info by reference and updates
        // it.
        const int le = info.Le;
        const uint16_t lc = info.Lc;
        MakeExtendedApdu(apdu.data(), length, info);
        ASSERT_EQ(length, expected.size()) << in;
        EXPECT_EQ(Bytes(apdu.begin(), apdu.begin() + length), expected) << in;
        // This holds for the case 1 command too: it is marked as extended although its four bytes
        // stay the same.
        EXPECT_TRUE(info.extended);
        // The result classifies as the same command.
        const ApduInfo again = Analyse(expected);
        EXPECT_EQ(again.Lc, lc) << in;
        EXPECT_EQ(again.Le, le) << in;
        if (lc) {
            // The data moves from offset 5 to 7, so a pointer left from the first analysis would
            // point into the widened Lc.
            EXPECT_EQ(info.data, apdu.data() + 7) << in;
        }
    }
}

TEST(ConvertInverseConvention, ReversesAndInvertsEveryBitAndIsItsOwnInverse) {
    uint8_t bytes[] = {0x00, 0x01, 0x03, 0xC0, 0x3F, 0x3B};
    ConvertInverseConvention(bytes, sizeof bytes);
    // Each byte is mirrored and then inverted: 3B is 00111011, mirrored 11011100, inverted
    // 00100011, which is 23.
    const uint8_t expected[] = {0xFF, 0x7F, 0x3F, 0xFC, 0x03, 0x23};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
    ConvertInverseConvention(all, 256);
    ConvertInverseConvention(all, 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(all[i], i);
}

// A reader that answers every command with a canned response.
class CannedReader : public ProcessorCardReader {
public:
    void Open() override {}
    void PowerDown() override {}
    // Only counts, so the tests can see that SendCommand asks about the card even when it then
    // refuses the command.
    void CheckCard() override { ++checks; }
    void ResetCard() override { cardState = csCardReset; }
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        ++transmits;
        // The command has to be copied before the response overwrites it in the shared buffer.
        sentCommand.assign(buffer, buffer + length);
        // Without overrun this keeps the contract that a response must fit the capacity. With it,
        // the copy is still cut to the capacity but the full size is reported, which leaves the
        // detection to SendCommand.
        if (response.size() > capacity && !overrun) throw CommsException(swResponseTooLong);
        std::memcpy(buffer, response.data(), std::min<size_t>(response.size(), capacity));
        length = uint16_t(response.size());
    }
    Bytes response;
    Bytes sentCommand;
    bool overrun = false;  // reports more than it may
    int checks = 0;
    int transmits = 0;
};

// Runs one command through SendCommand and returns what is left in the buffer, cut to the reported
// length. The buffer is at least as large as the command even when the stated capacity is smaller,
// so a test may pass a tight limit.
Bytes Send(CannedReader& reader, const Bytes& command, uint16_t capacity = 300) {
    PlainEncryptionParameters parameters;
    Bytes buffer = command;
    buffer.resize(std::max<size_t>(capacity, command.size()));
    uint16_t length = uint16_t(command.size());
    reader.SendCommand(parameters, buffer.data(), length, capacity);
    buffer.resize(length);
    return buffer;
}

TEST(SendCommand, RefusesACardThatIsNotResetWithoutTransmitting) {
    CannedReader reader;
    reader.cardState = CardReader::csCardPresent;
    EXPECT_EQ(StatusOf([&] { Send(reader, Hex("00 B0 00 00 04")); }), swCardNotReset);
    EXPECT_EQ(reader.checks, 1);
    EXPECT_EQ(reader.transmits, 0);
}

TEST(SendCommand, RefusesAMalformedApduBeforeTransmitting) {
    CannedReader reader;
    reader.cardState = CardReader::csCardReset;
    EXPECT_EQ(StatusOf([&] { Send(reader, Hex("00 A4 04 00 00 12")); }), swLcLeError);
    EXPECT_EQ(reader.transmits, 0);
}

TEST(SendCommand, AdjustsTheStatusWordToLe) {
    struct Case {
        const char* command;
        const char* response;
        const char* result;
    };
    // With Le 4 and four data bytes, 61 05 becomes 90 00, since all that was asked for has
    // arrived. With only two data bytes, 90 00 becomes 61 02, the second byte being the count
    // received. Error words such as 6A 82 pass unchanged.
    const Case cases[] = {
        {"00 B0 00 00 04", "01 02 03 04 61 05", "01 02 03 04 90 00"},
        {"00 B0 00 00 04", "01 02 90 00", "01 02 61 02"},
        {"00 B0 00 00 04", "01 02 6A 82", "01 02 6A 82"},
        {"00 B0 00 00 10", "90 00", "61 00"},
        // No Le: nothing is adjusted.
        {"00 D6 00 00 01 AA", "61 10", "61 10"},
    };
    for (const Case& c : cases) {
        CannedReader reader;
        reader.cardState = CardReader::csCardReset;
        reader.response = Hex(c.response);
        EXPECT_EQ(Send(reader, Hex(c.command)), Hex(c.result)) << c.command << " / " << c.response;
    }

    // A short Le 00 with 256 bytes is not "Le + 2" and ends in 61 00.
    CannedReader reader;
    reader.cardState = CardReader::csCardReset;
    // Le is held as 0 here, so 258 bytes do not match 0 + 2 and the word is rewritten with the
    // count. Of 256, only the low byte 00 fits.
    reader.response = Filled(256) + Hex("90 00");
    const Bytes r = Send(reader, Hex("00 B0 00 00 00"));
    ASSERT_EQ(r.size(), 258u);
    EXPECT_EQ(r[256], 0x61);
    EXPECT_EQ(r[257], 0x00);

    // Switched off, the card's word stands.
    CannedReader off;
    off.cardState = CardReader::csCardReset;
    off.leAdjustment = false;
    off.response = Hex("01 02 03 04 61 05");
    EXPECT_EQ(Send(off, Hex("00 B0 00 00 04")), Hex("01 02 03 04 61 05"));
}

TEST(SendCommand, AReaderThatReportsMoreThanTheBufferHoldsIsAnError) {
    CannedReader reader;
    reader.cardState = CardReader::csCardReset;
    reader.overrun = true;
    reader.response = Filled(20) + Hex("90 00");
    // The reader fills the 10 bytes and claims 22, and SendCommand must refuse that length before
    // anyone reads so far.
    EXPECT_EQ(StatusOf([&] { Send(reader, Hex("00 B0 00 00 14"), 10); }), swResponseTooLong);
}

// A channel that marks the commands it wraps and drops the first byte of every response.
class MarkingScheme : public EncryptionAlgorithm {
public:
    MarkingScheme() : EncryptionAlgorithm(0x99) {}
    void Start(EncryptionParameters&, const uint8_t*, uint16_t, const uint8_t*, uint16_t) override {
        ++starts;
    }
    void EncryptCommand(uint8_t* apdu, uint16_t&) override {
        apdu[0] |= 0x04;
        // The protocol flag is noted at the moment of wrapping, so it must have been set before
        // this call.
        sawT1.push_back(protocolIsT1);
    }
    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        // The decremented length serves both as the number of bytes to move and as the new length,
        // so a response needs at least one byte.
        std::memmove(response, response + 1, --length);
        return true;
    }
    int CommandOverhead(uint16_t, uint16_t) override { return 8; }
    // These are static because the encryptor owns the scheme object, and in one test also has it
    // created. They outlast a test, so each test that reads one resets it first.
    static inline int starts = 0;
    static inline std::vector<int> sawT1;
};

TEST(SendCommand, AnOpenChannelWrapsTheCommandAndUnwrapsTheResponse) {
    MarkingScheme::sawT1.clear();
    CannedReader reader;
    reader.cardState = CardReader::csCardReset;
    reader.encryptor.algorithm = std::make_unique<MarkingScheme>();
    reader.response = Hex("EE 01 02 90 00");
    // The leading EE is gone and the four bytes left match Le 2 plus the status word, so 90 00
    // stands.
    EXPECT_EQ(Send(reader, Hex("00 B0 00 00 02")), Hex("01 02 90 00"));
    EXPECT_EQ(reader.sentCommand, Hex("04 B0 00 00 02"));

    // The channel learns the protocol: T=1 without a protocol object, else the object's.
    const Bytes t0Atr = Hex("3B 00");
    T0T1Protocol::CreateFromAtr(t0Atr.data(), t0Atr.size(), reader.protocol, 0, 255, true);
    Send(reader, Hex("00 B0 00 00 02"));
    EXPECT_EQ(MarkingScheme::sawT1, (std::vector<int>{1, 0}));

    // A command that cannot grow within the buffer is refused before it is wrapped.
    const int transmits = reader.transmits;
    // The command has 9 bytes and the channel announces 8 more, 17 in all against a capacity of
    // 15.
    EXPECT_EQ(StatusOf([&] { Send(reader, Hex("00 D6 00 00 04 01 02 03 04"), 15); }), swCommandTooLong);
    EXPECT_EQ(reader.transmits, transmits);
}

TEST(SendCommand, ALocallyAnsweredCommandIsNotTransmitted) {
    struct Keys : PlainEncryptionParameters {
        uint16_t GetKeyLength(uint8_t) override { return 16; }
    } parameters;
    parameters.autoEncryption = true;
    CannedReader reader;
    reader.cardState = CardReader::csCardReset;
    // The scheme is supplied only when the local flag is set, so the channel can open only by way
    // of a local start.
    reader.encryptor.createScheme = [](uint8_t, bool local) -> std::unique_ptr<EncryptionAlgorithm> {
        if (!local) return nullptr;
        return std::make_unique<MarkingScheme>();
    };
    MarkingScheme::starts = 0;
    Bytes buffer = Hex("C0 10 C0 01");
    buffer.resize(64);
    uint16_t length = 4;
    reader.SendCommand(parameters, buffer.data(), length, 64);
    // The status word is produced without the card: there is no transmission, one start, and the
    // channel stays in place for the commands that follow.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), Hex("90 00"));
    EXPECT_EQ(reader.transmits, 0);
    EXPECT_EQ(MarkingScheme::starts, 1);
    EXPECT_NE(reader.encryptor.algorithm, nullptr);
}

TEST(ProcessorCardReader, UnsupportedOperationsRaiseCardReaderError) {
    CannedReader reader;
    uint8_t buffer[8] = {};
    uint16_t n = 8;
    EXPECT_EQ(StatusOf([&] { reader.SendT0Header(buffer, buffer, 0); }), swCardReaderError);
    EXPECT_EQ(StatusOf([&] { reader.ExchangeT1Block(buffer, 4, buffer, n, 8, 0, 0); }), swCardReaderError);
    EXPECT_EQ(StatusOf([&] { reader.ExchangePps(buffer, 4, buffer, n, 0, 0); }), swCardReaderError);
    EXPECT_EQ(StatusOf([&] { reader.ExchangeRf(buffer, 4, buffer, n, false); }), swCardReaderError);
    EXPECT_EQ(StatusOf([&] { reader.MarkShortFrame(); }), swCardReaderError);
    // Unlike the exchanges above, this one is accepted silently by a reader that does not
    // implement it, so callers need not ask first.
    EXPECT_EQ(StatusOf([&] { reader.ExtendWaitingTime(10); }), 0);
}

}  // namespace

}  // namespace cardcomm
