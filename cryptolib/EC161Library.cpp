// The EC161 library (0xC3) of terminal programs: the EC-161 curve, keys, key agreement and
// ECNR signatures over a 20-byte hash. Every point that comes in is decompressed, so it lies on
// the curve; the key agreement clears the cofactor, so a peer point outside the subgroup
// cannot draw bits of the private key out.
#include <vector>

#include "crypto/EC161.h"
#include "cryptolib/LibraryFrame.h"

using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

enum EC161Error : uint8_t {
    ec161Rejected = 1,
    ec161NoCurve = 2,
    ec161KeyZero = 3,
    ec161BadArgument = 4,  // wrong length, not a curve point, or a reduced value of 0
};

struct EC161LibraryState : machine::TerminalMachine::LibraryStateBase {
    EC161Curve curve;
};

void Fail(machine::TerminalMachine& m, uint8_t code) { SetLibError(m, lePrefixEC161, code); }

BigNumber Number(const std::vector<uint8_t>& bytes) {
    BigNumber v;
    v.SetBytes(bytes.data(), bytes.size());
    return v;
}

void SetCurve(machine::TerminalMachine& m, EC161Curve& curve) {
    const uint8_t* record = m.Mem(SlotAddress(m, EC161Curve::RecordSize), EC161Curve::RecordSize);
    if (!curve.SetParameters(record, true)) Fail(m, ec161Rejected);
}

void ReduceValue(machine::TerminalMachine& m, const EC161Curve& curve) {
    const SecretString value(m, 4);
    BigNumber v = Number(value.bytes);
    v.Mod(curve.n());
    if (v.IsZero()) return Fail(m, ec161BadArgument);
    uint8_t out[EC161Curve::ScalarSize];
    v.GetBytes(out, sizeof out);
    StoreBytes(m, 8, out, sizeof out);
}

// The public point d G of the private key at SP-4, or false (nothing stored) when G is not in
// the order-n subgroup.
bool PublicPoint(machine::TerminalMachine& m, const EC161Curve& curve, bool reduce, EC161Point& q) {
    const SecretString key(m, 4);
    BigNumber d = Number(key.bytes);
    if (reduce) d.Mod(curve.n());
    q = curve.G();
    return q.MultiplyReduced(d);
}

void PublicKey(machine::TerminalMachine& m, const EC161Curve& curve) {
    EC161Point q(&curve);
    if (!PublicPoint(m, curve, false, q)) return Fail(m, ec161BadArgument);
    uint8_t out[EC161Curve::PointSize];
    q.GetCompressed(out);
    StoreBytes(m, 8, out, sizeof out);
}

void PublicKeyCoordinates(machine::TerminalMachine& m, const EC161Curve& curve) {
    EC161Point q(&curve);
    if (!PublicPoint(m, curve, true, q)) return Fail(m, ec161BadArgument);
    uint8_t out[2 * EC161Field::PackedSize];
    EC161Field::Pack(out, q.x);
    EC161Field::Pack(out + EC161Field::PackedSize, q.y);
    StoreBytes(m, 8, out, sizeof out);
}

// Key agreement with cofactor clearing: k' = d + n ((m (d mod h)) mod h) is d modulo n and 0
// modulo h, and k' Q by plain double-and-add is the packed x of the agreed point.
void AgreeKey(machine::TerminalMachine& m, const EC161Curve& curve) {
    const SecretString key(m, 4);
    const std::vector<uint8_t> peer = GetStringBytes(m, 8);
    if (key.bytes.size() != EC161Curve::ScalarSize) return Fail(m, ec161BadArgument);
    BigNumber k = Number(key.bytes);
    if (k.IsZero()) return Fail(m, ec161KeyZero);
    EC161Point q(&curve);
    if (peer.size() != EC161Curve::PointSize || !q.SetCompressed(peer.data())) return Fail(m, ec161BadArgument);
    BigNumber multiple(uint32_t(curve.m) * k.ModValue(curve.h) % curve.h);
    multiple.Multiply(curve.n());
    k.Add(multiple);
    q.Multiply(k);
    // A peer point of small order agrees on infinity: no secret to share.
    if (q.IsInfinity()) return Fail(m, ec161BadArgument);
    uint8_t out[EC161Field::PackedSize];
    EC161Field::Pack(out, q.x);
    StoreBytes(m, 12, out, sizeof out);
}

// The 20 random bytes come from the program; the curve extends them (SignatureNonce), so that
// the nonce covers the whole range below n.
void Sign(machine::TerminalMachine& m, const EC161Curve& curve) {
    const std::vector<uint8_t> hash = GetStringBytes(m, 12);
    const SecretString key(m, 8), random(m, 4);
    if (hash.size() != EC161Curve::HashSize || key.bytes.size() != EC161Curve::ScalarSize ||
        random.bytes.size() != EC161Curve::RandomSize)
        return Fail(m, ec161BadArgument);
    if (Number(key.bytes).IsZero()) return Fail(m, ec161KeyZero);
    uint8_t signature[EC161Curve::SignatureSize];
    if (!curve.SignHash(key.bytes.data(), hash.data(), random.bytes.data(), signature))
        return Fail(m, ec161BadArgument);
    StoreBytes(m, 16, signature, sizeof signature);
}

void Verify(machine::TerminalMachine& m, const EC161Curve& curve) {
    SetIntegerSlot(m, 14, 0);
    const std::vector<uint8_t> signature = GetStringBytes(m, 12), hash = GetStringBytes(m, 8),
                               key = GetStringBytes(m, 4);
    EC161Point q(&curve);
    if (signature.size() != EC161Curve::SignatureSize || hash.size() != EC161Curve::HashSize ||
        key.size() != EC161Curve::PointSize || !q.SetCompressed(key.data()))
        return Fail(m, ec161BadArgument);
    if (curve.VerifyHash(q, hash.data(), signature.data())) SetIntegerSlot(m, 14, -1);
}

}  // namespace

void EC161Library(machine::TerminalMachine& m, uint8_t subCode) {
    if (subCode == 0 || subCode > 7) m.RaisePCodeError(pcBadLibraryCall);
    EC161Curve& curve = m.LibraryStateOf<EC161LibraryState>(libEC161).curve;
    if (subCode == 1) return SetCurve(m, curve);
    if (subCode == 6) SetIntegerSlot(m, 14, 0);
    if (!curve.IsSet()) return Fail(m, ec161NoCurve);
    switch (subCode) {
        case 2: return ReduceValue(m, curve);
        case 3: return PublicKey(m, curve);
        case 4: return AgreeKey(m, curve);
        case 5: return Sign(m, curve);
        case 6: return Verify(m, curve);
        default: return PublicKeyCoordinates(m, curve);
    }
}

}  // namespace crypto
