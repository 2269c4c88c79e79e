// The forwarding library: libferrant.so offers eight entry points of libpelvane.so under the
// same names (CreateSelvandorCrypt, CreateDES, FreeSelvandorCrypt, FreeDES, FreeException,
// GetLibVersion, GetManager, GetSW1SW2Text) and passes every call on to the Pelvane that the
// registry names. The first call of any entry point binds that library, once per process and
// without retry; until it is bound (or when binding failed) the entry points return null, 0,
// an empty text, or nothing.
#pragma once

#include <cstddef>
#include <string>

namespace forwarder {

// Where the path of the library to load is kept: HKEY_LOCAL_MACHINE, this key, this value
// (REG_SZ, or REG_EXPAND_SZ with %NAME% environment references).
inline constexpr const char* kRegistryKey = "Software\\Velmora\\SelvandorCommon";
inline constexpr const char* kRegistryValue = "PELVANE";
// The value is read into this many bytes, its terminating zero included.
inline constexpr size_t kValueBufferBytes = 600;
// An expanded path has at most this many characters, its terminating zero included.
inline constexpr size_t kMaxPathCharacters = 300;

// Replaces each %NAME% of a defined environment variable by its value; other text stays.
// False when the result, with its terminating zero, is longer than kMaxPathCharacters.
bool ExpandEnvironmentReferences(const std::string& text, std::string& expanded);
// The path from the registry; false when the key or value is missing, too long or of another
// type, or its expansion is too long.
bool ReadForwardPath(std::string& path);
// Binds the library on the first call and returns the stored outcome on every call.
bool LoadForwardTarget();

}  // namespace forwarder

extern "C" {
void* CreateSelvandorCrypt();
void* CreateDES(int mode);
void FreeSelvandorCrypt(void* crypt);
void FreeDES(void* des);
void FreeException(void* exception);
int GetLibVersion();
void* GetManager();
const char* GetSW1SW2Text(unsigned sw1sw2);
}
