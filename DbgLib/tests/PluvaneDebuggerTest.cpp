// The multi-application debugger over a scripted multi-application card: two applications
// compiled by drevlin -CM lie in the card's file system as application files, their debug files
// are paired with them, program addresses are translated with the current application's
// windows, each debug file keeps its own breakpoints, and the debugger follows the application
// that the card names as running. Expected addresses come from the application files' headers
// and the laid-out card memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DbgLib/PluvaneDebugger.h"
#include "DbgLib/tests/DebugTestSupport.h"
#include "cardsim/SelvandorMachine.h"
#include "errors/Errors.h"
#include "machine/DebugFileReader.h"
#include "testsupport/MultiApplicationCardMemory.h"
#include "testsupport/ScriptedPluvaneCard.h"
#include "testsupport/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::ScriptedPluvaneLayout;

const char* const kSourceA = "Command &H80 &H10 Add(X As Byte)\n"
                             "    X = X + 1\n"
                             "    X = X + 2\n"
                             "End Command\n";
const char* const kSourceB = "Command &H80 &H20 Twice(X As Integer)\n"
                             "    X = X * 2\n"
                             "End Command\n";
const char* const kSourceC = "Command &H80 &H30 Three(X As Integer)\n"
                             "    X = X * 3\n"
                             "End Command\n";

Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
uint16_t WordAt(const Bytes& b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }

// a, b and c compiled as applications; a single-application card program too.
struct Compiled {
    testsupport::TempFolder folder{"pluvane"};
    std::string error;
    Compiled() {
        const std::pair<const char*, const char*> sources[] = {{"a", kSourceA}, {"b", kSourceB}, {"c", kSourceC}};
        for (const auto& [name, text] : sources) {
            std::ofstream(folder / (std::string(name) + ".bas")) << text;
            error += dbgtest::Compile(folder.path, std::string("-CM -OA -OD ") + name + ".bas");
        }
        std::ofstream(folder / "single.bas") << kSourceB;
        error += dbgtest::Compile(folder.path, "-C3.3 -OD single.bas");
    }
    std::string Dbg(const char* name) const { return folder / (std::string(name) + ".DBG"); }
    Bytes App(const char* name) const { return ReadAll(folder / (std::string(name) + ".APP")); }
};
const Compiled& Programs() {
    static const Compiled compiled;
    return compiled;
}

// The card: the root, applications a and b as files, a folder and a data file that is no
// application.
struct PluvaneCard : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(Programs().error, "");
        appA = Programs().App("a");
        appB = Programs().App("b");
        ASSERT_GT(appA.size(), 37u);
        testsupport::MultiApplicationCard scripted;
        componentA = testsupport::AddComponent(scripted, 0x10, 1, "A", testsupport::Hex("00 00 00"), appA);
        testsupport::AddComponent(scripted, 0x10, 1, "D", testsupport::Hex("00 00 80"));
        componentB = testsupport::AddComponent(scripted, 0x10, 1, "B", testsupport::Hex("00 00 00"), appB);
        dataFile = testsupport::AddComponent(scripted, 0x10, 1, "F", testsupport::Hex("00 00 00"), Bytes(40, 0x5A));
        laidOut = testsupport::LayOutComponents(scripted);
        BuildDebugger();
    }
    void BuildDebugger() { d = testsupport::ScriptedPluvaneDebugger(laidOut, chip); }
    testsupport::LaidOutApplication A() const { return testsupport::ApplicationAt(laidOut, componentA); }
    testsupport::LaidOutApplication B() const { return testsupport::ApplicationAt(laidOut, componentB); }
    // The first code address of a source line in a debug file.
    static uint32_t LineAddress(const char* name, int line) {
        dbgtest::LineRecords records{machine::DebugFile::Read(Programs().Dbg(name))};
        return records.AddressOfLine(line);
    }
    void AddBoth() {
        ASSERT_TRUE(d->AddDebugFile(Programs().Dbg("a")));
        ASSERT_TRUE(d->AddDebugFile(Programs().Dbg("b")));
    }

    Bytes appA, appB;
    uint16_t componentA = 0, componentB = 0, dataFile = 0;
    testsupport::ComponentMemory laidOut;
    testsupport::ScriptedPluvaneChip* chip = nullptr;
    std::unique_ptr<dbg::PluvaneDebugger> d;
};

