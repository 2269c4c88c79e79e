// The sequences that the run loop's fast loop runs as one step: each must leave the outcome,
// the registers and every byte of memory as the instructions run one at a time (a trap hook
// makes the run loop take them so), at every stack limit around the sequence's needs, with
// overflow checking on and off; and the results worked out by hand.
#include <cstring>
#include <functional>

#include "testsupport/MachineTestSupport.h"

using pcode::Opcode;
using namespace machine;
using namespace testsupport;

namespace {

// Lets every instruction run: only its presence matters, which makes each run alone.
struct EveryInstruction : TrapHook {
    cardcomm::ExecutionState Check(uint32_t, cardcomm::ExecutionState) override {
        return cardcomm::esContinue;
    }
};

class FusedStepTest : public MachineTest {
protected:
    // Runs the program in this test's machine and, one instruction at a time, in a second one,
    // with the stack limit and the overflow switch given; expects the same outcome, PC, SP, FP
    // and memory. Returns the outcome.
    std::string RunBothWays(const Assembler& a, uint16_t limit, bool overflowCheck) {
        TestMachine single;
        TestConsole singleConsole;
        std::vector<uint8_t> singleCode;
        Prepare(single, singleConsole);
        Load(single, a, singleCode);
        Load(a);
        // The same memory in both: a run leaves the stack below the RAM area, which Reset keeps.
        std::memcpy(m.memory, single.memory, VQBasicMachine::MemorySize);
        for (TestMachine* machine : {&m, &single}) {
            machine->stackLimit = limit;
            machine->overflowCheck = overflowCheck;
        }
        EveryInstruction hook;
        single.trap.SetHook(&hook);
        const std::string fast = Run();
        std::string oneByOne;
        try {
            single.Run();
        } catch (const cardcomm::FatalError& e) {
            oneByOne = e.text;
        }
        EXPECT_EQ(fast, oneByOne);
        EXPECT_EQ(m.pc, single.pc);
        EXPECT_EQ(m.sp, single.sp);
        EXPECT_EQ(m.fp, single.fp);
        // memcmp first: a loop over every byte was most of the test's time under the sanitizers.
        if (std::memcmp(m.memory, single.memory, VQBasicMachine::MemorySize) == 0) return fast;
        for (uint32_t i = 0; i < VQBasicMachine::MemorySize; ++i) {
            if (m.memory[i] != single.memory[i]) {
                ADD_FAILURE() << "memory differs at " << i << ": " << int(m.memory[i]) << " against "
                              << int(single.memory[i]) << " one by one";
                break;
            }
        }
        return fast;
    }

    // Runs the program at every stack limit from `low` to `low` + 12 and at the data start, with
    // overflow checking on and off.
    void RunAtEveryLimit(const Assembler& a, uint16_t low) {
        for (bool check : {true, false}) {
            for (uint32_t limit = low; limit <= low + 12u; ++limit) {
                SCOPED_TRACE("limit " + std::to_string(limit) + (check ? " checked" : ""));
                RunBothWays(a, uint16_t(limit), check);
            }
            RunBothWays(a, DataStart, check);
        }
    }
};

// Ends a program: EXIT and room after it, so that the sequences lie before the code's last
// three bytes, where the fast loop runs them.
void Finish(Assembler& a) { a.Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP); }

// Starts a program that pushes the word x by a frame short form: the local at 4 (ENTER at the
// start: FP 4), or the argument below the frame (PUFWF8 in f, which is called with x pushed:
// FP 8).
void PushFrameWord(Assembler& a, int16_t x, bool below, uint8_t locals) {
    if (below) {
        a.OpW(Opcode::PUCWW, uint16_t(x)).JumpTo(Opcode::CALL, "f");
        Finish(a);
        a.Label("f").Op(Opcode::ENTER, locals).Op(Opcode::PUFWF8);
    } else {
        a.Op(Opcode::ENTER, locals);
        a.OpW(Opcode::RDATA, 4).Byte(2).Word(uint16_t(x)).Op(Opcode::PUFW00);
    }
}

// ENTER 4 (FP 4, SP 8) and the dynamic string locals a at 4 and b at 6 set to " ab" and "a"
// (the text lies at `text`): the heap holds two used blocks before the free rest.
void EnterWithTwoStrings(Assembler& a, uint16_t text) {
    a.Data(text, " ab").Op(Opcode::ENTER, 4);
    a.PushRef(3, text).Op(Opcode::PUFSB, 0).Op(Opcode::COPY_S);
    a.PushRef(1, uint16_t(text + 1)).Op(Opcode::PUFSB, 2).Op(Opcode::COPY_S);
}

const Opcode CompareJumps[] = {Opcode::JEQWB, Opcode::JNEWB, Opcode::JLEWB,
                               Opcode::JGTWB, Opcode::JGEWB, Opcode::JLTWB};
const Opcode LongOperations[] = {Opcode::ADDL, Opcode::SUBL, Opcode::MULL, Opcode::DIVL,
                                 Opcode::MODL, Opcode::ANDL, Opcode::ORL,  Opcode::XORL};

