/*
 * Provides waitable events, and pipes whose transfers run asynchronously over sockets. No thread
 * works in the background: a pipe operation puts a step function into the caller's AsyncIO record,
 * and it advances only when Step runs, from the starting call, IsPending, Wait or a result getter.
 * The record and its buffer must therefore last until the operation is over. A client is connected
 * by Open, while a server needs Open and then ConnectAsync for its first client, and Disconnect
 * and ConnectAsync for each further one. All records watching a pipe share its cancel counter.
 */
#include "cardcomm/VqIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cardcomm::VQIPC {

// The text is built on the first call and kept, so the pointer lasts as long as the exception.
// Going through uint32_t keeps a negative code at eight digits: -1 prints as FFFFFFFF.
const char* VqIpcException::GetText() const {
    if (text_.empty()) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "%" PRIX64,
                      static_cast<uint64_t>(static_cast<uint32_t>(code)));
        text_ = std::string(GetName()) + ": " + hex;
    }
    return text_.c_str();
}

// ---- Events ---------------------------------------------------------------------------------

Semaphore::Semaphore(const char* name) {
    if (name) {
        name_ = name;
        hasName_ = true;
    }
}

bool Semaphore::Wait(int milliseconds) {
    if (!handle_.IsOpen()) throw VqIpcInvalidState(0);
    // A negative result means that no event was obtained in time and becomes false.
    return platform::WaitIpcEvents({&handle_}, false, milliseconds) >= 0;
}

void Semaphore::Close() {
    // The name goes too, so an object opened again after this creates a nameless event and cannot
    // attach to an existing one.
    name_.clear();
    hasName_ = false;
    handle_.Close();
}

EventSemaphore::EventSemaphore(const char* name, bool open, bool initialState, bool autoReset)
    : Semaphore(name) {
    Open(open, initialState, autoReset);
}

void EventSemaphore::Open(bool open, bool initialState, bool autoReset) {
    if (handle_.IsOpen()) throw VqIpcInvalidState(0);
    // Attaching to an existing event needs a name to find it by; creating one does not.
    if (open && !hasName_) throw VqIpcParameterException(1);
    switch (handle_.Open(hasName_ ? name_ : std::string(), open, initialState, autoReset)) {
    case platform::IpcEventResult::ok:
    // Creating under a name already in use succeeds and shares that event.
    case platform::IpcEventResult::exists:
        return;
    case platform::IpcEventResult::notFound:
        throw VqIpcUnexpectedSystemError(errorFileNotFound);
    case platform::IpcEventResult::tableFull:
        throw VqIpcUnexpectedSystemError(errorNotEnoughMemory);
    }
}

bool EventSemaphore::IsSignalled() {
    if (!handle_.IsOpen()) return false;
    // This is a real wait with no time to spend, not a mere look at the state.
    return Wait(0);
}

void EventSemaphore::Set(bool state) {
    if (!handle_.IsOpen()) throw VqIpcInvalidState(0);
    if (state) {
        handle_.Set();
    } else {
        handle_.Reset();
    }
}

void EventSemaphore::Pulse() {
    if (!handle_.IsOpen()) throw VqIpcInvalidState(0);
    handle_.Pulse();
}

bool EventSemaphore::SignalAndWait(Semaphore& other, int milliseconds) {
    // Both handles are checked before anything is signalled, so a bad partner leaves this event
    // unchanged.
    if (!handle_.IsOpen() || !other.HasHandle()) throw VqIpcInvalidState(0);
    return handle_.SignalAndWait(other.Handle(), milliseconds);
}

namespace {

// An empty list counts as satisfied, even with a null pointer. Every handle is checked before the
// wait begins. The result tells only whether the wait succeeded, not which object ended it.
bool WaitForSeveral(Semaphore* const* objects, int count, int milliseconds, bool all) {
    if (count == 0) return true;
    if (!objects || count < 0) throw VqIpcParameterException(1);
    std::vector<platform::IpcEvent*> events;
    for (int i = 0; i < count; ++i) {
        if (!objects[i] || !objects[i]->HasHandle()) throw VqIpcInvalidState(0);
        events.push_back(&objects[i]->Handle());
    }
    return platform::WaitIpcEvents(events, all, milliseconds) >= 0;
}

}  // namespace

