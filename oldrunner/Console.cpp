/*
 * Links the machine to the outside world's keys and text, in two forms. The plain console writes
 * finished lines and reads input line by line; the terminal console draws the machine's screen
 * memory with escape sequences and translates terminal bytes into key codes. Both collect codes in
 * a KeyBuffer: WaitForKey blocks until it holds something, and PollKeyboard then moves the codes
 * into the machine's queue as far as there is room. Init comes first and Finish last, as Finish
 * flushes remaining output and undoes the setup.
 */
#include "oldrunner/Console.h"

#include "oldrunner/TerminalMachine.h"
#include "platform/Terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>

namespace oldrunner {

HostConsole::~HostConsole() = default;

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
// A key may start at count 253 and take two codes, which brings the count to 255, so the machine's
// queue must hold that many.
constexpr size_t kQueueRoom = 254;

// A write may take only part of the text, so the rest is sent again. An interrupted write is
// repeated; on other errors the remaining text is dropped.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

// A timeout of 0 only looks and returns at once. A closed input also counts as readable, and the
// read that follows then reports the end.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Key codes waiting to enter the machine's queue; a key of two codes (0 and its code) is kept
// together so that it never straddles the queue's limit.
class KeyBuffer {
public:
    void Add(uint8_t code) { codes_.push_back(code); }
    bool Empty() const { return codes_.empty(); }
    void MoveInto(TerminalMachine& machine) {
        while (!codes_.empty() && machine.keyCount < kQueueRoom) {
            const uint8_t code = codes_.front();
            codes_.pop_front();
            machine.keys[machine.keyCount++] = code;
            // A 0 announces a second code, which goes along without another look at the limit.
            if (code == 0 && !codes_.empty()) {
                machine.keys[machine.keyCount++] = codes_.front();
                codes_.pop_front();
            }
        }
    }

private:
    std::deque<uint8_t> codes_;
};

class PlainConsole : public HostConsole {
public:
    PlainConsole(int input, int output) : input_(input), output_(output) {}

    void Init(TerminalMachine& machine) override {
        // The callback holds this console's address, so Finish must remove it before the console
        // goes away.
        machine.lineFinished = [this](std::string_view line) {
            WriteAll(output_, std::string(line) + "\n");
        };
    }
    void PollKeyboard(TerminalMachine& machine) override {
        // Input is read only while no codes are waiting. Even an empty line yields kEnter, so one
        // successful ReadLine ends the loop.
        while (keys_.Empty() && !ended_ && Readable(input_, 0) && ReadLine()) {}
        keys_.MoveInto(machine);
    }
    bool WaitForKey() override {
        // Returns false only when the input has ended and no codes are left; the codes found stay
        // in keys_ for PollKeyboard.
        while (keys_.Empty()) {
            if (ended_ || !ReadLine()) return false;
        }
        return true;
    }
    void RedrawScreen(TerminalMachine&) override {}
    void Finish(TerminalMachine& machine) override {
        // Text not yet ended by a newline would otherwise be lost, as only finished lines reach
        // the callback.
        if (!machine.currentLine.empty()) WriteAll(output_, machine.currentLine);
        machine.currentLine.clear();
        machine.lineFinished = nullptr;
    }

private:
    // Reads up to one whole line into the key buffer; false at the end of the input.
    bool ReadLine() {
        for (;;) {
            // Looks at kept text before reading, since one read can bring several lines: from
            // "a\nb\n" this call delivers a and kEnter and keeps "b\n" for the next.
            const size_t newline = pendingText_.find('\n');
            if (newline != std::string::npos) {
                for (size_t i = 0; i < newline; ++i)
                    if (pendingText_[i] != '\r') keys_.Add(uint8_t(pendingText_[i]));
                keys_.Add(kEnter);
                pendingText_.erase(0, newline + 1);
                return true;
            }
            char chunk[256];
            const ssize_t n = ::read(input_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A read error is treated like the end of input. With text left over, the added LF
                // lets the next round deliver it as a line.
                ended_ = true;
                if (pendingText_.empty()) return false;
                pendingText_ += '\n';  // a last line without its LF still counts
                continue;
            }
            pendingText_.append(chunk, size_t(n));
        }
    }

    int input_, output_;
    KeyBuffer keys_;
    std::string pendingText_;
    bool ended_ = false;
};

class TerminalConsole : public HostConsole {
public:
    // Covers the case that Finish was not called; after Finish it does nothing.
    ~TerminalConsole() override { RestoreInput(); }

