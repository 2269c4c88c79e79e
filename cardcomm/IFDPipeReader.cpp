/*
 * Drives a card that runs in another process by sending request records over a named pipe and
 * reading records back into the same buffer, record_, which holds the request before an exchange
 * and the answer after it. ResetCard has to come first: it opens the pipe, compares protocol
 * versions, reads the ATR and sets up the protocol object, whose traffic then comes back through
 * ExchangeRaw or, for a contactless reader, ExchangeRf. While the card works it may send
 * notifications, which are relayed until the real answer arrives. Failures become a card state and
 * a status word, and a dropped link is rebuilt by the next reset.
 */
#include "cardcomm/IFDPipeReader.h"

#include <unistd.h>

#include <cstring>

#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/RfBlockProtocol.h"
#include "errors/Errors.h"

namespace cardcomm {

using VQIPC::EventSemaphore;
using VQIPC::IpcInstance;
using VQIPC::IpcMessage;

namespace {

uint32_t DefaultStateWordOut() { return DefaultStateWord.load(); }
void DefaultStateWordIn(uint32_t word) { DefaultStateWord = word == 1 ? 1 : 0; }

// The hook is loaded once into a local, so clearing it from another thread between the test and
// the call cannot cause a call through null.
uint32_t StateWordOut() {
    StateWordOutHookFunction hook = StateWordOutHook.load();
    return hook ? hook() : DefaultStateWordOut();
}

void StateWordIn(const VrmMessage& answer) {
    // An answer carrying this flag leaves the terminal's state word untouched: neither the hook
    // nor the default sees its value.
    if (answer.flags & vrmKeepStateWord) return;
    StateWordInHookFunction hook = StateWordInHook.load();
    if (hook) {
        hook(answer.stateWord);
    } else {
        DefaultStateWordIn(answer.stateWord);
    }
}

[[noreturn]] void Raise(int sw) { throw CommsException(sw); }

// A request record: code, flags, state word, data.
void Prepare(VrmMessage& record, uint8_t code, uint8_t flags, uint32_t stateWord,
             const uint8_t* data = nullptr, uint16_t length = 0) {
    record.code = code;
    record.flags = flags;
    record.stateWord = stateWord;
    record.dataLength = length;
    // The length is not checked here, so callers with variable data compare it with kVrmMaxData
    // first. A request without data passes null, which memcpy must not be given.
    if (length) std::memcpy(record.data, data, length);
}

}  // namespace

std::atomic<RemoteNotificationHookFunction> RemoteNotificationHook {nullptr};
std::atomic<StateWordOutHookFunction> StateWordOutHook {nullptr};
std::atomic<StateWordInHookFunction> StateWordInHook {nullptr};
std::atomic<uint32_t> DefaultStateWord {7};

// The card side serves the pipe under this same text, so changing the wording or the number format
// on one side alone keeps the two from meeting.
AsciiName IpcPipeName(long readerNumber) {
    return AsciiName("Velmora IFD/ICC IPC on COM%1", readerNumber);
}
AsciiName CardAvailableEventName(long readerNumber) {
    return AsciiName("Velmora ICC Card Available on COM%1", readerNumber);
}
AsciiName IccRequestEventName(bool run, long readerNumber) {
    return AsciiName("Velmora ICC %1 Request COM%2", run ? "Run" : "Pause", readerNumber);
}
AsciiName IfdRequestEventName(bool run, long processId) {
    return AsciiName("Velmora IFD %1 Request %2", run ? "Run" : "Pause", processId);
}

// The base constructor raises for a number that is not a simulated reader's, so no named event is
// opened for one.
IFDPipeReader::IFDPipeReader(int readerNumber)
    : IFDVirtualReader(readerNumber),
      ownProcessId_(static_cast<uint32_t>(getpid())),
      pipeName_(IpcPipeName(readerNumber)),
      runName_(IccRequestEventName(true, readerNumber)),
      pauseName_(IccRequestEventName(false, readerNumber)),
      availableName_(CardAvailableEventName(readerNumber)) {
    runRequest_ = std::make_unique<EventSemaphore>(runName_.Text(), false, false, false);
    pauseRequest_ = std::make_unique<EventSemaphore>(pauseName_.Text(), false, false, false);
    cardAvailable_ = std::make_unique<EventSemaphore>(availableName_.Text(), false, false, false);
    name = "Velmora Simulated RF Reader";
    cardState = cardAvailable_->IsSignalled() ? csCardPresent : csNoCard;
}

// The base class's PowerDown does nothing, so the link has to be closed here, while this class's
// members still exist.
IFDPipeReader::~IFDPipeReader() { PowerDown(); }

// Waits up to answerTimeout and overwrites record_. It uses instance_ unchecked, so callers test
// it first, and a time-out leaves as the pipe's own exception for them to translate.
void IFDPipeReader::ReceiveRecord() {
    IpcMessage answer = instance_->ReceiveMessage(answerTimeout);
    // Only a record whose lengths agree with what came is taken; anything else is a broken link.
    if (!ParseVrmMessage(answer.Data(), answer.Length(), record_)) Raise(swInternalError);
}

bool IFDPipeReader::Exchange() {
    // The mutex is recursive because the failure path below takes it again in SetCardState and
    // once more in PowerDown, and ResetCard already holds it when it calls here.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    timedOut_ = false;
    if (!instance_) return false;
    try {
        uint8_t wire[kVrmMaxRecord];
        const size_t length = record_.Serialise(wire);
        instance_->SendMessage(IpcMessage(wire, static_cast<uint32_t>(length)), answerTimeout);
        // Nothing comes back for such a request, so record_ still holds the request itself when
        // this returns true.
        if (record_.flags & vrmNoAnswer) return true;
        ReceiveRecord();
        return true;
    } catch (const VQIPC::VqIpcOperationTimedOut&) {
        // Callers see only false, so this flag is what lets them choose between swCardTimedOut and
        // a status for a lost card.
        timedOut_ = true;
    } catch (...) {
    }
    SetCardState(csCardPulled);
    return false;
}

// The argument is an event rather than the state to store. Present counts only from csNoCard, so a
// pulled card stays pulled until a reset succeeds. Any value other than present or reset means the
// card is lost: a reset card becomes csCardPulled, one merely present becomes csNoCard, and the
// link is dropped. In the other states a loss changes nothing.
void IFDPipeReader::SetCardState(int value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (value == csCardPresent) {
        if (cardState == csNoCard) cardState = csCardPresent;
    } else if (value == csCardReset) {
        cardState = csCardReset;
    } else if (cardState == csCardReset || cardState == csCardPresent) {
        cardState = cardState == csCardReset ? csCardPulled : csNoCard;
        PowerDown();
    }
}

void IFDPipeReader::PowerDown() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!instance_) return;
    try {
        if (instance_->IsConnected()) instance_->Disconnect();
    } catch (const VQIPC::VqIpcException&) {
    }
    // Runs even when Disconnect raised, so a broken pipe is never kept for the next request.
    instance_.reset();
    cardProcessId_ = 0;
}

