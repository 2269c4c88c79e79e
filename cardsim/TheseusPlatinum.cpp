#include "cardsim/TheseusPlatinum.h"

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

const std::array<uint8_t, 256> kPlatinumCycles = EmosynChip::TitaniumCycles(2);

constexpr uint8_t kClockMode = 0xCF;
constexpr uint8_t kClockDivider = 0xCE;

}  // namespace

TheseusPlatinum::TheseusPlatinum()
    : memory_(platform::ZeroedBytes(0x10000)), rom_(platform::ZeroedBytes(0x400)) {
    modelCode = 4;
    cycleTable = kPlatinumCycles.data();
    memory = memory_.get();
    rom = rom_.get();
    internalRam = ram_.data();
    eepromStart = kEepromFirst;
    eepromSize = 0x4800;
    std::memset(memory + kEepromFirst, 0xFF, kFlashLast - kEepromFirst + 1);
    flatRegions_ = {{0, 0x10000, memory}};
    // Code in the flash is read from the memory directly.
    SetFastCodeWindow(memory + kFlashFirst, kFlashFirst, kFlashLast - kFlashFirst + 1);
}

TheseusPlatinum::~TheseusPlatinum() = default;

void TheseusPlatinum::WriteEepromByte(uint32_t address, uint8_t value) {
    if (address < kEepromFirst || address > kEepromLast) throw ExecutionException(esInvalidWrite);
    memory[address] = value;
}

void TheseusPlatinum::Reset() {
    std::memset(internalRam, 0, 256);
    std::memset(sfr, 0, 256);
    sfr[kSp] = 0xBF;
    ResetStackMarks();
    sfr[kIsoTimerSfr] = 0x73;
    sfr[kClockMode] = 0x9A;
    sfr[kClockDivider] = 0x0F;
    isoTimer = 371;
    protection = 0;
    secondMask = 0;
    lockByte = 0x40;
    trngTime = 0;
    cycleCount = 0;
    pc = 0;
}

void TheseusPlatinum50::Reset() {
    TheseusPlatinum::Reset();
    pc = kFlashFirst;
}

uint32_t TheseusPlatinum::ScaleCycles(uint32_t count) {
    if (sfr[kClockMode] & 3) throw ExecutionException(esNotImplemented);
    return count * 15 / (((sfr[kClockDivider] + 1) & 0x0F) + 1);
}

uint8_t* TheseusPlatinum::Access(uint32_t address, MemoryAccess access) {
    const bool code = access == MemoryAccess::Fetch || access == MemoryAccess::Operand;
    const uint32_t last = address + (access == MemoryAccess::Operand ? 1 : 0);
    if (address <= 0x3FF) {
        if (last <= 0x3FF) return (code ? rom : memory) + address;
    } else if (address >= kEepromFirst && last <= kEepromLast) {
        return memory + address;
    } else if (address >= kFlashFirst && last <= kFlashLast) {
        return memory + address;
    } else if (address >= 0xFC00 && last <= 0xFDFF) {
        return memory + (address - 0xFC00);  // the XRAM mirror
    }
    throw ExecutionException(access == MemoryAccess::Write ? esInvalidWrite : esInvalidRead);
}

[[gnu::flatten]] uint32_t TheseusPlatinum::Step() {
    return StepWithRomRoutines([this] { RunRomRoutine(); });
}

// ---- Special function registers -----------------------------------------------------------------

uint8_t TheseusPlatinum::ReadSfr(uint8_t address) {
    switch (address) {
        case kSp: case 0x82: case 0x83: case 0x84: case 0x85: case kDps: case 0x87: case kScon:
        case kIe: case 0xB2: case kIp: case kPsw: case kAcc: case kB:
            return sfr[address];
        case kSbuf:
            return ReadIsoSerial(true, ParityRule::ParityOnly);
        case 0xC0:
            // Deliberate: every read inverts bit 4 first, so two reads differ in it.
            sfr[0xC0] ^= 0x10;
            return sfr[0xC0];
        default:
            throw ExecutionException(esInvalidRead);
    }
}

