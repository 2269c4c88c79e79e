// The built-in machine models, their system variables and layouts, and the instruction set that
// each model sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pcode/MachineModel.h"

using namespace pcode;

namespace {

// row, type.version, name (blanks as _), chip, RAM bottom, RAM top, EEPROM start, EEPROM end,
// RAM data offset, minimum stack, EEPSYS size, algorithms, algorithm byte, file system, options.
constexpr const char* kModelRows = R"(
 0 0.0   "Terminal"      "PC"          0xFFFF 0xFFFF      0 0xFFFF    0    0     0 0x7FC    0 1 0x44
 1 1.1   "VQ1.1"         "SLE44C10S"     0x21   0xFF 0x8020 0x83FF 0x4C    0  0x23  0x0C 0x0D 0 0x00
 2 3.1   "VQ3.1"         "SLE44C20S"     0x21   0xFF 0x8020 0x87F4 0x70 0x2C 0x150  0x30 0xB1 3 0x02
 3 3.2   "VQ3.2"         "SLE44C40S"     0x21   0xFF 0x8020 0x8FF4 0x70 0x2C 0x150  0x30 0xB1 3 0x02
 4 3.3   "VQ3.3"         "SLE44C80S"     0x21   0xFF 0x8020 0x9FBC 0x70 0x2C 0x152  0x30 0xB1 2 0x03
 5 3.31  "VQ3.31"        "SLE44C80S"     0x21   0xFF 0x8020 0x9FF4 0x70 0x2C 0x150  0x30 0xB1 3 0x02
 6 3.4   "VQ3.4"         "SLE44C160S"    0x21   0xFF 0x8020 0xBFBC 0x70 0x2C 0x152  0x30 0xB1 2 0x03
 7 3.5   "VQ3.5"         "SLE44C80S"     0x21   0xFF 0x8020 0x97B1 0x70 0x2C 0x152  0x30 0xB1 2 0x03
 8 3.6   "VQ3.6"         "SLE44C160S"    0x21   0xFF 0x8020 0xB7B1 0x70 0x2C 0x152  0x30 0xB1 2 0x03
 9 3.7   "VQ3.7"         "P83W862"       0x21   0xFF 0x8020 0x87BF 0x70 0x2C 0x152  0x30 0xB1 3 0x03
10 3.8   "VQ3.8"         "P83W864"       0x21   0xFF 0x8020 0x8FBF 0x70 0x2C 0x152  0x30 0xB1 3 0x03
11 3.9   "VQ3.9"         "P83W868"       0x21   0xFF 0x8020 0x9FBF 0x70 0x2C 0x152  0x30 0xB1 3 0x03
12 6.0   "Pluvan_Rev_0"  "VQPluvan"         0      0 0x1000      0    0 0x5A 0x164 0x7C0 0xF9 4 0x04
)";

// Base 0 lets the prefix choose the radix, so "0x7FC" is read as hex and "16" as decimal; a
// decimal column with a leading zero would be read as octal. The unsigned long result is narrowed
// to unsigned, which is enough for the values in kModelRows.
unsigned Number(const std::string& text) { return std::stoul(text, nullptr, 0); }

// Drops the first and last character unseen, so the text must carry both quotes. Underscores stand
// for blanks because the row is read with operator>>, which would split a name at a real blank:
// "Pluvan_Rev_0" in quotes becomes Pluvan Rev 0. A name that really contains an underscore can't
// be written in the table.
std::string Unquote(std::string text) {
    text = text.substr(1, text.size() - 2);
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// Library and procedure have to match in the same entry; the same procedure number under another
// library doesn't count.
bool HasProcedure(const MachineModel& m, std::uint8_t library, std::uint8_t procedure) {
    return std::any_of(m.libraryProcedures.begin(), m.libraryProcedures.end(),
                       [&](const LibraryProcedure& p) {
                           return p.library == library && p.procedure == procedure;
                       });
}

// Gives the first entry with this name, or nullptr if the model has none. Callers that can't be
// sure of the name must check before they dereference.
const SystemVariable* Variable(const MachineModel& m, std::string_view name) {
    for (const SystemVariable& v : m.systemVariables)
        if (v.name == name) return &v;
    return nullptr;
}

// The empty braces value-initialise the 256 records, so the length tests below run without a
// description for any SYSTEM number.
std::array<SystemCallRecord, 256> NoSystemCalls() { return {}; }

}  // namespace

