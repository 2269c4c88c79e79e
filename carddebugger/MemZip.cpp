/*
 * Packs a buffer into one DEFLATE block (RFC 1951) and unpacks such a stream. On the way in,
 * Compressor::Run turns the bytes into literals and matches and counts their frequencies; Write
 * builds Huffman codes from those counts, compares the sizes of the stored, fixed and dynamic
 * forms and sends one through BitWriter, so Run must come first. On the way out, BitReader
 * supplies bits, Decoder tables turn them into symbols, and Inflate writes literals and copies
 * matches from earlier output. Failures are thrown as MemZip exception values, and the output
 * buffer may then already hold part of the result.
 */
#include "carddebugger/MemZip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace carddbg {

namespace {

using Exception = MemZip::MemZipException;

constexpr int kLiteralCodes = 286;  // literal/length alphabet that a block may use
constexpr int kDistanceCodes = 30;
constexpr int kLengthCodes = 19;    // the code-length alphabet
constexpr int kEndOfBlock = 256;
constexpr int kMaxMatch = 258;
// Limits the compressor only; Inflate accepts distances up to 24577 + 8191 = 32768.
constexpr int kMaxDistance = 32767;
constexpr int kTooFar = 4096;       // a 3-byte match further back than this is not worth it

// The order in which a dynamic block sends the lengths of the code-length code. Write cuts zeros
// off its end, and DynamicTables leaves the entries that were not sent at 0.
constexpr std::array<uint8_t, kLengthCodes> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
// Length codes 257-285: base lengths and extra bits.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// At level 0 the lazy limit is 0, so the test previousLength < lazyLimit in Run fails from the
// start and the input becomes literals only.
constexpr MemZip::Parameters kLevels[10] = {{0, 0, 0},    {4, 4, 16},    {6, 8, 16},   {8, 16, 32},
                                            {8, 32, 64},  {8, 64, 128},  {8, 128, 256}, {8, 128, 512},
                                            {32, 258, 1024}, {32, 258, 4096}};

// Finds the last base that is not above the length. Length 20 gives index 12 (base 19), which is
// symbol 269 with the extra value 1 in 2 bits.
int LengthCode(int length) {  // 3..258 -> index into kLengthBase
    int code = 28;
    while (kLengthBase[size_t(code)] > length) --code;
    return code;
}

// Same search for distances: 100 gives code 13 (base 97) with the extra value 3 in 5 bits.
int DistanceCode(int distance) {  // 1..32768 -> 0..29
    int code = 29;
    while (kDistanceBase[size_t(code)] > distance) --code;
    return code;
}

// Fixed code lengths of RFC 1951 section 3.2.6.
int FixedLiteralLength(int code) { return code < 144 ? 8 : code < 256 ? 9 : code < 280 ? 7 : 8; }

// ---------------------------------------------------------------------------------------------
// Compressor

struct Symbol {
    // Less 3, a match length of 3..258 fits 0..255; Symbols adds the 3 and the distance's 1 back.
    uint16_t value;     // literal byte, or match length - 3
    uint16_t distance;  // match distance - 1; meaningful for a match only
    bool match;
};

// One Huffman code: a length and a code (bit-reversed, ready for the LSB-first writer) per symbol.
struct Code {
    std::vector<uint16_t> length;
    std::vector<uint16_t> bits;
};

// Canonical codes from lengths (RFC 1951 section 3.2.2), reversed for sending.
void AssignCodes(Code& code) {
    std::array<uint16_t, 16> count{}, next{};
    for (uint16_t l : code.length) ++count[l];
    // Length 0 means that a symbol is unused; counting those would shift the first code of length
    // 1.
    count[0] = 0;
    uint16_t value = 0;
    for (int bits = 1; bits < 16; ++bits) {
        // The first code of a length follows the last code of the length before, with a zero bit
        // appended. Lengths 1, 2, 2 give first codes 0 and (0 + 1) << 1 = 2, hence the codes 0, 10
        // and 11.
        value = uint16_t((value + count[size_t(bits) - 1]) << 1);
        next[size_t(bits)] = value;
    }
    code.bits.assign(code.length.size(), 0);
    for (size_t n = 0; n < code.length.size(); ++n) {
        const int l = code.length[n];
        if (l == 0) continue;
        uint16_t v = next[size_t(l)]++, reversed = 0;
        // A Huffman code travels top bit first while BitWriter sends low bits first, so the code
        // 10 is stored as 01.
        for (int i = 0; i < l; ++i, v >>= 1) reversed = uint16_t(reversed << 1 | (v & 1));
        code.bits[n] = reversed;
    }
}

// A length-limited Huffman code for the frequencies. Fewer than two used symbols get extra
// leaves of frequency 1 so that every code has two codes at least.
Code BuildTree(std::vector<uint32_t> freq, int limit) {
    // `freq` is a copy, so the extra leaves added below do not reach the counts from which Write
    // works out the block sizes.
    const int n = int(freq.size());
    int used = 0, highest = -1;
    for (int i = 0; i < n; ++i)
        if (freq[size_t(i)]) ++used, highest = i;
    while (used < 2) {
        // Picks a symbol that is still unused: with only symbol 5 in use it adds 0, with only
        // symbol 0 it adds 1, and with none it adds 0 and then 1.
        const int add = highest < 2 ? highest + 1 : 0;
        freq[size_t(add)] = 1;
        highest = std::max(highest, add);
        ++used;
    }
    // Nodes: leaves 0..n-1, joined nodes from n on; each with frequency, depth and parent.
    std::vector<uint32_t> weight(freq.begin(), freq.end());
    std::vector<uint8_t> depth(size_t(n), 0);
    std::vector<int> parent(size_t(n), -1);
    auto less = [&](int a, int b) {  // the queue's order: frequency, then depth, then node number
        if (weight[size_t(a)] != weight[size_t(b)]) return weight[size_t(a)] < weight[size_t(b)];
        // Between equal frequencies the shallower node is joined first, which keeps the tree from
        // growing deeper than it needs to.
        if (depth[size_t(a)] != depth[size_t(b)]) return depth[size_t(a)] < depth[size_t(b)];
        return a < b;
    };
    auto after = [&](int a, int b) { return less(b, a); };  // heap with the least node on top
    std::vector<int> heap;
    for (int i = 0; i < n; ++i)
        if (freq[size_t(i)]) heap.push_back(i);
    std::make_heap(heap.begin(), heap.end(), after);
    std::vector<int> leafOrder;  // leaves in the order in which they left the queue
    auto take = [&] {
        std::pop_heap(heap.begin(), heap.end(), after);
        const int node = heap.back();
        heap.pop_back();
        if (node < n) leafOrder.push_back(node);
        return node;
    };
    // Joins the two lightest nodes until the root is left. There are two leaves at least, so one
    // join or more takes place and each used leaf passes through `take` into leafOrder.
    while (heap.size() > 1) {
        const int a = take(), b = take();
        const int joined = int(weight.size());
        weight.push_back(weight[size_t(a)] + weight[size_t(b)]);
        depth.push_back(uint8_t(std::max(depth[size_t(a)], depth[size_t(b)]) + 1));
        parent.push_back(-1);
        parent[size_t(a)] = parent[size_t(b)] = joined;
        heap.push_back(joined);
        std::push_heap(heap.begin(), heap.end(), after);
    }
    // Depths in the tree, from the root (the last node) down; clamped to the limit.
    std::vector<int> level(weight.size(), 0);
    // A joined node has a higher number than its children, so counting down sets a parent's level
    // before its children read it. Unused leaves have no parent and stay at 0.
    for (int i = int(weight.size()) - 2; i >= 0; --i)
        if (parent[size_t(i)] >= 0) level[size_t(i)] = level[size_t(parent[size_t(i)])] + 1;
    std::vector<int> count(size_t(limit) + 1, 0);
    for (int leaf : leafOrder) ++count[size_t(std::min(level[size_t(leaf)], limit))];
    // Kraft sum in units of 2^-limit; clamping can only have raised it above one.
    uint64_t total = 0;
    // A code of length `bits` takes up 2^(limit - bits) units: with limit 7, a code of length 5
    // counts 4 units of the 128 available.
    for (int bits = 1; bits <= limit; ++bits) total += uint64_t(count[size_t(bits)]) << (limit - bits);
    while (total > (uint64_t(1) << limit)) {
        // Move the deepest leaf above the limit one level down and hang one leaf of the limit
        // beside it.
        --count[size_t(limit)];
        for (int bits = limit - 1; bits > 0; --bits)
            if (count[size_t(bits)]) {
                --count[size_t(bits)];
                count[size_t(bits) + 1] += 2;
                break;
            }
        // Splitting one leaf into two that are a bit longer leaves the sum unchanged, and the leaf
        // taken from the limit frees one unit. The sum therefore falls by exactly 1 per round
        // while the number of leaves stays the same.
        --total;
    }
    // Hand the lengths out again, longest first, to the least frequent leaves.
    Code code;
    code.length.assign(size_t(n), 0);
    size_t next = 0;
    // leafOrder starts with the lightest leaf, so the longest codes go to the rarest symbols. The
    // counts still add up to the number of leaves, which keeps `next` in range.
    for (int bits = limit; bits > 0; --bits)
        for (int k = count[size_t(bits)]; k > 0; --k) code.length[size_t(leafOrder[next++])] = uint16_t(bits);
    AssignCodes(code);
    return code;
}

// The run-length coding of one tree's lengths: calls `symbol(code, extra value, extra bits)`.
template <typename Emit>
void RunLengths(const std::vector<uint16_t>& lengths, int count, Emit symbol) {
    // Write calls this twice per tree with the same arguments, first to count the symbols and then
    // to send them, so both passes must produce the same sequence.
    int previous = -1, run = 0;
    int next = lengths[0];
    // Code 16 repeats the length before it 3 to 6 times. A new nonzero length must be sent once
    // itself first, hence a run of 4 to 7; once it has been sent, 3 to 6 apply.
    int maxRun = next == 0 ? 138 : 7, minRun = next == 0 ? 3 : 4;
    for (int n = 0; n < count; ++n) {
        const int current = next;
        // -1 equals no length, so the last run is closed at the end of the list.
        next = n + 1 < count ? lengths[size_t(n) + 1] : -1;
        if (++run < maxRun && current == next) continue;
        if (run < minRun) {
            for (; run > 0; --run) symbol(current, 0, 0);
        } else if (current != 0) {
            // Seven lengths of 8 after a different length become symbol 8 and then code 16 with
            // the extra value 3, which stands for six repeats.
            if (current != previous) symbol(current, 0, 0), --run;
            symbol(16, run - 3, 2);
        } else if (run <= 10) {
            symbol(17, run - 3, 3);
        } else {
            symbol(18, run - 11, 7);
        }
        run = 0;
        previous = current;
        if (next == 0) maxRun = 138, minRun = 3;
        else if (current == next) maxRun = 6, minRun = 3;
        else maxRun = 7, minRun = 4;
    }
}

// Collects bits from the lowest position up and writes them out as 16-bit words, low byte first.
// Up to 16 bits may be waiting, so the output is complete only after Flush.
class BitWriter {
public:
    BitWriter(uint8_t* output, int capacity) : out_(output), capacity_(capacity) {}

