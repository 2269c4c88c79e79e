// Image M, the Pluvane card: MkDir and RmDir of C0 18 in the current directory, each checked
// against the name, the rules and the contents of the directory before anything is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChipCardReader.h"
#include "Exchanges.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/Bytes.h"

using namespace cardtest;
using testsupport::operator+;

namespace pluvane_directories {

const std::string kMcf = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";

// C0 18 with P1 the operation and the name; the answer is the file-error byte.
Bytes FileOperation(uint8_t operation, const std::string& name)
{
    return Bytes{0xC0, 0x18, operation, 0x00, uint8_t(name.size())} + Text(name.c_str()) + Bytes{0x01};
}
Bytes MkDir(const std::string& name) { return FileOperation(0x80, name); }
Bytes RmDir(const std::string& name) { return FileOperation(0x81, name); }
Bytes ChDir(const std::string& name) { return FileOperation(0x82, name); }
Bytes Answer(uint8_t fileError) { return Bytes{fileError, 0x90, 0x00}; }

TEST(PluvaneDirectories, MkDirAndRmDir)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    EXPECT_EQ(Send(reader, MkDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, MkDir("Deep")), Answer(0));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x83, 0x00, 0x05}), (Bytes{0x00} + Text("\\Sub") + Bytes{0x90, 0x00}));
    EXPECT_EQ(Send(reader, ChDir("\\")), Answer(0));
    // The directory is the one C0 A2 creates: found as a file-system component, attribute 0x80.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xAE, 0x10, 0x00, 0x03, 'S', 'U', 'B', 0x02}), (Bytes{0x10, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xA8, 0x10, 0x02, 0x03}), (Bytes{0x00, 0x00, 0x80, 0x90, 0x00}));
    // A data file, a flag in a directory, rules for a directory that may be read but not written.
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, 0, 0, 0, 0, 4, 0x02}).size(), 4u);
    ASSERT_EQ(Send(reader, MkDir("Flagged")), Answer(0));
    ASSERT_EQ(Send(reader, ChDir("Flagged")), Answer(0));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'G', 0x03, 0x00, 0x00, 0x02, 0x02}).size(), 4u);
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    const Bytes always = Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02});
    const Bytes never = Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x02, 0x02});
    ASSERT_EQ(always.size(), 4u);
    ASSERT_EQ(never.size(), 4u);
    const Bytes readOnly = Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x05, 0x01, always[0],
                                              always[1], 0x1E, never[0], never[1], 0x02});
    ASSERT_EQ(readOnly.size(), 4u);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, 'L', 0x03, readOnly[0], readOnly[1], 0x80, 0x02})
                  .size(),
              4u);
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } refused[] = {
        {MkDir("Sub"), Answer(16)},                       // there already
        {MkDir("SUB"), Answer(16)},                       // names without case
        {Bytes{0xC0, 0x18, 0x80, 0x00, 0x01}, Answer(2)},  // no name
        {MkDir("A\\B"), Answer(2)},
        {MkDir("."), Answer(2)},                          // the directory itself, as ChDir takes it
        {MkDir(".."), Answer(2)},                         // its parent
        {MkDir(std::string(33, 'N')), Answer(22)},
        {RmDir("Sub"), Answer(19)},                       // holds Deep
        {RmDir("Flagged"), Answer(19)},                   // holds a flag
        {RmDir("F"), Answer(18)},                         // a data file
        {RmDir("None"), Answer(4)},
        {RmDir("L"), Answer(14)},                         // its rule refuses deleting
    };
    for (const auto& c : refused)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    ASSERT_EQ(Send(reader, ChDir("L")), Answer(0));
    EXPECT_EQ(Send(reader, MkDir("X")), Answer(14));      // L may not be written
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a refused command wrote";
    // Removing frees the record's block: the next directory takes it again.
    ASSERT_EQ(Send(reader, ChDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, RmDir("Deep")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("Deep")), Answer(4));
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    EXPECT_EQ(Send(reader, RmDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("Sub")), Answer(4));
    const Bytes free(eeprom + 0x4012, eeprom + 0x4014);
    EXPECT_EQ(Send(reader, MkDir("Sub")), Answer(0));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), free) << "the new directory did not take the freed block";
    // Dots beside a letter, or three of them, are a name like any other.
    EXPECT_EQ(Send(reader, MkDir(".A")), Answer(0));
    EXPECT_EQ(Send(reader, MkDir("...")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("...")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("\\.A")), Answer(0));
}

}  // namespace pluvane_directories

