// Card readers as the older runner reaches them: the reader interface with its card states and
// status words, and the manager that turns the program's reader number into an open reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oldrunner {

// Status words of the readers and the manager.
enum ReaderStatus : uint16_t {
    swOk = 0x9000,
    swWrongLength = 0x6700,
    swTooLong = 0x6781,
    swNoReader = 0x6782,
    swReaderError = 0x6783,
    swNoCard = 0x6784,
    swCardPulled = 0x6785,
    swT1Error = 0x6786,
    swCardError = 0x6787,
    swCardNotReset = 0x6788,
    swKeyNotLoaded = 0x6789,
    swPolynomialsNotLoaded = 0x678A,
    swResponseCrc = 0x678B,
    swCardTimeout = 0x678C,
    swOutOfMemory = 0x678D,
    swDesCheck = 0x678E,
    swInvalidReader = 0x678F,
    swNoPcscDriver = 0x6791,
    swPcscBusy = 0x6792,
    swPcscError = 0x6793,
    swPortBusy = 0x6794,
    swBadAtr = 0x6795,
    swT0Error = 0x6796,
    swKeyTooShort = 0x6613,
};

enum CardState : uint8_t { kNoCard = 0, kCardPresent = 1, kCardReset = 2, kCardPulled = 3 };

class CardReader {
public:
    virtual ~CardReader();
    virtual uint16_t Open() = 0;
    virtual void PowerDown() = 0;
    // 0x9000 card present, 0x6784 no card; updates the card state.
    virtual uint16_t CheckCard() = 0;
    virtual uint16_t ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) = 0;
    // The command in `apdu` (length bytes) is replaced by the response.
    virtual uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity,
                              uint32_t timeoutMs) = 0;
    // What the protocol objects call on their reader: one T=0 command with its answer, one T=1
    // block with the card's block, and dropping what the line still brings. Readers that do not
    // offer them answer 0x6783 (DiscardInput does nothing).
    virtual uint16_t ExchangeT0(const uint8_t* tpdu, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                                uint16_t capacity, uint32_t timeoutMs);
    virtual uint16_t ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer,
                                     uint16_t& answerLength, uint16_t capacity, uint32_t blockTimeoutMs,
                                     uint32_t charTimeoutMs);
    virtual uint16_t ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* answer, uint16_t answerLength,
                                 uint32_t firstTimeoutMs, uint32_t nextTimeoutMs);
    virtual uint16_t DiscardInput(uint32_t timeoutMs);

    std::string name;
    uint8_t cardState = kNoCard;
};

// The trace callback that readers call with what they send (kind 1) and receive (kind 2); the
// run loop calls it with the answer to reset (kind 0).
using TraceCallback = void (*)(const uint8_t* bytes, uint16_t length, int kind);
extern TraceCallback traceCallback;

class SerialPort;
struct PcscList;

// Reader numbers: 1-4 serial readers on COM1-COM4, 100 the default PC/SC reader, 101 upward the
// listed PC/SC readers, 200 the socket reader; every other number is invalid. A reader, once
// opened, stays open until it is closed; a COM port stays open while its number is in use.
class CardReaderManager {
public:
    CardReaderManager();
    ~CardReaderManager();
    uint16_t OpenReader(int16_t number, CardReader*& reader);
    void CloseReader(int16_t number);
    void CloseAllReaders();

    // Puts a reader under a number in place of the one the manager would open (it is opened on
    // first use like any other); used by programs and tests that bring their own reader.
    void InstallReader(int16_t number, std::unique_ptr<CardReader> reader);
    // Makes the COM port object of a port number (tests give ports with modem lines of theirs).
    std::function<std::unique_ptr<SerialPort>(int)> makePort;

private:
    uint16_t OpenSerialReader(int port, CardReader*& reader);
    uint16_t OpenPcscReader(int16_t number, CardReader*& reader);

    struct Slot {
        std::unique_ptr<CardReader> reader;
        bool open = false;
    };
    std::map<int16_t, Slot> installed_;
    std::array<std::unique_ptr<SerialPort>, 4> ports_;
    std::array<std::unique_ptr<CardReader>, 4> serial_;
    std::unique_ptr<PcscList> pcsc_;
    std::vector<std::unique_ptr<CardReader>> pcscReaders_;
    std::unique_ptr<CardReader> socket_;
};

constexpr int16_t kSocketReaderNumber = 200;

bool IsValidReaderNumber(int16_t number);

// Moves the historical bytes of an answer to reset to the start of the buffer and returns their
// count (the TCK is dropped); an answer shorter than its format bytes announce stays as it is.
uint16_t ReduceToHistoricalBytes(uint8_t* atr, uint16_t length);

}  // namespace oldrunner
