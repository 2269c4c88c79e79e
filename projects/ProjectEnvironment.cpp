/*
 * Besides the environment functions, this holds the process-wide sink for project messages.
 * SetProjectMessageSink exchanges it and ShowProjectMessage delivers to it, or to the Qt log while
 * it is empty; a mutex guards both uses.
 */
#include "projects/ProjectEnvironment.h"

#include <QDebug>

#include <mutex>

namespace projects {

namespace environment {
QString InstallDir() { throw NotImplemented("SvDevEnvironment::InstallDir"); }
const SelvandorConfig* FindBuiltInConfig(const QString&) { throw NotImplemented("SvDevEnvironment::FindBuiltInConfig"); }
const SelvandorConfig* FindFileConfig(const QFileInfo&) { throw NotImplemented("SvDevEnvironment::FindFileConfig"); }
const SelvandorConfig* DefaultCardTarget() { throw NotImplemented("SvDevEnvironment::FindTree"); }
int GetVQPORT() { throw NotImplemented("SvDevEnvironment::GetVQPORT"); }
QString SaveFileDialog(const QString&, const QString&, const QString&) { throw NotImplemented("SvDevEnvironment::SaveFileDialog"); }
QString OpenFileDialog(const QString&, const QString&) { throw NotImplemented("SvDevEnvironment::OpenFileDialog"); }
}  // namespace environment

namespace {
std::mutex sinkMutex;
// Created on first use, so it is ready even for a call made during static initialisation. Callers
// must hold sinkMutex.
ProjectMessageSink& Sink() {
    static ProjectMessageSink sink;
    return sink;
}
}  // namespace

ProjectMessageSink SetProjectMessageSink(ProjectMessageSink sink) {
    const std::lock_guard lock(sinkMutex);
    // The swap leaves the previous sink in the parameter, which is then returned; passing an empty
    // sink restores logging.
    std::swap(Sink(), sink);
    return sink;
}

void ShowProjectMessage(ProjectMessageKind kind, QObject* parent, const QString& title, const QString& text) {
    ProjectMessageSink sink;
    {
        // Only the copy is made under the lock, so a sink may itself call these functions without
        // deadlocking.
        const std::lock_guard lock(sinkMutex);
        sink = Sink();
    }
    if (sink)
        sink(kind, parent, title, text);
    else
        qWarning().noquote() << title << ":" << text;
}

}  // namespace projects