namespace pluvane_directories {

// C0 B6 P1 00 Lc path Le: the ids of the components in the directory that the path names.
Bytes ComponentList(const std::string& path, uint8_t first, uint8_t le)
{
    return Bytes{0xC0, 0xB6, first, 0x00, uint8_t(path.size())} + Text(path.c_str()) + Bytes{le};
}

// The answer of ids over T=0: 9000 when they fill Le, else 61 and their number of bytes.
Bytes Listed(const Bytes& ids, uint8_t le)
{
    return ids + (ids.size() == le ? Bytes{0x90, 0x00} : Bytes{0x61, uint8_t(ids.size())});
}

TEST(PluvaneDirectories, ComponentListAnswersTheIdsOfADirectory)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // Numbered from 2 in the order of creation, the type in the top four bits of the id.
    ASSERT_EQ(Send(reader, MkDir("Sub")), Answer(0));                                                     // 1002
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, 0, 0, 0, 0, 4, 0x02}),    // 1003
              (Bytes{0x10, 0x03, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02}),      // 2004 Always
              (Bytes{0x20, 0x04, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x02, 0x02}),      // 2005 Never
              (Bytes{0x20, 0x05, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'G', 0x03, 0x00, 0x00, 0x02, 0x02}), // 4006
              (Bytes{0x40, 0x06, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, ChDir("Sub")), Answer(0));
    ASSERT_EQ(Send(reader, MkDir("Deep")), Answer(0));                                                    // 1007
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'H', 0x03, 0x00, 0x00, 0x02, 0x02}), // 4008
              (Bytes{0x40, 0x08, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, ChDir("\\")), Answer(0));
    // A directory that Never locks: it may not be read.
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, 'L', 0x03, 0x20, 0x05, 0x80, 0x02}), // 1009
              (Bytes{0x10, 0x09, 0x90, 0x00}));

    const Bytes root = {0x10, 0x02, 0x10, 0x03, 0x10, 0x09, 0x20, 0x04, 0x20, 0x05, 0x40, 0x06};
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } cases[] = {
        // Files and directories, keys, rules, privileges, flags; those of Sub are not in the root.
        {ComponentList("\\", 0, 0x00), Listed(root, 0)},
        {ComponentList("\\", 0, 0x80), Listed(root, 0x80)},
        {ComponentList(".", 0, 0x80), Listed(root, 0x80)},
        {ComponentList("Sub\\..", 0, 0x80), Listed(root, 0x80)},
        // From the number P1 on, as many as Le bytes hold.
        {ComponentList("\\", 2, 0x80), Listed({0x10, 0x09, 0x20, 0x04, 0x20, 0x05, 0x40, 0x06}, 0x80)},
        {ComponentList("\\", 5, 0x80), Listed({0x40, 0x06}, 0x80)},
        {ComponentList("\\", 6, 0x80), Listed({}, 0x80)},
        {ComponentList("\\", 0xFF, 0x80), Listed({}, 0x80)},
        {ComponentList("\\", 0, 4), Listed({0x10, 0x02, 0x10, 0x03}, 4)},
        {ComponentList("\\", 1, 5), Listed({0x10, 0x03, 0x10, 0x09}, 5)},
        {ComponentList("\\", 0, 1), Listed({}, 1)},
        {ComponentList("Sub", 0, 0x80), Listed({0x10, 0x07, 0x40, 0x08}, 0x80)},
        {ComponentList("\\Sub\\", 1, 0x80), Listed({0x40, 0x08}, 0x80)},
        {ComponentList("Sub\\Deep", 0, 0x80), Listed({}, 0x80)},
        // The path as CHDIR walks it: not there, a data file, a directory that may not be read.
        {ComponentList("None", 0, 0x80), Bytes{0x69, 0xC1}},
        {ComponentList("Sub\\None", 0, 0x80), Bytes{0x69, 0xC1}},
        {Bytes{0xC0, 0xB6, 0x00, 0x00, 0x80}, Bytes{0x69, 0xC1}},  // no path
        {ComponentList("F", 0, 0x80), Bytes{0x69, 0xC8}},
        {ComponentList("L", 0, 0x80), Bytes{0x69, 0xC2}},
        {ComponentList("L\\..", 0, 0x80), Bytes{0x69, 0xC2}},
        {Bytes{0xC0, 0xB6, 0x00, 0x00, 0x01, 0x5C}, Bytes{0x67, 0x00}},  // no Le
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a listing wrote into the components";
    // The current directory stays where it was.
    ASSERT_EQ(Send(reader, ChDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, ComponentList("..", 0, 0x80)), Listed(root, 0x80));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x83, 0x00, 0x05}), (Bytes{0x00} + Text("\\Sub") + Bytes{0x90, 0x00}));
}

