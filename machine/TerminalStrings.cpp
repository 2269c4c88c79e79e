// String references, the RAM and EEPROM heaps and the string instructions.
//
// A heap is a chain of blocks from its start to its end (exclusive); each block is a 2-byte
// big-endian header and its data. Free: bit 15 set, bits 0-14 the size. Used: bits 0-14 the size
// in the RAM heap; in the EEPROM heap bit 14 marks a temporary block (one that a RAM allocation
// placed there) and bits 0-13 are the size.
#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/TerminalMachine.h"
#include "pcode/PCode.h"

using cardcomm::FatalError;
using cardcomm::pcBadStringCall;
using cardcomm::pcOutOfMemory;

using pcode::Opcode;
namespace machine {

namespace {

constexpr uint16_t FreeBit = 0x8000;
constexpr uint16_t TemporaryBit = 0x4000;

uint32_t BlockSize(uint16_t header, bool eeprom) {
    if (header & FreeBit) return header & 0x7FFF;
    return eeprom ? header & 0x3FFF : header & 0x7FFF;
}

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two words that may overlap.
template <typename Word>
[[gnu::always_inline]] inline void CopyTwoWords(uint8_t* to, const uint8_t* from, uint32_t n) {
    Word first, last;
    std::memcpy(&first, from, sizeof(Word));
    std::memcpy(&last, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &first, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &last, sizeof(Word));
}

// Copies n bytes; a copy of up to 16 bytes (most strings) reads them all before it writes and
// needs no library call.
[[gnu::always_inline]] inline void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n > 16) {
        std::memmove(to, from, n);
    } else if (n >= 8) {
        CopyTwoWords<uint64_t>(to, from, n);
    } else if (n >= 4) {
        CopyTwoWords<uint32_t>(to, from, n);
    } else if (n != 0) {
        const uint8_t a = from[0], b = from[n / 2], c = from[n - 1];
        to[0] = a;
        to[n / 2] = b;
        to[n - 1] = c;
    }
}

[[noreturn]] void HeapError(bool eeprom) {
    if (eeprom) throw FatalError("Invalid EEPROM heap in Terminal program");
    throw FatalError("Invalid RAM heap in Terminal program");
}

}  // namespace

// ---- String references --------------------------------------------------------------------------

namespace {

// The memory, SP and the stack limit of a machine held in locals while a string instruction
// works: the bytes it writes go through a uint8_t pointer, which may alias anything, so that the
// machine's fields (the memory pointer lies in a virtual base) would otherwise be loaded again after
// each of them. The run loop hands its own memory pointer over. Every pop, push and memory check
// is the machine's own (CheckStack, Mem); SP goes back to the machine (Save) before anything that
// may raise an error or look at it.
class LocalStack {
public:
    LocalStack(TerminalMachine& machine, uint8_t* mem)
        : m_(machine), mem_(mem), limit_(machine.stackLimit), sp_(machine.sp) {}

    void Save() { m_.sp = uint16_t(sp_); }
    [[noreturn]] void Fail(uint8_t code) {
        Save();
        m_.RaisePCodeError(code);
    }
    // Mem: length bytes at address within the memory.
    [[gnu::always_inline]] uint8_t* At(uint32_t address, uint32_t length) {
        if (address > TerminalMachine::MemorySize ||
            length > TerminalMachine::MemorySize - address) [[unlikely]]
            Fail(cardcomm::pcInvalidAddress);
        return mem_ + address;
    }
    // CheckStack.
    [[gnu::always_inline]] void Check(int32_t delta) {
        const int32_t target = int32_t(sp_) + delta;
        if (target > int32_t(limit_)) [[unlikely]] Fail(cardcomm::pcStackOverflow);
        if (target < 0) [[unlikely]] Fail(cardcomm::pcStackUnderflow);
    }
    [[gnu::always_inline]] uint8_t PopByte() {
        Check(-1);
        return mem_[--sp_];
    }
    [[gnu::always_inline]] uint16_t PopWord() {
        Check(-2);
        sp_ -= 2;
        return TerminalMachine::GetWord(mem_ + sp_);
    }
    [[gnu::always_inline]] void PushByte(uint8_t v) {
        Check(1);
        mem_[sp_++] = v;
    }
    [[gnu::always_inline]] void PushWord(uint16_t v) {
        Check(2);
        TerminalMachine::PutWord(mem_ + sp_, v);
        sp_ += 2;
    }
    [[gnu::always_inline]] StringReference PopReference() {
        // Both pops pass their checks when SP - 4 and SP - 2 lie between 0 and the limit: one
        // check for the two. Otherwise they run one by one, so that a failure leaves SP as it
        // would.
        if (sp_ >= 4 && sp_ - 2 <= limit_) {
            sp_ -= 4;
            return {TerminalMachine::GetWord(mem_ + sp_), TerminalMachine::GetWord(mem_ + sp_ + 2)};
        }
        const uint16_t address = PopWord();
        const uint16_t word1 = PopWord();
        return {word1, address};
    }
    [[gnu::always_inline]] ResolvedString Resolve(StringReference reference) {
        if (!reference.IsDynamic()) return {reference.word1, reference.address};
        const uint16_t header = TerminalMachine::GetWord(At(reference.address, 2));
        if (header == 0) return {0, 0};
        return {uint16_t(TerminalMachine::GetWord(At(header, 2)) & 0x3FFF), uint16_t(header + 2)};
    }
    [[gnu::always_inline]] ResolvedString PopString() { return Resolve(PopReference()); }
    // CopyToWorkBuffer.
    [[gnu::always_inline]] uint32_t CopyToWorkBuffer(ResolvedString s, uint32_t offset = 0) {
        const uint32_t n = std::min<uint32_t>(s.length, TerminalMachine::WorkBufferSize - offset);
        CopyBytes(m_.workBuffer + offset, At(s.address, n), n);
        m_.workBuffer[offset + n] = 0;
        return n;
    }

private:
    TerminalMachine& m_;
    uint8_t* const mem_;
    const uint32_t limit_;
    uint32_t sp_;
};

}  // namespace

