// The raw deflate codec against zlib as python3 has it: our streams inflate with zlib's raw
// inflate (windowBits -15) at every level, and zlib's raw streams (stored, fixed and dynamic
// Huffman codes, several strategies) expand with ours, over one table of inputs and one python3
// run. Then the codec's own rules: the shapes of small streams worked out by hand, and the bad
// streams the expander refuses.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carddebugger/MemZip.h"
#include "testsupport/Oracles.h"

namespace {

using Bytes = std::vector<uint8_t>;
using carddbg::MemZip;

std::string Hex(const Bytes& b) { return testsupport::ToHex(b.data(), b.size()); }

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Compress(const Bytes& input, int level) {
    MemZip zip;
    zip.SetLevel(level);
    Bytes out(input.size() + 5);
    out.resize(size_t(zip.Compress(input.data(), int(input.size()), out.data(), int(out.size()))));
    return out;
}

// The code for MemZip::Expand's exception, -1 when it returns.
int ExpandError(const Bytes& stream, unsigned capacity) {
    Bytes out(capacity + 1);
    try {
        MemZip().Expand(stream.data(), int(stream.size()), out.data(), capacity);
    } catch (MemZip::MemZipException e) {
        return e;
    }
    return -1;
}

struct Input {
    const char* what;
    Bytes bytes;
    bool zlibSide;  // zlib keeps it in one block: its streams come back to us
};

std::vector<Input> Inputs() {
    std::mt19937 rng(60);
    auto random = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    };
    auto text = [&](size_t n) {
        static const char* words[] = {"card ", "file ", "EEPROM ", "Selvandor ", "directory ", "key ", "the ", "a "};
        Bytes b;
        while (b.size() < n) {
            const std::string w = words[rng() % 8];
            b.insert(b.end(), w.begin(), w.end());
        }
        b.resize(n);
        return b;
    };
    Bytes eeprom(32768, 0);  // a difference of card memory: a few changed stretches
    for (size_t at : {100u, 4000u, 20000u, 32700u})
        for (size_t i = 0; i < 40; ++i) eeprom[at + i] = uint8_t(at + i * 3);
    Bytes far = text(200);  // the same 3 bytes far apart, and longer repeats near and far
    const Bytes middle = random(5000);
    far.insert(far.end(), middle.begin(), middle.end());
    far.insert(far.end(), {'c', 'a', 'r'});
    Bytes longest = random(40000);
    longest.insert(longest.end(), longest.begin() + 100, longest.begin() + 20000);
    longest.resize(65535);
    Bytes mixed;
    for (int i = 0; i < 60; ++i) {
        const Bytes piece = i % 3 ? text(50 + rng() % 200) : random(10 + rng() % 40);
        mixed.insert(mixed.end(), piece.begin(), piece.end());
    }
    return {
        {"empty", {}, true},
        {"one byte", {'A'}, true},
        {"two bytes", {'A', 'B'}, true},
        {"three equal bytes", {7, 7, 7}, true},
        {"a short text", text(40), true},
        {"a run of one byte", Bytes(1000, 'x'), true},
        {"every byte value", [] { Bytes b(256); for (int i = 0; i < 256; ++i) b[size_t(i)] = uint8_t(i); return b; }(), true},
        {"random bytes", random(3000), true},
        {"text", text(6000), true},
        {"text and noise", mixed, true},
        {"a match far back", far, true},
        {"card memory difference", eeprom, false},
        {"64 KB less one", longest, false},
        {"64 KB of zeros less one", Bytes(65535, 0), false},
    };
}

