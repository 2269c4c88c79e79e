// Every opcode run once on the terminal machine: its stack change and its PC advance must be what
// the instruction table and the system-call table say for the terminal model. The few
// instructions whose effect the table does not describe alone are listed with the reason.
#include "testsupport/MachineTestSupport.h"

#include <map>

#include "machine/SystemCalls.h"
#include "pcode/MachineModel.h"
#include "pcode/SystemCallTable.h"

using namespace testsupport;

using namespace machine;
using pcode::InstructionLength;
using pcode::InstructionRecord;
using pcode::InstructionSet;
using pcode::Opcode;
using pcode::OperandForm;
using pcode::SystemCallTable;
using pcode::InstructionSetFor;
using pcode::MachineTable;
using pcode::mtTerminal;

namespace {

const InstructionSet& TerminalSet() {
    static const InstructionSet set = InstructionSetFor(MachineTable[mtTerminal]);
    return set;
}

// Instructions that the run below cannot measure against the table, and why.
const std::map<Opcode, const char*>& Exceptions() {
    static const std::map<Opcode, const char*> exceptions = {
        {Opcode::ERROR, "raises the P-code error of its operand"},
        {Opcode::CALL, "jumps; the return address belongs to the callee's frame"},
        {Opcode::LEAVE, "does not fall through"},
        {Opcode::RETURN, "does not fall through"},
        {Opcode::EXIT, "ends the program"},
        {Opcode::XMIT, "needs a card"},
        {Opcode::PURCB, "byte-addressed RAM: a card instruction, not on the terminal"},
        {Opcode::PURWB, "byte-addressed RAM: a card instruction, not on the terminal"},
        {Opcode::PURLB, "byte-addressed RAM: a card instruction, not on the terminal"},
        {Opcode::PORCB, "byte-addressed RAM: a card instruction, not on the terminal"},
        {Opcode::PORWB, "byte-addressed RAM: a card instruction, not on the terminal"},
        {Opcode::PORLB, "byte-addressed RAM: a card instruction, not on the terminal"},
        {Opcode::FREE_S, "needs a dynamic string in the heap (StringHeapTest)"},
        {Opcode::ARRAY, "the change depends on the dimensions (FrameArrayTest)"},
        {Opcode::CHKDIM, "needs an array descriptor (FrameArrayTest)"},
        {Opcode::ALLOCA, "the change depends on the dimensions (FrameArrayTest)"},
        {Opcode::FREEA, "needs an array descriptor (FrameArrayTest)"},
        {Opcode::FREEA_S, "needs an array descriptor (FrameArrayTest)"},
        {Opcode::BOUNDA, "needs an array descriptor (FrameArrayTest)"},
        {Opcode::LBOUND, "needs an array descriptor (FrameArrayTest)"},
        {Opcode::UBOUND, "needs an array descriptor (FrameArrayTest)"},
    };
    return exceptions;
}

class InstructionTableTest : public MachineTest {
protected:
    // Stack filler: words of 0x0101, so that every value popped is harmless: a divisor that is
    // not 0, a valid Single, a string reference of 257 bytes at 0x0101 (above the stack in use).
    static constexpr int FillerWords = 24;
    static constexpr uint16_t Filler = 0x0101;

