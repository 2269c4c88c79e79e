// Answers to reset and the T=0 and T=1 protocols over a scripted line: the reader checks each
// TPDU or block that the protocol sends against the script and hands back the card's answer.
#include "Harness.h"

#include "oldrunner/Protocol.h"

#include <fstream>
#include <sstream>

namespace oldrunner::test {
namespace {

std::vector<uint8_t> WithLrc(const std::string& hex) {
    auto bytes = FromHex(hex);
    uint8_t lrc = 0;
    for (uint8_t b : bytes) lrc ^= b;
    bytes.push_back(lrc);
    return bytes;
}

// One step of a script: what the protocol must send (T=1 blocks without their LRC) and what the
// card answers (its LRC is added unless the step says the answer is sent as written).
struct ProtocolStep {
    std::string sent, answer;
    bool answerAsWritten = false;
};

class LineReader : public ScriptedReader {
public:
    std::vector<ProtocolStep> script;
    size_t next = 0;
    std::vector<uint32_t> timeouts;
    int discards = 0;

    uint16_t Answer(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& expected, uint8_t* answer,
                    uint16_t& answerLength, uint16_t capacity) {
        if (next >= script.size()) {
            ADD_FAILURE() << "unexpected " << Hex(sent);
            return swNoReader;
        }
        const ProtocolStep& step = script[next++];
        EXPECT_EQ(Hex(sent), Hex(expected)) << "step " << next;
        const auto bytes = step.answerAsWritten ? FromHex(step.answer) : WithLrc(step.answer);
        answerLength = uint16_t(std::min<size_t>(bytes.size(), capacity));
        std::copy(bytes.begin(), bytes.begin() + answerLength, answer);
        return swOk;
    }
    uint16_t ExchangeT0(const uint8_t* tpdu, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                        uint16_t capacity, uint32_t timeoutMs) override {
        timeouts.push_back(timeoutMs);
        if (next >= script.size()) return Answer({tpdu, tpdu + length}, {}, answer, answerLength, capacity);
        // T=0 answers carry no LRC.
        script[next].answerAsWritten = true;
        return Answer({tpdu, tpdu + length}, FromHex(script[next].sent), answer, answerLength, capacity);
    }
    uint16_t ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                             uint16_t capacity, uint32_t blockTimeoutMs, uint32_t) override {
        timeouts.push_back(blockTimeoutMs);
        const std::vector<uint8_t> expected = next < script.size() ? WithLrc(script[next].sent) : std::vector<uint8_t>{};
        return Answer({block, block + length}, expected, answer, answerLength, capacity);
    }
    uint16_t DiscardInput(uint32_t) override {
        ++discards;
        return swOk;
    }
};

std::string Repeat(const std::string& hex, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += hex;
    return out;
}

TEST(OldAtr, CompletenessFollowsTheFormatBytes) {
    struct Case {
        std::string atr;
        bool complete;
    } cases[] = {
        {"3B", false},
        {"3B00", true},
        {"3B0041", false},          // longer than the format bytes say
        {"3B8001", false},          // TD1 announces T=1: the TCK is still to come
        {"3B800181", true},
        {"3B8000", true},           // TD1 for T=0 only: no TCK
        {"3B80", false},            // TD1 has not arrived
        {"3B0214", false},
        {"3B021450", true},
        {"3B9013110193", true},     // TA1, TD1; TA2; TCK
        {"3BF0112233F0445566", false},  // TD2 announces a third group that has not arrived
        {"3BF01122330044556677", false},
        {"3BF011223300", true},
    };
    for (const auto& c : cases) {
        const auto atr = FromHex(c.atr);
        EXPECT_EQ(IsAtrComplete(atr.data(), atr.size()), c.complete) << c.atr;
    }
}

// Every fully written ATR of pcsc-tools' list is complete at its own length and at no shorter one.
TEST(OldAtr, CompletenessOverTheKnownCards) {
    std::ifstream list("/usr/share/pcsc/smartcard_list.txt");
    if (!list) GTEST_SKIP() << "pcsc-tools' smartcard_list.txt is needed";
    std::string line;
    int checked = 0, complete = 0;
    std::vector<std::string> incomplete;
    while (std::getline(list, line)) {
        if (line.rfind("3B ", 0) != 0 || line.find_first_not_of("0123456789ABCDEF ") != std::string::npos) continue;
        std::string hex;
        for (char c : line)
            if (c != ' ') hex += c;
        const auto atr = FromHex(hex);
        ++checked;
        // The format bytes define one length: at most one prefix can be complete.
        int lengths = 0;
        for (size_t n = 0; n <= atr.size(); ++n) lengths += IsAtrComplete(atr.data(), n);
        EXPECT_LE(lengths, 1) << line;
        if (IsAtrComplete(atr.data(), atr.size())) ++complete;
        else incomplete.push_back(line);
    }
    ASSERT_GT(checked, 1000);
    // About 2 % of the list's entries are themselves cut short or carry extra bytes (for example
    // "3B 04 60 89" announces four historical bytes and has two).
    EXPECT_LT(incomplete.size() * 100, size_t(checked) * 3) << incomplete.size() << " of " << checked;
    EXPECT_NE(std::find(incomplete.begin(), incomplete.end(), "3B 04 60 89"), incomplete.end());
}

TEST(OldAtr, ProtocolChoiceAndSpeed) {
    struct Case {
        std::string atr;
        uint16_t status;
        int protocol;
        uint32_t baud;
    } cases[] = {
        {"3B021450", 0x9000, 0, 9600},
        {"3B1013", 0x9000, 0, 9600},            // TA1 0x13 without TA2: no PPS, 9600
        {"3B9013110193", 0x9000, 1, 38400},     // specific mode T=1: 4 x 3571200 / 372
        {"3B9018110198", 0x9000, 1, 115200},    // Di index 8: 12
        {"3B9017110197", 0x6795, -1, 0},        // Di index 7 is 0 here
        {"3B9013111183", 0x9000, 1, 9600},      // TA2 with implicit parameters
        {"3B800181", 0x9000, 1, 9600},
        {"3B800180", 0x6795, -1, 0},            // TCK wrong
        {"3F021450", 0x6795, -1, 0},            // inverse convention
        {"3B0214", 0x6795, -1, 0},              // incomplete
        {"3B800282", 0x6795, -1, 0},            // T=2
        {"3B8081410141", 0x6795, -1, 0},        // T=1 with the CRC
        {"3B8081410242", 0x6795, -1, 0},        // unknown TC3
        {"3B8081110010", 0x6795, -1, 0},        // IFSC 0
        {"3B808111FFEF", 0x6795, -1, 0},        // IFSC 255
    };
    for (const auto& c : cases) {
        auto atr = FromHex(c.atr);
        std::unique_ptr<Protocol> protocol = std::make_unique<T0>();
        EXPECT_EQ(CreateProtocol(atr.data(), uint16_t(atr.size()), protocol), c.status) << c.atr;
        if (c.protocol < 0) {
            EXPECT_FALSE(protocol) << c.atr;
            continue;
        }
        ASSERT_TRUE(protocol) << c.atr;
        EXPECT_EQ(protocol->number, c.protocol) << c.atr;
        EXPECT_EQ(protocol->baud, c.baud) << c.atr;
    }
}

TEST(OldAtr, WaitingTimesAndBlockSizes) {
    std::unique_ptr<Protocol> protocol;
    auto t0 = FromHex("3B12011450");  // TA1 only: WI stays 10
    ASSERT_EQ(CreateProtocol(t0.data(), uint16_t(t0.size()), protocol), 0x9000);
    EXPECT_EQ(static_cast<T0&>(*protocol).waitingTimeMs, 1000u);
    auto wi = FromHex("3B804014");  // TD1 for T=0 with TC2: WI 20
    ASSERT_EQ(CreateProtocol(wi.data(), uint16_t(wi.size()), protocol), 0x9000);
    EXPECT_EQ(static_cast<T0&>(*protocol).waitingTimeMs, 2000u);
    // TD1 (T=1), TD2 (T=1) with TA3 IFSC 0xFE and TB3 BWI 4, CWI 5.
    auto t1 = FromHex("3B808131FE458B");
    ASSERT_EQ(CreateProtocol(t1.data(), uint16_t(t1.size()), protocol), 0x9000);
    const auto& block = static_cast<T1&>(*protocol);
    EXPECT_EQ(block.ifsc, 0xFE);
    EXPECT_EQ(block.bwtEtu, 9600u * 16 / 10 + 11);
    EXPECT_EQ(block.bwtMs, 1602u);  // 15371 etu at 9600 baud, rounded up
    EXPECT_EQ(block.cwtEtu, 43u);
    EXPECT_EQ(block.cwtMs, 5u);
}

TEST(OldAtr, HistoricalBytes) {
    struct Case {
        std::string atr, result;
    } cases[] = {
        {"3B021450", "1450"},
        {"3B8280014142C0", "4142"},  // TCK dropped
        {"3B021450FF", "1450"},
        {"3B0214", "3B0214"},        // incomplete: unchanged
        {"3B80", "3B80"},            // TD1 missing: unchanged
        {"3B", "3B"},
        {"3B00", ""},
    };
    for (const auto& c : cases) {
        auto atr = FromHex(c.atr);
        const uint16_t n = ReduceToHistoricalBytes(atr.data(), uint16_t(atr.size()));
        EXPECT_EQ(Hex({atr.begin(), atr.begin() + n}), c.result) << c.atr;
    }
}

// Runs one command through a fresh protocol of `atr` over a scripted line.
struct Exchange {
    LineReader reader;
    std::unique_ptr<Protocol> protocol;
    std::vector<uint8_t> buffer;
    uint16_t status = 0;