void TheseusPlatinum::WriteSfr(uint8_t address, uint8_t value) {
    switch (address) {
        case kSp: case 0x82: case 0x83: case 0x84: case 0x85: case kScon: case kIe: case 0xB2:
        case kIp: case kPsw: case kAcc: case kB:
            sfr[address] = value;
            return;
        case kDps:
            sfr[address] = value & 1;
            return;
        case 0x87:
            sfr[address] = value & ~1;
            return;
        case kSbuf:
            WriteIsoSerial(value);
            return;
        case kIsoTimerSfr:
            WriteIsoTimer(value);
            return;
        default:
            throw ExecutionException(esInvalidWrite);
    }
}

bool TheseusPlatinum::TestSfrBits(uint8_t address, uint8_t mask) {
    switch (address) {
        case kIe: case kIp: case kPsw: case kAcc: case kB:
            return (sfr[address] & mask) != 0;
        case kScon:
            // Deliberate: a test of RI first sets it (a program waiting for a byte finds one).
            if (mask == kRI) sfr[kScon] |= kRI;
            return (sfr[kScon] & mask) != 0;
        case 0xC0:
            sfr[0xC0] ^= 0x10;
            return (sfr[0xC0] & mask) != 0;
        default:
            throw ExecutionException(esInvalidRead);
    }
}

void TheseusPlatinum::SetSfrBits(uint8_t address, uint8_t mask, bool value) {
    switch (address) {
        case kScon: case kIe: case kIp: case kPsw: case kAcc: case kB:
            sfr[address] = static_cast<uint8_t>(value ? sfr[address] | mask : sfr[address] & ~mask);
            return;
        default:
            throw ExecutionException(esInvalidWrite);
    }
}

// ---- ROM routines -------------------------------------------------------------------------------

bool TheseusPlatinum::IsProtected(uint32_t address) const {
    if (address >= kFlashFirst && address <= kBlockLast) return (protection & kBlockProtected) != 0;
    if (address >= kSectorsFirst && address <= kFlashLast)
        return (protection & (1u << ((address - kSectorsFirst) / 0x400))) != 0;
    return false;
}

void TheseusPlatinum::WriteFromRam(uint32_t first, uint32_t last, bool bitRule) {
    const uint32_t target = R6R7();
    const uint32_t count = R(3);
    const uint8_t source = R(5);
    if (count == 0) return;
    if (target < first || target + count - 1 > last) throw ExecutionException(esInvalidWrite);
    for (uint32_t i = 0; bitRule && i < count; ++i) {
        if (internalRam[static_cast<uint8_t>(source + i)] & ~memory[target + i])
            throw ExecutionException(esInvalidWrite);
    }
    for (uint32_t i = 0; i < count; ++i)
        Program(target + i, internalRam[static_cast<uint8_t>(source + i)]);
}

void TheseusPlatinum::ProgramByte(uint32_t first, uint32_t last) {
    const uint32_t target = R6R7();
    const uint8_t value = R(5);
    if (target < first || target > last || (value & ~memory[target]))
        throw ExecutionException(esInvalidWrite);
    Program(target, value);
}

