// What both debuggers tell the user about a program file that could not be loaded.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace debugwindows {

// The message of a program file that could not be loaded: its text, and whether a recompilation
// is offered (with the path as prefix when withPath); an empty text shows nothing. programName
// names the kind of program the file should hold ("Selvandor Program", "Terminal Program").
struct ProgramFileError {
    QString text;
    bool offerRecompile = false;
    bool withPath = false;
};
ProgramFileError ProgramFileErrorMessage(const QString& path, int code,
                                         const QString& programName = QStringLiteral("Selvandor Program"));

// The recompilation offer: the file (when given, as prefix) and the message in a warning titled
// with the program-kind name, with OK and Cancel; the button pressed.
QMessageBox::StandardButton AskRecompile(QWidget* parent, const QString& programName, const QString& file,
                                         const QString& message);

// Tells the user why a program file could not be loaded: through `offerRecompile` (file prefix or
// empty, message) where a compile can help, else in a critical "Program Load Error" box. True
// when loading may be tried again (a recompilation was not cancelled).
bool ReportProgramFileError(
    QWidget* parent, const QString& programName, const QString& path, int code,
    const std::function<QMessageBox::StandardButton(const QString& file, const QString& message)>& offerRecompile);

// Runs a debugger's start-up steps. A FatalError they raise is shown with its text, any other
// exception as "Unexpected exception", in a critical "Fatal Error" box over the main window,
// which `showWindow` shows and returns. True when the steps finished.
bool RunStartUpSteps(const std::function<void()>& steps, const std::function<QWidget*()>& showWindow);

}  // namespace debugwindows
