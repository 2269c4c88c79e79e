/*
 * Each test assembles a small machine program, runs one or more terminal system calls in it and
 * checks what they leave on the stack, in the string variable, in the system variables and in the
 * P-code error. RunCall is the common path: it places the fixed data, lets a callback push the
 * operands, appends SYSTEM and EXIT, then loads and runs the result. Card calls end at a
 * FakeReader that answers from the fixture's CardScript and logs into it, and key calls read a
 * queue. RunCall builds the reader, so a test must set withReader and card before calling it. The
 * text address, key queue and card log outlive a run, so tests that loop reset the ones they use.
 */
#include "testsupport/MachineTestSupport.h"

#include <ctime>
#include <deque>
#include <functional>

#include "cardcomm/Atr.h"
#include "cardcomm/KeyData.h"
#include "cardcomm/Random.h"
#include "machine/RandomSource.h"
#include "machine/RunTimeLibraries.h"
#include "platform/Regex.h"
#include "testsupport/Bytes.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "pcode/SystemCallTable.h"

using pcode::Opcode;
using cardcomm::CommsException;
using namespace machine;
using namespace testsupport;

namespace {

namespace sv = pcode::SystemVariables;

// SYSTEM takes its call number as one byte. The cast checks nothing, so the name has to be one the
// table knows.
constexpr uint8_t TerminalCall(const char* name) { return uint8_t(pcode::SystemCallNumber(name)); }

// A reader with a card that answers every command and raw exchange with one canned response.
struct CardScript {
    Bytes atr = Hex("3B 02 14 50");  // T=0, historical bytes 14 50
    Bytes response = Hex("01 02 90 00");
    // When false, CheckCard throws swNoCardInReader, which a test can then follow into SW1SW2.
    bool present = true;
    // Commands and raw exchanges are both appended here in the order they arrive. Nothing clears
    // the list between runs, so a test that counts entries per run must do so.
    std::vector<Bytes> sent;
    int shortFrames = 0;
    std::vector<uint16_t> rooms;  // the answer room of each raw exchange
    bool resetAtStart = false;  // the card was reset before the program runs
};

// Holds a reference to the script, not a copy, so the script must outlive the reader. That also
// keeps the log readable after a run has closed or replaced the reader.
class FakeReader : public cardcomm::ProcessorCardReader {
public:
    explicit FakeReader(CardScript& script) : script(script) {
        name = "Fake Reader 7";
        // The script reference is bound before this body runs, so ResetCard can use it. A virtual
        // call in a constructor reaches this class's own ResetCard, which is the one wanted here.
        if (script.resetAtStart) ResetCard();
    }
    void Open() override {}
    void PowerDown() override { cardState = csNoCard; }
    void CheckCard() override {
        if (!script.present) throw CommsException(cardcomm::swNoCardInReader);
        // Only the no-card state moves up to present. Setting the state unconditionally would
        // throw away an earlier reset each time a program checks for the card.
        if (cardState == csNoCard) cardState = csCardPresent;
    }
    void ResetCard() override {
        atrLength = uint16_t(script.atr.size());
        std::memcpy(atr, script.atr.data(), atrLength);
        // The protocol is built from the ATR bytes copied just above, so the copy has to come
        // first. The state becomes csCardReset only once the protocol exists and points back to
        // this reader.
        cardcomm::T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, 0, 255, true);
        protocol->reader = this;
        cardState = csCardReset;
    }
    // The buffer carries the command in and the response out, and length changes meaning with it.
    // The command must therefore be logged before the copy overwrites it.
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        script.sent.push_back(Bytes(buffer, buffer + length));
        // Checked before the copy, so a response larger than the caller's buffer raises an error
        // and writes nothing.
        if (script.response.size() > capacity) throw CommsException(cardcomm::swResponseTooLong);
        std::memcpy(buffer, script.response.data(), script.response.size());
        length = uint16_t(script.response.size());
    }
    // On entry received is the room for the answer, on return the number of bytes delivered.
    // Unlike Transmit, a response that is too long is cut to the room: 4 bytes fit a room of 254
    // whole, while a room of 3 would get the first 3.
    void ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive, uint16_t& received,
                     uint32_t, uint32_t) override {
        script.sent.push_back(Bytes(bytes, bytes + length));
        // Recorded before the next line replaces the room with the answer's length.
        script.rooms.push_back(received);
        received = uint16_t(std::min<size_t>(received, script.response.size()));
        std::memcpy(receive, script.response.data(), received);
    }
    void MarkShortFrame() override { ++script.shortFrames; }
    CardScript& script;
};