// The rows are read as a stream of blank-separated tokens, fifteen to a model, and line ends mean
// nothing. Each row therefore needs a token in every column, or the later ones shift into the
// wrong variables.
TEST(MachineTable, RowsMatchTheTranscribedTable) {
    std::istringstream in(kModelRows);
    std::string row, typeVersion, name, chip, ramBottom, ramTop, eepromStart, eepromEnd, ramData,
        minStack, eepsys, algorithms, algorithmByte, fileSystem, options;
    unsigned rows = 0;
    while (in >> row >> typeVersion >> name >> chip >> ramBottom >> ramTop >> eepromStart >>
           eepromEnd >> ramData >> minStack >> eepsys >> algorithms >> algorithmByte >>
           fileSystem >> options) {
        // The row number in the text picks the model, and at() throws for a number beyond the
        // table instead of reading past its end.
        const MachineModel& m = MachineTable.at(std::stoul(row));
        SCOPED_TRACE(name);
        // Type and version are two integers around the dot, not a decimal fraction: "3.31" gives
        // type 3, version 31, which is a different model from "3.3" with version 3.
        const auto dot = typeVersion.find('.');
        EXPECT_EQ(m.type, std::stoul(typeVersion.substr(0, dot)));
        EXPECT_EQ(m.version, std::stoul(typeVersion.substr(dot + 1)));
        EXPECT_EQ(m.name, Unquote(name));
        EXPECT_EQ(m.chip, Unquote(chip));
        EXPECT_EQ(m.ramBottom, Number(ramBottom));
        EXPECT_EQ(m.ramTop, Number(ramTop));
        EXPECT_EQ(m.eepromStart, Number(eepromStart));
        EXPECT_EQ(m.eepromEnd, Number(eepromEnd));
        EXPECT_EQ(m.ramDataOffset, Number(ramData));
        EXPECT_EQ(m.minimumStack, Number(minStack));
        EXPECT_EQ(m.eepsysSize, Number(eepsys));
        EXPECT_EQ(m.algorithms, Number(algorithms));
        EXPECT_EQ(m.algorithmByte, Number(algorithmByte));
        EXPECT_EQ(m.fileSystem, Number(fileSystem));
        EXPECT_EQ(m.optionByte, Number(options));
        ++rows;
    }
    // The loop also ends quietly when a row is cut short. The count makes sure that as many rows
    // were compared as the table has, so a model added without a text row fails here.
    EXPECT_EQ(rows, MachineTable.size());
}

// Each property is gathered into one bit mask over the table and compared with the mask of the
// expected rows, so a single check covers the rows that have the property and those that must not.
// For example, rowSet({0, 12}) is 1 + 4096 = 4097. In a failure message the differing bits are the
// numbers of the wrong rows.
TEST(MachineTable, FurtherPerRowValues) {
    // Rows that have a property, as row numbers: one bit per row.
    auto rowsWith = [](auto predicate) {
        // One unsigned holds the mask, so the table may not grow beyond the number of bits in that
        // type.
        unsigned mask = 0;
        for (std::size_t i = 0; i < MachineTable.size(); ++i)
            if (predicate(MachineTable[i])) mask |= 1u << i;
        return mask;
    };
    auto rowSet = [](std::initializer_list<int> rows) {
        unsigned mask = 0;
        for (int r : rows) mask |= 1u << r;
        return mask;
    };
    // Both ends are included: range(2, 12) sets bits 2 to 12, which is 8188. Joined with
    // rowSet({0}) it says "every row but 1".
    const auto range = [](int from, int to) {
        unsigned mask = 0;
        for (int r = from; r <= to; ++r) mask |= 1u << r;
        return mask;
    };
    EXPECT_EQ(rowsWith([](auto& m) { return m.floatingPoint == 1 && m.floatText == 1; }),
              rowSet({0}) | range(2, 12));
    EXPECT_EQ(rowsWith([](auto& m) { return m.systemCalls == 1; }), rowSet({0, 12}));
    EXPECT_EQ(rowsWith([](auto& m) { return m.defaultCommandByte == 1; }), rowSet({0, 12}));
    EXPECT_EQ(rowsWith([](auto& m) { return m.checksumBlocks1K == 1; }), rowSet({1, 4, 7}));
    EXPECT_EQ(rowsWith([](auto& m) { return m.keyOptions != 0; }), range(2, 12));
    EXPECT_EQ(rowsWith([](auto& m) { return m.fileOptions != 0; }), rowSet({4, 6, 7, 8}));
    // This check and the next together cover rows 0 to 12 without overlap, so no model may have
    // one of the two wide flags set and the other clear.
    EXPECT_EQ(rowsWith([](auto& m) { return m.wideDataAddresses == 1 && m.wideFrame == 1; }),
              rowSet({0, 12}));
    EXPECT_EQ(rowsWith([](auto& m) { return m.wideDataAddresses == 0 && m.wideFrame == 0; }),
              range(1, 11));
    EXPECT_EQ(rowsWith([](auto& m) { return m.LongStrings(); }), rowSet({0}));
    EXPECT_EQ(rowsWith([](auto& m) { return m.transportKeyMaterial; }), range(2, 11));
    EXPECT_EQ(rowsWith([](auto& m) { return m.conversionCode; }), range(2, 8));
    // Row 0 is in neither voltage class set, so these two checks say of it just that its value is
    // neither 3 nor 1.
    EXPECT_EQ(rowsWith([](auto& m) { return m.voltageClasses == 3; }), rowSet({9, 11, 12}));
    EXPECT_EQ(rowsWith([](auto& m) { return m.voltageClasses == 1; }),
              range(1, 8) | rowSet({10}));
    // The predicate needs both values to be 2. Row 12 differs in both and has its exact values
    // checked below; for row 0 the mask merely rules out that both are 2.
    EXPECT_EQ(rowsWith([](auto& m) { return m.protocols == 2 && m.defaultProtocols == 2; }),
              range(1, 11));
    EXPECT_EQ(MachineTable[12].protocols, 3);
    EXPECT_EQ(MachineTable[12].defaultProtocols, 0);
    EXPECT_EQ(MachineTable[0].longestString, 16384u);
    EXPECT_EQ(MachineTable[5].longestString, 254u);
    // An empty mask: no built-in model sets this field.
    EXPECT_EQ(rowsWith([](auto& m) { return m.protocolByteInAtr != 0; }), 0u);

    EXPECT_EQ(MachineTable[2].certificationCount, 5u);
    EXPECT_EQ(MachineTable[3].certificationCount, 14u);
    EXPECT_EQ(MachineTable[5].certificationCount, 69u);
    // Completes the three exact counts above: the remaining rows must have a count of zero.
    EXPECT_EQ(rowsWith([](auto& m) { return m.certificationCount != 0; }), rowSet({2, 3, 5}));
    EXPECT_EQ(rowsWith([](auto& m) { return !m.keySlots.empty(); }), rowSet({0}));
    EXPECT_EQ(rowsWith([](auto& m) { return !m.options.empty(); }), rowSet({12}));
}

