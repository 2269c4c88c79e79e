// VQRegistry: one open key of the settings registry (platform/Registry.h) that reads and
// writes DWORD and string values and turns every failure into a VQRegistryException.
//
// Names and texts are wide (UTF-16); the store keeps them as UTF-8. Typical use:
//   VQRegistry key(1, u"Software\\Velmora\\SelvandorV7", false, false);
//   uint32_t port = key.ReadDword(u"VQPORT");
// Callers that treat a missing key or value as "not set" catch VQRegistryException.
#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <string>

namespace compiler {

// Root of the kit's class tree.
class VQBase {
public:
    virtual ~VQBase() = default;
};

// Base of the kit's exceptions that name their failure site.
class VQExceptionBase : public VQBase {
public:
    VQExceptionBase(int line, const char* file) : line(line), file(file) {}

    int line;          // the failure site's line number
    const char* file;  // the failure site's source name
};

// A registry failure, thrown by value.
class VQRegistryException : public VQExceptionBase {
public:
    VQRegistryException(int32_t code, int line, std::string text = {})
        : VQExceptionBase(line, "VREG"), code(code), text(std::move(text)) {}

    int32_t code;      // the registry status (Win32 numbering), or -1 without one
    std::string text;  // the store's explanation (naming the store file when it is at fault)
};

// Failure-site lines carried by VQRegistryException: they tell the operation that failed.
enum VQRegistryLine : int {
    vrOpenKey = 44,
    vrRoot = 81,
    vrReadDwordType = 121,
    vrReadDword = 127,
    vrReadStringType = 151,
    vrReadString = 163,
    vrWriteDword = 257,
    vrWriteNarrowString = 279,
    vrWriteWideString = 301,
    vrDeleteValue = 317,
};

// The root key of a root number: 0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER. Throws code -1 for
// any other number.
platform::RegKey RegistryRoot(int root);

class VQRegistry {
public:
    // Opens (create false) or creates (create true) the key at subKey below the root, for reading
    // only or, with write, also for setting values and creating sub-keys.
    VQRegistry(int root, const char16_t* subKey, bool write, bool create);
    VQRegistry(const VQRegistry&) = delete;
    VQRegistry& operator=(const VQRegistry&) = delete;
    // Flushes and closes the key.
    virtual ~VQRegistry();

    // Opens another key in place of the current one; failure throws code -1.
    void OpenKey(int root, const char16_t* subKey, bool create);

    // A REG_DWORD value. A missing value throws its status (2); another type throws -1.
    uint32_t ReadDword(const char16_t* name);
    // A REG_SZ value into buffer (size in bytes), always zero-terminated; returns buffer. A text
    // that does not fit with its terminator throws 234 (more data); another type throws -1.
    char16_t* ReadString(const char16_t* name, char16_t* buffer, uint32_t bufferSize);
    bool WriteDword(const char16_t* name, uint32_t value);
    // Stores the UTF-8 text as a REG_SZ (without terminator).
    bool WriteString(const char16_t* name, const char* text);
    // Stores the text as a REG_SZ (without terminator).
    bool WriteString(const char16_t* name, const char16_t* text);
    // Removes the value; a missing value throws 2.
    bool DeleteValue(const char16_t* name);

protected:
    platform::RegKey key = nullptr;
    bool create;
    bool write;
    uint32_t position = 0;  // a character position in a key path
};

}  // namespace compiler
