/*
 * Loads a compiled program into a simulated card, keeps that card in a virtual reader and runs it
 * on a card thread. A load makes the debugger, checks its debug file against the project's
 * options, puts saved memory back, then resets and inserts the card. The debugger owns the
 * session: the reader and the thread hold references to it, so teardown goes thread, reader,
 * debugger. Build states steer the applications: 0 needs compiling, 1 has passed the check, 2 is
 * on the card. The card's EEPROM travels to and from the project as a record made against the
 * image the program file starts with.
 */
#include "carddebugger/ProgramHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <chrono>
#include <mutex>

#include "DbgLib/CardDebugger.h"
#include "DbgLib/PluvaneDebugger.h"
#include "carddebugger/AppLoadWindow.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardThread.h"
#include "carddebugger/CompilerOutput.h"
#include "carddebugger/LocalVirtualReader.h"
#include "carddebugger/SavedCardMemory.h"
#include "carddebugger/VirtualReaders.h"
#include "cardcomm/Crc.h"
#include "errors/Errors.h"
#include "machine/ApplicationLoader.h"
#include "guikit/UserPrompt.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/StringConversions.h"

namespace carddbg {

using guikit::Prompt;
using guikit::PromptKind;

// Only the low 16 bits are shown, padded to four upper-case hex digits: status 0x1F gives "&H001F"
// and -1 gives "&HFFFF". Both texts go in through one two-argument arg call, so a percent sign in
// the status text is not taken for a placeholder.
QString CommunicationErrorText(int status) {
    return QStringLiteral("Communication error &H%1 (%2)")
        .arg(QStringLiteral("%1").arg(status & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper(),
             QString::fromLatin1(cardcomm::StatusWordText(status)));
}

void CardWindow::FileCompile() { throw cardcomm::FatalError("not implemented: compile dialog"); }

SelvandorProgramHandler::SelvandorProgramHandler(SelvandorApplicationData& data, projects::CardProject& project)
    : data_(data), project_(project), factory_(dbg::CardDebugger::Create) {}

// An empty factory puts the standard one back, so factory_ can be called without a test in
// LoadProgramFile.
void SelvandorProgramHandler::SetDebuggerFactory(DebuggerFactory factory) {
    factory_ = factory ? std::move(factory) : DebuggerFactory(dbg::CardDebugger::Create);
}

// Null both when no program is loaded and when the loaded one is of another kind, so callers can
// use it as a test. The pointer dies with debugger_: fetch it again after anything that may
// unload.
dbg::PluvaneDebugger* SelvandorProgramHandler::Pluvane() const {
    return dynamic_cast<dbg::PluvaneDebugger*>(debugger_.get());
}

bool SelvandorProgramHandler::CardOfTarget() const {
    // A multi-application card loaded from its configuration holds no program of its own until a
    // debug file is chosen: it has no card type text then, and its applications stay loaded.
    if (!debugger_) return false;
    const QString cardType = QString::fromStdString(debugger_->Header().versionText);
    return cardType == project_.TargetShortName() || (Pluvane() && cardType.isEmpty());
}

// Throws FatalError, not FileException, when the project has no configuration file, so the
// handlers for program file errors in the loading methods let it pass.
std::string SelvandorProgramHandler::ConfigurationPath() {
    const QFileInfo* configuration = project_.TargetConfigFile();
    if (!configuration) throw cardcomm::FatalError("not implemented: a multi-application card without its configuration file");
    return configuration->absoluteFilePath().toStdString();
}

// The thread must end first, as it works on the reader and the debugger by reference. Unlike
// UnloadProgram this leaves window_ alone.
SelvandorProgramHandler::~SelvandorProgramHandler() {
    StopThread();
    data_.StopWatchingRequests();
    reader_.reset();
    debugger_.reset();
}

// ---- Loading --------------------------------------------------------------------------------

void SelvandorProgramHandler::LoadProgramFile(const std::string& path) {
    // The old debugger goes before the factory runs, so a factory that throws leaves debugger_
    // null rather than a stale card. No card thread may be running here, because it would hold a
    // reference to the debugger being destroyed.
    debugger_.reset();
    debugger_ = factory_(path);
    const cardsim::SelvandorMachine& card = debugger_->Card();
    // An end below the start counts as an empty area: start 0x1000 with end 0 gives end 0x1000 and
    // a reference of no bytes. Later copies take their length from reference_, so they follow this
    // clamp too.
    const uint32_t start = card.eepromStart, end = std::max<uint32_t>(card.eepromEnd, start);
    reference_.assign(card.memory + start, card.memory + end);
    referenceCrc_ = cardcomm::Crc32(reference_.data(), reference_.size());
    // projectImage_ is the EEPROM as the project's record describes it: the reference image with
    // the saved changes applied, or the plain reference without a record. SaveCardMemory compares
    // against it. The card itself is not touched here; RestoreCardMemory does that.
    projectImage_ = reference_;
    const SavedMemoryRecord record = ProjectRecord();
    if (!record.block.empty()) ApplySavedMemory(projectImage_, reference_, referenceCrc_, record);
}

bool SelvandorProgramHandler::LoadProgram() {
    projects::ApplicationSettings* application = project_.Application(0);
    if (!application || !application->HasSourceFile()) return false;
    LoadProgramFile(QFileInfo(application->DebugFile()).absoluteFilePath().toStdString());
    return true;
}

// May be called at any time, also twice in a row: with no debugger only the window is cleared. The
// error paths rely on this, since OfferRecompile unloads again after its callers have done so.
void SelvandorProgramHandler::UnloadProgram() {
    if (debugger_) {
        StopThread();
        // The reader serves nothing without a card: terminals see the card gone.
        data_.StopWatchingRequests();
        reader_.reset();
        inserted_ = 0;
        debugger_.reset();
    }
    window_->ClearProgram();
}

// Makes at most two attempts. The first may ask the user to recompile, and a wish to try again
// leads to the second, which runs with retry set and gives up without asking. File errors are
// handled here; other exceptions reach the caller.
bool SelvandorProgramHandler::LoadCardProgram(bool opening) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool retry = attempt == 1;
        QString path;
        try {
            UnloadProgram();
            if (project_.IsPluvane()) {
                const int loaded = LoadPluvaneProgram(retry, path);
                if (loaded == 1) continue;
                if (loaded == 2) return false;
            } else {
                projects::ApplicationSettings* application = project_.Application(0);
                if (!application || !application->HasSourceFile()) return false;
                application->SetBuildState(0);
                path = QFileInfo(application->DebugFile()).absoluteFilePath();
                LoadProgramFile(path.toStdString());
                // The check returns 0 to go on, 1 to try again and 2 to give up. With retry set it
                // never returns 1, so the second attempt ends in success or false.
                const int check = CheckApplication(path, 0, retry);
                if (check == 1) continue;
                if (check == 2) {
                    UnloadProgram();
                    return false;
                }
                // The saved memory goes in before any card thread can run the card.
                RestoreCardMemory();
            }
            debugger_->SetWholeFileMode(true);
            window_->BuildApplicationTabs();
            ResetAndInsertCard(0);
            return true;
        } catch (const cardcomm::FileException& e) {
            UnloadProgram();
            if (retry) return false;
            // Outside opening, a missing file gets the second attempt without a message; if it is
            // still missing then, the result is a plain false.
            if (e.code == cardcomm::feFileNotFound && !opening) continue;
            if (ReportProgramFileError(path, e.code)) continue;
            return false;
        }
    }
    return false;
}

