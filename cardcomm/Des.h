// DES and triple-DES (EDE) contexts with their chaining modes, padded CBC, CBC with ciphertext
// stealing, the CBC MACs and 1-bit and 8-bit feedback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm {

// The DES block function on a key schedule: 16 round keys of eight 6-bit values each, in the
// order of the expansion E (the first value feeds S-box 1).
namespace desblock {
void MakeSchedule(const uint8_t* key, uint8_t* schedule);
uint64_t Encipher(uint64_t block, const uint8_t* schedule);
uint64_t Decipher(uint64_t block, const uint8_t* schedule);
uint64_t Load(const uint8_t* bytes);  // big-endian
void Store(uint64_t value, uint8_t* bytes);
}  // namespace desblock

class DES {
public:
    enum Mode : uint32_t { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };

    DES() = default;
    DES(const DES&) = default;
    DES& operator=(const DES&) = default;
    // Wipes the key schedules and the chaining state.
    ~DES();

    uint32_t mode = ECB;
    // 8 single DES; 16 two-key triple DES (K1, K2, K1); 24 three-key triple DES.
    uint32_t keyLength = 0;
    uint8_t schedule1[128] = {};
    uint8_t schedule2[128] = {};
    uint8_t schedule3[128] = {};
    // Chaining value of CBC, CFB and OFB; running value of the retail-MAC family.
    uint8_t register_[8] = {};
    // Running value of the incremental MAC of the exported family.
    uint8_t macRegister[8] = {};
    uint32_t macPosition = 0;
    // When set, the MAC's intermediate blocks are enciphered with single DES under K1.
    uint8_t singleChaining = 0;

    // Key lengths 8, 16 or 24 bytes; parity bits are ignored.
    void SetKey(const uint8_t* key, unsigned length);
    // register_ = iv, or zeros for null.
    void SetIV(const uint8_t* iv);

    // Single DES for keyLength 8, triple DES EDE for 16 and 24, in place.
    void EncryptBlock(uint8_t* block);
    void DecryptBlock(uint8_t* block);
    // One block by `mode` (CFB-64 and OFB-64).
    void EncryptBlockInMode(uint8_t* block);
    void DecryptBlockInMode(uint8_t* block);

    // Optional new key (null keeps the schedules), SetIV(iv), the block-in-mode operation on
    // every 8 bytes; count a multiple of 8.
    void Encrypt(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                 size_t count);
    void Decrypt(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                 size_t count);

    // CBC with 0x80 00.. padding when `pad` (the buffer must have room for up to 8 more bytes).
    // Returns the new length, or -1 for a length that is not a multiple of 8.
    int EncryptCbcPadded(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                         size_t count, bool pad);
    // Returns the plain length (without the padding when `unpad`), or -1 for a bad length or
    // bad padding.
    int DecryptCbcPadded(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                         size_t count, bool unpad);

    // CBC with ciphertext stealing on an external 8-byte chaining value; count at least 8.
    void EncryptCbcCts(const uint8_t* key, unsigned length, uint8_t* chain, uint8_t* data,
                       size_t count);
    void DecryptCbcCts(const uint8_t* key, unsigned length, uint8_t* chain, uint8_t* data,
                       size_t count);

    // CBC MAC of the retail family; the last block stays open until MacFinal, which enciphers
    // it under the whole key. With a 16-byte key, singleChaining and pad this is the ISO/IEC
    // 9797-1 MAC algorithm 3 with padding method 2.
    void MacInit(const uint8_t* key, unsigned length, const uint8_t* iv, bool singleChaining,
                 bool encryptIv);
    void MacUpdate(const uint8_t* data, size_t length);
    void MacPad();
    void MacFinal(bool pad, const uint8_t* secondKey, uint8_t* out);
    void Mac(const uint8_t* key, unsigned length, const uint8_t* iv, const uint8_t* data,
             size_t dataLength, bool singleChaining, bool encryptIv, bool pad,
             const uint8_t* secondKey, uint8_t* out);

    // CBC MAC from zero with 0x80 00.. padding (always at least the 0x80 byte), every block
    // under the whole key; 8-byte result. A null key keeps the schedules.
    void MacPadded(const uint8_t* key, unsigned length, const uint8_t* data, size_t dataLength,
                   uint8_t* out);

    // The incremental MAC of the exported family on macRegister: MacReset, then updates that
    // encipher each block as soon as it is complete, then a final step that XORs 0x80 at
    // macPosition and enciphers the block. A null key keeps the schedules.
    void MacReset();
    void MacUpdateWithKey(const uint8_t* key, unsigned length, const uint8_t* data,
                          size_t dataLength);
    void MacFinalWithKey(const uint8_t* key, unsigned length, uint8_t* out);

    // 1-bit and 8-bit feedback for CFB and OFB; any other mode returns 0.
    int EncryptBit(int bit);
    int DecryptBit(int bit);
    uint8_t EncryptByte(uint8_t byte);
    uint8_t DecryptByte(uint8_t byte);

private:
    void ChainEncipher(uint8_t* block);  // the MAC's intermediate cipher
    int Feedback(int input, bool decrypt, unsigned bits);
};

// The DES context of the exported DES object: one key schedule. The operations with an optional
// 16-byte key run two-key triple DES by re-keying around every block; the schedule must hold K1
// when such an operation starts (the CBC and MAC operations set it from the key themselves).
class SingleKeyDES {
public:
    explicit SingleKeyDES(uint32_t mode = DES::ECB) : mode(mode) {}
    SingleKeyDES(const SingleKeyDES&) = default;
    SingleKeyDES& operator=(const SingleKeyDES&) = default;
    // Wipes the key schedule and the chaining state.
    ~SingleKeyDES();

    uint32_t mode;
    uint8_t schedule[128] = {};
    uint8_t register_[8] = {};
    uint8_t macRegister[8] = {};
    uint32_t macPosition = 0;

    void SetKey(const uint8_t* key);  // 8 bytes
    void SetIV(const uint8_t* iv);    // null: zeros

    // With tripleKey: E(schedule), D(K2), E(K1) (decipherment D, E(K2), D(K1)); the schedule
    // then holds K1. Without it single DES under the current schedule.
    void EncryptBlock(const uint8_t* tripleKey, uint8_t* block);
    void DecryptBlock(const uint8_t* tripleKey, uint8_t* block);

    // CBC in place on an external chaining value, with ciphertext stealing for a last partial
    // block. With tripleKey the schedule is set to K1 first.
    void EncryptCbc(const uint8_t* tripleKey, uint8_t* chain, uint8_t* data, size_t length);
    void DecryptCbc(const uint8_t* tripleKey, uint8_t* chain, uint8_t* data, size_t length);

    // Padded CBC MAC from a zero register; every block enciphered by the same cipher.
    void Mac(const uint8_t* tripleKey, const uint8_t* data, size_t length, uint8_t* out);
    void MacReset();
    void MacUpdate(const uint8_t* tripleKey, const uint8_t* data, size_t length);
    void MacFinal(const uint8_t* tripleKey, uint8_t* out);

    // Single DES by `mode`.
    void EncryptBlockInMode(uint8_t* block);
    void DecryptBlockInMode(uint8_t* block);
    uint8_t EncryptByte(uint8_t byte);
    uint8_t DecryptByte(uint8_t byte);
    int EncryptBit(int bit);
    int DecryptBit(int bit);

private:
    int Feedback(int input, bool decrypt, unsigned bits);
};

}  // namespace cardcomm
