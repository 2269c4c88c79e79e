// The placement tables (cardos/placement/): every image is linked with the bases and module moves
// of its table, and the check finds a link, a module or a table that does not keep to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cardos/ImageCheck.h"
#include "cardos/Placement.h"
#include "testsupport/Process.h"

using namespace cardos;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Table(char letter)
{
    return ReadFile(std::string(CARDOS_PLACEMENT_DIR) + "/Image" + letter + ".h");
}

// The relaxed assembly of every module of a link, beside its map, by module name.
std::vector<std::pair<std::string, std::string>> ModulesOf(const std::string& mapPath)
{
    std::vector<std::pair<std::string, std::string>> modules;
    const auto dir = std::filesystem::path(mapPath).parent_path() / "relaxed";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".asm")
            modules.emplace_back(entry.path().stem().string(), ReadFile(entry.path().string()));
    return modules;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string Joined(const std::vector<std::string>& problems)
{
    std::string all;
    for (const auto& p : problems)
        all += p + "\n";
    return all;
}

// The start of an area line of the map: the name in its column.
std::string Area(const std::string& name)
{
    return name + std::string(36 - name.size(), ' ');
}

bool Mentions(const std::vector<std::string>& problems, const std::string& text)
{
    for (const auto& p : problems)
        if (p.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Each image as the build linked it keeps to its table: the areas at the table's bases, every
// module's code in areas the table has, nothing left in an area the table moves away.
TEST(CardOsPlacement, EveryImageIsLinkedAsItsTableSays)
{
    const struct {
        char letter;
        const char* map;
        bool modules;  // image T: its modules keep their own areas and are not relaxed beside the map
    } images[] = {{'A', CARDOS_IMAGE_A_MAP, true},
                  {'B', CARDOS_IMAGE_B_MAP, true},
                  {'C', CARDOS_IMAGE_C_MAP, true},
                  {'L', CARDOS_LUMET_IMAGE_MAP, true},
                  {'T', CARDOS_IMAGE_T_MAP, false}};
    for (const auto& image : images) {
        SCOPED_TRACE(std::string("image ") + image.letter);
        std::vector<std::string> problems;
        const Placement placement = ParsePlacement(Table(image.letter), problems);
        EXPECT_TRUE(problems.empty()) << Joined(problems);
        EXPECT_FALSE(placement.bases.empty());
        const auto modules = image.modules ? ModulesOf(image.map) : decltype(ModulesOf("")){};
        problems = CheckPlacement(ParseLinkMap(ReadFile(image.map)), placement, modules);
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
    const std::string table = Table('B'), map = ReadFile(CARDOS_IMAGE_B_MAP);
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
        {"a base the link does not keep", Replaced(table, "BASE_OSHIGH    0x363A", "BASE_OSHIGH    0x3640"), map,
         modules, "area OSHIGH at 0x363A, the placement table says 0x3640"},
        {"an area linked elsewhere", table, Replaced(map, Area("PCROM") + "00001008", Area("PCROM") + "00001010"),
         modules, "area PCROM at 0x1010, the placement table says 0x1008"},
        {"a table area the link lacks", table + "#define CARDOS_B_BASE_OSMID     0x3000\n", map, modules,
         "area OSMID of the placement table is not in the link"},
        {"an area without a base", Replaced(table, "#define CARDOS_B_BASE_OSLOW     0x0400\n", ""), map, modules,
         "puts code into area OSLOW, which has no base"},
        {"a move not made", table, map,
         withModule("des", Replaced(des, ".area OSCODE (CODE)", ".area FETCH (CODE)")),
         "module des keeps code in area FETCH, which the placement table moves to OSCODE"},
        {"a placed module that is not linked", Replaced(table, "PLACE_des ", "PLACE_dse "), map, modules,
         "module dse of the placement table is not in the link"},
        {"a line of another form", Replaced(table, "BASE_OSLOW     0x0400", "BASE_OSLOW     400"), map, modules,
         "a line not of the table's form"},
        {"two bases of one area", table + "#define CARDOS_B_BASE_OSLOW 0x0401\n", map, modules,
         "area OSLOW has two bases"},
        {"lines of two images", table + "#define CARDOS_A_BASE_OSMID 0x3000\n", map, modules,
         "the table mixes images B and A"},
        {"no code area", Replaced(table, "#define CARDOS_B_CODE_AREA      OSCODE\n", ""), map, modules,
         "no code area with a base"},
        {"a move that is none", Replaced(table, "OSCODE=OSHIGH", "OSCODE=OSHIGH OSLOW"), map, modules,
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
    std::ofstream(doctored) << Replaced(Table('B'), "BASE_FETCH     0x082B", "BASE_FETCH     0x0830");
    const std::string tool = std::string(CARDOS_IMAGETOOL) + " check " + CARDOS_IMAGE_B_MAP + " --placement=";
    EXPECT_EQ(testsupport::RunShell(tool + CARDOS_PLACEMENT_DIR + "/ImageB.h >/dev/null 2>&1"), 0);
    EXPECT_NE(testsupport::RunShell(tool + doctored.string() + " >/dev/null 2>&1"), 0);
    std::filesystem::remove_all(dir);
}
