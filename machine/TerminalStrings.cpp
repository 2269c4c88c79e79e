// String references, the RAM and EEPROM heaps and the string instructions.
//
// A heap is a chain of blocks from its start to its end (exclusive); each block is a 2-byte
// big-endian header and its data. Free: bit 15 set, bits 0-14 the size. Used: bits 0-14 the size
// in the RAM heap; in the EEPROM heap bit 14 marks a temporary block (one that a RAM allocation
// placed there) and bits 0-13 are the size.
#include <algorithm>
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

StringReference TerminalMachine::ReadStringDescriptor(uint32_t address) {
    const uint8_t* p = Mem(address, 4);
    return {GetWord(p), GetWord(p + 2)};
}

ResolvedString TerminalMachine::Resolve(StringReference reference) {
    if (!reference.IsDynamic()) return {reference.word1, reference.address};
    const uint16_t header = ReadWord(reference.address);
    if (header == 0) return {0, 0};
    return {uint16_t(ReadWord(header) & 0x3FFF), uint16_t(header + 2)};
}

StringReference TerminalMachine::PopStringRef() {
    // Both pops pass their checks when SP - 4 and SP - 2 lie between 0 and the limit: one
    // check for the two. Otherwise they run one by one, so that a failure leaves SP as it would.
    if (sp >= 4 && uint32_t(sp) - 2 <= stackLimit) {
        const uint8_t* top = memory + sp - 4;
        sp = uint16_t(sp - 4);
        return {GetWord(top), GetWord(top + 2)};
    }
    const uint16_t address = PopWord();
    const uint16_t word1 = PopWord();
    return {word1, address};
}

uint32_t TerminalMachine::CopyToWorkBuffer(ResolvedString s, uint32_t offset) {
    const uint32_t n = std::min<uint32_t>(s.length, WorkBufferSize - offset);
    CopyBytes(workBuffer + offset, Mem(s.address, n), n);
    workBuffer[offset + n] = 0;
    return n;
}

uint32_t TerminalMachine::GetCString(uint32_t referenceAddress) {
    return CopyToWorkBuffer(GetString(referenceAddress));
}

uint32_t TerminalMachine::PopStringToBuffer() { return CopyToWorkBuffer(PopString()); }

void TerminalMachine::StoreString(StringReference destination, uint32_t length) {
    if (destination.address == 0) return;
    length = std::min(length, MaxStringLength);
    if (destination.IsDynamic()) {
        const uint16_t variable = destination.address;
        FreeString(ReadWord(variable));
        WriteWord(variable, 0);
        if (length == 0) return;  // an empty dynamic string holds no block
        // A dynamic string's header keeps 14 bits of length.
        length = std::min(length, MaxDynamicString);
        // Permanent EEPROM variables get permanent EEPROM blocks, everything else RAM blocks.
        const bool ram = variable < ramEnd || IsTemporaryEepromBlock(variable);
        const uint16_t block = ram ? AllocRam(length) : AllocEeprom(length, false);
        if (block == 0) RaisePCodeError(pcOutOfMemory);
        WriteWord(variable, uint16_t(block - 2));
        CopyBytes(Mem(block, length), workBuffer, length);
        return;
    }
    const uint32_t size = destination.word1;
    const uint32_t copied = std::min(length, size);
    uint8_t* to = Mem(destination.address, size);
    std::memcpy(to, workBuffer, copied);
    std::memset(to + copied, 0, size - copied);
}

// ---- Heaps ------------------------------------------------------------------------------------