// The COMPONENT library fetches a long list in pieces of 64 ids (Le 128) by the start index.
TEST(PluvaneDirectories, ComponentListInPieces)
{
    ChipCardReader reader(cardsim::CreateSelvandorMachine(kMcf), 0);
    reader.ResetCard();
    Bytes all;
    for (int i = 0; i < 70; ++i) {
        const uint16_t id = uint16_t(0x4002 + i);
        const char name[] = {'F', char('0' + i / 10), char('0' + i % 10)};
        ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x08, 0x03, uint8_t(name[0]), uint8_t(name[1]),
                                     uint8_t(name[2]), 0x03, 0x00, 0x00, 0x02, 0x02}),
                  (Bytes{uint8_t(id >> 8), uint8_t(id), 0x90, 0x00}));
        all.push_back(uint8_t(id >> 8));
        all.push_back(uint8_t(id));
    }
    const Bytes first(all.begin(), all.begin() + 128), rest(all.begin() + 128, all.end());
    EXPECT_EQ(Send(reader, ComponentList("\\", 0, 0x80)), Listed(first, 0x80));
    EXPECT_EQ(Send(reader, ComponentList("\\", 64, 0x80)), Listed(rest, 0x80));
    EXPECT_EQ(Send(reader, ComponentList("\\", 0, 0x00)), Listed(all, 0x00));
}

// C0 18 87: the length of the old name, the old name, the new name.
Bytes Rename(const std::string& from, const std::string& to)
{
    return Bytes{0xC0, 0x18, 0x87, 0x00, uint8_t(1 + from.size() + to.size()), uint8_t(from.size())} +
           Text(from.c_str()) + Text(to.c_str()) + Bytes{0x01};
}

