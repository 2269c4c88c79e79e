// The ECp library (0xCD) of terminal programs: elliptic-curve keys, Diffie-Hellman and
// signatures over prime fields. A program selects a curve (built-in or from a curve-parameter
// file) and the other routines work on it. Scalars travel as big numbers; points as 2L bytes
// (x then y) or, compressed, L + 1 bytes (x and the lowest bit of y). Every point that comes in
// is checked to lie on the curve, so that no routine computes with a point an attacker chose off
// it (a key agreement with such a point would leak bits of the private key).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cardcomm/Random.h"
#include "cardcomm/SecureWipe.h"
#include "crypto/ECpCurve.h"
#include "cryptolib/LibraryFrame.h"
#include "platform/FileNames.h"

using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

enum ECpError : uint8_t {
    ecNoCurve = 1,
    ecBadNumber = 2,  // curve number out of range, or a signature of the wrong length
    ecBadArgument = 3,  // scalar not below n, or point not valid
    ecFileNotOpened = 4,
    ecFileFormat = 6,
    ecFileVersion = 7,
};

// The current curve of a machine: indicator 0 none, 1-19 built-in, -1 from a file.
struct ECpLibraryState : machine::TerminalMachine::LibraryStateBase {
    std::shared_ptr<const ECpCurve> curve;
    int indicator = 0;
};

void Fail(machine::TerminalMachine& m, uint8_t code) { SetLibError(m, lePrefixECp, code); }

// A point from a string: 2L bytes on the curve, or L + 1 bytes that decompress to a point
// other than infinity.
bool ReadPoint(const ECpCurve& c, const std::vector<uint8_t>& bytes, ECpPoint& point) {
    const size_t L = size_t(c.L);
    if (bytes.size() == 2 * L) {
        point.x.SetBytes(bytes.data(), L);
        point.y.SetBytes(bytes.data() + L, L);
        return point.IsOnCurve();
    }
    return bytes.size() == L + 1 && point.Decompress(bytes.data()) && !point.IsInfinity();
}

void StorePoint(machine::TerminalMachine& m, const ECpPoint& point, uint32_t slot) {
    std::vector<uint8_t> out(2 * size_t(point.curve->L));
    point.GetBytes(out.data());
    StoreBytes(m, slot, out.data(), uint32_t(out.size()));
}

void StoreScalar(machine::TerminalMachine& m, const ECpCurve& c, const BigNumber& v, uint32_t slot) {
    std::vector<uint8_t> out(size_t(c.L));
    v.GetBytes(out.data(), out.size());
    StoreBytes(m, slot, out.data(), uint32_t(out.size()));
}

// A scalar below n from the string at the slot; false (LibError 0x4D03) otherwise.
bool ReadScalar(machine::TerminalMachine& m, const ECpCurve& c, uint32_t slot, BigNumber& k) {
    GetBigNumber(m, slot, k);
    if (k.LessThan(c.n)) return true;
    Fail(m, ecBadArgument);
    return false;
}

void SelectBuiltIn(machine::TerminalMachine& m, ECpLibraryState& state) {
    const int number = GetIntegerSlot(m, 2);
    auto curve = ECpCurve::BuiltIn(number);
    if (!curve) {
        Fail(m, ecBadNumber);
        return;
    }
    state.curve = std::move(curve);
    state.indicator = number;
}

void LoadFile(machine::TerminalMachine& m, ECpLibraryState& state) {
    const uint32_t length = m.GetCString(SlotAddress(m, 4));
    std::string name(reinterpret_cast<const char*>(m.workBuffer), length);
    FILE* f = platform::OpenExistingFile(name, "rb");
    if (!f) {
        Fail(m, ecFileNotOpened);
        return;
    }
    // From here on no curve is selected until the new one has loaded.
    state.curve.reset();
    state.indicator = 0;
    std::vector<uint8_t> bytes(size_t(ECpCurve::FileSizeLimit) + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        Fail(m, ecFileFormat);
        return;
    }
    bytes.resize(got);
    auto curve = std::make_shared<ECpCurve>();
    switch (curve->LoadFile(bytes)) {
        case ECpCurve::FileResult::Loaded:
            state.curve = std::move(curve);
            state.indicator = -1;
            return;
        case ECpCurve::FileResult::FormatError: Fail(m, ecFileFormat); return;
        case ECpCurve::FileResult::VersionError: Fail(m, ecFileVersion); return;
    }
}

void GenerateKeyPair(machine::TerminalMachine& m, const ECpCurve& c) {
    BigNumber d;
    do {
        d.SecretRandom(c.p.BitLength() + 32);
        d.Mod(c.n);
    } while (d.IsZero());
    ECpPoint q(&c);
    c.CombMultiply(d, q);
    StoreScalar(m, c, d, 8);
    StorePoint(m, q, 4);
}

