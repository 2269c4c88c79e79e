/*
 * Drives a type A contactless card from wake-up to command exchange. Activation selects the card
 * and derives from its answer the frame size, CID use and block number that Transmit then depends
 * on, so it must succeed first. Transmit cuts a command into blocks, passes each through
 * ExchangeWithCid and ExchangeBlock, which add and strip the block header and CRC, and gathers the
 * answer in the same way. A block that breaks the expected form ends the exchange with
 * swCardError; nothing is retried here.
 */
#include "cardcomm/RfBlockProtocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cardcomm/Crc.h"
#include "cardcomm/Reader.h"
#include "errors/Errors.h"

namespace cardcomm {

namespace {

[[noreturn]] void CardError() { throw CommsException(swCardError); }

// The low byte goes out first. Running the same CRC over a block followed by its own two CRC bytes
// then leaves 0, which is how answers are checked.
uint16_t CrcA(const uint8_t* bytes, size_t length) {
    uint16_t crc = 0x6363;
    Crc16CcittUpdate(&crc, bytes, length);
    return crc;
}

// Indexed by the low four bits of T0. Codes above 8 are capped at 256, which keeps every block
// within the buffers of ExchangeBlock and ExchangeWithCid.
constexpr uint16_t kFscTable[16] = {16,  24,  32,  40,  48,  64,  96,  128,
                                    256, 256, 256, 256, 256, 256, 256, 256};
constexpr uint8_t kFrameOut = 0x00;
constexpr uint8_t kFrameIn = 0x08;

}  // namespace

uint16_t RfBlockProtocol::Exchange(const uint8_t* frame, uint16_t length, uint8_t* answer,
                                   bool mark) {
    // Goes in as the room in answer and is read afterwards as the number of bytes received.
    uint16_t answerLength = AnswerCapacity;
    reader.ExchangeRf(frame, length, answer, answerLength, mark);
    if (answerLength > AnswerCapacity) CardError();
    return answerLength;
}

uint16_t RfBlockProtocol::ExchangeBlock(const uint8_t* block, uint16_t length, uint8_t* answer,
                                        bool withCid) {
    uint8_t frame[1 + 256 + 3];
    if (length > 256) CardError();
    frame[0] = kFrameOut;
    std::memcpy(frame + 1, block, length);
    const uint16_t crc = CrcA(block, length);
    frame[1 + length] = uint8_t(crc);
    frame[2 + length] = uint8_t(crc >> 8);
    frame[3 + length] = 0x00;
    uint8_t received[AnswerCapacity];
    const uint16_t n = Exchange(frame, uint16_t(length + 4), received, false);
    // Leading 08, the block, CRC_A: the CRC over block and CRC is 0.
    if (n < 4 || received[0] != kFrameIn || CrcA(received + 1, n - 1) != 0) CardError();
    // n counts the leading byte, the block and two CRC bytes. The check for at least 4 above
    // guarantees a block of one byte or more.
    uint16_t blockLength = uint16_t(n - 3);
    const uint8_t* answerBlock = received + 1;
    if (withCid) {
        if (blockLength < 2 || answerBlock[1] != cid) CardError();
        // Closes the gap left by the CID: 0A 01 90 00 becomes 0A 90 00, length 3, so callers find
        // the information at answer + 1 either way.
        answer[0] = answerBlock[0];
        std::memcpy(answer + 1, answerBlock + 2, blockLength - 2u);
        return uint16_t(blockLength - 1);
    }
    std::memcpy(answer, answerBlock, blockLength);
    return blockLength;
}

uint16_t RfBlockProtocol::ExchangeWithCid(uint8_t pcb, const uint8_t* info, uint16_t count,
                                         uint8_t* answer) {
    uint8_t block[256];
    uint16_t length = 0;
    block[length++] = pcb;
    if (cid != 0) block[length++] = cid;
    if (count) std::memcpy(block + length, info, count);
    return ExchangeBlock(block, uint16_t(length + count), answer, cid != 0);
}

void RfBlockProtocol::Activation(bool mark) {
    uint8_t answer[AnswerCapacity];
    const uint8_t wupa[] = {0x07, 0x52};
    if (Exchange(wupa, sizeof wupa, answer, mark) != 3 || answer[0] != kFrameIn) CardError();
    const uint8_t atqa0 = answer[1];
    if ((atqa0 & 0x20) != 0 || answer[2] != 0) CardError();
    // The top two bits give the number of extra cascade levels. With 0x44 this is 1, so levels 0
    // and 1 run, and the single low bit 0x04 passes the next test.
    const int uidSize = atqa0 >> 6;
    if (uidSize == 3 || std::popcount(unsigned(atqa0 & 0x1F)) != 1) CardError();
    reader.cardState = CardReader::csCardReset;
    cid = 0;

    static const uint8_t selectCodes[3] = {0x93, 0x95, 0x97};
    for (int level = 0; level <= uidSize; ++level) {
        const bool last = level == uidSize;
        const uint8_t sel = selectCodes[level];
        const uint8_t anticollision[] = {0x00, sel, 0x20, 0x00};
        // This answer carries no CRC, so it bypasses ExchangeBlock: one leading byte, four UID
        // bytes and their exclusive-or.
        if (Exchange(anticollision, sizeof anticollision, answer, false) != 6 ||
            answer[0] != kFrameIn)
            CardError();
        const uint8_t* uid = answer + 1;
        if ((uid[0] ^ uid[1] ^ uid[2] ^ uid[3]) != uid[4]) CardError();
        // 0x88 is the cascade tag, which announces a further level. It must be present on all
        // levels but the last and absent there.
        if ((uid[0] == 0x88) == last) CardError();
        const uint8_t select[] = {sel, 0x70, uid[0], uid[1], uid[2], uid[3], uid[4]};
        uint8_t sak[AnswerCapacity];
        if (ExchangeBlock(select, sizeof select, sak, false) != 1) CardError();
        // Bit 0x04 says the UID is still incomplete and bit 0x20 that the card speaks ISO/IEC
        // 14443-4. The last level needs only the second of the two set.
        if (last ? (sak[0] & 0x24) != 0x20 : (sak[0] & 0x04) == 0) CardError();
    }

    // The low digit of 0x71 offers the card CID 1, which must agree with the value given to cid
    // below.
    const uint8_t rats[] = {0xE0, 0x71};
    uint8_t received[AnswerCapacity];
    const uint16_t n = ExchangeBlock(rats, sizeof rats, received, false);
    // The first byte counts itself, so it must equal the length received. The bounds leave at
    // least T0 and at most 255 bytes for ats.
    if (n < 2 || n > 256 || received[0] != n) CardError();
    atsLength = uint16_t(n - 1);
    std::memcpy(ats, received + 1, atsLength);
    const uint8_t t0 = ats[0];
    fsc = kFscTable[t0 & 0x0F];
    cid = 1;
    if (t0 & 0x40) {
        // TC1 follows TA1 and TB1 when they are present.
        const size_t at = 1 + ((t0 & 0x10) ? 1 : 0) + ((t0 & 0x20) ? 1 : 0);
        if (at >= atsLength) CardError();
        // The CID is dropped only when TC1 is present and denies support for it.
        if ((ats[at] & 0x02) == 0) cid = 0;
    }
    blockNumber = 0;
}

void RfBlockProtocol::Activate() { Activation(true); }

void RfBlockProtocol::Reactivate() {
    const uint8_t deselect[] = {0xC2};
    uint8_t answer[AnswerCapacity];
    if (ExchangeBlock(deselect, 1, answer, false) != 1 || answer[0] != 0xC2) CardError();
    Activation(false);
}

void RfBlockProtocol::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (fsc < 5) CardError();  // not activated
    // The frame limit also covers the PCB, two CRC bytes and the CID if used: 256 leaves 252
    // information bytes with a CID, 253 without.
    const uint16_t perBlock = uint16_t(fsc - (cid ? 4 : 3));
    const uint8_t cidBit = cid ? 0x08 : 0x00;
    const uint8_t ack = cid ? 0xAA : 0xA2;
    uint8_t answer[AnswerCapacity];

