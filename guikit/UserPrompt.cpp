/*
 * Holds the process-wide prompt as one pointer that starts at the Qt implementation. Prompt
 * returns what the pointer names at that moment, so a reference kept by a caller does not follow a
 * later change. ScopedPrompt swaps the pointer and puts the earlier value back, which lets scopes
 * nest as long as they end in the reverse order of their start.
 */
#include "guikit/UserPrompt.h"

#include <QFileDialog>

namespace guikit {

namespace {

class QtPrompt final : public UserPrompt {
public:
    QMessageBox::StandardButton Message(PromptKind kind, QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override {
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (kind) {
            case PromptKind::information: icon = QMessageBox::Information; break;
            case PromptKind::warning: icon = QMessageBox::Warning; break;
            case PromptKind::critical: icon = QMessageBox::Critical; break;
            case PromptKind::question: icon = QMessageBox::Question; break;
        }
        QMessageBox box(icon, title, text, buttons, parent);
        // Texts carry paths, compiler output and card data: shown as they are, never as markup.
        box.setTextFormat(Qt::PlainText);
        // With NoButton the choice of the default button is left to Qt.
        if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter);
    }
    QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, caption, folder);
    }
    int RunDialog(QDialog& dialog) override { return dialog.exec(); }
};

QtPrompt qtPrompt;
UserPrompt* current = &qtPrompt;

}  // namespace

UserPrompt& Prompt() { return *current; }

// The old pointer is saved in the initializer, before the body replaces it. The prompt is not
// owned and must outlive this object.
ScopedPrompt::ScopedPrompt(UserPrompt& prompt) : previous_(current) { current = &prompt; }

ScopedPrompt::~ScopedPrompt() { current = previous_; }

}  // namespace guikit
