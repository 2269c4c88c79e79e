// The file-system viewer: the simulated card's file system as a directory tree; for the selected
// component the attribute browser above and one of three pages below: a directory's items, the
// hex dump of a data file or key, or an ACR's rule tree. A refresh keeps the existing tree items
// (expansion, scroll position and current item survive). The tree's context menu saves a data
// file's content through the user prompt; the contents text's menu also copies. Every view
// follows the debugger window's text zoom.
#pragma once

#include <QDialog>
#include <QIcon>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "carddebugger/AttributeBrowser.h"
#include "carddebugger/CardFileSystem.h"
#include "debugwindows/FastTextEdit.h"

class QAction;
class QMenu;
class QStackedWidget;

namespace carddbg {

class FileViewDialog : public QDialog {
    Q_OBJECT
public:
    // The card to show: its memory view, or nothing while no card program is loaded.
    using ViewSource = std::function<std::optional<CardMemoryView>()>;

    // Puts the card program's own application page in place (true) and back (false) around the
    // reading of card memory (Sorvik cards that keep an application page).
    using PageSwap = std::function<void(bool swapIn)>;

    // Runs a read of card memory (the view source, the page swaps and the copy of the memory)
    // where the card program leaves that memory alone; at once when none is set.
    using MemoryReader = std::function<void(const std::function<void()>& read)>;

    explicit FileViewDialog(debugwindows::Zoom& zoom, QWidget* parent = nullptr);
    ~FileViewDialog() override;

    void SetViewSource(ViewSource source) { source_ = std::move(source); }
    void SetPageSwap(PageSwap swap) { swap_ = std::move(swap); }
    void SetMemoryReader(MemoryReader reader) { reader_ = std::move(reader); }
    // Refreshes when the dialog is visible or the call is forced: the file system is read from a
    // copy of the card's memory, which the views use until the next refresh.
    void Update(bool forced);
    void ShowFileSystem();
    // Empties every view and the node list.
    void Clear();
    // The attribute browser and the lower page for the node (`item` null: reached by a link).
    void ShowComponent(QTreeWidgetItem* item, ComponentNode* node);
    void PrepareSaveAction(ComponentNode* node);

    const CardFileSystem& FileSystem() const { return fs_; }
    // The icon of the node's kind (the application icon for an application file).
    QIcon Icon(const ComponentNode& node) const;

    ZoomTreeWidget* DirectoryTreeWidget;
    AttributesTextBrowser* AttributesText;
    QStackedWidget* InfoStackedWidget;
    ZoomListWidget* DirContentsList;
    debugwindows::FastTextEdit* ContentsText;
    ZoomTreeWidget* AcrTreeWidget;
    QMenu* treeMenu;
    QMenu* textMenu;
    QAction* copyAction;
    QAction* selectAllAction;
    QAction* saveAction;

    enum Page { DirContentsPage = 0, ContentsPage = 1, AcrTreePage = 2 };

public slots:
    void CurrentItemChanged(QTreeWidgetItem* item);
    void ItemCollapsed(QTreeWidgetItem* item);
    void DirContentsDblClick(QListWidgetItem* item);
    void ResizeDirectoryTree();
    void DirectoryTreeContextMenuRequested(const QPoint& position);
    void DirContentsContextMenuRequested(const QPoint& position);
    void ContentsTextContextMenuRequested(const QPoint& position);
    void SaveAs();

private:
    void RefreshChildren(QTreeWidgetItem* item);
    void ShowContents(QTreeWidgetItem* item, ComponentNode& node);
    ComponentNode* NodeOf(QTreeWidgetItem* item) const;
    // The tree item that shows the component at `address`, or null.
    QTreeWidgetItem* TreeItemOf(uint16_t address) const;
    void SetItem(QTreeWidgetItem* item, const ComponentNode& node) const;
    void ReadCard(const std::function<void()>& read);

    CardFileSystem fs_;
    ViewSource source_;
    PageSwap swap_;
    MemoryReader reader_;
    std::vector<uint8_t> memory_;  // the copy of card memory that fs_ reads
    DataFileNode* saveTarget_ = nullptr;
    enum IconIndex { iconDataFile, iconAcr, iconPrivilege, iconFlag, iconDirectory, iconKey, iconApplication };
    std::array<QIcon, 7> icons_;
};

}  // namespace carddbg
