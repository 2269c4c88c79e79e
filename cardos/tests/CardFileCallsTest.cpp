// The file calls of card programs on image B (SYSTEM 0x84-0x97) against the terminal's own
// card-file calls: a card program compiled by drevlin -C3.3 makes, writes, reads, lists, renames
// and erases files on its card, and a terminal program does the same through "@:" names on the
// same simulated card (quellaro -C, the card's EEPROM written back after each run); both print
// the same, as worked out by hand. Files cross from one side to the other, and the errors reach
// FileError alike, without a P-code error.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CompiledCard.h"

namespace {

// Two user-defined types of 4 and 6 bytes, for the card program and a terminal program.
#define TWO_TYPES                                                                                  \
    "Type Pair\n"                                                                                  \
    "    a As Integer\n"                                                                           \
    "    b As Integer\n"                                                                           \
    "End Type\n"                                                                                   \
    "Type Three\n"                                                                                 \
    "    a As Integer\n"                                                                           \
    "    b As Integer\n"                                                                           \
    "    c As Integer\n"                                                                           \
    "End Type\n"

// The opens of a Random file with the record lengths 0 and 300 in a command of the card program,
// their file errors e1 and e2 (r and s declared for the rest of the command).
#define RECORD_LENGTHS                                                                             \
    "    Dim r As Integer, s As String\n"                                                          \
    "    r = 0\n"                                                                                  \
    "    FileError = 0\n"                                                                          \
    "    Open \"R\" For Random As #1 Len = r\n"                                                    \
    "    e1 = FileError\n"                                                                         \
    "    FileError = 0\n"                                                                          \
    "    r = 300\n"                                                                                \
    "    Open \"R\" For Random As #1 Len = r\n"                                                    \
    "    e2 = FileError\n"                                                                         \
    "    FileError = 0\n"

// The card program: its commands do on the card's own files what the terminal programs below do
// through "@:" names. The commands of the cases of the text calls are part of it only where the
// card builds those calls: the program with them takes 1,200 bytes more, which the smallest
// program area (the AVR card's) cannot spare beside the files of the cases; there
// (CARDOS_FS_TEXT_PROGRAM) they are a card program of their own.
const char* const kFileCommands =
    "Command &H80 &H10 CBuild(n As Integer)\n"
    "    Dim i As Integer\n"
    "    Open \"DATA\" For Binary As #1\n"
    "    For i = 1 To n\n"
    "        Put #1, , \"record\" + Chr$(64 + i)\n"
    "    Next\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H12 CLook(count As Integer, size As Long, where As Long, atEnd As Integer, s As String)\n"
    "    count = Dir(\"*\")\n"
    "    Open \"DATA\" For Binary As #2\n"
    "    size = Len(#2)\n"
    "    Get #2, 29, s, 14\n"
    "    where = Seek(2)\n"
    "    atEnd = EOF(2)\n"
    "    Close #2\n"
    "End Command\n"
    "\n"
    "Command &H80 &H14 CMove(count As Integer, first As String)\n"
    "    Name \"DATA\" As \"KEPT\"\n"
    "    count = Dir(\"*\")\n"
    "    first = Dir(\"*\", 1)\n"
    "End Command\n"
    "\n"
    "Command &H80 &H16 CDrop(count As Integer, code As Integer)\n"
    "    FileError = 0\n"
    "    Kill \"KEPT\"\n"
    "    count = Dir(\"*\")\n"
    "    code = FileError\n"
    "End Command\n"
    "\n"
    "Command &H80 &H18 CRead(t As String)\n"
    "    Open t For Binary As #1\n"
    "    Get #1, , t, Len(#1)\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H1A CErrors(e1 As Integer, e2 As Integer, e3 As Integer, e4 As Integer, e5 As Integer, "
    "e6 As Integer, e7 As Integer)\n"
    "    Dim s As String\n"
    "    FileError = 0\n"
    "    Open \"MISSING\" For Input As #1\n"
    "    e1 = FileError\n"
    "    FileError = 0\n"
    "    Close #2\n"
    "    e2 = FileError\n"
    "    FileError = 0\n"
    "    Open \"A\" For Binary As #1\n"
    "    Open \"B\" For Binary As #2\n"
    "    Open \"C\" For Binary As #3\n"
    "    e3 = FileError\n"
    "    FileError = 0\n"
    "    s = \"kept\"\n"
    "    Get #1, , s, 5\n"
    "    e4 = FileError\n"
    "    FileError = 0\n"
    "    Open \"B\" For Binary As #2\n"
    "    e5 = FileError\n"
    "    FileError = 0\n"
    "    Close #40\n"
    "    e6 = FileError\n"
    "    FileError = 0\n"
    "    Close #3\n"
    "    e7 = FileError\n"
    "    FileError = 0\n"
    "    Close\n"
    "    Kill \"A\"\n"
    "    Kill \"B\"\n"
    "    If s <> \"\" Then e4 = -1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H1C CPrint()\n"
    "    Open \"TEXT\" For Output As #1\n"
    "    Print #1, \"text\"\n"
    "End Command\n"
    "\n"
    "Command &H80 &H46 CTake(e As Integer, s As String)\n"
    "    Open \"DATA\" For Input As #1\n"
    "    s = Input(9, #1)\n"
    "    s = s + Input(3, #1)\n"
    "    FileError = 0\n"
    "    s = s + Input(9, #1)\n"
    "    e = FileError\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H1E CScan(count As Integer, size As Long, where As Long, atEnd As Integer, s As String)\n"
    "    count = Dir(\"*\")\n"
    "    Open \"DATA\" For Binary As #2\n"
    "    size = Len(#2)\n"
    "    Get #2, , s, 14\n"
    "    where = Seek(2)\n"
    "    atEnd = EOF(2)\n"
    "    Close #2\n"
    "    Name \"DATA\" As \"KEPT\"\n"
    "End Command\n"
    "\n"
    "Command &H80 &H20 CGetAt(s As String)\n"
    "    Open \"DATA\" For Binary As #1\n"
    "    Get #1, 1, s, 1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H22 CPatch(size As Long, a As Integer, b As Integer, e1 As Integer, e2 As Integer, "
    "s As String)\n"
    "    Dim l As String, t As String\n"
    "    Open \"DATA\" For Binary As #1\n"
    "    Put #1, 3, \"XY\"\n"
    "    Put #1, 80, \"Z\"\n"
    "    size = Len(#1)\n"
    "    Get #1, 79, l, 2\n"
    "    a = Asc(l)\n"
    "    b = Asc(Right$(l, 1))\n"
    "    Get #1, 1, s, 8\n"
    "    Close #1\n"
    "    FileError = 0\n"
    "    t = Dir(\"*\", 0)\n"
    "    e1 = FileError\n"
    "    FileError = 0\n"
    "    t = Dir(\"*\", 2)\n"
    "    e2 = FileError\n"
    "End Command\n"
    "\n"
    "Command &H80 &H2E CLocks(a As Integer, m As Integer, e As Integer, b As String*7)\n"
    "    Open \"LK\" For Output As #1\n"
    "    Close #1\n"
    "    Read Lock \"LK\" Key = 3\n"
    "    Get Lock \"LK\", b\n"
    "    a = GetAttr(\"LK\")\n"
    "    FileError = 0\n"
    "    m = 5\n"
    "    m = GetAttr(\"NONE\")\n"
    "    e = FileError\n"
    "End Command\n"
    "\n"
    "Command &H80 &H3E CDirs(e1 As Integer, e2 As Integer, e3 As Integer, c As Integer, p As String)\n"
    "    FileError = 0\n"
    "    MkDir \"D\"\n"
    "    MkDir \"D\"\n"
    "    e1 = FileError\n"
    "    FileError = 0\n"
    "    ChDir \"D\"\n"
    "    p = CurDir\n"
    "    Open \"F\" For Output As #1\n"
    "    Close #1\n"
    "    ChDir \"..\"\n"
    "    p = p + \",\" + CurDir\n"
    "    RmDir \"D\"\n"
    "    e2 = FileError\n"
    "    FileError = 0\n"
    "    ChDir \"D\"\n"
    "    Kill \"F\"\n"
    "    ChDir \"..\"\n"
    "    RmDir \"D\"\n"
    "    e3 = FileError\n"
    "    c = Dir(\"*\")\n"
    "End Command\n"
    "\n"
    "Command &H80 &H42 CDots(e1 As Integer, e2 As Integer, e3 As Integer, c As Integer)\n"
    "    FileError = 0\n"
    "    MkDir \"..\"\n"
    "    e1 = FileError\n"
    "    FileError = 0\n"
    "    Open \".\" For Output As #1\n"
    "    e2 = FileError\n"
    "    FileError = 0\n"
    "    Open \"X\" For Output As #1\n"
    "    Close #1\n"
    "    Name \"X\" As \"..\"\n"
    "    e3 = FileError\n"
    "    c = Dir(\"*\")\n"
    "End Command\n";

// The input items and lines of a card program: in the card program, or with the commands of the text
// cases where those are a program of their own (the cases read what CText writes).
const char* const kInputCommand =
    "Command &H80 &H26 CInput(a As Long, b As Long, c As Long, d As Long, x As Single, e As Integer, "
    "g As Long, t As String)\n"
    "    Dim f As Integer, u As String, v As String\n"
    "    f = 1\n"
    "    FileError = 0\n"
    "    Open \"TEXT\" For Input As #f\n"
    "    v = Input(2, #f)\n"
    "    Line Input #f, u\n"
    "    Line Input #f, t\n"
    "    Line Input #f, u\n"
    "    Input #f, a, u, b\n"
    "    e = FileError\n"
    "    Input #f, c, d, u, x\n"
    "    g = 77\n"
    "    Input #f, g\n"
    "    e = e * 100 + FileError\n"
    "    Close #f\n"
    "    t = t + \"|\" + u + \"|\" + v\n"
    "End Command\n";

#ifdef CARDOS_FS_TEXT_WRITE
const char* const kTextCommands =
    "Command &H80 &H24 CText()\n"
    "    Dim n As Long\n"
    "    n = -2147483647\n"
    "    n = n - 1\n"
    "    Open \"TEXT\" For Output As #1\n"
    "    Print #1, \"AB\", \"C\"\n"
    "    Print #1, -5; 123; Spc(2); \"x\";\n"
    "    Print #1, Tab(20); \"y\", \"z\"\n"
    "    Print #1, n\n"
    "    Write #1, 200, -1, 40000, \"hi\", 2.5\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H28 CModes(e1 As Integer, e2 As Integer, e3 As Integer, e4 As Integer, e5 As Integer, "
    "e6 As Integer, e7 As Integer)\n"
    RECORD_LENGTHS
    "    Open \"TEXT\" For Append As #1\n"
    "    Get #1, , s, 1\n"
    "    e3 = FileError\n"
    "    Close #1\n"
    "    FileError = 0\n"
    "    Open \"TEXT\" For Input As #1\n"
    "    Get #1, , s, 1\n"
    "    e4 = FileError\n"
    "    FileError = 0\n"
    "    Print #1, \"x\"\n"
    "    e5 = FileError\n"
    "    FileError = 0\n"
    "    Open \"B\" For Binary As #2\n"
    "    Print #2, \"x\"\n"
    "    e6 = FileError\n"
    "    FileError = 0\n"
    "    Close\n"
    "    Open \"B\" For Output As #2\n"
    "    Line Input #2, s\n"
    "    e7 = FileError\n"
    "    FileError = 0\n"
    "    Close\n"
    "    Kill \"B\"\n"
    "End Command\n"
    "\n"
    "Command &H80 &H2A CTab()\n"
    "    Print #1, \"a\", \"b\"\n"
    "End Command\n"
    "\n"
    "Command &H80 &H2C CPrintReal()\n"
    "    Dim z As Single, d As Single\n"
    "    z = 0\n"
    "    d = 1234567\n"
    "    Open \"PS\" For Output As #1\n"
    "    Print #1, 1.5; -2.5E-3, z\n"
    "    Print #1, d; 3.4E38;\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    TWO_TYPES
    "Command &H80 &H30 CBlock(x As Integer, y As Integer, e As Integer, z As Integer)\n"
    "    Dim v As Pair, w As Pair, t As Three\n"
    "    v.a = 258\n"
    "    v.b = -2\n"
    "    Open \"BLK\" For Output As #1\n"
    "    Write #1, v, v\n"
    "    Close #1\n"
    "    Open \"BLK\" For Input As #1\n"
    "    Input #1, w\n"
    "    x = w.a\n"
    "    y = w.b\n"
    "    t.a = 5\n"
    "    FileError = 0\n"
    "    Input #1, t\n"
    "    e = FileError\n"
    "    z = t.a\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H32 CAppend(e As Integer)\n"
    "    Dim s As String\n"
    "    Open \"APP\" For Append Access Read Write As #1\n"
    "    Print #1, \"abc\";\n"
    "    FileError = 0\n"
    "    Line Input #1, s\n"
    "    e = FileError\n"
    "    Print #1, \"x\", \"y\"\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H34 CBadSingle(k As Integer)\n"
    "    Dim x As Single, y As Single\n"
    "    Close\n"
    "    Open \"BAD\" For Input As #1\n"
    "    Input #1, x, y\n"
    "    Close #1\n"
    "    FileError = 0\n"
    "    Open \"OUT\" For Append As #2\n"
    "    Print #2, \"a\";\n"
    "    If k = 1 Then Write #2, x\n"
    "    If k = 2 Then Write #2, y\n"
    "    If k = 3 Then Print #2, x\n"
    "    If k = 4 Then Print #2, y\n"
    "    Print #2, Chr$(48 + FileError);\n"
    "    Close\n"
    "End Command\n"
    "\n"
    "Command &H80 &H38 CLongs(v As Long)\n"
    "    Open \"TL\" For Append As #1\n"
    "    Write #1, v\n"
    "    Print #1, v;\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H3A CLimits(n As Long)\n"
    "    Open \"LIM\" For Output As #1\n"
    "    Print #1, Spc(-3); \"a\"; Tab(0); \"b\", \"c\"\n"
    "    Close #1\n"
    "    Open \"SPC\" For Output As #1\n"
    "    Print #1, Spc(300);\n"
    "    n = Len(#1)\n"
    "    Close #1\n"
    "End Command\n"
    "\n"
    "Command &H80 &H3C CWide()\n"
    "    Open \"WIDE\" For Output As #1\n"
    "    Print #1, Tab(250); \"abcdefghij\"; \"y\", \"x\"\n"
    "    Close #1\n"
    "End Command\n";
#else
const char* const kTextCommands = "";
#endif

#ifdef CARDOS_FS_TEXT_CHECKS
const char* const kCheckCommands =
    "Command &H80 &H36 CChecks(e1 As Integer, e2 As Integer, e3 As Integer, e4 As Integer, e5 As Integer, "
    "e6 As Integer)\n"
    RECORD_LENGTHS
    "    Open \"T\" For Append As #1\n"
    "    Get #1, , s, 1\n"
    "    e3 = FileError\n"
    "    FileError = 0\n"
    "    Put #1, , \"x\"\n"
    "    e4 = FileError\n"
    "    Close #1\n"
    "    FileError = 0\n"
    "    Open \"T\" For Input As #1\n"
    "    Put #1, , \"x\"\n"
    "    e5 = FileError\n"
    "    FileError = 0\n"
    "    Open \"B\" For Binary As #2\n"
    "    s = Input(1, #2)\n"
    "    e6 = FileError\n"
    "    FileError = 0\n"
    "    Close\n"
    "    Kill \"B\"\n"
    "    Kill \"T\"\n"
    "End Command\n";
#else
const char* const kCheckCommands = "";
#endif

#ifdef CARDOS_FS_TEXT_PROGRAM
const std::string kCardProgram = std::string(kFileCommands) + "\n" + kCheckCommands;
const std::string kTextProgram = std::string(kTextCommands) + "\n" + kInputCommand;
#else
const std::string kCardProgram =
    std::string(kFileCommands) + "\n" + kInputCommand + "\n" + kTextCommands + "\n" + kCheckCommands;
const std::string kTextProgram = kCardProgram;
#endif

const char* const kDeclarations =
    "Declare Command &H80 &H10 CBuild(n As Integer)\n"
    "Declare Command &H80 &H12 CLook(count As Integer, size As Long, where As Long, atEnd As Integer, "
    "s As String)\n"
    "Declare Command &H80 &H14 CMove(count As Integer, first As String)\n"
    "Declare Command &H80 &H16 CDrop(count As Integer, code As Integer)\n"
    "Declare Command &H80 &H18 CRead(t As String)\n"
    "Declare Command &H80 &H1A CErrors(e1 As Integer, e2 As Integer, e3 As Integer, e4 As Integer, "
    "e5 As Integer, e6 As Integer, e7 As Integer)\n"
    "Declare Command &H80 &H1C CPrint()\n"
    "Declare Command &H80 &H1E CScan(count As Integer, size As Long, where As Long, atEnd As Integer, "
    "s As String)\n"
    "Declare Command &H80 &H20 CGetAt(s As String)\n"
    "Declare Command &H80 &H22 CPatch(size As Long, a As Integer, b As Integer, e1 As Integer, e2 As Integer, "
    "s As String)\n"
    "Declare Command &H80 &H24 CText()\n"
    "Declare Command &H80 &H26 CInput(a As Long, b As Long, c As Long, d As Long, x As Single, e As Integer, "
    "g As Long, t As String)\n"
    "Declare Command &H80 &H28 CModes(e1 As Integer, e2 As Integer, e3 As Integer, e4 As Integer, e5 As Integer, "
    "e6 As Integer, e7 As Integer)\n"
    "Declare Command &H80 &H2A CTab()\n"
    "Declare Command &H80 &H2C CPrintReal()\n"
    "Declare Command &H80 &H2E CLocks(a As Integer, m As Integer, e As Integer, b As String*7)\n"
    "Declare Command &H80 &H30 CBlock(x As Integer, y As Integer, e As Integer, z As Integer)\n"
    "Declare Command &H80 &H32 CAppend(e As Integer)\n"
    "Declare Command &H80 &H34 CBadSingle(k As Integer)\n"
    "Declare Command &H80 &H36 CChecks(e1 As Integer, e2 As Integer, e3 As Integer, e4 As Integer, "
    "e5 As Integer, e6 As Integer)\n"
    "Declare Command &H80 &H38 CLongs(v As Long)\n"
    "Declare Command &H80 &H3A CLimits(n As Long)\n"
    "Declare Command &H80 &H3C CWide()\n"
    "Declare Command &H80 &H3E CDirs(e1 As Integer, e2 As Integer, e3 As Integer, c As Integer, p As String)\n"
    "Declare Command &H80 &H42 CDots(e1 As Integer, e2 As Integer, e3 As Integer, c As Integer)\n"
    "Declare Command &H80 &H46 CTake(e As Integer, s As String)\n"
    "Option Implicit\n"
    "ResetCard\n";

// The terminal's side of the agreement below: ten records into a new card file, the files
// counted, the file opened again and its length taken.
const char* const kTerminalTenRecords = "Option Implicit\n"
                                        "ResetCard\n"
                                        "Open \"@:DATA\" For Binary As #1\n"
                                        "For i% = 1 To 10\n"
                                        "    Put #1, , \"record\" + Chr$(64 + i%)\n"
                                        "Next\n"
                                        "Close #1\n"
                                        "c% = Dir(\"@:*\")\n"
                                        "Open \"@:DATA\" For Binary As #2\n"
                                        "size& = Len(#2)\n";

using CallsText = std::vector<std::string>;

class CardFileCalls : public ::testing::Test {
protected:
    // The card program is compiled once for the suite (a sanitized compiler run is slow); each
    // case starts from a fresh copy of what the compiler wrote, its card image included.
    static void SetUpTestSuite() { Compile(kCardProgram); }
    static void Compile(const std::string& program)
    {
        compiled_ = std::make_unique<testsupport::TempFolder>("card-file-calls-card");
        compiledOk_ = cardtest::CompileCardSource(*compiled_, program, cardtest::kFsTestModel + " -OI",
                                                  compilerOutput_);
    }
    static void TearDownTestSuite() { compiled_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(compiledOk_) << compilerOutput_;
        std::filesystem::copy(compiled_->path, folder_.path,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    // A terminal program against the card of prog.IMG; the words it printed.
    CallsText Run(const std::string& name, const std::string& source)
    {
        return cardtest::Words(cardtest::RunTerminalProgram(folder_, name, source, "prog.IMG"));
    }

    testsupport::TempFolder folder_{"card-file-calls"};
    static inline std::unique_ptr<testsupport::TempFolder> compiled_;
    static inline bool compiledOk_ = false;
    static inline std::string compilerOutput_;
};

// The cases of the text calls, on the card program that holds their commands.
class CardTextCalls : public CardFileCalls {
protected:
    static void SetUpTestSuite() { Compile(kTextProgram); }
};

#ifdef CARDOS_FS_PROGRAM_POS
// Ten records of 7 bytes (70 bytes: three data blocks of 32) written, the file counted and its
// length taken; 14 bytes read from position 29 (byte offset 28, the fifth record) leave the
// position at 43, not at the end; then renamed (one file, the new name) and erased (no file, no
// error). The card's commands and the terminal's "@:" calls give the same.
TEST_F(CardFileCalls, CardProgramsAndTerminalProgramsAgree)
{
    const CallsText expected{"1", "70", "43", "0", "recordErecordF", "1", "KEPT", "0", "0"};
    EXPECT_EQ(Run("card", std::string(kDeclarations) +
                              "CBuild 10\n"
                              "CLook c%, size&, where&, e%, s$\n"
                              "Print c%; size&; where&; e%; \" \"; s$\n"
                              "CMove c%, s$\n"
                              "Print c%; \" \"; s$\n"
                              "CDrop c%, e%\n"
                              "Print c%; e%\n"),
              expected);
    EXPECT_EQ(Run("terminal", std::string(kTerminalTenRecords) +
                              "Get #2, 29, s$, 14\n"
                              "where& = Seek(2)\n"
                              "e% = EOF(2)\n"
                              "Close #2\n"
                              "Print c%; size&; where&; e%; \" \"; s$\n"
                              "Name \"@:DATA\" As \"@:KEPT\"\n"
                              "c% = Dir(\"@:*\")\n"
                              "s$ = Dir(\"@:*\", 1)\n"
                              "Print c%; \" \"; s$\n"
                              "FileError = 0\n"
                              "Kill \"@:KEPT\"\n"
                              "c% = Dir(\"@:*\")\n"
                              "Print c%; FileError\n"),
              expected);
}

// PutPos inside the data (bytes 3 and 4 of the first record) and beyond its end (position 80 of
// 70 bytes: bytes 71 to 79 filled with zeros, the length 80), read back by GetPos; DirFile with
// the index 0 (feBadFilenum, the terminal's own refusal) and beyond the one file (feFileNotFound,
// the card's answer). The card's commands and the terminal's "@:" calls give the same.
TEST_F(CardFileCalls, PositionedWritesAndListingErrorsAgree)
{
    const CallsText expected{"80", "0", "90", "3", "4", "reXYrdAr"};
    EXPECT_EQ(Run("card", std::string(kDeclarations) +
                              "CBuild 10\n"
                              "CPatch size&, a%, b%, e1%, e2%, s$\n"
                              "Print size&; a%; b%; e1%; e2%; \" \"; s$\n"),
              expected);
    EXPECT_EQ(Run("terminal", std::string(kTerminalTenRecords) +
                              "Put #2, 3, \"XY\"\n"
                              "Put #2, 80, \"Z\"\n"
                              "size& = Len(#2)\n"
                              "Get #2, 79, l$, 2\n"
                              "a% = Asc(l$)\n"
                              "b% = Asc(Right$(l$, 1))\n"
                              "Get #2, 1, s$, 8\n"
                              "Close #2\n"
                              "FileError = 0\n"
                              "t$ = Dir(\"@:*\", 0)\n"
                              "e1% = FileError\n"
                              "FileError = 0\n"
                              "t$ = Dir(\"@:*\", 2)\n"
                              "e2% = FileError\n"
                              "Print size&; a%; b%; e1%; e2%; \" \"; s$\n"),
              expected);
}
#else
// Without DirFile and GetPos (not built): ten records of 7 bytes written, the file counted and its
// length taken; the first 14 bytes read leave the position at 15 (positions count from 1), not
// at the end; then renamed and erased (no file, no error). The card's commands and the
// terminal's "@:" calls give the same.
TEST_F(CardFileCalls, CardProgramsAndTerminalProgramsAgreeOnTheBuiltCalls)
{
    const CallsText expected{"1", "70", "15", "0", "recordArecordB", "0", "0"};
    EXPECT_EQ(Run("card", std::string(kDeclarations) +
                              "CBuild 10\n"
                              "CScan c%, size&, where&, e%, s$\n"
                              "Print c%; size&; where&; e%; \" \"; s$\n"
                              "CDrop c%, e%\n"
                              "Print c%; e%\n"),
              expected);
    EXPECT_EQ(Run("terminal", std::string(kTerminalTenRecords) +
                              "Get #2, , s$, 14\n"
                              "where& = Seek(2)\n"
                              "e% = EOF(2)\n"
                              "Close #2\n"
                              "Print c%; size&; where&; e%; \" \"; s$\n"
                              "Name \"@:DATA\" As \"@:KEPT\"\n"
                              "FileError = 0\n"
                              "Kill \"@:KEPT\"\n"
                              "c% = Dir(\"@:*\")\n"
                              "Print c%; FileError\n"),
              expected);
}
#endif

// Input(n, #f) of a card program on a file open for Input: the 14 bytes of two records as 9 and 3
// bytes, then 9 more than are left (feReadError 8, nothing added); the terminal's "@:" file
// reads the same.
TEST_F(CardFileCalls, CardProgramsReadBytesWithInput)
{
    const CallsText expected{"recordArecor", "8"};
    EXPECT_EQ(Run("build", std::string(kDeclarations) + "CBuild 2\nPrint Hex$(SW1)\n"), (CallsText{"90"}));
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CTake e%, s$\nPrint s$; e%\n"), expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "Open \"@:DATA\" For Input As #1\n"
                              "s$ = Input(9, #1)\n"
                              "s$ = s$ + Input(3, #1)\n"
                              "FileError = 0\n"
                              "s$ = s$ + Input(9, #1)\n"
                              "e% = FileError\n"
                              "Close #1\n"
                              "Print s$; e%\n"),
              expected);
}

// A file the card program wrote is read by a terminal program, and one a terminal program wrote
// is read by the card program (the card's EEPROM is written back between the runs).
TEST_F(CardFileCalls, FilesCrossBetweenCardAndTerminalPrograms)
{
    EXPECT_EQ(Run("build", std::string(kDeclarations) + "CBuild 10\nPrint Hex$(SW1)\n"), (CallsText{"90"}));
    EXPECT_EQ(Run("readcard", "Option Implicit\n"
                              "ResetCard\n"
                              "Open \"@:DATA\" For Binary As #1\n"
                              "Get #1, 64, s$, 7\n"
                              "Print s$; Len(#1); FileError\n"
                              "Close #1\n"
                              "Open \"@:TERM\" For Binary As #1\n"
                              "Put #1, , \"from the terminal\"\n"
                              "Close #1\n"),
              (CallsText{"recordJ", "70", "0"}));
    EXPECT_EQ(Run("readterm", std::string(kDeclarations) + "n$ = \"TERM\"\nCRead n$\nPrint \"[\"; n$; \"]\"\n"),
              (CallsText{"[from", "the", "terminal]"}));
}

// A missing file (feFileNotFound 4), a number that is not open (feFileNotOpen 5), a third file
// on a card with two slots (the card's feTooManyOpenFiles, which the terminal reports as
// feTooManyCardFiles 25), a read past the end (feReadError 8, the variable emptied), a number in
// use (feFileOpen 21), a number beyond 32 (feBadFilenum 3), and the number whose open failed
// (feFileNotOpen): FileError alike on both sides, and no P-code error (status 90xx).
TEST_F(CardFileCalls, ErrorsReachFileErrorAsOnTheTerminal)
{
    const CallsText expected{"4", "5", "25", "8", "21", "3", "5", "90"};
    EXPECT_EQ(Run("card", std::string(kDeclarations) +
                              "CErrors e1%, e2%, e3%, e4%, e5%, e6%, e7%\n"
                              "Print e1%; e2%; e3%; e4%; e5%; e6%; e7%; \" \"; Hex$(SW1)\n"),
              expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "s$ = \"kept\"\n"
                              "FileError = 0\n"
                              "Open \"@:MISSING\" For Input As #1\n"
                              "e1% = FileError\n"
                              "FileError = 0\n"
                              "Close #2\n"
                              "e2% = FileError\n"
                              "FileError = 0\n"
                              "Open \"@:A\" For Binary As #1\n"
                              "Open \"@:B\" For Binary As #2\n"
                              "Open \"@:C\" For Binary As #3\n"
                              "e3% = FileError\n"
                              "FileError = 0\n"
                              "Get #1, , s$, 5\n"
                              "e4% = FileError\n"
                              "FileError = 0\n"
                              "Open \"@:B\" For Binary As #2\n"
                              "e5% = FileError\n"
                              "FileError = 0\n"
                              "Close #40\n"
                              "e6% = FileError\n"
                              "FileError = 0\n"
                              "Close #3\n"
                              "e7% = FileError\n"
                              "FileError = 0\n"
                              "Close\n"
                              "Kill \"@:A\"\n"
                              "Kill \"@:B\"\n"
                              "If s$ <> \"\" Then e4% = -1\n"
                              "Print e1%; e2%; e3%; e4%; e5%; e6%; e7%; \" \"; Hex$(SW1)\n"),
              expected);
}