// Returns 0 when the card is ready, 1 when the caller should try again and 2 when it should stop,
// with the card unloaded. The path is filled in before anything is loaded, so the caller can name
// the file if loading throws.
int SelvandorProgramHandler::LoadPluvaneProgram(bool retry, QString& path) {
    path = QString::fromStdString(ConfigurationPath());
    LoadProgramFile(path.toStdString());
    dbg::PluvaneDebugger* pluvane = Pluvane();
    if (!pluvane) throw cardcomm::FileException(cardcomm::feMachineType);
    // The saved memory goes back before AddDebugFile is asked which applications are present, as
    // its answer sets build state 2 below. No card thread exists yet, so the card is free to be
    // written.
    RestoreCardMemory();
    pluvane->ClearDebugFiles();
    for (int i = 0; i < project_.ApplicationCount(); ++i) {
        projects::ApplicationSettings* application = project_.Application(i);
        application->SetBuildState(0);
        if (!application->HasSourceFile()) {
            UnloadProgram();
            return 2;
        }
        const QString debugFile = QFileInfo(application->DebugFile()).absoluteFilePath();
        try {
            const bool present = pluvane->AddDebugFile(debugFile.toStdString());
            // A debug file that cannot be selected is passed over, and its application stays at
            // build state 0, which LoadApplication answers with a request to compile.
            if (!pluvane->SelectDebugFile(i)) continue;
            const int check = CheckApplication(debugFile, i, retry);
            // Any result but 0 can mean that the check has unloaded the card. The pluvane pointer
            // may then be dangling, so both branches leave without using it.
            if (check == 1) return 1;
            if (check == 2) {
                UnloadProgram();
                return 2;
            }
            // Comes after the check, which has raised the state from 0 to 1; an application found
            // on the card then ends at 2.
            if (present) application->SetBuildState(2);
        } catch (const cardcomm::FileException& e) {
            // Only the single-application kind of file stops the load. With other file errors this
            // application keeps state 0 and the loop goes on to the next.
            if (e.code != cardcomm::feSectionNotFound) continue;
            if (retry) {
                UnloadProgram();
                return 2;
            }
            OfferRecompile(debugFile, QStringLiteral("This is a single-application debug file! Please re-compile"));
            return 1;
        }
    }
    // The loop above leaves its last selectable file current, so the first application on the card
    // is chosen instead. With states 1, 2, 2 that is index 1; if none is at 2, the selection stays
    // as it was.
    for (int i = 0; i < project_.ApplicationCount(); ++i)
        if (project_.Application(i)->BuildState() == 2) {
            pluvane->SelectDebugFile(i);
            break;
        }
    return 0;
}

