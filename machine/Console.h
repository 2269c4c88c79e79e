// The text screen and keyboard that a terminal program uses, as the P-code machine reaches them.
#pragma once

#include <cstdint>

namespace machine {

class Console {
public:
    virtual ~Console();

    // Collects pending input events into the key queue.
    virtual void PollInput() = 0;
    // True when at least one key is queued within the time limit (0xFFFFFFFF: no limit).
    virtual bool WaitForKey(uint32_t milliseconds) = 0;
    // The oldest queued key code, or 0 when none arrived in time.
    virtual uint16_t GetKey(uint32_t milliseconds) = 0;
    // Shows the console's copy of the screen.
    virtual void Refresh() = 0;
    virtual void ClearScreen() = 0;
    // 0-based column and row.
    virtual void SetCursorPosition(int32_t column, int32_t row) = 0;

    // Operations the machine's Reset needs on the screen copy and the key queue.
    // Sets every cell to the character with the attribute, without showing it.
    virtual void FillCells(uint8_t character, uint8_t attribute) = 0;
    // The cursor of the screen copy, 0-based.
    virtual int32_t CursorColumn() const = 0;
    virtual int32_t CursorRow() const = 0;
    // Drops every queued key; called while no key is awaited.
    virtual void ClearKeyQueue() = 0;
};

}  // namespace machine
