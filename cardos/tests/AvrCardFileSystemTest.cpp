// The card file system (C0 18) of our AVR card against the terminal's own card-file calls
// (machine::SelvandorInterface), on the card the Sorvik edition builds from Sor/VQ314.VQF with a
// card program compiled by drevlin -CF for it (two open-file slots, the root directory behind
// the system area): the cases of image B's file-system tables for the operations this card
// builds, the layout the card debugger reads, the operations it does not build, and the limits
// of its program area and command buffer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "AvrProgramCard.h"
#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "FileCardTerminal.h"
#include "cardos/avr/AvrCardLayout.h"
#include "cardos/avr/fs.h"
#include "cardsim/AtmelChip.h"
#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"

namespace {

using cardtest::ChipCardReader;

constexpr int kAvrFsReader = 202;
constexpr uint16_t kAvrFsRoot = AVR_EEPSYS + 338;  // the root entry of layout L3
using cardtest::FileError;
using cardtest::FsPattern;
using cardtest::kFsBinary;
using cardtest::kFsInput;
using cardtest::kFsOutput;

// The EEPROM of a card program compiled for the AVR card's configuration.
std::map<uint32_t, uint8_t> AvrFsEeprom(const std::string& source)
{
    testsupport::TempFolder folder("avr-card-files");
    std::string output;
    if (!cardtest::CompileCardSource(folder, source, std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OD", output)) {
        ADD_FAILURE() << output;
        return {};
    }
    return cardtest::EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()));
}

const char* const kAvrNothingProgram = "Command &H80 &H02 Nothing()\nEnd Command\n";

// The EEPROM of a card program with one empty command.
const std::map<uint32_t, uint8_t>& AvrFsProgramEeprom()
{
    static const std::map<uint32_t, uint8_t> eeprom = AvrFsEeprom(kAvrNothingProgram);
    return eeprom;
}

struct AvrFileCard : cardtest::FileCardTerminal {
    explicit AvrFileCard(const std::map<uint32_t, uint8_t>& eeprom = AvrFsProgramEeprom())
        : FileCardTerminal(kAvrFsReader, std::make_unique<ChipCardReader>(cardtest::MakeAvrCard(eeprom), 0x102))
    {
    }
    uint8_t Byte(uint16_t a) { return reader->Card()->memory[a]; }
    uint16_t Word(uint16_t a) { return uint16_t(Byte(a) << 8 | Byte(uint16_t(a + 1))); }
    // A byte of the card program's RAM.
    uint8_t Ram(uint8_t a)
    {
        return *dynamic_cast<cardsim::AtmelChip&>(*reader->Card()->chip).DataPointer(AVR_PCODE_RAM + a);
    }
};

// Image B's first table: files across blocks, listed, read in pieces (past the end feReadError,
// the position kept), written at the end, emptied by Output, erased.
TEST(AvrCardFileSystem, FilesAreWrittenReadListedAndErased)
{
    AvrFileCard c;
    const auto first = FsPattern(70, 1), second = FsPattern(5, 9);
    c.Write("FIRST", first);
    c.Write("SECOND", second);
    EXPECT_EQ(c.ReadAll("FIRST", 70), first);
    EXPECT_EQ(c.ReadAll("SECOND", 5), second);
    EXPECT_EQ(c.card.CardDirCount("*.*"), 2);
    EXPECT_EQ(c.card.CardDirCount(""), 2);
    EXPECT_EQ(c.card.CardDirCount("SECOND"), 1);
    EXPECT_EQ(c.card.CardDirCount("THIRD"), 0);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "FIRST");
    EXPECT_EQ(c.card.CardDirFile("\\*", 2), "SECOND");
    EXPECT_EQ(FileError([&] { c.card.CardDirFile("*", 3); }), cardcomm::feFileNotFound);

    const int f = c.card.OpenCardFile("FIRST", kFsBinary, 0);
    std::vector<uint8_t> part(30);
    c.card.GetCardFile(f, part);
    EXPECT_EQ(part, std::vector<uint8_t>(first.begin(), first.begin() + 30));
    EXPECT_EQ(FileError([&] { c.Read(f, 41); }), cardcomm::feReadError);
    EXPECT_EQ(c.Read(f, 40), std::vector<uint8_t>(first.begin() + 30, first.end()));
    EXPECT_EQ(c.card.CardFileEof(f), true);
    c.card.PutCardFile(f, std::vector<uint8_t>{0xEE});
    EXPECT_EQ(c.card.CardFileLength(f), 71);
    c.card.CloseCardFile(f);
    c.card.CloseCardFile(c.card.OpenCardFile("FIRST", kFsOutput, 0));
    const int empty = c.card.OpenCardFile("FIRST", kFsInput, 0);
    EXPECT_EQ(FileError([&] { c.Read(empty, 1); }), cardcomm::feReadError);
    c.card.CloseCardFile(empty);

    c.card.EraseCardFile("FIRST");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(FileError([&] { c.card.OpenCardFile("FIRST", kFsInput, 0); }), cardcomm::feFileNotFound);
    c.card.RenameCardFile("SECOND", "THIRD");
    EXPECT_EQ(c.card.CardDirFile("*", 1), "THIRD");
    EXPECT_EQ(c.ReadAll("THIRD", 5), second);
}

