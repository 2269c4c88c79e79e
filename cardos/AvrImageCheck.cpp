/*
 * Holds a linked AVR image against the chip's fixed layout and reports what does not fit. The two
 * parsers turn tool output into the symbol, kind and frame maps of one AvrLink, whose code bytes
 * and disassembly the caller supplies; the other functions only read it. AvrStackDepth rebuilds
 * the call graph from the disassembly and adds the frame sizes to it, so the stack-usage text has
 * to be parsed before the check or the budget is asked for. Code addresses are byte addresses
 * here, while jump targets inside the code and the entry words in messages are word addresses,
 * half as large.
 */
#include "cardos/AvrImageCheck.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "cardos/avr/AvrCardLayout.h"

namespace cardos {

namespace {

// The chip's boot stub, code words 0-15.
constexpr uint16_t kBootStub[16] = {0x9AE8, 0x9AE9, 0x940C, 0x92F5, 0x0000, 0x0000, 0x940C, 0x933F,
                                    0x0000, 0x0000, 0x9850, 0x900F, 0x900F, 0x9518, 0x0000, 0x0000};
// The return from the programming wait at word 0x900A: CBI 0x0A,0; POP R0; POP R0; RETI.
constexpr uint16_t kSleepEntry[4] = {0x9850, 0x900F, 0x900F, 0x9518};
// Both bounds are byte addresses and the end is exclusive, so they are halved before a comparison
// with a jump's target word.
constexpr uint32_t kOsCodeFirst = AVR_CODE_EEPROM + AVR_OS_FIRST;
constexpr uint32_t kOsCodeEnd = AVR_CODE_EEPROM + AVR_OS_END;
// The high code starts a page of its own (no page programming of the program area reaches it)
// right behind the state number that follows the program area.
static_assert(AVR_HIGH_CODE_FIRST % AVR_EE_PAGE == 0 && AVR_HIGH_CODE_FIRST == AVR_PROGRAM_END + 2 &&
              AVR_STATE_NUMBER == AVR_PROGRAM_END);
// The GNU AVR tools give data-space symbols an offset of 0x800000, so these bounds compare
// directly with symbol values. The end is one past the stack's top byte.
constexpr uint32_t kRamFirst = 0x800000 + AVR_OS_RAM;
constexpr uint32_t kRamEnd = 0x800000 + AVR_STACK_TOP + 1;

const char* const kRoutines[] = {"avr_send", "avr_receive", "avr_receive_return", "pcode_fetch", "avr_flush"};

std::string Hex(uint32_t v)
{
    // The longest result, "0x" with eight digits and the terminator, takes 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// The code word at a byte address, or -1 when the image leaves a byte out.
int32_t Word(const AvrLink& link, uint32_t address)
{
    const auto low = link.code.find(address), high = link.code.find(address + 1);
    if (low == link.code.end() || high == link.code.end()) return -1;
    // AVR code is little-endian: bytes 0xE8, 0x9A give 0x9AE8. The -1 above equals no 16-bit word,
    // so a gap in the image fails every comparison with an expected word.
    return low->second | high->second << 8;
}

// A missing symbol reads as 0, which a caller cannot tell from a symbol whose value is 0.
uint32_t Value(const AvrLink& link, const char* name)
{
    const auto found = link.symbols.find(name);
    return found == link.symbols.end() ? 0u : found->second;
}

// The hardware stack's room: from AVR_STACK_TOP down to the first byte behind the variables.
uint32_t StackRoom(const AvrLink& link)
{
    const uint32_t end = Value(link, "__ram_end");
    // An end outside the RAM, or a missing symbol, leaves no room; without this test the unsigned
    // subtraction could wrap to a huge room.
    return end < kRamFirst || end > kRamEnd ? 0 : kRamEnd - end;
}

}  // namespace

// Throws on a line without the tab or a colon before it. A function name that occurs twice keeps
// the frame of its last record.
void ParseAvrStackUsage(const std::string& text, AvrLink& link)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Searching backwards from the tab finds the colon right before the function name,
        // whatever colons the path holds: "os.c:12:6:os_main", a tab, then "14" gives os_main a
        // frame of 14. The number's conversion stops at the next tab.
        const size_t tab = line.find('\t'), colon = line.rfind(':', tab);
        if (tab == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("stack-usage line not understood: " + line);
        link.frames[line.substr(colon + 1, tab - colon - 1)] = uint32_t(std::stoul(line.substr(tab + 1)));
    }
}

// Works in two passes: the disassembly becomes a graph of calls and tail jumps, then a depth-first
// walk from os_main takes the costliest path. When `problem` is set the returned number is not a
// usable depth; a later problem overwrites an earlier one.
uint32_t AvrStackDepth(const AvrLink& link, std::string& problem)
{
    // Callees and jumps are kept apart because a call adds a return address to the stack and a
    // jump does not.
    struct Function {
        std::vector<std::string> callees;
        std::vector<std::string> jumps;
        bool waits = false;
        uint32_t pushes = 0;  // the frame of an assembly routine, which has no stack-usage record
    };
    std::map<std::string, Function> functions;
    static const std::regex header("^[0-9a-f]+ <([^>]+)>:");
    // The target name may not contain a plus sign, so a jump into the middle of a routine, such as
    // <os_main+0x12>, is not taken for a tail call.
    static const std::regex jump("\\t(r?jmp)\\b[^<]*<([^>+]+)>");
    static const std::regex call("\\t(r?call|icall|eicall)\\b[^<]*(<([^>+]+)>)?");
    std::istringstream lines(link.disassembly);
    std::string line;
    Function* current = nullptr;
    std::string currentName;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, header)) {
            currentName = m[1];
            // The pointer stays valid while further routines are added, since inserting into a
            // std::map does not move its elements.
            current = &functions[currentName];
        } else if (current && std::regex_search(line, m, jump)) {
            // A jump to another routine's first instruction (a tail call) runs it on this frame.
            if (m[2] != currentName) current->jumps.push_back(m[2]);
        } else if (current && std::regex_search(line, m, call)) {
            // An indirect call names no target, so the depth below it cannot be known.
            if (m[1] != "call" && m[1] != "rcall") problem = "an indirect call: " + line;
            else if (m[3].matched) current->callees.push_back(m[3]);  // (rcall .+0 only reserves a frame)
        } else if (current && line.find("\tsleep") != std::string::npos) {
            current->waits = true;
        } else if (current && line.find("\tpush\t") != std::string::npos) {
            // Counts the PUSH instructions in the text without subtracting any POP; the sum is
            // used only for a routine without a stack-usage record.
            ++current->pushes;
        }
    }
    // Finished depths are kept, so a routine reached from several callers is walked once.
    std::map<std::string, uint32_t> depth;
    // The routines between os_main and the one being walked; meeting one of them again means
    // recursion, by call or by a cycle of jumps.
    std::vector<std::string> path;
    std::function<uint32_t(const std::string&)> walk = [&](const std::string& name) -> uint32_t {
        if (const auto known = depth.find(name); known != depth.end()) return known->second;
        if (std::find(path.begin(), path.end(), name) != path.end()) {
            problem = "a recursive call of " + name;
            return 0;
        }
        path.push_back(name);
        const auto frame = link.frames.find(name);
        uint32_t deepest = 0;
        // A target that the disassembly does not define gets an empty entry here and adds no
        // calls. The reference survives the insertions made by the nested walks.
        const Function& f = functions[name];
        if (f.waits) deepest = 2;
        // Calls of one routine follow each other, so the deepest counts, not the sum. A frame of
        // 10 calling a frame of 6 that calls a frame of 4 needs 10 + 2 + (6 + 2 + 4) = 24 bytes.
        for (const std::string& callee : f.callees) deepest = std::max(deepest, 2 + walk(callee));
        // A tail jump pushes no return address, but the frame of the routine that jumps is still
        // added below.
        for (const std::string& target : f.jumps) deepest = std::max(deepest, walk(target));
        path.pop_back();
        // The compiler's shared prologue and epilogue (-mcall-prologues) push and pop the registers
        // of the function that jumps into them, which that function's frame already counts.
        const bool shared = name == "__prologue_saves__" || name == "__epilogue_restores__";
        // The compiler's record comes first, then 0 for the shared helpers, and the PUSH count
        // only for what remains.
        return depth[name] = (frame != link.frames.end() ? frame->second : shared ? 0 : f.pushes) + deepest;
    };
    return walk("os_main");
}