TEST_F(PluvaneCard, EachDebugFileIsPairedWithItsApplication) {
    AddBoth();
    const std::vector<dbg::PluvaneDebugger::Match> matches = d->Matches();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].record, A().record);
    EXPECT_EQ(matches[0].file, 0);
    EXPECT_EQ(matches[1].record, B().record);
    EXPECT_EQ(matches[1].file, 1);
    const auto record = d->FileRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->identification, appA.size());
    EXPECT_EQ(record->start, WordAt(appA, 10));
    // The same file twice: the application matches both.
    EXPECT_TRUE(d->AddDebugFile(Programs().Dbg("a")));
    EXPECT_EQ(d->Matches().size(), 3u);
    EXPECT_EQ(d->Matches()[2].record, A().record);
}

TEST_F(PluvaneCard, AMissingOrForeignDebugFile) {
    AddBoth();
    // Not readable, and a single-application debug file (no application data): each keeps its
    // tab's place in the list without an application, so that the later tabs stay paired with
    // their applications.
    EXPECT_FALSE(d->AddDebugFile(Programs().folder / "none.DBG"));
    EXPECT_EQ(d->FileCount(), 3);
    EXPECT_FALSE(d->SelectDebugFile(2));
    try {
        d->AddDebugFile(Programs().Dbg("single"));
        ADD_FAILURE() << "added";
    } catch (const cardcomm::FileException& e) {
        EXPECT_EQ(e.code, cardcomm::feSectionNotFound);
    }
    EXPECT_EQ(d->FileCount(), 4);
    EXPECT_TRUE(d->SelectDebugFile(3));
    EXPECT_EQ(d->CurrentApplication(), 0);
    ASSERT_TRUE(d->AddDebugFile(Programs().Dbg("b")));
    EXPECT_EQ(d->Matches().back().file, 4);
    // An application that is not on the card: a tab without an application, so addresses stay
    // as they are and the program's memory is not available.
    EXPECT_FALSE(d->AddDebugFile(Programs().Dbg("c")));
    EXPECT_EQ(d->FileCount(), 6);
    EXPECT_EQ(d->Matches().size(), 3u);
    ASSERT_TRUE(d->SelectDebugFile(5));
    EXPECT_EQ(d->CurrentApplication(), 0);
    EXPECT_FALSE(d->MemoryAvailable());
    EXPECT_EQ(d->VirtualToPhysical(0x4100), 0x4100u);
    EXPECT_EQ(d->PhysicalToVirtual(0x4100), 0x4100u);
    EXPECT_FALSE(d->SelectDebugFile(6));
}

// What in the card memory makes a record no application, or another application than a's.
TEST_F(PluvaneCard, AChangedApplicationNoLongerMatches) {
    struct Change {
        const char* what;
        uint32_t at;   // card address of the byte
        uint8_t mask;  // the bits flipped
    };
    const Change changes[] = {
        {"flags bit 7", A().record + 10u, 0x80},
        {"identification", A().record + 12u, 0x01},
        {"a second block", A().image - 2u, 0x01},  // the first block's next-block word, H + 2
        {"an image byte", A().image + 30u, 0xFF},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        BuildDebugger();
        AddBoth();
        uint8_t& byte = chip->memory.at(change.at);
        const uint8_t old = byte;
        byte ^= change.mask;
        d->MatchApplications();
        ASSERT_EQ(d->Matches().size(), 1u);
        EXPECT_EQ(d->Matches()[0].record, B().record);
        byte = old;
        d->MatchApplications();
        EXPECT_EQ(d->Matches().size(), 2u);
    }
}