TEST_F(FusedStepTest, CallOfAProcedureBeginningWithEnter) {
    // main: ENTER 0 (FP 4, SP 4), CALL f at 2; f: ENTER n, stores SP, LEAVE.
    for (uint8_t locals : {0, 3, 4, 8}) {
        SCOPED_TRACE("locals " + std::to_string(locals));
        Assembler a;
        a.Op(Opcode::ENTER, 0).JumpTo(Opcode::CALL, "f");
        a.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars + 2);
        Finish(a);
        a.Label("f").Op(Opcode::ENTER, locals).Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
        a.Op(Opcode::LEAVE);
        RunAtEveryLimit(a, 4);
        ASSERT_EQ(RunBothWays(a, DataStart, true), "");
        // The caller's FP 4 and the frame's end 10 + n above the return address (which the
        // caller's PUSAB overwrites); SP 10 + n in f and 4 after the return.
        EXPECT_EQ(Word(6), 4);
        EXPECT_EQ(Word(8), 10 + locals);
        EXPECT_EQ(Word(Vars), 10 + locals);
        EXPECT_EQ(Word(Vars + 2), 4);
    }
    // The stack limit 9 stops the ENTER, at its own PC, not the CALL.
    Assembler a;
    a.Op(Opcode::ENTER, 0).JumpTo(Opcode::CALL, "f");
    Finish(a);
    a.Label("f").Op(Opcode::ENTER, 0).Op(Opcode::LEAVE);
    ASSERT_EQ(RunBothWays(a, 9, true), "PCode error 1 at PC=0009");
}

TEST_F(FusedStepTest, FrameWordWithAnIntegerConstant) {
    // ENTER 4 (FP 4, SP 8), the word local at 4 (PUFW00) or the argument below the frame
    // (PUFWF8 in f, called with the word pushed), PUCWB k and ADDW, SUBW or a comparison jump;
    // the result or 1 when the jump falls through is stored at Vars.
    const int16_t values[] = {5, 0x7FFF, -0x8000, -2};
    const uint8_t constants[] = {1, 0xFF, 2};
    const Opcode followers[] = {Opcode::ADDW,  Opcode::SUBW,  Opcode::JEQWB, Opcode::JNEWB,
                                Opcode::JLEWB, Opcode::JGTWB, Opcode::JGEWB, Opcode::JLTWB};
    for (const bool below : {false, true}) {
        for (int16_t x : values) {
            for (uint8_t k : constants) {
                for (Opcode follower : followers) {
                    SCOPED_TRACE(std::to_string(x) + " " + std::to_string(k) + " opcode " +
                                 std::to_string(int(follower)) + (below ? " below" : ""));
                    Assembler a;
                    PushFrameWord(a, x, below, 4);
                    a.Op(Opcode::PUCWB, k);
                    if (follower == Opcode::ADDW || follower == Opcode::SUBW) {
                        a.Op(follower);
                    } else {
                        a.Jump(follower, "taken").Op(Opcode::PUCWB, 1);
                    }
                    a.OpW(Opcode::POEWW, Vars).Label("taken");
                    Finish(a);
                    RunAtEveryLimit(a, below ? 2 : 8);
                    const std::string result = RunBothWays(a, DataStart, true);
                    const int32_t right = int8_t(k);
                    const int32_t exact = follower == Opcode::ADDW ? x + right : x - right;
                    const bool arithmetic = follower == Opcode::ADDW || follower == Opcode::SUBW;
                    if (arithmetic && (exact > 0x7FFF || exact < -0x8000)) {
                        EXPECT_NE(result.find("PCode error 10"), std::string::npos);
                    } else if (arithmetic) {
                        EXPECT_EQ(result, "");
                        EXPECT_EQ(int16_t(Word(Vars)), exact);
                    }
                }
            }
        }
    }
    // FP 18 (SP 14 when ENTER runs): PUFWED reaches FP - 19, 0xFFFF, whose word runs past the
    // memory.
    Assembler wrap;
    wrap.Op(Opcode::ADDSP, 14).Op(Opcode::ENTER, 0).Op(Opcode::PUFWED).Op(Opcode::PUCWB, 1);
    wrap.Op(Opcode::ADDW).OpW(Opcode::POEWW, Vars);
    Finish(wrap);
    EXPECT_EQ(RunBothWays(wrap, DataStart, true), "PCode error 23 at PC=0004");
}

TEST_F(FusedStepTest, FrameWordWidenedIntoALong) {
    // The word local at 4 (ENTER 8: FP 4, SP 12) or the argument below the frame (PUFWF8 in f,
    // called with the word pushed: FP 8, SP 16), CVTWL and POFLxx: into a local, into the stack
    // above the locals (POFL0F), below the frame (POFLFA, FP - 6).
    const int16_t values[] = {5, -2, 0x7FFF, -0x8000};
    const uint8_t stores[] = {0xF4, 0xFF, 0xEF};  // POFL04, POFL0F, POFLFA
    for (const bool below : {false, true}) {
        for (int16_t x : values) {
            for (uint8_t store : stores) {
                SCOPED_TRACE(std::to_string(x) + " store " + std::to_string(store) +
                             (below ? " below" : ""));
                Assembler a;
                PushFrameWord(a, x, below, 8);
                a.Op(Opcode::CVTWL).Byte(store);
                Finish(a);
                RunAtEveryLimit(a, below ? 12 : 8);
            }
        }
    }
    // Worked out: -2 into the local at 8, and the widened word left above SP.
    Assembler widen;
    widen.Op(Opcode::ENTER, 8).OpW(Opcode::RDATA, 4).Byte(2).Word(0xFFFE).Op(Opcode::PUFW00);
    widen.Op(Opcode::CVTWL).Op(Opcode::POFL04);
    Finish(widen);
    ASSERT_EQ(RunBothWays(widen, DataStart, true), "");
    EXPECT_EQ(Long(8), 0xFFFFFFFEu);
    EXPECT_EQ(Long(12), 0xFFFFFFFEu);
    EXPECT_EQ(m.sp, 12);
}

