/*
 * Keeps the bytes of one region together with its labels, fix-ups and line records while code or
 * data is written, edited, placed and resolved. The three lists are chained newest first and so
 * run in descending order of position until SortLists reverses them; many walks stop early on the
 * strength of that order. Code goes into the middle by SetState to an older state, emitting, and
 * RelocateSince. Afterwards Place resolves the jumps and moves labels and line records, the
 * fix-ups are relocated in a step of their own, and ResolveAddresses adds label addresses into the
 * stored operands.
 */
#include "compiler/back/Region.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace compiler {

namespace {

constexpr uint32_t kMaxRegionLength = Region::kMaxLength;

// The items of a newest-first list up to (not including) `stop`. A procedure's lists are mostly
// short: room for them at once instead of growing through every size below.
template <class T>
std::vector<T*> ItemsUntil(T* head, const T* stop)
{
    // The pointers are copied out so that callers can relink or change the items without
    // disturbing the walk. A null `stop`, or one that is not in the list, gives the whole list.
    std::vector<T*> items;
    items.reserve(64);
    for (T* item = head; item && item != stop; item = static_cast<T*>(item->next))
        items.push_back(item);
    return items;
}

// Links items in the given order and returns the head; the last one points at `tail`.
template <class T>
T* LinkInOrder(const std::vector<T*>& items, T* tail)
{
    // Built from the back, so each item can point at the one linked just before; with no items the
    // result is `tail` itself.
    T* head = tail;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        (*it)->next = head;
        head = *it;
    }
    return head;
}

// Takes `item` out of a list after `previous` (or at the head) and returns the item after it.
template <class T>
T* Unlink(T*& head, T* previous, T* item)
{
    // The item keeps its own next pointer; a caller that wants it detached clears that itself.
    auto* next = static_cast<T*>(item->next);
    if (previous)
        previous->next = next;
    else
        head = next;
    return next;
}

template <class T>
T* ReverseList(T* head)
{
    return static_cast<T*>(ChainReverse(static_cast<Link*>(head)));
}

}  // namespace

Region::Region(Compilation& c, std::string name, RegionKind kind)
    : name(std::move(name)), kind(kind), c_(c)
{
}

Region::~Region() = default;

void Region::Fault(int line) const
{
    ReportFatalError(c_, 409, "Region", line);
}

uint8_t Region::FillValue() const
{
    // EEPROM regions fill with the value that the machine model reports for erased memory, the
    // others with zero.
    return kind == regionEeprom ? c_.machine.ErasedEepromValue() : 0x00;
}

// ---- Building ----------------------------------------------------------------------------------

void Region::Grow(uint32_t n)
{
    // The sum is made in 32 bits, so a length past the limit is seen here before a 16-bit position
    // could wrap. The region's name and kind only choose which error is reported.
    uint32_t length = static_cast<uint32_t>(bytes.size()) + n;
    if (length > kMaxRegionLength) {
        if (name == "PCODE")
            ReportFatalError(c_, 371);
        if (kind == regionEeprom && c_.machine.type != mtTerminal)
            ReportFatalError(c_, 369);
        ReportFatalError(c_, 367);
    }
    // Capacity at least doubles, with 256 bytes to spare and the region limit as the ceiling, so
    // that many small emits do not reallocate each time.
    if (length > bytes.capacity())
        bytes.reserve(std::min<size_t>(kMaxRegionLength, std::max<size_t>(length + 256, 2 * bytes.capacity())));
    bytes.resize(length, FillValue());
}

// Grows by `count` and moves the bytes behind the write position up, so that the gap lies at the
// write position.
void Region::OpenGap(uint32_t count)
{
    if (writePosition > bytes.size())
        Fault(__LINE__);
    // The tail must be measured before Grow changes the size. With 10 bytes, the write position at
    // 4 and a count of 3, the six bytes at 4-9 move to 7-12.
    size_t tail = bytes.size() - writePosition;
    Grow(count);
    // Source and target may overlap, hence memmove; the pointers are taken after Grow because it
    // may reallocate. The write position stays at the start of the gap for the caller to fill.
    if (tail != 0)
        memmove(bytes.data() + writePosition + count, bytes.data() + writePosition, tail);
}

void Region::PutBytesAnywhere(const uint8_t* data, size_t count)
{
    // Appending within the room already reserved: no gap to open, no fill to write first.
    const size_t length = bytes.size() + count;
    // All three conditions are needed: at the end there is nothing to move, within the capacity
    // nothing is reallocated, and the limit is still kept without going through Grow.
    if (writePosition == bytes.size() && length <= bytes.capacity() && length <= kMaxRegionLength) {
        bytes.insert(bytes.end(), data, data + count);
        writePosition = static_cast<uint16_t>(length);
        return;
    }
    // The count is capped before it is narrowed to 32 bits; otherwise a count of 2^32 would turn
    // into 0 and pass unnoticed.
    if (count > kMaxRegionLength)
        Grow(static_cast<uint32_t>(std::min<size_t>(count, 0x10000)));  // reports the overflow
    OpenGap(static_cast<uint32_t>(count));
    if (count != 0)
        memcpy(bytes.data() + writePosition, data, count);
    writePosition = static_cast<uint16_t>(writePosition + count);
}

