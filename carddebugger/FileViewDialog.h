// The file-system viewer: the simulated card's file system as a directory tree; for the selected
// component the attribute browser above and one of three pages below: a directory's items, the
// hex dump of a data file or key, or an ACR's rule tree. A refresh keeps the existing tree items
// (expansion, scroll position and current item survive). The tree's context menu saves a data
// file's content through the user prompt. The component attribute page is not built yet: the
// attribute browser says so.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>

#include "carddebugger/CardFileSystem.h"

class QAction;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace carddbg {

class FileViewDialog : public QDialog {
    Q_OBJECT
public:
    // The card to show: its memory view, or nothing while no card program is loaded.
    using ViewSource = std::function<std::optional<CardMemoryView>()>;

    explicit FileViewDialog(QWidget* parent = nullptr);

    void SetViewSource(ViewSource source) { source_ = std::move(source); }
    // Refreshes when the dialog is visible or the call is forced.
    void Update(bool forced);
    void ShowFileSystem();
    // Empties every view and the node list.
    void Clear();
    // The attribute browser and the lower page for the node (`item` null: reached by a link).
    void ShowComponent(QTreeWidgetItem* item, ComponentNode* node);
    void PrepareSaveAction(ComponentNode* node);

    const CardFileSystem& FileSystem() const { return fs_; }

    QTreeWidget* DirectoryTreeWidget;
    QTextBrowser* AttributesText;
    QStackedWidget* InfoStackedWidget;
    QListWidget* DirContentsList;
    QPlainTextEdit* ContentsText;
    QTreeWidget* AcrTreeWidget;
    QMenu* treeMenu;
    QAction* saveAction;

    enum Page { DirContentsPage = 0, ContentsPage = 1, AcrTreePage = 2 };

public slots:
    void CurrentItemChanged(QTreeWidgetItem* item);
    void ItemCollapsed(QTreeWidgetItem* item);
    void DirContentsDblClick(QListWidgetItem* item);
    void ResizeDirectoryTree();
    void DirectoryTreeContextMenuRequested(const QPoint& position);
    void SaveAs();

private:
    void RefreshChildren(QTreeWidgetItem* item);
    void ShowContents(QTreeWidgetItem* item, ComponentNode& node);
    ComponentNode* NodeOf(QTreeWidgetItem* item) const;

    CardFileSystem fs_;
    ViewSource source_;
    DataFileNode* saveTarget_ = nullptr;
};

}  // namespace carddbg
