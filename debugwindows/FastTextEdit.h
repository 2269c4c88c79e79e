// The plain-text view from which the source view, the line-number column and the I/O window
// derive: it follows the common zoom and appends coloured text through a cursor of its own, so
// filling a long listing or log never moves the user's cursor or selection.
#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QSize>
#include <QString>
#include <QTextCursor>

#include "debugwindows/WindowContext.h"

namespace debugwindows {

class FastTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    // Takes the font size from the view's font and follows the context's zoom.
    FastTextEdit(WindowContext& context, QWidget* parent = nullptr);
    // A view outside the main window's program views (the card debugger's file-system viewer):
    // it follows the zoom but has no program context.
    FastTextEdit(Zoom& zoom, QWidget* parent = nullptr);
    ~FastTextEdit() override;

    // Inserts at the view's own cursor, which then stands after the text.
    void InsertText(const QString& text);
    // The colour of every following InsertText.
    void SetTextColor(Qt::GlobalColor colour);
    void SetTextColor(const QColor& colour);
    int LineSpacing() const;
    // The pixel size that shows the whole document.
    QSize ContentSize() const;
    int FontSize() const { return zoom_.Size(); }

public slots:
    virtual void SetFontSize(int size);

protected:
    void wheelEvent(QWheelEvent* event) override;
    WindowContext& Context() { return *context_; }
    // Applies the zoom rule; true when the view took the size (subclasses add their follow-up).
    bool ApplyFontSize(int size);

private:
    WindowContext* context_;  // null for a view built over the zoom alone
    ZoomFollower zoom_;
    QTextCursor cursor_;
};

}  // namespace debugwindows
