// quellaro with a simulated card on a COM port, run in-process: the terminal program's card
// commands reach the card operating system on its card thread, the card-traffic log shows the
// blocks on the line, and -WC writes the card's EEPROM back into an image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatedCards.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "machine/Simulator.h"
#include "machine/Xmit.h"
#include "pcode/SystemCallTable.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/TerminalImage.h"

using pcode::Opcode;
using namespace testsupport;

namespace {

constexpr uint16_t kEchoVar = TerminalImage::Vars;          // dynamic string
constexpr uint16_t kHistoricalVar = TerminalImage::Vars + 2;  // dynamic string
constexpr uint16_t kEchoText = TerminalImage::Vars + 0x10;

// A T=1 block as ISO/IEC 7816-3 frames it: NAD 0, PCB, LEN, information, LRC.
Bytes Block(uint8_t pcb, const Bytes& info = {}) {
    Bytes b = {0x00, pcb, uint8_t(info.size())};
    for (uint8_t x : info) b.push_back(x);
    uint8_t lrc = 0;
    for (uint8_t x : b) lrc ^= x;
    b.push_back(lrc);
    return b;
}
uint8_t IBlock(int ns, bool more) { return uint8_t((ns << 6) | (more ? 0x20 : 0)); }
uint8_t RBlock(int nr) { return uint8_t(0x80 | (nr << 4)); }

// One line of the card-traffic log: the direction mark and the bytes, 32 to a line.
std::string LogLine(const char* mark, const Bytes& bytes) {
    std::string text = mark;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 32 == 0) text += "\\\n  ";
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        text += hex;
    }
    return text + "\n";
}

// Just the EEPR section of an image, as it lies in the file.
struct EepromOfImage : machine::ImageFileMachine {
    void LoadImageSections() override { LoadEepromSection(FindSection("EEPR")); }
};

class QuellaroCard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        machine::RegisterXmit();
        machine::RegisterFileCalls();
        machine::RegisterTerminalCalls();
        machine::RegisterMiscMathLibraries();
        cardsim::RegisterSimulatedCards();
    }

    int Quellaro(std::vector<std::string> arguments) {
        // The console of an earlier run reads its input until it goes.
        simulator.reset();
        console.reset();
        input.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        screen.reset(open((folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        messages = fdopen(dup(screen.fd), "a");
        console = std::make_unique<machine::TextConsole>(input.fd, screen.fd);
        simulator = std::make_unique<machine::Simulator>(*console, messages);
        arguments.insert(arguments.begin(), "quellaro");
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        const int code = simulator->Main(int(argv.size()), argv.data());
        std::fclose(messages);
        const Bytes bytes = ReadFile(folder / "stdout");
        output.assign(bytes.begin(), bytes.end());
        return code;
    }

    // The card: Ambrel 3.3 with a program system area, state LOAD.
    // relocation: a RELO section's records, patched into chip memory after EEPR.
    std::string CardImage(const Bytes& relocation = Hex("00 00")) {
        return WriteCardImage(SegmentList(0x8020, 0x152, {{0x8024, {0xE4, 0x73}}}), relocation);
    }

    std::string WriteCardImage(const Bytes& eepr, const Bytes& relocation = Hex("00 00")) {
        const Bytes image = File("VQIF", {Vers(), Vmtp({3, 3}), Section("EEPR", eepr),
                                          Section("RELO", relocation), Section("LOAD", {0x01})});
        const std::string path = folder / "card.img";
        WriteFile(path, image);
        return path;
    }

    // The terminal program: reset, GET STATE, ECHO of `echo`, SET STATE RUN, end.
    std::string TerminalProgram(const std::string& echo, const Bytes& body = {}) {
        Assembler a;
        a.PushVar(kHistoricalVar).Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber("ResetCard")));
        auto header = [&](const Bytes& h) {
            for (uint8_t b : h) a.Op(Opcode::PUCCB, b);
        };
        header(Hex("C0 00 00 00 00  00 00 00 00 00 00  06"));  // Lc 0, 6 data-area bytes, Le 6
        a.Op(Opcode::XMIT, 1).Byte(6);
        a.Data(kEchoText, echo);
        a.PushRef(uint16_t(echo.size()), kEchoText).PushVar(kEchoVar).Op(Opcode::COPY_S);
        header(Hex("C0 14 00 00 00"));
        a.PushVar(kEchoVar);
        a.Op(Opcode::PUCCB, uint8_t(echo.size()));
        a.Op(Opcode::XMIT, 3).Byte(4);
        header(Hex("C0 0C 03 00 00 00"));
        a.Op(Opcode::XMIT, 0).Byte(0);
        for (uint8_t b : body) a.Byte(b);
        a.Op(Opcode::EXIT);
        TerminalImage image;
        image.code = a.Build();
        const std::string path = folder / "prog.img";
        image.Write(path);
        return path;
    }

    struct Fd {
        int fd = -1;
        void reset(int f) {
            if (fd >= 0) close(fd);
            fd = f;
        }
        ~Fd() { reset(-1); }
    };

    TempFolder folder{"quellaro-card"};
    Fd input, screen;
    std::FILE* messages = nullptr;
    std::unique_ptr<machine::TextConsole> console;
    std::unique_ptr<machine::Simulator> simulator;
    std::string output;
};

}  // namespace

