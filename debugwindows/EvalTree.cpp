/*
 * Provides the tree that shows expression values with a hexadecimal choice per item, and the
 * dialog that evaluates a typed expression in such a tree. FillChildren writes a value's parts
 * into the items below it and reuses existing items, so check states and expansion survive a
 * refresh. A changed check state spreads down to the descendants and up to the ancestors and the
 * hex box, after which Refresh formats the values again. EvaluateDialog parses the text, fills the
 * single top item of its EvaluateTree and switches between a one-row and an expanded layout,
 * depending on whether the value has children.
 */
#include "debugwindows/EvalTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cctype>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"
#include "DbgLib/Values.h"
#include "errors/Errors.h"

namespace debugwindows {

namespace {

constexpr Qt::ItemFlags kItemFlags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
constexpr int kToolTipIndent = 20;  // the item's text starts this far right of its left edge

// takeChildren detaches the items first, so the caller becomes their owner and has to delete them;
// each deleted item takes its own descendants along.
void RemoveChildren(QTreeWidgetItem* item) {
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    qDeleteAll(children);
}

// The common state of some check states: theirs when they agree, else partially checked.
template <typename StateAt>
Qt::CheckState CommonState(int count, StateAt stateAt) {
    if (count == 0) return Qt::Unchecked;
    const Qt::CheckState first = stateAt(0);
    for (int i = 1; i < count; ++i)
        if (stateAt(i) != first) return Qt::PartiallyChecked;
    return first;
}

// Overwrites the state at every depth, partially checked items included. Setting states from code
// does not emit itemClicked, so ItemClicked is not entered again.
void SetStateBelow(QTreeWidgetItem* item, Qt::CheckState state) {
    for (int i = 0; i < item->childCount(); ++i) {
        item->child(i)->setCheckState(0, state);
        SetStateBelow(item->child(i), state);
    }
}

}  // namespace

EvalTree::EvalTree(WindowContext& context, QWidget* parent)
    : QTreeWidget(parent), context_(context), zoom_(context.zoom, font().pointSize()) {
    copyAllMenu_ = new QMenu(this);
    copyAllMenu_->addAction(tr("&Copy"), this, &EvalTree::CopyAll);
    itemMenu_ = new QMenu(this);
    copyItemAction_ = itemMenu_->addAction(tr("Copy &Item"), this, &EvalTree::CopyItem);
    itemMenu_->addAction(tr("&Copy All"), this, &EvalTree::CopyAll);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { ItemClicked(item); });
    connect(&context.zoom, &Zoom::FontSizeChanged, this, &EvalTree::SetFontSize);
    // Expanding or collapsing changes which texts are visible, so the column width is computed
    // again each time.
    connect(this, &QTreeWidget::itemExpanded, this, &EvalTree::Resize);
    connect(this, &QTreeWidget::itemCollapsed, this, &EvalTree::Resize);
}

int EvalTree::HexState() {
    QCheckBox* box = HexCheckBox();
    return box ? int(box->checkState()) : 0;
}

void EvalTree::setVisibility(bool visible) {
    if (visible) Refresh();
}

void EvalTree::Resize() { resizeColumnToContents(0); }

QTreeWidgetItem* EvalTree::NewChild(QTreeWidgetItem* parent) {
    auto* child = new QTreeWidgetItem(parent);
    child->setFlags(kItemFlags);
    // A partially checked parent gives an unchecked child, so new items start with a definite
    // state.
    child->setCheckState(0, parent->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked);
    return child;
}

