/*
 * Stands in for a physical card reader by passing bytes between the terminal's thread and a chip
 * that runs in a thread of its own. The terminal puts a command into transfer_, signals the card
 * and waits; the card side copies it to buffer_ and reads it byte by byte. The card's attempt to
 * read past the end hands back what it has sent as the answer. mutex_ guards both buffers and
 * their counters, while two ThreadHandler objects pass the turn. A reset has to start the card
 * thread before any exchange.
 */
#include "cardsim/SimulatorReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"

using cardcomm::CommsException;
using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::ThrowInternalError;

namespace cardsim {

namespace {

// A T=0 procedure byte: the instruction byte, bit 0 aside.
bool IsProcedureByte(uint8_t byte, uint8_t ins) { return ((byte ^ ins) & 0xFE) == 0; }

}  // namespace

SimulatorReader::SimulatorReader(int readerNumber) {
    number = readerNumber;
    name = "Simulator Card Reader";
    cardState = csCardPresent;
    // These numbers get the RF frame protocol, which rfBlock_ owns and rfProtocol borrows. For
    // other numbers rfBlock_ stays null, and that is what the methods below test to choose between
    // RF and contact handling.
    if (readerNumber >= 251 && readerNumber <= 254) {
        rfBlock_ = std::make_unique<cardcomm::RfBlockProtocol>(*this);
        rfProtocol = rfBlock_.get();
        frameMode = true;
    }
}

SimulatorReader::~SimulatorReader() {
    // The card thread works on this object's members, so it has to be joined before they are
    // destroyed; destroying a joinable std::thread would also terminate the program.
    EndCardThread();
    rfProtocol = nullptr;
}

platform::ThreadHandler& SimulatorReader::CardMachineHandOver() {
    return static_cast<platform::ThreadHandler&>(*card);
}

// ---- Card thread -------------------------------------------------------------------------------

void SimulatorReader::CardThreadProc(SimulatorReader* reader) {
    platform::ThreadHandler& terminal = *reader->terminalHandOver;
    // An exception that left the thread function would terminate the whole program, so failures
    // are passed to the terminal's handler, where WaitForCard is waiting.
    try {
        Processor& chip = reader->card->Chip();
        chip.Reset();
        chip.Run(terminal);
    } catch (const platform::ThreadEndRequest&) {
        // Ended by the terminal side: nothing to report.
    } catch (const FatalError& e) {
        terminal.SignalFatalError(e.text);
    } catch (...) {
        terminal.SignalFatalError(platform::UncaughtExceptionText);
    }
}

void SimulatorReader::EndCardThread() {
    // A thread that has finished but was not joined is still joinable and goes through the steps
    // below too.
    if (!cardThread_.joinable()) return;
    // A thread that waits ends on code 129; one that runs sees the stop flag before its next
    // step; one that has already ended leaves both untouched.
    stopRequested = true;
    card->Chip().trap.Arm();
    CardMachineHandOver().Signal(platform::hoEndThread);
    cardThread_.join();
    // Cleared only after the join, when the card thread can signal no more. A leftover signal
    // would be taken for the next thread's first answer.
    CardMachineHandOver().Clear();
    terminalHandOver->Clear();
    stopRequested = false;
}

void SimulatorReader::StartCardThread() {
    CheckCard();
    if (card == nullptr || terminalHandOver == nullptr) ThrowInternalError(__LINE__, "Simrdr");
    // The previous thread shares the buffers and flags reset below, so it must be gone first.
    EndCardThread();
    {
        std::lock_guard lock(mutex_);
        bufferLength_ = 0;
        readPosition_ = 0;
        commandPending_ = false;
        transferLength_ = 0;
        answerLimit_ = MaxAtrLength;
        answerOverflow_ = transferOverflow_ = false;
        markNext_ = false;
        t0Line_ = true;  // no protocol before the ATR
        firstFrame_ = true;
    }
    // The convention is known only from the new ATR, which therefore has to arrive unconverted.
    inverseConvention_ = false;
    try {
        cardThread_ = std::thread(CardThreadProc, this);
    } catch (const std::system_error&) {
        throw FatalError("Thread creation failed");
    }
}

int32_t SimulatorReader::WaitForCard(uint32_t protocolTimeout) {
    // The longer time wins, so a caller without a timeout of its own passes 0 and gets
    // responseTimeout.
    const uint32_t limit = std::max(protocolTimeout, responseTimeout);
    int32_t code = 0;
    if (terminalHandOver->WaitFor(std::chrono::milliseconds(limit), code)) return code;
    // The card did not answer: stop it and make the terminal reset the card again.
    EndCardThread();
    cardState = csCardPresent;
    throw CommsException(cardcomm::swCardTimedOut);
}

// Turns the code from WaitForCard into an answer or an exception. An answer that is too long is
// still copied and reported up to the capacity before swResponseTooLong is thrown: with room for 2
// bytes and 3 sent, SendByte drops the third and two reach the destination. A negative kind leaves
// the traffic unreported.
uint16_t SimulatorReader::FinishExchange(int32_t code, uint8_t* destination, uint16_t capacity,
                                         int kind) {
    if (code == platform::hoCardPulled) throw CommsException(cardcomm::swCardPulled);
    if (code != platform::hoResponseReady) throw ExecutionException(code);
    uint16_t length;
    bool overflow;
    {
        std::lock_guard lock(mutex_);
        length = std::min(transferLength_, capacity);
        overflow = transferOverflow_ || transferLength_ > capacity;
        if (inverseConvention_) cardcomm::ConvertInverseConvention(transfer_, length);
        std::memcpy(destination, transfer_, length);
    }
    if (kind >= 0) ReportTraffic(destination, length, kind);
    if (overflow) throw CommsException(cardcomm::swResponseTooLong);
    return length;
}

// ---- Terminal side -----------------------------------------------------------------------------

void SimulatorReader::CheckCard() {
    if (cardState == csCardPulled) cardState = csNoCard;
    if (cardState == csNoCard) throw CommsException(cardcomm::swNoCardInReader);
}

void SimulatorReader::ResetCard() {
    StartCardThread();
    if (rfBlock_) {
        rfBlock_->Activate();
        return;
    }
    // The card sends its ATR unasked, so no command is signalled; the answer arrives when the chip
    // first tries to read a byte.
    ReceiveAtr(WaitForCard(0));
}

void SimulatorReader::WarmReset() {
    if (rfBlock_)
        rfBlock_->Reactivate();
    else
        ResetCard();
}

// An RF card does not pass through ReceiveAtr, so the state is set here. Without csCardReset,
// ExchangeRf would refuse all but activation frames.
void SimulatorReader::MarkActivationFrame() {
    StartCardThread();
    cardState = csCardReset;
}

void SimulatorReader::ReceiveAtr(int32_t code) {
    uint8_t answer[MaxAtrLength];
    const uint16_t length = FinishExchange(code, answer, MaxAtrLength, -1);
    // The first ATR byte of an inverse-convention card, 0x3F, reads as 0x03 on a line taken as
    // direct.
    const bool inverse = length > 0 && answer[0] == 0x03;
    if (inverse) cardcomm::ConvertInverseConvention(answer, length);
    inverseConvention_ = inverse;
    {
        std::lock_guard lock(mutex_);
        // SendByte compares raw line bytes, so the T=0 NULL byte 0x60 is kept in line form. In
        // inverse convention 01100000 is inverted to 10011111 and reversed to 11111001, which is
        // 0xF9.
        nullByte_ = inverse ? 0xF9 : 0x60;
    }
    std::memcpy(atr, answer, length);
    atrLength = length;
    cardcomm::T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
    protocol->reader = this;
    // Has to precede the negotiation, because a PPS exchange through ExchangeRaw is refused in any
    // other state.
    cardState = csCardReset;
    cardcomm::T0T1Protocol::NegotiatePps(protocol, 0);
}

void SimulatorReader::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (rfBlock_) {
        rfBlock_->Transmit(buffer, length, capacity);
        return;
    }
    if (!protocol) throw CommsException(cardcomm::swCardNotReset);
    protocol->Transmit(buffer, length, capacity);
}

