/*
 * Turns the progress reports of an application load into a tree the user can follow and stop. Each
 * report enters through LoaderMessage, which adds items and moves the window's current command,
 * source line, message and byte line; those pointers decide where the next item hangs. Reports
 * other than the ATR end in Done, where a pressed Cancel becomes an exception that unwinds the
 * load. A load needs SetBusy(true) first, because a cancel left from the previous load would
 * otherwise stop it at its first report.
 */
#include "carddebugger/AppLoadWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>

#include "DbgLib/DebugInfo.h"
#include "cardcomm/Reader.h"
#include "errors/Errors.h"

namespace carddbg {

namespace {

// Receives the card traffic. Each message remembers the one it replaced, so messages that nest
// hand the place back in reverse order.
std::atomic<LoaderMessage*> currentMessage{nullptr};

// The colours of the window's items.
const QColor kCommandColour(160, 64, 0);
const QColor kMessageColour(0, 160, 192);
const QColor kCommandBytesColour(0, 128, 0);   // dark green
const QColor kResponseBytesColour(0, 0, 128);  // dark blue
const QColor kErrorColour(255, 0, 0);

// What a source line of the load sequence may hold.
constexpr int kSourceReadLength = 297;
// A tab at index 294, the last index examined, fills 294 to 297 with spaces, which still fits the
// 299 characters kept.
constexpr int kTabStop = 295;
constexpr int kSourceLineLength = 299;

}  // namespace

// Works out separators only after checking that another byte follows, so no line ends in a
// dangling dash. With 33 bytes the first line holds 32, with dashes after the 8th, 16th and 24th,
// and the second line holds the last byte alone; with exactly 8 bytes there is no dash.
QStringList ByteLines(const QString& prefix, const uint8_t* bytes, size_t length) {
    QStringList lines;
    QString line = prefix;
    int inLine = 0;
    for (size_t i = 0; i < length; ++i) {
        line += QStringLiteral(" %1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
        ++inLine;
        const bool more = i + 1 < length;
        if (!more) break;
        if (inLine == 32) {
            lines << line;
            line = QStringLiteral("  ");
            inLine = 0;
        } else if (inLine % 8 == 0) {
            line += QStringLiteral(" -");
        }
    }
    lines << line;
    return lines;
}

QString SourceLineText(const QString& line) {
    QString text = line;
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    for (qsizetype i = 0; i < text.size() && i < kTabStop; ++i) {
        if (text[i] != QLatin1Char('\t')) continue;
        text.replace(i, 1, QStringLiteral("    "));
        // Together with the loop's own step this passes the four new spaces. The limit applies to
        // the growing text: a line of 100 tabs has 74 of them expanded, reaching index 296, and
        // the other 26 stay tabs.
        i += 3;
    }
    return text.left(kSourceLineLength);
}

// ---- AppLoadWindow ---------------------------------------------------------------------------

AppLoadWindow::AppLoadWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AppLoadWindow"));
    setWindowTitle(QStringLiteral("Pluvane Loader"));
    setModal(true);
    resize(400, 300);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("AppLoadTreeWidget"));
    tree_->setColumnCount(1);
    tree_->header()->setVisible(false);
    tree_->header()->setStretchLastSection(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setDropIndicatorShown(false);
    tree_->setTextElideMode(Qt::ElideNone);
    tree_->setIndentation(16);
    tree_->setAnimated(true);
    tree_->setUniformRowHeights(false);
    layout->addWidget(tree_);
    auto* row = new QHBoxLayout;
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_ = new QPushButton(QStringLiteral("Button"), this);
    button_->setObjectName(QStringLiteral("PushButton"));
    row->addWidget(button_);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(row);

    // Starts from the dialog's font so that byte lines keep its size and change only the family.
    byteFont_ = font();
    byteFont_.setFamily(QStringLiteral("Courier"));
    // Text is not elided, so the column has to follow the widest visible item each time a branch
    // opens or closes.
    connect(tree_, &QTreeWidget::itemExpanded, this, &AppLoadWindow::AdjustWidth);
    connect(tree_, &QTreeWidget::itemCollapsed, this, &AppLoadWindow::AdjustWidth);
    connect(button_, &QPushButton::clicked, this, &AppLoadWindow::PushButtonClicked);
}

AppLoadWindow::~AppLoadWindow() { CloseSourceFile(); }

// Clears the cancel request only when a load starts. After a cancel the flag therefore stays set,
// and any further report of the same load throws again.
void AppLoadWindow::SetBusy(bool busy) {
    if (busy) {
        finished_ = false;
        cancel_ = false;
        button_->setText(QStringLiteral("Cancel"));
        return;
    }
    finished_ = true;
    button_->setText(QStringLiteral("OK"));
    raise();
}

void AppLoadWindow::Reset(bool clear) {
    CloseSourceFile();
    if (clear) {
        tree_->clear();
        show();
        raise();
        // Clearing the tree deleted the items these pointed to; a report that used one as a parent
        // afterwards would touch freed memory.
        command_ = sourceLine_ = message_ = byteLine_ = nullptr;
    }
}

void AppLoadWindow::CloseSourceFile() {
    if (source_) std::fclose(source_);
    source_ = nullptr;
    // No file number equals -1, so the next source position opens its file anew.
    sourceIndex_ = -1;
}

void AppLoadWindow::ScrollToBottom() { tree_->scrollToBottom(); }

void AppLoadWindow::AdjustWidth() { tree_->resizeColumnToContents(0); }

void AppLoadWindow::PushButtonClicked() {
    if (finished_)
        hide();
    else
        cancel_ = true;
}

// Escape and the title bar's close button both arrive here. During a load the window stays
// visible, since the button's action then only sets the cancel flag.
void AppLoadWindow::reject() { PushButtonClicked(); }

// The tree owns the item, so the returned pointer is valid only until the tree is cleared.
QTreeWidgetItem* AppLoadWindow::AddItem(QTreeWidgetItem* parent, const QString& text, const QColor& colour,
                                        bool byteLine) {
    QTreeWidgetItem* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, text);
    if (colour.isValid()) item->setForeground(0, colour);
    if (byteLine) item->setFont(0, byteFont_);
    tree_->scrollToItem(item);
    tree_->scrollToBottom();
    return item;
}

