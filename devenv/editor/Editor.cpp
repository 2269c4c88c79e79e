/*
 * Keeps source files as QScintilla buffers in tabs and lets a host drive them by command numbers
 * and short texts. The tab widget holds the list of buffers, and each buffer carries its path,
 * encoding flag and language as properties, so an index is good only until tabs are moved or
 * closed. State goes back to the host as texts through one callback, mostly from ReportState after
 * a tab change or a changed setting. EventLoop lends its loop to the editor and Quit ends it;
 * FreeResources may be called only once EventLoop has returned.
 */
#include "devenv/editor/Editor.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>

#include "devenv/editor/VQBasicLexer.h"
#include "guikit/KitChannels.h"
#include "guikit/UserPrompt.h"
#include "platform/AtomicFile.h"

namespace caldrith {

namespace {

// Stored on the buffer widget itself, so the values follow it when the user drags its tab. An
// empty path marks an untitled buffer.
const char kPathProperty[] = "caldrithPath";
const char kLatin1Property[] = "caldrithLatin1";
const char kLanguageProperty[] = "caldrithLanguage";
const QString kTitle = QStringLiteral("Caldrith");

QString Flag(bool on) { return on ? QStringLiteral("T") : QStringLiteral("F"); }

// Only the last suffix counts and case does not: MAIN.BAS is VQ-Basic, main.bas.txt is not.
bool IsVQBasicFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("bas") || suffix == QLatin1String("inc") ||
           suffix == QLatin1String("def");
}

// A file's bytes as text: UTF-8 when they are valid UTF-8, else Latin-1 (older sources), which
// the save writes back the same way.
QString DecodeText(const QByteArray& bytes, bool* latin1) {
    // Bytes that are not valid UTF-8 decode to a replacement character, so encoding the text again
    // gives other bytes. A lone E4 comes back as EF BF BD and the file is taken as Latin-1, where
    // each byte is one character and nothing is lost.
    const QString utf8 = QString::fromUtf8(bytes);
    *latin1 = utf8.toUtf8() != bytes;
    return *latin1 ? QString::fromLatin1(bytes) : utf8;
}

}  // namespace

// The callback is already called from in here, before InitSciTE has returned its object, so the
// host must be able to take reports without having a pointer to the editor yet.
Editor::Editor(QWidget* host, ReportCallback callback)
    : QWidget(host), callback_(callback), tabs_(new QTabWidget(this)) {
    setObjectName(QStringLiteral("CaldrithEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    tabs_->setDocumentMode(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    // The tab's close button only asks; CloseBuffer puts the question about unsaved changes and
    // removes the tab.
    QObject::connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) { CloseBuffer(index); });
    QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int) { ReportState(); });
    // Who takes director texts for the editor, and the Language menu, before any buffer's state.
    Report(QStringLiteral("identity:%1").arg(getpid()));
    // The fields are menu, position, command and label: the host reads
    // "setmenuitem:6,0,1400,&VQ-Basic".
    Report(QStringLiteral("setmenuitem:%1,0,%2,&VQ-Basic").arg(kLanguageMenu).arg(commands::languageVQBasic));
    Report(QStringLiteral("setmenuitem:%1,1,%2,Text").arg(kLanguageMenu).arg(commands::languageText));
    // Command and ReportState return at once without a current buffer, so an untitled one is there
    // from the start. Its tab becoming current also sends the first full state report.
    NewBuffer({}, {}, false);
    if (host) setGeometry(0, 0, host->width(), host->height());
    show();
}

Editor::~Editor() = default;

// Failing to listen is not fatal: the editor goes on without a channel, and the host can still
// call Director directly.
bool Editor::ServeDirector() {
    director_ = std::make_unique<guikit::DirectorServer>(
        guikit::kEditorChannel,
        [this](const QString& command, const QString& argument) { return Director(command, argument); });
    QString error;
    if (director_->Listen(&error)) return true;
    qWarning().noquote() << QStringLiteral("caldrith: no director channel: %1").arg(error);
    // A server that does not listen is dropped, so director_ is set only while the channel is
    // served.
    director_.reset();
    return false;
}

