// Reader requests, the XMIT instruction with its encryption, and the SHA-1 library. The card is a
// scripted reader; DES results are checked against openssl, the keystream and the CRC against
// small implementations written here from their definitions.
#include "Harness.h"


#include "testsupport/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace oldrunner::test {
namespace {

ScriptedReader* Install(TerminalMachine& machine, int16_t number = 1) {
    auto reader = std::make_unique<ScriptedReader>();
    ScriptedReader* raw = reader.get();
    machine.readers.InstallReader(number, std::move(reader));
    return raw;
}

std::vector<std::pair<int, std::string>> traced;

TEST(OldReaderCalls, NamePresenceAndReset) {
    const char* code =
        "PUCCB 0xFF\nPUCWW v0\nSYSTEM 0x45\nPOEWW v4\n"  // CardReader
        "SYSTEM 0x46\nPOEWW v5\n"                      // CardInReader
        "PUCCB 0xFF\nPUCWW v1\nSYSTEM 0x47\nPOEWW v6\nEXIT";  // ResetCard
    auto machine = LoadFixture(code);
    ASSERT_TRUE(machine);
    Install(*machine);
    machine->SetVar(kVarComPort, 1);
    machine->SetVar(kVarAlgorithm, 0x21);
    traced.clear();
    traceCallback = [](const uint8_t* bytes, uint16_t length, int kind) {
        traced.emplace_back(kind, Hex({bytes, bytes + length}));
    };
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    traceCallback = nullptr;
    // The whole answer to reset is traced before it is cut to its historical bytes.
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0], (std::pair<int, std::string>{0, "3B024142"}));
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1040}), "Scripted reader");
    EXPECT_EQ(machine->Word(0x1048), 0x9000);
    EXPECT_EQ(machine->Word(0x104A), 0x9000);
    EXPECT_EQ(machine->Word(0x104C), 0x9000);
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1042}), "AB");  // historical bytes of 3B 02 41 42
    EXPECT_EQ(machine->Var(kVarAlgorithm), 0);

    struct Case {
        int port;
        uint16_t status;
    } cases[] = {{1, 0x678F}, {0, 0x678F}, {5, 0x678F}, {99, 0x678F}, {201, 0x678F}};
    PrivateRegistry registry;
    MapComPort(1, kMissingDevice);  // a device this machine does not have
    for (const auto& c : cases) {
        auto bare = LoadFixture(code);
        ASSERT_TRUE(bare);
        bare->SetVar(kVarComPort, uint8_t(c.port));
        ASSERT_EQ(RunFixture(*bare), kStepEnd);
        EXPECT_EQ(bare->Word(0x1048), c.status) << c.port;
        EXPECT_EQ(bare->Word(0x104C), c.status) << c.port;
        EXPECT_EQ(bare->VarWord(kVarSW1), c.status) << c.port;
    }
}

TEST(OldReaderCalls, CardGoneEndsTheEncryption) {
    auto machine = LoadFixture("SYSTEM 0x46\nEXIT");
    ASSERT_TRUE(machine);
    Install(*machine)->hasCard = false;
    machine->SetVar(kVarComPort, 1);
    machine->SetVar(kVarAlgorithm, 0x11);
    machine->SetVar(kVarKeyNumber, 3);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->Word(0), 0x6784);
    EXPECT_EQ(machine->Var(kVarAlgorithm), 0);
    EXPECT_EQ(machine->Var(kVarKeyNumber), 0);
}

// XMIT fixtures: the command block is pushed byte by byte. Key 5 is 8 bytes, key 6 16 bytes.
const std::string kKeys =
    ".seg SYS+37\n.word keytable\n"
    ".seg 0x1200\nkeytable: .space 512\n"
    ".seg keytable+10\n.word key5-1\n"
    ".seg keytable+12\n.word key6-1\n"
    ".seg keytable+14\n.word key7-1\n"
    ".seg 0x1400\n.byte 8\nkey5: .byte 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF\n"
    ".byte 16\nkey6: .byte 1,2,3,4,5,6,7,8, 9,10,11,12,13,14,15,16\n"
    ".byte 4\nkey7: .byte 1,2,3,4\n"
    ".seg 0x1500\ntext: .byte \"XYZ\"\n"
    ".seg SYS+21\n.long 0xFFFFFFFF, 0xFFFFFFFF\n";  // polynomials not loaded

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += "PUCCB " + std::to_string(b) + "\n";
    return out;
}

