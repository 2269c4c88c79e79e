// The card operating-system images that the simulated cards load into their chips' ROM. Each is
// stored scrambled (see CardOsLayout.h for its length, seed and multiplier); unscrambling gives
// the bytes from CARDOS_ROM_START on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cardos/CardOsLayout.h"

namespace cardos {

// Ambrel image B: minor versions 3 to 6 (SLE44C80S, SLE44C160S).
extern const uint8_t kCardOsImageB[CARDOS_IMAGE_B_LENGTH];
// Its EEPROM blocks for the chip configuration: the tail block (plain) and the extension of
// minor versions 5 and 6 (scrambled with CARDOS_B_EXTENSION_SEED and _MULTIPLIER). This
// generation's hooks there only return.
extern const uint8_t kCardOsImageBTailBlock[CARDOS_B_TAIL_BLOCK_LENGTH];
extern const uint8_t kCardOsImageBExtension[CARDOS_B_EXTENSION_LENGTH];
// The transport key table of its downloads (CardOsLayout.h): a stretch of the image, plain.
extern const uint8_t kCardOsImageBTransportTable[CARDOS_B_TRANSPORT_TABLE_LENGTH];
// The text of Singles (STRR$, VALR$) of image B: the code block that the compiler places at
// CARDOS_B_FLOAT_TEXT in the EEPROM of a program that uses it, header included (CardOsLayout.h).
extern const uint8_t kCardOsImageBFloatText[];
extern const std::size_t kCardOsImageBFloatTextLength;

// Ambrel image A: minor versions 1, 2 and 31 (SLE44C20S, SLE44C40S, SLE44C80S); no EEPROM blocks.
extern const uint8_t kCardOsImageA[CARDOS_IMAGE_A_LENGTH];
// Its text of Singles, for CARDOS_A_FLOAT_TEXT.
extern const uint8_t kCardOsImageAFloatText[];
extern const std::size_t kCardOsImageAFloatTextLength;

// Ambrel image C: minor versions 7, 8 and 9 (P83W862, P83W864, P83W868), from code address 0; no
// EEPROM blocks, no text of Singles.
extern const uint8_t kCardOsImageC[CARDOS_IMAGE_C_LENGTH];

// The Lumet image: VQ1.1 on the SLE44C10S; no EEPROM blocks, no transport key table (downloads
// to this card come in plain).
extern const uint8_t kCardOsImageL[CARDOS_IMAGE_L_LENGTH];

// Image T: the Sorvik card operating system on the Theseus Gold 48, as chip code addresses from
// 0 (the ROM's kilobyte, then the OTP code from CARDOS_T_OTP_START; unused bytes 0xFF), plain.
extern const uint8_t kCardOsImageT[];
extern const std::size_t kCardOsImageTLength;
// Image M: the Pluvane multi-application card on the Theseus Gold 96 (as image T, from address 0).
extern const uint8_t kCardOsImageM[];
extern const std::size_t kCardOsImageMLength;

// Image P: the Sorvik card operating system on the P5CC072, as offsets in the chip's code bank
// 0x80 from 0 (unused bytes 0xFF), plain.
extern const uint8_t kCardOsImageP[];
extern const std::size_t kCardOsImagePLength;

}  // namespace cardos
