#include "cardos/ImageCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "cardcomm/Crc.h"
#include "errors/Errors.h"
#include "cardos/CardOsLayout.h"
#include "platform/Regex.h"
#include "platform/IntelHex.h"

using cardcomm::FileErrorName;
using cardcomm::FileException;

namespace cardos {

LinkMap ParseLinkMap(const std::string& text)
{
    static const platform::Regex areaLine(R"(^(\S.*?)\s+([0-9A-F]{8})\s+([0-9A-F]{8}) =\s+\d+\. bytes \(([A-Z,]*)\)\s*$)");
    static const platform::Regex symbolLine(R"(^\s*(?:[A-Z]:)?\s+([0-9A-F]{8})\s+(\S+)(?:\s+(\S+))?\s*$)");
    LinkMap map;
    LinkArea* current = nullptr;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (platform::RegexMatch(line, m, areaLine)) {
            LinkArea area;
            area.name = m[1].str();
            area.address = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
            area.size = static_cast<uint32_t>(std::stoul(m[3].str(), nullptr, 16));
            area.absolute = m[4].str().find("ABS") != std::string::npos;
            // The linker repeats an area's heading on each page of its symbols.
            auto same = std::find_if(map.areas.begin(), map.areas.end(),
                                     [&](const LinkArea& a) { return a.name == area.name; });
            if (same != map.areas.end() && area.name != "CABS") {
                current = &*same;
            } else {
                map.areas.push_back(area);
                current = &map.areas.back();
            }
            continue;
        }
        if (current && platform::RegexMatch(line, m, symbolLine)) {
            const std::string name = m[2].str();
            const auto value = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
            const bool linkerSymbol = name.rfind("s_", 0) == 0 || name.rfind("l_", 0) == 0
                                      || name == ".__.ABS.";
            if (!m[3].matched && !linkerSymbol) {
                map.undefined.push_back(name);
                continue;
            }
            map.symbols[name] = value;
            current->symbols.push_back(name);
        }
    }
    return map;
}

namespace {

struct Span {
    const char* what;
    uint32_t first;
    uint32_t last;
};

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

const LinkArea* FindArea(const LinkMap& map, const std::string& name)
{
    for (const auto& a : map.areas)
        if (a.name == name)
            return &a;
    return nullptr;
}

uint32_t Symbol(const LinkMap& map, const std::string& name, bool& found)
{
    auto it = map.symbols.find(name);
    found = it != map.symbols.end();
    return found ? it->second : 0;
}

}  // namespace

const ImageLayout& ImageALayout()
{
    static const ImageLayout layout{"A",
                                    CARDOS_IMAGE_A_LENGTH,
                                    CARDOS_A_FETCH_LOW,
                                    CARDOS_A_FETCH,
                                    CARDOS_A_FLUSH,
                                    CARDOS_A_ROM_PCODE,
                                    CARDOS_A_HIGH_CODE,
                                    {},
                                    CARDOS_ROM_START,
                                    {}};
    return layout;
}

const ImageLayout& ImageBLayout()
{
    // Each window ends at the next anchor, area base or patched byte; the 14 bytes between the
    // first two patched bytes are a window of their own (OSGAP), and so are the last bytes in
    // front of the third one (OSTAIL).
    static const ImageLayout layout{
        "B", CARDOS_IMAGE_B_LENGTH, CARDOS_B_FETCH, CARDOS_B_FETCH, CARDOS_B_FLUSH, CARDOS_B_ROM_PCODE,
        CARDOS_B_HIGH_CODE,
        {CARDOS_B_PATCHED_BYTE_1, CARDOS_B_PATCHED_BYTE_2, CARDOS_B_PATCHED_BYTE_3},
        CARDOS_ROM_START,
        {{"OSLOW", CARDOS_ROM_START, CARDOS_B_FETCH},
         {"FETCH", CARDOS_B_FETCH, CARDOS_B_PATCHED_BYTE_1},
         {"OSGAP", CARDOS_B_PATCHED_BYTE_1 + 1, CARDOS_B_PATCHED_BYTE_2},
         {"PCROM", CARDOS_B_ROM_PCODE, CARDOS_B_FLUSH},
         {"FLUSH", CARDOS_B_FLUSH, CARDOS_B_FLUSH + 1},
         {"OSCODE", CARDOS_B_FLUSH + 1, CARDOS_B_BASE_OSTAIL},
         {"OSTAIL", CARDOS_B_BASE_OSTAIL, CARDOS_B_PATCHED_BYTE_3},
         {"OSHIGH", CARDOS_B_HIGH_CODE, CARDOS_ROM_START + CARDOS_IMAGE_B_LENGTH}}};
    return layout;
}

