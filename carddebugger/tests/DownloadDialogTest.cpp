// Download to Real Card against a card of the test's own: the pure rules as tables (reader
// positions, card identity and descriptions, error texts, chunk sizes), then the dialog over
// small hand-made images: every card command and its progress text in order, the progress bar,
// each failure with its message, Retry after a CRC mismatch, cancelling between commands and
// while waiting for a card, several cards in turn, the RUN warning, and that a second download
// cannot start and the window cannot close while one runs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "carddebugger/DownloadDialog.h"
#include "errors/Errors.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projectwidgets/FileEditWidget.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using carddbg::DownloadDialog;
using testsupport::Bytes;
using testsupport::ScriptedPrompt;

// ---- The pure rules -----------------------------------------------------------------------------

TEST(DownloadRules, ReaderPositionsBothWays) {
    struct Case {
        int position, count, number;
    };
    const Case toNumber[] = {{0, 4, 1}, {3, 4, 4}, {4, 6, 100}, {5, 6, 101}, {6, 6, 1}, {4, 4, 1}, {-1, 6, 1}};
    for (const Case& c : toNumber)
        EXPECT_EQ(carddbg::ReaderNumberOfPosition(c.position, c.count), c.number) << c.position << "/" << c.count;
    const Case toPosition[] = {{0, 6, 1}, {3, 6, 4}, {4, 6, 100}, {5, 6, 101}, {0, 6, 102}, {0, 6, 99},
                               {0, 6, 0}, {0, 6, 201}, {0, 4, 100}};
    for (const Case& c : toPosition)
        EXPECT_EQ(carddbg::PositionOfReaderNumber(c.number, c.count), c.position) << c.number << "/" << c.count;
}

TEST(DownloadRules, CardIdentityFromTheVersionText) {
    struct Case {
        Bytes text;
        int type, minor;
    };
    const Case cases[] = {
        {{}, 1, 1},
        {{1, 1}, 1, 1},
        {{2, 5}, 3, 5},
        {{3, 3}, 3, 3},
        {{4, 1}, 255, 1},
        {testsupport::Text("VQ5.4 REV"), 5, 4},
        {testsupport::Text("VQ7.12"), 7, 12},
        {testsupport::Text("VQ3.31X"), 3, 31},
        {testsupport::Text("VQ8.1"), 255, 0},
        {testsupport::Text("V15.4"), 255, 0},
        {testsupport::Text("VQ5,4"), 255, 0},
        {testsupport::Text("VQ5"), 255, 0},
    };
    for (const Case& c : cases) {
        const carddbg::CardIdentity id = carddbg::IdentifyCard(c.text);
        EXPECT_EQ(id.type, c.type) << testsupport::ToHex(c.text);
        EXPECT_EQ(id.minor, c.minor) << testsupport::ToHex(c.text);
    }
}

TEST(DownloadRules, Descriptions) {
    const Bytes sorvik = testsupport::Text("VQ5.4 REV");
    const Bytes shortText = {3, 5};
    EXPECT_EQ(carddbg::ImageDescription(1, 1, ""), "Lumet Selvandor VQ1.1");
    EXPECT_EQ(carddbg::ImageDescription(3, 5, ""), "Ambrel Selvandor VQ3.5");
    EXPECT_EQ(carddbg::ImageDescription(3, 12, "VQ3.12"), "Ambrel Selvandor VQ3.12");
    EXPECT_EQ(carddbg::ImageDescription(2, 1, "VQ2"), "Ambrel Selvandor VQ2.1");
    EXPECT_EQ(carddbg::ImageDescription(5, 4, "VQ5.4 REV"), "Sorvik Selvandor VQ5.4 REV");
    EXPECT_EQ(carddbg::ImageDescription(100, 0, ""), "");
    EXPECT_EQ(carddbg::CardDescription(1, 3, {}), "Lumet Selvandor VQ1.3");
    EXPECT_EQ(carddbg::CardDescription(3, 5, shortText), "Ambrel Selvandor VQ3.5");
    EXPECT_EQ(carddbg::CardDescription(3, 12, testsupport::Text("VQ3.12")), "Ambrel Selvandor VQ3.12");
    EXPECT_EQ(carddbg::CardDescription(7, 4, sorvik), "Sorvik Selvandor VQ5.4 REV");
    EXPECT_EQ(carddbg::CardDescription(6, 4, sorvik), "Pluvane Selvandor VQ5.4 REV");
    EXPECT_EQ(carddbg::CardDescription(0, 0, {}), "Unrecognised card type 0");
    EXPECT_EQ(carddbg::CardDescription(255, 0, sorvik), "Unrecognised card type 255");
}

