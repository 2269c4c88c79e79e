// The second process of the channel tests. It prints "ready" once it serves, then one line per
// event, and is ended by the test (by its process id) or by its own window.
//
//   tagwindow yes|no|cancel|hang   a main window whose close question is answered so (hang: the
//                                  question never gets an answer)
//   director NAME                  serves the director channel NAME, prints each text it gets
//   instance NAME FILE...          single instance NAME: the first serves the editor's director
//                                  channel and prints what it gets; a second forwards "open:"
//                                  with each absolute FILE and ends (1 when it has nothing)
#include <cstdio>
#include <cstring>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QWidget>

#include "guikit/KitChannels.h"

namespace {

void Say(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

class TagWindow : public QWidget {
public:
    explicit TagWindow(QString answer)
        : answer_(std::move(answer)), tag_(guikit::ProgramKind::brolwick, [this] { close(); }) {}
    guikit::WindowTagServer& tag() { return tag_; }

protected:
    void closeEvent(QCloseEvent* event) override {
        const uint32_t word = tag_.Word();
        Say(QStringLiteral("close asked"));
        if (answer_ == QLatin1String("hang")) {
            QEventLoop question;  // a save question that nobody answers
            question.exec();
        }
        const bool accepted = answer_ != QLatin1String("cancel");
        event->setAccepted(accepted);
        tag_.AnswerClose(word, accepted);
    }

private:
    QString answer_;
    guikit::WindowTagServer tag_;
};

int ServeDirector(const std::string& name) {
    guikit::DirectorServer server(name, [](const QString& command, const QString& argument) {
        Say(QStringLiteral("got [%1] [%2]").arg(command, argument));
        return command != QLatin1String("refuse");
    });
    QString error;
    if (!server.Listen(&error)) {
        Say(QStringLiteral("listen failed: ") + error);
        return 2;
    }
    Say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "tagwindow" && argc == 3) {
        QApplication app(argc, argv);
        TagWindow window(QString::fromLocal8Bit(argv[2]));
        if (!window.tag().Listen()) return 2;
        window.show();
        Say(QStringLiteral("ready"));
        const int code = QApplication::exec();
        Say(QStringLiteral("ended"));
        return code;
    }
    if (mode == "director" && argc == 3) {
        QCoreApplication app(argc, argv);
        return ServeDirector(argv[2]);
    }
    if (mode == "instance" && argc >= 3) {
        QCoreApplication app(argc, argv);
        const std::string name = argv[2];
        guikit::SingleInstance instance(name);
        if (instance.TryBecomeFirst()) {
            Say(QStringLiteral("first"));
            return ServeDirector(guikit::kEditorChannel);
        }
        if (argc == 3) return 1;  // a second start with nothing to forward
        guikit::DirectorClient client;
        if (!client.ConnectWhileRunning(guikit::kEditorChannel, name)) return 3;
        for (int i = 3; i < argc; ++i) {
            const QString path = QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
            if (client.Send(QStringLiteral("open:") + path) != true) return 4;
        }
        return 0;
    }
    return 2;
}
