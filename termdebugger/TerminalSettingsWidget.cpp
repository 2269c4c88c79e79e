/*
 * Builds the settings page and its dialog in code and keeps the page's controls and one project in
 * step. SetProject() copies the project's values into the controls, and the controls' change
 * signals lead to slots that copy single values back. Both directions share updating_: it is
 * raised while the page fills, and the slots write only when Writing() finds it at zero and a
 * project bound. List positions carry meaning, since the index in the port box selects an element
 * of readers_ and the index in a reader-kind box is the mode itself. The dialog adds a button box
 * and passes its project on to the page.
 */
#include "termdebugger/TerminalSettingsWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "projects/ApplicationSettings.h"
#include "projectwidgets/ApplicationSettingsWidget.h"
#include "projectwidgets/CardSettingsWidget.h"
#include "projectwidgets/DepthGuard.h"
#include "projectwidgets/FieldForm.h"
#include "projectwidgets/FileEditWidget.h"

namespace termdbg {

using projectwidgets::NamedLabel;

namespace {

// The entries of the reader-kind boxes; an entry's index is its projects::ReaderMode.
const char* const kReaderModeNames[] = {"Real", "Auto", "Virtual"};
// Must equal the number of names above: it is the upper bound for an index that may be stored as a
// reader mode.
constexpr int kReaderModes = 3;

}  // namespace

QString CardReaderHelpText() {
    return QStringLiteral(
        "When the Terminal Program  opens a Card Reader on COM1-COM4 from inside the Tovanel debugger, it uses "
        "these settings to decide whether to open a Virtual Card Reader or a real, physical card reader, as "
        "follows:<br>"
        "<table>"
        "<tr><td width=\"50\">Real:</td><td>Opens a real, physical card reader</td></tr>"
        "<tr><td width=\"50\">Auto:</td><td>First Virtual; if that fails, then Real</td></tr>"
        "<tr><td width=\"50\">Virtual:</td><td>Opens a Virtual Card Reader</td></tr>"
        "</table>");
}

// The order at the end matters: the port box gets its entries, the page is filled for no project,
// the signals are connected, and only then do the reader-kind boxes get their entries. Adding
// those entries emits index changes into connected slots, which write nothing because no project
// is bound yet.
TerminalSettingsWidget::TerminalSettingsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TerminalSettingsWidget"));
    setWindowTitle(tr("Form"));
    auto* page = new QVBoxLayout(this);
    page->setObjectName(QStringLiteral("verticalLayout"));
    page->setSizeConstraint(QLayout::SetMinimumSize);

    groupBoxApp_ = new QGroupBox(tr("Compiler Options"), this);
    groupBoxApp_->setObjectName(QStringLiteral("groupBoxApp"));
    auto* app = new QVBoxLayout(groupBoxApp_);
    app->setObjectName(QStringLiteral("verticalLayout_2"));
    widgetApp_ = new projectwidgets::ApplicationSettingsWidget(groupBoxApp_);
    widgetApp_->setObjectName(QStringLiteral("widgetApp"));
    app->addWidget(widgetApp_);
    page->addWidget(groupBoxApp_);