// Positions count from 1: a write beyond the end fills the gap with zeros; positions past 0x4000
// (one past the longest data) are feSeekError; GetPos reads from the position.
TEST(AvrCardFileSystem, PositionsFillGapsWithZeros)
{
    AvrFileCard c;
    const int f = c.card.OpenCardFile("P", kFsBinary, 0);
    c.card.PutPosCardFile(f, 40, std::vector<uint8_t>{1, 2});
    EXPECT_EQ(c.card.CardFileLength(f), 41);
    EXPECT_EQ(c.card.GetCardFilepos(f), 42);
    std::vector<uint8_t> got(4);
    c.card.GetPosCardFile(f, 38, got);
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 1, 2}));
    c.card.SetCardFilepos(f, 1);
    EXPECT_EQ(c.card.CardFileEof(f), false);
    EXPECT_EQ(FileError([&] { c.card.SetCardFilepos(f, 0x4001); }), cardcomm::feSeekError);
    EXPECT_EQ(c.card.GetCardFilepos(f), 1);
}

// Refusals as on image B.
TEST(AvrCardFileSystem, Refusals)
{
    AvrFileCard c;
    c.Write("ONE", {1});
    c.card.OpenCardFile("ONE", kFsInput, 0);
    const int b = c.card.OpenCardFile("TWO", kFsOutput, 0);
    const struct {
        const char* what;
        std::function<void()> action;
        int error;
    } cases[] = {
        {"Input of a missing file", [&] { c.card.OpenCardFile("NONE", kFsInput, 0); }, cardcomm::feFileNotFound},
        {"a third open file (two slots)", [&] { c.card.OpenCardFile("ONE", kFsInput, 0); },
         cardcomm::feTooManyCardFiles},
        {"erasing an open file", [&] { c.card.EraseCardFile("ONE"); }, cardcomm::feFileOpen},
        {"erasing a missing file", [&] { c.card.EraseCardFile("NONE"); }, cardcomm::feFileNotFound},
        {"renaming onto a name in use", [&] { c.card.RenameCardFile("TWO", "ONE"); }, cardcomm::feFileAlreadyExists},
        {"an empty name", [&] { c.card.CloseCardFile(b), c.card.OpenCardFile("", kFsOutput, 0); },
         cardcomm::feBadFilename},
        {"a control character", [&] { c.card.OpenCardFile("A\x01", kFsOutput, 0); }, cardcomm::feBadFilename},
        {"a backslash inside", [&] { c.card.OpenCardFile("A\\B", kFsOutput, 0); }, cardcomm::feBadFilename},
        {"an asterisk first", [&] { c.card.OpenCardFile("*A", kFsOutput, 0); }, cardcomm::feBadFilename},
    };
    for (const auto& t : cases)
        EXPECT_EQ(FileError(t.action), t.error) << t.what;
    EXPECT_EQ(c.card.CardDirCount("*"), 2);
}

