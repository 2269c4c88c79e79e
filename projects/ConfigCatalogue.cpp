/*
 * Gathers the compiler's built-in card configurations and those found as files, and looks them up
 * by family, version and revision. FindConfigFiles lists the candidate files, then
 * BuildConfigLists turns them into configurations, sorts them and fills the trees; no tree is
 * offered before that. The catalogue owns the configurations, while lists and trees hold plain
 * pointers to them. Later additions come from FindFileConfig alone, which keeps them in a separate
 * store under its own lock.
 */
#include "projects/ConfigCatalogue.h"

namespace projects {

SelvandorConfigTree::SelvandorConfigTree(const QString& familyName, int configType,
                                         QObject* parent)
    : QObject(parent), familyName_(familyName), configType_(configType)
{
}

// The map is copied under the other tree's lock, but it holds shared pointers: adding to a version
// that existed at the copy shows in both trees, while a new version stays in the tree that
// received it.
SelvandorConfigTree::SelvandorConfigTree(const SelvandorConfigTree& other)
    : QObject(nullptr), familyName_(other.familyName_), configType_(other.configType_)
{
    QMutexLocker locker(&other.lock_);
    versions_ = other.versions_;
}

void SelvandorConfigTree::Add(const SelvandorConfig* config)
{
    if (!config) return;
    QMutexLocker locker(&lock_);
    auto& list = versions_[config->VersionKey()];
    if (!list) list = std::make_shared<ConfigList>();
    list->append(config);
}

void SelvandorConfigTree::AddAll(const ConfigList& configs)
{
    for (const SelvandorConfig* config : configs) Add(config);
}

QStringList SelvandorConfigTree::Keys() const
{
    QMutexLocker locker(&lock_);
    return versions_.keys();
}

// The lock covers the lookup only. The caller reads the returned list without it, so nothing may
// be added to the tree while such a pointer is in use.
const ConfigList* SelvandorConfigTree::Find(const QString& versionKey) const
{
    QMutexLocker locker(&lock_);
    const auto it = versions_.constFind(versionKey);
    return it == versions_.constEnd() ? nullptr : it.value().get();
}

ConfigCatalogue::ConfigCatalogue()
    : lumetTree_(std::make_unique<SelvandorConfigTree>(QStringLiteral("Lumet Selvandor"), ctLumet)),
      ambrelTree_(
          std::make_unique<SelvandorConfigTree>(QStringLiteral("Ambrel Selvandor"), ctAmbrel)),
      sorvikTree_(
          std::make_unique<SelvandorConfigTree>(QStringLiteral("Sorvik Selvandor"), ctSorvik)),
      pluvaneTree_(
          std::make_unique<SelvandorConfigTree>(QStringLiteral("Pluvane Selvandor"), ctPluvane))
{
}

ConfigCatalogue::~ConfigCatalogue() = default;

void ConfigCatalogue::FindConfigFiles(const QDir& installDir, const QStringList& extraFolderTexts)
{
    folders_.clear();
    configFiles_.clear();
    // These three go in without an existence test; a missing one yields no files and its empty
    // canonical path never matches a folder below.
    for (const char* name : {"Amb", "Sor", "Pluvan"})
        folders_.append(QDir(installDir.filePath(QString::fromLatin1(name))));
    for (const QString& text : extraFolderTexts) {
        for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
            const QDir folder(part);
            const QString canonical = folder.canonicalPath();  // empty when it does not exist
            // exists() also rejects a path that names a plain file, whose canonical path is not
            // empty.
            if (canonical.isEmpty() || !folder.exists()) continue;
            bool known = false;
            for (const QDir& listed : std::as_const(folders_))
                known = known || listed.canonicalPath() == canonical;
            if (!known) folders_.append(folder);
        }
    }
    // Files only (hidden ones left out); the name filters match without regard to case.
    const QStringList filters{QStringLiteral("*.mcf"), QStringLiteral("*.vqf")};
    for (const QDir& folder : std::as_const(folders_))
        configFiles_ += folder.entryInfoList(filters, QDir::Files, QDir::Unsorted);
}

// The returned pointer stays valid when the vector grows, since only the unique pointers move, not
// the configurations.
const SelvandorConfig* ConfigCatalogue::Keep(std::unique_ptr<SelvandorConfig> config)
{
    owned_.push_back(std::move(config));
    return owned_.back().get();
}

