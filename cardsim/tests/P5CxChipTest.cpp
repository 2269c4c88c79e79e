// The P5CC and P5CD chips: address map, SFR pages, EEPROM programming, watch points, the bounded
// stack and the prefixed instructions, on hand-assembled code bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cardsim/P5CxChip.h"

namespace {

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardsim::P5CxChip;

// PSW and ACC sit at their standard 8051 SFR addresses; kCY is a mask (bit 7 of PSW), so it is
// ANDed with sfr[kPsw] and is not a bit address.
constexpr uint8_t kPsw = 0xD0;
constexpr uint8_t kAcc = 0xE0;
constexpr uint8_t kCY = 0x80;

// The ExecutionException state that f raises, -1 for none.
int P5StateOf(const std::function<void()>& f) {
    // Only ExecutionException is turned into a number. Another exception type leaves this helper
    // and ends the calling test, so a wrong kind of failure cannot pass for a state.
    try {
        f();
    } catch (const ExecutionException& e) {
        return e.state;
    }
    return -1;
}

// Returns the text of the FatalError that f raises, or an empty string when f ends normally, so a
// comparison with an expected message also fails when nothing was raised. Like P5StateOf it lets
// other exception types through.
std::string FatalOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.text;
    }
    return {};
}

// A reader that records what the card sends and hands out prepared bytes and frame bytes.
struct P5ScriptedReader final : cardsim::CardReaderInterface {
    void SendByte(uint8_t b) override { sent.push_back(b); }
    uint8_t ReceiveByte() override {
        EXPECT_FALSE(input.empty());
        const uint8_t b = input.front();
        input.erase(input.begin());
        return b;
    }
    void FlushInput() override { ++flushes; }
    bool IsInverseConvention() override { return false; }
    void SendFrameByte(uint8_t b, int bits) override { sentFrame.emplace_back(b, bits); }
    uint8_t ReceiveFrameByte(int& bits) override {
        EXPECT_FALSE(frame.empty());
        const auto [b, n] = frame.front();
        frame.erase(frame.begin());
        bits = n;
        return b;
    }
    // Counts the frame entries still waiting, not the bytes in input. ReceiveFrameByte removes its
    // entry first, so after the last byte of a frame this gives 0.
    unsigned PendingInput() override { return static_cast<unsigned>(frame.size()); }
    // input and frame are queues taken from the front, so a test fills them in the order the card
    // is to receive; sent and sentFrame grow in the order of transmission.
    std::vector<uint8_t> input, sent;
    // Each frame entry pairs a byte with its number of valid bits: {0x93, 8} is a full byte,
    // {0x0A, 4} a partial one with its bits at the low end.
    std::vector<std::pair<uint8_t, int>> frame, sentFrame;
    int flushes = 0;
};

// Each test gets its own P5CC036, reset once before the body. A test that attaches a local reader
// to this chip sets readerInterface back to null at its end, since the reader is destroyed before
// the fixture's chip.
class P5CxTest : public testing::Test {
protected:
    void SetUp() override { chip.Reset(); }
    // Places code bytes at a code address (0x800000 + offset).
    void Code(uint32_t address, std::initializer_list<uint8_t> bytes) {
        // The helper checks no bounds: the bytes must fit between address and the end of the code.
        // Address 0x81FFFE gives offset 0x1FFFE, which leaves room for exactly two bytes on the
        // P5CC036.
        std::memcpy(chip.Code() + (address - P5CxChip::kCodeStart), bytes.begin(), bytes.size());
    }
    // Sets only pc; registers, flags, stack and memories carry over from the step before.
    // Run(chip.pc, 1) therefore continues a sequence, for example from a call into its return.
    void Run(uint32_t from, int steps) {
        chip.pc = from;
        for (int i = 0; i < steps; ++i) chip.Step();
    }
    uint8_t& Ram(uint8_t a) { return chip.internalRam[a]; }

    cardsim::P5CC036 chip;
};

TEST_F(P5CxTest, AddressMapReachesEachMemoryAndRefusesTheGaps) {
    // A different marker goes into each memory, so a pointer into the wrong one shows up as a
    // wrong value. Internal RAM and Ram() are separate arrays: 0x7F0000 reaches the first,
    // 0x7F0100 byte 0 of the second.
    Ram(0) = 0x11;
    chip.Ram()[0] = 0x22;
    chip.Ram()[0x140] = 0x33;
    chip.ChipData()[0x10] = 0x44;
    chip.Eeprom()[0x8F3F] = 0x55;
    chip.Code()[0x1FFFF] = 0x66;
    EXPECT_EQ(*chip.DataPointer(0x7F0000), 0x11);
    EXPECT_EQ(*chip.DataPointer(0x7F0100), 0x22);
    EXPECT_EQ(*chip.DataPointer(0x000000), 0x33);  // XDATA begins behind the data window
    EXPECT_EQ(*chip.DataPointer(0xDFFF90), 0x44);
    EXPECT_EQ(*chip.DataPointer(0xC08F3F), 0x55);
    EXPECT_EQ(*chip.DataPointer(0x81FFFF), 0x66);
    // Most of these lie just outside a region: 0x820000 follows 128 KB of code, 0xC08F40 the last
    // EEPROM byte 0xC08F3F, 0xDFFF7F comes right before chip data byte 0 at 0xDFFF80, and 0x008500
    // follows the coprocessor RAM at 0x8000-0x84FF. 0x010000 is past 16-bit XDATA and 0x1000000
    // past 24 bits.
    for (uint32_t refused : {0x7F0140u, 0x820000u, 0xC08F40u, 0xDFFF7Fu, 0x010000u, 0x1000000u,
                             0x008500u}) {
        EXPECT_EQ(P5StateOf([&] { chip.DataPointer(refused); }), cardcomm::esInvalidRead)
            << std::hex << refused;
    }
    // The last RAM byte is XDATA 0xD00 - 0x140 - 1; the next one is refused.
    EXPECT_EQ(chip.XdataPointer(0xBBF), chip.Ram() + 0xCFF);
    EXPECT_EQ(P5StateOf([&] { chip.XdataPointer(0xBC0); }), cardcomm::esInvalidRead);
    // A code word must not straddle the end of the code.
    EXPECT_EQ(P5StateOf([&] { chip.CodeReadPointer(0x81FFFF); }), cardcomm::esInvalidRead);
}