TEST_F(FusedStepTest, ReturnToTheDropOfTheArguments) {
    // main: ENTER 0 (FP 4, SP 4), an argument (SP 6), CALL f, ADDSP s at the return address,
    // SP stored at Vars; f: ENTER 2, LEAVE. s drops the argument, reserves room (zeroed over
    // what f left), or pops below the frame's end (the frame check stops the run).
    // A second ADDSP may follow (room for the next call's result, a drop below the frame's
    // end, room past the limit), or none (-1).
    const uint8_t drops[] = {0xFE, 0x02, 0x06, 0xFC, 0x00};
    const int seconds[] = {-1, 0x04, 0xFE, 0xFA, 0x0A};
    for (uint8_t s : drops) {
        for (int t : seconds) {
            SCOPED_TRACE("ADDSP " + std::to_string(s) + ", then " + std::to_string(t));
            Assembler a;
            a.Op(Opcode::ENTER, 0).Op(Opcode::PUCWB, 7).JumpTo(Opcode::CALL, "f");
            a.Op(Opcode::ADDSP, s);
            if (t >= 0) a.Op(Opcode::ADDSP, uint8_t(t));
            a.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
            Finish(a);
            a.Label("f").Op(Opcode::ENTER, 2).Op(Opcode::LEAVE);
            Finish(a);
            RunAtEveryLimit(a, 6);
        }
    }
    // Worked out: the argument dropped leaves SP at 4; room of 8 bytes is then zeroed over the
    // argument, the return address and the links that f left.
    Assembler drop;
    drop.Op(Opcode::ENTER, 0).Op(Opcode::PUCWB, 7).JumpTo(Opcode::CALL, "f");
    drop.Op(Opcode::ADDSP, 0xFE).Op(Opcode::ADDSP, 8).Op(Opcode::PUSAB, 0);
    drop.OpW(Opcode::POEWW, Vars);
    Finish(drop);
    drop.Label("f").Op(Opcode::ENTER, 2).Op(Opcode::PUCWB, 9).Op(Opcode::POFW00).Op(Opcode::LEAVE);
    Finish(drop);
    ASSERT_EQ(RunBothWays(drop, DataStart, true), "");
    EXPECT_EQ(Word(Vars), 12);
    for (uint32_t i = 4; i < 12; ++i) EXPECT_EQ(m.memory[i], 0) << i;
}

TEST_F(FusedStepTest, TakenJumpToAnAddsp) {
    // ENTER 2 (FP 4, SP 6, the local at 4 zeroed), a word pushed (SP 8), a taken jump to
    // ADDSP s, SP stored at Vars. The jumps: a plain comparison jump, an Integer constant
    // compared, a frame word compared with a constant, COMPL with its jump, JZRWB. s drops the
    // word, gives room (zeroed over what the jump popped), pops below the frame's end (the frame
    // check stops the run) or passes the limit.
    struct Jump {
        std::function<void(Assembler&)> emit;
        const char* name;
    };
    const Jump jumps[] = {
        {[](Assembler& a) { a.OpW(Opcode::PUCWW, 1).OpW(Opcode::PUCWW, 1).Jump(Opcode::JEQWB, "t"); },
         "JEQWB"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 1).Op(Opcode::PUCWB, 2).Jump(Opcode::JLTWB, "t"); },
         "constant JLTWB"},
        {[](Assembler& a) { a.Op(Opcode::PUFW00).Op(Opcode::PUCWB, 0).Jump(Opcode::JGEWB, "t"); },
         "frame word JGEWB"},
        {[](Assembler& a) {
             a.Op(Opcode::PUCWC, 3).Op(Opcode::CVTWL).Op(Opcode::PUCWC, 3).Op(Opcode::CVTWL);
             a.Op(Opcode::COMPL).Jump(Opcode::JLEWB, "t");
         },
         "COMPL JLEWB"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 0).Jump(Opcode::JZRWB, "t"); }, "JZRWB"},
    };
    const uint8_t rooms[] = {0xFE, 0x02, 0x04, 0xF8, 0x00, 0x20};
    for (const Jump& jump : jumps) {
        for (uint8_t s : rooms) {
            SCOPED_TRACE(std::string(jump.name) + ", ADDSP " + std::to_string(s));
            Assembler a;
            a.Op(Opcode::ENTER, 2).Op(Opcode::PUCWB, 7);
            jump.emit(a);
            a.Op(Opcode::EXIT);
            a.Label("t").Op(Opcode::ADDSP, s).Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
            Finish(a);
            RunAtEveryLimit(a, 8);
        }
    }
    // Worked out: room of 4 bytes after the plain JEQWB, which popped its two words 1 from 8 to
    // 11: SP 12, those bytes zeroed.
    Assembler room;
    room.Op(Opcode::ENTER, 2).Op(Opcode::PUCWB, 7);
    room.OpW(Opcode::PUCWW, 1).OpW(Opcode::PUCWW, 1).Jump(Opcode::JEQWB, "t").Op(Opcode::EXIT);
    room.Label("t").Op(Opcode::ADDSP, 4).Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
    Finish(room);
    ASSERT_EQ(RunBothWays(room, DataStart, true), "");
    EXPECT_EQ(Word(Vars), 12);
    for (uint32_t i = 8; i < 12; ++i) EXPECT_EQ(m.memory[i], 0) << i;
}

