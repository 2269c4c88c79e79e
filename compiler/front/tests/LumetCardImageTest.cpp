// The card program's image on the Lumet VQ1.1 model (system-area layout L1: 0x23 bytes at 0x8020,
// missing items keep 0xFF; EEPROM up to 0x83FF; RAM up to 0xFF with the program's part from
// 0x4C): the main program begins by writing the program's RAM, the built-in command C0 18 is the
// last command, and the system area holds no start-up item. Expected bytes are worked out by hand
// from the layout rules and the instruction table.
#include "CardImageTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLumetEepromEnd = 0x83FF;
constexpr size_t kLumetEepromSize = kLumetEepromEnd + 1 - kSystemArea;

class LumetCardImageTest : public CardImageFixture {
protected:
    LumetCardImageTest()
    {
        machineType = mtLumet;
        machineVersion = 1;
    }

    // The sections of an image or debug file by tag, behind the outer section's 8 bytes.
    std::map<std::string, Bytes> Sections(const char* name) const
    {
        std::ifstream in(folder_.path / name, std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::map<std::string, Bytes> sections;
        for (size_t at = 8; at + 8 <= file.size();) {
            const size_t length = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | size_t(file[at + 7]) << 24;
            if (at + 8 + length > file.size())
                break;
            const auto data = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
            sections[std::string(file.begin() + static_cast<std::ptrdiff_t>(at), data - 4)] =
                Bytes(data, data + static_cast<std::ptrdiff_t>(length));
            at += 8 + length;
        }
        return sections;
    }

    // The EEPROM of an image or debug file's EEPR section (start and length, then segments of
    // address, length and bytes; little-endian words): erased where no segment writes.
    Bytes EepromOfFile(const char* name) const
    {
        Bytes eeprom(kLumetEepromSize, 0xFF);
        const auto sections = Sections(name);
        if (sections.count("EEPR") != 1) {
            ADD_FAILURE() << name << ": no EEPR section";
            return eeprom;
        }
        const Bytes& data = sections.at("EEPR");
        auto word = [&](size_t at) { return static_cast<uint16_t>(data.at(at) | data.at(at + 1) << 8); };
        if (data.size() < 6 || word(0) != kSystemArea || word(2) != kLumetEepromSize) {
            ADD_FAILURE() << name << ": not the Lumet EEPROM";
            return eeprom;
        }
        size_t at = 6;
        for (uint16_t segment = 0; segment < word(4); ++segment) {
            const uint16_t address = word(at), length = word(at + 2);
            if (address < kSystemArea || size_t(address - kSystemArea) + length > kLumetEepromSize ||
                at + 4 + length > data.size()) {
                ADD_FAILURE() << name << ": segment " << segment << " out of range";
                return eeprom;
            }
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at + 4), length,
                        eeprom.begin() + (address - kSystemArea));
            at += 4u + length;
        }
        EXPECT_EQ(at, data.size()) << name;
        return eeprom;
    }

    // The whole EEPROM: erased, with the given bytes from the system area on.
    static Bytes Erased(const Bytes& from8020)
    {
        Bytes eeprom(kLumetEepromSize, 0xFF);
        std::copy(from8020.begin(), from8020.end(), eeprom.begin());
        return eeprom;
    }
};

