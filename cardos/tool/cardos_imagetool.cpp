// Build step of the card operating system: checks the link map of an image, then writes the
// padded, scrambled image as C++ source for the simulated cards.
//   cardos_imagetool check|check-lumet MAP [--placement=TABLE] [MODULE.asm ...]
//   cardos_imagetool image-a|image-b|image-c|image-l MAP IHX OUTPUT.cpp [--placement=TABLE] [MODULE.asm ...]
//   cardos_imagetool image-t|image-m MAP IHX OUTPUT.cpp SYMBOLS.txt [--placement=TABLE]
//   cardos_imagetool image-p MAP IHX OUTPUT.cpp SYMBOLS.txt --placement=TABLE MODULE.asm...
//   cardos_imagetool float-text|float-text-a IHX CHECK.h OUTPUT.cpp
// The modules are the assembly of every module of the image: C modules are checked for storage
// the compiler placed itself, and all of them give the hardware-stack depth from the reset. The
// placement table (cardos/placement/) is the one the build linked with: the link and the modules
// are held against it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cardos/CardOsLayout.h"
#include "cardos/ImageCheck.h"
#include "cardos/Placement.h"
#include "platform/AtomicFile.h"

using namespace cardos;

namespace {

// The whole of a regular file that is not empty: a folder, a device or an empty file is a
// build fault, never an image.
std::string ReadFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error(path + " is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty())
        throw std::runtime_error(path + " is empty or unreadable");
    return text.str();
}

// Writes a temporary file beside the target and renames it over the target; the temporary is
// removed again when either step fails, so a failed build leaves no stray file.
void WriteFileAtomically(const std::string& path, const std::string& text)
{
    std::string error;
    if (platform::AtomicFile::Replace(path, text, {}, &error) != platform::AtomicFile::Status::Ok)
        throw std::runtime_error(error);
}

constexpr const char* kPlacementOption = "--placement=";

// The P5Cx code bank's watch entry and its ROM entries that only return: no code of ours there.
constexpr uint32_t kP5CxWatchEntry = 0x80;
constexpr uint32_t kP5CxRomEntriesLast = 0xF8;

// The link and the modules against the placement table at `path`: the table's own faults first.
std::vector<std::string> CheckLinkAgainstTable(const LinkMap& map, const std::string& path,
                                               const std::vector<std::pair<std::string, std::string>>& modules)
{
    std::vector<std::string> problems;
    const Placement placement = ParsePlacement(ReadFile(path), problems);
    for (auto& p : problems)
        p = path + ": " + p;
    const auto more = CheckPlacement(map, placement, modules);
    problems.insert(problems.end(), more.begin(), more.end());
    return problems;
}

bool Check(const std::string& mapPath, int argc, char** argv, int firstModule,
           const ImageLayout& image)
{
    const LinkMap map = ParseLinkMap(ReadFile(mapPath));
    auto problems = CheckLinkMap(map, image);
    for (const AreaBudget& b : AreaBudgets(map, image)) {
        if (&image == &ImageBLayout())
            std::printf("cardos: %s %u of %u bytes\n", b.area.c_str(), b.used, b.window);
        else
            std::printf("cardos: image %s %s %u of %u bytes\n", image.name, b.area.c_str(), b.used,
                        b.window);
        if (b.used > b.window)
            problems.push_back("code area " + b.area + " exceeds its window");
    }
    std::vector<std::string> modules;
    std::vector<std::pair<std::string, std::string>> named;
    std::string table;
    for (int i = firstModule; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kPlacementOption, 0) == 0) {
            table = arg.substr(std::string(kPlacementOption).size());
            continue;
        }
        modules.push_back(ReadFile(argv[i]));
        named.emplace_back(std::filesystem::path(arg).stem().string(), modules.back());
        // Only the C compiler's output declares its areas itself; hand-written modules place
        // their variables in absolute segments.
        if (modules.back().find("; File Created by SDCC") != std::string::npos) {
            const auto more = CheckCompilerAllocations(modules.back(), argv[i]);
            problems.insert(problems.end(), more.begin(), more.end());
        }
    }
    if (!table.empty()) {
        const auto more = CheckLinkAgainstTable(map, table, named);
        problems.insert(problems.end(), more.begin(), more.end());
    }
    if (!modules.empty()) {
        const int depth = StackDepth(modules, "reset");
        const int room = HardwareStackRoom(image);
        if (&image == &ImageBLayout())
            std::printf("cardos: hardware stack %d of %d bytes\n", depth, room);
        else
            std::printf("cardos: image %s hardware stack %d of %d bytes\n", image.name, depth, room);
        if (depth > room)
            problems.push_back("the hardware stack needs " + std::to_string(depth)
                               + " bytes, more than its " + std::to_string(room));
    }
    for (const auto& p : problems)
        std::fprintf(stderr, "%s: %s\n", mapPath.c_str(), p.c_str());
    return problems.empty();
}

