// Regions: growth and its limits, deletion, insertion states, placement with jump and address
// resolution, line records, data initialisation code and the data listing. Expected bytes are
// worked out by hand from the instruction layouts (RDATA 0x6F, FDATA 0x70, JUMPB 0x49 ...).
#include "compiler/back/BackEnd.h"
#include "compiler/back/PositionOrder.h"
#include "compiler/back/tests/BackEndTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::ErrorText;
using backend_test::MakeCompilation;
using backend_test::RunStep;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Checks that a region's bytes stay in step with its linked lists of labels, fix-ups and line
// records while code is put, deleted, inserted, placed and listed. New items go to the head of a
// list and take the current write position, so the lists run newest first until they are sorted.
// Place settles jump displacements, ResolveAddresses fills in address operands, and relocation
// turns fix-up positions into absolute ones; regions that refer to each other are all placed
// before any is resolved. Steps expected to fail go through RunStep, which reports that
// compilation ended and with what message.
Label& NewLabel(Compilation& c, const char* name, int32_t kind = lkLabel)
{
    return *c.symbols.arena.Make<Label>(kind, name);
}

// Addresses come back in list order, not sorted, so an expected sequence also checks how the list
// is linked: newest first before SortLists, ascending after it.
std::vector<uint16_t> LabelAddresses(const Region& region)
{
    std::vector<uint16_t> addresses;
    for (const Link* item = region.labels; item; item = item->next)
        addresses.push_back(static_cast<const Label*>(item)->address);
    return addresses;
}

// Positions are offsets into the region's bytes until the fix-ups are relocated, and absolute
// addresses from then on.
std::vector<uint16_t> FixupPositions(const Region& region)
{
    std::vector<uint16_t> positions;
    for (const Link* item = region.fixups; item; item = item->next)
        positions.push_back(static_cast<const Fixup*>(item)->position);
    return positions;
}

TEST(RegionGrowth, NewSpaceHoldsTheErasedValueOfItsMemory)
{
    struct Case {
        uint32_t type, version;
        const char* region;
        uint8_t fill;
    } cases[] = {
        {mtAmbrel, 3, "EEPDATA", 0xFF},
        {mtAmbrel, 3, "RAMDATA", 0x00},
        {mtTerminal, 0, "EEPHEAP", 0xFF},
    };
    for (const Case& test : cases) {
        auto c = MakeCompilation(test.type, test.version);
        Region& region = c->backEnd.StaticRegion(test.region);
        region.PutByte(0x12);
        // Grow appends after the byte already put and fills according to the kind of memory: 0xFF
        // for the EEPROM regions here, 0 for RAM.
        region.Grow(3);
        EXPECT_THAT(region.bytes, ElementsAre(0x12, test.fill, test.fill, test.fill)) << test.region;
    }
    // A model whose erased EEPROM reads zero.
    auto c = MakeCompilation(mtAmbrel, 3);
    // The option has to be set before the region grows, because the fill value is written into the
    // bytes at that moment.
    c->machine.optionByte |= pcode::moErasedIsZero;
    Region& eeprom = c->backEnd.StaticRegion("CONST");
    eeprom.Grow(2);
    EXPECT_THAT(eeprom.bytes, ElementsAre(0, 0));
}

TEST(RegionGrowth, PutInsertsAtTheWritePosition)
{
    auto c = MakeCompilation();
    Region& region = c->backEnd.StaticRegion("CONST");
    region.PutBytes(Bytes{1, 2, 3}.data(), 3);
    // Moving the write position back turns the following puts into insertions. From 1, the word
    // takes positions 1 and 2, the fill takes 3 and 4, the old bytes 2 and 3 move behind them, and
    // the write position ends at 1 + 2 + 2 = 5.
    region.writePosition = 1;
    region.PutWord(0xA0B0);
    region.PutFill(2, 0x55);
    EXPECT_THAT(region.bytes, ElementsAre(1, 0xA0, 0xB0, 0x55, 0x55, 2, 3));
    EXPECT_EQ(region.writePosition, 5);
    // Patching overwrites instead of inserting: four bytes are replaced, high byte first, and the
    // size stays 7.
    region.PatchLong(0, 0x11223344);
    EXPECT_THAT(region.bytes, ElementsAre(0x11, 0x22, 0x33, 0x44, 0x55, 2, 3));
}