const ImageLayout& ImageCLayout()
{
    // Each window ends at the next patched byte, anchor or area base; the last one below the
    // first byte-link address that the chip intercepts.
    static const ImageLayout layout{
        "C", CARDOS_IMAGE_C_LENGTH, CARDOS_C_FETCH, CARDOS_C_FETCH, CARDOS_C_FLUSH,
        CARDOS_C_ROM_PCODE, CARDOS_C_HIGH_CODE,
        {CARDOS_C_PATCHED_BYTES, CARDOS_C_DIGIT_AT, CARDOS_C_ROM_EEPROM_WRITE, CARDOS_C_ROM_RECEIVE,
         CARDOS_C_ROM_RECEIVE_B, CARDOS_C_ROM_SEND},
        CARDOS_C_ROM_START,
        {{"RESET", CARDOS_C_ROM_START, CARDOS_C_CHIP_HIGH_AT},
         {"LOWA", CARDOS_C_CHIP_HIGH_AT + 1, 0x001F},
         {"LOWC", CARDOS_C_LOW_C, 0x013E},
         {"LOWD", CARDOS_C_LOW_D, 0x0280},
         {"LOWE", CARDOS_C_LOW_E, 0x0400},
         {"LOWF", 0x0401, 0x0427},
         {"LOWG", 0x0428, 0x044B},
         {"LOWH", CARDOS_C_LOW_H, CARDOS_C_FETCH},
         {"FETCH", CARDOS_C_FETCH, CARDOS_C_LOW_CODE},
         {"OSLOW", CARDOS_C_LOW_CODE, 0x0CDA},
         {"OSMID", CARDOS_C_MID_CODE, CARDOS_C_DIGIT_AT},
         {"PCROM", CARDOS_C_ROM_PCODE, CARDOS_C_FLUSH},
         {"FLUSH", CARDOS_C_FLUSH, CARDOS_C_FLUSH + 1},
         {"OSCODE", CARDOS_C_CODE, CARDOS_C_FETCH_HIGH},
         {"FETCHHI", CARDOS_C_FETCH_HIGH, CARDOS_C_FETCH_HIGH + 0x800},
         {"OSCODE2", CARDOS_C_CODE_2, 0x2FC0},
         {"OSCODE3", CARDOS_C_CODE_3, CARDOS_C_HIGH_CODE},
         {"OSHIGH", CARDOS_C_HIGH_CODE, CARDOS_C_ROM_EEPROM_WRITE}}};
    return layout;
}

const ImageLayout& LumetLayout()
{
    // Only the fetch and the input flush have fixed places: the other areas may start anywhere
    // in their spans (the build chooses their bases), and the check refuses two that overlap.
    // The fetch code and its dispatch keep to the fetch's 2 KB block, the high code (the string
    // routines with the table of short jumps into them) to the last one; the ROM P-code and the
    // code area take what those leave of the fetch's span and of the span behind the flush.
    constexpr uint32_t romEnd = CARDOS_ROM_START + CARDOS_IMAGE_L_LENGTH;
    static const ImageLayout layout{"Lumet",
                                    CARDOS_IMAGE_L_LENGTH,
                                    CARDOS_L_FETCH,
                                    CARDOS_L_FETCH,
                                    CARDOS_L_FLUSH,
                                    CARDOS_L_ROM_PCODE,
                                    CARDOS_L_HIGH_CODE,
                                    {},
                                    CARDOS_ROM_START,
                                    {{"OSLOW", CARDOS_ROM_START, CARDOS_L_FETCH},
                                     {"FETCH", CARDOS_L_FETCH, CARDOS_L_ROM_PCODE},
                                     {"PCROM", CARDOS_L_FETCH, CARDOS_L_FLUSH},
                                     {"FLUSH", CARDOS_L_FLUSH, CARDOS_L_FLUSH + 1},
                                     {"OSCODE", CARDOS_L_FLUSH + 1, romEnd},
                                     {"OSHIGH", CARDOS_L_HIGH_CODE, romEnd}},
                                    &LumetRamLayout()};
    return layout;
}