TEST_F(P5CxTest, CoprocessorRamCollidesWhileBusy) {
    // The coprocessor RAM appears at XDATA 0x8000, so its last byte 0x4FF is read at 0x84FF. This
    // access comes before the unit is started, as the same RAM is refused while it runs.
    chip.CoprocessorRam()[0x4FF] = 0x77;
    EXPECT_EQ(*chip.XdataPointer(0x84FF), 0x77);
    // A one-word addition of constant 0 (operation 2/3) to word 0 keeps the unit busy a while.
    chip.WriteModelSfr(0xF9, 1);
    chip.WriteModelSfr(0x99, 0x2C);
    chip.WriteModelSfr(0xA0, 0x01);
    // Bit 4 of 0xA0 shows that the unit is busy. It is an ASSERT because the collision below
    // cannot occur with an idle unit.
    ASSERT_EQ(chip.ReadSfr(0xA0) & 0x10, 0x10);
    // The chip prints a report before it raises the collision. P5StateOf catches the exception, so
    // control comes back here and the capture is closed again on the failing path too.
    testing::internal::CaptureStdout();
    const int state = P5StateOf([&] { chip.XdataPointer(0x8000); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state, cardcomm::esMemoryCollision);
    // rfind with position 0 is a starts-with test: the rest of the memory dump is left open.
    // PC=800000 and SP=7 are the values from Reset, since no instruction has run.
    EXPECT_EQ(printed.rfind("addr=8000, PC=800000, SP=7\n00 00 ", 0), 0u) << printed;
    // 0x8500 is one past the 0x500 bytes of the unit's RAM; it gives the range error and not the
    // collision.
    EXPECT_EQ(P5StateOf([&] { chip.XdataPointer(0x8500); }), cardcomm::esInvalidRead);
}

// The code's last bytes (0x81FFFE-0x81FFFF on the P5CC036): an instruction that ends on the last
// byte runs; one whose operand lies beyond raises esInvalidRead before it changes anything (CJNE
// would set CY, A < 10h).
TEST_F(P5CxTest, InstructionsAtTheEndOfTheCode) {
    Code(0x81FFFE, {0x74, 0x55});  // MOV A,#55h
    Run(0x81FFFE, 1);
    EXPECT_EQ(chip.sfr[0xE0], 0x55);
    // pc now points past the code, and the step that put it there raised nothing: it neither wraps
    // to the start of the bank nor counts as a bad access.
    EXPECT_EQ(chip.pc, 0x820000u);

    // A still holds 0x55 from the first half. Without this reset CJNE would compare 0x55 with 0x10
    // and leave CY clear anyway, so the PSW check below would prove nothing.
    chip.Reset();
    Code(0x81FFFE, {0xB4, 0x10});  // CJNE A,#10h,rel: rel would be at 0x820000
    chip.pc = 0x81FFFE;
    EXPECT_EQ(P5StateOf([&] { chip.Step(); }), cardcomm::esInvalidRead);
    EXPECT_EQ(chip.sfr[0xD0], 0x00);
    EXPECT_EQ(chip.pc, 0x81FFFEu);
}

TEST(P5CxModels, ChipDataPresetsAndNames) {
    cardsim::P5CD041 cd;
    cardsim::P5CC072 cc;
    EXPECT_STREQ(cd.ChipName(), "P5CD041");
    EXPECT_TRUE(cd.HasFastClock());
    EXPECT_FALSE(cardsim::P5CD080().HasFastClock());
    // No Reset has run on these objects, so the chip-data presets must already be in place after
    // construction.
    const uint8_t* d = cd.ChipData();
    EXPECT_EQ(d[0x2B], 0x77);
    EXPECT_EQ(d[0x54], 0x8D);
    EXPECT_EQ(d[0x5C], 0x21);
    EXPECT_EQ(d[0x5D], 0x07);
    EXPECT_EQ(d[0x5E], 'B');
    EXPECT_EQ(cc.ChipData()[0x5C], 0x11);
    EXPECT_EQ(cc.ChipData()[0x5E], 0x10);
    EXPECT_EQ(cd.eepromSize, 0x9F00u);
    // Code above 0x40000 of the larger P5CD models is loaded but not addressable.
    cardsim::P5CD081 big;
    EXPECT_EQ(big.DataPointer(0x83FFFF), big.Code() + 0x3FFFF);
    EXPECT_EQ(P5StateOf([&] { big.DataPointer(0x840000); }), cardcomm::esInvalidRead);
}

TEST_F(P5CxTest, ResetPresetsAndKeepsBitThreeOfD8) {
    chip.sfr[0xD8] = 0xFF;
    chip.sfr[0xA8] = 0x12;
    chip.cycleCount = 99;
    chip.Reset();
    EXPECT_EQ(chip.pc, 0x800000u);
    // From 0xFF only bit 3 (0x08) survives; 0x02 is the preset, together 0x0A.
    EXPECT_EQ(chip.sfr[0xD8], 0x0A);
    EXPECT_EQ(chip.sfr[0xA8], 0);
    EXPECT_EQ(chip.sfr[0x81], 7);
    EXPECT_EQ(chip.sfr[0xD9], 0x49);
    EXPECT_EQ(chip.ExtendedSfr(0x1FA), 0xFF);
    EXPECT_EQ(chip.watchCount, 0u);
    // The cycle counter runs on across a reset, so a test that compares cycles after a reset has
    // to clear it itself.
    EXPECT_EQ(chip.cycleCount, 99u);
    EXPECT_TRUE(chip.extendedZeroFlag);
}

// ---- EEPROM programming -----------------------------------------------------------------------

TEST_F(P5CxTest, StoresOutsideTheSelectedPageAreFatal) {
    *chip.PageBufferPointer(0xC00010) = 1;
    // The first pointer selected the 64-byte page 0xC00000-0xC0003F. 0xC00040 is the first byte of
    // the next page, and a second page cannot be opened while one is selected.
    EXPECT_EQ(FatalOf([&] { chip.PageBufferPointer(0xC00040); }), "Write outside PageBuffer!");
}

TEST_F(P5CxTest, PageBufferRefusesCodeAndProtectedChipData) {
    chip.ChipData()[0x30] = 0x04;  // locks chip-data byte 0x32
    for (uint32_t a : {0x800000u, 0x81FFFFu, 0xDF0000u, 0xDFFF80u, 0xDFFFC0u, 0xDFFFB2u, 0xC08F40u}) {
        EXPECT_EQ(P5StateOf([&] { chip.PageBufferPointer(a); }), cardcomm::esInvalidWrite)
            << std::hex << a;
    }
    // A refused address must not leave a page selected, or the next legitimate store into another
    // page would fail.
    EXPECT_FALSE(chip.pageSelected);
    // A direct write elsewhere, also into the upper code banks.
    EXPECT_EQ(chip.PageBufferPointer(0x000000), chip.Ram() + 0x140);
    // The index into the buffer is the offset within the 64-byte page: 0xDFFFB3 & 0x3F = 0x33.
    // This is the neighbour of the locked byte 0x32, so the lock does not spread to it.
    EXPECT_EQ(chip.PageBufferPointer(0xDFFFB3), chip.pageBuffer.data() + 0x33);
}

TEST_F(P5CxTest, ProgrammingCommands) {
    struct Case {
        uint8_t command, old, buffered;
        int state;           // -1: programmed
        uint8_t expected;    // EEPROM byte afterwards
        uint64_t cycles;     // at clock row 0 (f = 5)
    };
    const Case cases[] = {
        {0x11, 0x0F, 0xF0, cardcomm::esInvalidWrite, 0x0F, 833},  // write only cannot clear bits
        {0x11, 0x00, 0xF0, -1, 0xF0, 833},                        // (1000 * 5 + 3) / 6
        {0x10, 0x0F, 0xF0, -1, 0xF0, 1417 + 833},                 // erase and write
        {0x12, 0x0F, 0xF0, -1, 0x00, 1417},                       // erase only
    };
    for (const Case& c : cases) {
        chip.Reset();
        // Reset presets 0xD9 to 0x49; zero selects the clock row for which the expected cycles
        // were worked out.
        chip.sfr[0xD9] = 0;
        chip.cycleCount = 0;
        chip.Eeprom()[0x105] = c.old;
        // 0x106 shares the page with 0x105 but is never touched through PageBufferPointer. It
        // shows that programming changes only the bytes marked in the buffer, not the whole
        // 64-byte page, even with an erase.
        chip.Eeprom()[0x106] = 0x5A;
        *chip.PageBufferPointer(0xC00105) = c.buffered;
        EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xF6, c.command); }), c.state) << int(c.command);
        EXPECT_EQ(chip.Eeprom()[0x105], c.expected) << int(c.command);
        EXPECT_EQ(chip.Eeprom()[0x106], 0x5A) << "unmarked bytes stay";
        // The refused write of the first row is charged its 833 cycles as well. Erase and write
        // together cost the sum of both phases: 1417 + 833 = 2250.
        EXPECT_EQ(chip.cycleCount, c.cycles) << int(c.command);
        // The register keeps the command with bit 4 inverted and gains bit 7 only on success: 0x11
        // gives 0x81 when programmed, but 0x01 when the write was refused.
        EXPECT_EQ(chip.sfr[0xF6], c.state == -1 ? (c.command ^ 0x10) | 0x80 : c.command ^ 0x10);
        // Assigned directly, past the SFR logic, to drop the finished state: a new command over a
        // register that still reads 0x81 is fatal, as ProgrammingSequenceErrors shows. Clearing
        // pageSelected lets the next row start its own selection.
        chip.sfr[0xF6] = 0;
        chip.pageSelected = false;
    }
}

