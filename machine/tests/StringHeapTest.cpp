#include <cstring>
#include <functional>
#include <random>

#include "machine/RunTimeEnvironment.h"
#include "pcode/SystemCallTable.h"
#include "testsupport/MachineTestSupport.h"

using cardcomm::pcBadStringCall;

using namespace testsupport;

using pcode::Opcode;
using namespace machine;

namespace {

class StringHeapTest : public MachineTest {
protected:
    // The RAM heap's headers from its start, as (size, flags) words.
    std::vector<uint16_t> RamHeapHeaders() { return Headers(RamHeap, RamEnd, false); }
    std::vector<uint16_t> EepromHeapHeaders() { return Headers(EepromHeap, EepromEnd, true); }
    std::vector<uint16_t> Headers(uint32_t h, uint32_t end, bool eeprom) {
        std::vector<uint16_t> headers;
        while (h < end) {
            const uint16_t header = Word(h);
            headers.push_back(header);
            h += 2 + ((header & 0x8000) || !eeprom ? header & 0x7FFF : header & 0x3FFF);
        }
        EXPECT_EQ(h, end);
        return headers;
    }
    static constexpr uint16_t S = Vars;          // dynamic string variables
    static constexpr uint16_t T = Vars + 2;
    static constexpr uint16_t Fixed = Vars + 0x10;  // fixed-length 4-byte string
    static constexpr uint16_t Src = Vars + 0x20;    // source texts
};

TEST_F(StringHeapTest, ConcatenationAllocatesAndReleasesHeapBlocks) {
    Assembler a;
    a.Data(Src, "Hello, world");
    a.PushRef(5, Src).PushVar(S).Op(Opcode::COPY_S);               // S = "Hello"
    a.PushVar(S).PushRef(7, Src + 5).PushVar(T).Op(Opcode::ADD_S);  // T = S + ", world"
    a.PushVar(T).PushRef(1, Src + 11).PushVar(T).Op(Opcode::ADD_S);  // T = T + "d": in place
    a.Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(DynamicText(S), "Hello");
    EXPECT_EQ(DynamicText(T), "Hello, worldd");
    // T's first block was freed and merged with the free rest, where its new block then began.
    EXPECT_EQ(RamHeapHeaders(),
              (std::vector<uint16_t>{5, 13, uint16_t(0x8000 | (0x1000 - 2 - 7 - 15))}));
    EXPECT_EQ(Word(S), RamHeap);

    // Storing an empty text frees the block; FREE$ frees the other; the heap is whole again.
    Assembler b;
    b.PushRef(0, 0).PushVar(S).Op(Opcode::COPY_S);
    b.OpW(Opcode::PUCWW, T).Op(Opcode::FREE_S);
    b.PushVar(S).Op(Opcode::LEN_S).OpW(Opcode::POEWW, Vars + 4).Op(Opcode::EXIT);
    program = b.Build();
    m.code = program.data();
    m.codeLength = uint32_t(program.size());
    m.pc = 0;
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Word(S), 0);
    EXPECT_EQ(Word(T), 0);
    EXPECT_EQ(Word(Vars + 4), 0);
    EXPECT_EQ(RamHeapHeaders(), (std::vector<uint16_t>{0x8FFE}));
}

TEST_F(StringHeapTest, FullRamHeapOverflowsIntoTemporaryEepromBlocksUntilReset) {
    // The RAM heap's only free block has exactly the requested size + 1 bytes.
    Assembler a;
    a.Data(Src, "abcd");
    a.PushRef(4, Src).PushVar(S).Op(Opcode::COPY_S).Op(Opcode::EXIT);
    Load(a);
    m.WriteWord(RamHeap, 0x7FFF & (0x1000 - 2 - 7));  // used
    m.WriteWord(RamEnd - 7, 0x8005);                  // free, 5 bytes
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Word(S), EepromHeap);
    EXPECT_EQ(EepromHeapHeaders()[0], 0x4004);  // used, temporary, 4 bytes
    EXPECT_TRUE(m.IsTemporaryEepromBlock(EepromHeap + 3));
    m.Reset(false);
    EXPECT_EQ(EepromHeapHeaders(), (std::vector<uint16_t>{0x8000 | (0x800 - 2)}));
}

