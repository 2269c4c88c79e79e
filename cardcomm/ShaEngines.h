// The block functions behind SHA1 and SHA224/SHA256: the portable code, or the processor's SHA
// instructions where it has them. The best one is chosen once, at the first use; tests and
// benchmarks may select another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm::sha {

// Hash `blocks` 64-byte blocks at `data` into the chaining value (host-order words).
using BlockFunction = void (*)(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);

struct Engine {
    const char* name;
    BlockFunction sha1;    // state: 5 words
    BlockFunction sha256;  // state: 8 words
};

extern const Engine kPortable;
void Sha1Portable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);
void Sha256Portable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);
const Engine* ShaNiEngine();  // the processor's SHA instructions; null where it lacks them

enum class Path { Best, Portable, ShaNi };
// Makes `path` the one SHA1 and SHA224/SHA256 use from now on; false (nothing changed) where the
// processor lacks it. Meant for tests and benchmarks, before any hashing in other threads.
bool SelectPath(Path path);
const char* PathName();
const Engine& Selected();

// The 64 round constants of SHA-224/256.
extern const std::uint32_t kSha256RoundConstants[64];

}  // namespace cardcomm::sha