    // `bits` is at most 16 and `value` must have no bits set above that width, or they would spill
    // into later fields. With 14 bits waiting, the 5-bit value 10110 puts its low 10 into the word
    // sent and leaves 101 as the 3 waiting bits.
    void Put(uint32_t value, int bits) {
        if (used_ + bits > 16) {
            accumulator_ |= uint32_t(value << used_);
            Word(uint16_t(accumulator_));
            accumulator_ = value >> (16 - used_);
            used_ += bits - 16;
        } else {
            accumulator_ |= value << used_;
            used_ += bits;
        }
        accumulator_ &= 0xFFFF;
    }
    // Pads the last byte with zero bits; the next output then starts on a byte boundary, as the
    // length words of a stored block require.
    void Flush() {
        if (used_ > 8) Word(uint16_t(accumulator_));
        else if (used_ > 0) Byte(uint8_t(accumulator_));
        accumulator_ = 0;
        used_ = 0;
    }
    void Word(uint16_t w) {
        if (capacity_ - cursor_ < 2) throw MemZip::mzOutputFull;
        out_[cursor_++] = uint8_t(w);
        out_[cursor_++] = uint8_t(w >> 8);
    }
    void Byte(uint8_t b) {
        if (capacity_ - cursor_ < 1) throw MemZip::mzOutputFull;
        out_[cursor_++] = b;
    }
    int Cursor() const { return cursor_; }

private:
    uint8_t* out_;
    int capacity_;
    int cursor_ = 0;
    uint32_t accumulator_ = 0;
    int used_ = 0;
};

// Holds the symbols and frequencies of one input. The data is not copied, so the caller's buffer
// must stay valid until Write returns.
class Compressor {
public:
    Compressor(const uint8_t* data, int n, const MemZip::Parameters& p)
        : data_(data), n_(n), p_(p), head_(32768, 0), chain_(size_t(n), 0),
          literalFreq_(kLiteralCodes, 0), distanceFreq_(kDistanceCodes, 0) {
        symbols_.reserve(size_t(n));
        // Each block ends with this symbol once. It also keeps the highest used literal code at
        // 256 or above, so the count field in Write, less 257, cannot go negative.
        literalFreq_[kEndOfBlock] = 1;
    }

