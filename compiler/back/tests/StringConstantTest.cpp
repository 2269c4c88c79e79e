// String constants in their regions (shared, overlapping, packed after non-zero bytes, with their
// length prefixes and headers) and the copies that give a string its own bytes before a part of
// it is overwritten. Expected bytes are worked out by hand from the layouts.
#include "compiler/back/BackEnd.h"
#include "compiler/back/StringCode.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/Statements.h"
#include "pcode/PCode.h"

#include <gtest/gtest.h>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::ErrorText;
using backend_test::MakeCompilation;
using backend_test::RunStep;
using enum pcode::Opcode;

using pcode::Op;

uint16_t Intern(Compilation& c, const std::string& text, bool prefix = false, bool packed = false)
{
    Region& strcon = c.backEnd.StaticRegion("STRCON");
    return InternStringConstant(c, strcon, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()), prefix, packed)
        .address;
}

Bytes Strcon(Compilation& c)
{
    return c.backEnd.StaticRegion("STRCON").bytes;
}

TEST(StringConstantTest, EqualTextsAreSharedAndTailsOverlap)
{
    auto c = MakeCompilation(mtTerminal);
    EXPECT_EQ(Intern(*c, "XYZ"), 0);
    EXPECT_EQ(Intern(*c, "YZW"), 1);  // only W is added
    EXPECT_EQ(Intern(*c, "YZ"), 1);   // nothing is added
    EXPECT_EQ(Intern(*c, "ZWX"), 2);  // ZW overlaps, X is added
    EXPECT_EQ(Intern(*c, "Q"), 5);
    EXPECT_EQ(Strcon(*c), (Bytes{'X', 'Y', 'Z', 'W', 'X', 'Q'}));
    // With a length prefix: a word on the terminal; the prefixed text shares like any other.
    EXPECT_EQ(Intern(*c, "ab", true), 6);
    EXPECT_EQ(Intern(*c, "b", true, true), 10);  // the terminal does not pack
    EXPECT_EQ(Strcon(*c), (Bytes{'X', 'Y', 'Z', 'W', 'X', 'Q', 0, 2, 'a', 'b', 0, 1, 'b'}));
}

// On models that ask for it a length-prefixed constant starts only after a non-zero byte.
TEST(StringConstantTest, PackedConstantsFollowANonZeroByte)
{
    auto c = MakeCompilation(mtAmbrel, 2);
    c->machine.optionByte |= pcode::moPackedStrings;
    EXPECT_EQ(Intern(*c, "ab", true, true), 1);  // an empty region first receives 0xFF
    EXPECT_EQ(Intern(*c, "b", true, true), 4);
    EXPECT_EQ(Intern(*c, "", true, true), 6);   // the empty string is never packed
    EXPECT_EQ(Intern(*c, "a", true, true), 8);  // not right after the zero byte
    EXPECT_EQ(Intern(*c, "ab", true, true), 1);
    EXPECT_EQ(Intern(*c, "\x01", false, false), 4);  // without a prefix: the first equal bytes
    EXPECT_EQ(Strcon(*c), (Bytes{0xFF, 2, 'a', 'b', 1, 'b', 0, 0xFF, 1, 'a'}));
    // A match right after a zero byte is not taken.
    auto d = MakeCompilation(mtAmbrel, 2);
    d->machine.optionByte |= pcode::moPackedStrings;
    EXPECT_EQ(Intern(*d, std::string("\0\x01z", 3)), 0);
    EXPECT_EQ(Intern(*d, "z", true, true), 3);
    EXPECT_EQ(Strcon(*d), (Bytes{0, 1, 'z', 1, 'z'}));
}

TEST(StringConstantTest, LongerThanTheLongestStringFails)
{
    auto c = MakeCompilation(mtAmbrel, 2);
    EXPECT_EQ(Intern(*c, std::string(254, 'x')), 0);
    auto result = RunStep([&] { Intern(*c, std::string(255, 'x')); });
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(ErrorText(result), "String too long (max. 254)");
    result = RunStep([&] { c->backEnd.StaticRegion("EEPHEAP").PutStringConstantText(std::string(255, 'y')); });
    EXPECT_EQ(ErrorText(result), "String too long (max. 254)");
}

