// The application loader dialog against the scripted multi-application card of testsupport/ in
// COM1 of the process-wide loader (the real multi-application card comes later): the list of the
// project's applications, "Nothing to do!", a load with Clear card and every command in the load
// window, several cards, Cancel in the load window, the error boxes, and a second load that
// cannot start while one runs. No physical reader is touched: the card is entered in the loader
// under its reader number, and a scripted prompt stands for the insert/remove prompt.
#include "carddebugger/AppLoadDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "carddebugger/AppLoadWindow.h"
#include "errors/Errors.h"
#include "machine/ApplicationLoader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MultiApplicationCard.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using testsupport::Bytes;
using testsupport::Hex;

constexpr int kReader = 1;

// What the scripted card kept, read after the loader has closed (deleted) its reader.
struct CardRecord {
    std::vector<Bytes> sent;
    std::vector<int> phases;
    int state = 0;
    int resets = 0;
    bool closed = false;
};

// The scripted card reporting its traffic as a reader does; `onCommand` runs when a command
// arrives, before it is reported.
class KeptCard : public testsupport::MultiApplicationCard {
public:
    explicit KeptCard(CardRecord& record) : record_(record) { reportTraffic = true; }
    ~KeptCard() override { Keep(); }
    void Keep() {
        record_.sent = sent;
        record_.phases = phases;
        record_.state = state;
        record_.resets = resets;
        record_.closed = true;
    }
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        if (onCommand) onCommand(Bytes(buffer, buffer + length));
        MultiApplicationCard::Transmit(buffer, length, capacity);
    }
    std::function<void(const Bytes&)> onCommand;

private:
    CardRecord& record_;
};

// The insert/remove prompt: answers from its script (true when it runs out) and counts.
class ScriptedWait : public carddbg::CardWaitPrompt {
public:
    bool WaitForCard(machine::ProcessorCardInterface&) override {
        ++waits;
        if (onWait) onWait();
        return Next(cardAnswers);
    }
    bool WaitForNextCard(machine::ProcessorCardInterface&) override {
        ++nextWaits;
        if (onNext) onNext();
        return Next(nextAnswers);
    }
    std::deque<bool> cardAnswers, nextAnswers;
    std::function<void()> onWait, onNext;
    int waits = 0, nextWaits = 0;

private:
    static bool Next(std::deque<bool>& answers) {
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class AppLoadDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        while (project.ApplicationCount() < 4) project.AddApplication();
        // a compiled, b not compiled, c loaded into the simulated card, the fourth without source.
        const char* names[] = {"a", "b", "c"};
        const int kStates[] = {1, 0, 2};
        for (int i = 0; i < 3; ++i) {
            const std::string source = folder / (std::string(names[i]) + ".bas");
            std::ofstream(source) << kSource;
            project.Application(i)->SetSourceFile(QFileInfo(QString::fromStdString(source)));
            project.Application(i)->SetBuildState(kStates[i]);
            WriteApplication(project.Application(i)->DebugFile().toStdString(), names[i]);
        }
        project.SetComPort(kReader);
        project.SetCardState(4);
        auto wait = std::make_unique<ScriptedWait>();
        prompt = wait.get();
        dialog.SetCardPrompt(std::move(wait));
    }
    void TearDown() override { carddbg::ProcessApplicationLoader().CloseAllReaders(); }

    // The application file of a source: a debug file whose load sequence changes to the root
    // directory from line 2 of the source and creates a directory named after the application.
    void WriteApplication(const std::string& path, const std::string& name) {
        Bytes table;
        const std::string source = name + ".bas";  // beside the debug file
        Bytes names;
        for (char c : source) testsupport::Le16(names, uint8_t(c));
        testsupport::Le16(names, 0);
        testsupport::Le16(table, unsigned(names.size()));
        testsupport::Append(table, names);
        testsupport::Append(table, Hex("0100  0000 03000000 1000 0000000000000000"));
        Bytes chdir = Hex("03  10 82 00000000 02000000");
        testsupport::Le32(chdir, uint32_t(std::string(kSource).find("\tChDir")));
        testsupport::Append(chdir, Hex("01 04 01 5C"));
        testsupport::WriteFile(path, testsupport::File("VQDF", {testsupport::Vers(), testsupport::Vmtp({6, 1}),
                                                                testsupport::Section("FILE", table),
                                                                testsupport::Section("LOAD", chdir)}));
    }