    // Lazy matching: a match found at one position is held back until the next position has been
    // searched. If that search finds a longer one, the earlier byte goes out as a literal;
    // otherwise the held match is sent.
    void Run() {
        if (n_ < 3) {
            for (int i = 0; i < n_; ++i) Literal(data_[i]);
            return;
        }
        uint32_t h = uint32_t(data_[0]) << 5 ^ data_[1];
        int p = 0, r = n_;
        int matchLength = 2, matchStart = 0;
        bool held = false;
        while (r >= 3) {
            // Three shifts by 5 push a byte out of the 15-bit hash, so h depends on the three
            // bytes at p alone.
            h = ((h << 5) ^ data_[p + 2]) & 0x7FFF;
            // 0 marks an empty chain, so position 0 itself never serves as the start of a match.
            const int candidate = head_[h];
            chain_[size_t(p)] = uint16_t(candidate);
            head_[h] = uint16_t(p);
            const int previousLength = matchLength, previousStart = matchStart;
            matchLength = 2;
            // A held match that has reached the lazy limit is taken as it is, without a search for
            // a better one.
            if (candidate != 0 && previousLength < p_.lazyLimit && p - candidate <= kMaxDistance) {
                matchLength = LongestMatch(candidate, p, previousLength, matchStart);
                if (matchLength > r) matchLength = r;
                if (matchLength == 3 && p - matchStart > kTooFar) matchLength = 2;
            }
            // LongestMatch returns previousLength when it finds nothing longer, so that case ends
            // here with the held match, whose start was saved before the search.
            if (previousLength >= 3 && matchLength <= previousLength) {
                Match(previousLength, p - 1 - previousStart);
                // The positions that the match covers join the hash chains; one whose three bytes
                // reach past the end starts no match and is left out.
                for (int q = p + 1; q <= p + previousLength - 2 && q + 2 < n_; ++q) {
                    // The hash must roll over the covered positions too, because the main loop
                    // adds one byte per step. If this loop stops early, one byte at most is left
                    // over and h is not used again.
                    h = ((h << 5) ^ data_[q + 2]) & 0x7FFF;
                    chain_[size_t(q)] = head_[h];
                    head_[h] = uint16_t(q);
                }
                // The held match began at p - 1, so only previousLength - 1 of its bytes lie ahead
                // of p.
                p += previousLength - 1;
                r -= previousLength - 1;
                held = false;
                matchLength = 2;
            } else {
                if (held) Literal(data_[p - 1]);
                held = true;
                ++p;
                --r;
            }
        }
        // A match found with exactly three bytes left is not sent as one: r drops to 2, the loop
        // ends, and its bytes go out as literals here and in the next line.
        if (held) Literal(data_[p - 1]);
        for (; r > 0; --r, ++p) Literal(data_[p]);
    }

