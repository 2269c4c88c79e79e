// Counted loops, case selection and computed jumps compiled from source and run on the terminal
// machine; the expected values are worked out from the meaning of the statements.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"
#include "testsupport/MachineTestSupport.h"

#include <bit>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

class FlowRunTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        old_ = fs::current_path();
        fs::current_path(folder_.path);
    }
    void TearDown() override { fs::current_path(old_); }

    // Compiles the program with the Public variables x, r and st (Integer), l (Long) and s
    // (Single) at the test machine's variable area, then runs it: a CALL of the main program and
    // EXIT, the main program behind. "" when it compiled and ran to its end.
    std::string CompileAndRun(const std::string& program)
    {
        comp_ = PrepareCompiler(mtTerminal);
        Region& ramdata = comp_->backEnd.StaticRegion("RAMDATA");
        for (auto [name, kind] : {std::pair{"x", dkInteger}, {"r", dkInteger}, {"st", dkInteger},
                                  {"l", dkLong}, {"s", dkSingle}}) {
            auto* variable = comp_->symbols.arena.Make<VariableSymbol>();
            variable->Init(*comp_, scPublic, name);
            variable->type = GetScalarType(*comp_, kind);
            ramdata.AllocateVariable(*variable, variable->type->Size());
        }
        folder_.Write("prog.bas", program);
        PCodeRegion& code = comp_->backEnd.MainCodeRegion();
        ReadResult compiled = CatchCompilerExit(*comp_, [&] {
            comp_->source.OpenSourceFile("prog.bas");
            CompileProgram(*comp_);
            ramdata.Place(Vars);
            comp_->backEnd.StaticRegion("EEPDATA").Place(EepromStart);
            code.Place(4);
            code.ResolveAddresses();
            comp_->backEnd.StaticRegion("EEPDATA").ResolveAddresses();
        });
        if (compiled.exitCode != 0)
            return compiled.err;
        program_ = {static_cast<uint8_t>(pcode::Opcode::CALL), 0x00, 0x04,
                    static_cast<uint8_t>(pcode::Opcode::EXIT)};
        program_.insert(program_.end(), code.bytes.begin(), code.bytes.end());
        const Region& table = comp_->backEnd.StaticRegion("EEPDATA");
        m.code = program_.data();
        m.codeLength = static_cast<uint32_t>(program_.size());
        m.entryPc = 0;
        m.Reset(false);
        for (size_t i = 0; i < table.bytes.size(); ++i)
            m.WriteByte(static_cast<uint32_t>(EepromStart + i), table.bytes[i]);
        return Run();
    }

    int16_t Integer(const char* name) { return static_cast<int16_t>(Word(Address(name))); }
    int32_t LongValue(const char* name) { return static_cast<int32_t>(Long(Address(name))); }
    float SingleValue(const char* name) { return std::bit_cast<float>(Long(Address(name))); }
    uint16_t Address(const char* name)
    {
        Token* symbol = nullptr;
        EXPECT_TRUE(BTreeFind(comp_->symbols.global, name, &symbol)) << name;
        return static_cast<Label*>(symbol)->address;
    }

    TempFolder folder_;
    fs::path old_;
    std::unique_ptr<Compilation> comp_;
    std::vector<uint8_t> program_;
};

