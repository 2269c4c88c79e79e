/*
 * Turns a build or rebuild command on a project tree item into compiler runs and writes their
 * results to the output browser. Build and Rebuild both enter Run, which picks the targets by the
 * item's type and passes them through Compile to BuildApplication or RebuildApplication. The
 * latter runs the compiler and hands its output to ShowOutput, which colours messages and makes
 * source positions into links. One Command travels by reference through these calls and counts the
 * running projects that were skipped, which Run reports in a single prompt at the end.
 * commandItem_ is set only while the targets are being compiled, for the hook that opens the
 * project settings.
 */
#include "devenv/BuildDriver.h"

#include <QDir>
#include <QFileInfo>

#include "devenv/CompilerOutputBrowser.h"
#include "devenv/TreeItems.h"
#include "guikit/UserPrompt.h"
#include "projects/ApplicationSettings.h"
#include "projects/BaseProject.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/EditorLink.h"
#include "projects/ProjectMessages.h"
#include "projects/TerminalProject.h"

namespace devenv {

// Reads an object pointer stored in the item either as a QObject pointer or as a plain void
// pointer. The void form must have been made from a QObject pointer, because the cast back adjusts
// nothing. A null item or an empty role gives null.
QObject* TreeItemObject(const QTreeWidgetItem* item, int role) {
    if (!item) return nullptr;
    const QVariant value = item->data(0, role);
    if (value.canConvert<QObject*>()) {
        if (QObject* object = value.value<QObject*>()) return object;
    }
    return static_cast<QObject*>(value.value<void*>());
}

namespace {

// Null when the item holds no project, which RebuildApplication and CompileCard turn into a failed
// build.
projects::BaseProject* ProjectOf(const QTreeWidgetItem* item) {
    return qobject_cast<projects::BaseProject*>(TreeItemObject(item, ProjectRole));
}

QString AbsolutePath(const QFileInfo* file) { return file ? file->absoluteFilePath() : QString(); }

}  // namespace

// Routes project messages to the prompt. A kind other than critical is shown as a warning, and a
// parent that is not a widget becomes null.
void ShowProjectMessagesThroughPrompt() {
    projects::SetProjectMessageSink(
        [](projects::ProjectMessageKind kind, QObject* parent, const QString& title, const QString& text) {
            guikit::Prompt().Message(
                kind == projects::ProjectMessageKind::critical ? guikit::PromptKind::critical
                                                               : guikit::PromptKind::warning,
                qobject_cast<QWidget*>(parent), title, text);
        });
}

ClassifiedLine ClassifyErrorLine(const QString& line, QString& colour) {
    ClassifiedLine out{line, {}, {}};
    for (const auto& [prefix, prefixColour] : {std::pair{QStringLiteral("Error: "), colours::error},
                                               std::pair{QStringLiteral("Warning: "), colours::warning}}) {
        if (!line.startsWith(prefix)) continue;
        colour = prefixColour;
        if (line.endsWith(QLatin1Char(':'))) {
            out.text = prefix;
            // The length cannot be negative: the prefix ends in a space, so a final colon always
            // lies beyond it.
            out.linkText = line.mid(prefix.size(), line.size() - prefix.size() - 1);
            // "Error: :" has no position: the colon goes with the empty link.
            if (!out.linkText.isEmpty()) out.after = QStringLiteral(":");
        }
        break;
    }
    return out;
}

LinkTarget SplitLinkText(const QString& linkText, const QString& folder) {
    LinkTarget target;
    const QString separator = QStringLiteral(" line ");
    const qsizetype at = linkText.lastIndexOf(separator);
    QString file = linkText;
    if (at >= 0) {
        file = linkText.left(at);
        bool ok = false;
        const int line = linkText.mid(at + separator.size()).toInt(&ok);
        // A number that is unreadable or negative becomes 0.
        target.line = ok && line >= 0 ? line : 0;
    }
    // An absolute file name passes through the folder unchanged. With the folder /p/src,
    // "../inc/a.bas" becomes /p/inc/a.bas.
    target.file = QDir::cleanPath(folder.isEmpty() ? file : QDir(folder).absoluteFilePath(file));
    return target;
}

// The state of one command. The last two fields change only in Running, and lastMessage matters
// only when exactly one project was skipped.
struct BuildDriver::Command {
    bool singleTarget;
    bool rebuild;
    int skipped = 0;
    QString lastMessage;
};

BuildDriver::BuildDriver(CompilerOutputBrowser& output, QWidget* parent, BuildHooks hooks)
    : output_(output), parent_(parent), hooks_(std::move(hooks)) {}

void BuildDriver::Build(QTreeWidgetItem* item, bool singleTarget) { Run(item, singleTarget, false); }

void BuildDriver::Rebuild(QTreeWidgetItem* item, bool singleTarget) { Run(item, singleTarget, true); }

// An up-to-date project counts as success, so a card or group goes on to its next target. A null
// project falls through to RebuildApplication, which refuses it.
bool BuildDriver::BuildApplication(projects::BaseProject* project, projects::ApplicationSettings* application) {
    if (project && project->IsUpToDate(application)) {
        output_.AddText(QStringLiteral("Project %1 is up to date").arg(AbsolutePath(project->ProjectFile())),
                        colours::progress);
        output_.AddLineBreak();
        return true;
    }
    return RebuildApplication(project, application);
}

bool BuildDriver::RebuildApplication(projects::BaseProject* project, projects::ApplicationSettings* application) {
    if (!project) return false;
    if (project->IsPluvane()) {
        const QString source = application ? application->SourceFile().absoluteFilePath() : QString();
        output_.AddText(QStringLiteral("Compiling application %1").arg(source), colours::progress);
    } else {
        output_.AddText(QStringLiteral("Compiling project %1").arg(AbsolutePath(project->ProjectFile())),
                        colours::progress);
    }
    output_.AddLineBreak();

    QByteArray standardOutput, standardError;
    // Starts at -1, so a result of 0 without a reported exit code is not taken for success.
    int exitCode = -1;
    const int result = project->Compile(application, parent_, false, standardOutput, standardError, exitCode);
    // Result 2 leads to the project settings and ends this target as failed, with no output shown
    // and no second attempt.
    if (result == 2) {
        if (hooks_.editProjectSettings) hooks_.editProjectSettings(commandItem_, project);
        return false;
    }
    if (result != 0 && result != 1) return false;  // not started or not finished: already told
    // The compiler runs in the source's folder: relative names in its messages are taken there.
    ShowOutput(standardOutput, standardError,
               application && application->HasSourceFile() ? application->SourceFile().absolutePath() : QString());
    // Called after a failed compilation too. CompileGroup goes on using its group item afterwards,
    // so the hook must leave that item alive.
    if (hooks_.refreshTree) hooks_.refreshTree();
    return result == 0 && exitCode == 0;
}

// Writes all of standard error before standard output, whatever order the compiler produced them
// in.
void BuildDriver::ShowOutput(const QByteArray& standardOutput, const QByteArray& standardError,
                             const QString& folder) {
    // Lives across the whole loop, so that unprefixed lines take the colour of the message they
    // follow.
    QString colour = colours::plain;
    for (const QString& line : projects::SplitOutputLines(standardError)) {
        const ClassifiedLine shown = ClassifyErrorLine(line, colour);
        output_.AddSpaces(4);
        output_.AddText(shown.text, colour);
        if (!shown.linkText.isEmpty()) {
            const LinkTarget target = SplitLinkText(shown.linkText, folder);
            // The link shows the position as the compiler wrote it, while its target is the path
            // resolved against the folder.
            output_.AddLink(shown.linkText, CompilerMessageLink(target.file, target.line), colour);
            output_.AddText(shown.after, colour);
        }
        output_.AddLineBreak();
    }
    for (const QString& line : projects::SplitOutputLines(standardOutput)) {
        output_.AddSpaces(4);
        output_.AddText(line, colours::plain);
        output_.AddLineBreak();
    }
}

bool BuildDriver::Compile(Command& command, projects::BaseProject* project,
                          projects::ApplicationSettings* application) {
    return command.rebuild ? RebuildApplication(project, application) : BuildApplication(project, application);
}

// Stops at the first application that fails. A card without applications succeeds, and a project
// that is not a card fails.
bool BuildDriver::CompileCard(Command& command, projects::BaseProject* project) {
    auto* card = qobject_cast<projects::CardProject*>(project);
    if (!card) return false;
    for (int index = 0; index < card->ApplicationCount(); ++index) {
        if (!Compile(command, card, card->Application(index))) return false;
    }
    return true;
}

// True tells the caller to leave this project out. It is reported and counted only when the
// command is not for a single target; without the hook no project counts as running.
bool BuildDriver::Running(Command& command, QTreeWidgetItem* child) {
    if (!hooks_.isDebuggerRunning || !hooks_.isDebuggerRunning(child)) return false;
    if (!command.singleTarget) {
        command.lastMessage = QStringLiteral("Project %1 is running, and could not be %2")
                                  .arg(child->text(0), command.rebuild ? QStringLiteral("rebuilt")
                                                                       : QStringLiteral("built"));
        output_.AddText(command.lastMessage, colours::warning);
        output_.AddLineBreak();
        ++command.skipped;
    }
    return true;
}

// A running project is passed over without failing the group, but the first failed build ends it.
// A child of the wrong project kind leaves ok false and ends it as well. A null group has nothing
// to build and succeeds.
bool BuildDriver::CompileGroup(Command& command, QTreeWidgetItem* group, bool cards) {
    if (!group) return true;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* child = group->child(i);
        if (!child) break;
        if (Running(command, child)) continue;
        projects::BaseProject* project = ProjectOf(child);
        bool ok = false;
        if (cards) {
            ok = CompileCard(command, project);
        } else if (auto* terminal = qobject_cast<projects::TerminalProject*>(project)) {
            ok = Compile(command, terminal, terminal->Application());
        }
        if (!ok) return false;
    }
    return true;
}

