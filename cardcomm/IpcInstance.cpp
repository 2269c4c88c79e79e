/*
 * Carries data between two processes over a named pipe, coordinated by two named events. The
 * server opens the pipe when constructed and sets the server event once a connect is pending; the
 * client waits for that signal in Connect before it opens its end. Send, Receive and Transact each
 * start a transfer on the one shared io_ and then stay in WaitIo until it finishes, times out or
 * is cancelled. SendMessage and ReceiveMessage add length-prefixed messages on top, whose blocks
 * are shared by reference count under one lock.
 */
#include "cardcomm/IpcInstance.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace cardcomm::VQIPC {

// ---- IpcMessage -----------------------------------------------------------------------------

namespace {

// A function-local static is built on first use, so messages made during static initialization
// find a working mutex.
std::mutex& MessageLock() {
    static std::mutex lock;
    return lock;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0; -1 for a wait without limit.
int Left(Clock::time_point deadline, int timeout) {
    if (timeout < 0) return -1;
    // The cast drops fractions: with 0.6 ms to go this gives 0, and the wait counts as expired.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

IpcMessage::Block* IpcMessage::Allocate(uint32_t payload) {
    // The two header fields take 8 bytes, so a payload of 10 asks for 18; an empty payload still
    // gets the one byte that the array declares.
    void* memory = std::malloc(offsetof(Block, payload) + std::max<uint32_t>(payload, 1));
    if (!memory) throw VqIpcMemoryAllocationException(0);
    auto* block = static_cast<Block*>(memory);
    block->count = 1;
    block->length = payload;
    return block;
}

IpcMessage::IpcMessage(uint32_t size) : block_(Allocate(size)), capacity_(size) {}

IpcMessage::IpcMessage(const uint8_t* bytes, uint32_t length) : block_(Allocate(length)) {
    if (length) std::memcpy(block_->payload, bytes, length);
}

IpcMessage::IpcMessage(const IpcMessage& other) {
    // The lock spans reading the pointer and raising the count; otherwise another thread could
    // drop the last reference in between.
    std::lock_guard<std::mutex> lock(MessageLock());
    block_ = other.block_;
    capacity_ = other.capacity_;
    if (block_) ++block_->count;
}

IpcMessage& IpcMessage::operator=(const IpcMessage& other) {
    std::lock_guard<std::mutex> lock(MessageLock());
    // Covers self-assignment as well: releasing first could free the very block about to be
    // shared.
    if (block_ == other.block_) return *this;
    Release();
    block_ = other.block_;
    capacity_ = other.capacity_;
    if (block_) ++block_->count;
    return *this;
}

IpcMessage::~IpcMessage() {
    std::lock_guard<std::mutex> lock(MessageLock());
    Release();
}

// Call with MessageLock held, as assignment and the destructor do; locking here again would
// deadlock, since std::mutex is not recursive.
void IpcMessage::Release() {
    if (block_ && --block_->count < 1) std::free(block_);
    block_ = nullptr;
}

uint8_t* IpcMessage::Data() const { return block_ ? block_->payload : nullptr; }
uint32_t IpcMessage::Length() const { return block_ ? block_->length : 0; }

uint32_t IpcMessage::UseCount() const {
    std::lock_guard<std::mutex> lock(MessageLock());
    return block_ ? block_->count : 0;
}

// ---- IpcInstance ----------------------------------------------------------------------------

namespace {

constexpr size_t kMaxEventName = 200;

std::string EventName(const char* pipeName, const char* suffix) {
    if (!pipeName) throw VqIpcParameterException(1);
    std::string name = std::string(pipeName) + suffix;
    // The limit applies to the joined name: both suffixes have 7 characters, which leaves 193 for
    // the pipe name.
    if (name.size() > kMaxEventName) throw VqIpcParameterException(0);
    return name;
}

}  // namespace

IpcInstance::IpcInstance(bool client, int reserved, const char* pipeName)
    : client_(client),
      pipe_((reserved != 0 ? throw VqIpcParameterException(1) : pipeName), client, 2, 2, 2) {
    const std::string serverName = EventName(pipeName, " Server");
    const std::string cancelName = EventName(pipeName, " Cancel");
    if (client_) {
        serverEvent_ = std::make_unique<EventSemaphore>(serverName.c_str(), false, false, true);
        cancelEvent_ = std::make_unique<EventSemaphore>(cancelName.c_str(), false, false, false);
    } else {
        pipe_.Open();
        serverEvent_ = std::make_unique<EventSemaphore>(serverName.c_str(), false, false, true);
        // A named event can outlive one server and still carry its signal, which would send
        // clients to a pipe that is not yet waiting for them.
        serverEvent_->Reset();
        cancelEvent_ = std::make_unique<EventSemaphore>(cancelName.c_str(), false, false, false);
        cancelEvent_->Reset();
    }
}

IpcInstance::~IpcInstance() {
    pipe_.Close();
    cancelEvent_.reset();
    // The flag is set only by a server's Connect, so a client that goes away leaves the server's
    // signal standing.
    if (serverSignalled_ && serverEvent_) serverEvent_->Reset();
}

void IpcInstance::WaitIo(int timeout) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    // Taken before the loop, so that a later change of generation counts as a cancel even if the
    // event reads unsignalled again by the time it is looked at.
    const uint32_t generation = platform::IpcEventGeneration(cancelEvent_->Handle());
    for (;;) {
        // Stepping comes before the cancel and time checks: a transfer that completes now succeeds
        // even if a cancel arrived too, and a timeout of 0 still gets one try.
        if (io_.Step()) return;
        const bool canceled = io_.Canceled() || platform::PeekIpcEvent(cancelEvent_->Handle()) ||
                              platform::IpcEventGeneration(cancelEvent_->Handle()) != generation;
        if (canceled || !io_.IsPending()) {
            if (io_.IsPending()) throw VqIpcOperationCanceled(errorOperationAborted);
            return;
        }
        const int left = Left(deadline, timeout);
        if (left == 0) throw VqIpcOperationTimedOut(0);
        // The cancel event cannot be polled with the socket: look at it every few milliseconds.
        pollfd p {io_.Fd(), io_.PollEvents(), 0};
        // With a timeout of 25 the slices are 10, 10 and at most 5 ms; a ready socket ends a slice
        // early.
        poll(&p, 1, left < 0 ? 10 : std::min(left, 10));
    }
}

void IpcInstance::WaitServerEvent(int timeout) {
    Semaphore* objects[] = {serverEvent_.get(), cancelEvent_.get()};
    // Either event ends the wait; the server event is tested first below, so it wins when both are
    // signalled.
    if (!WaitForAny(objects, 2, timeout, true)) throw VqIpcOperationTimedOut(0);
    // A wait ended by the cancel event leaves the server event unsignalled.
    if (!serverEvent_->IsSignalled()) {
        if (platform::PeekIpcEvent(cancelEvent_->Handle())) {
            throw VqIpcOperationCanceled(errorOperationAborted);
        }
        return;
    }
    // IsSignalled took the auto-reset signal; the open that follows is what it was for.
}

void IpcInstance::Connect(int timeout) {
    if (connected_) throw VqIpcInvalidState(0);
    if (client_) {
        // Two attempts at most, each with the full timeout: with 1000 the call may wait about 2000
        // ms. Only a missing pipe leads to the second attempt; other errors leave at once.
        for (int attempt = 1;; ++attempt) {
            WaitServerEvent(timeout);
            try {
                pipe_.Open();
                connected_ = true;
                return;
            } catch (const VqIpcOpenFailedNotFound&) {
                // A signal from a server that has gone since.
                serverEvent_->Reset();
                if (attempt == 2) throw;
            }
        }
    }
    // The connect must be pending before the event is set, or a client woken by it could arrive
    // too early.
    pipe_.ConnectAsync(&io_);
    serverEvent_->Set(true);
    serverSignalled_ = true;
    try {
        WaitIo(timeout);
    } catch (...) {
        serverEvent_->Reset();
        serverSignalled_ = false;
    }
    connected_ = true;
}

void IpcInstance::Disconnect() {
    if (!connected_) throw VqIpcInvalidState(0);
    connected_ = false;
    if (client_) {
        pipe_.Close();
        return;
    }
    // Withdraw the signal before dropping the link, so that no new client is invited until the
    // next Connect. The server's pipe is disconnected rather than closed and can be connected
    // again.
    if (serverSignalled_) {
        serverEvent_->Reset();
        serverSignalled_ = false;
    }
    pipe_.Disconnect();
}

// Send, Receive and Transact all use io_, so transfers on one instance must not overlap.
void IpcInstance::Send(const uint8_t* bytes, uint32_t length, int timeout) {
    if (!connected_) throw VqIpcInvalidState(0);
    io_.SetBufferCopy(bytes, length);
    pipe_.WriteAsync(&io_);
    WaitIo(timeout);
}

void IpcInstance::Receive(uint8_t* buffer, uint32_t& length, int timeout) {
    if (!connected_) throw VqIpcInvalidState(0);
    pipe_.SetMessageReadMode();
    // On entry length is the room in the buffer, on return the bytes that came; it keeps its old
    // value if the wait throws.
    io_.SetBuffer(buffer, length);
    pipe_.ReadAsync(&io_);
    WaitIo(timeout);
    length = io_.BytesTransferred();
}

void IpcInstance::Transact(const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                           uint32_t& replyLength, int timeout) {
    if (!connected_) throw VqIpcInvalidState(0);
    // One buffer holds the request and then the reply, so it needs the larger size: 5 bytes out
    // and 258 back reserve 258.
    io_.Reserve(std::max(requestLength, replyLength));
    if (requestLength) std::memcpy(io_.Buffer(), request, requestLength);
    pipe_.TransactAsync(&io_, requestLength, replyLength);
    WaitIo(timeout);
    const uint32_t got = io_.BytesTransferred();
    if (got) std::memcpy(reply, io_.Buffer(), got);
    replyLength = got;
}

void IpcInstance::SendMessage(const IpcMessage& message, int timeout) {
    uint8_t empty[4] = {0, 0, 0, 0};
    // A message without a block goes out as four zero bytes, the same wire form as a payload of
    // length 0.
    if (!message.block_) {
        Send(empty, 4, timeout);
        return;
    }
    // Header and payload in one write; the length field is stored little-endian on the wire.
    const uint32_t length = message.block_->length;
    std::unique_ptr<uint8_t[]> wire(new uint8_t[4 + static_cast<size_t>(length)]);
    // Lowest byte first: length 258 (0x102) becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) wire[i] = static_cast<uint8_t>(length >> (8 * i));
    if (length) std::memcpy(wire.get() + 4, message.block_->payload, length);
    Send(wire.get(), 4 + length, timeout);
}

uint32_t IpcInstance::ReceiveFull(uint8_t* buffer, uint32_t length, int timeout) {
    // One deadline covers all the chunks: if the first uses 200 of 300 ms, the next has about 100
    // left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    uint32_t got = 0;
    while (got < length) {
        uint32_t chunk = length - got;
        try {
            Receive(buffer + got, chunk, Left(deadline, timeout));
        } catch (const VqIpcOperationTimedOut&) {
            // Nothing at all came: a plain time-out. Part of a message: a broken message.
            if (got == 0) throw;
            break;
        }
        if (chunk == 0) break;  // the peer closed the link
        got += chunk;
    }
    return got;
}

IpcMessage IpcInstance::ReceiveMessage(int timeout) {
    if (!connected_) throw VqIpcInvalidState(0);
    pipe_.SetByteReadMode();
    IpcMessage message(4096);
    try {
        uint8_t header[4];
        if (ReceiveFull(header, 4, timeout) < 4) throw VqIpcTransmissionFailed(0);
        // The top byte is widened before its shift, because 0x80 or more shifted by 24 would not
        // fit a signed int.
        const uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) |
                                (static_cast<uint32_t>(header[3]) << 24);
        // Checked before the allocation below, so a corrupt header cannot set its size.
        if (length > kMaxIpcMessage) throw VqIpcTransmissionFailed(0);
        if (length > message.capacity_) message = IpcMessage(length);
        message.block_->length = length;
        // Once the header is in, the payload should follow at once: 5000 is cut to 150, while 100
        // stays 100 and a negative timeout stays unlimited.
        const int payloadTimeout = timeout >= 150 ? 150 : timeout;
        if (ReceiveFull(message.block_->payload, length, payloadTimeout) < length) {
            throw VqIpcTransmissionFailed(0);
        }
    } catch (const VqIpcTransmissionFailed&) {
        // Remove the rest of the broken message from the pipe before reporting it.
        uint8_t scratch[4096];
        uint32_t drained = sizeof scratch;
        try {
            Receive(scratch, drained, 100);
        } catch (const VqIpcOperationTimedOut&) {
        }
        throw;
    }
    return message;
}

void IpcInstance::Cancel() {
    // CancelIo deals with this instance's own transfer; the pulse reaches waits that watch the
    // shared event.
    pipe_.CancelIo();
    cancelEvent_->Pulse();
}

void IpcInstance::CancelNamed(const char* pipeName) {
    // Built outside the try block, so a null or overlong name still throws instead of passing for
    // a pipe without ends.
    const std::string cancelName = EventName(pipeName, " Cancel");
    std::unique_ptr<EventSemaphore> cancel;
    try {
        cancel = std::make_unique<EventSemaphore>(cancelName.c_str(), true, false, false);
    } catch (const VqIpcException&) {
        return;  // no end of this pipe exists
    }
    cancel->Pulse();
}

}  // namespace cardcomm::VQIPC
