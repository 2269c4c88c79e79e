// halvery's start: the command line, the single instance and the forwarding of a second start's
// command line to the running environment.
//
//   halvery [-P PROJECT.vqp | -PPROJECT.vqp]... [FILE]...
//
// Exit codes: 0 after a run and after a second start has forwarded its arguments; 1 for an
// invalid command line and for a second start with nothing to forward.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "guikit/UserPrompt.h"

namespace devenv {

struct HalveryCommandLine {
    QStringList projects;  // multi-project files of -P, in order
    QStringList files;     // files for the editor, in order
};

// Reads the arguments after the program's name. On an invalid command line: nothing, and
// *message is the text of the critical message box.
std::optional<HalveryCommandLine> ParseHalveryCommandLine(const QStringList& arguments, QString* message);

// With VQ_BATCH_PROMPT set, every question is written to standard error as
// "<kind>: <title>: <text>" and answered with its default button (else OK, else Cancel), file
// dialogs with nothing: halvery then runs without anybody at the screen (scripts and tests).
class BatchPrompt final : public guikit::UserPrompt {
public:
    QMessageBox::StandardButton Message(guikit::PromptKind kind, QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder) override;
    int RunDialog(QDialog& dialog) override;

private:
    static void Say(const QString& line);
};

// The program: argc and argv as main has them; the exit code.
int RunHalvery(int argc, char** argv);

}  // namespace devenv
