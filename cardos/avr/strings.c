/* The string instructions that store text (COPY$, UCASE$, LCASE$, ADD$, STRING$, STRL$, HEX$, STRR$:
   their operands popped, then one store), FREE$, and the String parameters of commands.

   A string reference on the P-code stack is 3 bytes: the length byte, then the big-endian
   address; the length 0xFF marks a dynamic string variable (heap.c). A store puts the left text
   followed by the right one (cut to the longest string) into a fixed-length destination (zeros
   behind) or into a dynamic variable, whose new block comes from the RAM heap when the variable
   lies in RAM or in a temporary EEPROM block (a temporary EEPROM block when the RAM heap has no
   room), else from the EEPROM heap. Moves work as a whole on overlapping ranges: the bytes go
   through the answer buffer (heap.h). */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-ivopts")
#include <stdint.h>

#include "cardos/avr/fs.h"
#include "cardos/avr/heap.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/interp.h"
#include "cardos/avr/os.h"
#include "pcodeops.h"

#define DYNAMIC 0xFF
#define LONGEST_STRING 254

enum { MODE_COPY, MODE_UPPER, MODE_LOWER, MODE_FILL };

/* The operands of a store: left text a, right text b, the destination d (its length DYNAMIC for a
   variable, its address 0 for none), the move's mode and fill byte. */
#define a (WORK->a)
#define b (WORK->b)
#define d (WORK->d)
#define mode (WORK->mode)
#define fill (WORK->fill)

/* Moves count bytes from src to dst (RAM below 0x100, else EEPROM by its pages) by the mode: a
   copy; upper or lower case (a zero byte makes the rest a plain copy); the fill byte. */
static void move_bytes(uint16_t dst, uint16_t src, uint8_t count)
{
    if (!count) return;
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t c = fill;
        if (mode != MODE_FILL) {
            c = memory_byte((uint16_t)(src + i));
            if (!c) mode = MODE_COPY;
            /* a-z for upper case, A-Z for lower */
            if (mode && (uint8_t)(c - (mode == MODE_UPPER ? 'a' : 'A')) < 26) c ^= 0x20;
        }
        MOVE_BUFFER[i] = c;
    }
    if (dst >> 8) {
        ee_write(dst, MOVE_BUFFER, count);
        return;
    }
    for (uint8_t i = 0; i < count; ++i) RAM(dst + i) = MOVE_BUFFER[i];
}

void fill_memory(uint16_t at, uint16_t n, uint8_t value)
{
    mode = MODE_FILL;
    fill = value;
    while (n) {
        const uint8_t piece = n > 255 ? 255 : (uint8_t)n;
        move_bytes(at, 0, piece);
        at = (uint16_t)(at + piece);
        n = (uint16_t)(n - piece);
    }
}

/* Whether the text s overlaps the count bytes at dst (both not empty). */
static uint8_t overlaps(const struct text* s, uint16_t dst, uint8_t count)
{
    if (!count || !s->length) return 0;
    const uint16_t x = (uint16_t)(dst - s->at);
    return x < s->length || (uint16_t)-x < count;
}

/* Pops a reference as it stands. */
static struct text pop_reference(void)
{
    const uint8_t at = (uint8_t)(REG_SP - 3);
    REG_SP = at;
    struct text t = {(uint16_t)(RAM(at + 1) << 8 | RAM(at + 2)), RAM(at)};
    return t;
}

static uint16_t variable_value(void) { return memory_word(d.at); }

/* The block of the variable d freed, the variable := 0. */
static inline __attribute__((always_inline)) void free_variable(void)
{
    free_string(variable_value());
    write_word(d.at, 0);
}

/* A new block for a then b into the variable d; `own`: a source lies in the old block, freed
   after the copy. */
static void store_new(uint8_t own)
{
    const uint8_t total = (uint8_t)(a.length + b.length);
    uint16_t block = 0;
    if (total) {
        if ((d.at >> 8) && !in_temporary_block(d.at)) {
            block = alloc_eeprom(total);
        } else {
            block = alloc_ram(total);
            if (!block) block = alloc_eeprom(TEMPORARY_BLOCK | total);
        }
        if (!block) {
            /* no room: the old value goes as well */
            if (own) free_variable();
            pcode_fail(PC_OUT_OF_MEMORY);
        }
        move_bytes((uint16_t)(block + 1), a.at, a.length);
        move_bytes((uint16_t)(block + 1 + a.length), b.at, b.length);
    }
    if (!own) return write_word(d.at, block);
    const uint16_t old = variable_value();
    write_word(d.at, block);
    free_string(old);
}

static void store_dynamic(void)
{
    check_address(d.at, 2);
    const uint16_t old = variable_value();
    if (old) {
        check_address(old, 1);
        const uint8_t count = (uint8_t)(memory_byte(old) + 1); /* the length byte and the text */
        if (overlaps(&a, old, count) || overlaps(&b, old, count)) return store_new(1);
    }
    free_variable();
    store_new(0);
}

/* A fixed-length destination of d.length bytes: the first bytes of a followed by b, zeros after
   them. Of the two pieces the one whose writing cannot touch the source of the other goes first,
   so that a string may be built from parts of its own destination. */
static void store_fixed(void)
{
    if (d.length) check_address(d.at, d.length);
    const uint8_t left = a.length < d.length ? a.length : d.length;
    const uint8_t room = (uint8_t)(d.length - left);
    const uint8_t right = b.length < room ? b.length : room;
    const uint8_t right_first = overlaps(&b, d.at, left);
    if (right_first) move_bytes((uint16_t)(d.at + left), b.at, right);
    move_bytes(d.at, a.at, left);
    if (!right_first) move_bytes((uint16_t)(d.at + left), b.at, right);
    mode = MODE_FILL;
    fill = 0;
    move_bytes((uint16_t)(d.at + left + right), 0, (uint8_t)(room - right));
}