// Runs once, after FindConfigFiles: lists and trees are appended to without being cleared, so a
// second run would enter the configurations again.
void ConfigCatalogue::BuildConfigLists()
{
    terminal_ = Keep(std::make_unique<BuiltInSelvandorConfig>());
    for (const auto& [major, minor] : BuiltInSelvandorConfig::BuiltInVersions()) {
        const SelvandorConfig* config =
            Keep(std::make_unique<BuiltInSelvandorConfig>(major, minor));
        (config->ConfigType() == ctLumet ? lumet_ : ambrel_).append(config);
    }
    for (const QFileInfo& file : std::as_const(configFiles_)) {
        auto config = std::make_unique<FileSelvandorConfig>(file);
        ConfigList* list = nullptr;
        switch (config->ConfigType()) {
        case ctLumet: list = &lumet_; break;
        case ctAmbrel: list = &ambrel_; break;
        case ctSorvik: list = &sorvik_; break;
        case ctPluvane: list = &pluvane_; break;
        default: break;  // a name outside the grammar is dropped
        }
        // Without a list the configuration is not kept and is destroyed at the end of this pass.
        if (list) list->append(Keep(std::move(config)));
    }
    // Sorting comes before filling the trees, whose version lists take over this order; it decides
    // which entry FindConfig meets first.
    for (ConfigList* list : {&lumet_, &ambrel_, &sorvik_, &pluvane_}) SortConfigs(*list);
    all_ = lumet_ + ambrel_ + sorvik_ + pluvane_;
    all_.append(terminal_);
    SortConfigs(all_);
    lumetTree_->AddAll(lumet_);
    ambrelTree_->AddAll(ambrel_);
    sorvikTree_->AddAll(sorvik_);
    pluvaneTree_->AddAll(pluvane_);
    // Lumet is left out, so FindTree, FindVersion and FindConfig give null for ctLumet although
    // its tree is filled.
    offered_ = {ambrelTree_.get(), sorvikTree_.get(), pluvaneTree_.get()};
}

SelvandorConfigTree* ConfigCatalogue::FindTree(int configType) const
{
    for (SelvandorConfigTree* tree : offered_)
        if (tree->ConfigType() == configType) return tree;
    return nullptr;
}

const ConfigList* ConfigCatalogue::FindVersion(int configType, const QString& versionKey) const
{
    const SelvandorConfigTree* tree = FindTree(configType);
    return tree ? tree->Find(versionKey) : nullptr;
}

const SelvandorConfig* ConfigCatalogue::FindConfig(int configType, const QString& versionKey,
                                                   const QString& revision) const
{
    const ConfigList* list = FindVersion(configType, versionKey);
    if (!list) return nullptr;
    for (const SelvandorConfig* config : *list)
        if (config->Revision() == revision) return config;
    return nullptr;
}

// For example, "vq3.9" becomes "VQ3.9", then "3.9", and splits into 3 and 9. The parts are
// compared as numbers, so "3.09" finds the same configuration, while "3.10" asks for minor version
// 10.
const SelvandorConfig* ConfigCatalogue::FindBuiltInConfig(const QString& name) const
{
    if (name.isEmpty()) return terminal_;
    QString text = name.toUpper();
    if (text.startsWith(u"VQ")) text.remove(0, 2);
    const QStringList parts = text.split(u'.');
    if (parts.size() != 2) return nullptr;
    int numbers[2];
    for (int i = 0; i < 2; ++i) {
        // Plain decimal digits only, few enough to fit.
        const QString& part = parts[i];
        // Nine digits reach 999999999 at most, which fits a 32-bit int, so toInt cannot overflow.
        if (part.isEmpty() || part.size() > 9) return nullptr;
        for (QChar c : part)
            if (c < u'0' || c > u'9') return nullptr;
        numbers[i] = part.toInt();
    }
    for (const SelvandorConfig* config : all_)
        if (config->IsBuiltInType() && config->MajorVersion() == numbers[0] &&
            config->MinorVersion() == numbers[1])
            return config;
    return nullptr;
}

// Tries the same file in the catalogue, then a catalogued configuration that compares equal, then
// the extras made earlier, and only then tests the file itself. A path that no longer exists can
// therefore still resolve, and a file once added gives the same pointer again.
const SelvandorConfig* ConfigCatalogue::FindFileConfig(const QFileInfo& file)
{
    // One caller at a time: comparing file information fills its caches, so the catalogued
    // configurations' file information is not shared between threads without the lock.
    QMutexLocker locker(&extraLock_);
    for (const SelvandorConfig* config : std::as_const(all_))
        if (config->ConfigFile() && *config->ConfigFile() == file) return config;
    auto made = std::make_unique<FileSelvandorConfig>(file);
    for (const SelvandorConfig* config : std::as_const(all_))
        if (SelvandorConfig::Compare(config, made.get()) == 0) return config;
    for (const auto& config : extra_)
        if (*config->ConfigFile() == file) return config.get();
    if (!file.exists() || !file.isFile() || !file.isReadable()) return nullptr;
    extra_.push_back(std::move(made));
    return extra_.back().get();
}

}  // namespace projects
