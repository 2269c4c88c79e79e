// The card-thread run loop: it needs a reader that can hand over, passes every execution state
// to the terminal and goes on where the chip stopped.
#include <gtest/gtest.h>

#include <vector>

#include "cardsim/SLEChip.h"
#include "cardsim/tests/ChipHarness.h"

namespace {

struct EndOfTest {};

// A reader with a hand-over that records the states and, after a few, ends the loop.
class HandOverReader : public chiptest::ScriptedReader, public CardHandOver {
public:
    explicit HandOverReader(Processor& chip) : chip_(chip) {}
    int HandOverExecutionState(ThreadHandler&, int state) override {
        states.push_back(state);
        pcs.push_back(chip_.pc);
        if (states.size() == 3) throw EndOfTest{};
        return 130;
    }
    std::vector<int> states;
    std::vector<uint32_t> pcs;

private:
    Processor& chip_;
};

// The terminal's hand-over object only passes through the loop to the reader; these tests never
// touch it.
ThreadHandler& NoHandler() {
    alignas(64) static unsigned char storage[64];
    return *reinterpret_cast<ThreadHandler*>(storage);
}

TEST(RunLoop, NeedsAHandOverReaderBeforeAnyInstruction) {
    SLE44C80S chip;
    chip.Reset();
    *chip.CodePointer(0x400) = 0x04;  // INC A
    for (bool withReader : {false, true}) {
        chiptest::ScriptedReader plain;
        chip.readerInterface = withReader ? &plain : nullptr;
        try {
            chip.Run(NoHandler());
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
    // INC A; MOV 0x90,A (refused); the chip retries the same instruction after each hand-over.
    const uint8_t code[] = {0x04, 0xF5, 0x90};
    for (size_t i = 0; i < sizeof code; ++i) *chip.CodePointer(0x400 + i) = code[i];
    HandOverReader reader(chip);
    chip.readerInterface = &reader;
    EXPECT_THROW(chip.Run(NoHandler()), EndOfTest);
    EXPECT_EQ(reader.states, (std::vector<int>{esInvalidWrite, esInvalidWrite, esInvalidWrite}));
    EXPECT_EQ(reader.pcs, (std::vector<uint32_t>{0x401, 0x401, 0x401}));
    EXPECT_EQ(chip.sfr[0xE0], 1);
}

TEST(RunLoop, OtherErrorsLeaveTheLoop) {
    SLE44C80S chip;
    chip.Reset();
    *chip.CodePointer(0x400) = 0xA5;
    HandOverReader reader(chip);
    chip.readerInterface = &reader;
    EXPECT_THROW(chip.Run(NoHandler()), FatalError);
    EXPECT_TRUE(reader.states.empty());
}

}  // namespace
