/*
 * Carries out the co-processor's long-number commands on the simulated RAM and EEPROM and models
 * how long they keep the unit busy. A command arrives through Start, which copies one of three SFR
 * parameter sets into the member fields, or through RunList, which fills the same fields from
 * 11-byte descriptors; both then call Execute. Execute loads its operands as BigNumber values,
 * computes at once and writes result words and flags back. The cycles it returns become an end
 * time, and the busy bit drops once the chip's cycle count has passed that time or WaitBusy moves
 * the count there.
 */
#include "cardsim/P5CxCoprocessor.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "cardsim/P5CxChip.h"
#include "crypto/BigNumber.h"

namespace cardsim {
using cardcomm::ExecutionException;
using cardcomm::esCCPError;
using cardcomm::esInvalidSFR;
using cardcomm::esNotImplemented;
using crypto::BigNumber;

namespace {

constexpr uint8_t kControl = 0xA0;       // bits 0-2 start, 3 hold, 4 busy, 5 carry, 7 fixed divisors
constexpr uint8_t kBusy = 0x10;
constexpr uint8_t kCarry = 0x20;
constexpr uint16_t kList = 0x1A0;        // bit 0 start the list, bit 1 zero result, bit 4 stored
constexpr uint8_t kZero = 0x02;
constexpr uint16_t kListCount = 0x1A1;
constexpr uint16_t kListAddress = 0x1A2; // bits 16-23, then 0x1A3 bits 8-15, 0x1A4 bits 0-7
constexpr uint8_t kClockRow = 0xD9;      // bits 0-3 clock-table row, bits 5-7 fixed divisor index
// The word the chip leaves where it destroys an operand.
constexpr uint32_t kPattern = 0xA5A5A5A5;

// Operand numbers; the EEPROM select names A, B or C (0: none).
constexpr int kR = 0, kA = 1, kB = 2, kC = 3;

// Fixed divisors of SFR 0xD9 bits 5-7 when SFR 0xA0 bit 7 is set; 0 marks a refused entry.
constexpr uint16_t kFixedDivisor[8] = {24, 48, 108, 216, 0, 0, 288, 432};

// The SFRs of one parameter set, in the order command, A offset, B offset, C offset, R offset,
// A length, B length, bank, A nibbles, B nibbles, C/R nibbles.
constexpr uint16_t kParameterSets[3][11] = {
    {0x99, 0xA1, 0xA4, 0xA9, 0xAC, 0xF9, 0xFC, 0x9C, 0x1AA, 0x1AD, 0x1A5},
    {0x9A, 0xA2, 0xA5, 0xAA, 0xAD, 0xFA, 0xFD, 0x9D, 0x1AB, 0x1AE, 0x1A6},
    {0x9B, 0xA3, 0xA6, 0xAB, 0xAE, 0xFB, 0xFE, 0x9E, 0x1AC, 0x1AF, 0x1A7},
};

void Require(bool condition) {
    if (!condition) throw ExecutionException(esCCPError);
}

// 2^(32 x words).
BigNumber PowerOfWords(uint32_t words) {
    BigNumber power(1u);
    power.ShiftLeft(static_cast<int>(32 * words));
    return power;
}

// Words above the number's own length read as 0, so callers can walk the full operand width even
// when the value is shorter.
uint32_t WordOf(const BigNumber& n, uint32_t i) {
    return i < static_cast<uint32_t>(n.length) ? n.words[i] : 0;
}

}  // namespace

// ---- Memory -------------------------------------------------------------------------------------

// An operand must lie inside its memory: co-processor RAM, or the 16 KB EEPROM bank (and the
// EEPROM) when the select names it. An empty operand is refused like a misplaced one.
P5CxCoprocessorState::Area P5CxCoprocessorState::Operand(int which, uint32_t offset, uint32_t length) const {
    Require(length != 0);
    // Offset and length count words, so the byte end is four times their sum; 64 bits keep it from
    // wrapping.
    const uint64_t end = (static_cast<uint64_t>(offset) + length) * 4;
    // R is excluded by name because its number 0 equals the select value for "none"; without the
    // test, select 0 would send R to the EEPROM.
    if (which != kR && (command & 3) == which) {
        const uint64_t bankStart = static_cast<uint64_t>(bank) * 0x4000;
        // Bank 1, for example, starts at 0x4000, and its operand must end by 0x8000 or by the end
        // of the EEPROM, whichever comes first.
        Require(bankStart + end <= std::min<uint64_t>(chip_.eepromSize, bankStart + 0x4000));
        return {chip_.Eeprom() + bankStart + offset * 4, length};
    }
    Require(end <= chip_.CoprocessorRamSize());
    return {chip_.CoprocessorRam() + offset * 4, length};
}

BigNumber P5CxCoprocessorState::Load(int which, uint32_t offset, uint32_t length) const {
    const Area area = Operand(which, offset, length);
    std::vector<uint32_t> words(length);
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t* b = area.bytes + 4 * i;
        // The bytes 78 56 34 12 give 0x12345678. The cast on the top byte avoids shifting a set
        // bit into the sign of an int.
        words[i] = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    BigNumber number;
    number.SetWords(words.data(), static_cast<int>(length));
    return number;
}

// The area's words := the number, zero-filled above it and cut to the area.
void P5CxCoprocessorState::Store(const Area& area, const BigNumber& value) const {
    for (uint32_t i = 0; i < area.words; ++i) {
        const uint32_t w = WordOf(value, i);
        uint8_t* b = area.bytes + 4 * i;
        b[0] = static_cast<uint8_t>(w);
        b[1] = static_cast<uint8_t>(w >> 8);
        b[2] = static_cast<uint8_t>(w >> 16);
        b[3] = static_cast<uint8_t>(w >> 24);
    }
}

void P5CxCoprocessorState::Fill(const Area& area, uint32_t word) const {
    BigNumber pattern;
    std::vector<uint32_t> words(area.words, word);
    pattern.SetWords(words.data(), static_cast<int>(area.words));
    Store(area, pattern);
}

// The R offset has 12 bits: rOffsetLow 0x34 with crNibbles 0x12 gives 0x234. The zero test looks
// at the stored words only, so a sum that overflows to 0 counts as zero: 0xFFFFFFFF + 1 in one
// word stores 0 and returns true.
bool P5CxCoprocessorState::StoreResult(const BigNumber& value, uint32_t count) {
    const uint32_t rOffset = rOffsetLow | ((crNibbles & 0x0F) << 8);
    Store(Operand(kR, rOffset, count), value);
    wordCount = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i)
        if (WordOf(value, i) != 0) return false;
    return true;
}