const RamLayout& AmbrelRamLayout()
{
    static const RamLayout layout{
        CARDOS_B_REG_PC, CARDOS_B_REG_FP, CARDOS_B_REG_SP, CARDOS_HW_STACK_TOP,
        CARDOS_B_PROGRAM_BYTE_1, CARDOS_B_PROGRAM_BYTE_2, CARDOS_B_PROGRAM_RAM, CARDOS_B_PROGRAM_RAM,
        CARDOS_B_MIN_STACK,
        {{"_sv_algorithm", CARDOS_B_SV_ALGORITHM}, {"_sv_keynumber", CARDOS_B_SV_KEYNUMBER},
         {"_sv_pcodeerror", CARDOS_B_SV_PCODEERROR}, {"_sv_responselength", CARDOS_B_SV_RESPONSELENGTH},
         {"_sv_le", CARDOS_B_SV_LE}, {"_sv_sw1", CARDOS_B_SV_SW1}, {"_sv_sw2", CARDOS_B_SV_SW2},
         {"_sv_cla", CARDOS_B_SV_CLA}, {"_sv_ins", CARDOS_B_SV_INS}, {"_sv_p1", CARDOS_B_SV_P1},
         {"_sv_p2", CARDOS_B_SV_P2}, {"_sv_lc", CARDOS_B_SV_LC},
         {"_sv_fileerror", CARDOS_B_SV_FILEERROR}}};
    return layout;
}

// The Lumet card: the P-code registers at 28-31 end the hardware stack; the program's RAM starts
// right behind Lc; no file system, so no FileError. The compiler gives the P-code stack no
// minimum there: the stage buffer has its own place in the program RAM (CardOsLayout.h). The link layer's bytes that
// live only while no P-code runs borrow the work bytes of one instruction (CardOsLayout.h says
// why each never meets its owner; the ATR's two bytes also share the offset of the block sent
// last, on the same work word).
const RamLayout& LumetRamLayout()
{
    static const RamLayout layout{
        CARDOS_L_REG_PC, CARDOS_L_REG_FP, CARDOS_L_REG_SP, CARDOS_L_HW_STACK_TOP,
        CARDOS_L_PROGRAM_BYTE_1, CARDOS_L_PROGRAM_BYTE_2, CARDOS_L_PROGRAM_RAM, CARDOS_L_STAGE,
        CARDOS_L_STAGE_SIZE,
        {{"_sv_algorithm", CARDOS_L_SV_ALGORITHM}, {"_sv_keynumber", CARDOS_L_SV_KEYNUMBER},
         {"_sv_pcodeerror", CARDOS_L_SV_PCODEERROR}, {"_sv_responselength", CARDOS_L_SV_RESPONSELENGTH},
         {"_sv_le", CARDOS_L_SV_LE}, {"_sv_sw1", CARDOS_L_SV_SW1}, {"_sv_sw2", CARDOS_L_SV_SW2},
         {"_sv_cla", CARDOS_L_SV_CLA}, {"_sv_ins", CARDOS_L_SV_INS}, {"_sv_p1", CARDOS_L_SV_P1},
         {"_sv_p2", CARDOS_L_SV_P2}, {"_sv_lc", CARDOS_L_SV_LC}},
        {{"_apdu_len", 2, {"_str_a"}}, {"_t1_rx_info", 1, {"_str_a_len"}},
         {"_t1_pos", 2, {"_str_d"}}, {"_t1_lrc", 1, {"_str_d_len"}},
         {"_t1_rx_pcb", 1, {"_heap_word"}}, {"_t1_rx_len", 1, {"_heap_word"}},
         {"_resp_next", 2, {"_pcode_work"}}, {"_resp_off", 2, {"_pcode_work"}},
         {"_atr_ta1", 1, {"_pcode_work"}}, {"_atr_tck", 1, {"_pcode_work"}},
         {"_resp_addr", 2, {"_pcode_count", "_pcode_signs"}},
         {"_mem_count", 1, {"_pcode_work"}}, {"_mem_dst", 2, {"_pcode_work"}},
         {"_mem_src", 2, {"_pcode_work", "_pcode_count"}}, {"_str_mode", 1, {"_pcode_signs"}},
         {"_heap_size", 1, {"_pcode_signs"}}, {"_str_fill", 1, {"_str_b"}}}};
    return layout;
}

