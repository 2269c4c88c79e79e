// The load sequence of multi-application programs: a golden LOAD section worked out by hand from
// the record layouts (component records, access-rule bodies, key bodies, argument encoding,
// directory commands), the source positions of the debug file, the folding of access-rule
// constants, and the errors of the definitions.
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace compiler::component_test;
using testsupport::Hex;

const char* const kGoldenProgram = R"(Declare Loader Command &HC0 &H46 LCVerify(Key)

Dir "\"
  Lock = Read: Always; Never
  Key "PIN" (3)
    Lock = Never
    Usage = 1, 7
    Algorithm = &H41
    &H31, &H32
  Privilege "Staff"
    Lock = Verify("PIN")
  ACR "Admin"
    Lock = Never
    Verify("PIN") Or Privilege("Staff")
  Flag "Ready" = 1
    SetAttr = 2
    Lock = Open
  Dir "Data"
    Ref = 5
    Lock = "\Admin"
    File "Log"
      Len = 4
      Lock = Verify("\PIN")
      1 As Byte, 2 As Integer, "ab" (2)
    Call LCVerify("\PIN")
  End Dir
End Dir
)";

// References: the root takes 0x10000 when the section opens; the others count on in the order
// their components are made (anonymous rules before the record that uses them; a named rule
// after its rule lines). "Lock = Never" twice shares one anonymous rule, as does Verify("PIN").
const Bytes kGoldenLoad = Hex(
    "03"                                              // card state Test
    "20 20 01000100 01 00 00000000 02 01"             // anonymous Always (Once, no name)
    "20 20 02000100 01 00 00000000 02 02"             // anonymous Never
    "20 20 03000100 01 00 00000000 02 05 0200"        // the qualified rule: two entries
    "   01 01000100  1E 02000100"                     // Read: Always; the rest: Never
    "20 50 00000100 03 01 5C 03000100 01"             // root: Never, "\", lock given
    "10 82 01 04 01 5C"                               // select "\"
    "20 70 04000100 00 03 50494E 02000100 2F"         // key PIN: lock, usage, algorithms,
    "   4100 2000 03 03 80 81 02 3132"                //   counter 3 (reset 3), value 31 32
    "20 20 06000100 01 00 00000000 02 20 04000100"    // anonymous Verify(PIN)
    "20 30 05000100 00 05 5374616666 06000100 01"     // privilege Staff
    "20 20 07000100 01 00 00000000 02 60 05000100"    // anonymous Privilege(Staff)
    "20 20 08000100 00 05 41646D696E 02000100 03"     // ACR Admin: lock Never, rule
    "   04 0200 06000100 07000100"                    //   Or of the two anonymous rules
    "20 40 09000100 00 05 5265616479 00000000 07 02"  // flag Ready: Open, attribute, value
    "20 50 05000000 02 04 44617461 08000100 01"       // directory Data: Ref 5, Update
    "10 82 01 04 04 44617461"                         // select "Data"
    "20 10 0B000100 00 03 4C6F67 06000100 07"         // file Log: lock, Len, data
    "   0400 0700 01 0002 61626162"
    "C0 46 01 70 04000100"                            // LCVerify(PIN)
    "10 83 00"                                        // end of Data
    "10 83 00");                                      // end of the root

TEST(ComponentDefinitionTest, SmallProgramGivesTheGoldenLoadSection)
{
    testsupport::TempFolder folder("components");
    const Compiled compiled = CompileIn(folder, kGoldenProgram, "-CM -OI -OD");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    EXPECT_EQ(SectionData(ReadFile(folder / "prog.IMG"), "LOAD"), kGoldenLoad);

    // The debug file: the same records, each head followed by its source position (file index,
    // line, line offset; 12 bytes).
    const Bytes debug = SectionData(ReadFile(folder / "prog.DBG"), "LOAD");
    ASSERT_EQ(debug.size(), kGoldenLoad.size() + 17 * 12);
    // The first record comes from the Lock line of the root (file 0, line 4).
    EXPECT_EQ(Bytes(debug.begin() + 1, debug.begin() + 11), Hex("20 20 00000000 04000000"));
    EXPECT_EQ(Bytes(debug.begin() + 15, debug.begin() + 19), Hex("01000100"));
}

