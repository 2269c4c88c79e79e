#include "platform/IpcObjects.h"

#include "errors/Errors.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {

std::string IpcFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        folder = std::string(runtime) + "/velmora";
    } else {
        folder = "/tmp/velmora-" + std::to_string(getuid());
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw IpcFolderRefused(folder, "the IPC folder " + folder + " cannot be created: " +
                                           std::strerror(errno));
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
        throw IpcFolderRefused(folder, "the IPC folder " + folder +
                                           " is refused: it is not a folder of this user that"
                                           " only this user may enter");
    }
    return folder;
}

std::string EscapeIpcName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// ---- The shared event table ---------------------------------------------------------------

namespace {

constexpr uint64_t kTableMagic = 0x32544E5645514956ull;  // "VIQEVNT2"
constexpr int kSlots = 512;
constexpr int kOpeners = 16;
constexpr size_t kNameBytes = 208;

// One event. Openers holds the process id once per open handle, so that the slots of processes
// that died are reclaimed. A pulse advances the generation: every waiter that started before it
// sees the change; for an auto-reset event only the waiter that takes the one token is released.
struct EventSlot {
    uint32_t used;
    uint8_t manual;
    uint8_t signalled;
    uint16_t waiters;
    uint32_t pulseGeneration;
    uint32_t pulseTokens;
    int32_t openers[kOpeners];
    char name[kNameBytes];
};

struct Table {
    uint64_t magic;
    pthread_mutex_t mutex;
    // Advanced under the mutex by every change a waiter may be waiting for; waiters sleep on it
    // with futex calls. Unlike a shared condition variable, whose internal lock stays taken when a
    // process is killed inside a call, a futex word keeps no state that a dead process can leave
    // behind, so one killed program never hangs the events of all later ones.
    uint32_t wakeSequence;
    EventSlot slots[kSlots];
};

Table* table = nullptr;
std::once_flag tableOnce;

void MapTable() {
    // The table of this layout has a file of its own: programs of an older layout keep theirs.
    const std::string path = IpcFolder() + "/events2.table";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw cardcomm::FatalError("cannot open %s", path.c_str());
    flock(fd, LOCK_EX);
    struct stat st {};
    fstat(fd, &st);
    if (st.st_size < static_cast<off_t>(sizeof(Table)) &&
        ftruncate(fd, sizeof(Table)) != 0) {
        close(fd);
        throw cardcomm::FatalError("cannot size %s", path.c_str());
    }
    void* map = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        throw cardcomm::FatalError("cannot map %s", path.c_str());
    }
    auto* t = static_cast<Table*>(map);
    if (t->magic != kTableMagic) {
        std::memset(t, 0, sizeof(Table));
        pthread_mutexattr_t ma;
        pthread_mutexattr_init(&ma);
        pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&t->mutex, &ma);
        pthread_mutexattr_destroy(&ma);
        t->magic = kTableMagic;
    }
    flock(fd, LOCK_UN);
    close(fd);
    table = t;
}

Table& GetTable() {
    std::call_once(tableOnce, MapTable);
    return *table;
}

void WakeAll(Table& t);

// A holder that died may have changed an event without waking its waiters: wake them all.
void LockTable(Table& t) {
    if (pthread_mutex_lock(&t.mutex) == EOWNERDEAD) {
        pthread_mutex_consistent(&t.mutex);
        WakeAll(t);
    }
}

// The table lock; a holder that died leaves the table consistent (every change is a few stores).
class TableLock {
public:
    TableLock() : t_(GetTable()) { LockTable(t_); }
    ~TableLock() { pthread_mutex_unlock(&t_.mutex); }
    Table& t_;
};

bool ProcessAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Drops the handles of dead processes; a slot without handles is freed.
void Sweep(EventSlot& s) {
    int live = 0;
    for (int32_t& pid : s.openers) {
        if (pid != 0 && !ProcessAlive(pid)) pid = 0;
        if (pid != 0) ++live;
    }
    if (live == 0) s.used = 0;
}

bool AddOpener(EventSlot& s) {
    for (int32_t& pid : s.openers) {
        if (pid == 0) {
            pid = getpid();
            return true;
        }
    }
    return false;
}

bool Ready(const EventSlot& s, uint32_t generation) {
    return s.signalled || (s.pulseGeneration != generation &&
                           (s.manual || s.pulseTokens > 0));
}

void Consume(EventSlot& s, uint32_t generation) {
    if (s.signalled) {
        if (!s.manual) s.signalled = 0;
    } else if (s.pulseGeneration != generation && !s.manual && s.pulseTokens > 0) {
        --s.pulseTokens;
    }
}

