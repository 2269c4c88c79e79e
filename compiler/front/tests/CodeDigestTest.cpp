// The code digest against the same Davies-Meyer chain computed by python3 with another DES, and
// the search tables of a few list sizes against the records worked out by hand and by a python3
// transcription of the table rules.
#include "compiler/front/CodeDigest.h"
#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using compiler::BuildSearchTable;
using compiler::DesChunkHash;
using compiler::DigestEntry;
using testsupport::Bytes;

// Reads lines "length data-hex"; prints the digest of each. Chunks step 7 bytes; the last one
// ends at the last byte. The key of a chunk: bit j of byte i goes to bit i + 1 of key byte j.
const char* const kDigestOracle = R"py(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
def des(key, block):
    e = Cipher(TripleDES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    starts = list(range(0, len(data) - 6, 7))
    if starts[-1] + 7 != len(data):
        starts.append(len(data) - 7)
    h = bytes(8)
    for s in starts:
        chunk = data[s:s + 7]
        key = bytes(sum(((chunk[i] >> j) & 1) << (i + 1) for i in range(7)) for j in range(8))
        h = bytes(a ^ b for a, b in zip(des(key, h), h))
    print(h.hex())
)py";

Bytes Pattern(size_t length, uint32_t seed)
{
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(seed >> 16);
    }
    return data;
}

TEST(CodeDigestTest, DesChunkHashMatchesAnIndependentDaviesMeyerChain)
{
    const size_t lengths[] = {7, 8, 10, 13, 14, 15, 21, 23, 100, 1001, 4096};
    std::vector<Bytes> inputs;
    std::string lines;
    for (size_t length : lengths) {
        inputs.push_back(Pattern(length, static_cast<uint32_t>(length)));
        lines += testsupport::ToHex(inputs.back()) + "\n";
    }
    // All bytes 0xFF and all 0x00 exercise every key bit and none.
    inputs.push_back(Bytes(7, 0xFF));
    lines += testsupport::ToHex(inputs.back()) + "\n";
    inputs.push_back(Bytes(9, 0x00));
    lines += testsupport::ToHex(inputs.back()) + "\n";

    const auto expected = testsupport::RunPython(kDigestOracle, lines);
    if (!expected)
        GTEST_SKIP() << "python3 with the cryptography module is not available";
    std::istringstream answers(*expected);
    for (const Bytes& input : inputs) {
        std::string answer;
        ASSERT_TRUE(std::getline(answers, answer)) << "length " << input.size();
        const DigestEntry digest = DesChunkHash(input);
        EXPECT_EQ(testsupport::ToHex(digest.data(), digest.size()), answer) << "length " << input.size();
    }
}

TEST(CodeDigestTest, DesChunkHashOfOneZeroChunkIsDesOfZeroUnderTheZeroKey)
{
    // Seven zero bytes give the all-zero key: the digest is DES(0, 0) = 8CA64DE9C1B123A7 XOR 0.
    const DigestEntry digest = DesChunkHash(Bytes(7, 0));
    EXPECT_EQ(testsupport::ToHex(digest.data(), digest.size()), "8ca64de9c1b123a7");
    EXPECT_THROW(DesChunkHash(Bytes(6, 0)), std::invalid_argument);
}

// Entry i holds i in its first byte, so a table reads back as pairs of indexes.
std::vector<DigestEntry> NumberedEntries(uint32_t count)
{
    std::vector<DigestEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = {static_cast<uint8_t>(i), 0xA5, 0, 0, 0, 0, 0, static_cast<uint8_t>(i)};
    return entries;
}

// The table as "(first,second) ..." by the index bytes of its records.
std::string IndexPairs(const std::vector<uint8_t>& table)
{
    std::string text;
    for (size_t i = 0; i + 16 <= table.size(); i += 16) {
        text += text.empty() ? "" : " ";
        text += "(" + std::to_string(table[i]) + "," + std::to_string(table[i + 8]) + ")";
    }
    return text;
}