TEST_F(FusedStepTest, StringInstructionsThatOnlyPopAndPush) {
    // ENTER 0 (FP 4, SP 4: the saved FP at 0 and the frame's end, 4, at 2), the operands pushed,
    // the instruction, SP stored at Vars. With all its operands pushed the pops stay at or above
    // the frame's end; with fewer they reach the frame's links below it, and what the
    // instruction pushes back may write over the end word or leave SP below it (the frame check
    // stops the run).
    constexpr uint16_t Src = Vars + 0x20;
    struct Case {
        std::function<void(Assembler&)> push;
        Opcode op;
        const char* name;
    };
    const auto text = [](Assembler& a) { a.PushRef(3, Src); };
    const auto none = [](Assembler&) {};
    const auto word = [](Assembler& a) { a.Op(Opcode::PUCWB, 2); };
    const Case cases[] = {
        {text, Opcode::LEN_S, "LEN$"},
        {none, Opcode::LEN_S, "LEN$ of the links"},
        {word, Opcode::LEN_S, "LEN$ of the end word"},
        {[=](Assembler& a) { text(a); a.Op(Opcode::PUCWB, 2).Op(Opcode::PUCWB, 1); },
         Opcode::MID_S, "MID$"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 1).Op(Opcode::PUCWB, 1); }, Opcode::MID_S,
         "MID$ of the links"},
        {[=](Assembler& a) { text(a); word(a); }, Opcode::LEFT_S, "LEFT$"},
        {word, Opcode::RIGHT_S, "RIGHT$ of the links"},
        {text, Opcode::RTRIM_S, "RTRIM$"},
        {none, Opcode::LTRIM_S, "LTRIM$ of the links"},
        {text, Opcode::ASC_S, "ASC$"},
        {[=](Assembler& a) { text(a); text(a); }, Opcode::COMP_S, "COMP$"},
        {text, Opcode::COMP_S, "COMP$ with the links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a;
        a.Data(Src, "ab ").Op(Opcode::ENTER, 0);
        c.push(a);
        a.Op(c.op).Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
        Finish(a);
        RunAtEveryLimit(a, 4);
    }
    // Worked out: MID$("ab ", 2, 1) pushes the reference (1, Src + 1) from SP 4: SP 8.
    Assembler mid;
    mid.Data(Src, "ab ").Op(Opcode::ENTER, 0).PushRef(3, Src);
    mid.Op(Opcode::PUCWB, 2).Op(Opcode::PUCWB, 1).Op(Opcode::MID_S);
    mid.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
    Finish(mid);
    ASSERT_EQ(RunBothWays(mid, DataStart, true), "");
    EXPECT_EQ(Word(Vars), 8);
    EXPECT_EQ(Word(4), 1);
    EXPECT_EQ(Word(6), Src + 1);
}

TEST_F(FusedStepTest, StringInstructionBehindItsVariable) {
    // ENTER 4 (FP 4, SP 8: the saved FP at 0, the frame's end, 8, at 2, the dynamic string
    // locals a at 4 and b at 6), then a frame string reference (PUFSB) or address (PUFAB) pushed
    // right before the string instruction that takes it, SP stored at Vars. With all its operands
    // pushed the instruction's pops stay at or above the frame's end; with fewer they reach the
    // links below it (the frame check or a bad heap stops the run).
    constexpr uint16_t Src = Vars + 0x20;
    const auto a4 = [](Assembler& a) { a.Op(Opcode::PUFSB, 0); };
    const auto b6 = [](Assembler& a) { a.Op(Opcode::PUFSB, 2); };
    const auto text = [](Assembler& a) { a.PushRef(3, Src); };
    struct Case {
        std::function<void(Assembler&)> push;
        Opcode op;
        const char* name;
    };
    const Case cases[] = {
        {[=](Assembler& a) { text(a); a4(a); }, Opcode::COPY_S, "COPY$"},
        {[=](Assembler& a) { a4(a); text(a); b6(a); }, Opcode::ADD_S, "ADD$"},
        {[=](Assembler& a) { a.Op(Opcode::PUCWB, 2).Op(Opcode::PUCCB, 'x'); b6(a); },
         Opcode::STRING_S, "STRING$"},
        {[=](Assembler& a) { text(a); b6(a); }, Opcode::UCASE_S, "UCASE$"},
        {[=](Assembler& a) { a4(a); b6(a); }, Opcode::LCASE_S, "LCASE$"},
        {[](Assembler& a) { a.Op(Opcode::PUFAB, 0); }, Opcode::FREE_S, "FREE$"},
        {a4, Opcode::LEN_S, "LEN$"},
        {a4, Opcode::LTRIM_S, "LTRIM$"},
        {[=](Assembler& a) { text(a); a4(a); }, Opcode::COMP_S, "COMP$"},
        {a4, Opcode::ADD_S, "ADD$ of the links"},
        {b6, Opcode::COPY_S, "COPY$ of the links"},
        {a4, Opcode::COMP_S, "COMP$ with the links"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 0).Op(Opcode::PUFAB, 0); }, Opcode::FREE_S,
         "FREE$ above a word"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 0x20).Op(Opcode::POFW00).Op(Opcode::PUFAB, 0); },
         Opcode::FREE_S, "FREE$ of a variable holding no block's address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a;
        EnterWithTwoStrings(a, Src);
        c.push(a);
        a.Op(c.op).Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
        Finish(a);
        RunAtEveryLimit(a, 12);
    }
    // Worked out: b = a + "ab", then a freed; the heap's first block free again.
    Assembler add;
    add.Data(Src, " ab").Op(Opcode::ENTER, 4);
    add.PushRef(3, Src).Op(Opcode::PUFSB, 0).Op(Opcode::COPY_S);
    add.Op(Opcode::PUFSB, 0).PushRef(2, Src + 1).Op(Opcode::PUFSB, 2).Op(Opcode::ADD_S);
    add.Op(Opcode::PUFAB, 0).Op(Opcode::FREE_S);
    add.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
    Finish(add);
    ASSERT_EQ(RunBothWays(add, DataStart, true), "");
    EXPECT_EQ(Word(Vars), 8);
    EXPECT_EQ(Word(4), 0);
    EXPECT_EQ(Word(6), RamHeap + 5);
    EXPECT_EQ(DynamicText(6), " abab");
    EXPECT_EQ(Word(RamHeap), 0x8003);
    EXPECT_EQ(Word(RamHeap + 5), 5);
}

