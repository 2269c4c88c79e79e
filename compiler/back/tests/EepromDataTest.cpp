// Heaps and data headers in the formats the card operating systems read, and the ROM revisions
// that need the ABS workaround. Expected bytes are worked out by hand from the block formats.
#include "compiler/back/EepromData.h"
#include "compiler/back/tests/BackEndTestSupport.h"

#include <gmock/gmock.h>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::ErrorText;
using backend_test::MakeCompilation;
using backend_test::RunStep;

// A compilation for a card family with the given option bits.
std::unique_ptr<Compilation> Card(pcode::MachineType type, uint8_t options)
{
    auto c = MakeCompilation();
    c->machine.type = type;
    c->machine.optionByte = options;
    // The cases start with narrow data addresses; FinishRamHeap sets this field again after the
    // call for its wide ones.
    c->machine.wideDataAddresses = 0;
    return c;
}

// `from` is an offset into the region's bytes, not a card address, and must not be larger than
// their number, or the iterator range is invalid.
Bytes Tail(const Region& region, size_t from)
{
    return Bytes(region.bytes.begin() + static_cast<long>(from), region.bytes.end());
}

// Option bit 0x10 selects the three-byte header over the two-byte one. The length is stored high
// byte first and 0x80 in the first byte marks a free block, so 0x0123 gives 81 23 or 80 01 23 when
// free. The short form keeps mark and length in the same byte, hence its lower limit of 0x3FFF.
TEST(EepromDataTest, DataHeaders)
{
    // Only the first element names its type; the list type is deduced from it and the braced
    // elements convert to it.
    for (const auto& [options, free, expected] :
         {std::tuple{uint8_t{0}, true, Bytes{0x81, 0x23}}, {uint8_t{0}, false, Bytes{0x01, 0x23}},
          {uint8_t{0x10}, true, Bytes{0x80, 0x01, 0x23}}, {uint8_t{0x10}, false, Bytes{0x00, 0x01, 0x23}}}) {
        auto c = Card(pcode::mtAmbrel, options);
        Region& region = c->backEnd.StaticRegion("EEPHEAP");
        PutDataHeader(*c, region, 0x0123, free);
        EXPECT_EQ(region.bytes, expected);
        EXPECT_EQ(DataHeaderSize(*c), expected.size());
        EXPECT_EQ(DataLengthLimit(*c), options ? 0xFFFFu : 0x3FFFu);
    }
}

// A heap of four used bytes at 0x1000-0x1003 closed against a top address.
TEST(EepromDataTest, FinishEepromHeap)
{
    // The top is the last usable address. With top 0x100D ten bytes are left behind 0x1003: a
    // two-byte header, seven free bytes and the end marker 0xFF. Option bit 0x01 puts an all-zero
    // header before the marker, which then takes three bytes, or four with bit 0x10. The mtLumet
    // cases have no marker.
    struct Case {
        pcode::MachineType type;
        uint8_t options;
        uint16_t top;
        Bytes added;            // behind the four bytes
        uint32_t freeSize;
        const char* error;      // or null
    } cases[] = {
        {pcode::mtAmbrel, 0x00, 0x1004, {0xFF}, 0, nullptr},
        {pcode::mtAmbrel, 0x00, 0x1005, {0xFF, 0xFF}, 0, nullptr},
        {pcode::mtAmbrel, 0x00, 0x100D, {0x80, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 7, nullptr},
        {pcode::mtAmbrel, 0x01, 0x1006, {0x00, 0x00, 0xFF}, 0, nullptr},
        {pcode::mtAmbrel, 0x11, 0x1009, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF}, 0, nullptr},
        {pcode::mtAmbrel, 0x11, 0x100C, {0x80, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF}, 2, nullptr},
        {pcode::mtAmbrel, 0x01, 0x1004, {}, 0, "EEPROM capacity has been exceeded by 2 bytes"},
        {pcode::mtAmbrel, 0x00, 0x1003, {}, 0, "EEPROM capacity has been exceeded by 1 byte"},
        {pcode::mtLumet, 0x00, 0x1003, {}, 0, nullptr},
        {pcode::mtLumet, 0x00, 0x1008, {0x80, 0x03, 0xFF, 0xFF, 0xFF}, 3, nullptr},
        {pcode::mtLumet, 0x00, 0x1004, {}, 0, "EEPROM capacity has been exceeded by 1 byte"},
    };
    // Room too small for a free block's header is filled with 0xFF on mtAmbrel, as with top
    // 0x1005. On mtLumet one spare byte is an error: the header needs two, so the message reports
    // one byte missing.
    for (const Case& test : cases) {
        // Without the cast the option byte would be printed as a character.
        SCOPED_TRACE(testing::Message() << test.type << " " << int(test.options) << " " << test.top);
        auto c = Card(test.type, test.options);
        Region& region = c->backEnd.StaticRegion("EEPHEAP");
        region.PutFill(4, 0x11);
        region.Place(0x1000);
        EepromHeap heap(region);
        auto step = RunStep([&] { FinishEepromHeap(*c, heap, test.top); });
        // The message gives the bytes missing: with options 0x01 and top 0x1004 one byte is left
        // for a three-byte end marker, so two are missing.
        if (test.error) {
            EXPECT_EQ(ErrorText(step), test.error);
            continue;
        }
        ASSERT_FALSE(step.ended) << step.err;
        EXPECT_EQ(Tail(region, 4), test.added);
        EXPECT_EQ(heap.freeSize, test.freeSize);
        // EndAddress is the address of the last byte, not the one behind it: five bytes from
        // 0x1000 end at 0x1004.
        EXPECT_EQ(region.EndAddress(), test.top);
    }
}