TEST_F(P5CxTest, ProgrammingSequenceErrors) {
    EXPECT_EQ(FatalOf([&] { chip.WriteSfr(0xF6, 0x10); }), "PageSelected is false");
    chip.sfr[0xF6] = 0;
    EXPECT_EQ(FatalOf([&] { chip.WriteSfr(0xF6, 0x13); }), "ECNTRL1 write not implemented");
    *chip.PageBufferPointer(0xDFFFE0) = 0xAB;  // chip data 0x60 is writable
    chip.WriteSfr(0xF6, 0x11);
    EXPECT_EQ(chip.ChipData()[0x60], 0xAB);
    EXPECT_EQ(chip.ReadSfr(0xF6), 0x81);
    // The 0x81 of the finished command is still in the register, so even a command that is
    // otherwise valid is refused. Writing 0 first, as the next line does, ends the finished state.
    EXPECT_EQ(FatalOf([&] { chip.WriteSfr(0xF6, 0x10); }), "ECNTRL1 write not implemented");
    chip.WriteSfr(0xF6, 0);
    EXPECT_EQ(chip.sfr[0xF6], 0);
}

// ---- SFRs ----------------------------------------------------------------------------------------

TEST_F(P5CxTest, WatchRegistersAndWatchPoints) {
    // The address goes in through one register in three writes, high byte first: 0x80, 0x12, 0x34
    // make 0x801234. Reads step through the same three bytes in the same order and leave the
    // address as it was.
    for (uint8_t v : {0x80, 0x12, 0x34}) chip.WriteModelSfr(0x1E2, v);
    EXPECT_EQ(chip.watchAddresses[2], 0x801234u);
    EXPECT_EQ(chip.watchCount, 3u);
    EXPECT_EQ(chip.ReadModelSfr(0x1E2), 0x80);
    EXPECT_EQ(chip.ReadModelSfr(0x1E2), 0x12);
    EXPECT_EQ(chip.ReadModelSfr(0x1E2), 0x34);
    EXPECT_EQ(chip.watchAddresses[2], 0x801234u);

    Code(0x801234, {0x74, 0x55});  // MOV A,#55h: must not run
    Run(0x801234, 1);
    // The step takes the exception in place of the instruction, so A stays 0. 0xC7 gives the index
    // of the watch point that matched, bit 4 of 0xB7 marks the exception as active, and the
    // watched address itself is pushed, low byte first, without its bank.
    EXPECT_EQ(chip.pc, 0x800080u);
    EXPECT_EQ(chip.sfr[kAcc], 0);
    EXPECT_EQ(chip.sfr[0xC7], 2);
    EXPECT_EQ(chip.sfr[0xB7] & 0x10, 0x10);
    EXPECT_EQ(chip.sfr[0x81], 9);
    EXPECT_EQ(Ram(8), 0x34);
    EXPECT_EQ(Ram(9), 0x12);
    // Bit 4 of 0xB7 is still set because no RETI has run, so a second hit is fatal and not another
    // entry.
    EXPECT_EQ(FatalOf([&] { Run(0x801234, 1); }), "Nested Watch Exception");
    // RETI ends the exception and returns to the watched address.
    Code(0x800080, {0x32});
    // Points SP back at the return address in 8 and 9. RETI takes 0x1234 from there and the bank
    // 0x80 from the current pc.
    chip.sfr[0x81] = 9;
    Run(0x800080, 1);
    EXPECT_EQ(chip.pc, 0x801234u);
    EXPECT_EQ(chip.sfr[0xB7] & 0x10, 0);
}

TEST_F(P5CxTest, DualDataPointerAndRandomRegister) {
    chip.SetDptr(0x1234);
    chip.WriteSfr(0x8F, 0x01);
    // Changing bit 0 of 0x8F exchanges the active DPTR with savedDptr: 0x1234 moves to the saved
    // one and its initial 0 becomes active. Only the change matters, so writing 0x03 over 0x01
    // exchanges nothing.
    EXPECT_EQ(chip.Dptr(), 0);
    chip.SetDptr(0x5678);
    chip.WriteSfr(0x8F, 0x03);  // bit 0 unchanged: no exchange
    EXPECT_EQ(chip.Dptr(), 0x5678);
    chip.WriteSfr(0x8F, 0x00);
    EXPECT_EQ(chip.Dptr(), 0x1234);
    EXPECT_EQ(chip.savedDptr, 0x5678);

    EXPECT_EQ(P5StateOf([&] { chip.ReadSfr(0x94); }), cardcomm::esInvalidRead);
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0x90, 0x81); }), cardcomm::esInvalidWrite);
    chip.WriteSfr(0x90, 0x80);
    EXPECT_EQ(chip.ReadSfr(0x90), 0x80);
    // The stored byte is 0x01 although reading the SFR gives 0x80, so a test must use ReadSfr to
    // see what the program sees. With bit 7 enabled, 0x94 becomes readable.
    EXPECT_EQ(chip.sfr[0x90], 0x01);
    EXPECT_EQ(P5StateOf([&] { chip.ReadSfr(0x94); }), -1);
}

