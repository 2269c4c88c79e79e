// The file-system viewer on the offscreen platform, over card memories laid out by hand: the tree,
// the three lower pages, a refresh that keeps the tree's items, collapsing, saving a file through
// the scripted prompt, and a damaged file system.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QScrollBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QWheelEvent>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "carddebugger/FileViewDialog.h"
#include "carddebugger/HexDump.h"
#include "carddebugger/tests/FileSystemCard.h"
#include "debugwindows/WindowContext.h"
#include "testsupport/MultiApplicationCard.h"
#include "testsupport/MultiApplicationCardMemory.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace carddbg;
using Bytes = std::vector<uint8_t>;

// The bytes run from A to Z and start again, so a lost or shifted byte shows up in a comparison:
// 17 gives A to Q, 20 gives A to T, and 0 gives no bytes at all.
Bytes Letters(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t('A' + i % 26));
    return b;
}

// Fixture with one small card on the single-application layout. Files and directories share one
// chain in the order they are made, whatever their parent, so it runs root, LOGS, DAY, TOP
// although DAY lies inside LOGS. Tests that cut the chain depend on this order.
class Viewer : public ::testing::Test {
protected:
    Viewer() {
        logs = card.Directory(card.view.rootAddress, "LOGS");
        day = card.File(logs, "DAY", Letters(17));
        // Empty data makes no block: the length and the first block's address stay 0, which gives
        // the tests their empty file.
        top = card.File(card.view.rootAddress, "TOP", {});
        // The dialog gets its view of the card through this function, so a test can write to the
        // card or clear `loaded` and the next refresh finds the change. An empty optional stands
        // for no card program.
        dialog.SetViewSource([this]() -> std::optional<CardMemoryView> {
            if (!loaded) return std::nullopt;
            return card.view;
        });
    }
    // Null while the tree is empty, which tests use to tell a viewer that has not been filled.
    QTreeWidgetItem* Root() { return dialog.DirectoryTreeWidget->topLevelItem(0); }

    // The order of the members matters: `dialog` is built from `zoom` and its view source reaches
    // `card` and `loaded` through the fixture, so it is declared last and destroyed first.
    fstest::Card card;
    uint16_t logs = 0, day = 0, top = 0;
    bool loaded = true;
    debugwindows::Zoom zoom;
    FileViewDialog dialog{zoom};
};

