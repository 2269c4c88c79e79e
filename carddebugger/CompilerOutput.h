// What the compile dialog shows of a compiler run: the compiler's lines as coloured HTML with a
// link on each located "Error: " and "Warning: " line, the EEPROM-usage bar and the output
// dialog of Compile All.
//
// The compiler writes a message with a source position as the header line "Error: <file> line
// <n>:" (or "Warning: ..."), followed by the message text on the next line; a message without a
// position is one line starting with "Error: " or "Warning: ". Everything taken from the compiler
// is HTML-escaped before it reaches the output, and a link carries file and line in its own
// percent-encoded fields, so no text of a message or a file name can change the link.
#pragma once

#include <QDialog>
#include <QString>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

#include "debugwindows/CompileSupport.h"
#include "debugwindows/WindowContext.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;

namespace projects {
class SciTEInterface;
}

namespace carddbg {

// ---- Pure functions -----------------------------------------------------------------------------

using debugwindows::SourcePlace;
using debugwindows::SplitSourcePlace;

// The link of a source place (scheme "vqsource", the file and the line as query fields), and back.
// A link that is not of this form gives nothing.
QUrl SourceLink(const SourcePlace& place);
bool ParseSourceLink(const QUrl& link, SourcePlace& place);

// One line of compiler output as it goes into the output: `colour` is the colour in force, kept
// from line to line ("black" at the start of each application). A standard-error line starting
// with "Error: " makes it "red", one starting with "Warning: " "DarkGoldenRod"; when such a line
// also ends with ":", the text between prefix and colon becomes a link to that place. The result
// is HTML: the line escaped, the link an anchor in the line's colour. Standard-output lines are
// always "black" and carry no link.
QString CompilerLineHtml(const QString& line, QString& colour, bool standardError);

// The whole percentage of the EEPROM used, rounded to the nearest: (size / 2 + used * 100) / size.
// A size of 0 or less gives 0.
int EepromPercent(int used, int size);

using debugwindows::CompileDialogPosition;

// ---- Widgets ------------------------------------------------------------------------------------

// The HTML output of Compile All: appends through a cursor of its own (the user's cursor and
// selection stay), follows the debugger window's zoom, and opens a clicked error place in the
// editor.
class CompileAppsOutput : public QTextBrowser {
    Q_OBJECT
public:
    // zoom may be null (the view keeps its font); editor may be null (links open nothing).
    CompileAppsOutput(debugwindows::Zoom* zoom, projects::SciTEInterface* editor, QWidget* parent = nullptr);

    // Inserts "<span style="color:colour">html</span>"; html must already be escaped.
    void AddText(const QString& html, const QString& colour);
    void AddSpaces(int count);
    void AddLineBreak();
    void ScrollToEnd();
    int FontSize() const { return fontSize_; }

public slots:
    virtual void SetFontSize(int size);
    void CompilerErrorClicked(const QUrl& link);
    void Clear();
    void SaveToFile();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    debugwindows::Zoom* zoom_;
    projects::SciTEInterface* editor_;
    int fontSize_;
    QTextCursor cursor_;
    QMenu* menu_;
    QAction* copy_;
    QAction* selectAll_;
    QAction* clear_;
    QAction* save_;
};

// "Compile All": the output browser and an OK button.
class CompilerOutputDialog : public QDialog {
    Q_OBJECT
public:
    CompilerOutputDialog(debugwindows::Zoom* zoom, projects::SciTEInterface* editor, QWidget* parent = nullptr);
    CompileAppsOutput* Output() const { return output_; }

private:
    CompileAppsOutput* output_;
};

// "Compilation Successful": the EEPROM used, as numbers and as a bar.
class SelvandorBarDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelvandorBarDialog(QWidget* parent = nullptr);
    // Sets the label and the bar (clamped to 0-100) and runs the dialog modally.
    void ShowEepromUsage(int used, int size);
    QLabel* Label() const { return label_; }
    QProgressBar* Bar() const { return bar_; }

private:
    QLabel* label_;
    QProgressBar* bar_;
};

}  // namespace carddbg
