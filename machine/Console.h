// The text screen and keyboard that a terminal program uses, as the P-code machine reaches them.
//
// A console keeps its own copy of the screen: rows of cells (character byte, attribute byte) and
// a cursor. The screen-text calls write cells directly and then ask the console to show them
// (Refresh, SetCursorPosition); nothing reaches the user's screen before that. Keys arrive in a
// queue of 16-bit key codes:
//   - a key that produces a character: its character code (1 to 255);
//   - a key without a character: 0x100 | virtual-key code (the Windows numbering, e.g. 0x70 F1,
//     0x25 to 0x28 the arrows), plus 0x200 with Shift, 0x400 with Ctrl and 0x800 with Alt.
// Attributes: bits 0-3 foreground, bits 4-7 background, each 0 to 15 in the standard 16-colour
// palette (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright); 7 is light grey on black.
//
// The class stays abstract: the simulator gives programs the terminal's text console
// (TextConsole), the terminal debugger a console of its own.
#pragma once

#include <cstdint>

namespace machine {

// One character cell of the screen copy.
struct ConsoleCell {
    uint8_t character = ' ';
    uint8_t attribute = 7;
};

class Console {
public:
    // Key codes of the keys without a character and their modifier bits.
    static constexpr uint16_t KeyWithoutCharacter = 0x100;
    static constexpr uint16_t KeyShift = 0x200;
    static constexpr uint16_t KeyCtrl = 0x400;
    static constexpr uint16_t KeyAlt = 0x800;
    // GetKey and WaitForKey wait without limit.
    static constexpr uint32_t NoTimeLimit = 0xFFFFFFFF;
    static constexpr uint8_t DefaultAttribute = 7;

    virtual ~Console();

    // Collects pending input events into the key queue.
    virtual void PollInput() = 0;
    // True when at least one key is queued within the time limit (NoTimeLimit: no limit).
    virtual bool WaitForKey(uint32_t milliseconds) = 0;
    // The oldest queued key code, or 0 when none arrived in time.
    virtual uint16_t GetKey(uint32_t milliseconds) = 0;
    // Shows the console's copy of the screen and places the cursor.
    virtual void Refresh() = 0;
    // Blanks the visible screen without changing the screen copy.
    virtual void ClearScreen() = 0;
    // Stores the cursor (0-based column and row), then shows the screen as Refresh does.
    virtual void SetCursorPosition(int32_t column, int32_t row) = 0;

    // ---- The screen copy ----------------------------------------------------------------------
    virtual int32_t Columns() const = 0;
    virtual int32_t Rows() const = 0;
    // The cells of one row (0 to Rows() - 1), Columns() of them; null for any other row.
    virtual ConsoleCell* Row(int32_t row) = 0;
    // Sets every cell to the character with the attribute, without showing it.
    virtual void FillCells(uint8_t character, uint8_t attribute) = 0;
    // The cursor of the screen copy, 0-based.
    virtual int32_t CursorColumn() const = 0;
    virtual int32_t CursorRow() const = 0;
    // Told by the screen-text calls when the program's cursor leaves a row for the next line
    // (new line, wrap, scroll), before the row moves: a console without a cell screen (plain
    // line output) writes the row out as one line here. The default does nothing.
    virtual void LineFinished(int32_t row);

    // ---- The key queue ------------------------------------------------------------------------
    // Drops every queued key; called while no key is awaited.
    virtual void ClearKeyQueue() = 0;
};

}  // namespace machine
