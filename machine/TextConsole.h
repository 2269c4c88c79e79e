// The text console of the simulator and the runner, on the process's terminal.
//
// Screen mode (the output is a terminal): the screen copy is drawn with ANSI/xterm sequences;
// when the input is a terminal too it is switched to key mode (platform/Terminal.h), so that
// keys arrive one at a time and the terminal is put back at the end of the run, also after
// Ctrl-C, SIGTERM or a crash. Plain mode (the output is a file or pipe): the program's cursor
// still follows the screen rules, but each finished line goes out as its text and a line feed;
// colours, cursor moves and screen clears are dropped; keys are read from the input as lines.
//
// One input thread reads the input, turns it into key codes and queues them (at most
// KeyQueueSize; further keys are dropped) under a lock; GetKey waits on a condition variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/Console.h"
#include "machine/KeyDecoder.h"

namespace machine {

class TextConsole : public Console {
public:
    static constexpr size_t KeyQueueSize = 256;
    // Largest screen accepted from a program image.
    static constexpr int32_t MaxColumns = 1000;
    static constexpr int32_t MaxRows = 9999;

    // Uses the descriptors as the keyboard and the screen (not owned).
    explicit TextConsole(int inputFd = 0, int outputFd = 1);
    // Stops the input thread and puts the terminal back.
    ~TextConsole() override;
    TextConsole(const TextConsole&) = delete;
    TextConsole& operator=(const TextConsole&) = delete;

    // Sets the console up with a screen of the size (0: the terminal's size in screen mode, else
    // 80 columns or 25 rows) and starts the input thread. A console that cannot be set up throws
    // FatalError. May be called again; the screen copy is then replaced.
    void Open(int32_t columns, int32_t rows);
    // Puts the terminal back as Open found it (plain mode: writes out the unfinished last line).
    // Once per Open; the destructor does it when the owner did not.
    void RestoreScreen();
    // True when the output is not a terminal.
    bool PlainMode() const { return plain_; }
    // True once the input has ended and every key it held is queued (or was dropped).
    bool InputEnded();
    // The errno of the first write to the output that failed (0: none); what the program showed
    // from then on was lost.
    int OutputError() const { return outputError_; }

    // Writes the text straight to the screen at (column, row) with the attribute, without
    // touching the screen copy; a text reaching past the last column is cut there. Nothing is
    // written outside the screen. Plain mode writes nothing.
    void WriteText(int32_t column, int32_t row, uint8_t attribute, const std::string& text);

    // ---- Console ------------------------------------------------------------------------------
    void PollInput() override;
    bool WaitForKey(uint32_t milliseconds) override;
    uint16_t GetKey(uint32_t milliseconds) override;
    void Refresh() override;
    void ClearScreen() override;
    void SetCursorPosition(int32_t column, int32_t row) override;
    int32_t Columns() const override { return columns_; }
    int32_t Rows() const override { return rows_; }
    ConsoleCell* Row(int32_t row) override;
    void FillCells(uint8_t character, uint8_t attribute) override;
    int32_t CursorColumn() const override { return cursorColumn_; }
    int32_t CursorRow() const override { return cursorRow_; }
    void LineFinished(int32_t row) override;
    void ClearKeyQueue() override;

private:
    void InputThread();
    void QueueKeys(const std::vector<uint16_t>& keys);
    void Write(const std::string& bytes);
    void AppendCell(std::string& out, uint8_t character);
    void StopInputThread();
    // Plain mode: writes out the cursor's row when it holds text, and blanks it.
    void FinishCursorLine();

    int input_;
    int output_;
    bool plain_;
    // Input typed at a terminal; redirected input is data and survives ClearKeyQueue.
    bool interactiveInput_;
    bool keyMode_ = false;
    // The input thread has started and no reset has cleared the key queue since: what is
    // queued is type-ahead for the first run (interpreter thread only).
    bool keepTypeAhead_ = false;
    int outputError_ = 0;
    bool opened_ = false;  // opened and not yet restored
    int32_t columns_ = 0;
    int32_t rows_ = 0;
    int32_t cursorColumn_ = 0;
    int32_t cursorRow_ = 0;
    std::vector<ConsoleCell> cells_;
    std::vector<ConsoleCell> shown_;  // what the terminal shows (screen mode)
    bool showAll_ = true;             // the terminal's content is unknown: draw every row
    int32_t visibleRows_ = 0;         // rows that fit on the terminal

    KeyDecoder decoder_;
    std::mutex keyLock_;
    std::condition_variable keyArrived_;
    std::deque<uint16_t> keys_;
    bool inputEnded_ = false;
    std::thread thread_;
    int stopPipe_[2] = {-1, -1};
};

}  // namespace machine
