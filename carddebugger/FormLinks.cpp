#include "carddebugger/FormLinks.h"

#include "carddebugger/AppLoadDialog.h"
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

void RunDownloadDialog(QWidget* parent, bool multiApplication) {
    if (multiApplication) {
        RunApplicationLoaderDialog(parent);
        return;
    }
    ReportNotImplemented(parent, QStringLiteral("the download dialog"));
}

}  // namespace carddbg