    // Writes the block; the stream's length.
    int Write(uint8_t* output, int capacity) {
        const Code literal = BuildTree(literalFreq_, 15);
        const Code distance = BuildTree(distanceFreq_, 15);
        // BuildTree gives both codes two symbols at least, so these searches stop at a used one.
        int highestLiteral = kLiteralCodes - 1, highestDistance = kDistanceCodes - 1;
        while (literal.length[size_t(highestLiteral)] == 0) --highestLiteral;
        while (highestDistance > 0 && distance.length[size_t(highestDistance)] == 0) --highestDistance;
        std::vector<uint32_t> lengthFreq(kLengthCodes, 0);
        // The code-length symbols are counted before anything is written, since their own Huffman
        // code comes ahead of them in the block.
        auto count = [&](int code, int, int) { ++lengthFreq[size_t(code)]; };
        RunLengths(literal.length, highestLiteral + 1, count);
        RunLengths(distance.length, highestDistance + 1, count);
        const Code lengths = BuildTree(lengthFreq, 7);
        int sent = kLengthCodes;
        while (sent > 4 && lengths.length[kLengthOrder[size_t(sent) - 1]] == 0) --sent;

        // 14 bits are the three count fields (5 + 5 + 4), followed by 3 bits for each code-length
        // length that is sent.
        uint64_t dynamicBits = 14 + 3 * uint64_t(sent), fixedBits = 0;
        for (int c = 0; c < kLiteralCodes; ++c) {
            const uint64_t f = literalFreq_[size_t(c)];
            const uint64_t extra = c > kEndOfBlock ? kLengthExtra[size_t(c) - 257] : 0;
            dynamicBits += f * (literal.length[size_t(c)] + extra);
            fixedBits += f * (uint64_t(FixedLiteralLength(c)) + extra);
        }
        for (int c = 0; c < kDistanceCodes; ++c) {
            const uint64_t f = distanceFreq_[size_t(c)];
            dynamicBits += f * (distance.length[size_t(c)] + kDistanceExtra[size_t(c)]);
            fixedBits += f * (5u + kDistanceExtra[size_t(c)]);
        }
        static constexpr int kRepeatExtra[3] = {2, 3, 7};
        for (int c = 0; c < kLengthCodes; ++c)
            dynamicBits += lengthFreq[size_t(c)] * (lengths.length[size_t(c)] + uint64_t(c >= 16 ? kRepeatExtra[c - 16] : 0));
        // Adds the 3 bits of the block header and 7 to round up to whole bytes. Empty input has
        // only the 7-bit end symbol in the fixed form: (7 + 10) / 8 = 2 bytes.
        const uint64_t dynamicBytes = (dynamicBits + 10) / 8, fixedBytes = (fixedBits + 10) / 8;
        const uint64_t best = std::min(dynamicBytes, fixedBytes);

        BitWriter out(output, capacity);
        // The stored form takes one byte for the padded header, four for the length and its
        // complement, and then the raw bytes.
        if (uint64_t(n_) + 4 <= best) {
            out.Put(1, 3);  // final, stored
            out.Flush();
            out.Word(uint16_t(n_));
            out.Word(uint16_t(~n_));
            for (int i = 0; i < n_; ++i) out.Byte(data_[i]);
            return out.Cursor();
        }
        if (fixedBytes == best) {
            Code fixedLiteral, fixedDistance;
            // Symbols 286 and 287 are never sent but have to be counted: with 152 codes of 8 bits
            // the 9-bit codes start at (48 + 152) << 1 = 400, and leaving two out would move them.
            fixedLiteral.length.resize(288);
            for (int c = 0; c < 288; ++c) fixedLiteral.length[size_t(c)] = uint16_t(FixedLiteralLength(c));
            fixedDistance.length.assign(30, 5);
            AssignCodes(fixedLiteral);
            AssignCodes(fixedDistance);
            out.Put(3, 3);  // final, fixed codes
            Symbols(out, fixedLiteral, fixedDistance);
        } else {
            out.Put(5, 3);  // final, dynamic codes
            out.Put(uint32_t(highestLiteral + 1 - 257), 5);
            // The field holds the number of distance codes less 1, which is the highest index
            // itself.
            out.Put(uint32_t(highestDistance), 5);
            out.Put(uint32_t(sent - 4), 4);
            for (int i = 0; i < sent; ++i) out.Put(lengths.length[kLengthOrder[size_t(i)]], 3);
            auto send = [&](int code, int extra, int extraBits) {
                out.Put(lengths.bits[size_t(code)], lengths.length[size_t(code)]);
                if (extraBits) out.Put(uint32_t(extra), extraBits);
            };
            // The two trees are coded separately, so no run crosses from the literal lengths into
            // the distance lengths, although the reading side allows that.
            RunLengths(literal.length, highestLiteral + 1, send);
            RunLengths(distance.length, highestDistance + 1, send);
            Symbols(out, literal, distance);
        }
        out.Flush();
        return out.Cursor();
    }

private:
    // Returns the length of the best match longer than `toBeat` and sets `start`; without one it
    // returns `toBeat` and leaves `start` alone.
    int LongestMatch(int candidate, int p, int toBeat, int& start) const {
        // With a good match already in hand, a quarter of the usual steps is enough.
        int budget = toBeat >= p_.goodLength ? p_.chainLimit >> 2 : p_.chainLimit;
        // Chain entries at or below this are too far back; while p is below 32768 the value is 0,
        // which also catches the end of a chain.
        const int stop = p >= 32768 ? p - kMaxDistance : 0;
        const int most = std::min(kMaxMatch, n_ - p);
        int best = toBeat;
        if (most <= best) return best;
        const uint8_t* here = data_ + p;
        // Candidates nearest first: the caller's own, then along the chain while the budget
        // lasts and the next one lies above the stop position.
        for (int c = candidate;;) {
            const uint8_t* there = data_ + c;
            // Comparing the bytes at best - 1 and best first rejects candidates that cannot beat
            // the current length. Index `best` stays inside the input because best < most holds
            // here.
            if (there[0] == here[0] && there[1] == here[1] && there[best - 1] == here[best - 1] &&
                there[best] == here[best]) {
                int length = 2;
                while (length < most && there[length] == here[length]) ++length;
                if (length > best) {
                    best = length;
                    start = c;
                    if (length >= most) break;
                }
            }
            c = chain_[size_t(c)];
            if (--budget <= 0 || c <= stop) break;
        }
        return best;
    }

