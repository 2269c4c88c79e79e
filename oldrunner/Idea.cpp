/*
 * Runs one block through the kit's cipher in place, converting bytes to words and back around the
 * call and wiping the working copies afterwards.
 */
#include "oldrunner/Idea.h"

#include "cardcomm/SecureWipe.h"
#include "crypto/Idea.h"

namespace oldrunner {

namespace {

void Words(const uint8_t* bytes, uint16_t* words, int count) {
    // The first byte is the high half: 0x12, 0x34 give 0x1234.
    for (int i = 0; i < count; ++i) words[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

void Apply(bool encrypt, const uint8_t key[16], uint8_t block[8]) {
    uint16_t keyWords[8], data[4];
    Words(key, keyWords, 8);
    Words(block, data, 4);
    crypto::IDEA::Context context;
    if (encrypt)
        crypto::IDEA::EncryptBlock(context, keyWords, data, data);
    else
        crypto::IDEA::DecryptBlock(context, keyWords, data, data);
    for (int i = 0; i < 4; ++i) {
        block[2 * i] = uint8_t(data[i] >> 8);
        block[2 * i + 1] = uint8_t(data[i]);
    }
    // Key words, data and context are locals, so they are wiped before the stack memory is reused.
    cardcomm::SecureWipe(keyWords, sizeof keyWords);
    cardcomm::SecureWipe(data, sizeof data);
    cardcomm::SecureWipe(&context, sizeof context);
}

}  // namespace

void IdeaEncrypt(const uint8_t key[16], uint8_t block[8]) { Apply(true, key, block); }
void IdeaDecrypt(const uint8_t key[16], uint8_t block[8]) { Apply(false, key, block); }

}  // namespace oldrunner