StringReference TerminalMachine::ReadStringDescriptor(uint32_t address) {
    const uint8_t* p = Mem(address, 4);
    return {GetWord(p), GetWord(p + 2)};
}

ResolvedString TerminalMachine::Resolve(StringReference reference) {
    return LocalStack(*this, memory).Resolve(reference);
}

StringReference TerminalMachine::PopStringRef() {
    LocalStack stack(*this, memory);
    const StringReference reference = stack.PopReference();
    stack.Save();
    return reference;
}

uint32_t TerminalMachine::CopyToWorkBuffer(ResolvedString s, uint32_t offset) {
    return LocalStack(*this, memory).CopyToWorkBuffer(s, offset);
}

uint32_t TerminalMachine::GetCString(uint32_t referenceAddress) {
    return CopyToWorkBuffer(GetString(referenceAddress));
}

uint32_t TerminalMachine::PopStringToBuffer() { return CopyToWorkBuffer(PopString()); }

void TerminalMachine::StoreString(StringReference destination, uint32_t length) {
    if (destination.address == 0) return;
    length = std::min(length, MaxStringLength);
    // While the RAM heap's chain is known, the memory is read from the machine's own field.
    LocalStack memoryOf(*this, ramHeapKnown_ ? knownMemory_ : memory);  // SP is not changed here
    if (destination.IsDynamic()) {
        const uint16_t variable = destination.address;
        uint8_t* const word = memoryOf.At(variable, 2);
        // A RAM variable (below the heap) whose block already has the new length: the free and
        // the allocation would give it the same block (nothing free before it) and leave every
        // header as it stands.
        if (ramHeapKnown_ && length != 0 && variable + 2u <= ramHeapStart) {
            const uint32_t n = std::min(length, MaxDynamicString);
            if (ReuseKnownRamBlock(GetWord(word), n)) {
                CopyBytes(knownMemory_ + GetWord(word) + 2, workBuffer, n);
                return;
            }
        }
        FreeString(GetWord(word));
        PutWord(word, 0);
        // The RAM end, whatever the free made of the chain's state.
        const uint32_t end = RamEnd();
        if (variable < end && variable + 2u > ramHeapStart) ForgetRamHeap();
        if (length == 0) return;  // an empty dynamic string holds no block
        // A dynamic string's header keeps 14 bits of length.
        length = std::min(length, MaxDynamicString);
        // Permanent EEPROM variables get permanent EEPROM blocks, everything else RAM blocks.
        const bool ram = variable < end || IsTemporaryEepromBlock(variable);
        const uint16_t block = ram ? AllocRam(length) : AllocEeprom(length, false);
        if (block == 0) RaisePCodeError(pcOutOfMemory);
        PutWord(word, uint16_t(block - 2));
        CopyBytes(memoryOf.At(block, length), workBuffer, length);
        return;
    }
    const uint32_t size = destination.word1;
    const uint32_t copied = std::min(length, size);
    uint8_t* to = memoryOf.At(destination.address, size);
    NoteStore(destination.address, size);
    std::memcpy(to, workBuffer, copied);
    std::memset(to + copied, 0, size - copied);
}

// ---- Heaps ------------------------------------------------------------------------------------

uint16_t TerminalMachine::FirstFit(uint8_t* mem, uint16_t start, uint16_t end, uint32_t size,
                                   uint16_t usedHeader, bool eeprom, bool& reachedEnd,
                                   uint32_t* found, uint32_t* foundSize) {
    reachedEnd = false;
    if (start > end) HeapError(eeprom);
    uint32_t h = start;
    while (h != end) {
        // h < end <= 0xFFFF: the header read here lies within the memory; a header that does
        // not fit before the end makes the block's end pass it.
        const uint16_t header = GetWord(mem + h);
        const uint32_t s = BlockSize(header, eeprom);
        const uint32_t next = h + 2 + s;
        if (next > end) HeapError(eeprom);
        // A remainder of a single byte cannot hold a header, so such a block is skipped.
        if ((header & FreeBit) && s >= size && s != size + 1) {
            PutWord(mem + h, usedHeader);
            if (s > size) PutWord(mem + h + 2 + size, uint16_t((s - size - 2) | FreeBit));
            if (found) *found = h;
            if (foundSize) *foundSize = s;
            return uint16_t(h + 2);
        }
        h = next;
    }
    reachedEnd = true;
    return 0;
}

