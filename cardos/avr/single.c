/* Single arithmetic of the P-code interpreter (COMPR ... SQRTR) and, at the end, the text of
   Singles (STRR$, VALR$). The arithmetic: IEEE 754 single precision, round to nearest even,
   subnormals kept. A number is unpacked into its sign, an exponent e and a 32-bit mantissa m whose
   top bit is set (value = m * 2^(e - 31); m = 0 for zero); results are rounded and packed by one
   routine, bits below the mantissa's 32 folded into its lowest bit. An operand of exponent field
   0xFF (infinity, not-a-number) is pcInvalidReal; a result too large becomes infinity, which the
   next instruction that reads it refuses; a zero result is +0. The unpacked operands lie in the
   head of the command buffer, which no run reads (heap.h). */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-gcse")
#include <stdint.h>

#include "cardos/avr/interp.h"
#include "cardos/avr/os.h"
#include "pcodeops.h"

#define SIGN             0x80000000UL
#define INFINITY_BITS    0x7F800000UL

struct __attribute__((may_alias)) unpacked {
    uint8_t negative;
    int16_t e;
    uint32_t m;
};
/* the left operand and the result; the right operand */
#define X (((struct unpacked*)apdu)[0])
#define Y (((struct unpacked*)apdu)[1])

static uint32_t single_at(uint8_t at)
{
    return (uint32_t)RAM(at) << 24 | (uint32_t)RAM(at + 1) << 16 | (uint16_t)(RAM(at + 2) << 8) | RAM(at + 3);
}

static void put_single(uint8_t at, uint32_t v)
{
    RAM(at) = (uint8_t)(v >> 24);
    RAM(at + 1) = (uint8_t)(v >> 16);
    RAM(at + 2) = (uint8_t)(v >> 8);
    RAM(at + 3) = (uint8_t)v;
}

/* m shifted up until its top bit is set, e down as far. */
static void normalise(struct unpacked* x)
{
    while (!(x->m & SIGN)) {
        x->m <<= 1;
        --x->e;
    }
}

/* *x := the Single at P-code RAM `at`. */
static void unpack(uint8_t at, struct unpacked* x)
{
    const uint32_t bits = single_at(at);
    const uint8_t field = (uint8_t)(bits >> 23);
    const uint32_t fraction = bits & 0x7FFFFFUL;
    if (field == 0xFF) pcode_fail(PC_INVALID_REAL);
    x->negative = (uint8_t)(bits >> 31);
    x->e = 0;
    x->m = 0;
    if (field == 0) {
        if (!fraction) return;
        x->m = fraction;
        x->e = -149 + 31;
        return normalise(x);
    }
    x->m = (fraction | 0x800000UL) << 8;
    x->e = (int16_t)(field - 127);
}

/* m shifted down n places, the bits shifted out folded into its lowest bit. */
static uint32_t shift_sticky(uint32_t m, uint16_t n)
{
    if (!n) return m;
    if (n > 31) return m != 0;
    return m >> n | ((m << (32 - n)) != 0);
}

/* Rounds X to nearest even and packs it; its m is 0 or has its top bit set. */
static uint32_t pack(void)
{
    if (!X.m) return 0;
    int16_t field = (int16_t)(X.e + 127);
    if (field >= 0xFF) return (X.negative ? SIGN : 0) | INFINITY_BITS;
    uint32_t m = X.m;
    if (field < 1) {
        m = shift_sticky(m, (uint16_t)(1 - field));
        field = 0;
    }
    const uint8_t rest = (uint8_t)m;
    uint32_t bits = (m >> 8) + (field ? (uint32_t)(field - 1) << 23 : 0);
    if (rest > 0x80 || (rest == 0x80 && (bits & 1))) ++bits;
    if (!bits) return 0;
    return (X.negative ? SIGN : 0) | bits;
}

/* ADDR, SUBR: X := the larger magnitude; the operands aligned one place below the top bit (room
   for a carry). */
__attribute__((noinline)) static void add(void)
{
    if (!Y.m) return;
    if (!X.m || Y.e > X.e || (Y.e == X.e && Y.m > X.m)) {
        for (uint8_t i = 0; i < sizeof(struct unpacked); ++i) {
            const uint8_t t = ((uint8_t*)&X)[i];
            ((uint8_t*)&X)[i] = ((uint8_t*)&Y)[i];
            ((uint8_t*)&Y)[i] = t;
        }
        if (!Y.m) return;
    }
    const uint32_t low = shift_sticky(Y.m >> 1, (uint16_t)(X.e - Y.e));
    X.m >>= 1;
    X.m = X.negative == Y.negative ? X.m + low : X.m - low;
    if (!X.m) return;
    ++X.e;
    normalise(&X);
}

