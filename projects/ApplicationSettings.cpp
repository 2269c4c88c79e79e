/*
 * Keeps one program's compiler options in memory under the owning project's lock and turns them
 * into keys of one INI section and back. Plain getters and setters go through Get and Change; the
 * source file and the constants need their own comparison, so their setters lock, compare and mark
 * the project modified by hand. Write and Read use the same key names and take no lock themselves.
 * Write removes the keys of unset options, and Read assigns the members directly, so loading does
 * not mark the project modified.
 */
#include "projects/ApplicationSettings.h"

#include "projects/BaseProject.h"
#include "projects/IniFile.h"

namespace projects {

namespace {

// Read and Write share these names, so changing one makes Read miss the values in project files
// already saved.
const QString kSourceFile = QStringLiteral("SourceFile");
const QString kConstants = QStringLiteral("Constants");
const QString kIncludePath = QStringLiteral("IncludePath");
const QString kImageFile = QStringLiteral("ImageFile");
const QString kListingFile = QStringLiteral("ListingFile");
const QString kMapFile = QStringLiteral("MapFile");
const QString kAppFile = QStringLiteral("AppFile");
const QString kExeFile = QStringLiteral("ExeFile");
const QString kStackSize = QStringLiteral("StackSize");
const QString kHeapSize = QStringLiteral("HeapSize");

}  // namespace

QString ApplicationSectionName(int index) {
    return index == 0 ? QStringLiteral("Compiler") : QStringLiteral("Application%1").arg(index);
}

// Searches backwards for the last dot, so "a/b.c.bas" becomes "a/b.c.DBG". An empty path skips the
// loop and gives just ".DBG".
QString DebugFileName(const QString& sourcePath) {
    QString path = sourcePath;
    for (qsizetype k = path.size() - 1; k >= 0; --k) {
        const QChar c = path[k];
        if (c == u'.') {
            path.truncate(k);
            break;
        }
        // A separator met before any dot ends the search, so a dot in a folder name is not taken
        // for an extension: "C:\v1.2\main" gives "C:\v1.2\main.DBG".
        if (c == u'/' || c == u':' || c == u'\\') break;
    }
    return path + QStringLiteral(".DBG");
}

ApplicationSettings::ApplicationSettings(BaseProject* project, Kind kind)
    : QObject(project), project_(project), terminal_(kind == TerminalProgram) {}

ApplicationSettings::ApplicationSettings(BaseProject* project, Kind kind, const IniFile& file, int index)
    : ApplicationSettings(project, kind) {
    // Without a project the defaults stay and the file is not looked at.
    if (project_) Read(file, terminal_ ? 0 : index);
}

// Locks the source's project only, because no other thread can know the new object yet. The build
// state is not copied and starts at 0, and neither project is marked modified. With no Qt parent,
// the caller has to delete the copy.
ApplicationSettings::ApplicationSettings(const ApplicationSettings& source, BaseProject* project)
    : QObject(nullptr), project_(project ? project : source.project_), terminal_(source.terminal_) {
    const auto lock = LockProject(source.project_);
    sourceFile_ = source.sourceFile_;
    includePaths_ = source.includePaths_;
    constants_ = source.constants_;
    imageFile_ = source.imageFile_;
    listingFile_ = source.listingFile_;
    mapFile_ = source.mapFile_;
    appFile_ = source.appFile_;
    exeFile_ = source.exeFile_;
    stackSize_ = source.stackSize_;
    heapSize_ = source.heapSize_;
    noSourceFile_ = source.noSourceFile_;
}

// The returned copy is made before the lock is released at the end of the function, so the caller
// never shares the member with another thread. Without a project there is no lock.
template <typename T>
T ApplicationSettings::Get(const T& member) const {
    const auto lock = LockProject(project_);
    return member;
}

// Comparison, assignment and the modified mark happen under one lock, so a save on another thread
// cannot come between the new value and its mark.
template <typename T>
void ApplicationSettings::Change(T& member, const T& value) {
    const auto lock = LockProject(project_);
    if (member == value) return;
    member = value;
    if (project_) project_->SetModified();
}

QFileInfo ApplicationSettings::SourceFile() const { return Get(sourceFile_); }

void ApplicationSettings::SetSourceFile(const QFileInfo& file) {
    // An empty path names no file: it is the no-source state, as reading an empty SourceFile
    // gives, never a source that a compile would wait on.
    if (file.filePath().isEmpty()) return ClearSourceFile();
    const auto lock = LockProject(project_);
    // In the no-source state the stored path is empty, so a file with a path passes both
    // comparisons and gets stored.
    if (file.filePath() == sourceFile_.filePath()) return;
    // Another spelling of the same existing file is no change, and the stored spelling stays. The
    // exists check is needed because QFileInfo compares canonical paths, which are empty for
    // missing files, so two different missing files could seem equal.
    if (file == sourceFile_ && sourceFile_.exists()) return;
    sourceFile_ = file;
    noSourceFile_ = false;
    if (project_) project_->SetModified();
}

// The empty sourceFile_ and the noSourceFile_ flag are set together; SetSourceFile and Read keep
// them in step too.
void ApplicationSettings::ClearSourceFile() {
    const auto lock = LockProject(project_);
    if (noSourceFile_) return;
    sourceFile_ = QFileInfo();
    noSourceFile_ = true;
    if (project_) project_->SetModified();
}

bool ApplicationSettings::HasSourceFile() const { return !Get(noSourceFile_); }

QString ApplicationSettings::DebugFile() const { return DebugFileName(SourceFile().absoluteFilePath()); }

const QFileInfo* ApplicationSettings::ProjectFile() const { return project_ ? project_->ProjectFile() : nullptr; }

QStringList ApplicationSettings::IncludePaths() const { return Get(includePaths_); }
void ApplicationSettings::SetIncludePaths(const QStringList& paths) { Change(includePaths_, paths); }

// Names come in ascending order, the key order of QMap.
QStringList ApplicationSettings::ConstantNames() const {
    const auto lock = LockProject(project_);
    return constants_.keys();
}

QString ApplicationSettings::ConstantValue(const QString& name) const {
    const auto lock = LockProject(project_);
    const auto found = constants_.constFind(name);
    return found == constants_.cend() ? QString() : *found;
}

QMap<QString, QString> ApplicationSettings::Constants() const { return Get(constants_); }

void ApplicationSettings::SetConstant(const QString& name, const QString& value) {
    const auto lock = LockProject(project_);
    const auto found = constants_.constFind(name);
    // Presence is tested as well as the value, so defining a new name with an empty value still
    // counts as a change.
    if (found != constants_.cend() && *found == value) return;
    constants_.insert(name, value);
    if (project_) project_->SetModified();
}

void ApplicationSettings::RemoveConstant(const QString& name) {
    const auto lock = LockProject(project_);
    // remove returns how many entries went, so an unknown name leaves the project unmodified.
    if (constants_.remove(name) > 0 && project_) project_->SetModified();
}

void ApplicationSettings::ClearConstants() {
    const auto lock = LockProject(project_);
    if (constants_.isEmpty()) return;
    constants_.clear();
    if (project_) project_->SetModified();
}

bool ApplicationSettings::ImageFile() const { return Get(imageFile_); }
void ApplicationSettings::SetImageFile(bool on) { Change(imageFile_, on); }
bool ApplicationSettings::ListingFile() const { return Get(listingFile_); }
void ApplicationSettings::SetListingFile(bool on) { Change(listingFile_, on); }
bool ApplicationSettings::MapFile() const { return Get(mapFile_); }
void ApplicationSettings::SetMapFile(bool on) { Change(mapFile_, on); }
bool ApplicationSettings::AppFile() const { return Get(appFile_); }
void ApplicationSettings::SetAppFile(bool on) { Change(appFile_, on); }
bool ApplicationSettings::ExeFile() const { return Get(exeFile_); }
void ApplicationSettings::SetExeFile(bool on) { Change(exeFile_, on); }
int32_t ApplicationSettings::StackSize() const { return Get(stackSize_); }
void ApplicationSettings::SetStackSize(int32_t size) { Change(stackSize_, size); }
int32_t ApplicationSettings::HeapSize() const { return Get(heapSize_); }
void ApplicationSettings::SetHeapSize(int32_t size) { Change(heapSize_, size); }

bool ApplicationSettings::AppFileApplies() const { return project_ && project_->IsPluvane(); }

bool ApplicationSettings::Write(IniFile& file, int index) const {
    if (!project_) return false;
    IniFileSection& section = file.Section(ApplicationSectionName(index));
    // Removing the key leaves no old path behind, which Read would otherwise take for a source.
    if (noSourceFile_)
        section.RemoveKey(kSourceFile);
    else
        section.SetPath(kSourceFile, sourceFile_.absoluteFilePath());

    // Constants are joined in key order: A with value 1 and B without a value give "A=1;B". Read
    // splits the text at the same characters.
    QStringList entries;
    for (auto entry = constants_.cbegin(); entry != constants_.cend(); ++entry)
        entries.append(entry.value().isEmpty() ? entry.key() : entry.key() + u'=' + entry.value());
    const QString constants = entries.join(u';');
    if (constants.isEmpty())
        section.RemoveKey(kConstants);
    else
        section.SetString(kConstants, constants);

    const QString includes = includePaths_.join(u';');
    if (includes.isEmpty())
        section.RemoveKey(kIncludePath);
    else
        section.SetString(kIncludePath, includes);

    section.SetBool(kImageFile, imageFile_);
    section.SetBool(kListingFile, listingFile_);
    section.SetBool(kMapFile, mapFile_);
    // An option that does not apply loses its key, but appFile_ keeps its value in memory, so
    // switching the target back before a reload brings it back into the file.
    if (!terminal_ && project_->IsPluvane())
        section.SetBool(kAppFile, appFile_);
    else
        section.RemoveKey(kAppFile);
    if (terminal_)
        section.SetBool(kExeFile, exeFile_);
    else
        section.RemoveKey(kExeFile);
    // A negative size means not set, and -1 is the default. Zero is a real value and is written.
    if (stackSize_ >= 0)
        section.SetInt(kStackSize, stackSize_);
    else
        section.RemoveKey(kStackSize);
    if (heapSize_ >= 0)
        section.SetInt(kHeapSize, heapSize_);
    else
        section.RemoveKey(kHeapSize);
    return true;
}

// Fills the members in order, so a value that makes a getter throw leaves those before it already
// changed. The include list is replaced, while constants are added to the map that is there.
bool ApplicationSettings::Read(const IniFile& file, int index) {
    const IniFileSection* section = file.FindSection(ApplicationSectionName(index));
    if (!section) return true;
    const QString source = section->GetPath(kSourceFile);
    noSourceFile_ = source.isEmpty();
    sourceFile_ = QFileInfo(source);

    // Skipping empty parts turns "a;;b;" into a and b, and an empty text into an empty list
    // instead of one empty folder.
    includePaths_ = section->GetString(kIncludePath).split(u';', Qt::SkipEmptyParts);

    for (const QString& part : section->GetString(kConstants).split(u';', Qt::SkipEmptyParts)) {
        // "A=1" gives the pieces "A" and "1", while "B" gives one piece and so no value. Blanks
        // around both are trimmed, and when a name occurs twice the later entry wins.
        const QStringList pieces = part.split(u'=');
        // A constant without a value is defined: an empty, not a null, value.
        QString value = pieces.size() > 1 ? pieces[1].trimmed() : QString();
        // ConstantValue answers null for an undefined name, so a null stored here would look like
        // a missing constant.
        if (value.isNull()) value = QStringLiteral("");
        constants_.insert(pieces[0].trimmed(), value);
    }

    // The flags are read whatever the program's kind or target; Write is where the keys that do
    // not apply are dropped.
    section->GetBool(kImageFile, imageFile_);
    section->GetBool(kListingFile, listingFile_);
    section->GetBool(kMapFile, mapFile_);
    section->GetBool(kAppFile, appFile_);
    section->GetBool(kExeFile, exeFile_);
    section->GetInt(kStackSize, stackSize_);
    section->GetInt(kHeapSize, heapSize_);
    return true;
}

}  // namespace projects