TEST_F(PluvaneCard, AddressesTranslateWithTheCurrentApplicationsWindows) {
    AddBoth();
    ASSERT_TRUE(d->SelectDebugFile(0));
    EXPECT_EQ(d->CurrentApplication(), A().record);
    const uint32_t start = WordAt(appA, 10);
    const uint32_t size = uint32_t(d->FileRecord(0)->image.size());
    const int32_t ramOffset = WordAt(appA, 8) + WordAt(appA, 14) - int32_t(ScriptedPluvaneLayout::kLastRam + 1);
    struct Pair {
        uint32_t program, card;
    };
    const Pair pairs[] = {
        {start, A().image},                                      // the image's first byte
        {start + size - 1, A().image + size - 1},                // its last byte
        {0x1000, uint32_t(0x1000 - ramOffset)},                  // the application's RAM
        {0x1FFF, uint32_t(0x1FFF - ramOffset)},                  // the top of the RAM window
        {0, 0},                                                  // never translated
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(d->VirtualToPhysical(p.program), p.card) << std::hex << p.program;
        EXPECT_EQ(d->PhysicalToVirtual(p.card), p.program) << std::hex << p.card;
    }
    // Above the windows: 0x8000 is the chip's EEPROM start.
    EXPECT_EQ(d->VirtualToPhysical(0x8000), ScriptedPluvaneLayout::kChipEepromStart);
    // Outside every window.
    auto fatal = [](auto call) -> std::string {
        try {
            call();
        } catch (const cardcomm::FatalError& e) {
            return e.text;
        }
        return "no error";
    };
    char below[32];
    std::snprintf(below, sizeof below, "Invalid virtual address %04X", unsigned(ramOffset - 1));
    EXPECT_EQ(fatal([&] { d->VirtualToPhysical(uint32_t(ramOffset - 1)); }), below);
    EXPECT_EQ(fatal([&] { d->PhysicalToVirtual(0x9000); }), "Invalid physical address 9000");
    // b's windows once b is current.
    ASSERT_TRUE(d->SelectDebugFile(1));
    EXPECT_EQ(d->VirtualToPhysical(WordAt(appB, 10)), B().image);
    EXPECT_EQ(d->PhysicalToVirtual(B().image), WordAt(appB, 10));
}

TEST_F(PluvaneCard, EachDebugFileKeepsItsOwnBreakpoints) {
    AddBoth();
    const uint32_t inA = LineAddress("a", 3), inB = LineAddress("b", 2);
    ASSERT_TRUE(d->SelectDebugFile(0));
    d->SetBreakpoint(inA);
    EXPECT_TRUE(d->IsBreakpoint(inA));
    ASSERT_TRUE(d->SelectDebugFile(1));
    EXPECT_FALSE(d->IsBreakpoint(inA));
    d->ToggleBreakpoint(inB);
    EXPECT_TRUE(d->IsBreakpoint(inB));
    ASSERT_TRUE(d->SelectDebugFile(0));
    EXPECT_TRUE(d->IsBreakpoint(inA));
    EXPECT_EQ(d->IsBreakpoint(inB), inB == inA);
    // Outside the current image nothing is set.
    d->SetBreakpoint(0x1000);
    EXPECT_FALSE(d->IsBreakpoint(0x1000));
    d->ClearBreakpoint(inA);
    EXPECT_FALSE(d->IsBreakpoint(inA));
    ASSERT_TRUE(d->SelectDebugFile(1));
    EXPECT_TRUE(d->IsBreakpoint(inB));
}

TEST_F(PluvaneCard, TheDebuggerFollowsTheRunningApplication) {
    AddBoth();
    const uint32_t inA = LineAddress("a", 2), inB = LineAddress("b", 2);
    ASSERT_TRUE(d->SelectDebugFile(1));
    d->SetBreakpoint(inB);
    ASSERT_TRUE(d->SelectDebugFile(0));
    const uint16_t sp = 0x0700;  // a card address in the RAM window
    chip->script = {
        {B().record, uint16_t(inB), sp, sp},
        {A().record, 0x0004, sp, sp},  // the operating system's own code: passed over
        {A().record, uint16_t(inA), sp, sp},
        {0, uint16_t(inA), sp, sp},  // the card names no application: no change
        {dataFile, uint16_t(inA), sp, sp},  // a file that is no application: no change
    };
    d->StepInstruction();
    EXPECT_EQ(d->CurrentFile(), 1);
    EXPECT_EQ(d->CurrentApplication(), B().record);
    EXPECT_EQ(d->GetPC(), inB);
    EXPECT_TRUE(d->IsBreakpoint(d->GetPC()));
    const int32_t ramOffsetB = WordAt(appB, 8) + WordAt(appB, 14) - int32_t(ScriptedPluvaneLayout::kLastRam + 1);
    EXPECT_EQ(d->GetSPRegister(), uint32_t(sp + ramOffsetB));

    d->StepInstruction();
    EXPECT_EQ(chip->next, 3u);
    EXPECT_EQ(d->CurrentFile(), 0);
    EXPECT_EQ(d->CurrentApplication(), A().record);
    EXPECT_EQ(d->GetPC(), inA);
    EXPECT_FALSE(d->IsBreakpoint(d->GetPC()));

    d->StepInstruction();
    EXPECT_EQ(d->CurrentFile(), 0);
    EXPECT_FALSE(d->SelectRunningApplication());
    d->StepInstruction();
    EXPECT_FALSE(d->SelectRunningApplication());
    EXPECT_EQ(d->CurrentApplication(), A().record);
}

