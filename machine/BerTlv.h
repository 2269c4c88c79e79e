// BER-TLV objects (tag, length, value) in caller-supplied byte buffers: writing tags, lengths and
// whole objects, reading headers, finding objects inside nested constructed objects, and
// repairing the lengths of every enclosing object after a region inside them changed size.
//
// Tags are 32-bit ints with the first tag byte most significant (9F 02 is 0x9F02), 1 to 4 bytes.
// Lengths are written in the definite form: 0-127 in one byte, else 0x81-0x84 and 1-4
// big-endian bytes, the fewest that hold the value. Zero bytes between objects are padding and
// are skipped when reading. Every read checks the bytes it takes against the cursor's count or
// the buffer length it is given; every write checks the capacity first.
#pragma once

#include <cstdint>

namespace machine {

// The error of the BER-TLV functions, thrown by value.
struct TLVException {
    enum Code : int32_t { kFormat = 0, kBadTag = 1, kBufferTooSmall = 2 };
    int32_t code;
    explicit TLVException(int32_t c) : code(c) {}
};

// A run of bytes in a buffer: its offset and the number of bytes that remain from there.
struct TlvCursor {
    uint32_t position = 0;
    uint32_t count = 0;

    bool operator==(const TlvCursor&) const = default;
};

// Bytes of the tag: 1 below 0x100, 2 below 0x10000, 3 up to 0xFFFFFF, else 4.
int TlvTagSize(uint32_t tag);
// Bytes of the encoded length: 1 below 128, 2 below 256, 3 below 65536, 4 up to 0xFFFFFF, else 5.
int TlvLengthSize(uint32_t length);

// Each returns the number of bytes written; a capacity that cannot take them throws
// kBufferTooSmall before anything is written.
int TlvPutTag(uint8_t* buffer, uint32_t capacity, uint32_t tag);
int TlvPutLength(uint8_t* buffer, uint32_t capacity, uint32_t length);
int TlvPutHeader(uint8_t* buffer, uint32_t capacity, uint32_t tag, uint32_t length);
// Header, then the value's bytes; the value may overlap the buffer (it is moved first).
int TlvPutObject(uint8_t* buffer, uint32_t capacity, uint32_t tag, uint32_t length,
                 const uint8_t* value);

bool TlvIsValidTag(uint32_t tag);
// Bit 0x20 of the first tag byte.
bool TlvIsConstructed(uint32_t tag);

// Reads the header at the cursor, skipping zero padding. False when no byte other than padding
// remains; otherwise the cursor becomes the object's value (first value byte, length) and the
// tag is set. A missing tag byte or an invalid tag throws kBadTag; a missing or indefinite
// length, a length form above 0x84 or a length beyond the cursor's count throws kFormat.
bool TlvGetHeader(const uint8_t* buffer, TlvCursor& cursor, uint32_t& tag);

// False when the position lies before the object's start; else whether it lies at or past the
// object's end.
bool TlvIsBeyond(uint32_t position, const TlvCursor& object);

// The innermost object of buffer[0, length) whose value spans the position (an object whose
// value ends exactly at the position does not): result is its header offset and total size.
// Only constructed objects are searched inside: the value of a primitive object is data.
// False when no object spans the position; a header that cannot be read throws.
bool TlvFindContaining(const uint8_t* buffer, uint32_t length, TlvCursor& result, uint32_t position);

// In: cursor.position is where an object's value starts. Out: that object's header offset and
// total size. An object that cannot be found throws kFormat.
void TlvFindParent(const uint8_t* buffer, uint32_t length, TlvCursor& cursor);

// True at the top level (position 0), else whether the object whose value starts at the
// cursor's position is constructed.
bool TlvParentIsConstructed(const uint8_t* buffer, uint32_t length, const TlvCursor& cursor);

// Resizes the region [position, position + oldSize) of buffer[0, usedLength) to newSize bytes,
// moving what follows it, and rewrites the length of every object that encloses the region
// (moving their values when a length needs another number of bytes). usedLength grows or
// shrinks with it. The caller writes the region's new content itself. Moves and lengths already
// rewritten stay when a later enclosing object fails.
void TlvAdjustLengths(uint8_t* buffer, uint32_t capacity, uint32_t position, uint32_t oldSize,
                      uint32_t newSize, uint32_t& usedLength);

}  // namespace machine
