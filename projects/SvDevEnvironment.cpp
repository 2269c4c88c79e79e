#include "projects/SvDevEnvironment.h"

#include <stdexcept>

namespace projects {

namespace {
[[noreturn]] void NotImplemented(const char* what)
{
    throw std::logic_error(std::string(what) + ": not implemented");
}
}  // namespace

ReaderInfo::ReaderInfo(int number, const QString& name, bool isVirtual, QObject* parent)
    : QObject(parent), number_(number), name_(name), virtual_(isVirtual)
{
    text_ = QStringLiteral("COM") + QString::number(number);
    if (!name.isEmpty()) text_ += QStringLiteral(": ") + name;
}

ReaderInfo::ReaderInfo(const ReaderInfo& other)
    : QObject(nullptr), number_(other.number_), name_(other.name_), text_(other.text_),
      virtual_(other.virtual_)
{
}

ReaderInfo& ReaderInfo::operator=(const ReaderInfo& other)
{
    number_ = other.number_;
    name_ = other.name_;
    text_ = other.text_;
    virtual_ = other.virtual_;
    return *this;
}

PcscReaderSource LibraryPcscReaders() { NotImplemented("LibraryPcscReaders"); }
ReaderLists BuildReaderLists(const PcscReaderSource&) { NotImplemented("BuildReaderLists"); }

void SvDevEnvironment::Initialise() { NotImplemented("SvDevEnvironment::Initialise"); }
bool SvDevEnvironment::IsInitialised() { NotImplemented("SvDevEnvironment::IsInitialised"); }
QDir SvDevEnvironment::InstallDir() { NotImplemented("SvDevEnvironment::InstallDir"); }
QList<QDir> SvDevEnvironment::IncludeDirs() { NotImplemented("SvDevEnvironment::IncludeDirs"); }
void SvDevEnvironment::InitFolders() { NotImplemented("SvDevEnvironment::InitFolders"); }
QDir SvDevEnvironment::DataDir() { NotImplemented("SvDevEnvironment::DataDir"); }
QDir SvDevEnvironment::ExamplesDir() { NotImplemented("SvDevEnvironment::ExamplesDir"); }
QString SvDevEnvironment::LastDirectory() { NotImplemented("SvDevEnvironment::LastDirectory"); }
void SvDevEnvironment::SetLastDirectory(const QString&) { NotImplemented("SvDevEnvironment::SetLastDirectory"); }
void SvDevEnvironment::SetLastDirectory(const QDir&) { NotImplemented("SvDevEnvironment::SetLastDirectory"); }
void SvDevEnvironment::SetLastDirectoryFromFile(const QFileInfo&) { NotImplemented("SvDevEnvironment::SetLastDirectoryFromFile"); }
void SvDevEnvironment::SetLastDirectoryFromFile(const QFile&) { NotImplemented("SvDevEnvironment::SetLastDirectoryFromFile"); }
QString SvDevEnvironment::ToSlashes(const QString&) { NotImplemented("SvDevEnvironment::ToSlashes"); }
QString SvDevEnvironment::SourceFileFilter() { NotImplemented("SvDevEnvironment::SourceFileFilter"); }
QString SvDevEnvironment::SourceFileTitle() { NotImplemented("SvDevEnvironment::SourceFileTitle"); }
QString SvDevEnvironment::NewFileDialog(QObject*, const QString&, const QString&) { NotImplemented("SvDevEnvironment::NewFileDialog"); }
QString SvDevEnvironment::OpenFileDialog(QObject*, const QString&, const QString&) { NotImplemented("SvDevEnvironment::OpenFileDialog"); }
QString SvDevEnvironment::SaveFileDialog(QObject*, const QString&, const QString&, const QString&) { NotImplemented("SvDevEnvironment::SaveFileDialog"); }
QString SvDevEnvironment::SaveDialogStart(const QString&, const QString&) { NotImplemented("SvDevEnvironment::SaveDialogStart"); }
void SvDevEnvironment::SetFileDialogs(FileDialogs*) { NotImplemented("SvDevEnvironment::SetFileDialogs"); }
QString SvDevEnvironment::GetVQINC() { NotImplemented("SvDevEnvironment::GetVQINC"); }
bool SvDevEnvironment::SetVQINC(const QString&) { NotImplemented("SvDevEnvironment::SetVQINC"); }
int SvDevEnvironment::GetVQPORT() { NotImplemented("SvDevEnvironment::GetVQPORT"); }
bool SvDevEnvironment::SetVQPORT(int) { NotImplemented("SvDevEnvironment::SetVQPORT"); }
int SvDevEnvironment::GetVQZOOM() { NotImplemented("SvDevEnvironment::GetVQZOOM"); }
bool SvDevEnvironment::SetVQZOOM(int) { NotImplemented("SvDevEnvironment::SetVQZOOM"); }
ReaderList SvDevEnvironment::PhysicalReaders() { NotImplemented("SvDevEnvironment::PhysicalReaders"); }
ReaderList SvDevEnvironment::VirtualReaders() { NotImplemented("SvDevEnvironment::VirtualReaders"); }
ReaderList SvDevEnvironment::AllReaders() { NotImplemented("SvDevEnvironment::AllReaders"); }
QFileInfoList SvDevEnvironment::ConfigFiles() { NotImplemented("SvDevEnvironment::ConfigFiles"); }
const SelvandorConfig* SvDevEnvironment::TerminalConfig() { NotImplemented("SvDevEnvironment::TerminalConfig"); }
ConfigList SvDevEnvironment::AllConfigs() { NotImplemented("SvDevEnvironment::AllConfigs"); }
ConfigList SvDevEnvironment::LumetConfigs() { NotImplemented("SvDevEnvironment::LumetConfigs"); }
ConfigList SvDevEnvironment::AmbrelConfigs() { NotImplemented("SvDevEnvironment::AmbrelConfigs"); }
ConfigList SvDevEnvironment::SorvikConfigs() { NotImplemented("SvDevEnvironment::SorvikConfigs"); }
ConfigList SvDevEnvironment::PluvaneConfigs() { NotImplemented("SvDevEnvironment::PluvaneConfigs"); }
SelvandorConfigTree* SvDevEnvironment::LumetTree() { NotImplemented("SvDevEnvironment::LumetTree"); }
SelvandorConfigTree* SvDevEnvironment::AmbrelTree() { NotImplemented("SvDevEnvironment::AmbrelTree"); }
SelvandorConfigTree* SvDevEnvironment::SorvikTree() { NotImplemented("SvDevEnvironment::SorvikTree"); }
SelvandorConfigTree* SvDevEnvironment::PluvaneTree() { NotImplemented("SvDevEnvironment::PluvaneTree"); }
QList<SelvandorConfigTree*> SvDevEnvironment::ConfigTrees() { NotImplemented("SvDevEnvironment::ConfigTrees"); }
SelvandorConfigTree* SvDevEnvironment::FindTree(int) { NotImplemented("SvDevEnvironment::FindTree"); }
const ConfigList* SvDevEnvironment::FindVersion(int, const QString&) { NotImplemented("SvDevEnvironment::FindVersion"); }
const SelvandorConfig* SvDevEnvironment::FindConfig(int, const QString&, const QString&) { NotImplemented("SvDevEnvironment::FindConfig"); }
const SelvandorConfig* SvDevEnvironment::FindBuiltInConfig(const QString&) { NotImplemented("SvDevEnvironment::FindBuiltInConfig"); }
const SelvandorConfig* SvDevEnvironment::FindFileConfig(const QFileInfo&) { NotImplemented("SvDevEnvironment::FindFileConfig"); }

}  // namespace projects
