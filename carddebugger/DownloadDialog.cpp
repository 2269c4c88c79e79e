/*
 * Loads a compiled image file into one or more cards and guides the user through it. Execute fills
 * the form from the project and runs the dialog; DownloadButtonClicked opens the image, settles
 * the choices and remembers the file position; Download goes back to that position for each
 * attempt, and DownloadImage checks the card and sends it the data. The work runs inside the
 * button's click handler and pumps events between card commands, so busy_ keeps the dialog from
 * being closed or started again meanwhile. Steps end early by exception: a DownloadException with
 * code 1 repeats the card, code 0 gives up without a further message.
 */
#include "carddebugger/DownloadDialog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "carddebugger/FormLinks.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"
#include "machine/ImageFileFormat.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/FileEditWidget.h"

namespace carddbg {

using cardcomm::CommsException;
using cardcomm::FileException;
using guikit::Prompt;
using guikit::PromptKind;

namespace {

// The order is fixed: the combo box lists these names, the code tests positions 1 (PERS) and 3
// (RUN) by number, and position + 1 is the state number given to SetState.
const char* const kStateNames[] = {"LOAD", "PERS", "TEST", "RUN"};

// Takes the length from the span, so the bytes need no terminating zero.
QString Latin1(std::span<const uint8_t> text) {
    return QString::fromLatin1(reinterpret_cast<const char*>(text.data()), qsizetype(text.size()));
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "&H%04X (name)" of a status word, as the messages show it.
QString StatusWordPart(int32_t status) {
    // The mask keeps the low 16 bits, so a status stored as a negative number still prints as four
    // digits.
    return QStringLiteral("&H%1 (%2)")
        .arg(QString::asprintf("%04X", unsigned(status) & 0xFFFF), QString::fromLatin1(cardcomm::StatusWordText(status)));
}

// Handlers of waiting events run inside this call, a click on Cancel or Download among them;
// callers must expect flags to change across it.
void ProcessEvents() { QCoreApplication::processEvents(); }

// A dialog that removes the context-help button and gets its size.
void SetUpDialog(QDialog* dialog, const char* name, int width, int height) {
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->resize(width, height);
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(alignment);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// A row of widgets with a spacer before, between and after them.
QHBoxLayout* SpacedRow(std::initializer_list<QWidget*> widgets) {
    // The row has no parent yet: the caller has to add it to a layout, which then owns it. With
    // one widget the two stretches centre it.
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QWidget* w : widgets) {
        row->addWidget(w);
        row->addStretch();
    }
    return row;
}

}  // namespace

// Gives a dialog its place before its first real use. It is shown without reaching the screen so
// that it gets laid out and positioned, then hidden again; after that only the height on the
// screen is changed and x stays as it was set.
void PlaceCompanion(QDialog* dialog, int y) {
    dialog->setAttribute(Qt::WA_DontShowOnScreen, true);
    dialog->show();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Handles the events that showing the dialog has queued, and stops at the first round that
    // finds none. The limit of 30 rounds keeps a steady stream of events from holding it here.
    for (int i = 0; i < 30 && dispatcher && dispatcher->processEvents(QEventLoop::AllEvents); ++i) {
    }
    dialog->hide();
    // Without this reset the dialog would stay invisible when it is shown later.
    dialog->setAttribute(Qt::WA_DontShowOnScreen, false);
    dialog->move(dialog->x(), y);
}

// Reads a card's version answer in one of three forms. No bytes mean version 1.1. Two bytes are
// binary type and minor version, where a first byte of 2 or 3 gives type 3: 02 05 is 3.5. Longer
// text needs two letters, a digit from 3 to 7, a point and a digit, so "VQ5.12" is type 5, minor
// 12. An answer that fits none of these leaves the identity at its defaults.
CardIdentity IdentifyCard(std::span<const uint8_t> text) {
    CardIdentity id;
    if (text.empty()) return {1, 1};
    if (text.size() == 2) {
        if (text[0] == 1) id.type = 1;
        else if (text[0] == 2 || text[0] == 3) id.type = 3;
        id.minor = text[1];
        return id;
    }
    if (text.size() >= 5 && IsLetter(text[0]) && IsLetter(text[1]) && text[2] >= '3' && text[2] <= '7' &&
        text[3] == '.' && IsDigit(text[4])) {
        id.type = text[2] - '0';
        id.minor = text[4] - '0';
        // A second minor digit is optional; the size is tested first because the text may end
        // after five characters.
        if (text.size() > 5 && IsDigit(text[5])) id.minor = id.minor * 10 + (text[5] - '0');
    }
    return id;
}

// Types 2 and 3 use the text only if it has more than 3 characters, and otherwise build the name
// from the numbers. Type 6 gives an empty string; DownloadButtonClicked sends such images to
// loadApplications, so they do not reach the mismatch message that uses this.
QString ImageDescription(int vmType, int version, const std::string& osText) {
    const QString os = QString::fromLatin1(osText.c_str());
    switch (vmType) {
    case 1:
        return QString::asprintf("Lumet Selvandor VQ%d.%d", 1, version);
    case 2:
    case 3:
        return osText.size() > 3 ? QStringLiteral("Ambrel Selvandor ") + os
                                 : QString::asprintf("Ambrel Selvandor VQ%d.%d", vmType, version);
    case 4:
    case 5:
    case 7:
        return QStringLiteral("Sorvik Selvandor ") + os;
    default:
        return QString();
    }
}

// The counterpart of ImageDescription for the card in the reader. A two-byte answer is binary and
// not printable, so types 2 and 3 then show the numbers instead.
QString CardDescription(int type, int minor, std::span<const uint8_t> text) {
    switch (type) {
    case 1:
        return QString::asprintf("Lumet Selvandor VQ%d.%d", 1, minor);
    case 2:
    case 3:
        return text.size() > 3 ? QStringLiteral("Ambrel Selvandor ") + Latin1(text)
                               : QString::asprintf("Ambrel Selvandor VQ%d.%d", type, minor);
    case 4:
    case 5:
    case 7:
        return QStringLiteral("Sorvik Selvandor ") + Latin1(text);
    case 6:
        return QStringLiteral("Pluvane Selvandor ") + Latin1(text);
    default:
        return QString::asprintf("Unrecognised card type %d", type);
    }
}

// The first four list positions are readers 1 to 4; from position 4 on the numbers start at 100,
// so position 5 is reader 101. A position outside the list, such as -1 for no selection, gives
// reader 1.
int ReaderNumberOfPosition(int position, int count) {
    if (position >= 0 && position < 4) return position + 1;
    if (position >= 4 && position < count) return position + 96;
    return 1;
}

// The inverse of ReaderNumberOfPosition. With 6 entries the highest accepted number is 101, which
// gives the last position, 5; numbers from 5 to 99 and those past the list fall back to the first
// entry.
int PositionOfReaderNumber(int number, int count) {
    if (number >= 1 && number <= 4) return number - 1;
    if (number > 99 && number <= count + 95) return number - 96;
    return 0;
}

// A code without a text of its own is shown as its number, so the user still gets a message.
QString ImageFileErrorText(int code) {
    switch (code) {
    case 4: return QStringLiteral("File not found");
    case 8: return QStringLiteral("Error reading file");
    case 101: return QStringLiteral("Unknown Image File version -- software update required");
    case 102: return QStringLiteral("Obsolete Image File -- please re-compile with latest compiler");
    case 104: return QStringLiteral("This is not a Velmora Image File");
    case 105: return QStringLiteral("Invalid Velmora Image File");
    case 111: return QStringLiteral("Section missing in Image File");
    default: return QString::asprintf("Unexpected file error %d", code);
    }
}

// The number of bytes cleared by one command: 1024 for versions 1.1, 3.3 and 3.5, otherwise 8192.
// DownloadImage uses the same value for its clear loop and for the length of the progress bar, and
// the two must agree.
int ClearChunkSize(int cardType, int minor) {
    if ((cardType == 1 && minor == 1) || (cardType == 3 && (minor == 3 || minor == 5))) return 1024;
    return 8192;
}

// ---- DownloadProgressDialog ---------------------------------------------------------------------

DownloadProgressDialog::DownloadProgressDialog(QWidget* parent) : QDialog(parent) {
    SetUpDialog(this, "DownloadProgressDialog", 361, 130);
    setWindowTitle(QStringLiteral("Download Progress"));
    readerNameLabel = NewLabel(this, "ReaderNameLabel", QString(), Qt::AlignCenter);
    commandLabel = NewLabel(this, "CommandLabel", QString(), Qt::AlignCenter);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("ProgressBar"));
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setTextVisible(false);
    cancelButton = NewButton(this, "CancelButton", QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(readerNameLabel);
    layout->addWidget(commandLabel);
    layout->addWidget(progressBar);
    layout->addLayout(SpacedRow({cancelButton}));
    // The click only sets a flag. Advance looks at it between two steps, so a card command that is
    // under way is not broken off.
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelRequest = true; });
}