void IFDPipeReader::CheckCard() {
    if (cardAvailable_->IsSignalled()) {
        SetCardState(csCardPresent);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Written directly because SetCardState would turn a reset card into csCardPulled, while
        // here the card is known to be absent.
        cardState = csNoCard;
    }
    PowerDown();
    Raise(swNoCardInReader);
}

// Opens the pipe and agrees on versions; any failure raises, and ResetCard turns it into a card
// state. The process id travels lowest byte first in both directions, so 12345 (0x3039) is sent as
// 39 30 00 00.
void IFDPipeReader::ConnectAndHello() {
    instance_ = std::make_unique<IpcInstance>(true, 0, pipeName_.Text());
    instance_->Connect(connectTimeout);
    const uint8_t hello[8] = {kVrmVersionMajor,
                              kVrmVersionMinor,
                              kVrmOldestMajor,
                              kVrmOldestMinor,
                              static_cast<uint8_t>(ownProcessId_),
                              static_cast<uint8_t>(ownProcessId_ >> 8),
                              static_cast<uint8_t>(ownProcessId_ >> 16),
                              static_cast<uint8_t>(ownProcessId_ >> 24)};
    record_ = VrmMessage {};
    Prepare(record_, vrmHello, 0, 0, hello, 8);
    // The reply must have at least 8 bytes because d[0] to d[7] are read below; a longer one is
    // accepted. A wrong or short reply did not time out, so it is reported as swNoCardInReader.
    if (!Exchange() || record_.code != vrmHelloReply || record_.dataLength < 8) {
        Raise(timedOut_ ? swCardTimedOut : swNoCardInReader);
    }
    const uint8_t* d = record_.data;
    // Bytes 0 and 1 are the card side's own version, which must not be below the oldest one
    // accepted here. Bytes 2 and 3 are the oldest version it accepts, which must not be above
    // ours. Minor numbers count only when the major numbers are equal.
    if (d[0] < kVrmOldestMajor || (d[0] == kVrmOldestMajor && d[1] < kVrmOldestMinor)) {
        Raise(swVQMDCardObsolete);
    }
    if (d[2] > kVrmVersionMajor || (d[2] == kVrmVersionMajor && d[3] > kVrmVersionMinor)) {
        Raise(swVQMDTermObsolete);
    }
    // The top byte is widened to unsigned first, since shifting a value of 0x80 or more by 24
    // would not fit an int.
    cardProcessId_ = d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<uint32_t>(d[7]) << 24);
}