    void Literal(uint8_t byte) {
        symbols_.push_back({byte, 0, false});
        ++literalFreq_[byte];
    }
    void Match(int length, int distance) {
        symbols_.push_back({uint16_t(length - 3), uint16_t(distance - 1), true});
        ++literalFreq_[size_t(257 + LengthCode(length))];
        ++distanceFreq_[size_t(DistanceCode(distance))];
    }

    void Symbols(BitWriter& out, const Code& literal, const Code& distance) const {
        for (const Symbol& s : symbols_) {
            if (!s.match) {
                out.Put(literal.bits[s.value], literal.length[s.value]);
                continue;
            }
            const int length = s.value + 3, lc = LengthCode(length);
            out.Put(literal.bits[size_t(257 + lc)], literal.length[size_t(257 + lc)]);
            if (kLengthExtra[size_t(lc)]) out.Put(uint32_t(length - kLengthBase[size_t(lc)]), kLengthExtra[size_t(lc)]);
            const int d = s.distance + 1, dc = DistanceCode(d);
            out.Put(distance.bits[size_t(dc)], distance.length[size_t(dc)]);
            if (kDistanceExtra[size_t(dc)]) out.Put(uint32_t(d - kDistanceBase[size_t(dc)]), kDistanceExtra[size_t(dc)]);
        }
        out.Put(literal.bits[kEndOfBlock], literal.length[kEndOfBlock]);
    }

