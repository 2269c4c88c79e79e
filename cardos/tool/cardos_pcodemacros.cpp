// Build step of the card operating system: writes one sdas8051 macro per P-code instruction of
// the card interpreter, taken from the instruction table, so that hand-written P-code placed in
// ROM uses the same opcodes and operand layouts as the compiler.
//   cardos_pcodemacros OUTPUT.inc
// and checks the interpreter's hand-written dispatch tables against the same table, writing the
// stamp file when they agree:
//   cardos_pcodemacros --check-dispatch INTERP.S [PARTS.inc...] STAMP
// The opcode table (behind the label optab) has one jump per opcode 0x00-0x7F in order, each
// line ending in "; XX MNEMONIC"; each string table (behind str_table, in any of the files) one
// per string opcode 0x5D-0x6E ("; XX MNEMONIC" or "; long: XX MNEMONIC"). Each entry jumps to
// the handler named for its instruction: op_ and the mnemonic in lower case ('$' spelled 's') in
// the opcode table, _str_ and the mnemonic in lower case without '$' in a string table, or a
// handler that kDispatchHandlers names for it.
// Each macro is the mnemonic with the prefix P_ and '$' spelled 'S' (COPY$ is P_COPYS); its
// argument is the operand: a byte, a big-endian word, or a code label (relative byte for the
// short jumps, absolute word for CALL and JUMPW). The inline data blocks have no macro. The frame
// short forms with offsets 0 to 15 take the offset: P_PUFWS 2 is PUFW02.
// For the AVR card's interpreter, written in C, it writes the opcodes as C names instead:
//   cardos_pcodemacros --c-header OUTPUT.h
// one "#define OP_MNEMONIC 0xXX" per instruction 0x00-0x7F ('$' spelled '_S': OP_COPY_S), and
// the first opcode of each group of frame short forms.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Regex.h"
#include "pcode/PCode.h"
#include "platform/AtomicFile.h"

