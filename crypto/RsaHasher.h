// One hash context of the RSA schemes, chosen by digest length. Internal to the RSA code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "cardcomm/Sha1.h"
#include "cardcomm/Sha2.h"

namespace crypto {

class RsaHasher {
public:
    // hLen 20, 28, 32, 48 or 64; any other gives a hasher that is not Valid.
    explicit RsaHasher(size_t hLen);
    bool Valid() const { return context_.index() != 0; }
    void Update(const uint8_t* data, size_t length);
    void Final(uint8_t* out);

private:
    std::variant<std::monostate, cardcomm::SHA1, cardcomm::SHA224, cardcomm::SHA256, cardcomm::SHA384,
                 cardcomm::SHA512>
        context_;
};

}  // namespace crypto