// On entry receivedLength is the room in receive, on return the length of the answer. The answer
// arrives as a whole, so the time between bytes is not used.
void SimulatorReader::ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                                  uint16_t& receivedLength, uint32_t firstByteTimeout,
                                  uint32_t) {
    if (rfBlock_) {
        ExchangeRf(bytes, length, receive, receivedLength, false);
        return;
    }
    CheckCard();
    if (cardState != csCardReset) throw CommsException(cardcomm::swCardNotReset);
    if (length > kBufferSize) throw CommsException(cardcomm::swCommandTooLong);
    ReportTraffic(bytes, length, cardcomm::ctSent);
    {
        std::lock_guard lock(mutex_);
        std::memcpy(transfer_, bytes, length);
        transferLength_ = length;
        if (inverseConvention_) cardcomm::ConvertInverseConvention(transfer_, length);
        answerLimit_ = std::min<uint16_t>(receivedLength, kBufferSize);
        // Without a protocol object the line counts as T=0. In T=1 a leading 0x60 is ordinary data
        // and must not be dropped by SendByte.
        t0Line_ = !(protocol && protocol->protocolNumber == 1);
    }
    // Command, answer limit and line type must be in place before this signal, since the card
    // thread may use them at once.
    CardMachineHandOver().Signal(platform::hoCommandReady);
    const int32_t code = WaitForCard(firstByteTimeout);
    receivedLength = FinishExchange(code, receive, receivedLength, cardcomm::ctReceived);
}

