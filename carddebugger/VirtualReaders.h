// The card-side virtual readers of the card debugger: the simulated card is inserted into one of
// them, and the emulated chip's serial unit reads the terminal's command bytes from it and sends
// its answer bytes to it. When the card reads past the end of a command, the bytes it has sent
// since are the answer.
//
// ICCPipeReader serves a reader number (1-4, 201-204, 251-254 contactless) to a terminal program
// in another process, as the server of the simulated-reader link (cardcomm/IFDPipeReader.h is the
// client). Any local process of the user may connect, so every record is checked against what
// arrived: a record that breaks the link's rules drops that client (ICCVirtualReaderException 1)
// and the card waits for the next one; it never ends the card thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "cardcomm/AsciiName.h"
#include "cardcomm/IpcInstance.h"
#include "cardcomm/VrmMessage.h"
#include "cardsim/Processor.h"
#include "carddebugger/CardMemoryGate.h"

namespace dbg {
class Debugger;
}

namespace carddbg {

// Thrown by the readers to the card thread: 0 the terminal reset the card, 1 the terminal is gone
// (or broke the link's rules, or a pipe operation failed).
struct ICCVirtualReaderException {
    int code;
};
enum { vrTerminalReset = 0, vrTerminalGone = 1 };

// Called once a terminal has connected, with its process id.
using TerminalConnected = std::function<void(uint32_t processId)>;

class ICCVirtualReader : public cardsim::CardReaderInterface {
public:
    static constexpr uint32_t kBufferSize = 512;

    explicit ICCVirtualReader(int readerNumber);

    void SendByte(uint8_t byte) override;
    void FlushInput() override { readPosition_ = length_; }
    bool IsInverseConvention() override { return inverseConvention_; }
    void SendFrameByte(uint8_t byte, int validBits) override;
    unsigned PendingInput() override { return length_ - readPosition_; }

    // Card thread: waits until a terminal has reset the card. Ends with TThread::ExitException
    // when cancelled.
    virtual void WaitForTerminal(const TerminalConnected& connected) = 0;
    // GUI thread: ends the card thread's wait (TThread::ExitException there).
    virtual void Cancel() = 0;
    // The card thread's state changes (the ProgramState codes).
    virtual void SetState(int code) { static_cast<void>(code); }
    // Tells the terminal that the card program paused or runs again; false when it is gone.
    virtual bool ReportPaused(bool paused) {
        static_cast<void>(paused);
        return true;
    }

    int Number() const { return number_; }
    uint32_t TerminalProcessId() const { return terminalProcessId_; }
    // Copied from bit 1 of the flags of each command; cleared when the card program pauses; sent
    // back as bit 1 of each answer.
    std::atomic<bool> stepFlag{false};
    // The gate of the card thread that the reader serves (null: none); the reader's waits for the
    // terminal leave card memory alone, so other threads may read it meanwhile.
    CardMemoryGate* memoryGate = nullptr;

protected:
    // The first byte of a command waiting in the buffer, or of the next one.
    uint8_t DeliverByte();

    int number_;
    uint32_t terminalProcessId_ = 0;
    bool commandFlag_ = false;       // the buffer holds a command that the card is reading
    bool answerToResetSent_ = false;
    bool inverseConvention_ = false;
    uint8_t buffer_[kBufferSize] = {};
    uint32_t length_ = 0;
    uint32_t readPosition_ = 0;
};

class ICCPipeReader : public ICCVirtualReader {
public:
    // Creates the pipe's server and the Card Available event (not signalled). A number that is
    // served already: CommsException swComPortBusy; a number outside the simulated ranges:
    // swInvalidComPort.
    explicit ICCPipeReader(int readerNumber);
    ~ICCPipeReader() override;

    uint8_t ReceiveByte() override;
    uint8_t ReceiveFrameByte(int& validBits) override;
    void WaitForTerminal(const TerminalConnected& connected) override;
    void Cancel() override;
    void SetState(int code) override;
    bool ReportPaused(bool paused) override;

    // The state word of each answer, and what the state word of each command asks.
    virtual uint32_t RunRequestCode() { return 1; }
    virtual void ApplyTerminalRequest(uint32_t code) { static_cast<void>(code); }

    // Milliseconds between two looks at the cancel flag while a receive waits.
    int pollInterval = 200;

private:
    // The next record from the terminal into message_; a record that does not parse drops the
    // client.
    void ReceiveMessage();
    // Sends message_ (header and data); when an answer is expected, receives it into message_.
    void SendMessage();
    // Answers message_ with code, flags and data.
    void Answer(uint8_t code, uint8_t flags, const uint8_t* data, uint32_t length);
    // Takes a command or frame record into the buffer; false when it is unusable.
    bool TakeCommand(uint32_t firstPosition);
    [[noreturn]] void DropClient();
    // Passes notifications 0-2 on and receives the next record until another code comes.
    void PassNotifications();

    uint32_t ownProcessId_;
    std::unique_ptr<cardcomm::VQIPC::IpcInstance> instance_;
    cardcomm::VrmMessage message_;
    cardcomm::AsciiName availableName_;
    std::unique_ptr<cardcomm::VQIPC::EventSemaphore> cardAvailable_;
    std::atomic<bool> cancel_{false};
};

// The pipe reader of the card debugger: it sets the debugger's ProgramState and takes the
// terminal debugger's run request into the card's.
class ICCDebugPipeReader : public ICCPipeReader {
public:
    ICCDebugPipeReader(dbg::Debugger& debugger, int readerNumber);
    void SetState(int code) override;
    uint32_t RunRequestCode() override;
    void ApplyTerminalRequest(uint32_t code) override;

private:
    dbg::Debugger& debugger_;
};

}  // namespace carddbg
