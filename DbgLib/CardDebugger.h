// The debugger of a card program that runs in a simulated card: a VQBasicDebugger joined with the
// card machine of its edition (Lumet, Ambrel, Sorvik). The card's P-code registers live in the emulated
// chip's memory and are read afresh at every use. The card thread runs the chip; at every P-code
// fetch the chip's trap asks this debugger's stop rules, and a stop holds the card thread until
// the next request.
#pragma once

#include <array>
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

namespace cardsim {
class SorvikSelvandor;
}

namespace dbg {

class CardDebugger : public VQBasicDebugger, public machine::TrapHook, public machine::EngineListener {
public:
    // The edition debugger of an image or debug file: card kind 1 Lumet, 3 Ambrel, 3 with a
    // configuration file, 4, 5 and 7 Sorvik, 6 the multi-application card (PluvaneDebugger, also
    // from its configuration file). A plain image is FileException 106, another kind 103.
    // ProgramState is 7.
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
    virtual void StepInstruction();

    bool IsCardProgram() const override { return true; }
    uint32_t GetPCRegister() override;
    uint32_t GetSPRegister() override;
    uint32_t GetFPRegister() override;
    // The kit's card configurations carry no long-frames flag: their programs are compiled with
    // one-byte frame links.
    bool UsesLongFrames() const override { return false; }
    bool AdduwOpcode() const override;
    bool MemoryAvailable() override;
    bool CallStackAvailable() override;
    bool ReadData(uint32_t address, uint8_t* bytes, size_t length) override;
    bool ReadCode(uint32_t address, uint8_t* bytes, size_t length) const override;
    // The opcode byte at a card address (the stop rules read the instruction where the card
    // holds it); 0 outside card memory.
    uint8_t CardCodeByte(uint32_t address) const;
    int64_t CycleCount() override { return int64_t(card_->chip->cycleCount); }
    int32_t VmType() const override { return card_->vmType; }
    void FreeMemoryInfo(FreeMemoryRecord& record) override;
    void Resume() override;
    // GUI thread: ends the held or running card thread (ProgramState 7).
    void Stop();
    // Bytes of an EEPROM heap block header: 3 on a Sorvik card whose configuration asks for
    // flag bytes, else 2.
    int EepromBlockHeaderSize() const;
    // Sorvik kind 3: the application page the card keeps at its page base is put where the card
    // program sees it (and back) around a reader of card memory; the calls come in pairs. Nothing
    // on other cards, or while the page number is 0.
    void SwapInApplicationPage();
    void SwapOutApplicationPage();

    // Card thread: the stop rules at a P-code fetch.
    cardcomm::ExecutionState Check(uint32_t address, cardcomm::ExecutionState pending) override;
    // Card thread: holds the card until the next request.
    void Stopped(cardcomm::ExecutionState reason, uint32_t address) override;
    StopReason LastStop() const { return lastStop_; }

protected:
    explicit CardDebugger(std::unique_ptr<cardsim::SelvandorMachine> card);
    // Card memory by card address, as the card program sees it (ReadData of the editions without
    // address translation).
    bool ReadCardData(uint32_t address, uint8_t* bytes, size_t length);
    bool ReadCardCode(uint32_t address, uint8_t* bytes, size_t length) const;
    bool StopRequested() const { return stopRequested_.load(); }
    // The chip's program-context answer, inverted on the chips that answer the other way round.
    bool ChipInProgramContext() const;
    // Builds the Sorvik fields of a card machine built for this debugger.
    void TakeSorvikCard();
    // The editions' heap walks.
    void LumetFreeMemory(FreeMemoryRecord& record);
    void AmbrelFreeMemory(FreeMemoryRecord& record);
    void SorvikFreeMemory(FreeMemoryRecord& record);

private:
    // Sorvik: the host byte of a data address as the card program sees it; null when the chip
    // has none there.
    uint8_t* SorvikDataPointer(uint32_t address);
    // Sorvik: the host byte of a chip data-space address; null outside the chip's data map.
    uint8_t* ChipData(uint32_t address);
    // Sorvik kind 3: the page number at the chip's page base + 256 (0: none).
    uint8_t ApplicationPage();
    // Copies 256 bytes between chip data addresses (or the saved page when one is null).
    void CopyPage(uint8_t* toSaved, uint32_t from, uint32_t to, const uint8_t* fromSaved);

    std::unique_ptr<cardsim::SelvandorMachine> card_;
    cardsim::SorvikSelvandor* sorvik_ = nullptr;  // the card machine, when it is a Sorvik card
    bool invertedContext_ = false;                // the chip's program-context answer is inverted
    std::array<uint8_t, 256> savedPage_{};
    uint8_t swappedPage_ = 0;  // the application page that SwapInApplicationPage moved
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
// Three-byte headers from `start` up to the 0xFF end mark: bit 7 of the first byte marks a free
// block, the big-endian word after it is the length; the next header follows length + 3 bytes
// on. Returns the position where the walk ended and whether it ended at the mark before `end`.
std::pair<uint32_t, bool> FlaggedHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end, HeapUsage& usage);
// Two-byte big-endian headers from `start`, at least one block: bit 15 marks a free block of
// length (w AND 0x7FFF), a used block has length (w AND usedMask); the next header follows
// length + 2 bytes on. With `endMark` a byte 0xFF ends the chain. Returns the position where the
// walk ended and whether it ended cleanly: at the mark, or (without one) exactly at `end`.
std::pair<uint32_t, bool> WordHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end, HeapUsage& usage,
                                      bool endMark, uint16_t usedMask = 0x3FFF);
}  // namespace heapwalk

}  // namespace dbg