TEST_F(Viewer, TreeAndPages) {
    // The argument says whether the viewer counts as visible. The dialog itself is not shown here,
    // so the argument alone decides whether the tree is filled.
    dialog.Update(false);
    EXPECT_EQ(Root(), nullptr) << "a hidden viewer is not refreshed";
    dialog.Update(true);
    EXPECT_EQ(dialog.windowTitle(), "Selvandor File System");
    QTreeWidgetItem* root = Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "\\");
    EXPECT_EQ(root->type(), ckDirectory);
    ASSERT_EQ(root->childCount(), 2);
    QTreeWidgetItem* logsItem = root->child(0);
    EXPECT_EQ(logsItem->text(0), "LOGS");
    EXPECT_EQ(root->child(1)->text(0), "TOP");
    EXPECT_EQ(root->child(1)->type(), ckDataFile);
    ASSERT_EQ(logsItem->childCount(), 1);
    QTreeWidgetItem* dayItem = logsItem->child(0);
    // An item carries the address of its component's header on the card in its user data, which
    // ties the tree to the nodes of the file system.
    EXPECT_EQ(dayItem->data(0, Qt::UserRole).toUInt(), day);
    // The root's attribute page, and the kinds' icons on the items.
    EXPECT_TRUE(dialog.AttributesText->toPlainText().startsWith("Root Directory\n"));
    // DAY is not counted, because its parent is LOGS: the two items are LOGS and TOP.
    EXPECT_TRUE(dialog.AttributesText->toPlainText().contains("Items: 2"));
    const CardFileSystem& fs = dialog.FileSystem();
    // Equal cache keys mean the same shared icon, not just one that looks alike. So Icon() has to
    // hand out one stored icon for each kind instead of drawing a new one at each call.
    EXPECT_EQ(root->icon(0).cacheKey(), dialog.Icon(*fs.Nodes()[0]).cacheKey());
    EXPECT_EQ(dayItem->icon(0).cacheKey(), dialog.Icon(*fs.FindByAddress(day)).cacheKey());
    EXPECT_NE(root->icon(0).cacheKey(), dayItem->icon(0).cacheKey());
    EXPECT_FALSE(dayItem->icon(0).pixmap(16, 16).isNull()) << "the icon is drawn from the resources";

    // Selecting an item in the tree is what fills the lower pages; the checks that follow need no
    // further refresh.
    dialog.DirectoryTreeWidget->setCurrentItem(dayItem);
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::ContentsPage);
    EXPECT_EQ(dialog.ContentsText->toPlainText().toStdString(), HexDumpText(Letters(17), "File"));
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "File: DAY\nLocation: \\LOGS\nRead Write Lock Key=0\nLength: 17 Block Length: 32\n");
    dialog.DirectoryTreeWidget->setCurrentItem(root->child(1));
    EXPECT_EQ(dialog.ContentsText->toPlainText(), "File contains no data");
    dialog.DirectoryTreeWidget->setCurrentItem(logsItem);
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::DirContentsPage);
    ASSERT_EQ(dialog.DirContentsList->count(), 1);
    EXPECT_EQ(dialog.DirContentsList->item(0)->text(), "DAY");
    EXPECT_EQ(dialog.DirContentsList->item(0)->icon().cacheKey(), dayItem->icon(0).cacheKey());
    // Emitting the signal stands for the user's double click. The list entry has to lead back to
    // the tree item of the same component, and that item becomes the current one.
    emit dialog.DirContentsList->itemDoubleClicked(dialog.DirContentsList->item(0));
    EXPECT_EQ(dialog.DirectoryTreeWidget->currentItem(), dayItem);

    // Collapsing a directory that holds the current item makes it current; the root is opened
    // again at once.
    dialog.ItemCollapsed(logsItem);
    EXPECT_EQ(dialog.DirectoryTreeWidget->currentItem(), logsItem);
    // DAY is made current again first, so that the next call can show the difference: collapsing
    // LOGS moves the selection up, while collapsing the root leaves it where it is.
    dialog.DirectoryTreeWidget->setCurrentItem(dayItem);
    dialog.ItemCollapsed(root);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(dialog.DirectoryTreeWidget->currentItem(), dayItem);

    // The card renames DAY and unlinks TOP: the refresh keeps DAY's item and drops TOP's.
    const uint16_t name = uint16_t(card.memory[day + 4u] << 8 | card.memory[day + 5u]);
    // A name is stored as a length byte followed by its characters, so offset 3 is the third
    // letter. DAY becomes DAX with its length byte unchanged.
    card.Byte(name + 3u, 'X');
    card.Word(day, 0);  // DAY's next field: TOP leaves the chain
    dialog.Update(true);
    // The pointers themselves are compared here and below: a refresh that rebuilt the tree would
    // show the same texts but lose what hangs on the items, such as the selection and which
    // directories are open.
    ASSERT_EQ(Root(), root);
    EXPECT_EQ(root->childCount(), 1);
    EXPECT_EQ(logsItem->child(0), dayItem);
    EXPECT_EQ(dayItem->text(0), "DAX");

    // No card program: the next selection change empties every view.
    loaded = false;
    // The slot is called directly with an item that is still in the tree. The call empties the
    // tree, so `root`, `logsItem` and `dayItem` must not be used after it.
    dialog.CurrentItemChanged(dayItem);
    EXPECT_EQ(dialog.DirectoryTreeWidget->topLevelItemCount(), 0);
    EXPECT_TRUE(dialog.FileSystem().Nodes().empty());
}

