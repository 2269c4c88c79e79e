#include "cardcomm/Encryptor.h"

#include "cardcomm/errors/Errors.h"
#include "cardcomm/KeyData.h"
#include "testsupport/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace cardcomm {
using namespace testsupport;

namespace {

// An owner whose settings live in plain fields and whose keys come from a KeyData table.
class Owner : public EncryptionParameters {
public:
    Owner() { autoEncryption = true; }
    uint8_t* AlgorithmByte() override { return &algorithm; }
    uint8_t* KeyNumberBytes() override { return keyNumber; }
    uint8_t* PolynomialABytes() override { return polyA; }
    uint8_t* PolynomialBBytes() override { return polyB; }
    const uint8_t* GetKey(uint8_t number, uint16_t& length) override {
        length = keys.keys[number].length;
        return keys.keys[number].bytes.data();
    }
    uint16_t GetKeyLength(uint8_t number) override { return keys.keys[number].length; }

    uint8_t algorithm = 0;
    uint8_t keyNumber[2] = {};
    uint8_t polyA[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t polyB[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    KeyData keys;
};

// What the test schemes saw; reset by each test.
struct Record {
    std::vector<uint8_t> createdIds;
    std::vector<bool> createdLocal;
    Bytes startCommand, startResponse;
    bool startHadResponse = false;
    int wrapped = 0, unwrapped = 0;
    bool throwOnStart = false;
    bool closeOnResponse = false;
    bool localEnd = false;
    int localEndBytes = 0;
    bool noScheme = false;
    uint8_t lastProtocol = 0xFF;
    int destroyed = 0;
};
Record record;

// Wraps a command by appending the data bytes EE EE and an Le byte 00 (a case 4 APDU); answers
// by dropping the first response byte.
class TestScheme : public EncryptionAlgorithm {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;
    ~TestScheme() override { ++record.destroyed; }
    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t commandLength,
               const uint8_t* response, uint16_t responseLength) override {
        record.startCommand.assign(command, command + commandLength);
        record.startHadResponse = response != nullptr;
        if (response) record.startResponse.assign(response, response + responseLength);
        *parameters.AlgorithmByte() = algorithmId;
        parameters.KeyNumberBytes()[1] = command[3];
        if (record.throwOnStart) throw CommsException(swBadResponseCRC);
    }
    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        ++record.wrapped;
        record.lastProtocol = protocolIsT1;
        const uint8_t header[4] = {apdu[0], apdu[1], apdu[2], apdu[3]};
        std::memcpy(apdu, header, 4);
        apdu[4] = 2;
        apdu[5] = 0xEE;
        apdu[6] = 0xEE;
        apdu[7] = 0x00;
        length = 8;
    }
    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        ++record.unwrapped;
        if (record.closeOnResponse) return false;
        std::memmove(response, response + 1, --length);
        return true;
    }
    bool HasLocalEnd() override { return record.localEnd; }
    int LocalEndData(uint8_t* buffer) override {
        std::memset(buffer, 0xAB, record.localEndBytes);
        return record.localEndBytes;
    }
};

std::unique_ptr<EncryptionAlgorithm> MakeTestScheme(uint8_t id, bool local) {
    record.createdIds.push_back(id);
    record.createdLocal.push_back(local);
    if (record.noScheme) return nullptr;
    return std::make_unique<TestScheme>(id);
}

class EncryptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        record = Record{};
        encryptor.createScheme = MakeTestScheme;
        const uint8_t key16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        owner.keys.SetKey(1, key16, 16, KeyData::kNoUsage);
        owner.keys.SetKey(2, key16, 5, KeyData::kNoUsage);
        owner.keys.SetKey(3, key16, 8, KeyData::kNoUsage);
    }

    // Sends a command through the encryptor; returns the bytes that would go to the card.
    Bytes Send(const std::string& hex) {
        buffer = Hex(hex);
        buffer.resize(300);
        uint16_t length = static_cast<uint16_t>(Hex(hex).size());
        encryptor.EncryptCommand(owner, buffer.data(), length);
        return Bytes(buffer.begin(), buffer.begin() + length);
    }
    // Passes a card answer back; returns what the caller sees.
    Bytes Answer(const std::string& hex) {
        Bytes response = Hex(hex);
        uint16_t length = static_cast<uint16_t>(response.size());
        encryptor.DecryptResponse(owner, response.data(), length);
        response.resize(length);
        return response;
    }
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
    void OpenCardChannel() {
        Send("C0 10 21 01 04 01020304");
        Answer("21 11223344 9000");
        ASSERT_NE(encryptor.algorithm, nullptr);
    }

    Owner owner;
    Encryptor encryptor;
    Bytes buffer;
};

