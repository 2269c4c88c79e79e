// Classification of command APDUs (ISO/IEC 7816-4 cases 1 to 4, short and extended).
#pragma once

#include <cstddef>
#include <cstdint>

struct ApduInfo {
    uint8_t* command = nullptr;  // the APDU's first byte
    bool extended = false;       // the APDU uses extended length fields
    uint16_t Lc = 0;             // command data bytes (0 when none)
    uint8_t* data = nullptr;     // the command data (null when none)
    int Le = -1;                 // expected length as coded (a short 0x00 is 0), -1 when absent
};

// Throws CommsException swCommandTooShort (fewer than 4 bytes) or swLcLeError (the length
// fields do not match the APDU's length).
void AnalyseCommandApdu(uint8_t* apdu, size_t length, ApduInfo& info);
