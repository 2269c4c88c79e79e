// Arbitrary bytes as a deflate stream for the expander, and as input for the compressor. The
// first two bytes choose the output capacity and the level. The expander either throws one of
// its two failures or returns no more than the capacity; whatever it produced compresses and
// expands back to the same bytes, as does the input itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carddebugger/MemZip.h"
#include "testsupport/FuzzInput.h"

using carddbg::MemZip;

namespace {

void RoundTrip(const uint8_t* data, size_t size, int level) {
    MemZip zip;
    zip.SetLevel(level);
    std::vector<uint8_t> stream(size + 5);
    int k = 0;
    try {
        k = zip.Compress(data, int(size), stream.data(), int(stream.size()));
    } catch (MemZip::MemZipException) {
        testsupport::FuzzFailure("a compression into length + 5 bytes failed");
    }
    std::vector<uint8_t> back(size + 1);
    unsigned n = 0;
    try {
        n = zip.Expand(stream.data(), k, back.data(), unsigned(size));
    } catch (MemZip::MemZipException) {
        testsupport::FuzzFailure("our own stream does not expand");
    }
    if (n != size || (size && std::memcmp(back.data(), data, size) != 0))
        testsupport::FuzzFailure("our own stream expands to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0xFFFF) return 0;
    const unsigned capacity = unsigned(data[0]) << 4;  // up to 4080 bytes
    const int level = data[1] % 10;
    const uint8_t* stream = data + 2;
    const int length = int(size - 2);
    // Exactly the capacity: a write past it lands outside the buffer, where the sanitizer sees it.
    std::vector<uint8_t> out(capacity);
    unsigned produced = 0;
    bool expanded = true;
    try {
        produced = MemZip().Expand(stream, length, out.data(), capacity);
    } catch (MemZip::MemZipException e) {
        if (e != MemZip::mzBadData && e != MemZip::mzOutputFull) testsupport::FuzzFailure("an expansion threw another code");
        expanded = false;
    }
    if (expanded) {
        if (produced > capacity) testsupport::FuzzFailure("more bytes than the capacity");
        RoundTrip(out.data(), produced, level);
    }
    RoundTrip(stream, size_t(length), level);
    return 0;
}
