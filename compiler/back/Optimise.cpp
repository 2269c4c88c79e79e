// The peephole optimiser. When a procedure (or the main program) is closed its code is rewritten in
// place, from the state taken at the procedure's start to the current write position. Labels,
// fix-ups and line records stay consistent because the bytes are only ever removed with
// DeleteRange and added through the insertion states of the region.
//
// The rules that find one place each are applied one at a time until none finds anything and the
// dead-code rule removes nothing more. The instruction index is built once for them and kept up
// to date through each change.
#include "compiler/back/BackEnd.h"
#include "compiler/back/Codegen.h"
#include "compiler/back/ConstantStack.h"
#include "compiler/back/PCodeRegion.h"
#include "compiler/back/PositionOrder.h"
#include "compiler/front/Compilation.h"
#include "pcode/SystemCallTable.h"

#include <algorithm>
#include <unordered_set>

namespace compiler {

using pcode::Opcode;

namespace {

using pcode::Op;

// Labels the compiler made itself: no name, or a name beginning with "$".
bool IsGenerated(const Label& label)
{
    return label.name.empty() || label.name[0] == '$';
}

bool IsProcedureKind(int32_t kind)
{
    return kind == lkSubroutine || kind == lkFunction || kind == lkCommand;
}

// The first item of a list that runs in descending position order whose position is below `at`.
template <class T, class Position>
T* FirstBelow(T* head, uint16_t at, Position position)
{
    T* item = head;
    while (item && position(*item) >= at)
        item = static_cast<T*>(item->next);
    return item;
}

}  // namespace

Opcode InvertCondition(Compilation& c, Opcode jump)
{
    switch (jump) {
    case Opcode::JZRWB: return Opcode::JNZWB;
    case Opcode::JNZWB: return Opcode::JZRWB;
    case Opcode::JEQWB: return Opcode::JNEWB;
    case Opcode::JNEWB: return Opcode::JEQWB;
    case Opcode::JLEWB: return Opcode::JGTWB;
    case Opcode::JGTWB: return Opcode::JLEWB;
    case Opcode::JGEWB: return Opcode::JLTWB;
    case Opcode::JLTWB: return Opcode::JGEWB;
    default: ReportFatalError(c, 409, "Optimise", __LINE__);
    }
}

namespace {

bool IsConditionalJump(uint8_t opcode)
{
    return opcode >= Op(Opcode::JZRWB) && opcode <= Op(Opcode::JLTWB);
}

// Adds an index entry for each instruction from `from` to `to`; false when the last one does not
// end at `to`.
template <class Length>
bool AppendInstructions(std::vector<PCodeRegion::IndexEntry>& into, const std::vector<uint8_t>& bytes, uint32_t from,
                        uint32_t to, Length length)
{
    uint32_t position = from;
    while (position < to) {
        PCodeRegion::IndexEntry entry;
        entry.opcode = bytes[position];
        entry.position = static_cast<uint16_t>(position);
        into.push_back(entry);
        position += length(position);
    }
    return position == to;
}

// After an index update: each jump to an entry from `first` on goes to that entry's new one
// (`newIndex`; the entries before `first` kept theirs), and the jump-target marks are set afresh
// from the jumps (the update cleared those from `first` on). False when an entry that a jump led
// to has no new one.
bool MoveJumpTargets(std::vector<PCodeRegion::IndexEntry>& index, size_t first, const std::vector<uint32_t>& newIndex)
{
    for (size_t k = 0; k < first; ++k)
        index[k].target = false;
    for (PCodeRegion::IndexEntry& entry : index) {
        if (entry.targetIndex == PCodeRegion::kNoTarget)
            continue;
        if (entry.targetIndex >= first) {
            entry.targetIndex = newIndex[entry.targetIndex];
            if (entry.targetIndex == PCodeRegion::kNoTarget)
                return false;
        }
        index[entry.targetIndex].target = true;
    }
    return true;
}

}  // namespace

inline uint32_t PCodeRegion::LengthAt(uint32_t position) const
{
    // Most instructions have the fixed length of their record; system calls and data blocks
    // read their operands.
    if (position < bytes.size()) {
        const pcode::InstructionRecord& record = (*set_)[bytes[position]];
        if (record.operandForm != pcode::OperandForm::SystemCall && record.operandForm != pcode::OperandForm::DataBlock &&
            record.length != 0)
            return record.length;
    }
    const uint32_t length = pcode::InstructionLength(bytes, position, *set_, pcode::SystemCallTable);
    if (length == 0)
        OptimiserFault(__LINE__);
    return length;
}

void PCodeRegion::OptimiserFault(int line) const
{
    ReportFatalError(c_, 409, "Optimise", line);
}

Label& PCodeRegion::NewGeneratedLabel()
{
    return MakeGeneratedLabel(c_, "$GenLab%03u", ++c_.backEnd.generatedLabelCounter);
}

// ---- The pass ----------------------------------------------------------------------------------

void PCodeRegion::Optimise(const RegionState& start)
{
    if (!c_.backEnd.optimise)
        return;
    optimiseStart_ = start;
    set_ = &c_.backEnd.Instructions();
    indexCurrent_ = false;
    MakeShortForms();
    FoldConstantRuns();
    MergeStackAdjustments();  // leaves its index up to date
    for (;;) {
        if (DropJumpToNext() || ThreadJumps() || InvertOverJump() || CopyReturnIntoJump())
            continue;
        if (!RemoveUnreachable())
            break;
    }
    if (c_.machine.type != mtTerminal)
        CheckMachineSupport();
    if (c_.machine.type == pcode::mtLumet)
        ApplyCompareWorkaround();
    if (NeedsAbsWorkaround(c_))
        ApplyAbsWorkaround();
    LengthenJumps();
    CleanUpLabels();
    // The index's storage is kept for the next procedure of the region.
    index_.clear();
    indexCurrent_ = false;
}

// ---- The instruction index ---------------------------------------------------------------------

uint32_t PCodeRegion::EntryAt(uint16_t position) const
{
    auto it = std::lower_bound(index_.begin(), index_.end(), position,
                               [](const IndexEntry& entry, uint16_t at) { return entry.position < at; });
    if (it == index_.end() || it->position != position)
        return kNoTarget;
    return static_cast<uint32_t>(it - index_.begin());
}

void PCodeRegion::EnsureIndex()
{
    if (!indexCurrent_)
        BuildInstructionIndex();
}

void PCodeRegion::BuildInstructionIndex()
{
    index_.clear();
    indexCurrent_ = true;
    const uint16_t spanStart = optimiseStart_.writePosition;
    const uint16_t spanEnd = writePosition;
    // At most an entry for each byte and the end entry: the storage grows once, to the largest
    // span, instead of by doubling through every size below it.
    index_.reserve(static_cast<size_t>(spanEnd - spanStart) + 1);
    if (!AppendInstructions(index_, bytes, spanStart, spanEnd, [this](uint32_t at) { return LengthAt(at); }))
        OptimiserFault(__LINE__);
    IndexEntry end;
    end.position = spanEnd;
    index_.push_back(end);
    // The entry of each instruction's position, for the jumps' targets below. Only the starts of
    // instructions are written: a slot between them keeps what an earlier span left there, and
    // a look-up checks the entry it finds.
    std::vector<uint32_t>& entryOf = entryOfScratch_;
    if (entryOf.size() < static_cast<size_t>(spanEnd - spanStart) + 1)
        entryOf.resize(static_cast<size_t>(spanEnd - spanStart) + 1);
    const auto entries = static_cast<uint32_t>(index_.size());
    for (uint32_t k = 0; k < entries; ++k)
        entryOf[index_[k].position - spanStart] = k;
    auto entryAt = [&](uint16_t position) {
        if (position < spanStart || position > spanEnd)
            return kNoTarget;
        const uint32_t k = entryOf[position - spanStart];
        return k < entries && index_[k].position == position ? k : kNoTarget;
    };

    // Each fix-up of the span goes to the instruction that holds it. The fix-ups come newest
    // first, which is normally descending order of position, so the holder is searched downwards
    // from the last one found.
    std::vector<Fixup*>& jumpTables = jumpTableScratch_;
    jumpTables.clear();
    const size_t last = index_.size() - 1;  // the end entry: no fix-up reaches it
    size_t at = last;
    for (Fixup* fixup = fixups; fixup && fixup != optimiseStart_.fixups; fixup = static_cast<Fixup*>(fixup->next)) {
        if (fixup->position < spanStart || fixup->position >= spanEnd)
            continue;
        if (at < last && index_[at + 1].position <= fixup->position)
            at = last;  // out of order: search from the top again
        while (index_[at].position > fixup->position)
            --at;
        IndexEntry& holder = index_[at];
        if (!holder.fixup || fixup->position < holder.fixup->position)
            holder.fixup = fixup;
        if (fixup->kind == fixJumpTable)
            jumpTables.push_back(fixup);
    }

    const pcode::InstructionSet& set = *set_;
    const uint32_t count = static_cast<uint32_t>(index_.size() - 1);
    for (uint32_t i = 0; i < count; ++i) {
        IndexEntry& entry = index_[i];
        if (!(set[entry.opcode].flags & (pcode::ifRelativeJump | pcode::ifAbsoluteCode)))
            continue;
        const Fixup* fixup = entry.fixup;
        if (!fixup || fixup->kind > fixFrameShort || !fixup->target)
            OptimiserFault(__LINE__);
        const Label& target = *fixup->target;
        if (IsProcedureKind(target.kind)) {
            if (entry.opcode != Op(Opcode::CALL))
                OptimiserFault(__LINE__);
            continue;
        }
        if (target.address == kUndefinedAddress || target.address < spanStart || target.address > spanEnd)
            ReportFatalErrorAt(c_, fixup->position, 248, target.name);
        const uint32_t at = entryAt(target.address);
        if (at == kNoTarget)
            OptimiserFault(__LINE__);  // a label inside an instruction
        entry.targetIndex = at;
        index_[at].target = true;
    }
    // Deletions only take tables away: without one now, the marks never need a walk for them.
    spanHasJumpTables_ = !jumpTables.empty();
    MarkTableTargets(jumpTables);
}

void PCodeRegion::MarkTableTargets(const std::vector<Fixup*>& jumpTables)
{
    // The destinations of a computed GoTo or GoSub are jump targets too.
    for (const Fixup* fixup : jumpTables) {
        for (const Label* label : fixup->table->entries) {
            const uint32_t at = EntryAt(label->address);
            if (label->address != kUndefinedAddress && at != kNoTarget)
                index_[at].target = true;
        }
    }
}

void PCodeRegion::MarkJumpTargets()
{
    for (IndexEntry& entry : index_)
        entry.target = false;
    for (const IndexEntry& entry : index_) {
        if (entry.targetIndex != kNoTarget)
            index_[entry.targetIndex].target = true;
    }
    MarkSpanTableTargets();
}

void PCodeRegion::MarkSpanTableTargets()
{
    if (!spanHasJumpTables_)
        return;
    std::vector<Fixup*>& jumpTables = jumpTableScratch_;
    jumpTables.clear();
    const uint16_t spanStart = optimiseStart_.writePosition;
    for (Fixup* fixup = fixups; fixup && fixup != optimiseStart_.fixups; fixup = static_cast<Fixup*>(fixup->next)) {
        if (fixup->kind == fixJumpTable && fixup->position >= spanStart && fixup->position < writePosition)
            jumpTables.push_back(fixup);
    }
    MarkTableTargets(jumpTables);
}

void PCodeRegion::DeleteIndexed(const std::vector<std::pair<uint16_t, uint16_t>>& ranges)
{
    if (ranges.empty())
        return;
    DeleteRanges(ranges);
    UpdateIndexAfterDelete(ranges);
}

void PCodeRegion::UpdateIndexAfterDelete(const std::vector<std::pair<uint16_t, uint16_t>>& ranges)
{
    // The entries before the one that holds the first range stay as they are; from there the
    // entries that stay close up in place (each is read before its slot can be written).
    const size_t count = index_.size() - 1;  // the end entry stays
    const auto holder = std::upper_bound(index_.begin(), index_.end() - 1, ranges.front().first,
                                         [](uint16_t at, const IndexEntry& entry) { return at < entry.position; });
    const size_t first = holder == index_.begin() ? 0 : static_cast<size_t>(holder - index_.begin()) - 1;
    std::vector<uint32_t>& newIndex = newIndexScratch_;
    newIndex.resize(count + 1);
    std::fill(newIndex.begin() + static_cast<std::ptrdiff_t>(first), newIndex.end(), kNoTarget);
    size_t kept = first;
    size_t r = 0;          // the first range that ends after the entry's start
    uint32_t removed = 0;  // the bytes of the ranges before it
    // The storage read through locals: the byte-sized stores into the entries could otherwise
    // change the vectors' own pointers as far as the compiler knows.
    IndexEntry* const entries = index_.data();
    const uint8_t* const code = bytes.data();
    uint32_t* const moved = newIndex.data();
    const size_t rangeCount = ranges.size();
    for (size_t k = first; k <= count; ++k) {
        IndexEntry entry = entries[k];
        const uint16_t from = entry.position;
        const uint16_t to = k < count ? entries[k + 1].position : from;
        while (r < rangeCount && ranges[r].second <= from) {
            removed += static_cast<uint32_t>(ranges[r].second - ranges[r].first);
            ++r;
        }
        bool whole = false;
        uint32_t cut = 0;  // bytes taken from inside the instruction
        for (size_t q = r; q < rangeCount && ranges[q].first < to; ++q) {
            if (ranges[q].first <= from && ranges[q].second >= to) {
                whole = true;
                break;
            }
            if (ranges[q].first <= from || ranges[q].second > to) {
                BuildInstructionIndex();
                return;
            }
            cut += static_cast<uint32_t>(ranges[q].second - ranges[q].first);
        }
        if (whole)
            continue;
        entry.position = static_cast<uint16_t>(from - removed);
        entry.target = false;  // set afresh by MoveJumpTargets
        if (k < count)
            entry.opcode = code[entry.position];
        if (cut != 0) {
            // Only a cut down to the opcode alone is followed here: nothing of the operand, its
            // fix-up or its jump is left.
            if (to - from - cut != 1) {
                BuildInstructionIndex();
                return;
            }
            entry.fixup = nullptr;
            entry.targetIndex = kNoTarget;
        }
        moved[k] = static_cast<uint32_t>(kept);
        entries[kept++] = entry;
    }
    index_.resize(kept);
    // A removed instruction's label now stands at the next instruction that stays.
    for (size_t k = count; k-- > first;) {
        if (newIndex[k] == kNoTarget)
            newIndex[k] = newIndex[k + 1];
    }
    if (index_.back().position != writePosition)
        OptimiserFault(__LINE__);
    indexCurrent_ = true;
    // MarkJumpTargets in the walk that moves the jumps (one walk less).
    if (!MoveJumpTargets(index_, first, newIndex))
        OptimiserFault(__LINE__);
    MarkSpanTableTargets();
}

// ---- Rewrites before the jump rules ------------------------------------------------------------

void PCodeRegion::MakeShortForms()
{
    // The candidates first; then the opcodes are rewritten and the operand bytes go together.
    // Each short form only loses its operand byte, so the index built here stays good for the
    // passes after this one once its positions have moved down.
    BuildInstructionIndex();
    std::vector<uint32_t>& candidates = entryScratch_;
    candidates.clear();
    const auto entries = static_cast<uint32_t>(index_.size());
    for (uint32_t k = 0; k + 1 < entries; ++k) {
        const uint8_t opcode = index_[k].opcode;
        if (opcode == Op(Opcode::PUFWB) || opcode == Op(Opcode::PUFLB) || opcode == Op(Opcode::POFWB) ||
            opcode == Op(Opcode::POFLB))
            candidates.push_back(k);
    }
    if (candidates.empty())
        return;
    // The label fix-up of a candidate's operand; of several at one position the newest. The
    // index holds each instruction's first fix-up, the newest at its position, which is that one
    // whenever it is a label fix-up at the operand; otherwise the span's label fix-ups are put in
    // order of position once and searched.
    std::vector<std::pair<uint16_t, Fixup*>>& operandFixups = fixupScratch_;
    operandFixups.clear();
    bool ordered = false;
    auto found = operandFixups.begin();
    auto operandFixup = [&](const IndexEntry& entry, uint16_t operand) -> Fixup* {
        Fixup* held = entry.fixup;
        if (!held)
            return nullptr;
        if (held->position == operand && held->kind <= fixFrameShort && held->target)
            return held;
        if (!ordered) {
            for (Fixup* fixup = fixups; fixup && fixup != optimiseStart_.fixups;
                 fixup = static_cast<Fixup*>(fixup->next)) {
                if (fixup->kind <= fixFrameShort && fixup->target)
                    operandFixups.emplace_back(fixup->position, fixup);
            }
            SortByPosition(operandFixups, [](const std::pair<uint16_t, Fixup*>& item) { return item.first; });
            found = std::lower_bound(operandFixups.begin(), operandFixups.end(), operand,
                                     [](const auto& item, uint16_t at) { return item.first < at; });
            ordered = true;
        }
        // The candidates run in ascending order: the search goes on from the last one's place.
        while (found != operandFixups.end() && found->first < operand)
            ++found;
        return found != operandFixups.end() && found->first == operand ? found->second : nullptr;
    };
    // The candidates that take a short form stay in the list; their operand bytes go.
    std::vector<std::pair<uint16_t, uint16_t>>& operands = rangeScratch_;
    operands.clear();
    size_t shortened = 0;
    for (const uint32_t k : candidates) {
        const uint16_t position = index_[k].position;
        const uint8_t opcode = bytes[position];
        const auto operand = static_cast<uint16_t>(position + 1);
        Fixup* fixup = operandFixup(index_[k], operand);
        const uint8_t d = static_cast<uint8_t>(bytes[position + 1] + (fixup ? fixup->target->address & 0xFF : 0));
        const bool word = opcode == Op(Opcode::PUFWB) || opcode == Op(Opcode::POFWB);
        const bool push = opcode == Op(Opcode::PUFWB) || opcode == Op(Opcode::PUFLB);
        int shortForm = -1;
        if (word) {
            const uint8_t low = push ? 0x90 : 0xD0, high = push ? 0x80 : 0xC0;
            if (d <= 0x0F)
                shortForm = low + d;
            else if (d >= 0xED && d <= 0xFC)
                shortForm = high + d - 0xED;
        } else {
            const uint8_t low = push ? 0xB0 : 0xF0, high = push ? 0xA0 : 0xE0;
            if (d <= 0x0F)
                shortForm = low + d;
            else if (d >= 0xEB && d <= 0xFA)
                shortForm = high + d - 0xEB;
        }
        if (shortForm < 0)
            continue;
        bytes[position] = static_cast<uint8_t>(shortForm);
        if (fixup) {
            // The frame label stays with the opcode for the listing and the debug file.
            fixup->kind = fixFrameShort;
            fixup->position = position;
        }
        // The other fix-ups inside the instruction go with its operand byte: it holds the moved
        // frame fix-up or none.
        index_[k].fixup = fixup;
        operands.emplace_back(static_cast<uint16_t>(position + 1), static_cast<uint16_t>(position + 2));
        candidates[shortened++] = k;
    }
    if (operands.empty())
        return;
    candidates.resize(shortened);
    DeleteRanges(operands);
    // Every instruction moves down by the operands taken before it.
    size_t s = 0;
    uint16_t removed = 0;
    for (uint32_t k = 0; k < entries; ++k) {
        IndexEntry& entry = index_[k];
        entry.position = static_cast<uint16_t>(entry.position - removed);
        if (s < candidates.size() && candidates[s] == k) {
            entry.opcode = bytes[entry.position];
            ++removed;
            ++s;
        }
    }
    if (index_.back().position != writePosition)
        OptimiserFault(__LINE__);
}

void PCodeRegion::FoldConstantRuns()
{
    // A fold never changes where the next run begins or what it holds (runs end before jump
    // targets and hold no fix-ups), so the runs are found on the code as it is, each cheaper code
    // is written over the start of its run, and the rest of every run goes in one pass.
    using Fold = ConstantFold;
    std::vector<Fold>& folds = folds_;
    folds.clear();
    foldCode_.clear();
    ConstantStack& stack = constants_;
    const bool allowDup = c_.machine.type != pcode::mtLumet;
    EnsureIndex();
    const size_t count = index_.size() - 1;  // the end entry is no instruction
    size_t i = 0;
    while (i < count) {
        stack.Clear();
        auto accept = [&](size_t k) {
            const IndexEntry& entry = index_[k];
            return stack.Apply(c_, &bytes[entry.position], entry.position, entry.fixup != nullptr);
        };
        if (!accept(i)) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < count && !index_[j].target && accept(j))
            ++j;
        const uint16_t runStart = index_[i].position;
        const uint16_t runEnd = index_[j].position;
        if (stack.Rebuild(allowDup) < static_cast<uint32_t>(runEnd - runStart)) {
            const auto codeStart = static_cast<uint32_t>(foldCode_.size());
            stack.Flush(c_, foldCode_);
            folds.push_back({runStart, runEnd, codeStart, static_cast<uint32_t>(foldCode_.size() - codeStart), i, j});
        }
        i = j;
    }
    if (folds.empty())
        return;
    std::vector<std::pair<uint16_t, uint16_t>>& rests = rangeScratch_;
    rests.clear();
    for (const Fold& fold : folds) {
        std::copy_n(foldCode_.begin() + fold.codeStart, fold.codeLength, bytes.begin() + fold.runStart);
        rests.emplace_back(static_cast<uint16_t>(fold.runStart + fold.codeLength), fold.runEnd);
    }
    DeleteRanges(rests);
    // A source line that began inside a run begins with the new code. Where each new code stands
    // now: its run's start less the bytes removed before it.
    // [start, end) in ascending order, in the storage of the ranges just deleted.
    std::vector<std::pair<uint16_t, uint16_t>>& newCode = rangeScratch_;
    newCode.clear();
    uint32_t removed = 0;
    for (const Fold& fold : folds) {
        const auto start = static_cast<uint16_t>(fold.runStart - removed);
        newCode.emplace_back(start, static_cast<uint16_t>(start + fold.codeLength));
        removed += fold.runEnd - fold.runStart - fold.codeLength;
    }
    for (Link* item = lineRecords; item; item = item->next) {
        auto* record = static_cast<LineRecord*>(item);
        // The records run in descending order of position: those below the first run stay.
        if (!sorted && record->position < newCode.front().first)
            break;
        auto it = std::upper_bound(newCode.begin(), newCode.end(), record->position,
                                   [](uint16_t at, const std::pair<uint16_t, uint16_t>& code) { return at < code.first; });
        if (it == newCode.begin())
            continue;
        --it;
        if (record->position > it->first && record->position < it->second)
            record->position = it->first;
    }
    UpdateIndexAfterFolds(folds);
}