void EvalTree::FillChildren(dbg::Debugger& debugger, const std::string& prefix, const dbg::VQBasicExpression& value,
                            QTreeWidgetItem* item) {
    // The recursion covers the whole value, whether or not the items are expanded. With prefix P
    // and a child named N, the child's text starts with "PN: " and its own children get the prefix
    // PN.
    const int n = debugger.ChildCount(value);
    for (int i = 0; i < n; ++i) {
        // The existing item at this position is reused; its check state decides the number format
        // below.
        QTreeWidgetItem* child = i < item->childCount() ? item->child(i) : NewChild(item);
        std::string name;
        std::string text = prefix;
        std::unique_ptr<dbg::VQBasicExpression> childValue;
        bool failed = false;
        // An exception is confined to this child: its text reports the failure, and the loop goes
        // on with the next one.
        try {
            childValue = debugger.ChildExpression(value, i, name);
            std::string shown;
            debugger.FormatValue(*childValue, shown, child->checkState(0) == Qt::Checked);
            text += name + ": " + shown;
        } catch (const dbg::UserException& e) {
            text += name + ": " + e.text;
            failed = true;
        } catch (...) {
            text += name + ": Evaluation failed";
            failed = true;
        }
        // The explicit length keeps text after an embedded zero byte, where a plain C string would
        // end.
        child->setText(0, QString::fromLatin1(text.data(), qsizetype(text.size())));
        // After a failure childValue may be null, so the old children are removed instead of being
        // refilled.
        if (failed) RemoveChildren(child);
        else FillChildren(debugger, prefix + name, *childValue, child);
    }
    while (item->childCount() > n) delete item->takeChild(item->childCount() - 1);
}

// First gives the item's state to everything below it, then works upwards. If one of two unchecked
// children is checked, their parent becomes partially checked, and so does each ancestor above it.
void EvalTree::ItemClicked(QTreeWidgetItem* item) {
    if (!item) return;
    const Qt::CheckState state = item->checkState(0);
    if (state == Qt::PartiallyChecked) return;
    SetStateBelow(item, state);
    for (QTreeWidgetItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
        const Qt::CheckState common =
            CommonState(ancestor->childCount(), [&](int i) { return ancestor->child(i)->checkState(0); });
        // Higher ancestors and the hex box depend on this ancestor's state alone; as it doesn't
        // change, nothing above needs an update.
        if (common == ancestor->checkState(0)) {
            Refresh();
            return;
        }
        ancestor->setCheckState(0, common);
    }
    // Reached when the state of the top-level item may have changed, so the box has to summarise
    // all top-level items anew.
    if (QCheckBox* box = HexCheckBox())
        box->setCheckState(CommonState(topLevelItemCount(), [&](int i) { return topLevelItem(i)->checkState(0); }));
    Refresh();
}

void EvalTree::HexClicked(bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    // Gives a definite state to a box that was partially checked. Since setCheckState does not
    // emit clicked, this method is not called again.
    if (QCheckBox* box = HexCheckBox()) box->setCheckState(state);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        topLevelItem(i)->setCheckState(0, state);
        SetStateBelow(topLevelItem(i), state);
    }
    Refresh();
}

QString EvalTree::ItemText(const QTreeWidgetItem* item, const QString& indentation) {
    // An item without text is left out together with everything below it.
    if (item->text(0).isEmpty()) return {};
    QString text = indentation + item->text(0) + '\n';
    // Each level adds three blanks, so the copied text shows the nesting.
    for (int i = 0; i < item->childCount(); ++i) text += ItemText(item->child(i), indentation + "   ");
    return text;
}

void EvalTree::CopyAll() {
    QString text;
    for (int i = 0; i < topLevelItemCount(); ++i) text += ItemText(topLevelItem(i), QString());
    QApplication::clipboard()->setText(text);
}

void EvalTree::CopyItem() {
    if (contextItem_) QApplication::clipboard()->setText(ItemText(contextItem_, QString()));
}

void EvalTree::SetFontSize(int size) {
    // The zoom helper decides whether the size applies to this tree; if it refuses, font and
    // column stay as they are.
    if (!zoom_.Accept(size)) return;
    QFont zoomed = font();
    zoomed.setPointSize(size);
    setFont(zoomed);
    resizeColumnToContents(0);
}