    const uint8_t* data_;
    int n_;
    MemZip::Parameters p_;
    std::vector<uint16_t> head_, chain_;
    std::vector<Symbol> symbols_;
    std::vector<uint32_t> literalFreq_, distanceFreq_;
};

// ---------------------------------------------------------------------------------------------
// Expander

class BitReader {
public:
    BitReader(const uint8_t* input, int length) : in_(input), length_(length) {}

    // Takes in a byte only when the bits held do not suffice, so fewer than 8 stay held after a
    // call. A count of 0 reads nothing and gives 0, which suits codes without extra bits.
    uint32_t Bits(int count) {  // count <= 16
        while (held_ < count) {
            if (taken_ >= length_) throw MemZip::mzBadData;  // the stream ends inside a block
            accumulator_ |= uint32_t(in_[taken_++]) << held_;
            held_ += 8;
        }
        const uint32_t value = accumulator_ & ((uint32_t(1) << count) - 1);
        accumulator_ >>= count;
        held_ -= count;
        return value;
    }
    // Bytes of the input used, counting the byte of the last bit read.
    int Used() const { return taken_ - held_ / 8; }

private:
    const uint8_t* in_;
    int length_;
    int taken_ = 0;
    uint32_t accumulator_ = 0;
    int held_ = 0;
};

// A canonical decoding table: the number of codes of each length and the symbols in code order.
struct Decoder {
    std::array<uint16_t, 16> count{};
    std::vector<uint16_t> symbol;
    bool empty = true;  // every length 0: any use of the code is bad data