void PCodeRegion::UpdateIndexAfterFolds(const std::vector<ConstantFold>& folds)
{
    // The instructions between the runs only move down; each run's entries give way to those of
    // its new code, which holds no fix-up and no jump. No jump leads into a run after its first
    // instruction, so a jump to a run now leads to its new code (or, where that is empty, to the
    // instruction after it).
    // The entries before the first run stay as they are.
    const size_t first = folds.front().first;
    std::vector<IndexEntry>& rebuilt = foldScratch_;
    rebuilt.clear();
    rebuilt.reserve(index_.capacity());  // the two swap their storage
    rebuilt.assign(index_.begin(), index_.begin() + static_cast<std::ptrdiff_t>(first));
    std::vector<uint32_t>& newIndex = newIndexScratch_;
    newIndex.resize(index_.size());
    std::fill(newIndex.begin() + static_cast<std::ptrdiff_t>(first), newIndex.end(), kNoTarget);
    size_t f = 0;
    uint32_t removed = 0;
    const size_t count = index_.size();
    const IndexEntry* const entries = index_.data();
    uint32_t* const moved = newIndex.data();
    for (size_t k = first; k < count;) {
        if (f < folds.size() && k == folds[f].first) {
            const ConstantFold& fold = folds[f++];
            newIndex[k] = static_cast<uint32_t>(rebuilt.size());
            const uint32_t start = fold.runStart - removed;
            const uint32_t end = start + fold.codeLength;
            if (!AppendInstructions(rebuilt, bytes, start, end, [this](uint32_t at) { return LengthAt(at); }))
                OptimiserFault(__LINE__);
            removed += fold.runEnd - fold.runStart - fold.codeLength;
            k = fold.end;
            continue;
        }
        // The entries up to the next run (or the end) move down by the bytes removed so far.
        const size_t stop = f < folds.size() ? folds[f].first : count;
        if (stop <= k)
            OptimiserFault(__LINE__);  // the runs overlap or are out of order
        for (; k < stop; ++k) {
            IndexEntry entry = entries[k];
            entry.position = static_cast<uint16_t>(entry.position - removed);
            entry.target = false;  // set afresh by MoveJumpTargets
            moved[k] = static_cast<uint32_t>(rebuilt.size());
            rebuilt.push_back(entry);
        }
    }
    index_.swap(rebuilt);
    if (index_.back().position != writePosition)
        OptimiserFault(__LINE__);
    if (!MoveJumpTargets(index_, first, newIndex))
        OptimiserFault(__LINE__);
    MarkSpanTableTargets();
}

