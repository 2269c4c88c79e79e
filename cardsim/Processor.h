// The emulated card chip as the rest of the kit sees it: a Processor that executes one machine
// instruction per Step and talks to the outside world through one byte link, the
// CardReaderInterface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/MachineView.h"
#include "machine/Trap.h"

namespace machine {
class EngineListener;
}

namespace platform {
class ThreadHandler;
}

namespace cardsim {

// The byte link between a chip's serial unit and whatever plays the reader (the in-process
// simulated reader, a card debugger's reader, a test script).
class CardReaderInterface {
public:
    virtual ~CardReaderInterface() = default;

    // The card sends one byte of its answer.
    virtual void SendByte(uint8_t byte) = 0;
    // The card takes the next byte of the command. When the command is used up the reader hands
    // the answer collected so far to the terminal and blocks until the next command arrives.
    virtual uint8_t ReceiveByte() = 0;
    // Drops the rest of the current command.
    virtual void FlushInput() = 0;
    // True when the card's first answer after reset began with 0x03.
    virtual bool IsInverseConvention() = 0;
    // Contactless: the card sends one frame byte with its number of valid bits.
    virtual void SendFrameByte(uint8_t byte, int validBits) = 0;
    // Contactless: the next frame byte; validBits receives its number of valid bits (8 except
    // for the last byte of a frame). Blocks like ReceiveByte at the end of a frame.
    virtual uint8_t ReceiveFrameByte(int& validBits) = 0;
    // Number of command bytes not yet taken.
    virtual unsigned PendingInput() = 0;

    // True when the reader carries contactless frames instead of a contact byte stream.
    bool frameMode = false;
    // True when the byte that the card received last was marked by the terminal side.
    bool markedByte = false;
};

// What the run loop needs of the reader that serves a simulated card: the hand-over object of
// the card machine, on which the card thread sleeps while the terminal runs. A reader that does
// not offer it cannot drive Processor::Run.
class CardHandOver {
public:
    virtual ~CardHandOver() = default;
    virtual platform::ThreadHandler& CardMachineHandOver() = 0;

    // Set by the terminal side when the card has not answered in time, followed by arming the
    // chip's trap: the run loop then ends the card thread by unwinding
    // (platform::ThreadEndRequest) before its next step.
    std::atomic<bool> stopRequested{false};
};

// Base of every emulated chip. It is also the chip's memory and register view for debuggers
// (machine::MachineView): each core family gives its spaces and registers.
class Processor : public machine::MachineView {
public:
    // stopAddress: the run loop asks the trap before every instruction.
    static constexpr uint32_t kEveryInstruction = 0xFFFFFFFF;

    Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    virtual ~Processor() = default;

    // The model name by which configuration files and editions choose the chip.
    virtual const char* ChipName() const = 0;
    // Registers and peripherals to their reset state, PC to the reset address, cycle count 0;
    // ROM and EEPROM keep their contents.
    virtual void Reset() = 0;
    // The card-thread loop: steps forever and hands every ExecutionException to the terminal.
    // Never returns normally. While the trap is armed it stops before the instruction at
    // stopAddress (before every instruction with kEveryInstruction) when the trap decides so:
    // the listener is told and the chip goes on when it returns.
    virtual void Run(platform::ThreadHandler& terminal);
    // Host pointer for an address of the data space; ExecutionException esInvalidRead outside.
    virtual uint8_t* DataPointer(uint32_t address) = 0;
    // Host pointer for an address of the code space; ExecutionException esInvalidRead outside.
    virtual uint8_t* CodePointer(uint32_t address) = 0;
    // Host pointer for a flat chip address.
    virtual uint8_t* PhysicalPointer(uint32_t address) { return DataPointer(address); }
    // Executes exactly one instruction (or one emulated ROM routine); returns the new PC.
    virtual uint32_t Step() = 0;
    // Consulted by debuggers before they stop.
    virtual bool IsUserMode() { return true; }

    uint32_t pc = 0;           // address of the instruction that the next Step executes
    uint64_t cycleCount = 0;   // clock cycles accumulated by Step (64-bit: a card runs for hours)
    uint32_t eepromStart = 0;  // first EEPROM address in the data space
    uint32_t eepromSize = 0;   // number of EEPROM bytes
    CardReaderInterface* readerInterface = nullptr;  // not owned

    // ---- Debugging ----------------------------------------------------------------------------
    // Tested once per step of Run; pause requests, the hook and data watches arm it.
    machine::Trap trap;
    // Where Run asks the trap hook and delivers pending stops (the card operating system's
    // P-code fetch address for a P-code debugger).
    uint32_t stopAddress = kEveryInstruction;
    // Told about stops; not owned, may be null.
    machine::EngineListener* listener = nullptr;
    // Data breakpoints: a write by the chip's program to an address from `first` to `last` of
    // the space (InternalRam, External, Eeprom, Data) stops the run with esDataBreakpoint at the
    // next stop place. Writes through the view do not count.
    void WatchWrites(machine::AddressSpace space, uint32_t first, uint32_t last);
    void ClearWatches();

    // ---- machine::MachineView: the spaces and registers of each core family --------------------
    // The core families give them; a chip without its own view fails loudly.
    std::vector<machine::AddressSpace> Spaces() const override;
    bool Read(machine::AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) override;
    bool Write(machine::AddressSpace space, uint32_t address, const uint8_t* bytes,
               size_t length) override;
    std::vector<machine::RegisterValue> Registers() override;
    // The chip's EEPROM by its data-space addresses (eepromStart ...): read through DataPointer,
    // written by WriteEepromByte (false when the chip refuses a byte; the bytes before it stay
    // written).
    bool ReadEeprom(uint32_t address, uint8_t* bytes, size_t length);
    bool WriteEeprom(uint32_t address, const uint8_t* bytes, size_t length);

protected:
    // One byte of EEPROM changed as a debugger's edit changes it: the stored byte at once, without
    // the chip's programming sequence (a page or latch that the stopped program has filled stays
    // as it is) and without a data-write note. The caller has bounded the address by eepromStart
    // and eepromSize; an address that the chip's own map does not place in its EEPROM raises
    // ExecutionException(esInvalidWrite).
    virtual void WriteEepromByte(uint32_t address, uint8_t value) = 0;
    // Told when WatchWrites or ClearWatches changed `watching_` (Unwatched's brief change is not
    // told: no instruction runs meanwhile).
    virtual void WatchingChanged() {}
    // The write paths of the families call this when `watching_` is set.
    [[gnu::noinline]] void NoteWrite(machine::AddressSpace space, uint32_t address, uint32_t length = 1);
    // Runs a view write without counting it as a data write.
    template <typename Write>
    bool Unwatched(Write write) {
        const bool watching = watching_;
        watching_ = false;
        bool done = false;
        try {
            done = write();
        } catch (...) {
            watching_ = watching;
            throw;
        }
        watching_ = watching;
        return done;
    }
    bool watching_ = false;

private:
    [[gnu::noinline]] void Trapped(CardHandOver& handOver);
    struct Watch {
        machine::AddressSpace space;
        uint32_t first, last;
    };
    std::vector<Watch> watches_;
};

}  // namespace cardsim
