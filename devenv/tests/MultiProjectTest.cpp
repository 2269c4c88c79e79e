// The multi-project file: written and read against hand-made golden files, the reading rules for
// odd values, sub-projects that fail to load, the modified state and the list operations.
#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include "devenv/Project.h"
#include "projects/ApplicationSettings.h"
#include "projects/SvDevEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using devenv::Project;
using projects::CardProject;
using projects::TerminalProject;

// The folder of the golden files, set by the build, so the tests find them from whatever directory
// they are started in.
const std::string kData = VQ_TEST_DATA_DIR;

// Reads without the Text flag, so "\r\n" stays as two bytes and line ends take part in the
// comparisons. A file that cannot be opened gives an empty array.
QByteArray ReadBytes(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the folders on the way and writes in binary mode, which keeps the "\r\n" of the test
// texts from being converted. An existing file is replaced.
void WriteBytes(const std::filesystem::path& path, const QByteArray& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

QFileInfo Info(const std::filesystem::path& path) { return QFileInfo(QString::fromStdString(path.string())); }

// A loadable sub-project file of either kind.
// A loadable sub-project file of either kind, its program named after the project.
template <class SubProject>
void MakeSubProject(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    SubProject project;
    projects::ApplicationSettings* program;
    // A new card has no application yet and gets one added, while a terminal program already
    // brings its single one. With if constexpr the branch not taken is discarded, so neither class
    // needs the other's function.
    if constexpr (std::is_same_v<SubProject, CardProject>)
        program = project.AddApplication();
    else
        program = project.Application();
    // replace_extension changes the path it is called on, so it works on a copy: Reader.vqc gives
    // Reader.bas, and the original path is still needed for saving. The source file is only named
    // here, not created.
    program->SetSourceFile(Info(std::filesystem::path(path).replace_extension(".bas")));
    ASSERT_TRUE(project.SaveTo(QString::fromStdString(path.string()))) << path;
}

struct MultiProject : ::testing::Test {
    testsupport::TempFolder folder{"multi-project"};
    std::filesystem::path root = folder.path;
};

TEST_F(MultiProject, WritesTheExampleLayoutWithCheckedRelativePaths) {
    // Key.vqc lies outside the multi-project's folder, so its stored path has to lead up and
    // across to a sibling folder, unlike the other two.
    const auto demo = root / "Work/Demo";
    MakeSubProject<CardProject>(demo / "Reader/Reader.vqc");
    MakeSubProject<CardProject>(root / "Work/Shared/Key.vqc");
    MakeSubProject<TerminalProject>(demo / "Host.vqt");

    Project project;
    project.SetProjectFileName(QString::fromStdString((demo / "demo.vqp").string()));
    project.AddCard(Info(demo / "Reader/Reader.vqc"), true);
    project.AddCard(Info(root / "Work/Shared/Key.vqc"), false);
    project.AddTerminalProgram(Info(demo / "Host.vqt"), true);
    ASSERT_TRUE(project.SaveIfModified());
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(ReadBytes(demo / "demo.vqp"), ReadBytes(kData + "/demo.vqp"));

    // Both folders moved together: the sibling path still leads to the card.
    std::filesystem::rename(root / "Work", root / "Moved");
    Project moved(Info(root / "Moved/Demo/demo.vqp"));
    ASSERT_TRUE(moved.EnsureLoaded());
    ASSERT_TRUE(moved.IsLoadOk());
    EXPECT_FALSE(moved.IsModified());
    ASSERT_EQ(moved.Cards().size(), 2);
    // Resolved from Moved/Demo, the stored path leads one folder up and into Shared. Had an
    // absolute path been stored, it would still point into Work, which no longer exists.
    EXPECT_EQ(moved.Cards()[1].project->ProjectFileInfo().absoluteFilePath(),
              Info(root / "Moved/Shared/Key.vqc").absoluteFilePath());
    EXPECT_TRUE(moved.Cards()[0].checked);
    EXPECT_FALSE(moved.Cards()[1].checked);
    ASSERT_EQ(moved.TerminalPrograms().size(), 1);
    EXPECT_TRUE(moved.TerminalPrograms()[0].checked);
}

TEST_F(MultiProject, TwelveSubProjectsFollowTheKeysTextOrder) {
    // The slash binds tighter than +=, so the number and extension are appended to the last path
    // element without a separator: root/P0 becomes root/P00.vqt for 0, and root/P becomes
    // root/P10.vqt for 10.
    for (int k = 0; k < 12; ++k) MakeSubProject<TerminalProject>(root / (k < 10 ? "P0" : "P") += std::to_string(k) + ".vqt");
    MakeSubProject<CardProject>(root / "cards/C.vqc");

    Project written;
    written.SetProjectFileName(QString::fromStdString((root / "twelve.vqp").string()));
    for (int k = 0; k < 12; ++k) {
        const std::string name = (k < 10 ? "P0" : "P") + std::to_string(k) + ".vqt";
        written.AddTerminalProgram(Info(root / name), k % 2 == 0);
    }
    written.AddCard(Info(root / "cards/C.vqc"), false);
    ASSERT_TRUE(written.Save());
    EXPECT_EQ(ReadBytes(root / "twelve.vqp"), ReadBytes(kData + "/twelve.vqp"));

    // Reading the golden file takes the keys 0, 1, 10, 11, 2, ..., 9; saving renumbers that list.
    WriteBytes(root / "read.vqp", ReadBytes(kData + "/twelve.vqp"));
    Project read(Info(root / "read.vqp"));
    ASSERT_TRUE(read.EnsureLoaded());
    // Keys are compared as text, so "10" and "11" sort between "1" and "2". P10 was written under
    // key 10 and is therefore read third.
    const char* order[] = {"P00", "P01", "P10", "P11", "P02", "P03", "P04", "P05", "P06", "P07", "P08", "P09"};
    ASSERT_EQ(read.TerminalPrograms().size(), 12);
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(read.TerminalPrograms()[n].project->ProjectFileInfo().completeBaseName(), order[n]) << n;
        // Adding 1 to the pointer skips the letter P: "P10" gives 10, which is even and thus
        // checked, as when it was written. The check mark must travel with its project, not stay
        // with the position.
        EXPECT_EQ(read.TerminalPrograms()[n].checked, (std::stoi(order[n] + 1) % 2) == 0) << n;
    }
    // Reading in another order does not count as a change, so the state is set by hand to make
    // SaveIfModified write. P10, now third, then gets key 2 in place of 10.
    read.SetModified();
    ASSERT_TRUE(read.SaveIfModified());
    EXPECT_EQ(ReadBytes(root / "read.vqp"), ReadBytes(kData + "/twelve-resaved.vqp"));
}

TEST_F(MultiProject, EmptyMultiProjectWritesNoSubProjectSections) {
    Project project;
    project.SetProjectFileName(QString::fromStdString((root / "empty.vqp").string()));
    // A multi-project that has just been given its name is written even with nothing added. The
    // options section appears with its default values, while the lists without entries get no
    // header.
    ASSERT_TRUE(project.SaveIfModified());
    EXPECT_EQ(ReadBytes(root / "empty.vqp"), QByteArray("[Window Options]\r\nIOToolTipEnabled=true\r\nShowRegisters=Auto\r\n"));
    Project read(Info(root / "empty.vqp"));
    EXPECT_TRUE(read.EnsureLoaded());
    EXPECT_TRUE(read.TerminalPrograms().isEmpty());
    EXPECT_TRUE(read.Cards().isEmpty());
}

TEST_F(MultiProject, SkipsEmptyValuesAndTakesUnprefixedPathsUnchecked) {
    MakeSubProject<CardProject>(root / "A.vqc");
    MakeSubProject<CardProject>(root / "B.vqc");
    // Key 0 is a checked card, key 1 has no value and is skipped, key 2 has no prefix and counts
    // as unchecked, and key 3 has a prefix but no path and is skipped too. Two cards remain.
    WriteBytes(root / "odd.vqp", "[VQC]\r\n0=[x]A.vqc\r\n1=\r\n2=B.vqc\r\n3=[ ]\r\n[Unknown]\r\nx=1\r\n");
    Project project(Info(root / "odd.vqp"));
    ASSERT_TRUE(project.EnsureLoaded());
    ASSERT_EQ(project.Cards().size(), 2);
    EXPECT_EQ(project.Cards()[0].project->ProjectFileInfo().fileName(), "A.vqc");
    EXPECT_TRUE(project.Cards()[0].checked);
    EXPECT_EQ(project.Cards()[1].project->ProjectFileInfo().fileName(), "B.vqc");
    EXPECT_FALSE(project.Cards()[1].checked);
    // Skipping empty values does not count as a change, in contrast to a card whose file is
    // missing, which marks the project as modified.
    EXPECT_FALSE(project.IsModified());
    // Every save writes the file afresh: the unknown section is gone.
    project.SetModified();
    ASSERT_TRUE(project.SaveIfModified());
    EXPECT_FALSE(ReadBytes(root / "odd.vqp").contains("Unknown"));
}

TEST_F(MultiProject, MissingCardIsDroppedAndLeftOutOfTheNextSave) {
    MakeSubProject<CardProject>(root / "A.vqc");
    WriteBytes(root / "drop.vqp", "[VQC]\r\n0=[x]A.vqc\r\n1=[x]Gone.vqc\r\n");
    Project project(Info(root / "drop.vqp"));
    // The two results differ on purpose here: EnsureLoaded reports that something was lost, while
    // IsLoadOk says that the file itself could be read and the rest is usable.
    EXPECT_FALSE(project.EnsureLoaded());
    EXPECT_TRUE(project.IsLoadOk());
    EXPECT_TRUE(project.IsModified());
    ASSERT_EQ(project.Cards().size(), 1);
    ASSERT_TRUE(project.SaveIfModified());
    EXPECT_FALSE(ReadBytes(root / "drop.vqp").contains("Gone"));
    EXPECT_TRUE(ReadBytes(root / "drop.vqp").contains("0=[x]A.vqc"));
}

TEST_F(MultiProject, UnreadableFileIsNotLoadOk) {
    WriteBytes(root / "bad.vqp", "[VQC\r\n0=A.vqc\r\n");
    Project project(Info(root / "bad.vqp"));
    EXPECT_FALSE(project.EnsureLoaded());
    EXPECT_FALSE(project.IsLoadOk());
    EXPECT_TRUE(project.Cards().isEmpty());
}

TEST_F(MultiProject, UntitledSubProjectStopsTheWrite) {
    Project project;
    project.SetProjectFileName(QString::fromStdString((root / "untitled.vqp").string()));
    // The user cancels the naming of the new card.
    struct CancellingDialogs : projects::FileDialogs {
        int asked = 0;
        // The comma operator counts the call and then returns an empty name, which stands for a
        // cancelled dialog.
        QString SaveFileName(QObject*, const QString&, const QString&, const QString&) override { return ++asked, QString(); }
        QString OpenFileName(QObject*, const QString&, const QString&, const QString&) override { return ++asked, QString(); }
    } dialogs;
    // The environment keeps a pointer to this local object, so it must be reset before the
    // function returns. Between the two calls only EXPECT is used, since a failing ASSERT would
    // return at once and leave the pointer behind.
    projects::SvDevEnvironment::SetFileDialogs(&dialogs);
    project.AddNewCard(false);
    EXPECT_FALSE(project.SaveIfModified());
    projects::SvDevEnvironment::SetFileDialogs(nullptr);
    EXPECT_GE(dialogs.asked, 1);
    // The naming comes before the write, so a cancelled name leaves no half-written file. The new
    // card itself stays in the project for another try.
    EXPECT_FALSE(std::filesystem::exists(root / "untitled.vqp"));
    EXPECT_EQ(project.Cards().size(), 1);
}

TEST_F(MultiProject, FlagsRemovalAndModifiedState) {
    MakeSubProject<TerminalProject>(root / "T.vqt");
    WriteBytes(root / "m.vqp", "[VQT]\r\n0=[ ]T.vqt\r\n");
    Project project(Info(root / "m.vqp"));
    ASSERT_TRUE(project.EnsureLoaded());
    TerminalProject* program = project.TerminalPrograms()[0].project;
    ASSERT_FALSE(project.IsModified());

    project.SetTerminalProgramChecked(program, false);  // the same value
    EXPECT_FALSE(project.IsModified());
    project.SetTerminalProgramChecked(program, true);
    EXPECT_TRUE(project.IsModified());
    EXPECT_TRUE(project.TerminalPrograms()[0].checked);

    project.ClearModified();
    // Neither object belongs to the multi-project: removing them returns false, and setting a
    // check mark does nothing. None of these calls may mark the project as modified.
    TerminalProject stranger;
    CardProject strangerCard;
    EXPECT_FALSE(project.RemoveTerminalProgram(&stranger));
    EXPECT_FALSE(project.RemoveCard(&strangerCard));
    project.SetCardChecked(&strangerCard, true);
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(project.TerminalPrograms().size(), 1);

    // A sub-project's own change shows in the multi-project's state.
    program->SetComPort(201);
    EXPECT_TRUE(project.IsModified());
    // Clearing works downwards as well: the multi-project reports the changes of its sub-projects,
    // so it has to clear theirs too, or it would still count as modified.
    project.ClearModified();
    EXPECT_FALSE(program->IsModified());

    // Removal takes the program out of the list, and its pointer is not used after this. The file
    // T.vqt stays on disk.
    EXPECT_TRUE(project.RemoveTerminalProgram(program));
    EXPECT_TRUE(project.IsModified());
    EXPECT_TRUE(project.TerminalPrograms().isEmpty());
    EXPECT_TRUE(std::filesystem::exists(root / "T.vqt"));
}

}  // namespace
