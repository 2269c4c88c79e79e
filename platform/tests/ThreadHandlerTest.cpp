#include "platform/ThreadHandler.h"

#include "errors/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using cardcomm::FatalError;
using cardcomm::esPCodeError;

namespace {

using namespace platform;

TEST(ThreadHandler, ASignalBeforeTheWaitIsKeptForOneWait) {
    ThreadHandler h;
    h.Signal(hoResponseReady);
    EXPECT_EQ(h.Wait(), hoResponseReady);
    // The event reset itself: the next wait needs a new signal.
    std::thread late([&] { h.Signal(7); });
    EXPECT_EQ(h.Wait(), 7);
    late.join();
}

TEST(ThreadHandler, TimedWaitsAndClear) {
    ThreadHandler h;
    int32_t code = 0;
    EXPECT_FALSE(h.WaitFor(std::chrono::milliseconds(1), code));
    h.Signal(hoResponseReady);
    ASSERT_TRUE(h.WaitFor(std::chrono::milliseconds(0), code));
    EXPECT_EQ(code, hoResponseReady);
    // A signal that nobody consumed is dropped by Clear.
    h.Signal(hoEndThread);
    h.Clear();
    EXPECT_FALSE(h.WaitFor(std::chrono::milliseconds(0), code));
    // Codes 20 and 129 are handled as Wait handles them.
    h.SignalFatalError("card failed");
    try {
        h.WaitFor(std::chrono::milliseconds(0), code);
        ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "card failed");
    }
    h.Signal(hoEndThread);
    EXPECT_THROW(h.WaitFor(std::chrono::milliseconds(0), code), ThreadEndRequest);
}

// Terminal and card pass the baton back and forth; only one of them runs at a time, so the
// steps they record come out strictly interleaved.
TEST(ThreadHandler, CommandsAndResponsesAlternate) {
    ThreadHandler terminal, card;
    std::vector<int> steps;
    std::thread cardThread([&] {
        try {
            int code = card.Wait();
            for (;;) {
                EXPECT_EQ(code, hoCommandReady);
                steps.push_back(2);
                code = card.SignalAndWait(terminal, hoResponseReady);
            }
        } catch (const ThreadEndRequest&) {
            steps.push_back(9);
        }
    });
    for (int i = 0; i < 3; ++i) {
        steps.push_back(1);
        EXPECT_EQ(terminal.SignalAndWait(card, hoCommandReady), hoResponseReady);
    }
    card.Signal(hoEndThread);
    cardThread.join();
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 1, 2, 1, 2, 9}));
}

TEST(ThreadHandler, AStopStateIsHandedOverAsItIs) {
    ThreadHandler terminal, card;
    std::thread cardThread([&] {
        try {
            card.Wait();
            card.SignalAndWait(terminal, esPCodeError);
        } catch (const ThreadEndRequest&) {
        }
    });
    EXPECT_EQ(terminal.SignalAndWait(card, hoCommandReady), esPCodeError);
    card.Signal(hoEndThread);
    cardThread.join();
}

// What a card thread does when its run ends by an exception: carry the text across with code 20.
void CardThreadThatFails(ThreadHandler& terminal, bool fatal) {
    try {
        if (fatal) throw FatalError("Heap corrupted at %04X", 0x1234);
        throw std::runtime_error("something else");
    } catch (const FatalError& e) {
        terminal.SignalFatalError(e.text);
        return;
    } catch (...) {
    }
    terminal.SignalFatalError(UncaughtExceptionText);
}

TEST(ThreadHandler, AFatalErrorOfTheCardThreadIsRaisedOnTheTerminalThread) {
    for (bool fatal : {true, false}) {
        ThreadHandler terminal;
        std::thread cardThread(CardThreadThatFails, std::ref(terminal), fatal);
        try {
            terminal.Wait();
            ADD_FAILURE() << "no FatalError";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.text, fatal ? "Heap corrupted at 1234" : "Uncaught exception");
        }
        cardThread.join();
    }
}

// Two simulated cards fail at the same time, each on its own thread: every terminal sees the
// text of its own card, never the other's.
TEST(ThreadHandler, EachHandlerCarriesItsOwnErrorText) {
    constexpr int kRounds = 200;
    constexpr int kFirstCode = 1000;  // above every code with a meaning of its own
    ThreadHandler terminals[2];
    ThreadHandler cards[2];
    std::thread cardThreads[2];
    for (int n = 0; n < 2; ++n) {
        cardThreads[n] = std::thread([&, n] {
            try {
                for (;;) {
                    const int round = cards[n].Wait() - kFirstCode;
                    const std::string text = "card " + std::to_string(n) + " round " +
                                             std::to_string(round);
                    terminals[n].SignalFatalError(text.c_str());
                }
            } catch (const ThreadEndRequest&) {
            }
        });
    }
    std::thread terminalThreads[2];
    int seen[2] = {0, 0};
    for (int n = 0; n < 2; ++n) {
        terminalThreads[n] = std::thread([&, n] {
            for (int round = 0; round < kRounds; ++round) {
                try {
                    terminals[n].SignalAndWait(cards[n], kFirstCode + round);
                } catch (const FatalError& e) {
                    EXPECT_EQ(std::string(e.text),
                              "card " + std::to_string(n) + " round " + std::to_string(round));
                    ++seen[n];
                }
            }
            cards[n].Signal(hoEndThread);
        });
    }
    for (int n = 0; n < 2; ++n) {
        terminalThreads[n].join();
        cardThreads[n].join();
        EXPECT_EQ(seen[n], kRounds);
    }
}

TEST(ThreadHandler, CarriedTextIsCutTo127Characters) {
    ThreadHandler terminal;
    const std::string longText(300, 'x');
    terminal.SignalFatalError(longText.c_str());
    try {
        terminal.Wait();
        ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.text), std::string(127, 'x'));
    }
}

}  // namespace
