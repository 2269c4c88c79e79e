/*
 * Shrinks LCALL and LJMP instructions in 8051 assembly to two-byte forms, or merges a jump into
 * the branch before it, guided by the result of the previous link. FindSites picks the candidates,
 * RelaxedText writes the source with the chosen forms and a tag per site, ReadSiteListing finds
 * the tags again in the linked listing, and ReviseSite picks the next form. Assembling and linking
 * happen between these calls, and a true result from ReviseSite means the text has changed and
 * must be linked again. Line numbers are the shared key, so lines are replaced but never added or
 * removed.
 */
#include "cardos/Relax.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/Regex.h"

namespace cardos {

namespace {

constexpr uint32_t kBlockMask = 0xF800;  // the bits ACALL and AJMP take from the next PC

constexpr uint8_t kLcall = 0x12;
constexpr uint8_t kLjmp = 0x02;
constexpr uint8_t kSjmp = 0x80;
constexpr uint8_t kAcall = 0x11;  // ACALL and AJMP: the target's bits 8-10 in the opcode's top bits
constexpr uint8_t kAjmp = 0x01;

// Labels, then LCALL or LJMP and its operand, then the rest (blanks and comment).
const platform::Regex& SiteLine()
{
    static const platform::Regex line(R"(^(\s*(?:[A-Za-z0-9_$.]+::?\s*)*)(lcall|ljmp)(\s+)([^\s;]+)(.*)$)",
                                      platform::Regex::kIgnoreCase);
    return line;
}

// Labels, then a conditional branch that can be inverted, its bit operand with the comma, its
// target, then the rest.
const platform::Regex& BranchLine()
{
    // JBC, CJNE and DJNZ are absent because the 8051 has no single instruction with the opposite
    // condition.
    static const platform::Regex line(
        R"(^(\s*(?:[A-Za-z0-9_$.]+::?\s*)*)(jz|jnz|jc|jnc|jb|jnb)(\s+)((?:[^,;\s]+\s*,\s*)?)([^,;\s]+)(.*)$)",
        platform::Regex::kIgnoreCase);
    return line;
}

// Expects one of the six mnemonics of BranchLine; setting bit 0x20 lowers the case, so `JNB` gives
// `jb` and `JZ` gives `jnz`.
std::string InverseBranch(std::string mnemonic)
{
    for (auto& c : mnemonic)
        c = char(c | 0x20);
    // jz/jnz, jc/jnc, jb/jnb: the inverse has the "n" or drops it.
    return mnemonic[1] == 'n' ? "j" + mnemonic.substr(2) : "jn" + mnemonic.substr(1);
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

// RelaxedText handles folded sites before it asks for a mnemonic, so Folded merely shares the long
// answer.
const char* Mnemonic(const RelaxSite& site)
{
    switch (site.form) {
    case JumpForm::Absolute:
        return site.call ? "acall" : "ajmp";
    case JumpForm::Relative:
        return "sjmp";
    case JumpForm::Long:
    case JumpForm::Folded:
        break;
    }
    return site.call ? "lcall" : "ljmp";
}

}  // namespace

// Takes `at` and `target` from a link in which the site is still three bytes long. A target that
// moves with the shrinking comes one byte closer: from 0x0100 to 0x0182 the distance is 0x0181 -
// 0x0102 = 127, which SJMP just reaches. If the target stays, it is 128 and the jump becomes AJMP,
// both addresses being in one 2 KB block. Calls have no relative form.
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

// The branch ends where the jump begins, so `at` is the address its offset counts from. Folding
// removes all `length` bytes of the jump: with 3 bytes at 0x0200 and a moving target at 0x0282,
// the distance is 0x027F - 0x0200 = 127 and fits.
bool FoldsIntoBranch(uint32_t at, uint32_t target, bool targetMoves, uint32_t length)
{
    const int64_t distance = int64_t(targetMoves ? target - length : target) - int64_t(at);
    return distance >= -128 && distance <= 127;
}

// Decodes the target from the linked bytes, so labels need no lookup. A folded site has no target
// here, since the bytes under its tag are those of the branch.
std::optional<uint32_t> SiteTarget(const RelaxSite& site, const SiteInLink& seen)
{
    if (!seen.found || site.form == JumpForm::Folded)
        return std::nullopt;
    const auto& b = seen.bytes;
    switch (site.form) {
    case JumpForm::Long:
        if (b.size() == 3 && b[0] == (site.call ? kLcall : kLjmp))
            return uint32_t(b[1]) << 8 | b[2];
        break;
    // ACALL bytes 51 34 at 0x0900 give block 0x0800, bits 0x0200 from the opcode and 0x34, so the
    // target is 0x0A34.
    case JumpForm::Absolute:
        if (b.size() == 2 && (b[0] & 0x1F) == (site.call ? kAcall : kAjmp))
            return ((seen.address + 2) & kBlockMask) | uint32_t(b[0] >> 5) << 8 | b[1];
        break;
    case JumpForm::Relative:
        // The offset is signed: bytes 80 FE at 0x0100 lead back to 0x0100.
        if (b.size() == 2 && b[0] == kSjmp)
            return uint32_t(int64_t(seen.address) + 2 + int8_t(b[1]));
        break;
    case JumpForm::Folded:
        break;
    }
    throw std::runtime_error("the listing shows other bytes than the chosen form at line "
                             + std::to_string(site.line + 1));
}

// Returns whether the form changed.
bool ReviseSite(RelaxSite& site, const SiteInLink& seen, bool targetInCode, bool targetMoves,
                bool mayShorten)
{
    if (!seen.found)
        return false;  // not assembled (a branch of conditional assembly): left as written
    // Comes before the other tests so that a refused form is undone even when `mayShorten` is
    // false. Pinning keeps the site from being shortened again, which would otherwise let it swing
    // between two forms for ever.
    if (site.form != JumpForm::Long && seen.refused) {
        site.form = JumpForm::Long;
        site.pinned = true;
        return true;
    }
    const auto target = SiteTarget(site, seen);
    if (!target || site.pinned || !mayShorten || !targetInCode)
        return false;
    // Folding is also tried for a jump that is already short, because later shrinking can bring
    // its target within reach of the branch.
    const uint32_t length = site.form == JumpForm::Long ? 3 : 2;
    if (site.branch != RelaxSite::kNoBranch && FoldsIntoBranch(seen.address, *target, targetMoves, length)) {
        site.form = JumpForm::Folded;
        return true;
    }
    if (site.form != JumpForm::Long)
        return false;
    site.form = ShortForm(site.call, seen.address, *target, targetMoves);
    return site.form != JumpForm::Long;
}

// Records sites with zero-based line numbers. Bodies of macros and repeat blocks are left out,
// since one source line there can stand for several instructions at different addresses.
RelaxModule FindSites(const std::string& text)
{
    static const platform::Regex blockStart(R"(^\s*\.(macro|rept|irp|irpc)\b)", platform::Regex::kIgnoreCase);
    static const platform::Regex blockEnd(R"(^\s*\.endm\b)", platform::Regex::kIgnoreCase);
    static const platform::Regex longMarker(R"(^\s*;\s*long\b)", platform::Regex::kIgnoreCase);
    RelaxModule module;
    module.lines = Lines(text);
    int macroDepth = 0;
    std::smatch m;
    for (size_t i = 0; i < module.lines.size(); ++i) {
        const std::string& line = module.lines[i];
        if (platform::RegexSearch(line, blockStart)) {
            ++macroDepth;
            continue;
        }
        if (platform::RegexSearch(line, blockEnd)) {
            macroDepth = macroDepth > 0 ? macroDepth - 1 : 0;
            continue;
        }
        if (macroDepth > 0 || !platform::RegexMatch(line, m, SiteLine()))
            continue;
        // A comment that begins with the word "long" keeps the instruction as written.
        const std::string rest = m[5].str();
        if (platform::RegexSearch(rest, longMarker))
            continue;
        RelaxSite site;
        site.line = i;
        site.call = (m[2].str()[1] | 0x20) == 'c';
        static const platform::Regex labelFirst(R"(^([A-Za-z0-9_$.]+)::?)");
        std::smatch b, l;
        // Folding needs the shape `jz skip`, `ljmp far`, `skip:` on three adjacent lines. The jump
        // must carry no label, as other code could enter there and would lose the jump.
        if (!site.call && i > 0 && i + 1 < module.lines.size()
            && m[1].str().find_first_not_of(" \t") == std::string::npos
            && platform::RegexMatch(module.lines[i - 1], b, BranchLine())
            && platform::RegexSearch(module.lines[i + 1], l, labelFirst) && l[1].str() == b[5].str())
            site.branch = i - 1;
        module.sites.push_back(site);
    }
    return module;
}

// Starts from the unchanged source lines each time, so forms can be switched back freely.
std::string RelaxedText(const RelaxModule& module)
{
    std::vector<std::string> lines = module.lines;
    std::smatch m;
    for (const RelaxSite& site : module.sites) {
        const std::string line = lines.at(site.line);
        if (!platform::RegexMatch(line, m, SiteLine()))
            throw std::logic_error("line " + std::to_string(site.line + 1) + " holds no call or jump");
        if (site.form == JumpForm::Folded) {
            const std::string branch = lines.at(site.branch);
            std::smatch b;
            if (!platform::RegexMatch(branch, b, BranchLine()))
                throw std::logic_error("line " + std::to_string(site.branch + 1) + " holds no branch");
            lines[site.branch] = b[1].str() + InverseBranch(b[2].str()) + b[3].str() + b[4].str()
                                 + m[4].str() + " ;@" + std::to_string(site.line + 1) + b[6].str();
            // Commented out rather than deleted, to keep the line numbers below it.
            lines[site.line] = ";" + line;
            continue;
        }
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
    static const platform::Regex codeLine(R"(^\s*([0-9A-F]{4,8})((?: [0-9A-F]{2})+)\s+\[\s*\d+\]\s+\d+\s(.*)$)");
    static const platform::Regex tag(R"(;@(\d+))");
    std::map<size_t, SiteInLink> sites;
    std::istringstream in(listing);
    std::string line;
    // Stays set across lines that hold no code and is cleared by the next code line, tagged or
    // not.
    bool flagged = false;
    std::smatch m, t;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("?ASlink-", 0) == 0) {
            flagged = true;  // the linker's message stands right above the line it concerns
            continue;
        }
        if (!platform::RegexMatch(line, m, codeLine))
            continue;
        const std::string source = m[3].str();
        if (platform::RegexSearch(source, t, tag)) {
            // Tags count from one, `RelaxSite::line` from zero.
            SiteInLink& site = sites[std::stoul(t[1].str()) - 1];
            site.found = true;
            site.address = uint32_t(std::stoul(m[1].str(), nullptr, 16));
            std::istringstream bytes(m[2].str());
            // Not uint8_t, which the stream would read as a character instead of a hex number.
            unsigned value = 0;
            while (bytes >> std::hex >> value)
                site.bytes.push_back(uint8_t(value));
            // The linker checks an ACALL's or AJMP's block by the instruction's own address, the
            // chip takes it from the next one: one whose next instruction lies in the next 2 KB
            // block would pass the linker and go astray.
            const bool absolute = site.bytes.size() == 2
                                  && ((site.bytes[0] & 0x1F) == kAcall || (site.bytes[0] & 0x1F) == kAjmp);
            // At 0x07FE the next instruction is at 0x0800, in another block; at 0x07FD it is at
            // 0x07FF, still in the same one.
            const bool acrossEdge = (site.address & kBlockMask) != ((site.address + 2) & kBlockMask);
            site.refused = flagged || (absolute && acrossEdge);
        }
        flagged = false;
    }
    return sites;
}

// Returns one-based numbers as the messages give them, unlike `RelaxSite::line`. For a folded site
// the number is that of the branch line.
std::vector<size_t> AssemblerErrorLines(const std::string& messages, const std::string& asmName)
{
    static const platform::Regex errorLine(R"(^(.*):(\d+): Error)");
    std::vector<size_t> lines;
    std::istringstream in(messages);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!platform::RegexSearch(line, m, errorLine))
            continue;
        // Compares the file name alone, since the message may carry a directory.
        if (std::filesystem::path(m[1].str()).filename() == asmName)
            lines.push_back(std::stoul(m[2].str()));
    }
    return lines;
}

}  // namespace cardos