void Region::PutFill(uint32_t count, uint8_t fill)
{
    // The gap first holds the region's own fill value and is then overwritten, so `fill` decides
    // the contents whatever the kind of region.
    OpenGap(count);
    std::fill_n(bytes.begin() + writePosition, count, fill);
    writePosition = static_cast<uint16_t>(writePosition + count);
}

void Region::PatchWord(uint16_t position, uint16_t value)
{
    // Patching overwrites bytes that exist already and never grows the region or moves the write
    // position. The sum is unsigned and wider than 16 bits, so a position near 0xFFFF cannot wrap
    // past the check.
    if (position + 2u > bytes.size())
        Fault(__LINE__);
    bytes[position] = static_cast<uint8_t>(value >> 8);
    bytes[position + 1u] = static_cast<uint8_t>(value);
}

void Region::PatchLong(uint16_t position, uint32_t value)
{
    // High word first, matching the byte order within PatchWord.
    PatchWord(position, static_cast<uint16_t>(value >> 16));
    PatchWord(static_cast<uint16_t>(position + 2), static_cast<uint16_t>(value));
}

void Region::PatchAddress(uint16_t position, Label* label)
{
    // The word is cleared because ResolveAddresses adds the label's address to what is stored; an
    // old value would become an offset. Without a label the word simply stays 0.
    PatchWord(position, 0);
    if (label)
        AddFixupAt(*label, position);
}

void Region::DeleteRange(uint16_t from, uint16_t to)
{
    // The range is half-open: `from` goes, `to` stays. An empty range is accepted and changes
    // nothing.
    if (from > to || to > bytes.size())
        Fault(__LINE__);
    const uint16_t d = static_cast<uint16_t>(to - from);
    if (d == 0)
        return;
    bytes.erase(bytes.begin() + from, bytes.begin() + to);
    // A write position at `from` stays and one at or behind `to` moves down. Strictly inside the
    // range it would have no meaning afterwards, so that is an internal error.
    if (writePosition >= to)
        writePosition = static_cast<uint16_t>(writePosition - d);
    else if (writePosition > from)
        Fault(__LINE__);

    // The lists run in descending order of position while the region is filled, so the walks
    // stop at the first item below the range: nothing below it moves. Undefined labels (0xFFFF)
    // stay where they are.
    const bool descending = !sorted;
    // Labels strictly inside the span become undefined and leave the list.
    Label* previousLabel = nullptr;
    // For the range [10, 14): a label at 10 stays, one at 12 becomes undefined, one at 14 moves to
    // 10 and one at 20 moves to 16.
    for (Label* label = labels; label;) {
        auto* next = static_cast<Label*>(label->next);
        if (descending && label->address < from)
            break;
        if (label->address > from && label->address < to) {
            Unlink(labels, previousLabel, label);
            label->address = kUndefinedAddress;
            // The label is out of the list now, and the cleared pointer means that nothing can
            // walk on from it; hence `next` was read at the top of the loop.
            label->next = nullptr;
        } else {
            if (label->address >= to && label->address != kUndefinedAddress)
                label->address = static_cast<uint16_t>(label->address - d);
            previousLabel = label;
        }
        label = next;
    }

    Fixup* previousFixup = nullptr;
    for (Fixup* fixup = fixups; fixup;) {
        auto* next = static_cast<Fixup*>(fixup->next);
        if (descending && fixup->position < from)
            break;
        // Unlike a label, a fix-up at `from` itself goes, because the operand byte it belongs to
        // is deleted.
        if (fixup->position >= from && fixup->position < to) {
            Unlink(fixups, previousFixup, fixup);
            // A computed jump's table has no use once the reference to it is gone, so its bytes,
            // two for each entry, are deleted from the region that holds it.
            if (fixup->kind == fixJumpTable && fixup->table && fixup->table->table) {
                JumpTable& table = *fixup->table;
                uint16_t at = table.table->address;
                table.region->DeleteRange(at, static_cast<uint16_t>(at + 2 * table.entries.size()));
            }
        } else {
            if (fixup->position >= to)
                fixup->position = static_cast<uint16_t>(fixup->position - d);
            previousFixup = fixup;
        }
        fixup = next;
    }

    for (Link* item = lineRecords; item; item = item->next) {
        auto* record = static_cast<LineRecord*>(item);
        if (descending && record->position < from)
            break;
        // Line records are never dropped here: those inside the range gather at `from`.
        // PackLineRecords later keeps one of the records that share a position.
        if (record->position > from && record->position < to)
            record->position = from;
        else if (record->position >= to)
            record->position = static_cast<uint16_t>(record->position - d);
    }
}

