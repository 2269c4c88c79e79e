// Hex texts of the crypto tests; the python3 oracle comes from the shared test support.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>
#include <sstream>
#include <string>

#include "crypto/BigNumber.h"
#include "testsupport/Oracles.h"

using testsupport::HavePython;
using testsupport::RunPython;

inline std::string Hex(const uint8_t* bytes, size_t n) { return testsupport::ToHex(bytes, n); }

inline std::string Hex(const crypto::BigNumber& n) {
    std::ostringstream os;
    os << std::hex << n;
    return os.str();
}

inline crypto::BigNumber FromHex(const std::string& hex) { return crypto::BigNumber(("0x" + hex).c_str()); }

// Operands with the shapes that stress carries and quotient estimates: random words, runs of
// all-ones words, powers of two, top words of exactly 0x80000000, sparse words.
inline crypto::BigNumber Operand(std::mt19937_64& rng, int bits) {
    if (bits <= 0) return crypto::BigNumber();
    const int words = (bits + 31) / 32;
    std::vector<uint32_t> w(size_t(words), 0);
    const int shape = int(rng() % 6);
    for (auto& x : w) {
        switch (shape) {
            case 0:
            case 1: x = uint32_t(rng()); break;
            case 2: x = 0xFFFFFFFF; break;
            case 3: x = 0; break;
            case 4: x = (rng() & 1) ? 0xFFFFFFFF : uint32_t(rng() & 3); break;
            default: x = (rng() % 4 == 0) ? uint32_t(rng()) : 0; break;
        }
    }
    const int topBits = bits - 32 * (words - 1);
    if (topBits < 32) w.back() &= (uint32_t(1) << topBits) - 1;
    w.back() |= uint32_t(1) << (topBits - 1);
    if (shape == 3 && rng() % 2) w.back() = uint32_t(1) << (topBits - 1);
    return crypto::BigNumber(words, w.data());
}

inline std::string H(const crypto::BigNumber& n) { return n.IsZero() ? "0" : Hex(n); }

// Lines for a python3 oracle script that checks each line and prints "checked N".
struct OracleLines {
    void operator()(const std::string& line) {
        text << line << "\n";
        ++count;
    }
    // Runs the script over the lines; true when it checked them all without a mismatch (its
    // output is reported otherwise).
    ::testing::AssertionResult Check(const char* script) const {
        const auto output = RunPython(script, text.str());
        if (!output) return ::testing::AssertionFailure() << "python3 failed";
        if (*output != "checked " + std::to_string(count) + "\n") return ::testing::AssertionFailure() << *output;
        return ::testing::AssertionSuccess();
    }
    std::ostringstream text;
    int count = 0;
};
