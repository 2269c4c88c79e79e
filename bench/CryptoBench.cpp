// Throughput of the hash contexts and of the big-number arithmetic at key sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/BigNumber.h"
#include "cardcomm/Md5.h"
#include "cardcomm/Sha2.h"

namespace {

using crypto::BigNumber;

// Since 167 is odd, the byte values repeat only after 256 positions; the message starts 13, 180,
// 91 and is the same in every run.
std::vector<uint8_t> Message(size_t n) {
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; ++i) m[i] = uint8_t(i * 167 + 13);
    return m;
}

template <typename Context>
void HashThroughput(benchmark::State& state) {
    const std::vector<uint8_t> m = Message(size_t(state.range(0)));
    for (auto _ : state) {
        // A new context per pass puts set-up and padding in the timed work. This weighs most on
        // short input: 64 bytes fill one SHA-256 block, and the padding adds a second.
        Context c;
        c.Update(m);
        benchmark::DoNotOptimize(c.Final());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(HashThroughput<cardcomm::SHA256>)->Arg(64)->Arg(16384);
BENCHMARK(HashThroughput<cardcomm::SHA512>)->Arg(128)->Arg(16384);
BENCHMARK(HashThroughput<cardcomm::MD5>)->Arg(64)->Arg(16384);

// Rounds the size up to whole 32-bit words, so 1024 bits give 32 words. `bits` must be at least 1,
// because `w.back()` needs an element. The forced top bit keeps the last word from being zero.
BigNumber RandomNumber(std::mt19937& rng, int bits) {
    std::vector<uint32_t> w(size_t((bits + 31) / 32));
    for (auto& x : w) x = rng();
    w.back() |= 0x80000000u;
    return BigNumber(int(w.size()), w.data());
}

void BigMultiply(benchmark::State& state) {
    std::mt19937 rng(1);
    const BigNumber a = RandomNumber(rng, int(state.range(0)));
    const BigNumber b = RandomNumber(rng, int(state.range(0)));
    BigNumber r;
    for (auto _ : state) {
        // Multiply works in place, so each pass restarts from `a`; otherwise the operand would
        // change between passes. The copy is timed too.
        r = a;
        r.Multiply(b);
        benchmark::DoNotOptimize(r.words);
    }
}
BENCHMARK(BigMultiply)->Arg(1024)->Arg(2048);

void BigSquare(benchmark::State& state) {
    std::mt19937 rng(2);
    const BigNumber a = RandomNumber(rng, int(state.range(0)));
    BigNumber r;
    for (auto _ : state) {
        r = a;
        r.Square();
        benchmark::DoNotOptimize(r.words);
    }
}
BENCHMARK(BigSquare)->Arg(1024)->Arg(2048);

void BigDivMod(benchmark::State& state) {
    std::mt19937 rng(3);
    // The dividend has twice the modulus's bits, 2048 against 1024 for the first size, like a
    // product awaiting reduction.
    const BigNumber a = RandomNumber(rng, int(2 * state.range(0)));
    const BigNumber m = RandomNumber(rng, int(state.range(0)));
    BigNumber r;
    for (auto _ : state) {
        r = a;
        r.Mod(m);
        benchmark::DoNotOptimize(r.words);
    }
}
BENCHMARK(BigDivMod)->Arg(1024)->Arg(2048);

void BigModExp(benchmark::State& state) {
    std::mt19937 rng(4);
    const BigNumber base = RandomNumber(rng, int(state.range(0)));
    const BigNumber exponent = RandomNumber(rng, int(state.range(0)));
    BigNumber modulus = RandomNumber(rng, int(state.range(0)));
    // Setting bit 0 makes the modulus odd, as RSA moduli are.
    modulus.SetBit(0, true);
    BigNumber r;
    for (auto _ : state) {
        r = base;
        r.ModExp(exponent, modulus);
        benchmark::DoNotOptimize(r.words);
    }
}
BENCHMARK(BigModExp)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
