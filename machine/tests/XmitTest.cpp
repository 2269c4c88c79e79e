#include "testsupport/MachineTestSupport.h"

#include <cstring>
#include <functional>

#include "cardcomm/T1.h"
#include "testsupport/ScriptedCardReader.h"
#include "machine/Xmit.h"

using pcode::Opcode;
using cardcomm::CardReader;
using cardcomm::CommsException;
using cardcomm::EncryptionAlgorithm;
using cardcomm::EncryptionParameters;
using cardcomm::ProcessorCardReader;
using cardcomm::T0T1Protocol;
using cardcomm::swCardError;
using cardcomm::swCommandTooLong;
using cardcomm::swInvalidComPort;
using cardcomm::swResponseTooLong;
using namespace machine;
using namespace testsupport;

namespace {

namespace sv = pcode::SystemVariables;

// What a RecordingReader saw and answers; owned by the test, since the program's EXIT closes
// the reader.
struct Record {
    std::vector<Bytes> apdus;
    Bytes response = Hex("90 00");
    Bytes atr;  // when set, the reader runs the protocol a card with this ATR would
    int overhead = -1;  // when set, a secure channel that adds this many bytes is open
    int smFailure = -1;  // when set, the channel refuses the response with this code
};

// A secure channel that only announces its overhead.
class OverheadScheme : public EncryptionAlgorithm {
public:
    explicit OverheadScheme(int overhead) : EncryptionAlgorithm(0x31), overhead(overhead) {}
    void Start(EncryptionParameters&, const uint8_t*, uint16_t, const uint8_t*, uint16_t) override {}
    void EncryptCommand(uint8_t*, uint16_t&) override {}
    bool DecryptResponse(uint8_t*, uint16_t&) override { return true; }
    int CommandOverhead(uint16_t, uint16_t) override { return overhead; }
    int ResponseOverhead(uint16_t) override { return overhead; }
    int overhead;
};

// A secure-messaging channel that refuses every response.
class RefusingScheme : public OverheadScheme {
public:
    explicit RefusingScheme(int code) : OverheadScheme(0), code(code) {}
    bool DecryptResponse(uint8_t*, uint16_t&) override { throw cardcomm::SMException(code); }
    int code;
};

// A reader that keeps the APDU it is given and answers with a canned response.
class RecordingReader : public ProcessorCardReader {
public:
    explicit RecordingReader(Record& record) : record(record) {
        cardState = csCardReset;
        if (!record.atr.empty()) {
            T0T1Protocol::CreateFromAtr(record.atr.data(), record.atr.size(), protocol, 0, 255, true);
            protocol->reader = this;
        }
        if (record.overhead >= 0) encryptor.algorithm = std::make_unique<OverheadScheme>(record.overhead);
        if (record.smFailure >= 0) encryptor.algorithm = std::make_unique<RefusingScheme>(record.smFailure);
    }
    void Open() override {}
    void PowerDown() override {}
    void CheckCard() override {}
    void ResetCard() override {}
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        record.apdus.push_back(Bytes(buffer, buffer + length));
        if (record.response.size() > capacity) throw CommsException(swResponseTooLong);
        std::memcpy(buffer, record.response.data(), record.response.size());
        length = uint16_t(record.response.size());
    }
    Record& record;
};

// A scripted card that tells the test, when the machine closes it, whether its script ran out.
class ObservedCard : public ScriptedCardReader {
public:
    explicit ObservedCard(bool& done) : done(done) {}
    ~ObservedCard() override { done = ScriptDone(); }
    bool& done;
};

class XmitTest : public MachineTest {
protected:
    static constexpr uint16_t StringVar = Vars;       // a dynamic string variable
    static constexpr uint16_t Source = Vars + 0x10;   // its initial text

