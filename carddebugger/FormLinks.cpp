#include "carddebugger/FormLinks.h"

#include "carddebugger/DownloadDialog.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"

namespace carddbg {

void RunApplicationLoad(QWidget* parent, const std::function<void()>& load) {
    const QString title = QStringLiteral("Load Application");
    try {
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
        ReportNotImplemented(mainWindow, QStringLiteral("the application-loader dialog"));
        return;
    }
    auto* dialog = mainWindow->findChild<DownloadDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) dialog = new DownloadDialog(mainWindow, project);
    dialog->Execute();
}

}  // namespace carddbg
