// The card file-system image: first the file system that our card operating system builds (a
// terminal program run by quellaro makes directories and files on the simulated Ambrel card,
// whose EEPROM is written back into its image; the card is then built from that image as the
// debugger builds it), read and shown by the viewer; then memories laid out by hand, sound and
// damaged.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "carddebugger/CardFileSystem.h"
#include "carddebugger/FileViewDialog.h"
#include "carddebugger/HexDump.h"
#include "carddebugger/tests/FileSystemCard.h"
#include "debugwindows/WindowContext.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace carddbg;
using fstest::Card;

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 7 * i);
    return b;
}

// Runs drevlin or quellaro in the folder; its output, the exit code in `code`.
std::string RunKit(const testsupport::TempFolder& folder, const std::string& program, const std::string& arguments,
                   int& code) {
    return testsupport::RunKitProgram(VQ_BINARY_DIR, folder.path.string(), program, arguments, code);
}

TEST(CardFileSystemImage, TheFileSystemOurCardOsBuilt) {
    testsupport::TempFolder folder("card-file-system");
    std::ofstream(folder.path / "prog.bas") << "Command &H80 &H02 Nothing()\nEnd Command\n";
    // LOGS holds DAY (70 bytes: three blocks of 32 data bytes) and an empty EMPTY; TOP lies in
    // the root; DAY's write lock takes the key 5 (05 05).
    std::ofstream(folder.path / "make.bas") << "Option Implicit\n"
                                               "ResetCard\n"
                                               "MkDir \"@:LOGS\"\n"
                                               "ChDir \"@:LOGS\"\n"
                                               "Open \"@:DAY\" For Binary As #1\n"
                                               "For i% = 0 To 69\n"
                                               "    Put #1, , Chr$((3 + 7 * i%) And 255)\n"
                                               "Next\n"
                                               "Close #1\n"
                                               "Open \"@:EMPTY\" For Output As #1\n"
                                               "Close #1\n"
                                               "Write Lock \"@:DAY\" Key = 5\n"
                                               "ChDir \"@:..\"\n"
                                               "Open \"@:TOP\" For Binary As #1\n"
                                               "Put #1, , \"top\"\n"
                                               "Close #1\n"
                                               "Print FileError\n";
    int code = 0;
    std::string output = RunKit(folder, "drevlin", "-C3.3 prog.bas -OI", code);
    ASSERT_EQ(code, 0) << output;
    output = RunKit(folder, "drevlin", "make.bas -OI", code);
    ASSERT_EQ(code, 0) << output;
    output = RunKit(folder, "quellaro", "-Cprog.IMG -WC make.IMG", code);
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(output.substr(0, output.find_last_not_of(" \n") + 1), " 0");

    const auto card = cardsim::CreateSelvandorMachine((folder.path / "prog.IMG").string());
    const CardMemoryView view = ViewOfCard(*card, 2, false);
    EXPECT_EQ(view.rootAddress, view.eepromStart + 338) << "Ambrel 3.3: the root entry 338 bytes behind the start";
    CardFileSystem fs;
    ASSERT_TRUE(fs.Read(view)) << fs.Message();
    const auto& nodes = fs.Nodes();
    ASSERT_EQ(nodes.size(), 5u);
    struct Expected {
        const char* path;
        uint8_t kind;
        int items;
        Bytes data;
        std::array<uint8_t, 4> locks;
    };
    const Expected expected[] = {
        {"", ckDirectory, 2, {}, {0xFF, 0, 0xFF, 1}},  // the compiler's root entry: the write lock closed
        {"\\LOGS", ckDirectory, 2, {}, {0xFF, 0, 0xFF, 0}},
        {"\\LOGS\\DAY", ckDataFile, 0, Pattern(70, 3), {0xFF, 0, 5, 5}},
        {"\\LOGS\\EMPTY", ckDataFile, 0, {}, {0xFF, 0, 0xFF, 0}},
        {"\\TOP", ckDataFile, 0, {'t', 'o', 'p'}, {0xFF, 0, 0xFF, 0}},
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        const ComponentNode& n = *nodes[i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(n.PathText(), expected[i].path);
        EXPECT_EQ(n.kind, expected[i].kind);
        EXPECT_EQ(n.lockBytes, expected[i].locks);
        EXPECT_EQ(n.customLock, 0);
        if (n.kind == ckDirectory) {
            EXPECT_EQ(static_cast<const DirectoryNode&>(n).items, expected[i].items);
        } else {
            const auto& file = static_cast<const DataFileNode&>(n);
            EXPECT_EQ(file.data, expected[i].data);
            EXPECT_FALSE(file.application);
        }
        // The data equals the card's own bytes, block by block as the chain lays them out.
    }
    const auto& day = static_cast<const DataFileNode&>(*nodes[2]);
    EXPECT_EQ(day.blockCount, 3);
    EXPECT_EQ(static_cast<const DataFileNode&>(*nodes[3]).blockCount, 0);
    EXPECT_EQ(fs.FindByAddress(nodes[2]->address), nodes[2].get());
    EXPECT_EQ(nodes[2]->parent, nodes[1].get());

    // The viewer shows the same: the tree, LOGS's items, DAY's hex dump of the bytes written.
    debugwindows::Zoom zoom;
    FileViewDialog dialog{zoom};
    dialog.SetViewSource([&]() -> std::optional<CardMemoryView> { return view; });
    dialog.Update(true);
    QTreeWidgetItem* root = dialog.DirectoryTreeWidget->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 2);
    QTreeWidgetItem* logs = root->child(0);
    EXPECT_EQ(logs->text(0), "LOGS");
    EXPECT_EQ(root->child(1)->text(0), "TOP");
    ASSERT_EQ(logs->childCount(), 2);
    dialog.DirectoryTreeWidget->setCurrentItem(logs);
    ASSERT_EQ(dialog.DirContentsList->count(), 2);
    EXPECT_EQ(dialog.DirContentsList->item(1)->text(), "EMPTY");
    dialog.DirectoryTreeWidget->setCurrentItem(logs->child(0));
    EXPECT_EQ(dialog.ContentsText->toPlainText().toStdString(), HexDumpText(Pattern(70, 3), "File"));

    // The attribute pages with the access conditions the card keeps: on Ambrel 3.3 the root
    // is open for reading and closed for writing (FF 00, FF 01); DAY's write lock takes key 5.
    EXPECT_EQ(view.minorVersion, 3);
    EXPECT_EQ(nodes[2]->AttributePage(view), "File: <strong>DAY</strong><br>"
                                             "Location: <strong>\\LOGS</strong><br>"
                                             "<strong>Read Unlock    </strong>No Read Locks configured<br>"
                                             "<strong>Write Lock Key=5</strong><br>"
                                             "Length: <strong>70</strong>    Block Length: <strong>32</strong><br>");
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "File: DAY\nLocation: \\LOGS\nRead Unlock No Read Locks configured\nWrite Lock Key=5\n"
              "Length: 70 Block Length: 32\n");
    dialog.DirectoryTreeWidget->setCurrentItem(root);
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "Root Directory\nRead Unlock No Read Locks configured\nWrite Lock Locked against writing\nItems: 2\n");
    dialog.DirectoryTreeWidget->setCurrentItem(root->child(1));
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "File: TOP\nLocation: Root Directory\nRead Write Unlock No locks configured\nLength: 3 Block Length: 32\n");
    EXPECT_EQ(dialog.ContentsText->toPlainText().toStdString(), HexDumpText(Bytes{'t', 'o', 'p'}, "File"));
}

