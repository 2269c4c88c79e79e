/*
 * Drives an Encryptor with start, end and ordinary commands and checks the bytes, the open channel
 * and the owner's settings after each step. A first group puts a recording fake in place of the
 * real ciphers through createScheme, so it tests the control flow alone: a card-side start waits
 * in startPending until the card's answer creates the scheme, while a terminal-side start is
 * answered on the spot. A second group runs the kit's own schemes against fixed bytes or against a
 * card side played by the test. The last tests check the tables of ids, key lengths and block
 * sizes.
 */
#include "cardcomm/Encryptor.h"

#include "errors/Errors.h"
#include "cardcomm/KeyData.h"
#include "cardcomm/Crc.h"
#include "cardcomm/Des.h"
#include "cardcomm/ShrinkingGenerator.h"
#include "testsupport/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace cardcomm {
using namespace testsupport;

namespace {

// An owner whose settings live in plain fields and whose keys come from a KeyData table.
class Owner : public EncryptionParameters {
public:
    // Start and end commands are intercepted only while this is true; InterceptionOff clears it
    // and expects the same commands to pass through untouched.
    Owner() { autoEncryption = true; }
    uint8_t* AlgorithmByte() override { return &algorithm; }
    uint8_t* KeyNumberBytes() override { return keyNumber; }
    uint8_t* PolynomialABytes() override { return polyA; }
    uint8_t* PolynomialBBytes() override { return polyB; }
    // The number indexes the table directly and the length comes back through the reference. The
    // pointer leads into the owner's own table, so the owner has to outlive its use.
    const uint8_t* GetKey(uint8_t number, uint16_t& length) override {
        length = keys.keys[number].length;
        return keys.keys[number].bytes.data();
    }
    uint16_t GetKeyLength(uint8_t number) override { return keys.keys[number].length; }

    uint8_t algorithm = 0;
    uint8_t keyNumber[2] = {};
    // With both polynomials left at all FF a shrinking generator start is refused with
    // swPolyNotLoaded, so a test that wants that cipher has to set both fields first.
    uint8_t polyA[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t polyB[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    KeyData keys;
};

// What the test schemes saw; reset by each test.
struct Record {
    // Filled when a scheme is asked for, even if noScheme then makes the factory return null. An
    // empty list therefore proves that the Encryptor gave up before it reached the factory.
    std::vector<uint8_t> createdIds;
    std::vector<bool> createdLocal;
    Bytes startCommand, startResponse;
    // Tells a terminal-side start, which passes a null response, from a card-side one, which
    // passes the card's answer.
    bool startHadResponse = false;
    int wrapped = 0, unwrapped = 0;
    // Makes Start throw after it has already written the owner's fields, so that a test can see
    // whether the Encryptor clears them again.
    bool throwOnStart = false;
    bool closeOnResponse = false;
    bool localEnd = false;
    // Number of AB bytes that LocalEndData writes and reports; the status word after them is added
    // by the Encryptor.
    int localEndBytes = 0;
    bool noScheme = false;
    // Starts at FF, which is neither 0 nor 1, so a value of 0 or 1 shows that a command was really
    // wrapped.
    uint8_t lastProtocol = 0xFF;
    int destroyed = 0;
};
// Kept outside the fixture because the schemes are created inside the Encryptor and have no other
// way to report. A scheme still open at the end of a test raises destroyed when the fixture goes
// away, and the next SetUp wipes that count.
Record record;

// Wraps a command by appending the data bytes EE EE and an Le byte 00 (a case 4 APDU); answers
// by dropping the first response byte.
class TestScheme : public EncryptionAlgorithm {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;
    ~TestScheme() override { ++record.destroyed; }
    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t commandLength,
               const uint8_t* response, uint16_t responseLength) override {
        // Copied rather than kept as a pointer, because the buffers behind these pointers need not
        // outlive the call.
        record.startCommand.assign(command, command + commandLength);
        record.startHadResponse = response != nullptr;
        // A null response leaves startResponse as it was; startHadResponse is the field to check
        // for a terminal-side start.
        if (response) record.startResponse.assign(response, response + responseLength);
        *parameters.AlgorithmByte() = algorithmId;
        // P2 of the start command is the key number; it goes into the second byte, and the first
        // keeps whatever the owner had there.
        parameters.KeyNumberBytes()[1] = command[3];
        if (record.throwOnStart) throw CommsException(swBadResponseCRC);
    }
    // Always writes 8 bytes whatever the incoming length, so the caller's buffer must be at least
    // that large even for a 4-byte command. C0 20 00 00 becomes C0 20 00 00 02 EE EE 00.
    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        ++record.wrapped;
        record.lastProtocol = protocolIsT1;
        const uint8_t header[4] = {apdu[0], apdu[1], apdu[2], apdu[3]};
        std::memcpy(apdu, header, 4);
        apdu[4] = 2;
        apdu[5] = 0xEE;
        apdu[6] = 0xEE;
        // This trailing Le lets EndCommandOnACardChannel see whether the Encryptor removes it
        // under T=0.
        apdu[7] = 0x00;
        length = 8;
    }
    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        // Counted before the early return, so an answer that closes the channel counts too, while
        // an answer the Encryptor handles without the scheme does not.
        ++record.unwrapped;
        // False tells the Encryptor to close the channel; the response is left unchanged in that
        // case.
        if (record.closeOnResponse) return false;
        // The length is lowered before the move, so only the remaining bytes are copied: AA 01 02
        // 90 00 has length 5, and 4 bytes move down to give 01 02 90 00. The length must be at
        // least 1 on entry.
        std::memmove(response, response + 1, --length);
        return true;
    }
    bool HasLocalEnd() override { return record.localEnd; }
    int LocalEndData(uint8_t* buffer) override {
        std::memset(buffer, 0xAB, record.localEndBytes);
        return record.localEndBytes;
    }
};

// Takes the place of the real factory. The request is recorded first, so a test can tell an id the
// Encryptor rejected itself from one for which the factory had no scheme.
std::unique_ptr<EncryptionAlgorithm> MakeTestScheme(uint8_t id, bool local) {
    record.createdIds.push_back(id);
    record.createdLocal.push_back(local);
    if (record.noScheme) return nullptr;
    return std::make_unique<TestScheme>(id);
}