TEST_F(StringHeapTest, EepromVariablesGetPermanentBlocksThatSurviveReset) {
    const uint16_t E = EepromStart + 0x10;
    Assembler a;
    a.Data(Src, "keep");
    a.PushRef(4, Src).PushVar(E).Op(Opcode::COPY_S).Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    m.Reset(false);
    EXPECT_EQ(EepromHeapHeaders()[0], 4);
    EXPECT_EQ(DynamicText(E), "keep");
}

TEST_F(StringHeapTest, VariablesInTemporaryEepromBlocksGetRamBlocks) {
    // A string variable inside a block that a RAM allocation placed in the EEPROM heap.
    const uint16_t variable = EepromHeap + 2;
    Assembler a;
    a.Data(Src, "ab").PushRef(2, Src).PushVar(variable).Op(Opcode::COPY_S).Op(Opcode::EXIT);
    Load(a);
    m.WriteWord(EepromHeap, 0x4000 | 4);
    m.WriteWord(EepromHeap + 6, 0x8000 | (EepromEnd - EepromHeap - 8));
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Word(variable), RamHeap);
    EXPECT_EQ(DynamicText(variable), "ab");
}

TEST_F(StringHeapTest, OutOfMemoryEmptiesTheDestination) {
    // 0x3000 bytes fit in neither heap.
    Assembler a;
    a.Data(Src, "abcdef");
    a.PushRef(2, Src).PushVar(S).Op(Opcode::COPY_S);
    a.OpW(Opcode::PUCWW, 0x3000).Op(Opcode::PUCCB, 'x').PushVar(S).Op(Opcode::STRING_S);
    a.Op(Opcode::EXIT);
    Load(a);
    EXPECT_EQ(Run(), "PCode error 14 at PC=001C");
    EXPECT_EQ(Word(S), 0);
    EXPECT_EQ(RamHeapHeaders(), (std::vector<uint16_t>{0x8FFE}));
}

TEST_F(StringHeapTest, FixedLengthDestinationsAreCutOrPadded) {
    Assembler a;
    a.Data(Src, "0123456789");
    a.PushRef(10, Src).PushRef(4, Fixed).Op(Opcode::COPY_S);
    a.OpW(Opcode::PUELW, Fixed).OpW(Opcode::POELW, Vars + 8);  // keep the first result
    a.PushRef(2, Src + 5).PushRef(4, Fixed).Op(Opcode::COPY_S);
    a.Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Text(Vars + 8, 4), "0123");
    EXPECT_EQ(Text(Fixed, 4), std::string("56\0\0", 4));
}

TEST_F(StringHeapTest, DoubleFreeAndBrokenChainsStopTheRun) {
    Assembler a;
    a.Data(Src, "ab");
    a.PushRef(2, Src).PushVar(S).Op(Opcode::COPY_S);
    a.OpW(Opcode::PUEWW, S).OpW(Opcode::POEWW, T);  // two variables share one block
    a.OpW(Opcode::PUCWW, S).Op(Opcode::FREE_S).OpW(Opcode::PUCWW, T).Op(Opcode::FREE_S);
    a.Op(Opcode::EXIT);
    Load(a);
    EXPECT_EQ(Run(), "Attempt to free a RAM block twice in Terminal program");

    Load(a);
    m.WriteWord(RamHeap, 0x8000 | 0x1000);  // the chain runs past the RAM end
    EXPECT_EQ(Run(), "Invalid RAM heap in Terminal program");

    // A variable that points into the middle of a block is not freed.
    Assembler b;
    b.Data(Src, "abcd");
    b.PushRef(4, Src).PushVar(S).Op(Opcode::COPY_S);
    b.OpW(Opcode::PUCWW, RamHeap + 2).OpW(Opcode::POEWW, T);
    b.OpW(Opcode::PUCWW, T).Op(Opcode::FREE_S).Op(Opcode::EXIT);
    Load(b);
    EXPECT_EQ(Run(), "Invalid RAM heap in Terminal program");
    EXPECT_EQ(Word(RamHeap), 4);
}