void PCodeRegion::MergeStackAdjustments()
{
    // As with the constant runs, each merge leaves the next sequence as it was: all are found on
    // the code as it is and the surplus adjustments go in one pass.
    EnsureIndex();
    const size_t entries = index_.size();
    auto negativeAdjustment = [&](size_t k) {
        return k + 1 < entries && index_[k].opcode == Op(Opcode::ADDSP) && (bytes[index_[k].position + 1] & 0x80);
    };
    std::vector<std::pair<uint16_t, uint16_t>>& surplus = rangeScratch_;
    surplus.clear();
    size_t i = 0;
    while (i + 1 < entries) {
        if (!negativeAdjustment(i)) {
            ++i;
            continue;
        }
        uint32_t total = 0;
        size_t j = i;
        do {
            total += 256u - bytes[index_[j].position + 1];
            ++j;
        } while (negativeAdjustment(j) && !index_[j].target);
        const size_t count = j - i;
        const size_t needed = (total + 127) / 128;
        if (needed < count) {
            for (size_t k = 0; k + 1 < needed; ++k)
                bytes[index_[i + k].position + 1] = 0x80;
            const uint32_t rest = total - 128 * static_cast<uint32_t>(needed - 1);
            bytes[index_[i + needed - 1].position + 1] = static_cast<uint8_t>(-static_cast<int32_t>(rest));
            surplus.emplace_back(index_[i + needed].position, index_[j].position);
        }
        i = j;
    }
    DeleteIndexed(surplus);
}

