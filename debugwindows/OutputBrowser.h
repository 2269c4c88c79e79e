// What the kit's text output views share: the links of compiler messages to a source place, the
// context menu (Copy, Select All, Clear, Save to File) and an HTML browser that appends through an
// insertion cursor of its own, follows a zoom and saves its text. The card debugger's compile
// output and halvery's compiler output are both such a browser; the I/O window uses the menu.
//
// Texts shown come from outside (compiler messages, file names): a link carries the file and the
// line in percent-encoded query fields of its own ("vqsource:place?file=...&line=..."), so no text
// of a message or a file name can change where it leads.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

#include <functional>

#include "debugwindows/CompileSupport.h"

class QAction;
class QMenu;

namespace debugwindows {

// The link of a source place (scheme "vqsource", the file and the line as query fields), and back.
// A link that is not of this form gives false.
QUrl SourceLink(const SourcePlace& place);
bool ParseSourceLink(const QUrl& link, SourcePlace& place);

// The context menu of a read-only text view: Copy (Ctrl+C), Select All (Ctrl+A), Clear, a
// separator and Save to File, each running the given function.
struct TextViewMenu {
    QMenu* menu = nullptr;
    QAction* copy = nullptr;
    QAction* selectAll = nullptr;
    QAction* clear = nullptr;
    QAction* save = nullptr;

    // Copy needs a selection; the others need text.
    void Update(bool hasSelection, bool empty) const;
};
TextViewMenu MakeTextViewMenu(QWidget* owner, std::function<void()> copy, std::function<void()> selectAll,
                              std::function<void()> clear, std::function<void()> save);

class OutputBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit OutputBrowser(QWidget* parent = nullptr);

    // Inserts HTML at the insertion cursor (the user's cursor and selection stay); the caller has
    // escaped every text in it.
    void AddHtml(const QString& html);
    void AddSpaces(int count);
    void AddLineBreak();
    // Moves the visible cursor to the end, so that the view scrolls there.
    void ScrollToEnd();

    // The zoom the view follows: its current text size and its commands (Ctrl + wheel). A view
    // without them keeps its font.
    std::function<int()> zoomFontSize;
    std::function<void()> zoomIn;
    std::function<void()> zoomOut;

    int FontSize() const { return fontSize_; }
    QMenu* ContextMenu() const { return menu_.menu; }
    QAction* CopyAction() const { return menu_.copy; }
    QAction* SelectAllAction() const { return menu_.selectAll; }
    QAction* ClearAction() const { return menu_.clear; }
    QAction* SaveAction() const { return menu_.save; }
    // Enables the menu's actions as the view stands (what the context menu does before showing).
    void UpdateActions();

public slots:
    // Only the zoom's current size is applied; a late or non-positive value is dropped.
    virtual void SetFontSize(int size);
    void Clear();
    void SaveToFile();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int fontSize_;
    QTextCursor insertion_;
    TextViewMenu menu_;
};

}  // namespace debugwindows