TEST(RegionGrowth, MoreThan64KIsTheMessageOfTheRegion)
{
    struct Case {
        uint32_t type, version;
        const char* region;  // null: a code block
        // The wording depends on the machine as well as the region: EEPDATA counts as EEPROM on
        // one model and as RAM on the terminal.
        const char* message;
    } cases[] = {
        {mtTerminal, 0, "PCODE", "More than 64K of P-Code"},
        {mtAmbrel, 3, nullptr, "EEPROM capacity has been exceeded"},
        {mtAmbrel, 3, "EEPDATA", "EEPROM capacity has been exceeded"},
        {mtAmbrel, 3, "RAMDATA", "RAM capacity has been exceeded"},
        {mtTerminal, 0, "EEPDATA", "RAM capacity has been exceeded"},
    };
    for (const Case& test : cases) {
        auto c = MakeCompilation(test.type, test.version);
        Region* region = nullptr;
        if (test.region) {
            region = &c->backEnd.StaticRegion(test.region);
        } else {
            c->backEnd.DeclareCodeBlock("Block");
            region = c->backEnd.FindCodeBlockRegion("block");
        }
        // A region holds at most 65535 bytes, so its size still fits in 16 bits. The fill must
        // succeed outside RunStep; the single byte after it is the one that fails.
        region->PutFill(0xFFFF, 0);  // exactly the limit
        auto result = RunStep([&] { region->PutByte(0); });
        EXPECT_TRUE(result.ended) << test.message;
        EXPECT_EQ(ErrorText(result), test.message);
    }
}

// A region with bytes 0..9, labels at 2, 3 and 7, fix-ups at 1, 4 and 8, line records at 0, 4, 8.
struct DeleteFixture {
    // The compilation is declared first because the references below are bound to objects it owns;
    // members are initialised in this order and destroyed in reverse.
    std::unique_ptr<Compilation> c = MakeCompilation();
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    Label& atTwo = NewLabel(*c, "AtTwo");
    Label& atThree = NewLabel(*c, "AtThree");
    Label& atSeven = NewLabel(*c, "AtSeven");

    DeleteFixture()
    {
        // Every byte equals its own offset, so the bytes left after a deletion show directly which
        // ones went. Labels, fix-ups and line records are added before the byte is put, and so
        // take position i.
        for (uint8_t i = 0; i < 10; ++i) {
            if (i == 0 || i == 4 || i == 8)
                code.AddLineRecord(0, i, 0);
            if (i == 2)
                code.DefineLabel(atTwo);
            if (i == 3)
                code.DefineLabel(atThree);
            if (i == 7)
                code.DefineLabel(atSeven);
            if (i == 1 || i == 4 || i == 8)
                code.AddValueFixup(i);
            code.PutByte(i);
        }
    }
};

// Items of a newest-first list (position, order in the list) come out as a stable sort by position
// puts them: ascending, those at one position in the list's order. The usual descending lists and
// the lists that code inserted at an earlier point leaves out of order.
TEST(RegionListOrder, SortByPositionIsAStableSortByPosition)
{
    using Item = std::pair<uint16_t, int>;
    // The lists cover the empty and single cases, strictly descending positions, ties, all equal,
    // already ascending, and mixed orders such as {9, 5, 12, 3, 5, 0}.
    const std::vector<std::vector<uint16_t>> lists = {
        {},
        {7},
        {9, 5, 3, 0},
        {9, 9, 5, 3, 3, 3, 0},
        {4, 4, 4},
        {0, 3, 5, 9},
        {9, 5, 12, 3, 5, 0},
        {6, 2, 6, 2, 6},
        {8, 8, 1, 8, 1},
    };
    for (const std::vector<uint16_t>& positions : lists) {
        std::vector<Item> items;
        // The second member records the place in the input, which makes ties visible: {4, 4, 4}
        // has to come out as 0, 1, 2.
        for (size_t i = 0; i < positions.size(); ++i)
            items.emplace_back(positions[i], static_cast<int>(i));
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Item& a, const Item& b) { return a.first < b.first; });
        SortByPosition(items, [](const Item& item) { return item.first; });
        EXPECT_EQ(items, expected) << testing::PrintToString(positions);
    }
}