// The expected texts are indexed by row number, with empty strings for rows 0 and 12. The loop
// runs to the size of MachineTable, not of this array, so a new model needs its entry here at the
// same position.
TEST(MachineTable, DefaultAtrTexts) {
    // Shared by rows 4 and 7. It has no BWI item, and its version differs from the model names
    // VQ3.3 and VQ3.5, so the text can't be derived from the name. The HB strings in this list are
    // 15 characters long; row 5 keeps to that with its longer version by leaving out the blank.
    const std::string card23 = "(TB1,N=255,CWI=5,HB=\"Selvandor VQ2.3\")";
    const std::string expected[] = {
        "",
        "(TB1,N=255,IFSC=80,CWI=5,HB=\"Selvandor VQ1.1\")",
        "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.1\")",
        "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.2\")",
        card23,
        "(TB1,N=255,BWI=7,CWI=5,HB=\"SelvandorVQ3.31\")",
        "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ2.4\")",
        card23,
        "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ2.4\")",
        "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.7\")",
        "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.8\")",
        "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.9\")",
        "",
    };
    for (std::size_t i = 0; i < MachineTable.size(); ++i)
        EXPECT_EQ(MachineTable[i].defaultAtr, expected[i]) << "row " << i;
}

// Comparing addresses shows that the lookup hands out the table's own entry and not a copy. Both
// numbers must match exactly: 3.0 and 1.2 give nullptr although their types exist, with no
// fallback to a neighbouring version.
TEST(MachineTable, SelectionByTypeAndVersion) {
    const MachineModel* ambrel31 = FindMachineModel(3, 31);
    ASSERT_NE(ambrel31, nullptr);
    EXPECT_EQ(ambrel31, &MachineTable[5]);
    EXPECT_NE(ambrel31->defaultAtr.find("\"SelvandorVQ3.31\""), std::string_view::npos);
    EXPECT_EQ(FindMachineModel(0, 0), &MachineTable[0]);
    EXPECT_EQ(FindMachineModel(6, 0), &MachineTable[12]);
    EXPECT_EQ(FindMachineModel(3, 3), &MachineTable[4]);
    EXPECT_EQ(FindMachineModel(3, 0), nullptr);
    EXPECT_EQ(FindMachineModel(4, 1), nullptr);  // Sorvik models come from configuration files
    EXPECT_EQ(FindMachineModel(1, 2), nullptr);
}

