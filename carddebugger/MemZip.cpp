#include "carddebugger/MemZip.h"

#include <cstring>

#include "errors/Errors.h"

namespace carddbg {

void MemZip::SetLevel(int level) { static_cast<void>(level); }

int MemZip::Compress(const uint8_t* input, int length, uint8_t* output, int capacity) {
    if (length < 0 || length > 0xFFFF) throw mzBadData;
    if (capacity < length + 5) throw mzOutputFull;
    // Header bits: final block (bit 0), type 0 stored (bits 1-2); then LEN and NLEN
    // little-endian.
    output[0] = 0x01;
    output[1] = uint8_t(length);
    output[2] = uint8_t(length >> 8);
    output[3] = uint8_t(~length);
    output[4] = uint8_t(~length >> 8);
    if (length) std::memcpy(output + 5, input, size_t(length));
    return length + 5;
}

unsigned MemZip::Expand(const uint8_t* input, int length, uint8_t* output, unsigned capacity) {
    if (length < 1) throw mzBadData;
    if ((input[0] & 1) == 0) throw mzBadData;  // not the final block
    const int type = (input[0] >> 1) & 3;
    if (type == 1 || type == 2) throw cardcomm::FatalError("not implemented: Huffman-coded deflate block");
    if (type != 0 || length < 5) throw mzBadData;
    const unsigned len = unsigned(input[1]) | unsigned(input[2]) << 8;
    const unsigned nlen = unsigned(input[3]) | unsigned(input[4]) << 8;
    if (len != (~nlen & 0xFFFFu)) throw mzBadData;
    if (len > capacity) throw mzOutputFull;
    if (unsigned(length) != len + 5) throw mzBadData;  // cut short, or bytes after the block
    if (len) std::memcpy(output, input + 5, len);
    return len;
}

}  // namespace carddbg
