// Arbitrary bytes as BER-TLV: the first two bytes steer a resize, the rest is the buffer. Every
// fault must be a TLVException, never a read or write outside the buffer; where the whole
// buffer reads as nested objects, finding the parent of each value gives the header it came from.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "machine/BerTlv.h"
#include "testsupport/FuzzInput.h"

using namespace machine;

namespace {

struct Object {
    uint32_t start;
    TlvCursor value;
};

// Every object of buffer[0, size), constructed ones searched inside; throws on a bad header.
std::vector<Object> Walk(const uint8_t* buffer, uint32_t size) {
    std::vector<Object> objects;
    std::vector<TlvCursor> pending{{0, size}};
    while (!pending.empty()) {
        TlvCursor cursor = pending.back();
        pending.pop_back();
        // Zero bytes before a header are padding: the header starts at the first other byte.
        uint32_t start = cursor.position;
        while (start < cursor.position + cursor.count && buffer[start] == 0) ++start;
        const uint32_t end = cursor.position + cursor.count;
        uint32_t tag = 0;
        if (!TlvGetHeader(buffer, cursor, tag)) continue;
        objects.push_back({start, cursor});
        const uint32_t valueEnd = cursor.position + cursor.count;
        pending.push_back({valueEnd, end - valueEnd});
        if (TlvIsConstructed(tag)) pending.push_back(cursor);
    }
    return objects;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    const uint8_t where = data[0];
    const uint8_t change = data[1];
    std::vector<uint8_t> buffer(data + 2, data + size);
    const auto used = static_cast<uint32_t>(buffer.size());

    try {
        for (const Object& object : Walk(buffer.data(), used)) {
            TlvCursor parent{object.value.position, 0};
            TlvFindParent(buffer.data(), used, parent);
            if (parent.position != object.start ||
                parent.count != object.value.position + object.value.count - object.start) {
                testsupport::FuzzFailure("the parent of a value is not the object it came from");
            }
        }
    } catch (const TLVException&) {
    }

    try {
        TlvCursor found;
        TlvFindContaining(buffer.data(), used, found, where % (used + 1));
    } catch (const TLVException&) {
    }

    // Resize a region of up to 15 bytes to up to 15 bytes, with 16 bytes of room to grow.
    std::vector<uint8_t> copy = buffer;
    copy.resize(buffer.size() + 16);
    uint32_t length = used;
    try {
        TlvAdjustLengths(copy.data(), static_cast<uint32_t>(copy.size()), where % (used + 1),
                         change & 15, change >> 4, length);
        if (length > copy.size()) testsupport::FuzzFailure("the used length passed the capacity");
    } catch (const TLVException&) {
    }
    return 0;
}
