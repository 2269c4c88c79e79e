#include "carddebugger/FormLinks.h"

#include "guikit/UserPrompt.h"

namespace carddbg {

namespace {

class MissingCompileDialog : public CompileDialogLink {
public:
    explicit MissingCompileDialog(QWidget* parent) : parent_(parent) {}
    int Execute(projects::CardProject&, int) override {
        ReportNotImplemented(parent_, QStringLiteral("the compile dialog"));
        return 0;
    }

private:
    QWidget* parent_;
};

}  // namespace

void ReportNotImplemented(QWidget* parent, const QString& what) {
    guikit::Prompt().Message(guikit::PromptKind::critical, parent, QStringLiteral("Selvandor Program"),
                             QStringLiteral("not implemented: ") + what);
}

std::unique_ptr<CompileDialogLink> MakeCompileDialog(QWidget* parent, SelvandorProgramHandler&) {
    return std::make_unique<MissingCompileDialog>(parent);
}

void LoadAllApplications(SelvandorProgramHandler&, QWidget* parent) {
    ReportNotImplemented(parent, QStringLiteral("loading applications"));
}

void LoadApplication(SelvandorProgramHandler&, QWidget* parent, int, bool) {
    ReportNotImplemented(parent, QStringLiteral("loading applications"));
}

void ReloadApplications(SelvandorProgramHandler&, QWidget* parent) {
    ReportNotImplemented(parent, QStringLiteral("loading applications"));
}

bool ShowFileSystemViewer(QWidget* parent, bool visible) {
    if (visible) ReportNotImplemented(parent, QStringLiteral("the file-system viewer"));
    return false;
}

void RunDownloadDialog(QWidget* parent, bool multiApplication) {
    ReportNotImplemented(parent, multiApplication ? QStringLiteral("the application-loader dialog")
                                                  : QStringLiteral("the download dialog"));
}

}  // namespace carddbg
