// The EC167 (0xC8) and EC211 (0xCC) libraries of terminal programs: one curve per machine, the
// private and public key in program variables whose addresses the system variables hold, key
// agreement, and ECNR and ECDSA signatures over a hash. Every point that comes in is
// decompressed, so it lies on the curve; the key agreement uses an even multiplier, so a peer
// point of order 2 yields nothing.
#include <vector>

#include "cardcomm/Random.h"
#include "crypto/EC167.h"
#include "cryptolib/LibraryFrame.h"

using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

enum PolynomialCurveError : uint8_t {
    pcRejected = 1,
    pcNoCurve = 2,
    pcKeyZero = 3,
    pcBadArgument = 4,  // wrong length, not a curve point, or a value of 0
    pcNoKeyVariable = 6,
};

template <typename F>
struct CurveLibrary {
    using Curve = PolynomialCurve<F>;
    static constexpr size_t Size = Curve::Size;

    struct State : machine::TerminalMachine::LibraryStateBase {
        Curve curve;
    };

    machine::TerminalMachine& m;
    Curve& curve;
    uint8_t prefix;
    uint16_t privateKeyVariable;  // system-variable offsets
    uint16_t publicKeyVariable;

    void Fail(uint8_t code) const { SetLibError(m, prefix, code); }

    // The bytes of a key variable, or null when the program has none.
    uint8_t* KeyVariable(uint16_t offset) const {
        const uint16_t address = m.SysWord(offset);
        return address == 0 ? nullptr : m.Mem(address, Size);
    }

    void SetCurve() const {
        const uint8_t* record = m.Mem(SlotAddress(m, Curve::RecordSize), Curve::RecordSize);
        if (!curve.SetParameters(record, true)) Fail(pcRejected);
        if (uint8_t* key = KeyVariable(privateKeyVariable)) std::fill(key, key + Size, uint8_t(0));
    }

    void SetPrivateKey() const {
        uint8_t* key = KeyVariable(privateKeyVariable);
        if (!key) return Fail(pcNoKeyVariable);
        const SecretString value(m, 4);
        BigNumber d;
        d.SetBytes(value.bytes.data(), value.bytes.size());
        d.Mod(curve.math.n);
        if (d.IsZero()) return Fail(pcBadArgument);
        d.GetBytes(key, Size);
        if (uint8_t* publicKey = KeyVariable(publicKeyVariable)) {
            typename Curve::Point q = curve.G();
            if (!q.Multiply(d, curve.math.n)) return Fail(pcBadArgument);
            q.GetCompressed(publicKey);
        }
    }

    // The private key from its variable, or false with LibError set.
    bool PrivateKey(BigNumber& d) const {
        const uint8_t* key = KeyVariable(privateKeyVariable);
        if (!key) {
            Fail(pcNoKeyVariable);
            return false;
        }
        d.SetBytes(key, Size);
        if (d.IsZero()) {
            Fail(pcKeyZero);
            return false;
        }
        return true;
    }

    // A point from outside: exactly Size bytes that decompress to a point other than infinity.
    bool ReadPoint(const std::vector<uint8_t>& bytes, typename Curve::Point& q) const {
        return bytes.size() == Size && q.SetCompressed(bytes.data()) && !q.IsInfinity();
    }

    // Key agreement: an odd d becomes d + n, so that the multiplier is even (clearing the
    // cofactor 2) and still d modulo n; the result is the x of d Q.
    void AgreeKey() const {
        BigNumber d;
        if (!PrivateKey(d)) return;
        typename Curve::Point q(&curve);
        if (!ReadPoint(GetStringBytes(m, 4), q)) return Fail(pcBadArgument);
        if (d.TestBit(0)) d.Add(curve.math.n);
        q.MultiplyPlain(d);
        if (q.IsInfinity()) return Fail(pcBadArgument);
        uint8_t out[Size];
        F::Store(out, q.x);
        StoreBytes(m, 8, out, Size);
    }

    // The nonce is drawn from the system and extended by the curve (SignatureNonce).
    void Sign(SignatureScheme scheme) const {
        BigNumber d;
        if (!PrivateKey(d)) return;
        d.Mod(curve.math.n);
        if (d.IsZero()) return Fail(pcKeyZero);
        uint8_t key[Size];
        d.GetBytes(key, Size);
        const std::vector<uint8_t> hash = GetStringBytes(m, 4);
        uint8_t random[Curve::RandomSize];
        cardcomm::SecretRandomGetBytes(random, sizeof random);
        uint8_t signature[Curve::SignatureSize];
        // Fails only when no nonce of the bounded run worked.
        if (!curve.SignHash(key, hash.data(), hash.size(), random, sizeof random, signature, scheme))
            return Fail(pcBadArgument);
        StoreBytes(m, 8, signature, sizeof signature);
    }

    void Verify(SignatureScheme scheme) const {
        const std::vector<uint8_t> signature = GetStringBytes(m, 12), hash = GetStringBytes(m, 8);
        typename Curve::Point q(&curve);
        if (signature.size() != Curve::SignatureSize || !ReadPoint(GetStringBytes(m, 4), q))
            return Fail(pcBadArgument);
        if (curve.VerifyHash(q, hash.data(), hash.size(), signature.data(), scheme)) SetIntegerSlot(m, 14, -1);
    }

    void Run(uint8_t subCode) const {
        if (subCode == 1) return SetCurve();
        if (subCode == 5 || subCode == 8) SetIntegerSlot(m, 14, 0);
        if (!curve.IsSet()) return Fail(pcNoCurve);
        switch (subCode) {
            case 2: return SetPrivateKey();
            case 3: return AgreeKey();
            case 4: return Sign(SignatureScheme::ECNR);
            case 5: return Verify(SignatureScheme::ECNR);
            case 7: return Sign(SignatureScheme::ECDSA);
            default: return Verify(SignatureScheme::ECDSA);
        }
    }
};

template <typename F>
void RunCurveLibrary(machine::TerminalMachine& m, uint8_t subCode, uint8_t library, uint8_t prefix,
                     uint16_t privateKeyVariable, uint16_t publicKeyVariable) {
    if (subCode == 0 || subCode == 6 || subCode > 8) m.RaisePCodeError(pcBadLibraryCall);
    using Library = CurveLibrary<F>;
    auto& state = m.LibraryStateOf<typename Library::State>(library);
    Library{m, state.curve, prefix, privateKeyVariable, publicKeyVariable}.Run(subCode);
}

}  // namespace

void EC167Library(machine::TerminalMachine& m, uint8_t subCode) {
    RunCurveLibrary<EC167Field>(m, subCode, libEC167, lePrefixEC167, pcode::SystemVariables::EC167PrivateKey,
                                pcode::SystemVariables::EC167PublicKey);
}

void EC211Library(machine::TerminalMachine& m, uint8_t subCode) {
    RunCurveLibrary<EC211Field>(m, subCode, libEC211, lePrefixEC211, pcode::SystemVariables::EC211PrivateKey,
                                pcode::SystemVariables::EC211PublicKey);
}

}  // namespace crypto
