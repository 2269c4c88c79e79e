// Build step of the card operating system: links an image with every LCALL and LJMP that can be
// short turned into ACALL, AJMP or SJMP.
//   cardos_relax NAME MAP ASSEMBLER MODULE.rel... -- LINK COMMAND...
// For each module DIR/x.rel the preprocessed assembly DIR/x.asm is copied to DIR/relaxed/x.asm
// with the chosen forms and assembled there; the link command gets the relaxed modules appended
// and must write MAP. Passes repeat until no site changes; a short form the assembler or linker
// refuses goes back to long for good. After kShorteningPasses passes sites only go back to long,
// so the last link is one in which every site is in reach.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardos/ImageCheck.h"
#include "cardos/Relax.h"

using namespace cardos;
namespace fs = std::filesystem;

namespace {

constexpr int kShorteningPasses = 12;
constexpr int kMostPasses = 40;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string Quoted(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the command with its output in `log`; true when it exits with 0.
bool Run(const std::vector<std::string>& words, const fs::path& log)
{
    std::string command;
    for (const auto& w : words)
        command += Quoted(w) + " ";
    command += "> " + Quoted(log.string()) + " 2>&1";
    return std::system(command.c_str()) == 0;
}

struct Module {
    fs::path asmPath;  // relaxed assembly
    fs::path rstPath;  // the linker's listing of it
    RelaxModule text;
    std::string written;
};

const LinkArea* CodeAreaAt(const LinkMap& map, uint32_t address)
{
    for (const auto& a : map.areas)
        if (!a.absolute && a.size != 0 && a.address <= address && address < a.address + a.size)
            return &a;
    return nullptr;
}

// Writes the module's relaxed text when it changed and assembles it; a short form the assembler
// refuses (an SJMP or a folded branch out of reach inside the module) goes back to long for good.
void Assemble(Module& module, const std::string& assembler)
{
    for (;;) {
        const std::string text = RelaxedText(module.text);
        if (text == module.written)
            return;
        WriteFile(module.asmPath, text);
        module.written = text;
        const fs::path log = fs::path(module.asmPath).replace_extension(".log");
        if (Run({assembler, "-plosgff", module.asmPath.string()}, log))
            return;
        const std::string messages = ReadFile(log);
        bool revised = false;
        for (size_t line : AssemblerErrorLines(messages, module.asmPath.filename().string()))
            for (RelaxSite& site : module.text.sites)
                if (site.form != JumpForm::Long
                    && (site.line + 1 == line
                        || (site.form == JumpForm::Folded && site.branch + 1 == line))) {
                    site.form = JumpForm::Long;
                    site.pinned = true;
                    revised = true;
                }
        if (!revised)
            throw std::runtime_error("assembling " + module.asmPath.string() + " failed:\n" + messages);
    }
}

int Relax(int argc, char** argv)
{
    const std::string name = argv[1];
    const fs::path mapPath = argv[2];
    const std::string assembler = argv[3];
    std::vector<Module> modules;
    int i = 4;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
        const fs::path rel = argv[i];
        const fs::path dir = rel.parent_path() / "relaxed";
        fs::create_directories(dir);
        Module module;
        module.asmPath = dir / rel.filename().replace_extension(".asm");
        module.rstPath = dir / rel.filename().replace_extension(".rst");
        module.text = FindSites(ReadFile(fs::path(rel).replace_extension(".asm")));
        modules.push_back(std::move(module));
    }
    if (i >= argc - 1 || modules.empty())
        throw std::runtime_error("no modules or no link command");
    std::vector<std::string> link(argv + i + 1, argv + argc);
    for (const auto& m : modules)
        link.push_back(fs::path(m.asmPath).replace_extension(".rel").string());
    const fs::path linkLog = mapPath.parent_path() / (mapPath.stem().string() + "_relax.log");

    for (int pass = 1;; ++pass) {
        for (auto& m : modules)
            Assemble(m, assembler);
        // Nothing of an earlier link may pass for this one's.
        fs::remove(mapPath);
        for (const auto& m : modules)
            fs::remove(m.rstPath);
        const bool linked = Run(link, linkLog);
        bool listed = fs::exists(mapPath);
        for (const auto& m : modules)
            listed = listed && fs::exists(m.rstPath);
        if (!listed)
            throw std::runtime_error("linking failed:\n" + ReadFile(linkLog));
        const LinkMap map = ParseLinkMap(ReadFile(mapPath));
        int changed = 0;
        for (auto& m : modules) {
            const auto seen = ReadSiteListing(ReadFile(m.rstPath));
            for (RelaxSite& site : m.text.sites) {
                const auto at = seen.find(site.line);
                if (at == seen.end())
                    continue;
                const SiteInLink& s = at->second;
                bool inCode = false, moves = false;
                if (const auto target = s.refused ? std::nullopt : SiteTarget(site, s)) {
                    const LinkArea* area = CodeAreaAt(map, *target);
                    inCode = area != nullptr;
                    moves = inCode && *target > s.address && area == CodeAreaAt(map, s.address);
                }
                if (ReviseSite(site, s, inCode, moves, pass <= kShorteningPasses))
                    ++changed;
            }
        }
        if (changed == 0) {
            if (!linked)
                throw std::runtime_error("linking failed:\n" + ReadFile(linkLog));
            int calls = 0, absolute = 0, relative = 0, folded = 0, sites = 0, pinned = 0;
            for (const auto& m : modules)
                for (const RelaxSite& site : m.text.sites) {
                    ++sites;
                    pinned += site.pinned;
                    calls += site.form == JumpForm::Absolute && site.call;
                    absolute += site.form == JumpForm::Absolute && !site.call;
                    relative += site.form == JumpForm::Relative;
                    folded += site.form == JumpForm::Folded;
                }
            std::printf("cardos: image %s relaxed %d of %d calls and jumps (%d ACALL, %d AJMP, %d SJMP; "
                        "%d back to long) in %d passes\n",
                        name.c_str(), calls + absolute + relative, sites, calls, absolute, relative,
                        pinned, pass);
            std::printf("cardos: image %s folded %d jumps into the conditional branch over them\n",
                        name.c_str(), folded);
            return 0;
        }
        if (pass >= kMostPasses)
            throw std::runtime_error("the relaxation does not settle");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: cardos_relax NAME MAP ASSEMBLER MODULE.rel... -- LINK COMMAND...\n");
        return 2;
    }
    try {
        return Relax(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardos_relax: %s\n", e.what());
        return 1;
    }
}
