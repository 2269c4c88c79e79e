// Arbitrary bytes as a curve-parameter file. A file is either refused or loads into a curve that
// the arithmetic can use without faults: a comb multiplication, a general multiplication and a
// decompression must run to their end (whatever points they give for a made-up curve).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/ECpCurve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    crypto::ECpCurve curve;
    if (curve.LoadFile(file) != crypto::ECpCurve::FileResult::Loaded) return 0;
    crypto::ECpPoint point(&curve);
    curve.CombMultiply(crypto::BigNumber(3u), point);
    crypto::ECpPoint g(curve.G);
    g.Multiply(crypto::BigNumber(5u));
    std::vector<uint8_t> compressed(size_t(curve.L) + 1, 0);
    compressed[size_t(curve.L) - 1] = 3;
    crypto::ECpPoint decompressed(&curve);
    decompressed.Decompress(compressed.data());
    return 0;
}
