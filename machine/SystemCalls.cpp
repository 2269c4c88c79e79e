/*
 * Fills, copies and reads the tables that lead a call code to its handler. A registration first
 * checks the code's group in the system-call table, then stores the pointer in the slot that the
 * code itself indexes. The free functions pass their work on to one process-wide environment,
 * which is created on first use.
 */
#include "machine/SystemCalls.h"

#include "machine/RunTimeEnvironment.h"
#include "pcode/SystemCallTable.h"

using pcode::LibraryNumber;
using pcode::SystemCallGroup;
using pcode::SystemCallNumber;
using pcode::SystemCallTable;
namespace machine {

namespace {

// The terminal serves the card time-out (WTX, 0) and the terminal and file groups; the other card
// calls are for card programs only.
bool IsSystemCallRow(uint8_t code) {
    const SystemCallGroup group = SystemCallTable[code].group;
    // Code 0xC0, a library row, fails every test here and is refused.
    return code == SystemCallNumber("WTX") || group == SystemCallGroup::Terminal ||
           group == SystemCallGroup::File;
}

// TMLib and VDVLib are known to the compiler but not served by the terminal machine.
bool IsLibraryRow(uint8_t code) {
    return SystemCallTable[code].group == SystemCallGroup::Library &&
           code != LibraryNumber("TMLib") && code != LibraryNumber("VDVLib");
}

}  // namespace

// Atomics cannot be copied as a whole, so each slot is loaded and stored in turn. Registrations
// made afterwards in one environment do not reach the other.
RunTimeEnvironment::RunTimeEnvironment(const RunTimeEnvironment& other)
    : cardTrafficHook(other.cardTrafficHook) {
    for (int i = 0; i < 256; ++i) {
        // The acquire pairs with the release in registration; the store can be relaxed because no
        // other thread sees the new object yet.
        systemCalls_[i].store(other.systemCalls_[i].load(std::memory_order_acquire),
                              std::memory_order_relaxed);
        libraryCalls_[i].store(other.libraryCalls_[i].load(std::memory_order_acquire),
                               std::memory_order_relaxed);
    }
    cardCommand_.store(other.FindCardCommand(), std::memory_order_relaxed);
    cardFileDevice_.store(other.FindCardFileDevice(), std::memory_order_relaxed);
}

bool RunTimeEnvironment::RegisterSystemCall(uint8_t callCode, SystemCallHandler handler) {
    // A refused code leaves its slot unchanged.
    if (!IsSystemCallRow(callCode)) return false;
    systemCalls_[callCode].store(handler, std::memory_order_release);
    return true;
}

bool RunTimeEnvironment::RegisterLibraryCall(uint8_t callCode, LibraryCallHandler handler) {
    if (!IsLibraryRow(callCode)) return false;
    libraryCalls_[callCode].store(handler, std::memory_order_release);
    return true;
}

void RunTimeEnvironment::RegisterCardCommand(CardCommandHandler handler) {
    cardCommand_.store(handler, std::memory_order_release);
}

// Only the pointer is kept, so the device must outlive its use through this environment.
void RunTimeEnvironment::RegisterCardFileDevice(CardFileDevice* device) {
    cardFileDevice_.store(device, std::memory_order_release);
}

RunTimeEnvironment& DefaultEnvironment() {
    // Initialised at the first call, and by one thread only, so even start-up code in other files
    // can register.
    static RunTimeEnvironment environment;
    return environment;
}

bool RegisterSystemCall(uint8_t callCode, SystemCallHandler handler) {
    return DefaultEnvironment().RegisterSystemCall(callCode, handler);
}

bool RegisterLibraryCall(uint8_t callCode, LibraryCallHandler handler) {
    return DefaultEnvironment().RegisterLibraryCall(callCode, handler);
}

void RegisterCardCommand(CardCommandHandler handler) {
    DefaultEnvironment().RegisterCardCommand(handler);
}

SystemCallHandler FindSystemCall(uint8_t callCode) {
    return DefaultEnvironment().FindSystemCall(callCode);
}

LibraryCallHandler FindLibraryCall(uint8_t callCode) {
    return DefaultEnvironment().FindLibraryCall(callCode);
}

CardCommandHandler FindCardCommand() { return DefaultEnvironment().FindCardCommand(); }

}  // namespace machine
