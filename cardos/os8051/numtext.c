/* Number text of card programs: STRL$ and HEX$ (a Long as decimal or hexadecimal text into a
 * string), VALL$ and VALHL$ (the Long at the start of a text, then the count of characters read
 * as a Byte). The text of a Long is built in the bytes of the popped operands and the extra
 * stack that the compiler sizes for these instructions (11 bytes: "-2147483648"). */
#include "heap.h"

#pragma codeseg OSCODE
#pragma constseg OSCODE

#define PC_OVERFLOW     10
#define PC_STACK_OVERFLOW 1
#define VALUE           pcode_work      /* the Long, big-endian bytes */
#define TEXT_END        11              /* the text ends 11 bytes above the popped operands */
#define DIGIT           pcode_count
#define REST            pcode_signs

/* Pops a destination reference and then a Long into VALUE; the text will be built downward from
 * REG_SP + TEXT_END (str_a: its first byte, str_a_len: its length). */
static void pop_operands(void)
{
    uint8_t i;
    pop_ref();
    str_d = str_a;
    str_d_len = str_a_len;
    REG_SP -= 4;
    for (i = 0; i != 4; ++i)
        VALUE[i] = RAM(REG_SP + i);
    str_a = REG_SP + TEXT_END;
    str_a_len = 0;
    str_b_len = 0;
    str_mode = 0;
}

static void put_char(uint8_t c)
{
    --str_a;
    ++str_a_len;
    RAM(str_a) = c;
}

static uint8_t value_is_zero(void)
{
    if (VALUE[0] | VALUE[1] | VALUE[2] | VALUE[3])
        return 0;
    return 1;
}

/* VALUE := -VALUE. */
static void negate_value(void)
{
    uint8_t i, b;
    REST = 1;
    for (i = 4; i--;) {
        b = ~VALUE[i] + REST;
        if (b)
            REST = 0;
        VALUE[i] = b;
    }
}

/* REST (at most 159) := REST mod 10; returns REST / 10. */
static uint8_t divide_by_10(void)
{
    uint8_t q = 0;
    while (REST >= 10) {
        REST -= 10;
        ++q;
    }
    return q;
}

/* STRL$: pops the destination, then a Long; its decimal text follows (store_string). */
void str_long(void)
{
    uint8_t i, b, negative;
    pop_operands();
    negative = VALUE[0] & 0x80;
    if (negative)
        negate_value();     /* the magnitude, as an unsigned number */
    do {
        /* VALUE := VALUE / 10 nibble by nibble; the remainder is the next digit */
        REST = 0;
        for (i = 0; i != 4; ++i) {
            b = VALUE[i];
            REST = (REST << 4) | (b >> 4);
            b = (uint8_t)(divide_by_10() << 4) | (b & 0x0F);
            REST = (REST << 4) | (b & 0x0F);
            VALUE[i] = (b & 0xF0) | divide_by_10();
        }
        put_char('0' + REST);
    } while (!value_is_zero());
    if (negative)
        put_char('-');
}

/* HEX$: pops the destination, then a Long; its hexadecimal text (upper-case digits, no leading
 * zeros, a negative value as its 32-bit two's complement) follows. */
void str_hex(void)
{
    uint8_t i;
    pop_operands();
    do {
        DIGIT = VALUE[3] & 0x0F;
        put_char(DIGIT < 10 ? '0' + DIGIT : 'A' - 10 + DIGIT);
        for (i = 3; i; --i)
            VALUE[i] = (VALUE[i] >> 4) | (VALUE[i - 1] << 4);
        VALUE[0] >>= 4;
    } while (!value_is_zero());
}

/* VALUE := VALUE * 2 + the bit (the carry out is lost, as in 32-bit arithmetic). */
static void double_value(uint8_t bit)
{
    uint8_t i, b;
    for (i = 4; i--;) {
        b = VALUE[i];
        VALUE[i] = (b << 1) | bit;
        bit = b >> 7;
    }
}