    uint16_t sent = 0;
    uint16_t answerLength = 0;
    // With a CID and 252 bytes per block, a 300-byte command goes out as 252 bytes under PCB 1A,
    // acknowledged by AA, then 48 bytes under PCB 0B.
    for (;;) {
        const uint16_t count = std::min<uint16_t>(perBlock, uint16_t(length - sent));
        const bool more = sent + count < length;
        const uint8_t pcb = uint8_t(0x02 + blockNumber + cidBit + (more ? 0x10 : 0));
        answerLength = ExchangeWithCid(pcb, buffer + sent, count, answer);
        sent = uint16_t(sent + count);
        // The answer to the last block is already the start of the response, so it is left for the
        // loop below.
        if (!more) break;
        if (answerLength != 1 || answer[0] != ack + blockNumber) CardError();
        blockNumber ^= 1;
    }

    uint16_t responseLength = 0;
    for (;;) {
        const uint8_t pcb = answer[0];
        // The card asks for more time. Its request is echoed with the same multiplier and the
        // block number stays unchanged.
        if ((pcb & 0xF7) == 0xF2) {
            if (answerLength != 2) CardError();
            const uint8_t wtxm = answer[1] & 0x3F;
            if (wtxm < 1 || wtxm > 59) CardError();
            const uint8_t wtx[1] = {wtxm};
            answerLength = ExchangeWithCid(pcb, wtx, 1, answer);
            continue;
        }
        // The mask ignores the chaining and CID bits; the block number must match.
        if ((pcb & 0xE7) != 0x02 + blockNumber) CardError();
        blockNumber ^= 1;
        // Cannot wrap, because ExchangeBlock returns at least 1.
        const uint16_t info = uint16_t(answerLength - 1);
        if (responseLength + info > capacity) throw CommsException(swResponseTooLong);
        std::memcpy(buffer + responseLength, answer + 1, info);
        responseLength = uint16_t(responseLength + info);
        if ((pcb & 0x10) == 0) break;
        const uint8_t rAck[1] = {uint8_t(ack + blockNumber)};
        answerLength = ExchangeWithCid(rAck[0], nullptr, 0, answer);
    }
    length = responseLength;
}

uint16_t RfBlockProtocol::GetHistoricalBytes(uint8_t* out) const {
    if (atsLength == 0) return 0;
    const uint8_t t0 = ats[0];
    // Skips T0 and whichever of the three interface bytes it announces: for T0 = 0x78 the
    // historical bytes start at ats[4].
    size_t at = 1;
    for (uint8_t bit : {0x10, 0x20, 0x40})
        if (t0 & bit) ++at;
    if (at >= atsLength) return 0;
    const uint16_t count = uint16_t(atsLength - at);
    std::memcpy(out, ats + at, count);
    return count;
}

}  // namespace cardcomm