// A program with keys, an application ID, RAM and EEPROM variables, a main program, an
// ErrorHandler and a command, with a stack of 0x20 bytes.
TEST_F(LumetCardImageTest, EveryByteOfTheImage)
{
    const ReadResult result = Build("Declare Key 3 = 1, 2, 3, 4, 5, 6, 7, 8\n"
                                    "Declare ApplicationID = \"ID\"\n"
                                    "Public r As Integer = &H1234\n"
                                    "Public b As Byte = 7\n"
                                    "Eeprom e As Integer = 5\n"
                                    "r = r + 1\n"
                                    "Sub ErrorHandler()\n"
                                    "End Sub\n"
                                    "Command &H80 &H02 Increment(n As Integer)\n"
                                    "    e = e + 1\n"
                                    "    n = e\n"
                                    "End Command\n",
                                    0x20);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(image->eeprom.start, kSystemArea);
    // RAM: the stack ends at 0x4C + 0x20 = 0x6C, but r and b (3 bytes) and the heap are moved up
    // to end at the top: the heap from 0x80 (one free byte 0x80 | 0x7F for the 0x7F bytes above
    // it), RAMDATA from 0x7D.
    EXPECT_EQ(R("RAMDATA").start, 0x7D);
    EXPECT_EQ(R("RAMHEAP").start, 0x80);
    const Bytes expected = {
        // System area: zeros, the two polynomials and 4 bytes erased, no ATR, the application
        // ID, main program, command table, key table, EEPROM heap, ErrorHandler, no default
        // command, RAMDATA, RAMHEAP, the algorithm byte 0x0D.
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0x80, 0x83, 0x80, 0x4E, 0x80, 0x43, 0x80, 0x79, 0x80, 0x88, 0x80, 0x5D, 0xFF, 0xFF,
        0x7D, 0x80, 0x0D,
        // 0x8043 CMDTAB: two entries without a flags byte: Increment (2 parameter bytes) and the
        // built-in C0 18 with the stack size less 5.
        0x02, 0x80, 0x02, 0x02, 0x80, 0x60, 0xC0, 0x18, 0x1B, 0x80, 0x6E,
        // 0x804E the main program: RDATA 7D 04 12 34 07 FF (r, b, the heap's byte), ENTER 0,
        // PURWB r, INCW, PORWB r, LEAVE.
        0x6F, 0x7D, 0x04, 0x12, 0x34, 0x07, 0xFF, 0x46, 0x00, 0x10, 0x7D, 0x41, 0x22, 0x7D, 0x47,
        // 0x805D ErrorHandler: ENTER 0, EXIT.
        0x46, 0x00, 0x54,
        // 0x8060 Increment: ENTER 0, PUEWW e, INCW, POEWW e, PUEWW e, POFWFC, EXIT.
        0x46, 0x00, 0x14, 0x80, 0x86, 0x41, 0x25, 0x80, 0x86, 0x14, 0x80, 0x86, 0xCF, 0x54,
        // 0x806E the built-in command: ENTER 0, PUCCB 21, POFCB (3 - 0x20), PUCCB 1, PORCB 43,
        // EXIT.
        0x46, 0x00, 0x0B, 0x21, 0x27, 0xE3, 0x0B, 0x01, 0x21, 0x43, 0x54,
        // 0x8079 KEYTAB: one key, its number and 8 bytes (no length byte on this card).
        0x01, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
        // 0x8083 EEPDATA: the application ID behind its length, then e.
        0x02, 'I', 'D', 0x00, 0x05,
        // 0x8088 EEPHEAP: one free block up to 0x83FF: 0x83FF - 0x8087 - 2 = 0x376 bytes.
        0x83, 0x76};
    EXPECT_EQ(image->eeprom.bytes, Erased(expected));
    EXPECT_EQ(image->eepromAvailable, static_cast<int>(kLumetEepromSize));
    EXPECT_EQ(image->eepromUsed, 0x808A - 0x8020);
    EXPECT_EQ(LabelAddress("$InitCode"), 0x804E);
}

// A static string that a command changes in place gets a copy of its own when the main program
// starts: after the RAM has its initial values, which the copy reads.
TEST_F(LumetCardImageTest, StringCopiesFollowTheRamsInitialValues)
{
    const ReadResult result = Build("Public s As String = \"ab\"\n"
                                    "Command &H80 &H10 Change(a As Integer)\n"
                                    "    Mid$(s, 1, 1) = \"x\"\n"
                                    "End Command\n",
                                    0x20);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const uint16_t text = R("STRCON").start;
    EXPECT_EQ(BytesAt(text, 3), (Bytes{2, 'a', 'b'}));
    // s at 0x7E below the heap's byte at 0x80: RDATA 7E 03, then PURSB s twice and COPY$, then
    // the empty main program's ENTER 0 and LEAVE.
    const uint16_t main = Item(0x14);
    EXPECT_EQ(main, LabelAddress("$InitCode"));
    EXPECT_EQ(BytesAt(main, 14), (Bytes{0x6F, 0x7E, 0x03, uint8_t(text >> 8), uint8_t(text), 0xFF, 0x12, 0x7E,
                                        0x12, 0x7E, 0x5D, 0x46, 0x00, 0x47}));
}

