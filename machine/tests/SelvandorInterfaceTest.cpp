/*
 * Drives a SelvandorInterface against scripted readers, checking the command bytes each call sends
 * and what it makes of the card's answer. A test first queues an expected command and its answer
 * on the reader, then makes the call, then checks the result, lastStatus and that the script is
 * used up. The first group covers operating-system commands, including the state numbering that
 * depends on the generation learned from the card. The second opens card files and checks the
 * table that ties a file number to a card handle and a reader. Both groups share one fixture,
 * whose current reader decides where a command goes.
 */
#include "machine/SelvandorInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cardcomm/Random.h"
#include "errors/Errors.h"
#include "testsupport/ApduScriptReader.h"
#include "testsupport/ScriptedCardReader.h"

using machine::SelvandorInterface;
using testsupport::ApduScriptReader;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::StatusOf;
using testsupport::operator+;

namespace {

// Reader number the fixture starts on. Tests that need a second card put it in 202 and set
// card.readerNumber back to this value to return here.
constexpr int kSelvandorReader = 201;

// A call, the command it must send, the card's answer, and the value the call leaves (or the
// status word it raises).
struct ExchangeCase {
    const char* name;
    const char* command;
    const char* answer;
    // The lambdas capture the test's local buffers by reference, so a table is only usable inside
    // the test body that builds it.
    std::function<void()> call;
    // Wide enough to hold several checks packed in one number, such as a returned count in the
    // high part and the last byte stored in the low part.
    int64_t expected;
};

class SelvandorInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { reader = AddReader(kSelvandorReader, ApduScriptReader::T1Atr()); }

    // The interface takes ownership of the reader, and the raw pointer is kept only to queue
    // exchanges and look at the script. The new reader also becomes the current one and is reset,
    // so calls after this go to it until readerNumber changes.
    ApduScriptReader* AddReader(int number, const Bytes& atr) {
        auto owned = std::make_unique<ApduScriptReader>(atr);
        ApduScriptReader* r = owned.get();
        card.EnterReader(number, std::move(owned));
        card.readerNumber = number;
        card.ResetCard();
        return r;
    }

    SelvandorInterface card;
    // Not owned: it points at the reader that was moved into card, so it is good only while card
    // keeps that reader.
    ApduScriptReader* reader = nullptr;
};

// ---- Card operating-system commands ------------------------------------------------------------