TEST_F(FusedStepTest, ConstantsAndStringInstructionsInARow) {
    // ENTER 4 (FP 4, SP 8: the saved FP at 0, the frame's end, 8, at 2, the dynamic string
    // locals a at 4 and b at 6, a = " ab", b = "a"), then a word constant stored into a local, two
    // word constants in a row, two frame string references in a row, and string instructions
    // right behind them or behind one another; SP stored at Vars. With fewer operands than an
    // instruction takes its pops reach the links below the frame.
    constexpr uint16_t Src = Vars + 0x20;
    struct Case {
        std::function<void(Assembler&)> code;
        const char* name;
    };
    const Case cases[] = {
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 0).Op(Opcode::POFW00); }, "PUCWB POFW00"},
        {[](Assembler& a) { a.Op(Opcode::PUCWC, 0x85).Op(Opcode::POFW01); }, "PUCWC POFW01"},
        {[](Assembler& a) { a.OpW(Opcode::PUCWW, 0x1234).Op(Opcode::POFW02); }, "PUCWW POFW02"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, -3).Op(Opcode::POFW0F); }, "into the stack"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 1).OpW(Opcode::PUCWW, 0x100).Op(Opcode::ADDW); },
         "two constants"},
        {[](Assembler& a) {
             a.Op(Opcode::PUCWC, 1).OpW(Opcode::PUCWW, 0x8001).Op(Opcode::CVTWL);
         },
         "two constants, the second widened"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, -1).Op(Opcode::PUCWC, 0x41).Op(Opcode::CVTWL); },
         "two constants, the second widened to a positive Long"},
        {[](Assembler& a) {
             a.PushRef(3, Src).Op(Opcode::PUCWB, 2).Op(Opcode::PUCWC, 1).Op(Opcode::MID_S);
             a.Op(Opcode::LEN_S);
         },
         "LEN$ of MID$"},
        {[](Assembler& a) {
             a.PushRef(3, Src).Op(Opcode::PUCWB, 1).Op(Opcode::PUCWC, 9).Op(Opcode::MID_S);
             a.Op(Opcode::LEN_S).Op(Opcode::CVTWL);
         },
         "LEN$ of MID$ widened"},
        {[](Assembler& a) {
             a.PushRef(3, Src).Op(Opcode::PUCWB, 0).Op(Opcode::PUCWC, 1).Op(Opcode::MID_S);
             a.Op(Opcode::LEN_S).Op(Opcode::CVTWL);
         },
         "LEN$ of MID$ from 0"},
        {[](Assembler& a) {
             a.Op(Opcode::PUCWB, 2).Op(Opcode::PUCWB, 1).Op(Opcode::MID_S).Op(Opcode::LEN_S);
         },
         "LEN$ of MID$ of the links"},
        {[](Assembler& a) { a.Op(Opcode::PUFSB, 0).Op(Opcode::LEN_S).Op(Opcode::LEN_S); },
         "LEN$ of LEN$"},
        {[](Assembler& a) { a.Op(Opcode::PUFSB, 0).Op(Opcode::PUFSB, 2).Op(Opcode::COMP_S); },
         "COMP$ of two variables"},
        {[](Assembler& a) {
             a.Op(Opcode::PUFSB, 0).Op(Opcode::PUFSB, 2).Op(Opcode::PUFSB, 0).Op(Opcode::ADD_S);
         },
         "ADD$ of two variables into the first"},
        {[](Assembler& a) { a.Op(Opcode::PUFSB, 2).Op(Opcode::PUFSB, 0).Op(Opcode::COPY_S); },
         "COPY$ between two variables"},
        {[](Assembler& a) {
             a.PushRef(3, Src).Op(Opcode::PUFSB, 0).Op(Opcode::PUFSB, 2).Op(Opcode::ADD_S);
         },
         "ADD$ of a text and a variable"},
        {[](Assembler& a) { a.Op(Opcode::PUFSB, 0).Op(Opcode::PUFSB, 2).Op(Opcode::ADDSP, -8); },
         "two variables dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a;
        EnterWithTwoStrings(a, Src);
        c.code(a);
        a.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
        Finish(a);
        RunAtEveryLimit(a, 8);
    }
    // Worked out: b = "a" + " ab" and LEN$(MID$(b, 2, 3)) = 3 stored at Vars; the constant
    // 0x1234 stored into a.
    Assembler worked;
    worked.Data(Src, " ab").Op(Opcode::ENTER, 4);
    worked.PushRef(1, Src + 1).Op(Opcode::PUFSB, 2).Op(Opcode::COPY_S);
    worked.Op(Opcode::PUFSB, 2).PushRef(3, Src).Op(Opcode::PUFSB, 2).Op(Opcode::ADD_S);
    worked.Op(Opcode::PUFSB, 2).Op(Opcode::PUCWB, 2).Op(Opcode::PUCWB, 3).Op(Opcode::MID_S);
    worked.Op(Opcode::LEN_S).OpW(Opcode::POEWW, Vars);
    worked.OpW(Opcode::PUCWW, 0x1234).Op(Opcode::POFW00);
    Finish(worked);
    ASSERT_EQ(RunBothWays(worked, DataStart, true), "");
    EXPECT_EQ(Word(Vars), 3);
    EXPECT_EQ(DynamicText(6), "a ab");
    EXPECT_EQ(Word(4), 0x1234);
    EXPECT_EQ(m.sp, 8);
}