TEST_F(P5CxTest, SfrRoutingByModel) {
    cardsim::P5CD021 cd;
    cd.Reset();
    // Present on the P5CD, absent on the P5CC036.
    for (uint16_t a : {0x8E, 0xE8, 0xF1, 0xF8, 0x1F8}) {
        EXPECT_EQ(P5StateOf([&] { chip.ReadModelSfr(a); }), cardcomm::esInvalidRead) << a;
        EXPECT_EQ(P5StateOf([&] { chip.WriteModelSfr(a, 1); }), cardcomm::esInvalidWrite) << a;
        cd.WriteModelSfr(a, 0x5A);
        EXPECT_EQ(cd.ReadModelSfr(a), 0x5A) << a;
    }
    for (uint16_t a : {0x86, 0x91, 0xC8, 0x1A9, 0x1C0}) {
        EXPECT_EQ(P5StateOf([&] { chip.ReadModelSfr(a); }), cardcomm::esInvalidRead) << a;
    }
    // The AES unit and the triple-DES start exist only on the larger models.
    EXPECT_EQ(P5StateOf([&] { chip.ReadSfr(0xBC); }), cardcomm::esInvalidRead);
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xE3, 1); }), cardcomm::esInvalidWrite);
    EXPECT_EQ(P5StateOf([&] { cd.ReadSfr(0xE3); }), cardcomm::esInvalidRead);
    // Setting bit 4 of 0x88 also sets bit 5; clearing clears only the given bit.
    chip.SetSfrBits(0x88, 0x50, true);
    // 0x50 names bits 4 and 6, and the result 0xF0 has bits 5 and 7 as well. Clearing has no such
    // side effect: removing 0x10 leaves 0xE0, with bit 5 still set.
    EXPECT_EQ(chip.sfr[0x88], 0xF0);
    chip.SetSfrBits(0x88, 0x10, false);
    EXPECT_EQ(chip.sfr[0x88], 0xE0);
    EXPECT_EQ(P5StateOf([&] { cd.SetSfrBits(0xE8, 1, true); }), cardcomm::esInvalidWrite);
}

// ---- Serial interfaces and CRC ---------------------------------------------------------------------

TEST_F(P5CxTest, UartBufferFollowsTheMode) {
    P5ScriptedReader reader;
    reader.input = {0x3B};
    reader.markedByte = true;
    chip.readerInterface = &reader;
    chip.sfr[0xC1] = 3;
    EXPECT_EQ(FatalOf([&] { chip.ReadSfr(0xC3); }), "Invalid UBUF read");
    chip.sfr[0xC1] = 7;  // transmit, then back to receive
    chip.WriteSfr(0xC3, 0x90);
    EXPECT_EQ(reader.sent, std::vector<uint8_t>{0x90});
    // One sent byte turns mode 7 into mode 1, receiving, without a further write by the program. A
    // second write to the buffer is therefore refused, while the read after it succeeds.
    EXPECT_EQ(chip.sfr[0xC1], 1);
    EXPECT_EQ(chip.sfr[0xC0] & 0x02, 0x02);
    EXPECT_EQ(FatalOf([&] { chip.WriteSfr(0xC3, 0); }), "Invalid UBUF write");
    EXPECT_EQ(chip.ReadSfr(0xC3), 0x3B);
    EXPECT_EQ(chip.sfr[0xC0] & 0x04, 0x04);
    // Bit 0 of the status always reads 1; bit 4 toggles on each test.
    chip.sfr[0xC0] = 0;
    EXPECT_TRUE(chip.TestSfrBits(0xC0, 0x01));
    EXPECT_TRUE(chip.TestSfrBits(0xC0, 0x10));
    EXPECT_FALSE(chip.TestSfrBits(0xC0, 0x10));
    chip.readerInterface = nullptr;
}

TEST(P5CxContactless, ReceivedFrameBytes) {
    cardsim::P5CD021 chip;
    P5ScriptedReader reader;
    reader.frame = {{0x0A, 4}, {0x93, 8}};
    chip.readerInterface = &reader;
    chip.Reset();
    chip.sfr[0xE9] = 0x80;  // CRC over received bytes
    chip.sfr[0xEA] = 2;
    // Testing bit 0 of 0xE8 is what fetches a frame byte from the reader; reading the buffer alone
    // never does. While the buffer is full, further tests leave the reader's queue alone, so a
    // polling loop loses no bytes.
    EXPECT_TRUE(chip.TestSfrBits(0xE8, 0x01));
    EXPECT_TRUE(chip.TestSfrBits(0xE8, 0x01));  // still full: nothing more received
    EXPECT_EQ(reader.frame.size(), 1u);
    EXPECT_EQ(chip.sfr[0xE9] & 0x0F, 4);
    EXPECT_EQ(chip.sfr[0xE8] & 0x20, 0);  // more bytes follow
    // The four valid bits arrive at the low end and are handed out at the high end: 0x0A << (8 -
    // 4) = 0xA0. The low digit of 0xE9 tells the program how many of them count.
    EXPECT_EQ(chip.ReadSfr(0xEB), 0xA0);
    EXPECT_EQ(chip.crc, 0);  // a partial byte leaves the CRC alone
    // The read emptied the buffer; another one is fatal until a test of bit 0 has fetched the next
    // byte.
    EXPECT_EQ(FatalOf([&] { chip.ReadSfr(0xEB); }), "Invalid CLBUF read");
    EXPECT_TRUE(chip.TestSfrBits(0xE8, 0x01));
    EXPECT_EQ(chip.sfr[0xE8] & 0x20, 0x20);  // the last byte of the frame
    EXPECT_EQ(chip.ReadSfr(0xEB), 0x93);
    EXPECT_NE(chip.crc, 0);
    EXPECT_EQ(FatalOf([&] { chip.WriteSfr(0xEB, 1); }), "Invalid CLBUF write");
    // 0xEA = 1 switches to sending; with 2 the write just above was refused. The 7 in the low
    // digit of 0xE9 is then the bit count passed on with the byte, here 0x26 as a 7-bit short
    // frame.
    chip.sfr[0xEA] = 1;
    chip.sfr[0xE9] = 0x07;
    chip.WriteSfr(0xEB, 0x26);
    ASSERT_EQ(reader.sentFrame.size(), 1u);
    EXPECT_EQ(reader.sentFrame[0], std::make_pair(uint8_t{0x26}, 7));
    chip.readerInterface = nullptr;
}