TEST_F(QuellaroCard, ChainedEchoInTheLogAndEepromWriteBack) {
    std::string echo(250, '\0');
    for (size_t i = 0; i < echo.size(); ++i) echo[i] = char(i * 13 + 1);
    const std::string card = CardImage();
    const Bytes cardBefore = ReadFile(card);
    const std::string written = folder / "written.img";
    const std::string log = folder / "traffic.log";
    ASSERT_EQ(Quellaro({"-P2", "-C" + card, "-WC" + written, "-L" + log, TerminalProgram(echo)}), 0)
        << output;
    EXPECT_EQ(output, "");

    // What the line must carry: the default ATR; GET STATE; the 256-byte ECHO command in eight
    // I-blocks of 32 bytes, each but the last acknowledged; the 252-byte answer in eight
    // I-blocks, each but the last acknowledged by the terminal; SET STATE.
    const Bytes atr = Hex("3B EF 00 FF 81 21 45") + Text("Selvandor VQ2.3") + Hex("A7");
    std::string expected = "Port 2\n" + LogLine("ATR:", atr);
    expected += LogLine("->", Block(IBlock(0, false), Hex("C0 00 00 00 06")));
    expected += LogLine("<-", Block(IBlock(0, false), Hex("01") + Text("VQ3.3") + Hex("90 00")));
    const Bytes command = Hex("C0 14 00 00 FA") + Text(echo) + Hex("FA");
    const Bytes answer = Text(echo) + Hex("90 00");
    int terminalSequence = 1, cardSequence = 1;
    for (size_t at = 0; at < command.size(); at += 32) {
        const bool more = at + 32 < command.size();
        expected += LogLine("->", Block(IBlock(terminalSequence, more),
                                        Bytes(command.begin() + at, command.begin() + at + 32)));
        terminalSequence ^= 1;
        if (more) expected += LogLine("<-", Block(RBlock(terminalSequence)));
    }
    for (size_t at = 0; at < answer.size(); at += 32) {
        const size_t end = std::min(at + 32, answer.size());
        const bool more = end < answer.size();
        expected += LogLine("<-", Block(IBlock(cardSequence, more),
                                        Bytes(answer.begin() + at, answer.begin() + end)));
        cardSequence ^= 1;
        if (more) expected += LogLine("->", Block(RBlock(cardSequence)));
    }
    expected += LogLine("->", Block(IBlock(terminalSequence, false), Hex("C0 0C 03 00")));
    expected += LogLine("<-", Block(IBlock(cardSequence, false), Hex("90 00")));
    const Bytes logBytes = ReadFile(log);
    EXPECT_EQ(std::string(logBytes.begin(), logBytes.end()), expected);

    // The card's EEPROM area went into the new image and reads back equal; the card image
    // itself is untouched.
    EXPECT_EQ(ReadFile(card), cardBefore);
    const machine::ImageFileMachine& simulated = *simulator->settings.ports.front().card;
    EepromOfImage reloaded;
    reloaded.Open(written, false);
    reloaded.LoadImageSections();
    ASSERT_EQ(reloaded.eepromStart, 0x8020);
    ASSERT_EQ(reloaded.eepromEnd, 0x8172);
    EXPECT_EQ(Bytes(reloaded.memory + 0x8020, reloaded.memory + 0x8172),
              Bytes(simulated.memory + 0x8020, simulated.memory + 0x8172));
    EXPECT_EQ(simulated.memory[0x8170] & 3, 3);  // SET STATE RUN reached the card's EEPROM
    EXPECT_EQ(reloaded.memory[0x8170] & 3, 3);
    // The last command, SET STATE, has no data: the card received it into RAM, and before it the
    // card erased its command buffer at 0x8040, which the ECHO before it had passed through: no
    // command bytes reach the written-back image.
    EXPECT_EQ(Bytes(reloaded.memory + 0x8040, reloaded.memory + 0x8045), Bytes(5, 0xFF));
}

