// The process-wide hooks through which the card-side readers report: the card traffic (for the
// I/O window, or the loader window while applications are loaded) and the state of the terminal
// program that a terminal debugger announces. Plain function pointers, empty until set; the
// readers call them on the card thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace carddbg {

// Kinds of card traffic.
enum TrafficKind : int {
    tkAnswerToReset = 0,
    tkCommand = 1,
    tkResponse = 2,
    tkFrameToCard = 3,    // first byte: the bit count of the frame's last byte
    tkFrameFromCard = 4,  // first byte: the bit count of the frame's first byte
};

// Codes of the terminal program's state.
enum TerminalStateCode : int { tsRunning = 0, tsPaused = 1, tsEnded = 2 };

using CardIoHookFunction = void (*)(const uint8_t* bytes, uint16_t length, int kind);
using TerminalStateHookFunction = void (*)(int code);

extern std::atomic<CardIoHookFunction> CardIoHook;
extern std::atomic<TerminalStateHookFunction> TerminalStateHook;

// Call the hooks when they are set.
void ReportCardIo(const uint8_t* bytes, uint32_t length, int kind);
void ReportTerminalStateCode(int code);

}  // namespace carddbg
