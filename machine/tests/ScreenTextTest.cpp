// File number 0: printing into the console's cells with wrap and scroll, Cls, the keyboard line
// editor and the input items, on an 80 x 25 screen copy.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "errors/Errors.h"
#include "machine/FileCalls.h"
#include "machine/SystemCalls.h"
#include "machine/TextConsole.h"
#include "pcode/SystemCallTable.h"
#include "machine/tests/FileCallFixture.h"

namespace {

namespace SystemVariables = pcode::SystemVariables;

// A console whose keys come from a script; waiting for a key the script does not hold fails the
// test instead of hanging.
class ScriptedKeys : public testsupport::TestConsole {
public:
    uint16_t GetKey(uint32_t) override {
        if (keys.empty()) throw std::runtime_error("no more scripted keys");
        const uint16_t key = keys.front();
        keys.pop_front();
        return key;
    }
    void Type(const std::string& text) {
        for (char c : text) keys.push_back(uint8_t(c));
    }
    std::string RowText(int row, int from = 0, int count = 80) {
        std::string text;
        for (int c = from; c < from + count; ++c) text += char(cells[row][c].character);
        return text;
    }
    std::deque<uint16_t> keys;
};

class ScreenTextTest : public machinetests::FileCallFixture {
protected:
    void SetUp() override {
        FileCallFixture::SetUp();
        m.console = &keys;
        SetCursor(1, 1);
    }
    void SetCursor(int x, int y) {
        m.SetSysWord(SystemVariables::CursorX, uint16_t(x));
        m.SetSysWord(SystemVariables::CursorY, uint16_t(y));
    }
    int X() { return int16_t(m.SysWord(SystemVariables::CursorX)); }
    int Y() { return int16_t(m.SysWord(SystemVariables::CursorY)); }
    void Print(const std::string& text) {
        m.PushWord(0);
        PushString(text);
        EXPECT_EQ(Call("PrintString"), 0);
        m.PopWord();
    }
    void NewLine() {
        m.PushWord(0);
        EXPECT_EQ(Call("PrintNewLine"), 0);
        m.PopWord();
    }

