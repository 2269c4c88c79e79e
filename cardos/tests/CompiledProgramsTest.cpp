// Card programs compiled by drevlin for every Ambrel minor version that our images serve (image B:
// -C3.3; image A: -C3.1, -C3.2, -C3.31; image C: -C3.7, -C3.8, -C3.9), and for image P on the
// P5CC072 (-CF with Sor/VQ313.VQF), run on the emulated chip of that version: Integer
// arithmetic with overflow, String parameters, the text of Singles both ways, EEPROM variables (an Integer
// and a String in the EEPROM heap) that survive a reset, the DES system call, the file system; and through quellaro -C, a terminal program against the
// simulated card that the edition builds from the compiled image.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "cardos/CardOsLayout.h"
#include "cardos/ImageCheck.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/SorvikSelvandor.h"
#include "machine/SelvandorInterface.h"
#include "testsupport/ScriptedCardReader.h"

using namespace cardtest;

namespace {

struct Version {
    uint8_t variant;
    std::string option;
};
// The Ambrel minor versions of images B, A and C, and images T and P (drevlin -CF with the kit's
// configurations Sor/VQ312.VQF and Sor/VQ313.VQF).
const Version kVersions[] = {{3, "-C3.3"}, {1, "-C3.1"},  {2, "-C3.2"},  {31, "-C3.31"},
                             {7, "-C3.7"}, {8, "-C3.8"}, {9, "-C3.9"}, {kImageT, ModelOption(kImageT)},
                             {kImageP, ModelOption(kImageP)}};

const std::string kProgram = "Eeprom Count As Integer = 0\n"
                             "Eeprom Stored As String\n"
                             "\n"
                             "Command &H80 &H10 AddUp(a As Integer, b As Integer)\n"
                             "    a = a + b\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H12 Greet(s As String)\n"
                             "    s = \"Hi \" + s\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H14 Text(r As Single, s As String)\n"
                             "    s = Str$(r)\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H1C Value(r As Single, s As String)\n"
                             "    r = Val!(s)\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H16 Counter(n As Integer)\n"
                             "    Count = Count + 1\n"
                             "    n = Count\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H18 Store(s As String)\n"
                             "    Stored = s\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H1A Fetch(s As String)\n"
                             "    s = Stored\n"
                             "End Command\n"
                             "\n" +
                             kDesProgram;

// The chip's EEPROM bytes from the end of the program area to the end of the EEPROM.
Bytes AboveTheProgramArea(ChipCardReader& reader, uint8_t variant)
{
    Bytes bytes;
    for (uint32_t a = ProgramEnd(variant); a <= EepromLast(variant); ++a)
        bytes.push_back(*CardEepromByte(*reader.Chip(), a));
    return bytes;
}

TEST(CompiledPrograms, RunOnTheImageOfEachVersion)
{
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.option);
        testsupport::TempFolder folder("compiled-programs");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, kProgram, v.option + " -OD", output)) << output;
        const auto eeprom = EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()));
        ChipCardReader reader(v.variant, eeprom, 0x102);
        reader.ResetCard();
        const Bytes above = AboveTheProgramArea(reader, v.variant);
        // 0x0102 + 0x0304 = 0x0406; 0x7FFF + 1 overflows: pcOverflow (10) as 640A.
        EXPECT_EQ(Send(reader, {0x80, 0x10, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x04}),
                  (Bytes{0x04, 0x06, 0x03, 0x04, 0x90, 0x00}));
        EXPECT_EQ(Send(reader, {0x80, 0x10, 0x00, 0x00, 0x04, 0x7F, 0xFF, 0x00, 0x01, 0x04}),
                  (Bytes{0x64, 0x0A}));
        EXPECT_EQ(Send(reader, {0x80, 0x12, 0x00, 0x00, 0x03, 'B', 'o', 'b', 0x06}),
                  Concat({Text("Hi Bob"), {0x90, 0x00}}));
        // 1.5 (0x3FC00000) as the terminal writes it: "1.500000" (images C, T and P from their
        // own code: the compiler places no conversion code for their models).
        EXPECT_EQ(Send(reader, {0x80, 0x14, 0x00, 0x00, 0x04, 0x3F, 0xC0, 0x00, 0x00, 0x0C}),
                  Concat({{0x3F, 0xC0, 0x00, 0x00}, Text("1.500000"), {0x90, 0x00}}));
        // Val! as the terminal reads the text: -1500 (0xC4BB8000) and 16777219, a tie that rounds
        // to even, up to 16777220 (0x4B800002).
        EXPECT_EQ(Send(reader, Concat({{0x80, 0x1C, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00}, Text(" -1.5e3x"),
                                       {0x0C}})),
                  Concat({{0xC4, 0xBB, 0x80, 0x00}, Text(" -1.5e3x"), {0x90, 0x00}}));
        EXPECT_EQ(Send(reader, Concat({{0x80, 0x1C, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00}, Text("16777219"),
                                       {0x0C}})),
                  Concat({{0x4B, 0x80, 0x00, 0x02}, Text("16777219"), {0x90, 0x00}}));
        // "Now is t" under the first 8 key bytes, triple DES mode 3 (as in CardDes).
        EXPECT_EQ(Send(reader, Concat({{0x80, 0x50, 0x00, 0x00, 0x0A, 0x00, 0x03}, Text("Now is t"), {0x0A}})),
                  (Bytes{0x00, 0x03, 0xD8, 0x0A, 0x0D, 0x8B, 0x2B, 0xAE, 0x5E, 0x4E, 0x90, 0x00}));
        // The EEPROM variable counts on across a reset.
        const Bytes counter = {0x80, 0x16, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02};
        EXPECT_EQ(Send(reader, counter), (Bytes{0x00, 0x01, 0x90, 0x00}));
        EXPECT_EQ(Send(reader, counter), (Bytes{0x00, 0x02, 0x90, 0x00}));
        reader.ResetCard();
        EXPECT_EQ(Send(reader, counter), (Bytes{0x00, 0x03, 0x90, 0x00}));
        // An EEPROM string in blocks of the EEPROM heap: a long one, then a short one (the long
        // block freed and merged), read back after a reset; then a long one again.
        const Bytes longText = Bytes(30, 'x');
        auto store = [&](const Bytes& text) {
            return Send(reader, Concat({{0x80, 0x18, 0x00, 0x00, uint8_t(text.size())}, text}));
        };
        for (const Bytes& text : {longText, Text("short"), longText}) {
            EXPECT_EQ(store(text), (Bytes{0x90, 0x00}));
            reader.ResetCard();
            EXPECT_EQ(Send(reader, Concat({{0x80, 0x1A, 0x00, 0x00, 0x01, 0x00}, {uint8_t(text.size())}})),
                      Concat({text, {0x90, 0x00}}));
        }
        // Nothing above the program area changed: on image A the certificate word and the state
        // byte, on image B the tail block, on image C the chip-data block, on images T and P the
        // state number.
        EXPECT_EQ(AboveTheProgramArea(reader, v.variant), above);
        // The operating-system commands go on beside the program.
        const std::string version = VersionText(v.variant);
        EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, uint8_t(1 + version.size())}),
                  Concat({{0x01}, Text(version.c_str()), {0x90, 0x00}}));
    }
}

