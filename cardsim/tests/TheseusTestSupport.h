// Running small sdas8051 programs on the Theseus chips: assemble, load through the chip's code
// map, step to the halt loop and tell how the run ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cardsim/EmosynChip.h"
#include "testsupport/ChipHarness.h"

namespace theseustest {

// How a run ended: at the halt loop, with an ExecutionException state, or with a FatalError.
struct Outcome {
    bool halted = false;
    int state = 0;
    std::string fatal;
    uint32_t pc = 0;
};

// Skips a test that needs the assembler when it is not installed.
#define REQUIRE_ASSEMBLER() \
    if (!theseustest::HaveAssembler()) GTEST_SKIP() << "sdas8051 or sdld is not installed"

// The text of the FatalError that f raises, empty when it raises none.
inline std::string FatalText(const std::function<void()>& f) {
    try {
        f();
    } catch (const cardcomm::FatalError& e) {
        return e.text;
    }
    return {};
}

inline bool HaveAssembler() { return testsupport::HaveTool("sdas8051") && testsupport::HaveTool("sdld"); }

// Assembles the absolute source (".area CODE (ABS)" is prepended) and loads it through the
// chip's CodePointer; false when the tools fail.
inline bool Load(cardsim::_8051Chip& chip, const std::string& source, std::string* log = nullptr) {
    testsupport::TempFolder dir("theseus");
    const std::string hex =
        testsupport::Assemble(dir, "prog", "    .area CODE (ABS)\n" + source, log);
    return !hex.empty() && testsupport::LoadIntelHex(chip, hex);
}

// True at a "sjmp $" loop. The entries of emulated ROM routines have no code bytes to look at.
inline bool AtHalt(cardsim::_8051Chip& chip) {
    try {
        return chip.CodeByte(chip.pc) == 0x80 && chip.CodeByte(chip.pc + 1) == 0xFE;
    } catch (const cardcomm::ExecutionException&) {
        return false;
    }
}

// Steps from `start` until a "sjmp $" loop, an exception or maxSteps.
inline Outcome RunFrom(cardsim::_8051Chip& chip, uint32_t start, uint64_t maxSteps = 100000) {
    Outcome out;
    chip.pc = start;
    try {
        for (uint64_t i = 0; i < maxSteps && !out.halted; ++i) {
            out.halted = AtHalt(chip);
            if (!out.halted) chip.Step();
        }
    } catch (const cardcomm::ExecutionException& e) {
        out.state = e.state;
    } catch (const cardcomm::FatalError& e) {
        out.fatal = e.text;
    }
    out.pc = chip.pc;
    return out;
}

// Assembles, loads and runs; fails the test when the program cannot be built.
inline Outcome RunProgram(cardsim::_8051Chip& chip, uint32_t start, const std::string& source) {
    std::string log;
    if (!Load(chip, source, &log)) {
        ADD_FAILURE() << "the program did not assemble or load:\n" << log;
        return {};
    }
    return RunFrom(chip, start);
}

}  // namespace theseustest