TEST_F(FusedStepTest, LongSumNarrowedToAByte) {
    // ENTER 4 (FP 4, SP 8), then ADDL, CVTLW and CVTWC (Chr$ of a sum) on two Longs, or on one
    // with the links below the frame as the other; SP stored at Vars. Sums that fit a byte
    // (-256 to 255), that fit a word only, that fit neither, and an ADDL that overflows.
    const struct {
        int32_t left, right;
        bool one;  // only the right Long pushed
    } cases[] = {
        {65, 3, false},       {255, 0, false},          {-256, 0, false},   {256, 0, false},
        {-257, 0, false},     {30000, 5000, false},     {0x7FFFFFFF, 1, false}, {-40000, 100, false},
        {7, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " + " + std::to_string(c.right) +
                     (c.one ? ", one Long" : ""));
        Assembler a;
        a.Long(Vars + 8, uint32_t(c.left)).Long(Vars + 12, uint32_t(c.right));
        a.Op(Opcode::ENTER, 4);
        if (!c.one) a.OpW(Opcode::PUELW, Vars + 8);
        a.OpW(Opcode::PUELW, Vars + 12).Op(Opcode::ADDL).Op(Opcode::CVTLW).Op(Opcode::CVTWC);
        a.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
        Finish(a);
        RunAtEveryLimit(a, 8);
    }
    // Worked out: 65 + 3 is the byte 68 on top of the stack, SP 9.
    Assembler worked;
    worked.Long(Vars + 8, 65).Long(Vars + 12, 3).Op(Opcode::ENTER, 4);
    worked.OpW(Opcode::PUELW, Vars + 8).OpW(Opcode::PUELW, Vars + 12);
    worked.Op(Opcode::ADDL).Op(Opcode::CVTLW).Op(Opcode::CVTWC);
    Finish(worked);
    ASSERT_EQ(RunBothWays(worked, DataStart, true), "");
    EXPECT_EQ(m.sp, 9);
    EXPECT_EQ(m.memory[8], 68);
}

// ENTER 6 (FP 4, SP 10: the dynamic string locals s at 4, t1 at 6 and t2 at 8), then `passes`
// times what the compiler makes of s = "abc" + Chr$(c) + "abc": t1 and t2 emptied, t2 = Chr$(c),
// t1 = "abc" + t2, t2 freed, s = t1 + "abc", t1 freed. From the second whole-chain free on the
// RAM heap's chain is known.
void EnterWithConcatenations(Assembler& a, uint16_t text, int passes) {
    a.Data(text, "abc").Op(Opcode::ENTER, 6);
    for (int pass = 0; pass < passes; ++pass) {
        a.Op(Opcode::PUCWB, 0).Op(Opcode::POFW02).PushRef(3, text);
        a.Op(Opcode::PUCWB, 0).Op(Opcode::POFW04);
        a.Op(Opcode::PUCWB, 1).Op(Opcode::PUCCB, uint8_t('x' + pass)).Op(Opcode::PUFSB, 4);
        a.Op(Opcode::STRING_S).Op(Opcode::PUFSB, 4).Op(Opcode::PUFSB, 2).Op(Opcode::ADD_S);
        a.Op(Opcode::PUFAB, 4).Op(Opcode::FREE_S);
        a.Op(Opcode::PUFSB, 2).PushRef(3, text).Op(Opcode::PUFSB, 0).Op(Opcode::ADD_S);
        a.Op(Opcode::PUFAB, 2).Op(Opcode::FREE_S);
    }
}

TEST_F(FusedStepTest, VariableFreedBehindAStringStore) {
    // A string store and then a frame variable's address pushed and freed (PUFAB, FREE$), with
    // the RAM heap's chain walked (no pass before) and known (two passes before), SP stored at
    // Vars. The variables below the frame hold its links: freeing one writes over them, which
    // the frame check finds, or frees a block that is none.
    constexpr uint16_t Src = Vars + 0x20;
    struct Case {
        std::function<void(Assembler&)> code;
        const char* name;
    };
    const auto freeAt = [](int8_t offset) {
        return [=](Assembler& a) { a.Op(Opcode::PUFAB, uint8_t(offset)).Op(Opcode::FREE_S); };
    };
    const auto concatenation = [](Assembler& a) {
        a.Op(Opcode::PUFSB, 0).PushRef(3, Src).Op(Opcode::PUFSB, 2).Op(Opcode::ADD_S);
    };
    const Case cases[] = {
        {[=](Assembler& a) { concatenation(a); freeAt(0)(a); }, "ADD$, its left operand freed"},
        {[=](Assembler& a) { concatenation(a); freeAt(2)(a); }, "ADD$, its destination freed"},
        {[=](Assembler& a) { concatenation(a); freeAt(4)(a); }, "ADD$, an empty variable freed"},
        {[=](Assembler& a) { concatenation(a); freeAt(0)(a); freeAt(2)(a); }, "two frees"},
        {[=](Assembler& a) { concatenation(a); freeAt(-2)(a); }, "the frame's end freed"},
        {[=](Assembler& a) { concatenation(a); freeAt(-4)(a); }, "the saved FP freed"},
        {[=](Assembler& a) { concatenation(a); freeAt(-6)(a); }, "below the links"},
        {[=](Assembler& a) {
             a.Op(Opcode::PUFSB, 0).Op(Opcode::PUFSB, 4).Op(Opcode::COPY_S);
             freeAt(0)(a);
         },
         "COPY$, its source freed"},
        {[=](Assembler& a) {
             a.Op(Opcode::PUCWB, 2).Op(Opcode::PUCCB, 'q').Op(Opcode::PUFSB, 4);
             a.Op(Opcode::STRING_S);
             freeAt(4)(a);
         },
         "STRING$, its destination freed"},
        {[=](Assembler& a) {
             a.Op(Opcode::PUFSB, 0).Op(Opcode::LEN_S).Op(Opcode::ADDSP, -2);
             freeAt(0)(a);
         },
         "LEN$, its operand freed"},
        {[=](Assembler& a) { concatenation(a); a.Op(Opcode::PUFAB, 0).Op(Opcode::LEN_S); },
         "ADD$ and a variable's address taken as a string"},
    };
    for (const int passes : {0, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", passes before: " + std::to_string(passes));
            Assembler a;
            EnterWithConcatenations(a, Src, passes);
            c.code(a);
            a.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
            Finish(a);
            RunAtEveryLimit(a, 10);
        }
    }
    // Worked out, three passes: each leaves t2's block free (1 byte) and t1's block behind it
    // free too, merged into one free block of 7 bytes at the heap's start; s's block follows and
    // the rest of the heap is free behind it. The freed blocks keep their bytes.
    Assembler worked;
    EnterWithConcatenations(worked, Src, 3);
    worked.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);
    Finish(worked);
    ASSERT_EQ(RunBothWays(worked, DataStart, true), "");
    EXPECT_EQ(Word(Vars), 10);
    EXPECT_EQ(Word(4), RamHeap + 9);
    EXPECT_EQ(Word(6), 0);
    EXPECT_EQ(Word(8), 0);
    EXPECT_EQ(DynamicText(4), "abczabc");
    EXPECT_EQ(Word(RamHeap), 0x8007);
    EXPECT_EQ(m.memory[RamHeap + 2], 'z');
    EXPECT_EQ(Word(RamHeap + 3), 0x8004);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.memory) + RamHeap + 5, 4), "abcz");
    EXPECT_EQ(Word(RamHeap + 18) & 0x8000, 0x8000);
}

