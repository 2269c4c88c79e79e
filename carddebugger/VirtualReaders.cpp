#include "carddebugger/VirtualReaders.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramThread.h"
#include "cardcomm/IFDPipeReader.h"
#include "carddebugger/Hooks.h"
#include "errors/Errors.h"

namespace carddbg {

using cardcomm::CommsException;
using cardcomm::VrmMessage;
namespace ipc = cardcomm::VQIPC;

namespace {

bool IsContactless(int n) { return n >= 251 && n <= 254; }
bool IsPipeNumber(int n) { return (n >= 1 && n <= 4) || (n >= 201 && n <= 204) || IsContactless(n); }

// A run of null procedure bytes in an answer is cut at this length.
constexpr uint32_t kMaxNullBytes = 200;

}  // namespace

// ---- The shared buffer ------------------------------------------------------------------------

ICCVirtualReader::ICCVirtualReader(int readerNumber) : number_(readerNumber) {
    frameMode = IsContactless(readerNumber);
}

void ICCVirtualReader::SendByte(uint8_t byte) {
    if (commandFlag_) {
        // The answer starts: the whole command must have been read.
        if (readPosition_ != length_) VQ_INTERNAL_ERROR();
        commandFlag_ = false;
        length_ = 0;
    }
    if (!answerToResetSent_ && length_ == 0) inverseConvention_ = byte == 0x03;
    if (length_ >= kBufferSize) VQ_INTERNAL_ERROR();
    if (byte == 0x60 && length_ == kMaxNullBytes &&
        std::all_of(buffer_, buffer_ + length_, [](uint8_t b) { return b == 0x60; }))
        return;
    buffer_[length_++] = byte;
}

void ICCVirtualReader::SendFrameByte(uint8_t byte, int validBits) {
    if (commandFlag_) {
        if (readPosition_ != length_) VQ_INTERNAL_ERROR();
        commandFlag_ = false;
        length_ = 0;
    }
    // Byte 0 holds the bit count of the frame's first byte; a frame starts with its first byte
    // whose low seven bits are not all ones (0x7F and 0xFF are line idle).
    const bool idle = (byte & 0x7F) == 0x7F;
    if (length_ == 0) {
        buffer_[length_++] = uint8_t(validBits);
        if (validBits != 8 || !idle) buffer_[length_++] = byte;
        return;
    }
    if (validBits != 8) throw cardcomm::FatalError("Non-initial partial byte sent by card");
    if (length_ == 1 && idle) return;
    if (length_ >= kBufferSize) VQ_INTERNAL_ERROR();
    buffer_[length_++] = byte;
}

uint8_t ICCVirtualReader::DeliverByte() { return buffer_[readPosition_++]; }

// ---- The pipe server --------------------------------------------------------------------------

ICCPipeReader::ICCPipeReader(int readerNumber)
    : ICCVirtualReader(readerNumber),
      ownProcessId_(uint32_t(getpid())),
      availableName_(cardcomm::CardAvailableEventName(readerNumber)) {
    if (!IsPipeNumber(readerNumber)) throw CommsException(cardcomm::swInvalidComPort);
    cardAvailable_ = std::make_unique<ipc::EventSemaphore>(availableName_.Text(), false, false, false);
    cardAvailable_->Reset();
    try {
        instance_ = std::make_unique<ipc::IpcInstance>(false, 0, cardcomm::IpcPipeName(readerNumber).Text());
    } catch (const ipc::VqIpcException&) {
        // Another card debugger serves this number.
        cardAvailable_.reset();
        throw CommsException(cardcomm::swComPortBusy);
    }
}

ICCPipeReader::~ICCPipeReader() {
    try {
        if (instance_ && instance_->IsConnected()) instance_->Disconnect();
    } catch (const ipc::VqIpcException&) {
    }
    instance_.reset();
    if (cardAvailable_) cardAvailable_->Reset();
}

void ICCPipeReader::DropClient() {
    // The client learns of it by the closed link; the card waits for the next terminal.
    try {
        if (instance_->IsConnected()) instance_->Disconnect();
    } catch (const ipc::VqIpcException&) {
    }
    throw ICCVirtualReaderException{vrTerminalGone};
}

void ICCPipeReader::ReceiveMessage() {
    if (!instance_) VQ_INTERNAL_ERROR();
    ipc::IpcMessage received;
    for (;;) {
        if (cancel_.load()) throw dbg::TThread::ExitException{};
        try {
            CardMemoryGate::Outside outside(memoryGate);
            received = instance_->ReceiveMessage(pollInterval);
            break;
        } catch (const ipc::VqIpcOperationTimedOut&) {
            // Nothing came: look at the cancel flag again.
        } catch (const ipc::VqIpcException&) {
            if (cancel_.load()) throw dbg::TThread::ExitException{};
            DropClient();
        }
    }
    if (cancel_.load()) throw dbg::TThread::ExitException{};
    // The record's own lengths must agree with what arrived, and its data fit 512 bytes.
    if (!cardcomm::ParseVrmMessage(received.Data(), received.Length(), message_)) DropClient();
}

void ICCPipeReader::SendMessage() {
    if (!instance_) VQ_INTERNAL_ERROR();
    uint8_t wire[cardcomm::kVrmMaxRecord];
    const size_t n = message_.Serialise(wire);
    try {
        CardMemoryGate::Outside outside(memoryGate);
        instance_->SendMessage(ipc::IpcMessage(wire, uint32_t(n)), -1);
    } catch (const ipc::VqIpcException&) {
        if (cancel_.load()) throw dbg::TThread::ExitException{};
        DropClient();
    }
    if (!(message_.flags & cardcomm::vrmNoAnswer)) ReceiveMessage();
}

void ICCPipeReader::Answer(uint8_t code, uint8_t flags, const uint8_t* data, uint32_t length) {
    message_.code = code;
    message_.flags = flags;
    message_.stateWord = 0;
    message_.dataLength = uint16_t(length);
    if (length) std::memcpy(message_.data, data, length);
}

void ICCPipeReader::PassNotifications() {
    while (message_.code <= cardcomm::vrmProgramEnded) {
        ReportTerminalStateCode(message_.code);
        ReceiveMessage();
    }
}

bool ICCPipeReader::TakeCommand(uint32_t firstPosition) {
    // A command without bytes, or a frame without its bit count and a byte, has nothing for the
    // card to read.
    if (message_.dataLength <= firstPosition) return false;
    std::memcpy(buffer_, message_.data, message_.dataLength);
    length_ = message_.dataLength;
    readPosition_ = firstPosition;
    commandFlag_ = true;
    return true;
}

void ICCPipeReader::WaitForTerminal(const TerminalConnected& connected) {
    if (!instance_) throw dbg::TThread::ExitException{};
    cardAvailable_->Set(true);
    try {
        if (instance_->IsConnected()) instance_->Disconnect();
        if (!cancel_.load()) instance_->Connect(-1);
    } catch (const ipc::VqIpcException&) {
        cancel_.store(true);
    }
    if (cancel_.load()) throw dbg::TThread::ExitException{};

    // The handshake: client version, the oldest card side it accepts, its process id. A client
    // that sends anything else, or whose versions do not fit ours, is dropped.
    ReceiveMessage();
    const uint8_t* d = message_.data;
    if (message_.code != cardcomm::vrmHello || message_.dataLength < 8) DropClient();
    const bool clientTooOld = d[0] < cardcomm::kVrmOldestMajor ||
                              (d[0] == cardcomm::kVrmOldestMajor && d[1] < cardcomm::kVrmOldestMinor);
    const bool serverTooOld = d[2] > cardcomm::kVrmVersionMajor ||
                              (d[2] == cardcomm::kVrmVersionMajor && d[3] > cardcomm::kVrmVersionMinor);
    if (clientTooOld || serverTooOld) DropClient();
    terminalProcessId_ = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
    if (connected) connected(terminalProcessId_);

    const uint8_t hello[8] = {cardcomm::kVrmVersionMajor, cardcomm::kVrmVersionMinor, cardcomm::kVrmOldestMajor,
                              cardcomm::kVrmOldestMinor,  uint8_t(ownProcessId_),       uint8_t(ownProcessId_ >> 8),
                              uint8_t(ownProcessId_ >> 16), uint8_t(ownProcessId_ >> 24)};
    readPosition_ = length_ = 0;
    answerToResetSent_ = false;
    commandFlag_ = false;
    Answer(cardcomm::vrmHelloReply, 0, hello, sizeof hello);
    SendMessage();

    // Until the terminal resets the card: notifications, and commands answered "not reset".
    for (;;) {
        PassNotifications();
        const uint8_t code = message_.code;
        if (code == cardcomm::vrmResetCard) break;
        if (code == cardcomm::vrmCommand || code == cardcomm::vrmShortFrame || code == cardcomm::vrmRfFrame) {
            Answer(cardcomm::vrmCardNotReset, cardcomm::vrmKeepStateWord, nullptr, 0);
            SendMessage();
            continue;
        }
        if (code == cardcomm::vrmRfActivate) {
            if (!TakeCommand(1)) DropClient();
            ReportCardIo(buffer_, length_, tkFrameToCard);
            break;
        }
        DropClient();
    }
    ApplyTerminalRequest(message_.stateWord);
    stepFlag.store((message_.flags & 2) != 0);
    SetState(3);
}

uint8_t ICCPipeReader::ReceiveByte() {
    markedByte = false;
    if (commandFlag_ && readPosition_ < length_) return DeliverByte();

    // The card has finished its answer. An answer without a byte since the command is empty.
    if (commandFlag_) length_ = 0;
    commandFlag_ = false;
    ReportCardIo(buffer_, length_, answerToResetSent_ ? tkResponse : tkAnswerToReset);
    SetState(4);
    answerToResetSent_ = true;
    readPosition_ = 0;
    Answer(cardcomm::vrmData, stepFlag.load() ? cardcomm::vrmKeepStateWord : 0, buffer_, length_);
    message_.stateWord = RunRequestCode();
    SendMessage();

    for (;;) {
        PassNotifications();
        switch (message_.code) {
        case cardcomm::vrmResetCard:
            length_ = 0;
            answerToResetSent_ = false;
            markedByte = false;
            throw ICCVirtualReaderException{vrTerminalReset};
        case cardcomm::vrmCommand:
            SetState(3);
            ApplyTerminalRequest(message_.stateWord);
            stepFlag.store((message_.flags & 2) != 0);
            if (!TakeCommand(0)) DropClient();
            ReportCardIo(buffer_, length_, tkCommand);
            return DeliverByte();
        case cardcomm::vrmShortFrame:
            // The mark of the next frame's first byte carries no data.
            if (message_.dataLength != 0) DropClient();
            markedByte = true;
            ReceiveMessage();
            break;
        default:
            DropClient();
        }
    }
}

uint8_t ICCPipeReader::ReceiveFrameByte(int& validBits) {
    markedByte = false;
    if (commandFlag_ && readPosition_ < length_) {
        const uint8_t byte = DeliverByte();
        validBits = readPosition_ == length_ ? buffer_[0] : 8;
        return byte;
    }
    if (commandFlag_) length_ = 0;
    commandFlag_ = false;
    ReportCardIo(buffer_, length_, tkFrameFromCard);
    SetState(4);
    answerToResetSent_ = true;
    readPosition_ = 0;
    Answer(cardcomm::vrmRfReply, stepFlag.load() ? cardcomm::vrmKeepStateWord : 0, buffer_, length_);
    message_.stateWord = RunRequestCode();
    SendMessage();

    for (;;) {
        PassNotifications();
        const uint8_t code = message_.code;
        if (code == cardcomm::vrmShortFrame && message_.dataLength == 0) {
            markedByte = true;
            ReceiveMessage();
            continue;
        }
        if (code != cardcomm::vrmRfActivate && code != cardcomm::vrmRfFrame) DropClient();
        if (!TakeCommand(1)) DropClient();
        ReportCardIo(buffer_, length_, tkFrameToCard);
        ApplyTerminalRequest(message_.stateWord);
        stepFlag.store((message_.flags & 2) != 0);
        SetState(3);
        // An activation restarts the card from its reset with the frame waiting.
        if (code == cardcomm::vrmRfActivate) throw ICCVirtualReaderException{vrTerminalReset};
        const uint8_t byte = DeliverByte();
        validBits = readPosition_ == length_ ? buffer_[0] : 8;
        return byte;
    }
}

bool ICCPipeReader::ReportPaused(bool paused) {
    if (!instance_) return false;
    VrmMessage note;
    note.code = paused ? cardcomm::vrmProgramPaused : cardcomm::vrmProgramRunning;
    note.flags = cardcomm::vrmNoAnswer;
    uint8_t wire[cardcomm::kVrmHeader];
    note.Serialise(wire);
    try {
        CardMemoryGate::Outside outside(memoryGate);
        instance_->SendMessage(ipc::IpcMessage(wire, sizeof wire), -1);
    } catch (const ipc::VqIpcException&) {
        return false;
    }
    return true;
}

void ICCPipeReader::Cancel() {
    cancel_.store(true);
    if (instance_) instance_->Cancel();
}

void ICCPipeReader::SetState(int code) {
    // A stopped card is no longer available to terminals.
    if (code > 6 && cardAvailable_) cardAvailable_->Reset();
}

// ---- The card debugger's pipe reader ----------------------------------------------------------

ICCDebugPipeReader::ICCDebugPipeReader(dbg::Debugger& debugger, int readerNumber)
    : ICCPipeReader(readerNumber), debugger_(debugger) {}

void ICCDebugPipeReader::SetState(int code) {
    debugger_.State().store(code);
    ICCPipeReader::SetState(code);
}

uint32_t ICCDebugPipeReader::RunRequestCode() { return uint32_t(debugger_.Request().code.load()); }

void ICCDebugPipeReader::ApplyTerminalRequest(uint32_t code) {
    // While the terminal debugger stops or steps, the card stops at its first line (or
    // instruction); while it runs, the card runs.
    dbg::RunRequest& request = debugger_.Request();
    request.stepFrame.store(0);
    if (code == dbg::rcNone || code == dbg::rcStepIntoInstruction || code == dbg::rcStepIntoLine ||
        code == dbg::rcStepAcross) {
        request.code.store(request.viewMode.load() == dbg::vmSource ? dbg::rcStepIntoLine : dbg::rcStepIntoInstruction);
        request.line.store(-1);
    } else {
        request.code.store(dbg::rcRun);
    }
}

}  // namespace carddbg
