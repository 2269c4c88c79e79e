// The readers on COM1-COM4: the manager's serial path (open or reuse the port, detect the
// model) and the drivers of the reader models.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cardcomm/Reader.h"

namespace cardcomm {

class SerialPort;

// No card byte or reader character is waited for less than this (ms).
constexpr uint32_t kCardLineMinimum = 250;

// Installs the serial path into the reader manager's makers (once at start-up).
void InstallSerialReaders();

// A reader whose driver sees the card's own bytes and runs the T=0 procedure bytes itself. The
// model supplies how card bytes go out and come in and what ends an exchange.
class CardLineReader : public ProcessorCardReader {
public:
    void SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    void SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) override;

protected:
    // p3ZeroIsFull: a case-2 P3 of 0 asks for 256 bytes (else for none).
    explicit CardLineReader(bool p3ZeroIsFull) : p3ZeroIsFull(p3ZeroIsFull) {}

    // Sends command or data bytes to the card (reported to the traffic hook).
    virtual void SendRaw(const uint8_t* bytes, size_t count) = 0;
    // Reads exactly count card bytes; both time-outs are raised to at least 250 ms. Raises
    // swCardTimedOut when bytes are missing.
    virtual void ReceiveExact(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) = 0;
    // Called after the status word and before a T=0 error.
    virtual void EndExchange() {}
    // Reads the card's T=1 block; receivedLength is its full length, of which at most capacity
    // bytes are stored.
    void ReceiveT1Block(uint8_t* receive, uint16_t& receivedLength, uint16_t capacity,
                        uint32_t blockWaitingTime, uint32_t characterWaitingTime);
    // Reads a PPS answer of 3 or 4 bytes; answerLength: in the capacity (at least 4), out the
    // bytes received.
    void ReceivePpsAnswer(uint8_t* answer, uint16_t& answerLength, uint32_t firstByteTimeout,
                          uint32_t interByteTimeout);


private:
    uint8_t ReceiveProcedureByte(uint32_t timeout);
    void FinishT0(uint8_t sw1, uint8_t* statusWord, uint32_t timeout);
    [[noreturn]] void FailT0();

    bool p3ZeroIsFull;
};

// The serial reader that speaks a framed command protocol at 19200 baud and passes card bytes
// through in a transparent mode, where this driver runs the T=0 procedure bytes itself.
class Trevik : public CardLineReader {
public:
    explicit Trevik(SerialPort& port) : CardLineReader(true), port(port) {}

    void Open() override;
    void PowerDown() override;
    void CheckCard() override;
    void ResetCard() override;
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override;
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

protected:
    void SendRaw(const uint8_t* bytes, size_t count) override;
    void ReceiveExact(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) override;
    // Leaves transparent mode.
    void EndExchange() override { SendByte(0x00); }

private:
    // Drops what waits on the line before anything is sent; card reports among it count.
    void DropStrayInput();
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

    SerialPort& port;
    bool shortFrame = false;
};

// The serial reader that talks in ASCII-hex frames between STX and ETX at 28800 baud and runs
// the card protocols itself: whole T=0 commands and whole T=1 blocks go out in one frame.
class Pondrel : public ProcessorCardReader {
public:
    explicit Pondrel(SerialPort& port) : port(port) {}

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

private:
    void SendFrame(uint8_t command, const uint8_t* data, size_t count);
    void SendFrame(uint8_t command) { SendFrame(command, nullptr, 0); }
    uint8_t ParseHex(const uint8_t* characters);
    // Reads characters; a missing one is swCardTimedOut, another port failure swComPortBusy.
    void ReadCharacters(uint8_t* buffer, size_t count, uint32_t first, uint32_t between);
    // Reads one frame (in report mode its STX was taken already) and applies the card reports
    // among them. Stores at most capacity data bytes; length is the frame's full data length.
    void ReceiveFrame(uint16_t& status, uint8_t* data, uint16_t& length, uint16_t capacity,
                      uint32_t first, uint32_t between, bool reportMode);
    void ReceiveFrameOnce(uint16_t& status, uint8_t* data, uint16_t& length, uint16_t capacity,
                          uint32_t first, uint32_t between, bool reportMode);
    // Before a frame goes out: applies the card reports that wait, drops everything else.
    void DropStrayInput();
    void ReceiveResponse(uint8_t* data, uint16_t& length, uint16_t capacity, uint32_t first,
                         uint32_t between);

    SerialPort& port;
    uint8_t check = 0;
    // While set, a removal report ends the wait for an answer.
    bool transmitting = false;
};

// The EM-Marin EMSK4600 kit: the port's data lines are the card's I/O line (ISO 7816 characters
// at 9600 baud 8E2, every byte sent comes back as an echo), and the kit is steered by the modem
// lines and single command bytes at 115200 baud.
class EMMarinReader : public CardLineReader {
public:
    explicit EMMarinReader(SerialPort& port) : CardLineReader(false), port(port) {}

    void Open() override;
    void PowerDown() override;
    void CheckCard() override;
    void ResetCard() override;
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override;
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

    // The card line runs at 115200 baud.
    bool highSpeed = false;

protected:
    void SendRaw(const uint8_t* bytes, size_t count) override;
    void ReceiveExact(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) override;

private:
    void SetFormat(uint32_t baud);
    void SetParity(int parity);
    void Lines(bool rts, bool dtr);
    void KitCommand(uint8_t command);
    bool ProbeModemLines();
    void PowerOffCard();
    void PrepareActivation();
    void ToggleSpeed();
    void EnterHighSpeed();
    void LeaveHighSpeed();
    // Reads bytes as they are on the line, without translation.
    void ReadLine(uint8_t* buffer, size_t count, uint32_t first, uint32_t between);
    uint8_t ReceiveCardByte(uint32_t timeout);
    // Writes bytes already in line form and checks their echo.
    void WriteEchoed(const uint8_t* line, size_t count);
    void SendEcho(const uint8_t* bytes, size_t count);
    void ReadAtr();
    void ActivateCard(bool high);
    void FinishReset();

    SerialPort& port;
    bool shortFrame = false;
};

// The reader on the GemCore reader chip: ASCII-hex command frames at 9600 baud; the chip runs
// T=0 and the T=1 block protocol itself.
class GemCore : public ProcessorCardReader {
public:
    explicit GemCore(SerialPort& port) : port(port) {}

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

private:
    void SendFrame(const uint8_t* data, size_t count);
    uint8_t ReceiveHexByte(uint32_t timeout);
    void ReceiveResponse(uint8_t* data, uint16_t& length, uint16_t capacity, uint32_t first,
                         uint32_t between);

    SerialPort& port;
    uint8_t check = 0;
};

}  // namespace cardcomm
