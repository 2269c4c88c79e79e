/*
 * Keeps the rows and the project's watch list in step by index: row i shows watch i, and one more
 * row at the end takes a new expression. Refresh evaluates the list into the rows. Editing a watch
 * takes it out of the list and sets edited_; FinishEdit puts the typed text back and refreshes.
 * Refresh does nothing while edited_ is set, because rows and list can then differ by one and
 * check marks written back by index would reach the wrong watch.
 */
#include "debugwindows/WatchesTree.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"
#include "DbgLib/Values.h"
#include "projects/BaseProject.h"
#include "projects/DebuggerSettings.h"

namespace debugwindows {

namespace {

constexpr Qt::ItemFlags kItemFlags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

Qt::CheckState StateOf(bool checked) { return checked ? Qt::Checked : Qt::Unchecked; }

}  // namespace

WatchesTree::WatchesTree(WindowContext& context, QCheckBox* hexCheckBox, QWidget* parent)
    : EvalTree(context, parent), hexCheckBox_(hexCheckBox) {
    setColumnCount(1);
    // clicked comes only from the user, not from setCheckState, so the update of the box in
    // Refresh does not run HexClicked.
    if (hexCheckBox_) connect(hexCheckBox_, &QCheckBox::clicked, this, &WatchesTree::HexClicked);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { CurrentItemChanged(current); });
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) { StartItemEdit(item); });
    connect(itemDelegate(), &QAbstractItemDelegate::closeEditor, this, &WatchesTree::EndItemEdit);
}

void WatchesTree::AddWatch(int index, const projects::WatchEntry& entry) {
    projects::DebuggerSettings* watches = Context().project.GetDebuggerSettings();
    if (!watches) return;
    // With 3 watches, 7 becomes 3 (just before the empty line) and -1 becomes 0.
    index = std::clamp(index, 0, watches->WatchCount());
    watches->InsertWatch(index, entry);
    auto* item = new QTreeWidgetItem();
    item->setFlags(kItemFlags | Qt::ItemIsEditable);
    item->setCheckState(0, StateOf(entry.enabled));
    insertTopLevelItem(index, item);
}

void WatchesTree::Refresh() {
    if (!isVisible() || edited_) return;
    projects::DebuggerSettings* watches = Context().project.GetDebuggerSettings();
    if (!watches) return;
    dbg::Debugger* debugger = Context().data.CurrentDebugger();
    const int count = watches->WatchCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = i < topLevelItemCount() ? topLevelItem(i) : nullptr;
        if (item) {
            // For an existing row the tree's check mark counts and is stored before the entry is
            // copied, so the formatting below already uses the new state. A new row takes its mark
            // from the list instead.
            watches->SetWatchEnabled(i, item->checkState(0) == Qt::Checked);
        } else {
            item = new QTreeWidgetItem(this);
            item->setFlags(kItemFlags);
            item->setCheckState(0, StateOf(watches->Watch(i).enabled));
        }
        const projects::WatchEntry entry = watches->Watch(i);
        const std::string expression = entry.expression.value_or(std::string());
        std::string text = expression + ": ";
        dbg::Value value;
        if (debugger) {
            try {
                const char* position = expression.c_str();
                value = debugger->ParseExpression(position, true);
                std::string shown;
                // The enabled flag selects the display format; an unchecked watch is evaluated as
                // well.
                debugger->FormatValue(*value, shown, entry.enabled);
                text += shown;
            } catch (const dbg::UserException& e) {
                text += e.text;
                value.reset();
            } catch (...) {
                text += "Evaluation failed";
                value.reset();
            }
        } else {
            text += "Not available";
        }
        item->setText(0, QString::fromLatin1(text));
        if (value)
            FillChildren(*debugger, expression, *value, item);
        else
            qDeleteAll(item->takeChildren());
    }
    // The empty line for the next watch.
    QTreeWidgetItem* last = count < topLevelItemCount() ? topLevelItem(count) : nullptr;
    if (last) {
        last->setText(0, QString());
    } else {
        last = new QTreeWidgetItem(this);
        last->setFlags(kItemFlags);
        // A partially checked box counts as unchecked here.
        last->setCheckState(0, StateOf(hexCheckBox_ && hexCheckBox_->checkState() == Qt::Checked));
    }
    while (topLevelItemCount() > count + 1) delete takeTopLevelItem(topLevelItemCount() - 1);
    if (hexCheckBox_) {
        // Rows checked, checked, unchecked give partially checked, and no later row can change
        // that. Without watches the box follows the empty line.
        Qt::CheckState common = count > 0 ? topLevelItem(0)->checkState(0) : last->checkState(0);
        for (int i = 1; i < count; ++i)
            if (topLevelItem(i)->checkState(0) != common) common = Qt::PartiallyChecked;
        hexCheckBox_->setCheckState(common);
    }
    resizeColumnToContents(0);
    if (firstRefresh_) {
        // With no watches this row is the empty line, so the call can come back through
        // CurrentItemChanged into a nested Refresh that opens the editor. The flag test below then
        // keeps the outer call from opening it again.
        setCurrentItem(topLevelItem(0));
        firstRefresh_ = false;
    }
    QTreeWidgetItem* current = currentItem();
    if (current && current == last && !(last->flags() & Qt::ItemIsEditable)) {
        BeginEdit(last);
    }
}