// START: C0 10 <algorithm> <key> 04 <terminal random 11 22 33 44> Le 04; then the status into v7.
std::string Start(int algorithm, int key) {
    return Bytes({0xC0, 0x10, algorithm, key, 4, 0x11, 0x22, 0x33, 0x44, 4}) + "XMIT 1, 4\nADDSP -4\nPOEWW v7\n";
}

TEST(OldXmit, PlainCommandWithLeAndResponseIntoTheDataArea) {
    auto machine = LoadFixture(Bytes({0xC0, 0xCA, 0x01, 0x02, 0, 0, 0, 0, 0, 4}) + "XMIT 1, 4\nEXIT");
    ASSERT_TRUE(machine);
    auto* reader = Install(*machine);
    reader->cardState = kCardReset;
    reader->respond = [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{1, 2, 3, 4, 5, 0x90, 0x00}; };
    machine->SetVar(kVarComPort, 1);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    ASSERT_EQ(reader->commands.size(), 1u);
    EXPECT_EQ(Hex(reader->commands[0]), "C0CA010204");  // Lc 0: header and Le
    // SW1 SW2, then the data area (4 bytes: the response cut to the room the program gave).
    EXPECT_EQ(StackHex(*machine), "900001020304");
    EXPECT_EQ(machine->Var(kVarResponseLength), 5);
    EXPECT_EQ(machine->VarWord(kVarSW1), 0x9000);
}

TEST(OldXmit, StringDataAndCardStates) {
    // Case 2 with the string "XYZ" as data: Lc becomes 3.
    const std::string code = Bytes({0xC0, 0xD8, 7, 0, 0, 0xFF}) + "PUCWW v0\nPUCCB 0\nXMIT 2, 3\nEXIT";
    for (uint8_t state : {kNoCard, kCardPresent, kCardPulled, kCardReset}) {
        auto machine = LoadFixture("PUCCB 3\nPUCWW text\nPUCCB 0xFF\nPUCWW v0\nCOPY$\n" + code, kKeys);
        ASSERT_TRUE(machine);
        auto* reader = Install(*machine);
        reader->cardState = state;
        machine->SetVar(kVarComPort, 1);
        ASSERT_EQ(RunFixture(*machine), kStepEnd);
        const uint16_t expected = state == kNoCard ? 0x6784 : state == kCardPresent ? 0x6788
                                : state == kCardPulled ? 0x6785 : 0x9000;
        EXPECT_EQ(machine->Word(0), expected) << int(state);
        EXPECT_EQ(machine->sp, 5) << int(state);
        if (state == kCardReset) {
            ASSERT_EQ(reader->commands.size(), 1u);
            EXPECT_EQ(Hex(reader->commands[0]), "C0D807000358595A");
        }
    }
}

TEST(OldXmit, StartCommandsThatAreRefusedOrSentPlain) {
    struct Case {
        const char* name;
        std::string code;
        uint16_t status;
        size_t sent;
        uint8_t algorithm;
    } cases[] = {
        {"no key", Start(0x21, 9), 0x6789, 0, 0},
        {"key too short", Start(0x21, 7), 0x6613, 0, 0},
        {"triple DES needs 16 bytes", Start(0x22, 5), 0x6613, 0, 0},
        {"polynomials not loaded", Start(0x11, 5), 0x678A, 0, 0},
        {"DES", Start(0x21, 5), 0x9000, 1, 0x21},
        {"P1 0 with a 16-byte key", Start(0, 6), 0x9000, 1, 0x22},
        {"P1 0 with an 8-byte key", Start(0, 5), 0x9000, 1, 0x21},
        {"unknown algorithm goes plain", Start(0x33, 5), 0x9000, 1, 0},
        {"switch off", "SYSTEM 0x4B\n" + Start(0x21, 5), 0x9000, 1, 0},
        {"five data bytes", Bytes({0xC0, 0x10, 0x21, 5, 5, 1, 2, 3, 4, 5, 4}) + "XMIT 1, 5\nADDSP -5\nPOEWW v7\n",
         0x9000, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto machine = LoadFixture(c.code + "EXIT", kKeys);
        ASSERT_TRUE(machine);
        auto* reader = Install(*machine);
        reader->cardState = kCardReset;
        reader->respond = [](const std::vector<uint8_t>&) {
            return std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0x90, 0x00};
        };
        machine->SetVar(kVarComPort, 1);
        ASSERT_EQ(RunFixture(*machine), kStepEnd);
        EXPECT_EQ(machine->Word(0x104E), c.status);
        EXPECT_EQ(reader->commands.size(), c.sent);
        EXPECT_EQ(machine->Var(kVarAlgorithm), c.algorithm);
        if (c.sent) {
            EXPECT_EQ(Hex(reader->commands[0]).substr(0, 4), "C010");
        }
    }
}