// A console whose keys the test queues.
class KeyConsole : public TestConsole {
public:
    // Ignores the waiting time and returns at once, so no test blocks on the keyboard. Zero stands
    // for no key, which is why a zero must not be queued as a key.
    uint16_t GetKey(uint32_t) override {
        if (keys.empty()) return 0;
        const uint16_t key = keys.front();
        keys.pop_front();
        return key;
    }
    std::deque<uint16_t> keys;
};

class TerminalCallsTest : public MachineTest {
protected:
    static constexpr uint16_t Var = Vars;           // a dynamic string variable
    static constexpr uint16_t Texts = Vars + 0x40;  // texts placed by the program
    // Texts start at Vars + 0x40, so they have 0x3C0 (960) bytes before they would run into the
    // key table.
    static constexpr uint16_t KeyTable = Vars + 0x400;

    void SetUp() override {
        MachineTest::SetUp();
        RegisterTerminalCalls();
        RegisterMiscMathLibraries();
        // The machine keeps a plain pointer to the fixture's own console, so keys queued in a test
        // reach the next run directly.
        m.console = &keys;
    }

    // Runs: the pushes of `operands`, SYSTEM call [third byte], EXIT. "" or the FatalError text.
    std::string RunCall(const std::function<void(Assembler&)>& operands, uint8_t call,
                        int third = -1, uint8_t comPort = 2) {
        Assembler a;
        // The default port 2 is where the fake reader is entered below. A test that passes another
        // number, such as 3, gets a port without a reader.
        a.OpW(Opcode::RDATA, uint16_t(DataStart + sv::ComPort)).Byte(1).Byte(comPort);
        a.Long(DataStart + svKeyTable - 2, KeyTable);  // the key table's address in word 42
        operands(a);
        a.Op(Opcode::SYSTEM, call);
        // A negative third means the call has no third byte. Emitting one anyway would make the
        // machine take it for the next instruction instead of EXIT.
        if (third >= 0) a.Byte(uint8_t(third));
        a.Op(Opcode::EXIT);
        Load(a);
        // Each run gets a new reader, so changes to the card's ATR or resetAtStart take effect at
        // the next RunCall.
        if (withReader) m.cardReaders.EnterReader(2, std::make_unique<FakeReader>(card));
        return Run();
    }
    // A text placed at a fresh address and pushed as a fixed-length string reference.
    std::function<void(Assembler&)> Text(const Bytes& bytes) {
        // The address is fixed when Text is called, not when the returned function runs. The step
        // of size plus one keeps texts apart: after an 8-byte key at Texts, the next text lies at
        // Texts + 9. The function owns a copy of the bytes, so the argument may be a temporary.
        const uint16_t at = textAt;
        textAt = uint16_t(textAt + bytes.size() + 1);
        return [=](Assembler& a) {
            a.Data(at, std::string(bytes.begin(), bytes.end()));
            a.PushRef(uint16_t(bytes.size()), at);
        };
    }
    Bytes VarBytes() {
        const std::string s = DynamicText(Var);
        return Bytes(s.begin(), s.end());
    }

    KeyConsole keys;
    CardScript card;
    // Set to false in tests whose calls need no card, and where a missing reader is itself the
    // case.
    bool withReader = true;
    uint16_t textAt = Texts;
};

// ---- Shift and rotate ----------------------------------------------------------------------------

