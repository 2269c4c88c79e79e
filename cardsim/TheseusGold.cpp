#include "cardsim/TheseusGold.h"

#include <algorithm>
#include <cstring>

#include "cardsim/TheseusBootRoms.h"
#include "cardsim/EmosynOps.h"
#include "platform/ZeroedBytes.h"

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;

namespace cardsim {

namespace {

// Interrupt sources 1-6: their vectors, and their bit in IE and IP (SINT uses bit 0).
constexpr uint16_t kVector[7] = {0, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x03};
constexpr uint8_t SourceBit(int source) {
    return static_cast<uint8_t>(source == 6 ? 0x01 : 1 << source);
}

// Readable as stored on the Gold core.
constexpr bool IsStoredGoldSfr(uint8_t s) {
    return (s >= 0x80 && s <= 0x8E) || s == 0x90 || s == 0x98 || (s >= 0x9A && s <= 0xA0) ||
           (s >= 0xA2 && s <= 0xB0) || s == 0xB2 || s == 0xB3 || (s >= 0xB6 && s <= 0xBE) ||
           s == 0xD0 || s == 0xE0 || s == 0xF0;
}

}  // namespace

void TheseusGold::Map::Add(uint32_t first, uint32_t last, char kind, int32_t offset) {
    // Logical addresses are 16-bit: a range that starts beyond them is left out, one that runs
    // past them ends at 0xFFFF.
    if (first > 0xFFFF || last < first) return;
    if (count == kMaxMapEntries) VQ_INTERNAL_ERROR();
    entries[count++] = {static_cast<uint16_t>(first),
                        static_cast<uint16_t>(std::min<uint32_t>(last, 0xFFFF)), kind, offset};
}

TheseusGold::TheseusGold() {
    cycleTable = kGoldCycles;
    WatchingChanged();
}

TheseusGold::Memory& TheseusGold::MemoryOf(char kind) {
    switch (kind) {
        case kRom: return memories_[0];
        case kOtp: return memories_[1];
        case kXram: return memories_[2];
        default: return memories_[3];
    }
}

void TheseusGold::SetMemory(char kind, uint8_t* host, uint32_t first, uint32_t last,
                            uint32_t flatBase) {
    MemoryOf(kind) = {host, first, last, flatBase};
}

TheseusGold::MapHit TheseusGold::Access(uint32_t address, MemoryAccess access) {
    const bool code = access == MemoryAccess::Fetch || access == MemoryAccess::Operand;
    const bool operand = access == MemoryAccess::Operand;
    const Map& map = code ? codeMap : dataMap;
    if (address <= 0xFFFF) {
        for (int i = 0; i < map.count; ++i) {
            const MapEntry& e = map.entries[i];
            if (e.last < address) continue;
            // The first entry that reaches the address decides; below its start it is refused.
            if (address < e.first || e.kind == kInvalid || (operand && address == e.last)) break;
            const Memory& m = MemoryOf(e.kind);
            const int64_t at = static_cast<int64_t>(address) + e.offset;
            // Bounded by the kind's buffer (two bytes for an operand).
            if (at < m.first || at + (operand ? 1 : 0) > m.last) break;
            return {e.kind, static_cast<uint32_t>(at), m.host + at};
        }
    }
    throw ExecutionException(access == MemoryAccess::Write ? esInvalidWrite : esInvalidRead);
}

void TheseusGold::SelectFastCodeWindow(uint32_t address) {
    SetFastCodeWindow(nullptr, 0, 0);
    if (address > 0xFFFF) return;
    for (int i = 0; i < codeMap.count; ++i) {
        const MapEntry& e = codeMap.entries[i];
        if (e.last < address) continue;
        if (address < e.first || e.kind == kInvalid) return;
        // The part of the entry that its kind's buffer holds.
        const Memory& m = MemoryOf(e.kind);
        const int64_t first = std::max<int64_t>(e.first, int64_t{m.first} - e.offset);
        const int64_t last = std::min<int64_t>(e.last, int64_t{m.last} - e.offset);
        if (address < first || address > last) return;
        SetFastCodeWindow(m.host + first + e.offset, static_cast<uint32_t>(first),
                          static_cast<uint32_t>(last - first + 1));
        return;
    }
}

void TheseusGold::RebuildMaps() {
    BuildCodeMap();
    SetFastCodeWindow(nullptr, 0, 0);
    BuildDataMap();
}

uint8_t* TheseusGold::DataPointer(uint32_t address) {
    return Access(address, MemoryAccess::Read).host;
}

uint8_t* TheseusGold::CodePointer(uint32_t address) {
    return Access(address, MemoryAccess::Fetch).host;
}

const uint8_t* TheseusGold::CodeReadPointer(uint32_t address) {
    return Access(address, MemoryAccess::Operand).host;
}

uint8_t TheseusGold::ReadExternal(uint16_t address) {
    return *Access(address, MemoryAccess::Read).host;
}

uint32_t TheseusGold::PhysicalPC() {
    const MapHit hit = Access(pc, MemoryAccess::Fetch);
    return hit.address + MemoryOf(hit.kind).flatBase;
}

void TheseusGold::Reset() {
    pc = 0;
    std::memset(internalRam, 0, 256);
    std::memset(sfr, 0, 256);
    trngTime = 0;
    sfr[kClock] = 0x03;
    sfr[kSp] = 0x07;
    ResetStackMarks();
    sfr[kPcon] = 0x30;
    sfr[0x8E] = 0x01;
    sfr[kIe] = 0x81;
    sfr[kMode] = 0x40;
    sfr[kIp] = 0xBE;
    SetPair(0xA4, 0x0300);
    SetPair(0xA6, 0x0300);
    SetPair(0xAC, 0x0400);
    SetPair(0xAE, 0x0400);
    interruptLevels = 0;
    cycleCount = 0;
    pageSelected = false;
    UpdateFastSteps();
}

void TheseusGold::Run(platform::ThreadHandler& terminal) {
    RequestInterruptCheck();
    EmosynChip::Run(terminal);
}

namespace {

// The instructions that may start a timer or ask for an interrupt check: those with a direct or
// bit destination (which may name an SFR), the MOVX writes and RETI. No other instruction
// reaches the SFR writes, external writes or RETI handling that do either.
constexpr bool MayStartTimersOrInterrupts(int op) {
    if (op >= 0x86 && op <= 0x8F) return true;  // MOV direct,@Ri / MOV direct,Rn
    switch (op) {
        case 0x05: case 0x10: case 0x15: case 0x32: case 0x42: case 0x43: case 0x52: case 0x53:
        case 0x62: case 0x63: case 0x75: case 0x85: case 0x92: case 0xB2: case 0xC2: case 0xC5:
        case 0xD0: case 0xD2: case 0xD5: case 0xF0: case 0xF2: case 0xF3: case 0xF5:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The whole step of one opcode in a table indexed by the opcode: the instruction, its cycles, the
// parity flag after the instructions that may change it, then the timers and the interrupt
// controller when they have work. Only jumps, calls and returns read or replace the next PC. The
// fast steps (kFast) are those of TheseusGold::Step, with the Gold cycle counts (see
// _8051Chip::WriteRam for what else makes them fast); they run only while the timers and the
// interrupt controller have no work, so only those of instructions that may give them work look.
// The others count the model's cycleTable.
template <bool kFast>
struct GoldSteps {
    template <int OP>
    [[gnu::flatten]] static uint32_t Run(TheseusGold& c, uint32_t at, const uint8_t* code) {
        constexpr uint32_t length = _8051Chip::kInstructionLength[OP];
        constexpr bool flow = chip8051::ChangesFlow(OP);
        if constexpr (flow) c.nextPc = at + length;
        const uint64_t before = c.cycleCount;
        theseus_ops::TheseusOps<kFast>::template Execute<OP>(c, code);
        if constexpr (kFast)
            c.cycleCount += EmosynChip::kGoldCycles[OP];
        else
            c.cycleCount += c.cycleTable[OP];
        if constexpr (!chip8051::KeepsParity(OP)) c.UpdateParity();
        const uint32_t next = flow ? c.nextPc : at + length;
        if constexpr (!kFast || MayStartTimersOrInterrupts(OP))
            if ((c.sfr[TheseusGold::kTcon] & 0x50) || c.interruptCheck) [[unlikely]]
                return c.TimersAndInterrupts(before, next);
        c.pc = next;
        return next;
    }
};

const std::array<TheseusGold::FastStep, 256> TheseusGold::kFastSteps =
    chip8051::kStepTable<GoldSteps<chip8051::kFastStepTables>, TheseusGold>;

uint32_t TheseusGold::SpecialStep(uint32_t at) {
    // The bank that the next fast steps use, checked by Step before each of them.
    registerBank = sfr[kPsw] & 0x18;
    if (at == inputFlushAddress) {
        RunInputFlush();
        pc = nextPc;
        return pc;
    }
    // The fast code window follows the PC into the code-map entry that holds it.
    if (!InFastCodeWindow(at)) SelectFastCodeWindow(at);
    uint8_t buffer[3];
    const uint8_t* code = InstructionBytes(at, buffer);
    const uint32_t next =
        chip8051::kStepTable<GoldSteps<false>, TheseusGold>[code[0]](*this, at, code);
    // Fast steps again once the timers and the interrupt controller have no work.
    UpdateFastSteps();
    return next;
}

uint32_t TheseusGold::TimersAndInterrupts(uint64_t before, uint32_t next) {
    nextPc = next;
    if (sfr[kTcon] & 0x50) AdvanceTimers(cycleCount - before);
    if (interruptCheck) {
        RunInterruptController();
        RebuildMaps();
    }
    UpdateFastSteps();
    pc = nextPc;
    return pc;
}

// ---- Timers and interrupts ----------------------------------------------------------------------

void TheseusGold::AdvanceTimers(uint64_t cycles) {
    const uint8_t tcon = sfr[kTcon];
    if (tcon & 0x10) AdvanceTimer(0, cycles, 0x8A, 0x08, 0x20);
    if (tcon & 0x40) AdvanceTimer(1, cycles, 0x8B, 0x10, 0x80);
}

// A timer counts one step every 4 or 12 cycles; the accumulator keeps the cycles that have not
// made a full count yet, so that no cycle is lost or counted twice across steps.
void TheseusGold::AdvanceTimer(int n, uint64_t cycles, uint8_t low, uint8_t prescaleBit,
                               uint8_t overflowFlag) {
    const uint32_t prescale = (sfr[0x8E] & prescaleBit) ? 4 : 12;
    const uint64_t pending = timerAccumulators[n] + cycles;
    timerAccumulators[n] = static_cast<uint32_t>(pending % prescale);
    const uint8_t high = static_cast<uint8_t>(low + 2);  // TH0 0x8C, TH1 0x8D
    const uint64_t count = ((sfr[high] << 8) | sfr[low]) + pending / prescale;
    sfr[low] = static_cast<uint8_t>(count);
    sfr[high] = static_cast<uint8_t>(count >> 8);
    if (count > 0xFFFF) {
        sfr[kTcon] |= overflowFlag;
        RequestInterruptCheck();
    }
}

void TheseusGold::RunInterruptController() {
    interruptCheck = false;
    if (interruptLevels == 0) SetSystemMode(false);
    const uint8_t ie = sfr[kIe];
    if ((ie & 0x80) && !(interruptLevels & 2)) {
        const uint8_t tcon = sfr[kTcon];
        const bool pending[7] = {
            false,
            (tcon & 0x20) != 0,
            (sfr[0xB0] & 0x80) != 0,
            (tcon & 0x80) != 0,
            (sfr[kScon] & (kRI | kTI)) != 0 || (sfr[0xB2] & 0x08) != 0,
            (sfr[kEecon] & 0x50) == 0x50 || (sfr[kOtpcon] & 0x50) == 0x50,
            sfr[kSint] != 0,
        };
        // From 6 down to 1: a later source replaces an earlier one of the same priority, so the
        // lowest number wins.
        int high = 0;
        int low = 0;
        for (int source = 6; source >= 1; --source) {
            if (!pending[source] || !(ie & SourceBit(source))) continue;
            if (sfr[kIp] & SourceBit(source))
                high = source;
            else
                low = source;
        }
        int taken = 0;
        if (high != 0) {
            interruptLevels |= 2;
            taken = high;
        } else if (low != 0 && !(interruptLevels & 1)) {
            interruptLevels |= 1;
            taken = low;
        }
        if (taken != 0) {
            PushReturnAddress(nextPc);
            nextPc = kVector[taken];
        }
    }
    if (interruptLevels != 0) SetSystemMode(true);
}

void TheseusGold::OnReti() {
    if (interruptLevels & 2) {
        interruptLevels &= static_cast<uint8_t>(~2);
    } else if (interruptLevels & 1) {
        interruptLevels &= static_cast<uint8_t>(~1);
        if (sfr[kSint] != 0) throw FatalError("RETI: SINT non-zero");
    }
    RequestInterruptCheck();
}

// ---- Special function registers -----------------------------------------------------------------

uint8_t TheseusGold::ReadSerial() {
    // The CipherGold models time bytes with the ISO timer and do not look at RI.
    if (modelCode >= 2) return ReadIsoSerial(false, ParityRule::ParityAndError);
    if (modelCode == 0 && (sfr[kScon] & 0xC0) != 0xC0)
        throw FatalError("Not implemented: Serial mode 3 not selected in SCON");
    if (!(sfr[kScon] & kRI)) throw FatalError("SFR error: SBUF read when SCON.RI clear");
    cycleCount += sfr[kIsoTimerSfr] * 310u;
    return ReceiveSerialByte(ParityRule::ParityAndError);
}

void TheseusGold::WriteSerial(uint8_t value) {
    if (modelCode >= 2) {
        WriteIsoSerial(value);
    } else {
        if (modelCode == 0 && (sfr[kScon] & 0xC0) != 0xC0)
            throw FatalError("Not implemented: Serial mode 3 not selected in SCON");
        SendSerialByte(value);
        cycleCount += sfr[kIsoTimerSfr] * 310u;
    }
    RequestInterruptCheck();
}

uint8_t TheseusGold::ReadTrng() {
    if (!(sfr[kClock] & 0x80)) throw FatalError("SFR error: TRNG disabled");
    if (cycleCount - trngTime < ScaleCycles(10)) throw FatalError("SFR error: TRNG sampled too soon");
    trngTime = cycleCount;
    return RandomByte();
}

void TheseusGold::MarkStoredSfrs() {
    for (int address = 0x80; address <= 0xFF; ++address) {
        const auto s = static_cast<uint8_t>(address);
        uint8_t kinds = 0;
        // ReadSfr: the stored SFRs but those with their own rules.
        const bool ownRead = s == kSbuf || s == kIsoTimerSfr || s == 0xB5 || s == 0xC0 || s == 0xC1;
        if (IsStoredGoldSfr(s) && !ownRead) kinds |= kStoredRead;
        switch (s) {
            // WriteSfr's plain stores.
            case 0x82: case 0x83: case 0x84: case 0x85: case 0xB9: case 0xBA: case 0xBB: case 0xBC:
            case 0xBE:
                kinds |= kStoredWrite;
                break;
            // TestSfrBits' plain tests.
            case kClock: case kTcon: case kOtpcon: case kEecon: case kIe: case 0xB0: case kIp:
                kinds |= kStoredBitTest;
                break;
            // Every operation plain.
            case kPsw: case kAcc: case kB:
                kinds |= kStoredWrite | kStoredBitTest | kStoredBitWrite;
                break;
            default:
                break;
        }
        storedSfr[address - 0x80] = kinds;
    }
}

uint8_t TheseusGold::ReadSfr(uint8_t address) {
    switch (address) {
        case kSbuf:
            return ReadSerial();
        case kIsoTimerSfr:
            if (modelCode <= 1) return sfr[address];
            throw ExecutionException(esInvalidRead);
        case 0xB5:
            return ReadTrng();
        case 0xC0:
        case 0xC1:
            if (!des_) throw ExecutionException(esInvalidRead);
            return address == 0xC0 ? des_->control : des_->ReadData();
        default:
            if (IsStoredGoldSfr(address)) return sfr[address];
            throw ExecutionException(esInvalidRead);
    }
}

void TheseusGold::WriteSfr(uint8_t address, uint8_t value) {
    switch (address) {
        case 0x82: case 0x83: case 0x84: case 0x85: case 0xB9: case 0xBA: case 0xBB: case 0xBC:
        case 0xBE: case kPsw: case kAcc: case kB:
            sfr[address] = value;
            return;
        case kDps:
            sfr[address] = value & 1;
            return;
        case kEecon:
            throw FatalError("Not implemented: Byte-level writes to this SFR");
        case kSint:
            sfr[address] = value;
            SetSystemMode(value != 0);
            RequestInterruptCheck();
            return;
        default:
            break;
    }
    if (address > 0xC6 || !SystemRegistersWritable()) throw ExecutionException(esInvalidWrite);
    WriteSystemSfr(address, value);
}

void TheseusGold::WriteSystemSfr(uint8_t address, uint8_t value) {
    switch (address) {
        case kTcon:
            sfr[address] = value;
            UpdateFastSteps();  // the timers may run
            return;
        case kSp: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E:
        case kScon: case 0xB2: case 0xC4: case 0xC6:
            sfr[address] = value;
            return;
        case kIe:
        case kIp:
            sfr[address] = value;
            RequestInterruptCheck();
            return;
        case kClock:
            if (!(sfr[address] & 0x80) && (value & 0x80)) trngTime = cycleCount;
            sfr[address] = value;
            return;
        case kPcon:
            // Idle is accepted only while an interrupt that can end it (serial or programming)
            // is enabled; it changes nothing here.
            if (value == (sfr[kPcon] | 1)) {
                if (sfr[kIe] & 0x30) return;
                throw ExecutionException(esInvalidWrite);
            }
            if ((value & 0x73) != 0x30) throw ExecutionException(esInvalidWrite);
            sfr[address] = value;
            return;
        case kOtpcon:
            throw FatalError("Not implemented: Byte-level writes to OTPCON");
        case kSbuf:
            WriteSerial(value);
            return;
        case 0x9A:
        case 0x9B:
            sfr[address] = value;
            BuildCodeMap();
            SetFastCodeWindow(nullptr, 0, 0);
            return;
        case 0x9C:
        case 0x9D:
            sfr[address] = value;
            BuildDataMap();
            return;
        case 0x9E:
        case 0x9F:
            sfr[address] = value;
            RebuildMaps();
            return;
        case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA6: case 0xA7:
        case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
            // The Gold 48's map registers hold multiples of 8: the low three bits of each 16-bit
            // pair (its low byte) must be 0. The high byte carries bits 8-15 and is not checked,
            // so that values such as the reset value 0x0400 can be written.
            if (modelCode == 0 && (address & 1) == 0 && (value & 0x07))
                throw FatalError("SFR error: Low-order bits set in MMU register");
            sfr[address] = value;
            if ((address & 0x07) < 4) {
                BuildCodeMap();
                SetFastCodeWindow(nullptr, 0, 0);
            } else {
                BuildDataMap();
            }
            return;
        case 0xB0: case 0xB6: case 0xB7: case 0xBD:
            throw FatalError("Not implemented: WriteSFR");
        case kMode:
            if ((value ^ sfr[address]) & kSystemMode) throw ExecutionException(esInvalidWrite);
            sfr[address] = value;
            return;
        case kIsoTimerSfr:
            if (modelCode <= 1) {
                if (value & 0xC0) throw ExecutionException(esInvalidWrite);
                sfr[address] = value;
            } else {
                WriteIsoTimer(value);
            }
            return;
        case 0xC0:
        case 0xC1:
            if (!des_) throw ExecutionException(esInvalidWrite);
            if (address == 0xC0)
                des_->WriteControl(value);
            else
                des_->WriteData(value);
            return;
        default:
            throw ExecutionException(esInvalidWrite);
    }
}

bool TheseusGold::TestSfrBits(uint8_t address, uint8_t mask) {
    switch (address) {
        case kClock: case kTcon: case kOtpcon: case kEecon: case kIe: case 0xB0: case kIp:
        case kPsw: case kAcc: case kB:
            return (sfr[address] & mask) != 0;
        case kScon:
            // Deliberate: a test of RI first sets it, so a program that waits for a received
            // byte (JNB RI,$) always finds one; a test of bit 7 first inverts it.
            if (mask == kRI) sfr[kScon] |= kRI;
            if (mask == 0x80) sfr[kScon] ^= 0x80;
            return (sfr[kScon] & mask) != 0;
        case 0xC0:
            if (des_) return (des_->control & mask) != 0;
            throw ExecutionException(esInvalidRead);
        default:
            throw ExecutionException(esInvalidRead);
    }
}

void TheseusGold::SetSfrBits(uint8_t address, uint8_t mask, bool value) {
    const uint8_t old = address == 0xC0 && des_ ? des_->control : sfr[address];
    const auto changed = static_cast<uint8_t>(value ? old | mask : old & ~mask);
    switch (address) {
        case kPsw: case kAcc: case kB:
            sfr[address] = changed;
            return;
        case kEecon:
            ChangeEeconBit(mask, value);
            return;
        case kClock: case kTcon: case kOtpcon: case kScon: case kIe: case 0xB0: case kIp:
        case 0xC0:
            break;
        default:
            throw ExecutionException(esInvalidWrite);
    }
    if (!SystemRegistersWritable()) throw ExecutionException(esInvalidWrite);
    if (address == 0xC0) {
        if (!des_) throw ExecutionException(esInvalidWrite);
        des_->WriteControl(changed);
        return;
    }
    if (address == kClock && value && mask == 0x80) trngTime = cycleCount;
    sfr[address] = changed;
    if (address == kIe || address == kIp) RequestInterruptCheck();
    if (address == kTcon) UpdateFastSteps();  // the timers may run
}

void TheseusGold::ChangeEeconBit(uint8_t mask, bool value) {
    uint8_t& eecon = sfr[kEecon];
    switch (mask) {
        case 0x08:
        case 0x40:
            eecon = static_cast<uint8_t>(value ? eecon | mask : eecon & ~mask);
            return;
        case 0x10:
            if (value) throw FatalError("Attempt to set EECON.EECOMP");
            if (!(eecon & 0x10)) throw FatalError("Attempt to clear EECON.EECOMP when not set");
            eecon &= static_cast<uint8_t>(~0x10);
            return;
        case 0x20:
            if (!value) throw FatalError("Attempt to clear EECON.EESAVE");
            ProgramPage();
            return;
        default:
            throw FatalError("Write to EECON.%02X not supported", mask);
    }
}

// ---- EEPROM and OTP programming -----------------------------------------------------------------

void TheseusGold::WritePageBuffer(uint32_t address, uint8_t value) {
    const uint32_t page = address & ~static_cast<uint32_t>(eepromPageSize - 1);
    if (!pageSelected) {
        pageAddress = static_cast<uint16_t>(page);
        std::fill_n(writtenMarks.begin(), eepromPageSize, 0);
        pageSelected = true;
    } else if (page != pageAddress) {
        throw FatalError("Write outside PageBuffer!");
    }
    const uint32_t index = address & (eepromPageSize - 1u);
    pageBuffer[index] = value;
    writtenMarks[index] = 1;
}

void TheseusGold::ProgramPage() {
    if (!pageSelected) throw FatalError("PageSelected is false");
    pageSelected = false;
    const bool withoutErase = (sfr[kEecon] & 0x08) != 0;
    uint8_t* eeprom = MemoryOf(kEeprom).host + pageAddress;
    for (unsigned i = 0; i < eepromPageSize; ++i) {
        if (!writtenMarks[i]) throw FatalError("PageBufferWritten[%d] is false", static_cast<int>(i));
        // Programming without erase can only clear bits.
        if (withoutErase && (pageBuffer[i] & ~eeprom[i]))
            throw FatalError("EEFLAM error at %04X", pageAddress + i);
    }
    std::copy_n(pageBuffer.begin(), eepromPageSize, eeprom);
    if (!withoutErase) cycleCount += ScaleCycles(2000);
    cycleCount += ScaleCycles(320);
    sfr[kEecon] |= 0x10;
}

void TheseusGold::WriteEepromByte(uint32_t address, uint8_t value) {
    const MapHit hit = Access(address, MemoryAccess::Write);
    if (hit.kind != kEeprom) throw ExecutionException(esInvalidWrite);
    *hit.host = value;
}

void TheseusGold::WriteExternal(uint16_t address, uint8_t value) {
    if (watching_) NoteWrite(machine::AddressSpace::External, address);
    const MapHit hit = Access(address, MemoryAccess::Write);
    switch (hit.kind) {
        case kXram:
            *hit.host = value;
            return;
        case kEeprom:
            WritePageBuffer(hit.address, value);
            return;
        case kOtp:
            // One programming of an erased byte, in system mode, with the unit unlocked.
            if (!SystemMode() || *hit.host != 0xFF) throw ExecutionException(esInvalidWrite);
            if (sfr[kOtpcon] & 0x10) throw FatalError("OTP COMP was not cleared");
            if (!(sfr[kOtpcon] & 0x20)) throw FatalError("OTP UNLOK was not set");
            *hit.host = value;
            sfr[kOtpcon] |= 0x10;
            cycleCount += ScaleCycles(50);
            return;
        default:
            throw ExecutionException(esInvalidWrite);
    }
}

// ---- Gold 48 ------------------------------------------------------------------------------------

namespace {

// A physical region of the Gold 48 from which its maps are cut.
struct Region {
    int32_t first;
    int32_t last;
    char kind;
};
constexpr Region kGold48Code[3] = {{0x0000, 0x03FF, TheseusGold::kRom},
                                   {0x4000, 0x7FFF, TheseusGold::kEeprom},
                                   {0x8000, 0xFFFF, TheseusGold::kOtp}};
constexpr Region kGold48Data[3] = {{0x0000, 0x02FF, TheseusGold::kXram},
                                   {0x4000, 0x7FFF, TheseusGold::kEeprom},
                                   {0x8000, 0xFFFF, TheseusGold::kOtp}};

// Maps logical a..b to physical c.. : one entry per region that the physical range reaches.
void CutRequest(TheseusGold::Map& map, const Region (&regions)[3], int32_t a, int32_t b, int32_t c) {
    if (b < a) return;
    const int32_t end = c + (b - a);
    for (const Region& r : regions) {
        if (end < r.first || c > r.last) continue;
        const int32_t first = a + (std::max(c, r.first) - c);
        const int32_t last = end > r.last ? a + (r.last - c) : b;
        map.Add(static_cast<uint32_t>(first), static_cast<uint32_t>(last), r.kind, c - a);
    }
}

}  // namespace

TheseusGold48::TheseusGold48()
    : memory_(platform::ZeroedBytes(2 * kCardViewPadding)), rom_(platform::ZeroedBytes(kRomSize)) {
    modelCode = 0;
    MarkStoredSfrs();
    internalRam = ram_.data();
    uint8_t* m = memory_.get() + kCardViewPadding;
    // One 64 KB buffer holds XRAM, EEPROM and OTP at their chip addresses.
    SetMemory(kXram, m, 0x0000, 0x02FF, 0);
    SetMemory(kEeprom, m, 0x4000, 0x7FFF, 0);
    SetMemory(kOtp, m, 0x8000, 0xFFFF, 0);
    SetMemory(kRom, rom_.get(), 0, kRomSize - 1, 0);
    flatRegions_ = {{0x00000, 0x10000, m},
                    {0x10000, 0x4000, m + 0x4000},
                    {0x18000, kRomSize, rom_.get()},
                    {0x18600, 0x300, m}};
    eepromStart = 0x4000;
    eepromSize = 0x4000;
    std::memset(m + 0x4000, 0xFF, 0xC000);
    static constexpr uint8_t kIdentification[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::memcpy(m + 0x4000, kIdentification, sizeof kIdentification);
    RebuildMaps();
}

uint8_t* TheseusGold48::CardView(uint32_t offset) {
    return offset <= kCardViewPadding ? memory_.get() + kCardViewPadding - offset : nullptr;
}

void TheseusGold48::Reset() {
    TheseusGold::Reset();
    SetPair(0xA2, 0x0400);
    RebuildMaps();
}

void TheseusGold48::BuildCodeMap() {
    codeMap.Clear();
    if (SystemMode())
        CutRequest(codeMap, kGold48Code, 0, 0xFFFF, 0);
    else
        CutRequest(codeMap, kGold48Code, 0, Pair(0xA2) - 1, Pair(0xAA));
    codeMap.Finish();
}

void TheseusGold48::BuildDataMap() {
    dataMap.Clear();
    if (SystemMode()) {
        CutRequest(dataMap, kGold48Data, 0, 0xFFFF, 0);
    } else {
        CutRequest(dataMap, kGold48Data, 0, Pair(0xA6) - 1, Pair(0xAC));
        // 0xAE is the physical start of the second segment, as 0xAC is of the first.
        CutRequest(dataMap, kGold48Data, Pair(0xA6), Pair(0xA4) - 1, Pair(0xAE));
    }
    dataMap.Finish();
}

// ---- Gold 96 ------------------------------------------------------------------------------------

TheseusGold96::TheseusGold96(bool cipher3G)
    : otp_(platform::ZeroedBytes(0x10000)),
      // 64 KB, of which the chip uses 32 KB: the card machine sees the buffer as its memory.
      eeprom_(platform::ZeroedBytes(0x10000)),
      xram_(platform::ZeroedBytes(0x700)) {
    const size_t romSize = cipher3G ? kCipherGoldRomSize : kGold96RomSize;
    MarkStoredSfrs();
    rom_ = platform::ZeroedBytes(romSize);
    FillTheseusBootRom(rom_.get(), romSize, false);
    modelCode = cipher3G ? 2 : 1;
    if (cipher3G) des_ = std::make_unique<DesUnit>();
    internalRam = ram_.data();
    SetMemory(kOtp, otp_.get(), 0, 0xFFFF, 0x00000);
    SetMemory(kEeprom, eeprom_.get(), 0, 0x7FFF, 0x10000);
    SetMemory(kRom, rom_.get(), 0, static_cast<uint32_t>(romSize - 1), 0x18000);
    SetMemory(kXram, xram_.get(), 0, 0x6FF, 0x18600);
    flatRegions_ = {{0x00000, 0x10000, otp_.get()},
                    {0x10000, 0x8000, eeprom_.get()},
                    {0x18000, static_cast<uint32_t>(romSize), rom_.get()},
                    {0x18600, 0x700, xram_.get()}};
    eepromStart = 0;
    eepromSize = 0x8000;
    std::memset(otp_.get(), 0xFF, 0x10000);
    std::memset(eeprom_.get(), 0xFF, 0x8000);
    static constexpr uint8_t kInitialEeprom[10] = {0x01, 0x23, 0x45, 0x67, 0x89,
                                                   0xAB, 0xCD, 0xEF, 0x0C, 0xBD};
    std::memcpy(eeprom_.get(), kInitialEeprom, sizeof kInitialEeprom);
    sfr[0x9E] = 0x24;
    SetPair(0xA2, 0x2000);
    SetPair(0xA4, 0x00E0);
    SetPair(0xA6, 0x1000);
    RebuildMaps();
}

void TheseusGold96::Reset() {
    TheseusGold::Reset();
    if (des_) des_->Reset();
    SetPair(0xA2, 0x00C0);
    sfr[0x9A] = 0x04;
    sfr[0x9C] = 0x04;
    sfr[0x9E] = 0xE4;
    isoTimer = 0;
    RebuildMaps();
}

void TheseusGold96::BuildCodeMap() {
    codeMap.Clear();
    if (SystemMode()) {
        const uint8_t cbsh = sfr[0x9B];
        if (cbsh != 0 && cbsh != 0x40) throw FatalError("Invalid CBSH value %02X", cbsh);
        codeMap.Add(0, MemoryOf(kRom).last, kRom, 0);
        codeMap.Add(0x2000, 0x3FFF, cbsh == 0x40 ? kEeprom : kOtp, sfr[0x9A] * 0x2000);
        codeMap.Add(0x4000, 0x7FFF, kEeprom, -0x4000);
        codeMap.Add(0x8000, 0xFFFF, kOtp, -0x8000);
    } else {
        const uint32_t length = Pair(0xA2) * 8u;
        const char kind = KindFromBits(sfr[0x9E] >> 6);
        const bool otpAbove = (sfr[0x9F] & 1) != 0;
        if (otpAbove && kind == kOtp && Pair(0xAA) == 0) {
            codeMap.Add(0, 0xFFFF, kOtp, 0);
        } else {
            if (length != 0) codeMap.Add(0, length - 1, kind, Pair(0xAA) * 8);
            if (otpAbove) codeMap.Add(length, 0xFFFF, kOtp, 0);
        }
    }
    codeMap.Finish();
}

void TheseusGold96::BuildDataMap() {
    dataMap.Clear();
    if (SystemMode()) {
        const uint8_t dbsh = sfr[0x9D];
        if (dbsh != 0 && dbsh != 0x40) throw FatalError("Invalid DBSH value %02X", dbsh);
        dataMap.Add(0, 0x6FF, kXram, 0);
        dataMap.Add(0x2000, 0x3FFF, dbsh == 0x40 ? kEeprom : kOtp, sfr[0x9C] * 0x2000);
        dataMap.Add(0x0000, 0x7FFF, kEeprom, -0x4000);
        dataMap.Add(0x0000, 0xFFFF, kOtp, -0x8000);
    } else {
        const uint32_t end1 = Pair(0xA4) * 8u;
        const uint32_t end2 = Pair(0xA6) * 8u;
        if (end1 != 0) dataMap.Add(0, end1 - 1, KindFromBits(sfr[0x9E] >> 4), Pair(0xAC) * 8);
        if (end2 > end1)
            dataMap.Add(end1, end2 - 1, KindFromBits(sfr[0x9E] >> 2), Pair(0xAE) * 8);
    }
    dataMap.Finish();
}

}  // namespace cardsim