TEST_F(P5CxTest, CrcUnit) {
    struct Case {
        uint16_t preset;
        std::string data;
        uint16_t expected;  // register after the bytes
    };
    const Case cases[] = {
        {0x6363, std::string("\0\0", 2), 0x1EA0},  // ISO/IEC 14443-A CRC of 00 00
        {0xFFFF, "123456789", 0x906E ^ 0xFFFF},     // catalogue check value of CRC-16/X-25
    };
    for (const Case& c : cases) {
        // While 0xEF is 1, writes to 0xEE load the register itself, low byte first. With 0 the
        // same address feeds data into the CRC, so the order preset, switch, data matters.
        chip.sfr[0xEF] = 1;
        chip.WriteSfr(0xEE, static_cast<uint8_t>(c.preset));
        chip.WriteSfr(0xEE, static_cast<uint8_t>(c.preset >> 8));
        EXPECT_EQ(chip.crc, c.preset);
        chip.sfr[0xEF] = 0;
        for (char ch : c.data) chip.WriteSfr(0xEE, static_cast<uint8_t>(ch));
        // Reads alternate between low and high byte and do not change the register. The unit
        // leaves out the final inversion of X-25, so the expected value is 0x906E ^ 0xFFFF =
        // 0x6F91.
        EXPECT_EQ(chip.ReadSfr(0xEE), c.expected & 0xFF);
        EXPECT_EQ(chip.ReadSfr(0xEE), c.expected >> 8);
        EXPECT_EQ(chip.crc, c.expected);
    }
    EXPECT_EQ(P5StateOf([&] { chip.ReadSfr(0xEB); }), cardcomm::esInvalidRead);  // no CLBUF on a P5CC
}

// ---- DES and AES ----------------------------------------------------------------------------------

std::vector<uint8_t> ChipBytes(const char* hex) {
    // Turns pairs of hex digits into bytes. The loop stops at the terminator before it looks past
    // it, so an empty string gives an empty vector and an odd last digit is dropped.
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Writes bytes through an SFR, last byte first.
void WriteReversed(P5CxChip& chip, uint8_t sfr, const std::vector<uint8_t>& bytes) {
    // The DES registers hold a block with its last byte at index 0. Sending the bytes backwards
    // lets the tests write keys and blocks in their usual printed order.
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) chip.WriteSfr(sfr, *it);
}

std::vector<uint8_t> ReadReversed(P5CxChip& chip, uint8_t sfr, size_t count) {
    // The first byte read goes to the last place, which undoes the register order. The decrement
    // inside the condition lets the unsigned index reach 0 and also handles a count of 0.
    std::vector<uint8_t> out(count);
    for (size_t i = count; i-- > 0;) out[i] = chip.ReadSfr(sfr);
    return out;
}

// Known answers checked with openssl enc -des-ecb / -aes-128-ecb / -aes-256-ecb.
TEST_F(P5CxTest, DesBlockThroughTheRegisters) {
    chip.WriteSfr(0xE7, 0);
    chip.WriteSfr(0xE4, 0x08);  // key 1, byte 0
    WriteReversed(chip, 0xE6, ChipBytes("133457799BBCDFF1"));
    EXPECT_EQ(chip.des.keys[0], 0xF1);  // the register holds the key's last byte first
    WriteReversed(chip, 0xE5, ChipBytes("0123456789ABCDEF"));
    chip.WriteSfr(0xE7, 0x80);
    EXPECT_EQ(chip.ReadSfr(0xE7), 0);
    EXPECT_EQ(ReadReversed(chip, 0xE5, 8), ChipBytes("85E813540F0AB405"));
    // Decrypts in place: the data register still holds the ciphertext just read. Eight accesses
    // have brought the index back to 0, so it needs no new write to 0xE4.
    chip.WriteSfr(0xE7, 0x82);
    EXPECT_EQ(ReadReversed(chip, 0xE5, 8), ChipBytes("0123456789ABCDEF"));
    // Refused starts.
    chip.WriteSfr(0xE4, 0x00);  // no key selected
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xE7, 0x80); }), cardcomm::esNotImplemented);
    chip.WriteSfr(0xE4, 0x08);
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xE7, 0x81); }), cardcomm::esCCPError);
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xE7, 0x84); }), cardcomm::esNotImplemented);
    chip.WriteSfr(0xE4, 0x88);  // key writes blocked
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xE6, 1); }), cardcomm::esNotImplemented);
}

TEST_F(P5CxTest, DesIndexDirectionAndReadModifyWrite) {
    // The index starts at 0 and counts down with wrap-around, so three writes land at 0, 7 and 6
    // and leave it at 5.
    chip.WriteSfr(0xE7, 0x40);  // reversed index direction
    for (uint8_t v : {1, 2, 3}) chip.WriteSfr(0xE5, v);
    EXPECT_EQ(chip.des.data[0], 1);
    EXPECT_EQ(chip.des.data[7], 2);
    EXPECT_EQ(chip.des.data[6], 3);
    EXPECT_EQ(chip.des.index, 5);
    // XRL 0E5h,A reads and writes the same byte and leaves the index one step on.
    chip.WriteSfr(0xE7, 0);
    chip.WriteSfr(0xE4, 0x02);
    chip.des.data[2] = 0x0F;
    chip.sfr[kAcc] = 0xFF;
    Code(0x800000, {0x62, 0xE5});
    Run(0x800000, 1);
    // 0x0F ^ 0xFF = 0xF0 must land in the byte that was read. If the read half moved the index,
    // the result would go to byte 3 and the index would end at 4.
    EXPECT_EQ(chip.des.data[2], 0xF0);
    EXPECT_EQ(chip.des.data[3], 0x00);
    EXPECT_EQ(chip.des.index, 3);
}

TEST(P5CxTripleDes, ResultOnlyAfterTheThirdRun) {
    cardsim::P5CD021 chip;
    chip.Reset();
    chip.WriteSfr(0xE7, 0);
    chip.WriteSfr(0xE4, 0x08);
    // Arms a triple run, which then takes three single starts: encrypt (0x80), decrypt (0x82),
    // encrypt (0x80). In between, neither a second arming nor a read of the data is accepted.
    chip.WriteSfr(0xE3, 1);
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xE3, 1); }), cardcomm::esNotImplemented);
    chip.WriteSfr(0xE7, 0x80);
    EXPECT_EQ(P5StateOf([&] { chip.ReadSfr(0xE5); }), cardcomm::esNotImplemented);
    chip.WriteSfr(0xE7, 0x82);
    chip.WriteSfr(0xE7, 0x80);
    // All three runs are done, but the result has not been fetched: a further start is refused
    // until then. The read on the next line is accepted, and afterwards triplePending is false.
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xE7, 0x80); }), cardcomm::esNotImplemented);
    EXPECT_EQ(P5StateOf([&] { chip.ReadSfr(0xE5); }), -1);
    EXPECT_FALSE(chip.des.triplePending);
}

