// Reads arbitrary bytes as a key file. A fault is the kit's file error; whatever was read writes
// back to a file that reads back to the same table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "errors/Errors.h"
#include "cardcomm/KeyData.h"
#include "testsupport/FuzzInput.h"

using namespace cardcomm;

namespace {

bool SameTable(const KeyData& a, const KeyData& b) {
    if (a.polynomialA != b.polynomialA || a.polynomialB != b.polynomialB) return false;
    for (int i = 0; i < 256; ++i) {
        const KeyData::Key& x = a.keys[i];
        const KeyData::Key& y = b.keys[i];
        if (x.length != y.length || (x.length != 0 && x.usage != y.usage)) return false;
        if (x.length != 0 && std::memcmp(x.bytes.data(), y.bytes.data(), x.length) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = testsupport::WriteFuzzFile("keys.txt", data, size);
    KeyData keys;
    try {
        keys.LoadKeyFile(path.c_str(), true);
    } catch (const FileException&) {
    }
    const std::string copy = testsupport::FuzzFolder() / "copy.txt";
    KeyData again;
    try {
        keys.SaveKeyFile(copy.c_str());
        again.LoadKeyFile(copy.c_str(), true);
    } catch (const FileException&) {
        testsupport::FuzzFailure("a saved key table does not read back");
    }
    if (!SameTable(keys, again)) testsupport::FuzzFailure("a saved key table reads back different");
    return 0;
}