    groupBoxPreferences_ = new QGroupBox(tr("Run-time Options"), this);
    groupBoxPreferences_->setObjectName(QStringLiteral("groupBoxPreferences"));
    auto* preferences = new QGridLayout(groupBoxPreferences_);
    preferences->setObjectName(QStringLiteral("gridLayout"));
    preferences->addWidget(NamedLabel(groupBoxPreferences_, "label", tr("Parameters")), 0, 0);
    lineEditParams_ = new QLineEdit(groupBoxPreferences_);
    lineEditParams_->setObjectName(QStringLiteral("lineEditParams"));
    const QString paramsHelp = tr("Parameters passed to program's Param$() array when executed in debugger");
    lineEditParams_->setToolTip(paramsHelp);
    lineEditParams_->setStatusTip(paramsHelp);
    lineEditParams_->setWhatsThis(paramsHelp);
    preferences->addWidget(lineEditParams_, 0, 1);
    preferences->addWidget(NamedLabel(groupBoxPreferences_, "label_2", tr("Log File")), 1, 0);
    widgetLogFile_ = new projectwidgets::FileEditWidget(groupBoxPreferences_);
    widgetLogFile_->setObjectName(QStringLiteral("widgetLogFile"));
    widgetLogFile_->setToolTip(tr("Communication  between Terminal and Selvandor is logged to this file"));
    preferences->addWidget(widgetLogFile_, 1, 1);
    checkBoxSaveEEprom_ = new QCheckBox(tr("Save EEPROM"), groupBoxPreferences_);
    checkBoxSaveEEprom_->setObjectName(QStringLiteral("checkBoxSaveEEprom"));
    const QString eepromHelp = tr("Save Terminal program 'EEPROM' data area to DBG file on exit");
    checkBoxSaveEEprom_->setToolTip(eepromHelp);
    checkBoxSaveEEprom_->setStatusTip(eepromHelp);
    preferences->addWidget(checkBoxSaveEEprom_, 2, 1);
    preferences->addWidget(NamedLabel(groupBoxPreferences_, "label_3", tr("Initial COM port")), 3, 0);
    comboBoxComPort_ = new QComboBox(groupBoxPreferences_);
    comboBoxComPort_->setObjectName(QStringLiteral("comboBoxComPort"));
    const QString comPortHelp = tr("Initial value of ComPort variable");
    comboBoxComPort_->setToolTip(comPortHelp);
    comboBoxComPort_->setStatusTip(comPortHelp);
    preferences->addWidget(comboBoxComPort_, 3, 1);
    page->addWidget(groupBoxPreferences_);

    groupBoxCardReaders_ = new QGroupBox(tr("Card Reader Options"), this);
    groupBoxCardReaders_->setObjectName(QStringLiteral("groupBoxCardReaders"));
    auto* readers = new QGridLayout(groupBoxCardReaders_);
    readers->setObjectName(QStringLiteral("gridLayout_2"));
    // Each port takes one column, with its label in row 0 and its box in row 1; COM3 goes into
    // column 2 and comReaders_[2]. The boxes stay empty here.
    for (int port = 1; port <= kPorts; ++port) {
        const QString name = QStringLiteral("COM%1").arg(port);
        // Held in a local variable so that the pointer from constData() stays valid during the
        // NamedLabel() call.
        const QByteArray labelName = QStringLiteral("labelCOM%1").arg(port).toLatin1();
        readers->addWidget(NamedLabel(groupBoxCardReaders_, labelName.constData(), name), 0, port - 1);
        QComboBox* box = new QComboBox(groupBoxCardReaders_);
        box->setObjectName(name + QStringLiteral("ComboBox"));
        readers->addWidget(box, 1, port - 1);
        comReaders_[port - 1] = box;
    }
    cardReaderHelpButton_ = new QToolButton(groupBoxCardReaders_);
    cardReaderHelpButton_->setObjectName(QStringLiteral("CardReaderHelpButton"));
    cardReaderHelpButton_->setText(QStringLiteral("..."));
    cardReaderHelpButton_->setIcon(projectwidgets::LoadIcon(QStringLiteral(":/icons/HelpButton.png")));
    cardReaderHelpButton_->setToolTip(CardReaderHelpText());
    // Column kPorts is the first one after the four ports, which puts the button to the right of
    // the COM4 box.
    readers->addWidget(cardReaderHelpButton_, 1, kPorts);
    page->addWidget(groupBoxCardReaders_);

    widgetLogFile_->SetFileDialogTitle(tr("Select Log File"));
    widgetLogFile_->SetNameFilter(tr("Any File (*);;Log File (*.log);;Text File (*.txt)"));
    widgetLogFile_->SetSaveDialog();
    widgetLogFile_->SetDirectory(false);

    // The list is kept because the box holds only texts. Entry i of the box is readers_[i], so
    // sorting the box or inserting an entry into it alone would select wrong ports.
    readers_ = projects::SvDevEnvironment::AllReaders();
    for (const projects::ReaderInfo& reader : readers_) comboBoxComPort_->addItem(reader.Text());

