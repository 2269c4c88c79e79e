// The SHA-1 based random generator: block i of the output is SHA-1(seed || counter), the
// counter incremented before each block and hashed as 4 bytes, least significant first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm {

struct RandomGenerator {
    uint8_t seed[20];
    uint32_t counter;
};

// seed = 20 zero bytes, then RandomAddSeed. The same seed always gives the same sequence.
void RandomInit(RandomGenerator* gen, const void* seed, size_t length);
void RandomInitUnseeded(RandomGenerator* gen);
// seed = SHA-1(seed || data); counter = 0.
void RandomAddSeed(RandomGenerator* gen, const void* data, size_t length);
void RandomGetBytes(RandomGenerator* gen, void* out, size_t length);
// Adds the current time (seconds, milliseconds, time zone, daylight flag: 12 bytes), the
// processor clock (4 bytes) and bytes from the system's random source to the seed.
void RandomSeedFromClock(RandomGenerator* gen);

// Bytes for secrets (keys, nonces, salts, padding) straight from the system's random source,
// never from a generator whose seed a program can set. Throws std::system_error when the system
// gives none.
void SecretRandomGetBytes(void* out, size_t length);

// The process-wide generator, shared by every machine of the process. It starts seeded from the
// system's random source; these calls serialise access to it.
void ProcessRandomInit(const void* seed, size_t length);
void ProcessRandomSeedFromClock();
void ProcessRandomGetBytes(void* out, size_t length);

}  // namespace cardcomm