TEST(DownloadRules, FileErrorTextsAndChunks) {
    const std::map<int, QString> texts = {
        {4, "File not found"},
        {8, "Error reading file"},
        {101, "Unknown Image File version -- software update required"},
        {102, "Obsolete Image File -- please re-compile with latest compiler"},
        {104, "This is not a Velmora Image File"},
        {105, "Invalid Velmora Image File"},
        {111, "Section missing in Image File"},
        {7, "Unexpected file error 7"},
    };
    for (const auto& [code, text] : texts) EXPECT_EQ(carddbg::ImageFileErrorText(code), text) << code;
    struct Chunk {
        int type, minor, size;
    };
    const Chunk chunks[] = {{1, 1, 1024}, {1, 2, 8192}, {3, 3, 1024}, {3, 5, 1024},
                            {3, 4, 8192}, {5, 3, 8192}, {7, 1, 8192}};
    for (const Chunk& c : chunks) EXPECT_EQ(carddbg::ClearChunkSize(c.type, c.minor), c.size) << c.type << "." << c.minor;
}

// ---- A card of the test's own -------------------------------------------------------------------

// Logs every command; answers from its fields. A failure listed for a command is raised once.
class FakeCard : public carddbg::DownloadCard {
public:
    std::vector<std::string> log;
    std::map<std::string, int> failures;   // command text -> status word, raised once
    std::deque<bool> inserted;             // CardInserted answers; empty: true
    Bytes versionText = {1, 1};            // the GET STATE text: a Lumet VQ1.1
    uint16_t eepromStart = 0x8000, eepromSize = 0x0A01;
    std::map<uint16_t, uint16_t> crcs;     // EEPROM CRC answers by address
    int readerNumber = 0;
    // Called with each command's text before it is carried out.
    std::function<void(const std::string&)> onCommand;

    void SetReaderNumber(int number) override { readerNumber = number; }
    std::string ReaderName() override {
        Do("ReaderName");
        return "Fake Reader";
    }
    bool CardInserted() override {
        if (inserted.empty()) return true;
        const bool answer = inserted.front();
        inserted.pop_front();
        return answer;
    }
    void ResetCard() override { Do("Reset"); }
    int GetState(std::span<uint8_t> text, int32_t& length) override {
        Do("GetState");
        length = int32_t(std::min(versionText.size(), text.size()));
        std::copy_n(versionText.begin(), length, text.begin());
        return 1;
    }
    void SetState(int state) override { Do("SetState " + std::to_string(state)); }
    void GetEepromSize(uint16_t& start, uint16_t& size) override {
        Do("GetEepromSize");
        start = eepromStart;
        size = eepromSize;
    }
    void ClearEeprom(uint16_t address, uint16_t length) override { Do("Clear " + Hex4(address) + " " + Hex4(length)); }
    void WriteEeprom(uint16_t address, std::span<const uint8_t> bytes) override {
        Do("Write " + Hex4(address) + " " + testsupport::ToHex(bytes.data(), bytes.size()));
    }
    uint16_t EepromCrc16(uint16_t address, uint16_t length) override {
        Do("Crc " + Hex4(address) + " " + Hex4(length));
        return crcs.count(address) ? crcs[address] : 0;
    }
    void CloseAllReaders() override { log.push_back("Close"); }

    static std::string Hex4(unsigned v) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", v);
        return text;
    }

private:
    void Do(const std::string& command) {
        log.push_back(command);
        if (onCommand) onCommand(command);
        const auto failure = failures.find(command);
        if (failure != failures.end()) {
            const int status = failure->second;
            failures.erase(failure);
            throw cardcomm::CommsException(status);
        }
    }
};

// A LOAD section: state byte, then the write and CRC records.
struct WriteRecord {
    unsigned address;
    Bytes data;
};
struct CrcRecord {
    unsigned address, length, crc;
};
Bytes LoadSection(const std::vector<WriteRecord>& writes, const std::vector<CrcRecord>& crcs, const Bytes& extra = {}) {
    Bytes b = {1};
    testsupport::Le16(b, unsigned(writes.size()));
    testsupport::Le16(b, unsigned(crcs.size()));
    for (const WriteRecord& w : writes) {
        testsupport::Le16(b, w.address);
        b.push_back(uint8_t(w.data.size()));
        testsupport::Append(b, w.data);
    }
    for (const CrcRecord& c : crcs) {
        testsupport::Le16(b, c.address);
        testsupport::Le16(b, c.length);
        testsupport::Le16(b, c.crc);
    }
    testsupport::Append(b, extra);
    return testsupport::Section("LOAD", b);
}