TEST_F(StringHeapTest, FreeingMergesEveryRunOfFreeBlocks) {
    // Heaps written by hand, then T's block freed: the merge joins the freed block with its free
    // neighbours and every other run of free blocks in the heap.
    const struct {
        std::vector<uint16_t> headers;  // the heap from its start; the last block runs to the end
        uint16_t freed;                 // header address of T's block
        std::vector<uint16_t> after;
    } cases[] = {
        // Two free blocks before a used one, far from the freed block.
        {{0x8002, 0x8002, 0x0004, 0x0004}, 0x200E, {0x8006, 0x0004, 0x8FF0}},
        // Two free blocks right before the freed block.
        {{0x0002, 0x8002, 0x8002, 0x0004, 0x0004}, 0x200C, {0x0002, 0x800C, 0x0004, 0x8FE6}},
        // The first block.
        {{0x0004, 0x8002, 0x0002}, 0x2000, {0x8008, 0x0002, 0x8FF0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freed);
        Assembler a;
        a.OpW(Opcode::PUCWW, T).Op(Opcode::FREE_S).Op(Opcode::EXIT);
        Load(a);
        uint32_t h = RamHeap;
        for (uint16_t header : c.headers) {
            m.WriteWord(h, header);
            h += 2 + (header & 0x7FFF);
        }
        m.WriteWord(h, uint16_t(0x8000 | (RamEnd - h - 2)));
        m.WriteWord(T, c.freed);
        ASSERT_EQ(Run(), "");
        EXPECT_EQ(Word(T), 0);
        EXPECT_EQ(RamHeapHeaders(), c.after);
    }
}

struct FunctionCase {
    const char* name;
    std::vector<int16_t> arguments;  // pushed after the string reference
    Opcode op;
    const char* result;               // nullptr: the error below
    uint8_t error;
};

TEST_F(StringHeapTest, FunctionsReturnReferencesIntoTheSource) {
    const FunctionCase cases[] = {
        {"MID$ 2,3", {2, 3}, Opcode::MID_S, "bcd", 0},
        {"MID$ 4,9", {4, 9}, Opcode::MID_S, "de", 0},
        {"MID$ past end", {6, 1}, Opcode::MID_S, "", 0},
        {"MID$ start 0", {0, 1}, Opcode::MID_S, nullptr, pcBadStringCall},
        {"MID$ negative count", {1, -1}, Opcode::MID_S, nullptr, pcBadStringCall},
        {"LEFT$ 2", {2}, Opcode::LEFT_S, "ab", 0},
        {"LEFT$ 9", {9}, Opcode::LEFT_S, "abcde", 0},
        {"LEFT$ -1", {-1}, Opcode::LEFT_S, nullptr, pcBadStringCall},
        {"RIGHT$ 2", {2}, Opcode::RIGHT_S, "de", 0},
        {"RIGHT$ 0", {0}, Opcode::RIGHT_S, "", 0},
    };
    for (const FunctionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a;
        a.Data(Src, "abcde").PushRef(5, Src);
        for (int16_t v : c.arguments) a.OpW(Opcode::PUCWW, uint16_t(v));
        a.Op(c.op).PushVar(S).Op(Opcode::COPY_S).Op(Opcode::EXIT);
        Load(a);
        const std::string failure = Run();
        if (c.result) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(DynamicText(S), c.result);
        } else {
            EXPECT_EQ(PCodeError(), c.error);
        }
    }
}

