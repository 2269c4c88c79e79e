// The card file system of image B (C0 18) against the terminal's own card-file calls
// (machine::SelvandorInterface) on the emulated SLE44C80S, with a card program compiled by
// drevlin (two open-file slots, the root directory behind the system area): files made, written
// across data blocks, read back, listed and erased; the refusals; the layout in EEPROM as the
// card debugger's file-system view reads it; files that survive a reset and a write-back. And the
// terminal machine's own card-file calls: terminal programs run by quellaro against the simulated
// card, its EEPROM written back into the card's image between the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "FileCardTerminal.h"
#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"

using cardtest::ChipCardReader;
using machine::SelvandorInterface;

namespace {

constexpr int kFsReader = 201;
// Image A (minor versions 1, 2 and 31) lays its system area out as L2: the root entry 336 bytes
// behind the EEPROM start, the EEPROM heap item at offset 0x10, and the heap ends with one 0xFF
// byte on the last byte of the program area (11 bytes below the last EEPROM byte). Image B and
// C: layout L3, the root entry 338 bytes behind the start, the heap item at 0x18, the heap ended
// by an empty header.
const bool kImageA = cardtest::kFsTestVariant == 1 || cardtest::kFsTestVariant == 2 ||
                     cardtest::kFsTestVariant == 31;
const uint16_t kRoot = kImageA ? 0x8020 + 336 : 0x8020 + 338;  // the root entry
const uint16_t kHeapItem = kImageA ? 0x8020 + 0x10 : 0x8020 + 0x18;
const uint16_t kImageAProgramLast =
    (cardtest::kFsTestVariant == 1 ? 0x87FF : cardtest::kFsTestVariant == 2 ? 0x8FFF : 0x9FFF) - 11;
using cardtest::FileError;
using cardtest::FsPattern;
using cardtest::kFsInput;
using cardtest::kFsOutput;
constexpr uint8_t kBinary = cardtest::kFsBinary;

// The EEPROM image of a card program compiled by drevlin (-C3.3) from its source; nothing (and a
// failure with the compiler's output) when it does not compile.
std::optional<std::map<uint32_t, uint8_t>> CompiledEeprom(const std::string& source)
{
    testsupport::TempFolder folder("card-files");
    std::string output;
    if (!cardtest::CompileCardSource(folder, source, cardtest::kFsTestModel + " -OD", output)) {
        ADD_FAILURE() << output;
        return std::nullopt;
    }
    return cardtest::EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()));
}

// A small card program: one command that does nothing; the compiler gives it the root directory.
const char* const kNothingProgram = "Command &H80 &H02 Nothing()\nEnd Command\n";

// The EEPROM image of the small card program (compiled once for all tests).
const std::map<uint32_t, uint8_t>& ProgramEeprom()
{
    static const std::map<uint32_t, uint8_t> eeprom =
        CompiledEeprom(kNothingProgram).value_or(std::map<uint32_t, uint8_t>{});
    return eeprom;
}

// The small card program compiled into prog.IMG of the folder, for terminal programs run against it.
bool CompileNothingImage(const testsupport::TempFolder& folder, std::string& output)
{
    return cardtest::CompileCardSource(folder, kNothingProgram, cardtest::kFsTestModel + " -OI", output);
}

// The terminal's card interface on reader 201, an emulated chip with image B and the EEPROM.
struct FileCard : cardtest::FileCardTerminal {
    explicit FileCard(std::map<uint32_t, uint8_t> eeprom = ProgramEeprom())
        : FileCardTerminal(kFsReader,
                           std::make_unique<ChipCardReader>(cardtest::kFsTestVariant, std::move(eeprom), 0x102))
    {
    }

    uint8_t Byte(uint16_t a) { return *CardDataByte(*reader->Chip(), a); }
    // A byte of the command buffer or the session bytes where the card keeps it (XRAM on T, P).
    uint8_t BufferByte(uint16_t a) { return *CardBufferByte(*reader->Chip(), a); }
    uint16_t Word(uint16_t a) { return uint16_t(Byte(a) << 8 | Byte(a + 1)); }
    // The whole EEPROM, as a write-back keeps it.
    std::map<uint32_t, uint8_t> Eeprom()
    {
        std::map<uint32_t, uint8_t> e;
        for (uint32_t a = 0x8020; a <= EepromLast(cardtest::kFsTestVariant); ++a)
            e[a] = Byte(uint16_t(a));
        return e;
    }
};

// A data file as the card debugger reads the single-application layout: the chain from the
// root's next field; each entry's parent, name (length byte, text), locks and attributes; the
// data from the first block on, each block a 16-bit size, the next block and size - 2 bytes.
struct ViewedFile {
    uint16_t parent, readLock, writeLock;
    uint8_t attributes;
    std::string name;
    std::vector<uint8_t> data;
    int blocks = 0;
};

std::vector<ViewedFile> ViewFileSystem(FileCard& c)
{
    std::vector<ViewedFile> files;
    for (uint16_t e = c.Word(kRoot); e != 0; e = c.Word(e)) {
        if (files.size() > 100) {
            ADD_FAILURE() << "circular file chain";
            break;
        }
        ViewedFile f;
        f.parent = c.Word(e + 2);
        const uint16_t name = c.Word(e + 4);
        for (uint8_t i = 0; i < c.Byte(name); ++i)
            f.name += char(c.Byte(uint16_t(name + 1 + i)));
        f.readLock = c.Word(e + 6);
        f.writeLock = c.Word(e + 8);
        f.attributes = c.Byte(e + 10);
        if (!(f.attributes & 0x80)) {
            const uint16_t length = c.Word(e + 11);
            for (uint16_t b = c.Word(e + 15); f.data.size() < length; b = c.Word(b + 2)) {
                if (b < 0x8020 || b >= ProgramEnd(cardtest::kFsTestVariant) || ++f.blocks > 100) {
                    ADD_FAILURE() << "bad data block pointer " << b;
                    break;
                }
                const uint16_t size = c.Word(b);
                for (uint16_t i = 0; i + 2 < size && f.data.size() < length; ++i)
                    f.data.push_back(c.Byte(uint16_t(b + 4 + i)));
            }
        }
        files.push_back(f);
    }
    return files;
}

