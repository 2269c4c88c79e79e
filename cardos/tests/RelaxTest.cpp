// The relaxation of the operating system's calls and jumps: the choice of the short form from the
// 8051 encoding rules, a site that the link refuses going back to long for good, the rewriting of
// the module text, the reading of the linker's listing, and the build step on small modules
// linked by SDCC, whose bytes are worked out by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "cardos/ImageCheck.h"
#include "cardos/Relax.h"
#include "testsupport/Process.h"

using namespace cardos;

namespace {

const char* FormName(JumpForm form)
{
    return form == JumpForm::Long ? "long" : form == JumpForm::Absolute ? "absolute" : "relative";
}

// ACALL and AJMP reach the 2 KB block of the next instruction (the site + 2); SJMP reaches
// -128..127 from it. A target behind the site in its area comes one byte nearer.
TEST(CardOsRelax, ShortFormFollowsTheEncoding)
{
    const struct {
        const char* what;
        bool call;
        uint32_t at, target;
        bool moves;
        JumpForm expected;
    } cases[] = {
        {"call in the same block", true, 0x1000, 0x17FF, false, JumpForm::Absolute},
        {"call from the block's last short site", true, 0x17FD, 0x1000, false, JumpForm::Absolute},
        {"call whose next instruction starts the next block", true, 0x17FE, 0x1000, false, JumpForm::Long},
        {"call from the block before into the next instruction's block", true, 0x17FE, 0x1800, false,
         JumpForm::Absolute},
        {"call into the next block", true, 0x0400, 0x0800, false, JumpForm::Long},
        {"call to a block start that moves down into the block", true, 0x1000, 0x1800, true,
         JumpForm::Absolute},
        {"call to the byte behind a block start, moving", true, 0x1000, 0x1801, true, JumpForm::Long},
        {"a call never takes SJMP", true, 0x2000, 0x2010, false, JumpForm::Absolute},
        {"jump +127", false, 0x2000, 0x2081, false, JumpForm::Relative},
        {"jump +128 in the block", false, 0x2000, 0x2082, false, JumpForm::Absolute},
        {"jump +128 that moves to +127", false, 0x2000, 0x2082, true, JumpForm::Relative},
        {"jump -128", false, 0x2080, 0x2002, false, JumpForm::Relative},
        {"jump -129 in the block", false, 0x2080, 0x2001, false, JumpForm::Absolute},
        {"jump to itself", false, 0x3000, 0x3000, false, JumpForm::Relative},
        {"short jump across a block boundary", false, 0x27F0, 0x2810, false, JumpForm::Relative},
        {"far jump into the next block", false, 0x27F0, 0x2900, false, JumpForm::Long},
        {"jump -129 across a block boundary", false, 0x2870, 0x27F1, false, JumpForm::Long},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(FormName(ShortForm(c.call, c.at, c.target, c.moves)), FormName(c.expected))
            << c.what;
}

SiteInLink Seen(uint32_t address, std::vector<uint8_t> bytes, bool refused = false)
{
    SiteInLink seen;
    seen.found = true;
    seen.address = address;
    seen.bytes = std::move(bytes);
    seen.refused = refused;
    return seen;
}

// A call relaxed in one pass and refused in a later one goes back to long and stays long, even
// when its target comes into reach again.
TEST(CardOsRelax, ARefusedSiteGoesBackToLongForGood)
{
    RelaxSite site;
    site.call = true;
    EXPECT_TRUE(ReviseSite(site, Seen(0x1000, {0x12, 0x17, 0xFF}), true, false, true));
    EXPECT_EQ(site.form, JumpForm::Absolute);
    EXPECT_FALSE(ReviseSite(site, Seen(0x0FFF, {0xF1, 0xFE}), true, false, true));
    EXPECT_EQ(site.form, JumpForm::Absolute);
    EXPECT_TRUE(ReviseSite(site, Seen(0x17FE, {0xF1, 0xFE}, true), true, false, true));
    EXPECT_EQ(site.form, JumpForm::Long);
    EXPECT_TRUE(site.pinned);
    EXPECT_FALSE(ReviseSite(site, Seen(0x1000, {0x12, 0x17, 0xFF}), true, false, true));
    EXPECT_EQ(site.form, JumpForm::Long);
}

TEST(CardOsRelax, LongSitesThatStayLong)
{
    const struct {
        const char* what;
        bool call;
        SiteInLink seen;
        bool inCode, mayShorten;
    } cases[] = {
        {"a chip ROM routine outside the image's code", true, Seen(0x0410, {0x12, 0x03, 0xF2}), false, true},
        {"passes that only go back to long", true, Seen(0x1000, {0x12, 0x10, 0x20}), true, false},
        {"a target out of reach", false, Seen(0x1000, {0x02, 0x20, 0x00}), true, true},
        {"a site the listing does not show", false, SiteInLink{}, true, true},
    };
    for (const auto& c : cases) {
        RelaxSite site;
        site.call = c.call;
        EXPECT_FALSE(ReviseSite(site, c.seen, c.inCode, false, c.mayShorten)) << c.what;
        EXPECT_EQ(site.form, JumpForm::Long) << c.what;
    }
    // A long site whose listing shows other bytes is a fault of the build, not a choice.
    RelaxSite site;
    EXPECT_THROW(ReviseSite(site, Seen(0x1000, {0x12, 0x10, 0x00}), true, false, true),
                 std::runtime_error);
}

// Sites: every LCALL and LJMP outside macro bodies, but those marked long; the rewritten line
// keeps its label and comment and carries its tag.
TEST(CardOsRelax, SitesAreFoundAndRewritten)
{
    const std::string text = "        .module t\n"
                             ".macro FAIL\n"
                             "        ljmp pcode_fail\n"
                             ".endm\n"
                             "start:: lcall a ; first\n"
                             "1$:     ljmp b\n"
                             "        LJMP c\n"
                             "        ljmp tab ; long: a table entry\n"
                             "        mov a,#1 ; lcall in a comment\n";
    RelaxModule module = FindSites(text);
    ASSERT_EQ(module.sites.size(), 3u);
    EXPECT_EQ(module.sites[0].line, 4u);
    EXPECT_TRUE(module.sites[0].call);
    EXPECT_EQ(module.sites[1].line, 5u);
    EXPECT_FALSE(module.sites[1].call);
    EXPECT_EQ(module.sites[2].line, 6u);
    EXPECT_FALSE(module.sites[2].call);
    module.sites[0].form = JumpForm::Absolute;
    module.sites[1].form = JumpForm::Relative;
    EXPECT_EQ(RelaxedText(module), "        .module t\n"
                                   ".macro FAIL\n"
                                   "        ljmp pcode_fail\n"
                                   ".endm\n"
                                   "start:: acall a ;@5 ; first\n"
                                   "1$:     sjmp b ;@6\n"
                                   "        ljmp c ;@7\n"
                                   "        ljmp tab ; long: a table entry\n"
                                   "        mov a,#1 ; lcall in a comment\n");
}

// A jump folded into the branch in front of it: the branch's next instruction is where the jump
// was; a target behind it in its area comes the jump's length nearer.
TEST(CardOsRelax, AJumpFoldsIntoTheBranchOverItWithinReach)
{
    const struct {
        const char* what;
        uint32_t at, target;
        bool moves;
        uint32_t length;
        bool folds;
    } cases[] = {
        {"+127", 0x2000, 0x207F, false, 3, true},
        {"+128", 0x2000, 0x2080, false, 3, false},
        {"+130 behind a long jump that goes", 0x2000, 0x2082, true, 3, true},
        {"+130 behind a short jump that goes", 0x2000, 0x2082, true, 2, false},
        {"-128", 0x2000, 0x1F80, false, 3, true},
        {"-129", 0x2000, 0x1F7F, false, 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldsIntoBranch(c.at, c.target, c.moves, c.length), c.folds) << c.what;

    RelaxSite site;
    site.branch = 0;
    EXPECT_TRUE(ReviseSite(site, Seen(0x2000, {0x02, 0x20, 0x10}), true, true, true));
    EXPECT_EQ(site.form, JumpForm::Folded);
    EXPECT_FALSE(ReviseSite(site, Seen(0x1FFE, {0x70, 0x10}), true, false, true));
    EXPECT_TRUE(ReviseSite(site, Seen(0x1FFE, {0x70, 0x10}, true), true, false, true));
    EXPECT_EQ(site.form, JumpForm::Long);
    EXPECT_TRUE(site.pinned);

    // An SJMP at 0x2000 to 0x2010 (80 0E) folds; a target 128 bytes on is beyond the branch but
    // within an SJMP, and a target in the next block within neither.
    RelaxSite shortJump;
    shortJump.branch = 0;
    shortJump.form = JumpForm::Relative;
    EXPECT_TRUE(ReviseSite(shortJump, Seen(0x2000, {0x80, 0x0E}), true, false, true));
    EXPECT_EQ(shortJump.form, JumpForm::Folded);
    RelaxSite far;
    far.branch = 0;
    EXPECT_TRUE(ReviseSite(far, Seen(0x2000, {0x02, 0x20, 0x80}), true, false, true));
    EXPECT_EQ(far.form, JumpForm::Relative);
    RelaxSite ajmp;
    ajmp.branch = 0;
    ajmp.form = JumpForm::Absolute;
    EXPECT_FALSE(ReviseSite(ajmp, Seen(0x2000, {0xE1, 0x00}), true, false, true));
    EXPECT_EQ(SiteTarget(ajmp, Seen(0x2000, {0xE1, 0x00})), 0x2700u);
    EXPECT_EQ(SiteTarget(shortJump, Seen(0x2000, {0xE1, 0x00})), std::nullopt);
    shortJump.form = JumpForm::Relative;
    EXPECT_EQ(SiteTarget(shortJump, Seen(0x2000, {0x80, 0xFE})), 0x2000u);
    EXPECT_THROW(SiteTarget(shortJump, Seen(0x2000, {0x01, 0xFE})), std::runtime_error);
}

// Only a jump without a label, right behind an invertible branch to the line behind it, notes
// the branch; folded, the branch takes the inverse condition and the jump's target.
TEST(CardOsRelax, BranchesOverAJumpAreFoundAndInverted)
{
    const std::string text = "        jnz 1$ ; over\n"
                             "        ljmp far\n"
                             "1$:     jb acc.7,2$\n"
                             "        ljmp near ; on\n"
                             "2$:     jc 3$\n"
                             "4$:     ljmp near\n"
                             "3$:     cjne a,#1,5$\n"
                             "        ljmp near\n"
                             "5$:     jz 6$\n"
                             "        ljmp near\n"
                             "7$:     ret\n";
    RelaxModule module = FindSites(text);
    ASSERT_EQ(module.sites.size(), 5u);
    EXPECT_EQ(module.sites[0].branch, 0u);
    EXPECT_EQ(module.sites[1].branch, 2u);
    EXPECT_EQ(module.sites[2].branch, RelaxSite::kNoBranch) << "a label on the jump";
    EXPECT_EQ(module.sites[3].branch, RelaxSite::kNoBranch) << "no invertible branch";
    EXPECT_EQ(module.sites[4].branch, RelaxSite::kNoBranch) << "a branch elsewhere";
    module.sites[0].form = JumpForm::Folded;
    module.sites[1].form = JumpForm::Folded;
    EXPECT_EQ(RelaxedText(module), "        jz far ;@2 ; over\n"
                                   ";        ljmp far\n"
                                   "1$:     jnb acc.7,near ;@4\n"
                                   ";        ljmp near ; on\n"
                                   "2$:     jc 3$\n"
                                   "4$:     ljmp near ;@6\n"
                                   "3$:     cjne a,#1,5$\n"
                                   "        ljmp near ;@8\n"
                                   "5$:     jz 6$\n"
                                   "        ljmp near ;@10\n"
                                   "7$:     ret\n");
}

// The linker writes its message right above the line it concerns; lines expanded from macros
// carry no tag.
TEST(CardOsRelax, TheListingGivesEachTaggedSite)
{
    const std::string listing =
        "      000400 91 0A            [24]    5 start:: acall a ;@5 ; first\n"
        "?ASlink-Warning-2K Page relocation error\n"
        "      000402 80 FC            [24]    6 1$:     sjmp b ;@6\n"
        "      000404 02 10 00         [24]    7         ljmp c ;@7\n"
        "      000407 02 04 00         [24]    3         ljmp pcode_fail\n"
        "                                      8         .area HOME (CODE)\n";
    const auto sites = ReadSiteListing(listing);
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites.at(4).address, 0x400u);
    EXPECT_EQ(sites.at(4).bytes, (std::vector<uint8_t>{0x91, 0x0A}));
    EXPECT_FALSE(sites.at(4).refused);
    EXPECT_TRUE(sites.at(5).refused);
    EXPECT_EQ(sites.at(6).address, 0x404u);
    EXPECT_EQ(sites.at(6).bytes, (std::vector<uint8_t>{0x02, 0x10, 0x00}));
    EXPECT_FALSE(sites.at(6).refused);

    const std::string messages = "/tmp/x/relaxed/fs.asm:120: Error: <a> machine specific addressing\n"
                                 "/tmp/x/relaxed/xfs.asm:7: Error: <a> machine specific addressing\n"
                                 "fs.asm:9: Error: <u> undefined symbol\n";
    EXPECT_EQ(AssemblerErrorLines(messages, "fs.asm"), (std::vector<size_t>{120, 9}));
}

// The linker checks the block of an ACALL or AJMP by the instruction's own address, the chip takes
// it from the next one: an ACALL at 0x37FF to 0x37E7 passes the linker, and the chip would go to
// 0x3FE7. An ACALL or AJMP whose next instruction lies beyond a 2 KB edge counts as refused; one
// whose next instruction lies before the edge, an SJMP, an LCALL and a branch there do not.
TEST(CardOsRelax, AShortSiteAcrossABlockEdgeIsRefused)
{
    const std::string listing =
        "      0037FF F1 E7            [24]    5         acall a ;@5\n"
        "      0037FE E1 E7            [24]    6         ajmp b ;@6\n"
        "      0037FD F1 E7            [24]    7         acall c ;@7\n"
        "      0037FF 80 E6            [24]    8         sjmp d ;@8\n"
        "      0037FE 12 37 E7         [24]    9         lcall e ;@9\n"
        "      0037FF 70 E6            [24]   10         jnz f ;@10\n";
    const auto sites = ReadSiteListing(listing);
    ASSERT_EQ(sites.size(), 6u);
    const std::map<size_t, bool> refused = {{4, true},   {5, true},  {6, false},
                                            {7, false},  {8, false}, {9, false}};
    for (const auto& [line, expected] : refused)
        EXPECT_EQ(sites.at(line).refused, expected) << "line " << line + 1;
}

// The build step on two modules: `main` in OSLOW at `base`, `far` alone in OTHER at 0x0810.
std::map<uint32_t, uint8_t> RelaxAndLink(const std::string& mainText, uint32_t base, std::string& output)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cardos-relax-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "main.asm") << "        .module main\n        .globl far\n        .area OSLOW (CODE)\n"
                                    << mainText
                                    << "        .area HOME (CODE)\n        .area XSEG (XDATA)\n"
                                       "        .area PSEG (PAG,XDATA)\n";
    std::ofstream(dir / "far.asm") << "        .module far\n        .area OTHER (CODE)\nfar::   ret\n";
    char bases[64];
    std::snprintf(bases, sizeof bases, "-Wl-bOSLOW=0x%X", base);
    const std::string command = std::string(CARDOS_RELAX) + " T " + (dir / "out.map").string() + " "
                                + CARDOS_SDAS8051 + " " + (dir / "main.rel").string() + " "
                                + (dir / "far.rel").string() + " -- " + CARDOS_SDCC
                                + " -mmcs51 --nostdlib " + bases + " -Wl-bOTHER=0x810 -o "
                                + (dir / "out.ihx").string() + " > " + (dir / "output").string() + " 2>&1";
    const int status = testsupport::RunShell(command);
    std::ifstream outputFile(dir / "output");
    std::ostringstream text;
    text << outputFile.rdbuf();
    output = text.str();
    std::map<uint32_t, uint8_t> bytes;
    if (status == 0) {
        std::ifstream ihx(dir / "out.ihx");
        std::ostringstream hex;
        hex << ihx.rdbuf();
        for (const auto& [address, value] : ReadIntelHex(hex.str()))
            bytes[address] = value;
    }
    std::filesystem::remove_all(dir);
    return bytes;
}

