// Prints the P-code instruction set as a listing: opcode, mnemonic, length, operand form, the
// stack changes with short and with long strings, the extra stack and the flags; then the listed
// numbers of the system-call table with name, length, group and stack columns.
#include <cstdio>

#include "pcode/MachineModel.h"
#include "pcode/PCode.h"
#include "pcode/SystemCallTable.h"

namespace pcode {
namespace {

// The cases have no default, so a compiler that checks enumeration switches can point out a new
// operand form. Only a value outside the listed ones reaches the question mark.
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
    // Length 0 marks a record whose length depends on its operand bytes, such as RDATA, so it
    // prints as "var" and not as a number.
    if (r.length == 0)
        std::snprintf(length, sizeof length, "var");
    else
        std::snprintf(length, sizeof length, "%u", static_cast<unsigned>(r.length));
    std::printf("%-6s %-8s %-4s %-12s %+5d %+5d %5u", opcode, r.mnemonic, length,
                FormName(r.operandForm), r.stackShort, r.stackLong, r.extraStack);
    // The flags column is left out when it is 0, so such lines end after the extra stack.
    if (r.flags != 0) std::printf("  0x%02X", r.flags);
    std::printf("\n");
}

const char* GroupName(SystemCallGroup group) {
    switch (group) {
    case SystemCallGroup::None: return "none";
    case SystemCallGroup::Card: return "card";
    case SystemCallGroup::Terminal: return "terminal";
    case SystemCallGroup::File: return "file";
    case SystemCallGroup::Library: return "library";
    }
    return "?";
}

void PrintSystemCalls() {
    std::printf("\nSYSTEM Name                Len  Group     Short  Long Extra\n");
    for (unsigned number = 0; number < SystemCallTable.size(); ++number) {
        const SystemCallRecord& r = SystemCallTable[number];
        // The table builder leaves length 0 in every number without a row: 0x04 is skipped, 0x40
        // is printed.
        if (r.length == 0) continue;
        // Passing a null name to %s would be undefined, so an unnamed row prints an empty name.
        std::printf("0x%02X   %-19s %-4u %-9s", number, r.name ? r.name : "", unsigned(r.length),
                    GroupName(r.group));
        // Without this test the zeros of an unknown row would read as a call that leaves the stack
        // unchanged. Get, for example, is known and prints -7 and -8: -4 for its fixed part, less
        // one string reference of 3 or 4 bytes.
        if (r.stackKnown)
            std::printf(" %+5d %+5d %5u\n", r.stackShort, r.stackLong, r.extraStack);
        else
            std::printf("  (stack not known)\n");
    }
    std::printf("Numbers not listed are 3 bytes long on the models that allow them.\n");
}

}  // namespace
}  // namespace pcode

int main() {
    using namespace pcode;
    std::printf("Opcode Mnemonic Len  Operand      Short  Long Extra  Flags\n");
    // The counter must be wider than a byte; an 8-bit one would wrap from 255 to 0 and the loop
    // would not end.
    for (unsigned op = 0; op < 256; ++op) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", op);
        PrintRecord(text, PCodeInstructionTable[op]);
    }
    // The line printed below is true only while entry 0 is a model whose view has ADDUW at 0x12.
    // The name goes out with an explicit length because a string view need not end in a zero byte.
    const MachineModel& model = MachineTable[0];
    std::printf("\nOn the %.*s model opcode 0x12 is instead:\n", static_cast<int>(model.name.size()),
                model.name.data());
    PrintRecord("0x12", InstructionSetFor(model)[AdduwOpcode]);
    std::printf("\nFlags: 0x01 Single, 0x02 relative jump, 0x04 absolute code address, "
                "0x08 no fall-through,\n       0x10 frame short form, 0x80 signed comparison\n");
    PrintSystemCalls();
    // Output is buffered, so a full disk may show up only at the flush, while ferror remembers a
    // failure of an earlier write. Both are asked before the exit code is chosen.
    bool failed = std::fflush(stdout) != 0;
    failed |= std::ferror(stdout) != 0;
    if (failed) {
        std::fprintf(stderr, "pcodelist: cannot write the listing to standard output\n");
        return 1;
    }
    return 0;
}

