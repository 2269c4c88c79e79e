/*
 * Wraps one platform registry key and moves typed values through it, converting wide names and
 * texts to UTF-8 on the way in and strings back to UTF-16 on the way out. Reads share one helper
 * that fetches the raw bytes; the caller then checks type and size before using them. The key
 * handle is the shared state: OpenKey replaces it, the other methods use it, and the destructor
 * releases it. Failed platform calls surface as exceptions carrying a status and a failure-site
 * number.
 */
#include "compiler/front/VQRegistry.h"

#include "compiler/front/StringHelpers.h"
#include "platform/TextConversion.h"

#include <cstring>
#include <memory>

namespace compiler {

namespace {

// The UTF-8 form of a wide name (null is the unnamed value).
std::string Utf8(const char16_t* text) {
    return text ? platform::Utf16ToUtf8Replacing(std::u16string_view(text)) : std::string();
}

[[noreturn]] void Throw(int32_t code, int line) {
    throw VQRegistryException(code, line, platform::RegLastErrorText());
}

// Reads a whole value; a value that grows between the size query and the read is read again.
int32_t QueryBytes(platform::RegKey key, const std::string& name, uint32_t& type, std::string& data) {
    for (;;) {
        uint32_t size = 0;
        // Without a data pointer this call only asks for the size. If it reports 6 bytes and the
        // value has grown to 10 by the second call, RegMoreData starts the loop afresh.
        if (int32_t status = platform::RegQueryValue(key, name.c_str(), &type, nullptr, &size))
            return status;
        data.resize(size);
        int32_t status = platform::RegQueryValue(key, name.c_str(), &type, data.data(), &size);
        if (status == platform::RegMoreData) continue;
        if (status) return status;
        // The value may also have shrunk since the size query, so the string is cut to what was
        // really read.
        data.resize(size);
        return platform::RegSuccess;
    }
}

}  // namespace

platform::RegKey RegistryRoot(int root) {
    platform::RegKey key = platform::RegRootKey(root);
    if (!key) throw VQRegistryException(-1, vrRoot, "registry root " + std::to_string(root));
    return key;
}

VQRegistry::VQRegistry(int root, const char16_t* subKey, bool write, bool create)
    : create(create), write(write) {
    // OpenKey takes the access mode from the member write, which must be set by now. If it throws,
    // the destructor does not run, but no handle is held then either.
    OpenKey(root, subKey, create);
}

VQRegistry::~VQRegistry() {
    if (key) {
        platform::RegFlushKey(key);
        platform::RegCloseKey(key);
    }
}

void VQRegistry::OpenKey(int root, const char16_t* subKey, bool create) {
    platform::RegKey parent = RegistryRoot(root);
    // The root is resolved first, so a bad root number leaves the current key open. A failure
    // further down leaves key null, and the destructor then has nothing to close.
    if (key) {
        platform::RegCloseKey(key);
        key = nullptr;
    }
    uint32_t access = write ? platform::RegReadWrite : platform::RegRead;
    std::string path = Utf8(subKey);
    platform::RegKey opened = nullptr;
    int32_t status = create ? platform::RegCreateKey(parent, path.c_str(), access, &opened)
                            : platform::RegOpenKey(parent, path.c_str(), access, &opened);
    if (status) Throw(-1, vrOpenKey);
    key = opened;
}

uint32_t VQRegistry::ReadDword(const char16_t* name) {
    uint32_t type = platform::REG_NONE;
    std::string data;
    if (int32_t status = QueryBytes(key, Utf8(name), type, data)) Throw(status, vrReadDword);
    // The size test keeps the four-byte copy below within the data.
    if (type != platform::REG_DWORD || data.size() != 4)
        throw VQRegistryException(-1, vrReadDwordType, "registry value is not a dword");
    uint32_t value;
    std::memcpy(&value, data.data(), 4);
    return value;
}

char16_t* VQRegistry::ReadString(const char16_t* name, char16_t* buffer, uint32_t bufferSize) {
    uint32_t type = platform::REG_NONE;
    std::string data;
    if (int32_t status = QueryBytes(key, Utf8(name), type, data)) Throw(status, vrReadString);
    if (type != platform::REG_SZ)
        throw VQRegistryException(-1, vrReadStringType, "registry value is not a string");
    int units = 0;
    std::unique_ptr<char16_t[]> owner = NarrowToWideCopy(data.data(), int(data.size()), &units);
    const char16_t* text = owner.get();
    // The caller gets a terminated text or nothing: a text that leaves no room for the
    // terminator is refused like a text that does not fit at all.
    size_t bytes = (size_t(units) + 1) * sizeof(char16_t);
    // bufferSize counts bytes, not characters: 4 units need (4 + 1) * 2 = 10 bytes, so 8 is
    // refused. The test comes before the copy, leaving the buffer unchanged on refusal.
    if (!buffer || bufferSize < bytes)
        throw VQRegistryException(platform::RegMoreData, vrReadString,
                                  "registry string needs " + std::to_string(bytes) + " bytes");
    std::memcpy(buffer, text, bytes);
    return buffer;
}

// The result is true whenever the call returns; failure leaves as an exception, as in the other
// writers and DeleteValue.
bool VQRegistry::WriteDword(const char16_t* name, uint32_t value) {
    if (int32_t status = platform::RegSetValue(key, Utf8(name).c_str(), platform::REG_DWORD, &value, 4))
        Throw(status, vrWriteDword);
    return true;
}

bool VQRegistry::WriteString(const char16_t* name, const char* text) {
    // A null text is stored with length 0. Other text goes to the store unconverted, so it must
    // already be UTF-8.
    size_t length = text ? std::strlen(text) : 0;
    if (int32_t status = platform::RegSetValue(key, Utf8(name).c_str(), platform::REG_SZ, text, uint32_t(length)))
        Throw(status, vrWriteNarrowString);
    return true;
}

bool VQRegistry::WriteString(const char16_t* name, const char16_t* text) {
    // Utf8 turns a null text into an empty string, so null is stored with length 0 here too.
    std::string bytes = Utf8(text);
    if (int32_t status =
            platform::RegSetValue(key, Utf8(name).c_str(), platform::REG_SZ, bytes.data(), uint32_t(bytes.size())))
        Throw(status, vrWriteWideString);
    return true;
}

bool VQRegistry::DeleteValue(const char16_t* name) {
    if (int32_t status = platform::RegDeleteValue(key, Utf8(name).c_str())) Throw(status, vrDeleteValue);
    return true;
}

}  // namespace compiler
