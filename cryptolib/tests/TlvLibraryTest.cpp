// Terminal programs that walk, search, build and edit BER-TLV data through the TLVLib library.
// Expected data are worked out by hand from the BER-TLV rules.
#include <string>
#include <vector>

#include "cryptolib/tests/LibraryTestSupport.h"

using namespace crypto;
using namespace librarytest;

namespace {

// 70 05 { 71 03 { 80 01 AA } }: positions (1-based) 70@1, 71@3, 80@5, AA@7.
const std::string kNested = ByteText({0x70, 0x05, 0x71, 0x03, 0x80, 0x01, 0xAA});

class TlvLibraryTest : public LibraryTest {
protected:
    // Slot numbers of a reference: its P and L occupy two Integer slots.
    static std::vector<Slot> Ref(int p, int l) { return {Int(int16_t(p)), Int(int16_t(l))}; }
    static std::vector<Slot> Join(std::initializer_list<std::vector<Slot>> parts) {
        std::vector<Slot> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    }
    std::pair<int, int> RefAt(size_t i) { return {Integer(i), Integer(i + 1)}; }
};

TEST_F(TlvLibraryTest, WalkingTheData) {
    const std::string data = ByteText({0x70, 0x03, 0x80, 0x01, 0xAA});
    // 1: the whole data.
    ASSERT_EQ(Call(libTLVLib, 1, Join({Ref(9, 9), {Dyn(data)}})), "");
    EXPECT_EQ(RefAt(0), std::make_pair(1, 5));
    ASSERT_EQ(Call(libTLVLib, 11, Join({Ref(9, 9), {Dyn(data)}})), "");
    EXPECT_EQ(RefAt(0), std::make_pair(1, 5));
    // 2: a cursor before the first object.
    ASSERT_EQ(Call(libTLVLib, 2, Join({Ref(3, 3), Ref(9, 9)})), "");
    EXPECT_EQ(RefAt(2), std::make_pair(3, 0));
    // 3: the first object of the whole data: tag 70, value (3, 3).
    ASSERT_EQ(Call(libTLVLib, 3, Join({{Int(9)}, Ref(1, 5), Ref(9, 9), {Dyn(data)}})), "");
    EXPECT_EQ(Integer(0), 0x70);
    EXPECT_EQ(RefAt(3), std::make_pair(3, 3));
    // 13 in document order: into 70 (constructed), then nothing after the primitive 80.
    ASSERT_EQ(Call(libTLVLib, 13, Join({{Int(9)}, Ref(3, 3), {Dyn(data)}})), "");
    EXPECT_EQ(Integer(0), 0x80);
    EXPECT_EQ(RefAt(1), std::make_pair(5, 1));
    ASSERT_EQ(Call(libTLVLib, 13, Join({{Int(9)}, Ref(5, 1), {Dyn(data)}})), "");
    EXPECT_EQ(Integer(0), 0);
    EXPECT_EQ(RefAt(1), std::make_pair(0, 0));
    EXPECT_EQ(LibError(), 0);
    // From the whole data, 13 gives the first object.
    ASSERT_EQ(Call(libTLVLib, 13, Join({{Int(9)}, Ref(1, 5), {Dyn(data)}})), "");
    EXPECT_EQ(Integer(0), 0x70);
    EXPECT_EQ(RefAt(1), std::make_pair(3, 3));
    // 12: the first object, padding skipped; none at all is an error.
    ASSERT_EQ(Call(libTLVLib, 12, Join({{Int(9)}, Ref(9, 9), {Dyn(ByteText({0, 0}) + data)}})), "");
    EXPECT_EQ(Integer(0), 0x70);
    EXPECT_EQ(RefAt(1), std::make_pair(5, 3));
    ASSERT_EQ(Call(libTLVLib, 12, Join({{Int(9)}, Ref(9, 9), {Dyn(ByteText({0, 0}))}})), "");
    EXPECT_EQ(LibError(), 0x4E01);
    EXPECT_EQ(RefAt(1), std::make_pair(0, 0));
}

TEST_F(TlvLibraryTest, NextAndSearch) {
    // Three top-level objects with 00 padding between them: 5A 01 11, 9F 02 01 22, 5A 01 33.
    const std::string data = ByteText({0x5A, 0x01, 0x11, 0x00, 0x9F, 0x02, 0x01, 0x22, 0x5A, 0x01, 0x33});
    const auto whole = Ref(1, int(data.size()));
    // 4: next after the first object's value (3, 1).
    ASSERT_EQ(Call(libTLVLib, 4, Join({{Int(9)}, whole, Ref(3, 1), {Dyn(data)}})), "");
    EXPECT_EQ(uint16_t(Integer(0)), 0x9F02);
    EXPECT_EQ(RefAt(3), std::make_pair(8, 1));
    // 4 with P = 0 reads nothing and gives (0, 0).
    ASSERT_EQ(Call(libTLVLib, 4, Join({{Int(9)}, whole, Ref(0, 4), {Dyn(ByteText({0x5A, 0x09}))}})), "");
    EXPECT_EQ(Integer(0), 0);
    EXPECT_EQ(RefAt(3), std::make_pair(0, 0));
    EXPECT_EQ(LibError(), 0);
    // 5, 6, 7: first, next and last object with a tag.
    const struct {
        uint8_t sub;
        int cursorP, cursorL;
        int tag;
        int found, p, l;
    } searches[] = {{5, 9, 9, 0x5A, -1, 3, 1},   {5, 9, 9, 0x9F02, -1, 8, 1}, {5, 9, 9, 0x80, 0, 0, 0},
                    {6, 3, 1, 0x5A, -1, 11, 1},  {6, 11, 1, 0x5A, 0, 0, 0},   {6, 0, 0, 0x5A, 0, 0, 0},
                    {7, 9, 9, 0x5A, -1, 11, 1}};
    for (const auto& s : searches) {
        ASSERT_EQ(Call(libTLVLib, s.sub,
                       Join({{Int(9)}, whole, Ref(s.cursorP, s.cursorL), {Int(int16_t(s.tag))}, {Dyn(data)}})),
                  "");
        EXPECT_EQ(Integer(0), s.found) << int(s.sub) << " " << s.tag;
        EXPECT_EQ(RefAt(3), std::make_pair(s.p, s.l)) << int(s.sub) << " " << s.tag;
        EXPECT_EQ(LibError(), 0);
    }
    // A length running past the range, and a range outside the data, are format errors; the
    // program goes on after SYSTEM.
    const struct {
        std::string data;
        int p, l;
    } bad[] = {{ByteText({0x5A, 0x05, 0x11}), 1, 3}, {data, 5, 20}, {data, 0, 1}};
    for (const auto& b : bad) {
        ASSERT_EQ(Call(libTLVLib, 3, Join({{Int(9)}, Ref(b.p, b.l), Ref(9, 9), {Dyn(b.data)}})), "");
        EXPECT_EQ(LibError(), 0x4E01);
        EXPECT_EQ(Integer(0), 0);
        EXPECT_EQ(RefAt(3), std::make_pair(0, 0));
    }
}

TEST_F(TlvLibraryTest, BuildingObjects) {
    const std::string value(200, 'v');
    ASSERT_EQ(Call(libTLVLib, 21, {Dyn("old"), Int(0x5A), Dyn(value)}), "");
    EXPECT_EQ(Text(0), ByteText({0x5A, 0x81, 0xC8}) + value);
    ASSERT_EQ(Call(libTLVLib, 21, {Dyn(), Int(int16_t(0x9F02)), Dyn("ab")}), "");
    EXPECT_EQ(HexOf(Text(0)), "9f02026162");
    for (int tag : {0x1F, 0x9F82, 0}) {
        ASSERT_EQ(Call(libTLVLib, 21, {Dyn("old"), Int(int16_t(tag)), Dyn("ab")}), "");
        EXPECT_EQ(Text(0), "") << tag;
        EXPECT_EQ(LibError(), 0x4E04) << tag;
    }
    for (uint8_t sub : {0, 8, 10, 14, 20, 22, 30, 34, 39, 41, 255}) {
        EXPECT_EQ(Call(libTLVLib, sub, {}), "PCode error 21 at PC=0000") << int(sub);
    }
}

TEST_F(TlvLibraryTest, Editing) {
    const std::string bb = ByteText({0xBB});
    const struct {
        const char* what;
        uint8_t sub;
        std::vector<Slot> slots;
        std::string data;
        uint16_t libError;
    } cases[] = {
        {"insert inside a value", 31, Join({Ref(5, 3), {Int(5), Int(0x81), Dyn(bb), Dyn(kNested)}}),
         ByteText({0x70, 0x08, 0x71, 0x06, 0x81, 0x01, 0xBB, 0x80, 0x01, 0xAA}), 0},
        {"insert at the end of a value", 31, Join({Ref(5, 3), {Int(8), Int(0x81), Dyn(bb), Dyn(kNested)}}),
         ByteText({0x70, 0x08, 0x71, 0x06, 0x80, 0x01, 0xAA, 0x81, 0x01, 0xBB}), 0},
        {"insert at the top level", 31, Join({Ref(1, 7), {Int(1), Int(0x81), Dyn(bb), Dyn(kNested)}}),
         ByteText({0x81, 0x01, 0xBB}) + kNested, 0},
        {"insert past the range", 31, Join({Ref(5, 3), {Int(9), Int(0x81), Dyn(bb), Dyn(kNested)}}), kNested,
         0x4E01},
        {"delete a constructed object", 32, Join({Ref(5, 3), {Dyn(kNested)}}), ByteText({0x70, 0x00}), 0},
        {"delete a primitive object", 32, Join({Ref(7, 1), {Dyn(kNested)}}), ByteText({0x70, 0x02, 0x71, 0x00}), 0},
        {"delete inside a primitive value", 32, Join({Ref(8, 0), {Dyn(kNested)}}), kNested, 0x4E01},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Call(libTLVLib, c.sub, c.slots), "") << c.what;
        EXPECT_EQ(HexOf(Text(c.slots.size() - 1)), HexOf(c.data)) << c.what;
        EXPECT_EQ(LibError(), c.libError) << c.what;
        if (c.sub == 32) {
            EXPECT_EQ(RefAt(0), std::make_pair(0, 0)) << c.what;
        }
    }