TEST_F(SelvandorInterfaceTest, EachCommandSendsItsBytesAndTakesItsAnswer) {
    uint16_t start = 0, size = 0;
    uint8_t three[3] = {};
    uint8_t eight[8] = {};
    // Echo sends three bytes from this buffer and gets two back into it. The answer 09 08 replaces
    // the first two, the third stays 3, and the row therefore expects 0x090803.
    uint8_t echo[3] = {1, 2, 3};
    // Both input and output: 01 02 03 04 goes out after the key byte 22, and the answer 0A 0B 0C
    // 0D takes its place. The length 4 times 0x100 plus the last byte 0x0D gives 0x40D.
    uint8_t challenge[4] = {1, 2, 3, 4};
    uint16_t values[4] = {};
    char text[8] = {};
    const uint8_t ab[] = {0xAA, 0xBB};
    const uint8_t attributes[] = {0x01};
    const uint8_t data[] = {0x0A, 0x0B};
    const uint8_t keyBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Shared by all the lambdas of the table. The loop clears it before each call, so a call
    // without a value compares against 0 and not against what the row before left.
    int64_t result = 0;
    // Commands read as class, instruction, two parameter bytes, then a length with its data and,
    // where an answer is wanted, its expected length. EepromCrc16 shows all of it: address 20 00
    // in the parameters, 02 data bytes holding the length 01 00, then 02 for a two-byte sum.
    // CreateComponent packs its data as 02 41 42 for the name, 01 01 for the attributes and the
    // bare bytes 0A 0B, seven in all.
    const ExchangeCase cases[] = {
        {"GetEepromSize", "C0 02 00 00 04", "20 00 10 00 90 00",
         [&] { card.GetEepromSize(start, size); result = start << 16 | size; }, 0x20001000},
        {"ClearEeprom", "C0 04 20 00 02 00 10", "90 00", [&] { card.ClearEeprom(0x2000, 0x10); }, 0},
        {"ClearAllEeprom", "C0 04 00 00", "90 00", [&] { card.ClearAllEeprom(); }, 0},
        {"WriteEeprom", "C0 06 20 10 02 AA BB", "90 00", [&] { card.WriteEeprom(0x2010, ab); }, 0},
        {"ReadEeprom", "C0 08 20 10 03", "01 02 03 90 00",
         [&] { card.ReadEeprom(0x2010, three); result = three[0] << 16 | three[1] << 8 | three[2]; }, 0x010203},
        {"EepromCrc16", "C0 0A 20 00 02 01 00 02", "12 34 90 00",
         [&] { result = card.EepromCrc16(0x2000, 0x100); }, 0x1234},
        {"EepromCrcLong", "C0 0A 20 00 02 01 00 04", "12 34 56 78 90 00",
         [&] { result = card.EepromCrcLong(0x2000, 0x100); }, 0x12345678},
        {"GetApplicationId", "C0 0E 00 00 00", "41 42 90 00",
         [&] { card.GetApplicationId(text); result = std::string(text) == "AB"; }, 1},
        {"GetApplicationIdBytes", "C0 0E 01 02 00", "05 06 07 90 00",
         [&] { result = card.GetApplicationIdBytes(1, 2, three) * 0x1000000 + three[2]; }, 0x3000007},
        {"StartEncryption", "C0 10 22 05 04 01 02 03 04 00", "01 02 03 04 90 00",
         [&] { result = card.StartEncryption(0x22, 5, 0x01020304); }, 4},
        {"StartEncryptionKey16 8 bytes", "C0 10 01 02 09 31 01 02 03 04 05 06 07 08 00",
         "00 01 02 03 04 05 06 07 08 90 00",
         [&] { result = card.StartEncryptionKey16(0x31, 0x0102, keyBytes); }, 9},
        {"StartEncryptionKey16 no random", "C0 10 01 02 01 81 00", "00 90 00",
         [&] { result = card.StartEncryptionKey16(0x81, 0x0102, {}); }, 1},
        {"EndEncryption", "C0 12 00 00", "90 00", [&] { card.EndEncryption(); }, 0},
        {"Echo", "C0 14 07 00 03 01 02 03 02", "09 08 90 00",
         [&] { card.Echo(7, echo, 3, 2); result = echo[0] << 16 | echo[1] << 8 | echo[2]; }, 0x090803},
        {"AssignNad", "C0 16 12 00", "90 00", [&] { card.AssignNad(0x12); }, 0},
        {"GetChallenge", "C0 40 00 00 08", "11 22 33 44 55 66 77 88 90 00",
         [&] { result = card.GetChallenge(eight) * 0x100 + eight[7]; }, 0x888},
        {"GetChallenge short", "C0 40 00 00 08", "11 22 90 00", [&] { result = card.GetChallenge(eight); }, 2},
        {"ExternalAuthenticate", "C0 42 01 02 03 22 AA BB", "90 00",
         [&] { card.ExternalAuthenticate(0x22, 0x0102, ab); }, 0},
        {"InternalAuthenticate", "C0 44 01 02 05 22 01 02 03 04 04", "0A 0B 0C 0D 90 00",
         [&] { result = card.InternalAuthenticate(0x22, 0x0102, challenge) * 0x100 + challenge[3]; }, 0x40D},
        {"Verify", "C0 46 01 02 02 AA BB", "90 00", [&] { card.Verify(0x0102, ab); }, 0},
        {"NamedComponentCommand", "C0 A0 00 00 02 41 42", "90 00", [&] { card.NamedComponentCommand("AB"); }, 0},
        {"CreateComponent", "C0 A2 03 00 07 02 41 42 01 01 0A 0B 02", "00 05 90 00",
         [&] { result = card.CreateComponent(3, "AB", attributes, data); }, 5},
        {"ComponentIdCommand", "C0 A4 01 05", "90 00", [&] { card.ComponentIdCommand(0x0105); }, 0},
        {"WriteComponentAttributes", "C0 A6 00 05 02 AA BB", "90 00",
         [&] { card.WriteComponentAttributes(5, ab); }, 0},
        {"ReadComponentAttributes", "C0 A8 00 05 00", "01 02 90 00",
         [&] { result = card.ReadComponentAttributes(5, eight) * 0x100 + eight[1]; }, 0x202},
        {"WriteComponentData", "C0 AA 00 05 02 AA BB", "90 00", [&] { card.WriteComponentData(5, ab); }, 0},
        {"ReadComponentData", "C0 AC 00 05 00", "", [&] { result = card.ReadComponentData(5, eight); }, 0},
        {"FindComponent", "C0 AE 03 00 02 41 42 02", "00 07 90 00", [&] { result = card.FindComponent(3, "AB"); }, 7},
        {"ComponentName", "C0 B0 00 07 00", "41 42 43 90 00",
         [&] { result = card.ComponentName(7, text) + (std::string(text) == "ABC" ? 0x100 : 0); }, 0x103},
        {"GrantPrivilege", "C0 B2 02 03 01 46", "90 00", [&] { card.GrantPrivilege(0x0203, "F"); }, 0},
        {"AuthenticateFile", "C0 B4 01 02 05 22 01 46 AA BB", "90 00",
         [&] { card.AuthenticateFile(0x0102, 0x22, "F", ab); }, 0},
        {"ComponentList", "C0 B6 02 00 02 41 42 04", "00 01 01 02 90 00",
         [&] { result = card.ComponentList(2, "AB", values, 4) * 0x10000 + values[1]; }, 0x20102},
        {"LoadSequence", "C0 B8 01 00", "90 00", [&] { card.LoadSequence(1); }, 0},
        {"SecureTransport without key", "C0 BA 00 00", "90 00", [&] { card.SecureTransport(0, 0x22, ab); }, 0},
        {"SecureTransport", "C0 BA 01 02 03 22 AA BB", "90 00", [&] { card.SecureTransport(0x0102, 0x22, ab); }, 0},
    };
    for (const ExchangeCase& c : cases) {
        Bytes answer = Hex(c.answer);
        // A row that gives no answer gets the bare success status, since an answer needs at least
        // a status word.
        if (answer.empty()) answer = Hex("90 00");
        // The exchange has to be queued before the call, because the card's answer is taken from
        // the script while the call runs.
        reader->Exchange(Hex(c.command), answer);
        result = 0;
        c.call();
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(card.lastStatus, 0x9000) << c.name;
        // A call that sent nothing would leave its exchange in the script, and the next row would
        // then meet the wrong command. Checking here pins the failure to its own row.
        EXPECT_TRUE(reader->ScriptDone()) << c.name;
    }
}