TEST_F(PluvaneCard, MovingAndClosingTabsRenumbersFilesAndMatches) {
    AddBoth();
    ASSERT_FALSE(d->AddDebugFile(Programs().Dbg("c")));
    struct Move {
        int from, to, current, expected;
    };
    const Move moves[] = {{0, 2, 0, 2}, {0, 2, 1, 0}, {0, 2, 2, 1}, {2, 0, 1, 2}, {1, 1, 1, 1}};
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message() << m.from << "->" << m.to << " current " << m.current);
        BuildDebugger();
        AddBoth();
        ASSERT_FALSE(d->AddDebugFile(Programs().Dbg("c")));
        ASSERT_TRUE(d->SelectDebugFile(m.current));
        const std::string path = d->FileRecord(m.from)->path;
        d->MoveDebugFile(m.from, m.to);
        EXPECT_EQ(d->CurrentFile(), m.expected);
        EXPECT_EQ(d->FileRecord(m.to)->path, path);
        // a's match follows a's file.
        for (const auto& match : d->Matches())
            EXPECT_EQ(d->FileRecord(match.file)->path, Programs().Dbg(match.record == A().record ? "a" : "b"));
    }
    // Closing a's tab drops its match and renumbers b's; the current index is left alone.
    BuildDebugger();
    AddBoth();
    ASSERT_TRUE(d->SelectDebugFile(1));
    d->RemoveDebugFile(0);
    EXPECT_EQ(d->FileCount(), 1);
    EXPECT_EQ(d->CurrentFile(), 1);
    ASSERT_EQ(d->Matches().size(), 1u);
    EXPECT_EQ(d->Matches()[0].record, B().record);
    EXPECT_EQ(d->Matches()[0].file, 0);
    d->ClearDebugFiles();
    EXPECT_EQ(d->FileCount(), 0);
    EXPECT_TRUE(d->Matches().empty());
}

// The heaps: the EEPROM heap from its pointer word, the common heap and the current
// application's heap; a common heap without its end mark ends as broken at the end of memory.
TEST_F(PluvaneCard, FreeMemoryOfTheThreeHeaps) {
    auto put = [&](uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) chip->memory.at(at++) = b;
    };
    const uint32_t eepromPointer = laidOut.eepromStart + 8;
    put(eepromPointer, {0x70, 0x00});
    put(0x7000, {0x80, 0x10});          // free, 16 bytes
    put(0x7012, {0x00, 0x08});          // used, 8 bytes
    put(0x701C, {0xFF});                // end mark
    put(0x0300, {0x01, 0x00});          // the common heap's pointer word
    put(0x0100, {0x00, 0x04});          // used, 4 bytes
    put(0x0106, {0x80, 0x06});          // free, 6 bytes
    put(0x010E, {0xFF});
    dbg::MultiApplicationLayout layout = testsupport::ScriptedMultiApplicationLayout();
    layout.commonHeapPointer = 0x0300;
    layout.eepromHeapPointerOffset = 8;
    laidOut.memory = chip->memory;
    d = testsupport::ScriptedPluvaneDebugger(laidOut, chip, layout);

    dbg::FreeMemoryRecord r;
    // Without a current application only the EEPROM heap.
    d->FreeMemoryInfo(r);
    EXPECT_EQ(r.eeprom.status, dbg::HeapUsage::Valid);
    EXPECT_EQ(r.eeprom.size, 0x701Cu - 0x7000u + 1);
    EXPECT_EQ(r.eeprom.free, 16u);
    EXPECT_EQ(r.ram.status, dbg::HeapUsage::Unavailable);
    EXPECT_EQ(r.application.status, dbg::HeapUsage::Unavailable);

    AddBoth();
    ASSERT_TRUE(d->SelectDebugFile(0));
    d->FreeMemoryInfo(r);
    EXPECT_EQ(r.ram.status, dbg::HeapUsage::Valid);
    EXPECT_EQ(r.ram.size, 0x010Eu - 0x0100u + 1);
    EXPECT_EQ(r.ram.free, 6u);
    EXPECT_EQ(r.ram.largest, 6u);
    // a uses no application heap: its header's heap words are 0.
    ASSERT_EQ(WordAt(appA, 26), 0);
    EXPECT_EQ(r.application.status, dbg::HeapUsage::Valid);
    EXPECT_EQ(r.application.size, 0u);

    chip->memory.at(0x010E) = 0x00;  // the end mark gone: the walk meets the end of memory
    d->FreeMemoryInfo(r);
    EXPECT_EQ(r.ram.status, dbg::HeapUsage::BrokenChain);
    // Card state 2 or below: nothing is shown.
    static_cast<testsupport::ScriptedPluvaneCard&>(d->Card()).state = 2;
    d->FreeMemoryInfo(r);
    EXPECT_EQ(r.eeprom.status, dbg::HeapUsage::Unavailable);
}

