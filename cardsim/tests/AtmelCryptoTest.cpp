// The AT90SC3232C's RSA co-processor: command cycles and status values, the accepted-command
// interlock, the crypto RAM windows, and exponentiation with a loaded modulus or with two loaded
// primes, whose results python3's integers give independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/AtmelChip.h"
#include "testsupport/ChipHarness.h"
#include "testsupport/Oracles.h"

namespace {

using cardsim::AtmelChip;
using testsupport::ExecutionStateOf;

constexpr int kCryptoNone = 0;

// Two 512-bit primes (found with a Miller-Rabin search in python3); 3 divides (p-1)(q-1).
const char* const kP =
    "c93b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b"
    "3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3c35";
const char* const kQ =
    "e751515151515151515151515151515151515151515151515151515151515151"
    "5151515151515151515151515151515151515151515151515151515151515185";
// A 1024-bit odd modulus and two messages.
const char* const kN =
    "d4c3b2a1908f7e6d5c4b3a291807f6e5d4c3b2a1908f7e6d5c4b3a291807f6e5"
    "d4c3b2a1908f7e6d5c4b3a291807f6e5d4c3b2a1908f7e6d5c4b3a291807f6e5"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdfb";
const char* const kM1 = "123456789abcdef00fedcba987654321";
const char* const kM2 = "5eed5eed5eed5eed0102030405060708090a0b0c0d0e0f";

struct CryptoChip : AtmelChip {
    CryptoChip() { Reset(); }
    uint8_t* At(uint16_t address) { return DataPointer(address); }
    uint8_t Status() { return *At(kCryptoStatus); }
    // Writes a command as the program does; the accepted-command bit is cleared first.
    int Command(uint8_t value, bool clearAccepted = true) {
        if (clearAccepted) *At(kCryptoAccepted) = 0;
        return ExecutionStateOf([&] { WriteData(kCryptoCommand, value); });
    }
    // A big-endian hex number as `length` little-endian bytes.
    void SetNumber(uint16_t address, const std::string& hex, size_t length) {
        std::fill(At(address), At(address) + length, 0);
        for (size_t i = 0; i < hex.size() / 2; ++i)
            *At(static_cast<uint16_t>(address + i)) =
                static_cast<uint8_t>(std::stoul(hex.substr(hex.size() - 2 * i - 2, 2), nullptr, 16));
    }
    std::string Number(uint16_t address, size_t length) {
        std::string hex;
        char byte[3];
        for (size_t i = length; i-- > 0;) {
            std::snprintf(byte, sizeof byte, "%02x", *At(static_cast<uint16_t>(address + i)));
            hex += byte;
        }
        const size_t first = hex.find_first_not_of('0');
        return first == std::string::npos ? "0" : hex.substr(first);
    }
};

// Each input line "n e m" or "pq p q e m" gives pow(m, e, n), or pow(m, e^-1 mod (p-1)(q-1), pq)
// followed by a check that raising it to e gives m back.
const char* const kCryptoOracle = R"(
import sys
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    if f[0] == 'pq':
        p, q, e, m = (int(x, 16) for x in f[1:])
        n = p * q
        d = pow(e, -1, (p - 1) * (q - 1))
        r = pow(m, d, n)
        assert pow(r, e, n) == m
    else:
        n, e, m = (int(x, 16) for x in f)
        r = pow(m, e, n)
    print('%x' % r)
)";