void P5CxCoprocessorState::SetCarry(bool carry) {
    uint8_t& control = chip_.sfr[kControl];
    control = static_cast<uint8_t>(carry ? control | kCarry : control & ~kCarry);
}

void P5CxCoprocessorState::SetZero(bool zero) {
    uint8_t& list = chip_.ExtendedSfr(kList);
    list = static_cast<uint8_t>(zero ? list | kZero : list & ~kZero);
}

// ---- Control ------------------------------------------------------------------------------------

void P5CxCoprocessorState::UpdateBusy() {
    // The comparison is strict, so the unit still counts as busy in the cycle that equals endTime.
    if (endTime < chip_.cycleCount) chip_.sfr[kControl] &= static_cast<uint8_t>(~kBusy);
}

uint8_t P5CxCoprocessorState::Status() {
    UpdateBusy();
    return chip_.sfr[kControl];
}

bool P5CxCoprocessorState::IsBusy() { return (Status() & kBusy) != 0; }

bool P5CxCoprocessorState::WaitBusy() {
    uint8_t& control = chip_.sfr[kControl];
    if (control & kBusy) {
        // The maximum keeps the count from running backwards when the operation ended earlier but
        // the busy bit was not yet refreshed. The bit is then cleared by hand, because UpdateBusy
        // would still see busy at exactly endTime.
        chip_.cycleCount = std::max(chip_.cycleCount, endTime);
        control &= static_cast<uint8_t>(~kBusy);
    }
    return false;
}

// Only the busy bit and the end time are reset; the carry and the loaded parameters stay as they
// are.
void P5CxCoprocessorState::Reset() {
    chip_.sfr[kControl] &= static_cast<uint8_t>(~kBusy);
    endTime = 0;
}

// Scales co-processor cycles to CPU cycles by the clock row, or by a fixed divisor when SFR 0xA0
// bit 7 is set. Row 0 is {5, 8}, so 480 cycles give 480 x 5 / 48 + 1 = 51. The division truncates,
// and the added 1 makes even n = 0 cost one cycle. Start and RunList also call it with 0 just for
// its checks.
uint64_t P5CxCoprocessorState::CpuCycles(uint64_t n) const {
    const uint8_t clock = chip_.sfr[kClockRow];
    const auto& row = kCoprocessorClock[clock & 0x0F];
    // This concerns rows 11 to 14, with the CPU factors 36, 43, 54 and 62.
    if (row.cpu >= 32 && !chip_.HasFastClock()) throw ExecutionException(esInvalidSFR);
    uint64_t divisor = 6u * row.coprocessor;
    if (chip_.sfr[kControl] & 0x80) {
        divisor = kFixedDivisor[clock >> 5];
        if (divisor == 0) throw ExecutionException(esInvalidSFR);
    }
    return n * row.cpu / divisor + 1;
}