TEST(RegionDelete, LabelsInsideTheSpanBecomeUndefinedAndTheRestMoveDown)
{
    DeleteFixture f;
    // The end of the span is exclusive: bytes 2, 3 and 4 go, and whatever lies at 5 or later moves
    // down by 3.
    f.code.DeleteRange(2, 5);
    EXPECT_THAT(f.code.bytes, ElementsAre(0, 1, 5, 6, 7, 8, 9));
    EXPECT_EQ(f.atTwo.address, 2);  // at the span's first byte: names the byte after the span
    EXPECT_EQ(f.atThree.address, kUndefinedAddress);
    EXPECT_EQ(f.atSeven.address, 4);
    // AtThree is also unlinked from the region's list, so only AtSeven and AtTwo remain.
    EXPECT_THAT(LabelAddresses(f.code), ElementsAre(4, 2));
    // The fix-up at 4 disappears with the operand it described; the one at 8 moves to 5 and the
    // one at 1 stays.
    EXPECT_THAT(FixupPositions(f.code), ElementsAre(5, 1));
    std::vector<uint16_t> lines;
    for (const Link* item = f.code.lineRecords; item; item = item->next)
        lines.push_back(static_cast<const LineRecord*>(item)->position);
    // Unlike a fix-up, the line record at 4 survives and is pulled to the start of the span, so
    // its source line still has a position.
    EXPECT_THAT(lines, ElementsAre(5, 2, 0));
    EXPECT_EQ(f.code.writePosition, 7);
}

TEST(RegionDelete, AJumpToALabelDeletedWithItsSpanIsLabelNotFound)
{
    DeleteFixture f;
    f.code.DeleteRange(2, 5);
    // Making the jump succeeds even though the label is undefined, because a forward jump looks
    // the same at this point. The missing target is reported when the region is placed.
    f.code.GenerateJump(f.atThree);
    auto result = RunStep([&] { f.code.Place(0); });
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(ErrorText(result), "Label \"AtThree\" not found");
}

TEST(RegionDelete, InvertedOrOversizedSpansAreInternalErrors)
{
    // The first span ends before it starts; the second reaches one past the fixture's ten bytes.
    for (auto span : {std::pair<uint16_t, uint16_t>{5, 4}, {0, 11}}) {
        DeleteFixture f;
        auto result = RunStep([&] { f.code.DeleteRange(span.first, span.second); });
        EXPECT_TRUE(result.ended);
        EXPECT_THAT(ErrorText(result), testing::StartsWith("Internal compiler error: file Region"));
    }
}

// A displacement counts from the byte after the operand. For a jump at j the operand is at j + 1,
// so the value stored is target - (j + 2), kept in a signed byte.
TEST(RegionJumps, DisplacementsFromMinus128To127ResolveAndOthersAreOutOfRange)
{
    struct Case {
        int target;  // position of the label; the jump is at `jump`
        int jump;
        bool fits;
        uint8_t displacement;
    } cases[] = {
        {129, 0, true, 0x7F},   // 129 - (1 + 1) = 127
        {130, 0, false, 0},     // 128
        {0, 126, true, 0x80},   // 0 - (127 + 1) = -128
        {0, 127, false, 0},     // -129
    };
    for (const Case& test : cases) {
        auto c = MakeCompilation();
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        Label& target = NewLabel(*c, "T");
        // The loop has to run far enough to reach both the label and the jump, whichever comes
        // later.
        int last = std::max(test.target, test.jump + 2);
        // The counter must equal the region's write position at each turn: a NOP adds one byte and
        // a jump two. A label at jump + 1 would be stepped over, so the cases avoid that position.
        for (int at = 0; at <= last;) {
            if (at == test.target)
                code.DefineLabel(target);
            if (at == test.jump) {
                code.GenerateJump(target);
                at += 2;
                continue;
            }
            code.Emit(pcode::Opcode::NOP);
            ++at;
        }
        // The base of 0x4000 has no effect on the displacements, since jump and label move
        // together.
        auto result = RunStep([&] { code.Place(0x4000); });
        EXPECT_EQ(result.ended, !test.fits) << test.target << " " << test.jump;
        if (test.fits)
            EXPECT_EQ(code.bytes[test.jump + 1], test.displacement);
        else
            EXPECT_EQ(ErrorText(result), "Branch out of range");
    }
}