TEST(ComponentDefinitionTest, ConstantRulesFoldToAReference)
{
    // Each expression folds to 4 and names the ACR with that reference.
    for (const char* expression : {"(1 Or 2) + 1", "(2 Shl 40) + 4", "(-1 ShrL 40) + 4", "9 Mod 5", "-(-8 Shr 40) * 4",
                                   "(7 And 12) Xor 0", "Abs(-4)", "(3 = 3) + 5", "(&H103 RolB 9) - &H102"}) {
        SCOPED_TRACE(expression);
        testsupport::TempFolder folder("fold");
        const std::string source = std::string("Dir \"\\\"\n  Lock = Open\n  ACR \"Four\"\n    Ref = 4\n"
                                               "    Lock = Open\n    Always\n  Flag \"F\"\n    Lock = ") +
                                   expression + "\nEnd Dir\n";
        const Compiled compiled = CompileIn(folder, source, "-CM -OI");
        ASSERT_EQ(compiled.code, 0) << compiled.output;
        const Bytes load = SectionData(ReadFile(folder / "prog.IMG"), "LOAD");
        // The flag's record ends with its lock reference, the flags byte and the attribute; the
        // end of the root's block (10 83 00) follows.
        ASSERT_GE(load.size(), 9u);
        EXPECT_EQ(Bytes(load.end() - 9, load.end() - 5), Hex("04000000")) << testing::PrintToString(load);
    }
}

// Equal anonymous rules are one component; a qualified list covers the access types once.
TEST(ComponentDefinitionTest, QualifiedListsAndSharedRules)
{
    testsupport::TempFolder folder("acr");
    const Compiled compiled = CompileIn(folder,
                                        "Dir \"\\\"\n  Lock = Open\n"
                                        "  ACR \"A\"\n    Lock = Open\n    Read, Write: Always; Never\n"
                                        "  ACR \"B\"\n    Lock = Open\n    Write Once\n"
                                        "End Dir\n",
                                        "-CM -OI");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    const Bytes load = SectionData(ReadFile(folder / "prog.IMG"), "LOAD");
    const Bytes expectedA = Hex("20 20 03000100 00 01 41 00000000 03 05 0200 03 01000100 1C 02000100");
    const Bytes expectedB = Hex("20 20 04000100 00 01 42 00000000 03 10");
    EXPECT_NE(std::search(load.begin(), load.end(), expectedA.begin(), expectedA.end()), load.end())
        << testing::PrintToString(load);
    EXPECT_NE(std::search(load.begin(), load.end(), expectedB.begin(), expectedB.end()), load.end());
}

struct ErrorCase {
    const char* name;
    const char* body;  // lines inside Dir "\" ... End Dir (the root is unlocked)
    const char* message;
};

