// The card's file system through the file calls: which names go to the card, the commands that
// the calls send (C0 18, the sub-command, the card's handle) and how the card's answers end up
// in the program. The card is a script of expected commands and their answers.
#include "Harness.h"

#include <utility>

namespace oldrunner::test {
namespace {

// String constants of a fixture: each label, then label_end.
std::string Strings(const std::vector<std::pair<std::string, std::string>>& strings) {
    std::string out = ".seg 0x1100-0x80\n";
    for (const auto& [label, text] : strings) out += label + ": .byte \"" + text + "\"\n" + label + "_end:\n";
    return out;
}

std::string CardFileRef(const std::string& label) { return "PUCCB " + label + "_end-" + label + "\nPUCWW " + label + "\n"; }

// A card that expects each command of the script in turn and answers it; anything else is a
// failure and answers 6F00.
struct ScriptedCard {
    std::vector<std::pair<std::string, std::string>> script;  // command, answer (hex)
    size_t next = 0;

    std::vector<uint8_t> operator()(const std::vector<uint8_t>& command) {
        if (next >= script.size()) {
            ADD_FAILURE() << "unexpected command " << Hex(command);
            return {0x6F, 0x00};
        }
        const auto& [expected, answer] = script[next++];
        EXPECT_EQ(Hex(command), expected) << "command " << next;
        return FromHex(answer);
    }
};

struct CardRun {
    std::unique_ptr<TerminalMachine> machine;
    ScriptedReader* reader = nullptr;
};

CardRun RunWithCard(const std::string& code, const std::string& data, ScriptedCard& card) {
    CardRun run;
    run.machine = LoadFixture(code + "\nEXIT", data);
    if (!run.machine) return run;
    auto reader = std::make_unique<ScriptedReader>();
    run.reader = reader.get();
    run.reader->cardState = kCardReset;
    run.reader->respond = [&card](const std::vector<uint8_t>& command) { return card(command); };
    run.machine->readers.InstallReader(1, std::move(reader));
    run.machine->SetVar(kVarComPort, 1);
    EXPECT_EQ(RunFixture(*run.machine), kStepEnd);
    EXPECT_EQ(card.next, card.script.size()) << "commands left unsent";
    return run;
}

TEST(OldCardFiles, CardNamesOpenWriteReadAndCloseOnTheCard) {
    // OPEN "@:DATA" FOR RANDOM (read-write, record length 4) AS #3; PUT #3, "ab"; GET #3, 2;
    // LOF(3); EOF(3); CLOSE #3.
    ScriptedCard card{{
        {"C0188900085C0004444154410002", "00079000"},  // mode byte, record length, name and its 0
        {"C018930702616201", "009000"},
        {"C018910703", "0078799000"},
        {"C0188D0705", "00000001029000"},
        {"C018900703", "00FFFF9000"},
        {"C0188A0701", "009000"},
    }};
    const std::string code = "PUCWB 3\nPUCWW 4\n" + CardFileRef("name") + "SYSTEM 0x88, 0x5C\n"
                             "PUCWB 3\n" + CardFileRef("ab") + "SYSTEM 0x93\n"
                             "PUCWB 3\nPUCWB 2\nPUCCB 0xFF\nPUCWW v0\nSYSTEM 0x91\n"
                             "PUCWB 3\nSYSTEM 0x8D\nPOELW 0x1050\n"
                             "PUCWB 3\nSYSTEM 0x90\nPOEWW v2\n"
                             "PUCWB 3\nSYSTEM 0x8A";
    auto run = RunWithCard(code, Strings({{"name", "@:DATA"}, {"ab", "ab"}}), card);
    ASSERT_TRUE(run.machine);
    EXPECT_EQ(run.machine->Var(kVarFileError), 0);
    EXPECT_EQ(StringAt(*run.machine, {0xFF, 0x1040}), "xy");
    EXPECT_EQ(run.machine->Long(0x1050), 0x102u);
    EXPECT_EQ(run.machine->Word(0x1044), 0xFFFF);
    EXPECT_EQ(run.machine->sp, 0);
}

TEST(OldCardFiles, TheCardDriveTakesNamesWithoutADrive) {
    // CHDRIVE "@"; CURDRIVE; OPEN "LOG" FOR OUTPUT AS #1 (the next free number); WRITE #1, 300;
    // PRINT #1, 5; CLOSE #1; CHDRIVE "C"; CURDRIVE.
    ScriptedCard card{{
        {"C0188900074800004C4F470002", "00029000"},
        {"C018A2020302012C01", "009000"},
        {"C018A2020320352001", "009000"},
        {"C0188A0201", "009000"},
    }};
    const std::string code = CardFileRef("at") + "SYSTEM 0x4F\n"
                             "PUCCB 0xFF\nPUCWW v0\nSYSTEM 0x50\n"
                             "PUCWW 0\n" + CardFileRef("log") + "SYSTEM 0x89, 0x48\nPOEWW v3\n"
                             "PUCWB 1\nPUCWB 0\nPUCWW 300\nSYSTEM 0x9D\n"
                             "PUCWB 0\nPUCWB 5\nSYSTEM 0xA0\nADDSP -2\n"
                             "PUCWB 1\nSYSTEM 0x8A\n" +
                             CardFileRef("c") + "SYSTEM 0x4F\n"
                             "PUCCB 0xFF\nPUCWW v1\nSYSTEM 0x50";
    auto run = RunWithCard(code, Strings({{"at", "@"}, {"log", "LOG"}, {"c", "C"}}), card);
    ASSERT_TRUE(run.machine);
    EXPECT_EQ(run.machine->Var(kVarFileError), 0);
    EXPECT_EQ(StringAt(*run.machine, {0xFF, 0x1040}), "@");
    EXPECT_EQ(StringAt(*run.machine, {0xFF, 0x1042}), "C");
    EXPECT_EQ(run.machine->Word(0x1046), 1);
}

TEST(OldCardFiles, HostDriveNamesNeverGoToTheCard) {
    // With the card drive current, "C:..." is still a host file: opening a missing one for input
    // is feFileNotFound and no command is sent.
    ScriptedCard card;
    const std::string code = CardFileRef("at") + "SYSTEM 0x4F\nPUCWB 1\nPUCWW 0\n" + CardFileRef("name") + "SYSTEM 0x88, 0x34";
    auto run = RunWithCard(code, Strings({{"at", "@"}, {"name", "C:/no/such/file"}}), card);
    ASSERT_TRUE(run.machine);
    EXPECT_EQ(run.machine->Var(kVarFileError), 4);
    EXPECT_TRUE(run.reader->commands.empty());
}

TEST(OldCardFiles, FolderCallsOnTheCard) {
    // MKDIR "@:D"; DIRCOUNT "@:*"; DIRFILE$("@:*", 2); RENAME "@:A" AS "@:B"; GETATTR "@:B";
    // LOCKFILE (lock 1) "@:B", 7, 9; GETLOCKS "@:B" into 0x1060; CURDIR$("@").
    ScriptedCard card{{
        {"C018800002440001", "009000"},
        {"C0188400022A0003", "0000039000"},
        {"C01885000400022A0000", "0046319000"},
        {"C018870004410042 0001", "009000"},
        {"C018A9000242 0003", "0000209000"},
        {"C018A701040709420001", "009000"},
        {"C018A80002420008", "0001020304050607 9000"},
        {"C0188300 00", "005C449000"},
    }};
    for (auto& step : card.script) std::erase(step.first, ' '), std::erase(step.second, ' ');
    const std::string code = CardFileRef("d") + "SYSTEM 0x80\n" +
                             CardFileRef("all") + "SYSTEM 0x84\nPOEWW v0\n"
                             "PUCWB 2\n" + CardFileRef("all") + "PUCCB 0xFF\nPUCWW v1\nSYSTEM 0x85\n" +
                             CardFileRef("a") + CardFileRef("b") + "SYSTEM 0x87\n" +
                             CardFileRef("b") + "SYSTEM 0xA9\nPOEWW v2\n"
                             "PUCCB 7\nPUCCB 9\n" + CardFileRef("b") + "SYSTEM 0xA7, 1\n" +
                             CardFileRef("b") + "PUCWW 0x1060\nSYSTEM 0xA8\n" +
                             CardFileRef("at") + "PUCCB 0xFF\nPUCWW v3\nSYSTEM 0x83";
    auto run = RunWithCard(code,
                           Strings({{"d", "@:D"}, {"all", "@:*"}, {"a", "@:A"}, {"b", "@:B"}, {"at", "@"}}),
                           card);
    ASSERT_TRUE(run.machine);
    EXPECT_EQ(run.machine->Var(kVarFileError), 0);
    EXPECT_EQ(run.machine->Word(0x1040), 3);
    EXPECT_EQ(StringAt(*run.machine, {0xFF, 0x1042}), "F1");
    EXPECT_EQ(run.machine->Word(0x1044), 0x20);
    EXPECT_EQ(StringAt(*run.machine, {0xFF, 0x1046}), "\\D");
    std::vector<uint8_t> locks(7);
    run.machine->CopyFromMemory(0x1060, locks.data(), 7);
    EXPECT_EQ(Hex(locks), "01020304050607");
    EXPECT_EQ(run.machine->sp, 0);
}

TEST(OldCardFiles, CardAnswersAndTheirFileErrors) {
    // FILELENGTH of an open card file (handle 5) answered in several ways.
    struct Case {
        const char* name;
        std::string answer;
        uint8_t fileError;
        uint16_t sw;
        bool stillOpen;
        uint32_t length;
    } cases[] = {
        {"success", "00000000109000", 0, 0x9000, true, 16},
        {"card file error 24 is 25", "189000", 25, 0x9000, true, 0xFFFFFFFF},
        {"file not open frees the entry", "059000", 5, 0x9000, false, 0xFFFFFFFF},
        {"bad status", "6A82", 26, 0x6A82, true, 0xFFFFFFFF},
        {"no error byte", "9000", 26, 0x6787, true, 0xFFFFFFFF},
        {"no status word", "00", 26, 0x6787, true, 0xFFFFFFFF},
        {"answer too short", "00009000", 26, 0x6787, true, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        ScriptedCard card{{{"C0188900082400004441544100 02", "00059000"}, {"C0188D0505", c.answer}}};
        for (auto& step : card.script) std::erase(step.first, ' ');
        const std::string code = "PUCWB 1\nPUCWW 0\n" + CardFileRef("name") + "SYSTEM 0x88, 0x24\n"
                                 "PUCWB 1\nSYSTEM 0x8D\nPOELW 0x1050\nSYSTEM 0x8C\nPOEWW v0";
        auto run = RunWithCard(code, Strings({{"name", "@:DATA"}}), card);
        ASSERT_TRUE(run.machine) << c.name;
        EXPECT_EQ(run.machine->Var(kVarFileError), c.fileError) << c.name;
        EXPECT_EQ(run.machine->VarWord(kVarSW1), c.sw) << c.name;
        EXPECT_EQ(run.machine->Long(0x1050), c.length) << c.name;
        EXPECT_EQ(run.machine->Word(0x1040), c.stillOpen ? 2 : 1) << c.name;  // FreeFile
    }
}

TEST(OldCardFiles, CallsThatNeedBothOrNeitherSideOnTheCard) {
    struct Case {
        const char* name;
        std::string code;
        uint8_t fileError;
    } cases[] = {
        {"rename from the card to the host", CardFileRef("card") + CardFileRef("host") + "SYSTEM 0x87", 13},
        {"rename from the host to the card", CardFileRef("host") + CardFileRef("card") + "SYSTEM 0x87", 13},
        {"set the attributes of a card file", CardFileRef("card") + "PUCWB 1\nSYSTEM 0xAA", 27},
        {"lock a host file", "PUCCB 0\nPUCCB 0\n" + CardFileRef("host") + "SYSTEM 0xA7, 1", 28},
        {"the locks of a host file", CardFileRef("host") + "PUCWW 0x1060\nSYSTEM 0xA8", 28},
        {"card position 65536", "PUCWB 1\nPUCWW 0\n" + CardFileRef("card") + "SYSTEM 0x88, 0x2C\n"
                                "PUCWB 1\nPUCWB 1\nPUCWB 0\nSYSTEM 0x8F", 7},
    };
    for (const auto& c : cases) {
        ScriptedCard card;
        if (std::string(c.name) == "card position 65536")
            card.script = {{"C0188900082C0000434152440002", "00019000"}};
        auto run = RunWithCard(c.code, Strings({{"card", "@:CARD"}, {"host", "C:/tmp/x"}}), card);
        ASSERT_TRUE(run.machine) << c.name;
        EXPECT_EQ(run.machine->Var(kVarFileError), c.fileError) << c.name;
    }
}

TEST(OldCardFiles, ACommandRefusedBeforeSendingIsACommsError) {
    // OpenFile's mode byte and record length, a name of 252 characters and its zero do not fit
    // one command.
    const std::string data = ".seg 0x8000\nname: .byte \"@:" + std::string(252, 'N') + "\"\nname_end:\n";
    ScriptedCard card;
    auto run = RunWithCard("PUCWB 1\nPUCWW 0\n" + CardFileRef("name") + "SYSTEM 0x88, 0x24", data, card);
    ASSERT_TRUE(run.machine);
    EXPECT_EQ(run.machine->Var(kVarFileError), 26);
    EXPECT_EQ(run.machine->VarWord(kVarSW1), 0x6781);
}

}  // namespace
}  // namespace oldrunner::test
