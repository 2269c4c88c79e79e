/*
 * Tests the image writer at two levels. The lower level serializes single memory regions into a
 * byte buffer and compares the resulting segment lists byte for byte. The upper level writes whole
 * files for several machine types, walks their section tags and reads fields back through
 * ImageFileReader, so writer and reader must agree on the format. The error cases check which
 * FileException code is raised and that a failed write leaves the existing file as it was.
 */
#include "compiler/back/ImageWriter.h"

#include "errors/Errors.h"
#include "machine/ImageFileReader.h"

#include <gtest/gtest.h>

#include "testsupport/ImageFileTestFiles.h"

#include <filesystem>

using namespace machine::ImageFormat;
using namespace compiler;
using namespace testsupport;


namespace {

// Keeps what a writer produces in memory.
class BufferOutput final : public ImageOutput {
public:
    void Write(const void* data, size_t length) override {
        auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }
    // The position is the number of bytes written so far, so a value taken before a Write is the
    // offset at which that data starts and can be handed to Patch later.
    uint32_t Position() const override { return uint32_t(bytes.size()); }
    // Overwrites bytes in place and does not grow the buffer, so the whole patched range must have
    // been written before.
    void Patch(uint32_t position, const void* data, size_t length) override {
        std::memcpy(bytes.data() + position, data, length);
    }
    Bytes bytes;
};

// The fill value decides which bytes count as data: those equal to it may be left out of the
// segment list.
ImageRegion WriterRegion(uint16_t start, Bytes bytes, uint8_t fill) { return {start, std::move(bytes), fill}; }

// A segment costs four bytes of address and length before its data. With four fill bytes inside,
// one segment takes 4 + 6 = 10 bytes and two would take 5 + 5 = 10, so splitting gains nothing.
// With five, one segment would take 11 and two still take 10.
TEST(WriteRegionSegments, RunsOfFiveFillBytesSplitSegments) {
    const uint8_t F = 0xFF;
    struct Case {
        const char* name;
        Bytes area;
        Bytes expected;  // the segment list after start and length
    } cases[] = {
        {"fill only", {F, F, F}, {0, 0}},
        {"empty area", {}, {0, 0}},
        {"four fill bytes inside", {0xF1, F, F, F, F, 0xF2}, {1, 0, 0x00, 0x10, 6, 0, 0xF1, F, F, F, F, 0xF2}},
        {"five fill bytes split", {0xF1, F, F, F, F, F, 0xF2},
         {2, 0, 0x00, 0x10, 1, 0, 0xF1, 0x06, 0x10, 1, 0, 0xF2}},
        {"leading and trailing fill", {F, F, 0xF3, F, F}, {1, 0, 0x02, 0x10, 1, 0, 0xF3}},
        {"fill inside a tail", {1, F, 2, F, F}, {1, 0, 0x00, 0x10, 3, 0, 1, F, 2}},
    };
    for (const auto& c : cases) {
        BufferOutput out;
        WriteRegionSegments(out, WriterRegion(0x1000, c.area, F));
        // Start 0x1000 and the area length, both low byte first. The zero high byte of the length
        // holds because the areas here are shorter than 256 bytes.
        Bytes expected{0x00, 0x10, uint8_t(c.area.size()), 0};
        Append(expected, c.expected);
        EXPECT_EQ(out.bytes, expected) << c.name;
        // The measured size must match what is really written, including for areas without any
        // segment.
        EXPECT_EQ(MeasureRegionSegments(WriterRegion(0x1000, c.area, F)), expected.size()) << c.name;
    }
    // RAM fills with 0x00, so 0xFF bytes are data there.
    BufferOutput ram;
    // The zeros at both ends are dropped, so the one segment starts at 0x21, not at the region
    // start 0x20.
    WriteRegionSegments(ram, WriterRegion(0x20, {0, 0xFF, 0}, 0));
    EXPECT_EQ(ram.bytes, (Bytes{0x20, 0, 3, 0, 1, 0, 0x21, 0, 1, 0, 0xFF}));
}

TEST(WriteRegionSegments, RegionsBeyondTheMemoryAreRefused) {
    // The first region would end at 0x10001, past the 64 KB memory. The second ends exactly at
    // 0x10000, but its length does not fit a 16-bit field, where it would become 0.
    for (const auto& region : {WriterRegion(0xFFFF, Bytes(2, 1), 0xFF), WriterRegion(0, Bytes(0x10000, 1), 0xFF)}) {
        MeasureOutput out;
        try {
            WriteRegionSegments(out, region);
            ADD_FAILURE();
        } catch (const FileException& e) {
            EXPECT_EQ(e.code, feBadVQFile);
        }
    }
}

ImageFileContents TerminalProgram() {
    ImageFileContents image;
    image.machineType = 0;
    image.entry = 3;
    image.code = {0x01, 0x02, 0x03, 0x04, 0x05};
    image.ram = WriterRegion(0x0100, Bytes(0x40, 0), 0);
    // System words are stored high byte first, unlike the low-byte-first fields of the file
    // itself.
    image.ram.bytes[0] = 0x01;  // system word 0: RAM heap start 0x0130
    image.ram.bytes[1] = 0x30;
    image.ram.bytes[2] = 0x01;  // system word 2: RAM end 0x0140
    image.ram.bytes[3] = 0x40;
    image.ram.bytes[4] = 0x80;  // system word 4: EEPROM heap start 0x8010
    image.ram.bytes[5] = 0x10;
    image.ram.bytes[0x30] = 0x00;
    image.eeprom = WriterRegion(0x8000, Bytes(0x20, 0xFF), 0xFF);
    image.eeprom.bytes[2] = 0x42;
    image.eeprom.bytes[0x1F] = 0x17;
    return image;
}

// Walks the sections of a whole file: every inner length must end exactly at the next tag.
std::vector<std::string> SectionTags(const Bytes& file) {
    // The length at offset 4 counts what follows the eight-byte file header. These are EXPECT
    // checks because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(GetLe32(file.data() + 4), file.size() - 8);
    std::vector<std::string> tags;
    size_t at = 8;
    while (at + 8 <= file.size()) {
        tags.emplace_back(reinterpret_cast<const char*>(file.data() + at), 4);
        at += 8 + GetLe32(file.data() + at + 4);
    }
    // A section length that is too large carries the position past the end, and one that is too
    // small leaves it on a false tag, so a mismatch shows up here or in the tag list.
    EXPECT_EQ(at, file.size());
    return tags;
}

TEST(WriteImageFile, TerminalProgramReadsBack) {
    TempFolder dir("writer-terminal");
    ImageFileContents image = TerminalProgram();
    image.screenSizeSet = true;
    image.screenWidth = 80;
    std::string path = dir / "prog.img";
    WriteImageFile(path, image);
    Bytes file = ReadFile(path);
    EXPECT_EQ(SectionTags(file), (std::vector<std::string>{"VERS", "VMTP", "CODE", "DATA", "EEPR"}));
    // Bytes 8 to 29 cover the whole VERS section (12 bytes), the VMTP header (8) and the first two
    // of VMTP's four data bytes.
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 30),
              (Bytes{'V', 'E', 'R', 'S', 4, 0, 0, 0, 7, 23, 7, 8, 'V', 'M', 'T', 'P', 4, 0, 0, 0, 0, 0}));

    machine::ImageFileReader reader;
    reader.Open(path, false);
    EXPECT_EQ(reader.vmType, 0);
    EXPECT_EQ(reader.consoleColumns, 80);
    EXPECT_EQ(reader.consoleRows, 0);
    // Seven bytes are the two-byte entry address and the five code bytes, which are then read in
    // that order.
    EXPECT_EQ(reader.FindSection("CODE"), 7u);
    EXPECT_EQ(reader.ReadLe16(), 3);
    Bytes code(5);
    reader.ReadBytes(code.data(), 5);
    EXPECT_EQ(code, image.code);
    uint32_t eeprom = reader.FindSection("EEPR");
    Bytes section(eeprom);
    reader.ReadBytes(section.data(), eeprom);
    // Region start 0x8000, length 0x20 and two segments: 0x42 at 0x8002 and 0x17 at 0x801F, the
    // last byte of the region. The 28 fill bytes between them are not stored.
    EXPECT_EQ(section, (Bytes{0x00, 0x80, 0x20, 0, 2, 0, 0x02, 0x80, 1, 0, 0x42, 0x1F, 0x80, 1, 0, 0x17}));
    // The list proper begins after six bytes of start, length and segment count.
    EXPECT_TRUE(SegmentsAreValid(section.data() + 6, section.size() - 6, 2));
}

