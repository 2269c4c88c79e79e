/*
 * Shows the frames found by WalkCallStack as a tree, with the variables of each frame and their
 * values below it. Fill compares the new frames with those of the previous fill in frames_, keeps
 * the items of the unchanged outer part, and rewrites the texts of all items. The check state of
 * an item selects hexadecimal for that item alone, while the check box supplies the state of new
 * frame items. Each frame item carries its code address as user data, which a double click sends
 * out through ShowAddress.
 */
#include "debugwindows/CallStackTree.h"

#include <QCheckBox>
#include <QHeaderView>

#include "DbgLib/Debugger.h"
#include "DbgLib/DebuggerAccess.h"
#include "DbgLib/Evaluator.h"
#include "DbgLib/Values.h"
#include "DbgLib/ProgramInterfaces.h"

namespace debugwindows {

namespace {

constexpr Qt::ItemFlags kItemFlags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
constexpr size_t kVariableNameLimit = 256;

Qt::CheckState CommonState(const std::vector<QTreeWidgetItem*>& items, Qt::CheckState none) {
    if (items.empty()) return none;
    const Qt::CheckState first = items.front()->checkState(0);
    for (QTreeWidgetItem* item : items)
        if (item->checkState(0) != first) return Qt::PartiallyChecked;
    return first;
}

}  // namespace

CallStackTree::CallStackTree(WindowContext& context, QCheckBox* hexCheckBox, QWidget* parent)
    : EvalTree(context, parent), hexCheckBox_(hexCheckBox) {
    setColumnCount(1);
    // The clicked signal comes from the user and not from setCheckState, so Fill can set the box
    // without starting HexClicked.
    if (hexCheckBox_) connect(hexCheckBox_, &QCheckBox::clicked, this, &CallStackTree::HexClicked);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { DoubleClicked(item); });
}

void CallStackTree::Refresh() {
    if (isVisible()) Fill(false);
}

// A double click on a variable counts for its frame: the climb ends at the top-level item, the one
// in which Fill stored an address.
void CallStackTree::DoubleClicked(QTreeWidgetItem* item) {
    if (!item) return;
    while (item->parent()) item = item->parent();
    emit ShowAddress(item->data(0, Qt::UserRole).toUInt());
}

void CallStackTree::Fill(bool resetExpansion) {
    dbg::VQBasicDebugger* debugger = Context().data.CurrentMachine();
    std::vector<StackFrame> frames;
    if (debugger) frames = WalkCallStack(*debugger);

    // Items of the leading frames with the same procedures stay.
    int kept = 0;
    // Frames match by scope, not by address, so stepping inside a procedure keeps its item. If
    // main, A, B becomes main, A, C, two items are kept and B's is deleted.
    while (size_t(kept) < frames.size() && size_t(kept) < frames_.size() && kept < topLevelItemCount() &&
           frames[size_t(kept)].scope == frames_[size_t(kept)].scope)
        ++kept;
    while (topLevelItemCount() > kept) delete takeTopLevelItem(topLevelItemCount() - 1);

    // New items need a definite state. A partially checked box takes the common state of the kept
    // items, or unchecked when these differ or none are left.
    Qt::CheckState state = hexCheckBox_ ? hexCheckBox_->checkState() : Qt::Unchecked;
    if (state == Qt::PartiallyChecked) {
        std::vector<QTreeWidgetItem*> items;
        for (int i = 0; i < kept; ++i) items.push_back(topLevelItem(i));
        state = CommonState(items, Qt::Unchecked);
        if (state == Qt::PartiallyChecked) state = Qt::Unchecked;
        if (hexCheckBox_) hexCheckBox_->setCheckState(state);
    }

    const dbg::DebuggerAccess* program = nullptr;
    std::unique_ptr<dbg::DebuggerAccess> access;
    if (debugger) {
        access = std::make_unique<dbg::DebuggerAccess>(*debugger);
        program = access.get();
    }
    // Without a debugger the frame list is empty, so the loop body can rely on both debugger and
    // program being set.
    for (size_t j = 0; j < frames.size(); ++j) {
        const StackFrame& frame = frames[j];
        QTreeWidgetItem* item = int(j) < topLevelItemCount() ? topLevelItem(int(j)) : nullptr;
        if (!item) {
            item = new QTreeWidgetItem(this);
            item->setFlags(kItemFlags);
            item->setCheckState(0, state);
        }
        item->setText(0, QString::fromLatin1(FrameLabel(frame, item->checkState(0) == Qt::Checked)));
        item->setData(0, Qt::UserRole, frame.programAddress);
        std::vector<const dbg::SymbolRecord*> variables = FrameParameters(*frame.scope);
        for (const dbg::SymbolRecord* local : FrameLocals(*frame.scope, frame.localsReady)) variables.push_back(local);
        for (size_t i = 0; i < variables.size(); ++i) {
            const dbg::SymbolRecord& symbol = *variables[i];
            // Variables reuse child items by position, which preserves their check state and
            // expansion; surplus children are deleted after the loop.
            QTreeWidgetItem* child = int(i) < item->childCount() ? item->child(int(i)) : nullptr;
            if (!child) child = NewChild(item);
            const std::string name = symbol.name.substr(0, kVariableNameLimit);
            std::string text = name + ": ";
            dbg::Value value;
            // A failed evaluation becomes the text of its own item and leaves the other variables
            // unaffected. The reset value then makes the code below remove children that belonged
            // to an earlier value.
            try {
                value = dbg::SymbolValue(*program, symbol, uint16_t(frame.frame), frame.localsReady);
                std::string shown;
                debugger->FormatValue(*value, shown, child->checkState(0) == Qt::Checked);
                text += shown;
            } catch (const dbg::UserException& e) {
                text += e.text;
                value.reset();
            } catch (...) {
                text += "Evaluation failed";
                value.reset();
            }
            child->setText(0, QString::fromLatin1(text));
            if (value)
                FillChildren(*debugger, name, *value, child);
            else
                qDeleteAll(child->takeChildren());
        }
        while (item->childCount() > int(variables.size())) delete item->takeChild(item->childCount() - 1);
    }
    if (resetExpansion && topLevelItemCount() > 0) {
        for (int i = 0; i + 1 < topLevelItemCount(); ++i) topLevelItem(i)->setExpanded(false);
        QTreeWidgetItem* innermost = topLevelItem(topLevelItemCount() - 1);
        innermost->setExpanded(true);
        for (int i = 0; i < innermost->childCount(); ++i) innermost->child(i)->setExpanded(false);
    }
    resizeColumnToContents(0);
    // Replaced last, because the comparison at the top needs the previous frames and the loop
    // above still reads the new ones.
    frames_ = std::move(frames);
}

}  // namespace debugwindows