TEST_F(SelvandorInterfaceTest, StartEncryptionFillsTheRandomPartFromTheGenerator) {
    // The generator seeded with "seed" gives 83 F1 first (SHA-1 of SHA-1(20 zeros, "seed"), 1).
    cardcomm::ProcessRandomInit("seed", 4);
    // Only two of the four random bytes are given. The call keeps them in front and draws the
    // other two, so the command carries AA BB 83 F1.
    const uint8_t given[] = {0xAA, 0xBB};
    reader->Exchange(Hex("C0 10 22 05 04 AA BB 83 F1 00"), Hex("01 02 03 04 05 90 00"));
    // The answer is one byte longer than the random part, and the call returns the answer's
    // length, 5.
    EXPECT_EQ(card.StartEncryptionRandom(0x22, 5, given), 5);
    // The fixed seed is global state, so without this later tests in the same process would go on
    // from a known sequence.
    cardcomm::ProcessRandomSeedFromClock();
}

TEST_F(SelvandorInterfaceTest, AnswersOfTheWrongSizeAreRefused) {
    uint16_t start = 0, size = 0;
    uint8_t eight[8] = {};
    // Several rows share this buffer, and their order matters. GetChallenge is refused for its
    // five-byte answer, and the InternalAuthenticate row after it still expects four zeros in its
    // command, so a refused answer has to leave the caller's buffer untouched.
    uint8_t four[4] = {};
    uint16_t values[8] = {};
    const uint8_t random8[8] = {};
    // Three sorts of refusal are listed. Some answers break a fixed size: GetEepromSize takes
    // exactly 4 bytes, and eight random bytes with 0x31 make 8 too short and 10 too long. Others
    // overrun the caller: three values for a maximum of 2 are an unexpected response, but with
    // maximum 0 and room for 2 they are too long. The last sort is a status of the card's own,
    // such as 69 C1, which is raised as it came.
    const ExchangeCase cases[] = {
        {"GetEepromSize short", "C0 02 00 00 04", "20 00 10 90 00", [&] { card.GetEepromSize(start, size); },
         cardcomm::swResponseTooShort},
        {"GetEepromSize long", "C0 02 00 00 04", "20 00 10 00 00 90 00", [&] { card.GetEepromSize(start, size); },
         cardcomm::swResponseTooLong},
        {"ClearAllEeprom with data", "C0 04 00 00", "01 90 00", [&] { card.ClearAllEeprom(); },
         cardcomm::swResponseTooLong},
        {"StartEncryption 3 bytes", "C0 10 22 05 04 00 00 00 00 00", "01 02 03 90 00",
         [&] { card.StartEncryption(0x22, 5, 0); }, cardcomm::swResponseTooShort},
        {"StartEncryption 6 bytes", "C0 10 22 05 04 00 00 00 00 00", "01 02 03 04 05 06 90 00",
         [&] { card.StartEncryption(0x22, 5, 0); }, cardcomm::swResponseTooLong},
        {"StartEncryptionRandom n bytes", "C0 10 31 05 08 00 00 00 00 00 00 00 00 00", "01 02 03 04 05 06 07 08 90 00",
         [&] { card.StartEncryptionRandom(0x31, 5, random8); }, cardcomm::swResponseTooShort},
        {"StartEncryptionRandom n + 2 bytes", "C0 10 31 05 08 00 00 00 00 00 00 00 00 00",
         "01 02 03 04 05 06 07 08 09 0A 90 00", [&] { card.StartEncryptionRandom(0x31, 5, random8); },
         cardcomm::swResponseTooLong},
        {"GetChallenge too long", "C0 40 00 00 04", "01 02 03 04 05 90 00", [&] { card.GetChallenge(four); },
         cardcomm::swResponseTooLong},
        {"InternalAuthenticate too long", "C0 44 00 01 05 22 00 00 00 00 04", "01 02 03 04 05 90 00",
         [&] { card.InternalAuthenticate(0x22, 1, four); }, cardcomm::swResponseTooLong},
        {"ComponentList odd", "C0 B6 00 00 01 41 04", "00 01 00 02 00 90 00",
         [&] { card.ComponentList(0, "A", values, 4); }, cardcomm::swUnexpectedResponse},
        {"ComponentList above the maximum", "C0 B6 00 00 01 41 02", "00 01 00 02 00 03 90 00",
         [&] { card.ComponentList(0, "A", values, 2); }, cardcomm::swUnexpectedResponse},
        {"ComponentList beyond the caller's room", "C0 B6 00 00 01 41 00", "00 01 00 02 00 03 90 00",
         [&] { card.ComponentList(0, "A", std::span<uint16_t>(values, 2), 0); }, cardcomm::swResponseTooLong},
        {"ReadEeprom beyond the buffer", "C0 08 00 00 04", "01 02 03 04 05 90 00",
         [&] { card.ReadEeprom(0, four); }, cardcomm::swResponseTooLong},
        {"FindComponent not found", "C0 AE 03 00 01 41 02", "69 C1", [&] { card.FindComponent(3, "A"); }, 0x69C1},
        {"SetState refused by the card", "C0 0C 01 00", "69 85", [&] { card.SetState(1); }, 0x6985},
        {"unknown instruction", "C0 12 00 00", "6D 00", [&] { card.EndEncryption(); }, 0x6D00},
        {"ReadComponentData into no room", "C0 AC 00 05 00", "01 90 00",
         [&] { card.ReadComponentData(5, std::span<uint8_t>(eight, 0)); }, cardcomm::swResponseTooLong},
    };
    for (const ExchangeCase& c : cases) {
        reader->Exchange(Hex(c.command), Hex(c.answer));
        EXPECT_EQ(StatusOf(c.call), c.expected) << c.name;
        // The interface's own verdict replaces the card's status. The odd ComponentList answer
        // ends in 90 00, yet lastStatus has to show the unexpected response and not success.
        EXPECT_EQ(card.lastStatus, c.expected) << c.name;
        EXPECT_TRUE(reader->ScriptDone()) << c.name;
    }
}

