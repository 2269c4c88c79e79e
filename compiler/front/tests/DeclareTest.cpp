// The Declare forms other than procedures, the card's key table, assignments to Key(n), code-block
// references and the placement of local, Private, EEPROM-heap and EEPROM-string arrays: the bytes
// they leave in their regions and the code they emit (worked out by hand from the record layouts
// and the instruction table), and the messages of wrong declarations with their file and line.
#include "ProgramTestSupport.h"

#include "compiler/front/CardAnswers.h"
#include "compiler/front/Declarations.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Procedures.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using enum pcode::Opcode;

// The machine types and minor versions used: the terminal, Lumet VQ1.1, Ambrel VQ3.3, Pluvan.
struct Target {
    uint32_t type;
    uint32_t version;
};
constexpr Target kTerminal{mtTerminal, 0};
constexpr Target kLumet{mtLumet, 1};
constexpr Target kAmbrel{mtAmbrel, 3};
constexpr Target kPluvane{mtPluvane, 0};

class DeclareTest : public ProgramTest {
protected:
    DeclareTest() { declareAll_ = false; }

    // Compiles with the image object the image set-up would give the back end.
    ReadResult CompileFor(const std::string& program, Target target,
                          const std::function<void(Compilation&)>& adjust = {})
    {
        terminal_ = std::make_unique<TerminalImage>();
        card_ = std::make_unique<SelvandorImage>();
        return Compile(program, target.type, target.version, [&](Compilation& c) {
            c.backEnd.image = target.type == mtTerminal ? static_cast<VirtualMachineImage*>(terminal_.get())
                                                        : card_.get();
            // As the driver does for the multi-application card.
            if (target.type == mtPluvane)
                EnterLoaderKeywords(c.symbols);
            if (adjust)
                adjust(c);
        });
    }

    Bytes RegionBytes(const char* name) { return comp->backEnd.StaticRegion(name).bytes; }

    std::unique_ptr<TerminalImage> terminal_;
    std::unique_ptr<SelvandorImage> card_;
};

// ---- Application ID, ATR, ATS and polynomials ------------------------------------------------------

TEST_F(DeclareTest, ApplicationIdIsLabelledDataBehindItsLength)
{
    ASSERT_EQ(CompileFor("Declare ApplicationID = \"AB\", 1, &HFF, -1\n", kAmbrel).err, "");
    // A length byte, then the bytes of the list: a string's bytes, numbers as bytes (-1 is &HFF).
    const Bytes expected = {5, 'A', 'B', 0x01, 0xFF, 0xFF};
    EXPECT_EQ(RegionBytes("EEPDATA"), expected);
    Token* label = nullptr;
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "$ApplicationID", &label));
    EXPECT_EQ(label, comp->declared.applicationIdLabel);
    EXPECT_EQ(static_cast<Label*>(label)->address, 0);
    EXPECT_EQ(comp->declared.applicationId, Bytes({'A', 'B', 0x01, 0xFF, 0xFF}));

    // A machine that keeps read-only data in CONST keeps the identifier there.
    ASSERT_EQ(CompileFor("Declare ApplicationID = 7\n", kAmbrel,
                         [](Compilation& c) { c.machine.optionByte |= pcode::moSystemAreaAtTop; })
                  .err,
              "");
    EXPECT_EQ(RegionBytes("CONST"), Bytes({1, 7}));
    EXPECT_TRUE(RegionBytes("EEPDATA").empty());

    // 127 bytes are the most.
    const std::string longest = "Declare ApplicationID = \"" + std::string(127, 'x') + "\"\n";
    ASSERT_EQ(CompileFor(longest, kAmbrel).err, "");
    EXPECT_EQ(RegionBytes("EEPDATA")[0], 127);
}