    SetProject(nullptr);

    // editingFinished comes on Return or when the field loses focus, so the parameters reach the
    // project then and not at each key. It is not emitted by setText().
    connect(lineEditParams_, &QLineEdit::editingFinished, this, &TerminalSettingsWidget::ParamsEditFinished);
    connect(widgetLogFile_, &projectwidgets::FileEditWidget::FileChanged, this,
            &TerminalSettingsWidget::LogFileChanged);
    connect(checkBoxSaveEEprom_, &QCheckBox::stateChanged, this, &TerminalSettingsWidget::SaveEEPROMChanged);
    // currentIndexChanged is emitted for changes made by code as well as by the user, which is why
    // the slots need the Writing() test.
    connect(comboBoxComPort_, &QComboBox::currentIndexChanged, this, &TerminalSettingsWidget::ComPortChanged);
    connect(comReaders_[0], &QComboBox::currentIndexChanged, this, &TerminalSettingsWidget::COM1Changed);
    connect(comReaders_[1], &QComboBox::currentIndexChanged, this, &TerminalSettingsWidget::COM2Changed);
    connect(comReaders_[2], &QComboBox::currentIndexChanged, this, &TerminalSettingsWidget::COM3Changed);
    connect(comReaders_[3], &QComboBox::currentIndexChanged, this, &TerminalSettingsWidget::COM4Changed);
    connect(cardReaderHelpButton_, &QToolButton::clicked, this, &TerminalSettingsWidget::CardReaderHelp);

    // The entries come after the first fill, so a new page shows the first one, "Real", until a
    // project (or none) is given.
    for (QComboBox* box : comReaders_)
        for (const char* mode : kReaderModeNames) box->addItem(tr(mode));
}

// The guard covers the whole fill and is a depth count, so a nested fill cannot open the way for
// writes too early. It has to come before project_ changes: from then on the slots would write
// into the new project while the controls still show values of the old one.
void TerminalSettingsWidget::SetProject(projects::TerminalProject* project) {
    projectwidgets::DepthGuard guard(updating_);
    project_ = project;
    if (project_) {
        // Loading comes first because everything below reads the project's values.
        if (!project_->IsLoaded()) project_->Load();
        lineEditParams_->setText(project_->Parameters());
        // A project without a file has no directory to offer, so the one left by the previous
        // project is cleared.
        if (const QFileInfo* file = project_->ProjectFile())
            widgetLogFile_->SetReferenceDirectory(file->absoluteDir());
        else
            widgetLogFile_->ClearReferenceDirectory();
        // The field is cleared explicitly, or the log file of the project shown before would stay
        // visible.
        if (project_->HasLogFile())
            widgetLogFile_->SetFile(project_->LogFile());
        else
            widgetLogFile_->ClearFile();
        checkBoxSaveEEprom_->setChecked(project_->SaveEeprom());
        // Reader numbers are not list positions, so the number is searched for: with readers 1, 2
        // and 101, a port of 101 gives position 2. A port that is not in the list leaves -1, which
        // shows no selection instead of a wrong reader.
        int position = -1;
        for (int i = 0; i < readers_.size(); ++i)
            if (readers_[i].Number() == project_->ComPort()) {
                position = i;
                break;
            }
        comboBoxComPort_->setCurrentIndex(position);
        // The mode serves directly as the box index, so the entries must keep the order of the
        // mode values.
        for (int port = 1; port <= kPorts; ++port) comReaders_[port - 1]->setCurrentIndex(project_->ReaderMode(port));
        widgetApp_->SetSettings(project_->Application());
    } else {
        lineEditParams_->clear();
        widgetLogFile_->ClearReferenceDirectory();
        widgetLogFile_->ClearFile();
        checkBoxSaveEEprom_->setChecked(false);
        // Selects the second reader in the list. It is only a display value, as no project is
        // there to receive it.
        comboBoxComPort_->setCurrentIndex(1);
        // Index 1 is "Auto". In the constructor's call the boxes have no entries yet, so the
        // selection has no effect there.
        for (QComboBox* box : comReaders_) box->setCurrentIndex(1);
        widgetApp_->SetSettings(nullptr);
    }
    for (QGroupBox* group : {groupBoxApp_, groupBoxPreferences_, groupBoxCardReaders_}) group->setEnabled(true);
}

