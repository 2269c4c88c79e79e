// RSA: key records, key generation, the public and the private (CRT) operation, and the PKCS#1
// schemes RSAES-PKCS1-v1_5, RSAES-OAEP, RSASSA-PKCS1-v1_5 and RSASSA-PSS with MGF1.
//
// Byte strings in and out; ciphertexts, signatures and encoded messages are exactly `size`
// bytes, big-endian. A scheme names its hash by the digest length hLen: 20 SHA-1, 28 SHA-224,
// 32 SHA-256, 48 SHA-384, 64 SHA-512; any other length makes it fail. Random bytes (padding,
// seeds, salts, key material, blinding values) come straight from the system's random source,
// never from the process-wide generator that a program's seed restarts. The engine keeps no
// state: keys are values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/BigNumber.h"

namespace crypto {

class RsaPublicKey {
public:
    void Set(const BigNumber& n, const BigNumber& e);
    // x := x^e mod n.
    void Apply(BigNumber& x) const;

    // EM = 00 02 PS 00 M with at least 8 non-zero random PS bytes; false when M is too long.
    bool EncryptPkcs1(const uint8_t* message, size_t length, uint8_t* out) const;
    // A null seed draws hLen random bytes. False for a bad hLen or a message too long.
    bool EncryptOaep(size_t hLen, const uint8_t* message, size_t length, const uint8_t* label, size_t labelLength,
                     uint8_t* out, const uint8_t* seed = nullptr) const;
    bool VerifyPkcs1(const uint8_t* hash, size_t hLen, const uint8_t* signature) const;
    bool VerifyPss(const uint8_t* mHash, size_t hLen, size_t sLen, const uint8_t* signature) const;

    int32_t size = 0;  // bytes of n
    int32_t bits = 0;  // bits of n
    BigNumber n;
    BigNumber e;

private:
    // s^e mod n as size bytes; false when s is not below n.
    bool Open(const uint8_t* signature, uint8_t* em) const;
};

class RsaPrivateKey {
public:
    // Copies p, q and e, then computes the CRT values; false when one has no inverse.
    bool Set(const BigNumber& p, const BigNumber& q, const BigNumber& e);
    void SetCrt(const BigNumber& p, const BigNumber& q, const BigNumber& e, const BigNumber& dp, const BigNumber& dq,
                const BigNumber& qInv);
    // dp = e^-1 mod (p - 1), dq = e^-1 mod (q - 1), qInv = q^-1 mod p. False when one of them
    // does not exist (that value is then the gcd).
    bool ComputeCrt();
    RsaPublicKey PublicKey() const;
    // A fresh key of `bits` bits: both primes of (bits + 1) / 2 bits when pBits is 0, else p of
    // the larger of pBits and bits - pBits. The public exponent is e when not 0, else a random odd
    // number of eBits bits when eBits is not 0, else 65537. False (nothing generated) for an even
    // e, which no prime could be coprime with.
    bool Generate(int bits, int pBits, int eBits, const BigNumber& e);
    // x := x^d mod n by the Chinese remainder theorem (Garner), for x below n, as it stands.
    void Apply(BigNumber& x) const;
    // The private operation as the schemes and the library use it: x below n is blinded by a
    // fresh random r (x r^e), the CRT result is checked against the public exponent before it
    // is used, and r is taken out again. False (x set to 0) when the check fails: the CRT values
    // do not belong to n and e, or the computation went wrong; a faulty result would give away
    // a factor of n.
    bool ApplyBlinded(BigNumber& x) const;

    // Decryptions give true with the message and its length, or false with length 0; capacity
    // is the room at out on entry.
    bool DecryptPkcs1(const uint8_t* cipher, uint8_t* out, size_t& capacity) const;
    bool DecryptOaep(size_t hLen, const uint8_t* cipher, const uint8_t* label, size_t labelLength, uint8_t* out,
                     size_t& capacity) const;
    // EM = 00 01 FF..FF DigestInfo hash; false when fewer than 9 FF bytes would fit. The signing
    // schemes also give false when the private operation fails its check.
    bool SignPkcs1(const uint8_t* hash, size_t hLen, uint8_t* out) const;
    // A null salt draws sLen random bytes.
    bool SignPss(const uint8_t* mHash, size_t hLen, size_t sLen, uint8_t* out, const uint8_t* salt = nullptr) const;

    int32_t size = 0;
    int32_t bits = 0;
    BigNumber p;
    BigNumber q;
    BigNumber e;
    BigNumber dp;
    BigNumber dq;
    BigNumber qInv;

private:
    void SetSize();
    // EM^d as size bytes; false when the private operation fails its check.
    bool Seal(const uint8_t* em, uint8_t* out) const;
    // c^d as size bytes; false when c is not below n or the private operation fails its check.
    bool Open(const uint8_t* cipher, uint8_t* em) const;
};

// The digest of data by hLen into out; false for an unsupported hLen.
bool RsaHash(const uint8_t* data, size_t length, uint8_t* out, size_t hLen);
// XORs MGF1(seed) into target[0..targetLength-1]; false for an unsupported hLen.
bool RsaMgf1(size_t hLen, uint8_t* target, size_t targetLength, const uint8_t* seed, size_t seedLength);

}  // namespace crypto
