// The command list of a card program, worked out by hand: the model's default ATR built by the
// ATR rules (its check byte computed with python3), the Commands by address with the user types
// their parameters use declared once, nested types first.
#include "ProgramTestSupport.h"

#include "compiler/back/CardTextFiles.h"
#include "compiler/front/Procedures.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

class CommandListTest : public ProgramTest {
protected:
    CommandListTest() { declareAll_ = false; }

    Command& Find(const char* name)
    {
        Token* symbol = nullptr;
        EXPECT_TRUE(BTreeFind(comp->symbols.global, name, &symbol)) << name;
        return *static_cast<Command*>(symbol);
    }
};

// A program that declares no ATR has its model's default one, as the card sends it: VQ1.1's
// default text "(TB1,N=255,IFSC=80,CWI=5,HB="Selvandor VQ1.1")" offers T=1: 3B, T0 EF (15 bytes,
// TB1, TC1, TD1), TB1 00, TC1 FF, TD1 81, TD2 31, TA3 50, TB3 45 (BWI 4, CWI 5), the 15 bytes
// and TCK E6.
// Zeta is defined before Alpha, so it comes first.
TEST_F(CommandListTest, CommandsByAddressWithTheirOptions)
{
    const char* program =
        "Declare Command &H80 &H20 Zeta(Enable Long Command, P1P2 = &H0102, Lc = 5, "
        "ByVal N As Byte, ReadOnly W As Integer, Le = 2)\n"
        "Command &H80 &H20 Zeta(Enable Long Command, Lc = 5, ByVal N As Byte, ReadOnly W As Integer, Le = 2)\n"
        "End Command\n"
        "Command &H80 &H10 Alpha()\nEnd Command\n"
        "Command Else Rest(Disable Le)\nEnd Command\n";
    ReadResult result = Compile(program, mtLumet, 1);
    ASSERT_EQ(result.err, "");
    Code(0x8100);
    EXPECT_EQ(CommandListText(*comp),
              "ATR 3B EF 00 FF 81 31 50 45 53 65 6C 76 61 6E 64 6F 72 20 56 51 31 2E 31 E6\n"
              "ProtocolMask 02\n"
              "Command 80 20 Zeta\n  Enable Long Command\n  P1=01\n  P2=02\n  Lc=05\n"
              "  ByVal N As Byte\n  ReadOnly W As Integer\n  Le=02\nEnd Command\n"
              "Command 80 10 Alpha\nEnd Command\n"
              "Command Else Rest\n  Disable Le\nEnd Command\n");
}

// User types: Box holds a Point, so Point is declared first; a type that two Commands use is
// declared once, before the first of them.
TEST_F(CommandListTest, UserTypesAreDeclaredOnceNestedFirst)
{
    ReadResult result = Compile("Command &H80 &H10 First(A As Integer)\nEnd Command\n"
                                "Command &H80 &H12 Second(B As Integer)\nEnd Command\n",
                                mtLumet, 1);
    ASSERT_EQ(result.err, "");
    Code(0x8100);
    DefinedType point("Point");
    point.members.push_back(std::make_unique<MemberType>("X", 0, GetScalarType(*comp, dkInteger)));
    point.members.push_back(std::make_unique<MemberType>("Y", 2, GetScalarType(*comp, dkInteger)));
    DefinedType box("Box");
    FixedStringType tag(4);
    box.members.push_back(std::make_unique<MemberType>("Corner", 0, &point));
    box.members.push_back(std::make_unique<MemberType>("Tag", 4, &tag));
    Find("First").parameters[0]->type = &box;
    Find("Second").parameters[0]->type = &point;
    EXPECT_EQ(CommandListText(*comp),
              "ATR 3B EF 00 FF 81 31 50 45 53 65 6C 76 61 6E 64 6F 72 20 56 51 31 2E 31 E6\n"
              "ProtocolMask 02\n"
              "Type Point\n  X As Integer\n  Y As Integer\nEnd Type\n"
              "Type Box\n  Corner As Point\n  Tag As String*0004\nEnd Type\n"
              "Command 80 10 First\n  A As Box\nEnd Command\n"
              "Command 80 12 Second\n  B As Point\nEnd Command\n");
}

}  // namespace
