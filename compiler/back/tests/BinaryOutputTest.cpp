// The binary output stream of the writers: to a file, to memory or both, with sizes patched by
// seeking back, and the messages of its failures.
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/OutputFiles.h"
#include "testsupport/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::ErrorText;
using backend_test::MakeCompilation;
using backend_test::RunStep;
using testing::ElementsAre;

// Reads the file byte for byte, binary mode keeping line-end translation out. A file that can't be
// opened gives an empty vector, so it shows up as a mismatch in the caller's comparison.
Bytes BinaryReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A section: a tag, a length placeholder patched afterwards, the data.
void WriteSection(OutputFile& out)
{
    out.Write("DATA", 4);
    uint32_t lengthAt = out.Tell();
    // The count is passed because the placeholder is all zero bytes, which a string length would
    // take as empty.
    out.Write("\0\0\0\0", 4);
    for (uint8_t value : {0x11, 0x22, 0x33})
        out.PutByte(value);
    uint32_t end = out.Tell();
    out.Seek(lengthAt, SEEK_SET);
    // With the section at offset 0: 11 - 4 - 4 = 3, the data bytes alone. Only the first of the
    // four placeholder bytes is patched, so this holds for lengths up to 255.
    out.PutByte(static_cast<uint8_t>(end - lengthAt - 4));
    // Without this the next write would land at offset 5, over the rest of the placeholder.
    out.Seek(0, SEEK_END);
}

TEST(BinaryOutput, PatchingALengthBehindTheEndKeepsTheSize)
{
    testsupport::TempFolder folder("output");
    auto c = MakeCompilation();
    std::vector<uint8_t> memory;
    OutputFile out;
    out.Open(*c, folder / "prog.img");
    WriteSection(out);
    // 4 tag + 4 length + 3 data bytes; the patch overwrites in place and adds nothing.
    EXPECT_EQ(out.Size(), 11u);
    EXPECT_EQ(out.Tell(), 11u);
    out.Seek(-3, SEEK_CUR);
    out.Seek(5, 7);  // an unknown origin changes nothing
    EXPECT_EQ(out.Tell(), 8u);
    out.Seek(0, SEEK_END);
    out.Close();
    const Bytes expected{'D', 'A', 'T', 'A', 3, 0, 0, 0, 0x11, 0x22, 0x33};
    EXPECT_EQ(BinaryReadFile(folder / "prog.img"), expected);

    // The same object is used again after Close, now on memory, and must yield identical bytes.
    out.Attach(memory);
    WriteSection(out);
    out.Close();
    EXPECT_EQ(memory, expected);
}

TEST(BinaryOutput, SeekingPastTheEndLeavesZerosInTheFile)
{
    testsupport::TempFolder folder("output");
    auto c = MakeCompilation();
    OutputFile out;
    out.Open(*c, folder / "gap.bin");
    out.PutByte(1);
    // Offsets 1 and 2 are skipped and never written.
    out.Seek(3, SEEK_SET);
    out.PutByte(2);
    out.Close();
    EXPECT_THAT(BinaryReadFile(folder / "gap.bin"), ElementsAre(1, 0, 0, 2));
}

TEST(BinaryOutput, FailuresEndTheCompilationWithTheirMessages)
{
    testsupport::TempFolder folder("output");
    // A directory under the output's name makes opening it for writing fail.
    std::filesystem::create_directory(folder.path / "taken");
    auto c = MakeCompilation();
    OutputFile out;
    auto opened = RunStep([&] { out.Open(*c, folder / "taken"); });
    EXPECT_TRUE(opened.ended);
    EXPECT_EQ(ErrorText(opened), "Can't open file " + (folder / "taken") + " for output");

    out.Open(*c, folder / "before.bin");
    auto seek = RunStep([&] { out.Seek(-1, SEEK_SET); });
    EXPECT_TRUE(seek.ended);
    EXPECT_EQ(ErrorText(seek), "Error writing to output file (disk may be full)");
    // The file opened before the failed seek must not stay behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "before.bin"));
}

}  // namespace
}  // namespace compiler