// A file call that the card does not offer yet stops the command with pcNotImplemented (6403).
TEST_F(CardFileCalls, UnbuiltCallsFailLoudly)
{
#ifndef CARDOS_FS_TEXT_WRITE
    EXPECT_EQ(Run("print", std::string(kDeclarations) + "CPrint\nPrint Hex$(SW1); Hex$(SW2)\n"), (CallsText{"643"}));
#endif
#ifndef CARDOS_FS_TEXT_READ
    EXPECT_EQ(Run("input", std::string(kDeclarations) +
                               "CInput a&, b&, c&, d&, x!, e%, g&, t$\nPrint Hex$(SW1); Hex$(SW2)\n"),
              (CallsText{"643"}));
#endif
#ifndef CARDOS_FS_PROGRAM_POS
    EXPECT_EQ(Run("getat", std::string(kDeclarations) + "CBuild 1\ns$ = \"\"\nCGetAt s$\nPrint Hex$(SW1); Hex$(SW2)\n"),
              (CallsText{"643"}));
#endif
}

#ifdef CARDOS_FS_TEXT_CHECKS
// A terminal program's opens of a Random card file with the record lengths 0 and 300, their file
// errors e1% and e2%.
const char* const kTerminalRecordLengths = "r% = 0\n"
                                           "FileError = 0\n"
                                           "Open \"@:R\" For Random As #1 Len = r%\n"
                                           "e1% = FileError\n"
                                           "FileError = 0\n"
                                           "r% = 300\n"
                                           "Open \"@:R\" For Random As #1 Len = r%\n"
                                           "e2% = FileError\n"
                                           "FileError = 0\n";