/* MULR: the 48-bit product of the 24-bit mantissas from 16-bit pieces. */
__attribute__((noinline)) static void multiply(void)
{
    X.negative ^= Y.negative;
    if (!Y.m) X.m = 0;
    if (!X.m) return;
    const uint32_t x = X.m >> 8, y = Y.m >> 8;
    const uint16_t x0 = (uint16_t)x, y0 = (uint16_t)y;
    const uint8_t x1 = (uint8_t)(x >> 16), y1 = (uint8_t)(y >> 16);
    const uint32_t low = (uint32_t)x0 * y0, middle = (uint32_t)x1 * y0 + (uint32_t)x0 * y1;
    const uint32_t low32 = low + (middle << 16);
    const uint32_t high = (uint32_t)x1 * y1 + (middle >> 16) + (low32 < low);
    X.e = (int16_t)(X.e + Y.e + 1);
    X.m = high << 16 | low32 >> 16;
    uint16_t sticky = (uint16_t)low32;
    if (!(X.m & SIGN)) {
        X.m = X.m << 1 | (sticky >> 15);
        sticky <<= 1;
        --X.e;
    }
    X.m |= sticky != 0;
}

/* DIVR: 32 quotient bits of the 24-bit mantissas, the remainder folded in. */
__attribute__((noinline)) static void divide(void)
{
    if (!Y.m) pcode_fail(PC_DIVIDE_BY_ZERO);
    X.negative ^= Y.negative;
    if (!X.m) return;
    uint32_t r = X.m >> 8;
    const uint32_t d = Y.m >> 8;
    X.e = (int16_t)(X.e - Y.e);
    if (r < d) {
        r <<= 1;
        --X.e;
    }
    uint32_t q = 0;
    for (uint8_t i = 0; i < 32; ++i) {
        q <<= 1;
        if (r >= d) {
            r -= d;
            q |= 1;
        }
        r <<= 1;
    }
    X.m = q | (r != 0);
}

/* SQRTR: the integer root of the 24-bit mantissa (times 2 for an odd exponent) times 2^32, two
   radicand bits a step; a remainder left is folded in. */
__attribute__((noinline)) static void square_root(void)
{
    if (!X.m) return;
    if (X.negative) pcode_fail(PC_NEGATIVE_SQRT);
    uint32_t radicand = X.m >> 8;
    int16_t e = (int16_t)(X.e - 23);
    if (e & 1) {
        radicand <<= 1;
        --e;
    }
    uint32_t r = 0, q = 0;
    for (uint8_t i = 0; i < 29; ++i) {
        r = r << 2 | (i < 13 ? (radicand >> (24 - 2 * i)) & 3 : 0);
        const uint32_t trial = q << 2 | 1;
        q <<= 1;
        if (r >= trial) {
            r -= trial;
            q |= 1;
        }
    }
    X.m = q; /* value = q * 2^(e / 2 - 16) */
    X.e = (int16_t)(e / 2 + 15);
    normalise(&X);
    X.m |= r != 0;
}

/* CVTRL: the magnitude truncated, plus one when the fraction is more than one half (2.5 gives 2),
   negated for a negative Single; beyond the Long range the low 32 bits of that stand and the
   overflow check follows. */
__attribute__((noinline)) static void to_long(uint8_t at)
{
    unpack(at, &X);
#define x X
    uint32_t value = 0;
    uint8_t overflowed = 0;
    if (x.e >= 32) {
        overflowed = 1;
        if (x.e < 63) value = x.m << (x.e - 31);
    } else if (x.e >= -1) {
        const uint8_t shift = (uint8_t)(31 - x.e);
        value = shift < 32 ? x.m >> shift : 0;
        const uint32_t fraction = shift ? x.m << (32 - shift) : 0;
        if ((fraction & SIGN) && (fraction << 1)) ++value;
        overflowed = value > (x.negative ? SIGN : SIGN - 1);
    }
    put_single(at, x.negative ? -value : value);
#undef x
    if (overflowed && !(run_flags & AVR_RUN_NO_OVCHECK)) pcode_fail(PC_OVERFLOW);
}

/* COMPR: -0 and 0 equal; otherwise by the bits, a negative pattern the smaller the larger its
   magnitude. The Integer 1, 0 or -1 and the Integer 0 in the place of the operands. */