void SimulatorReader::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                                      uint16_t& receivedLength, uint16_t capacity,
                                      uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    receivedLength = capacity;
    ExchangeRaw(block, length, receive, receivedLength, blockWaitingTime, characterWaitingTime);
}

void SimulatorReader::ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                                  uint16_t& answerLength, uint32_t firstByteTimeout,
                                  uint32_t interByteTimeout) {
    ExchangeRaw(request, length, answer, answerLength, firstByteTimeout, interByteTimeout);
}

void SimulatorReader::CheckT0StatusWord(const uint8_t* sw) const {
    // SW1 must be 6x or 9x: 0x90 and 0x6A pass, 0x80 does not.
    const uint8_t high = sw[0] >> 4;
    if (high != 6 && high != 9) throw CommsException(cardcomm::swT0Error);
}

void SimulatorReader::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    // T=0 needs a fifth header byte even without data, so P3 goes out as 0. For instruction A4 the
    // card may answer 90 00 or A4 90 00; in the second case the status starts one byte later.
    const uint8_t command[5] = {header[0], header[1], header[2], header[3], 0};
    uint8_t answer[3];
    uint16_t length = sizeof answer;
    ExchangeRaw(command, sizeof command, answer, length, timeout, timeout);
    const uint8_t* sw = answer;
    if (length == 3) {
        if (!IsProcedureByte(answer[0], header[1])) throw CommsException(cardcomm::swT0Error);
        sw = answer + 1;
    } else if (length != 2) {
        throw CommsException(cardcomm::swT0Error);
    }
    CheckT0StatusWord(sw);
    response[0] = sw[0];
    response[1] = sw[1];
}

void SimulatorReader::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    uint8_t answer[2];
    uint16_t length = sizeof answer;
    // Only the header goes out first. A lone procedure byte asks for the data, while two bytes
    // that do not start with one are already the final status, and the data is never sent.
    ExchangeRaw(header, 5, answer, length, timeout, timeout);
    if (length >= 1 && IsProcedureByte(answer[0], header[1])) {
        if (length != 1) throw CommsException(cardcomm::swT0Error);
        length = sizeof answer;
        ExchangeRaw(header + 5, header[4], answer, length, timeout, timeout);
    }
    if (length != 2) throw CommsException(cardcomm::swT0Error);
    CheckT0StatusWord(answer);
    response[0] = answer[0];
    response[1] = answer[1];
}