// The three allocations build on each other: each one works on the free block the one before left,
// so their order and sizes belong together.
TEST(EepromDataTest, HeapBlocksComeFromTheTopOfTheFreeBlock)
{
    auto c = Card(pcode::mtAmbrel, 0);
    Region& heapRegion = c->backEnd.StaticRegion("EEPHEAP");
    heapRegion.Place(0x2000);
    EepromHeap heap(heapRegion);
    // Free block 0x2000-0x2012 (17 bytes behind its header), end marker at 0x2013.
    ASSERT_FALSE(RunStep([&] { FinishEepromHeap(*c, heap, 0x2013); }).ended);
    ASSERT_EQ(heap.freeSize, 17u);

    Region& first = c->backEnd.StaticRegion("LIBDATA");
    first.PutFill(4, 0xAA);
    ASSERT_FALSE(RunStep([&] { AllocateHeapBlock(*c, heap, first); }).ended);
    // The four bytes take 0x200F-0x2012, just below the end marker. Their new header lies before
    // them at 0x200D, offset 13, and the free block shrinks by both: 17 - 4 - 2 = 11.
    EXPECT_EQ(first.start, 0x200F);
    EXPECT_EQ(heap.freeSize, 11u);
    EXPECT_EQ(Bytes(heapRegion.bytes.begin(), heapRegion.bytes.begin() + 2), (Bytes{0x80, 0x0B}));
    EXPECT_EQ(Bytes(heapRegion.bytes.begin() + 13, heapRegion.bytes.begin() + 15), (Bytes{0x00, 0x04}));

    // Ten bytes leave no room for another header: the block takes all 11 and the header is used.
    Region& second = c->backEnd.StaticRegion("CONST");
    second.PutFill(10, 0xBB);
    ASSERT_FALSE(RunStep([&] { AllocateHeapBlock(*c, heap, second); }).ended);
    EXPECT_EQ(second.start, 0x2002);
    // The block grows by the one byte left over, so that its length agrees with the header it took
    // over.
    EXPECT_EQ(second.Length(), 11);
    EXPECT_EQ(heap.freeSize, 0u);
    // Only the free mark 0x80 is cleared; the length 0x0B stays.
    EXPECT_EQ(Bytes(heapRegion.bytes.begin(), heapRegion.bytes.begin() + 2), (Bytes{0x00, 0x0B}));

    Region& third = c->backEnd.StaticRegion("CMDTAB");
    third.PutByte(1);
    // No free header is left to take over, so one byte of data needs two more for a header of its
    // own: three missing.
    EXPECT_EQ(ErrorText(RunStep([&] { AllocateHeapBlock(*c, heap, third); })),
              "EEPROM capacity has been exceeded by 3 bytes");
}

// The address becomes the block's first one, and the block grows to reach the top of the free
// bytes, 0x2012. From 0x2005 that makes 14 bytes plus a header at 0x2003. From 0x2002 it takes all
// 17 and the free block's header. From 0x2003 it would need 16 + 2 bytes, one too many. At 0x2012
// there is room for one of its three bytes.
TEST(EepromDataTest, HeapBlockEndingAtAnAddress)
{
    for (const auto& [address, error] : {std::pair<uint16_t, const char*>{0x2005, nullptr},
                                         {0x2002, nullptr},
                                         {0x2003, "EEPROM capacity has been exceeded by 1 byte"},
                                         {0x2012, "EEPROM capacity has been exceeded by 2 bytes"}}) {
        SCOPED_TRACE(address);
        auto c = Card(pcode::mtAmbrel, 0);
        Region& heapRegion = c->backEnd.StaticRegion("EEPHEAP");
        heapRegion.Place(0x2000);
        EepromHeap heap(heapRegion);
        ASSERT_FALSE(RunStep([&] { FinishEepromHeap(*c, heap, 0x2013); }).ended);
        Region& block = c->backEnd.StaticRegion("LIBDATA");
        block.PutFill(3, 0xAA);
        const uint16_t end = address;  // clang 14 cannot capture a structured binding
        // Both calls run as one step, so an error from either of them ends it.
        auto step = RunStep([&] {
            AllocateHeapBlockEndingAt(*c, heap, block, end);
            AllocateHeapBlock(*c, heap, block);
        });
        if (error) {
            EXPECT_EQ(ErrorText(step), error);
            continue;
        }
        ASSERT_FALSE(step.ended) << step.err;
        EXPECT_EQ(block.start, address);
        EXPECT_EQ(block.EndAddress(), 0x2012);
    }
}

