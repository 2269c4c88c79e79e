// Card readers: the reader base classes, the command path of a processor card, the APDU case
// analysis and the byte conversion for cards of inverse convention.
//
// Every reader, whatever it talks to, is a ProcessorCardReader, which is a CardReader. Readers are
// created, numbered and opened by a CardReaderManager (cardcomm/CardReaderManager.h); programs
// send their commands through ProcessorCardReader::SendCommand. The byte-level slots (T=0 TPDUs,
// T=1 blocks, PPS, raw bytes, contactless frames) are what the protocol objects of
// cardcomm/Atr.h, T0.h and T1.h call; a reader implements those its hardware can do and leaves
// the others at their default, which raises swCardReaderError.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cardcomm/Encryptor.h"

namespace cardcomm {

class CardReaderManager;
class RfBlockProtocol;
class T0T1Protocol;

// What a CardTrafficHook is told about the bytes that pass.
enum CardTrafficKind : int {
    ctAtr = 0,             // the answer to reset
    ctSent = 1,            // bytes sent to the card
    ctReceived = 2,        // bytes received from the card
    ctFrameSent = 3,       // a contactless frame sent
    ctFrameReceived = 4,   // a contactless frame received
};

using CardTrafficHookFunction = void (*)(int readerNumber, const uint8_t* bytes, int length,
                                         int kind);

// Process-wide; null unless a host program installs one before it opens readers. Called on the
// thread that moves the bytes, for the readers of every manager that has no hook of its own
// (CardReaderManager::trafficHook).
extern std::atomic<CardTrafficHookFunction> CardTrafficHook;

// A manager's own traffic hook, with the same arguments.
using CardTrafficObserver =
    std::function<void(int readerNumber, const uint8_t* bytes, int length, int kind)>;

// Tells the manager's hook, or when the manager (which may be null) has none, the process-wide
// hook when one is installed.
void ReportCardTraffic(const CardReaderManager* manager, int readerNumber, const uint8_t* bytes,
                       int length, int kind);

class CardReader {
public:
    enum CardState : int {
        csNoCard = 0,
        csCardPresent = 1,
        csCardReset = 2,   // ATR read, commands allowed
        csCardPulled = 3,  // removed after a reset
    };

    CardReader() = default;
    CardReader(const CardReader&) = delete;
    CardReader& operator=(const CardReader&) = delete;
    virtual ~CardReader();

    // Makes the reader usable. Raises CommsException.
    virtual void Open() = 0;
    // Ends the connection to the card and powers it off.
    virtual void PowerDown() = 0;
    // Updates the card state from the reader; raises swNoCardInReader or another status word
    // when the reader says so.
    virtual void CheckCard() = 0;
    // Passes a notification code to the far side of a simulated reader; others ignore it.
    virtual void SendNotification(int code);
    // Ask the far side of a simulated reader to run or to pause; others ignore them.
    virtual void RequestRun();
    virtual void RequestPause();

    // Reports bytes of this reader to its manager's traffic hook (ReportCardTraffic).
    void ReportTraffic(const uint8_t* bytes, int length, int kind) const {
        ReportCardTraffic(manager, number, bytes, length, kind);
    }

    int number = 0;                        // set by the manager before Open
    std::string name;                      // display name, set by the concrete reader
    CardReaderManager* manager = nullptr;  // set by the manager before Open
    int cardState = csNoCard;
};

// The classification of one command APDU.
struct ApduInfo {
    const uint8_t* command = nullptr;  // CLA
    bool extended = false;
    uint16_t Lc = 0;                   // number of command data bytes
    const uint8_t* data = nullptr;     // null when there are none
    int Le = -1;                       // as coded (short 00 stays 0); -1: no Le field
};

// Classifies a command APDU into the four ISO 7816-4 cases, short or extended. Raises
// swCommandTooShort below 4 bytes and swLcLeError when the length fields do not match the length.
void AnalyseCommandApdu(const uint8_t* apdu, uint16_t length, ApduInfo& info);

// Rewrites a short APDU in place into extended-length form (at most 3 bytes longer); an extended
// APDU is left alone. The info is updated to the new layout.
void MakeExtendedApdu(uint8_t* apdu, uint16_t& length, ApduInfo& info);

// Replaces every byte by its inverse-convention counterpart (bit order reversed, every bit
// inverted). Applying it twice restores the bytes.
void ConvertInverseConvention(uint8_t* buffer, size_t length);

class ProcessorCardReader : public virtual CardReader {
public:
    static constexpr size_t MaxAtrLength = 33;