TEST(P5CxAes, BlocksThroughTheRegisters) {
    cardsim::P5CC072 chip;
    chip.Reset();
    chip.WriteSfr(0xBE, 0);
    // Unlike the DES registers, the AES key and data go in first byte first. After 32 key bytes
    // the index has wrapped to 0, as the read of 0xBF confirms.
    for (uint8_t k : ChipBytes("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"))
        chip.WriteSfr(0xBD, k);
    EXPECT_EQ(chip.ReadSfr(0xBF), 0x00);
    for (uint8_t d : ChipBytes("00112233445566778899AABBCCDDEEFF")) chip.WriteSfr(0xBC, d);
    EXPECT_EQ(chip.ReadSfr(0xBF), 0x30);  // wrapped to 0x10, data written
    struct Case {
        uint8_t control;
        const char* result;
        int state;
    };
    // The rows depend on their order, since key schedule and data carry over: the second decrypts
    // what the first produced, and the fourth is refused only because the third left a 256-bit
    // schedule behind.
    const Case cases[] = {
        {0x80, "69C4E0D86A7B0430D8CDB78070B4C55A", -1},   // 128-bit key
        {0x92, "00112233445566778899AABBCCDDEEFF", -1},   // the same schedule, decrypt
        {0x88, "8EA2B7CA516745BFEAFC49904B496089", -1},   // 256-bit key (from the plaintext)
        {0x90, "", cardcomm::esCCPError},                 // 128 bits selected, 256 scheduled
        {0x8C, "", cardcomm::esCCPError},                 // refused key size
    };
    for (const Case& c : cases) {
        if (c.control == 0x88) {  // back to the plaintext before the 256-bit run
            chip.WriteSfr(0xBF, 0);
            for (uint8_t d : ChipBytes("00112233445566778899AABBCCDDEEFF")) chip.WriteSfr(0xBC, d);
        }
        EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xBE, c.control); }), c.state) << int(c.control);
        if (c.state != -1) continue;
        EXPECT_EQ(chip.ReadSfr(0xBE), c.control & 0x7F);  // bit 7 clears when done
        // Sets the index back to the first byte, so that the 16 reads return the block from its
        // beginning.
        chip.WriteSfr(0xBF, 0);
        std::vector<uint8_t> out;
        for (int i = 0; i < 16; ++i) out.push_back(chip.ReadSfr(0xBC));
        EXPECT_EQ(out, ChipBytes(c.result)) << int(c.control);
    }
    // A rising edge of bit 0 clears data and key.
    chip.WriteSfr(0xBE, 0);
    chip.WriteSfr(0xBE, 1);
    EXPECT_EQ(chip.aes->data, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(chip.aes->key, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(P5StateOf([&] { chip.WriteSfr(0xBE, 0x81); }), cardcomm::esCCPError);
}

// ---- Instructions -------------------------------------------------------------------------------

TEST_F(P5CxTest, CallsAndReturnsByAddressingMode) {
    // LCALL 0020h in bank 0x81, RET there.
    Code(0x810000, {0x12, 0x00, 0x20});
    Code(0x810020, {0x22});
    Run(0x810000, 1);
    // Only 16 bits are pushed and replaced, low byte first, and the bank 0x81 stays from the
    // current pc for both call and return.
    EXPECT_EQ(chip.pc, 0x810020u);
    EXPECT_EQ(chip.sfr[0x81], 9);
    EXPECT_EQ(Ram(8), 0x03);
    EXPECT_EQ(Ram(9), 0x00);
    Run(chip.pc, 1);
    EXPECT_EQ(chip.pc, 0x810003u);

    // With bit 3 of the mode register set, the plain LCALL also pushes the bank, as the third and
    // topmost byte, and RET pops all three. Call and return must therefore run under the same
    // mode, or SP ends up one off.
    chip.ExtendedSfr(P5CxChip::kMode) = 0x08;
    Run(0x810000, 1);
    EXPECT_EQ(chip.sfr[0x81], 10);
    EXPECT_EQ(Ram(10), 0x81);
    Run(chip.pc, 1);
    EXPECT_EQ(chip.pc, 0x810003u);
    EXPECT_EQ(chip.sfr[0x81], 7);

    // The extended call always pushes three bytes, the extended return pops three.
    chip.ExtendedSfr(P5CxChip::kMode) = 0;
    Code(0x800000, {0xA5, 0x12, 0x81, 0x23, 0x45});
    Code(0x812345, {0xA5, 0x22});
    Run(0x800000, 1);
    EXPECT_EQ(chip.pc, 0x812345u);
    EXPECT_EQ(chip.sfr[0x81], 10);
    EXPECT_EQ(Ram(8), 0x05);
    EXPECT_EQ(Ram(9), 0x00);
    EXPECT_EQ(Ram(10), 0x80);
    Run(chip.pc, 1);
    EXPECT_EQ(chip.pc, 0x800005u);
    // Relative jumps stay in their bank: SJMP $-2 from 0x810000 wraps to 0x81FFFE.
    Code(0x810000, {0x80, 0xFC});
    Run(0x810000, 1);
    // The next instruction would be at 0x810002; 0xFC is -4, giving 0xFFFE in the low 16 bits. The
    // bank is not borrowed from, so the target is not 0x80FFFE.
    EXPECT_EQ(chip.pc, 0x81FFFEu);
}

TEST_F(P5CxTest, RomEntriesAndTheHookReturnAtOnce) {
    Ram(8) = 0x10;
    Ram(9) = 0x20;
    chip.sfr[0x81] = 9;
    Code(0x8000C0, {0x74, 0x55});  // MOV A,#55h: never runs
    Run(0x8000C0, 1);
    // Reaching 0x8000C0 acts as an immediate return: the prepared address 0x2010 is popped and the
    // code byte there is ignored.
    EXPECT_EQ(chip.pc, 0x802010u);
    EXPECT_EQ(chip.sfr[0x81], 7);
    EXPECT_EQ(chip.sfr[kAcc], 0);

    P5ScriptedReader reader;
    chip.readerInterface = &reader;
    chip.hookAddress = 0x803000;
    // The first return popped SP to 7; the address bytes in 8 and 9 are still there, so restoring
    // SP is enough to use them again. At the hook address the reader's input is flushed once
    // before the return.
    chip.sfr[0x81] = 9;
    Run(0x803000, 1);
    EXPECT_EQ(reader.flushes, 1);
    EXPECT_EQ(chip.pc, 0x802010u);
    chip.readerInterface = nullptr;
}

TEST_F(P5CxTest, StackBounds) {
    chip.sfr[0x85] = 0x20;
    chip.sfr[0x81] = 0x20;
    Code(0x800000, {0xC0, 0xE0});  // PUSH ACC
    EXPECT_EQ(P5StateOf([&] { Run(0x800000, 1); }), cardcomm::esStackOverflow);
    // SP is advanced before the limit in 0x85 is checked, so it stands at 0x21 when the exception
    // arrives.
    EXPECT_EQ(chip.sfr[0x81], 0x21);

    // 16-bit stack: SP wraps into SPH and the bytes above 0xFF go to RAM; 0x140 is past the window.
    chip.Reset();
    chip.ExtendedSfr(P5CxChip::kMode) = 0x02;
    chip.sfr[0x81] = 0xFF;
    chip.sfr[kAcc] = 0x5C;
    Run(0x800000, 1);
    // 0x00FF + 1 = 0x0100: the carry goes into SPH, and stack address 0x100 is byte 0 of Ram().
    // The PUSH from the first half is run again, as Reset leaves the code in place.
    EXPECT_EQ(chip.sfr[0x81], 0x00);
    EXPECT_EQ(chip.ExtendedSfr(P5CxChip::kSph), 0x01);
    EXPECT_EQ(chip.Ram()[0], 0x5C);
    Code(0x800002, {0xD0, 0xF0});  // POP B
    Run(0x800002, 1);
    EXPECT_EQ(chip.sfr[0xF0], 0x5C);
    EXPECT_EQ(chip.sfr[0x81], 0xFF);
    EXPECT_EQ(chip.ExtendedSfr(P5CxChip::kSph), 0x00);
    // The next push would go to 0x013F + 1 = 0x0140, the first address outside the window.
    chip.sfr[0x81] = 0x3F;
    chip.ExtendedSfr(P5CxChip::kSph) = 0x01;
    EXPECT_EQ(P5StateOf([&] { Run(0x800000, 1); }), cardcomm::esStackOverflow);
}

TEST_F(P5CxTest, ExtendedZeroFlagOfBaseInstructions) {
    Code(0x800000, {0x0B, 0x24, 0x01, 0x0B, 0x24, 0x01});  // INC R3; ADD A,#1; INC R3; ADD A,#1
    chip.internalRam[3] = 0xFF;
    chip.sfr[kAcc] = 0xFF;
    chip.extendedZeroFlag = false;
    Run(0x800000, 1);
    EXPECT_TRUE(chip.extendedZeroFlag);
    Run(chip.pc, 1);  // A becomes 0: EZF stays
    EXPECT_TRUE(chip.extendedZeroFlag);
    Run(chip.pc, 1);
    EXPECT_FALSE(chip.extendedZeroFlag);
    // A goes to 0 again, this time with the flag false. The earlier ADD could not tell an
    // untouched flag from one set by the zero result; this one can.
    chip.sfr[kAcc] = 0xFF;
    Run(chip.pc, 1);
    EXPECT_FALSE(chip.extendedZeroFlag);
    EXPECT_EQ(chip.sfr[kAcc], 0);
}

TEST_F(P5CxTest, MovxThroughTheXdataPage) {
    // 0xC9 supplies the high address byte and R1 the low one: 0x0120. XDATA starts at
    // Ram()[0x140], hence the sum.
    chip.Ram()[0x140 + 0x120] = 0x9D;
    chip.sfr[0xC9] = 0x01;
    chip.internalRam[1] = 0x20;
    Code(0x800000, {0xE3});  // MOVX A,@R1
    Run(0x800000, 1);
    EXPECT_EQ(chip.sfr[kAcc], 0x9D);
}

// One prefixed instruction from a prepared state; the results worked out by hand.
TEST_F(P5CxTest, PrefixedArithmetic) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        std::function<void(P5CxChip&)> before;
        std::function<void(P5CxChip&)> check;
    };
    const Case cases[] = {
        {"DPTR+2 wraps", {0xA5, 0x50}, [](P5CxChip& c) { c.SetDptr(0xFFFE); c.extendedZeroFlag = false; },
         [](P5CxChip& c) {
             EXPECT_EQ(c.Dptr(), 0);
             EXPECT_TRUE(c.sfr[kPsw] & kCY);
             EXPECT_TRUE(c.extendedZeroFlag);
         }},
        {"w(d)-1 to zero", {0xA5, 0xE9, 0x30}, [](P5CxChip& c) { c.internalRam[0x30] = 0; c.internalRam[0x31] = 1; },
         [](P5CxChip& c) {
             // Words in internal RAM have their high byte at the lower address: 0x30 and 0x31 hold
             // 0x0001, so minus 1 gives zero without a borrow.
             EXPECT_EQ(c.internalRam[0x31], 0);
             EXPECT_TRUE(c.extendedZeroFlag);
             EXPECT_FALSE(c.sfr[kPsw] & kCY);
         }},
        {"w(d)-1 borrows", {0xA5, 0xE9, 0x30}, [](P5CxChip& c) { c.internalRam[0x30] = 0; c.internalRam[0x31] = 0; },
         [](P5CxChip& c) {
             EXPECT_EQ(c.internalRam[0x30], 0xFF);
             EXPECT_EQ(c.internalRam[0x31], 0xFF);
             EXPECT_TRUE(c.sfr[kPsw] & kCY);
             EXPECT_FALSE(c.extendedZeroFlag);
         }},
        {"w(d)+4 carries out of bit 15", {0xA5, 0xE4, 0x30}, [](P5CxChip& c) { c.internalRam[0x30] = 0xFF; c.internalRam[0x31] = 0xFE; },
         [](P5CxChip& c) {
             // 0xFFFE + 4 = 0x10002: the low 16 bits stay and the lost bit appears in CY.
             EXPECT_EQ(c.internalRam[0x30], 0x00);
             EXPECT_EQ(c.internalRam[0x31], 0x02);
             EXPECT_TRUE(c.sfr[kPsw] & kCY);
         }},
        {"XP + B:A", {0xA5, 0x57}, [](P5CxChip& c) { c.SetXp(0xFFFF00); c.sfr[0xF0] = 0x01; c.sfr[kAcc] = 0x10; },
         [](P5CxChip& c) {
             // B:A is 0x0110, and 0xFFFF00 + 0x000110 = 0x1000010, cut to 24 bits.
             EXPECT_EQ(c.Xp(), 0x000010u);  // 24-bit wrap; result < added value
             EXPECT_TRUE(c.sfr[kPsw] & kCY);
             EXPECT_FALSE(c.extendedZeroFlag);
         }},
        {"XP - 2 borrows", {0xA5, 0x71}, [](P5CxChip& c) { c.SetXp(1); },
         [](P5CxChip& c) {
             EXPECT_EQ(c.Xp(), 0xFFFFFFu);
             EXPECT_TRUE(c.sfr[kPsw] & kCY);
         }},
        {"compare w(d) with #imm16", {0xA5, 0x78, 0x30, 0x12, 0x35}, [](P5CxChip& c) { c.internalRam[0x30] = 0x12; c.internalRam[0x31] = 0x34; },
         [](P5CxChip& c) {
             // 0x1234 - 0x1235 borrows, so CY means that the word is smaller than the constant.
             EXPECT_FALSE(c.extendedZeroFlag);
             EXPECT_TRUE(c.sfr[kPsw] & kCY);
         }},
        {"PA from internal RAM, high byte first", {0xA5, 0x03, 0x40}, [](P5CxChip& c) { c.internalRam[0x40] = 0xC0; c.internalRam[0x41] = 0x12; c.internalRam[0x42] = 0x34; },
         [](P5CxChip& c) {
             EXPECT_EQ(c.internalRam[3], 0xC0);  // R3 bits 16-23, R2, R1
             EXPECT_EQ(c.internalRam[2], 0x12);
             EXPECT_EQ(c.internalRam[1], 0x34);
             EXPECT_FALSE(c.extendedZeroFlag);
         }},
        {"A := M(PA + R4:R5 + d)", {0xA5, 0xCE, 0x03}, [](P5CxChip& c) { c.SetPa(0xC00100); c.internalRam[4] = 0x01; c.internalRam[5] = 0x02; c.Eeprom()[0x205] = 0x6B; },
         [](P5CxChip& c) { EXPECT_EQ(c.sfr[kAcc], 0x6B); }},
        {"R4..R7 := X(DPTR..DPTR+3)", {0xA5, 0xEF}, [](P5CxChip& c) { c.SetDptr(0x10); for (int k = 0; k < 4; ++k) c.Ram()[0x150 + k] = static_cast<uint8_t>(k); },
         [](P5CxChip& c) {
             for (int k = 0; k < 4; ++k) EXPECT_EQ(c.internalRam[4 + k], k);
             EXPECT_FALSE(c.extendedZeroFlag);
         }},
        {"DPTR := word at X(addr16)", {0xA5, 0x9D, 0x00, 0x20}, [](P5CxChip& c) { c.Ram()[0x160] = 0xAB; c.Ram()[0x161] = 0xCD; },
         [](P5CxChip& c) { EXPECT_EQ(c.Dptr(), 0xABCD); }},
        {"CPL of an extended-page SFR bit", {0xA5, 0xB2, 0xCA}, [](P5CxChip& c) { c.ExtendedSfr(0x1C8) = 0x01; },
         [](P5CxChip& c) {
             // Bit address 0xCA is bit 2 of 0xC8, and the prefix moves it to 0x1C8: 0x01 ^ 0x04 =
             // 0x05. The SFR of the same number on the base page must stay untouched.
             EXPECT_EQ(c.ExtendedSfr(0x1C8), 0x05);
             EXPECT_EQ(c.sfr[0xC8], 0);
         }},
        {"MOV d-operand of the extended page", {0xA5, 0x75, 0xA1, 0x3C}, [](P5CxChip&) {},
         [](P5CxChip& c) { EXPECT_EQ(c.ExtendedSfr(0x1A1), 0x3C); }},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        chip.Reset();
        std::memcpy(chip.Code(), t.code.data(), t.code.size());
        t.before(chip);
        Run(0x800000, 1);
        // pc must have passed the prefix, the second byte and the operands. A handler that fetches
        // too few or too many operand bytes fails here even if its result is right.
        EXPECT_EQ(chip.pc, 0x800000u + t.code.size());
        t.check(chip);
    }
}