// Layouts are compared by address, because several rows share one layout object. The three groups
// cover rows 1 to 11, while rows 0 and 12 have no layout at all.
TEST(MachineTable, SystemAreaLayouts) {
    EXPECT_EQ(MachineTable[0].systemLayout, nullptr);
    EXPECT_EQ(MachineTable[12].systemLayout, nullptr);
    EXPECT_EQ(MachineTable[12].defaultAtr, "");
    EXPECT_EQ(MachineTable[1].systemLayout, &EepromLayoutL1);
    for (int row : {2, 3, 5}) EXPECT_EQ(MachineTable[row].systemLayout, &EepromLayoutL2) << row;
    for (int row : {4, 6, 7, 8, 9, 10, 11})
        EXPECT_EQ(MachineTable[row].systemLayout, &EepromLayoutL3) << row;

    // item: L1, L2, L3 (0xFFFF = the operating system has no such item)
    struct Item {
        const char* name;
        // A pointer to member lets one line of the list name a field once and check it in all
        // three layout objects.
        std::uint16_t EepromSystemLayout::*field;
        std::uint16_t l1, l2, l3;
    };
    // The offsets count from the start of the system area and tie in with the EEPSYS sizes in
    // kModelRows: the highest offset present in a column is one less than the size. L1 ends at
    // 0x22 for 0x23 bytes, L2 at 0x14F for 0x150, and L3 at 0x151 for 0x152. An item moved or
    // added at the end has to change both places.
    const Item items[] = {
        {"zeros", &EepromSystemLayout::zeros, 0x00, 0x00, 0x00},
        {"polynomial 1", &EepromSystemLayout::polynomial1, 0x04, 0xFFFF, 0xFFFF},
        {"polynomial 2", &EepromSystemLayout::polynomial2, 0x08, 0xFFFF, 0xFFFF},
        {"marker", &EepromSystemLayout::marker, 0xFFFF, 0xFFFF, 0x04},
        {"ATR", &EepromSystemLayout::atr, 0x10, 0x04, 0x0C},
        {"application ID", &EepromSystemLayout::applicationId, 0x12, 0x06, 0x0E},
        {"RAM start-up", &EepromSystemLayout::ramStartup, 0xFFFF, 0x08, 0x10},
        {"main program", &EepromSystemLayout::mainProgram, 0x14, 0x0A, 0x12},
        {"command table", &EepromSystemLayout::commandTable, 0x16, 0x0C, 0x14},
        {"key table", &EepromSystemLayout::keyTable, 0x18, 0x0E, 0x16},
        {"EEPROM heap", &EepromSystemLayout::eepromHeap, 0x1A, 0x10, 0x18},
        {"ErrorHandler", &EepromSystemLayout::errorHandler, 0x1C, 0x12, 0x1A},
        {"default command", &EepromSystemLayout::defaultCommand, 0x1E, 0x14, 0x1C},
        {"RAMDATA", &EepromSystemLayout::ramData, 0x20, 0x16, 0x1E},
        {"RAMHEAP", &EepromSystemLayout::ramHeap, 0x21, 0x17, 0x1F},
        {"algorithm", &EepromSystemLayout::algorithm, 0x22, 0x18, 0x150},
        {"file information", &EepromSystemLayout::fileInformation, 0xFFFF, 0x19, 0x151},
        {"end byte", &EepromSystemLayout::endByte, 0xFFFF, 0x14F, 0x14F},
        {"option byte", &EepromSystemLayout::optionByte, 0xFFFF, 0xFFFF, 0xFFFF},
        {"key list", &EepromSystemLayout::keyList, 0xFFFF, 0xFFFF, 0xFFFF},
        {"ClaInsFilter", &EepromSystemLayout::claInsFilter, 0xFFFF, 0xFFFF, 0xFFFF},
        {"root directory", &EepromSystemLayout::rootDirectory, 0xFFFF, 0xFFFF, 0xFFFF},
        {"ATS", &EepromSystemLayout::ats, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.name);
        // item.field binds first, then .* applies the resulting member pointer to the layout.
        EXPECT_EQ(EepromLayoutL1.*item.field, item.l1);
        EXPECT_EQ(EepromLayoutL2.*item.field, item.l2);
        EXPECT_EQ(EepromLayoutL3.*item.field, item.l3);
    }
    EXPECT_EQ(EepromLayoutL1.zeroMissing, 0);
    EXPECT_EQ(EepromLayoutL2.zeroMissing, 1);
    EXPECT_EQ(EepromLayoutL3.zeroMissing, 0);
}

// Spot checks that name the variable at fault directly; SystemVariableTablesInFull compares the
// complete tables. Names may share an address on purpose: an Integer takes two bytes, so SW1SW2 at
// 13 lies over SW1 at 13 and SW2 at 14, and P1P2 lies over P1 and P2 in the same way.
TEST(MachineTable, SystemVariables) {
    struct Case {
        int row;
        const char* name;
        std::uint32_t address;
        std::uint32_t kind;
        std::uint32_t readOnly;
    };
    const Case cases[] = {
        {0, "Algorithm", 8, svByte, 1},     {0, "KeyNumber", 9, svInteger, 1},
        {0, "SW1", 13, svByte, 0},          {0, "SW1SW2", 13, svInteger, 0},
        {0, "CursorY", 19, svInteger, 0},   {0, "LibError", 24, svInteger, 0},
        {1, "Algorithm", 35, svByte, 1},    {1, "KeyNumber", 64, svByte, 1},
        {1, "P1P2", 73, svInteger, 0},      {1, "Lc", 75, svByte, 0},
        {2, "Algorithm", 37, svByte, 1},    {5, "SW1SW2", 86, svInteger, 0},
        {11, "FileError", 250, svByte, 0},  {7, "CLA", 107, svByte, 0},
        {12, "SW1SW2", 2, svInteger, 0},    {12, "SW1", 2, svByte, 0},
        {12, "LibError", 10, svInteger, 0}, {12, "ExtAuthKeyCID", 18, svInteger, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.name);
        const SystemVariable* v = Variable(MachineTable[c.row], c.name);
        // Has to be an ASSERT: it leaves the test when the name is missing, where an EXPECT would
        // go on to dereference the null pointer.
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->address, c.address);
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(v->readOnly, c.readOnly);
    }
    EXPECT_EQ(MachineTable[0].systemVariables.size(), 15u);
    EXPECT_EQ(MachineTable[1].systemVariables.size(), 14u);
    for (int row = 2; row <= 11; ++row) EXPECT_EQ(MachineTable[row].systemVariables.size(), 15u);
    EXPECT_EQ(MachineTable[12].systemVariables.size(), 18u);
    // The lookup must fail for a name that other models do have; row 11 has FileError at 250.
    EXPECT_EQ(Variable(MachineTable[1], "FileError"), nullptr);

    // The terminal's table and the shared fixed offsets agree.
    EXPECT_EQ(Variable(MachineTable[0], "ComPort")->address, SystemVariables::ComPort);
    EXPECT_EQ(Variable(MachineTable[0], "PCodeError")->address, SystemVariables::PCodeError);
    // The two-byte status starts at the byte of SW1, so both names must keep the same offset.
    EXPECT_EQ(SystemVariables::SW1SW2, SystemVariables::SW1);
}

