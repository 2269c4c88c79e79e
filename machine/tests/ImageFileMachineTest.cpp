/*
 * Checks that image files load into terminal and card machines, and that a changed EEPROM area can
 * be written back without disturbing the rest of an image. Images are built in memory from nested
 * sections, written to a temporary folder and loaded; the outcome is read from the machine's
 * fields, from the file's bytes or from the error code of the FileException thrown. The write-back
 * tests share a fixture and mostly follow one path: load a source image, change memory, write,
 * then load the result into a fresh machine and compare. The failure tests also look at the
 * folder, because an unsuccessful write must leave the old files as they were and no extra one
 * behind.
 */
#include "machine/ImageFileMachine.h"

#include "errors/Errors.h"

#include <gtest/gtest.h>

#include "testsupport/ImageFileTestFiles.h"

#include <filesystem>
#include <unistd.h>

using cardcomm::FileException;
using cardcomm::feBadVQFile;
using cardcomm::feFileNotFound;
using cardcomm::feFileOK;
using cardcomm::feMachineType;
using cardcomm::feNotVQFile;
using cardcomm::feObsoleteVersion;
using cardcomm::feOpenError;
using cardcomm::feReadError;
using cardcomm::feSectionNotFound;
using cardcomm::feUnknownVersion;

using namespace machine;

using namespace testsupport;

namespace fs = std::filesystem;