TEST_F(TerminalCallsTest, ShiftOperatorsChangeTheValueInPlace) {
    // Judging by the rows, 0 and 1 shift left, 2 and 3 shift right keeping the sign, 4 and 5 shift
    // right filling with zeros, 6 to 8 rotate left and 9 to 11 rotate right. A shift by the width
    // or more leaves 0, or all ones for a negative value under 2 and 3. Rotations take the count
    // modulo the width: 0x81 rotated by 9 in a byte equals a rotation by 1, giving 0x03.
    struct Case {
        uint8_t operation;
        uint32_t value;
        uint16_t count;
        uint32_t result;
    } cases[] = {
        {0, 0x0001, 15, 0x8000},         {0, 0x1234, 16, 0},             {0, 0x1234, 0xFFFF, 0},
        {1, 0x00000001, 31, 0x80000000}, {1, 0x12345678, 32, 0},
        {2, 0xFFF8, 1, 0xFFFC},          {2, 0x8000, 16, 0xFFFF},        {2, 0x7FFF, 40, 0},
        {3, 0x80000000, 4, 0xF8000000},  {3, 0x80000000, 32, 0xFFFFFFFF},
        {4, 0xFFF8, 1, 0x7FFC},          {4, 0xFFFF, 16, 0},
        {5, 0x80000000, 31, 1},          {5, 0x80000000, 32, 0},
        {6, 0x81, 1, 0x03},              {6, 0x81, 9, 0x03},
        {7, 0x8001, 1, 0x0003},          {7, 0x8001, 17, 0x0003},
        {8, 0x80000001, 4, 0x00000018},  {8, 0x12345678, 32, 0x12345678},
        {9, 0x03, 1, 0x81},              {10, 0x0003, 1, 0x8001},        {11, 0x00000018, 4, 0x80000001},
    };
    withReader = false;
    for (const Case& c : cases) {
        SCOPED_TRACE("operation " + std::to_string(c.operation) + " count " + std::to_string(c.count));
        // Bytes for RolB and RorB, Longs for 1, 3, 5, 8 and 11, Integers otherwise.
        const int bytes = c.operation == 6 || c.operation == 9 ? 1
                          : (c.operation < 6 && c.operation % 2 == 1) || c.operation == 8 || c.operation == 11 ? 4
                                                                                                            : 2;
        ASSERT_EQ(RunCall([&](Assembler& a) {
            if (bytes == 1) a.Op(Opcode::PUCCB, uint8_t(c.value));
            if (bytes == 2) a.OpW(Opcode::PUCWW, uint16_t(c.value));
            // A Long goes on the stack high word first, so 0x80000000 is pushed as 0x8000 and then
            // 0x0000. The count follows on top.
            if (bytes == 4) a.OpW(Opcode::PUCWW, uint16_t(c.value >> 16)).OpW(Opcode::PUCWW, uint16_t(c.value));
            a.OpW(Opcode::PUCWW, c.count);
        }, TerminalCall("Shift"), c.operation), "");
        EXPECT_EQ(m.sp, bytes) << "the count is popped, the value stays";
        // The value was the first thing pushed, so it lies at address 0 and is read there in its
        // own width.
        const uint32_t result = bytes == 1 ? m.ReadByte(0) : bytes == 2 ? Word(0) : Long(0);
        EXPECT_EQ(result, c.result);
    }
    // The next instruction follows the three-byte call; an unknown operation is a bad call.
    EXPECT_EQ(RunCall([](Assembler& a) { a.OpW(Opcode::PUCWW, 1).OpW(Opcode::PUCWW, 1); },
                      TerminalCall("Shift"), 12),
              "PCode error 19 at PC=0013");
}

// ---- DES blocks and certificates -----------------------------------------------------------------

TEST_F(TerminalCallsTest, DesBlocksByModeAndKeyLength) {
    // Expected blocks from openssl (des-ecb, des-ede-ecb, des-ede3-ecb).
    const Bytes key24 = Hex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
    // The sign of the mode picks the direction and its size the key: 1 and 56 use 8 key bytes, 3
    // and 112 use 16, and 168 uses 24. The second row adds surplus bytes to key and data and
    // expects the same block as the first, so only the leading 8 bytes of each may count.
    struct Case {
        int16_t mode;
        Bytes key, data, result;
    } cases[] = {
        {1, Hex("133457799BBCDFF1"), Hex("0123456789ABCDEF"), Hex("85E813540F0AB405")},
        {56, Hex("133457799BBCDFF1 AABB"), Hex("0123456789ABCDEF 9999"), Hex("85E813540F0AB405")},
        {-1, Hex("133457799BBCDFF1"), Hex("85E813540F0AB405"), Hex("0123456789ABCDEF")},
        {-56, Hex("133457799BBCDFF1"), Hex("85E813540F0AB405"), Hex("0123456789ABCDEF")},
        {0 + 3, Hex("0123456789ABCDEF FEDCBA9876543210"), Hex("0123456789ABCDEF"), Hex("1A4D672DCA6CB335")},
        {112, Hex("0123456789ABCDEF FEDCBA9876543210"), Hex("0123456789ABCDEF"), Hex("1A4D672DCA6CB335")},
        {-112, Hex("0123456789ABCDEF FEDCBA9876543210"), Hex("1A4D672DCA6CB335"), Hex("0123456789ABCDEF")},
        {168, key24, Hex("0123456789ABCDEF"), Hex("691747FD88B6D228")},
        {-168, key24, Hex("691747FD88B6D228"), Hex("0123456789ABCDEF")},
    };
    withReader = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Starts again at the first text address, since otherwise the texts of successive rows
        // would creep toward the key table.
        textAt = Texts;
        const auto key = Text(c.key), data = Text(c.data);
        ASSERT_EQ(RunCall([&](Assembler& a) {
            a.OpW(Opcode::PUCWW, uint16_t(c.mode));
            key(a);
            data(a);
            a.PushVar(Var);
        }, TerminalCall("DES")), "");
        EXPECT_EQ(VarBytes(), c.result);
    }
}