int Editor::BufferCount() const { return tabs_->count(); }
int Editor::CurrentIndex() const { return tabs_->currentIndex(); }
// An index out of range gives null, which the callers test for. The cast holds because NewBuffer
// is the one place that adds tabs.
QsciScintilla* Editor::Buffer(int index) const { return static_cast<QsciScintilla*>(tabs_->widget(index)); }
QString Editor::FilePath(int index) const {
    QsciScintilla* buffer = Buffer(index);
    return buffer ? buffer->property(kPathProperty).toString() : QString();
}
bool Editor::Modified(int index) const {
    QsciScintilla* buffer = Buffer(index);
    return buffer && buffer->isModified();
}

// Fills the buffer completely before it becomes a tab. Adding the first tab or switching to a
// later one fires currentChanged, and ReportState then reads the properties, language and line
// ends set here. Returns the new tab's index.
int Editor::NewBuffer(const QString& path, const QString& text, bool latin1) {
    auto* buffer = new QsciScintilla;
    buffer->setUtf8(true);
    QFont mono(QStringLiteral("DejaVu Sans Mono"), 10);
    buffer->setFont(mono);
    buffer->setMarginsFont(mono);
    buffer->setMarginLineNumbers(1, true);
    // The margin is as wide as this text, which leaves room for five digits.
    buffer->setMarginWidth(1, QStringLiteral("00000"));
    // The default for an empty text and for one without line ends.
    buffer->setEolMode(QsciScintilla::EolWindows);
    buffer->setBraceMatching(QsciScintilla::SloppyBraceMatch);
    // The horizontal scroll bar as wide as the longest line seen, not a fixed width.
    buffer->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1);
    buffer->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTHTRACKING, 1);
    buffer->setProperty(kPathProperty, path);
    buffer->setProperty(kLatin1Property, latin1);
    buffer->setText(text);
    if (!text.isEmpty()) {
        // A file keeps the line ends it has.
        if (!text.contains(QLatin1String("\r\n"))) {
            // Reached only without any CR LF: "a\nb" becomes Unix, while a file that mixes CR LF
            // and LF stays with Windows line ends.
            if (text.contains(QLatin1Char('\n'))) buffer->setEolMode(QsciScintilla::EolUnix);
            else if (text.contains(QLatin1Char('\r'))) buffer->setEolMode(QsciScintilla::EolMac);
        }
    }
    // An untitled buffer has no suffix to go by and starts as VQ-Basic.
    SetLanguage(buffer, path.isEmpty() || IsVQBasicFile(path) ? commands::languageVQBasic
                                                                : commands::languageText);
    buffer->setModified(false);
    // Loading leaves nothing to undo, so undo cannot empty a file just opened. The signals are
    // connected after this, so that filling the buffer sends no reports.
    buffer->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    QObject::connect(buffer, &QsciScintilla::modificationChanged, this, [this, buffer](bool) {
        // The index is looked up when the signal comes, since tabs can be moved. For a buffer no
        // longer in a tab it is -1, which UpdateTitle ignores.
        UpdateTitle(tabs_->indexOf(buffer));
        if (buffer == Current()) ReportState();
    });
    // modificationChanged comes only when the modified mark flips, but each edit can change what
    // undo and redo have to offer, so these two are reported on every change.
    QObject::connect(buffer, &QsciScintilla::textChanged, this, [this, buffer] {
        if (buffer == Current()) {
            Report(QStringLiteral("enablemenuitem:%1,%2").arg(Flag(buffer->isUndoAvailable())).arg(commands::undo));
            Report(QStringLiteral("enablemenuitem:%1,%2").arg(Flag(buffer->isRedoAvailable())).arg(commands::redo));
        }
    });
    const int index = tabs_->addTab(buffer, QString());
    if (!path.isEmpty()) tabs_->setTabToolTip(index, path);
    UpdateTitle(index);
    tabs_->setCurrentIndex(index);
    return index;
}