// The card file system of a program compiled for each version, through the terminal's own
// card-file calls: a file written across data blocks, listed, read back in pieces and after a
// reset, then erased. On image A the root directory lies at 0x8170, right behind the system area.
TEST(CompiledPrograms, FileSystemOfEachVersion)
{
    constexpr uint8_t kInput = 0x34, kOutput = 0x48;  // the mode in the high nibble, the access in bits 2-3
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.option);
        testsupport::TempFolder folder("compiled-programs-files");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, "Command &H80 &H02 Nothing()\nEnd Command\n",
                                      v.option + " -OD", output))
            << output;
        const auto eeprom = EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()));
        const uint32_t root = IsImageA(v.variant) ? 0x8170 : 0x8172;
        EXPECT_EQ(eeprom.at(root + 10), 0x80) << "the root directory entry";
        machine::SelvandorInterface card;
        auto owned = std::make_unique<ChipCardReader>(v.variant, eeprom, 0x102);
        card.EnterReader(201, std::move(owned));
        card.readerNumber = 201;
        card.ResetCard();
        std::vector<uint8_t> data(70);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(3 + 7 * i);
        int f = card.OpenCardFile("REC", kOutput, 0);
        card.PutCardFile(f, data);
        card.CloseCardFile(f);
        EXPECT_EQ(card.CardDirCount("*"), 1);
        EXPECT_EQ(card.CardDirFile("*", 1), "REC");
        card.ResetCard();
        f = card.OpenCardFile("REC", kInput, 0);
        std::vector<uint8_t> first(40), rest(30);
        card.ReadCardFile(f, first);
        card.ReadCardFile(f, rest);
        card.CloseCardFile(f);
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first, data);
        card.EraseCardFile("REC");
        EXPECT_EQ(card.CardDirCount("*"), 0);
    }
}

