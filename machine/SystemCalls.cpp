#include "machine/SystemCalls.h"

#include <atomic>

namespace machine {

namespace {

std::atomic<SystemCallHandler> systemCalls[256];
std::atomic<LibraryCallHandler> libraryCalls[256];
std::atomic<CardCommandHandler> cardCommand{nullptr};

bool IsSystemCallRow(uint8_t code) {
    return code == 0x00 || (code >= 0x40 && code <= 0x59) || (code >= 0x80 && code <= 0xAC);
}

// 0xD1 (TMLib) is known to the compiler but not served by the terminal machine.
bool IsLibraryRow(uint8_t code) { return code >= 0xC0 && code <= 0xD0; }

}  // namespace

bool RegisterSystemCall(uint8_t callCode, SystemCallHandler handler) {
    if (!IsSystemCallRow(callCode)) return false;
    systemCalls[callCode].store(handler, std::memory_order_release);
    return true;
}

bool RegisterLibraryCall(uint8_t callCode, LibraryCallHandler handler) {
    if (!IsLibraryRow(callCode)) return false;
    libraryCalls[callCode].store(handler, std::memory_order_release);
    return true;
}

void RegisterCardCommand(CardCommandHandler handler) {
    cardCommand.store(handler, std::memory_order_release);
}

SystemCallHandler FindSystemCall(uint8_t callCode) {
    return systemCalls[callCode].load(std::memory_order_acquire);
}

LibraryCallHandler FindLibraryCall(uint8_t callCode) {
    return libraryCalls[callCode].load(std::memory_order_acquire);
}

CardCommandHandler FindCardCommand() { return cardCommand.load(std::memory_order_acquire); }

}  // namespace machine
