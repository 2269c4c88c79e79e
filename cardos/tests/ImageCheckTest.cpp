// The build-time checks of the operating-system image: the real link map passes, doctored maps
// whose anchors moved or whose variables lie on fixed locations fail, and the embedded image is
// the linked one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cardos/CardOsImages.h"
#include "cardos/CardOsLayout.h"
#include "cardos/ImageCheck.h"

using namespace cardos;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real map with every occurrence of `from` replaced by `to` (the caller makes sure the text
// is specific to one area or symbol line).
std::string Doctor(std::string map, const std::string& from, const std::string& to)
{
    const auto at = map.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        map.replace(at, from.size(), to);
    return map;
}

bool Mentions(const std::vector<std::string>& problems, const std::string& text)
{
    for (const auto& p : problems)
        if (p.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<uint8_t> Bytes3(const std::vector<uint8_t>& image, size_t at)
{
    return std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                image.begin() + static_cast<long>(at + 3));
}

// An area line of the map ("NAME   base   size"), with the size as linked or as given.
std::string AreaLine(const std::string& map, const std::string& name, const char* base, int size = -1)
{
    const std::string start = name + std::string(36 - name.size(), ' ') + base + "    ";
    const auto at = map.find(start);
    EXPECT_NE(at, std::string::npos) << name;
    if (size < 0)
        return at == std::string::npos ? start : map.substr(at, start.size() + 8);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(size));
    return start + hex;
}

std::string Joined(const std::vector<std::string>& problems)
{
    std::string all;
    for (const auto& p : problems)
        all += p + "\n";
    return all;
}

// A map doctored from `from` to `to` and the problem the check must name (nullptr: it passes).
struct DoctoredMap {
    const char* what;
    std::string from, to;
    const char* expected;
};
void ExpectDoctoredMaps(const std::string& map, const std::vector<DoctoredMap>& cases,
                        const ImageLayout& layout)
{
    for (const auto& c : cases) {
        const auto doctored = CheckLinkMap(ParseLinkMap(Doctor(map, c.from, c.to)), layout);
        if (c.expected)
            EXPECT_TRUE(Mentions(doctored, c.expected)) << c.what << ":\n" << Joined(doctored);
        else
            EXPECT_TRUE(doctored.empty()) << c.what << ":\n" << Joined(doctored);
    }
}

TEST(CardOsImageCheck, TheBuiltImagePasses)
{
    const auto problems = CheckImageBLinkMap(ParseLinkMap(ReadFile(CARDOS_IMAGE_B_MAP)));
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    EXPECT_TRUE(CheckCompilerAllocations(ReadFile(CARDOS_OS_LINK_ASM), "link").empty());
}

TEST(CardOsImageCheck, DoctoredMapsFail)
{
    const std::string map = ReadFile(CARDOS_IMAGE_B_MAP);
    const struct {
        const char* what;
        std::string from, to;
        const char* expected;
    } cases[] = {
        {"fetch moved", "0000082B  _pcode_fetch", "0000082C  _pcode_fetch",
         "anchor _pcode_fetch at 0x082C"},
        {"flush moved", "0000129F  _flush_input", "000012A3  _flush_input",
         "anchor _flush_input at 0x12A3"},
        {"variable on the P-code FP register", "00000066  _t1_pos", "0000005E  _t1_pos",
         "_t1_pos overlaps the P-code PC register"},
        {"variable on a system variable", "0000005A  _resp_next", "00000056  _resp_next",
         "_resp_next overlaps system variable _sv_sw1"},
        {"variable in the hardware stack", "00000021  _t1_flags", "0000001F  _t1_flags",
         "_t1_flags overlaps the hardware stack"},
        {"variable on a program byte", "00000068  _atr_ta1", "00000047  _atr_ta1",
         "_atr_ta1 overlaps the program byte"},
        {"variable in the program RAM", "00000069  _cmd_flags", "000000A0  _cmd_flags",
         "_cmd_flags lies in the card program RAM"},
        {"two variables on one byte", "00000062  _t1_count", "00000061  _t1_count",
         "overlap"},
        {"system variable moved", "0000006B  _sv_cla", "0000006A  _sv_cla",
         "system variable _sv_cla at 0x006A"},
        {"code on a patched ROM byte", "OSCODE                              000012A0    000",
         "OSCODE                              00003600    000", "patched ROM byte 0x3639"},
        {"code running into the fetch", "OSLOW                               00000400",
         "OSLOW                               00000820", "code area OSLOW"},
    };
    for (const auto& c : cases) {
        const auto problems = CheckImageBLinkMap(ParseLinkMap(Doctor(map, c.from, c.to)));
        EXPECT_TRUE(Mentions(problems, c.expected)) << c.what << ":\n" << Joined(problems);
    }
}

TEST(CardOsImageCheck, CompilerPlacedStorageFails)
{
    const std::string spilled = "\t.area DSEG    (DATA)\n_send_last_PARM_2:\n\t.ds 1\n"
                                "\t.area REG_BANK_0\t(REL,OVR,DATA)\n\t.ds 8\n";
    const auto problems = CheckCompilerAllocations(spilled, "link");
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_NE(problems[0].find("_send_last_PARM_2"), std::string::npos);
}

TEST(CardOsImageCheck, TheToolFailsTheBuildOnADoctoredMap)
{
    char dirTemplate[] = "/tmp/cardos-imagecheck-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const auto doctored = dir / "doctored.map";
    std::ofstream(doctored) << Doctor(ReadFile(CARDOS_IMAGE_B_MAP), "0000082B  _pcode_fetch",
                                      "00000830  _pcode_fetch");
    const std::string tool = CARDOS_IMAGETOOL;
    EXPECT_EQ(std::system((tool + " check " + CARDOS_IMAGE_B_MAP + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " check " + doctored.string() + " 2>/dev/null").c_str()), 0);
    std::filesystem::remove_all(dir);
}

// Image A is checked against its own fixed addresses: its fetch at 0x08B9 and flush at 0x12C2,
// its length of 15,355 bytes, the handlers in front of its fetch.
TEST(CardOsImageCheck, ImageAKeepsItsFixedAddressesAndLength)
{
    const std::string map = ReadFile(CARDOS_IMAGE_A_MAP);
    const auto problems = CheckLinkMap(ParseLinkMap(map), ImageALayout());
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    const auto area = [&map](const std::string& name, const char* base, int size = -1) {
        return AreaLine(map, name, base, size);
    };
    // OSHIGH from 0x363A up to the last byte 0x3FFA; OSLOW from 0x0400 up to FETCHLOW at 0x0892.
    ExpectDoctoredMaps(map, {
        {"fetch at the address of image B", "000008B9  _pcode_fetch", "0000082B  _pcode_fetch",
         "anchor _pcode_fetch at 0x082B, expected 0x08B9"},
        {"flush at the address of image B", "000012C2  _flush_input", "0000129F  _flush_input",
         "anchor _flush_input at 0x129F, expected 0x12C2"},
        {"the last area up to the last byte", area("OSHIGH", "0000363A"), area("OSHIGH", "0000363A", 0x9C1),
         nullptr},
        {"the last area one byte beyond", area("OSHIGH", "0000363A"), area("OSHIGH", "0000363A", 0x9C2),
         "code area OSHIGH 0x363A-0x3FFB"},
        {"the low code running into the handlers in front of the fetch", area("OSLOW", "00000400"),
         area("OSLOW", "00000400", 0x493), "code area OSLOW"},
        {"handlers in front of the fetch moved", "FETCHLOW                            00000892",
         "FETCHLOW                            00000893", "code area FETCHLOW"},
    }, ImageALayout());
    // The link of image B has other fixed addresses: image A refuses it, and the other way round.
    EXPECT_TRUE(Mentions(CheckLinkMap(ParseLinkMap(ReadFile(CARDOS_IMAGE_B_MAP)), ImageALayout()),
                         "anchor _pcode_fetch at 0x082B"));
    EXPECT_TRUE(Mentions(CheckImageBLinkMap(ParseLinkMap(map)), "anchor _flush_input at 0x12C2"));

    // The windows of the budget tile the image: with the flush byte they make its length.
    uint32_t windows = 1;
    for (const AreaBudget& b : AreaBudgets(ParseLinkMap(map), ImageALayout())) {
        EXPECT_LE(b.used, b.window) << b.area;
        windows += b.window;
    }
    EXPECT_EQ(windows, 15355u);

    // The tool refuses image A from the map of image B, and passes its own.
    char dirTemplate[] = "/tmp/cardos-imagetool-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string out = (dir / "out.cpp").string();
    const std::string tool = CARDOS_IMAGETOOL;
    EXPECT_NE(std::system((tool + " image-a " + CARDOS_IMAGE_B_MAP + " " + CARDOS_IMAGE_A_IHX + " "
                           + out + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(std::system((tool + " image-a " + CARDOS_IMAGE_A_MAP + " " + CARDOS_IMAGE_A_IHX + " "
                           + out + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
    std::filesystem::remove_all(dir);
}

TEST(CardOsImageCheck, EmbeddedImageAIsTheLinkedOneScrambled)
{
    const auto linked = BuildRomImage(ReadIntelHex(ReadFile(CARDOS_IMAGE_A_IHX)),
                                      CARDOS_ROM_START, 15355);
    std::vector<uint8_t> image(kCardOsImageA, kCardOsImageA + sizeof kCardOsImageA);
    ASSERT_EQ(image.size(), 15355u);
    EXPECT_NE(image, linked);
    ScrambleImage(CARDOS_IMAGE_A_SEED, CARDOS_IMAGE_A_MULTIPLIER, image);
    EXPECT_EQ(image, linked);
    // MOV SP,#7 at the reset; at 0x08B9 the fetch: MOV DPH,PC-high-register.
    EXPECT_EQ(Bytes3(image, 0), (std::vector<uint8_t>{0x75, 0x81, CARDOS_HW_SP_RESET}));
    EXPECT_EQ(Bytes3(image, 0x08B9 - CARDOS_ROM_START), (std::vector<uint8_t>{0x85, CARDOS_B_REG_PC, 0x83}));
    EXPECT_TRUE(MissingAnchors(ReadIntelHex(ReadFile(CARDOS_IMAGE_A_IHX)), ImageALayout()).empty());
    EXPECT_EQ(MissingAnchors({{CARDOS_ROM_START, 0}, {0x082B, 0}, {0x129F, 0}}, ImageALayout()).size(),
              2u);
}

// Image C starts at 0 and keeps its fetch at 0x05C1 and its flush at 0x1173; no code lies on the
// ten ROM bytes the chip configuration patches nor on the byte-link addresses the chip intercepts.
TEST(CardOsImageCheck, ImageCKeepsItsFixedAddressesAndLength)
{
    const std::string map = ReadFile(CARDOS_IMAGE_C_MAP);
    const auto problems = CheckLinkMap(ParseLinkMap(map), ImageCLayout());
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    ExpectDoctoredMaps(map, {
        {"fetch at the address of image B", "000005C1  _pcode_fetch", "0000082B  _pcode_fetch",
         "anchor _pcode_fetch at 0x082B, expected 0x05C1"},
        {"flush at the address of image A", "00001173  _flush_input", "000012C2  _flush_input",
         "anchor _flush_input at 0x12C2, expected 0x1173"},
        {"reset off the first ROM byte", "00000000  reset", "00000001  reset", "anchor reset at 0x0001"},
        // OSHIGH from 0x3800 up to the byte before the EEPROM-write entry 0x447A.
        {"the last area up to its last byte", AreaLine(map, "OSHIGH", "00003800"),
         AreaLine(map, "OSHIGH", "00003800", 0xC7A), nullptr},
        {"the last area on the EEPROM-write entry", AreaLine(map, "OSHIGH", "00003800"),
         AreaLine(map, "OSHIGH", "00003800", 0xC7B), "code area OSHIGH 0x3800-0x447A"},
        {"the low code on the patched byte 0x0CDA", AreaLine(map, "OSLOW", "00000650"),
         AreaLine(map, "OSLOW", "00000650", 0x68B), "covers the patched ROM byte 0x0CDA"},
        {"a window on the patched byte 0x0400", AreaLine(map, "LOWE", "00000281"),
         AreaLine(map, "LOWE", "00000281", 0x180), "covers the patched ROM byte 0x0400"},
        {"the handlers moved in front of their 2 KB block", "FETCHHI                             00001800",
         "FETCHHI                             000017FF", "code area FETCHHI 0x17FF-"},
    }, ImageCLayout());
    EXPECT_TRUE(Mentions(CheckLinkMap(ParseLinkMap(ReadFile(CARDOS_IMAGE_B_MAP)), ImageCLayout()),
                         "anchor reset at 0x0400, expected 0x0000"));
    for (const AreaBudget& b : AreaBudgets(ParseLinkMap(map), ImageCLayout()))
        EXPECT_LE(b.used, b.window) << b.area;

    // The tool refuses image C from the map of image B; the embedded image is the linked one.
    char dirTemplate[] = "/tmp/cardos-imagetool-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string out = (dir / "out.cpp").string();
    EXPECT_NE(std::system((std::string(CARDOS_IMAGETOOL) + " image-c " + CARDOS_IMAGE_B_MAP + " "
                           + CARDOS_IMAGE_C_IHX + " " + out + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::filesystem::remove_all(dir);
    const auto linked = BuildRomImage(ReadIntelHex(ReadFile(CARDOS_IMAGE_C_IHX)), 0, 17663);
    std::vector<uint8_t> image(kCardOsImageC, kCardOsImageC + sizeof kCardOsImageC);
    ASSERT_EQ(image.size(), 17663u);
    ScrambleImage(CARDOS_IMAGE_C_SEED, CARDOS_IMAGE_C_MULTIPLIER, image);
    EXPECT_EQ(image, linked);
    // LJMP at the reset; at 0x05C1 the fetch: MOV DPH,PC-high-register; the patched bytes erased.
    EXPECT_EQ(image[0], 0x02);
    EXPECT_EQ(Bytes3(image, 0x05C1), (std::vector<uint8_t>{0x85, CARDOS_B_REG_PC, 0x83}));
    for (uint32_t patched : {CARDOS_C_PATCHED_BYTES, CARDOS_C_DIGIT_AT})
        EXPECT_EQ(image[patched], CARDOS_ROM_FILL) << patched;
}

// The tool refuses inputs that are no image instead of embedding an image of fill bytes: an
// empty file, a folder, a device, a HEX file without code at the anchors or without its end
// record. It writes no output then.
TEST(CardOsImageCheck, TheToolRefusesInputsThatAreNoImage)
{
    char dirTemplate[] = "/tmp/cardos-imagetool-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    std::ofstream(dir / "empty.ihx").flush();
    std::ofstream(dir / "end-only.ihx") << ":00000001FF\n";
    std::string noEnd = ReadFile(CARDOS_IMAGE_B_IHX);
    noEnd = noEnd.substr(0, noEnd.find(":00000001FF"));
    std::ofstream(dir / "no-end.ihx") << noEnd;
    std::ofstream(dir / "foreign.ihx") << ":020402001234B2\n:00000001FF\n";
    std::filesystem::create_directory(dir / "folder");
    const auto out = dir / "out.cpp";
    const std::string tool = CARDOS_IMAGETOOL;
    auto run = [&](const std::string& map, const std::string& ihx) {
        return std::system((tool + " image-b " + map + " " + ihx + " " + out.string()
                            + " >/dev/null 2>&1").c_str());
    };
    const std::string map = CARDOS_IMAGE_B_MAP;
    for (const std::string ihx : {"empty.ihx", "end-only.ihx", "no-end.ihx", "foreign.ihx",
                                  "folder"}) {
        EXPECT_NE(run(map, (dir / ihx).string()), 0) << ihx;
        EXPECT_FALSE(std::filesystem::exists(out)) << ihx;
    }
    EXPECT_NE(run(map, "/dev/null"), 0);
    EXPECT_NE(run((dir / "folder").string(), CARDOS_IMAGE_B_IHX), 0);
    EXPECT_NE(run((dir / "empty.ihx").string(), CARDOS_IMAGE_B_IHX), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    // The real image passes.
    EXPECT_EQ(run(map, CARDOS_IMAGE_B_IHX), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
    std::filesystem::remove_all(dir);
}

// An output that cannot be put in place (a folder of that name) fails the tool and leaves no
// temporary file behind.
TEST(CardOsImageCheck, TheToolLeavesNoTemporaryFileWhenTheRenameFails)
{
    char dirTemplate[] = "/tmp/cardos-imagetool-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const auto out = dir / "out.cpp";
    std::filesystem::create_directory(out);
    const std::string tool = CARDOS_IMAGETOOL;
    EXPECT_NE(std::system((tool + " image-b " + CARDOS_IMAGE_B_MAP + " " + CARDOS_IMAGE_B_IHX
                           + " " + out.string() + " >/dev/null 2>&1").c_str()),
              0);
    EXPECT_TRUE(std::filesystem::is_directory(out));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u) << "only the folder itself";
    std::filesystem::remove_all(dir);
}

TEST(CardOsImageCheck, EmbeddedImageIsTheLinkedOneScrambled)
{
    const auto linked = BuildRomImage(ReadIntelHex(ReadFile(CARDOS_IMAGE_B_IHX)),
                                      CARDOS_ROM_START, CARDOS_IMAGE_B_LENGTH);
    std::vector<uint8_t> image(kCardOsImageB, kCardOsImageB + CARDOS_IMAGE_B_LENGTH);
    EXPECT_NE(image, linked);
    ScrambleImage(CARDOS_IMAGE_B_SEED, CARDOS_IMAGE_B_MULTIPLIER, image);
    EXPECT_EQ(image, linked);
    // Reset code: MOV SP,#7; the fetch begins MOV DPH,PC-high-register.
    EXPECT_EQ(image[0], 0x75);
    EXPECT_EQ(image[1], 0x81);
    EXPECT_EQ(image[2], CARDOS_HW_SP_RESET);
    const size_t fetch = CARDOS_B_FETCH - CARDOS_ROM_START;
    EXPECT_EQ(image[fetch], 0x85);
    EXPECT_EQ(image[fetch + 1], CARDOS_B_REG_PC);
    EXPECT_EQ(image[fetch + 2], 0x83);
    EXPECT_EQ(image.back(), CARDOS_ROM_FILL);

    // The EEPROM hooks: a RET at the start of the tail block and of the unscrambled extension.
    EXPECT_EQ(kCardOsImageBTailBlock[0], 0x22);
    std::vector<uint8_t> extension(kCardOsImageBExtension,
                                   kCardOsImageBExtension + CARDOS_B_EXTENSION_LENGTH);
    ScrambleImage(CARDOS_B_EXTENSION_SEED, CARDOS_B_EXTENSION_MULTIPLIER, extension);
    EXPECT_EQ(extension[0], 0x22);
    EXPECT_EQ(extension.back(), 0xFF);
}

TEST(CardOsImageCheck, IntelHexAndImageErrors)
{
    EXPECT_THROW(ReadIntelHex(":0100000000FE\n"), std::runtime_error);  // bad check sum
    EXPECT_THROW(ReadIntelHex(":02000000AA\n"), std::runtime_error);    // short record
    EXPECT_THROW(ReadIntelHex(":02FFFF00AABB9B\n:00000001FF\n"), std::runtime_error)
        << "a record past 64 KB";
    EXPECT_THROW(BuildRomImage({{0x03FF, 0}}, CARDOS_ROM_START, 16), std::runtime_error);
    EXPECT_THROW(BuildRomImage({{0x0410, 0}}, CARDOS_ROM_START, 16), std::runtime_error);
    EXPECT_THROW(ReadIntelHex(":020402001234B2\n"), std::runtime_error) << "no end record";
    EXPECT_THROW(ReadIntelHex(""), std::runtime_error);
    const auto image = BuildRomImage(ReadIntelHex(":020402001234B2\n:00000001FF\n"),
                                     CARDOS_ROM_START, 8);
    EXPECT_EQ(image, std::vector<uint8_t>({0xFF, 0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Bytes used count each address once; the end is one past the highest, so a gap of fill
// bytes below it is not counted as used.
TEST(CardOsImageCheck, RomUseCountsBytesNotTheHighestOffset)
{
    const RomUse use = MeasureRomUse({{0x0400, 1}, {0x0401, 2}, {0x0401, 3}, {0x0410, 4}},
                                     CARDOS_ROM_START);
    EXPECT_EQ(use.used, 3u);
    EXPECT_EQ(use.end, 0x11u);
    EXPECT_EQ(MeasureRomUse({}, CARDOS_ROM_START).used, 0u);

    EXPECT_EQ(MissingImageBAnchors({}).size(), 3u);
    EXPECT_EQ(MissingImageBAnchors({{CARDOS_ROM_START, 0}, {CARDOS_B_FETCH, 0}}).size(), 1u);
    EXPECT_TRUE(MissingImageBAnchors(ReadIntelHex(ReadFile(CARDOS_IMAGE_B_IHX))).empty());
}

}  // namespace

namespace {

TEST(CardOsImageCheck, StackDepthFollowsCallsPushesAndTailJumps)
{
    const std::string a = "reset::\n\tmov sp,#7\n\tljmp _main\n"
                          "_main:\n\tpush ar7\n\tlcall _f\n\tpop ar7\n\tlcall _g\n\tret\n";
    const std::string b = "_f:\n\tpush ar1\n\tpush ar2\n\tlcall 0x03F2\n\tpop ar2\n\tpop ar1\n"
                          "\tljmp _g\n"
                          "_g:\n\tlcall 0x03FC\n\tret\n";
    // main: 1 pushed + call f (2) + f: 2 pushed + ROM call (2) = 7.
    EXPECT_EQ(StackDepth({a, b}, "reset"), 7);
    EXPECT_THROW(StackDepth({"_a:\n\tlcall _b\n_b:\n\tlcall _a\n"}, "_a"), std::runtime_error);
    EXPECT_THROW(StackDepth({"_a:\n\tlcall _missing\n"}, "_a"), std::runtime_error);

    // An instruction behind a local label counts, and a conditional jump into another routine
    // carries what is pushed there: 2 pushed + h (call 2 + ROM call 2) = 6.
    const std::string c = "_c:\n\tpush ar1\n1$:\tpush ar2\n\tcjne a,#3,_h\n\tdjnz r2,1$\n\tpop ar2\n"
                          "\tpop ar1\n\tret\n"
                          "_h:\n\tlcall _k\n\tret\n_k:\n\tlcall 0x03FC\n\tret\n";
    EXPECT_EQ(StackDepth({c}, "_c"), 6);
    EXPECT_EQ(StackDepth({"_d:\n2$:\tlcall _k\n\tret\n_k:\n\tret\n"}, "_d"), 2);

    // The built operating system stays within its 24 bytes.
    std::vector<std::string> modules;
    std::string list = CARDOS_OS_ASMS;
    for (size_t from = 0; from <= list.size();) {
        const size_t to = std::min(list.find('|', from), list.size());
        modules.push_back(ReadFile(list.substr(from, to - from)));
        from = to + 1;
    }
    const int depth = StackDepth(modules, "reset");
    EXPECT_GT(depth, 4);
    EXPECT_LE(depth, CARDOS_HW_STACK_TOP - CARDOS_HW_STACK_BOTTOM + 1);
}

// The ROM P-code macros: a relative jump assembles to its displacement from the next
// instruction, and a target beyond -128..127 fails the assembly instead of landing elsewhere.
TEST(CardOsImageCheck, PCodeJumpsOutOfRangeFailTheAssembly)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cardos-jumps-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto assembles = [&](const std::string& body) {
        std::ofstream(folder / "j.asm") << ".include \"" << CARDOS_PCODE_MACROS << "\"\n"
                                        << "\t.area\tPCROM (CODE)\n" << body;
        return std::system(("cd " + folder.string() + " && " + CARDOS_SDAS8051 + " -los j.asm >/dev/null 2>&1")
                               .c_str()) == 0;
    };
    // Forward: the displacement is the gap; backward: -(gap + 2).
    auto forward = [](int gap) { return "\tP_JUMPB\tahead\n\t.ds\t" + std::to_string(gap) + "\nahead:\n"; };
    auto backward = [](int gap) { return "back:\n\t.ds\t" + std::to_string(gap) + "\n\tP_JUMPB\tback\n"; };
    EXPECT_TRUE(assembles(forward(127)));
    EXPECT_FALSE(assembles(forward(128)));
    EXPECT_TRUE(assembles(backward(126)));
    EXPECT_FALSE(assembles(backward(127)));
    std::filesystem::remove_all(folder);
}

}  // namespace

