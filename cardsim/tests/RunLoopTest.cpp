// The card-thread run loop: it needs a reader that can hand over, passes every execution state
// to the terminal and goes on where the chip stopped.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cardsim/SLEChip.h"
#include "testsupport/ChipHarness.h"
#include "platform/ThreadHandler.h"

using namespace cardsim;
#include "testsupport/ChipHarness.h"

using namespace testsupport;

namespace {

using platform::hoCommandReady;
using platform::hoEndThread;
using platform::hoFatalError;
using platform::ThreadEndRequest;
using platform::ThreadHandler;

// A reader whose card machine is woken in advance for each hand-over: with `wakeUps` codes, one
// per hand-over, so that the loop runs on one thread. Code 20 carries the text "terminal gave up".
class HandOverReader : public testsupport::ScriptedReader, public CardHandOver {
public:
    explicit HandOverReader(Processor& chip, std::vector<int> wakeUps)
        : chip_(chip), wakeUps_(std::move(wakeUps)) {}
    ThreadHandler& CardMachineHandOver() override {
        pcs.push_back(chip_.pc);
        const int code = wakeUps_.at(pcs.size() - 1);
        if (code == hoFatalError) card_.SignalFatalError("terminal gave up");
        else card_.Signal(code);
        return card_;
    }
    std::vector<uint32_t> pcs;

private:
    Processor& chip_;
    std::vector<int> wakeUps_;
    ThreadHandler card_;
};

TEST(RunLoop, NeedsAHandOverReaderBeforeAnyInstruction) {
    SLE44C80S chip;
    chip.Reset();
    *chip.CodePointer(0x400) = 0x04;  // INC A
    ThreadHandler terminal;
    for (bool withReader : {false, true}) {
        testsupport::ScriptedReader plain;
        chip.readerInterface = withReader ? &plain : nullptr;
        try {
            chip.Run(terminal);
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.text, "*** Internal error at line 13 in file chip ***");
        }
        EXPECT_EQ(chip.sfr[0xE0], 0);
        EXPECT_EQ(chip.pc, 0x400u);
    }
}

TEST(RunLoop, ExecutionStatesGoToTheTerminalAndTheChipContinues) {
    SLE44C80S chip;
    chip.Reset();
    // INC A; MOV 0x90,A (refused): after each hand-over the chip tries the same instruction.
    const uint8_t code[] = {0x04, 0xF5, 0x90};
    for (size_t i = 0; i < sizeof code; ++i) *chip.CodePointer(0x400 + i) = code[i];
    HandOverReader reader(chip, {hoCommandReady, hoCommandReady, hoEndThread});
    chip.readerInterface = &reader;
    ThreadHandler terminal;
    EXPECT_THROW(chip.Run(terminal), ThreadEndRequest);
    EXPECT_EQ(reader.pcs, (std::vector<uint32_t>{0x401, 0x401, 0x401}));
    EXPECT_EQ(terminal.Wait(), esInvalidWrite);
    EXPECT_EQ(chip.sfr[0xE0], 1);
}

TEST(RunLoop, CarriedErrorEndsTheLoop) {
    SLE44C80S chip;
    chip.Reset();
    chip.pc = 0x5000;  // outside the ROM
    HandOverReader reader(chip, {hoFatalError});
    chip.readerInterface = &reader;
    ThreadHandler terminal;
    try {
        chip.Run(terminal);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "terminal gave up");
    }
    EXPECT_EQ(terminal.Wait(), esInvalidRead);
}

TEST(RunLoop, OtherErrorsLeaveTheLoop) {
    SLE44C80S chip;
    chip.Reset();
    *chip.CodePointer(0x400) = 0xA5;
    HandOverReader reader(chip, {});
    chip.readerInterface = &reader;
    ThreadHandler terminal;
    EXPECT_THROW(chip.Run(terminal), FatalError);
    EXPECT_TRUE(reader.pcs.empty());
}

}  // namespace