void IFDPipeReader::ResetCard() {
    CheckCard();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    try {
        // An existing link is reused, so the hello is exchanged once per link and not on each
        // reset.
        if (!instance_) ConnectAndHello();
        if (contactless_) {
            // The activation's first frame goes out as vrmRfActivate and sets card state 2.
            rfBlock_->Activate();
            return;
        }
        Prepare(record_, vrmResetCard, vrmKeepStateWord, StateWordOut());
        if (!Exchange()) {
            const bool timedOut = timedOut_;
            SetCardState(csNoCard);
            Raise(timedOut ? swCardTimedOut : swCardPulled);
        }
        // Not left to AwaitAnswer because a missing card means something else here: during a reset
        // it is swNoCardInReader, during a command swCardPulled.
        while (record_.code == vrmProgramRunning || record_.code == vrmProgramPaused) {
            HandleNotification();
        }
        if (record_.code == vrmCardGone) Raise(swNoCardInReader);
        if (record_.code != vrmData) Raise(swInternalError);
        StateWordIn(record_);
        if (record_.dataLength > MaxAtrLength) Raise(swBadATR);
        std::memcpy(atr, record_.data, record_.dataLength);
        atrLength = record_.dataLength;
        // The inverse-convention first character 0x3F reads as 0x03 when taken in direct
        // convention. The flag then makes ExchangeRaw convert both directions until the next reset
        // decides again.
        inverseConvention_ = atrLength > 0 && atr[0] == 0x03;
        if (inverseConvention_) ConvertInverseConvention(atr, atrLength);
        T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, static_cast<uint16_t>(number), 255,
                                    true, manager);
        protocol->reader = this;
        // Has to come before the PPS negotiation, whose bytes go through ExchangeRaw, which
        // refuses a card that is not in the reset state.
        SetCardState(csCardReset);
        T0T1Protocol::NegotiatePps(protocol, 0);
    } catch (const VQIPC::VqIpcOpenFailedNotFound&) {
        SetCardState(csCardPulled);
        Raise(swNoCardInReader);
    } catch (const VQIPC::VqIpcException&) {
        SetCardState(csCardPulled);
        Raise(swCardError);
    } catch (const CommsException&) {
        SetCardState(csCardPulled);
        throw;
    } catch (...) {
        SetCardState(csCardPulled);
        Raise(swInternalError);
    }
}

// Passes the notification in record_ to the manager and the hook, then replaces it with the next
// record, so callers loop on record_.code until it is something else.
void IFDPipeReader::HandleNotification() {
    const int code = record_.code;
    if (manager) manager->BroadcastNotification(code, number);
    if (RemoteNotificationHookFunction hook = RemoteNotificationHook.load()) hook(code);
    try {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The link may have been dropped by the time the manager and the hook return, and
        // ReceiveRecord needs it.
        if (!instance_) Raise(swCardPulled);
        ReceiveRecord();
    } catch (const CommsException&) {
        SetCardState(csCardPulled);
        throw;
    } catch (const VQIPC::VqIpcOperationTimedOut&) {
        SetCardState(csCardPulled);
        Raise(swCardTimedOut);
    } catch (...) {
        SetCardState(csCardPulled);
        Raise(swCardPulled);
    }
}

void IFDPipeReader::AwaitAnswer(uint8_t expected) {
    for (;;) {
        if (record_.code == vrmProgramRunning || record_.code == vrmProgramPaused) {
            HandleNotification();
            continue;
        }
        if (record_.code == expected) return;
        // This is a complete answer, so the link stays in step and is kept; only the status is
        // raised.
        if (record_.code == vrmCardNotReset) Raise(swCardNotReset);
        if (record_.code == vrmCardGone) {
            SetCardState(csCardPulled);
            Raise(swCardPulled);
        }
        // The answer to this request may still be on its way: a link kept now would hand it to
        // the next request. A program that survives the error must reset the card first.
        const int code = record_.code;
        SetCardState(csCardPulled);
        // SetCardState closes the link only from the present or reset state; this closes it from
        // the others too.
        PowerDown();
        throw FatalError("vrmCommand returned %d", code);
    }
}

