// Named inter-process objects of one user: events with the semantics of Windows events, and
// local stream sockets that stand for single-instance named pipes.
//
// Everything lives in the user's private folder (mode 0700): $XDG_RUNTIME_DIR/velmora/, else
// /tmp/velmora-<uid>/. Events sit in one shared table (a file mapped into every process) guarded
// by one process-shared robust mutex and condition variable, so that a wait for one or all of
// several events is a plain condition wait. A pipe is a socket file named after the escaped pipe
// name plus a lock file that its server holds for its lifetime: a held lock means a live server,
// a socket without one is stale and is removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// The private folder, created with mode 0700 when absent. A folder that belongs to another user
// or that others may enter, or a symbolic link, is refused (IpcFolderRefused): its objects
// could be spoofed.
std::string IpcFolder();

// The refusal of the IPC folder; folder names it and what() says why, naming it too.
class IpcFolderRefused : public std::runtime_error {
public:
    IpcFolderRefused(const std::string& folder, const std::string& why)
        : std::runtime_error(why), folder(folder) {}
    std::string folder;
};

// Every byte outside A-Za-z0-9._- written as %XX (upper-case hex).
std::string EscapeIpcName(const std::string& name);

// Results of the event operations.
enum class IpcEventResult { ok, exists, notFound, tableFull };

// A handle on one event of the shared table; named events are shared by name across processes,
// unnamed ones are private to their creator. The event slot is released with its last handle.
class IpcEvent {
public:
    IpcEvent() = default;
    ~IpcEvent();
    IpcEvent(const IpcEvent&) = delete;
    IpcEvent& operator=(const IpcEvent&) = delete;

    // Creates the event, or opens it when the name exists (the first creator's kind and state
    // hold). With mustExist the name must exist. An empty name makes an unnamed event.
    IpcEventResult Open(const std::string& name, bool mustExist, bool initialState,
                        bool autoReset);
    void Close();
    bool IsOpen() const { return slot_ >= 0; }

    void Set();
    void Reset();
    // Releases the threads that wait at this moment (one of them for an auto-reset event) and
    // leaves the event not signalled.
    void Pulse();
    // Sets this event and waits for the other one in one step.
    bool SignalAndWait(IpcEvent& other, int milliseconds);

    int Slot() const { return slot_; }

private:
    int slot_ = -1;
};

// Waits (negative = without limit) until one (all) of the events is signalled; an auto-reset
// event that ends the wait is reset. Returns the index of the event that ended a wait for any
// (0 for all), or -1 on time-out. An empty list returns 0 at once.
int WaitIpcEvents(const std::vector<IpcEvent*>& events, bool all, int milliseconds);

// Whether the event is signalled, without consuming it; used by waits that also watch sockets.
bool PeekIpcEvent(const IpcEvent& event);
// Advances with every pulse: a wait that also watches sockets compares it with its start value.
uint32_t IpcEventGeneration(const IpcEvent& event);

// Results of the pipe operations; the values are the system error codes the pipe layer reports.
enum PipeResult : int {
    pipeOk = 0,
    pipeNotFound = 2,      // no server created the pipe
    pipeAccessDenied = 5,  // the peer belongs to another user
    pipeBusy = 231,        // the one instance exists, or is in use by another client
    pipeFailed = 1,        // any other failure; errno tells why
};

// The server's end of a pipe: the lock that marks the live server and the listening socket.
struct PipeServer {
    int lockFd = -1;
    int listenFd = -1;
    std::string socketPath;
};

// Creates the pipe: takes the server lock (held elsewhere: pipeBusy), removes a stale socket and
// listens with room for one waiting client.
int CreatePipeServer(const std::string& pipeName, PipeServer& server);
// Opens the listening socket again after a client was served (one client at a time).
int ListenPipeServer(PipeServer& server);
void ClosePipeServer(PipeServer& server);

// Connects as client; the connected socket in fd. Checks the server's user.
int ConnectPipeClient(const std::string& pipeName, int& fd);

// The peer credential check: only the same user may talk to us.
bool PeerUserAllowed(uid_t peerUid);
// SO_PEERCRED of a connected socket against PeerUserAllowed.
bool CheckPeerCredentials(int fd);

}  // namespace platform
