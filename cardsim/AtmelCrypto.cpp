// The AT90SC3232C's RSA co-processor: a command written to I/O 0x09 runs at once on the numbers
// in crypto RAM (little-endian byte strings) and adds its fixed cycle count to the chip's.
#include <algorithm>
#include <cstring>

#include "cardcomm/Random.h"
#include "cardsim/AtmelChip.h"
#include "crypto/BigNumber.h"

namespace cardsim {
using cardcomm::ExecutionException;
using cardcomm::esCCPError;
using crypto::BigNumber;

namespace {

constexpr uint8_t kCleared = 0xE1;    // both windows open
constexpr uint8_t kRefused = 0xE2;    // refused key material, both windows open
constexpr uint8_t kLoaded = 0xA9;     // loaded or finished, high window open
constexpr uint8_t kNoExponent = 0x83;

BigNumber LoadNumber(const uint8_t* bytes, size_t n) {
    BigNumber number;
    number.SetRawBytes(bytes, n);
    return number;
}

// Writes the number as n little-endian bytes (its n low bytes when it is longer).
void StoreNumber(const BigNumber& number, uint8_t* bytes, size_t n) {
    number.GetBytes(bytes, n);
    std::reverse(bytes, bytes + n);
}

// At least 31 significant bytes: a non-zero byte at offset 30 or above.
bool LongEnough(const uint8_t* bytes, size_t n) {
    return std::any_of(bytes + 30, bytes + n, [](uint8_t b) { return b != 0; });
}

}  // namespace

void AtmelChip::CryptoClear() {
    std::memset(data + kCryptoLow, 0, kCryptoEnd - kCryptoLow);
    data[kCryptoStatus] = kCleared;
}

void AtmelChip::CryptoCommand(uint8_t value) {
    if (data[kCryptoAccepted] & 1) throw ExecutionException(esCCPError);
    data[kCryptoAccepted] = 1;
    data[kCryptoCommand] = value;
    uint8_t& status = data[kCryptoStatus];
    if (value & 0x80) {
        cycleCount += 800;
        CryptoClear();
    }
    // Each command's cycles count before it runs, also when it is refused.
    switch (value & 0x7F) {
        case 0:
            cycleCount += 20;
            return;
        case 1:
            cycleCount += 14000;
            CryptoClear();
            return;
        case 4:
            cycleCount += 400;
            std::memset(data + kCryptoLow, 0, kCryptoHigh - kCryptoLow);
            status = kCleared;
            return;
        case 5:
            cycleCount += 4500;
            cardcomm::ProcessRandomGetBytes(data + kNumber, 128);
            status = static_cast<uint8_t>((status & 0xE8) + 1);
            return;
        case 6:
        case 7: {
            const bool primes = (value & 0x7F) == 7;
            cycleCount += primes ? 20000 : 10000;
            const bool accepted = primes ? LongEnough(data + kNumber, 64) && LongEnough(data + kNumber + 64, 64)
                                         : LongEnough(data + kNumber, 128);
            if (!accepted) {
                status = kRefused;
                throw ExecutionException(esCCPError);
            }
            std::memcpy(data + kModulus, data + kNumber, 128);
            std::memset(data + kCryptoHigh, 0, kCryptoEnd - kCryptoHigh);
            status = kLoaded;
            data[kCryptoMode] = primes ? 1 : 0;
            return;
        }
        case 8:
            cycleCount += 1000000;
            CryptoExponentiate();
            return;
        default:
            status = static_cast<uint8_t>((status & 0xF8) + 6);
            throw ExecutionException(esCCPError);
    }
}

// m := m^e mod n, with n loaded, or with n = pq and e replaced by its inverse modulo (p-1)(q-1).
void AtmelChip::CryptoExponentiate() {
    uint8_t& status = data[kCryptoStatus];
    if (status < 0x80 || status > 0xBF || !(status & 0x08)) {
        status = kRefused;
        throw ExecutionException(esCCPError);
    }
    const uint8_t selector = data[kSelector];
    if (selector & 1) {
        std::memcpy(data + kExponent, data + kSelector, 128);
    } else if (selector != 0) {
        std::memset(data + kExponent, 0, 128);
        const unsigned bit = selector / 2u;  // 1-127: 2^bit + 1
        data[kExponent + bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        data[kExponent] |= 1;
    } else if (!(data[kCryptoMode] & 0x02)) {
        status = kNoExponent;
        throw ExecutionException(esCCPError);
    }
    BigNumber e = LoadNumber(data + kExponent, 128);
    BigNumber m = LoadNumber(data + kNumber, 128);
    BigNumber n;
    if (data[kCryptoMode] & 0x01) {
        std::memset(data + kSelector, 0, 128);
        data[kCryptoMode] |= 0x02;
        BigNumber p = LoadNumber(data + kModulus, 64);
        BigNumber q = LoadNumber(data + kModulus + 64, 64);
        n = p * q;
        p.SubtractValue(1);
        q.SubtractValue(1);
        if (!e.ModInverse(p * q)) {
            status = kNoExponent;
            throw ExecutionException(esCCPError);
        }
    } else {
        n = LoadNumber(data + kModulus, 128);
    }
    // Loading refuses short numbers, so n is never 0; a zero modulus would still only refuse.
    if (n.IsZero()) {
        status = kRefused;
        throw ExecutionException(esCCPError);
    }
    m.ModExp(e, n);
    StoreNumber(m, data + kNumber, 128);
    status = kLoaded;
}

}  // namespace cardsim
