#include "devenv/DebuggerProcesses.h"

#include <QDir>
#include <QFileInfo>

#include "guikit/UserPrompt.h"
#include "projects/BaseProject.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"

namespace devenv {

namespace {

// How long a stop waits for the debugger's answer to the close request, and then for its end
// (20 checks 50 ms apart).
constexpr int kCloseAnswerWaitMs = 250;
constexpr int kEndChecks = 20;
constexpr int kEndCheckMs = 50;

}  // namespace

DebuggerProcesses::DebuggerProcesses(QWidget* parent) : parent_(parent) {}

QString DebuggerProcesses::KeyOf(const projects::BaseProject& project) {
    const QFileInfo file = project.ProjectFileInfo();
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? file.absoluteFilePath() : canonical;
}

bool DebuggerProcesses::StartTerminalDebugger(projects::TerminalProject* project) {
    return StartDebugger(project, QStringLiteral("tovanel"), QStringLiteral("Tovanel"));
}

bool DebuggerProcesses::StartCardDebugger(projects::CardProject* project) {
    return StartDebugger(project, QStringLiteral("brolwick"), QStringLiteral("Brolwick"));
}

bool DebuggerProcesses::StartDebugger(projects::BaseProject* project, const QString& program,
                                      const QString& title) {
    if (!project || !project->IsTitled()) return false;
    // A debugger that still runs for this project keeps its entry: replacing it would lose the
    // only handle to that process.
    const auto running = table_.find(KeyOf(*project));
    if (running != table_.end() && running->second.process.Running()) return true;
    const QFileInfo file = project->ProjectFileInfo();
    const QDir folder = programFolder.isEmpty() ? projects::SvDevEnvironment::InstallDir() : QDir(programFolder);
    DebuggerProcess entry;
    if (!entry.process.Start(folder.absoluteFilePath(program).toStdString(), {file.absoluteFilePath().toStdString()},
                             file.absolutePath().toStdString())) {
        guikit::Prompt().Message(guikit::PromptKind::critical, parent_, title,
                                 QStringLiteral("Unable to start %1 debugger").arg(title));
        return false;
    }
    table_[KeyOf(*project)] = std::move(entry);
    return true;
}

bool DebuggerProcesses::IsDebuggerRunning(const QString& key) {
    const auto found = table_.find(key);
    if (found == table_.end()) return false;
    if (found->second.process.Running()) return true;
    table_.erase(found);
    return false;
}

bool DebuggerProcesses::StopDebugger(const QString& key) {
    const auto found = table_.find(key);
    if (found == table_.end()) return true;
    DebuggerProcess& entry = found->second;
    // Only a process that its pidfd shows alive is asked: our child keeps its number until we
    // collect it, so the request cannot reach another process that took the number.
    if (!entry.process.Running()) {
        table_.erase(found);
        return true;
    }
    entry.closeState = guikit::RequestWindowClose(entry.process.Pid(), kCloseAnswerWaitMs);
    if (entry.closeState == guikit::CloseAnswer::refused) return false;
    // Closed or no answer yet: wait for the end. The end is collected here (or, when the
    // debugger takes longer, by the next check), so an ended debugger never lingers unreaped.
    for (int check = 0; check < kEndChecks; ++check) {
        if (entry.process.WaitForEnd(kEndCheckMs)) {
            table_.erase(found);
            return true;
        }
    }
    return entry.closeState == guikit::CloseAnswer::closed;
}

bool DebuggerProcesses::CheckForStopped() {
    bool dropped = false;
    for (auto entry = table_.begin(); entry != table_.end();) {
        if (entry->second.process.Running()) {
            ++entry;
        } else {
            entry = table_.erase(entry);
            dropped = true;
        }
    }
    return dropped;
}

QStringList DebuggerProcesses::Keys() const {
    QStringList keys;
    for (const auto& entry : table_) keys << entry.first;
    return keys;
}

pid_t DebuggerProcesses::Pid(const QString& key) const {
    const DebuggerProcess* entry = Entry(key);
    return entry ? entry->process.Pid() : -1;
}

const DebuggerProcess* DebuggerProcesses::Entry(const QString& key) const {
    const auto found = table_.find(key);
    return found == table_.end() ? nullptr : &found->second;
}

}  // namespace devenv
