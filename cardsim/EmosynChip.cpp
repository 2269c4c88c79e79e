/*
 * Gives the Theseus chips their common parts: lookup in the flat address regions, the serial port
 * with its parity bit, the two-step ISO timer and the cycle table derived from the Gold one. The
 * ISO helpers wrap the plain serial ones, first demanding a fully written timer and charging one
 * byte time taken from it. Bytes pass through the attached reader, while SCON carries the
 * handshake: a send is refused until the program has cleared both RI and TI.
 */
#include "cardsim/EmosynChip.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>


using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::ThrowInternalError;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;

namespace cardsim {

EmosynChip::EmosynChip() { stackLimit = 256; }

EmosynChip::~EmosynChip() = default;


uint8_t* EmosynChip::PhysicalPointer(uint32_t address) {
    for (const FlatRegion& region : flatRegions_) {
        // The first test keeps the subtraction from wrapping, and comparing the offset rather than
        // start + size also suits a region that ends at the top of the 32-bit range.
        if (address >= region.start && address - region.start < region.size)
            return region.host + (address - region.start);
    }
    throw ExecutionException(esInvalidRead);
}

CardReaderInterface& EmosynChip::Reader() {
    if (readerInterface == nullptr) ThrowInternalError(13, "chip");
    return *readerInterface;
}

void EmosynChip::RunInputFlush() {
    Reader().FlushInput();
    Return();
}

uint8_t EmosynChip::ReceiveSerialByte(ParityRule rule) {
    CardReaderInterface& reader = Reader();
    const uint8_t byte = reader.ReceiveByte();
    if (rule == ParityRule::None) return byte;
    bool parity = kParity[byte] != 0;
    if (reader.IsInverseConvention()) parity = !parity;
    if (reader.markedByte) {
        // A byte that the terminal side marked arrives with a wrong parity bit.
        parity = !parity;
        if (rule == ParityRule::ParityAndError) sfr[0xB2] |= 0x08;
    }
    sfr[kScon] = static_cast<uint8_t>((sfr[kScon] & ~kParityBit) | (parity ? kParityBit : 0));
    return byte;
}

void EmosynChip::SendSerialByte(uint8_t value) {
    if (sfr[kScon] & (kRI | kTI)) throw FatalError("SFR error: SBUF written when SCON set");
    Reader().SendByte(value);
    sfr[kScon] |= kTI;
}

void EmosynChip::WriteIsoTimer(uint8_t value) {
    // Writing 0x01 stores 0x8100, where bit 15 marks the missing low byte. Writing 0x74 next keeps
    // bits 8 to 10 and gives 0x0174, or 372, so IsoByteTime returns 372 * 10 + 10 = 3730.
    if (IsoTimerHalfWritten()) {
        isoTimer = static_cast<uint16_t>((isoTimer & 0x0700) | value);
        return;
    }
    if (value > 7) throw ExecutionException(esInvalidWrite);
    isoTimer = static_cast<uint16_t>((value + 0x80) << 8);
}

void EmosynChip::RequireIsoTimerComplete() const {
    if (IsoTimerHalfWritten()) throw FatalError("Still waiting for ISOTMR lsb");
}

uint8_t EmosynChip::ReadIsoSerial(bool requireRI, ParityRule rule) {
    RequireIsoTimerComplete();
    cycleCount += IsoByteTime();
    if (requireRI && !(sfr[kScon] & kRI)) throw FatalError("SFR error: SBUF read when SCON.RI clear");
    return ReceiveSerialByte(rule);
}

void EmosynChip::WriteIsoSerial(uint8_t value) {
    RequireIsoTimerComplete();
    SendSerialByte(value);
    cycleCount += IsoByteTime();
}

std::array<uint8_t, 256> EmosynChip::TitaniumCycles(uint8_t undefinedOpcode) {
    std::array<uint8_t, 256> cycles;
    std::copy(std::begin(kGoldCycles), std::end(kGoldCycles), cycles.begin());
    // RET, RETI, JMP @A+DPTR, MOVC A,@A+PC, MOVC A,@A+DPTR and INC DPTR take 2.
    for (int op : {0x22, 0x32, 0x73, 0x83, 0x93, 0xA3}) cycles[op] = 2;
    cycles[0xA5] = undefinedOpcode;
    return cycles;
}

uint8_t EmosynChip::RandomByte() { return static_cast<uint8_t>(std::rand()); }

}  // namespace cardsim
