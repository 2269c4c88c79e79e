// Feeds arbitrary terminal bytes to the key decoder, split into two reads at a point taken from
// the first byte: every key code must be a character (1-255) or a key without character
// (0x100 | virtual-key code | modifiers), and nothing may be left waiting after a flush.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/KeyDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t split = data[0] % size;
    for (bool escapes : {true, false}) {
        machine::KeyDecoder decoder(escapes);
        std::vector<uint16_t> keys;
        decoder.Feed(data + 1, split, keys);
        decoder.Feed(data + 1 + split, size - 1 - split, keys);
        decoder.Flush(keys);
        if (decoder.Pending()) std::abort();
        for (uint16_t key : keys)
            if (key == 0 || key > 0xFFF) std::abort();
    }
    return 0;
}
