// The saved card memory record and the stored form of its codec. The codec's bytes follow RFC
// 1951's stored block (header bits final = 1, type = 0; LEN and NLEN little-endian), worked out by
// hand.
#include <gtest/gtest.h>

#include <vector>

#include "cardcomm/Crc.h"
#include "carddebugger/MemZip.h"
#include "carddebugger/SavedCardMemory.h"
#include "errors/Errors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compress returns the packed length and Expand the unpacked length. Both report failure by
// throwing MemZipException, so a return value is a real count, and zero is a valid one.
TEST(MemZip, StoredBlock) {
    carddbg::MemZip zip;
    zip.SetLevel(6);
    const Bytes input = {1, 2, 3};
    // Three literals are shorter in fixed codes (header 1 1 0, the 8-bit codes 0x31-0x33, the
    // 7-bit end of block: 34 bits) than stored.
    Bytes out(input.size() + 5);
    ASSERT_EQ(zip.Compress(input.data(), 3, out.data(), int(out.size())), 5);
    out.resize(5);
    EXPECT_EQ(out, (Bytes{0x63, 0x64, 0x62, 0x06, 0x00}));
    // 01 sets the final bit with type 0, LEN is 0003 and NLEN its complement FFFC, each low byte
    // first; five header bytes and three data bytes make the 8 passed to Expand.
    const Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFF, 1, 2, 3};
    Bytes back(3);
    EXPECT_EQ(zip.Expand(stored.data(), 8, back.data(), 3), 3u);
    EXPECT_EQ(back, input);
    // One byte under the 5 that the packed form needs: Compress throws instead of returning a
    // shortened stream.
    EXPECT_THROW(zip.Compress(input.data(), 3, out.data(), 4), carddbg::MemZip::MemZipException);

    struct Bad {
        const char* what;
        Bytes stream;
        unsigned capacity;
    };
    // Most rows alter one thing in the good stored block above. In the reserved type row, 07 is
    // binary 111: final bit 1, then type 3.
    const Bad bad[] = {
        {"not the final block", {0x00, 0x03, 0x00, 0xFC, 0xFF, 1, 2, 3}, 3},
        {"NLEN not the complement", {0x01, 0x03, 0x00, 0xFC, 0xFE, 1, 2, 3}, 3},
        {"a byte after the block", {0x01, 0x03, 0x00, 0xFC, 0xFF, 1, 2, 3, 9}, 3},
        {"cut short", {0x01, 0x03, 0x00, 0xFC, 0xFF, 1, 2}, 3},
        {"one byte too small a buffer", {0x01, 0x03, 0x00, 0xFC, 0xFF, 1, 2, 3}, 2},
        {"the reserved block type", {0x07, 0x03, 0x00, 0xFC, 0xFF, 1, 2, 3}, 3},
        {"empty", {}, 3},
    };
    for (const Bad& b : bad) {
        // Eight bytes are more than any capacity in the table, so the limit under test is the
        // capacity argument and not the size of the vector.
        Bytes target(8);
        EXPECT_THROW(zip.Expand(b.stream.data(), int(b.stream.size()), target.data(), b.capacity),
                     carddbg::MemZip::MemZipException)
            << b.what;
    }
    // A block of fixed codes that holds only the end-of-block code: final, type 1, seven zero bits.
    const Bytes fixed = {0x03, 0x00};
    Bytes target(8);
    EXPECT_EQ(zip.Expand(fixed.data(), 2, target.data(), 8), 0u);
}

class SavedMemory : public ::testing::Test {
protected:
    // The fill value only sets the length; SetUp overwrites all 64 bytes.
    Bytes reference = Bytes(64, 0xFF);
    uint32_t referenceCrc = 0;
    void SetUp() override {
        // Multiplying by 7 modulo 256 gives 64 different values (index 37 wraps to 3), so a byte
        // restored to the wrong place shows up in a comparison.
        for (size_t i = 0; i < reference.size(); ++i) reference[i] = uint8_t(i * 7);
        referenceCrc = cardcomm::Crc32(reference.data(), reference.size());
    }
};

TEST_F(SavedMemory, NothingWrittenSavesNothing) {
    EXPECT_TRUE(carddbg::MakeSavedMemory(reference, reference, referenceCrc).block.empty());
    EXPECT_TRUE(carddbg::MakeSavedMemory({}, {}, 0).block.empty());
}

// The round trip needs the fresh card to start out equal to the reference. Byte 0 goes from 00 to
// 5A and byte 40 from 18 (280 modulo 256) to 12.
TEST_F(SavedMemory, WrittenBytesComeBackOnAFreshCard) {
    Bytes card = reference;
    card[0] ^= 0x5A;
    card[40] = 0x12;
    const carddbg::SavedMemoryRecord record = carddbg::MakeSavedMemory(card, reference, referenceCrc);
    ASSERT_FALSE(record.block.empty());
    EXPECT_EQ(record.startCrc, referenceCrc);

    Bytes fresh = reference;
    ASSERT_TRUE(carddbg::ApplySavedMemory(fresh, reference, referenceCrc, record));
    EXPECT_EQ(fresh, card);
}

TEST_F(SavedMemory, ARecordThatDoesNotFitIsIgnored) {
    Bytes card = reference;
    card[3] = 0;
    const carddbg::SavedMemoryRecord good = carddbg::MakeSavedMemory(card, reference, referenceCrc);
    // The card memory is taken by value, so each case starts from its own copy. A refusal must
    // return false and also leave the memory untouched, with no partly applied difference.
    auto refused = [&](const carddbg::SavedMemoryRecord& record, Bytes fresh, uint32_t crc) {
        const Bytes before = fresh;
        const bool applied = carddbg::ApplySavedMemory(fresh, reference, crc, record);
        return !applied && fresh == before;
    };
    EXPECT_TRUE(refused(good, reference, referenceCrc + 1)) << "another image";
    // The CRC passed is still the right one here; only the card's own bytes differ from the
    // reference.
    Bytes changed = reference;
    changed[10] ^= 1;
    EXPECT_TRUE(refused(good, changed, referenceCrc)) << "memory changed since the load";
    carddbg::SavedMemoryRecord wrongMask = good;
    wrongMask.maskCrc ^= 1;
    EXPECT_TRUE(refused(wrongMask, reference, referenceCrc)) << "wrong difference CRC";
    carddbg::SavedMemoryRecord damaged = good;
    damaged.block[3] ^= 1;
    EXPECT_TRUE(refused(damaged, reference, referenceCrc)) << "damaged block";
    // A block of the stored form for one byte fewer than the area.
    carddbg::SavedMemoryRecord shorter = good;
    // With n = 63 (3F) the complement is C0, so the header reads 01 3F 00 C0 FF and the stream is
    // a well-formed stored block of 68 bytes.
    const uint8_t n = uint8_t(reference.size() - 1);
    shorter.block = {0x01, n, 0x00, uint8_t(~n), 0xFF};
    shorter.block.resize(5 + n, 0);
    // The block holds the XOR of reference and card, zero where nothing was written. Byte 3 is 15
    // hex (21 XOR 0), placed after the five header bytes.
    shorter.block[5 + 3] = uint8_t(reference[3] ^ card[3]);
    EXPECT_TRUE(refused(shorter, reference, referenceCrc)) << "expands to fewer bytes";
    // False is also the answer when nothing was saved, so the result alone does not tell an empty
    // record from a refused one.
    EXPECT_TRUE(refused(carddbg::SavedMemoryRecord{}, reference, referenceCrc)) << "empty block";
}

}  // namespace
