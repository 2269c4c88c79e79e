// The application loader against the scripted multi-application card: load sections written
// byte by byte (references, counts and lengths little-endian), the lines it reports, the
// commands the card receives, and the refusal of malformed sections.
#include "machine/ApplicationLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cardcomm/Encryptor.h"
#include "errors/Errors.h"
#include "platform/Registry.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MultiApplicationCard.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

using machine::ApplicationLoader;
using namespace testsupport;

namespace {

constexpr int kReader = 201;

// Every report of the loader as one line: C command, M message, E error, P source position.
class RecordingSink : public machine::AppLoaderMessage {
public:
    void Command(const std::string& text) override { lines.push_back("C:" + text); }
    void SourcePosition(uint32_t file, uint32_t line, uint32_t offset) override {
        lines.push_back("P:" + std::to_string(file) + "," + std::to_string(line) + "," + std::to_string(offset));
    }
    void Message(const std::string& text) override { lines.push_back("M:" + text); }
    void CommandBytes(const uint8_t*, size_t) override { lines.push_back("bytes"); }
    void ResponseBytes(const uint8_t*, size_t) override { lines.push_back("bytes"); }
    void Error(const std::string& text) override { lines.push_back("E:" + text); }
    std::vector<std::string> lines;
};

// Lines between the start and the end of a run (without the "Loading application" and
// "Application ... loaded" commands).
std::vector<std::string> Lines(std::initializer_list<const char*> lines) {
    return std::vector<std::string>(lines.begin(), lines.end());
}

class ApplicationLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<MultiApplicationCard>();
        card = owned.get();
        loader.EnterReader(kReader, std::move(owned));
        loader.readerNumber = kReader;
        loader.allowKeyFilesOutsideImage = 0;
    }

    // Writes an application image whose LOAD section is the byte 03 and then `actions`, loads
    // it, and returns 0, the CommsException's status word or the FileException's code + 100000.
    int Load(const Bytes& actions, bool debug = false, const std::string& name = "app.img") {
        path = folder / name;
        WriteFile(path, File(debug ? "VQDF" : "VQIF", {Vers(), Vmtp({6, 1}), Section("LOAD", Hex("03") + actions)}));
        sink.lines.clear();
        try {
            loader.ResetCard();
            loader.LoadApplicationFile(path, &sink);
        } catch (const cardcomm::CommsException& e) {
            return e.status;
        } catch (const cardcomm::FileException& e) {
            return 100000 + e.code;
        }
        return 0;
    }
    // The lines of the last run between its first and its last command line.
    std::vector<std::string> Inner() const {
        std::vector<std::string> inner = sink.lines;
        if (!inner.empty() && inner.front().rfind("C:Loading application ", 0) == 0) inner.erase(inner.begin());
        if (!inner.empty() && inner.back().rfind("C:Application ", 0) == 0) inner.pop_back();
        return inner;
    }
    int CommandsWithIns(uint8_t ins) const {
        return int(std::count_if(card->sent.begin(), card->sent.end(),
                                 [&](const Bytes& c) { return c.size() > 1 && c[1] == ins; }));
    }

    TempFolder folder{"loader"};
    ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder / "registry"};
    ApplicationLoader loader;
    MultiApplicationCard* card = nullptr;
    RecordingSink sink;
    std::string path;
};

// ---- The frame of a run ----------------------------------------------------------------------------

TEST_F(ApplicationLoaderTest, AnEmptySequenceStartsAndEndsTheCardsLoadSequence) {
    ASSERT_EQ(Load({}), 0);
    EXPECT_EQ(card->phases, (std::vector<int>{1, 2}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"C:Loading application " + path, "M:LoadSequence start", "C:",
                                                    "M:LoadSequence end", "C:Application " + path + " loaded"}));
}