// The answer is a state byte followed by version bytes, and the version decides how the state is
// read. A bare state byte means generation 1, where the card's 2 and 3 become 3 and 4. The
// two-byte version 02 01 gives generation 3 and also turns 2 into 3. In text such as VQ5.4 the
// digit before the point is the generation and the state stays as sent. A version that is not
// recognised gives 255 and leaves the state alone.
TEST_F(SelvandorInterfaceTest, GetStateLearnsTheGenerationAndTranslatesTheState) {
    struct Case {
        // State and version bytes only; the loop adds the status word.
        const char* answer;
        int state;
        int generation;
        // Size of the caller's buffer. With room 3 the version VQ4.0 is cut to its first three
        // bytes and no terminator is written.
        int32_t room;
        const char* text;  // hex of the bytes stored, then the terminator when room remains
        // Bytes stored without the terminator: VQ5.4 REV counts 9 although ten bytes are written.
        int32_t length;
    };
    const Case cases[] = {
        {"02", 3, 1, 8, "01 01 00", 2},                                    // state byte only
        {"02 56 51 35 2E 34 20 52 45 56", 2, 5, 16, "56 51 35 2E 34 20 52 45 56 00", 9},  // VQ5.4 REV
        {"02 02 01", 3, 3, 8, "02 01 00", 2},
        {"03 01 00", 4, 1, 8, "01 00 00", 2},
        {"03 09 00", 3, 255, 8, "09 00 00", 2},                            // unknown: unchanged
        {"02 56 51 38 2E 34", 2, 255, 8, "56 51 38 2E 34 00", 5},          // VQ8.4: unknown
        {"01 56 51 33 2E 39", 1, 3, 8, "56 51 33 2E 39 00", 5},            // VQ3.9, LOAD stays 1
        {"02 56 51 34 2E 30", 2, 4, 3, "56 51 34", 3},                     // no room for the rest
        {"02 56 51 35 2E 58", 2, 255, 8, "56 51 35 2E 58 00", 5},          // VQ5.X: no minor digit
    };
    for (const Case& c : cases) {
        reader->Exchange(Hex("C0 00 00 00 00"), Hex(c.answer) + Hex("90 00"));
        uint8_t text[16];
        // A filler other than zero, so that a terminator the call failed to write is not mistaken
        // for one already there.
        std::fill(std::begin(text), std::end(text), 0xEE);
        // Passed in as the room and changed by the call to the number of bytes stored, so it is
        // set afresh for each row.
        int32_t length = c.room;
        EXPECT_EQ(card.GetState(std::span<uint8_t>(text, size_t(c.room)), length), c.state) << c.answer;
        // GetState leaves the generation behind in the interface, and SetState later picks its
        // numbering from it.
        EXPECT_EQ(card.osGeneration, c.generation) << c.answer;
        EXPECT_EQ(length, c.length) << c.answer;
        const Bytes want = Hex(c.text);
        EXPECT_EQ(Bytes(text, text + want.size()), want) << c.answer;
    }
    // No state byte at all.
    reader->Exchange(Hex("C0 00 00 00 00"), Hex("90 00"));
    uint8_t text[4];
    int32_t length = 4;
    // An answer of nothing but 90 00 is a success for the card, but there is no state to return,
    // so the call raises an error of its own.
    EXPECT_EQ(StatusOf([&] { card.GetState(text, length); }), cardcomm::swResponseTooShort);
}