namespace {

std::string MacroName(const char* mnemonic)
{
    std::string name = "P_";
    for (const char* c = mnemonic; *c; ++c)
        name += *c == '$' ? 'S' : *c;
    return name;
}

std::string Macros()
{
    std::ostringstream out;
    out << "; Generated from the P-code instruction table; do not edit.\n";
    for (unsigned opcode = 0; opcode < 0x80; ++opcode) {
        const pcode::InstructionRecord& record = pcode::PCodeInstructionTable[opcode];
        if (record.operandForm == pcode::OperandForm::DataBlock)
            continue;
        char op[8];
        std::snprintf(op, sizeof op, "0x%02X", opcode);
        const std::string name = MacroName(record.mnemonic);
        if (record.length == 1) {
            out << "\t.macro\t" << name << "\n\t.db\t" << op << "\n\t.endm\n";
        } else if (record.flags & pcode::ifRelativeJump) {
            // The displacement counts from the instruction that follows (the macro's own label);
            // a target beyond -128..127 fails the assembly at the jump (.error) instead of
            // landing elsewhere.
            out << "\t.macro\t" << name << " t, ?next\n\t.db\t" << op << ", t-next\nnext:\n"
                << "\t.ifgt\t(t-next) - 127\n\t.error\t1\n\t.endif\n"
                << "\t.iflt\t(t-next) + 128\n\t.error\t1\n\t.endif\n\t.endm\n";
        } else if (record.length == 2) {
            out << "\t.macro\t" << name << " x\n\t.db\t" << op << ", x\n\t.endm\n";
        } else if (record.length == 3) {
            out << "\t.macro\t" << name << " x\n\t.db\t" << op << ", >(x), <(x)\n\t.endm\n";
        } else {
            throw std::runtime_error("instruction " + name + " has no macro form");
        }
    }
    // The frame short forms with offsets 0 to 15: P_PUFWS o is PUFW0o, and so on.
    for (unsigned opcode = 0x80; opcode < 0x100; ++opcode) {
        const std::string mnemonic = pcode::PCodeInstructionTable[opcode].mnemonic;
        if (mnemonic.size() != 6 || mnemonic.substr(4) != "00")
            continue;
        char op[8];
        std::snprintf(op, sizeof op, "0x%02X", opcode);
        out << "\t.macro\tP_" << mnemonic.substr(0, 4) << "S o\n\t.db\t" << op
            << "+o\n\t.endm\n";
    }
    return out.str();
}

std::string CHeader()
{
    std::ostringstream out;
    out << "/* Generated from the P-code instruction table; do not edit. */\n"
        << "#ifndef CARDOS_PCODE_OPCODES_H\n#define CARDOS_PCODE_OPCODES_H\n";
    for (unsigned opcode = 0; opcode < 0x80; ++opcode) {
        std::string name = "OP_";
        for (const char* c = pcode::PCodeInstructionTable[opcode].mnemonic; *c; ++c)
            name += *c == '$' ? std::string("_S") : std::string(1, *c);
        char op[8];
        std::snprintf(op, sizeof op, "0x%02X", opcode);
        out << "#define " << name << " " << op << "\n";
    }
    // Each group of 16 short forms: its first opcode and the frame offset of that one.
    for (unsigned opcode = 0x80; opcode < 0x100; opcode += 16) {
        const int offset = pcode::ShortFormFrameOffset(uint8_t(opcode));
        // PUFW with negative offsets is OP_PUFWN, with offsets from 0 OP_PUFWP.
        const std::string group = std::string(pcode::PCodeInstructionTable[opcode].mnemonic).substr(0, 4) +
                                  (offset < 0 ? "N" : "P");
        char op[8];
        std::snprintf(op, sizeof op, "0x%02X", opcode);
        out << "#define OP_" << group << "_FIRST " << op << "\n#define OP_" << group << "_OFFSET (" << offset
            << ")\n";
    }
    out << "#endif\n";
    return out.str();
}

// One entry of a dispatch table: its source line, the handler it jumps to, the opcode and
// mnemonic its comment names.
struct DispatchEntry {
    size_t line;
    std::string handler;
    unsigned opcode;
    std::string mnemonic;
};

// The handlers not named for their instruction: those shared by a family of instructions, and
// the string routines named for what they do. Each lists every instruction it may serve.
struct DispatchHandler {
    const char* handler;
    std::vector<std::string> mnemonics;
};
const DispatchHandler kDispatchHandlers[] = {
    {"op_next", {"NOP"}},
    {"op_pue", {"PUECW", "PUEWW", "PUELW"}},
    {"op_puin", {"PUINC", "PUINW", "PUINL"}},
    {"op_poe", {"POECW", "POEWW", "POELW"}},
    {"op_poin", {"POINC", "POINW", "POINL"}},
    {"op_mul", {"MULW", "MULL"}},
    {"op_divmod", {"DIVL", "MODW", "MODL"}},
    {"op_and", {"ANDW", "ANDL"}},
    {"op_or", {"ORW", "ORL"}},
    {"op_xor", {"XORW", "XORL"}},
    {"op_neg", {"NEGW", "NEGL"}},
    {"op_abs", {"ABSW", "ABSL"}},
    {"op_not", {"NOTW", "NOTL"}},
    {"op_a_alloc", {"ALLOCA"}},
    {"op_a_free", {"FREEA"}},
    {"op_a_free_strings", {"FREEA$"}},
    {"op_a_bounds", {"BOUNDA"}},
    {"op_bound", {"LBOUND", "UBOUND"}},
    {"op_s_store", {"COPY$", "ADD$", "UCASE$", "LCASE$", "STRING$", "STRL$", "HEX$"}},
    {"op_s_other", {"FREE$", "MID$", "LEFT$", "RIGHT$", "LTRIM$", "RTRIM$", "ASC$", "LEN$", "COMP$", "VALL$",
                    "VALHL$"}},
    {"op_data", {"RDATA", "FDATA"}},
    {"op_single",
     {"COMPR", "CVTWR", "CVTRW", "CVTLR", "CVTRL", "ADDR", "SUBR", "MULR", "DIVR", "NEGR", "ABSR", "SQRTR"}},
    {"op_float_text", {"STRR$", "VALR$"}},
    {"op_ni", {"XMIT"}},
    {"_str_long", {"STRL$"}},
    {"_str_val", {"VALL$"}},
    {"_str_valh", {"VALHL$"}},
};

// Whether `handler` is the one named for `mnemonic` in a table whose own names are `prefix` and
// the mnemonic in lower case, '$' spelled `dollar` (none when 0).
bool HandlerFits(const std::string& handler, const std::string& mnemonic, const std::string& prefix, char dollar)
{
    std::string own = prefix;
    for (char c : mnemonic) {
        if (c == '$') {
            if (dollar)
                own += dollar;
        } else {
            own += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (handler == own)
        return true;
    for (const DispatchHandler& h : kDispatchHandlers)
        if (handler == h.handler)
            return std::find(h.mnemonics.begin(), h.mnemonics.end(), mnemonic) != h.mnemonics.end();
    return false;
}

// The entries of the table behind the label: the jump lines up to `end` (the label that ends
// the table), or, when `end` is empty, up to the first line that is neither a jump, a comment
// nor a preprocessor line.
std::vector<DispatchEntry> TableAfter(const std::vector<std::string>& lines, size_t& at, const std::string& end)
{
    static const platform::Regex entry(R"(^\s*[al]jmp\s+([A-Za-z_][A-Za-z0-9_]*)\s*;\s*(long:\s*)?([0-9A-F]{2})\s+(\S+)\s*$)");
    static const platform::Regex skipped(R"(^\s*(;.*|#.*)?$)");
    std::vector<DispatchEntry> entries;
    for (; at < lines.size(); ++at) {
        std::smatch m;
        if (platform::RegexMatch(lines[at], m, entry)) {
            entries.push_back({at + 1, m[1].str(), unsigned(std::stoul(m[3].str(), nullptr, 16)), m[4].str()});
        } else if (!end.empty() && lines[at].rfind(end + ":", 0) == 0) {
            break;
        } else if (end.empty() && !platform::RegexMatch(lines[at], skipped)) {
            break;
        }
    }
    return entries;
}

// The entries must be the opcodes first..last in order, each named by its mnemonic in the
// instruction table and jumping to the handler of that instruction (HandlerFits with `prefix` and
// `dollar`).
void CheckEntries(const std::string& path, const char* table, const std::vector<DispatchEntry>& entries,
                  unsigned first, unsigned last, const std::string& prefix, char dollar)
{
    unsigned expected = first;
    for (const DispatchEntry& e : entries) {
        const std::string where = path + ":" + std::to_string(e.line) + ": " + table + ": ";
        if (e.opcode != expected) {
            char text[64];
            std::snprintf(text, sizeof text, "opcode %02X where %02X belongs", e.opcode, expected);
            throw std::runtime_error(where + text);
        }
        const char* mnemonic = pcode::PCodeInstructionTable[e.opcode].mnemonic;
        if (e.mnemonic != mnemonic)
            throw std::runtime_error(where + "the entry of " + mnemonic + " names " + e.mnemonic);
        if (!HandlerFits(e.handler, mnemonic, prefix, dollar))
            throw std::runtime_error(where + "the entry of " + mnemonic + " jumps to " + e.handler +
                                     ", no handler of " + mnemonic);
        ++expected;
    }
    if (expected != last + 1) {
        char text[64];
        std::snprintf(text, sizeof text, "ends before opcode %02X", expected);
        throw std::runtime_error(path + ": " + table + ": " + text);
    }
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The opcode table in the first file, the string tables in any of them.
void CheckDispatch(const std::vector<std::string>& paths)
{
    const std::string& path = paths.front();
    std::vector<std::string> lines = ReadLines(path);
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("optab:", 0) != 0)
        ++at;
    if (at == lines.size())
        throw std::runtime_error(path + ": no opcode table (optab)");
    CheckEntries(path, "optab", TableAfter(lines, ++at, "str_table"), 0x00, 0x7F, "op_", 's');
    int strTables = 0;
    for (size_t file = 0; file < paths.size(); ++file) {
        if (file > 0) {
            lines = ReadLines(paths[file]);
            at = 0;
        }
        for (; at < lines.size(); ++at) {
            if (lines[at].rfind("str_table:", 0) != 0)
                continue;
            CheckEntries(paths[file], "str_table", TableAfter(lines, ++at, ""), 0x5D, 0x6E, "_str_", 0);
            ++strTables;
        }
    }
    if (strTables == 0)
        throw std::runtime_error(path + ": no string table (str_table)");
}

}  // namespace

int main(int argc, char** argv)
{
    const bool check = argc >= 4 && std::string(argv[1]) == "--check-dispatch";
    const bool header = argc == 3 && std::string(argv[1]) == "--c-header";
    if (argc != 2 && !check && !header) {
        std::fprintf(stderr, "usage: cardos_pcodemacros OUTPUT.inc\n"
                             "       cardos_pcodemacros --c-header OUTPUT.h\n"
                             "       cardos_pcodemacros --check-dispatch INTERP.S [PARTS.inc...] STAMP\n");
        return 1;
    }
    try {
        std::string error;
        if (check) {
            CheckDispatch(std::vector<std::string>(argv + 2, argv + argc - 1));
            if (platform::AtomicFile::Replace(argv[argc - 1], "dispatch tables checked\n", {}, &error)
                != platform::AtomicFile::Status::Ok)
                throw std::runtime_error(error);
            return 0;
        }
        if (header) {
            if (platform::AtomicFile::Replace(argv[2], CHeader(), {}, &error)
                != platform::AtomicFile::Status::Ok)
                throw std::runtime_error(error);
            return 0;
        }
        if (platform::AtomicFile::Replace(argv[1], Macros(), {}, &error)
            != platform::AtomicFile::Status::Ok)
            throw std::runtime_error(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardos_pcodemacros: %s\n", e.what());
        return 1;
    }
    return 0;
}