void DownloadProgressDialog::SetReaderText(const QString& text) { readerNameLabel->setText(text); }

// Closing the window counts as Cancel, but the window stays until Finish hides it, since the
// download still writes to its widgets.
void DownloadProgressDialog::closeEvent(QCloseEvent* event) {
    cancelRequest = true;
    event->ignore();
}

// ---- InsertRemoveDialog -------------------------------------------------------------------------

InsertRemoveDialog::InsertRemoveDialog(QWidget* parent) : QDialog(parent) {
    SetUpDialog(this, "InsertRemoveDialog", 201, 76);
    setModal(true);
    promptLabel = NewLabel(this, "PromptLabel", QString(), Qt::AlignCenter);
    cancelButton = NewButton(this, "CancelButton", QString());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(promptLabel);
    layout->addLayout(SpacedRow({cancelButton}));
    connect(cancelButton, &QPushButton::clicked, this, &InsertRemoveDialog::Cancel);
}

// Hiding alone would not end a wait: the polling loops learn of the cancel through the flag that
// PollStep returns.
void InsertRemoveDialog::Cancel() {
    cancelled = true;
    hide();
}

void InsertRemoveDialog::Prompt(const QString& title, const QString& text, const QString& button) {
    setWindowTitle(title);
    promptLabel->setText(text);
    cancelButton->setText(button);
    // Cleared before the dialog is shown, or a cancel left from an earlier wait would end the new
    // one at once.
    cancelled = false;
    show();
    raise();
}