    // Builds from lengths; false when the set fails the check: over-subscribed, or incomplete
    // unless its longest length is 1 (or `incompleteAllowed`).
    bool Build(const uint8_t* lengths, int n, bool incompleteAllowed = false) {
        count.fill(0);
        for (int i = 0; i < n; ++i) ++count[lengths[i]];
        empty = count[0] == n;
        if (empty) return true;
        // `left` is the number of codes still free at each length: it doubles per bit and loses
        // those assigned. Lengths 1, 2, 2 give 2 - 1 = 1 and then 2 - 2 = 0, a complete set.
        int left = 1, longest = 0;
        for (int bits = 1; bits < 16; ++bits) {
            left <<= 1;
            left -= count[size_t(bits)];
            if (left < 0) return false;
            if (count[size_t(bits)]) longest = bits;
        }
        if (left > 0 && longest != 1 && !incompleteAllowed) return false;
        std::array<uint16_t, 16> offset{};
        // Gives each length its own stretch of `symbol`, shorter lengths first and symbols rising
        // within a length, the order in which canonical codes are numbered.
        for (int bits = 1; bits < 15; ++bits) offset[size_t(bits) + 1] = uint16_t(offset[size_t(bits)] + count[size_t(bits)]);
        symbol.assign(size_t(n), 0);
        for (int i = 0; i < n; ++i)
            if (lengths[i]) symbol[offset[lengths[i]]++] = uint16_t(i);
        return true;
    }

