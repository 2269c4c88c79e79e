// The debug file of a terminal program, read back section by section with a reader written from
// the file format: the options, the source file, the types, the symbols of each scope, the line
// table and the references between code and symbols.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"
#include "pcode/PCode.h"
#include "machine/DebugFileReader.h"

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <map>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using machine::DebugFile;
using ::testing::ElementsAre;

class DebugFileTest : public InFolderTest {
protected:
    // Compiles, finishes and writes the debug file of the program as the driver does with -OI -OD;
    // `options` changes what the command line would have set.
    template <class Options = void (*)(CompilerOptions&)>
    DebugFile Write(const std::string& program, Options options = [](CompilerOptions&) {})
    {
        comp = PrepareCompiler();
        comp->backEnd.optimise = optimise;
        comp->options.lineRecordsWanted = true;
        options(comp->options);
        comp->options.outputNames[outImage] = "prog.IMG";
        comp->options.outputNames[outDebug] = "prog.DBG";
        folder_.Write("prog.bas", program);
        TerminalImage image;
        ReadResult written = CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            InitTerminalImage(*comp, image);
            CompileProgram(*comp);
            image.stackSize = 0x0400;
            image.Finish(*comp);
            WriteDebugFile(*comp, image, "prog.DBG");
        });
        EXPECT_EQ(written.exitCode, 0) << written.err;
        return DebugFile::Read("prog.DBG");
    }
    bool optimise = false;  // as drevlin does by default
};

TEST_F(DebugFileTest, SectionsOfATerminalProgram)
{
    const std::string program = "Option Implicit\n"
                                "Const Limit = 3\n"
                                "x% = 7\n"
                                "Again:\n"
                                "x% = x% - 1\n"
                                "If x% > Limit Then GoTo Again\n";
    const DebugFile file = Write(program);
    EXPECT_THAT(file.Tags(), ElementsAre("VERS", "VMTP", "OPTS", "FILE", "TYPE", "SYMB", "SYMB", "LINE",
                                         "FIXU", "CODE", "DATA", "EEPR"));

    // Without -D, -I and -N the options take 25 bytes; the debug and image bits are set.
    EXPECT_EQ(file.options.sectionLength, 25u);
    EXPECT_EQ(file.options.cardState, 3);
    EXPECT_EQ(file.options.outputFlags, 3u);
    EXPECT_EQ(file.options.stackSize, 0xFFFFFFFFu);
    EXPECT_EQ(file.options.heapSize, 0xFFFFFFFFu);

    ASSERT_EQ(file.files.size(), 1u);
    const std::string path = (fs::current_path() / "prog.bas").string();
    EXPECT_EQ(file.files[0].name, std::u16string(path.begin(), path.end()));
    EXPECT_EQ(file.files[0].lines, 6u);
    EXPECT_EQ(file.files[0].time, SourceFileTime("prog.bas"));

    const PCodeRegion& code = comp->backEnd.MainCodeRegion();
    ASSERT_EQ(file.scopes.size(), 2u);
    const DebugFile::Scope& global = file.scopes[0];
    EXPECT_EQ(global.start, 0);
    EXPECT_EQ(global.end, 0);
    const DebugFile::Symbol* limit = global.Find("Limit");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->kind, 0);
    EXPECT_EQ(limit->Long(), 3u);
    const DebugFile::Symbol* main = global.Find("$InitCode");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->kind, 3);
    EXPECT_EQ(main->Word(0), 0);
    EXPECT_EQ(main->Word(2), code.Length());
    EXPECT_EQ(main->data[4], 1 + 4);  // a Sub with a frame
    // Param$: a Public variable of the system area, a one-dimensional array of Strings.
    const DebugFile::Symbol* parameters = global.Find("Param$");
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->kind, 4);
    EXPECT_EQ(parameters->Word(0), 0x0400 + 34);
    EXPECT_EQ(parameters->data[4], 1);
    const DebugFile::Type& array = file.types.at(parameters->Word(2));
    EXPECT_EQ(array.kind, 6);
    EXPECT_EQ(array.dimensions, 1);
    EXPECT_EQ(file.types.at(array.a).kind, 4);

    // The main program's scope: its code, the frame variable x% and the label.
    const DebugFile::Scope& local = file.scopes[1];
    EXPECT_EQ(local.start, 0);
    EXPECT_EQ(local.end, code.Length() - 1);
    const DebugFile::Symbol* x = local.Find("x%");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->kind, 4);
    EXPECT_EQ(x->data[4], 2);
    EXPECT_EQ(file.types.at(x->Word(2)).kind, 1);
    const DebugFile::Symbol* again = local.Find("Again");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->kind, 3);
    EXPECT_EQ(again->Word(2), 0);
    EXPECT_EQ(again->data[4], 0);

    // Lines 3, 5 and 6 have code, in ascending addresses.
    std::vector<uint32_t> lines;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(file.lines[i - 1].address, file.lines[i].address);
        }
        if (file.lines[i].file == 0)
            lines.push_back(file.lines[i].line);
    }
    EXPECT_THAT(lines, ::testing::IsSupersetOf({3u, 5u, 6u}));

    // The labels of the code name their symbols; the GoTo's jump refers to Again.
    bool mainLabel = false, againLabel = false, jumpToAgain = false;
    for (const auto& label : file.labels) {
        const DebugFile::Symbol& symbol = file.SymbolOf(label);
        mainLabel |= symbol.name == "$InitCode" && label.position == 0;
        againLabel |= symbol.name == "Again" && label.position == again->Word(0);
    }
    for (const auto& reference : file.references) {
        if (file.SymbolOf(reference).name != "Again")
            continue;
        const uint8_t opcode = code.bytes.at(reference.position - 1u);
        jumpToAgain |= pcode::PCodeInstructionTable[opcode].length == 2;
    }
    EXPECT_TRUE(mainLabel);
    EXPECT_TRUE(againLabel);
    EXPECT_TRUE(jumpToAgain);
}

