#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "errors/Errors.h"
#include "machine/TextConsole.h"
#include "platform/Terminal.h"

namespace {

using machine::ConsoleCell;
using machine::TextConsole;

// Everything readable from the descriptor within a short wait.
std::string Drain(int fd, int waitMs = 200) {
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
        waitMs = 50;
    }
    return out;
}

void Put(TextConsole& console, int column, int row, const std::string& text, uint8_t attribute) {
    for (size_t i = 0; i < text.size(); ++i)
        console.Row(row)[column + int(i)] = ConsoleCell{uint8_t(text[i]), attribute};
}

class PipeConsole : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
    }
    void TearDown() override {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
    }
    void Type(const std::string& text) {
        ASSERT_EQ(write(in[1], text.data(), text.size()), ssize_t(text.size()));
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
};

TEST_F(PipeConsole, PlainModeWritesFinishedLinesOnlyAndReadsKeysAsLines) {
    TextConsole console(in[0], out[1]);
    ASSERT_TRUE(console.PlainMode());
    console.Open(0, 0);
    EXPECT_EQ(console.Columns(), 80);
    EXPECT_EQ(console.Rows(), 25);
    Put(console, 0, 0, "Hello", 0x1E);
    console.SetCursorPosition(5, 0);
    console.Refresh();
    console.ClearScreen();
    EXPECT_EQ(Drain(out[0], 50), "");  // nothing before the line is finished
    console.LineFinished(0);
    Put(console, 0, 1, "caf\xe9", 7);
    console.SetCursorPosition(4, 1);
    console.RestoreScreen();  // the unfinished last line goes out too
    EXPECT_EQ(Drain(out[0]), "Hello\ncaf\xc3\xa9\n");

    Type("ab\r\nc\n");
    EXPECT_EQ(console.GetKey(TextConsole::NoTimeLimit), 'a');
    EXPECT_EQ(console.GetKey(1000), 'b');
    EXPECT_EQ(console.GetKey(1000), 13);
    EXPECT_EQ(console.GetKey(1000), 'c');
    EXPECT_EQ(console.GetKey(1000), 13);
    EXPECT_EQ(console.GetKey(0), 0);  // empty queue: at once
}

TEST_F(PipeConsole, EndedInputEndsAWaitWithoutLimitInsteadOfHanging) {
    TextConsole console(in[0], out[1]);
    console.Open(10, 2);
    Type("x");
    close(in[1]);
    in[1] = -1;
    EXPECT_EQ(console.GetKey(TextConsole::NoTimeLimit), 'x');
    EXPECT_EQ(console.GetKey(10), 0);
    EXPECT_THROW(console.GetKey(TextConsole::NoTimeLimit), cardcomm::FatalError);
}

TEST_F(PipeConsole, FullKeyQueueDropsFurtherKeys) {
    TextConsole console(in[0], out[1]);
    console.Open(10, 2);
    Type(std::string(300, 'k') + "z");
    close(in[1]);
    in[1] = -1;
    // Once the input has ended, everything typed has been queued or dropped.
    for (int i = 0; i < 500 && !console.InputEnded(); ++i) usleep(10000);
    ASSERT_TRUE(console.InputEnded());
    int count = 0;
    uint16_t last = 0;
    while (uint16_t key = console.GetKey(0)) {
        ++count;
        last = key;
    }
    EXPECT_EQ(count, 256);
    EXPECT_EQ(last, 'k');
}

TEST_F(PipeConsole, ClearingTheKeyQueueKeepsRedirectedInput) {
    // A reset clears the key queue; lines read ahead from a pipe are the program's input and
    // must survive it, however early the reader thread queued them.
    TextConsole console(in[0], out[1]);
    console.Open(10, 2);
    Type("7\n");
    close(in[1]);
    in[1] = -1;
    for (int i = 0; i < 500 && !console.InputEnded(); ++i) usleep(10000);
    ASSERT_TRUE(console.InputEnded());
    console.ClearKeyQueue();
    EXPECT_EQ(console.GetKey(0), '7');
    EXPECT_EQ(console.GetKey(0), 13);
}

TEST(TextConsoleSize, RefusesSizesNoScreenCanHold) {
    TextConsole console(-1, -1);
    EXPECT_THROW(console.Open(-1, 25), cardcomm::FatalError);
    EXPECT_THROW(console.Open(80, TextConsole::MaxRows + 1), cardcomm::FatalError);
}

