// The public-key operations at their usual sizes: the RSA-2048 private operation (CRT, alone and
// blinded and checked), a
// 256-bit scalar multiplication on P-256 by the general method and by the comb of G, and ECDSA
// signing and verification on P-256. bench/compare-openssl runs these beside `openssl speed`
// and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "cardcomm/Random.h"
#include "crypto/ECpCurve.h"
#include "crypto/Rsa.h"

namespace {

using crypto::BigNumber;

// A 2048-bit key from a fixed seed and an input below its modulus.
struct RsaFixture {
    RsaFixture() {
        const char seed[] = "bench rsa";
        cardcomm::ProcessRandomInit(seed, sizeof seed);
        key.Generate(2048, 0, 0, BigNumber());
        x.Random(2040);
    }
    crypto::RsaPrivateKey key;
    BigNumber x;
};

void RsaPrivate2048(benchmark::State& state) {
    const RsaFixture f;
    for (auto _ : state) {
        BigNumber y(f.x);
        f.key.Apply(y);
        benchmark::DoNotOptimize(y.words);
    }
}
BENCHMARK(RsaPrivate2048)->Unit(benchmark::kMicrosecond);

// The private operation as signing and decryption run it: blinded with a fresh random r^e,
// checked against the public exponent, and unblinded (what OpenSSL's RSA sign also does).
void RsaPrivateBlinded2048(benchmark::State& state) {
    const RsaFixture f;
    for (auto _ : state) {
        BigNumber y(f.x);
        if (!f.key.ApplyBlinded(y)) {
            state.SkipWithError("the blinded operation failed its check");
            return;
        }
        benchmark::DoNotOptimize(y.words);
    }
}
BENCHMARK(RsaPrivateBlinded2048)->Unit(benchmark::kMicrosecond);

void EcpScalarMultiply256(benchmark::State& state) {
    const auto curve = crypto::ECpCurve::BuiltIn(17);
    BigNumber k;
    k.Random(255);
    crypto::ECpPoint base(curve->G);
    base.Multiply(BigNumber(12345u));
    for (auto _ : state) {
        crypto::ECpPoint p(base);
        p.Multiply(k);
        benchmark::DoNotOptimize(p.x.words);
    }
}
BENCHMARK(EcpScalarMultiply256)->Unit(benchmark::kMicrosecond);

void EcpCombMultiply256(benchmark::State& state) {
    const auto curve = crypto::ECpCurve::BuiltIn(17);
    BigNumber k;
    k.Random(255);
    crypto::ECpPoint p(curve.get());
    for (auto _ : state) {
        curve->CombMultiply(k, p);
        benchmark::DoNotOptimize(p.x.words);
    }
}
BENCHMARK(EcpCombMultiply256)->Unit(benchmark::kMicrosecond);

// A P-256 key pair and the signature of a 32-byte hash under it.
struct EcdsaFixture {
    EcdsaFixture() : curve(crypto::ECpCurve::BuiltIn(17)), q(curve.get()) {
        d.Random(255);
        curve->CombMultiply(d, q);
        for (size_t i = 0; i < sizeof hash; ++i) hash[i] = uint8_t(i * 29 + 7);
        for (size_t i = 0; i < sizeof random; ++i) random[i] = uint8_t(i * 53 + 1);
        curve->SignEcdsa(d, hash, sizeof hash, random, signature);
    }
    std::shared_ptr<const crypto::ECpCurve> curve;
    BigNumber d;
    crypto::ECpPoint q;
    uint8_t hash[32];
    uint8_t random[32 + 4];
    uint8_t signature[64];
};

void EcdsaSign256(benchmark::State& state) {
    EcdsaFixture f;
    uint8_t out[64];
    for (auto _ : state) {
        f.curve->SignEcdsa(f.d, f.hash, sizeof f.hash, f.random, out);
        benchmark::DoNotOptimize(out);
        ++f.random[0];  // a new nonce each time
    }
}
BENCHMARK(EcdsaSign256)->Unit(benchmark::kMicrosecond);

void EcdsaVerify256(benchmark::State& state) {
    EcdsaFixture f;
    if (!f.curve->VerifyEcdsa(f.q, f.hash, sizeof f.hash, f.signature)) {
        state.SkipWithError("the signature does not verify");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(f.curve->VerifyEcdsa(f.q, f.hash, sizeof f.hash, f.signature));
}
BENCHMARK(EcdsaVerify256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