std::vector<std::string> Oracle(const std::string& input) {
    const auto out = testsupport::RunPython(kCryptoOracle, input);
    std::vector<std::string> lines;
    if (!out) return lines;
    std::istringstream in(*out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AtmelCrypto, CommandCyclesAndStatus) {
    struct Case {
        uint8_t command;
        uint64_t cycles;
        uint8_t status;
        int state;
    };
    const Case cases[] = {
        {0x00, 20, 0xE1, kCryptoNone},
        {0x01, 14000, 0xE1, kCryptoNone},
        {0x81, 800 + 14000, 0xE1, kCryptoNone},
        {0x04, 400, 0xE1, kCryptoNone},
        {0x05, 4500, 0xE1, kCryptoNone},                    // (0xE1 AND 0xE8) + 1
        {0x03, 0, 0xE6, cardcomm::esCCPError},       // status bits 0-2 := 6
        {0x7F, 0, 0xE6, cardcomm::esCCPError},
        {0x06, 10000, 0xE2, cardcomm::esCCPError},   // nothing loaded: too short
        {0x07, 20000, 0xE2, cardcomm::esCCPError},
        {0x08, 1000000, 0xE2, cardcomm::esCCPError}, // nothing loaded
    };
    for (const Case& c : cases) {
        CryptoChip chip;
        EXPECT_EQ(chip.Command(c.command), c.state) << std::hex << int(c.command);
        EXPECT_EQ(chip.cycleCount, c.cycles) << std::hex << int(c.command);
        EXPECT_EQ(chip.Status(), c.status) << std::hex << int(c.command);
        EXPECT_EQ(*chip.At(AtmelChip::kCryptoAccepted), 1) << std::hex << int(c.command);
    }
}

TEST(AtmelCrypto, ClearingCommandsAndRandomFill) {
    CryptoChip chip;
    std::fill(chip.At(0x100), chip.At(0x400), 0x77);
    EXPECT_EQ(chip.Command(0x04), kCryptoNone);  // clears 0x100-0x27F only
    EXPECT_EQ(*chip.At(0x27F), 0);
    EXPECT_EQ(*chip.At(0x280), 0x77);
    EXPECT_EQ(chip.Command(0x05), kCryptoNone);
    int nonZero = 0;
    for (uint16_t a = 0x380; a < 0x400; ++a) nonZero += *chip.At(a) != 0;
    EXPECT_GT(nonZero, 64);
    // Through OUT 0x09,r16 with r16 = 0x81: both clears, plus the instruction's cycle.
    *chip.At(AtmelChip::kCryptoAccepted) = 0;
    *chip.At(16) = 0x81;
    chip.cycleCount = 0;
    *chip.CodePointer(0x100) = 0x09;
    *chip.CodePointer(0x101) = 0xB9;
    chip.pc = 0x100;
    chip.Step();
    EXPECT_EQ(chip.cycleCount, 1u + 800 + 14000);
    EXPECT_EQ(*chip.At(0x300), 0);
    EXPECT_EQ(chip.Status(), 0xE1);
}

TEST(AtmelCrypto, SecondCommandBeforeTheProgramClearsTheAcceptedBitIsRefused) {
    CryptoChip chip;
    EXPECT_EQ(chip.Command(0x00), kCryptoNone);
    EXPECT_EQ(chip.Command(0x00, false), cardcomm::esCCPError);
    EXPECT_EQ(chip.cycleCount, 20u);
    EXPECT_EQ(chip.Status(), 0xE1);
}

TEST(AtmelCrypto, LoadingRefusesShortNumbers) {
    CryptoChip chip;
    chip.SetNumber(AtmelChip::kNumber, std::string(60, 'f'), 128);  // 30 bytes
    EXPECT_EQ(chip.Command(0x06), cardcomm::esCCPError);
    EXPECT_EQ(chip.Status(), 0xE2);
    EXPECT_EQ(*chip.At(AtmelChip::kModulus), 0);
    chip.SetNumber(AtmelChip::kNumber, std::string(62, 'f'), 128);  // 31 bytes
    EXPECT_EQ(chip.Command(0x06), kCryptoNone);
    EXPECT_EQ(chip.Status(), 0xA9);
    // Two primes: each half needs 31 bytes of its own.
    chip.Command(0x01);
    chip.SetNumber(AtmelChip::kNumber, std::string(62, 'f'), 64);
    chip.SetNumber(AtmelChip::kNumber + 64, std::string(60, 'f'), 64);
    EXPECT_EQ(chip.Command(0x07), cardcomm::esCCPError);
    EXPECT_EQ(chip.Status(), 0xE2);
}

TEST(AtmelCrypto, ExponentiationWithALoadedModulus) {
    if (!testsupport::HavePython()) GTEST_SKIP() << "python3 is not installed";
    struct Case {
        uint8_t selector;
        const char* exponentInput;  // 0x300-0x37F for an odd selector
        const char* exponent;       // as the oracle gets it
    };
    const Case cases[] = {
        {0x20, "", "10001"},  // 2^16 + 1
        {0x02, "", "3"},
        {0xFE, "", "80000000000000000000000000000001"},
        {0x01, "0100010001", "0100010001"},
        {0x03, "f000000000000000000000000000000000000000000000000000000003", "f000000000000000000000000000000000000000000000000000000003"},
    };
    std::string input;
    std::vector<std::string> results;
    for (const Case& c : cases) {
        CryptoChip chip;
        chip.SetNumber(AtmelChip::kNumber, kN, 128);
        ASSERT_EQ(chip.Command(0x06), kCryptoNone);
        // High window open: the program writes the message and the exponent selector.
        chip.SetNumber(AtmelChip::kSelector, c.exponentInput, 128);
        chip.WriteData(AtmelChip::kSelector, c.selector);
        chip.SetNumber(AtmelChip::kNumber, kM1, 128);
        ASSERT_EQ(chip.Command(0x08), kCryptoNone) << int(c.selector);
        EXPECT_EQ(chip.cycleCount, 10000u + 1000000u);
        EXPECT_EQ(chip.Status(), 0xA9);
        // The result is readable through the high window, the modulus is not.
        EXPECT_EQ(ExecutionStateOf([&] { chip.ReadData(0x3FF); }), kCryptoNone);
        EXPECT_EQ(ExecutionStateOf([&] { chip.ReadData(AtmelChip::kModulus); }), cardcomm::esCCPError);
        results.push_back(chip.Number(AtmelChip::kNumber, 128));
        input += std::string(kN) + " " + c.exponent + " " + kM1 + "\n";
    }
    const auto expected = Oracle(input);
    ASSERT_EQ(expected.size(), results.size());
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i]) << i;
}

