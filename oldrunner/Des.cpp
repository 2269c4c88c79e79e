/*
 * Forwards the runner's DES and CRC calls to the cardcomm kit, so callers need no kit names beyond
 * the context type. The key schedule, chaining mode and register live in the caller's context and
 * carry over from one call to the next. A null key passed on to the kit means single DES under the
 * schedule already set, so DesSetKey or a WithKey call has to come first.
 */
#include "oldrunner/Des.h"

#include "cardcomm/Crc.h"

namespace oldrunner {

uint16_t LegacyCommandCrc(const uint8_t* bytes, size_t count) { return cardcomm::Crc16(bytes, count); }

void DesSetKey(DesContext& context, const uint8_t* key) { context.SetKey(key); }
void DesEncryptBlock(DesContext& context, uint8_t* block) { context.EncryptBlock(nullptr, block); }
void DesDecryptBlock(DesContext& context, uint8_t* block) { context.DecryptBlock(nullptr, block); }

void DesEncryptBlock3(DesContext& context, const uint8_t* key, uint8_t* block) {
    // The first 8 bytes of the key become the context's own schedule before the block is
    // processed, replacing whatever was set. Without a key the earlier schedule stays in use.
    if (key) context.SetKey(key);
    context.EncryptBlock(key, block);
}

void DesDecryptBlock3(DesContext& context, const uint8_t* key, uint8_t* block) {
    if (key) context.SetKey(key);
    context.DecryptBlock(key, block);
}

// The kit's context treats an unknown mode as ECB; here such a mode does nothing.
void DesEncryptInMode(DesContext& context, uint8_t* block) {
    if (context.mode <= cardcomm::DES::OFB) context.EncryptBlockInMode(block);
}
void DesDecryptInMode(DesContext& context, uint8_t* block) {
    if (context.mode <= cardcomm::DES::OFB) context.DecryptBlockInMode(block);
}

void DesCbcEncrypt(DesContext& context, const uint8_t* key, uint8_t* chain, uint8_t* data, size_t length) {
    context.EncryptCbc(key, chain, data, length);
}

void DesCbcDecrypt(DesContext& context, const uint8_t* key, uint8_t* chain, uint8_t* data, size_t length) {
    context.DecryptCbc(key, chain, data, length);
}

void DesCbcEncryptWithKey(DesContext& context, const uint8_t* singleKey, uint8_t* chain, uint8_t* data,
                          size_t length) {
    // The single key stays in the context after the call, so a later call with a null key works
    // under it.
    context.SetKey(singleKey);
    context.EncryptCbc(nullptr, chain, data, length);
}

void DesCbcDecryptWithKey(DesContext& context, const uint8_t* singleKey, uint8_t* chain, uint8_t* data,
                          size_t length) {
    context.SetKey(singleKey);
    context.DecryptCbc(nullptr, chain, data, length);
}

void DesMac(DesContext& context, const uint8_t* key, const uint8_t* data, size_t length, uint8_t* mac) {
    context.Mac(key, data, length, mac);
}

void DesMacWithKey(DesContext& context, const uint8_t* singleKey, const uint8_t* data, size_t length,
                   uint8_t* mac) {
    context.SetKey(singleKey);
    context.Mac(nullptr, data, length, mac);
}

}  // namespace oldrunner