// The code areas of a Sorvik image's link (images T, P and M), each checked by `check` (which adds
// its problems); an area that runs into the next is a problem too. Returns the code bytes.
uint32_t CheckCodeAreas(const LinkMap& map, std::vector<std::string>& problems,
                        const std::function<void(const LinkArea&)>& check)
{
    uint32_t used = 0;
    std::vector<std::pair<uint32_t, const LinkArea*>> placed;
    for (const LinkArea& a : map.areas) {
        static const std::set<std::string> code = {"RESET", "OSLOW", "FETCH", "PCROM", "FLUSH",
                                                   "OSCODE", "OSHIGH", "CSEG", "HOME", "CONST",
                                                   "MAPP", "FTEXT"};
        if (a.size == 0 || a.absolute || !code.count(a.name))
            continue;
        check(a);
        used += a.size;
        placed.emplace_back(a.address, &a);
    }
    std::sort(placed.begin(), placed.end());
    for (size_t i = 1; i < placed.size(); ++i)
        if (placed[i - 1].first + placed[i - 1].second->size > placed[i].first)
            problems.push_back("code area " + placed[i - 1].second->name + " runs into " +
                               placed[i].second->name);
    return used;
}

// The anchors of a Sorvik image (the input flush, the fetch and the byte receiver) at their
// places; returns the flush and the fetch.
std::pair<uint32_t, uint32_t> CheckAnchors(const LinkMap& map, std::vector<std::string>& problems,
                                           uint32_t flushAt, uint32_t fetchAt, const char* receiver,
                                           uint32_t receiverAt)
{
    const auto symbol = [&](const char* name) -> uint32_t {
        const auto it = map.symbols.find(name);
        if (it == map.symbols.end()) {
            problems.push_back(std::string("no symbol ") + name);
            return 0;
        }
        return it->second;
    };
    const uint32_t flush = symbol("_flush_input");
    const uint32_t fetch = symbol("_pcode_fetch");
    if (flush != flushAt)
        problems.push_back("the input flush is not at its place");
    if (fetch != fetchAt)
        problems.push_back("the fetch is not at its place");
    if (symbol(receiver) != receiverAt)
        problems.push_back("the byte receiver is not at its place");
    return {flush, fetch};
}

