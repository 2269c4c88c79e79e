// Block throughput of the AES and DES contexts, in ECB and CBC over a 4 KB buffer.
#include "cardcomm/Des.h"
#include "cardcomm/Rijndael.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using cardcomm::DES;
using cardcomm::Rijndael;

constexpr size_t kBufferBytes = 4096;

void AesEncrypt(benchmark::State& state) {
    const unsigned words = static_cast<unsigned>(state.range(0));
    const uint32_t mode = static_cast<uint32_t>(state.range(1));
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> data(kBufferBytes, 0x5A);
    Rijndael aes;
    aes.mode = mode;
    aes.SetKey(key, words);
    for (auto _ : state) {
        aes.Encrypt(nullptr, 0, nullptr, data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}
BENCHMARK(AesEncrypt)->ArgNames({"words", "mode"})->Args({4, 0})->Args({4, 1})->Args({8, 1});

void AesDecrypt(benchmark::State& state) {
    uint8_t key[16] = {};
    std::vector<uint8_t> data(kBufferBytes, 0x5A);
    Rijndael aes;
    aes.mode = Rijndael::CBC;
    aes.SetKey(key, 4);
    for (auto _ : state) {
        aes.Decrypt(nullptr, 0, nullptr, data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}
BENCHMARK(AesDecrypt);

void DesEncrypt(benchmark::State& state) {
    const unsigned keyLength = static_cast<unsigned>(state.range(0));
    const uint32_t mode = static_cast<uint32_t>(state.range(1));
    uint8_t key[24];
    for (int i = 0; i < 24; ++i) key[i] = static_cast<uint8_t>(0x11 * i);
    std::vector<uint8_t> data(kBufferBytes, 0x5A);
    DES des;
    des.mode = mode;
    des.SetKey(key, keyLength);
    for (auto _ : state) {
        des.Encrypt(nullptr, keyLength, nullptr, data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}
BENCHMARK(DesEncrypt)->ArgNames({"key", "mode"})->Args({8, 0})->Args({8, 1})->Args({16, 1})
    ->Args({24, 1});

void DesKeySchedule(benchmark::State& state) {
    uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DES des;
    for (auto _ : state) {
        des.SetKey(key, 8);
        benchmark::DoNotOptimize(des.schedule1);
        key[0]++;
    }
}
BENCHMARK(DesKeySchedule);

}  // namespace

BENCHMARK_MAIN();
