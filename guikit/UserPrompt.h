// The one service through which the GUI programs ask the user anything: message boxes,
// questions, file dialogs and their own modal dialogs. The process-wide prompt shows Qt dialogs;
// tests install a scripted prompt (testsupport/GuiTest.h) that answers without a modal loop.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <memory>

namespace guikit {

enum class PromptKind { information, warning, critical, question };

class UserPrompt {
public:
    virtual ~UserPrompt() = default;

    // A message box with the given buttons; the button pressed (Escape gives the escape button
    // Qt chooses).
    virtual QMessageBox::StandardButton Message(
        PromptKind kind, QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    // File dialogs: the chosen path, empty when cancelled.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString ExistingFolder(QWidget* parent, const QString& caption,
                                   const QString& folder) = 0;
    // Runs a modal dialog of the program; its result code (QDialog::Accepted, Rejected, ...).
    virtual int RunDialog(QDialog& dialog) = 0;
};

// The prompt in use: the Qt one unless another is installed.
UserPrompt& Prompt();

// Installs a prompt for its lifetime and puts the previous one back afterwards.
class ScopedPrompt {
public:
    explicit ScopedPrompt(UserPrompt& prompt);
    ~ScopedPrompt();
    ScopedPrompt(const ScopedPrompt&) = delete;
    ScopedPrompt& operator=(const ScopedPrompt&) = delete;

private:
    UserPrompt* previous_;
};

}  // namespace guikit
