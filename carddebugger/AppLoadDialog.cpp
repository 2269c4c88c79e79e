/*
 * Lets the user pick compiled applications of a project and loads them onto one or several cards.
 * Execute fills the list and the fields from the project; the download button turns the checked
 * entries into file paths and calls LoadApplications, which runs LoadCard once per card and turns
 * exceptions into messages. One loader serves the whole process, and a flag stops a second load,
 * because events are still handled while one runs. The loader's reader number and traffic hook are
 * set for each load, and at its end the hook is removed and the readers are closed.
 */
#include "carddebugger/AppLoadDialog.h"

#include "carddebugger/DownloadDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "carddebugger/AppLoadWindow.h"
#include "carddebugger/DownloadDialog.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SelvandorForm.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"
#include "machine/ApplicationLoader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"

namespace carddbg {

using guikit::Prompt;
using guikit::PromptKind;

namespace {

// The card state that allows the EEPROM to be cleared here. The state list in the dialog starts
// with it, so list position + 2 is the state number.
constexpr int kPers = 2;

// The download dialog's insert/remove prompt, placed 120 pixels below the top of the dialog that
// loads.
class InsertRemovePrompt : public CardWaitPrompt {
public:
    explicit InsertRemovePrompt(QDialog& owner) : dialog_(new InsertRemoveDialog(&owner)) {
        // The position is taken once, when the prompt is made; it does not follow the owner if
        // that is moved later.
        PlaceCompanion(dialog_, owner.y() + 120);
    }
    bool WaitForCard(machine::ProcessorCardInterface& card) override { return dialog_->WaitForCard(card); }
    bool WaitForNextCard(machine::ProcessorCardInterface& card) override { return dialog_->WaitForNextCard(card); }

private:
    InsertRemoveDialog* dialog_;  // owned by the loading dialog
};

// Only one load of applications at a time: the dialogs stay usable through the event processing
// of a running load.
bool loadRunning = false;

// Clears the flag on every way out, exceptions included. The destructor does so without looking,
// so the flag must be tested before an object is made: a nested one would unlock the running load.
class LoadRunning {
public:
    LoadRunning() { loadRunning = true; }
    ~LoadRunning() { loadRunning = false; }
    LoadRunning(const LoadRunning&) = delete;
    LoadRunning& operator=(const LoadRunning&) = delete;
};

QString StatusWordHex(int status) {
    // The mask keeps the lower 16 bits, and the zero fill gives four digits in any case: 0x6a82
    // becomes "6A82".
    return QStringLiteral("%1").arg(status & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// Built on the first call and kept until the program ends. Callers share its settings, so each
// load has to set the reader number itself.
machine::ApplicationLoader& ProcessApplicationLoader() {
    static machine::ApplicationLoader loader;
    return loader;
}

std::unique_ptr<CardWaitPrompt> MakeInsertRemovePrompt(QDialog& owner) {
    return std::make_unique<InsertRemovePrompt>(owner);
}

// Climbs from the widget through its parents to the main window, which hands out the dialog. A
// null widget or one outside that window ends in the FatalError.
AppLoadDialog& MainWindowApplicationLoader(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* form = qobject_cast<SelvandorForm*>(w)) return form->ApplicationLoaderDialog();
    throw cardcomm::FatalError("the application loader needs the card debugger's main window");
}

int RunApplicationLoaderDialog(QWidget* widget) { return MainWindowApplicationLoader(widget).Execute(); }

// ---- The dialog ----------------------------------------------------------------------------------

AppLoadDialog::AppLoadDialog(QWidget* parent, projects::CardProject& project, AppLoadWindow& window)
    : QDialog(parent), project_(project), window_(window) {
    // The project and the window are kept as references and must outlive the dialog.
    setObjectName(QStringLiteral("AppLoadDialog"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(389, 320);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* comPortLabel = new QLabel(QStringLiteral("COM port"), this);
    comPortLabel->setObjectName(QStringLiteral("ComPortLabel"));
    comPorts_ = new QComboBox(this);
    comPorts_->setObjectName(QStringLiteral("ComPortComboBox"));
    QSizePolicy stretch = comPorts_->sizePolicy();
    stretch.setHorizontalStretch(10);
    comPorts_->setSizePolicy(stretch);
    auto* cardStateLabel = new QLabel(QStringLiteral("Card state"), this);
    cardStateLabel->setObjectName(QStringLiteral("CardStateLabel"));
    cardStates_ = new QComboBox(this);
    cardStates_->setObjectName(QStringLiteral("CardStateComboBox"));
    clearCard_ = new QCheckBox(QStringLiteral("Clear card"), this);
    clearCard_->setObjectName(QStringLiteral("ClearCardCheckBox"));
    multipleCards_ = new QCheckBox(QStringLiteral("Multiple cards"), this);
    multipleCards_->setObjectName(QStringLiteral("MultipleCardsCheckBox"));
    auto* checks = new QVBoxLayout;
    checks->addWidget(clearCard_);
    checks->addWidget(multipleCards_);
    top->addWidget(comPortLabel);
    top->addWidget(comPorts_);
    top->addWidget(cardStateLabel);
    top->addWidget(cardStates_);
    top->addLayout(checks);
    layout->addLayout(top);

    appList_ = new QListWidget(this);
    appList_->setObjectName(QStringLiteral("AppListWidget"));
    appList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    appList_->setDropIndicatorShown(false);
    // Rows are chosen by their check boxes, so selecting them would have no meaning.
    appList_->setSelectionMode(QAbstractItemView::NoSelection);
    appList_->setUniformItemSizes(true);
    layout->addWidget(appList_);

    auto* buttons = new QHBoxLayout;
    download_ = new QPushButton(QStringLiteral("Download"), this);
    download_->setObjectName(QStringLiteral("DownloadButton"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(download_);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(cancel_);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(buttons);

    // Sets the keyboard order pair by pair, starting at the download button and ending at the
    // list; each call continues from the widget named last.
    setTabOrder(download_, cancel_);
    setTabOrder(cancel_, comPorts_);
    setTabOrder(comPorts_, cardStates_);
    setTabOrder(cardStates_, clearCard_);
    setTabOrder(clearCard_, multipleCards_);
    setTabOrder(multipleCards_, appList_);

    // The order is fixed by the state numbers: PERS is 2, TEST is 3 and RUN is 4. Execute and the
    // download button both convert by position.
    cardStates_->addItems({QStringLiteral("PERS"), QStringLiteral("TEST"), QStringLiteral("RUN")});
    // Readers are listed once, when the dialog is built; calling Execute again does not look for
    // new ones.
    for (const projects::ReaderInfo& reader : projects::SvDevEnvironment::PhysicalReaders())
        comPorts_->addItem(reader.Text());
    connect(download_, &QPushButton::clicked, this, &AppLoadDialog::DownloadButtonClicked);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

AppLoadDialog::~AppLoadDialog() = default;

// Rebuilds the list on each call, so that applications added or compiled since the last time
// appear correctly. Without a compiled application the download button stays disabled.
int AppLoadDialog::Execute() {
    appList_->clear();
    bool anyEnabled = false;
    for (int i = 0; i < project_.ApplicationCount(); ++i) {
        projects::ApplicationSettings* application = project_.Application(i);
        // Applications without a source file have nothing to show and are left out.
        if (!application || !application->HasSourceFile()) continue;
        auto* item = new QListWidgetItem(application->SourceFile().absoluteFilePath(), appList_);
        // The item carries a bare pointer to settings that the project holds, so those must stay
        // alive while the dialog is in use.
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(application)));
        const bool compiled = application->BuildState() != 0;
        Qt::ItemFlags flags = item->flags() | Qt::ItemIsUserCheckable;
        // An application that is not compiled stays visible but is disabled and unchecked, so it
        // cannot be chosen for the download.
        if (!compiled) flags &= ~Qt::ItemIsEnabled;
        item->setFlags(flags);
        // Qt draws a check box only for an item that has a check state, so this is set in both
        // cases.
        item->setCheckState(compiled ? Qt::Checked : Qt::Unchecked);
        anyEnabled = anyEnabled || compiled;
    }
    comPorts_->setCurrentIndex(PositionOfReaderNumber(project_.ComPort(), comPorts_->count()));
    const int state = project_.CardState();
    // State 2 is position 0 and state 4 is position 2; any other value falls back to TEST at
    // position 1.
    cardStates_->setCurrentIndex(state == 2 ? 0 : state == 4 ? 2 : 1);
    download_->setEnabled(anyEnabled);
    // Needed on each call because a finished download leaves the button labelled OK.
    cancel_->setText(QStringLiteral("Cancel"));
    return Prompt().RunDialog(*this);
}

// The files loaded are the debug files of the checked applications, not the source paths shown in
// the list. The button can be pressed again during a load, and the first test drops such a click.
void AppLoadDialog::DownloadButtonClicked() {
    if (loadRunning) return;
    const QString title = QStringLiteral("Application Download");
    const QString nothing = QStringLiteral("Nothing to do!");
    QStringList files;
    bool anyChecked = false;
    for (int i = 0; i < appList_->count(); ++i) {
        QListWidgetItem* item = appList_->item(i);
        if (item->checkState() != Qt::Checked) continue;
        anyChecked = true;
        auto* application = static_cast<projects::ApplicationSettings*>(item->data(Qt::UserRole).value<void*>());
        if (application) files << QFileInfo(application->DebugFile()).absoluteFilePath();
    }
    if (!anyChecked) {
        Prompt().Message(PromptKind::warning, this, title, nothing);
        return;
    }
    if (!prompt_) prompt_ = MakeInsertRemovePrompt(*this);
    if (files.isEmpty()) {
        Prompt().Message(PromptKind::warning, this, title, nothing);
        return;
    }
    // The list position is not the reader number; this undoes the conversion made in Execute.
    const int reader = ReaderNumberOfPosition(comPorts_->currentIndex(), comPorts_->count());
    // Position 0, 1 or 2 becomes state 2, 3 or 4.
    LoadApplications(files, reader, cardStates_->currentIndex() + 2, multipleCards_->isChecked(),
                     clearCard_->isChecked());
    window_.SetBusy(false);
    cancel_->setText(QStringLiteral("OK"));
}

// Returns true once at least one card was loaded completely, even if a later card fails or is
// cancelled, and false if another load is running. Errors do not reach the caller: they are shown
// here, apart from DownloadException, which ends the load without a message from this method.
bool AppLoadDialog::LoadApplications(const QStringList& files, int readerNumber, int state, bool severalCards,
                                     bool clearCard) {
    if (loadRunning) return false;
    const LoadRunning running;
    // Made on first use and kept for later loads; the download button may have made it already.
    if (!prompt_) prompt_ = MakeInsertRemovePrompt(*this);
    machine::ApplicationLoader& loader = ProcessApplicationLoader();
    loader.readerNumber = readerNumber;
    // The traffic of this loader's readers only; other readers of the program are not logged here.
    loader.trafficHook = &LoaderMessage::CardTraffic;
    window_.SetBusy(true);
    bool completed = false;
    const QString title = QStringLiteral("Download Error");
    try {
        // Only the first pass opens the reader and waits for a card. For later cards
        // WaitForNextCard has done the waiting, and its false result ends the series.
        for (bool first = true;; first = false) {
            if (!LoadCard(loader, files, readerNumber, state, first, clearCard)) break;
            completed = true;
            if (!severalCards || !prompt_->WaitForNextCard(loader)) break;
        }
    } catch (const DownloadException&) {
    } catch (const cardcomm::FileException& e) {
        Prompt().Message(PromptKind::critical, &window_, title, QString::fromLatin1(cardcomm::FileErrorName(unsigned(e.code))));
    } catch (const cardcomm::CommsException& e) {
        Prompt().Message(PromptKind::critical, &window_, title, CommunicationErrorText(e.status));
    } catch (const cardcomm::FatalError& e) {
        // A part of the kit that is not built says so.
        Prompt().Message(PromptKind::critical, &window_, title, QString::fromLocal8Bit(e.text));
    } catch (...) {
        Prompt().Message(PromptKind::critical, &window_, title, QStringLiteral("Unexpected exception during download"));
    }
    // Placed behind the handlers, so it runs after success, cancel and the errors caught above
    // alike. The hook is removed only after the readers are closed.
    loader.CloseAllReaders();
    loader.trafficHook = nullptr;
    window_.AdjustWidth();
    window_.SetBusy(false);
    return completed;
}

// Loads one card from start to end. False means the user gave up at a prompt; failures of the card
// or a file leave as exceptions and skip the steps that remain.
bool AppLoadDialog::LoadCard(machine::ApplicationLoader& loader, const QStringList& files, int readerNumber,
                             int state, bool first, bool clearCard) {
    // The message is the current one for this card only; it is gone before any error is shown.
    LoaderMessage message(window_);
    window_.Reset(true);
    // Lets the emptied window be painted before the card work starts.
    QCoreApplication::processEvents();
    if (first) {
        // Asking for the reader's name can fail with a CommsException, so this is where an
        // unavailable reader shows. Retry asks again, any other answer cancels the whole load.
        for (;;) {
            try {
                window_.setWindowTitle(QStringLiteral("Downloading to %1 on COM%2")
                                           .arg(QString::fromStdString(loader.ReaderName()))
                                           .arg(readerNumber));
                break;
            } catch (const cardcomm::CommsException& e) {
                // The last two texts go in through one arg call, so a percent sign in the status
                // text is not taken for a place marker.
                const QString text = QStringLiteral("Error opening card reader on COM%1:\n&H%2 (%3)")
                                         .arg(readerNumber)
                                         .arg(StatusWordHex(e.status), QString::fromLatin1(cardcomm::StatusWordText(e.status)));
                if (Prompt().Message(PromptKind::warning, &window_, QStringLiteral("Card Reader Error"), text,
                                     QMessageBox::Retry | QMessageBox::Cancel) != QMessageBox::Retry)
                    return false;
            }
        }
        if (!prompt_->WaitForCard(loader)) return false;
    }
    // Clearing needs a fixed order: the card is reset, put into PERS, and reset again before its
    // EEPROM is cleared.
    if (clearCard) {
        loader.ResetCard();
        message.Command("Clearing card contents");
        loader.SetState(kPers);
        loader.ResetCard();
        loader.ClearAllEeprom();
    }
    // Each file starts from a freshly reset card. The message object is told the path first, and
    // it is also passed to the loader for its reports during the load.
    for (const QString& file : files) {
        const std::string path = file.toStdString();
        message.ReadFile(path);
        window_.Reset(false);
        loader.ResetCard();
        loader.LoadApplicationFile(path, &message);
        window_.CloseSourceFile();
    }
    // The chosen state comes last, after all files are on the card, and it also replaces the PERS
    // state set for clearing. If a file fails, this step is not reached.
    loader.SetState(state);
    window_.ScrollToBottom();
    QApplication::beep();
    return true;
}

}  // namespace carddbg
