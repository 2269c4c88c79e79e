// The terminal program's memory map: the system area, the key blocks, the sizes of stack and
// heaps, and the placed regions that the image file stores. Expected values are worked out by
// hand from the layout (stack, RAMSYS, RAMDATA, RAMHEAP, STRCON, EEPDATA, EEPHEAP, last byte at
// 0xFFFE).
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

uint16_t TerminalWordAt(const Bytes& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

class TerminalImageTest : public InFolderTest {
protected:
    // A terminal compilation with the image set up as the driver does it.
    void Prepare(const std::string& program)
    {
        comp = PrepareCompiler();
        image = std::make_unique<TerminalImage>();
        folder_.Write("prog.bas", program);
        ReadResult opened = CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            InitTerminalImage(*comp, *image);
        });
        ASSERT_EQ(opened.exitCode, 0) << opened.err;
    }

    // Compiles and finishes the program; -1 leaves the stack size to the sizing.
    ReadResult Build(const std::string& program, int32_t stackSize = -1)
    {
        Prepare(program);
        return CatchCompilerExit(*comp, [&] {
            CompileProgram(*comp);
            if (stackSize >= 0)
                image->stackSize = static_cast<uint16_t>(stackSize);
            image->Finish(*comp);
        });
    }

    Region& R(const char* name) { return comp->backEnd.StaticRegion(name); }

    // Fills a region with n bytes.
    void Fill(const char* name, uint32_t n, uint8_t value = 0x11) { R(name).PutFill(n, value); }

    ReadResult Size(int32_t stackSize = -1)
    {
        return CatchCompilerExit(*comp, [&] {
            if (stackSize >= 0)
                image->stackSize = static_cast<uint16_t>(stackSize);
            SizeTerminalMemory(*comp, *image);
        });
    }

    std::unique_ptr<TerminalImage> image;
};

// RAMSYS is 26 zero bytes, the polynomials, Param$ (dynamic, no data), Key (256 two-byte
// elements in RAMDATA behind their length word) and the six key slots: 62 bytes.
TEST_F(TerminalImageTest, SystemAreaBeforeParsing)
{
    Prepare("");
    const Bytes expected = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0, 0, 2, 0x81, 0, 0, 0, 0,  // Param$: no data, element size 2, one dimension, dynamic
        0, 0, 2, 0x01, 0, 0, 0, 255,  // Key: data address (a fix-up), bounds 0 to 255
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(R("RAMSYS").bytes, expected);
    ASSERT_EQ(R("RAMDATA").Length(), 2 + 512);
    EXPECT_EQ(TerminalWordAt(R("RAMDATA").bytes, 0), 512);
    Token* parameters = nullptr;
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "Param$", &parameters));
    EXPECT_EQ(static_cast<Label*>(parameters)->address, 34);
}

