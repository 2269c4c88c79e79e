// What the project tree and main window tests share: a folder with a multi-project and its
// sub-projects on disk, debugger processes and a build driver that only record, and an editor
// link that records the texts it would send.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "devenv/CaldrithInterface.h"
#include "devenv/Project.h"
#include "devenv/ProjectsTreeWidget.h"
#include "projects/ApplicationSettings.h"
#include "projects/CompilerRuns.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/PromptFileDialogs.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace treetest {

using devenv::Project;
using projects::BaseProject;
using projects::CardProject;
using projects::TerminalProject;

inline QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
inline QString Canonical(const std::filesystem::path& path) { return QFileInfo(Q(path)).canonicalFilePath(); }

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a file's modification time to now plus the seconds (the tests' clock is the file time).
inline void Touch(const std::filesystem::path& path, int seconds) {
    QFile file(Q(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
}

// A sub-project file whose program is NAME.bas beside it.
template <class SubProject>
void MakeSubProject(const std::filesystem::path& path) {
    SubProject project;
    projects::ApplicationSettings* program;
    if constexpr (std::is_same_v<SubProject, CardProject>)
        program = project.ApplicationCount() > 0 ? project.Application(0) : project.AddApplication();
    else
        program = project.Application();
    const auto source = std::filesystem::path(path).replace_extension(".bas");
    if (!std::filesystem::exists(source)) WriteText(source, "Print \"x\"\n");
    program->SetSourceFile(QFileInfo(Q(source)));
    ASSERT_TRUE(project.SaveTo(Q(path))) << path;
}

// The .vqp with the terminal programs and the cards, paths relative to it ("[x]" checked).
inline void MakeMultiProject(const std::filesystem::path& path, const QStringList& terminals, const QStringList& cards) {
    std::string text = "[VQC]\r\n";
    for (int i = 0; i < cards.size(); ++i) text += std::to_string(i) + "=" + cards[i].toStdString() + "\r\n";
    text += "\r\n[VQT]\r\n";
    for (int i = 0; i < terminals.size(); ++i) text += std::to_string(i) + "=" + terminals[i].toStdString() + "\r\n";
    WriteText(path, text);
}

// Debugger processes and build driver that record what they are asked.
struct FakeServices : devenv::TreeServices {
    QSet<QString> running;
    QStringList started, stopped, builds;
    bool refuse = false;
    bool ended = false;

    bool IsDebuggerRunning(const QString& key) override { return running.contains(key); }
    bool StopDebugger(const QString& key) override {
        stopped << QFileInfo(key).fileName();
        if (refuse) return !running.contains(key);
        running.remove(key);
        return true;
    }
    void StartDebugger(BaseProject* project, bool card) override {
        const QString key = QFileInfo(project->ProjectFileInfo().absoluteFilePath()).canonicalFilePath();
        started << (card ? QStringLiteral("card ") : QStringLiteral("terminal ")) + QFileInfo(key).fileName();
        running.insert(key);
    }
    bool CheckForStopped() override { return std::exchange(ended, false); }
    void Build(devenv::ProjectsTreeWidget& tree, bool rebuild) override {
        builds << (rebuild ? QStringLiteral("rebuild ") : QStringLiteral("build ")) +
                      (tree.ContextItem() ? tree.ContextItem()->text(0) : QString());
    }
};

// An editor link that records the director texts and menu commands instead of sending them.
struct RecordingLink : devenv::CaldrithInterface {
    QStringList texts;
    QList<int> commands;
    void MenuCommand(int command) override { commands << command; }
    bool Running() override { return true; }
    bool Connect() override { return true; }
    bool Activate() override { return true; }

protected:
    std::optional<bool> Deliver(const QString& text) override {
        texts << text;
        return true;
    }
};

// A folder "Demo" with Demo.vqp: terminal programs Host.vqt (checked) and Tool.vqt, cards
// Reader.vqc (checked) and Key.vqc; no program is compiled, and the compiler's file list is empty.
struct ProjectsTree : ::testing::Test {
    testsupport::TempFolder folder{"tree"};
    std::filesystem::path root = folder.path / "Demo";
    projects::CompilerRunSettings previousCompiler;
    projectwidgets::PromptFileDialogs fileDialogs;
    QObject owner;
    FakeServices services;
    std::unique_ptr<devenv::ProjectsTreeWidget> tree = std::make_unique<devenv::ProjectsTreeWidget>();

    ProjectsTree() {
        projects::SvDevEnvironment::SetFileDialogs(&fileDialogs);
        // A card without debug file asks the compiler for its files: none here.
        previousCompiler = projects::SetCompilerRunSettings({QStringLiteral("/bin/true"), 5000, 5000});
        tree->SetServices(&services);
        MakeSubProject<TerminalProject>(root / "Host.vqt");
        MakeSubProject<TerminalProject>(root / "Tool.vqt");
        MakeSubProject<CardProject>(root / "Reader/Reader.vqc");
        MakeSubProject<CardProject>(root / "Key.vqc");
        MakeMultiProject(root / "Demo.vqp", {"[x]Host.vqt", "[ ]Tool.vqt"}, {"[x]Reader/Reader.vqc", "[ ]Key.vqc"});
    }
    ~ProjectsTree() override {
        tree.reset();
        projects::SvDevEnvironment::SetFileDialogs(nullptr);
        projects::SetCompilerRunSettings(previousCompiler);
    }

    Project* Open(const std::filesystem::path& path, bool select = false) {
        auto* project = new Project(QFileInfo(Q(path)), &owner);
        project->EnsureLoaded();
        tree->AddProject(project, select);
        return project;
    }
    QTreeWidgetItem* Top(int i = 0) const { return tree->topLevelItem(i); }
    QTreeWidgetItem* Terminals(int i = 0) const { return Top(i)->child(0); }
    QTreeWidgetItem* Cards(int i = 0) const { return Top(i)->child(1); }
    static QStringList Texts(QTreeWidgetItem* item) {
        QStringList texts;
        for (int i = 0; item && i < item->childCount(); ++i) texts << item->child(i)->text(0);
        return texts;
    }
    QByteArray FileBytes(const std::filesystem::path& path) const {
        QFile file(Q(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

}  // namespace treetest
