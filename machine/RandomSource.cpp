#include "machine/RandomSource.h"

#include <atomic>
#include <mutex>

namespace {

// Built-in generator: splitmix64 over a 64-bit state folded from the seed bytes.
uint64_t state = 0x9E3779B97F4A7C15ull;

void BuiltInInit(const uint8_t* seed, size_t length) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the seed
    for (size_t i = 0; i < length; ++i) {
        h ^= seed[i];
        h *= 0x100000001B3ull;
    }
    state = h;
}

uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void BuiltInGetBytes(uint8_t* out, size_t length) {
    while (length > 0) {
        uint64_t v = Next();
        for (int i = 0; i < 8 && length > 0; ++i, --length) {
            *out++ = static_cast<uint8_t>(v);
            v >>= 8;
        }
    }
}

std::mutex lock;
std::atomic<void (*)(const uint8_t*, size_t)> initFn{BuiltInInit};
std::atomic<void (*)(uint8_t*, size_t)> getBytesFn{BuiltInGetBytes};

}  // namespace

void SetRandomSource(const RandomSource& source) {
    initFn.store(source.init);
    getBytesFn.store(source.getBytes);
}

void RandomSourceInit(const uint8_t* seed, size_t length) {
    const std::lock_guard<std::mutex> guard(lock);
    initFn.load()(seed, length);
}

void RandomSourceGetBytes(uint8_t* out, size_t length) {
    const std::lock_guard<std::mutex> guard(lock);
    getBytesFn.load()(out, length);
}