// Sizing with the fixed data and heaps in place: (RAMDATA, EEPHEAP, RAMHEAP lengths before, -S)
// and the stack and heap growth that follow.
TEST_F(TerminalImageTest, StackAndHeapsShareTheRest)
{
    struct Case {
        uint32_t ramData, eepromHeap, ramHeap;
        int32_t stack;
        uint16_t stackAfter;
        uint32_t eepromHeapAfter, ramHeapAfter;
        uint16_t dataSize;
    } cases[] = {
        // 20480 fixed bytes: free 45055, stack 4096; the EEPROM heap takes 0x8001, the RAM heap
        // the remaining 8190.
        {20480, 0, 0, -1, 4096, 0x8001, 8190, 24576},
        // A small program: free 65535 - 100, stack 0x1000; rest 61339: 0x8001 to EEPROM,
        // 28570 to RAM.
        {100, 0, 0, -1, 0x1000, 0x8001, 61339 - 0x8001, 65535 - 61339},
        // Rest 1 goes to the stack.
        {65535 - 11, 0, 0, 10, 11, 0, 0, 65534},
        // The EEPROM heap (0x7FFE) grows to 0x8001 and leaves 1 byte: the stack takes it.
        {0, 0x7FFE, 0, 32765, 32766, 0x8001, 0, 65535 - 4},
        // A heap of exactly 0x8000 stays; the RAM heap takes the rest.
        {100, 0x8000, 10, 100, 100, 0x8000, 65535 - 100 - 0x8000 - 100, 65535 - (65535 - 100 - 0x8000 - 110)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ramData);
        comp = PrepareCompiler();
        image = std::make_unique<TerminalImage>();
        Fill("RAMDATA", c.ramData);
        Fill("EEPHEAP", c.eepromHeap);
        Fill("RAMHEAP", c.ramHeap);
        ReadResult sized = Size(c.stack);
        ASSERT_EQ(sized.exitCode, 0) << sized.err;
        EXPECT_EQ(image->stackSize, c.stackAfter);
        EXPECT_EQ(R("EEPHEAP").Length(), c.eepromHeapAfter);
        EXPECT_EQ(R("RAMHEAP").Length(), c.ramHeapAfter);
        EXPECT_EQ(image->dataSize, c.dataSize);
        EXPECT_EQ(image->stackSize + R("RAMDATA").Length() + R("EEPHEAP").Length() + R("RAMHEAP").Length(),
                  0xFFFF);
        // Each heap's growth is one free block: a header word with bit 15 and its bytes.
        if (c.eepromHeapAfter > c.eepromHeap) {
            const uint32_t grown = c.eepromHeapAfter - c.eepromHeap;
            EXPECT_EQ(TerminalWordAt(R("EEPHEAP").bytes, c.eepromHeap), 0x8000 | (grown - 2));
            EXPECT_EQ(R("EEPHEAP").bytes.back(), grown > 2 ? 0xFF : R("EEPHEAP").bytes.back());
        }
        if (c.ramHeapAfter > c.ramHeap) {
            const uint32_t grown = c.ramHeapAfter - c.ramHeap;
            EXPECT_EQ(TerminalWordAt(R("RAMHEAP").bytes, c.ramHeap), 0x8000 | (grown - 2));
            EXPECT_EQ(R("RAMHEAP").bytes.back(), grown > 2 ? 0x00 : R("RAMHEAP").bytes.back());
        }
    }
}