TEST(CardFileSystem, FilesAreWrittenReadListedAndErased)
{
    FileCard c;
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
    EXPECT_EQ(c.card.CardDirFile("*", 2), "SECOND");
    EXPECT_EQ(c.card.CardDirFile("\\*", 2), "SECOND");
    EXPECT_EQ(FileError([&] { c.card.CardDirFile("*", 3); }), cardcomm::feFileNotFound);

    // Reading in pieces with Get and Read moves the position; past the end is feReadError and
    // leaves the position as it was.
    const int f = c.card.OpenCardFile("FIRST", kBinary, 0);
    std::vector<uint8_t> part(30);
    c.card.GetCardFile(f, part);
    EXPECT_EQ(part, std::vector<uint8_t>(first.begin(), first.begin() + 30));
    EXPECT_EQ(FileError([&] { c.Read(f, 41); }), cardcomm::feReadError);
    EXPECT_EQ(c.Read(f, 40), std::vector<uint8_t>(first.begin() + 30, first.end()));
    EXPECT_EQ(FileError([&] { c.Read(f, 1); }), cardcomm::feReadError);
    // Writing at the end makes the file longer; Output empties it.
    c.card.PutCardFile(f, std::vector<uint8_t>{0xEE});
    c.card.CloseCardFile(f);
    auto longer = first;
    longer.push_back(0xEE);
    EXPECT_EQ(c.ReadAll("FIRST", 71), longer);
    c.card.CloseCardFile(c.card.OpenCardFile("FIRST", kFsOutput, 0));
    const int empty = c.card.OpenCardFile("FIRST", kFsInput, 0);
    EXPECT_EQ(FileError([&] { c.Read(empty, 1); }), cardcomm::feReadError);
    c.card.CloseCardFile(empty);

    c.card.EraseCardFile("FIRST");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "SECOND");
    EXPECT_EQ(FileError([&] { c.card.OpenCardFile("FIRST", kFsInput, 0); }), cardcomm::feFileNotFound);
    EXPECT_EQ(c.ReadAll("SECOND", 5), second);
}

TEST(CardFileSystem, TheLayoutIsTheOneTheDebuggerReads)
{
    FileCard c;
    const auto data = FsPattern(70, 3);
    c.Write("LOG", data);
    c.Write("A", {0x41});

    const auto files = ViewFileSystem(c);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "LOG");
    EXPECT_EQ(files[0].parent, kRoot);
    EXPECT_EQ(files[0].readLock, 0xFF00);
    EXPECT_EQ(files[0].writeLock, 0xFF00);
    EXPECT_EQ(files[0].attributes, 0);
    EXPECT_EQ(files[0].data, data);
    EXPECT_EQ(files[0].blocks, 3);  // blocks of 32 data bytes
    EXPECT_EQ(files[1].name, "A");
    EXPECT_EQ(files[1].data, std::vector<uint8_t>{0x41});
    // The root entry stays as the compiler wrote it apart from its next field.
    EXPECT_EQ(c.Word(kRoot + 2), 0);
    EXPECT_EQ(c.Word(kRoot + 4), 0);
    EXPECT_EQ(c.Byte(kRoot + 10), 0x80);
}

// The blocks of the EEPROM heap (from its system-area item to its end marker: 00 00 FF, on image
// A the program area's end): each one's header address, size and whether it is free.
struct HeapBlock {
    uint16_t at;
    int size;
    bool free;
};

std::vector<HeapBlock> HeapBlocks(FileCard& c)
{
    std::vector<HeapBlock> blocks;
    uint16_t at = c.Word(kHeapItem);
    for (int n = 0; n < 1000; ++n) {
        while (c.Byte(at) == 0xFF && !(kImageA && at == kImageAProgramLast))
            ++at;
        if (kImageA && at == kImageAProgramLast)
            return blocks;
        const uint16_t header = c.Word(at);
        if (header == 0)
            return blocks;
        const int size = header & (header & 0x8000 ? 0x7FFF : 0x3FFF);
        blocks.push_back({at, size, (header & 0x8000) != 0});
        at = uint16_t(at + 2 + size);
    }
    ADD_FAILURE() << "no end of the heap";
    return blocks;
}

int FreeHeapBytes(FileCard& c)
{
    int total = 0;
    for (const auto& b : HeapBlocks(c))
        total += b.free ? b.size : 0;
    return total;
}

// Whether the heap block that holds `address` is free.
bool FreeAt(FileCard& c, uint16_t address)
{
    for (const auto& b : HeapBlocks(c))
        if (address >= b.at && address < b.at + 2 + b.size)
            return b.free;
    ADD_FAILURE() << "no heap block at " << address;
    return false;
}

TEST(CardFileSystem, ErasedFilesGiveTheirBlocksBack)
{
    // The free bytes before a file is made equal those after it is erased, and a file of the
    // same size fits again in the same place.
    FileCard c;
    auto freeBytes = [&] { return FreeHeapBytes(c); };
    const int before = freeBytes();
    c.Write("BIG", FsPattern(100, 5));
    EXPECT_LT(freeBytes(), before - 100);
    const uint16_t entry = c.Word(kRoot);
    c.card.EraseCardFile("BIG");
    EXPECT_EQ(freeBytes(), before);
    EXPECT_EQ(c.Word(kRoot), 0);
    c.Write("BIG", FsPattern(100, 6));
    EXPECT_EQ(c.Word(kRoot), entry);
}

TEST(CardFileSystem, FilesSurviveAResetAndAWriteBack)
{
    std::map<uint32_t, uint8_t> written;
    const auto data = FsPattern(90, 7);
    {
        FileCard c;
        c.Write("KEEP", data);
        const int f = c.card.OpenCardFile("KEEP", kFsInput, 0);
        c.card.ResetCard();
        // After the reset the card has closed every file; the handle means nothing any more.
        EXPECT_EQ(FileError([&] { c.card.CloseCardFile(f); }), cardcomm::feFileNotOpen);
        EXPECT_EQ(c.ReadAll("KEEP", 90), data);
        written = c.Eeprom();
    }
    FileCard again(written);
    EXPECT_EQ(again.ReadAll("KEEP", 90), data);
    EXPECT_EQ(again.card.CardDirFile("*", 1), "KEEP");
}

