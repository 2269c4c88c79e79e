/*
 * Keeps a registry of keys and values in one text file per root, in a folder chosen from the
 * environment. A key handle holds a root, a path and access bits but no store content, so calls
 * that look something up read and parse the file afresh. Changes go through ModifyStore, which
 * locks, reads, applies a callback and replaces the file. Outcomes are status codes, and the text
 * of the calling thread's last failure is kept beside them.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/RegistryStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>
#include <vector>

namespace platform {

// What a RegKey points to. It names a key by path and keeps no link to a record, so the key can
// vanish from the store while handles on it exist; the calls that use the path look it up again.
// The access bits are stored as given at opening and tested when the handle is used.
struct RegKeyObject {
    RegRoot root;
    std::string path;  // below the root, with the stored case
    uint32_t access;
    bool predefined;
};

namespace {

// Static objects, indexed by the RegRoot value like kRootNames, so both tables must keep the same
// order. The predefined flag keeps RegCloseKey from deleting them.
RegKeyObject rootKeys[2] = {
    {RegLocalMachine, "", RegAllAccess, true},
    {RegCurrentUser, "", RegAllAccess, true},
};

constexpr const char* kRootNames[2] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"};
// A store file beyond this size is not a settings file.
constexpr off_t kMaxStoreSize = 64 << 20;
// Counted in bytes without the terminating null: a name of 16383 bytes is accepted, one of 16384
// is refused.
constexpr size_t kMaxValueName = 16383;

// One text per thread, so a failure in one thread does not replace the message another is about to
// read.
thread_local std::string lastError;

// Records the message and hands the status back, so that a caller can fail in a single return
// statement.
int32_t Fail(int32_t status, std::string text) {
    lastError = std::move(text);
    return status;
}

// Ends a public call that worked and clears the text of an earlier failure. The internal helpers
// return RegSuccess without clearing. Callers test a status with a plain if, which relies on
// RegSuccess being zero.
int32_t Succeed() {
    lastError.clear();
    return RegSuccess;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// An open file descriptor that closes itself.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    // Two copies would close the same descriptor twice, and the second close could hit a
    // descriptor opened in the meantime.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The home folder of the user from the password file, empty when it has no entry for the user.
// Read with fgetpwent_r rather than getpwuid_r: a statically linked program (drevlin) has no
// name-service modules to load.
std::string HomeFromPasswordFile(const char* path, uid_t uid) {
    FILE* file = std::fopen(path, "re");
    if (!file) return "";
    std::string home;
    // The strings of an entry point into this buffer and are overwritten by the next one, so the
    // folder is copied out before the loop ends. An entry that does not fit ends the search like
    // the end of the file.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    while (fgetpwent_r(file, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        // An entry of the user without a home folder is passed over, and the search goes on.
        if (found->pw_uid == uid && found->pw_dir && *found->pw_dir) {
            home = found->pw_dir;
            break;
        }
    }
    std::fclose(file);
    return home;
}

// Picks the first usable source: VQ_REGISTRY_DIR as it stands, XDG_CONFIG_HOME, HOME, the password
// file, and last a folder relative to the working directory. The environment is read at each call,
// so a change to it moves the store for later calls.
std::string StoreFolder() {
    const char* dir = std::getenv("VQ_REGISTRY_DIR");
    if (dir && *dir) return dir;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as it would make the store depend on the working
    // directory.
    if (config && config[0] == '/') return std::string(config) + "/velmora";
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "";
    if (homeDir.empty()) homeDir = HomeFromPasswordFile("/etc/passwd", getuid());
    if (homeDir.empty()) return "./.config/velmora";
    return homeDir + "/.config/velmora";
}

// The suffix tells the store (".txt") from its lock file (".lock"), for example
// HKEY_CURRENT_USER.txt.
std::string StorePath(RegRoot root, const char* suffix) {
    return StoreFolder() + "/" + kRootNames[root] + suffix;
}

// Creates the folder and any missing folders above it (mode 0700: settings are private).
int32_t MakeFolder(const std::string& folder) {
    std::string path;
    size_t start = 0;
    // Takes one more path component per round. For "/a/b" the first prefix is empty and skipped,
    // then "/a" and "/a/b" are made; start is then one past the length and ends the loop.
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        path = folder.substr(0, slash);
        start = slash + 1;
        if (path.empty()) continue;
        // EEXIST counts as success, which also covers another process making the same folder at
        // this moment.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return Fail(RegIoFailed,
                        "cannot create registry folder " + path + ": " + ErrnoText(errno));
    }
    return RegSuccess;
}

// Reads and parses the store of a root; a missing file is an empty store.
int32_t ReadStore(RegRoot root, RegStoreData& store) {
    std::string file = StorePath(root, ".txt");
    // Reading takes no lock. Writers replace the file as a whole, so a descriptor opened here
    // keeps showing one complete version even when a new one arrives meanwhile.
    FileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing folder gives ENOENT too, so reading works before anything was written and
        // creates nothing.
        if (errno == ENOENT) {
            store = RegStoreData();
            return RegSuccess;
        }
        return Fail(RegIoFailed, "cannot read registry store " + file + ": " + ErrnoText(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Fail(RegIoFailed, "cannot read registry store " + file + ": " + ErrnoText(errno));
    // Checked on the open descriptor, not on the path, so the answer is about the very file that
    // is read below.
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxStoreSize)
        return Fail(RegBadStore,
                    "registry store " + file + " is corrupt: not a regular file of at most 64 MB");
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return Fail(RegIoFailed,
                        "cannot read registry store " + file + ": " + ErrnoText(errno));
        if (n == 0) break;
        text.append(buffer, size_t(n));
        // The size from fstat was a snapshot; a file that grows while it is read is stopped here.
        if (text.size() > size_t(kMaxStoreSize))
            return Fail(RegBadStore, "registry store " + file + " is corrupt: larger than 64 MB");
    }
    std::string error;
    if (!ParseRegStore(text, store, error))
        return Fail(RegBadStore, "registry store " + file + " is corrupt: " + error);
    return RegSuccess;
}

// Replaces the store file as a whole (AtomicFile), so that the old file stays whole until the new
// one is complete. The store is private to its user.
int32_t WriteStore(RegRoot root, const RegStoreData& store) {
    const std::string file = StorePath(root, ".txt");
    AtomicFile::Options options;
    options.ownerOnly = true;
    AtomicFile output;
    // The steps run in order and stop at the first that fails; its error goes into the message.
    AtomicFile::Status status = output.Create(file, options);
    if (status == AtomicFile::Status::Ok) status = output.Write(FormatRegStore(store));
    if (status == AtomicFile::Status::Ok) status = output.Commit();
    if (status != AtomicFile::Status::Ok)
        return Fail(RegIoFailed,
                    "cannot write registry store " + file + ": " + ErrnoText(output.Error()));
    return RegSuccess;
}

// Runs change on the current store under the root's lock and writes the result when change
// succeeds and reports that it changed something.
int32_t ModifyStore(RegRoot root, const std::function<int32_t(RegStoreData&, bool&)>& change) {
    std::string folder = StoreFolder();
    // The folder must exist before the lock file can be created in it.
    if (int32_t status = MakeFolder(folder)) return status;
    std::string lockFile = StorePath(root, ".lock");
    // The lock sits on a file of its own because the store file is replaced: a lock on the old
    // file would not hold back a process that opens the new one.
    FileHandle lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return Fail(RegIoFailed, "cannot open registry lock " + lockFile + ": " + ErrnoText(errno));
    // Waits without limit for the current holder. The lock belongs to this open of the file, so it
    // also keeps out other threads of the process, which open it for themselves. A signal merely
    // restarts the wait.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return Fail(RegIoFailed,
                        "cannot lock registry lock " + lockFile + ": " + ErrnoText(errno));
    }
    // Read after the lock is taken, so the change builds on the last written state and no other
    // writer's update is lost.
    RegStoreData store;
    if (int32_t status = ReadStore(root, store)) return status;
    bool changed = false;
    // A failing change returns before the write and leaves the file as it was, whatever it did to
    // the copy in memory.
    if (int32_t status = change(store, changed)) return status;
    // The lock goes with the lock file's descriptor, after the rename.
    return changed ? WriteStore(root, store) : int32_t(RegSuccess);
}

// Reads the object behind the handle, so the key must be null or still open; a closed one has been
// freed.
bool ValidHandle(RegKey key) {
    return key && (key->root == RegLocalMachine || key->root == RegCurrentUser);
}

// Reports a handle whose key was deleted after it was opened, as opposed to a sub-key or value
// that was not found.
int32_t MissingKey(RegKey key) {
    return Fail(RegKeyDeleted, "the registry key \"" + key->path + "\" no longer exists");
}

int32_t CheckValueName(const char* name) {
    if (std::strlen(name) > kMaxValueName)
        return Fail(RegInvalidParameter, "registry value name too long");
    return RegSuccess;
}

// Copies a name for the enumeration calls.
int32_t ReturnName(const std::string& text, char* name, uint32_t* nameSize) {
    // The size goes in as the buffer's capacity and comes back as the length without the
    // terminating null. "Path" returns 4 but needs a capacity of 5, so a caller that retries after
    // RegMoreData must add one.
    if (!nameSize) return Fail(RegInvalidParameter, "no size for the name");
    uint32_t capacity = *nameSize;
    *nameSize = uint32_t(text.size());
    if (!name || capacity < text.size() + 1) return Fail(RegMoreData, "name buffer too small");
    std::memcpy(name, text.c_str(), text.size() + 1);
    return RegSuccess;
}

// Copies the stored bytes as they are and adds no terminating null. Without a buffer it reports
// type and size and succeeds. With one that is too small, say 2 bytes for a dword, it sets the
// size to 4, copies nothing and returns RegMoreData; the type is filled in even then.
int32_t ReturnData(const RegValueRecord& value, uint32_t* type, void* data, uint32_t* size) {
    if (type) *type = value.type;
    if (!data) {
        if (size) *size = uint32_t(value.data.size());
        return RegSuccess;
    }
    if (!size) return Fail(RegInvalidParameter, "data buffer without a size");
    uint32_t capacity = *size;
    *size = uint32_t(value.data.size());
    if (capacity < value.data.size()) return Fail(RegMoreData, "data buffer too small");
    std::memcpy(data, value.data.data(), value.data.size());
    return RegSuccess;
}

}  // namespace

RegKey RegRootKey(int root) {
    // Any other number gives null, which the calls taking a handle refuse as invalid.
    if (root != RegLocalMachine && root != RegCurrentUser) return nullptr;
    return &rootKeys[root];
}

std::string RegStoreFile(RegRoot root) { return StorePath(root, ".txt"); }

// Opens an existing key and creates nothing. On success the caller owns the new handle and gives
// it back with RegCloseKey; on a failure after the handle check the result is null.
int32_t RegOpenKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result) {
    if (!ValidHandle(parent) || !result) return Fail(RegInvalidHandle, "invalid registry handle");
    *result = nullptr;
    std::string_view sub = subKey ? subKey : "";
    if (!RegValidKeyPath(sub))
        return Fail(RegInvalidParameter, "invalid registry key path \"" + std::string(sub) + "\"");
    RegStoreData store;
    if (int32_t status = ReadStore(parent->root, store)) return status;
    // Tested first, so that a deleted parent is reported as such and not as a missing sub-key.
    if (!store.FindKey(parent->path)) return MissingKey(parent);
    RegKeyRecord* key = store.FindKey(RegJoinPath(parent->path, sub));
    if (!key)
        return Fail(RegFileNotFound, "registry key \"" + RegJoinPath(parent->path, sub) +
                                         "\" not found");
    *result = new RegKeyObject{parent->root, key->path, access, false};
    return Succeed();
}

// Opens the key when it exists, else adds it under the lock. The first lookup runs without the
// lock, so its answer may be outdated by the time the lock is held, and the locked step decides
// again.
int32_t RegCreateKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result,
                     bool* created) {
    if (!ValidHandle(parent) || !result) return Fail(RegInvalidHandle, "invalid registry handle");
    *result = nullptr;
    if (created) *created = false;
    std::string_view sub = subKey ? subKey : "";
    if (!RegValidKeyPath(sub))
        return Fail(RegInvalidParameter, "invalid registry key path \"" + std::string(sub) + "\"");
    std::string path = RegJoinPath(parent->path, sub);
    // An existing key needs no lock and no write.
    RegStoreData store;
    if (int32_t status = ReadStore(parent->root, store)) return status;
    if (RegKeyRecord* key = store.FindKey(path)) {
        *result = new RegKeyObject{parent->root, key->path, access, false};
        return Succeed();
    }
    // The right to create keys is asked for after the lookup, so a parent without it can still be
    // used to open an existing key.
    if (!(parent->access & RegCreateSubKeyAccess))
        return Fail(RegAccessDenied, "registry key opened without the right to create keys");
    std::string storedPath;
    bool isNew = false;
    int32_t status = ModifyStore(parent->root, [&](RegStoreData& current, bool& changed) {
        if (!current.FindKey(parent->path)) return MissingKey(parent);
        // The path is copied out because the store is gone once ModifyStore returns. If another
        // process added the key since the first lookup, isNew is false: nothing is written and
        // created stays false.
        storedPath = current.AddKey(path, &isNew).path;
        changed = isNew;
        return int32_t(RegSuccess);
    });
    if (status) return status;
    if (created) *created = isNew;
    *result = new RegKeyObject{parent->root, storedPath, access, false};
    return Succeed();
}

// Frees the handle, which must not be used again; a root key stays valid after closing.
int32_t RegCloseKey(RegKey key) {
    if (!ValidHandle(key)) return Fail(RegInvalidHandle, "invalid registry handle");
    if (!key->predefined) delete key;
    return Succeed();
}

// Nothing is left to flush: the calls that change the store write the file before they return.
int32_t RegFlushKey(RegKey key) {
    if (!ValidHandle(key)) return Fail(RegInvalidHandle, "invalid registry handle");
    return Succeed();
}

// Looks the value up in the current file, so a change by another process is seen at the next call.
// A size query and the call that fetches the data are separate reads, and the value may have grown
// between them.
int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    if (!ValidHandle(key)) return Fail(RegInvalidHandle, "invalid registry handle");
    if (!(key->access & RegQueryValueAccess))
        return Fail(RegAccessDenied, "registry key opened without the right to read values");
    // Null stands for the empty name, here and in the calls that set and delete values.
    if (!name) name = "";
    RegStoreData store;
    if (int32_t status = ReadStore(key->root, store)) return status;
    RegKeyRecord* record = store.FindKey(key->path);
    if (!record) return MissingKey(key);
    RegValueRecord* value = record->FindValue(name);
    if (!value)
        return Fail(RegFileNotFound, "registry value \"" + std::string(name) + "\" not found");
    if (int32_t status = ReturnData(*value, type, data, size)) return status;
    return Succeed();
}

int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const void* data,
                    uint32_t size) {
    if (!ValidHandle(key)) return Fail(RegInvalidHandle, "invalid registry handle");
    if (!(key->access & RegSetValueAccess))
        return Fail(RegAccessDenied, "registry key opened without the right to set values");
    if (!name) name = "";
    if (int32_t status = CheckValueName(name)) return status;
    // Tested before the lock is taken, so a refused type or size neither waits for other writers
    // nor touches the store.
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_DWORD)
        return Fail(RegInvalidParameter, "registry value type " + std::to_string(type) +
                                             " is not stored (only strings and dwords)");
    if (type == REG_DWORD && size != 4)
        return Fail(RegInvalidParameter, "a registry dword takes 4 bytes");
    if (!data && size != 0) return Fail(RegInvalidParameter, "registry value without data");
    // Copied by length, so null bytes inside the data are kept. Null data with size 0 stores an
    // empty value.
    RegValueRecord value{name, type,
                         data ? std::string(static_cast<const char*>(data), size) : std::string()};
    // Replaces the value or appends it as the last one. The file is written even when the new
    // content equals the old.
    int32_t status = ModifyStore(key->root, [&](RegStoreData& store, bool& changed) {
        RegKeyRecord* record = store.FindKey(key->path);
        if (!record) return MissingKey(key);
        if (RegValueRecord* old = record->FindValue(name)) {
            old->type = value.type;  // the old name's case stays
            old->data = value.data;
        } else {
            record->values.push_back(value);
        }
        changed = true;
        return int32_t(RegSuccess);
    });
    return status ? status : Succeed();
}

int32_t RegDeleteValue(RegKey key, const char* name) {
    if (!ValidHandle(key)) return Fail(RegInvalidHandle, "invalid registry handle");
    if (!(key->access & RegSetValueAccess))
        return Fail(RegAccessDenied, "registry key opened without the right to set values");
    if (!name) name = "";
    int32_t status = ModifyStore(key->root, [&](RegStoreData& store, bool& changed) {
        RegKeyRecord* record = store.FindKey(key->path);
        if (!record) return MissingKey(key);
        RegValueRecord* value = record->FindValue(name);
        if (!value)
            return Fail(RegFileNotFound, "registry value \"" + std::string(name) + "\" not found");
        // The distance from the first element turns the pointer into an index for erase. Later
        // values move down by one, so a caller that deletes while counting up through RegEnumValue
        // would skip the value after each deleted one.
        record->values.erase(record->values.begin() + (value - record->values.data()));
        changed = true;
        return int32_t(RegSuccess);
    });
    return status ? status : Succeed();
}

// Deletes one key without sub-keys; a tree has to be removed from its leaves upwards. Open handles
// on the key stay allocated, must still be closed, and report a missing key when a lookup needs
// it.
int32_t RegDeleteKey(RegKey parent, const char* subKey) {
    if (!ValidHandle(parent)) return Fail(RegInvalidHandle, "invalid registry handle");
    std::string_view sub = subKey ? subKey : "";
    // An empty path would name the parent itself, so it is refused.
    if (sub.empty() || !RegValidKeyPath(sub))
        return Fail(RegInvalidParameter, "invalid registry key path \"" + std::string(sub) + "\"");
    std::string path = RegJoinPath(parent->path, sub);
    int32_t status = ModifyStore(parent->root, [&](RegStoreData& store, bool& changed) {
        if (!store.FindKey(parent->path)) return MissingKey(parent);
        if (!store.FindKey(path))
            return Fail(RegFileNotFound, "registry key \"" + path + "\" not found");
        if (store.HasSubKeys(path))
            return Fail(RegAccessDenied, "registry key \"" + path + "\" still has sub-keys");
        store.RemoveKey(path);
        changed = true;
        return int32_t(RegSuccess);
    });
    return status ? status : Succeed();
}

// Returns the last path component of one sub-key. Callers count the index up from 0 until
// RegNoMoreItems. The file is read again at each call, so keys added or removed in between can
// shift the indexes.
int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameSize) {
    if (!ValidHandle(key)) return Fail(RegInvalidHandle, "invalid registry handle");
    if (!(key->access & RegEnumerateSubKeysAccess))
        return Fail(RegAccessDenied, "registry key opened without the right to list keys");
    RegStoreData store;
    if (int32_t status = ReadStore(key->root, store)) return status;
    if (!store.FindKey(key->path)) return MissingKey(key);
    std::vector<const RegKeyRecord*> children = store.SubKeys(key->path);
    if (index >= children.size()) return Fail(RegNoMoreItems, "no more registry keys");
    if (int32_t status = ReturnName(std::string(RegLeafName(children[index]->path)), name,
                                    nameSize))
        return status;
    return Succeed();
}

// Returns name, type and data of one value, with the index used as in RegEnumKey. The name is
// copied first: when the data buffer is too small, the name and its length are already filled in
// although the call returns RegMoreData.
int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                     void* data, uint32_t* dataSize) {
    if (!ValidHandle(key)) return Fail(RegInvalidHandle, "invalid registry handle");
    if (!(key->access & RegQueryValueAccess))
        return Fail(RegAccessDenied, "registry key opened without the right to read values");
    RegStoreData store;
    if (int32_t status = ReadStore(key->root, store)) return status;
    RegKeyRecord* record = store.FindKey(key->path);
    if (!record) return MissingKey(key);
    if (index >= record->values.size()) return Fail(RegNoMoreItems, "no more registry values");
    const RegValueRecord& value = record->values[index];
    if (int32_t status = ReturnName(value.name, name, nameSize)) return status;
    if (int32_t status = ReturnData(value, type, data, dataSize)) return status;
    return Succeed();
}

// The pointer leads into the thread's own string, so the text must be copied if it is needed after
// this thread's next registry call. It is empty after a success.
const char* RegLastErrorText() { return lastError.c_str(); }

}  // namespace platform