void P5CxCoprocessorState::LoadParameterSet(int set) {
    const uint16_t* s = kParameterSets[set];
    // The nibble registers such as 0x1AA lie in the extended SFR space, the others below 0x100.
    auto sfr = [this](uint16_t address) {
        return address < 0x100 ? chip_.sfr[address] : chip_.ExtendedSfr(address);
    };
    command = sfr(s[0]);
    aOffsetLow = sfr(s[1]);
    bOffsetLow = sfr(s[2]);
    cOffsetLow = sfr(s[3]);
    rOffsetLow = sfr(s[4]);
    aLengthLow = sfr(s[5]);
    bLengthLow = sfr(s[6]);
    bank = sfr(s[7]);
    aNibbles = sfr(s[8]);
    bNibbles = sfr(s[9]);
    crNibbles = sfr(s[10]);
}

void P5CxCoprocessorState::Start(uint8_t value) {
    uint8_t& control = chip_.sfr[kControl];
    // The start bits are not stored; the remaining bits replace the old register contents, the
    // carry included.
    control = static_cast<uint8_t>(value & 0xF8);
    const uint8_t start = value & 7;
    if (start != 0) {
        if ((control & 0x08) || (chip_.ExtendedSfr(kList) & 0x01) || (start != 1 && start != 2 && start != 4))
            throw ExecutionException(esCCPError);
        // Start values are single bits: 1, 2 and 4 pick sets 0, 1 and 2.
        LoadParameterSet(start == 4 ? 2 : start - 1);
        CpuCycles(0);  // a clock setting that is not allowed refuses the start before it computes
        const uint64_t cycles = Execute();
        endTime = chip_.cycleCount + CpuCycles(cycles);
        // control refers to the SFR itself, so a carry that Execute has just set survives when the
        // busy bit is added. If Execute throws, this line and the new end time are not reached.
        control |= kBusy;
    }
    if (value & 0x10) chip_.ExtendedSfr(kList) &= static_cast<uint8_t>(~kZero);
}

void P5CxCoprocessorState::RunList(uint8_t value) {
    // Bits 2, 3, 5, 6 and 7 are refused. Bit 1 is accepted but not taken over: the zero flag keeps
    // its value, and only bit 4 is stored.
    if (value & 0xEC) throw ExecutionException(esNotImplemented);
    uint8_t& list = chip_.ExtendedSfr(kList);
    list = static_cast<uint8_t>((list & ~0x10) | (value & 0x10));
    if (!(value & 0x01)) return;
    if (chip_.sfr[kControl] & 0x0F) throw ExecutionException(esCCPError);
    // Checks the clock setting before the first descriptor runs; otherwise a bad setting would
    // show up only after results had been written.
    CpuCycles(0);
    uint64_t total = 0;
    uint8_t& count = chip_.ExtendedSfr(kListCount);
    uint8_t* address = &chip_.ExtendedSfr(kListAddress);
    // Count and address are the live SFRs, so software sees them move: the count ends at 0 and the
    // address just past the last descriptor. If a descriptor is refused, it has already been
    // counted and skipped.
    while (count != 0) {
        --count;
        uint8_t descriptor[11];
        for (uint8_t& byte : descriptor) {
            uint32_t at = (address[0] << 16) | (address[1] << 8) | address[2];
            byte = *chip_.DataPointer(at);
            // The address is a 24-bit value kept high byte first and wraps to 0 at its end; 00 FF
            // FF steps to 01 00 00.
            at = (at + 1) & 0xFFFFFF;
            address[0] = static_cast<uint8_t>(at >> 16);
            address[1] = static_cast<uint8_t>(at >> 8);
            address[2] = static_cast<uint8_t>(at);
        }
        // The descriptor order differs from kParameterSets: each length and nibble byte follows
        // its offset, and R comes before C.
        command = descriptor[0];
        aOffsetLow = descriptor[1];
        aLengthLow = descriptor[2];
        aNibbles = descriptor[3];
        bOffsetLow = descriptor[4];
        bLengthLow = descriptor[5];
        bNibbles = descriptor[6];
        rOffsetLow = descriptor[7];
        cOffsetLow = descriptor[8];
        crNibbles = descriptor[9];
        bank = descriptor[10];
        total += Execute();
    }
    // The whole list is busy for one span, rounded once over the sum. An empty list gives total 0
    // and still one busy cycle.
    endTime = chip_.cycleCount + CpuCycles(total);
    chip_.sfr[kControl] |= kBusy;
}