// A file operation (C0 18) passes through the command buffer, and nothing of it stays there
// after its own answer, with no command behind it: an operation that answers no data (Create,
// Put, Close) leaves the buffer and the session bytes (0x8040-0x8164) erased, read from the chip
// itself. One that answers data (CurDir, a name of Dir) answers from the buffer; the short answer
// moves into RAM first and the buffer is erased. Images T and P keep the buffer in XRAM: there
// the chip's EEPROM, compared at every call of the system's EEPROM writer while the file is
// created, put and closed, never changes at 0x8040-0x8164.
TEST(CardFileSystem, OperationsLeaveTheCommandBufferErasedAtTheirEnd)
{
    FileCard c;
    auto erased = [&] {
        for (uint16_t a = 0x8040; a < 0x8165; ++a)
            if (c.BufferByte(a) != 0xFF)
                return false;
        return true;
    };
    const bool xram = IsSorvik(cardtest::kFsTestVariant);
    if (xram)
        c.reader->WatchEeprom(cardtest::EepromWriterEntry(cardtest::kFsTestVariant), EepromLast(cardtest::kFsTestVariant));
    const auto data = FsPattern(40, 3);
    c.Write("KEEP", data);
    EXPECT_TRUE(erased()) << "after Close";
    if (xram) {
        EXPECT_FALSE(c.reader->eepromChanges.empty()) << "the watch saw the file written";
        for (const auto& change : c.reader->eepromChanges)
            EXPECT_TRUE(change.address < 0x8040 || change.address > 0x8164) << std::hex << change.address;
    }
    EXPECT_EQ(c.card.CardCurDir(), "\\");
    EXPECT_TRUE(erased()) << "after CurDir";
    EXPECT_EQ(c.card.CardDirFile("*", 1), "KEEP");
    EXPECT_TRUE(erased()) << "after Dir";
    EXPECT_EQ(c.ReadAll("KEEP", 40), FsPattern(40, 3));
}

// An answer of a file operation that stays in the command buffer (one longer than 34 bytes;
// shorter ones move into RAM) goes with the next command of class 0xC0 received into RAM or
// the next reset, although CurDir and Dir, received into RAM themselves, leave the buffer's first
// byte erased and write their answer behind it.
TEST(CardFileSystem, AnAnswerLeftInTheBufferGoesWithTheNextCommandOrReset)
{
    const struct {
        const char* what;
        std::function<void(FileCard&)> operation;
    } answers[] = {
        {"CurDir", [](FileCard& c) { EXPECT_EQ(c.card.CardCurDir(), "\\"); }},
        {"a name of Dir", [](FileCard& c) { EXPECT_EQ(c.card.CardDirFile("*", 1), "KEEP"); }},
        {"a read of 40 bytes", [](FileCard& c) { EXPECT_EQ(c.Read(c.card.OpenCardFile("KEEP", kFsInput, 0), 40), FsPattern(40, 3)); }},
    };
    const struct {
        const char* what;
        std::function<void(FileCard&)> next;
    } nexts[] = {
        {"GET STATE", [](FileCard& c) { uint8_t text[8] = {}; int32_t n = sizeof text; c.card.GetState(text, n); }},
        {"a reset", [](FileCard& c) { c.card.ResetCard(); }},
    };
    for (const auto& answer : answers) {
        for (const auto& next : nexts) {
            SCOPED_TRACE(std::string(answer.what) + ", then " + next.what);
            FileCard c;
            c.Write("KEEP", FsPattern(40, 3));
            answer.operation(c);
            next.next(c);
            std::vector<uint32_t> left;
            for (uint16_t a = 0x8040; a < 0x8165; ++a)
                if (c.BufferByte(a) != 0xFF)
                    left.push_back(a);
            EXPECT_EQ(left, std::vector<uint32_t>{});
        }
    }
}

TEST(CardFileSystem, Refusals)
{
    FileCard c;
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
        {"an empty name", [&] { c.card.CloseCardFile(b), c.card.OpenCardFile("", kFsOutput, 0); },
         cardcomm::feBadFilename},
        {"a control character", [&] { c.card.OpenCardFile("A\x01", kFsOutput, 0); }, cardcomm::feBadFilename},
        {"a backslash inside", [&] { c.card.OpenCardFile("A\\B", kFsOutput, 0); }, cardcomm::feBadFilename},
        {"an asterisk first", [&] { c.card.OpenCardFile("*A", kFsOutput, 0); }, cardcomm::feBadFilename},
#ifdef CARDOS_FS_DIRS
        {"MkDir of a name in use", [&] { c.card.CardMkDir("ONE"); }, cardcomm::feFileAlreadyExists},
        {"ChDir to a data file", [&] { c.card.CardChDir("ONE"); }, cardcomm::feFileNotFound},
#else
        {"MkDir", [&] { c.card.CardMkDir("NEW"); }, cardcomm::feNotImplemented},
        {"GetAttr", [&] { c.card.GetCardFileAttr("ONE"); }, cardcomm::feNotImplemented},
#endif
    };
    for (const auto& t : cases)
        EXPECT_EQ(FileError(t.action), t.error) << t.what;
    // Nothing was made by the refused opens.
    EXPECT_EQ(c.card.CardDirCount("*"), 2);
}