namespace {

// The DATA section of the test program: RAM from 0x0100, 0x40 bytes; its blocks set the system
// words 0, 2 and 4 (RAM heap start 0x0130, RAM end 0x0140, EEPROM heap start 0x8010) and one
// variable at 0x0120.
Bytes DataSection() {
    // The words inside the block are stored high byte first, so 0x01, 0x30 becomes 0x0130, while
    // the entry address in CODE and the EEPR bounds are low byte first. Bytes of the area that no
    // block covers load as 0.
    return SegmentList(0x0100, 0x40, {{0x0100, {0x01, 0x30, 0x01, 0x40, 0x80, 0x10}}, {0x0120, {0xAB, 0xCD}}});
}
// EEPROM 0x8000 to 0x8020, two segments.
Bytes EepromSection() { return SegmentList(0x8000, 0x20, {{0x8002, {0x42}}, {0x801E, {0x17, 0x18}}}); }

// Builds the smallest complete terminal image. The four-byte VMTP gives machine type 0, version 0
// and a console of 80 columns by 25 rows. The file tag is a parameter so that the same content can
// be loaded as a program image or as a debug image.
Bytes MachineTerminalImage(const char* fileTag = "VQIF") {
    Bytes code = {0x02, 0x00, 0x11, 0x22, 0x33};  // entry 2, then three code bytes
    return File(fileTag, {Vers(), Vmtp({0, 0, 80, 25}), Section("CODE", code), Section("DATA", DataSection()),
                          Section("EEPR", EepromSection())});
}

// Turns the outcome of a load into a plain number, so that table-driven tests can compare success
// and failure in the same way. Each call uses a new machine, so nothing from an earlier image can
// influence the result. An exception of another type is not caught here and fails the test.
int LoadError(const std::string& path) {
    ImageFileTerminalMachine machine;
    try {
        machine.Load(path);
    } catch (const FileException& e) {
        return e.code;
    }
    return feFileOK;
}

TEST(ImageFileTerminalMachine, LoadsCodeDataAndEeprom) {
    TempFolder dir("machine-load");
    std::string path = dir / "prog.img";
    WriteFile(path, MachineTerminalImage("VQDF"));  // a debug image loads like a program image
    ImageFileTerminalMachine m;
    m.Load(path);
    EXPECT_EQ(m.entryPc, 2);
    EXPECT_EQ(m.pc, 2);
    // The CODE section has five bytes; the two-byte entry address is not part of the code, which
    // leaves 3.
    EXPECT_EQ(m.codeLength, 3u);
    // Reads one byte more than codeLength: the code buffer must extend past the code and hold 0
    // there.
    EXPECT_EQ(Bytes(m.code, m.code + 4), (Bytes{0x11, 0x22, 0x33, 0x00}));
    EXPECT_EQ(m.dataStart, 0x0100);
    // The stack limit is the start of the data area, not a value of its own from the image.
    EXPECT_EQ(m.stackLimit, 0x0100);
    EXPECT_EQ(m.ramHeapStart, 0x0130);
    EXPECT_EQ(m.ramEnd, 0x0140);
    EXPECT_EQ(m.eepromHeapStart, 0x8010);
    EXPECT_EQ(m.eepromStart, 0x8000);
    EXPECT_EQ(m.eepromEnd, 0x8020);
    EXPECT_EQ(m.memory[0x0120], 0xAB);
    // The last RAM byte, since ramEnd 0x0140 is exclusive. No DATA block covers it, so it must be
    // 0.
    EXPECT_EQ(m.memory[0x013F], 0x00);
    Bytes eeprom(m.memory + 0x8000, m.memory + 0x8020);
    // EEPROM bytes that no segment sets are erased, which is 0xFF for this machine. The indexes
    // below are offsets from 0x8000, so address 0x801E is index 0x1E.
    Bytes expected(0x20, 0xFF);
    expected[2] = 0x42;
    expected[0x1E] = 0x17;
    expected[0x1F] = 0x18;
    EXPECT_EQ(eeprom, expected);
    EXPECT_EQ(m.dataSection, DataSection());  // kept for every Reset
    EXPECT_EQ(m.executionState.load(), msReset);
    EXPECT_EQ(m.consoleColumns, 80);
    EXPECT_EQ(m.consoleRows, 25);
    // Load must have closed the image; the machine keeps just the path, which a later write-back
    // needs.
    EXPECT_EQ(m.File(), nullptr);
    EXPECT_EQ(m.imagePath, path);
}

// Damaged, hostile and foreign images: each gives its file error, never a crash.
TEST(ImageFileTerminalMachine, DamagedImagesGiveTheirFileErrors) {
    TempFolder dir("machine-damaged");
    Bytes code = Section("CODE", {0, 0, 1});
    Bytes data = Section("DATA", DataSection());
    Bytes eepr = Section("EEPR", EepromSection());
    // Puts a valid version and machine type in front of the given sections and wraps them in a
    // first section whose length matches. A case built this way fails because of its body, not its
    // header.
    auto image = [&](std::initializer_list<Bytes> body) {
        Bytes inner;
        Append(inner, Vers());
        Append(inner, TerminalVmtp());
        for (const auto& s : body) Append(inner, s);
        return Section("VQIF", inner);
    };
    // Drops bytes from the end without correcting any length. Applied to a whole image it gives a
    // file shorter than its headers claim; applied to a segment list before Section wraps it, it
    // gives a section of honest length whose contents stop too early.
    auto truncated = [](Bytes b, size_t cut) {
        b.resize(b.size() - cut);
        return b;
    };
    // The address cases step just over the 64 KB limit or wrap around it. RAM from 0xF000 with
    // 0x2000 bytes would end at 0x11000, three bytes at 0xFFFE would end at 0x10001, and the six
    // bytes of system words from 0xFFFC would reach 0x10002. A CODE section of 0x10003 bytes holds
    // 0x10001 code bytes after its entry address. A third argument to Section or File declares a
    // length that differs from the bytes present.
    struct Case {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"sound image", image({code, data, eepr}), feFileOK},
        {"short header", {'V', 'Q', 'I'}, feReadError},
        {"wrong file tag", File("VQXF", {}), feNotVQFile},
        {"unsupported version", File("VQIF", {Vers(7, 30, 7, 30), TerminalVmtp(), code, data, eepr}), feUnknownVersion},
        {"obsolete version", File("VQIF", {Section("VERS", {7, 5}), TerminalVmtp(), code, data, eepr}), feObsoleteVersion},
        {"card image", File("VQIF", {Vers(), Vmtp({3, 1}), eepr}), feMachineType},
        {"terminal machine version 1", File("VQIF", {Vers(), Vmtp({0, 1}), code, data, eepr}), feMachineType},
        {"operating-system image", File("VQSF", {code}), feMachineType},
        {"configuration file", File("VQCF", {Vmtp(Text("VQ5.5"))}), feMachineType},
        {"missing CODE", image({data, eepr}), feSectionNotFound},
        {"missing DATA", image({code, eepr}), feSectionNotFound},
        {"missing EEPR", image({code, data}), feSectionNotFound},
        {"sections out of order", image({data, code, eepr}), feSectionNotFound},
        // The first section still covers the missing bytes: reading them is a short read.
        {"file cut inside a section", truncated(image({code, data, eepr}), 3), feReadError},
        {"CODE past the end of the file", truncated(image({Section("CODE", Bytes(0x8000, 0)), data, eepr}), 0x5000),
         feReadError},
        {"DATA of 2 GB past the end of the file",
         File("VQIF", {Vers(), TerminalVmtp(), code, Section("DATA", DataSection(), 0x70000000)}, 0x7FFFFFFF),
         feReadError},
        {"EEPR skipped past the end of the file", File("VQIF", {Vers(), TerminalVmtp(), code, data,
                                                               Section("XTRA", {}, 0x100000)}, 0x200000),
         feSectionNotFound},
        {"section past the first section", image({code, data, Section("EEPR", EepromSection(), 200)}), feBadVQFile},
        {"CODE of one byte", image({Section("CODE", {0}), data, eepr}), feBadVQFile},
        {"CODE longer than 64 KB", image({Section("CODE", Bytes(0x10003, 0)), data, eepr}), feBadVQFile},
        {"DATA shorter than its header", image({code, Section("DATA", {0, 1, 0x10, 0}), eepr}), feBadVQFile},
        {"RAM end wraps", image({code, Section("DATA", SegmentList(0xF000, 0x2000, {})), eepr}), feBadVQFile},
        {"DATA block past the section",
         image({code, Section("DATA", truncated(SegmentList(0x100, 0x10, {{0x100, {1, 2, 3}}}), 1)), eepr}),
         feBadVQFile},
        {"DATA bytes left over", image({code, Section("DATA", [] {
                                           // The list declares no blocks, so the byte added to it
                                           // belongs to nothing. A loader that stopped after the
                                           // last declared block without comparing lengths would
                                           // accept it.
                                           Bytes b = SegmentList(0x100, 0x10, {});
                                           b.push_back(0);
                                           return b;
                                       }()), eepr}),
         feBadVQFile},
        {"DATA block past 64 KB", image({code, Section("DATA", SegmentList(0x100, 0x10, {{0xFFFE, {1, 2, 3}}})), eepr}),
         feBadVQFile},
        {"data start leaves no system words", image({code, Section("DATA", SegmentList(0xFFFC, 2, {})), eepr}),
         feBadVQFile},
        {"EEPR of four bytes", image({code, data, Section("EEPR", {0, 0x80, 0x10, 0})}), feBadVQFile},
        {"EEPR of five bytes", image({code, data, Section("EEPR", {0, 0x80, 0x10, 0, 0})}), feBadVQFile},
        {"EEPR area wraps", image({code, data, Section("EEPR", SegmentList(0xFF00, 0x200, {}))}), feBadVQFile},
        {"segment past the section",
         image({code, data, Section("EEPR", truncated(SegmentList(0x8000, 0x10, {{0x8000, {1, 2}}}), 1))}), feBadVQFile},
        {"segment header past the section",
         image({code, data, Section("EEPR", truncated(SegmentList(0x8000, 0x10, {{0x8000, {}}}), 2))}), feBadVQFile},
        {"EEPR bytes left over", image({code, data, Section("EEPR", [] {
                                           // The same check for EEPR, here with one segment before
                                           // the surplus byte.
                                           Bytes b = SegmentList(0x8000, 0x10, {{0x8000, {1}}});
                                           b.push_back(0);
                                           return b;
                                       }())}),
         feBadVQFile},
        {"segment past 64 KB", image({code, data, Section("EEPR", SegmentList(0x8000, 0x10, {{0xFFFF, {1, 2}}}))}),
         feBadVQFile},
    };
    // The cases reuse one path, so each image replaces the one before; the case name in the
    // message tells which of them failed.
    for (const auto& c : cases) {
        std::string path = dir / "prog.img";
        WriteFile(path, c.file);
        EXPECT_EQ(LoadError(path), c.code) << c.name;
    }
    EXPECT_EQ(LoadError(dir / "missing.img"), feFileNotFound);
}

