// The attribute browser and the zoomable tree and list of the file-system viewer. The browser
// shows a component's attribute page and follows the CID links on it, with Previous and Next
// buttons (a small tool bar in its top right corner, shown once there is somewhere to go) that
// walk back and forth through the components visited that way. All three follow the debugger
// window's text zoom, and Ctrl with the mouse wheel over them zooms the whole window.
#pragma once

#include <QListWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QWheelEvent>

#include <cstdint>
#include <vector>

#include "debugwindows/WindowContext.h"

class QAction;
class QToolBar;

namespace carddbg {

class ComponentNode;
class FileViewDialog;

class AttributesTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    // Finds components and shows them through `viewer`.
    AttributesTextBrowser(FileViewDialog& viewer, debugwindows::Zoom& zoom, QWidget* parent = nullptr);
    ~AttributesTextBrowser() override;

    // Shows the node's page; a node from the directory tree (not `reached` through a link or the
    // history) starts the history afresh, unless the history already starts with it.
    void ShowComponent(const ComponentNode& node, bool reached);
    // Empties the text and the history.
    void Clear();

    const std::vector<uint16_t>& History() const { return history_; }
    int Index() const { return index_; }
    int TextSize() const { return zoom_.Size(); }
    QToolBar* ToolBar() const { return toolBar_; }
    QAction* PreviousAction() const { return previous_; }
    QAction* NextAction() const { return next_; }

public slots:
    void SetFontSize(int size);
    void CIDClicked(const QUrl& link);
    void PreviousClicked();
    void NextClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Cuts the history off before its first CID that no longer names a component.
    void PruneHistory();
    void UpdateNavigation();
    void PlaceToolBar();
    // Shows the node of the history entry at `at` through the viewer; false when it is gone.
    bool ShowEntry(int at);

    FileViewDialog& viewer_;
    debugwindows::ZoomFollower zoom_;
    QToolBar* toolBar_;
    QAction* previous_;
    QAction* next_;
    std::vector<uint16_t> history_;
    int index_ = 0;
};

// A tree or list view that follows the window's text size; Ctrl with the wheel over it zooms the
// window, any other wheel turn scrolls it.
template <class View>
class ZoomView : public View {
public:
    explicit ZoomView(debugwindows::Zoom& zoom, QWidget* parent = nullptr)
        : View(parent), zoom_(zoom, this->font().pointSize()) {
        QObject::connect(&zoom, &debugwindows::Zoom::FontSizeChanged, this, [this](int size) { SetFontSize(size); });
    }
    int TextSize() const { return zoom_.Size(); }
    // Takes `size` when it is the window's current text size and not the view's already.
    void SetFontSize(int size) {
        if (!zoom_.Accept(size)) return;
        QFont zoomed = this->font();
        zoomed.setPointSize(size);
        this->setFont(zoomed);
        FontSizeApplied();
    }

protected:
    virtual void FontSizeApplied() {}
    void wheelEvent(QWheelEvent* event) override {
        if (!zoom_.HandleWheel(event)) View::wheelEvent(event);
    }

private:
    debugwindows::ZoomFollower zoom_;
};

class ZoomTreeWidget : public ZoomView<QTreeWidget> {
public:
    using ZoomView::ZoomView;

protected:
    void FontSizeApplied() override { resizeColumnToContents(0); }
};

class ZoomListWidget : public ZoomView<QListWidget> {
public:
    using ZoomView::ZoomView;
};

}  // namespace carddbg
