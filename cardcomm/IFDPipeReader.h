// The terminal side of the simulated-reader link: a reader whose card runs in another process
// (the card side, server of the pipe "Velmora IFD/ICC IPC on COM<n>"). Each raw exchange of the
// protocol layers crosses the pipe as one request record and one answer record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cardcomm/AsciiName.h"
#include "cardcomm/IFDVirtualReader.h"
#include "cardcomm/IpcInstance.h"
#include "cardcomm/VrmMessage.h"

namespace cardcomm {

// The names of the link's objects for a reader number or a terminal process id.
AsciiName IpcPipeName(long readerNumber);
AsciiName CardAvailableEventName(long readerNumber);
AsciiName IccRequestEventName(bool run, long readerNumber);
AsciiName IfdRequestEventName(bool run, long processId);

// Module hooks of the link; process-wide, set by a host program before it opens readers.
using RemoteNotificationHookFunction = void (*)(int code);
using StateWordOutHookFunction = uint32_t (*)();
using StateWordInHookFunction = void (*)(uint32_t stateWord);
extern std::atomic<RemoteNotificationHookFunction> RemoteNotificationHook;
extern std::atomic<StateWordOutHookFunction> StateWordOutHook;
extern std::atomic<StateWordInHookFunction> StateWordInHook;
// What the default hooks carry: initially 7; the default in-hook keeps 1 as 1, else 0.
extern std::atomic<uint32_t> DefaultStateWord;

class IFDPipeReader : public IFDVirtualReader {
public:
    // Opens or creates the card-available and card request events; the card state is 1 when a
    // simulated card is inserted, else 0. The pipe is not touched.
    explicit IFDPipeReader(int readerNumber);
    ~IFDPipeReader() override;

    void ResetCard() override;
    void ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                     uint16_t& receivedLength, uint32_t firstByteTimeout,
                     uint32_t interByteTimeout) override;
    void MarkShortFrame() override;
    void ExchangeRf(const uint8_t* frame, uint16_t length, uint8_t* answer,
                    uint16_t& answerLength, bool activation) override;
    void Open() override {}
    void PowerDown() override;
    void CheckCard() override;
    void SendNotification(int code) override;
    void RequestRun() override;
    void RequestPause() override;

    // Milliseconds for the connect (both attempts) and for each answer. Once connected a reader
    // waits for the card side without limit (a card debugger may sit at a breakpoint for long);
    // the cancel event and a card side that closed the pipe or ended still end the wait. Tests
    // set answerTimeout (a time-out drops the link and raises swCardTimedOut).
    int connectTimeout = 200;
    int answerTimeout = -1;

    uint32_t CardSideProcessId() const { return cardProcessId_; }
    bool Linked() const { return instance_ != nullptr; }

private:
    bool Exchange();
    void SetCardState(int value);
    void HandleNotification();
    // Relays notifications until the answer of the expected code is in the record buffer;
    // answers 8 and 10 raise their status words, any other code is a fatal error.
    void AwaitAnswer(uint8_t expected);
    void ConnectAndHello();
    // The next record from the card side into the record buffer, checked against its length.
    void ReceiveRecord();

    uint32_t ownProcessId_;
    uint32_t cardProcessId_ = 0;
    AsciiName pipeName_;
    AsciiName runName_;
    AsciiName pauseName_;
    AsciiName availableName_;
    std::unique_ptr<VQIPC::IpcInstance> instance_;
    VrmMessage record_;
    std::unique_ptr<VQIPC::EventSemaphore> runRequest_;
    std::unique_ptr<VQIPC::EventSemaphore> pauseRequest_;
    std::unique_ptr<VQIPC::EventSemaphore> cardAvailable_;
    std::recursive_mutex lock_;
    bool timedOut_ = false;
};

// Lets the reader managers of this process make IFDPipeReaders for the simulated numbers.
void InstallPipeReaders();

}  // namespace cardcomm