TEST(RegionJumps, UndefinedTargetsAreReportedByTheirKind)
{
    struct Case {
        int32_t kind;
        const char* message;
    } cases[] = {
        {lkSubroutine, "Subroutine \"X\" not found"},
        {lkFunction, "Function \"X\" not found"},
        {lkCommand, "Command \"X\" not found"},
        {lkLabel, "Label \"X\" not found"},
    };
    for (const Case& test : cases) {
        auto c = MakeCompilation();
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        // The label is never defined, and its kind alone chooses the first word of the message.
        code.GenerateJump(NewLabel(*c, "X", test.kind));
        auto result = RunStep([&] { code.Place(0); });
        EXPECT_EQ(ErrorText(result), test.message);
    }
}

TEST(RegionStates, InsertedCodeMovesLaterLabelsFixupsAndLinesUp)
{
    auto c = MakeCompilation();
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    Label& start = NewLabel(*c, "Start");
    Label& after = NewLabel(*c, "After");
    code.AddLineRecord(0, 1, 0);
    code.DefineLabel(start);
    code.Emit(pcode::Opcode::NOP);
    // Marks the point for the later insertion, with the write position at 1, just after the NOP.
    RegionState insertion = code.GetState();
    code.AddLineRecord(0, 2, 0);
    code.GenerateJump(after);  // 49 at 1, fix-up at 2
    code.DefineLabel(after);   // 3
    code.Emit(pcode::Opcode::INCW);

    RegionState saved;
    // Takes the region back to the marked point and keeps what was added since in saved, so that
    // the next emits land at offset 1, in front of the jump.
    code.SetState(saved, insertion);
    Label& inserted = NewLabel(*c, "Inserted");
    code.DefineLabel(inserted);
    code.GenerateWordConstant(5);  // 0C 05 at 1
    // Joins the saved items on again and moves them up by the two bytes inserted: After goes from
    // 3 to 5 and the jump's fix-up from 2 to 4. Without this they would still describe the old
    // offsets.
    code.RelocateSince(saved, insertion);

    EXPECT_THAT(code.bytes, ElementsAre(0x00, 0x0C, 0x05, 0x49, 0x00, 0x41));
    EXPECT_EQ(code.writePosition, 6);
    EXPECT_EQ(after.address, 5);
    // The label made during the insertion already has its right address and must not be moved with
    // the later ones.
    EXPECT_EQ(inserted.address, 1);
    EXPECT_THAT(LabelAddresses(code), ElementsAre(5, 1, 0));  // newer, inserted, older
    EXPECT_THAT(FixupPositions(code), ElementsAre(4));
    code.Place(0);
    // The jump's operand is at 4 and its target at 5, directly behind it, so the displacement is
    // 0, as it was before the insertion.
    EXPECT_EQ(code.bytes[4], 0x00);  // 5 - (4 + 1)
}

TEST(RegionStates, RetargetingALabelDefinedSinceTheStateIsAnInternalError)
{
    auto c = MakeCompilation();
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    Label& old = NewLabel(*c, "Old");
    Label& replacement = NewLabel(*c, "New");
    code.GenerateJump(old);  // before the state: keeps its target
    RegionState since = code.GetState();
    code.GenerateJump(old);
    // Both jumps end up at the replacement: the one made after the state was taken, and the one
    // that was the newest fix-up in the state itself.
    code.RetargetFixups(since, old, replacement);
    const auto* newest = static_cast<const Fixup*>(code.fixups);
    EXPECT_EQ(newest->target, &replacement);
    EXPECT_EQ(static_cast<const Fixup*>(newest->next)->target, &replacement);  // the state's newest

    RegionState later = code.GetState();
    // Defining the old label after the state gives it a place in the very code being retargeted,
    // and the call then ends the compilation.
    code.DefineLabel(old);
    auto result = RunStep([&] { code.RetargetFixups(later, old, replacement); });
    EXPECT_TRUE(result.ended);
}

