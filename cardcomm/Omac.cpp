/*
 * Computes 16-byte AES message tags in steps, so that a message may arrive in pieces of any size.
 * Init keys the cipher and derives L, Absorb chains the data into the running value, and Finish
 * masks that value with a multiple of L and enciphers the result as the tag. Taking a tag leaves
 * the chain as it was, and Reset starts a new message under the same key.
 */
#include "cardcomm/Omac.h"

#include "cardcomm/SecureWipe.h"

#include <cstring>

namespace cardcomm {

OMAC::~OMAC() {
    SecureWipe(L, sizeof L);
    SecureWipe(running, sizeof running);
}

void OMAC::Double(const uint8_t* in, uint8_t* out) {
    const bool carry = in[0] & 0x80;
    for (int i = 0; i < 15; ++i) out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
    out[15] = static_cast<uint8_t>(in[15] << 1);
    // The bit shifted out stands for x^128, which reduces to x^7 + x^2 + x + 1, or 0x87.
    if (carry) out[15] ^= 0x87;
}

void OMAC::Halve(const uint8_t* in, uint8_t* out) {
    const bool carry = in[15] & 1;
    for (int i = 15; i > 0; --i) out[i] = static_cast<uint8_t>((in[i] >> 1) | (in[i - 1] << 7));
    out[0] = static_cast<uint8_t>(in[0] >> 1);
    // Undoes the reduction in Double: the lost low bit comes back as 0x80 at the top, and 0x87 >>
    // 1 leaves 0x43 at the bottom.
    if (carry) {
        out[0] ^= 0x80;
        out[15] ^= 0x43;
    }
}

void OMAC::Init(const uint8_t* key, unsigned words) {
    omacKeyWords = static_cast<uint8_t>(words);
    SetKey(key, words);
    std::memset(L, 0, 16);
    EncryptBlock(L);
    Reset();
}

void OMAC::Reset() {
    std::memset(running, 0, 16);
    fill = 0;
}

void OMAC::Absorb(uint8_t* value, uint8_t& used, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // From a fresh start, 32 bytes cause one encryption and leave used at 16.
        if (used == 16) {
            EncryptBlock(value);
            used = 0;
        }
        value[used++] ^= data[i];
    }
}

void OMAC::Finish(const uint8_t* value, uint8_t used, bool omac2, uint8_t* tag) {
    uint8_t mask[16];
    Double(L, mask);  // 2L
    // An empty message has used 0 and takes this path too, its padding byte going into mask[0].
    if (used < 16) {
        if (omac2) {
            Halve(L, mask);
        } else {
            uint8_t twice[16];
            std::memcpy(twice, mask, 16);
            Double(twice, mask);  // 4L
        }
        mask[used] ^= 0x80;
    }
    for (int i = 0; i < 16; ++i) tag[i] = value[i] ^ mask[i];
    EncryptBlock(tag);
}

void OMAC::Update(const uint8_t* data, size_t length) { Absorb(running, fill, data, length); }

void OMAC::Final(uint8_t* tag) { Finish(running, fill, false, tag); }

void OMAC::UpdateFinal(uint8_t* tag, const uint8_t* data, size_t length) {
    Update(data, length);
    Final(tag);
}

void OMAC::Compute(uint8_t* tag, const uint8_t* data, size_t length) {
    Reset();
    UpdateFinal(tag, data, length);
}

void OMAC::UpdateReset(const uint8_t* data, size_t length) {
    Reset();
    Update(data, length);
}

void OMAC::Final2(uint8_t* tag) { Finish(running, fill, true, tag); }

void OMAC::UpdateFinal2(uint8_t* tag, const uint8_t* data, size_t length) {
    Update(data, length);
    Final2(tag);
}

void OMAC::Compute2(uint8_t* tag, const uint8_t* data, size_t length) {
    Reset();
    UpdateFinal2(tag, data, length);
}

void OMAC::PadBlock() {
    // A full block is enciphered first, so the padding opens a block of its own.
    if (fill == 16) {
        EncryptBlock(running);
        fill = 0;
    }
    running[fill] ^= 0x80;
    fill = 16;
}

void OMAC::SaveState(uint8_t* record) const {
    record[0] = omacKeyWords;
    std::memcpy(record + 1, L, 16);
    std::memcpy(record + 17, running, 16);
    record[33] = fill;
}

bool OMAC::RestoreState(const uint8_t* record) {
    // The record may come from a program's memory: a fill beyond the block would index past it.
    if (record[33] > 16) return false;
    if (record[0] != 4 && record[0] != 6 && record[0] != 8) return false;
    omacKeyWords = record[0];
    std::memcpy(L, record + 1, 16);
    std::memcpy(running, record + 17, 16);
    fill = record[33];
    return true;
}

}  // namespace cardcomm
