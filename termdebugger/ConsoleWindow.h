// The terminal program's console in the terminal debugger: a window that shows the program's
// screen copy (cells with their 16-colour attributes, and the cursor) and queues the keys typed
// into it.
//
// The program thread writes the cells of the screen copy and asks for them to be shown (Refresh,
// SetCursorPosition, ClearScreen); showing copies the screen under a lock and asks the GUI thread
// to repaint from that copy, so the GUI never reads cells that the program is writing. Keys go
// the other way: the GUI thread queues them, the program thread waits on the queue. A program
// that is being stopped may wait for a key that never comes: CancelKeyWaits ends such a wait.
#pragma once

#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "machine/Console.h"

namespace termdbg {

// Thrown by a key wait of a console whose waits were cancelled.
struct KeyWaitCancelled {};

class ConsoleWindow : public QWidget, public machine::Console {
    Q_OBJECT
public:
    static constexpr size_t KeyQueueSize = 256;
    static constexpr int32_t DefaultColumns = 80;
    static constexpr int32_t DefaultRows = 25;
    // Largest screen accepted from a program image.
    static constexpr int32_t MaxColumns = 1000;
    static constexpr int32_t MaxRows = 9999;

    explicit ConsoleWindow(QWidget* parent = nullptr);
    ~ConsoleWindow() override;

    // GUI thread, while no program runs: a blank screen of the size (0: 80 columns, 25 rows;
    // larger than the limits: the limit), cursor at the top left, no key queued.
    void Open(int32_t columns, int32_t rows);
    // Any thread: every key wait, the one under way and those to come, ends with
    // KeyWaitCancelled until AllowKeyWaits.
    void CancelKeyWaits();
    void AllowKeyWaits();
    // GUI thread: queues a key code; a full queue drops it.
    void QueueKey(uint16_t key);
    // The kit's key code of a key (Console's numbering); 0 for a key that has none (a modifier
    // on its own).
    static uint16_t KeyCode(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
    // The colour of a palette index 0-15 (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright).
    static QColor PaletteColour(int index);

    // What the window shows (GUI thread).
    machine::ConsoleCell ShownCell(int32_t column, int32_t row) const;
    QString ShownRowText(int32_t row) const;
    int32_t ShownCursorColumn() const;
    int32_t ShownCursorRow() const;

    // ---- Console (program thread) -------------------------------------------------------------
    void PollInput() override {}
    bool WaitForKey(uint32_t milliseconds) override;
    uint16_t GetKey(uint32_t milliseconds) override;
    void Refresh() override;
    void ClearScreen() override;
    void SetCursorPosition(int32_t column, int32_t row) override;
    int32_t Columns() const override { return columns_; }
    int32_t Rows() const override { return rows_; }
    machine::ConsoleCell* Row(int32_t row) override;
    void FillCells(uint8_t character, uint8_t attribute) override;
    int32_t CursorColumn() const override { return cursorColumn_; }
    int32_t CursorRow() const override { return cursorRow_; }
    void ClearKeyQueue() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Copies the screen copy (or blanks, when `blank`) into what the window shows.
    void Show(bool blank);
    QSize CellSize() const;

    // Written by Open on the GUI thread, else only by the program thread.
    int32_t columns_ = 0;
    int32_t rows_ = 0;
    int32_t cursorColumn_ = 0;
    int32_t cursorRow_ = 0;
    std::vector<machine::ConsoleCell> cells_;

    mutable std::mutex shownLock_;  // guards the shown copy
    std::vector<machine::ConsoleCell> shown_;
    int32_t shownColumns_ = 0;
    int32_t shownRows_ = 0;
    int32_t shownCursorColumn_ = 0;
    int32_t shownCursorRow_ = 0;

    std::mutex keyLock_;  // guards the key queue and the cancel flag
    std::condition_variable keyArrived_;
    std::deque<uint16_t> keys_;
    bool cancelled_ = false;
};

}  // namespace termdbg
