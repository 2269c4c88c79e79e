/*
 * Runs one block at a time on a caller's context, drawing its 52 subkeys from a key copy that
 * rotates in place. EncryptBlock reads them forwards through Take; DecryptBlock seeks the last
 * one, then reads backwards through TakeBack while undoing the steps in reverse. Load comes first
 * and Finish last; in between, one subkey taken too many or out of order spoils the rest of the
 * block.
 */
#include "crypto/Idea.h"

#include "cardcomm/SecureWipe.h"

namespace crypto {

namespace {

// Rotates the 128-bit register (word 0 most significant) left by `bits` (0-127).
void RotateLeft(uint16_t* r, unsigned bits) {
    // For 25 bits, words is 1 and shift is 9, so r[0] = old[1] << 9 | old[2] >> 7.
    const unsigned words = bits / 16, shift = bits % 16;
    uint16_t old[8];
    for (int i = 0; i < 8; ++i) old[i] = r[i];
    for (unsigned i = 0; i < 8; ++i) {
        const uint16_t high = old[(i + words) % 8];
        const uint16_t low = old[(i + words + 1) % 8];
        r[i] = shift == 0 ? high : uint16_t(high << shift | low >> (16 - shift));
    }
    cardcomm::SecureWipe(old, sizeof old);
}

uint16_t Take(IDEA::Context& c) {
    const uint16_t k = c.key[c.position];
    IDEA::NextSubkey(c);
    return k;
}

uint16_t TakeBack(IDEA::Context& c) {
    const uint16_t k = c.key[c.position];
    IDEA::PreviousSubkey(c);
    return k;
}

uint16_t RotateRightOne(uint16_t v) { return uint16_t(v >> 1 | v << 15); }

// The multiply-add step of a round; applying it twice restores the data.
void MultiplyAdd(uint16_t* x, uint16_t k5, uint16_t k6) {
    // Both words of a pair are XORed with the same value, so x[0] ^ x[2] and x[1] ^ x[3] survive
    // the step and a second run derives the same t1 and t2.
    uint16_t t1 = IDEA::Multiply(uint16_t(x[0] ^ x[2]), k5);
    const uint16_t t2 = IDEA::Multiply(uint16_t((x[1] ^ x[3]) + t1), k6);
    t1 = uint16_t(t1 + t2);
    x[0] ^= t2;
    x[2] ^= t2;
    x[1] ^= t1;
    x[3] ^= t1;
}

void Load(IDEA::Context& c, const uint16_t* key, const uint16_t* input) {
    for (int i = 0; i < 8; ++i) c.key[i] = key[i];
    for (int i = 0; i < 4; ++i) c.data[i] = input[i];
    c.position = 0;
}

// Output is written only after Load has copied the input, so both may be one buffer.
void Finish(IDEA::Context& c, uint16_t* output) {
    for (int i = 0; i < 4; ++i) output[i] = c.data[i];
    cardcomm::SecureWipe(&c, sizeof c);
}

}  // namespace

void IDEA::NextSubkey(Context& c) {
    if (++c.position == 8) {
        c.position = 0;
        RotateLeft(c.key, 25);
    }
}

void IDEA::PreviousSubkey(Context& c) {
    if (--c.position < 0) {
        c.position = 7;
        RotateLeft(c.key, 128 - 25);
    }
}

void IDEA::SeekLastSubkey(Context& c) {
    // Subkeys 49-56 lie at a rotation of 6 * 25 = 150 bits, 22 modulo 128; 52 is the fourth.
    RotateLeft(c.key, 22);
    c.position = 3;
}

uint16_t IDEA::Multiply(uint16_t a, uint16_t b) {
    // The 16-bit decrement and 32-bit increment turn 0 into 65536. Since 65536 is -1 modulo 65537,
    // p reduces to low - high, plus 1 in 16 bits on a borrow. For 0 times 0, p wraps to 0 and the
    // equality case gives the correct 1.
    const uint32_t p = (uint32_t(uint16_t(a - 1)) + 1) * (uint32_t(uint16_t(b - 1)) + 1);
    const uint16_t low = uint16_t(p), high = uint16_t(p >> 16);
    return uint16_t(low - high + (high >= low ? 1 : 0));
}

uint16_t IDEA::Divide(uint16_t a, uint16_t b) {
    if (b == 0) return uint16_t(1 - a);
    // Extended Euclid by halving and subtracting; each r holds its value minus one.
    uint16_t u1 = b, r1 = uint16_t(a - 1);
    uint16_t u2 = uint16_t(1 - b), r2 = uint16_t(-a);
    // Each pair keeps r = u * a / b modulo 65537, so r is the quotient once u is 1. Divide(1, 2)
    // halves u1 to 1, r1 goes from 0 to 32768, and 32769 is returned: 2 * 32769 = 65538, or 1.
    for (;;) {
        while ((u1 & 1) == 0) {
            u1 >>= 1;
            r1 = RotateRightOne(uint16_t(r1 ^ 1));
        }
        if (u1 == 1) return uint16_t(r1 + 1);
        while ((u2 & 1) == 0) {
            u2 >>= 1;
            r2 = RotateRightOne(uint16_t(r2 ^ 1));
        }
        if (u2 == 1) return uint16_t(r2 + 1);
        if (u1 > u2) {
            u1 = uint16_t(u1 - u2);
            const bool borrow = r1 < r2;
            r1 = uint16_t(r1 - r2 - (borrow ? 0 : 1));
        } else {
            u2 = uint16_t(u2 - u1);
            const bool borrow = r2 < r1;
            r2 = uint16_t(r2 - r1 - (borrow ? 0 : 1));
        }
    }
}

void IDEA::EncryptBlock(Context& c, const uint16_t* key, const uint16_t* input, uint16_t* output) {
    Load(c, key, input);
    uint16_t* x = c.data;
    for (int round = 1; round <= 9; ++round) {
        x[0] = Multiply(x[0], Take(c));
        x[1] = uint16_t(x[1] + Take(c));
        x[2] = uint16_t(x[2] + Take(c));
        x[3] = Multiply(x[3], Take(c));
        if (round == 9) break;  // the output step
        // Separate statements fix the order; as call arguments the two Takes could run either way
        // round.
        const uint16_t k5 = Take(c);
        const uint16_t k6 = Take(c);
        MultiplyAdd(x, k5, k6);
        if (round < 8) {
            const uint16_t t = x[1];
            x[1] = x[2];
            x[2] = t;
        }
    }
    Finish(c, output);
}

void IDEA::DecryptBlock(Context& c, const uint16_t* key, const uint16_t* input, uint16_t* output) {
    Load(c, key, input);
    SeekLastSubkey(c);
    uint16_t* x = c.data;
    x[3] = Divide(x[3], TakeBack(c));
    x[2] = uint16_t(x[2] - TakeBack(c));
    x[1] = uint16_t(x[1] - TakeBack(c));
    x[0] = Divide(x[0], TakeBack(c));
    for (int round = 8; round >= 1; --round) {
        const uint16_t k6 = TakeBack(c);
        const uint16_t k5 = TakeBack(c);
        MultiplyAdd(x, k5, k6);
        const uint16_t k4 = TakeBack(c);
        const uint16_t k3 = TakeBack(c);
        const uint16_t k2 = TakeBack(c);
        const uint16_t k1 = TakeBack(c);
        x[3] = Divide(x[3], k4);
        // Undoes the swap that ended the previous encryption round; round 1 had none before it.
        if (round > 1) {
            const uint16_t t = x[1];
            x[1] = x[2];
            x[2] = t;
            x[1] = uint16_t(x[1] - k3);
            x[2] = uint16_t(x[2] - k2);
        } else {
            x[2] = uint16_t(x[2] - k3);
            x[1] = uint16_t(x[1] - k2);
        }
        x[0] = Divide(x[0], k1);
    }
    Finish(c, output);
}

}  // namespace crypto
