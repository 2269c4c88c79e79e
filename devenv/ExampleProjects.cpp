/*
 * Finds the kit's example projects, offers them in a menu and prepares the user's own copy of the
 * one chosen. The listing and the copying agree on one rule: an example is a folder that holds a
 * project file of its own name. Preparing makes the user's folder first, then checks the kit's
 * folder, and compares the two version numbers just when the user already has the project file. An
 * empty path as the result tells the caller to open nothing.
 */
#include "devenv/ExampleProjects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>

#include "guikit/UserPrompt.h"
#include "projects/SvDevEnvironment.h"

namespace devenv {

namespace {

const QString kWarningTitle = QStringLiteral("Example Project");

void Warn(QWidget* parent, const QString& text) {
    guikit::Prompt().Message(guikit::PromptKind::warning, parent, kWarningTitle, text);
}

QString ProjectFileName(const QString& name) { return name + QStringLiteral(".VQP"); }

// Copies the files of the kit's example folder (not its sub-folders or hidden files) over the
// user's copy; false (after telling the user) at the first file that cannot be copied.
bool CopyExample(const QDir& kit, const QDir& user, const QString& name, QWidget* parent) {
    // Checked before the first file is touched, so a kit folder without its project file leaves
    // the user's copy as it was.
    if (!kit.exists(ProjectFileName(name))) {
        Warn(parent, QStringLiteral("Project file %1 not found").arg(kit.filePath(ProjectFileName(name))));
        return false;
    }
    const QStringList files = kit.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        const QString target = user.filePath(file);
        // QFile::copy does not overwrite, so an existing target has to go first. The symbolic link
        // test is needed beside exists, which follows the link and answers false for one whose
        // target is gone.
        if ((QFileInfo(target).isSymLink() || QFileInfo::exists(target)) && !QFile::remove(target)) {
            Warn(parent, QStringLiteral("Can't copy file %1").arg(file));
            return false;
        }
        if (!QFile::copy(kit.filePath(file), target)) {
            Warn(parent, QStringLiteral("Can't copy file %1").arg(file));
            return false;
        }
    }
    return true;
}

}  // namespace

int ReadExampleVersion(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists()) return -1;
    QFile file(dir.filePath(QStringLiteral("version")));
    if (!file.exists()) return 0;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return -2;
    // A version file is a few bytes; more than that is not read.
    const QByteArray text = file.read(4096);
    if (file.error() != QFileDevice::NoError) return -2;
    // Leading blanks are skipped and the text after the digits is ignored: "7.2" gives 7 and " 12
    // beta" gives 12.
    const QRegularExpressionMatch number =
        QRegularExpression(QStringLiteral("^\\s*([+-]?\\d+)")).match(QString::fromLatin1(text));
    if (!number.hasMatch()) return 0;
    bool ok = false;
    const int value = number.captured(1).toInt(&ok);
    // Digits too many for an int, such as 99999999999, pass the pattern but fail in toInt, and
    // count as version 0.
    return ok ? value : 0;
}

QString KitExamplesFolder() {
    return projects::SvDevEnvironment::InstallDir().filePath(QStringLiteral("Examples"));
}

QStringList ListExamples(const QString& kitFolder) {
    const QDir dir(kitFolder);
    QStringList examples;
    if (!dir.exists()) return examples;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        // isFile, not exists: a sub-folder that happens to bear the project file's name does not
        // make an example.
        if (QFileInfo(QDir(dir.filePath(name)).filePath(ProjectFileName(name))).isFile()) examples << name;
    }
    return examples;
}

void CreateExamplesMenu(QAction* action, QWidget* window, const QString& kitFolder,
                        const std::function<void(const QString& name)>& open) {
    const QStringList examples = ListExamples(kitFolder);
    if (examples.isEmpty()) {
        action->setEnabled(false);
        return;
    }
    auto* menu = new QMenu(window);
    for (const QString& name : examples) {
        // The lambda holds copies of open and name, because the caller's references may be gone by
        // the time an entry is chosen. With the menu as context, the connections end with it.
        QObject::connect(menu->addAction(name), &QAction::triggered, menu, [open, name] { open(name); });
    }
    action->setMenu(menu);
    action->setEnabled(true);
}

QString PrepareExample(const QString& name, const QString& kitFolder, const QString& userFolder, QWidget* parent) {
    const QString userPath = QDir(userFolder).filePath(name);
    QDir user(userPath);
    if (!QDir().mkpath(userPath) || !user.exists()) {
        Warn(parent, QStringLiteral("Can't create directory %1").arg(userPath));
        return {};
    }
    const QString kitPath = QDir(kitFolder).filePath(name);
    const QDir kit(kitPath);
    if (!kit.exists() || !kit.isReadable()) {
        Warn(parent, QStringLiteral("Can't read directory %1").arg(kitPath));
        return {};
    }
    const QString projectFile = user.filePath(ProjectFileName(name));
    // Without a project file there is no copy to protect, so the example is copied without a
    // question.
    if (!QFileInfo::exists(projectFile)) return CopyExample(kit, user, name, parent) ? projectFile : QString();

    const int kitVersion = ReadExampleVersion(kitPath);
    const int userVersion = ReadExampleVersion(userPath);
    // Equal numbers mean nothing to ask, also when both folders lack a version file and count as
    // 0.
    if (kitVersion == userVersion) return projectFile;
    // Kit 3 against user 2 reads "more recent", kit 2 against user 3 "previous". One arg call
    // fills both %1 marks of the question with this word.
    const QString which = kitVersion > userVersion ? QStringLiteral("more recent") : QStringLiteral("previous");
    const QMessageBox::StandardButton answer = guikit::Prompt().Message(
        guikit::PromptKind::question, nullptr, QStringLiteral("Selvandor Development Environment"),
        QStringLiteral("Different version of example %1 available.").arg(name) + QStringLiteral("\n\n") +
            QStringLiteral("A %1 version of example code is available. Use this %1 version of example code and "
                           "overwrite existing example code? Choose no or cancel if you have modified the example "
                           "code. You may want to backup your changes first!")
                .arg(which),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) return CopyExample(kit, user, name, parent) ? projectFile : QString();
    // No opens the user's copy unchanged; Cancel ends below with the empty path, so nothing is
    // opened.
    if (answer == QMessageBox::No) return projectFile;
    return {};
}

}  // namespace devenv
