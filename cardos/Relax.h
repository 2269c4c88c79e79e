// Call and jump relaxation of the operating-system images: every LCALL and LJMP of the
// hand-written 8051 modules whose target lies near enough becomes a 2-byte ACALL, AJMP or SJMP.
// The build assembles and links the modules, reads where each site and its target landed, picks
// the short forms, and repeats until the choice no longer changes (`cardos_relax`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cardos {

enum class JumpForm {
    Long,      // LCALL, LJMP: 3 bytes, any address
    Absolute,  // ACALL, AJMP: 2 bytes, a target in the 2 KB block of the next instruction
    Relative,  // SJMP: 2 bytes, a target -128..127 bytes from the next instruction
};

// The form of a 3-byte call (`call`) or jump at `at` to `target` once it is 2 bytes long: SJMP
// for a jump whose target lies within -128..127 of the next instruction, else ACALL or AJMP when
// the target lies in the next instruction's 2 KB block, else Long. `targetMoves`: the target
// lies behind the site in the same code area, so it comes one byte nearer when the site shrinks.
JumpForm ShortForm(bool call, uint32_t at, uint32_t target, bool targetMoves);

// One LCALL or LJMP line of a module and the form the build gives it.
struct RelaxSite {
    size_t line = 0;  // 0-based line of the module's text
    bool call = false;
    JumpForm form = JumpForm::Long;
    bool pinned = false;  // refused once in a short form: stays long from then on
};

// Where a site landed in a link, from the linker's listing.
struct SiteInLink {
    bool found = false;
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // the instruction's bytes as linked
    bool refused = false;        // the linker or assembler reported the short form out of reach
};

// Brings one site in line with the link it was seen in: a short form that was refused goes back
// to long for good; a long site takes the short form its target allows when `mayShorten` and the
// target lies inside the image's code (`targetInCode`; fixed addresses outside it, such as the
// chip's ROM routines, keep their long form). Returns whether the form changed.
bool ReviseSite(RelaxSite& site, const SiteInLink& seen, bool targetInCode, bool targetMoves,
                bool mayShorten);

// A module's text with its sites: every LCALL and LJMP outside macro bodies whose comment does
// not start with the word "long" (the marker of a site whose size is relied on, such as the
// entries of a jump table reached by a computed offset).
struct RelaxModule {
    std::vector<std::string> lines;
    std::vector<RelaxSite> sites;
};
RelaxModule FindSites(const std::string& text);

// The module's text with each site in its chosen form, tagged ";@n" (n its 1-based line) so that
// its line in the linker's listing is found also where macros renumber the listing's lines.
std::string RelaxedText(const RelaxModule& module);

// The tagged sites of a linker listing (.rst) by their 0-based line: address, bytes, and whether
// the linker flagged the line.
std::map<size_t, SiteInLink> ReadSiteListing(const std::string& listing);

// The 1-based lines that the assembler's messages report as errors in the file named `asmName`
// (a name without folder).
std::vector<size_t> AssemblerErrorLines(const std::string& messages, const std::string& asmName);

}  // namespace cardos
