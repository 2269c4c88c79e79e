/*
 * Checks the reader lists, the settings kept in the registry, the last directory with the file
 * dialogs, and the set-up that runs once per process. SvDevEnvironment is used through static
 * functions, so the tests steer it by replacing what it draws on: a PcscReaderSource supplies
 * readers, VQ_REGISTRY_DIR moves the registry into a temporary folder, and a scripted object
 * answers the dialogs. The set-up cannot be repeated inside one process. It therefore runs in a
 * probe program started with chosen variables, whose printed name=value lines are compared.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/front/VQRegistry.h"
#include "projects/SvDevEnvironment.h"
#include "testsupport/Process.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

namespace {

using projects::ReaderInfo;
using projects::ReaderList;
using projects::SvDevEnvironment;

// Has to be the key SvDevEnvironment itself uses, because the tests read and write values here
// behind its getters and setters.
const char16_t* const kKitKey = u"Software\\Velmora\\SelvandorV7";

// Keeps the order of the list, so a comparison checks the sequence as well as the members.
std::vector<int> Numbers(const ReaderList& list)
{
    std::vector<int> numbers;
    for (const ReaderInfo& reader : list) numbers.push_back(reader.Number());
    return numbers;
}

// ---- Reader lists
// --------------------------------------------------------------------------------

TEST(ReaderLists, SerialPortsPcscReadersAndSimulatedReaders)
{
    const std::vector<int> simulated{201, 202, 203, 204, 251, 252, 253, 254};
    // The first function reports a failing service by throwing, which must count as no readers.
    // The second throws to expose a request for a name after the count has failed.
    const projects::PcscReaderSource failing{
        []() -> int { throw std::runtime_error("no PC/SC service"); },
        [](int) -> QString { throw std::logic_error("no name without a list"); }};
    const projects::PcscReaderSource none{[] { return 0; }, [](int) { return QString(); }};
    const projects::PcscReaderSource two{
        [] { return 2; },
        [](int index) {
            // QStringList::value returns an empty text for an index out of range instead of
            // failing. "Reader B" appears twice so that readers of the same name are seen to keep
            // separate entries.
            return QStringList{"Reader B", "Reader A", "Reader B"}.value(index);
        }};

    for (const auto* source : {&failing, &none}) {
        const projects::ReaderLists lists = projects::BuildReaderLists(*source);
        std::vector<int> all{1, 2, 3, 4};
        all.insert(all.end(), simulated.begin(), simulated.end());
        EXPECT_EQ(Numbers(lists.all), all);
        EXPECT_EQ(Numbers(lists.physical), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(Numbers(lists.virtualReaders), simulated);
    }

    const projects::ReaderLists lists = projects::BuildReaderLists(two);
    // PC/SC readers are numbered from 100 in the order the source gives them, without sorting by
    // name or merging duplicates.
    EXPECT_EQ(Numbers(lists.physical), (std::vector<int>{1, 2, 3, 4, 100, 101, 102}));
    EXPECT_EQ(Numbers(lists.virtualReaders), simulated);
    // Four serial ports, three PC/SC readers and eight simulated ones. The checks below index up
    // to 14, so a shorter list has to end the test here.
    ASSERT_EQ(lists.all.size(), 15);
    // Pairs of list index and text. The groups follow one another: 0 to 3 serial, 4 to 6 PC/SC, 7
    // to 10 the simulated readers from 201, and 11 to 14 those from 251.
    const std::pair<int, const char*> texts[] = {
        {0, "COM1"},  {3, "COM4"}, {4, "COM100: Reader B"}, {5, "COM101: Reader A"},
        {6, "COM102: Reader B"},   {7, "COM201: Virtual Reader 201"},
        {11, "COM251: Virtual Reader (RF) 251"},            {14, "COM254: Virtual Reader (RF) 254"},
    };
    for (const auto& [index, text] : texts)
        EXPECT_EQ(lists.all[index].Text().toStdString(), text) << index;
    // A serial port has no name, so its text is just "COM" and the number, without a colon.
    EXPECT_TRUE(lists.all[2].Name().isEmpty());
    EXPECT_FALSE(lists.all[6].IsVirtual());
    EXPECT_TRUE(lists.all[7].IsVirtual());
    EXPECT_EQ(lists.all[8].Name(), QStringLiteral("Virtual Reader 202"));
}

TEST(ReaderLists, CopiesKeepTheFieldsButNoParent)
{
    // Declared before the readers so that it is destroyed after them. A QObject deletes the
    // children it still has, and these live on the stack.
    QObject owner;
    const ReaderInfo original(3, QString(), false, &owner);
    EXPECT_EQ(original.Text(), QStringLiteral("COM3"));
    const ReaderInfo copy(original);
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_EQ(copy.Number(), 3);
    EXPECT_EQ(copy.Text(), QStringLiteral("COM3"));
    // Differs from the copy in number, name and virtual flag, so a field left out of the
    // assignment would show.
    ReaderInfo assigned(201, QStringLiteral("Virtual Reader 201"), true, &owner);
    assigned = copy;
    EXPECT_EQ(assigned.Number(), 3);
    EXPECT_EQ(assigned.Text(), QStringLiteral("COM3"));
    EXPECT_FALSE(assigned.IsVirtual());
    EXPECT_EQ(assigned.parent(), &owner);  // assignment copies the fields only
}

// ---- Registry values ----------------------------------------------------------------------------

class RegistryValues : public ::testing::Test {
protected:
    testsupport::TempFolder folder{"registry"};
    // Reads folder.path, so it has to be declared after folder. Members are destroyed in reverse
    // order, which ends the redirection before the folder object goes.
    testsupport::ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder.path.string()};
};

TEST_F(RegistryValues, ReadsGiveEmptyOrMinusOneWhenMissing)
{
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), QString());
    // A missing number reads as -1, which keeps it apart from a stored 0.
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), -1);
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), -1);
}

TEST_F(RegistryValues, WritesAndReadsBack)
{
    const QString include = QStringLiteral("/opt/inc;/home/m\u00FCller/inc");
    EXPECT_TRUE(SvDevEnvironment::SetVQINC(include));
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), include);
    EXPECT_TRUE(SvDevEnvironment::SetVQPORT(201));
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), 201);
    EXPECT_TRUE(SvDevEnvironment::SetVQZOOM(12));
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), 12);
    // Read again after the zoom was written, to show that setting one value leaves the other
    // alone.
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), 201);
    // Stored as the registry class stores them: VQPORT as a DWORD.
    compiler::VQRegistry key(1, kKitKey, false, false);
    EXPECT_EQ(key.ReadDword(u"VQPORT"), 201u);

    // An empty text removes the value; removing a value that is not there is an error.
    EXPECT_TRUE(SvDevEnvironment::SetVQINC(QString()));
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), QString());
    // The second removal throws instead of returning false, so code that clears this setting has
    // to be ready for both outcomes.
    EXPECT_THROW(SvDevEnvironment::SetVQINC(QString()), compiler::VQRegistryException);
}

TEST_F(RegistryValues, WrongTypesAndLongTextsReadAsMissing)
{
    {
        // The braces end this key object before the getters open the key for themselves.
        compiler::VQRegistry key(1, kKitKey, true, true);
        // The two types are swapped on purpose: the text "201" is not parsed into a port number,
        // and the number 7 is not turned into a path.
        key.WriteString(u"VQPORT", "201");
        key.WriteDword(u"VQINC", 7);
    }
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), -1);
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), QString());

    const QString longest(260, u'a');
    EXPECT_TRUE(SvDevEnvironment::SetVQINC(longest));
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), longest);
    // The limit applies on reading. Storing 261 characters succeeds, yet the getter then reports
    // the value as missing, so a true result does not mean the text can be read back.
    EXPECT_TRUE(SvDevEnvironment::SetVQINC(longest + u'a'));
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), QString());
}

// ---- Last directory and file dialogs ------------------------------------------------------------

TEST(LastDirectory, StoredWithForwardSlashes)
{
    testsupport::TempFolder folder("lastdir");
    const QString path = QString::fromStdString(folder.path.string());
    QFile(path + "/prog.bas").open(QIODevice::WriteOnly);

    // Backslashes are converted whatever platform the test runs on.
    SvDevEnvironment::SetLastDirectory(QStringLiteral("C:\\work\\sub"));
    EXPECT_EQ(SvDevEnvironment::LastDirectory(), QStringLiteral("C:/work/sub"));
    SvDevEnvironment::SetLastDirectoryFromFile(QFileInfo(path + "/prog.bas"));
    EXPECT_EQ(SvDevEnvironment::LastDirectory(), path);
    // Moves the directory away first; otherwise the value left by the previous step would satisfy
    // the next check.
    SvDevEnvironment::SetLastDirectory(QStringLiteral("/elsewhere"));
    SvDevEnvironment::SetLastDirectoryFromFile(QFileInfo(path));  // a folder names itself
    EXPECT_EQ(SvDevEnvironment::LastDirectory(), path);
    // The path goes up and back down into the same folder, so the stored text shows that ".." is
    // resolved.
    SvDevEnvironment::SetLastDirectory(QDir(path + "/../" + QFileInfo(path).fileName()));
    EXPECT_EQ(SvDevEnvironment::LastDirectory(), path);
}

// A slash is added unless the folder already ends in one of either kind, and existing backslashes
// stay as they are. An empty name gives the folder alone, and an empty folder still gets the
// slash: "/prog.bas".
TEST(FileDialogs, SaveDialogStartsAtTheProposedName)
{
    // The columns are the folder, the proposed name and the expected start path.
    const char* cases[][3] = {
        {"C:/work/", "prog.bas", "C:/work/prog.bas"},
        {"C:/work", "prog.bas", "C:/work/prog.bas"},
        {"C:\\work\\", "prog.bas", "C:\\work\\prog.bas"},
        {"", "prog.bas", "/prog.bas"},
        {"C:/work", "", "C:/work"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SvDevEnvironment::SaveDialogStart(c[0], c[1]).toStdString(), c[2]) << c[0];
}

// Answers each dialog with the next path and records what it was asked.
class EnvScriptedDialogs : public projects::FileDialogs {
public:
    QString SaveFileName(QObject*, const QString& caption, const QString& start,
                         const QString& filter) override
    {
        return Answer("save", caption, start, filter);
    }
    QString OpenFileName(QObject*, const QString& caption, const QString& start,
                         const QString& filter) override
    {
        return Answer("open", caption, start, filter);
    }

    // Used from the front, one per dialog. Once it is empty, a dialog returns a null text, which
    // reads as cancelled.
    QStringList answers;
    // One entry per dialog, in the form kind|caption|start|filter.
    QStringList asked;

private:
    QString Answer(const char* kind, const QString& caption, const QString& start,
                   const QString& filter)
    {
        asked << QString::fromLatin1(kind) + "|" + caption + "|" + start + "|" + filter;
        // takeFirst needs a non-empty list, hence the check.
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

TEST(FileDialogs, CaptionsStartFoldersAndTheLastDirectory)
{
    EnvScriptedDialogs dialogs;
    // The object stays owned by the test and has to remain alive until it is unset at the end.
    SvDevEnvironment::SetFileDialogs(&dialogs);
    const QString filter = SvDevEnvironment::SourceFileFilter();
    EXPECT_EQ(filter, QStringLiteral(
        "BASIC Source Files (*.bas *.def *.inc *.key);;Text Files (*.txt);;All Files (*)"));
    // Without a verb: the dialog functions put "New", "Save" or "Open" in front of it, as the
    // recorded captions show.
    const QString title = SvDevEnvironment::SourceFileTitle();

    SvDevEnvironment::SetLastDirectory(QStringLiteral("/work"));
    // One answer for each of the three calls below; the empty one plays the cancelled dialog.
    dialogs.answers = {"/work/sub/new.bas", "", "/other/old.bas"};
    EXPECT_EQ(SvDevEnvironment::NewFileDialog(nullptr, title, filter),
              QStringLiteral("/work/sub/new.bas"));
    EXPECT_EQ(SvDevEnvironment::LastDirectory(), QStringLiteral("/work/sub"));
    // Cancelled: nothing chosen, the last directory stays.
    EXPECT_EQ(SvDevEnvironment::SaveFileDialog(nullptr, title, filter, "prog.bas"), QString());
    EXPECT_EQ(SvDevEnvironment::LastDirectory(), QStringLiteral("/work/sub"));
    EXPECT_EQ(SvDevEnvironment::OpenFileDialog(nullptr, title, "*.txt"),
              QStringLiteral("/other/old.bas"));
    EXPECT_EQ(SvDevEnvironment::LastDirectory(), QStringLiteral("/other"));
    // The start paths show the effect of each step: the save dialog begins in the folder of the
    // first answer, and the open dialog still does, because the cancelled save changed nothing.
    EXPECT_EQ(dialogs.asked,
              (QStringList{"save|New BASIC Source File|/work|" + filter,
                           "save|Save BASIC Source File|/work/sub/prog.bas|" + filter,
                           "open|Open BASIC Source File|/work/sub|*.txt"}));

    // Must come before the local object is destroyed, or later dialogs would call through a
    // dangling pointer. With nothing set, a dialog call throws.
    SvDevEnvironment::SetFileDialogs(nullptr);
    EXPECT_THROW(SvDevEnvironment::OpenFileDialog(nullptr, title, filter), std::logic_error);
}

// ---- The once-per-process set-up, seen from a process of its own --------------------------------

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs the program through env, which first drops any inherited VQINC and VQCONFIG so that only
// the given settings count. The settings become part of a command line, so values with special
// characters have to arrive quoted.
std::map<std::string, std::string> RunProbe(const std::string& program, const std::string& settings)
{
    // Starts as a failure, so a run that never sets the status does not pass for a success.
    int status = -1;
    const std::string output = testsupport::RunCommand(
        "env -u VQINC -u VQCONFIG " + settings + " " + Quote(program) + " environment", &status,
        60);
    EXPECT_EQ(status, 0) << output;
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so a value may contain further ones. Lines without any
        // are ignored.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

class EnvironmentProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root.path / "kit");
        // The probe runs from a copy because it reports the folder it lies in as the install
        // folder. The tests can then place configuration files beside it without touching the
        // build tree.
        program = root / "kit/projects_env_probe";
        std::filesystem::copy_file(VQ_BINARY_DIR "/tests/projects_env_probe", program);
        std::filesystem::create_directories(root.path / "registry");
    }

    // Makes an empty file below the root, together with its parent folders. The temporary QFile
    // closes it at the end of the statement.
    void Touch(const std::string& relative)
    {
        const std::filesystem::path path = root.path / relative;
        std::filesystem::create_directories(path.parent_path());
        QFile(QString::fromStdString(path.string())).open(QIODevice::WriteOnly);
    }

    // The probe's settings: its own registry, data folder and no PC/SC service.
    std::string Settings(const std::string& more) const
    {
        // The extra settings come last because env lets a later assignment of the same variable
        // win; one test replaces XDG_DATA_HOME this way.
        return "VQ_REGISTRY_DIR=" + Quote(root / "registry") + " XDG_DATA_HOME=" +
               Quote(root / "data") + " PCSCLITE_CSOCK_NAME=" + Quote(root / "no-pcscd") + " " +
               more;
    }

    testsupport::TempFolder root{"envprocess"};
    std::string program;
};

TEST_F(EnvironmentProcess, SetUpFromRegistryEnvironmentAndFolders)
{
    Touch("kit/Sor/VQ55.VQF");
    Touch("more/VQ66.VQF");
    {
        // Points this process at the registry folder the probe will be given, so that values
        // written here are the ones it reads.
        testsupport::ScopedEnvironment registry("VQ_REGISTRY_DIR", root / "registry");
        // The doubled semicolon leaves an empty item, which must not appear among the include
        // folders.
        SvDevEnvironment::SetVQINC(QString::fromStdString(root / "incA") + ";;" +
                                   QString::fromStdString(root / "incB"));
        compiler::VQRegistry key(1, kKitKey, true, true);
        key.WriteString(u"VQCONFIG", (root / "kit/Sor").c_str());  // the kit's own folder again
    }
    // Both sources are set at once to show how they combine: for include folders the registry
    // value wins over /env/inc, while configuration folders from both are searched. A key the
    // probe did not print reads as an empty text and fails its comparison.
    auto values = RunProbe(program, Settings("VQINC=/env/inc VQCONFIG=" + Quote(root / "more")));
    // The lists are still empty before the set-up has run.
    EXPECT_EQ(values["before-readers"], "0");
    EXPECT_EQ(values["before-configs"], "0");
    EXPECT_EQ(values["before-initialised"], "no");
    EXPECT_EQ(values["threads-agree"], "yes");
    EXPECT_EQ(values["install"], std::filesystem::canonical(root.path / "kit").string());
    EXPECT_EQ(values["include"], (root / "incA") + "|" + (root / "incB"));
    EXPECT_EQ(values["readers"], "1,2,3,4,201,202,203,204,251,252,253,254");
    // VQ55 from the kit and VQ66 from the other folder. The registry names the kit's folder a
    // second time, yet its file counts once.
    EXPECT_EQ(values["files"], "2");
    EXPECT_EQ(values["sorvik"], "VQ5.5,VQ6.6");
    // The terminal, the ten built-in versions and then the two files, in ascending version order.
    EXPECT_EQ(values["configs"],
              "Terminal,VQ1.1,VQ3.1,VQ3.2,VQ3.3,VQ3.4,VQ3.5,VQ3.6,VQ3.7,VQ3.8,VQ3.9,VQ5.5,VQ6.6");

    // Without a registry value the environment's include folders hold.
    {
        testsupport::ScopedEnvironment registry("VQ_REGISTRY_DIR", root / "registry");
        SvDevEnvironment::SetVQINC(QString());
    }
    // The inner quotes keep the shell from taking the semicolon as the end of the command.
    // VQCONFIG is not passed this time, so the file in "more" is no longer found.
    values = RunProbe(program, Settings("VQINC='/env/a;/env/b'"));
    EXPECT_EQ(values["include"], "/env/a|/env/b");
    EXPECT_EQ(values["files"], "1");
    const std::string data = values["data"];
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(data.rfind(root / "data", 0), 0u) << data;
    EXPECT_EQ(values["examples"], data + "/Velmora/SelvandorV7/Examples");
    // The set-up creates this folder; the test made neither it nor its parents.
    EXPECT_TRUE(std::filesystem::is_directory(values["examples"]));
}

TEST_F(EnvironmentProcess, DataFolderStandsInForExamplesThatCannotBeMade)
{
    Touch("blocked");  // a file where the data folder's parent should be
    // Overrides the data folder from Settings. A path below a regular file cannot be created, so
    // making the examples folder fails.
    auto values = RunProbe(program, Settings("XDG_DATA_HOME=" + Quote(root / "blocked")));
    EXPECT_EQ(values["data"].rfind(root / "blocked", 0), 0u) << values["data"];
    // The set-up still completes and reports the data folder's path for the examples, even though
    // that folder cannot be created either.
    EXPECT_EQ(values["examples"], values["data"]);
}

}  // namespace