// A card machine in miniature: memory comes from its EEPR section.
class TestCard : public ImageFileMachine {
public:
    // FindSection must run first: it moves the reader to the section's data and returns the length
    // that LoadEepromSection needs to check its bounds.
    void LoadImageSections() override { LoadEepromSection(FindSection("EEPR")); }
    // The sections are read between Open and Close because they come from the open file. Passing
    // false accepts a program image without debug data.
    void Load(const std::string& path) {
        Open(path, false);
        LoadImageSections();
        Close();
    }
};

// The value of an erased byte depends on the machine type, so the same EEPR section is loaded
// under two operating-system names. The digit after "VQ" becomes vmType, 5 in the first round and
// 7 in the second.
TEST(ImageFileMachine, CardMemoryAndErasedValues) {
    TempFolder dir("machine-card");
    std::string path = dir / "card.img";
    for (const char* os : {"VQ5.5 REV I", "VQ7.1"}) {
        // A VMTP given as text makes the reader look for a CONF section next, so the image needs
        // one even though the configuration name plays no part here.
        WriteFile(path, File("VQIF", {Vers(), Vmtp(Text(os)), Section("CONF", {'c', 0}),
                                      Section("EEPR", SegmentList(0x4000, 0x10, {{0x4004, {0x33}}}))}));
        TestCard card;
        card.Load(path);
        // An assertion that ends the test, because the lines below read through this pointer.
        ASSERT_NE(card.memory, nullptr);
        // Type 7 erases to 0x00, type 5 to 0xFF. In the type 7 round the erased bytes therefore
        // look the same as memory outside the area.
        uint8_t erased = card.vmType == 7 ? 0x00 : 0xFF;
        Bytes expected(0x10, erased);
        expected[4] = 0x33;
        EXPECT_EQ(Bytes(card.memory + 0x4000, card.memory + 0x4010), expected) << os;
        EXPECT_EQ(card.memory[0x3FFF], 0x00);  // outside the area the memory starts as 0
        EXPECT_EQ(card.memory[0x4010], 0x00);
        // The end is exclusive: 0x4000 plus the 0x10 bytes of the area.
        EXPECT_EQ(card.eepromEnd, 0x4010);
    }
}

