// The compiler options of one program of a project: the source file, include folders, defined
// constants, the output files the compiler writes and the stack and heap sizes. A card project
// owns one per application, a terminal project exactly one; each lives in one section of the
// project file ("Compiler" for index 0, "Application<n>" for the others).
//
// Every accessor holds the owning project's recursive lock and returns a copy; every setter
// compares first and marks the project modified only on a real change. Read and Write run inside
// the project's load and save, which hold the lock.
#pragma once

#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace projects {

class BaseProject;
class IniFile;

// "Compiler" for index 0, else "Application" and the index.
QString ApplicationSectionName(int index);

// The debug file the compiler writes for a source path: the extension (the text after the last
// "." of the file name) replaced by ".DBG", or ".DBG" appended when the name has none.
QString DebugFileName(const QString& sourcePath);

class ApplicationSettings : public QObject {
public:
    enum Kind { CardApplication, TerminalProgram };

    // Defaults of the kind; the project is the owner and the Qt parent.
    ApplicationSettings(BaseProject* project, Kind kind);
    // Defaults, then Read of the section of the index when there is a project (a terminal
    // program always reads index 0). Reading errors propagate.
    ApplicationSettings(BaseProject* project, Kind kind, const IniFile& file, int index);
    // Every stored member copied; the owner is the given project or the source's; no Qt parent.
    ApplicationSettings(const ApplicationSettings& source, BaseProject* project);

    BaseProject* Project() const { return project_; }

    QFileInfo SourceFile() const;
    // A file with an empty path clears the source, as ClearSourceFile does.
    void SetSourceFile(const QFileInfo& file);
    void ClearSourceFile();
    bool HasSourceFile() const;
    bool NoSourceFile() const { return !HasSourceFile(); }
    // The source's absolute path with ".DBG" in place of its extension.
    QString DebugFile() const;
    // The owning project's file, null while it is untitled.
    const QFileInfo* ProjectFile() const;

    QStringList IncludePaths() const;
    void SetIncludePaths(const QStringList& paths);
    QStringList ConstantNames() const;
    // The value, null when the name is not defined; an empty value is a constant without value.
    QString ConstantValue(const QString& name) const;
    QMap<QString, QString> Constants() const;
    void SetConstant(const QString& name, const QString& value);
    void RemoveConstant(const QString& name);
    void ClearConstants();

    bool ImageFile() const;
    void SetImageFile(bool on);
    bool ListingFile() const;
    void SetListingFile(bool on);
    bool MapFile() const;
    void SetMapFile(bool on);
    bool AppFile() const;
    void SetAppFile(bool on);
    bool ExeFile() const;
    void SetExeFile(bool on);
    int32_t StackSize() const;
    void SetStackSize(int32_t size);
    int32_t HeapSize() const;
    void SetHeapSize(int32_t size);

    bool IsTerminalProgram() const { return terminal_; }
    // Whether the project's target is a multi-application (Pluvane) configuration.
    bool AppFileApplies() const;
    bool HeapSizeApplies() const { return AppFileApplies(); }
    bool ExeFileApplies() const { return terminal_; }

    // 0 not compiled, 1 compiled, 2 loaded into the card; kept for the card debugger, not stored.
    int BuildState() const { return buildState_.load(); }
    void SetBuildState(int state) { buildState_.store(state); }

    // False, writing nothing, without an owning project.
    bool Write(IniFile& file, int index) const;
    // A missing section changes nothing; malformed values throw the INI file's codes 9 and 10.
    bool Read(const IniFile& file, int index);

private:
    template <typename T>
    T Get(const T& member) const;
    template <typename T>
    void Change(T& member, const T& value);

    BaseProject* project_;
    QFileInfo sourceFile_;
    QStringList includePaths_;
    QMap<QString, QString> constants_;
    bool imageFile_ = false;
    bool listingFile_ = false;
    bool mapFile_ = false;
    bool appFile_ = false;
    bool exeFile_ = false;
    int32_t stackSize_ = -1;
    int32_t heapSize_ = -1;
    bool terminal_;
    bool noSourceFile_ = true;
    std::atomic<int> buildState_{0};
};

}  // namespace projects