class PtyConsole : public ::testing::Test {
protected:
    void SetUp() override {
        winsize size{};
        size.ws_col = 40;
        size.ws_row = 10;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        termios mode{};
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        original = mode;
    }
    void TearDown() override {
        close(master);
        close(slave);
    }
    int master = -1;
    int slave = -1;
    termios original{};
};

TEST_F(PtyConsole, ColoursAndCursorMovesReachTheTerminal) {
    TextConsole console(slave, slave);
    ASSERT_FALSE(console.PlainMode());
    console.Open(20, 5);
    EXPECT_TRUE(platform::InKeyMode());
    Drain(master, 50);
    // Yellow on blue: foreground 14 (bright red + green) is ANSI 93, background 1 (blue) is 44.
    Put(console, 2, 1, "Hi", 0x1E);
    console.SetCursorPosition(4, 1);
    const std::string shown = Drain(master);
    EXPECT_NE(shown.find("\x1b[0;93;44mHi"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\x1b[2;5H"), std::string::npos) << shown;  // row 2, column 5, 1-based
    // Only the changed row is drawn again.
    Put(console, 0, 3, "Z", 0x07);
    console.Refresh();
    const std::string again = Drain(master);
    EXPECT_NE(again.find("\x1b[4;1H"), std::string::npos) << again;
    EXPECT_EQ(again.find("Hi"), std::string::npos) << again;
    // A cursor outside the screen is clamped to its edge.
    console.SetCursorPosition(99, -3);
    EXPECT_EQ(console.CursorColumn(), 19);
    EXPECT_EQ(console.CursorRow(), 0);
    console.RestoreScreen();
    EXPECT_FALSE(platform::InKeyMode());
    termios now{};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_lflag, original.c_lflag);
}

// A console that cannot be set up is a FatalError (the simulator reports it and ends with 1):
// here a second terminal while the first one is in key mode.
TEST_F(PtyConsole, AConsoleThatCannotBeSetUpIsAFatalError) {
    int otherMaster = -1, otherSlave = -1;
    ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
    TextConsole first(slave, slave);
    first.Open(20, 5);
    TextConsole second(otherSlave, otherSlave);
    EXPECT_THROW(second.Open(20, 5), cardcomm::FatalError);
    first.RestoreScreen();
    close(otherMaster);
    close(otherSlave);
}

TEST_F(PtyConsole, TypedKeysArriveAsKeyCodes) {
    TextConsole console(slave, slave);
    console.Open(20, 5);
    const std::string typed = "A\x1b[1;5A\x1b[1;2P\x1b[1;3C\r";
    ASSERT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    const uint16_t expected[] = {'A', 0x526, 0x370, 0x927, 13};
    for (uint16_t key : expected) EXPECT_EQ(console.GetKey(2000), key);
    console.RestoreScreen();
}

TEST_F(PtyConsole, TypeAheadSurvivesKeyModeAndTheFirstResetOnly) {
    // A line typed before the console switches the terminal to key mode, complete at the
    // terminal before Open starts.
    ASSERT_EQ(write(master, "hi\r", 3), 3);
    pollfd line{slave, POLLIN, 0};
    ASSERT_EQ(poll(&line, 1, 5000), 1);
    TextConsole console(slave, slave);
    console.Open(20, 5);
    ASSERT_TRUE(console.WaitForKey(5000));  // the input thread has queued the line
    console.ClearKeyQueue();                // the program's first reset keeps it
    const uint16_t expected[] = {'h', 'i', 13};
    for (uint16_t key : expected) EXPECT_EQ(console.GetKey(2000), key);
    // A later reset (a new run) drops what the last run left unread.
    ASSERT_EQ(write(master, "x", 1), 1);
    ASSERT_TRUE(console.WaitForKey(5000));
    console.ClearKeyQueue();
    EXPECT_EQ(console.GetKey(0), 0);
    console.RestoreScreen();
}

TEST_F(PtyConsole, WriteTextCutsAtTheLastColumnAndRefusesRowsOutside) {
    TextConsole console(slave, slave);
    console.Open(20, 5);
    Drain(master, 50);
    console.WriteText(17, 0, 0x07, "abcdef");
    const std::string cut = Drain(master);
    EXPECT_NE(cut.find("abc"), std::string::npos);
    EXPECT_EQ(cut.find("abcd"), std::string::npos);
    console.WriteText(0, 5, 0x07, "row five");  // row = rows: outside
    console.WriteText(-8, 1, 0x07, "left");     // column + length <= 0
    EXPECT_EQ(Drain(master, 50), "");
    console.RestoreScreen();
}

}  // namespace
