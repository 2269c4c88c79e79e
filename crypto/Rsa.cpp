#include "crypto/Rsa.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cardcomm/Random.h"
#include "cardcomm/SecureWipe.h"
#include "crypto/MontgomeryLimbs.h"
#include "crypto/RsaHasher.h"

namespace crypto {

namespace {

using cardcomm::SecretRandomGetBytes;

// A byte buffer that is wiped when it goes: encoded messages hold plaintext and key material.
class Secret {
public:
    explicit Secret(size_t n) : bytes_(n, 0) {}
    ~Secret() { cardcomm::SecureWipe(bytes_.data(), bytes_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    uint8_t* data() { return bytes_.data(); }
    uint8_t& operator[](size_t i) { return bytes_[i]; }

private:
    std::vector<uint8_t> bytes_;
};

// memcpy that accepts an empty source given as a null pointer.
void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n != 0) std::memcpy(to, from, n);
}

bool ValidHashLength(size_t hLen) { return hLen == 20 || hLen == 28 || hLen == 32 || hLen == 48 || hLen == 64; }

// DigestInfo prefixes (DER, RFC 8017 9.2 note 1), each with the 00 separator in front.
struct DigestPrefix {
    size_t hLen;
    uint8_t length;
    uint8_t bytes[20];
};
constexpr DigestPrefix kPrefixes[] = {
    {20, 16, {0x00, 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}},
    {28, 20, {0x00, 0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1C}},
    {32, 20, {0x00, 0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
    {48, 20, {0x00, 0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}},
    {64, 20, {0x00, 0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
};

const DigestPrefix* PrefixFor(size_t hLen) {
    for (const DigestPrefix& p : kPrefixes)
        if (p.hLen == hLen) return &p;
    return nullptr;
}

// EMSA-PKCS1-v1_5: 00 01 FF..FF prefix hash into em (size bytes); false when fewer than 9 FF
// bytes fit.
bool EncodePkcs1Signature(const uint8_t* hash, size_t hLen, uint8_t* em, size_t size) {
    const DigestPrefix* prefix = PrefixFor(hLen);
    if (!prefix || prefix->length + hLen + 10 >= size) return false;
    const size_t ff = size - 2 - prefix->length - hLen;
    em[0] = 0x00;
    em[1] = 0x01;
    std::memset(em + 2, 0xFF, ff);
    std::memcpy(em + 2 + ff, prefix->bytes, prefix->length);
    std::memcpy(em + size - hLen, hash, hLen);
    return true;
}

// Masks for comparisons that do not branch on secret bytes: all ones when true.
uint32_t IsZeroMask(uint32_t v) { return uint32_t(0) - uint32_t((v | (0u - v)) >> 31 ^ 1); }
uint32_t EqualMask(uint32_t a, uint32_t b) { return IsZeroMask(a ^ b); }
uint32_t LessMask(uint32_t a, uint32_t b) { return uint32_t(0) - uint32_t((uint64_t(a) - uint64_t(b)) >> 63); }

}  // namespace

// ---- Public key --------------------------------------------------------------------------------

void RsaPublicKey::Set(const BigNumber& modulus, const BigNumber& exponent) {
    n = modulus;
    e = exponent;
    size = n.ByteCount();
    bits = n.BitLength();
}

void RsaPublicKey::Apply(BigNumber& x) const { x.ModExp(e, n); }

bool RsaPublicKey::EncryptPkcs1(const uint8_t* message, size_t length, uint8_t* out) const {
    const size_t k = size_t(size);
    if (length + 11 > k) return false;
    Secret em(k);
    em[0] = 0x00;
    em[1] = 0x02;
    const size_t ps = k - length - 3;
    SecretRandomGetBytes(em.data() + 2, ps);
    for (size_t i = 0; i < ps; ++i)
        if (em[2 + i] == 0) em[2 + i] = 1;
    em[2 + ps] = 0x00;
    CopyBytes(em.data() + 3 + ps, message, length);
    BigNumber c;
    c.SetBytes(em.data(), k);
    Apply(c);
    c.GetBytes(out, k);
    return true;
}

bool RsaPublicKey::EncryptOaep(size_t hLen, const uint8_t* message, size_t length, const uint8_t* label,
                               size_t labelLength, uint8_t* out, const uint8_t* seed) const {
    const size_t k = size_t(size);
    if (!ValidHashLength(hLen) || k < 2 * hLen + 2 || length > k - 2 * hLen - 2) return false;
    // EM = 00 || seed ^ MGF1(maskedDB) || DB ^ MGF1(seed), DB = lHash || 00.. || 01 || M.
    Secret em(k);
    uint8_t* maskedSeed = em.data() + 1;
    uint8_t* db = em.data() + 1 + hLen;
    const size_t dbLength = k - hLen - 1;
    RsaHash(label, labelLength, db, hLen);
    db[dbLength - length - 1] = 0x01;
    CopyBytes(db + dbLength - length, message, length);
    if (seed)
        std::memcpy(maskedSeed, seed, hLen);
    else
        SecretRandomGetBytes(maskedSeed, hLen);
    RsaMgf1(hLen, db, dbLength, maskedSeed, hLen);
    RsaMgf1(hLen, maskedSeed, hLen, db, dbLength);
    BigNumber c;
    c.SetBytes(em.data(), k);
    Apply(c);
    c.GetBytes(out, k);
    return true;
}

bool RsaPublicKey::Open(const uint8_t* signature, uint8_t* em) const {
    BigNumber s;
    s.SetBytes(signature, size_t(size));
    if (!s.LessThan(n)) return false;
    Apply(s);
    s.GetBytes(em, size_t(size));
    return true;
}

bool RsaPublicKey::VerifyPkcs1(const uint8_t* hash, size_t hLen, const uint8_t* signature) const {
    const size_t k = size_t(size);
    Secret expected(k), em(k);
    if (!EncodePkcs1Signature(hash, hLen, expected.data(), k)) return false;
    if (!Open(signature, em.data())) return false;
    return std::memcmp(expected.data(), em.data(), k) == 0;
}

bool RsaPublicKey::VerifyPss(const uint8_t* mHash, size_t hLen, size_t sLen, const uint8_t* signature) const {
    const size_t k = size_t(size);
    const size_t emBits = size_t(bits) - 1;
    const size_t emLen = (emBits + 7) / 8;
    if (!ValidHashLength(hLen) || emLen < hLen + sLen + 2) return false;
    Secret buffer(k);
    if (!Open(signature, buffer.data())) return false;
    // When bits is 1 mod 8 the encoded message is one byte shorter than the key.
    if (emLen < k && buffer[0] != 0) return false;
    uint8_t* em = buffer.data() + (k - emLen);
    if (em[emLen - 1] != 0xBC) return false;
    const unsigned topBits = unsigned(8 * emLen - emBits);
    if (topBits && (em[0] >> (8 - topBits)) != 0) return false;
    uint8_t* db = em;
    const size_t dbLength = emLen - hLen - 1;
    const uint8_t* h = em + dbLength;
    RsaMgf1(hLen, db, dbLength, h, hLen);
    if (topBits) db[0] &= uint8_t(0xFF >> topBits);
    const size_t one = dbLength - sLen - 1;
    for (size_t i = 0; i < one; ++i)
        if (db[i] != 0) return false;
    if (db[one] != 0x01) return false;
    // H' = Hash(00 x 8 || mHash || salt)
    RsaHasher hasher(hLen);
    const uint8_t zeros[8] = {};
    hasher.Update(zeros, 8);
    hasher.Update(mHash, hLen);
    hasher.Update(db + one + 1, sLen);
    uint8_t check[64];
    hasher.Final(check);
    return std::memcmp(check, h, hLen) == 0;
}

// ---- Private key -------------------------------------------------------------------------------

void RsaPrivateKey::SetSize() {
    const BigNumber n = p * q;
    size = n.ByteCount();
    bits = n.BitLength();
}

bool RsaPrivateKey::Set(const BigNumber& p_, const BigNumber& q_, const BigNumber& e_) {
    p = p_;
    q = q_;
    e = e_;
    SetSize();
    return ComputeCrt();
}

void RsaPrivateKey::SetCrt(const BigNumber& p_, const BigNumber& q_, const BigNumber& e_, const BigNumber& dp_,
                           const BigNumber& dq_, const BigNumber& qInv_) {
    p = p_;
    q = q_;
    e = e_;
    dp = dp_;
    dq = dq_;
    qInv = qInv_;
    SetSize();
}

bool RsaPrivateKey::ComputeCrt() {
    BigNumber pm1(p), qm1(q);
    pm1.SubtractValue(1);
    qm1.SubtractValue(1);
    dp = e;
    dq = e;
    qInv = q;
    const bool okP = dp.ModInverse(pm1);
    const bool okQ = dq.ModInverse(qm1);
    const bool okInv = qInv.ModInverse(p);
    return okP && okQ && okInv;
}

RsaPublicKey RsaPrivateKey::PublicKey() const {
    RsaPublicKey key;
    key.Set(p * q, e);
    return key;
}

namespace {

// Garner: the number modulo p q that is m1 modulo p and m2 modulo q, h = (m1 - m2) qInv mod p,
// m2 + h q; m1 is overwritten with it.
void CombineHalves(BigNumber& m1, const BigNumber& m2, const BigNumber& p, const BigNumber& q, const BigNumber& qInv) {
    BigNumber h(m2);
    h.Mod(p);
    if (m1.LessThan(h)) m1.Add(p);
    m1.Subtract(h);
    m1.Multiply(qInv);
    m1.Mod(p);
    m1.Multiply(q);
    m1.Add(m2);
    m1.Mod(p * q);
}

// inverse := r^-1 mod n and true, or false when r has no inverse. The inverses modulo p and q
// (two inversions of half the size cost about half as much as one of the full size) are combined
// as the private operation combines its halves, and the result is checked, so that CRT values
// that do not belong to the key only cost the full inversion.
bool BlindingInverse(const BigNumber& r, const BigNumber& n, const RsaPrivateKey& key, BigNumber& inverse) {
    BigNumber modQ(r);
    inverse = r;
    if (inverse.ModInverse(key.p) && modQ.ModInverse(key.q)) {
        CombineHalves(inverse, modQ, key.p, key.q, key.qInv);
        BigNumber check(inverse);
        check.Multiply(r);
        check.Mod(n);
        if (check.Equals(1u)) return true;
    }
    inverse = r;
    return inverse.ModInverse(n);
}

}  // namespace

void RsaPrivateKey::Apply(BigNumber& x) const {
    // Garner: m1 = x^dp mod p, m2 = x^dq mod q, combined.
    BigNumber m1(x), m2(x);
    ModExpPair(m1, dp, p, m2, dq, q);
    CombineHalves(m1, m2, p, q, qInv);
    x = std::move(m1);
}

bool RsaPrivateKey::ApplyBlinded(BigNumber& x) const {
    const BigNumber n = p * q;
    if (n.LessOrEqual(BigNumber(1u)) || !x.LessThan(n)) {
        x.SetValue(0);
        return false;
    }
    // r below n and invertible modulo n; for a real key nearly every draw is.
    BigNumber r, rInverse;
    for (int tries = 0;; ++tries) {
        if (tries == 64) {
            x.SetValue(0);
            return false;
        }
        r.SecretRandom(n.BitLength() + 64);
        r.Mod(n);
        if (!r.IsZero() && BlindingInverse(r, n, *this, rInverse)) break;
    }
    // blinded = x r^e; its CRT result is x^d r.
    BigNumber blinded(r);
    blinded.ModExp(e, n);
    blinded.Multiply(x);
    blinded.Mod(n);
    BigNumber y(blinded);
    Apply(y);
    BigNumber check(y);
    check.ModExp(e, n);
    if (!check.Equals(blinded)) {
        x.SetValue(0);
        return false;
    }
    y.Multiply(rInverse);
    y.Mod(n);
    x = std::move(y);
    return true;
}

bool RsaPrivateKey::Seal(const uint8_t* em, uint8_t* out) const {
    BigNumber m;
    m.SetBytes(em, size_t(size));
    if (!ApplyBlinded(m)) return false;
    m.GetBytes(out, size_t(size));
    return true;
}

bool RsaPrivateKey::Open(const uint8_t* cipher, uint8_t* em) const {
    BigNumber c;
    c.SetBytes(cipher, size_t(size));
    if (!ApplyBlinded(c)) return false;
    c.GetBytes(em, size_t(size));
    return true;
}

bool RsaPrivateKey::DecryptPkcs1(const uint8_t* cipher, uint8_t* out, size_t& capacity) const {
    const size_t k = size_t(size);
    if (k < 11) {
        capacity = 0;
        return false;
    }
    Secret em(k);
    const bool opened = Open(cipher, em.data());
    // The whole block is examined whatever it holds, so that the time taken does not tell where
    // the padding went wrong.
    uint32_t good = IsZeroMask(em[0]) & EqualMask(em[1], 2);
    uint32_t found = 0;
    uint32_t zeroIndex = 0;
    for (size_t i = 2; i < k; ++i) {
        const uint32_t isZero = IsZeroMask(em[i]);
        zeroIndex |= ~found & isZero & uint32_t(i);
        found |= isZero;
    }
    good &= found & ~LessMask(zeroIndex, 10);
    const uint32_t length = uint32_t(k) - zeroIndex - 1;
    good &= ~LessMask(uint32_t(capacity), length);
    if (!opened || !good) {
        capacity = 0;
        return false;
    }
    CopyBytes(out, em.data() + zeroIndex + 1, length);
    capacity = length;
    return true;
}

bool RsaPrivateKey::DecryptOaep(size_t hLen, const uint8_t* cipher, const uint8_t* label, size_t labelLength,
                                uint8_t* out, size_t& capacity) const {
    const size_t k = size_t(size);
    const size_t room = capacity;
    capacity = 0;
    if (!ValidHashLength(hLen) || k < 2 * hLen + 2) return false;
    Secret em(k);
    if (!Open(cipher, em.data())) return false;
    uint8_t* seed = em.data() + 1;
    uint8_t* db = em.data() + 1 + hLen;
    const size_t dbLength = k - hLen - 1;
    RsaMgf1(hLen, seed, hLen, db, dbLength);
    RsaMgf1(hLen, db, dbLength, seed, hLen);
    uint8_t lHash[64];
    RsaHash(label, labelLength, lHash, hLen);
    // Checked without early exits: EM[0] = 0, the label hash, zeros up to the 01 byte.
    uint32_t good = IsZeroMask(em[0]);
    for (size_t i = 0; i < hLen; ++i) good &= EqualMask(db[i], lHash[i]);
    uint32_t found = 0, oneIndex = 0;
    for (size_t i = hLen; i < dbLength; ++i) {
        const uint32_t isOne = EqualMask(db[i], 1);
        const uint32_t isZero = IsZeroMask(db[i]);
        oneIndex |= ~found & isOne & uint32_t(i);
        good &= found | isOne | isZero;
        found |= isOne;
    }
    good &= found;
    const uint32_t length = uint32_t(dbLength) - oneIndex - 1;
    good &= ~LessMask(uint32_t(room), length);
    if (!good) return false;
    CopyBytes(out, db + oneIndex + 1, length);
    capacity = length;
    return true;
}

bool RsaPrivateKey::SignPkcs1(const uint8_t* hash, size_t hLen, uint8_t* out) const {
    const size_t k = size_t(size);
    Secret em(k);
    return EncodePkcs1Signature(hash, hLen, em.data(), k) && Seal(em.data(), out);
}

bool RsaPrivateKey::SignPss(const uint8_t* mHash, size_t hLen, size_t sLen, uint8_t* out, const uint8_t* salt) const {
    const size_t k = size_t(size);
    const size_t emBits = size_t(bits) - 1;
    const size_t emLen = (emBits + 7) / 8;
    if (!ValidHashLength(hLen) || emLen < hLen + sLen + 2) return false;
    Secret buffer(k);
    uint8_t* em = buffer.data() + (k - emLen);
    const size_t dbLength = emLen - hLen - 1;
    uint8_t* db = em;
    uint8_t* h = em + dbLength;
    uint8_t* saltAt = db + dbLength - sLen;
    if (salt)
        CopyBytes(saltAt, salt, sLen);
    else
        SecretRandomGetBytes(saltAt, sLen);
    // H = Hash(00 x 8 || mHash || salt); DB = 00.. || 01 || salt, masked with MGF1(H).
    RsaHasher hasher(hLen);
    const uint8_t zeros[8] = {};
    hasher.Update(zeros, 8);
    hasher.Update(mHash, hLen);
    hasher.Update(saltAt, sLen);
    hasher.Final(h);
    db[dbLength - sLen - 1] = 0x01;
    RsaMgf1(hLen, db, dbLength, h, hLen);
    const unsigned topBits = unsigned(8 * emLen - emBits);
    if (topBits) db[0] &= uint8_t(0xFF >> topBits);
    em[emLen - 1] = 0xBC;
    return Seal(buffer.data(), out);
}

}  // namespace crypto