Bytes EeprSection(unsigned start, unsigned size) {
    Bytes b;
    testsupport::Le16(b, start);
    testsupport::Le16(b, size);
    testsupport::Append(b, Bytes(8, 0xEE));  // the rest of the section is skipped
    return testsupport::Section("EEPR", b);
}

// The image of most tests: Lumet VQ1.1, EEPROM 0x8000 + 0x0A01 (three clear chunks, the last
// one byte), two write records and one CRC record.
Bytes LumetImage(const Bytes& vmtp = {1, 1}) {
    using testsupport::File;
    return File("VQIF", {testsupport::Vers(), testsupport::Vmtp(vmtp), EeprSection(0x8000, 0x0A01),
                         LoadSection({{0x8010, {1, 2, 3}}, {0x8100, {0xAA}}}, {{0x8010, 0x100, 0x1234}})});
}

// The commands that LumetImage gives, from SET STATE LOAD to the final state.
std::vector<std::string> LumetCommands(int finalState) {
    return {"Reset",        "SetState 1",        "Reset",        "GetState",      "GetEepromSize",
            "Clear 8000 0400", "Clear 8400 0400", "Clear 8800 0201", "Reset",
            "Write 8010 010203", "Write 8100 aa", "Crc 8010 0100", "SetState " + std::to_string(finalState)};
}

class Download : public ::testing::Test {
public:
    void SetUp() override {
        project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "prog.bas").string())));
        Reset();
    }
    // A fresh dialog over a fresh card and the default image.
    void Reset() {
        dialog.reset();
        labels.clear();
        extra = nullptr;
        WriteImage(LumetImage());
        auto owned = std::make_unique<FakeCard>();
        card = owned.get();
        card->crcs[0x8010] = 0x1234;
        dialog = std::make_unique<DownloadDialog>(nullptr, project, std::move(owned));
        // Progress texts as the card sees each command.
        card->onCommand = [this](const std::string& command) {
            if (dialog->ProgressDialog() && command != "ReaderName") labels.push_back(dialog->ProgressDialog()->commandLabel->text().toStdString());
            if (extra) extra(command);
        };
    }
    void WriteImage(const Bytes& image) { testsupport::WriteFile(folder.path / "prog.DBG", image); }

    // Runs the dialog with the state index chosen.
    void Run(int stateIndex) { RunWith(prompt, stateIndex, {}); }
    // Runs the dialog under that prompt: Download with the state index chosen (-1: as the
    // project gives it), then the answers to the message boxes in order.
    void RunWith(ScriptedPrompt& p, int stateIndex, std::initializer_list<QMessageBox::StandardButton> answers) {
        p.Then(ScriptedPrompt::DialogScript([this, stateIndex](QDialog&) {
            if (stateIndex >= 0) dialog->cardStateComboBox->setCurrentIndex(stateIndex);
            dialog->downloadButton->click();
            return int(QDialog::Rejected);
        }));
        for (QMessageBox::StandardButton answer : answers) p.Then(answer);
        dialog->Execute();
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> c;
        for (const std::string& s : card->log)
            if (s != "ReaderName" && s != "Close") c.push_back(s);
        return c;
    }

    testsupport::TempFolder folder{"download-dialog"};
    projects::CardProject project;
    ScriptedPrompt prompt;
    FakeCard* card = nullptr;
    std::unique_ptr<DownloadDialog> dialog;
    std::vector<std::string> labels;
    std::function<void(const std::string&)> extra;
};