TEST(PluvaneDirectories, RenameGivesAFileOrDirectoryANewName)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    auto created = [&](const Bytes& command, uint16_t id) {
        ASSERT_EQ(Send(reader, command), (Bytes{uint8_t(id >> 8), uint8_t(id), 0x90, 0x00}));
    };
    ASSERT_EQ(Send(reader, MkDir("Sub")), Answer(0));                                               // 1002
    created(Bytes{0xC0, 0xA2, 0x10, 0x00, 0x0B, 0x04, 'D', 'a', 't', 'a', 0x05, 0, 0, 0, 0, 4, 0x02}, 0x1003);
    created(Bytes{0xC0, 0xA2, 0x10, 0x00, 0x0A, 0x03, 'L', 'o', 'g', 0x05, 0, 0, 0, 0, 0, 0x02}, 0x1004);
    created(Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x02, 0x02}, 0x2005);        // Never
    created(Bytes{0xC0, 0xA2, 0x10, 0x00, 0x0A, 0x03, 'N', 'o', 'W', 0x05, 0x20, 0x05, 0, 0, 0, 0x02}, 0x1006);
    created(Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02}, 0x2007);        // Always
    created(Bytes{0xC0, 0xA2, 0x20, 0x00, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x05, 0x01, 0x20, 0x07, 0x1E, 0x20, 0x05, 0x02},
            0x2008);  // reading granted, the rest refused
    ASSERT_EQ(Send(reader, MkDir("RO")), Answer(0));                                                // 1009
    ASSERT_EQ(Send(reader, ChDir("RO")), Answer(0));
    created(Bytes{0xC0, 0xA2, 0x10, 0x00, 0x07, 0x02, 'I', 'n', 0x03, 0, 0, 0, 0x02}, 0x100A);
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA6, 0x10, 0x09, 0x02, 0x20, 0x08}), (Bytes{0x90, 0x00}));

    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } refused[] = {
        {Rename("Data", ""), Answer(2)},
        {Bytes{0xC0, 0x18, 0x87, 0x00, 0x02, 0x00, 'X', 0x01}, Answer(2)},       // no old name
        {Bytes{0xC0, 0x18, 0x87, 0x00, 0x02, 0x05, 'X', 0x01}, Answer(2)},       // cut short
        {Bytes{0xC0, 0x18, 0x87, 0x00, 0x01}, Answer(2)},                         // nothing
        {Rename("Data", "A\\B"), Answer(2)},
        {Rename("Data", ".."), Answer(2)},
        {Rename("Sub", "."), Answer(2)},
        {Bytes{0xC0, 0x18, 0x87, 0x00, 0x08, 0x04, 'D', 'a', 't', 'a', 'A', 0x00, 'B', 0x01}, Answer(2)},
        {Rename("Data", std::string(33, 'N')), Answer(22)},
        {Rename("None", "X"), Answer(4)},
        {Rename("In", "X"), Answer(4)},                                           // in another directory
        {Rename("Data", "Log"), Answer(16)},
        {Rename("Data", "SUB"), Answer(16)},                                      // names without case
        {Rename("Data", "Longer"), Answer(13)},                                   // no room in its record
        {Rename("NoW", "W"), Answer(14)},                                         // its rule refuses writing
    };
    for (const auto& c : refused)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    ASSERT_EQ(Send(reader, ChDir("RO")), Answer(0));
    EXPECT_EQ(Send(reader, Rename("In", "Out")), Answer(14));                     // RO may not be written
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a refused rename wrote";

    // The file keeps its id and attributes; the free pointer stays where it was.
    EXPECT_EQ(Send(reader, Rename("data", "D")), Answer(0));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xAE, 0x10, 0x00, 0x01, 'd', 0x02}), (Bytes{0x10, 0x03, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xAE, 0x10, 0x00, 0x04, 'D', 'a', 't', 'a', 0x02}), (Bytes{0x69, 0xC1}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xB0, 0x10, 0x03, 0x01}), (Bytes{'D', 0x90, 0x00}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xA8, 0x10, 0x03, 0x05}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x04, 0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), Bytes(before.begin() + 0x12, before.begin() + 0x14));
    EXPECT_EQ(Bytes(eeprom + 0x402C, eeprom + 0x402E), (Bytes{0xFF, 0xFF})) << "the copy stayed";
    EXPECT_EQ(Send(reader, Rename("Log", "LOG")), Answer(0));                     // itself, in other case
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xB0, 0x10, 0x04, 0x03}), (Bytes{'L', 'O', 'G', 0x90, 0x00}));
    // A directory: entered by its new name, its path the new one.
    EXPECT_EQ(Send(reader, Rename("Sub", "S")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("Sub")), Answer(4));
    ASSERT_EQ(Send(reader, ChDir("S")), Answer(0));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x83, 0x00, 0x03}), (Bytes{0x00} + Text("\\S") + Bytes{0x90, 0x00}));
}

}  // namespace pluvane_directories