// Command encryption under a key of the compiled program: START ENCRYPTION with DES (the program
// allows it through its algorithm byte, at 0x8038 on image A, 0x8170 on image B), the program's
// command wrapped both ways, END ENCRYPTION. DES(mode, Key(1), d) of "Now is t" as in CardDes.
TEST(CompiledPrograms, CommandEncryptionOfEachVersion)
{
    const Bytes key2 = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.option);
        testsupport::TempFolder folder("compiled-programs-session");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder,
                                      kDesProgram + "Declare Key 2 = &H13, &H34, &H57, &H79, &H9B, &HBC, &HDF, &HF1\n",
                                      v.option + " -OD", output))
            << output;
        const auto eeprom = EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()));
        EXPECT_EQ(eeprom.at(IsImageA(v.variant) ? 0x8038 : 0x8170) & 0x30, 0x30) << "the algorithm byte";
        machine::SelvandorInterface card;
        auto owned = std::make_unique<ChipCardReader>(v.variant, eeprom, 0x102);
        ChipCardReader* reader = owned.get();
        card.EnterReader(201, std::move(owned));
        card.readerNumber = 201;
        card.autoEncryption = true;
        card.SetKey(2, key2.data(), uint16_t(key2.size()), 0);
        card.ResetCard();
        ASSERT_EQ(card.StartEncryption(0x21, 2, 0x0BADCAFE), 5);
        const Bytes apdu = Concat({{0x80, 0x50, 0, 0, 10, 0x00, 0x03}, Text("Now is t"), {0}});
        for (int round = 0; round < 2; ++round) {
            std::copy(apdu.begin(), apdu.end(), card.buffer.begin());
            EXPECT_EQ(testsupport::StatusOf([&] { card.SendBuffer(uint16_t(apdu.size())); }), 0);
            EXPECT_EQ(Bytes(card.buffer.begin(), card.buffer.begin() + card.responseLength),
                      (Bytes{0x00, 0x03, 0xD8, 0x0A, 0x0D, 0x8B, 0x2B, 0xAE, 0x5E, 0x4E}));
        }
        // The algorithm of the session in internal RAM (the Theseus chip's data map would show
        // its XRAM there).
        EXPECT_EQ(*CardDataByte(*reader->Chip(), CARDOS_B_SV_ALGORITHM), 0x21);
        card.EndEncryption();
        EXPECT_EQ(*CardDataByte(*reader->Chip(), CARDOS_B_SV_ALGORITHM), 0);
    }
}

// A command that the program does not know: an instruction of its class is 6D00, a class that
// none of its commands has 6E00, as for the operating system's class C0; the answer carries no
// data, Le or not. The program has the default command that the compiler gives every Ambrel
// program that declares none.
TEST(CompiledPrograms, UnknownCommandsOfEachVersion)
{
    const struct {
        const char* what;
        Bytes command;
        uint16_t sw;
    } cases[] = {
        {"unknown instruction", {0x80, 0x20, 0x00, 0x00}, 0x6D00},
        {"unknown instruction with Le", {0x80, 0x20, 0x00, 0x00, 0x02}, 0x6D00},
        {"unknown instruction with data and Le", {0x80, 0x20, 0x00, 0x00, 0x01, 0x55, 0x08}, 0x6D00},
        {"unknown class", {0x90, 0x10, 0x00, 0x00}, 0x6E00},
        {"unknown class with Le", {0x90, 0x10, 0x00, 0x00, 0x02}, 0x6E00},
        {"unknown class with data and Le", {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x10}, 0x6E00},
        {"operating-system class, unknown instruction", {0xC0, 0x20, 0x00, 0x00, 0x02}, 0x6D00},
    };
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.option);
        testsupport::TempFolder folder("compiled-programs-unknown");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, "Command &H80 &H10 Known(a As Integer)\n    a = a + 1\nEnd Command\n",
                                      v.option + " -OD", output))
            << output;
        ChipCardReader reader(v.variant, EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())),
                              0x102);
        reader.ResetCard();
        for (const auto& c : cases)
            EXPECT_EQ(Send(reader, c.command), (Bytes{uint8_t(c.sw >> 8), uint8_t(c.sw)})) << c.what;
        // The program's own command still answers.
        EXPECT_EQ(Send(reader, {0x80, 0x10, 0x00, 0x00, 0x02, 0x00, 0x29, 0x02}), (Bytes{0x00, 0x2A, 0x90, 0x00}));
    }
}