TEST_F(Viewer, SavingAFile) {
    testsupport::TempFolder folder("file-view");
    dialog.Update(true);
    const FileViewDialog& d = dialog;
    // PrepareSaveAction sets both the text and the enabled state for the component it is given,
    // and null stands for no component. The calls run from null to an empty file to a file with
    // data, so each state is reached from a different one.
    dialog.PrepareSaveAction(nullptr);
    EXPECT_EQ(dialog.saveAction->text(), "Save as...");
    EXPECT_FALSE(dialog.saveAction->isEnabled());
    dialog.PrepareSaveAction(d.FileSystem().FindByAddress(top));
    EXPECT_EQ(dialog.saveAction->text(), "Save TOP...");
    EXPECT_FALSE(dialog.saveAction->isEnabled()) << "an empty file";
    // The action keeps the file it was last prepared for: the three triggers below save DAY
    // without preparing it again.
    dialog.PrepareSaveAction(d.FileSystem().FindByAddress(day));
    EXPECT_EQ(dialog.saveAction->text(), "Save DAY...");
    ASSERT_TRUE(dialog.saveAction->isEnabled());

    const std::string path = folder / "day.bin";
    // The folder `none` is not created, so opening this path for writing fails.
    const std::string missing = folder / "none/day.bin";
    testsupport::ScriptedPrompt prompt;
    // The answers are used up in order: the first save takes a good path, the second takes the bad
    // path and then the Ok of the error box, and the third gets an empty name, which is a
    // cancelled file dialog. The count of prompts thus goes 1, 3, 4.
    prompt.Then(QString::fromStdString(path)).Then(QString::fromStdString(missing)).Then(QMessageBox::Ok).Then(QString());
    dialog.saveAction->trigger();
    std::ifstream in(path, std::ios::binary);
    // The file holds the 17 raw data bytes, neither the hex dump shown on the page nor the 32
    // bytes of the block they lie in.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), Letters(17));
    dialog.saveAction->trigger();
    ASSERT_EQ(prompt.asked().size(), 3u);
    EXPECT_EQ(prompt.asked()[1].title, "Save to File");
    EXPECT_EQ(prompt.asked()[2].what, "critical");
    EXPECT_EQ(prompt.asked()[2].text, QString::fromStdString("Can't open file " + missing));
    dialog.saveAction->trigger();  // cancelled: nothing more is asked
    EXPECT_EQ(prompt.asked().size(), 4u);
}

TEST_F(Viewer, ADamagedFileSystemIsShownAsNone) {
    // The card is still sound at this refresh, so the tree has items that the refresh after the
    // damage must remove.
    dialog.Update(true);
    const uint16_t name = uint16_t(card.memory[day + 4u] << 8 | card.memory[day + 5u]);
    // Offset 1 is the first letter, just after the length byte. The character * is hexadecimal 2A,
    // the value the warning has to name.
    card.Byte(name + 1u, '*');
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    dialog.Update(true);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title, "Bad File System");
    EXPECT_TRUE(prompt.asked()[0].text.startsWith("Invalid character 2A in Component name"));
    EXPECT_EQ(dialog.DirectoryTreeWidget->topLevelItemCount(), 0);
    EXPECT_EQ(dialog.AttributesText->toPlainText(), "This Selvandor contains no File System");
}

// On the multi-application layout each header starts with its CID, which moves the next, parent
// and name fields up by two bytes. The rule is the first on chain 2, so its address goes into the
// chain head at 0x8002, while APPS hangs from the root as on the other layout.
TEST(ViewerAcr, TheRuleTreePage) {
    fstest::Card card(true);
    const uint16_t apps = card.Directory(card.view.rootAddress, "APPS", 0x1001);
    const uint16_t acr = card.Component(2, apps, "OPEN", 0x2001);
    // The rule's kind is the byte at offset 10, the same place where a directory has its 0x80; the
    // value 1 is shown as Always.
    card.Byte(acr + 10u, 1);
    debugwindows::Zoom zoom;
    FileViewDialog dialog{zoom};
    dialog.SetViewSource([&]() -> std::optional<CardMemoryView> { return card.view; });
    dialog.Update(true);
    EXPECT_EQ(dialog.windowTitle(), "Selvandor Files & Components");
    QTreeWidgetItem* appsItem = dialog.DirectoryTreeWidget->topLevelItem(0)->child(0);
    ASSERT_EQ(appsItem->childCount(), 1);
    dialog.DirectoryTreeWidget->setCurrentItem(appsItem->child(0));
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::AcrTreePage);
    ASSERT_EQ(dialog.AcrTreeWidget->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.AcrTreeWidget->topLevelItem(0)->text(0), "\"OPEN\" = Always");
}

