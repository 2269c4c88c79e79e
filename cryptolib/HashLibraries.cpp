// The SHA (0xC2) and MD5 (0xC5) libraries of terminal programs. Arguments in push order; the
// last one lies on top of the stack. A data argument is a string read in place; a result argument
// is a string variable that receives the digest. Neither library sets LibError.
#include <ctime>

#include "cryptolib/LibraryFrame.h"
#include "cryptolib/LibraryState.h"

using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

// Slots: with two arguments the result reference is at SP-8 and the data at SP-4; a single
// argument is at SP-4.
constexpr uint32_t kResultOfTwo = 8;
constexpr uint32_t kTop = 4;

template <typename Context>
void UpdateFromSlot(machine::TerminalMachine& m, Context& c, uint32_t slot) {
    uint16_t length = 0;
    const uint8_t* data = GetStringSlot(m, slot, length);
    c.Update({data, length});
}

// One row group of sub-codes: 0 the whole message in one call, 1 Init, 2 Update, 3 Final.
template <typename Context>
void HashCall(machine::TerminalMachine& m, Context& c, uint8_t step) {
    switch (step) {
        case 0: {
            c.Init();
            UpdateFromSlot(m, c, kTop);
            const auto digest = c.Final();
            StoreBytes(m, kResultOfTwo, digest.data(), uint32_t(digest.size()));
            return;
        }
        case 1:
            c.Init();
            return;
        case 2:
            UpdateFromSlot(m, c, kTop);
            return;
        case 3: {
            const auto digest = c.Final();
            StoreBytes(m, kTop, digest.data(), uint32_t(digest.size()));
            return;
        }
        default:
            m.RaisePCodeError(pcBadLibraryCall);
    }
}

// Sub-code 4: the calendar time (seconds since 1970) and the processor clock count, 32 bits
// each, little-endian.
void StoreTimeAndClock(machine::TerminalMachine& m) {
    const uint32_t seconds = uint32_t(std::time(nullptr));
    const uint32_t ticks = uint32_t(std::clock());
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(seconds >> (8 * i));
        bytes[4 + i] = uint8_t(ticks >> (8 * i));
    }
    StoreBytes(m, kTop, bytes, 8);
}

}  // namespace

void ShaLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    CryptoLibraryState& s = LibraryState(m, libSHA);
    switch (subCode) {
        case 0: case 1: case 2: case 3:
            HashCall(m, s.sha1, subCode);
            return;
        case 4:
            StoreTimeAndClock(m);
            return;
        case 10: case 11: case 12: case 13:
            HashCall(m, s.sha256, uint8_t(subCode - 10));
            return;
        case 20: case 21: case 22: case 23:
            HashCall(m, s.sha224, uint8_t(subCode - 20));
            return;
        case 30: case 31: case 32: case 33:
            HashCall(m, s.sha384, uint8_t(subCode - 30));
            return;
        case 40: case 41: case 42: case 43:
            HashCall(m, s.sha512, uint8_t(subCode - 40));
            return;
        default:
            m.RaisePCodeError(pcBadLibraryCall);
    }
}

void Md5Library(machine::TerminalMachine& m, uint8_t subCode) {
    if (subCode > 3) m.RaisePCodeError(pcBadLibraryCall);
    HashCall(m, LibraryState(m, libMD5).md5, subCode);
}

}  // namespace crypto