const RamLayout& RamOf(const ImageLayout& image)
{
    return image.ram ? *image.ram : AmbrelRamLayout();
}

int HardwareStackRoom(const ImageLayout& image)
{
    return static_cast<int>(RamOf(image).hwStackTop) - CARDOS_HW_STACK_BOTTOM + 1;
}

std::vector<std::string> CheckLinkMap(const LinkMap& map, const ImageLayout& image)
{
    std::vector<std::string> problems;
    auto fail = [&](const std::string& text) { problems.push_back(text); };

    for (const auto& name : map.undefined)
        fail("undefined symbol " + name);

    // Anchors that the chip model and the card debugger rely on.
    const struct {
        const char* symbol;
        uint32_t address;
    } anchors[] = {
        {"reset", image.romStart},
        {"_pcode_fetch", image.fetch},
        {"_flush_input", image.flush},
    };
    for (const auto& anchor : anchors) {
        bool found = false;
        const uint32_t at = Symbol(map, anchor.symbol, found);
        if (!found)
            fail(std::string("missing anchor ") + anchor.symbol);
        else if (at != anchor.address)
            fail(std::string("anchor ") + anchor.symbol + " at " + Hex(at) + ", expected "
                 + Hex(anchor.address));
    }

    // Code: each area between its anchor and the next; nothing else.
    const uint32_t romEnd = CARDOS_ROM_START + image.length;
    std::vector<CodeWindow> codeAreas = {
        {"OSLOW", CARDOS_ROM_START, image.fetchLow},
        {"FETCHLOW", image.fetchLow, image.fetch},
        {"FETCH", image.fetch, image.flush},
        {"PCROM", image.romPcode, image.flush},
        {"FLUSH", image.flush, romEnd},
        {"OSCODE", image.flush, romEnd},
        {"OSHIGH", image.highCode, romEnd},
    };
    if (!image.windows.empty())
        codeAreas = image.windows;
    std::vector<Span> code;
    for (const auto& c : codeAreas) {
        const LinkArea* a = FindArea(map, c.area);
        if (!a || a->size == 0)
            continue;
        if (a->address < c.from || a->address + a->size > c.to)
            fail(std::string("code area ") + c.area + " " + Hex(a->address) + "-"
                 + Hex(a->address + a->size - 1) + " leaves " + Hex(c.from) + "-" + Hex(c.to - 1));
        code.push_back({c.area, a->address, a->address + a->size - 1});
    }
    for (const auto& c : code)
        for (uint32_t patched : image.patched)
            if (c.first <= patched && patched <= c.last)
                fail(std::string("code area ") + c.what + " covers the patched ROM byte "
                     + Hex(patched));
    for (size_t i = 0; i < code.size(); ++i)
        for (size_t j = i + 1; j < code.size(); ++j)
            if (code[i].first <= code[j].last && code[j].first <= code[i].last)
                fail(std::string("code areas ") + code[i].what + " and " + code[j].what
                     + " overlap");

    // What the C compiler would place on its own: nothing. Its variables are all placed by
    // hand (OSVARS) and its code lives in OSCODE. (The linker adds the absolute data segments
    // into the length it gives DSEG, so DSEG is checked in the compiler output instead.)
    bool found = false;
    for (const char* name : {"OSEG", "ISEG", "IABS", "BSEG", "BSEG_BYTES", "BIT_BANK", "XSEG",
                             "PSEG", "XISEG", "XABS", "SSEG", "REG_BANK_1", "REG_BANK_2",
                             "REG_BANK_3", "HOME", "CSEG", "CONST", "GSINIT", "GSINIT0", "GSINIT1",
                             "GSINIT2", "GSINIT3", "GSINIT4", "GSINIT5", "GSFINAL", "XINIT"}) {
        const uint32_t length = Symbol(map, std::string("l_") + name, found);
        if (found && length != 0)
            fail(std::string("area ") + name + " holds " + std::to_string(length)
                 + " bytes; every variable and all code must be placed by hand");
    }

    // Hand-placed variables: each absolute segment holds one symbol and its size.
    const RamLayout& ram = RamOf(image);
    const Span fixed[] = {
        {"register bank 0", 0x00, 0x07},
        {"hardware stack", CARDOS_HW_STACK_BOTTOM, ram.hwStackTop},
        {"program byte", ram.programByte1, ram.programByte1},
        {"program byte", ram.programByte2, ram.programByte2},
        {"P-code PC register", ram.regPc, ram.regPc + 1},
        {"P-code FP register", ram.regFp, ram.regFp},
        {"P-code SP register", ram.regSp, ram.regSp},
    };
    // The stage buffer is the only variable inside the program RAM: it lies within its place
    // there (on the Ambrel cards the P-code stack's guaranteed minimum, free while no P-code runs).
    std::vector<std::pair<std::string, Span>> placed;
    for (const auto& a : map.areas) {
        if (a.name.rfind("OSVARS", 0) != 0)
            continue;
        if (a.symbols.size() != 1) {
            fail("hand-placed segment " + a.name + " holds " + std::to_string(a.symbols.size())
                 + " symbols");
            continue;
        }
        const std::string& name = a.symbols.front();
        const uint32_t first = map.symbols.at(name);
        const uint32_t last = first + a.size - 1;
        if (a.size == 0 || last > 0xFF) {
            fail("variable " + name + " lies outside internal RAM");
            continue;
        }
        placed.push_back({name, {"", first, last}});
        bool isSystemVariable = false;
        for (const auto& [symbol, address] : ram.systemVariables) {
            if (name == symbol) {
                isSystemVariable = true;
                if (first != address || a.size != 1)
                    fail("system variable " + name + " at " + Hex(first) + ", expected "
                         + Hex(address));
            } else if (first <= address && address <= last) {
                fail("variable " + name + " overlaps system variable " + symbol);
            }
        }
        if (isSystemVariable)
            continue;
        for (const auto& f : fixed)
            if (first <= f.last && f.first <= last)
                fail("variable " + name + " overlaps the " + f.what + " at " + Hex(f.first));
        if (last >= ram.programRam
            && !(name == "_stage" && first >= ram.stageAt && last < ram.stageAt + ram.stageRoom))
            fail("variable " + name + " lies in the card program RAM");
    }
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j)
            if (placed[i].second.first <= placed[j].second.last
                && placed[j].second.first <= placed[i].second.last)
                fail("variables " + placed[i].first + " and " + placed[j].first + " overlap");
    // Borrowed bytes: each byte of the alias inside one of the segments it may borrow from (a
    // borrower with a segment of its own is a variable like any other, checked above).
    for (const auto& b : ram.borrowed) {
        const auto at = map.symbols.find(b.name);
        const bool ownSegment = std::any_of(placed.begin(), placed.end(),
                                            [&](const auto& p) { return p.first == b.name; });
        if (at == map.symbols.end() || ownSegment)
            continue;
        for (uint32_t k = 0; k < b.size; ++k) {
            bool owned = false;
            for (const char* owner : b.owners)
                for (const auto& [name, span] : placed)
                    if (name == owner && span.first <= at->second + k && at->second + k <= span.last)
                        owned = true;
            if (!owned) {
                std::string owners;
                for (const char* owner : b.owners)
                    owners += std::string(owners.empty() ? "" : " or ") + owner;
                fail("variable " + std::string(b.name) + " borrows " + Hex(at->second + k)
                     + " outside " + owners);
                break;
            }
        }
    }

    // The hardware stack starts right above register bank 0 and ends below the first byte
    // the chip refuses.
    static_assert(CARDOS_HW_SP_RESET + 1 == CARDOS_HW_STACK_BOTTOM);
    static_assert(CARDOS_HW_STACK_TOP - CARDOS_HW_STACK_BOTTOM + 1 == 24);
    return problems;
}

