#include "cardcomm/Crc.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace cardcomm {

namespace {

TEST(Crc, KitValuesOverAbc) {
    EXPECT_EQ(Crc16("abc", 3), 0xC12F);
    EXPECT_EQ(Crc32("abc", 3), 0x7AF1B406u);
    EXPECT_EQ(Crc16Ccitt("abc", 3), 0x58E9);
}

TEST(Crc, NoBytesGiveTheStartValue) {
    EXPECT_EQ(Crc16("", 0), 0);
    EXPECT_EQ(Crc32("", 0), 0u);
    EXPECT_EQ(Crc16Ccitt("", 0), 0);
    uint16_t crc = 0x6363;
    Crc16CcittUpdate(&crc, "", 0);
    EXPECT_EQ(crc, 0x6363);
}

// Check values of the CRC catalogue: CRC-16/KERMIT (reflected CCITT from 0, no final XOR) and
// CRC-16/ISO-IEC-14443-3-A (the same from 0x6363).
TEST(Crc, CatalogueCheckValues) {
    EXPECT_EQ(Crc16Ccitt("123456789", 9), 0x2189);
    uint16_t crcA = 0x6363;
    Crc16CcittUpdate(&crcA, "123456789", 9);
    EXPECT_EQ(crcA, 0xBF05);
}

// The CRC_A examples of ISO/IEC 14443-3 (sent low byte first): 00 00 gives A0 1E, 12 34 gives
// 26 CF.
TEST(Crc, IsoIec14443CrcA) {
    const uint8_t zeros[] = {0x00, 0x00};
    uint16_t crc = 0x6363;
    Crc16CcittUpdate(&crc, zeros, 2);
    EXPECT_EQ(crc, 0x1EA0);
    const uint8_t data[] = {0x12, 0x34};
    crc = 0x6363;
    Crc16CcittUpdate(&crc, data, 2);
    EXPECT_EQ(crc & 0xFF, 0x26);
    EXPECT_EQ(crc >> 8, 0xCF);
}

TEST(Crc, UpdateContinuesAcrossPieces) {
    uint16_t c16 = 0;
    Crc16Update(&c16, "a", 1);
    Crc16Update(&c16, "bc", 2);
    EXPECT_EQ(c16, 0xC12F);
    uint32_t c32 = 0;
    Crc32Update(&c32, "ab", 2);
    Crc32Update(&c32, "c", 1);
    EXPECT_EQ(c32, 0x7AF1B406u);
}

}  // namespace

}  // namespace cardcomm