TEST(CodeDigestTest, SearchTablesWorkedOutByHand)
{
    const auto entries = NumberedEntries(64);
    // n = 3: b = 2, c = 1. k < 2: the pair, then m = 0 = c - 1 gives (m + n, 2c) = (3, 2).
    // k = 2 (n odd): j = 1 = 2c - 1 gives (2n - b - 1, 2c) = (3, 2).
    EXPECT_EQ(IndexPairs(BuildSearchTable(3, entries, 0)), "(0,1) (3,2)");
    EXPECT_EQ(IndexPairs(BuildSearchTable(3, entries, 1)), "(0,1) (3,2)");
    EXPECT_EQ(IndexPairs(BuildSearchTable(3, entries, 2)), "(3,2)");
    // n = 5: b = 4, c = 1. k = 0: (0,1), (5,2); then base 6, step 2: m = 0 gives (6,7).
    // k = 3: j = 3, (3,4), m = b - n + j = 2; then m = 0 gives (6,7).
    EXPECT_EQ(IndexPairs(BuildSearchTable(5, entries, 0)), "(0,1) (5,2) (6,7)");
    EXPECT_EQ(IndexPairs(BuildSearchTable(5, entries, 3)), "(3,4) (6,7)");
    // Entries are copied whole, eight bytes each.
    const auto table = BuildSearchTable(3, entries, 2);
    ASSERT_EQ(table.size(), 16u);
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 8), Bytes({3, 0xA5, 0, 0, 0, 0, 0, 3}));
    // Lists of 0 and 1 digests give no table; 2 is not supported.
    EXPECT_TRUE(BuildSearchTable(0, entries, 0).empty());
    EXPECT_TRUE(BuildSearchTable(1, entries, 1).empty());
    EXPECT_THROW(BuildSearchTable(2, entries, 0), std::invalid_argument);
    // An index beyond the entries given is refused, not read.
    EXPECT_THROW(BuildSearchTable(5, NumberedEntries(5), 0), std::invalid_argument);
}

// The table rules transcribed in python3; prints "n k pairs" for every k from 0 to n.
const char* const kTableOracle = R"py(
import sys
for n in [int(x) for x in open(sys.argv[1]).read().split()]:
    b = 1
    while b * 2 <= n - 1:
        b *= 2
    c = n - b
    for k in range(n + 1):
        recs = []
        if k < 2 * c:
            p = k - k % 2
            recs.append((p, p + 1))
            m = (p // 2) - (p // 2) % 2
            recs.append((m + n, 2 * c) if m == c - 1 else (m + n, m + n + 1))
        else:
            j = k - k % 2 if n % 2 == 0 else (k - 1) | 1
            recs.append((2 * n - b - 1, 2 * c) if j == 2 * c - 1 else (j, j + 1))
            m = b - n + j
        base, step = c + n, b // 2
        while step > 1:
            m = (m // 2) - (m // 2) % 2
            recs.append((m + base, m + base + 1))
            base += step
            step //= 2
        print(n, k, " ".join("(%d,%d)" % r for r in recs))
)py";

TEST(CodeDigestTest, SearchTablesForEveryPositionOfSeveralListSizes)
{
    const uint32_t sizes[] = {3, 4, 5, 6, 7, 8, 9, 12, 16, 17, 24};
    std::string input;
    for (uint32_t n : sizes)
        input += std::to_string(n) + " ";
    const auto expected = testsupport::RunPython(kTableOracle, input);
    if (!expected)
        GTEST_SKIP() << "python3 is not available";
    const auto entries = NumberedEntries(64);
    std::istringstream lines(*expected);
    int checked = 0;
    for (uint32_t n : sizes) {
        for (uint32_t k = 0; k <= n; ++k) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line));
            const std::string prefix = std::to_string(n) + " " + std::to_string(k) + " ";
            ASSERT_EQ(line.substr(0, prefix.size()), prefix);
            EXPECT_EQ(IndexPairs(BuildSearchTable(n, entries, k)), line.substr(prefix.size()))
                << "n " << n << " k " << k;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