// Holds one owner and one Encryptor per test, with helpers that play both directions: Send for
// what leaves towards the card and Answer for what comes back. The two share the Encryptor's
// state, so a card channel opens only after a Send of the start command followed by an Answer.
class EncryptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        record = Record{};
        encryptor.createScheme = MakeTestScheme;
        const uint8_t key16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // Key 1 is long enough for the starts in these tests, key 2 has 5 bytes so that it fails
        // the length check, and key 3 has 8 bytes. Other numbers stay empty, which
        // StartCommandKeyChecks relies on for key 9.
        owner.keys.SetKey(1, key16, 16, KeyData::kNoUsage);
        owner.keys.SetKey(2, key16, 5, KeyData::kNoUsage);
        owner.keys.SetKey(3, key16, 8, KeyData::kNoUsage);
    }

    // Sends a command through the encryptor; returns the bytes that would go to the card.
    Bytes Send(const std::string& hex) {
        buffer = Hex(hex);
        // Wrapping happens in place and can make the command longer, so the buffer gets spare
        // room. The real length is then taken from the text again, because buffer.size() is now
        // 300.
        buffer.resize(300);
        uint16_t length = static_cast<uint16_t>(Hex(hex).size());
        encryptor.EncryptCommand(owner, buffer.data(), length);
        return Bytes(buffer.begin(), buffer.begin() + length);
    }
    // Passes a card answer back; returns what the caller sees.
    Bytes Answer(const std::string& hex) {
        // The answer gets no spare room: these tests expect unwrapping to keep or shorten it, and
        // the resize below cuts off what was removed.
        Bytes response = Hex(hex);
        uint16_t length = static_cast<uint16_t>(response.size());
        encryptor.DecryptResponse(owner, response.data(), length);
        response.resize(length);
        return response;
    }
    // Returns the status of the exception, or -1 if the command went through. Other exception
    // types are not caught and fail the test.
    int SendError(const std::string& hex) {
        try {
            Send(hex);
        } catch (const CommsException& e) {
            return e.status;
        }
        return -1;
    }
    int AnswerError(const std::string& hex) {
        try {
            Answer(hex);
        } catch (const CommsException& e) {
            return e.status;
        }
        return -1;
    }
    // The answer carries five data bytes, so the first one, 21, is taken as the algorithm id. The
    // assertion ends only this helper, not the calling test.
    void OpenCardChannel() {
        Send("C0 10 21 01 04 01020304");
        Answer("21 11223344 9000");
        ASSERT_NE(encryptor.algorithm, nullptr);
    }

    // Declared before the encryptor and so destroyed after it, which keeps the owner alive while
    // an open channel is torn down.
    Owner owner;
    Encryptor encryptor;
    Bytes buffer;
};

TEST_F(EncryptorTest, StartCommandKeyChecks) {
    EXPECT_EQ(SendError("C0 10 21 02"), swKeyTooShort);   // 5-byte key
    EXPECT_EQ(SendError("C0 10 21 09"), swKeyNotLoaded);  // no key 9
    // A start that fails its key check must leave nothing pending, or the next answer would be
    // taken as the answer to a start that never went out.
    EXPECT_FALSE(encryptor.startPending);
    // P1 0x7x: the extra key numbered P1 * 256 + P2.
    EXPECT_EQ(SendError("C0 10 71 05"), swKeyNotLoaded);
    const uint8_t extra[8] = {};
    // P1 71 and P2 05 give 0x71 * 256 + 0x05 = 0x7105, the number under which the extra key has to
    // be registered.
    owner.AddExtraKey({0x7105, extra, 8});
    EXPECT_EQ(SendError("C0 10 71 05"), -1);
    EXPECT_TRUE(encryptor.startPending);
    owner.AddExtraKey({0x7205, extra, 4});
    EXPECT_EQ(SendError("C0 10 72 05"), swKeyTooShort);
    // An extra key that is registered with a null pointer and length 0 counts as not loaded, not
    // as too short.
    owner.AddExtraKey({0x7305, nullptr, 0});
    EXPECT_EQ(SendError("C0 10 73 05"), swKeyNotLoaded);
    // Even the accepted start asked for no scheme: for a card-side channel that waits until the
    // card has answered.
    EXPECT_TRUE(record.createdIds.empty());
}

TEST_F(EncryptorTest, SavedStartCommandLimit) {
    // Lc 5F is 95, so header, Lc and data make 5 + 95 = 100 bytes, the longest start command that
    // can be saved for the later answer.
    std::string hundred = "C0 10 21 01 5F";
    for (int i = 0; i < 95; ++i) hundred += "00";
    EXPECT_EQ(Send(hundred).size(), 100u);
    EXPECT_TRUE(encryptor.startPending);
    EXPECT_EQ(encryptor.savedStartLength, 100);
    // One more 00 would be a valid Le, but it makes 101 bytes, so the command is refused for its
    // length and not for its form.
    EXPECT_EQ(SendError(hundred + "00"), swLcLeError);
}

TEST_F(EncryptorTest, CardOpensTheChannel) {
    const Bytes sent = Send("C0 10 31 01 08 0102030405060708");
    EXPECT_EQ(ToHex(sent), "c01031010801020304050607" "08");  // unchanged
    EXPECT_EQ(ToHex(Answer("31 AABBCCDD 9000")), "31aabbccdd9000");  // answer unchanged
    ASSERT_NE(encryptor.algorithm, nullptr);
    EXPECT_EQ(record.createdIds, std::vector<uint8_t>{0x31});
    EXPECT_EQ(record.createdLocal, std::vector<bool>{false});
    // Start gets the command as it was sent, although the card's answer has been handled since;
    // this is what the saved copy is for.
    EXPECT_EQ(ToHex(record.startCommand), ToHex(sent));
    EXPECT_EQ(ToHex(record.startResponse), "31aabbccdd9000");
    EXPECT_EQ(owner.algorithm, 0x31);

    // Every later command and response passes the scheme.
    encryptor.protocolIsT1 = true;
    EXPECT_EQ(ToHex(Send("C0 20 00 00")), "c020000002eeee00");
    // The scheme sees the protocol that was set on the Encryptor after the channel had opened, so
    // the flag is handed over later than creation.
    EXPECT_EQ(record.lastProtocol, 1);
    EXPECT_EQ(ToHex(Answer("AA 0102 9000")), "01029000");
}

