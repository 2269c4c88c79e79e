/*
 * Holds the state that projects have in common and runs loading and saving around the ReadIni and
 * WriteIni of the derived class. The calls that take or ask for a path first set the project file
 * and then go through the virtual Load or Save. Load and Save turn exceptions into false. The lock
 * is recursive, so code running under it, such as ReadIni, can call the locking accessors again.
 */
#include "projects/BaseProject.h"

#include <QDir>

#include "platform/DrivePaths.h"
#include "projects/ApplicationSettings.h"
#include "projects/DebuggerSettings.h"
#include "projects/IniFile.h"
#include "projects/SvDevEnvironment.h"

namespace projects {

BaseProject::BaseProject(QObject* parent) : QObject(parent), windowSettings_(this) {}

// loaded_ starts false so that the first EnsureLoaded reads the file. The modified and load-OK
// flags keep their initial true until Load sets them.
BaseProject::BaseProject(const QFileInfo& projectFile, QObject* parent)
    : QObject(parent), loaded_(false), projectFile_(projectFile), titled_(true), windowSettings_(this) {}

// The project owns the debugger settings handed to SetDebuggerSettings, so a derived class must
// not delete them itself.
BaseProject::~BaseProject() { delete debuggerSettings_; }

// Also forgets the file name, without a signal; a derived class that wants to keep it calls
// RestoreProjectFile afterwards. With loaded_ false, the next EnsureLoaded loads again.
void BaseProject::Reset() {
    const auto lock = LockProject(this);
    target_ = nullptr;
    modified_.store(false);
    loaded_.store(false);
    loadOk_.store(false);
    projectFile_ = QFileInfo();
    titled_ = false;
    windowSettings_.Reset();
    delete debuggerSettings_;
    debuggerSettings_ = nullptr;
}

int BaseProject::Compile(ApplicationSettings*, QObject*, bool, QByteArray&, QByteArray&, int&) { return 1; }

QStringList BaseProject::ListSourceFiles(ApplicationSettings*) { return {}; }

bool BaseProject::IsUpToDate(ApplicationSettings*) { return false; }

ConfigTypeEnum BaseProject::ConfigType() const { return ConfigTypeEnum(0); }

bool BaseProject::Load() {
    const auto lock = LockProject(this);
    bool result = false;
    try {
        RelativeIniFile file;
        // An untitled project passes an empty file object to ReadIni.
        if (titled_) file.Read(projectFile_.absoluteFilePath(), true);
        result = ReadIni(file);
        if (result) result = windowSettings_.Read(file);
    } catch (...) {
        // Needed because result is still true from ReadIni when reading the window settings
        // throws.
        result = false;
    }
    loadOk_.store(result);
    // Cleared after reading, because setters such as SetTargetByName mark the project modified
    // while ReadIni uses them.
    modified_.store(false);
    // Set after a failure too, so EnsureLoaded then returns true without trying again; IsLoadOk
    // tells whether the load worked.
    loaded_.store(true);
    return result;
}

bool BaseProject::Save() {
    try {
        // Without this, a titled project that was never loaded would overwrite its file with
        // default values.
        if (!EnsureLoaded()) return false;
        // The naming dialog runs without the lock, so that the program thread is not held up
        // while the user chooses.
        if (!IsTitled()) {
            const QString path = SvDevEnvironment::SaveFileDialog(nullptr, GetCaption(), GetFileFilter(), ProposedFileName());
            if (path.isEmpty()) return false;
            SetProjectFileName(path);
        }
        const auto lock = LockProject(this);
        // Checked again because another thread may have made the project untitled while the lock
        // was free.
        if (!titled_) return false;
        RelativeIniFile file;
        file.Reset(projectFile_.absoluteFilePath());
        // Both parts fill the object in memory first, so if either fails the file on disk is not
        // touched.
        if (!WriteIni(file) || !windowSettings_.Write(file)) return false;
        file.Write(file.Path());
        // Reached only when the write did not throw, so after an exception the project stays
        // modified and SaveIfModified tries again. The lock keeps a setter's change from slipping
        // in between the write and this line.
        modified_.store(false);
        return true;
    } catch (...) {
        return false;
    }
}

bool BaseProject::EnsureLoaded() { return IsLoaded() ? true : Load(); }

// A new untitled project starts out modified, so this opens the naming dialog, and cancelling it
// gives false.
bool BaseProject::SaveIfModified() { return IsModified() ? Save() : true; }

const QFileInfo* BaseProject::ProjectFile() const {
    const auto lock = LockProject(this);
    return titled_ ? &projectFile_ : nullptr;
}

QFileInfo BaseProject::ProjectFileInfo() const {
    const auto lock = LockProject(this);
    return titled_ ? projectFile_ : QFileInfo();
}

bool BaseProject::IsTitled() const {
    const auto lock = LockProject(this);
    return titled_;
}

// The path is taken under the lock and emitted outside it, so directly connected slots do not run
// with the lock held. The signal goes out even when the file is the same as before.
void BaseProject::SetProjectFile(const QFileInfo* file) {
    QString path;
    {
        const auto lock = LockProject(this);
        projectFile_ = file ? *file : QFileInfo();
        titled_ = file != nullptr;
        if (titled_) path = projectFile_.absoluteFilePath();
    }
    emit ProjectFileChanged(path);
}

void BaseProject::SetProjectFileName(const QString& path) {
    if (path.isEmpty()) {
        SetProjectFile(nullptr);
    } else {
        const QFileInfo file(path);
        // Passing the address of a local is fine, since SetProjectFile copies the object.
        SetProjectFile(&file);
    }
}

void BaseProject::RestoreProjectFile(const QFileInfo& file) {
    const auto lock = LockProject(this);
    projectFile_ = file;
    titled_ = true;
}

const SelvandorConfig* BaseProject::Target() const {
    const auto lock = LockProject(this);
    return target_;
}

void BaseProject::SetTarget(const SelvandorConfig* target) {
    const auto lock = LockProject(this);
    target_ = target;
    SetModified();
}

bool BaseProject::SetTargetByName(const QString& name, bool builtIn) {
    const auto lock = LockProject(this);
    if (builtIn) {
        target_ = SvDevEnvironment::FindBuiltInConfig(name);
    } else {
        // Names written on Windows use backslashes, and a name on a drive is the drive's folder.
        QString relative = QString(name).replace(u'\\', u'/');
        // "C:\Kit\a.cfg" has become "C:/Kit/a.cfg" here and passes the test; "C:a.cfg" does not.
        // If HostPath finds no folder for the drive, the name stays as it is.
        if (relative.size() >= 3 && relative[0].isLetter() && relative[1] == u':' && relative[2] == u'/') {
            if (const auto host = platform::HostPath(relative.toStdString())) relative = QString::fromStdString(*host);
        }
        QFileInfo file(SvDevEnvironment::InstallDir(), relative);
        // An untitled project has no folder to fall back on. If the file exists in neither place,
        // the last candidate is still looked up.
        if (!file.exists() && titled_) file = QFileInfo(projectFile_.absoluteDir(), relative);
        target_ = SvDevEnvironment::FindFileConfig(file);
    }
    // A failed lookup has already replaced the previous target with null, so the project is marked
    // modified in that case too.
    SetModified();
    return target_ != nullptr;
}

DebuggerSettings* BaseProject::GetDebuggerSettings() const {
    const auto lock = LockProject(this);
    return debuggerSettings_;
}

void BaseProject::SetDebuggerSettings(DebuggerSettings* settings) {
    const auto lock = LockProject(this);
    // Setting the same object again must not delete it. Otherwise the old one is deleted, and
    // pointers obtained earlier from GetDebuggerSettings no longer hold.
    if (settings == debuggerSettings_) return;
    delete debuggerSettings_;
    debuggerSettings_ = settings;
}

// The load-OK flag, window settings and debugger settings are not copied, and no signal is emitted
// for the new file.
void BaseProject::CopyState(const BaseProject& other) {
    // The other project's values are taken under its lock first, so that two projects copying
    // each other never wait for each other's lock.
    bool modified, loaded, titled;
    QFileInfo file;
    const SelvandorConfig* target;
    {
        const auto lock = LockProject(&other);
        modified = other.modified_.load();
        loaded = other.loaded_.load();
        file = other.projectFile_;
        titled = other.titled_;
        target = other.target_;
    }
    const auto lock = LockProject(this);
    modified_.store(modified);
    loaded_.store(loaded);
    projectFile_ = file;
    titled_ = titled;
    target_ = target;
}

// The new name is set before saving and stays even if the save fails.
bool BaseProject::SaveTo(const QString& path) {
    if (path.isEmpty()) return false;
    SetProjectFileName(path);
    return Save();
}

bool BaseProject::SaveToFile(const QFileInfo& file) {
    SetProjectFile(&file);
    return Save();
}

bool BaseProject::SaveAs() {
    QString path;
    try {
        path = SvDevEnvironment::SaveFileDialog(nullptr, GetCaption(), GetFileFilter(), QString());
    } catch (...) {
        return false;
    }
    // A cancelled dialog gives an empty path, which SaveTo rejects before it changes the project
    // file.
    return SaveTo(path);
}

// Calls Load, not EnsureLoaded, so a project that is already loaded is read again from the new
// file.
bool BaseProject::LoadFrom(const QString& path) {
    if (path.isEmpty()) return false;
    SetProjectFileName(path);
    return Load();
}

bool BaseProject::LoadFromFile(const QFileInfo& file) {
    SetProjectFile(&file);
    return Load();
}

bool BaseProject::Open() {
    QString path;
    try {
        path = SvDevEnvironment::OpenFileDialog(nullptr, GetCaption(), GetFileFilter());
    } catch (...) {
        return false;
    }
    // A cancelled dialog gives an empty text.
    if (path.isEmpty()) return false;
    return LoadFromFile(QFileInfo(path));
}

}  // namespace projects
