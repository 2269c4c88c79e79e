/*
 * Emulates the memory, special function registers and ROM routines of the Titanium 40 and 80, with
 * one implementation steered by a layout table per model. A program changes NVM in two stages: a
 * MOVX write goes through Access and only latches address and data, then a write to NVCON with bit
 * 1 set runs the command held in SFR 0xC9 on that latch. ROM routines bypass the latch and act on
 * the sector table directly. Both paths share the two protection masks, whose bits are indexes
 * into that table, and the clock settings that ScaleCycles uses.
 */
#include "cardsim/TheseusTitanium.h"

#include <algorithm>
#include <cstring>
#include "cardsim/EmosynOps.h"
#include "platform/ZeroedBytes.h"

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::esInvalidPC;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;
using cardcomm::esNotImplemented;

namespace cardsim {

namespace {

// Static storage, because every chip keeps a bare pointer to this data in cycleTable.
const std::array<uint8_t, 256> kTitaniumCycles = EmosynChip::TitaniumCycles(1);

// The position in the table is the sector's bit in the protection masks and in the erase routine's
// mask, so entries must not be reordered. The sectors join without gaps from nvmFirst to nvmLast.
constexpr TitaniumLayout::Sector kTitanium40Sectors[] = {
    {0x0400, 0x2000}, {0x2400, 0x1000}, {0x3400, 0x0800}, {0x3C00, 0x0800}, {0x4400, 0x2000},
    {0x6400, 0x2000}, {0x8400, 0x1000}, {0x9400, 0x0800}, {0x9C00, 0x0800},
};

// Buffer addresses: the sector offsets from 0x0800.
constexpr TitaniumLayout::Sector kTitanium80Sectors[] = {
    {0x00800, 0x2000}, {0x02800, 0x1800}, {0x04000, 0x1000}, {0x05000, 0x0800},
    {0x05800, 0x0800}, {0x06000, 0x0800}, {0x06800, 0x0800}, {0x07000, 0x2000},
    {0x09000, 0x2000}, {0x0B000, 0x4000}, {0x0F000, 0x2000}, {0x11000, 0x2000},
    {0x13000, 0x1000}, {0x14000, 0x0400}, {0x14400, 0x0400},
};

// XRAM lies above the NVM here and there is no bank offset, so a data address from 0x0400 up is
// also its buffer address.
const TitaniumLayout kTitanium40 = {
    5, 0xB200, 0x0400, 0xA3FF, 0xB000, 0xB1FF, 0xA100, 0x1F0, false, false,
    {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
    kTitanium40Sectors, static_cast<int>(std::size(kTitanium40Sectors)),
};

// The 64 KB data window cannot show the whole NVM. The lower bank is buffer 0x0800-0xFFFF, the
// upper one 0x5000-0x147FF, which ends exactly at the buffer's end. Buffer bytes 0x5000-0xFFFF
// therefore belong to both banks and can be reached at two data addresses.
const TitaniumLayout kTitanium80 = {
    6, 0x14800, 0x0800, 0xFFFF, 0x0400, 0x07FF, 0xF600, 0x1F4, true, true,
    {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01},
    kTitanium80Sectors, static_cast<int>(std::size(kTitanium80Sectors)),
};

}  // namespace

// Multipliers for ScaleCycles, chosen by clockIndex. In the fast formula they count sixteenths: 80
// gives 5 cycles per count, 240 gives 15.
const uint8_t TitaniumChip::kClockTable[16] = {120, 80, 60, 48, 40, 225, 30, 209,
                                               195, 180, 20, 85, 150, 135, 15, 240};

// The layout is held by reference and must outlive the chip; both layouts in use are static.
TitaniumChip::TitaniumChip(const TitaniumLayout& layout)
    : layout_(layout), memory_(platform::ZeroedBytes(layout.bufferSize)) {
    modelCode = layout.modelCode;
    cycleTable = kTitaniumCycles.data();
    memory = memory_.get();
    internalRam = ram_.data();
    eepromStart = layout.nvmFirst;
    // The size of the data window, 0xF800 on the Titanium 80, and not the full NVM of both banks.
    eepromSize = layout.nvmLast - layout.nvmFirst + 1;
    // Everything starts erased, then XRAM is cleared; the order matters because the first fill
    // covers XRAM too. Reset touches neither, so both keep their contents across it.
    std::memset(memory, 0xFF, layout.bufferSize);
    std::memset(memory + layout.xramFirst, 0, layout.xramLast - layout.xramFirst + 1);
    flatRegions_ = {{0, layout.bufferSize, memory}};
    // Code in NVM (and on the Titanium 80 also in XRAM) is read from the buffer directly.
    const uint32_t codeFirst = layout.banked ? layout.xramFirst : layout.nvmFirst;
    // Window addresses must map as Access maps code: without the bank offset, so that direct and
    // checked fetches see the same bytes.
    SetFastCodeWindow(memory + codeFirst, codeFirst, layout.nvmLast - codeFirst + 1);
}

TitaniumChip::~TitaniumChip() = default;

TheseusTitanium40::TheseusTitanium40() : TheseusTitanium(kTitanium40) {}

TheseusTitanium80::TheseusTitanium80() : TitaniumChip(kTitanium80) {}

// Restores registers, clock, latch and protection masks but leaves the memory buffer alone.
// latchData needs no reset, since it counts only while latchAddress is nonzero.
void TitaniumChip::Reset() {
    std::memset(internalRam, 0, 256);
    std::memset(sfr, 0, 256);
    sfr[kSp] = 0xBF;
    ResetStackMarks();
    sfr[kDph] = 0x04;
    sfr[kIe] = 0x3A;
    sfr[0xB2] = 0x54;
    sfr[kIsoTimerSfr] = 0x73;
    sfr[kIp] = 0x3A;
    isoTimer = 371;
    movxPage = 0;
    latchAddress = 0;
    // 26 has bit 1 set, which selects the fast formula; with index 1 (multiplier 80) one count
    // costs 5 cycles.
    clockMode = 26;
    clockIndex = 1;
    cycleCount = 0;
    trngTime = 0;
    writeProtect = 0;
    readProtect = 0;
    // Without a loaded program (three erased bytes at the NVM start) the chip boots instead.
    const uint8_t* start = memory + layout_.nvmFirst;
    // The AND is 0xFF only if all three bytes are 0xFF; a single programmed bit among them starts
    // the program instead.
    pc = (start[0] & start[1] & start[2]) == 0xFF ? layout_.bootEntry : layout_.nvmFirst;
}

// Both formulas round to the nearest cycle. With multiplier 80, 20 counts give (1600 + 8) >> 4 =
// 100 in the fast one and (148800 + 12500) / 25000 = 6 in the slow one, whose larger product needs
// 64 bits.
uint32_t TitaniumChip::ScaleCycles(uint32_t count) {
    const uint32_t clock = kClockTable[clockIndex & 0x0F];
    if (clockMode & 0x02) return (count * clock + 8) >> 4;
    return static_cast<uint32_t>((uint64_t{count} * 93 * clock + 12500) / 25000);
}

TitaniumChip::Location TitaniumChip::Access(uint32_t address, MemoryAccess access) {
    const bool code = access == MemoryAccess::Fetch || access == MemoryAccess::Operand;
    // An operand's second byte must lie in the same area, so one starting at the last address of
    // an area is refused.
    const uint32_t tail = access == MemoryAccess::Operand ? 1 : 0;
    const uint32_t last = address + tail;
    if (code && layout_.banked) {
        // Titanium 80 code: XRAM and the lower NVM bank, 0x0400-0xFFFF of the buffer.
        if (address >= layout_.xramFirst && last <= layout_.nvmLast)
            return {address < layout_.nvmFirst ? Area::Xram : Area::Nvm, address, memory + address};
    } else {
        // Code on the Titanium 40 also comes this way, so it may run from internal RAM and XRAM as
        // well as from NVM.
        if (last <= 0xFF) return {Area::InternalRam, address, internalRam + address};
        if (address >= layout_.xramFirst && last <= layout_.xramLast)
            return {Area::Xram, address, memory + address};
        if (address >= layout_.nvmFirst && last <= layout_.nvmLast) {
            // Bit 0 of SFR 0xC9 clear selects the upper bank, which is the state after Reset: data
            // address 0x0800 then means buffer 0x5000, while code at 0x0800 still comes from
            // buffer 0x0800.
            const uint32_t at =
                layout_.banked && !(sfr[kNvmCommand] & 1) ? address + kUpperBank : address;
            return {Area::Nvm, at, memory + at};
        }
    }
    throw ExecutionException(access == MemoryAccess::Write ? esInvalidWrite : esInvalidRead);
}

// Takes a buffer address, after the bank offset has been added. On the Titanium 40, 0x3400 lies in
// the third sector and gives 0x0004.
uint16_t TitaniumChip::SectorBit(uint32_t bufferAddress) const {
    for (int i = 0; i < layout_.sectorCount; ++i) {
        const TitaniumLayout::Sector& s = layout_.sectors[i];
        if (bufferAddress >= s.start && bufferAddress - s.start < s.size)
            return static_cast<uint16_t>(1u << i);
    }
    return 0;
}

uint8_t TitaniumChip::ReadExternal(uint16_t address) {
    // MOVX reaches neither internal RAM nor anything below the chip's external memory.
    const uint32_t floor = layout_.banked ? layout_.xramFirst : layout_.nvmFirst;
    // Needed because Access would accept 0x00-0xFF as internal RAM.
    if (address < floor) throw ExecutionException(esInvalidRead);
    const Location at = Access(address, MemoryAccess::Read);
    // Tested with the translated address, as the two banks put different sectors behind one data
    // address.
    if (at.area == Area::Nvm && (readProtect & SectorBit(at.address)))
        throw ExecutionException(esInvalidRead);
    return *at.host;
}

void TitaniumChip::WriteExternal(uint16_t address, uint8_t value) {
    // Comes before the checks, so a refused write is noted too, and an NVM write is noted when
    // latched, not when programmed.
    if (watching_) NoteWrite(machine::AddressSpace::External, address);
    const Location at = Access(address, MemoryAccess::Write);
    switch (at.area) {
        case Area::Xram:
            *at.host = value;
            return;
        case Area::Nvm:
            // Deliberate: a write into a write-protected sector is refused as an invalid read
            // (10), not as an invalid write, as the chip reports it.
            if (writeProtect & SectorBit(at.address)) throw ExecutionException(esInvalidRead);
            // Each latched byte must be consumed by an NVCON operation before the next MOVX into
            // NVM. Zero can mean "none" because NVM starts above buffer address 0.
            if (latchAddress != 0) throw FatalError("NVM address latch set twice");
            // NVM bytes change only when NVCON starts the operation.
            latchAddress = at.address;
            latchData = value;
            return;
        default:
            throw ExecutionException(esInvalidWrite);
    }
}

// Replaces the whole byte, so unlike Program it can also set bits. XRAM and internal RAM pass
// Access but are refused here.
void TitaniumChip::WriteEepromByte(uint32_t address, uint8_t value) {
    const Location at = Access(address, MemoryAccess::Write);
    if (at.area != Area::Nvm) throw ExecutionException(esInvalidWrite);
    *at.host = value;
}

// NVCON and the ROM routines change NVM only here: a byte programmed, or a range erased (the
// latched address passed Access when the MOVX write latched it).
void TitaniumChip::Program(uint32_t address, uint8_t value) {
    if (address >= layout_.bufferSize) VQ_INTERNAL_ERROR();
    memory[address] &= value;  // programming only clears bits
}

void TitaniumChip::Erase(uint32_t start, uint32_t size) {
    // A start outside the buffer is ignored and a range running past the end is cut; testing the
    // start first keeps the subtraction below from wrapping.
    if (start >= layout_.bufferSize) return;
    std::memset(memory + start, 0xFF, std::min(size, layout_.bufferSize - start));
}

void TitaniumChip::WriteNvcon(uint8_t value) {
    const uint8_t old = sfr[kNvcon];
    // Only bit 1 may go from 0 to 1. After Reset 0x02 is accepted and 0x03 is fatal; once an
    // operation has left 0x21 in the register, 0x23 is accepted as well.
    if (value & ~old & ~0x02) throw FatalError("SFR error: invalid NVCON write");
    // Without bit 1 the write has no effect at all: the value is not stored, so bits cannot be
    // cleared this way.
    if (!(value & 0x02)) return;
    // On the Titanium 80 bit 0 is the bank choice, so 0x04 and 0x05 are the same command. The bank
    // was already settled when the address was latched, and changing it now does not move the
    // target.
    const uint8_t command = layout_.banked ? sfr[kNvmCommand] & ~1 : sfr[kNvmCommand];
    switch (command) {
        case 0x04:
            if (latchAddress == 0) throw FatalError("NVM byte write with no address latch");
            Program(latchAddress, latchData);
            cycleCount += ScaleCycles(20);
            break;
        case 0x10:
            if (latchAddress == 0) throw FatalError("NVM 256-byte erase with no address latch");
            // Erases the aligned block around the latched address: 0x5123 clears 0x5100-0x51FF.
            // NVM starts and ends on 512-byte boundaries, so neither block size spills into XRAM.
            Erase(latchAddress & ~0xFFu, 0x100);
            cycleCount += ScaleCycles(2000);
            break;
        case 0x20:
            if (latchAddress == 0) throw FatalError("NVM 512-byte erase with no address latch");
            Erase(latchAddress & ~0x1FFu, 0x200);
            cycleCount += ScaleCycles(2000);
            break;
        // Bulk erase needs no latch, and so no write-protection test has been made yet; protected
        // sectors are skipped here.
        case 0x70:
            for (int i = 0; i < layout_.sectorCount; ++i) {
                if (!(writeProtect & (1u << i)))
                    Erase(layout_.sectors[i].start, layout_.sectors[i].size);
            }
            cycleCount += ScaleCycles(5000);
            break;
        // An unknown command changes no NVM and costs no cycles, yet it still drops the latch and
        // updates NVCON below.
        default:
            break;
    }
    // Frees the latch for the next MOVX write. Bit 1 reads back as 0, so the program finds the
    // operation already finished.
    latchAddress = 0;
    sfr[kNvcon] = static_cast<uint8_t>((value & ~0x02) | 0x21);
}

uint8_t TitaniumChip::ReadRandom() {
    // Samples must be 20 scaled counts apart, 100 cycles at the Reset clock. Reset zeroes both
    // counters, so the first sample has to wait as well.
    if (cycleCount - trngTime < ScaleCycles(20)) throw FatalError("SFR error: TRNG sampled too soon");
    trngTime = cycleCount;
    return RandomByte();
}

uint8_t TitaniumChip::ReadSfr(uint8_t address) {
    switch (address) {
        // These read back as stored. SCON has no side effect here, whereas testing its RI bit in
        // TestSfrBits sets that bit.
        case kNvcon: case kSp: case 0x82: case 0x83: case 0x84: case 0x85: case kDps: case 0x87:
        case kTcon: case 0x89: case 0x8A: case 0x8C: case kScon: case 0xA2: case kIe: case 0xB0:
        case 0xB2: case kIsoTimerSfr: case kIp: case 0xC0: case kNvmCommand: case kPsw: case kAcc:
        case kB: case 0xFE: case 0xFF:
            return sfr[address];
        case kSbuf:
            return ReadIsoSerial(true, ParityRule::None);
        case 0xB5:
            if (layout_.hasTrng) return ReadRandom();
            throw ExecutionException(esInvalidRead);
        default:
            throw ExecutionException(esInvalidRead);
    }
}

void TitaniumChip::WriteSfr(uint8_t address, uint8_t value) {
    switch (address) {
        case kNvcon:
            WriteNvcon(value);
            return;
        // Moving SP restarts the stack marks at the new value, so they cover only the stack now in
        // use.
        case kSp:
            sfr[kSp] = value;
            lowestSp = value;
            highestSp = value;
            return;
        // Writing SFR 0xC9 runs no command, but its bank bit applies from the next data access on.
        case 0x82: case 0x83: case 0x84: case 0x85: case 0x89: case 0x8A: case 0x8C: case kScon:
        case kIe: case 0xB0: case 0xB2: case kIp: case 0xC0: case kNvmCommand: case kPsw:
        case kAcc: case kB: case 0xFE: case 0xFF:
            sfr[address] = value;
            return;
        case kDps:
            sfr[address] = value & 1;
            return;
        // Bit 0 cannot be set: 0x81 is stored as 0x80.
        case 0x87:
            sfr[address] = value & ~1;
            return;
        case kTcon:
            // Deliberate: starting timer 0 (TR0) reports its overflow (TF0) at once.
            sfr[address] = (value & 0x10) ? value | 0x20 : value;
            return;
        case 0xA2:
            // The value becomes the high byte of movxPage: 0x12 gives 0x1200.
            sfr[address] = value;
            movxPage = static_cast<uint16_t>(value << 8);
            return;
        case kIsoTimerSfr:
            WriteIsoTimer(value);
            return;
        case kSbuf:
            WriteIsoSerial(value);
            return;
        default:
            throw ExecutionException(esInvalidWrite);
    }
}

bool TitaniumChip::TestSfrBits(uint8_t address, uint8_t mask) {
    switch (address) {
        case kNvcon: case kTcon: case kIe: case 0xB0: case kIp: case 0xC0: case kPsw: case kAcc:
        case kB:
            return (sfr[address] & mask) != 0;
        case kScon:
            // Deliberate: a test of RI first sets it (a program waiting for a byte finds one).
            if (mask == kRI) sfr[kScon] |= kRI;
            return (sfr[kScon] & mask) != 0;
        default:
            throw ExecutionException(esInvalidRead);
    }
}

void TitaniumChip::SetSfrBits(uint8_t address, uint8_t mask, bool value) {
    const uint8_t old = sfr[address];
    auto changed = static_cast<uint8_t>(value ? old | mask : old & ~mask);
    switch (address) {
        // Handled as a write of the whole byte: setting bit 1 starts the operation, setting
        // another clear bit is fatal, and clearing a bit changes nothing.
        case kNvcon:
            WriteNvcon(changed);
            return;
        // Clearing TF0 by a bit operation works even while TR0 is set; a byte write through
        // WriteSfr with TR0 set would raise it again.
        case kTcon:
            // Deliberate: setting TR0 also sets TF0.
            if (value && (mask & 0x10)) changed |= 0x20;
            sfr[address] = changed;
            return;
        case kScon: case kIe: case 0xB0: case kIp: case 0xC0: case kPsw: case kAcc: case kB:
            sfr[address] = changed;
            return;
        default:
            throw ExecutionException(esInvalidWrite);
    }
}

[[gnu::flatten]] uint32_t TitaniumChip::Step() {
    return StepWithRomRoutines([this] { RunRomRoutine(); });
}

// One ROM routine in place of the real one, then its RET; no cycles, no parity update.
void TitaniumChip::RunRomRoutine() {
    // Read before a routine writes its results, so the extra marks depend on the R5 the caller
    // passed.
    const bool r5 = R(5) != 0;
    switch (pc) {
        case 0x1CE:
            throw ExecutionException(esNotImplemented);
        case 0x1D0: {  // erase the sectors of the mask in R6:R7, without protection check
            // Mask 0x0005 on the Titanium 40 erases 0x0400-0x23FF and 0x3400-0x3BFF. Bits beyond
            // the sector count are ignored.
            const uint16_t mask = R6R7();
            for (int i = 0; i < layout_.sectorCount; ++i) {
                if (mask & (1u << i)) Erase(layout_.sectors[i].start, layout_.sectors[i].size);
            }
            MarkSfr(kAcc, 0x55);
            break;
        }
        case 0x1D2:
            // R7 may be only 0x00 or 0x40; the check precedes the store, so a refused call leaves
            // SFR 0xFF unchanged.
            if (R(7) & ~0x40) throw ExecutionException(esInvalidWrite);
            sfr[0xFF] = R(7);
            WriteRegister(7, 0);
            MarkAboveStack(1, 0xAA);
            if (r5) {
                MarkAboveStack(2, 0x55);
                MarkAboveStack(3, 0xA5);
            }
            MarkSfr(kAcc, 0x55);
            break;
        case 0x1D4:
        case 0x1D6:
        case 0x1D8:
            if (pc == 0x1D4) sfr[0xFE] = R(7);
            // The masks are ORed in, so these routines can add protection but not lift it; Reset
            // clears it. R7 is overwritten only afterwards, as it holds the mask's low byte.
            if (pc == 0x1D6) readProtect |= R6R7();
            if (pc == 0x1D8) writeProtect |= R6R7();
            WriteRegister(7, 0);
            if (r5) {
                MarkAboveStack(1, 0xAA);
                MarkAboveStack(2, 0x55);
            }
            if (pc != 0x1D4) MarkSfr(kAcc, 0x55);
            break;
        // R7 points into internal RAM and the target wraps at 8 bits: from 0xFC the bytes go to
        // 0xFC-0xFF and then 0x00-0x03.
        case 0x1DA:  // identification bytes
            for (int i = 0; i < 8; ++i)
                WriteRam(static_cast<uint8_t>(R(7) + i), layout_.identification[i]);
            MarkAboveStack(1, 0xAA);
            MarkAboveStack(2, 0x55);
            MarkAboveStack(3, 0xA5);
            MarkAboveStack(4, 0x5A);
            MarkSfr(kAcc, 0x55);
            break;
        case 0x1DC:
            WriteRegister(7, 0x10);
            break;
        case 0x1DE:  // clock setting
            if (R(7) > 1 || R(5) != 0 || R(3) > 15) throw ExecutionException(esInvalidWrite);
            clockMode = R(7) == 0 ? 26 : 0;
            // Must be taken before R3 is overwritten below. The new setting applies from the next
            // ScaleCycles call.
            clockIndex = R(3);
            WriteRegister(7, 0);
            MarkRegister(0, 0xA5);
            MarkRegister(1, 0x5A);
            MarkRegister(2, 0xAA);
            MarkRegister(3, 0x55);
            MarkRegister(4, 0x5A);
            MarkRegister(5, 0xA5);
            MarkRegister(6, 0xAA);
            MarkSfr(kAcc, 0x5A);
            break;
        // Returns the stored mode, 26 or 0, not the 0 or 1 passed to the setting routine.
        case 0x1E0:
            WriteRegister(7, clockMode);
            break;
        case 0x1E2:
            WriteRegister(7, clockIndex);
            break;
        case 0x1E4: {
            static constexpr uint8_t kBytes[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
            for (int i = 0; i < 8; ++i) WriteRam(static_cast<uint8_t>(R(7) + i), kBytes[i]);
            MarkAboveStack(1, 0xAA);
            MarkAboveStack(2, 0x55);
            MarkSfr(kAcc, 0x55);
            break;
        }
        default:
            // Even addresses up to the model's last entry are real routines without emulation;
            // anything else is a bad PC. 0x1F2 is thus not implemented on the Titanium 80 but
            // invalid on the Titanium 40.
            if (pc >= 0x1E6 && pc <= layout_.lastRoutine && (pc & 1) == 0)
                throw ExecutionException(esNotImplemented);
            throw ExecutionException(esInvalidPC);
    }
    // Reached only by routines that completed; one that throws does not return to its caller.
    Return();
}

}  // namespace cardsim