TEST_F(TerminalCallsTest, DesAndCertificateRefuseBadOperands) {
    // Three kinds of refusal: a mode outside the accepted set, data shorter than one 8-byte block,
    // and a key shorter than the mode needs. A 15-byte key misses the 16 bytes of mode 112 by one,
    // and 16 bytes are too few for 168.
    struct Case {
        uint8_t call;
        int16_t mode;
        size_t keyLength, dataLength;
        int error;
    } cases[] = {
        {TerminalCall("DES"), 0, 8, 8, cardcomm::pcBadSystemCall},
        {TerminalCall("DES"), 2, 24, 8, cardcomm::pcBadSystemCall},
        {TerminalCall("DES"), 1, 8, 7, cardcomm::pcBadStringCall},
        {TerminalCall("DES"), 112, 15, 8, cardcomm::pcBadKey},
        {TerminalCall("DES"), -168, 16, 8, cardcomm::pcBadKey},
        {TerminalCall("Certificate"), 0, 7, 8, cardcomm::pcBadKey},
    };
    withReader = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.call) + " mode " + std::to_string(c.mode));
        textAt = Texts;
        // Only the lengths matter here, so key and data are filled with arbitrary repeated bytes.
        const auto key = Text(Bytes(c.keyLength, 0x11)), data = Text(Bytes(c.dataLength, 0x22));
        RunCall([&](Assembler& a) {
            // Certificate takes no mode word. Pushing one would leave an extra operand below its
            // strings.
            if (c.call == TerminalCall("DES")) a.OpW(Opcode::PUCWW, uint16_t(c.mode));
            key(a);
            data(a);
            a.PushVar(Var);
        }, c.call);
        EXPECT_EQ(PCodeError(), c.error);
    }
}

TEST_F(TerminalCallsTest, CertificateIsAPaddedCbcMacUnderTheFirstKeyBytes) {
    // openssl: des-ede-cbc (first 16 of 20 key bytes) and des-cbc, zero IV, over the data
    // extended by 80 and zero bytes; the last block.
    struct Case {
        // The 5 data bytes of the first row are padded to 48 45 4C 4C 4F 80 00 00. The second row
        // has exactly 8 bytes, the case where the padding finds no room in the data's own block. A
        // 20-byte key selects triple DES with its first 16 bytes, an 8-byte key single DES.
        Bytes key, data, mac;
    } cases[] = {
        {Hex("0123456789ABCDEF FEDCBA9876543210 11223344"), Hex("48454C4C4F"), Hex("2871F14123E0921C")},
        {Hex("133457799BBCDFF1"), Hex("01234567890ABCDE"), Hex("93C4178B5900DE90")},
    };
    withReader = false;
    for (const Case& c : cases) {
        textAt = Texts;
        const auto key = Text(c.key), data = Text(c.data);
        ASSERT_EQ(RunCall([&](Assembler& a) {
            key(a);
            data(a);
            a.PushVar(Var);
        }, TerminalCall("Certificate")), "");
        EXPECT_EQ(VarBytes(), c.mac);
    }
}

// ---- Keys, time, seeds, switches -----------------------------------------------------------------

