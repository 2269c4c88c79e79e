// The load sequence of a card image: golden texts worked out by hand from the file's layout, with
// the checksums computed independently (python3, the CRC register rules: 0xCA00 or 0x8408
// feedback, from 0, no final inversion).
#include "compiler/back/CardTextFiles.h"

#include <gtest/gtest.h>

namespace {

using namespace compiler;

// 3000 bytes at 0x8020: 01 02 03 at the start, 7E at the end, erased bytes between; one command
// for a relocation patch and two over the image.
ImageFileContents CardImage()
{
    ImageFileContents image;
    image.machineType = pcode::mtLumet;
    image.eeprom.start = 0x8020;
    image.eeprom.fill = 0xFF;
    image.eeprom.bytes.assign(3000, 0xFF);
    image.eeprom.bytes[0] = 1;
    image.eeprom.bytes[1] = 2;
    image.eeprom.bytes[2] = 3;
    image.eeprom.bytes[2999] = 0x7E;
    image.cardLoad.commands = {{0x8100, {0xAA, 0xBB}}, {0x8020, {1, 2, 3}}, {0x8BD7, {0x7E}}};
    return image;
}

pcode::MachineModel Model(pcode::MachineType type, bool kilobyteBlocks)
{
    pcode::MachineModel model;
    model.type = type;
    model.checksumBlocks1K = kilobyteBlocks ? 1 : 0;
    return model;
}

TEST(LoadSequenceTest, KilobyteChecksumBlocksOfAThreeThousandByteImage)
{
    EXPECT_EQ(LoadSequenceText(CardImage(), Model(pcode::mtLumet, true)),
              "RESET_CARD\n"
              "SET_STATE LOAD EXPECT 9000\n"
              "RESET_CARD\n"
              "EEPROM_SIZE EXPECT 8020 0BB8 9000\n"
              "CLEAR_EEPROM 8020 0BB8 EXPECT 9000\n"
              "RESET_CARD\n"
              "WRITE_EEPROM 8100 AA BB EXPECT 9000\n"
              "WRITE_EEPROM 8020 01 02 03 EXPECT 9000\n"
              "WRITE_EEPROM 8BD7 7E EXPECT 9000\n"
              "EEPROM_CRC 8020 0400 EXPECT F14B 9000\n"
              "EEPROM_CRC 8420 0400 EXPECT FBE6 9000\n"
              "EEPROM_CRC 8820 03B8 EXPECT 39FD 9000\n"
              "SET_STATE TEST EXPECT 9000\n"
              "RESET_CARD\n");
}

// The Sorvik type 7 sums with the CCITT register, over the whole image at once; the -S state
// does not change the final TEST.
TEST(LoadSequenceTest, OneCcittChecksumOnTypeSeven)
{
    ImageFileContents image = CardImage();
    image.cardLoad.state = 4;
    const std::string text = LoadSequenceText(image, Model(pcode::mtSorvik7, false));
    EXPECT_NE(text.find("WRITE_EEPROM 8BD7 7E EXPECT 9000\n"
                        "EEPROM_CRC 8020 0BB8 EXPECT CC50 9000\n"
                        "SET_STATE TEST EXPECT 9000\n"
                        "RESET_CARD\n"),
              std::string::npos)
        << text;
}

// No commands: no write lines, the checksum still covers the whole area; no extra empty block.
TEST(LoadSequenceTest, AnErasedImageHasNoWrites)
{
    ImageFileContents image;
    image.eeprom.start = 0x8020;
    image.eeprom.bytes.assign(16, 0xFF);
    EXPECT_EQ(LoadSequenceText(image, Model(pcode::mtAmbrel, false)),
              "RESET_CARD\nSET_STATE LOAD EXPECT 9000\nRESET_CARD\n"
              "EEPROM_SIZE EXPECT 8020 0010 9000\nCLEAR_EEPROM 8020 0010 EXPECT 9000\nRESET_CARD\n"
              "EEPROM_CRC 8020 0010 EXPECT 7C84 9000\n"
              "SET_STATE TEST EXPECT 9000\nRESET_CARD\n");
}

}  // namespace