uint16_t TerminalMachine::AllocRam(uint32_t size) {
    if (size >= 0x8000) return 0;
    bool full = false;
    if (!ramHeapKnown_) {
        const uint16_t block =
            FirstFit(memory, ramHeapStart, ramEnd, size, uint16_t(size), false, full);
        if (full) return AllocEeprom(size, true);
        return block;
    }
    // The blocks before firstFree_ are used: first fit passes them all.
    uint32_t h = 0;
    uint32_t s = 0;
    const uint16_t block =
        FirstFit(knownMemory_, uint16_t(firstFree_), uint16_t(knownEnd_), size, uint16_t(size), false,
                 full, &h, &s);
    if (full) return AllocEeprom(size, true);
    NoteKnownAllocation(h, s, size);
    return block;
}

void TerminalMachine::NoteKnownAllocation(uint32_t h, uint32_t s, uint32_t size) {
    uint32_t after = h + 2 + s;
    if (s > size) {
        after = h + 2 + size;
        MarkBlockStart(after);
        // The rest and a free block behind it (two blocks too large to merge before) make a
        // run that the next merge may change: the chain is walked again.
        if (h + 2 + s != knownEnd_ && (GetWord(knownMemory_ + h + 2 + s) & FreeBit))
            ForgetRamHeap();
    }
    if (h == firstFree_) firstFree_ = after;
}

uint16_t TerminalMachine::AllocEeprom(uint32_t size, bool temporary) {
    if (size > 0x3FFF) return 0;
    bool full = false;
    return FirstFit(memory, eepromHeapStart, eepromEnd, size,
                    uint16_t(size | (temporary ? TemporaryBit : 0)), true, full);
}

void TerminalMachine::MergeFreeBlocks(uint16_t start, uint16_t end, bool eeprom) {
    if (start > end) HeapError(eeprom);
    uint8_t* const mem = memory;
    uint32_t h = start;
    while (h != end) {
        // h < end <= 0xFFFF: the header read here lies within the memory; a header that does
        // not fit before the end makes the block's end pass it.
        const uint16_t header = GetWord(mem + h);
        uint32_t s = BlockSize(header, eeprom);
        if (h + 2 + s > end) HeapError(eeprom);
        if (header & FreeBit) {
            // Absorb the following free blocks while the size still fits the header's 15 bits.
            for (;;) {
                const uint32_t next = h + 2 + s;
                if (next == end || next + 2 > end) break;
                const uint16_t nextHeader = GetWord(mem + next);
                if (!(nextHeader & FreeBit)) break;
                const uint32_t merged = s + 2 + (nextHeader & 0x7FFF);
                if (merged > 0x7FFF || h + 2 + merged > end) break;
                s = merged;
            }
            PutWord(mem + h, uint16_t(s | FreeBit));
        }
        h += 2 + s;
    }
}

void TerminalMachine::FreeBlock(uint16_t dataAddress) {
    if (dataAddress == 0) return;
    const uint32_t header = uint32_t(dataAddress) - 2;
    if (ramHeapKnown_ && dataAddress < knownEnd_) return FreeKnownRamBlock(header);
    const bool eeprom = dataAddress >= ramEnd;
    const uint16_t start = eeprom ? eepromHeapStart : ramHeapStart;
    const uint16_t end = eeprom ? eepromEnd : ramEnd;
    if (eeprom && (dataAddress < 2 || header < eepromHeapStart)) return;
    // The block must be one of the heap's chain: marking anything else would corrupt memory.
    // The walk that finds it also notes where the merge after the free must begin: at the run
    // of free blocks right before it, unless an earlier run holds two free blocks side by side
    // (the merge would change it), in which case the merge walks the whole heap. The blocks
    // before that point pass the merge unchanged, so the result is the same either way.
    bool found = false;
    uint32_t runStart = start;    // the first block after the last used one
    bool pairInRun = false;       // that run has two free blocks side by side
    bool pairBefore = false;      // an earlier run had
    bool previousFree = false;
    if (start > end) HeapError(eeprom);
    uint8_t* const mem = memory;
    for (uint32_t h = start; h != end;) {
        // h < end <= 0xFFFF: the header read here lies within the memory; a header that does
        // not fit before the end makes the block's end pass it.
        const uint16_t value = GetWord(mem + h);
        const uint32_t next = h + 2 + BlockSize(value, eeprom);
        if (next > end) HeapError(eeprom);
        if (h == header) {
            found = true;
            break;
        }
        if (h > header) break;
        if (value & FreeBit) {
            pairInRun |= previousFree;
            previousFree = true;
        } else {
            pairBefore |= pairInRun;
            pairInRun = false;
            previousFree = false;
            runStart = next;
        }
        h = next;
    }
    if (!found) HeapError(eeprom);
    const uint16_t value = GetWord(mem + header);
    if (value & FreeBit) {
        if (eeprom) throw FatalError("Attempt to free an EEPROM block twice in Terminal program");
        throw FatalError("Attempt to free a RAM block twice in Terminal program");
    }
    PutWord(mem + header, uint16_t(BlockSize(value, eeprom) | FreeBit));
    MergeFreeBlocks(pairBefore ? start : uint16_t(runStart), end, eeprom);
    // The two walks passed every block of the chain.
    if (!eeprom) LearnRamHeap();
}