// Shared setup for the write-back tests: a folder, a source image, a standard set of memory
// changes and helpers that compare files. Source builds identical bytes on every call, so a test
// can call it again to learn what an untouched file must contain.
class WriteBack : public ::testing::Test {
protected:
    // The folder takes the name of the running test, which keeps the tests of this fixture apart.
    WriteBack() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    // A debug image with sections that the write-back must carry over untouched.
    Bytes Source() {
        Bytes code = {0x02, 0x00, 0x11, 0x22, 0x33};
        // RELO, DBGS and NONE follow EEPR, so they move when EEPR changes its size. DBGS is long
        // and NONE is empty, which covers copying a large section as well as one that is only a
        // header.
        return File("VQDF", {Vers(), TerminalVmtp(), Section("CODE", code), Section("DATA", DataSection()),
                             Section("EEPR", EepromSection()), Section("RELO", {1, 0, 1, 0x02, 0x80, 0x55}),
                             Section("DBGS", Bytes(1500, 0x5A)), Section("NONE", {})});
    }
    // Loads the source and changes the EEPROM area: a new value, an erased byte and a long run.
    void LoadAndChange(ImageFileTerminalMachine& m, const std::string& path) {
        m.Load(path);
        // Erases the 0x42 that the image had put here, so its segment must vanish from the written
        // section.
        m.memory[0x8002] = 0xFF;
        // The bytes 0x800A to 0x800C between these values stay 0xFF. The gap is short enough for
        // the writer to keep 0x8008 to 0x800D as one segment of six bytes.
        m.memory[0x8008] = 0x01;
        m.memory[0x8009] = 0x02;
        m.memory[0x800D] = 0x03;
    }
    // Joins the sections of an image, headers included, leaving out those with the given tag. Two
    // files can then be compared apart from their EEPR data. It expects a well-formed file, whose
    // section lengths stay inside it.
    static Bytes SectionsExcept(const Bytes& file, const char* skipped) {
        Bytes out;
        // Starts behind the tag and length of the first section, which encloses the others. Its
        // length is left out of the comparison because it changes with the size of EEPR.
        size_t at = 8;
        while (at + 8 <= file.size()) {
            // A section is a four-byte tag, a four-byte length stored low byte first, and its
            // data. The five bytes of CODE therefore take 13 bytes in the file.
            size_t end = at + 8 + ImageFormat::GetLe32(file.data() + at + 4);
            if (std::memcmp(file.data() + at, skipped, 4) != 0) out.insert(out.end(), file.begin() + at, file.begin() + end);
            at = end;
        }
        return out;
    }
    // Gives the error code of a write-back, or feFileOK when nothing is thrown. An empty target
    // asks for the source to be rewritten in place.
    static int Error(ImageFileMachine& m, const std::string& source, const std::string& target) {
        try {
            ImageFileMachine::WriteImageFile(m, source, target);
        } catch (const FileException& e) {
            return e.code;
        }
        return feFileOK;
    }
    // Counts direct entries, subfolders included, but not what lies inside them. A temporary file
    // left next to an image would raise the number.
    size_t FilesInFolder() const { return size_t(std::distance(fs::directory_iterator(dir_.path), {})); }
    TempFolder dir_;
};