    // The scripted card in the reader.
    KeptCard& InsertCard(int reader = kReader) {
        auto card = std::make_unique<KeptCard>(record);
        KeptCard& kept = *card;
        carddbg::ProcessApplicationLoader().EnterReader(reader, std::move(card));
        return kept;
    }

    std::string DebugPath(int i) const {
        return QFileInfo(project.Application(i)->DebugFile()).absoluteFilePath().toStdString();
    }
    QStringList Files(std::initializer_list<int> applications) const {
        QStringList files;
        for (int i : applications) files << QString::fromStdString(DebugPath(i));
        return files;
    }
    QTreeWidgetItem* Top(int i) { return window.Tree().topLevelItem(i); }
    std::vector<std::string> TopTexts() {
        std::vector<std::string> texts;
        for (int i = 0; i < window.Tree().topLevelItemCount(); ++i) texts.push_back(Top(i)->text(0).toStdString());
        return texts;
    }
    static std::vector<std::string> Children(QTreeWidgetItem* item) {
        std::vector<std::string> texts;
        for (int i = 0; i < item->childCount(); ++i) texts.push_back(item->child(i)->text(0).toStdString());
        return texts;
    }
    int Commands(uint8_t ins) const {
        return int(std::count_if(record.sent.begin(), record.sent.end(),
                                 [&](const Bytes& c) { return c.size() > 1 && c[1] == ins; }));
    }

    static constexpr const char* kSource = "' an application\n\tChDir \"\\\"\nEnd\n";
    testsupport::TempFolder folder{"apploaddialog"};
    testsupport::ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder / "registry"};
    projects::CardProject project;
    carddbg::AppLoadWindow window;
    carddbg::AppLoadDialog dialog{nullptr, project, window};
    ScriptedWait* prompt = nullptr;
    CardRecord record;
};

TEST_F(AppLoadDialogTest, TheListHoldsTheApplicationsWithASourceFile) {
    testsupport::ScriptedPrompt answers;
    // The project's card state chooses the entry: PERS (2) is 0, RUN (4) is 2, LOAD (1) and TEST
    // (3) are TEST; RUN comes without a warning.
    const std::pair<int, int> states[] = {{2, 0}, {4, 2}, {1, 1}, {3, 1}};
    for (const auto& [state, index] : states) {
        project.SetCardState(state);
        project.SetComPort(3);
        answers.Then(testsupport::ScriptedPrompt::DialogScript([&, index = index](QDialog&) {
            EXPECT_EQ(dialog.CardStates().currentIndex(), index);
            EXPECT_EQ(dialog.ComPorts().currentIndex(), 2);
            return int(QDialog::Rejected);
        }));
        dialog.Execute();
    }
    EXPECT_EQ(answers.asked().size(), 4u);
    EXPECT_EQ(answers.asked()[0].what, "dialog");

    QListWidget& list = dialog.AppList();
    ASSERT_EQ(list.count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QListWidgetItem* item = list.item(i);
        EXPECT_EQ(item->text(), project.Application(i)->SourceFile().absoluteFilePath());
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
        const bool compiled = i != 1;
        EXPECT_EQ(bool(item->flags() & Qt::ItemIsEnabled), compiled);
        EXPECT_EQ(item->checkState(), compiled ? Qt::Checked : Qt::Unchecked);
    }
    EXPECT_TRUE(dialog.DownloadButton().isEnabled());
    EXPECT_EQ(dialog.CancelButton().text(), "Cancel");
    EXPECT_EQ(dialog.CardStates().count(), 3);
    EXPECT_EQ(dialog.CardStates().itemText(0), "PERS");
    EXPECT_EQ(dialog.CardStates().itemText(2), "RUN");
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.ClearCard().text(), "Clear card");
    EXPECT_EQ(dialog.MultipleCards().text(), "Multiple cards");
}

