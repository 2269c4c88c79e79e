/*
 * Writes a text to a file the user picks: the prompt gives the path, the text becomes 8-bit bytes,
 * and an AtomicFile takes them through Create, Write and Commit in that order. A cancelled prompt
 * ends the call silently; a failed step is shown in a critical box.
 */
#include "debugwindows/SaveText.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "guikit/UserPrompt.h"
#include "platform/AtomicFile.h"
#include "projects/SvDevEnvironment.h"

namespace debugwindows {

void SaveTextToFile(QWidget* parent, const QString& text) {
    const QString title = QCoreApplication::translate("SaveText", "Save to File");
    const QString path =
        guikit::Prompt().SaveFileName(parent, title, projects::SvDevEnvironment::LastDirectory(),
                                      QCoreApplication::translate("SaveText", "Text Files (*.txt);;All Files (*)"));
    if (path.isEmpty()) return;
    projects::SvDevEnvironment::SetLastDirectoryFromFile(QFileInfo(path));
    platform::AtomicFile file;
    if (file.Create(path.toStdString()) != platform::AtomicFile::Status::Ok) {
        guikit::Prompt().Message(guikit::PromptKind::critical, parent, title,
                                 QCoreApplication::translate("SaveText", "Can't open file ") + path);
        return;
    }
    const QByteArray bytes = text.toLatin1();
    // Commit runs only after a successful Write, as || stops at the first failure, so an
    // incomplete text is not committed.
    if (file.Write(bytes.constData(), size_t(bytes.size())) != platform::AtomicFile::Status::Ok ||
        file.Commit() != platform::AtomicFile::Status::Ok)
        guikit::Prompt().Message(guikit::PromptKind::critical, parent, title,
                                 QCoreApplication::translate("SaveText", "Error writing to file"));
}

}  // namespace debugwindows