TEST_F(TerminalCallsTest, InKeyStoresNothingACharacterOrModifierAndKeyCode) {
    // A code without a high byte gives one character. Otherwise the first text byte is the high
    // byte shifted right by one and the second is the low byte: 0x570 gives 5 >> 1 = 2 and 70, and
    // 0xD24 gives 0xD >> 1 = 6 and 24.
    struct Case {
        uint16_t key;
        Bytes text;
    } cases[] = {
        {0, {}},
        {'A', Hex("41")},
        {0xE9, Hex("E9")},
        {0x570, Hex("02 70")},   // Ctrl+F1
        {0x370, Hex("01 70")},   // Shift+F1
        {0xD24, Hex("06 24")},   // Ctrl+Alt+Home
    };
    withReader = false;
    for (const Case& c : cases) {
        // A key left over from the row before would be delivered first and shift every later
        // result by one.
        keys.keys.clear();
        if (c.key) keys.keys.push_back(c.key);
        ASSERT_EQ(RunCall([](Assembler& a) { a.PushVar(Var); }, TerminalCall("InKey$")), "");
        EXPECT_EQ(VarBytes(), c.text) << c.key;
    }
}


TEST_F(TerminalCallsTest, TimeTextIsTheLocalTimeInTwentyFourCharacters) {
    withReader = false;
    auto timeText = [&](const char* zone) {
        // The zone holds only while the guard lives, so the two calls see different zones and
        // later tests see neither.
        const ScopedEnvironment guard("TZ", zone);
        EXPECT_EQ(RunCall([](Assembler& a) { a.PushVar(Var); }, TerminalCall("Time$")), "");
        return DynamicText(Var);
    };
    std::string utc, east;
    time_t before = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {  // again if the second turned in between
        before = time(nullptr);
        utc = timeText("UTC0");
        // POSIX zone strings count westward, so XYZ-3 is three hours ahead of UTC, not behind it.
        east = timeText("XYZ-3");
        // Characters 17 and 18 are the seconds. If they agree, the two texts are taken as the same
        // moment and their hours can be compared.
        if (utc.substr(17, 2) == east.substr(17, 2)) break;
    }
    ASSERT_EQ(utc.size(), 24u);
    EXPECT_TRUE(platform::RegexMatch(utc, platform::Regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                          "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
        << utc;
    tm expected{};
    gmtime_r(&before, &expected);
    EXPECT_EQ(utc.substr(20), std::to_string(expected.tm_year + 1900));
    const int hourUtc = std::stoi(utc.substr(11, 2)), hourEast = std::stoi(east.substr(11, 2));
    // Adding 24 before the modulo handles midnight between the zones: 22 in UTC and 01 in the east
    // give (1 - 22 + 24) % 24 = 3.
    EXPECT_EQ((hourEast - hourUtc + 24) % 24, 3) << utc << " / " << east;
}

// Lives outside the fixture because the plain function below has no access to a test object. It
// therefore keeps its contents until a test clears it.
std::vector<Bytes> seeds;
void TerminalRecordSeed(const uint8_t* seed, size_t n) { seeds.push_back(Bytes(seed, seed + n)); }

TEST_F(TerminalCallsTest, SeedsRestartTheGeneratorWithTheProgramsBytes) {
    withReader = false;
    // Seeds are recorded instead of used, and requests for random bytes leave the output buffer
    // untouched.
    SetRandomSource({TerminalRecordSeed, [](uint8_t*, size_t) {}});
    seeds.clear();
    // The two words form the Long 0x01020304, high word first. The expected seed 04 03 02 01 shows
    // that the call reverses this to least significant byte first.
    RunCall([](Assembler& a) { a.OpW(Opcode::PUCWW, 0x0102).OpW(Opcode::PUCWW, 0x0304); },
            TerminalCall("LongSeed"));
    const auto seedText = Text(Hex("AA BB CC"));
    RunCall(seedText, TerminalCall("StringSeed"));
    // The random source is not part of the fixture, so the process generator must be put back for
    // later tests. This comes before the ASSERT below, which leaves the test at once when it
    // fails.
    SetRandomSource({[](const uint8_t* s, size_t n) { cardcomm::ProcessRandomInit(s, n); },
                     [](uint8_t* out, size_t n) { cardcomm::ProcessRandomGetBytes(out, n); }});
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[0], Hex("04 03 02 01"));  // the Long's bytes, least significant first
    EXPECT_EQ(seeds[1], Hex("AA BB CC"));
}

TEST_F(TerminalCallsTest, SwitchesAndTheCardTimeout) {
    withReader = false;
    RunCall([](Assembler&) {}, TerminalCall("DisableEncrypt"));
    EXPECT_FALSE(m.autoEncryption);
    RunCall([](Assembler&) {}, TerminalCall("EnableEncrypt"));
    EXPECT_TRUE(m.autoEncryption);
    RunCall([](Assembler&) {}, TerminalCall("DisableOvCheck"));
    EXPECT_FALSE(m.overflowCheck);
    RunCall([](Assembler&) {}, TerminalCall("EnableOvCheck"));
    EXPECT_TRUE(m.overflowCheck);

    // The card time-out is given in seconds and stored in milliseconds, so 254 becomes 254000. The
    // value 255 is the exception: it gives 1000000000 and not 255000, and 254 is tested as the
    // last ordinary value beside it.
    for (const auto& [seconds, ms] : {std::pair{10, 10000u}, {255, 1000000000u}, {0, 0u}, {254, 254000u}}) {
        const uint8_t t = uint8_t(seconds);
        RunCall([t](Assembler& a) { a.Op(Opcode::PUCCB, t); }, TerminalCall("WTX"));
        EXPECT_EQ(m.cardReaders.minimumWaitingTime, ms) << int(t);
    }
    EXPECT_EQ(RunCall([](Assembler&) {}, TerminalCall("WriteEeprom")), "");
    EXPECT_EQ(m.writeBacks, 1);
    // Key has no row of its own.
    RunCall([](Assembler&) {}, TerminalCall("Key"));
    EXPECT_EQ(PCodeError(), cardcomm::pcBadSystemCall);
}

TEST_F(TerminalCallsTest, AKeyFileReplacesOnlyTheKeysItHolds) {
    withReader = false;
    TempFolder folder;
    const std::string path = folder / "keys.txt";
    {
        cardcomm::KeyData file;
        const Bytes five = Hex("0102030405060708");
        file.SetKey(5, five.data(), uint16_t(five.size()), cardcomm::KeyData::kNoUsage);
        // Only polynomial A is set before saving. Polynomial B is left out on purpose, so that the
        // check further down can see the machine's own value survive.
        file.polynomialA = 0x11223344;
        file.SaveKeyFile(path.c_str());
    }
    const auto name = Text(Bytes(path.begin(), path.end()));
    ASSERT_EQ(RunCall([&](Assembler& a) {
        // Key 3 is already there: a heap block with 2 bytes AB CD.
        a.Data(KeyTable + 6, "");
        name(a);
    }, TerminalCall("KeyFile"), -1), "");
    EXPECT_EQ(m.SysByte(sv::FileError), 0);
    uint16_t length = 0;
    const uint8_t* key = m.GetKey(5, length);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Bytes(key, key + length), Hex("0102030405060708"));
    // Key 4 is not in the file, and loading key 5 must not make its neighbour appear.
    EXPECT_EQ(m.GetKeyLength(4), 0);
    EXPECT_EQ(m.ReadLong(DataStart + svPolynomialA), 0x11223344u);
    EXPECT_EQ(m.ReadLong(DataStart + svPolynomialB), 0u) << "a polynomial the file lacks stays";

    // A file that does not exist ends in FileError; the program goes on.
    textAt = Texts;
    const auto missing = Text(Hex("6E6F6E65"));
    ASSERT_EQ(RunCall(missing, TerminalCall("KeyFile")), "");
    EXPECT_EQ(m.SysByte(sv::FileError), cardcomm::feFileNotFound);
}

