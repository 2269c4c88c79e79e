// T=1: command APDUs carried in I-blocks through the reader's ExchangeT1Block, with chaining in
// both directions, R-blocks for error recovery, and the card's S(IFS) and S(WTX) requests.
//
// The protocol needs nothing of a reader but ExchangeT1Block (one block out, one in, with waiting
// times) and ExtendWaitingTime, so that it runs over any reader that moves bytes.
#pragma once

#include <cstdint>

#include "cardcomm/Atr.h"

namespace cardcomm {

class T1 : public T0T1Protocol {
public:
    static constexpr uint16_t ReceiveCapacity = 259;  // NAD PCB LEN, 255 bytes, LRC

    T1() : T0T1Protocol(1) {}

    // BWT and CWT from BWI, CWI and the baud rate, and their waiting times in milliseconds.
    void Init() override;
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override;

    // Sequence numbers, flags, counters, the last R-block and the saved block back to the state
    // of a freshly reset card.
    void ClearBlockState();

    uint32_t bwtEtu = 0;
    uint32_t cwtEtu = 0;
    uint32_t blockWaitingTime = 0;      // ms, for the next exchange
    uint32_t characterWaitingTime = 0;  // ms

private:
    enum class Await { Acknowledgement, IBlock };

    void SendIBlock(const uint8_t* information, uint16_t n, bool more);
    void SendBlock(uint8_t pcb, const uint8_t* information, uint16_t n, bool save);
    void Exchange();
    int CheckReceived() const;
    void ReceiveStep(Await await);
    void ErrorRecovery(int error);
    void Resend();
    void HandleSBlock();
    uint32_t BlockWaitingTimeFor(uint32_t multiplier) const;

    uint8_t nad = 0;
    uint8_t sendBlock[3 + 255 + 1] = {};
    uint16_t sendLength = 0;
    uint8_t receiveBuffer[ReceiveCapacity] = {};
    uint16_t receivedLength = 0;

    uint8_t expectedNs = 0;  // N(S) of the card's next I-block
    uint8_t ownNs = 0;       // N(S) of the last I-block sent
    bool iBlockSent = false;
    bool moreData = false;   // the last I-block received had the more bit
    uint8_t lastRBlock = 0;  // PCB of the last block sent when it was an R-block, else 0
    uint8_t saved[4] = {};   // first four bytes of the last I-block, R(ACK) or S-response sent
    uint16_t savedLength = 0;
    int resendCount = 0;
    int rBlockCount = 0;
};

}  // namespace cardcomm