TEST_F(WriteBack, RewritesOnlyTheEepromSectionsInPlace) {
    std::string path = dir_ / "prog.img";
    WriteFile(path, Source());
    // An unusual mode, set so that the check below can tell whether the rewritten file kept the
    // permissions of the old one.
    fs::permissions(path, fs::perms(0640));
    ImageFileTerminalMachine m;
    LoadAndChange(m, path);
    ImageFileMachine::WriteImageFile(m, path, "");

    Bytes before = Source(), after = ReadFile(path);
    EXPECT_EQ(SectionsExcept(after, "EEPR"), SectionsExcept(before, "EEPR"));
    // EEPR grows from 17 data bytes (6 + 5 + 6) to 22 (6 + 10 + 6), so the length of the enclosing
    // section has to be updated too. It counts everything after its own 8-byte header.
    EXPECT_EQ(ImageFormat::GetLe32(after.data() + 4), after.size() - 8);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), Text("VQDF"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(FilesInFolder(), 1u);

    ImageFileTerminalMachine reloaded;
    reloaded.Load(path);
    // Compares the whole area, so erased bytes must come back as well as written ones.
    EXPECT_EQ(Bytes(reloaded.memory + 0x8000, reloaded.memory + 0x8020), Bytes(m.memory + 0x8000, m.memory + 0x8020));
    // 0x8008 to 0x800D (three erased bytes inside) is one segment, 0x801E-0x801F the other.
    size_t eepr = before.size();  // find the section in the new file
    for (size_t at = 8; at + 8 <= after.size(); at += 8 + ImageFormat::GetLe32(after.data() + at + 4))
        if (std::memcmp(after.data() + at, "EEPR", 4) == 0) eepr = at;
    ASSERT_LT(eepr, after.size());
    // Behind the 8-byte section header stand the start 0x8000, the length 0x0020 and the segment
    // count 2, each as a word with the low byte first.
    EXPECT_EQ(Bytes(after.begin() + eepr + 8, after.begin() + eepr + 8 + 6), (Bytes{0x00, 0x80, 0x20, 0, 2, 0}));
}