TEST(AtmelCrypto, ExponentiationWithLoadedPrimesInvertsTheExponentAndKeepsIt) {
    if (!testsupport::HavePython()) GTEST_SKIP() << "python3 is not installed";
    CryptoChip chip;
    chip.SetNumber(AtmelChip::kNumber, kP, 64);
    chip.SetNumber(AtmelChip::kNumber + 64, kQ, 64);
    ASSERT_EQ(chip.Command(0x07), kCryptoNone);
    EXPECT_EQ(*chip.At(AtmelChip::kCryptoMode), 1);
    chip.WriteData(AtmelChip::kSelector, 0x20);
    chip.SetNumber(AtmelChip::kNumber, kM1, 128);
    ASSERT_EQ(chip.Command(0x08), kCryptoNone);
    EXPECT_EQ(*chip.At(AtmelChip::kCryptoMode), 3);
    EXPECT_EQ(*chip.At(AtmelChip::kSelector), 0);  // 0x300-0x37F cleared
    const std::string first = chip.Number(AtmelChip::kNumber, 128);
    // Selector 0 reuses the exponent stored at 0x200.
    chip.SetNumber(AtmelChip::kNumber, kM2, 128);
    ASSERT_EQ(chip.Command(0x08), kCryptoNone);
    const std::string second = chip.Number(AtmelChip::kNumber, 128);
    const auto expected = Oracle(std::string("pq ") + kP + " " + kQ + " 10001 " + kM1 + "\npq " + kP + " " +
                                 kQ + " 10001 " + kM2 + "\n");
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(first, expected[0]);
    EXPECT_EQ(second, expected[1]);
}

TEST(AtmelCrypto, ExponentiationRefusals) {
    {
        CryptoChip chip;  // selector 0 with no exponent stored
        chip.SetNumber(AtmelChip::kNumber, kN, 128);
        ASSERT_EQ(chip.Command(0x06), kCryptoNone);
        EXPECT_EQ(chip.Command(0x08), cardcomm::esCCPError);
        EXPECT_EQ(chip.Status(), 0x83);
        EXPECT_EQ(chip.cycleCount, 10000u + 1000000u);
    }
    {
        CryptoChip chip;  // e = 3 has no inverse modulo (p-1)(q-1)
        chip.SetNumber(AtmelChip::kNumber, kP, 64);
        chip.SetNumber(AtmelChip::kNumber + 64, kQ, 64);
        ASSERT_EQ(chip.Command(0x07), kCryptoNone);
        chip.WriteData(AtmelChip::kSelector, 0x03);
        EXPECT_EQ(chip.Command(0x08), cardcomm::esCCPError);
        EXPECT_EQ(chip.Status(), 0x83);
    }
    {
        CryptoChip chip;  // after a clear (status 0xE1) nothing is loaded
        EXPECT_EQ(chip.Command(0x08), cardcomm::esCCPError);
        EXPECT_EQ(chip.Status(), 0xE2);
    }
}

}  // namespace
