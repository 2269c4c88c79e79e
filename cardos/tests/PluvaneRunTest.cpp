// Image M running the applications of the Pluvane card: each application's RAM window kept while
// the commands of others run, forgotten by a reset and by the commands that change the
// components; the P-code of an application fetched from its own image only; the commands found
// in the tables and the default commands of the applications, the Le flag of an entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/Bytes.h"
#include "testsupport/TempFolder.h"

using namespace cardtest;
using testsupport::operator+;

namespace pluvanerun {

const std::string kConfiguration = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";

std::unique_ptr<cardsim::SelvandorMachine> PluvaneCard()
{
    return cardsim::CreateSelvandorMachine(kConfiguration);
}

// Creates the file Name (three letters) in the root and writes the bytes of an application file
// into it, as the loader's component and file commands do.
void Install(ChipCardReader& reader, const std::string& name, const Bytes& image)
{
    ASSERT_EQ(name.size(), 3u);
    ASSERT_LT(image.size(), 0x8000u);
    const uint8_t high = uint8_t(image.size() >> 8), low = uint8_t(image.size());
    const Bytes created = Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x0A, 0x03} + Text(name.c_str()) +
                                           Bytes{0x05, 0x00, 0x00, 0x00, high, low, 0x02});
    ASSERT_EQ(created.size(), 4u);
    ASSERT_EQ(Bytes(created.end() - 2, created.end()), (Bytes{0x90, 0x00}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00} + Text(name.c_str()) + Bytes{0x03}),
              (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
    for (size_t at = 0; at < image.size(); at += 32) {
        const Bytes piece(image.begin() + long(at), image.begin() + long(std::min(image.size(), at + 32)));
        ASSERT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x93, 0x01, uint8_t(piece.size())} + piece + Bytes{0x01}),
                  (Bytes{0x00, 0x90, 0x00}));
    }
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x8A, 0x01, 0x01}), (Bytes{0x00, 0x90, 0x00}));
}

