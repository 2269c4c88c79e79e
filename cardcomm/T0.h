// T=0: command APDUs carried as TPDUs through the reader's three T=0 operations, with GET
// RESPONSE for 61 xx, the repeat for 6C xx and ENVELOPE for long commands.
#pragma once

#include <cstdint>

#include "cardcomm/Atr.h"
#include "cardcomm/Reader.h"

namespace cardcomm {

class T0 : public T0T1Protocol {
public:
    T0() : T0T1Protocol(0) {}

    // waitingTime := WI * 100 ms.
    void Init() override;
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override;

    uint32_t waitingTime = 1000;  // milliseconds

private:
    // One ReceiveT0Data into the receive buffer; checks what the reader reports against it.
    uint16_t Receive(const uint8_t* header);
    // GET RESPONSE from the first P3 on, appending behind the received data bytes already in
    // the buffer. limit 0: none. Returns the final length.
    uint16_t GetResponse(uint8_t* buffer, uint16_t capacity, uint16_t received, uint8_t p3,
                         uint32_t limit);

    uint8_t receiveBuffer[ProcessorCardReader::T0ReceiveCapacity] = {};
};

}  // namespace cardcomm
