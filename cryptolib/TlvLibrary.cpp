// The TLVLib library (0xCE) of terminal programs: walking, searching, building and editing
// BER-TLV data held in a string variable, over the BER-TLV routines of the terminal run time.
//
// A reference is two Integers, P then L: the 1-based position of an object's first value byte
// and its value length (P = 0: no object; P = 1 with the data's length: the whole data). Tags
// are returned as the low 16 bits of the tag; tags written are taken as unsigned 16-bit values.
// Editing works on a copy in the machine's work buffer (at most 16384 bytes). Errors set LibError
// (0x4E01 format, 0x4E03 too long, 0x4E04 bad tag) and the call returns normally; a failed edit
// leaves the data as it was.
#include <cstring>
#include <vector>

#include "cryptolib/LibraryFrame.h"
#include "machine/BerTlv.h"

using cardcomm::pcBadLibraryCall;
using machine::TLVException;
using machine::TlvCursor;

namespace crypto {

namespace {

enum TlvError : uint8_t {
    tlvFormat = 1,
    tlvTooLong = 3,
    tlvBadTag = 4,
};

constexpr uint32_t kBufferLimit = 16384;

// A reference as the program holds it: 1-based position and length.
struct Reference {
    int32_t p = 0;
    int32_t l = 0;
};

// The bytes of a string for the BER-TLV writers, which take no null pointer even for no bytes.
const uint8_t* BytesOf(const std::vector<uint8_t>& v) {
    static constexpr uint8_t kNone[1] = {0};
    return v.empty() ? kNone : v.data();
}

Reference ReadReference(machine::TerminalMachine& m, uint32_t slot) {
    return {GetIntegerSlot(m, slot), GetIntegerSlot(m, slot - 2)};
}

void WriteReference(machine::TerminalMachine& m, uint32_t slot, Reference r) {
    SetIntegerSlot(m, slot, int16_t(r.p));
    SetIntegerSlot(m, slot - 2, int16_t(r.l));
}

void WriteTag(machine::TerminalMachine& m, uint32_t slot, uint32_t tag) { SetIntegerSlot(m, slot, int16_t(tag & 0xFFFF)); }

[[noreturn]] void FormatError() { throw TLVException(TLVException::kFormat); }

// The reference as a 0-based run of the data; a reference outside the data is a format error.
TlvCursor Inside(Reference r, size_t dataLength) {
    if (r.p < 1 || r.l < 0 || size_t(r.p - 1) > dataLength || size_t(r.p - 1) + size_t(r.l) > dataLength)
        FormatError();
    return {uint32_t(r.p - 1), uint32_t(r.l)};
}

Reference ValueReference(const TlvCursor& value) { return {int32_t(value.position + 1), int32_t(value.count)}; }

// The object at a position with so many bytes remaining; false when none.
bool Parse(const std::vector<uint8_t>& data, uint32_t position, uint32_t remaining, TlvCursor& value, uint32_t& tag) {
    value = {position, remaining};
    return machine::TlvGetHeader(data.data(), value, tag);
}

// 3 and 4: the first object of a range, or the next after a cursor.
void FirstOrNext(machine::TerminalMachine& m, const std::vector<uint8_t>& data, bool next) {
    WriteTag(m, 14, 0);
    Reference cursor;
    if (next) {
        cursor = ReadReference(m, 8);
        WriteReference(m, 8, {});
        if (cursor.p == 0) return;
    } else {
        WriteReference(m, 8, {});
    }
    const TlvCursor range = Inside(ReadReference(m, 12), data.size());
    const uint32_t rangeEnd = range.position + range.count;
    uint32_t start = range.position;
    if (next) {
        const TlvCursor after = Inside(cursor, data.size());
        start = after.position + after.count;
        if (start > rangeEnd) FormatError();
    }
    TlvCursor value;
    uint32_t tag = 0;
    if (!Parse(data, start, rangeEnd - start, value, tag)) return;
    WriteReference(m, 8, ValueReference(value));
    WriteTag(m, 14, tag);
}

// 5, 6 and 7: the first, next or last object of a range with a tag.
void Search(machine::TerminalMachine& m, const std::vector<uint8_t>& data, bool fromCursor, bool last) {
    SetIntegerSlot(m, 16, 0);
    const Reference cursor = ReadReference(m, 10);
    WriteReference(m, 10, {});
    if (fromCursor && cursor.p == 0) return;
    const uint16_t wanted = uint16_t(GetIntegerSlot(m, 6));
    const TlvCursor range = Inside(ReadReference(m, 14), data.size());
    const uint32_t rangeEnd = range.position + range.count;
    uint32_t position = range.position;
    if (fromCursor) {
        const TlvCursor after = Inside(cursor, data.size());
        position = after.position + after.count;
    }
    TlvCursor value;
    uint32_t tag = 0;
    while (position <= rangeEnd && Parse(data, position, rangeEnd - position, value, tag)) {
        if (tag == wanted) {
            WriteReference(m, 10, ValueReference(value));
            SetIntegerSlot(m, 16, -1);
            if (!last) return;
        }
        position = value.position + value.count;
    }
    if (position > rangeEnd) FormatError();
}

// 12: the first object of the whole data.
void FirstOfData(machine::TerminalMachine& m, const std::vector<uint8_t>& data) {
    WriteTag(m, 10, 0);
    WriteReference(m, 8, {});
    TlvCursor value;
    uint32_t tag = 0;
    if (!Parse(data, 0, uint32_t(data.size()), value, tag)) return SetLibError(m, lePrefixTLVLib, tlvFormat);
    WriteReference(m, 8, ValueReference(value));
    WriteTag(m, 10, tag);
}

// 13: the next object in document order: the first child of a constructed object (or of the
// whole data), else the object after it; the parse may run to the end of the data.
void NextInDocument(machine::TerminalMachine& m, const std::vector<uint8_t>& data) {
    const Reference cursor = ReadReference(m, 8);
    WriteTag(m, 10, 0);
    WriteReference(m, 8, {});
    const TlvCursor current = Inside(cursor, data.size());
    const bool descend = machine::TlvParentIsConstructed(data.data(), uint32_t(data.size()), current);
    const uint32_t start = descend ? current.position : current.position + current.count;
    TlvCursor value;
    uint32_t tag = 0;
    if (!Parse(data, start, uint32_t(data.size()) - start, value, tag)) return;
    WriteReference(m, 8, ValueReference(value));
    WriteTag(m, 10, tag);
}

// 21: tag, BER length and value.
void Build(machine::TerminalMachine& m) {
    const uint32_t tag = uint16_t(GetIntegerSlot(m, 6));
    if (!machine::TlvIsValidTag(tag)) {
        StoreBytes(m, 10, m.workBuffer, 0);
        return SetLibError(m, lePrefixTLVLib, tlvBadTag);
    }
    const std::vector<uint8_t> value = GetStringBytes(m, 4);
    std::vector<uint8_t> out(kBufferLimit);
    const int n = machine::TlvPutObject(out.data(), kBufferLimit, tag, uint32_t(value.size()), BytesOf(value));
    StoreBytes(m, 10, out.data(), uint32_t(n));
}

// The edits work on a copy of the data with room up to the buffer limit.
struct Edit {
    explicit Edit(const std::vector<uint8_t>& data) : buffer(data), used(uint32_t(data.size())) {
        if (buffer.size() > kBufferLimit) throw TLVException(TLVException::kBufferTooSmall);
        buffer.resize(kBufferLimit);
    }
    std::vector<uint8_t> buffer;
    uint32_t used;
};

// 31: a new object at a position inside a range's value (its first byte to one past its last).
void Insert(machine::TerminalMachine& m, const std::vector<uint8_t>& data) {
    const Reference range = ReadReference(m, 16);
    const TlvCursor inside = Inside(range, data.size());
    const int32_t position = GetIntegerSlot(m, 12);
    if (position < range.p || position > range.p + range.l) FormatError();
    const uint32_t at = uint32_t(position - 1);
    const uint32_t tag = uint16_t(GetIntegerSlot(m, 10));
    const std::vector<uint8_t> value = GetStringBytes(m, 8);
    const uint32_t size = uint32_t(machine::TlvTagSize(tag) + machine::TlvLengthSize(uint32_t(value.size())) + value.size());
    Edit e(data);
    uint32_t writeAt = at;
    if (range.p == 1) {
        // Top level: only a gap.
        if (e.used + uint64_t(size) > kBufferLimit) throw TLVException(TLVException::kBufferTooSmall);
        std::memmove(e.buffer.data() + at + size, e.buffer.data() + at, e.used - at);
        e.used += size;
    } else if (at == inside.position + inside.count) {
        // At the end of an object's value: that object itself grows (its length field perhaps
        // with it), and the objects around it through the length repair.
        TlvCursor parent{inside.position, 0};
        machine::TlvFindParent(e.buffer.data(), e.used, parent);
        uint32_t parentTag = 0;
        TlvCursor header{parent.position, parent.count};
        machine::TlvGetHeader(e.buffer.data(), header, parentTag);
        const std::vector<uint8_t> oldValue(e.buffer.begin() + header.position,
                                            e.buffer.begin() + header.position + header.count);
        const uint32_t newLength = header.count + size;
        const uint32_t newTotal =
            uint32_t(machine::TlvTagSize(parentTag) + machine::TlvLengthSize(newLength)) + newLength;
        const uint32_t before = e.used;
        machine::TlvAdjustLengths(e.buffer.data(), kBufferLimit, parent.position, parent.count, newTotal, e.used);
        // The parent moves when the length fields around it grew.
        const uint32_t parentAt = parent.position + (e.used - before) - (newTotal - parent.count);
        const int headerSize =
            machine::TlvPutHeader(e.buffer.data() + parentAt, kBufferLimit - parentAt, parentTag, newLength);
        std::memcpy(e.buffer.data() + parentAt + headerSize, BytesOf(oldValue), oldValue.size());
        writeAt = parentAt + uint32_t(headerSize) + uint32_t(oldValue.size());
    } else {
        const uint32_t before = e.used;
        machine::TlvAdjustLengths(e.buffer.data(), kBufferLimit, at, 0, size, e.used);
        writeAt = at + (e.used - before) - size;
    }
    machine::TlvPutObject(e.buffer.data() + writeAt, kBufferLimit - writeAt, tag, uint32_t(value.size()), BytesOf(value));
    StoreBytes(m, 4, e.buffer.data(), e.used);
}

// 32 and 33: the whole object of a value reference removed, or replaced by a new object.
void DeleteOrReplace(machine::TerminalMachine& m, const std::vector<uint8_t>& data, bool replace) {
    const uint32_t cursorSlot = replace ? 14 : 8;
    const Reference cursor = ReadReference(m, cursorSlot);
    WriteReference(m, cursorSlot, {});
    TlvCursor object = Inside(cursor, data.size());
    object.count = 0;
    Edit e(data);
    machine::TlvFindParent(e.buffer.data(), e.used, object);
    uint32_t tag = 0, size = 0;
    std::vector<uint8_t> value;
    if (replace) {
        tag = uint16_t(GetIntegerSlot(m, 10));
        value = GetStringBytes(m, 8);
        size = uint32_t(machine::TlvTagSize(tag) + machine::TlvLengthSize(uint32_t(value.size())) + value.size());
    }
    const uint32_t before = e.used;
    machine::TlvAdjustLengths(e.buffer.data(), kBufferLimit, object.position, object.count, size, e.used);
    if (replace) {
        // Shifted by any growth of the enclosing length fields, which all lie before it.
        const uint32_t at = object.position + (e.used - before) - (size - object.count);
        const int n = machine::TlvPutObject(e.buffer.data() + at, kBufferLimit - at, tag, uint32_t(value.size()),
                                            BytesOf(value));
        WriteReference(m, cursorSlot, {int32_t(at + uint32_t(n) - value.size() + 1), int32_t(value.size())});
    }
    StoreBytes(m, 4, e.buffer.data(), e.used);
}

// 40: the whole object (header included) of a value reference.
void Extent(machine::TerminalMachine& m, const std::vector<uint8_t>& data) {
    const Reference cursor = ReadReference(m, 8);
    WriteReference(m, 8, {});
    TlvCursor object = Inside(cursor, data.size());
    object.count = 0;
    machine::TlvFindParent(data.data(), uint32_t(data.size()), object);
    WriteReference(m, 8, {int32_t(object.position + 1), int32_t(object.count)});
}

}  // namespace

void TlvLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    switch (subCode) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 11: case 12: case 13:
        case 21: case 31: case 32: case 33: case 40:
            break;
        default: m.RaisePCodeError(pcBadLibraryCall);
    }
    try {
        if (subCode == 21) return Build(m);
        if (subCode == 2) return WriteReference(m, 4, {ReadReference(m, 8).p, 0});
        const std::vector<uint8_t> data = GetStringBytes(m, 4);
        switch (subCode) {
            case 1: case 11: WriteReference(m, 8, {1, int32_t(data.size())}); return;
            case 3: FirstOrNext(m, data, false); return;
            case 4: FirstOrNext(m, data, true); return;
            case 5: Search(m, data, false, false); return;
            case 6: Search(m, data, true, false); return;
            case 7: Search(m, data, false, true); return;
            case 12: FirstOfData(m, data); return;
            case 13: NextInDocument(m, data); return;
            case 31: Insert(m, data); return;
            case 32: DeleteOrReplace(m, data, false); return;
            case 33: DeleteOrReplace(m, data, true); return;
            default: Extent(m, data); return;
        }
    } catch (const TLVException& e) {
        const uint8_t code = e.code == TLVException::kBadTag ? tlvBadTag
                             : e.code == TLVException::kBufferTooSmall ? tlvTooLong
                                                                       : tlvFormat;
        SetLibError(m, lePrefixTLVLib, code);
    }
}

}  // namespace crypto