TEST(CardFileSystemImage, ATreeOfDirectoriesAndFiles) {
    Card c;
    const uint16_t logs = c.Directory(c.view.rootAddress, "LOGS");
    const uint16_t year = c.Directory(logs, "2026");
    c.File(year, "DAY", Pattern(70, 1));
    c.File(c.view.rootAddress, "TOP", {'x'});
    c.File(logs, "NONE", {});
    CardFileSystem& fs = c.Read();
    ASSERT_EQ(fs.Nodes().size(), 6u);
    std::vector<std::string> paths;
    for (const auto& n : fs.Nodes()) paths.push_back(n->PathText());
    EXPECT_EQ(paths, (std::vector<std::string>{"", "\\LOGS", "\\LOGS\\2026", "\\LOGS\\2026\\DAY", "\\TOP", "\\LOGS\\NONE"}));
    EXPECT_EQ(static_cast<DirectoryNode&>(*fs.Nodes()[0]).items, 2);
    EXPECT_EQ(static_cast<DirectoryNode&>(*fs.Nodes()[1]).items, 2);
    const auto& day = static_cast<DataFileNode&>(*fs.Nodes()[3]);
    EXPECT_EQ(day.data, Pattern(70, 1));
    EXPECT_EQ(day.blockCount, 3);
    EXPECT_EQ(day.blockLength, 32);
    const auto& none = static_cast<DataFileNode&>(*fs.Nodes()[5]);
    EXPECT_TRUE(none.data.empty());
    EXPECT_EQ(none.blockCount, 0);
    EXPECT_EQ(fs.FindByAddress(year), fs.Nodes()[2].get());
    EXPECT_EQ(fs.FindByAddress(0x1234), nullptr);
}