// Each procedure's size and scope cover its code: the line records of its lines, from its first
// instruction up to the next procedure's, even where the optimiser dropped its exit label.
TEST_F(DebugFileTest, ProcedureRangesCoverTheirLines)
{
    const std::string program = "Option Explicit\n"               // 1
                                "Sub Work(p As Long)\n"           // 2
                                "    Dim k As Integer\n"          // 3
                                "    k = 5\n"                     // 4
                                "    Print p; k\n"                // 5
                                "End Sub\n"                       // 6
                                "Function Twice(n As Integer) As Integer\n"  // 7
                                "    Twice = n * 2\n"             // 8
                                "End Function\n"                  // 9
                                "Work 7\n"                        // 10
                                "Print Twice(3)\n";               // 11
    optimise = true;
    const DebugFile file = Write(program);
    const DebugFile::Scope& global = file.scopes.at(0);
    struct Range {
        uint32_t start, size;
    };
    std::map<std::string, Range> procedures;
    for (const std::string name : {"Work", "Twice", "$InitCode"}) {
        const DebugFile::Symbol* s = global.Find(name);
        ASSERT_NE(s, nullptr) << name;
        procedures[name] = {s->Word(0), s->Word(2)};
    }
    // The line records: each procedure's lines lie inside its range.
    auto holds = [&](const std::string& name, uint32_t address) {
        const Range& r = procedures[name];
        return address >= r.start && address < r.start + r.size;
    };
    for (size_t i = 0; i + 1 < file.lines.size(); ++i) {
        const DebugFile::Line& l = file.lines[i];
        if (l.file != 0)
            continue;
        const char* owner = l.line >= 2 && l.line <= 6 ? "Work" : l.line >= 7 && l.line <= 9 ? "Twice" : "$InitCode";
        EXPECT_TRUE(holds(owner, l.address)) << "line " << l.line << " at " << l.address;
    }
    // The ranges do not overlap, and each procedure scope has its procedure's range.
    for (const auto& [a, ra] : procedures) {
        for (const auto& [b, rb] : procedures) {
            if (a != b) {
                EXPECT_TRUE(ra.start + ra.size <= rb.start || rb.start + rb.size <= ra.start) << a << " " << b;
            }
        }
    }
    for (size_t i = 1; i < file.scopes.size(); ++i) {
        const DebugFile::Scope& scope = file.scopes[i];
        bool matches = false;
        for (const auto& [name, r] : procedures)
            matches |= scope.start == r.start && scope.end == r.start + r.size - 1;
        EXPECT_TRUE(matches) << "scope " << i << ": " << scope.start << "-" << scope.end;
    }
}

