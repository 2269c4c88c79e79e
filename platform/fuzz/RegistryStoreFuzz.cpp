// Arbitrary text as a registry store file. A store that parses formats to a text that parses to
// the same store, and formatting is stable from then on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RegistryStore.h"
#include "testsupport/FuzzInput.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegStoreData store;
    std::string error;
    if (!ParseRegStore(text, store, error)) return 0;
    const std::string formatted = FormatRegStore(store);
    RegStoreData again;
    if (!ParseRegStore(formatted, again, error)) testsupport::FuzzFailure("a formatted store does not parse");
    if (FormatRegStore(again) != formatted) testsupport::FuzzFailure("a formatted store reads back different");
    return 0;
}
