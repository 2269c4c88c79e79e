// Call and jump relaxation of the operating-system images: every LCALL and LJMP of the
// hand-written 8051 modules whose target lies near enough becomes a 2-byte ACALL, AJMP or SJMP.
// The build assembles and links the modules, reads where each site and its target landed, picks
// the short forms, and repeats until the choice no longer changes (`cardos_relax`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cardos {

enum class JumpForm {
    Long,      // LCALL, LJMP: 3 bytes, any address
    Absolute,  // ACALL, AJMP: 2 bytes, a target in the 2 KB block of the next instruction
    Relative,  // SJMP: 2 bytes, a target -128..127 bytes from the next instruction
    Folded,    // none: the conditional branch in front, which jumped over it, takes its target
               // with the inverse condition ("jnz 1$ / ljmp x / 1$:" becomes "jz x")
};

// The form of a 3-byte call (`call`) or jump at `at` to `target` once it is 2 bytes long: SJMP
// for a jump whose target lies within -128..127 of the next instruction, else ACALL or AJMP when
// the target lies in the next instruction's 2 KB block, else Long. `targetMoves`: the target
// lies behind the site in the same code area, so it comes one byte nearer when the site shrinks.
JumpForm ShortForm(bool call, uint32_t at, uint32_t target, bool targetMoves);

// Whether the conditional branch right in front of a jump of `length` bytes at `at` reaches the
// jump's target once the jump is gone: the branch's next instruction then lies at `at`, and a
// target that moves (as above) comes `length` bytes nearer.
bool FoldsIntoBranch(uint32_t at, uint32_t target, bool targetMoves, uint32_t length);

// One LCALL or LJMP line of a module and the form the build gives it.
struct RelaxSite {
    size_t line = 0;  // 0-based line of the module's text
    bool call = false;
    JumpForm form = JumpForm::Long;
    bool pinned = false;  // refused once in a short form: stays long from then on
    static constexpr size_t kNoBranch = size_t(-1);
    size_t branch = kNoBranch;  // the line of a conditional branch over the jump (to the next line)
};

// Where a site landed in a link, from the linker's listing.
struct SiteInLink {
    bool found = false;
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // the instruction's bytes as linked
    bool refused = false;        // the linker or assembler reported the short form out of reach
};

// The target of a site in the form it was linked in, from its bytes (none for a folded site or one
// the listing does not show). Throws std::runtime_error when the bytes are not those of the form.
std::optional<uint32_t> SiteTarget(const RelaxSite& site, const SiteInLink& seen);

// Brings one site in line with the link it was seen in: a short or folded form that was refused
// goes back to long for good; otherwise, when `mayShorten` and the target lies inside the image's
// code (`targetInCode`; fixed addresses outside it, such as the chip's ROM routines, keep their
// long form), a jump with a branch over it folds into the branch when that reaches the target,
// and a long site takes the short form its target allows. Returns whether the form changed.
bool ReviseSite(RelaxSite& site, const SiteInLink& seen, bool targetInCode, bool targetMoves,
                bool mayShorten);

// A module's text with its sites: every LCALL and LJMP outside macro bodies whose comment does
// not start with the word "long" (the marker of a site whose size is relied on, such as the
// entries of a jump table reached by a computed offset). A jump without a label of its own, right
// behind a JZ, JNZ, JC, JNC, JB or JNB to the label of the line behind it, notes that branch.
struct RelaxModule {
    std::vector<std::string> lines;
    std::vector<RelaxSite> sites;
};
RelaxModule FindSites(const std::string& text);

// The module's text with each site in its chosen form, tagged ";@n" (n its 1-based line) so that
// its line in the linker's listing is found also where macros renumber the listing's lines. A
// folded jump is the inverse branch on the branch's line, tagged, and a comment on its own.
std::string RelaxedText(const RelaxModule& module);

// The tagged sites of a linker listing (.rst) by their 0-based line: address, bytes, and whether
// the linker flagged the line or an ACALL or AJMP has its next instruction in the next 2 KB block.
std::map<size_t, SiteInLink> ReadSiteListing(const std::string& listing);

// The 1-based lines that the assembler's messages report as errors in the file named `asmName`
// (a name without folder).
std::vector<size_t> AssemblerErrorLines(const std::string& messages, const std::string& asmName);

}  // namespace cardos
