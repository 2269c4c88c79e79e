/*
 * Keeps one lazily built, process-wide state behind static functions: folders, card readers,
 * configuration catalogue, last dialog folder and installed dialogs. Getters for readers, include
 * folders and catalogue go through Ready, which runs Initialise when needed; the data and examples
 * folders have their own flag and set-up. Each set-up fills its fields under the mutex and then
 * raises an atomic flag, after which those fields are read without locking. The last directory and
 * the dialog pointer stay changeable and are accessed under the mutex. Registry values bypass this
 * state and are read or written on every call.
 */
#include "projects/SvDevEnvironment.h"

#include "cardcomm/PcscReader.h"
#include "compiler/front/VQRegistry.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStandardPaths>

#include <atomic>
#include <stdexcept>

namespace projects {

// ---- Readers ------------------------------------------------------------------------------------

ReaderInfo::ReaderInfo(int number, const QString& name, bool isVirtual, QObject* parent)
    : QObject(parent), number_(number), name_(name), virtual_(isVirtual)
{
    // The display text is fixed here: number 3 without a name gives "COM3", number 201 named
    // "Virtual Reader 201" gives "COM201: Virtual Reader 201".
    text_ = QStringLiteral("COM") + QString::number(number);
    if (!name.isEmpty()) text_ += QStringLiteral(": ") + name;
}

// QObject cannot be copied, so the base starts fresh and only the fields are taken over. This copy
// constructor is what lets ReaderList hold readers by value.
ReaderInfo::ReaderInfo(const ReaderInfo& other)
    : QObject(nullptr), number_(other.number_), name_(other.name_), text_(other.text_),
      virtual_(other.virtual_)
{
}

ReaderInfo& ReaderInfo::operator=(const ReaderInfo& other)
{
    // Only the fields change; the QObject part, with its parent and connections, stays that of the
    // target.
    number_ = other.number_;
    name_ = other.name_;
    text_ = other.text_;
    virtual_ = other.virtual_;
    return *this;
}

PcscReaderSource LibraryPcscReaders()
{
    // The lambdas touch the service only when called, so a failure while listing readers arises
    // inside the try block of BuildReaderLists.
    return {
        [] { return cardcomm::PcscService::Instance().InitReaderList(); },
        [](int index) {
            return QString::fromStdString(cardcomm::PcscService::Instance().ReaderName(index));
        },
    };
}

ReaderLists BuildReaderLists(const PcscReaderSource& pcsc)
{
    ReaderLists lists;
    for (int number = 1; number <= 4; ++number) {
        // Ports get an empty name, so their texts are plain "COM1" to "COM4". They are listed
        // whether or not such a port exists on the machine.
        const ReaderInfo port(number, QString(), false);
        lists.all.append(port);
        lists.physical.append(port);
    }
    int count = 0;
    try {
        count = pcsc.initReaderList();
    } catch (...) {
        count = 0;  // no PC/SC service, no reader or a missing entry point: no PC/SC entries
    }
    // Entry 0 is the default reader, 1..count the readers in the service's order.
    for (int index = 0; count > 0 && index <= count; ++index) {
        const ReaderInfo reader(100 + index, pcsc.readerName(index), false);
        lists.all.append(reader);
        lists.physical.append(reader);
    }
    // Adds four consecutive numbers from first, each appended to its name: 251 gives "Virtual
    // Reader (RF) 251" to "Virtual Reader (RF) 254". They go into the full and the virtual list,
    // never the physical one.
    const auto addSimulated = [&](int first, const QString& name) {
        for (int number = first; number < first + 4; ++number) {
            const ReaderInfo reader(number, name + QString::number(number), true);
            lists.all.append(reader);
            lists.virtualReaders.append(reader);
        }
    };
    addSimulated(201, QStringLiteral("Virtual Reader "));
    addSimulated(251, QStringLiteral("Virtual Reader (RF) "));
    return lists;
}

// ---- The process-wide state ---------------------------------------------------------------------

namespace {

const char16_t* const kKitKey = u"Software\\Velmora\\SelvandorV7";
// Registry strings are read into 522 bytes: at most 260 characters and the terminator.
constexpr uint32_t kRegistryTextBytes = 522;

struct Environment {
    // Guards the set-up, the folders, the last directory and the dialogs. Not recursive: nothing
    // inside the set-up calls an operation that takes it.
    QMutex mutex;
    // Stored with release and loaded with acquire, so a thread that sees true also sees every
    // field written before it, without taking the mutex.
    std::atomic<bool> initialised{false};
    // Separate from initialised because creating the folders writes to disk, which happens only
    // when one of them is asked for.
    std::atomic<bool> foldersReady{false};
    // Written once under the mutex before the matching flag is set, read-only afterwards.
    QDir installDir;
    QList<QDir> includeDirs;
    ReaderLists readers;
    ConfigCatalogue catalogue;
    QDir dataDir;
    QDir examplesDir;
    // Under the mutex.
    QString lastDirectory;
    // Not owned: nothing here deletes it, so the installer must keep the object alive until it is
    // replaced or removed.
    FileDialogs* dialogs = nullptr;
};

Environment& State()
{
    // A function-local static is built on first use, and C++ guarantees that concurrent first
    // calls build it just once.
    static Environment environment;
    return environment;
}

// The environment once set up, else null (after one more attempt).
Environment* Ready()
{
    Environment& state = State();
    // Initialise returns without raising the flag while no application object exists. That is why
    // the flag is loaded again, and why a later call can still succeed.
    if (!state.initialised.load(std::memory_order_acquire)) SvDevEnvironment::Initialise();
    return state.initialised.load(std::memory_order_acquire) ? &state : nullptr;
}

// What the catalogue gives, or an empty result before the set-up.
template <typename Result, typename Read>
Result FromCatalogue(const Read& read)
{
    // Callers must name Result, as it cannot be deduced from the arguments. Result() is null for
    // the pointer getters and an empty list for the others. The read runs without the mutex.
    Environment* state = Ready();
    return state ? read(state->catalogue) : Result();
}

// A REG_SZ value of the kit's key, or an empty text on any failure.
QString ReadRegistryText(const char16_t* name)
{
    try {
        compiler::VQRegistry key(1, kKitKey, true, false);
        // The array holds 261 units, 522 / 2. It starts zero-filled, and fromUtf16 stops at the
        // first zero.
        char16_t buffer[kRegistryTextBytes / sizeof(char16_t)] = {};
        key.ReadString(name, buffer, kRegistryTextBytes);
        return QString::fromUtf16(buffer);
    } catch (...) {
        return {};
    }
}

// A REG_DWORD value of the kit's key, or -1 on any failure.
int ReadRegistryNumber(const char16_t* name)
{
    try {
        compiler::VQRegistry key(1, kKitKey, true, false);
        return static_cast<int>(key.ReadDword(name));
    } catch (...) {
        return -1;
    }
}

QDir MakeExamplesDir(const QDir& dataDir)
{
    QDir examples(dataDir);
    const QString relative = QStringLiteral("Velmora/SelvandorV7/Examples");
    // mkpath creates missing parent folders too and also succeeds when the path already exists. cd
    // moves examples only on success; otherwise the caller gets the data folder.
    if (examples.mkpath(relative) && examples.cd(relative)) return examples;
    return dataDir;
}

QString ReplaceCaption(const QString& pattern, const char* word)
{
    // The word is translated at run time in the SvDevEnvironment context, so "New", "Open" and
    // "Save" need entries there under exactly these texts; without one the English word is used.
    return pattern.arg(SvDevEnvironment::tr(word));
}

FileDialogs& Dialogs()
{
    Environment& state = State();
    // The lock ends on return, before the dialog is shown. Holding it longer would deadlock,
    // because the callers then use LastDirectory and AfterDialog, which take the same mutex.
    QMutexLocker locker(&state.mutex);
    if (!state.dialogs)
        throw std::logic_error("SvDevEnvironment: no file dialogs installed (not implemented "
                               "without the Widgets side)");
    return *state.dialogs;
}

QString AfterDialog(const QString& chosen)
{
    // Cancelling leaves the last directory as it was. Choosing "/work/a.bas" makes it "/work" and
    // returns the full path.
    if (chosen.isEmpty()) return {};
    SvDevEnvironment::SetLastDirectoryFromFile(QFileInfo(chosen));
    return SvDevEnvironment::ToSlashes(chosen);
}

}  // namespace

// ---- Set-up and folders -------------------------------------------------------------------------

void SvDevEnvironment::Initialise()
{
    Environment& state = State();
    QMutexLocker locker(&state.mutex);
    // The mutex already orders this load, so relaxed is enough. Of several threads arriving
    // together, the first does the work and the others leave here. The application object is
    // needed for applicationDirPath below.
    if (state.initialised.load(std::memory_order_relaxed) || !QCoreApplication::instance()) return;
    state.installDir = QDir(QCoreApplication::applicationDirPath());

    // GetVQINC reads the registry without taking the mutex, so calling it under the lock is fine.
    // The environment variable counts only when the registry gives nothing, and empty parts as in
    // "a;;b" are dropped.
    QString include = GetVQINC();
    if (include.isEmpty()) include = qEnvironmentVariable("VQINC");
    for (const QString& part : include.split(u';', Qt::SkipEmptyParts))
        state.includeDirs.append(QDir(part));

    // Unlike VQINC, both sources are used: the registry text comes first, even when empty, and the
    // environment variable is added behind it.
    QStringList extraFolders{ReadRegistryText(u"VQCONFIG")};
    if (qEnvironmentVariableIsSet("VQCONFIG"))
        extraFolders.append(qEnvironmentVariable("VQCONFIG"));
    state.catalogue.FindConfigFiles(state.installDir, extraFolders);
    state.catalogue.BuildConfigLists();

    state.readers = BuildReaderLists(LibraryPcscReaders());
    // Must stay the last step: from here on other threads read the fields above without the lock.
    state.initialised.store(true, std::memory_order_release);
}

bool SvDevEnvironment::IsInitialised()
{
    // Only reports the flag and does not start the set-up, unlike the getters that go through
    // Ready.
    return State().initialised.load(std::memory_order_acquire);
}

QDir SvDevEnvironment::InstallDir()
{
    const Environment* state = Ready();
    return state ? state->installDir : QDir(QString());
}

QList<QDir> SvDevEnvironment::IncludeDirs()
{
    const Environment* state = Ready();
    return state ? state->includeDirs : QList<QDir>();
}

void SvDevEnvironment::InitFolders()
{
    Environment& state = State();
    QMutexLocker locker(&state.mutex);
    if (state.foldersReady.load(std::memory_order_relaxed) || !QCoreApplication::instance()) return;
    // Qt builds this path from the organisation and application names, so both must be set before
    // the first call; the result is then kept for the life of the process.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    state.dataDir = QDir(data);
    // Without a data location (no home folder) nothing is created.
    state.examplesDir = data.isEmpty() ? state.dataDir : MakeExamplesDir(state.dataDir);
    state.foldersReady.store(true, std::memory_order_release);
}

QDir SvDevEnvironment::DataDir()
{
    Environment& state = State();
    // Checked before and after, as in Ready: InitFolders does nothing without an application
    // object, and a later call tries again.
    if (!state.foldersReady.load(std::memory_order_acquire)) InitFolders();
    return state.foldersReady.load(std::memory_order_acquire) ? state.dataDir : QDir(QString());
}

QDir SvDevEnvironment::ExamplesDir()
{
    Environment& state = State();
    if (!state.foldersReady.load(std::memory_order_acquire)) InitFolders();
    return state.foldersReady.load(std::memory_order_acquire) ? state.examplesDir
                                                              : QDir(QString());
}

// ---- Last directory and file dialogs ------------------------------------------------------------

QString SvDevEnvironment::LastDirectory()
{
    Environment& state = State();
    QMutexLocker locker(&state.mutex);
    return state.lastDirectory;
}

void SvDevEnvironment::SetLastDirectory(const QString& path)
{
    Environment& state = State();
    // Converted before locking, so the mutex is held only for the assignment. The path is not
    // checked for existence.
    const QString text = ToSlashes(path);
    QMutexLocker locker(&state.mutex);
    state.lastDirectory = text;
}

void SvDevEnvironment::SetLastDirectory(const QDir& folder)
{
    // A relative folder is made absolute now, so a later change of the working directory does not
    // alter what is stored.
    SetLastDirectory(folder.absolutePath());
}

void SvDevEnvironment::SetLastDirectoryFromFile(const QFileInfo& file)
{
    // isDir asks the file system, so a path that does not exist yet counts as a file: a new
    // "/work/b.bas" gives "/work", while an existing folder "/work" gives itself.
    SetLastDirectory(file.isDir() ? file.absoluteFilePath() : file.absolutePath());
}

void SvDevEnvironment::SetLastDirectoryFromFile(const QFile& file)
{
    SetLastDirectoryFromFile(QFileInfo(file));
}

QString SvDevEnvironment::ToSlashes(const QString& path)
{
    QString text = path;
    // Replaces on every platform, whereas QDir::fromNativeSeparators does so only where the
    // backslash is the native separator.
    text.replace(u'\\', u'/');
    return text;
}

QString SvDevEnvironment::SourceFileFilter()
{
    // Qt splits the filters at ";;" and takes the patterns from the parentheses, so translations
    // must keep both.
    return tr("BASIC Source Files (*.bas *.def *.inc *.key);;Text Files (*.txt);;All Files (*)");
}

QString SvDevEnvironment::SourceFileTitle()
{
    // "%1" stays in the text until a dialog function fills it in, giving for example "Open BASIC
    // Source File".
    return tr("%1 BASIC Source File");
}

QString SvDevEnvironment::SaveDialogStart(const QString& lastDirectory, const QString& proposedName)
{
    if (proposedName.isEmpty()) return lastDirectory;
    // Avoids a doubled separator: "/work" and "/work/" with "a.bas" both give "/work/a.bas".
    const bool separated = lastDirectory.endsWith(u'/') || lastDirectory.endsWith(u'\\');
    return lastDirectory + (separated ? QString() : QStringLiteral("/")) + proposedName;
}

void SvDevEnvironment::SetFileDialogs(FileDialogs* dialogs)
{
    Environment& state = State();
    QMutexLocker locker(&state.mutex);
    state.dialogs = dialogs;
}

QString SvDevEnvironment::NewFileDialog(QObject* parent, const QString& captionPattern,
                                        const QString& filter)
{
    FileDialogs& dialogs = Dialogs();
    // Uses the save dialog because the file to be created need not exist yet; an open dialog
    // normally asks for an existing one.
    return AfterDialog(dialogs.SaveFileName(parent, ReplaceCaption(captionPattern, "New"),
                                            LastDirectory(), filter));
}

QString SvDevEnvironment::OpenFileDialog(QObject* parent, const QString& captionPattern,
                                         const QString& filter)
{
    FileDialogs& dialogs = Dialogs();
    return AfterDialog(dialogs.OpenFileName(parent, ReplaceCaption(captionPattern, "Open"),
                                            LastDirectory(), filter));
}

QString SvDevEnvironment::SaveFileDialog(QObject* parent, const QString& captionPattern,
                                         const QString& filter, const QString& proposedName)
{
    // Fetched first, so missing dialogs raise the exception before any other work is done.
    FileDialogs& dialogs = Dialogs();
    return AfterDialog(dialogs.SaveFileName(parent, ReplaceCaption(captionPattern, "Save"),
                                            SaveDialogStart(LastDirectory(), proposedName),
                                            filter));
}

// ---- Registry values ----------------------------------------------------------------------------

QString SvDevEnvironment::GetVQINC()
{
    return ReadRegistryText(u"VQINC");
}

bool SvDevEnvironment::SetVQINC(const QString& text)
{
    compiler::VQRegistry key(1, kKitKey, true, true);
    // An empty text removes the value, so the next process falls back to the VQINC environment
    // variable. GetVQINC shows a change at once, while IncludeDirs keeps the folders read at
    // set-up.
    if (text.isEmpty()) return key.DeleteValue(u"VQINC");
    return key.WriteString(u"VQINC", reinterpret_cast<const char16_t*>(text.utf16()));
}

int SvDevEnvironment::GetVQPORT()
{
    return ReadRegistryNumber(u"VQPORT");
}

bool SvDevEnvironment::SetVQPORT(int value)
{
    compiler::VQRegistry key(1, kKitKey, true, true);
    // A negative value survives the round trip: -1 is stored as 0xFFFFFFFF and read back as -1,
    // which is also the result of a failed read.
    return key.WriteDword(u"VQPORT", static_cast<uint32_t>(value));
}

int SvDevEnvironment::GetVQZOOM()
{
    return ReadRegistryNumber(u"VQZOOM");
}

bool SvDevEnvironment::SetVQZOOM(int value)
{
    compiler::VQRegistry key(1, kKitKey, true, true);
    return key.WriteDword(u"VQZOOM", static_cast<uint32_t>(value));
}

// ---- Readers ------------------------------------------------------------------------------------

ReaderList SvDevEnvironment::PhysicalReaders()
{
    const Environment* state = Ready();
    // The caller gets its own list, so changing it leaves the environment's readers untouched.
    return state ? state->readers.physical : ReaderList();
}

ReaderList SvDevEnvironment::VirtualReaders()
{
    const Environment* state = Ready();
    return state ? state->readers.virtualReaders : ReaderList();
}

ReaderList SvDevEnvironment::AllReaders()
{
    const Environment* state = Ready();
    return state ? state->readers.all : ReaderList();
}

// ---- Catalogue ----------------------------------------------------------------------------------

QFileInfoList SvDevEnvironment::ConfigFiles()
{
    return FromCatalogue<QFileInfoList>([&](ConfigCatalogue& c) { return c.ConfigFiles(); });
}

const SelvandorConfig* SvDevEnvironment::TerminalConfig()
{
    // Null before the set-up, so callers must check the pointer before using it.
    return FromCatalogue<const SelvandorConfig*>(
        [&](ConfigCatalogue& c) { return c.TerminalConfig(); });
}

ConfigList SvDevEnvironment::AllConfigs()
{
    return FromCatalogue<ConfigList>([&](ConfigCatalogue& c) { return c.AllConfigs(); });
}

ConfigList SvDevEnvironment::LumetConfigs()
{
    return FromCatalogue<ConfigList>([&](ConfigCatalogue& c) { return c.LumetConfigs(); });
}

ConfigList SvDevEnvironment::AmbrelConfigs()
{
    return FromCatalogue<ConfigList>([&](ConfigCatalogue& c) { return c.AmbrelConfigs(); });
}

ConfigList SvDevEnvironment::SorvikConfigs()
{
    return FromCatalogue<ConfigList>([&](ConfigCatalogue& c) { return c.SorvikConfigs(); });
}

ConfigList SvDevEnvironment::PluvaneConfigs()
{
    return FromCatalogue<ConfigList>([&](ConfigCatalogue& c) { return c.PluvaneConfigs(); });
}

SelvandorConfigTree* SvDevEnvironment::LumetTree()
{
    return FromCatalogue<SelvandorConfigTree*>([&](ConfigCatalogue& c) { return c.LumetTree(); });
}

SelvandorConfigTree* SvDevEnvironment::AmbrelTree()
{
    return FromCatalogue<SelvandorConfigTree*>([&](ConfigCatalogue& c) { return c.AmbrelTree(); });
}

SelvandorConfigTree* SvDevEnvironment::SorvikTree()
{
    return FromCatalogue<SelvandorConfigTree*>([&](ConfigCatalogue& c) { return c.SorvikTree(); });
}

SelvandorConfigTree* SvDevEnvironment::PluvaneTree()
{
    return FromCatalogue<SelvandorConfigTree*>([&](ConfigCatalogue& c) { return c.PluvaneTree(); });
}

QList<SelvandorConfigTree*> SvDevEnvironment::ConfigTrees()
{
    return FromCatalogue<QList<SelvandorConfigTree*>>(
        [&](ConfigCatalogue& c) { return c.ConfigTrees(); });
}

SelvandorConfigTree* SvDevEnvironment::FindTree(int configType)
{
    // The arguments are captured by reference, which is sound because FromCatalogue runs the
    // lambda before it returns.
    return FromCatalogue<SelvandorConfigTree*>(
        [&](ConfigCatalogue& c) { return c.FindTree(configType); });
}

const ConfigList* SvDevEnvironment::FindVersion(int configType, const QString& versionKey)
{
    return FromCatalogue<const ConfigList*>(
        [&](ConfigCatalogue& c) { return c.FindVersion(configType, versionKey); });
}

const SelvandorConfig* SvDevEnvironment::FindConfig(int configType, const QString& versionKey,
                                                    const QString& revision)
{
    return FromCatalogue<const SelvandorConfig*>(
        [&](ConfigCatalogue& c) { return c.FindConfig(configType, versionKey, revision); });
}

const SelvandorConfig* SvDevEnvironment::FindBuiltInConfig(const QString& name)
{
    return FromCatalogue<const SelvandorConfig*>(
        [&](ConfigCatalogue& c) { return c.FindBuiltInConfig(name); });
}

const SelvandorConfig* SvDevEnvironment::FindFileConfig(const QFileInfo& file)
{
    // As with the other lookups, the catalogue's answer is passed on unchanged; null can also mean
    // that the set-up has not happened, which IsInitialised tells apart.
    return FromCatalogue<const SelvandorConfig*>(
        [&](ConfigCatalogue& c) { return c.FindFileConfig(file); });
}

}  // namespace projects
