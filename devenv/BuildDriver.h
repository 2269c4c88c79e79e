// What the project tree's Build and Rebuild commands do: compile one application, one terminal
// program, one card (all its applications), one group of sub-projects or a whole multi-project
// in a fixed order, and show the compiler's output in the compiler output browser, with a link
// on each located error and warning that leads to the file and line in the editor.
//
// Build skips an application whose debug file is up to date; Rebuild compiles every one.
// Sub-projects whose debugger runs are skipped within groups. The first failed compilation ends
// the command, except that a failed terminal program of a multi-project ends only the terminal
// programs. Everything runs in the GUI thread; a compiler that hangs is ended by the compile
// run's time limit (projects/CompilerRuns.h) and counts as failed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTreeWidgetItem>
#include <QWidget>

#include <functional>

namespace projects {
class ApplicationSettings;
class BaseProject;
class SciTEInterface;
}  // namespace projects

namespace devenv {

class CompilerOutputBrowser;

// The colours of the output.
namespace colours {
inline const QString progress = QStringLiteral("blue");
inline const QString plain = QStringLiteral("black");
inline const QString error = QStringLiteral("red");
inline const QString warning = QStringLiteral("DarkGoldenRod");
}  // namespace colours

// One line of the compiler's standard error as the output shows it: the text before the link,
// the link's text (empty: no link) and the text after it, in the colour. The colour carries
// over from line to line within one compilation.
struct ClassifiedLine {
    QString text;
    QString linkText;
    QString after;
};
ClassifiedLine ClassifyErrorLine(const QString& line, QString& colour);
// The file and line a link text "<file> line <n>" names (split at its last " line "); a text
// without " line " names the file alone (line -1). A relative file is taken in folder.
struct LinkTarget {
    QString file;
    int line = -1;
};
LinkTarget SplitLinkText(const QString& linkText, const QString& folder);

// Shows the compile runs' messages ("No source file specified", "Unable to start compiler",
// "Compiler unresponsive") through the prompt service; halvery installs it at start-up.
void ShowProjectMessagesThroughPrompt();

// What the driver needs of the tree and the main window.
struct BuildHooks {
    // Whether the debugger of a sub-project item runs; null: none runs.
    std::function<bool(QTreeWidgetItem* item)> isDebuggerRunning;
    // Brings the tree up to date with the files (after each compilation that ran).
    std::function<void()> refreshTree;
    // A project without a source file: the project settings dialog on that project; item is
    // the item the command was given for (its multi-project holds the project).
    std::function<void(QTreeWidgetItem* item, projects::BaseProject* project)> editProjectSettings;
    // Shows the compiler output dock.
    std::function<void(bool show)> showCompilerOutput;
    // The hosted editor: its buffers are saved ("Save All") before anything is compiled.
    projects::SciTEInterface* editor = nullptr;
};

class BuildDriver {
public:
    // parent: the widget the driver's message boxes belong to (the tree).
    BuildDriver(CompilerOutputBrowser& output, QWidget* parent, BuildHooks hooks = {});

    // The commands, on the tree's context item. singleTarget: the context menu named the one
    // stopped sub-project under a group or multi-project item (running ones are then skipped
    // silently).
    void Build(QTreeWidgetItem* item, bool singleTarget);
    void Rebuild(QTreeWidgetItem* item, bool singleTarget);

    // Compiles the application unless its debug file is up to date; success.
    bool BuildApplication(projects::BaseProject* project, projects::ApplicationSettings* application);
    // Compiles the application and shows the output; true exactly when the compiler ran and
    // ended with exit code 0.
    bool RebuildApplication(projects::BaseProject* project, projects::ApplicationSettings* application);

    // The editor's "Save All" menu command.
    static constexpr int kSaveAllCommand = 504;

private:
    struct Command;
    void Run(QTreeWidgetItem* item, bool singleTarget, bool rebuild);
    bool Compile(Command& command, projects::BaseProject* project, projects::ApplicationSettings* application);
    bool CompileCard(Command& command, projects::BaseProject* project);
    bool Running(Command& command, QTreeWidgetItem* child);
    // Over the children of a group: false when a compilation failed.
    bool CompileGroup(Command& command, QTreeWidgetItem* group, bool cards);
    void ShowOutput(const QByteArray& standardOutput, const QByteArray& standardError, const QString& folder);

    CompilerOutputBrowser& output_;
    QWidget* parent_;
    BuildHooks hooks_;
    QTreeWidgetItem* commandItem_ = nullptr;
};

}  // namespace devenv