// openssl's DES in CBC mode without padding (data a multiple of 8 bytes), hex in and out.
std::string OpensslDes(bool encrypt, const std::string& key, const std::string& iv, const std::string& data) {
    return OpensslEnc(std::string(encrypt ? "-e" : "-d") + " -des-cbc -K " + key + " -iv " + iv, data);
}

TEST(OldXmit, DesSessionEncryptsCommandsAndChecksResponses) {
    if (!HaveOpensslDes()) GTEST_SKIP() << "openssl with the legacy DES is needed";
    const std::string key = "0123456789ABCDEF";
    // START, then a case-1 command with Lc 8 and Le 8: the new data is header, Lc, data, Le,
    // 00 00 (16 bytes), followed by Le.
    auto machine = LoadFixture(Start(0x21, 5) +
                                   Bytes({0xC0, 0x20, 0x01, 0x02, 8, 1, 2, 3, 4, 5, 6, 7, 8, 8}) +
                                   "XMIT 1, 8\nEXIT",
                               kKeys);
    ASSERT_TRUE(machine);
    auto* reader = Install(*machine);
    reader->cardState = kCardReset;
    std::string chain;
    std::string sentData;
    reader->respond = [&](const std::vector<uint8_t>& command) -> std::vector<uint8_t> {
        if (command[1] == 0x10) return {0xA1, 0xA2, 0xA3, 0xA4, 0x90, 0x00};
        sentData = Hex({command.begin() + 5, command.begin() + 21});
        // The card answers DD EE .. with the status copied and six zeros, enciphered on.
        const std::string plain = "DDEEDDEEDDEEDDEE" "9000000000000000";
        auto response = FromHex(OpensslDes(true, key, sentData.substr(sentData.size() - 16), plain));
        response.push_back(0x90);
        response.push_back(0x00);
        return response;
    };
    machine->SetVar(kVarComPort, 1);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    ASSERT_EQ(reader->commands.size(), 2u);
    // Chaining value: terminal random 11 22, card random A1..A4, terminal random 33 44.
    const std::string expected =
        OpensslDes(true, key, "1122A1A2A3A43344", "C020010208010203" "0405060708080000");
    EXPECT_EQ(Hex(reader->commands[1]).substr(0, 10), "C020010210");
    EXPECT_EQ(reader->commands[1].size(), 22u);
    EXPECT_EQ(reader->commands[1].back(), 8);
    EXPECT_EQ(sentData, expected);
    // The response: data DD EE DD EE DD EE DD EE, then SW1 SW2, into the data area.
    EXPECT_EQ(StackHex(*machine), "9000DDEEDDEEDDEEDDEE");
    EXPECT_EQ(machine->Var(kVarResponseLength), 8);
    EXPECT_EQ(machine->VarWord(kVarSW1), 0x9000);
}

// The keystream generator from its definition: two Galois registers shifting right.
struct Keystream {
    uint32_t p1, s1, p2, s2;
    static void Clock(uint32_t& s, uint32_t p) { s = (s & 1) ? (s >> 1) ^ p : s >> 1; }
    int Bit() {
        while (!(s2 & 1)) {
            s2 >>= 1;
            Clock(s1, p1);
        }
        Clock(s2, p2);
        const int out = int(s1 & 1);
        Clock(s1, p1);
        return out;
    }
    uint8_t Byte() {
        uint8_t b = 0;
        for (int i = 0; i < 8; ++i) b = uint8_t(b << 1 | Bit());
        return b;
    }
};

// The command CRC from its definition: reflected register, polynomial 0xCA00, from 0.
uint16_t Crc(const std::vector<uint8_t>& bytes) {
    uint16_t r = 0;
    for (uint8_t b : bytes)
        for (int i = 0; i < 8; ++i) {
            const int bit = (b >> i) & 1;
            r = ((bit ^ r) & 1) ? uint16_t((r >> 1) ^ 0xCA00) : uint16_t(r >> 1);
        }
    return r;
}

TEST(OldXmit, CommandCrcMatchesItsDefinition) { EXPECT_EQ(Crc({'a', 'b', 'c'}), 0xC12F); }