TEST_F(EncryptorTest, StartCommandKeyChecks) {
    EXPECT_EQ(SendError("C0 10 21 02"), swKeyTooShort);   // 5-byte key
    EXPECT_EQ(SendError("C0 10 21 09"), swKeyNotLoaded);  // no key 9
    EXPECT_FALSE(encryptor.startPending);
    // P1 0x7x: the extra key numbered P1 * 256 + P2.
    EXPECT_EQ(SendError("C0 10 71 05"), swKeyNotLoaded);
    const uint8_t extra[8] = {};
    owner.AddExtraKey({0x7105, extra, 8});
    EXPECT_EQ(SendError("C0 10 71 05"), -1);
    EXPECT_TRUE(encryptor.startPending);
    owner.AddExtraKey({0x7205, extra, 4});
    EXPECT_EQ(SendError("C0 10 72 05"), swKeyTooShort);
    owner.AddExtraKey({0x7305, nullptr, 0});
    EXPECT_EQ(SendError("C0 10 73 05"), swKeyNotLoaded);
    EXPECT_TRUE(record.createdIds.empty());
}

TEST_F(EncryptorTest, SavedStartCommandLimit) {
    std::string hundred = "C0 10 21 01 5F";
    for (int i = 0; i < 95; ++i) hundred += "00";
    EXPECT_EQ(Send(hundred).size(), 100u);
    EXPECT_TRUE(encryptor.startPending);
    EXPECT_EQ(encryptor.savedStartLength, 100);
    EXPECT_EQ(SendError(hundred + "00"), swLcLeError);
}

TEST_F(EncryptorTest, CardOpensTheChannel) {
    const Bytes sent = Send("C0 10 31 01 08 0102030405060708");
    EXPECT_EQ(ToHex(sent), "c01031010801020304050607" "08");  // unchanged
    EXPECT_EQ(ToHex(Answer("31 AABBCCDD 9000")), "31aabbccdd9000");  // answer unchanged
    ASSERT_NE(encryptor.algorithm, nullptr);
    EXPECT_EQ(record.createdIds, std::vector<uint8_t>{0x31});
    EXPECT_EQ(record.createdLocal, std::vector<bool>{false});
    EXPECT_EQ(ToHex(record.startCommand), ToHex(sent));
    EXPECT_EQ(ToHex(record.startResponse), "31aabbccdd9000");
    EXPECT_EQ(owner.algorithm, 0x31);

    // Every later command and response passes the scheme.
    encryptor.protocolIsT1 = true;
    EXPECT_EQ(ToHex(Send("C0 20 00 00")), "c020000002eeee00");
    EXPECT_EQ(record.lastProtocol, 1);
    EXPECT_EQ(ToHex(Answer("AA 0102 9000")), "01029000");
}

TEST_F(EncryptorTest, FourDataBytesTakeTheIdFromP1) {
    Send("C0 10 11 03 04 01020304");
    Answer("01020304 9000");
    encryptor.EndEncryption(owner);
    Send("C0 10 00 03 04 01020304");
    Answer("01020304 9000");
    EXPECT_EQ(record.createdIds, (std::vector<uint8_t>{0x11, 0x00}));
}

