// The BigInt library (0xCF) of terminal programs: unsigned big-number arithmetic on numbers kept
// big-endian in string variables. Keeps no state. Argument errors set LibError 0x4F.. and store
// 0 (or what the table below says); no BigNumberException leaves a routine.
#include <algorithm>

#include "crypto/BigNumber.h"
#include "crypto/GFpElement.h"
#include "cryptolib/LibraryFrame.h"

using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

enum BigIntError : uint8_t {
    biZeroDivisor = 1,
    biResultTooLong = 2,  // set by StoreBigNumber
    biNegativeShift = 3,
    biNoInverse = 4,
    biEvenJacobiModulus = 6,
    biNoSquareRoot = 7,
};

void Fail(machine::TerminalMachine& m, uint8_t code) { SetLibError(m, lePrefixBigInt, code); }

enum class Bitwise { And, Or, Xor };

void BitwiseCombine(BigNumber& x, const BigNumber& y, Bitwise op) {
    const int shorter = std::min(x.length, y.length);
    const int longer = std::max(x.length, y.length);
    if (op == Bitwise::And) {
        for (int i = 0; i < shorter; ++i) x.words[i] &= y.words[i];
        x.length = shorter;
    } else {
        x.Grow(longer);
        for (int i = x.length; i < longer; ++i) x.words[i] = y.words[i];
        for (int i = 0; i < shorter; ++i) x.words[i] = op == Bitwise::Or ? x.words[i] | y.words[i] : x.words[i] ^ y.words[i];
        x.length = longer;
    }
    x.Normalise();
}

// The two-operand routines: x at SP-8 and y at SP-4, the result at SP-12 or, for the in-place
// sub-code, into x. Returns false (after setting LibError) when the result is to be 0.
using BinaryOperation = bool (*)(machine::TerminalMachine& m, BigNumber& x, const BigNumber& y);

void Binary(machine::TerminalMachine& m, bool inPlace, BinaryOperation op) {
    BigNumber x, y;
    GetBigNumber(m, 8, x);
    GetBigNumber(m, 4, y);
    if (!op(m, x, y)) x.SetValue(0);
    StoreBigNumber(m, x, inPlace ? 8 : 12);
}

bool Add(machine::TerminalMachine&, BigNumber& x, const BigNumber& y) {
    x.Add(y);
    return true;
}

bool Multiply(machine::TerminalMachine&, BigNumber& x, const BigNumber& y) {
    x.Multiply(y);
    return true;
}

bool Divide(machine::TerminalMachine& m, BigNumber& x, const BigNumber& y) {
    if (y.IsZero()) {
        Fail(m, biZeroDivisor);
        return false;
    }
    x.Divide(y);
    return true;
}

bool Remainder(machine::TerminalMachine& m, BigNumber& x, const BigNumber& y) {
    if (y.IsZero()) {
        Fail(m, biZeroDivisor);
        return false;
    }
    x.Mod(y);
    return true;
}

bool And(machine::TerminalMachine&, BigNumber& x, const BigNumber& y) {
    BitwiseCombine(x, y, Bitwise::And);
    return true;
}

bool Or(machine::TerminalMachine&, BigNumber& x, const BigNumber& y) {
    BitwiseCombine(x, y, Bitwise::Or);
    return true;
}

bool Xor(machine::TerminalMachine&, BigNumber& x, const BigNumber& y) {
    BitwiseCombine(x, y, Bitwise::Xor);
    return true;
}

bool Gcd(machine::TerminalMachine&, BigNumber& x, const BigNumber& y) {
    if (x.IsZero())
        x = y;
    else if (!y.IsZero())
        x.Gcd(y);
    return true;
}

// x^-1 mod m; without an inverse x becomes gcd(x mod m, m) and LibError 0x4F04 is set.
bool Inverse(machine::TerminalMachine& m, BigNumber& x, const BigNumber& modulus) {
    if (modulus.IsZero()) {
        Fail(m, biZeroDivisor);
        return false;
    }
    if (!x.ModInverse(modulus)) Fail(m, biNoInverse);
    return true;
}

bool SquareRoot(machine::TerminalMachine& m, BigNumber& x, const BigNumber& p) {
    if (p.IsZero()) {
        Fail(m, biZeroDivisor);
        return false;
    }
    GFpElement root(x, &p);
    root.Mod(p);
    if (!root.SquareRoot()) {
        Fail(m, biNoSquareRoot);
        return false;
    }
    x = root;
    return true;
}