TEST_F(DeclareTest, AnswerDeclarationsReachTheCardsAnswers)
{
    ASSERT_EQ(CompileFor("Declare ATR = \"VQ\", 1\n", kAmbrel).err, "");
    EXPECT_TRUE(comp->card.atr.declared);
    EXPECT_EQ(comp->card.atr.historical, std::string("VQ\x01"));
    EXPECT_FALSE(comp->card.atr.binaryGiven);

    // (The check of a binary ATR may warn; the bytes are kept as they are.)
    ASSERT_EQ(CompileFor("Declare Binary ATR = &H3B, &H02, &H14, &H50\n", kAmbrel).exitCode, 0);
    EXPECT_TRUE(comp->card.atr.binaryGiven);
    EXPECT_EQ(comp->card.atr.binary, Bytes({0x3B, 0x02, 0x14, 0x50}));

    // ATS needs a chip with a place for it.
    const auto withAts = [](Compilation& c) { c.machine.atsPlace = 0x0100; };
    ASSERT_EQ(CompileFor("Declare ATS = \"hist\"\n", kAmbrel, withAts).err, "");
    EXPECT_TRUE(comp->card.ats.declared);
    EXPECT_EQ(comp->card.ats.historical, "hist");
    ASSERT_EQ(CompileFor("Declare Binary ATS = &H72, &H77\n", kAmbrel, withAts).err, "");
    EXPECT_EQ(comp->card.ats.binary, Bytes({0x72, 0x77}));
}

TEST_F(DeclareTest, PolynomialsGoToTheImage)
{
    ASSERT_EQ(CompileFor("Declare Polynomials = &H40000000, &H80000001\n", kTerminal).err, "");
    EXPECT_EQ(terminal_->firstPolynomial, 0x40000000u);
    EXPECT_EQ(terminal_->secondPolynomial, 0x80000001u);
    ASSERT_EQ(CompileFor("Declare Polynomials = &H7FFFFFFF, -1\n", kAmbrel).err, "");
    EXPECT_EQ(card_->firstPolynomial, 0x7FFFFFFFu);
    EXPECT_EQ(card_->secondPolynomial, 0xFFFFFFFFu);
}

// ---- Keys ----------------------------------------------------------------------------------------