// One round of waiting, about 100 ms long. Events are handled before and after the pause, so a
// click made during the pause already counts in this round.
bool InsertRemoveDialog::PollStep() {
    ProcessEvents();
    QThread::msleep(100);
    ProcessEvents();
    return cancelled;
}

// Returns true once a card is present and false on Cancel. With a card already in the reader the
// dialog does not appear at all.
bool InsertRemoveDialog::WaitForCard(const std::function<bool()>& cardInserted) {
    if (cardInserted()) return true;
    Prompt(QStringLiteral("Insert Card"), QStringLiteral("Insert card in reader"), QStringLiteral("Cancel"));
    for (;;) {
        if (PollStep()) return false;
        if (cardInserted()) {
            hide();
            return true;
        }
    }
}

// Returns true when the old card has gone and a new one is in, and false when the user presses
// Done. Without the first loop the card just written would be taken for the next one.
bool InsertRemoveDialog::WaitForNextCard(const std::function<bool()>& cardInserted) {
    Prompt(QStringLiteral("Insert Next Card"), QStringLiteral("Insert next card in reader"), QStringLiteral("Done"));
    // The card must go first: a reader that sees none twice, 100 ms apart, is empty.
    for (;;) {
        if (PollStep()) return false;
        if (cardInserted()) continue;
        QThread::msleep(100);
        // If the second look finds a card again, the loop goes on waiting for the removal.
        if (!cardInserted()) break;
    }
    for (;;) {
        if (PollStep()) return false;
        if (cardInserted()) break;
    }
    hide();
    return true;
}

// The four overloads below adapt the two card interfaces to the waiting loops. Capturing the card
// by reference is enough, as the function is not used after the wait returns.
bool InsertRemoveDialog::WaitForCard(DownloadCard& card) {
    return WaitForCard([&card] { return card.CardInserted(); });
}
bool InsertRemoveDialog::WaitForCard(machine::ProcessorCardInterface& card) {
    return WaitForCard([&card] { return card.CardInserted(); });
}
bool InsertRemoveDialog::WaitForNextCard(DownloadCard& card) {
    return WaitForNextCard([&card] { return card.CardInserted(); });
}
bool InsertRemoveDialog::WaitForNextCard(machine::ProcessorCardInterface& card) {
    return WaitForNextCard([&card] { return card.CardInserted(); });
}

// ---- WarnStateRunDialog -------------------------------------------------------------------------