    // Appending to a constructed object whose value is 127 bytes long: its length becomes 81 82.
    const std::string inner = ByteText({0x04, 0x7D}) + std::string(125, 'x');
    const std::string data = ByteText({0x70, 0x7F}) + inner;
    ASSERT_EQ(Call(libTLVLib, 31, Join({Ref(3, 127), {Int(130), Int(0x80), Dyn(ByteText({0xCC})), Dyn(data)}})), "");
    EXPECT_EQ(LibError(), 0);
    EXPECT_EQ(HexOf(Text(5)), HexOf(ByteText({0x70, 0x81, 0x82}) + inner + ByteText({0x80, 0x01, 0xCC})));

    // Replacing the innermost object by a 203-byte one grows both length fields around it; the
    // cursor follows the new value.
    const std::string value(200, 'v');
    ASSERT_EQ(Call(libTLVLib, 33, Join({Ref(7, 1), {Int(0x5A), Dyn(value), Dyn(kNested)}})), "");
    EXPECT_EQ(LibError(), 0);
    EXPECT_EQ(HexOf(Text(4)), HexOf(ByteText({0x70, 0x81, 0xCE, 0x71, 0x81, 0xCB, 0x5A, 0x81, 0xC8}) + value));
    EXPECT_EQ(RefAt(0), std::make_pair(10, 200));
    // A failed replace leaves the data as it was.
    ASSERT_EQ(Call(libTLVLib, 33, Join({Ref(8, 0), {Int(0x5A), Dyn(value), Dyn(kNested)}})), "");
    EXPECT_EQ(LibError(), 0x4E01);
    EXPECT_EQ(Text(4), kNested);
    EXPECT_EQ(RefAt(0), std::make_pair(0, 0));
    // A result beyond 16384 bytes.
    const std::string big(16380, 'b');
    ASSERT_EQ(Call(libTLVLib, 31, Join({Ref(1, 7), {Int(1), Int(0x81), Fix(16380, big), Dyn(kNested)}})), "");
    EXPECT_EQ(LibError(), 0x4E03);
    EXPECT_EQ(Text(5), kNested);

    // 40: the whole object of a value reference.
    ASSERT_EQ(Call(libTLVLib, 40, Join({Ref(7, 1), {Dyn(kNested)}})), "");
    EXPECT_EQ(RefAt(0), std::make_pair(5, 3));
    ASSERT_EQ(Call(libTLVLib, 40, Join({Ref(3, 5), {Dyn(kNested)}})), "");
    EXPECT_EQ(RefAt(0), std::make_pair(1, 7));
}

}  // namespace