TEST(CardOsRelax, TheBuildStepRelaxesWhatIsInReach)
{
    // ACALL near (0x040A: opcode 0x11 | 4 << 5, low byte 0x0A), SJMP back to start (-4), the far
    // jump and the call marked long unchanged.
    std::string output;
    const auto bytes = RelaxAndLink("start:: lcall near\n"
                                    "        ljmp start\n"
                                    "        ljmp far\n"
                                    "        lcall near ; long: kept\n"
                                    "near:   ret\n",
                                    0x400, output);
    const std::map<uint32_t, uint8_t> expected = {
        {0x400, 0x91}, {0x401, 0x0A}, {0x402, 0x80}, {0x403, 0xFC}, {0x404, 0x02}, {0x405, 0x08},
        {0x406, 0x10}, {0x407, 0x12}, {0x408, 0x04}, {0x409, 0x0A}, {0x40A, 0x22}, {0x810, 0x22}};
    EXPECT_EQ(bytes, expected) << output;
    EXPECT_NE(output.find("relaxed 2 of 3 calls and jumps (1 ACALL, 0 AJMP, 1 SJMP; 0 back to long)"),
              std::string::npos)
        << output;
}

TEST(CardOsRelax, TheBuildStepTakesBackWhatMovesOutOfReach)
{
    // In the first link the call at 0x07FE has its next instruction at 0x0800, in the block of
    // `far`; the two jumps in front of it become SJMPs, the call moves to 0x07FC, its next
    // instruction into the block below: refused, back to LCALL.
    std::string output;
    const auto bytes = RelaxAndLink("        ljmp 1$\n"
                                    "1$:     ljmp 2$\n"
                                    "2$:     lcall far\n"
                                    "        ret\n",
                                    0x7F8, output);
    const std::map<uint32_t, uint8_t> expected = {{0x7F8, 0x80}, {0x7F9, 0x00}, {0x7FA, 0x80},
                                                  {0x7FB, 0x00}, {0x7FC, 0x12}, {0x7FD, 0x08},
                                                  {0x7FE, 0x10}, {0x7FF, 0x22}, {0x810, 0x22}};
    EXPECT_EQ(bytes, expected) << output;
    EXPECT_NE(output.find("(0 ACALL, 0 AJMP, 2 SJMP; 1 back to long)"), std::string::npos) << output;
}

TEST(CardOsRelax, TheBuildStepFoldsJumpsIntoTheBranchesOverThem)
{
    // JZ start (60, -2 from 0x0402) and JNB acc.7 over the far jump to the RET (30 E7, +3); the
    // jump to `far` in the next block stays long.
    std::string output;
    const auto bytes = RelaxAndLink("start:: jnz 1$\n"
                                    "        ljmp start\n"
                                    "1$:     jb acc.7,2$\n"
                                    "        ljmp 3$\n"
                                    "2$:     ljmp far\n"
                                    "3$:     ret\n",
                                    0x400, output);
    const std::map<uint32_t, uint8_t> expected = {{0x400, 0x60}, {0x401, 0xFE}, {0x402, 0x30},
                                                  {0x403, 0xE7}, {0x404, 0x03}, {0x405, 0x02},
                                                  {0x406, 0x08}, {0x407, 0x10}, {0x408, 0x22},
                                                  {0x810, 0x22}};
    EXPECT_EQ(bytes, expected) << output;
    EXPECT_NE(output.find("image T folded 2 jumps"), std::string::npos) << output;
}

}  // namespace
