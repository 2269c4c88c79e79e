// The terminal's card-file calls (machine::SelvandorInterface) against an emulated card on one
// reader, with the helpers the card file-system tests of every card share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"

namespace cardtest {

// Open-mode bytes: the mode in the high nibble (3 Input, 4 Output, 2 Binary), the access in
// bits 2-3.
constexpr uint8_t kFsInput = 0x34, kFsOutput = 0x48, kFsBinary = 0x2C;

// The file error that `action` raises, 0 when it raises none.
inline int FileError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const cardcomm::FileException& e) {
        return e.code;
    }
    return 0;
}

inline std::vector<uint8_t> FsPattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + 7 * i);
    return bytes;
}

// The terminal's card interface with the reader entered under `readerNumber` and the card reset;
// files written and read in pieces of 200 bytes.
struct FileCardTerminal {
    FileCardTerminal(int readerNumber, std::unique_ptr<ChipCardReader> owned)
    {
        reader = owned.get();
        card.EnterReader(readerNumber, std::move(owned));
        card.readerNumber = readerNumber;
        card.ResetCard();
    }

    std::vector<uint8_t> Read(int number, size_t n)
    {
        std::vector<uint8_t> out(n);
        card.ReadCardFile(number, out);
        return out;
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const int f = card.OpenCardFile(name, kFsOutput, 0);
        for (size_t at = 0; at < bytes.size(); at += 200)
            card.PutCardFile(f, std::span(bytes).subspan(at, std::min<size_t>(200, bytes.size() - at)));
        card.CloseCardFile(f);
    }
    std::vector<uint8_t> ReadAll(const std::string& name, size_t n)
    {
        const int f = card.OpenCardFile(name, kFsInput, 0);
        std::vector<uint8_t> out;
        for (size_t at = 0; at < n; at += 200) {
            const auto part = Read(f, std::min<size_t>(200, n - at));
            out.insert(out.end(), part.begin(), part.end());
        }
        card.CloseCardFile(f);
        return out;
    }

    // A raw command: the answer data (the status byte first).
    std::vector<uint8_t> Raw(const std::vector<uint8_t>& apdu)
    {
        std::copy(apdu.begin(), apdu.end(), card.buffer.begin());
        card.SendBuffer(uint16_t(apdu.size()));
        return std::vector<uint8_t>(card.buffer.begin(), card.buffer.begin() + card.responseLength);
    }

    machine::SelvandorInterface card;
    ChipCardReader* reader = nullptr;
};

// LOGS made in the root and 2026 in it, the data file DAY (`day`, 40 bytes) in 2026: ".." is the
// parent; the root has none and stays; a lone backslash is the root; a leading backslash names
// from the root; an empty name keeps the current directory. The root is current at the end.
inline void ExpectDirectoriesToNest(FileCardTerminal& c, const std::vector<uint8_t>& day)
{
    EXPECT_EQ(c.card.CardCurDir(), "\\");
    c.card.CardMkDir("LOGS");
    c.card.CardChDir("LOGS");
    EXPECT_EQ(c.card.CardCurDir(), "\\LOGS");
    c.card.CardMkDir("2026");
    c.card.CardChDir("2026");
    EXPECT_EQ(c.card.CardCurDir(), "\\LOGS\\2026");
    c.Write("DAY", day);
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "DAY");

    // ".." is the parent; the root has none and stays; a lone backslash is the root.
    c.card.CardChDir("..");
    EXPECT_EQ(c.card.CardCurDir(), "\\LOGS");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "2026");
    EXPECT_EQ(FileError([&] { c.card.OpenCardFile("DAY", kFsInput, 0); }), cardcomm::feFileNotFound);
    c.card.CardChDir("..");
    EXPECT_EQ(c.card.CardCurDir(), "\\");
    c.card.CardChDir("..");
    EXPECT_EQ(c.card.CardCurDir(), "\\");
    EXPECT_EQ(c.card.CardDirFile("*", 1), "LOGS");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    c.card.CardChDir("LOGS");
    c.card.CardChDir("2026");
    EXPECT_EQ(c.ReadAll("DAY", 40), day);
    c.card.CardChDir("\\");
    EXPECT_EQ(c.card.CardCurDir(), "\\");
    // A leading backslash names from the root; an empty name keeps the current directory.
    c.card.CardChDir("\\LOGS");
    c.card.CardChDir("");
    EXPECT_EQ(c.card.CardCurDir(), "\\LOGS");
    c.card.CardChDir("\\..");
    EXPECT_EQ(c.card.CardCurDir(), "\\");
}