// Checks our streams with zlib and prints zlib's streams of the one-block inputs.
const char* const kOracle = R"(
import sys, zlib
count = 0
for line in open(sys.argv[1]).read().split('\n'):
    if not line:
        continue
    index, zlib_side, original, ours = line.split(' ')
    data = bytes.fromhex(original)
    for level, stream in enumerate(ours.split(',')):
        d = zlib.decompressobj(-15)
        got = d.decompress(bytes.fromhex(stream))
        if got != data or not d.eof or d.unused_data:
            print('mismatch', index, level)
    if zlib_side == '1':
        for name, level, strategy in (('stored', 0, zlib.Z_DEFAULT_STRATEGY), ('fixed', 6, zlib.Z_FIXED),
                                      ('level1', 1, zlib.Z_DEFAULT_STRATEGY), ('level6', 6, zlib.Z_DEFAULT_STRATEGY),
                                      ('level9', 9, zlib.Z_DEFAULT_STRATEGY), ('huffman', 6, zlib.Z_HUFFMAN_ONLY),
                                      ('rle', 6, zlib.Z_RLE)):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            print('stream', index, name, (c.compress(data) + c.flush()).hex())
        if len(data) > 1:
            c = zlib.compressobj(6, zlib.DEFLATED, -15, 9)
            two = c.compress(data[:1]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(data[1:]) + c.flush()
            print('twoblocks', index, 'flushed', two.hex())
    count += 1
print('checked', count)
)";

TEST(MemZip, StreamsAgreeWithZlib) {
    if (!testsupport::HavePython()) GTEST_SKIP() << "no python3";
    const std::vector<Input> inputs = Inputs();
    const int levels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::ostringstream lines;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        lines << i << ' ' << (in.zlibSide ? 1 : 0) << ' ' << Hex(in.bytes) << ' ';
        for (int level : levels) {
            const Bytes stream = Compress(in.bytes, level);
            EXPECT_LE(stream.size(), in.bytes.size() + 5) << in.what << " level " << level;
            lines << (level ? "," : "") << Hex(stream);
        }
        lines << '\n';
    }
    const auto output = testsupport::RunPython(kOracle, lines.str());
    ASSERT_TRUE(output) << "python3 failed";
    std::istringstream answer(*output);
    std::string kind, name, hex;
    size_t index = 0;
    int streams = 0, refused = 0;
    std::set<int> blockTypes;
    bool checked = false;
    while (answer >> kind) {
        if (kind == "checked") {
            size_t n = 0;
            answer >> n;
            EXPECT_EQ(n, inputs.size());
            checked = true;
        } else if (kind == "mismatch") {
            int level = 0;
            answer >> index >> level;
            ADD_FAILURE() << "zlib does not inflate our stream of " << inputs.at(index).what << " at level " << level;
        } else {
            answer >> index >> name >> hex;
            const Input& in = inputs.at(index);
            const Bytes stream = FromHex(hex);
            if (kind == "twoblocks") {
                // A flush ends a first block that is not final: the codec reads exactly one block.
                EXPECT_EQ(ExpandError(stream, unsigned(in.bytes.size())), MemZip::mzBadData) << in.what;
                ++refused;
                continue;
            }
            blockTypes.insert((stream.at(0) >> 1) & 3);
            Bytes out(in.bytes.size());
            unsigned n = 0;
            try {
                n = MemZip().Expand(stream.data(), int(stream.size()), out.data(), unsigned(out.size()));
            } catch (MemZip::MemZipException e) {
                ADD_FAILURE() << "zlib's " << name << " stream of " << in.what << " throws " << int(e);
                continue;
            }
            EXPECT_EQ(n, in.bytes.size()) << name << " " << in.what;
            EXPECT_TRUE(out == in.bytes) << name << " " << in.what;
            ++streams;
        }
    }
    EXPECT_TRUE(checked) << *output;
    EXPECT_GE(streams, 50);
    EXPECT_GE(refused, 8);
    EXPECT_EQ(blockTypes, (std::set<int>{0, 1, 2})) << "zlib's streams hold every block type";
}