TEST_F(WriteBack, ANewPathLeavesTheSourceAlone) {
    std::string path = dir_ / "prog.img", copy = dir_ / "copy.img";
    WriteFile(path, Source());
    // The target exists already and is shorter than an image, so the write has to replace its
    // contents completely.
    WriteFile(copy, Text("an older copy"));
    ImageFileTerminalMachine m;
    LoadAndChange(m, path);
    ImageFileMachine::WriteImageFile(m, path, copy);
    // The source is only read: its bytes must equal a newly built Source, despite the changes in
    // memory.
    EXPECT_EQ(ReadFile(path), Source());
    ImageFileTerminalMachine reloaded;
    reloaded.Load(copy);
    EXPECT_EQ(reloaded.memory[0x800D], 0x03);
    EXPECT_EQ(FilesInFolder(), 2u);
}

// The target can be the source under a different spelling or through a hard link, which comparing
// the two path strings would not reveal. Overwriting the target directly would then destroy the
// sections still to be copied from the source.
TEST_F(WriteBack, AnotherNameOfTheSameFileTakesTheTemporaryRoute) {
    fs::create_directories(dir_.path / "sub");
    std::string path = dir_ / "sub/prog.img";
    WriteFile(path, Source());
    fs::create_hard_link(path, dir_ / "link.img");
    ImageFileTerminalMachine m;
    LoadAndChange(m, path);
    for (std::string other : {dir_ / "sub/../sub/./prog.img", dir_ / "link.img"}) {
        ImageFileMachine::WriteImageFile(m, path, other);
        ImageFileTerminalMachine reloaded;
        reloaded.Load(path);
        // Reads back through the source's own name, which must still lead to a complete image with
        // the new value.
        EXPECT_EQ(reloaded.memory[0x800D], 0x03) << other;
        EXPECT_EQ(SectionsExcept(ReadFile(path), "EEPR"), SectionsExcept(Source(), "EEPR")) << other;
    }
}

// Names as users write them: another letter case finds the source, "\\" separates folders.
TEST_F(WriteBack, NamesInOtherCaseAndWithBackslashes) {
    // Needed as the target folder of the second write; it also counts as one entry in
    // FilesInFolder.
    fs::create_directories(dir_.path / "sub");
    std::string path = dir_ / "prog.img";
    WriteFile(path, Source());
    ImageFileTerminalMachine m;
    LoadAndChange(m, path);
    ImageFileMachine::WriteImageFile(m, dir_ / "PROG.IMG", "");
    EXPECT_EQ(FilesInFolder(), 2u);  // prog.img and sub, no second image
    ImageFileTerminalMachine inPlace;
    inPlace.Load(path);
    EXPECT_EQ(inPlace.memory[0x800D], 0x03);

    // The copy lands inside sub, so the count of direct entries stays at 2. A file whose name
    // contained the backslashes would raise it to 3.
    ImageFileMachine::WriteImageFile(m, path, dir_.path.string() + "\\sub\\copy.img");
    ImageFileTerminalMachine copy;
    copy.Load(dir_ / "sub/copy.img");
    EXPECT_EQ(copy.memory[0x800D], 0x03);
    EXPECT_EQ(FilesInFolder(), 2u);
}

