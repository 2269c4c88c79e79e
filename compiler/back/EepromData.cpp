/*
 * Lays out the data regions of a program: closes the EEPROM and RAM heaps against a top address,
 * carves blocks from the EEPROM heap's one free block, and sizes the open-file table.
 * FinishEepromHeap must run first, since it sets the freeStart and freeSize that both allocation
 * functions work from. AllocateHeapBlockEndingAt only pads a region, and AllocateHeapBlock then
 * places it and shrinks the free block. Smaller helpers decide on and emit the ABS workaround and
 * parse key bytes.
 */
#include "compiler/back/EepromData.h"

#include "compiler/back/PCodeRegion.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"

namespace compiler {

namespace {

bool FlaggedHeaders(const Compilation& c)
{
    return (c.machine.optionByte & pcode::moFlaggedHeaders) != 0;
}

const char* Plural(int32_t count)
{
    return count == 1 ? "" : "s";
}

// Does not return, so code after a failed size check can rely on the checked difference not being
// negative.
[[noreturn]] void EepromExceeded(Compilation& c, int32_t bytes)
{
    ReportFatalError(c, 370, static_cast<int>(bytes), Plural(bytes));
}

[[noreturn]] void RamExceeded(Compilation& c, int32_t bytes)
{
    ReportFatalError(c, 368, static_cast<int>(bytes), Plural(bytes));
}

// The last address of a placed region (start - 1 when it is empty).
int32_t LastAddress(const Region& region)
{
    // Signed 32-bit arithmetic lets an empty region at address 0 give -1 instead of wrapping.
    return int32_t{region.start} + region.Length() - 1;
}

// Rewrites the header at a position of the region.
void PatchDataHeader(Compilation& c, Region& region, uint16_t position, uint16_t length, bool free)
{
    // Must keep the same layout as PutDataHeader, because it overwrites a header which that
    // function wrote.
    if (FlaggedHeaders(c)) {
        region.bytes.at(position) = free ? 0x80 : 0x00;
        region.PatchWord(static_cast<uint16_t>(position + 1), length);
    } else {
        region.PatchWord(position, static_cast<uint16_t>(free ? (length | 0x8000) : length));
    }
}

}  // namespace

// ---- Data-block headers ------------------------------------------------------------------------

void PutDataHeader(Compilation& c, Region& region, uint16_t length, bool free)
{
    // A free block of 20 bytes gets 80 00 14 with flagged headers and 80 14 without.
    if (FlaggedHeaders(c)) {
        region.PutByte(free ? 0x80 : 0x00);
        region.PutWord(length);
    } else {
        region.PutWord(static_cast<uint16_t>(free ? (length | 0x8000) : length));
    }
}

uint16_t DataHeaderSize(const Compilation& c)
{
    return FlaggedHeaders(c) ? 3 : 2;
}

uint32_t DataLengthLimit(const Compilation& c)
{
    // In the one-word form bit 15 is the free flag, so a length that reached it would make a used
    // block read as free.
    return FlaggedHeaders(c) ? 0xFFFF : 0x3FFF;
}

// ---- Heaps ---------------------------------------------------------------------------------------

void FinishEepromHeap(Compilation& c, EepromHeap& heap, uint16_t top)
{
    Region& region = heap.region;
    const int32_t end = LastAddress(region);
    heap.freeStart = region.Length();
    heap.freeSize = 0;
    region.writePosition = region.Length();
    // This machine type gets a free block with a one-word header and no end marker, whatever the
    // option byte says about headers.
    if (c.machine.type == pcode::mtLumet) {
        if (top == end)
            return;
        // The free header alone takes two bytes, so a gap of exactly one byte is an error too.
        // With end 99 and top 100 the message reports 1 byte.
        if (end + 1 >= top)
            EepromExceeded(c, end - top + 2);
        heap.freeSize = static_cast<uint32_t>(top - end - 2);
        region.PutWord(static_cast<uint16_t>(heap.freeSize | 0x8000));
        region.PutFill(heap.freeSize, region.FillValue());
        return;
    }
    const uint8_t options = c.machine.optionByte;
    const bool markerHeader = (options & pcode::moHeapEndHeader) != 0;
    // The marker is a single FF byte, preceded on some machines by a zero-length used header of
    // two or three bytes.
    const int32_t marker = markerHeader ? (FlaggedHeaders(c) ? 4 : 3) : 1;
    if (top < end + marker)
        EepromExceeded(c, end + marker - top);
    const int32_t spare = top - end - marker;
    // A gap too small for a header is filled with FF bytes, and freeSize stays 0. Otherwise
    // header, free bytes and marker reach exactly to top: with a two-byte header, a one-byte
    // marker, end 99 and top 199, spare is 99 and freeSize 97.
    if (spare == 1) {
        region.PutByte(0xFF);
    } else if (FlaggedHeaders(c) && spare == 2) {
        region.PutWord(0xFFFF);
    } else if (spare > 0) {
        heap.freeSize = static_cast<uint32_t>(spare - DataHeaderSize(c));
        PutDataHeader(c, region, static_cast<uint16_t>(heap.freeSize), true);
        region.PutFill(heap.freeSize, region.FillValue());
    }
    if (markerHeader)
        PutDataHeader(c, region, 0, false);
    region.PutByte(0xFF);
}

void AllocateHeapBlock(Compilation& c, EepromHeap& heap, Region& region)
{
    const uint16_t header = DataHeaderSize(c);
    uint32_t length = region.Length();
    if (heap.freeSize < length)
        EepromExceeded(c, static_cast<int32_t>(length - heap.freeSize + header));
    // What would be left over cannot hold the header of a free block, so the region is padded to
    // take the whole free block.
    if (heap.freeSize < length + header) {
        region.writePosition = region.Length();
        region.PutFill(heap.freeSize - length, region.FillValue());
        length = heap.freeSize;
    }
    Region& h = heap.region;
    const uint32_t freeEnd = heap.freeStart + header + heap.freeSize;  // region-relative
    // The block takes over the free block's own header, which only changes from free to used, and
    // no free block remains.
    if (length == heap.freeSize) {
        PatchDataHeader(c, h, heap.freeStart, static_cast<uint16_t>(heap.freeSize), false);
        region.Place(static_cast<uint16_t>(h.start + heap.freeStart + header));
        heap.freeSize = 0;
        return;
    }
    // Blocks come off the upper end, so the free block's header stays where it is. With freeStart
    // 10, a two-byte header, freeSize 100 and length 20, freeEnd is 112, the block starts at 92
    // with its length word at 90, and freeSize drops to 78.
    const auto blockStart = static_cast<uint16_t>(freeEnd - length);
    heap.freeSize -= length + header;
    PatchDataHeader(c, h, heap.freeStart, static_cast<uint16_t>(heap.freeSize), true);
    h.PatchWord(static_cast<uint16_t>(blockStart - 2), static_cast<uint16_t>(length));
    region.Place(static_cast<uint16_t>(h.start + blockStart));
}

// Changes neither the heap nor the region's address. AllocateHeapBlock must follow before any
// other block is taken, because the padding is worked out from the current end of the free block.
void AllocateHeapBlockEndingAt(Compilation& c, EepromHeap& heap, Region& region, uint16_t address)
{
    const int32_t header = DataHeaderSize(c);
    const int32_t freeStart = int32_t{heap.region.start} + heap.freeStart;
    const int32_t offset = address - freeStart;
    if (offset < header)
        EepromExceeded(c, header - offset);
    // Either the block starts right behind the existing header, or there must be room below it for
    // two headers: that of the remaining free block and its own.
    if (offset != header && offset < 2 * header)
        EepromExceeded(c, 2 * header - offset);
    const int32_t freeEnd = freeStart + header + static_cast<int32_t>(heap.freeSize);
    const int32_t end = address + region.Length();
    if (end > freeEnd)
        EepromExceeded(c, end - freeEnd);
    // AllocateHeapBlock places blocks against the end of the free block, so padding up to that end
    // moves the start to the address. With freeEnd 152, address 120 and length 20, 12 bytes are
    // added and 152 - 32 gives 120.
    region.writePosition = region.Length();
    region.PutFill(static_cast<uint32_t>(freeEnd - end), region.FillValue());
}

void FinishRamHeap(Compilation& c, Region& ramHeap, uint16_t top)
{
    const int32_t end = LastAddress(ramHeap);
    ramHeap.writePosition = ramHeap.Length();
    if (c.machine.type == pcode::mtPluvane) {
        // At least one byte must remain, for the closing FF.
        if (end >= top)
            RamExceeded(c, end - top + 1);
        const int32_t spare = top - end;
        if (spare <= 2) {
            ramHeap.PutFill(static_cast<uint32_t>(spare), 0xFF);
            return;
        }
        // The three bytes taken off are the free word and the closing FF: a spare of 10 gives the
        // word 8007, seven zeros and FF.
        ramHeap.PutWord(static_cast<uint16_t>(0x8000 + (spare - 3)));
        ramHeap.PutFill(static_cast<uint32_t>(spare - 3), 0x00);
        ramHeap.PutByte(0xFF);
        return;
    }
    if (end > top)
        RamExceeded(c, end - top);
    // A heap that exactly reaches top needs no free block, but an empty one with no room at all is
    // an error.
    if (end == top) {
        if (ramHeap.Length() == 0)
            RamExceeded(c, 1);
        return;
    }
    const int32_t spare = top - end;
    if (c.machine.wideDataAddresses) {
        // The free word needs two bytes.
        if (spare < 2)
            RamExceeded(c, 2 - spare);
        ramHeap.PutWord(static_cast<uint16_t>((spare - 2) | 0x8000));
        ramHeap.PutFill(static_cast<uint32_t>(spare - 2), 0x00);
    } else {
        // The narrow form has a one-byte header with bit 7 as the free flag: a spare of 10 gives
        // 89 and nine zeros.
        ramHeap.PutByte(static_cast<uint8_t>((spare - 1) | 0x80));
        ramHeap.PutFill(static_cast<uint32_t>(spare - 1), 0x00);
    }
}

void PlaceFileTable(Compilation& c, Region& fileInfo, int files)
{
    // Six bytes for each slot plus a fixed part that depends on the machine type: two slots take
    // 20 bytes on mtSorvik7, 18 on mtPluvane and 19 in the default case.
    int bytes = 6 * files;
    switch (c.machine.type) {
    case pcode::mtLumet: bytes = 0; break;
    case pcode::mtSorvik7: bytes += 8; break;
    case pcode::mtSorvik4:
    case pcode::mtSorvik5:
    case pcode::mtPluvane: bytes += 6; break;
    default: bytes += 7; break;
    }
    // The region gets its final length before it is placed, since it is placed by its end.
    fileInfo.writePosition = fileInfo.Length();
    fileInfo.PutFill(static_cast<uint32_t>(bytes), 0x00);
    fileInfo.PlaceEndingAt(static_cast<uint16_t>(c.machine.ramTop));
}

// ---- ROM workarounds -----------------------------------------------------------------------------

bool NeedsAbsWorkaround(int forced, const std::string& romVersion)
{
    if (forced == 1)
        return true;
    if (forced == 2)
        return false;
    // The revision letter follows a ten-character prefix, so a shorter text has none and needs no
    // workaround.
    if (romVersion.size() <= 10)
        return false;
    const char revision = romVersion[10];
    if (romVersion.rfind("VQ5.4 REV ", 0) == 0)
        return revision >= 'A' && revision <= 'H';
    if (romVersion.rfind("VQ5.5 REV ", 0) == 0)
        return revision >= 'A' && revision <= 'G';
    return false;
}

// Emits only the negation, and nothing for other opcodes. The caller decides with
// NeedsAbsWorkaround and emits the ABS opcode itself.
void EmitAbsWorkaroundCode(PCodeRegion& code, pcode::Opcode opcode)
{
    if (opcode == pcode::Opcode::ABSW)
        code.Emit(pcode::Opcode::NEGW);
    else if (opcode == pcode::Opcode::ABSL)
        code.Emit(pcode::Opcode::NEGL);
}

// ---- Key data ------------------------------------------------------------------------------------

std::vector<uint8_t> ParseKeyBytes(Compilation& c)
{
    std::vector<uint8_t> bytes;
    // At least one constant is required, and a comma demands another. A string adds its characters
    // without a length or terminator.
    do {
        if (c.source.IsNext(tkString)) {
            const std::string text = ParseStringConstant(c);
            bytes.insert(bytes.end(), text.begin(), text.end());
        } else {
            bytes.push_back(ParseByteConstant(c));
        }
    } while (c.source.Accept(tkComma));
    return bytes;
}

}  // namespace compiler