    // Reads one bit at a time; `first` is the lowest code of the current length and `index` its
    // place in `symbol`. With lengths 1, 2, 2 the bits 1, 0 give code 2, first 2 and index 1, so
    // the result is symbol 1.
    int Decode(BitReader& in) const {
        if (empty) throw MemZip::mzBadData;
        int code = 0, first = 0, index = 0;
        for (int bits = 1; bits < 16; ++bits) {
            code |= int(in.Bits(1));
            const int c = count[size_t(bits)];
            if (code - first < c) return symbol[size_t(index + code - first)];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        throw MemZip::mzBadData;  // a code that the table does not hold (incomplete set)
    }
};

void Inflate(BitReader& in, const Decoder& literal, const Decoder& distance, uint8_t* out, unsigned capacity,
             unsigned& cursor) {
    for (;;) {
        const int symbol = literal.Decode(in);
        if (symbol < 256) {
            if (cursor >= capacity) throw MemZip::mzOutputFull;
            out[cursor++] = uint8_t(symbol);
            continue;
        }
        if (symbol == kEndOfBlock) return;
        if (symbol >= 286) throw MemZip::mzBadData;
        const size_t lc = size_t(symbol - 257);
        const unsigned length = kLengthBase[lc] + in.Bits(kLengthExtra[lc]);
        // The subtraction cannot wrap, because cursor never passes capacity.
        if (length > capacity - cursor) throw MemZip::mzOutputFull;
        const int dc = distance.Decode(in);
        if (dc >= 30) throw MemZip::mzBadData;
        const unsigned d = kDistanceBase[size_t(dc)] + in.Bits(kDistanceExtra[size_t(dc)]);
        if (d > cursor) throw MemZip::mzBadData;  // before the start of the output
        // Copies byte by byte from front to back, as source and target may overlap: distance 1
        // with length 5 repeats the last byte five times, which memcpy could not be relied on to
        // do.
        for (unsigned i = 0; i < length; ++i, ++cursor) out[cursor] = out[cursor - d];
    }
}

void DynamicTables(BitReader& in, Decoder& literal, Decoder& distance) {
    const int nLiteral = int(in.Bits(5)) + 257, nDistance = int(in.Bits(5)) + 1, nLength = int(in.Bits(4)) + 4;
    if (nLiteral > kLiteralCodes || nDistance > kDistanceCodes) throw MemZip::mzBadData;
    std::array<uint8_t, kLengthCodes> lengthLengths{};
    for (int i = 0; i < nLength; ++i) lengthLengths[kLengthOrder[size_t(i)]] = uint8_t(in.Bits(3));
    Decoder lengths;
    if (!lengths.Build(lengthLengths.data(), kLengthCodes)) throw MemZip::mzBadData;
    // Both sets of lengths are read into one array, since a repeat may start in the literal
    // lengths and run on into the distance lengths.
    std::array<uint8_t, kLiteralCodes + kDistanceCodes> all{};
    const int total = nLiteral + nDistance;
    int previous = 0;
    for (int i = 0; i < total;) {
        const int symbol = lengths.Decode(in);
        if (symbol < 16) {
            all[size_t(i++)] = uint8_t(previous = symbol);
            continue;
        }
        int repeat = 0, value = 0;
        // Code 16 repeats the last length. The zero runs reset `previous`, so a code 16 that
        // follows them repeats 0.
        if (symbol == 16) repeat = 3 + int(in.Bits(2)), value = previous;
        else if (symbol == 17) repeat = 3 + int(in.Bits(3)), previous = 0;
        else repeat = 11 + int(in.Bits(7)), previous = 0;
        // Checked before the fill, so a repeat that overruns the announced number of lengths
        // cannot write past it.
        if (i + repeat > total) throw MemZip::mzBadData;
        while (repeat-- > 0) all[size_t(i++)] = uint8_t(value);
    }
    if (!literal.Build(all.data(), nLiteral) || !distance.Build(all.data() + nLiteral, nDistance))
        throw MemZip::mzBadData;
}

}  // namespace

void MemZip::SetLevel(int level) { parameters_ = kLevels[std::clamp(level, 0, 9)]; }

int MemZip::Compress(const uint8_t* input, int length, uint8_t* output, int capacity) {
    // Positions in the hash chains and the length field of a stored block have 16 bits, hence the
    // limit of 65535 bytes.
    if (length < 0 || length > 0xFFFF || capacity < 0) throw mzBadData;
    Compressor compressor(input, length, parameters_);
    compressor.Run();
    return compressor.Write(output, capacity);
}

// Accepts exactly one block, marked final, that fills the whole input; the result is the number of
// bytes written.
unsigned MemZip::Expand(const uint8_t* input, int length, uint8_t* output, unsigned capacity) {
    if (length < 1) throw mzBadData;
    BitReader in(input, length);
    const uint32_t final = in.Bits(1);
    const uint32_t type = in.Bits(2);
    unsigned cursor = 0;
    if (type == 0) {
        if (length < 5) throw mzBadData;
        const unsigned len = unsigned(input[1]) | unsigned(input[2]) << 8;
        const unsigned nlen = unsigned(input[3]) | unsigned(input[4]) << 8;
        // The second word must be the bitwise complement of the first: 5 goes with 0xFFFA.
        if (len != (~nlen & 0xFFFFu)) throw mzBadData;
        if (len > capacity) throw mzOutputFull;
        if (unsigned(length) - 5 < len) throw mzBadData;  // cut short
        if (len) std::memcpy(output, input + 5, len);
        cursor = len;
        if (!final || unsigned(length) != len + 5) throw mzBadData;
        return cursor;
    }
    if (type == 3) throw mzBadData;
    Decoder literal, distance;
    if (type == 1) {
        std::array<uint8_t, 288> fixed{};
        for (int c = 0; c < 288; ++c) fixed[size_t(c)] = uint8_t(FixedLiteralLength(c));
        std::array<uint8_t, 30> five;
        five.fill(5);
        literal.Build(fixed.data(), 288);
        // 30 codes of 5 bits leave 2 of 32 unused, so Build would refuse the set without the flag.
        distance.Build(five.data(), 30, true);  // the fixed distance code is incomplete by design
    } else {
        DynamicTables(in, literal, distance);
    }
    Inflate(in, literal, distance, output, capacity, cursor);
    if (!final) throw mzBadData;  // a stream of several blocks
    // Bytes after the one that holds the end symbol make the stream bad; the padding bits in that
    // byte are not looked at.
    if (in.Used() != length) throw mzBadData;
    return cursor;
}

}  // namespace carddbg