TEST_F(Viewer, ContextMenusPrepareTheSaveAction) {
    dialog.Update(true);
    QTreeWidgetItem* logsItem = Root()->child(0);
    // Empty space of the tree with no current item: the save action stays "Save as...", disabled.
    dialog.DirectoryTreeWidget->setCurrentItem(nullptr);
    dialog.DirectoryTreeContextMenuRequested(QPoint(-5, -5));
    EXPECT_EQ(dialog.saveAction->text(), "Save as...");
    EXPECT_FALSE(dialog.saveAction->isEnabled());
    // The menu opens without waiting for a choice, so the handler returns while it is still up. It
    // is hidden before the next one is requested.
    dialog.treeMenu->hide();

    // The contents list: its current item leads through its tree item to DAY.
    dialog.DirectoryTreeWidget->setCurrentItem(logsItem);
    dialog.DirContentsList->setCurrentRow(0);
    // The point hits no entry of the list, so the file to save comes from the list's current row
    // and not from the position of the mouse.
    dialog.DirContentsContextMenuRequested(QPoint(-5, -5));
    EXPECT_EQ(dialog.saveAction->text(), "Save DAY...");
    EXPECT_TRUE(dialog.saveAction->isEnabled());
    dialog.treeMenu->hide();

    // The contents text: Copy only with a selection; the save action for the tree's current item.
    dialog.DirectoryTreeWidget->setCurrentItem(logsItem->child(0));
    dialog.ContentsTextContextMenuRequested(QPoint(1, 1));
    EXPECT_TRUE(dialog.textMenu->isVisible());
    EXPECT_FALSE(dialog.copyAction->isEnabled());
    EXPECT_EQ(dialog.saveAction->text(), "Save DAY...");
    dialog.textMenu->hide();
    // The selection made here is the one thing that differs between the two requests of the text
    // menu, so it alone explains why Copy becomes enabled.
    dialog.selectAllAction->trigger();
    dialog.ContentsTextContextMenuRequested(QPoint(1, 1));
    EXPECT_TRUE(dialog.copyAction->isEnabled());
    dialog.textMenu->hide();
    const QList<QAction*> items = dialog.textMenu->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), "&Copy");
    EXPECT_EQ(items[1]->text(), "Select &All");
    EXPECT_TRUE(items[2]->isSeparator());
    // The menu holds the very action that PrepareSaveAction changes, so its text and state need no
    // separate update for this menu.
    EXPECT_EQ(items[3], dialog.saveAction);
}

TEST_F(Viewer, TheRootAddressIsTakenAfreshForEachCard) {
    dialog.Update(true);
    ASSERT_EQ(Root()->childCount(), 2);
    // Another card type keeps its root elsewhere: its one file is shown under the same root item.
    fstest::Card other(false, 0x8040);
    // Both cards allocate their first header at 0x8100: LOGS on the fixture's card, NEW on this
    // one. The same address therefore stands for a directory on one and a data file on the other,
    // and the refresh must not take the old item for the new component.
    other.File(other.view.rootAddress, "NEW", {'n'});
    bool switched = true;
    // The function refers to locals of this test, so the dialog must not be refreshed once the
    // test body has ended.
    dialog.SetViewSource([&]() -> std::optional<CardMemoryView> { return switched ? other.view : card.view; });
    QTreeWidgetItem* root = Root();
    dialog.Update(true);
    ASSERT_EQ(Root(), root);
    EXPECT_EQ(root->data(0, Qt::UserRole).toUInt(), 0x8040u);
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "NEW");
    switched = false;
    dialog.Update(true);
    EXPECT_EQ(root->data(0, Qt::UserRole).toUInt(), 0x8010u);
    EXPECT_EQ(root->childCount(), 2);
}