TEST_F(ApplicationLoaderTest, ImagesThatAreNoApplicationsAreRefusedBeforeTheCardIsAsked) {
    struct Case {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"card image", File("VQIF", {Vers(), Vmtp({3, 1}), Section("LOAD", {3})}), cardcomm::feCardType},
        {"configuration", File("VQCF", {Vmtp(Text("VQ6.0"))}), cardcomm::feBadVQFile},
        {"no LOAD", File("VQIF", {Vers(), Vmtp({6, 1})}), cardcomm::feSectionNotFound},
        {"LOAD past the file", File("VQIF", {Vers(), Vmtp({6, 1}), Section("LOAD", {3}, 40)}), cardcomm::feBadVQFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(folder / "bad.img", c.file);
        card->sent.clear();
        try {
            loader.LoadApplicationFile(folder / "bad.img", &sink);
            ADD_FAILURE();
        } catch (const cardcomm::FileException& e) {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_TRUE(card->sent.empty());
    }
}

// Each malformed record: the section offset reported (the bytes consumed, one less for an
// unrecognised code), the message, and the abort of the card's load sequence.
TEST_F(ApplicationLoaderTest, MalformedRecordsAreReportedAtTheirOffsetAndAbortTheLoad) {
    struct Case {
        const char* actions;
        const char* offset;
        const char* message;
    } cases[] = {
        {"30 00", "0002", "Unrecognised Action Code 0x30"},
        {"20 60", "0002", "Unrecognised ComponentAction type 0x60"},
        {"C0 77", "0002", "Unrecognised BuiltInAction subcode 0x77"},
        {"10 50", "0002", "Unrecognised SystemAction subcode 0x50"},
        {"10 82 02 04 01 5C", "0004", "Parameter count mismatch in ChDir"},
        {"10 82 01 00 01", "0005", "String parameter expected"},
        {"10 82 01 04 02 41 00", "0008", "Null character in string"},
        {"10 83 00", "0004", "Directory stack underflow"},
        {"C0 46 01 04 00", "0005", "Key parameter expected"},
        {"C0 46 01 70 09000000", "0009", "ComponentRef 0x00000009 not found"},
        {"C0 98 01 04 01", "0005", "Byte parameter expected"},
        {"C0 12 01", "0004", "Parameter count mismatch in LCEndEncryption"},
        {"C0 9C 01 04 03 010203", "0009", "Serial Number length mismatch"},
        {"C0 9C 01 04 08 0102030405060709", "000E", "Selvandor Serial Number mismatch"},
        {"C0 92 02 10 00000000 10 00000000", "0005", "Parameter mismatch in LCGrantPrivilege"},
        // A file whose lock names a reference the sequence has not used.
        {"20 10 01000000 00 01 41 07000000", "000E", "ComponentRef 0x00000007 not found"},
        {"20 10 01000000 80 00000000", "0008", "ComponentRef 0x00000001 not found"},
        {"20 10 01000000 04 01 41 00000000 00 0000 0000", "000E", "Unrecognised mode 4 in File \"A\""},
        {"20 30 01000000 00 01 50 00000000 02", "000F", "Invalid Specified byte in PrivilegeAction"},
        {"20 20 01000000 01 00 00000000 00", "000E", "Undefined ACR"},
        {"20 70 01000000 00 01 4B 00000000 20 0000 0000 00 00 80 82 05", "0018", "Indexed Key 5 not found"},
        {"20 70 01000000 00 01 4B 00000000 20 0000 0000 00 00 80 99", "0017", "Unrecognised parameter type 0x99"},
        {"20 70 01000000 00 01 4B 00000000 20 0000 0000 00 00 04", "0016", "Binary String parameter expected"},
        {"20 70 01000000 00 01 4B 00000000 20 0000 0000 00 00 80 85 07000000", "001B",
         "Key 0x00000007 not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actions);
        card->phases.clear();
        EXPECT_EQ(Load(Hex(c.actions)), cardcomm::swAppLoadFailure);
        const std::vector<std::string> lines = Inner();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[lines.size() - 3], std::string("E:ERROR at section offset ") + c.offset);
        EXPECT_EQ(lines[lines.size() - 2], std::string("E:") + c.message);
        EXPECT_EQ(lines.back(), "M:LoadSequence abort");
        EXPECT_EQ(card->phases, (std::vector<int>{1, 3}));
    }
}

// A record that needs bytes beyond the section is cut short: a read error that passes on
// without a report and without an abort.
TEST_F(ApplicationLoaderTest, RecordsCutShortByTheSectionEndAreReadErrors) {
    for (const char* actions : {"20", "20 10 01000000", "10 82 01 04 09 41", "20 10 01000000 00 01 41 00000000 04 0000 0900 01"}) {
        SCOPED_TRACE(actions);
        card->phases.clear();
        EXPECT_EQ(Load(Hex(actions)), 100000 + cardcomm::feReadError);
        EXPECT_EQ(card->phases, (std::vector<int>{1}));
        for (const std::string& line : sink.lines) EXPECT_NE(line[0], 'E') << line;
    }
    // The section's length field counts: the next section's bytes are not read as the record's.
    WriteFile(folder / "cut.img", File("VQIF", {Vers(), Vmtp({6, 1}), Section("LOAD", Hex("03 10 82 01 04 01")),
                                                Section("XTRA", Text("\\"))}));
    loader.ResetCard();
    try {
        loader.LoadApplicationFile(folder / "cut.img", &sink);
        ADD_FAILURE();
    } catch (const cardcomm::FileException& e) {
        EXPECT_EQ(e.code, cardcomm::feReadError);
    }
}

TEST_F(ApplicationLoaderTest, TheFirstLoadSequenceCommandsRefusalPassesThroughUnchanged) {
    card->refuse[0xB8] = 0x6D00;
    EXPECT_EQ(Load(Hex("20 50 01000000 01 01 41 00000000 00")), 0x6D00);
    EXPECT_EQ(Inner(), Lines({"M:LoadSequence start"}));
    EXPECT_EQ(card->sent.size(), 1u);
}

TEST_F(ApplicationLoaderTest, CardErrorsBecomeCommsErrorLines) {
    card->refuse[0xA2] = 0x69C6;
    EXPECT_EQ(Load(Hex("20 40 01000000 00 01 46 00000000 02 07")), cardcomm::swAppLoadFailure);
    EXPECT_EQ(Inner(), Lines({"M:LoadSequence start", "M:Find Flag \"F\"", "M:Create Flag \"F\"",
                              "E:ERROR at section offset 0010", "E:Comms error swOutOfMemory", "M:LoadSequence abort"}));
}

// ---- Components -----------------------------------------------------------------------------------

TEST_F(ApplicationLoaderTest, ComponentsAreCreatedWithTheirAttributesAndData) {
    const Bytes actions = Hex(
        "20 20 01000000 01 00 00000000 02 01"                    // anonymous rule: Always
        "20 50 02000000 02 01 44 01000000 01"                    // directory D, lock the rule
        "10 82 01 04 01 44"                                      // ChDir "D"
        "20 70 03000000 00 01 4B 01000000 2F 4100 2000 03 03"    // key K
        "   80 81 02 3132"
        "20 30 04000000 00 01 50 01000000 01"                    // privilege P
        "20 20 05000000 00 01 52 00000000 03 04 0200 01000000 03000000"  // rule R: Or
        "20 40 06000000 00 01 46 05000000 03 07"                 // flag F
        "20 10 07000000 00 01 4C 05000000 07 0400 0300 616263"   // file L with content
        "C0 46 01 70 03000000"                                   // LCVerify(K)
        "C0 92 02 30 04000000 10 07000000"                       // LCGrantPrivilege(P, L)
        "10 83 00");
    ASSERT_EQ(Load(actions), 0) << testing::PrintToString(sink.lines);
    EXPECT_EQ(Inner(), Lines({"M:LoadSequence start", "M:Create anonymous ACR", "M:Find File \"D\"",
                              "M:Create Directory \"D\"", "M:ChDir \"D\"", "M:Find Key \"K\"", "M:Create Key \"K\"",
                              "M:Find Privilege \"P\"", "M:Create Privilege \"P\"", "M:Find ACR \"R\"",
                              "M:Create ACR \"R\"", "M:Find Flag \"F\"", "M:Create Flag \"F\"", "M:Find File \"L\"",
                              "M:Create File \"L\"", "M:Write File \"L\"", "M:LockFile \"L\"", "M:LCVerify",
                              "M:LCGrantPrivilege \"L\"", "M:PopCurrentDir (\"\\\")", "C:", "M:LoadSequence end"}));
    EXPECT_EQ(card->phases, (std::vector<int>{1, 2}));
    // Ids in order of creation: the rule 2, D 3, K 4, P 5, R 6, F 7, L 8; locks big-endian.
    auto component = [&](uint16_t id) { return *card->Find(id); };
    EXPECT_EQ(component(2).attributes, Hex("00 00 01"));
    EXPECT_EQ(component(3).attributes, Hex("00 02 80"));
    EXPECT_EQ(component(4).attributes, Hex("00 02 0041 0020 03 03"));
    EXPECT_EQ(component(4).data, Hex("31 32"));
    EXPECT_EQ(component(4).parent, 3);
    EXPECT_EQ(component(5).attributes, Hex("00 02"));
    EXPECT_EQ(component(6).attributes, Hex("00 00 04"));
    EXPECT_EQ(component(6).data, Hex("0002 0004"));
    EXPECT_EQ(component(7).attributes, Hex("00 06 07"));
    // The file is created unlocked, written, then locked.
    EXPECT_EQ(component(8).attributes, Hex("00 06 00 0004"));
    EXPECT_EQ(component(8).data, Text("abc"));
    EXPECT_EQ(card->granted, (std::vector<std::pair<uint16_t, std::string>>{{5, "L"}}));
    EXPECT_EQ(card->current, 1);
    // The key is the loader's extra key under its card id.
    const auto* key = loader.FindExtraKey(4);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Bytes(key->bytes, key->bytes + key->length), Hex("31 32"));
}