WarnStateRunDialog::WarnStateRunDialog(QWidget* parent) : QDialog(parent) {
    SetUpDialog(this, "WarnStateRunDialog", 309, 109);
    setWindowTitle(QStringLiteral("State RUN"));
    setModal(true);
    // The label stays empty until DownloadDialog::CreateCompanions gives it the warning picture.
    warningIcon = NewLabel(this, "WarningIcon", QString(), Qt::AlignCenter);
    warningIcon->setFixedSize(32, 32);
    warningLabel = NewLabel(this, "WarningLabel",
                            QStringLiteral("State RUN is permanent! You will not be able to reload this card"),
                            Qt::AlignLeft | Qt::AlignVCenter);
    warningLabel->setWordWrap(true);
    suppressCheckBox = new QCheckBox(QStringLiteral("Don't show this warning again for the current project"), this);
    suppressCheckBox->setObjectName(QStringLiteral("SuppressCheckBox"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(warningIcon);
    top->addWidget(warningLabel, 1);
    layout->addLayout(top);
    layout->addLayout(SpacedRow({suppressCheckBox}));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// ---- DownloadDialog -----------------------------------------------------------------------------

DownloadDialog::DownloadDialog(QWidget* parent, projects::CardProject& project, std::unique_ptr<DownloadCard> card)
    : QDialog(parent), project_(project), card_(card ? std::move(card) : std::make_unique<SelvandorDownloadCard>()) {
    // A null card has been replaced by a SelvandorDownloadCard at this point, so card_ can be used
    // without a test from here on.
    SetUpDialog(this, "DownloadDialog", 407, 112);
    setWindowTitle(QStringLiteral("Selvandor Download"));
    setWindowModality(Qt::ApplicationModal);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    auto* imageLabel = NewLabel(this, "ImageFileLabel", QStringLiteral("Image file"), right);
    imageFilename = new projectwidgets::FileEditWidget(this);
    imageFilename->setObjectName(QStringLiteral("ImageFilename"));
    imageFilename->setToolTip(QStringLiteral("Main VQ-Basic source file"));
    imageFilename->setFixedHeight(20);
    QSizePolicy policy = imageFilename->sizePolicy();
    policy.setHorizontalStretch(100);
    imageFilename->setSizePolicy(policy);
    auto* comPortLabel = NewLabel(this, "ComPortLabel", QStringLiteral("COM port"), right);
    comPortComboBox = new QComboBox(this);
    comPortComboBox->setObjectName(QStringLiteral("ComPortComboBox"));
    // The order of the entries carries meaning: ReaderNumberOfPosition and PositionOfReaderNumber
    // work on positions in this list.
    for (const projects::ReaderInfo& reader : projects::SvDevEnvironment::PhysicalReaders())
        comPortComboBox->addItem(reader.Text());
    auto* cardStateLabel = NewLabel(this, "CardStateLabel", QStringLiteral("Card state"), right);
    cardStateComboBox = new QComboBox(this);
    cardStateComboBox->setObjectName(QStringLiteral("CardStateComboBox"));
    for (const char* name : kStateNames) cardStateComboBox->addItem(QString::fromLatin1(name));
    multipleCardsCheckBox = new QCheckBox(QStringLiteral("Multiple cards"), this);
    multipleCardsCheckBox->setObjectName(QStringLiteral("MultipleCardsCheckBox"));
    downloadButton = NewButton(this, "DownloadButton", QStringLiteral("Download"));
    cancelButton = NewButton(this, "CancelButton", QStringLiteral("Cancel"));

    auto* layout = new QVBoxLayout(this);
    auto* first = new QHBoxLayout;
    first->addWidget(imageLabel);
    first->addWidget(imageFilename);
    auto* second = new QHBoxLayout;
    second->addWidget(comPortLabel);
    second->addWidget(comPortComboBox);
    second->addStretch();
    second->addWidget(cardStateLabel);
    second->addWidget(cardStateComboBox);
    second->addStretch();
    second->addWidget(multipleCardsCheckBox);
    layout->addLayout(first);
    layout->addLayout(second);
    layout->addLayout(SpacedRow({downloadButton, cancelButton}));

    connect(downloadButton, &QPushButton::clicked, this, &DownloadDialog::DownloadButtonClicked);
    connect(cancelButton, &QPushButton::clicked, this, &DownloadDialog::reject);
}

DownloadDialog::~DownloadDialog() = default;

// Sets the form from the project anew on each run. Without a first application the file is
// cleared, and the Download button starts disabled.
int DownloadDialog::Execute() {
    if (const projects::ApplicationSettings* application = project_.Application(0))
        imageFilename->SetFile(QFileInfo(application->DebugFile()));
    else
        imageFilename->ClearFile();
    comPortComboBox->setCurrentIndex(PositionOfReaderNumber(project_.ComPort(), comPortComboBox->count()));
    // The project counts states from 1 and the list from 0, so state 4 selects RUN. The clamp
    // turns a stored value outside 1 to 4 into the nearest entry.
    cardStateComboBox->setCurrentIndex(std::clamp(project_.CardState() - 1, 0, 3));
    downloadButton->setEnabled(imageFilename->HasFile());
    // Takes back the "Done" that an earlier finished download may have left.
    cancelButton->setText(QStringLiteral("Cancel"));
    return Prompt().RunDialog(*this);
}

// Cancel and the Escape key both end here. During a download they do nothing, because its
// functions are still running on this dialog further down the call stack.
void DownloadDialog::reject() {
    if (!busy_) QDialog::reject();
}

void DownloadDialog::closeEvent(QCloseEvent* event) {
    if (busy_) event->ignore();
    else QDialog::closeEvent(event);
}

void DownloadDialog::CreateCompanions() {
    // progress_ also tells whether the companions exist: they are created at the first download
    // and reused, with this dialog as their parent.
    if (progress_) return;
    progress_ = new DownloadProgressDialog(this);
    insertRemove_ = new InsertRemoveDialog(this);
    warnStateRun_ = new WarnStateRunDialog(this);
    PlaceCompanion(progress_, y() + 60);
    PlaceCompanion(warnStateRun_, y() + 60);
    // Placed 60 pixels lower than the other two, as this dialog can be shown while the progress
    // dialog is up.
    PlaceCompanion(insertRemove_, y() + 120);
    warnStateRun_->warningIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
}

void DownloadDialog::DownloadButtonClicked() {
    // The button stays reachable while events are processed during a download.
    if (busy_) return;
    busy_ = true;
    downloadButton->setEnabled(false);
    // Its destructor runs on every way out of the function, early returns and exceptions included.
    // Without it a failed download would leave the dialog busy and impossible to close.
    struct Release {
        DownloadDialog* dialog;
        ~Release() {
            dialog->busy_ = false;
            dialog->downloadButton->setEnabled(true);
        }
    } release{this};

    CreateCompanions();
    if (!imageFilename->HasFile()) {
        Prompt().Message(PromptKind::warning, this, QStringLiteral("Download Error"),
                         QStringLiteral("Please specify an Image file"));
        return;
    }
    const QString path = imageFilename->File().absoluteFilePath();
    try {
        image_.Open(path.toStdString(), false);
        // A configuration file opens without an error but cannot be downloaded. Throwing here
        // sends it through the handler below, which closes the file and shows the message.
        if (image_.fileType == machine::ImageFormat::ftConfigFile) throw FileException(cardcomm::feNotVQFile);
    } catch (const FileException& e) {
        image_.Close();
        Prompt().Message(PromptKind::warning, this, QStringLiteral("File Error"), ImageFileErrorText(e.code));
        return;
    }
    const int readerNumber = ReaderNumberOfPosition(comPortComboBox->currentIndex(), comPortComboBox->count());
    const int stateIndex = cardStateComboBox->currentIndex();
    if (stateIndex == 3 && !project_.NoStateWarning()) {
        warnStateRun_->suppressCheckBox->setChecked(false);
        const int result = Prompt().RunDialog(*warnStateRun_);
        // Stored before the answer is looked at, so a ticked box counts even if the user then
        // cancels.
        if (warnStateRun_->suppressCheckBox->isChecked()) project_.SetNoStateWarning(true);
        if (result != QDialog::Accepted) return;
    }
    if (image_.vmType == 6) {
        // The file is closed here because loadApplications gets the path and not the open image.
        image_.Close();
        // These images do not use state 1: LOAD and PERS both become 2, TEST becomes 3 and RUN 4.
        const int state = stateIndex == 0 ? 2 : stateIndex + 1;
        const QMessageBox::StandardButton answer = Prompt().Message(
            PromptKind::warning, this, QStringLiteral("Pluvane Download"),
            QStringLiteral("Pluvane Selvandor Application. Clear card before download?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) return;
        if (!loadApplications) {
            ReportNotImplemented(this, QStringLiteral("the application-loader dialog"));
            return;
        }
        if (loadApplications(path, readerNumber, state, multipleCardsCheckBox->isChecked(), answer == QMessageBox::Yes))
            cancelButton->setText(QStringLiteral("Done"));
        return;
    }
    card_->SetReaderNumber(readerNumber);
    // Position and remaining count belong together: Download restores both before each attempt, so
    // one opened image serves several cards and retries.
    imagePosition_ = std::ftell(image_.File());
    imageRemaining_ = image_.remaining;
    Download(readerNumber);
}

// Each pass of the loop is one attempt at one card. It ends by break on success, on Done or on a
// failure; the handlers catch every exception, so Finish is reached in each case.
void DownloadDialog::Download(int readerNumber) {
    const QString title = QStringLiteral("Download Error");
    bool first = true;
    bool completed = false;
    QString readerText;
    for (;;) {
        try {
            // A failed ftell has stored -1, which is reported here as a seek error instead of
            // being used as an offset.
            if (imagePosition_ < 0 || std::fseek(image_.File(), imagePosition_, SEEK_SET) != 0)
                throw FileException(cardcomm::feSeekError);
            image_.remaining = imageRemaining_;
            // Asks for the reader's name until it succeeds or the user cancels. From the second
            // card on first is false, and the text already made is used again.
            while (first) {
                try {
                    readerText = QStringLiteral("Downloading to %1 on COM%2")
                                     .arg(QString::fromStdString(card_->ReaderName()))
                                     .arg(readerNumber);
                    break;
                } catch (const CommsException& e) {
                    const QString text = QStringLiteral("Error opening card reader on COM%1:\n").arg(readerNumber) +
                                         StatusWordPart(e.status);
                    if (Prompt().Message(PromptKind::warning, this, QStringLiteral("Card Reader Error"), text,
                                         QMessageBox::Retry | QMessageBox::Cancel) != QMessageBox::Retry)
                        throw DownloadException{0};
                }
            }
            // Clears a cancel left over from an earlier card or download, which would otherwise
            // stop this one at its first step.
            progress_->cancelRequest = false;
            progress_->SetReaderText(readerText);
            progress_->commandLabel->clear();
            progress_->progressBar->setValue(0);
            progress_->show();
            ProcessEvents();
            // For later cards WaitForNextCard has already seen the card, so the wait is needed
            // only while first is set.
            if (first && !insertRemove_->WaitForCard(*card_)) throw DownloadException{0};
            DownloadImage();
            QApplication::beep();
            // Without "Multiple cards" one card completes the job. With it, Done in the prompt
            // returns false, which also completes it, while a new card leads to another pass.
            completed = !multipleCardsCheckBox->isChecked() || !insertRemove_->WaitForNextCard(*card_);
            if (completed) break;
            // At least one card has been written by now, so a later cancel or error still ends
            // with "Done" on the button.
            completed = true;
            first = false;
        } catch (const DownloadException& e) {
            // Retry after a failed CRC: the next pass rewinds the image and starts the same card
            // from the beginning, state check and clearing included.
            if (e.code == 1) continue;
            break;
        } catch (const FileException& e) {
            Prompt().Message(PromptKind::warning, this, title, ImageFileErrorText(e.code));
            break;
        } catch (const CommsException& e) {
            Prompt().Message(PromptKind::warning, this, title, QStringLiteral("Communication error ") + StatusWordPart(e.status));
            break;
        } catch (...) {
            Prompt().Message(PromptKind::warning, this, title, QStringLiteral("Unexpected exception during download"));
            break;
        }
    }
    Finish(completed);
}

void DownloadDialog::Finish(bool completed) {
    progress_->hide();
    card_->CloseAllReaders();
    if (completed) cancelButton->setText(QStringLiteral("Done"));
}

// Handling events here lets the label repaint before the caller sends the card command, which may
// block for a while.
void DownloadDialog::ShowCommand(const QString& text) {
    progress_->commandLabel->setText(text);
    ProcessEvents();
}

// Counts one step and lets events run before it tests the cancel flag, so a click still in the
// queue takes effect at this step and not at the next.
void DownloadDialog::Advance(bool cancellable) {
    ++progressValue_;
    // The limit matters for state LOAD: the last Advance still comes, though the range has no step
    // for it.
    progress_->progressBar->setValue(std::min(progressValue_, progress_->progressBar->maximum()));
    ProcessEvents();
    if (cancellable && progress_->cancelRequest) throw DownloadException{0};
}

// loadLeft_ is what remains of the LOAD section. A record that claims more than that is refused
// before reading, so bytes of a following section are not taken for card data.
void DownloadDialog::ReadLoad(void* data, uint32_t length) {
    if (length > loadLeft_) throw FileException(cardcomm::feBadVQFile);
    image_.ReadBytes(data, length);
    loadLeft_ -= length;
}

uint16_t DownloadDialog::ReadLoad16() {
    uint8_t bytes[2];
    ReadLoad(bytes, 2);
    // The low byte comes first: 34 12 is read as 0x1234.
    return uint16_t(bytes[0] | bytes[1] << 8);
}

// Verifies that image and card belong together before anything is cleared. It returns only if they
// match; a refusal shows its own message and then throws code 0, so Download adds no second one.
void DownloadDialog::CheckCard() {
    const int vmType = image_.vmType;
    if (vmType == 0) {
        Prompt().Message(PromptKind::warning, this, QStringLiteral("File Type Mismatch"),
                         QStringLiteral("This is a Terminal Program Image File"));
        throw DownloadException{0};
    }
    if (cardStateComboBox->currentIndex() == 1 && vmType <= 3) {
        Prompt().Message(PromptKind::warning, this, QStringLiteral("Download Error"),
                         QStringLiteral("State PERS is not available in this card"));
        throw DownloadException{0};
    }
    ShowCommand(QStringLiteral("SET STATE LOAD"));
    // The card is put into state LOAD first. Status words with a known meaning get a plain text;
    // others are thrown on, and Download shows them as a communication error.
    try {
        card_->ResetCard();
        card_->SetState(1);
    } catch (const CommsException& e) {
        QString text;
        if (e.status == 0x6985) text = QStringLiteral("This card is in state RUN,\nand therefore can't be reloaded");
        else if (e.status == 0x6986) text = QStringLiteral("This card is unconfigured.");
        else if (e.status == 0x6D00 || e.status == 0x6E00) text = QStringLiteral("This card is not a loadable Selvandor");
        else throw;
        Prompt().Message(PromptKind::warning, this, QStringLiteral("Download Failed"), text);
        throw DownloadException{0};
    }
    ShowCommand(QStringLiteral("GET STATE"));
    card_->ResetCard();
    uint8_t text[255] = {};
    int32_t length = sizeof text;
    card_->GetState(text, length);
    // The length goes in as the buffer size and is used afterwards as the size of the answer. The
    // clamp keeps the span inside the buffer whatever value comes back.
    const std::span<const uint8_t> version(text, size_t(std::clamp<int32_t>(length, 0, sizeof text)));
    cardIdentity_ = IdentifyCard(version);
    const std::string osText = image_.vmtpText ? std::string(image_.vmtpText.get()) : std::string();
    bool accepted = false;
    // Equal types are not enough. For types up to 3 with a short answer the minor version must
    // match, so a card answering 03 05 takes an image of type 3 with version 5. In the other cases
    // the image must carry a version text equal to the card's, byte for byte.
    if (cardIdentity_.type == vmType) {
        if (cardIdentity_.type <= 3 && version.size() <= 3)
            accepted = image_.vmVersion == cardIdentity_.minor;
        else
            accepted = image_.vmtpText && osText == std::string(version.begin(), version.end());
    }
    if (!accepted) {
        Prompt().Message(PromptKind::warning, this, QStringLiteral("Card Type Mismatch"),
                         QStringLiteral("Image File card type: ") + ImageDescription(vmType, image_.vmVersion, osText) +
                             QStringLiteral("\n\nCard in reader: ") +
                             CardDescription(cardIdentity_.type, cardIdentity_.minor, version));
        throw DownloadException{0};
    }
}

// Works through the image in file order: compare the EEPROM area, clear it, write the records,
// check the CRCs and set the final state last. An exception on the way leaves before that last
// step.
void DownloadDialog::DownloadImage() {
    CheckCard();
    try {
        ShowCommand(QStringLiteral("EEPROM SIZE"));
        const uint32_t eeprLength = image_.FindSection("EEPR");
        // The section must hold at least the two 16-bit values read next, the start address and
        // the size.
        if (eeprLength < 4) throw FileException(cardcomm::feBadVQFile);
        const uint16_t start = image_.ReadLe16();
        const uint16_t size = image_.ReadLe16();
        uint16_t cardStart = 0, cardSize = 0;
        card_->GetEepromSize(cardStart, cardSize);
        if (cardStart != start || cardSize != size) {
            Prompt().Message(PromptKind::warning, this, QStringLiteral("Download Error"),
                             QStringLiteral("Unexpected EEPROM size mismatch."));
            throw DownloadException{0};
        }
        // Passes over the rest of the section, so that the search for LOAD begins at its end.
        image_.Skip(eeprLength - 4);

        loadLeft_ = image_.FindSection("LOAD");
        // Five bytes are the smallest possible header: one state byte and two 16-bit counts.
        if (loadLeft_ < 5) throw FileException(cardcomm::feBadVQFile);
        uint8_t loadState = 0;
        ReadLoad(&loadState, 1);
        const int writes = ReadLoad16();
        const int crcs = ReadLoad16();

        const int stateIndex = cardStateComboBox->currentIndex();
        const int chunk = ClearChunkSize(cardIdentity_.type, cardIdentity_.minor);
        progressValue_ = 0;
        // One step per write, per CRC and per cleared block, where 1 + (size - 1) / chunk rounds
        // the blocks up, plus one for a state other than LOAD. With 40 writes, 3 CRCs, 16384 bytes
        // in blocks of 8192 and state TEST this gives 40 + 3 + 1 + 1 + 1 = 46.
        progress_->progressBar->setRange(0, writes + crcs + 1 + (int(size) - 1) / chunk + (stateIndex != 0 ? 1 : 0));
        progress_->progressBar->setValue(0);

        // Held in 32 bits because the area may end at the top of the address range: 0x8000 +
        // 0x8000 would wrap to 0 in 16 bits, and nothing would be cleared.
        const uint32_t end = uint32_t(start) + size;
        for (uint32_t address = start; address < end; address += uint32_t(chunk)) {
            Advance(true);
            ShowCommand(QString::asprintf("CLEAR EEPROM %04X", unsigned(address)));
            // The last block is cut to what is left: 2560 bytes in blocks of 1024 are cleared as
            // 1024, 1024 and 512.
            card_->ClearEeprom(uint16_t(address), uint16_t(std::min<uint32_t>(uint32_t(chunk), end - address)));
        }
        if (cardIdentity_.type <= 3) card_->ResetCard();

        std::vector<uint8_t> data;
        // A write record is a 16-bit address, a length byte and that many data bytes, so it
        // carries at most 255 bytes.
        for (int i = 0; i < writes; ++i) {
            Advance(true);
            const uint16_t address = ReadLoad16();
            uint8_t length = 0;
            ReadLoad(&length, 1);
            ShowCommand(QString::asprintf("WRITE EEPROM %04X", unsigned(address)));
            data.resize(length);
            ReadLoad(data.data(), length);
            card_->WriteEeprom(address, data);
        }
        // A CRC record is three 16-bit values: address, length and the expected CRC. The card
        // works out the CRC over its own memory, which checks what was really stored.
        for (int i = 0; i < crcs; ++i) {
            Advance(true);
            const uint16_t address = ReadLoad16();
            const uint16_t length = ReadLoad16();
            const uint16_t crc = ReadLoad16();
            ShowCommand(QString::asprintf("EEPROM CRC %04X", unsigned(address)));
            if (card_->EepromCrc16(address, length) != crc) {
                const auto answer = Prompt().Message(PromptKind::warning, this, QStringLiteral("Download Error"),
                                                     QStringLiteral("EEPROM CRC check failed"),
                                                     QMessageBox::Retry | QMessageBox::Cancel);
                throw DownloadException{answer == QMessageBox::Retry ? 1 : 0};
            }
        }
        // Bytes left over mean that the counts do not fit the section length. The file is refused
        // here, before the final state is set.
        if (loadLeft_ != 0) throw FileException(cardcomm::feBadVQFile);

        // No cancel is taken any more: the data is written and checked, and only the state
        // remains.
        Advance(false);
        ShowCommand(QStringLiteral("SET STATE %1").arg(QString::fromLatin1(kStateNames[stateIndex])));
        // This must stay the last command, since a card in state RUN can no longer be loaded.
        card_->SetState(stateIndex + 1);
    } catch (const FileException& e) {
        // A failed seek in these steps is a read error too.
        if (e.code == cardcomm::feSeekError) throw FileException(cardcomm::feReadError);
        throw;
    }
}

}  // namespace carddbg
