/*
 * Routes seeding and random draws through two replaceable function pointers, which start out
 * leading to the cardcomm generator. Both calls hold the same mutex for their whole run, so a
 * seeding and a draw cannot overlap. The pointers are atomic because SetRandomSource stores them
 * without taking that mutex.
 */
#include "machine/RandomSource.h"

#include "cardcomm/Random.h"

#include <atomic>
#include <mutex>

using cardcomm::ProcessRandomInit;
using cardcomm::ProcessRandomGetBytes;
namespace machine {

namespace {

void ProcessInit(const uint8_t* seed, size_t length) { ProcessRandomInit(seed, length); }
void ProcessGetBytes(uint8_t* out, size_t length) { ProcessRandomGetBytes(out, length); }

std::mutex lock;
std::atomic<void (*)(const uint8_t*, size_t)> initFn{ProcessInit};
std::atomic<void (*)(uint8_t*, size_t)> getBytesFn{ProcessGetBytes};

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

}  // namespace machine