    ProcessorCardReader();
    ~ProcessorCardReader() override;

    // Sends one command APDU and leaves the response (data, then SW1 SW2) in the same buffer and
    // its length in length. With a secure channel open, the command is wrapped and the response
    // unwrapped on the way. The response never exceeds capacity. Raises CommsException.
    void SendCommand(EncryptionParameters& parameters, uint8_t* buffer, uint16_t& length,
                     uint16_t capacity);

    // ---- The reader's operations, in slot order ------------------------------------------------
    // Powers up or resets the card, reads the ATR, builds the protocol object, card state 2.
    virtual void ResetCard() = 0;
    virtual void WarmReset();
    // The next raw contactless frame is an activation frame.
    virtual void MarkActivationFrame();
    // Sends the command APDU in the buffer and returns the response in the same buffer; the
    // response must fit capacity.
    virtual void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) = 0;
    // T=0 case 1: header holds CLA INS P1 P2 P3; the status word goes to response[0..1].
    virtual void SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout);
    // T=0 case 3: header holds CLA INS P1 P2 P3 and P3 data bytes; status word to response[0..1].
    virtual void SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout);
    // T=0 case 2: header holds CLA INS P1 P2 P3 (0 meaning 256). The data and SW1 SW2 go to the
    // receive buffer, which has room for T0ReceiveCapacity bytes; returns the number received.
    static constexpr uint16_t T0ReceiveCapacity = 260;
    virtual uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout);
    // One T=1 block out and one in. receivedLength is the length of the block the card sent; at
    // most capacity bytes of it are stored. Waiting times in milliseconds.
    virtual void ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                                 uint16_t& receivedLength, uint16_t capacity,
                                 uint32_t blockWaitingTime, uint32_t characterWaitingTime);
    // Raw bytes out and in. receivedLength: in the capacity of receive, out the bytes received.
    virtual void ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                             uint16_t& receivedLength, uint32_t firstByteTimeout,
                             uint32_t interByteTimeout);
    // One PPS exchange. answerLength: in the capacity of answer, out the bytes received.
    virtual void ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                             uint16_t& answerLength, uint32_t firstByteTimeout,
                             uint32_t interByteTimeout);
    // The next contactless frame is a short frame.
    virtual void MarkShortFrame();
    // Called by T=1 before a retry.
    virtual void ExtendWaitingTime(uint32_t milliseconds);
    // One contactless frame out and one in. answerLength: in the capacity, out the bytes received.
    virtual void ExchangeRf(const uint8_t* frame, uint16_t length, uint8_t* answer,
                            uint16_t& answerLength, bool activation);

    // ---- State -------------------------------------------------------------------------------
    uint8_t atr[MaxAtrLength] = {};
    uint16_t atrLength = 0;
    // Built from the ATR by every reset (T0T1Protocol::CreateFromAtr); owned.
    std::unique_ptr<T0T1Protocol> protocol;
    // Set only by the contactless simulated readers, which own it.
    RfBlockProtocol* rfProtocol = nullptr;
    // The secure channel of this reader's commands.
    Encryptor encryptor;
    // While on, SendCommand turns 90 00 and 61 xx into the status word that matches the
    // command's Le. A terminal program may switch it off.
    bool leAdjustment = true;
    // The card of the last reset answers in the inverse convention (its ATR starts with 3F).
    bool inverseConvention = false;
};

}  // namespace cardcomm