// ---- The card-reader calls --------------------------------------------------------------------------

TEST_F(TerminalCallsTest, ResetCardStoresTheHistoricalBytesOnly) {
    ASSERT_EQ(RunCall([](Assembler& a) {
        // Algorithm starts out nonzero, since a zero after the reset would prove nothing
        // otherwise.
        a.OpW(Opcode::RDATA, uint16_t(DataStart + sv::Algorithm)).Byte(1).Byte(0x31);
        a.PushVar(Var);
    }, TerminalCall("ResetCard")), "");
    // The ATR is 3B 02 14 50, where the low digit of 02 announces two historical bytes. The header
    // 3B 02 must not reach the variable.
    EXPECT_EQ(VarBytes(), Hex("14 50"));
    EXPECT_EQ(m.SysWord(sv::SW1SW2), 0x9000);
    // The call pops its string reference and leaves the status word as its result, so with nothing
    // else pushed it lies at address 0.
    EXPECT_EQ(Word(0), 0x9000);
    EXPECT_EQ(m.SysByte(sv::Algorithm), 0) << "a reset ends the reader's encryption";
}

TEST_F(TerminalCallsTest, ReaderFailuresEndInSw1Sw2AndTheResult) {
    card.present = false;
    ASSERT_EQ(RunCall([](Assembler& a) {
        a.Data(Texts, "old");
        // Fills the variable first, so that an empty result shows the call cleared it and not that
        // it was empty all along.
        a.PushRef(3, Texts).PushVar(Var).Op(Opcode::COPY_S);
        a.PushVar(Var);
    }, TerminalCall("ResetCard")), "");
    EXPECT_EQ(VarBytes(), Bytes{}) << "the destination is emptied first";
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swNoCardInReader);
    EXPECT_EQ(Word(0), cardcomm::swNoCardInReader);

    ASSERT_EQ(RunCall([](Assembler&) {}, TerminalCall("CardInReader")), "");
    EXPECT_EQ(Word(0), cardcomm::swNoCardInReader);

    // A port without a reader: whatever the manager says, in both places.
    ASSERT_EQ(RunCall([](Assembler&) {}, TerminalCall("CardInReader"), -1, 3), "");
    EXPECT_NE(m.SysWord(sv::SW1SW2), 0x9000);
    // The test does not fix the exact code, but it must be neither success nor the general reader
    // error.
    EXPECT_NE(m.SysWord(sv::SW1SW2), cardcomm::swCardReaderError);
    EXPECT_EQ(Word(0), m.SysWord(sv::SW1SW2));
}

