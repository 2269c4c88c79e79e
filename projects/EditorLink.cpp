#include "projects/EditorLink.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "guikit/KitChannels.h"

namespace projects {

namespace {

void Pause100ms() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

SciTEInterface::SciTEInterface(EditorLinkMessages* messages, QString installFolder)
    : messages_(messages),
      installFolder_(installFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : std::move(installFolder)),
      editor_(std::make_unique<guikit::DirectorClient>()) {}

SciTEInterface::~SciTEInterface() = default;

void SciTEInterface::Report(EditorLinkMessages::Kind kind, const QString& title,
                            const QString& text) {
    if (messages_) messages_->Show(kind, title, text);
}

void SciTEInterface::Disconnect() {
    editor_ = std::make_unique<guikit::DirectorClient>();
    editorFound_ = false;
}

bool SciTEInterface::HostRunning() { return guikit::SingleInstance::Running(kHalveryInstance); }

bool SciTEInterface::FindEditor() {
    editorFound_ = editor_->Connect(guikit::kEditorChannel);
    return editorFound_;
}

bool SciTEInterface::Running() {
    // A fresh connection and its probe: an editor that has gone (or hangs) is noticed at once.
    return FindEditor();
}

bool SciTEInterface::Connect() {
    if (Running()) {
        if (HostRunning()) return true;
        // An editor serves the channel without the environment that owns it. Another program's
        // process is never ended from here: the user has to close it.
        Disconnect();
        Report(EditorLinkMessages::Kind::critical, QStringLiteral("SciTE Start-Up"),
               QStringLiteral("Caldrith is already running, and I can't kill it"));
        return false;
    }
    if (HostRunning()) {
        // A starting environment may not serve its editor yet: 21 checks, 100 ms apart.
        for (int counter = 0;; ++counter) {
            if (Running()) return true;
            if (!HostRunning()) break;
            if (counter == 20) {
                Report(EditorLinkMessages::Kind::warning, QStringLiteral("Error Connecting to Editor"),
                       QStringLiteral("halvery is running, but connection to editor failed.\n"
                                      "Please stop Halvery and try again."));
                return false;
            }
            Pause100ms();
        }
    }
    const QString program = QDir(installFolder_).filePath(QString::fromLatin1(kHalveryProgram));
    QStringList arguments;
    if (!pendingFile_.isEmpty()) {
        arguments << pendingFile_;
        pendingFile_.clear();
    }
    if (!QProcess::startDetached(program, arguments, installFolder_)) {
        Report(EditorLinkMessages::Kind::warning, QStringLiteral("Halvery failed"),
               QStringLiteral("Can't start %1").arg(program));
        return false;
    }
    for (int tries = 0; tries < 50; ++tries) {
        if (FindEditor()) return true;
        // The caller's window stays alive meanwhile (its events may run re-entrantly).
        QCoreApplication::processEvents();
        Pause100ms();
    }
    Report(EditorLinkMessages::Kind::warning, QStringLiteral("SciTE failed to connect"),
           QStringLiteral("Can't connect to SciTE editor"));
    return false;
}

bool SciTEInterface::Activate() { return editorFound_; }

void SciTEInterface::MenuCommand(int id) {
    SendDirectorCommand(QStringLiteral("menucommand:%1").arg(id));
}

void SciTEInterface::DirectorCommand(const QString& text) {
    if (Connect()) SendDirectorCommand(QStringLiteral("director:") + text);
}

bool SciTEInterface::OnDirectorMessage(const QString&, const QString&) { return false; }

std::optional<bool> SciTEInterface::SendDirectorCommand(const QString& text, bool withSender) {
    return Deliver(withSender ? QStringLiteral(":%1:%2").arg(QString::number(getpid()), text) : text);
}

std::optional<bool> SciTEInterface::Deliver(const QString& text) {
    if (!editorFound_) return std::nullopt;
    std::optional<bool> answer = editor_->Send(text);
    // No answer in time: the editor is gone or stuck; the next use looks for it afresh.
    if (!answer) Disconnect();
    return answer;
}

bool SciTEInterface::ShowSourcePosition(const QString& path, int line, int column) {
    pendingFile_ = QFileInfo(path).absoluteFilePath();
    if (!Connect()) return false;
    // A start of halvery in Connect took the file on its command line.
    if (!pendingFile_.isEmpty()) {
        SendDirectorCommand(QStringLiteral("open:") + pendingFile_);
    }
    if (line >= 0) {
        SendDirectorCommand(column < 0 ? QStringLiteral("goto:%1").arg(line)
                                       : QStringLiteral("goto:%1,%2").arg(line).arg(column));
    }
    return Activate();
}

bool SciTEInterface::Listen(QString* error) {
    if (!own_) {
        own_ = std::make_unique<guikit::DirectorServer>(
            guikit::DirectorChannelName(getpid()),
            [this](const QString& command, const QString& argument) {
                return OnDirectorMessage(command, argument);
            });
    }
    return own_->Listen(error);
}

}  // namespace projects