// Rebuilds the list of debug files while keeping a card that already belongs to the target, with
// its memory. Only a card of another type, or none, is loaded afresh from the configuration.
void SelvandorProgramHandler::ReloadApplications() {
    if (!CardOfTarget()) {
        UnloadProgram();
        try {
            LoadProgramFile(ConfigurationPath());
        } catch (const cardcomm::FileException& e) {
            UnloadProgram();
            ReportProgramFileError(QString::fromStdString(ConfigurationPath()), e.code);
            return;
        }
    }
    dbg::PluvaneDebugger* pluvane = Pluvane();
    if (!pluvane) return;
    const int remembered = pluvane->CurrentFile();
    pluvane->ClearDebugFiles();
    // Every application gets its place in the list, so that tab i stays debug file i.
    for (int i = 0; i < project_.ApplicationCount(); ++i) {
        const projects::ApplicationSettings* application = project_.Application(i);
        const std::string debugFile =
            application->HasSourceFile() ? QFileInfo(application->DebugFile()).absoluteFilePath().toStdString() : "";
        try {
            pluvane->AddDebugFile(debugFile);
        } catch (const cardcomm::FileException&) {
            // A single-application debug file: its tab shows the program without an application.
        }
    }
    // The file selected before is tried first, then the list from 0 until one can be selected. If
    // none can, index ends at FileCount, and the bound check below keeps it from reaching past the
    // project's applications.
    int index = remembered;
    if (!pluvane->SelectDebugFile(index))
        for (index = 0; index < pluvane->FileCount() && !pluvane->SelectDebugFile(index); ++index) {
        }
    if (index < project_.ApplicationCount()) {
        const QString debugFile = QFileInfo(project_.Application(index)->DebugFile()).absoluteFilePath();
        // Passing retry as true makes the check silent, so a mismatch here only means the card is
        // not reset and inserted.
        if (CheckApplication(debugFile, index, true) == 0) ResetAndInsertCard(index);
    }
    window_->ClearSourceMenus();
}

