/*
 * Holds the settings of one terminal program project and moves them between memory and the
 * project's INI file. ReadIni resets the object, rebuilds the program and debugger settings from
 * the file, then lets two helpers fill the remaining fields; WriteIni goes the other way. The
 * setters compare, store and then mark the project modified, while the read path assigns the
 * fields directly and so skips that step. Reset and ReadIni both take the project lock and one
 * calls the other, so the lock has to be one that the same thread can take again.
 */
#include "projects/TerminalProject.h"

#include <QCoreApplication>

#include "projects/ApplicationSettings.h"
#include "projects/DebuggerSettings.h"
#include "projects/IniFile.h"
#include "projects/SvDevEnvironment.h"

namespace projects {

namespace {

const QString kProgram = QStringLiteral("Terminal Program");
const QString kReaders = QStringLiteral("Card Readers");
const QString kComPort = QStringLiteral("ComPort");
const QString kLogFile = QStringLiteral("LogFile");
const QString kParameters = QStringLiteral("Parameters");
const QString kSaveEeprom = QStringLiteral("SaveEEPROM");
// Indexed by the ReaderMode values 0 to 2, so the words must stay in the enum's order: mode 2 is
// written as "Virtual".
const QString kModeWords[] = {QStringLiteral("Real"), QStringLiteral("Auto"), QStringLiteral("Virtual")};

QString PortKey(int port) { return QStringLiteral("COM%1").arg(port); }

// The registry's VQPORT, or 100 without one.
int DefaultComPort() {
    // The value -1 stands for no port, whether the lookup returns it or throws. Catching
    // everything lets the constructors and Reset go on when the lookup fails.
    int port = -1;
    try {
        port = SvDevEnvironment::GetVQPORT();
    } catch (...) {
        port = -1;
    }
    return port == -1 ? 100 : port;
}

}  // namespace

TerminalProject::TerminalProject(QObject* parent) : BaseProject(parent) {
    program_ = new ApplicationSettings(this, ApplicationSettings::TerminalProgram);
    comPort_ = DefaultComPort();
}

TerminalProject::TerminalProject(const QFileInfo& projectFile, QObject* parent) : BaseProject(projectFile, parent) {
    program_ = new ApplicationSettings(this, ApplicationSettings::TerminalProgram);
    comPort_ = DefaultComPort();
    SetDebuggerSettings(new DebuggerSettings(this));
}

TerminalProject::~TerminalProject() {
    // The project owns program_: the constructors and ReadIni create it, and Reset and this
    // destructor delete it.
    delete program_;
    program_ = nullptr;
}

QString TerminalProject::FileFilter() {
    return QCoreApplication::translate("TerminalProject", "Terminal Program (*.vqt)");
}

QString TerminalProject::CaptionFormat() { return QCoreApplication::translate("TerminalProject", "%1 Terminal Program"); }

QString TerminalProject::GetCaption() const {
    const auto lock = LockProject(this);
    // The %1 of the format stays unfilled in the result. With the source hello.bas the
    // untranslated caption is "%1 Terminal Program (Source File: hello.bas)".
    QString caption = CaptionFormat();
    if (program_ && program_->HasSourceFile())
        caption += QCoreApplication::translate("TerminalProject", " (Source File: ") + program_->SourceFile().fileName() + u')';
    return caption;
}

QString TerminalProject::ProposedFileName() const {
    const auto lock = LockProject(this);
    // completeBaseName drops only the last suffix, so the source a.b.bas proposes a.b.vqt. Without
    // a source file the result is a null string.
    if (program_ && program_->HasSourceFile()) return program_->SourceFile().completeBaseName() + QStringLiteral(".vqt");
    return {};
}

void TerminalProject::Reset() {
    const auto lock = LockProject(this);
    // Pointers handed out earlier by Application() dangle from here on. GetCaption,
    // ProposedFileName and WriteIni test program_ for null and then leave the program out.
    delete program_;
    program_ = nullptr;
    comPort_ = DefaultComPort();
    logFile_ = QFileInfo();
    noLogFile_ = true;
    parameters_ = QString();
    for (int& mode : readerModes_) mode = readerAuto;
    BaseProject::Reset();
}

ApplicationSettings* TerminalProject::Application() const {
    const auto lock = LockProject(this);
    return program_;
}

int TerminalProject::ComPort() const {
    const auto lock = LockProject(this);
    return comPort_;
}

void TerminalProject::SetComPort(int port) {
    const auto lock = LockProject(this);
    if (comPort_ == port) return;
    comPort_ = port;
    SetModified();
}

bool TerminalProject::HasLogFile() const {
    const auto lock = LockProject(this);
    return !noLogFile_;
}

QFileInfo TerminalProject::LogFile() const {
    const auto lock = LockProject(this);
    return logFile_;
}

void TerminalProject::SetLogFile(const QFileInfo& file) {
    const auto lock = LockProject(this);
    // The flag, not the path, says whether there is a log file. Testing it first makes setting an
    // empty QFileInfo after ClearLogFile count as a change.
    if (!noLogFile_ && logFile_ == file) return;
    logFile_ = file;
    noLogFile_ = false;
    SetModified();
}

void TerminalProject::ClearLogFile() {
    const auto lock = LockProject(this);
    if (noLogFile_) return;
    logFile_ = QFileInfo();
    noLogFile_ = true;
    SetModified();
}

QString TerminalProject::Parameters() const {
    const auto lock = LockProject(this);
    return parameters_;
}

void TerminalProject::SetParameters(const QString& parameters) {
    const auto lock = LockProject(this);
    if (parameters_ == parameters) return;
    parameters_ = parameters;
    SetModified();
}

bool TerminalProject::SaveEeprom() const {
    const auto lock = LockProject(this);
    return saveEeprom_;
}

void TerminalProject::SetSaveEeprom(bool save) {
    const auto lock = LockProject(this);
    if (saveEeprom_ == save) return;
    saveEeprom_ = save;
    SetModified();
}

int TerminalProject::ReaderMode(int port) const {
    const auto lock = LockProject(this);
    // Ports count from 1 and the array from 0, so COM3 is readerModes_[2].
    return port >= 1 && port <= 4 ? readerModes_[port - 1] : readerAuto;
}

void TerminalProject::SetReaderMode(int port, int mode) {
    const auto lock = LockProject(this);
    // The mode itself is stored unchecked; WriteIni tests its range before using it as an index.
    if (port < 1 || port > 4 || readerModes_[port - 1] == mode) return;
    readerModes_[port - 1] = mode;
    SetModified();
}

bool TerminalProject::ReadIni(IniFile& file) {
    const auto lock = LockProject(this);
    const QFileInfo* titled = ProjectFile();
    if (!titled) return false;
    // The file name is copied because the pointer leads into the project, which Reset is about to
    // clear.
    const QFileInfo projectFile = *titled;
    Reset();
    // Puts the file name back on every way out, including an exception from the settings
    // constructors. It is declared after the lock, so its destructor runs first, with the lock
    // still held.
    struct Restore {
        TerminalProject* project;
        QFileInfo file;
        ~Restore() { project->RestoreProjectFile(file); }
    } restore{this, projectFile};

    // Reset has left program_ null, so this assignment loses no object.
    program_ = new ApplicationSettings(this, ApplicationSettings::TerminalProgram, file, 0);
    const bool named = !program_->SourceFile().absoluteFilePath().isEmpty() && program_->HasSourceFile();
    SetDebuggerSettings(new DebuggerSettings(this, file));
    // Both sections are read before the results are combined, so a project without a named source
    // file still gets its port and reader modes although the method returns false.
    const bool program = ReadProgramSection(file);
    const bool readers = ReadReadersSection(file);
    return program && named && readers;
}

bool TerminalProject::ReadProgramSection(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kProgram);
    if (!section) return true;
    try {
        // The fields are filled in turn, so a value that throws leaves those after it unread. A
        // bad ComPort also leaves the log file and the parameters as Reset set them.
        section->GetInt(kComPort, comPort_);
        const QString log = section->GetPath(kLogFile);
        if (log.isEmpty()) {
            logFile_ = QFileInfo();
            noLogFile_ = true;
        } else {
            logFile_ = QFileInfo(log);
            noLogFile_ = false;
        }
        parameters_ = section->GetString(kParameters);
        section->GetBool(kSaveEeprom, saveEeprom_);
    } catch (const IniFile::Exception&) {
        return false;
    }
    return true;
}