// Raw commands: handles outside the slots or of a free slot, data shorter than its fixed part,
// sub-commands not built or not offered; data that would reach the command buffer's work bytes
// (more than 232 bytes) and a read of more than 255 bytes are feRecordTooLong. Each answer is the
// status byte alone.
TEST(AvrCardFileSystem, RawCommands)
{
    AvrFileCard c;
    std::vector<uint8_t> longPut = {0xC0, 0x18, 0x93, 0x01, 233};
    longPut.resize(5 + 233, 0x55);
    longPut.push_back(0x01);
    const struct {
        std::vector<uint8_t> apdu;
        uint8_t status;
    } cases[] = {
        {{0xC0, 0x18, 0x91, 0x00, 0x01}, cardcomm::feFileNotOpen},
        {{0xC0, 0x18, 0x91, 0x02, 0x01}, cardcomm::feFileNotOpen},
        {{0xC0, 0x18, 0x93, 0x03, 0x01, 0x55, 0x01}, cardcomm::feFileNotOpen},
        {{0xC0, 0x18, 0x8A, 0xC8, 0x01}, cardcomm::feFileNotOpen},
        {{0xC0, 0x18, 0x89, 0x48, 0x01, 0x00, 0x03}, cardcomm::feBadFilename},
        {{0xC0, 0x18, 0x85, 0x00, 0x01, 0x01, 0x01}, cardcomm::feBadFilename},
        {{0xC0, 0x18, 0x87, 0x00, 0x02, 0x05, 0x41, 0x01}, cardcomm::feBadFilename},
        {{0xC0, 0x18, 0x98, 0x03, 0x01}, cardcomm::feFileNotOpen},
        {{0xC0, 0x18, 0x9C, 0x00, 0x00}, cardcomm::feFileNotOpen},
        {{0xC0, 0x18, 0xA7, 0x00, 0x01, 0xFF, 0x01}, cardcomm::feBadFilename},
        {{0xC0, 0x18, 0xA5, 0x01, 0x02, 0x00, 0x05, 0x01}, cardcomm::feFileNotOpen},
        {{0xC0, 0x18, 0x88, 0x00, 0x01}, cardcomm::feNotImplemented},
        {{0xC0, 0x18, 0xAA, 0x00, 0x01}, cardcomm::feNotImplemented},
        {{0xC0, 0x18, 0x7F, 0x00, 0x01}, cardcomm::feNotImplemented},
        {longPut, cardcomm::feRecordTooLong},
        // a Read of 256 bytes (the extended Le 01 00): more than one answer holds
        {{0xC0, 0x18, 0x97, 0x01, 0x00, 0x01, 0x00}, cardcomm::feRecordTooLong},
    };
    for (const auto& t : cases)
        EXPECT_EQ(c.Raw(t.apdu), std::vector<uint8_t>{t.status}) << int(t.apdu[2]) << " " << int(t.apdu[3]);
    // 232 bytes fit.
    const int f = c.card.OpenCardFile("BIG", kFsBinary, 0);
    c.card.PutCardFile(f, FsPattern(232, 4));
    EXPECT_EQ(c.card.CardFileLength(f), 232);
    c.card.CloseCardFile(f);
    EXPECT_EQ(c.ReadAll("BIG", 232), FsPattern(232, 4));
}

// The entries as the card debugger's file-system view reads the single-application layout: the
// chain from the root, each entry's parent, name, open locks, attributes, length and its blocks
// of 32 data bytes; the root stays as the compiler wrote it but for its next field. Every block
// lies in the program area, below the state number and the operating system's code.
TEST(AvrCardFileSystem, TheLayoutIsTheOneTheDebuggerReads)
{
    AvrFileCard c;
    const auto data = FsPattern(70, 3);
    c.Write("LOG", data);
    const uint16_t e = c.Word(kAvrFsRoot);
    ASSERT_NE(e, 0);
    EXPECT_EQ(c.Word(e), 0);
    EXPECT_EQ(c.Word(e + 2), kAvrFsRoot);
    const uint16_t name = c.Word(e + 4);
    EXPECT_EQ(std::string({char(c.Byte(name + 1)), char(c.Byte(name + 2)), char(c.Byte(name + 3))}), "LOG");
    EXPECT_EQ(c.Byte(name), 3);
    EXPECT_EQ(c.Word(e + 6), 0xFF00);
    EXPECT_EQ(c.Word(e + 8), 0xFF00);
    EXPECT_EQ(c.Byte(e + 10), 0);
    EXPECT_EQ(c.Word(e + 11), 70);
    EXPECT_EQ(c.Word(e + 13), 32);
    std::vector<uint8_t> read;
    int blocks = 0;
    for (uint16_t b = c.Word(e + 15); read.size() < 70 && blocks < 10; b = c.Word(b + 2), ++blocks) {
        ASSERT_GE(b, AVR_EEPSYS);
        ASSERT_LT(b + 36, AVR_PROGRAM_END);
        EXPECT_EQ(c.Word(b), 34);
        for (int i = 0; i < 32 && read.size() < 70; ++i)
            read.push_back(c.Byte(uint16_t(b + 4 + i)));
    }
    EXPECT_EQ(read, data);
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(c.Word(kAvrFsRoot + 2), 0);
    EXPECT_EQ(c.Byte(kAvrFsRoot + 10), 0x80);
}

