#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The signals after which the terminal is put back before the process ends.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                            SIGBUS, SIGFPE,  SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Everything a signal handler reads is set before `active` becomes true and not changed while it
// is true, except the restore text, whose length is published last.
termios savedMode{};
int savedInput = -1;
int savedOutput = -1;
char restoreBytes[256];
std::atomic<size_t> restoreLength{0};
std::atomic<bool> active{false};
struct sigaction previous[kSignalCount];
std::once_flag atexitOnce;

void WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= size_t(n);
    }
}

void PutBack() {
    bool expected = true;
    if (!active.compare_exchange_strong(expected, false)) return;
    WriteAll(savedOutput, restoreBytes, restoreLength.load());
    tcsetattr(savedInput, TCSAFLUSH, &savedMode);
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

void OnSignal(int signal) {
    const int saved = errno;
    PutBack();  // reinstates the previous handlers
    errno = saved;
    raise(signal);
}

void OnExit() { PutBack(); }

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool TerminalSize(int fd, int& columns, int& rows) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

void SetRestoreText(std::string_view restoreText) {
    const size_t length = std::min(restoreText.size(), sizeof restoreBytes - 1);
    // A handler that runs meanwhile writes the old length's bytes at worst; the text is reset
    // sequences only, so a mix of two does no harm.
    restoreLength.store(0);
    std::memcpy(restoreBytes, restoreText.data(), length);
    restoreLength.store(length);
}

bool EnterKeyMode(int inputFd, int outputFd, std::string_view restoreText) {
    if (active.load()) return false;
    termios mode{};
    if (tcgetattr(inputFd, &mode) != 0) return false;
    savedMode = mode;
    savedInput = inputFd;
    savedOutput = outputFd;
    SetRestoreText(restoreText);
    mode.c_lflag &= tcflag_t(~(ICANON | ECHO | IEXTEN));
    mode.c_iflag &= tcflag_t(~(IXON | ICRNL | INLCR | IGNCR));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previous[i]);
    active.store(true);
    // TCSANOW: keys typed before the switch are type-ahead for the program, not to be dropped.
    if (tcsetattr(inputFd, TCSANOW, &mode) != 0) {
        PutBack();
        return false;
    }
    std::call_once(atexitOnce, [] { std::atexit(OnExit); });
    return true;
}

void LeaveKeyMode() { PutBack(); }

bool InKeyMode() { return active.load(); }

}  // namespace platform
