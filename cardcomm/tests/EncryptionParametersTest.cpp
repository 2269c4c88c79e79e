#include "cardcomm/EncryptionParameters.h"

#include <gtest/gtest.h>

#include <string>

using cardcomm::EncryptionParameters;

namespace {

class TestParameters : public EncryptionParameters {
public:
    uint8_t* AlgorithmByte() override { return &algorithm; }
    uint8_t* KeyNumberBytes() override { return keyNumber; }
    uint8_t* PolynomialABytes() override { return polyA; }
    uint8_t* PolynomialBBytes() override { return polyB; }
    const uint8_t* GetKey(uint8_t, uint16_t& length) override {
        length = 0;
        return nullptr;
    }
    uint16_t GetKeyLength(uint8_t) override { return 0; }

    uint8_t algorithm = 0, keyNumber[2] = {}, polyA[4] = {}, polyB[4] = {};
};

TEST(EncryptionParameters, ExtraKeysReplaceFindAndRemove) {
    TestParameters p;
    uint8_t a[] = {1, 2, 3}, b[] = {9, 8};
    p.AddExtraKey({5, a, 3});
    p.AddExtraKey({7, nullptr, 0});
    p.AddExtraKey({5, b, 2});  // replaces the first key numbered 5

    const auto* k5 = p.FindExtraKey(5);
    ASSERT_NE(k5, nullptr);
    ASSERT_EQ(k5->length, 2);
    EXPECT_EQ(k5->bytes[0], 9);
    EXPECT_NE(k5->bytes, b);  // a copy, not the caller's buffer
    // Only one record of number 5 is left: removing it once leaves none.
    p.RemoveExtraKey(0x10005);  // only the low 16 bits count
    EXPECT_EQ(p.FindExtraKey(5), nullptr);

    const auto* k7 = p.FindExtraKey(7);
    ASSERT_NE(k7, nullptr);
    EXPECT_EQ(k7->bytes, nullptr);
    EXPECT_EQ(k7->length, 0);

    p.RemoveExtraKey(99);  // absent: nothing changes
    EXPECT_NE(p.FindExtraKey(7), nullptr);
}

}  // namespace
