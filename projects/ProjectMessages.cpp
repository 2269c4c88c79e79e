/*
 * Routes project messages to one exchangeable, mutex-guarded sink, or to the Qt log while none is
 * set.
 */
#include "projects/ProjectMessages.h"

#include <QDebug>

#include <mutex>

namespace projects {

namespace {
std::mutex sinkMutex;
ProjectMessageSink& Sink() {
    static ProjectMessageSink sink;
    return sink;
}
}  // namespace

ProjectMessageSink SetProjectMessageSink(ProjectMessageSink sink) {
    const std::lock_guard lock(sinkMutex);
    std::swap(Sink(), sink);
    return sink;
}

void ShowProjectMessage(ProjectMessageKind kind, QObject* parent, const QString& title, const QString& text) {
    ProjectMessageSink sink;
    {
        // The lock ends before the sink runs; a sink replaced meanwhile may therefore still
        // receive this message.
        const std::lock_guard lock(sinkMutex);
        sink = Sink();
    }
    if (sink)
        sink(kind, parent, title, text);
    else
        qWarning().noquote() << title << ":" << text;
}

}  // namespace projects
