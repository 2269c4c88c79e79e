// The run-time environment of terminal machines: the handlers of the SYSTEM instruction's calls,
// of the run-time libraries and of the card-command instruction XMIT, the card side of the file
// calls and the hook that is told about card traffic.
//
// There is one default environment, filled by the host program at start-up through the Register
// functions of machine/SystemCalls.h and machine/CardFileDevice.h; every machine uses it unless it
// is given one of its own (TerminalMachine::UseEnvironment), so that two machines in one process
// (a debugged program and a debugger's I/O window, two debugged programs) keep their own hooks
// and devices. An environment made as a copy of another starts with the other's handlers,
// device and hook and is then changed on its own.
//
// Handlers, device and hook are set before the machines that use the environment run. The
// handler and device entries are atomic pointers (release on store, acquire on load), so a lookup
// from any thread sees the old or the new entry, never a torn one.
#pragma once

#include <atomic>
#include <cstdint>

#include "cardcomm/Reader.h"
#include "machine/SystemCalls.h"

namespace machine {

class CardFileDevice;

class RunTimeEnvironment {
public:
    RunTimeEnvironment() = default;
    RunTimeEnvironment(const RunTimeEnvironment& other);
    RunTimeEnvironment& operator=(const RunTimeEnvironment&) = delete;

    // True when the code has a row of terminal calls; false (nothing registered) otherwise.
    bool RegisterSystemCall(uint8_t callCode, SystemCallHandler handler);
    // True when the code is a library row the terminal machine serves (0xC0-0xD0).
    bool RegisterLibraryCall(uint8_t callCode, LibraryCallHandler handler);
    void RegisterCardCommand(CardCommandHandler handler);
    // The device serving the card file calls (null: none); it must outlive the machines.
    void RegisterCardFileDevice(CardFileDevice* device);

    // The registered handlers and device, or null.
    SystemCallHandler FindSystemCall(uint8_t callCode) const {
        return systemCalls_[callCode].load(std::memory_order_acquire);
    }
    LibraryCallHandler FindLibraryCall(uint8_t callCode) const {
        return libraryCalls_[callCode].load(std::memory_order_acquire);
    }
    CardCommandHandler FindCardCommand() const {
        return cardCommand_.load(std::memory_order_acquire);
    }
    CardFileDevice* FindCardFileDevice() const {
        return cardFileDevice_.load(std::memory_order_acquire);
    }

    // The hook told about the card traffic of the machines' readers; empty: the process-wide
    // cardcomm::CardTrafficHook. A machine takes it over when it is given the environment.
    cardcomm::CardTrafficObserver cardTrafficHook;

private:
    std::atomic<SystemCallHandler> systemCalls_[256] = {};
    std::atomic<LibraryCallHandler> libraryCalls_[256] = {};
    std::atomic<CardCommandHandler> cardCommand_{nullptr};
    std::atomic<CardFileDevice*> cardFileDevice_{nullptr};
};

// The environment of every machine that is not given its own.
RunTimeEnvironment& DefaultEnvironment();

}  // namespace machine
