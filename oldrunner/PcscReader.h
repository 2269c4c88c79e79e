// The machine's PC/SC readers as reader numbers 100 (the default reader) and 101 onward. The
// PC/SC library is the kit's, loaded on first need (cardcomm::PcscService), so the runner starts
// without it; the driver carries the whole transmission protocol, so commands go to it as they
// are. The reader list is the runner's own: made again after it is freed.
#pragma once

#include "oldrunner/CardReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oldrunner {

// The readers that PC/SC lists, made once until it is freed: names[0] is the default reader
// (the registry's choice, else the first listed), names[1..] the listed readers.
struct PcscList {
    intptr_t context = 0;  // 0: not made
    std::vector<std::string> names;
    uint16_t Make();
    void Free();
};

class PcscReader : public CardReader {
public:
    PcscReader(std::string readerName, intptr_t context);
    ~PcscReader() override;
    uint16_t Open() override;
    void PowerDown() override;
    uint16_t CheckCard() override;
    uint16_t ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) override;
    uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) override;

    // The status word of a PC/SC result; some results also power the card down.
    uint16_t CheckResult(long result);

private:
    // The reader's state as PC/SC reports it: 0x9000, or the status of an unknown, busy or
    // unavailable reader; `empty` tells whether the reader has no card.
    uint16_t ReaderState(bool& empty);

    intptr_t context_;
    intptr_t card_ = 0;
    bool t1_ = false;
};

}  // namespace oldrunner