TEST(RegionPlacement, LabelsAndAddressFixupsBecomeAbsolute)
{
    auto c = MakeCompilation(mtAmbrel, 3);
    BackEnd& backEnd = c->backEnd;
    // A code block's descriptor word holds its start address minus 2: 0xFFFE plus the start.
    backEnd.DeclareCodeBlock("Keys");
    CodeBlockRegion& block = *backEnd.FindCodeBlockRegion("KEYS");
    block.Emit(pcode::Opcode::EXIT);
    Region& eepdata = backEnd.StaticRegion("EEPDATA");
    Region& ramdata = backEnd.StaticRegion("RAMDATA");
    Label& counter = NewLabel(*c, "Counter", lkVariable);
    // One byte in front puts Counter at offset 1, so it is 0x41 once the region is placed at 0x40,
    // and the operand Counter + 1 becomes 0x42.
    ramdata.PutByte(0);
    ramdata.AllocateVariable(counter, 2);
    // PURWB Counter+1 and PUEWW on the block's variable.
    PCodeRegion& code = backEnd.MainCodeRegion();
    code.EmitReference(pcode::Opcode::PURWB, fixByte, counter, 1);
    code.EmitReference(pcode::Opcode::PUEWW, fixWord, *block.variable, 0);

    // Every region gets its base before any is resolved, because operands refer across regions:
    // EEPDATA needs the block's start, and the code needs both data regions.
    block.Place(0x9000);
    eepdata.Place(0x8400);
    ramdata.Place(0x40);
    code.Place(0x8800);
    for (Region* region : {static_cast<Region*>(&block), &eepdata, &ramdata,
                           static_cast<Region*>(&code)})
        region->ResolveAddresses();
    // 0xFFFE + 0x9000 is 0x18FFE; the word keeps the low 16 bits, 0x8FFE, which is the start minus
    // 2.
    EXPECT_THAT(eepdata.bytes, ElementsAre(0x8F, 0xFE));
    EXPECT_EQ(counter.address, 0x41);
    EXPECT_THAT(code.bytes, ElementsAre(0x10, 0x42, 0x14, 0x84, 0x00));

    code.RelocateFixups();
    code.SortLists();
    EXPECT_THAT(FixupPositions(code), ElementsAre(0x8801, 0x8803));
    EXPECT_EQ(code.FindFixupAt(0x8803)->target, block.variable);
    // 0x8802 holds the second opcode. A fix-up is found only by the position of its operand.
    EXPECT_EQ(code.FindFixupAt(0x8802), nullptr);
}