TEST(CardFileSystemImage, NoFileSystemWithoutARoot) {
    Card c;
    c.view.rootAddress = 0;
    CardFileSystem& fs = c.Read(false);
    EXPECT_EQ(fs.Message(), "") << "no message box";
    EXPECT_TRUE(fs.Nodes().empty());
}

TEST(CardFileSystemImage, ChainsAreBoundedByTheEeprom) {
    const int limit = (0xA000 - 0x8000) / 13;
    for (int extra : {0, 1}) {
        Card c;
        c.fs.Read(c.view);  // the view the checks read; the read itself fails on the long chain
        // Components of one header each; only their next fields are read by the check.
        uint16_t at = 0x8100;
        c.Word(c.view.rootAddress, at);
        for (int i = 0; i < limit + extra; ++i, at = uint16_t(at + 12)) c.Word(at, i + 1 < limit + extra ? uint16_t(at + 12) : 0);
        EXPECT_EQ(c.fs.CheckComponentChain(c.memory[c.view.rootAddress] << 8 | c.memory[c.view.rootAddress + 1], limit,
                                           false, "file"),
                  extra ? -1 : limit);
        if (extra) {
            EXPECT_EQ(c.fs.Message(), "Circular file chain");
        }
    }
    // A chain that comes back to itself ends at the limit too.
    Card loop;
    loop.Word(loop.view.rootAddress, 0x8100);
    loop.Word(0x8100, 0x8200);
    loop.Word(0x8200, 0x8100);
    loop.Read(false);
    EXPECT_EQ(loop.fs.Message(), "Circular file chain");
    const struct {
        uint16_t pointer;
        const char* message;
    } pointers[] = {{0xA000, "Invalid file chain pointer &HA000"}, {0x7FFF, "Invalid file chain pointer &H7FFF"}};
    for (const auto& p : pointers) {
        Card c;
        c.Directory(c.view.rootAddress, "A");
        c.Word(0x8100, p.pointer);  // A's next field
        c.Read(false);
        EXPECT_EQ(c.fs.Message(), p.message);
    }
    Card start;  // EEPROM start itself is a valid component address
    start.Read();
    EXPECT_EQ(start.fs.CheckComponentChain(0x8000, 10, false, "key"), 1);
}

TEST(CardFileSystemImage, NamesAreChecked) {
    const struct {
        std::string name;
        bool accepted;
        std::string message;
    } cases[] = {
        {std::string(254, 'N'), true, ""},
        {std::string(255, 'N'), false, "Invalid Component name length 255 at &H8104"},
        {"\x80\xFF", true, ""},
        {"A:B", false, "Invalid character 3A in Component name &H8104 at &H8117"},
        {"A\x1F", false, "Invalid character 1F in Component name &H8104 at &H8117"},
    };
    for (const auto& t : cases) {
        Card c;
        // The header at 0x8100 (name pointer field 0x8104), the name at 0x8114.
        c.Directory(c.view.rootAddress, t.name);
        CardFileSystem& fs = c.Read(t.accepted);
        EXPECT_EQ(fs.Message(), t.message) << t.name.size();
        if (t.accepted) {
            EXPECT_EQ(fs.Nodes()[1]->name, t.name);
        }
    }
    Card empty;
    const uint16_t at = empty.Directory(empty.view.rootAddress, "X");
    empty.Byte(empty.memory[at + 4] << 8 | empty.memory[at + 5], 0);  // a name of length 0
    empty.Read(false);
    EXPECT_EQ(empty.fs.Message(), "Invalid Component name length 0 at &H8104");
    Card outside;
    outside.Word(outside.Directory(outside.view.rootAddress, "X") + 4u, 0xB000);
    outside.Read(false);
    EXPECT_EQ(outside.fs.Message(), "Invalid Component name pointer &HB000 at &H8104");
    Card root;
    root.Word(root.view.rootAddress + 4, 0x8100);
    root.Read(false);
    EXPECT_EQ(root.fs.Message(), "Invalid Root directory name");
    Card rootParent;
    rootParent.Word(rootParent.view.rootAddress + 2, 0x8100);
    rootParent.Read(false);
    EXPECT_EQ(rootParent.fs.Message(), "Root directory has parent!");
    Card noParent;
    noParent.Directory(0, "X");
    noParent.Read(false);
    EXPECT_EQ(noParent.fs.Message(), "Component at &H8100 has no parent directory");
    Card unnamed;
    unnamed.File(unnamed.view.rootAddress, "", {1});
    unnamed.Read(false);
    EXPECT_EQ(unnamed.fs.Message(), "Unnamed Component at &H8100");
}