TEST(CardFileSystem, PositionsLengthAndEndOfFile)
{
    // Positions count from 1, as a program's Seek does; the data blocks hold 32 bytes each.
    FileCard c;
    const auto data = FsPattern(70, 2);
    c.Write("POS", data);
    const int f = c.card.OpenCardFile("POS", kBinary, 0);
    EXPECT_EQ(c.card.CardFileLength(f), 70u);
    EXPECT_EQ(c.card.GetCardFilepos(f), 1u);
    EXPECT_FALSE(c.card.CardFileEof(f));
    c.card.SetCardFilepos(f, 66);
    EXPECT_EQ(c.card.GetCardFilepos(f), 66u);
    EXPECT_EQ(c.Read(f, 5), std::vector<uint8_t>(data.begin() + 65, data.end()));
    EXPECT_TRUE(c.card.CardFileEof(f));
    EXPECT_EQ(c.card.GetCardFilepos(f), 71u);
    c.card.SetCardFilepos(f, 32);
    EXPECT_FALSE(c.card.CardFileEof(f));
    EXPECT_EQ(c.Read(f, 3), std::vector<uint8_t>(data.begin() + 31, data.begin() + 34));

    // Beyond the end: reading fails, writing fills the gap with zeros, in a block of its own
    // past the third.
    c.card.SetCardFilepos(f, 101);
    EXPECT_TRUE(c.card.CardFileEof(f));
    EXPECT_EQ(FileError([&] { c.Read(f, 1); }), cardcomm::feReadError);
    c.card.PutCardFile(f, std::vector<uint8_t>{0xAB});
    EXPECT_EQ(c.card.CardFileLength(f), 101u);
    EXPECT_EQ(c.card.GetCardFilepos(f), 102u);
    c.card.SetCardFilepos(f, 70);
    auto tail = std::vector<uint8_t>{data.back()};
    tail.resize(31, 0);
    tail.push_back(0xAB);
    EXPECT_EQ(c.Read(f, 32), tail);

    // Positions the card refuses: 0, beyond one past the longest data (14-bit lengths), beyond
    // 16 bits; the position stays.
    for (const uint32_t position : {0u, 0x4001u, 0x8000u, 0xFFFFu, 0x10000u, 0x10001u})
        EXPECT_EQ(FileError([&] { c.card.SetCardFilepos(f, position); }), cardcomm::feSeekError) << position;
    EXPECT_EQ(c.card.GetCardFilepos(f), 102u);
    c.card.SetCardFilepos(f, 0x4000);
    EXPECT_EQ(c.card.GetCardFilepos(f), 0x4000u);
    EXPECT_EQ(FileError([&] { c.Read(f, 254); }), cardcomm::feReadError);
    EXPECT_TRUE(c.card.CardFileEof(f));

    // GetPos and PutPos: the same positions, and the position moves past the bytes.
    std::vector<uint8_t> two(2);
    c.card.GetPosCardFile(f, 70, two);
    EXPECT_EQ(two, (std::vector<uint8_t>{data.back(), 0}));
    EXPECT_EQ(c.card.GetCardFilepos(f), 72u);
    c.card.PutPosCardFile(f, 100, std::vector<uint8_t>{0xCD, 0xEF});
    EXPECT_EQ(c.card.GetCardFilepos(f), 102u);
    c.card.GetPosCardFile(f, 100, two);
    EXPECT_EQ(two, (std::vector<uint8_t>{0xCD, 0xEF}));
    EXPECT_EQ(c.card.CardFileLength(f), 101u);
    EXPECT_EQ(FileError([&] { c.card.GetPosCardFile(f, 101, two); }), cardcomm::feReadError);
    EXPECT_EQ(FileError([&] { c.card.GetPosCardFile(f, 0, two); }), cardcomm::feSeekError);
    EXPECT_EQ(FileError([&] { c.card.PutPosCardFile(f, 0x4001, two); }), cardcomm::feSeekError);
    EXPECT_EQ(c.card.CardFileLength(f), 101u);
    c.card.CloseCardFile(f);
    EXPECT_EQ(ViewFileSystem(c).at(0).blocks, 4);

    // Output empties the file and gives its blocks back: a write beyond the new end finds zeros,
    // not the old data.
    const int g = c.card.OpenCardFile("POS", kFsOutput, 0);
    EXPECT_EQ(c.card.CardFileLength(g), 0u);
    EXPECT_TRUE(c.card.CardFileEof(g));
    c.card.PutCardFile(g, std::vector<uint8_t>{0x11, 0x22});
    c.card.SetCardFilepos(g, 41);
    c.card.PutCardFile(g, std::vector<uint8_t>{0x33});
    c.card.SetCardFilepos(g, 1);
    auto written = std::vector<uint8_t>{0x11, 0x22};
    written.resize(40, 0);
    written.push_back(0x33);
    EXPECT_EQ(c.Read(g, 41), written);
    c.card.CloseCardFile(g);
    EXPECT_EQ(ViewFileSystem(c).at(0).blocks, 2);
}

TEST(CardFileSystem, RenamedFilesKeepTheirEntryAndData)
{
    FileCard c;
    const auto data = FsPattern(40, 4);
    c.Write("OLD", data);
    c.Write("OTHER", {7});
    const uint16_t entry = c.Word(kRoot), oldName = c.Word(entry + 4);
    ASSERT_FALSE(FreeAt(c, oldName));
    c.card.RenameCardFile("OLD", "NEW");
    EXPECT_EQ(c.card.CardDirFile("*", 1), "NEW");
    EXPECT_EQ(c.ReadAll("NEW", 40), data);
    EXPECT_EQ(c.Word(kRoot), entry);
    EXPECT_TRUE(FreeAt(c, oldName));  // the old name's block went back
    // A longer name from the root, through the leading backslash.
    c.card.RenameCardFile("NEW", "\\LONGER NAME");
    EXPECT_EQ(ViewFileSystem(c).at(0).name, "LONGER NAME");
    EXPECT_EQ(ViewFileSystem(c).at(0).parent, kRoot);

    const struct {
        const char *from, *to;
        int error;
    } cases[] = {
        {"OLD", "X", cardcomm::feFileNotFound},
        {"*", "X", cardcomm::feFileNotFound},
        {"LONGER NAME", "OTHER", cardcomm::feFileAlreadyExists},
        {"LONGER NAME", "LONGER NAME", cardcomm::feFileAlreadyExists},
        {"LONGER NAME", "", cardcomm::feBadFilename},
        {"LONGER NAME", "*X", cardcomm::feBadFilename},
        {"LONGER NAME", "A\\B", cardcomm::feBadFilename},
    };
    const int kept = FreeHeapBytes(c);
    for (const auto& t : cases)
        EXPECT_EQ(FileError([&] { c.card.RenameCardFile(t.from, t.to); }), t.error) << t.from << " " << t.to;
    EXPECT_EQ(FreeHeapBytes(c), kept);
    EXPECT_EQ(c.card.CardDirCount("*"), 2);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "LONGER NAME");
}

