/*
 * Does the cryptographic work whose results the compiler needs while it is still compiling:
 * encrypting items, authenticating file data, deriving public keys and building keys. The
 * CompileTimeCrypto object reached through Definitions(c) holds the state shared between calls,
 * namely the random generator, the two elliptic curves and the secure transport session. Signing
 * and public key derivation need their curve to be set beforehand, and encryption needs a started
 * transport. Bad algorithms, short keys and missing curves end in ReportFatalError, on which the
 * code relies not to return.
 */
#include "compiler/back/CompileTimeCrypto.h"

#include "compiler/back/Components.h"
#include "compiler/front/Compilation.h"
#include "machine/ProcessorCardInterface.h"

namespace compiler {

// Leaves the generator unseeded; RandomBytes seeds it before drawing.
CompileTimeCrypto::CompileTimeCrypto()
{
    cardcomm::RandomInitUnseeded(&random_);
}

std::vector<uint8_t> CompileTimeCrypto::RandomBytes(size_t count)
{
    cardcomm::RandomSeedFromClock(&random_);
    std::vector<uint8_t> bytes(count);
    cardcomm::RandomGetBytes(&random_, bytes.data(), count);
    return bytes;
}

// Opens a session for EncryptItem. Sessions do not nest: a second start without EndSecureTransport
// in between is an error. The nonce must point to 16 bytes.
void CompileTimeCrypto::StartSecureTransport(Compilation& c, const std::vector<uint8_t>& key, uint8_t algorithm,
                                             const uint8_t* nonce)
{
    if (transportActive_)
        ReportFatalError(c, 391);
    if (algorithm < 0x41 || algorithm > 0x43)
        ReportFatalError(c, 218);
    // Key length in 32-bit words: 0x41, 0x42 and 0x43 give 4, 6 and 8 words, that is 16, 24 and 32
    // bytes. A longer key is accepted.
    const unsigned words = 4 + 2u * (algorithm - 0x41u);
    if (key.size() < words * 4)
        ReportFatalError(c, 222);
    eax_.Init(key.data(), words);
    eax_.Start(nonce, 16);
    transportActive_ = true;
}

void CompileTimeCrypto::EndSecureTransport(Compilation& c)
{
    if (!transportActive_)
        ReportFatalError(c, 392);
    transportActive_ = false;
}

// Encrypts in place and appends the 16-byte tag, so 20 bytes become 36 and an empty item becomes a
// bare tag. StartSecureTransport must have set the key and the first nonce.
void CompileTimeCrypto::EncryptItem(std::vector<uint8_t>& bytes)
{
    eax_.Encrypt(bytes.data(), bytes.size());
    uint8_t tag[16];
    eax_.GetTag(tag);
    bytes.insert(bytes.end(), tag, tag + 16);
    // The tag serves as the nonce of the next item. Items are thereby chained, and the receiver
    // has to process them in the same order.
    eax_.Start(tag, 16);
}

namespace {

// The private key's bytes as a number reduced modulo the order, written back in `size` bytes.
std::vector<uint8_t> ReducedScalar(const std::vector<uint8_t>& privateKey, const crypto::BigNumber& order,
                                   size_t size)
{
    crypto::BigNumber d;
    d.SetBytes(privateKey.data(), privateKey.size());
    d.Mod(order);
    std::vector<uint8_t> scalar(size);
    d.GetBytes(scalar.data(), size);
    return scalar;
}

}  // namespace

// Returns a 16-byte OMAC for 0x81 to 0x83 and a signature for 0xC1 to 0xC3. Only the key that the
// chosen algorithm uses has to be given; the other pointer may be null.
std::vector<uint8_t> FileAuthenticationValue(Compilation& c, uint8_t algorithm, const std::vector<uint8_t>* key,
                                             const std::vector<uint8_t>* privateKey,
                                             const std::vector<uint8_t>& data)
{
    CompileTimeCrypto& state = *Definitions(c).crypto;
    std::vector<uint8_t> value;
    if (algorithm >= 0x81 && algorithm <= 0x83) {
        if (!key)
            ReportFatalError(c, 220, "LCAuthenticateFile");
        // The same scale as for the transport: 0x82 gives 4 + 2 * 1 = 6 words, so 24 key bytes.
        const unsigned words = 4 + 2u * (algorithm - 0x81u);
        if (key->size() < words * 4)
            ReportFatalError(c, 222);
        cardcomm::OMAC omac;
        omac.Init(key->data(), words);
        value.resize(16);
        omac.Compute(value.data(), data.data(), data.size());
        return value;
    }
    if (algorithm != 0xC1 && algorithm != 0xC2 && algorithm != 0xC3)
        ReportFatalError(c, 281, "LCAuthenticateFile", algorithm);
    if (!privateKey)
        ReportFatalError(c, 220, "LCAuthenticateFile");
    if (algorithm == 0xC2) {
        if (!state.ec211Set)
            ReportFatalError(c, 403);
        // The reduction lets a private key of any length or value fit the fixed scalar size that
        // the curve expects.
        const auto scalar = ReducedScalar(*privateKey, state.ec211.math.n, crypto::EC211Curve::Size);
        const auto random = state.RandomBytes(crypto::EC211Curve::RandomSize);
        value.resize(crypto::EC211Curve::SignatureSize);
        if (!state.ec211.SignSHA1(scalar.data(), data.data(), data.size(), random.data(), random.size(),
                                  value.data(), crypto::SignatureScheme::ECDSA))
            ReportFatalError(c, 220, "LCAuthenticateFile");
        return value;
    }
    if (!state.ec167Set)
        ReportFatalError(c, 400);
    const auto scalar = ReducedScalar(*privateKey, state.ec167.math.n, crypto::EC167Curve::Size);
    const auto random = state.RandomBytes(crypto::EC167Curve::RandomSize);
    value.resize(crypto::EC167Curve::SignatureSize);
    // 0xC1 and 0xC3 share the 167-bit curve and differ only in the signature scheme.
    const auto scheme = algorithm == 0xC1 ? crypto::SignatureScheme::ECDSA : crypto::SignatureScheme::ECNR;
    if (!state.ec167.SignSHA1(scalar.data(), data.data(), data.size(), random.data(), random.size(), value.data(),
                              scheme))
        ReportFatalError(c, 220, "LCAuthenticateFile");
    return value;
}

namespace {

// Multiplies the curve's base point by the private key and returns the compressed point,
// Curve::Size bytes long. The key is reduced exactly as for signing, so both work with the same
// scalar.
template <class Curve>
std::vector<uint8_t> PublicKeyOn(const Curve& curve, const std::vector<uint8_t>& privateKey)
{
    const auto scalar = ReducedScalar(privateKey, curve.math.n, Curve::Size);
    crypto::BigNumber d;
    d.SetBytes(scalar.data(), scalar.size());
    typename Curve::Point point = curve.G();
    point.Multiply(d, curve.math.n);
    std::vector<uint8_t> compressed(Curve::Size);
    point.GetCompressed(compressed.data());
    return compressed;
}

}  // namespace

// The algorithm serves only to choose the curve here. 0xC4 is accepted as well and shares its
// curve with 0xC2, although FileAuthenticationValue rejects it.
std::vector<uint8_t> DerivePublicKey(Compilation& c, const std::vector<uint8_t>& privateKey, uint8_t algorithm)
{
    CompileTimeCrypto& state = *Definitions(c).crypto;
    if (algorithm == 0xC1 || algorithm == 0xC3) {
        if (!state.ec167Set)
            ReportFatalError(c, 400);
        return PublicKeyOn(state.ec167, privateKey);
    }
    if (algorithm == 0xC2 || algorithm == 0xC4) {
        if (!state.ec211Set)
            ReportFatalError(c, 403);
        return PublicKeyOn(state.ec211, privateKey);
    }
    // No return follows, so this call must not come back.
    ReportFatalError(c, 281, "LCPublicKey", algorithm);
}

std::vector<uint8_t> BuildKeyNow(const std::vector<uint8_t>& master, const std::vector<uint8_t>& source,
                                 uint8_t length)
{
    machine::KeyBuilder builder;
    builder.Build(master.data(), master.size(), source.data(), source.size(), length);
    // The bytes are copied out because the builder goes out of scope with this function. The type
    // of length limits a key to 255 bytes.
    return std::vector<uint8_t>(builder.Data(), builder.Data() + length);
}

}  // namespace compiler