// Compares the current debug file with the project's settings: 0 is a match, 1 means the user was
// asked and another attempt is due, 2 means stop. After 1 or 2 the debugger may be gone, so
// callers must not use pointers into it.
int SelvandorProgramHandler::CheckApplication(const QString& path, int index, bool retry) {
    projects::ApplicationSettings* application = project_.Application(index);
    try {
        const dbg::CompilerInfo& info = debugger_->Header();
        // Copied out of the header because the message below is built after UnloadProgram has
        // destroyed the debugger.
        const QString cardType = QString::fromStdString(info.versionText);
        if (cardType != project_.TargetShortName()) {
            if (!retry) {
                UnloadProgram();
                OfferRecompile(QString(), QStringLiteral("%1 was compiled for card type %2, not %3. Please re-compile")
                                              .arg(path, cardType, project_.TargetShortName()));
                return 1;
            }
            return 2;
        }
        // Caught at the end of this method, so a header without options is reported like any other
        // file error, or gives 2 on a retry.
        if (!info.optionsPresent) throw cardcomm::FileException(cardcomm::feObsoleteVersion);
        bool same = application != nullptr;
        if (same) {
            // A multi-application card is compared by heap size, any other by card state; stack
            // size and include paths count for both. Paths ignore case, while the constants below
            // must match in case. A null application leaves same false, so the method returns
            // before the build state is touched.
            same = (project_.IsPluvane() ? int32_t(info.heapSize) == application->HeapSize()
                                         : int(info.cardState) == project_.CardState()) &&
                   int32_t(info.stackSize) == application->StackSize() &&
                   projects::SameStringList(application->IncludePaths(),
                                            QString::fromStdU16String(info.includePaths), true, Qt::CaseInsensitive);
            QStringList constants;
            const QMap<QString, QString> defined = application->Constants();
            for (auto c = defined.cbegin(); c != defined.cend(); ++c)
                constants << projects::ConstantArgument(c.key(), c.value());
            same = same && projects::SameStringList(constants, QString::fromLatin1(info.constants.value_or("")),
                                                    false, Qt::CaseSensitive);
        }
        if (!same) {
            UnloadProgram();
            if (retry) return 2;
            OfferRecompile(path, QStringLiteral("compiler options have changed. Please re-compile"));
            return 1;
        }
        debugger_->CheckSourceFiles();
        // Raises only 0 to 1. A state of 2 survives, so checking again does not forget that the
        // application is on the card.
        if (application->BuildState() == 0) application->SetBuildState(1);
        return 0;
    } catch (const cardcomm::FileException& e) {
        if (retry) return 2;
        return ReportProgramFileError(path, e.code) ? 1 : 2;
    }
}

// The dialog code gets OfferRecompile as a callback, so a recompile chosen there also unloads the
// card first. True tells the caller to make another attempt.
bool SelvandorProgramHandler::ReportProgramFileError(const QString& path, int code) {
    return debugwindows::ReportProgramFileError(
        Parent(), QString::fromLatin1(data_.ProgramName()), path, code,
        [this](const QString& file, const QString& message) { return OfferRecompile(file, message); });
}

QMessageBox::StandardButton SelvandorProgramHandler::OfferRecompile(const QString& file, const QString& message) {
    UnloadProgram();
    const QMessageBox::StandardButton button =
        debugwindows::AskRecompile(Parent(), QString::fromLatin1(data_.ProgramName()), file, message);
    if (button == QMessageBox::Ok) window_->FileCompile();
    return button;
}

// Dropping the project's saved EEPROM is what removes the applications: the next load finds no
// record and starts from the program file's own image. States of 2 then fall to 1, as those
// applications are still compiled but no longer on the card.
void SelvandorProgramHandler::UnloadAll(bool reload) {
    UnloadProgram();
    project_.ClearEeprom();
    if (reload) CheckAndLoad();
    for (int i = 0; i < project_.ApplicationCount(); ++i)
        if (project_.Application(i)->BuildState() == 2) project_.Application(i)->SetBuildState(1);
}

