// The card memory gate with a stand-in card thread whose "instructions" each write a whole row of
// bytes one byte at a time, looking for a waiting read after each; it goes outside now and then
// (a wait for the terminal, a pause) and leaves and enters again (a new terminal). Reads from two
// other threads at once see every row whole; a read that throws passes its exception on and
// leaves the gate working.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "carddebugger/CardMemoryGate.h"

namespace {

using carddbg::CardMemoryGate;

TEST(CardMemoryGate, ReadsSeeWholeInstructions) {
    CardMemoryGate gate;
    std::array<uint8_t, 512> memory{};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> instructions{0};
    std::thread card([&] {
        gate.Enter();
        for (uint32_t k = 1; !stop.load(); ++k) {
            volatile uint8_t* row = memory.data();
            for (size_t i = 0; i < memory.size(); ++i) row[i] = uint8_t(k);
            instructions.store(k);
            gate.Serve();
            if (k % 50 == 0) {
                CardMemoryGate::Outside outside(&gate);
                std::this_thread::yield();
            }
            if (k % 700 == 0) {
                gate.Leave();
                std::this_thread::yield();
                gate.Enter();
            }
        }
        gate.Leave();
    });

    auto reader = [&](int& torn, int& reads) {
        for (; reads < 1500; ++reads) {
            std::array<uint8_t, 512> copy{};
            gate.Read([&] { copy = memory; });
            for (uint8_t b : copy)
                if (b != copy[0]) {
                    ++torn;
                    break;
                }
        }
    };
    int torn1 = 0, reads1 = 0, torn2 = 0, reads2 = 0;
    std::thread other([&] { reader(torn2, reads2); });
    reader(torn1, reads1);
    other.join();
    EXPECT_EQ(torn1 + torn2, 0) << "of " << reads1 + reads2 << " reads";

    EXPECT_THROW(gate.Read([] { throw std::runtime_error("read"); }), std::runtime_error);
    const uint32_t before = instructions.load();
    while (instructions.load() == before) std::this_thread::yield();  // the card thread goes on
    int served = 0;
    gate.Read([&] { ++served; });
    EXPECT_EQ(served, 1);

    stop.store(true);
    card.join();
    // No card thread inside: the read runs at once.
    gate.Read([&] { ++served; });
    EXPECT_EQ(served, 2);
}

}  // namespace