// A directory may not be renamed into itself or below it: from \A\B, the name \A renamed to A
// (its new parent B, a child of A) and, from \A, to X (its new parent A itself) are refused with
// feRecursiveRename and leave the tree as it was, reachable from the root. A rename that moves
// the directory elsewhere, a sibling name or into another directory, still works. The root is
// current at the end.
inline void ExpectRecursiveRenameRefused(FileCardTerminal& c)
{
    c.card.CardMkDir("A");
    c.card.CardChDir("A");
    c.card.CardMkDir("B");
    c.card.CardChDir("B");
    EXPECT_EQ(FileError([&] { c.card.RenameCardFile("\\A", "A"); }), cardcomm::feRecursiveRename);
    c.card.CardChDir("..");
    EXPECT_EQ(FileError([&] { c.card.RenameCardFile("\\A", "X"); }), cardcomm::feRecursiveRename);
    EXPECT_EQ(c.card.CardCurDir(), "\\A");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "B");
    c.card.CardChDir("\\");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "A");
    c.card.CardChDir("A");
    c.card.CardChDir("B");
    EXPECT_EQ(c.card.CardCurDir(), "\\A\\B");

    // A sibling name, then into another directory of the root.
    c.card.CardChDir("\\");
    c.card.RenameCardFile("A", "C");
    EXPECT_EQ(c.card.CardDirFile("*", 1), "C");
    c.card.CardMkDir("D");
    c.card.CardChDir("D");
    c.card.RenameCardFile("\\C", "C");
    c.card.CardChDir("C");
    c.card.CardChDir("B");
    EXPECT_EQ(c.card.CardCurDir(), "\\D\\C\\B");
    c.card.CardChDir("\\");
    EXPECT_EQ(c.card.CardDirCount("*"), 1);
    EXPECT_EQ(c.card.CardDirFile("*", 1), "D");
}

// The refusals of the directory operations, on a card whose root holds FULL (with INNER in it),
// the data file FILE and EMPTY, the current directory.
inline void ExpectDirectoryRefusals(FileCardTerminal& c)
{
    const struct {
        const char* what;
        std::function<void()> action;
        int error;
    } cases[] = {
        {"MkDir of a name in use", [&] { c.card.CardMkDir("\\FULL"); }, cardcomm::feFileAlreadyExists},
        {"MkDir without a name", [&] { c.card.CardMkDir(""); }, cardcomm::feBadFilename},
        {"MkDir of the root", [&] { c.card.CardMkDir("\\"); }, cardcomm::feBadFilename},
        {"MkDir of a path", [&] { c.card.CardMkDir("\\FULL\\X"); }, cardcomm::feBadFilename},
        {"MkDir of a pattern", [&] { c.card.CardMkDir("*X"); }, cardcomm::feBadFilename},
        {"ChDir to a missing directory", [&] { c.card.CardChDir("NONE"); }, cardcomm::feFileNotFound},
        {"ChDir to a data file", [&] { c.card.CardChDir("\\FILE"); }, cardcomm::feFileNotFound},
        {"RmDir of a directory with entries", [&] { c.card.CardRmDir("\\FULL"); }, cardcomm::feAccessDenied},
        {"RmDir of the current directory", [&] { c.card.CardRmDir("\\EMPTY"); }, cardcomm::feAccessDenied},
        {"RmDir of a data file", [&] { c.card.CardRmDir("\\FILE"); }, cardcomm::feFileNotFound},
        {"RmDir of the root", [&] { c.card.CardRmDir("\\"); }, cardcomm::feFileNotFound},
        {"RmDir of a missing directory", [&] { c.card.CardRmDir("NONE"); }, cardcomm::feFileNotFound},
        // A directory entry has no length and no data blocks: it is neither opened nor erased.
        {"Output of a directory", [&] { c.card.OpenCardFile("\\FULL", kFsOutput, 0); }, cardcomm::feAccessDenied},
        {"Input of a directory", [&] { c.card.OpenCardFile("\\FULL", kFsInput, 0); }, cardcomm::feAccessDenied},
        {"EraseFile of a directory", [&] { c.card.EraseCardFile("\\FULL"); }, cardcomm::feAccessDenied},
    };
    for (const auto& t : cases)
        EXPECT_EQ(FileError(t.action), t.error) << t.what;
    EXPECT_EQ(c.card.CardCurDir(), "\\EMPTY");
}

