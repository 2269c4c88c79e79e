#include "cardsim/Processor.h"

#include <algorithm>

#include "errors/Errors.h"
#include "machine/EngineListener.h"
#include "platform/ThreadHandler.h"

using cardcomm::ExecutionException;
using cardcomm::ExecutionState;
using cardcomm::FatalError;
using cardcomm::ThrowInternalError;
using machine::AddressSpace;

namespace cardsim {

void Processor::Run(platform::ThreadHandler& terminal) {
    auto* handOver = dynamic_cast<CardHandOver*>(readerInterface);
    if (handOver == nullptr) ThrowInternalError(13, "chip");
    for (;;) {
        try {
            for (;;) {
                if (trap.Armed()) [[unlikely]]
                    Trapped(*handOver);
                Step();
            }
        } catch (const ExecutionException& e) {
            // The chip keeps its state and, once the terminal wakes the card again, goes on at
            // the PC where the exception left it. The wait ends the thread on code 129 and
            // throws the carried FatalError on code 20.
            handOver->CardMachineHandOver().SignalAndWait(terminal, e.state);
        }
    }
}

void Processor::Trapped(CardHandOver& handOver) {
    if (handOver.stopRequested.load()) throw platform::ThreadEndRequest{};
    // Pending stops wait for the stop place; the trap stays armed until then.
    if (stopAddress != kEveryInstruction && pc != stopAddress) return;
    const ExecutionState pending = trap.TakePending();
    // Asked again after disarming: a stop request that came meanwhile has re-armed the trap or
    // is seen here.
    if (handOver.stopRequested.load()) throw platform::ThreadEndRequest{};
    const ExecutionState stop = trap.Decide(pc, pending);
    if (stop == cardcomm::esContinue || listener == nullptr) return;
    listener->Stopped(stop, pc);
    if (handOver.stopRequested.load()) throw platform::ThreadEndRequest{};
}

void Processor::WatchWrites(AddressSpace space, uint32_t first, uint32_t last) {
    watches_.push_back({space, first, last});
    watching_ = true;
    WatchingChanged();
}

void Processor::ClearWatches() {
    watches_.clear();
    watching_ = false;
    WatchingChanged();
}

void Processor::NoteWrite(AddressSpace space, uint32_t address, uint32_t length) {
    if (length == 0) return;
    const uint32_t last = address + (length - 1);
    const bool hit = std::any_of(watches_.begin(), watches_.end(), [&](const Watch& w) {
        return w.space == space && address <= w.last && w.first <= last;
    });
    if (hit) trap.NoteDataWrite();
}

bool Processor::ReadEeprom(uint32_t address, uint8_t* bytes, size_t length) {
    if (address < eepromStart || length > eepromSize || address - eepromStart > eepromSize - length)
        return false;
    for (size_t i = 0; i < length; ++i) bytes[i] = *DataPointer(uint32_t(address + i));
    return true;
}

bool Processor::WriteEeprom(uint32_t address, const uint8_t* bytes, size_t length) {
    if (address < eepromStart || length > eepromSize || address - eepromStart > eepromSize - length)
        return false;
    return Unwatched([&] {
        try {
            for (size_t i = 0; i < length; ++i) WriteEepromByte(uint32_t(address + i), bytes[i]);
        } catch (const ExecutionException&) {
            return false;  // outside the EEPROM as the chip maps it
        }
        return true;
    });
}

std::vector<AddressSpace> Processor::Spaces() const {
    throw FatalError("The memory view of the %s is not implemented", ChipName());
}

bool Processor::Read(AddressSpace, uint32_t, uint8_t*, size_t) {
    throw FatalError("The memory view of the %s is not implemented", ChipName());
}

bool Processor::Write(AddressSpace, uint32_t, const uint8_t*, size_t) {
    throw FatalError("The memory view of the %s is not implemented", ChipName());
}

std::vector<machine::RegisterValue> Processor::Registers() {
    throw FatalError("The registers of the %s are not implemented", ChipName());
}

}  // namespace cardsim