// ---- Jump rules --------------------------------------------------------------------------------

bool PCodeRegion::DropJumpToNext()
{
    // Deleting one such jump never changes whether another leads to its next instruction, so all
    // of them go at once, from the last to the first.
    std::vector<std::pair<uint16_t, uint16_t>>& jumps = rangeScratch_;
    jumps.clear();
    const size_t count = index_.size() - 1;  // the end entry is no instruction
    for (size_t i = 0; i < count; ++i) {
        const IndexEntry& entry = index_[i];
        if (entry.opcode == Op(Opcode::JUMPB) && entry.targetIndex == i + 1)
            jumps.emplace_back(entry.position, index_[i + 1].position);
    }
    DeleteIndexed(jumps);
    return !jumps.empty();
}

// Whether the jump at i can take the target of the JUMPB it leads to.
bool PCodeRegion::CanThread(size_t i) const
{
    const IndexEntry& entry = index_[i];
    const uint32_t t = entry.targetIndex;
    if (t == kNoTarget || t == i || index_[t].opcode != Op(Opcode::JUMPB))
        return false;
    if (index_[t].fixup->target == entry.fixup->target)
        return false;
    // A JUMPB that leads back to itself through JUMPBs: threading into such a cycle would only
    // chase the jump round it.
    uint32_t at = t;
    for (size_t steps = 0; steps < index_.size(); ++steps) {
        at = index_[at].targetIndex;
        if (at == kNoTarget || index_[at].opcode != Op(Opcode::JUMPB))
            return true;
        if (at == t)
            return false;
    }
    return true;  // a cycle further on that does not hold t
}

