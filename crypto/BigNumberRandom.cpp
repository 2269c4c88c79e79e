#include <bit>

#include "cardcomm/Random.h"
#include "crypto/BigNumber.h"

namespace crypto {

namespace {

// A number of exactly `bits` bits from the bytes that `draw` gives.
void RandomFrom(BigNumber& number, int bits, void (*draw)(void*, size_t)) {
    if (bits <= 0) {
        number.length = 0;
        return;
    }
    const int count = (bits + 31) / 32;
    number.Reserve(count);
    // One run of bytes, least significant byte first: the raw order of the word array.
    draw(number.words, size_t(count) * 4);
    if constexpr (std::endian::native == std::endian::big) {
        for (int i = 0; i < count; ++i) number.words[i] = __builtin_bswap32(number.words[i]);
    }
    const int topBits = bits % 32 == 0 ? 32 : bits % 32;
    uint32_t& top = number.words[count - 1];
    if (topBits < 32) top &= (uint32_t(1) << topBits) - 1;
    top |= uint32_t(1) << (topBits - 1);
    number.length = count;
}

}  // namespace

void BigNumber::Random(int bits) { RandomFrom(*this, bits, cardcomm::ProcessRandomGetBytes); }

void BigNumber::SecretRandom(int bits) { RandomFrom(*this, bits, cardcomm::SecretRandomGetBytes); }

}  // namespace crypto
