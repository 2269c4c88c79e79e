// The raw deflate codec (RFC 1951, no zlib or gzip wrapper) of the saved card memory. Compress
// writes the whole input as one block, marked final: stored, fixed or dynamic Huffman codes,
// whichever is shortest. Expand reads exactly one final block of any of the three forms and
// nothing after it, so the two halves form a closed pair; it is not a general deflate decoder.
//
// Every working table lives in the call; an object holds only its level, so separate objects
// may work on separate threads. The expander bounds every read to the input, every distance to
// the bytes produced and every code to a checked table: a bad stream is mzBadData.
#pragma once

#include <cstdint>

namespace carddbg {

class MemZip {
public:
    enum MemZipException : int { mzOutputFull = 0, mzBadData = 1, mzBufferFull = 2 };

    // Levels 0-9 (clamped) choose how hard the compressor looks for matches; a new object
    // starts at 0, which never searches and codes every byte as a literal.
    void SetLevel(int level);
    // Bytes written; mzOutputFull when the stream does not fit the capacity (input length + 5
    // always does). At most 65535 input bytes (more is mzBadData).
    int Compress(const uint8_t* input, int length, uint8_t* output, int capacity);
    // Bytes produced; mzBadData for a stream this codec does not take (not exactly one final
    // block, a broken code, a distance before the start), mzOutputFull when the output does not
    // fit. After a throw the output's contents are undefined.
    unsigned Expand(const uint8_t* input, int length, uint8_t* output, unsigned capacity);

    struct Parameters {
        int goodLength = 0;
        int lazyLimit = 0;
        int chainLimit = 0;
    };
    const Parameters& LevelParameters() const { return parameters_; }

private:
    Parameters parameters_;
};

}  // namespace carddbg
