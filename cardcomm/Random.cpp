/*
 * Produces random bytes in two ways: a repeatable SHA-1 generator kept in a RandomGenerator, and
 * bytes taken directly from getrandom for secrets. New seed material is hashed together with the
 * old seed and restarts the counter. One process-wide generator sits behind a mutex, which the
 * Process functions lock before they call the plain ones. The plain functions take no lock, so a
 * caller that shares its own generator between threads must guard it.
 */
#include "cardcomm/Random.h"

#include "cardcomm/Sha1.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

namespace cardcomm {

void RandomInit(RandomGenerator* gen, const void* seed, size_t length) {
    // RandomAddSeed hashes the old seed too, so it must be cleared first; otherwise leftover bytes
    // in the struct would change the sequence.
    std::memset(gen->seed, 0, sizeof gen->seed);
    RandomAddSeed(gen, seed, length);
}

void RandomInitUnseeded(RandomGenerator* gen) { RandomInit(gen, nullptr, 0); }

void RandomAddSeed(RandomGenerator* gen, const void* data, size_t length) {
    cardcomm::SHA1 sha;
    sha.Update(gen->seed);
    if (data)
        sha.Update({static_cast<const uint8_t*>(data), length});
    else
        sha.UpdateZeros(length);
    const auto digest = sha.Final();
    std::memcpy(gen->seed, digest.data(), digest.size());
    gen->counter = 0;
}

// A request for 50 bytes takes three blocks, 20 + 20 + 10, and moves the counter on by 3. The last
// 10 bytes of the third block are dropped, so two requests for 10 bytes give other bytes than one
// request for 20.
void RandomGetBytes(RandomGenerator* gen, void* out, size_t length) {
    auto* dst = static_cast<uint8_t*>(out);
    while (length) {
        ++gen->counter;
        const uint8_t counter[4] = {
            static_cast<uint8_t>(gen->counter), static_cast<uint8_t>(gen->counter >> 8),
            static_cast<uint8_t>(gen->counter >> 16), static_cast<uint8_t>(gen->counter >> 24)};
        cardcomm::SHA1 sha;
        sha.Update(gen->seed);
        sha.Update(counter);
        const auto digest = sha.Final();
        const size_t take = length < digest.size() ? length : digest.size();
        std::memcpy(dst, digest.data(), take);
        dst += take;
        length -= take;
    }
}

namespace {

// Fills as much of the buffer as the system's random source gives; the rest stays as it is.
void SystemRandom(uint8_t* out, size_t length) {
    while (length) {
        const ssize_t got = getrandom(out, length, 0);
        if (got <= 0) return;
        out += got;
        length -= static_cast<size_t>(got);
    }
}

}  // namespace

void SecretRandomGetBytes(void* out, size_t length) {
    auto* dst = static_cast<uint8_t*>(out);
    while (length) {
        const ssize_t got = getrandom(dst, length, 0);
        // An interrupted call is repeated and any other error throws, so a normal return means the
        // whole buffer was filled.
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        dst += got;
        length -= static_cast<size_t>(got);
    }
}

void RandomSeedFromClock(RandomGenerator* gen) {
    // The 12-byte time record: 32-bit seconds, 16-bit milliseconds, 16-bit time-zone minutes,
    // 16-bit daylight flag, 2 bytes of padding; then the 32-bit processor clock; then 32 bytes
    // from the system, so that two processes started in the same millisecond differ.
    uint8_t material[16 + 32] = {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const uint32_t seconds = static_cast<uint32_t>(ms / 1000);
    const uint16_t millis = static_cast<uint16_t>(ms % 1000);
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    localtime_r(&t, &local);
    // tm_gmtoff counts seconds east of UTC while the record holds minutes west: 3600 for UTC+1
    // becomes -60.
    const int16_t zone = static_cast<int16_t>(-local.tm_gmtoff / 60);
    const int16_t daylight = static_cast<int16_t>(local.tm_isdst > 0);
    const uint32_t ticks = static_cast<uint32_t>(std::clock());
    std::memcpy(material, &seconds, 4);
    std::memcpy(material + 4, &millis, 2);
    std::memcpy(material + 6, &zone, 2);
    std::memcpy(material + 8, &daylight, 2);
    std::memcpy(material + 12, &ticks, 4);
    SystemRandom(material + 16, 32);
    RandomAddSeed(gen, material, sizeof material);
}

namespace {

struct ProcessGenerator {
    std::mutex lock;
    RandomGenerator gen;
    ProcessGenerator() {
        RandomInitUnseeded(&gen);
        // Zeroed because SystemRandom may stop early, and the whole array is hashed.
        uint8_t fresh[32] = {};
        SystemRandom(fresh, sizeof fresh);
        RandomAddSeed(&gen, fresh, sizeof fresh);
    }
};

ProcessGenerator& Shared() {
    // Built on first use; C++ runs this initialisation once even when several threads arrive
    // together.
    static ProcessGenerator shared;
    return shared;
}

}  // namespace

void ProcessRandomInit(const void* seed, size_t length) {
    ProcessGenerator& p = Shared();
    std::lock_guard<std::mutex> guard(p.lock);
    // This discards the earlier seed, so the output now follows from the given seed until more is
    // added.
    RandomInit(&p.gen, seed, length);
}

void ProcessRandomSeedFromClock() {
    ProcessGenerator& p = Shared();
    std::lock_guard<std::mutex> guard(p.lock);
    RandomSeedFromClock(&p.gen);
}

void ProcessRandomGetBytes(void* out, size_t length) {
    ProcessGenerator& p = Shared();
    std::lock_guard<std::mutex> guard(p.lock);
    RandomGetBytes(&p.gen, out, length);
}

}  // namespace cardcomm
