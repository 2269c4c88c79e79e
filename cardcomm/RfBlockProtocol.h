// ISO/IEC 14443-4 block transmission over a contactless reader's frame exchange: type A
// activation (wake-up, anticollision and select per cascade level, RATS and ATS), then command
// APDUs in I-blocks with chaining, block numbering, an optional CID, waiting-time extensions and
// CRC_A on every block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm {

class ProcessorCardReader;

class RfBlockProtocol {
public:
    explicit RfBlockProtocol(ProcessorCardReader& reader) : reader(reader) {}
    RfBlockProtocol(const RfBlockProtocol&) = delete;
    RfBlockProtocol& operator=(const RfBlockProtocol&) = delete;

    // Activates the card; the first frame is marked as an activation frame. Card state 2.
    void Activate();
    // S(DESELECT), then the activation without the mark.
    void Reactivate();
    // Sends the APDU in the buffer and returns the response in the same buffer. A response that
    // does not fit capacity raises swResponseTooLong.
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity);
    // Copies the historical bytes of the ATS (room for 256 bytes) and returns their number.
    uint16_t GetHistoricalBytes(uint8_t* out) const;

    // The ATS without its length byte, from T0 on.
    uint8_t ats[256] = {};
    uint16_t atsLength = 0;
    uint8_t cid = 0;          // 0: no CID in use
    uint8_t blockNumber = 0;  // 0 or 1
    uint16_t fsc = 0;         // the largest frame the card accepts

    // Every answer buffer offered to the reader has room for this many bytes.
    static constexpr uint16_t AnswerCapacity = 512;

private:
    void Activation(bool mark);
    // One frame out, the answer in answer; returns its length.
    uint16_t Exchange(const uint8_t* frame, uint16_t length, uint8_t* answer, bool mark);
    // Frames the block with CRC_A, exchanges it and checks and unwraps the answer block (CID
    // removed when withCid); returns the answer block's length.
    uint16_t ExchangeBlock(const uint8_t* block, uint16_t length, uint8_t* answer, bool withCid);
    // Exchanges the block PCB, the CID byte when one is used, and the information bytes.
    uint16_t ExchangeWithCid(uint8_t pcb, const uint8_t* info, uint16_t count, uint8_t* answer);

    ProcessorCardReader& reader;
};

}  // namespace cardcomm