namespace {

// The four system-variable tables, each record as "name address kind [read-only]", in the order in
// which the compiler defines them.
constexpr const char* kTerminalVariableText =
    "Algorithm 8 Byte read-only | KeyNumber 9 Integer read-only | PCodeError 11 Byte | "
    "ResponseLength 12 Byte | SW1 13 Byte | SW2 14 Byte | SW1SW2 13 Integer | FgCol 15 Byte | "
    "BgCol 16 Byte | CursorX 17 Integer | CursorY 19 Integer | FileError 21 Byte | "
    "nParams 22 Byte | ComPort 23 Byte | LibError 24 Integer";
// Compared with row 1 character by character, so the blanks and bars must be exactly those that
// VariableText writes. Address 66 belongs to no variable here.
constexpr const char* kLumetVariableText =
    "Algorithm 35 Byte read-only | KeyNumber 64 Byte read-only | PCodeError 65 Byte | "
    "ResponseLength 67 Byte | Le 68 Byte | SW1 69 Byte | SW2 70 Byte | SW1SW2 69 Integer | "
    "CLA 71 Byte | INS 72 Byte | P1 73 Byte | P2 74 Byte | P1P2 73 Integer | Lc 75 Byte";
// Rows 2 to 11 are all compared with this one text, so a change to it concerns ten models.
constexpr const char* kAmbrelVariableText =
    "Algorithm 37 Byte read-only | KeyNumber 82 Byte read-only | PCodeError 83 Byte | "
    "ResponseLength 84 Byte | Le 85 Byte | SW1 86 Byte | SW2 87 Byte | SW1SW2 86 Integer | "
    "CLA 107 Byte | INS 108 Byte | P1 109 Byte | P2 110 Byte | P1P2 109 Integer | Lc 111 Byte | "
    "FileError 250 Byte";
// Here SW1SW2 and P1P2 come before their single bytes, while in the other tables they come after.
// The comparison depends on this order.
constexpr const char* kPluvaneVariableText =
    "ResponseLength 0 Byte | Le 1 Byte | SW1SW2 2 Integer | SW1 2 Byte | SW2 3 Byte | CLA 4 Byte | "
    "INS 5 Byte | P1P2 6 Integer | P1 6 Byte | P2 7 Byte | Lc 8 Byte | FileError 9 Byte | "
    "LibError 10 Integer | PCodeError 12 Byte | Algorithm 13 Byte read-only | "
    "SMKeyCID 14 Integer read-only | VerifyKeyCID 16 Integer read-only | "
    "ExtAuthKeyCID 18 Integer read-only";

// Turns a table into the same form as the texts above, so that one string comparison covers names,
// addresses, kinds, flags and order. The record SW1SW2, 13, svInteger, 0 becomes "SW1SW2 13
// Integer". A kind or flag with an unexpected value is written as "?", which none of the expected
// texts contains, so it can't pass unnoticed.
std::string VariableText(const SystemVariableTable& table) {
    std::string out;
    for (const SystemVariable& v : table) {
        // Puts the bar between records only, none before the first or after the last.
        if (!out.empty()) out += " | ";
        out += std::string(v.name) + " " + std::to_string(v.address) +
               (v.kind == svByte ? " Byte" : v.kind == svInteger ? " Integer" : " ?") +
               (v.readOnly == 1 ? " read-only" : v.readOnly == 0 ? "" : " ?");
    }
    return out;
}

// Available library procedures as "library: procedure numbers; ...", numbers in hex, runs as
// "first-last", "every even number first-last" for a run in steps of two.
std::vector<std::pair<unsigned, unsigned>> ParseProcedures(const std::string& text) {
    std::vector<std::pair<unsigned, unsigned>> out;
    std::istringstream libraries(text);
    std::string entry;
    while (std::getline(libraries, entry, ';')) {
        const auto colon = entry.find(':');
        // Numbers are hex without a prefix, so the base is given explicitly. The blank left after
        // a semicolon or comma does no harm, as stoul skips leading white space.
        const unsigned library = std::stoul(entry.substr(0, colon), nullptr, 16);
        std::istringstream runs(entry.substr(colon + 1));
        std::string run;
        while (std::getline(runs, run, ',')) {
            // Set anew for each run, so a step of two doesn't carry over to the next one.
            unsigned step = 1;
            const std::string even = "every even number ";
            // The words must be cut off before the number is read. Otherwise stoul would take the
            // "e" of "every" as a hex digit and return 14 without an error. "A0-B8" is left, which
            // with step 2 gives A0, A2 and so on to B8, 13 procedures. The parity comes from the
            // first number; nothing here checks that it is even.
            if (const auto at = run.find(even); at != std::string::npos) {
                run = run.substr(at + even.size());
                step = 2;
            }
            // Without a dash find returns npos, so substr takes the whole run and the last number
            // equals the first: "DC" gives a single procedure.
            const auto dash = run.find('-');
            const unsigned first = std::stoul(run.substr(0, dash), nullptr, 16);
            const unsigned last =
                dash == std::string::npos ? first : std::stoul(run.substr(dash + 1), nullptr, 16);
            // The last number is included, so "C8-CC" gives five pairs. Pairs are added in the
            // order of the text, which matters because the result is compared as a sequence.
            for (unsigned p = first; p <= last; p += step) out.emplace_back(library, p);
        }
    }
    return out;
}

// Brings a model's entries into the pair form that ParseProcedures returns, in table order.
// Comparing the two vectors therefore also catches duplicates and entries out of order, which
// HasProcedure would miss.
std::vector<std::pair<unsigned, unsigned>> Procedures(const MachineModel& m) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (const LibraryProcedure& p : m.libraryProcedures) out.emplace_back(p.library, p.procedure);
    return out;
}

}  // namespace