bool PCodeRegion::ThreadJumps()
{
    const size_t count = index_.size() - 1;
    for (size_t i = 0; i < count; ++i) {
        if (index_[i].targetIndex == kNoTarget || !CanThread(i))
            continue;
        IndexEntry& entry = index_[i];
        const IndexEntry& jump = index_[entry.targetIndex];
        entry.fixup->target = jump.fixup->target;
        entry.targetIndex = jump.targetIndex;
        MarkJumpTargets();
        return true;
    }
    return false;
}

bool PCodeRegion::InvertOverJump()
{
    // After the rewrite at i no rule before this one finds anything new except ThreadJumps at i
    // itself, and this rule finds nothing new before i: the JUMPB skipped over was no jump target,
    // and only i's own target changed. So while ThreadJumps has nothing at i, the next rewrite is
    // the first one from i on, found on the same index: the JUMPBs taken out are only marked, the
    // jump targets are counted, and the marked bytes go in one pass at the end.
    const size_t count = index_.size();
    std::vector<uint32_t>& jumpsTo = entryScratch_;
    std::vector<uint8_t>& removed = markScratch_;
    std::vector<std::pair<uint16_t, uint16_t>>& jumps = rangeScratch_;
    jumpsTo.clear();
    removed.clear();
    jumps.clear();
    auto next = [&](size_t k) {
        do
            ++k;
        while (k + 1 < count && !removed.empty() && removed[k]);
        return k;
    };
    // The first rewrite from k on, or count.
    auto find = [&](size_t k) {
        for (; k + 1 < count; k = next(k)) {
            const IndexEntry& entry = index_[k];
            if (!IsConditionalJump(entry.opcode))
                continue;
            const size_t between = next(k);
            if (between + 1 >= count || entry.targetIndex != next(between))
                continue;
            const bool target = jumpsTo.empty() ? index_[between].target : jumpsTo[between] != 0;
            if (index_[between].opcode == Op(Opcode::JUMPB) && !target)
                return k;
        }
        return count;
    };
    size_t i = find(0);
    if (i == count)
        return false;
    jumpsTo.assign(count, 0);
    removed.assign(count, 0);
    for (const IndexEntry& entry : index_) {
        if (entry.targetIndex != kNoTarget)
            ++jumpsTo[entry.targetIndex];
    }
    // The destinations of computed jumps' tables (deletions only take tables away: a span that
    // had none when its index was built has none now).
    if (spanHasJumpTables_) {
        for (const IndexEntry& entry : index_) {
            if (!entry.fixup || entry.fixup->kind != fixJumpTable)
                continue;
            for (const Label* label : entry.fixup->table->entries) {
                const uint32_t at = EntryAt(label->address);
                if (label->address != kUndefinedAddress && at != kNoTarget)
                    ++jumpsTo[at];
            }
        }
    }
    for (;;) {
        IndexEntry& entry = index_[i];
        const size_t between = next(i);
        const IndexEntry& jump = index_[between];
        entry.opcode = static_cast<uint8_t>(InvertCondition(c_, static_cast<Opcode>(entry.opcode)));
        bytes[entry.position] = entry.opcode;
        --jumpsTo[entry.targetIndex];
        entry.fixup->target = jump.fixup->target;
        entry.targetIndex = jump.targetIndex;  // the JUMPB's count goes to i
        removed[between] = 1;
        jumps.emplace_back(jump.position, static_cast<uint16_t>(jump.position + 2));
        if (CanThread(i))
            break;
        i = find(i);
        if (i == count)
            break;
    }
    std::sort(jumps.begin(), jumps.end());
    DeleteIndexed(jumps);
    return true;
}