TEST(MemZip, OwnStreamsComeBackAndFitTheirBuffers) {
    for (const Input& in : Inputs()) {
        for (int level : {0, 6, 9}) {
            const Bytes stream = Compress(in.bytes, level);
            Bytes out(in.bytes.size());
            ASSERT_EQ(MemZip().Expand(stream.data(), int(stream.size()), out.data(), unsigned(out.size())),
                      in.bytes.size())
                << in.what;
            EXPECT_TRUE(out == in.bytes) << in.what;
            if (!in.bytes.empty()) {
                EXPECT_EQ(ExpandError(stream, unsigned(in.bytes.size() - 1)), MemZip::mzOutputFull) << in.what;
            }
            Bytes longer = stream;
            longer.push_back(0);
            EXPECT_EQ(ExpandError(longer, unsigned(in.bytes.size())), MemZip::mzBadData) << in.what;
            if (stream.size() > 1) {
                const Bytes cut(stream.begin(), stream.end() - 1);
                EXPECT_EQ(ExpandError(cut, unsigned(in.bytes.size())), MemZip::mzBadData) << in.what;
            }
        }
        // The stream does not fit a buffer one byte smaller than it.
        MemZip zip;
        zip.SetLevel(6);
        const int k = int(Compress(in.bytes, 6).size());
        Bytes out(size_t(k) - 1);
        try {
            zip.Compress(in.bytes.data(), int(in.bytes.size()), out.data(), k - 1);
            ADD_FAILURE() << in.what << " fits a buffer smaller than its stream";
        } catch (MemZip::MemZipException e) {
            EXPECT_EQ(e, MemZip::mzOutputFull) << in.what;
        }
    }
}

TEST(MemZip, ShapesOfSmallStreams) {
    // An empty input: fixed codes holding only the end of block (bits 1, 1 0, seven zeros).
    EXPECT_EQ(Compress({}, 6), (Bytes{0x03, 0x00}));
    // Input that does not compress is one stored block of its length + 5 bytes.
    std::mt19937 rng(7);
    Bytes noise(2000);
    for (auto& b : noise) b = uint8_t(rng());
    const Bytes stored = Compress(noise, 9);
    ASSERT_EQ(stored.size(), noise.size() + 5);
    EXPECT_EQ(stored[0], 0x01);
    EXPECT_EQ(stored[1] | stored[2] << 8, 2000);
    EXPECT_EQ(stored[3] | stored[4] << 8, 0xFFFF ^ 2000);
    // Two literals and three matches of 258 at distance 1, in fixed codes: 3 header bits, two
    // 8-bit literals, three times (code 285: 8 bits, distance code 0: 5 bits), the 7-bit end of
    // block = 65 bits, 9 bytes.
    EXPECT_EQ(Compress(Bytes(2 + 3 * 258, 'x'), 6).size(), 9u);
    // The level is clamped.
    MemZip zip;
    zip.SetLevel(12);
    EXPECT_EQ(zip.LevelParameters().chainLimit, 4096);
    EXPECT_EQ(zip.LevelParameters().lazyLimit, 258);
    EXPECT_EQ(zip.LevelParameters().goodLength, 32);
    zip.SetLevel(-1);
    EXPECT_EQ(zip.LevelParameters().chainLimit, 0);
    EXPECT_EQ(MemZip().LevelParameters().chainLimit, 0) << "a new object is at level 0";
    zip.SetLevel(6);
    EXPECT_EQ(zip.LevelParameters().chainLimit, 256);
}

// Bits in stream order: fields LSB first, Huffman codes MSB first.
class StreamBits {
public:
    StreamBits& Field(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
        return *this;
    }
    StreamBits& Code(uint32_t code, int count) {
        for (int i = count - 1; i >= 0; --i) Bit((code >> i) & 1);
        return *this;
    }
    Bytes bytes;

private:
    void Bit(uint32_t b) {
        if (used_ % 8 == 0) bytes.push_back(0);
        bytes.back() = uint8_t(bytes.back() | b << (used_ % 8));
        ++used_;
    }
    int used_ = 0;
};