std::vector<AreaBudget> AreaBudgets(const LinkMap& map, const ImageLayout& image)
{
    const uint32_t romEnd = CARDOS_ROM_START + image.length;
    // The fetch code ends with its 2 KB block (its AJMP dispatch), the ROM P-code at the input
    // flush, the code area at the code behind the last patched byte.
    const uint32_t fetchEnd = std::min(image.romPcode, (image.fetch | 0x7FF) + 1);
    const struct {
        const char* area;
        uint32_t from, to;
    } windows[] = {
        {"OSLOW", CARDOS_ROM_START, image.fetchLow},
        {"FETCHLOW", image.fetchLow, image.fetch},
        {"FETCH", image.fetch, fetchEnd},
        {"PCROM", image.romPcode, image.flush},
        {"OSCODE", image.flush + 1, image.highCode},
        {"OSHIGH", image.highCode, romEnd},
    };
    std::vector<AreaBudget> budgets;
    if (!image.windows.empty()) {
        for (const auto& w : image.windows) {
            const LinkArea* a = FindArea(map, w.area);
            budgets.push_back({w.area, a ? a->size : 0, w.to - w.from});
        }
        return budgets;
    }
    for (const auto& w : windows) {
        if (w.from == w.to)
            continue;  // an area this image does not have
        uint32_t to = w.to;
        for (uint32_t patched : image.patched)
            if (patched >= w.from && patched < to)
                to = patched;
        const LinkArea* a = FindArea(map, w.area);
        budgets.push_back({w.area, a ? a->size : 0, to - w.from});
    }
    return budgets;
}