// Image B's directory cases: directories nest and hold files; each entry is made in the
// directory that was current, a directory's entry being 11 bytes with the attributes 0x80; a
// reset makes the root current again.
TEST(AvrCardFileSystem, DirectoriesNestAndHoldFiles)
{
    AvrFileCard c;
    cardtest::ExpectDirectoriesToNest(c, FsPattern(40, 5));

    const uint16_t logs = c.Word(kAvrFsRoot), year = c.Word(logs), file = c.Word(year);
    EXPECT_EQ(c.Word(logs + 2), kAvrFsRoot);
    EXPECT_EQ(c.Word(year + 2), logs);
    EXPECT_EQ(c.Word(file + 2), year);
    EXPECT_EQ(c.Word(file), 0);
    for (const uint16_t dir : {logs, year}) {
        EXPECT_EQ(c.Word(dir - 2) & 0x3FFF, 11) << dir;  // the heap block's size
        EXPECT_EQ(c.Word(dir + 6), 0xFF00) << dir;
        EXPECT_EQ(c.Word(dir + 8), 0xFF00) << dir;
        EXPECT_EQ(c.Byte(dir + 10), 0x80) << dir;
    }
    EXPECT_EQ(c.Byte(file + 10), 0x00);
    EXPECT_EQ(c.Word(file + 11), 40);

    c.card.CardChDir("LOGS");
    c.card.ResetCard();
    EXPECT_EQ(c.card.CardCurDir(), "\\");
    // The answer of CurDir: the status byte, then the path.
    EXPECT_EQ(c.Raw({0xC0, 0x18, 0x83, 0x00, 0x00}), (std::vector<uint8_t>{0x00, '\\'}));
}

// Image B's refusals of the directory operations; nothing they refuse changes the card. An
// emptied directory is removed, and its blocks come back: the same name makes the same entry.
TEST(AvrCardFileSystem, DirectoryRefusalsAndRemoval)
{
    AvrFileCard c;
    c.card.CardMkDir("FULL");
    c.card.CardChDir("FULL");
    c.card.CardMkDir("INNER");
    c.card.CardChDir("\\");
    c.Write("FILE", {1});
    c.card.CardMkDir("EMPTY");
    const uint16_t empty = c.Word(c.Word(c.Word(c.Word(kAvrFsRoot))));
    c.card.CardChDir("EMPTY");
    cardtest::ExpectDirectoryRefusals(c);
    c.card.CardChDir("..");
    EXPECT_EQ(c.card.CardDirCount("*"), 3);

    c.card.CardRmDir("EMPTY");
    EXPECT_EQ(c.card.CardDirCount("*"), 2);
    c.card.CardMkDir("EMPTY");
    EXPECT_EQ(c.Word(c.Word(c.Word(c.Word(kAvrFsRoot)))), empty);
    c.card.CardRmDir("EMPTY");
    c.card.CardChDir("FULL");
    c.card.CardRmDir("INNER");
    c.card.CardChDir("..");
    c.card.CardRmDir("FULL");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "FILE");
}

// The longest path that one answer holds, as on image B.
TEST(AvrCardFileSystem, TheCurrentPathFitsOneAnswer)
{
    AvrFileCard c;
    cardtest::ExpectTheCurrentPathToFitOneAnswer(c);
}

// A directory renamed into itself or below it is refused with feRecursiveRename before anything
// is written, as on images A, C, T, P and M; a rename elsewhere still moves it. The entries in
// creation order then: C (once A) under D, B under C, D in the root.
TEST(AvrCardFileSystem, DirectoryRenamedIntoItsOwnSubtreeIsRefused)
{
    AvrFileCard c;
    cardtest::ExpectRecursiveRenameRefused(c);
    const uint16_t dirC = c.Word(kAvrFsRoot), dirB = c.Word(dirC), dirD = c.Word(dirB);
    EXPECT_EQ(c.Word(dirC + 2), dirD);
    EXPECT_EQ(c.Word(dirB + 2), dirC);
    EXPECT_EQ(c.Word(dirD + 2), kAvrFsRoot);
    EXPECT_EQ(c.Word(dirD), 0);
}