void WatchesTree::BeginEdit(QTreeWidgetItem* item) {
    // Qt opens no editor on an item that lacks this flag. edited_ is set before editItem so that a
    // Refresh arriving meanwhile leaves the row alone.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    edited_ = item;
    editItem(item, 0);
}

void WatchesTree::CurrentItemChanged(QTreeWidgetItem* current) {
    // Moving to another item closes an open editor through the view, not the delegate: the
    // edit ends here then, or the tree would wait for it forever.
    if (edited_ && current != edited_ && state() != QAbstractItemView::EditingState) FinishEdit(false);
    // Reaching the empty line is enough to start typing: Refresh opens its editor.
    if (current && topLevelItemCount() > 0 && current == topLevelItem(topLevelItemCount() - 1)) Refresh();
}

void WatchesTree::StartItemEdit(QTreeWidgetItem* item) {
    // Only top-level rows are watches; members and elements below them cannot be edited.
    if (edited_ || !item || item->parent()) return;
    const int index = indexOfTopLevelItem(item);
    projects::DebuggerSettings* watches = Context().project.GetDebuggerSettings();
    if (watches && index < watches->WatchCount()) {
        // The watch leaves the list while it is edited and returns when the edit ends.
        item->setText(0, QString::fromLatin1(watches->Watch(index).expression.value_or(std::string())));
        watches->RemoveWatch(index);
    }
    setCurrentItem(item);
    BeginEdit(item);
}

void WatchesTree::EndItemEdit(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    static_cast<void>(editor);
    static_cast<void>(hint);
    FinishEdit(true);
}

void WatchesTree::FinishEdit(bool openNextLine) {
    QTreeWidgetItem* item = edited_;
    if (!item) return;
    const int index = indexOfTopLevelItem(item);
    // Taken before the list and the rows change, since both tests below ask where the edit began.
    const bool lastLine = index == topLevelItemCount() - 1;
    const QByteArray text = item->text(0).toLatin1();
    projects::DebuggerSettings* watches = Context().project.GetDebuggerSettings();
    // An edited watch has already left the list, so clearing its text deletes it and only the row
    // remains to be removed. Otherwise the text goes back at the row's index: of 3 watches, number
    // 1 leaves 2 and returns as number 1.
    if (!text.isEmpty()) {
        if (watches) watches->InsertWatch(index, projects::WatchEntry(item->checkState(0) == Qt::Checked, text.toStdString()));
    } else if (!lastLine) {
        delete takeTopLevelItem(index);
        item = nullptr;
    }
    // Has to be cleared first, or Refresh would return at once.
    edited_ = nullptr;
    Refresh();
    const int count = topLevelItemCount();
    // An empty line left empty kept its editable flag through Refresh, which therefore did not
    // reopen the editor. Taking the flag away now lets the line be opened next time.
    if (count > 0 && item == topLevelItem(count - 1)) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // After a new watch this moves to the fresh empty line, whose editor opens through
    // CurrentItemChanged, so several watches can be typed in a row.
    if (openNextLine && lastLine && count > 0) setCurrentItem(topLevelItem(count - 1));
}

void WatchesTree::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* current = currentItem();
    if (!current || edited_ || current->parent()) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    projects::DebuggerSettings* watches = Context().project.GetDebuggerSettings();
    const int index = indexOfTopLevelItem(current);
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        // On the empty line the index equals the watch count, so nothing is removed.
        if (watches && index < watches->WatchCount()) {
            watches->RemoveWatch(index);
            delete takeTopLevelItem(index);
        }
        Refresh();
        return;
    }
    // The new row goes above the current one and enters the list only in FinishEdit; left empty,
    // it is dropped. It is not the last row, so making it current starts no Refresh that would
    // take it for a watch.
    if (key == Qt::Key_Insert) {
        auto* item = new QTreeWidgetItem();
        item->setFlags(kItemFlags | Qt::ItemIsEditable);
        item->setCheckState(0, StateOf(hexCheckBox_ && hexCheckBox_->checkState() == Qt::Checked));
        insertTopLevelItem(index, item);
        setCurrentItem(item);
        edited_ = item;
        editItem(item, 0);
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

}  // namespace debugwindows