// Reports the problems; without any, writes the image source (`name`, the linked bytes from
// address 0, gaps 0xFF) and the symbol list (name and value + `symbolOffset`, one a line) for the
// configuration writer. Returns the exit code.
int WriteSorvikImage(const std::string& mapPath, const LinkMap& map, const std::vector<std::string>& problems,
                     const std::string& ihxPath, const std::string& cppPath, const std::string& symPath,
                     const std::string& name, uint32_t symbolOffset)
{
    for (const auto& p : problems)
        std::fprintf(stderr, "%s: %s\n", mapPath.c_str(), p.c_str());
    if (!problems.empty())
        return 1;
    const auto bytes = ReadIntelHex(ReadFile(ihxPath));
    uint32_t end = 0;
    for (const auto& [address, value] : bytes)
        end = std::max(end, address + 1);
    std::vector<uint8_t> image(end, 0xFF);
    for (const auto& [address, value] : bytes)
        image[address] = value;
    std::string symbols;
    for (const auto& [symbol, value] : map.symbols) {
        char line[128];
        std::snprintf(line, sizeof line, symbolOffset ? "%s 0x%06X\n" : "%s 0x%04X\n", symbol.c_str(),
                      symbolOffset + value);
        symbols += line;
    }
    WriteFileAtomically(symPath, symbols);
    WriteFileAtomically(cppPath, ImageSource({{name, image}}) + "\nconst std::size_t cardos::" + name +
                                     "Length = sizeof cardos::" + name + ";\n");
    return 0;
}

// Image T (Theseus Gold 48): the boot code in the chip's ROM and everything else in its OTP code.
// Prints the budgets, refuses an area outside its chip memory or over the next one, prints the
// code-table entries taken from the link map and writes the image source and a symbol list
// (name and value, one a line) for the configuration writer.
// Image T, and image M (the Pluvane card), which has image T's modules and placement on another
// chip of the family: `letter` names the image in the budget lines and the generated array.
int ImageT(const std::string& mapPath, const std::string& ihxPath, const std::string& cppPath,
           const std::string& symPath, const std::string& table, char letter)
{
    const LinkMap map = ParseLinkMap(ReadFile(mapPath));
    std::vector<std::string> problems;
    if (!table.empty())
        problems = CheckLinkAgainstTable(map, table, {});
    for (const auto& u : map.undefined)
        problems.push_back("undefined symbol " + u);
    uint32_t romUsed = 0, lowUsed = 0, nativeUsed = 0;
    const uint32_t used = CheckCodeAreas(map, problems, [&](const LinkArea& a) {
        // The text of Singles alone lies in the OTP under the EEPROM window, where code reads
        // would reach the EEPROM; no other area may.
        if (a.name == "FTEXT" || (a.address >= CARDOS_T_NATIVE_START && a.address <= CARDOS_T_NATIVE_LAST)) {
            if (a.name != "FTEXT" || a.address < CARDOS_T_NATIVE_START ||
                a.address + a.size - 1 > CARDOS_T_NATIVE_LAST)
                problems.push_back("code area " + a.name + " lies outside its OTP code");
            nativeUsed += a.size;
            return;
        }
        // Image M keeps its multi-application code in the OTP behind the boot code (its chip
        // boots from a ROM of its own), below the card's EEPROM window.
        const bool low = letter == 'M' && a.name == "MAPP";
        if (letter != 'M' && a.name == "MAPP")
            problems.push_back("code area MAPP belongs to image M");
        const bool rom = !low && a.address <= CARDOS_T_ROM_LAST;
        const uint32_t first = low ? CARDOS_T_ROM_LAST + 1 : rom ? CARDOS_T_ROM_START : CARDOS_T_OTP_START;
        const uint32_t last = low ? CARDOS_M_EEPROM_CARD - 1 : rom ? CARDOS_T_ROM_LAST : CARDOS_T_OTP_LAST;
        if (a.address < first || a.address + a.size - 1 > last)
            problems.push_back("code area " + a.name + " lies outside the chip's ROM and OTP code");
        if (low)
            lowUsed += a.size;
        else if (rom)
            romUsed += a.size;
    });
    // (Image M has no ROM of its own: its boot code is the OTP's first kilobyte.)
    std::printf("cardos: image %c uses %u of %u %s bytes and %u of %u OTP bytes; the text of Singles"
                " %u of %u OTP bytes at 0x%04X\n", letter, romUsed, CARDOS_T_ROM_LAST - CARDOS_T_ROM_START + 1,
                letter == 'M' ? "boot OTP" : "ROM", used - romUsed - lowUsed - nativeUsed,
                CARDOS_T_OTP_LAST - CARDOS_T_OTP_START + 1, nativeUsed,
                CARDOS_T_NATIVE_LAST - CARDOS_T_NATIVE_START + 1, CARDOS_T_NATIVE_START);
    if (letter == 'M') {
        std::printf("cardos: image M MAPP %u of %u OTP bytes below the EEPROM window\n", lowUsed,
                    CARDOS_M_EEPROM_CARD - 1 - CARDOS_T_ROM_LAST);
        std::printf("cardos: image M EEPROM %u bytes (the card sees it at 0x%04X)\n", CARDOS_M_EEPROM_SIZE,
                    CARDOS_M_EEPROM_CARD);
    } else {
        std::printf("cardos: image T EEPROM %u bytes at 0x%04X (the card sees it at 0x%04X)\n",
                    CARDOS_T_EEPROM_SIZE, CARDOS_T_EEPROM_PHYSICAL, CARDOS_T_EEPROM_LOGICAL);
    }
    // The code-table entries: the P-code registers, the input flush (the chip's hook) and the
    // fetch, each where the link put it.
    const bool m = letter == 'M';
    const auto [flush, fetch] = CheckAnchors(map, problems, m ? CARDOS_M_FLUSH : CARDOS_T_FLUSH,
                                             m ? CARDOS_M_FETCH : CARDOS_T_FETCH, "_t_receive",
                                             m ? CARDOS_M_RECEIVE : CARDOS_T_RECEIVE);
    std::printf("cardos: image %c code table: PC 0x%02X, SP 0x%02X, FP 0x%02X, input flush 0x%04X,"
                " fetch 0x%04X\n", letter, CARDOS_B_REG_PC, CARDOS_B_REG_SP, CARDOS_B_REG_FP, flush, fetch);
    return WriteSorvikImage(mapPath, map, problems, ihxPath, cppPath, symPath,
                            std::string("kCardOsImage") + letter, 0);
}