TEST(OldXmit, KeystreamSessionWithRandomWordAndCrc) {
    const std::string polynomials = ".seg SYS+21\n.long 0xA3000000, 0xD0000001\n";
    auto machine = LoadFixture(Start(0x12, 5) + Bytes({0xC0, 0x30, 0, 0, 2, 0x55, 0x66, 1}) + "XMIT 1, 2\nEXIT",
                               kKeys + polynomials);
    ASSERT_TRUE(machine);
    auto* reader = Install(*machine);
    reader->cardState = kCardReset;
    Keystream card{};
    std::vector<uint8_t> plainCommand;
    reader->respond = [&](const std::vector<uint8_t>& command) -> std::vector<uint8_t> {
        if (command[1] == 0x10) {
            // Key 5: 01 23 45 67 89 AB CD EF; terminal random 11 22 33 44; card random A1..A4.
            card.p1 = 0xA3000000;
            card.p2 = 0xD0000001;
            card.s1 = (uint32_t((0x11 ^ 0x01) & 0x7F) << 24 | uint32_t(0x22 ^ 0x23) << 16 |
                       uint32_t(0xA1 ^ 0x45) << 8 | uint32_t(0xA2 ^ 0x67)) & 0x7FFFFFFF;
            card.s2 = uint32_t(0xA3 ^ 0x89) << 24 | uint32_t(0xA4 ^ 0xAB) << 16 |
                      uint32_t(0x33 ^ 0xCD) << 8 | uint32_t(0x44 ^ 0xEF);
            return {0xA1, 0xA2, 0xA3, 0xA4, 0x90, 0x00};
        }
        plainCommand = command;
        for (size_t i = 5; i < 5u + plainCommand[4]; ++i) plainCommand[i] ^= card.Byte();
        // Answer 77 with a random word and the CRC over data, random word, SW1, SW2.
        std::vector<uint8_t> body = {0x77, 0x12, 0x34};
        std::vector<uint8_t> crcInput = body;
        crcInput.insert(crcInput.end(), {0x90, 0x00});
        const uint16_t crc = Crc(crcInput);
        body.push_back(uint8_t(crc >> 8));
        body.push_back(uint8_t(crc));
        for (auto& b : body) b ^= card.Byte();
        body.insert(body.end(), {0x90, 0x00});
        return body;
    };
    machine->SetVar(kVarComPort, 1);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->Word(0x104E), 0x9000);
    ASSERT_EQ(reader->commands.size(), 2u);
    // Header, Lc 6, data 55 66, a random word, the CRC over header, Lc 2, data, random word and
    // Le, then Le.
    ASSERT_EQ(plainCommand.size(), 12u);
    EXPECT_EQ(Hex({plainCommand.begin(), plainCommand.begin() + 7}), "C030000006" "5566");
    std::vector<uint8_t> crcInput = {0xC0, 0x30, 0, 0, 2, 0x55, 0x66, plainCommand[7], plainCommand[8], 1};
    EXPECT_EQ(plainCommand[9] << 8 | plainCommand[10], Crc(crcInput));
    EXPECT_EQ(plainCommand[11], 1);
    // The response's data byte arrives in the data area, the trailer removed.
    EXPECT_EQ(StackHex(*machine), "90007766");
    EXPECT_EQ(machine->Var(kVarResponseLength), 1);
}

TEST(OldXmit, KeystreamCrcSessionRefusesLongCommands) {
    const std::string polynomials = ".seg SYS+21\n.long 0xA3000000, 0xD0000001\n";
    std::string code = Start(0x12, 5) + "PUCCB 0xC0\nPUCCB 0x30\nPUCCB 0\nPUCCB 0\nPUCCB 252\nADDSP 100\nADDSP 100\nADDSP 52\nPUCCB 0\nXMIT 0, 252\nEXIT";
    auto machine = LoadFixture(code, kKeys + polynomials);
    ASSERT_TRUE(machine);
    auto* reader = Install(*machine);
    reader->cardState = kCardReset;
    reader->respond = [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{1, 2, 3, 4, 0x90, 0}; };
    machine->SetVar(kVarComPort, 1);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(reader->commands.size(), 1u);  // only START went out
    EXPECT_EQ(machine->VarWord(kVarSW1), 0x6781);
}

