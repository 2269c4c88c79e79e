// What the machine's listener hears of the program's console output: each finished line, and at
// the program's end the text printed after the last line end.
#include "testsupport/MachineTestSupport.h"

#include <string>
#include <vector>

#include "machine/EngineListener.h"
#include "machine/FileCalls.h"
#include "pcode/SystemCallTable.h"

namespace {

using cardcomm::ExecutionState;
using pcode::Opcode;
using namespace testsupport;

struct OutputLines : machine::EngineListener {
    void ProgramOutput(std::string_view line) override { heard.emplace_back(line); }
    void MachineExit(ExecutionState state) override {
        heard.push_back("<exit " + std::to_string(int(state)) + ">");
    }
    std::vector<std::string> heard;
};

class ProgramOutputTest : public MachineTest {
protected:
    static void SetUpTestSuite() { machine::RegisterFileCalls(); }
};

uint8_t OutputCall(const char* name) { return uint8_t(pcode::SystemCallNumber(name)); }

TEST_F(ProgramOutputTest, TheUnfinishedLastLineIsHeardAtTheEnd) {
    // Steps of a program printing on file 0, the console (the file number stays on the stack).
    enum Step { hi, there, newLine, cls };
    const std::string exit = "<exit " + std::to_string(int(cardcomm::esProgramExit)) + ">";
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> heard;
    } cases[] = {
        {"ended without a line end", {hi, newLine, there}, {"Hi", "there", exit}},
        {"ended by a line end", {hi, newLine}, {"Hi", exit}},
        {"two prints on one line", {hi, there}, {"Hithere", exit}},
        {"cleared before the end", {hi, cls}, {exit}},
        {"nothing printed", {}, {exit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler a;
        a.Data(Vars, "Hithere");
        a.Op(Opcode::SYSTEM, OutputCall("Cls"));  // a clear screen for every case
        a.OpW(Opcode::PUCWW, 0);
        for (Step step : c.steps) {
            switch (step) {
            case hi: a.PushRef(2, Vars).Op(Opcode::SYSTEM, OutputCall("PrintString")); break;
            case there: a.PushRef(5, Vars + 2).Op(Opcode::SYSTEM, OutputCall("PrintString")); break;
            case newLine: a.Op(Opcode::SYSTEM, OutputCall("PrintNewLine")); break;
            case cls: a.Op(Opcode::SYSTEM, OutputCall("Cls")); break;
            }
        }
        a.Op(Opcode::EXIT);
        OutputLines lines;
        m.listener = &lines;
        Load(a);
        EXPECT_EQ(Run(), "");
        m.listener = nullptr;
        EXPECT_EQ(lines.heard, c.heard);
    }
}

}  // namespace
