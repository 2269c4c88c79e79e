// The debugger of a card program that runs in a simulated card: a VQBasicDebugger joined with the
// card machine of its edition (Lumet, Ambrel). The card's P-code registers live in the emulated
// chip's memory and are read afresh at every use. The card thread runs the chip; at every P-code
// fetch the chip's trap asks this debugger's stop rules, and a stop holds the card thread until
// the next request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramThread.h"
#include "cardsim/SelvandorMachine.h"
#include "machine/EngineListener.h"
#include "machine/Trap.h"

namespace dbg {

class CardDebugger : public VQBasicDebugger, public machine::TrapHook, public machine::EngineListener {
public:
    // The edition debugger of an image or debug file: card kind 1 Lumet, 3 Ambrel. Kinds 3 with
    // a configuration file, 4, 5, 6 and 7 fail with "not implemented" until their cards exist in
    // the simulator; a plain image is FileException 106, another kind 103. ProgramState is 7.
    static std::unique_ptr<CardDebugger> Create(const std::string& path);
    ~CardDebugger() override;

    cardsim::SelvandorMachine& Card() { return *card_; }
    // Connects the chip's trap and listener to this debugger and stops it at the fetch address;
    // the card is inserted (ProgramState 2) and starts stopped at its first instruction.
    void AttachToChip();
    void SetListener(ProgramThreadListener* listener) { listener_ = listener; }

    // Runs the chip to the next P-code instruction of the program: at the fetch address, with
    // the PC inside the program's code. A stop request ends it with TThread::ExitException; a
    // pause returns at the next fetch.
    void StepInstruction();

    bool IsCardProgram() const override { return true; }
    uint32_t GetPCRegister() override;
    uint32_t GetSPRegister() override;
    uint32_t GetFPRegister() override;
    bool UsesLongFrames() const override { return false; }
    bool MemoryAvailable() override;
    bool CallStackAvailable() override;
    bool ReadData(uint32_t address, uint8_t* bytes, size_t length) override;
    bool ReadCode(uint32_t address, uint8_t* bytes, size_t length) const override;
    int64_t CycleCount() override { return int64_t(card_->chip->cycleCount); }
    int32_t VmType() const override { return card_->vmType; }
    void FreeMemoryInfo(FreeMemoryRecord& record) override;
    void Resume() override;
    // GUI thread: ends the held or running card thread (ProgramState 7).
    void Stop();
    int EepromBlockHeaderSize() const { return 2; }

    // Card thread: the stop rules at a P-code fetch.
    cardcomm::ExecutionState Check(uint32_t address, cardcomm::ExecutionState pending) override;
    // Card thread: holds the card until the next request.
    void Stopped(cardcomm::ExecutionState reason, uint32_t address) override;
    StopReason LastStop() const { return lastStop_; }

protected:
    explicit CardDebugger(std::unique_ptr<cardsim::SelvandorMachine> card);
    // The editions' heap walks.
    void LumetFreeMemory(FreeMemoryRecord& record);
    void AmbrelFreeMemory(FreeMemoryRecord& record);

private:
    std::unique_ptr<cardsim::SelvandorMachine> card_;
    ProgramThreadListener* listener_ = nullptr;
    ProgramThreadListener none_;
    std::mutex mutex_;
    std::condition_variable resumed_;
    bool resume_ = false;
    std::atomic<bool> stopRequested_{false};
    StopReason lastStop_ = StopReason::None;
    uint8_t nextOpcode_ = 0;
};

// Walks of a heap's block chain, bounded: at most 65,536 blocks, a position that wraps past
// 0xFFFF ends the walk as a broken chain.
namespace heapwalk {
// One-byte headers from `start` while the position is below `end`: bit 7 marks a free block of
// length (b AND 0x7F), a used block has length b; the next header follows length + 1 bytes on.
// Returns the position where the walk ended.
uint32_t ByteHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end, HeapUsage& usage, bool atLeastOne);
// Two-byte big-endian headers from `start`, at least one block: bit 15 marks a free block of
// length (w AND 0x7FFF), a used block has length (w AND 0x3FFF); the next header follows
// length + 2 bytes on. With `endMark` a byte 0xFF ends the chain. Returns the position where the
// walk ended and whether it ended cleanly: at the mark, or (without one) exactly at `end`.
std::pair<uint32_t, bool> WordHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end, HeapUsage& usage,
                                      bool endMark);
}  // namespace heapwalk

}  // namespace dbg