TEST_F(AppLoadDialogTest, UncompiledApplicationsOnlyLeaveNothingToDownload) {
    for (int i = 0; i < 3; ++i) project.Application(i)->SetBuildState(0);
    testsupport::ScriptedPrompt answers;
    answers.Then(testsupport::ScriptedPrompt::DialogScript([](QDialog&) { return int(QDialog::Rejected); }));
    dialog.Execute();
    for (int i = 0; i < dialog.AppList().count(); ++i) {
        EXPECT_FALSE(dialog.AppList().item(i)->flags() & Qt::ItemIsEnabled);
        EXPECT_EQ(dialog.AppList().item(i)->checkState(), Qt::Unchecked);
    }
    EXPECT_FALSE(dialog.DownloadButton().isEnabled());
}

TEST_F(AppLoadDialogTest, NoCheckedApplicationIsNothingToDo) {
    InsertCard();
    testsupport::ScriptedPrompt answers;
    answers.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog&) {
        for (int i = 0; i < dialog.AppList().count(); ++i) dialog.AppList().item(i)->setCheckState(Qt::Unchecked);
        testsupport::Click(&dialog.DownloadButton());
        return int(QDialog::Rejected);
    }));
    answers.Then(QMessageBox::Ok);
    dialog.Execute();
    ASSERT_EQ(answers.asked().size(), 2u);
    EXPECT_EQ(answers.asked()[1].what, "warning");
    EXPECT_EQ(answers.asked()[1].title, "Application Download");
    EXPECT_EQ(answers.asked()[1].text, "Nothing to do!");
    EXPECT_EQ(prompt->waits, 0);
    carddbg::ProcessApplicationLoader().CloseAllReaders();
    EXPECT_TRUE(record.sent.empty());
}

// Download with Clear card: the card is cleared, a and c are loaded in list order, the card goes
// to RUN, and the load window shows every step.
TEST_F(AppLoadDialogTest, ALoadWithClearCardShowsEveryStepInTheWindow) {
    InsertCard();
    // The load's traffic goes through the loader's own hook: the process-wide one stays as it is.
    static std::vector<int> elsewhere;
    const cardcomm::CardTrafficHookFunction previous =
        cardcomm::CardTrafficHook.exchange([](int, const uint8_t*, int, int kind) { elsewhere.push_back(kind); });
    testsupport::ScriptedPrompt answers;
    answers.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog&) {
        dialog.ClearCard().setChecked(true);
        testsupport::Click(&dialog.DownloadButton());
        return int(QDialog::Accepted);
    }));
    dialog.Execute();
    cardcomm::CardTrafficHook.store(previous);
    EXPECT_TRUE(elsewhere.empty());
    EXPECT_EQ(answers.asked().size(), 1u);  // no box
    ASSERT_TRUE(record.closed);             // the loader closed its readers
    EXPECT_EQ(prompt->waits, 1);
    EXPECT_EQ(prompt->nextWaits, 0);
    EXPECT_EQ(window.windowTitle(), "Downloading to multi-application card on COM1");
    EXPECT_EQ(dialog.CancelButton().text(), "OK");
    EXPECT_EQ(window.Button().text(), "OK");
    EXPECT_EQ(record.state, 4);
    EXPECT_EQ(record.phases, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(Commands(0x04), 1);  // the clearing command

    const std::string a = DebugPath(0), c = DebugPath(2);
    EXPECT_EQ(TopTexts(), (std::vector<std::string>{"ResetCard", "Clearing card contents", "Loading application " + a,
                                                    "Application " + a + " loaded", "Loading application " + c,
                                                    "Application " + c + " loaded"}));
    // The first reset comes before any command; the state change, the next reset's ATR and the
    // clearing command come under "Clearing card contents", with the ATR of the reset before a.
    EXPECT_EQ(Children(Top(0)), std::vector<std::string>{"ATR: 3B 80 01 81"});
    EXPECT_EQ(Children(Top(1)), (std::vector<std::string>{"-> C0 0C 02 00", "<- 90 00", "ATR: 3B 80 01 81",
                                                           "-> C0 04 00 00", "<- 90 00", "ATR: 3B 80 01 81"}));
    // The source line of the ChDir action, with the loader's message and the bytes under it.
    const std::vector<std::string> load = Children(Top(2));
    ASSERT_GE(load.size(), 2u);
    EXPECT_NE(std::find(load.begin(), load.end(), "    ChDir \"\\\""), load.end());
    QTreeWidgetItem* line = nullptr;
    for (int i = 0; i < Top(2)->childCount(); ++i)
        if (Top(2)->child(i)->text(0) == "    ChDir \"\\\"") line = Top(2)->child(i);
    ASSERT_NE(line, nullptr);
    ASSERT_GE(line->childCount(), 1);
    EXPECT_EQ(line->child(0)->text(0).toStdString(), "ChDir \"\\\"");
    EXPECT_GE(line->child(0)->childCount(), 2);  // the command and its answer
    EXPECT_EQ(line->child(0)->child(0)->text(0).left(8), "-> C0 18");
}