    // Runs the filler, the instruction and EXIT; the stack change and the PC advance of the
    // instruction, or the error text. With `fastLoop` three bytes follow EXIT, so that the
    // instruction lies before the code's last three bytes and the fast loop runs it (through its
    // own jump to the instruction's case); without them the careful loop runs it.
    struct Effect {
        std::string error;
        int stackChange = 0;
        int pcAdvance = 0;
    };
    Effect RunOnce(const std::vector<uint8_t>& instruction, bool fastLoop = false) {
        Assembler a;
        for (int i = 0; i < FillerWords; ++i) a.OpW(Opcode::PUCWW, Filler);
        const uint16_t at = uint16_t(3 * FillerWords);
        for (uint8_t b : instruction) a.Byte(b);
        a.Op(Opcode::EXIT);
        if (fastLoop) a.Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
        Load(a);
        // Overflow is not the question here; the wrapped results stand.
        m.overflowCheck = false;
        Effect e;
        e.error = Run();
        e.stackChange = int(m.sp) - 2 * FillerWords;
        e.pcAdvance = int(m.pc) - at;
        return e;
    }
};

// Operand bytes that let the instruction fall through to the next one: relative jumps by 0, an
// absolute target at the next instruction, data blocks of one byte, frame offsets and addresses
// of 0x0101, and a count of 1 for the immediate forms.
std::vector<uint8_t> Instruction(uint8_t opcode, const InstructionSet& set) {
    const InstructionRecord& r = set[opcode];
    const uint16_t at = 3 * 24;
    std::vector<uint8_t> bytes{opcode};
    switch (r.operandForm) {
    case OperandForm::None:
        break;
    case OperandForm::SystemCall:
        bytes.push_back(0);  // measured apart below
        break;
    case OperandForm::DataBlock:
        if (r.length == 0 && set.WideDataAddresses()) bytes.push_back(0x11);  // RDATA 0x1100
        bytes.insert(bytes.end(), {0x00, 1, 0x5A});
        if (r.length != 0) bytes[1] = 1;  // FDATA: frame offset 1
        break;
    case OperandForm::CodeTarget:
        if (r.length == 2) {
            bytes.push_back(0);
        } else {
            const uint16_t next = uint16_t(at + 3);
            bytes.push_back(uint8_t(next >> 8));
            bytes.push_back(uint8_t(next));
        }
        break;
    case OperandForm::Immediate:
    case OperandForm::Address:
        for (unsigned i = 1; i < r.length; ++i) bytes.push_back(0x01);
        break;
    }
    return bytes;
}

TEST_F(InstructionTableTest, EveryOpcodeChangesStackAndPcAsTheTableSays) {
    const InstructionSet& set = TerminalSet();
    ASSERT_TRUE(set.Adduw());
    int measured = 0;
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        const uint8_t op = uint8_t(opcode);
        if (Exceptions().count(Opcode(op)) || op == uint8_t(Opcode::SYSTEM)) continue;
        const std::vector<uint8_t> instruction = Instruction(op, set);
        for (bool fastLoop : {false, true}) {
            SCOPED_TRACE(std::string(set[op].mnemonic) + (fastLoop ? " in the fast loop" : ""));
            const Effect e = RunOnce(instruction, fastLoop);
            EXPECT_EQ(e.error, "");
            if (!e.error.empty()) continue;
            // Lengths as every pass steps: the data instructions with their data.
            EXPECT_EQ(e.pcAdvance, int(InstructionLength(instruction, 0, set, SystemCallTable)));
            int expected = set.StackChange(op);
            // The operand is the change: ADDSP moves the stack pointer, DUP copies that many
            // bytes.
            if (op == uint8_t(Opcode::ADDSP) || op == uint8_t(Opcode::DUP)) expected = 1;
            // ENTER reserves the operand's bytes of locals above the saved frame word and end
            // word.
            if (op == uint8_t(Opcode::ENTER)) expected = 1 + 4;
            EXPECT_EQ(e.stackChange, expected);
            ++measured;
        }
    }
    EXPECT_EQ(measured, 2 * (256 - 1 - int(Exceptions().size())));
}

int systemCallsSeen = 0;
void CountSystemCall(TerminalMachine&) { ++systemCallsSeen; }
void CountLibraryCall(TerminalMachine&, uint8_t) { ++systemCallsSeen; }

// SYSTEM advances by the length that the system-call table gives the call; the stack is the
// call's own business (the handlers here leave it alone).
TEST_F(InstructionTableTest, SystemAdvancesByTheLengthOfItsCall) {
    const struct {
        uint8_t call;
        bool library;
    } calls[] = {{0x00, false}, {0x42, false}, {0x58, false}, {0x88, false}, {0x9B, false},
                 {0xA7, false}, {0xAC, false}, {0xC0, true},  {0xD0, true}};
    for (const auto& c : calls) {
        SCOPED_TRACE(SystemCallTable[c.call].name);
        if (c.library)
            ASSERT_TRUE(RegisterLibraryCall(c.call, CountLibraryCall));
        else
            ASSERT_TRUE(RegisterSystemCall(c.call, CountSystemCall));
        std::vector<uint8_t> instruction{uint8_t(Opcode::SYSTEM), c.call};
        if (SystemCallTable[c.call].length == 3) instruction.push_back(0x00);
        systemCallsSeen = 0;
        const Effect e = RunOnce(instruction);
        ASSERT_EQ(e.error, "");
        EXPECT_EQ(systemCallsSeen, 1);
        EXPECT_EQ(e.pcAdvance, int(SystemCallTable[c.call].length));
        EXPECT_EQ(e.stackChange, 0);
        if (c.library)
            RegisterLibraryCall(c.call, nullptr);
        else
            RegisterSystemCall(c.call, nullptr);
    }
}

}  // namespace