// The ATR that drevlin -OC lists for a program that declares none is the one its card sends.
TEST(CompiledPrograms, CommandListNamesTheAtrTheCardSends)
{
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.option);
        testsupport::TempFolder folder("compiled-programs-atr");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, "Command &H80 &H10 Known()\nEnd Command\n",
                                      v.option + " -OD -OC", output))
            << output;
        std::ifstream list(folder.path / "prog.CLF");
        std::string word;
        list >> word;
        ASSERT_EQ(word, "ATR");
        std::string line;
        std::getline(list, line);
        Bytes listed;
        std::istringstream hex(line);
        for (unsigned byte; hex >> std::hex >> byte;)
            listed.push_back(uint8_t(byte));
        ChipCardReader reader(v.variant, EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())),
                              0x102);
        reader.ResetCard();
        EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), listed);
        EXPECT_EQ(listed, DefaultAtrOf(v.variant));
    }
}

// The kit's configuration of image P gives the Sorvik edition the code table that the image
// check placed: the fetch and the input flush (the chip's hook) at their chip code addresses
// (0x800000 + the image's), the P-code registers of the layout, the program at 0x8172, the
// configuration's EEPROM window 0x8020-0xBFFE, and the linked code in the chip's code bank.
TEST(CompiledPrograms, ImagePConfigurationCarriesTheCheckedCodeTable)
{
    testsupport::TempFolder folder("compiled-programs-p5");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, "Command &H80 &H10 Known()\nEnd Command\n",
                                  "-CF" + std::string(VQ_BINARY_DIR) + "/bin/Sor/VQ313.VQF -OI", output))
        << output;
    const auto machine = cardsim::CreateSelvandorMachine((folder.path / "prog.IMG").string());
    auto* card = dynamic_cast<cardsim::SorvikSelvandor*>(machine.get());
    ASSERT_NE(card, nullptr);
    auto* chip = dynamic_cast<cardsim::P5CC072*>(card->chip.get());
    ASSERT_NE(chip, nullptr) << card->chip->ChipName();
    EXPECT_EQ(card->fetchAddress, uint32_t(CARDOS_P_CODE_BANK + CARDOS_P_FETCH));
    EXPECT_EQ(chip->hookAddress, uint32_t(CARDOS_P_CODE_BANK + CARDOS_P_FLUSH));
    EXPECT_EQ(card->pcRegister, uint32_t(CARDOS_B_REG_PC));
    EXPECT_EQ(card->spRegister, uint32_t(CARDOS_B_REG_SP));
    EXPECT_EQ(card->fpRegister, uint32_t(CARDOS_B_REG_FP));
    EXPECT_EQ(card->programWordAddress, 0u);
    EXPECT_EQ(card->programAddress, 0x8172u);
    EXPECT_EQ(card->eepromStart, 0x8020);
    EXPECT_EQ(card->eepromEnd, 0xBFFF);
    // The image itself lies in the chip's code bank as the build linked it.
    std::ifstream ihx(CARDOS_IMAGE_P_IHX);
    std::stringstream text;
    text << ihx.rdbuf();
    const auto linked = cardos::ReadIntelHex(text.str());
    ASSERT_GT(linked.size(), 15000u);
    size_t differing = 0;
    for (const auto& [address, value] : linked)
        differing += chip->Code()[address] != value;
    EXPECT_EQ(differing, 0u);
}

// quellaro -C builds the card of the compiled image as the edition of its version does, runs the
// terminal program against it and writes the EEPROM back (-WC): a second run counts on.
TEST(CompiledPrograms, QuellaroRunsATerminalProgramAgainstTheCardOfEachVersion)
{
    const std::string terminal = "Declare Command &H80 &H16 Counter(n As Integer)\n"
                                 "Option Implicit\n"
                                 "ResetCard\n"
                                 "For i% = 1 To 2\n"
                                 "    Counter n%\n"
                                 "    Print n%; Hex$(SW1); Hex$(SW2)\n"
                                 "Next\n";
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.option);
        testsupport::TempFolder folder("compiled-programs-quellaro");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, kProgram, v.option + " -OI", output)) << output;
        std::ofstream(folder.path / "count.bas") << terminal;
        int exitCode = 0;
        std::string text = RunInFolder(folder, "drevlin", "count.bas -OI", exitCode);
        ASSERT_EQ(exitCode, 0) << text;
        for (const char* expected : {"1 900 2 900", "3 900 4 900"}) {
            text = RunInFolder(folder, "quellaro", "-Cprog.IMG -WC count.IMG", exitCode);
            EXPECT_EQ(exitCode, 0) << text;
            EXPECT_EQ(Words(text), Words(expected)) << text;
        }
    }
}