/* VALUE := VALUE + the byte d, or + the 4 big-endian bytes at REG_SP. */
static void add_digit(uint8_t d)
{
    uint8_t i;
    for (i = 4; i-- && d;) {
        VALUE[i] += d;
        d = VALUE[i] < d;
    }
}

static void add_twice(void)
{
    heap_word = 0;
    for (mem_count = 4; mem_count--;) {
        heap_word += (uint16_t)VALUE[mem_count] + RAM(REG_SP + mem_count);
        VALUE[mem_count] = (uint8_t)heap_word;
        heap_word >>= 8;
    }
}

/* Whether VALUE is greater than 214748364 (0x0CCCCCCC). */
static uint8_t above_decimal_limit(void)
{
    uint8_t i;
    if (VALUE[0] != 0x0C)
        return VALUE[0] > 0x0C;
    for (i = 1; i != 4; ++i)
        if (VALUE[i] != 0xCC)
            return VALUE[i] > 0xCC;
    return 0;
}

/* VALL$, VALHL$: pop a string; push the Long that its text starts with (after spaces and minus
 * signs, each of which negates) and the count of the characters read as a Byte. A value beyond
 * the Long range is pcOverflow, raised after the push. Decimal: overflow once a digit arrives
 * while the value exceeds 214748364, or when the magnitude exceeds 2^31 - 1 (2^31 when
 * negative). Hexadecimal: once a digit arrives at 0x10000000 or more; a positive value may use
 * all 32 bits, a negative one at most 0x80000000. The result's 5 bytes also hold twice the value
 * while a decimal digit is added. */
#define hex         str_fill    /* work bytes that no call below changes: the C compiler would */
#define i           str_b_len   /* otherwise reserve storage for these locals */
#define negative    str_d_len
#define overflow    str_mode
static void parse_number(void)
{
    uint8_t c;
    i = negative = overflow = 0;
    pop_string();
    if ((uint8_t)(REG_SP + 5) >= stack_guard || (uint8_t)(REG_SP + 5) < REG_SP)
        pcode_error(PC_STACK_OVERFLOW);
    VALUE[0] = VALUE[1] = VALUE[2] = VALUE[3] = 0;
    for (; i != str_a_len; ++i) {
        c = XB(str_a + i);
        if (c == '-')
            negative ^= 1;
        else if (c != ' ')
            break;
    }
    for (; i != str_a_len; ++i) {
        c = XB(str_a + i);
        if (c >= '0' && c <= '9') {
            c -= '0';
        } else {
            c |= 0x20;
            if (!hex || c < 'a' || c > 'f')
                break;
            c -= 'a' - 10;
        }
        if (hex) {
            if (VALUE[0] >= 0x10)
                overflow = 1;
            double_value(0);
            double_value(0);
            double_value(0);
            double_value(0);
        } else {
            if (above_decimal_limit())
                overflow = 1;
            double_value(0);
            RAM(REG_SP) = VALUE[0];
            RAM(REG_SP + 1) = VALUE[1];
            RAM(REG_SP + 2) = VALUE[2];
            RAM(REG_SP + 3) = VALUE[3];
            double_value(0);
            double_value(0);
            add_twice();
        }
        add_digit(c);
    }
    if (negative) {
        if (VALUE[0] > 0x80 || (VALUE[0] == 0x80 && (VALUE[1] | VALUE[2] | VALUE[3])))
            overflow = 1;
        negate_value();
    } else if (!hex && (VALUE[0] & 0x80)) {
        overflow = 1;
    }
    RAM(REG_SP) = VALUE[0];
    RAM(REG_SP + 1) = VALUE[1];
    RAM(REG_SP + 2) = VALUE[2];
    RAM(REG_SP + 3) = VALUE[3];
    RAM(REG_SP + 4) = i;
    REG_SP += 5;
    if (overflow)
        pcode_error(PC_OVERFLOW);
}
#undef hex
#undef i
#undef negative
#undef overflow

void str_val(void)
{
    str_fill = 0;
    parse_number();
}

void str_valh(void)
{
    str_fill = 1;
    parse_number();
}