// "." and ".." name the current directory and its parent, so an entry of either name could
// never be reached: on a card whose root holds the data file FILE (one byte, 1) and the directory
// DIR, MkDir, an open that makes a file and RenameFile refuse them as new names (feBadFilename);
// `unchanged` then checks that nothing was made or changed. Dots beside other bytes, or three of
// them, are a name like any other.
inline void ExpectOneOrTwoDotsToBeNoNewName(FileCardTerminal& c, const std::function<void()>& unchanged)
{
    const struct {
        const char* what;
        std::function<void()> action;
    } refused[] = {
        {"MkDir .", [&] { c.card.CardMkDir("."); }},
        {"MkDir ..", [&] { c.card.CardMkDir(".."); }},
        {"MkDir \\..", [&] { c.card.CardMkDir("\\.."); }},
        {"Output .", [&] { c.card.OpenCardFile(".", kFsOutput, 0); }},
        {"Output ..", [&] { c.card.OpenCardFile("..", kFsOutput, 0); }},
        {"Binary \\.", [&] { c.card.OpenCardFile("\\.", kFsBinary, 0); }},
        {"a file renamed ..", [&] { c.card.RenameCardFile("FILE", ".."); }},
        {"a file renamed .", [&] { c.card.RenameCardFile("FILE", "."); }},
        {"a directory renamed \\..", [&] { c.card.RenameCardFile("DIR", "\\.."); }},
        {"a directory renamed .", [&] { c.card.RenameCardFile("DIR", "."); }},
    };
    for (const auto& t : refused)
        EXPECT_EQ(FileError(t.action), cardcomm::feBadFilename) << t.what;
    unchanged();

    // Three dots, a dot in front of or behind a letter, two dots in front of one.
    c.card.CardMkDir("...");
    c.card.CardChDir("...");
    EXPECT_EQ(c.card.CardCurDir(), "\\...");
    c.Write(".A", {2});
    c.card.RenameCardFile(".A", "A.");
    c.card.RenameCardFile("\\FILE", "..F");
    c.card.CardChDir("..");
    EXPECT_EQ(c.card.CardCurDir(), "\\");
    EXPECT_EQ(c.card.CardDirFile("*", 1), "DIR");
    EXPECT_EQ(c.card.CardDirFile("*", 2), "...");
    c.card.CardChDir("...");
    EXPECT_EQ(c.card.CardDirFile("*", 1), "..F");  // the entries keep their order of creation
    EXPECT_EQ(c.card.CardDirFile("*", 2), "A.");
    EXPECT_EQ(c.ReadAll("..F", 1), std::vector<uint8_t>{1});
}

// Up to 254 bytes of path (a string): two names of 100 and one of 51 behind their backslashes;
// a directory one deeper, or with a longer last name, has a path too long (feNameTooLong).
inline void ExpectTheCurrentPathToFitOneAnswer(FileCardTerminal& c)
{
    const std::string a(100, 'A'), b(100, 'B'), last(51, 'C');
    for (const auto& name : {a, b, last}) {
        c.card.CardMkDir(name);
        c.card.CardChDir(name);
    }
    EXPECT_EQ(c.card.CardCurDir(), "\\" + a + "\\" + b + "\\" + last);
    c.card.CardMkDir("D");
    c.card.CardChDir("D");
    EXPECT_EQ(FileError([&] { c.card.CardCurDir(); }), cardcomm::feNameTooLong);
    c.card.CardChDir("..");
    c.card.CardChDir("..");
    c.card.CardMkDir(last + "C");
    c.card.CardChDir(last + "C");
    EXPECT_EQ(FileError([&] { c.card.CardCurDir(); }), cardcomm::feNameTooLong);
    c.card.CardChDir("..");
    EXPECT_EQ(c.card.CardCurDir(), "\\" + a + "\\" + b);
}

// Lines end at a line feed; carriage returns and line feeds at their end are dropped; a line of
// more than 255 bytes comes in pieces of 255; nothing left is feReadError. ReadLine (C0 18 9C)
// of the first handle, the file TEXT open for Input there.
inline void ExpectLinesToBeRead(FileCardTerminal& c)
{
    using Bytes = std::vector<uint8_t>;
    const std::string text = "ab\r\n\ncd\r\r" + std::string(300, 'x') + "\nlast";
    c.Write("TEXT", Bytes(text.begin(), text.end()));
    const int l = c.card.OpenCardFile("TEXT", kFsInput, 0);
    auto line = [](const std::string& expected) {
        Bytes answer{0};
        answer.insert(answer.end(), expected.begin(), expected.end());
        return answer;
    };
    const Bytes readLine{0xC0, 0x18, 0x9C, 0x01, 0x00};
    EXPECT_EQ(c.Raw(readLine), line("ab"));
    EXPECT_EQ(c.Raw(readLine), line(""));
    EXPECT_EQ(c.Raw(readLine), line("cd\r\r" + std::string(251, 'x')));
    EXPECT_EQ(c.Raw(readLine), line(std::string(49, 'x')));
    EXPECT_EQ(c.Raw(readLine), line("last"));
    EXPECT_EQ(c.Raw(readLine), Bytes{cardcomm::feReadError});
    EXPECT_TRUE(c.card.CardFileEof(l));
}