// Gives all ranges in positions from before the deletion and removes them in one pass, instead of
// one walk over the bytes and lists for each range. The ranges must be ascending and must not
// overlap, though they may touch.
void Region::DeleteRanges(const std::vector<std::pair<uint16_t, uint16_t>>& ranges)
{
    if (ranges.empty())
        return;
    if (ranges.size() == 1) {
        DeleteRange(ranges[0].first, ranges[0].second);
        return;
    }
    uint32_t previousEnd = 0;
    // All ranges are checked before the first byte moves, because the lookups below rely on their
    // order.
    for (auto [from, to] : ranges) {
        if (from > to || to > bytes.size() || from < previousEnd)
            Fault(__LINE__);
        previousEnd = to;
    }
    // The bytes removed by the ranges before each one.
    std::vector<uint32_t>& removedBefore = removedBeforeScratch_;
    // One entry more than there are ranges, the last being the total. For [4, 6) and [10, 13) the
    // entries are 0, 2 and 5.
    removedBefore.assign(ranges.size() + 1, 0);
    for (size_t i = 0; i < ranges.size(); ++i)
        removedBefore[i + 1] = removedBefore[i] + (ranges[i].second - ranges[i].first);
    // The range that holds or follows a position, and the bytes removed below it.
    struct Place {
        bool inside;      // strictly inside a range (after its first byte)
        bool covered;     // within [from, to) of a range
        uint16_t moved;   // the position afterwards (a position inside a range: its `from`)
    };
    // The lists are walked in order of position (descending while the region is filled), so the
    // first range whose end lies beyond a position is found by moving on from the last one found.
    size_t next = ranges.size();
    // The gap between two ranges that held the position looked up last, [gapLow, gapHigh), and
    // the bytes removed below it: the items of a list mostly follow each other within one gap.
    uint32_t gapLow = 1, gapHigh = 0, gapRemoved = 0;
    // Maps an old position to its new one. With [4, 6) and [10, 13) deleted, 8 becomes 6, 20
    // becomes 15, and 11 lies inside the second range and becomes 8, where that range began.
    auto place = [&](uint16_t position) {
        if (position >= gapLow && position < gapHigh)
            return Place{false, false, static_cast<uint16_t>(position - gapRemoved)};
        // The search can move both ways, so a position out of order, such as the write position or
        // the start of the next list, costs more steps but still gives the right answer.
        while (next > 0 && ranges[next - 1].second > position)
            --next;
        while (next < ranges.size() && ranges[next].second <= position)
            ++next;
        const auto it = ranges.begin() + static_cast<std::ptrdiff_t>(next);
        const uint32_t removed = removedBefore[next];
        Place result{false, false, static_cast<uint16_t>(position - removed)};
        if (it != ranges.end() && position >= it->first) {
            // The two flags differ at a range's first byte: a label there survives and a fix-up
            // there does not. So a label at the joint of touching ranges [4, 6) and [6, 9) stays
            // defined and moves to 4.
            result.covered = true;
            result.inside = position > it->first;
            result.moved = static_cast<uint16_t>(it->first - removed);
        } else {
            // Only gaps are remembered. They begin as the empty interval [1, 0), so the first
            // lookup has to search.
            gapLow = next > 0 ? ranges[next - 1].second : 0;
            gapHigh = it != ranges.end() ? it->first : 0x10000;
            gapRemoved = removed;
        }
        return result;
    };
    // The bytes close up in place behind the first range.
    uint32_t out = ranges.front().first;
    // Each kept stretch slides down onto `out`, which never passes the stretch being read, so no
    // byte is overwritten before it has been copied. The vector itself is cut to length further
    // down.
    for (size_t i = 0; i < ranges.size(); ++i) {
        const uint32_t keptStart = ranges[i].second;
        const uint32_t keptEnd = i + 1 < ranges.size() ? ranges[i + 1].first : static_cast<uint32_t>(bytes.size());
        std::memmove(bytes.data() + out, bytes.data() + keptStart, keptEnd - keptStart);
        out += keptEnd - keptStart;
    }
    const Place write = place(writePosition);
    if (write.inside)
        Fault(__LINE__);
    writePosition = write.moved;

    // As in DeleteRange, the descending lists are walked only down to the first range.
    const bool descending = !sorted;
    const uint16_t lowest = ranges.front().first;
    Label* previousLabel = nullptr;
    for (Label* label = labels; label;) {
        auto* next = static_cast<Label*>(label->next);
        if (descending && label->address < lowest)
            break;
        // An undefined label's 0xFFFF is a marker and not a position; mapping it would turn it
        // into an ordinary address.
        if (label->address != kUndefinedAddress) {
            const Place p = place(label->address);
            if (p.inside) {
                Unlink(labels, previousLabel, label);
                label->address = kUndefinedAddress;
                label->next = nullptr;
                label = next;
                continue;
            }
            label->address = p.moved;
        }
        previousLabel = label;
        label = next;
    }

    // The tables are collected first and deleted last, once this region's lists and bytes agree
    // again, since each deletion is a full DeleteRange on the region that holds the table.
    std::vector<JumpTable*> droppedTables;
    Fixup* previousFixup = nullptr;
    for (Fixup* fixup = fixups; fixup;) {
        auto* next = static_cast<Fixup*>(fixup->next);
        if (descending && fixup->position < lowest)
            break;
        const Place p = place(fixup->position);
        if (p.covered) {
            if (fixup->kind == fixJumpTable && fixup->table && fixup->table->table)
                droppedTables.push_back(fixup->table);
            Unlink(fixups, previousFixup, fixup);
        } else {
            fixup->position = p.moved;
            previousFixup = fixup;
        }
        fixup = next;
    }

    for (Link* item = lineRecords; item; item = item->next) {
        auto* record = static_cast<LineRecord*>(item);
        if (descending && record->position < lowest)
            break;
        record->position = place(record->position).moved;
    }
    bytes.resize(out);
    for (JumpTable* table : droppedTables) {
        // The address is read only now, so that a table label moved by the walk above supplies its
        // new position.
        const uint16_t start = table->table->address;
        table->region->DeleteRange(start, static_cast<uint16_t>(start + 2 * table->entries.size()));
    }
}