// Windows that would give an address outside the 64 KB of card memory, or a negative program
// address, give none: an application placed high in EEPROM has no program address for a card
// address far below it, and a chip whose EEPROM starts above 0x8000 maps no program address near
// 0xFFFF.
TEST_F(PluvaneCard, AddressesThatLeaveTheMemoryAreRefused) {
    testsupport::MultiApplicationCard scripted;
    testsupport::AddComponent(scripted, 0x10, 1, "FILLER", testsupport::Hex("00 00 00 30 00"), Bytes(0x3000, 0));
    componentA = testsupport::AddComponent(scripted, 0x10, 1, "A", testsupport::Hex("00 00 00"), appA);
    laidOut = testsupport::LayOutComponents(scripted);
    auto card = std::make_unique<testsupport::ScriptedPluvaneCard>(laidOut);
    card->scripted->eepromStart = 0xC000;
    chip = card->scripted;
    dbg::MultiApplicationLayout layout;
    layout.lastRamAddress = ScriptedPluvaneLayout::kLastRam;
    d = std::make_unique<dbg::PluvaneDebugger>(std::move(card), layout);
    ASSERT_TRUE(d->AddDebugFile(Programs().Dbg("a")));
    ASSERT_TRUE(d->SelectDebugFile(0));
    ASSERT_GT(A().image, 0x7000);
    const int32_t ramOffset = WordAt(appA, 8) + WordAt(appA, 14) - int32_t(ScriptedPluvaneLayout::kLastRam + 1);
    const int32_t eepromOffset = int32_t(WordAt(appA, 10)) - int32_t(A().image);
    // 0x2000 lies above the RAM window and below the EEPROM window's program addresses.
    ASSERT_GT(0x2000 + ramOffset, 0x1FFF);
    ASSERT_LT(0x2000 + eepromOffset, 0);
    try {
        d->PhysicalToVirtual(0x2000);
        ADD_FAILURE() << "translated";
    } catch (const cardcomm::FatalError& e) {
        EXPECT_STREQ(e.text, "Invalid physical address 2000");
    }
    // 0x8000 is the chip's EEPROM start, 0xC000; 0xFFFF would be 0x13FFF.
    EXPECT_EQ(d->VirtualToPhysical(0x8000), 0xC000u);
    try {
        d->VirtualToPhysical(0xFFFF);
        ADD_FAILURE() << "translated";
    } catch (const cardcomm::FatalError& e) {
        EXPECT_STREQ(e.text, "Invalid virtual address FFFF");
    }
}

// The same source line in two applications is two documents of the source view.
TEST_F(PluvaneCard, TheDocumentNamesTheApplication) {
    AddBoth();
    ASSERT_TRUE(d->AddDebugFile(Programs().Dbg("b")));
    ASSERT_TRUE(d->SelectDebugFile(1));
    d->OpenSource(0);
    const int32_t first = d->LocationCode();
    // b's file again, now current as the second tab: the same application, the same document.
    ASSERT_TRUE(d->SelectDebugFile(2));
    d->OpenSource(0);
    EXPECT_EQ(d->LocationCode(), first);
    EXPECT_EQ(first, B().record * 4096 + 1);
}

}  // namespace

namespace {

// The factory takes an application's own debug file to the multi-application card; compiled
// without a card configuration, it names no card to build.
TEST(PluvaneDebuggerFactory, AnApplicationWithoutItsCardConfiguration) {
    ASSERT_EQ(Programs().error, "");
    try {
        dbg::CardDebugger::Create(Programs().Dbg("a"));
        ADD_FAILURE() << "opened";
    } catch (const cardcomm::FileException& e) {
        EXPECT_EQ(e.code, cardcomm::feMachineType);
    }
}

}  // namespace