void Editor::SetLanguage(QsciScintilla* buffer, int language) {
    buffer->setProperty(kLanguageProperty, language);
    if (language == commands::languageVQBasic) {
        // setLexer does not take ownership; as a child of the buffer the lexer is deleted with it.
        buffer->setLexer(new VQBasicLexer(buffer));
    } else {
        QsciLexer* old = buffer->lexer();
        // Detached before it is deleted, so the buffer never points to a dead lexer. The font is
        // set last because setFont has no effect while a lexer is in place.
        buffer->setLexer(nullptr);
        delete old;
        buffer->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    }
}

// A modified /src/main.bas shows as "main.bas *"; the full path is in the tab's tooltip.
void Editor::UpdateTitle(int index) {
    if (index < 0) return;
    const QString path = FilePath(index);
    QString title = path.isEmpty() ? QStringLiteral("(Untitled)") : QFileInfo(path).fileName();
    if (Modified(index)) title += QStringLiteral(" *");
    tabs_->setTabText(index, title);
}

// The bytes belong to this call, so a host that needs the text later must copy it inside its
// callback. The size does not count a closing zero.
void Editor::Report(const QString& text) {
    if (!callback_) return;
    const QByteArray bytes = text.toUtf8();
    const CopyData data {bytes.constData(), static_cast<std::size_t>(bytes.size())};
    callback_(&data);
}

// Sends the whole menu state of the current buffer instead of tracking what changed, so it can be
// called at any time and as often as needed.
void Editor::ReportState() {
    QsciScintilla* buffer = Current();
    if (!buffer) return;
    const int language = buffer->property(kLanguageProperty).toInt();
    // The fields are first, last and checked command: "checkmenuradioitem:1400,1401,1400" marks
    // VQ-Basic and clears Text.
    Report(QStringLiteral("checkmenuradioitem:%1,%2,%3")
               .arg(commands::languageVQBasic).arg(commands::languageText).arg(language));
    int eol = commands::eolCrLf;
    if (buffer->eolMode() == QsciScintilla::EolMac) eol = commands::eolCr;
    if (buffer->eolMode() == QsciScintilla::EolUnix) eol = commands::eolLf;
    Report(QStringLiteral("checkmenuradioitem:%1,%2,%3").arg(commands::eolCrLf).arg(commands::eolLf).arg(eol));
    const std::pair<int, bool> checks[] = {
        {commands::wrap, buffer->wrapMode() != QsciScintilla::WrapNone},
        {commands::readOnly, buffer->isReadOnly()},
        {commands::whitespace, buffer->whitespaceVisibility() != QsciScintilla::WsInvisible},
        {commands::endOfLine, buffer->eolVisibility()},
        {commands::indentationGuides, buffer->indentationGuides()},
        {commands::lineNumbers, buffer->marginLineNumbers(1)},
    };
    for (const auto& [id, on] : checks) Report(QStringLiteral("checkmenuitem:%1,%2").arg(Flag(on)).arg(id));
    Report(QStringLiteral("enablemenuitem:%1,%2").arg(Flag(buffer->isUndoAvailable())).arg(commands::undo));
    Report(QStringLiteral("enablemenuitem:%1,%2").arg(Flag(buffer->isRedoAvailable())).arg(commands::redo));
    // Revert needs a file to read from, so it is off for untitled buffers.
    Report(QStringLiteral("enablemenuitem:%1,%2").arg(Flag(!FilePath(CurrentIndex()).isEmpty())).arg(commands::revert));
}

