// The watch window: the expressions the user keeps in the project, each evaluated at every
// refresh, added, edited and deleted in place. The list itself is the project's DebuggerSettings:
// the tree reads it at every refresh and writes every change back at once. The last top-level
// item is the empty line on which a new watch is typed.
#pragma once

#include <QAbstractItemDelegate>

#include "debugwindows/EvalTree.h"
#include "debugwindows/WindowContext.h"

class QCheckBox;

namespace projects {
class WatchEntry;
}

namespace debugwindows {

class WatchesTree : public EvalTree {
    Q_OBJECT
public:
    WatchesTree(WindowContext& context, QCheckBox* hexCheckBox, QWidget* parent = nullptr);

    // Stores the entry at the index (cut to the number of watches) and shows it there.
    void AddWatch(int index, const projects::WatchEntry& entry);
    QCheckBox* HexCheckBox() override { return hexCheckBox_; }
    QTreeWidgetItem* EditedItem() const { return edited_; }
    // Evaluates every watch again; nothing while hidden or while an item is edited.
    void Refresh() override;

public slots:
    void CurrentItemChanged(QTreeWidgetItem* current);
    void StartItemEdit(QTreeWidgetItem* item);
    void EndItemEdit(QWidget* editor, QAbstractItemDelegate::EndEditHint hint);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BeginEdit(QTreeWidgetItem* item);
    // Stores or drops what was typed; after an edit of the empty line the next empty line is
    // opened when `openNextLine` (not when the user moved to another item).
    void FinishEdit(bool openNextLine);

    QCheckBox* hexCheckBox_;
    QTreeWidgetItem* edited_ = nullptr;
    bool firstRefresh_ = true;
};

}  // namespace debugwindows