TEST_F(StringHeapTest, TrimCaseRepeatAscLenAndCompare) {
    Assembler a;
    a.Data(Src, std::string("  a b\0 ", 7));
    a.PushRef(7, Src).Op(Opcode::LTRIM_S).PushVar(S).Op(Opcode::COPY_S);
    a.PushRef(7, Src).Op(Opcode::RTRIM_S).PushVar(T).Op(Opcode::COPY_S);
    a.PushRef(2, Src).Op(Opcode::LTRIM_S).Op(Opcode::LEN_S).OpW(Opcode::POEWW, Vars + 4);
    a.Data(Src + 8, "MiXed1").PushRef(6, Src + 8).PushRef(6, Vars + 0x30).Op(Opcode::UCASE_S);
    a.PushRef(6, Src + 8).PushRef(6, Vars + 0x38).Op(Opcode::LCASE_S);
    a.OpW(Opcode::PUCWW, 3).Op(Opcode::PUCCB, '*').PushRef(5, Vars + 0x40).Op(Opcode::STRING_S);
    a.PushRef(6, Src + 8).Op(Opcode::ASC_S).OpW(Opcode::POECW, Vars + 6);
    a.Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(DynamicText(S), std::string("a b\0 ", 5));
    EXPECT_EQ(DynamicText(T), "  a b");
    EXPECT_EQ(Word(Vars + 4), 0);
    EXPECT_EQ(Text(Vars + 0x30, 6), "MIXED1");
    EXPECT_EQ(Text(Vars + 0x38, 6), "mixed1");
    EXPECT_EQ(Text(Vars + 0x40, 5), std::string("***\0\0", 5));
    EXPECT_EQ(m.ReadByte(Vars + 6), 'M');

    Assembler empty;
    empty.PushRef(0, 0).Op(Opcode::ASC_S).Op(Opcode::EXIT);
    Load(empty);
    EXPECT_EQ(Run(), "PCode error 13 at PC=0006");

    struct Compare {
        std::string left, right;
        int16_t result;
    };
    for (const Compare& c : {Compare{"AB", "ABC", -1}, Compare{"", "", 0}, Compare{"b", "a", 1},
                             Compare{"\xFF", "a", 1}, Compare{"", "a", -1}, Compare{"x", "", 1}}) {
        Assembler cmp;
        cmp.Data(Src, c.left).Data(Src + 8, c.right);
        cmp.PushRef(uint16_t(c.left.size()), Src).PushRef(uint16_t(c.right.size()), Src + 8);
        cmp.Op(Opcode::COMP_S).OpW(Opcode::POELW, Vars + 8).Op(Opcode::EXIT);
        Load(cmp);
        ASSERT_EQ(Run(), "");
        EXPECT_EQ(Long(Vars + 8), uint32_t(uint16_t(c.result)) << 16) << c.left << "/" << c.right;
    }
}

TEST_F(StringHeapTest, LongestStrings) {
    // Two 10,000-byte texts: the sum is cut to the longest string; a dynamic string keeps the
    // 14 bits of length its header can hold.
    Assembler a;
    a.OpW(Opcode::PUCWW, 10000).Op(Opcode::PUCCB, 'a').PushVar(S).Op(Opcode::STRING_S);
    a.PushVar(S).PushVar(S).PushRef(16384, 0xA000).Op(Opcode::ADD_S);
    a.PushVar(S).PushVar(S).PushVar(T).Op(Opcode::ADD_S);
    a.Op(Opcode::EXIT);
    Load(a);
    m.ramHeapStart = 0x1200;
    m.ramEnd = 0x8000;
    m.WriteWord(0x1200, 0x8000 | (0x8000 - 0x1200 - 2));
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Text(0xA000, 16384), std::string(16384, 'a'));
    EXPECT_EQ(DynamicText(T).size(), 16383u);
}

TEST_F(StringHeapTest, StringReferencesPoppedAtTheStackEdges) {
    // LEN$ alone, with SP and the stack set by hand and the stack limit at 10: the reference's
    // two words pop one after the other, the address first, each checked against 0 and the
    // limit; an error leaves SP where the failing pop found it.
    const struct {
        uint16_t sp;
        std::string result;
        uint16_t spAfter;
    } cases[] = {
        {4, "", 2},                           // the length pushed at 0
        {12, "", 10},                         // both pops end at or below the limit
        {2, "PCode error 22 at PC=0000", 0},  // the address pops, the length word does not
        {0, "PCode error 22 at PC=0000", 0},
        {13, "PCode error 1 at PC=0000", 13},  // the first pop ends above the limit
        {14, "PCode error 1 at PC=0000", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sp);
        Assembler a;
        a.Op(Opcode::LEN_S).Op(Opcode::EXIT);
        Load(a);
        m.stackLimit = 10;
        if (c.sp >= 4) {
            m.WriteWord(c.sp - 4, 3);    // a fixed-length string of 3 bytes
            m.WriteWord(c.sp - 2, Src);  // at Src
        }
        m.sp = c.sp;
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(m.sp, c.spAfter);
        if (c.result.empty()) {
            EXPECT_EQ(Word(c.sp - 4), 3);
        }
    }
}