TEST_F(EncryptorTest, UnsuccessfulAndEmptyAnswers) {
    Send("C0 10 21 01");
    EXPECT_EQ(ToHex(Answer("6A81")), "6a81");
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_FALSE(encryptor.startPending);

    Send("C0 10 21 01");
    EXPECT_EQ(AnswerError("9000"), swLcLeError);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_FALSE(encryptor.startPending);

    Send("C0 10 21 01");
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
    owner.algorithm = 0x99;
    owner.keyNumber[0] = 0x12;
    record.throwOnStart = true;
    Send("C0 10 21 01");
    EXPECT_EQ(AnswerError("21 01 9000"), swBadResponseCRC);
    EXPECT_EQ(encryptor.algorithm, nullptr);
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
    owner.algorithm = 0x21;
    Send("C0 10 21 01");
    EXPECT_TRUE(encryptor.startPending);
    EXPECT_EQ(ToHex(Send("00 A4 04 00")), "00a40400");
    EXPECT_FALSE(encryptor.startPending);
    EXPECT_EQ(owner.algorithm, 0);
}

TEST_F(EncryptorTest, LocalSchemes) {
    EXPECT_EQ(ToHex(Send("C0 10 C2 01")), "9000");
    EXPECT_TRUE(encryptor.answeredLocally);
    EXPECT_EQ(record.createdIds, std::vector<uint8_t>{0xC2});
    EXPECT_EQ(record.createdLocal, std::vector<bool>{true});
    EXPECT_FALSE(record.startHadResponse);
    EXPECT_EQ(ToHex(record.startCommand), "c010c201");

    // A local start command while a channel is open is wrapped and sent.
    EXPECT_EQ(ToHex(Send("C0 10 C3 01")), "c010c30102eeee00");
    EXPECT_FALSE(encryptor.answeredLocally);
    EXPECT_EQ(record.createdIds.size(), 1u);
}

TEST_F(EncryptorTest, LocalEnd) {
    record.localEnd = true;
    record.localEndBytes = 8;
    Send("C0 10 C0 01");
    EXPECT_EQ(ToHex(Send("C0 12 00 00 08")), "abababababababab9000");
    EXPECT_TRUE(encryptor.answeredLocally);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_EQ(owner.algorithm, 0);

    // Without Le only the status word; with 6 bytes an error.
    Send("C0 10 C0 01");
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "9000");
    Send("C0 10 C2 01");
    record.localEndBytes = 0;
    EXPECT_EQ(ToHex(Send("C0 12 00 00 00")), "9000");
    Send("C0 10 C2 01");
    EXPECT_EQ(SendError("C0 12 00 00 01 00"), swLcLeError);
    EXPECT_NE(encryptor.algorithm, nullptr);
}

TEST_F(EncryptorTest, EndCommandOnACardChannel) {
    // Without a channel it goes out unchanged.
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "c0120000");

    OpenCardChannel();
    // With Le it is an ordinary command.
    EXPECT_EQ(ToHex(Send("C0 12 00 00 00")), "c012000002eeee00");
    EXPECT_FALSE(encryptor.endPending);
    Answer("00 9000");
    EXPECT_NE(encryptor.algorithm, nullptr);

    // 4 bytes under T=1: wrapped with its Le; a failing answer keeps the channel.
    encryptor.protocolIsT1 = true;
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "c012000002eeee00");
    EXPECT_TRUE(encryptor.endPending);
    EXPECT_EQ(AnswerError("6982"), 0x6982);
    EXPECT_NE(encryptor.algorithm, nullptr);

    // 4 bytes under T=0: the Le that the wrapping added is dropped; success closes without
    // unwrapping.
    encryptor.protocolIsT1 = false;
    EXPECT_EQ(ToHex(Send("C0 12 00 00")), "c012000002eeee");
    const int unwrapped = record.unwrapped;
    EXPECT_EQ(ToHex(Answer("6100")), "6100");
    EXPECT_EQ(record.unwrapped, unwrapped);
    EXPECT_EQ(encryptor.algorithm, nullptr);
    EXPECT_EQ(owner.algorithm, 0);
}

TEST_F(EncryptorTest, SchemeMayCloseTheChannel) {
    OpenCardChannel();
    record.closeOnResponse = true;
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
        uint8_t apdu[8] = {0xC0, 0x10, 0xC1, 0x01};
        uint16_t length = 4;
        local.EncryptCommand(owner, apdu, length);
        ASSERT_NE(local.algorithm, nullptr);
    }
    EXPECT_EQ(record.destroyed, 1);
}