TEST_F(QuellaroCard, CardImageFaultsEndTheRunWithTheirMessage) {
    const std::string program = TerminalProgram("x");
    WriteFile(folder / "lumet.img",
              File("VQIF", {Vers(), Vmtp({3, 0}), Section("EEPR", SegmentList(0x8020, 0, {})),
                            Section("LOAD", {0x01})}));
    EXPECT_EQ(Quellaro({"-C" + (folder / "lumet.img"), program}), 1);
    EXPECT_EQ(output, "Quellaro Velmora Orvensa Version 7.23\n\nFatal error: " +
                          (folder / "lumet.img") + " is not a Selvandor program image\n");
    EXPECT_EQ(Quellaro({"-C" + (folder / "missing.img"), program}), 1);
    EXPECT_EQ(output, "Quellaro Velmora Orvensa Version 7.23\n\nFatal error: " +
                          (folder / "missing.img") + ": file not found\n");
}

TEST_F(QuellaroCard, FailuresInsideTheCardEndTheRunWithTheirMessage) {
    // The image patches the operating system's reset entry: the card fails before its ATR.
    struct Case {
        Bytes code;
        std::string message;
    } cases[] = {
        // MOV SP,#1D; PUSH ACC three times: the 24-byte hardware stack overflows.
        {Hex("75 81 1D C0 E0 C0 E0 C0 E0"), "Stack overflow"},
        // MOV DPTR,#5000; MOVX A,@DPTR: no memory between ROM and EEPROM.
        {Hex("90 50 00 E0"), "Invalid read address"},
        {Hex("A5"), "Invalid op-code"},
    };
    const std::string program = TerminalProgram("x");
    for (const auto& c : cases) {
        Bytes relocation = {0x01, 0x00, uint8_t(c.code.size()), 0x00, 0x04};
        relocation.insert(relocation.end(), c.code.begin(), c.code.end());
        EXPECT_EQ(Quellaro({"-P3", "-C" + CardImage(relocation), program}), 1);
        EXPECT_EQ(output, "\nFatal error: " + c.message + "\n");
    }
}

// A card program whose ATR declares T=0 (3B 02 14 50, named by the system area): the
// terminal's T=0 code reaches the card operating system on its card thread, and the log shows
// the headers, procedure bytes, 61xx and GET RESPONSE on the line.
TEST_F(QuellaroCard, T0CardInTheLog) {
    const std::string card = WriteCardImage(SegmentList(
        0x8020, 0x158,
        {{0x8024, {0xE4, 0x73}}, {0x802C, {0x81, 0x72}}, {0x8172, {0x04, 0x3B, 0x02, 0x14, 0x50}}}));
    const std::string log = folder / "traffic.log";
    // Port 4, which no other test logs: the log names the port when it differs from the one
    // logged last in this process.
    ASSERT_EQ(Quellaro({"-P4", "-C" + card, "-L" + log, TerminalProgram("abc")}), 0) << output;
    EXPECT_EQ(output, "");
    std::string expected = "Port 4\n" + LogLine("ATR:", Hex("3B 02 14 50"));
    // GET STATE with Le 6: the procedure byte, the 6 bytes and the status word at once.
    expected += LogLine("->", Hex("C0 00 00 00 06"));
    expected += LogLine("<-", Hex("00 01") + Text("VQ3.3") + Hex("90 00"));
    // ECHO of "abc" with Le: the data behind the procedure byte, the answer by GET RESPONSE.
    expected += LogLine("->", Hex("C0 14 00 00 03"));
    expected += LogLine("<-", Hex("14"));
    expected += LogLine("->", Text("abc"));
    expected += LogLine("<-", Hex("61 03"));
    expected += LogLine("->", Hex("00 C0 00 00 03"));
    expected += LogLine("<-", Hex("C0") + Text("abc") + Hex("90 00"));
    // SET STATE RUN: a header without data or Le.
    expected += LogLine("->", Hex("C0 0C 03 00 00"));
    expected += LogLine("<-", Hex("90 00"));
    const Bytes logBytes = ReadFile(log);
    EXPECT_EQ(std::string(logBytes.begin(), logBytes.end()), expected);
    EXPECT_EQ(simulator->settings.ports.front().card->memory[0x8170] & 3, 3);
}
