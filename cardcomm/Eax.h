// The EAX authenticated-encryption mode over AES (key set with OMAC::Init), with a state record
// that a caller can keep outside the context.
#pragma once

#include "cardcomm/Omac.h"

#include <cstddef>
#include <cstdint>

namespace cardcomm {

class EAX : public OMAC {
public:
    static constexpr size_t kRecordSize = 87;

    EAX() = default;
    EAX(const EAX&) = default;
    EAX& operator=(const EAX&) = default;
    // Wipes the nonce tag, the running values and the key stream.
    ~EAX();

    uint8_t nonceTag[16] = {};       // N: the OMAC of the nonce with prefix 0
    uint8_t headerRunning[16] = {};  // OMAC with prefix 1 over the header
    uint8_t headerFill = 0;
    uint8_t cipherRunning[16] = {};  // OMAC with prefix 2 over the ciphertext
    uint8_t cipherFill = 0;          // also the position inside keyStream
    uint32_t blockCount = 0;         // key-stream blocks produced
    uint8_t keyStream[16] = {};

    // Starts a message. A nonce of length 0 is allowed.
    void Start(const uint8_t* nonce, size_t length);
    void AddHeader(const uint8_t* data, size_t length);
    void Encrypt(uint8_t* data, size_t length);
    void Decrypt(uint8_t* data, size_t length);
    // The 16-byte tag. It ends the message: Start must come before the next one.
    void GetTag(uint8_t* tag);

    // Record: keyWords (1), L (16), nonceTag (16), headerRunning (16), headerFill (1),
    // cipherRunning (16), cipherFill (1), blockCount (4, little-endian), keyStream (16).
    void SaveState(uint8_t* record) const;
    // False (and nothing changed) when the record is malformed.
    bool RestoreState(const uint8_t* record);

private:
    void NextKeyStreamBlock();
};

}  // namespace cardcomm
