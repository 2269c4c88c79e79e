/*
 * Keeps a card project's settings and list of applications, and moves them to and from an INI
 * file. ReadIni resets the project, then has one helper after another fill it from a section of
 * the file; the target comes first because the application reader asks ConfigType how many
 * applications to expect. WriteIni goes the other way and clears old sections, so that stale
 * entries are not read back. The project lock guards the applications and plain settings and is
 * taken again by nested calls, so it must be re-entrant. The saved card memory has its own mutex,
 * which is not.
 */
#include "projects/CardProject.h"

#include <QCoreApplication>
#include <QDir>

#include "projects/ApplicationSettings.h"
#include "projects/DebuggerSettings.h"
#include "projects/IniFile.h"
#include "projects/SvDevEnvironment.h"

namespace projects {

namespace {

// Section and key names are shared by the readers and WriteIni, so changing one of them makes
// existing project files lose that entry on reading.
const QString kSelvandor = QStringLiteral("Selvandor");
const QString kCardType = QStringLiteral("CardType");
const QString kConfigFile = QStringLiteral("ConfigFile");
const QString kPluvanConfigFile = QStringLiteral("PluvanConfigFile");
const QString kCompiler = QStringLiteral("Compiler");
const QString kState = QStringLiteral("State");
const QString kCardReader = QStringLiteral("Card Reader");
const QString kDownload = QStringLiteral("Download");
const QString kEeprom = QStringLiteral("EEPROM");
// The order follows SelvandorState, shifted by one: index 0 is state 1 and index 3 is state 4.
// ReadState and WriteIni both rely on this.
const QString kStateWords[] = {QStringLiteral("Load"), QStringLiteral("Pers"), QStringLiteral("Test"),
                               QStringLiteral("Run")};

}  // namespace

void SetDefaultCardTarget(BaseProject& project) {
    const SelvandorConfig* target = nullptr;
    try {
        const SelvandorConfigTree* tree = SvDevEnvironment::FindTree(ctSorvik);
        const QStringList keys = tree ? tree->Keys() : QStringList();
        if (!keys.isEmpty()) {
            // Starts from the first key as a fallback, then lets the preferred versions replace it
            // in the order given. With the keys VQ5.5 and VQ7.5 the loop stops at VQ7.5.
            QString key = keys.first();
            for (const char* preferred : {"VQ7.4", "VQ7.5", "VQ5.5"}) {
                if (keys.contains(QLatin1String(preferred))) {
                    key = QLatin1String(preferred);
                    break;
                }
            }
            const ConfigList* configs = tree->Find(key);
            // The last entry of the list supplies the revision; a missing or empty list gives a
            // null revision to FindConfig.
            const QString revision = configs && !configs->isEmpty() ? configs->last()->Revision() : QString();
            target = SvDevEnvironment::FindConfig(ctSorvik, key, revision);
        } else {
            target = SvDevEnvironment::FindConfig(ctAmbrel, QStringLiteral("VQ3.9"), QString());
        }
    } catch (...) {
        // Without an environment the project starts without target.
        target = nullptr;
    }
    project.SetTarget(target);
}

CardProject::CardProject(QObject* parent) : BaseProject(parent) {
    // The target is set before the first application is made, and a new project starts with
    // exactly one application.
    SetDefaultCardTarget(*this);
    applications_.append(new ApplicationSettings(this, ApplicationSettings::CardApplication));
}

CardProject::CardProject(const QFileInfo& projectFile, QObject* parent) : BaseProject(projectFile, parent) {
    SetDefaultCardTarget(*this);
    applications_.append(new ApplicationSettings(this, ApplicationSettings::CardApplication));
}

// The list holds raw pointers that the project owns. They are deleted here, while the project's
// members and base class still exist, since each application was constructed with a pointer to the
// project.
CardProject::~CardProject() { DeleteApplications(); }

void CardProject::DeleteApplications() {
    // Reset calls this with the project lock already held, so the lock is taken twice on the same
    // thread.
    const auto lock = LockProject(this);
    qDeleteAll(applications_);
    applications_.clear();
}

QString CardProject::FileFilter() { return QCoreApplication::translate("CardProject", "Selvandor (*.vqc)"); }

QString CardProject::CaptionFormat() { return QCoreApplication::translate("CardProject", "%1 Selvandor"); }

// The result still holds the "%1" of CaptionFormat for the caller to fill in, as in "%1 Selvandor
// (Source File: purse.c)".
QString CardProject::GetCaption() const {
    const auto lock = LockProject(this);
    QString caption = CaptionFormat();
    // Just the first application is looked at. If it has no source file, the caption names none,
    // even when a later application has one.
    if (!applications_.isEmpty() && applications_.first()->HasSourceFile()) {
        caption += applications_.size() == 1 ? QCoreApplication::translate("CardProject", " (Source File: ")
                                             : QCoreApplication::translate("CardProject", " (First Source File: ");
        caption += applications_.first()->SourceFile().fileName() + u')';
    }
    return caption;
}

// Takes the first application that has a source file, which need not be the first in the list.
// Only the last suffix is replaced: "purse.v2.src" gives "purse.v2.vqc". Without a source file the
// result is a null string.
QString CardProject::ProposedFileName() const {
    const auto lock = LockProject(this);
    for (const ApplicationSettings* settings : applications_)
        if (settings->HasSourceFile()) return settings->SourceFile().completeBaseName() + QStringLiteral(".vqc");
    return {};
}

// Leaves the application list empty, unlike the constructors, so whoever calls this has to add
// applications afterwards, as ReadIni does through ReadApplications.
void CardProject::Reset() {
    {
        const auto lock = LockProject(this);
        DeleteApplications();
        // These values repeat the member initializers in the class and have to be kept equal to
        // them, or a reset project would differ from a new one.
        cardState_ = stateTest;
        virtualReader_ = 201;
        physicalReader_ = 100;
        noStateWarning_ = false;
        BaseProject::Reset();
    }
}

int CardProject::ApplicationCount() const {
    const auto lock = LockProject(this);
    return int(applications_.size());
}

// The lock covers the lookup, not the use of the result. The project keeps ownership, and the
// pointer dangles once RemoveApplication or Reset has deleted that application.
ApplicationSettings* CardProject::Application(int index) const {
    const auto lock = LockProject(this);
    return index >= 0 && index < applications_.size() ? applications_[index] : nullptr;
}

ApplicationSettings* CardProject::AddApplication() {
    const auto lock = LockProject(this);
    auto* settings = new ApplicationSettings(this, ApplicationSettings::CardApplication);
    applications_.append(settings);
    SetModified();
    return settings;
}

// An index out of range is ignored and does not mark the project modified. Otherwise the entry
// leaves the list and is deleted, so pointers to it become invalid and later applications move
// down by one index.
void CardProject::RemoveApplication(int index) {
    const auto lock = LockProject(this);
    if (index < 0 || index >= applications_.size()) return;
    delete applications_.takeAt(index);
    SetModified();
}

// The application ends up at index `to` and those between shift by one: moving 0 to 2 in a, b, c
// gives b, c, a. Equal or invalid indexes change nothing.
void CardProject::MoveApplication(int from, int to) {
    const auto lock = LockProject(this);
    if (from == to || from < 0 || to < 0 || from >= applications_.size() || to >= applications_.size()) return;
    applications_.move(from, to);
    SetModified();
}

// The cast just satisfies the list's element type; the pointer is compared and not dereferenced.
// An unknown or removed application gives -1.
int CardProject::IndexOfApplication(const ApplicationSettings* settings) const {
    const auto lock = LockProject(this);
    return int(applications_.indexOf(const_cast<ApplicationSettings*>(settings)));
}

// Generates a locked getter and setter for a plain member. Setting the present value again does
// not mark the project modified. Values are not range-checked: a card state of 9 is stored, and
// WriteIni then leaves the State entry out.
#define PROJECT_VALUE(Getter, Setter, member, Type) \
    Type CardProject::Getter() const {               \
        const auto lock = LockProject(this);         \
        return member;                               \
    }                                                \
    void CardProject::Setter(Type value) {           \
        const auto lock = LockProject(this);         \
        if (member == value) return;                 \
        member = value;                              \
        SetModified();                               \
    }

PROJECT_VALUE(CardState, SetCardState, cardState_, int)
PROJECT_VALUE(VirtualReader, SetVirtualReader, virtualReader_, int)
PROJECT_VALUE(ComPort, SetComPort, physicalReader_, int)
PROJECT_VALUE(NoStateWarning, SetNoStateWarning, noStateWarning_, bool)

#undef PROJECT_VALUE

void CardProject::GetEeprom(uint32_t& startCrc, uint32_t& maskCrc, QByteArray& bytes) const {
    // One lock spans all three copies, so the CRCs and the bytes belong to the same SetEeprom
    // call.
    const QMutexLocker lock(&eepromMutex_);
    startCrc = startCrc_;
    maskCrc = maskCrc_;
    bytes = eeprom_;
}

void CardProject::SetEeprom(uint32_t startCrc, uint32_t maskCrc, const QByteArray& bytes) {
    {
        const QMutexLocker lock(&eepromMutex_);
        if (bytes == eeprom_) return;
        startCrc_ = startCrc;
        maskCrc_ = maskCrc;
        eeprom_ = bytes;
    }
    // Called after the mutex is released. The mutex is not recursive, so anything reached from
    // here that reads the saved memory would otherwise deadlock.
    SetModified();
}

void CardProject::ClearEeprom() {
    const QMutexLocker lock(&eepromMutex_);
    eeprom_.clear();
}

// ctInvalid stands for a project without target; ReadApplications reports failure for it.
ConfigTypeEnum CardProject::ConfigType() const {
    const SelvandorConfig* target = Target();
    return target ? target->ConfigType() : ctInvalid;
}

bool CardProject::IsPluvane() const { return ConfigType() == ctPluvane; }

// A project without target counts as built-in, the same choice WriteIni makes when it writes a
// CardType instead of a path.
bool CardProject::IsBuiltInTarget() const {
    const SelvandorConfig* target = Target();
    return !target || target->IsBuiltInType();
}

QString CardProject::TargetShortName() const {
    const SelvandorConfig* target = Target();
    return target ? target->ShortName() : QString();
}

QString CardProject::TargetVersionKey() const {
    const SelvandorConfig* target = Target();
    return target ? target->VersionKey() : QString();
}

const QFileInfo* CardProject::TargetConfigFile() const {
    const SelvandorConfig* target = Target();
    return target ? target->ConfigFile() : nullptr;
}

// Returns false before touching anything if the project has no file. After that, a false result
// still leaves behind whatever could be read, because the helpers run regardless of each other's
// outcome.
bool CardProject::ReadIni(IniFile& file) {
    const auto lock = LockProject(this);
    const QFileInfo* titled = ProjectFile();
    if (!titled) return false;
    // A copy, because Reset runs next and the pointer refers to the project's own record of its
    // file.
    const QFileInfo projectFile = *titled;
    Reset();
    // Puts the file name back on every way out, exceptions included. It is declared after the lock
    // and so destroyed before it, which means the name is restored while the project is still
    // locked.
    struct Restore {
        CardProject* project;
        QFileInfo file;
        ~Restore() { project->RestoreProjectFile(file); }
    } restore{this, projectFile};

    SetDebuggerSettings(new DebuggerSettings(this, file));
    // Each result goes into its own variable; joining the calls with && would skip the remaining
    // sections after the first failure.
    const bool target = ReadTarget(file);
    const bool state = ReadState(file);
    const bool readers = ReadReaders(file);
    const bool download = ReadDownload(file);
    const bool memory = ReadSavedMemory(file);
    bool result = state && readers && download && memory ? target : false;
    // Runs last because it depends on the target, and runs even after a failure so that the
    // applications are still loaded.
    if (!ReadApplications(file)) result = false;
    return result;
}

// No section, or a section without any of the keys, keeps the present target and counts as
// success.
bool CardProject::ReadTarget(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kSelvandor);
    if (!section) return true;
    const bool hasCardType = section->contains(kCardType);
    const bool hasConfigFile = section->contains(kConfigFile);
    const bool hasPluvane = section->contains(kPluvanConfigFile);
    // The keys exclude each other. CardType together with ConfigFile adds up to 2, and the read
    // fails rather than picking one.
    if (int(hasCardType) + int(hasConfigFile) + int(hasPluvane) > 1) return false;
    if (hasCardType) return SetTargetByName(section->GetString(kCardType), true);
    if (hasConfigFile) return SetTargetByName(section->GetString(kConfigFile), false);
    if (hasPluvane) return SetTargetByName(section->GetString(kPluvanConfigFile), false);
    return true;
}