TEST_F(TerminalImageTest, ProgramsThatDoNotFit)
{
    struct Case {
        uint32_t ramData, eepromHeap;
        int32_t stack;
        const char* message;
    } cases[] = {
        {0xFFFF, 0, 1, "RAM capacity has been exceeded by 1 byte"},
        {0xFFFF - 10, 0, 13, "RAM capacity has been exceeded by 3 bytes"},
        // Beyond the 64 KB the stack size counts too.
        {0xFFFF, 1, 5, "RAM capacity has been exceeded by 6 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        comp = PrepareCompiler();
        image = std::make_unique<TerminalImage>();
        Fill("RAMDATA", c.ramData);
        Fill("EEPHEAP", c.eepromHeap);
        ReadResult sized = Size(c.stack);
        EXPECT_EQ(sized.exitCode, 1);
        EXPECT_THAT(sized.err, HasSubstr(std::string(c.message) + "\n"));
    }
}

// A finished program: the regions follow one another from the stack size up to 0xFFFE and
// RAMSYS holds their start addresses.
TEST_F(TerminalImageTest, FinishedMemoryMap)
{
    ReadResult built = Build("Option Implicit\nx% = 7\n", 0x0800);
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const uint16_t ramsys = 0x0800;
    const uint16_t ramdata = ramsys + 62;
    const uint16_t ramheap = ramdata + 514;
    EXPECT_EQ(R("RAMSYS").start, ramsys);
    EXPECT_EQ(R("RAMDATA").start, ramdata);
    EXPECT_EQ(R("RAMHEAP").start, ramheap);
    const uint16_t strcon = R("STRCON").start;
    const uint16_t eepheap = R("EEPHEAP").start;
    EXPECT_EQ(strcon, ramheap + R("RAMHEAP").Length());
    EXPECT_EQ(R("EEPHEAP").EndAddress(), 0xFFFE);

    const Bytes& ram = image->ram.bytes;
    EXPECT_EQ(image->ram.start, ramsys);
    EXPECT_EQ(TerminalWordAt(ram, 0), ramheap);
    EXPECT_EQ(TerminalWordAt(ram, 2), strcon);
    EXPECT_EQ(TerminalWordAt(ram, 4), eepheap);
    EXPECT_EQ(TerminalWordAt(ram, 6), 0);  // no ErrorHandler
    EXPECT_EQ(TerminalWordAt(ram, 26), 0xFFFF);  // polynomials not declared
    EXPECT_EQ(TerminalWordAt(ram, 42), ramdata + 2);  // Key's data, behind its length word
    EXPECT_EQ(image->eeprom.start, strcon + R("STRCON").Length());
    EXPECT_EQ(image->eeprom.start + image->eeprom.bytes.size(), 0xFFFFu);
    EXPECT_EQ(image->eeprom.fill, 0xFF);
    // The heaps: one free block each over all of their bytes.
    EXPECT_EQ(TerminalWordAt(ram, ramheap - ramsys), 0x8000 | (R("RAMHEAP").Length() - 2));
    EXPECT_EQ(TerminalWordAt(R("EEPHEAP").bytes, 0), 0x8000 | (R("EEPHEAP").Length() - 2));

    ImageStatistics statistics = CollectImageStatistics(*comp, *image);
    EXPECT_EQ(statistics.codeSize, comp->backEnd.MainCodeRegion().Length());
    // The free space went to the heaps, so the data size is the stack and the fixed regions.
    EXPECT_EQ(statistics.dataSize, 0xFFFF - R("RAMHEAP").Length() - R("EEPHEAP").Length());
    ImageFileContents contents = CollectImageFileContents(*comp, *image);
    EXPECT_EQ(contents.entry, 0);  // the main program is the code's start
    EXPECT_EQ(contents.code, comp->backEnd.MainCodeRegion().bytes);
}

TEST_F(TerminalImageTest, KeyDeclarations)
{
    struct Case {
        const char* text;
        Bytes block;  // the RAMHEAP bytes: zero word, length word, key
    } cases[] = {
        {"1(16) = 1, 2, 3", {0, 0, 0, 16, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"2", {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"&H41 = \"AB\", 67", {0, 0, 0, 3, 'A', 'B', 'C'}},
        {"255(2, 15)", {0, 0, 0, 2, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Prepare(std::string(c.text) + "\n");
        ReadResult parsed = CatchCompilerExit(*comp, [&] { ParseTerminalKeyDeclaration(*comp, *image); });
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
        EXPECT_EQ(R("RAMHEAP").bytes, c.block);
    }

    // Key(n) holds the address of key n's length word.
    Prepare("5 = 9\n");
    ReadResult keyed = CatchCompilerExit(*comp, [&] {
        ParseTerminalKeyDeclaration(*comp, *image);
        CompileProgram(*comp);
        image->stackSize = 0x0800;
        image->Finish(*comp);
    });
    ASSERT_EQ(keyed.exitCode, 0) << keyed.err;
    const uint16_t keyElement = static_cast<uint16_t>(R("RAMDATA").start + 2 + 2 * 5 - image->ram.start);
    EXPECT_EQ(TerminalWordAt(image->ram.bytes, keyElement), R("RAMHEAP").start + 2);
}

TEST_F(TerminalImageTest, KeyDeclarationErrors)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"256", "Invalid key number (0-255 allowed)"},
        {"3 : 3", "Duplicate key number 3"},
        {"4(0)", "Invalid key length (1-255 allowed)"},
        {"4(16384)", "Invalid key length (1-255 allowed)"},
        {"4(2) = 1, 2, 3", "Too many bytes in key initialisation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Prepare(std::string(c.text) + "\n");
        ReadResult parsed = CatchCompilerExit(*comp, [&] {
            ParseTerminalKeyDeclaration(*comp, *image);
            if (comp->source.Accept(tkColon))
                ParseTerminalKeyDeclaration(*comp, *image);
        });
        EXPECT_EQ(parsed.exitCode, 1);
        EXPECT_THAT(parsed.err, HasSubstr(c.message));
    }
}

}  // namespace