void Region::AllocateVariable(Label& variable, uint16_t size)
{
    // The label must be defined before the fill, which moves the write position past the variable.
    // Its bytes are zero even in a region whose own fill value differs.
    DefineLabel(variable);
    PutFill(size, 0);
}

// ---- Labels and references ---------------------------------------------------------------------

void Region::DefineLabel(Label& label)
{
    // Putting the label at the head keeps the list in descending order as long as the write
    // position is not below that of the newest label. The label must not be in a list already,
    // because its next pointer is overwritten.
    label.address = writePosition;
    label.next = labels;
    labels = &label;
}

void Region::DefineLabelAt(Label& label, uint16_t address)
{
    label.address = address;
    // After every label with a higher address, before the first with a lower or equal one.
    Label* previous = nullptr;
    // The search expects the descending order, so this is for a region whose lists are not sorted
    // yet.
    Label* at = labels;
    while (at && at->address > address) {
        previous = at;
        at = static_cast<Label*>(at->next);
    }
    label.next = at;
    if (previous)
        previous->next = &label;
    else
        labels = &label;
}

void Region::DefineVariablesAt(std::span<const pcode::SystemVariable> records)
{
    // Gives names, types and fixed addresses to variables that already have their place: only
    // labels are made, with no bytes written and the write position left alone.
    for (const pcode::SystemVariable& record : records) {
        auto* variable = c_.symbols.arena.Make<VariableSymbol>();
        variable->Init(c_, scPublic, std::string(record.name).c_str());
        DefineLabelAt(*variable, static_cast<uint16_t>(record.address));
        variable->type = GetScalarType(c_, static_cast<DataKind>(record.kind));
        variable->predefined = true;
        variable->readOnly = record.readOnly != 0;
    }
}

Fixup& Region::MakeFixup()
{
    // Blocks hold 16, 32, 64 and so on up to 1024 fix-ups. They are never resized, so a fix-up
    // keeps its address while the lists point at it; one that leaves a list stays in its block
    // until the region goes.
    if (fixupBlockUsed_ == fixupBlockSize_) {
        fixupBlockSize_ = fixupBlockSize_ == 0 ? 16 : std::min<size_t>(2 * fixupBlockSize_, 1024);
        fixupBlocks_.push_back(std::make_unique<Fixup[]>(fixupBlockSize_));
        fixupBlockUsed_ = 0;
    }
    return fixupBlocks_.back()[fixupBlockUsed_++];
}

Fixup& Region::NewFixup(FixupKind fixupKind)
{
    // The fix-up belongs to the byte at the write position, so it has to be made before its
    // operand is written.
    Fixup& fixup = MakeFixup();
    fixup.kind = fixupKind;
    fixup.position = writePosition;
    fixup.next = fixups;
    fixups = &fixup;
    return fixup;
}

Fixup& Region::AddFixup(Label& target, FixupKind fixupKind)
{
    // Kinds up to fixFrameShort refer to a label; values and jump tables have functions of their
    // own, which set the matching field.
    if (fixupKind > fixFrameShort)
        Fault(__LINE__);
    Fixup& fixup = NewFixup(fixupKind);
    fixup.target = &target;
    return fixup;
}

Fixup& Region::AddValueFixup(uint32_t value)
{
    Fixup& fixup = NewFixup(fixValue);
    fixup.value = value;
    return fixup;
}

Fixup& Region::AddObjectFixup(JumpTable& table)
{
    Fixup& fixup = NewFixup(fixJumpTable);
    fixup.table = &table;
    return fixup;
}

Fixup& Region::AddFixupAt(Label& label, uint16_t position)
{
    Fixup& fixup = MakeFixup();
    fixup.kind = fixWord;
    fixup.position = position;
    fixup.target = &label;
    // In position order: descending while the region is filled, ascending once sorted.
    std::vector<Fixup*> items = ItemsUntil<Fixup>(fixups, nullptr);
    auto at = std::find_if(items.begin(), items.end(), [&](const Fixup* other) {
        return sorted ? other->position >= position : other->position <= position;
    });
    items.insert(at, &fixup);
    fixups = LinkInOrder<Fixup>(items, nullptr);
    return fixup;
}

void Region::RetargetFixups(const RegionState& since, Label& from, Label& to)
{
    RetargetFixups(since, {{&from, &to}});
}

void Region::RetargetFixups(const RegionState& since, const std::vector<std::pair<Label*, Label*>>& moves)
{
    if (moves.empty())
        return;
    // Each fix-up is looked up once, so moves are not chained: with A to B and B to C, a fix-up
    // for A ends at B. If a label is given twice as the source, its first move counts.
    std::unordered_map<const Label*, Label*> keeper;
    for (auto [from, to] : moves)
        keeper.emplace(from, to);
    // The stop is the item after the state's head, so the head itself is still checked; a null
    // head means the whole list.
    const Label* labelStop = since.labels ? static_cast<Label*>(since.labels->next) : nullptr;
    for (Label* label = labels; label && label != labelStop; label = static_cast<Label*>(label->next)) {
        // A label whose references are moved away must have left the list before, otherwise it
        // would stay defined with nothing pointing at it.
        if (keeper.count(label))
            Fault(__LINE__);
    }
    const Fixup* stop = since.fixups ? static_cast<Fixup*>(since.fixups->next) : nullptr;
    for (Fixup* fixup = fixups; fixup && fixup != stop; fixup = static_cast<Fixup*>(fixup->next)) {
        auto it = keeper.find(fixup->target);
        if (it != keeper.end())
            fixup->target = it->second;
    }
}

