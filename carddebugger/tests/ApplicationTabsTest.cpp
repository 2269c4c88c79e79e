// The main window's view of a multi-application (Pluvane) project: the tab bar above the source
// view with one tab per application, the Application menu rebuilt from the build states each time
// it opens, moving a tab, and the question before an application is removed.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QTabBar>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "carddebugger/ApplicationData.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SelvandorForm.h"
#include "debugwindows/MainForm.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"
#include "guikit/UserPrompt.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

// A configuration folder with one Pluvane card file, named before the environment first reads
// VQCONFIG (once per process). Only the name matters; the default target stays the built-in one.
const testsupport::TempFolder& ConfigFolder() {
    static const testsupport::TempFolder folder{"pluvane-configuration"};
    return folder;
}
const bool kConfigFolderNamed = [] {
    std::ofstream(ConfigFolder() / "VQ23.MCF") << "configuration";
    setenv("VQCONFIG", ConfigFolder().path.c_str(), 1);
    return true;
}();

// Answers every question with No and notes its title and text ("title|text"); anything else
// fails the test.
struct AnswerNo : guikit::UserPrompt {
    QMessageBox::StandardButton Message(guikit::PromptKind kind, QWidget*, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        EXPECT_EQ(kind, guikit::PromptKind::question);
        asked.push_back(title + QLatin1Char('|') + text);
        return QMessageBox::No;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return Unexpected(); }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return Unexpected(); }
    QString ExistingFolder(QWidget*, const QString&, const QString&) override { return Unexpected(); }
    int RunDialog(QDialog&) override {
        ADD_FAILURE() << "unexpected dialog";
        return QDialog::Rejected;
    }
    static QString Unexpected() {
        ADD_FAILURE() << "unexpected file dialog";
        return {};
    }
    std::vector<QString> asked;
};

struct ApplicationTabs : ::testing::Test {
    static void SetUpTestSuite() { testsupport::UsePrivateIpcFolder(); }

    // Two applications: a.bas not compiled, b.bas compiled.
    void SetUp() override {
        ASSERT_TRUE(kConfigFolderNamed);
        const projects::SelvandorConfig* pluvane =
            projects::SvDevEnvironment::FindConfig(projects::ctPluvane, QStringLiteral("VQ2.3"), QString());
        ASSERT_NE(pluvane, nullptr);
        project.SetTarget(pluvane);
        ASSERT_TRUE(project.IsPluvane());
        while (project.ApplicationCount() < 2) project.AddApplication();
        for (int i = 0; i < 2; ++i) {
            project.Application(i)->SetSourceFile(QFileInfo(Path(i)));
            project.Application(i)->SetBuildState(i);
        }
    }
    QString Path(int i) const {
        return QString::fromStdString((folder.path / (i == 0 ? "a.bas" : "b.bas")).string());
    }
    // The submenu of application i in the Application menu, as it opens.
    QMenu* Submenu(int i) {
        QMenu* menu = window.Form().menuApplication;
        emit menu->aboutToShow();
        const QList<QAction*> entries = menu->actions();
        return entries.size() > 4 + i ? entries[4 + i]->menu() : nullptr;
    }

    testsupport::TempFolder folder{"apptabs"};
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler{data, project};
    carddbg::SelvandorForm window{data, handler, project};
};

TEST_F(ApplicationTabs, OneTabPerApplicationAboveTheSource) {
    window.show();
    QTabBar& tabs = window.ApplicationTabs();
    window.BuildApplicationTabs();
    EXPECT_FALSE(tabs.isHidden());
    EXPECT_TRUE(window.Form().menuApplication->menuAction()->isVisible());
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.tabText(0), "a.bas");
    EXPECT_EQ(tabs.tabText(1), "b.bas");
    EXPECT_EQ(tabs.tabToolTip(1), Path(1));
    EXPECT_FALSE(tabs.isTabEnabled(0));  // not compiled
    EXPECT_TRUE(tabs.isTabEnabled(1));
    EXPECT_TRUE(tabs.tabsClosable());
    EXPECT_TRUE(tabs.isMovable());

    // Moving a tab reorders the project's applications.
    window.ApplicationTabMoved(0, 1);
    EXPECT_EQ(project.Application(0)->SourceFile().absoluteFilePath(), Path(1));

    // Without applications the bar goes again.
    project.RemoveApplication(1);
    project.RemoveApplication(0);
    window.BuildApplicationTabs();
    EXPECT_TRUE(tabs.isHidden());
}

TEST_F(ApplicationTabs, TheApplicationMenuFollowsTheBuildStates) {
    QMenu* uncompiled = Submenu(0);
    ASSERT_NE(uncompiled, nullptr);
    EXPECT_EQ(uncompiled->title(), Path(0));
    const QList<QAction*> first = uncompiled->actions();
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[0]->text(), "&View");
    EXPECT_FALSE(first[0]->isEnabled());
    EXPECT_EQ(first[1]->text(), "&Compile...");
    EXPECT_TRUE(first[1]->isEnabled());
    EXPECT_EQ(first[2]->text(), "&Load");
    EXPECT_FALSE(first[2]->isEnabled());
    EXPECT_EQ(first[3]->text(), "&Remove...");
    EXPECT_EQ(first[3]->data().toInt(), 0);
    const QList<QAction*> second = Submenu(1)->actions();
    EXPECT_TRUE(second[0]->isEnabled());
    EXPECT_TRUE(second[2]->isEnabled());
    EXPECT_EQ(second[2]->data().toInt(), 1);
    // One application is not compiled: no Load All; none loaded: no Unload All.
    EXPECT_FALSE(window.Form().actionLoadAllApps->isEnabled());
    EXPECT_FALSE(window.Form().actionUnloadAll->isEnabled());

    // The menu is built afresh each time it opens: still 3 + separator + 2 entries.
    project.Application(0)->SetBuildState(1);
    project.Application(1)->SetBuildState(2);
    ASSERT_NE(Submenu(1), nullptr);
    EXPECT_EQ(window.Form().menuApplication->actions().size(), 6);
    EXPECT_FALSE(Submenu(1)->actions()[2]->isEnabled());  // loaded: no Load
    EXPECT_TRUE(window.Form().actionLoadAllApps->isEnabled());
    EXPECT_TRUE(window.Form().actionUnloadAll->isEnabled());
}

TEST_F(ApplicationTabs, RemovingAnApplicationAsksFirst) {
    AnswerNo prompt;
    const guikit::ScopedPrompt installed(prompt);
    window.BuildApplicationTabs();
    emit window.ApplicationTabs().tabCloseRequested(1);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0], "Remove Application|Remove application " + Path(1) + "?");
    EXPECT_EQ(project.ApplicationCount(), 2);
    EXPECT_EQ(window.ApplicationTabs().count(), 2);
}

// Loading a multi-application program needs the multi-application card debugger: Load All says
// so in a box instead of letting the error leave the menu's event handler.
TEST_F(ApplicationTabs, LoadAllSaysWhatIsMissing) {
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    project.Application(0)->SetBuildState(1);
    emit window.Form().menuApplication->aboutToShow();
    ASSERT_TRUE(window.Form().actionLoadAllApps->isEnabled());
    window.Form().actionLoadAllApps->trigger();
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "critical");
    EXPECT_EQ(prompt.asked()[0].title, "Load Application");
    EXPECT_EQ(prompt.asked()[0].text, "not implemented: multi-application card");
    EXPECT_EQ(handler.Debugger(), nullptr);
}

}  // namespace
