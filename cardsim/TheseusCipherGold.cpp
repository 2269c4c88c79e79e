/*
 * Emulates the memory and special function registers of a Theseus Gold type chip whose address
 * windows are chosen by register values. Separate code and data maps are built for system mode and
 * user mode, and an external write is looked up in the data map and handled by the kind of memory
 * it hits. Writes to OTP and EEPROM are programming steps, governed by a control register for
 * each, in which bit 0x10 records completion. XRAM and OTP share bytes of one host buffer, so the
 * order of fills and erases matters.
 */
#include "cardsim/TheseusCipherGold.h"

#include <algorithm>
#include <cstring>

#include "cardsim/TheseusBootRoms.h"
#include "platform/ZeroedBytes.h"

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;

namespace cardsim {

namespace {

constexpr uint8_t kGpnvm = 0x90;

// Lists the registers that read back as their stored byte. An address that is neither here nor
// handled by ReadSfr itself raises esInvalidRead; 0x9A reads back, 0x9B does not.
constexpr bool IsStoredSfr(uint8_t s) {
    return (s >= 0x80 && s <= 0x8E) || s == 0x90 || s == 0x92 || s == 0x95 || s == 0x96 ||
           s == 0x98 || s == 0x9A || (s >= 0x9C && s <= 0xA0) || (s >= 0xA2 && s <= 0xAF) ||
           (s >= 0xB1 && s <= 0xB4) || (s >= 0xB6 && s <= 0xBD) || s == 0xBF || s == 0xD0 ||
           s == 0xE0 || s == 0xF0;
}

// Size and offset range of a user data segment, by kind.
struct SegmentLimits {
    // The highest value allowed for a segment's offset plus its length.
    int32_t limit;
    int32_t maxOffset;  // offsets from -maxOffset to maxOffset; 0: not checked
};

// The offset bound is checked in both directions, since offsets are signed. The default case
// leaves only the sum to be checked.
SegmentLimits LimitsOf(char kind) {
    switch (kind) {
        case TheseusGold::kEeprom: return {0xC000, 0xC000};
        case TheseusGold::kXram: return {0x800, 0x800};
        case TheseusGold::kRom: return {0x400, 0x400};
        default: return {0x14000, 0};
    }
}

}  // namespace

TheseusCipherGold128::TheseusCipherGold128()
    : memory_(platform::ZeroedBytes(kOtpSize + kEepromSize)),
      rom_(platform::ZeroedBytes(kCipherGoldRomSize)) {
    modelCode = 3;
    des_ = std::make_unique<DesUnit>();
    internalRam = ram_.data();
    uint8_t* m = memory_.get();
    FillTheseusBootRom(rom_.get(), kCipherGoldRomSize, true);
    SetMemory(kOtp, m, 0, kOtpSize - 1, 0x00000);
    SetMemory(kEeprom, m + kOtpSize, 0, kEepromSize - 1, 0x14000);
    SetMemory(kRom, rom_.get(), 0, kCipherGoldRomSize - 1, 0x20000);
    // The XRAM has no buffer of its own: it is the 2 KB at offset 0x10000 of the OTP.
    SetMemory(kXram, m + 0x10000, 0, 0x7FF, 0x20400);
    flatRegions_ = {{0x00000, kOtpSize, m},
                    {0x14000, kEepromSize, m + kOtpSize},
                    {0x20000, kCipherGoldRomSize, rom_.get()},
                    {0x20400, 0x400, m + 0x10000}};
    eepromStart = 0x4000;
    eepromSize = kEepromSize;
    eepromPageSize = 8;
    // Erased memory reads 0xFF. The XRAM part is zeroed afterwards because it lies inside the
    // range filled here.
    std::memset(m, 0xFF, kOtpSize + kEepromSize);
    std::memset(m + 0x10000, 0, 0x800);
    sfr[kMode] = kSystemMode;
    sfr[0x9A] = 0x01;
    sfr[0x9C] = 0x80;
    sfr[0x9D] = 0x81;
    // The map builders read the registers, so those are set first. 0x9C = 0x80 and 0x9D = 0x81
    // show the EEPROM from its first byte through 0x4000-0xFFFF.
    RebuildMaps();
    FillCipherGold128OtpBlock(m);
}

void TheseusCipherGold128::Reset() {
    // The base class goes first, so that the register values below are the ones that remain.
    TheseusGold::Reset();
    des_->Reset();
    sfr[0x9A] = 0x01;
    sfr[0x9C] = 0xA0;
    sfr[0x9D] = 0x40;
    sfr[0xA2] = 0x02;
    sfr[0x9E] = 0xE4;
    // A page erase that was waiting for its second write is dropped.
    pageEraseStart = kNoPageErase;
    isoTimer = 371;
    std::memset(sfr + 0xCA, 0xFF, 4);
    RebuildMaps();
}

// ---- Maps ---------------------------------------------------------------------------------------

void TheseusCipherGold128::BuildCodeMap() {
    codeMap.Clear();
    if (SystemMode()) {
        // ROM hides the first 1 KB of OTP at these addresses; OTP follows at its own addresses up
        // to 0x7FFF.
        codeMap.Add(0, 0x3FF, kRom, 0);
        codeMap.Add(0x400, 0x7FFF, kOtp, 0);
        const uint8_t cbs = sfr[0x9A];
        // The map adds the last argument to the address. CBS 0 shows OTP from 0 at 0x8000, and CBS
        // 2 shows OTP 0x10000-0x13FFF, so its window stops at 0xBFFF, where the 80 KB of OTP are
        // used up.
        switch (cbs) {
            case 0x00: case 0x40: codeMap.Add(0x8000, 0xFFFF, kOtp, -0x8000); break;
            case 0x01: case 0x41: codeMap.Add(0x8000, 0xFFFF, kOtp, 0); break;
            case 0x02: case 0x42: codeMap.Add(0x8000, 0xBFFF, kOtp, 0x8000); break;
            case 0x80: case 0x82: codeMap.Add(0x8000, 0xFFFF, kEeprom, -0x4000); break;
            case 0x81: case 0x83: codeMap.Add(0x8000, 0xFFFF, kEeprom, -0x8000); break;
            default: throw FatalError("Invalid CBS value %02X", cbs);
        }
    } else {
        // Length and offset count units of 512 bytes, the offset signed. Length 0x20 with offset
        // 0x10 maps addresses 0-0x3FFF to 0x2000-0x5FFF. Length 0 adds no segment, as its last
        // address would wrap.
        const uint32_t clr = sfr[0xA2];
        const int32_t cor = static_cast<int8_t>(sfr[0xAA]);
        if (clr != 0) {
            if (cor * 512 + static_cast<int32_t>(clr) * 512 > 0x14000)
                throw FatalError("Invalid COR/CLR values %02X/%02X", sfr[0xAA], sfr[0xA2]);
            codeMap.Add(0, clr * 512 - 1, KindFromBits(sfr[0x9E] >> 6), cor * 512);
        }
        // With this bit set, the rest of the address space shows OTP unshifted. A length of 0x80
        // already reaches 0x10000 and leaves no rest.
        if ((sfr[0x9F] & 1) && clr < 0x80) codeMap.Add(clr * 512, 0xFFFF, kOtp, 0);
    }
    codeMap.Finish();
}

// `end` is exclusive, whereas the map takes the last address. `dors` is signed: 0xF0 means -16
// units of 512 and gives the offset -0x2000.
void TheseusCipherGold128::AddUserDataSegment(int number, uint32_t first, uint32_t end,
                                              uint8_t kindBits, uint8_t dors, uint8_t dlrs) {
    const char kind = KindFromBits(kindBits);
    const SegmentLimits limits = LimitsOf(kind);
    const int32_t offset = static_cast<int8_t>(dors) * 512;
    if (limits.maxOffset != 0 && (offset < -limits.maxOffset || offset > limits.maxOffset))
        throw FatalError("Invalid DORS%d value %02X", number, dors);
    if (offset + static_cast<int32_t>(end - first) > limits.limit)
        throw FatalError("Invalid DORS%d/DLRS%d values %02X/%02X", number, number, dors, dlrs);
    dataMap.Add(first, end - 1, kind, offset);
}

void TheseusCipherGold128::BuildDataMap() {
    dataMap.Clear();
    if (SystemMode()) {
        dataMap.Add(0, 0x7FF, kXram, 0);
        // Without this bit the OTP part continues where the XRAM's shared bytes stop: address
        // 0x800 falls on OTP 0x10800, and 0x3FFF on 0x13FFF.
        if (sfr[0x9C] & 0x20)
            dataMap.Add(0x2000, 0x23FF, kOtp, -0x2000);
        else
            dataMap.Add(0x800, 0x3FFF, kOtp, 0x10000);
        // The 16 KB window 0x4000-0x7FFF; kind 3 refuses it (no entry: the addresses fall on
        // the next entry's start).
        const uint8_t dbs16 = sfr[0x9C];
        switch (dbs16 >> 6) {
            case 0:
            case 1: {
                const int n = dbs16 & 7;
                if (n > 4) throw FatalError("Invalid DBS16K value %02X", dbs16);
                // Bank 0 shows OTP from 0, bank 1 the addresses unshifted, and bank 4 the last 16
                // KB, 0x10000-0x13FFF, which is why higher numbers are refused.
                dataMap.Add(0x4000, 0x7FFF, kOtp, (n - 1) * 0x4000);
                break;
            }
            case 2: {
                const int n = dbs16 & 3;
                if (n > 2) throw FatalError("Invalid DBS16K value %02X", dbs16);
                // The same numbering over 48 KB of EEPROM: bank 2 shows 0x8000-0xBFFF, its last 16
                // KB.
                dataMap.Add(0x4000, 0x7FFF, kEeprom, (n - 1) * 0x4000);
                break;
            }
            default:
                break;
        }
        // The 32 KB window 0x8000-0xFFFF, the same way.
        const uint8_t dbs32 = sfr[0x9D];
        // Banks step by 16 KB although the window has 32 KB, so neighbouring banks overlap by
        // half. OTP bank 2 fills only the lower half, because OTP ends there.
        const int n = dbs32 & 3;
        switch (dbs32 >> 6) {
            case 0:
            case 1:
                if (n == 0) dataMap.Add(0x8000, 0xFFFF, kOtp, -0x8000);
                else if (n == 1) dataMap.Add(0x8000, 0xFFFF, kOtp, 0);
                else if (n == 2) dataMap.Add(0x8000, 0xBFFF, kOtp, 0x8000);
                else throw FatalError("Invalid DBS32K value %02X", dbs32);
                break;
            case 2:
                if (n > 1) throw FatalError("Invalid DBS32K value %02X", dbs32);
                dataMap.Add(0x8000, 0xFFFF, kEeprom, n == 0 ? -0x8000 : -0x4000);
                break;
            default:
                break;
        }
    } else {
        // Both registers give segment ends in units of 512 bytes, not lengths. Values 0x10 and
        // 0x18 make the segments 0-0x1FFF and 0x2000-0x2FFF; a second end that is not above the
        // first adds no second segment.
        const uint32_t dlrs1 = sfr[0xA4];
        const uint32_t dlrs2 = sfr[0xA6];
        if (dlrs1 != 0)
            AddUserDataSegment(1, 0, dlrs1 * 512, static_cast<uint8_t>(sfr[0x9E] >> 4), sfr[0xAC],
                               sfr[0xA4]);
        if (dlrs2 > dlrs1)
            AddUserDataSegment(2, dlrs1 * 512, dlrs2 * 512, static_cast<uint8_t>(sfr[0x9E] >> 2),
                               sfr[0xAE], sfr[0xA6]);
        // The rest up to 0xBFFF can show the EEPROM unshifted, switched by the same bit as the
        // rest of the code map.
        if ((sfr[0x9F] & 1) && dlrs2 * 512 <= 0xBFFF) dataMap.Add(dlrs2 * 512, 0xBFFF, kEeprom, 0);
    }
    dataMap.Finish();
}

// ---- Programming --------------------------------------------------------------------------------

void TheseusCipherGold128::WriteExternal(uint16_t address, uint8_t value) {
    // Noted before the lookup, so a write that is then refused has been noted too.
    if (watching_) NoteWrite(machine::AddressSpace::External, address);
    const MapHit hit = Access(address, MemoryAccess::Write);
    switch (hit.kind) {
        case kXram:
            *hit.host = value;
            // XRAM is plain memory: returning here skips the cycle charge that programming pays at
            // the end.
            return;
        case kOtp: {
            if (!SystemMode()) throw ExecutionException(esInvalidWrite);
            // Bits 0x20 and 0x08 must be set, 0x04 and 0x10 clear. Thus 0x28 programs one byte and
            // 0x2B erases a page.
            const uint8_t gpm = sfr[kGpnvm];
            if (gpm & 0x04) throw FatalError("WriteExternal: GPM START was set");
            if (gpm & 0x10) throw FatalError("WriteExternal: GPM COMP was not cleared");
            if (!(gpm & 0x20)) throw FatalError("WriteExternal: GPM UNLOCK was not set");
            if (!(gpm & 0x08)) throw FatalError("WriteExternal: GPM STOP CLOCK was not set");
            if ((gpm & 0x03) == 0x03) {
                // Erases the 512-byte page around the address and ignores the value: a write to
                // 0x1234 clears 0x1200-0x13FF to 0xFF.
                std::memset(MemoryOf(kOtp).host + (hit.address & ~0x1FFu), 0xFF, 0x200);
            } else {
                // Programming only clears bits.
                if (value & ~*hit.host) throw ExecutionException(esInvalidWrite);
                *hit.host = value;
            }
            // The completion bit stays until the register is written again, and the next OTP write
            // raises an error while it is set.
            sfr[kGpnvm] |= 0x10;
            RequestInterruptCheck();
            break;
        }
        case kEeprom: {
            const uint8_t eecon = sfr[kEecon];
            if (eecon & 0x04) throw FatalError("WriteExternal: EESTART was set");
            if (eecon & 0x10) throw FatalError("WriteExternal: EECOMP was not cleared");
            if ((eecon & 0x03) == 0x03) {
                // Page erase: the first write records its 8-byte group, the second names another
                // group of the same 128-byte row; everything from the lower group to the end of
                // the higher one is erased.
                if (pageEraseStart == kNoPageErase) {
                    // The first write changes no memory and reports no completion; it only records
                    // the group.
                    pageEraseStart = static_cast<uint16_t>(hit.address & ~0x7u);
                } else {
                    // Only bits 3 to 6 of the second address count. With 0x1234 first and 0x1250
                    // second, the groups are 0x1230 and 0x1250, and 0x1230-0x1257 are erased.
                    const uint32_t second = (pageEraseStart & ~0x7Fu) | (hit.address & 0x78u);
                    const uint32_t from = std::min<uint32_t>(pageEraseStart, second);
                    const uint32_t to = std::max<uint32_t>(pageEraseStart, second) + 8;
                    std::memset(MemoryOf(kEeprom).host + from, 0xFF, to - from);
                    pageEraseStart = kNoPageErase;
                    sfr[kEecon] |= 0x10;
                    RequestInterruptCheck();
                }
            } else {
                // A bit may go from 1 to 0 only: over 0xF0, the value 0x30 is accepted and 0x0F is
                // refused.
                if (value & ~*hit.host) throw ExecutionException(esInvalidWrite);
                *hit.host = value;
                sfr[kEecon] |= 0x10;
                RequestInterruptCheck();
            }
            break;
        }
        default:
            throw ExecutionException(esInvalidWrite);
    }
    cycleCount += ScaleCycles(50);
}

void TheseusCipherGold128::WriteEecon(uint8_t value) {
    // The register must not change between the two writes of a page erase, since the recorded
    // group would be left over for a later one.
    if (pageEraseStart != kNoPageErase)
        throw FatalError("WriteEECON: EepromPageErase = 0x%04X", pageEraseStart);
    // Bit 0x40 is ignored in the comparison, so 0x06 and 0x46 both start the erase.
    if (value & 0x04) {
        // Whole-EEPROM erase; EECON keeps its other bits.
        if ((value & ~0x40) != 0x06) throw FatalError("Unsupported EECON value 0x%02X", value);
        std::memset(MemoryOf(kEeprom).host, 0xFF, kEepromSize);
        sfr[kEecon] |= 0x10;
        RequestInterruptCheck();
        return;
    }
    sfr[kEecon] = value;
}

void TheseusCipherGold128::WriteGpnvm(uint8_t value) {
    if (value & 0x04) {
        // Whole-OTP erase (the XRAM shares OTP bytes and is erased with it).
        if (value != 0x26) throw FatalError("Unsupported GPNVM value 0x%02X", value);
        std::memset(MemoryOf(kOtp).host, 0xFF, kOtpSize);
        // The written 0x26 with the completion bit added. The start bit 0x04 stays set, so
        // WriteExternal refuses OTP writes until the register is written again.
        sfr[kGpnvm] = 0x36;
        return;
    }
    sfr[kGpnvm] = value;
}

// ---- Special function registers -----------------------------------------------------------------

uint8_t TheseusCipherGold128::ReadSfr(uint8_t address) {
    switch (address) {
        case 0x97:
            // Deliberate: the read leaves its answer (1 when the CRC is non-zero, else 0) in
            // the CRC register.
            crc = crc != 0 ? 1 : 0;
            return static_cast<uint8_t>(crc);
        case kSbuf:
        case 0xB5:
        case 0xC0:
        case 0xC1:
            return TheseusGold::ReadSfr(address);
        default:
            if (IsStoredSfr(address)) return sfr[address];
            throw ExecutionException(esInvalidRead);
    }
}

void TheseusCipherGold128::WriteSfr(uint8_t address, uint8_t value) {
    switch (address) {
        case 0x92: case 0xBE: case 0xBF: case 0xC2: case 0xC4: case 0xC6: case 0xC7:
            sfr[address] = value;
            return;
        // Goes through WriteEecon so that a value with the start bit performs its erase instead of
        // just being stored.
        case kEecon:
            WriteEecon(value);
            return;
        default:
            TheseusGold::WriteSfr(address, value);
    }
}

void TheseusCipherGold128::WriteSystemSfr(uint8_t address, uint8_t value) {
    switch (address) {
        // 0x95 and 0x96 load the high and the low byte of the CRC register, each leaving the other
        // half as it was.
        case 0x95:
            crc = static_cast<uint16_t>((crc & 0x00FF) | (value << 8));
            return;
        case 0x96:
            crc = static_cast<uint16_t>((crc & 0xFF00) | value);
            return;
        case 0x97:
            // CRC-16 with the polynomial 0x1021: eight shifts, then the byte enters at the low
            // end (the register holds the remainder of the message so far times x^16).
            for (int i = 0; i < 8; ++i)
                crc = static_cast<uint16_t>((crc << 1) ^ ((crc & 0x8000) ? 0x1021 : 0));
            // Starting from zero, the bytes 0x31 and 0x32 leave 0x3132, because no set bit has
            // been shifted out at the top yet.
            crc ^= value;
            return;
        case kGpnvm:
            WriteGpnvm(value);
            return;
        case 0x9B:
            throw ExecutionException(esInvalidWrite);
        default:
            TheseusGold::WriteSystemSfr(address, value);
    }
}

// A bit change to a programming register is carried out as a write of the whole resulting byte, so
// it can start an erase: setting 0x04 while EECON holds 0x02 gives 0x06 and erases the EEPROM.
void TheseusCipherGold128::SetSfrBits(uint8_t address, uint8_t mask, bool value) {
    const uint8_t old = sfr[address];
    const auto changed = static_cast<uint8_t>(value ? old | mask : old & ~mask);
    if (address == kEecon) {
        WriteEecon(changed);
    } else if (address == kGpnvm) {
        // The permission is tested here because WriteGpnvm makes no such test itself.
        if (!SystemRegistersWritable()) throw ExecutionException(esInvalidWrite);
        WriteGpnvm(changed);
    } else {
        TheseusGold::SetSfrBits(address, mask, value);
    }
}

}  // namespace cardsim
