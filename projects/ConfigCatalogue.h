// The catalogue of card configurations: the terminal, the configurations built into the compiler
// and the configuration files found in the kit's folders "Amb", "Sor" and "Pluvan" below the
// install folder and in the folders that VQCONFIG names (registry value, then environment
// variable). SvDevEnvironment builds one catalogue per process; tests build their own over a
// folder tree of their own.
//
// A catalogue is built once and only read afterwards; its configurations live as long as the
// catalogue. Only the extra file configurations (files outside the catalogue that a project
// names) grow later, under the catalogue's lock.
#pragma once

#include "projects/SelvandorConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace projects {

using ConfigList = QList<const SelvandorConfig*>;

// The configurations of one family grouped by version key (case-sensitive key order). The tree
// owns its per-version lists, never the configurations.
class SelvandorConfigTree : public QObject {
    Q_OBJECT
public:
    SelvandorConfigTree(const QString& familyName, int configType, QObject* parent = nullptr);
    // The family, type and versions of another tree; the per-version lists are shared with it.
    SelvandorConfigTree(const SelvandorConfigTree& other);

    // Appends the configuration to its version's list (a null pointer is ignored).
    void Add(const SelvandorConfig* config);
    void AddAll(const ConfigList& configs);
    // The version keys in key order.
    QStringList Keys() const;
    // The version's list, or null. Takes no lock: trees are not changed once built.
    const ConfigList* Find(const QString& versionKey) const;

    QString FamilyName() const { return familyName_; }
    int ConfigType() const { return configType_; }

private:
    mutable QRecursiveMutex lock_;
    QMap<QString, std::shared_ptr<ConfigList>> versions_;
    QString familyName_;
    int configType_;
};

class ConfigCatalogue {
public:
    ConfigCatalogue();
    ~ConfigCatalogue();
    ConfigCatalogue(const ConfigCatalogue&) = delete;
    ConfigCatalogue& operator=(const ConfigCatalogue&) = delete;

    // The folders searched: "Amb", "Sor", "Pluvan" below installDir (whether they exist or not),
    // then each existing folder of the ";"-separated texts (empty parts dropped) whose canonical
    // path is not yet in the list. Then the *.mcf and *.vqf files of each folder, unsorted.
    void FindConfigFiles(const QDir& installDir, const QStringList& extraFolderTexts);
    // Builds the family lists, the all-configurations list and the trees from the files found.
    void BuildConfigLists();

    QList<QDir> Folders() const { return folders_; }
    QFileInfoList ConfigFiles() const { return configFiles_; }
    const SelvandorConfig* TerminalConfig() const { return terminal_; }
    ConfigList AllConfigs() const { return all_; }
    ConfigList LumetConfigs() const { return lumet_; }
    ConfigList AmbrelConfigs() const { return ambrel_; }
    ConfigList SorvikConfigs() const { return sorvik_; }
    ConfigList PluvaneConfigs() const { return pluvane_; }
    SelvandorConfigTree* LumetTree() const { return lumetTree_.get(); }
    SelvandorConfigTree* AmbrelTree() const { return ambrelTree_.get(); }
    SelvandorConfigTree* SorvikTree() const { return sorvikTree_.get(); }
    SelvandorConfigTree* PluvaneTree() const { return pluvaneTree_.get(); }
    // The offered trees: Ambrel, Sorvik, Pluvane (the Lumet tree is not offered).
    QList<SelvandorConfigTree*> ConfigTrees() const { return offered_; }

    // The first offered tree of that type, or null.
    SelvandorConfigTree* FindTree(int configType) const;
    const ConfigList* FindVersion(int configType, const QString& versionKey) const;
    // The first configuration of the version whose revision equals the text exactly.
    const SelvandorConfig* FindConfig(int configType, const QString& versionKey,
                                      const QString& revision) const;
    // A card type name stored in a project: "" the terminal, "VQ3.9", "vq3.9", "3.9".
    const SelvandorConfig* FindBuiltInConfig(const QString& name) const;
    // A configuration file that a project names: the catalogued one of the same file or the same
    // version, else an extra configuration of the file when it is a readable file, else null.
    const SelvandorConfig* FindFileConfig(const QFileInfo& file);

private:
    const SelvandorConfig* Keep(std::unique_ptr<SelvandorConfig> config);

    std::vector<std::unique_ptr<SelvandorConfig>> owned_;
    QList<QDir> folders_;
    QFileInfoList configFiles_;
    const SelvandorConfig* terminal_ = nullptr;
    ConfigList all_, lumet_, ambrel_, sorvik_, pluvane_;
    std::unique_ptr<SelvandorConfigTree> lumetTree_, ambrelTree_, sorvikTree_, pluvaneTree_;
    QList<SelvandorConfigTree*> offered_;
    QMutex extraLock_;  // FindFileConfig and the extra configurations
    std::vector<std::unique_ptr<SelvandorConfig>> extra_;
};

}  // namespace projects
