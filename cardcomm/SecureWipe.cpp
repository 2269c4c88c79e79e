/*
 * Overwrites secret bytes before their memory is given up, and holds key material in a move-only
 * array that does so on reset, replacement and destruction.
 */
#include "cardcomm/SecureWipe.h"

#include <cstring>
#include <utility>

namespace cardcomm {

void SecureWipe(void* data, size_t length) {
    if (data && length) explicit_bzero(data, length);
}

SecretBytes::SecretBytes(const uint8_t* bytes, size_t length) {
    if (length == 0) return;
    bytes_ = std::make_unique<uint8_t[]>(length);
    std::memcpy(bytes_.get(), bytes, length);
    size_ = length;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this test, a self-move would wipe its own bytes.
    if (this != &other) {
        Reset();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretBytes::Reset() {
    // Must come before the release, while pointer and size are still valid.
    SecureWipe(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
}

}  // namespace cardcomm