void TheseusPlatinum::RunRomRoutine() {
    const bool r5 = R(5) != 0;
    const uint32_t address = R6R7();
    auto groupA = [this] {
        MarkAboveStack(1, 0xAA);
        MarkAboveStack(2, 0x55);
        MarkRegister(0, 0xAA);
    };
    auto groupD = [this] {
        MarkSfr(kDph, 0xAA);
        MarkSfr(kDpl, 0x55);
        WriteRegister(7, 0);
    };
    auto groupS = [this] {
        MarkAboveStack(1, 0xAA);
        MarkAboveStack(2, 0x55);
        MarkAboveStack(3, 0xA5);
        MarkAboveStack(4, 0x5A);
    };
    // Marks on R1..R6 and B in the order of the routine tables; 0 leaves a register alone.
    auto marks = [this](std::array<uint8_t, 6> r, uint8_t b) {
        for (int n = 1; n <= 6; ++n) {
            if (r[n - 1] != 0) MarkRegister(n, r[n - 1]);
        }
        if (b != 0) MarkSfr(kB, b);
    };
    auto protectionInput = [this] {
        if (R(6) & ~0x20) throw ExecutionException(esInvalidWrite);
    };
    switch (pc) {
        case 0x3CE:  // random byte
            if (cycleCount - trngTime < ScaleCycles(20))
                throw FatalError("SFR error: TRNG sampled too soon");
            trngTime = cycleCount;
            WriteRegister(7, RandomByte());
            break;
        case 0x3D0:  // erase the 24 KB block
        case 0x3D4:  // erase every unprotected part of the flash
            if (!(protection & kBlockProtected)) Erase(kFlashFirst, kBlockLast - kFlashFirst + 1);
            for (int k = 0; pc == 0x3D4 && k < 8; ++k) {
                if (!(protection & (1u << k))) Erase(kSectorsFirst + k * 0x400u, 0x400);
            }
            groupA();
            marks({0x55, 0xA5, 0x5A, 0xAA, 0x55, 0xA5}, 0);
            groupD();
            break;
        case 0x3D2:  // internal RAM into the 24 KB block
            if (protection & kBlockProtected) throw ExecutionException(esInvalidWrite);
            WriteFromRam(kFlashFirst, kBlockLast, true);
            groupS();
            marks({0x55, 0xA5, 0x5A, 0xAA, 0x55, 0xA5}, 0x5A);
            break;
        case 0x3D6:  // erase a 64-byte EEPROM page
        case 0x3D8:  // erase an 8-byte EEPROM group
            if (address < kEepromFirst || address > kEepromLast)
                throw ExecutionException(esInvalidWrite);
            if (pc == 0x3D6)
                Erase(address & ~0x3Fu, 0x40);
            else
                Erase(address & ~0x07u, 0x08);
            groupS();
            MarkRegister(0, 0xAA);
            marks({0x55, 0xA5, 0x5A, 0xAA, 0x55, 0xA5}, 0x5A);
            break;
        case 0x3DA:  // internal RAM into EEPROM
            WriteFromRam(kEepromFirst, kEepromLast, true);
            groupS();
            marks({0x55, 0xA5, 0x5A, 0xAA, 0, 0xA5}, 0x5A);
            groupD();
            break;
        case 0x3DC:  // erase the whole EEPROM
            Erase(kEepromFirst, kEepromLast - kEepromFirst + 1);
            groupA();
            marks({0x55, 0xA5, 0x5A, 0, 0, 0xA5}, 0);
            groupD();
            break;
        case 0x3DE: {
            static constexpr uint8_t kBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
            for (int i = 0; i < 8; ++i) WriteRam(static_cast<uint8_t>(R(7) + i), kBytes[i]);
            MarkRegister(0, 0xFF);
            MarkSfr(kDph, 0xAA);
            MarkSfr(kDpl, 0x55);
            break;
        }
        case 0x3E0:
            WriteRegister(7, sfr[kClockMode]);
            break;
        case 0x3E2:
            WriteRegister(7, sfr[kClockDivider]);
            break;
        case 0x3E4:  // protect flash (only ever more)
        case 0x3E6:
            protectionInput();
            (pc == 0x3E4 ? protection : secondMask) |= address;
            if (r5) {
                groupS();
                MarkAboveStack(5, 0xAA);
                MarkAboveStack(6, 0x55);
            }
            marks({0, 0xAA, 0x55, 0xA5, 0x5A, 0xA5}, 0xAA);
            break;
        case 0x3E8:  // the lock byte: 0x40 only while it was never cleared
            if ((R(7) != 0 && R(7) != 0x40) || (R(7) == 0x40 && lockByte == 0))
                throw ExecutionException(esInvalidWrite);
            lockByte = R(7);
            if (r5) {
                groupS();
                MarkAboveStack(5, 0xAA);
                MarkAboveStack(6, 0x55);
            }
            marks({0, 0xAA, 0, 0xA5, 0x5A, 0xA5}, 0xAA);
            groupD();
            break;
        case 0x3EA:
            throw ExecutionException(esNotImplemented);
        case 0x3EC:  // erase a 512-byte flash page
        case 0x3F6: {  // erase 1 KB from R6 × 256
            uint32_t start;
            if (pc == 0x3EC) {
                if (address < kFlashFirst || address > kFlashLast || IsProtected(address))
                    throw ExecutionException(esInvalidWrite);
                start = address & ~0x1FFu;
                Erase(start, 0x200);
            } else {
                // Only the eight flash sectors are protected; other addresses erase unchecked.
                start = (R(6) * 256u) & ~0x3FFu;
                if (start >= kSectorsFirst && start <= kFlashLast && IsProtected(start))
                    throw ExecutionException(esInvalidWrite);
                Erase(start, 0x400);
            }
            groupA();
            marks({0xA5, 0xAA, 0xA5, 0x5A, 0x5A, 0xA5}, 0);
            groupD();
            break;
        }
        case 0x3EE:
            sfr[kIe] = R(7);
            break;
        case 0x3F0:
            WriteRegister(7, sfr[kIe]);
            break;
        case 0x3F2:
            WriteRegister(7, 1);
            break;
        case 0x3F4:  // clock setting
            if (R(7) > 2 || R(5) > 15 || R(3) > 15) throw ExecutionException(esInvalidWrite);
            sfr[kClockMode] = R(7);
            sfr[kClockDivider] = static_cast<uint8_t>(R(5) * 16 + R(3));
            MarkAboveStack(1, 0xAA);
            MarkAboveStack(2, 0x55);
            marks({0, 0, 0xA5, 0, 0x5A, 0xA5}, 0x55);
            groupD();
            break;
        case 0x3F8: {  // internal RAM to any address, without range or bit rule
            const uint32_t end = address + R(3);
            // The memory ends at 0xFFFF: a range past it is refused before anything is written.
            if (end > 0x10000) throw ExecutionException(esInvalidWrite);
            if (address >= kSectorsFirst && address <= kFlashLast && IsProtected(address))
                throw ExecutionException(esInvalidWrite);
            WriteFromRam(0, 0xFFFF, false);
            groupS();
            marks({0xA5, 0xAA, 0xA5, 0x5A, 0, 0xA5}, 0xAA);
            groupD();
            break;
        }
        case 0x3FA:  // one EEPROM byte; the last EEPROM address is not reached by this routine
            ProgramByte(kEepromFirst, kEepromLast - 1);
            groupS();
            marks({0, 0xAA, 0, 0xA5, 0, 0x55}, 0xAA);
            groupD();
            break;
        case 0x3FC:  // one byte of the 24 KB block
            if (protection & kBlockProtected) throw ExecutionException(esInvalidWrite);
            ProgramByte(kFlashFirst, kBlockLast);
            groupS();
            marks({0, 0xAA, 0, 0xA5, 0, 0x55}, 0xAA);
            groupD();
            break;
        case 0x3FE:  // one byte anywhere; protected 1 KB sectors are refused
            if (address >= kSectorsFirst && address <= kFlashLast && IsProtected(address))
                throw ExecutionException(esInvalidWrite);
            ProgramByte(0, 0xFFFF);
            groupS();
            marks({0, 0xAA, 0, 0xA5, 0, 0x55}, 0xAA);
            groupD();
            break;
        default:
            throw ExecutionException(esInvalidPC);
    }
    Return();
}

}  // namespace cardsim
