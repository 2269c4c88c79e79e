// The cryptography that the compiler does itself for the multi-application card's load sequence:
// Secure Transport (EAX over AES) of data files and key values, the authentication value of
// LCAuthenticateFile, public keys of LCPublicKey and keys built by LCBuildKey. Random inputs
// come from the kit's SHA-1 generator, seeded from the clock and the system's random source
// before every draw.
#pragma once

#include "cardcomm/Eax.h"
#include "cardcomm/Random.h"
#include "crypto/EC167.h"

#include <cstdint>
#include <vector>

namespace compiler {

class Compilation;

struct CompileTimeCrypto {
    CompileTimeCrypto();

    // The curves set by LCEC167SetCurve and LCEC211SetCurve.
    crypto::EC167Curve ec167;
    crypto::EC211Curve ec211;
    bool ec167Set = false;
    bool ec211Set = false;

    bool SecureTransportActive() const { return transportActive_; }
    // Algorithm 0x41, 0x42 or 0x43 selects AES-128, -192 or -256 under EAX (218 otherwise, 222 for
    // a key shorter than that); the nonce is written into the start command.
    void StartSecureTransport(Compilation& c, const std::vector<uint8_t>& key, uint8_t algorithm,
                              const uint8_t* nonce);
    void EndSecureTransport(Compilation& c);
    // Before each output file's load sequence: no transport active.
    void ResetTransport() { transportActive_ = false; }
    // Enciphers one item in place and appends its 16-byte tag; the tag is the next item's nonce.
    void EncryptItem(std::vector<uint8_t>& bytes);

    // `count` bytes of the generator, freshly seeded.
    std::vector<uint8_t> RandomBytes(size_t count);

private:
    bool transportActive_ = false;
    cardcomm::EAX eax_;
    cardcomm::RandomGenerator random_{};
};

// LCAuthenticateFile's value over the file data: an OMAC under the key (0x81-0x83) or an
// EC-167 (0xC1 ECDSA, 0xC3 the second scheme) or EC-211 (0xC2) signature with the private key.
std::vector<uint8_t> FileAuthenticationValue(Compilation& c, uint8_t algorithm, const std::vector<uint8_t>* key,
                                             const std::vector<uint8_t>* privateKey,
                                             const std::vector<uint8_t>& data);
// The compressed public key of a private key: 21 bytes for 0xC1 and 0xC3, 27 for 0xC2 and 0xC4.
std::vector<uint8_t> DerivePublicKey(Compilation& c, const std::vector<uint8_t>& privateKey, uint8_t algorithm);
// The key that the card's loader would build from the master key and the derivation data.
std::vector<uint8_t> BuildKeyNow(const std::vector<uint8_t>& master, const std::vector<uint8_t>& source,
                                 uint8_t length);

}  // namespace compiler
