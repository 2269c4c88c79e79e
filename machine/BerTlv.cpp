/*
 * Encodes, decodes and resizes BER-TLV objects directly in the caller's buffers and keeps no state
 * between calls. Header reads end in TlvGetHeader, which checks tag and length; the searches reach
 * it through ReadHeaderAt, which also keeps the header's offset. A search starts at offset 0 and
 * either steps over an object or goes down into a constructed one, because nothing in the encoding
 * points back to a parent. TlvAdjustLengths repeats such a search to climb from the innermost
 * object outwards.
 */
#include "machine/BerTlv.h"

#include <cstring>

namespace machine {

namespace {

// Writes the low `size` bytes of value big-endian.
void PutBigEndian(uint8_t* out, uint32_t value, int size) {
    // Fills from the last byte back, so bits above size bytes are dropped: 0x9F02 with size 2
    // stores 0x02 in out[1], then 0x9F in out[0].
    for (int i = size - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// An object read by its header: where the header starts, where the value starts, its tag and
// its length. Offsets are 64-bit so that sums of them never wrap.
struct Header {
    uint64_t start = 0;
    uint64_t valueStart = 0;
    uint64_t length = 0;
    uint32_t tag = 0;

    uint64_t ValueEnd() const { return valueStart + length; }
    uint64_t TotalSize() const { return ValueEnd() - start; }
};

// Skips zero padding from offset and reads the next header of buffer[0, limit); false when only
// padding remains. `start` is the offset of the header's first byte.
bool ReadHeaderAt(const uint8_t* buffer, uint64_t limit, uint64_t offset, Header& header) {
    while (offset < limit && buffer[offset] == 0) ++offset;
    if (offset >= limit) return false;
    // The padding is already skipped, so offset is the tag's own position; TlvGetHeader moves the
    // cursor on to the value and would lose it.
    TlvCursor cursor{static_cast<uint32_t>(offset), static_cast<uint32_t>(limit - offset)};
    if (!TlvGetHeader(buffer, cursor, header.tag)) return false;
    header.start = offset;
    header.valueStart = cursor.position;
    header.length = cursor.count;
    return true;
}

}  // namespace

int TlvTagSize(uint32_t tag) {
    if (tag < 0x100) return 1;
    if (tag < 0x10000) return 2;
    if (tag <= 0xFFFFFF) return 3;
    return 4;
}

int TlvLengthSize(uint32_t length) {
    if (length < 128) return 1;
    if (length < 256) return 2;
    if (length < 65536) return 3;
    if (length <= 0xFFFFFF) return 4;
    return 5;
}

int TlvPutTag(uint8_t* buffer, uint32_t capacity, uint32_t tag) {
    const int size = TlvTagSize(tag);
    if (capacity < static_cast<uint32_t>(size)) throw TLVException(TLVException::kBufferTooSmall);
    PutBigEndian(buffer, tag, size);
    return size;
}

int TlvPutLength(uint8_t* buffer, uint32_t capacity, uint32_t length) {
    const int size = TlvLengthSize(length);
    if (capacity < static_cast<uint32_t>(size)) throw TLVException(TLVException::kBufferTooSmall);
    if (size == 1) {
        buffer[0] = static_cast<uint8_t>(length);
    } else {
        // The first byte counts the length bytes after it: length 300 has size 3 and becomes 82 01
        // 2C.
        buffer[0] = static_cast<uint8_t>(0x80 + size - 1);
        PutBigEndian(buffer + 1, length, size - 1);
    }
    return size;
}

int TlvPutHeader(uint8_t* buffer, uint32_t capacity, uint32_t tag, uint32_t length) {
    const uint32_t size = TlvTagSize(tag) + TlvLengthSize(length);
    // Tests tag and length together, so a buffer with room for the tag alone is left untouched.
    if (capacity < size) throw TLVException(TLVException::kBufferTooSmall);
    const int tagSize = TlvPutTag(buffer, capacity, tag);
    return tagSize + TlvPutLength(buffer + tagSize, capacity - tagSize, length);
}

int TlvPutObject(uint8_t* buffer, uint32_t capacity, uint32_t tag, uint32_t length,
                 const uint8_t* value) {
    const uint32_t headerSize = TlvTagSize(tag) + TlvLengthSize(length);
    // The sum is taken in 64 bits, since a length near 0xFFFFFFFF would wrap in 32 and pass the
    // test.
    if (static_cast<uint64_t>(headerSize) + length > capacity) {
        throw TLVException(TLVException::kBufferTooSmall);
    }
    // The value goes first: it may lie where the header is about to be written.
    if (length > 0) std::memmove(buffer + headerSize, value, length);
    TlvPutHeader(buffer, capacity, tag, length);
    return static_cast<int>(headerSize + length);
}

bool TlvIsValidTag(uint32_t tag) {
    // Index 0 is the first byte as encoded: for 0x9F02, byte(0, 2) is 0x9F and byte(1, 2) is 0x02.
    const auto byte = [tag](int index, int size) {
        return static_cast<uint8_t>(tag >> (8 * (size - 1 - index)));
    };
    const int size = TlvTagSize(tag);
    const uint8_t first = byte(0, size);
    // Zero would read back as padding, and five set low bits announce further tag bytes that a
    // one-byte tag lacks.
    if (size == 1) return tag != 0 && (first & 0x1F) != 0x1F;
    if ((first & 0x1F) != 0x1F) return false;
    const uint8_t second = byte(1, size);
    if ((second & 0x7F) == 0) return false;
    // Bytes between the first and the last need the continuation bit 0x80, and the last must have
    // it clear: 9F 81 02 passes, 9F 01 02 fails.
    for (int i = 1; i < size - 1; ++i) {
        if (!(byte(i, size) & 0x80)) return false;
    }
    return !(byte(size - 1, size) & 0x80);
}

bool TlvIsConstructed(uint32_t tag) {
    return (tag >> (8 * (TlvTagSize(tag) - 1))) & 0x20;
}

bool TlvGetHeader(const uint8_t* buffer, TlvCursor& cursor, uint32_t& tag) {
    uint32_t position = cursor.position;
    uint32_t count = cursor.count;
    while (count > 0 && buffer[position] == 0) {
        ++position;
        --count;
    }
    if (count == 0) return false;

    uint32_t value = buffer[position++];
    --count;
    if ((value & 0x1F) == 0x1F) {
        int taken = 1;
        uint8_t last;
        // Four bytes fill the 32-bit tag. If the fourth still has the continuation bit, as in 9F
        // 81 82 83, the loop ends and TlvIsValidTag rejects the value.
        do {
            if (count == 0) throw TLVException(TLVException::kBadTag);
            last = buffer[position++];
            --count;
            value = (value << 8) | last;
            ++taken;
        } while ((last & 0x80) && taken < 4);
    }
    if (!TlvIsValidTag(value)) throw TLVException(TLVException::kBadTag);

    if (count == 0) throw TLVException(TLVException::kFormat);
    const uint8_t form = buffer[position++];
    --count;
    uint32_t length = form;
    if (form >= 0x80) {
        const uint32_t lengthBytes = form - 0x80;
        // 0x80 is the indefinite form, which the definite-only encoding never uses.
        if (lengthBytes == 0 || lengthBytes > 4 || lengthBytes > count) {
            throw TLVException(TLVException::kFormat);
        }
        length = 0;
        // Leading zeros are accepted, so 82 00 05 reads as 5 although TlvPutLength would write a
        // single byte.
        for (uint32_t i = 0; i < lengthBytes; ++i) length = (length << 8) | buffer[position++];
        count -= lengthBytes;
    }
    if (length > count) throw TLVException(TLVException::kFormat);

    // Set only after the last check, so a false return or an exception leaves the caller's cursor
    // and tag as they were.
    tag = value;
    cursor.position = position;
    cursor.count = length;
    return true;
}

bool TlvIsBeyond(uint32_t position, const TlvCursor& object) {
    if (position < object.position) return false;
    // The return above keeps this unsigned subtraction from wrapping. An object at 10 with count 4
    // gives false for 13 and true for 14.
    return position - object.position >= object.count;
}

bool TlvFindContaining(const uint8_t* buffer, uint32_t length, TlvCursor& result,
                       uint32_t position) {
    bool found = false;
    uint64_t offset = 0;
    for (;;) {
        while (offset < position && offset < length && buffer[offset] == 0) ++offset;
        // No deeper object starts before the position, so the last one recorded is the innermost.
        // A position on an object's first header byte therefore yields the object around it, which
        // TlvAdjustLengths needs to climb.
        if (offset >= position) return found;
        Header header;
        if (!ReadHeaderAt(buffer, length, offset, header)) throw TLVException(TLVException::kFormat);
        // In 30 04 81 02 AA BB, position 4 lies in the outer object (start 0, size 6) and then in
        // the inner one (start 2, size 4), which replaces it in result.
        if (header.ValueEnd() > position) {
            found = true;
            result.position = static_cast<uint32_t>(header.start);
            result.count = static_cast<uint32_t>(header.TotalSize());
            if (!TlvIsConstructed(header.tag)) return true;
            offset = header.valueStart;
        } else {
            offset = header.ValueEnd();
        }
    }
}

void TlvFindParent(const uint8_t* buffer, uint32_t length, TlvCursor& cursor) {
    const uint64_t target = cursor.position;
    uint64_t offset = 0;
    for (;;) {
        Header header;
        if (offset >= target || !ReadHeaderAt(buffer, length, offset, header)) {
            throw TLVException(TLVException::kFormat);
        }
        // Tested before the step over below, because an empty object ends where its value starts:
        // 81 00 at offset 0 has both at 2.
        if (header.valueStart == target) {
            cursor.position = static_cast<uint32_t>(header.start);
            cursor.count = static_cast<uint32_t>(header.TotalSize());
            return;
        }
        if (header.ValueEnd() <= target) {
            offset = header.ValueEnd();
        } else if (TlvIsConstructed(header.tag)) {
            offset = header.valueStart;
        } else {
            // The target lies inside a primitive value, which holds data and no headers to match.
            throw TLVException(TLVException::kFormat);
        }
    }
}

bool TlvParentIsConstructed(const uint8_t* buffer, uint32_t length, const TlvCursor& cursor) {
    if (cursor.position == 0) return true;
    TlvCursor parent = cursor;
    TlvFindParent(buffer, length, parent);
    Header header;
    if (!ReadHeaderAt(buffer, length, parent.position, header)) {
        throw TLVException(TLVException::kFormat);
    }
    return TlvIsConstructed(header.tag);
}

void TlvAdjustLengths(uint8_t* buffer, uint32_t capacity, uint32_t position, uint32_t oldSize,
                      uint32_t newSize, uint32_t& usedLength) {
    if (usedLength > capacity || usedLength < static_cast<uint64_t>(position) + oldSize) {
        throw TLVException(TLVException::kFormat);
    }
    int64_t d = static_cast<int64_t>(newSize) - oldSize;
    if (usedLength + d > capacity) throw TLVException(TLVException::kBufferTooSmall);

    const uint32_t tailStart = position + oldSize;
    std::memmove(buffer + position + newSize, buffer + tailStart, usedLength - tailStart);
    usedLength = static_cast<uint32_t>(usedLength + d);

    // Each round repairs the innermost object around p, then its parent around its header.
    // The scan may read the old lengths of outer objects, which can reach past the used length
    // after a shrink: it is bounded by the capacity, never by those lengths.
    uint32_t p = position;
    TlvCursor object;
    // Growing AA BB at position 4 of 30 04 81 02 AA BB to 130 bytes makes d 128. The inner length
    // becomes 130 and needs a second byte, so d rises to 129; the outer becomes 4 + 129 = 133 and
    // widens too. usedLength goes 6, 134, 135, 136, and with p at 0 the search finds nothing and
    // the loop ends.
    while (TlvFindContaining(buffer, capacity, object, p)) {
        Header header;
        if (!ReadHeaderAt(buffer, capacity, object.position, header)) {
            throw TLVException(TLVException::kFormat);
        }
        const int64_t newLength = static_cast<int64_t>(header.length) + d;
        // Negative when the region shrinks by more bytes than this object's value holds.
        if (newLength < 0 || newLength > 0xFFFFFFFF) throw TLVException(TLVException::kFormat);
        const int tagSize = TlvTagSize(header.tag);
        const uint32_t lengthAt = static_cast<uint32_t>(header.start) + tagSize;
        // Measured from the bytes present, not computed from the length, since reading accepts
        // longer forms than needed.
        const int oldLengthSize = static_cast<int>(header.valueStart - lengthAt);
        const int newLengthSize = TlvLengthSize(static_cast<uint32_t>(newLength));
        const int diff = newLengthSize - oldLengthSize;
        if (diff != 0) {
            // Keeps the subtraction usedLength - valueStart below from wrapping.
            if (header.valueStart > usedLength) throw TLVException(TLVException::kFormat);
            if (usedLength + static_cast<int64_t>(diff) > capacity) {
                throw TLVException(TLVException::kBufferTooSmall);
            }
            const uint32_t valueStart = static_cast<uint32_t>(header.valueStart);
            std::memmove(buffer + valueStart + diff, buffer + valueStart, usedLength - valueStart);
            usedLength = static_cast<uint32_t>(usedLength + diff);
            // An outer value contains this header, so its length must also take in the bytes the
            // header gained or lost.
            d += diff;
        }
        TlvPutLength(buffer + lengthAt, capacity - lengthAt, static_cast<uint32_t>(newLength));
        p = object.position;
    }
}

}  // namespace machine