// The checks a terminal makes before it asks the card, on the record and text calls that do not
// need the text groups: a Random file with the record length 0 (feBadParameter 31) and 300
// (feRecordTooLong 23); on an Append file (access Write) Get (feInvalidAccess 12) and Put
// (feInvalidMode 11); Put on an Input file (access Read: 12); Input(1, #n) on a Binary file
// (access Read Write: 11). FileError alike on both sides, no P-code error.
TEST_F(CardFileCalls, RecordCallChecksAgree)
{
    const CallsText expected{"31", "23", "12", "11", "12", "11", "90"};
    EXPECT_EQ(Run("card", std::string(kDeclarations) +
                              "CChecks e1%, e2%, e3%, e4%, e5%, e6%\n"
                              "Print e1%; e2%; e3%; e4%; e5%; e6%; \" \"; Hex$(SW1)\n"),
              expected);
    EXPECT_EQ(Run("terminal", std::string("Option Implicit\n"
                                          "ResetCard\n") +
                                  kTerminalRecordLengths +
                                  "Open \"@:T\" For Append As #1\n"
                                  "Get #1, , s$, 1\n"
                                  "e3% = FileError\n"
                                  "FileError = 0\n"
                                  "Put #1, , \"x\"\n"
                                  "e4% = FileError\n"
                                  "Close #1\n"
                                  "FileError = 0\n"
                                  "Open \"@:T\" For Input As #1\n"
                                  "Put #1, , \"x\"\n"
                                  "e5% = FileError\n"
                                  "FileError = 0\n"
                                  "Open \"@:B\" For Binary As #2\n"
                                  "s$ = Input(1, #2)\n"
                                  "e6% = FileError\n"
                                  "FileError = 0\n"
                                  "Close\n"
                                  "Kill \"@:B\"\n"
                                  "Kill \"@:T\"\n"
                                  "Print e1%; e2%; e3%; e4%; e5%; e6%; \" \"; Hex$(SW1)\n"),
              expected);
}
#endif

