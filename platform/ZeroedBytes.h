// A zeroed byte array on the heap, for the 64 KB memories of the machines and the chips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

// The same array as std::make_unique<uint8_t[]>(size), cleared by one memset: GCC value-initialises
// a new[] array in a byte loop, which the sanitizer builds check byte by byte, and the tests build
// thousands of these machines.
inline std::unique_ptr<uint8_t[]> ZeroedBytes(size_t size) {
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::memset(bytes.get(), 0, size);
    return bytes;
}

}  // namespace platform