TEST(OldSha1Library, DigestsAndTheRandomGenerator) {
    // Entries: function 0 at 0x7000, 1 at 0x7001, 3 at 0x7003; items 100 (seed) and 101 (counter).
    const std::string data =
        ".seg 0x1080\nabc: .byte \"abc\"\n"
        ".seg 0x1090\nseed: .space 20\ncounter: .long 0\n"
        ".library \"SHA-1\", 1, 0, 3, 21, 0x7000, 0x7003\n"
        ".entry 0, 0x7000\n.entry 1, 0x7001\n.entry 3, 0x7003\n.entry 100, seed\n.entry 101, counter\n";
    auto machine = LoadFixture("PUCCB 0xFF\nPUCWW v0\nPUCCB 3\nPUCWW abc\nCALL 0x7000\nADDSP -6\n"
                               "PUCCB 0xFF\nPUCWW v1\nPUCCB 0\nPUCWW 0\nCALL 0x7000\nADDSP -6\n"
                               "CALL 0x7001\nPUCCB 0xFF\nPUCWW v2\nCALL 0x7003\nADDSP -3\n"
                               "CALL 0x7002\nEXIT",
                               data);
    ASSERT_TRUE(machine);
    EXPECT_EQ(RunFixture(*machine), kStepError);
    EXPECT_EQ(machine->PCodeError(), 21);  // 0x7002 is inside the range but no entry
    auto digest = [&](uint16_t at) {
        const std::string s = StringAt(*machine, {0xFF, at});
        return Hex({s.begin(), s.end()});
    };
    EXPECT_EQ(digest(0x1040), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(digest(0x1042), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(digest(0x1044), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");

    // SHA-1 of the 20 seed bytes and the counter after its increment.
    uint8_t first[20], second[20];
    machine->Sha1Random(first);
    machine->Sha1Random(second);
    EXPECT_EQ(machine->Long(0x10A4), 2u);
    EXPECT_EQ(Hex({first, first + 20}), "A4FA647DEFA221E1F720C856FD893973D239D227");
    EXPECT_EQ(Hex({second, second + 20}), "3C97F15ED90E4B7FC24C9636FEA5673AB586D750");
}

TEST(OldSystemCalls, TimeOutTimeAndSwitches) {
    auto machine = LoadFixture("PUCCB 2\nSYSTEM 0\nPUCCB 0xFF\nPUCWW v0\nSYSTEM 0x4E\nEXIT");
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->cardTimeoutMs, 2000u);
    const std::string time = StringAt(*machine, {0xFF, 0x1040});
    EXPECT_EQ(time.size(), 24u);
    EXPECT_EQ(time[3], ' ');
    EXPECT_EQ(time[13], ':');

    auto forever = LoadFixture("PUCCB 255\nSYSTEM 0\nSYSTEM 0x4D\nEXIT");
    ASSERT_TRUE(forever);
    ASSERT_EQ(RunFixture(*forever), kStepEnd);
    EXPECT_EQ(forever->cardTimeoutMs, 1000000000u);
    EXPECT_FALSE(forever->overflowCheck);
    forever->Reset();
    EXPECT_TRUE(forever->overflowCheck);
    EXPECT_EQ(forever->cardTimeoutMs, 0u);
}

TEST(OldSystemCalls, DesAndCertificate) {
    if (!HaveOpensslDes()) GTEST_SKIP() << "openssl with the legacy DES is needed";
    // DES mode 1 of the block 11 22 .. 88 under key 5, then the certificate (CBC-MAC with the
    // 80 00.. padding block) of the same 8 bytes.
    const std::string data = kKeys + ".seg 0x1600\nblock: .byte 0x11,0x22,0x33,0x44,0x55,0x66,0x77,0x88\n";
    auto machine = LoadFixture("PUCWB 1\nPUCCB 8\nPUCWW key5\nPUCCB 8\nPUCWW block\nPUCCB 0xFF\nPUCWW v0\nSYSTEM 0x41\n"
                               "PUCCB 8\nPUCWW key5\nPUCCB 8\nPUCWW block\nPUCCB 0xFF\nPUCWW v1\nSYSTEM 0x40\n"
                               "PUCWB 5\nPUCCB 8\nPUCWW key5\nPUCCB 8\nPUCWW block\nPUCCB 0xFF\nPUCWW v2\nSYSTEM 0x41\nEXIT",
                               data);
    ASSERT_TRUE(machine);
    EXPECT_EQ(RunFixture(*machine), kStepError);
    EXPECT_EQ(machine->PCodeError(), 19);  // mode 5
    auto text = [&](uint16_t at) {
        const std::string s = StringAt(*machine, {0xFF, at});
        return Hex({s.begin(), s.end()});
    };
    const std::string key = "0123456789ABCDEF";
    EXPECT_EQ(text(0x1040), OpensslDes(true, key, "0000000000000000", "1122334455667788"));
    const std::string mac = OpensslDes(true, key, "0000000000000000", "1122334455667788" "8000000000000000");
    EXPECT_EQ(text(0x1042), mac.substr(16));
}

}  // namespace
}  // namespace oldrunner::test
