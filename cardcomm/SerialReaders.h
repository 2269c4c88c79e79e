// The readers on COM1-COM4: the manager's serial path (open or reuse the port, detect the
// model) and the drivers of the reader models.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cardcomm/Reader.h"

namespace cardcomm {

class SerialPort;

// Installs the serial path into the reader manager's makers (once at start-up).
void InstallSerialReaders();

// The serial reader that speaks a framed command protocol at 19200 baud and passes card bytes
// through in a transparent mode, where this driver runs the T=0 procedure bytes itself.
class Trevik : public ProcessorCardReader {
public:
    explicit Trevik(SerialPort& port) : port(port) {}

    void Open() override;
    void PowerDown() override;
    void CheckCard() override;
    void ResetCard() override;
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
    void ExtendWaitingTime(uint32_t milliseconds) override;

    // The device's own commands, public for the tests of their framing.
    void SetBaud(uint32_t baud);
    void SetIndicator(int state);
    void SetWaitWord(uint16_t value);

    bool externModel = false;

private:
    void Send(const uint8_t* bytes, size_t count);
    void SendByte(uint8_t byte) { Send(&byte, 1); }
    void SendControl(uint8_t code);
    uint8_t ReceiveByte(uint32_t timeout);
    uint8_t WaitForByte(uint8_t expected, uint32_t timeout);
    void WaitForAck(bool digest);
    void UpdateState(uint8_t report);
    void SendBlock(const uint8_t* bytes, uint8_t count);
    void ReadParameters(uint8_t parameters[11]);
    void WriteParameters(const uint8_t parameters[11]);
    void ApplyProtocol();
    void SendRaw(const uint8_t* bytes, size_t count);
    void ReceiveExact(uint8_t* buffer, size_t count, uint32_t first, uint32_t between);
    // Reads one procedure byte of T=0 (at least 250 ms).
    uint8_t ReceiveProcedureByte(uint32_t timeout);
    // Reads SW2 after SW1, reports both, leaves transparent mode.
    void FinishT0(uint8_t sw1, uint8_t* statusWord, uint32_t timeout);
    [[noreturn]] void FailT0();

    SerialPort& port;
    bool shortFrame = false;
};

}  // namespace cardcomm