// Brings a file to the front, loading it only if no tab has it yet. Returns false for an empty
// path and for a file that exists but cannot be opened; the second is also told to the user.
bool Editor::Open(const QString& path) {
    if (path.isEmpty()) return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < BufferCount(); ++i) {
        // Both sides are absolute paths, as SaveAs stores them too. Links are not resolved, so a
        // file reached by two names gets two tabs.
        if (FilePath(i) == absolute) {
            tabs_->setCurrentIndex(i);
            return true;
        }
    }
    QString text;
    bool latin1 = false;
    QFile file(absolute);
    // A missing file is no error: it gets an empty buffer with that path, and the first save
    // creates it.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            guikit::Prompt().Message(guikit::PromptKind::warning, this, kTitle,
                                     QStringLiteral("Could not open file \"%1\".").arg(absolute));
            return false;
        }
        text = DecodeText(file.readAll(), &latin1);
    }
    // An untouched untitled buffer gives way to the file.
    const bool replaceEmpty = BufferCount() == 1 && FilePath(0).isEmpty() && !Modified(0) &&
                              Buffer(0)->length() == 0;
    // Remembered as a widget before NewBuffer adds a tab, and removed only afterwards, so the tab
    // widget is never empty in between.
    QWidget* empty = replaceEmpty ? tabs_->widget(0) : nullptr;
    NewBuffer(absolute, text, latin1);
    if (empty) {
        tabs_->removeTab(tabs_->indexOf(empty));
        empty->deleteLater();
    }
    qInfo().noquote() << QStringLiteral("caldrith: opened %1").arg(absolute);
    return true;
}

void Editor::GoTo(int line, int column) {
    QsciScintilla* buffer = Current();
    if (!buffer || line < 1) return;
    const int target = std::min(line, std::max(buffer->lines(), 1)) - 1;
    // Without its line end, so the cursor cannot be placed behind the CR or LF.
    const int length = buffer->text(target).remove(QRegularExpression(QStringLiteral("[\\r\\n]+$"))).length();
    buffer->setCursorPosition(target, column < 0 ? 0 : std::min(column, length));
    buffer->ensureLineVisible(target);
    buffer->setFocus();
}

