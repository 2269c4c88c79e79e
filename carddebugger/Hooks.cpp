/*
 * Passes card traffic and terminal states on to the hooks that are set.
 */
#include "carddebugger/Hooks.h"

namespace carddbg {

std::atomic<CardIoHookFunction> CardIoHook{nullptr};
std::atomic<TerminalStateHookFunction> TerminalStateHook{nullptr};

void ReportCardIo(const uint8_t* bytes, uint32_t length, int kind) {
    // A single load serves test and call, so a concurrent reset cannot fall between them.
    if (CardIoHookFunction hook = CardIoHook.load()) hook(bytes, uint16_t(length), kind);
}

void ReportTerminalStateCode(int code) {
    if (TerminalStateHookFunction hook = TerminalStateHook.load()) hook(code);
}

}  // namespace carddbg
