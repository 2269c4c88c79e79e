/*
 * Tells the APDU cases apart from the total length and the fifth byte alone, and points info into
 * the caller's buffer without copying, so that buffer must outlive it.
 */
#include "cardcomm/CommandApdu.h"

#include "cardcomm/Errors.h"

void AnalyseCommandApdu(uint8_t* apdu, size_t length, ApduInfo& info) {
    // Resetting before the checks keeps results of an earlier APDU from surviving a throw.
    info = ApduInfo{};
    info.command = apdu;
    if (length < 4) throw CommsException(swCommandTooShort);
    if (length == 4) return;  // case 1
    if (length == 5) {        // case 2 short
        info.Le = apdu[4];
        return;
    }
    if (apdu[4] != 0) {  // short Lc
        const size_t lc = apdu[4];
        info.Lc = static_cast<uint16_t>(lc);
        info.data = apdu + 5;
        if (length == lc + 5) return;  // case 3
        if (length == lc + 6) {        // case 4
            info.Le = apdu[length - 1];
            return;
        }
        throw CommsException(swLcLeError);
    }
    info.extended = true;
    // A zero fifth byte needs two length bytes after it; six bytes hold just one.
    if (length == 6) throw CommsException(swLcLeError);
    if (length == 7) {  // case 2 extended
        info.Le = (apdu[5] << 8) | apdu[6];
        return;
    }
    const size_t lc = (static_cast<size_t>(apdu[5]) << 8) | apdu[6];
    if (lc == 0) throw CommsException(swLcLeError);
    info.Lc = static_cast<uint16_t>(lc);
    info.data = apdu + 7;
    if (length == lc + 7) return;  // case 3 extended
    // Nine is header 4, Lc 3, Le 2: Lc bytes 01 00 give 256, so length 265 matches.
    if (length == lc + 9) {        // case 4 extended
        info.Le = (apdu[length - 2] << 8) | apdu[length - 1];
        return;
    }
    throw CommsException(swLcLeError);
}