TEST_F(ApplicationLoaderTest, ModesCheckAndUpdateWhatTheCardHolds) {
    // A first load leaves rule 2, directory D 3 (locked by 2), flag F 4 and file L 5 in D.
    ASSERT_EQ(Load(Hex("20 20 01000000 01 00 00000000 02 01"
                       "20 50 02000000 02 01 44 01000000 01"
                       "20 40 03000000 00 01 46 00000000 03 07"
                       "20 10 04000000 00 03 445C4C 00000000 02 2000 0000")), 0);
    struct Case {
        const char* actions;
        std::vector<std::string> tail;  // the lines after "Find ..."
    } cases[] = {
        {"20 40 03000000 00 01 46 00000000 00 00", {"E:ERROR at section offset 0010", "E:Flag \"F\" already exists"}},
        {"20 40 03000000 03 01 47 00000000 00 00", {"E:ERROR at section offset 0010", "E:Flag \"G\" not found"}},
        {"20 40 03000000 03 01 46 00000000 02 06", {"E:ERROR at section offset 0010", "E:Attribute mismatch in Flag \"F\""}},
        {"20 40 03000000 01 01 46 00000000 03 07", {}},
        {"20 40 03000000 02 01 46 00000000 02 05", {"M:Update Flag \"F\""}},
        {"20 50 01000000 03 03 445C4C 00000000 00", {"E:ERROR at section offset 0011", "E:\"D\\L\" is a data file"}},
        {"20 10 01000000 03 01 44 00000000 00 0000 0000", {"E:ERROR at section offset 0013", "E:\"D\" is a directory"}},
        {"20 50 01000000 03 01 44 00000000 01", {"E:ERROR at section offset 000F", "E:Lock mismatch in Directory \"D\""}},
        {"20 10 01000000 01 03 445C4C 00000000 02 1000 0000", {"E:ERROR at section offset 0015", "E:BlockLen mismatch in File \"D\\L\""}},
        {"20 70 01000000 03 01 4B 00000000 00 0000 0000 00 00", {"E:ERROR at section offset 0015", "E:Key \"K\" not found"}},
        // A missing key whose bytes the sequence carries is accepted, and not made an extra key.
        {"20 70 01000000 03 01 4B 00000000 20 0000 0000 00 00 80 81 01 55", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actions);
        const int status = Load(Hex(c.actions));
        std::vector<std::string> lines = Inner();
        // Drop the frame and the component's own "Find" line.
        ASSERT_GE(lines.size(), 2u);
        lines.erase(lines.begin(), lines.begin() + 2);
        if (status == 0) {
            lines.resize(lines.size() - 2);  // "C:", "M:LoadSequence end"
        } else {
            EXPECT_EQ(status, cardcomm::swAppLoadFailure);
            lines.pop_back();  // "M:LoadSequence abort"
        }
        EXPECT_EQ(lines, c.tail);
    }
    EXPECT_EQ(card->Find(4)->attributes, Hex("00 00 05"));
    EXPECT_EQ(loader.FindExtraKey(0), nullptr);
}