void PublicKey(machine::TerminalMachine& m, const ECpCurve& c) {
    BigNumber d;
    if (!ReadScalar(m, c, 8, d)) return;
    ECpPoint q(&c);
    c.CombMultiply(d, q);
    StorePoint(m, q, 4);
}

void Compress(machine::TerminalMachine& m, const ECpCurve& c) {
    const std::vector<uint8_t> bytes = GetStringBytes(m, 4);
    const size_t L = size_t(c.L);
    if (bytes.size() == L + 1) return;
    ECpPoint point(&c);
    if (bytes.size() != 2 * L || !ReadPoint(c, bytes, point)) {
        Fail(m, ecBadArgument);
        return;
    }
    std::vector<uint8_t> out(L + 1);
    point.Compress(out.data());
    StoreBytes(m, 4, out.data(), uint32_t(out.size()));
}

void Expand(machine::TerminalMachine& m, const ECpCurve& c) {
    ECpPoint point(&c);
    if (!ReadPoint(c, GetStringBytes(m, 4), point)) {
        Fail(m, ecBadArgument);
        return;
    }
    StorePoint(m, point, 4);
}

void SharedSecret(machine::TerminalMachine& m, const ECpCurve& c) {
    BigNumber k;
    ECpPoint point(&c);
    if (!ReadScalar(m, c, 12, k)) return;
    if (!ReadPoint(c, GetStringBytes(m, 8), point)) {
        Fail(m, ecBadArgument);
        return;
    }
    point.Multiply(k);
    // A product at infinity (k = 0, or a point of small order on a curve with a cofactor) gives
    // no secret, as in the standard Diffie-Hellman primitive.
    if (point.IsInfinity()) {
        Fail(m, ecBadArgument);
        return;
    }
    StoreScalar(m, c, point.x, 4);
}

using SignFunction = void (ECpCurve::*)(const BigNumber&, const uint8_t*, size_t, const uint8_t*, uint8_t*) const;
using VerifyFunction = bool (ECpCurve::*)(const ECpPoint&, const uint8_t*, size_t, const uint8_t*) const;

void Sign(machine::TerminalMachine& m, const ECpCurve& c, SignFunction sign) {
    BigNumber d;
    if (!ReadScalar(m, c, 8, d)) return;
    const std::vector<uint8_t> hash = GetStringBytes(m, 12);
    std::vector<uint8_t> random(size_t(c.L) + 4), signature(2 * size_t(c.L));
    cardcomm::SecretRandomGetBytes(random.data(), random.size());
    (c.*sign)(d, hash.data(), hash.size(), random.data(), signature.data());
    // The nonce and the signature together give the private key away.
    cardcomm::SecureWipe(random.data(), random.size());
    StoreBytes(m, 4, signature.data(), uint32_t(signature.size()));
}

void Verify(machine::TerminalMachine& m, const ECpCurve& c, VerifyFunction verify) {
    SetIntegerSlot(m, 14, 0);
    ECpPoint q(&c);
    if (!ReadPoint(c, GetStringBytes(m, 8), q)) {
        Fail(m, ecBadArgument);
        return;
    }
    const std::vector<uint8_t> signature = GetStringBytes(m, 4);
    if (signature.size() != 2 * size_t(c.L)) {
        Fail(m, ecBadNumber);
        return;
    }
    const std::vector<uint8_t> hash = GetStringBytes(m, 12);
    if ((c.*verify)(q, hash.data(), hash.size(), signature.data())) SetIntegerSlot(m, 14, -1);
}

}  // namespace

void ECpLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    if (subCode == 0 || subCode > 12) m.RaisePCodeError(pcBadLibraryCall);
    ECpLibraryState& state = m.LibraryStateOf<ECpLibraryState>(libECp);
    if (subCode == 1) return SelectBuiltIn(m, state);
    if (subCode == 2) return LoadFile(m, state);
    if (state.indicator == 0 || !state.curve) return Fail(m, ecNoCurve);
    // The routine holds its own reference: the curve stays while it runs.
    const std::shared_ptr<const ECpCurve> curve = state.curve;
    const ECpCurve& c = *curve;
    switch (subCode) {
        case 3: SetIntegerSlot(m, 2, int16_t(c.p.BitLength())); return;
        case 4: GenerateKeyPair(m, c); return;
        case 5: PublicKey(m, c); return;
        case 6: Compress(m, c); return;
        case 7: Expand(m, c); return;
        case 8: SharedSecret(m, c); return;
        case 9: Sign(m, c, &ECpCurve::SignNr); return;
        case 10: Verify(m, c, &ECpCurve::VerifyNr); return;
        case 11: Sign(m, c, &ECpCurve::SignEcdsa); return;
        default: Verify(m, c, &ECpCurve::VerifyEcdsa); return;
    }
}

}  // namespace crypto
