#include "machine/TextConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "errors/Errors.h"
#include "platform/Terminal.h"

using cardcomm::FatalError;

namespace machine {

namespace {

// How long the rest of an escape sequence may take before a lone ESC counts as the Esc key.
constexpr int kEscapeWaitMs = 30;

// Puts the terminal's colours, cursor and line wrap back as they were before Open.
constexpr const char* kResetScreen = "\x1b[0m\x1b[?25h\x1b[?7h";

// The ANSI colour number of a palette colour (ANSI numbers red 1, green 2, blue 4; the palette
// has blue in bit 0 and red in bit 2).
int AnsiColour(int colour) { return ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2); }

std::string SelectGraphics(uint8_t attribute) {
    const int fg = attribute & 0x0F;
    const int bg = attribute >> 4;
    return "\x1b[0;" + std::to_string(((fg & 8) ? 90 : 30) + AnsiColour(fg)) + ';' +
           std::to_string(((bg & 8) ? 100 : 40) + AnsiColour(bg)) + 'm';
}

std::string MoveTo(int32_t column, int32_t row) {
    return "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

}  // namespace

TextConsole::TextConsole(int inputFd, int outputFd)
    : input_(inputFd),
      output_(outputFd),
      plain_(!platform::IsTerminal(outputFd)),
      interactiveInput_(platform::IsTerminal(inputFd)),
      decoder_(!platform::IsTerminal(outputFd) ? false : platform::IsTerminal(inputFd)) {}

TextConsole::~TextConsole() {
    StopInputThread();
    if (opened_) RestoreScreen();
}

void TextConsole::StopInputThread() {
    if (thread_.joinable()) {
        const char stop = 1;
        while (write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int& fd : stopPipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void TextConsole::Open(int32_t columns, int32_t rows) {
    int terminalColumns = 0;
    int terminalRows = 0;
    const bool sized = !plain_ && platform::TerminalSize(output_, terminalColumns, terminalRows);
    if (columns < 0 || rows < 0 || columns > MaxColumns || rows > MaxRows)
        throw FatalError("Console size %d x %d is not possible", int(columns), int(rows));
    columns_ = columns != 0 ? columns : sized ? terminalColumns : 80;
    rows_ = rows != 0 ? rows : sized ? terminalRows : 25;
    visibleRows_ = sized ? std::min(rows_, int32_t(terminalRows)) : rows_;
    cells_.assign(size_t(columns_) * size_t(rows_), ConsoleCell{});
    shown_.assign(cells_.size(), ConsoleCell{});
    cursorColumn_ = 0;
    cursorRow_ = 0;
    showAll_ = true;

    if (!plain_ && !keyMode_ && platform::IsTerminal(input_)) {
        if (!platform::EnterKeyMode(input_, output_, std::string(kResetScreen) + "\r\n"))
            throw FatalError("The terminal cannot be switched to key input");
        keyMode_ = true;
    }
    opened_ = true;  // from here on the terminal is put back
    if (!plain_) Write(std::string("\x1b[0m\x1b[?7l\x1b[H\x1b[2J"));

    if (!thread_.joinable()) {
        if (pipe2(stopPipe_, O_CLOEXEC) != 0)
            throw FatalError("The console's input thread cannot be started");
        {
            std::lock_guard<std::mutex> lock(keyLock_);
            keys_.clear();
            inputEnded_ = false;
        }
        keepTypeAhead_ = true;
        try {
            thread_ = std::thread(&TextConsole::InputThread, this);
        } catch (const std::system_error&) {
            throw FatalError("The console's input thread cannot be started");
        }
    }
}

void TextConsole::FinishCursorLine() {
    ConsoleCell* cells = Row(cursorRow_);
    if (!cells) return;
    const bool blank = std::all_of(cells, cells + columns_, [](const ConsoleCell& c) {
        return c.character == ' ' || c.character == 0;
    });
    if (blank) return;
    LineFinished(cursorRow_);
    std::fill(cells, cells + columns_, ConsoleCell{});
}

void TextConsole::RestoreScreen() {
    if (!opened_) return;
    opened_ = false;
    if (plain_) {
        FinishCursorLine();  // the unfinished last line still belongs to the output
        return;
    }
    const int32_t below = std::min(cursorRow_, std::max(visibleRows_ - 1, 0));
    const std::string restore = std::string(kResetScreen) + MoveTo(0, below) + "\r\n";
    if (keyMode_) {
        keyMode_ = false;
        platform::SetRestoreText(restore);
        platform::LeaveKeyMode();
    } else {
        Write(restore);
    }
}

void TextConsole::Write(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(output_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A screen that is gone: nothing more can be shown; the owner reports it at the end.
            if (outputError_ == 0) outputError_ = n < 0 ? errno : EIO;
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

void TextConsole::AppendCell(std::string& out, uint8_t character) {
    if (character >= 0x80) {
        // Codes 0x80-0xFF are shown as the Latin-1 characters of the same number.
        out += char(0xC0 | (character >> 6));
        out += char(0x80 | (character & 0x3F));
    } else if (character == 0) {
        out += ' ';
    } else if (character < 0x20 || character == 0x7F) {
        out += plain_ ? char(character) : '?';  // no control reaches the terminal unasked
    } else {
        out += char(character);
    }
}

// ---- Keys ----------------------------------------------------------------------------------------

void TextConsole::InputThread() {
    std::vector<uint16_t> keys;
    for (;;) {
        pollfd fds[2] = {{input_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, decoder_.Pending() ? kEscapeWaitMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) return;
        keys.clear();
        if (ready == 0) {
            decoder_.Flush(keys);
            QueueKeys(keys);
            continue;
        }
        uint8_t buffer[256];
        const ssize_t n = read(input_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        decoder_.Feed(buffer, size_t(n), keys);
        QueueKeys(keys);
    }
    keys.clear();
    decoder_.Flush(keys);
    QueueKeys(keys);
    std::lock_guard<std::mutex> lock(keyLock_);
    inputEnded_ = true;
    keyArrived_.notify_all();
}

void TextConsole::QueueKeys(const std::vector<uint16_t>& keys) {
    if (keys.empty()) return;
    std::lock_guard<std::mutex> lock(keyLock_);
    for (uint16_t key : keys)
        if (keys_.size() < KeyQueueSize) keys_.push_back(key);  // a full queue drops the key
    keyArrived_.notify_all();
}

void TextConsole::PollInput() {
    // The input thread reads the keyboard as keys arrive; there is nothing left to collect.
}

bool TextConsole::WaitForKey(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(keyLock_);
    const auto ready = [this] { return !keys_.empty() || inputEnded_; };
    if (milliseconds == NoTimeLimit)
        keyArrived_.wait(lock, ready);
    else
        keyArrived_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    return !keys_.empty();
}

uint16_t TextConsole::GetKey(uint32_t milliseconds) {
    if (!WaitForKey(milliseconds)) {
        std::lock_guard<std::mutex> lock(keyLock_);
        // Waiting without limit for a key that can never come would hang the run.
        if (milliseconds == NoTimeLimit && inputEnded_)
            throw FatalError("The keyboard input has ended");
        return 0;
    }
    std::lock_guard<std::mutex> lock(keyLock_);
    const uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
}

bool TextConsole::InputEnded() {
    std::lock_guard<std::mutex> lock(keyLock_);
    return inputEnded_;
}

void TextConsole::ClearKeyQueue() {
    // Only keys typed ahead at a terminal are dropped: lines from a pipe or a file are the
    // program's input, and the reader thread may have queued them before the first reset.
    if (!interactiveInput_) return;
    // Keys typed before the first reset after the console came up (the user may type as soon
    // as the screen clears) are meant for the program that this reset starts.
    if (keepTypeAhead_) {
        keepTypeAhead_ = false;
        return;
    }
    std::lock_guard<std::mutex> lock(keyLock_);
    keys_.clear();
}

// ---- Screen ------------------------------------------------------------------------------------

ConsoleCell* TextConsole::Row(int32_t row) {
    if (row < 0 || row >= rows_) return nullptr;
    return cells_.data() + size_t(row) * size_t(columns_);
}

void TextConsole::FillCells(uint8_t character, uint8_t attribute) {
    // Plain output: text of the cursor's line that is about to be cleared was printed all the
    // same, so it goes out first.
    if (plain_) FinishCursorLine();
    std::fill(cells_.begin(), cells_.end(), ConsoleCell{character, attribute});
}

void TextConsole::SetCursorPosition(int32_t column, int32_t row) {
    // A cursor outside the screen is shown at its nearest edge.
    cursorColumn_ = std::clamp(column, 0, std::max(columns_ - 1, 0));
    cursorRow_ = std::clamp(row, 0, std::max(rows_ - 1, 0));
    Refresh();
}

void TextConsole::Refresh() {
    if (plain_ || cells_.empty()) return;
    std::string out = "\x1b[?25l";
    for (int32_t row = 0; row < visibleRows_; ++row) {
        const ConsoleCell* cells = Row(row);
        ConsoleCell* shown = shown_.data() + size_t(row) * size_t(columns_);
        const bool same = std::equal(cells, cells + columns_, shown, [](auto& a, auto& b) {
            return a.character == b.character && a.attribute == b.attribute;
        });
        if (same && !showAll_) continue;
        out += MoveTo(0, row);
        int attribute = -1;
        for (int32_t column = 0; column < columns_; ++column) {
            if (cells[column].attribute != attribute) {
                attribute = cells[column].attribute;
                out += SelectGraphics(uint8_t(attribute));
            }
            AppendCell(out, cells[column].character);
        }
        std::copy(cells, cells + columns_, shown);
    }
    showAll_ = false;
    out += MoveTo(cursorColumn_, std::min(cursorRow_, std::max(visibleRows_ - 1, 0)));
    out += "\x1b[?25h";
    Write(out);
}

void TextConsole::ClearScreen() {
    if (plain_) return;
    Write("\x1b[0m\x1b[2J");
    std::fill(shown_.begin(), shown_.end(), ConsoleCell{' ', DefaultAttribute});
}

void TextConsole::LineFinished(int32_t row) {
    if (!plain_) return;
    const ConsoleCell* cells = Row(row);
    if (!cells) return;
    int32_t end = columns_;
    while (end > 0 && (cells[end - 1].character == ' ' || cells[end - 1].character == 0)) --end;
    std::string line;
    for (int32_t column = 0; column < end; ++column) AppendCell(line, cells[column].character);
    line += '\n';
    Write(line);
}

void TextConsole::WriteText(int32_t column, int32_t row, uint8_t attribute,
                            const std::string& text) {
    if (plain_ || row < 0 || row >= visibleRows_ || column >= columns_) return;
    const int64_t length = int64_t(text.size());
    if (int64_t(column) + length <= 0) return;
    const size_t skip = column < 0 ? size_t(-int64_t(column)) : 0;
    const int32_t start = std::max(column, 0);
    const size_t count = std::min(text.size() - skip, size_t(columns_ - start));
    std::string out = MoveTo(start, row) + SelectGraphics(attribute);
    for (size_t i = 0; i < count; ++i) AppendCell(out, uint8_t(text[skip + i]));
    out += MoveTo(cursorColumn_, std::min(cursorRow_, std::max(visibleRows_ - 1, 0)));
    Write(out);
}

}  // namespace machine
