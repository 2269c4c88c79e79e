// String programs compiled by the statement compiler and run on the terminal machine; the
// expected texts are worked out by hand from the functions' definitions.
#include "compiler/back/BackEnd.h"
#include "compiler/back/StringCode.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/Placeholders.h"
#include "testsupport/MachineTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace compiler {
namespace {

using backend_test::MakeCompilation;
using backend_test::RunStep;

class StringRunTest : public testsupport::MachineTest {
protected:
    // A RAM heap of 23.5 KB (0x2000-0x7DFF), so that strings of the longest length fit; STRCON
    // follows it, as in a terminal image.
    static constexpr uint16_t BigRamEnd = 0x7E00;

    void SetUp() override
    {
        MachineTest::SetUp();
        m.ramEnd = BigRamEnd;
        m.dataSection = {0x00, 0x10, 0x00, 0x6E, 0x02, 0x00,  // data start, RAM size, 2 blocks
                         0x00, 0x10, 0x06, 0x00, 0x20, 0x00, 0x7E, 0x00, 0x88, 0x00,
                         0x00, 0x20, 0x02, 0x00, 0xDD, 0xFE};
    }

    // Compiles the program with the Public variables a$ to h$, s$, t$ (String), f (String*8), n
    // and k (Integer), runs it and returns "" or the machine's error.
    // Variables named in `initial` start with that text as their initial value.
    std::string CompileAndRun(const std::string& program, const std::map<std::string, std::string>& initial = {})
    {
        c = MakeCompilation(mtTerminal, 0);
        Region& ramdata = c->backEnd.StaticRegion("RAMDATA");
        auto declare = [&](const std::string& name, DataType* type) {
            auto* variable = c->symbols.arena.Make<VariableSymbol>();
            variable->Init(*c, scPublic, name.c_str());
            variable->type = type;
            variables[name] = variable;
            if (!initial.contains(name)) {
                ramdata.AllocateVariable(*variable, type->Size());
                return;
            }
            auto declared = RunStep([&] {
                c->source.OpenText("\"" + initial.at(name) + "\"");
                AllocateInitialisedVariable(*c, *variable);
            });
            EXPECT_FALSE(declared.ended) << declared.err;
        };
        for (const char* name : {"a$", "b$", "c$", "d$", "e$", "g$", "h$", "s$", "t$"})
            declare(name, GetScalarType(*c, dkString));
        declare("f", MakeType<FixedStringType>(*c, 8));
        declare("n", GetScalarType(*c, dkInteger));
        declare("k", GetScalarType(*c, dkInteger));

        PCodeRegion& code = c->backEnd.MainCodeRegion();
        Region& strcon = c->backEnd.StaticRegion("STRCON");
        // The source reader reads whole programs from files.
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("vqstrings-" + std::to_string(getpid()) + ".bas");
        std::ofstream(file, std::ios::binary) << program;
        auto compiled = RunStep([&] {
            c->source.OpenSourceFile(file.string());
            CompileProgram(*c);
            FinishDataInitCode(*c, ramdata);
            ramdata.Place(Vars);
            strcon.Place(BigRamEnd);
            code.Place(0);
            code.ResolveAddresses();
            ramdata.ResolveAddresses();
        });
        std::filesystem::remove(file);
        EXPECT_FALSE(compiled.ended) << compiled.err;
        if (compiled.ended)
            return compiled.err;
        // The main program ends with LEAVE; as the machine's entry it must end with EXIT.
        program_ = code.bytes;
        program_.back() = static_cast<uint8_t>(pcode::Opcode::EXIT);
        m.code = program_.data();
        m.codeLength = static_cast<uint32_t>(program_.size());
        m.entryPc = 0;
        m.Reset(false);
        // The image's RAM data: the variables' initial values and the string constants.
        std::copy(ramdata.bytes.begin(), ramdata.bytes.end(), m.Mem(Vars, static_cast<uint32_t>(ramdata.bytes.size())));
        std::copy(strcon.bytes.begin(), strcon.bytes.end(), m.Mem(BigRamEnd, static_cast<uint32_t>(strcon.bytes.size())));
        return Run();
    }

    std::string Dynamic(const std::string& name) { return DynamicText(variables.at(name)->address); }
    int16_t Integer(const std::string& name) { return static_cast<int16_t>(Word(variables.at(name)->address)); }