// One card into state TEST: every command in order with its progress text, the bar full at the
// end, the readers closed, the progress dialog hidden and Cancel reading "Done".
TEST_F(Download, OneCardEveryStepAndMessage) {
    int barMaximum = -1;
    extra = [&](const std::string& command) {
        if (command == "SetState 3") barMaximum = dialog->ProgressDialog()->progressBar->maximum();
    };
    Run(2);
    EXPECT_TRUE(prompt.asked().size() == 1) << prompt.asked().back().text.toStdString();
    EXPECT_EQ(Commands(), LumetCommands(3));
    const std::vector<std::string> expectedLabels = {
        "SET STATE LOAD", "SET STATE LOAD", "GET STATE", "GET STATE", "EEPROM SIZE",
        "CLEAR EEPROM 8000", "CLEAR EEPROM 8400", "CLEAR EEPROM 8800", "CLEAR EEPROM 8800",
        "WRITE EEPROM 8010", "WRITE EEPROM 8100", "EEPROM CRC 8010", "SET STATE TEST"};
    EXPECT_EQ(labels, expectedLabels);
    // 2 writes + 1 CRC + 1 + (0x0A01 - 1) / 1024 + 1 for the final state.
    EXPECT_EQ(barMaximum, 7);
    EXPECT_EQ(dialog->ProgressDialog()->progressBar->value(), 7);
    EXPECT_EQ(card->log.front(), "ReaderName");
    EXPECT_EQ(card->log.back(), "Close");
    EXPECT_EQ(card->readerNumber, 1);
    EXPECT_EQ(dialog->ProgressDialog()->readerNameLabel->text(), "Downloading to Fake Reader on COM1");
    EXPECT_FALSE(dialog->ProgressDialog()->isVisible());
    EXPECT_EQ(dialog->cancelButton->text(), "Done");
    EXPECT_FALSE(dialog->Busy());
}

// With state LOAD the bar is full one step before SET STATE LOAD goes out.
TEST_F(Download, StateLoadFillsTheBarBeforeTheLastCommand) {
    int valueBeforeLast = -1, maximum = -1;
    extra = [&](const std::string& command) {
        if (command == "SetState 1" && card->log.size() > 5) {
            valueBeforeLast = dialog->ProgressDialog()->progressBar->value();
            maximum = dialog->ProgressDialog()->progressBar->maximum();
        }
    };
    Run(0);
    EXPECT_EQ(Commands(), LumetCommands(1));
    EXPECT_EQ(maximum, 6);
    EXPECT_EQ(valueBeforeLast, 6);
}

// A PC/SC reader at list position 4 is reader 100, and the reader text says COM100.
TEST_F(Download, PcscReaderAtPositionFour) {
    while (dialog->comPortComboBox->count() < 6) dialog->comPortComboBox->addItem(QStringLiteral("reader"));
    project.SetComPort(100);
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        EXPECT_EQ(dialog->comPortComboBox->currentIndex(), 4);
        dialog->cardStateComboBox->setCurrentIndex(2);
        dialog->downloadButton->click();
        return int(QDialog::Rejected);
    }));
    dialog->Execute();
    EXPECT_EQ(card->readerNumber, 100);
    EXPECT_EQ(dialog->ProgressDialog()->readerNameLabel->text(), "Downloading to Fake Reader on COM100");
}