TEST(CardFileSystem, CloseAllFreesEverySlotOfTheCard)
{
    FileCard c;
    c.Write("ONE", {1});
    c.card.OpenCardFile("ONE", kFsInput, 0);
    c.card.OpenCardFile("TWO", kFsOutput, 0);
    c.card.CloseAllCardFiles();
    // The card's handles 1 and 2 are closed, and both slots take files again.
    for (const uint8_t handle : {1, 2}) {
        const std::vector<uint8_t> close{0xC0, 0x18, 0x8A, handle, 0x01};
        std::copy(close.begin(), close.end(), c.card.buffer.begin());
        c.card.SendBuffer(uint16_t(close.size()));
        ASSERT_EQ(c.card.responseLength, 1);
        EXPECT_EQ(c.card.buffer[0], cardcomm::feFileNotOpen) << int(handle);
    }
    const int a = c.card.OpenCardFile("ONE", kFsInput, 0);
    c.card.OpenCardFile("TWO", kFsInput, 0);
    EXPECT_EQ(c.Read(a, 1), std::vector<uint8_t>{1});
}

TEST(CardFileSystem, RawCommandsWithUnknownHandlesOrShortData)
{
    // Handles outside the slots (0, one past the two slots, far out) or of a free slot are not
    // open; data shorter than its fixed part is no name. Each answer is the status byte alone.
    FileCard c;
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
        // Sub-commands of the groups that are built, and of those that are not.
#ifdef CARDOS_FS_TYPED
        {{0xC0, 0x18, 0x98, 0x03, 0x01}, cardcomm::feFileNotOpen},
#else
        {{0xC0, 0x18, 0x98, 0x01, 0x05}, cardcomm::feNotImplemented},
#endif
#ifdef CARDOS_FS_LINES
        {{0xC0, 0x18, 0x9C, 0x00, 0x00}, cardcomm::feFileNotOpen},
#else
        {{0xC0, 0x18, 0x9C, 0x01, 0x00}, cardcomm::feNotImplemented},
#endif
#ifdef CARDOS_FS_LOCKS
        {{0xC0, 0x18, 0xA7, 0x00, 0x01, 0xFF, 0x01}, cardcomm::feBadFilename},
#else
        {{0xC0, 0x18, 0xA7, 0x00, 0x03, 0xFF, 0x01, 0x41, 0x01}, cardcomm::feNotImplemented},
#endif
#ifdef CARDOS_FS_DIRS
        {{0xC0, 0x18, 0xA9, 0x00, 0x01, 0x41, 0x03}, cardcomm::feFileNotFound},
#else
        {{0xC0, 0x18, 0xA9, 0x00, 0x01, 0x41, 0x03}, cardcomm::feNotImplemented},
#endif
#ifdef CARDOS_FS_TEXT_WRITE
        // SetColumn of a handle that is not open.
        {{0xC0, 0x18, 0xA5, 0x01, 0x02, 0x00, 0x05, 0x01}, cardcomm::feFileNotOpen},
#else
        // Sub-commands the card does not offer (SetColumn is not built).
        {{0xC0, 0x18, 0xA5, 0x01, 0x02, 0x00, 0x05, 0x01}, cardcomm::feNotImplemented},
#endif
        {{0xC0, 0x18, 0x88, 0x00, 0x01}, cardcomm::feNotImplemented},
        {{0xC0, 0x18, 0xA0, 0x01, 0x01}, cardcomm::feNotImplemented},
        {{0xC0, 0x18, 0xAA, 0x00, 0x01}, cardcomm::feNotImplemented},
        {{0xC0, 0x18, 0x7F, 0x00, 0x01}, cardcomm::feNotImplemented},
    };
    for (const auto& t : cases) {
        std::copy(t.apdu.begin(), t.apdu.end(), c.card.buffer.begin());
        c.card.SendBuffer(uint16_t(t.apdu.size()));
        ASSERT_EQ(c.card.responseLength, 1) << int(t.apdu[2]);
        EXPECT_EQ(c.card.buffer[0], t.status) << int(t.apdu[2]) << " " << int(t.apdu[3]);
    }
    EXPECT_EQ(c.card.CardDirCount("*"), 0);
}

#ifdef CARDOS_FS_DIRS
TEST(CardFileSystem, DirectoriesNestAndHoldFiles)
{
    FileCard c;
    const auto day = FsPattern(40, 5);
    cardtest::ExpectDirectoriesToNest(c, day);

    // The layout as the card debugger reads it: the entries in creation order, each made in the
    // directory that was current.
    const uint16_t logs = c.Word(kRoot), year = c.Word(logs);
    const auto files = ViewFileSystem(c);
    ASSERT_EQ(files.size(), 3u);
    const struct {
        const char* name;
        uint16_t parent;
        uint8_t attributes;
    } expected[] = {{"LOGS", kRoot, 0x80}, {"2026", logs, 0x80}, {"DAY", year, 0x00}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i].name, expected[i].name);
        EXPECT_EQ(files[i].parent, expected[i].parent) << i;
        EXPECT_EQ(files[i].attributes, expected[i].attributes) << i;
        EXPECT_EQ(files[i].readLock, 0xFF00) << i;
        EXPECT_EQ(files[i].writeLock, 0xFF00) << i;
    }
    EXPECT_EQ(files[2].data, day);

    // A reset makes the root current again.
    c.card.CardChDir("LOGS");
    c.card.ResetCard();
    EXPECT_EQ(c.card.CardCurDir(), "\\");
}

// A directory renamed into its own subtree is refused on every image.
TEST(CardFileSystem, DirectoryRenamedIntoItsOwnSubtreeIsRefused)
{
    FileCard c;
    cardtest::ExpectRecursiveRenameRefused(c);
    // The entries in creation order: C (once A) under D, B under C, D in the root.
    const uint16_t dirC = c.Word(kRoot), dirB = c.Word(dirC), dirD = c.Word(dirB);
    const auto files = ViewFileSystem(c);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "C");
    EXPECT_EQ(files[0].parent, dirD);
    EXPECT_EQ(files[1].parent, dirC);
    EXPECT_EQ(files[2].parent, kRoot);
}

// "." and ".." are no new names (feBadFilename): the refusals take no heap byte and leave the
// entries as they were.
TEST(CardFileSystem, OneOrTwoDotsAreNoNewName)
{
    FileCard c;
    c.Write("FILE", {1});
    c.card.CardMkDir("DIR");
    const int kept = FreeHeapBytes(c);
    cardtest::ExpectOneOrTwoDotsToBeNoNewName(c, [&] {
        EXPECT_EQ(FreeHeapBytes(c), kept);
        const auto files = ViewFileSystem(c);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].name, "FILE");
        EXPECT_EQ(files[1].name, "DIR");
    });
}