TEST(ComponentDefinitionTest, DefinitionErrors)
{
    const std::string longName(200, 'x');
    const std::string longPath = "  Dir \"" + longName + "\"\n    Lock = Open\n    Dir \"" + std::string(60, 'y') +
                                 "\"\n      Lock = Open\n    End Dir\n  End Dir\n";
    const ErrorCase cases[] = {
        {"RefZero", "  Flag \"F\"\n    Ref = 0\n    Lock = Open\n", "Component reference must be between 1 and &HFFFF"},
        {"RefTooLarge", "  Flag \"F\"\n    Ref = 65536\n    Lock = Open\n",
         "Component reference must be between 1 and &HFFFF"},
        {"RefTwice", "  File \"A\"\n    Ref = 7\n    Lock = Open\n  Key \"K\"\n    Ref = 7\n",
         "Duplicate Component Reference 7"},
        {"RedefineWithoutUpdate", "  Flag \"F\"\n    Lock = Open\n  Flag \"F\"\n    SetAttr = 1\n",
         "Illegal redefinition of Flag \"F\" (use Create=Update if this is what you want)"},
        {"Colon", "  File \"A:B\"\n    Lock = Open\n", "Invalid filename"},
        {"ControlByte", "  File \"A\" + Chr$(9)\n    Lock = Open\n", "Invalid filename"},
        {"HighByte", "  File \"A\" + Chr$(128)\n    Lock = Open\n", "Invalid filename"},
        {"PathTooLong", longPath.c_str(), "Full path name exceeds 254 characters in length"},
        {"DivisionByZero", "  Flag \"F\"\n    Lock = 1 / 0\n", "Division by zero"},
        {"ModByZero", "  Flag \"F\"\n    Lock = 5 Mod (3 - 3)\n", "Division by zero"},
        {"TwoPlainLines", "  ACR \"A\"\n    Lock = Open\n    Always\n    Never\n",
         "Multiple lines not allowed in ACR spec unless qualified"},
        {"QualifiedAfterPlain", "  ACR \"A\"\n    Lock = Open\n    Always\n    Read: Never\n",
         "Default, unqualified ACR must be last in list"},
        {"MixedKeyData", "  Key \"K\"\n    Lock = Open\n    1, 2\n    LCKey(\"K\")\n",
         "Mixed data sources in Key initialisation not allowed"},
        {"DesWithoutCrc", "  Key \"K\"\n    Algorithm = &H21\n", "DES encryption without CRC is not supported"},
        {"IndexedKeyRange", "  Key \"K\"\n    LCIndexedKey(2, 300)\n", "Invalid key number (0-255 allowed)"},
        {"IndexedKeyMissing", "  Key \"K\"\n    LCIndexedKey(1, 5)\n", "Key 5 not found"},
        {"NoLock", "  Dir \"D\"\n  End Dir\n", "Dir \"D\" has no Lock attribute (use Lock=Open if this is what you want)"},
        {"UnknownAcr", "  Flag \"F\"\n    Lock = \"Nope\"\n", "ACR \"Nope\" not found"},
        {"AcrNumberMissing", "  Flag \"F\"\n    Lock = 77\n", "ACR 77 not found"},
        {"ParentMissing", "  File \"X\\Y\"\n", "Parent directory not found"},
        {"InvalidRule", "  Flag \"F\"\n    Lock = 1.5\n", "Invalid ACR Specification"},
        {"StatementInSection", "  Print 1\n", "Invalid statement in File Definition Section"},
    };
    for (const ErrorCase& error : cases) {
        SCOPED_TRACE(error.name);
        testsupport::TempFolder folder("errors");
        const std::string source = std::string("Dir \"\\\"\n  Lock = Open\n") + error.body + "End Dir\n";
        const Compiled compiled = CompileIn(folder, source, "-CM -OI");
        EXPECT_EQ(compiled.code, 1);
        EXPECT_NE(compiled.output.find(error.message), std::string::npos) << compiled.output;
    }
}

TEST(ComponentDefinitionTest, SectionRefusedWithoutMultiApplicationFileSystem)
{
    testsupport::TempFolder folder("terminal");
    const Compiled compiled = CompileIn(folder, "Dir \"\\\"\nEnd Dir\n", "-OI");
    EXPECT_EQ(compiled.code, 1);
    EXPECT_NE(compiled.output.find("Invalid in Terminal program"), std::string::npos) << compiled.output;
}

TEST(ComponentDefinitionTest, EncryptionCommandsPair)
{
    const char* declarations = "Declare Loader Command &HC0 &H10 LCStartEncryption(Key, Byte)\n"
                               "Declare Loader Command &HC0 &H12 LCEndEncryption()\n";
    testsupport::TempFolder twice("encryption");
    Compiled compiled = CompileIn(twice,
                                  std::string(declarations) +
                                      "Dir \"\\\"\n  Lock = Open\n  Key \"K\"\n    Lock = Open\n    1, 2\n"
                                      "  Call LCStartEncryption(\"K\", &H41)\n  Call LCStartEncryption(\"K\", &H41)\n"
                                      "End Dir\n",
                                  "-CM -OI");
    EXPECT_EQ(compiled.code, 1);
    EXPECT_NE(compiled.output.find("LCStartEncryption has already been called"), std::string::npos)
        << compiled.output;

    testsupport::TempFolder open("encryption");
    compiled = CompileIn(open,
                         std::string(declarations) +
                             "Dir \"\\\"\n  Lock = Open\n  Key \"K\"\n    Lock = Open\n    1, 2\n"
                             "  Call LCStartEncryption(\"K\", &H41)\nEnd Dir\n",
                         "-CM -OI");
    EXPECT_EQ(compiled.code, 0) << compiled.output;
    EXPECT_NE(compiled.output.find("LCStartEncryption without corresponding LCEndEncryption"), std::string::npos)
        << compiled.output;
}

}  // namespace