    void SetUp() override {
        MachineTest::SetUp();
        RegisterXmit();
        makeReader = [this] { return std::make_unique<RecordingReader>(record); };
    }

// The program: ComPort := port, optionally a string variable, the stacked command, XMIT, EXIT.
    struct Command {
        uint8_t mode;
        Bytes header = Hex("00 A4 00 00");
        uint32_t lc = 0;
        Bytes data;                 // stack data bytes
        bool withString = false;    // a reference to StringVar follows the data
        uint32_t le = 0;
        uint8_t port = 2;
        uint16_t fixedString = 0;   // instead: a fixed-length string of this many bytes
    };
    void Run(const Command& c, const std::string& initial = "") {
        Assembler a;
        a.OpW(Opcode::RDATA, uint16_t(DataStart + sv::ComPort)).Byte(1).Byte(c.port);
        if (!initial.empty()) {
            a.Data(Source, initial);
            a.PushRef(uint16_t(initial.size()), Source).PushVar(StringVar).Op(Opcode::COPY_S);
        }
        for (uint8_t b : c.header) a.Op(Opcode::PUCCB, b);
        const bool wide = (c.mode & 0xC0) != 0;
        auto field = [&](uint32_t v) {
            if (wide) a.OpW(Opcode::PUCWW, uint16_t(v));
            else a.Op(Opcode::PUCCB, uint8_t(v));
        };
        field(c.lc);
        for (uint8_t b : c.data) a.Op(Opcode::PUCCB, b);
        if (c.fixedString) a.PushRef(c.fixedString, Source);
        else if (c.withString) a.PushVar(StringVar);
        field(c.le);
        n = uint8_t(c.data.size() + (c.withString || c.fixedString ? 4 : 0));
        a.Op(Opcode::XMIT, c.mode).Byte(n);
        a.Op(Opcode::EXIT);
        Load(a);  // Reset closes the readers of an earlier run
        if (makeReader) m.cardReaders.EnterReader(2, makeReader());
        ASSERT_EQ(MachineTest::Run(), "");
    }

    // The result block at P = 0: the status word, then the N bytes of the data area.
    uint16_t StackStatus() { return Word(0); }
    Bytes DataArea() {
        const uint8_t* p = m.Mem(2, n);
        return Bytes(p, p + n);
    }
    Bytes FirstOfDataArea(size_t count) {
        const Bytes area = DataArea();
        return Bytes(area.begin(), area.begin() + std::min(count, area.size()));
    }
    uint16_t Status() { return m.SysWord(sv::SW1SW2); }
    uint8_t ResponseLength() { return m.SysByte(sv::ResponseLength); }

    uint8_t n = 0;
    Record record;
    // Makes the reader under number 2 for each run.
    std::function<std::unique_ptr<CardReader>()> makeReader;
};