// Needs three words a line, so a symbol without a value, which avr-nm prints as just a letter and
// a name, throws. Of equal names the last one stays.
void ParseAvrNm(const std::string& text, AvrLink& link)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string value, kind, name;
        if (!(words >> value >> kind >> name) || kind.size() != 1)
            throw std::runtime_error("avr-nm line not understood: " + line);
        link.symbols[name] = uint32_t(std::stoul(value, nullptr, 16));
        link.kinds[name] = kind[0];
    }
}

// Collects the problems instead of stopping at the first; an empty list means that none was found.
std::vector<std::string> CheckAvrLink(const AvrLink& link)
{
    std::vector<std::string> problems;
    for (uint32_t i = 0; i < 16; ++i)
        if (Word(link, 2 * i) != kBootStub[i])
            problems.push_back("boot stub word " + std::to_string(i) + " is not " + Hex(kBootStub[i]));
    for (uint32_t i = 0; i < 4; ++i)
        if (Word(link, AVR_CODE_EEPROM + AVR_SLEEP_ENTRY + 2 * i) != kSleepEntry[i])
            problems.push_back("the entry word " + Hex((AVR_CODE_EEPROM + AVR_SLEEP_ENTRY) / 2) +
                               " is not the return from the programming wait");
    // 0x940C is the first word of a JMP and the next word holds the target as a word address. The
    // bounds are cast to signed so that the -1 of a missing word falls below the range instead of
    // turning into a large unsigned number.
    for (uint32_t entry : {uint32_t(AVR_RESET_ENTRY), uint32_t(AVR_SECOND_ENTRY)}) {
        const uint32_t at = AVR_CODE_EEPROM + entry;
        const int32_t target = Word(link, at + 2);
        if (Word(link, at) != 0x940C || target < int32_t(kOsCodeFirst / 2) || target >= int32_t(kOsCodeEnd / 2))
            problems.push_back("the entry word " + Hex(at / 2) + " is no jump into the operating system");
    }
    for (const char* name : kRoutines) {
        const auto found = link.symbols.find(name);
        if (found == link.symbols.end())
            problems.push_back(std::string("no symbol ") + name + " for the code table");
        else if (found->second < kOsCodeFirst || found->second >= kOsCodeEnd || (found->second & 1))
            problems.push_back(std::string(name) + " at " + Hex(found->second) + " is not in the EEPROM code");
    }
    // avr-nm marks symbols in initialised data with D when global and d when local.
    for (const auto& [name, kind] : link.kinds)
        if (kind == 'D' || kind == 'd')
            problems.push_back("initialised variable " + name + " (nothing copies it at start-up)");
    // Instructions the AT90SC3232C does not have (or runs as calls of its ROM: 0x95A8).
    static const std::regex forbidden(
        "\\t(mul|muls|mulsu|fmul|fmuls|fmulsu|movw|lpm\\s+r|elpm|spm|eijmp|eicall|break|wdr|des|xch|las|lac|lat)\\b");
    std::istringstream lines(link.disassembly);
    std::string line;
    while (std::getline(lines, line))
        if (std::regex_search(line, forbidden)) problems.push_back("not an instruction of the chip: " + line);
    if (Value(link, "__os_end") > kOsCodeEnd) problems.push_back("the code runs past " + Hex(kOsCodeEnd));
    // The high code area: behind the card program's area (the configuration's last program byte
    // + 1) and the state number there, up to 0x9FBE; the image sets nothing in the program area
    // behind the card EEPROM's first bytes (up to the state bits), nor the state number.
    if (Value(link, "__os_high_first") != AVR_HIGH_CODE_FIRST)
        problems.push_back("the high code area does not start at " + Hex(AVR_HIGH_CODE_FIRST));
    // The end is exclusive: code may end exactly there, and the message names the last usable
    // byte.
    if (Value(link, "__os_high_end") > AVR_CODE_EEPROM + AVR_HIGH_CODE_END)
        problems.push_back("the high code runs past " + Hex(AVR_HIGH_CODE_END - 1));
    // Being in the image is enough here, even with the value 0xFF. The state-bits byte itself is
    // allowed, the state number is not. The map is sorted, so the one address reported is the
    // lowest.
    for (const auto& [address, byte] : link.code)
        if (address > AVR_CODE_EEPROM + AVR_STATE_BITS && address < AVR_CODE_EEPROM + AVR_HIGH_CODE_FIRST) {
            problems.push_back("the image sets byte " + Hex(address - AVR_CODE_EEPROM) + " of the program area");
            break;
        }
    std::string problem;
    const uint32_t depth = AvrStackDepth(link, problem);
    // The order matters: a depth from an incomplete graph or without the frame of os_main must not
    // be compared with the room. A depth equal to the room still fits.
    if (!problem.empty()) problems.push_back("the hardware stack cannot be worked out: " + problem);
    else if (link.frames.find("os_main") == link.frames.end()) problems.push_back("no stack usage of os_main");
    else if (depth > StackRoom(link))
        problems.push_back("the hardware stack needs " + std::to_string(depth) + " bytes, the variables leave " +
                           std::to_string(StackRoom(link)));
    return problems;
}

