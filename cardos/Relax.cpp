#include "cardos/Relax.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "cardos/Regex.h"

namespace cardos {

namespace {

constexpr uint32_t kBlockMask = 0xF800;  // the bits ACALL and AJMP take from the next PC

constexpr uint8_t kLcall = 0x12;
constexpr uint8_t kLjmp = 0x02;

// Labels, then LCALL or LJMP and its operand, then the rest (blanks and comment).
const std::regex& SiteLine()
{
    static const std::regex line(R"(^(\s*(?:[A-Za-z0-9_$.]+::?\s*)*)(lcall|ljmp)(\s+)([^\s;]+)(.*)$)",
                                 std::regex::icase);
    return line;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

const char* Mnemonic(const RelaxSite& site)
{
    switch (site.form) {
    case JumpForm::Absolute:
        return site.call ? "acall" : "ajmp";
    case JumpForm::Relative:
        return "sjmp";
    case JumpForm::Long:
        break;
    }
    return site.call ? "lcall" : "ljmp";
}

}  // namespace

JumpForm ShortForm(bool call, uint32_t at, uint32_t target, bool targetMoves)
{
    const uint32_t next = at + 2;
    const uint32_t to = targetMoves ? target - 1 : target;
    if (!call) {
        const int64_t distance = int64_t(to) - int64_t(next);
        if (distance >= -128 && distance <= 127)
            return JumpForm::Relative;
    }
    if ((next & kBlockMask) == (to & kBlockMask))
        return JumpForm::Absolute;
    return JumpForm::Long;
}

bool ReviseSite(RelaxSite& site, const SiteInLink& seen, bool targetInCode, bool targetMoves,
                bool mayShorten)
{
    if (!seen.found)
        return false;  // not assembled (a branch of conditional assembly): left as written
    if (site.form != JumpForm::Long) {
        if (!seen.refused)
            return false;
        site.form = JumpForm::Long;
        site.pinned = true;
        return true;
    }
    if (seen.bytes.size() != 3 || seen.bytes[0] != (site.call ? kLcall : kLjmp))
        throw std::runtime_error("the listing shows no long " + std::string(site.call ? "call" : "jump")
                                 + " at line " + std::to_string(site.line + 1));
    if (site.pinned || !mayShorten || !targetInCode)
        return false;
    const uint32_t target = uint32_t(seen.bytes[1]) << 8 | seen.bytes[2];
    const JumpForm form = ShortForm(site.call, seen.address, target, targetMoves);
    if (form == JumpForm::Long)
        return false;
    site.form = form;
    return true;
}

RelaxModule FindSites(const std::string& text)
{
    static const std::regex blockStart(R"(^\s*\.(macro|rept|irp|irpc)\b)", std::regex::icase);
    static const std::regex blockEnd(R"(^\s*\.endm\b)", std::regex::icase);
    static const std::regex longMarker(R"(^\s*;\s*long\b)", std::regex::icase);
    RelaxModule module;
    module.lines = Lines(text);
    int macroDepth = 0;
    std::smatch m;
    for (size_t i = 0; i < module.lines.size(); ++i) {
        const std::string& line = module.lines[i];
        if (std::regex_search(line, blockStart)) {
            ++macroDepth;
            continue;
        }
        if (std::regex_search(line, blockEnd)) {
            macroDepth = macroDepth > 0 ? macroDepth - 1 : 0;
            continue;
        }
        if (macroDepth > 0 || !std::regex_match(line, m, SiteLine()))
            continue;
        const std::string rest = m[5].str();
        if (std::regex_search(rest, longMarker))
            continue;
        RelaxSite site;
        site.line = i;
        site.call = (m[2].str()[1] | 0x20) == 'c';
        module.sites.push_back(site);
    }
    return module;
}

std::string RelaxedText(const RelaxModule& module)
{
    std::vector<std::string> lines = module.lines;
    std::smatch m;
    for (const RelaxSite& site : module.sites) {
        const std::string line = lines.at(site.line);
        if (!std::regex_match(line, m, SiteLine()))
            throw std::logic_error("line " + std::to_string(site.line + 1) + " holds no call or jump");
        lines[site.line] = m[1].str() + Mnemonic(site) + m[3].str() + m[4].str() + " ;@"
                           + std::to_string(site.line + 1) + m[5].str();
    }
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

std::map<size_t, SiteInLink> ReadSiteListing(const std::string& listing)
{
    // "      00082B 85 5D 83         [24]   47         source": address, bytes, cycles, line.
    static const std::regex codeLine(R"(^\s*([0-9A-F]{4,8})((?: [0-9A-F]{2})+)\s+\[\s*\d+\]\s+\d+\s(.*)$)");
    static const std::regex tag(R"(;@(\d+))");
    std::map<size_t, SiteInLink> sites;
    std::istringstream in(listing);
    std::string line;
    bool flagged = false;
    std::smatch m, t;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("?ASlink-", 0) == 0) {
            flagged = true;  // the linker's message stands right above the line it concerns
            continue;
        }
        if (!std::regex_match(line, m, codeLine))
            continue;
        const std::string source = m[3].str();
        if (std::regex_search(source, t, tag)) {
            SiteInLink& site = sites[std::stoul(t[1].str()) - 1];
            site.found = true;
            site.address = uint32_t(std::stoul(m[1].str(), nullptr, 16));
            std::istringstream bytes(m[2].str());
            unsigned value = 0;
            while (bytes >> std::hex >> value)
                site.bytes.push_back(uint8_t(value));
            site.refused = flagged;
        }
        flagged = false;
    }
    return sites;
}

std::vector<size_t> AssemblerErrorLines(const std::string& messages, const std::string& asmName)
{
    static const std::regex errorLine(R"(^(.*):(\d+): Error)");
    std::vector<size_t> lines;
    std::istringstream in(messages);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_search(line, m, errorLine))
            continue;
        if (std::filesystem::path(m[1].str()).filename() == asmName)
            lines.push_back(std::stoul(m[2].str()));
    }
    return lines;
}

}  // namespace cardos