TEST(MachineTable, SystemVariableTablesInFull) {
    EXPECT_EQ(VariableText(MachineTable[0].systemVariables), kTerminalVariableText);
    EXPECT_EQ(VariableText(MachineTable[1].systemVariables), kLumetVariableText);
    for (int row = 2; row <= 11; ++row)
        EXPECT_EQ(VariableText(MachineTable[row].systemVariables), kAmbrelVariableText) << row;
    EXPECT_EQ(VariableText(MachineTable[12].systemVariables), kPluvaneVariableText);

    // The fixed offsets that the terminal machine and the debuggers use are the terminal table's.
    const std::pair<std::string_view, std::uint16_t> shared[] = {
        {"Algorithm", SystemVariables::Algorithm},   {"KeyNumber", SystemVariables::KeyNumber},
        {"PCodeError", SystemVariables::PCodeError}, {"ResponseLength", SystemVariables::ResponseLength},
        {"SW1", SystemVariables::SW1},               {"SW2", SystemVariables::SW2},
        {"SW1SW2", SystemVariables::SW1SW2},         {"FgCol", SystemVariables::FgCol},
        {"BgCol", SystemVariables::BgCol},           {"CursorX", SystemVariables::CursorX},
        {"CursorY", SystemVariables::CursorY},       {"FileError", SystemVariables::FileError},
        {"nParams", SystemVariables::nParams},       {"ComPort", SystemVariables::ComPort},
        {"LibError", SystemVariables::LibError},
    };
    // Equal sizes together with a successful lookup of every listed name mean that the terminal
    // table has no variable without a shared constant. A new terminal variable needs a line in
    // this list.
    ASSERT_EQ(MachineTable[0].systemVariables.size(), std::size(shared));
    for (const auto& [name, offset] : shared) {
        const SystemVariable* v = Variable(MachineTable[0], name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v->address, offset) << name;
    }
}

TEST(MachineTable, LibraryProceduresInFull) {
    const auto terminal = ParseProcedures(
        "C0: 64-6D, 96-97, C8, CD; C1: 64-74; C2: 00-04, 0A-0D, 14-17, 1E-21, 28-2B; C3: 01-07; "
        "C4: 00-0A, 64-70, 78-79; C5: 00-03; C6: 64, C8; C7: 00; C8: 01-05, 07-08; "
        "C9: every even number A0-B8; CA: 01-05; CB: 01-06; CC: 01-05, 07-08; CD: 01-0C; "
        "CE: 01-06, 0B-0D, 15, 1F-21, 28; CF: 01-1F; D0: 01-02, 11-14, 21-22, 31-32, 41-44");
    const auto pluvane = ParseProcedures(
        "C0: C8-CC, DC; C2: 00-03, 0A-0D; C7: 00; C8: 01, 03-08; C9: every even number A0-B8; "
        "CA: 01-05; CB: 01-06; CC: 01, 03-08");
    // The totals check the parsed text itself before it is compared with the models, so a slip in
    // a run shows up here first. For library C0 the terminal text gives 10 + 2 + 1 + 1 = 14 of the
    // 201.
    EXPECT_EQ(terminal.size(), 201u);
    EXPECT_EQ(pluvane.size(), 53u);
    EXPECT_EQ(Procedures(MachineTable[0]), terminal);
    EXPECT_EQ(Procedures(MachineTable[12]), pluvane);
    // The flag must be off in each built-in model, also in rows 1 to 11, whose procedure lists are
    // empty.
    for (const MachineModel& m : MachineTable) EXPECT_FALSE(m.allLibraryProcedures) << m.name;
}