// The system area names a declared application ID; without one the item is 0 on a model whose
// layout writes missing items as 0 and keeps its erased bytes on the others.
TEST_F(LumetCardImageTest, TheApplicationIdItem)
{
    const struct {
        uint32_t type, version;
        uint16_t item, missing;
    } models[] = {
        {mtLumet, 1, 0x12, 0xFFFF},
        {mtAmbrel, 1, 0x06, 0x0000},
        {mtAmbrel, 3, 0x0E, 0xFFFF},
    };
    for (const auto& model : models) {
        SCOPED_TRACE("VQ" + std::to_string(model.type) + "." + std::to_string(model.version));
        machineType = model.type;
        machineVersion = model.version;
        ReadResult result = Build("Declare ApplicationID = \"ID\", 7\n");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const uint16_t id = LabelAddress("$ApplicationID");
        EXPECT_EQ(Item(model.item), id);
        EXPECT_EQ(BytesAt(id, 4), (Bytes{3, 'I', 'D', 7}));
        result = Build("");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(Item(model.item), model.missing);
    }
}

// The built-in command's parameter area is the stack as laid out: a stack left to the free RAM
// gets the command only once its size is known, and a stack below the 5 bytes that a command
// needs is raised to them. The last command-table entry: C0 18, the stack size m (at most 131)
// less 5, its code ENTER 0, PUCCB 21, POFCB 3 - m, PUCCB 1, PORCB 43, EXIT.
TEST_F(LumetCardImageTest, TheBuiltInCommandTakesTheStackAsLaidOut)
{
    const struct {
        int32_t stackSize;
        uint16_t data;  // bytes of RAMDATA
        uint16_t laidOut;
        uint8_t parameters, frameOffset;
    } cases[] = {
        {2, 0, 5, 0x00, 0xFE},          // an empty program's stack
        {-1, 0x50, 99, 0x5E, 0xA0},     // free RAM: 0x100 - 0x4C - 0x50 - 1 (the heap's byte)
        {140, 0, 140, 0x7E, 0x80},      // 131 at most
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.stackSize);
        const ReadResult result = Build("", test.stackSize, [&] { R("RAMDATA").PutFill(test.data, 0); });
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(image->stackSize, test.laidOut);
        EXPECT_EQ(R("RAMDATA").start, std::max(0x4C + test.laidOut, 0x80 - test.data));
        const uint16_t table = Item(0x16);
        ASSERT_EQ(BytesAt(table, 4), (Bytes{1, 0xC0, 0x18, test.parameters}));
        EXPECT_EQ(BytesAt(WordAt(table + 4), 11), (Bytes{0x46, 0x00, 0x0B, 0x21, 0x27, test.frameOffset, 0x0B,
                                                         0x01, 0x21, 0x43, 0x54}));
    }
}