// The position is compared with the stored one, so after RelocateFixups it must include the
// region's start address.
Fixup* Region::FindFixupAt(uint16_t position) const
{
    for (Link* item = fixups; item; item = item->next) {
        auto* fixup = static_cast<Fixup*>(item);
        if (fixup->position == position)
            return fixup;
        // Once the list has passed the position in its own direction, no later item can match.
        if (sorted ? fixup->position > position : fixup->position < position)
            return nullptr;
    }
    return nullptr;
}

void Region::LinkLibraryReferences()
{
    // Without a library module there is nothing to offer to: the walk over every fix-up is spared.
    if (c_.backEnd.libraryModules.empty())
        return;
    for (Link* item = fixups; item; item = item->next) {
        auto* fixup = static_cast<Fixup*>(item);
        // Kinds above fixJump are not offered, whether or not they have a label.
        if (fixup->kind <= fixJump && fixup->target)
            OfferLibraryReference(c_, *fixup->target);
    }
}

// ---- Source positions --------------------------------------------------------------------------

void Region::AddLineRecord()
{
    if (!c_.options.lineRecordsWanted)
        return;
    // These values stand when there is no current file, so that the generated code still gets a
    // record of its own and is not counted to the line before it.
    uint32_t fileIndex = 0xFFFF, line = 0, offset = 0;
    if (const FileRecord* file = c_.source.CurrentFile()) {
        fileIndex = file->fileIndex;
        line = file->lineNumber;
        offset = static_cast<uint32_t>(file->lineOffset);
    }
    AddLineRecord(fileIndex, line, offset);
}

void Region::AddLineRecord(uint32_t fileIndex, uint32_t line, uint32_t offset)
{
    // The list keeps the address of the record, so the container that owns it must not move its
    // elements when it grows.
    LineRecord& record = ownedLineRecords_.emplace_back();
    record.position = writePosition;
    record.fileIndex = fileIndex;
    record.line = line;
    record.offset = offset;
    record.next = lineRecords;
    lineRecords = &record;
}

void Region::PackLineRecords()
{
    // Newest first: of two neighbours at one position the older goes, of two neighbours of one
    // source line the newer goes.
    std::vector<LineRecord*> kept;
    for (LineRecord* record : ItemsUntil<LineRecord>(lineRecords, nullptr)) {
        if (!kept.empty()) {
            LineRecord* newer = kept.back();
            if (newer->position == record->position)
                continue;
            if (newer->fileIndex == record->fileIndex && newer->line == record->line) {
                kept.back() = record;
                continue;
            }
        }
        kept.push_back(record);
    }
    lineRecords = LinkInOrder<LineRecord>(kept, nullptr);
}

// ---- States ------------------------------------------------------------------------------------

RegionState Region::GetState() const
{
    // A state is the write position and the three list heads, with no copy of items or bytes. It
    // holds good only as long as those head items stay in their lists.
    return {writePosition, labels, fixups, lineRecords};
}

void Region::SetState(RegionState& saved, const RegionState& state)
{
    // Starts an insertion: the lists now begin at the older state, while the newer items can still
    // be reached through `saved`. The two arguments must be different objects, because `saved` is
    // overwritten before `state` is read.
    saved = GetState();
    writePosition = state.writePosition;
    labels = state.labels;
    fixups = state.fixups;
    lineRecords = state.lineRecords;
}

void Region::RelocateSince(const RegionState& saved, const RegionState& insertion)
{
    if (writePosition < insertion.writePosition)
        Fault(__LINE__);
    // The number of bytes inserted. With the insertion at 25, the old write position at 40 and the
    // present one at 28, it is 3: a later label at 30 moves to 33 and the write position ends at
    // 43.
    const uint16_t d = static_cast<uint16_t>(writePosition - insertion.writePosition);

    // Each list becomes: the items newer than the insertion point (moved up), the items made
    // during the insertion, the items of the insertion point.
    std::vector<Label*> newerLabels = ItemsUntil<Label>(saved.labels, insertion.labels);
    std::vector<Fixup*> newerFixups = ItemsUntil<Fixup>(saved.fixups, insertion.fixups);
    std::vector<LineRecord*> newerLines = ItemsUntil<LineRecord>(saved.lineRecords, insertion.lineRecords);
    for (Label* label : newerLabels) {
        if (label->address != kUndefinedAddress)
            label->address = static_cast<uint16_t>(label->address + d);
    }
    for (Fixup* fixup : newerFixups)
        fixup->position = static_cast<uint16_t>(fixup->position + d);
    for (LineRecord* record : newerLines)
        record->position = static_cast<uint16_t>(record->position + d);

    // The current lists end in the items of the insertion point, so hanging the newer ones in
    // front makes each list whole and descending again.
    labels = LinkInOrder<Label>(newerLabels, labels);
    fixups = LinkInOrder<Fixup>(newerFixups, fixups);
    lineRecords = LinkInOrder<LineRecord>(newerLines, lineRecords);
    writePosition = static_cast<uint16_t>(saved.writePosition + d);
}