TEST(MachineTable, KeySlotsOptionsAndLibraryProcedures) {
    // The size is asserted first because the lines below index the slots directly. The six offsets
    // run from 0x32 to 0x3C in steps of two.
    ASSERT_EQ(MachineTable[0].keySlots.size(), 6u);
    EXPECT_EQ(MachineTable[0].keySlots[0].offset, 0x32);
    EXPECT_EQ(MachineTable[0].keySlots[0].variable, "EC161PrivateKey");
    EXPECT_EQ(MachineTable[0].keySlots[5].offset, 0x3C);
    EXPECT_EQ(MachineTable[0].keySlots[5].variable, "EC211PublicKey");
    const std::pair<std::uint16_t, std::string_view> slots[] = {
        {0x32, "EC161PrivateKey"}, {0x34, "EC161PublicKey"}, {0x36, "EC167PrivateKey"},
        {0x38, "EC167PublicKey"},  {0x3A, "EC211PrivateKey"}, {0x3C, "EC211PublicKey"},
    };
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        EXPECT_EQ(MachineTable[0].keySlots[i].offset, slots[i].first) << i;
        EXPECT_EQ(MachineTable[0].keySlots[i].variable, slots[i].second) << i;
    }

    // Row 12 alone has named options. The bit of the second, 0x04, is also the value of that row's
    // option byte in kModelRows.
    ASSERT_EQ(MachineTable[12].options.size(), 2u);
    EXPECT_EQ(MachineTable[12].options[0].bit, 0x01u);
    EXPECT_EQ(MachineTable[12].options[0].name, "Allow9XXX");
    EXPECT_EQ(MachineTable[12].options[1].bit, 0x04u);
    EXPECT_EQ(MachineTable[12].options[1].name, "CatchUndefinedCommands");

    const MachineModel& terminal = MachineTable[0];
    const MachineModel& pluvane = MachineTable[12];
    EXPECT_EQ(terminal.libraryProcedures.size(), 201u);
    EXPECT_EQ(pluvane.libraryProcedures.size(), 53u);
    for (int row = 1; row <= 11; ++row) EXPECT_TRUE(MachineTable[row].libraryProcedures.empty());
    // The probes sit at edges and gaps of the lists: CD is on the terminal but its neighbour CC is
    // not, A1 is an odd number inside the even run A0-B8, and D1 lies just past the last library.
    // On row 12, procedure 02 is the gap in C8, and C1 is a library that only the terminal has.
    EXPECT_TRUE(HasProcedure(terminal, 0xC0, 0xCD));
    EXPECT_FALSE(HasProcedure(terminal, 0xC0, 0xCC));
    EXPECT_TRUE(HasProcedure(terminal, 0xC9, 0xB8));
    EXPECT_FALSE(HasProcedure(terminal, 0xC9, 0xA1));
    EXPECT_TRUE(HasProcedure(terminal, 0xD0, 0x44));
    EXPECT_FALSE(HasProcedure(terminal, 0xD1, 0x01));
    EXPECT_TRUE(HasProcedure(pluvane, 0xC0, 0xDC));
    EXPECT_FALSE(HasProcedure(pluvane, 0xC8, 0x02));
    EXPECT_TRUE(HasProcedure(pluvane, 0xCC, 0x08));
    EXPECT_FALSE(HasProcedure(pluvane, 0xC1, 0x64));
}

TEST(MachineTable, AtWindows) {
    // Converts a row's windows to address and length pairs in table order, so the comparisons
    // below also fix the order.
    auto windows = [](int row) {
        std::vector<std::pair<unsigned, unsigned>> out;
        for (const AtWindow& w : MachineTable[row].atWindows) out.emplace_back(w.address, w.length);
        return out;
    };
    using W = std::vector<std::pair<unsigned, unsigned>>;
    // The third window of rows 1 to 11 is the EEPROM start plus the algorithm offset of the row's
    // layout: 0x8020 + 0x22 = 0x8042 for L1, 0x8020 + 0x18 = 0x8038 for L2, and 0x8020 + 0x150 =
    // 0x8170 for L3. Moving that item in a layout means changing the window too.
    EXPECT_EQ(windows(1), (W{{0x8009, 6}, {0x801E, 2}, {0x8042, 1}, {0x20, 1}, {0x25, 1}}));
    for (int row : {2, 3, 5})
        EXPECT_EQ(windows(row), (W{{0x8009, 6}, {0x801E, 2}, {0x8038, 1}, {0x20, 1}, {0x47, 1}}));
    for (int row : {4, 6, 7, 8})
        EXPECT_EQ(windows(row), (W{{0x8009, 6}, {0x801E, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}}));
    // In rows 9 to 11 the first two windows follow the EEPROM end instead of lying below its start
    // at 0x8020. Row 10 ends at 0x8FBF, and adding 0x0A and 0x1F gives 0x8FC9 and 0x8FDE; rows 9
    // and 11 use the same distances.
    EXPECT_EQ(windows(10), (W{{0x8FC9, 6}, {0x8FDE, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}}));
    EXPECT_EQ(windows(9)[0], (std::pair<unsigned, unsigned>{0x87C9, 6}));
    EXPECT_EQ(windows(11)[1], (std::pair<unsigned, unsigned>{0x9FDE, 2}));
    EXPECT_EQ(windows(9), (W{{0x87C9, 6}, {0x87DE, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}}));
    EXPECT_EQ(windows(11), (W{{0x9FC9, 6}, {0x9FDE, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}}));
    for (const MachineModel& m : MachineTable) EXPECT_FALSE(m.builtInAtWindows) << m.name;
    EXPECT_TRUE(windows(0).empty());
    EXPECT_TRUE(windows(12).empty());
    EXPECT_EQ(BuiltInAtWindows[3].address, 0xB105);
    EXPECT_EQ(BuiltInAtWindows[3].length, 8);
    W builtIn;
    for (const AtWindow& w : BuiltInAtWindows) builtIn.emplace_back(w.address, w.length);
    EXPECT_EQ(builtIn, (W{{0x20, 1}, {0x47, 1}, {0x2118, 1}, {0xB105, 8}}));
}

