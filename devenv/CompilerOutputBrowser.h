// The "Compiler Output" view of halvery: a read-only HTML browser that the build driver appends
// coloured lines and message links to through a private insertion cursor, with a context menu
// (Copy, Select All, Clear, Save to File) and the environment's text size.
//
// Everything the output shows comes from outside (compiler messages, file names), so every text
// is HTML-escaped, and a message link carries its file and line in a URL of its own scheme
// ("vqsource:<percent-encoded path>?line=<n>") that no file name or message text can confuse.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

#include <functional>
#include <optional>

namespace projects {
class SciTEInterface;
}

namespace devenv {

// A source position that a compiler message link names.
struct SourcePosition {
    QString file;
    int line = -1;  // -1: the file alone
};

// The link of a compiler message at the file and line.
QUrl CompilerMessageLink(const QString& file, int line);
// The position a link names; nothing for a link that is not a compiler message link.
std::optional<SourcePosition> ParseCompilerMessageLink(const QUrl& link);
// Opens the position a link names in the editor (the file, then the line); false when the link
// is not a compiler message link or the editor could not be reached.
bool OpenCompilerMessageLink(const QUrl& link, projects::SciTEInterface& editor);

class CompilerOutputBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit CompilerOutputBrowser(QWidget* parent = nullptr);

    // The output operations, all at the insertion cursor. Texts are shown as they are (escaped).
    void AddText(const QString& text, const QString& colour);
    // An anchor in the colour showing the text and leading to the link.
    void AddLink(const QString& text, const QUrl& link, const QString& colour);
    void AddSpaces(int count);
    void AddLineBreak();
    // Moves the visible cursor to the end, so that the view scrolls there.
    void ScrollToEnd();

    // What the main window supplies: its current text size and its zoom commands.
    std::function<int()> environmentFontSize;
    std::function<void()> zoomIn;
    std::function<void()> zoomOut;

    int FontSize() const { return fontSize_; }
    QMenu* ContextMenu() const { return menu_; }
    QAction* CopyAction() const { return copy_; }
    QAction* SelectAllAction() const { return selectAll_; }
    QAction* ClearAction() const { return clear_; }
    QAction* SaveAction() const { return save_; }
    // Enables the menu's actions as the view stands (what contextMenuEvent does before showing).
    void UpdateActions();

public slots:
    virtual void SetFontSize(int size);
    void Clear();
    void SaveToFile();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void InsertHtml(const QString& html);

    int fontSize_;
    QTextCursor insertion_;
    QMenu* menu_;
    QAction* copy_;
    QAction* selectAll_;
    QAction* clear_;
    QAction* save_;
};

}  // namespace devenv