TEST(EepromDataTest, FinishRamHeap)
{
    // Narrow addresses give a one-byte free header, 0x80 plus the length; wide ones give two
    // bytes. Free RAM is filled with zeros, and mtPluvane adds an end marker 0xFF. A heap that
    // exactly reaches the top is accepted on mtAmbrel, but an empty one with no room at all is
    // reported as one byte over.
    struct Case {
        pcode::MachineType type;
        bool wide;
        uint16_t start, length, top;
        Bytes added;
        const char* error;
    } cases[] = {
        // One byte below the top: the free byte 0x80 with nothing behind it.
        {pcode::mtAmbrel, false, 0x80, 4, 0x84, {0x80}, nullptr},
        {pcode::mtAmbrel, false, 0x80, 4, 0x86, {0x82, 0, 0}, nullptr},
        {pcode::mtAmbrel, false, 0x80, 4, 0x83, {}, nullptr},
        {pcode::mtAmbrel, false, 0x80, 0, 0x7F, {}, "RAM capacity has been exceeded by 1 byte"},
        {pcode::mtAmbrel, false, 0x80, 4, 0x81, {}, "RAM capacity has been exceeded by 2 bytes"},
        {pcode::mtSorvik7, true, 0x100, 2, 0x105, {0x80, 0x02, 0, 0}, nullptr},
        {pcode::mtPluvane, true, 0x100, 2, 0x102, {0xFF}, nullptr},
        {pcode::mtPluvane, true, 0x100, 2, 0x103, {0xFF, 0xFF}, nullptr},
        {pcode::mtPluvane, true, 0x100, 2, 0x106, {0x80, 0x02, 0, 0, 0xFF}, nullptr},
        {pcode::mtPluvane, true, 0x100, 2, 0x101, {}, "RAM capacity has been exceeded by 1 byte"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.type << " " << test.top);
        auto c = Card(test.type, 0);
        // This replaces the zero set by Card and must come before FinishRamHeap, which picks the
        // header form.
        c->machine.wideDataAddresses = test.wide;
        Region& heap = c->backEnd.StaticRegion("RAMHEAP");
        heap.PutFill(test.length, 0x11);
        heap.Place(test.start);
        auto step = RunStep([&] { FinishRamHeap(*c, heap, test.top); });
        if (test.error) {
            EXPECT_EQ(ErrorText(step), test.error);
            continue;
        }
        ASSERT_FALSE(step.ended) << step.err;
        EXPECT_EQ(Tail(heap, test.length), test.added);
        EXPECT_EQ(heap.EndAddress(), test.top);
    }
}

// ramTop is the last RAM address, so the table ends just below 0x300: 20 bytes start at 0x2EC. The
// empty mtLumet table is still placed, at 0x300 itself.
TEST(EepromDataTest, FileTableEndsAtTheTopOfRam)
{
    for (const auto& [type, bytes] : {std::pair{pcode::mtSorvik7, 20}, {pcode::mtSorvik4, 18},
                                      {pcode::mtAmbrel, 19}, {pcode::mtLumet, 0}}) {
        auto c = Card(type, 0);
        c->machine.ramTop = 0x2FF;
        Region& table = c->backEnd.StaticRegion("FILEINFO");
        PlaceFileTable(*c, table, 2);
        EXPECT_EQ(table.Length(), bytes) << type;
        EXPECT_EQ(table.start + table.Length(), 0x300) << type;
    }
}

TEST(EepromDataTest, AbsWorkaroundByRomRevision)
{
    // With `forced` 0 the version decides: revisions up to H of VQ5.4 and up to G of VQ5.5 need
    // the workaround, while a missing revision letter means no. The values 1 and 2 override the
    // version, so each is paired with one that would give the opposite answer.
    const struct {
        int forced;
        const char* version;
        bool needed;
    } cases[] = {
        {0, "VQ5.4 REV H", true},  {0, "VQ5.4 REV I", false}, {0, "VQ5.4 REV A", true},
        {0, "VQ5.5 REV G", true},  {0, "VQ5.5 REV H", false}, {0, "VQ5.6 REV A", false},
        {0, "VQ5.4 REV ", false},  {1, "VQ5.5 REV I", true},  {2, "VQ5.4 REV A", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(NeedsAbsWorkaround(test.forced, test.version), test.needed) << test.version;

    auto c = MakeCompilation();
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    // ADDW is there to show that an opcode other than the two ABS ones adds no bytes.
    for (auto opcode : {pcode::Opcode::ABSW, pcode::Opcode::ABSL, pcode::Opcode::ADDW})
        EmitAbsWorkaroundCode(code, opcode);
    EXPECT_EQ(code.bytes, (Bytes{0x3D, 0x3E}));  // NEGW, NEGL
}

}  // namespace
}  // namespace compiler
