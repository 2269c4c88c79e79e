#include "projects/SelvandorConfig.h"

#include <stdexcept>

namespace projects {

namespace {
[[noreturn]] void NotImplemented(const char* what)
{
    throw std::logic_error(std::string(what) + ": not implemented");
}
}  // namespace

QString SelvandorConfig::ConfigTypeName(int) { NotImplemented("SelvandorConfig::ConfigTypeName"); }
QString SelvandorConfig::ConfigName() const { NotImplemented("SelvandorConfig::ConfigName"); }
int SelvandorConfig::Compare(const SelvandorConfig*, const SelvandorConfig*)
{
    NotImplemented("SelvandorConfig::Compare");
}

BuiltInSelvandorConfig::BuiltInSelvandorConfig(QObject* parent) : SelvandorConfig(parent)
{
    NotImplemented("BuiltInSelvandorConfig");
}
BuiltInSelvandorConfig::BuiltInSelvandorConfig(int, int, QObject* parent) : SelvandorConfig(parent)
{
    NotImplemented("BuiltInSelvandorConfig");
}
QList<QPair<int, int>> BuiltInSelvandorConfig::BuiltInVersions()
{
    NotImplemented("BuiltInSelvandorConfig::BuiltInVersions");
}

FileSelvandorConfig::FileSelvandorConfig(const QFileInfo& file, QObject* parent)
    : SelvandorConfig(parent), file_(file)
{
    NotImplemented("FileSelvandorConfig");
}
bool FileSelvandorConfig::ParseFileName(const QString&, NameParts&)
{
    NotImplemented("FileSelvandorConfig::ParseFileName");
}

void SortConfigs(QList<const SelvandorConfig*>&) { NotImplemented("SortConfigs"); }

}  // namespace projects
