// The question before a project, sub-project or application is removed: the caller's title and
// question, a question-mark icon, OK and Cancel, and, where a file is involved, the check box
// "Delete file permanently". The callers do the removing and the deleting.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLabel;

namespace devenv {

class ConfirmRemoveDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmRemoveDialog(QWidget* parent = nullptr);
    ~ConfirmRemoveDialog() override;

    // Asks through the prompt service; 1 when confirmed, else 0. The check box is shown only
    // with a flag, which receives its state when confirmed and false otherwise.
    static int Ask(QWidget* parent, const QString& title, const QString& text, bool* deleteFile);
    // Deletes the project file that the user chose to delete with the removal; a failure is told
    // in the warning "Delete Failed" (the removal goes on all the same). Whether it was deleted.
    static bool DeleteConfirmedFile(QWidget* parent, const QString& absolutePath);

    QLabel* IconLabel() const { return iconLabel_; }
    QLabel* TextLabel() const { return textLabel_; }
    QCheckBox* DeletePermanently() const { return deletePermanently_; }
    QDialogButtonBox* ButtonBox() const { return buttonBox_; }

private:
    QLabel* iconLabel_;
    QLabel* textLabel_;
    QCheckBox* deletePermanently_;
    QDialogButtonBox* buttonBox_;
};

}  // namespace devenv