TEST_F(FusedStepTest, LongOperationStoredIntoTheFrame) {
    // ENTER 8 (FP 4, SP 12), Longs a at 4 and b at 8, pushed by their addresses, an operation
    // and POFLxx: into a local, into the stack above the locals, below the frame (FP - 6 lies
    // past the memory's end for the outermost frame).
    const int32_t pairs[][2] = {{7, 3},           {-7, 2},          {0x7FFFFFFF, 1},
                                {INT32_MIN, -1},  {5, 0},           {0x12345678, 0x0F0F0F0F}};
    const uint8_t stores[] = {0xF0, 0xF4, 0xFF, 0xEF};  // POFL00, POFL04, POFL0F, POFLFA
    for (const auto& pair : pairs) {
        for (Opcode operation : LongOperations) {
            for (uint8_t store : stores) {
                SCOPED_TRACE(std::to_string(pair[0]) + " " + std::to_string(pair[1]) + " opcode " +
                             std::to_string(int(operation)) + " store " + std::to_string(store));
                Assembler a;
                a.Op(Opcode::ENTER, 8).Long(4, uint32_t(pair[0])).Long(8, uint32_t(pair[1]));
                a.OpW(Opcode::PUELW, 4).OpW(Opcode::PUELW, 8).Op(operation).Byte(store);
                Finish(a);
                RunAtEveryLimit(a, 12);
            }
        }
    }
    // Worked out: 7 - 3 into the local at 8.
    Assembler sub;
    sub.Op(Opcode::ENTER, 8).Long(4, 7).Long(8, 3);
    sub.OpW(Opcode::PUELW, 4).OpW(Opcode::PUELW, 8).Op(Opcode::SUBL).Op(Opcode::POFL04);
    Finish(sub);
    ASSERT_EQ(RunBothWays(sub, DataStart, true), "");
    EXPECT_EQ(Long(8), 4u);
    EXPECT_EQ(Long(12), 4u);  // the result, popped, stays above SP
    EXPECT_EQ(Long(16), 3u);  // and the right operand above it

    // The left operand lies below the frame's end: ADDL pops the frame's links (0 and 4) and
    // pushes back their sum, 4, which leaves the frame's end as it was; the store then pops
    // below it and the frame check stops the run.
    Assembler below;
    below.Op(Opcode::ENTER, 0).OpW(Opcode::PUELW, Vars).Op(Opcode::ADDL).Op(Opcode::POFL00);
    Finish(below);
    EXPECT_EQ(RunBothWays(below, DataStart, true),
              "Internal error: Frame boundary violation in Terminal program at PC=0006");
}