void SelvandorProgramHandler::RefreshTitle() {
    data_.UpdateTitle();
    window_->SetTitle(data_.Title());
}

// Acts as the terminal itself: the card leaves its normal reader, goes into an in-process one and
// receives the application through the loader. Whatever the outcome, it ends outside any reader
// with the run state at stop requested.
bool SelvandorProgramHandler::LoadApplication(QWidget* parent, int index, bool first) {
    projects::ApplicationSettings* application = project_.Application(index);
    if (!application) return false;
    const QString title = QStringLiteral("Load Application");
    if (!CardOfTarget()) {
        UnloadProgram();
        LoadProgramFile(ConfigurationPath());
    }
    switch (application->BuildState()) {
    case 0:
        Prompt().Message(PromptKind::information, parent, title, QStringLiteral("Please compile before loading"));
        return false;
    case 2:
        if (Prompt().Message(PromptKind::question, parent, title,
                             QStringLiteral("Application already loaded. Unload all apps?"),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return false;
        UnloadAll(true);
        application->SetBuildState(1);
        break;
    default: break;
    }
    project_.SaveIfModified();
    if (!application->HasSourceFile()) {
        Prompt().Message(PromptKind::warning, parent, title, QStringLiteral("Source file not specified"));
        return false;
    }
    // UnloadAll may have reloaded the card or failed to, so the debugger is tested again before
    // use.
    if (!debugger_) return false;
    const std::string debugFile = QFileInfo(application->DebugFile()).absoluteFilePath().toStdString();
    // Ends the card thread, so that the loader is alone in driving the card. It also clears the
    // project's reader number, which is why the card is not put back after the load.
    RemoveCard(true);

    // The card goes into reader 300, which the loader owns for the load; its traffic goes to the
    // load window.
    machine::ApplicationLoader loader;
    loader.readerNumber = LocalVirtualReader::kNumber;
    loader.trafficHook = [this](int, const uint8_t* bytes, int length, int kind) {
        window_->LoaderTraffic(bytes, length, kind);
    };
    cardsim::SelvandorMachine& card = debugger_->Card();
    loader.EnterReader(LocalVirtualReader::kNumber, std::make_unique<LocalVirtualReader>(card));
    inserted_ = LocalVirtualReader::kNumber;
    machine::AppLoaderMessage* sink = nullptr;

    bool loaded = false, cancelled = false;
    QString failure;
    try {
        // Inside the try: whatever the queued events throw, the cleanup below still runs.
        sink = window_->BeginApplicationLoad(debugFile, first);
        QCoreApplication::processEvents();
        loader.ResetCard();
        loader.LoadApplicationFile(debugFile, sink);
        // Reached only if the whole file went in without an exception; a failed or cancelled load
        // leaves the state at 1.
        application->SetBuildState(2);
        loaded = true;
    } catch (const DownloadException&) {
        // Cancelled in the load window: the load stops quietly.
        cancelled = true;
    } catch (const cardcomm::FileException& e) {
        failure = QString::fromLatin1(cardcomm::FileErrorName(unsigned(e.code)));
    } catch (const cardcomm::CommsException& e) {
        failure = CommunicationErrorText(e.status);
    } catch (...) {
        failure = QStringLiteral("Unexpected exception during download");
    }
    if (!loaded && !cancelled) Prompt().Message(PromptKind::warning, parent, QStringLiteral("Download Error"), failure);

    window_->EndApplicationLoad();
    // The reader ends its card thread before the chip forgets it.
    loader.CloseAllReaders();
    card.chip->readerInterface = nullptr;
    inserted_ = 0;
    debugger_->State().store(dbg::psStopRequested);
    window_->EnableRunActions(dbg::psStopRequested);
    project_.SaveIfModified();
    window_->UpdateForm();
    return loaded;
}

// Starts from an emptied card, so no application is at state 2 and the question about unloading
// does not come up. The first failure skips the rest, but the closing step still runs.
void SelvandorProgramHandler::LoadAllApplications() {
    UnloadAll(true);
    for (int i = 0; i < project_.ApplicationCount(); ++i)
        if (!LoadApplication(window_->Widget(), i, i == 0)) break;
    EndApplicationLoads();
}

// ---- The card in its reader -----------------------------------------------------------------

void SelvandorProgramHandler::ResetAndInsertCard(int index) {
    // The thread runs the card, so it must have ended before the card is reset.
    StopThread();
    if (debugger_) debugger_->Card().Reset();
    projects::ApplicationSettings* application = project_.Application(index);
    if (application && application->HasSourceFile()) QDir::setCurrent(application->SourceFile().absolutePath());
    window_->RefreshViews();
    // Reader number 0 stands for no reader: the card then stays out and the run state becomes stop
    // requested.
    if (debugger_ && project_.VirtualReader() != 0) {
        InsertCard(project_.VirtualReader());
        return;
    }
    if (debugger_) debugger_->State().store(dbg::psStopRequested);
    window_->EnableRunActions(dbg::psStopRequested);
}

void SelvandorProgramHandler::InsertCard(int readerNumber) {
    if (!debugger_) return;
    // RemoveCard sets the project's reader number to 0; the number asked for is held in the
    // parameter and written back once the insertion succeeds.
    if (reader_) RemoveCard(true);
    try {
        // Reader 300 exists only inside an application load (LoadApplication).
        if (readerNumber == LocalVirtualReader::kNumber) throw cardcomm::CommsException(cardcomm::swInvalidComPort);
        reader_ = std::make_unique<ICCDebugPipeReader>(*debugger_, readerNumber);
        data_.WatchRequests(readerNumber);
    } catch (const cardcomm::CommsException& e) {
        reader_.reset();
        const QString text = e.status == cardcomm::swComPortBusy
                                 ? QStringLiteral("COM%1 is occupied").arg(readerNumber)
                                 : CommunicationErrorText(e.status);
        Prompt().Message(PromptKind::warning, Parent(), QString(), text);
        // Forgetting the number keeps later resets from trying the same failing reader again.
        project_.SetVirtualReader(0);
        return;
    }
    // The chip gets its reader and the state becomes idle before StartThread at the end, so the
    // thread finds both in place when it begins.
    debugger_->Card().chip->readerInterface = reader_.get();
    debugger_->AttachToChip();
    debugger_->State().store(dbg::psIdle);
    window_->EnableRunActions(dbg::psIdle);
    inserted_ = readerNumber;
    data_.UpdateTitle();
    window_->SetTitle(data_.Title());
    project_.SetVirtualReader(readerNumber);
    StartThread();
}

// Takes the card out but keeps the debugger and the card's memory, unlike UnloadProgram. With
// clearProjectReader false the project remembers the reader, and the next ResetAndInsertCard puts
// the card back there.
void SelvandorProgramHandler::RemoveCard(bool clearProjectReader) {
    if (!debugger_) return;
    StopThread();
    data_.StopWatchingRequests();
    if (reader_) {
        // Cleared before the reader is destroyed, so the chip is not left with a dangling pointer.
        debugger_->Card().chip->readerInterface = nullptr;
        reader_.reset();
    }
    window_->UpdateForm();
    inserted_ = 0;
    data_.UpdateTitle();
    window_->SetTitle(data_.Title());
    // StopThread may have left the state at idle, so stop requested is stored after it.
    debugger_->State().store(dbg::psStopRequested);
    window_->EnableRunActions(dbg::psStopRequested);
    if (clearProjectReader) project_.SetVirtualReader(0);
}

// ---- The card thread ------------------------------------------------------------------------

void SelvandorProgramHandler::StartThread() {
    // Does nothing without a card or a reader, or when a thread already exists, so there is at
    // most one card thread.
    if (!debugger_ || !reader_ || thread_) return;
    debugger_->AttachToChip();
    thread_ = std::make_unique<SelvandorProgramThread>(
        *debugger_, *reader_, [this](uint32_t processId) { data_.OpenTerminalRequestEvents(processId); });
    // Set before Start, so the listener is in place from the thread's first step.
    thread_->SetCardListener(listener_);
    thread_->Start();
}

void SelvandorProgramHandler::StopThread() {
    if (!thread_) return;
    // The stop flag ends the chip loop (a card operating system that loops included) and a
    // pause; the reader's cancel ends a wait for the terminal. A cancel that came just before
    // the reader began to wait is repeated until the thread has ended.
    debugger_->Stop();
    // Cancel and Resume are repeated about every 50 ms, because a single call can come before the
    // thread waits or pauses and so be missed.
    do {
        if (reader_) reader_->Cancel();
        thread_->Resume();
    } while (!thread_->WaitEnded(std::chrono::milliseconds(50)));
    thread_->Join();
    thread_.reset();
    // Stored after the join, when the thread can no longer overwrite it.
    debugger_->State().store(dbg::psIdle);
}

// ---- Saved card memory ----------------------------------------------------------------------

void SelvandorProgramHandler::ReadProgramMemory(const std::function<void()>& read) {
    if (thread_)
        thread_->MemoryGate().Read(read);
    else
        read();
}

// An empty block means the project holds no saved memory; LoadProgramFile and RestoreCardMemory
// both test for it before applying the record.
SavedMemoryRecord SelvandorProgramHandler::ProjectRecord() const {
    SavedMemoryRecord record;
    QByteArray block;
    project_.GetEeprom(record.startCrc, record.maskCrc, block);
    record.block.assign(block.begin(), block.end());
    return record;
}

// With no card loaded, saving clears the project's record instead of keeping the old one.
void SelvandorProgramHandler::SaveCardMemory() {
    if (!debugger_) {
        project_.ClearEeprom();
        return;
    }
    const cardsim::SelvandorMachine& card = debugger_->Card();
    const uint8_t* area = card.memory + card.eepromStart;
    std::vector<uint8_t> eeprom;
    // Only the copy is made through the gate; comparing and packing work on the copy afterwards.
    // The length is that of reference_, which LoadProgramFile took from this same card.
    ReadProgramMemory([&] { eeprom.assign(area, area + reference_.size()); });
    // The project keeps what it holds, and its changed flag, unless the card's EEPROM differs.
    if (eeprom == projectImage_) return;
    const SavedMemoryRecord record = MakeSavedMemory(eeprom, reference_, referenceCrc_);
    project_.SetEeprom(record.startCrc, record.maskCrc,
                       QByteArray(reinterpret_cast<const char*>(record.block.data()), qsizetype(record.block.size())));
    // Updated only after the project has the record. A second save with unchanged memory then
    // returns early, while an exception before this point leaves the difference to be saved next
    // time.
    projectImage_ = std::move(eeprom);
}

// Writes the record into the live card. LoadProgramFile has applied the same record to
// projectImage_, so a save straight after a restore finds no difference.
void SelvandorProgramHandler::RestoreCardMemory() {
    if (!debugger_) return;
    const SavedMemoryRecord record = ProjectRecord();
    if (record.block.empty()) return;
    // A card thread that has taken the card (a terminal reset it) keeps it: its memory is in use.
    std::unique_lock<std::mutex> card;
    if (thread_) {
        // Only tries the lock, so the caller never waits for a running card; if it is taken, the
        // restore is skipped without notice. The lock object lives to the end of the method and so
        // covers the write below.
        card = std::unique_lock<std::mutex>(thread_->CardLock(), std::try_to_lock);
        if (!card.owns_lock()) return;
    }
    cardsim::SelvandorMachine& machine = debugger_->Card();
    ApplySavedMemory(std::span<uint8_t>(machine.memory + machine.eepromStart, reference_.size()), reference_,
                     referenceCrc_, record);
}

}  // namespace carddbg