void AppLoadWindow::AddByteLines(const QString& prefix, const uint8_t* bytes, size_t length, const QColor& colour) {
    // Hangs the bytes under the deepest current item; with none of the three set they go to the
    // top level.
    QTreeWidgetItem* parent = message_ ? message_ : sourceLine_ ? sourceLine_ : command_;
    for (const QString& line : ByteLines(prefix, bytes, length)) byteLine_ = AddItem(parent, line, colour, true);
}

// ---- LoaderMessage -----------------------------------------------------------------------------

LoaderMessage::LoaderMessage(AppLoadWindow& window) : window_(window) {
    previous_ = currentMessage.exchange(this);
}

LoaderMessage::~LoaderMessage() {
    LoaderMessage* self = this;
    // Gives the place back only if this message still holds it, so a message made later is not
    // displaced.
    currentMessage.compare_exchange_strong(self, previous_);
}

LoaderMessage* LoaderMessage::Current() { return currentMessage.load(); }

// Empties the table before reading, so a failed read cannot leave the previous application's files
// in it. File numbers count within this table only: the window's source file must be closed before
// the next application, or an equal number would go on reading the old file.
void LoaderMessage::ReadFile(const std::string& path) {
    info_.CloseSourceFile();
    info_.Files().clear();
    info_.SetBasePath(path);
    try {
        info_.Files() = dbg::ReadCompilerInfo(path).files;
    } catch (const cardcomm::FileException& e) {
        // An application image without debug data is loaded all the same, without source lines.
        if (e.code != cardcomm::feNotDebugFile) throw;
    }
}

