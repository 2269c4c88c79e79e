// The build-time checks of the operating-system image: the real link map passes, doctored maps
// whose anchors moved or whose variables lie on fixed locations fail, the embedded image is the
// linked one, and every image keeps the bases and module moves of its placement table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>

#include "cardos/CardOsImages.h"
#include "cardos/CardOsLayout.h"
#include "cardos/ImageCheck.h"
#include "cardos/Placement.h"
#include "pcode/MachineModel.h"
#include "testsupport/Process.h"

using namespace cardos;

namespace {

std::string ReadCheckedFile(const std::string& path)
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

// A map with the text `from` replaced by `to`, and the problem its check must report.
struct DoctoredMap {
    const char* what;
    std::string from, to;
    const char* expected;  // nullptr: passes
};

void ExpectDoctoredMaps(const std::string& map, std::span<const DoctoredMap> cases,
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

// The placement table of an image in the source tree.
std::string Table(char letter)
{
    return ReadCheckedFile(std::string(CARDOS_PLACEMENT_DIR) + "/Image" + letter + ".h");
}

// The relaxed assembly of every module of a link, beside its map, by module name.
std::vector<std::pair<std::string, std::string>> ModulesOf(const std::string& mapPath)
{
    std::vector<std::pair<std::string, std::string>> modules;
    const auto dir = std::filesystem::path(mapPath).parent_path() / "relaxed";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".asm")
            modules.emplace_back(entry.path().stem().string(), ReadCheckedFile(entry.path().string()));
    return modules;
}

// The start of an area line of the map: the name in its column.
std::string Area(const std::string& name)
{
    return name + std::string(36 - name.size(), ' ');
}

TEST(CardOsImageCheck, TheBuiltImagePasses)
{
    const auto problems = CheckImageBLinkMap(ParseLinkMap(ReadCheckedFile(CARDOS_IMAGE_B_MAP)));
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    EXPECT_TRUE(CheckCompilerAllocations(ReadCheckedFile(CARDOS_OS_LINK_ASM), "link").empty());
}

TEST(CardOsImageCheck, DoctoredMapsFail)
{
    const std::string map = ReadCheckedFile(CARDOS_IMAGE_B_MAP);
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

    // The windows between and in front of the patched bytes: the gap 0x0FF9-0x1006 behind the
    // first, and the tail of the code area in front of the third from its base on.
    char tail[9];
    std::snprintf(tail, sizeof tail, "%08X", unsigned(CARDOS_B_BASE_OSTAIL));
    const int tailRoom = CARDOS_B_PATCHED_BYTE_3 - CARDOS_B_BASE_OSTAIL;
    const DoctoredMap windows[] = {
        {"the gap up to its last byte", AreaLine(map, "OSGAP", "00000FF9"), AreaLine(map, "OSGAP", "00000FF9", 14),
         nullptr},
        {"the gap on the patched byte 0x1007", AreaLine(map, "OSGAP", "00000FF9"),
         AreaLine(map, "OSGAP", "00000FF9", 15), "covers the patched ROM byte 0x1007"},
        {"the tail up to its last byte", AreaLine(map, "OSTAIL", tail), AreaLine(map, "OSTAIL", tail, tailRoom),
         nullptr},
        {"the tail on the patched byte 0x3639", AreaLine(map, "OSTAIL", tail),
         AreaLine(map, "OSTAIL", tail, tailRoom + 1), "covers the patched ROM byte 0x3639"},
        {"the code area running into the tail", AreaLine(map, "OSCODE", "000012A0"),
         AreaLine(map, "OSCODE", "000012A0", CARDOS_B_BASE_OSTAIL - 0x12A0 + 1), "code area OSCODE 0x12A0-"},
    };
    ExpectDoctoredMaps(map, windows, ImageBLayout());
    // The windows of the budget and the three patched bytes tile the image.
    uint32_t room = 3;
    for (const AreaBudget& b : AreaBudgets(ParseLinkMap(map), ImageBLayout())) {
        EXPECT_LE(b.used, b.window) << b.area;
        room += b.window;
    }
    EXPECT_EQ(room, uint32_t(CARDOS_IMAGE_B_LENGTH));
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
    std::ofstream(doctored) << Doctor(ReadCheckedFile(CARDOS_IMAGE_B_MAP), "0000082B  _pcode_fetch",
                                      "00000830  _pcode_fetch");
    const std::string tool = CARDOS_IMAGETOOL;
    EXPECT_EQ(testsupport::RunShell(tool + " check " + CARDOS_IMAGE_B_MAP + " 2>/dev/null"), 0);
    EXPECT_NE(testsupport::RunShell(tool + " check " + doctored.string() + " 2>/dev/null"), 0);
    std::filesystem::remove_all(dir);
}

// The build checks the interpreter's dispatch tables against the instruction table: the source
// passes; an entry that names another instruction, one left out, and a string-table entry out
// of place each fail the check, so the images are not built.
TEST(CardOsImageCheck, TheDispatchTablesAgreeWithTheInstructionTable)
{
    char dirTemplate[] = "/tmp/cardos-dispatch-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string source = ReadCheckedFile(CARDOS_INTERP_SOURCE);
    const std::string lumet = ReadCheckedFile(CARDOS_INTERP_LUMET_SOURCE);
    auto check = [&](const std::string& text, const std::string& lumetText) {
        std::ofstream(dir / "interp.S") << text;
        std::ofstream(dir / "interp_lumet.inc") << lumetText;
        return testsupport::RunShell(std::string(CARDOS_PCODEMACROS_TOOL) + " --check-dispatch " +
                                     (dir / "interp.S").string() + " " + (dir / "interp_lumet.inc").string() +
                                     " " + (dir / "stamp").string() + " 2>/dev/null");
    };
    EXPECT_EQ(check(source, lumet), 0);
    const struct {
        const char* what;
        bool inLumetPart;
        const char* from;
        const char* to;
    } cases[] = {
        {"an entry naming another instruction", false, "op_addw         ; 2D ADDW", "op_addw         ; 2D ADDL"},
        {"an entry left out", false, "        ajmp    op_subw         ; 2F SUBW\n", ""},
        {"the last entry left out", false, "        ajmp    op_ni           ; 7F XMIT\n", ""},
        {"a string-table entry out of place", false, "_str_len        ; long: 6B LEN$", "_str_len        ; long: 6C LEN$"},
        {"a long string-table entry naming another instruction", false, "_str_valh       ; long: 6E VALHL$",
         "_str_valh       ; long: 6E VALL$"},
        {"a handler of another instruction", false, "op_pucwb        ; 0C PUCWB", "op_pucwc        ; 0C PUCWB"},
        {"a family handler that does not serve the instruction", false, "op_pue          ; 13 PUECW",
         "op_poe          ; 13 PUECW"},
        {"a shared handler for an instruction of its own", false, "op_mul          ; 31 MULW",
         "op_divmod       ; 31 MULW"},
        {"a string routine of another instruction", false, "_str_left       ; long: 61 LEFT$",
         "_str_right      ; long: 61 LEFT$"},
        {"a Lumet string-table entry out of place", true, "_str_len        ; 6B LEN$", "_str_len        ; 6C LEN$"},
        {"a Lumet string routine of another instruction", true, "_str_val        ; 6D VALL$",
         "_str_valh       ; 6D VALL$"},
    };
    for (const auto& c : cases) {
        const std::string& text = c.inLumetPart ? lumet : source;
        ASSERT_NE(text.find(c.from), std::string::npos) << c.what;
        const std::string doctored = Doctor(text, c.from, c.to);
        EXPECT_NE(c.inLumetPart ? check(source, doctored) : check(doctored, lumet), 0) << c.what;
    }
    std::filesystem::remove_all(dir);
}

// Image A is checked against its own fixed addresses: its fetch at 0x08B9 and flush at 0x12C2,
// its length of 15,355 bytes, the handlers in front of its fetch.
TEST(CardOsImageCheck, ImageAKeepsItsFixedAddressesAndLength)
{
    const std::string map = ReadCheckedFile(CARDOS_IMAGE_A_MAP);
    const auto problems = CheckLinkMap(ParseLinkMap(map), ImageALayout());
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    const auto area = [&map](const std::string& name, const char* base, int size = -1) {
        return AreaLine(map, name, base, size);
    };
    // OSHIGH from 0x363A up to the last byte 0x3FFA; OSLOW from 0x0400 up to FETCHLOW at 0x0892.
    const DoctoredMap cases[] = {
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
    };
    ExpectDoctoredMaps(map, cases, ImageALayout());
    // The link of image B has other fixed addresses: image A refuses it, and the other way round.
    EXPECT_TRUE(Mentions(CheckLinkMap(ParseLinkMap(ReadCheckedFile(CARDOS_IMAGE_B_MAP)), ImageALayout()),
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
    EXPECT_NE(testsupport::RunShell(tool + " image-a " + CARDOS_IMAGE_B_MAP + " " + CARDOS_IMAGE_A_IHX + " "
                           + out + " >/dev/null 2>&1"), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(testsupport::RunShell(tool + " image-a " + CARDOS_IMAGE_A_MAP + " " + CARDOS_IMAGE_A_IHX + " "
                           + out + " >/dev/null 2>&1"), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
    std::filesystem::remove_all(dir);
}

// The Lumet image has fixed facts of its own: a length of 7,166 bytes, its fetch at 0x083C and
// flush at 0x12F7, the P-code registers at 28-31 below which its hardware stack ends, and the
// program's system variables from 35 to 75. A link laid out as the image must be passes; each
// fact moved, or one byte too many, is refused.
TEST(CardOsImageCheck, LumetKeepsItsFixedAddressesAndLength)
{
    const std::string map = ReadCheckedFile(CARDOS_LUMET_LINK_MAP);
    const auto problems = CheckLinkMap(ParseLinkMap(map), LumetLayout());
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    const std::string oshigh = "OSHIGH                              00001800    ";
    const DoctoredMap cases[] = {
        {"fetch at the address of image B", "0000083C  _pcode_fetch", "0000082B  _pcode_fetch",
         "anchor _pcode_fetch at 0x082B, expected 0x083C"},
        {"flush at the address of image A", "000012F7  _flush_input", "000012C2  _flush_input",
         "anchor _flush_input at 0x12C2, expected 0x12F7"},
        {"the last area up to the last byte", oshigh + "000007FE", oshigh + "000007FE", nullptr},
        {"the last area one byte beyond", oshigh + "000007FE", oshigh + "000007FF",
         "code area OSHIGH 0x1800-0x1FFE"},
        {"the fetch code one byte into the ROM P-code",
         "FETCH                               0000083C    00000005",
         "FETCH                               0000083C    000007C5", "code areas FETCH and PCROM overlap"},
        {"the code area one byte into the high code",
         "OSCODE                              000012F8    00000010",
         "OSCODE                              000012F8    00000509", "code areas OSCODE and OSHIGH overlap"},
        {"the ROM P-code one byte onto the flush",
         "PCROM                               00001000    00000010",
         "PCROM                               00001000    000002F8", "code areas PCROM and FLUSH overlap"},
        {"the high code below its 2 KB block",
         oshigh + "000007FE", "OSHIGH                              000017FF    000007FE",
         "code area OSHIGH 0x17FF-0x1FFC leaves 0x1800-0x1FFD"},
        {"a variable on the P-code PC register", "0000003E  _stack_guard", "0000001C  _stack_guard",
         "overlaps the P-code PC register at 0x001C"},
        {"a variable on the P-code FP register", "0000003E  _stack_guard", "0000001D  _stack_guard",
         "overlaps the P-code FP register at 0x001E"},
        {"a variable reaching the P-code SP register", "00000026  _t1_pos", "0000001F  _t1_pos",
         "overlaps the P-code SP register at 0x001F"},
        {"a variable on the top of the hardware stack", "0000003E  _stack_guard",
         "0000001A  _stack_guard", "overlaps the hardware stack"},
        {"a variable on the program byte 0x25", "00000021  _t1_flags", "00000024  _t1_flags",
         "overlaps the program byte at 0x0025"},
        {"a variable on the system variable Lc", "00000026  _t1_pos", "0000004A  _t1_pos",
         "overlaps system variable _sv_lc"},
        {"a variable in the program RAM", "00000026  _t1_pos", "0000004C  _t1_pos",
         "lies in the card program RAM"},
        // The stage buffer has a place of its own there, 34 bytes from 0x70.
        {"the stage buffer one byte below its place", "00000070  _stage", "0000006F  _stage",
         "variable _stage lies in the card program RAM"},
        {"the stage buffer one byte beyond its place", "00000070  _stage", "00000071  _stage",
         "variable _stage lies in the card program RAM"},
        {"SW1 where the Ambrel cards have it", "00000045  _sv_sw1", "00000056  _sv_sw1",
         "system variable _sv_sw1 at 0x0056, expected 0x0045"},
        // A variable may only borrow the bytes of the work variables the layout names for it,
        // as an alias: the command length lies on str_a, wholly.
        {"a borrower half out of its owner", "00000030  _apdu_len", "00000031  _apdu_len",
         "variable _apdu_len borrows 0x0032 outside _str_a"},
        {"a borrower on bytes it may not borrow", "00000030  _apdu_len", "00000026  _apdu_len",
         "variable _apdu_len borrows 0x0026 outside _str_a"},
        {"a work word on a link byte", "00000030  _str_a", "00000021  _str_a",
         "variables _str_a and _t1_flags overlap"},
        // The source word of the moves lies on the last byte of pcode_work and on pcode_count.
        {"a borrower one byte beyond its two owners", "00000035  _mem_src", "00000036  _mem_src",
         "variable _mem_src borrows 0x0037 outside _pcode_work or _pcode_count"},
        {"a borrower one byte below its two owners", "00000035  _mem_src", "00000031  _mem_src",
         "variable _mem_src borrows 0x0031 outside _pcode_work or _pcode_count"},
    };
    ExpectDoctoredMaps(map, cases, LumetLayout());
    // The Ambrel links have other fixed addresses: the Lumet check refuses them, and the other
    // way round.
    EXPECT_TRUE(Mentions(CheckLinkMap(ParseLinkMap(ReadCheckedFile(CARDOS_IMAGE_B_MAP)), LumetLayout()),
                         "anchor _pcode_fetch at 0x082B"));
    EXPECT_TRUE(Mentions(CheckImageBLinkMap(ParseLinkMap(map)), "anchor _flush_input at 0x12F7"));
    EXPECT_TRUE(Mentions(CheckLinkMap(ParseLinkMap(map), ImageALayout()),
                         "system variable _sv_sw1 at 0x0045, expected 0x0056"));

    // The low code, the span of the fetch code and the ROM P-code, the flush byte and the span
    // of the code area and the high code tile the 7,166 bytes; the fetch code ends with its 2 KB
    // block (0x0800-0x0FFF), the high code keeps to the last one (0x1800-0x1FFD).
    uint32_t spans = 0;
    for (const AreaBudget& b : AreaBudgets(ParseLinkMap(map), LumetLayout())) {
        EXPECT_LE(b.used, b.window) << b.area;
        if (b.area == "FETCH")
            EXPECT_EQ(b.window, 0x1000u - 0x083Cu);
        else if (b.area == "OSHIGH")
            EXPECT_EQ(b.window, 0x1FFEu - 0x1800u);
        else
            spans += b.window;
    }
    EXPECT_EQ(spans, 7166u);

    // Through the tool: the map passes and a doctored one fails; the hardware stack of 20 bytes
    // (0x08-0x1B) takes ten nested calls from the reset, not eleven.
    char dirTemplate[] = "/tmp/cardos-imagetool-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    std::ofstream(dir / "moved.map") << Doctor(map, "000012F7  _flush_input", "000012F8  _flush_input");
    const auto calls = [](int depth) {
        std::string text = "reset::\n";
        for (int i = 1; i <= depth; ++i)
            text += "\tlcall f" + std::to_string(i) + "\n\tret\nf" + std::to_string(i) + ":\n";
        return text + "\tret\n";
    };
    std::ofstream(dir / "ten.asm") << calls(10);
    std::ofstream(dir / "eleven.asm") << calls(11);
    const std::string tool = std::string(CARDOS_IMAGETOOL) + " check-lumet ";
    const auto run = [&](const std::string& args) {
        return testsupport::RunShell(tool + args + " >/dev/null 2>&1");
    };
    EXPECT_EQ(run(CARDOS_LUMET_LINK_MAP), 0);
    EXPECT_NE(run((dir / "moved.map").string()), 0);
    EXPECT_EQ(run(std::string(CARDOS_LUMET_LINK_MAP) + " " + (dir / "ten.asm").string()), 0);
    EXPECT_NE(run(std::string(CARDOS_LUMET_LINK_MAP) + " " + (dir / "eleven.asm").string()), 0);
    // Image B's 24 bytes take the eleven.
    EXPECT_EQ(StackDepth({calls(11)}, "reset"), 22);
    std::filesystem::remove_all(dir);
}

// The Lumet layer and the compiler's model of the same card (VQ1.1, machine type 1) must agree on
// every address a program and the operating system share: the system variables, where the
// program RAM starts, its bytes and the state bits, the program's EEPROM and the items of the
// system area.
TEST(CardOsImageCheck, LumetLayerAgreesWithTheCompilersModel)
{
    const pcode::MachineModel* model = pcode::FindMachineModel(1, 1);
    ASSERT_NE(model, nullptr);
    const std::map<std::string_view, uint32_t> layer = {
        {"Algorithm", CARDOS_L_SV_ALGORITHM}, {"KeyNumber", CARDOS_L_SV_KEYNUMBER},
        {"PCodeError", CARDOS_L_SV_PCODEERROR}, {"ResponseLength", CARDOS_L_SV_RESPONSELENGTH},
        {"Le", CARDOS_L_SV_LE}, {"SW1", CARDOS_L_SV_SW1}, {"SW2", CARDOS_L_SV_SW2},
        {"SW1SW2", CARDOS_L_SV_SW1}, {"CLA", CARDOS_L_SV_CLA}, {"INS", CARDOS_L_SV_INS},
        {"P1", CARDOS_L_SV_P1}, {"P2", CARDOS_L_SV_P2}, {"P1P2", CARDOS_L_SV_P1},
        {"Lc", CARDOS_L_SV_LC}};
    ASSERT_EQ(model->systemVariables.size(), layer.size());
    for (const auto& v : model->systemVariables) {
        ASSERT_TRUE(layer.count(v.name)) << v.name;
        EXPECT_EQ(v.address, layer.at(v.name)) << v.name;
    }
    // Every system variable the image check places is one of the model's.
    for (const auto& placed : LumetRamLayout().systemVariables) {
        EXPECT_TRUE(std::any_of(model->systemVariables.begin(), model->systemVariables.end(),
                                [&](const auto& v) { return v.address == placed.second; }))
            << placed.first;
    }
    // The program's RAM data lies the RAM data offset above the stack's bottom at 0.
    EXPECT_EQ(model->ramDataOffset, uint32_t{CARDOS_L_PROGRAM_RAM});
    EXPECT_EQ(model->minimumStack, 0u);
    EXPECT_EQ(model->eepromStart, uint32_t{CARDOS_B_EEPSYS});
    EXPECT_EQ(model->eepromEnd, uint32_t{CARDOS_L_EEPROM_END});
    EXPECT_EQ(model->eepsysSize, uint32_t{CARDOS_L_EEPSYS_SIZE});
    const auto window = [&](uint16_t address) {
        return std::any_of(model->atWindows.begin(), model->atWindows.end(),
                           [&](const pcode::AtWindow& w) { return w.address == address && w.length == 1; });
    };
    EXPECT_TRUE(window(CARDOS_L_PROGRAM_BYTE_1));
    EXPECT_TRUE(window(CARDOS_L_PROGRAM_BYTE_2));
    EXPECT_TRUE(window(CARDOS_L_STATE_BITS));
    ASSERT_NE(model->systemLayout, nullptr);
    const pcode::EepromSystemLayout& items = *model->systemLayout;
    const struct {
        const char* what;
        uint16_t model, layer;
    } itemCases[] = {
        {"polynomial 1", items.polynomial1, CARDOS_L_ITEM_POLYNOMIAL_1},
        {"polynomial 2", items.polynomial2, CARDOS_L_ITEM_POLYNOMIAL_2},
        {"ATR", items.atr, CARDOS_L_ITEM_ATR},
        {"application ID", items.applicationId, CARDOS_L_ITEM_APPLICATION_ID},
        {"main program", items.mainProgram, CARDOS_L_ITEM_MAIN},
        {"command table", items.commandTable, CARDOS_L_ITEM_COMMANDS},
        {"key table", items.keyTable, CARDOS_L_ITEM_KEYS},
        {"EEPROM heap", items.eepromHeap, CARDOS_L_ITEM_EEPROM_HEAP},
        {"ErrorHandler", items.errorHandler, CARDOS_L_ITEM_ERROR_HANDLER},
        {"default command", items.defaultCommand, CARDOS_L_ITEM_DEFAULT_CMD},
        {"RAMDATA", items.ramData, CARDOS_L_ITEM_RAMDATA},
        {"RAMHEAP", items.ramHeap, CARDOS_L_ITEM_RAMHEAP},
        {"algorithm", items.algorithm, CARDOS_L_ITEM_ALGORITHM},
        {"RAM start-up", items.ramStartup, pcode::NoLayoutItem},
        {"file information", items.fileInformation, pcode::NoLayoutItem},
    };
    for (const auto& c : itemCases)
        EXPECT_EQ(c.model, c.layer) << c.what;
    EXPECT_EQ(items.zeroMissing, 0);
    EXPECT_EQ(CARDOS_B_EEPSYS + CARDOS_L_ITEM_ALGORITHM, CARDOS_L_STATE_BITS);

    // The random generator's 4 bytes lie in the system area, on no byte of an item and in no AT
    // window: the compiler writes nothing there.
    std::set<uint32_t> itemBytes;
    const struct {
        uint16_t offset;
        uint32_t size;
    } taken[] = {{items.zeros, 4},        {items.polynomial1, 4},  {items.polynomial2, 4},
                 {items.atr, 2},          {items.applicationId, 2}, {items.mainProgram, 2},
                 {items.commandTable, 2}, {items.keyTable, 2},      {items.eepromHeap, 2},
                 {items.errorHandler, 2}, {items.defaultCommand, 2}, {items.ramData, 1},
                 {items.ramHeap, 1},      {items.algorithm, 1}};
    for (const auto& t : taken)
        for (uint32_t k = 0; k < t.size; ++k)
            itemBytes.insert(CARDOS_B_EEPSYS + t.offset + k);
    for (uint32_t a = CARDOS_L_RANDOM_STATE; a < CARDOS_L_RANDOM_STATE + 4; ++a) {
        EXPECT_GE(a, uint32_t{CARDOS_B_EEPSYS});
        EXPECT_LT(a, CARDOS_B_EEPSYS + model->eepsysSize);
        EXPECT_FALSE(itemBytes.contains(a)) << std::hex << a;
        for (const pcode::AtWindow& w : model->atWindows)
            EXPECT_FALSE(w.address <= a && a < uint32_t{w.address} + w.length) << std::hex << a;
    }
}

// The Lumet image is embedded as the others are, scrambled with its own seed and multiplier
// (the edition's descrambling: state := multiplier * state mod 65537 for each byte, which is
// XORed with the low 8 bits of the state), and without the transport key table of the Ambrel
// images, since downloads to this card come in plain. The layout fixture's code (lumetlink.S)
// must come back at the reset, fetch and flush anchors, the rest of the 7,166 bytes the ROM fill.
TEST(CardOsImageCheck, TheToolEmbedsTheLumetImageScrambled)
{
    char dirTemplate[] = "/tmp/cardos-lumet-image-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string out = (dir / "image.cpp").string();
    const std::string command = std::string(CARDOS_IMAGETOOL) + " image-l " + CARDOS_LUMET_LINK_MAP
                                + " " + CARDOS_LUMET_LINK_IHX + " " + out + " >/dev/null 2>&1";
    ASSERT_EQ(testsupport::RunShell(command), 0);
    const std::string source = ReadCheckedFile(out);
    std::filesystem::remove_all(dir);
    const size_t name = source.find("kCardOsImageL[7166] = {");
    ASSERT_NE(name, std::string::npos) << source.substr(0, 200);
    EXPECT_EQ(source.find("TransportTable"), std::string::npos);
    std::vector<uint8_t> image;
    std::istringstream bytes(source.substr(source.find('{', name) + 1));
    for (std::string word; bytes >> word && word != "};";)
        image.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    ASSERT_EQ(image.size(), 7166u);
    uint32_t state = CARDOS_IMAGE_L_SEED;
    for (uint8_t& b : image) {
        state = (uint32_t{CARDOS_IMAGE_L_MULTIPLIER} * state) % 65537u;
        b ^= static_cast<uint8_t>(state);
    }
    struct Code {
        uint32_t address;
        std::vector<uint8_t> bytes;
    } const codes[] = {
        {0x0400, {0x75, 0x81, 0x07, 0x80, 0xFB}},  // MOV SP,#7; SJMP back
        {0x083C, {0x85, 0x1C, 0x83, 0x80, 0xFB}},  // MOV DPH,28; SJMP back
        {0x12F7, {0x22}},                          // RET
    };
    size_t code = 0;
    for (const Code& c : codes) {
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(image[c.address - 0x400 + i], c.bytes[i]) << std::hex << c.address + i;
        code += c.bytes.size();
    }
    EXPECT_EQ(static_cast<size_t>(std::count(image.begin(), image.end(), 0xFF)), image.size() - code);
}

// With the Lumet image in the build, the tool's check is what stops a link that does not fit:
// image-l writes no source, and fails, for a map whose last area runs one byte past the 7,166
// bytes, for a HEX file without code at the anchors (only its end record), and for modules
// whose calls need more than the 20 bytes of hardware stack.
TEST(CardOsImageCheck, TheToolEmbedsNoLumetImageThatFailsItsCheck)
{
    char dirTemplate[] = "/tmp/cardos-lumet-refused-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string oshigh = "OSHIGH                              00001800    ";
    std::ofstream(dir / "long.map") << Doctor(ReadCheckedFile(CARDOS_LUMET_LINK_MAP), oshigh + "000007FE",
                                              oshigh + "000007FF");
    std::ofstream(dir / "empty.ihx") << ":00000001FF\n";
    std::string deep = "reset::\n";
    for (int i = 1; i <= 11; ++i)
        deep += "\tlcall f" + std::to_string(i) + "\n\tret\nf" + std::to_string(i) + ":\n";
    std::ofstream(dir / "deep.asm") << deep + "\tret\n";
    const struct {
        const char* what;
        std::string map, ihx, modules;
    } cases[] = {
        {"one byte too long", (dir / "long.map").string(), CARDOS_LUMET_LINK_IHX, ""},
        {"no code at the anchors", CARDOS_LUMET_LINK_MAP, (dir / "empty.ihx").string(), ""},
        {"a stack of 22 bytes", CARDOS_LUMET_LINK_MAP, CARDOS_LUMET_LINK_IHX, (dir / "deep.asm").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path out = dir / "image.cpp";
        EXPECT_NE(testsupport::RunShell(std::string(CARDOS_IMAGETOOL) + " image-l " + c.map + " " + c.ihx + " "
                               + out.string() + " " + c.modules + " >/dev/null 2>&1"), 0);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    std::filesystem::remove_all(dir);
}

// Image P's tool passes the build's link and refuses, writing no source: code that runs into the
// card's EEPROM window (0x8000 and up, where MOVC means the card EEPROM), code on the chip's watch
// and returning ROM entries (0x80-0xF8), and modules whose calls need more than the 24 bytes of
// hardware stack the chip layer bounds.
TEST(CardOsImageCheck, TheToolEmbedsNoImagePThatFailsItsCheck)
{
    char dirTemplate[] = "/tmp/cardos-p-refused-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string map = ReadCheckedFile(CARDOS_IMAGE_P_MAP);
    // OSHIGH from its base 0x4000, 0x4001 bytes long: its last byte is 0x8000.
    const size_t line = map.find("\nOSHIGH ");
    ASSERT_NE(line, std::string::npos);
    const size_t base = map.find("00004000", line);
    ASSERT_LT(base, map.find('\n', line + 1));
    std::string longMap = map;
    longMap.replace(base + 12, 8, "00004001");
    std::ofstream(dir / "long.map") << longMap;
    std::ofstream(dir / "entries.map") << Doctor(map, "FLUSH                               00000003",
                                                 "FLUSH                               000000C0");
    std::string deep = "reset::\n";
    for (int i = 1; i <= 13; ++i)
        deep += "\tlcall f" + std::to_string(i) + "\n\tret\nf" + std::to_string(i) + ":\n";
    std::ofstream(dir / "deep.asm") << deep + "\tret\n";
    const std::string table = std::string(" --placement=") + CARDOS_IMAGE_P_PLACEMENT;
    const struct {
        const char* what;
        std::string map, modules;
        bool passes;
    } cases[] = {
        {"the build's link", CARDOS_IMAGE_P_MAP, "", true},
        {"one byte into the EEPROM window", (dir / "long.map").string(), "", false},
        {"the flush on a returning ROM entry", (dir / "entries.map").string(), "", false},
        {"a stack of 26 bytes", CARDOS_IMAGE_P_MAP, (dir / "deep.asm").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path out = dir / "image.cpp";
        std::filesystem::remove(out);
        const int status = testsupport::RunShell(std::string(CARDOS_IMAGETOOL) + " image-p " + c.map + " " +
                                                 CARDOS_IMAGE_P_IHX + " " + out.string() + " " +
                                                 (dir / "image.sym").string() + table + " " + c.modules +
                                                 " >/dev/null 2>&1");
        EXPECT_EQ(status == 0, c.passes);
        EXPECT_EQ(std::filesystem::exists(out), c.passes);
    }
    std::filesystem::remove_all(dir);
}

// The Lumet image is built from the shared modules less those of what machine type 1 lacks: the
// Singles and their text, the file system, DES and its calls, command encryption and the transport
// decipher. Built for it, the modules it keeps may reference only what they define themselves:
// a symbol of a left-out module, or a layout name the card has no value for (the RAM start-up
// item, the file information ...), would fail its link.
TEST(CardOsImageCheck, LumetModulesReferenceNothingTheImageLeavesOut)
{
    std::set<std::string> defined;
    std::map<std::string, std::string> referencedBy;
    std::istringstream rels(CARDOS_LUMET_RELS);
    int modules = 0;
    for (std::string rel; std::getline(rels, rel, '|');) {
        std::istringstream text(ReadCheckedFile(rel));
        int symbols = 0;
        for (std::string line; std::getline(text, line);) {
            std::istringstream words(line);
            std::string tag, name, kind;
            if (!(words >> tag >> name >> kind) || tag != "S")
                continue;
            ++symbols;
            if (kind.starts_with("Def"))
                defined.insert(name);
            else if (kind.starts_with("Ref"))
                referencedBy.emplace(name, std::filesystem::path(rel).stem().string());
        }
        EXPECT_GT(symbols, 0) << rel;
        ++modules;
    }
    EXPECT_EQ(modules, 15);  // with sglfsr, the Lumet command encryption
    std::string unresolved;
    for (const auto& [name, module] : referencedBy)
        if (!defined.contains(name))
            unresolved += " " + name + " (" + module + ")";
    EXPECT_EQ(unresolved, "");
    // The entries the instruction and command dispatch would otherwise reach.
    for (const char* leftOut : {"single_op", "op_single", "_fs_call", "_fs_call_end", "_fs_command",
                                "_fs_reset", "_sys_des", "_sys_certificate", "_start_encryption",
                                "_session_unwrap", "_session_wrap", "_transport_table"})
        EXPECT_FALSE(referencedBy.contains(leftOut)) << leftOut;
}

TEST(CardOsImageCheck, EmbeddedImageAIsTheLinkedOneScrambled)
{
    const auto linked = BuildRomImage(ReadIntelHex(ReadCheckedFile(CARDOS_IMAGE_A_IHX)),
                                      CARDOS_ROM_START, 15355);
    std::vector<uint8_t> image(kCardOsImageA, kCardOsImageA + sizeof kCardOsImageA);
    ASSERT_EQ(image.size(), 15355u);
    EXPECT_NE(image, linked);
    ScrambleImage(CARDOS_IMAGE_A_SEED, CARDOS_IMAGE_A_MULTIPLIER, image);
    EXPECT_EQ(image, linked);
    // MOV SP,#7 at the reset; at 0x08B9 the fetch: MOV DPH,PC-high-register.
    EXPECT_EQ(Bytes3(image, 0), (std::vector<uint8_t>{0x75, 0x81, CARDOS_HW_SP_RESET}));
    EXPECT_EQ(Bytes3(image, 0x08B9 - CARDOS_ROM_START), (std::vector<uint8_t>{0x85, CARDOS_B_REG_PC, 0x83}));
    EXPECT_TRUE(MissingAnchors(ReadIntelHex(ReadCheckedFile(CARDOS_IMAGE_A_IHX)), ImageALayout()).empty());
    EXPECT_EQ(MissingAnchors({{CARDOS_ROM_START, 0}, {0x082B, 0}, {0x129F, 0}}, ImageALayout()).size(),
              2u);
}

// Image C starts at 0 and keeps its fetch at 0x05C1 and its flush at 0x1173; no code lies on the
// ten ROM bytes the chip configuration patches nor on the byte-link addresses the chip intercepts.
TEST(CardOsImageCheck, ImageCKeepsItsFixedAddressesAndLength)
{
    const std::string map = ReadCheckedFile(CARDOS_IMAGE_C_MAP);
    const auto problems = CheckLinkMap(ParseLinkMap(map), ImageCLayout());
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    const DoctoredMap cases[] = {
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
        // The gaps between the low patched bytes are windows too, each up to the byte before the
        // next patched one.
        {"the gap behind the reset up to its last byte", AreaLine(map, "LOWA", "00000007"),
         AreaLine(map, "LOWA", "00000007", 0x18), nullptr},
        {"the gap behind the reset on the patched byte 0x001F", AreaLine(map, "LOWA", "00000007"),
         AreaLine(map, "LOWA", "00000007", 0x19), "covers the patched ROM byte 0x001F"},
        {"the gap behind 0x0400 up to its last byte", AreaLine(map, "LOWF", "00000401"),
         AreaLine(map, "LOWF", "00000401", 0x26), nullptr},
        {"the gap behind 0x0400 on the patched byte 0x0427", AreaLine(map, "LOWF", "00000401"),
         AreaLine(map, "LOWF", "00000401", 0x27), "covers the patched ROM byte 0x0427"},
        {"the gap behind 0x0427 on the patched byte 0x044B", AreaLine(map, "LOWG", "00000428"),
         AreaLine(map, "LOWG", "00000428", 0x24), "covers the patched ROM byte 0x044B"},
        {"the handlers moved in front of their 2 KB block", "FETCHHI                             00001800",
         "FETCHHI                             000017FF", "code area FETCHHI 0x17FF-"},
    };
    ExpectDoctoredMaps(map, cases, ImageCLayout());
    EXPECT_TRUE(Mentions(CheckLinkMap(ParseLinkMap(ReadCheckedFile(CARDOS_IMAGE_B_MAP)), ImageCLayout()),
                         "anchor reset at 0x0400, expected 0x0000"));
    for (const AreaBudget& b : AreaBudgets(ParseLinkMap(map), ImageCLayout()))
        EXPECT_LE(b.used, b.window) << b.area;

    // The tool refuses image C from the map of image B; the embedded image is the linked one.
    char dirTemplate[] = "/tmp/cardos-imagetool-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string out = (dir / "out.cpp").string();
    EXPECT_NE(testsupport::RunShell(std::string(CARDOS_IMAGETOOL) + " image-c " + CARDOS_IMAGE_B_MAP + " "
                           + CARDOS_IMAGE_C_IHX + " " + out + " >/dev/null 2>&1"), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::filesystem::remove_all(dir);
    const auto linked = BuildRomImage(ReadIntelHex(ReadCheckedFile(CARDOS_IMAGE_C_IHX)), 0, 17663);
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
    std::string noEnd = ReadCheckedFile(CARDOS_IMAGE_B_IHX);
    noEnd = noEnd.substr(0, noEnd.find(":00000001FF"));
    std::ofstream(dir / "no-end.ihx") << noEnd;
    std::ofstream(dir / "foreign.ihx") << ":020402001234B2\n:00000001FF\n";
    std::filesystem::create_directory(dir / "folder");
    const auto out = dir / "out.cpp";
    const std::string tool = CARDOS_IMAGETOOL;
    auto run = [&](const std::string& map, const std::string& ihx) {
        return testsupport::RunShell(tool + " image-b " + map + " " + ihx + " " + out.string()
                            + " >/dev/null 2>&1");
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
    EXPECT_NE(testsupport::RunShell(tool + " image-b " + CARDOS_IMAGE_B_MAP + " " + CARDOS_IMAGE_B_IHX
                           + " " + out.string() + " >/dev/null 2>&1"),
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
    const auto linked = BuildRomImage(ReadIntelHex(ReadCheckedFile(CARDOS_IMAGE_B_IHX)),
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
    EXPECT_TRUE(MissingImageBAnchors(ReadIntelHex(ReadCheckedFile(CARDOS_IMAGE_B_IHX))).empty());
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
        modules.push_back(ReadCheckedFile(list.substr(from, to - from)));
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
        return testsupport::RunShell("cd " + folder.string() + " && " + CARDOS_SDAS8051 + " -los j.asm >/dev/null 2>&1") == 0;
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

// Each image as the build linked it keeps to its table: the areas at the table's bases, every
// module's code in areas the table has, nothing left in an area the table moves away.
TEST(CardOsPlacement, EveryImageIsLinkedAsItsTableSays)
{
    const struct {
        char letter;
        const char* map;
        bool modules;  // images T and P: their modules keep their own areas and are not relaxed beside the map
    } images[] = {{'A', CARDOS_IMAGE_A_MAP, true},
                  {'B', CARDOS_IMAGE_B_MAP, true},
                  {'C', CARDOS_IMAGE_C_MAP, true},
                  {'L', CARDOS_LUMET_IMAGE_MAP, true},
                  {'T', CARDOS_IMAGE_T_MAP, false},
                  {'P', CARDOS_IMAGE_P_MAP, false}};
    for (const auto& image : images) {
        SCOPED_TRACE(std::string("image ") + image.letter);
        std::vector<std::string> problems;
        const Placement placement = ParsePlacement(Table(image.letter), problems);
        EXPECT_TRUE(problems.empty()) << Joined(problems);
        EXPECT_FALSE(placement.bases.empty());
        const auto modules = image.modules ? ModulesOf(image.map) : decltype(ModulesOf("")){};
        problems = CheckPlacement(ParseLinkMap(ReadCheckedFile(image.map)), placement, modules);
        EXPECT_TRUE(problems.empty()) << Joined(problems);
    }
    // The tables' bases are the layout header's fixed addresses.
    std::vector<std::string> problems;
    const Placement b = ParsePlacement(Table('B'), problems);
    EXPECT_EQ(b.bases.at("FETCH"), uint32_t(CARDOS_B_FETCH));
    EXPECT_EQ(b.bases.at("FLUSH"), uint32_t(CARDOS_B_FLUSH));
    EXPECT_EQ(b.bases.at("PCROM"), uint32_t(CARDOS_B_ROM_PCODE));
    EXPECT_EQ(b.bases.at("OSHIGH"), uint32_t(CARDOS_B_HIGH_CODE));
    EXPECT_EQ(b.codeArea, "OSCODE");
    ASSERT_EQ(b.moves.count("des"), 1u);
    EXPECT_EQ(b.moves.at("des"), (std::vector<std::pair<std::string, std::string>>{{"FETCH", "OSCODE"},
                                                                                   {"OSHIGH", "OSCODE"}}));
}

// Image B's link, modules or table doctored one way each: the check names the fault.
TEST(CardOsPlacement, ALinkModuleOrTableOffTheTableFails)
{
    const std::string table = Table('B'), map = ReadCheckedFile(CARDOS_IMAGE_B_MAP);
    const auto modules = ModulesOf(CARDOS_IMAGE_B_MAP);
    auto withModule = [&](const std::string& name, const std::string& text) {
        auto changed = modules;
        for (auto& m : changed)
            if (m.first == name)
                m.second = text;
        return changed;
    };
    std::string des;
    for (const auto& m : modules)
        if (m.first == "des")
            des = m.second;
    ASSERT_NE(des.find(".area OSCODE (CODE)"), std::string::npos);
    const struct {
        const char* what;
        std::string table, map;
        std::vector<std::pair<std::string, std::string>> modules;
        const char* expected;
    } cases[] = {
        {"a base the link does not keep", Doctor(table, "BASE_OSHIGH    0x363A", "BASE_OSHIGH    0x3640"), map,
         modules, "area OSHIGH at 0x363A, the placement table says 0x3640"},
        {"an area linked elsewhere", table, Doctor(map, Area("PCROM") + "00001008", Area("PCROM") + "00001010"),
         modules, "area PCROM at 0x1010, the placement table says 0x1008"},
        {"a table area the link lacks", table + "#define CARDOS_B_BASE_OSMID     0x3000\n", map, modules,
         "area OSMID of the placement table is not in the link"},
        {"an area without a base", Doctor(table, "#define CARDOS_B_BASE_OSLOW     0x0400\n", ""), map, modules,
         "puts code into area OSLOW, which has no base"},
        {"a move not made", table, map,
         withModule("des", Doctor(des, ".area OSCODE (CODE)", ".area FETCH (CODE)")),
         "module des keeps code in area FETCH, which the placement table moves to OSCODE"},
        {"a placed module that is not linked", Doctor(table, "PLACE_des ", "PLACE_dse "), map, modules,
         "module dse of the placement table is not in the link"},
        {"a line of another form", Doctor(table, "BASE_OSLOW     0x0400", "BASE_OSLOW     400"), map, modules,
         "a line not of the table's form"},
        {"two bases of one area", table + "#define CARDOS_B_BASE_OSLOW 0x0401\n", map, modules,
         "area OSLOW has two bases"},
        {"lines of two images", table + "#define CARDOS_A_BASE_OSMID 0x3000\n", map, modules,
         "the table mixes images B and A"},
        {"no code area", Doctor(table, "#define CARDOS_B_CODE_AREA      OSCODE\n", ""), map, modules,
         "no code area with a base"},
        {"a move that is none", Doctor(table, "OSCODE=OSHIGH", "OSCODE=OSHIGH OSLOW"), map, modules,
         "module floatgate: OSLOW is no move"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        const Placement placement = ParsePlacement(c.table, problems);
        const auto more = CheckPlacement(ParseLinkMap(c.map), placement, c.modules);
        problems.insert(problems.end(), more.begin(), more.end());
        EXPECT_TRUE(Mentions(problems, c.expected)) << c.what << ":\n" << Joined(problems);
    }
}

// The build's image tool holds the link against the table it is given and fails on a table the
// link does not keep.
TEST(CardOsPlacement, TheToolFailsTheBuildOnATableTheLinkDoesNotKeep)
{
    const auto dir = std::filesystem::temp_directory_path() / ("cardos-placement-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto doctored = dir / "ImageB.h";
    std::ofstream(doctored) << Doctor(Table('B'), "BASE_FETCH     0x082B", "BASE_FETCH     0x0830");
    const std::string tool = std::string(CARDOS_IMAGETOOL) + " check " + CARDOS_IMAGE_B_MAP + " --placement=";
    EXPECT_EQ(testsupport::RunShell(tool + CARDOS_PLACEMENT_DIR + "/ImageB.h >/dev/null 2>&1"), 0);
    EXPECT_NE(testsupport::RunShell(tool + doctored.string() + " >/dev/null 2>&1"), 0);
    std::filesystem::remove_all(dir);
}

// The build's list of image hashes: each image's SHA-256 (the FIPS 180-2 values of "abc" and of
// no bytes), and a build given a list fails when an image differs from it or is missing, and
// passes when every image is as the list has it.
TEST(CardOsImageHashes, TheListNamesEachImageAndAChangedImageFailsTheCheck)
{
    const auto dir = std::filesystem::temp_directory_path() / ("cardos-hashes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "x.cpp") << "abc";
    std::ofstream(dir / "y.cpp").flush();
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string none = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string list = (dir / "hashes.txt").string();
    const std::string run = std::string(CARDOS_CMAKE) + " -DHASHES=" + list + " \"-DIMAGES=X=" +
                            (dir / "x.cpp").string() + ";Y=" + (dir / "y.cpp").string() + "\"";
    const std::string script = std::string(" -P ") + CARDOS_IMAGE_HASHES_SCRIPT + " >/dev/null 2>&1";
    ASSERT_EQ(testsupport::RunShell(run + script), 0);
    EXPECT_EQ(ReadCheckedFile(list), "image X " + abc + "\nimage Y " + none + "\n");

    struct Case {
        const char* what;
        std::string expected;
        bool passes;
    };
    const Case cases[] = {
        {"the same images", "image X " + abc + "\nimage Y " + none + "\n", true},
        {"image Y changed", "image X " + abc + "\nimage Y " + abc + "\n", false},
        {"an image the build no longer makes", "image X " + abc + "\nimage Y " + none + "\nimage Z " + none + "\n",
         false},
        {"an image the list does not name", "image X " + abc + "\n", false},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / "expected.txt") << c.expected;
        const int status =
            testsupport::RunShell(run + " -DEXPECTED=" + (dir / "expected.txt").string() + script);
        EXPECT_EQ(status == 0, c.passes) << c.what;
    }
    std::filesystem::remove_all(dir);
}