TEST(RegionPlacement, RelocationInTheSortingWalkLeavesWhatTheTwoStepsLeave)
{
    // A code region with labels and fix-ups (two of them at one position), placed at 0x8800,
    // relocated and sorted in two steps or in one; and a region sorted before its relocation.
    struct Lists {
        // The results are copied into vectors because the compilation, and the lists it owns, are
        // gone when build returns.
        std::vector<uint16_t> labels, fixups;
        std::vector<int> kinds;
        uint16_t firstFixup;
    };
    // The first flag chooses the combined walk over the two separate steps; the second sorts the
    // lists once beforehand, so that relocation also meets lists already in ascending order.
    auto build = [](bool oneWalk, bool sortFirst) {
        auto c = MakeCompilation(mtAmbrel, 3);
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        Label& top = NewLabel(*c, "Top");
        Label& variable = NewLabel(*c, "V", lkVariable);
        code.DefineLabel(top);
        code.EmitReference(pcode::Opcode::PUEWW, fixWord, variable, 0);
        // This fix-up and the next are both made before the word is put, so they share offset 3.
        // The argument 2 of the second is its value, not a position.
        code.AddFixup(top, fixWord);
        code.AddValueFixup(2);
        code.PutWord(0);
        Label& end = NewLabel(*c, "End");
        // The jump's opcode is at 5 and its operand at 6, which gives the last fix-up position,
        // 0x8806.
        code.GenerateJump(end);
        code.DefineLabel(end);
        code.Emit(pcode::Opcode::EXIT);
        code.Place(0x8800);
        if (sortFirst)
            code.SortLists();
        if (oneWalk) {
            code.RelocateFixupsAndSortLists();
        } else {
            code.RelocateFixups();
            code.SortLists();
        }
        // Reading the cursor without a null check relies on the region having fix-ups; after
        // sorting, it stands at the lowest one.
        Lists lists{LabelAddresses(code), FixupPositions(code), {}, code.fixupCursor->position};
        for (Link* item = code.fixups; item; item = item->next)
            lists.kinds.push_back(static_cast<Fixup*>(item)->kind);
        EXPECT_TRUE(code.sorted);
        // FixupOffset turns an absolute position back into an index into the bytes: 0x8801 -
        // 0x8800 = 1.
        EXPECT_EQ(code.FixupOffset(*code.fixups), 1);
        return lists;
    };
    for (bool sortFirst : {false, true}) {
        const Lists twoSteps = build(false, sortFirst);
        const Lists oneWalk = build(true, sortFirst);
        // Ascending, those at one position in the order they were made.
        EXPECT_THAT(twoSteps.fixups, ElementsAre(0x8801, 0x8803, 0x8803, 0x8806)) << sortFirst;
        // The kinds tell the two fix-ups at 0x8803 apart, which their positions cannot do.
        EXPECT_THAT(twoSteps.kinds, ElementsAre(fixWord, fixWord, fixValue, fixJump)) << sortFirst;
        EXPECT_EQ(oneWalk.labels, twoSteps.labels) << sortFirst;
        EXPECT_EQ(oneWalk.fixups, twoSteps.fixups) << sortFirst;
        EXPECT_EQ(oneWalk.kinds, twoSteps.kinds) << sortFirst;
        EXPECT_EQ(oneWalk.firstFixup, 0x8801) << sortFirst;
    }
}

// The sum of label and offset must fit in one byte. 0x100 fails by itself, and 0xF0 + 0x10 fails
// although each part would fit.
TEST(RegionPlacement, ByteAddressesNeverLeaveTheirPage)
{
    struct Case {
        uint16_t address;
        uint8_t offset;
    } cases[] = {{0x100, 0}, {0xF0, 0x10}};
    for (const Case& test : cases) {
        auto c = MakeCompilation(mtAmbrel, 3);
        Region& ramdata = c->backEnd.StaticRegion("RAMDATA");
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        Label& variable = NewLabel(*c, "V", lkVariable);
        // Gives the label its address directly, so the region needs neither contents nor
        // placement.
        ramdata.DefineLabelAt(variable, test.address);
        code.EmitReference(pcode::Opcode::PURCB, fixByte, variable, test.offset);
        auto result = RunStep([&] { code.ResolveAddresses(); });
        EXPECT_TRUE(result.ended) << test.address;
    }
}

TEST(RegionLines, EachSourceLineKeepsItsFirstPosition)
{
    auto c = MakeCompilation();
    Region& region = c->backEnd.MainCodeRegion();
    // Oldest first: (position, line).
    const std::pair<uint16_t, uint32_t> records[] = {{0, 1}, {0, 2}, {3, 2}, {5, 2}, {5, 3}, {8, 4}};
    for (auto [position, line] : records) {
        // The write position is set by hand, so records can be made at chosen offsets without
        // putting any bytes.
        region.writePosition = position;
        region.AddLineRecord(0, line, 0);
    }
    region.PackLineRecords();
    std::vector<std::pair<uint16_t, uint32_t>> kept;
    for (const Link* item = region.lineRecords; item; item = item->next) {
        const auto* record = static_cast<const LineRecord*>(item);
        kept.emplace_back(record->position, record->line);
    }
    // Line 1 at 0 gives way to line 2 at 0 (same position, older dropped); line 2 keeps 0; line 3
    // at 5 replaces line 2 at 5.
    EXPECT_THAT(kept, ElementsAre(std::pair<uint16_t, uint32_t>{8, 4}, std::pair<uint16_t, uint32_t>{5, 3},
                                  std::pair<uint16_t, uint32_t>{0, 2}));
}

