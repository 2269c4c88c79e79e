#include "cardcomm/ShrinkingGenerator.h"

#include <gtest/gtest.h>

namespace cardcomm {

namespace {

TEST(SG_LFSR, InitReplacesZeroRegisters) {
    SG_LFSR sg;
    sg.Init(0x80000000, 0);
    EXPECT_EQ(sg.registerA, 1u);
    EXPECT_EQ(sg.registerB, 1u);
    sg.Init(0xFFFFFFFF, 0x80000000);
    EXPECT_EQ(sg.registerA, 0x7FFFFFFFu);
    EXPECT_EQ(sg.registerB, 0x80000000u);
}

TEST(SG_LFSR, RegisterBSelectsTheBitsOfRegisterA) {
    // Register B = 1 with polynomial 1 stays 1 and selects every bit; register A = 101b with
    // polynomial 0 gives 1, 0, 1 and then zeros: the byte 0xA0, most significant bit first.
    SG_LFSR sg;
    sg.polynomialA = 0;
    sg.polynomialB = 1;
    sg.Init(5, 1);
    uint8_t data[2] = {0x00, 0xFF};
    ASSERT_TRUE(sg.Crypt(data, 2));
    EXPECT_EQ(data[0], 0xA0);
    EXPECT_EQ(data[1], 0xFF);

    // Register B = 2 with polynomial 3 runs 2, 1, 3, 2, ... and gives 0, 1, 1, 0, 1, 1, ...:
    // it selects steps 2, 3, 5, 6, ... A = 0xF with polynomial 0 gives four ones, then zeros;
    // selected: the ones of steps 2 and 3 only (without shrinking the byte would be 0xF0).
    sg.polynomialB = 3;
    sg.Init(0xF, 2);
    uint8_t one = 0;
    ASSERT_TRUE(sg.Crypt(&one, 1));
    EXPECT_EQ(one, 0xC0);
}

TEST(SG_LFSR, CryptTwiceRestoresAndStreamsContinue) {
    SG_LFSR enc, dec;
    enc.polynomialA = dec.polynomialA = 0xB4BCD35C;
    enc.polynomialB = dec.polynomialB = 0x7A5BC2E3;
    enc.Init(0x12345678, 0x9ABCDEF0);
    dec.Init(0x12345678, 0x9ABCDEF0);
    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(enc.Crypt(data, 7));
    ASSERT_TRUE(enc.Crypt(data + 7, 13));
    int changed = 0;
    for (int i = 0; i < 20; ++i) changed += data[i] != i;
    EXPECT_GT(changed, 10);
    ASSERT_TRUE(dec.Crypt(data, 20));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(data[i], i);
}

TEST(SG_LFSR, RegisterBStuckAtZeroIsReportedNotALoop) {
    // Polynomial B = 0: register B shifts down to zero and never selects a bit again.
    SG_LFSR sg;
    sg.polynomialA = 0xB4BCD35C;
    sg.polynomialB = 0;
    sg.Init(0x1234, 0x5);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(sg.Crypt(data, 4));
    EXPECT_EQ(data[3], 4);
}

}  // namespace

}  // namespace cardcomm