// Multiple cards: the reader and the insert prompt once, then the next-card prompt after every
// card until it says no; every card gets the applications and its state.
TEST_F(AppLoadDialogTest, SeveralCardsOneAfterTheOther) {
    KeptCard& card = InsertCard();
    // The next card is a fresh one: nothing loaded, state 1.
    prompt->nextAnswers = {true, false};
    prompt->onNext = [&] {
        EXPECT_EQ(card.state, 3);
        if (prompt->nextWaits > 1) return;
        card.Erase();
        card.state = 1;
    };
    EXPECT_TRUE(dialog.LoadApplications(Files({0}), kReader, 3, true, false));
    EXPECT_EQ(prompt->waits, 1);
    EXPECT_EQ(prompt->nextWaits, 2);
    EXPECT_EQ(record.phases, (std::vector<int>{1, 2, 1, 2}));  // one load sequence per card
    EXPECT_EQ(record.state, 3);
    EXPECT_EQ(window.Button().text(), "OK");
}

// Cancel in the load window while c is loaded: the load stops quietly at the next report, a stays
// on the card, and no state is set.
TEST_F(AppLoadDialogTest, CancelInTheLoadWindowStopsQuietly) {
    KeptCard& card = InsertCard();
    int starts = 0;
    card.onCommand = [&](const Bytes& command) {
        if (command.size() > 2 && command[1] == 0xB8 && command[2] == 1 && ++starts == 2) window.Button().click();
    };
    testsupport::ScriptedPrompt answers;  // no box at all
    EXPECT_FALSE(dialog.LoadApplications(Files({0, 2}), kReader, 4, false, false));
    // The report of c's first command stopped the load before the card received it.
    EXPECT_EQ(record.phases, (std::vector<int>{1, 2}));
    EXPECT_EQ(Commands(0x0C), 0);
    EXPECT_EQ(window.Button().text(), "OK");
    EXPECT_TRUE(window.isVisible());
    testsupport::Click(&window.Button());
    EXPECT_FALSE(window.isVisible());
}