// Call this before the deletion: it follows the links and addresses of the items that are about to
// go, and DeleteRange clears them for labels.
void Region::MoveStateOverDeletion(RegionState& state, uint16_t from, uint16_t to, const Label* leaving) const
{
    if (from > to || sorted)
        Fault(__LINE__);
    // The lists run newest first, in descending order of position: the items that the deletion
    // removes are followed by older ones below the range.
    auto labelLeaves = [&](const Label* label) {
        // `leaving` is a label that goes for a reason other than its position, so it is skipped
        // wherever it lies.
        return label == leaving ||
               (label->address != kUndefinedAddress && label->address > from && label->address < to);
    };
    while (state.labels && labelLeaves(state.labels))
        state.labels = static_cast<Label*>(state.labels->next);
    while (state.fixups && state.fixups->position >= from && state.fixups->position < to)
        state.fixups = static_cast<Fixup*>(state.fixups->next);
    // A write position inside the range falls back to `from`, where DeleteRange would report an
    // internal error for the region's own.
    if (state.writePosition >= to)
        state.writePosition = static_cast<uint16_t>(state.writePosition - (to - from));
    else if (state.writePosition > from)
        state.writePosition = from;
}

// ---- Placement and resolution ------------------------------------------------------------------

void Region::Place(uint16_t address)
{
    start = address;
    placed = true;
    // Jumps come first, while labels and fix-ups both count from the region's start. The labels
    // move below but the fix-ups do not, so afterwards the distances would be wrong.
    ResolveJumps();
    if (address == 0)
        return;  // nothing moves (the code region of the terminal starts there)
    for (Link* item = labels; item; item = item->next) {
        auto* label = static_cast<Label*>(item);
        // The address is added to the stored values, so a region can be placed only once.
        // Undefined labels keep their marker, which ResolveAddresses still has to recognise.
        if (label->address != kUndefinedAddress)
            label->address = static_cast<uint16_t>(label->address + address);
    }
    for (Link* item = lineRecords; item; item = item->next) {
        auto* record = static_cast<LineRecord*>(item);
        record->position = static_cast<uint16_t>(record->position + address);
    }
}

void Region::PlaceEndingAt(uint16_t lastAddress)
{
    // The region's last byte lands on the given address: 16 bytes ending at 0xFF start at 0xF0.
    Place(static_cast<uint16_t>(lastAddress - Length() + 1));
}

namespace {

[[noreturn]] void ReportUndefined(Compilation& c, uint16_t position, const Label& label)
{
    // The cases need no break because the report does not return.
    switch (label.kind) {
    case lkSubroutine: ReportFatalErrorAt(c, position, 250, label.name);
    case lkFunction: ReportFatalErrorAt(c, position, 249, label.name);
    case lkCommand: ReportFatalErrorAt(c, position, 251, label.name);
    default: ReportFatalErrorAt(c, position, 248, label.name);
    }
}

}  // namespace

void Region::ResolveJumps()
{
    for (Link* item = fixups; item; item = item->next) {
        auto* fixup = static_cast<Fixup*>(item);
        if (fixup->kind != fixJump)
            continue;
        const Label& target = *fixup->target;
        if (target.address == kUndefinedAddress)
            ReportUndefined(c_, fixup->position, target);
        if (fixup->position >= bytes.size())
            Fault(__LINE__);
        // The stored byte is a signed addend and is replaced by the result, so a second pass would
        // add the distance twice.
        int stored = static_cast<int8_t>(bytes[fixup->position]);
        // Distances count from the byte after the operand: an operand at 10 with its target at 20
        // and a stored 0 gives 9.
        int displacement = target.address + stored - (fixup->position + 1);
        if (displacement < -128 || displacement > 127)
            ReportFatalErrorAt(c_, fixup->position, 208);
        bytes[fixup->position] = static_cast<uint8_t>(displacement);
    }
}

void Region::ResolveAddresses()
{
    for (Link* item = fixups; item; item = item->next) {
        auto* fixup = static_cast<Fixup*>(item);
        // Place has already dealt with the jumps, and the remaining kinds have no address to be
        // added here.
        if (fixup->kind != fixWord && fixup->kind != fixByte)
            continue;
        Label& target = *fixup->target;
        // The library lookup is tried only for a label without an address. When it succeeds the
        // label must have one, since the sums below use it.
        if (target.address == kUndefinedAddress && !FindPredefinedLibraryEntry(c_, target)) {
            switch (target.kind) {
            case lkFunction: ReportFatalError(c_, 249, target.name);
            case lkSubroutine: ReportFatalError(c_, 250, target.name);
            default: ReportFatalError(c_, 248, target.name);
            }
        }
        // Fix-up positions may or may not include the start address by now; the flag tells which,
        // so this works before and after RelocateFixups.
        const size_t local = static_cast<uint16_t>(fixup->position - (fixupsRelocated_ ? start : 0));
        if (fixup->kind == fixWord) {
            if (local + 2 > bytes.size())
                Fault(__LINE__);
            // Modular on purpose: a stored word may hold a negative offset (an address minus 2).
            uint16_t word = static_cast<uint16_t>((bytes[local] << 8 | bytes[local + 1]) + target.address);
            // The sum replaces the addend, so this must run once for a region. With 0xFFFE stored
            // and a target at 0x8010 the word becomes 0x800E.
            bytes[local] = static_cast<uint8_t>(word >> 8);
            bytes[local + 1] = static_cast<uint8_t>(word);
        } else {
            if (local >= bytes.size())
                Fault(__LINE__);
            // A byte address must stay a byte address: never wrap into another page.
            uint32_t sum = bytes[local] + static_cast<uint32_t>(target.address);
            // A stored 0xF8 with a target at 0x08 gives 0x100, which no longer fits and is an
            // internal error.
            if (target.address >= 256 || sum >= 256)
                Fault(__LINE__);
            bytes[local] = static_cast<uint8_t>(sum);
        }
    }
    resolved = true;
}

