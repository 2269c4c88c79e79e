// Build step of the card operating system: writes one sdas8051 macro per P-code instruction of
// the card interpreter, taken from the instruction table, so that hand-written P-code placed in
// ROM uses the same opcodes and operand layouts as the compiler.
//   cardos_pcodemacros OUTPUT.inc
// Each macro is the mnemonic with the prefix P_ and '$' spelled 'S' (COPY$ is P_COPYS); its
// argument is the operand: a byte, a big-endian word, or a code label (relative byte for the
// short jumps, absolute word for CALL and JUMPW). The inline data blocks have no macro. The frame
// short forms with offsets 0 to 15 take the offset: P_PUFWS 2 is PUFW02.
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cardos_pcodemacros OUTPUT.inc\n");
        return 1;
    }
    try {
        std::string error;
        if (platform::AtomicFile::Replace(argv[1], Macros(), {}, &error)
            != platform::AtomicFile::Status::Ok)
            throw std::runtime_error(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardos_pcodemacros: %s\n", e.what());
        return 1;
    }
    return 0;
}
