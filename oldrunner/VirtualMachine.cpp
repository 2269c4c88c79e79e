/*
 * Fetches P-code instructions, reserves stack room for them, runs them and turns each result into
 * a PC move, a retry or a return to the caller. Raise and CheckStackRoom leave an error code in
 * the machine's memory, and the step loop offers it to the program's own handler before giving up.
 * Stack, strings, arrays and both heaps share that one memory, so the string routines lean on the
 * heap allocator for their space. Damage found in a frame, a heap or an array descriptor leaves as
 * a FatalError instead of a step result.
 */
#include "oldrunner/VirtualMachine.h"

#include "oldrunner/Opcodes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace oldrunner {

namespace {

// Any fixed pair serves; the generator only has to be the same from run to run.
constexpr uint32_t kRandomStart = 0x2F6B1D35u;
// The top bit must stay set: a step that shifts out a 1 then leaves a nonzero state, and so does
// one that shifts a 0 out of a nonzero state, so the generator cannot run down to zero.
constexpr uint32_t kRandomFeedback = 0xD0000001u;

}  // namespace

// Text beyond 511 characters is cut off, as vsnprintf keeps one byte for the closing zero.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

VirtualMachine::VirtualMachine() : memory_(kMemorySize, 0) { random_ = kRandomStart; }

VirtualMachine::~VirtualMachine() = default;

// The two bytes wrap separately: the word at 0xFFFF takes its low byte from address 0.
uint16_t VirtualMachine::Word(uint32_t address) const {
    return uint16_t(Byte(address) << 8 | Byte(address + 1));
}

void VirtualMachine::SetWord(uint32_t address, uint16_t value) {
    SetByte(address, uint8_t(value >> 8));
    SetByte(address + 1, uint8_t(value));
}

uint32_t VirtualMachine::Long(uint32_t address) const {
    return uint32_t(Word(address)) << 16 | Word(address + 2);
}

void VirtualMachine::SetLong(uint32_t address, uint32_t value) {
    SetWord(address, uint16_t(value >> 16));
    SetWord(address + 2, uint16_t(value));
}

void VirtualMachine::CopyToMemory(uint32_t address, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) SetByte(address + uint32_t(i), bytes[i]);
}

void VirtualMachine::CopyFromMemory(uint32_t address, uint8_t* bytes, size_t count) const {
    for (size_t i = 0; i < count; ++i) bytes[i] = Byte(address + uint32_t(i));
}

void VirtualMachine::FillMemory(uint32_t address, uint8_t value, size_t count) {
    for (size_t i = 0; i < count; ++i) SetByte(address + uint32_t(i), value);
}

bool VirtualMachine::CheckStackRoom(uint32_t n) {
    // The sum is formed in 32 bits so that it cannot wrap past 0xFFFF. Filling the stack exactly
    // is allowed: with a limit of 0x100 and SP at 0xFC, 4 bytes pass and 5 raise the error.
    if (uint32_t(stackLimit) < uint32_t(sp) + n) {
        SetByte(PCodeErrorAddress(), pcStackOverflow);
        return true;
    }
    return false;
}

int VirtualMachine::RaiseOverflow(bool condition) {
    if (condition && OverflowCheckEnabled()) return Raise(pcOverflow);
    return kStepDone;
}

int VirtualMachine::Raise(uint8_t code) {
    SetByte(PCodeErrorAddress(), code);
    return kStepError;
}

int VirtualMachine::StackGrowth(uint8_t opcode, uint16_t at) const {
    if (opcode >= 0x80) return std::max(0, int(ShortFormEffect(opcode)));
    const auto op = Op(opcode);
    // The operand is a signed byte, so 0xFE means -2 and reserves nothing, while DUP below takes
    // its operand as an unsigned count.
    if (op == Op::ADDSP) return std::max(0, int(int8_t(code[at + 1u])));
    if (op == Op::DUP) return code[at + 1u];
    if (op == Op::SYSTEM) {
        switch (code[at + 1u]) {
        case 0x46: case 0x56: case 0x8C: case 0x8D: case 0x8E: return 2;
        case 0x98: case 0x99: return 4;
        default: return 0;
        }
    }
    return std::max(0, int(kOpcodes[opcode].effect));
}

void VirtualMachine::NeedCode(uint32_t at, uint32_t count) const {
    // The 64-bit sum keeps a large `at` from wrapping round and passing the check.
    if (uint64_t(at) + count > code.size())
        throw FatalError(Format("Code fetch past the end of the %s program at PC=%04X",
                                kindName.c_str(), pc));
}