// A null text keeps the state set by Reset. Otherwise case and outer blanks are ignored: " test "
// becomes "TEST", matches index 2 and gives state 3. An unknown word fails and leaves the state
// alone.
bool CardProject::ReadState(const IniFile& file) {
    const QString text = file.GetString(kCompiler, kState);
    if (text.isNull()) return true;
    const QString word = text.toUpper().trimmed();
    for (int k = 0; k < 4; ++k) {
        if (word == kStateWords[k].toUpper()) {
            cardState_ = k + 1;
            return true;
        }
    }
    return false;
}

// The results of GetInt are not looked at, so an unusable entry does not make the whole read fail.
bool CardProject::ReadReaders(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kCardReader);
    if (!section) return true;
    section->GetInt(QStringLiteral("VirtualReader"), virtualReader_);
    section->GetInt(QStringLiteral("PhysicalReader"), physicalReader_);
    return true;
}

bool CardProject::ReadDownload(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kDownload);
    if (section) section->GetBool(QStringLiteral("NoStateWarning"), noStateWarning_);
    return true;
}

bool CardProject::ReadSavedMemory(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kEeprom);
    uint32_t startCrc = 0, maskCrc = 0;
    QByteArray bytes;
    bool haveStart = false, haveMask = false;
    if (section) {
        haveStart = section->GetUInt(QStringLiteral("StartCRC"), startCrc);
        haveMask = section->GetUInt(QStringLiteral("MaskCRC"), maskCrc);
        section->GetBinary(bytes);
    }
    // Parsing is done into locals first, so the mutex is held just for the assignments. The bytes
    // are replaced even without a section, which empties the memory left from before; a CRC
    // changes only if the file has it.
    const QMutexLocker lock(&eepromMutex_);
    if (haveStart) startCrc_ = startCrc;
    if (haveMask) maskCrc_ = maskCrc;
    eeprom_ = bytes;
    return true;
}