TEST_F(FusedStepTest, LongLocalWithALocalOrAConstant) {
    // ENTER 16 (FP 4, SP 20), a at 4 and b at 8; PUFL00 with PUFL04 (or PUFL0F, which reads
    // the stack from 19, where the first push has just written) or a word constant and CVTWL,
    // an operation, then POFL08 or a store to Vars.
    const int32_t pairs[][2] = {{1000005, 1000}, {-7, 3}, {0x7FFFFFFF, 1}, {INT32_MIN, -1}, {5, 0}};
    struct Right {
        std::function<void(Assembler&)> push;
        const char* name;
    };
    const Right rights[] = {
        {[](Assembler& a) { a.Op(Opcode::PUFL04); }, "b"},
        {[](Assembler& a) { a.Byte(0xBF); }, "PUFL0F"},
        {[](Assembler& a) { a.OpW(Opcode::PUCWW, 1000).Op(Opcode::CVTWL); }, "1000"},
        {[](Assembler& a) { a.Op(Opcode::PUCWB, 0xFF).Op(Opcode::CVTWL); }, "-1"},
        {[](Assembler& a) { a.Op(Opcode::PUCWC, 0xFF).Op(Opcode::CVTWL); }, "255"},
        {[](Assembler& a) { a.Op(Opcode::PUCWC, 0).Op(Opcode::CVTWL); }, "0"},
    };
    for (const auto& pair : pairs) {
        for (const Right& right : rights) {
            for (Opcode operation : LongOperations) {
                for (bool local : {true, false}) {
                    SCOPED_TRACE(std::to_string(pair[0]) + " " + right.name + " opcode " +
                                 std::to_string(int(operation)) + (local ? " POFL08" : ""));
                    Assembler a;
                    a.Op(Opcode::ENTER, 16).Long(4, uint32_t(pair[0])).Long(8, uint32_t(pair[1]));
                    a.Op(Opcode::PUFL00);
                    right.push(a);
                    a.Op(operation);
                    if (local)
                        a.Op(Opcode::POFL08);
                    else
                        a.OpW(Opcode::POELW, Vars);
                    Finish(a);
                    RunAtEveryLimit(a, 20);
                }
            }
        }
    }
    // Worked out: 1000005 Mod 1000 into the local at 8, and the widened constant above SP.
    Assembler mod;
    mod.Op(Opcode::ENTER, 16).Long(4, 1000005).Op(Opcode::PUFL00).OpW(Opcode::PUCWW, 1000);
    mod.Op(Opcode::CVTWL).Op(Opcode::MODL).Op(Opcode::POFL04);
    Finish(mod);
    ASSERT_EQ(RunBothWays(mod, DataStart, true), "");
    EXPECT_EQ(Long(8), 5u);
    EXPECT_EQ(Long(24), 1000u);
    EXPECT_EQ(m.sp, 20);
}

TEST_F(FusedStepTest, ForLoopEnd) {
    // ENTER 4, the counter at 4 set to `start`, then the loop: a pass count at Vars, then the
    // counter's increment and its comparison with the Long constant k and the jump back. The
    // same with a NOP after the increment, which leaves the comparison a step of its own.
    struct Constant {
        int32_t k;
        std::function<void(Assembler&)> push;
    };
    const Constant constants[] = {
        {10, [](Assembler& a) { a.Op(Opcode::PUCWC, 0).OpW(Opcode::PUCWW, 10); }},
        {10, [](Assembler& a) { a.Op(Opcode::PUCWB, 10).Op(Opcode::CVTWL); }},
        {-16, [](Assembler& a) { a.OpW(Opcode::PUCWW, 0xFFF0).Op(Opcode::CVTWL); }},
        {-16, [](Assembler& a) { a.Op(Opcode::PUCWB, 0xFF).OpW(Opcode::PUCWW, 0xFFF0); }},
        {0x98967F, [](Assembler& a) { a.Op(Opcode::PUCWC, 0x98).OpW(Opcode::PUCWW, 0x967F); }},
    };
    for (const Constant& c : constants) {
        for (const int32_t start : {c.k - 3, c.k, int32_t(0x7FFFFFFD)}) {
            for (Opcode jump : CompareJumps) {
                // Loops that would run through every Long.
                if (jump == Opcode::JNEWB && start >= c.k) continue;
                if ((jump == Opcode::JGTWB || jump == Opcode::JGEWB) && start == c.k) continue;
                for (bool apart : {false, true}) {
                    SCOPED_TRACE(std::to_string(c.k) + " from " + std::to_string(start) +
                                 " opcode " + std::to_string(int(jump)) + (apart ? " apart" : ""));
                    Assembler a;
                    a.Op(Opcode::ENTER, 4).Long(4, uint32_t(start)).Label("loop");
                    a.OpW(Opcode::PUEWW, Vars).Op(Opcode::INCW).OpW(Opcode::POEWW, Vars);
                    a.Op(Opcode::PUFL00).Op(Opcode::INCL).Op(Opcode::POFL00);
                    if (apart) a.Op(Opcode::NOP);
                    a.Op(Opcode::PUFL00);
                    c.push(a);
                    a.Op(Opcode::COMPL).Jump(jump, "loop");
                    Finish(a);
                    RunAtEveryLimit(a, 8);
                }
            }
        }
    }
    // Worked out: For i = 1 To 10 passes ten times and leaves i at 11.
    Assembler count;
    count.Op(Opcode::ENTER, 4).Long(4, 1).Label("loop");
    count.OpW(Opcode::PUEWW, Vars).Op(Opcode::INCW).OpW(Opcode::POEWW, Vars);
    count.Op(Opcode::PUFL00).Op(Opcode::INCL).Op(Opcode::POFL00).Op(Opcode::PUFL00);
    count.Op(Opcode::PUCWB, 10).Op(Opcode::CVTWL).Op(Opcode::COMPL).Jump(Opcode::JLEWB, "loop");
    Finish(count);
    ASSERT_EQ(RunBothWays(count, DataStart, true), "");
    EXPECT_EQ(Word(Vars), 10);
    EXPECT_EQ(Long(4), 11u);
    EXPECT_EQ(Word(8), 1);  // the order of 11 against 10, popped by the jump
    EXPECT_EQ(Long(12), 10u);
    // The increment past the largest Long.
    Assembler last;
    last.Op(Opcode::ENTER, 4).Long(4, 0x7FFFFFFF).Op(Opcode::PUFL00).Op(Opcode::INCL);
    last.Op(Opcode::POFL00).Op(Opcode::PUFL00).Op(Opcode::PUCWB, 10).Op(Opcode::CVTWL);
    last.Op(Opcode::COMPL).Jump(Opcode::JLEWB, "end").Label("end");
    Finish(last);
    EXPECT_EQ(RunBothWays(last, DataStart, true), "PCode error 10 at PC=000B");
}

}  // namespace
