// Reader 300 and the application load of the program handler: the counter card of examples/card/
// answers its command through the in-process reader, and a load goes through reader 300 to the
// card, reports its failure in a "Download Error" box and leaves the program loaded with the card
// out of the reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <filesystem>

#include "DbgLib/CardDebugger.h"
#include "carddebugger/AppLoadWindow.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/LocalVirtualReader.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/tests/CounterExample.h"
#include "machine/ApplicationLoader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "testsupport/ScriptedCardReader.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using carddbg::test::kCardExamples;

// A window that records the traffic of loads.
class LoadWindow : public carddbg::CardWindow {
public:
    void LoaderTraffic(const uint8_t* bytes, int length, int kind) override {
        traffic.push_back({kind, Bytes(bytes, bytes + length)});
        // As the load window's sink does after Cancel.
        if (cancel) throw carddbg::DownloadException{0};
    }
    machine::AppLoaderMessage* BeginApplicationLoad(const std::string&, bool first) override {
        ++loads;
        firstFlags.push_back(first);
        return nullptr;
    }
    void EndApplicationLoad() override { ++ends; }
    std::vector<std::pair<int, Bytes>> traffic;
    std::vector<bool> firstFlags;
    int loads = 0, ends = 0;
    bool cancel = false;
};

class ApplicationLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        previous = new projects::CompilerRunSettings(projects::SetCompilerRunSettings(
            {QString::fromStdString(std::string(VQ_BINARY_DIR) + "/bin/drevlin"), 30000, 30000}));
    }
    static void TearDownTestSuite() {
        projects::SetCompilerRunSettings(*previous);
        delete previous;
    }

    // The counter example compiled, in a project without a virtual reader; the program loaded.
    void SetUp() override {
        // Loading makes the source folder the current one; it goes with the test.
        previousFolder = QDir::currentPath();
        fs::copy_file(kCardExamples / "counter.bas", folder.path / "counter.bas");
        project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "counter.bas").string())));
        project.SetVirtualReader(0);
        // A titled project: a load saves it without asking for a name, whatever file dialogs
        // other tests of the process installed.
        project.SetProjectFileName(QString::fromStdString((folder.path / "counter.vqc").string()));
        QByteArray out, err;
        int exitCode = -1;
        ASSERT_EQ(project.Compile(project.Application(0), nullptr, true, out, err, exitCode), 0) << err.toStdString();
        data.SetProject(&project);
        data.SetHandler(&handler);
        handler.SetWindow(&window);
        ASSERT_TRUE(handler.LoadCardProgram(false));
        ASSERT_NE(handler.Debugger(), nullptr);
        ASSERT_EQ(handler.Debugger()->State().load(), dbg::psStopRequested);
    }

    void TearDown() override { QDir::setCurrent(previousFolder); }

    QString previousFolder;
    testsupport::TempFolder folder{"appload"};
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    LoadWindow window;
    carddbg::SelvandorProgramHandler handler{data, project};
    static projects::CompilerRunSettings* previous;
};
projects::CompilerRunSettings* ApplicationLoad::previous = nullptr;

TEST_F(ApplicationLoad, ReaderThreeHundredServesTheCard) {
    cardsim::SelvandorMachine& card = handler.Debugger()->Card();
    std::vector<std::pair<int, Bytes>> traffic;
    {
        machine::ApplicationLoader terminal;
        terminal.readerNumber = carddbg::LocalVirtualReader::kNumber;
        terminal.trafficHook = [&](int number, const uint8_t* bytes, int length, int kind) {
            EXPECT_EQ(number, 300);
            traffic.push_back({kind, Bytes(bytes, bytes + length)});
        };
        terminal.EnterReader(300, std::make_unique<carddbg::LocalVirtualReader>(card));
        terminal.ResetCard();
        cardcomm::ProcessorCardReader& reader = *terminal.OpenProcessorReader(300);
        testsupport::PlainEncryptionParameters plain;
        // Increment (CLA 80, INS 02) with its Integer in and out: the count goes 1, 2.
        for (uint8_t count = 1; count <= 2; ++count) {
            Bytes buffer = {0x80, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02};
            uint16_t length = uint16_t(buffer.size());
            buffer.resize(64);
            reader.SendCommand(plain, buffer.data(), length, uint16_t(buffer.size()));
            buffer.resize(length);
            EXPECT_EQ(buffer, (Bytes{0x00, count, 0x90, 0x00}));
        }
        terminal.CloseAllReaders();
    }
    card.chip->readerInterface = nullptr;
    ASSERT_FALSE(traffic.empty());
    EXPECT_EQ(traffic.front().first, 0);  // the answer to reset first
    EXPECT_FALSE(traffic.front().second.empty());
}

