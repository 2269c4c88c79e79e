// The registry dialog filled from a registry of its own (VQPORT, VQINC and VQZOOM set), for
// tools/screenshots.
//
//   projectwidgets_showcase [--screenshot FILE.png]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QWindow>

#include "guikit/UserPrompt.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/RegistryDialog.h"

namespace {

// Shows the dialog as Exec filled it, photographs it and closes it as cancelled.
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
        dialog.show();
        const QDeadlineTimer deadline(10000);
        while (!(dialog.windowHandle() && dialog.windowHandle()->isExposed()) &&
               !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QCoreApplication::processEvents();
        written = dialog.grab().save(file_, "PNG");
        dialog.hide();
        return QDialog::Rejected;
    }

private:
    QString file_;
};

}  // namespace

int main(int argc, char** argv)
{
    const bool photo = argc == 3 && std::strcmp(argv[1], "--screenshot") == 0;
    if (argc != 1 && !photo) {
        std::fprintf(stderr, "usage: projectwidgets_showcase [--screenshot FILE.png]\n");
        return 2;
    }
    // Never the user's own registry: a fresh one with the three values set.
    QTemporaryDir registry;
    if (!registry.isValid()) return 1;
    setenv("VQ_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    using projects::SvDevEnvironment;
    const QString base = SvDevEnvironment::InstallDir().canonicalPath();
    SvDevEnvironment::SetVQPORT(201);
    SvDevEnvironment::SetVQINC(base + QStringLiteral("/inc;") + base + QStringLiteral("/lib"));
    SvDevEnvironment::SetVQZOOM(10);

    projectwidgets::RegistryDialog dialog;
    if (!photo) {
        dialog.Exec();
        return 0;
    }
    PhotoPrompt prompt(QString::fromLocal8Bit(argv[2]));
    guikit::ScopedPrompt installed(prompt);
    dialog.Exec();
    if (!prompt.written) {
        std::fprintf(stderr, "projectwidgets_showcase: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
