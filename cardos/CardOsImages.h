// The card operating-system images that the simulated cards load into their chips' ROM. Each is
// stored scrambled (see CardOsLayout.h for its length, seed and multiplier); unscrambling gives
// the bytes from CARDOS_ROM_START on.
#pragma once

#include <cstdint>

#include "cardos/CardOsLayout.h"

// Ambrel image B: minor versions 3 to 6 (SLE44C80S, SLE44C160S).
extern const uint8_t kCardOsImageB[CARDOS_IMAGE_B_LENGTH];
