// SHA-1 and SHA-256 beside OpenSSL's, the runs of the two sides interleaved, with the ratio of
// the best rates (bench/SpeedGoal.h). Each of ours is paired with the same kind of code on
// OpenSSL's side: our SHA-instruction path where OpenSSL uses the processor's SHA instructions,
// our portable path where it does not (run with OPENSSL_ia32cap=0:0 for OpenSSL's code without
// any processor-specific instructions; bench/compare-openssl runs both).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SpeedGoal.h"
#include "cardcomm/Sha1.h"
#include "cardcomm/Sha2.h"
#include "cardcomm/ShaEngines.h"

namespace {

constexpr double kGoal = 1.0;
constexpr int kRounds = 25;
constexpr size_t kBytesPerRun = 1 << 20;

enum class OpensslCode { ShaInstructions, Portable, Unknown };

// OpenSSL as installed takes its SHA-instruction code where the processor has the instructions;
// OPENSSL_ia32cap=0:0 leaves it its code without processor-specific instructions. Other settings
// have no counterpart among our paths.
OpensslCode OpensslCodeInUse() {
    const char* caps = std::getenv("OPENSSL_ia32cap");
    if (caps == nullptr) return cardcomm::sha::ShaNiEngine() ? OpensslCode::ShaInstructions : OpensslCode::Portable;
    return std::strcmp(caps, "0:0") == 0 ? OpensslCode::Portable : OpensslCode::Unknown;
}

struct OpensslFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Hashes messages of `length` bytes, each on its own, on both sides; argument 0 is the message
// length.
template <typename Hash>
void HashAgainstOpenssl(benchmark::State& state) {
    const OpensslCode code = OpensslCodeInUse();
    if (code == OpensslCode::Unknown) {
        state.SkipWithError("leave OPENSSL_ia32cap unset or set it to 0:0, so that our code can match OpenSSL's");
        return;
    }
    const bool shaInstructions = code == OpensslCode::ShaInstructions;
    cardcomm::sha::SelectPath(shaInstructions ? cardcomm::sha::Path::ShaNi : cardcomm::sha::Path::Portable);
    const size_t length = size_t(state.range(0));
    std::vector<uint8_t> message(length);
    for (size_t i = 0; i < length; ++i) message[i] = uint8_t(i * 167 + 13);
    const size_t messages = kBytesPerRun / length;
    // Fetched once and one context for all messages, so that OpenSSL's side pays no look-up or
    // allocation per message (ours has none either).
    const std::unique_ptr<EVP_MD, OpensslFree> md(EVP_MD_fetch(nullptr, Hash::DigestSize == 20 ? "SHA1" : "SHA256", nullptr));
    const std::unique_ptr<EVP_MD_CTX, OpensslFree> ctx(EVP_MD_CTX_new());
    if (!md || !ctx) {
        state.SkipWithError("OpenSSL digest set-up failed");
        return;
    }
    typename Hash::DigestValue ours{};
    unsigned char theirs[EVP_MAX_MD_SIZE];
    speedgoal::Fastest oursFastest, opensslFastest;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            oursFastest.Time([&] {
                for (size_t m = 0; m < messages; ++m) ours = Hash::Digest(message);
                benchmark::DoNotOptimize(ours);
                return uint64_t(messages * length);
            });
            opensslFastest.Time([&] {
                for (size_t m = 0; m < messages; ++m) {
                    EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr);
                    EVP_DigestUpdate(ctx.get(), message.data(), length);
                    EVP_DigestFinal_ex(ctx.get(), theirs, nullptr);
                }
                benchmark::DoNotOptimize(theirs);
                return uint64_t(messages * length);
            });
        }
    }
    if (std::memcmp(ours.data(), theirs, ours.size()) != 0) {
        state.SkipWithError("OpenSSL and our code disagree about the digest");
        return;
    }
    cardcomm::sha::SelectPath(cardcomm::sha::Path::Best);
    state.counters["our MB/s"] = oursFastest.Rate() / 1e6;
    state.counters["openssl MB/s"] = opensslFastest.Rate() / 1e6;
    const std::string what = std::string(Hash::DigestSize == 20 ? "SHA-1" : "SHA-256") + ", " +
                             std::to_string(length) + "-byte messages, " +
                             (shaInstructions ? "SHA instructions on both sides" : "portable code on both sides") +
                             ", against OpenSSL";
    speedgoal::Report(state, what, "ours/openssl", oursFastest, opensslFastest, kGoal);
}
BENCHMARK(HashAgainstOpenssl<cardcomm::SHA1>)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(HashAgainstOpenssl<cardcomm::SHA256>)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return speedgoal::Main(argc, argv); }