TEST(CardFileSystemImage, OrphansAreReported) {
    Card toFile;  // a parent that is a data file
    const uint16_t file = toFile.File(toFile.view.rootAddress, "F", {1});
    toFile.File(file, "G", {2});
    toFile.Read(false);
    EXPECT_EQ(toFile.fs.Message(), "Orphan Component at &H813A");
    Card unreachable;  // directories that name each other, not the root
    const uint16_t a = unreachable.Directory(unreachable.view.rootAddress, "A");
    const uint16_t b = unreachable.Directory(a, "B");
    unreachable.Word(a + 2u, b);
    unreachable.Read(false);
    EXPECT_EQ(unreachable.fs.Message(), "Orphan Component at &H8100");
}

TEST(CardFileSystemImage, DamagedDataBlocksEndTheRead) {
    Card small;  // a block whose size is below 3 holds no data and would never end the read
    const uint16_t f = small.File(small.view.rootAddress, "F", Pattern(40, 0));
    const uint16_t firstBlock = uint16_t(small.memory[f + 15u] << 8 | small.memory[f + 16u]);
    small.Word(firstBlock, 2);
    small.Read(false);
    EXPECT_EQ(small.fs.Message(), "Invalid data block size 2 at &H8116");
    Card circle;  // the second block points back at the first
    const uint16_t g = circle.File(circle.view.rootAddress, "G", Pattern(100, 0));
    const uint16_t block = uint16_t(circle.memory[g + 15u] << 8 | circle.memory[g + 16u]);
    circle.Word(block + 2u, block);
    circle.Read(false);
    EXPECT_EQ(circle.fs.Message(), "Circular data block chain at &H8116");
    Card outside;
    const uint16_t h = outside.File(outside.view.rootAddress, "H", Pattern(10, 0));
    outside.Word(h + 15u, 0xA000);
    outside.Read(false);
    EXPECT_EQ(outside.fs.Message(), "Invalid file data pointer &HA000");
}

TEST(CardFileSystemImage, ReadsStopAtTheEndOfTheMemory) {
    // EEPROM up to the end of the 64 KB memory: a data block and a name that reach past it are cut.
    Card c;
    c.view.eepromEnd = 0x10000;
    const uint16_t f = c.File(c.view.rootAddress, "F", {});
    c.Word(f + 11u, 100);
    c.Word(f + 15u, 0xFFF8);
    c.Word(0xFFF8, 102);
    for (uint32_t a = 0xFFFC; a < 0x10000; ++a) c.Byte(a, uint8_t(a));
    const uint16_t d = c.Directory(c.view.rootAddress, "D");
    c.Word(d + 4u, 0xFFFE);
    c.Byte(0xFFFE, 5);
    c.Byte(0xFFFF, 'Z');
    CardFileSystem& fs = c.Read();
    // The block's data is the last four bytes of the memory (the name's length and text among them).
    const auto& file = static_cast<DataFileNode&>(*fs.Nodes()[1]);
    EXPECT_EQ(file.data, (Bytes{0xFC, 0xFD, 5, 'Z'}));
    EXPECT_EQ(fs.Nodes()[2]->name, "Z");
    // A view of more than 64 KB is read as 64 KB.
    Bytes big(0x20000, 0);
    std::copy(c.memory.begin(), c.memory.end(), big.begin());
    c.view.memory = big;
    EXPECT_TRUE(c.fs.Read(c.view));
    EXPECT_EQ(static_cast<DataFileNode&>(*c.fs.Nodes()[1]).data.size(), 4u);
}

TEST(CardFileSystemImage, ThreeByteHeapHeaders) {
    Card c;
    c.view.heapHeaderSize = 3;
    c.File(c.view.rootAddress, "F", Pattern(50, 9));
    EXPECT_EQ(static_cast<DataFileNode&>(*c.Read().Nodes()[1]).data, Pattern(50, 9));
    c.view.heapHeaderSize = 2;  // read two-byte headers, the same blocks are one byte off
    CardFileSystem other;
    const bool read = other.Read(c.view);
    EXPECT_TRUE(!read || static_cast<DataFileNode&>(*other.Nodes()[1]).data != Pattern(50, 9));
}