// Each run of used bytes becomes an opcode, a start address, a length byte and the data. Zero
// bytes count as unused: three between used bytes are copied along, four start a new run, and
// those at either end of the region are dropped. The address takes one byte on mtAmbrel and two on
// the terminal, so {0, 0, 7, 8, 0} gives address 0x0002 and length 2.
TEST(RegionDataInit, RunsBridgeUpToThreeUnusedBytes)
{
    struct Case {
        const char* name;
        uint32_t type, version;
        Bytes contents;
        Bytes code;
        // An int, so that -1 can mean no placement; every 16-bit value would be a possible base.
        int placeAt = -1;  // unplaced
    } cases[] = {
        {"used at 0, 4 and 8: one run", mtAmbrel, 3,
         {1, 0, 0, 0, 2, 0, 0, 0, 3},
         {0x6F, 0x00, 0x09, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
        {"used at 0 and 5: two runs", mtAmbrel, 3,
         {1, 0, 0, 0, 0, 2},
         {0x6F, 0x00, 0x01, 1, 0x6F, 0x05, 0x01, 2}},
        {"16-bit addresses on the terminal", mtTerminal, 0,
         {0, 0, 7, 8, 0},
         {0x6F, 0x00, 0x02, 0x02, 7, 8}},
        {"nothing used: no code", mtTerminal, 0, {0, 0, 0}, {}},
        {"a region placed at 0x40: absolute addresses", mtAmbrel, 3,
         {0, 5, 0, 0, 0, 0, 6},
         {0x6F, 0x41, 0x01, 5, 0x6F, 0x46, 0x01, 6}, 0x40},
    };
    for (const Case& test : cases) {
        auto c = MakeCompilation(test.type, test.version);
        Region& ramdata = c->backEnd.StaticRegion("RAMDATA");
        ramdata.PutBytes(test.contents.data(), test.contents.size());
        if (test.placeAt >= 0)
            ramdata.Place(static_cast<uint16_t>(test.placeAt));
        // The instructions go into the main code region, not into the data region they describe.
        // For a region left unplaced the addresses are plain offsets.
        ramdata.GenerateDataInitCode(dataInitRegion);
        EXPECT_THAT(c->backEnd.MainCodeRegion().bytes, ElementsAreArray(test.code)) << test.name;
    }
}

TEST(RegionDataInit, LongRunsSplitAt255AndTheFrameUsesFdata)
{
    auto c = MakeCompilation(mtAmbrel, 3);
    Region& frame = c->backEnd.StaticRegion("FRAME");
    frame.PutFill(300, 0x11);
    frame.GenerateDataInitCode(dataInitFrame);
    const Bytes& code = c->backEnd.MainCodeRegion().bytes;
    // The length is a single byte, so 300 bytes need two runs, 255 and 45, each with a three-byte
    // header. The size is asserted first because the iterators below reach as far as 261.
    ASSERT_EQ(code.size(), 3u + 255 + 3 + 45);
    EXPECT_THAT(Bytes(code.begin(), code.begin() + 3), ElementsAre(0x70, 0x00, 0xFF));
    // The second header follows the first at 3 + 255 = 258 and starts at frame offset 255.
    EXPECT_THAT(Bytes(code.begin() + 258, code.begin() + 261), ElementsAre(0x70, 0xFF, 45));
}

TEST(RegionDataInit, AFixupMakesItsZeroBytesUsedAndTravelsIntoTheCode)
{
    auto c = MakeCompilation(mtTerminal, 0);
    Region& ramdata = c->backEnd.StaticRegion("RAMDATA");
    Label& text = NewLabel(*c, "$StrCon001");
    ramdata.PutFill(2, 0);
    // Added before the word it covers, so it stands at offset 2, the position of the next two
    // bytes.
    ramdata.AddFixup(text, fixWord);
    ramdata.PutWord(0);  // a reference word still 0 before placement
    ramdata.GenerateDataInitCode(dataInitGlobal);
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    EXPECT_THAT(code.bytes, ElementsAre(0x6F, 0x00, 0x02, 0x02, 0x00, 0x00));
    // The generated code has four bytes of header, so the data word, and the fix-up with it, now
    // stands at 4. The copy keeps the target, and the word can still be resolved from the code
    // region.
    ASSERT_NE(code.FindFixupAt(4), nullptr);
    EXPECT_EQ(code.FindFixupAt(4)->target, &text);
    // The test itself never adds the label to this table, yet it can be found there by name
    // afterwards.
    EXPECT_TRUE(BTreeFind(c->backEnd.labels, "$StrCon001"));
}

TEST(RegionListing, DataLinesOfSixteenBytesWithTheirLabels)
{
    auto c = MakeCompilation(mtAmbrel, 3);
    Region& eepdata = c->backEnd.StaticRegion("EEPDATA");
    Label& first = NewLabel(*c, "First");
    Label& second = NewLabel(*c, "Second");
    eepdata.AddLineRecord(1, 10, 0);
    eepdata.DefineLabel(first);
    // Seventeen bytes are one more than a listing line holds, which forces a second line with a
    // single byte. They also put Second at 0x8100 + 17 = 0x8111, where a label starts a new line
    // again.
    eepdata.PutFill(17, 0xAB);
    eepdata.AddLineRecord(1, 11, 0);
    eepdata.DefineLabel(second);
    eepdata.PutWord(0x0102);
    eepdata.Place(0x8100);
    eepdata.SortLists();

    std::string text = backend_test::WrittenText([&](FILE* out) {
        eepdata.ListDataUpTo(1, 10, out);
        eepdata.ListDataUpTo(1, 11, out);
    });
    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += " AB";
    EXPECT_EQ(text,
              "First:\n"
              "        EEPDATA     8100: " + sixteen + "\n"
              "        EEPDATA     8110:  AB\n"
              "Second:\n"
              "        EEPDATA     8111:  01 02\n");
}

}  // namespace
}  // namespace compiler