// Each failure: its message box, the commands sent up to it, and no "Done".
TEST_F(Download, FailuresAndTheirMessages) {
    struct Case {
        const char* name;
        std::function<void(FakeCard&, Download&)> setUp;
        int stateIndex;
        std::string kind, title, text;
        size_t commandsSent;  // of LumetCommands
    };
    const Bytes terminal = testsupport::File("VQIF", {testsupport::Vers(), testsupport::TerminalVmtp()});
    const Case cases[] = {
        {"card in RUN", [](FakeCard& c, Download&) { c.failures["SetState 1"] = 0x6985; }, 2, "warning",
         "Download Failed", "This card is in state RUN,\nand therefore can't be reloaded", 2},
        {"unconfigured", [](FakeCard& c, Download&) { c.failures["SetState 1"] = 0x6986; }, 2, "warning",
         "Download Failed", "This card is unconfigured.", 2},
        {"not loadable 6D00", [](FakeCard& c, Download&) { c.failures["SetState 1"] = 0x6D00; }, 2, "warning",
         "Download Failed", "This card is not a loadable Selvandor", 2},
        {"not loadable 6E00", [](FakeCard& c, Download&) { c.failures["SetState 1"] = 0x6E00; }, 2, "warning",
         "Download Failed", "This card is not a loadable Selvandor", 2},
        {"other status word", [](FakeCard& c, Download&) { c.failures["SetState 1"] = 0x6700; }, 2, "warning",
         "Download Error", "Communication error &H6700 (swLcLeError)", 2},
        {"write fails", [](FakeCard& c, Download&) { c.failures["Write 8100 aa"] = 0x6581; }, 2, "warning",
         "Download Error", QStringLiteral("Communication error &H6581 (%1)").arg(cardcomm::StatusWordText(0x6581)).toStdString(), 11},
        {"another card type", [](FakeCard& c, Download&) { c.versionText = testsupport::Text("VQ5.4 REV"); }, 2,
         "warning", "Card Type Mismatch",
         "Image File card type: Lumet Selvandor VQ1.1\n\nCard in reader: Sorvik Selvandor VQ5.4 REV", 4},
        {"another minor version", [](FakeCard& c, Download&) { c.versionText = {1, 2}; }, 2, "warning",
         "Card Type Mismatch", "Image File card type: Lumet Selvandor VQ1.1\n\nCard in reader: Lumet Selvandor VQ1.2", 4},
        {"EEPROM size", [](FakeCard& c, Download&) { c.eepromSize = 0x0A00; }, 2, "warning", "Download Error",
         "Unexpected EEPROM size mismatch.", 5},
        {"PERS on a Lumet card", [](FakeCard&, Download&) {}, 1, "warning", "Download Error",
         "State PERS is not available in this card", 0},
        {"terminal image", [terminal](FakeCard&, Download& d) { d.WriteImage(terminal); }, 2, "warning",
         "File Type Mismatch", "This is a Terminal Program Image File", 0},
        {"operating-system-only image",
         [](FakeCard&, Download& d) { d.WriteImage(testsupport::File("VQSF", {})); }, 2, "warning",
         "Card Type Mismatch", "Image File card type: \n\nCard in reader: Lumet Selvandor VQ1.1", 4},
        {"bytes left over in LOAD",
         [](FakeCard&, Download& d) {
             d.WriteImage(testsupport::File("VQIF", {testsupport::Vers(), testsupport::Vmtp({1, 1}), EeprSection(0x8000, 0x0A01),
                                                     LoadSection({{0x8010, {1, 2, 3}}, {0x8100, {0xAA}}},
                                                                 {{0x8010, 0x100, 0x1234}}, {0})}));
         },
         2, "warning", "Download Error", "Invalid Velmora Image File", 12},
        {"record beyond LOAD",
         [](FakeCard&, Download& d) {
             Bytes load = LoadSection({{0x8010, {1, 2, 3}}}, {});
             load[9] = 2;  // two write records, one present
             d.WriteImage(testsupport::File("VQIF", {testsupport::Vers(), testsupport::Vmtp({1, 1}), EeprSection(0x8000, 0x0A01),
                                                     load, testsupport::Section("CERT", {0, 0, 0, 0, 0})}));
         },
         2, "warning", "Download Error", "Invalid Velmora Image File", 10},
        {"LOAD under five bytes",
         [](FakeCard&, Download& d) {
             d.WriteImage(testsupport::File("VQIF", {testsupport::Vers(), testsupport::Vmtp({1, 1}), EeprSection(0x8000, 0x0A01),
                                                     testsupport::Section("LOAD", {1, 0, 0, 0})}));
         },
         2, "warning", "Download Error", "Invalid Velmora Image File", 5},
        {"EEPR under four bytes",
         [](FakeCard&, Download& d) {
             d.WriteImage(testsupport::File("VQIF", {testsupport::Vers(), testsupport::Vmtp({1, 1}),
                                                     testsupport::Section("EEPR", {0, 0x80})}));
         },
         2, "warning", "Download Error", "Invalid Velmora Image File", 4},
        {"no LOAD section",
         [](FakeCard&, Download& d) {
             d.WriteImage(testsupport::File("VQIF", {testsupport::Vers(), testsupport::Vmtp({1, 1}), EeprSection(0x8000, 0x0A01)}));
         },
         2, "warning", "Download Error", "Section missing in Image File", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.setUp(*card, *this);
        ScriptedPrompt local;
        RunWith(local, c.stateIndex, {QMessageBox::Ok});
        ASSERT_EQ(local.asked().size(), 2u);
        EXPECT_EQ(local.asked()[1].what, c.kind);
        EXPECT_EQ(local.asked()[1].title.toStdString(), c.title);
        EXPECT_EQ(local.asked()[1].text.toStdString(), c.text);
        const std::vector<std::string> all = LumetCommands(3);
        EXPECT_EQ(Commands(), std::vector<std::string>(all.begin(), all.begin() + long(c.commandsSent)));
        if (c.commandsSent > 0) {
            EXPECT_EQ(card->log.back(), "Close");
        }
        EXPECT_EQ(dialog->cancelButton->text(), "Cancel");
        EXPECT_FALSE(dialog->ProgressDialog()->isVisible());
    }
}

// Files that cannot be opened: a "File Error" box and no card command at all.
TEST_F(Download, ImageFileErrors) {
    struct Case {
        const char* name;
        Bytes image;  // empty: no file
        const char* text;
    };
    const Case cases[] = {
        {"missing", {}, "File not found"},
        {"not an image", testsupport::File("VQXX", {}), "This is not a Velmora Image File"},
        {"configuration file", testsupport::File("VQCF", {testsupport::Vers(), testsupport::Vmtp({1, 1})}),
         "This is not a Velmora Image File"},
        {"obsolete", testsupport::File("VQIF", {testsupport::Vers(7, 7, 7, 7), testsupport::Vmtp({1, 1})}),
         "Obsolete Image File -- please re-compile with latest compiler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.path / "prog.DBG");
        if (!c.image.empty()) WriteImage(c.image);
        ScriptedPrompt local;
        RunWith(local, -1, {QMessageBox::Ok});
        ASSERT_EQ(local.asked().size(), 2u);
        EXPECT_EQ(local.asked()[1].title, "File Error");
        EXPECT_EQ(local.asked()[1].text, c.text);
        EXPECT_TRUE(card->log.empty());
    }
}

// A CRC mismatch answered with Retry repeats the whole card; Cancel then stops before the state.
TEST_F(Download, CrcMismatchRetryRepeatsTheCard) {
    card->crcs[0x8010] = 0x1235;
    int crcs = 0;
    extra = [&](const std::string& command) {
        if (command.rfind("Crc", 0) == 0 && ++crcs == 2) card->crcs[0x8010] = 0x1234;
    };
    RunWith(prompt, 2, {QMessageBox::Retry});
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[1].title, "Download Error");
    EXPECT_EQ(prompt.asked()[1].text, "EEPROM CRC check failed");
    std::vector<std::string> expected = LumetCommands(3);
    expected.pop_back();
    const std::vector<std::string> second = LumetCommands(3);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Commands(), expected);
    // The first card is fetched again: reader name and card check.
    EXPECT_EQ(std::count(card->log.begin(), card->log.end(), "ReaderName"), 2);
    EXPECT_EQ(dialog->cancelButton->text(), "Done");

    ScriptedPrompt again;
    card->log.clear();
    card->crcs[0x8010] = 0;
    RunWith(again, 2, {QMessageBox::Cancel});
    std::vector<std::string> stopped = LumetCommands(3);
    stopped.pop_back();
    EXPECT_EQ(Commands(), stopped);
    EXPECT_EQ(dialog->cancelButton->text(), "Cancel");
}