bool WaitForAny(Semaphore* const* objects, int count, int milliseconds, bool) {
    return WaitForSeveral(objects, count, milliseconds, false);
}

bool WaitForAll(Semaphore* const* objects, int count, int milliseconds, bool) {
    return WaitForSeveral(objects, count, milliseconds, true);
}

// ---- AsyncIO --------------------------------------------------------------------------------

void AsyncIO::FreeOwned() {
    // Only memory obtained by Reserve is freed; a caller's buffer is merely forgotten.
    if (owned_) std::free(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    owned_ = false;
}

// The caller keeps ownership and must leave the memory in place until the operation has finished.
void AsyncIO::SetBuffer(uint8_t* buffer, uint32_t size) {
    FreeOwned();
    buffer_ = buffer;
    size_ = size;
}

// Growing an owned buffer keeps its contents but may move it, so pointers taken earlier must not
// be used afterwards. Shrinking changes only the recorded size, and size 0 frees the buffer.
void AsyncIO::Reserve(uint32_t size) {
    if (owned_) {
        if (size == 0) {
            FreeOwned();
            return;
        }
        if (size > size_) {
            void* grown = std::realloc(buffer_, size);
            // buffer_ still holds the old block at this point, so a failed realloc loses nothing.
            if (!grown) throw VqIpcMemoryAllocationException(0);
            buffer_ = static_cast<uint8_t*>(grown);
        }
        size_ = size;
        return;
    }
    // A caller's buffer stays untouched; the record makes its own.
    void* fresh = std::malloc(size ? size : 1);
    // At least one byte is requested, because malloc(0) may return null and would look like a
    // failure.
    if (!fresh) throw VqIpcMemoryAllocationException(0);
    buffer_ = static_cast<uint8_t*>(fresh);
    size_ = size;
    owned_ = true;
}

// The source must not lie in this record's own buffer, which Reserve may move or free before the
// copy.
void AsyncIO::SetBufferCopy(const uint8_t* bytes, uint32_t size) {
    Reserve(size);
    if (size) std::memcpy(buffer_, bytes, size);
}

// Makes a record ready for reuse but leaves its buffer alone. It also drops the cancel counter,
// which is why WatchCancels has to be called after it.
void AsyncIO::Prepare(int fd, short pollEvents, std::function<bool(AsyncIO&)> step) {
    completed_ = success_ = false;
    canceled_ = false;
    error_ = 0;
    bytes_ = 0;
    progress = 0;
    fd_ = fd;
    pollEvents_ = pollEvents;
    step_ = std::move(step);
    cancels_.reset();
}

void AsyncIO::CompleteNow(uint32_t bytes, bool success, int error) {
    completed_ = true;
    success_ = success;
    error_ = error;
    bytes_ = bytes;
    // This destroys the step's function object, often while that very step is running. A step must
    // therefore not touch its captures after CompleteNow and should just return.
    step_ = nullptr;
}

void AsyncIO::WatchCancels(std::shared_ptr<const std::atomic<uint32_t>> counter) {
    // Remembers the count at the start: a record begun at 4 is cancelled once CancelIo makes it 5,
    // while one started later marks 5 and is not affected. The shared pointer keeps the counter
    // alive even if the pipe goes first.
    cancelMark_ = counter ? counter->load() : 0;
    cancels_ = std::move(counter);
}

bool AsyncIO::Canceled() const {
    return canceled_ || (cancels_ && cancels_->load() != cancelMark_);
}

bool AsyncIO::Step() {
    // Completion is tested before cancellation, so a result already obtained is still delivered
    // after CancelIo.
    if (completed_) return true;
    if (Canceled()) return false;
    return step_ && step_(*this);
}

// Asking also moves the operation on by one step. A cancelled operation stays pending here;
// Complete and Wait report it by throwing.
bool AsyncIO::IsPending() { return !Step(); }

// Makes one attempt and never blocks. The result getters go through here, so they throw while the
// operation is unfinished or cancelled.
void AsyncIO::Complete() {
    if (completed_) return;
    if (Canceled()) throw VqIpcOperationCanceled(errorOperationAborted);
    if (!Step()) throw VqIpcOperationPending(errorIoPending);
}

// A negative time waits without limit. The step is tried before the clock is looked at, so a time
// of 0 still makes one attempt.
bool AsyncIO::Wait(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (Step()) return true;
        if (Canceled()) throw VqIpcOperationCanceled(errorOperationAborted);
        int slice = -1;
        if (milliseconds >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now()).count();
            if (left <= 0) return false;
            slice = static_cast<int>(left);
        }
        pollfd p {fd_, pollEvents_, 0};
        if (fd_ < 0) return false;
        // The result of poll is not needed: the next round tries the step again and works out the
        // time left anew, which also covers an interrupted poll.
        poll(&p, 1, slice);
    }
}

