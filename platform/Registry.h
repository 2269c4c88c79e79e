// The settings registry: a small typed key/value store with the shape of the Win32 registry
// calls, kept in text files so that every program of the kit (and every process of one user)
// shares its settings.
//
// Layout on disk: one file per root, "HKEY_CURRENT_USER.txt" and "HKEY_LOCAL_MACHINE.txt", in
// the folder named by the environment variable VQ_REGISTRY_DIR, else in
// ${XDG_CONFIG_HOME:-~/.config}/velmora/. The variable is read at every call, so a test can
// point the store at a folder of its own with setenv().
//
// Keys form a tree below each root; a key path separates its names with "\". Key names and
// value names compare without regard to ASCII case and keep the case they were created with.
// Values are REG_SZ or REG_EXPAND_SZ (any bytes, normally UTF-8 text, stored as given, without
// an added terminator) or REG_DWORD (exactly 4 bytes, host byte order).
//
// Every call reads the current file, so a value written by another process is seen at once.
// Every change takes an exclusive flock() on "<root>.lock" in the same folder, reads the file
// again, applies the change, writes a temporary file in the same folder, fsyncs it and renames
// it over the old file: two processes that change different values at the same time keep both
// changes, and a reader never sees a half-written file.
//
// Results are status codes with the numbers of the Win32 error codes, so that callers which
// pass them on (VQRegistryException) report what the kit's users know. RegLastErrorText() gives
// a readable explanation of the last failure of the calling thread, naming the store file when
// the file is at fault.
//
// File format (UTF-8 text, "\n" line ends):
//   VQREGISTRY 1                         first line: tag and format version
//   # ...                                comment; blank lines are ignored
//   key<TAB>Software\Velmora\SelvandorV7 a key; the values that follow belong to it; an empty
//                                        path is the root itself
//   value<TAB>NAME<TAB>TYPE<TAB>DATA     TYPE is sz, expand_sz or dword; DATA of a dword is
//                                        0x followed by 8 hex digits
// In key paths, names and data every byte below 0x20, 0x7F and "%" is written as %XX (two
// upper-case hex digits), so any byte string fits on one line. A file that breaks these rules
// is reported as RegBadStore and is never overwritten.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Value types (the Win32 numbers).
enum RegValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_DWORD = 4,
};

// Status codes (the numbers of the Win32 error codes of the same meaning).
enum RegStatus : int32_t {
    RegSuccess = 0,
    RegFileNotFound = 2,       // no such key or value
    RegAccessDenied = 5,       // handle lacks the access, or the key still has sub-keys
    RegInvalidHandle = 6,
    RegInvalidParameter = 87,  // bad name, path, type or size
    RegMoreData = 234,         // the caller's buffer is too small; the size says what is needed
    RegNoMoreItems = 259,      // enumeration index past the end
    RegBadStore = 1009,        // the store file is corrupt
    RegIoFailed = 1016,        // the store file or its folder cannot be read or written
    RegKeyDeleted = 1018,      // the open key was deleted meanwhile
};

// Access rights of an open key (the Win32 numbers).
enum RegAccess : uint32_t {
    RegQueryValueAccess = 0x0001,
    RegSetValueAccess = 0x0002,
    RegCreateSubKeyAccess = 0x0004,
    RegEnumerateSubKeysAccess = 0x0008,
    RegRead = 0x20019,                                               // query, enumerate, notify
    RegReadWrite = RegRead | RegSetValueAccess | RegCreateSubKeyAccess,  // 0x2001F
    RegAllAccess = 0xF003F,
};

// The two roots, numbered as the kit numbers them.
enum RegRoot : int {
    RegLocalMachine = 0,
    RegCurrentUser = 1,
};

struct RegKeyObject;
using RegKey = RegKeyObject*;

// The predefined handle of a root (all access; closing it does nothing), or null for a number
// that is not a root.
RegKey RegRootKey(int root);

// Full path of the store file of a root (for messages and tests).
std::string RegStoreFile(RegRoot root);

// Opens the existing key subKey below parent (null or "" opens parent itself again).
int32_t RegOpenKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result);
// Opens subKey below parent, creating it and any missing keys on the way; needs
// RegCreateSubKeyAccess on parent when something is created. *created (when given) tells
// whether the last key was new.
int32_t RegCreateKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result,
                     bool* created = nullptr);
// Releases a handle returned by RegOpenKey or RegCreateKey.
int32_t RegCloseKey(RegKey key);
// Every change is on disk when its call returns; flushing only checks the handle.
int32_t RegFlushKey(RegKey key);

// Reads a value (null or "" is the key's unnamed value). type, data and size may each be null.
// With data null, *size receives the length. With *size smaller than the length, the result
// is RegMoreData, *size receives the length and data is left alone. Needs RegQueryValueAccess.
int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Stores a value, replacing one of the same name; REG_DWORD needs size 4. Needs
// RegSetValueAccess.
int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const void* data,
                    uint32_t size);
// Removes a value; RegFileNotFound when there is none. Needs RegSetValueAccess.
int32_t RegDeleteValue(RegKey key, const char* name);
// Removes the key subKey below parent with its values; a key with sub-keys is refused with
// RegAccessDenied. A root cannot be deleted.
int32_t RegDeleteKey(RegKey parent, const char* subKey);

// The index-th direct sub-key of key, in the order of creation: its name into name (with a
// terminating 0) when *nameSize (bytes, terminator included) is large enough, else
// RegMoreData; *nameSize receives the length without the terminator. RegNoMoreItems past the
// end. Needs RegEnumerateSubKeysAccess.
int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameSize);
// The index-th value of key, in the order of creation: name as for RegEnumKey, type, data and
// *dataSize as for RegQueryValue. Needs RegQueryValueAccess.
int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                     void* data, uint32_t* dataSize);

// The explanation of the last failing call of this thread ("" after a success).
const char* RegLastErrorText();

}  // namespace platform
