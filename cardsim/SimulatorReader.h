// The in-process simulated reader: a card reader towards the terminal program and the byte link
// of the emulated chip towards the card, whose operating system runs on a card thread of its
// own. The two threads take turns through the hand-over objects (platform::ThreadHandler): the
// terminal's, given by the host, and the card machine's.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <thread>

#include "cardcomm/Reader.h"
#include "cardcomm/RfBlockProtocol.h"
#include "cardsim/Processor.h"
#include "cardsim/SelvandorMachine.h"
#include "platform/ThreadHandler.h"

namespace cardsim {

class SimulatorReader : public cardcomm::ProcessorCardReader,
                        public CardReaderInterface,
                        public CardHandOver {
public:
    // The most bytes one command or one answer may have on the line.
    static constexpr uint16_t kBufferSize = 259;
    // How long the terminal waits at least for an answer before the card counts as silent
    // (milliseconds); the protocol's own waiting time applies when it is longer.
    static constexpr uint32_t kDefaultResponseTimeout = 5000;

    // number: the COM port (or reader) number. The contactless numbers 251-254 carry frames of
    // the ISO/IEC 14443-4 block layer instead of a contact byte stream.
    explicit SimulatorReader(int number);
    // Ends a running card thread.
    ~SimulatorReader() override;

    // The host sets these before the first reset; neither is owned.
    platform::ThreadHandler* terminalHandOver = nullptr;
    SelvandorMachine* card = nullptr;
    // Milliseconds; tests lower it.
    uint32_t responseTimeout = kDefaultResponseTimeout;

    // Ends the card thread that runs (if any) and starts a new one on a reset chip.
    void StartCardThread();

    // ---- CardReader ---------------------------------------------------------------------------
    void Open() override {}
    void PowerDown() override {}
    void CheckCard() override;

    // ---- ProcessorCardReader ------------------------------------------------------------------
    void ResetCard() override;
    void WarmReset() override;
    void MarkActivationFrame() override;
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override;
    void SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    void SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) override;
    void ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                         uint16_t& receivedLength, uint16_t capacity, uint32_t blockWaitingTime,
                         uint32_t characterWaitingTime) override;
    void ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                     uint16_t& receivedLength, uint32_t firstByteTimeout,
                     uint32_t interByteTimeout) override;
    void ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                     uint16_t& answerLength, uint32_t firstByteTimeout,
                     uint32_t interByteTimeout) override;
    void MarkShortFrame() override;
    void ExtendWaitingTime(uint32_t) override {}
    void ExchangeRf(const uint8_t* frame, uint16_t length, uint8_t* answer,
                    uint16_t& answerLength, bool activation) override;

    // ---- CardReaderInterface (card thread) ----------------------------------------------------
    void SendByte(uint8_t byte) override;
    uint8_t ReceiveByte() override;
    void FlushInput() override;
    bool IsInverseConvention() override;
    void SendFrameByte(uint8_t byte, int validBits) override;
    uint8_t ReceiveFrameByte(int& validBits) override;
    unsigned PendingInput() override;

    // ---- CardHandOver -------------------------------------------------------------------------
    platform::ThreadHandler& CardMachineHandOver() override;

private:
    // The card thread's procedure.
    static void CardThreadProc(SimulatorReader* reader);
    // Ends the running card thread (if any), by request when it waits and by the stop flag
    // when it runs, and drops signals that neither side will consume any more.
    void EndCardThread();
    // Waits on the terminal hand-over for the card's answer, at least responseTimeout ms. A
    // card that stays silent is stopped and the card counts as not reset: swCardTimedOut.
    int32_t WaitForCard(uint32_t protocolTimeout);
    // Copies the card's answer (at most `capacity` bytes) to `destination` and returns its
    // length; the exchange's code must be 131. Raises swResponseTooLong for an answer that
    // did not fit and ExecutionException for a card that stopped with an execution code.
    // kind: the traffic report of the answer, -1 for none.
    uint16_t FinishExchange(int32_t code, uint8_t* destination, uint16_t capacity, int kind);
    // The first answer after a reset: the ATR, the protocol object made from it, the PPS.
    void ReceiveAtr(int32_t code);
    // A T=0 status word must have SW1 0x6X or 0x9X; else swT0Error.
    void CheckT0StatusWord(const uint8_t* answer) const;
    // Hands the card's answer to the terminal and takes the next command or frame into the
    // buffer (card thread).
    void HandOverAnswer(int internalErrorLine);
    // Takes the command or frame that the terminal handed over with `code` (it must be 130).
    void TakeCommand(int32_t code, int internalErrorLine);

    // The block layer of a contactless reader; null for contact readers.
    std::unique_ptr<cardcomm::RfBlockProtocol> rfBlock_;
    std::thread cardThread_;
    // Set by each reset from the ATR; the card side reads it.
    std::atomic<bool> inverseConvention_{false};

    // The exchange state: each thread touches it only under this lock, and only while it runs
    // (the hand-over decides which).
    std::mutex mutex_;
    uint8_t buffer_[kBufferSize] = {};    // the command being read, or the answer collected
    uint16_t bufferLength_ = 0;
    uint16_t readPosition_ = 0;
    bool commandPending_ = false;
    uint8_t transfer_[kBufferSize] = {};  // what passes between the threads
    uint16_t transferLength_ = 0;
    uint16_t answerLimit_ = MaxAtrLength;
    bool answerOverflow_ = false;         // the card sent more than the limit; the rest dropped
    bool transferOverflow_ = false;
    uint8_t nullByte_ = 0x60;
    bool t0Line_ = true;                  // no T=1 protocol: a leading null byte is dropped
    bool markNext_ = false;
    // Frames: buffer byte 0 holds a bit count (of a command's last byte, of an answer's first);
    // the first frame after a card-thread start has no answer to hand over.
    bool firstFrame_ = false;
};

}  // namespace cardsim