TEST_F(P5CxTest, PrefixedStoresGoThroughThePageBuffer) {
    // S(XP + 2 * R0) := B, then A: both bytes into the selected EEPROM page.
    chip.SetXp(0xC0003E);
    chip.sfr[0xF0] = 0x11;
    chip.sfr[kAcc] = 0x22;
    Code(0x800000, {0xA5, 0x26});
    Run(0x800000, 1);
    // The stores reach only the page buffer; the EEPROM changes later, on a command to 0xF6. 0x3E
    // and 0x3F are the last two bytes of the page, so the word just fits.
    EXPECT_EQ(chip.pageAddress, 0xC00000u);
    EXPECT_EQ(chip.pageBuffer[0x3E], 0x11);
    EXPECT_EQ(chip.pageBuffer[0x3F], 0x22);
    // Crossing the page between the two bytes is fatal.
    chip.SetXp(0xC0003F);
    EXPECT_EQ(FatalOf([&] { Run(0x800000, 1); }), "Write outside PageBuffer!");
}

TEST_F(P5CxTest, ExtendedJumpsOnTheZeroFlag) {
    Code(0x800000, {0xA5, 0x80, 0x10});  // jump when EZF is 1
    Run(0x800000, 1);
    // The offset counts from the end of the three-byte instruction: 0x800003 + 0x10. The first run
    // relies on Reset leaving the flag true.
    EXPECT_EQ(chip.pc, 0x800013u);
    chip.extendedZeroFlag = false;
    Run(0x800000, 1);
    EXPECT_EQ(chip.pc, 0x800003u);
}