TEST(WriteImageFile, SectionsOfEachTarget) {
    TempFolder dir("writer-targets");
    ImageFileContents card;
    card.machineType = 5;
    card.configFile = "/cards/Sorvik \xC3\xA9.cfg";
    card.configMachineName = "VQ5.5 REV I";
    card.eeprom = WriterRegion(0x4000, {1, 2, 3}, 0xFF);
    card.relocations = {{0x4001, {0xAA, 0xBB}}};
    card.cardLoad.state = CardLoadState(4, 3);
    card.cardLoad.commands = {{0x4001, {0xAA, 0xBB}}, {0x4000, {1, 2, 3}}};
    card.cardLoad.blocks = CardChecksumBlocks(card.eeprom, false, true, [](const uint8_t*, size_t n) { return n; });
    card.writeCertSection = true;

    std::string path = dir / "card.img";
    WriteImageFile(path, card);
    EXPECT_EQ(SectionTags(ReadFile(path)),
              (std::vector<std::string>{"VERS", "VMTP", "CONF", "EEPR", "RELO", "LOAD", "CERT"}));
    machine::ImageFileReader reader;
    reader.Open(path, false);
    EXPECT_EQ(reader.vmType, 5);
    EXPECT_EQ(reader.vmVersion, 5);
    EXPECT_STREQ(reader.vmtpText.get(), "VQ5.5 REV I");
    EXPECT_EQ(reader.configFileName, card.configFile);
    reader.Skip(reader.FindSection("RELO"));
    uint32_t load = reader.FindSection("LOAD");
    Bytes record(load);
    reader.ReadBytes(record.data(), load);
    EXPECT_EQ(record, (Bytes{3, 2, 0, 2, 0,                               // state 4 written as 3, counts
                             0x01, 0x40, 2, 0xAA, 0xBB, 0x00, 0x40, 3, 1, 2, 3,  // commands
                             0x00, 0x40, 3, 0, 3, 0, 0x00, 0x40, 0, 0, 0, 0}));  // blocks
    // The tag list above has already shown that CERT is present, so 0 here means a section without
    // contents.
    EXPECT_EQ(reader.FindSection("CERT"), 0u);

    ImageFileContents app;
    app.machineType = 6;
    app.machineVersion = 1;
    app.applicationState = 2;
    app.loadActions = {9, 8, 7};
    app.eeprom = WriterRegion(0x4000, {1}, 0xFF);  // not written for multi-application programs
    path = dir / "app.img";
    WriteImageFile(path, app);
    EXPECT_EQ(SectionTags(ReadFile(path)), (std::vector<std::string>{"VERS", "VMTP", "LOAD"}));
    machine::ImageFileReader appReader;
    EXPECT_EQ(appReader.OpenApplicationImage(path), 4u);

    ImageFileContents plainCard;
    plainCard.machineType = 3;
    plainCard.machineVersion = 9;
    path = dir / "plain.img";
    WriteImageFile(path, plainCard);
    // CONF, RELO and CERT are absent because nothing was set for them, while EEPR and LOAD are
    // written even though their contents were left at the defaults.
    EXPECT_EQ(SectionTags(ReadFile(path)), (std::vector<std::string>{"VERS", "VMTP", "EEPR", "LOAD"}));
    machine::ImageFileReader plainReader;
    plainReader.Open(path, false);
    EXPECT_EQ(plainReader.vmType, 3);
    EXPECT_EQ(plainReader.vmtpText, nullptr);
}