// Every scheme of the kit is known but none is built yet: each refuses its channel as not
// implemented, which is distinct from an id that no scheme serves.
TEST(ChannelSchemeStandIns, EveryKnownSchemeSaysNotImplemented) {
    struct Case { uint8_t id; bool local; const char* scheme; };
    const Case cases[] = {
        {0x00, false, "DesEncryptor"},      {0x21, false, "DesEncryptor"},
        {0x22, false, "DesEncryptor"},      {0x23, false, "DesEncryptor"},
        {0x24, false, "DesEncryptor"},      {0x25, false, "DesEncryptor"},
        {0x11, false, "SG_LFSR_Encryptor"}, {0x12, false, "SG_LFSR_Encryptor"},
        {0x31, false, "AesEncryptor"},      {0x32, false, "AesEncryptor"},
        {0x33, false, "AesEncryptor"},      {0x41, false, "EAXEncryptor"},
        {0x42, false, "EAXEncryptor"},      {0x43, false, "EAXEncryptor"},
        {0x81, false, "OMACEncryptor"},     {0x82, false, "OMACEncryptor"},
        {0x83, false, "OMACEncryptor"},     {0xC0, true, "EMVEncryptor"},
        {0xC1, true, "EMVEncryptor"},       {0xC2, true, "eGKEncryptor"},
        {0xC3, true, "eGK3TDESEncryptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        ASSERT_STREQ(ChannelSchemeName(c.id, c.local), c.scheme);
        Owner owner;
        const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        owner.keys.SetKey(1, key, 16, KeyData::kNoUsage);
        Encryptor encryptor;  // the kit's own schemes
        uint8_t apdu[16] = {0xC0, 0x10, c.id, 0x01};
        uint16_t length = 4;
        int status = -1;
        try {
            encryptor.EncryptCommand(owner, apdu, length);
            if (!c.local) {
                uint8_t answer[] = {c.id, 0xAA, 0xBB, 0x90, 0x00};
                uint16_t answerLength = sizeof answer;
                encryptor.DecryptResponse(owner, answer, answerLength);
            }
        } catch (const CommsException& e) {
            status = e.status;
        }
        EXPECT_EQ(status, swNotImplemented);
        EXPECT_STREQ(StatusWordText(status), "swNotImplemented");
        EXPECT_EQ(encryptor.algorithm, nullptr);
        EXPECT_FALSE(encryptor.startPending);
        EXPECT_FALSE(encryptor.answeredLocally);
        EXPECT_EQ(owner.algorithm, 0);
    }
    // Ids outside the table stay unknown algorithms.
    for (uint8_t id : {0x01, 0x13, 0x26, 0x34, 0x44, 0x84, 0xC4}) {
        EXPECT_EQ(ChannelSchemeName(id, false), nullptr) << int(id);
        EXPECT_EQ(ChannelSchemeName(id, true), nullptr) << int(id);
        EXPECT_EQ(CreateChannelScheme(id, false), nullptr) << int(id);
    }
    Owner owner;
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    owner.keys.SetKey(1, key, 8, KeyData::kNoUsage);
    Encryptor encryptor;
    uint8_t apdu[8] = {0xC0, 0x10, 0x21, 0x01};
    uint16_t length = 4;
    encryptor.EncryptCommand(owner, apdu, length);
    uint8_t answer[] = {0x55, 0xAA, 0xBB, 0x90, 0x00};
    uint16_t answerLength = sizeof answer;
    try {
        encryptor.DecryptResponse(owner, answer, answerLength);
        ADD_FAILURE() << "an unknown id opened a channel";
    } catch (const CommsException& e) {
        EXPECT_EQ(e.status, swUnknownAlgorithm);
    }
}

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
        EXPECT_THROW(EncryptBlockWithKey(id, block, block), CommsException) << id;
    }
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
    EncryptBlockWithKey(0x22, desKey.data(), des.data());
    EXPECT_EQ(ToHex(des), "3fa40e8a984d4815");
}

}  // namespace

}  // namespace cardcomm