bool AsyncIO::Succeeded() {
    Complete();
    return success_;
}

int AsyncIO::Error() {
    Complete();
    return error_;
}

uint32_t AsyncIO::BytesTransferred() {
    Complete();
    return bytes_;
}

// ---- NamedPipe ------------------------------------------------------------------------------

NamedPipe::NamedPipe(const char* name, bool client, int, int, int readMode)
    : client_(client), readMode_(readMode) {
    if (!name || !*name || std::strlen(name) > kMaxName) throw VqIpcParameterException(1);
    name_ = name;
}

NamedPipe::~NamedPipe() { Close(); }

// For a client this makes the connection in fd_. For a server it only sets up server_, and fd_
// stays -1 until ConnectAsync has accepted somebody.
void NamedPipe::Open() {
    if (IsOpen()) throw VqIpcInvalidState(0);
    if (client_) {
        int fd = -1;
        const int result = platform::ConnectPipeClient(name_, fd);
        if (result == platform::pipeNotFound) throw VqIpcOpenFailedNotFound(errorFileNotFound);
        if (result != platform::pipeOk) {
            throw VqIpcOpenFailed(result == platform::pipeFailed ? errno : result);
        }
        fd_ = fd;
    } else {
        const int result = platform::CreatePipeServer(name_, server_);
        if (result == platform::pipeBusy) throw VqIpcOpenFailedAlreadyExists(errorPipeBusy);
        if (result != platform::pipeOk) throw VqIpcOpenFailed(errno);
    }
    // Each Open returns to the mode given to the constructor, whatever was set in between.
    byteReadMode_ = readMode_ == 1;
}

void NamedPipe::Close() {
    if (fd_ >= 0) close(fd_);
    // Reset so that a second Close cannot close a descriptor number that has since been given to
    // something else.
    fd_ = -1;
    platform::ClosePipeServer(server_);
}

void NamedPipe::Start(AsyncIO* record, short events, std::function<bool(AsyncIO&)> step) {
    record->Prepare(fd_, events, std::move(step));
    record->WatchCancels(cancels_);
    // The first attempt is made at once, so a transfer that needs no waiting is complete when the
    // starting call returns.
    record->Step();
}

void NamedPipe::ConnectAsync(AsyncIO* record) {
    if (!record) throw VqIpcParameterException(1);
    if (client_ || !IsOpen()) throw VqIpcInvalidState(0);
    if (fd_ >= 0) {
        record->Prepare(fd_, 0, nullptr);
        // A client that is already connected is a success, marked by errorPipeConnected instead of
        // 0.
        record->CompleteNow(0, true, errorPipeConnected);
        return;
    }
    if (platform::ListenPipeServer(server_) != platform::pipeOk) {
        throw VqIpcUnexpectedSystemError(errno);
    }
    const int listenFd = server_.listenFd;
    // The step writes to fd_ and server_ through this, so the pipe object must stay in place until
    // the connect has completed.
    auto step = [this, listenFd](AsyncIO& io) {
        for (;;) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return false;  // nobody yet, or a transient failure: keep waiting
            }
            if (!platform::CheckPeerCredentials(fd)) {
                close(fd);  // another user's client is turned away
                continue;
            }
            fd_ = fd;
            // One client at a time: later clients find no listener until Disconnect.
            close(server_.listenFd);
            server_.listenFd = -1;
            io.CompleteNow(0, true, 0);
            return true;
        }
    };
    // Start cannot be used here: it would watch fd_, which is still -1, while a new client shows
    // up on the listening socket.
    record->Prepare(listenFd, POLLIN, step);
    record->WatchCancels(cancels_);
    // A client that is already waiting in the queue counts as connected at once.
    if (record->Step()) record->CompleteNow(0, true, errorPipeConnected);
}