// CONF names the configuration file by its absolute path, whatever form the option gave.
TEST(WriteImageFile, TheConfigurationNameIsAbsolute) {
    TempFolder dir("writer-conf");
    ImageFileContents card;
    card.machineType = 5;
    card.configFile = "cards/Sorvik.cfg";
    card.configMachineName = "VQ5.5 REV I";
    std::string path = dir / "card.img";
    auto old = std::filesystem::current_path();
    // The relative name is resolved against the current folder at the time of writing. That folder
    // is process-wide state, so it is put back before the checks and before later tests run.
    std::filesystem::current_path(dir.path);
    WriteImageFile(path, card);
    std::filesystem::current_path(old);
    machine::ImageFileReader reader;
    reader.Open(path, false);
    // The configuration file is not created in this test, so its name must be made absolute
    // without the file existing.
    EXPECT_EQ(reader.configFileName, (dir.path / "cards/Sorvik.cfg").string());
}

TEST(WriteImageFile, AFailedWriteKeepsTheOldFile) {
    TempFolder dir("writer-failure");
    std::string path = dir / "prog.img";
    WriteFile(path, Text("old contents"));
    ImageFileContents image = TerminalProgram();
    image.eeprom = WriterRegion(0xFFF0, Bytes(0x20, 1), 0xFF);  // cannot be described: runs past 64 KB
    try {
        WriteImageFile(path, image);
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feBadVQFile);
    }
    EXPECT_EQ(ReadFile(path), Text("old contents"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);  // no temporary left

    try {
        // The contents are valid this time, so the missing folder is the cause, reported as an
        // open error and not as a bad file.
        WriteImageFile(dir / "no-such-folder/prog.img", TerminalProgram());
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feOpenError);
    }
}

}  // namespace
