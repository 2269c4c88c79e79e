// The public-key operations at their usual sizes: the RSA-2048 private operation (CRT) and a
// 256-bit scalar multiplication on P-256, by the general method and by the comb of G.
// bench/compare-openssl runs these beside `openssl speed` and prints the ratios.
#include <benchmark/benchmark.h>

#include "cardcomm/Random.h"
#include "crypto/ECpCurve.h"
#include "crypto/Rsa.h"

namespace {

using crypto::BigNumber;

void RsaPrivate2048(benchmark::State& state) {
    const char seed[] = "bench rsa";
    cardcomm::ProcessRandomInit(seed, sizeof seed);
    crypto::RsaPrivateKey key;
    key.Generate(2048, 0, 0, BigNumber());
    BigNumber x;
    x.Random(2040);
    for (auto _ : state) {
        BigNumber y(x);
        key.Apply(y);
        benchmark::DoNotOptimize(y.words);
    }
}
BENCHMARK(RsaPrivate2048)->Unit(benchmark::kMicrosecond);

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

}  // namespace

BENCHMARK_MAIN();