// Writes the buffer to path and makes that path the buffer's own. Each step runs only if the one
// before it was Ok, and one message covers any failure; the buffer then keeps its old path and its
// modified mark.
bool Editor::SaveAs(int index, const QString& path) {
    QsciScintilla* buffer = Buffer(index);
    if (!buffer || path.isEmpty()) return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString text = buffer->text();
    // The flag comes from DecodeText, so a file goes back to disk in the encoding it was read in.
    const QByteArray bytes = buffer->property(kLatin1Property).toBool() ? text.toLatin1() : text.toUtf8();
    platform::AtomicFile file;
    platform::AtomicFile::Status status = file.Create(absolute.toStdString());
    if (status == platform::AtomicFile::Status::Ok) {
        status = file.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    if (status == platform::AtomicFile::Status::Ok) status = file.Commit();
    if (status != platform::AtomicFile::Status::Ok) {
        guikit::Prompt().Message(guikit::PromptKind::warning, this, kTitle,
                                 QStringLiteral("Could not save file \"%1\".").arg(absolute));
        return false;
    }
    if (buffer->property(kPathProperty).toString() != absolute) {
        buffer->setProperty(kPathProperty, absolute);
        tabs_->setTabToolTip(index, absolute);
    }
    buffer->setModified(false);
    // setModified brings a title update only if the mark changes. An unmodified buffer saved under
    // a new name needs this call.
    UpdateTitle(index);
    return true;
}

// False also when the user cancels the choice of a name, which makes CloseBuffer keep the tab.
bool Editor::Save(int index) {
    const QString path = FilePath(index);
    if (!path.isEmpty()) return SaveAs(index, path);
    const QString chosen = guikit::Prompt().SaveFileName(this, QStringLiteral("Save File"), {},
                                                         QStringLiteral("VQ-Basic (*.bas);;All Files (*)"));
    return !chosen.isEmpty() && SaveAs(index, chosen);
}

// Goes on after a failed or cancelled save, so one bad file does not keep the others from being
// written.
bool Editor::SaveAll() {
    bool all = true;
    for (int i = 0; i < BufferCount(); ++i) {
        if (Modified(i) && !Save(i)) all = false;
    }
    return all;
}

// True only when the tab is gone. Cancel, a closed question or a failed save leave the buffer
// where it was, and CloseAll and Quit stop there.
bool Editor::CloseBuffer(int index) {
    QsciScintilla* buffer = Buffer(index);
    if (!buffer) return false;
    if (buffer->isModified()) {
        // Brought to the front so the user sees the text that the question is about.
        tabs_->setCurrentIndex(index);
        const QString path = FilePath(index);
        const QString name = path.isEmpty() ? QStringLiteral("(Untitled)") : path;
        const QMessageBox::StandardButton answer = guikit::Prompt().Message(
            guikit::PromptKind::question, this, kTitle,
            QStringLiteral("Save changes to \"%1\"?").arg(name),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            if (!Save(index)) return false;
        } else if (answer != QMessageBox::No) {
            return false;
        }
    }
    tabs_->removeTab(index);
    // removeTab does not delete the page. The deletion waits for the event loop because the call
    // may come from a signal that is still being handled.
    buffer->deleteLater();
    // The host always has a buffer to act on, except while quitting, where a new one would keep
    // Quit's loop from ever ending.
    if (BufferCount() == 0 && !quitting_) NewBuffer({}, {}, false);
    return true;
}

bool Editor::CloseAll() {
    // From the last to the first; closing the first leaves a fresh untitled buffer.
    for (int i = BufferCount() - 1; i >= 0; --i) {
        // Buffers closed before a refusal stay closed.
        if (!CloseBuffer(i)) return false;
    }
    return true;
}

bool Editor::Quit() {
    // Set before the first close, since CloseBuffer reads it, and taken back when the user
    // refuses, so that closing the last tab later brings a fresh buffer again.
    quitting_ = true;
    while (BufferCount() > 0) {
        if (!CloseBuffer(BufferCount() - 1)) {
            quitting_ = false;
            if (BufferCount() == 0) NewBuffer({}, {}, false);
            return false;
        }
    }
    Report(QStringLiteral("closing:"));
    // loop_ is null when the exit comes before EventLoop has started; EventLoop then sees HasQuit
    // and returns at once.
    if (loop_) loop_->quit();
    return true;
}

bool Editor::Find(const QString& text, bool forward) {
    QsciScintilla* buffer = Current();
    if (!buffer || text.isEmpty()) return false;
    // Kept even if nothing is found, so Find Next and Find Previous repeat the last text searched
    // for.
    findText_ = text;
    int line = 0;
    int index = 0;
    buffer->getCursorPosition(&line, &index);
    // With a match selected from column 4 to 6 the cursor may stand at 6, and a backward search
    // from there would meet the same match; it starts at 4 instead.
    if (!forward && buffer->hasSelectedText()) {
        // Backwards from the start of the selection, so the current match is not found again.
        int lineTo = 0;
        int indexTo = 0;
        buffer->getSelection(&line, &index, &lineTo, &indexTo);
    }
    // Plain text, not a regular expression, and not limited to whole words. The search wraps
    // around the end of the buffer, so a miss means that the text is nowhere in it.
    return buffer->findFirst(text, false, findCase_, false, true, forward, line, index);
}

// False for a cancelled dialog, an empty text and a text not found; only the last is told to the
// user.
bool Editor::AskFindText() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Find"));
    auto* form = new QFormLayout(&dialog);
    auto* what = new QLineEdit(findText_, &dialog);
    what->setObjectName(QStringLiteral("findText"));
    auto* matchCase = new QCheckBox(QStringLiteral("Match &case"), &dialog);
    matchCase->setObjectName(QStringLiteral("matchCase"));
    matchCase->setChecked(findCase_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(QStringLiteral("Fi&nd what:"), what);
    form->addRow(matchCase);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (guikit::Prompt().RunDialog(dialog) != QDialog::Accepted || what->text().isEmpty()) return false;
    // Stored before Find, which reads it. A cancelled dialog leaves the old choice as it was.
    findCase_ = matchCase->isChecked();
    if (!Find(what->text(), true)) {
        guikit::Prompt().Message(guikit::PromptKind::information, this, kTitle,
                                 QStringLiteral("Can not find the string \"%1\".").arg(what->text()));
        return false;
    }
    return true;
}

bool Editor::AskGoTo() {
    QsciScintilla* buffer = Current();
    if (!buffer) return false;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Go To"));
    auto* form = new QFormLayout(&dialog);
    auto* line = new QSpinBox(&dialog);
    line->setObjectName(QStringLiteral("line"));
    // The range keeps the value within the buffer. The cursor's line counts from 0, hence the + 1
    // below, while GoTo takes the box's value as it is.
    line->setRange(1, std::max(buffer->lines(), 1));
    int current = 0;
    int index = 0;
    buffer->getCursorPosition(&current, &index);
    line->setValue(current + 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(QStringLiteral("&Destination line:"), line);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (guikit::Prompt().RunDialog(dialog) != QDialog::Accepted) return false;
    GoTo(line->value());
    return true;
}

void Editor::NotImplemented(int id) {
    guikit::Prompt().Message(guikit::PromptKind::information, this, kTitle,
                             QStringLiteral("Command %1 is not implemented in this editor.").arg(id));
}

// Cases that break change a setting the host shows as a check mark, and the ReportState at the end
// brings its menus up to date. Cases that return leave the reporting to the buffer and tab signals
// or have nothing new to report.
void Editor::Command(int id) {
    QsciScintilla* buffer = Current();
    if (!buffer) return;
    const int index = CurrentIndex();
    switch (id) {
        case commands::fileNew: NewBuffer({}, {}, false); return;
        case commands::fileOpen: {
            const QString path = guikit::Prompt().OpenFileName(
                this, QStringLiteral("Open File"), QFileInfo(FilePath(index)).absolutePath(),
                QStringLiteral("VQ-Basic (*.bas *.inc *.def);;All Files (*)"));
            if (!path.isEmpty()) Open(path);
            return;
        }
        case commands::revert: {
            const QString path = FilePath(index);
            QFile file(path);
            // An untitled buffer or an unreadable file leaves the text untouched.
            if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
            bool latin1 = false;
            buffer->setText(DecodeText(file.readAll(), &latin1));
            // Found anew, because the file on disk may have changed its encoding since it was
            // opened.
            buffer->setProperty(kLatin1Property, latin1);
            buffer->setModified(false);
            return;
        }
        case commands::close: CloseBuffer(index); return;
        case commands::closeAll: CloseAll(); return;
        case commands::save: Save(index); return;
        case commands::saveAs: {
            const QString path = guikit::Prompt().SaveFileName(this, QStringLiteral("Save File As"),
                                                               FilePath(index), QStringLiteral("All Files (*)"));
            if (!path.isEmpty()) SaveAs(index, path);
            // An unmodified buffer sends no signal when saved, yet getting its first path turns
            // Revert on.
            ReportState();
            return;
        }
        case commands::saveCopy: {
            const QString path = guikit::Prompt().SaveFileName(this, QStringLiteral("Save a Copy"),
                                                               FilePath(index), QStringLiteral("All Files (*)"));
            if (path.isEmpty()) return;
            // The buffer keeps its own file and state.
            const QString own = FilePath(index);
            const bool modified = buffer->isModified();
            if (SaveAs(index, path)) {
                buffer->setProperty(kPathProperty, own);
                tabs_->setTabToolTip(index, own);
                buffer->setModified(modified);
                UpdateTitle(index);
            }
            return;
        }
        case commands::saveAll: SaveAll(); return;
        case commands::copyPath: QApplication::clipboard()->setText(FilePath(index)); return;
        case commands::exit: Quit(); return;
        case commands::undo: buffer->undo(); return;
        case commands::redo: buffer->redo(); return;
        case commands::cut: buffer->cut(); return;
        case commands::copy: buffer->copy(); return;
        case commands::paste: buffer->paste(); return;
        case commands::clear: buffer->removeSelectedText(); return;
        case commands::selectAll: buffer->selectAll(); return;
        case commands::duplicate: buffer->SendScintilla(QsciScintilla::SCI_LINEDUPLICATE); return;
        case commands::upperCase: buffer->SendScintilla(QsciScintilla::SCI_UPPERCASE); return;
        case commands::lowerCase: buffer->SendScintilla(QsciScintilla::SCI_LOWERCASE); return;
        case commands::matchBrace: buffer->moveToMatchingBrace(); return;
        case commands::selectToBrace: buffer->selectToMatchingBrace(); return;
        case commands::find: AskFindText(); return;
        case commands::findNext:
        case commands::findPrevious:
            // Before any search there is no text to repeat, so the dialog asks for one.
            if (findText_.isEmpty()) AskFindText();
            else Find(findText_, id == commands::findNext);
            return;
        case commands::goTo: AskGoTo(); return;
        case commands::wrap:
            buffer->setWrapMode(buffer->wrapMode() == QsciScintilla::WrapNone ? QsciScintilla::WrapWord
                                                                             : QsciScintilla::WrapNone);
            break;
        case commands::readOnly: buffer->setReadOnly(!buffer->isReadOnly()); break;
        case commands::whitespace:
            buffer->setWhitespaceVisibility(buffer->whitespaceVisibility() == QsciScintilla::WsInvisible
                                                ? QsciScintilla::WsVisible
                                                : QsciScintilla::WsInvisible);
            break;
        case commands::endOfLine: buffer->setEolVisibility(!buffer->eolVisibility()); break;
        case commands::indentationGuides: buffer->setIndentationGuides(!buffer->indentationGuides()); break;
        case commands::lineNumbers: {
            const bool on = !buffer->marginLineNumbers(1);
            buffer->setMarginLineNumbers(1, on);
            buffer->setMarginWidth(1, on ? QStringLiteral("00000") : QString());
            break;
        }
        // The mode applies to line ends typed from now on; those already in the text change only
        // with convertEols.
        case commands::eolCrLf: buffer->setEolMode(QsciScintilla::EolWindows); break;
        case commands::eolCr: buffer->setEolMode(QsciScintilla::EolMac); break;
        case commands::eolLf: buffer->setEolMode(QsciScintilla::EolUnix); break;
        case commands::convertEols: buffer->convertEols(buffer->eolMode()); break;
        // Adding the count keeps the value from going negative: from tab 0 of 3 it is (0 + 3 - 1)
        // % 3 = 2, the last tab.
        case commands::previousBuffer: tabs_->setCurrentIndex((index + BufferCount() - 1) % BufferCount()); return;
        case commands::nextBuffer: tabs_->setCurrentIndex((index + 1) % BufferCount()); return;
        case commands::languageVQBasic:
        case commands::languageText: SetLanguage(buffer, id); break;
        case commands::about:
            guikit::Prompt().Message(guikit::PromptKind::information, this, QStringLiteral("About Caldrith"),
                                     QStringLiteral("Caldrith, the editor of the Selvandor development kit.\n"
                                                    "Built on QScintilla %1.").arg(QStringLiteral(QSCINTILLA_VERSION_STR)));
            return;
        case commands::help:
            guikit::Prompt().Message(
                guikit::PromptKind::information, this, QStringLiteral("Caldrith Help"),
                QStringLiteral("Caldrith edits the sources of the environment in tabs. Its menus are "
                               "File, Edit, Search, View, Options, Language and Buffers; Ctrl+S saves, "
                               "Ctrl+F finds, Ctrl+G goes to a line, F6 and Shift+F6 change buffers."));
            return;
        default: NotImplemented(id); return;
    }
    ReportState();
}

// Takes texts from the director channel and from the host alike. False means that the command is
// unknown, its argument malformed or the file could not be opened; the window is raised only after
// an open or goto that was accepted.
bool Editor::Director(const QString& command, const QString& argument) {
    auto raise = [this] {
        window()->raise();
        window()->activateWindow();
    };
    if (command == QLatin1String("open")) {
        if (!Open(argument)) return false;
        raise();
        return true;
    }
    if (command == QLatin1String("goto")) {
        const QStringList parts = argument.split(QLatin1Char(','));
        bool lineOk = false;
        bool columnOk = true;
        const int line = parts.value(0).toInt(&lineOk);
        // "goto:12" gives column -1, which GoTo takes as the line's start; "goto:12,5" gives 5,
        // and a third number is refused.
        const int column = parts.size() > 1 ? parts[1].toInt(&columnOk) : -1;
        if (!lineOk || !columnOk || parts.size() > 2) return false;
        GoTo(line, column);
        raise();
        return true;
    }
    if (command == QLatin1String("menucommand")) {
        bool ok = false;
        const int id = argument.toInt(&ok);
        if (!ok) return false;
        // After the answer: a command may ask the user something.
        QTimer::singleShot(0, this, [this, id] { Command(id); });
        return true;
    }
    if (command == QLatin1String("director")) {
        // This is the way of a second start's project: "openproject /work/a.vqp" arrives as the
        // argument and goes to the host unchanged.
        Report(QStringLiteral("director:") + argument);
        return true;
    }
    return false;
}

// ---- the interface the host imports ----

SciTEDllInterface* SciTEDllInterface::InitSciTE(QWidget* mainWindow, QWidget* host,
                                                const QString& commandLine, ReportCallback callback) {
    auto* self = new SciTEDllInterface;
    // The host becomes the parent and may delete the editor first, which is why editor_ is a
    // guarded pointer that is tested before use.
    self->editor_ = new Editor(host, callback);
    const QStringList words = SplitCommandLine(commandLine);
    // Word 0 is the editor's own name. The files are opened in order, so the last one ends up in
    // front, and the first replaces the untitled buffer.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word.startsWith(QLatin1String("-director.hwnd="))) {
            // "-director.hwnd=" is 15 characters long; what follows is read as a decimal number,
            // and anything else gives 0.
            self->directorWindow_ = word.mid(15).toULong();
        } else if (!word.startsWith(QLatin1Char('-'))) {
            self->editor_->Open(word);
        }
    }
    // Served last, so a text from another program finds the files of the command line already
    // open.
    self->editor_->ServeDirector();
    Q_UNUSED(mainWindow);
    return self;
}

