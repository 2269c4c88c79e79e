// Data declarations and ReDim: the initial data that the declarations place in their regions
// (worked out by hand: values high byte first), the fixed-address rules of AT, the run-time
// allocation of ReDim, and the messages of their errors.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"
#include "pcode/PCode.h"
#include "testsupport/Bytes.h"

#include <functional>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

class DataDeclarationTest : public InFolderTest {
protected:
    ReadResult Compile(const std::string& program, uint32_t type = mtTerminal, uint32_t version = 0,
                       const std::function<void(Compilation&)>& prepare = nullptr)
    {
        comp = PrepareCompiler(type, version);
        if (prepare)
            prepare(*comp);
        folder_.Write("prog.bas", program);
        return CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            CompileProgram(*comp);
        });
    }
    std::string RegionBytes(const char* name)
    {
        return testsupport::ToHex(comp->backEnd.StaticRegion(name).bytes);
    }
    VariableSymbol* Global(const char* name)
    {
        Token* symbol = nullptr;
        if (!BTreeFind(comp->symbols.global, name, &symbol) || symbol->kind != tkVariable)
            return nullptr;
        return static_cast<VariableSymbol*>(symbol);
    }
};

TEST_F(DataDeclarationTest, InitialDataOfEveryStorageClassOnTheTerminal)
{
    ReadResult result = Compile("Public a As Integer = 300, b& = -2, q%\n"
                                "Eeprom e As Byte = 7, f As String * 4 = \"AB\", g! = 1\n"
                                "Dim p As Long = &H12345678\n");
    ASSERT_EQ(result.err, "");
    // a: 012C; b: FFFFFFFE; q: two zero bytes.
    EXPECT_EQ(RegionBytes("RAMDATA"), "012cfffffffe0000");
    // e: 07; f: "AB" and two zero bytes; g: 1.0 as a Single, 3F800000.
    EXPECT_EQ(RegionBytes("EEPDATA"), "07414200003f800000");
    // Dim in the main program is Private: its data lies in the frame, in the main program's names;
    // the frame is emptied when the main program closes, its initial bytes are in the prologue.
    EXPECT_EQ(RegionBytes("FRAME"), "");
    EXPECT_NE(testsupport::ToHex(comp->backEnd.MainCodeRegion().bytes).find("12345678"),
              std::string::npos);
    EXPECT_EQ(Global("p"), nullptr);
    ASSERT_NE(Global("b&"), nullptr);  // the suffix is part of the name
    EXPECT_EQ(Global("b&")->type->kind, dkLong);
    EXPECT_EQ(Global("f")->type->Size(), 4);
    EXPECT_EQ(Global("e")->storageClass, scEeprom);
}

TEST_F(DataDeclarationTest, InitialDataOnTheAmbrelCard)
{
    ReadResult result = Compile("Eeprom e As Integer = &H1234, s$\nPublic p As Byte = 9\n"
                                "Static t As Integer = -1\n",
                                mtAmbrel, 3);
    ASSERT_EQ(result.err, "");
    // e: 1234; s: an uninitialised String (its two-byte reference, zero).
    EXPECT_EQ(RegionBytes("EEPDATA"), "12340000");
    EXPECT_TRUE(comp->backEnd.eepromStrings);
    // Public and Static data both lie in RAMDATA.
    EXPECT_EQ(RegionBytes("RAMDATA"), "09ffff");
}

TEST_F(DataDeclarationTest, AtAFixedAddress)
{
    // An Ambrel configuration without its own list of ranges takes the built-in one: 0x0047 (1
    // byte) and 0xB105 (8 bytes) among others.
    auto builtIn = [](Compilation& c) { c.machine.builtInAtWindows = true; };
    ReadResult result = Compile("Public b As Byte At &H47\nEeprom l As Long At &HB109\n", mtAmbrel, 3,
                                builtIn);
    ASSERT_EQ(result.err, "");
    ASSERT_NE(Global("b"), nullptr);
    EXPECT_TRUE(Global("b")->readOnly);
    EXPECT_TRUE(Global("b")->at);
    EXPECT_EQ(Global("b")->address, 0x47);
    EXPECT_EQ(Global("l")->address, 0xB109);
    EXPECT_EQ(RegionBytes("RAMDATA"), "");  // no storage is reserved

    const struct {
        const char* program;
        const char* message;
    } errors[] = {
        // Its last byte passes the range's end.
        {"Eeprom l As Long At &HB10A\n", "<variable> AT <address> is no longer supported"},
        {"Public l As Byte At &H48\n", "<variable> AT <address> is no longer supported"},
        {"Public r As Byte At &H147\n", "Address of RAM variable must be <= 255"},
        {"Public b As Byte At &H47 = 1\n", "\"data AT address\" can't be initialised"},
        {"Public s$ At &H47\n", "Both items in an AT declaration must have a fixed size"},
        {"Public b As Byte At 1.5\n", "Expression must be an integer"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.program);
        result = Compile(e.program, mtAmbrel, 3, builtIn);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(e.message), std::string::npos) << result.err;
    }
}