std::vector<std::string> CheckCompilerAllocations(const std::string& asmText,
                                                  const std::string& module)
{
    static const platform::Regex areaLine(R"(^\s*\.area\s+(\S+))");
    static const platform::Regex labelLine(R"(^(\S+):\s*$)");
    static const platform::Regex reserveLine(R"(^\s*\.ds\s+(\S+))");
    std::vector<std::string> problems;
    std::istringstream in(asmText);
    std::string line, area, label;
    std::smatch m;
    while (std::getline(in, line)) {
        if (platform::RegexSearch(line, m, areaLine)) {
            area = m[1].str();
        } else if (platform::RegexMatch(line, m, labelLine)) {
            label = m[1].str();
        } else if (platform::RegexSearch(line, m, reserveLine)) {
            // Register bank 0 is the one reservation the compiler makes by design.
            if (area != "REG_BANK_0")
                problems.push_back(module + ": the C compiler placed " + label + " (" + m[1].str()
                                   + " bytes) in " + area);
        }
    }
    return problems;
}

namespace {

struct Routine {
    std::vector<std::pair<std::string, std::string>> code;  // mnemonic, first operand
    std::string table;                                      // the last table base in DPTR
    int depth = -1;                                         // -2 while being computed
};

int RoutineDepth(std::map<std::string, Routine>& routines, const std::string& name)
{
    auto it = routines.find(name);
    if (it == routines.end())
        throw std::runtime_error("routine " + name + " not found");
    Routine& r = it->second;
    if (r.depth == -2)
        throw std::runtime_error("recursion through " + name);
    if (r.depth >= 0)
        return r.depth;
    r.depth = -2;
    int pushed = 0, deepest = 0;
    for (const auto& [op, target] : r.code) {
        if (op == "push") {
            deepest = std::max(deepest, ++pushed);
        } else if (op == "pop") {
            --pushed;
        } else if (op == "lcall" || op == "acall" || op == "ljmp" || op == "ajmp"
                   || op == "sjmp" || op == "branch") {
            const bool call = op == "lcall" || op == "acall";
            int callee = 0;
            if (!target.empty() && (std::isdigit(static_cast<unsigned char>(target[0])))) {
                callee = 0;  // a chip ROM routine: nothing beyond the return address
            } else if (!call && pushed == 0 && routines.count(target)
                       && routines[target].depth == -2) {
                callee = 0;  // a jump back into a loop being measured, with nothing pushed
            } else if (routines.count(target)) {
                callee = RoutineDepth(routines, target);
            } else if (op == "branch") {
                continue;  // a conditional jump to a local label stays in the routine
            } else if (call) {
                throw std::runtime_error("routine " + target + " not found");
            }
            deepest = std::max(deepest, pushed + (call ? 2 : 0) + callee);
        }
    }
    r.depth = deepest;
    return deepest;
}

}  // namespace

