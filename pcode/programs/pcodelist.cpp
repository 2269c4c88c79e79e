// Prints the P-code instruction set as a listing: opcode, mnemonic, length, operand form, the
// stack changes with short and with long strings, the extra stack and the flags.
#include <cstdio>

#include "pcode/MachineModel.h"
#include "pcode/PCode.h"

namespace {

const char* FormName(OperandForm form) {
    switch (form) {
    case OperandForm::None: return "none";
    case OperandForm::Immediate: return "immediate";
    case OperandForm::Address: return "address";
    case OperandForm::CodeTarget: return "code target";
    case OperandForm::SystemCall: return "system call";
    case OperandForm::DataBlock: return "data block";
    }
    return "?";
}

void PrintRecord(const char* opcode, const InstructionRecord& r) {
    char length[12];
    if (r.length == 0)
        std::snprintf(length, sizeof length, "var");
    else
        std::snprintf(length, sizeof length, "%u", static_cast<unsigned>(r.length));
    std::printf("%-6s %-8s %-4s %-12s %+5d %+5d %5u", opcode, r.mnemonic, length,
                FormName(r.operandForm), r.stackShort, r.stackLong, r.extraStack);
    if (r.flags != 0) std::printf("  0x%02X", r.flags);
    std::printf("\n");
}

}  // namespace

int main() {
    std::printf("Opcode Mnemonic Len  Operand      Short  Long Extra  Flags\n");
    for (unsigned op = 0; op < 256; ++op) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", op);
        PrintRecord(text, PCodeInstructionTable[op]);
    }
    const MachineModel& model = MachineTable[0];
    std::printf("\nOn the %.*s model opcode 0x12 is instead:\n", static_cast<int>(model.name.size()),
                model.name.data());
    PrintRecord("0x12", InstructionSetFor(model)[AdduwOpcode]);
    std::printf("\nFlags: 0x01 Single, 0x02 relative jump, 0x04 absolute code address, "
                "0x08 no fall-through,\n       0x10 frame short form, 0x80 signed comparison\n");
    bool failed = std::fflush(stdout) != 0;
    failed |= std::ferror(stdout) != 0;
    if (failed) {
        std::fprintf(stderr, "pcodelist: cannot write the listing to standard output\n");
        return 1;
    }
    return 0;
}