// A broken chain whose parents form a closed ring (two directories, each the other's parent,
// written into the EEPROM as no operation writes them): the walk of CurDir stops once the path
// passes 254 bytes, as on image B, and answers feNameTooLong instead of walking on for ever.
TEST(AvrCardFileSystem, CurDirStopsOnARingOfParents)
{
    AvrFileCard c;
    c.card.CardMkDir("A");
    c.card.CardChDir("A");
    c.card.CardMkDir("B");
    c.card.CardChDir("B");
    const uint16_t a = c.Word(kAvrFsRoot), b = c.Word(a);
    ASSERT_EQ(c.Word(b + 2), a);
    c.reader->Card()->memory[a + 2] = uint8_t(b >> 8);
    c.reader->Card()->memory[a + 3] = uint8_t(b);
    EXPECT_EQ(FileError([&] { c.card.CardCurDir(); }), cardcomm::feNameTooLong);
    EXPECT_EQ(c.card.CardDirCount("\\*"), 0);
}

// Image B's lock tables: GetLocks and GetAttr, LockFile by the statements' lock bytes, the closed
// write lock; every lock byte's pairs; read locks and keyed locks inside command-encryption sessions.
TEST(AvrCardFileSystem, LocksAndAttributes)
{
    AvrFileCard c, d;
    cardtest::ExpectLocksAndAttributes(c, d);
}

TEST(AvrCardFileSystem, TheLockByteChoosesLocksAndPairs)
{
    AvrFileCard c;
    cardtest::ExpectLockBytesToChoosePairs(c);
}

TEST(AvrCardFileSystem, ReadLocksAndKeyedLocks)
{
    const auto eeprom = AvrFsEeprom("Declare Key 1 = 1, 2, 3, 4, 5, 6, 7, 8\n"
                                    "Declare Key 2 = 8, 7, 6, 5, 4, 3, 2, 1\n" +
                                    std::string(kAvrNothingProgram));
    ASSERT_FALSE(eeprom.empty());
    AvrFileCard c(eeprom);
    cardtest::ExpectReadLocksAndKeyedLocks(c);
}

// GetAttr as a terminal file system gives the attributes: 0x20 a data file, 0x10 a directory,
// plus 0x01 (read-only) when the write lock is not open; a missing name is feFileNotFound.
TEST(AvrCardFileSystem, GetAttrAnswersAsATerminalFileSystem)
{
    AvrFileCard c;
    c.Write("DATA", {1, 2, 3});
    c.card.CardMkDir("DIR");
    EXPECT_EQ(c.card.GetCardFileAttr("DATA"), 0x20);
    EXPECT_EQ(c.card.GetCardFileAttr("\\DIR"), 0x10);
    EXPECT_EQ(FileError([&] { c.card.GetCardFileAttr("NONE"); }), cardcomm::feFileNotFound);
    EXPECT_EQ(FileError([&] { c.card.GetCardFileAttr(""); }), cardcomm::feFileNotFound);
    // A write lock closed (FF 01: locked against every access) reads as read-only.
    const uint16_t data = c.Word(kAvrFsRoot);
    c.reader->Card()->memory[data + 9] = 0x01;
    EXPECT_EQ(c.card.GetCardFileAttr("DATA"), 0x21);
    EXPECT_EQ(FileError([&] { c.card.EraseCardFile("DATA"); }), cardcomm::feAccessDenied);
}

// Image B's lines, and an extended Le above 255, which reads as the short one; a closed read
// lock refuses the read.
TEST(AvrCardFileSystem, LinesAsTheCardReadsThem)
{
    AvrFileCard c;
    cardtest::ExpectLinesToBeRead(c);
    c.card.SetCardFilepos(1, 1);
    EXPECT_EQ(c.Raw({0xC0, 0x18, 0x9C, 0x01, 0x00, 0x12, 0x34}), (std::vector<uint8_t>{0, 'a', 'b'}));
    c.reader->Card()->memory[c.Word(kAvrFsRoot) + 7] = 0x01;
    EXPECT_EQ(c.Raw({0xC0, 0x18, 0x9C, 0x01, 0x00}), std::vector<uint8_t>{cardcomm::feAccessDenied});
}

