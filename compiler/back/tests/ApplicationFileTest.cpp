// The application image of the multi-application card: its header, its EEPROM from 0x4025 and the
// start-up code that sets its RAM, worked out by hand from the header layout and the placement
// rules; the -H limits.
#include "compiler/back/BackEnd.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/Procedures.h"
#include "compiler/front/Placeholders.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace compiler;
using namespace compiler::backend_test;

class ApplicationFileTest : public ::testing::Test {
protected:
    // Compiles the program for the Pluvane model and finishes its image with the given stack.
    StepResult Finish(const std::string& program, int32_t heapSize = -1)
    {
        c = MakeCompilation(mtPluvane);
        EnterLoaderKeywords(c->symbols);
        c->backEnd.optimise = false;  // the plain code; the card ROM rules do not matter here
        c->options.heapSize = heapSize;
        c->options.heapRequested = heapSize >= 0;
        image = std::make_unique<AppFileImage>();
        const std::string path = folder / "app.bas";
        std::ofstream(path) << program;
        return RunStep([&] {
            InitCardRam(*c, *image);
            c->source.OpenSourceFile(path);
            CompileProgram(*c);
            image->stackSize = 0x5A;
            image->Finish(*c);
        });
    }

    uint16_t Word(size_t at) const { return static_cast<uint16_t>(image->header[at] << 8 | image->header[at + 1]); }

    uint16_t Address(const char* name)
    {
        Token* symbol = nullptr;
        EXPECT_TRUE(BTreeFind(c->symbols.global, name, &symbol)) << name;
        return static_cast<Label*>(symbol)->address;
    }

    testsupport::TempFolder folder{"app"};
    std::unique_ptr<Compilation> c;
    std::unique_ptr<AppFileImage> image;
};

TEST_F(ApplicationFileTest, HeaderEepromAndStartupCode)
{
    const StepResult result = Finish("Public Counter As Integer\nCounter = 2\n");
    ASSERT_FALSE(result.ended) << result.err;
    const Bytes fixed = {'V', 'Q', 'A', 'F', 0x0A, 0x01, 0x00, 0x01, 0x10, 0x00, 0x40, 0x00};
    ASSERT_EQ(image->header.size(), 37u);
    EXPECT_EQ(Bytes(image->header.begin(), image->header.begin() + 12), fixed);
    EXPECT_EQ(Word(12), 0x5A);
    // RAMDATA holds Counter (2 bytes), RAMHEAP the one 0xFF byte.
    EXPECT_EQ(Word(14), 3);
    EXPECT_EQ(Word(16), 0);  // no application identifier
    // No command table: the code is the first region at 0x4025, the main program first.
    EXPECT_EQ(Word(22), 0);
    EXPECT_EQ(Word(20), 0x4025);
    EXPECT_EQ(Address("$InitCode"), 0x4025);
    // No error handler, default command or CLA/INS filter; the heap holds only its end marker.
    for (size_t at : {26u, 28u, 30u, 32u, 34u})
        EXPECT_EQ(Word(at), 0) << at;
    EXPECT_EQ(image->header[36], 0);

    // The start-up code at the end of PCODE sets the RAM heap's byte at 0x1000 and ends.
    const Region& code = c->backEnd.MainCodeRegion();
    const uint16_t startup = Word(18);
    ASSERT_GE(startup, 0x4025);
    const size_t at = startup - code.start;
    ASSERT_EQ(code.Length(), at + 6);
    EXPECT_EQ(Bytes(code.bytes.begin() + static_cast<long>(at), code.bytes.end()),
              (Bytes{static_cast<uint8_t>(pcode::Opcode::RDATA), 0x10, 0x00, 1, 0xFF,
                     static_cast<uint8_t>(pcode::Opcode::EXIT)}));
    // EEPDATA follows the code (and the empty string constants); the image holds every region.
    EXPECT_EQ(Word(24), 0x4025 + code.Length());
    EXPECT_EQ(image->eeprom.start, 0x4025);
    EXPECT_EQ(Bytes(image->eeprom.bytes.begin(), image->eeprom.bytes.begin() + code.Length()), code.bytes);

    // The file: the header, then the EEPROM bytes; byte i lies at 0x4000 + i.
    const std::string path = folder / "app.APP";
    ASSERT_FALSE(RunStep([&] { WriteApplicationFile(*c, *image, path); }).ended);
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(file.size(), 37 + image->eeprom.bytes.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 37), image->header);
    EXPECT_EQ(file[startup - 0x4000], static_cast<uint8_t>(pcode::Opcode::RDATA));
}

// The special procedures in the header: the error handler and the CLA/INS filter by their code,
// the default command by its entry in EEPDATA (the flags byte, the parameter byte and the address,
// as the command table's entries end), which opens EEPDATA when the program has no other data.
TEST_F(ApplicationFileTest, HeaderNamesTheSpecialProcedures)
{
    const StepResult result = Finish("Sub ErrorHandler()\nEnd Sub\nSub ClaInsFilter()\nEnd Sub\n"
                                     "Command Else Other(a As Integer)\n  a = 1\nEnd Command\n");
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(Word(30), Address("ErrorHandler"));
    EXPECT_EQ(Word(34), Address("ClaInsFilter"));
    const uint16_t entry = Word(32);
    EXPECT_EQ(entry, Word(24));
    const Region& data = c->backEnd.StaticRegion("EEPDATA");
    ASSERT_GE(data.Length(), 4u);
    const uint16_t other = Address("Other");
    EXPECT_EQ(Bytes(data.bytes.begin(), data.bytes.begin() + 4),
              (Bytes{0x02, 0x02, static_cast<uint8_t>(other >> 8), static_cast<uint8_t>(other)}));
}

// The EEPROM heap of a program without EEPROM data is empty: -H 0 is its size, 1 is one byte more
// than it needs (message 10), 2 leaves room for a free block.
TEST_F(ApplicationFileTest, HeapSizeLimits)
{
    EXPECT_FALSE(Finish("Public Counter As Integer\n", 0).ended);
    const StepResult tooSmall = Finish("Public Counter As Integer\n", 1);
    EXPECT_TRUE(tooSmall.ended);
    EXPECT_EQ(ErrorText(tooSmall), "Requested heap size too small");
    const StepResult roomy = Finish("Public Counter As Integer\n", 8);
    ASSERT_FALSE(roomy.ended) << roomy.err;
    EXPECT_EQ(Word(28) - Word(26), c->backEnd.StaticRegion("EEPHEAP").Length());
    EXPECT_GT(Word(26), 0);
}

}  // namespace
