// The two serial reader models on COM1 to COM4. Trevik (CTS on) talks in short binary commands
// acknowledged by 0x06 and reports card insertion and removal as "#1" and "#0"; Pondrel (CTS off)
// talks in STX/ETX frames of hexadecimal characters with a status word and an LRC. Both build
// their protocol object from the answer to reset and carry its T=0 exchanges and T=1 blocks.
#pragma once

#include "oldrunner/CardReader.h"
#include "oldrunner/Protocol.h"
#include "oldrunner/SerialPort.h"

#include <memory>
#include <vector>

namespace oldrunner {

class Trevik : public CardReader {
public:
    explicit Trevik(SerialPort& port) : port_(port) {}
    uint16_t Open() override;
    void PowerDown() override;
    uint16_t CheckCard() override;
    uint16_t ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) override;
    uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) override;
    uint16_t ExchangeT0(const uint8_t* tpdu, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                        uint16_t capacity, uint32_t timeoutMs) override;
    uint16_t ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                             uint16_t capacity, uint32_t blockTimeoutMs, uint32_t charTimeoutMs) override;
    uint16_t ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* answer, uint16_t answerLength,
                         uint32_t firstTimeoutMs, uint32_t nextTimeoutMs) override;
    uint16_t DiscardInput(uint32_t timeoutMs) override;

    bool IsExternal() const { return external_; }

private:
    void ApplyReport(uint8_t report);
    uint16_t WaitForByte(uint8_t expected, uint32_t timeoutMs);
    uint16_t WaitForAck() { return WaitForByte(0x06, 1000); }
    uint16_t LenientAck();
    uint16_t Send(std::vector<uint8_t> bytes);
    uint16_t ShortCommand(uint8_t x, bool lenient = false);
    uint16_t ModeCommand(uint8_t mode);
    uint16_t DataCommand(const uint8_t* data, uint8_t count);
    uint16_t SetIndicator(int activity);
    uint16_t SetSpeedAndParameters();
    // Starts a transparent exchange ("A", after 0x00 for T=0) and sends the bytes.
    uint16_t SendTransparent(bool t0, const uint8_t* bytes, size_t count);
    uint16_t EndExchange(uint16_t status);
    int ReadTraced(uint8_t& byte, uint32_t timeoutMs);

    SerialPort& port_;
    std::unique_ptr<Protocol> protocol_;
    bool external_ = false;
};

class Pondrel : public CardReader {
public:
    explicit Pondrel(SerialPort& port) : port_(port) {}
    uint16_t Open() override;
    void PowerDown() override;
    uint16_t CheckCard() override;
    uint16_t ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) override;
    uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) override;
    uint16_t ExchangeT0(const uint8_t* tpdu, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                        uint16_t capacity, uint32_t timeoutMs) override;
    uint16_t ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                             uint16_t capacity, uint32_t blockTimeoutMs, uint32_t charTimeoutMs) override;

private:
    struct Frame {
        uint16_t status = 0;
        size_t length = 0;  // data bytes the reader sent, also those beyond the buffer
        bool none = false;  // no STX within the first time-out
    };
    bool SendFrame(uint8_t command, const uint8_t* data, size_t length);
    uint16_t ReceiveFrame(Frame& frame, uint8_t* data, size_t capacity, uint32_t firstMs, uint32_t nextMs);
    uint16_t ReadHexByte(uint8_t& byte, uint32_t timeoutMs);
    // The reader's status word as the runner's status (0x9000 for success).
    uint16_t Translate(uint16_t status);
    // Sends a command and takes its answer: a failed receive or a failing status is returned.
    uint16_t Command(uint8_t command, const std::vector<uint8_t>& data, uint16_t sendFailure, Frame& frame,
                     uint8_t* answer, size_t capacity, uint32_t firstMs = 1000, uint32_t nextMs = 1000);

    SerialPort& port_;
    std::unique_ptr<Protocol> protocol_;
    uint8_t lrc_ = 0;
};

}  // namespace oldrunner