int VirtualMachine::Step(uint32_t count, bool /*ignoreFirstBreakpoint*/) {
    uint32_t left = count == 0 ? 0x10000 : count;
    const bool terminal = IsTerminal();
    for (;;) {
        // The cursor lives in the system variables; a change asks the run loop to redraw.
        const uint16_t cursor = terminal ? Word(dataBase + 16u) : 0;
        NeedCode(pc, 1);
        const uint8_t opcode = code[pc];
        instructionLength = opcode < 0x80 ? kOpcodes[opcode].length : 1;
        NeedCode(pc, instructionLength);
        int result;
        // Room is checked before the handler runs, so an instruction refused here has changed
        // neither the stack nor the PC.
        if (CheckStackRoom(uint32_t(StackGrowth(opcode, pc))))
            result = kStepError;
        else
            result = opcode < 0x80 ? Execute(opcode) : ExecuteShortForm(opcode);
        // kStepContinue from the handler entry means the program takes the error itself, so the
        // loop goes on at the PC set there; otherwise the error is returned to the caller.
        if (result == kStepError && PCodeError() != pcPCodeDisabled && EnterErrorHandler() == kStepContinue)
            result = kStepContinue;
        // The word at FP-2 is the floor of the current frame: it may not lie below FP, and SP may
        // not have dropped below it. The test is skipped while FP is 0 and after an error or the
        // end.
        if (fp != 0 && result != kStepError && result != kStepEnd) {
            const uint16_t top = Word(uint16_t(fp - 2));
            if (top < fp)
                throw FatalError(Format("Frame boundary corruption in %s program at PC=%04X",
                                        kindName.c_str(), pc));
            if (sp < top)
                throw FatalError(Format("Frame boundary violation in %s program at PC=%04X",
                                        kindName.c_str(), pc));
        }
        if (result == kStepDone) {
            pc = uint16_t(pc + instructionLength);
        } else if (result == kStepScreen) {
            pc = uint16_t(pc + instructionLength);
            return kStepScreen;
        } else if (result == kStepScreenPending) {
            // The PC stays on this instruction, so the next Step runs it again once the caller has
            // redrawn; kStepScreen above has moved past it.
            return kStepScreen;
        } else if (result != kStepContinue) {
            return result;
        }
        if (terminal && Word(dataBase + 16u) != cursor) return kStepScreen;
        if (--left == 0) return kStepDone;
    }
}

int VirtualMachine::ExecuteShortForm(uint8_t opcode) {
    const int n = opcode & 0x0F;
    switch (opcode >> 4) {
    // The low four bits select an offset from FP. Those below FP stop short of the word at FP-2
    // that Step checks: with n = 15 a word occupies FP-4 and FP-3, and a long, based at FP-21,
    // occupies FP-6 to FP-3.
    case 0x8: return CheckStackRoom(2) ? kStepError : (PushWord(Word(uint16_t(fp - 19 + n))), 0);
    case 0x9: return CheckStackRoom(2) ? kStepError : (PushWord(Word(uint16_t(fp + n))), 0);
    case 0xA: return CheckStackRoom(4) ? kStepError : (PushLong(Long(uint16_t(fp - 21 + n))), 0);
    case 0xB: return CheckStackRoom(4) ? kStepError : (PushLong(Long(uint16_t(fp + n))), 0);
    case 0xC: SetWord(uint16_t(fp - 19 + n), PopWord()); return kStepDone;
    case 0xD: SetWord(uint16_t(fp + n), PopWord()); return kStepDone;
    case 0xE: SetLong(uint16_t(fp - 21 + n), PopLong()); return kStepDone;
    default: SetLong(uint16_t(fp + n), PopLong()); return kStepDone;
    }
}

// ---- heaps ----