void IFDPipeReader::ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                                uint16_t& receivedLength, uint32_t, uint32_t) {
    // The activation flag applies to one successful frame: it selects the activation request and
    // is cleared afterwards.
    if (contactless_) {
        ExchangeRf(bytes, length, receive, receivedLength, activationFrame_);
        SetCardState(csCardReset);
        activationFrame_ = false;
        return;
    }
    CheckCard();
    if (cardState != csCardReset) Raise(swCardNotReset);
    if (length > kVrmMaxData) Raise(swCommandTooLong);
    Prepare(record_, vrmCommand, vrmKeepStateWord, StateWordOut(), bytes, length);
    // Converts the copy in the record; the caller's bytes stay as they are and are reported
    // unconverted.
    if (inverseConvention_) ConvertInverseConvention(record_.data, length);
    ReportTraffic(bytes, length, ctSent);
    if (!Exchange()) {
        SetCardState(csCardPulled);
        Raise(timedOut_ ? swCardTimedOut : swCardPulled);
    }
    AwaitAnswer(vrmData);
    StateWordIn(record_);
    uint8_t* data = record_.data;
    const uint16_t total = record_.dataLength;
    if (inverseConvention_) ConvertInverseConvention(data, total);
    // Under T=0 the card may send NULL procedure bytes while it works; they carry nothing.
    uint16_t skip = 0;
    if (protocol && protocol->protocolNumber == 0) {
        while (skip < total && data[skip] == 0x60) ++skip;
    }
    const uint16_t n = static_cast<uint16_t>(total - skip);
    // On entry receivedLength is the room in the caller's buffer, on return the bytes stored. An
    // answer of 60 60 90 00 under T=0 has total 4 and skip 2, so 2 bytes are needed, while the
    // traffic report still shows all 4.
    if (n > receivedLength) Raise(swResponseTooLong);
    std::memcpy(receive, data + skip, n);
    receivedLength = n;
    ReportTraffic(data, total, ctReceived);
}

void IFDPipeReader::ExchangeRf(const uint8_t* frame, uint16_t length, uint8_t* answer,
                               uint16_t& answerLength, bool activation) {
    CheckCard();
    uint8_t code = vrmRfFrame;
    if (activation) {
        // Set before the exchange, so a failed activation ends as csCardPulled rather than
        // csNoCard.
        SetCardState(csCardReset);
        code = vrmRfActivate;
    } else if (cardState != csCardReset) {
        Raise(swCardNotReset);
    }
    if (length > kVrmMaxData) Raise(swCommandTooLong);
    Prepare(record_, code, vrmKeepStateWord, StateWordOut(), frame, length);
    ReportTraffic(frame, length, ctFrameSent);
    if (!Exchange()) Raise(timedOut_ ? swCardTimedOut : swCardPulled);
    AwaitAnswer(vrmRfReply);
    StateWordIn(record_);
    ReportTraffic(record_.data, record_.dataLength, ctFrameReceived);
    // Copies only what fits but returns the full length: with room for 16 and 20 received, 16
    // bytes are stored and answerLength is 20.
    const uint16_t copy = record_.dataLength < answerLength ? record_.dataLength : answerLength;
    std::memcpy(answer, record_.data, copy);
    answerLength = record_.dataLength;
}

void IFDPipeReader::MarkShortFrame() { SendNotification(vrmShortFrame); }

void IFDPipeReader::SendNotification(int code) {
    CheckCard();
    Prepare(record_, static_cast<uint8_t>(code), vrmNoAnswer, 0);
    // With vrmNoAnswer set, success means only that the record was sent, not that the card side
    // has acted on it.
    if (!Exchange()) {
        SetCardState(csNoCard);
        Raise(swCardPulled);
    }
}

// Sets an event without using the pipe or the lock, so a request can be made while another thread
// waits in Exchange.
void IFDPipeReader::RequestRun() { runRequest_->Set(true); }
void IFDPipeReader::RequestPause() { pauseRequest_->Set(true); }

void InstallPipeReaders() {
    InstalledReaderMakers().simulated = [](int number) -> CardReader* {
        return new IFDPipeReader(number);
    };
}

}  // namespace cardcomm
