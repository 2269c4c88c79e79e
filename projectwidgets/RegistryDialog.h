// The "Registry Variables" dialog: edits the per-user registry values that the whole kit shares,
// VQPORT (the reader terminal programs start with), VQINC (the compiler's include folders) and
// VQZOOM (the default text size), through projects::SvDevEnvironment. Created once per main
// window and reused; each Exec reads the registry afresh and writes back only what changed.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace projectwidgets {

class StringListEditWidget;

class RegistryDialog : public QDialog {
    Q_OBJECT
public:
    explicit RegistryDialog(QWidget* parent = nullptr);

    // Loads the three values, runs the dialog through the prompt service and on OK writes what
    // changed, in the order VQPORT, VQINC, VQZOOM. A failing write raises
    // compiler::VQRegistryException and the values after it are not written.
    void Exec();

    QComboBox* PortBox() const { return comboBoxVQPORT_; }
    StringListEditWidget* IncludeList() const { return stringListVQINC_; }
    QPushButton* ResetButton() const { return resetVQINCButton_; }
    QSpinBox* ZoomBox() const { return spinBoxVQZOOM_; }
    QDialogButtonBox* ButtonBox() const { return buttonBox_; }

public slots:
    // Puts the kit's own include folders below the install folder into the list; nothing
    // reaches the registry until OK.
    void ResetVQINC();

private:
    QComboBox* comboBoxVQPORT_;
    StringListEditWidget* stringListVQINC_;
    QPushButton* resetVQINCButton_;
    QSpinBox* spinBoxVQZOOM_;
    QDialogButtonBox* buttonBox_;
    int portRead_ = -1;
    QString includeRead_;
    int zoomRead_ = -1;
};

}  // namespace projectwidgets