static void store_string(void)
{
    if (a.length > LONGEST_STRING) a.length = LONGEST_STRING;
    if (a.length + b.length > LONGEST_STRING) b.length = (uint8_t)(LONGEST_STRING - a.length);
    if (!d.at) return;
    if (d.length == DYNAMIC) return store_dynamic();
    store_fixed();
}

/* The destination d := the reference at `ref`. */
static void destination(uint8_t ref)
{
    d.length = RAM(ref);
    d.at = (uint16_t)(RAM(ref + 1) << 8 | RAM(ref + 2));
}

#if AVR_FS_PROGRAM_CALLS
void store_text(uint8_t ref, uint16_t at, uint8_t length)
{
    destination(ref);
    a.at = at;
    a.length = length;
    string_store(OP_SYSTEM);
}
#endif

void store_result(uint8_t ref, const uint8_t* result)
{
    destination(ref); /* before the bytes, which may reach the reference */
    const uint8_t sp = REG_SP;
    for (uint8_t i = 0; i < 8; ++i) RAM(sp + i) = result[i];
    a.at = sp;
    a.length = 8;
    string_store(OP_SYSTEM);
}

/* STRL$ (the decimal digits, a minus sign in front of a negative value) and HEX$ (the 32 bits in
   upper-case hexadecimal) of the popped Long: the text built downward from 11 bytes above the
   popped operands, in the extra stack that the compiler sizes for these instructions. */
static void number_text(uint8_t op)
{
    const uint8_t at = (uint8_t)(REG_SP - 4);
    REG_SP = at;
    uint32_t value = (uint32_t)RAM(at) << 24 | (uint32_t)RAM(at + 1) << 16 | (uint16_t)(RAM(at + 2) << 8) | RAM(at + 3);
    const uint8_t base = op == OP_HEX_S ? 16 : 10;
    const uint8_t negative = op == OP_STRL_S && (value & 0x80000000UL);
    if (negative) value = -value;
    uint8_t to = (uint8_t)(at + 11);
    do {
        const uint8_t digit = (uint8_t)(value % base);
        value /= base;
        RAM(--to) = (uint8_t)(digit < 10 ? '0' + digit : 'A' - 10 + digit);
    } while (value);
    if (negative) RAM(--to) = '-';
    a.at = to;
    a.length = (uint8_t)(at + 11 - to);
}

void string_store(uint8_t op)
{
    b.length = 0;
    mode = MODE_COPY;
    if (op == OP_FREE_S) {
        const uint8_t at = (uint8_t)(REG_SP - 2);
        REG_SP = at;
        d.at = (uint16_t)(RAM(at) << 8 | RAM(at + 1));
        check_address(d.at, 2);
        return free_variable();
    }
    /* OP_SYSTEM: the result of a system call, its operands set (store_result) */
    if (op != OP_SYSTEM) {
        d = pop_reference();
        a = d;
        switch (op) {
        case OP_STRING_S: {
            const uint8_t at = (uint8_t)(REG_SP - 1);
            REG_SP = at;
            fill = RAM(at);
            a.length = pop_count();
            mode = MODE_FILL;
            break;
        }
        case OP_STRL_S:
        case OP_HEX_S: number_text(op); break;
        case OP_STRR_S: {
            /* the text in the popped bytes and the extra stack above them */
            const uint8_t at = (uint8_t)(REG_SP - 4);
            REG_SP = at;
            a.at = at;
            a.length = single_text(at);
            break;
        }
        case OP_ADD_S:
            b = pop_string();
            a = pop_string();
            break;
        default: /* COPY$, UCASE$, LCASE$ */
            if (op == OP_UCASE_S) mode = MODE_UPPER;
            if (op == OP_LCASE_S) mode = MODE_LOWER;
            a = pop_string();
        }
    }
    store_string();
}

/* ---- String parameters: the variable is the last 2 of the n parameter bytes, f bytes precede
   it. */

void string_parameter_in(uint8_t parameter_byte, uint8_t lc)
{
    const uint8_t f = (uint8_t)((parameter_byte & 0x7F) - 2);
    const uint8_t variable = (uint8_t)(AVR_PROGRAM_RAM + f);
    a.at = variable;
    a.length = lc > f ? (uint8_t)(lc - f) : 0;
    d.at = variable;
    d.length = DYNAMIC;
    b.length = 0;
    mode = MODE_COPY;
    store_new(0);
}

uint16_t string_parameter_out(uint8_t parameter_byte, uint16_t response_length, uint8_t has_le)
{
    const uint8_t f = (uint8_t)((parameter_byte & 0x7F) - 2);
    const uint8_t variable = (uint8_t)(AVR_PROGRAM_RAM + f);
    const struct text t = text_of((struct text){variable, DYNAMIC});
    uint16_t n = response_length;
    for (uint8_t i = 0; i < n; ++i) resp[i] = RAM(AVR_PROGRAM_RAM + i);
    if (has_le && response_length >= f) {
        /* (the answer buffer holds 256 bytes) */
        uint8_t length = t.length;
        if (f + length > 256) length = (uint8_t)(256 - f);
        for (uint8_t i = 0; i < length; ++i) resp[f + i] = memory_byte((uint16_t)(t.at + i));
        n = (uint16_t)(f + length);
    }
    free_string(memory_word(variable));
    return n;
}