// drevlin -C1.1 from the source to the image file: the call tree sizes the stack (the command's
// 2 parameter bytes and the 5 the card adds: 7), the built-in command carries it, and every
// output file is written. The EEPROM section holds exactly these bytes.
TEST_F(LumetCardImageTest, DrevlinWritesTheImage)
{
    folder_.Write("count.bas", "Eeprom Count As Integer = 0\n"
                               "Command &H80 &H02 Increment(n As Integer)\n"
                               "    Count = Count + 1\n"
                               "    n = Count\n"
                               "End Command\n");
    const RunResult run = RunDrevlin(folder_.path, {"-C1.1", "count.bas", "-OI", "-OD", "-OL", "-OM", "-OC",
                                                    "-OS", "-OT"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes expected = {
        // System area: the main program at 0x805C, commands at 0x8043, the heap at 0x8070; the
        // heap (from 0x80: the stack of 7 bytes from 0x4C moved up) and RAMDATA at 0x80.
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x5C, 0x80, 0x43, 0xFF, 0xFF, 0x80, 0x70, 0xFF, 0xFF, 0xFF, 0xFF,
        0x80, 0x80, 0x0D,
        // CMDTAB: Increment, and C0 18 with 7 - 5 parameter bytes.
        0x02, 0x80, 0x02, 0x02, 0x80, 0x4E, 0xC0, 0x18, 0x02, 0x80, 0x63,
        // 0x804E Increment: ENTER 0, PUEWW Count, INCW, POEWW Count, PUEWW Count, POFWFC, EXIT.
        0x46, 0x00, 0x14, 0x80, 0x6E, 0x41, 0x25, 0x80, 0x6E, 0x14, 0x80, 0x6E, 0xCF, 0x54,
        // 0x805C the empty main program: RDATA 80 01 FF (the heap's free byte), ENTER 0, LEAVE.
        0x6F, 0x80, 0x01, 0xFF, 0x46, 0x00, 0x47,
        // 0x8063 C0 18: ENTER 0, PUCCB 21, POFCB (3 - 7), PUCCB 1, PORCB 43, EXIT.
        0x46, 0x00, 0x0B, 0x21, 0x27, 0xFC, 0x0B, 0x01, 0x21, 0x43, 0x54,
        // 0x806E Count; 0x8070 the free block of 0x83FF - 0x806F - 2 bytes.
        0x00, 0x00, 0x83, 0x8E};
    for (const char* file : {"count.IMG", "count.DBG"})
        EXPECT_EQ(EepromOfFile(file), Erased(expected)) << file;
    for (const char* file : {"count.LST", "count.MAP", "count.CLF", "count.SEQ", "count.CTR"})
        EXPECT_TRUE(fs::exists(folder_.path / file)) << file;
}

// Procedures that no command calls are removed after the main program, which the compiler opens
// at the end of a source without main statements, has saved its start: the RAM's initial values
// still go to the start of the main program, which moved down with the removed bytes. Two unused
// Functions with ordered comparisons (each with the sign-bit sequence) and two empty commands.
TEST_F(LumetCardImageTest, TheMainProgramMovesWithTheRemovedProcedures)
{
    folder_.Write("prog.bas", "Function Low(n As Integer) As Integer\n"
                              "    If n <= 1 Then\n"
                              "        Low = 1\n"
                              "    End If\n"
                              "End Function\n"
                              "\n"
                              "Function High(n As Integer) As Integer\n"
                              "    If n <= 1 Then\n"
                              "        High = 2\n"
                              "    End If\n"
                              "End Function\n"
                              "\n"
                              "Command &H80 &H02 One()\n"
                              "End Command\n"
                              "\n"
                              "Command &H80 &H04 Two()\n"
                              "End Command\n");
    const RunResult run = RunDrevlin(folder_.path, {"-C1.1", "prog.bas", "-OI"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Bytes expected = {
        // System area: the main program at 0x8059, commands at 0x8043, the heap at 0x806F,
        // RAMDATA and the heap at 0x80 (a stack of 5 moved up).
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x59, 0x80, 0x43, 0xFF, 0xFF, 0x80, 0x6F, 0xFF, 0xFF, 0xFF, 0xFF,
        0x80, 0x80, 0x0D,
        // 0x8043 CMDTAB: One, Two and C0 18, none with parameter bytes.
        0x03, 0x80, 0x02, 0x00, 0x80, 0x53, 0x80, 0x04, 0x00, 0x80, 0x56, 0xC0, 0x18, 0x00, 0x80, 0x60,
        // 0x8053 One and 0x8056 Two: ENTER 0, EXIT. No code of Low and High follows.
        0x46, 0x00, 0x54, 0x46, 0x00, 0x54,
        // 0x8059 the main program: RDATA 80 01 FF (the heap's free byte), ENTER 0, LEAVE.
        0x6F, 0x80, 0x01, 0xFF, 0x46, 0x00, 0x47,
        // 0x8060 C0 18: ENTER 0, PUCCB 21, POFCB (3 - 5), PUCCB 1, PORCB 43, EXIT.
        0x46, 0x00, 0x0B, 0x21, 0x27, 0xFE, 0x0B, 0x01, 0x21, 0x43, 0x54,
        // 0x806B the sign bits of the comparisons; 0x806F the free block of 0x83FF - 0x8070 bytes.
        0x80, 0x00, 0x80, 0x00, 0x83, 0x8F};
    EXPECT_EQ(EepromOfFile("prog.IMG"), Erased(expected));
}

}  // namespace
