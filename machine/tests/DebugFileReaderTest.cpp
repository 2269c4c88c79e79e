// The debug-file reader over files assembled here byte by byte from the format: a good file, the
// edge cases the format allows and a table of damaged files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "errors/Errors.h"
#include "machine/DebugFileReader.h"
#include "testsupport/Bytes.h"

namespace {

using machine::DebugFile;
using testsupport::Bytes;
using testsupport::Hex;

using Sections = std::vector<std::pair<std::string, Bytes>>;

void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes SectionsFile(const Sections& sections, const char* tag = "VQDF") {
    Bytes body;
    for (const auto& [name, data] : sections) {
        body.insert(body.end(), name.begin(), name.end());
        Le32(body, uint32_t(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes file(tag, tag + 4);
    Le32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// A small program's debug sections: one source file, an Integer, an array of it, a user type
// with one member, a global variable, a procedure scope with a label, two line entries and a
// label reference.
Sections GoodSections() {
    return {
        // card state, flags, stack, heap, three empty blocks
        {"OPTS", Hex("00 01000000 00010000 00020000 00000000 00000000 00000000")},
        // names "a" (UTF-16), 1 file: name 0, 10 lines, longest 5, time
        {"FILE", Hex("0400 6100 0000  0100  0000 0a000000 0500 0102030405060708")},
        // names "T" "m"; 4 types: Integer; array of 0 with 1 dimension; user type T with 1
        // member; member m of type 0 at offset 0
        {"TYPE", Hex("0400 5400 6d00  0400"
                     " 01 0000 0000 0000"
                     " 06 0000 0100 0000"
                     " 07 0000 0100 0000"
                     " 08 0200 0000 0000")},
        // the global scope: names "x" "s" "hi"; variable x at 0x1100 of type 2, Public; the
        // String constant s = "hi"
        {"SYMB", Hex("0000 0000  0700 7800 7300 686900  0200"
                     " 04 0000 0011 0200 01"
                     " 02 0200 0400 0200 00")},
        // a procedure scope 0x10-0x20 with the label p
        {"SYMB", Hex("1000 2000  0200 7000  0100  03 0000 1000 1000 00")},
        // two lines: 0 in file 0 line 1; 0x10 without a source line
        {"LINE", Hex("0200  00000000 00000000 01000000 00000000"
                     "      10000000 feffffff 00000000 00000000")},
        // one label at 5: scope 1 symbol 0; no operand references
        {"FIXU", Hex("0100 0500 0100 0000  0000")},
    };
}

Bytes& Of(Sections& s, const std::string& tag, int which = 0) {
    for (auto& [name, data] : s)
        if (name == tag && which-- == 0) return data;
    throw std::logic_error("no section " + tag);
}

int DebugErrorOf(const Bytes& file) {
    try {
        DebugFile::Parse(file.data(), file.size());
    } catch (const cardcomm::FileException& e) {
        return e.code;
    }
    return 0;
}

TEST(DebugFileReader, ReadsEveryTableOfAGoodFile) {
    const Bytes bytes = SectionsFile(GoodSections());
    const DebugFile file = DebugFile::Parse(bytes.data(), bytes.size());
    EXPECT_TRUE(file.optionsPresent);
    EXPECT_EQ(file.options.outputFlags, 1u);
    EXPECT_EQ(file.options.stackSize, 0x100u);
    EXPECT_EQ(file.options.heapSize, 0x200u);
    ASSERT_EQ(file.files.size(), 1u);
    EXPECT_EQ(file.files[0].name, u"a");
    EXPECT_EQ(file.files[0].lines, 10u);
    EXPECT_EQ(file.files[0].time, 0x0807060504030201u);
    ASSERT_EQ(file.types.size(), 4u);
    EXPECT_EQ(file.types[1].dimensions, 1);
    EXPECT_EQ(file.types[2].name, "T");
    EXPECT_EQ(file.types[3].name, "m");
    ASSERT_EQ(file.scopes.size(), 2u);
    const DebugFile::Symbol* x = file.scopes[0].Find("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Word(0), 0x1100);
    EXPECT_EQ(file.scopes[0].Find("s")->bytes, "hi");
    EXPECT_EQ(file.scopes[1].start, 0x10);
    ASSERT_EQ(file.lines.size(), 2u);
    EXPECT_EQ(file.lines[1].file, DebugFile::NoSourceLine);
    ASSERT_EQ(file.labels.size(), 1u);
    EXPECT_EQ(file.SymbolOf(file.labels[0]).name, "p");
}

TEST(DebugFileReader, AcceptsWhatTheFormatAllows) {
    // Without OPTS: no options, all empty.
    Sections noOptions = GoodSections();
    noOptions.erase(noOptions.begin());
    Bytes bytes = SectionsFile(noOptions);
    DebugFile file = DebugFile::Parse(bytes.data(), bytes.size());
    EXPECT_FALSE(file.optionsPresent);
    EXPECT_EQ(file.options.outputFlags, 0u);
    EXPECT_TRUE(file.options.includePaths.empty());

    // Unknown sections anywhere are kept and skipped; OPTS with texts and the 8-byte block.
    Sections more = GoodSections();
    more.insert(more.begin(), {"XTRA", Hex("010203")});
    more.insert(more.begin() + 6, {"FIXD", Hex("")});
    Of(more, "OPTS") = Hex("02 3f000000 00010000 00020000 04000000 6300 3a00"
                           " 03000000 413d31  08000000 0102030405060708");
    bytes = SectionsFile(more);
    file = DebugFile::Parse(bytes.data(), bytes.size());
    EXPECT_EQ(file.Tags().front(), "XTRA");
    EXPECT_EQ(file.options.includePaths, u"c:");
    EXPECT_EQ(file.options.definitions, "A=1");
    EXPECT_EQ(file.options.serialNumber, Hex("0102030405060708"));
    EXPECT_EQ(file.options.sectionLength, 25u + 4 + 3 + 8);
}

TEST(DebugFileReader, RefusesDamagedFiles) {
    constexpr int bad = cardcomm::feBadVQFile;
    struct Case {
        const char* what;
        std::function<Bytes()> file;
        int error;
    };
    // One change to the good sections.
    const auto changed = [](std::function<void(Sections&)> change) {
        return [change] {
            Sections s = GoodSections();
            change(s);
            return SectionsFile(s);
        };
    };
    const Case cases[] = {
        {"image without debug data", [] { return SectionsFile(GoodSections(), "VQIF"); },
         cardcomm::feNotDebugFile},
        {"not an image", [] { return SectionsFile(GoodSections(), "ABCD"); }, cardcomm::feNotVQFile},
        {"shorter than a tag", [] { return Hex("5651"); }, cardcomm::feNotVQFile},
        {"outer length off", [] {
             Bytes b = SectionsFile(GoodSections());
             b[4]++;
             return b;
         }, bad},
        {"section longer than the file", [] {
             Bytes b = SectionsFile(GoodSections());
             b.resize(b.size() - 1);
             b[4]--;
             return b;
         }, bad},
        {"OPTS of 24 bytes", changed([](Sections& s) { Of(s, "OPTS").resize(24); }), bad},
        {"odd include length", changed([](Sections& s) {
             Of(s, "OPTS") = Hex("00 00000000 00000000 00000000 01000000 63 00000000 00000000");
         }), bad},
        {"constants past the section", changed([](Sections& s) {
             Of(s, "OPTS") = Hex("00 00000000 00000000 00000000 00000000 09000000 41 00000000");
         }), bad},
        {"extra block of 4 bytes", changed([](Sections& s) {
             Of(s, "OPTS") = Hex("00 00000000 00000000 00000000 00000000 00000000 04000000 01020304");
         }), bad},
        {"file name outside its block", changed([](Sections& s) { Of(s, "FILE")[8] = 2; }), bad},
        {"odd file name block", changed([](Sections& s) {
             Of(s, "FILE") = Hex("0300 610000  0000");
         }), bad},
        {"file count beyond the section", changed([](Sections& s) { Of(s, "FILE")[6] = 2; }), bad},
        {"type kind 9", changed([](Sections& s) { Of(s, "TYPE")[8] = 9; }), bad},
        {"array of a missing type", changed([](Sections& s) { Of(s, "TYPE")[16] = 4; }), bad},
        {"user type with a member too many", changed([](Sections& s) { Of(s, "TYPE")[25] = 2; }), bad},
        {"member of a missing type", changed([](Sections& s) { Of(s, "TYPE")[32] = 7; }), bad},
        {"type name outside its block", changed([](Sections& s) { Of(s, "TYPE")[23] = 9; }), bad},
        {"variable of a missing type", changed([](Sections& s) { Of(s, "SYMB")[20] = 4; }), bad},
        {"symbol name outside its block", changed([](Sections& s) { Of(s, "SYMB")[16] = 7; }), bad},
        {"string constant past its block", changed([](Sections& s) { Of(s, "SYMB")[28] = 3; }), bad},
        {"symbol count beyond the section", changed([](Sections& s) { Of(s, "SYMB", 1)[8] = 2; }), bad},
        {"byte left after the symbols", changed([](Sections& s) { Of(s, "SYMB", 1).push_back(0); }), bad},
        {"one line more than the section holds", changed([](Sections& s) { Of(s, "LINE")[0] = 3; }), bad},
        {"line of a missing file", changed([](Sections& s) { Of(s, "LINE")[6] = 1; }), bad},
        {"label in a missing scope", changed([](Sections& s) { Of(s, "FIXU")[4] = 2; }), bad},
        {"label of a missing symbol", changed([](Sections& s) { Of(s, "FIXU")[6] = 1; }), bad},
        {"byte left after the fix-ups", changed([](Sections& s) { Of(s, "FIXU").push_back(0); }), bad},
        {"second type table", changed([](Sections& s) {
             s.push_back({"TYPE", Hex("0000 0000")});
         }), bad},
    };
    for (const Case& c : cases) EXPECT_EQ(DebugErrorOf(c.file()), c.error) << c.what;
}

TEST(DebugFileReader, ReadsFilesAndReportsMissingOnes) {
    try {
        DebugFile::Read("/nonexistent/prog.DBG");
        ADD_FAILURE() << "no exception";
    } catch (const cardcomm::FileException& e) {
        EXPECT_EQ(e.code, cardcomm::feFileNotFound);
    }
}

}  // namespace
