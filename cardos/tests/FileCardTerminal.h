// The terminal's card-file calls (machine::SelvandorInterface) against an emulated card on one
// reader, with the helpers the card file-system tests of every card share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace cardtest