// "." and ".." are no new names (feBadFilename): the refusals leave every byte of the program
// area as it was.
TEST(AvrCardFileSystem, OneOrTwoDotsAreNoNewName)
{
    AvrFileCard c;
    c.Write("FILE", {1});
    c.card.CardMkDir("DIR");
    auto area = [&] {
        std::vector<uint8_t> bytes;
        for (uint16_t a = AVR_EEPSYS; a < AVR_PROGRAM_END; ++a)
            bytes.push_back(c.Byte(a));
        return bytes;
    };
    const auto kept = area();
    cardtest::ExpectOneOrTwoDotsToBeNoNewName(c, [&] { EXPECT_EQ(area(), kept); });
}

// SetColumn (C0 18 A5, the column big-endian) moves the column of a text file open for writing,
// limited to 1 to 255, and writes nothing: the slot keeps the column in its byte 4 (the open sets
// it to 1) and the open-mode byte in its byte 5. A file open for reading only is feInvalidAccess
// (12), a Binary file feInvalidMode (11), a handle that is not open feFileNotOpen.
TEST(AvrCardFileSystem, SetColumnMovesTheColumnOfATextFile)
{
    AvrFileCard c;
    const uint8_t slot = c.Byte(AVR_EEPSYS + AVR_ITEM_FILEINFO);  // the slot of handle 1
    using Bytes = std::vector<uint8_t>;
    auto setColumn = [&](int column) {
        return c.Raw({0xC0, 0x18, 0xA5, 0x01, 0x02, uint8_t(column >> 8), uint8_t(column), 0x01});
    };
    const int f = c.card.OpenCardFile("TEXT", kFsOutput, 0);
    EXPECT_EQ(c.Ram(slot + 4), 1);
    EXPECT_EQ(c.Ram(slot + 5), kFsOutput);
    const struct {
        int column;
        uint8_t kept;
    } columns[] = {{30, 30}, {255, 255}, {256, 255}, {0x7FFF, 255}, {0, 1}, {-5, 1}, {2, 2}};
    for (const auto& t : columns) {
        EXPECT_EQ(setColumn(t.column), Bytes{0}) << t.column;
        EXPECT_EQ(c.Ram(slot + 4), t.kept) << t.column;
    }
    EXPECT_EQ(c.card.CardFileLength(f), 0);
    c.card.CloseCardFile(f);
    EXPECT_EQ(setColumn(5), Bytes{cardcomm::feFileNotOpen});
    const struct {
        uint8_t mode;
        uint8_t status;
    } modes[] = {{kFsInput, cardcomm::feInvalidAccess}, {kFsBinary, cardcomm::feInvalidMode}, {0x4C, 0}, {0x6C, 0}};
    for (const auto& t : modes) {
        const int g = c.card.OpenCardFile("TEXT", t.mode, 0);
        EXPECT_EQ(setColumn(7), Bytes{t.status}) << int(t.mode);
        c.card.CloseCardFile(g);
    }
}

