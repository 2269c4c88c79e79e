/*
 * Finds the manual's page below a folder and hands it to a viewer passed in as a function, so the
 * check and the warning do not depend on how the page is opened.
 */
#include "projectwidgets/SelvandorManual.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>

#include "guikit/UserPrompt.h"
#include "projects/SvDevEnvironment.h"

namespace projectwidgets {

bool OpenManual(QWidget* parent, const QDir& kitFolder, const UrlOpener& open) {
    const QString path = kitFolder.absoluteFilePath(QLatin1String(kManualPage));
    // A viewer given a missing file may still report success, so the file is checked first.
    if (QFileInfo(path).isFile() && open(QUrl::fromLocalFile(path))) return true;
    guikit::Prompt().Message(guikit::PromptKind::warning, parent,
                             QCoreApplication::translate("MainWindow", "Selvandor Manual Error"),
                             QCoreApplication::translate("MainWindow", "Selvandor Manual %1 not found").arg(path));
    return false;
}

// The result can be dropped because OpenManual has already warned the user of a failure.
void OpenSelvandorManual(QWidget* parent) {
    OpenManual(parent, projects::SvDevEnvironment::InstallDir(),
               [](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

}  // namespace projectwidgets
