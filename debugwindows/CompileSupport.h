// What the compile dialogs of both debuggers share: reading the place of a compiler error, the
// "Compilation Error" box that offers to edit the source there, the compiler's output as text,
// and the first placement of a compile dialog beside the main window.
//
// The compiler writes a message with a source position as the header line "Error: <file> line
// <n>:" (or "Warning: ..."), followed by the message text on the next line.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QWidget;

namespace debugwindows {

// The editor's menu command that saves every open file; sent before a compile.
constexpr int kSaveAllEditorCommand = 504;

// A place in a source file; line -1 (or 0 where a caller says so) when the text names none.
struct SourcePlace {
    QString file;
    int line = -1;
    bool operator==(const SourcePlace&) const = default;
};

// Splits "<file> line <n>". The last " line " followed by a decimal number separates the two, so
// a file name that itself contains " line " stays whole. A " line " without a number after it
// gives the file before the first one and line 0; text without " line " is the file alone with
// line `noLine`.
SourcePlace SplitSourcePlace(const QString& text, int noLine);

// The first error line of compiler output ("Error: " ... ":", the file and, after " line ", the
// line number). Without an error line, `file` is the output's last line and `line` 0.
struct CompilationError {
    bool found = false;
    QString file;
    int line = 0;
};
CompilationError FindCompilationError(const QString& output);

// Shows the compiler output in a "Compilation Error" box with the buttons "&Edit Source" (when
// an error line names a file), "Compiler &Options" and "&Cancel"; 0 edit source (file and line
// set), 1 compiler options, 2 cancel.
int ShowCompilationError(QWidget* parent, const QString& output, QString& file, int& line);

// Compiler output as text: the bytes are UTF-8 (file names), other bytes pass as Latin-1.
QString CompilerOutputText(const QByteArray& bytes);

// Where a compile dialog goes the first time: 50 pixels right of and below the main window's
// position, moved left (up) so that its frame ends at the available area's right (bottom) edge
// when it would reach or pass it, and never left of (above) the area.
QPoint CompileDialogPosition(const QRect& available, const QPoint& mainWindow, const QSize& frame);

// Lays the dialog out off screen once, so that its frame size is known, then moves it to
// CompileDialogPosition beside its parent window on the parent's screen.
void PlaceCompileDialog(QDialog& dialog);

}  // namespace debugwindows
