// What the projects use of the GUI programs' environment: the install folder, the card
// configurations of the catalogue, the VQPORT value, the file dialogs and the message boxes.
//
// LOCAL STAND-IN: the environment and the card configurations are built on another branch; until
// they are merged, every function here that needs them throws NotImplemented.
#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace projects {

enum ConfigTypeEnum { ConfigInvalid = 0, ConfigTerminal = 1, ConfigLumet = 2, ConfigAmbrel = 3, ConfigSorvik = 4, ConfigPluvane = 5 };

class SelvandorConfig : public QObject {
public:
    virtual bool IsBuiltInType() const = 0;
    virtual QString CompilerOption() const = 0;
    virtual const QFileInfo* ConfigFile() const { return nullptr; }
    virtual ConfigTypeEnum ConfigType() const = 0;
    virtual QString ShortName() const = 0;
    virtual QString VersionKey() const = 0;
    virtual QString Revision() const { return {}; }
};

struct NotImplemented : std::runtime_error {
    explicit NotImplemented(const char* what) : std::runtime_error(std::string(what) + ": not implemented") {}
};

namespace environment {
QString InstallDir();
const SelvandorConfig* FindBuiltInConfig(const QString& name);
const SelvandorConfig* FindFileConfig(const QFileInfo& file);
// The Sorvik configuration a new card project targets, or the built-in VQ3.9.
const SelvandorConfig* DefaultCardTarget();
// -1 when there is no value.
int GetVQPORT();
QString SaveFileDialog(const QString& caption, const QString& filter, const QString& proposed);
QString OpenFileDialog(const QString& caption, const QString& filter);
}  // namespace environment

// The message boxes of the compile runs: a Widgets layer installs a sink; without one the
// message goes to the Qt log.
enum class ProjectMessageKind { warning, critical };
using ProjectMessageSink =
    std::function<void(ProjectMessageKind kind, QObject* parent, const QString& title, const QString& text)>;
// Installs the sink and returns the previous one.
ProjectMessageSink SetProjectMessageSink(ProjectMessageSink sink);
void ShowProjectMessage(ProjectMessageKind kind, QObject* parent, const QString& title, const QString& text);

}  // namespace projects
