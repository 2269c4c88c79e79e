// The maker ROM routines of the SLE44 chips (byte transmission and EEPROM programming) and the
// operating system's input flush, produced in one step instead of executed. A register that the
// real routine uses as scratch is left decreased by 0x5B.
#include <cstring>

#include "cardsim/SLEChip.h"

using cardcomm::ExecutionException;
using cardcomm::ThrowInternalError;
using cardcomm::esInvalidWrite;

namespace cardsim {

namespace {

constexpr uint8_t kScratchMark = 0x5B;

// Leaves register n decreased by the scratch mark.
void Clobber(SLEChip& chip, int n) {
    chip.WriteRegister(n, static_cast<uint8_t>(chip.R(n) - kScratchMark));
}

CardReaderInterface& Reader(SLEChip& chip) {
    if (chip.readerInterface == nullptr) ThrowInternalError(13, "chip");
    return *chip.readerInterface;
}

}  // namespace

void SLEChip::RunRomRoutine() {
    // The routine ends in the step that called it: its return comes first.
    Return();
    uint8_t& psw = sfr[kPsw];
    if (pc == receiveEntryA || pc == receiveEntryB) {
        CardReaderInterface& reader = Reader(*this);
        sfr[kAcc] = reader.ReceiveByte();
        psw = static_cast<uint8_t>((psw & ~kCY) | (reader.markedByte ? kCY : 0));
        Clobber(*this, 0);
        Clobber(*this, 2);
        Clobber(*this, 7);
    } else if (pc == sendEntry) {
        Reader(*this).SendByte(sfr[kAcc]);
        Clobber(*this, 2);
        Clobber(*this, 7);
    } else if (pc == eepromWriteEntry) {
        const uint8_t length = R(2);
        const uint32_t target = Dptr();
        if (length == 0 || target < eepromStart || target + length - 1 > eepromEnd)
            throw ExecutionException(esInvalidWrite);
        // A source running past internal RAM continues into the following bytes of the 64 KB
        // memory, which is the same buffer.
        ProgramEeprom(target, memory + R(0), length);
        const bool carry = (target & 0xFF) + length > 0xFF;
        psw = static_cast<uint8_t>((psw & ~kCY) | (carry ? kCY : 0));
        SetDptr(static_cast<uint16_t>(target + length));
        WriteRegister(0, static_cast<uint8_t>(R(0) + length));
        sfr[kAcc] = 0;
        Clobber(*this, 1);
        Clobber(*this, 3);
        sfr[0xB3] = static_cast<uint8_t>(sfr[0xB3] - kScratchMark);
    } else if (pc == inputFlushEntry) {
        Reader(*this).FlushInput();
    } else {
        ThrowInternalError(57, "Slecms");
    }
}

}  // namespace cardsim
