// Evaluated values as trees (the Evaluate dialog, the watch list, the call stack): items of the
// form "name: value" whose children open arrays, user-defined types and long strings; each
// item's check box switches its value between decimal (unchecked) and hexadecimal (checked),
// partially checked when its children differ. Values come from the current debugger, in the GUI
// thread, while the program is paused.
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "debugwindows/WindowContext.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace dbg {
class Debugger;
class VQBasicExpression;
}  // namespace dbg

namespace debugwindows {

class EvalTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit EvalTree(WindowContext& context, QWidget* parent = nullptr);

    // Re-evaluates what the tree shows.
    virtual void Refresh() = 0;
    // The check state of the tree's Hexadecimal check box (Qt::CheckState), 0 without one.
    virtual int HexState();
    // The tree's Hexadecimal check box, or null.
    virtual QCheckBox* HexCheckBox() { return nullptr; }

    // Builds every level of the children of `item` for `value`: names are `prefix` followed by
    // the child's name. Reuses the item's children, removes those left over.
    static void FillChildren(dbg::Debugger& debugger, const std::string& prefix, const dbg::VQBasicExpression& value,
                             QTreeWidgetItem* item);
    // A new child item with the flags of an evaluation tree and its parent's hexadecimal state.
    static QTreeWidgetItem* NewChild(QTreeWidgetItem* parent);
    // The clipboard text of an item and its children (empty-text items are left out).
    static QString ItemText(const QTreeWidgetItem* item, const QString& indentation);

    WindowContext& Context() { return context_; }
    int FontSize() const { return zoom_.Size(); }

public slots:
    void setVisibility(bool visible);
    void Resize();
    void ItemClicked(QTreeWidgetItem* item);
    virtual void HexClicked(bool checked);
    void CopyItem();
    void CopyAll();
    virtual void SetFontSize(int size);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    WindowContext& context_;
    ZoomFollower zoom_;
    QMenu* copyAllMenu_ = nullptr;
    QMenu* itemMenu_ = nullptr;
    QAction* copyItemAction_ = nullptr;
    QTreeWidgetItem* contextItem_ = nullptr;
};

// The Evaluate dialog's tree: one top-level item holding the value.
class EvaluateTree : public EvalTree {
    Q_OBJECT
public:
    explicit EvaluateTree(WindowContext& context, QWidget* parent = nullptr);
    void Refresh() override { emit UpdateSignal(); }
    int HexState() override;

signals:
    void UpdateSignal();
    void FontSizeApplied();

public slots:
    void SetFontSize(int size) override;
};

class EvaluateDialog : public QDialog {
    Q_OBJECT
public:
    explicit EvaluateDialog(WindowContext& context, QWidget* parent = nullptr);
    ~EvaluateDialog() override;

    void ShowDialog();
    void ShowExpression(const QString& text);
    void Evaluate(bool showErrors);
    virtual int HexState();
    void SetHex(bool hexadecimal);
    bool Expanded() const { return expanded_; }

    QLineEdit* ExpressionText() const { return expressionText_; }
    EvaluateTree* ValueTree() const { return valueTree_; }
    QPushButton* AddToWatchesButton() const { return addToWatches_; }

signals:
    // Add to Watches: the main window inserts the entry at the top of the watch list, shows and
    // raises the Watches dock and refreshes the watch tree.
    void AddToWatchesRequested(bool hexadecimal, const QByteArray& expression);

public slots:
    void Update();
    void ExpressionTextChange();
    void AddToWatches();
    void FontSizeChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetExpanded(bool expanded, bool forced);
    void ShowFailure(const QString& text, bool hexadecimal);

    WindowContext& context_;
    QLineEdit* expressionText_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    EvaluateTree* valueTree_ = nullptr;
    QPushButton* addToWatches_ = nullptr;
    bool expanded_ = true;
    int treeHeight_ = 0;
};

}  // namespace debugwindows