int StackDepth(const std::vector<std::string>& asmTexts, const std::string& entry)
{
    static const platform::Regex routineLabel(R"(^([A-Za-z_][A-Za-z0-9_]*)::?\s*(;.*)?$)");
    static const platform::Regex instruction(R"(^\s+([a-z]+)\s*([^,;\s]*))");
    static const platform::Regex tableBase(R"(^\s+mov\s+dptr,#([A-Za-z_][A-Za-z0-9_]*)\s*(;.*)?$)");
    // A local label in front of an instruction ("2$:   lcall x") is dropped, so that the
    // instruction counts like any other.
    static const platform::Regex localLabel(R"(^[0-9]+\$:)");
    // Conditional jumps: their target is the last operand.
    static const platform::Regex conditional(R"(^\s+(jz|jnz|jc|jnc|jb|jnb|jbc|cjne|djnz)\s+(?:[^;]*,)?\s*([^,;\s]+)\s*(;.*)?$)");
    std::map<std::string, Routine> routines;
    for (const auto& text : asmTexts) {
        std::istringstream in(text);
        std::string line;
        Routine* current = nullptr;
        std::smatch m;
        while (std::getline(in, line)) {
            if (platform::RegexMatch(line, m, routineLabel)) {
                current = &routines[m[1].str()];
                continue;
            }
            line = platform::RegexReplace(line, localLabel, " ");
            if (!current || !platform::RegexSearch(line, m, instruction))
                continue;
            // A conditional jump into another routine is a jump there (a jump to a local label
            // is passed over when the depth is computed).
            std::smatch c;
            if (platform::RegexMatch(line, c, conditional)) {
                current->code.push_back({"branch", c[2].str()});
                continue;
            }
            // A table jump (mov dptr,#table then jmp @a+dptr) is a jump to the table, whose
            // entries jump on.
            std::smatch t;
            if (platform::RegexSearch(line, t, tableBase))
                current->code.push_back({"table", t[1].str()});
            else if (m[1].str() == "jmp")
                current->code.push_back({"ajmp", current->table});
            else
                current->code.push_back({m[1].str(), m[2].str()});
            if (!current->code.empty() && current->code.back().first == "table")
                current->table = current->code.back().second;
        }
    }
    return RoutineDepth(routines, entry);
}

std::vector<std::pair<uint32_t, uint8_t>> ReadIntelHex(const std::string& text)
{
    std::vector<platform::IntelHexBlock> blocks;
    try {
        blocks = platform::ReadIntelHexText(text);
    } catch (const FileException& e) {
        throw std::runtime_error(std::string("Intel HEX: ") + FileErrorName(unsigned(e.code)));
    }
    std::vector<std::pair<uint32_t, uint8_t>> bytes;
    for (const auto& block : blocks) {
        if (block.address + block.bytes.size() > 0x10000)
            throw std::runtime_error("Intel HEX: record past 64 KB");
        for (size_t i = 0; i < block.bytes.size(); ++i)
            bytes.push_back({block.address + uint32_t(i), block.bytes[i]});
    }
    return bytes;
}

std::vector<std::string> MissingAnchors(const std::vector<std::pair<uint32_t, uint8_t>>& bytes,
                                        const ImageLayout& image)
{
    const struct {
        const char* what;
        uint32_t address;
    } anchors[] = {
        {"reset", image.romStart},
        {"P-code fetch", image.fetch},
        {"input flush", image.flush},
    };
    std::vector<std::string> missing;
    for (const auto& anchor : anchors) {
        const bool covered = std::any_of(bytes.begin(), bytes.end(), [&](const auto& b) {
            return b.first == anchor.address;
        });
        if (!covered)
            missing.push_back(std::string("no code at the ") + anchor.what + " anchor "
                              + Hex(anchor.address));
    }
    return missing;
}

