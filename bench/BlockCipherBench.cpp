// Block throughput of the AES and DES contexts, in ECB and CBC over a 4 KB buffer, with
// OpenSSL's EVP AES beside the AES context for comparison.
//
// The AES context's rows run once per implementation (path: 1 byte-oriented, 2 SSSE3,
// 3 AVX2, 4 AES-NI, as Rijndael::Path; skipped where the processor lacks it). OpenSSL picks its
// own implementation at start; run with OPENSSL_ia32cap="~0x200000000000000" to turn its AES-NI
// off (its vector-permute and bit-sliced code then run), or "~0x200020000000000" to turn SSSE3
// off too (its table code).
//
// AesAgainstOpenssl runs our AES-NI path and OpenSSL's AES-NI code in CBC over the same buffer,
// the runs of the two sides interleaved, and prints the ratio of the best rates
// (bench/SpeedGoal.h; goal: at least 0.8 times OpenSSL's rate).
#include "SpeedGoal.h"
#include "cardcomm/Des.h"
#include "cardcomm/Rijndael.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using cardcomm::DES;
using cardcomm::Rijndael;

constexpr size_t kBufferBytes = 4096;

// Selects the AES implementation of the row; false (and the row skipped) when it is missing.
bool UseAesPath(benchmark::State& state, int64_t path) {
    if (!Rijndael::SelectPath(static_cast<Rijndael::Path>(path))) {
        state.SkipWithError("not supported by this processor");
        return false;
    }
    return true;
}

void AesEncrypt(benchmark::State& state) {
    const unsigned words = static_cast<unsigned>(state.range(0));
    const uint32_t mode = static_cast<uint32_t>(state.range(1));
    if (!UseAesPath(state, state.range(2))) return;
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
    Rijndael::SelectPath(Rijndael::Path::Best);
}
BENCHMARK(AesEncrypt)
    ->ArgNames({"words", "mode", "path"})
    ->ArgsProduct({{4}, {0, 1}, {1, 2, 3, 4}})
    ->ArgsProduct({{8}, {1}, {1, 2, 3, 4}});

void AesDecrypt(benchmark::State& state) {
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    if (!UseAesPath(state, state.range(1))) return;
    uint8_t key[16] = {};
    std::vector<uint8_t> data(kBufferBytes, 0x5A);
    Rijndael aes;
    aes.mode = mode;
    aes.SetKey(key, 4);
    for (auto _ : state) {
        aes.Decrypt(nullptr, 0, nullptr, data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
    Rijndael::SelectPath(Rijndael::Path::Best);
}
BENCHMARK(AesDecrypt)->ArgNames({"mode", "path"})->ArgsProduct({{0, 1}, {1, 2, 3, 4}});

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// OpenSSL's AES over the same buffer; words 4 or 8, mode 0 ECB or 1 CBC.
void OpenSslAes(benchmark::State& state) {
    const int64_t words = state.range(0);
    const int64_t mode = state.range(1);
    const bool encrypt = state.range(2) != 0;
    const EVP_CIPHER* cipher = words == 8 ? (mode ? EVP_aes_256_cbc() : EVP_aes_256_ecb())
                                          : (mode ? EVP_aes_128_cbc() : EVP_aes_128_ecb());
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    const uint8_t iv[16] = {};
    std::vector<uint8_t> data(kBufferBytes, 0x5A);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        state.SkipWithError("OpenSSL cipher set-up failed");
        return;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    for (auto _ : state) {
        // A fresh IV per pass, as the kit's context starts each buffer from its IV.
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv, -1);
        int out = 0;
        EVP_CipherUpdate(ctx.get(), data.data(), &out, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}
BENCHMARK(OpenSslAes)
    ->ArgNames({"words", "mode", "enc"})
    ->ArgsProduct({{4}, {0, 1}, {1, 0}})
    ->Args({8, 1, 1});

// Argument 0: 1 encipher, 0 decipher (CBC, AES-128).
void AesAgainstOpenssl(benchmark::State& state) {
    constexpr int kRounds = 25;
    constexpr int kPasses = 256;  // 1 MB a run
    const bool encrypt = state.range(0) != 0;
    if (std::getenv("OPENSSL_ia32cap") != nullptr) {
        state.SkipWithError("OpenSSL's AES instructions may be off: leave OPENSSL_ia32cap unset for this comparison");
        return;
    }
    if (!Rijndael::SelectPath(Rijndael::Path::AesNi)) {
        state.SkipWithError("this processor has no AES instructions");
        return;
    }
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
    const uint8_t iv[16] = {};
    std::vector<uint8_t> ours(kBufferBytes), theirs(kBufferBytes);
    for (size_t i = 0; i < kBufferBytes; ++i) ours[i] = theirs[i] = static_cast<uint8_t>(i * 131 + 5);
    Rijndael aes;
    aes.mode = Rijndael::CBC;
    aes.SetKey(key, 4);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        state.SkipWithError("OpenSSL cipher set-up failed");
        return;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    speedgoal::Fastest oursFastest, opensslFastest;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            oursFastest.Time([&] {
                for (int pass = 0; pass < kPasses; ++pass) {
                    if (encrypt)
                        aes.Encrypt(nullptr, 0, iv, ours.data(), ours.size());
                    else
                        aes.Decrypt(nullptr, 0, iv, ours.data(), ours.size());
                }
                benchmark::DoNotOptimize(ours.data());
                return uint64_t(kPasses) * kBufferBytes;
            });
            opensslFastest.Time([&] {
                for (int pass = 0; pass < kPasses; ++pass) {
                    EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv, -1);
                    int out = 0;
                    EVP_CipherUpdate(ctx.get(), theirs.data(), &out, theirs.data(), static_cast<int>(theirs.size()));
                }
                benchmark::DoNotOptimize(theirs.data());
                return uint64_t(kPasses) * kBufferBytes;
            });
        }
    }
    Rijndael::SelectPath(Rijndael::Path::Best);
    // Both sides started from the same buffer and ran the same passes.
    if (ours != theirs) {
        state.SkipWithError("OpenSSL and our code disagree about the result");
        return;
    }
    state.counters["our MB/s"] = oursFastest.Rate() / 1e6;
    state.counters["openssl MB/s"] = opensslFastest.Rate() / 1e6;
    const std::string what = std::string("AES-128 CBC ") + (encrypt ? "encryption" : "decryption") + ", " +
                             std::to_string(kBufferBytes) + "-byte buffers, AES instructions on both sides, against OpenSSL";
    speedgoal::Report(state, what, "ours/openssl", oursFastest, opensslFastest, 0.8);
}
BENCHMARK(AesAgainstOpenssl)->ArgName("enc")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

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

int main(int argc, char** argv) { return speedgoal::Main(argc, argv); }
