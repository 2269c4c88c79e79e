#include "platform/Resources.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace {

using platform::ResourceItem;
using platform::ResourceLookup;

// A view made from a literal ends at its first zero byte, so items holding zeros are spelt as byte
// lists instead.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A file that cannot be opened gives an empty vector, which then fails the comparison in the
// caller.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ResourceTree, ItemsAreFoundByTypeAndNameWithoutCase) {
    const auto tree = platform::BuildResourceTree(
        "VQIR", {{"VMTP", {0, 0}}, {"CODE", Bytes("abcde")}, {"DATA", {}}}, 0x3000, 7);
    struct Case {
        const char* type;
        const char* name;
        ResourceLookup result;
        std::string data;
    } cases[] = {
        {"VQIR", "CODE", ResourceLookup::Found, "abcde"},
        {"vqir", "code", ResourceLookup::Found, "abcde"},
        {"VQIR", "VMTP", ResourceLookup::Found, std::string(2, '\0')},
        {"VQIR", "DATA", ResourceLookup::Found, ""},
        {"VQIR", "EEPR", ResourceLookup::NotFound, ""},
        {"RC_DATA", "CODE", ResourceLookup::NotFound, ""},
    };
    for (const auto& c : cases) {
        // The span points into tree and owns nothing, so it is valid only as long as the tree is.
        std::span<const uint8_t> data;
        // The lookup gets the same section address as the build, because entries hold that address
        // plus an offset. DATA shows that an empty item is still found, unlike a missing one.
        EXPECT_EQ(platform::FindResource(tree, 0x3000, c.type, c.name, data), c.result) << c.name;
        if (c.result == ResourceLookup::Found) {
            EXPECT_EQ(std::string(data.begin(), data.end()), c.data) << c.name;
        }
    }
}

TEST(ResourceTree, LayoutFollowsThePeResourceDirectory) {
    // Root directory: one named entry whose data is a subdirectory (high bit set); the name is a
    // counted UTF-16LE string; a data entry holds the item's address (section address + offset).
    const auto tree = platform::BuildResourceTree("VQIR", {{"CODE", Bytes("xy")}}, 0x1000, 0x01020304);
    // The root directory's header takes 16 bytes and its single entry 8, so the bytes read below
    // exist.
    ASSERT_GE(tree.size(), 24u);
    EXPECT_EQ(tree[4], 0x04);  // TimeDateStamp, little-endian
    EXPECT_EQ(tree[7], 0x01);
    EXPECT_EQ(tree[12] | tree[13] << 8, 1);  // named entries
    EXPECT_EQ(tree[14] | tree[15] << 8, 0);  // ID entries
    // Byte 19 is the top byte of the entry's name field; its high bit says that the field is an
    // offset to a string and not a numeric ID.
    EXPECT_EQ(tree[19] & 0x80, 0x80);
    EXPECT_EQ(tree[23] & 0x80, 0x80);
    // Built from the low three bytes only, leaving out the one with the flag, which is enough for
    // a tree this small.
    const uint32_t nameAt = (tree[16] | tree[17] << 8 | tree[18] << 16) & 0x7FFFFF;
    // The low byte of the 16-bit count: four UTF-16 units, not eight bytes. The text itself starts
    // two bytes further on.
    EXPECT_EQ(tree[nameAt], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tree[nameAt + 2]), 8),
              std::string("V\0Q\0I\0R\0", 8));
    std::span<const uint8_t> data;
    ASSERT_EQ(platform::FindResource(tree, 0x1000, "VQIR", "CODE", data), ResourceLookup::Found);
    // Items start on a 4-byte boundary, measured from the start of the tree.
    EXPECT_EQ((data.data() - tree.data()) % 4, 0);
}

TEST(ResourceTree, TruncatedOrCorruptTreesAreMalformedNeverReadPastTheEnd) {
    const auto tree = platform::BuildResourceTree("VQIR", {{"CODE", Bytes("abcdef")}}, 0, 0);
    for (size_t cut = 0; cut < tree.size(); ++cut) {
        // Each cut gets a vector of its own, so reading too far would leave the allocation and not
        // just run on into the full tree.
        const std::vector<uint8_t> part(tree.begin(), tree.begin() + long(cut));
        std::span<const uint8_t> data;
        const auto r = platform::FindResource(part, 0, "VQIR", "CODE", data);
        // Found is allowed when the cut took only bytes behind the item; the span must then still
        // end within the shortened copy.
        if (r == ResourceLookup::Found) {
            EXPECT_LE(data.data() + data.size(), part.data() + part.size()) << cut;
        }
    }
    auto bad = tree;
    // Byte 12 is the low byte of the named-entry count; 255 entries of 8 bytes would need 2040
    // bytes after the header.
    bad[12] = 0xFF;  // 255 named entries in a tiny tree
    std::span<const uint8_t> data;
    EXPECT_EQ(platform::FindResource(bad, 0, "VQIR", "CODE", data), ResourceLookup::Malformed);
}