TEST(CardFileSystem, DirectoryRefusalsAndRemoval)
{
    FileCard c;
    c.card.CardMkDir("FULL");
    c.card.CardChDir("FULL");
    c.card.CardMkDir("INNER");
    c.card.CardChDir("\\");
    c.Write("FILE", {1});
    const int before = FreeHeapBytes(c);
    c.card.CardMkDir("EMPTY");
    c.card.CardChDir("EMPTY");
    const int kept = FreeHeapBytes(c);
    cardtest::ExpectDirectoryRefusals(c);
    EXPECT_EQ(FreeHeapBytes(c), kept);

    // Removed: the entry leaves the chain and its blocks come back.
    c.card.CardChDir("..");
    c.card.CardRmDir("EMPTY");
    EXPECT_EQ(FreeHeapBytes(c), before);
    EXPECT_EQ(c.card.CardDirCount("*"), 2);
    c.card.CardChDir("FULL");
    c.card.CardRmDir("INNER");
    c.card.CardChDir("..");
    c.card.CardRmDir("FULL");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "FILE");
}

TEST(CardFileSystem, TheCurrentPathFitsOneAnswer)
{
    FileCard c;
    cardtest::ExpectTheCurrentPathToFitOneAnswer(c);
}

#endif

#if defined(CARDOS_FS_DIRS) && defined(CARDOS_FS_LOCKS)
TEST(CardFileSystem, LocksAndAttributes)
{
    FileCard c, d;
    cardtest::ExpectLocksAndAttributes(c, d);
}

TEST(CardFileSystem, TheLockByteChoosesLocksAndPairs)
{
    FileCard c;
    cardtest::ExpectLockBytesToChoosePairs(c);
}

TEST(CardFileSystem, ReadLocksAndKeyedLocks)
{
    const auto eeprom = CompiledEeprom("Declare Key 1 = 1, 2, 3, 4, 5, 6, 7, 8\n"
                                       "Declare Key 2 = 8, 7, 6, 5, 4, 3, 2, 1\n" +
                                       std::string(kNothingProgram));
    ASSERT_TRUE(eeprom);
    FileCard c(*eeprom);
    cardtest::ExpectReadLocksAndKeyedLocks(c);
}
#endif

#ifdef CARDOS_FS_TYPED
TEST(CardFileSystem, TypedItemsAsTheCardReadsThem)
{
    FileCard c;
    cardtest::ExpectTypedItemsToBeRead(c);
}
#endif

#ifdef CARDOS_FS_LINES
TEST(CardFileSystem, LinesAsTheCardReadsThem)
{
    FileCard c;
    cardtest::ExpectLinesToBeRead(c);
}

#ifdef CARDOS_FS_TYPED
// The terminal's extended reads (ReadLineExtended, ReadStringExtended) send C0 18 9C or 9A with
// the extended Le alone: 00, then Le high and low (above 255, and 0000, for the whole answer).
// Each reads as the short form does: a line of more than 255 bytes in pieces of 255. A body of 2
// or 4 bytes behind an Lc of 0 is no command (6700).
TEST(CardFileSystem, ExtendedReadsOfLinesAndStrings)
{
    FileCard c;
    using Bytes = std::vector<uint8_t>;
    const std::string text = "ab\r\n\x05\x03xyz" + std::string(260, 'w') + "\nlast\n";
    c.Write("TEXT", Bytes(text.begin(), text.end()));
    c.card.OpenCardFile("TEXT", kFsInput, 0);
    auto send = [&](const Bytes& apdu) {
        std::copy(apdu.begin(), apdu.end(), c.card.buffer.begin());
        try {
            c.card.SendBuffer(uint16_t(apdu.size()));
        } catch (const cardcomm::CommsException&) {
        }
        return Bytes(c.card.buffer.begin(), c.card.buffer.begin() + c.card.responseLength);
    };
    auto answer = [](const std::string& data) {
        Bytes a{0};
        a.insert(a.end(), data.begin(), data.end());
        return a;
    };
    EXPECT_EQ(send({0xC0, 0x18, 0x9C, 0x01, 0x00, 0x00, 0x00}), answer("ab"));
    EXPECT_EQ(send({0xC0, 0x18, 0x9A, 0x01, 0x00, 0x01, 0x00}), answer("xyz"));
    EXPECT_EQ(send({0xC0, 0x18, 0x9C, 0x01, 0x00, 0x12, 0x34}), answer(std::string(255, 'w')));
    EXPECT_EQ(send({0xC0, 0x18, 0x9C, 0x01, 0x00, 0x00, 0xFF}), answer(std::string(5, 'w')));
    EXPECT_EQ(send({0xC0, 0x18, 0x9C, 0x01, 0x00, 0x00, 0x05}), answer("last"));
    EXPECT_EQ(c.card.lastStatus, 0x9000);
    for (const Bytes& apdu : {Bytes{0xC0, 0x18, 0x9C, 0x01, 0x00, 0x00}, Bytes{0xC0, 0x18, 0x9C, 0x01, 0x00, 0x00, 0x00, 0x00}}) {
        EXPECT_EQ(send(apdu), Bytes{}) << apdu.size();
        EXPECT_EQ(c.card.lastStatus, 0x6700) << apdu.size();
    }
}
#endif
#endif

using cardtest::Words;