SciTEDllInterface::~SciTEDllInterface() { delete editor_.data(); }

void SciTEDllInterface::EventLoop() {
    // An exit that came in while the host was still settling has nothing left to wait for.
    if (!editor_ || editor_->HasQuit()) return;
    QEventLoop loop;
    editor_->SetLoop(&loop);
    loop.exec();
    // The loop is a local of this call, so the editor must not keep its address for a later Quit.
    // The editor itself may have gone with its host while the loop ran.
    if (editor_) editor_->SetLoop(nullptr);
}

void SciTEDllInterface::SetEditorFocus() {
    if (editor_ && editor_->Current()) editor_->Current()->setFocus();
}

// The destructor is private, so this is how the host ends the object; its pointer must not be used
// afterwards.
void SciTEDllInterface::FreeResources() { delete this; }

QWidget* SciTEDllInterface::EditorWindow() const { return editor_.data(); }

// Unlike the other methods this one does not test for a deleted editor; the caller must know that
// it still exists.
Editor& SciTEDllInterface::editor() const { return *editor_; }

void SciTEDllInterface::Command(int id) {
    if (editor_) editor_->Command(id);
}

bool SciTEDllInterface::Director(const QString& text) {
    // Only the first colon splits, so "open:/src/a:b.bas" keeps the colon in its path.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || !editor_) return false;
    return editor_->Director(text.left(colon), text.mid(colon + 1));
}

// The line caldrith "a b.bas" gives the words caldrith and a b.bas, and "a""b" gives the single
// word a"b. A quote left open takes the rest of the line into its word.
QStringList SplitCommandLine(const QString& commandLine) {
    QStringList words;
    QString word;
    bool quoted = false;
    // Tells an empty quoted word, which is kept, from a run of blanks, which adds no word.
    bool inWord = false;
    for (qsizetype k = 0; k < commandLine.size(); ++k) {
        const QChar c = commandLine[k];
        if (c == QLatin1Char('"') && quoted && k + 1 < commandLine.size() && commandLine[k + 1] == QLatin1Char('"')) {
            // A doubled quote inside quotes is one quote of the word (file names may hold one).
            word += c;
            // Steps over the second quote, which would otherwise end the quoted part.
            ++k;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inWord = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank behind it to store it.
    if (inWord) words << word;
    return words;
}

}  // namespace caldrith
