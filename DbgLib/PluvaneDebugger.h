// The debugger of a multi-application card (card kind 6): the Sorvik card debugger of a card that
// holds several applications, each compiled on its own into its own debug file. It keeps a list
// of debug files (one per application tab of the window), pairs each with the application in
// card memory whose code image equals the file's, and makes one file current: its debug
// information is the debugger's, its application's offsets translate program addresses
// (virtual) to card addresses (physical) and back, and its own breakpoints are the ones tested.
// While the card runs, the file of the application that the card says is running becomes
// current at every P-code fetch.
//
// Card memory as the debugger reads it (words big-endian, card addresses):
// - the application chain starts at the card's program address (the root directory) and
//   follows each record's next-record word at A + 2;
// - record A: flags at A + 10 (bit 7: not an application), the application file's length at
//   A + 11 (above 36 for an application), its first data block H at A + 15; the word at H + 2
//   (the next block) is 0 for an application, whose image then begins at B = H + 4;
// - image B: the RAM window from the words at B + 8 and B + 14, the image's own program address
//   at B + 10, the application heap's program addresses at B + 26 (start) and B + 28 (end).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DbgLib/CardDebugger.h"

namespace dbg {

// Where a multi-application card keeps what its debugger follows: values of its card
// configuration.
struct MultiApplicationLayout {
    // Offset in the chip's internal RAM of the big-endian word naming the running application's
    // record; -1: the card names none.
    int32_t runningApplicationOffset = -1;
    // Card address of the common heap's pointer word; -1: none.
    int32_t commonHeapPointer = -1;
    // The card's last RAM address; an application's RAM window ends there.
    uint32_t lastRamAddress = 0;
    // Offset from the EEPROM start of the EEPROM heap's pointer word.
    uint32_t eepromHeapPointerOffset = 0;
};

// The layout of a Sorvik card machine built from a multi-application configuration.
MultiApplicationLayout MultiApplicationLayoutOf(cardsim::SelvandorMachine& card);

class PluvaneDebugger : public CardDebugger {
public:
    // One added debug file.
    struct DebugFileRecord {
        std::string path;
        uint32_t identification = 0;  // the application file's length, as the card records it
        uint32_t start = 0;           // program address of the code image
        std::vector<uint8_t> image;   // the application's leading bytes (FIXD)
        std::vector<uint8_t> breakpoints;  // one byte per code address from `start`
    };
    struct Match {
        uint16_t record = 0;  // card address of the application's record
        int32_t file = 0;     // index in the debug-file list
    };

    // The debugger of the card an image, debug or configuration file describes (card kind 6);
    // no debug file is added yet. Errors as CardDebugger::Create.
    static std::unique_ptr<PluvaneDebugger> Create(const std::string& path);
    // Over a built card machine and its layout: no debug information, ProgramState 7.
    PluvaneDebugger(std::unique_ptr<cardsim::SelvandorMachine> card, const MultiApplicationLayout& layout);

    // ---- The debug-file list (GUI thread) ----
    // Appends the file's record and pairs it with every application it matches; true when one
    // matched. A file that cannot be read as a debug file, or a debug file without application
    // data (FileException 111), is appended without an image, so that the list keeps one entry
    // per application tab; it matches nothing.
    bool AddDebugFile(const std::string& path);
    void ClearDebugFiles();
    // Pairs the applications now in card memory with the debug files afresh.
    void MatchApplications();
    // Makes the file current and reads its debug information; false for an index outside the
    // list or a file that cannot be read.
    bool SelectDebugFile(int index);
    void MoveDebugFile(int from, int to);
    void RemoveDebugFile(int index);
    // The record of the application the card runs; 0 when the card names none.
    uint16_t RunningApplication();
    // Makes the running application's file current; true when it is current afterwards.
    bool SelectRunningApplication();

    int FileCount() const;
    int CurrentFile() const;
    uint16_t CurrentApplication() const;
    std::vector<Match> Matches() const;
    // A copy of a record (none outside the list).
    std::unique_ptr<DebugFileRecord> FileRecord(int index) const;
    const MultiApplicationLayout& Layout() const { return layout_; }

    // ---- Address translation: FatalError "Invalid virtual address %04lX" and "Invalid
    // physical address %04lX" for an address outside every window. ----
    uint32_t VirtualToPhysical(uint32_t address) const override;
    uint32_t PhysicalToVirtual(uint32_t address) const override;

    // Breakpoints of the current file, by program address; outside its image nothing is set and
    // nothing is found.
    void SetBreakpoint(uint32_t address) override;
    void ClearBreakpoint(uint32_t address) override;
    void ToggleBreakpoint(uint32_t address) override;
    bool IsBreakpoint(uint32_t address) const override;

    uint32_t GetSPRegister() override;
    uint32_t GetFPRegister() override;
    bool MemoryAvailable() override;
    bool ReadData(uint32_t address, uint8_t* bytes, size_t length) override;
    bool ReadCode(uint32_t address, uint8_t* bytes, size_t length) const override;
    void FreeMemoryInfo(FreeMemoryRecord& record) override;
    // The same source file of two applications is two documents.
    int32_t LocationCode() const override;
    void SyncPosition() override { SelectRunningApplication(); }
    // Runs the chip to the next P-code fetch of the running application's program.
    void StepInstruction() override;
    // The stop rules at a chip trap, after the running application's file became current.
    cardcomm::ExecutionState Check(uint32_t address, cardcomm::ExecutionState pending) override;

private:
    struct Offsets {
        int32_t ram = 0, eeprom = 0;
    };
    bool IsUsableApplication(uint32_t record);
    bool ApplicationMatches(uint32_t record, const DebugFileRecord& file);
    // The records of the application chain, bounded against loops.
    std::vector<uint16_t> ApplicationRecords();
    uint32_t ImageOf(uint32_t record);
    // The breakpoint byte of a program address in the current file; null outside its image.
    uint8_t* BreakpointByte(uint32_t address) const;
    // Card memory, by card address.
    uint8_t CardByte(uint32_t address);
    uint16_t CardWord(uint32_t address);
    // A walk of two-byte headers in card memory from `start` up to the 0xFF end mark: bit 15
    // marks a free block of length (w AND 0x7FFF), a used block has length (w AND usedMask), the
    // next header follows length + 2 bytes on. It ends also at `end` and where the position
    // leaves the 64 KB; returns where it ended and whether it ended at the mark.
    std::pair<uint32_t, bool> WalkWordHeaders(uint32_t start, uint32_t end, uint16_t usedMask, HeapUsage& usage);
    bool SelectLocked(int index);

    MultiApplicationLayout layout_;
    // Guards the list, the matches, the current file and application and the offsets: the card
    // thread selects the running application's file while the window's tabs change the list.
    mutable std::recursive_mutex mutex_;
    uint16_t currentApplication_ = 0;
    int32_t currentDebugFile_ = 0;
    Offsets offsets_;
    int32_t highOffset_ = 0;
    std::vector<std::unique_ptr<DebugFileRecord>> debugFiles_;
    std::vector<Match> matches_;
};

}  // namespace dbg