TEST(MachineTable, DerivedValues) {
    // A copy, so the changes below leave the shared table as it is for the other tests.
    MachineModel m = MachineTable[12];
    // The algorithms value 0x7C0 has no bit at 12 or above, so the algorithm byte is all that
    // remains.
    EXPECT_EQ(m.InitialAlgorithmWord(), 0xF9u);
    EXPECT_EQ(m.ErasedEepromValue(), 0xFF);
    m.algorithms = 0x3F7C0;  // bits 12 and up move down by four
    // 0x3F7C0 without its low twelve bits is 0x3F000, which moves down to 0x3F00; with the byte
    // 0xF9 the word is 0x3FF9. The low part 0x7C0 leaves no trace in it.
    EXPECT_EQ(m.InitialAlgorithmWord(), 0x3F00u | 0xF9u);
    // Adds the flag to the option bits already there. The value of erased EEPROM turns from 0xFF
    // to 0x00 with this bit alone.
    m.optionByte |= moErasedIsZero;
    EXPECT_EQ(m.ErasedEepromValue(), 0x00);
    EXPECT_EQ(MachineTable[1].InitialAlgorithmWord(), 0x0Du);
}

TEST(ModelInstructionSet, TerminalAndCardModelsSideBySide) {
    // The four sets are built before any check and used side by side, so building one must not
    // alter another. That would fail if the models shared one instruction table that is patched
    // for each of them.
    const InstructionSet terminal = InstructionSetFor(MachineTable[0]);
    const InstructionSet ambrel = InstructionSetFor(MachineTable[2]);
    const InstructionSet lumet = InstructionSetFor(MachineTable[1]);
    const InstructionSet pluvane = InstructionSetFor(MachineTable[12]);
    const auto calls = NoSystemCalls();

    EXPECT_STREQ(terminal[0x12].mnemonic, "ADDUW");
    EXPECT_STREQ(ambrel[0x12].mnemonic, "PURSB");
    EXPECT_STREQ(lumet[0x12].mnemonic, "PURSB");
    EXPECT_STREQ(pluvane[0x12].mnemonic, "PURSB");
    EXPECT_STREQ(terminal[0x12].mnemonic, "ADDUW");  // unchanged by the later views

    // The same two bytes decode differently: as ADDUW the opcode stands alone and 0x40 would start
    // the next instruction, as PURSB it takes 0x40 as its operand.
    const std::uint8_t pursb[] = {0x12, 0x40};
    EXPECT_EQ(InstructionLength(pursb, 0, terminal, calls), 1u);
    EXPECT_EQ(InstructionLength(pursb, 0, ambrel, calls), 2u);

    // The stack effect depends on the model as well: the same opcode counts one more on the
    // terminal, which has the wide data address flag set, than on row 2, which has it clear.
    EXPECT_EQ(terminal.StackChange(static_cast<std::uint8_t>(Opcode::PUFSB)), 4);
    EXPECT_EQ(ambrel.StackChange(static_cast<std::uint8_t>(Opcode::PUFSB)), 3);

    // RDATA carries a word address on the terminal and on Pluvane, a byte address elsewhere.
    const std::uint8_t rdata[] = {0x6F, 0x21, 0x01, 0x02, 0xAA, 0xBB};
    // One opcode byte, two address bytes 0x21 0x01, the count 0x02 and two data bytes make 6.
    EXPECT_EQ(InstructionLength(rdata, 0, terminal, calls), 6u);
    EXPECT_EQ(InstructionLength(rdata, 0, pluvane, calls), 6u);
    // With a one-byte address 0x21, the next byte 0x01 becomes the count, so one data byte
    // follows: 1 + 1 + 1 + 1 = 4. The last two bytes of the array are not part of the instruction.
    EXPECT_EQ(InstructionLength(rdata, 0, ambrel, calls), 4u);

    // SYSTEM numbers outside the table: 3 bytes on the terminal and Pluvane, no length elsewhere.
    const std::uint8_t system[] = {0x06, 0x77, 0x00};
    EXPECT_EQ(InstructionLength(system, 0, terminal, calls), 3u);
    EXPECT_EQ(InstructionLength(system, 0, pluvane, calls), 3u);
    // Zero stands for "no length", so code that walks through instructions must test for it before
    // adding it to a position, or it would stay where it is.
    EXPECT_EQ(InstructionLength(system, 0, ambrel, calls), 0u);
    EXPECT_EQ(InstructionLength(system, 0, lumet, calls), 0u);
}