TEST_F(SelvandorInterfaceTest, SetStateByGeneration) {
    // Right after a reset the generation is unknown: states below 3 go out unchanged.
    reader->Exchange(Hex("C0 0C 02 00"), Hex("90 00"));
    // Were the generation asked for here, a GetState command would go out ahead of the expected
    // one and miss the script.
    card.SetState(2);
    reader->Exchange(Hex("C0 0C 01 00"), Hex("90 00"));
    card.SetState(1);
    EXPECT_TRUE(reader->ScriptDone());

    // State 4 asks for the state first; an old card (state byte only) numbers RUN 3.
    reader->Exchange(Hex("C0 00 00 00 00"), Hex("02 90 00"));
    reader->Exchange(Hex("C0 0C 03 00"), Hex("90 00"));
    // Two commands come from this one call: the query, whose lone state byte sets generation 1,
    // and then the state change with 4 turned into 3.
    card.SetState(4);
    EXPECT_EQ(card.osGeneration, 1);
    EXPECT_TRUE(reader->ScriptDone());

    // Such a card has no PERS state: refused, nothing sent.
    EXPECT_EQ(StatusOf([&] { card.SetState(2); }), cardcomm::swInvalidSetState);
    EXPECT_EQ(card.lastStatus, cardcomm::swInvalidSetState);
    // The four are the two plain changes, the state query and the translated change. The refused
    // call has added none.
    EXPECT_TRUE(reader->sent.size() == 4);
    reader->Exchange(Hex("C0 0C 02 00"), Hex("90 00"));
    // The generation is known by now, so no query comes first, and the terminal's 3 goes out as 2.
    card.SetState(3);

    // A reset forgets the generation; a current card keeps the terminal's numbering.
    card.ResetCard();
    // 255 stands for a generation not yet known. Keeping the old value across a reset would number
    // the states of a newly inserted card by the rules of the card before it.
    EXPECT_EQ(card.osGeneration, 255);
    reader->Exchange(Hex("C0 00 00 00 00"), Hex("02 56 51 35 2E 34 90 00"));
    reader->Exchange(Hex("C0 0C 04 00"), Hex("90 00"));
    // The query returns VQ5.4, so the generation is 5 and 4 goes out unchanged, where the older
    // card above needed 3.
    card.SetState(4);
    reader->Exchange(Hex("C0 0C 02 00"), Hex("90 00"));
    // The same state that the generation 1 card had to refuse is valid here and is sent as it is.
    card.SetState(2);
    EXPECT_TRUE(reader->ScriptDone());
}

// ---- Card files ---------------------------------------------------------------------------------

class CardFileTest : public SelvandorInterfaceTest {
protected:
    // Opens "DATA" on the current reader with the handle the card gives.
    int Open(uint8_t handle) {
        // The open-mode byte 35 stands where later commands carry the handle. The data is two zero
        // bytes and the name, six in all, and the answer wanted is three bytes: file status, a
        // zero and the handle.
        reader->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Bytes{0x00, 0x00, handle, 0x90, 0x00});
        // Returns the file number, which is the table position counted from 1 and not the card's
        // handle. Tests pass this number to the calls and expect the handle in the bytes sent.
        return card.OpenCardFile("DATA", 0x35, 0);
    }
    // The file error that f raises, -1 when it raises none.
    static int FileErrorOf(const std::function<void()>& f) {
        // Only file errors are turned into a value. Any other exception passes through and fails
        // the test.
        try {
            f();
        } catch (const cardcomm::FileException& e) {
            return e.code;
        }
        return -1;
    }
};

