// One end of a pipe link between two processes, and the reference-counted messages that travel
// over it, each as a 4-byte little-endian length followed by the payload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cardcomm/VqIpc.h"

namespace cardcomm::VQIPC {

// A shared byte block: reference count, payload length, payload. Copies share the block; the
// count changes under one process-wide lock, so copies may live in different threads.
class IpcMessage {
public:
    IpcMessage() = default;
    // Room for size payload bytes (content undefined); length size.
    explicit IpcMessage(uint32_t size);
    // A copy of the bytes.
    IpcMessage(const uint8_t* bytes, uint32_t length);
    IpcMessage(const IpcMessage& other);
    IpcMessage& operator=(const IpcMessage& other);
    virtual ~IpcMessage();

    uint8_t* Data() const;
    uint32_t Length() const;
    uint32_t Capacity() const { return capacity_; }
    uint32_t UseCount() const;

private:
    friend class IpcInstance;
    struct Block {
        uint32_t count;
        uint32_t length;  // the wire form starts here: length (little-endian) then payload
        uint8_t payload[1];
    };
    static Block* Allocate(uint32_t payload);
    void Release();

    Block* block_ = nullptr;
    uint32_t capacity_ = 0;
};

// Announced payloads above this are refused by ReceiveMessage: no user of the link sends them,
// and a broken peer must not make us allocate gigabytes.
constexpr uint32_t kMaxIpcMessage = 1u << 20;

class IpcInstance {
public:
    // client true opens the pipe in Connect, false creates it now (single instance). reserved
    // must be 0. The server and cancel events are the pipe name plus " Server" / " Cancel".
    IpcInstance(bool client, int reserved, const char* pipeName);
    virtual ~IpcInstance();
    IpcInstance(const IpcInstance&) = delete;
    IpcInstance& operator=(const IpcInstance&) = delete;

    // Milliseconds, negative = without limit.
    void Connect(int timeout);
    void Disconnect();
    virtual void Send(const uint8_t* bytes, uint32_t length, int timeout);
    virtual void Receive(uint8_t* buffer, uint32_t& length, int timeout);
    virtual void Transact(const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                          uint32_t& replyLength, int timeout);
    void SendMessage(const IpcMessage& message, int timeout);
    IpcMessage ReceiveMessage(int timeout);
    // Ends the current waits of this instance and, through the named cancel event, those of
    // the other end that wait at this moment. May be called from another thread.
    void Cancel();
    // Ends, through the named cancel event, the waits that the ends of the named pipe in any
    // process have at this moment; nothing when no end has made the event. Any thread.
    static void CancelNamed(const char* pipeName);

    bool IsConnected() const { return connected_; }
    bool IsClient() const { return client_; }

private:
    void WaitIo(int timeout);
    void WaitServerEvent(int timeout);
    // Reads exactly length bytes, or fewer when the peer stops or the time runs out after some
    // bytes came; VqIpcOperationTimedOut when none came in time.
    uint32_t ReceiveFull(uint8_t* buffer, uint32_t length, int timeout);

    bool client_;
    NamedPipe pipe_;
    std::unique_ptr<EventSemaphore> serverEvent_;
    std::unique_ptr<EventSemaphore> cancelEvent_;
    AsyncIO io_;
    bool connected_ = false;
    bool serverSignalled_ = false;
};

}  // namespace cardcomm::VQIPC