TEST_F(EncryptorTest, FourDataBytesTakeTheIdFromP1) {
    // An answer of exactly four data bytes holds no id, so P1 supplies it: 11 here and 00 in the
    // second round. With a fifth byte in front, as in OpenCardChannel, that byte is the id.
    Send("C0 10 11 03 04 01020304");
    Answer("01020304 9000");
    // Without this the channel would still be open, and the second start command would be wrapped
    // like any other command instead of starting a new channel.
    encryptor.EndEncryption(owner);
    Send("C0 10 00 03 04 01020304");
    Answer("01020304 9000");
    EXPECT_EQ(record.createdIds, (std::vector<uint8_t>{0x11, 0x00}));
}

TEST_F(EncryptorTest, UnsuccessfulAndEmptyAnswers) {
    // A refusal by the card passes to the caller unchanged and clears the pending start without an
    // exception.
    Send("C0 10 21 01");
    EXPECT_EQ(ToHex(Answer("6A81")), "6a81");
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_FALSE(encryptor.startPending);

    Send("C0 10 21 01");
    // Success without data cannot open a channel, since it brings neither an id nor the card's
    // share.
    EXPECT_EQ(AnswerError("9000"), swLcLeError);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_FALSE(encryptor.startPending);

    Send("C0 10 21 01");
    // 55 is not in the table of ids, so it is turned down before the factory is asked, as the
    // empty createdIds shows below.
    EXPECT_EQ(AnswerError("55 01 9000"), swUnknownAlgorithm);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_TRUE(record.createdIds.empty());

    // An id in the table whose scheme is not available is unknown too.
    record.noScheme = true;
    Send("C0 10 21 01");
    EXPECT_EQ(AnswerError("41 01 9000"), swUnknownAlgorithm);
    EXPECT_EQ(encryptor.algorithm, nullptr);
}

TEST_F(EncryptorTest, FailingStartLeavesIdle) {
    // Values that no later step would write by chance, so the zeros checked below prove that the
    // settings were cleared and not merely left alone.
    owner.algorithm = 0x99;
    owner.keyNumber[0] = 0x12;
    record.throwOnStart = true;
    Send("C0 10 21 01");
    EXPECT_EQ(AnswerError("21 01 9000"), swBadResponseCRC);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    // The scheme had already been created when Start threw, so it has to be deleted on the way
    // out.
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_EQ(owner.algorithm, 0);
    EXPECT_EQ(owner.keyNumber[0], 0);
    EXPECT_EQ(owner.keyNumber[1], 0);

    // The same for a local scheme.
    EXPECT_EQ(SendError("C0 10 C0 01"), swBadResponseCRC);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_FALSE(encryptor.answeredLocally);
}

TEST_F(EncryptorTest, MissingAnswerClosesOnTheNextCommand) {
    // Set by hand, because no scheme runs in this test that could have written it.
    owner.algorithm = 0x21;
    Send("C0 10 21 01");
    EXPECT_TRUE(encryptor.startPending);
    // The new command shows that the start was never answered. The pending start is dropped, the
    // owner's algorithm is cleared, and the command itself goes out in plain form.
    EXPECT_EQ(ToHex(Send("00 A4 04 00")), "00a40400");
    EXPECT_FALSE(encryptor.startPending);
    EXPECT_EQ(owner.algorithm, 0);
}

TEST_F(EncryptorTest, LocalSchemes) {
    // The answer replaces the command in the same buffer, so the caller has to look at
    // answeredLocally to know that nothing is to be sent to the card.
    EXPECT_EQ(ToHex(Send("C0 10 C2 01")), "9000");
    EXPECT_TRUE(encryptor.answeredLocally);
    EXPECT_EQ(record.createdIds, std::vector<uint8_t>{0xC2});
    EXPECT_EQ(record.createdLocal, std::vector<bool>{true});
    EXPECT_FALSE(record.startHadResponse);
    EXPECT_EQ(ToHex(record.startCommand), "c010c201");

    // A local start command while a channel is open is wrapped and sent.
    EXPECT_EQ(ToHex(Send("C0 10 C3 01")), "c010c30102eeee00");
    EXPECT_FALSE(encryptor.answeredLocally);
    // Still one entry: the second start created no scheme, because with a channel open it is only
    // data for the card.
    EXPECT_EQ(record.createdIds.size(), 1u);
}

TEST_F(EncryptorTest, LocalEnd) {
    record.localEnd = true;
    record.localEndBytes = 8;
    Send("C0 10 C0 01");
    // Le 08 asks for the scheme's closing data: eight AB bytes, followed by the status word that
    // the Encryptor adds.
    EXPECT_EQ(ToHex(Send("C0 12 00 00 08")), "abababababababab9000");
    EXPECT_TRUE(encryptor.answeredLocally);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_EQ(owner.algorithm, 0);

    // Without Le only the status word; with 6 bytes an error.
    Send("C0 10 C0 01");
    // localEndBytes is still 8 here, so the missing Le alone decides that no data is returned.
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "9000");
    Send("C0 10 C2 01");
    record.localEndBytes = 0;
    EXPECT_EQ(ToHex(Send("C0 12 00 00 00")), "9000");
    Send("C0 10 C2 01");
    // Lc 01 with one data byte is not a form the end command may have. The error comes before
    // anything is closed, so the channel is still there afterwards.
    EXPECT_EQ(SendError("C0 12 00 00 01 00"), swLcLeError);
    EXPECT_NE(encryptor.algorithm, nullptr);
}

