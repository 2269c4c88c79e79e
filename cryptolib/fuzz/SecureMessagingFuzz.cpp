// Arbitrary bytes as a card's response to a command under secure messaging: the first byte picks
// one of a few mode lists (plain, enciphered with DES or AES, MACed), the rest is the response
// (data, then SW1 SW2). A response is either unwrapped or refused with SMException; nothing is
// read or written outside the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptolib/SecureMessaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::vector<uint16_t> lists[] = {
        {0x0000, 0xC181, 0x0001, 0x0000, 0x4B99},
        {0x0021, 0xA187, 0x0001, 0x3112, 0x0001, 0x0797, 0x0B99, 0x028E, 0x2212},
        {0x0070, 0x3187, 0x1121, 0x0010, 0x0001, 0x0B99, 0x028E, 0x2321},
        {0x0010, 0x8181, 0x0003, 0x1111, 0x0B99, 0x128E, 0x1411, 0x0004},
    };
    const std::vector<uint16_t>& list = lists[data[0] % 4];
    uint8_t keys[96];
    for (int i = 0; i < 96; ++i) keys[i] = uint8_t(i * 7 + 1);
    crypto::SMEncryptor sm(list.data(), int(list.size()), keys, 32, keys + 32, 16, keys + 48, 32,
                           keys + 80, 16);
    std::vector<uint8_t> buffer(data + 1, data + size);
    if (buffer.size() > 10000) buffer.resize(10000);
    uint16_t length = uint16_t(buffer.size());
    try {
        sm.DecryptResponse(buffer.data(), length);
    } catch (const crypto::SMException&) {
    } catch (const cardcomm::CommsException&) {
    }
    return 0;
}