#if defined(CARDOS_FS_TEXT_READ) || defined(CARDOS_FS_TEXT_WRITE)
// A terminal program's lines that write the card file TEXT with Print # and Write #: AB, a tab, C;
// -5, 123, two spaces, x; a tab to column 20, y, a tab, z; the smallest Long; the typed items of
// 200, -1, 40000, "hi" and 2.5.
const char* const kTerminalWritesText = "n& = -2147483647\n"
                                        "n& = n& - 1\n"
                                        "Open \"@:TEXT\" For Output As #1\n"
                                        "Print #1, \"AB\", \"C\"\n"
                                        "Print #1, -5; 123; Spc(2); \"x\";\n"
                                        "Print #1, Tab(20); \"y\", \"z\"\n"
                                        "Print #1, n&\n"
                                        "Write #1, 200, -1, 40000, \"hi\", 2.5\n"
                                        "Close #1\n";
#endif

#ifdef CARDOS_FS_TEXT_READ
// What CInput and the terminal's reads of that file below give: two bytes by Input(2, #f) (AB),
// the rest of the line and two more lines (without their line feeds); then Input of a Long (200),
// a String that meets the Integer item (feReadError, the position stays) and a Long that is
// skipped (its default 0); the next Input statement starts counting again and reads -1, 40000,
// "hi" and 2.5; an item at the end of the file fails and leaves 0 (FileError 8 both times).
const std::vector<std::string> kInputItems{"200", "0", "-1", "40000", "2.500000", "808", "0", "-5", "123", "xy",
                                           "z|hi|AB"};

