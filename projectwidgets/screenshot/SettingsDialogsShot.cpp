// The settings dialogs filled from a registry, a configuration folder and projects of their own,
// for tools/screenshots:
//   registry  the registry dialog with VQPORT, VQINC and VQZOOM set
//   card      the card settings dialog with a card project of an example card program (Sorvik)
//   multiapp  the card settings dialog with a multi-application project of three applications
//   terminal  the application settings panel with a terminal project of an example program
// The projects are made at start in a temporary folder from the example programs.
//
//   projectwidgets_showcase [SCENE [EXAMPLES_FOLDER]] [--screenshot FILE.png]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include "guikit/UserPrompt.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"
#include "projectwidgets/ApplicationSettingsWidget.h"
#include "projectwidgets/CardSettingsDialog.h"
#include "projectwidgets/RegistryDialog.h"

namespace {

using projects::SvDevEnvironment;

// Shows the widget, waits until it is on the screen and saves a picture of it.
bool Photograph(QWidget& widget, const QString& file)
{
    widget.show();
    const QDeadlineTimer deadline(10000);
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) &&
           !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QCoreApplication::processEvents();
    const bool written = widget.grab().save(file, "PNG");
    widget.hide();
    return written;
}

// Photographs the dialog that Exec runs and closes it as cancelled.
class PhotoPrompt : public guikit::UserPrompt {
public:
    explicit PhotoPrompt(QString file) : file_(std::move(file)) {}
    bool written = false;

    QMessageBox::StandardButton Message(guikit::PromptKind, QWidget*, const QString&,
                                        const QString&, QMessageBox::StandardButtons,
                                        QMessageBox::StandardButton) override
    {
        return QMessageBox::Cancel;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    QString ExistingFolder(QWidget*, const QString&, const QString&) override { return {}; }
    int RunDialog(QDialog& dialog) override
    {
        written = Photograph(dialog, file_);
        return QDialog::Rejected;
    }

private:
    QString file_;
};

// Shows the widget until it is closed, or photographs it.
int ShowOrPhotograph(QWidget& widget, const QString& file)
{
    if (file.isEmpty()) {
        widget.show();
        return QApplication::exec();
    }
    return Photograph(widget, file) ? 0 : 1;
}

int RegistryScene(const QString& file)
{
    const QString base = SvDevEnvironment::InstallDir().canonicalPath();
    SvDevEnvironment::SetVQPORT(201);
    SvDevEnvironment::SetVQINC(base + QStringLiteral("/inc;") + base + QStringLiteral("/lib"));
    SvDevEnvironment::SetVQZOOM(10);
    projectwidgets::RegistryDialog dialog;
    if (file.isEmpty()) {
        dialog.Exec();
        return 0;
    }
    PhotoPrompt prompt(file);
    guikit::ScopedPrompt installed(prompt);
    dialog.Exec();
    return prompt.written ? 0 : 1;
}

// The example's source copied into the project folder, so that it shows relative to it.
QFileInfo CopyExample(const QDir& examples, const QString& name, const QDir& projectFolder)
{
    const QString target = projectFolder.filePath(name);
    QFile::copy(examples.filePath(name), target);
    return QFileInfo(target);
}

int CardScene(const QDir& examples, const QDir& work, bool multi, const QString& file)
{
    projects::CardProject project;
    project.SetProjectFileName(work.filePath(multi ? QStringLiteral("wallet.vqc")
                                                   : QStringLiteral("counter.vqc")));
    if (multi) {
        project.SetTarget(SvDevEnvironment::FindConfig(projects::ctPluvane, "VQ2.3", ""));
        const char* const sources[] = {"counter.bas", "store.bas", "errors.bas"};
        for (int i = 0; i < 3; ++i) {
            projects::ApplicationSettings* app =
                i == 0 ? project.Application(0) : project.AddApplication();
            app->SetSourceFile(CopyExample(examples, QLatin1String(sources[i]), work));
            app->SetAppFile(true);
        }
        project.Application(0)->SetHeapSize(512);
        project.SetVirtualReader(202);
    } else {
        project.SetTarget(SvDevEnvironment::FindConfig(projects::ctSorvik, "VQ7.4", "A"));
        projects::ApplicationSettings* app = project.Application(0);
        app->SetSourceFile(CopyExample(examples, QStringLiteral("counter.bas"), work));
        app->SetIncludePaths(QStringList{QStringLiteral("inc"), QStringLiteral("../lib")});
        app->SetConstant(QStringLiteral("DEBUG"), QStringLiteral("1"));
        app->SetMapFile(true);
        app->SetStackSize(256);
        project.SetCardState(projects::stateTest);
    }
    if (!project.Save()) {
        std::fprintf(stderr, "projectwidgets_showcase: cannot write the card project\n");
        return 1;
    }
    projects::CardProject loaded{project.ProjectFileInfo()};
    projectwidgets::CardSettingsDialog dialog;
    dialog.SetProject(&loaded);
    return ShowOrPhotograph(dialog, file);
}

int TerminalScene(const QDir& examples, const QDir& work, const QString& file)
{
    projects::TerminalProject project;
    project.SetProjectFileName(work.filePath(QStringLiteral("counter-terminal.vqt")));
    projects::ApplicationSettings* app = project.Application();
    app->SetSourceFile(CopyExample(examples, QStringLiteral("counter-terminal.bas"), work));
    app->SetExeFile(true);
    app->SetImageFile(true);
    app->SetConstant(QStringLiteral("PORT"), QStringLiteral("201"));
    if (!project.Save()) {
        std::fprintf(stderr, "projectwidgets_showcase: cannot write the terminal project\n");
        return 1;
    }
    projects::TerminalProject loaded{project.ProjectFileInfo()};
    loaded.Load();
    // The panel as the terminal debugger's settings page shows it, in a window of its own.
    QDialog window;
    window.setWindowTitle(QStringLiteral("Terminal Settings"));
    auto* layout = new QVBoxLayout(&window);
    auto* panel = new projectwidgets::ApplicationSettingsWidget(&window);
    layout->addWidget(panel);
    panel->SetSettings(loaded.Application());
    return ShowOrPhotograph(window, file);
}

}  // namespace