namespace {

// Two applications loaded by quellaro -A onto the Pluvane card of the kit's configuration
// Pluvan/VQ61.MCF (the card operating system of our own on the simulated chip), the card written
// back with -WC. The card keeps each application as a file of the root directory in the
// component-header form, records one behind the other in its common heap from 0xC030 (memory
// 0x4030): a block's length word, the record (18 bytes and the 11 bytes of its creation: the name
// length, a four-letter name, the attribute count and five attribute bytes), then the file's data
// block (length word, next-block word, the application file). The debugger over that card finds
// both and translates each one's windows.
TEST(PluvaneDebuggerOnTheCard, FindsTheApplicationsThatQuellaroLoaded) {
    testsupport::TempFolder folder{"pluvane-card"};
    const std::pair<const char*, const char*> programs[] = {{"one", kSourceA}, {"two", kSourceB}};
    for (const auto& [name, text] : programs) {
        std::ofstream(folder / (std::string(name) + ".bas"))
            << "Dir \"\\\"\n  Lock = Open\n  Application \"" << (std::string(name) == "one" ? "AppA" : "AppB")
            << "\"\n    Lock = Open\nEnd Dir\n"
            << text;
        ASSERT_EQ(dbgtest::Compile(folder.path, std::string("-CM -OI -OA -OD ") + name + ".bas"), "");
    }
    const std::string configuration = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";
    int status = 0;
    const std::string output = testsupport::RunCommand(
        "cd " + testsupport::ShellQuote(folder.path.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
            testsupport::ShellQuote(folder / "registry") + " " +
            testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/quellaro") + " -P1 -C" +
            testsupport::ShellQuote(configuration) + " -WCcard.IMG -Aone.IMG -Atwo.IMG 2>&1",
        &status);
    ASSERT_EQ(testsupport::ExitCode(status), 0) << output;

    const Bytes one = ReadAll(folder / "one.APP"), two = ReadAll(folder / "two.APP");
    ASSERT_GT(one.size(), 37u);
    ASSERT_GT(two.size(), 37u);
    const uint16_t recordOne = 0x4030 + 2;
    const uint16_t imageOne = recordOne + 29 + 4;
    const uint16_t recordTwo = uint16_t(imageOne + one.size() + 2);
    const uint16_t imageTwo = recordTwo + 29 + 4;

    // The card of the image (its configuration, its memory) under the debugger, with the layout
    // that its configuration gives.
    std::unique_ptr<cardsim::SelvandorMachine> card = cardsim::CreateSelvandorMachine(folder / "card.IMG");
    const dbg::MultiApplicationLayout cardLayout = dbg::MultiApplicationLayoutOf(*card);
    auto d = std::make_unique<dbg::PluvaneDebugger>(std::move(card), cardLayout);
    const dbg::MultiApplicationLayout& layout = d->Layout();
    EXPECT_EQ(layout.runningApplicationOffset, 0xFE);
    EXPECT_EQ(layout.lastRamAddress, 0xFDu);
    EXPECT_EQ(layout.commonHeapPointer, 0x401E);
    EXPECT_EQ(layout.eepromHeapPointerOffset, 0x401Eu);
    d->Card().SetState(3);  // TEST: the card holds runnable applications
    ASSERT_TRUE(d->AddDebugFile(folder / "one.DBG"));
    ASSERT_TRUE(d->AddDebugFile(folder / "two.DBG"));
    const std::vector<dbg::PluvaneDebugger::Match> matches = d->Matches();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].record, recordOne);
    EXPECT_EQ(matches[0].file, 0);
    EXPECT_EQ(matches[1].record, recordTwo);
    EXPECT_EQ(matches[1].file, 1);

    // The windows: the image from its program address 0x4000, the RAM window ending at the last
    // RAM address (the header's words 8 and 14: 0x1000 and the RAM data size).
    for (int file : {0, 1}) {
        const Bytes& app = file == 0 ? one : two;
        const uint16_t image = file == 0 ? imageOne : imageTwo;
        ASSERT_TRUE(d->SelectDebugFile(file));
        EXPECT_EQ(d->CurrentApplication(), file == 0 ? recordOne : recordTwo);
        EXPECT_EQ(d->VirtualToPhysical(WordAt(app, 10)), image);
        EXPECT_EQ(d->VirtualToPhysical(WordAt(app, 10) + 0x25u), image + 0x25u);
        EXPECT_EQ(d->PhysicalToVirtual(image), WordAt(app, 10));
        const uint32_t ramSize = WordAt(app, 14);
        EXPECT_EQ(d->VirtualToPhysical(WordAt(app, 8)), 0xFD + 1 - ramSize);
        // The card memory there is the application file.
        uint8_t code[4] = {};
        ASSERT_TRUE(d->ReadData(WordAt(app, 10), code, 4));
        EXPECT_EQ(Bytes(code, code + 4), (Bytes{'V', 'Q', 'A', 'F'}));
    }
}

}  // namespace