// The card program's page is swapped in while the viewer copies the card's memory, inside the
// memory reader (where the card thread leaves the memory alone), and back before the reader ends;
// the file system is read from the copy. The page here renames DAY to DAX.
TEST_F(Viewer, TheApplicationPageIsSwappedAroundTheRead) {
    const uint16_t name = uint16_t(card.memory[day + 4u] << 8 | card.memory[day + 5u]);
    std::vector<std::string> calls;
    bool reading = false;
    // The reader here just runs the function it is given, and sets a flag around it so that the
    // page swap can record whether it was called inside.
    dialog.SetMemoryReader([&](const std::function<void()>& read) {
        reading = true;
        read();
        reading = false;
    });
    // Swapping in writes X over the third letter of DAY and swapping out writes Y back, so the
    // name read tells at which moment the memory was copied. A call outside the reader gets a
    // longer text and fails the comparison below.
    dialog.SetPageSwap([&](bool in) {
        calls.push_back(std::string(in ? "in" : "out") + (reading ? "" : " outside the reader"));
        card.Byte(name + 3u, in ? 'X' : 'Y');
    });
    dialog.Update(false);
    EXPECT_TRUE(calls.empty()) << "a hidden viewer reads nothing";
    dialog.Update(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"in", "out"}));
    ASSERT_EQ(Root()->childCount(), 2);
    ASSERT_EQ(Root()->child(0)->childCount(), 1);
    EXPECT_EQ(Root()->child(0)->child(0)->text(0), "DAX") << "read with the page in place";
    EXPECT_EQ(card.memory[name + 3u], 'Y') << "the page went back";
    // A failed read puts the page back too; no card program: nothing to swap.
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    // The first word of the root is its link to the next header. 0x7000 lies below the EEPROM's
    // start at 0x8000, so the read fails and the viewer shows one warning.
    card.Word(card.view.rootAddress, 0x7000);  // the file chain leaves the EEPROM
    dialog.Update(true);
    // Two calls came from the first refresh and two from the failed one. The refresh without a
    // card program below must leave the count at 4.
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.back(), "out");
    loaded = false;
    dialog.Update(true);
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(Viewer, CtrlWheelZoomsEveryView) {
    dialog.Update(true);
    const int start = zoom.FontSize();
    // Sends a wheel event straight to a widget; it has been handled when the call returns. The
    // target is the viewport, because that is where a scroll area gets its wheel events. A delta
    // of 120 is one notch away from the user, -120 one notch back.
    auto wheel = [](QWidget* target, Qt::KeyboardModifiers modifiers, int delta) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    wheel(dialog.DirectoryTreeWidget->viewport(), Qt::ControlModifier, 120);
    const int zoomed = debugwindows::ZoomInStep(start);
    // The wheel turned over the tree, but the size is kept in the shared Zoom object, so the other
    // four views have to follow it as well.
    ASSERT_EQ(zoom.FontSize(), zoomed);
    EXPECT_EQ(dialog.DirectoryTreeWidget->font().pointSize(), zoomed);
    EXPECT_EQ(dialog.AcrTreeWidget->font().pointSize(), zoomed);
    EXPECT_EQ(dialog.DirContentsList->font().pointSize(), zoomed);
    EXPECT_EQ(dialog.AttributesText->font().pointSize(), zoomed);
    EXPECT_EQ(dialog.ContentsText->font().pointSize(), zoomed);
    wheel(dialog.DirContentsList->viewport(), Qt::ControlModifier, -120);
    EXPECT_EQ(zoom.FontSize(), debugwindows::ZoomOutStep(zoomed));
    wheel(dialog.AttributesText->viewport(), Qt::NoModifier, 120);
    wheel(dialog.DirectoryTreeWidget->viewport(), Qt::ControlModifier, 0);
    EXPECT_EQ(zoom.FontSize(), debugwindows::ZoomOutStep(zoomed)) << "no Ctrl, or no delta: no zoom";
    // A size that is not the window's current one changes nothing.
    const int size = dialog.DirectoryTreeWidget->TextSize();
    // Ten more than the current size cannot be the size held by the Zoom object, so both calls
    // have to be ignored.
    dialog.DirectoryTreeWidget->SetFontSize(size + 10);
    dialog.AttributesText->SetFontSize(size + 10);
    EXPECT_EQ(dialog.DirectoryTreeWidget->TextSize(), size);
    EXPECT_EQ(dialog.AttributesText->font().pointSize(), size);
}

// ---- A multi-application card: the components of the scripted card in card memory ----------------