// A card program reads what a terminal program wrote: the input items and lines of CInput.
TEST_F(CardTextCalls, CardProgramsReadTheTerminalsText)
{
    EXPECT_EQ(Run("card", std::string(kDeclarations) + kTerminalWritesText +
                              "CInput a&, b&, c&, d&, x!, e%, g&, t$\n"
                              "Print a&; b&; c&; d&; x!; e%; g&; \" \"; t$\n"),
              kInputItems);
}
#endif

#ifdef CARDOS_FS_TEXT_WRITE
// A terminal program's lines that print the length of a card file and its bytes as hex, 32 bytes
// to a line (the screen is 80 columns wide).
std::string DumpCardFile(const std::string& name)
{
    return "Open \"@:" + name +
           "\" For Binary As #2\n"
           "n% = Len(#2)\n"
           "Get #2, , s$, n%\n"
           "Close #2\n"
           "h$ = \"\"\n"
           "For i% = 1 To n%\n"
           "    h$ = h$ + Right$(\"0\" + Hex$(Asc(Mid$(s$, i%, 1))), 2)\n"
           "Next\n"
           "Print n%\n"
           "For i% = 1 To Len(h$) Step 64\n"
           "    Print Mid$(h$, i%, 64)\n"
           "Next\n";
}

// What DumpCardFile prints for the bytes (hex).
CallsText Dump(const std::string& hex)
{
    CallsText words{std::to_string(hex.size() / 2)};
    for (size_t i = 0; i < hex.size(); i += 64)
        words.push_back(hex.substr(i, 64));
    return words;
}

std::string Spaces(size_t n)
{
    std::string hex;
    for (size_t i = 0; i < n; ++i)
        hex += "20";
    return hex;
}

// Print # and Write # to a card file: AB and a tab to column 15 (12 spaces); the Longs "-5 " and
// " 123 ", two spaces, x; SetColumn 20, which on a card file writes nothing and only moves the
// column, so that the tab behind y (column 21) takes 8 spaces; the smallest Long; the typed
// items 01 C8, 02 FFFF, 03 00009C40, 05 02 "hi" and 04 40200000 (2.5). Bytes worked out by hand
// and with python (struct); the card program and the terminal's "@:" file write the same.
TEST_F(CardTextCalls, TextAndTypedWritesAgree)
{
    const CallsText dump = Dump("4142" + Spaces(12) + "430A" + "2D3520203132332020207879" + Spaces(8) + "7A0A" +
                           "2D32313437343833363438200A" + "01C802FFFF0300009C4005026869" + "0440200000");
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CText\n" + DumpCardFile("TEXT")), dump);
    EXPECT_EQ(Run("terminal", std::string("Option Implicit\n"
                                          "ResetCard\n") +
                                  kTerminalWritesText + DumpCardFile("TEXT")),
              dump);
}

// Write # and Print # of Longs at the edges of the typed forms: type 1 for 0 to 255, 2 for the
// other Integers, 3 for the rest (big-endian), each item followed by its text (" %ld ", or "%ld "
// for a negative value); bytes worked out with python (struct) and the text rules. The card
// program and the terminal's "@:" file write the same (the terminal's on a card from which the
// card's file is gone: the smallest program area holds one of them beside the program).
TEST_F(CardTextCalls, TypedLongsTakeTheShortestForm)
{
    const CallsText dump = Dump("010020302001FF2032353520020100203235362002FFFF2D3120027FFF203332373637200280002D333237"
                           "36382003000080002033323736382003FFFF7FFF2D333237363920030000FFFF20363535333520030001"
                           "00002036353533362003010000002031363737373231362002FF002D32353620037FFFFFFF2032313437"
                           "34383336343720");
    const char* const values[] = {"0",     "255",   "256",   "-1",       "32767", "-32768",    "32768",
                                  "-32769", "65535", "65536", "16777216", "-256",  "2147483647"};
    std::string card = std::string(kDeclarations) + "Kill \"@:TL\"\n";
    std::string terminal = "Option Implicit\nResetCard\nKill \"@:TL\"\nKill \"@:TM\"\n";
    for (const char* v : values) {
        card += std::string("v& = ") + v + "\nCLongs v&\n";
        terminal += std::string("v& = ") + v +
                    "\nOpen \"@:TM\" For Append As #1\nWrite #1, v&\nPrint #1, v&;\nClose #1\n";
    }
    EXPECT_EQ(Run("card", card + DumpCardFile("TL")), dump);
    EXPECT_EQ(Run("terminal", terminal + DumpCardFile("TM")), dump);
}