int main(int argc, char** argv)
{
    QString photo;
    QStringList words;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            photo = QString::fromLocal8Bit(argv[++i]);
        else
            words.append(QString::fromLocal8Bit(argv[i]));
    }
    const QString scene = words.value(0, QStringLiteral("registry"));
    const bool needsExamples = scene != QLatin1String("registry");
    if (words.size() > 2 || (needsExamples && words.size() != 2) ||
        !QStringList{"registry", "card", "multiapp", "terminal"}.contains(scene)) {
        std::fprintf(stderr, "usage: projectwidgets_showcase [registry | card EXAMPLES | multiapp "
                             "EXAMPLES | terminal EXAMPLES] [--screenshot FILE.png]\n");
        return 2;
    }
    // Never the user's own registry or configurations: a fresh registry and a configuration
    // folder of a few card configurations (only their names matter).
    QTemporaryDir registry;
    QTemporaryDir configurations;
    QTemporaryDir work;
    if (!registry.isValid() || !configurations.isValid() || !work.isValid()) return 1;
    setenv("VQ_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    for (const char* name : {"VQ55.VQF", "VQ55_J.VQF", "VQ74.VQF", "VQ74_A.VQF", "VQ75.VQF",
                             "VQ23.MCF", "VQ24.MCF"}) {
        QFile config(QDir(configurations.path()).filePath(QLatin1String(name)));
        if (!config.open(QIODevice::WriteOnly)) return 1;
    }
    setenv("VQCONFIG", configurations.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);

    if (scene == QLatin1String("registry")) return RegistryScene(photo);
    // The card programs and their terminal programs.
    const QDir examples(QDir(words.at(1)).filePath(QStringLiteral("card")));
    if (scene == QLatin1String("terminal")) return TerminalScene(examples, QDir(work.path()), photo);
    return CardScene(examples, QDir(work.path()), scene == QLatin1String("multiapp"), photo);
}
