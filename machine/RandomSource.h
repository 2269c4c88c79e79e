// The process-wide random generator behind the RAND instruction and the seeding calls.
//
// The machine reaches it through two functions so that the kit's own generator can be installed
// without touching the machine. Until one is installed, a built-in generator serves. Install
// before any machine runs. Calls are serialised by one process-wide lock, since machines of
// several threads share the generator.
#pragma once

#include <cstddef>
#include <cstdint>

struct RandomSource {
    // Replaces the generator's state with one derived from the seed bytes.
    void (*init)(const uint8_t* seed, size_t length);
    void (*getBytes)(uint8_t* out, size_t length);
};

void SetRandomSource(const RandomSource& source);
void RandomSourceInit(const uint8_t* seed, size_t length);
void RandomSourceGetBytes(uint8_t* out, size_t length);