__attribute__((noinline)) static void compare(uint8_t at)
{
    int32_t key[2];
    for (uint8_t k = 0; k < 2; ++k) {
        const uint32_t bits = single_at((uint8_t)(at + 4 * k));
        key[k] = (bits & SIGN) ? -(int32_t)(bits & ~SIGN) : (int32_t)bits;
    }
    const uint16_t result = key[0] < key[1] ? 0xFFFF : key[0] > key[1] ? 1 : 0;
    put_single(at, (uint32_t)result << 16);
}

void single_operation(uint8_t op)
{
    uint8_t at = (uint8_t)(REG_SP - 4);
    switch (op) {
    case OP_COMPR:
        REG_SP = at;
        return compare((uint8_t)(at - 4));
    case OP_ABSR: return put_single(at, single_at(at) & ~SIGN);
    case OP_CVTRL:
    case OP_CVTRW: return to_long(at);
    case OP_CVTWR: {
        at = (uint8_t)(REG_SP - 2);
        if ((uint16_t)(at + 4) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
        REG_SP = (uint8_t)(at + 4);
        put_single(at, (uint32_t)(int32_t)(int16_t)(RAM(at) << 8 | RAM(at + 1)));
    }
        /* fall through */
    case OP_CVTLR: {
        const uint32_t v = single_at(at);
        X.negative = (uint8_t)(v >> 31);
        X.e = 31;
        X.m = (v & SIGN) ? -v : v;
        if (X.m) normalise(&X);
        break;
    }
    case OP_NEGR:
        unpack(at, &X);
        X.negative ^= 1;
        break;
    case OP_SQRTR:
        unpack(at, &X);
        square_root();
        break;
    default: /* ADDR, SUBR, MULR, DIVR: the right operand popped */
        REG_SP = at;
        at = (uint8_t)(at - 4);
        unpack(at, &X);
        unpack((uint8_t)(at + 4), &Y);
        if (op == OP_SUBR) Y.negative ^= 1;
        if (op == OP_MULR)
            multiply();
        else if (op == OP_DIVR)
            divide();
        else
            add();
    }
    put_single(at, pack());
}

/* ---- STRR$: the text of a Single as the terminal prints it ("%#.7G" with its rules): seven
   significant digits rounded to nearest even from the exact value; the fixed form for a decimal
   exponent x of the rounded value from -2 to 6 (6 - x decimals, no point for none), else
   d.ddddddEx. The exact value is worked out in NUM (23 bytes, big-endian, in the command buffer):
   an integer divided by 10 until below 10^8, or an integer part (the first 4 bytes) and a 152-bit
   fraction multiplied by 10 until the integer part has 8 digits. */
#define NUM_BYTES 23
#define NUM (apdu + 2 * sizeof(struct unpacked))

/* NUM := NUM * 10 (the bytes from `first` on); the carry out of the first byte. */
static uint8_t num_times_10(uint8_t first)
{
    uint8_t carry = 0;
    for (uint8_t i = NUM_BYTES; i-- > first;) {
        const uint16_t t = (uint16_t)(NUM[i] * 10 + carry);
        NUM[i] = (uint8_t)t;
        carry = (uint8_t)(t >> 8);
    }
    return carry;
}

/* NUM := NUM / 10; the remainder. */
static uint8_t num_by_10(void)
{
    uint8_t rest = 0;
    for (uint8_t i = 0; i < NUM_BYTES; ++i) {
        const uint16_t t = (uint16_t)(rest << 8 | NUM[i]);
        NUM[i] = (uint8_t)(t / 10);
        rest = (uint8_t)(t % 10);
    }
    return rest;
}

/* The big-endian word of 4 bytes at NUM + i. */
static uint32_t num_long(uint8_t i)
{
    return (uint32_t)NUM[i] << 24 | (uint32_t)NUM[i + 1] << 16 | (uint16_t)(NUM[i + 2] << 8) | NUM[i + 3];
}

uint8_t single_text(uint8_t to)
{
    const uint32_t bits = single_at(to);
    const uint8_t field = (uint8_t)(bits >> 23);
    if (field == 0xFF) pcode_fail(PC_INVALID_REAL);
    uint32_t m = bits & 0x7FFFFFUL;
    int16_t e2 = -149;
    if (field) {
        m |= 0x800000UL;
        e2 = (int16_t)(field - 150);
    }
    uint32_t q = 0;
    int8_t x = 0; /* the decimal exponent of q's last digit, then of the text's first */
    uint8_t sticky = 0;
    if (m) {
        /* m placed s bits up: an integer (e2 >= 0) or a fixed point behind the first 4 bytes */
        const uint8_t s = (uint8_t)(e2 >= 0 ? e2 : 152 + e2);
        for (uint8_t i = 0; i < NUM_BYTES; ++i) NUM[i] = 0;
        const uint32_t shifted = m << (s & 7);
        const uint8_t last = (uint8_t)(NUM_BYTES - 1 - s / 8);
        NUM[last] = (uint8_t)shifted;
        NUM[last - 1] = (uint8_t)(shifted >> 8);
        NUM[last - 2] = (uint8_t)(shifted >> 16);
        NUM[last - 3] = (uint8_t)(shifted >> 24);
        if (e2 >= 0) {
            for (;;) {
                uint8_t high = 0;
                for (uint8_t i = 0; i < NUM_BYTES - 4; ++i) high |= NUM[i];
                if (!high && num_long(NUM_BYTES - 4) < 100000000UL) break;
                sticky |= num_by_10();
                ++x;
            }
            q = num_long(NUM_BYTES - 4);
            for (uint8_t i = 0; i < NUM_BYTES; ++i) NUM[i] = 0;
        } else {
            q = num_long(0);
            for (uint8_t i = 0; i < 4; ++i) NUM[i] = 0;
        }
        while (q < 10000000UL) {
            q = q * 10 + num_times_10(4);
            --x;
        }
        for (uint8_t i = 4; i < NUM_BYTES; ++i) sticky |= NUM[i];
        /* seven digits, to nearest even on the eighth and the rest */
        const uint8_t eighth = (uint8_t)(q % 10);
        q /= 10;
        if (eighth > 5 || (eighth == 5 && (sticky || (q & 1)))) ++q;
        x = (int8_t)(x + 7);
        if (q == 10000000UL) {
            q = 1000000UL;
            ++x;
        }
    }
    char digits[7];
    for (uint8_t i = 7; i--;) {
        digits[i] = (char)('0' + q % 10);
        q /= 10;
    }
    const uint8_t start = to;
    if (m && (bits & SIGN)) RAM(to++) = '-';
    const uint8_t fixed = x >= -2 && x <= 6;
    uint8_t point = fixed ? (uint8_t)(x >= 0 ? x + 1 : 1) : 1; /* digits before the point */
    if (fixed && x < 0) {
        RAM(to++) = '0';
        RAM(to++) = '.';
        if (x == -2) RAM(to++) = '0';
        point = 0;
    }
    for (uint8_t i = 0; i < 7; ++i) {
        if (i == point && point) RAM(to++) = '.';
        RAM(to++) = (uint8_t)digits[i];
    }
    if (!fixed) {
        RAM(to++) = 'E';
        uint8_t e = (uint8_t)x;
        if (x < 0) {
            RAM(to++) = '-';
            e = (uint8_t)-x;
        }
        if (e >= 10) RAM(to++) = (uint8_t)('0' + e / 10);
        RAM(to++) = (uint8_t)('0' + e % 10);
    }
    return (uint8_t)(to - start);
}

/* ---- VALR$: pops a string, pushes the Single at the start of its text (rounded to nearest even)
   and the count of the characters that form a number as a Byte. White space (blank, TAB to CR),
   a sign, digits with one point, an exponent "e" or "E" with a sign and digits; the count stays 0
   with a sign in front, a "+" in the exponent or an exponent without digits. The first 38
   significant digits make the integer X (NUM, 16 bytes), the later ones a sticky flag and the
   decimal exponent E10; the value is X * 2^B2 * 10^E10. Each power of ten above is X * 5 (beyond
   128 bits the value is infinite), each one below X / 5 after shifting X to its top bit (the
   remainders set the sticky flag); the top 24 bits, or fewer for a subnormal, are rounded to nearest
   even with the bits below and the sticky flag. */
#define X_BYTES 16

/* X := X * factor + add; the byte carried out. */
static uint8_t x_times(uint8_t factor, uint8_t add)
{
    uint8_t carry = add;
    for (uint8_t i = X_BYTES; i--;) {
        const uint16_t t = (uint16_t)(NUM[i] * factor + carry);
        NUM[i] = (uint8_t)t;
        carry = (uint8_t)(t >> 8);
    }
    return carry;
}

/* X shifted up to its top bit; how far. */
static uint8_t x_normalise(void)
{
    uint8_t shifts = 0;
    while (!(NUM[0] & 0x80)) {
        uint8_t carry = 0;
        for (uint8_t i = X_BYTES; i--;) {
            const uint8_t b = NUM[i];
            NUM[i] = (uint8_t)(b << 1 | carry);
            carry = b >> 7;
        }
        ++shifts;
    }
    return shifts;
}

/* Placed in the room below the reset entry. */
__attribute__((section(".text.low"))) void single_value(void)
{
    const struct text t = pop_string();
    const uint8_t sp = REG_SP;
    if ((uint16_t)(sp + 5) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
    for (uint8_t i = 0; i < X_BYTES; ++i) NUM[i] = 0;
    uint8_t read = 0, count = 0, negative = 0, no_count = 0, point = 0, seen = 0, sticky = 0, digits = 0;
    int16_t e10 = 0, b2 = 0;
#define PEEK() (read < t.length ? memory_byte((uint16_t)(t.at + read)) : 0)
    uint8_t c = PEEK();
    while (c == ' ' || (c >= 9 && c <= 13)) {
        ++read;
        c = PEEK();
    }
    if (c == '-' || c == '+') {
        negative = c == '-';
        no_count = 1;
        ++read;
    }
    for (;; ++read) {
        c = PEEK();
        if (c == '.') {
            if (point) break;
            point = 1;
            continue;
        }
        const uint8_t digit = (uint8_t)(c - '0');
        if (digit >= 10) break;
        seen = 1;
        if (digits >= 38) {
            if (digit) sticky = 1;
            if (!point) ++e10;
            continue;
        }
        if (digit || digits) {
            ++digits;
            x_times(10, digit);
        }
        if (point) --e10;
    }
    uint32_t bits = 0;
    if (seen) {
        count = read;
        if ((PEEK() | 0x20) == 'e') {
            count = 0;
            ++read;
            c = PEEK();
            const uint8_t minus = c == '-';
            if (c == '+') no_count = 1;
            if (minus || c == '+') ++read;
            uint16_t exponent = 0;
            for (; (uint8_t)(PEEK() - '0') < 10; ++read) {
                if (exponent < 0x0C00) exponent = (uint16_t)(exponent * 10 + (PEEK() - '0'));
                count = (uint8_t)(read + 1);
            }
            e10 = (int16_t)(minus ? e10 - exponent : e10 + exponent);
        }
        if (no_count) count = 0;
        uint8_t nonzero = 0;
        for (uint8_t i = 0; i < X_BYTES; ++i) nonzero |= NUM[i];
        if (nonzero) {
            if (e10 < -84) goto result;
            bits = INFINITY_BITS;
            if (e10 >= 40) goto signed_result;
            for (; e10 > 0; --e10, ++b2)
                if (x_times(5, 0)) goto signed_result;
            for (; e10 < 0; ++e10) {
                b2 = (int16_t)(b2 - x_normalise() - 1);
                uint8_t rest = 0;
                for (uint8_t i = 0; i < X_BYTES; ++i) {
                    const uint16_t v = (uint16_t)(rest << 8 | NUM[i]);
                    NUM[i] = (uint8_t)(v / 5);
                    rest = (uint8_t)(v % 5);
                }
                if (rest) sticky = 1;
            }
            b2 = (int16_t)(b2 - x_normalise());
            /* the bits kept: 24, or fewer for a subnormal (the value is X * 2^b2, X's top bit 127) */
            const int16_t kept_below = (int16_t)(b2 + 277);
            bits = 0;
            if (kept_below < 0) goto result;
            uint8_t kept = 24;
            uint32_t field = 0;
            if (kept_below < 24) {
                kept = (uint8_t)kept_below;
            } else {
                bits = INFINITY_BITS;
                if (b2 > 0) goto signed_result;
                field = (uint32_t)(b2 + 253);
            }
            uint8_t round = 0;
            for (uint8_t n = (uint8_t)(128 - kept); n; --n) {
                sticky |= round;
                round = NUM[X_BYTES - 1] & 1;
                uint8_t carry = 0;
                for (uint8_t i = 0; i < X_BYTES; ++i) {
                    const uint8_t b = NUM[i];
                    NUM[i] = (uint8_t)(b >> 1 | carry << 7);
                    carry = b & 1;
                }
            }
            bits = (uint32_t)NUM[13] << 16 | (uint16_t)(NUM[14] << 8) | NUM[15];
            if (round && (sticky || (bits & 1))) ++bits;
            bits += field << 23;
            if (bits >= INFINITY_BITS) bits = INFINITY_BITS;
            if (!bits) goto result;
        }
    }
signed_result:
    if (bits && negative) bits |= SIGN;
result:
#undef PEEK
    put_single(sp, bits);
    RAM(sp + 4) = count;
    REG_SP = (uint8_t)(sp + 5);
}
