// A stand-in for halvery with its editor, for the editor-link tests. Started by a test, or by the
// link itself as the "halvery" of an install folder. It appends one line per event to the file
// named by VQ_FAKE_EDITOR_LOG:
//   "started <pid> [<argument>...]", then "<command>|<argument>" for each director text.
// VQ_FAKE_EDITOR_MODE chooses what it is:
//   editor    (default) takes halvery's single-instance lock and serves the editor's channel
//   nolock    serves the editor's channel without the lock (an editor without its environment)
//   lockonly  takes the lock and serves nothing (an environment whose editor never comes up)
//   silent    lock and channel, but director texts are read and never answered
// "menucommand:140" (the editor's Exit) ends it; so does a minute without any text.
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "guikit/KitChannels.h"
#include "projects/EditorLink.h"

namespace {

void Log(const QString& line) {
    QFile file(QString::fromLocal8Bit(std::getenv("VQ_FAKE_EDITOR_LOG")));
    if (file.open(QIODevice::Append)) file.write((line + QLatin1Char('\n')).toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!std::getenv("VQ_FAKE_EDITOR_LOG")) return 2;
    const char* modeText = std::getenv("VQ_FAKE_EDITOR_MODE");
    const QString mode = QString::fromLatin1(modeText ? modeText : "editor");

    guikit::SingleInstance instance(projects::kHalveryInstance);
    if (mode != QLatin1String("nolock") && !instance.TryBecomeFirst()) return 3;

    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(60000);
    QObject::connect(&idle, &QTimer::timeout, &app, &QCoreApplication::quit);
    idle.start();

    auto handle = [&](const QString& command, const QString& argument) {
        idle.start();
        Log(command + QLatin1Char('|') + argument);
        if (command == QLatin1String("menucommand") && argument == QLatin1String("140")) {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
        return true;
    };
    guikit::DirectorServer editor(guikit::kEditorChannel, handle);
    // The silent editor: a channel of the same name whose server takes texts and never answers.
    guikit::ChannelServer silent(guikit::kEditorChannel, [&](guikit::ChannelConnection& from,
                                                             const QByteArray& payload) {
        if (payload == "P") {
            from.Send(QByteArray("P") + guikit::kDirectorIdentification);
        } else {
            Log(QStringLiteral("unanswered|") + QString::fromUtf8(payload.mid(1)));
            from.SetAwaitingAnswer(true);
        }
        return true;
    });
    if (mode == QLatin1String("silent")) {
        if (!silent.Listen()) return 4;
    } else if (mode != QLatin1String("lockonly")) {
        if (!editor.Listen()) return 4;
    }
    QString started = QStringLiteral("started %1").arg(QCoreApplication::applicationPid());
    for (int i = 1; i < argc; ++i) started += QLatin1Char(' ') + QString::fromLocal8Bit(argv[i]);
    Log(started);
    return QCoreApplication::exec();
}
