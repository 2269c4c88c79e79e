// #Pragma Patch ... Hex: the data records of an Intel HEX file go into the PATCH region, placed
// at the lowest address written, with the gaps between records zero; Offset is subtracted from
// every address and Limit drops the records from that (shifted) address on.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

// Three bytes at 0010 and two at 0014, then the end record; the checksums make each record's
// byte sum 0 modulo 256.
const char* const kTwoRecords = ":03001000DEADBEA4\n:020014000102E7\n:00000001FF\n";

class PatchHexTest : public InFolderTest {
protected:
    ReadResult Patch(const std::string& hexText, const std::string& options)
    {
        folder_.Write("p.hex", hexText);
        folder_.Write("prog.bas", "#Pragma Patch \"p.hex\" Hex" + options + "\nafter\n");
        comp = PrepareCompiler(3, 1);
        return ReadSourceFile(*comp, "prog.bas");
    }
    const Region& PatchRegion() { return *comp->backEnd.FindStaticRegion("PATCH"); }
};

TEST_F(PatchHexTest, RecordsGoIntoThePatchRegion)
{
    const struct {
        const char* options;
        uint16_t start;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"", 0x10, {0xDE, 0xAD, 0xBE, 0x00, 0x01, 0x02}},
        {", Offset &H10", 0x00, {0xDE, 0xAD, 0xBE, 0x00, 0x01, 0x02}},
        {", Limit &H14", 0x10, {0xDE, 0xAD, 0xBE}},
        {", Offset &H4, Limit &H10", 0x0C, {0xDE, 0xAD, 0xBE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ReadResult result = Patch(kTwoRecords, c.options);
        ASSERT_EQ(result.err, "");
        EXPECT_EQ(result.names, "after");
        const Region& patch = PatchRegion();
        EXPECT_TRUE(patch.placed);
        EXPECT_EQ(patch.start, c.start);
        EXPECT_EQ(patch.bytes, c.bytes);
    }
    // A file without data leaves the region as it was.
    ReadResult result = Patch(":00000001FF\n", "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(PatchRegion().placed);
    EXPECT_TRUE(PatchRegion().bytes.empty());
}

TEST_F(PatchHexTest, BadFilesAndAddresses)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        // A checksum one off.
        {":03001000DEADBEA5\n:00000001FF\n", "p.hex: invalid Intel Hex file"},
        // No end record.
        {":03001000DEADBEA4\n", "p.hex: invalid Intel Hex file"},
        // Two bytes at FFFF: the second lies above the highest patch address.
        {":02FFFF00AABB9B\n:00000001FF\n", "Invalid address &H10000 in Intel Hex file p.hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ReadResult result = Patch(c.text, "");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, std::string("Error: prog.bas line 1:\n") + c.message + "\n");
    }
    folder_.Write("prog.bas", "#Pragma Patch \"none.hex\" Hex\n");
    comp = PrepareCompiler(3, 1);
    ReadResult result = ReadSourceFile(*comp, "prog.bas");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nFile \"none.hex\" not found\n");
}

}  // namespace
