// Secure messaging: commands and responses whose data travel in BER-TLV data objects (plain or
// enciphered data, the expected response length, the status word, a MAC over chosen parts).
// A mode list of 16-bit words describes the objects of a command and of its response:
//
//   word 0, the header: bit 0 the MAC covers CLA INS P1 P2 (CLA marked 0x0C, else 0x08);
//     bit 4 MAC chaining (the MAC block becomes IV A); bit 5 IV A counts up before every MAC;
//     bit 6 IV B counts up once per message; bit 7 one IV for MAC and cipher.
//   then entries: flags (high byte) and a one-byte tag (low byte; 0 with flags: the tag in the
//     next word), then an options word (flag 0x80), a mode word (kinds 1 and 2), a length word
//     (flag 0x10) and an indicator word (flag 0x20). Kind (flags & 3): 1 data object, 2 MAC,
//     3 response length (command) or status word (response). Flag 0x04 skips the entry for
//     responses, 0x08 for commands, 0x40 keeps the object out of the MAC.
//
// A mode word: algorithm (low byte: 0x11/0x12/0x13 DES with 8/16/24 key bytes, 0x21/0x22/0x23
// AES with 16/24/32), mode (bits 8-11: cipher 1 CBC, 2 CFB, 3 OFB; MAC 1 CBC-MAC, 2 retail
// CBC-MAC, 3 OMAC, 4 CBC-MAC enciphered again under a second key), IV source (bits 12-14: 1 the
// IV, 2 the IV enciphered under the key, 3 zeros) and bit 15 no padding.
//
// Key A and IV A serve the MAC, key B and IV B the cipher. Counter and chaining updates are
// written into the IV bytes that the key record points to, so they carry over to the next
// message. Every failure throws SMException.
#pragma once

#include <cstdint>
#include <vector>

#include "cardcomm/Des.h"
#include "cardcomm/Encryptor.h"
#include "cardcomm/Omac.h"
#include "cardcomm/Rijndael.h"
#include "errors/Errors.h"

namespace crypto {

using cardcomm::SMException;

// Codes of SMException.
enum SMError : int32_t {
    smMalformedList = 0,
    smNotBlockMultiple = 1,
    smBufferTooSmall = 2,
    smDataTooShort = 3,
    smBadResponse = 5,
    smMacMissing = 6,
    smWrongMac = 7,
    smUnexpectedMac = 8,
    smBadCryptogram = 9,
    smModeNotAllowed = 10,
    smKeyTooShort = 11,
    smBadOmacMode = 12,
    smIvTooShort = 13,
    smBlockSizeMismatch = 14,
    smSecondKeyTooLong = 15,
};

// Bits of the response protection byte.
enum SMProtection : uint8_t {
    smpComplete = 0x01,
    smpEnciphered = 0x04,
    smpPlain = 0x08,
    smpStatusWord = 0x10,
    smpMac = 0x20,
};

// The largest command data field that is wrapped.
constexpr int kMaxSMCommandData = 10000;

// Key A, IV A, key B, IV B; a pointer is null when its length is 0.
struct SMKeyRecord {
    uint8_t* keyA = nullptr;
    int keyALength = 0;
    uint8_t* ivA = nullptr;
    int ivALength = 0;
    uint8_t* keyB = nullptr;
    int keyBLength = 0;
    uint8_t* ivB = nullptr;
    int ivBLength = 0;
};

class SecureMessaging {
public:
    SecureMessaging() = default;
    SecureMessaging(const SecureMessaging&) = delete;
    SecureMessaging& operator=(const SecureMessaging&) = delete;
    virtual ~SecureMessaging();