    std::unique_ptr<Compilation> c;
    std::map<std::string, VariableSymbol*> variables;
    std::vector<uint8_t> program_;
};

TEST_F(StringRunTest, PartsOfStrings)
{
    ASSERT_EQ(CompileAndRun("t$ = \"PQRST\"\n"
                            "a$ = Mid$(t$, 2, 3)\n"
                            "b$ = Mid$(t$, 5)\n"
                            "c$ = Mid$(t$, 6)\n"
                            "d$ = Left$(t$, 0) + Right$(t$, 2) + \"|\" + Right$(t$, 9) + Left$(t$, 1)\n"
                            "e$ = \"\"\n"
                            "n = Len(e$ + e$)\n"
                            "k = Len(c$)\n"
                            "g$ = t$(1) + t$(5) + t$(6) + \"!\"\n"
                            "f = \"abcdefgh\"\n"
                            "Mid$(f, 3, 2) = \"ZZ\"\n"
                            "Mid$(t$, 2, 2) = \"xy\"\n"
                            "Left$(f, 1) = Right$(t$, 1)\n"),
              "");
    EXPECT_EQ(Dynamic("a$"), "QRS");
    EXPECT_EQ(Dynamic("b$"), "T");      // the last character
    EXPECT_EQ(Dynamic("c$"), "");       // past the end
    EXPECT_EQ(Dynamic("d$"), "ST|PQRSTP");
    EXPECT_EQ(Dynamic("e$"), "");
    EXPECT_EQ(Integer("n"), 0);
    EXPECT_EQ(Integer("k"), 0);
    EXPECT_EQ(Dynamic("g$"), "PT!");
    EXPECT_EQ(Text(variables.at("f")->address, 8), "TbZZefgh");
    EXPECT_EQ(Dynamic("t$"), "PxyST");
}

TEST_F(StringRunTest, FunctionsAndComparisons)
{
    ASSERT_EQ(CompileAndRun("s$ = \"aBc\"\n"
                            "n = 66\n"
                            "a$ = UCase$(s$) + LCase$(s$)\n"
                            "b$ = Trim$(\"  \" + s$ + \" \")\n"
                            "c$ = Str$(-n) + Hex$(n + 189) + Chr$(n) + String$(3, s$) + Space$(2) + \"|\"\n"
                            "k = Asc(s$) + Len(a$) * 1000\n"
                            "If s$ < \"aBd\" Then d$ = \"lt\" Else d$ = \"ge\"\n"
                            "If s$ + \"x\" = \"aBcx\" Then e$ = \"eq\"\n"
                            "If \"aB\" >= s$ Then g$ = \"ge\" Else g$ = \"lt\"\n"),
              "");
    EXPECT_EQ(Dynamic("a$"), "ABCabc");
    EXPECT_EQ(Dynamic("b$"), "aBc");
    EXPECT_EQ(Dynamic("c$"), "-66FFBaaa  |");
    EXPECT_EQ(Integer("k"), 97 + 6000);
    EXPECT_EQ(Dynamic("d$"), "lt");
    EXPECT_EQ(Dynamic("e$"), "eq");
    EXPECT_EQ(Dynamic("g$"), "lt");  // a prefix is smaller
}

// Concatenations up to the longest dynamic string (16383 bytes) and past it, where the end is cut.
TEST_F(StringRunTest, LongConcatenations)
{
    ASSERT_EQ(CompileAndRun("n = 6000\n"
                            "s$ = String$(n, \"a\")\n"
                            "t$ = s$ + s$\n"
                            "n = Len(t$)\n"
                            "g$ = \"b\" + Left$(s$, 4382)\n"
                            "s$ = \"\"\n"
                            "t$ = t$ + g$\n"
                            "k = Len(t$)\n"
                            "a$ = Mid$(t$, 12000, 3) + Right$(t$, 1)\n"
                            "t$ = t$ + \"XYZ\"\n"
                            "b$ = Right$(t$, 1)\n"
                            "e$ = Str$(Len(t$))\n"),
              "");
    EXPECT_EQ(Integer("n"), 12000);
    EXPECT_EQ(Integer("k"), 16383);
    EXPECT_EQ(Dynamic("a$"), "abaa");
    EXPECT_EQ(Dynamic("b$"), "a");  // nothing of "XYZ" fits
    EXPECT_EQ(Dynamic("e$"), "16383");
}

// Strings with the same initial value share its bytes in STRCON; a part of one of them written in
// place first gives that variable a copy of its own, so the other keeps the value.
TEST_F(StringRunTest, SharedInitialValuesAreCopiedBeforeTheyChange)
{
    ASSERT_EQ(CompileAndRun("Mid$(s$, 2, 1) = \"X\"\n"
                            "a$ = t$ + \"/\" + s$\n",
                            {{"s$", "abc"}, {"t$", "abc"}, {"b$", "abc"}}),
              "");
    EXPECT_EQ(Dynamic("s$"), "aXc");
    EXPECT_EQ(Dynamic("t$"), "abc");
    EXPECT_EQ(Dynamic("a$"), "abc/aXc");
    EXPECT_EQ(Dynamic("b$"), "abc");
    // One shared copy of the initial values, length first, then the constants of the program.
    EXPECT_EQ(Text(BigRamEnd, 7), std::string("\0\3abcX/", 7));
    EXPECT_EQ(c->backEnd.StaticRegion("STRCON").bytes.size(), 7u);
}

}  // namespace
}  // namespace compiler