void TerminalMachine::LearnRamHeap() {
    if (!running_ || !ramHeapIndexEnabled) return;
    // A single free between two forgettings would pay for the marking alone.
    if (ramHeapWalks_ < 2) ++ramHeapWalks_;
    if (ramHeapWalks_ < 2) return;
    // Stack and frame stores that the run loop makes without a look at the heap reach 19 bytes
    // past FP at most (a Long local at FP + 15), FP lies at or below SP and SP rises only to the
    // stack limit; below FP they wrap from 0xFFEB up. A failing instruction writes its error
    // into the system variables.
    const uint32_t reach = std::max<uint32_t>(stackLimit, sp) + 19;
    if (ramHeapStart < reach || ramHeapStart < uint32_t(dataStart) + SystemVariablesSize ||
        ramEnd > 0xFFEB || ramHeapStart > ramEnd)
        return;
    if (!blockStarts_) blockStarts_ = std::make_unique<uint64_t[]>(MemorySize / 64);
    UnmarkBlockStarts(ramHeapStart, ramEnd);
    firstFree_ = ramEnd;
    for (uint32_t h = ramHeapStart; h != ramEnd;) {
        const uint16_t header = GetWord(memory + h);
        MarkBlockStart(h);
        if ((header & FreeBit) && firstFree_ == ramEnd) firstFree_ = h;
        h += 2 + (header & 0x7FFF);
    }
    ramHeapKnown_ = true;
    knownEnd_ = ramEnd;
    knownMemory_ = memory;
}

void TerminalMachine::UnmarkBlockStarts(uint32_t from, uint32_t to) {
    if (from >= to) return;
    const uint32_t first = from >> 6;
    const uint32_t last = (to - 1) >> 6;
    const uint64_t fromOn = ~uint64_t(0) << (from & 63);
    const uint64_t upTo = ~uint64_t(0) >> (63 - ((to - 1) & 63));
    if (first == last) {
        blockStarts_[first] &= ~(fromOn & upTo);
        return;
    }
    blockStarts_[first] &= ~fromOn;
    for (uint32_t w = first + 1; w < last; ++w) blockStarts_[w] = 0;
    blockStarts_[last] &= ~upTo;
}

uint32_t TerminalMachine::PreviousBlock(uint32_t h) const {
    uint32_t w = (h - 1) >> 6;
    uint64_t bits = blockStarts_[w] & (~uint64_t(0) >> (63 - ((h - 1) & 63)));
    while (bits == 0) bits = blockStarts_[--w];  // the heap's start is marked
    return w * 64 + 63 - uint32_t(std::countl_zero(bits));
}

void TerminalMachine::FreeKnownRamBlock(uint32_t header) {
    // The walk would find nothing wrong before the block, nor the block unless it starts one.
    if (header < ramHeapStart || header >= knownEnd_ || !IsBlockStart(header)) HeapError(false);
    uint8_t* const mem = knownMemory_;
    const uint16_t value = GetWord(mem + header);
    if (value & FreeBit) throw FatalError("Attempt to free a RAM block twice in Terminal program");
    PutWord(mem + header, uint16_t(value | FreeBit));
    // Every other run of free blocks stands as a merge leaves it: the merge changes only the run
    // that now holds the block. Its headers but the first are unmarked on the way.
    uint32_t runStart = header;
    while (runStart != ramHeapStart) {
        const uint32_t previous = PreviousBlock(runStart);
        if (!(GetWord(mem + previous) & FreeBit)) break;
        UnmarkBlockStart(runStart);
        runStart = previous;
    }
    uint32_t runEnd = header + 2 + value;
    for (uint16_t h; runEnd != knownEnd_ && ((h = GetWord(mem + runEnd)) & FreeBit);) {
        UnmarkBlockStart(runEnd);
        runEnd += 2 + (h & 0x7FFF);
    }
    firstFree_ = std::min(firstFree_, runStart);
    // A run that fits one header becomes one block.
    if (runEnd - runStart - 2 <= 0x7FFF) {
        PutWord(mem + runStart, uint16_t((runEnd - runStart - 2) | FreeBit));
        return;
    }
    MergeFreeBlocks(uint16_t(runStart), uint16_t(runEnd), false);
    for (uint32_t h = runStart; h != runEnd; h += 2 + (GetWord(mem + h) & 0x7FFF))
        MarkBlockStart(h);
}