class MultiViewer : public ::testing::Test {
protected:
    // Components are numbered in the order they are added, from 2, as the root is 1. The type and
    // the number make up the CID: K1 is 0x7003 and APPS 0x1005. Attributes and rules refer to each
    // other by number, even to components added later, so inserting a line shifts the later ones
    // and every reference to them.
    MultiViewer() {
        Add(0x20, 1, "PIN", {0, 0, 0x20}, {0, 3});                             // 2: Verify(K1)
        Add(0x70, 1, "K1", {0, 2, 0, 0x01, 0x20, 0x04, 3, 3}, Bytes(16, 0xA5));  // 3
        Add(0x20, 1, "OPEN", {0, 2, 1});                                        // 4: Always, locked by PIN
        Add(0x10, 1, "APPS", {0, 4, 0x80});                                     // 5
        // Data that starts with these four letters is shown as an application and not as a plain
        // file, with an icon of its own; the remaining bytes up to 40 are filler.
        Bytes image = {'V', 'Q', 'A', 'F'};
        image.resize(40, 0x11);
        Add(0x10, 5, "WALLET", {0, 4, 0, 0, 0}, image);          // 6: an application in one block
        Add(0x10, 5, "NOTES", {0, 8, 0, 0, 8}, Letters(20));     // 7: three blocks, locked by the rule 8
        Add(0x20, 5, "", {0, 0, 3}, {0, 4, 0, 2});               // 8: anonymous OPEN And PIN
        Add(0x30, 1, "ADMIN", {0, 4});                           // 9
        Add(0x10, 1, "EMPTY", {0, 4, 0x80});                     // 10: a directory without items
        Add(0x40, 5, "READY", {0, 0, 0x03});                     // 11
        // The components are laid out once, after the last Add. A test that changes the card later
        // has to write to `memory`, which the view source reads, and not to `card`.
        memory = testsupport::LayOutComponents(card);
        dialog.SetViewSource([this]() -> std::optional<CardMemoryView> {
            return testsupport::MemoryView<CardMemoryView>(memory);
        });
        dialog.Update(true);
    }
    void Add(uint8_t type, uint16_t parent, const std::string& name, const Bytes& attributes, const Bytes& data = {}) {
        testsupport::AddComponent(card, type, parent, name, attributes, data);
    }
    // Walks down from the root by the names between the backslashes and takes the first child with
    // a matching text. An empty path gives the root. A name that is not found gives null, and the
    // rest of the path keeps it null.
    QTreeWidgetItem* Item(const char* path) {
        QTreeWidgetItem* item = dialog.DirectoryTreeWidget->topLevelItem(0);
        for (const QString& name : QString(path).split('\\', Qt::SkipEmptyParts)) {
            QTreeWidgetItem* found = nullptr;
            for (int i = 0; item && i < item->childCount() && !found; ++i)
                if (item->child(i)->text(0) == name) found = item->child(i);
            item = found;
        }
        return item;
    }
    // Stands for a click on a link of the attribute page. The link's target is the CID in
    // hexadecimal without a prefix, so "2004" is component 4, OPEN.
    void Click(const char* cid) { emit dialog.AttributesText->anchorClicked(QUrl(cid)); }
    std::vector<uint16_t> History() const { return dialog.AttributesText->History(); }
    // The line break makes the title match the whole first line, so a longer name that starts the
    // same way does not pass.
    bool Shown(const QString& title) const { return dialog.AttributesText->toPlainText().startsWith(title + "\n"); }

    testsupport::MultiApplicationCard card;
    testsupport::ComponentMemory memory;
    debugwindows::Zoom zoom;
    FileViewDialog dialog{zoom};
};

