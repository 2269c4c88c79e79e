/*
 * Keeps a list of visited CIDs and a position in it, and turns link clicks and the two tool bar
 * buttons into moves through that list. A move cuts off entries whose component is gone, sets the
 * index, asks the viewer to show the node and then refreshes the buttons. The cut does not correct
 * the index, so a handler that prunes must bring it back into range itself.
 */
#include "carddebugger/AttributeBrowser.h"

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>

#include "carddebugger/CardFileSystem.h"
#include "carddebugger/FileViewDialog.h"

namespace carddbg {

namespace {

// The widget's font at `size` points.
void ApplySize(QWidget& widget, int size) {
    QFont zoomed = widget.font();
    zoomed.setPointSize(size);
    widget.setFont(zoomed);
}

}  // namespace

// ---- AttributesTextBrowser --------------------------------------------------------------------

AttributesTextBrowser::AttributesTextBrowser(FileViewDialog& viewer, debugwindows::Zoom& zoom, QWidget* parent)
    : QTextBrowser(parent), viewer_(viewer), zoom_(zoom, font().pointSize()) {
    // No layout holds the tool bar. It is a child laid over the text, so PlaceToolBar has to
    // position it, and it stays hidden until the history has two entries.
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName("AttributesToolBar");
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setFloatable(false);
    toolBar_->setAutoFillBackground(true);
    toolBar_->raise();
    toolBar_->hide();
    previous_ = toolBar_->addAction(QIcon(":/ToolbarIcons/Images/Previous.svg"), QString());
    previous_->setToolTip("Previous");
    next_ = toolBar_->addAction(QIcon(":/ToolbarIcons/Images/Next.svg"), QString());
    next_->setToolTip("Next");
    connect(&zoom, &debugwindows::Zoom::FontSizeChanged, this, &AttributesTextBrowser::SetFontSize);
    connect(previous_, &QAction::triggered, this, &AttributesTextBrowser::PreviousClicked);
    connect(next_, &QAction::triggered, this, &AttributesTextBrowser::NextClicked);
    connect(this, &QTextBrowser::anchorClicked, this, &AttributesTextBrowser::CIDClicked);
}

AttributesTextBrowser::~AttributesTextBrowser() = default;

void AttributesTextBrowser::ShowComponent(const ComponentNode& node, bool reached) {
    setHtml(QString::fromLatin1(node.AttributePage(viewer_.FileSystem().View())));
    if (reached) return;
    PruneHistory();
    // A refresh passes the tree's current item again: the history it started stays.
    if (!(index_ != 0 && !history_.empty() && history_.front() == node.cid)) history_ = {node.cid};
    // With history {5, 7, 9} at index 2, passing component 5 keeps all three entries and returns
    // to the front, so Next leads to 7; passing component 8 leaves just {8}.
    index_ = 0;
    UpdateNavigation();
}

void AttributesTextBrowser::Clear() {
    clear();
    history_.clear();
    index_ = 0;
    UpdateNavigation();
}

void AttributesTextBrowser::PruneHistory() {
    const CardFileSystem& fs = viewer_.FileSystem();
    // Entries behind the first missing one go too, even if their components still exist: {5, 7, 9}
    // without 7 becomes {5}.
    const auto gone = std::find_if(history_.begin(), history_.end(),
                                   [&](uint16_t cid) { return fs.FindByCID(cid) == nullptr; });
    history_.erase(gone, history_.end());
}

void AttributesTextBrowser::CIDClicked(const QUrl& link) {
    bool ok = false;
    const uint32_t value = link.toString().toUInt(&ok, 16);
    if (!ok || value > 0xFFFF) return;
    const uint16_t cid = uint16_t(value);
    ComponentNode* node = viewer_.FileSystem().FindByCID(cid);
    if (!node) return;
    PruneHistory();
    // k is the slot after the current entry. From {5, 7, 9} at index 0, a click on 7 moves to
    // index 1 and keeps 9, while a click on 8 gives {5, 8}.
    const size_t k = size_t(index_) + 1;
    if (history_.empty()) {
        history_ = {cid};
        index_ = 0;
    } else if (k >= history_.size()) {
        history_.push_back(cid);
        // Taken from the new size, not from k, because the prune may have left the old index
        // beyond the end.
        index_ = int(history_.size()) - 1;
    } else if (history_[k] == cid) {
        index_ = int(k);  // forward again: the later entries stay
    } else {
        history_.resize(k);
        history_.push_back(cid);
        index_ = int(k);
    }
    viewer_.ShowComponent(nullptr, node);
    UpdateNavigation();
}

void AttributesTextBrowser::PreviousClicked() {
    if (index_ != 0) {
        PruneHistory();
        // If {5, 7, 9} at index 2 was cut to {5}, the index drops to 0 and there is nothing
        // earlier to show, so just the buttons change.
        if (index_ >= int(history_.size())) index_ = std::max(0, int(history_.size()) - 1);
        // After the prune the entry before the index may be gone with the rest.
        if (index_ == 0) return UpdateNavigation();
        ComponentNode* node = viewer_.FileSystem().FindByCID(history_[size_t(index_) - 1]);
        if (!node) return;
        --index_;
        viewer_.ShowComponent(nullptr, node);
    }
    UpdateNavigation();
}

void AttributesTextBrowser::NextClicked() {
    PruneHistory();
    if (size_t(index_) + 1 < history_.size()) {
        ComponentNode* node = viewer_.FileSystem().FindByCID(history_[size_t(index_) + 1]);
        if (!node) return;
        ++index_;
        viewer_.ShowComponent(nullptr, node);
    } else {
        // The cast to int comes before the subtraction, so an empty history gives -1 and then 0
        // instead of wrapping around.
        index_ = std::max(0, int(history_.size()) - 1);
    }
    UpdateNavigation();
}

void AttributesTextBrowser::UpdateNavigation() {
    previous_->setEnabled(index_ != 0);
    next_->setEnabled(size_t(index_) + 1 < history_.size());
    toolBar_->setVisible(history_.size() >= 2);
    PlaceToolBar();
}

void AttributesTextBrowser::PlaceToolBar() {
    toolBar_->adjustSize();
    int x = width() - toolBar_->width() - 1;
    if (verticalScrollBar()->isVisible()) x -= verticalScrollBar()->width();
    toolBar_->move(x, 1);
}

void AttributesTextBrowser::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (toolBar_->isVisible()) PlaceToolBar();
}

void AttributesTextBrowser::SetFontSize(int size) {
    if (zoom_.Accept(size)) ApplySize(*this, size);
}

void AttributesTextBrowser::wheelEvent(QWheelEvent* event) {
    if (!zoom_.HandleWheel(event)) QTextBrowser::wheelEvent(event);
}

}  // namespace carddbg