bool TerminalProject::ReadReadersSection(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kReaders);
    if (!section) return true;
    for (int port = 1; port <= 4; ++port) {
        const QString text = section->GetString(PortKey(port));
        // A null text leaves the port's mode alone. A text that is empty but not null goes on,
        // matches no word and fails the read.
        if (text.isNull()) continue;
        // Letter case and outer blanks do not count. An unknown word ends the loop: with Real for
        // COM1 and Other for COM2, port 1 is already set and ports 3 and 4 are not looked at.
        const QString word = text.toUpper().trimmed();
        if (word == QLatin1String("AUTO"))
            readerModes_[port - 1] = readerAuto;
        else if (word == QLatin1String("REAL"))
            readerModes_[port - 1] = readerReal;
        else if (word == QLatin1String("VIRTUAL"))
            readerModes_[port - 1] = readerVirtual;
        else
            return false;
    }
    return true;
}

bool TerminalProject::WriteIni(IniFile& file) {
    const auto lock = LockProject(this);
    // After a Reset there are no program settings; the sections below are written all the same.
    if (program_) program_->Write(file, 0);
    if (DebuggerSettings* watches = GetDebuggerSettings()) watches->Write(file);

    IniFileSection& program = file.Section(kProgram);
    program.SetInt(kComPort, comPort_);
    // An IniFile that already holds a path would otherwise bring the cleared log file back on the
    // next read.
    if (noLogFile_)
        program.RemoveKey(kLogFile);
    else
        program.SetPath(kLogFile, logFile_.absoluteFilePath());
    if (parameters_.isEmpty())
        program.RemoveKey(kParameters);
    else
        program.SetString(kParameters, parameters_);
    program.SetBool(kSaveEeprom, saveEeprom_);

    IniFileSection& readers = file.Section(kReaders);
    for (int port = 1; port <= 4; ++port) {
        const int mode = readerModes_[port - 1];
        // SetReaderMode accepts any int, so this test keeps the index inside kModeWords. Other
        // values lose their key, and the next ReadIni leaves that port at Auto, as Reset set it.
        if (mode >= 0 && mode <= 2)
            readers.SetString(PortKey(port), kModeWords[mode]);
        else
            readers.RemoveKey(PortKey(port));
    }
    return true;
}

}  // namespace projects