TEST_F(ApplicationLoaderTest, AKeyFoundByNameInModeZeroAlreadyExists) {
    ASSERT_EQ(Load(Hex("20 70 01000000 00 03 50494E 00000000 00 0000 0000 00 00")), 0);
    EXPECT_EQ(Load(Hex("20 70 01000000 00 03 50494E 00000000 00 0000 0000 00 00")), cardcomm::swAppLoadFailure);
    EXPECT_EQ(Inner(), Lines({"M:LoadSequence start", "M:Find Key \"PIN\"", "E:ERROR at section offset 0017",
                              "E:Key \"PIN\" already exists", "M:LoadSequence abort"}));
}

TEST_F(ApplicationLoaderTest, FileContentGoesToTheCardInPiecesOf128Bytes) {
    Bytes actions = Hex("20 10 01000000 00 01 42 00000000 04 0000 2C01");  // 300 bytes
    for (int i = 0; i < 300; ++i) actions.push_back(uint8_t(i));
    ASSERT_EQ(Load(actions), 0) << testing::PrintToString(sink.lines);
    EXPECT_EQ(card->puts, (std::vector<size_t>{128, 128, 44}));
    EXPECT_EQ(card->Find(2)->data.size(), 300u);
    EXPECT_EQ(card->Find(2)->data[299], uint8_t(299));
}