// ---- Operations ---------------------------------------------------------------------------------

uint64_t P5CxCoprocessorState::Execute() {
    Require(command < 0x90);
    // Command 0x5D, for example, splits into operation 5, variant 3, select 1: R = A x B - C with
    // A in the EEPROM.
    const unsigned operation = command >> 4;
    const unsigned variant = (command >> 2) & 3;
    const int select = command & 3;
    // Lengths and offsets have 12 bits and share a nibble register: aLengthLow 0x20, aOffsetLow
    // 0x40 and aNibbles 0x13 give length 0x120 and offset 0x340.
    const uint32_t lenA = aLengthLow | ((aNibbles >> 4) << 8);
    const uint32_t lenB = bLengthLow | ((bNibbles >> 4) << 8);
    const uint32_t aOffset = aOffsetLow | ((aNibbles & 0x0F) << 8);
    const uint32_t bOffset = bOffsetLow | ((bNibbles & 0x0F) << 8);
    const uint32_t cOffset = cOffsetLow | ((crNibbles >> 4) << 8);
    // The constant shares its register with the low C offset, so an operation uses either k or C.
    const uint32_t k = cOffsetLow;
    // Refuses a select that the operation cannot use, such as C for a product that has no C.
    auto allowed = [select](std::initializer_list<int> selects) {
        Require(std::find(selects.begin(), selects.end(), select) != selects.end());
    };
    // Operands are loaded on call, so the bounds of an operand are checked only by the operations
    // that use it. The loaded numbers are copies, so R may overlap the inputs.
    auto A = [&] { return Load(kA, aOffset, lenA); };
    auto B = [&] { return Load(kB, bOffset, lenB); };
    auto C = [&](uint32_t length) { return Load(kC, cOffset, length); };
    // The products' shape: B at least as long as A, and not two 2-word (or, for the modular
    // forms, two 3-word) operands.
    auto productShape = [&](bool modular) {
        Require(lenB >= lenA);
        if (modular) {
            // Two 3-word operands pass only for operation 1 with C outside the EEPROM.
            Require(lenB >= 2 && !(lenA == 3 && lenB == 3 && (operation != 1 || select == 3)));
        } else {
            Require(!(lenA == 2 && lenB == 2));
        }
    };
    // Word-wise logic of `b` with `x` (a constant word or the words of c).
    auto logic = [&](const BigNumber& b, auto wordOf) {
        std::vector<uint32_t> out(lenB);
        for (uint32_t i = 0; i < lenB; ++i) {
            const uint32_t x = wordOf(i), y = WordOf(b, i);
            out[i] = variant == 0 ? (x & y) : variant == 1 ? (x | y) : (x ^ y);
        }
        BigNumber r;
        r.SetWords(out.data(), static_cast<int>(lenB));
        SetZero(StoreResult(r, lenB));
        return uint64_t{4} * lenB + 9;
    };

    switch (operation) {
        // Plain product R = A x B, with C added in variant 1. The result takes lenA + lenB words
        // and leaves carry and zero flag alone.
        case 0: {
            Require(variant <= 1);
            if (variant == 0) allowed({0, 1, 2});
            productShape(false);
            BigNumber r = A() * B();
            // The sum cannot outgrow the result: at most it is (2^(32a) - 1)(2^(32b) - 1) +
            // 2^(32b) - 1 = 2^(32a)(2^(32b) - 1), with a = lenA and b = lenB.
            if (variant == 1) r.Add(C(lenB));
            StoreResult(r, lenA + lenB);
            return uint64_t{2 * lenB + 1} * (2 * lenA + 1);
        }
        // Modular product, or square of A in variant 1. Variant 2 computes the same as variant 0
        // but insists on C in the EEPROM. R is congruent to the product and fits n words, yet it
        // may still be N or more, so callers must not take it as fully reduced.
        case 1: {
            Require(variant <= 2);
            const bool squaring = variant == 1;
            if (variant == 1) allowed({0, 3});
            if (variant == 2) allowed({3});
            if (squaring) {
                Require(lenA >= 4);
            } else {
                productShape(true);
            }
            const BigNumber a = A();
            const BigNumber b = squaring ? a : B();
            const uint32_t n = squaring ? lenA : lenB;
            // C has one word less than the modulus; the shape checks make n at least 2, so its
            // length is never 0 here.
            const BigNumber c = C(n - 1);
            // Word by word from the top of A: the words above n are folded back with C, which
            // stands for 2^(32n) modulo the modulus N = 2^(32n) - C. The fold repeats while R
            // needs more than n words: adding C once and cutting to n words would lose a
            // multiple of N whenever R + C reaches 2^(32n + 1).
            BigNumber r;
            for (uint32_t i = lenA; i-- > 0;) {
                BigNumber t(b);
                t.MultiplyValue(WordOf(a, i));
                r.ShiftLeft(32);
                r.Add(t);
                // Each pass swaps q x 2^(32n) for q x C and so takes q x N off R, which is why the
                // loop ends. With 10 in place of 2^32, n = 2 and C = 3, N is 97: R = 1234 becomes
                // 34 + 12 x 3 = 70, which is 1234 mod 97.
                while (static_cast<uint32_t>(r.length) > n) {
                    BigNumber q(r);
                    q.ShiftRight(static_cast<int>(32 * n));
                    q.Multiply(c);
                    r.Truncate(static_cast<int>(n));
                    r.Add(q);
                }
            }
            StoreResult(r, n);
            // With four words each, squaring costs 27 x 9 / 2 = 121 cycles and a product 18 x 9 =
            // 162.
            return squaring ? uint64_t{6 * lenA + 3} * (2 * lenA + 1) / 2 : uint64_t{4 * lenA + 2} * (2 * lenB + 1);
        }
        case 2:
            if (variant < 3) {
                allowed({0, 2});
                // The logic variants repeat k in every byte, so 0x5A becomes 0x5A5A5A5A. The
                // addition below uses k as a plain number instead.
                const uint32_t word = k * 0x01010101u;
                return logic(B(), [word](uint32_t) { return word; });
            } else {
                allowed({0, 1, 2});
                BigNumber r = A();
                r.AddValue(k);
                // A sum that needs more than lenA words sets the carry; StoreResult then drops the
                // extra word.
                SetCarry(static_cast<uint32_t>(r.length) > lenA);
                SetZero(StoreResult(r, lenA));
                return uint64_t{4} * lenA + 9;
            }
        case 3:
            if (variant < 3) {
                allowed({0, 2, 3});
                const BigNumber c = C(lenB);
                return logic(B(), [&c](uint32_t i) { return WordOf(c, i); });
            } else {
                allowed({0, 1, 3});
                BigNumber r = A();
                r.Add(C(lenA));
                SetCarry(static_cast<uint32_t>(r.length) > lenA);
                SetZero(StoreResult(r, lenA));
                return uint64_t{4} * lenA + 9;
            }
        case 4:
            if (variant == 0) throw ExecutionException(esNotImplemented);
            throw ExecutionException(esCCPError);
        // Subtractions modulo 2^(32 x words): A - C, A - k, 0 - C and A x B - C for variants 0 to
        // 3.
        case 5: {
            BigNumber r, subtrahend;
            uint32_t words = lenA;
            if (variant == 0) {
                allowed({0, 1, 3});
                r = A();
                subtrahend = C(lenA);
            } else if (variant == 1) {
                allowed({0, 1});
                r = A();
                subtrahend.SetValue(k);
            } else if (variant == 2) {
                allowed({0, 3});
                subtrahend = C(lenA);
                r.SetValue(0);
            } else {
                productShape(true);
                r = A() * B();
                subtrahend = C(lenB);
                words = lenA + lenB;
            }
            // The borrow replaces the carry: it starts cleared in every variant.
            const bool borrow = variant == 2 ? !subtrahend.IsZero() : r.LessThan(subtrahend);
            // The power is added first so that the subtraction stays at or above zero. With one
            // word, 3 - 5 becomes 2^32 - 2 = 0xFFFFFFFE with the carry set. Negating 0 yields the
            // bare power, which StoreResult cuts to 0, and no borrow.
            if (borrow || variant == 2) r.Add(PowerOfWords(words));
            r.Subtract(subtrahend);
            SetCarry(borrow);
            const bool zero = StoreResult(r, words);
            // The product form leaves the zero flag as it was.
            if (variant != 3) SetZero(zero);
            return variant == 3 ? uint64_t{2 * lenA + 2} * (2 * lenB + 1) : uint64_t{4} * lenA + 9;
        }
        // Shifts A by k bits, 0 to 255. The left shift stores one word more than A has, so nothing
        // is lost up to k = 32; beyond that, bits above the extra word are cut off. Flags stay
        // untouched.
        case 6: {
            Require(variant <= 1);
            allowed({0, 1});
            BigNumber r = A();
            if (variant == 0) {
                r.ShiftLeft(static_cast<int>(k));
                StoreResult(r, lenA + 1);
            } else {
                r.ShiftRight(static_cast<int>(k));
                StoreResult(r, lenA);
            }
            return uint64_t{4} * lenA + 9;
        }
        // Divides A by B; R receives the quotient in variant 0 and the remainder in variant 1. All
        // areas are checked before the first write, so a refused division leaves memory unchanged.
        case 7: {
            Require(variant <= 1);
            allowed({0});
            const BigNumber b = B();
            // The top word of B must be non-zero. That rules out a zero divisor and limits the
            // quotient to lenA - lenB + 1 words.
            Require(lenA >= lenB && static_cast<uint32_t>(b.length) == lenB);
            const uint32_t quotientWords = lenA - lenB + 1;
            const uint32_t resultWords = variant == 0 ? quotientWords : lenB;
            // A needs one word above its length, because remainder and quotient together fill lenA
            // + 1 words. With lenA 4 and lenB 2, words 0-1 take the remainder and words 2-4 the
            // quotient.
            const Area aArea = Operand(kA, aOffset, lenA + 1);
            const Area bArea = Operand(kB, bOffset, lenB);
            const uint32_t rOffset = rOffsetLow | ((crNibbles & 0x0F) << 8);
            const Area patternArea = Operand(kR, rOffset, 6);
            // Called for its bounds check alone; the result may be longer than the six pattern
            // words.
            Operand(kR, rOffset, resultWords);
            BigNumber remainder = A();
            BigNumber quotient;
            remainder.DivMod(b, &quotient);
            // The patterns go in first so that the results overwrite them where areas overlap. R
            // keeps the pattern in those of its six words that the result does not reach.
            Fill({aArea.bytes + 4 * lenA, 1}, kPattern);
            Fill(bArea, kPattern);
            Fill(patternArea, kPattern);
            StoreResult(variant == 0 ? quotient : remainder, resultWords);
            Store({aArea.bytes, lenB}, remainder);
            Store({aArea.bytes + 4 * lenB, quotientWords}, quotient);
            return uint64_t{lenA + 1} * 750 * quotientWords;
        }
        // Computes the inverse of B modulo A. For modulus 7 and B = 3, R becomes 5, the low half
        // of A and B become 1, and the upper half of A holds 7.
        case 8: {
            Require(variant == 0);
            allowed({0});
            const BigNumber modulus = A();
            BigNumber number = B();
            // The modulus must be odd with its top bit clear, B must have the same length, and B
            // must not be zero.
            Require(lenB == lenA && (WordOf(modulus, 0) & 1) && !(WordOf(modulus, lenA - 1) & 0x80000000u) &&
                    !number.IsZero());
            const Area aArea = Operand(kA, aOffset, 2 * lenA);
            const Area bArea = Operand(kB, bOffset, lenB);
            const Area cArea = Operand(kC, cOffset, lenA);
            const uint32_t rOffset = rOffsetLow | ((crNibbles & 0x0F) << 8);
            Operand(kR, rOffset, lenA);
            // The modulus is saved in the upper half of A's doubled area, since the lower half is
            // overwritten below.
            Store({aArea.bytes + 4 * lenA, lenA}, modulus);
            Fill(cArea, kPattern);
            const bool found = number.ModInverse(modulus);
            if (found) {
                StoreResult(number, lenA);
                Store({aArea.bytes, lenA}, BigNumber(1u));
                Store(bArea, BigNumber(1u));
            } else {
                // Without an inverse R holds only the pattern. StoreResult is not used here, so
                // wordCount is set by hand; A and B receive what ModInverse left in number.
                Fill(Operand(kR, rOffset, lenA), kPattern);
                wordCount = static_cast<uint16_t>(lenA);
                Store({aArea.bytes, lenA}, number);
                Store(bArea, number);
            }
            return uint64_t{lenA} * lenA * 1024;
        }
        default:
            throw ExecutionException(esCCPError);
    }
}

}  // namespace cardsim