// The counts of Spc and the columns of Tab are limited as the terminal limits them: Spc(-3)
// writes nothing, Tab(0) sets the column to 1 (so the tab behind b takes 13 spaces to column 15)
// and Spc(300) writes 255 spaces. A card that takes at most 232 data bytes in a file-system command
// (CARDOS_FS_DATA_232) refuses the terminal's 255 spaces, which come in one PrintString
// (feRecordTooLong), and its file stays empty; its card program writes them all.
TEST_F(CardTextCalls, SpacesAndColumnsAreLimited)
{
    CallsText expected{"255"};
    for (const std::string& word : Dump("6162" + Spaces(13) + "630A"))
        expected.push_back(word);
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CLimits n&\nPrint n&\n" + DumpCardFile("LIM")), expected);
#ifdef CARDOS_FS_DATA_232
    expected.front() = "0";
#endif
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "Open \"@:LIM\" For Output As #1\n"
                              "Print #1, Spc(-3); \"a\"; Tab(0); \"b\", \"c\"\n"
                              "Close #1\n"
                              "Open \"@:SPC\" For Output As #1\n"
                              "Print #1, Spc(300);\n"
                              "n& = Len(#1)\n"
                              "Close #1\n"
                              "Print n&\n" +
                              DumpCardFile("LIM")),
              expected);
}

// A line past column 255: Tab(250), 10 letters and y take the column to 261, so the tab behind
// y writes 14 - ((261 + 13) mod 14) = 6 spaces, as the terminal counts; the card keeps its column
// in one byte, which must not wrap.
TEST_F(CardTextCalls, TabsPastColumn255Agree)
{
    const CallsText expected = Dump("6162636465666768696A79" + Spaces(6) + "780A");
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CWide\n" + DumpCardFile("WIDE")), expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "Open \"@:WIDE\" For Output As #1\n"
                              "Print #1, Tab(250); \"abcdefghij\"; \"y\", \"x\"\n"
                              "Close #1\n" +
                              DumpCardFile("WIDE")),
              expected);
}

#ifdef CARDOS_FS_TEXT_READ
// Reading that file back (kInputItems).
TEST_F(CardTextCalls, InputItemsAndLinesAgree)
{
    const CallsText expected = kInputItems;
    EXPECT_EQ(Run("write", std::string(kDeclarations) + "CText\nPrint Hex$(SW1)\n"), (CallsText{"90"}));
    EXPECT_EQ(Run("card", std::string(kDeclarations) +
                              "CInput a&, b&, c&, d&, x!, e%, g&, t$\n"
                              "Print a&; b&; c&; d&; x!; e%; g&; \" \"; t$\n"),
              expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "f% = 1\n"
                              "FileError = 0\n"
                              "Open \"@:TEXT\" For Input As #f%\n"
                              "v$ = Input(2, #f%)\n"
                              "Line Input #f%, u$\n"
                              "Line Input #f%, t$\n"
                              "Line Input #f%, u$\n"
                              "Input #f%, a&, u$, b&\n"
                              "e% = FileError\n"
                              "Input #f%, c&, d&, u$, x!\n"
                              "g& = 77\n"
                              "Input #f%, g&\n"
                              "e% = e% * 100 + FileError\n"
                              "Close #f%\n"
                              "t$ = t$ + \"|\" + u$ + \"|\" + v$\n"
                              "Print a&; b&; c&; d&; x!; e%; g&; \" \"; t$\n"),
              expected);
}
#endif

#ifdef CARDOS_FS_TEXT_READ
// The checks a terminal makes before it asks the card: a Random file with the record length 0
// (feBadParameter 31) and 300 (feRecordTooLong 23); Get on an Append file (feInvalidAccess 12)
// and on an Input file (feInvalidMode 11); Print to an Input file (12) and to a Binary file (11);
// Line Input from an Output file (12). FileError alike on both sides, no P-code error.
TEST_F(CardTextCalls, ModeAndAccessErrorsAgree)
{
    const CallsText expected{"31", "23", "12", "11", "12", "11", "12", "90"};
    EXPECT_EQ(Run("write", std::string(kDeclarations) + "CText\nPrint Hex$(SW1)\n"), (CallsText{"90"}));
    EXPECT_EQ(Run("card", std::string(kDeclarations) +
                              "CModes e1%, e2%, e3%, e4%, e5%, e6%, e7%\n"
                              "Print e1%; e2%; e3%; e4%; e5%; e6%; e7%; \" \"; Hex$(SW1)\n"),
              expected);
    EXPECT_EQ(Run("terminal", std::string("Option Implicit\n"
                                          "ResetCard\n") +
                                  kTerminalRecordLengths +
                                  "Open \"@:TEXT\" For Append As #1\n"
                                  "Get #1, , s$, 1\n"
                                  "e3% = FileError\n"
                                  "Close #1\n"
                                  "FileError = 0\n"
                                  "Open \"@:TEXT\" For Input As #1\n"
                                  "Get #1, , s$, 1\n"
                                  "e4% = FileError\n"
                                  "FileError = 0\n"
                                  "Print #1, \"x\"\n"
                                  "e5% = FileError\n"
                                  "FileError = 0\n"
                                  "Open \"@:B\" For Binary As #2\n"
                                  "Print #2, \"x\"\n"
                                  "e6% = FileError\n"
                                  "FileError = 0\n"
                                  "Close\n"
                                  "Open \"@:B\" For Output As #2\n"
                                  "Line Input #2, s$\n"
                                  "e7% = FileError\n"
                                  "FileError = 0\n"
                                  "Close\n"
                                  "Kill \"@:B\"\n"
                                  "Print e1%; e2%; e3%; e4%; e5%; e6%; e7%; \" \"; Hex$(SW1)\n"),
              expected);
}
#endif

#ifdef CARDOS_FS_TEXT_READ
// Write # of a user-defined type of two Integers (258, -2) writes it as a typed string (05 04 01 02
// FF FE), twice; Input # reads the first back into a variable of the type and refuses the second
// into a type of 6 bytes (feReadError 8, the variable left zeros). The card program and the
// terminal's "@:" file agree.
TEST_F(CardTextCalls, TypedBlocksAgree)
{
    const std::string print = "Print x%; y%; e%; z%\n" + DumpCardFile("BLK");
    CallsText expected{"258", "-2", "8", "0"};
    for (const std::string& word : Dump("05040102FFFE05040102FFFE"))
        expected.push_back(word);
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CBlock x%, y%, e%, z%\n" + print), expected);
    EXPECT_EQ(Run("terminal", TWO_TYPES
                              "Option Implicit\n"
                              "ResetCard\n"
                              "Dim v As Pair, w As Pair, t As Three\n"
                              "v.a = 258\n"
                              "v.b = -2\n"
                              "Open \"@:BLK\" For Output As #1\n"
                              "Write #1, v, v\n"
                              "Close #1\n"
                              "Open \"@:BLK\" For Input As #1\n"
                              "Input #1, w\n"
                              "x% = w.a\n"
                              "y% = w.b\n"
                              "t.a = 5\n"
                              "FileError = 0\n"
                              "Input #1, t\n"
                              "e% = FileError\n"
                              "z% = t.a\n"
                              "Close #1\n" +
                              print),
              expected);
}
#endif

#ifdef CARDOS_FS_TEXT_READ
// A write after a read starts at column 1: on a file opened for Append with read and write access,
// abc, a Line Input that finds nothing (feReadError 8), then x and a tab of 13 spaces (from column
// 2; behind abc it would be 10). The card program and the terminal's "@:" file agree.
TEST_F(CardTextCalls, AWriteAfterAReadStartsAtColumnOne)
{
    CallsText expected{"8"};
    for (const std::string& word : Dump("616263" "78" + Spaces(13) + "790A"))
        expected.push_back(word);
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CAppend e%\nPrint e%\n" + DumpCardFile("APP")), expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "Kill \"@:APP\"\n"
                              "Open \"@:APP\" For Append Access Read Write As #1\n"
                              "Print #1, \"abc\";\n"
                              "FileError = 0\n"
                              "Line Input #1, s$\n"
                              "e% = FileError\n"
                              "Print #1, \"x\", \"y\"\n"
                              "Close #1\n"
                              "Print e%\n" +
                              DumpCardFile("APP")),
              expected);
}
#endif