bool PCodeRegion::CopyReturnIntoJump()
{
    const size_t count = index_.size() - 1;
    for (size_t i = 0; i < count; ++i) {
        const IndexEntry& entry = index_[i];
        const uint32_t t = entry.targetIndex;
        if (entry.opcode != Op(Opcode::JUMPB) || t == kNoTarget || t >= count)
            continue;
        const uint8_t end = index_[t].opcode;
        if (end != Op(Opcode::LEAVE) && end != Op(Opcode::RETURN) && end != Op(Opcode::EXIT))
            continue;
        // The RETURN of a computed GoTo carries its table; a bare copy would lose it.
        if (index_[t].fixup)
            continue;
        bytes[entry.position] = end;
        DeleteIndexed({{static_cast<uint16_t>(entry.position + 1), static_cast<uint16_t>(entry.position + 2)}});
        return true;
    }
    return false;
}

bool PCodeRegion::RemoveUnreachable()
{
    const size_t count = index_.size() - 1;
    if (count == 0)
        return false;
    const pcode::InstructionSet& set = *set_;
    const uint16_t spanStart = optimiseStart_.writePosition;
    IndexEntry* const entries = index_.data();  // read once: the marks are byte-sized stores
    const bool tables = spanHasJumpTables_;     // deletions only take tables away
    for (IndexEntry& entry : index_)
        entry.target = false;  // from here: reachable
    std::vector<uint32_t>& work = entryScratch_;
    work.clear();
    auto reach = [&](uint32_t k) {
        if (k < count && !entries[k].target) {
            entries[k].target = true;
            work.push_back(k);
        }
    };
    reach(0);
    while (!work.empty()) {
        const uint32_t k = work.back();
        work.pop_back();
        const IndexEntry& entry = entries[k];
        if (tables && entry.fixup && entry.fixup->kind == fixJumpTable) {
            for (const Label* label : entry.fixup->table->entries) {
                if (label->address == kUndefinedAddress || label->address < spanStart ||
                    label->address > writePosition)
                    ReportFatalErrorAt(c_, entry.fixup->position, 248, label->name);
                const uint32_t at = EntryAt(label->address);
                if (at == kNoTarget)
                    OptimiserFault(__LINE__);
                reach(at);
            }
            continue;
        }
        const bool fallsThrough = !(set[entry.opcode].flags & pcode::ifNoFallThrough) &&
                                  entry.opcode != Op(Opcode::JUMPB) && entry.opcode != Op(Opcode::JUMPW);
        if (fallsThrough)
            reach(k + 1);
        if (entry.targetIndex != kNoTarget)
            reach(entry.targetIndex);
    }
    // Each unreached instruction goes on its own, so that a label at the start of one survives.
    std::vector<std::pair<uint16_t, uint16_t>>& unreached = rangeScratch_;
    unreached.clear();
    for (size_t k = 0; k < count; ++k) {
        if (!entries[k].target)
            unreached.emplace_back(entries[k].position, entries[k + 1].position);
    }
    DeleteIndexed(unreached);
    return !unreached.empty();
}