// Random sequences of string instructions on eight dynamic variables, with stray stores into the
// heap among them, run by a machine that keeps the RAM heap's chain known between operations and
// by one that walks the whole chain every time: the same outcome (the same error at the same
// instruction), the same registers and the same memory.
class StringHeapChainTest : public MachineTest {
protected:
    // The environment of both machines. Time$ stands for a call that writes into the memory, here
    // the word below the top of the stack at the address on top; ChDrive for one that also uses the
    // heap: it frees the first two variables, writes as Time$ does and stores "xy" into the third.
    static machine::RunTimeEnvironment& PokingEnvironment() {
        static machine::RunTimeEnvironment environment = [] {
            machine::RunTimeEnvironment e{machine::DefaultEnvironment()};
            e.RegisterSystemCall(PokeCall, [](TerminalMachine& machine) {
                const uint16_t at = machine.PopWord();
                machine.WriteWord(at, machine.PopWord());
            });
            e.RegisterSystemCall(HeapCall, [](TerminalMachine& machine) {
                for (uint32_t i : {0, 1}) {
                    machine.FreeString(machine.ReadWord(Variable(i)));
                    machine.WriteWord(Variable(i), 0);
                }
                const uint16_t at = machine.PopWord();
                machine.WriteWord(at, machine.PopWord());
                machine.workBuffer[0] = 'x';
                machine.workBuffer[1] = 'y';
                machine.StoreString({0xFFFF, Variable(2)}, 2);
            });
            return e;
        }();
        return environment;
    }
    static inline const uint8_t PokeCall = uint8_t(pcode::SystemCallNumber("Time$"));
    static inline const uint8_t HeapCall = uint8_t(pcode::SystemCallNumber("ChDrive"));

    static constexpr uint16_t Variable(uint32_t i) { return uint16_t(Vars + 2 * i); }

    static Assembler RandomProgram(std::mt19937& random, bool strayStores) {
        auto pick = [&random](uint32_t n) { return uint32_t(random() % n); };
        Assembler a;
        for (int step = 0; step < 80; ++step) {
            const uint16_t k = Variable(pick(8));
            switch (pick(strayStores ? 8 : 7)) {
            case 0:
            case 1:  // STRING$: mostly short texts, some long enough to split large blocks
                a.OpW(Opcode::PUCWW, uint16_t(pick(4) == 0 ? pick(600) : pick(24)));
                a.Op(Opcode::PUCCB, uint8_t('a' + pick(26))).PushVar(k).Op(Opcode::STRING_S);
                break;
            case 2:
            case 3:  // ADD$, into one of its sources at times
                a.PushVar(Variable(pick(8))).PushVar(Variable(pick(8))).PushVar(k);
                a.Op(Opcode::ADD_S);
                break;
            case 4:  // COPY$
                a.PushVar(Variable(pick(8))).PushVar(k).Op(Opcode::COPY_S);
                break;
            case 5:  // FREE$
                a.OpW(Opcode::PUCWW, k).Op(Opcode::FREE_S);
                break;
            case 6:  // the empty text
                a.PushRef(0, 0).PushVar(k).Op(Opcode::COPY_S);
                break;
            default: {  // a stray word: a plausible header or any word, stored or poked
                const uint16_t at = uint16_t(RamHeap + pick(0x180));
                const uint16_t value = pick(2) ? uint16_t(pick(2) << 15 | pick(40)) : uint16_t(random());
                a.OpW(Opcode::PUCWW, value);
                switch (pick(4)) {
                case 0: a.OpW(Opcode::POEWW, at); break;
                case 1: a.OpW(Opcode::PUCWW, at).Op(Opcode::POINW); break;
                case 2: a.OpW(Opcode::PUCWW, at).Op(Opcode::SYSTEM, PokeCall); break;
                default: a.OpW(Opcode::PUCWW, at).Op(Opcode::SYSTEM, HeapCall);
                }
            }
            }
        }
        a.Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
        return a;
    }

    // Runs the program in a new machine; returns its outcome ("" or the error's text).
    static std::string RunIn(TestMachine& machine, const Assembler& a, bool known) {
        TestConsole machineConsole;
        std::vector<uint8_t> code;
        Prepare(machine, machineConsole);
        machine.UseEnvironment(PokingEnvironment());
        machine.ramHeapIndexEnabled = known;
        Load(machine, a, code);
        try {
            machine.Run();
            return "";
        } catch (const cardcomm::FatalError& e) {
            return e.text;
        }
    }

