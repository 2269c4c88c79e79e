// The process-wide random generator behind the RAND instruction and the seeding calls.
//
// The machine reaches it through two functions. By default they lead to the kit's process-wide
// SHA-1 based generator, the same one that the big-number and key routines draw from; tests may
// install another before any machine runs. Calls are serialised by one process-wide lock, since
// machines of several threads share the generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

struct RandomSource {
    // Replaces the generator's state with one derived from the seed bytes.
    void (*init)(const uint8_t* seed, size_t length);
    void (*getBytes)(uint8_t* out, size_t length);
};

void SetRandomSource(const RandomSource& source);
void RandomSourceInit(const uint8_t* seed, size_t length);
void RandomSourceGetBytes(uint8_t* out, size_t length);

}  // namespace machine