TEST_F(MultiViewer, TreeIconsAndPages) {
    EXPECT_EQ(dialog.windowTitle(), "Selvandor Files & Components");
    QTreeWidgetItem* root = dialog.DirectoryTreeWidget->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    std::vector<QString> names;
    for (int i = 0; i < root->childCount(); ++i) names.push_back(root->child(i)->text(0));
    // The order is that of the chains and not of the CIDs: directories and files first, then keys,
    // ACRs and privileges. So EMPTY comes before K1 although it was added after it.
    EXPECT_EQ(names, (std::vector<QString>{"APPS", "EMPTY", "K1", "PIN", "OPEN", "ADMIN"}));
    QTreeWidgetItem* apps = Item("APPS");
    // WALLET, NOTES and READY. The anonymous rule also has APPS as its parent but gets no item of
    // its own; it shows up as the lock of NOTES, by CID, as it has no path to give.
    ASSERT_EQ(apps->childCount(), 3);
    EXPECT_EQ(apps->child(2)->text(0), "READY");
    const struct {
        const char* path;
        int type;
    } kinds[] = {{"APPS", ckDirectory}, {"APPS\\WALLET", ckDataFile}, {"APPS\\NOTES", ckDataFile},
                 {"APPS\\READY", ckFlag}, {"K1", ckKey}, {"PIN", ckAcr}, {"ADMIN", ckPrivilege}};
    std::set<qint64> icons;
    for (const auto& k : kinds) {
        QTreeWidgetItem* item = Item(k.path);
        ASSERT_NE(item, nullptr) << k.path;
        EXPECT_EQ(item->type(), k.type) << k.path;
        icons.insert(item->icon(0).cacheKey());
        EXPECT_FALSE(item->icon(0).pixmap(16, 16).isNull()) << k.path;
    }
    // WALLET and NOTES have the same item type, so the seventh icon shows that the application is
    // told apart by more than its type.
    EXPECT_EQ(icons.size(), 7u) << "a directory, an application, a data file, a flag, a key, an ACR, a privilege";

    dialog.DirectoryTreeWidget->setCurrentItem(Item("APPS\\WALLET"));
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "Application: WALLET\nCID: &H1006\nLocation: \\APPS\nLock: \\OPEN\nLength: 40 Block Length: 40\n");
    dialog.DirectoryTreeWidget->setCurrentItem(Item("APPS\\NOTES"));
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "File: NOTES\nCID: &H1007\nLocation: \\APPS\nLock CID: &H2008\nLength: 20 Block Length: 8\n");
    EXPECT_EQ(dialog.ContentsText->toPlainText().toStdString(), HexDumpText(Letters(20), "File"));
    dialog.DirectoryTreeWidget->setCurrentItem(Item("K1"));
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "Key: K1\nCID: &H7003\nLocation: Root Directory\nLock: \\PIN\n"
              "Error Counter: 3 Reset Value: 3\nUsage: kuVerify\nAlgorithms: AlgTripleDesEDE3Crc, AlgAes128\nLength: 16\n");
    EXPECT_EQ(dialog.ContentsText->toPlainText().toStdString(), HexDumpText(Bytes(16, 0xA5), "Key"));
    dialog.DirectoryTreeWidget->setCurrentItem(Item("APPS\\READY"));
    EXPECT_EQ(dialog.AttributesText->toPlainText().toStdString(),
              "Flag: READY\nCID: &H400B\nLocation: \\APPS\nAttributes: faPermanent\nState: On\n");
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::ContentsPage);
    // K1 was selected just before, so its dump has to be cleared: a flag has no contents, yet it
    // uses the same page.
    EXPECT_TRUE(dialog.ContentsText->toPlainText().isEmpty());
    dialog.DirectoryTreeWidget->setCurrentItem(Item("PIN"));
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::AcrTreePage);
    ASSERT_EQ(dialog.AcrTreeWidget->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.AcrTreeWidget->topLevelItem(0)->text(0), "\"PIN\" = Verify (\"\\K1\")");
}

TEST_F(MultiViewer, LinksAndTheHistory) {
    dialog.DirectoryTreeWidget->setCurrentItem(Item("APPS"));
    QToolBar* bar = dialog.AttributesText->ToolBar();
    // Selecting in the tree starts a new history with that one component, while a click on a link
    // adds to it.
    EXPECT_EQ(History(), (std::vector<uint16_t>{0x1005}));
    EXPECT_TRUE(bar->isHidden()) << "one entry: no tool bar";

    Click("2004");  // the lock of APPS: OPEN
    EXPECT_TRUE(Shown("ACR: OPEN"));
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::AcrTreePage);
    EXPECT_EQ(dialog.AcrTreeWidget->topLevelItem(0)->text(0), "\"OPEN\" = Always");
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(dialog.AttributesText->PreviousAction()->isEnabled());
    EXPECT_FALSE(dialog.AttributesText->NextAction()->isEnabled());
    EXPECT_EQ(dialog.DirectoryTreeWidget->currentItem(), Item("APPS")) << "a link leaves the tree alone";

    Click("2002");  // the lock of OPEN: PIN
    EXPECT_EQ(History(), (std::vector<uint16_t>{0x1005, 0x2004, 0x2002}));
    dialog.AttributesText->PreviousClicked();
    EXPECT_TRUE(Shown("ACR: OPEN"));
    EXPECT_TRUE(dialog.AttributesText->NextAction()->isEnabled());
    Click("2002");  // the same link again: forward, the later entries kept
    EXPECT_EQ(dialog.AttributesText->Index(), 2);
    EXPECT_EQ(History().size(), 3u);
    dialog.AttributesText->PreviousClicked();
    // The index is at 1 here, on OPEN. The next entry is 0x2002 and not the one clicked, so it is
    // dropped and 0x7003 takes its place.
    Click("7003");  // another link: the later entries go
    EXPECT_EQ(History(), (std::vector<uint16_t>{0x1005, 0x2004, 0x7003}));
    EXPECT_TRUE(Shown("Key: K1"));
    Click("2FFF");  // no such component
    // A target that is not a hexadecimal number is ignored like an unknown CID: neither the
    // history nor the page changes.
    Click("zz");
    EXPECT_EQ(History().size(), 3u);
    EXPECT_TRUE(Shown("Key: K1"));
    dialog.AttributesText->NextClicked();  // nothing follows
    EXPECT_EQ(dialog.AttributesText->Index(), 2);

    // A directory reached through the history fills the list from its own tree item.
    dialog.DirectoryTreeWidget->setCurrentItem(Item("K1"));
    // APPS was already current, and selecting the current item again signals no change. Going
    // through K1 makes this a real change, which starts the history afresh.
    dialog.DirectoryTreeWidget->setCurrentItem(Item("APPS"));
    Click("2004");
    dialog.DirectoryTreeWidget->setCurrentItem(Item("EMPTY"));
    EXPECT_EQ(dialog.DirContentsList->count(), 0);
    EXPECT_EQ(History(), (std::vector<uint16_t>{0x100A}));
    Click("2004");
    dialog.AttributesText->PreviousClicked();
    EXPECT_TRUE(Shown("Directory: EMPTY"));
    // No tree item is given and EMPTY is the current one. The viewer has to find the item of APPS
    // itself; the list of EMPTY would have 0 entries where 3 are expected.
    dialog.ShowComponent(nullptr, dialog.FileSystem().FindByCID(0x1005));
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::DirContentsPage);
    EXPECT_EQ(dialog.DirContentsList->count(), 3);
}

