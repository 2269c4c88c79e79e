// libferrant.so: offers eight entry points of libpelvane.so under the same names and forwards
// every call to the library that the registry value PELVANE under HKEY_LOCAL_MACHINE
// "Software\Velmora\SelvandorCommon" names, loaded once per process.
#include "forwarder/Ferrant.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Registry.h"

#define FERRANT_EXPORT extern "C" __attribute__((visibility("default")))

namespace forwarder {

namespace {

using GetManagerFunction = void* (*)();
using GetLibVersionFunction = int (*)();
using GetTextFunction = const char* (*)(unsigned);
using CreateFunction = void* (*)();
using CreateDesFunction = void* (*)(int);
using FreeFunction = void (*)(void*);

// The bound library: written once under the lock, before `attempted` is set.
struct Target {
    void* module = nullptr;
    GetManagerFunction getManager = nullptr;
    GetLibVersionFunction getLibVersion = nullptr;
    GetTextFunction getSW1SW2Text = nullptr;
    CreateFunction createSelvandorCrypt = nullptr;
    CreateDesFunction createDES = nullptr;
    FreeFunction freeSelvandorCrypt = nullptr;
    FreeFunction freeDES = nullptr;
    FreeFunction freeException = nullptr;
    void* setExceptionMode = nullptr;  // looked up, never called
    void* getLastException = nullptr;
};

std::once_flag attempt;
bool loaded = false;
Target target;

template <typename Function>
bool Bind(void* module, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(module, name));
    return slot != nullptr;
}

// Binds the library of `path`; false when it cannot be loaded or lacks a required entry.
bool BindLibrary(const std::string& path, Target& t) {
    // Its own dependencies are found beside it through its run path.
    t.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (t.module == nullptr) return false;
    if (!Bind(t.module, "GetManager", t.getManager) ||
        !Bind(t.module, "GetLibVersion", t.getLibVersion) ||
        !Bind(t.module, "GetSW1SW2Text", t.getSW1SW2Text) ||
        !Bind(t.module, "CreateSelvandorCrypt", t.createSelvandorCrypt) ||
        !Bind(t.module, "CreateDES", t.createDES) ||
        !Bind(t.module, "FreeSelvandorCrypt", t.freeSelvandorCrypt) ||
        !Bind(t.module, "FreeDES", t.freeDES) || !Bind(t.module, "FreeException", t.freeException))
        return false;
    // A value that names this library itself would make every call forward to itself.
    if (reinterpret_cast<void*>(t.getManager) == reinterpret_cast<void*>(&::GetManager)) return false;
    t.setExceptionMode = dlsym(t.module, "SetExceptionMode");
    t.getLastException = dlsym(t.module, "GetLastException");
    return true;
}

}  // namespace

bool ExpandEnvironmentReferences(const std::string& text, std::string& expanded) {
    expanded.clear();
    for (size_t at = 0; at < text.size();) {
        const size_t open = text.find('%', at);
        const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            expanded.append(text, at, std::string::npos);
            break;
        }
        expanded.append(text, at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            expanded += value;
            at = close + 1;
        } else {
            // An unknown name stays as written; its closing % may open the next reference.
            expanded.append(text, open, close - open);
            at = close;
        }
    }
    return expanded.size() + 1 <= kMaxPathCharacters;
}

bool ReadForwardPath(std::string& path) {
    platform::RegKey key = nullptr;
    if (platform::RegOpenKey(platform::RegRootKey(platform::RegLocalMachine), kRegistryKey,
                             platform::RegRead, &key) != platform::RegSuccess)
        return false;
    char buffer[kValueBufferBytes];
    uint32_t size = sizeof buffer;
    uint32_t type = platform::REG_NONE;
    const int32_t status = platform::RegQueryValue(key, kRegistryValue, &type, buffer, &size);
    platform::RegCloseKey(key);
    // Room for the terminating zero.
    if (status != platform::RegSuccess || size > sizeof buffer - 1) return false;
    // A stored text ends at its first zero, as a C string would.
    const std::string text(buffer, strnlen(buffer, size));
    switch (type) {
    case platform::REG_SZ:
        path = text;
        return true;
    case platform::REG_EXPAND_SZ:
        return ExpandEnvironmentReferences(text, path);
    default:
        return false;
    }
}

bool LoadForwardTarget() {
    // One attempt per process; a thread that comes meanwhile waits for its outcome.
    std::call_once(attempt, [] {
        try {
            Target bound;
            std::string path;
            loaded = ReadForwardPath(path) && BindLibrary(path, bound);
            // The library stays loaded even when an entry was missing.
            target = bound;
        } catch (...) {
            loaded = false;
        }
    });
    return loaded;
}

}  // namespace forwarder

using forwarder::LoadForwardTarget;
using forwarder::target;

FERRANT_EXPORT void* CreateSelvandorCrypt() {
    return LoadForwardTarget() ? target.createSelvandorCrypt() : nullptr;
}

FERRANT_EXPORT void* CreateDES(int mode) {
    return LoadForwardTarget() ? target.createDES(mode) : nullptr;
}

FERRANT_EXPORT void FreeSelvandorCrypt(void* crypt) {
    if (LoadForwardTarget()) target.freeSelvandorCrypt(crypt);
}

FERRANT_EXPORT void FreeDES(void* des) {
    if (LoadForwardTarget()) target.freeDES(des);
}

FERRANT_EXPORT void FreeException(void* exception) {
    if (LoadForwardTarget()) target.freeException(exception);
}

FERRANT_EXPORT int GetLibVersion() { return LoadForwardTarget() ? target.getLibVersion() : 0; }

FERRANT_EXPORT void* GetManager() { return LoadForwardTarget() ? target.getManager() : nullptr; }

FERRANT_EXPORT const char* GetSW1SW2Text(unsigned sw1sw2) {
    static const char empty[] = "";
    return LoadForwardTarget() ? target.getSW1SW2Text(sw1sw2) : empty;
}