TEST_F(CardFileTest, EachSubCommandSendsItsBytes) {
    const int file = Open(7);
    // The rows below use this file number, so the test stops here if the open did not take the
    // first entry.
    ASSERT_EQ(file, 1);
    uint8_t three[3] = {};
    uint8_t two[2] = {};
    std::array<uint8_t, 7> locks{};
    const uint8_t ab[] = {0xAA, 0xBB};
    const uint8_t a[] = {0xAA};
    int64_t result = 0;
    // Commands carry handle 07 although the calls pass file number 1. Row order matters at the
    // end: CloseFile frees the entry, so each row that uses the file has to come before it.
    // RenameFile puts a length before the first name only, 01 41 then 42 43, which is enough to
    // split the two. FileLength asks for 5 bytes, the file status and a four-byte length.
    const ExchangeCase cases[] = {
        {"MkDir", "C0 18 80 00 01 44 01", "00", [&] { card.CardMkDir("D"); }, 0},
        {"RmDir", "C0 18 81 00 01 44 01", "00", [&] { card.CardRmDir("D"); }, 0},
        {"ChDir", "C0 18 82 00 01 44 01", "00", [&] { card.CardChDir("D"); }, 0},
        {"CurDir", "C0 18 83 00 00", "00 5C 44", [&] { result = card.CardCurDir() == "\\D"; }, 1},
        {"DirCount", "C0 18 84 00 01 2A 03", "00 00 05", [&] { result = card.CardDirCount("*"); }, 5},
        {"DirFile", "C0 18 85 00 03 00 02 2A 00", "00 41 2E 42", [&] { result = card.CardDirFile("*", 2) == "A.B"; }, 1},
        {"EraseFile", "C0 18 86 00 01 46 01", "00", [&] { card.EraseCardFile("F"); }, 0},
        {"RenameFile", "C0 18 87 00 04 01 41 42 43 01", "00", [&] { card.RenameCardFile("A", "BC"); }, 0},
        {"FileLength", "C0 18 8D 07 05", "00 00 00 01 00", [&] { result = card.CardFileLength(file); }, 256},
        {"GetFilepos", "C0 18 8E 07 05", "00 00 00 00 10", [&] { result = card.GetCardFilepos(file); }, 16},
        {"SetFilepos", "C0 18 8F 07 04 00 00 01 02 01", "00", [&] { card.SetCardFilepos(file, 0x102); }, 0},
        {"EOF", "C0 18 90 07 03", "00 00 01", [&] { result = card.CardFileEof(file); }, 1},
        {"not EOF", "C0 18 90 07 03", "00 00 00", [&] { result = card.CardFileEof(file); }, 0},
        {"Get", "C0 18 91 07 03", "00 01 02 03", [&] { card.GetCardFile(file, three); result = three[2]; }, 3},
        {"GetPos", "C0 18 92 07 04 00 00 00 10 02", "00 0A 0B",
         [&] { card.GetPosCardFile(file, 0x10, two); result = two[0] << 8 | two[1]; }, 0x0A0B},
        {"Put", "C0 18 93 07 02 AA BB 01", "00", [&] { card.PutCardFile(file, ab); }, 0},
        {"PutPos", "C0 18 94 07 05 00 00 00 05 AA 01", "00", [&] { card.PutPosCardFile(file, 5, a); }, 0},
        {"Read", "C0 18 97 07 02", "00 0C 0D", [&] { card.ReadCardFile(file, two); result = two[1]; }, 0x0D},
        {"LockFile by value", "C0 18 A7 00 03 01 02 46 01", "00", [&] { card.LockCardFile("F", uint16_t(0x0102)); }, 0},
        {"LockFile by mode", "C0 18 A7 01 03 AA BB 46 01", "00", [&] { card.LockCardFile("F", 1, 0xAA, 0xBB); }, 0},
        {"GetLocks", "C0 18 A8 00 01 46 08", "00 01 02 03 04 05 06 07",
         [&] { card.GetCardFileLocks("F", locks); result = locks[6]; }, 7},
        {"GetAttr", "C0 18 A9 00 01 46 03", "00 00 20", [&] { result = card.GetCardFileAttr("F"); }, 0x20},
        {"CloseFile", "C0 18 8A 07 01", "00", [&] { card.CloseCardFile(file); }, 0},
        {"CloseAll", "C0 18 8B 00 01", "00", [&] { card.CloseAllCardFiles(); }, 0},
    };
    for (const ExchangeCase& c : cases) {
        // The first answer byte in the table is the file status, 00 for success. The status word
        // of the card is separate from it and is added here.
        reader->Exchange(Hex(c.command), Hex(c.answer) + Hex("90 00"));
        result = 0;
        c.call();
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_TRUE(reader->ScriptDone()) << c.name;
    }
    // The close freed the entry.
    EXPECT_EQ(FileErrorOf([&] { card.CardFileLength(file); }), cardcomm::feFileNotOpen);
}

TEST_F(CardFileTest, ReadsUnderT0CountTheStatusByte) {
    // Adding this reader makes 202 the current one, so the open below goes to the T=0 card.
    ApduScriptReader* t0 = AddReader(202, ApduScriptReader::T0Atr());
    t0->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 00 09 90 00"));
    const int file = card.OpenCardFile("DATA", 0x35, 0);
    uint8_t ten[10] = {};
    // Ten data bytes and the file status make eleven, so the length asked for is 0B.
    t0->Exchange(Hex("C0 18 91 09 0B"), Hex("00 00 01 02 03 04 05 06 07 08 09 90 00"));
    card.GetCardFile(file, ten);
    EXPECT_EQ(ten[9], 9);
    // 255 bytes and the status byte do not fit one Le byte.
    uint8_t big[255] = {};
    // Refused before sending: 255 plus 1 is 256, one more than the length byte can say.
    EXPECT_EQ(FileErrorOf([&] { card.GetCardFile(file, big); }), cardcomm::feRecordTooLong);
    EXPECT_TRUE(t0->ScriptDone());

    // The same read through T=1 asks for the data length alone.
    card.readerNumber = kSelvandorReader;
    const int other = Open(4);
    // The length is 0A here although the card still returns eleven bytes with the file status in
    // front.
    reader->Exchange(Hex("C0 18 91 04 0A"), Hex("00 00 01 02 03 04 05 06 07 08 09 90 00"));
    card.GetCardFile(other, ten);
    EXPECT_TRUE(reader->ScriptDone());
}