// A terminal program's Tab on a card file (C0 18 SetColumn) moves only the column, as on image B:
// "a", Tab(30), "b" and the line feed make the file "ab" LF, and the print sets no FileError.
TEST(AvrCardFileSystem, ATerminalProgramsTabReachesTheCard)
{
    testsupport::TempFolder folder("avr-card-tab");
    std::string output;
    ASSERT_TRUE(cardtest::CompileCardSource(folder, kAvrNothingProgram,
                                            std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OI", output))
        << output;
    EXPECT_EQ(cardtest::Words(cardtest::RunTerminalProgram(folder, "tab",
                                                           "Option Implicit\n"
                                                           "ResetCard\n"
                                                           "FileError = 0\n"
                                                           "Open \"@:COL\" For Output As #1\n"
                                                           "Print #1, \"a\"; Tab(30); \"b\"\n"
                                                           "e% = FileError\n"
                                                           "Close #1\n"
                                                           "Open \"@:COL\" For Binary As #1\n"
                                                           "n% = Len(#1)\n"
                                                           "Get #1, , s$, n%\n"
                                                           "Close #1\n"
                                                           "Print e%; n%; Asc(s$); Asc(Mid$(s$, 2, 1)); "
                                                           "Asc(Mid$(s$, 3, 1))\n",
                                                           "prog.IMG")),
              (std::vector<std::string>{"0", "3", "97", "98", "10"}));
}

// Image B's typed items (C0 18 98-9B): a number of the other type is converted by the P-code run
// behind the operation (a Long rounded to a Single, a Single's fraction dropped).
TEST(AvrCardFileSystem, TypedItemsAsTheCardReadsThem)
{
    AvrFileCard c;
    cardtest::ExpectTypedItemsToBeRead(c);
}

// Image B's terminal program with typed values and lines: Write # and Input # through the card.
TEST(AvrCardFileSystem, TypedValuesAndLinesOfTerminalPrograms)
{
    testsupport::TempFolder folder("avr-card-typed");
    std::string output;
    ASSERT_TRUE(cardtest::CompileCardSource(folder, kAvrNothingProgram,
                                            std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OI", output))
        << output;
    EXPECT_EQ(cardtest::Words(cardtest::RunTerminalProgram(folder, "typed", cardtest::kTypedValuesProgram, "prog.IMG")),
              cardtest::TypedValuesPrinted());
}

// A card program's Name with an old name longer than the command buffer holds (240 bytes) takes
// what fits and finds no such file (feFileNotFound, 4): the new name (200 bytes) goes behind it
// only as far as the buffer reaches, not over the variables and the hardware stack behind it, and
// the program goes on to rename ONE to TWO (0).
TEST(AvrCardFileSystem, AProgramsLongOldNameStaysInTheCommandBuffer)
{
    const auto eeprom = AvrFsEeprom(std::string(kAvrNothingProgram) +
                                    "Command &H80 &H04 Rename(e As Integer, f As Integer)\n"
                                    "    FileError = 0\n"
                                    "    Name String$(240, \"A\") As String$(200, \"B\")\n"
                                    "    e = FileError\n"
                                    "    FileError = 0\n"
                                    "    Name \"ONE\" As \"TWO\"\n"
                                    "    f = FileError\n"
                                    "End Command\n");
    ASSERT_FALSE(eeprom.empty());
    AvrFileCard c(eeprom);
    c.Write("ONE", {1});
    std::vector<uint8_t> answer;
    try {
        answer = c.Raw({0x80, 0x04, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0x04});
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(answer, (std::vector<uint8_t>{0, 4, 0, 0}));
    EXPECT_EQ(c.card.lastStatus, 0x9000);
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "TWO");
}

// Files stay across a reset; the slots do not.
TEST(AvrCardFileSystem, FilesSurviveAReset)
{
    AvrFileCard c;
    const int f = c.card.OpenCardFile("KEEP", kFsOutput, 0);
    c.card.PutCardFile(f, FsPattern(40, 2));
    c.card.ResetCard();
    EXPECT_EQ(c.Raw({0xC0, 0x18, 0x8D, 0x01, 0x05}), std::vector<uint8_t>{cardcomm::feFileNotOpen});
    EXPECT_EQ(c.ReadAll("KEEP", 40), FsPattern(40, 2));
}

// The program area ends below the state number and the file system's code: drevlin -CF refuses
// a program that needs more with its own message, and one that fits reports the area's size.
TEST(AvrCardFileSystem, TheCompilerKeepsProgramsOffTheCode)
{
    const std::string model = std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OI";
    const std::string area = std::to_string(AVR_PROGRAM_END - AVR_EEPSYS);
    testsupport::TempFolder folder("avr-card-area");
    std::string output;
    // 5,208 bytes of data: more than the area leaves beside the system area and the program.
    EXPECT_FALSE(cardtest::CompileCardSource(
        folder, "Eeprom A(1000) As Long\nEeprom B(300) As Long\nCommand &H80 &H02 Nothing()\nEnd Command\n", model,
        output));
    EXPECT_NE(output.find("EEPROM capacity has been exceeded by"), std::string::npos) << output;
    // An array that leaves 500 bytes of the area to the system area and the program fits (2,344
    // bytes in 0x8020-0x8B3D).
    const std::string fits = "Eeprom A(" + std::to_string((AVR_PROGRAM_END - AVR_EEPSYS - 500) / 4 - 1) + ") As Long\n";
    ASSERT_TRUE(cardtest::CompileCardSource(folder, fits + "Command &H80 &H02 Nothing()\nEnd Command\n", model, output))
        << output;
    EXPECT_NE(output.find("out of " + area), std::string::npos) << output;
}

}  // namespace
