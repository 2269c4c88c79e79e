// Arbitrary bytes as a record received over the simulated-reader link: the parser accepts only
// records whose lengths agree, and an accepted record writes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cardcomm/VrmMessage.h"

using namespace cardcomm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VrmMessage message;
    if (!ParseVrmMessage(data, size, message)) return 0;
    if (size < kVrmHeader || size > kVrmMaxRecord || message.dataLength > kVrmMaxData) std::abort();
    uint8_t out[kVrmMaxRecord];
    if (message.Serialise(out) != size || std::memcmp(out, data, size) != 0) std::abort();
    return 0;
}