TEST_F(TerminalCallsTest, CardReaderNameAndClosing) {
    ASSERT_EQ(RunCall([](Assembler& a) { a.PushVar(Var); }, TerminalCall("CardReader")), "");
    EXPECT_EQ(DynamicText(Var), "Fake Reader 7");
    EXPECT_EQ(Word(0), 0x9000);

    ASSERT_EQ(RunCall([](Assembler& a) {
        // These two calls run ahead of the one RunCall appends, so the program makes three. Each
        // leaves a 2-byte result, which puts them at addresses 0, 2 and 4 in call order.
        a.Op(Opcode::SYSTEM, TerminalCall("CardInReader"));
        a.Op(Opcode::SYSTEM, TerminalCall("CloseCardReader"));
    }, TerminalCall("CardInReader")), "");
    // The first check succeeded, the close succeeded, then the reader was gone.
    EXPECT_EQ(Word(0), 0x9000);
    EXPECT_EQ(Word(2), 0x9000);
    EXPECT_NE(Word(4), 0x9000);
}

TEST_F(TerminalCallsTest, PcscCallsWithoutAPcscModuleSayNotImplemented) {
    withReader = false;
    ASSERT_EQ(RunCall([](Assembler&) {}, TerminalCall("PcscCount")), "");
    // The result here is the number of readers, not a status. The failure can therefore be seen
    // only in SW1SW2, and a program that looks at the count alone sees zero readers.
    EXPECT_EQ(Word(0), 0);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swNotImplemented);
    ASSERT_EQ(RunCall([](Assembler& a) { a.OpW(Opcode::PUCWW, 0).PushVar(Var); }, TerminalCall("PcscReader")), "");
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swNotImplemented);
    EXPECT_EQ(DynamicText(Var), "");
}

// ---- MISC: the reader of ComPort ---------------------------------------------------------------------