void Region::RelocateFixups()
{
    for (Link* item = fixups; item; item = item->next) {
        auto* fixup = static_cast<Fixup*>(item);
        fixup->position = static_cast<uint16_t>(fixup->position + start);
    }
    // From here on the start address has to be taken off again before a fix-up position can index
    // the bytes.
    fixupsRelocated_ = true;
}

namespace {

// SortLists, the positions of the fix-ups moved by `by` in the walk that reverses their list
// (each step of a walk waits for the load of the item before: one walk instead of two).
void SortListsMovingFixups(Region& region, uint16_t by)
{
    // Reversing is enough because the lists are already in descending order. In a sorted region
    // only the cursors are reset, and `by` is not applied.
    if (!region.sorted) {
        region.labels = ReverseList(region.labels);
        Link* reversed = nullptr;
        for (Link* item = region.fixups; item;) {
            Link* next = item->next;
            auto* fixup = static_cast<Fixup*>(item);
            fixup->position = static_cast<uint16_t>(fixup->position + by);
            item->next = reversed;
            reversed = item;
            item = next;
        }
        region.fixups = static_cast<Fixup*>(reversed);
        region.lineRecords = ReverseList(region.lineRecords);
    }
    // The listing functions read on from these cursors, so sorting again starts the listing from
    // the beginning.
    region.labelCursor = region.labels;
    region.fixupCursor = region.fixups;
    region.lineCursor = region.lineRecords;
    region.sorted = true;
}

}  // namespace

void Region::RelocateFixupsAndSortLists()
{
    // The combined walk moves the fix-ups only while it reverses them, so a sorted region needs
    // the separate relocation.
    if (sorted) {
        RelocateFixups();
        SortLists();
        return;
    }
    SortListsMovingFixups(*this, start);
    fixupsRelocated_ = true;
}

void Region::SortLists()
{
    SortListsMovingFixups(*this, 0);
}

// ---- Data initialisation and listing -----------------------------------------------------------

bool Region::IsByteUsed(uint16_t position) const
{
    // A zero byte counts as used when a fix-up will fill it in. A word fix-up at 4 covers bytes 4
    // and 5; any other kind covers just its own byte.
    if (position < bytes.size() && bytes[position] != 0)
        return true;
    for (Link* item = fixups; item; item = item->next) {
        auto* fixup = static_cast<Fixup*>(item);
        const uint16_t at = FixupOffset(*fixup);
        if (at == position)
            return true;
        if (fixup->kind == fixWord && position != 0 && at == position - 1)
            return true;
    }
    return false;
}