    explicit Exchange(const std::string& atr) {
        auto bytes = FromHex(atr);
        EXPECT_EQ(CreateProtocol(bytes.data(), uint16_t(bytes.size()), protocol), 0x9000);
        if (protocol) protocol->reader = &reader;
    }
    std::string Run(const std::string& command, std::vector<ProtocolStep> script, uint16_t capacity = 300,
                    uint32_t timeout = 0) {
        reader.script = std::move(script);
        reader.next = 0;
        buffer = FromHex(command);
        buffer.resize(std::max<size_t>(buffer.size(), capacity));
        uint16_t length = uint16_t(FromHex(command).size());
        status = protocol->Transmit(buffer.data(), length, capacity, timeout);
        EXPECT_EQ(reader.next, reader.script.size()) << "script not used up";
        return Hex({buffer.begin(), buffer.begin() + length});
    }
};

TEST(OldT0, CasesAndGetResponse) {
    struct Case {
        const char* name;
        std::string command;
        std::vector<ProtocolStep> script;
        uint16_t status;
        std::string answer;
    } cases[] = {
        {"case 1", "00440000", {{"00440000", "9000"}}, 0x9000, "9000"},
        {"case 2 exact", "00B0000004", {{"00B0000004", "010203049000"}}, 0x9000, "010203049000"},
        {"case 2 short", "00B0000004", {{"00B0000004", "01029000"}}, 0x9000, "01026102"},
        {"case 2 wrong Le", "00B0000010", {{"00B0000010", "6C08"}, {"00B0000008", "01020304050607089000"}},
         0x9000, "01020304050607086108"},
        {"case 2 refused", "00B0000004", {{"00B0000004", "6982"}}, 0x9000, "6982"},
        {"case 3", "00D60000020102", {{"00D60000020102", "9000"}}, 0x9000, "9000"},
        {"case 4 with 61", "00A40000023F0008", {{"00A40000023F00", "6110"}, {"00C0000008", "11223344556677889000"}},
         0x9000, "11223344556677889000"},
        {"case 4 with 9000", "00A40000023F0004", {{"00A40000023F00", "9000"}, {"00C0000004", "112233449000"}},
         0x9000, "112233449000"},
        {"case 4 smaller 61", "00A40000023F0008", {{"00A40000023F00", "6104"}, {"00C0000004", "112233449000"}},
         0x9000, "112233446104"},
        {"case 4 refused", "00A40000023F0008", {{"00A40000023F00", "6A82"}}, 0x6A82, "00A40000023F00"},
        {"case 4 malformed", "00A40000023F0008", {{"00A40000023F00", "90"}}, 0x6796, ""},
    };
    for (const auto& c : cases) {
        Exchange x("3B021450");
        const std::string answer = x.Run(c.command, c.script);
        EXPECT_EQ(x.status, c.status) << c.name;
        if (c.status == 0x9000 || c.status == 0x6A82) {
            EXPECT_EQ(answer, c.answer) << c.name;
        }
    }
}

TEST(OldT0, WaitsAtLeastTheCardsWaitingTime) {
    Exchange x("3B021450");
    x.Run("00440000", {{"00440000", "9000"}}, 300, 200);
    x.Run("00440000", {{"00440000", "9000"}}, 300, 5000);
    EXPECT_EQ(x.reader.timeouts, (std::vector<uint32_t>{1000, 5000}));
}

const std::string kT1 = "3B800181";  // T=1, IFSC 32

TEST(OldT1, BlocksChainingAndSequenceBits) {
    Exchange x(kT1);
    // Case 2 command in one block; the card's I-block comes back.
    EXPECT_EQ(x.Run("0084000008", {{"0000050084000008", "00000A01020304050607089000"}}),
              "01020304050607089000");
    EXPECT_EQ(x.status, 0x9000);
    // The next command toggles N(S); the card's next I-block has N(S) 1; its answer is chained.
    EXPECT_EQ(x.Run("00440000", {{"00400400440000", "006002AABB"}, {"008000", "0000029000"}}), "AABB9000");
    EXPECT_EQ(x.status, 0x9000);
    // 40 bytes with IFSC 32: 32 with the M bit, the card's acknowledgement, then 8.
    const std::string data = Repeat("5A", 35);
    EXPECT_EQ(x.Run("00DA000023" + data, {{"002020" "00DA000023" + Repeat("5A", 27), "009000"},
                                          {"004008" + Repeat("5A", 8), "0040029000"}}),
              "9000");
    EXPECT_EQ(x.status, 0x9000);
}

TEST(OldT1, LargeIfscSendsOneBlock) {
    Exchange x("3B808131FE458B");
    EXPECT_EQ(x.Run("00DA000023" + Repeat("5A", 35), {{"000028" "00DA000023" + Repeat("5A", 35), "0000029000"}}),
              "9000");
    EXPECT_EQ(x.status, 0x9000);
}

TEST(OldT1, RequestsFromTheCard) {
    Exchange x(kT1);
    const uint32_t bwt = static_cast<T1&>(*x.protocol).bwtMs;  // BWI 4 at 9600 baud
    // WTX 2: the answer to the request is awaited twice as long, then the normal time again.
    x.Run("00440000", {{"00000400440000", "00C30102"}, {"00E30102", "0000029000"}});
    EXPECT_EQ(x.status, 0x9000);
    EXPECT_EQ(x.reader.timeouts, (std::vector<uint32_t>{bwt, (2 * static_cast<T1&>(*x.protocol).bwtEtu * 1000 - 1) / 9600 + 1}));
    x.reader.timeouts.clear();
    // IFS 16: the next command goes out in blocks of 16.
    x.Run("00440000", {{"00400400440000", "00C10110"}, {"00E10110", "0040029000"}});
    x.Run("00DA000014" + Repeat("11", 20), {{"002010" "00DA000014" + Repeat("11", 11), "009000"},
                                           {"004009" + Repeat("11", 9), "0000029000"}});
    EXPECT_EQ(x.status, 0x9000);
    // An IFS request of 0 and a RESYNCH request are refused with an error R-block.
    x.Run("00440000", {{"00000400440000", "00C10100"}, {"009200", "00C000"}, {"009200", "0040029000"}});
    EXPECT_EQ(x.status, 0x9000);
    EXPECT_EQ(static_cast<T1&>(*x.protocol).ifsc, 16);
}

TEST(OldT1, ErrorsAndRetries) {
    {
        // A bad LRC is answered with an error R-block of code 1; the card's block then arrives.
        Exchange x(kT1);
        EXPECT_EQ(x.Run("00440000", {{"00000400440000", "0000029000FF", true}, {"008100", "0000029000"}}), "9000");
        EXPECT_EQ(x.status, 0x9000);
        EXPECT_EQ(x.reader.discards, 1);
    }
    {
        // Three error R-blocks (the first repeated as it was), then the protocol gives up.
        Exchange x(kT1);
        x.Run("00440000", {{"00000400440000", "00000290", true},
                           {"008200", "00000290", true},
                           {"008200", "00000290", true},
                           {"008200", "00000290", true}});
        EXPECT_EQ(x.status, 0x6786);
    }
    {
        // A rejected case-2 command: a 1-byte block with the same N(S), 67 00, then the command again.
        Exchange x(kT1);
        EXPECT_EQ(x.Run("0084000008", {{"0000050084000008", "008200"},
                                       {"00000100", "0000026700"},
                                       {"0040050084000008", "0040029000"}}),
                  "9000");
        EXPECT_EQ(x.status, 0x9000);
    }
    {
        // A rejected 1-byte command: the recovery block is 1 + 2 bytes long.
        Exchange x(kT1);
        x.Run("00", {{"00000100", "008100"}, {"000003000000", "0000029000"}});
        EXPECT_EQ(x.status, 0x6786);  // the recovery did not get 67 00
    }
    {
        // A rejection while the chained answer is received: the acknowledgement is sent again.
        Exchange x(kT1);
        EXPECT_EQ(x.Run("00440000", {{"00000400440000", "002001AA"},
                                     {"009000", "008200"},
                                     {"009000", "0040029000"}}),
                  "AA9000");
        EXPECT_EQ(x.status, 0x9000);
    }
    {
        // An answer larger than the caller's buffer.
        Exchange x(kT1);
        x.Run("00440000", {{"00000400440000", "00000401029000"}}, 3);
        EXPECT_EQ(x.status, 0x6786);
    }
}

}  // namespace
}  // namespace oldrunner::test