// Cancel in the progress dialog, or closing it, stops between commands: nothing after the
// command in progress, no final state; the readers are closed.
TEST_F(Download, CancelStopsBetweenCommands) {
    const std::function<void(carddbg::DownloadProgressDialog&)> ways[] = {
        [](carddbg::DownloadProgressDialog& progress) { progress.cancelButton->click(); },
        [](carddbg::DownloadProgressDialog& progress) {
            progress.close();
            EXPECT_TRUE(progress.isVisible());
        },
    };
    for (const auto& cancel : ways) {
        Reset();
        extra = [&](const std::string& command) {
            if (command == "Clear 8400 0400") cancel(*dialog->ProgressDialog());
        };
        Run(2);
        const std::vector<std::string> all = LumetCommands(3);
        EXPECT_EQ(Commands(), std::vector<std::string>(all.begin(), all.begin() + 7));
        EXPECT_EQ(card->log.back(), "Close");
        EXPECT_EQ(dialog->cancelButton->text(), "Cancel");
        EXPECT_FALSE(dialog->ProgressDialog()->isVisible());
    }
}

// No card in the reader: the insert prompt waits, and its Cancel stops quietly before any
// command; a card that arrives while it waits starts the download.
TEST_F(Download, WaitingForTheCard) {
    card->inserted = std::deque<bool>(100000, false);
    QString title, text, button;
    {
    ScriptedPrompt local;
    local.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        QTimer::singleShot(300, [&] {
            carddbg::InsertRemoveDialog* insert = dialog->InsertRemovePrompt();
            title = insert->windowTitle();
            text = insert->promptLabel->text();
            button = insert->cancelButton->text();
            EXPECT_TRUE(insert->isVisible());
            insert->cancelButton->click();
        });
        dialog->cardStateComboBox->setCurrentIndex(2);
        dialog->downloadButton->click();
        return int(QDialog::Rejected);
    }));
    card->log.clear();
    dialog->Execute();
    EXPECT_EQ(title, "Insert Card");
    EXPECT_EQ(text, "Insert card in reader");
    EXPECT_EQ(button, "Cancel");
    EXPECT_EQ(card->log, (std::vector<std::string>{"ReaderName", "Close"}));
    EXPECT_FALSE(dialog->InsertRemovePrompt()->isVisible());
    EXPECT_FALSE(dialog->ProgressDialog()->isVisible());
    EXPECT_EQ(dialog->cancelButton->text(), "Cancel");
    }

    card->log.clear();
    card->inserted = {false, false, true};
    Run(2);
    EXPECT_TRUE(card->inserted.empty());
    EXPECT_EQ(Commands(), LumetCommands(3));
    EXPECT_FALSE(dialog->InsertRemovePrompt()->isVisible());
}

