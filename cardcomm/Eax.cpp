/*
 * Encrypts with AES in counter mode while keeping two OMACs, one over the header and one over the
 * ciphertext; the tag is both XORed with the OMAC of the nonce. With the key set, Start opens a
 * message, AddHeader and Encrypt or Decrypt feed it, and GetTag ends it. cipherFill is shared by
 * the key stream and the ciphertext OMAC. Tags are computed here but not compared, which is left
 * to the caller.
 */
#include "cardcomm/Eax.h"

#include "cardcomm/SecureWipe.h"

#include <cstring>

namespace cardcomm {

EAX::~EAX() {
    SecureWipe(nonceTag, sizeof nonceTag);
    SecureWipe(headerRunning, sizeof headerRunning);
    SecureWipe(cipherRunning, sizeof cipherRunning);
    SecureWipe(keyStream, sizeof keyStream);
}

void EAX::Start(const uint8_t* nonce, size_t length) {
    const uint8_t zero[16] = {};
    Reset();
    Update(zero, 16);
    UpdateFinal(nonceTag, nonce, length);
    // Both OMACs start with their prefix block complete but not yet enciphered.
    std::memset(headerRunning, 0, 16);
    headerRunning[15] = 1;
    // A fill of 16 keeps the prefix block pending: OMAC treats its last block differently, and
    // this one is the last when no header follows.
    headerFill = 16;
    std::memset(cipherRunning, 0, 16);
    cipherRunning[15] = 2;
    cipherFill = 16;
    std::memcpy(keyStream, nonceTag, 16);
    blockCount = 0;
}

void EAX::AddHeader(const uint8_t* data, size_t length) {
    Absorb(headerRunning, headerFill, data, length);
}

// The counter block is nonceTag + blockCount as a 128-bit big-endian sum.
void EAX::NextKeyStreamBlock() {
    uint32_t carry = blockCount;
    for (int i = 15; i >= 0; --i) {
        // With nonceTag ending in 00 FF and a count of 1, byte 15 sums to 0x100, stores 00 and
        // carries 1, so the block ends in 01 00.
        const uint32_t sum = nonceTag[i] + (carry & 0xFF);
        keyStream[i] = static_cast<uint8_t>(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
    EncryptBlock(keyStream);
    ++blockCount;
    // The ciphertext OMAC's block and the key-stream block fill up in step.
    EncryptBlock(cipherRunning);
    cipherFill = 0;
}

void EAX::Encrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // A full block waits for the next byte, so the last ciphertext block is still unenciphered
        // when GetTag finishes the OMAC.
        if (cipherFill == 16) NextKeyStreamBlock();
        data[i] ^= keyStream[cipherFill];
        cipherRunning[cipherFill++] ^= data[i];
    }
}

void EAX::Decrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (cipherFill == 16) NextKeyStreamBlock();
        cipherRunning[cipherFill] ^= data[i];
        data[i] ^= keyStream[cipherFill++];
    }
}

void EAX::GetTag(uint8_t* tag) {
    uint8_t header[16], cipher[16];
    Finish(headerRunning, headerFill, false, header);
    Finish(cipherRunning, cipherFill, false, cipher);
    for (int i = 0; i < 16; ++i) tag[i] = header[i] ^ nonceTag[i] ^ cipher[i];
    std::memcpy(nonceTag, cipher, 16);
}

// The cipher key is not in the record, so a message resumes only in a context set up with the same
// key.
void EAX::SaveState(uint8_t* record) const {
    record[0] = omacKeyWords;
    std::memcpy(record + 1, L, 16);
    std::memcpy(record + 17, nonceTag, 16);
    std::memcpy(record + 33, headerRunning, 16);
    record[49] = headerFill;
    std::memcpy(record + 50, cipherRunning, 16);
    record[66] = cipherFill;
    for (int i = 0; i < 4; ++i) record[67 + i] = static_cast<uint8_t>(blockCount >> (8 * i));
    std::memcpy(record + 71, keyStream, 16);
}

bool EAX::RestoreState(const uint8_t* record) {
    // Checked before the first assignment; a fill above 16 would index past the 16-byte blocks.
    if (record[49] > 16 || record[66] > 16) return false;
    if (record[0] != 4 && record[0] != 6 && record[0] != 8) return false;
    omacKeyWords = record[0];
    std::memcpy(L, record + 1, 16);
    std::memcpy(nonceTag, record + 17, 16);
    std::memcpy(headerRunning, record + 33, 16);
    headerFill = record[49];
    std::memcpy(cipherRunning, record + 50, 16);
    cipherFill = record[66];
    blockCount = 0;
    for (int i = 3; i >= 0; --i) blockCount = (blockCount << 8) | record[67 + i];
    std::memcpy(keyStream, record + 71, 16);
    return true;
}

}  // namespace cardcomm