TEST_F(EncryptorTest, EndCommandOnACardChannel) {
    // Without a channel it goes out unchanged.
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "c0120000");

    OpenCardChannel();
    // With Le it is an ordinary command.
    EXPECT_EQ(ToHex(Send("C0 12 00 00 00")), "c012000002eeee00");
    // Since the end is not pending, the successful answer that follows is unwrapped as usual and
    // leaves the channel open.
    EXPECT_FALSE(encryptor.endPending);
    Answer("00 9000");
    EXPECT_NE(encryptor.algorithm, nullptr);

    // 4 bytes under T=1: wrapped with its Le; a failing answer keeps the channel.
    encryptor.protocolIsT1 = true;
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "c012000002eeee00");
    EXPECT_TRUE(encryptor.endPending);
    // The card's own status word becomes the exception's status. The card did not accept the end,
    // so both sides must go on with the channel.
    EXPECT_EQ(AnswerError("6982"), 0x6982);
    EXPECT_NE(encryptor.algorithm, nullptr);

    // 4 bytes under T=0: the Le that the wrapping added is dropped; success closes without
    // unwrapping.
    encryptor.protocolIsT1 = false;
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "c012000002eeee");
    const int unwrapped = record.unwrapped;
    // 61 00 counts as success and closes the channel. Had it been unwrapped, the test scheme would
    // have dropped its first byte, so the unchanged answer also proves that the scheme was
    // skipped.
    EXPECT_EQ(ToHex(Answer("6100")), "6100");
    EXPECT_EQ(record.unwrapped, unwrapped);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_EQ(owner.algorithm, 0);
}

TEST_F(EncryptorTest, SchemeMayCloseTheChannel) {
    OpenCardChannel();
    record.closeOnResponse = true;
    // A command has to go out before the answer; its content plays no part here, as
    // closeOnResponse makes the scheme return false.
    Send("00 B0 00 00 10");
    Answer("6A82");
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_EQ(record.destroyed, 1);
}

TEST_F(EncryptorTest, InterceptionOff) {
    owner.autoEncryption = false;
    EXPECT_EQ(ToHex(Send("C0 10 21 02")), "c0102102");  // even a too-short key is not checked
    EXPECT_FALSE(encryptor.startPending);
    EXPECT_EQ(ToHex(Answer("21 01 9000")), "21019000");
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_EQ(ToHex(Send("C0 10 C0 01")), "c010c001");
    EXPECT_FALSE(encryptor.answeredLocally);
}

TEST_F(EncryptorTest, DestructorDeletesTheChannel) {
    {
        Encryptor local;
        local.createScheme = MakeTestScheme;
        // The array is larger than the 4-byte command, which leaves room for an answer written in
        // place. P1 C1 opens a terminal-side channel at once, so no card answer is needed.
        uint8_t apdu[8] = {0xC0, 0x10, 0xC1, 0x01};
        uint16_t length = 4;
        local.EncryptCommand(owner, apdu, length);
        ASSERT_NE(local.algorithm, nullptr);
    }
    // Checked after the inner block, when the local Encryptor is gone; the fixture's own Encryptor
    // never held a scheme in this test.
    EXPECT_EQ(record.destroyed, 1);
}

// ---- The kit's own schemes --------------------------------------------------------------------
// Expected bytes were computed with python3-cryptography (DES, AES, CMAC, EAX from CTR and CMAC,
// the retail MAC, the kit's CRC-32 written out bit by bit); the two-key sequence-counter scheme
// is checked against the ICAO Doc 9303 worked example, which uses the same format.

// A channel on the kit's own schemes, driven through the Encryptor as a reader drives it.
class SchemeChannel {
public:
    // Key number 2 matches the P2 of most start commands below; the terminal-side tests use 3 and
    // have to pass it.
    explicit SchemeChannel(const Bytes& key, uint8_t keyNumber = 2) {
        owner.keys.SetKey(keyNumber, key.data(), uint16_t(key.size()), KeyData::kNoUsage);
    }
    // The command as it goes to the card (or the local answer).
    Bytes Send(const Bytes& command, bool t1 = true) {
        // Copied into a larger array because wrapping adds bytes in place; the longest command
        // here grows to 7 + 256 + 2 = 265 bytes.
        uint8_t buffer[400] = {};
        std::memcpy(buffer, command.data(), command.size());
        uint16_t length = uint16_t(command.size());
        // Set on each send, so one call with t1 false does not affect the commands after it.
        encryptor.protocolIsT1 = t1;
        encryptor.EncryptCommand(owner, buffer, length);
        return Bytes(buffer, buffer + length);
    }
    Bytes Receive(const Bytes& response) {
        uint8_t buffer[400] = {};
        std::memcpy(buffer, response.data(), response.size());
        uint16_t length = uint16_t(response.size());
        encryptor.DecryptResponse(owner, buffer, length);
        return Bytes(buffer, buffer + length);
    }
    // A card scheme: the start command goes out unchanged and the card's answer opens it.
    void Open(const Bytes& start, const Bytes& answer) {
        EXPECT_EQ(Send(start), start);
        EXPECT_EQ(Receive(answer), answer);
        ASSERT_NE(encryptor.algorithm, nullptr);
    }
    // Same convention as in the fixture: the status of a CommsException, or -1 when the function
    // returned normally.
    int StatusOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const CommsException& e) {
            return e.status;
        }
        return -1;
    }

    Owner owner;
    Encryptor encryptor;
};

// Three different 8-byte parts, so a scheme that takes the wrong number of key bytes produces
// wrong output. Single DES uses the first part, two-key triple DES the first two.
const Bytes kDesKey = Hex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
const Bytes kAesKey = Hex("000102030405060708090A0B0C0D0E0F 101112131415161718191A1B1C1D1E1F");

