// File number 0 of a terminal program: printing into the console's screen copy at the program's
// cursor (CursorX, CursorY, 1-based), with wrap and scroll, Cls and UpdateScreen, the keyboard
// line editor and the input items taken from the keyboard line.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "machine/Console.h"
#include "machine/EngineListener.h"
#include "machine/FileCallsCommon.h"
#include "machine/SystemCalls.h"
#include "pcode/MachineModel.h"
#include "pcode/SystemCallTable.h"

namespace SystemVariables = pcode::SystemVariables;

namespace machine {

namespace {

struct Cursor {
    int32_t x;
    int32_t y;
};

// The program's cursor; a value below 1 counts as 1, so no cell index is ever negative.
Cursor ReadCursor(TerminalMachine& m) {
    // The system words are read as signed 16-bit values, so 0xFFFF counts as -1 and becomes 1
    // instead of 65535. There is no upper limit here: callers must deal with a cursor beyond the
    // screen.
    return {std::max<int32_t>(int16_t(m.SysWord(SystemVariables::CursorX)), 1),
            std::max<int32_t>(int16_t(m.SysWord(SystemVariables::CursorY)), 1)};
}

void WriteCursor(TerminalMachine& m, Cursor c) {
    m.SetSysWord(SystemVariables::CursorX, uint16_t(c.x));
    m.SetSysWord(SystemVariables::CursorY, uint16_t(c.y));
}

// Background in the high four bits, foreground in the low four: BgCol 1 and FgCol 7 give 0x17.
// Higher bits of FgCol are masked off so that they cannot change the background.
uint8_t PrintAttribute(TerminalMachine& m) {
    return uint8_t((m.SysByte(SystemVariables::BgCol) * 16) |
                   (m.SysByte(SystemVariables::FgCol) & 0x0F));
}

// Used for typed characters. Unlike PrintAttribute it keeps the high bits of FgCol, which are
// merged into the background half: FgCol 0x17 with BgCol 0 gives 0x17 here and 0x07 there.
uint8_t EchoAttribute(TerminalMachine& m) {
    return uint8_t(m.SysByte(SystemVariables::FgCol) | m.SysByte(SystemVariables::BgCol) * 16);
}

// Rows are copied from the top down, so each row is read before it is overwritten. The freed
// bottom row gets the default attribute, not the program's current colours.
void ScrollUp(Console& console) {
    const int32_t columns = console.Columns();
    for (int32_t row = 0; row + 1 < console.Rows(); ++row)
        std::copy(console.Row(row + 1), console.Row(row + 1) + columns, console.Row(row));
    if (ConsoleCell* bottom = console.Row(console.Rows() - 1))
        std::fill(bottom, bottom + columns, ConsoleCell{' ', Console::DefaultAttribute});
}

// The machine's listener hears each finished line: the row's characters without the blanks at
// its end, as the plain console writes them.
std::string RowText(Console& console, int32_t row) {
    std::string line;
    const ConsoleCell* cells = console.Row(row);
    if (!cells) return line;
    // Cells holding character 0 count as blanks at the end of the row, but one in the middle of
    // the text is kept.
    int32_t end = console.Columns();
    while (end > 0 && (cells[end - 1].character == ' ' || cells[end - 1].character == 0)) --end;
    for (int32_t column = 0; column < end; ++column) line += char(cells[column].character);
    return line;
}

// An empty row is reported too, as an empty line, so the listener sees the blank lines a program
// prints.
void ReportLine(TerminalMachine& m, Console& console, int32_t row) {
    if (m.listener && console.Row(row)) m.listener->ProgramOutput(RowText(console, row));
}

// The new-line step on a cursor; the console and the listener are told which row was finished.
void NewLineAt(TerminalMachine& m, Console& console, Cursor& c) {
    const int32_t rows = console.Rows();
    // The row is reported in full below, so ReportUnfinishedLine must not report it again at the
    // program's end.
    m.unfinishedRow = -1;
    if (c.y <= rows) {
        console.LineFinished(c.y - 1);
        ReportLine(m, console, c.y - 1);
    }
    c.x = 1;
    // The cap limits the scrolling to one screenful, after which all rows are blank anyway. With
    // 25 rows, a cursor at row 1000 becomes 50 and is brought back to 25 by 25 scrolls; a cursor
    // at row 25 becomes 26 and takes one scroll.
    c.y = std::min(c.y + 1, 2 * rows);
    while (c.y > rows) {
        ScrollUp(console);
        --c.y;
    }
}

// The console with a screen of at least one cell: every cell index below stays within it.
Console& ConsoleOf(TerminalMachine& m) {
    if (!m.console || m.console->Columns() <= 0 || m.console->Rows() <= 0)
        throw cardcomm::FatalError("The terminal program has no console screen");
    return *m.console;
}

void ClsCall(TerminalMachine& m) {
    Console& console = ConsoleOf(m);
    console.FillCells(' ', Console::DefaultAttribute);
    // Text wiped by Cls before its line was finished is not reported to the listener.
    m.unfinishedRow = -1;
    WriteCursor(m, {1, 1});
    console.SetCursorPosition(0, 0);
}

// Printing moves only the program's cursor in the system variables; this call brings the console's
// visible cursor to it, turning 1-based positions into 0-based ones.
void UpdateScreenCall(TerminalMachine& m) {
    const Cursor c = ReadCursor(m);
    ConsoleOf(m).SetCursorPosition(c.x - 1, c.y - 1);
}

}  // namespace

namespace screen {

// Bytes go into the cells as they are, without treating control characters specially. The cursor
// is worked on in a local copy and stored once at the end.
void WriteText(TerminalMachine& m, const uint8_t* bytes, size_t length) {
    Console& console = ConsoleOf(m);
    Cursor c = ReadCursor(m);
    const uint8_t attribute = PrintAttribute(m);
    for (size_t i = 0; i < length; ++i) {
        // The wrap waits for the next character: after 80 characters on an 80-column row CursorX
        // is 81 and the line is still unfinished. The same test brings back a cursor that the
        // program placed off the screen, so the cell index below is in range.
        if (c.x > console.Columns() || c.y > console.Rows()) NewLineAt(m, console, c);
        console.Row(c.y - 1)[c.x - 1] = ConsoleCell{bytes[i], attribute};
        m.unfinishedRow = c.y - 1;
        ++c.x;
    }
    WriteCursor(m, c);
}

// Reports text printed without a closing new line. The mark is cleared first, so a second call
// reports nothing, and a row that no longer fits the console is skipped.
void ReportUnfinishedLine(TerminalMachine& m) noexcept {
    const int32_t row = m.unfinishedRow;
    m.unfinishedRow = -1;
    if (row < 0 || !m.listener || !m.console || row >= m.console->Rows()) return;
    try {
        const std::string line = RowText(*m.console, row);
        if (!line.empty()) m.listener->ProgramOutput(line);
    } catch (...) {
        // Out of memory for the line: the program's end is reported all the same.
    }
}

void NewLine(TerminalMachine& m) {
    Cursor c = ReadCursor(m);
    NewLineAt(m, ConsoleOf(m), c);
    WriteCursor(m, c);
}

}  // namespace screen

namespace filecalls {

void ScreenPrintTab(TerminalMachine& m) {
    const Cursor c = ReadCursor(m);
    // Stores the corrected cursor back, so that the calls below, which read it again, start from
    // the same position.
    WriteCursor(m, c);
    const int32_t columns = ConsoleOf(m).Columns();
    if (c.x >= columns) return screen::NewLine(m);
    // Print zones start at columns 1, 15, 29 and so on: from column 5 this is 14 - 18 % 14 = 10
    // spaces, leading to 15. The second limit stops at the row's end, so on 80 columns a tab from
    // column 75 writes 6 spaces and does not wrap.
    const int32_t spaces = std::min(14 - (c.x + 13) % 14, columns - c.x + 1);
    const std::string text(size_t(spaces), ' ');
    screen::WriteText(m, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ScreenSetColumn(TerminalMachine& m, int column) {
    Cursor c = ReadCursor(m);
    WriteCursor(m, c);
    // A column already passed is reached on the next line: from column 20 to 5 means a new line
    // and four spaces. A column of 0 or less gives just the new line.
    if (column < c.x) {
        screen::NewLine(m);
        c = ReadCursor(m);
    }
    if (column > c.x) {
        const std::string text(size_t(column - c.x), ' ');
        screen::WriteText(m, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
}

void ReadKeyboardLine(TerminalMachine& m, std::string& line) {
    Console& console = ConsoleOf(m);
    const int32_t columns = console.Columns();
    const int32_t rows = console.Rows();
    Cursor c = ReadCursor(m);
    if (c.x > columns) {
        c.x = 1;
        ++c.y;
    }
    if (c.y > rows) {
        // However far below the screen the cursor lies, one scroll is enough to free the bottom
        // row for input.
        c.y = rows + 1;
        ScrollUp(console);
        --c.y;
    }
    line.clear();
    // The row as it was before typing, so that a deletion brings back the character and colour
    // that stood there. One row is enough because input does not wrap.
    const std::vector<ConsoleCell> kept(console.Row(c.y - 1), console.Row(c.y - 1) + columns);
    const uint8_t echo = EchoAttribute(m);
    for (;;) {
        console.SetCursorPosition(c.x - 1, c.y - 1);
        const uint16_t key = console.GetKey(Console::NoTimeLimit);
        if (key == 8) {
            // With nothing typed the key is ignored, which keeps the cursor from moving left of
            // the starting column into a prompt.
            if (line.empty()) continue;
            line.pop_back();
            --c.x;
            console.Row(c.y - 1)[c.x - 1] = kept[size_t(c.x - 1)];
        } else if (key == 13) {
            break;
        } else if (key >= 1 && key <= 254) {
            // Input stops at the row's end: starting at column 70 of 80, at most 11 characters are
            // taken and further ones are dropped.
            if (c.x > columns) continue;
            line += char(key);
            console.Row(c.y - 1)[c.x - 1] = ConsoleCell{uint8_t(key), echo};
            ++c.x;
        }
    }
    // Finishing the line also reports the whole row to the listener, including a prompt printed
    // before the input.
    NewLineAt(m, console, c);
    WriteCursor(m, c);
    console.SetCursorPosition(c.x - 1, c.y - 1);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// After a number: one comma, then white space, are dropped.
void AfterNumber(std::string& line, size_t used) {
    line.erase(0, used);
    if (!line.empty() && line[0] == ',') line.erase(0, 1);
    const size_t start = line.find_first_not_of(" \t");
    line.erase(0, start == std::string::npos ? line.size() : start);
}

}  // namespace

// Takes one whole number from the front of the keyboard line. On failure both the line and the
// value stay unchanged, so the caller can still look at the text.
bool KeyboardReadLong(FileCallState& state, int32_t& value) {
    std::string& line = state.keyboardLine;
    size_t i = 0;
    const bool negative = !line.empty() && line[0] == '-';
    if (negative) i = 1;
    if (i >= line.size() || !IsDigit(line[i])) return false;
    uint32_t magnitude = 0;  // 32-bit arithmetic: wraps as the Long does
    for (; i < line.size() && IsDigit(line[i]); ++i)
        magnitude = magnitude * 10 + uint32_t(line[i] - '0');
    // Negating in unsigned arithmetic avoids signed overflow: "-2147483648" has the magnitude
    // 0x80000000, which negates to itself and becomes the smallest Long.
    value = int32_t(negative ? 0u - magnitude : magnitude);
    AfterNumber(line, i);
    return true;
}

bool KeyboardReadSingle(FileCallState& state, float& value) {
    std::string& line = state.keyboardLine;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    size_t digits = 0;
    for (; i < line.size() && IsDigit(line[i]); ++i) ++digits;
    if (i < line.size() && line[i] == '.')
        for (++i; i < line.size() && IsDigit(line[i]); ++i) ++digits;
    // Digits may stand on either side of the point, so ".5" and "5." are numbers but "." alone is
    // not.
    if (digits == 0) return false;
    if (i < line.size() && (line[i] == 'E' || line[i] == 'e')) {
        ++i;
        if (i < line.size() && line[i] == '-') ++i;
        // An exponent letter without digits refuses the whole item: "2E" is not read as 2 with the
        // E left over.
        if (i >= line.size() || !IsDigit(line[i])) return false;
        while (i < line.size() && IsDigit(line[i])) ++i;
    }
    value = float(std::strtod(line.substr(start, i - start).c_str(), nullptr));
    AfterNumber(line, i);
    return true;
}

void RegisterScreenCalls() {
    RegisterSystemCall(uint8_t(pcode::SystemCallNumber("Cls")), ClsCall);
    RegisterSystemCall(uint8_t(pcode::SystemCallNumber("UpdateScreen")), UpdateScreenCall);
}

}  // namespace filecalls

}  // namespace machine