// Print # of Singles: the terminal's text of each with a space behind it and one in front unless it
// starts with "-" (" 1.500000 ", "-2.500000E-3 ", a tab of 5 spaces to column 29, " 0.000000 ",
// a line feed, " 1234567 ", " 3.400000E38 "), worked out with python ("%#.7G" and the text
// rules); the card program and the terminal's "@:" file write the same.
TEST_F(CardTextCalls, PrintsOfSinglesAgree)
{
    const CallsText dump = Dump("20312E353030303030202D322E353030303030452D33" + Spaces(7) + "302E303030303030200A" +
                           "20313233343536372020332E34303030303045333820");
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CPrintReal\n" + DumpCardFile("PS")), dump);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "Dim z As Single, d As Single\n"
                              "z = 0\n"
                              "d = 1234567\n"
                              "Open \"@:PS\" For Output As #1\n"
                              "Print #1, 1.5; -2.5E-3, z\n"
                              "Print #1, d; 3.4E38;\n"
                              "Close #1\n" +
                              DumpCardFile("PS")),
              dump);
}

#ifdef CARDOS_FS_TEXT_READ
// WriteSingle and PrintSingle take their Single as every Single instruction does, before the
// file is looked at: infinity (7F800000) and a not-a-number (FFC00001), read from the card file
// as typed Singles, stop the command with pcInvalidReal (6409), not with a file error; nothing
// of the item reaches the file (each run leaves only its "a"), and a run without them goes on
// ("a", FileError 0).
TEST_F(CardTextCalls, WritesOfInfinityAndNotANumberFailAsOnTheTerminal)
{
    CallsText expected{"649", "649", "649", "649", "900"};
    for (const std::string& word : Dump("61616161" "6130"))
        expected.push_back(word);
    EXPECT_EQ(Run("bad", std::string(kDeclarations) +
                             "Open \"@:BAD\" For Binary As #1\n"
                             "Put #1, , Chr$(4) + Chr$(&H7F) + Chr$(&H80) + Chr$(0) + Chr$(0)\n"
                             "Put #1, , Chr$(4) + Chr$(&HFF) + Chr$(&HC0) + Chr$(0) + Chr$(1)\n"
                             "Close #1\n"
                             "For k% = 1 To 5\n"
                             "    CBadSingle k%\n"
                             "    Print Hex$(SW1); Hex$(SW2)\n"
                             "Next\n" +
                             DumpCardFile("OUT")),
              expected);
}
#endif

// The column the terminal sets on the card (C0 18 SetColumn, from Tab(30) on a card file) is the
// one a card program's tab starts from: a at column 30, then 12 spaces to column 43 (from column 1
// it would be 13).
TEST_F(CardTextCalls, TheTerminalsColumnReachesTheCard)
{
    EXPECT_EQ(Run("column", std::string(kDeclarations) +
                                "Open \"@:COL\" For Output As #1\n"
                                "Print #1, Tab(30);\n"
                                "CTab\n"
                                "Close #1\n" +
                                DumpCardFile("COL")),
              Dump("61" + Spaces(12) + "620A"));
}
#endif

#ifdef CARDOS_FS_DIRS
// MkDir, ChDir, CurDir and RmDir of a card program against the terminal's own on "@:" names: a
// second MkDir of the name is feFileAlreadyExists (16); inside D the path is "\D", back in the
// root "\"; D with a file in it is not removed (feAccessDenied, 14), once emptied it is, and the
// root holds nothing again.
TEST_F(CardFileCalls, DirectoryCallsAgree)
{
    const CallsText expected{"16", "14", "0", "0", "\\D,\\"};
    const std::string print = "Print e1%; e2%; e3%; c%; \" \"; p$\n";
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CDirs e1%, e2%, e3%, c%, p$\n" + print), expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "FileError = 0\n"
                              "MkDir \"@:D\"\n"
                              "MkDir \"@:D\"\n"
                              "e1% = FileError\n"
                              "FileError = 0\n"
                              "ChDir \"@:D\"\n"
                              "p$ = CurDir(\"@\")\n"
                              "Open \"@:F\" For Output As #1\n"
                              "Close #1\n"
                              "ChDir \"@:..\"\n"
                              "p$ = p$ + \",\" + CurDir(\"@\")\n"
                              "RmDir \"@:D\"\n"
                              "e2% = FileError\n"
                              "FileError = 0\n"
                              "ChDir \"@:D\"\n"
                              "Kill \"@:F\"\n"
                              "ChDir \"@:..\"\n"
                              "RmDir \"@:D\"\n"
                              "e3% = FileError\n"
                              "c% = Dir(\"@:*\")\n" +
                              print),
              expected);
}

// "." and ".." are no new names for the calls of a card program either: MkDir, an Output open
// and Name refuse them with feBadFilename, as the card refuses the terminal's, and make nothing
// but the file X.
TEST_F(CardFileCalls, OneOrTwoDotsAreNoNewName)
{
    const CallsText expected{"2", "2", "2", "1"};
    const std::string print = "Print e1%; e2%; e3%; c%\n";
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "CDots e1%, e2%, e3%, c%\n" + print), expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "FileError = 0\n"
                              "MkDir \"@:..\"\n"
                              "e1% = FileError\n"
                              "FileError = 0\n"
                              "Open \"@:.\" For Output As #1\n"
                              "e2% = FileError\n"
                              "FileError = 0\n"
                              "Open \"@:X\" For Output As #1\n"
                              "Close #1\n"
                              "Name \"@:X\" As \"@:..\"\n"
                              "e3% = FileError\n"
                              "c% = Dir(\"@:*\")\n" +
                              print),
              expected);
}
#endif

#ifdef CARDOS_FS_PROGRAM_MORE
// Read Lock with the key 3 (one key: the read lock becomes 03 03), then Get Lock (the read
// and write lock, the attribute byte 0 of a data file, two zeros) and GetAttr (0x20, a data file
// whose write lock is open); GetAttr of a missing file leaves 0 and feFileNotFound. The card
// program and the terminal's "@:" names give the same.
TEST_F(CardFileCalls, LocksAndAttributesAgree)
{
    const std::string print = "h$ = \"\"\n"
                              "For i% = 1 To 7\n"
                              "    h$ = h$ + Right$(\"0\" + Hex$(Asc(Mid$(b, i%, 1))), 2)\n"
                              "Next\n"
                              "Print a%; m%; e%; \" \"; h$\n";
    const CallsText expected{"32", "0", "4", "0303FF00000000"};
    EXPECT_EQ(Run("card", std::string(kDeclarations) + "Dim b As String * 7\nCLocks a%, m%, e%, b\n" + print),
              expected);
    EXPECT_EQ(Run("terminal", "Option Implicit\n"
                              "ResetCard\n"
                              "Dim b As String * 7\n"
                              "Open \"@:LK\" For Output As #1\n"
                              "Close #1\n"
                              "Read Lock \"@:LK\" Key = 3\n"
                              "Get Lock \"@:LK\", b\n"
                              "a% = GetAttr(\"@:LK\")\n"
                              "FileError = 0\n"
                              "m% = 5\n"
                              "m% = GetAttr(\"@:NONE\")\n"
                              "e% = FileError\n" +
                              print),
              expected);
}
#endif

#ifdef CARDOS_FS_LOCKS
// The lock statements of VQ-Basic, each on a new file (% stands for its name), and the file
// error and GetLocks bytes (read lock, write lock, the attribute byte 0 of a data file, two
// zeros) worked out by hand from the lock byte the compiler gives each statement: Read (bit 2)
// and Write (bit 3) choose the locks, neither both; Unlock (bit 4) makes FF 00; no Key FF 01,
// Key = k the pair k k, Key = k1, k2 the pair k1 k2. A closed write lock refuses every change,
// an unlock as well (feAccessDenied, 14).
const struct {
    const char* statements;
    const char* result;
} kLockStatements[] = {
    {"Lock %", "0 FF01FF01000000"},
    {"Read Lock %", "0 FF01FF00000000"},
    {"Write Lock %", "0 FF00FF01000000"},
    {"Read Write Lock %", "0 FF01FF01000000"},
    {"Read Lock % Key = 9", "0 0909FF00000000"},
    {"Write Lock % Key = 5", "0 FF000505000000"},
    {"Lock % Key = 200", "0 C8C8C8C8000000"},
    {"Read Lock % Key = 0", "0 0000FF00000000"},
    {"Read Lock % Key = 255", "0 FFFFFF00000000"},
    {"Read Write Lock % Key = 3, 7", "0 03070307000000"},
    {"Read Lock % Key = 250, 4", "0 FA04FF00000000"},
    {"Read Lock % Key = 4\nRead Unlock %", "0 FF00FF00000000"},
    {"Read Lock %\nWrite Unlock %", "0 FF01FF00000000"},
    {"Read Lock % Key = 6\nRead Write Unlock %", "0 FF00FF00000000"},
    {"Read Lock % Key = 6\nUnlock %", "0 FF00FF00000000"},
    {"Lock % Key = 1, 2\nRead Unlock %", "14 01020102000000"},
    {"Write Lock % Key = 5\nWrite Unlock %", "14 FF000505000000"},
};

