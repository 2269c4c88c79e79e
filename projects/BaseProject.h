// The common part of every project file of the kit: the project file and whether the project is
// untitled, the card configuration the compiler targets, the modified and loaded flags, the
// debugger window layout and the watch list, one recursive lock, and the generic load and save
// of the file. Derived projects fill the file through ReadIni and WriteIni.
//
// Threads: the GUI thread and a debugger's program thread both use a project. Every accessor
// holds the project's recursive lock; the flags are atomics and take none. Getters return
// copies; ProjectFileChanged is emitted after the lock is released.
#pragma once

#include <QFileInfo>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

#include "projects/SelvandorConfig.h"
#include "projects/WindowSettings.h"

namespace projects {

class ApplicationSettings;
class DebuggerSettings;
class IniFile;

class BaseProject : public QObject {
    Q_OBJECT
public:
    // An untitled project: modified, loaded, load OK.
    explicit BaseProject(QObject* parent = nullptr);
    // A titled project, not yet loaded.
    BaseProject(const QFileInfo& projectFile, QObject* parent = nullptr);
    ~BaseProject() override;

    QRecursiveMutex& Mutex() const { return mutex_; }

    // Derived classes extend it and call it last.
    virtual void Reset();
    // 0 compiled, 1 the compiler failed, 2 no source file, 3 the compiler did not start, 4 it did
    // not end. Here: 1, nothing done.
    // Messages go to the project message sink with the parent as the message box's parent.
    virtual int Compile(ApplicationSettings* settings, QObject* parent, bool debug, QByteArray& standardOutput,
                        QByteArray& standardError, int& exitCode);
    virtual QStringList ListSourceFiles(ApplicationSettings* settings);
    // Never throws: any failure is false. A failed load leaves the project loaded and unmodified.
    virtual bool Load();
    virtual bool Save();
    virtual bool EnsureLoaded();
    virtual bool SaveIfModified();
    virtual bool IsModified() const { return modified_.load(); }
    virtual void ClearModified() { modified_.store(false); }
    virtual void SetModified() { modified_.store(true); }
    virtual bool IsLoaded() const { return loaded_.load(); }
    virtual void SetLoaded(bool loaded) { loaded_.store(loaded); }
    virtual ConfigTypeEnum ConfigType() const;
    virtual bool IsPluvane() const { return false; }
    virtual bool IsLoadOk() const { return loadOk_.load(); }
    virtual bool IsUpToDate(ApplicationSettings* settings);
    virtual bool ReadIni(IniFile& file) = 0;
    virtual bool WriteIni(IniFile& file) = 0;
    virtual QString GetFileFilter() const = 0;
    // A title pattern with "%1" for the dialogs ("Save", "Open").
    virtual QString GetCaption() const = 0;

    // The project file, or null while untitled. The pointer designates the member: use it on
    // the GUI thread; other threads take ProjectFileInfo, a copy.
    const QFileInfo* ProjectFile() const;
    QFileInfo ProjectFileInfo() const;
    bool IsTitled() const;
    // Null makes the project untitled. Emits ProjectFileChanged with the absolute path (empty
    // when untitled) after the lock is released.
    void SetProjectFile(const QFileInfo* file);
    void SetProjectFileName(const QString& path);

    const SelvandorConfig* Target() const;
    // Marks the project modified whatever the previous target was.
    void SetTarget(const SelvandorConfig* target);
    // A built-in name, or a configuration-file path taken against the install folder (then the
    // project's folder); marks modified; whether a configuration was found.
    bool SetTargetByName(const QString& name, bool builtIn);

    DebuggerSettings* GetDebuggerSettings() const;
    WindowSettings& GetWindowSettings() { return windowSettings_; }
    const WindowSettings& GetWindowSettings() const { return windowSettings_; }

    // Copies the flags, the project file and the target of the other project.
    void CopyState(const BaseProject& other);

    bool SaveTo(const QString& path);
    bool SaveToFile(const QFileInfo& file);
    bool SaveAs();
    bool LoadFrom(const QString& path);
    bool LoadFromFile(const QFileInfo& file);
    bool Open();

signals:
    void ProjectFileChanged(QString file);

protected:
    // The name proposed when an untitled project is saved; empty here.
    virtual QString ProposedFileName() const { return {}; }
    // Makes the project titled with the file again after a reset, without a signal.
    void RestoreProjectFile(const QFileInfo& file);
    void SetDebuggerSettings(DebuggerSettings* settings);

private:
    mutable QRecursiveMutex mutex_;
    const SelvandorConfig* target_ = nullptr;
    std::atomic<bool> modified_{true};
    std::atomic<bool> loaded_{true};
    std::atomic<bool> loadOk_{true};
    QFileInfo projectFile_;
    bool titled_ = false;
    WindowSettings windowSettings_;
    DebuggerSettings* debuggerSettings_ = nullptr;
};

// The project's lock, or no lock for a null project.
inline std::unique_lock<QRecursiveMutex> LockProject(const BaseProject* project) {
    return project ? std::unique_lock<QRecursiveMutex>(project->Mutex()) : std::unique_lock<QRecursiveMutex>();
}

}  // namespace projects
