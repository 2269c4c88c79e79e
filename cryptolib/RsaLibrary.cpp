// The RSA library (0xC4) of terminal programs. Sub-codes 0-10 pass keys as big numbers (a public
// key as n and e, a private key as p, q and e, from which each call computes the CRT values);
// sub-codes 100-112 pass keys as BER-TLV strings; 120 and 121 are utilities. Keeps no state.
//
// Private operations refuse an x that is not below n (LibError 0x4401): the CRT result of a
// larger x would silently be that of x mod n.
#include <vector>

#include "cryptolib/LibraryFrame.h"
#include "crypto/Rsa.h"
#include "machine/BerTlv.h"

using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

enum RsaError : uint8_t {
    rsaBadArgument = 1,
    rsaTooLong = 2,
    rsaBadKey = 3,
    rsaKeyTooSmall = 4,
};

constexpr size_t kDecryptCapacity = 32768;

void Fail(machine::TerminalMachine& m, uint8_t code) { SetLibError(m, lePrefixRSA, code); }

BigNumber Number(machine::TerminalMachine& m, uint32_t slot) {
    BigNumber v;
    GetBigNumber(m, slot, v);
    return v;
}

RsaPublicKey PublicFrom(machine::TerminalMachine& m, uint32_t nSlot, uint32_t eSlot) {
    RsaPublicKey key;
    key.Set(Number(m, nSlot), Number(m, eSlot));
    return key;
}

// p, q, e at three consecutive string slots, p deepest.
RsaPrivateKey PrivateFrom(machine::TerminalMachine& m, uint32_t pSlot) {
    RsaPrivateKey key;
    key.Set(Number(m, pSlot), Number(m, pSlot - 4), Number(m, pSlot - 8));
    return key;
}

// ---- Key strings -------------------------------------------------------------------------------

// The INTEGERs of a SEQUENCE: false when the string does not start with a SEQUENCE holding at
// least `count` INTEGERs (exactly `count` when exact), or a header cannot be read.
bool ReadIntegers(const std::vector<uint8_t>& text, size_t count, bool exact, std::vector<BigNumber>& out) {
    try {
        machine::TlvCursor outer{0, uint32_t(text.size())};
        uint32_t tag = 0;
        if (!machine::TlvGetHeader(text.data(), outer, tag) || tag != 0x30) return false;
        machine::TlvCursor inner = outer;
        out.clear();
        for (;;) {
            machine::TlvCursor item = inner;
            if (!machine::TlvGetHeader(text.data(), item, tag)) break;
            // Anything after the last INTEGER wanted: refused for an exact count, else ignored.
            if (out.size() == count) {
                if (exact) return false;
                break;
            }
            if (tag != 0x02) return false;
            BigNumber v;
            v.SetBytes(text.data() + item.position, item.count);
            out.push_back(std::move(v));
            const uint32_t next = item.position + item.count;
            inner.count -= next - inner.position;
            inner.position = next;
        }
        return out.size() == count;
    } catch (const machine::TLVException&) {
        return false;
    }
}

// A public key string: SEQUENCE { n, e }; n must not be 0.
bool ReadPublicKey(machine::TerminalMachine& m, uint32_t slot, RsaPublicKey& key) {
    std::vector<BigNumber> v;
    if (!ReadIntegers(GetStringBytes(m, slot), 2, true, v) || v[0].IsZero()) return false;
    key.Set(v[0], v[1]);
    return true;
}

// A private key string: SEQUENCE { bits, p, q, e, dp, dq, qInv }, the first skipped. p and q
// must be above 1, so that the CRT arithmetic has moduli to work with.
bool ReadPrivateKey(machine::TerminalMachine& m, uint32_t slot, RsaPrivateKey& key) {
    std::vector<BigNumber> v;
    if (!ReadIntegers(GetStringBytes(m, slot), 7, false, v)) return false;
    if (v[1].LessThanValue(2) || v[2].LessThanValue(2)) return false;
    key.SetCrt(v[1], v[2], v[3], v[4], v[5], v[6]);
    return true;
}