RomUse MeasureRomUse(const std::vector<std::pair<uint32_t, uint8_t>>& bytes, uint32_t start)
{
    std::vector<uint32_t> addresses;
    for (const auto& b : bytes)
        addresses.push_back(b.first);
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    RomUse use;
    use.used = addresses.size();
    if (!addresses.empty() && addresses.back() >= start)
        use.end = addresses.back() - start + 1;
    return use;
}

std::vector<uint8_t> BuildRomImage(const std::vector<std::pair<uint32_t, uint8_t>>& bytes,
                                   uint32_t start, uint32_t length)
{
    std::vector<uint8_t> image(length, CARDOS_ROM_FILL);
    for (const auto& [address, value] : bytes) {
        if (address < start || address >= start + length)
            throw std::runtime_error("image byte at " + Hex(address) + " outside the ROM "
                                     + Hex(start) + "-" + Hex(start + length - 1));
        image[address - start] = value;
    }
    return image;
}

void ScrambleImage(uint16_t seed, uint16_t multiplier, std::vector<uint8_t>& bytes)
{
    uint32_t state = seed;
    for (auto& b : bytes) {
        state = (multiplier * state) % 65537u;
        b ^= static_cast<uint8_t>(state);
    }
}

std::vector<uint8_t> FloatTextBlock(const std::vector<std::pair<uint32_t, uint8_t>>& bytes,
                                    uint32_t start)
{
    std::map<uint32_t, uint8_t> code(bytes.begin(), bytes.end());
    if (code.empty() || code.begin()->first != start
        || code.rbegin()->first - code.begin()->first + 1 != code.size() || code.size() > 0xFFFF)
        throw std::runtime_error("the text of Singles does not run without a gap from "
                                 + Hex(start));
    std::vector<uint8_t> block(4);
    for (const auto& entry : code)
        block.push_back(entry.second);
    const uint16_t check = cardcomm::Crc16(block.data() + 4, code.size());
    block[0] = uint8_t(check >> 8);
    block[1] = uint8_t(check);
    block[2] = uint8_t(code.size() >> 8);
    block[3] = uint8_t(code.size());
    return block;
}

std::string FloatTextCheckHeader(const std::vector<uint8_t>& block)
{
    if (block.size() < 4)
        throw std::runtime_error("the text of Singles has no header");
    const char* names[] = {"FLOAT_TEXT_CHECK_HIGH", "FLOAT_TEXT_CHECK_LOW", "FLOAT_TEXT_LENGTH_HIGH",
                           "FLOAT_TEXT_LENGTH_LOW"};
    std::string text = "/* Generated by cardos_imagetool from the assembled text of Singles; do not edit. */\n";
    for (int i = 0; i < 4; ++i)
        text += std::string("#define ") + names[i] + " " + Hex(block[i]) + "\n";
    return text;
}

std::string ImageSource(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& arrays)
{
    std::ostringstream out;
    out << "// Generated by cardos_imagetool from the card operating-system build; do not edit.\n"
        << "#include \"cardos/CardOsImages.h\"\n\nnamespace cardos {\n";
    for (const auto& [name, bytes] : arrays)
        out << "\n" << ArraySource(name, bytes);
    out << "\n}  // namespace cardos\n";
    return out.str();
}

std::string ArraySource(const std::string& name, const std::vector<uint8_t>& scrambled)
{
    std::ostringstream out;
    out << "const uint8_t " << name << "[" << scrambled.size() << "] = {\n";
    for (size_t i = 0; i < scrambled.size(); ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X,", scrambled[i]);
        out << (i % 16 == 0 ? "    " : " ") << text << (i % 16 == 15 ? "\n" : "");
    }
    if (scrambled.size() % 16)
        out << "\n";
    out << "};\n";
    return out.str();
}

}  // namespace cardos