// The receive buffer needs room for Le + 2 bytes, at most 258, as a P3 of 0 means 256. With Le 16
// the card sends 19 bytes: procedure byte, data and status, of which 18 are returned. A status
// alone returns 2.
uint16_t SimulatorReader::ReceiveT0Data(const uint8_t* header, uint8_t* receive,
                                        uint32_t timeout) {
    const uint16_t le = header[4] == 0 ? 256 : header[4];
    uint8_t answer[256 + 3];
    uint16_t length = uint16_t(le + 3);
    ExchangeRaw(header, 5, answer, length, timeout, timeout);
    if (length >= 1 && IsProcedureByte(answer[0], header[1])) {
        if (length != le + 3) throw CommsException(cardcomm::swT0Error);
        CheckT0StatusWord(answer + 1 + le);
        std::memcpy(receive, answer + 1, le + 2);
        return uint16_t(le + 2);
    }
    if (length != 2) throw CommsException(cardcomm::swT0Error);
    CheckT0StatusWord(answer);
    std::memcpy(receive, answer, 2);
    return 2;
}

// The mark belongs to the next byte the card reads: ReceiveByte moves it into markedByte and
// clears it.
void SimulatorReader::MarkShortFrame() {
    std::lock_guard lock(mutex_);
    markNext_ = true;
}

void SimulatorReader::ExchangeRf(const uint8_t* frame, uint16_t length, uint8_t* answer,
                                 uint16_t& answerLength, bool activation) {
    CheckCard();
    if (!activation && cardState != csCardReset) throw CommsException(cardcomm::swCardNotReset);
    if (length > kBufferSize) throw CommsException(cardcomm::swCommandTooLong);
    ReportTraffic(frame, length, cardcomm::ctFrameSent);
    {
        std::lock_guard lock(mutex_);
        std::memcpy(transfer_, frame, length);
        transferLength_ = length;
        answerLimit_ = std::min<uint16_t>(answerLength, kBufferSize);
        t0Line_ = false;
    }
    CardMachineHandOver().Signal(platform::hoCommandReady);
    const int32_t code = WaitForCard(0);
    // The card side reports a frame that got no answer with 133.
    if (code == platform::hoEepromWriteInterrupted)
        throw CommsException(cardcomm::swEepromWriteInterrupted);
    answerLength = FinishExchange(code, answer, answerLength, cardcomm::ctFrameReceived);
}

// ---- Card side (card thread) ----------------------------------------------------------------

void SimulatorReader::SendByte(uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (commandPending_) {
        // The answer begins: the command must have been read (or flushed) to its end.
        if (readPosition_ < bufferLength_) ThrowInternalError(334, "Simrdr");
        commandPending_ = false;
        bufferLength_ = 0;
        readPosition_ = 0;
    }
    if (bufferLength_ >= answerLimit_) {
        answerOverflow_ = true;  // dropped; the terminal gets swResponseTooLong
        return;
    }
    // Holds only while the answer is empty, so leading NULL bytes vanish and the same value later
    // on is kept. The terminal is not signalled, so they do not prolong its wait.
    if (t0Line_ && bufferLength_ == 0 && byte == nullByte_) return;
    buffer_[bufferLength_++] = byte;
}

// Ends the card's turn and blocks its thread until the next command is in buffer_. If
// commandPending_ is still set, the card has sent nothing and buffer_ still holds the command, so
// the answer is empty. The line number only tells the callers apart in an internal error.
void SimulatorReader::HandOverAnswer(int internalErrorLine) {
    {
        std::lock_guard lock(mutex_);
        // The command is used up: what the card sent since is its answer.
        const uint16_t answerLength = commandPending_ ? 0 : bufferLength_;
        std::memcpy(transfer_, buffer_, answerLength);
        transferLength_ = answerLength;
        transferOverflow_ = answerOverflow_;
        answerOverflow_ = false;
        commandPending_ = false;
        bufferLength_ = 0;
        readPosition_ = 0;
    }
    // The lock must be free by now, because the terminal needs mutex_ to fetch the answer and to
    // place the next command.
    TakeCommand(CardMachineHandOver().SignalAndWait(*terminalHandOver, platform::hoResponseReady),
                internalErrorLine);
}