bool EvalTree::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // itemAt and visualItemRect use viewport coordinates, which differ from those of the tree
        // widget itself.
        const QPoint at = viewport()->mapFromGlobal(help->globalPos());
        QTreeWidgetItem* item = itemAt(at);
        if (item) {
            const QRect rect = visualItemRect(item);
            const int textWidth = QFontMetrics(font()).horizontalAdvance(item->text(0));
            const QRect visible = viewport()->rect();
            // The tip appears only for text that runs past the right edge. With left 40, text
            // width 150 and right edge 199, the text would end at 210, so a tip is needed.
            if (rect.left() + kToolTipIndent + textWidth > visible.right()) {
                QPoint place(std::max(rect.left() + kToolTipIndent, 0), rect.top());
                // Moves the tip left until the text fits, but not beyond the left edge: in the
                // example above x goes from 60 to 49.
                place.setX(std::min(place.x(), std::max(visible.right() - textWidth, 0)));
                QToolTip::showText(viewport()->mapToGlobal(place), item->text(0), viewport());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::Wheel && zoom_.HandleWheel(static_cast<QWheelEvent*>(event))) return true;
    QTreeWidgetItem* current = currentItem();
    // The space key can toggle a check box without an itemClicked signal. Comparing the state
    // before and after the event catches this and spreads it as a mouse click would.
    const Qt::CheckState before = current ? current->checkState(0) : Qt::Unchecked;
    const bool handled = QTreeWidget::event(event);
    // The pointer is compared with the current item before it is dereferenced, because handling
    // the event may have changed the selection or removed the item.
    if (current && current == currentItem() && current->checkState(0) != before) ItemClicked(current);
    return handled;
}

void EvalTree::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* withText = nullptr;
    // Counts the top-level items with text; withText ends up as the last of them, which is the
    // sole one when the count is 1.
    int counting = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->text(0).isEmpty()) continue;
        ++counting;
        withText = topLevelItem(i);
    }
    if (counting == 0) return;
    QTreeWidgetItem* under = itemAt(viewport()->mapFromGlobal(event->globalPos()));
    // Null over free space or an item without text; the Copy Item entry is then disabled.
    contextItem_ = under && !under->text(0).isEmpty() ? under : nullptr;
    // With one top-level item, copying it and copying everything are the same, so the short menu
    // suffices unless the click hit a child.
    if (counting == 1 && (!under || under == withText)) {
        copyAllMenu_->popup(event->globalPos());
    } else {
        copyItemAction_->setEnabled(contextItem_ != nullptr);
        itemMenu_->popup(event->globalPos());
    }
}

// Creates the permanent top item. EvaluateDialog writes its results to topLevelItem(0), so this
// item must stay in place for the life of the tree.
EvaluateTree::EvaluateTree(WindowContext& context, QWidget* parent) : EvalTree(context, parent) {
    auto* top = new QTreeWidgetItem(this);
    top->setFlags(kItemFlags);
    top->setCheckState(0, Qt::Unchecked);
}

int EvaluateTree::HexState() { return topLevelItemCount() ? int(topLevelItem(0)->checkState(0)) : 0; }

void EvaluateTree::SetFontSize(int size) {
    // The base class may refuse the size, so the signal depends on the font size really having
    // changed.
    const int before = FontSize();
    EvalTree::SetFontSize(size);
    if (FontSize() != before) emit FontSizeApplied();
}