Bytes CompiledApplication(const testsupport::TempFolder& folder, const std::string& name, const std::string& source)
{
    std::ofstream(folder.path / (name + ".bas")) << source;
    int exitCode = 0;
    const std::string output = RunInFolder(folder, "drevlin", "-CM -OA " + name + ".bas", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    std::ifstream in(folder.path / (name + ".APP"), std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An application file written by hand: the 37-byte header of an image at 0x4000 without RAM data,
// start-up code or main program, the command table at 0x4025 (count, then CLA, INS, flags,
// parameter byte and address per command, each at an offset into the code), then the code.
struct HandEntry {
    uint8_t cla, ins, flags, parameters;
    size_t codeOffset;
};

Bytes HandApplication(const std::vector<HandEntry>& entries, const Bytes& code)
{
    const uint16_t table = 0x4025;
    const uint16_t codeAt = uint16_t(table + 1 + 6 * entries.size());
    Bytes image = Text("VQAF") + Bytes{0x0A, 0x01, 0x00, 0x01, 0x10, 0x00, 0x40, 0x00,
                                      0x00, 0x5A,                       // stack size
                                      0x00, 0x00,                       // no RAM data
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // application ID, start-up, main
                                      uint8_t(table >> 8), uint8_t(table), 0x00, 0x00,  // CMDTAB, EEPDATA
                                      0x00, 0x00, 0x00, 0x00,           // no EEPROM heap
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ErrorHandler, default, filter
                                      0x00};                            // option byte
    EXPECT_EQ(image.size(), 37u);
    image.push_back(uint8_t(entries.size()));
    for (const HandEntry& e : entries) {
        const uint16_t address = uint16_t(codeAt + e.codeOffset);
        image = image + Bytes{e.cla, e.ins, e.flags, e.parameters, uint8_t(address >> 8), uint8_t(address)};
    }
    return image + code;
}

constexpr uint8_t kExit = 0x54;
constexpr uint8_t kJumpW = 0x4A;

// Every command jumps (JUMPW, an absolute address) to a place of its own; only the opcodes of the
// application's image run: the last byte of the image, but neither the byte behind it (the next
// block of the applications' memory), nor the EEPROM of the operating system, nor the native
// code of the chip. pcInvalidAddress is 23 (6417).
TEST(PluvaneRun, AnApplicationFetchesItsOwnPCodeOnly)
{
    // code offsets: 0 EXIT; 1, 4, 7, 10, 13 JUMPW aaaa; 16 EXIT, the last byte of the image
    const size_t length = 37 + 1 + 6 * 6 + 17;
    const uint16_t end = uint16_t(0x4000 + length);
    const auto jump = [](uint16_t to) { return Bytes{kJumpW, uint8_t(to >> 8), uint8_t(to)}; };
    const Bytes code = Bytes{kExit} + jump(end) + jump(uint16_t(end - 1)) + jump(0x8100) + jump(0x0400) +
                       jump(0xC000) + Bytes{kExit};
    const Bytes image = HandApplication({{0x90, 0x10, 0, 0, 0},
                                         {0x90, 0x12, 0, 0, 1},
                                         {0x90, 0x14, 0, 0, 4},
                                         {0x90, 0x16, 0, 0, 7},
                                         {0x90, 0x18, 0, 0, 10},
                                         {0x90, 0x1A, 0, 0, 13}},
                                        code);
    ASSERT_EQ(image.size(), length);
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Jmp", image));
    const struct {
        uint8_t ins;
        Bytes answer;
        const char* what;
    } cases[] = {
        {0x10, {0x90, 0x00}, "EXIT"},
        {0x12, {0x64, 0x17}, "the byte behind the image"},
        {0x14, {0x90, 0x00}, "the last byte of the image"},
        {0x16, {0x64, 0x17}, "the EEPROM of the operating system"},
        {0x18, {0x64, 0x17}, "the native code below 0x4000"},
        {0x1A, {0x64, 0x17}, "the native code of the fetch"},
        {0x10, {0x90, 0x00}, "EXIT again"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, Bytes{0x90, c.ins, 0x00, 0x00}), c.answer) << c.what;
    // The failed fetch left no application running.
    EXPECT_EQ(reader.Chip()->internalRam[CARDOS_M_RUNNING_APPLICATION], 0);
    EXPECT_EQ(reader.Chip()->internalRam[CARDOS_M_RUNNING_APPLICATION + 1], 0);
}

// Two applications, each counting its calls in RAM: a command of one leaves the other's count as it
// was; a reset and a command of the file system start both afresh.
TEST(PluvaneRun, EachApplicationKeepsItsRamUntilAResetOrAFileCommand)
{
    testsupport::TempFolder folder("pluvane-ram");
    const Bytes one = CompiledApplication(folder, "one",
                                          "Public n As Integer\n"
                                          "Command &H90 &H20 Inc(r As Integer)\n  n = n + 1\n  r = n\nEnd Command\n");
    const Bytes two = CompiledApplication(folder, "two",
                                          "Public m As Integer\nm = 100\n"
                                          "Command &H92 &H20 Inc(r As Integer)\n  m = m + 10\n  r = m\nEnd Command\n");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    ASSERT_NO_FATAL_FAILURE(Install(reader, "One", one));
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Two", two));
    const auto inc = [&](uint8_t cla) { return Send(reader, Bytes{cla, 0x20, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02}); };
    const auto is = [](int value) { return Bytes{uint8_t(value >> 8), uint8_t(value), 0x90, 0x00}; };
    EXPECT_EQ(inc(0x90), is(1));
    EXPECT_EQ(inc(0x90), is(2));
    EXPECT_EQ(inc(0x92), is(110));     // Two's main program set 100
    EXPECT_EQ(inc(0x90), is(3));       // One's RAM came back
    EXPECT_EQ(inc(0x92), is(120));     // and Two's
    EXPECT_EQ(inc(0x92), is(130));
    reader.ResetCard();
    EXPECT_EQ(inc(0x92), is(110));
    EXPECT_EQ(inc(0x90), is(1));
    EXPECT_EQ(inc(0x92), is(120));
    // A file command (CLOSE of no open file) may have changed an application: both start afresh.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x8A, 0x01, 0x01}).size(), 3u);
    EXPECT_EQ(inc(0x90), is(1));
    EXPECT_EQ(inc(0x92), is(110));
    EXPECT_EQ(inc(0x90), is(2));
}

// The commands of applications as their tables give them: an exact CLA INS first, in any
// application; else the default command (Command Else) of an application that has commands of the
// class; else that of an application compiled with #Pragma CatchUndefinedCommands; else 6D00, or
// 6E00 for a class no application has. A command declared with Disable Le answers no data, even
// to a command that asks for some (the reader reports the answer shorter than Le as 61 00). Each
// answer is the Integer parameter a, big-endian.
TEST(PluvaneRun, CommandsGoToTheTablesAndTheDefaultCommands)
{
    testsupport::TempFolder folder("pluvane-default");
    const Bytes cls = CompiledApplication(folder, "cls",
                                          "Command &H90 &H10 Ask(a As Integer)\n  a = &H1111\nEnd Command\n"
                                          "Command &H90 &H12 Quiet(Disable Le, a As Integer)\n  a = &H2222\nEnd Command\n"
                                          "Command Else Other(a As Integer)\n  a = &H3333\nEnd Command\n");
    const Bytes two = CompiledApplication(folder, "two",
                                          "Command &H94 &H10 Ask(a As Integer)\n  a = &H5555\nEnd Command\n");
    const Bytes any = CompiledApplication(folder, "any",
                                          "#Pragma CatchUndefinedCommands\n"
                                          "Command &H92 &H10 Ask(a As Integer)\n  a = &H4444\nEnd Command\n"
                                          "Command Else Other(a As Integer)\n  a = INS\nEnd Command\n");
    ASSERT_FALSE(cls.empty());
    ASSERT_FALSE(two.empty());
    ASSERT_FALSE(any.empty());
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Cls", cls));
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Two", two));
    const auto command = [&](uint8_t cla, uint8_t ins) {
        return Send(reader, Bytes{cla, ins, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02});
    };
    const auto is = [](int value) { return Bytes{uint8_t(value >> 8), uint8_t(value), 0x90, 0x00}; };
    const struct {
        uint8_t cla, ins;
        Bytes before, after;  // without and with the application that catches every command
        const char* what;
    } cases[] = {
        {0x90, 0x10, is(0x1111), is(0x1111), "in the table"},
        {0x90, 0x12, {0x61, 0x00}, {0x61, 0x00}, "Disable Le: no data (61 00: the reader's word for fewer bytes than Le)"},
        {0x90, 0x14, is(0x3333), is(0x3333), "the default command of the class"},
        {0x94, 0x10, is(0x5555), is(0x5555), "in a table, before any default command"},
        {0x94, 0x12, {0x6D, 0x00}, is(0x0012), "a class without a default command"},
        {0x96, 0x20, {0x6E, 0x00}, is(0x0020), "a class that no application has"},
        {0x92, 0x10, {0x6E, 0x00}, is(0x4444), "the class of the catching application"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command(c.cla, c.ins), c.before) << c.what;
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Any", any));
    for (const auto& c : cases)
        EXPECT_EQ(command(c.cla, c.ins), c.after) << c.what << ", with the catching application";
}

// An application that a load sequence is loading takes no command until the sequence ends
// (6985): its file is created and written in the middle of the sequence. An application of an
// earlier load stays usable meanwhile. An abort, and a reset in the middle, take the half-loaded
// application away (no application has its class any more: 6E00).
TEST(PluvaneRun, AnApplicationIsNotUsableWhileItsLoadSequenceRuns)
{
    const Bytes exitOnly = Bytes{kExit};
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Old", HandApplication({{0x90, 0x10, 0, 0, 0}}, exitOnly)));
    const Bytes ok{0x90, 0x00}, notUsable{0x69, 0x85}, noClass{0x6E, 0x00};
    const auto sequence = [&](uint8_t phase) { return Send(reader, Bytes{0xC0, 0xB8, phase, 0x00}); };
    const auto call = [&](uint8_t cla) { return Send(reader, Bytes{cla, 0x10, 0x00, 0x00}); };
    const auto nothingRuns = [&] {
        EXPECT_EQ(reader.Chip()->internalRam[CARDOS_M_RUNNING_APPLICATION], 0);
        EXPECT_EQ(reader.Chip()->internalRam[CARDOS_M_RUNNING_APPLICATION + 1], 0);
    };

    // Loaded to the end: not usable from its creation to the end of the sequence.
    ASSERT_EQ(sequence(1), ok);
    ASSERT_NO_FATAL_FAILURE(Install(reader, "New", HandApplication({{0x92, 0x10, 0, 0, 0}}, exitOnly)));
    EXPECT_EQ(call(0x92), notUsable);
    nothingRuns();
    EXPECT_EQ(call(0x90), ok) << "an application of an earlier load";
    EXPECT_EQ(call(0x92), notUsable);
    ASSERT_EQ(sequence(2), ok);
    EXPECT_EQ(call(0x92), ok);

    // Aborted, and cut off by a reset: the half-loaded application is gone.
    const struct {
        uint8_t cla;
        bool reset;
        const char* what;
    } cuts[] = {{0x94, false, "aborted"}, {0x96, true, "reset in the middle"}};
    for (const auto& c : cuts) {
        ASSERT_EQ(sequence(1), ok) << c.what;
        ASSERT_NO_FATAL_FAILURE(Install(reader, c.reset ? "Rst" : "Abt", HandApplication({{c.cla, 0x10, 0, 0, 0}}, exitOnly)));
        EXPECT_EQ(call(c.cla), notUsable) << c.what;
        if (c.reset)
            reader.ResetCard();
        else
            ASSERT_EQ(sequence(3), ok) << c.what;
        EXPECT_EQ(call(c.cla), noClass) << c.what;
        EXPECT_EQ(call(0x90), ok) << c.what;
        EXPECT_EQ(call(0x92), ok) << c.what;
    }
}

// The application heap of the application file Name as the card debugger walks it (from the
// program address at image byte 26 up to the one at 28: word headers, bit 15 free, else the
// length; the 0xFF end mark): true when the walk ends exactly on the heap's last byte.
bool HeapWalksToItsEndMark(const uint8_t* memory, size_t memorySize, const Bytes& application)
{
    const Bytes head(application.begin(), application.begin() + 12);
    for (size_t b = 0; b + application.size() <= memorySize; ++b) {
        if (!std::equal(head.begin(), head.end(), memory + b))
            continue;
        const unsigned start = memory[b + 26] << 8 | memory[b + 27], end = memory[b + 28] << 8 | memory[b + 29];
        unsigned c = start;
        while (c < end && memory[b + c - 0x4000] != 0xFF) {
            const unsigned w = memory[b + c - 0x4000] << 8 | memory[b + c - 0x4000 + 1];
            c += ((w & 0x8000) ? (w & 0x7FFF) : w) + 2;
        }
        return c == end - 1;
    }
    return false;
}

// Strings of applications live in their own heaps: a RAM String variable, an EEPROM one with its
// initial text, a String parameter and its answer. Two applications with the same variables side
// by side keep their texts apart; the EEPROM text survives a reset, the RAM one starts afresh.
TEST(PluvaneRun, EachApplicationKeepsItsStringsInItsOwnHeap)
{
    testsupport::TempFolder folder("pluvane-strings");
    const auto source = [](const char* cla, const char* first) {
        return std::string("#Heap 120\nPublic R As String\nEeprom E As String = \"") + first +
               "\"\n"
               "Command &H" + cla + " &H30 Greet(s As String)\n"
               "  R = R + s\n  E = E + \"+\"\n  s = R + \"/\" + E\nEnd Command\n"
               "Command &H" + cla + " &H32 Lengths(n As Integer)\n  n = Len(R) * 100 + Len(E)\nEnd Command\n";
    };
    const Bytes one = CompiledApplication(folder, "one", source("90", "abc"));
    const Bytes two = CompiledApplication(folder, "two", source("92", "xy"));
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    auto card = PluvaneCard();
    const uint8_t* memory = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_NO_FATAL_FAILURE(Install(reader, "One", one));
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Two", two));
    // Greet sends its text (none: no command data) and asks for as many bytes as the answer
    // should have.
    const auto greet = [&](uint8_t cla, const std::string& text, const std::string& answer) {
        const Bytes command = text.empty() ? Bytes{cla, 0x30, 0x00, 0x00, uint8_t(answer.size())}
                                           : Bytes{cla, 0x30, 0x00, 0x00, uint8_t(text.size())} +
                                                 Text(text.c_str()) + Bytes{uint8_t(answer.size())};
        const Bytes expected = Text(answer.c_str()) + Bytes{0x90, 0x00};
        EXPECT_EQ(Send(reader, command), expected) << text;
    };
    const auto lengths = [&](uint8_t cla) { return Send(reader, Bytes{cla, 0x32, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02}); };
    const auto is = [](int value) { return Bytes{uint8_t(value >> 8), uint8_t(value), 0x90, 0x00}; };
    greet(0x90, "Hi", "Hi/abc+");
    greet(0x92, "Yo", "Yo/xy+");
    greet(0x90, " you", "Hi you/abc++");
    greet(0x92, "", "Yo/xy++");
    EXPECT_EQ(lengths(0x90), is(6 * 100 + 5));
    EXPECT_EQ(lengths(0x92), is(2 * 100 + 4));
    reader.ResetCard();
    EXPECT_EQ(lengths(0x90), is(0 * 100 + 5));
    greet(0x92, "new", "new/xy+++");
    greet(0x90, "again", "again/abc+++");
    // Each heap keeps the form that the card debugger walks.
    EXPECT_TRUE(HeapWalksToItsEndMark(memory, CARDOS_M_EEPROM_SIZE, one));
    EXPECT_TRUE(HeapWalksToItsEndMark(memory, CARDOS_M_EEPROM_SIZE, two));
}

// A String variable of an application whose value names memory outside its windows (here by a
// changed application file: the initial value of its EEPROM variable) is refused with
// pcInvalidAddress (6417) instead of reading another application or the operating system; the
// same file unchanged answers.
TEST(PluvaneRun, AStringOutsideTheWindowsOfItsApplicationIsRefused)
{
    testsupport::TempFolder folder("pluvane-outside");
    const Bytes text = CompiledApplication(folder, "text",
                                           "#Heap 40\nEeprom E As String = \"abc\"\n"
                                           "Command &H90 &H40 Size(n As Integer)\n  n = Len(E)\nEnd Command\n");
    ASSERT_FALSE(text.empty());
    // The value of E: the program address of the length byte 3 of "abc" in the heap.
    const Bytes block = {0x00, 0x03, 'a', 'b', 'c'};
    const auto at = std::search(text.begin(), text.end(), block.begin(), block.end());
    ASSERT_NE(at, text.end());
    const unsigned value = unsigned(0x4000 + (at - text.begin()) + 1);
    const Bytes word = {uint8_t(value >> 8), uint8_t(value)};
    const auto variable = std::search(text.begin(), text.end(), word.begin(), word.end());
    ASSERT_NE(variable, text.end());
    const size_t offset = size_t(variable - text.begin());
    const struct {
        uint16_t value;
        Bytes answer;
        const char* what;
    } cases[] = {
        {uint16_t(value), {0x00, 0x03, 0x90, 0x00}, "its own text"},
        {uint16_t(0x4000 + text.size()), {0x64, 0x17}, "the byte behind its image"},
        {0x8100, {0x64, 0x17}, "the EEPROM of the operating system"},
        {0x1080, {0x64, 0x17}, "behind its RAM window"},
        {0x0030, {0x64, 0x17}, "the internal RAM of the operating system"},
    };
    for (const auto& c : cases) {
        Bytes changed = text;
        changed[offset] = uint8_t(c.value >> 8);
        changed[offset + 1] = uint8_t(c.value);
        ChipCardReader reader(PluvaneCard(), 0);
        reader.ResetCard();
        ASSERT_NO_FATAL_FAILURE(Install(reader, "Txt", changed));
        EXPECT_EQ(Send(reader, Bytes{0x90, 0x40, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02}), c.answer) << c.what;
    }
}

// An array of an application whose descriptor names memory outside its windows (here by a changed
// application file: the data address of a static EEPROM array) is refused with pcInvalidAddress
// (6417), for an element (ARRAY, then its load) as for Erase of a String array (each element
// before it is read); the same file unchanged answers.
TEST(PluvaneRun, AnArrayOutsideTheWindowsOfItsApplicationIsRefused)
{
    testsupport::TempFolder folder("pluvane-array-outside");
    const Bytes text = CompiledApplication(folder, "arr",
                                           "#Heap 40\nEeprom E(2) As Integer = 1, 2, 3\n"
                                           "Eeprom N(1) As String = \"x\", \"y\"\n"
                                           "Command &H90 &H50 Item(i As Integer)\n  i = E(i)\nEnd Command\n"
                                           "Command &H90 &H52 Wipe()\n  Erase N\nEnd Command\n");
    ASSERT_FALSE(text.empty());
    // The descriptors: the data address, element size 2, one dimension, bounds 0 To 2 (E) and 0
    // To 1 (N), each a word.
    const auto descriptor = [&](uint8_t upper) {
        const Bytes tail = {0x02, 0x01, 0x00, 0x00, 0x00, upper};
        const auto at = std::search(text.begin() + 2, text.end(), tail.begin(), tail.end());
        EXPECT_NE(at, text.end());
        return size_t(at - text.begin()) - 2;
    };
    const size_t e = descriptor(2), n = descriptor(1);
    const Bytes at1 = {0x90, 0x50, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02};
    const Bytes wipe = {0x90, 0x52, 0x00, 0x00};
    const Bytes invalid = {0x64, 0x17};
    const struct {
        size_t offset;
        uint16_t value;
        Bytes command, answer;
        const char* what;
    } cases[] = {
        {e, 0, at1, {0x00, 0x02, 0x90, 0x00}, "its own data"},
        {e, uint16_t(0x4000 + text.size() - 3), at1, invalid, "across the end of its image"},
        {e, 0x8100, at1, invalid, "the EEPROM of the operating system"},
        {e, 0x1080, at1, invalid, "behind its RAM window"},
        {e, 0x0030, at1, invalid, "the internal RAM of the operating system"},
        {n, 0, wipe, {0x90, 0x00}, "its own strings"},
        {n, 0x8100, wipe, invalid, "strings in the EEPROM of the operating system"},
        {n, uint16_t(0x4000 + text.size() - 1), wipe, invalid, "strings across the end of its image"},
    };
    for (const auto& c : cases) {
        Bytes changed = text;
        if (c.value != 0) {
            changed[c.offset] = uint8_t(c.value >> 8);
            changed[c.offset + 1] = uint8_t(c.value);
        }
        ChipCardReader reader(PluvaneCard(), 0);
        reader.ResetCard();
        ASSERT_NO_FATAL_FAILURE(Install(reader, "Arr", changed));
        EXPECT_EQ(Send(reader, c.command), c.answer) << c.what;
    }
}

// Dynamic arrays of an application take their blocks from its own heap, which keeps the form
// that the card debugger walks after ReDim, Erase and String elements; a RAM array and an EEPROM
// one side by side.
TEST(PluvaneRun, DynamicArraysKeepTheHeapOfTheirApplication)
{
    testsupport::TempFolder folder("pluvane-array-heap");
    const Bytes image = CompiledApplication(folder, "dyn",
                                            "#Heap 120\nPublic D() As Integer\nEeprom Q(,) As Long\n"
                                            "Public S(1) As String\n"
                                            "Command &H90 &H60 Churn(n As Integer)\n"
                                            "  ReDim D(1 To n)\n  ReDim Q(1 To 2, 1 To n)\n"
                                            "  D(n) = n\n  Q(2, n) = n\n  S(1) = S(1) + \"ab\"\n"
                                            "  n = D(n) + Q(2, n) + Len(S(1))\nEnd Command\n"
                                            "Command &H90 &H62 Drop()\n  Erase D\n  Erase Q\n  Erase S\nEnd Command\n");
    ASSERT_FALSE(image.empty());
    auto card = PluvaneCard();
    const uint8_t* memory = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_NO_FATAL_FAILURE(Install(reader, "Dyn", image));
    const auto churn = [&](int n) { return Send(reader, Bytes{0x90, 0x60, 0x00, 0x00, 0x02, 0x00, uint8_t(n), 0x02}); };
    const auto is = [](int value) { return Bytes{uint8_t(value >> 8), uint8_t(value), 0x90, 0x00}; };
    EXPECT_EQ(churn(3), is(3 + 3 + 2));
    EXPECT_EQ(churn(5), is(5 + 5 + 4));
    EXPECT_TRUE(HeapWalksToItsEndMark(memory, CARDOS_M_EEPROM_SIZE, image));
    EXPECT_EQ(Send(reader, Bytes{0x90, 0x62, 0x00, 0x00}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(churn(2), is(2 + 2 + 2));
    EXPECT_EQ(churn(1), is(1 + 1 + 4));
    EXPECT_TRUE(HeapWalksToItsEndMark(memory, CARDOS_M_EEPROM_SIZE, image));
}


// A ClaInsFilter that fails (a subscript outside T's bounds for INS 14: pcBadSubscript, 6407)
// never lets the command run: Bump2 leaves the count in EEPROM where it was. The answer, without
// data, is the failure's 6407, also when an ErrorHandler ends the failure and leaves 9000; a
// status word other than 9000 that the ErrorHandler leaves is the answer. INS 10 and 12 pass the
// filter.
TEST(PluvaneRun, AFailingClaInsFilterRunsNoCommand)
{
    const struct {
        const char* handler;
        Bytes refused;
    } cases[] = {
        {"", {0x64, 0x07}},
        {"Sub ErrorHandler()\nEnd Sub\n", {0x64, 0x07}},
        {"Sub ErrorHandler()\n  SW1SW2 = &H6F00\nEnd Sub\n", {0x6F, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handler);
        testsupport::TempFolder folder("pluvane-filter-fails");
        const Bytes app = CompiledApplication(folder, "flt",
                                              std::string("Public T(2) As Integer\n"
                                                          "Eeprom Done As Integer = 0\n") +
                                                  c.handler +
                                                  "Sub ClaInsFilter()\n  T(INS - &H10) = 1\nEnd Sub\n"
                                                  "Command &H90 &H10 Count(a As Integer)\n  a = Done\nEnd Command\n"
                                                  "Command &H90 &H12 Bump(a As Integer)\n  Done = Done + 1\n  a = Done\nEnd Command\n"
                                                  "Command &H90 &H14 Bump2(a As Integer)\n  Done = Done + 1\n  a = Done\nEnd Command\n");
        ASSERT_FALSE(app.empty());
        ChipCardReader reader(PluvaneCard(), 0);
        reader.ResetCard();
        ASSERT_NO_FATAL_FAILURE(Install(reader, "Flt", app));
        const auto command = [&](uint8_t ins) { return Send(reader, Bytes{0x90, ins, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02}); };
        EXPECT_EQ(command(0x10), (Bytes{0x00, 0x00, 0x90, 0x00}));
        EXPECT_EQ(command(0x12), (Bytes{0x00, 0x01, 0x90, 0x00}));
        EXPECT_EQ(command(0x14), c.refused);
        EXPECT_EQ(command(0x10), (Bytes{0x00, 0x01, 0x90, 0x00}));
    }
}

}  // namespace pluvanerun