uint16_t VirtualMachine::FirstFit(bool eeprom, uint32_t n, uint16_t flags) {
    const uint32_t end = eeprom ? eepromEnd : ramHeapEnd;
    const uint16_t sizeMask = eeprom ? 0x3FFF : 0x7FFF;
    uint32_t p = eeprom ? eepromHeapStart : ramHeapStart;
    while (p < end) {
        const uint16_t header = Word(p);
        const uint32_t size = header & sizeMask;
        if (p + 2 + size > end)
            throw FatalError(Format("Invalid %s heap in %s", eeprom ? "EEPROM" : "RAM", kindName.c_str()));
        // A block one byte larger than asked would leave a rest too small for a header.
        if ((header & 0x8000) && size >= n && size != n + 1) {
            // Writing the size without bit 15 marks the block used. Asking 10 bytes of a free
            // block of 20 leaves a free rest of 8, since its own header takes 2; an exact fit
            // leaves no rest.
            SetWord(p, uint16_t(n | flags));
            if (size > n) SetWord(p + 2 + n, uint16_t(0x8000 | (size - n - 2)));
            return uint16_t(p + 2);
        }
        p += 2 + size;
    }
    return 0;
}

uint16_t VirtualMachine::AllocateRam(uint32_t n) {
    // A larger size would run into the header's free bit.
    if (n > 0x7FFF) return 0;
    if (const uint16_t block = FirstFit(false, n, 0)) return block;
    // With the RAM heap full the block comes from EEPROM, marked temporary so that
    // FreeTemporaryBlocks can reclaim it.
    return AllocateEeprom(n, true);
}

uint16_t VirtualMachine::AllocateEeprom(uint32_t n, bool temporary) {
    if (n > 0x3FFF) return 0;
    return FirstFit(true, n, temporary ? 0x4000 : 0);
}

int VirtualMachine::MergeFreeBlocks(bool eeprom) {
    const uint32_t start = eeprom ? eepromHeapStart : ramHeapStart;
    const uint32_t end = eeprom ? eepromEnd : ramHeapEnd;
    const uint16_t sizeMask = eeprom ? 0x3FFF : 0x7FFF;
    const char* heap = eeprom ? "EEPROM" : "RAM";
    uint32_t p = start;
    while (p < end) {
        uint16_t header = Word(p);
        uint32_t size = header & sizeMask;
        if (p + 2 + size > end)
            throw FatalError(Format("Invalid %s heap in %s", heap, kindName.c_str()));
        if (header & 0x8000) {
            uint32_t next = p + 2 + size;
            // Joining also gains the neighbour's header: free blocks of 4 and 6 become one of 12.
            // It stops before the sum outgrows the size mask, which would spill into the flag
            // bits.
            while (next < end && (Word(next) & 0x8000) && size + 2 + (Word(next) & sizeMask) <= sizeMask) {
                const uint32_t nextSize = Word(next) & sizeMask;
                if (next + 2 + nextSize > end)
                    throw FatalError(Format("Invalid %s heap in %s", heap, kindName.c_str()));
                size += 2 + nextSize;
                next = p + 2 + size;
            }
            SetWord(p, uint16_t(0x8000 | size));
        }
        p += 2 + size;
    }
    return 0;
}

void VirtualMachine::FreeBlock(uint16_t address) {
    if (address == 0) return;
    if (address < ramHeapEnd) {
        const uint16_t header = Word(uint16_t(address - 2));
        if (header & 0x8000)
            throw FatalError(Format("Attempt to free a RAM block twice in %s program",
                                    kindName.c_str()));
        SetWord(uint16_t(address - 2), uint16_t(header | 0x8000));
        MergeFreeBlocks(false);
        return;
    }
    FreeEeprom(address);
    MergeFreeBlocks(true);
}

void VirtualMachine::FreeEeprom(uint16_t address) {
    if (address < eepromHeapStart) return;
    const uint16_t header = Word(uint16_t(address - 2));
    if (header & 0x8000)
        throw FatalError(Format("Attempt to free an EEPROM block twice in %s program",
                                kindName.c_str()));
    // The temporary bit is cleared along with the release, leaving just the size and the free bit.
    SetWord(uint16_t(address - 2), uint16_t((header & 0x3FFF) | 0x8000));
}

void VirtualMachine::FreeTemporaryBlocks() {
    uint32_t p = eepromHeapStart;
    bool freed = false;
    while (p < eepromEnd) {
        const uint16_t header = Word(p);
        const uint32_t size = header & 0x3FFF;
        if (p + 2 + size > eepromEnd) break;  // a broken heap is reported when next used
        if ((header & 0xC000) == 0x4000) {
            SetWord(p, uint16_t(0x8000 | size));
            freed = true;
        }
        p += 2 + size;
    }
    // Merging waits until the walk is over, so the headers it steps through keep their sizes.
    if (freed) MergeFreeBlocks(true);
}