void Compare(machine::TerminalMachine& m) {
    BigNumber x, y;
    GetBigNumber(m, 8, x);
    GetBigNumber(m, 4, y);
    SetIntegerSlot(m, 10, int16_t(x.Compare(y)));
}

// |x - y| with the sign Integer at SP-2: 0 when y <= x, -1 when y > x.
void Subtract(machine::TerminalMachine& m, bool inPlace) {
    BigNumber x, y;
    GetBigNumber(m, 10, x);
    GetBigNumber(m, 6, y);
    int16_t sign = 0;
    if (y.LessOrEqual(x)) {
        x.Subtract(y);
    } else {
        y.Subtract(x);
        x = std::move(y);
        sign = -1;
    }
    StoreBigNumber(m, x, inPlace ? 10 : 14);
    SetIntegerSlot(m, 2, sign);
}

// x := x div y, y := x mod y; a zero y leaves both 0.
void DivideWithRemainder(machine::TerminalMachine& m) {
    BigNumber x, y;
    GetBigNumber(m, 8, x);
    GetBigNumber(m, 4, y);
    BigNumber quotient;
    if (y.IsZero()) {
        Fail(m, biZeroDivisor);
        x.SetValue(0);
    } else {
        x.DivMod(y, &quotient);
    }
    // x now holds the remainder.
    StoreBigNumber(m, quotient, 8);
    StoreBigNumber(m, x, 4);
}

void Shift(machine::TerminalMachine& m, bool inPlace, bool left) {
    BigNumber x;
    GetBigNumber(m, 6, x);
    const int16_t n = GetIntegerSlot(m, 2);
    if (n < 0) {
        Fail(m, biNegativeShift);
        x.SetValue(0);
    } else if (left) {
        x.ShiftLeft(n);
    } else {
        x.ShiftRight(n);
    }
    StoreBigNumber(m, x, inPlace ? 6 : 10);
}

void ModularPower(machine::TerminalMachine& m, bool inPlace) {
    BigNumber x, e, modulus;
    GetBigNumber(m, 12, x);
    GetBigNumber(m, 8, e);
    GetBigNumber(m, 4, modulus);
    if (modulus.IsZero()) {
        Fail(m, biZeroDivisor);
        x.SetValue(0);
    } else {
        x.ModExp(e, modulus);
    }
    StoreBigNumber(m, x, inPlace ? 12 : 16);
}

void Jacobi(machine::TerminalMachine& m) {
    BigNumber x, n;
    GetBigNumber(m, 8, x);
    GetBigNumber(m, 4, n);
    int16_t symbol = 0;
    if (n.IsZero() || !n.TestBit(0))
        Fail(m, biEvenJacobiModulus);
    else
        symbol = int16_t(x.Jacobi(n));
    SetIntegerSlot(m, 10, symbol);
}

}  // namespace

void BigIntLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    // Paired sub-codes: the first of a pair writes a separate result variable, the second writes
    // back into x.
    switch (subCode) {
        case 1: Compare(m); return;
        case 2: case 3: Binary(m, subCode == 3, Add); return;
        case 4: case 5: Subtract(m, subCode == 5); return;
        case 6: case 7: Binary(m, subCode == 7, Multiply); return;
        case 8: case 9: Binary(m, subCode == 9, Divide); return;
        case 10: case 11: Binary(m, subCode == 11, Remainder); return;
        case 12: DivideWithRemainder(m); return;
        case 13: case 14: Shift(m, subCode == 14, true); return;
        case 15: case 16: Shift(m, subCode == 16, false); return;
        case 17: case 18: Binary(m, subCode == 18, And); return;
        case 19: case 20: Binary(m, subCode == 20, Or); return;
        case 21: case 22: Binary(m, subCode == 22, Xor); return;
        case 23: case 24: ModularPower(m, subCode == 24); return;
        case 25: case 26: Binary(m, subCode == 26, Gcd); return;
        case 27: case 28: Binary(m, subCode == 28, Inverse); return;
        case 29: case 30: Binary(m, subCode == 30, SquareRoot); return;
        case 31: Jacobi(m); return;
        default: m.RaisePCodeError(pcBadLibraryCall);
    }
}

}  // namespace crypto
