// Images written by the compiler's writer, loaded by the run time's terminal machine.
#include "compiler/back/ImageWriter.h"

#include "errors/Errors.h"
#include "machine/ImageFileMachine.h"

#include <gtest/gtest.h>

#include "testsupport/ImageFileTestFiles.h"

using namespace testsupport;

using namespace compiler;

namespace {

TEST(ImageRoundTrip, AWrittenTerminalImageLoadsWithTheSameMemory) {
    TempFolder dir("roundtrip");
    ImageFileContents image;
    image.entry = 0x0004;
    for (int i = 0; i < 300; ++i) image.code.push_back(uint8_t(i * 7));
    // RAM 0x0200-0x0300: system words 0, 2, 4, a few variables, five zeros splitting a segment.
    image.ram = {0x0200, Bytes(0x100, 0), 0x00};
    const uint8_t words[] = {0x02, 0xC0, 0x03, 0x00, 0x90, 0x40};
    std::copy(std::begin(words), std::end(words), image.ram.bytes.begin());
    image.ram.bytes[0x20] = 0x11;
    image.ram.bytes[0x26] = 0x22;
    image.ram.bytes[0xFF] = 0x33;
    // EEPROM 0x9000-0x9400 with scattered bytes and a zero (data, since EEPROM erases to 0xFF).
    image.eeprom = {0x9000, Bytes(0x400, 0xFF), 0xFF};
    for (int i = 0; i < 0x400; i += 37) image.eeprom.bytes[size_t(i)] = uint8_t(i);
    image.eeprom.bytes[0x3FF] = 0x00;

    std::string path = dir / "prog.img";
    WriteImageFile(path, image);
    machine::ImageFileTerminalMachine m;
    m.Load(path);

    EXPECT_EQ(m.entryPc, 4);
    EXPECT_EQ(m.pc, 4);
    ASSERT_EQ(m.codeLength, image.code.size());
    EXPECT_EQ(Bytes(m.code, m.code + m.codeLength), image.code);
    EXPECT_EQ(m.dataStart, 0x0200);
    EXPECT_EQ(m.ramHeapStart, 0x02C0);
    EXPECT_EQ(m.ramEnd, 0x0300);
    EXPECT_EQ(m.eepromHeapStart, 0x9040);
    EXPECT_EQ(m.eepromStart, 0x9000);
    EXPECT_EQ(m.eepromEnd, 0x9400);
    EXPECT_EQ(Bytes(m.memory + 0x0200, m.memory + 0x0300), image.ram.bytes);
    EXPECT_EQ(Bytes(m.memory + 0x9000, m.memory + 0x9400), image.eeprom.bytes);

    // Writing the unchanged machine back reproduces the writer's file exactly: both use one
    // segment rule.
    Bytes written = ReadFile(path);
    machine::ImageFileMachine::WriteImageFile(m, path, "");
    EXPECT_EQ(ReadFile(path), written);
}

}  // namespace