TEST(CardFileSystem, TerminalProgramsKeepFilesOnTheCardAcrossRuns)
{
    testsupport::TempFolder folder("card-files-run");
    std::string output;
    ASSERT_TRUE(CompileNothingImage(folder, output)) << output;
    // Compiles a terminal program and runs it against the card of prog.IMG, which quellaro
    // writes back after the run (-WC); the words it printed.
    auto run = [&](const std::string& name, const std::string& source) {
        return cardtest::Words(cardtest::RunTerminalProgram(folder, name, source, "prog.IMG"));
    };
    using Text = std::vector<std::string>;
    // Two records into a new card file; the card lists it.
    EXPECT_EQ(run("write", "ResetCard\n"
                           "Open \"@:REC\" For Binary As #1\n"
                           "Put #1, , \"alpha \"\n"
                           "Put #1, , \"beta  \"\n"
                           "Close #1\n"
                           "Print Dir(\"@:*\"); \" \"; Dir(\"@:*\", 1); \" \"; FileError\n"),
              (Text{"1", "REC", "0"}));
    // A card built again from the written-back image has it; reading past its end is
    // feReadError (8); after Kill it is gone.
    EXPECT_EQ(run("read", "ResetCard\n"
                          "Dim record As String * 6\n"
                          "Open \"@:REC\" For Binary As #1\n"
                          "Get #1, , record\n"
                          "Print record\n"
                          "Get #1, , record\n"
                          "Print record\n"
                          "Print FileError\n"
                          "Get #1, , record\n"
                          "Print FileError\n"
                          "Close #1\n"
                          "Kill \"@:REC\"\n"
                          "Print Dir(\"@:*\")\n"),
              (Text{"alpha", "beta", "0", "8", "0"}));
    EXPECT_EQ(run("gone", "ResetCard\n"
                          "Open \"@:REC\" For Input As #1\n"
                          "Print FileError; Dir(\"@:*\")\n"),
              (Text{"4", "0"}));
}

// A terminal program run by quellaro against the card of a compiled image, written back (-WC)
// after its last card command, a file operation: the written-back image holds nothing of the
// commands in the system area (0x8020-0x8164, the command buffer and the session bytes
// included), which is the compiled image's byte for byte; the file lives in the program's own
// data behind it: with a Close last (no answer data) and with a name of Dir last (a short
// answer, which moves into RAM). A Get of 60 bytes answers 61 bytes, too many for RAM: they stay
// in the command buffer while a resend may need them, and go before the next command of any
// class, here the card program's own. Images T and P (the ImageT. and ImageP. runs) keep that
// buffer in XRAM: there even the image written back right after the long Get is the compiled one.
TEST(CardFileSystem, AWrittenBackCardHoldsNoCommandInItsSystemArea)
{
    testsupport::TempFolder folder("card-files-writeback");
    std::string output;
    ASSERT_TRUE(CompileNothingImage(folder, output)) << output;
    const auto compiled = cardtest::EepromOfImageFile((folder.path / "prog.IMG").string());
    const struct {
        const char* name;
        const char* source;
    } programs[] = {
        {"close", "ResetCard\nOpen \"@:REC\" For Binary As #1\nPut #1, , \"alpha \"\nClose #1\n"},
        {"listing", "ResetCard\nOpen \"@:SEC\" For Binary As #1\nClose #1\nPrint Dir(\"@:*\", 1)\n"},
    };
    // The system-area addresses where the written-back image differs from the compiled one.
    auto differing = [&] {
        const auto written = cardtest::EepromOfImageFile((folder.path / "prog.IMG").string());
        std::vector<uint32_t> addresses;
        for (uint32_t a = 0x8020; a < 0x8165; ++a)
            if (!compiled.count(a) || !written.count(a) || compiled.at(a) != written.at(a))
                addresses.push_back(a);
        return addresses;
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        cardtest::RunTerminalProgram(folder, program.name, program.source, "prog.IMG");
        EXPECT_EQ(differing(), std::vector<uint32_t>{});
    }
    const std::string longGet = "Declare Command &H80 &H02 Nothing()\n"
                                "ResetCard\n"
                                "Dim record As String * 60\n"
                                "Open \"@:LNG\" For Binary As #1\n"
                                "Put #1, , record\n"
                                "Close #1\n"
                                "Open \"@:LNG\" For Binary As #1\n"
                                "Get #1, , record\n";
    cardtest::RunTerminalProgram(folder, "longget", longGet, "prog.IMG");
    EXPECT_EQ(differing().empty(), IsSorvik(cardtest::kFsTestVariant));
    cardtest::RunTerminalProgram(folder, "longcall", longGet + "Call Nothing()\n", "prog.IMG");
    EXPECT_EQ(differing(), std::vector<uint32_t>{});
    EXPECT_EQ(cardtest::Words(cardtest::RunTerminalProgram(folder, "check", "ResetCard\nPrint Dir(\"@:*\")\n", "prog.IMG")),
              (std::vector<std::string>{"3"}));
}

// On image C a long answer stays in the EEPROM command buffer for a resend, and the command that
// left it there is class 0xC0 with data, written into the buffer itself. At that command's end
// the buffer keeps the answer and nothing else: neither the command's header nor the tail of a
// longer answer before it. An ECHO answers its data from 0x8045, behind CLA INS P1 P2 Lc; a Get
// answers its status byte from RAM and its data from 0x8041. Each long answer follows an ECHO
// of 200 bytes (0x8045-0x810C).
TEST(CardFileSystem, ALongAnswerLeftInTheBufferIsAllThatStaysThere)
{
    if (!IsImageC(cardtest::kFsTestVariant))
        GTEST_SKIP() << "image C keeps such an answer in the EEPROM buffer and erases around it";
    const auto echo60 = FsPattern(60, 0x55);
    const auto file60 = FsPattern(60, 9);
    const struct {
        const char* what;
        std::function<void(FileCard&, int)> answer;
        uint16_t at;
        std::vector<uint8_t> data;
    } cases[] = {
        {"an ECHO of 60 bytes",
         [&](FileCard& c, int) {
             auto bytes = echo60;
             c.card.Echo(0, bytes, 60, 60);
             EXPECT_EQ(bytes, echo60);
         },
         0x8045, echo60},
        {"a Get of 60 bytes", [&](FileCard& c, int f) { EXPECT_EQ(c.Read(f, 60), file60); }, 0x8041, file60},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        FileCard c;
        c.Write("LONG", file60);
        const int f = c.card.OpenCardFile("LONG", kFsInput, 0);
        std::vector<uint8_t> echo200(200);
        for (size_t i = 0; i < echo200.size(); ++i)
            echo200[i] = uint8_t(0x30 + i);
        auto bytes = echo200;
        c.card.Echo(0, bytes, 200, 200);
        ASSERT_EQ(bytes, echo200);
        t.answer(c, f);
        std::vector<uint8_t> expected(0x8165 - 0x8040, 0xFF);
        std::copy(t.data.begin(), t.data.end(), expected.begin() + (t.at - 0x8040));
        std::vector<uint8_t> buffer;
        for (uint16_t a = 0x8040; a < 0x8165; ++a)
            buffer.push_back(c.BufferByte(a));
        EXPECT_EQ(buffer, expected);
    }
}

}  // namespace