TEST_F(MultiViewer, ARefreshCutsTheHistoryBeforeAVanishedComponent) {
    dialog.DirectoryTreeWidget->setCurrentItem(Item("APPS"));
    Click("2004");
    Click("2002");
    Click("7003");
    ASSERT_EQ(History().size(), 4u);
    // The card drops K1 from its key chain (its only key).
    memory.memory[memory.eepromStart] = 0;
    // The first word of the EEPROM is the head of the key chain. With both of its bytes 0 the
    // chain is empty.
    memory.memory[memory.eepromStart + 1] = 0;
    dialog.Update(true);
    EXPECT_EQ(Item("K1"), nullptr);
    EXPECT_EQ(History(), (std::vector<uint16_t>{0x1005, 0x2004, 0x2002})) << "APPS is still current: its history stays";
    // The last link had moved the index to 3. The refresh shows the tree's current item again,
    // which is the first entry, so the remaining links can be followed forward from there.
    EXPECT_EQ(dialog.AttributesText->Index(), 0);
    EXPECT_TRUE(Shown("Directory: APPS"));
    EXPECT_TRUE(dialog.AttributesText->NextAction()->isEnabled());
    dialog.AttributesText->NextClicked();
    EXPECT_TRUE(Shown("ACR: OPEN"));
    dialog.Clear();
    EXPECT_TRUE(History().empty());
    EXPECT_TRUE(dialog.AttributesText->ToolBar()->isHidden());
}

TEST_F(MultiViewer, TheToolBarSitsInTheTopRightCornerOfTheText) {
    dialog.show();
    dialog.DirectoryTreeWidget->setCurrentItem(Item("APPS"));
    // The second entry in the history is what brings up the tool bar; with APPS alone it would
    // stay hidden and have no position to check.
    Click("2004");
    AttributesTextBrowser& browser = *dialog.AttributesText;
    QToolBar* bar = browser.ToolBar();
    ASSERT_TRUE(bar->isVisible());
    for (const QSize size : {QSize(491, 327), QSize(900, 600)}) {
        dialog.resize(size);
        // The resize reaches the browser and its tool bar through the layout, so pending events
        // have to be handled before positions are read.
        QCoreApplication::processEvents();
        const QScrollBar* scroll = browser.verticalScrollBar();
        // One pixel is left free at the right, as at the top, and a visible scroll bar moves the
        // edge in by its width. With a browser 300 wide and no scroll bar, the tool bar has to end
        // at 299. The scroll bar is asked again for each size, as a larger window may not need it.
        const int right = browser.width() - 1 - (scroll->isVisible() ? scroll->width() : 0);
        EXPECT_EQ(bar->x() + bar->width(), right) << size.width();
        EXPECT_EQ(bar->y(), 1);
    }
    dialog.hide();
}

}  // namespace