    void Init(TerminalMachine& machine) override {
        // Key mode puts the terminal back (and resets the colours) at exit and after Ctrl-C,
        // SIGTERM, SIGHUP and crash signals, also while the program waits for a reader.
        rawInput_ = ::isatty(0) && platform::EnterKeyMode(0, 1, kResetColours);
        // A terminal's current contents cannot be read back: the program starts on a clear screen.
        WriteAll(1, "\x1b[0m\x1b[2J\x1b[H");
        // Zero cells would be drawn as blanks, which matches the cleared screen, so only rows with
        // other contents are sent at the first redraw.
        drawn_.fill(0);
        (void)machine;
    }
    void PollKeyboard(TerminalMachine& machine) override {
        while (Readable(0, 0) && ReadKeys()) {}
        keys_.MoveInto(machine);
    }
    bool WaitForKey() override {
        while (keys_.Empty())
            if (!ReadKeys()) return false;
        return true;
    }
    // Sends only rows that differ from drawn_, the copy of what was last sent, and gathers
    // everything into one string for a single WriteAll.
    void RedrawScreen(TerminalMachine& machine) override {
        std::string out;
        // No attribute byte equals -1, so the first cell drawn sets its colours; after that a
        // sequence is sent only when the attribute changes.
        int attribute = -1;
        for (int row = 0; row < kScreenRows; ++row) {
            const size_t at = size_t(row) * kScreenColumns * 2;
            if (std::memcmp(&machine.screen[at], &drawn_[at], kScreenColumns * 2) == 0) continue;
            out += "\x1b[" + std::to_string(row + 1) + ";1H";
            for (int x = 0; x < kScreenColumns; ++x) {
                const uint8_t c = machine.screen[at + size_t(x) * 2];
                const uint8_t a = machine.screen[at + size_t(x) * 2 + 1];
                if (a != attribute) {
                    out += Colours(a);
                    attribute = a;
                }
                // Other bytes become a space, so that each cell fills one column and control codes
                // cannot move the cursor.
                out += (c >= 0x20 && c < 0x7F) ? char(c) : ' ';
            }
            std::memcpy(&drawn_[at], &machine.screen[at], kScreenColumns * 2);
        }
        // Terminal positions start at 1, and the clamp keeps the cursor on the screen whatever the
        // program stored.
        const int x = std::clamp<int>(machine.Var(kVarCursorX), 1, kScreenColumns);
        const int y = std::clamp<int>(machine.Var(kVarCursorY), 1, kScreenRows);
        out += "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
        WriteAll(1, out);
    }
    void Finish(TerminalMachine& machine) override {
        // The last picture must be out before the reset text is written below the cursor.
        RedrawScreen(machine);
        if (rawInput_)
            RestoreInput();  // writes the reset text
        else
            WriteAll(1, kResetColours);
    }

private:
    static std::string Colours(uint8_t attribute) {
        // Text-mode colour numbers (blue = 1, red = 4) in ANSI order (red = 1, blue = 4).
        static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        // Attribute 0x1E has foreground 14, bright, so 90 + ansi[6] = 93, and background 1, so 40
        // + ansi[1] = 44. The top bit is ignored.
        const int fg = attribute & 15, bg = (attribute >> 4) & 7;
        return "\x1b[" + std::to_string((fg & 8 ? 90 : 30) + ansi[fg & 7]) + ";" +
               std::to_string(40 + ansi[bg]) + "m";
    }
    void RestoreInput() {
        // The flag makes repeated calls harmless: key mode is left once for each time it was
        // entered.
        if (rawInput_) platform::LeaveKeyMode();
        rawInput_ = false;
    }
    // Reads what the terminal sent and turns it into key codes; false at the end of input.
    bool ReadKeys() {
        char chunk[64];
        ssize_t n;
        do n = ::read(0, chunk, sizeof chunk);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t b = uint8_t(chunk[i]);
            // An arrow, Home or End key is recognised when its three bytes arrive in one read: 1B
            // 5B 41 becomes 0 and 72. Anything else starting with 1B is passed on byte by byte.
            if (b == 0x1B && i + 2 < n && chunk[i + 1] == '[') {
                const char k = chunk[i + 2];
                const int code = k == 'A' ? 72 : k == 'B' ? 80 : k == 'C' ? 77 : k == 'D' ? 75
                               : k == 'H' ? 71 : k == 'F' ? 79 : 0;
                if (code) {
                    keys_.Add(0);
                    keys_.Add(uint8_t(code));
                    // Together with the loop's own step this skips all three bytes.
                    i += 2;
                    continue;
                }
            }
            // Both line-end bytes become kEnter, and 7F, which terminals commonly send for the
            // backspace key, becomes kBackspace.
            keys_.Add(b == '\n' || b == '\r' ? kEnter : b == 0x7F ? kBackspace : b);
        }
        return true;
    }

    static constexpr const char* kResetColours = "\x1b[0m\r\n";
    bool rawInput_ = false;
    KeyBuffer keys_;
    std::array<uint8_t, kScreenColumns * kScreenRows * 2> drawn_{};
};

}  // namespace

std::unique_ptr<HostConsole> MakePlainConsole(int input, int output) {
    return std::make_unique<PlainConsole>(input, output);
}

std::unique_ptr<HostConsole> MakeProcessConsole() {
    // Output alone decides. Input may still be a pipe, which is why Init tests descriptor 0
    // separately before entering key mode.
    if (::isatty(1)) return std::make_unique<TerminalConsole>();
    return MakePlainConsole(0, 1);
}

}  // namespace oldrunner