TEST(ExecutablePayload, AppendedPayloadIsReadBackAndReplacedNotStacked) {
    testsupport::TempFolder folder("resources");
    const std::string stub = folder / "stub", first = folder / "first", second = folder / "second";
    {
        std::ofstream out(stub, std::ios::binary);
        // The literal is split because E and F are hex digits and would be taken into the escape.
        // The program is 18 bytes long.
        out << "\x7f" "ELF program bytes";
    }
    ::chmod(stub.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(platform::WriteExecutableWithPayload(stub, Bytes("payload-1"), first, &error)) << error;
    // The runner already carrying a payload: the old one is dropped.
    ASSERT_TRUE(platform::WriteExecutableWithPayload(first, Bytes("p2"), second, &error)) << error;

    std::vector<uint8_t> payload;
    ASSERT_EQ(platform::ReadExecutablePayload(first, payload), platform::PayloadStatus::Ok);
    EXPECT_EQ(payload, Bytes("payload-1"));
    ASSERT_EQ(platform::ReadExecutablePayload(second, payload), platform::PayloadStatus::Ok);
    EXPECT_EQ(payload, Bytes("p2"));

    // ELF bytes, payload, "VQRSRC01", offset 18 and length 2 little-endian.
    const auto file = ReadFile(second);
    // The offset 0x12 is 18, the length of the program bytes, so "payload-1" and its trailer are
    // gone and not merely hidden.
    const std::string expected = std::string("\x7f" "ELF program bytes") + "p2" + "VQRSRC01" +
                                 std::string("\x12\0\0\0\x02\0\0\0", 8);
    EXPECT_EQ(std::string(file.begin(), file.end()), expected);
    struct stat st{};
    ASSERT_EQ(::stat(second.c_str(), &st), 0);
    // The execute right set on the stub has to survive two copies, stub to first and first to
    // second.
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    EXPECT_EQ(platform::ReadExecutablePayload(stub, payload), platform::PayloadStatus::NoPayload);
    EXPECT_EQ(platform::ReadExecutablePayload(folder / "missing", payload),
              platform::PayloadStatus::ReadError);
}

TEST(ExecutablePayload, TrailerWhoseOffsetDoesNotFitIsNoPayload) {
    testsupport::TempFolder folder("resources");
    const std::string path = folder / "odd";
    {
        std::ofstream out(path, std::ios::binary);
        // The little-endian offset is 0x00010000, or 65536, in a file of 19 bytes. The marker
        // alone does not make a payload, and the result is not a read error either.
        out << "abc" << "VQRSRC01" << std::string("\x00\x00\x01\x00\x03\x00\x00\x00", 8);
    }
    std::vector<uint8_t> payload;
    EXPECT_EQ(platform::ReadExecutablePayload(path, payload), platform::PayloadStatus::NoPayload);
}

// A trailer may name at most the bytes the reader accepts; one more and nothing is read.
TEST(ExecutablePayload, PayloadLongerThanTheBoundIsNotRead) {
    testsupport::TempFolder folder("resources");
    const std::string path = folder / "prog";
    {
        std::ofstream out(path, std::ios::binary);
        // Offset 3 skips "ELF" and length 5 covers "12345", so a bound of 5 just accepts it and 4
        // does not.
        out << "ELF" << "12345" << "VQRSRC01" << std::string("\x03\0\0\0\x05\0\0\0", 8);
    }
    std::vector<uint8_t> payload;
    ASSERT_EQ(platform::ReadExecutablePayload(path, payload, 5), platform::PayloadStatus::Ok);
    EXPECT_EQ(payload, Bytes("12345"));
    // Emptied first, so the last check shows that the refused read put nothing into the vector.
    payload.clear();
    EXPECT_EQ(platform::ReadExecutablePayload(path, payload, 4), platform::PayloadStatus::NoPayload);
    EXPECT_TRUE(payload.empty());
}

}  // namespace