// Several cards: the second gets neither the reader-name lookup nor the insert prompt; the
// next-card prompt waits for the card to go and the next to come, and its Done button ends the
// download normally.
TEST_F(Download, SeveralCardsOneAfterTheOther) {
    // First card present; then still in, out twice (gone), not yet, the next one in.
    card->inserted = {true, true, false, false, false, true};
    int finalStates = 0;
    QString title, text, button;
    extra = [&](const std::string& command) {
        if (command == "SetState 3" && ++finalStates == 2) {
            QTimer::singleShot(200, [&] {
                carddbg::InsertRemoveDialog* next = dialog->InsertRemovePrompt();
                title = next->windowTitle();
                text = next->promptLabel->text();
                button = next->cancelButton->text();
                next->cancelButton->click();
            });
        }
    };
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        dialog->multipleCardsCheckBox->setChecked(true);
        dialog->cardStateComboBox->setCurrentIndex(2);
        dialog->downloadButton->click();
        return int(QDialog::Rejected);
    }));
    dialog->Execute();
    std::vector<std::string> expected = LumetCommands(3);
    const std::vector<std::string> second = LumetCommands(3);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Commands(), expected);
    EXPECT_EQ(std::count(card->log.begin(), card->log.end(), "ReaderName"), 1);
    EXPECT_TRUE(card->inserted.empty());
    EXPECT_EQ(title, "Insert Next Card");
    EXPECT_EQ(text, "Insert next card in reader");
    EXPECT_EQ(button, "Done");
    EXPECT_EQ(dialog->cancelButton->text(), "Done");
    EXPECT_EQ(card->log.back(), "Close");
}

// State RUN asks first; its check box is kept in the project whichever button closes it, and
// Cancel stops before the card is touched. Once suppressed, RUN downloads without the question.
TEST_F(Download, StateRunWarning) {
    ASSERT_FALSE(project.NoStateWarning());
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        dialog->cardStateComboBox->setCurrentIndex(3);
        dialog->downloadButton->click();
        return int(QDialog::Rejected);
    }));
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& warning) {
        auto* run = dynamic_cast<carddbg::WarnStateRunDialog*>(&warning);
        EXPECT_NE(run, nullptr);
        EXPECT_EQ(warning.windowTitle(), "State RUN");
        if (run) {
            EXPECT_EQ(run->warningLabel->text(), "State RUN is permanent! You will not be able to reload this card");
            EXPECT_FALSE(run->suppressCheckBox->isChecked());
            run->suppressCheckBox->setChecked(true);
        }
        return int(QDialog::Rejected);
    }));
    dialog->Execute();
    EXPECT_TRUE(card->log.empty());
    EXPECT_TRUE(project.NoStateWarning());
    Run(3);
    EXPECT_EQ(Commands(), LumetCommands(4));
}

