// The raw deflate codec (RFC 1951, no zlib or gzip wrapper) of the saved card memory: one block,
// marked final. So far only the stored form is built: Compress writes the input as one stored
// block (input length + 5 bytes, a valid stream for any decoder), and Expand reads stored blocks;
// a Huffman-coded block fails loudly as not implemented.
#pragma once

#include <cstdint>

namespace carddbg {

class MemZip {
public:
    enum MemZipException : int { mzOutputFull = 0, mzBadData = 1, mzBufferFull = 2 };

    // Levels 0-9; the stored form ignores the level.
    void SetLevel(int level);
    // Bytes written; mzOutputFull when the stream does not fit the capacity (input length + 5
    // always does). At most 65535 input bytes.
    int Compress(const uint8_t* input, int length, uint8_t* output, int capacity);
    // Bytes produced; mzBadData for a stream this codec does not write (not one final block, or
    // bytes after it), mzOutputFull when the output does not fit.
    unsigned Expand(const uint8_t* input, int length, uint8_t* output, unsigned capacity);
};

}  // namespace carddbg
