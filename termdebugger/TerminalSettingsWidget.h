// The settings page of a terminal project and the "Terminal Settings" dialog around it. The page
// shows the program's compiler options, the run-time options the debugger applies when it starts
// the program (parameters, log file, saving the EEPROM data area, initial COM port) and the reader
// kind of COM1 to COM4. Every edit goes into the bound project at once; while the page fills
// itself from a project its own control changes write nothing back. The page borrows the project.
//
// Halvery's project settings dialog shows the same page for its terminal sub-projects.
#pragma once

#include <QDialog>
#include <QFileInfo>
#include <QWidget>

#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QToolButton;

namespace projectwidgets {
class ApplicationSettingsWidget;
class FileEditWidget;
}  // namespace projectwidgets

namespace termdbg {

// The rich text of the card-reader help button: what Real, Auto and Virtual mean.
QString CardReaderHelpText();

class TerminalSettingsWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPorts = 4;

    explicit TerminalSettingsWidget(QWidget* parent = nullptr);

    QGroupBox* ApplicationGroup() const { return groupBoxApp_; }
    QGroupBox* PreferencesGroup() const { return groupBoxPreferences_; }
    QGroupBox* CardReadersGroup() const { return groupBoxCardReaders_; }
    projectwidgets::ApplicationSettingsWidget* ApplicationPage() const { return widgetApp_; }
    QLineEdit* ParamsEdit() const { return lineEditParams_; }
    projectwidgets::FileEditWidget* LogFileEdit() const { return widgetLogFile_; }
    QCheckBox* SaveEepromBox() const { return checkBoxSaveEEprom_; }
    QComboBox* ComPortBox() const { return comboBoxComPort_; }
    // The reader-kind box of COM1 to COM4 (port 1 to 4).
    QComboBox* ReaderModeBox(int port) const { return comReaders_[port - 1]; }
    QToolButton* HelpButton() const { return cardReaderHelpButton_; }

public slots:
    // Binds a project (loading it first when it is not loaded yet), or none, and fills the page.
    void SetProject(projects::TerminalProject* project);
    projects::TerminalProject* GetProject() { return project_; }
    const projects::TerminalProject* GetProject() const { return project_; }

    void ParamsEditFinished();
    void LogFileChanged(const QFileInfo& file, bool hasFile);
    void SaveEEPROMChanged(int state);
    void ComPortChanged(int index);
    void COM1Changed(int index);
    void COM2Changed(int index);
    void COM3Changed(int index);
    void COM4Changed(int index);
    void CardReaderHelp();

private:
    // True while the controls' changes may go into the project.
    bool Writing() const { return project_ && updating_ == 0; }
    void ReaderModeChanged(int port, int index);

    projects::TerminalProject* project_ = nullptr;
    int updating_ = 0;
    projects::ReaderList readers_;

    QGroupBox* groupBoxApp_;
    projectwidgets::ApplicationSettingsWidget* widgetApp_;
    QGroupBox* groupBoxPreferences_;
    QLineEdit* lineEditParams_;
    projectwidgets::FileEditWidget* widgetLogFile_;
    QCheckBox* checkBoxSaveEEprom_;
    QComboBox* comboBoxComPort_;
    QGroupBox* groupBoxCardReaders_;
    QComboBox* comReaders_[kPorts];
    QToolButton* cardReaderHelpButton_;
};

// "Terminal Settings": the page and a Close button. The compile dialog derives from it and adds
// its Compile button to ButtonBox.
class TerminalSettingsDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(projects::TerminalProject* Project READ Project WRITE SetProject)
    Q_PROPERTY(termdbg::TerminalSettingsWidget* Widget READ Widget)
public:
    explicit TerminalSettingsDialog(QWidget* parent = nullptr);

    TerminalSettingsWidget* Widget() const { return widget_; }
    projects::TerminalProject* Project() const { return widget_->GetProject(); }
    QDialogButtonBox* ButtonBox() const { return buttonBox_; }

public slots:
    void SetProject(projects::TerminalProject* project);

private:
    TerminalSettingsWidget* widget_;
    QDialogButtonBox* buttonBox_;
};

}  // namespace termdbg