// Typed items (C0 18 98 ReadLong, 99 ReadSingle, 9A ReadString, 9B ReadBlock) of the first
// handle: each number type as a Long and as a Single, a Single beyond the Long range, strings of
// both length forms, items of the wrong type or cut short (feReadError, the position kept) and a
// text longer than an answer (feRecordTooLong).
inline void ExpectTypedItemsToBeRead(FileCardTerminal& c)
{
    // Typed items laid out as the terminal writes them (a type byte, then the big-endian value),
    // each read by the sub-command in front of it; the answers worked out by hand (Singles:
    // -1 = BF800000, -2.75 = C0300000, 2^31 = 4F000000, -2147483520 = CEFFFFFF, 0.5 = 3F000000,
    // 255 = 437F0000; 16777219 lies halfway between 2^24 + 2 = 4B800001 and 2^24 + 4 = 4B800002
    // and goes to the even one; 16777215 = 4B7FFFFF).
    const std::vector<uint8_t> items{0x01, 0xC8,                    // 200
                                     0x02, 0xFF, 0xFF,              // -1
                                     0x03, 0x00, 0x00, 0x9C, 0x40,  // 40000
                                     0x04, 0xC0, 0x30, 0x00, 0x00,  // -2.75
                                     0x04, 0x4F, 0x00, 0x00, 0x00,  // 2^31
                                     0x04, 0xCE, 0xFF, 0xFF, 0xFF,  // -2147483520
                                     0x04, 0x3F, 0x00, 0x00, 0x00,  // 0.5
                                     0x01, 0xFF,                    // 255 (unsigned)
                                     0x03, 0x01, 0x00, 0x00, 0x03,  // 16777219
                                     0x04, 0x4B, 0x7F, 0xFF, 0xFF,  // 16777215
                                     0x05, 0x03, 'a', 'b', 'c',     // "abc"
                                     0x06, 0x00, 0x02, 'h', 'i',    // "hi"
                                     0x07, 0x00,                    // no type
                                     0x02, 0x80};                   // cut short
    c.Write("ITEMS", items);
    const int f = c.card.OpenCardFile("ITEMS", kFsInput, 0);
    using Bytes = std::vector<uint8_t>;
    // A raw command on the card's handle of the first open file: the status byte and the data.
    auto command = [&](uint8_t p1, uint8_t le) { return c.Raw({0xC0, 0x18, p1, 0x01, le}); };
    const struct {
        uint8_t p1, le;
        Bytes answer;
    } reads[] = {
        {0x98, 5, {0, 0x00, 0x00, 0x00, 0xC8}},
        {0x99, 5, {0, 0xBF, 0x80, 0x00, 0x00}},
        {0x98, 5, {0, 0x00, 0x00, 0x9C, 0x40}},
        {0x98, 5, {0, 0xFF, 0xFF, 0xFF, 0xFE}},
        {0x98, 5, {cardcomm::feReadError}},  // beyond the Long range: the position stays
        {0x9A, 0, {cardcomm::feReadError}},  // a number is no string
        {0x99, 5, {0, 0x4F, 0x00, 0x00, 0x00}},
        {0x98, 5, {0, 0x80, 0x00, 0x00, 0x80}},
        {0x98, 5, {0, 0x00, 0x00, 0x00, 0x00}},
        {0x99, 5, {0, 0x43, 0x7F, 0x00, 0x00}},
        {0x99, 5, {0, 0x4B, 0x80, 0x00, 0x02}},
        {0x98, 5, {0, 0x00, 0xFF, 0xFF, 0xFF}},
        {0x98, 5, {cardcomm::feReadError}},  // a string is no number
        {0x9B, 2, {cardcomm::feReadError}},  // a block of another length
        {0x9B, 3, {0, 'a', 'b', 'c'}},
        {0x9A, 0, {0, 'h', 'i'}},
        {0x99, 5, {cardcomm::feReadError}},
        {0x9A, 0, {cardcomm::feReadError}},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(command(r.p1, r.le), r.answer) << &r - reads;
    }
    c.card.SetCardFilepos(f, uint32_t(items.size() - 1));
    EXPECT_EQ(command(0x98, 5), Bytes{cardcomm::feReadError});  // 02 80: too short
    EXPECT_EQ(c.card.GetCardFilepos(f), uint32_t(items.size() - 1));
    c.card.CloseCardFile(f);

    // A text longer than an answer: feRecordTooLong; one of 255 bytes fits.
    auto longText = Bytes{0x06, 0x01, 0x2C};
    longText.resize(3 + 300, 'L');
    longText.insert(longText.end(), {0x05, 0xFF});
    longText.resize(longText.size() + 255, 'M');
    c.Write("LONG", longText);
    const int g = c.card.OpenCardFile("LONG", kFsInput, 0);
    EXPECT_EQ(command(0x9A, 0), Bytes{cardcomm::feRecordTooLong});
    c.card.SetCardFilepos(g, 304);
    auto m = Bytes(256, 'M');
    m[0] = 0;
    EXPECT_EQ(command(0x9A, 0), m);
    c.card.CloseCardFile(g);
}

