// The debuggers that halvery starts: brolwick for a card project, tovanel for a terminal
// project, each a detached process of its own with one argument, the absolute path of the
// project file, in the project file's folder. The table keeps one entry per project file, keyed
// by the file's canonical path (the tool tip of the sub-project's tree item).
//
// A debugger is known by its pidfd (guikit::ProcessWatch), never by its number alone: an ended
// debugger is dropped from the table as soon as its pidfd says so, and a stop asks only a
// process that the pidfd shows alive (and that, being our child, cannot have handed its number
// to another process) to close, through the window-tag close hand-shake. Nothing is ever killed.
#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

#include <sys/types.h>

#include <map>

#include "guikit/KitChannels.h"
#include "guikit/ProcessWatch.h"

namespace projects {
class BaseProject;
class CardProject;
class TerminalProject;
}  // namespace projects

namespace devenv {

struct DebuggerProcess {
    guikit::ProcessWatch process;
    // The answer of the last close hand-shake.
    guikit::CloseAnswer closeState = guikit::CloseAnswer::noTaggedWindow;
};

class DebuggerProcesses {
public:
    // parent: the widget the message boxes belong to (the tree).
    explicit DebuggerProcesses(QWidget* parent = nullptr);

    // Starts tovanel or brolwick for the project; false (after telling the user) when it could
    // not be started. A start replaces the entry of the same project file.
    bool StartTerminalDebugger(projects::TerminalProject* project);
    bool StartCardDebugger(projects::CardProject* project);

    // Whether the debugger of the key still runs; an ended one is dropped.
    bool IsDebuggerRunning(const QString& key);
    bool IsDebuggerRunning(const QTreeWidgetItem* item) { return item && IsDebuggerRunning(item->toolTip(0)); }
    // Asks the debugger of the key to close and waits about a second for its end: true when it
    // no longer runs or has answered that it closes (an entry whose process has not ended yet
    // stays until the timer's check sees the end), false when it refused or still runs.
    bool StopDebugger(const QString& key);
    bool StopDebugger(const QTreeWidgetItem* item) { return !item || StopDebugger(item->toolTip(0)); }
    // The process watch's check: drops every ended debugger; whether any was dropped (the tree
    // then refreshes itself).
    bool CheckForStopped();

    // The key of a project: the canonical path of its file.
    static QString KeyOf(const projects::BaseProject& project);
    QStringList Keys() const;
    // The process id of the key's debugger; -1 without one.
    pid_t Pid(const QString& key) const;
    const DebuggerProcess* Entry(const QString& key) const;

    // The folder the debugger programs are taken from; empty: the install folder.
    QString programFolder;

private:
    bool StartDebugger(projects::BaseProject* project, const QString& program, const QString& title);

    QWidget* parent_;
    std::map<QString, DebuggerProcess> table_;
};

}  // namespace devenv
