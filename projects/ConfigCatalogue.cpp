#include "projects/ConfigCatalogue.h"

#include <stdexcept>

namespace projects {

namespace {
[[noreturn]] void NotImplemented(const char* what)
{
    throw std::logic_error(std::string(what) + ": not implemented");
}
}  // namespace

SelvandorConfigTree::SelvandorConfigTree(const QString& familyName, int configType,
                                         QObject* parent)
    : QObject(parent), familyName_(familyName), configType_(configType)
{
}

SelvandorConfigTree::SelvandorConfigTree(const SelvandorConfigTree& other)
    : QObject(nullptr), familyName_(other.familyName_), configType_(other.configType_)
{
    QMutexLocker locker(&other.lock_);
    versions_ = other.versions_;
}

void SelvandorConfigTree::Add(const SelvandorConfig*) { NotImplemented("SelvandorConfigTree::Add"); }
void SelvandorConfigTree::AddAll(const ConfigList&) { NotImplemented("SelvandorConfigTree::AddAll"); }
QStringList SelvandorConfigTree::Keys() const { NotImplemented("SelvandorConfigTree::Keys"); }
const ConfigList* SelvandorConfigTree::Find(const QString&) const
{
    NotImplemented("SelvandorConfigTree::Find");
}

ConfigCatalogue::ConfigCatalogue() = default;
ConfigCatalogue::~ConfigCatalogue() = default;

void ConfigCatalogue::FindConfigFiles(const QDir&, const QStringList&)
{
    NotImplemented("ConfigCatalogue::FindConfigFiles");
}
void ConfigCatalogue::BuildConfigLists() { NotImplemented("ConfigCatalogue::BuildConfigLists"); }
SelvandorConfigTree* ConfigCatalogue::FindTree(int) const { NotImplemented("ConfigCatalogue::FindTree"); }
const ConfigList* ConfigCatalogue::FindVersion(int, const QString&) const
{
    NotImplemented("ConfigCatalogue::FindVersion");
}
const SelvandorConfig* ConfigCatalogue::FindConfig(int, const QString&, const QString&) const
{
    NotImplemented("ConfigCatalogue::FindConfig");
}
const SelvandorConfig* ConfigCatalogue::FindBuiltInConfig(const QString&) const
{
    NotImplemented("ConfigCatalogue::FindBuiltInConfig");
}
const SelvandorConfig* ConfigCatalogue::FindFileConfig(const QFileInfo&)
{
    NotImplemented("ConfigCatalogue::FindFileConfig");
}
const SelvandorConfig* ConfigCatalogue::Keep(std::unique_ptr<SelvandorConfig>)
{
    NotImplemented("ConfigCatalogue::Keep");
}

}  // namespace projects
