// The base of the simulated readers, whose card is emulated elsewhere and reached through raw
// exchanges: it fixes the simulated reader numbers, sends whole APDUs through the protocol
// objects and maps the byte-level operations of T=0, T=1 and PPS onto raw exchanges.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "cardcomm/Reader.h"

namespace cardcomm {

// Process-wide; null unless a host program sets it. Called with 1 before and 0 after each
// Transmit of a simulated reader (not with 0 when the transmission raised).
using CardTransactionHookFunction = void (*)(int phase);
extern std::atomic<CardTransactionHookFunction> CardTransactionHook;

// 1-4 and 201-204 are contact readers, 251-254 contactless ones.
bool IsSimulatedReaderNumber(int number);
inline bool IsContactlessReaderNumber(int number) { return number >= 251 && number <= 254; }

class IFDVirtualReader : public ProcessorCardReader {
public:
    // Raises swInvalidComPort for a number that is not a simulated reader's.
    explicit IFDVirtualReader(int readerNumber);
    ~IFDVirtualReader() override;

    void WarmReset() override;
    void MarkActivationFrame() override;
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override;
    void SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    void SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) override;
    void ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                         uint16_t& receivedLength, uint16_t capacity, uint32_t blockWaitingTime,
                         uint32_t characterWaitingTime) override;
    void ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                     uint16_t& answerLength, uint32_t firstByteTimeout,
                     uint32_t interByteTimeout) override;
    void Open() override {}
    void PowerDown() override {}

    bool Contactless() const { return contactless_; }

protected:
    bool contactless_;
    // The block layer of a contactless reader (null for contact readers); rfProtocol points at it.
    std::unique_ptr<RfBlockProtocol> rfBlock_;
    bool activationFrame_ = false;
    bool inverseConvention_ = false;
};

}  // namespace cardcomm
