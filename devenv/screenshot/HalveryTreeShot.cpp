// halvery's main window with a multi-project open, for tools/screenshots: two terminal programs
// and two cards made from the kit's examples in a temporary folder, one terminal program shown
// as running (red) and the others stopped (black), the tree fully expanded and a program in the
// editor. Settings and registry are the temporary folder's own. With --settings the picture is
// of the project settings dialog instead, opened by the tree's Settings command on a card, with
// nothing running.
//
//   halvery_tree_showcase EXAMPLES_FOLDER [--settings] --screenshot FILE.png
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QWindow>

#include "devenv/CaldrithInterface.h"
#include "devenv/MainWindow.h"
#include "devenv/ProjectsTreeWidget.h"
#include "guikit/UserPrompt.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/TerminalProject.h"
#include "projectwidgets/PromptFileDialogs.h"

namespace {

// One debugger "runs": the sub-project whose file is named.
struct ShowcaseServices : devenv::TreeServices {
    QSet<QString> running;
    bool IsDebuggerRunning(const QString& key) override { return running.contains(key); }
    bool StopDebugger(const QString& key) override { return !running.contains(key); }
    void StartDebugger(projects::BaseProject*, bool) override {}
    bool CheckForStopped() override { return false; }
    void Build(devenv::ProjectsTreeWidget&, bool) override {}
};

template <class SubProject>
bool MakeSubProject(const QDir& folder, const QString& name, const QString& example) {
    constexpr bool card = std::is_same_v<SubProject, projects::CardProject>;
    const QString source = folder.filePath(name + QStringLiteral(".bas"));
    if (!QFile::copy(example, source)) return false;
    SubProject project;
    projects::ApplicationSettings* program;
    if constexpr (card) program = project.ApplicationCount() > 0 ? project.Application(0) : project.AddApplication();
    else program = project.Application();
    program->SetSourceFile(QFileInfo(source));
    return project.SaveTo(folder.filePath(name + (card ? QStringLiteral(".vqc") : QStringLiteral(".vqt"))));
}

// Shows the widget and runs the events until it is on the screen and has settled.
void ShowAndSettle(QWidget& widget) {
    widget.show();
    const QDeadlineTimer deadline(10000);
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const QDeadlineTimer settle(500);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Takes the picture of the dialog that the Settings command runs, then closes it; any other
// question is cancelled.
struct GrabbingPrompt : guikit::UserPrompt {
    QString png;
    bool written = false;
    QMessageBox::StandardButton Message(guikit::PromptKind, QWidget*, const QString&, const QString&,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        return QMessageBox::Cancel;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString ExistingFolder(QWidget*, const QString&, const QString&) override { return {}; }
    int RunDialog(QDialog& dialog) override {
        ShowAndSettle(dialog);
        written = dialog.grab().save(png, "PNG");
        dialog.hide();
        return QDialog::Rejected;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString examples, png;
    bool settings = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) png = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--settings") == 0) settings = true;
        else examples = QString::fromLocal8Bit(argv[i]);
    }
    if (examples.isEmpty() || png.isEmpty()) {
        std::fprintf(stderr, "usage: halvery_tree_showcase EXAMPLES_FOLDER [--settings] --screenshot FILE.png\n");
        return 2;
    }
    QTemporaryDir temporary;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temporary.filePath(QStringLiteral("settings")));
    qputenv("VQ_REGISTRY_DIR", temporary.filePath(QStringLiteral("registry")).toLocal8Bit());
    projectwidgets::UsePromptFileDialogs();
    QDir folder(temporary.path());
    folder.mkpath(QStringLiteral("Greeter"));
    const QDir examplesDir(examples);
    if (!MakeSubProject<projects::TerminalProject>(folder, QStringLiteral("Arithmetic"),
                                                   examplesDir.filePath(QStringLiteral("arithmetic.bas"))) ||
        !MakeSubProject<projects::TerminalProject>(folder, QStringLiteral("Strings"),
                                                   examplesDir.filePath(QStringLiteral("strings.bas"))) ||
        !MakeSubProject<projects::CardProject>(folder, QStringLiteral("Counter"),
                                               examplesDir.filePath(QStringLiteral("card/counter.bas"))) ||
        !MakeSubProject<projects::CardProject>(QDir(folder.filePath(QStringLiteral("Greeter"))), QStringLiteral("Greeter"),
                                               examplesDir.filePath(QStringLiteral("card/store.bas")))) {
        std::fprintf(stderr, "halvery_tree_showcase: cannot make the projects from %s\n", argv[1]);
        return 1;
    }
    QFile vqp(folder.filePath(QStringLiteral("Demo.vqp")));
    if (!vqp.open(QIODevice::WriteOnly)) return 1;
    vqp.write("[VQC]\r\n0=[x]Counter.vqc\r\n1=[ ]Greeter/Greeter.vqc\r\n\r\n[VQT]\r\n0=[x]Arithmetic.vqt\r\n1=[ ]Strings.vqt\r\n");
    vqp.close();

    devenv::CaldrithInterface editor;
    editor.SetArguments({folder.filePath(QStringLiteral("Arithmetic.bas"))});
    devenv::MainWindow window(editor);
    ShowcaseServices services;
    if (!settings) services.running.insert(QFileInfo(folder.filePath(QStringLiteral("Strings.vqt"))).canonicalFilePath());
    window.ProjectsTree()->SetServices(&services);
    window.openProject(QFileInfo(vqp.fileName()), true, false);
    window.ProjectsTree()->expandAll();
    window.ProjectsTree()->RefreshTree();
    window.CompilerOutput()->setHtml(QStringLiteral("<span style=\"color:black\">Ready.</span>"));
    window.resize(1000, 640);
    window.show();
    window.FinishStartUp();
    ShowAndSettle(window);
    window.ProjectsTree()->PositionToolbar();
    bool written;
    if (settings) {
        // The card Counter: the first child of the card group.
        GrabbingPrompt prompt;
        prompt.png = png;
        const guikit::ScopedPrompt installed(prompt);
        window.ProjectsTree()->SetContextItem(window.ProjectsTree()->topLevelItem(0)->child(1)->child(0));
        window.ProjectsTree()->Settings();
        written = prompt.written;
    } else {
        written = window.grab().save(png, "PNG");
    }
    if (editor.Editor) {
        editor.Editor->FreeResources();
        editor.Editor = nullptr;
        window.HostWidget()->Editor = nullptr;
    }
    if (!written) std::fprintf(stderr, "halvery_tree_showcase: cannot write %s\n", png.toLocal8Bit().constData());
    return written ? 0 : 1;
}