// A terminal program that writes typed values and lines into the card file TYPED with its own
// file statements (Write #, Print #) and reads them back (Input #, Line Input #), and the words it
// prints: the card reads the typed layout the terminal writes (a type byte, then the value) and
// ends lines at line feeds. 200 (type 1), -1 (type 2), 40000 (type 3), -2.75 (type 4: as a Long
// -2, the fraction dropped toward zero), 40000 read as a Single (printed "%#.7G": 40000.00), a
// string (type 5), a string where a number is wanted (feReadError 8, the position stays; a file
// number in a variable starts each statement's input anew), then lines: one with CR LF, and
// nothing left (feReadError, an empty line).
inline constexpr const char* kTypedValuesProgram =
    "ResetCard\n"
    "Dim a As Long, b As Long, c As Long, d As Long, s As Single\n"
    "Dim t As String, l As String, f As Integer\n"
    "f = 1\n"
    "Open \"@:TYPED\" For Output As #1\n"
    "Write #1, 200, -1, 40000, -2.75, 40000, \"hi there\", \"x\"\n"
    "Print #1, \"first line\"\n"
    "Print #1, \"second\"; Chr$(13)\n"
    "Close #1\n"
    "Open \"@:TYPED\" For Input As #1\n"
    "Input #f, a, b, c, d, s, t\n"
    "Print a; b; c; d; s; t; FileError\n"
    "Input #f, a\n"
    "Print FileError\n"
    "Input #f, t\n"
    "Print t\n"
    "Line Input #1, l\n"
    "Print \"[\"; l; \"]\"\n"
    "Line Input #1, l\n"
    "Print \"[\"; l; \"]\"; Len(l)\n"
    "Line Input #1, l\n"
    "Print \"[\"; l; \"]\"\n"
    "Close #1\n";
inline std::vector<std::string> TypedValuesPrinted()
{
    return {"200",  "-1", "40000", "-2",     "40000.00", "hi", "there", "0",
            "8",    "x",  "[first", "line]", "[second]", "6",  "[]"};
}

// The lock state of a name (GetLocks): read lock, write lock (key byte, lock byte), attributes, two
// zeros.
inline std::vector<uint8_t> Locks(FileCardTerminal& c, const std::string& name)
{
    std::array<uint8_t, 7> locks{};
    c.card.GetCardFileLocks(name, locks);
    return {locks.begin(), locks.end()};
}

