// The P-code regions (the PCODE region and the code blocks of a card program), the emitter helpers
// that every code generator uses, and the listing of P-code.
#pragma once

#include "compiler/back/ConstantStack.h"
#include "compiler/back/Region.h"
#include "pcode/PCode.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compiler {

class PCodeRegion : public Region {
public:
    using Region::Region;

    // The next P-code region of the chain: PCODE, then each code block (newest declared first),
    // null after the last.
    virtual PCodeRegion* NextCodeRegion() const { return nextCodeRegion; }

    // ---- Emitters (all write at the write position) ----
    void Emit(pcode::Opcode opcode) { PutByte(static_cast<uint8_t>(opcode)); }
    void Emit(pcode::Opcode opcode, uint8_t operand);
    // An opcode followed by a big-endian word operand.
    void EmitWord(pcode::Opcode opcode, uint16_t operand);
    // An opcode whose operand (of `width` bytes, 1 or 2) holds `offset` and carries a fix-up of
    // `kind` to `target`: placement adds the target's address.
    void EmitReference(pcode::Opcode opcode, FixupKind kind, Label& target, uint16_t offset);
    // JUMPB to the label.
    void GenerateJump(Label& label);
    // A conditional or unconditional one-byte jump to the label.
    void GenerateJump(pcode::Opcode jump, Label& label);
    // A jump fix-up for the label at the write position and a zero displacement byte.
    void PutJumpTarget(Label& label);
    // Moves the stack pointer by n bytes in steps that ADDSP's signed byte can carry.
    void GenerateAdjustStack(int n);
    // Pushes the address `offset` bytes below the stack pointer.
    void GenerateStackAddress(uint16_t offset);
    // Pushes a 16-bit pattern (0-65535) in the shortest of PUCWB, PUCWC and PUCWW.
    void GenerateWordConstant(uint16_t value);

    // ---- Listing ----
    // Lists the code of the given source line and advances the line cursor.
    void ListCodeUpTo(uint32_t fileIndex, uint32_t line, FILE* out);
    // The length of the instruction at a position; a length that cannot be told is an internal
    // error.
    uint32_t InstructionLengthAt(uint32_t position) const;

    PCodeRegion* nextCodeRegion = nullptr;

    // ---- Peephole optimiser (Optimise.cpp) ----
    // One instruction of the span being optimised; the index ends with an entry that holds the
    // span's end position.
    struct IndexEntry {  // the widest member first: 16 bytes
        Fixup* fixup = nullptr;  // the fix-up inside the instruction
        uint32_t targetIndex = kNoTarget;
        uint16_t position = 0;
        uint8_t opcode = 0;
        bool target = false;  // some jump leads here (the dead-code rule: reachable)
    };
    static constexpr uint32_t kNoTarget = 0xFFFF;

    // Rewrites the code from the state's write position to the current one in place: short
    // frame forms, cheaper constants, merged stack adjustments, jump threading, dead code, ROM
    // workarounds, long jumps where short ones do not reach, and unused generated labels. Code
    // before the state is never touched.
    void Optimise(const RegionState& start);
    void BuildInstructionIndex();
    void MakeShortForms();
    void FoldConstantRuns();
    void MergeStackAdjustments();
    // Each of these changes at most one place and tells whether it did.
    bool DropJumpToNext();
    bool ThreadJumps();
    bool InvertOverJump();
    bool CopyReturnIntoJump();
    bool RemoveUnreachable();
    void CheckMachineSupport();
    void ApplyCompareWorkaround();
    void ApplyAbsWorkaround();
    void LengthenJumps();
    void CleanUpLabels();
    // Code emitted between these goes in at the position; what stood there moves up behind it.
    void BeginInsert(uint16_t position);
    void EndInsert();

    const std::vector<IndexEntry>& Index() const { return index_; }

private:
    [[noreturn]] void OptimiserFault(int line) const;
    bool CanThread(size_t i) const;
    uint32_t EntryAt(uint16_t position) const;
    Label& NewGeneratedLabel();
    // The jump-target marks of the index from its jumps and the span's computed-jump tables.
    void MarkJumpTargets();
    void MarkTableTargets(const std::vector<Fixup*>& jumpTables);
    // MarkTableTargets for the tables that the span holds now.
    void MarkSpanTableTargets();
    // DeleteRanges with the index kept up to date (see UpdateIndexAfterDelete).
    void DeleteIndexed(const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
    // Brings the index up to date after DeleteRanges of these ranges (positions before the
    // deletion): whole instructions go, a range inside an instruction after its opcode shortens
    // it; anything else is built afresh.
    void UpdateIndexAfterDelete(const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
    // A run of constant pushes and the cheaper code written over its start.
    struct ConstantFold {
        uint16_t runStart, runEnd;
        uint32_t codeStart, codeLength;  // the cheaper code in foldCode_
        size_t first, end;               // the run's index entries [first, end)
    };
    // Brings the index up to date after FoldConstantRuns has written each run's new code and
    // deleted the rest of the run.
    void UpdateIndexAfterFolds(const std::vector<ConstantFold>& folds);

    // The length of the instruction at a position, with the optimiser's instruction set.
    uint32_t LengthAt(uint32_t position) const;
    // Builds the index unless it still describes the code: the positions, opcodes, fix-ups and
    // jumps of the instructions. (After the dead-code rule the jump-target marks are its own
    // reachability marks; the passes after it do not read them.)
    void EnsureIndex();

    const pcode::InstructionSet* set_ = nullptr;  // of the machine model, while the optimiser runs
    RegionState optimiseStart_;
    RegionState insertSaved_, insertPoint_;
    std::vector<IndexEntry> index_;
    // Working storage of the index updates and the passes, kept from one procedure to the next.
    std::vector<IndexEntry> foldScratch_;
    std::vector<uint32_t> newIndexScratch_;
    std::vector<uint32_t> entryOfScratch_;  // by position from the span's start
    std::vector<uint32_t> entryScratch_;                          // index entries
    std::vector<std::pair<uint16_t, uint16_t>> rangeScratch_;     // byte ranges to delete
    std::vector<std::pair<uint16_t, Fixup*>> fixupScratch_;       // fix-ups by position
    std::vector<Label*> labelScratch_;
    std::vector<Label*> removedLabelScratch_;
    std::vector<uint8_t> markScratch_;  // a flag per index entry
    std::vector<Fixup*> jumpTableScratch_;  // the computed-jump tables of the span
    std::vector<ConstantFold> folds_;
    std::vector<uint8_t> foldCode_;
    ConstantStack constants_;
    // The index describes the code as it is; cleared by every change that leaves it behind.
    bool indexCurrent_ = false;
    // The span held a computed-jump table when the index was last built.
    bool spanHasJumpTables_ = false;
};

// The opposite condition of a conditional jump (JZRWB and JNZWB, JEQWB and JNEWB, JLEWB and
// JGTWB, JGEWB and JLTWB).
pcode::Opcode InvertCondition(Compilation& c, pcode::Opcode jump);

// Writes one instruction of a region to the listing and advances the position past it.
void ListInstruction(const PCodeRegion& region, FILE* out, uint32_t& position);
// The listing text of the instruction at a position, and its length.
std::string InstructionListingText(const PCodeRegion& region, uint32_t position, uint32_t& length);

// A code block of a card program: an EEPROM region named after the block, with its start label
// and its descriptor variable.
class CodeBlockRegion : public PCodeRegion {
public:
    CodeBlockRegion(Compilation& c, std::string name) : PCodeRegion(c, std::move(name), regionEeprom) {}
    Label* startLabel = nullptr;
    Label* variable = nullptr;
};

}  // namespace compiler