bool CardProject::ReadApplications(const IniFile& file) {
    const ConfigTypeEnum type = ConfigType();
    if (type == ctPluvane) {
        // Sections are numbered from 1 and reading stops at the first gap: with 1, 2 and 4
        // present, 4 is not read.
        for (int index = 1; file.FindSection(ApplicationSectionName(index)); ++index)
            applications_.append(new ApplicationSettings(this, ApplicationSettings::CardApplication, file, index));
        return !applications_.isEmpty();
    }
    const bool haveCompiler = file.FindSection(kCompiler) != nullptr;
    // Index 0 stands for the single application of an ordinary card. It is added before the checks
    // below, so a failed read still leaves one application to work with.
    applications_.append(new ApplicationSettings(this, ApplicationSettings::CardApplication, file, 0));
    if (type == ctInvalid || type == ctTerminal) return false;
    return haveCompiler;
}

bool CardProject::WriteIni(IniFile& file) {
    const auto lock = LockProject(this);
    if (DebuggerSettings* watches = GetDebuggerSettings()) watches->Write(file);

    // Dropping the section first removes the key of the former target. Two kinds of key side by
    // side would make ReadTarget fail.
    file.RemoveSection(kSelvandor);
    IniFileSection& selvandor = file.Section(kSelvandor);
    const SelvandorConfig* target = Target();
    if (!target || target->IsBuiltInType() || !target->ConfigFile()) {
        selvandor.SetString(kCardType, TargetVersionKey());
    } else {
        // The path is stored relative to the install folder and with forward slashes.
        QString path = SvDevEnvironment::InstallDir().relativeFilePath(target->ConfigFile()->absoluteFilePath());
        path.replace(u'\\', u'/');
        selvandor.SetString(IsPluvane() ? kPluvanConfigFile : kConfigFile, path);
    }

    // Has to precede writing the state, which lives in this section. State 3 is written as
    // kStateWords[2], "Test"; a state outside 1 to 4 gets no entry, and ReadState then keeps the
    // default.
    file.RemoveSection(kCompiler);
    if (cardState_ >= 1 && cardState_ <= 4) file.SetString(kCompiler, kState, kStateWords[cardState_ - 1]);

    IniFileSection& readers = file.Section(kCardReader);
    readers.SetInt(QStringLiteral("VirtualReader"), virtualReader_);
    readers.SetInt(QStringLiteral("PhysicalReader"), physicalReader_);

    // The section exists only while the flag is set; its absence reads back as false, the value
    // Reset gives.
    if (noStateWarning_)
        file.SetBool(kDownload, QStringLiteral("NoStateWarning"), true);
    else
        file.RemoveSection(kDownload);

    {
        // The memory mutex is taken inside the project lock here and in ReadSavedMemory. Code that
        // took them in the opposite order could deadlock against a save.
        const QMutexLocker memoryLock(&eepromMutex_);
        if (eeprom_.isEmpty()) {
            file.RemoveSection(kEeprom);
        } else {
            IniFileSection& memory = file.Section(kEeprom);
            memory.SetUInt(QStringLiteral("StartCRC"), startCrc_);
            memory.SetUInt(QStringLiteral("MaskCRC"), maskCrc_);
            memory.SetBinary(eeprom_.constData(), eeprom_.size());
        }
    }

    if (!IsPluvane()) {
        // AddApplication takes the project lock again and marks the project modified, so saving an
        // empty project gives it an application.
        if (applications_.isEmpty()) AddApplication();
        applications_.first()->Write(file, 0);
    } else {
        const int count = int(applications_.size());
        for (int i = 1; i <= count; ++i) {
            file.RemoveSection(ApplicationSectionName(i));
            applications_[i - 1]->Write(file, i);
        }
        // Removes what is left from a longer list. With 2 applications and old sections 1 to 4,
        // sections 3 and 4 go; otherwise ReadApplications would bring the removed applications
        // back.
        for (int i = count + 1; file.FindSection(ApplicationSectionName(i)); ++i)
            file.RemoveSection(ApplicationSectionName(i));
    }
    return true;
}

}  // namespace projects
