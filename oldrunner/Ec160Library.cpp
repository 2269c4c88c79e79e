// The EC-160 library: curve parameters, keys, key agreement and Nyberg-Rueppel signatures over
// GF(2^162), in the key and signature formats that the cards share.
#include "oldrunner/Ec160.h"
#include "oldrunner/LibraryArguments.h"
#include "oldrunner/Libraries.h"
#include "oldrunner/TerminalMachine.h"

#include <cstring>

namespace oldrunner {

namespace {

using ec160::Curve;
using ec160::Element;
using ec160::Point;

constexpr uint16_t kBadCurve = 0x4201, kNoCurve = 0x4202, kNoPrivateKey = 0x4203, kBadArgument = 0x4204;

using Ec160State = ec160::CurveState;

// The state is made on first use with h = 0, which the other calls take as no curve set.
Ec160State& State(TerminalMachine& m) {
    if (!m.ec160) m.ec160 = std::make_shared<Ec160State>();
    return *m.ec160;
}

BigNumber FromBigEndian(const uint8_t* bytes, size_t length) {
    BigNumber v;
    v.SetBytes(bytes, length);
    return v;
}

// Reads the number's 32-bit words from the least significant up and fills the buffer from its end.
// Byte 5 from the end, counted from 0, is bits 8 to 15 of word 1.
void ToBigEndian(const BigNumber& v, uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[length - 1 - i] = uint8_t(v.Word(i / 4) >> (8 * (i % 4)));
}

// x has 162 bits, so the first of the 21 bytes uses its two lowest bits only. Bit 2 (0x04) is free
// to carry the y-bit, and FromExternal does not read it back as part of x.
void Compress(const Point& p, uint8_t* out) {
    p.x.ToExternal(out);
    if (Curve::YBit(p)) out[0] |= 0x04;
}

bool Decompress(const Curve& curve, const uint8_t* bytes, Point& p) {
    return curve.Decompress(Element::FromExternal(bytes), (bytes[0] & 0x04) != 0, p);
}

// x of a point as the number its external form reads.
BigNumber XNumber(const Point& p) {
    uint8_t bytes[ec160::kExternalSize];
    p.x.ToExternal(bytes);
    return FromBigEndian(bytes, sizeof bytes);
}

// (a - b) mod n for a, b below n.
BigNumber SubtractMod(BigNumber a, const BigNumber& b, const BigNumber& n) {
    if (a.LessThan(b)) a.Add(n);
    a.Subtract(b);
    return a;
}

// The 64 bytes below sp are a (1), b (21), n (20), h (1) and the compressed base point (21).
// Success and failure both end in finish, which zeroes the private key, since a key made for
// another curve must not be used with this one.
int SetCurve(TerminalMachine& m) {
    Ec160State& s = State(m);
    uint8_t block[64];
    m.CopyFromMemory(uint16_t(m.sp - 64), block, sizeof block);
    const uint8_t zeros[20] = {};
    auto finish = [&](uint16_t error) {
        if (error) m.SetLibraryError(error);
        m.CopyToMemory(m.ec160PrivateAddress, zeros, sizeof zeros);
        return kStepDone;
    };
    const BigNumber n = FromBigEndian(block + 22, 20);
    const Element b = Element::FromExternal(block + 1);
    const uint8_t h = block[42];
    // The first bytes of b and of the base point may not have bits beyond their formats: 2 bits
    // for b, and 3 for the point with its y-bit. n must have exactly 160 bits; Sign relies on this
    // for its ranges.
    if (block[1] > 3 || n.BitCount() != 160 || h % 2 != 0 || h < 2 || h > 8 || block[43] > 7 || b.IsZero())
        return finish(kBadCurve);
    s.curve = {Element::FromByte(block[0]), b};
    s.n = n;
    s.h = h;
    s.g = {};
    Point g;
    // The base point must lie on the curve, and n times it must be infinity. s.curve, n and h are
    // already stored by then, so they stay when this check fails, with g at infinity.
    if (!Decompress(s.curve, block + 43, g) || g.IsInfinity() || !s.curve.Multiply(n, g).IsInfinity())
        return finish(kBadCurve);
    s.g = g;
    return finish(0);
}

BigNumber PrivateKey(const TerminalMachine& m) {
    uint8_t bytes[20];
    m.CopyFromMemory(m.ec160PrivateAddress, bytes, sizeof bytes);
    return FromBigEndian(bytes, sizeof bytes);
}

int MakeKeys(TerminalMachine& m) {
    const Ec160State& s = State(m);
    if (!s.h) return m.SetLibraryError(kNoCurve), kStepDone;
    const auto material = LibraryArguments{m}.Bytes(1);
    BigNumber d = FromBigEndian(material.data(), material.size());
    d.Mod(s.n);
    if (d.EqualsValue(0)) return m.SetLibraryError(kBadArgument), kStepDone;
    uint8_t key[20], compressed[21];
    ToBigEndian(d, key, sizeof key);
    Compress(s.curve.Multiply(d, s.g), compressed);
    m.CopyToMemory(m.ec160PrivateAddress, key, sizeof key);
    m.CopyToMemory(m.ec160PublicAddress, compressed, sizeof compressed);
    return kStepDone;
}

int SharedSecret(TerminalMachine& m) {
    const Ec160State& s = State(m);
    if (!s.h) return m.SetLibraryError(kNoCurve), kStepDone;
    const BigNumber d = PrivateKey(m);
    if (d.EqualsValue(0)) return m.SetLibraryError(kNoPrivateKey), kStepDone;
    const LibraryArguments args{m};
    const auto key = args.Bytes(1);
    Point w;
    if (key.size() != 21 || !Decompress(s.curve, key.data(), w)) return m.SetLibraryError(kBadArgument), kStepDone;
    // k = d (mod n) and k = 0 (mod h): the cofactor's part of the peer's point drops out.
    BigNumber k(s.n);
    // The multiplier is -d * n modulo h, so k = d * (1 - n^2) modulo h, which is 0 for odd n and h
    // of 2, 4 or 8. With h = 4 and n and d both 3 modulo 4, it is 3 * 1 = 3 and k = 3 * 3 + 3 =
    // 12, or 0 modulo 4.
    k.MultiplyValue((d.ModValue(s.h) * (s.h - s.n.ModValue(s.h))) % s.h);
    k.Add(d);
    uint8_t x[21];
    s.curve.Multiply(k, w).x.ToExternal(x);
    return args.Store(2, x, sizeof x);
}

int Sign(TerminalMachine& m, bool hashFirst) {
    const Ec160State& s = State(m);
    const LibraryArguments args{m};
    const auto message = args.MessageOrDigest(1, hashFirst);
    if (message.size() != 20) return m.SetLibraryError(kBadArgument), kStepDone;
    if (!s.h) return m.SetLibraryError(kNoCurve), kStepDone;
    const BigNumber d = PrivateKey(m);
    if (d.EqualsValue(0)) return m.SetLibraryError(kNoPrivateKey), kStepDone;
    // The nonce comes from the SHA-1 library's generator, whose state is the program's.
    if (!m.hasSha1Seed || !m.hasSha1Counter) return m.SetLibraryError(kBadArgument), kStepDone;
    BigNumber e = FromBigEndian(message.data(), 20);
    // Halving leaves at most 159 bits, so e is below the 160-bit n and can be recovered exactly
    // from a value modulo n. Verify has to halve the hash in the same way.
    e.ShiftRight(1);
    uint8_t nonce[20];
    m.Sha1Random(nonce);
    // Clearing the top bit keeps k below 2^159 and so below n, and setting the low bit of this
    // byte keeps it from being 0.
    nonce[19] = uint8_t((nonce[19] & 0x7F) | 0x01);  // the most significant byte, read backwards
    BigNumber k(nonce, sizeof nonce);
    k.Mod(s.n);
    BigNumber r;
    for (;;) {
        r = XNumber(s.curve.Multiply(k, s.g));
        r.Add(e);
        r.Mod(s.n);
        if (!r.EqualsValue(0)) break;
        k.AddValue(1);
    }
    BigNumber dr = d;
    dr.Multiply(r);
    dr.Mod(s.n);
    BigNumber kn = k;
    kn.Mod(s.n);
    const BigNumber sig = SubtractMod(kn, dr, s.n);
    uint8_t out[40];
    ToBigEndian(r, out, 20);
    ToBigEndian(sig, out + 20, 20);
    return args.Store(2, out, sizeof out);
}

int Verify(TerminalMachine& m) {
    const Ec160State& s = State(m);
    const LibraryArguments args{m};
    const uint16_t result = uint16_t(m.sp - 11);
    // The result starts as false, so each early return leaves a defined answer on the stack. A
    // zero r gives false without a library error.
    m.SetWord(result, 0);
    if (!s.h) return m.SetLibraryError(kNoCurve), kStepDone;
    const auto signature = args.Bytes(3), hash = args.Bytes(2), key = args.Bytes(1);
    if (signature.size() != 40 || hash.size() != 20 || key.size() != 21)
        return m.SetLibraryError(kBadArgument), kStepDone;
    const BigNumber r = FromBigEndian(signature.data(), 20);
    if (r.EqualsValue(0)) return kStepDone;
    const BigNumber sig = FromBigEndian(signature.data() + 20, 20);
    BigNumber e = FromBigEndian(hash.data(), 20);
    e.ShiftRight(1);
    Point w;
    if (!Decompress(s.curve, key.data(), w)) return m.SetLibraryError(kBadArgument), kStepDone;
    // With sig = k - d * r and w = d * g, this sum is k * g, the point whose x Sign added to e.
    // Taking that x from r modulo n therefore gives e back.
    const Point q = s.curve.Add(s.curve.Multiply(sig, s.g), s.curve.Multiply(r, w));
    BigNumber v = XNumber(q);
    v.Mod(s.n);
    BigNumber rn = r;
    rn.Mod(s.n);
    if (SubtractMod(rn, v, s.n).Equals(e)) m.SetWord(result, 0xFFFF);
    return kStepDone;
}

int Ec160Dispatcher(TerminalMachine& m, uint16_t function) {
    switch (function) {
    case 100: return SetCurve(m);
    case 102: return MakeKeys(m);
    case 200: return SharedSecret(m);
    case 201: return Sign(m, false);
    case 202: return Verify(m);
    case 203: return Sign(m, true);
    default: return m.Raise(pcBadLibraryCall);
    }
}

}  // namespace

LibraryData::Dispatcher Ec160Library() { return Ec160Dispatcher; }

}  // namespace oldrunner
