#include "machine/SystemCalls.h"

#include <atomic>

#include "pcode/SystemCallTable.h"

using pcode::LibraryNumber;
using pcode::SystemCallGroup;
using pcode::SystemCallNumber;
using pcode::SystemCallTable;
namespace machine {

namespace {

std::atomic<SystemCallHandler> systemCalls[256];
std::atomic<LibraryCallHandler> libraryCalls[256];
std::atomic<CardCommandHandler> cardCommand{nullptr};

// The terminal serves the card time-out (WTX, 0) and the terminal and file groups; the other card
// calls are for card programs only.
bool IsSystemCallRow(uint8_t code) {
    const SystemCallGroup group = SystemCallTable[code].group;
    return code == SystemCallNumber("WTX") || group == SystemCallGroup::Terminal ||
           group == SystemCallGroup::File;
}

// TMLib and VDVLib are known to the compiler but not served by the terminal machine.
bool IsLibraryRow(uint8_t code) {
    return SystemCallTable[code].group == SystemCallGroup::Library &&
           code != LibraryNumber("TMLib") && code != LibraryNumber("VDVLib");
}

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