// A dynamic String whose initial value shares its bytes with a string constant gets bytes of its
// own before a part of it is written in place: Public and Static ones once after the RAM is
// initialised (whether or not the program has main statements), Private ones on each entry. u
// shares the bytes of "ab" and must read "ab" throughout. Card programs run through quellaro -C
// against every Ambrel model; terminal programs run alone.
TEST(CompiledPrograms, StringsWithSharedInitialBytesWrittenInPlace)
{
    const char* const kAmbrelModels[] = {"-C3.1", "-C3.2", "-C3.3", "-C3.31", "-C3.4",
                                         "-C3.5", "-C3.6", "-C3.7", "-C3.8",  "-C3.9"};
    // Each Poke raises the first character of s by one ("ab" becomes "bb", then "cb").
    const std::string poke = "    Mid$(s, 1, 1) = Chr$(Asc(s) + 1)\n";
    const std::string command = "Command &H80 &H20 Poke(t As String)\n";
    const std::string answer = "    t = s + u\nEnd Command\n";
    // Two commands, a reset (the RAM gets its initial values again), a third command.
    const std::string terminal = "Option Implicit\n"
                                 "Declare Command &H80 &H20 Poke(t As String)\n"
                                 "ResetCard\n"
                                 "Poke t$\nPrint t$\nPoke t$\nPrint t$\n"
                                 "ResetCard\n"
                                 "Poke t$\nPrint t$\n";
    const std::string shared = "Public u As String = \"ab\"\n";
    const std::string global = "Public s As String = \"ab\"\n";
    const std::string mainStatements = "Public n As Integer\nn = 5\n";
    const std::string staticLocal = "    Static s As String = \"ab\"\n";
    const std::string privateLocal = "    Private s As String = \"ab\"\n";
    const struct {
        const char* form;
        bool onCard;  // a card program run through quellaro -C, else a terminal program
        std::string program;
        const char* expected;
    } cases[] = {
        {"card, Public, no main statements", true, shared + global + command + poke + answer,
         "bbab cbab bbab"},
        {"card, Public, main statements", true, shared + global + mainStatements + command + poke + answer,
         "bbab cbab bbab"},
        {"card, Static, no main statements", true, shared + command + staticLocal + poke + answer,
         "bbab cbab bbab"},
        {"card, Static, main statements", true, shared + mainStatements + command + staticLocal + poke + answer,
         "bbab cbab bbab"},
        {"card, Private", true, shared + command + privateLocal + poke + answer, "bbab bbab bbab"},
        {"terminal, Public", false,
         shared + global + "Sub Poke()\n" + poke + "End Sub\nPoke\nPoke\nPrint s; u; \"ab\"\n", "cbabab"},
        {"terminal, Public, written by the main program", false, shared + global + poke + "Print s; u\n", "bbab"},
        {"terminal, Static", false,
         shared + "Sub Poke()\n" + staticLocal + poke + "    Print s; u\nEnd Sub\nPoke\nPoke\n", "bbab cbab"},
        {"terminal, Private", false,
         shared + "Sub Poke()\n" + privateLocal + poke + "    Print s; u\nEnd Sub\nPoke\nPoke\n", "bbab bbab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        testsupport::TempFolder folder("compiled-programs-shared-strings");
        std::string output;
        int exitCode = 0;
        if (!c.onCard) {
            if (!CompileCardSource(folder, c.program, "-OI", output)) {
                ADD_FAILURE() << output;
                continue;
            }
            output = RunInFolder(folder, "quellaro", "prog.IMG", exitCode);
            EXPECT_EQ(exitCode, 0) << output;
            EXPECT_EQ(Words(output), Words(c.expected)) << output;
            continue;
        }
        std::ofstream(folder.path / "poke.bas") << terminal;
        output = RunInFolder(folder, "drevlin", "poke.bas -OI", exitCode);
        ASSERT_EQ(exitCode, 0) << output;
        for (const char* model : kAmbrelModels) {
            SCOPED_TRACE(model);
            if (!CompileCardSource(folder, c.program, std::string(model) + " -OI", output)) {
                ADD_FAILURE() << output;
                continue;
            }
            output = RunInFolder(folder, "quellaro", "-Cprog.IMG poke.IMG", exitCode);
            EXPECT_EQ(exitCode, 0) << output;
            EXPECT_EQ(Words(output), Words(c.expected)) << output;
        }
    }
}

}  // namespace
