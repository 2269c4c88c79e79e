// The file-system viewer on the offscreen platform, over card memories laid out by hand: the tree,
// the three lower pages, a refresh that keeps the tree's items, collapsing, saving a file through
// the scripted prompt, and a damaged file system.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include <fstream>
#include <iterator>
#include <optional>

#include "carddebugger/FileViewDialog.h"
#include "carddebugger/HexDump.h"
#include "carddebugger/tests/FileSystemCard.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace carddbg;
using Bytes = std::vector<uint8_t>;

Bytes Letters(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t('A' + i % 26));
    return b;
}

class Viewer : public ::testing::Test {
protected:
    Viewer() {
        logs = card.Directory(card.view.rootAddress, "LOGS");
        day = card.File(logs, "DAY", Letters(17));
        top = card.File(card.view.rootAddress, "TOP", {});
        dialog.SetViewSource([this]() -> std::optional<CardMemoryView> {
            if (!loaded) return std::nullopt;
            return card.view;
        });
    }
    QTreeWidgetItem* Root() { return dialog.DirectoryTreeWidget->topLevelItem(0); }

    fstest::Card card;
    uint16_t logs = 0, day = 0, top = 0;
    bool loaded = true;
    FileViewDialog dialog;
};

TEST_F(Viewer, TreeAndPages) {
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
    EXPECT_EQ(dayItem->data(0, Qt::UserRole).toUInt(), day);
    EXPECT_EQ(dialog.AttributesText->toPlainText(), "not implemented: component attribute page");

    dialog.DirectoryTreeWidget->setCurrentItem(dayItem);
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::ContentsPage);
    EXPECT_EQ(dialog.ContentsText->toPlainText().toStdString(), HexDumpText(Letters(17), "File"));
    dialog.DirectoryTreeWidget->setCurrentItem(root->child(1));
    EXPECT_EQ(dialog.ContentsText->toPlainText(), "File contains no data");
    dialog.DirectoryTreeWidget->setCurrentItem(logsItem);
    EXPECT_EQ(dialog.InfoStackedWidget->currentIndex(), FileViewDialog::DirContentsPage);
    ASSERT_EQ(dialog.DirContentsList->count(), 1);
    EXPECT_EQ(dialog.DirContentsList->item(0)->text(), "DAY");
    emit dialog.DirContentsList->itemDoubleClicked(dialog.DirContentsList->item(0));
    EXPECT_EQ(dialog.DirectoryTreeWidget->currentItem(), dayItem);

    // Collapsing a directory that holds the current item makes it current; the root is opened
    // again at once.
    dialog.ItemCollapsed(logsItem);
    EXPECT_EQ(dialog.DirectoryTreeWidget->currentItem(), logsItem);
    dialog.DirectoryTreeWidget->setCurrentItem(dayItem);
    dialog.ItemCollapsed(root);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(dialog.DirectoryTreeWidget->currentItem(), dayItem);

    // The card renames DAY and unlinks TOP: the refresh keeps DAY's item and drops TOP's.
    const uint16_t name = uint16_t(card.memory[day + 4u] << 8 | card.memory[day + 5u]);
    card.Byte(name + 3u, 'X');
    card.Word(day, 0);  // DAY's next field: TOP leaves the chain
    dialog.Update(true);
    ASSERT_EQ(Root(), root);
    EXPECT_EQ(root->childCount(), 1);
    EXPECT_EQ(logsItem->child(0), dayItem);
    EXPECT_EQ(dayItem->text(0), "DAX");

    // No card program: the next selection change empties every view.
    loaded = false;
    dialog.CurrentItemChanged(dayItem);
    EXPECT_EQ(dialog.DirectoryTreeWidget->topLevelItemCount(), 0);
    EXPECT_TRUE(dialog.FileSystem().Nodes().empty());
}

TEST_F(Viewer, SavingAFile) {
    testsupport::TempFolder folder("file-view");
    dialog.Update(true);
    const FileViewDialog& d = dialog;
    dialog.PrepareSaveAction(nullptr);
    EXPECT_EQ(dialog.saveAction->text(), "Save as...");
    EXPECT_FALSE(dialog.saveAction->isEnabled());
    dialog.PrepareSaveAction(d.FileSystem().FindByAddress(top));
    EXPECT_EQ(dialog.saveAction->text(), "Save TOP...");
    EXPECT_FALSE(dialog.saveAction->isEnabled()) << "an empty file";
    dialog.PrepareSaveAction(d.FileSystem().FindByAddress(day));
    EXPECT_EQ(dialog.saveAction->text(), "Save DAY...");
    ASSERT_TRUE(dialog.saveAction->isEnabled());

    const std::string path = folder / "day.bin";
    const std::string missing = folder / "none/day.bin";
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QString::fromStdString(path)).Then(QString::fromStdString(missing)).Then(QMessageBox::Ok).Then(QString());
    dialog.saveAction->trigger();
    std::ifstream in(path, std::ios::binary);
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
    dialog.Update(true);
    const uint16_t name = uint16_t(card.memory[day + 4u] << 8 | card.memory[day + 5u]);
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

TEST(ViewerAcr, TheRuleTreePage) {
    fstest::Card card(true);
    const uint16_t apps = card.Directory(card.view.rootAddress, "APPS", 0x1001);
    const uint16_t acr = card.Component(2, apps, "OPEN", 0x2001);
    card.Byte(acr + 10u, 1);
    FileViewDialog dialog;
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

}  // namespace