    // Key bytes of the algorithm (8, 16, 24, 16, 24, 32), 0 for an unknown one; the MAC form
    // doubles it for MAC mode 4.
    static int KeyLength(uint16_t mode);
    static int MacKeyLength(uint16_t mode);
    static int BlockSize(uint16_t mode) { return (mode & 0x20) ? 16 : 8; }
    static void CheckMacParameters(uint16_t mode, int keyLength, int ivLength);
    static void CheckCipherParameters(uint16_t mode, int keyLength, int ivLength);
    // n plus the padding that the mode adds (throws 1 for unpadded data of a broken length).
    static int PaddedLength(uint16_t mode, int n);
    // Pads and enciphers in place; returns the padded length.
    static int EncryptData(uint16_t mode, const uint8_t* key, const uint8_t* iv, uint8_t* buffer,
                           int n, int capacity);
    // Deciphers in place; returns the plaintext length (without the padding).
    static int DecryptData(uint16_t mode, const uint8_t* key, const uint8_t* iv, uint8_t* buffer,
                           int n);
    // Length of the wrapped data field for n plain bytes (le -1: no Le).
    static int WrappedLength(const uint16_t* list, int count, int n, int le, bool response);

    // Writes the wrapped data field over data (room for capacity bytes) and returns its length;
    // ORs the CLA marking into *cla.
    int WrapCommand(const uint16_t* list, int count, const SMKeyRecord& keys, uint8_t* cla,
                    uint8_t ins, uint16_t p1p2, int lc, uint8_t* data, int capacity, int le);
    // Checks and unwraps a response data field; the plaintext goes to the start of data.
    int UnwrapResponse(const uint16_t* list, int count, const SMKeyRecord& keys, uint8_t* data,
                       int n, uint16_t sw1sw2, uint8_t* protection);

    // The running MAC of the current message.
    void MacStart(bool response);
    void MacUpdate(const uint8_t* data, int length);
    void MacUpdateByte(uint8_t byte);
    void MacPad();
    // 8 bytes for DES, 16 for AES.
    void MacFinal(uint8_t* out);

private:
    void SetUp(const uint16_t* list, int count, const SMKeyRecord& keys);
    void FeedObject(const uint8_t* object, int length, uint8_t flags);
    void IncrementIvB(int blockSize);

    const uint16_t* list_ = nullptr;
    int count_ = 0;
    SMKeyRecord keys_;
    uint8_t working_ = 0;     // header bits 4-7 of the current message
    uint16_t macMode_ = 0;    // mode word of the running MAC; 0 = none
    bool macAligned_ = true;  // false: pad before the next object is fed
    cardcomm::DES des_;
    cardcomm::OMAC omac_;
    cardcomm::Rijndael aes_;
};

// Secure messaging as a reader's channel scheme: every command is wrapped before it is sent and
// every response unwrapped after it is received.
class SMEncryptor : public cardcomm::EncryptionAlgorithm, public SecureMessaging {
public:
    // Copies the list and the four strings (longer strings are cut to 32, 16, 32 and 16 bytes).
    SMEncryptor(const uint16_t* modes, int count, const uint8_t* keyA, int keyALength,
                const uint8_t* ivA, int ivALength, const uint8_t* keyB, int keyBLength,
                const uint8_t* ivB, int ivBLength);
    // Wipes the keys.
    ~SMEncryptor() override;

    void Start(cardcomm::EncryptionParameters&, const uint8_t*, uint16_t, const uint8_t*,
               uint16_t) override {}
    void EncryptCommand(uint8_t* apdu, uint16_t& length) override;
    bool DecryptResponse(uint8_t* response, uint16_t& length) override;
    int CommandOverhead(uint16_t lc, uint16_t le) override;
    int ResponseOverhead(uint16_t le) override;
    bool SetModes(const uint16_t* modes, int count) override;
    uint8_t ResponseProtection() override { return protection_; }

private:
    // le -1: absent.
    int CommandOverheadOf(int lc, int le);
    int ResponseOverheadOf(int le);

    std::vector<uint16_t> modes_;
    SMKeyRecord keys_;
    uint8_t storage_[96] = {};
    uint8_t protection_ = 0;
};

}  // namespace crypto