TEST(CardFileSystemImage, TheMultiApplicationLayout) {
    Card c(true);
    const uint16_t root = c.view.rootAddress;
    const uint16_t dir = c.Directory(root, "APPS", 0x1001);
    Bytes app = {'V', 'Q', 'A', 'F'};
    app.resize(37, 0xAA);
    const uint16_t one = c.File(dir, "ONE", app, 64, 0x1002);  // one block, 37 bytes: an application
    c.File(dir, "TWO", app, 32, 0x1003);                       // two blocks: plain data
    c.File(dir, "SHORT", Bytes(app.begin(), app.begin() + 36), 64, 0x1004);
    const uint16_t key = c.Component(1, dir, "K", 0x3001);
    c.Word(key + 10u, 0x0102);
    c.Word(key + 12u, 0x0304);
    c.Byte(key + 14u, 3);
    c.Byte(key + 15u, 5);
    const uint16_t value = c.Allocate(4);
    c.Byte(value, 3), c.Byte(value + 1, 0x11), c.Byte(value + 2, 0x22), c.Byte(value + 3, 0x33);
    c.Word(key + 16u, value);
    const uint16_t acr = c.Component(2, 0, "", 0x2001);  // an anonymous ACR: no parent, no orphan
    c.Byte(acr + 10u, 1);
    const uint16_t named = c.Component(2, dir, "ALWAYS", 0x2002);
    c.Byte(named + 10u, 2);
    c.Word(named + 11u, 0x2001);
    c.Component(3, dir, "P", 0x4001);
    const uint16_t flag = c.Component(4, dir, "FL", 0x5001);
    c.Byte(flag + 10u, 0x0B);
    c.Word(key + 8u, 0x2002);  // the key is guarded by ALWAYS
    // ONE's rights list: byte length 8, CIDs 0x2001, 0, 0x2002, 0 (the zeros are skipped).
    const uint16_t rights = c.Allocate(10);
    c.Word(rights, 8);
    c.Word(rights + 2u, 0x2001), c.Word(rights + 6u, 0x2002);
    c.Word(one + 17u, rights);
    CardFileSystem& fs = c.Read();
    ASSERT_EQ(fs.Nodes().size(), 10u);
    const char* const paths[] = {"", "\\APPS", "\\APPS\\ONE", "\\APPS\\TWO", "\\APPS\\SHORT", "\\APPS\\K", "",
                                 "\\APPS\\ALWAYS", "\\APPS\\P", "\\APPS\\FL"};
    const uint8_t kinds[] = {ckDirectory, ckDirectory, ckDataFile, ckDataFile, ckDataFile, ckKey, ckAcr, ckAcr,
                             ckPrivilege, ckFlag};
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(fs.Nodes()[i]->PathText(), paths[i]) << i;
        EXPECT_EQ(fs.Nodes()[i]->kind, kinds[i]) << i;
    }
    auto file = [&](size_t i) -> DataFileNode& { return static_cast<DataFileNode&>(*fs.Nodes()[i]); };
    EXPECT_TRUE(file(2).application);
    EXPECT_FALSE(file(3).application);
    EXPECT_EQ(file(3).blockCount, 2);
    EXPECT_FALSE(file(4).application);
    EXPECT_EQ(file(2).rights, (std::vector<uint16_t>{0x2001, 0x2002}));
    const auto& k = static_cast<KeyNode&>(*fs.Nodes()[5]);
    EXPECT_EQ(k.cid, 0x3001);
    EXPECT_EQ(k.usage, 0x0102);
    EXPECT_EQ(k.algorithms, 0x0304);
    EXPECT_EQ(k.errorCounter, 3);
    EXPECT_EQ(k.resetValue, 5);
    EXPECT_EQ(k.value, (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(k.acr, fs.Nodes()[7].get());
    EXPECT_EQ(static_cast<ACRNode&>(*fs.Nodes()[7]).ruleKind, 2);
    EXPECT_EQ(static_cast<ACRNode&>(*fs.Nodes()[7]).operand, 0x2001);
    EXPECT_EQ(static_cast<FlagNode&>(*fs.Nodes()[9]).flag, 0x0B);
    EXPECT_EQ(fs.FindByCID(0x12002), fs.Nodes()[7].get()) << "the low 16 bits";
    EXPECT_EQ(fs.Nodes()[1]->lockBytes, (std::array<uint8_t, 4>{0, 0, 0, 0}));

    Card parented(true);  // an anonymous ACR with a parent directory
    parented.Component(2, parented.view.rootAddress, "", 0x2001);
    parented.Read(false);
    EXPECT_EQ(parented.fs.Message(), "Anonymous ACR has parent directory");
}

}  // namespace