TEST_F(ApplicationLoaderTest, TheDirectoryStackHolds128Directories) {
    Bytes actions;
    for (int i = 0; i < 128; ++i) actions = actions + Hex("10 82 01 04 01 5C");
    ASSERT_EQ(Load(actions), 0);
    EXPECT_EQ(Load(actions + Hex("10 82 01 04 01 5C")), cardcomm::swAppLoadFailure);
    const std::vector<std::string> lines = Inner();
    EXPECT_EQ(lines[lines.size() - 2], "E:Directory stack overflow");
}

TEST_F(ApplicationLoaderTest, TheSerialNumberIsAskedForOncePerRun) {
    const Bytes check = Hex("C0 9C 01 04 08 0102030405060708");
    ASSERT_EQ(Load(check + check), 0);
    EXPECT_EQ(CommandsWithIns(0x0E), 1);
    EXPECT_EQ(Inner(), Lines({"M:LoadSequence start", "M:LCCheckSerialNumber", "M:GetCardSerialNumber",
                              "M:LCCheckSerialNumber", "C:", "M:LoadSequence end"}));
    card->serialNumber = Hex("01 02 03");
    EXPECT_EQ(Load(check), cardcomm::swAppLoadFailure);
    EXPECT_EQ(Inner()[4], "E:Bad Serial Number returned from card");
}