TEST_F(FlowRunTest, ForLoopsCountAsTheirStepsSay)
{
    const struct {
        const char* program;
        int16_t r;  // the count or sum the body made
        int32_t after;  // the loop variable after the loop
        const char* counter;
    } cases[] = {
        {"r = 0\nFor x = 1 To 10\nr = r + x\nNext\n", 55, 11, "x"},
        {"r = 0\nFor x = 10 To 1 Step -3\nr = r + x\nNext x\n", 22, -2, "x"},  // 10 7 4 1
        {"r = 5\nFor x = 1 To 0\nr = 0\nNext\n", 5, 1, "x"},                    // never runs
        {"r = 5\nFor x = 3 To 4 Step -1\nr = 0\nNext\n", 5, 3, "x"},
        {"st = -2\nr = 0\nFor x = 6 To 1 Step st\nr = r + x\nNext\n", 12, 0, "x"},  // 6 4 2
        {"st = 4\nr = 0\nFor x = 1 To 10 Step st\nr = r + 1\nNext\n", 3, 13, "x"},  // 1 5 9
        {"st = 0\nr = 0\nFor x = 2 To 1 Step st\nr = r + 1\nNext\n", 0, 2, "x"},
        // A Long counter with an Integer step: the step's sign still decides.
        {"st = 3\nr = 0\nFor l = 100000 To 100010 Step st\nr = r + 1\nNext\n", 4, 100012, "l"},
        {"st = -3\nr = 0\nFor l = 100010 To 100000 Step st\nr = r + 1\nNext\n", 4, 99998, "l"},
        // The limit is computed once: changing it in the body does not stop the loop.
        {"st = 3\nr = 0\nFor x = 1 To st\nst = 0\nr = r + 1\nNext\n", 3, 4, "x"},
        // Nested loops closed by one Next; Exit For leaves the inner loop only.
        {"r = 0\nFor x = 1 To 3\nFor l = 1 To 5\nIf l = 3 Then Exit For\nr = r + 1\nNext l, x\n", 6, 4, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_EQ(CompileAndRun(c.program), "");
        EXPECT_EQ(Integer("r"), c.r);
        if (c.counter[0] == 'l')
            EXPECT_EQ(LongValue("l"), c.after);
        else
            EXPECT_EQ(Integer("x"), c.after);
    }
}

TEST_F(FlowRunTest, SingleCountersStepInFractions)
{
    ASSERT_EQ(CompileAndRun("r = 0\nFor s = 0.5 To 2 Step 0.5\nr = r + 1\nNext\n"), "");
    EXPECT_EQ(Integer("r"), 4);  // 0.5 1 1.5 2
    EXPECT_EQ(SingleValue("s"), 2.5f);
    ASSERT_EQ(CompileAndRun("r = 0\nFor s = 1 To 0 Step -0.25\nr = r + 1\nNext\n"), "");
    EXPECT_EQ(Integer("r"), 5);  // 1 .75 .5 .25 0
}

// The step past the last value of an Integer overflows: the loop ends with the overflow error
// instead of wrapping round for ever.
TEST_F(FlowRunTest, StepPastTheIntegerRangeOverflows)
{
    EXPECT_NE(CompileAndRun("r = 0\nFor x = 32765 To 32767\nr = r + 1\nNext\n"), "");
    EXPECT_EQ(PCodeError(), cardcomm::pcOverflow);
    EXPECT_EQ(Integer("r"), 3);
    EXPECT_EQ(Integer("x"), 32767);
}

TEST_F(FlowRunTest, SelectCaseTakesTheFirstMatchingCase)
{
    const char* program = "Select Case x\n"
                          "Case 1 To 5, Is > 100\nr = 1\n"
                          "Case 7, 9\nr = 2\n"
                          "Case Is < 0\nr = 3\n"
                          "Case Else\nr = 4\n"
                          "End Select\n";
    const struct {
        int16_t x;
        int16_t r;
    } cases[] = {{1, 1}, {5, 1}, {101, 1}, {100, 4}, {7, 2}, {9, 2}, {8, 4}, {-1, 3}, {0, 4}, {6, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const std::string text = "x = " + std::to_string(c.x) + "\n" + program;
        ASSERT_EQ(CompileAndRun(text), "");
        EXPECT_EQ(Integer("r"), c.r);
    }
    // Without Case Else and no match nothing runs; a Long selector expression goes through a
    // temporary.
    ASSERT_EQ(CompileAndRun("r = 9\nl = 70000\nSelect Case l * 2\nCase 1\nr = 1\nEnd Select\n"), "");
    EXPECT_EQ(Integer("r"), 9);
    ASSERT_EQ(CompileAndRun("l = 70000\nSelect Case l * 2\nCase 140000\nr = 1\nCase Else\nr = 2\nEnd Select\n"), "");
    EXPECT_EQ(Integer("r"), 1);
}

TEST_F(FlowRunTest, OnGoToAndGoSubJumpThroughTheTable)
{
    const char* program = "r = 0\nOn x GoTo 10, 20, 30\nr = 9: GoTo 40\n"
                          "10 r = 1: GoTo 40\n20 r = 2: GoTo 40\n30 r = 3\n40 st = 0\n";
    for (int16_t x : {-1, 0, 1, 2, 3, 4}) {
        SCOPED_TRACE(x);
        ASSERT_EQ(CompileAndRun("x = " + std::to_string(x) + "\n" + program), "");
        EXPECT_EQ(Integer("r"), x >= 1 && x <= 3 ? x : 9);
    }
    // GoSub returns behind the statement; a Long index out of range does nothing.
    ASSERT_EQ(CompileAndRun("r = 0\nl = 2\nOn l GoSub 10, 20\nr = r * 10\nl = 65538\nOn l GoSub 10\nExit\n"
                            "10 r = r + 1: Return\n20 r = r + 2: Return\n"),
              "");
    EXPECT_EQ(Integer("r"), 20);
}

}  // namespace