TEST_F(CardFileTest, AnswerChecks) {
    const int file = Open(7);
    struct Case {
        const char* name;
        const char* answer;  // the whole answer, status word included
        int error;
        int status;          // lastStatus afterwards
    };
    // All rows answer the same FileLength command, which needs a status byte and four more. The
    // error tells what went wrong, and lastStatus tells who said so. A file status such as 04
    // leaves the card's 90 00 in place, a failing status word like 6A 82 is kept, and an answer of
    // the wrong shape is marked as a card error, as with three or five bytes after the status.
    const Case cases[] = {
        {"too many files on the card", "18 90 00", cardcomm::feTooManyCardFiles, 0x9000},
        {"no status byte", "90 00", cardcomm::feCommsError, cardcomm::swCardError},
        {"no status byte, 61xx", "61 05", cardcomm::feCommsError, cardcomm::swCardError},
        {"the card's failure", "6A 82", cardcomm::feCommsError, 0x6A82},
        {"a file error of the card", "04 90 00", cardcomm::feFileNotFound, 0x9000},
        {"answer too short", "00 00 00 01 90 00", cardcomm::feCommsError, cardcomm::swCardError},
        {"answer too long", "00 00 00 00 01 00 90 00", cardcomm::feCommsError, cardcomm::swCardError},
    };
    for (const Case& c : cases) {
        reader->Exchange(Hex("C0 18 8D 07 05"), Hex(c.answer));
        EXPECT_EQ(FileErrorOf([&] { card.CardFileLength(file); }), c.error) << c.name;
        EXPECT_EQ(card.lastStatus, c.status) << c.name;
    }
    // An operation without answer data needs an empty answer.
    reader->Exchange(Hex("C0 18 80 00 01 44 01"), Hex("00 01 90 00"));
    EXPECT_EQ(FileErrorOf([&] { card.CardMkDir("D"); }), cardcomm::feCommsError);
    EXPECT_EQ(card.lastStatus, cardcomm::swCardError);
    // The open answer must be 00 and a handle.
    reader->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 01 07 90 00"));
    EXPECT_EQ(FileErrorOf([&] { card.OpenCardFile("DATA", 0x35, 0); }), cardcomm::feCommsError);
    // Handle 0 is refused because a zero handle marks a free table entry, so a file stored under
    // it would look closed.
    reader->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 00 00 90 00"));
    EXPECT_EQ(FileErrorOf([&] { card.OpenCardFile("DATA", 0x35, 0); }), cardcomm::feCommsError);
    reader->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 00 90 00"));
    EXPECT_EQ(FileErrorOf([&] { card.OpenCardFile("DATA", 0x35, 0); }), cardcomm::feCommsError);
    EXPECT_TRUE(reader->ScriptDone());
    // Index 1 is the second entry, the next free one after the file opened at the start, so a
    // failed open would have shown up there.
    EXPECT_EQ(card.cardFiles[1].handle, 0);  // none of them took an entry
}

TEST_F(CardFileTest, FileNotOpenFreesTheEntriesOfThatHandle) {
    const int file = Open(7);
    // This second file has handle 0x35, the same value every open command here carries as its mode
    // byte. It is the bait for the check at the end.
    const int same = Open(0x35);  // a handle equal to the open-mode byte
    reader->Exchange(Hex("C0 18 91 07 02"), Hex("05 90 00"));
    uint8_t two[2];
    // File status 05 says that the card no longer knows the handle, so besides raising the error
    // the interface drops its own entry for it.
    EXPECT_EQ(FileErrorOf([&] { card.GetCardFile(file, two); }), cardcomm::feFileNotOpen);
    // Freed: the next use is refused without a command.
    EXPECT_EQ(FileErrorOf([&] { card.GetCardFile(file, two); }), cardcomm::feFileNotOpen);
    // The mode byte of an open is no handle: its status 5 frees nothing.
    reader->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("05 90 00"));
    EXPECT_EQ(FileErrorOf([&] { card.OpenCardFile("DATA", 0x35, 0); }), cardcomm::feFileNotOpen);
    // The failed open carried 35 in the place of a handle. Had that byte been taken for one, this
    // unrelated file would have been freed.
    EXPECT_EQ(card.cardFiles[same - 1].handle, 0x35);
    EXPECT_TRUE(reader->ScriptDone());
}