// Authentication with a key the sequence created: the challenge enciphered under the key, and
// the card's answer to a challenge of the loader's own.
TEST_F(ApplicationLoaderTest, AuthenticationUsesTheKeysTheSequenceCarries) {
    const Bytes key = Hex("20 70 01000000 00 01 4B 00000000 20 0000 0000 00 00 80 81 10 000102030405060708090A0B0C0D0E0F");
    ASSERT_EQ(Load(key + Hex("C0 42 02 70 01000000 00 22  C0 44 02 70 01000000 00 22")), 0)
        << testing::PrintToString(sink.lines);
    EXPECT_EQ(Inner(), Lines({"M:LoadSequence start", "M:Find Key \"K\"", "M:Create Key \"K\"",
                              "M:LCExternalAuthenticate", "M:GetChallenge", "M:ExternalAuthenticate",
                              "M:LCInternalAuthenticate", "M:InternalAuthenticate", "C:", "M:LoadSequence end"}));
    // Too short for AES-256.
    card->Erase();
    EXPECT_EQ(Load(key + Hex("C0 42 02 70 01000000 00 33")), cardcomm::swAppLoadFailure);
    EXPECT_EQ(Inner()[5], "E:Key 0x0002 too short");
    card->Erase();
    EXPECT_EQ(Load(key + Hex("C0 46 01 70 00000000")), cardcomm::swAppLoadFailure);
    EXPECT_EQ(Inner()[5], "E:Key 0x0000 not found");
}

TEST_F(ApplicationLoaderTest, DebugImagesReportTheSourcePositionOfEachNewLine) {
    // Two actions on line 4 of file 0, one on line 5.
    const Bytes actions = Hex(
        "10 82 00000000 04000000 02000000 01 04 01 5C"
        "10 83 00000000 04000000 09000000 00"
        "10 82 00000000 05000000 02000000 01 04 01 5C");
    ASSERT_EQ(Load(actions, true), 0);
    EXPECT_EQ(Inner(), Lines({"M:LoadSequence start", "P:0,4,2", "M:ChDir \"\\\"", "M:PopCurrentDir (\"\\\")",
                              "P:0,5,2", "M:ChDir \"\\\"", "C:", "M:LoadSequence end"}));
}

TEST_F(ApplicationLoaderTest, LoadSequenceAndSecureTransportCommands) {
    const Bytes key = Hex("20 70 01000000 00 01 4B 00000000 20 0000 0000 00 00 80 81 01 55");
    ASSERT_EQ(Load(key + Hex("C0 9A 03 70 01000000 00 41 04 02 AABB  C0 9B 00  C0 98 01 00 02")), 0);
    EXPECT_EQ(card->phases, (std::vector<int>{1, 2}));
    EXPECT_EQ(card->secureTransports, (std::vector<Bytes>{Hex("00 02 41 AA BB"), Bytes{}}));
    const std::vector<std::string> lines = Inner();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              Lines({"M:LCStartSecureTransport", "M:LCEndSecureTransport", "M:LCLoadSequence (End)", "C:",
                     "M:LoadSequence end"}));
}