TEST(ChannelSchemes, TheCardSchemesWrapAndUnwrapAsTheCardDoes) {
    {
        SCOPED_TRACE("DES with CRC, two-key");
        SchemeChannel c(kDesKey);
        c.Open(Hex("C0 10 24 02 04 11223344 00"), Hex("24 A1A2A3A4 9000"));
        EXPECT_EQ(c.owner.algorithm, 0x24);
        // Le is kept in clear at the end while the new data field holds 8 encrypted bytes, even
        // though the command had no data of its own.
        EXPECT_EQ(c.Send(Hex("00B0000000")), Hex("00B0000008F374D1F4F6C71CD700"));
        // Sixteen encrypted bytes come back as 8 data bytes; the rest was check and layout bytes
        // that the caller never sees.
        EXPECT_EQ(c.Receive(Hex("22E4CD31A45A9283133605001A9C26449000")),
                  Hex("01020304050607089000"));
    }
    {
        SCOPED_TRACE("AES with CRC");
        SchemeChannel c(kAesKey);
        c.Open(Hex("C0 10 31 02 08 0001020304050607 00"), Hex("31 A0A1A2A3A4A5A6A7 9000"));
        EXPECT_EQ(c.Send(Hex("00D6000010 000102030405060708090A0B0C0D0E0F")),
                  Hex("00D6000020F4B9F3E3CA042D21FAF8EEE5550ED0C061D4D7ECB3E935AF3570AA6F4E05DEAD10"));
        // A response without data still carries one full 16-byte block, and only the status word
        // is left after unwrapping.
        EXPECT_EQ(c.Receive(Hex("E3512D30E60E76D37048E9EAA9687A4E9000")), Hex("9000"));
    }
    {
        SCOPED_TRACE("OMAC");
        SchemeChannel c(kAesKey);
        c.Open(Hex("C0 10 81 02 00"), Hex("81 9000"));
        const Bytes wrapped = Hex("00B00000109A9E707F52294F5EEE0FA52434C4E2C920");
        // The data field is just the 16-byte tag, so Lc is 10. Le rises from 10 to 20, because the
        // card's answer must also have room for a 16-byte tag.
        EXPECT_EQ(c.Send(Hex("00B0000010")), wrapped);
        EXPECT_EQ(c.Receive(Hex("AABBB22E3745FC743279D1F8B28775F4F6499000")), Hex("AABB9000"));
        // Under T=0 the new Le also replaces the tag's last byte.
        Bytes t0 = wrapped;
        // Position size - 2 holds C9, the last byte of the tag, so under T=0 the command ends in
        // 20 20.
        t0[t0.size() - 2] = 0x20;
        EXPECT_EQ(c.Send(Hex("00B0000010"), false), t0);
    }
    {
        SCOPED_TRACE("EAX");
        SchemeChannel c(kAesKey);
        c.Open(Hex("C0 10 41 02 08 0001020304050607 00"), Hex("41 A0A1A2A3A4A5A6A7 9000"));
        // Two data bytes and a 16-byte tag make Lc 12, and Le grows by the same 16, from 10 to 20.
        EXPECT_EQ(c.Send(Hex("00A40400023F0010")),
                  Hex("00A4040012EF7E9358296B07A4838E08EE3FD1A8782AD620"));
        // The response's nonce is the command's tag.
        EXPECT_EQ(c.Receive(Hex("E55D20DFF19B6F112962F8178719FF5A6A0D9000")), Hex("CAFE9000"));
    }
}

TEST(ChannelSchemes, TheTerminalSchemesWrapAndUnwrapAsTheCardDoes) {
    {
        SCOPED_TRACE("EMV, MAC only");
        SchemeChannel c(kAesKey, 3);
        EXPECT_EQ(c.Send(Hex("C0 10 C0 03")), Hex("9000"));
        EXPECT_EQ(c.owner.algorithm, 0xC0);
        // MAC-only protection: header and data stay readable, and the 8-byte MAC is added as data
        // with Lc raised from nothing to 08.
        EXPECT_EQ(c.Send(Hex("C0200000")), Hex("C02000000872BEDF6D47F4C231"));
        EXPECT_EQ(c.Receive(Hex("123412CEA4AEC152CE839000")), Hex("12349000"));
        // A bare error leaves the chain where it is.
        EXPECT_EQ(c.Receive(Hex("6A82")), Hex("6A82"));
        EXPECT_EQ(c.Send(Hex("00B0000004")), Hex("00B000000867886DAA6494B35204"));
        // The local end answers the last MAC.
        EXPECT_EQ(c.Send(Hex("C0 12 00 00 08")), Hex("67886DAA6494B352 9000"));
        EXPECT_EQ(c.encryptor.algorithm, nullptr);
    }
    {
        SCOPED_TRACE("sequence counter, two-key");
        // Two 16-byte halves, one for encryption and one for the MAC. The 8 data bytes of the
        // start command below are the first value of the counter, which both sides must share.
        SchemeChannel c(Hex("979EC13B1CBFE9DCD01AB0FED307EAE5 F1CB1F1FB5ADF208806B89DC579DC1F8"), 3);
        EXPECT_EQ(c.Send(Hex("C0 10 C2 03 08 887022120C06C226")), Hex("9000"));
        // Lc 15 is 21: the 87 object takes 2 + 9 bytes and the 8E object 2 + 8. The class byte
        // turns from 00 to 0C.
        EXPECT_EQ(c.Send(Hex("00A4020C02011E")),
                  Hex("0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800"));
        EXPECT_EQ(c.Receive(Hex("990290008E08FA855A5D4C50A8ED9000")), Hex("9000"));
        // Without command data only Le is protected: the 97 object takes 3 bytes and the MAC
        // object 10, which gives Lc 0D.
        EXPECT_EQ(c.Send(Hex("00B0000004")), Hex("0CB000000D9701048E08ED6705417E96BA5500"));
        EXPECT_EQ(c.Receive(Hex("8709019FF0EC34F99226518E0863C5CBCCF327D5219000")),
                  Hex("60145F019000"));
        // An unprotected error closes the channel; a bare success is refused.
        EXPECT_EQ(c.Receive(Hex("6A82")), Hex("6A82"));
        EXPECT_EQ(c.encryptor.algorithm, nullptr);
    }
}

