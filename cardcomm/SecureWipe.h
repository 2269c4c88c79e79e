// Wiping of secret bytes (keys, key schedules, cipher state) before their memory is freed or
// reused, with a store that the compiler may not drop as dead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cardcomm {

void SecureWipe(void* data, size_t length);

// An owned byte array for key material: its bytes are wiped when it is freed or replaced.
// Empty (null data) when its size is 0.
class SecretBytes {
public:
    SecretBytes() = default;
    // A copy of `length` bytes.
    SecretBytes(const uint8_t* bytes, size_t length);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Reset(); }

    // Wipes and frees the bytes.
    void Reset();

    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

}  // namespace cardcomm