TEST_F(ApplicationLoad, TheBuildStateDecidesWhetherTheLoadStarts) {
    projects::ApplicationSettings& application = *project.Application(0);
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok).Then(QMessageBox::No);
    application.SetBuildState(0);
    EXPECT_FALSE(handler.LoadApplication(nullptr, 0, true));
    application.SetBuildState(2);
    EXPECT_FALSE(handler.LoadApplication(nullptr, 0, true));  // No: nothing changes
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].what, "information");
    EXPECT_EQ(prompt.asked()[0].title.toStdString(), "Load Application");
    EXPECT_EQ(prompt.asked()[0].text.toStdString(), "Please compile before loading");
    EXPECT_EQ(prompt.asked()[1].what, "question");
    EXPECT_EQ(prompt.asked()[1].text.toStdString(), "Application already loaded. Unload all apps?");
    EXPECT_EQ(application.BuildState(), 2);
    EXPECT_EQ(window.loads, 0);
    EXPECT_NE(handler.Debugger(), nullptr);
}

TEST_F(ApplicationLoad, AFailedLoadIsReportedAndTheCardComesOut) {
    ASSERT_EQ(project.Application(0)->BuildState(), 1);
    dbg::CardDebugger* debugger = handler.Debugger();
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    // An image of a single-application card is no application: the loader refuses it after the
    // card answered its reset through reader 300.
    EXPECT_FALSE(handler.LoadApplication(nullptr, 0, true));
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title.toStdString(), "Download Error");
    EXPECT_EQ(prompt.asked()[0].text.toStdString(), "feCardType");
    ASSERT_FALSE(window.traffic.empty());
    EXPECT_EQ(window.traffic.front().first, 0);
    EXPECT_EQ(window.firstFlags, std::vector<bool>{true});
    EXPECT_EQ(window.ends, 1);
    // The program stays loaded, the card out of every reader; it goes back into a reader as
    // before a load.
    EXPECT_EQ(handler.Debugger(), debugger);
    EXPECT_EQ(handler.InsertedReader(), 0);
    EXPECT_EQ(debugger->Card().chip->readerInterface, nullptr);
    EXPECT_EQ(debugger->State().load(), dbg::psStopRequested);
    EXPECT_EQ(project.Application(0)->BuildState(), 1);
}

// Cancel in the load window stops the load quietly: no box, and the card comes out as after a
// failure.
TEST_F(ApplicationLoad, CancelInTheLoadWindowStopsQuietly) {
    testsupport::ScriptedPrompt prompt;  // no box at all
    window.cancel = true;
    EXPECT_FALSE(handler.LoadApplication(nullptr, 0, true));
    EXPECT_TRUE(prompt.asked().empty());
    EXPECT_EQ(window.traffic.size(), 1u);  // stopped at the first report
    EXPECT_EQ(window.ends, 1);
    EXPECT_NE(handler.Debugger(), nullptr);
    EXPECT_EQ(handler.InsertedReader(), 0);
    EXPECT_EQ(handler.Debugger()->Card().chip->readerInterface, nullptr);
    EXPECT_EQ(project.Application(0)->BuildState(), 1);
}

// Load All reloads the program, then loads the applications in order and stops at the first that
// fails: the second is never tried.
TEST_F(ApplicationLoad, LoadAllStopsAtTheFirstFailure) {
    project.AddApplication()->SetSourceFile(project.Application(0)->SourceFile());
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    handler.LoadAllApplications();
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title.toStdString(), "Download Error");
    EXPECT_EQ(window.loads, 1);
    EXPECT_EQ(window.firstFlags, std::vector<bool>{true});
    EXPECT_NE(handler.Debugger(), nullptr);
}

}  // namespace