bool VirtualMachine::IsTemporaryBlock(uint16_t address) const {
    uint32_t p = eepromHeapStart;
    while (p < eepromEnd) {
        const uint16_t header = Word(p);
        const uint32_t size = header & 0x3FFF;
        // An address anywhere inside the block counts, not just its start, so a variable held
        // within a larger block is recognised.
        if ((header & 0xC000) == 0x4000 && address >= p + 2 && address < p + 2 + size) return true;
        p += 2 + size;
    }
    return false;
}

// ---- strings ----

void VirtualMachine::GetString(StringRef r, uint16_t& address, uint8_t& length) const {
    if (r.kind != 0xFF) {
        address = r.address;
        length = r.kind;
        return;
    }
    // A dynamic variable holds the address of a length byte with the characters right after it; 0
    // stands for the empty string.
    const uint16_t value = Word(r.address);
    if (value == 0) {
        address = 0;
        length = 0;
        return;
    }
    length = Byte(value);
    address = uint16_t(value + 1);
}

uint8_t VirtualMachine::GetCString(StringRef r) {
    uint16_t address;
    uint8_t length;
    GetString(r, address, length);
    CopyFromMemory(address, stringBuffer.data(), length);
    // The length is at most 255, so the closing zero still fits the 256-byte buffer.
    stringBuffer[length] = 0;
    return length;
}

bool VirtualMachine::StoreString(StringRef r, size_t length) {
    if (r.kind != 0xFF) {
        const size_t fixed = r.kind;
        const size_t copied = std::min(length, fixed);
        CopyToMemory(r.address, stringBuffer.data(), copied);
        FillMemory(r.address + uint32_t(copied), 0, fixed - copied);
        return true;
    }
    length = std::min<size_t>(length, 255);
    const uint16_t old = Word(r.address);
    // The old text is released before the new block is sought, so its space can be reused; the new
    // text must therefore already be in the string buffer. Clearing the variable next means a
    // failed allocation leaves it empty, not pointing at a freed block.
    if (old != 0) FreeBlock(uint16_t(old + 1));
    SetWord(r.address, 0);
    if (length == 0) return true;
    // The text follows its variable: one in low memory or in a temporary block gets temporary
    // space, one elsewhere a lasting EEPROM block.
    const uint16_t block = (r.address < ramHeapEnd || IsTemporaryBlock(r.address))
                               ? AllocateRam(uint32_t(length))
                               : AllocateEeprom(uint32_t(length), false);
    if (block == 0) return false;
    // The low byte of the block header doubles as the string's length byte, which works because
    // the length is at most 255. A 5-byte text at 0x9002 has the header 0x0005 at 0x9000, so the
    // variable gets 0x9001, where GetString reads 5.
    SetWord(r.address, uint16_t(block - 1));
    CopyToMemory(block, stringBuffer.data(), length);
    return true;
}

// ---- arrays ----

uint16_t VirtualMachine::ReadArrayDescriptor() {
    const uint16_t at = PopWord();
    const uint8_t flags = Byte(at + 3u);
    const uint8_t dims = flags & 0x7F;
    if (dims == 0 || dims > 32)
        throw FatalError(Format("Invalid array descriptor at address %04X in %s (nDims = %02X)", at,
                                kindName.c_str(), dims));
    array.descriptor = at;
    array.data = Word(at);
    array.elementSize = Byte(at + 2u);
    array.dimensions = dims;
    array.dynamic = flags & 0x80;
    for (int d = 0; d < dims; ++d) {
        // Each dimension takes 4 bytes after the 4-byte head: for d = 1 the lower bound is at
        // offset 8 and the upper at 10.
        array.lower[d] = int16_t(Word(at + 4u + 4u * d));
        array.upper[d] = int16_t(Word(at + 6u + 4u * d));
    }
    return at;
}

// ---- random numbers ----

void VirtualMachine::SeedRandom(const uint8_t* bytes, size_t count) {
    uint32_t state = kRandomStart;
    for (size_t i = 0; i < count; ++i) {
        state = ((state << 9) | (state >> 23)) ^ bytes[i];
        // A zero state would make NextRandom return 0 for ever.
        if (state == 0) state = 1;
    }
    random_ = state;
}

uint32_t VirtualMachine::NextRandom() {
    for (int i = 0; i < 32; ++i) random_ = (random_ & 1) ? (random_ >> 1) ^ kRandomFeedback : random_ >> 1;
    return random_;
}

}  // namespace oldrunner
