/*
 * Hashes bytes in pieces or in one call; null input is counted as zeros instead of being read.
 */
#include "oldrunner/Sha1.h"

namespace oldrunner {

void Sha1Context::Update(const uint8_t* bytes, size_t count) {
    if (bytes)
        sha_.Update({bytes, count});
    else
        sha_.UpdateZeros(count);
}

Sha1Context::Digest Sha1Context::Of(const uint8_t* bytes, size_t count) {
    Sha1Context context;
    context.Update(bytes, count);
    return context.Final();
}

}  // namespace oldrunner