// Ends the current connection and listens again, so the next client can queue up even before
// ConnectAsync is called.
void NamedPipe::Disconnect() {
    if (client_ || !IsOpen()) throw VqIpcInvalidState(0);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (platform::ListenPipeServer(server_) != platform::pipeOk) {
        throw VqIpcUnexpectedSystemError(errno);
    }
}

void NamedPipe::CheckTransfer(AsyncIO* record) const {
    if (!IsOpen()) throw VqIpcInvalidState(0);
    if (!record) throw VqIpcParameterException(1);
    // An open server without a client ends here, just as if its peer had gone.
    if (fd_ < 0) throw VqIpcTransmissionFailed(errorBrokenPipe);
}

namespace {

// One non-blocking read of at most size bytes; an orderly end of the peer is a failed
// completion with 0 bytes, as a broken pipe.
bool ReadStep(AsyncIO& io, uint8_t* buffer, uint32_t size) {
    const ssize_t n = recv(io.Fd(), buffer, size, MSG_DONTWAIT);
    if (n > 0) {
        io.CompleteNow(static_cast<uint32_t>(n), true, 0);
        return true;
    }
    // Nothing has arrived yet, so the operation stays pending and the next step tries again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    io.Fail(n == 0 || errno == ECONNRESET ? errorBrokenPipe : errno, 0);
    return true;
}

// Writes until all size bytes are out; progress counts what went.
bool WriteStep(AsyncIO& io, const uint8_t* buffer, uint32_t size) {
    while (io.progress < size) {
        // progress lives in the record, so a partial send is resumed by the next step: after 600
        // of 1000 bytes it goes on at buffer + 600. MSG_NOSIGNAL turns a vanished peer into an
        // error code instead of a SIGPIPE that would end the process.
        const ssize_t n = send(io.Fd(), buffer + io.progress, size - io.progress,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return false;
            io.Fail(errno == EPIPE || errno == ECONNRESET ? errorBrokenPipe : errno, io.progress);
            return true;
        }
        io.progress += static_cast<uint32_t>(n);
    }
    return true;
}

}  // namespace

void NamedPipe::ReadAsync(AsyncIO* record) {
    CheckTransfer(record);
    Start(record, POLLIN, [](AsyncIO& io) { return ReadStep(io, io.Buffer(), io.Size()); });
}

void NamedPipe::WriteAsync(AsyncIO* record) {
    CheckTransfer(record);
    Start(record, POLLOUT, [](AsyncIO& io) {
        if (!WriteStep(io, io.Buffer(), io.Size())) return false;
        io.CompleteNow(io.progress, true, 0);
        return true;
    });
}

void NamedPipe::TransactAsync(AsyncIO* record, uint32_t bytesOut, uint32_t bytesIn) {
    CheckTransfer(record);
    // Request and reply share one buffer, which must hold the larger of the two; the reply
    // overwrites the request.
    if (record->Size() < bytesOut || record->Size() < bytesIn) throw VqIpcParameterException(1);
    // First the request goes out whole, then one read of the reply into the same buffer.
    Start(record, POLLOUT, [bytesOut, bytesIn, written = false](AsyncIO& io) mutable {
        if (!written) {
            if (!WriteStep(io, io.Buffer(), bytesOut)) return false;
            written = true;
            // From now on Wait has to poll for input. A socket that is still writable would
            // otherwise wake it at once, again and again, before the reply is there.
            io.WaitFor(POLLIN);
        }
        return ReadStep(io, io.Buffer(), bytesIn);
    });
}

// Touches no record directly; each unfinished one sees the changed count the next time it is
// stepped or waited for.
void NamedPipe::CancelIo() { cancels_->fetch_add(1); }

void NamedPipe::SetByteReadMode() {
    if (!IsOpen()) throw VqIpcInvalidState(0);
    byteReadMode_ = true;
}

void NamedPipe::SetMessageReadMode() {
    if (!IsOpen()) throw VqIpcInvalidState(0);
    byteReadMode_ = false;
}

}  // namespace cardcomm::VQIPC
