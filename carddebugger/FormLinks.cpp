/*
 * Connects the main window to the application loaders and the download dialog, and turns load
 * failures into message boxes. RunDownloadDialog hands a multi-application program to the loader
 * dialog and returns; otherwise it finds or creates the download dialog under the main window and
 * executes it. That dialog calls back through loadApplications to load an image application by
 * application.
 */
#include "carddebugger/FormLinks.h"

#include "carddebugger/AppLoadDialog.h"
#include "carddebugger/DownloadDialog.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"

namespace carddbg {

void RunApplicationLoad(QWidget* parent, const std::function<void()>& load) {
    const QString title = QStringLiteral("Load Application");
    try {
        // Exceptions of other types than the two caught below still reach the caller.
        load();
    } catch (const cardcomm::FatalError& e) {
        guikit::Prompt().Message(guikit::PromptKind::critical, parent, title, QString::fromLocal8Bit(e.text));
    } catch (const cardcomm::FileException& e) {
        guikit::Prompt().Message(guikit::PromptKind::critical, parent, title,
                                 QString::fromLatin1(cardcomm::FileErrorName(unsigned(e.code))));
    }
}

void ReportNotImplemented(QWidget* parent, const QString& what) {
    guikit::Prompt().Message(guikit::PromptKind::critical, parent, QStringLiteral("Selvandor Program"),
                             QStringLiteral("not implemented: ") + what);
}

void RunDownloadDialog(QWidget* mainWindow, projects::CardProject& project, bool multiApplication) {
    if (multiApplication) {
        RunApplicationLoaderDialog(mainWindow);
        return;
    }
    // The empty name matches any object name, so the type alone identifies a dialog kept from an
    // earlier call; project and loadApplications are set at creation only.
    auto* dialog = mainWindow->findChild<DownloadDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = new DownloadDialog(mainWindow, project);
        // An image of a multi-application program is loaded application by application.
        dialog->loadApplications = [mainWindow](const QString& path, int reader, int state, bool severalCards,
                                                bool clearCard) {
            return MainWindowApplicationLoader(mainWindow).LoadApplications(QStringList{path}, reader, state,
                                                                            severalCards, clearCard);
        };
    }
    dialog->Execute();
}

}  // namespace carddbg