// Leaves `problem` unreported, so the stack figure means something only when CheckAvrLink could
// work the depth out.
std::vector<std::string> AvrBudget(const AvrLink& link)
{
    auto value = [&](const char* name) { return Value(link, name); };
    std::string problem;
    const uint32_t depth = AvrStackDepth(link, problem);
    // Counts the card EEPROM bytes that differ from 0xFF, the erased value; an image byte of 0xFF
    // changes nothing there.
    uint32_t eeprom = 0;
    for (const auto& [address, byte] : link.code)
        if (address >= AVR_CODE_EEPROM + AVR_EEPROM_CARD_FIRST && address < AVR_CODE_EEPROM + AVR_PROGRAM_END &&
            byte != 0xFF)
            ++eeprom;
    // The end symbols point one past the last byte used, so each difference is a size in bytes.
    const uint32_t code = value("__os_end") - kOsCodeFirst;
    const uint32_t high = value("__os_high_end") - AVR_CODE_EEPROM - AVR_HIGH_CODE_FIRST;
    const uint32_t ram = value("__ram_end") - kRamFirst;
    return {
        "cardos: AVR image uses " + std::to_string(code) + " of " + std::to_string(kOsCodeEnd - kOsCodeFirst) +
            " EEPROM code bytes (0x2000-0x7FFF)",
        "cardos: AVR image uses " + std::to_string(high) + " of " +
            std::to_string(AVR_HIGH_CODE_END - AVR_HIGH_CODE_FIRST) + " high code bytes (" + Hex(AVR_HIGH_CODE_FIRST) +
            "-" + Hex(AVR_HIGH_CODE_END - 1) + ", the card file system)",
        "cardos: AVR image sets " + std::to_string(eeprom) + " bytes of the card EEPROM, whose program area " +
            Hex(AVR_EEPSYS) + "-" + Hex(AVR_PROGRAM_END - 1) + " has " + std::to_string(AVR_PROGRAM_END - AVR_EEPSYS) +
            " bytes (" + std::to_string(AVR_HIGH_CODE_END - AVR_PROGRAM_END) +
            " fewer than 0x8020-0x9FBE: the state number and the high code behind it)",
        "cardos: AVR image variables " + std::to_string(ram) + " of " + std::to_string(kRamEnd - kRamFirst) +
            " crypto-RAM bytes, hardware stack " + std::to_string(depth) + " of " + std::to_string(StackRoom(link)) +
            " bytes",
    };
}

std::string AvrSymbolList(const AvrLink& link)
{
    std::string text;
    for (const char* name : kRoutines) {
        const auto found = link.symbols.find(name);
        // A missing routine is left out without an error; CheckAvrLink is what reports it. The
        // lines follow the order of kRoutines, with byte addresses.
        if (found != link.symbols.end()) text += std::string(name) + " " + Hex(found->second) + "\n";
    }
    return text;
}

}  // namespace cardos