TEST_F(DataDeclarationTest, AtAnotherVariable)
{
    ReadResult result = Compile("Public w As Integer = &H1234\nPrivate v As Byte At w + 1\n");
    ASSERT_EQ(result.err, "");
    // The Private variable becomes Static and names the Integer's second byte.
    Token* symbol = nullptr;
    ASSERT_EQ(comp->statements.finishedProcedures.size(), 1u);
    ASSERT_TRUE(BTreeFind(comp->statements.finishedProcedures[0]->locals, "v", &symbol));
    auto* v = static_cast<VariableSymbol*>(symbol);
    EXPECT_EQ(v->storageClass, scStatic);
    EXPECT_EQ(v->address, Global("w")->address + 1);
    EXPECT_EQ(RegionBytes("RAMDATA"), "1234");  // shared storage

    const struct {
        const char* program;
        const char* message;
    } errors[] = {
        {"Public w As Integer\nEeprom e As Byte At w\n", "\"data AT address\": incompatible storage types"},
        {"Public c As Byte\nPublic i As Integer At c\n", "First variable overflows second variable"},
        {"Public w As Integer\nPublic i As Byte At w - 1\n", "First variable overflows second variable"},
        {"Public w As Integer\nPublic i As Byte At w + 2\n", "First variable overflows second variable"},
        {"Public ReadOnly w As Integer = 1\nPublic i As Byte At w\n",
         "only one of var1 and var2 is READONLY"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.program);
        result = Compile(e.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(e.message), std::string::npos) << result.err;
    }
}

TEST_F(DataDeclarationTest, DeclarationErrors)
{
    const struct {
        const char* program;
        const char* message;
    } errors[] = {
        {"Public ReadOnly r As Integer\n", "READONLY variables must be initialised"},
        {"Dim Dynamic ReadOnly x(3)\n", "DYNAMIC and READONLY not allowed in same data declaration"},
        {"Dim ReadOnly Dynamic x(3)\n", "DYNAMIC and READONLY not allowed in same data declaration"},
        {"Public a\nPublic a\n", "Illegal redefinition of symbol \"a\""},
        {"Public 3\n", "Variable name expected"},
        {"Public b As Byte = 256\n", "Constant too large"},
        {"Public b As Byte = \"x\"\n", "Incompatible types"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.program);
        ReadResult result = Compile(e.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(e.message), std::string::npos) << result.err;
    }
}

TEST_F(DataDeclarationTest, ReDimAllocatesAtRunTime)
{
    using enum pcode::Opcode;
    ReadResult result = Compile("Public d() As Integer\nReDim d(10)\n");
    ASSERT_EQ(result.err, "");
    ReadResult placed = CatchCompilerExit(*comp, [&] {
        comp->backEnd.StaticRegion("RAMDATA").Place(0x0200);
        comp->backEnd.MainCodeRegion().Place(0);
        comp->backEnd.MainCodeRegion().ResolveAddresses();
    });
    ASSERT_EQ(placed.err, "");
    // ENTER 0; the bounds 0 and 10 as two words (the terminal's wide bounds); the descriptor's
    // address; ALLOCA; LEAVE.
    const std::vector<uint8_t> code = {static_cast<uint8_t>(ENTER), 0,
                                       static_cast<uint8_t>(PUCWB), 0,
                                       static_cast<uint8_t>(PUCWB), 10,
                                       static_cast<uint8_t>(PUCWW), 0x02, 0x00,
                                       static_cast<uint8_t>(ALLOCA),
                                       static_cast<uint8_t>(LEAVE)};
    EXPECT_EQ(comp->backEnd.MainCodeRegion().bytes, code);

    const struct {
        const char* program;
        const char* message;
    } errors[] = {
        {"Public n As Integer\nReDim n(3)\n", "REDIM parameter is not an array"},
        {"Public f(3) As Integer\nReDim f(4)\n", "REDIM parameter was not declared as a DYNAMIC array"},
        {"Public d() As Integer\nReDim d()\n", "Empty array bounds not allowed in REDIM statement"},
        {"Public d() As Integer\nReDim d(3) As Long\n", "REDIM d: incompatible data type"},
        {"Public d() As Integer\nReDim d(3) = 1\n", "Data initialisation is not allowed in a REDIM"},
        {"Option Explicit\nReDim n(3)\n", "n: undeclared variable"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.program);
        result = Compile(e.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(e.message), std::string::npos) << result.err;
    }
    // An undeclared name becomes a dynamic array, with a warning.
    result = Compile("ReDim n(3)\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("Array n implicitly declared"), std::string::npos) << result.err;
}

}  // namespace