TEST_F(P5CxTest, SecondBytesWithoutAHandlerAreInvalid) {
    for (uint8_t op : {0x00, 0x01, 0x07, 0x11, 0x17, 0x21, 0x31, 0x32, 0x40, 0x41, 0x44, 0x54, 0x61,
                       0x64, 0x74, 0x81, 0x84, 0x91, 0x94, 0xA1, 0xA4, 0xA5, 0xB1, 0xB3, 0xB4, 0xC1,
                       0xC3, 0xC4, 0xD1, 0xD3, 0xD4, 0xD6, 0xD7, 0xE8, 0xF8}) {
        chip.Code()[1] = op;
        chip.Code()[0] = 0xA5;
        EXPECT_EQ(FatalOf([&] { Run(0x800000, 1); }), "Invalid op-code") << int(op);
    }
    // Every other second byte reaches a handler (which may still refuse its operands).
    const std::string undefined(
        "\x00\x01\x07\x11\x17\x21\x31\x32\x40\x41\x44\x54\x61\x64\x74\x81\x84\x91\x94"
        "\xA1\xA4\xA5\xB1\xB3\xB4\xC1\xC3\xC4\xD1\xD3\xD4\xD6\xD7\xE8\xF8", 35);
    // Guards the list itself: 256 second bytes less the 35 undefined ones are 221. The string
    // needs its explicit length because it begins with a zero byte.
    int handled = 0;
    for (int op = 0; op < 256; ++op) {
        if (undefined.find(static_cast<char>(op)) != std::string::npos) continue;
        chip.Reset();
        chip.Code()[1] = static_cast<uint8_t>(op);
        std::string fatal;
        try {
            Run(0x800000, 1);
        } catch (const FatalError& e) {
            fatal = e.text;
        } catch (const ExecutionException&) {
        }
        // Operands are whatever lies in the code, so a handler may well refuse them with either
        // exception type. Only the text "Invalid op-code" would mean that no handler was found.
        EXPECT_NE(fatal, "Invalid op-code") << op;
        ++handled;
    }
    EXPECT_EQ(handled, 221);
    for (uint8_t op : {0xED, 0xFD}) {
        chip.Code()[1] = op;
        EXPECT_EQ(P5StateOf([&] { Run(0x800000, 1); }), cardcomm::esNotImplemented) << int(op);
    }
}

TEST_F(P5CxTest, CyclesOfBaseAndPrefixedInstructions) {
    Code(0x800000, {0x84, 0xA5, 0xED});  // DIV AB (4), then a 14-cycle prefixed opcode
    // A divisor of 1 keeps DIV AB off the division by zero.
    chip.sfr[0xF0] = 1;
    Run(0x800000, 1);
    EXPECT_EQ(chip.cycleCount, 4u);
    // The length includes the prefix byte, so a prefixed opcode without operands counts 2.
    EXPECT_EQ(chip.InstructionLength(0x800001), 2u);
    EXPECT_EQ(chip.InstructionLength(0x800000), 1u);
}

}  // namespace