// The statements of a row for the file `name` (quoted), one per line.
std::string LockStatements(const char* statements, const std::string& name)
{
    std::string out;
    for (const char* c = statements; *c; ++c)
        out += *c == '%' ? "\"" + name + "\"" : std::string(1, *c);
    return out + "\n";
}

// The hex of the 7 bytes of b into h$.
const char* const kLocksHex = "h$ = \"\"\n"
                              "For i% = 1 To 7\n"
                              "    h$ = h$ + Right$(\"0\" + Hex$(Asc(Mid$(b, i%, 1))), 2)\n"
                              "Next\n";

// A card program whose command makes the files L1, L2 ... and runs the statements of each row on
// its file, the file error of each row a character of e; g a local Integer set before and read
// after, which no call may overwrite.
std::string LockProgram()
{
    std::string source = "Command &H80 &H40 CLocks(g As Integer, e As String)\n"
                         "    Dim kept As Integer\n"
                         "    kept = 4660\n"
                         "    e = \"\"\n";
    int n = 0;
    for (const auto& row : kLockStatements) {
        const std::string name = "L" + std::to_string(++n);
        source += "    Open \"" + name + "\" For Output As #1\n    Close #1\n    FileError = 0\n" +
                  LockStatements(row.statements, name) + "    e = e + Chr$(FileError)\n";
    }
    return source + "    g = kept\nEnd Command\n"
                    "\n"
                    "Command &H80 &H42 COne(g As Integer)\n"
                    "    Dim kept As Integer\n"
                    "    kept = 4660\n"
                    "    Open \"X\" For Output As #1\n"
                    "    Close #1\n"
                    "    Read Lock \"X\" Key = 9\n"
                    "    g = kept\n"
                    "End Command\n"
                    "\n"
                    "Command &H80 &H44 CRead(e As String)\n"
                    "    Open \"Y\" For Output As #1\n"
                    "    Close #1\n"
                    "    Read Lock \"Y\"\n"
                    "    FileError = 0\n"
                    "    Open \"Y\" For Input As #1\n"
                    "    e = Chr$(FileError)\n"
                    "    FileError = 0\n"
                    "    Close\n"
                    "    Open \"Y\" For Output As #1\n"
                    "    e = e + Chr$(FileError)\n"
                    "    Close\n"
                    "End Command\n";
}

class CardLocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string output;
        ASSERT_TRUE(cardtest::CompileCardSource(folder_, LockProgram(), cardtest::kFsTestModel + " -OI", output))
            << output;
    }
    CallsText Run(const std::string& name, const std::string& source)
    {
        return cardtest::Words(cardtest::RunTerminalProgram(folder_, name, source, "prog.IMG"));
    }
    // Every row's words: the file error, then the GetLocks bytes.
    static CallsText Expected()
    {
        CallsText words;
        for (const auto& row : kLockStatements)
            for (const auto& w : cardtest::Words(row.result))
                words.push_back(w);
        return words;
    }

    testsupport::TempFolder folder_{"card-locks"};
};

// The statements of a terminal program on "@:" files of the card.
TEST_F(CardLocks, TerminalStatementsSetThePairs)
{
    std::string source = "Option Implicit\nResetCard\nDim b As String * 7\n";
    int n = 0;
    for (const auto& row : kLockStatements) {
        const std::string name = "@:L" + std::to_string(++n);
        source += "Open \"" + name + "\" For Output As #1\nClose #1\nFileError = 0\n" +
                  LockStatements(row.statements, name) + "e% = FileError\nGet Lock \"" + name + "\", b\n" +
                  kLocksHex + "Print e%; \" \"; h$\n";
    }
    EXPECT_EQ(Run("terminal", source), Expected());
}

// A keyed write lock opens to no key: Output, Put, Kill and Name of the file fail with
// feAccessDenied (14) and leave its data, which reads back.
TEST_F(CardLocks, AKeyedWriteLockRefusesEveryChange)
{
    EXPECT_EQ(Run("keyed", "Option Implicit\n"
                           "ResetCard\n"
                           "Open \"@:K\" For Output As #1\n"
                           "Print #1, \"data\";\n"
                           "Close #1\n"
                           "Write Lock \"@:K\" Key = 5\n"
                           "FileError = 0\n"
                           "Open \"@:K\" For Output As #1\n"
                           "a% = FileError\n"
                           "FileError = 0\n"
                           "Close\n"
                           "Open \"@:K\" For Binary As #1\n"
                           "Put #1, , \"x\"\n"
                           "b% = FileError\n"
                           "FileError = 0\n"
                           "Close\n"
                           "Kill \"@:K\"\n"
                           "c% = FileError\n"
                           "FileError = 0\n"
                           "Name \"@:K\" As \"@:J\"\n"
                           "d% = FileError\n"
                           "FileError = 0\n"
                           "Open \"@:K\" For Binary As #1\n"
                           "Get #1, , s$, 4\n"
                           "Close\n"
                           "Print a%; b%; c%; d%; FileError; \" \"; s$\n"),
              (CallsText{"14", "14", "14", "14", "0", "data"}));
}

#ifdef CARDOS_FS_PROGRAM_MORE
// The same statements in a card program on its own files, read back by the terminal.
TEST_F(CardLocks, CardProgramStatementsSetThePairs)
{
    std::string source = "Declare Command &H80 &H40 CLocks(g As Integer, e As String)\n"
                         "Option Implicit\nResetCard\nDim b As String * 7\n"
                         "e$ = \"\"\nCLocks g%, e$\nPrint g%\n";
    for (size_t n = 1; n <= std::size(kLockStatements); ++n) {
        source += "Get Lock \"@:L" + std::to_string(n) + "\", b\n" + kLocksHex + "Print Asc(Mid$(e$, " +
                  std::to_string(n) + ", 1)); \" \"; h$\n";
    }
    CallsText expected = Expected();
    expected.insert(expected.begin(), "4660");
    EXPECT_EQ(Run("card", source), expected);
}

// A lock of the read lock alone, with its local variable the only thing on the command's stack:
// the call leaves the variable as it was.
TEST_F(CardLocks, ACardProgramsLockLeavesItsStack)
{
    EXPECT_EQ(Run("one", "Declare Command &H80 &H42 COne(g As Integer)\n"
                         "Option Implicit\nResetCard\nDim b As String * 7\n"
                         "COne g%\nGet Lock \"@:X\", b\n" +
                             std::string(kLocksHex) + "Print g%; \" \"; h$\n"),
              (CallsText{"4660", "0909FF00000000"}));
}

// A card program's own open under a closed read lock: Input is refused (feAccessDenied, 14),
// Output goes through (0).
TEST_F(CardLocks, ACardProgramsReadLockRefusesItsInput)
{
    EXPECT_EQ(Run("read", "Declare Command &H80 &H44 CRead(e As String)\n"
                          "Option Implicit\nResetCard\n"
                          "e$ = \"\"\nCRead e$\n"
                          "Print Asc(Mid$(e$, 1, 1)); Asc(Mid$(e$, 2, 1))\n"),
              (CallsText{"14", "0"}));
}
#endif
#endif

}  // namespace
