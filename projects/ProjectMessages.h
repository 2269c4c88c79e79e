// The message boxes of the projects' compile runs, through a sink that the Widgets side of a
// program installs (projects/ needs Qt Core only).
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace projects {

// The message boxes of the compile runs: a Widgets layer installs a sink; without one the
// message goes to the Qt log.
enum class ProjectMessageKind { warning, critical };
using ProjectMessageSink =
    std::function<void(ProjectMessageKind kind, QObject* parent, const QString& title, const QString& text)>;
// Installs the sink and returns the previous one.
ProjectMessageSink SetProjectMessageSink(ProjectMessageSink sink);
void ShowProjectMessage(ProjectMessageKind kind, QObject* parent, const QString& title, const QString& text);

}  // namespace projects
