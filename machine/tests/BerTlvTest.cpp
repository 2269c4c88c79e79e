#include "machine/BerTlv.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/Bytes.h"

using machine::TlvCursor;
using machine::TLVException;
using testsupport::Bytes;
using testsupport::Hex;

namespace {

Bytes Fill(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs f and returns the TLVException code it throws, or -1 when it throws none.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TLVException& e) {
        return e.code;
    }
    return -1;
}

// Walks every object the way `openssl asn1parse -i` lists them: one row per object,
// "offset:d=depth hl=header length l=length cons|prim", descending into constructed objects.
void Walk(const Bytes& data, uint32_t start, uint32_t count, int depth, std::vector<std::string>& rows) {
    TlvCursor cursor{start, count};
    for (;;) {
        const uint32_t headerStart = cursor.position;
        uint32_t tag = 0;
        if (!machine::TlvGetHeader(data.data(), cursor, tag)) return;
        const bool cons = machine::TlvIsConstructed(tag);
        rows.push_back(std::to_string(headerStart) + ":d=" + std::to_string(depth) +
                       " hl=" + std::to_string(cursor.position - headerStart) +
                       " l=" + std::to_string(cursor.count) + (cons ? " cons" : " prim"));
        if (cons) Walk(data, cursor.position, cursor.count, depth + 1, rows);
        const uint32_t end = cursor.position + cursor.count;
        cursor = TlvCursor{end, start + count - end};
    }
}