void PutInteger(std::vector<uint8_t>& out, const BigNumber& v) {
    std::vector<uint8_t> bytes(size_t(v.ByteCount()));
    v.GetBytes(bytes.data(), bytes.size());
    if (!bytes.empty() && (bytes[0] & 0x80)) bytes.insert(bytes.begin(), 0x00);
    uint8_t header[8];
    const int n = machine::TlvPutHeader(header, sizeof header, 0x02, uint32_t(bytes.size()));
    out.insert(out.end(), header, header + n);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void StoreSequence(machine::TerminalMachine& m, uint32_t slot, const std::vector<const BigNumber*>& values) {
    std::vector<uint8_t> body;
    for (const BigNumber* v : values) PutInteger(body, *v);
    uint8_t header[8];
    const int n = machine::TlvPutHeader(header, sizeof header, 0x30, uint32_t(body.size()));
    body.insert(body.begin(), header, header + n);
    StoreBytes(m, slot, body.data(), uint32_t(body.size()));
}

void StorePrivateKey(machine::TerminalMachine& m, uint32_t slot, const RsaPrivateKey& key) {
    const BigNumber bits(uint32_t(key.bits));
    StoreSequence(m, slot, {&bits, &key.p, &key.q, &key.e, &key.dp, &key.dq, &key.qInv});
}

// ---- Routines ----------------------------------------------------------------------------------

// 0 and 100: result SP-8, n SP-6, rounds SP-2.
void ProbablePrime(machine::TerminalMachine& m, bool defaultRounds) {
    SetIntegerSlot(m, 8, 0);
    int rounds = GetIntegerSlot(m, 2);
    if (rounds < 0 || (rounds == 0 && !defaultRounds)) return Fail(m, rsaBadArgument);
    const BigNumber n = Number(m, 6);
    if (rounds == 0) {
        rounds = MillerRabinRounds(n.BitLength());
        SetIntegerSlot(m, 2, int16_t(rounds));
    }
    if (n.IsProbablePrime(rounds)) SetIntegerSlot(m, 8, -1);
}

// 120: result SP-8, length SP-4, top SP-2.
void RandomPrime(machine::TerminalMachine& m) {
    const int length = GetIntegerSlot(m, 4);
    const uint16_t top = uint16_t(GetIntegerSlot(m, 2));
    if (length <= 2 || top < 0x100) return Fail(m, rsaBadArgument);
    const int bits = 8 * length;
    BigNumber candidate;
    do {
        candidate.SecretRandom(bits);
        for (int i = 0; i < 16; ++i) candidate.SetBit(bits - 16 + i, (top >> i) & 1);
        candidate.SetBit(0, true);
    } while (!candidate.IsProbablePrimeKey(0));
    StoreBigNumber(m, candidate, 8);
}

// 1: bits SP-16, eBits SP-14, p SP-12, q SP-8, e SP-4.
void GenerateKey(machine::TerminalMachine& m) {
    const int bits = GetIntegerSlot(m, 16), eBits = GetIntegerSlot(m, 14);
    RsaPrivateKey key;
    if (bits <= 15)
        Fail(m, rsaKeyTooSmall);
    else if (eBits <= 7)
        Fail(m, rsaBadArgument);
    else
        key.Generate(bits, 0, eBits, BigNumber());
    StoreBigNumber(m, key.p, 12);
    StoreBigNumber(m, key.q, 8);
    StoreBigNumber(m, key.e, 4);
}

// 2: n SP-12, p SP-8, q SP-4.
void Modulus(machine::TerminalMachine& m) {
    BigNumber n = Number(m, 8) * Number(m, 4);
    if (n.ByteCount() > MaxBigNumberBytes) {
        Fail(m, rsaTooLong);
        n.SetValue(0);
    }
    StoreBigNumber(m, n, 12);
}

void PrivateOperation(machine::TerminalMachine& m, uint32_t xSlot, const RsaPrivateKey& key) {
    BigNumber x = Number(m, xSlot);
    if (!x.LessThan(key.p * key.q)) return Fail(m, rsaBadArgument);
    // A result that fails its check is never handed out: the key does not hold together.
    if (!key.ApplyBlinded(x)) return Fail(m, rsaBadKey);
    StoreBigNumber(m, x, xSlot);
}

void PublicOperation(machine::TerminalMachine& m, uint32_t xSlot, const RsaPublicKey& key) {
    BigNumber x = Number(m, xSlot);
    key.Apply(x);
    StoreBigNumber(m, x, xSlot);
}

void StoreSized(machine::TerminalMachine& m, uint32_t slot, const std::vector<uint8_t>& bytes) {
    StoreBytes(m, slot, bytes.data(), uint32_t(bytes.size()));
}

// Signing (5, 105): the hash selects the scheme's hash by its length.
void SignPkcs1(machine::TerminalMachine& m, const RsaPrivateKey& key, uint32_t hashSlot, uint32_t outSlot,
               bool tlv) {
    const std::vector<uint8_t> hash = GetStringBytes(m, hashSlot);
    const size_t hLen = hash.size();
    if (tlv ? !(hLen == 20 || hLen == 28 || hLen == 32 || hLen == 48 || hLen == 64) : hLen != 20)
        return Fail(m, rsaBadArgument);
    std::vector<uint8_t> signature(size_t(key.size));
    if (!key.SignPkcs1(hash.data(), hLen, signature.data())) return Fail(m, tlv ? rsaBadArgument : rsaKeyTooSmall);
    StoreSized(m, outSlot, signature);
}

// Verification (6, 106): result, hash, key, signature.
void VerifyPkcs1(machine::TerminalMachine& m, const RsaPublicKey& key, uint32_t resultSlot, uint32_t hashSlot,
                 uint32_t signatureSlot, bool tlv) {
    SetIntegerSlot(m, resultSlot, 0);
    const std::vector<uint8_t> hash = GetStringBytes(m, hashSlot), signature = GetStringBytes(m, signatureSlot);
    if ((!tlv && hash.size() != 20) || signature.size() != size_t(key.size)) return Fail(m, rsaBadArgument);
    if (key.VerifyPkcs1(hash.data(), hash.size(), signature.data()))
        SetIntegerSlot(m, resultSlot, -1);
    else if (tlv)
        Fail(m, rsaBadArgument);
}

// Encryption (7, 9, 107, 109): the message at its slot is replaced by the ciphertext.
void Encrypt(machine::TerminalMachine& m, const RsaPublicKey& key, uint32_t messageSlot, size_t hLen,
             uint32_t labelSlot) {
    const std::vector<uint8_t> message = GetStringBytes(m, messageSlot);
    const size_t size = size_t(key.size);
    std::vector<uint8_t> out(size);
    if (hLen == 0) {
        if (message.size() + 10 >= size) return Fail(m, rsaBadArgument);
        key.EncryptPkcs1(message.data(), message.size(), out.data());
    } else {
        const std::vector<uint8_t> label = GetStringBytes(m, labelSlot);
        if (message.size() + 2 * hLen + 1 >= size ||
            !key.EncryptOaep(hLen, message.data(), message.size(), label.data(), label.size(), out.data()))
            return Fail(m, rsaBadArgument);
    }
    StoreSized(m, messageSlot, out);
}

// Decryption (8, 10, 108, 110): result -1 and the message in place of the data when valid.
void Decrypt(machine::TerminalMachine& m, const RsaPrivateKey& key, uint32_t resultSlot, uint32_t dataSlot,
             size_t hLen, uint32_t labelSlot) {
    SetIntegerSlot(m, resultSlot, 0);
    const std::vector<uint8_t> data = GetStringBytes(m, dataSlot);
    if (data.size() != size_t(key.size)) return Fail(m, rsaBadArgument);
    std::vector<uint8_t> out(kDecryptCapacity);
    size_t length = out.size();
    bool ok;
    if (hLen == 0) {
        ok = key.DecryptPkcs1(data.data(), out.data(), length);
    } else {
        const std::vector<uint8_t> label = GetStringBytes(m, labelSlot);
        ok = key.DecryptOaep(hLen, data.data(), label.data(), label.size(), out.data(), length);
    }
    if (!ok) return;
    StoreBytes(m, dataSlot, out.data(), uint32_t(length));
    SetIntegerSlot(m, resultSlot, -1);
}

bool ValidHash(int hLen) { return hLen == 20 || hLen == 28 || hLen == 32 || hLen == 48 || hLen == 64; }

// 101: bits SP-14, pBits SP-12, eBits SP-10, e SP-8, private key SP-4.
void GenerateKeyString(machine::TerminalMachine& m) {
    const int bits = GetIntegerSlot(m, 14), pBits = GetIntegerSlot(m, 12), eBits = GetIntegerSlot(m, 10);
    const BigNumber e = Number(m, 8);
    if (bits < 0 || eBits < 0) return Fail(m, rsaBadArgument);
    if (bits < 160) return Fail(m, rsaKeyTooSmall);
    if (bits > 4096) return Fail(m, rsaTooLong);
    bool ok = pBits == 0 || (pBits >= 80 && pBits <= 2048 && pBits + 79 < bits && pBits + 2048 >= bits);
    // The exponent's size bounds the primes' sizes: eBits when e is drawn, else e's own length.
    const int exponentBits = eBits != 0 ? eBits : e.BitLength();
    if (eBits != 0 && !e.IsZero()) ok = false;
    ok = ok && bits >= 2 * exponentBits && (pBits == 0 || (pBits >= exponentBits && bits - pBits >= exponentBits));
    // An even e could never be prime to p - 1.
    if (eBits == 0 && !e.IsZero() && !e.TestBit(0)) ok = false;
    if (!ok) return Fail(m, rsaBadArgument);
    RsaPrivateKey key;
    key.Generate(bits, pBits, eBits, e);
    StorePrivateKey(m, 4, key);
}

// 121: p SP-16, q SP-12, e SP-8, private key SP-4.
void KeyFromPrimes(machine::TerminalMachine& m) {
    const BigNumber p = Number(m, 16), q = Number(m, 12), e = Number(m, 8);
    RsaPrivateKey key;
    if (!p.TestBit(0) || !q.TestBit(0) || !e.TestBit(0) || p.Equals(1u) || q.Equals(1u) || !key.Set(p, q, e))
        return Fail(m, rsaBadKey);
    StorePrivateKey(m, 4, key);
}

// The TLV-key routines 102-112: the key string is read first; a bad one sets 0x4403.
void KeyStringRoutine(machine::TerminalMachine& m, uint8_t subCode) {
    // Result Integers start at 0 so that every failure leaves them so.
    switch (subCode) {
        case 106: SetIntegerSlot(m, 14, 0); break;
        case 108: SetIntegerSlot(m, 10, 0); break;
        case 110: case 112: SetIntegerSlot(m, 16, 0); break;
        default: break;
    }
    const bool privateKey = subCode == 102 || subCode == 104 || subCode == 105 || subCode == 108 ||
                            subCode == 110 || subCode == 111;
    const uint32_t keySlot = subCode == 102 || subCode == 105 || subCode == 106 || subCode == 111 || subCode == 112 ? 8 : 4;
    RsaPrivateKey priv;
    RsaPublicKey pub;
    if (privateKey ? !ReadPrivateKey(m, keySlot, priv) : !ReadPublicKey(m, keySlot, pub)) return Fail(m, rsaBadKey);
    switch (subCode) {
        case 102: {
            const RsaPublicKey key = priv.PublicKey();
            StoreSequence(m, 4, {&key.n, &key.e});
            return;
        }
        case 103: return PublicOperation(m, 8, pub);
        case 104: return PrivateOperation(m, 8, priv);
        case 105: return SignPkcs1(m, priv, 12, 4, true);
        case 106: return VerifyPkcs1(m, pub, 14, 12, 4, true);
        case 107: return Encrypt(m, pub, 8, 0, 0);
        case 108: return Decrypt(m, priv, 10, 8, 0, 0);
        case 109: {
            const int hLen = GetIntegerSlot(m, 14);
            if (!ValidHash(hLen)) return Fail(m, rsaBadArgument);
            return Encrypt(m, pub, 12, size_t(hLen), 8);
        }
        case 110: {
            const int hLen = GetIntegerSlot(m, 14);
            if (!ValidHash(hLen)) return Fail(m, rsaBadArgument);
            return Decrypt(m, priv, 16, 12, size_t(hLen), 8);
        }
        case 111: {
            const std::vector<uint8_t> mHash = GetStringBytes(m, 14);
            const int sLen = GetIntegerSlot(m, 10);
            std::vector<uint8_t> signature(size_t(priv.size));
            if (sLen < 0 || !priv.SignPss(mHash.data(), mHash.size(), size_t(sLen), signature.data()))
                return Fail(m, rsaBadArgument);
            return StoreSized(m, 4, signature);
        }
        default: {  // 112
            const std::vector<uint8_t> mHash = GetStringBytes(m, 14), signature = GetStringBytes(m, 4);
            const int sLen = GetIntegerSlot(m, 10);
            if (signature.size() != size_t(pub.size)) return Fail(m, rsaBadArgument);
            if (sLen >= 0 && pub.VerifyPss(mHash.data(), mHash.size(), size_t(sLen), signature.data()))
                SetIntegerSlot(m, 16, -1);
            return;
        }
    }
}

}  // namespace

void RsaLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    switch (subCode) {
        case 0: ProbablePrime(m, false); return;
        case 100: ProbablePrime(m, true); return;
        case 120: RandomPrime(m); return;
        case 1: GenerateKey(m); return;
        case 2: Modulus(m); return;
        case 3: PublicOperation(m, 12, PublicFrom(m, 8, 4)); return;
        case 4: PrivateOperation(m, 16, PrivateFrom(m, 12)); return;
        case 5: SignPkcs1(m, PrivateFrom(m, 16), 20, 4, false); return;
        case 6: VerifyPkcs1(m, PublicFrom(m, 12, 8), 18, 16, 4, false); return;
        case 7: Encrypt(m, PublicFrom(m, 8, 4), 12, 0, 0); return;
        case 8: Decrypt(m, PrivateFrom(m, 12), 18, 16, 0, 0); return;
        case 9: Encrypt(m, PublicFrom(m, 8, 4), 16, 20, 12); return;
        case 10: Decrypt(m, PrivateFrom(m, 12), 22, 20, 20, 16); return;
        case 101: GenerateKeyString(m); return;
        case 121: KeyFromPrimes(m); return;
        default:
            if (subCode >= 102 && subCode <= 112) return KeyStringRoutine(m, subCode);
            m.RaisePCodeError(pcBadLibraryCall);
    }
}

}  // namespace crypto