uint16_t TerminalMachine::FirstFit(uint16_t start, uint16_t end, uint32_t size, uint16_t usedHeader,
                                   bool eeprom, bool& reachedEnd) {
    reachedEnd = false;
    if (start > end) HeapError(eeprom);
    uint8_t* const mem = memory;
    uint32_t h = start;
    while (h != end) {
        // end <= 0xFFFF: the headers read and written here lie within the memory.
        if (h + 2 > end) HeapError(eeprom);
        const uint16_t header = GetWord(mem + h);
        const uint32_t s = BlockSize(header, eeprom);
        const uint32_t next = h + 2 + s;
        if (next > end) HeapError(eeprom);
        // A remainder of a single byte cannot hold a header, so such a block is skipped.
        if ((header & FreeBit) && s >= size && s != size + 1) {
            PutWord(mem + h, usedHeader);
            if (s > size) PutWord(mem + h + 2 + size, uint16_t((s - size - 2) | FreeBit));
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
    const uint16_t block = FirstFit(ramHeapStart, ramEnd, size, uint16_t(size), false, full);
    if (full) return AllocEeprom(size, true);
    return block;
}

uint16_t TerminalMachine::AllocEeprom(uint32_t size, bool temporary) {
    if (size > 0x3FFF) return 0;
    bool full = false;
    return FirstFit(eepromHeapStart, eepromEnd, size,
                    uint16_t(size | (temporary ? TemporaryBit : 0)), true, full);
}

void TerminalMachine::MergeFreeBlocks(uint16_t start, uint16_t end, bool eeprom) {
    if (start > end) HeapError(eeprom);
    uint8_t* const mem = memory;
    uint32_t h = start;
    while (h != end) {
        // end <= 0xFFFF: the headers read and written here lie within the memory.
        if (h + 2 > end) HeapError(eeprom);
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
    const bool eeprom = dataAddress >= ramEnd;
    const uint32_t header = uint32_t(dataAddress) - 2;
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
        // end <= 0xFFFF: every header read below lies within the memory.
        if (h + 2 > end) HeapError(eeprom);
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

}  // namespace

// The stack pops, string resolution, copies and heap walks each instruction makes are inlined
// into it: on short strings their calls cost as much as their work.
[[gnu::flatten]] void TerminalMachine::ExecuteString(uint8_t opcode) {
    auto pushReference = [this](uint16_t length, uint16_t address) {
        PushWord(length);
        PushWord(address);
    };
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::COPY_S: {
        const StringReference destination = PopStringRef();
        StoreString(destination, PopStringToBuffer());
        break;
    }
    case Opcode::FREE_S: {
        const uint16_t variable = PopWord();
        FreeString(ReadWord(variable));
        WriteWord(variable, 0);
        break;
    }
    case Opcode::ADD_S: {
        const StringReference destination = PopStringRef();
        const ResolvedString right = PopString();
        const ResolvedString left = PopString();
        // Right is cut so that the total stays within the longest string.
        const uint32_t n = CopyToWorkBuffer(left);
        StoreString(destination, n + CopyToWorkBuffer(right, n));
        break;
    }
    case Opcode::MID_S: {
        const int16_t count = int16_t(PopWord());
        const int16_t start = int16_t(PopWord());
        const ResolvedString s = PopString();
        if (start <= 0 || count < 0) RaisePCodeError(pcBadStringCall);
        if (s.length < start) {
            pushReference(0, 0);
            break;
        }
        const uint16_t n = uint16_t(std::min<int32_t>(count, s.length - start + 1));
        pushReference(n, uint16_t(s.address + start - 1));
        break;
    }
    case Opcode::LEFT_S:
    case Opcode::RIGHT_S: {
        const int16_t count = int16_t(PopWord());
        const ResolvedString s = PopString();
        if (count < 0) RaisePCodeError(pcBadStringCall);
        if (count == 0) {
            pushReference(0, 0);
            break;
        }
        const uint16_t n = std::min<uint16_t>(uint16_t(count), s.length);
        const bool left = opcode == uint8_t(Opcode::LEFT_S);
        pushReference(n, left ? s.address : uint16_t(s.address + s.length - n));
        break;
    }
    case Opcode::LTRIM_S:
    case Opcode::RTRIM_S: {
        const ResolvedString s = PopString();
        const uint8_t* text = Mem(s.address, s.length);
        uint32_t first = 0;
        uint32_t last = s.length;
        if (opcode == uint8_t(Opcode::LTRIM_S)) {
            while (first < last && IsTrimmed(text[first])) ++first;
        } else {
            while (last > first && IsTrimmed(text[last - 1])) --last;
        }
        if (first == last)
            pushReference(0, 0);
        else
            pushReference(uint16_t(last - first), uint16_t(s.address + first));
        break;
    }
    case Opcode::UCASE_S:
    case Opcode::LCASE_S: {
        const StringReference destination = PopStringRef();
        const uint32_t n = PopStringToBuffer();
        // ASCII letters only, up to the first zero byte; the stored length is the full length.
        const bool upper = opcode == uint8_t(Opcode::UCASE_S);
        for (uint32_t i = 0; i < n && workBuffer[i] != 0; ++i) {
            uint8_t& c = workBuffer[i];
            if (upper && c >= 'a' && c <= 'z') c = uint8_t(c - 32);
            if (!upper && c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        }
        StoreString(destination, n);
        break;
    }
    case Opcode::STRING_S: {
        const StringReference destination = PopStringRef();
        const uint8_t character = PopByte();
        const int16_t count = int16_t(PopWord());
        if (count < 0) RaisePCodeError(pcBadStringCall);
        const uint32_t n = std::min<uint32_t>(uint32_t(count), MaxStringLength);
        std::memset(workBuffer, character, n);
        StoreString(destination, n);
        break;
    }
    case Opcode::ASC_S: {
        const ResolvedString s = PopString();
        if (s.length == 0) RaisePCodeError(pcBadStringCall);
        PushByte(ReadByte(s.address));
        break;
    }
    case Opcode::LEN_S:
        PushWord(PopString().length);
        break;
    case Opcode::COMP_S: {
        const ResolvedString right = PopString();
        const ResolvedString left = PopString();
        const uint8_t* l = Mem(left.address, left.length);
        const uint8_t* r = Mem(right.address, right.length);
        const uint32_t common = std::min(left.length, right.length);
        int result = 0;
        const int bytes = common ? std::memcmp(l, r, common) : 0;  // unsigned byte order
        if (bytes != 0)
            result = bytes > 0 ? 1 : -1;
        else if (left.length != right.length)
            result = left.length > right.length ? 1 : -1;
        PushWord(uint16_t(int16_t(result)));
        PushWord(0);
        break;
    }
    default:
        VQ_INTERNAL_ERROR();
    }
}

}  // namespace machine