TEST_F(XmitTest, TheApduFollowsTheModeAndTheStackedFields) {
    const struct {
        const char* what;
        Command command;
        const char* apdu;
    } cases[] = {
        {"Le without a data area is not sent", {0x01, Hex("00 B0 00 00"), 0, {}, false, 16}, "00 B0 00 00"},
        {"short case 4", {0x01, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0}, "00 A4 00 00 02 3F 00 00"},
        {"short case 3", {0x00, Hex("00 D6 00 00"), 2, Hex("AA BB"), false, 9}, "00 D6 00 00 02 AA BB"},
        {"short case 2", {0x01, Hex("00 B0 00 00"), 0, Hex("00 00"), false, 0x20}, "00 B0 00 00 20"},
        {"extended case 2", {0xC1, Hex("00 B0 00 00"), 0, Hex("00 00"), false, 0x0120}, "00 B0 00 00 00 01 20"},
        {"extended case 4", {0xC1, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0x10},
         "00 A4 00 00 00 00 02 3F 00 00 10"},
        {"fits short", {0x41, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0x100}, "00 A4 00 00 02 3F 00 00"},
        {"Le above 256 goes extended", {0x41, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0x101},
         "00 A4 00 00 00 00 02 3F 00 01 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record.apdus.clear();
        Run(c.command);
        ASSERT_EQ(record.apdus.size(), 1u);
        EXPECT_EQ(record.apdus[0], Hex(c.apdu));
    }
}

TEST_F(XmitTest, ALongCommandGoesExtendedOrFails) {
    Record& reader = record;
    Run({0x41, Hex("00 D6 00 00"), 300, {}, false, 0});
    ASSERT_EQ(reader.apdus.size(), 1u);
    const Bytes& apdu = reader.apdus[0];
    ASSERT_EQ(apdu.size(), 4u + 3 + 300 + 2);
    EXPECT_EQ(Bytes(apdu.begin(), apdu.begin() + 7), Hex("00 D6 00 00 00 01 2C"));
    EXPECT_EQ(Bytes(apdu.end() - 2, apdu.end()), Hex("00 00"));

    // Short only: a string that makes Lc 300 is refused before anything is sent.
    reader.apdus.clear();
    Run({0x02, Hex("00 D6 00 00"), 0, Hex("01 02"), false, 0, 2, 298});
    EXPECT_TRUE(reader.apdus.empty());
    EXPECT_EQ(Status(), swCommandTooLong);
    EXPECT_EQ(StackStatus(), swCommandTooLong);
    EXPECT_EQ(ResponseLength(), 0);
    // The data area was moved behind the status word first.
    EXPECT_EQ(FirstOfDataArea(2), Hex("01 02"));
}

TEST_F(XmitTest, TheChannelsOverheadCountsWhenTheFormIsChosen) {
    const Command command{0x41, Hex("00 D6 00 00"), 245, {}, false, 0};
    Run(command);
    EXPECT_EQ(record.apdus.back().size(), 5u + 245 + 1);  // short, with Le

    record.overhead = 16;
    Run(command);
    EXPECT_EQ(record.apdus.back().size(), 7u + 245 + 2);  // extended: 245 + 16 does not fit a byte
    EXPECT_EQ(Bytes(record.apdus.back().begin(), record.apdus.back().begin() + 7), Hex("00 D6 00 00 00 00 F5"));

    // Short only: the same command cannot be sent.
    record.apdus.clear();
    Run({0x01, Hex("00 D6 00 00"), 245, {}, false, 0});
    EXPECT_TRUE(record.apdus.empty());
    EXPECT_EQ(Status(), swCommandTooLong);
}

TEST_F(XmitTest, ExtendedUnlessT0FollowsTheCardsProtocol) {
    Record& reader = record;
    reader.atr = Hex("3B 00");
    Run({0x81, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0});
    EXPECT_EQ(reader.apdus.back(), Hex("00 A4 00 00 02 3F 00 00"));

    reader.atr = WithTck(Hex("3B 80 01"));
    Run({0x81, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0});
    EXPECT_EQ(reader.apdus.back(), Hex("00 A4 00 00 00 00 02 3F 00 00 00"));
}

TEST_F(XmitTest, ResponseDataLandsInTheDataAreaAndTheStringParameter) {
    Record& reader = record;
    reader.response = Hex("11 22 33 44 55 90 00");
    // Kind 3: two stack bytes and a 10-byte string: Lc 12.
    Run({0x03, Hex("00 C4 00 00"), 0, Hex("AA BB"), true, 0}, "0123456789");
    EXPECT_EQ(reader.apdus.back(), Hex("00 C4 00 00 0C AA BB 30 31 32 33 34 35 36 37 38 39 00"));
    EXPECT_EQ(ResponseLength(), 5);
    EXPECT_EQ(FirstOfDataArea(2), Hex("11 22"));
    EXPECT_EQ(DynamicText(StringVar), "\x33\x44\x55");
    EXPECT_EQ(StackStatus(), 0x6105);  // Le 0 with 5 bytes: adjusted to 61 05
    EXPECT_EQ(m.sp, n + 2);

    // Kind 7: the same, but the string is input only.
    Run({0x07, Hex("00 C4 00 00"), 0, Hex("AA BB"), true, 0}, "0123456789");
    EXPECT_EQ(DynamicText(StringVar), "0123456789");
    EXPECT_EQ(FirstOfDataArea(2), Hex("11 22"));

    // Fewer response bytes than stack bytes: the string becomes empty.
    reader.response = Hex("11 90 00");
    Run({0x03, Hex("00 C4 00 00"), 0, Hex("AA BB"), true, 0}, "0123456789");
    EXPECT_EQ(DynamicText(StringVar), "");
    EXPECT_EQ(DataArea()[0], 0x11);
}

TEST_F(XmitTest, KindsFourAndFiveKeepTheGivenLc) {
    // Two stack bytes and a 10-byte string: the string goes in only when Lc asks for more than
    // the stack bytes, and then only as far as Lc reaches.
    const struct {
        uint32_t lc;
        const char* apdu;
    } cases[] = {
        {2, "00 C4 00 00 02 AA BB 00"},
        {5, "00 C4 00 00 05 AA BB 30 31 32 00"},
        {12, "00 C4 00 00 0C AA BB 30 31 32 33 34 35 36 37 38 39 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lc);
        Run({0x05, Hex("00 C4 00 00"), c.lc, Hex("AA BB"), true, 0}, "0123456789");
        EXPECT_EQ(record.apdus.back(), Hex(c.apdu));
    }
    // Kind 4 sends no Le.
    Run({0x04, Hex("00 C4 00 00"), 12, Hex("AA BB"), true, 0}, "0123456789");
    EXPECT_EQ(record.apdus.back(), Hex("00 C4 00 00 0C AA BB 30 31 32 33 34 35 36 37 38 39"));
}

TEST_F(XmitTest, FailuresEndInSw1Sw2WithoutAResponse) {
    Record& reader = record;
    reader.response = Hex("6A 82");
    Run({0x01, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0});
    EXPECT_EQ(Status(), 0x6A82);
    EXPECT_EQ(StackStatus(), 0x6A82);
    EXPECT_EQ(ResponseLength(), 0);

    reader.response = Hex("90");
    Run({0x01, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0});
    EXPECT_EQ(Status(), swCardError);

    // No reader under the number: the data area stays where the program put it.
    Run({0x01, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0, 7});
    EXPECT_EQ(Status(), swInvalidComPort);
    EXPECT_EQ(StackStatus(), swInvalidComPort);
    EXPECT_EQ(m.ReadByte(5), 0x3F);  // P + 4 + L
    EXPECT_EQ(m.sp, n + 2);
}

TEST_F(XmitTest, ASecureMessagingFailureEndsInLibErrorAndSW1SW2) {
    // Failure codes and the LibError values a program sees for them.
    const struct {
        int code;
        uint16_t libError;
    } cases[] = {{7, 0x5085}, {1, 0x5004}, {15, 0x500B}, {0, 0x5081}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        record.smFailure = c.code;
        record.response = Hex("12 34 90 00");
        Run({0x01, Hex("00 B0 00 00"), 0, Hex("00 00"), false, 2});
        EXPECT_EQ(Status(), 0x6988);
        EXPECT_EQ(StackStatus(), 0x6988);
        EXPECT_EQ(m.SysWord(sv::LibError), c.libError);
        EXPECT_EQ(ResponseLength(), 0);
        EXPECT_EQ(DataArea(), Hex("00 00"));
    }
}

TEST_F(XmitTest, ATerminalProgramReachesAScriptedT0Card) {
    bool done = false;
    makeReader = [&] {
        auto card = std::make_unique<ObservedCard>(done);
        card->Reply(Hex("3B 00"));
        card->ResetCard();
        card->Expect(Hex("00 A4 00 00 02"));
        card->Reply(Hex("A4"));
        card->Expect(Hex("3F 00"));
        card->Reply(Hex("61 04"));
        card->Expect(Hex("00 C0 00 00 04"));
        card->Reply(Hex("C0 AA BB CC DD 90 00"));
        return card;
    };
    Run({0x01, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0});
    EXPECT_TRUE(done);
    EXPECT_EQ(ResponseLength(), 4);
    EXPECT_EQ(DataArea(), Hex("AA BB"));
    EXPECT_EQ(m.SysByte(sv::SW1), 0x61);
    EXPECT_EQ(m.SysByte(sv::SW2), 0x04);
    EXPECT_EQ(StackStatus(), 0x6104);
}

TEST_F(XmitTest, ATerminalProgramReachesAScriptedT1Card) {
    bool done = false;
    makeReader = [&] {
        auto card = std::make_unique<ObservedCard>(done);
        card->Reply(WithTck(Hex("3B 80 01")));
        card->ResetCard();
        card->Expect(T1Block(0x00, Hex("00 B0 00 00 00 00 04")));
        card->Reply(T1Block(0x00, Hex("01 02 03 04 90 00")));
        return card;
    };
    Run({0xC1, Hex("00 B0 00 00"), 0, Hex("00 00 00 00"), false, 4});
    EXPECT_TRUE(done);
    EXPECT_EQ(ResponseLength(), 4);
    EXPECT_EQ(DataArea(), Hex("01 02 03 04"));
    EXPECT_EQ(StackStatus(), 0x9000);
}

TEST_F(XmitTest, ResetAndExitCloseTheMachinesReaders) {
    m.cardReaders.minimumWaitingTime = 300;
    m.cardReaders.EnterReader(2, std::make_unique<ScriptedCardReader>());
    m.Reset(false);
    EXPECT_EQ(m.cardReaders.FindReader(2), nullptr);
    EXPECT_EQ(m.cardReaders.minimumWaitingTime, 0u);

    Run({0x01, Hex("00 A4 00 00"), 2, Hex("3F 00"), false, 0});
    EXPECT_EQ(m.cardReaders.FindReader(2), nullptr);
}

}  // namespace