void Region::GenerateDataInitCode(DataInitType type)
{
    // Writes instructions into the P-code region that set this region's data at run time, one for
    // each run of used bytes. Bytes that are zero and have no fix-up get none, unless they lie in
    // a short gap within a run.
    PCodeRegion& code = c_.backEnd.Code();
    const bool wide = c_.machine.wideDataAddresses != 0;
    const uint32_t length = Length();
    uint32_t position = 0;
    while (position < length) {
        if (!IsByteUsed(static_cast<uint16_t>(position))) {
            ++position;
            continue;
        }
        // A run: used bytes with gaps of at most three unused ones, at most 255 bytes.
        const uint32_t first = position;
        uint32_t end = position + 1;  // one past the last used byte of the run
        uint32_t scan = end;
        // With bytes 0, 4 and 9 used, the three zeros at 1-3 are bridged and the four at 5-8 end
        // the run, giving runs 0-4 and 9. The limit of 255 lets the count fit its byte.
        while (scan < length && scan - first < 255) {
            if (IsByteUsed(static_cast<uint16_t>(scan))) {
                end = scan + 1;
            } else if (scan - end >= 3) {
                break;
            }
            ++scan;
        }
        const uint32_t count = end - first;
        // The run's address: the frame offset, or the address in the placed region.
        const uint32_t address = start + first;
        if (type == dataInitFrame) {
            code.Emit(pcode::Opcode::FDATA, static_cast<uint8_t>(first));
        } else if (wide) {
            if (address > 0xFFFF)
                Fault(__LINE__);
            code.EmitWord(pcode::Opcode::RDATA, static_cast<uint16_t>(address));
        } else {
            if (address > 0xFF)
                Fault(__LINE__);
            code.Emit(pcode::Opcode::RDATA, static_cast<uint8_t>(address));
        }
        code.PutByte(static_cast<uint8_t>(count));
        // Taken after the count byte, so that offsets within the run can be turned into positions
        // in the code.
        const uint16_t dataStart = code.writePosition;
        code.PutBytes(bytes.data() + first, count);
        // The fix-ups of the run's bytes travel with them into the code, made in ascending order so
        // that the code's list stays newest (highest) first.
        std::vector<Fixup*> carried;
        for (Fixup* fixup : ItemsUntil<Fixup>(fixups, nullptr)) {
            if (FixupOffset(*fixup) >= first && FixupOffset(*fixup) < end)
                carried.push_back(fixup);
        }
        // The order of this region's list depends on whether it is sorted yet, so the fix-ups are
        // put in order here in either case.
        std::stable_sort(carried.begin(), carried.end(),
                         [](const Fixup* a, const Fixup* b) { return a->position < b->position; });
        const uint16_t after = code.writePosition;
        for (Fixup* fixup : carried) {
            // New fix-ups take the write position, so it is set back to each operand in turn and
            // restored after the loop; no bytes are written in between.
            code.writePosition = static_cast<uint16_t>(dataStart + (FixupOffset(*fixup) - first));
            if (fixup->kind == fixValue)
                code.AddValueFixup(fixup->value);
            else if (fixup->kind == fixJumpTable)
                code.AddObjectFixup(*fixup->table);
            else
                code.AddFixup(*fixup->target, fixup->kind);
            // Named labels that global data refers to are entered in the back end's table unless
            // it or the local table already has that name.
            if (type == dataInitGlobal && fixup->kind <= fixFrameShort && !fixup->target->name.empty()) {
                BackEnd& backEnd = c_.backEnd;
                Label& target = *fixup->target;
                bool known = BTreeFind(backEnd.labels, target.name) ||
                             (backEnd.localLabels && BTreeFind(*backEnd.localLabels, target.name));
                if (!known)
                    BTreeAdd(backEnd.labels, &target);
            }
        }
        code.writePosition = after;
        position = end;
    }
}

void Region::ListDataUpTo(uint32_t fileIndex, uint32_t line, FILE* out)
{
    if (!sorted) {
        // An empty region or one without line records has nothing to list, so only the others must
        // have been sorted by now.
        if (!IsEmpty() && lineRecords)
            Fault(__LINE__);
        return;
    }
    // Unlike ListCodeUpTo this also takes records of earlier lines of the same file, so data is
    // still listed when its own line was never asked for.
    while (lineCursor && lineCursor->fileIndex == fileIndex && lineCursor->line <= line) {
        const LineRecord* record = lineCursor;
        lineCursor = static_cast<LineRecord*>(record->next);
        const uint32_t from = static_cast<uint16_t>(record->position - start);
        const uint32_t to = lineCursor ? static_cast<uint16_t>(lineCursor->position - start) : Length();
        // Without an output file the line cursor still has to move on, so that later calls begin
        // at the right record.
        if (!out)
            continue;
        int inLine = 0;
        for (uint32_t at = from; at < to && at < Length(); ++at) {
            const uint16_t address = static_cast<uint16_t>(start + at);
            // Labels below the address were passed over by an earlier stretch and get no line.
            while (labelCursor && labelCursor->address < address)
                labelCursor = static_cast<Label*>(labelCursor->next);
            while (labelCursor && labelCursor->address == address) {
                // A label ends a half-filled line, so the bytes behind it start a new one with
                // their own address.
                if (inLine != 0) {
                    fputs("\n", out);
                    inLine = 0;
                }
                fprintf(out, "%s:\n", labelCursor->name.c_str());
                labelCursor = static_cast<Label*>(labelCursor->next);
            }
            if (inLine == 0)
                fprintf(out, "        %-12s%04X: ", name.c_str(), address);
            fprintf(out, " %02X", bytes[at]);
            if (++inLine == 16) {
                fputs("\n", out);
                inLine = 0;
            }
        }
        if (inLine != 0)
            fputs("\n", out);
    }
}

// ---- Labels of a procedure ---------------------------------------------------------------------

void CollectLocalLabels(Region& region, const RegionState& since)
{
    BackEnd& backEnd = region.compilation().backEnd;
    // Without a local table there is no procedure to collect for.
    if (!backEnd.localLabels)
        return;
    // The name is hashed once for both tables; the lists are walked newest first, as made.
    auto enter = [&](Label& label) {
        if (label.name.empty())
            return;
        const uint64_t hash = HashName(label.name);
        // A name found in either table is left alone, so when two labels share a name the first
        // one met, the newest, is entered.
        if (BTreeFind(backEnd.labels, label.name, hash, nullptr) ||
            BTreeFind(*backEnd.localLabels, label.name, hash, nullptr))
            return;
        BTreeAdd(*backEnd.localLabels, &label);
    };
    // The state's own head is left out, so only labels defined after it was taken are entered.
    for (Link* item = region.labels; item && item != since.labels; item = item->next)
        enter(*static_cast<Label*>(item));
    // Targets of new fix-ups are entered as well, which brings in labels that are used but not yet
    // defined.
    for (Link* item = region.fixups; item && item != since.fixups; item = item->next) {
        auto* fixup = static_cast<Fixup*>(item);
        if (fixup->kind <= fixFrameShort && fixup->target)
            enter(*fixup->target);
    }
}

}  // namespace compiler