// Under Secure Transport each sealed item's nonce is the tag of the item before it. A second load
// finds the file F (Create = Once) and the key S (Create = Once) and sends neither sealed item, so
// the loader starts the transport again with each passed item's tag (the last 16 bytes of the
// content, of the key value) as its nonce; a key that is only checked (Create = Never) was never
// sealed and moves nothing.
TEST_F(ApplicationLoaderTest, ASealedItemThatIsNotSentGivesTheCardItsTag) {
    const Bytes tagF = Hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
    const Bytes tagS = Hex("E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF");
    const Bytes actions = Hex("20 70 01000000 01 01 4B 00000000 20 0000 0000 00 00 80 81 01 55"
                              "C0 9A 03 70 01000000 00 41 04 02 AABB"
                              "20 10 02000000 01 01 46 00000000 04 0400 1400 0012 C1C2") +
                          tagF + Hex("20 70 03000000 01 01 53 00000000 20 0000 0000 00 00 80 81 11 77") + tagS +
                          Hex("20 70 04000000 03 01 56 00000000 20 0000 0000 00 00 80 81 11 66") + tagS +
                          Hex("C0 9B 00");
    ASSERT_EQ(Load(actions), 0);
    ASSERT_EQ(card->secureTransports.size(), 2u);
    const Bytes start = card->secureTransports[0];
    ASSERT_EQ(start.size(), 5u);
    const Bytes keyAndAlgorithm(start.begin(), start.begin() + 3);
    card->secureTransports.clear();
    ASSERT_EQ(Load(actions), 0) << ::testing::PrintToString(Inner());
    EXPECT_EQ(card->secureTransports,
              (std::vector<Bytes>{start, Bytes{}, keyAndAlgorithm + tagF, Bytes{}, keyAndAlgorithm + tagS, Bytes{}}));
}

TEST_F(ApplicationLoaderTest, DerivedKeysComeFromTheKeyBuilder) {
    // Key K (55), then key D derived from K's bytes and the derivation bytes 01 02, 21 bytes.
    const Bytes actions = Hex(
        "20 70 01000000 00 01 4B 00000000 20 0000 0000 00 00 80 81 01 55"
        "20 70 02000000 00 01 44 00000000 20 0000 0000 00 00 80 84 70 01000000 00 15 80 81 02 0102");
    ASSERT_EQ(Load(actions), 0) << testing::PrintToString(sink.lines);
    // SHA-1 blocks over SHA-1(SHA-1(20 zero bytes, 01 02), 55) and the counter 1, 2 (python3).
    EXPECT_EQ(card->Find(3)->data, Hex("A2 18 AB 27 68 98 38 84 E5 BD 0F 61 57 3D 28 4C DB 2F 16 0B 64"));
}

// Key files: beside the image (or below it), never outside it unless the user allows it.
TEST_F(ApplicationLoaderTest, KeyFilesAreReadFromTheImagesFolder) {
    std::filesystem::create_directories(folder / "keys");
    WriteFile(folder / "keys/k.txt", Text("Declare Key 7 = 1, 2, 3\n"));
    auto readKeyFile = [](const std::string& name) {
        Bytes b = Hex("10 49 01 04") + Bytes{uint8_t(name.size())};
        return b + Text(name);
    };
    ASSERT_EQ(Load(readKeyFile("keys\\k.txt")), 0) << testing::PrintToString(sink.lines);
    EXPECT_EQ(Inner()[1], "M:ReadKeyFile \"" + (folder / "keys/k.txt") + "\"");
    uint16_t length = 0;
    const uint8_t* bytes = loader.GetKey(7, length);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(Bytes(bytes, bytes + 3), Hex("01 02 03"));

    const std::string outside = folder / "keys/k.txt";
    for (const std::string& name : {outside, std::string("..\\k.txt"), std::string("keys/../../k.txt")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Load(readKeyFile(name)), cardcomm::swAppLoadFailure);
        EXPECT_EQ(Inner()[2], "E:ReadKeyFile \"" + name + "\": the key file must lie in the application's folder");
    }
    loader.allowKeyFilesOutsideImage = 1;
    EXPECT_EQ(Load(readKeyFile(outside)), 0);
    // The user's setting.
    loader.allowKeyFilesOutsideImage = -1;
    EXPECT_EQ(Load(readKeyFile(outside)), cardcomm::swAppLoadFailure);
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser), "Software\\Velmora\\SelvandorV7",
                                     platform::RegReadWrite, &key),
              platform::RegSuccess);
    const uint32_t one = 1;
    platform::RegSetValue(key, "AllowKeyFilesOutsideImage", platform::REG_DWORD, &one, sizeof one);
    platform::RegCloseKey(key);
    EXPECT_EQ(Load(readKeyFile(outside)), 0);
}

}  // namespace