TEST(MemZip, BadStreamsAreRefused) {
    // Fixed codes: literal 'A' = 0x30 + 0x41 (8 bits), length code 257 = 0000001 (7 bits),
    // literal/length 286 = 11000110 (8 bits), distance codes 5 bits.
    auto fixed = [] { return StreamBits().Field(1, 1).Field(1, 2); };
    auto dynamicHeader = [](int hlit, int hdist, int hclen) {
        return StreamBits().Field(1, 1).Field(2, 2).Field(uint32_t(hlit), 5).Field(uint32_t(hdist), 5).Field(uint32_t(hclen), 4);
    };
    StreamBits overSubscribed = dynamicHeader(0, 0, 15);
    for (int i = 0; i < 19; ++i) overSubscribed.Field(1, 3);
    // Code-length code: symbols 0 and 8 of length 1; then a run of 16 before any length
    // repeats zeros, and the literal lengths leave the end of block without a code.
    StreamBits incomplete = dynamicHeader(0, 0, 1);  // 5 lengths sent: 16 17 18 0 8
    incomplete.Field(0, 3).Field(0, 3).Field(0, 3).Field(1, 3).Field(1, 3);
    for (int i = 0; i < 257; ++i) incomplete.Code(i == 65 ? 1 : 0, 1);  // only 'A' has a length (8)
    incomplete.Code(0, 1);                                               // one distance length 0
    const struct {
        const char* what;
        Bytes stream;
        unsigned capacity;
        int error;
    } cases[] = {
        {"a distance before the start", fixed().Code(1, 7).Code(0, 5).Code(0, 7).bytes, 10, MemZip::mzBadData},
        {"a distance beyond the bytes produced",
         fixed().Code(0x71, 8).Code(1, 7).Code(1, 5).Code(0, 7).bytes, 10, MemZip::mzBadData},
        {"the distance 1 after one byte repeats it",
         fixed().Code(0x71, 8).Code(1, 7).Code(0, 5).Code(0, 7).bytes, 10, -1},
        {"a copy that does not fit", fixed().Code(0x71, 8).Code(1, 7).Code(0, 5).Code(0, 7).bytes, 3,
         MemZip::mzOutputFull},
        {"literal/length code 286", fixed().Code(0xC6, 8).Code(0, 7).bytes, 10, MemZip::mzBadData},
        {"distance code 30", fixed().Code(0x71, 8).Code(1, 7).Code(30, 5).Code(0, 7).bytes, 10, MemZip::mzBadData},
        {"a block that is not final", StreamBits().Field(0, 1).Field(1, 2).Code(0, 7).bytes, 10, MemZip::mzBadData},
        {"the stream ends inside the block", fixed().Code(0x71, 8).bytes, 10, MemZip::mzBadData},
        {"more than 286 literal/length codes", dynamicHeader(30, 0, 0).Field(0, 12).bytes, 10, MemZip::mzBadData},
        {"more than 30 distance codes", dynamicHeader(0, 30, 0).Field(0, 12).bytes, 10, MemZip::mzBadData},
        {"an over-subscribed code-length code", overSubscribed.bytes, 10, MemZip::mzBadData},
        {"an incomplete literal/length code", incomplete.bytes, 10, MemZip::mzBadData},
        {"a stored block cut short", {0x01, 0x04, 0x00, 0xFB, 0xFF, 1, 2, 3}, 10, MemZip::mzBadData},
        {"a stored block beyond the buffer", {0x01, 0x04, 0x00, 0xFB, 0xFF, 1, 2, 3, 4}, 3, MemZip::mzOutputFull},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandError(c.stream, c.capacity), c.error) << c.what;
    // The repeat of one byte: 'A' and a copy of 3 at distance 1.
    Bytes out(10);
    const Bytes repeat = fixed().Code(0x71, 8).Code(1, 7).Code(0, 5).Code(0, 7).bytes;
    ASSERT_EQ(MemZip().Expand(repeat.data(), int(repeat.size()), out.data(), 10), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(4, 'A'));
}

}  // namespace