TEST_F(CardFileTest, RefusalsBeforeSending) {
    const int file = Open(7);
    // The lengths sit on either side of the 255 data bytes one command can hold. Two bytes and a
    // name of 254 make 256, and so does a rename with its length byte, 253 and 2, while 253 after
    // two bytes just fits.
    const std::string n254(254, 'N'), n255(255, 'N'), n253(253, 'N');
    const std::vector<uint8_t> b256(256), b252(252), b255(255);
    std::vector<uint8_t> out255(255);
    struct Case {
        const char* name;
        std::function<void()> call;
        int error;
        int status;
    };
    // Bad numbers, records and names caught on their own raise a specific error and leave
    // lastStatus alone. A command that only grows too long once its parts are joined raises a
    // communication error with its own status. PutPos fails at 252 bytes because the four-byte
    // position brings the data to 256.
    const Case cases[] = {
        {"number 0", [&] { card.CardFileLength(0); }, cardcomm::feBadFilenum, 0x9000},
        {"number 101", [&] { card.CardFileLength(101); }, cardcomm::feBadFilenum, 0x9000},
        {"free entry", [&] { card.CardFileLength(2); }, cardcomm::feFileNotOpen, 0x9000},
        {"Put 256 bytes", [&] { card.PutCardFile(file, b256); }, cardcomm::feRecordTooLong, 0x9000},
        {"PutPos 252 bytes", [&] { card.PutPosCardFile(file, 0, b252); }, cardcomm::feRecordTooLong, 0x9000},
        {"Read 255 bytes", [&] { card.ReadCardFile(file, out255); }, cardcomm::feRecordTooLong, 0x9000},
        {"Get 256 bytes", [&] { std::vector<uint8_t> o(256); card.GetCardFile(file, o); }, cardcomm::feRecordTooLong, 0x9000},
        {"name of 255", [&] { card.EraseCardFile(n255); }, cardcomm::feNameTooLong, 0x9000},
        {"pattern of 255", [&] { card.CardDirCount(n255); }, cardcomm::feNameTooLong, 0x9000},
        {"DirFile index 0", [&] { card.CardDirFile("*", 0); }, cardcomm::feBadFilenum, 0x9000},
        {"lock mode 3", [&] { card.LockCardFile("F", 7, 0, 0); }, cardcomm::feBadParameter, 0x9000},
        {"name of 254 after two bytes", [&] { card.LockCardFile(n254, uint16_t(1)); },
         cardcomm::feCommsError, cardcomm::swCommandTooLong},
        {"open name of 254", [&] { card.OpenCardFile(n254, 0x35, 0); }, cardcomm::feCommsError, cardcomm::swCommandTooLong},
        {"rename of 255", [&] { card.RenameCardFile(n253, "AB"); }, cardcomm::feCommsError, cardcomm::swCommandTooLong},
    };
    for (const Case& c : cases) {
        // Set before each row so that a status left by the row before cannot hide whether this
        // refusal changed it.
        card.lastStatus = 0x9000;
        EXPECT_EQ(FileErrorOf(c.call), c.error) << c.name;
        EXPECT_EQ(card.lastStatus, c.status) << c.name;
        EXPECT_TRUE(reader->ScriptDone()) << c.name;
    }
    // 253 characters after two bytes and 254 alone are sent.
    const Bytes header = Hex("C0 18 A7 00 FF 00 01");
    // The length byte FF in the header is 2 plus 253, the largest data part that is accepted.
    Bytes lock = header + Bytes(n253.begin(), n253.end()) + Hex("01");
    reader->Exchange(lock, Hex("00 90 00"));
    card.LockCardFile(n253, uint16_t(1));
    Bytes erase = Hex("C0 18 86 00 FE") + Bytes(n254.begin(), n254.end()) + Hex("01");
    reader->Exchange(erase, Hex("00 90 00"));
    card.EraseCardFile(n254);
    EXPECT_TRUE(reader->ScriptDone());
}

TEST_F(CardFileTest, TheTableHoldsAHundredFilesPerInterface) {
    // Each open takes the lowest free entry, so file number and handle are both i. Handles start
    // at 1 since 0 would be refused.
    for (int i = 1; i <= SelvandorInterface::kCardFiles; ++i) ASSERT_EQ(Open(uint8_t(i)), i);
    // The full table is noticed before anything is sent, so the card is not left with an open file
    // that has no number here.
    EXPECT_EQ(FileErrorOf([&] { card.OpenCardFile("DATA", 0x35, 0); }), cardcomm::feTooManyOpenFiles);
    EXPECT_TRUE(reader->ScriptDone());
    // Closing one frees the lowest entry for the next open.
    reader->Exchange(Hex("C0 18 8A 05 01"), Hex("00 90 00"));
    card.CloseCardFile(5);
    // The new handle 0x77 shows that the returned 5 is the freed table position and not something
    // the card chose.
    EXPECT_EQ(Open(0x77), 5);
}

TEST_F(CardFileTest, EntriesBelongToTheirReader) {
    const int first = Open(7);
    // Adding the reader resets the card in 202, and the file open on the first reader has to
    // survive that.
    ApduScriptReader* second = AddReader(202, ApduScriptReader::T1Atr());
    second->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 00 08 90 00"));
    const int other = card.OpenCardFile("DATA", 0x35, 0);
    // Using the first file goes back to its reader.
    reader->Exchange(Hex("C0 18 8E 07 05"), Hex("00 00 00 00 01 90 00"));
    // The call names only a file. Its table entry leads back to the first reader although 202 was
    // current, and that reader then stays current.
    EXPECT_EQ(card.GetCardFilepos(first), 1u);
    EXPECT_EQ(card.readerNumber, kSelvandorReader);
    // Close-all and a reset free only the entries of the current reader.
    reader->Exchange(Hex("C0 18 8B 00 01"), Hex("00 90 00"));
    card.CloseAllCardFiles();
    EXPECT_EQ(card.cardFiles[first - 1].handle, 0);
    EXPECT_EQ(card.cardFiles[other - 1].handle, 8);
    // Using the first file had moved the current reader away, so 202 has to be chosen again for
    // the reset to reach its card.
    card.readerNumber = 202;
    card.ResetCard();
    EXPECT_EQ(card.cardFiles[other - 1].handle, 0);
}

}  // namespace