// A string of its own in a data region: a length word behind the label on the terminal; on cards
// a zero byte, the label and a length byte; a zero byte first with flagged headers.
TEST(StringConstantTest, PlacedConstantsCarryTheirHeader)
{
    const struct {
        uint32_t type, version;
        uint8_t extraOptions;
        Bytes bytes;
        uint16_t label;
    } cases[] = {
        {mtTerminal, 0, 0, {0xEE, 0x00, 0x03, 'a', 'b', 'c'}, 1},
        {mtAmbrel, 2, 0, {0xEE, 0x00, 0x03, 'a', 'b', 'c'}, 2},
        {mtAmbrel, 2, pcode::moFlaggedHeaders, {0xEE, 0x00, 0x00, 0x03, 'a', 'b', 'c'}, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        auto c = MakeCompilation(test.type, test.version);
        c->machine.optionByte |= test.extraOptions;
        Region& heap = c->backEnd.StaticRegion("EEPHEAP");
        heap.PutByte(0xEE);
        Label& label = heap.PutStringConstantText("abc");
        EXPECT_EQ(heap.bytes, test.bytes);
        EXPECT_EQ(label.address, test.label);
    }
}

// A descriptor on the stack is copied onto itself, by the string-copy state of the variable.
TEST(StringConstantTest, CopiesBeforeAPartIsOverwritten)
{
    const struct {
        uint32_t type, version;
        uint8_t state;
        Bytes code;
        uint8_t stateAfter;
    } cases[] = {
        {mtTerminal, 0, 0, {Op(DUP), 4, Op(DUP), 4, Op(COPY_S)}, 0},
        {mtAmbrel, 2, 0, {Op(DUP), 3, Op(DUP), 3, Op(COPY_S)}, 0},
        {mtLumet, 1, 0, {Op(PUSAB), 3, Op(PUINW), Op(PUSAB), 3, Op(PUINW), Op(PUSAB), 3, Op(PUINW), Op(COPY_S)}, 0},
        {mtTerminal, 0, 1, {}, 1},
        {mtTerminal, 0, 2, {}, 1},
        {mtTerminal, 0, 3, {}, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.type * 10 + test.state);
        auto c = MakeCompilation(test.type, test.version);
        auto* array = c->symbols.arena.Make<VariableSymbol>();
        array->Init(*c, scPublic, "a$");
        array->type = MakeArrayType(*c, GetScalarType(*c, dkString), nullptr);
        array->stringState = test.state;
        array->GenerateStorageCode(*c);
        EXPECT_EQ(c->backEnd.MainCodeRegion().bytes, test.code);
        EXPECT_EQ(array->stringState, test.stateAfter);
    }
}

// A Private string with shared bytes gets its copy when the procedure is entered; a static one
// when the program starts.
TEST(StringConstantTest, SharedStringsAreCopiedOnceAtTheStart)
{
    auto c = MakeCompilation(mtTerminal);
    auto ended = RunStep([&] {
        c->source.OpenText("");
        OpenInitCode(*c);
    });
    ASSERT_FALSE(ended.ended) << ended.err;
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    code.Emit(INCW);
    auto* local = c->symbols.arena.Make<VariableSymbol>();
    local->Init(*c, scPrivate, nullptr);
    local->type = GetScalarType(*c, dkString);
    c->backEnd.StaticRegion("FRAME").AllocateVariable(*local, 2);
    local->stringState = 0;
    local->GenerateStorageCode(*c);
    local->GenerateStorageCode(*c);  // once only
    EXPECT_EQ(local->stringState, 3);
    EXPECT_EQ(code.bytes, (Bytes{Op(PUFSB), 0, Op(PUFSB), 0, Op(COPY_S), Op(INCW)}));

    auto* global = c->symbols.arena.Make<VariableSymbol>();
    global->Init(*c, scPublic, "g$");
    global->type = GetScalarType(*c, dkString);
    c->backEnd.StaticRegion("RAMDATA").AllocateVariable(*global, 2);
    global->stringState = 0;
    EXPECT_FALSE(c->backEnd.pendingStringCopies);
    global->GenerateStorageCode(*c);
    EXPECT_TRUE(c->backEnd.pendingStringCopies);
    EXPECT_EQ(global->stringState, 3);
    EXPECT_EQ(code.bytes.size(), 6u);  // nothing yet: the copy is made at the start
}

}  // namespace
}  // namespace compiler