// ---- Target checks and workarounds -------------------------------------------------------------

void PCodeRegion::CheckMachineSupport()
{
    EnsureIndex();
    const pcode::InstructionSet& set = *set_;
    const MachineDescription& machine = c_.machine;
    for (size_t i = 0; i + 1 < index_.size(); ++i) {
        const uint8_t opcode = index_[i].opcode;
        const uint16_t position = index_[i].position;
        const bool system = opcode == Op(Opcode::SYSTEM);
        if ((set[opcode].flags & pcode::ifSingle) && !machine.floatingPoint)
            ReportFatalErrorAt(c_, position, 268);
        if (opcode == Op(Opcode::STRR_S) || opcode == Op(Opcode::VALR_S) || (system && bytes[position + 1] == 0xA1)) {
            if (!machine.floatText)
                ReportFatalErrorAt(c_, position, 269);
            c_.backEnd.usesFloatText = true;
        }
        if (system && bytes[position + 1] == 0x58 && !(machine.optionByte & pcode::moShift))
            ReportFatalErrorAt(c_, position, 270);
        if (opcode == Op(Opcode::XMIT))
            ReportFatalErrorAt(c_, position, 286);
    }
}

void PCodeRegion::ApplyCompareWorkaround()
{
    EnsureIndex();
    const pcode::InstructionSet& set = *set_;
    for (size_t k = index_.size() - 1; k-- > 0;) {
        if (!(set[index_[k].opcode].flags & pcode::ifOrdered))
            continue;
        BeginInsert(index_[k].position);
        EmitCompareWorkaround(c_, *this);
        EndInsert();
    }
}

void PCodeRegion::ApplyAbsWorkaround()
{
    EnsureIndex();
    for (size_t k = index_.size() - 1; k-- > 0;) {
        const uint8_t opcode = index_[k].opcode;
        if (opcode != Op(Opcode::ABSW) && opcode != Op(Opcode::ABSL))
            continue;
        BeginInsert(static_cast<uint16_t>(index_[k].position + 1));
        Emit(opcode == Op(Opcode::ABSW) ? Opcode::NEGW : Opcode::NEGL);
        EndInsert();
    }
}

// ---- Long jumps --------------------------------------------------------------------------------