// Each bad source is written to a new name, over an existing file and in place, because the three
// targets could leave different traces. The machine itself is sound, so the errors come from the
// source image or the paths.
TEST_F(WriteBack, FailuresKeepEveryOldFile) {
    std::string good = dir_ / "prog.img", target = dir_ / "target.img";
    WriteFile(good, Source());
    ImageFileTerminalMachine m;
    LoadAndChange(m, good);

    // The area would end at 0xFFF0 + 0x100 = 0x100F0, beyond the 64 KB of machine memory that the
    // write would read.
    Bytes hostile = File("VQIF", {Vers(), Section("EEPR", SegmentList(0xFFF0, 0x100, {}))});
    Bytes truncated = Source();
    truncated.resize(truncated.size() - 10);
    Bytes shortEepr = File("VQIF", {Vers(), Section("EEPR", {0, 0x80})});
    // DBGS claims 50 bytes but has 2, while the enclosing section has the length that fits the
    // real bytes.
    Bytes sectionPastEnd = File("VQIF", {Vers(), Section("DBGS", {1, 2}, 50)});
    Bytes trailing = Source();
    // Raises the length of the first section by 3 before the three bytes are added, so they lie
    // inside it. They are too few for the 8-byte header of another section.
    ImageFormat::PutLe32(trailing.data() + 4, uint32_t(trailing.size() - 8 + 3));
    trailing.insert(trailing.end(), {1, 2, 3});
    struct Case {
        const char* name;
        Bytes source;
        int code;
    } cases[] = {
        {"configuration file", File("VQCF", {Vmtp(Text("VQ5.5"))}), feNotVQFile},
        {"short header", {'V', 'Q', 'I', 'F', 1}, feReadError},
        {"cut inside a section", truncated, feReadError},
        {"section past the first section", sectionPastEnd, feBadVQFile},
        {"EEPR shorter than its bounds", shortEepr, feBadVQFile},
        {"EEPR area past 64 KB", hostile, feBadVQFile},
        {"bytes after the last section", trailing, feBadVQFile},
    };
    for (const auto& c : cases) {
        std::string source = dir_ / "source.img";
        WriteFile(source, c.source);
        // To a new name: the new name does not appear.
        EXPECT_EQ(Error(m, source, dir_ / "new.img"), c.code) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "new.img")) << c.name;
        // Over an existing file, and in place: both stay as they were.
        WriteFile(target, Text("keep me"));
        EXPECT_EQ(Error(m, source, target), c.code) << c.name;
        EXPECT_EQ(ReadFile(target), Text("keep me")) << c.name;
        EXPECT_EQ(Error(m, source, ""), c.code) << c.name;
        EXPECT_EQ(ReadFile(source), c.source) << c.name;
        // The three are prog.img, source.img and target.img.
        EXPECT_EQ(FilesInFolder(), 3u) << c.name;  // no temporary file left behind
    }
    EXPECT_EQ(Error(m, dir_ / "missing.img", target), feFileNotFound);
    // The source is valid here; the failure comes from a target folder that does not exist.
    EXPECT_EQ(Error(m, good, dir_ / "no-such-folder/x.img"), feOpenError);
    EXPECT_EQ(ReadFile(good), Source());
}

// Fixes the exact bytes of the EEPR section: erased bytes at the ends are dropped, and a gap
// splits a segment only when that saves space. A segment header takes four bytes. With a gap of
// four, one segment and two segments cost the same and it stays whole; with a gap of five,
// splitting saves one byte.
TEST_F(WriteBack, ErasedAreasAndSegmentSplits) {
    std::string path = dir_ / "prog.img";
    WriteFile(path, Source());
    ImageFileTerminalMachine m;
    m.Load(path);
    struct Case {
        Bytes area;     // from 0x8000
        Bytes section;  // the EEPR data written
    } cases[] = {
        {{}, {0x00, 0x80, 0x20, 0, 0, 0}},
        {{0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xF2}, {0x00, 0x80, 0x20, 0, 1, 0, 0x00, 0x80, 6, 0, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xF2}},
        {{0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF2},
         {0x00, 0x80, 0x20, 0, 2, 0, 0x00, 0x80, 1, 0, 0xF1, 0x06, 0x80, 1, 0, 0xF2}},
    };
    for (const auto& c : cases) {
        // Erases the whole area first, so no value from the previous case remains behind a shorter
        // one.
        std::memset(m.memory + 0x8000, 0xFF, 0x20);
        std::copy(c.area.begin(), c.area.end(), m.memory + 0x8000);
        // Runs the section writer against an output that counts instead of storing. The size must
        // agree with what is really written, as the length stands in front of the data. Both
        // non-empty cases give 8 + 16 = 24.
        ImageFormat::MeasureOutput measure;
        m.WriteEepromSection(measure, 0x8000, 0x20);
        EXPECT_EQ(measure.Position(), 8 + c.section.size());
        // The file rewritten in the previous round is the source of this one, so repeated
        // write-backs are covered too.
        ImageFileMachine::WriteImageFile(m, path, "");
        Bytes file = ReadFile(path);
        EXPECT_NE(std::search(file.begin(), file.end(), c.section.begin(), c.section.end()), file.end());
        ImageFileTerminalMachine reloaded;
        reloaded.Load(path);
        EXPECT_EQ(Bytes(reloaded.memory + 0x8000, reloaded.memory + 0x8020), Bytes(m.memory + 0x8000, m.memory + 0x8020));
    }
}