    ScriptedKeys keys;
};

TEST_F(ScreenTextTest, PrintingWrapsAtTheLastColumnWithThePrintAttribute) {
    m.SetSysByte(SystemVariables::FgCol, 14);
    m.SetSysByte(SystemVariables::BgCol, 1);
    SetCursor(80, 3);
    Print("ABC");
    EXPECT_EQ(keys.cells[2][79].character, 'A');
    EXPECT_EQ(keys.cells[3][0].character, 'B');
    EXPECT_EQ(keys.cells[3][1].character, 'C');
    EXPECT_EQ(keys.cells[3][1].attribute, 0x1E);  // yellow (14) on blue (1)
    EXPECT_EQ(X(), 3);
    EXPECT_EQ(Y(), 4);
    // A line feed in a printed string is a cell character like any other.
    Print("\n");
    EXPECT_EQ(keys.cells[3][2].character, '\n');
    // Cursor values below 1 count as 1.
    SetCursor(-7, 0);
    Print("Z");
    EXPECT_EQ(keys.cells[0][0].character, 'Z');
    EXPECT_EQ(X(), 2);
    EXPECT_EQ(Y(), 1);
}

TEST_F(ScreenTextTest, NewLineScrollsAndBoundsTheCursor) {
    keys.cells[1][0].character = 'x';
    keys.cells[24][0].character = 'y';
    SetCursor(5, 25);
    NewLine();  // scroll once: row 2 moves to row 1, the bottom row is blank
    EXPECT_EQ(X(), 1);
    EXPECT_EQ(Y(), 25);
    EXPECT_EQ(keys.cells[0][0].character, 'x');
    EXPECT_EQ(keys.cells[23][0].character, 'y');
    EXPECT_EQ(keys.cells[24][0].character, ' ');
    EXPECT_EQ(keys.cells[24][0].attribute, 7);
    keys.cells[24][0].character = 'z';
    SetCursor(1, 60);
    NewLine();  // 61 is cut to 50, then 25 scrolls
    EXPECT_EQ(Y(), 25);
    for (const auto& row : keys.cells) EXPECT_EQ(row[0].character, ' ');  // all scrolled off
}

TEST_F(ScreenTextTest, TabAndColumnOnTheScreen) {
    SetCursor(3, 1);
    m.PushWord(0);
    EXPECT_EQ(Call("PrintTab"), 0);
    EXPECT_EQ(X(), 15);
    SetCursor(75, 1);
    EXPECT_EQ(Call("PrintTab"), 0);  // to 85 but at most up to column 80
    EXPECT_EQ(X(), 81);
    EXPECT_EQ(Y(), 1);
    SetCursor(80, 1);
    EXPECT_EQ(Call("PrintTab"), 0);  // at the last column: a new line only
    EXPECT_EQ(X(), 1);
    EXPECT_EQ(Y(), 2);
    SetCursor(10, 2);
    m.PushWord(4);
    EXPECT_EQ(Call("SetColumn"), 0);  // left of the cursor: new line, then 3 spaces
    EXPECT_EQ(X(), 4);
    EXPECT_EQ(Y(), 3);
    m.PopWord();
}

TEST_F(ScreenTextTest, ClsBlanksEveryCellAndHomesTheCursor) {
    m.SetSysByte(SystemVariables::FgCol, 14);
    m.SetSysByte(SystemVariables::BgCol, 1);
    SetCursor(10, 10);
    Print("colour");
    EXPECT_EQ(Call("Cls"), 0);
    for (const auto& row : keys.cells)
        for (const machine::ConsoleCell& cell : row) {
            EXPECT_EQ(cell.character, ' ');
            EXPECT_EQ(cell.attribute, 7);
        }
    EXPECT_EQ(X(), 1);
    EXPECT_EQ(Y(), 1);
    EXPECT_EQ(keys.moves.back(), (std::pair<int32_t, int32_t>(0, 0)));
}

TEST_F(ScreenTextTest, LineEditorEchoesAndBackspaceRestoresTheCell) {
    keys.cells[4][1].character = '#';  // what the line will cover, restored on backspace
    SetCursor(1, 5);
    keys.Type("AB\bC\r");
    m.PushWord(0);
    m.PushWord(0xFFFF);
    m.PushWord(Vars);
    EXPECT_EQ(Call("ReadLine"), 0);
    EXPECT_EQ(DynamicText(Vars), "AC");
    EXPECT_EQ(keys.RowText(4, 0, 3), "AC ");
    EXPECT_EQ(X(), 1);
    EXPECT_EQ(Y(), 6);
    // Backspace on an empty line and keys without a character change nothing.
    keys.cells[5][0] = machine::ConsoleCell{'%', 7};
    keys.keys = {8, 0x170, 'q', 13};
    m.PushWord(0);
    m.PushWord(0xFFFF);
    m.PushWord(Vars);
    EXPECT_EQ(Call("ReadLine"), 0);
    EXPECT_EQ(DynamicText(Vars), "q");
    EXPECT_EQ(m.sp, 0);
}

TEST_F(ScreenTextTest, BackspaceRestoresTheCoveredCell) {
    keys.cells[0][1] = machine::ConsoleCell{'#', 0x4F};
    keys.Type("AB\b\r");
    m.PushWord(0);
    m.PushWord(0xFFFF);
    m.PushWord(Vars);
    EXPECT_EQ(Call("ReadLine"), 0);
    EXPECT_EQ(keys.cells[0][1].character, '#');
    EXPECT_EQ(keys.cells[0][1].attribute, 0x4F);
}

// Items: 'L' ReadLong, 'S' ReadSingle, '$' ReadString.
TEST_F(ScreenTextTest, InputItemsTakeNumbersFromTheKeyboardLine) {
    const struct {
        const char* line;
        std::string items;
        int count;
        std::vector<double> values;
    } cases[] = {
        {"12,34", "LL", 2, {12, 34}},
        {"  -7  8", "LL", 2, {-7, 8}},
        {"abc", "L", 0, {0}},
        {"-1.5", "S", 0, {0}},
        {"1.5E+3", "S", 0, {0}},
        {"2.5e3", "S", 1, {2500}},
        {".5, 7", "SL", 2, {0.5, 7}},
        {"5 rest of it", "L$", 2, {5}},
        {"x 5", "LL", 0, {0, 0}},  // the first failure skips the rest
    };
    for (const auto& c : cases) {
        keys.keys.clear();
        keys.Type(std::string(c.line) + "\r");
        m.SetSysByte(SystemVariables::FileError, 0);
        m.PushWord(0);
        ASSERT_EQ(Call("StartInput"), 0);
        std::vector<double> got;
        for (char item : c.items) {
            if (item == 'L') {
                EXPECT_EQ(Call("ReadLong"), 0);
                got.push_back(int32_t(m.PopLong()));
            } else if (item == 'S') {
                EXPECT_EQ(Call("ReadSingle"), 0);
                const uint32_t bits = m.PopLong();
                float f;
                std::memcpy(&f, &bits, 4);
                got.push_back(f);
            } else {
                m.PushWord(0xFFFF);
                m.PushWord(Vars);
                EXPECT_EQ(Call("ReadString"), 0);
                EXPECT_EQ(DynamicText(Vars), "rest of it") << c.line;
            }
        }
        EXPECT_EQ(Call("EndInput"), 0);
        EXPECT_EQ(m.PopWord(), c.count) << c.line;
        EXPECT_EQ(got, c.values) << c.line;
        EXPECT_EQ(m.SysByte(SystemVariables::FileError), 0) << c.line;
        EXPECT_EQ(m.sp, 0) << c.line;
    }
    // A block cannot come from the keyboard, and the extended string read has no screen form.
    for (const char* call : {"ReadBlock", "ReadStringExtended"}) {
        keys.Type("1\r");
        m.PushWord(0);
        EXPECT_EQ(Call("StartInput"), 0);
        if (std::string(call) == "ReadBlock") {
            m.PushByte(4);
            m.PushWord(0x1200);
            EXPECT_EQ(Call(call), cardcomm::feInvalidFromKeyboard);
        } else {
            PushVar();
            EXPECT_EQ(Call(call), cardcomm::feBadFilenum);
        }
        m.PopWord();
    }
    EXPECT_EQ(m.sp, 0);
}

// The screen on a real terminal: printed text, colours and cursor moves as ANSI sequences, and a
// typed line read back through the key mode.
TEST_F(ScreenTextTest, PrintedTextAndTypedKeysOnAPseudoTerminal) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    {
        machine::TextConsole console(slave, slave);
        console.Open(40, 10);
        m.console = &console;
        m.SetSysByte(SystemVariables::FgCol, 12);  // bright red: ANSI 91
        m.SetSysByte(SystemVariables::BgCol, 2);   // green: ANSI 42
        SetCursor(3, 2);
        Print("Hello");
        EXPECT_EQ(Call("UpdateScreen"), 0);
        const std::string typed = "ok\r";
        ASSERT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
        m.PushWord(0);
        m.PushWord(0xFFFF);
        m.PushWord(Vars);
        EXPECT_EQ(Call("ReadLine"), 0);
        EXPECT_EQ(DynamicText(Vars), "ok");
        console.RestoreScreen();
        m.console = &keys;
    }
    std::string shown;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, size_t(n));
    }
    close(master);
    close(slave);
    EXPECT_NE(shown.find("\x1b[0;91;42mHello"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\x1b[2;8H"), std::string::npos) << shown;  // after Hello: column 8
    EXPECT_NE(shown.find("ok"), std::string::npos) << shown;
}

// With the output going to a file, printed lines arrive as plain text and nothing else.
TEST_F(ScreenTextTest, PlainOutputIsTheFinishedLines) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    std::string written;
    {
        machine::TextConsole console(in[0], out[1]);
        console.Open(10, 3);
        m.console = &console;
        m.Reset(true);
        m.SetSysByte(SystemVariables::FgCol, 14);
        // The run loop shows the cursor after each instruction: UpdateScreen stands for it here.
        Print("Hello");
        NewLine();
        Print("0123456789AB");  // wraps at the console width
        NewLine();
        NewLine();
        NewLine();  // scrolls
        Print("last");
        EXPECT_EQ(Call("UpdateScreen"), 0);
        EXPECT_EQ(Call("Cls"), 0);  // the unfinished line goes out before the clear
        Print("end");
        EXPECT_EQ(Call("UpdateScreen"), 0);
        console.RestoreScreen();
        m.console = &keys;
    }
    close(out[1]);
    char buffer[1024];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) written.append(buffer, size_t(n));
    close(out[0]);
    close(in[0]);
    close(in[1]);
    EXPECT_EQ(written, "Hello\n0123456789\nAB\n\n\nlast\nend\n");
}

}  // namespace