void PCodeRegion::LengthenJumps()
{
    const pcode::InstructionSet& set = *set_;
    for (bool changed = true; changed;) {
        changed = false;
        EnsureIndex();
        for (size_t i = 0; i + 1 < index_.size() && !changed; ++i) {
            const IndexEntry& entry = index_[i];
            if (!(set[entry.opcode].flags & pcode::ifRelativeJump))
                continue;
            Fixup* fixup = entry.fixup;
            if (!fixup || fixup->kind != fixJump || !fixup->target)
                OptimiserFault(__LINE__);
            const uint16_t position = entry.position;
            const auto next = static_cast<uint16_t>(position + 2);
            const int displacement = fixup->target->address - next;
            if (displacement >= -128 && displacement <= 127)
                continue;
            Label& old = *fixup->target;
            if (entry.opcode == Op(Opcode::JUMPB)) {
                // The displacement byte becomes the high byte of the address word.
                const auto word = static_cast<uint16_t>(static_cast<int8_t>(bytes[position + 1]));
                bytes[position] = Op(Opcode::JUMPW);
                bytes[position + 1] = static_cast<uint8_t>(word >> 8);
                BeginInsert(next);
                PutByte(static_cast<uint8_t>(word));
                EndInsert();
                fixup->kind = fixWord;
            } else if (entry.opcode == Op(Opcode::LOOP)) {
                Label& r = NewGeneratedLabel();
                Label& s = NewGeneratedLabel();
                BeginInsert(next);
                GenerateJump(s);
                DefineLabel(r);
                Emit(Opcode::JUMPW);
                AddFixup(old, fixWord);
                PutWord(0);
                DefineLabel(s);
                EndInsert();
                fixup->target = &r;
            } else {
                bytes[position] = static_cast<uint8_t>(InvertCondition(c_, static_cast<Opcode>(entry.opcode)));
                Label& r = NewGeneratedLabel();
                BeginInsert(next);
                Emit(Opcode::JUMPW);
                AddFixup(old, fixWord);
                PutWord(0);
                DefineLabel(r);
                EndInsert();
                fixup->target = &r;
            }
            changed = true;
        }
    }
}

// ---- Labels ------------------------------------------------------------------------------------

void PCodeRegion::CleanUpLabels()
{
    // The span's labels, newest first; then those that stay.
    std::vector<Label*>& kept = labelScratch_;
    kept.clear();
    for (Label* label = labels; label && label != optimiseStart_.labels; label = static_cast<Label*>(label->next)) {
        label->referenced = 0;
        kept.push_back(label);
    }
    std::unordered_set<const Label*> tableEntries;
    for (Fixup* fixup = fixups; fixup && fixup != optimiseStart_.fixups; fixup = static_cast<Fixup*>(fixup->next)) {
        if (fixup->kind <= fixFrameShort && fixup->target)
            fixup->target->referenced = 1;
        // The entries of a computed-jump table are referred to from the table's region.
        if (fixup->kind == fixJumpTable)
            tableEntries.insert(fixup->table->entries.begin(), fixup->table->entries.end());
    }
    auto keptByTable = [&](const Label* label) { return tableEntries.count(label) != 0; };
    // A label that leaves is marked in its `referenced` (2) for the relinking below.
    std::vector<Label*>& removed = removedLabelScratch_;
    removed.clear();
    auto unlink = [&](Label* label) {
        label->referenced = 2;
        removed.push_back(label);
    };
    // Unreferenced generated labels go.
    size_t keptCount = 0;
    for (Label* label : kept) {
        if (IsGenerated(*label) && !label->referenced && !keptByTable(label))
            unlink(label);
        else
            kept[keptCount++] = label;
    }
    kept.resize(keptCount);
    // Of labels that share an address only one generated label, or the user's labels, stay. The
    // groups by ascending address, newest first within each group.
    SortByPosition(kept, [](const Label* label) { return label->address; });
    std::vector<std::pair<Label*, Label*>> merged;  // label, keeper
    for (size_t first = 0, end = 0; first < kept.size(); first = end) {
        end = first + 1;
        while (end < kept.size() && kept[end]->address == kept[first]->address)
            ++end;
        if (end - first < 2)
            continue;
        Label* keeper = kept[first];  // the newest, unless a user label stands here
        for (size_t i = end; i-- > first;) {
            if (!IsGenerated(*kept[i])) {
                keeper = kept[i];
                break;
            }
        }
        for (size_t i = first; i < end; ++i) {
            Label* label = kept[i];
            if (label != keeper && IsGenerated(*label) && !keptByTable(label)) {
                unlink(label);
                merged.emplace_back(label, keeper);
            }
        }
    }
    if (removed.empty())
        return;
    // Relink the span's part of the label list without the removed labels; the labels before
    // the span stay linked as they are.
    Label* previous = nullptr;
    for (Label* label = labels; label && label != optimiseStart_.labels;) {
        auto* next = static_cast<Label*>(label->next);
        if (label->referenced == 2) {
            if (previous)
                previous->next = next;
            else
                labels = next;
        } else {
            previous = label;
        }
        label = next;
    }
    for (Label* label : removed) {
        label->next = nullptr;
        label->address = kUndefinedAddress;
    }
    RetargetFixups(optimiseStart_, merged);
}

// ---- Insertion ---------------------------------------------------------------------------------

void PCodeRegion::BeginInsert(uint16_t position)
{
    RegionState insertion;
    insertion.writePosition = position;
    insertion.labels = FirstBelow(labels, position, [](const Label& l) { return l.address; });
    insertion.fixups = FirstBelow(fixups, position, [](const Fixup& f) { return f.position; });
    insertion.lineRecords = FirstBelow(lineRecords, position, [](const LineRecord& r) { return r.position; });
    SetState(insertSaved_, insertion);
    insertPoint_ = insertion;
}

void PCodeRegion::EndInsert()
{
    indexCurrent_ = false;
    RelocateSince(insertSaved_, insertPoint_);
}

}  // namespace compiler