EvaluateDialog::EvaluateDialog(WindowContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setObjectName("EvaluateDialog");
    setWindowTitle(tr("Evaluate Expression"));
    resize(440, 267);
    setModal(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* verticalLayout = new QVBoxLayout(this);
    auto* gridLayout = new QGridLayout();
    auto* expressionLabel = new QLabel(tr("Expression"), this);
    expressionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout->addWidget(expressionLabel, 0, 0);
    expressionText_ = new QLineEdit(this);
    expressionText_->setObjectName("ExpressionText");
    expressionText_->setFont(QFont("Courier"));
    gridLayout->addWidget(expressionText_, 0, 1);
    valueLabel_ = new QLabel(tr("Value"), this);
    valueLabel_->setObjectName("ValueLabel");
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    valueLabel_->setMinimumSize(0, 0);
    gridLayout->addWidget(valueLabel_, 1, 0);
    valueTree_ = new EvaluateTree(context, this);
    valueTree_->setObjectName("ValueTree");
    valueTree_->setHeaderLabel("1");
    valueTree_->setHeaderHidden(true);
    valueTree_->header()->setMinimumSectionSize(0);
    valueTree_->header()->setStretchLastSection(false);
    valueTree_->setDropIndicatorShown(false);
    valueTree_->setAnimated(true);
    valueTree_->setExpandsOnDoubleClick(false);
    gridLayout->addWidget(valueTree_, 1, 1);
    verticalLayout->addLayout(gridLayout);
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    addToWatches_ = new QPushButton(tr("Add to Watches"), this);
    addToWatches_->setObjectName("AddToWatchesButton");
    // An auto-default button would be clicked by Enter while it has the focus; without that, the
    // key reaches keyPressEvent and evaluates the expression.
    addToWatches_->setAutoDefault(false);
    horizontalLayout->addWidget(addToWatches_);
    verticalLayout->addLayout(horizontalLayout);

    // The tree's font is set after it joined the dialog, so that it follows the zoom from here.
    QFont treeFont("Courier");
    treeFont.setPointSize(8);
    valueTree_->setFont(treeFont);

    connect(addToWatches_, &QPushButton::clicked, this, &EvaluateDialog::AddToWatches);
    // textEdited reports typing but not setText, so ShowExpression evaluates once, through
    // ShowDialog.
    connect(expressionText_, &QLineEdit::textEdited, this, &EvaluateDialog::ExpressionTextChange);
    connect(valueTree_, &EvaluateTree::UpdateSignal, this, &EvaluateDialog::Update);
    connect(valueTree_, &EvaluateTree::FontSizeApplied, this, &EvaluateDialog::FontSizeChanged);
    adjustSize();
    // Forced, so that the one-row layout is applied even though no change of state is involved.
    SetExpanded(false, true);
}

EvaluateDialog::~EvaluateDialog() = default;

int EvaluateDialog::HexState() { return valueTree_->HexState(); }

void EvaluateDialog::SetHex(bool hexadecimal) { valueTree_->HexClicked(hexadecimal); }

void EvaluateDialog::ShowDialog() {
    expressionText_->setFocus();
    expressionText_->selectAll();
    // Must be called directly, because Update skips a dialog that is still hidden.
    Evaluate(false);
    show();
}

void EvaluateDialog::ShowExpression(const QString& text) {
    expressionText_->setText(text);
    ShowDialog();
}

void EvaluateDialog::Update() {
    if (isVisible()) Evaluate(false);
}

// Errors stay silent while typing, as a half-typed expression is often invalid; Enter asks for the
// message.
void EvaluateDialog::ExpressionTextChange() { Evaluate(false); }

void EvaluateDialog::FontSizeChanged() {
    // The one-row layout has a fixed height derived from the font, so it is computed again; the
    // expanded layout has no such fixed height.
    if (!expanded_) SetExpanded(false, true);
}

// Shows the text, or an empty item for a silent failure, and removes the old value's children. The
// number format chosen before is kept for the next evaluation.
void EvaluateDialog::ShowFailure(const QString& text, bool hexadecimal) {
    QTreeWidgetItem* top = valueTree_->topLevelItem(0);
    top->setText(0, text);
    RemoveChildren(top);
    top->setCheckState(0, hexadecimal ? Qt::Checked : Qt::Unchecked);
    valueTree_->resizeColumnToContents(0);
    SetExpanded(false, false);
}

void EvaluateDialog::Evaluate(bool showErrors) {
    dbg::Debugger* debugger = context_.data.CurrentDebugger();
    if (!debugger) return;
    // This array must outlive the parsing, since position points into its bytes.
    const QByteArray expression = expressionText_->text().toLatin1();
    const bool hexadecimal = HexState() == Qt::Checked;
    QTreeWidgetItem* top = valueTree_->topLevelItem(0);
    try {
        const char* position = expression.constData();
        std::unique_ptr<dbg::VQBasicExpression> value = debugger->ParseExpression(position, true);
        while (*position && std::isspace(static_cast<unsigned char>(*position))) ++position;
        // ParseExpression moves position past what it has read. Anything but blanks after that
        // makes the whole input invalid, and the exception is handled by the catch below.
        if (*position) throw dbg::UserException("Invalid expression");
        std::string shown;
        debugger->FormatValue(*value, shown, hexadecimal);
        top->setText(0, QString::fromLatin1(shown.data(), qsizetype(shown.size())));
        const bool children = debugger->ChildCount(*value) > 0;
        if (children) {
            // The expression text becomes the prefix of the children's names; the top item itself
            // shows just the value.
            EvalTree::FillChildren(*debugger, expression.toStdString(), *value, top);
        } else {
            // Without children there is nothing to disagree, so a partially checked top item falls
            // back to unchecked.
            top->setCheckState(0, hexadecimal ? Qt::Checked : Qt::Unchecked);
            RemoveChildren(top);
        }
        valueTree_->resizeColumnToContents(0);
        SetExpanded(children, false);
    } catch (const dbg::UserException& e) {
        ShowFailure(showErrors ? QString::fromLatin1(e.text) : QString(), hexadecimal);
    } catch (const cardcomm::ExecutionException& e) {
        ShowFailure(showErrors ? QString::fromLatin1(cardcomm::ExecutionStateName(unsigned(e.state))) : QString(),
                    hexadecimal);
    }
}

void EvaluateDialog::SetExpanded(bool expanded, bool forced) {
    if (expanded == expanded_ && !forced) return;
    if (!expanded) {
        // Remembered before the height is fixed to one row, so that the next expansion can restore
        // it.
        if (expanded_) treeHeight_ = valueTree_->height();
        QTreeWidgetItem* first = valueTree_->topLevelItemCount() ? valueTree_->topLevelItem(0) : nullptr;
        const int row = first ? valueTree_->visualItemRect(first).height() : 0;
        // One row plus 2 pixels, or the height of the input line when the row can't be measured
        // yet.
        valueTree_->setFixedHeight(row > 0 ? row + 2 : expressionText_->height());
        // Holding the width makes adjustSize change the height alone; the limits are released
        // again below.
        setFixedWidth(width());
        adjustSize();
        setFixedHeight(layout()->sizeHint().height());
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        valueTree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        valueTree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        // The one-row height stays the lower limit, while the upper limit set when collapsing is
        // lifted.
        setMinimumHeight(height());
        setMaximumHeight(QWIDGETSIZE_MAX);
        // Temporary minimum sizes make the layout ask for the remembered tree height; they are
        // lowered again after the resize, so the user can shrink the tree.
        valueTree_->setMinimumHeight(treeHeight_);
        valueTree_->setMaximumHeight(QWIDGETSIZE_MAX);
        valueTree_->setMinimumWidth(valueTree_->width());
        QEventLoop loop;
        // Lets pending layout events run before the size is read, ending early when none are left
        // and after 30 passes at the latest.
        for (int pass = 0; pass < 30 && loop.processEvents(); ++pass) {
        }
        adjustSize();
        resize(width(), layout()->sizeHint().height());
        valueTree_->setMinimumHeight(expressionText_->height());
        valueTree_->setMinimumWidth(0);
        valueTree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        valueTree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    expanded_ = expanded;
}

void EvaluateDialog::AddToWatches() {
    const QByteArray expression = expressionText_->text().toLatin1();
    if (expression.isEmpty()) return;
    // Hidden before the signal goes out, so directly connected receivers run with the dialog
    // already closed.
    hide();
    emit AddToWatchesRequested(HexState() == Qt::Checked, expression);
}

// QDialog's own key handling is not called: Escape just hides the dialog, Enter evaluates with
// error messages, and ignored keys pass on to the parent.
void EvaluateDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        hide();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Evaluate(true);
        break;
    default:
        event->ignore();
        break;
    }
}

}  // namespace debugwindows
