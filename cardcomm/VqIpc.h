// Inter-process primitives of the simulated-reader link: named events, a wait for several of
// them, the record of one pending pipe operation, single-instance named pipes and the exceptions
// they all throw. On this system the events and pipes are the ones of platform/IpcObjects.h; the
// codes the classes report are the Windows error codes that the callers look for.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/IpcObjects.h"

namespace cardcomm::VQIPC {

// System error codes carried by the exceptions.
enum SystemError : int {
    errorFileNotFound = 2,
    errorAccessDenied = 5,
    errorNotEnoughMemory = 8,
    errorBrokenPipe = 109,
    errorPipeBusy = 231,
    errorPipeConnected = 535,
    errorOperationAborted = 995,
    errorIoPending = 997,
};

// ---- Exceptions: thrown by value; the text "<class>: <code as upper-case hex>" is built on
// first request.
class VqIpcException {
public:
    explicit VqIpcException(int code) : code(code) {}
    virtual ~VqIpcException() = default;
    virtual const char* GetName() const { return "VqIpcException"; }
    const char* GetText() const;
    int code;

private:
    mutable std::string text_;
};

#define VQ_IPC_EXCEPTION(Name, Base)                                 \
    class Name : public Base {                                       \
    public:                                                          \
        explicit Name(int code) : Base(code) {}                      \
        const char* GetName() const override { return #Name; }       \
    };
VQ_IPC_EXCEPTION(VqIpcOpenFailed, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcOpenFailedNotFound, VqIpcOpenFailed)
VQ_IPC_EXCEPTION(VqIpcOpenFailedAlreadyExists, VqIpcOpenFailed)
VQ_IPC_EXCEPTION(VqIpcInvalidState, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcParameterException, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcTransmissionFailed, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcUnexpectedSystemError, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcMemoryAllocationException, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcOperationPending, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcOperationCanceled, VqIpcException)
VQ_IPC_EXCEPTION(VqIpcOperationTimedOut, VqIpcException)
#undef VQ_IPC_EXCEPTION

// ---- Waitable objects -------------------------------------------------------------------------

class IWaitable {
public:
    virtual ~IWaitable() = default;
    // Milliseconds, negative = without limit; true when signalled.
    virtual bool Wait(int milliseconds) = 0;
};

// A named (or unnamed) kernel-style object; on this system always an event of the shared table.
class Semaphore : public IWaitable {
public:
    explicit Semaphore(const char* name);
    Semaphore() = default;
    ~Semaphore() override { Close(); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool Wait(int milliseconds) override;
    const char* GetName() const { return hasName_ ? name_.c_str() : nullptr; }
    bool HasHandle() const { return handle_.IsOpen(); }
    void Close();
    // Events are never abandoned; kept for the callers of the wait functions.
    virtual bool AcceptAbandoned() { return true; }
    virtual void OnAbandoned() {}

    platform::IpcEvent& Handle() { return handle_; }

protected:
    platform::IpcEvent handle_;
    std::string name_;
    bool hasName_ = false;
};

class IEventSemaphore {
public:
    virtual ~IEventSemaphore() = default;
    virtual bool IsSignalled() = 0;
    virtual void Set(bool state) = 0;
    void Reset() { Set(false); }
    virtual void Pulse() = 0;
    virtual bool SignalAndWait(Semaphore& other, int milliseconds) = 0;
};

class EventSemaphore : public Semaphore, public IEventSemaphore {
public:
    // Creates or opens the event (Open).
    EventSemaphore(const char* name, bool open, bool initialState, bool autoReset);
    EventSemaphore() = default;

    // open true: the event must exist. Otherwise it is created (manual reset unless autoReset,
    // signalled when initialState) or opened when it exists; the creator's kind holds.
    void Open(bool open, bool initialState, bool autoReset);
    bool IsSignalled() override;
    void Set(bool state) override;
    void Pulse() override;
    bool SignalAndWait(Semaphore& other, int milliseconds) override;
    bool Wait(int milliseconds) override { return Semaphore::Wait(milliseconds); }
};

// Waits (negative = without limit) until one (all) of count objects is signalled; count 0 is
// true at once, a missing list with count > 0 raises VqIpcParameterException (1).
bool WaitForAny(Semaphore* const* objects, int count, int milliseconds, bool acceptAbandoned);
bool WaitForAll(Semaphore* const* objects, int count, int milliseconds, bool acceptAbandoned);

// ---- One pending pipe operation ---------------------------------------------------------------

class NamedPipe;

// The record of one operation and its completion. The operation runs on non-blocking sockets:
// each look at the record (Wait, Succeeded, ...) moves it on as far as the socket allows, so
// nothing ever writes into the record or its buffer behind the owner's back.
class AsyncIO : public IWaitable {
public:
    AsyncIO() = default;
    ~AsyncIO() override { FreeOwned(); }
    AsyncIO(const AsyncIO&) = delete;
    AsyncIO& operator=(const AsyncIO&) = delete;