namespace pluvane_directories {

// C0 18 84 00 Lc pattern Le 3 (no pattern: no Lc), C0 18 85 00 Lc index pattern Le: the answer of DirCount is the
// file-error byte and a 16-bit count, that of DirFile the file-error byte and the name.
Bytes DirCount(const std::string& pattern)
{
    if (pattern.empty())
        return {0xC0, 0x18, 0x84, 0x00, 0x03};
    return Bytes{0xC0, 0x18, 0x84, 0x00, uint8_t(pattern.size())} + Text(pattern.c_str()) + Bytes{0x03};
}
Bytes DirFile(uint16_t index, const std::string& pattern, uint8_t le)
{
    return Bytes{0xC0, 0x18, 0x85, 0x00, uint8_t(pattern.size() + 2), uint8_t(index >> 8), uint8_t(index)} +
           Text(pattern.c_str()) + Bytes{le};
}
Bytes Counted(uint16_t count) { return Bytes{0x00, uint8_t(count >> 8), uint8_t(count), 0x90, 0x00}; }
Bytes Named(const std::string& name) { return Bytes{0x00} + Text(name.c_str()) + Bytes{0x90, 0x00}; }

// The files and directories of a directory, in the order of their creation: a leading backslash
// names the root, an empty pattern or one that starts with an asterisk every entry, another one
// the entry of that name (in either case); components of the other kinds are no entries.
TEST(PluvaneDirectories, DirCountAndDirFileListTheEntriesThatMatchAPattern)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    EXPECT_EQ(Send(reader, DirCount("*")), Counted(0));
    ASSERT_EQ(Send(reader, MkDir("Sub")), Answer(0));                                                     // 1002
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x09, 0x02, 'F', 'a', 0x05, 0, 0, 0, 0, 4, 0x02}),
              (Bytes{0x10, 0x03, 0x90, 0x00}));                                                           // 1003
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x02, 0x02}),
              (Bytes{0x20, 0x04, 0x90, 0x00}));                                                           // Never
    ASSERT_EQ(Send(reader, MkDir("Logs")), Answer(0));                                                    // 1005
    ASSERT_EQ(Send(reader, ChDir("Sub")), Answer(0));
    ASSERT_EQ(Send(reader, MkDir("Deep")), Answer(0));                                                    // 1006
    ASSERT_EQ(Send(reader, MkDir("inner")), Answer(0));                                                   // 1007
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    ASSERT_EQ(Send(reader, MkDir("W")), Answer(0));                                                       // 1008
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        const char* directory;
        Bytes command, answer;
    } cases[] = {
        {"\\", DirCount("*"), Counted(4)},              // Sub, Fa, Logs, W: not the rule
        {"\\", DirCount(""), Counted(4)},
        {"\\", DirCount("*.*"), Counted(4)},
        {"\\", DirCount("Fa"), Counted(1)},
        {"\\", DirCount("FA"), Counted(1)},             // names without case
        {"\\", DirCount("F"), Counted(0)},
        {"\\", DirCount("Fa*"), Counted(0)},            // an asterisk counts only first
        {"\\", DirCount("Sub\\Deep"), Counted(0)},      // a name, not a path
        {"\\", DirCount(std::string(40, 'N')), Counted(0)},
        {"\\Sub", DirCount("*"), Counted(2)},
        {"\\Sub", DirCount("\\*"), Counted(4)},
        {"\\Sub", DirCount("\\"), Counted(4)},
        {"\\Sub", DirCount("\\logs"), Counted(1)},
        {"\\Sub", DirCount("Logs"), Counted(0)},
        {"\\Sub", DirFile(1, "*", 5), Named("Deep")},
        {"\\Sub", DirFile(2, "", 6), Named("inner")},
        {"\\Sub", DirFile(1, "INNER", 6), Named("inner")},  // the name as it was created
        {"\\Sub", DirFile(3, "*", 1), Answer(4)},
        {"\\Sub", DirFile(0, "*", 1), Answer(4)},
        {"\\Sub", DirFile(0xFFFF, "*", 1), Answer(4)},
        {"\\Sub", DirFile(2, "inner", 1), Answer(4)},
        {"\\Sub", DirFile(1, "\\*", 4), Named("Sub")},
        {"\\Sub", DirFile(2, "\\*", 3), Named("Fa")},
        {"\\Sub", DirFile(4, "\\*", 2), Named("W")},
        {"\\Sub", DirFile(1, "\\LOGS", 5), Named("Logs")},
        {"\\", DirFile(3, "*", 5), Named("Logs")},
        {"\\", Bytes{0xC0, 0x18, 0x85, 0x00, 0x01, 0x00, 0x01}, Answer(2)},  // no index
        {"\\", Bytes{0xC0, 0x18, 0x85, 0x00, 0x02, 0x00, 0x01, 0x04}, Named("Sub")},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Send(reader, ChDir(c.directory)), Answer(0));
        EXPECT_EQ(Send(reader, c.command), c.answer) << c.directory << " " << testsupport::ToHex(c.command);
    }
    ASSERT_EQ(Send(reader, ChDir("\\")), Answer(0));
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a listing wrote";
    // A directory whose rule no longer grants reading lists nothing; the root still does.
    ASSERT_EQ(Send(reader, ChDir("W")), Answer(0));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA6, 0x10, 0x08, 0x02, 0x20, 0x04}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(Send(reader, DirCount("*")), (Bytes{14, 0x61, 0x01}));  // over T=0: shorter than Le
    EXPECT_EQ(Send(reader, DirFile(1, "*", 1)), Answer(14));
    EXPECT_EQ(Send(reader, DirCount("\\*")), Counted(4));
    // An erased entry is listed no more.
    ASSERT_EQ(Send(reader, ChDir("\\")), Answer(0));
    ASSERT_EQ(Send(reader, FileOperation(0x86, "Fa")), Answer(0));
    EXPECT_EQ(Send(reader, DirCount("*")), Counted(3));
    EXPECT_EQ(Send(reader, DirFile(2, "*", 5)), Named("Logs"));
}

}  // namespace pluvane_directories