timespec Deadline(int milliseconds) {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Wakes every waiter; called under the table lock after a change.
void WakeAll(Table& t) {
    __atomic_add_fetch(&t.wakeSequence, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &t.wakeSequence, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Releases the table lock, sleeps until a wake-up or the deadline (CLOCK_MONOTONIC; none when
// null), takes the lock again. A wake-up between the release and the sleep is not lost: the
// sequence has moved on and the sleep returns at once. False when the deadline passed.
bool SleepUnlocked(Table& t, const timespec* deadline) {
    const uint32_t seen = __atomic_load_n(&t.wakeSequence, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&t.mutex);
    const long rc = deadline ? syscall(SYS_futex, &t.wakeSequence, FUTEX_WAIT_BITSET, seen, deadline,
                                       nullptr, FUTEX_BITSET_MATCH_ANY)
                             : syscall(SYS_futex, &t.wakeSequence, FUTEX_WAIT, seen, nullptr, nullptr, 0);
    const bool timedOut = rc == -1 && errno == ETIMEDOUT;
    LockTable(t);
    return !timedOut;
}

// Waits under the held lock until the events are ready; returns the index or -1.
int WaitLocked(Table& t, const std::vector<IpcEvent*>& events, bool all, int milliseconds) {
    std::vector<uint32_t> generations;
    for (IpcEvent* e : events) {
        EventSlot& s = t.slots[e->Slot()];
        generations.push_back(s.pulseGeneration);
        ++s.waiters;
    }
    const timespec deadline = Deadline(milliseconds < 0 ? 0 : milliseconds);
    int result = -1;
    bool timedOut = false;
    for (;;) {
        if (all) {
            bool ready = true;
            for (size_t i = 0; i < events.size(); ++i) {
                ready = ready && Ready(t.slots[events[i]->Slot()], generations[i]);
            }
            if (ready) {
                for (size_t i = 0; i < events.size(); ++i) {
                    Consume(t.slots[events[i]->Slot()], generations[i]);
                }
                result = 0;
            }
        } else {
            for (size_t i = 0; i < events.size() && result < 0; ++i) {
                EventSlot& s = t.slots[events[i]->Slot()];
                if (Ready(s, generations[i])) {
                    Consume(s, generations[i]);
                    result = static_cast<int>(i);
                }
            }
        }
        if (result >= 0 || timedOut) break;
        if (milliseconds == 0) break;
        // After a time-out look once more: a signal may have come with it.
        if (!SleepUnlocked(t, milliseconds < 0 ? nullptr : &deadline)) timedOut = true;
    }
    for (IpcEvent* e : events) --t.slots[e->Slot()].waiters;
    return result;
}

}  // namespace

IpcEvent::~IpcEvent() { Close(); }

IpcEventResult IpcEvent::Open(const std::string& name, bool mustExist, bool initialState,
                              bool autoReset) {
    if (name.size() >= kNameBytes) return IpcEventResult::notFound;
    TableLock lock;
    Table& t = lock.t_;
    if (!name.empty()) {
        for (int i = 0; i < kSlots; ++i) {
            EventSlot& s = t.slots[i];
            if (!s.used || std::strncmp(s.name, name.c_str(), kNameBytes) != 0) continue;
            Sweep(s);
            if (!s.used) break;
            if (!AddOpener(s)) return IpcEventResult::tableFull;
            slot_ = i;
            return IpcEventResult::exists;
        }
    }
    if (mustExist) return IpcEventResult::notFound;
    int free = -1;
    for (int i = 0; i < kSlots && free < 0; ++i) {
        if (t.slots[i].used) Sweep(t.slots[i]);
        if (!t.slots[i].used) free = i;
    }
    if (free < 0) return IpcEventResult::tableFull;
    EventSlot& s = t.slots[free];
    std::memset(&s, 0, sizeof s);
    s.used = 1;
    s.manual = autoReset ? 0 : 1;
    s.signalled = initialState ? 1 : 0;
    std::memcpy(s.name, name.data(), name.size());
    AddOpener(s);
    slot_ = free;
    return IpcEventResult::ok;
}

void IpcEvent::Close() {
    if (slot_ < 0) return;
    TableLock lock;
    EventSlot& s = lock.t_.slots[slot_];
    const int32_t self = getpid();
    for (int32_t& pid : s.openers) {
        if (pid == self) {
            pid = 0;
            break;
        }
    }
    Sweep(s);
    slot_ = -1;
}

void IpcEvent::Set() {
    TableLock lock;
    lock.t_.slots[slot_].signalled = 1;
    WakeAll(lock.t_);
}

void IpcEvent::Reset() {
    TableLock lock;
    lock.t_.slots[slot_].signalled = 0;
}

void IpcEvent::Pulse() {
    TableLock lock;
    EventSlot& s = lock.t_.slots[slot_];
    s.signalled = 0;
    ++s.pulseGeneration;
    s.pulseTokens = (!s.manual && s.waiters > 0) ? 1 : 0;
    WakeAll(lock.t_);
}

bool IpcEvent::SignalAndWait(IpcEvent& other, int milliseconds) {
    TableLock lock;
    lock.t_.slots[slot_].signalled = 1;
    WakeAll(lock.t_);
    return WaitLocked(lock.t_, {&other}, false, milliseconds) >= 0;
}

int WaitIpcEvents(const std::vector<IpcEvent*>& events, bool all, int milliseconds) {
    if (events.empty()) return 0;
    TableLock lock;
    return WaitLocked(lock.t_, events, all, milliseconds);
}

uint32_t IpcEventGeneration(const IpcEvent& event) {
    TableLock lock;
    return lock.t_.slots[event.Slot()].pulseGeneration;
}

bool PeekIpcEvent(const IpcEvent& event) {
    TableLock lock;
    return lock.t_.slots[event.Slot()].signalled != 0;
}

// ---- Pipes ----------------------------------------------------------------------------------

namespace {

// The socket file of a pipe. A socket path holds at most 107 bytes; a longer escaped name is
// cut and ends in a hash of the whole name, so that distinct names keep distinct files.
std::string PipePath(const std::string& pipeName) {
    const std::string folder = IpcFolder() + "/";
    std::string file = EscapeIpcName(pipeName);
    constexpr size_t kRoom = sizeof(sockaddr_un::sun_path) - 1 - 5;  // room for ".lock"
    if (folder.size() + file.size() > kRoom) {
        uint64_t hash = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : pipeName) hash = (hash ^ c) * 1099511628211ull;
        char tail[18];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        const size_t keep = kRoom > folder.size() + 17 ? kRoom - folder.size() - 17 : 0;
        file = file.substr(0, keep) + tail;
    }
    return folder + file;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

bool PeerUserAllowed(uid_t peerUid) { return peerUid == getuid(); }

bool CheckPeerCredentials(int fd) {
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return PeerUserAllowed(credentials.uid);
}

int CreatePipeServer(const std::string& pipeName, PipeServer& server) {
    const std::string path = PipePath(pipeName);
    const std::string lockPath = path + ".lock";
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return pipeFailed;
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(lockFd);
        return errno == EWOULDBLOCK ? pipeBusy : pipeFailed;
    }
    server.lockFd = lockFd;
    server.socketPath = path;
    const int result = ListenPipeServer(server);
    if (result != pipeOk) ClosePipeServer(server);
    return result;
}

int ListenPipeServer(PipeServer& server) {
    if (server.listenFd >= 0) return pipeOk;
    sockaddr_un address;
    if (!FillAddress(server.socketPath, address)) return pipeFailed;
    // We hold the server lock, so a socket file left here belongs to a server that is gone.
    unlink(server.socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return pipeFailed;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0) {
        close(fd);
        return pipeFailed;
    }
    server.listenFd = fd;
    return pipeOk;
}

void ClosePipeServer(PipeServer& server) {
    if (server.listenFd >= 0) close(server.listenFd);
    if (server.lockFd >= 0) {
        unlink(server.socketPath.c_str());
        close(server.lockFd);
    }
    server = PipeServer {};
}

int ConnectPipeClient(const std::string& pipeName, int& fd) {
    fd = -1;
    const std::string path = PipePath(pipeName);
    sockaddr_un address;
    if (!FillAddress(path, address)) return pipeNotFound;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return pipeFailed;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(s);
        if (error == ENOENT) return pipeNotFound;
        if (error == ECONNREFUSED || error == EAGAIN) {
            // No listener: the server is serving another client (its lock is held), or it is
            // gone and left a stale socket.
            const int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (lockFd < 0) return pipeNotFound;
            const bool held = flock(lockFd, LOCK_SH | LOCK_NB) != 0;
            close(lockFd);
            return held ? pipeBusy : pipeNotFound;
        }
        return pipeFailed;
    }
    if (!CheckPeerCredentials(s)) {
        close(s);
        return pipeAccessDenied;
    }
    fd = s;
    return pipeOk;
}

}  // namespace platform