// Rows as `openssl asn1parse -inform DER -i` printed them for the same bytes.
TEST(BerTlvTest, ReadsTagAndLengthFormsAsOpensslDoes) {
    struct Case {
        const char* name;
        Bytes der;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"one-byte tags, short lengths", Hex("30 0B 02 01 05 04 06 61 62 63 64 65 66"),
         {"0:d=0 hl=2 l=11 cons", "2:d=1 hl=2 l=1 prim", "5:d=1 hl=2 l=6 prim"}},
        {"two-byte tags", Hex("7F 21 09 9F 02 06 00 00 00 01 00 00"),
         {"0:d=0 hl=3 l=9 cons", "3:d=1 hl=3 l=6 prim"}},
        {"three-byte tags", Hex("BF 81 01 05 9F 81 01 01 AA"),
         {"0:d=0 hl=4 l=5 cons", "4:d=1 hl=4 l=1 prim"}},
        {"two-byte tag above 30", Hex("5F 20 03 41 42 43"), {"0:d=0 hl=3 l=3 prim"}},
        {"length 81", Cat({Hex("04 81 80"), Fill(128, 0x11)}), {"0:d=0 hl=3 l=128 prim"}},
        {"length 82", Cat({Hex("04 82 01 00"), Fill(256, 0x22)}), {"0:d=0 hl=4 l=256 prim"}},
        {"length 83", Cat({Hex("04 83 01 00 00"), Fill(65536, 0x33)}), {"0:d=0 hl=5 l=65536 prim"}},
        {"length 84, more bytes than needed", Hex("04 84 00 00 00 03 AA BB CC"),
         {"0:d=0 hl=6 l=3 prim"}},
        {"long lengths nested",
         Cat({Hex("30 82 01 08 04 81 80"), Fill(128, 0x11), Hex("5F 20 81 81"), Fill(129, 0x22)}),
         {"0:d=0 hl=4 l=264 cons", "4:d=1 hl=3 l=128 prim", "135:d=1 hl=4 l=129 prim"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows;
        Walk(c.der, 0, static_cast<uint32_t>(c.der.size()), 0, rows);
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST(BerTlvTest, GetHeaderSkipsPaddingAndGivesTheValue) {
    const Bytes data = Hex("00 00 6F 03 01 02 03");
    TlvCursor cursor{0, 7};
    uint32_t tag = 0;
    ASSERT_TRUE(machine::TlvGetHeader(data.data(), cursor, tag));
    EXPECT_EQ(tag, 0x6Fu);
    EXPECT_EQ(cursor, (TlvCursor{4, 3}));

    const Bytes padding = Hex("00 00 00");
    cursor = TlvCursor{0, 3};
    EXPECT_FALSE(machine::TlvGetHeader(padding.data(), cursor, tag));
    cursor = TlvCursor{0, 0};
    EXPECT_FALSE(machine::TlvGetHeader(data.data(), cursor, tag));
}

TEST(BerTlvTest, GetHeaderRefusesBrokenHeaders) {
    struct Case {
        const char* bytes;
        int code;
    } const cases[] = {
        {"6F 04 01 02", TLVException::kFormat},        // value does not fit
        {"30 80 02 01 01 00 00", TLVException::kFormat},  // indefinite length (openssl: l=inf)
        {"6F 80", TLVException::kFormat},
        {"6F", TLVException::kFormat},                 // no length byte
        {"6F 82 01", TLVException::kFormat},           // a length byte missing
        {"04 85 00 00 00 00 03 AA BB CC", TLVException::kFormat},  // more than 4 length bytes
        {"04 FF", TLVException::kFormat},
        {"1F", TLVException::kBadTag},                 // second tag byte missing
        {"9F 81", TLVException::kBadTag},              // third tag byte missing
        {"9F 80 01 00", TLVException::kBadTag},        // tag 9F 80 01 is invalid
        {"1F 00 00", TLVException::kBadTag},           // second tag byte without a number
        {"9F 81 81 81 01", TLVException::kBadTag},     // five tag bytes
    };
    for (const auto& c : cases) {
        const Bytes data = Hex(c.bytes);
        TlvCursor cursor{0, static_cast<uint32_t>(data.size())};
        uint32_t tag = 0;
        EXPECT_EQ(ErrorOf([&] { machine::TlvGetHeader(data.data(), cursor, tag); }), c.code) << c.bytes;
    }
}

TEST(BerTlvTest, TagValidity) {
    struct Case {
        uint32_t tag;
        bool valid;
    } const cases[] = {
        {0x00, false},     {0x1F, false},       {0x3F, false},       {0x6F, true},
        {0x01, true},      {0x9F02, true},      {0x9F80, false},     {0x9F81, false},
        {0x6F02, false},   {0x9F8101, true},    {0x9F8001, false},   {0x9F0201, false},
        {0x9F818101, true}, {0x9F818181, false}, {0x9F808101, false}, {0x9F810101, false},
    };
    for (const auto& c : cases) EXPECT_EQ(machine::TlvIsValidTag(c.tag), c.valid) << std::hex << c.tag;
    EXPECT_TRUE(machine::TlvIsConstructed(0x30));
    EXPECT_TRUE(machine::TlvIsConstructed(0xBF8101));
    EXPECT_FALSE(machine::TlvIsConstructed(0x9F8101));
    EXPECT_FALSE(machine::TlvIsConstructed(0x04));
}

TEST(BerTlvTest, PutWritesTheFewestBytes) {
    struct Case {
        uint32_t length;
        const char* bytes;
    } const lengths[] = {
        {0, "00"},
        {127, "7F"},
        {128, "81 80"},
        {255, "81 FF"},
        {256, "82 01 00"},
        {65535, "82 FF FF"},
        {65536, "83 01 00 00"},
        {0xFFFFFF, "83 FF FF FF"},
        {0x1000000, "84 01 00 00 00"},
        {0xFFFFFFFF, "84 FF FF FF FF"},
    };
    for (const auto& c : lengths) {
        uint8_t out[8] = {};
        const Bytes want = Hex(c.bytes);
        ASSERT_EQ(machine::TlvLengthSize(c.length), static_cast<int>(want.size())) << c.length;
        ASSERT_EQ(machine::TlvPutLength(out, 8, c.length), static_cast<int>(want.size())) << c.length;
        EXPECT_EQ(Bytes(out, out + want.size()), want) << c.length;
        // One byte short: refused, nothing written.
        uint8_t small[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        const auto capacity = static_cast<uint32_t>(want.size() - 1);
        EXPECT_EQ(ErrorOf([&] { machine::TlvPutLength(small, capacity, c.length); }),
                  TLVException::kBufferTooSmall);
        EXPECT_EQ(small[0], 0xEE);
    }

    struct TagCase {
        uint32_t tag;
        const char* bytes;
    } const tags[] = {{0x6F, "6F"}, {0x9F02, "9F 02"}, {0x9F8101, "9F 81 01"},
                      {0x9F818101, "9F 81 81 01"}};
    for (const auto& c : tags) {
        uint8_t out[4] = {};
        const Bytes want = Hex(c.bytes);
        ASSERT_EQ(machine::TlvPutTag(out, 4, c.tag), static_cast<int>(want.size()));
        EXPECT_EQ(Bytes(out, out + want.size()), want);
        EXPECT_EQ(machine::TlvTagSize(c.tag), static_cast<int>(want.size()));
    }
    uint8_t one[1] = {0xEE};
    EXPECT_EQ(ErrorOf([&] { machine::TlvPutTag(one, 1, 0x9F02); }), TLVException::kBufferTooSmall);
    EXPECT_EQ(one[0], 0xEE);
}

TEST(BerTlvTest, PutObjectMovesAnOverlappingValue) {
    // The value sits at the start of the buffer, where the header goes.
    uint8_t buffer[140] = {};
    for (int i = 0; i < 130; ++i) buffer[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(machine::TlvPutObject(buffer, 140, 0x9F02, 130, buffer), 134);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Hex("9F 02 81 82"));
    for (int i = 0; i < 130; ++i) ASSERT_EQ(buffer[4 + i], i);

    uint8_t out[8] = {0xEE};
    const uint8_t value[4] = {1, 2, 3, 4};
    EXPECT_EQ(ErrorOf([&] { machine::TlvPutObject(out, 5, 0x6F, 4, value); }),
              TLVException::kBufferTooSmall);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(machine::TlvPutObject(out, 6, 0x6F, 4, value), 6);
    EXPECT_EQ(Bytes(out, out + 6), Hex("6F 04 01 02 03 04"));
    EXPECT_EQ(ErrorOf([&] { machine::TlvPutHeader(out, 2, 0x9F02, 1); }), TLVException::kBufferTooSmall);
}

// 0: 70 0B { 2: 61 06 { 4: 04 04 [04 02 AA BB] }  10: 05 01 [DD] }
// The primitive at 4 holds bytes that look like a header; they are data, not an object.
const Bytes kNested = Hex("70 0B 61 06 04 04 04 02 AA BB 05 01 DD");

TEST(BerTlvTest, FindsTheInnermostObject) {
    struct Case {
        uint32_t position;
        bool found;
        TlvCursor object;
    } const cases[] = {
        {0, false, {}},
        {1, true, {0, 13}},    // inside the outer header
        {3, true, {2, 8}},
        {6, true, {4, 6}},     // the primitive's value start
        {8, true, {4, 6}},     // inside the primitive, not inside its data
        {10, true, {0, 13}},   // 61's value ends here: it does not span 10
        {12, true, {10, 3}},
        {13, false, {}},
    };
    for (const auto& c : cases) {
        TlvCursor found;
        EXPECT_EQ(machine::TlvFindContaining(kNested.data(), 13, found, c.position), c.found) << c.position;
        if (c.found) {
            EXPECT_EQ(found, c.object) << c.position;
        }
    }
}

TEST(BerTlvTest, FindsTheParentOfAValue) {
    struct Case {
        uint32_t valueStart;
        int error;
        TlvCursor parent;
        bool constructed;
    } const cases[] = {
        {2, -1, {0, 13}, true},
        {4, -1, {2, 8}, true},
        {6, -1, {4, 6}, false},
        {12, -1, {10, 3}, false},
        {8, TLVException::kFormat, {}, false},   // inside a primitive's value
        {5, TLVException::kFormat, {}, false},   // inside a header
        {13, TLVException::kFormat, {}, false},  // past the end
    };
    for (const auto& c : cases) {
        TlvCursor cursor{c.valueStart, 0};
        EXPECT_EQ(ErrorOf([&] { machine::TlvFindParent(kNested.data(), 13, cursor); }), c.error)
            << c.valueStart;
        if (c.error >= 0) continue;
        EXPECT_EQ(cursor, c.parent) << c.valueStart;
        EXPECT_EQ(machine::TlvParentIsConstructed(kNested.data(), 13, TlvCursor{c.valueStart, 0}),
                  c.constructed) << c.valueStart;
    }
    EXPECT_TRUE(machine::TlvParentIsConstructed(kNested.data(), 13, TlvCursor{0, 0}));
}

TEST(BerTlvTest, IsBeyond) {
    const TlvCursor object{4, 6};
    EXPECT_FALSE(machine::TlvIsBeyond(3, object));
    EXPECT_FALSE(machine::TlvIsBeyond(4, object));
    EXPECT_FALSE(machine::TlvIsBeyond(9, object));
    EXPECT_TRUE(machine::TlvIsBeyond(10, object));
    EXPECT_TRUE(machine::TlvIsBeyond(0xFFFFFFFF, object));
}

// 70 7E { 04 7C [124 value bytes 01, 02, ...] }: the value bytes look like headers.
Bytes CountingObject() {
    Bytes data = Hex("70 7E 04 7C");
    for (int i = 1; i <= 124; ++i) data.push_back(static_cast<uint8_t>(i));
    return data;
}

TEST(BerTlvTest, AdjustLengthsGrowsEveryEnclosingLength) {
    const Bytes before = CountingObject();
    Bytes buffer = before;
    buffer.resize(200, 0xEE);
    uint32_t used = 128;
    // Four bytes inserted after the tenth value byte of the primitive.
    machine::TlvAdjustLengths(buffer.data(), 200, 14, 0, 4, used);
    EXPECT_EQ(used, 134u);
    Bytes want = Hex("70 81 83 04 81 80");
    want.insert(want.end(), before.begin() + 4, before.begin() + 14);
    for (int i = 0; i < 4; ++i)
        want.push_back(0);  // the region: its bytes are the caller's to write
    want.insert(want.end(), before.begin() + 14, before.end());
    Bytes got(buffer.begin(), buffer.begin() + used);
    std::fill(got.begin() + 16, got.begin() + 20, 0);
    EXPECT_EQ(got, want);
}

TEST(BerTlvTest, AdjustLengthsShrinksLengthFields) {
    Bytes buffer = Hex("30 81 80 04 7E");
    for (int i = 1; i <= 126; ++i) buffer.push_back(static_cast<uint8_t>(i));
    uint32_t used = 131;
    // Two value bytes (at 15 and 16: the values 11 and 12) removed.
    machine::TlvAdjustLengths(buffer.data(), 131, 15, 2, 0, used);
    ASSERT_EQ(used, 128u);
    Bytes want = Hex("30 7E 04 7C");
    for (int i = 1; i <= 126; ++i) {
        if (i != 11 && i != 12) want.push_back(static_cast<uint8_t>(i));
    }
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + used), want);
}

TEST(BerTlvTest, AdjustLengthsLeavesAnObjectEndingAtTheRegion) {
    // At the end of both values: neither length changes.
    Bytes buffer = Hex("30 04 04 02 AA BB 00 00 00");
    uint32_t used = 6;
    machine::TlvAdjustLengths(buffer.data(), 9, 6, 0, 3, used);
    EXPECT_EQ(used, 9u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Hex("30 04 04 02"));

    // At the end of the inner value, still inside the outer one: only the outer length grows.
    buffer = Hex("30 06 04 02 AA BB 05 00 00");
    used = 8;
    machine::TlvAdjustLengths(buffer.data(), 9, 6, 0, 1, used);
    EXPECT_EQ(buffer, Hex("30 07 04 02 AA BB 05 05 00"));
    EXPECT_EQ(used, 9u);
}

TEST(BerTlvTest, AdjustLengthsRefusals) {
    Bytes buffer = CountingObject();
    uint32_t used = 128;
    // The region runs past the used length.
    EXPECT_EQ(ErrorOf([&] { machine::TlvAdjustLengths(buffer.data(), 128, 120, 10, 0, used); }),
              TLVException::kFormat);
    // No room for the growth: nothing moves.
    EXPECT_EQ(ErrorOf([&] { machine::TlvAdjustLengths(buffer.data(), 128, 14, 0, 1, used); }),
              TLVException::kBufferTooSmall);
    EXPECT_EQ(buffer, CountingObject());
    EXPECT_EQ(used, 128u);
    // Room for the region but not for the extra length bytes it forces.
    buffer.resize(133);
    EXPECT_EQ(ErrorOf([&] { machine::TlvAdjustLengths(buffer.data(), 133, 14, 0, 4, used); }),
              TLVException::kBufferTooSmall);
}

}  // namespace
