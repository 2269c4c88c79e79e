#include "devenv/MainWindow.h"

#include <cstdio>

#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>

#include "guikit/Icons.h"
#include "guikit/UserPrompt.h"

namespace devenv {

namespace {

QDockWidget* PlaceholderDock(QMainWindow* window, const QString& title, const QString& text) {
    auto* dock = new QDockWidget(title, window);
    auto* label = new QLabel(text, dock);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMargin(6);
    dock->setWidget(label);
    return dock;
}

}  // namespace

MainWindow::MainWindow(CaldrithInterface& editor) : editor_(editor), host_(new SciTEHostWidget(this)) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Selvandor Development Environment"));
    setWindowIcon(guikit::KitIcon(QStringLiteral("project")));
    host_->setObjectName(QStringLiteral("SciTEHostWindow"));
    host_->setMinimumWidth(200);
    setCentralWidget(host_);

    // The menus of the form, in its order; the editor's items join them.
    QMenuBar* bar = menuBar();
    bar->addMenu(QStringLiteral("&File"));
    QMenu* project = bar->addMenu(QStringLiteral("&Project"));
    QAction* notBuilt = project->addAction(QStringLiteral("(project commands are not built yet)"));
    notBuilt->setEnabled(false);
    bar->addMenu(QStringLiteral("&Edit"));
    bar->addMenu(QStringLiteral("&Search"));
    bar->addMenu(QStringLiteral("&View"));
    bar->addMenu(QStringLiteral("&Options"));
    bar->addMenu(QStringLiteral("&Language"));
    bar->addMenu(QStringLiteral("&Buffers"));
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    QObject::connect(help->addAction(QStringLiteral("SciTE Editor &Help")), &QAction::triggered, this,
                     [this] { editor_.MenuCommand(caldrith::commands::help); });
    help->addSeparator();
    QObject::connect(help->addAction(QStringLiteral("About &SciTE")), &QAction::triggered, this,
                     [this] { editor_.MenuCommand(caldrith::commands::about); });

    QDockWidget* projects = PlaceholderDock(
        this, QStringLiteral("Projects"),
        QStringLiteral("The project tree is not built yet: multi-projects cannot be opened."));
    projects->setObjectName(QStringLiteral("dockWidgetProjectsTree"));
    projects->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::LeftDockWidgetArea, projects);
    QDockWidget* output = PlaceholderDock(this, QStringLiteral("Compiler Output"),
                                          QStringLiteral("The build driver is not built yet."));
    output->setObjectName(QStringLiteral("dockWidgetCompilerOutput"));
    addDockWidget(Qt::BottomDockWidgetArea, output);
    resize(1100, 680);

    editor_.openProject = [this](const QString& file) { openProject(file, true, true); };
    editor_.BuildMenus(bar);
    QObject::connect(&editor_.Mapper, &QSignalMapper::mappedInt, this,
                     [this](int command) { SciTEMenuItemClicked(command); });
    editor_.Start(this, host_);
    host_->Editor = editor_.Editor;
    if (editor_.Editor && editor_.Editor->EditorWindow()) {
        editor_.Editor->EditorWindow()->setGeometry(0, 0, host_->width(), host_->height());
    }
}

void MainWindow::openProject(const QString& file, bool, bool) {
    std::fprintf(stderr, "halvery: not implemented: opening the multi-project %s\n",
                 file.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool MainWindow::AboutToClose() { return true; }

void MainWindow::SciTEMenuItemClicked(int command) {
    if (command == caldrith::commands::exit && !AboutToClose()) return;
    editor_.MenuCommand(command);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!AboutToClose()) {
        event->ignore();
        return;
    }
    if (editor_.Editor) {
        // The editor quits (asking about unsaved buffers); its loop's end ends the program.
        editor_.MenuCommand(caldrith::commands::exit);
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace devenv
