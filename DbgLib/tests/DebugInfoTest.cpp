// The debug-information model built from a debug file's records: every index that a record holds
// is checked against the table it names (FileException 105), and the records point at each other.
#include <gtest/gtest.h>

#include <functional>

#include "DbgLib/DebugInfo.h"
#include "errors/Errors.h"
#include "machine/DebugFileReader.h"

namespace {

using machine::DebugFile;

// Types: 0 Integer, 1 array of Integer with 2 dimensions, 2 a user type with two members
// (3: Integer at 0, 4: String*8 at 2), 5 String*8. One global scope with a variable of the user
// type, a procedure, and a string constant; two line records and a label.
DebugFile SoundFile() {
    DebugFile f;
    f.files.push_back({u"prog.bas", 20, 40, 1234});
    // What a and b hold depends on the kind: the array's element type is in a, a member's type in
    // b, the String's length in a. A user type's b counts its members, which must follow it
    // directly, so the order of these records matters.
    f.types = {
        {1, 0, 0, 0, 0, ""},
        {6, 0, 2, 0, 2, ""},
        {7, 0, 2, 0, 0, "Pair"},
        {8, 0, 0, 0, 0, "a"},
        {8, 0, 5, 2, 0, "b"},
        {5, 8, 0, 0, 0, ""},
    };
    DebugFile::Scope global;
    DebugFile::Symbol v;
    v.kind = 4;
    v.name = "p";
    // Numbers lie low byte first: 0x34, 0x12 give the start 0x1234. data[2] is the index of the
    // user type.
    v.data[0] = 0x34, v.data[1] = 0x12, v.data[2] = 2, v.data[4] = 1;
    DebugFile::Symbol proc;
    proc.kind = 3;
    proc.name = "Main";
    // Start 0x10 plus size 0x20 ends the procedure at 0x30, the address of the last line record.
    proc.data[0] = 0x10, proc.data[2] = 0x20, proc.data[4] = 1;
    DebugFile::Symbol text;
    text.kind = 2;
    text.name = "T";
    text.bytes = "hello";
    // Labels and references below name these symbols by position: 0 is p, 1 is Main, 2 is T.
    global.symbols = {v, proc, text};
    f.scopes.push_back(global);
    f.lines = {{0x10, 0, 3, 0}, {0x18, 0xFFFE, 0, 0}, {0x30, 0xFFFF, 0, 0}};
    f.labels = {{0x10, 0, 1}};
    f.references = {{0x11, 0, 0}};
    return f;
}

TEST(DebugInfoModel, RecordsPointAtEachOther) {
    // The DebugFile is a temporary, gone after this statement, so the model must own all that is
    // read below. The pointer checks compare addresses: each must lead into this model's own
    // tables.
    const dbg::DebugInfo info = dbg::DebugInfo::Build(SoundFile());
    ASSERT_EQ(info.types.size(), 6u);
    EXPECT_EQ(info.types[1].element, &info.types[0]);
    EXPECT_EQ(info.types[1].dimensions, 2);
    EXPECT_EQ(info.types[2].firstMember, &info.types[3]);
    EXPECT_EQ(info.types[2].memberCount, 2);
    EXPECT_EQ(info.types[4].memberType, &info.types[5]);
    EXPECT_EQ(info.types[4].offset, 2);
    EXPECT_EQ(info.types[5].length, 8);
    const auto& symbols = info.scopes.at(0).symbols;
    EXPECT_EQ(symbols[0].type, &info.types[2]);
    EXPECT_EQ(symbols[0].start, 0x1234);
    EXPECT_EQ(symbols[0].storageClass, 1u);
    EXPECT_EQ(symbols[1].start, 0x10);
    EXPECT_EQ(symbols[1].size, 0x20);
    EXPECT_EQ(symbols[1].procedureClass, dbg::pcSub);
    EXPECT_EQ(symbols[2].text, "hello");
    EXPECT_EQ(info.labels.at(0).symbol, &symbols[1]);
    EXPECT_EQ(info.operandSymbols.at(0).symbol, &symbols[0]);
    // The compiler's 16-bit marks for code without a line and a missing source.
    EXPECT_EQ(info.lines[1].fileIndex, dbg::NoSourceLine);
    EXPECT_EQ(info.lines[2].fileIndex, dbg::SourceNotAvailable);
    EXPECT_EQ(info.LowestAddress(), 0x10u);
    EXPECT_EQ(info.HighestAddress(), 0x30u);
    // The first record covers 0x10 to 0x17; the last one only closes the range, so 0x30 belongs to
    // no line.
    EXPECT_EQ(info.FindLineIndex(0x17), 0);
    EXPECT_EQ(info.FindLineIndex(0x30), -1);
    // The lookup wants the exact address: the reference is at 0x11, while 0x10 has only a label.
    EXPECT_NE(info.FindOperandSymbol(0x11), nullptr);
    EXPECT_EQ(info.FindOperandSymbol(0x10), nullptr);
    ASSERT_EQ(info.header.files.size(), 1u);
    EXPECT_EQ(info.header.files[0].name, "prog.bas");
    EXPECT_EQ(info.header.files[0].modificationTime, 1234u);
    EXPECT_FALSE(info.header.optionsPresent);
}

TEST(DebugInfoModel, AnIndexOutOfRangeIsError105) {
    // The bad indexes are mostly the first one past the table: 6 types, 3 symbols, 1 file, 1
    // scope. A user type with 4 members would need records 3 to 6, but the table ends at 5.
    const struct {
        const char* name;
        std::function<void(DebugFile&)> damage;
    } cases[] = {
        {"array element type", [](DebugFile& f) { f.types[1].a = 6; }},
        {"member type", [](DebugFile& f) { f.types[4].b = 99; }},
        {"user type without its members", [](DebugFile& f) { f.types[2].b = 4; }},
        {"user type followed by no member", [](DebugFile& f) { f.types[3].kind = 1; }},
        {"unknown type kind", [](DebugFile& f) { f.types[0].kind = 9; }},
        {"variable type", [](DebugFile& f) { f.scopes[0].symbols[0].data[2] = 6; }},
        {"unknown symbol kind", [](DebugFile& f) { f.scopes[0].symbols[1].kind = 7; }},
        {"line file", [](DebugFile& f) { f.lines[0].file = 1; }},
        {"lines out of order", [](DebugFile& f) { f.lines[1].address = 0x08; }},
        {"line beyond 64 KB", [](DebugFile& f) { f.lines[2].address = 0x10000; }},
        {"label scope", [](DebugFile& f) { f.labels[0].scope = 1; }},
        {"label symbol", [](DebugFile& f) { f.labels[0].index = 3; }},
        {"operand symbol", [](DebugFile& f) { f.references[0].index = 3; }},
        {"labels out of order", [](DebugFile& f) { f.labels.push_back({0x08, 0, 0}); }},
    };
    for (const auto& c : cases) {
        // A fresh file for each case keeps one damage from hiding another.
        DebugFile f = SoundFile();
        c.damage(f);
        try {
            dbg::DebugInfo::Build(f);
            // Reached only when Build does not throw; the failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const cardcomm::FileException& e) {
            EXPECT_EQ(e.code, cardcomm::feBadVQFile) << c.name;
        }
    }
}

}  // namespace