// WriteBackEeprom has no parameters: it takes the target name from the machine's stack and uses
// the loaded image as the source.
TEST_F(WriteBack, TheProgramNamesTheTargetOnItsStack) {
    std::string path = dir_ / "prog.img";
    WriteFile(path, Source());
    ImageFileTerminalMachine m;
    LoadAndChange(m, path);
    std::string copy = dir_ / "from-program.img";
    // Places the name in RAM at the heap start, outside the EEPROM area, so the text does not
    // become part of the data written back.
    std::memcpy(m.memory + 0x0130, copy.data(), copy.size());
    m.sp = 0;
    // The length is pushed first and the address second; the reference depends on this order.
    m.PushWord(uint16_t(copy.size()));  // a fixed-length string reference
    m.PushWord(0x0130);
    m.WriteBackEeprom();
    EXPECT_EQ(ReadFile(path), Source());
    ImageFileTerminalMachine reloaded;
    reloaded.Load(copy);
    EXPECT_EQ(reloaded.memory[0x800D], 0x03);

    m.PushWord(0);  // an empty string: the loaded image itself
    m.PushWord(0);
    m.WriteBackEeprom();
    ImageFileTerminalMachine inPlace;
    inPlace.Load(path);
    EXPECT_EQ(inPlace.memory[0x800D], 0x03);
}

TEST_F(WriteBack, CardImageOfAConfigurationBasedCard) {
    TestCard card;
    // The card gets its memory directly instead of from an image. make_unique sets the 64 KB to
    // zero, so the EEPROM area has to be erased separately below.
    card.AdoptMemory(std::make_unique<uint8_t[]>(0x10000));
    // Makes 0xFF the erased value. With type 7 the filled area would count as written data.
    card.vmType = 5;
    std::memset(card.memory + 0x4000, 0xFF, 0x100);
    card.memory[0x4010] = 0x99;
    std::string path = dir_ / "card.img";
    WriteFile(path, Text("old card image"));
    fs::path old = fs::current_path();
    // The configuration name passed below is relative, and the image must store it as a full path.
    // Changing the current folder makes that path predictable; it is restored before the file is
    // read back.
    fs::current_path(dir_.path);
    // The last address is inclusive here: 0x4000 to 0x40FF is an area of 0x100 bytes.
    WriteCardImage(card, path, "cards/Sorvik.cfg", "VQ5.5 REV I", 0x4000, 0x40FF, 1);
    fs::current_path(old);

    Bytes file = ReadFile(path);
    ImageFileReader reader;
    reader.Open(path, false);
    EXPECT_EQ(reader.vmType, 5);
    EXPECT_EQ(reader.configFileName, (dir_.path / "cards/Sorvik.cfg").string());
    // Six bytes of bounds and count, a four-byte segment header and the single byte 0x99 make 11.
    EXPECT_EQ(reader.FindSection("EEPR"), 6u + 4 + 1);
    // Passes over the EEPR data so that the next search starts at a section header.
    reader.Skip(11);
    EXPECT_EQ(reader.FindSection("LOAD"), 1u);
    uint8_t state = 0;
    reader.ReadBytes(&state, 1);
    EXPECT_EQ(state, 1);
    // LOAD is the last section, so nothing of the image may be left after its one byte.
    EXPECT_EQ(reader.remaining, 0u);

    TestCard loaded;
    loaded.Load(path);
    EXPECT_EQ(Bytes(loaded.memory + 0x4000, loaded.memory + 0x4100), Bytes(card.memory + 0x4000, card.memory + 0x4100));

    // An area up to the last byte of the memory cannot be described: the old file stays.
    try {
        // The exclusive end would be 0x10000, which does not fit into a 16-bit word.
        WriteCardImage(card, path, "x.cfg", "VQ5.5", 0xFF00, 0xFFFF, 1);
        // Reached only if no exception was thrown; without it the test would pass when the area is
        // wrongly accepted.
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feBadVQFile);
    }
    EXPECT_EQ(ReadFile(path), file);
}

}  // namespace
