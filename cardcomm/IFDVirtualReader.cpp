/*
 * Turns APDU, T=0, T=1 and PPS operations into calls of ExchangeRaw, which the derived reader
 * supplies. Transmit hands a whole APDU to the protocol object or the contactless block layer, and
 * these call back into the byte-level methods here. The T=0 methods also check the card's
 * procedure and status bytes, raising swT0Error when an answer has the wrong shape.
 */
#include "cardcomm/IFDVirtualReader.h"

#include "cardcomm/Atr.h"
#include "cardcomm/RfBlockProtocol.h"
#include "errors/Errors.h"

namespace cardcomm {

std::atomic<CardTransactionHookFunction> CardTransactionHook {nullptr};

namespace {

// An acknowledge equals INS in every bit but bit 0.
bool IsAcknowledge(uint8_t byte, uint8_t ins) { return (byte ^ ins) <= 1; }
// Accepts a first status byte of the form 6x or 9x: 0x61 and 0x90 pass, 0x84 does not.
bool IsValidSw1(uint8_t sw1) { return (sw1 >> 4) == 6 || (sw1 >> 4) == 9; }
void CheckT0(bool ok) {
    if (!ok) throw CommsException(swT0Error);
}

}  // namespace

bool IsSimulatedReaderNumber(int number) {
    return (number >= 1 && number <= 4) || (number >= 201 && number <= 204) ||
           IsContactlessReaderNumber(number);
}

IFDVirtualReader::IFDVirtualReader(int readerNumber)
    : contactless_(IsContactlessReaderNumber(readerNumber)) {
    // Checked before the block layer is built and the number is stored, so a refused number leaves
    // nothing behind.
    if (!IsSimulatedReaderNumber(readerNumber)) throw CommsException(swInvalidComPort);
    number = readerNumber;
    if (contactless_) {
        rfBlock_ = std::make_unique<RfBlockProtocol>(*this);
        rfProtocol = rfBlock_.get();
    }
}

// rfProtocol is a plain pointer into rfBlock_, which is freed right after this body, so it is
// cleared first.
IFDVirtualReader::~IFDVirtualReader() { rfProtocol = nullptr; }

void IFDVirtualReader::WarmReset() {
    if (contactless_)
        rfBlock_->Reactivate();
    else
        ResetCard();
}

void IFDVirtualReader::MarkActivationFrame() {
    // The flag has a meaning only for contactless readers; the derived reader's next ExchangeRaw
    // consumes it.
    if (!contactless_) throw CommsException(swCardReaderError);
    activationFrame_ = true;
}

void IFDVirtualReader::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (CardTransactionHookFunction hook = CardTransactionHook.load()) hook(1);
    if (contactless_) {
        rfBlock_->Transmit(buffer, length, capacity);
    } else {
        // The protocol object is made from the ATR, so there is none before the first successful
        // reset.
        if (!protocol) throw CommsException(swCardNotReset);
        protocol->Transmit(buffer, length, capacity);
    }
    if (CardTransactionHookFunction hook = CardTransactionHook.load()) hook(0);
}

// Sends a command without data, with 0 as its fifth byte. The card answers with the status alone
// or with an acknowledge before it: for INS A4, both 90 00 and A4 90 00 give the response 90 00.
void IFDVirtualReader::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    const uint8_t out[5] = {header[0], header[1], header[2], header[3], 0};
    uint8_t answer[3];
    uint16_t got = sizeof answer;
    ExchangeRaw(out, 5, answer, got, timeout, timeout);
    if (got == 3) {
        CheckT0(IsAcknowledge(answer[0], header[1]));
        response[0] = answer[1];
        response[1] = answer[2];
    } else {
        CheckT0(got == 2);
        response[0] = answer[0];
        response[1] = answer[1];
    }
    CheckT0(IsValidSw1(response[0]));
}

// The command data must follow the 5 header bytes directly, header[4] bytes long. The header goes
// out alone, and the data only after a lone acknowledge. A card that refuses at once, say with 6D
// 00, skips the second exchange, and the check below takes that as the status.
void IFDVirtualReader::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    uint8_t answer[2];
    uint16_t got = sizeof answer;
    ExchangeRaw(header, 5, answer, got, timeout, timeout);
    if (got >= 1 && IsAcknowledge(answer[0], header[1])) {
        CheckT0(got == 1);
        // ExchangeRaw left the received count here; it must be the buffer's size again before the
        // next call.
        got = sizeof answer;
        ExchangeRaw(header + 5, header[4], answer, got, timeout, timeout);
    }
    CheckT0(got == 2 && IsValidSw1(answer[0]));
    response[0] = answer[0];
    response[1] = answer[1];
}

uint16_t IFDVirtualReader::ReceiveT0Data(const uint8_t* header, uint8_t* receive,
                                         uint32_t timeout) {
    // A length byte of 0 asks for 256 bytes. The 3 extra bytes of room are the acknowledge and the
    // two status bytes.
    const uint16_t le = header[4] ? header[4] : 256;
    uint8_t answer[256 + 3];
    uint16_t got = static_cast<uint16_t>(le + 3);
    ExchangeRaw(header, 5, answer, got, timeout, timeout);
    CheckT0(got >= 2);
    uint16_t data = 0;
    const uint8_t* sw = answer;
    if (IsAcknowledge(answer[0], header[1])) {
        // An acknowledged answer must be complete: for a length of 4 exactly 7 bytes, of which 4
        // are data. Shorter data is refused, not passed on.
        CheckT0(got > le && got - 1 - le == 2);
        for (uint16_t i = 0; i < le; ++i) receive[i] = answer[1 + i];
        data = le;
        sw = answer + 1 + le;
    } else {
        CheckT0(got == 2);
    }
    CheckT0(IsValidSw1(sw[0]));
    // The status follows the data, so the caller's buffer needs room for the expected length plus
    // 2; without data it starts at index 0.
    receive[data] = sw[0];
    receive[data + 1] = sw[1];
    return static_cast<uint16_t>(data + 2);
}

void IFDVirtualReader::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                                       uint16_t& receivedLength, uint16_t capacity,
                                       uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    // ExchangeRaw reads this as the room available and replaces it with the number of bytes
    // received.
    receivedLength = capacity;
    ExchangeRaw(block, length, receive, receivedLength, blockWaitingTime, characterWaitingTime);
}

void IFDVirtualReader::ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                                   uint16_t& answerLength, uint32_t firstByteTimeout,
                                   uint32_t interByteTimeout) {
    // Here the caller has to set answerLength to the size of its buffer beforehand.
    ExchangeRaw(request, length, answer, answerLength, firstByteTimeout, interByteTimeout);
}

}  // namespace cardcomm