TEST_F(TerminalCallsTest, ExtendedCommandsAndTheLeAdjustment) {
    // A library procedure is called as SYSTEM with the library's number, and the third byte picks
    // the procedure.
    const uint8_t misc = uint8_t(pcode::LibraryNumber("MISC"));
    // In the extended form a 00 follows the four header bytes, then lengths take two bytes: 00 02
    // for the data AB, 01 00 for an Le of 256. An Le of -1 sends no Le field. With adjustment on,
    // receiving 2 bytes where 256 were asked for turns the status 9000 into 6102; with it off,
    // 9000 stays.
    struct Case {
        std::string data;
        int16_t le;
        bool adjust;
        Bytes sent;
        uint16_t status;
    } cases[] = {
        {"", 256, true, Hex("00 A4 04 00 00 01 00"), 0x6102},  // 2 bytes instead of 256
        {"", 256, false, Hex("00 A4 04 00 00 01 00"), 0x9000},
        {"AB", -1, true, Hex("00 A4 04 00 00 00 02 41 42"), 0x9000},
        {"AB", 16, false, Hex("00 A4 04 00 00 00 02 41 42 00 10"), 0x9000},
    };
    card.resetAtStart = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data + " " + std::to_string(c.le));
        // The log must hold this row's command alone for the count of one below to be right.
        card.sent.clear();
        ASSERT_EQ(RunCall([&](Assembler& a) {
            if (!c.data.empty()) {
                a.Data(Texts, c.data);
                a.PushRef(uint16_t(c.data.size()), Texts).PushVar(Var).Op(Opcode::COPY_S);
            }
            a.OpW(Opcode::PUCWW, c.adjust ? 1 : 0).Op(Opcode::SYSTEM, misc).Byte(243);
            // Procedure 243 leaves its argument word on the stack. Removing those 2 bytes puts the
            // result slot of the next call at address 0, where the checks read it.
            a.Op(Opcode::ADDSP, uint8_t(-2));
            // A recognisable filler, so that a slot the call never wrote cannot pass for a status.
            a.OpW(Opcode::PUCWW, 0x5555);                             // result
            a.OpW(Opcode::PUCWW, 0x00A4).OpW(Opcode::PUCWW, 0x0400);  // CLA INS P1 P2
            a.OpW(Opcode::PUCWW, uint16_t(c.le));
            // The same variable supplies the command data and receives the response, so afterwards
            // it holds 01 02 without the status bytes.
            a.PushVar(Var);
        }, misc, 242), "");
        ASSERT_EQ(card.sent.size(), 1u);
        EXPECT_EQ(card.sent[0], c.sent);
        EXPECT_EQ(Word(0), c.status);
        EXPECT_EQ(m.SysWord(sv::SW1SW2), c.status);
        EXPECT_EQ(VarBytes(), Hex("01 02"));
    }

    // Without a reset card the status word lands in both places and the variable stays.
    card.resetAtStart = false;
    ASSERT_EQ(RunCall([&](Assembler& a) {
        a.Data(Texts, "XY");
        a.PushRef(2, Texts).PushVar(Var).Op(Opcode::COPY_S);
        a.OpW(Opcode::PUCWW, 0x5555).OpW(Opcode::PUCWW, 0x00A4).OpW(Opcode::PUCWW, 0x0400);
        a.OpW(Opcode::PUCWW, 0xFFFF).PushVar(Var);
    }, misc, 242), "");
    EXPECT_EQ(Word(0), cardcomm::swCardNotReset);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swCardNotReset);
    EXPECT_EQ(DynamicText(Var), "XY");
}

TEST_F(TerminalCallsTest, RawExchangeProtocolAndFrames) {
    const uint8_t misc = uint8_t(pcode::LibraryNumber("MISC"));
    // A raw exchange knows no status word, so all four bytes must arrive in the variable, the last
    // two included.
    card.response = Hex("3B 02 14 50");
    ASSERT_EQ(RunCall([&](Assembler& a) {
        a.Data(Texts, "\xAA\xBB");
        a.PushRef(2, Texts).PushVar(Var).Op(Opcode::COPY_S);
        // The variable is both the bytes to send and the place for the answer. The word after it
        // is the largest answer wanted, with 0xFFFF read as -1.
        a.PushVar(Var).OpW(Opcode::PUCWW, 0xFFFF);
    }, misc, 240), "");
    ASSERT_EQ(card.sent.size(), 1u);
    EXPECT_EQ(card.sent[0], Hex("AA BB"));
    EXPECT_EQ(card.rooms, std::vector<uint16_t>{254}) << "-1: the room of a contact reader";
    EXPECT_EQ(VarBytes(), Hex("3B 02 14 50"));

    // The protocol of the reset card (T=0), and 255 with the failure when it was not reset.
    card.resetAtStart = true;
    // The pushed 0x77 is the one-byte result slot. It differs from both expected answers, 0 and
    // 255, so an unwritten slot fails the check.
    ASSERT_EQ(RunCall([](Assembler& a) { a.Op(Opcode::PUCCB, 0x77); }, misc, 108), "");
    EXPECT_EQ(m.ReadByte(0), 0);
    card.resetAtStart = false;
    ASSERT_EQ(RunCall([](Assembler& a) { a.Op(Opcode::PUCCB, 0x77); }, misc, 108), "");
    EXPECT_EQ(m.ReadByte(0), 255);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swCardNotReset);

    ASSERT_EQ(RunCall([](Assembler&) {}, misc, 241), "");
    EXPECT_EQ(card.shortFrames, 1);
    // A reader without contactless frames says so in SW1SW2; the program goes on.
    ASSERT_EQ(RunCall([](Assembler&) {}, misc, 247), "");
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swCardReaderError);
}

}  // namespace
