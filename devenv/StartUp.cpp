/*
 * Starts halvery and gives the process one of two roles. RunHalvery reads the command line and
 * then asks a single-instance guard: the first process builds the editor interface and the main
 * window and stays in the editor's event loop, while a later one sends its files and projects over
 * the editor link and ends. Everything said to the user goes through the prompt service, which
 * BatchPrompt replaces for unattended runs. That replacement has to be installed before the
 * command line is read, because a bad argument is already reported through it.
 */
#include "devenv/StartUp.h"

#include <cstdio>
#include <cstdlib>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWindow>

#include "devenv/CaldrithInterface.h"
#include "devenv/MainWindow.h"
#include "guikit/KitChannels.h"
#include "guikit/UserPrompt.h"
#include "projects/EditorLink.h"
#include "projectwidgets/PromptFileDialogs.h"

namespace devenv {

// The editor's question about unsaved changes has Yes as its default, so an unattended run answers
// it with Yes and saves.
QMessageBox::StandardButton BatchPrompt::Message(guikit::PromptKind kind, QWidget*, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
    // Indexed by the enum's number, so the order here must follow the values of
    // guikit::PromptKind.
    static const char* const names[] = {"information", "warning", "critical", "question"};
    Say(QStringLiteral("%1: %2: %3").arg(QLatin1String(names[static_cast<int>(kind)]), title, text));
    if (defaultButton != QMessageBox::NoButton) return defaultButton;
    return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Cancel;
}

// Callers take an empty name as a cancelled dialog; the editor's Open and Save commands then do
// nothing.
QString BatchPrompt::OpenFileName(QWidget*, const QString& caption, const QString&, const QString&) {
    Say(QStringLiteral("open: ") + caption);
    return {};
}

QString BatchPrompt::SaveFileName(QWidget*, const QString& caption, const QString&, const QString&) {
    Say(QStringLiteral("save: ") + caption);
    return {};
}

QString BatchPrompt::ExistingFolder(QWidget*, const QString& caption, const QString&) {
    Say(QStringLiteral("folder: ") + caption);
    return {};
}

int BatchPrompt::RunDialog(QDialog& dialog) {
    Say(QStringLiteral("dialog: ") + dialog.windowTitle());
    // Rejected makes the editor's Find and Go To dialogs return before they read their fields.
    return QDialog::Rejected;
}

void BatchPrompt::Say(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

namespace {

const QString kProgramTitle = QStringLiteral("halvery");

// The link's messages go through the prompt service.
class PromptMessages : public projects::EditorLinkMessages {
public:
    explicit PromptMessages(QWidget* parent = nullptr) : parent_(parent) {}
    // Every kind other than critical is shown as a warning.
    void Show(Kind kind, const QString& title, const QString& text) override {
        guikit::Prompt().Message(kind == Kind::critical ? guikit::PromptKind::critical
                                                        : guikit::PromptKind::warning,
                                 parent_, title, text);
    }

private:
    QWidget* parent_;
};

int Forward(const HalveryCommandLine& line) {
    if (line.projects.isEmpty() && line.files.isEmpty()) {
        guikit::Prompt().Message(guikit::PromptKind::warning, nullptr, kProgramTitle,
                                 QStringLiteral("Halvery is already running"), QMessageBox::Ok);
        return 1;
    }
    PromptMessages messages;
    // The link holds a pointer to messages, so messages is declared first and destroyed last.
    projects::SciTEInterface link(&messages);
    // All files first, then all projects, each made absolute against this process's folder.
    for (const QString& file : line.files) {
        link.ShowSourcePosition(QFileInfo(file).absoluteFilePath(), -1, -1);
    }
    for (const QString& project : line.projects) {
        // For a.vqp in /work the text sent is "director:openproject /work/a.vqp". The editor hands
        // the part after the colon back to its host, which is how a project reaches the main
        // window's process.
        const QString text = QStringLiteral("openproject %1").arg(QFileInfo(project).absoluteFilePath());
        if (link.Connect()) link.SendDirectorCommand(QStringLiteral("director:%1").arg(text));
    }
    link.Activate();
    return 0;
}

int RunFirst(const HalveryCommandLine& line, CaldrithInterface& editor) {
    editor.SetArguments(line.files);
    ShowProjectMessagesThroughPrompt();
    MainWindow window(editor);
    QString tagError;
    if (!window.ServeWindowTag(&tagError))
        std::fprintf(stderr, "halvery: the window tag is not served: %s\n", tagError.toLocal8Bit().constData());
    for (const QString& project : line.projects) window.openProject(QFileInfo(project), true, false);
    window.show();
    // Let the window settle before the loop takes over.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // A pass that handles no event ends the loop early; the limit of 30 keeps a steady stream of
    // events from holding up the start.
    for (int pass = 0; pass < 30 && dispatcher; ++pass) {
        if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
    window.FinishStartUp();
    if (!editor.Editor) return 1;
    // VQ_SCREENSHOT=FILE.png: a picture of the window once it is on the screen, then the end
    // (tools/screenshots).
    QTimer shot;
    int shotStatus = 0;
    if (const char* png = std::getenv("VQ_SCREENSHOT")) {
        const QString file = QString::fromLocal8Bit(png);
        const QDeadlineTimer deadline(10000);
        shot.setInterval(100);
        // file and deadline are copied because they end with this block, before the timer first
        // fires. The other captures are locals of the function, which outlive the event loop
        // below.
        QObject::connect(&shot, &QTimer::timeout, [&, file, deadline] {
            const bool exposed = window.windowHandle() && window.windowHandle()->isExposed();
            // After ten seconds the picture is taken even if the window was never exposed, so the
            // run still ends.
            if (!exposed && !deadline.hasExpired()) return;
            // Stopped first, so that no later tick takes a second picture while the exit is under
            // way.
            shot.stop();
            if (!window.grab().save(file, "PNG")) {
                std::fprintf(stderr, "halvery: cannot write %s\n", file.toLocal8Bit().constData());
                shotStatus = 1;
            }
            editor.MenuCommand(caldrith::commands::exit);
        });
        // A moment for the editor to colour its text first.
        QTimer::singleShot(500, &shot, qOverload<>(&QTimer::start));
    }
    editor.Editor->EventLoop();
    editor.Editor->FreeResources();
    // FreeResources has deleted the object, and the window is destroyed only on return, so both
    // pointers to it are cleared here.
    editor.Editor = nullptr;
    window.HostWidget()->Editor = nullptr;
    return shotStatus;
}

}  // namespace

// "-Pa.vqp" and "-p a.vqp" both give the project a.vqp. *message is written only on failure.
std::optional<HalveryCommandLine> ParseHalveryCommandLine(const QStringList& arguments, QString* message) {
    HalveryCommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1Char('-'))) {
            line.files << argument;
            continue;
        }
        // The size test comes first, so a lone "-" is refused without reading a second character.
        if (argument.size() < 2 || argument[1].toUpper() != QLatin1Char('P')) {
            *message = QStringLiteral("Invalid command-line parameter %1").arg(argument);
            return std::nullopt;
        }
        if (argument.size() > 2) {
            line.projects << argument.mid(2);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it starts with, and ++i keeps it from being read
            // again as a file.
            line.projects << arguments[++i];
        } else {
            *message = QStringLiteral("Empty -P parameter");
            return std::nullopt;
        }
    }
    return line;
}

int RunHalvery(int argc, char** argv) {
    QApplication app(argc, argv);
    BatchPrompt batch;
    std::optional<guikit::ScopedPrompt> batchInstalled;
    // Being set is enough; the variable's value is not looked at. batch is declared before
    // batchInstalled and so outlives its installation.
    if (std::getenv("VQ_BATCH_PROMPT")) batchInstalled.emplace(batch);
    projectwidgets::UsePromptFileDialogs();

    // Qt gives the arguments as UTF-8 texts, so any file name arrives whole.
    QString message;
    const std::optional<HalveryCommandLine> line =
        ParseHalveryCommandLine(QCoreApplication::arguments().mid(1), &message);
    if (!line) {
        guikit::Prompt().Message(guikit::PromptKind::critical, nullptr, kProgramTitle, message);
        return 1;
    }
    // Lives until this function returns, so the first process holds the instance for its whole
    // run.
    guikit::SingleInstance instance(projects::kHalveryInstance);
    if (!instance.TryBecomeFirst()) return Forward(*line);
    PromptMessages messages;
    CaldrithInterface editor(&messages);
    return RunFirst(*line, editor);
}

}  // namespace devenv
