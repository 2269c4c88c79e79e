#include "crypto/Rsa.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cardcomm/Random.h"
#include "cardcomm/SecureWipe.h"
#include "crypto/RsaHasher.h"

namespace crypto {

namespace {

using cardcomm::ProcessRandomGetBytes;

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

// Montgomery arithmetic on 64-bit limbs for the private operation, the hot path of RSA: R is
// 2^(64 k) for a modulus of k limbs, and products run word-interleaved (CIOS) with 128-bit
// intermediate sums.
class Montgomery64 {
public:
    explicit Montgomery64(const BigNumber& modulus) : k_((size_t(modulus.length) + 1) / 2), n_(Limbs(modulus, k_)) {
        // n0 = -n^-1 mod 2^64 by Newton's iteration.
        uint64_t inverse = 1;
        for (int i = 0; i < 6; ++i) inverse *= 2 - n_[0] * inverse;
        n0_ = 0 - inverse;
        t_.resize(k_ + 2);
    }

    size_t Size() const { return k_; }

    // The limbs of a number below the modulus, least significant first.
    static std::vector<uint64_t> Limbs(const BigNumber& v, size_t k) {
        std::vector<uint64_t> out(k, 0);
        for (int i = 0; i < v.length && size_t(i / 2) < k; ++i) out[size_t(i / 2)] |= uint64_t(v.words[i]) << (32 * (i % 2));
        return out;
    }
    static BigNumber Number(const std::vector<uint64_t>& limbs) {
        std::vector<uint32_t> words;
        for (uint64_t l : limbs) {
            words.push_back(uint32_t(l));
            words.push_back(uint32_t(l >> 32));
        }
        return BigNumber(int(words.size()), words.data());
    }

    // r := a b R^-1 mod n, fully reduced; r may be a or b.
    void Multiply(uint64_t* r, const uint64_t* a, const uint64_t* b) {
        using u128 = unsigned __int128;
        const size_t k = k_;
        uint64_t* t = t_.data();
        std::fill(t, t + k + 2, 0);
        for (size_t i = 0; i < k; ++i) {
            uint64_t carry = 0;
            const uint64_t bi = b[i];
            for (size_t j = 0; j < k; ++j) {
                const u128 s = u128(a[j]) * bi + t[j] + carry;
                t[j] = uint64_t(s);
                carry = uint64_t(s >> 64);
            }
            u128 s = u128(t[k]) + carry;
            t[k] = uint64_t(s);
            t[k + 1] = uint64_t(s >> 64);
            const uint64_t m = t[0] * n0_;
            s = u128(m) * n_[0] + t[0];
            carry = uint64_t(s >> 64);
            for (size_t j = 1; j < k; ++j) {
                s = u128(m) * n_[j] + t[j] + carry;
                t[j - 1] = uint64_t(s);
                carry = uint64_t(s >> 64);
            }
            s = u128(t[k]) + carry;
            t[k - 1] = uint64_t(s);
            t[k] = t[k + 1] + uint64_t(s >> 64);
        }
        // t < 2n: subtract n once when t >= n.
        uint64_t borrow = 0;
        for (size_t j = 0; j < k; ++j) {
            const u128 d = u128(t[j]) - n_[j] - borrow;
            r[j] = uint64_t(d);
            borrow = uint64_t(d >> 64) & 1;
        }
        if (t[k] < borrow) std::copy(t, t + k, r);
    }

private:
    size_t k_;
    std::vector<uint64_t> n_;
    uint64_t n0_ = 0;
    std::vector<uint64_t> t_;
};

// x := x^e mod m for an odd m, in Montgomery form with a fixed 4-bit window.
void ModExpOdd(BigNumber& x, const BigNumber& exponent, const BigNumber& modulus) {
    Montgomery64 m(modulus);
    const size_t k = m.Size();
    // Into Montgomery form: x R mod m, and R mod m for 1.
    BigNumber xr(x);
    xr.Mod(modulus);
    xr.ShiftLeft(int(64 * k));
    xr.Mod(modulus);
    BigNumber one(1u);
    one.ShiftLeft(int(64 * k));
    one.Mod(modulus);
    std::vector<std::vector<uint64_t>> table(16);
    table[0] = Montgomery64::Limbs(one, k);
    table[1] = Montgomery64::Limbs(xr, k);
    for (size_t i = 2; i < 16; ++i) {
        table[i].resize(k);
        m.Multiply(table[i].data(), table[i - 1].data(), table[1].data());
    }
    std::vector<uint64_t> result = table[0];
    const int top = (exponent.BitLength() + 3) / 4 * 4;
    for (int bit = top - 4; bit >= 0; bit -= 4) {
        for (int s = 0; s < 4; ++s) m.Multiply(result.data(), result.data(), result.data());
        const int digit = exponent.TestBit(bit + 3) << 3 | exponent.TestBit(bit + 2) << 2 |
                          exponent.TestBit(bit + 1) << 1 | exponent.TestBit(bit);
        m.Multiply(result.data(), result.data(), table[size_t(digit)].data());
    }
    // Out of Montgomery form: multiply by 1.
    std::vector<uint64_t> plain(k, 0);
    plain[0] = 1;
    m.Multiply(result.data(), result.data(), plain.data());
    x = Montgomery64::Number(result);
    for (auto& limbs : table) cardcomm::SecureWipe(limbs.data(), limbs.size() * sizeof(uint64_t));
    cardcomm::SecureWipe(result.data(), result.size() * sizeof(uint64_t));
}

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
    ProcessRandomGetBytes(em.data() + 2, ps);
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
        ProcessRandomGetBytes(maskedSeed, hLen);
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

void RsaPrivateKey::Apply(BigNumber& x) const {
    // Garner: m1 = x^dp mod p, m2 = x^dq mod q, h = (m1 - m2) qInv mod p, x = m2 + h q.
    BigNumber m1(x), m2(x);
    if (p.TestBit(0))
        ModExpOdd(m1, dp, p);
    else
        m1.ModExp(dp, p);
    if (q.TestBit(0))
        ModExpOdd(m2, dq, q);
    else
        m2.ModExp(dq, q);
    BigNumber h(m2);
    h.Mod(p);
    if (m1.LessThan(h)) m1.Add(p);
    m1.Subtract(h);
    m1.Multiply(qInv);
    m1.Mod(p);
    m1.Multiply(q);
    m1.Add(m2);
    m1.Mod(p * q);
    x = std::move(m1);
}

void RsaPrivateKey::Seal(const uint8_t* em, uint8_t* out) const {
    BigNumber m;
    m.SetBytes(em, size_t(size));
    Apply(m);
    m.GetBytes(out, size_t(size));
}

bool RsaPrivateKey::Open(const uint8_t* cipher, uint8_t* em) const {
    BigNumber c;
    c.SetBytes(cipher, size_t(size));
    if (!c.LessThan(p * q)) return false;
    Apply(c);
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
    if (!EncodePkcs1Signature(hash, hLen, em.data(), k)) return false;
    Seal(em.data(), out);
    return true;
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
        ProcessRandomGetBytes(saltAt, sLen);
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
    Seal(buffer.data(), out);
    return true;
}

}  // namespace crypto
