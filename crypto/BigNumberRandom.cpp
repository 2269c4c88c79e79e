#include <bit>

#include "cardcomm/Random.h"
#include "crypto/BigNumber.h"

namespace crypto {
using cardcomm::ProcessRandomGetBytes;

void BigNumber::Random(int bits) {
    if (bits <= 0) {
        length = 0;
        return;
    }
    const int count = (bits + 31) / 32;
    Reserve(count);
    // One run of bytes from the process-wide generator, least significant byte first: the raw
    // order of the word array.
    ProcessRandomGetBytes(words, size_t(count) * 4);
    if constexpr (std::endian::native == std::endian::big) {
        for (int i = 0; i < count; ++i) words[i] = __builtin_bswap32(words[i]);
    }
    const int topBits = bits % 32 == 0 ? 32 : bits % 32;
    uint32_t& top = words[count - 1];
    if (topBits < 32) top &= (uint32_t(1) << topBits) - 1;
    top |= uint32_t(1) << (topBits - 1);
    length = count;
}

}  // namespace crypto
