// What the compile dialog shows of a compiler run: the compiler's lines as coloured HTML with a
// link on each located "Error: " and "Warning: " line, the EEPROM-usage bar and the output
// dialog of Compile All.
//
// The compiler writes a message with a source position as the header line "Error: <file> line
// <n>:" (or "Warning: ..."), followed by the message text on the next line; a message without a
// position is one line starting with "Error: " or "Warning: ". Everything taken from the compiler
// is HTML-escaped before it reaches the output; the links are those of debugwindows/OutputBrowser.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include "debugwindows/CompileSupport.h"
#include "debugwindows/OutputBrowser.h"
#include "debugwindows/WindowContext.h"

class QLabel;
class QProgressBar;

namespace projects {
class SciTEInterface;
}

namespace carddbg {

// ---- Pure functions -----------------------------------------------------------------------------

using debugwindows::ParseSourceLink;
using debugwindows::SourceLink;
using debugwindows::SourcePlace;
using debugwindows::SplitSourcePlace;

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

// The HTML output of Compile All: follows the debugger window's zoom and opens a clicked error
// place in the editor.
class CompileAppsOutput : public debugwindows::OutputBrowser {
    Q_OBJECT
public:
    // zoom may be null (the view keeps its font); editor may be null (links open nothing).
    CompileAppsOutput(debugwindows::Zoom* zoom, projects::SciTEInterface* editor, QWidget* parent = nullptr);

    // Inserts "<span style="color:colour">html</span>"; html must already be escaped.
    void AddText(const QString& html, const QString& colour);

public slots:
    void CompilerErrorClicked(const QUrl& link);

private:
    projects::SciTEInterface* editor_;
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
