// The terminal of the process: its size, and the character-at-a-time mode that the text console
// reads keys in, with the terminal put back as it was whenever the process ends.
//
// EnterKeyMode switches a terminal to non-canonical input without echo (each key arrives at once;
// Ctrl-C and Ctrl-\ still raise their signals). The saved state is put back, together with a
// text that resets the screen (colours, cursor visibility), by LeaveKeyMode, at normal exit
// (atexit) and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and the crash signals SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT; after a signal the previous handler is reinstated and the signal raised
// again, so the process ends as it would have. Only one terminal is in key mode at a time.
#pragma once

#include <string_view>

namespace platform {

// True when the descriptor is a terminal.
bool IsTerminal(int fd);

// The terminal's size in character cells; false when the descriptor is not a terminal or reports
// no size.
bool TerminalSize(int fd, int& columns, int& rows);

// Switches the terminal on inputFd to key mode and remembers how to put it back; restoreText (at
// most 255 bytes) is written to outputFd when it is put back. False (nothing changed) when the
// terminal cannot be switched.
bool EnterKeyMode(int inputFd, int outputFd, std::string_view restoreText);

// Replaces the text written when the terminal is put back (at most 255 bytes).
void SetRestoreText(std::string_view restoreText);

// Puts the terminal back; does nothing when it is not in key mode. Safe in a signal handler.
void LeaveKeyMode();

// True while a terminal is in key mode.
bool InKeyMode();

}  // namespace platform