// Failures end the load with their box: a file error by its name, a status word with its name,
// a load the loader reports as failed with 67C6 after its error lines.
TEST_F(AppLoadDialogTest, ErrorsEndTheLoadWithTheirBox) {
    struct Case {
        const char* name;
        std::function<void(KeptCard&, QStringList&)> arrange;
        std::string text;
        bool errorLines;
    } cases[] = {
        {"missing file", [](KeptCard&, QStringList& files) { files[0] += "x"; }, "feFileNotFound", false},
        // After the load sequence: the state change.
        {"reader error", [](KeptCard& card, QStringList&) { card.readerErrors[0x0C] = 0x6F00; },
         "Communication error &H6F00 (" + std::string(cardcomm::StatusWordText(0x6F00)) + ")", false},
        {"card refuses", [](KeptCard& card, QStringList&) { card.refuse[0x18] = 0x6A82; },
         "Communication error &H67C6 (" + std::string(cardcomm::StatusWordText(0x67C6)) + ")", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files = Files({0});
        record = CardRecord();
        c.arrange(InsertCard(), files);
        testsupport::ScriptedPrompt answers;
        answers.Then(QMessageBox::Ok);
        EXPECT_FALSE(dialog.LoadApplications(files, kReader, 4, false, false));
        ASSERT_EQ(answers.asked().size(), 1u);
        EXPECT_EQ(answers.asked()[0].what, "critical");
        EXPECT_EQ(answers.asked()[0].title, "Download Error");
        EXPECT_EQ(answers.asked()[0].text.toStdString(), c.text);
        bool red = false;
        for (int i = 0; i < window.Tree().topLevelItemCount(); ++i)
            red = red || Top(i)->foreground(0).color() == QColor(Qt::red);
        EXPECT_EQ(red, c.errorLines);
        EXPECT_TRUE(record.closed);
        EXPECT_EQ(window.Button().text(), "OK");
    }
}

// A reader that cannot be opened: "Card Reader Error" with Retry and Cancel; Cancel stops quietly.
TEST_F(AppLoadDialogTest, AReaderThatCannotBeOpenedOffersRetry) {
    testsupport::ScriptedPrompt answers;
    answers.Then(QMessageBox::Retry).Then(QMessageBox::Cancel);
    // 99 names no reader at all (never a device).
    EXPECT_FALSE(dialog.LoadApplications(Files({0}), 99, 4, false, false));
    ASSERT_EQ(answers.asked().size(), 2u);
    const QString expected = QStringLiteral("Error opening card reader on COM99:\n&H%1 (%2)")
                                 .arg(QStringLiteral("%1").arg(cardcomm::swInvalidComPort, 4, 16, QLatin1Char('0')).toUpper(),
                                      QString::fromLatin1(cardcomm::StatusWordText(cardcomm::swInvalidComPort)));
    for (const auto& asked : answers.asked()) {
        EXPECT_EQ(asked.what, "warning");
        EXPECT_EQ(asked.title, "Card Reader Error");
        EXPECT_EQ(asked.text, expected);
    }
    EXPECT_EQ(prompt->waits, 0);
}

// While a load runs (here: while it waits for the card), neither a second load nor the Download
// button starts anything.
TEST_F(AppLoadDialogTest, ASecondLoadCannotStartWhileOneRuns) {
    InsertCard();
    testsupport::ScriptedPrompt answers;
    answers.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog&) {
        prompt->onWait = [&] {
            EXPECT_FALSE(dialog.LoadApplications(Files({0}), kReader, 4, false, false));
            testsupport::Click(&dialog.DownloadButton());
        };
        testsupport::Click(&dialog.DownloadButton());
        return int(QDialog::Accepted);
    }));
    dialog.Execute();
    EXPECT_EQ(answers.asked().size(), 1u);
    EXPECT_EQ(prompt->waits, 1);
    EXPECT_EQ(record.phases, (std::vector<int>{1, 2, 1, 2}));
}

}  // namespace

namespace {

// The dialog's own insert/remove prompt: a card already in the reader is loaded without asking.
TEST_F(AppLoadDialogTest, TheInsertPromptLetsACardInTheReaderLoadAtOnce) {
    InsertCard();
    carddbg::AppLoadDialog plain(nullptr, project, window);
    testsupport::ScriptedPrompt answers;
    EXPECT_TRUE(plain.LoadApplications(Files({0}), kReader, 4, false, false));
    EXPECT_TRUE(answers.asked().empty());
    EXPECT_FALSE(record.phases.empty());
}

}  // namespace
