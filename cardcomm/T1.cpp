/*
 * Sends a command to the card as a chain of blocks and gathers the chained answer into the same
 * buffer. Transmit alternates between sending a block, which leaves the card's reply in
 * receiveBuffer, and ReceiveStep, which judges that reply and goes on exchanging blocks until the
 * awaited one is there. Sequence numbers and the saved block carry over from one command to the
 * next, so after a card reset ClearBlockState has to run before the next Transmit.
 */
#include "cardcomm/T1.h"

#include <cstring>

#include "errors/Errors.h"
#include "cardcomm/Reader.h"

namespace cardcomm {

namespace {

constexpr int MaxRetries = 3;

// Rounds up so that no wait is cut short: 15371000 / 9600 is 1601.1 and gives 1602.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

bool IsSBlock(uint8_t pcb) { return (pcb & 0xC0) == 0xC0; }

}  // namespace

// With BWI 4 at 9600 baud, bwtEtu is 9600 * 16 / 10 + 11 = 15371, or 1602 ms.
void T1::Init() {
    const uint32_t b = uint32_t(baudRate > 0 ? baudRate : 9600);
    bwtEtu = uint32_t(uint64_t(b) * (uint64_t(1) << (BWI & 0x0F)) / 10 + 11);
    cwtEtu = (uint32_t(1) << (CWI & 0x0F)) + 11;
    blockWaitingTime = CeilDiv(uint64_t(bwtEtu) * 1000, 9600);
    characterWaitingTime = CeilDiv(uint64_t(cwtEtu) * 1000, 9600);
}

uint32_t T1::BlockWaitingTimeFor(uint32_t multiplier) const {
    const uint64_t b = uint64_t(baudRate > 0 ? baudRate : 9600);
    return CeilDiv(uint64_t(multiplier) * bwtEtu * 1000, b);
}

void T1::ClearBlockState() {
    expectedNs = 0;
    ownNs = 0;
    // While this is false, SendIBlock does not toggle ownNs, so the first I-block goes out with
    // number 0.
    iBlockSent = false;
    moreData = false;
    lastRBlock = 0;
    savedLength = 0;
    resendCount = 0;
    rBlockCount = 0;
}

void T1::Exchange() {
    if (!reader) throw CommsException(swCardReaderError);
    receivedLength = ReceiveCapacity;
    reader->ExchangeT1Block(sendBlock, sendLength, receiveBuffer, receivedLength, ReceiveCapacity,
                            AtLeastMinimumWait(blockWaitingTime), characterWaitingTime);
    if (sendLength >= 2) {
        const uint8_t pcb = sendBlock[1];
        // ErrorRecovery repeats a remembered R-block unchanged instead of building a new one.
        lastRBlock = (pcb >= 0x80 && pcb <= 0x9F) ? pcb : 0;
    }
}

void T1::SendBlock(uint8_t pcb, const uint8_t* information, uint16_t n, bool save) {
    sendBlock[0] = nad;
    sendBlock[1] = pcb;
    sendBlock[2] = uint8_t(n);
    if (n) std::memmove(sendBlock + 3, information, n);
    uint8_t lrc = 0;
    for (uint16_t i = 0; i < n + 3u; ++i) lrc ^= sendBlock[i];
    sendBlock[3 + n] = lrc;
    sendLength = uint16_t(n + 4);
    if (save) {
        // Four bytes are enough for Resend: the unsaved blocks have no information field and
        // overwrite only these four, so the rest of a long block is still in sendBlock.
        std::memcpy(saved, sendBlock, 4);
        savedLength = sendLength;
    }
    Exchange();
}

void T1::SendIBlock(const uint8_t* information, uint16_t n, bool more) {
    if (n >= 256) throw CommsException(swCommandTooLong);
    resendCount = 0;
    rBlockCount = 0;
    if (iBlockSent) ownNs ^= 1;
    iBlockSent = true;
    SendBlock(uint8_t(0x40 * ownNs + (more ? 0x20 : 0)), information, n, true);
}

// 0 valid, 1 EDC error, 2 any other error.
int T1::CheckReceived() const {
    // The length is checked first, because the later tests index the buffer by it.
    if (receivedLength < 4 || receivedLength > ReceiveCapacity) return 2;
    if (receivedLength != receiveBuffer[2] + 4u) return 2;
    if (receiveBuffer[0] != uint8_t(nad << 4 | nad >> 4)) return 2;
    uint8_t x = 0;
    // The LRC is included, so an intact block gives 0.
    for (uint16_t i = 0; i < receivedLength; ++i) x ^= receiveBuffer[i];
    return x == 0 ? 0 : 1;
}

void T1::Resend() {
    if (resendCount >= MaxRetries) throw CommsException(swT1Error);
    std::memcpy(sendBlock, saved, 4);
    ++resendCount;
    sendLength = savedLength;
    Exchange();
}

void T1::ErrorRecovery(int error) {
    reader->ExtendWaitingTime(2 * characterWaitingTime);
    if (savedLength != 0 && IsSBlock(saved[1])) {
        Resend();
        return;
    }
    if (rBlockCount >= MaxRetries) throw CommsException(swT1Error);
    ++rBlockCount;
    // The error code fills the low bits: expectedNs 1 with an EDC error gives 0x91.
    const uint8_t pcb = lastRBlock ? lastRBlock : uint8_t(0x80 + 0x10 * expectedNs + error);
    SendBlock(pcb, nullptr, 0, false);
}

void T1::HandleSBlock() {
    const uint8_t pcb = receiveBuffer[1];
    const uint8_t value = receiveBuffer[3];
    const bool oneByte = receiveBuffer[2] == 1;
    // An information field of 0 bytes would chain for ever; 255 is no size ISO 7816-3 allows.
    if (pcb == 0xC1 && oneByte && value != 0x00 && value != 0xFF) {
        IFSC = value;
    } else if (pcb == 0xC3 && oneByte) {
        // Holds for the response sent below only; ReceiveStep then returns to a multiplier of 1.
        blockWaitingTime = BlockWaitingTimeFor(value);
    } else {
        ErrorRecovery(2);
        return;
    }
    resendCount = 0;
    rBlockCount = 0;
    SendBlock(uint8_t(pcb + 0x20), &value, 1, true);
}

void T1::ReceiveStep(Await await) {
    for (;;) {
        blockWaitingTime = BlockWaitingTimeFor(1);
        if (const int error = CheckReceived()) {
            ErrorRecovery(error);
            continue;
        }
        const uint8_t pcb = receiveBuffer[1];
        const uint8_t len = receiveBuffer[2];
        // An R-block that names our last number asks for that block again: with ownNs 0 these are
        // 0x81 and 0x82.
        const uint8_t retransmitRequest = uint8_t(0x80 + 0x10 * ownNs);
        if (len == 0 && (pcb == retransmitRequest + 1 || pcb == retransmitRequest + 2)) {
            Resend();
            continue;
        }
        if ((pcb & 0xF0) == 0xC0) {
            HandleSBlock();
            continue;
        }
        if (await == Await::Acknowledgement) {
            // The acknowledgement names the number after ours, so ownNs 0 is confirmed by 0x90.
            if (len == 0 && pcb == (ownNs ? 0x80 : 0x90)) return;
        } else if ((pcb & 0xDF) == 0x40 * expectedNs) {
            resendCount = 0;
            rBlockCount = 0;
            expectedNs ^= 1;
            moreData = (pcb & 0x20) != 0;
            std::memmove(receiveBuffer, receiveBuffer + 3, len);
            receivedLength = len;
            return;
        }
        ErrorRecovery(2);
    }
}

void T1::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (!reader) throw CommsException(swCardReaderError);
    const uint8_t* next = buffer;
    uint32_t remaining = length;
    // With IFSC 32, a command of 70 bytes goes out as 32, 32 and 6; one of exactly 32 is not
    // chained.
    while (remaining > IFSC) {
        const uint16_t n = IFSC;  // a new IFSC from the card applies to the next block
        SendIBlock(next, n, true);
        ReceiveStep(Await::Acknowledgement);
        next += n;
        remaining -= n;
    }
    SendIBlock(next, uint16_t(remaining), false);
    ReceiveStep(Await::IBlock);

    uint32_t total = 0;
    auto append = [&] {
        // total never exceeds capacity, so the subtraction cannot wrap.
        if (receivedLength > capacity - total) throw CommsException(swT1Error);
        std::memcpy(buffer + total, receiveBuffer, receivedLength);
        total += receivedLength;
    };
    append();
    while (moreData) {
        SendBlock(uint8_t(0x80 + 0x10 * expectedNs), nullptr, 0, true);
        ReceiveStep(Await::IBlock);
        append();
    }
    length = uint16_t(total);
}

}  // namespace cardcomm