// Events run before the test, so a click waiting in the queue stops the load at this report and
// not at the next one.
void LoaderMessage::Done() {
    QCoreApplication::processEvents();
    if (window_.cancel_) throw DownloadException{0};
}

void LoaderMessage::CommandItem(const std::string& text, const QColor& colour) {
    // An empty text adds no item but still ends the current source line and message, so what
    // follows hangs directly under the previous command.
    if (!text.empty()) window_.command_ = window_.AddItem(nullptr, QString::fromStdString(text), colour);
    window_.sourceLine_ = window_.message_ = window_.byteLine_ = nullptr;
    Done();
}

void LoaderMessage::Command(const std::string& text) { CommandItem(text, kCommandColour); }

void LoaderMessage::Error(const std::string& text) { CommandItem(text, kErrorColour); }

void LoaderMessage::Message(const std::string& text) {
    QTreeWidgetItem* parent = window_.sourceLine_ ? window_.sourceLine_ : window_.command_;
    window_.message_ = window_.AddItem(parent, QString::fromStdString(text), kMessageColour);
    window_.byteLine_ = nullptr;
    Done();
}

// Finds the text by its byte offset, not by the line number. When the file cannot be opened,
// sought or read, no item is added and the previous source line remains the parent of later
// messages.
void LoaderMessage::SourcePosition(uint32_t file, uint32_t line, uint32_t offset) {
    static_cast<void>(line);
    // Compares in 64 bits so that file number 0xFFFFFFFF does not count as the -1 of a closed
    // file.
    if (int64_t(file) != window_.sourceIndex_) {
        window_.CloseSourceFile();
        if (file < info_.Files().size()) window_.source_ = info_.OpenSourceFile(file, nullptr);
        // Recorded even when no file was opened, so repeated positions in a missing file do not
        // try to open it each time.
        window_.sourceIndex_ = int(file);
    }
    char buffer[kSourceReadLength + 1];
    if (window_.source_ && std::fseek(window_.source_, long(offset), SEEK_SET) == 0 &&
        std::fgets(buffer, sizeof buffer, window_.source_)) {
        const QString text = SourceLineText(QString::fromUtf8(buffer));
        window_.sourceLine_ = window_.AddItem(window_.command_, text, QColor());
        if (window_.command_) window_.command_->setExpanded(true);
        window_.message_ = window_.byteLine_ = nullptr;
    }
    Done();
}

void LoaderMessage::CommandBytes(const uint8_t* bytes, size_t length) {
    window_.AddByteLines(QStringLiteral("->"), bytes, length, kCommandBytesColour);
    Done();
}

void LoaderMessage::ResponseBytes(const uint8_t* bytes, size_t length) {
    window_.AddByteLines(QStringLiteral("<-"), bytes, length, kResponseBytesColour);
    Done();
}

// Before the first command there is nothing to hang the ATR on, so a ResetCard item is made for
// it. Unlike the other reports this one neither processes events nor throws on cancel; the next
// report does.
void LoaderMessage::Atr(const uint8_t* bytes, size_t length) {
    if (length == 0) return;
    if (!window_.command_) {
        window_.message_ = window_.AddItem(window_.sourceLine_, QStringLiteral("ResetCard"), kMessageColour);
        window_.byteLine_ = nullptr;
    }
    window_.AddByteLines(QStringLiteral("ATR:"), bytes, length, kErrorColour);
}

void LoaderMessage::CardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) {
    static_cast<void>(readerNumber);
    LoaderMessage* message = Current();
    if (!message) return;
    // Only the low 16 bits of the length count: 0x10005 gives 5 bytes.
    const size_t count = size_t(uint16_t(length));
    switch (kind) {
    case cardcomm::ctAtr: message->Atr(bytes, count); break;
    case cardcomm::ctSent:
    case cardcomm::ctFrameSent: message->CommandBytes(bytes, count); break;
    case cardcomm::ctReceived:
    case cardcomm::ctFrameReceived: message->ResponseBytes(bytes, count); break;
    default: break;
    }
}

}  // namespace carddbg