namespace compiler {
namespace {

TEST(RegionLabels, LabelsOfAProcedureGoIntoItsLocalTableUnlessATableHoldsThem)
{
    auto c = MakeCompilation();
    BackEnd& backEnd = c->backEnd;
    SymbolTable locals;
    BTreeInit(locals);
    // The back end keeps only a pointer to this table, which must stay alive and initialised while
    // labels are collected.
    backEnd.localLabels = &locals;
    PCodeRegion& code = backEnd.MainCodeRegion();
    Label& before = NewLabel(*c, "Before");
    Label& global = NewLabel(*c, "Global");
    Label& loop = NewLabel(*c, "Loop");
    Label& exit = NewLabel(*c, "Exit");
    Label& unnamed = NewLabel(*c, "");
    // Being in the back end's own table is what keeps Global out of the local one, although a jump
    // below refers to it.
    BTreeAdd(backEnd.labels, &global);
    code.DefineLabel(before);
    // Collection starts from this state, so Before, defined earlier, is left out.
    RegionState start = code.GetState();
    code.DefineLabel(loop);
    code.DefineLabel(unnamed);
    // Exit is never defined here. It is collected because a fix-up made since the state refers to
    // it.
    code.GenerateJump(exit);
    code.GenerateJump(global);
    CollectLocalLabels(code, start);
    EXPECT_TRUE(BTreeFind(locals, "Loop"));
    EXPECT_TRUE(BTreeFind(locals, "Exit"));
    EXPECT_FALSE(BTreeFind(locals, "Global"));
    EXPECT_FALSE(BTreeFind(locals, "Before"));
    // The count shows that nothing except Loop and Exit went in.
    EXPECT_EQ(BTreeCount(locals), 2);
    // The pointer is reset before the table is cleared, because the compilation was declared first
    // and outlives it.
    backEnd.localLabels = nullptr;
    BTreeClear(locals);
}

}  // namespace
}  // namespace compiler
