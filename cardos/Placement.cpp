/*
 * Turns the text of a placement table into maps, then compares those maps with the areas of a link
 * map and with the assembly of the modules. ParsePlacement sorts each define line by one of three
 * patterns, and CheckPlacement takes the result as the authority on where code has to lie. Neither
 * stops at a mismatch: it adds a text to the problem list and goes on, so a Placement can come
 * back only partly filled. A caller has to look at the problems before relying on it.
 */
#include "cardos/Placement.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "platform/Regex.h"

namespace cardos {

namespace {

// Pads to four digits; a 32-bit value above 0xFFFF prints longer and still fits the buffer.
std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// The linker's own code areas, which a module may name so that the linker finds them: the link
// check keeps them empty, so they need no base.
const std::set<std::string> kLinkerDefaults = {"HOME", "CSEG", "CONST", "GSINIT", "GSFINAL"};

}  // namespace

// Appends to `problems` without clearing it. After a duplicate the first base stays, the last code
// area wins, and the moves of a module's second line join those of its first.
Placement ParsePlacement(const std::string& text, std::vector<std::string>& problems)
{
    static const platform::Regex base(R"(#define CARDOS_([A-Z])_BASE_([A-Z0-9]+) +0x([0-9A-F]{1,4}))");
    static const platform::Regex codeArea(R"(#define CARDOS_([A-Z])_CODE_AREA +([A-Z0-9]+))");
    static const platform::Regex place(R"(#define CARDOS_([A-Z])_PLACE_([a-z0-9_]+) +([A-Za-z0-9_= ]+))");
    static const platform::Regex move(R"(([A-Za-z0-9_]+)=([A-Za-z0-9_]+))");
    Placement p;
    std::string image;
    std::istringstream lines(text);
    std::string line;
    std::smatch m;
    // The first letter met fixes the image; later lines are compared with it.
    auto sameImage = [&](const std::string& letter) {
        if (image.empty())
            image = letter;
        else if (image != letter)
            problems.push_back("the table mixes images " + image + " and " + letter);
    };
    while (std::getline(lines, line)) {
        // Only defines that start in the first column count. Names beginning with
        // CARDOS_PLACEMENT_ are passed over silently, not reported as malformed.
        if (line.rfind("#define CARDOS_", 0) != 0 || line.rfind("#define CARDOS_PLACEMENT_", 0) == 0)
            continue;
        if (platform::RegexMatch(line, m, base)) {
            sameImage(m[1]);
            // The pattern admits one to four hex digits, so stoul can neither fail nor overflow
            // here.
            if (!p.bases.emplace(m[2], uint32_t(std::stoul(m[3], nullptr, 16))).second)
                problems.push_back("area " + m[2].str() + " has two bases");
        } else if (platform::RegexMatch(line, m, codeArea)) {
            sameImage(m[1]);
            if (!p.codeArea.empty())
                problems.push_back("two code areas");
            p.codeArea = m[2];
        } else if (platform::RegexMatch(line, m, place)) {
            sameImage(m[1]);
            auto& moves = p.moves[m[2]];
            if (!moves.empty())
                problems.push_back("module " + m[2].str() + " is placed twice");
            std::istringstream words(m[3].str());
            std::string word;
            std::smatch w;
            while (words >> word) {
                if (platform::RegexMatch(word, w, move))
                    moves.emplace_back(w[1], w[2]);
                else
                    problems.push_back("module " + m[2].str() + ": " + word + " is no move");
            }
        } else {
            problems.push_back("a line not of the table's form: " + line);
        }
    }
    // Has to wait for the end of the loop, because the base may stand below the line that names
    // the code area.
    if (p.codeArea.empty() || !p.bases.count(p.codeArea))
        problems.push_back("no code area with a base");
    return p;
}

std::vector<std::string> CheckPlacement(const LinkMap& map, const Placement& placement,
                                        const std::vector<std::pair<std::string, std::string>>& modules)
{
    std::vector<std::string> problems;
    // Points into `map.areas`; if two areas share a name, the later one is compared.
    std::map<std::string, const LinkArea*> linked;
    for (const LinkArea& a : map.areas)
        linked[a.name] = &a;
    for (const auto& [area, at] : placement.bases) {
        const auto it = linked.find(area);
        if (it == linked.end())
            problems.push_back("area " + area + " of the placement table is not in the link");
        else if (it->second->address != at)
            problems.push_back("area " + area + " at " + Hex(it->second->address) + ", the placement table says "
                               + Hex(at));
    }
    for (const auto& placed : placement.moves) {
        const std::string& name = placed.first;
        // An empty module list means that no assembly was given, so the placed names cannot be
        // checked.
        if (!modules.empty()
            && std::none_of(modules.begin(), modules.end(), [&](const auto& m) { return m.first == name; }))
            problems.push_back("module " + name + " of the placement table is not in the link");
    }
    static const platform::Regex codeAreaLine(R"([ \t]*\.area[ \t]+([A-Za-z0-9_]+)[ \t]*\(CODE.*)");
    for (const auto& [name, text] : modules) {
        // A set, so an area that the module opens many times gives at most one problem of each
        // kind.
        std::set<std::string> used;
        std::istringstream lines(text);
        std::string line;
        std::smatch m;
        while (std::getline(lines, line))
            if (platform::RegexMatch(line, m, codeAreaLine))
                used.insert(m[1]);
        for (const auto& area : used)
            if (linked.count(area) && !placement.bases.count(area) && !kLinkerDefaults.count(area))
                problems.push_back("module " + name + " puts code into area " + area
                                   + ", which has no base in the placement table");
        const auto moved = placement.moves.find(name);
        if (moved == placement.moves.end())
            continue;
        // An area can be left by one move and entered by another. With `X=Y Y=Z`, code seen in Y
        // may have come from X and is accepted, while code still in X is reported because no move
        // leads there.
        std::set<std::string> targets;
        for (const auto& move : moved->second)
            targets.insert(move.second);
        for (const auto& move : moved->second)
            if (used.count(move.first) && !targets.count(move.first))
                problems.push_back("module " + name + " keeps code in area " + move.first
                                   + ", which the placement table moves to " + move.second);
    }
    return problems;
}

}  // namespace cardos
