// Transmission protocols of the serial and socket readers, built from the card's answer to reset:
// T=0 (one command header at a time, GET RESPONSE for the answers) and T=1 (blocks with LRC,
// chaining both ways, IFS and WTX requests, and the runner's own recovery after a rejection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oldrunner {

class CardReader;

class Protocol {
public:
    virtual ~Protocol();
    // Di index, extra guard time N, WI, CWI, BWI and IFSC from the answer to reset.
    virtual void Init(uint8_t di, uint8_t n, uint8_t wi, uint8_t cwi, uint8_t bwi, uint8_t ifsc) = 0;
    // The command in `apdu` (length bytes) is replaced by the answer with SW1 SW2.
    virtual uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) = 0;

    CardReader* reader = nullptr;
    uint8_t number = 0;   // 0 or 1
    uint32_t baud = 9600;  // bits per second
    uint8_t guardTime = 0;  // TC1
};

class T0 : public Protocol {
public:
    T0() { number = 0; }
    void Init(uint8_t di, uint8_t n, uint8_t wi, uint8_t cwi, uint8_t bwi, uint8_t ifsc) override;
    uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) override;

    uint32_t waitingTimeMs = 1000;  // WI x 100

private:
    uint16_t Exchange(const uint8_t* tpdu, uint16_t length, uint8_t* apdu, uint16_t& answerLength,
                      uint16_t capacity, uint32_t timeoutMs);
};

class T1 : public Protocol {
public:
    T1() { number = 1; }
    void Init(uint8_t di, uint8_t n, uint8_t wi, uint8_t cwi, uint8_t bwi, uint8_t ifsc) override;
    uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) override;

    uint8_t ifsc = 32;
    uint32_t bwtEtu = 0, bwtMs = 0, cwtEtu = 0, cwtMs = 0;

private:
    static constexpr uint16_t kRejected = 1;  // internal: a rejection that asks for the recovery

    uint16_t SendBlock(uint8_t pcb, const uint8_t* info, uint8_t length, bool remember);
    uint16_t SendIBlock(const uint8_t* info, size_t length, bool more);
    uint16_t SendErrorRBlock(uint8_t code);
    uint16_t Retransmit();
    uint16_t Exchange(uint16_t length);
    // Waits for an acknowledgement (`ack`) or the card's next I-block, answering S-requests and
    // bad blocks on the way. A rejection of our block returns kRejected when `recover`, else the
    // remembered block is sent again.
    uint16_t Await(bool ack, bool recover);

    uint8_t send_[259] = {};
    uint8_t receive_[259] = {};
    uint16_t received_ = 0;
    uint8_t nad_ = 0;
    uint8_t ns_ = 0, nr_ = 0;
    bool sentIBlock_ = false;
    bool more_ = false;
    uint8_t saved_[4] = {};
    uint16_t savedLength_ = 0;
    uint8_t lastRPcb_ = 0;
    int errorRBlocks_ = 0, retransmissions_ = 0;
    uint32_t timeoutMs_ = 0;
    uint32_t waitMs_ = 0;  // BWT in ms, or the extended wait after a WTX request
};

// True exactly when `count` is the length that the answer to reset's own format bytes define.
bool IsAtrComplete(const uint8_t* atr, size_t count);

// Checks the answer to reset and puts a new T0 or T1 into `protocol` (the old one is deleted
// first); 0x6795 for an answer this runner cannot use.
uint16_t CreateProtocol(const uint8_t* atr, uint16_t count, std::unique_ptr<Protocol>& protocol);

}  // namespace oldrunner