// Files that the compiler places with a File Definition Section are files of the card: listed,
// read in one piece and across data blocks, and (with Write Unlock) written.
TEST(CardFileSystem, FilesOfTheCompiledSectionAreTheCards)
{
    const auto eeprom = CompiledEeprom("Dir \"\\\"\n"
                                       "  File \"GREET\"\n"
                                       "    \"Hello\"\n"
                                       "  File \"LONG\"\n"
                                       "    Write Unlock\n"
                                       "    Len = 4\n"
                                       "    &H41 As Byte (5), &H42 As Byte\n"
                                       "End Dir\n"
                                       "Command &H80 &H02 Nothing()\n"
                                       "End Command\n");
    ASSERT_TRUE(eeprom);
    FileCard c(*eeprom);
    EXPECT_EQ(c.card.CardDirCount("*"), 2);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "GREET");
    EXPECT_EQ(c.card.CardDirFile("*", 2), "LONG");
    const std::string hello = "Hello";
    EXPECT_EQ(c.ReadAll("GREET", 5), std::vector<uint8_t>(hello.begin(), hello.end()));
    // Six bytes in blocks of four: the read crosses from the first block into the second.
    EXPECT_EQ(c.ReadAll("LONG", 6), (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x41, 0x41, 0x42}));
    const int f = c.card.OpenCardFile("LONG", kBinary, 0);
    EXPECT_EQ(c.Read(f, 6).back(), 0x42);
    c.card.PutCardFile(f, std::vector<uint8_t>{0x43});
    c.card.CloseCardFile(f);
    EXPECT_EQ(c.ReadAll("LONG", 7), (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x41, 0x41, 0x42, 0x43}));
}

// The directories of a compiled section are the card's: entered, listed, their path, and kept
// whole (the write lock inherited from the root, 0xFF 0x01, refuses their removal).
TEST(CardFileSystem, DirectoriesOfTheCompiledSection)
{
    const auto eeprom = CompiledEeprom("Dir \"\\\"\n"
                                       "  Dir \"SUB\"\n"
                                       "    File \"IN\"\n"
                                       "      \"inner\"\n"
                                       "  End Dir\n"
                                       "End Dir\n"
                                       "Command &H80 &H02 Nothing()\n"
                                       "End Command\n");
    ASSERT_TRUE(eeprom);
    FileCard c(*eeprom);
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(FileError([&] { c.card.OpenCardFile("IN", kFsInput, 0); }), cardcomm::feFileNotFound);
    EXPECT_EQ(FileError([&] { c.card.EraseCardFile("SUB"); }), cardcomm::feAccessDenied);
    EXPECT_EQ(FileError([&] { c.card.OpenCardFile("SUB", kBinary, 0); }), cardcomm::feAccessDenied);
#ifdef CARDOS_FS_DIRS
    c.card.CardChDir("SUB");
    EXPECT_EQ(c.card.CardCurDir(), "\\SUB");
    EXPECT_EQ(c.card.CardDirFile("*", 1), "IN");
    const std::string inner = "inner";
    EXPECT_EQ(c.ReadAll("IN", 5), std::vector<uint8_t>(inner.begin(), inner.end()));
    c.card.CardChDir("..");
    EXPECT_EQ(FileError([&] { c.card.CardRmDir("SUB"); }), cardcomm::feAccessDenied);
    c.card.CardChDir("SUB");
    c.card.CardMkDir("NEW");
    c.card.CardRmDir("NEW");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
#endif
}

#if defined(CARDOS_FS_DIRS) && defined(CARDOS_FS_LOCKS)
// The locks and attributes of a compiled section as the card reports them: the root's write
// lock (0xFF 0x01) inherited where no lock is given, a file's own read and write locks, the
// custom-lock bit.
TEST(CardFileSystem, LocksOfTheCompiledSection)
{
    const auto eeprom = CompiledEeprom("Dir \"\\\"\n"
                                       "  File \"SECRET\"\n"
                                       "    Read Lock\n"
                                       "    Write Lock Key = 7, 3\n"
                                       "    \"abc\"\n"
                                       "  Dir \"SUB\"\n"
                                       "    Lock\n"
                                       "  End Dir\n"
                                       "End Dir\n"
                                       "Command &H80 &H02 Nothing()\n"
                                       "End Command\n");
    ASSERT_TRUE(eeprom);
    FileCard c(*eeprom);
    std::array<uint8_t, 7> locks{};
    c.card.GetCardFileLocks("SECRET", locks);
    EXPECT_EQ(locks, (std::array<uint8_t, 7>{0xFF, 0x01, 0x03, 0x07, 0x00, 0, 0}));
    EXPECT_EQ(c.card.GetCardFileAttr("SECRET"), 0x21);
    c.card.GetCardFileLocks("SUB", locks);
    EXPECT_EQ(locks, (std::array<uint8_t, 7>{0xFF, 0x00, 0xFF, 0x01, 0x81, 0, 0}));
    EXPECT_EQ(c.card.GetCardFileAttr("SUB"), 0x11);
    // A directory of the section is a directory of the card; its write lock refuses new locks.
    c.card.CardChDir("SUB");
    EXPECT_EQ(c.card.CardCurDir(), "\\SUB");
    EXPECT_EQ(FileError([&] { c.card.LockCardFile("\\SUB", 0x10, 0, 0); }), cardcomm::feAccessDenied);
}
#endif

#if defined(CARDOS_FS_TYPED) && defined(CARDOS_FS_LINES)
// Typed values and lines written by a terminal program's own file statements (Write #, Print #)
// into a card file and read back by its Input # and Line Input #: the card reads the typed
// layout the terminal writes (a type byte, then the value) and ends lines at line feeds.
TEST(CardFileSystem, TypedValuesAndLinesOfTerminalPrograms)
{
    testsupport::TempFolder folder("card-files-typed");
    std::string output;
    ASSERT_TRUE(CompileNothingImage(folder, output)) << output;
    EXPECT_EQ(Words(cardtest::RunTerminalProgram(folder, "typed", cardtest::kTypedValuesProgram, "prog.IMG")),
              cardtest::TypedValuesPrinted());
}
#endif