// -I, -D and -N: the include paths as UTF-16, the definitions as ASCII, the serial number.
TEST_F(DebugFileTest, OptionsWithIncludePathsDefinitionsAndSerialNumber)
{
    const DebugFile file = Write("Option Implicit\nx% = 1\n", [](CompilerOptions& options) {
        options.includeText = "inc;lib";
        options.definitionText = "A;B=2";
        options.serialNumberGiven = true;
        for (uint8_t i = 0; i < 8; ++i)
            options.serialNumber[i] = static_cast<uint8_t>(0x10 + i);
        options.debugCardState = stateRun;
        options.debugStackSize = 300;
        options.outputNames[outList] = "prog.LST";
    });
    // 25 bytes, 14 of UTF-16 paths, 5 of definitions, 8 of serial number.
    EXPECT_EQ(file.options.sectionLength, 25u + 14 + 5 + 8);
    EXPECT_EQ(file.options.cardState, 4);
    EXPECT_EQ(file.options.outputFlags, 1u | 2u | 4u);
    EXPECT_EQ(file.options.stackSize, 300u);
    EXPECT_EQ(file.options.includePaths, u"inc;lib");
    EXPECT_EQ(file.options.definitions, "A;B=2");
    EXPECT_EQ(file.options.serialNumber, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
}

// An included file follows the main file in FILE, and its lines carry its index.
TEST_F(DebugFileTest, IncludedFiles)
{
    folder_.Write("inc.bas", "y% = 2\ny% = y% + 1\n");
    const DebugFile file = Write("Option Implicit\n#Include \"inc.bas\"\nx% = 1\n");
    ASSERT_EQ(file.files.size(), 2u);
    const std::string main = (fs::current_path() / "prog.bas").string();
    const std::string included = (fs::current_path() / "inc.bas").string();
    EXPECT_EQ(file.files[0].name, std::u16string(main.begin(), main.end()));
    EXPECT_EQ(file.files[1].name, std::u16string(included.begin(), included.end()));
    EXPECT_EQ(file.files[1].lines, 2u);
    EXPECT_EQ(file.files[1].longestLine, 12u);  // "y% = y% + 1" and its line end
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    for (const auto& line : file.lines) {
        if (line.file != 0xFFFF)
            lines.emplace_back(line.file, line.line);
    }
    EXPECT_THAT(lines, ::testing::IsSupersetOf({std::pair<uint32_t, uint32_t>{1, 1}, {1, 2}, {0, 3}}));
}

// A line's offset counts every byte of the file before it: the byte-order mark and the line ends
// of every kind (CR, CR LF, LF, and an empty line of a lone CR).
TEST_F(DebugFileTest, LineOffsetsCountEveryByteBeforeTheLine)
{
    // Bytes: mark 0-2, "Option Implicit\r" 3-18, "x% = 1\r\n" 19-26, "x% = x% + 1\n" 27-38,
    // "\r" 39, "x% = 2\n" 40-46.
    const DebugFile file = Write("\xEF\xBB\xBF" "Option Implicit\r" "x% = 1\r\n" "x% = x% + 1\n" "\r" "x% = 2\n");
    std::map<uint32_t, uint32_t> offsets;  // line: offset
    for (const auto& line : file.lines) {
        if (line.file == 0)
            offsets[line.line] = line.offset;
    }
    EXPECT_THAT(offsets, ElementsAre(std::pair<const uint32_t, uint32_t>{2, 19}, std::pair<const uint32_t, uint32_t>{3, 27},
                                     std::pair<const uint32_t, uint32_t>{5, 40}));
}

// A Pluvane application whose Public string has an initial value: the RAM start-up code writes
// the string's descriptor, whose first word is the address of the constant's bytes. That word is
// a code reference, and FIXU names the label of the constant, which the global SYMB holds.
TEST_F(DebugFileTest, StartUpCodeReferenceOfAnApplication)
{
    folder_.Write("prog.bas", "Public s As String = \"ab\"\n"
                              "Command &H80 &H10 Change(a As Integer)\n"
                              "    Mid$(s, 1, 1) = \"x\"\n"
                              "End Command\n");
    const RunResult run = RunDrevlin(folder_.path, {"prog.bas", "-CM", "-OAprog.APP", "-ODprog.DBG"},
                                     {"VQ_REGISTRY_DIR=" + (folder_.path / "registry").string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const DebugFile file = DebugFile::Read("prog.DBG");
    std::ifstream in("prog.APP", std::ios::binary);
    const std::vector<uint8_t> app{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file holds the header at 0x4000 and the EEPROM region behind it.
    auto byteAt = [&](uint16_t address) { return app.at(address - 0x4000u); };
    auto wordAt = [&](uint16_t address) { return uint16_t(byteAt(address) << 8 | byteAt(address + 1)); };

    // The start-up code (header offset 18) begins with RDATA 0x1000: the heap's byte 0xFF, then
    // RAMDATA with s's descriptor, whose address word is the fourth byte after the count.
    const uint16_t startup = uint16_t(app.at(18) << 8 | app.at(19));
    ASSERT_EQ(byteAt(startup), static_cast<uint8_t>(pcode::Opcode::RDATA));
    ASSERT_EQ(wordAt(startup + 1), 0x1000);
    ASSERT_EQ(byteAt(startup + 4), 0xFF);
    const uint16_t position = startup + 5;
    const uint16_t text = wordAt(position);
    EXPECT_EQ(byteAt(text), 2);
    EXPECT_EQ(byteAt(text + 1), 'a');
    EXPECT_EQ(byteAt(text + 2), 'b');

    std::vector<const DebugFile::Reference*> found;
    for (const auto& reference : file.references) {
        if (reference.position == position)
            found.push_back(&reference);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->scope, 0);
    const DebugFile::Symbol& symbol = file.SymbolOf(*found[0]);
    EXPECT_EQ(symbol.kind, 3);
    EXPECT_EQ(symbol.Word(0), text);
    EXPECT_EQ(symbol.Word(2), 0);
    EXPECT_EQ(symbol.data[4], 0);
}

// A file that cannot be created ends the compilation with message 33 naming it.
TEST_F(DebugFileTest, UnwritableFile)
{
    comp = PrepareCompiler();
    folder_.Write("prog.bas", "Option Implicit\nx% = 1\n");
    fs::create_directory("out.DBG");
    TerminalImage image;
    ReadResult written = CatchCompilerExit(*comp, [&] {
        comp->source.OpenSourceFile("prog.bas");
        InitTerminalImage(*comp, image);
        CompileProgram(*comp);
        image.Finish(*comp);
        WriteDebugFile(*comp, image, "out.DBG");
    });
    EXPECT_EQ(written.exitCode, 1);
    EXPECT_THAT(written.err, ::testing::HasSubstr("Can't open file out.DBG for output"));
}

}  // namespace