TEST_F(DeclareTest, CardKeyTableEntries)
{
    const struct {
        const char* program;
        Target target;
        Bytes keytab;
    } cases[] = {
        // Count, then number, length byte, error counter in both nibbles, the bytes padded.
        {"Declare Key 3 (4, 2) = 1, 2\n", kAmbrel, {1, 3, 4, 0x22, 1, 2, 0, 0}},
        // Without anything: 8 zero bytes and the error counter 1.
        {"Declare Key 5\n", kAmbrel, {1, 5, 8, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The bytes give the length; a second key counts 2.
        {"Declare Key 0 = \"abc\"\nDeclare Key 255 (1, 15)\n", kAmbrel,
         {2, 0, 3, 0x11, 'a', 'b', 'c', 255, 1, 0xFF, 0}},
        {"Declare Key 1 (2, 0) = &HFF\n", kAmbrel, {1, 1, 2, 0x00, 0xFF, 0}},
        // Lumet: neither length nor error counter; every key has 8 bytes.
        {"Declare Key 1 = 1, 2\n", kLumet, {1, 1, 1, 2, 0, 0, 0, 0, 0, 0}},
        {"Declare Key 2 (8)\n", kLumet, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_EQ(CompileFor(c.program, c.target).err, "");
        EXPECT_EQ(RegionBytes("KEYTAB"), c.keytab);
    }
}

// A terminal program's key is a block in RAMHEAP (a zero word, then the key as a string: its length
// word and bytes) that the key table's element refers to.
TEST_F(DeclareTest, TerminalKeyBlocks)
{
    const auto withImage = [&](Compilation& c) { InitTerminalImage(c, *terminal_); };
    ASSERT_EQ(CompileFor("Declare Key 2 (4) = &H41, &H42\nDeclare Key 0\n", kTerminal, withImage).err, "");
    Bytes expected = {0, 0, 0, 4, 0x41, 0x42, 0, 0, 0, 0, 0, 8};
    expected.resize(expected.size() + 8, 0);
    EXPECT_EQ(RegionBytes("RAMHEAP"), expected);
    EXPECT_TRUE(terminal_->declaredKeys.test(2));
    EXPECT_EQ(CompileFor("Declare Key 2\nDeclare Key 2\n", kTerminal, withImage).err,
              ErrorAt(2, "Duplicate key number 2"));
}

// A model with strings above 254 bytes keeps the key length as a word.
TEST_F(DeclareTest, CardKeyLengthIsAWordWithLongStrings)
{
    ASSERT_EQ(CompileFor("Declare Key 9 (300) = 7\n", kAmbrel,
                         [](Compilation& c) { c.machine.longestString = 1000; })
                  .err,
              "");
    Bytes expected = {1, 9, 0x01, 0x2C, 0x11, 7};
    expected.resize(5 + 300, 0);
    EXPECT_EQ(RegionBytes("KEYTAB"), expected);
}

// A Lumet key of another length is dropped with a warning; the table stays as it was.
TEST_F(DeclareTest, LumetKeyOfAnotherLengthIsIgnored)
{
    ReadResult result = CompileFor("Declare Key 1 (16) = 1\n", kLumet);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err,
              "Warning: prog.bas line 1:\nKey 1 ignored (all keys are 8 bytes in Lumet Selvandor\n");
    EXPECT_TRUE(RegionBytes("KEYTAB").empty());
    // The number stays free.
    ASSERT_EQ(CompileFor("Declare Key 4 = 9\nDeclare Key 1 (16)\nDeclare Key 1\n", kLumet).exitCode, 0);
    EXPECT_EQ(RegionBytes("KEYTAB"), Bytes({2, 4, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The count byte tells at most 255 keys: the 256th is refused instead of wrapping the count to 0.
TEST_F(DeclareTest, KeyTableCountDoesNotWrap)
{
    std::string program;
    for (int number = 0; number < 255; ++number)
        program += "Declare Key " + std::to_string(number) + " (1)\n";
    ASSERT_EQ(CompileFor(program, kAmbrel).err, "");
    EXPECT_EQ(RegionBytes("KEYTAB")[0], 255);
    EXPECT_EQ(CompileFor(program + "Declare Key 255 (1)\n", kAmbrel).err,
              ErrorAt(256, "Too many keys in the key table (at most 255)"));
}

TEST_F(DeclareTest, CompileTimeKeysOfTheMultiApplicationCard)
{
    ASSERT_EQ(CompileFor("Declare Key 3 (4) = 1, 2\nDeclare Key 4\nDeclare Key 200 = \"xy\"\n", kPluvane).err, "");
    ASSERT_NE(CompileTimeKey(*comp, 3), nullptr);
    EXPECT_EQ(*CompileTimeKey(*comp, 3), Bytes({1, 2, 0, 0}));
    EXPECT_EQ(*CompileTimeKey(*comp, 4), Bytes(8, 0));
    EXPECT_EQ(*CompileTimeKey(*comp, 200), Bytes({'x', 'y'}));
    EXPECT_EQ(CompileTimeKey(*comp, 5), nullptr);
    EXPECT_TRUE(RegionBytes("KEYTAB").empty());
}

// ---- Loader commands -----------------------------------------------------------------------------

TEST_F(DeclareTest, LoaderCommandsAreDeclaredOnce)
{
    const std::string declaration =
        "Declare Loader Command &HC0 &H94 LCAuthenticateFile(Key, Byte, Private Key, File)\n";
    ASSERT_EQ(CompileFor(declaration + declaration +
                             "Declare Loader Command &HC0 &H12 LCEndEncryption()\n"
                             "Declare Loader Command 1 2 Many(Dir, ACR, Privilege, Flag, ByVal Key, "
                             "ByRef Key, Binary String, Integer, Long, Single, String, String * 6)\n",
                         kPluvane)
                  .err,
              "");
    Token* symbol = nullptr;
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "LCAuthenticateFile", &symbol));
    ASSERT_EQ(symbol->kind, tkLoaderCommand);
    const auto& command = static_cast<const LoaderCommandSymbol&>(*symbol);
    EXPECT_EQ(command.cla, 0xC0);
    EXPECT_EQ(command.ins, 0x94);
    const std::vector<LoaderParameter> expected = {{lpKey, 0}, {lpByte, 0}, {lpPrivateKey, 0}, {lpFile, 0}};
    EXPECT_EQ(command.parameters, expected);

    ASSERT_TRUE(BTreeFind(comp->symbols.global, "LCEndEncryption", &symbol));
    EXPECT_TRUE(static_cast<const LoaderCommandSymbol&>(*symbol).parameters.empty());
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "Many", &symbol));
    std::vector<uint8_t> types;
    for (const LoaderParameter& parameter : static_cast<const LoaderCommandSymbol&>(*symbol).parameters)
        types.push_back(parameter.type);
    EXPECT_EQ(types, Bytes({80, 32, 48, 64, 113, 114, 128, 1, 2, 3, 4, 5}));
    EXPECT_EQ(static_cast<const LoaderCommandSymbol&>(*symbol).parameters.back().length, 6);
}

// A call of a declared loader command must give each declared parameter one argument.
TEST_F(DeclareTest, LoaderCommandCallsTakeTheDeclaredArguments)
{
    EXPECT_EQ(CompileFor("Declare Loader Command 1 2 Go()\nCall Go()\n", kPluvane).err, "");
    EXPECT_EQ(CompileFor("Declare Loader Command 1 2 Go(Byte)\nCall Go()\n", kPluvane).err,
              ErrorAt(2, "Parameter count mismatch"));
    EXPECT_EQ(CompileFor("Declare Loader Command 1 2 Go()\nCall Go(1)\n", kPluvane).err,
              ErrorAt(2, "Parameter count mismatch"));
}

// ---- Wrong declarations --------------------------------------------------------------------------

TEST_F(DeclareTest, ErrorsNameTheirLine)
{
    const std::string appId = "Declare ApplicationID = 1\n";
    const std::string authenticate = "Declare Loader Command &HC0 &H94 Auth(Key, Byte)\n";
    const struct {
        std::string program;
        Target target;
        int line;
        const char* message;
    } cases[] = {
        {"Declare Foo\n", kAmbrel, 1, "DECLARE not followed by FUNCTION, SUB, or COMMAND"},
        {"Declare Binary Key 1\n", kAmbrel, 1, "DECLARE BINARY must be followed by ATR or ATS"},
        // Loader is a keyword of the multi-application card only.
        {"Declare Loader Command 1 2 X()\n", kAmbrel, 1, "DECLARE not followed by FUNCTION, SUB, or COMMAND"},
        {appId, kTerminal, 1, "Invalid in Terminal program"},
        {"Rem\n" + appId + appId, kAmbrel, 3, "Duplicate declaration of Application ID"},
        {"Declare ApplicationID = \"" + std::string(128, 'x') + "\"\n", kAmbrel, 1,
         "Application ID too long (max 127 characters)"},
        {"Declare ApplicationID = 256\n", kAmbrel, 1, "Constant too large"},
        {"Declare ApplicationID = -129\n", kAmbrel, 1, "Constant too large"},
        {"Declare ApplicationID = 1.5\n", kAmbrel, 1, "Incompatible types"},
        {"Declare ATR = \"x\"\n", kTerminal, 1, "Not supported for this machine type"},
        {"Declare Binary ATR = &H3B, 0\n", kPluvane, 1, "Not supported for this machine type"},
        {"Declare ATS = \"x\"\n", kAmbrel, 1, "Not supported for this machine type"},
        {"Declare ATR = \"0123456789abcdef\"\n", kAmbrel, 1, "ATR Historical Data too long (max 15 bytes)"},
        {"Declare Binary ATR = &H3B, 0\nDeclare Binary ATR = &H3B, 0\n", kAmbrel, 2, "Duplicate declaration of ATR"},
        {"Declare Polynomials = &H3FFFFFFF, -1\n", kAmbrel, 1,
         "Invalid primitive polynomial for LFSR A (must be of degree 31)"},
        {"Declare Polynomials = &H80000000, -1\n", kTerminal, 1,
         "Invalid primitive polynomial for LFSR A (must be of degree 31)"},
        {"Declare Polynomials = &H40000000, &H7FFFFFFF\n", kAmbrel, 1,
         "Invalid primitive polynomial for LFSR S (must be of degree 32)"},
        {"Declare Key 256\n", kAmbrel, 1, "Invalid key number (0-255 allowed)"},
        {"Declare Key -1\n", kPluvane, 1, "Invalid key number (0-255 allowed)"},
        {"Declare Key 7\nDeclare Key 7 = 1\n", kAmbrel, 2, "Duplicate key number 7"},
        {"Declare Key 7\nDeclare Key 7 = 1\n", kPluvane, 2, "Duplicate key number 7"},
        {"Declare Key 7 (0)\n", kAmbrel, 1, "Invalid key length (1-255 allowed)"},
        {"Declare Key 7 (255)\n", kAmbrel, 1, "Invalid key length (1-255 allowed)"},
        {"Declare Key 7 (256)\n", kPluvane, 1, "Invalid key length (1-255 allowed)"},
        {"Declare Key 7 = \"" + std::string(255, 'k') + "\"\n", kAmbrel, 1, "Invalid key length (1-255 allowed)"},
        {"Declare Key 7 (4, 16)\n", kAmbrel, 1, "Invalid error counter (0-15 allowed)"},
        {"Declare Key 7 (4, 16)\n", kPluvane, 1, "Invalid error counter (0-15 allowed)"},
        {"Declare Key 7 (2) = 1, 2, 3\n", kAmbrel, 1, "Too many bytes in key initialisation"},
        {"Declare Key 7 = 1, 2, 3, 4, 5, 6, 7, 8, 9\n", kLumet, 1, "Too many bytes in key initialisation"},
        {"Declare Key 7 (2) = 1, 2, 3\n", kPluvane, 1, "Too many bytes in key initialisation"},
        {authenticate + "Declare Loader Command &HC0 &H95 Auth(Key, Byte)\n", kPluvane, 2,
         "Illegal redefinition of symbol \"Auth\""},
        {authenticate + "Declare Loader Command &HC0 &H94 Auth(Key, Integer)\n", kPluvane, 2,
         "Parameter 2: type mismatch"},
        {authenticate + "Declare Loader Command &HC0 &H94 Auth(Key)\n", kPluvane, 2, "Parameter count mismatch"},
        {authenticate + "Declare Loader Command &HC0 &H94 Auth(Key, Byte, Byte)\n", kPluvane, 2,
         "Parameter count mismatch"},
        {"Const Auth = 1\nDeclare Loader Command 1 2 Auth()\n", kPluvane, 2, "Illegal redefinition of symbol \"Auth\""},
        {"Declare Loader Command 1 2 3()\n", kPluvane, 1, "Integer constant found when symbol expected"},
        {"Type T\nm As Byte\nEnd Type\nDeclare Loader Command 1 2 Cmd(T)\n", kPluvane, 4,
         "User-defined type not allowed here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = CompileFor(c.program, c.target);
        EXPECT_EQ(result.exitCode, 1);
        // The error ends what was printed (a binary ATR may bring a warning first).
        EXPECT_THAT(result.err, ::testing::EndsWith(ErrorAt(c.line, c.message)));
    }
}

// ---- Key(n) as a target and code-block references ------------------------------------------------

// A card's Key(n) is written as a part of a string: the value, the key number as a Byte, the Key
// system call that gives the key's bytes, COPY$.
TEST_F(DeclareTest, AssignmentToACardKey)
{
    for (const char* program : {"Dim s$\nKey(3) = s$\n", "Dim s$\nLet Key(3) = s$\n"}) {
        SCOPED_TRACE(program);
        ASSERT_EQ(CompileFor(program, kAmbrel).err, "");
        const Bytes& code = comp->backEnd.MainCodeRegion().bytes;
        // ENTER with the frame of s$ (2 bytes), then the assignment.
        const Bytes assignment = {Op(ENTER), 2, Op(PUFSB), 0, Op(PUCCB), 3, Op(SYSTEM), 0x55, Op(COPY_S)};
        ASSERT_GE(code.size(), assignment.size());
        EXPECT_EQ(Bytes(code.begin(), code.begin() + static_cast<long>(assignment.size())), assignment);
    }
    const struct {
        const char* program;
        Target target;
        const char* message;
    } refused[] = {
        {"Dim s$\nKey(3) = s$\n", kLumet, "The KEY function is not supported in the Lumet Selvandor"},
        {"Dim s$\nKey(3) = s$\n", kPluvane, "The KEY function is not supported in the Pluvane Selvandor"},
        {"Dim s$\nLet Key(3) = s$\n", kLumet, "The KEY function is not supported in the Lumet Selvandor"},
        {"Dim s$\nKey(3) = 1\n", kAmbrel, "STRING expected"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(CompileFor(c.program, c.target).err, ErrorAt(2, c.message));
    }
}

// A key given by number to DES or Certificate is, in a terminal program, that element of the key
// table; a String key stays what it is.
TEST(KeyArgumentTest, NumberedTerminalKeyIsAnElementOfTheKeyTable)
{
    std::unique_ptr<Compilation> c = PrepareCompiler(mtTerminal);
    TerminalImage image;
    InitTerminalImage(*c, image);
    for (const char* text : {"DES(1, 2, \"abcdefgh\")", "DES(1, \"k\", \"abcdefgh\")"}) {
        SCOPED_TRACE(text);
        ExpressionPtr node;
        ReadResult result = CatchCompilerExit(*c, [&] {
            c->source.OpenText(text);
            node = ParseExpression(*c, 0);
        });
        ASSERT_EQ(result.err, "");
        ASSERT_EQ(node->kind, ekIntrinsic);
        const Expression& key = *static_cast<const Exp_Intrinsic&>(*node).args[1]->expression;
        if (text[7] == '2') {
            ASSERT_EQ(key.kind, ekArrayElement);
            EXPECT_EQ(static_cast<const Exp_ArrayElement&>(key).variable, c->backEnd.keyTableVariable);
            EXPECT_EQ(key.type->kind, dkString);
        } else {
            EXPECT_TRUE(key.IsConstant());
        }
    }
}

// A Sub or Function of a code block named without arguments is the block's descriptor variable.
TEST_F(DeclareTest, CodeBlockReference)
{
    ASSERT_EQ(CompileFor("Declare Sub \"Extra\" P()\nDim y As Integer\ny = P\n", kAmbrel,
                         [](Compilation& c) { c.backEnd.DeclareCodeBlock("Extra"); })
                  .err,
              "");
    const PCodeRegion& code = comp->backEnd.MainCodeRegion();
    // ENTER 2, PUEWW of the variable (an Eeprom Integer), the store into y.
    ASSERT_GE(code.bytes.size(), 5u);
    EXPECT_EQ(code.bytes[2], Op(PUEWW));
    const Fixup* fixup = code.FindFixupAt(3);
    ASSERT_NE(fixup, nullptr);
    EXPECT_EQ(fixup->target, comp->backEnd.FindCodeBlockRegion("Extra")->variable);
}

// ---- Local declarations and arrays ----------------------------------------------------------------

// Private and Static data outside a procedure belong to the main program, which they open; after
// the first procedure there is none to take them.
TEST_F(DeclareTest, LocalDeclarationsOutsideAProcedure)
{
    ASSERT_EQ(CompileFor("Private p As Integer\nStatic q(1) As Byte = 1, 2\np = 1\n", kTerminal).err, "");
    Token* symbol = nullptr;
    EXPECT_FALSE(BTreeFind(comp->symbols.global, "p", &symbol));
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "$InitCode", &symbol));
    ProcedureBlock* main = static_cast<Procedure*>(symbol)->block;
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(BTreeFind(main->locals, "p", &symbol));
    EXPECT_TRUE(BTreeFind(main->locals, "q Data", &symbol));
    // Before the first procedure there was no main program yet: the declaration opens it.
    EXPECT_EQ(CompileFor("Sub S()\nEnd Sub\nPrivate p As Integer\n", kTerminal).err, "");
    EXPECT_EQ(CompileFor("x = 1\nSub S()\nEnd Sub\nPrivate p As Integer\n", kTerminal).err,
              ErrorAt(4, "Not allowed outside a SUB or FUNCTION"));
}

// An initialised Private array lies in the frame; the procedure stores the frame address of its
// data into its descriptor when it is entered: PUFAB data, POFWB descriptor after the frame set-up.
TEST_F(DeclareTest, InitialisedPrivateArray)
{
    ASSERT_EQ(CompileFor("Sub S()\nPrivate a(1) As Byte = 5, 6\nEnd Sub\n", kTerminal).err, "");
    // Frame: the descriptor at 0 (data 0, element size 1, one dimension, bounds 0 and 1 as words),
    // the length word at 8, the data at 10: 12 bytes. The Sub comes first, the main program
    // (ENTER 0, LEAVE) behind it.
    const Bytes code = Code();
    const Bytes store = {Op(PUFAB), 10, Op(POFWB), 0, Op(LEAVE), Op(ENTER), 0, Op(LEAVE)};
    ASSERT_GE(code.size(), 2 + store.size());
    EXPECT_EQ(code[0], Op(ENTER));
    EXPECT_EQ(code[1], 12);
    // The frame's initial bytes are copied in first; the store follows them, before the body
    // (which is empty).
    EXPECT_EQ(Bytes(code.end() - static_cast<long>(store.size()), code.end()), store)
        << testing::PrintToString(code);
}

// Data of a dynamic Eeprom array lies in the EEPROM heap behind a data-block header; String
// elements there are reference words followed by a heap string of their own for each non-empty one.
TEST_F(DeclareTest, EepromHeapDataBlocks)
{
    const auto placed = [&](const char* region, uint16_t address) {
        Region& heap = comp->backEnd.StaticRegion(region);
        ReadResult result = CatchCompilerExit(*comp, [&] {
            heap.Place(address);
            heap.ResolveAddresses();
        });
        EXPECT_EQ(result.err, "");
        return heap.bytes;
    };
    ASSERT_EQ(CompileFor("Eeprom Dynamic e(3) As Byte = 1, 2\n", kTerminal).err, "");
    EXPECT_EQ(placed("EEPHEAP", 0x1000), Bytes({0x00, 0x04, 1, 2, 0, 0}));
    // The descriptor in EEPDATA: data at 0x1002, element size 1, dynamic one dimension, 0 To 3.
    EXPECT_EQ(placed("EEPDATA", 0x2000), Bytes({0x10, 0x02, 1, 0x81, 0, 0, 0, 3}));

    ASSERT_EQ(CompileFor("Eeprom Dynamic d$(2) = \"x\", \"\", \"yz\"\n", kTerminal).err, "");
    // Header 6, the words of x (0x1008), "" (0) and yz (0x100B), then the two strings, each
    // labelled at its length word.
    EXPECT_EQ(placed("EEPHEAP", 0x1000),
              Bytes({0x00, 0x06, 0x10, 0x08, 0x00, 0x00, 0x10, 0x0B, 0x00, 0x01, 'x', 0x00, 0x02, 'y', 'z'}));
    // An open dimension takes its size from the items.
    ASSERT_EQ(CompileFor("Eeprom Dynamic o$() = \"p\", \"q\"\n", kTerminal).err, "");
    EXPECT_EQ(placed("EEPHEAP", 0x1000), Bytes({0x00, 0x04, 0x10, 0x06, 0x10, 0x09, 0x00, 0x01, 'p', 0x00, 0x01, 'q'}));
    EXPECT_EQ(placed("EEPDATA", 0x2000), Bytes({0x10, 0x02, 2, 0x81, 0, 0, 0, 1}));
    EXPECT_EQ(CompileFor("Eeprom Dynamic d$(2) = \"x\", 1\n", kTerminal).err, ErrorAt(1, "Incompatible types"));

    // On the card: the same header word; packed bounds; heap strings as the card stores them (a
    // zero byte, the label at the length byte, the bytes).
    ASSERT_EQ(CompileFor("Eeprom Dynamic e(3) As Byte = 1, 2\n", kAmbrel).err, "");
    EXPECT_EQ(placed("EEPHEAP", 0x1000), Bytes({0x00, 0x04, 1, 2, 0, 0}));
    EXPECT_EQ(placed("EEPDATA", 0x2000), Bytes({0x10, 0x02, 1, 0x81, 0x00, 0x03}));
    ASSERT_EQ(CompileFor("Eeprom Dynamic d$(1) = \"x\", \"yz\"\n", kAmbrel).err, "");
    EXPECT_EQ(placed("EEPHEAP", 0x1000),
              Bytes({0x00, 0x04, 0x10, 0x07, 0x10, 0x0A, 0x00, 0x01, 'x', 0x00, 0x02, 'y', 'z'}));
}

// String elements of a static Eeprom array refer to heap strings of their own.
TEST_F(DeclareTest, EepromStringArray)
{
    ASSERT_EQ(CompileFor("Eeprom s$(1) = \"ab\", \"c\"\n", kAmbrel).err, "");
    Region& data = comp->backEnd.StaticRegion("EEPDATA");
    Region& heap = comp->backEnd.StaticRegion("EEPHEAP");
    ReadResult result = CatchCompilerExit(*comp, [&] {
        data.Place(0x2000);
        heap.Place(0x3000);
        data.ResolveAddresses();
    });
    ASSERT_EQ(result.err, "");
    // Card heap strings: a zero byte, the label at the length byte, the bytes.
    EXPECT_EQ(heap.bytes, Bytes({0, 2, 'a', 'b', 0, 1, 'c'}));
    // Descriptor: data at 0x2008 (behind its length word), element size 2, one dimension packed
    // as 0 * 1024 + 1; the length 4; the two references.
    EXPECT_EQ(data.bytes, Bytes({0x20, 0x08, 2, 1, 0x00, 0x01, 0x00, 0x04, 0x30, 0x01, 0x30, 0x05}));
}

}  // namespace