bool TerminalMachine::ReuseKnownRamBlock(uint32_t header, uint32_t size) {
    if (header == 0 || header < ramHeapStart || header + 2 >= knownEnd_ || !IsBlockStart(header))
        return false;
    uint8_t* const mem = knownMemory_;
    if (GetWord(mem + header) != size) return false;  // used, of this size
    const uint32_t next = header + 2 + size;
    if (next > knownEnd_) return false;
    // First fit from firstFree_ must pass every block before this one: no free block there
    // takes the size, and the one right before it is used, so that the freed block starts its
    // run of free blocks.
    bool previousFree = false;
    uint32_t h = firstFree_;
    for (; h < header; h += 2 + (GetWord(mem + h) & 0x7FFF)) {
        const uint16_t value = GetWord(mem + h);
        previousFree = value & FreeBit;
        const uint32_t s = value & 0x7FFF;
        if (previousFree && s >= size && s != size + 1) return false;
    }
    if (h != header && firstFree_ < header) return false;
    if (previousFree) return false;
    if (next != knownEnd_ && (GetWord(mem + next) & FreeBit)) {
        // A free block behind it: the merge would take it in whole (one header, nothing free
        // behind it) and the split give it back with its own header.
        const uint32_t after = next + 2 + (GetWord(mem + next) & 0x7FFF);
        if (after - header - 2 > 0x7FFF ||
            (after != knownEnd_ && (GetWord(mem + after) & FreeBit)))
            return false;
    }
    // The free moved firstFree_ back to the block when it lay past it, and the allocation that
    // found the block there moved it past it.
    if (firstFree_ >= header) firstFree_ = next;
    return true;
}

bool TerminalMachine::StoreKnownShort(uint8_t* mem, uint32_t variable, uint32_t length) {
    uint8_t* const word = mem + variable;
    const uint32_t old = GetWord(word);
    if (old != 0) {
        if (!ReuseKnownRamBlock(old, length)) return false;
        CopyBytes(mem + old + 2, workBuffer, length);
        return true;
    }
    // The free of nothing, the emptied variable and AllocRam's first fit from the first free
    // block, as StoreString makes them; a full heap (the EEPROM heap's turn) or a broken chain
    // (its error) is left to StoreString.
    const uint32_t end = knownEnd_;
    uint32_t h = firstFree_;
    uint32_t s;
    for (;;) {
        if (h == end) return false;
        const uint16_t header = GetWord(mem + h);
        s = header & 0x7FFF;
        if (h + 2 + s > end) return false;
        if ((header & FreeBit) && s >= length && s != length + 1) break;
        h += 2 + s;
    }
    // The headers as FirstFit writes them, then AllocRam's book-keeping.
    PutWord(mem + h, uint16_t(length));
    if (s > length) PutWord(mem + h + 2 + length, uint16_t((s - length - 2) | FreeBit));
    NoteKnownAllocation(h, s, length);
    PutWord(word, uint16_t(h));
    CopyBytes(mem + h + 2, workBuffer, length);
    return true;
}

bool TerminalMachine::IsTemporaryEepromBlock(uint16_t address) {
    if (address < eepromHeapStart) return false;
    if (eepromHeapStart > eepromEnd) HeapError(true);
    for (uint32_t h = eepromHeapStart; h != eepromEnd;) {
        if (h + 2 > eepromEnd) HeapError(true);
        const uint16_t header = ReadWord(h);
        const uint32_t next = h + 2 + BlockSize(header, true);
        if (next > eepromEnd) HeapError(true);
        if (address < next) return !(header & FreeBit) && (header & TemporaryBit);
        h = next;
    }
    return false;
}

void TerminalMachine::FreeTemporaryBlocks() {
    if (eepromHeapStart > eepromEnd) HeapError(true);
    bool freed = false;
    for (uint32_t h = eepromHeapStart; h != eepromEnd;) {
        if (h + 2 > eepromEnd) HeapError(true);
        const uint16_t header = ReadWord(h);
        const uint32_t size = BlockSize(header, true);
        const uint32_t next = h + 2 + size;
        if (next > eepromEnd) HeapError(true);
        if (!(header & FreeBit) && (header & TemporaryBit)) {
            WriteWord(h, uint16_t(size | FreeBit));
            freed = true;
        }
        h = next;
    }
    if (freed) MergeFreeBlocks(eepromHeapStart, eepromEnd, true);
}

// ---- String instructions ----------------------------------------------------------------------