void BuildDriver::Run(QTreeWidgetItem* item, bool singleTarget, bool rebuild) {
    // Saving comes before any compilation, so that the compiler does not read files without the
    // latest edits.
    if (hooks_.editor && hooks_.editor->Running()) hooks_.editor->MenuCommand(kSaveAllCommand);
    output_.AddLineBreak();
    // A main source item stands for its parent, which is what gets built.
    if (item && item->type() == MainSourceItem) item = item->parent();
    if (!item) return;

    Command command{singleTarget, rebuild, 0, {}};
    commandItem_ = item;
    switch (item->type()) {
    case TerminalItem:
        if (auto* terminal = qobject_cast<projects::TerminalProject*>(ProjectOf(item)))
            Compile(command, terminal, terminal->Application());
        break;
    case CardItem:
        // Builds only the card's first application, where a PluvaneCardItem builds all of them.
        if (auto* card = qobject_cast<projects::CardProject*>(ProjectOf(item))) Compile(command, card, card->Application(0));
        break;
    case PluvaneCardItem:
        CompileCard(command, ProjectOf(item));
        break;
    case ApplicationItem:
        // The project is taken from the parent item, since an application item is built as part of
        // the project above it.
        Compile(command, ProjectOf(item->parent()),
                dynamic_cast<projects::ApplicationSettings*>(TreeItemObject(item, ApplicationRole)));
        break;
    case TerminalGroupItem:
        CompileGroup(command, item, false);
        break;
    case CardGroupItem:
        CompileGroup(command, item, true);
        break;
    case ProjectItem:
        // A failed terminal program ends only the terminal programs; the cards still build.
        CompileGroup(command, item->child(0), false);
        // The order of the tree is relied on here: child 0 groups the terminal programs and child
        // 1 the cards. A missing child is null, which CompileGroup accepts.
        CompileGroup(command, item->child(1), true);
        break;
    default:
        commandItem_ = nullptr;
        return;
    }
    commandItem_ = nullptr;

    // Reached whether the targets succeeded or failed, so the output is brought into view either
    // way.
    output_.ScrollToEnd();
    if (hooks_.showCompilerOutput) hooks_.showCompilerOutput(true);
    const QString title = rebuild ? QStringLiteral("Project Rebuild") : QStringLiteral("Project Build");
    // One skipped project is named by its own message, several only by their number, as in "3
    // projects are running, and could not be rebuilt".
    if (command.skipped == 1) {
        guikit::Prompt().Message(guikit::PromptKind::warning, parent_, title, command.lastMessage);
    } else if (command.skipped > 1) {
        guikit::Prompt().Message(guikit::PromptKind::warning, parent_, title,
                                 QStringLiteral("%1 projects are running, and could not be %2")
                                     .arg(command.skipped)
                                     .arg(rebuild ? QStringLiteral("rebuilt") : QStringLiteral("built")));
    }
}

}  // namespace devenv