// The card side of the two ciphers whose test bytes come from the kit's own primitives: the
// shrinking generator (and DES and AES with stolen ciphertext) must agree with themselves run as
// the card runs them; the plaintext layout is what is checked.
TEST(ChannelSchemes, LayoutsUnderTheCardsOwnDecipherment) {
    {
        SCOPED_TRACE("DES without CRC");
        SchemeChannel c(kDesKey);
        c.Open(Hex("C0 10 21 02 04 11223344 00"), Hex("21 A1A2A3A4 9000"));
        // First chaining value: the card's four bytes stand between the two halves of the
        // terminal's four bytes, 11 22 and 33 44.
        uint8_t chain[8] = {0x11, 0x22, 0xA1, 0xA2, 0xA3, 0xA4, 0x33, 0x44};
        Bytes out = c.Send(Hex("C0200000"));
        ASSERT_EQ(out.size(), 13u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Hex("C020000008"));
        DES card;
        card.DecryptCbcCts(kDesKey.data(), 8, chain, out.data() + 5, 8);
        // The scheme encrypts the header itself, padded with zeros to one 8-byte block, so the
        // card can compare it with the clear header.
        EXPECT_EQ(Bytes(out.begin() + 5, out.end()), Hex("C020000000000000"));
        // Two equal commands differ on the line: the chaining value moved on.
        EXPECT_NE(c.Send(Hex("C0200000")), c.Send(Hex("C0200000")));
    }
    {
        SCOPED_TRACE("DES with CRC, stolen last block");
        SchemeChannel c(kDesKey);
        c.Open(Hex("C0 10 23 02 04 11223344 00"), Hex("23 A1A2A3A4 9000"));
        uint8_t chain[8] = {0x11, 0x22, 0xA1, 0xA2, 0xA3, 0xA4, 0x33, 0x44};
        Bytes out = c.Send(Hex("00D6000003AABBCC"));
        // Three data bytes, two flag bytes, two zero bytes and a 4-byte CRC make 11, which is no
        // multiple of 8; this forces the stolen-ciphertext path.
        ASSERT_EQ(out.size(), 5u + 11 + 1);
        EXPECT_EQ(out[4], 11);
        // An answer without data still holds the status word, two zero bytes and the CRC, 2 + 2 +
        // 4 = 8, so Le asks for 8 although the command had none.
        EXPECT_EQ(out.back(), 8);
        DES card;
        card.DecryptCbcCts(kDesKey.data(), 8, chain, out.data() + 5, 11);
        // The CRC runs over the command as the caller gave it, with the old Lc 03, and then over
        // the two flag bytes; the Lc on the line would give another value.
        uint32_t crc = Crc32(Hex("00D6000003AABBCC").data(), 8);
        const uint8_t flags[2] = {0, 0};
        Crc32Update(&crc, flags, 2);
        Bytes expected = Hex("AABBCC 00 00 0000");
        for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(uint8_t(crc >> shift));
        EXPECT_EQ(Bytes(out.begin() + 5, out.end() - 1), expected);
        // The card answers in the same chain: data, SW, 00 00, CRC.
        Bytes answer = Hex("0102 9000 0000");
        // Only the first 4 bytes, data and status word, are covered; the two zero bytes after them
        // are not.
        const uint32_t rcrc = Crc32(answer.data(), 4);
        for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(uint8_t(rcrc >> shift));
        card.EncryptCbcCts(kDesKey.data(), 8, chain, answer.data(), answer.size());
        // The status word also follows in clear, and the scheme compares it with the encrypted
        // copy.
        answer.push_back(0x90);
        answer.push_back(0x00);
        // Copied before the genuine answer is used, so that the two differ in a single bit of
        // ciphertext.
        Bytes tampered = answer;
        EXPECT_EQ(c.Receive(answer), Hex("01029000"));
        tampered[0] ^= 1;
        EXPECT_EQ(c.StatusOf([&] { c.Receive(tampered); }), swBadDesResponse);
    }
    {
        SCOPED_TRACE("shrinking generator with CRC");
        SchemeChannel c(Hex("0000000000000000"));
        // The owner holds each polynomial with its highest byte first: 80 20 00 03 is the
        // 0x80200003 given to the card's generator below.
        c.owner.polyA[0] = 0x80, c.owner.polyA[1] = 0x20, c.owner.polyA[2] = 0x00, c.owner.polyA[3] = 0x03;
        c.owner.polyB[0] = 0xA0, c.owner.polyB[1] = 0x00, c.owner.polyB[2] = 0x00, c.owner.polyB[3] = 0x01;
        c.Open(Hex("C0 10 12 02 04 00000000 00"), Hex("00000000 9000"));
        SG_LFSR card;
        card.polynomialA = 0x80200003;
        card.polynomialB = 0xA0000001;
        card.Init(0, 0);  // zero key and shares: both registers 1
        EXPECT_EQ(card.registerA, 1u);
        EXPECT_EQ(card.registerB, 1u);
        Bytes out = c.Send(Hex("00B0000010"));
        // Header 4, Lc 1, two filler bytes, CRC 2 and Le 1 make 10. A command without data still
        // gets filler, so the CRC never stands alone in the key stream.
        ASSERT_EQ(out.size(), 10u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Hex("00B0000004"));
        EXPECT_EQ(out.back(), 0x10);
        // The same call encrypts and decrypts, and it moves the generator on. The card must
        // process each byte in the order in which it was sent, or all later bytes come out wrong.
        ASSERT_TRUE(card.Crypt(out.data() + 5, 4));
        uint16_t crc = 0;
        // The CRC covers Lc as 02, the two filler bytes alone, and not the 04 on the line, which
        // counts the CRC as well.
        const Bytes covered = Bytes(out.begin(), out.begin() + 4) + Hex("02") +
                              Bytes(out.begin() + 5, out.begin() + 7) + Hex("10");
        Crc16Update(&crc, covered.data(), covered.size());
        EXPECT_EQ(out[7], crc >> 8);
        EXPECT_EQ(out[8], crc & 0xFF);
        // The answer: data, two random bytes, CRC over them and SW, all in the key stream.
        Bytes answer = Hex("CAFE 5A5A");
        uint16_t rcrc = 0;
        Crc16Update(&rcrc, (answer + Hex("9000")).data(), 6);
        answer.push_back(uint8_t(rcrc >> 8));
        answer.push_back(uint8_t(rcrc));
        // Continues the generator where the command left it; a fresh one would not match the
        // terminal's position in the stream.
        ASSERT_TRUE(card.Crypt(answer.data(), answer.size()));
        EXPECT_EQ(c.Receive(answer + Hex("9000")), Hex("CAFE9000"));
    }
}

