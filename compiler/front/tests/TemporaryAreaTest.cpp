// The frame temporaries of a procedure: where each one goes in the area, how freed bytes are
// reused, and the faults of a wrong release.
#include "FrontEndTestSupport.h"

#include "compiler/front/Temporaries.h"
#include "pcode/PCode.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

class TemporaryAreaTest : public InFolderTest {
protected:
    void SetUp() override
    {
        InFolderTest::SetUp();
        comp = PrepareCompiler(mtTerminal);
        OpenInitCode(*comp);
    }
    VariableSymbol& New(DataKind kind) { return NewTemporary(*comp, kind, true); }
    TemporaryArea& Area()
    {
        return static_cast<ProcedureBlock&>(*comp->statements.blocks.front()).temporaries;
    }
};

TEST_F(TemporaryAreaTest, SmallestFittingRunFirstElseTheEndGrows)
{
    VariableSymbol& a = New(dkInteger);  // 0-1
    VariableSymbol& b = New(dkLong);     // 2-5
    VariableSymbol& d = New(dkInteger);  // 6-7
    EXPECT_EQ(a.address, 0);
    EXPECT_EQ(b.address, 2);
    EXPECT_EQ(d.address, 6);
    EXPECT_EQ(Area().Size(), 8);
    EXPECT_EQ(a.name, "$Temp001%");
    EXPECT_EQ(b.name, "$Temp002&");
    EXPECT_TRUE(a.temporary);
    EXPECT_EQ(a.storageClass, scPrivate);

    ReleaseTemporary(*comp, a);  // free: 0-1
    ReleaseTemporary(*comp, d);  // free: 0-1 and 6-7
    // Two runs of two bytes: the first one takes the Byte.
    VariableSymbol& e = New(dkByte);
    EXPECT_EQ(e.address, 0);
    // Free: 1 and 6-7; no run holds a Long, so it starts at the free run at the end.
    VariableSymbol& f = New(dkSingle);
    EXPECT_EQ(f.address, 6);
    EXPECT_EQ(Area().Size(), 10);
    // Free: 1 and, after b, 1-5; the smaller run of one byte takes a Byte, a String descriptor
    // (two bytes) goes to 2.
    ReleaseTemporary(*comp, b);
    EXPECT_EQ(New(dkByte).address, 1);
    VariableSymbol& s = New(dkString);
    EXPECT_EQ(s.address, 2);
    EXPECT_EQ(s.name, "$Temp007$");
    EXPECT_EQ(Area().StateAt(2), TemporaryArea::byteInUse);
    EXPECT_EQ(Area().StateAt(4), TemporaryArea::byteFree);
}

TEST_F(TemporaryAreaTest, ReservedBytesAreNeverGivenOutAgain)
{
    VariableSymbol& a = New(dkInteger);
    ReserveTemporary(*comp, a);
    EXPECT_EQ(Area().StateAt(0), TemporaryArea::byteReserved);
    EXPECT_EQ(New(dkInteger).address, 2);
}

TEST_F(TemporaryAreaTest, PlacementMovesTheAreaBehindThePrivateVariables)
{
    VariableSymbol& a = New(dkInteger);
    VariableSymbol& b = New(dkLong);
    ReleaseTemporary(*comp, a);
    ReleaseTemporary(*comp, b);
    Area().Place(*comp, 5);
    EXPECT_EQ(a.address, 5);
    EXPECT_EQ(b.address, 7);
}

// A String temporary starts with a zero descriptor unless asked to stay as it is.
TEST_F(TemporaryAreaTest, StringTemporaryStartsEmpty)
{
    using enum pcode::Opcode;
    PCodeRegion& code = comp->backEnd.MainCodeRegion();
    New(dkString);
    EXPECT_TRUE(code.bytes.empty());
    NewTemporary(*comp, dkString);
    EXPECT_EQ(code.bytes, (std::vector<uint8_t>{uint8_t(PUCWB), 0, uint8_t(POFWB), 0}));
    ASSERT_NE(code.fixups, nullptr);
    EXPECT_EQ(static_cast<Fixup*>(code.fixups)->kind, fixByte);
    EXPECT_EQ(static_cast<Fixup*>(code.fixups)->position, 3);
}

TEST_F(TemporaryAreaTest, WrongUseIsAnInternalErrorAndTheAreaHasALimit)
{
    VariableSymbol& a = New(dkInteger);
    ReleaseTemporary(*comp, a);
    ReadResult released = CatchCompilerExit(*comp, [&] { ReleaseTemporary(*comp, a); });
    EXPECT_EQ(released.exitCode, 1);
    EXPECT_NE(released.err.find("Internal compiler error"), std::string::npos) << released.err;
    ReadResult reserved = CatchCompilerExit(*comp, [&] { ReserveTemporary(*comp, a); });
    EXPECT_NE(reserved.err.find("Internal compiler error"), std::string::npos) << reserved.err;

    // A temporary still in use when the procedure ends.
    New(dkLong);
    ReadResult placed = CatchCompilerExit(*comp, [&] { Area().Place(*comp, 0); });
    EXPECT_NE(placed.err.find("Internal compiler error"), std::string::npos) << placed.err;

    // 63 Longs fill 252 bytes (after the Long above, 256): the area holds at most 255.
    ReadResult full = CatchCompilerExit(*comp, [&] {
        for (int i = 0; i < 63; ++i)
            New(dkLong);
    });
    EXPECT_EQ(full.err, "Error: RAM capacity has been exceeded\n");
}

}  // namespace