void TerminalSettingsWidget::ParamsEditFinished() {
    if (Writing()) project_->SetParameters(lineEditParams_->text());
}

// The file argument counts only when hasFile is true; otherwise the project's log file is removed,
// whatever the argument holds.
void TerminalSettingsWidget::LogFileChanged(const QFileInfo& file, bool hasFile) {
    if (!Writing()) return;
    if (hasFile)
        project_->SetLogFile(file);
    else
        project_->ClearLogFile();
}

// The signal delivers a check state and not a bool; every state but unchecked turns saving on.
void TerminalSettingsWidget::SaveEEPROMChanged(int state) {
    if (Writing()) project_->SetSaveEeprom(state != Qt::Unchecked);
}

// Translates the position back into a reader number: with readers 1, 2 and 101, index 2 stores
// 101. The box reports -1 when its selection is cleared, and the range test keeps that from
// indexing the list.
void TerminalSettingsWidget::ComPortChanged(int index) {
    if (Writing() && index >= 0 && index < readers_.size()) project_->SetComPort(readers_[index].Number());
}

// The index is stored as the mode without translation: "Virtual" chosen for COM3 arrives as port 3
// and index 2. An index of -1, meaning no selection, leaves the project's mode as it is.
void TerminalSettingsWidget::ReaderModeChanged(int port, int index) {
    if (Writing() && index >= 0 && index < kReaderModes) project_->SetReaderMode(port, index);
}

// The signal carries only the index, so each box has its own slot to supply the port number.
void TerminalSettingsWidget::COM1Changed(int index) { ReaderModeChanged(1, index); }
void TerminalSettingsWidget::COM2Changed(int index) { ReaderModeChanged(2, index); }
void TerminalSettingsWidget::COM3Changed(int index) { ReaderModeChanged(3, index); }
void TerminalSettingsWidget::COM4Changed(int index) { ReaderModeChanged(4, index); }

// Shows the button's tool tip on a click, without the hover delay. showText() expects screen
// coordinates, hence the mapping of the point (15, 15) inside the button. The rectangle makes the
// tip disappear once the mouse leaves the button.
void TerminalSettingsWidget::CardReaderHelp() {
    QToolButton* button = cardReaderHelpButton_;
    QToolTip::showText(button->mapToGlobal(QPoint(15, 15)), button->toolTip(), button, button->rect());
}

// The page and the button box are children of the dialog, so Qt deletes them with it.
TerminalSettingsDialog::TerminalSettingsDialog(QWidget* parent)
    : QDialog(parent), widget_(new TerminalSettingsWidget(this)),
      buttonBox_(new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("TerminalSettingsDialog"));
    // Only a starting size: the layout's SetMinimumSize constraint below makes the dialog larger
    // when its contents need more room.
    resize(269, 236);
    setWindowTitle(tr("Terminal Settings"));
    setWindowIcon(projectwidgets::LoadIcon(QStringLiteral(":/icons/Vqterm16.png")));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // Replaces the object name that the page gave itself in its constructor, so a lookup by name
    // inside this dialog must use "widget".
    widget_->setObjectName(QStringLiteral("widget"));
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(widget_);
    layout->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close has the reject role, so it ends the dialog through reject() with the result 0. That
    // undoes nothing, because the edits are already in the project. The accepted() connection
    // above serves only a button with an accept role, which this class does not add.
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The page reads the project only during this call, so a dialog that is opened again needs a new
// call to show values changed in the meantime.
void TerminalSettingsDialog::SetProject(projects::TerminalProject* project) { widget_->SetProject(project); }

}  // namespace termdbg
