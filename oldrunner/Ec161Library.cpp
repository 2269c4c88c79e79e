// The EC-161 library: curve parameters, keys, key agreement and Nyberg-Rueppel signatures over
// GF(2^168) built as a tower over GF(2^7), in the element, key and signature formats that the
// cards share. The field and point arithmetic are the kit's own EC-161 code.
#include "crypto/EC161.h"
#include "oldrunner/LibraryArguments.h"
#include "oldrunner/Libraries.h"
#include "oldrunner/TerminalMachine.h"

#include <algorithm>

namespace oldrunner {

// The library's curve: its cofactor is 0 while none is set.
struct Ec161State {
    crypto::EC161Curve curve;
};

namespace {

using crypto::BigNumber;
using crypto::EC161Curve;
using crypto::EC161Field;
using crypto::EC161Point;

constexpr uint16_t kBadCurve = 0x4501, kNoCurve = 0x4502, kNoPrivateKey = 0x4503, kBadArgument = 0x4504;
constexpr size_t kScalarSize = EC161Curve::ScalarSize, kPointSize = EC161Curve::PointSize;

EC161Curve& Curve(TerminalMachine& m) {
    if (!m.ec161) m.ec161 = std::make_shared<Ec161State>();
    return m.ec161->curve;
}

BigNumber FromBigEndian(const uint8_t* bytes, size_t length) {
    BigNumber v;
    v.SetBytes(bytes, length);
    return v;
}

// (a - b) mod n for a, b below n.
BigNumber SubtractMod(BigNumber a, const BigNumber& b, const BigNumber& n) {
    if (a.LessThan(b)) a.Add(n);
    a.Subtract(b);
    return a;
}

BigNumber PrivateKey(const TerminalMachine& m) {
    uint8_t bytes[kScalarSize];
    m.CopyFromMemory(m.ec161PrivateAddress, bytes, sizeof bytes);
    return FromBigEndian(bytes, sizeof bytes);
}

int Failed(TerminalMachine& m, uint16_t error) {
    m.SetLibraryError(error);
    return kStepDone;
}

int SetCurve(TerminalMachine& m) {
    EC161Curve& c = Curve(m);
    uint8_t block[EC161Curve::RecordSize];
    m.CopyFromMemory(uint16_t(m.sp - sizeof block), block, sizeof block);
    const uint8_t zeros[kScalarSize] = {};
    auto finish = [&](uint16_t error) {
        if (error) m.SetLibraryError(error);
        m.CopyToMemory(m.ec161PrivateAddress, zeros, sizeof zeros);
        return kStepDone;
    };
    const BigNumber n = FromBigEndian(block + 22, kScalarSize);
    const uint8_t h = block[43];
    // a is a GF(2^7) coefficient: a byte of 128 or more is no field element.
    if (block[0] > 0x7F || !EC161Curve::OrderFitsField(n, h)) return finish(kBadCurve);
    // a, b, n and h stand from here on, even when the base point or the cofactor fails.
    c.a0 = block[0];
    c.h = h;
    c.math.a = {};
    c.math.a[11] = block[0];
    EC161Field::Unpack(c.math.b, block + 1);
    c.math.n = n;
    c.math.g = {};
    c.m = EC161Curve::CofactorMultiplier(n, h);
    EC161Point g(&c);
    if (!g.SetCompressed(block + 44) || g.IsInfinity()) return finish(kBadCurve);
    EC161Point ng = g;
    ng.Multiply(n);
    if (!ng.IsInfinity() || c.m == 0) return finish(kBadCurve);
    c.math.g = g.Value();
    return finish(0);
}

int MakeKeys(TerminalMachine& m) {
    const EC161Curve& c = Curve(m);
    if (!c.IsSet()) return Failed(m, kNoCurve);
    const auto material = LibraryArguments{m}.Bytes(1);
    BigNumber d = FromBigEndian(material.data(), material.size());
    d.Mod(c.n());
    if (d.IsZero()) return Failed(m, kBadArgument);
    uint8_t key[kScalarSize], point[kPointSize];
    d.GetBytes(key, sizeof key);
    EC161Point w = c.G();
    w.Multiply(d);
    w.GetCompressed(point);
    m.CopyToMemory(m.ec161PrivateAddress, key, sizeof key);
    m.CopyToMemory(m.ec161PublicAddress, point, sizeof point);
    return kStepDone;
}

// The peer's point from its 22 bytes; false when the length is wrong or x is no curve point's.
bool PeerPoint(const std::vector<uint8_t>& bytes, EC161Point& p) {
    return bytes.size() == kPointSize && p.SetCompressed(bytes.data());
}

int SharedSecret(TerminalMachine& m) {
    const EC161Curve& c = Curve(m);
    if (!c.IsSet()) return Failed(m, kNoCurve);
    const BigNumber d = PrivateKey(m);
    if (d.IsZero()) return Failed(m, kNoPrivateKey);
    const LibraryArguments args{m};
    EC161Point w(&c);
    if (!PeerPoint(args.Bytes(1), w)) return Failed(m, kBadArgument);
    // k = d (mod n) and k = 0 (mod h): the cofactor's part of the peer's point drops out.
    BigNumber k = c.n();
    k.MultiplyValue(d.ModValue(c.h) * c.m % c.h);
    k.Add(d);
    w.Multiply(k);
    uint8_t x[kScalarSize];
    EC161Field::Pack(x, w.x);
    return args.Store(2, x, sizeof x);
}

int Sign(TerminalMachine& m, bool hashFirst) {
    const EC161Curve& c = Curve(m);
    const LibraryArguments args{m};
    const auto message = args.MessageOrDigest(1, hashFirst);
    if (message.size() != EC161Curve::HashSize) return Failed(m, kBadArgument);
    if (!c.IsSet()) return Failed(m, kNoCurve);
    const BigNumber d = PrivateKey(m);
    if (d.IsZero()) return Failed(m, kNoPrivateKey);
    // The nonce comes from the SHA-1 library's generator, whose state is the program's.
    if (!m.hasSha1Seed || !m.hasSha1Counter) return Failed(m, kBadArgument);
    const BigNumber e = FromBigEndian(message.data(), message.size());
    uint8_t nonce[EC161Curve::RandomSize];
    m.Sha1Random(nonce);
    std::reverse(std::begin(nonce), std::end(nonce));  // read least significant byte first
    BigNumber k = FromBigEndian(nonce, sizeof nonce);
    BigNumber r;
    for (;;) {
        EC161Point p = c.G();
        p.Multiply(k);
        r = EC161Curve::Integer(p.x);
        r.Add(e);
        r.Mod(c.n());
        if (!r.IsZero()) break;
        k.AddValue(1);
    }
    BigNumber dr = d;
    dr.Multiply(r);
    dr.Mod(c.n());
    k.Mod(c.n());
    const BigNumber s = SubtractMod(k, dr, c.n());
    uint8_t out[EC161Curve::SignatureSize];
    r.GetBytes(out, kScalarSize);
    s.GetBytes(out + kScalarSize, kScalarSize);
    return args.Store(2, out, sizeof out);
}

int Verify(TerminalMachine& m) {
    const EC161Curve& c = Curve(m);
    const LibraryArguments args{m};
    const uint16_t result = uint16_t(m.sp - 11);
    m.SetWord(result, 0);
    if (!c.IsSet()) return Failed(m, kNoCurve);
    const auto signature = args.Bytes(3), hash = args.Bytes(2), key = args.Bytes(1);
    EC161Point w(&c);
    if (signature.size() != EC161Curve::SignatureSize || hash.size() != EC161Curve::HashSize ||
        !PeerPoint(key, w))
        return Failed(m, kBadArgument);
    BigNumber r = FromBigEndian(signature.data(), kScalarSize);
    if (r.IsZero()) return kStepDone;
    const BigNumber s = FromBigEndian(signature.data() + kScalarSize, kScalarSize);
    EC161Point q = c.G();
    q.Multiply(s);
    w.Multiply(r);
    q.Add(w);
    BigNumber v = EC161Curve::Integer(q.x);
    v.Mod(c.n());
    r.Mod(c.n());
    if (SubtractMod(r, v, c.n()).Equals(FromBigEndian(hash.data(), hash.size()))) m.SetWord(result, 0xFFFF);
    return kStepDone;
}

int MultiplyBase(TerminalMachine& m) {
    const EC161Curve& c = Curve(m);
    if (!c.IsSet()) return Failed(m, kNoCurve);
    const LibraryArguments args{m};
    const auto scalar = args.Bytes(1);
    BigNumber k = FromBigEndian(scalar.data(), scalar.size());
    k.Mod(c.n());
    EC161Point p = c.G();
    p.Multiply(k);
    uint8_t out[2 * kScalarSize];
    EC161Field::Pack(out, p.x);
    EC161Field::Pack(out + kScalarSize, p.y);
    return args.Store(2, out, sizeof out);
}

int Ec161Dispatcher(TerminalMachine& m, uint16_t function) {
    switch (function) {
    case 100: return SetCurve(m);
    case 102: return MakeKeys(m);
    case 200: return SharedSecret(m);
    case 201: return Sign(m, false);
    case 202: return Verify(m);
    case 203: return Sign(m, true);
    case 300: return MultiplyBase(m);
    default: return m.Raise(pcBadLibraryCall);
    }
}

}  // namespace

LibraryData::Dispatcher Ec161Library() { return Ec161Dispatcher; }

}  // namespace oldrunner