TEST(ChannelSchemes, RefusedStartsCommandsAndResponses) {
    struct Case {
        const char* what;
        Bytes key;
        Bytes start, answer;  // no answer: a terminal-side scheme
        Bytes command, response;
        int status;
    };
    const Bytes des = kDesKey;
    // Each row changes one thing in an otherwise usable exchange. In the 9-byte DES response, for
    // example, 7 bytes remain before the status word, and 7 is not a whole number of 8-byte
    // blocks.
    const Case cases[] = {
        {"DES start too short", des, Hex("C0 10 21 02 03 112233 00"), Hex("21 A1A2A3A4 9000"), {}, {}, swLcLeError},
        {"DES answer of 6 data bytes", des, Hex("C0 10 21 02 04 11223344 00"), Hex("21 A1A2A3A4A5 9000"), {}, {}, swCardError},
        {"wanted id not met", des, Hex("C0 10 22 02 04 11223344 00"), Hex("21 A1A2A3A4 9000"), {}, {}, swCardError},
        {"an AES id for a DES start", des, Hex("C0 10 00 02 04 11223344 00"), Hex("31 A1A2A3A4 9000"), {}, {}, swLcLeError},
        {"key too short for the id", Hex("0123456789ABCDEF"), Hex("C0 10 25 02 04 11223344 00"), Hex("25 A1A2A3A4 9000"), {}, {}, swKeyTooShort},
        {"AES key too short", Hex("0123456789ABCDEF0123456789ABCD"), Hex("C0 10 31 02 08 0001020304050607 00"), Hex("31 A0A1A2A3A4A5A6A7 9000"), {}, {}, swKeyTooShort},
        {"shrinking generator without polynomials", des, Hex("C0 10 11 02 04 11223344 00"), Hex("A1A2A3A4 9000"), {}, {}, swPolyNotLoaded},
        {"DES without CRC, extended", des, Hex("C0 10 21 02 04 11223344 00"), Hex("21 A1A2A3A4 9000"), Hex("00D60000F8") + Bytes(248, 1), {}, swCommandTooLong},
        {"DES response of 9 bytes", des, Hex("C0 10 21 02 04 11223344 00"), Hex("21 A1A2A3A4 9000"), Hex("00B00000"), Hex("01020304050607 9000"), swCardError},
        {"DES bare success", des, Hex("C0 10 21 02 04 11223344 00"), Hex("21 A1A2A3A4 9000"), Hex("00B00000"), Hex("9000"), swCardError},
        {"DES inner SW differs", des, Hex("C0 10 21 02 04 11223344 00"), Hex("21 A1A2A3A4 9000"), Hex("00B00000"), Hex("0102030405060708 9000"), swBadDesResponse},
        {"OMAC tag wrong", kAesKey, Hex("C0 10 81 02 00"), Hex("81 9000"), Hex("00B00000"), Hex("AABB B22E3745FC743279D1F8B28775F4F648 9000"), swBadAesResponse},
        {"AES response of 17 bytes", kAesKey, Hex("C0 10 31 02 08 0001020304050607 00"), Hex("31 A0A1A2A3A4A5A6A7 9000"), Hex("00B00000"), Bytes(15, 1) + Hex("9000"), swCardError},
        {"EMV start with data", Bytes(32, 1), Hex("C0 10 C0 03 00"), {}, {}, {}, swLcLeError},
        {"EMV key too short", Bytes(31, 1), Hex("C0 10 C1 03"), {}, {}, {}, swKeyTooShort},
        {"EMV MAC wrong", Bytes(32, 1), Hex("C0 10 C0 03"), {}, Hex("00B00000"), Hex("1234 0000000000000000 9000"), swBadDesResponse},
        {"eGK start without counter", Bytes(32, 1), Hex("C0 10 C2 03 04 01020304"), {}, {}, {}, swLcLeError},
        {"eGK3 key too short", Bytes(47, 1), Hex("C0 10 C3 03 10 0102030405060708 0102030405060708"), {}, {}, {}, swKeyTooShort},
        {"eGK bare success", Bytes(32, 1), Hex("C0 10 C2 03 08 0102030405060708"), {}, Hex("00B00000"), Hex("9000"), swBadDesResponse},
        {"eGK MAC object missing", Bytes(32, 1), Hex("C0 10 C2 03 08 0102030405060708"), {}, Hex("00B00000"), Hex("99029000 0000000000000000 9000"), swBadDesResponse},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        // P2 of the start command says under which number the key must be stored: 2 for the card
        // schemes, 3 for the terminal ones.
        SchemeChannel c(t.key, t.start[3]);
        const int status = c.StatusOf([&] {
            // Runs as far as the row has bytes. The first exception ends the sequence, so a row
            // gives its status without showing which step raised it.
            c.Send(t.start);
            if (!t.answer.empty()) c.Receive(t.answer);
            if (!t.command.empty()) c.Send(t.command);
            if (!t.response.empty()) c.Receive(t.response);
        });
        EXPECT_EQ(status, t.status);
    }
}

TEST(ChannelSchemes, LongCommandsChangeForm) {
    SchemeChannel c(kAesKey);
    c.Open(Hex("C0 10 31 02 08 0001020304050607 00"), Hex("31 A0A1A2A3A4A5A6A7 9000"));
    // Lc 239 stays short (255 after wrapping); Lc 240 goes extended.
    EXPECT_EQ(c.Send(Hex("00D60000EF") + Bytes(239, 7))[4], 0xFF);
    const Bytes extended = c.Send(Hex("00D60000F0") + Bytes(240, 7));
    EXPECT_EQ(Bytes(extended.begin(), extended.begin() + 7), Hex("00D60000000100"));
    // Header 4, a 00 marker and two length bytes make 7; then come 256 encrypted bytes and a
    // two-byte Le.
    EXPECT_EQ(extended.size(), 7u + 256 + 2);

    SchemeChannel d(kDesKey);
    d.Open(Hex("C0 10 23 02 04 11223344 00"), Hex("23 A1A2A3A4 9000"));
    // DES with CRC adds 8 bytes to this data, so the change comes at 248 + 8 = 256.
    const Bytes desExtended = d.Send(Hex("00D60000F8") + Bytes(248, 7));
    EXPECT_EQ(Bytes(desExtended.begin(), desExtended.begin() + 7), Hex("00D60000000100"));
}