    static void RunBoth(const Assembler& a) {
        TestMachine known;
        TestMachine walking;
        EXPECT_EQ(RunIn(known, a, true), RunIn(walking, a, false));
        EXPECT_EQ(known.pc, walking.pc);
        EXPECT_EQ(known.sp, walking.sp);
        EXPECT_EQ(std::memcmp(known.workBuffer, walking.workBuffer, sizeof known.workBuffer), 0);
        if (std::memcmp(known.memory, walking.memory, VQBasicMachine::MemorySize) == 0) return;
        for (uint32_t i = 0; i < VQBasicMachine::MemorySize; ++i) {
            if (known.memory[i] != walking.memory[i]) {
                ADD_FAILURE() << "memory differs at " << i << ": " << int(known.memory[i])
                              << " against " << int(walking.memory[i]) << " walking";
                break;
            }
        }
    }
};

TEST_F(StringHeapChainTest, KnownChainGivesTheBlocksAndErrorsOfTheWalks) {
    int failures = 0;
    for (bool strayStores : {false, true}) {
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (strayStores ? " with stray stores" : ""));
            std::mt19937 random(seed);
            const Assembler a = RandomProgram(random, strayStores);
            RunBoth(a);
            if (HasFailure() && ++failures > 3) return;
        }
    }
}

}  // namespace

namespace {

// A store of a string of its block's length into a RAM variable, in a known chain: the block
// stays where it is only where the free and the first fit from the heap's start would put it
// back there. Around the stored variable: a free block before it of each size around the length
// (first fit takes one of the length or two more and up, never one byte more), right before it
// (the free merges the two) or behind a used block, and the free rest behind it or a used block.
TEST_F(StringHeapChainTest, StoreOfTheSameLengthKeepsTheBlocksOfTheWalks) {
    auto repeat = [](Assembler& a, uint32_t count, char c, uint16_t variable) {
        a.OpW(Opcode::PUCWW, uint16_t(count)).Op(Opcode::PUCCB, uint8_t(c)).PushVar(variable);
        a.Op(Opcode::STRING_S);
    };
    for (uint32_t hole = 1; hole <= 10; ++hole) {
        for (bool adjacent : {false, true}) {
            for (bool restBehind : {false, true}) {
                SCOPED_TRACE("hole " + std::to_string(hole) + (adjacent ? " adjacent" : "") +
                             (restBehind ? " rest behind" : ""));
                Assembler a;
                repeat(a, hole, 'x', Variable(1));            // the hole to be
                if (!adjacent) repeat(a, 3, 'u', Variable(2));  // a used block between
                repeat(a, 6, 'a', Variable(0));               // the stored variable
                if (!restBehind) repeat(a, 2, 'v', Variable(3));
                // Two frees that walk the whole chain make it known.
                repeat(a, 2, 'w', Variable(4));
                repeat(a, 2, 'w', Variable(5));
                a.OpW(Opcode::PUCWW, Variable(4)).Op(Opcode::FREE_S);
                a.OpW(Opcode::PUCWW, Variable(5)).Op(Opcode::FREE_S);
                if (!restBehind) repeat(a, 40, 'y', Variable(6));  // uses the rest
                a.OpW(Opcode::PUCWW, Variable(1)).Op(Opcode::FREE_S);
                // Stores of the same length, by STRING$, COPY$ and ADD$ (one of them from the
                // variable itself).
                repeat(a, 6, 'b', Variable(0));
                a.PushVar(Variable(3)).PushVar(Variable(2)).PushVar(Variable(7)).Op(Opcode::ADD_S);
                a.PushVar(Variable(7)).PushVar(Variable(3)).PushVar(Variable(0)).Op(Opcode::ADD_S);
                a.PushVar(Variable(0)).PushVar(Variable(0)).Op(Opcode::COPY_S);
                repeat(a, 6, 'c', Variable(0));
                repeat(a, 1, 'd', Variable(7));
                repeat(a, 6, 'e', Variable(0));
                a.Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
                RunBoth(a);
            }
        }
    }
}

}  // namespace