namespace {

bool IsTrimmed(uint8_t c) { return c == 0x20 || c == 0; }

// One function an instruction, each with the stack pops, string resolution, copies and heap
// walks it makes inlined into it: on short strings their calls cost as much as their work, and a
// function of its own saves only the registers its own work needs. The stack lives in locals
// (LocalStack) and goes back to the machine before a store into a string and at the end.
#define VQ_STRING_INSTRUCTION(name) [[gnu::flatten]] void name(TerminalMachine& m, uint8_t* mem)

void PushReference(LocalStack& stack, uint16_t length, uint16_t address) {
    stack.PushWord(length);
    stack.PushWord(address);
}

VQ_STRING_INSTRUCTION(CopyString) {
    LocalStack stack(m, mem);
    const StringReference destination = stack.PopReference();
    const uint32_t n = stack.CopyToWorkBuffer(stack.PopString());
    stack.Save();
    m.StoreString(destination, n);
}

// FREE$ once its operand, the variable's address, is popped and SP saved. True when it wrote
// nothing but the variable and blocks of the known RAM heap chain.
[[gnu::always_inline]] inline bool FreeVariable(TerminalMachine& m, LocalStack& stack,
                                                uint16_t variable) {
    uint8_t* const word = stack.At(variable, 2);
    const bool known = m.FreesInKnownChain(TerminalMachine::GetWord(word));
    m.FreeString(TerminalMachine::GetWord(word));
    TerminalMachine::PutWord(word, 0);
    m.NoteStore(variable, 2);
    return known;
}

// The whole instructions behind AddShortStrings and RepeatShortCharacter, kept out of them.
[[gnu::noinline]] VQ_STRING_INSTRUCTION(AddStrings) {
    LocalStack stack(m, mem);
    const StringReference destination = stack.PopReference();
    const ResolvedString right = stack.PopString();
    const ResolvedString left = stack.PopString();
    // Right is cut so that the total stays within the longest string.
    const uint32_t n = stack.CopyToWorkBuffer(left);
    const uint32_t total = n + stack.CopyToWorkBuffer(right, n);
    stack.Save();
    m.StoreString(destination, total);
}

VQ_STRING_INSTRUCTION(MidString) {
    LocalStack stack(m, mem);
    const int16_t count = int16_t(stack.PopWord());
    const int16_t start = int16_t(stack.PopWord());
    const ResolvedString s = stack.PopString();
    if (start <= 0 || count < 0) stack.Fail(pcBadStringCall);
    if (s.length < start) {
        PushReference(stack, 0, 0);
    } else {
        const uint16_t n = uint16_t(std::min<int32_t>(count, s.length - start + 1));
        PushReference(stack, n, uint16_t(s.address + start - 1));
    }
    stack.Save();
}

template <bool Left>
VQ_STRING_INSTRUCTION(LeftOrRightString) {
    LocalStack stack(m, mem);
    const int16_t count = int16_t(stack.PopWord());
    const ResolvedString s = stack.PopString();
    if (count < 0) stack.Fail(pcBadStringCall);
    if (count == 0) {
        PushReference(stack, 0, 0);
    } else {
        const uint16_t n = std::min<uint16_t>(uint16_t(count), s.length);
        PushReference(stack, n, Left ? s.address : uint16_t(s.address + s.length - n));
    }
    stack.Save();
}

template <bool Left>
VQ_STRING_INSTRUCTION(TrimString) {
    LocalStack stack(m, mem);
    const ResolvedString s = stack.PopString();
    const uint8_t* text = stack.At(s.address, s.length);
    uint32_t first = 0;
    uint32_t last = s.length;
    if (Left) {
        while (first < last && IsTrimmed(text[first])) ++first;
    } else {
        while (last > first && IsTrimmed(text[last - 1])) --last;
    }
    if (first == last)
        PushReference(stack, 0, 0);
    else
        PushReference(stack, uint16_t(last - first), uint16_t(s.address + first));
    stack.Save();
}

template <bool Upper>
VQ_STRING_INSTRUCTION(ChangeCase) {
    LocalStack stack(m, mem);
    const StringReference destination = stack.PopReference();
    const uint32_t n = stack.CopyToWorkBuffer(stack.PopString());
    // ASCII letters only, up to the first zero byte; the stored length is the full length.
    for (uint32_t i = 0; i < n && m.workBuffer[i] != 0; ++i) {
        uint8_t& c = m.workBuffer[i];
        if (Upper && c >= 'a' && c <= 'z') c = uint8_t(c - 32);
        if (!Upper && c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
    }
    stack.Save();
    m.StoreString(destination, n);
}

[[gnu::noinline]] VQ_STRING_INSTRUCTION(RepeatCharacter) {
    LocalStack stack(m, mem);
    const StringReference destination = stack.PopReference();
    const uint8_t character = stack.PopByte();
    const int16_t count = int16_t(stack.PopWord());
    if (count < 0) stack.Fail(pcBadStringCall);
    const uint32_t n = std::min<uint32_t>(uint32_t(count), TerminalMachine::MaxStringLength);
    // Most repeats are a single character (CHR$).
    if (n == 1)
        m.workBuffer[0] = character;
    else
        std::memset(m.workBuffer, character, n);
    stack.Save();
    m.StoreString(destination, n);
}

VQ_STRING_INSTRUCTION(FirstCharacterCode) {
    LocalStack stack(m, mem);
    const ResolvedString s = stack.PopString();
    if (s.length == 0) stack.Fail(pcBadStringCall);
    const uint8_t first = *stack.At(s.address, 1);
    stack.PushByte(first);
    stack.Save();
}

VQ_STRING_INSTRUCTION(StringLength) {
    LocalStack stack(m, mem);
    stack.PushWord(stack.PopString().length);
    stack.Save();
}

VQ_STRING_INSTRUCTION(CompareStrings) {
    LocalStack stack(m, mem);
    const ResolvedString right = stack.PopString();
    const ResolvedString left = stack.PopString();
    const uint8_t* l = stack.At(left.address, left.length);
    const uint8_t* r = stack.At(right.address, right.length);
    const uint32_t common = std::min(left.length, right.length);
    int result = 0;
    const int bytes = common ? std::memcmp(l, r, common) : 0;  // unsigned byte order
    if (bytes != 0)
        result = bytes > 0 ? 1 : -1;
    else if (left.length != right.length)
        result = left.length > right.length ? 1 : -1;
    stack.PushWord(uint16_t(int16_t(result)));
    stack.PushWord(0);
    stack.Save();
}

}  // namespace

namespace {

// FREE$ once the variable's address is popped, as the whole instruction makes it.
[[gnu::noinline, gnu::flatten]] bool FreeVariableOutOfLine(TerminalMachine& m, uint8_t* mem,
                                                           uint16_t variable) {
    LocalStack stack(m, mem);
    return FreeVariable(m, stack, variable);
}

}  // namespace

bool TerminalMachine::FreeStringVariableAt(uint8_t* mem, uint16_t variable) {
    if (FreeKnownShort(mem, variable)) return true;
    return FreeVariableOutOfLine(*this, mem, variable);
}

void TerminalMachine::FreeStringVariable(TerminalMachine& m, uint8_t* mem) {
    LocalStack stack(m, mem);
    const uint16_t variable = stack.PopWord();
    stack.Save();
    m.FreeStringVariableAt(mem, variable);
}

bool TerminalMachine::FreeKnownShort(uint8_t* mem, uint16_t variable) {
    if (!ramHeapKnown_ || variable > MemorySize - 2) return false;
    uint8_t* const word = mem + variable;
    const uint32_t header = GetWord(word);
    // A used block of the chain (FreeKnownRamBlock's checks pass).
    if (header < ramHeapStart || header + 2 >= knownEnd_ || !IsBlockStart(header)) return false;
    const uint32_t value = GetWord(mem + header);
    if (value & FreeBit) return false;
    // The run of free blocks that the free makes: FreeKnownRamBlock's walks, which here find at
    // most one free block before the block and one behind it.
    uint32_t runStart = header;
    if (header != ramHeapStart) {
        const uint32_t previous = PreviousBlock(header);
        if (GetWord(mem + previous) & FreeBit) {
            if (previous != ramHeapStart && (GetWord(mem + PreviousBlock(previous)) & FreeBit))
                return false;
            runStart = previous;
        }
    }
    uint32_t runEnd = header + 2 + value;
    uint32_t behind = 0;
    if (runEnd != knownEnd_) {
        const uint32_t next = GetWord(mem + runEnd);
        if (next & FreeBit) {
            behind = runEnd;
            runEnd += 2 + (next & 0x7FFF);
            if (runEnd != knownEnd_ && (GetWord(mem + runEnd) & FreeBit)) return false;
        }
    }
    if (runEnd - runStart - 2 > 0x7FFF) return false;
    PutWord(mem + header, uint16_t(value | FreeBit));
    if (runStart != header) UnmarkBlockStart(header);
    if (behind != 0) UnmarkBlockStart(behind);
    firstFree_ = std::min(firstFree_, runStart);
    PutWord(mem + runStart, uint16_t((runEnd - runStart - 2) | FreeBit));
    PutWord(word, 0);
    NoteStore(variable, 2);
    return true;
}

namespace {

// A string of up to 16 bytes resolved from the reference at `at` without a check that can fail:
// false where the whole instruction must resolve it (a longer string, an address that its
// checks would reject).
[[gnu::always_inline]] inline bool ResolveShort(const uint8_t* mem, uint32_t at, uint32_t& length,
                                                uint32_t& address) {
    const uint32_t word1 = TerminalMachine::GetWord(mem + at);
    address = TerminalMachine::GetWord(mem + at + 2);
    length = word1;
    if (word1 >= 0xFF00) {
        if (address > TerminalMachine::MemorySize - 2) return false;
        const uint32_t header = TerminalMachine::GetWord(mem + address);
        length = 0;
        address = 0;
        if (header != 0) {
            // The text's address as a word: a header at 0xFFFE would wrap it to 0.
            if (header + 2 >= TerminalMachine::MemorySize) return false;
            length = TerminalMachine::GetWord(mem + header) & 0x3FFF;
            address = header + 2;
        }
    }
    return length <= 16 && address + length <= TerminalMachine::MemorySize;
}

// Writes n bytes (1 to 16) of the value c.
[[gnu::always_inline]] inline void FillBytes(uint8_t* to, uint8_t c, uint32_t n) {
    const uint64_t bytes = uint64_t(c) * 0x0101010101010101u;
    if (n >= 8) {
        std::memcpy(to, &bytes, 8);
        std::memcpy(to + n - 8, &bytes, 8);
    } else if (n >= 4) {
        std::memcpy(to, &bytes, 4);
        std::memcpy(to + n - 4, &bytes, 4);
    } else {
        to[0] = c;
        to[n / 2] = c;
        to[n - 1] = c;
    }
}

// The whole store, out of line: the short instructions' rare paths call nothing else.
[[gnu::noinline]] void StoreStringOutOfLine(TerminalMachine& m, StringReference destination,
                                            uint32_t length) {
    m.StoreString(destination, length);
}

// The destination of ADD$ and STRING$ at `at` when the short paths may store into it: a dynamic
// variable below the RAM heap, whose chain is known.
[[gnu::always_inline]] inline bool ShortDestination(const TerminalMachine& m, const uint8_t* mem,
                                                    uint32_t at, uint32_t& variable) {
    variable = TerminalMachine::GetWord(mem + at + 2);
    return TerminalMachine::GetWord(mem + at) >= 0xFF00 && variable != 0 &&
           variable + 2 <= m.ramHeapStart;
}

}  // namespace

void TerminalMachine::AddShortStrings(TerminalMachine& m, uint8_t* mem) {
    // The three references' pops pass their checks together when the first and the last do.
    const uint32_t sp = m.sp;
    uint32_t variable, rightLength, rightAddress, leftLength, leftAddress;
    if (!m.ramHeapKnown_ || sp < 12 || sp - 2 > m.stackLimit ||
        !ShortDestination(m, mem, sp - 4, variable) ||
        !ResolveShort(mem, sp - 8, rightLength, rightAddress) ||
        !ResolveShort(mem, sp - 12, leftLength, leftAddress))
        return AddStrings(m, mem);
    uint8_t* const buffer = m.workBuffer;
    CopyBytes(buffer, mem + leftAddress, leftLength);
    CopyBytes(buffer + leftLength, mem + rightAddress, rightLength);
    const uint32_t total = leftLength + rightLength;
    buffer[total] = 0;
    m.sp = uint16_t(sp - 12);
    if (total == 0 || !m.StoreKnownShort(mem, variable, total))
        StoreStringOutOfLine(m, {0xFFFF, uint16_t(variable)}, total);
}

void TerminalMachine::RepeatShortCharacter(TerminalMachine& m, uint8_t* mem) {
    // The reference, the character and the count: 7 bytes.
    const uint32_t sp = m.sp;
    uint32_t variable;
    if (!m.ramHeapKnown_ || sp < 7 || sp - 2 > m.stackLimit ||
        !ShortDestination(m, mem, sp - 4, variable))
        return RepeatCharacter(m, mem);
    const uint32_t count = GetWord(mem + sp - 7);
    if (count - 1 >= 16) return RepeatCharacter(m, mem);
    FillBytes(m.workBuffer, mem[sp - 5], count);
    m.sp = uint16_t(sp - 7);
    if (!m.StoreKnownShort(mem, variable, count))
        StoreStringOutOfLine(m, {0xFFFF, uint16_t(variable)}, count);
}

[[gnu::flatten]] void TerminalMachine::LengthOfMid(uint8_t* mem) {
    MidString(*this, mem);
    StringLength(*this, mem);
}

namespace {

// STRL$ and HEX$ lie among the string opcodes but are number instructions.
void NotAStringInstruction(TerminalMachine&, uint8_t*) { VQ_INTERNAL_ERROR(); }

#undef VQ_STRING_INSTRUCTION

}  // namespace

const TerminalMachine::StringInstructionTable TerminalMachine::stringInstructions_ = {
    CopyString,                // COPY$
    FreeStringVariable,        // FREE$
    AddShortStrings,           // ADD$
    MidString,                 // MID$
    LeftOrRightString<true>,   // LEFT$
    LeftOrRightString<false>,  // RIGHT$
    TrimString<true>,          // LTRIM$
    TrimString<false>,         // RTRIM$
    ChangeCase<true>,          // UCASE$
    ChangeCase<false>,         // LCASE$
    RepeatShortCharacter,      // STRING$
    NotAStringInstruction,     // STRL$
    NotAStringInstruction,     // HEX$
    FirstCharacterCode,        // ASC$
    StringLength,              // LEN$
    CompareStrings,            // COMP$
};
static_assert(uint8_t(Opcode::COPY_S) == TerminalMachine::FirstStringOpcode &&
              uint8_t(Opcode::COMP_S) - uint8_t(Opcode::COPY_S) + 1 == 16 &&
              uint8_t(Opcode::LEN_S) - uint8_t(Opcode::COPY_S) == 14 &&
              uint8_t(Opcode::STRING_S) - uint8_t(Opcode::COPY_S) == 10 &&
              uint8_t(Opcode::STRL_S) - uint8_t(Opcode::COPY_S) == 11);

}  // namespace machine