TEST(ChannelSchemes, AMinimumStrengthRefusesWeakerCardChoices) {
    const struct {
        const char* answer;
        int minimum;
        bool opens;
    } cases[] = {
        {"21 A1A2A3A4 9000", 0, true},   // single DES, accepted by default
        {"21 A1A2A3A4 9000", 2, false},  // refused when two-key triple DES is the least
        {"22 A1A2A3A4 9000", 2, true},
        {"A1A2A3A4 9000", 2, true},      // no id: the 24-byte key makes it two-key triple DES
        {"25 A1A2A3A4 9000", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        SchemeChannel channel(kDesKey);
        channel.encryptor.minimumStrength = c.minimum;
        // P1 00 leaves the choice of algorithm to the card, which is the case where a minimum
        // matters.
        channel.Send(Hex("C0 10 00 02 04 11223344 00"));
        const int status = channel.StatusOf([&] { channel.Receive(Hex(c.answer)); });
        // A choice that is too weak gets the same status as an unknown id, and no channel is
        // opened.
        EXPECT_EQ(status, c.opens ? -1 : swUnknownAlgorithm);
        EXPECT_EQ(channel.encryptor.algorithm != nullptr, c.opens);
    }
    // Unset, the setting accepts every scheme.
    EXPECT_EQ(MinimumChannelStrength(), 0);
    EXPECT_EQ(ChannelStrength(0x12, 0), 0);
    // Id 00 names no key size, so the key length decides: 8 bytes rank as single DES, strength 1.
    EXPECT_EQ(ChannelStrength(0x00, 8), 1);
    EXPECT_EQ(ChannelStrength(0x83, 0), 4);
}

// Ids outside the table stay unknown algorithms.
TEST(ChannelSchemes, UnknownIds) {
    // Mostly the first ids after the end of each group, where a range check that is off by one
    // would show.
    for (uint8_t id : {0x01, 0x13, 0x26, 0x34, 0x44, 0x84, 0xC4}) {
        EXPECT_EQ(ChannelSchemeName(id, false), nullptr) << int(id);
        EXPECT_EQ(ChannelSchemeName(id, true), nullptr) << int(id);
        EXPECT_EQ(CreateChannelScheme(id, false), nullptr) << int(id);
    }
    Owner owner;
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    owner.keys.SetKey(1, key, 8, KeyData::kNoUsage);
    // createScheme is left as constructed, so this exchange runs through the kit's own factory.
    Encryptor encryptor;
    uint8_t apdu[8] = {0xC0, 0x10, 0x21, 0x01};
    uint16_t length = 4;
    encryptor.EncryptCommand(owner, apdu, length);
    uint8_t answer[] = {0x55, 0xAA, 0xBB, 0x90, 0x00};
    uint16_t answerLength = sizeof answer;
    try {
        encryptor.DecryptResponse(owner, answer, answerLength);
        // Without this line a call that returned normally would let the test pass.
        ADD_FAILURE() << "an unknown id opened a channel";
    } catch (const CommsException& e) {
        EXPECT_EQ(e.status, swUnknownAlgorithm);
    }
}

// 0x125 has to give the same answers as 0x25, so bits above the low byte must not disturb the
// lookup.
TEST(AlgorithmTables, ByAlgorithmId) {
    struct Case { int id; int keyLength; int blockSize; };
    const Case cases[] = {
        {0x21, 8, 8},   {0x22, 16, 8},  {0x23, 8, 8},   {0x24, 16, 8}, {0x25, 24, 8},
        {0x31, 16, 16}, {0x32, 24, 16}, {0x33, 32, 16}, {0x125, 24, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlgorithmKeyLength(c.id), c.keyLength) << c.id;
        EXPECT_EQ(AlgorithmBlockSize(c.id), c.blockSize) << c.id;
    }
    for (int id : {0x00, 0x11, 0x12, 0x20, 0x26, 0x30, 0x34, 0x41, 0x81, 0xC0}) {
        EXPECT_THROW(AlgorithmKeyLength(id), CommsException) << id;
        EXPECT_THROW(AlgorithmBlockSize(id), CommsException) << id;
        uint8_t block[16] = {};
        // The same array can serve as key and block, since the id is rejected before either should
        // matter.
        EXPECT_THROW(EncryptBlockWithKey(id, block, block), CommsException) << id;
    }
    // EXPECT_THROW checks only the type of the exception, so the status is looked at separately.
    // That 0x11 throws at all is covered by the loop above.
    try {
        AlgorithmKeyLength(0x11);
    } catch (const CommsException& e) {
        EXPECT_EQ(e.status, swUnknownAlgorithm);
    }
}

TEST(AlgorithmTables, EncryptBlockWithKey) {
    // FIPS 197 C.1 and the FIPS 81 ECB example; only the first key bytes count.
    Bytes aesKey = Hex("000102030405060708090a0b0c0d0e0f 1011121314151617");
    Bytes block = Hex("00112233445566778899aabbccddeeff");
    EncryptBlockWithKey(0x31, aesKey.data(), block.data());
    EXPECT_EQ(ToHex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
    Bytes desKey = Hex("0123456789abcdef 0123456789abcdef");
    Bytes des = Hex("4e6f772069732074");
    EncryptBlockWithKey(0x23, desKey.data(), des.data());
    EXPECT_EQ(ToHex(des), "3fa40e8a984d4815");
    // Two equal halves of a two-key triple-DES key are single DES.
    des = Hex("4e6f772069732074");
    // Triple DES encrypts, decrypts and encrypts again. With equal halves the first two steps
    // cancel out, which leaves one single DES encryption.
    EncryptBlockWithKey(0x22, desKey.data(), des.data());
    EXPECT_EQ(ToHex(des), "3fa40e8a984d4815");
}

}  // namespace

}  // namespace cardcomm