// While a download runs, a second Download click does nothing and the window stays open.
TEST_F(Download, NoSecondDownloadAndNoClosingWhileOneRuns) {
    bool stillVisible = false, busy = false;
    extra = [&](const std::string& command) {
        if (command != "Clear 8000 0400") return;
        busy = dialog->Busy();
        EXPECT_FALSE(dialog->downloadButton->isEnabled());
        dialog->DownloadButtonClicked();
        dialog->reject();
        dialog->close();
        testsupport::ProcessEvents();
        stillVisible = dialog->isVisible();
    };
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        dialog->show();
        dialog->cardStateComboBox->setCurrentIndex(2);
        dialog->downloadButton->click();
        dialog->hide();
        return int(QDialog::Rejected);
    }));
    dialog->Execute();
    EXPECT_TRUE(busy);
    EXPECT_TRUE(stillVisible);
    EXPECT_EQ(Commands(), LumetCommands(3));
    EXPECT_TRUE(dialog->downloadButton->isEnabled());
    EXPECT_FALSE(dialog->Busy());
}

// Without an application the image field is empty and Download stays disabled, also after a
// file is chosen; Download without a file asks for one.
TEST_F(Download, NoApplicationNoDownload) {
    project.RemoveApplication(0);
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        EXPECT_FALSE(dialog->imageFilename->HasFile());
        EXPECT_FALSE(dialog->downloadButton->isEnabled());
        dialog->imageFilename->SetFile(QFileInfo(QString::fromStdString((folder.path / "prog.DBG").string())));
        testsupport::ProcessEvents();
        EXPECT_FALSE(dialog->downloadButton->isEnabled());
        dialog->imageFilename->ClearFile();
        dialog->DownloadButtonClicked();
        return int(QDialog::Rejected);
    }));
    prompt.Then(QMessageBox::Ok);
    dialog->Execute();
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[1].title, "Download Error");
    EXPECT_EQ(prompt.asked()[1].text, "Please specify an Image file");
    EXPECT_TRUE(card->log.empty());
}

// A multi-application image goes to the application loader with the path, reader, state (LOAD
// becoming PERS), the Multiple cards choice and the answer to the clear question.
TEST_F(Download, MultiApplicationImageGoesToTheLoader) {
    WriteImage(testsupport::File("VQIF", {testsupport::Vers(), testsupport::Vmtp({6, 1})}));
    QString path;
    int reader = 0, state = 0;
    bool several = false, clear = false;
    dialog->loadApplications = [&](const QString& p, int r, int s, bool m, bool c) {
        path = p, reader = r, state = s, several = m, clear = c;
        return true;
    };
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        dialog->cardStateComboBox->setCurrentIndex(0);
        dialog->multipleCardsCheckBox->setChecked(true);
        dialog->downloadButton->click();
        return int(QDialog::Rejected);
    }));
    prompt.Then(QMessageBox::Yes);
    dialog->Execute();
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[1].title, "Pluvane Download");
    EXPECT_EQ(prompt.asked()[1].text, "Pluvane Selvandor Application. Clear card before download?");
    EXPECT_EQ(path.toStdString(), (folder.path / "prog.DBG").string());
    EXPECT_EQ(reader, 1);
    EXPECT_EQ(state, 2);
    EXPECT_TRUE(several);
    EXPECT_TRUE(clear);
    EXPECT_TRUE(card->log.empty());
    EXPECT_EQ(dialog->cancelButton->text(), "Done");

    // Without the loader the branch says that it is not built.
    dialog->loadApplications = nullptr;
    ScriptedPrompt local;
    RunWith(local, -1, {QMessageBox::No, QMessageBox::Ok});
    ASSERT_EQ(local.asked().size(), 3u);
    EXPECT_EQ(local.asked()[2].what, "critical");
    EXPECT_EQ(local.asked()[2].text, "not implemented: the application-loader dialog");
}

// A reader that cannot be opened: Retry tries again, Cancel stops quietly.
TEST_F(Download, ReaderErrorRetryAndCancel) {
    card->failures["ReaderName"] = 0x6792;
    RunWith(prompt, 2, {QMessageBox::Retry});
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[1].title, "Card Reader Error");
    EXPECT_EQ(prompt.asked()[1].text,
              QStringLiteral("Error opening card reader on COM1:\n&H6792 (%1)").arg(cardcomm::StatusWordText(0x6792)));
    EXPECT_EQ(Commands(), LumetCommands(3));

    card->log.clear();
    card->failures["ReaderName"] = 0x6792;
    ScriptedPrompt local;
    RunWith(local, -1, {QMessageBox::Cancel});
    EXPECT_EQ(card->log, (std::vector<std::string>{"ReaderName", "Close"}));
}

}  // namespace