// Image P (P5CC072): the whole image in the chip's code bank 0x80, below the card's EEPROM
// window, off the watch entry and the returning ROM entries. Prints the budget, the hardware
// stack from the reset and the code-table entries (chip code addresses), refuses an area out of
// place or over the next one and a stack deeper than the room the chip layer bounds, and writes
// the image source and the symbol list with chip code addresses (0x800000 + the image's).
int ImageP(const std::string& mapPath, const std::string& ihxPath, const std::string& cppPath,
           const std::string& symPath, const std::string& table, const std::vector<std::string>& modulePaths)
{
    const LinkMap map = ParseLinkMap(ReadFile(mapPath));
    std::vector<std::string> problems = CheckLinkAgainstTable(map, table, {});
    for (const auto& u : map.undefined)
        problems.push_back("undefined symbol " + u);
    const uint32_t used = CheckCodeAreas(map, problems, [&](const LinkArea& a) {
        const uint32_t last = a.address + a.size - 1;
        if (last > CARDOS_P_CODE_LAST)
            problems.push_back("code area " + a.name + " runs into the card's EEPROM window");
        if (a.address <= kP5CxRomEntriesLast && last >= kP5CxWatchEntry)
            problems.push_back("code area " + a.name + " lies on the chip's watch or ROM entries");
    });
    std::printf("cardos: image P uses %u of %u code bytes (code bank 0x80 below 0x8000)\n", used,
                CARDOS_P_CODE_LAST + 1);
    std::printf("cardos: image P EEPROM %u bytes at 0x%06X (the card sees it at 0x%04X)\n",
                CARDOS_P_EEPROM_SIZE, (CARDOS_P_EEPROM_BANK << 16) + CARDOS_P_EEPROM_LOGICAL,
                CARDOS_P_EEPROM_LOGICAL);
    std::vector<std::string> modules;
    for (const auto& path : modulePaths)
        modules.push_back(ReadFile(path));
    if (!modules.empty()) {
        const int depth = StackDepth(modules, "reset");
        const int room = CARDOS_HW_STACK_TOP - CARDOS_HW_SP_RESET;
        std::printf("cardos: image P hardware stack %d of %d bytes\n", depth, room);
        if (depth > room)
            problems.push_back("the hardware stack needs " + std::to_string(depth) + " bytes, more than its " +
                               std::to_string(room));
    }
    const auto [flush, fetch] =
        CheckAnchors(map, problems, CARDOS_P_FLUSH, CARDOS_P_FETCH, "_p_receive", CARDOS_P_RECEIVE);
    if (map.symbols.count("p_reset_vector") == 0 || map.symbols.at("p_reset_vector") != CARDOS_P_BASE_RESET)
        problems.push_back("the reset jump is not at the chip's reset address");
    std::printf("cardos: image P code table: PC 0x%02X, SP 0x%02X, FP 0x%02X, input flush 0x%06X,"
                " fetch 0x%06X\n", CARDOS_B_REG_PC, CARDOS_B_REG_SP, CARDOS_B_REG_FP,
                CARDOS_P_CODE_BANK + flush, CARDOS_P_CODE_BANK + fetch);
    return WriteSorvikImage(mapPath, map, problems, ihxPath, cppPath, symPath, "kCardOsImageP",
                            CARDOS_P_CODE_BANK);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "check" && argc >= 3)
            return Check(argv[2], argc, argv, 3, ImageBLayout()) ? 0 : 1;
        if (command == "check-lumet" && argc >= 3)
            return Check(argv[2], argc, argv, 3, LumetLayout()) ? 0 : 1;
        if ((command == "image-a" || command == "image-b" || command == "image-c" || command == "image-l")
            && argc >= 5) {
            const ImageLayout& layout = command == "image-a"   ? ImageALayout()
                                        : command == "image-c" ? ImageCLayout()
                                        : command == "image-l" ? LumetLayout()
                                                               : ImageBLayout();
            if (!Check(argv[2], argc, argv, 5, layout))
                return 1;
            const auto bytes = ReadIntelHex(ReadFile(argv[3]));
            const auto missing = MissingAnchors(bytes, layout);
            if (!missing.empty()) {
                for (const auto& m : missing)
                    std::fprintf(stderr, "%s: %s\n", argv[3], m.c_str());
                return 1;
            }
            auto image = BuildRomImage(bytes, layout.romStart, layout.length);
            const RomUse use = MeasureRomUse(bytes, layout.romStart);
            std::printf("cardos: image %s uses %zu of %u ROM bytes, all below offset %zu\n",
                        layout.name, use.used, layout.length, use.end);
            if (command == "image-l") {
                // Downloads to the Lumet card come in plain: no transport key table.
                ScrambleImage(CARDOS_IMAGE_L_SEED, CARDOS_IMAGE_L_MULTIPLIER, image);
                WriteFileAtomically(argv[4], ImageSource({{"kCardOsImageL", image}}));
                return 0;
            }
            // The stretch of ROM that the card reads as its transport key table: the
            // compiler's default table.
            const auto symbols = ParseLinkMap(ReadFile(argv[2])).symbols;
            const auto table = symbols.find("_transport_table");
            if (table == symbols.end() || table->second < layout.romStart ||
                table->second - layout.romStart + CARDOS_B_TRANSPORT_TABLE_LENGTH > image.size()) {
                std::fprintf(stderr, "%s: no transport key table inside the image\n", argv[2]);
                return 1;
            }
            const auto tableAt = image.begin() + (table->second - layout.romStart);
            const std::vector<uint8_t> transportTable(tableAt, tableAt + CARDOS_B_TRANSPORT_TABLE_LENGTH);
            if (command == "image-a") {
                // No EEPROM blocks: the chip configuration of minor versions 1, 2 and 31 writes
                // only the version block.
                ScrambleImage(CARDOS_IMAGE_A_SEED, CARDOS_IMAGE_A_MULTIPLIER, image);
                WriteFileAtomically(argv[4], ImageSource({{"kCardOsImageA", image}}));
                return 0;
            }
            if (command == "image-c") {
                // No EEPROM blocks either: the chip configuration of minor versions 7, 8 and 9
                // writes the version block and patches the ROM.
                ScrambleImage(CARDOS_IMAGE_C_SEED, CARDOS_IMAGE_C_MULTIPLIER, image);
                WriteFileAtomically(argv[4], ImageSource({{"kCardOsImageC", image}}));
                return 0;
            }
            ScrambleImage(CARDOS_IMAGE_B_SEED, CARDOS_IMAGE_B_MULTIPLIER, image);
            // The EEPROM hooks of this generation only return (RET), the rest is erased.
            std::vector<uint8_t> tail(CARDOS_B_TAIL_BLOCK_LENGTH, 0xFF);
            std::vector<uint8_t> extension(CARDOS_B_EXTENSION_LENGTH, 0xFF);
            tail[0] = 0x22;
            extension[0] = 0x22;
            ScrambleImage(CARDOS_B_EXTENSION_SEED, CARDOS_B_EXTENSION_MULTIPLIER, extension);
            WriteFileAtomically(argv[4], ImageSource({{"kCardOsImageB", image},
                                                      {"kCardOsImageBTailBlock", tail},
                                                      {"kCardOsImageBExtension", extension},
                                                      {"kCardOsImageBTransportTable", transportTable}}));
            return 0;
        }
        if ((command == "image-t" || command == "image-m") && (argc == 6 || argc == 7)) {
            std::string table;
            if (argc == 7) {
                table = argv[6];
                if (table.rfind(kPlacementOption, 0) != 0)
                    throw std::runtime_error(command + ": " + table + " is not " + kPlacementOption + "TABLE");
                table = table.substr(std::string(kPlacementOption).size());
            }
            return ImageT(argv[2], argv[3], argv[4], argv[5], table, command == "image-m" ? 'M' : 'T');
        }
        if (command == "image-p" && argc >= 7) {
            const std::string table = argv[6];
            if (table.rfind(kPlacementOption, 0) != 0)
                throw std::runtime_error("image-p: " + table + " is not " + kPlacementOption + "TABLE");
            return ImageP(argv[2], argv[3], argv[4], argv[5], table.substr(std::string(kPlacementOption).size()),
                          std::vector<std::string>(argv + 7, argv + argc));
        }
        if ((command == "float-text" || command == "float-text-a") && argc == 5) {
            // The code block of the text of Singles: its header's values for the ROM gate, its
            // bytes for the compiler.
            const bool imageA = command == "float-text-a";
            const auto block = FloatTextBlock(ReadIntelHex(ReadFile(argv[2])),
                                              imageA ? CARDOS_A_FLOAT_TEXT_CODE
                                                     : CARDOS_B_FLOAT_TEXT_CODE);
            const std::string name = imageA ? "kCardOsImageAFloatText" : "kCardOsImageBFloatText";
            if (!imageA)
                std::printf("cardos: the text of Singles takes %zu EEPROM bytes\n", block.size());
            WriteFileAtomically(argv[3], FloatTextCheckHeader(block));
            WriteFileAtomically(argv[4], ImageSource({{name, block}}) + "\nconst std::size_t cardos::"
                                             + name + "Length = sizeof cardos::" + name + ";\n");
            return 0;
        }
        std::fprintf(stderr, "usage: cardos_imagetool check|check-lumet MAP [ASM...] | image-a|image-b|image-c|image-l MAP IHX OUTPUT.cpp [ASM...]"
                             " | float-text|float-text-a IHX CHECK.h OUTPUT.cpp\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardos_imagetool: %s\n", e.what());
        return 1;
    }
}