// GetLocks and GetAttr of a data file and a directory; LockFile by the statements' lock bytes; a
// closed write lock refuses every change and a new lock; lock mode 3 is refused, also when a
// terminal sends it anyway (to the fresh card d).
inline void ExpectLocksAndAttributes(FileCardTerminal& c, FileCardTerminal& d)
{
    c.Write("DATA", {1, 2, 3});
    c.card.CardMkDir("DIR");
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(Locks(c, "DATA"), (Bytes{0xFF, 0x00, 0xFF, 0x00, 0x00, 0, 0}));
    EXPECT_EQ(Locks(c, "DIR"), (Bytes{0xFF, 0x00, 0xFF, 0x00, 0x80, 0, 0}));
    // As a terminal file system: 0x20 a file, 0x10 a directory, 0x01 read-only.
    EXPECT_EQ(c.card.GetCardFileAttr("DATA"), 0x20);
    EXPECT_EQ(c.card.GetCardFileAttr("DIR"), 0x10);

    // The lock byte of the statements: bit 2 the read lock, bit 3 the write lock, neither both;
    // bit 4 unlocks; bits 0-1 the number of keys (0: locked without key, the data ignored).
    c.card.LockCardFile("DATA", 0x04, 0, 0);  // Read Lock
    EXPECT_EQ(Locks(c, "DATA"), (Bytes{0xFF, 0x01, 0xFF, 0x00, 0x00, 0, 0}));
    c.card.LockCardFile("DATA", 0x14, 0, 0);  // Read Unlock
    c.card.LockCardFile("DATA", 0x0A, 0x03, 0x05);  // Write Lock Key = 3, 5
    EXPECT_EQ(Locks(c, "DATA"), (Bytes{0xFF, 0x00, 0x03, 0x05, 0x00, 0, 0}));
    EXPECT_EQ(c.card.GetCardFileAttr("DATA"), 0x21);
    c.card.LockCardFile("DIR", uint16_t(0xFF01));  // Lock: both, the data bytes ignored
    EXPECT_EQ(Locks(c, "\\DIR"), (Bytes{0xFF, 0x01, 0xFF, 0x01, 0x80, 0, 0}));
    EXPECT_EQ(c.card.GetCardFileAttr("DIR"), 0x11);

    // A closed write lock refuses every change, a new lock as well (no key opens it); reading
    // goes on.
    const struct {
        const char* what;
        std::function<void()> action;
        int error;
    } cases[] = {
        {"Output", [&] { c.card.OpenCardFile("DATA", kFsOutput, 0); }, cardcomm::feAccessDenied},
        {"Put", [&] { c.card.PutCardFile(c.card.OpenCardFile("DATA", kFsBinary, 0), std::vector<uint8_t>{9}); },
         cardcomm::feAccessDenied},
        {"EraseFile", [&] { c.card.EraseCardFile("DATA"); }, cardcomm::feAccessDenied},
        {"RenameFile", [&] { c.card.RenameCardFile("DATA", "X"); }, cardcomm::feAccessDenied},
        {"LockFile", [&] { c.card.LockCardFile("DATA", 0x10, 0, 0); }, cardcomm::feAccessDenied},
        {"RmDir", [&] { c.card.CardRmDir("DIR"); }, cardcomm::feAccessDenied},
        {"lock mode 3", [&] { c.card.LockCardFile("DIR", 3, 0xFF, 0x00); }, cardcomm::feBadParameter},
        {"GetLocks of a missing file", [&] { Locks(c, "NONE"); }, cardcomm::feFileNotFound},
        {"LockFile of a missing file", [&] { c.card.LockCardFile("NONE", 0x10, 0, 0); },
         cardcomm::feFileNotFound},
    };
    for (const auto& t : cases)
        EXPECT_EQ(FileError(t.action), t.error) << t.what;
    c.card.CloseAllCardFiles();
    EXPECT_EQ(c.ReadAll("DATA", 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(Locks(c, "DATA"), (Bytes{0xFF, 0x00, 0x03, 0x05, 0x00, 0, 0}));

    // Lock mode 3 from a terminal that sends it anyway: the card refuses it too (on the fresh
    // card d).
    d.card.CardMkDir("DIR");
    const std::vector<uint8_t> apdu{0xC0, 0x18, 0xA7, 0x03, 0x05, 0xFF, 0x01, 'D', 'I', 'R', 0x01};
    std::copy(apdu.begin(), apdu.end(), d.card.buffer.begin());
    d.card.SendBuffer(uint16_t(apdu.size()));
    ASSERT_EQ(d.card.responseLength, 1);
    EXPECT_EQ(d.card.buffer[0], cardcomm::feBadParameter);
    EXPECT_EQ(Locks(d, "DIR"), (Bytes{0xFF, 0x00, 0xFF, 0x00, 0x80, 0, 0}));
}

// The lock byte as C0 18 A7 P2, with the two data bytes k1 k2, on a new file each (after a first
// lock byte where the row has one); the pairs worked out from the byte: bit 2 the read lock, bit 3
// the write lock, neither or both bits both locks; bit 4 unlocks (FF 00) whatever the key count;
// else key count 0 locks without key (FF 01), 1 gives k1 k1, 2 k1 k2 as sent, 3 is
// feBadParameter and changes nothing. The data bytes count only for the keys they carry.
inline void ExpectLockBytesToChoosePairs(FileCardTerminal& c)
{
    using Bytes = std::vector<uint8_t>;
    const struct {
        int first;  // a lock byte sent before, without data (-1: none)
        uint8_t p2, k1, k2;
        int error;
        Bytes pairs;  // read lock, write lock
    } rows[] = {
        {-1, 0x00, 0x12, 0x34, 0, {0xFF, 0x01, 0xFF, 0x01}},
        {-1, 0x04, 0x12, 0x34, 0, {0xFF, 0x01, 0xFF, 0x00}},
        {-1, 0x08, 0x00, 0x00, 0, {0xFF, 0x00, 0xFF, 0x01}},
        {-1, 0x0C, 0x00, 0x00, 0, {0xFF, 0x01, 0xFF, 0x01}},
        {-1, 0x05, 0x07, 0x00, 0, {0x07, 0x07, 0xFF, 0x00}},
        {-1, 0x05, 0x07, 0x99, 0, {0x07, 0x07, 0xFF, 0x00}},
        {-1, 0x09, 0xFF, 0x00, 0, {0xFF, 0x00, 0xFF, 0xFF}},
        {-1, 0x01, 0x80, 0x00, 0, {0x80, 0x80, 0x80, 0x80}},
        {-1, 0x0D, 0x00, 0x00, 0, {0x00, 0x00, 0x00, 0x00}},
        {-1, 0x0E, 0x03, 0x07, 0, {0x03, 0x07, 0x03, 0x07}},
        {-1, 0x06, 0x09, 0xFF, 0, {0x09, 0xFF, 0xFF, 0x00}},
        {-1, 0x0A, 0xFA, 0x04, 0, {0xFF, 0x00, 0xFA, 0x04}},
        {-1, 0x02, 0xFF, 0x00, 0, {0xFF, 0x00, 0xFF, 0x00}},
        {0x04, 0x14, 0x00, 0x00, 0, {0xFF, 0x00, 0xFF, 0x00}},
        {0x04, 0x11, 0x05, 0x05, 0, {0xFF, 0x00, 0xFF, 0x00}},
        {0x04, 0x13, 0x05, 0x05, 0, {0xFF, 0x00, 0xFF, 0x00}},
        {0x04, 0x18, 0x00, 0x00, 0, {0xFF, 0x01, 0xFF, 0x00}},
        {0x04, 0x10, 0x00, 0x00, 0, {0xFF, 0x00, 0xFF, 0x00}},
        {0x04, 0x07, 0x05, 0x06, cardcomm::feBadParameter, {0xFF, 0x01, 0xFF, 0x00}},
        {-1, 0x03, 0x05, 0x06, cardcomm::feBadParameter, {0xFF, 0x00, 0xFF, 0x00}},
        {-1, 0x0F, 0x05, 0x06, cardcomm::feBadParameter, {0xFF, 0x00, 0xFF, 0x00}},
        {0x08, 0x18, 0x00, 0x00, cardcomm::feAccessDenied, {0xFF, 0x00, 0xFF, 0x01}},
    };
    // C0 18 A7 P2 Lc k1 k2 "Ln" Le 1: the status byte of the answer.
    auto lock = [&](const std::string& name, uint8_t p2, uint8_t k1, uint8_t k2) {
        std::vector<uint8_t> apdu{0xC0, 0x18, 0xA7, p2, uint8_t(2 + name.size()), k1, k2};
        apdu.insert(apdu.end(), name.begin(), name.end());
        apdu.push_back(0x01);
        std::copy(apdu.begin(), apdu.end(), c.card.buffer.begin());
        c.card.SendBuffer(uint16_t(apdu.size()));
        EXPECT_EQ(c.card.responseLength, 1) << name;
        return int(c.card.buffer[0]);
    };
    int n = 0;
    for (const auto& r : rows) {
        const std::string name = "L" + std::to_string(++n);
        c.Write(name, {1, 2});
        if (r.first >= 0) {
            ASSERT_EQ(lock(name, uint8_t(r.first), 0, 0), 0) << name;
        }
        EXPECT_EQ(lock(name, r.p2, r.k1, r.k2), r.error) << name;
        Bytes expected = r.pairs;
        expected.insert(expected.end(), {0x00, 0, 0});
        EXPECT_EQ(Locks(c, name), expected) << name;
    }
}

// A closed read lock refuses every open that reads (Input, Random, Binary for reading) and every
// read of the data, whatever the open; a pair other than FF 00 and FF 01 opens inside a
// command-encryption session under the key of its key byte or of its lock byte. The card c holds
// the DES keys 1 (1, 2, ..., 8) and 2 (8, 7, ..., 1); the rows run in order on it, each outside a
// session (key 0) or in a session under its key, and give the status byte of the raw command that
// each sends last.
inline void ExpectReadLocksAndKeyedLocks(FileCardTerminal& c)
{
    const uint8_t key1[8] = {1, 2, 3, 4, 5, 6, 7, 8}, key2[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    c.card.autoEncryption = true;
    c.card.SetKey(1, key1, 8, 0);
    c.card.SetKey(2, key2, 8, 0);
    using Bytes = std::vector<uint8_t>;
    // C0 18 P1 P2 with data and Le: the status byte of the answer, the data behind it in `data`.
    Bytes data;
    auto raw = [&](uint8_t p1, uint8_t p2, const Bytes& in, uint8_t le) {
        Bytes apdu{0xC0, 0x18, p1, p2};
        if (!in.empty()) {
            apdu.push_back(uint8_t(in.size()));
            apdu.insert(apdu.end(), in.begin(), in.end());
        }
        apdu.push_back(le);
        std::copy(apdu.begin(), apdu.end(), c.card.buffer.begin());
        c.card.SendBuffer(uint16_t(apdu.size()));
        EXPECT_GE(c.card.responseLength, 1);
        data.assign(c.card.buffer.begin() + 1, c.card.buffer.begin() + c.card.responseLength);
        return int(c.card.buffer[0]);
    };
    // Open (record length 0) and the handle kept: the status byte.
    int handle = 0;
    auto open = [&](const std::string& name, uint8_t mode) {
        Bytes in{0, 0};
        in.insert(in.end(), name.begin(), name.end());
        const int status = raw(0x89, mode, in, 2);  // the answer 00, handle
        handle = status == 0 && data.size() == 2 ? data[1] : 0;
        return status;
    };
    auto close = [&] { return raw(0x8A, uint8_t(handle), {}, 1); };
    auto lock = [&](const std::string& name, uint8_t p2, uint8_t k1, uint8_t k2) {
        Bytes in{k1, k2};
        in.insert(in.end(), name.begin(), name.end());
        return raw(0xA7, p2, in, 1);
    };
    // One byte put at the start of the file through a Binary open: the status of the Put.
    auto put = [&](const std::string& name, uint8_t byte) {
        EXPECT_EQ(open(name, kFsBinary), 0) << name;
        const int status = raw(0x93, uint8_t(handle), {byte}, 1);
        close();
        return status;
    };
    // A Get of one byte from the start of the file opened in the mode: the status of the Get.
    auto getFromStart = [&](const std::string& name, uint8_t mode) {
        EXPECT_EQ(open(name, mode), 0) << name;
        EXPECT_EQ(raw(0x8F, uint8_t(handle), {0, 0, 0, 1}, 1), 0) << name;
        const int status = raw(0x91, uint8_t(handle), {}, 1);
        close();
        return status;
    };
    constexpr uint8_t kRandom = 0x5C, kBinaryRead = 0x24, kBinaryWrite = 0x28, kAppend = 0x68;
    c.Write("R", {1, 2, 3});
    c.Write("W", {4, 5, 6});
    c.Write("K", {7, 8});
    c.Write("X", {9});
    ASSERT_EQ(lock("R", 0x04, 0, 0), 0);        // read lock FF 01
    ASSERT_EQ(lock("W", 0x09, 0x01, 0x00), 0);  // write lock 01 01
    ASSERT_EQ(lock("K", 0x0A, 0x03, 0x02), 0);  // write lock 03 02
    ASSERT_EQ(lock("X", 0x08, 0, 0), 0);        // write lock FF 01

    const struct {
        const char* what;
        uint8_t key;  // the session key, 0 none
        std::function<int()> action;
        int status;
    } rows[] = {
        {"Input of R", 0, [&] { return open("R", kFsInput); }, cardcomm::feAccessDenied},
        {"Random of R", 0, [&] { return open("R", kRandom); }, cardcomm::feAccessDenied},
        {"Binary read of R", 0, [&] { return open("R", kBinaryRead); }, cardcomm::feAccessDenied},
        {"Input of R, key 1", 1, [&] { return open("R", kFsInput); }, cardcomm::feAccessDenied},
        // A Binary open for writing or an Append open does not read; reading through it does.
        {"Get after a Binary write open of R", 0, [&] { return getFromStart("R", kBinaryWrite); },
         cardcomm::feAccessDenied},
        {"Get from the start of R after Append", 0, [&] { return getFromStart("R", kAppend); },
         cardcomm::feAccessDenied},
        {"Output of R", 0,
         [&] {
             const int status = open("R", kFsOutput);
             close();
             return status;
         },
         0},
        // Write lock 01 01: key 1 alone opens it.
        {"Output of W", 0, [&] { return open("W", kFsOutput); }, cardcomm::feAccessDenied},
        {"Output of W, key 2", 2, [&] { return open("W", kFsOutput); }, cardcomm::feAccessDenied},
        {"Put into W, key 1", 1, [&] { return put("W", 0x44); }, 0},
        {"Unlock of W, key 1", 1, [&] { return lock("W", 0x18, 0, 0); }, 0},
        {"Put into W unlocked", 0, [&] { return put("W", 0x55); }, 0},
        // Write lock 03 02: key 2 opens it by its lock byte.
        {"EraseFile K, key 1", 1, [&] { return raw(0x86, 0, {'K'}, 1); }, cardcomm::feAccessDenied},
        {"LockFile K, key 2", 2, [&] { return lock("K", 0x09, 0x02, 0); }, 0},
        // FF 01: no session opens it, not even key 1 (its lock byte).
        {"Output of X, key 1", 1, [&] { return open("X", kFsOutput); }, cardcomm::feAccessDenied},
        {"Unlock of X, key 1", 1, [&] { return lock("X", 0x18, 0, 0); }, cardcomm::feAccessDenied},
        {"Unlock of X, key 2", 2, [&] { return lock("X", 0x18, 0, 0); }, cardcomm::feAccessDenied},
    };
    for (const auto& r : rows) {
        if (r.key)
            c.card.StartEncryption(0x21, r.key, 0x01020304);
        EXPECT_EQ(r.action(), r.status) << r.what;
        if (r.key)
            c.card.EndEncryption();
        c.card.CloseAllCardFiles();
    }
    EXPECT_EQ(Locks(c, "R"), (Bytes{0xFF, 0x01, 0xFF, 0x00, 0x00, 0, 0}));
    EXPECT_EQ(Locks(c, "W"), (Bytes{0xFF, 0x00, 0xFF, 0x00, 0x00, 0, 0}));
    EXPECT_EQ(Locks(c, "K"), (Bytes{0xFF, 0x00, 0x02, 0x02, 0x00, 0, 0}));
    EXPECT_EQ(Locks(c, "X"), (Bytes{0xFF, 0x00, 0xFF, 0x01, 0x00, 0, 0}));
    EXPECT_EQ(c.ReadAll("W", 3), (Bytes{0x55, 5, 6}));  // both Puts at the start
    EXPECT_EQ(c.ReadAll("X", 1), (Bytes{9}));

    // GetAttr: read-only while the write lock stays closed to the session.
    const struct {
        const char* name;
        uint8_t key;
        uint16_t attributes;
    } attrs[] = {{"K", 0, 0x21}, {"K", 1, 0x21}, {"K", 2, 0x20}, {"X", 1, 0x21}, {"R", 0, 0x20}};
    for (const auto& a : attrs) {
        if (a.key)
            c.card.StartEncryption(0x21, a.key, 0x01020304);
        EXPECT_EQ(c.card.GetCardFileAttr(a.name), a.attributes) << a.name << " " << int(a.key);
        if (a.key)
            c.card.EndEncryption();
    }
}

}  // namespace cardtest