    void SetBuffer(uint8_t* buffer, uint32_t size);
    void Reserve(uint32_t size);
    void SetBufferCopy(const uint8_t* bytes, uint32_t size);
    uint8_t* Buffer() const { return buffer_; }
    uint32_t Size() const { return size_; }
    bool OwnsBuffer() const { return owned_; }

    // Starts a new operation on fd: step moves it on and returns true once it completed
    // (through CompleteNow or Fail); pollEvents are what the step waits for on fd.
    void Prepare(int fd, short pollEvents, std::function<bool(AsyncIO&)> step);
    void CompleteNow(uint32_t bytes, bool success, int error);
    // A completion that failed with the system error (no exception).
    void Fail(int error, uint32_t bytes) { CompleteNow(bytes, false, error); }
    void Cancel() { canceled_ = true; }
    // The operation also counts as canceled once the counter moves on from its present value.
    // The counter is shared, so another thread may move it while this record is gone already.
    void WatchCancels(std::shared_ptr<const std::atomic<uint32_t>> counter);
    bool Canceled() const;

    bool Wait(int milliseconds) override;
    bool Succeeded();
    int Error();
    uint32_t BytesTransferred();
    // No completion recorded and the operation cannot move on now.
    bool IsPending();
    // One attempt to move the operation on, without waiting.
    bool Step();
    int Fd() const { return fd_; }
    void WaitFor(short pollEvents) { pollEvents_ = pollEvents; }
    short PollEvents() const { return pollEvents_; }
    // Working state of a multi-step operation (bytes written so far and the like).
    uint32_t progress = 0;

private:
    void FreeOwned();
    void Complete();

    uint8_t* buffer_ = nullptr;
    uint32_t size_ = 0;
    bool owned_ = false;
    bool completed_ = false;
    bool success_ = false;
    std::atomic<bool> canceled_ {false};
    std::shared_ptr<const std::atomic<uint32_t>> cancels_;
    uint32_t cancelMark_ = 0;
    int error_ = 0;
    uint32_t bytes_ = 0;
    int fd_ = -1;
    short pollEvents_ = 0;
    std::function<bool(AsyncIO&)> step_;
};

// ---- Named pipe: one instance, duplex -------------------------------------------------------

class NamedPipe {
public:
    static constexpr size_t kMaxName = 128;
    // direction 0 inbound, 1 outbound, 2 duplex; type 1 byte pipe, else message pipe; readMode
    // 1 byte read mode, else message read mode. No system call.
    NamedPipe(const char* name, bool client, int direction, int type, int readMode);
    virtual ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    void Open();
    void Close();
    bool IsOpen() const { return client_ ? fd_ >= 0 : server_.lockFd >= 0; }
    bool IsClient() const { return client_; }
    const std::string& Name() const { return name_; }

    void ConnectAsync(AsyncIO* record);
    void Disconnect();
    void ReadAsync(AsyncIO* record);
    void WriteAsync(AsyncIO* record);
    void TransactAsync(AsyncIO* record, uint32_t bytesOut, uint32_t bytesIn);
    // Cancels the operation pending at this moment. Safe from another thread: it only moves a
    // counter that the waiting thread looks at, and never touches the operation's record.
    void CancelIo();
    // The stream carries no message boundaries; the mode is recorded for the callers.
    void SetByteReadMode();
    void SetMessageReadMode();
    bool ByteReadMode() const { return byteReadMode_; }

private:
    void CheckTransfer(AsyncIO* record) const;
    void Start(AsyncIO* record, short events, std::function<bool(AsyncIO&)> step);

    std::string name_;
    bool client_;
    int readMode_;
    bool byteReadMode_ = false;
    int fd_ = -1;  // the connected socket (client: while open; server: while a client is there)
    platform::PipeServer server_;
    std::shared_ptr<std::atomic<uint32_t>> cancels_ = std::make_shared<std::atomic<uint32_t>>(0);
};

}  // namespace cardcomm::VQIPC