namespace {

// ADD$ and STRING$ stored into a dynamic variable in a known chain, around the limits of the
// short stores (texts of 16 bytes, empty results, sources near the memory's end, a full RAM heap,
// destinations that are no variable below the heap, errors): the same outcome, registers, memory
// and work buffer as the whole instructions in a machine that walks the chain.
TEST_F(StringHeapChainTest, ShortStoresGiveWhatTheWholeInstructionsGive) {
    constexpr uint16_t Src = Vars + 0x20;
    auto repeat = [](Assembler& a, int32_t count, char c, uint16_t variable) {
        a.OpW(Opcode::PUCWW, uint16_t(count)).Op(Opcode::PUCCB, uint8_t(c)).PushVar(variable);
        a.Op(Opcode::STRING_S);
    };
    auto add = [](Assembler& a, auto left, auto right, auto destination) {
        left(a);
        right(a);
        destination(a);
        a.Op(Opcode::ADD_S);
    };
    auto var = [](uint32_t i) { return [i](Assembler& a) { a.PushVar(Variable(i)); }; };
    auto fixed = [](uint16_t length, uint16_t address) {
        return [=](Assembler& a) { a.PushRef(length, address); };
    };
    const struct {
        const char* name;
        std::function<void(Assembler&)> body;
    } cases[] = {
        {"dynamic parts", [&](Assembler& a) { add(a, var(2), var(3), var(0)); }},
        {"a part of 17 bytes", [&](Assembler& a) { add(a, var(3), var(6), var(0)); }},
        {"empty parts", [&](Assembler& a) { add(a, var(0), var(1), var(0)); }},
        {"fixed parts", [&](Assembler& a) { add(a, fixed(3, Src), var(2), var(0)); }},
        {"at the memory's end", [&](Assembler& a) { add(a, fixed(16, 0xFFF0), fixed(0, 0), var(0)); }},
        {"past the memory's end", [&](Assembler& a) { add(a, fixed(16, 0xFFF1), var(2), var(0)); }},
        {"into its source", [&](Assembler& a) { add(a, var(2), fixed(1, Src), var(2)); }},
        {"keeping the block", [&](Assembler& a) { add(a, fixed(2, Src), fixed(3, Src), var(2)); }},
        {"into a fixed string", [&](Assembler& a) { add(a, var(2), var(2), fixed(4, Src + 8)); }},
        {"into no variable", [&](Assembler& a) { add(a, var(2), var(2), fixed(0xFFFF, 0)); }},
        {"into the heap", [&](Assembler& a) { add(a, var(2), var(2), fixed(0xFFFF, RamHeap + 4)); }},
        {"a header at the memory's end",
         [&](Assembler& a) {
             a.OpW(Opcode::PUCWW, 0xFFFE).OpW(Opcode::POEWW, Variable(1));
             add(a, var(1), var(2), var(0));
         }},
        {"a header past the memory's end",
         [&](Assembler& a) {
             a.OpW(Opcode::PUCWW, 0xFFFF).OpW(Opcode::POEWW, Variable(1));
             add(a, var(2), var(1), var(0));
         }},
        {"too few references", [&](Assembler& a) { a.PushVar(Variable(2)).Op(Opcode::ADD_S); }},
        {"a full RAM heap",
         [&](Assembler& a) {
             // 5 bytes stay free: 4 do not fit (the rest would be 1), 3 do.
             repeat(a, 4043, 'f', Variable(7));
             add(a, fixed(2, Src), fixed(2, Src), var(0));
             add(a, fixed(2, Src), fixed(1, Src), var(1));
         }},
        {"repeats",
         [&](Assembler& a) {
             for (int32_t count : {0, 1, 2, 3, 4, 7, 8, 15, 16, 17}) {
                 repeat(a, count, 'z', Variable(0));
                 repeat(a, count, 'y', Variable(2));
                 repeat(a, count, 'x', Variable(uint32_t(count % 2 + 4)));
             }
             repeat(a, -1, 'z', Variable(0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a;
        a.Data(Src, "0123456789abcdefghij");
        repeat(a, 5, 'p', Variable(2));
        repeat(a, 16, 'q', Variable(3));
        repeat(a, 17, 'r', Variable(6));
        // Two frees that walk the whole chain make it known.
        repeat(a, 2, 'w', Variable(4));
        repeat(a, 2, 'w', Variable(5));
        a.OpW(Opcode::PUCWW, Variable(4)).Op(Opcode::FREE_S);
        a.OpW(Opcode::PUCWW, Variable(5)).Op(Opcode::FREE_S);
        c.body(a);
        a.Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
        RunBoth(a);
    }
}

}  // namespace