void SimulatorReader::TakeCommand(int32_t code, int internalErrorLine) {
    if (code != platform::hoCommandReady) ThrowInternalError(internalErrorLine, "Simrdr");
    std::lock_guard lock(mutex_);
    std::memcpy(buffer_, transfer_, transferLength_);
    bufferLength_ = transferLength_;
    transferLength_ = 0;
    readPosition_ = 0;
    // From here buffer_ holds input; the first byte the card sends clears the flag and turns it
    // into the answer buffer.
    commandPending_ = true;
}

uint8_t SimulatorReader::ReceiveByte() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (commandPending_ && readPosition_ < bufferLength_) {
                markedByte = markNext_;
                markNext_ = false;
                return buffer_[readPosition_++];
            }
        }
        // Nothing else marks the end of an answer: wanting more input means the card has finished
        // sending. The loop then reads the new command, and an empty one is answered at once with
        // an empty answer.
        HandOverAnswer(361);
    }
}

// Counts the rest of the command as read, without which SendByte and SendFrameByte would raise an
// internal error.
void SimulatorReader::FlushInput() {
    std::lock_guard lock(mutex_);
    readPosition_ = bufferLength_;
}

bool SimulatorReader::IsInverseConvention() { return inverseConvention_; }

unsigned SimulatorReader::PendingInput() {
    std::lock_guard lock(mutex_);
    // Without a pending command buffer_ holds the card's own answer, which is not input.
    return commandPending_ ? unsigned(bufferLength_ - readPosition_) : 0;
}

void SimulatorReader::SendFrameByte(uint8_t byte, int validBits) {
    std::lock_guard lock(mutex_);
    if (commandPending_) {
        // The answer begins: the frame must have been read (or flushed) to its end.
        if (readPosition_ < bufferLength_) ThrowInternalError(393, "Simrdr");
        commandPending_ = false;
        bufferLength_ = 0;
        readPosition_ = 0;
    }
    if (bufferLength_ == 0) {
        // A new answer: a full byte of ones before the first kept byte is line noise.
        if (validBits == 8 && (byte & 0x7F) == 0x7F) return;
        // Byte 0 of the answer is the bit count of its first data byte, so it takes up one byte of
        // the terminal's room. A 4-bit answer 0x0A is stored as 4, 0x0A.
        buffer_[0] = uint8_t(validBits);
        bufferLength_ = 1;
    } else if (validBits < 8) {
        throw FatalError("Non-initial partial byte sent by card");
    }
    if (bufferLength_ >= answerLimit_) {
        answerOverflow_ = true;  // dropped; the terminal gets swResponseTooLong
        return;
    }
    buffer_[bufferLength_++] = byte;
}

uint8_t SimulatorReader::ReceiveFrameByte(int& validBits) {
    for (;;) {
        bool first;
        {
            std::lock_guard lock(mutex_);
            if (commandPending_ && readPosition_ < bufferLength_) {
                // For the frame 7, 0x26 the position goes from 1 to 2, the frame's length, so 0x26
                // is returned with 7 valid bits. Bytes before the last count as full.
                const uint16_t at = readPosition_++;
                // Byte 0 of a frame is the bit count of its last byte.
                validBits = readPosition_ == bufferLength_ ? buffer_[0] : 8;
                return buffer_[at];
            }
            first = firstFrame_;
            firstFrame_ = false;
        }
        // No answer exists before the first frame after a start.
        if (first)
            TakeCommand(CardMachineHandOver().Wait(), 426);
        else
            HandOverAnswer(426);
        std::lock_guard lock(mutex_);
        // Steps over the bit count. For an empty frame the position stays 0, as a position beyond
        // the length would make the subtraction in PendingInput wrap around.
        readPosition_ = std::min<uint16_t>(1, bufferLength_);
    }
}

}  // namespace cardsim
