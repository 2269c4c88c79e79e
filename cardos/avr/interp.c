/* The P-code interpreter: fetch (entry.S, at the card debugger's fetch address), dispatch by the
   opcode names generated from the instruction table (pcodeops.h), and the instructions.

   The registers PC, FP and SP live in the card program's RAM, current whenever the chip stands at
   the fetch. Stack values are big-endian; SP is one past the top byte; a push that would reach
   the stack guard fails with pcStackOverflow, pops are not checked. Loads and stores by 16-bit
   address reach RAM 0x00-0xFF and the card's EEPROM 0x8000-0x9FFF; anything else is
   pcInvalidAddress. Overflows leave the wrapped result and fail with pcOverflow unless the
   program has switched the check off. A failing instruction leaves the PC on its opcode
   (pcode_fail). What this card does not build yet fails with pcNotImplemented. */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-tree-ter")
#include <stdint.h>

#include "cardos/avr/heap.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/interp.h"
#include "pcodeops.h"

uint8_t run_flags;
uint8_t stack_guard;

/* The next code byte; the PC moves past it. */
static uint8_t code_byte(void)
{
    const uint16_t pc = REG_PC;
    if (pc >= AVR_EEPROM_CARD_END) pcode_fail(PC_INVALID_ADDRESS);
    REG_PC = (uint16_t)(pc + 1);
    return ee_read(pc);
}

static uint16_t code_word(void)
{
    const uint8_t high = code_byte();
    return (uint16_t)(high << 8 | code_byte());
}

/* SP grows by n bytes; returns the old SP. */
static uint8_t grow(uint8_t n)
{
    const uint8_t sp = REG_SP;
    if ((uint16_t)(sp + n) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
    REG_SP = (uint8_t)(sp + n);
    return sp;
}

/* SP drops by n bytes; returns the new SP (the first byte of what was popped). */
static uint8_t drop(uint8_t n)
{
    const uint8_t sp = (uint8_t)(REG_SP - n);
    REG_SP = sp;
    return sp;
}

static uint16_t word_at(uint8_t at) { return (uint16_t)(RAM(at) << 8 | RAM(at + 1)); }

static void put_word(uint8_t at, uint16_t v)
{
    RAM(at) = (uint8_t)(v >> 8);
    RAM(at + 1) = (uint8_t)v;
}

static uint32_t long_at(uint8_t at) { return (uint32_t)word_at(at) << 16 | word_at((uint8_t)(at + 2)); }

static void put_long(uint8_t at, uint32_t v)
{
    put_word(at, (uint16_t)(v >> 16));
    put_word((uint8_t)(at + 2), (uint16_t)v);
}

static void push_word(uint16_t v) { put_word(grow(2), v); }

static uint16_t pop_word(void) { return word_at(drop(2)); }

/* Pushes n bytes from RAM at `from`. */
static void push_ram(uint8_t from, uint8_t n)
{
    uint8_t to = grow(n);
    while (n--) RAM(to++) = RAM(from++);
}

/* Pops n bytes to RAM at `to`. */
static void pop_ram(uint8_t to, uint8_t n)
{
    uint8_t from = drop(n);
    while (n--) RAM(to++) = RAM(from++);
}

void check_address(uint16_t at, uint8_t n)
{
    const uint16_t last = (uint16_t)(at + n - 1);
    if (last < at) pcode_fail(PC_INVALID_ADDRESS);
    if (at >> 8) {
        /* the card's EEPROM, but not the operating system's high code area inside it */
        if (at < AVR_EEPROM_CARD_FIRST || last >= AVR_EEPROM_CARD_END ||
            (last >= AVR_PROGRAM_END && at < AVR_HIGH_CODE_END))
            pcode_fail(PC_INVALID_ADDRESS);
    } else if (last > 0xFF) {
        pcode_fail(PC_INVALID_ADDRESS);
    }
}

/* Pushes n bytes read from the 16-bit address `at`. */
static void push_memory(uint16_t at, uint8_t n)
{
    check_address(at, n);
    uint8_t to = grow(n);
    for (; n; --n, ++at) RAM(to++) = memory_byte(at);
}

/* Pops n bytes and writes them to the 16-bit address `at`: RAM directly, EEPROM by its pages. */
static void pop_to_memory(uint16_t at, uint8_t n)
{
    check_address(at, n);
    uint8_t from = drop(n);
    if (at >> 8) {
        ee_write(at, &RAM(from), n);
        return;
    }
    while (n--) RAM(at++) = RAM(from++);
}

/* After an overflow whose wrapped result stands. */
static void overflow(void)
{
    if (!(run_flags & AVR_RUN_NO_OVCHECK)) pcode_fail(PC_OVERFLOW);
}

/* Size of a family member: first, second and third opcode move 1, 2 and 4 bytes. */
static uint8_t family_size(uint8_t op, uint8_t first)
{
    const uint8_t k = (uint8_t)(op - first);
    return k == 0 ? 1 : (uint8_t)(2 * k);
}

/* The frame short forms 0x80-0xFF: 8 groups of 16 (push or pop, Integer or Long, offsets from
   the negative start of the group or from 0). */
_Static_assert(OP_PUFWN_FIRST == 0x80 && OP_PUFWP_FIRST == 0x90 && OP_PUFLN_FIRST == 0xA0 &&
                   OP_PUFLP_FIRST == 0xB0 && OP_POFWN_FIRST == 0xC0 && OP_POFWP_FIRST == 0xD0 &&
                   OP_POFLN_FIRST == 0xE0 && OP_POFLP_FIRST == 0xF0,
               "the groups of frame short forms moved");
_Static_assert(OP_PUFWP_OFFSET == 0 && OP_PUFLP_OFFSET == 0 && OP_POFWP_OFFSET == 0 &&
                   OP_POFLP_OFFSET == 0 && OP_POFWN_OFFSET == OP_PUFWN_OFFSET &&
                   OP_POFLN_OFFSET == OP_PUFLN_OFFSET,
               "the offsets of the frame short forms moved");
static void short_form(uint8_t op)
{
    const uint8_t group = (uint8_t)(op >> 4);
    const uint8_t size = (group & 2) ? 4 : 2;
    uint8_t at = (uint8_t)(REG_FP + (op & 0x0F));
    if (!(group & 1)) at = (uint8_t)(at + ((group & 2) ? OP_PUFLN_OFFSET : OP_PUFWN_OFFSET));
    if (group & 4)
        pop_ram(at, size);
    else
        push_ram(at, size);
}

/* Binary Integer operations: the right operand popped, the left one replaced by the result. */
static void word_operation(uint8_t op)
{
    const uint8_t at = (uint8_t)(drop(2) - 2);
    const int16_t right = (int16_t)word_at((uint8_t)(at + 2));
    const int16_t left = (int16_t)word_at(at);
    int32_t result;
    switch (op) {
    case OP_ADDW: result = (int32_t)left + right; break;
    case OP_SUBW: result = (int32_t)left - right; break;
    case OP_MULW: result = (int32_t)left * right; break;
    case OP_ANDW: result = left & right; break;
    case OP_ORW: result = left | right; break;
    case OP_XORW: result = left ^ right; break;
    default: { /* DIVW, MODW on magnitudes: -32768 / -1 wraps to -32768 without an overflow */
        if (right == 0) pcode_fail(PC_DIVIDE_BY_ZERO);
        const uint16_t l = left < 0 ? (uint16_t)-(uint16_t)left : (uint16_t)left;
        const uint16_t r = right < 0 ? (uint16_t)-(uint16_t)right : (uint16_t)right;
        uint16_t q = op == OP_DIVW ? l / r : l % r;
        if ((op == OP_DIVW ? left ^ right : left) < 0) q = (uint16_t)-q;
        put_word(at, q);
        return;
    }
    }
    put_word(at, (uint16_t)result);
    if (result < -32768 || result > 32767) overflow();
}

/* |a| * |b| fits 31 bits (32 for a negative product of 2^31)? The product of the Longs itself
   is their wrapped product. */
static uint8_t long_product_fits(uint32_t a, uint32_t b, uint8_t negative)
{
    if (a & 0x80000000UL) a = -a;
    if (b & 0x80000000UL) b = -b;
    const uint16_t a_high = (uint16_t)(a >> 16), b_high = (uint16_t)(b >> 16);
    if (a_high && b_high) return 0;
    const uint32_t cross = (uint32_t)(a_high | b_high) * (a_high ? (uint16_t)b : (uint16_t)a);
    if (cross > 0xFFFFUL) return 0;
    const uint32_t low = (uint32_t)(uint16_t)a * (uint16_t)b;
    const uint32_t product = low + (cross << 16);
    if (product < low) return 0;
    return product <= (negative ? 0x80000000UL : 0x7FFFFFFFUL);
}

static __attribute__((noinline)) void long_operation(uint8_t op)
{
    const uint8_t at = (uint8_t)(drop(4) - 4);
    const uint32_t right = long_at((uint8_t)(at + 4));
    const uint32_t left = long_at(at);
    uint32_t result;
    uint8_t fits = 1;
    switch (op) {
    case OP_ADDL:
        result = left + right;
        fits = !((~(left ^ right) & (left ^ result)) & 0x80000000UL);
        break;
    case OP_SUBL:
        result = left - right;
        fits = !(((left ^ right) & (left ^ result)) & 0x80000000UL);
        break;
    case OP_MULL:
        result = left * right;
        fits = !(left && right) || long_product_fits(left, right, (uint8_t)(((left ^ right) >> 31) & 1));
        break;
    case OP_ANDL: result = left & right; break;
    case OP_ORL: result = left | right; break;
    case OP_XORL: result = left ^ right; break;
    default: { /* DIVL, MODL on magnitudes: -2^31 / -1 wraps */
        if (right == 0) pcode_fail(PC_DIVIDE_BY_ZERO);
        const uint32_t l = (left & 0x80000000UL) ? -left : left;
        const uint32_t r = (right & 0x80000000UL) ? -right : right;
        if (op == OP_DIVL) {
            result = l / r;
            if ((left ^ right) & 0x80000000UL) result = -result;
        } else {
            result = l % r;
            if (left & 0x80000000UL) result = -result;
        }
    }
    }
    put_long(at, result);
    if (!fits) overflow();
}

/* NEG, ABS, INC, NOT of the top Integer or Long. */
static __attribute__((noinline)) void unary_operation(uint8_t op)
{
    const uint8_t is_long = op == OP_NEGL || op == OP_ABSL || op == OP_INCL || op == OP_NOTL;
    const uint8_t at = (uint8_t)(REG_SP - (is_long ? 4 : 2));
    const uint32_t sign = is_long ? 0x80000000UL : 0x8000UL;
    const uint32_t v = is_long ? long_at(at) : word_at(at);
    uint32_t result;
    uint8_t fits = 1;
    switch (op) {
    case OP_NOTW:
    case OP_NOTL: result = ~v; break;
    case OP_INCW:
    case OP_INCL:
        result = v + 1;
        fits = v != sign - 1;
        break;
    case OP_ABSW:
    case OP_ABSL:
        result = (v & sign) ? -v : v;
        fits = v != sign;
        break;
    default: /* NEGW, NEGL */
        result = -v;
        fits = v != sign;
    }
    if (is_long)
        put_long(at, result);
    else
        put_word(at, (uint16_t)result);
    if (!fits) overflow();
}

/* The comparing jumps: R := the right Integer, L := the left, both popped; whether the jump is
   taken. */
static uint8_t compare_jump(uint8_t op)
{
    const uint8_t at = drop(4);
    const int16_t left = (int16_t)word_at(at), right = (int16_t)word_at((uint8_t)(at + 2));
    switch (op) {
    case OP_JEQWB: return left == right;
    case OP_JNEWB: return left != right;
    case OP_JLEWB: return left <= right;
    case OP_JGTWB: return left > right;
    case OP_JGEWB: return left >= right;
    default: return left < right; /* JLTWB */
    }
}

/* LOOP: the step, the limit and the counter popped; a negative step goes on while counter >=
   limit, another while counter <= limit. */
static uint8_t loop_jump(void)
{
    const uint8_t at = drop(6);
    const int16_t counter = (int16_t)word_at(at), limit = (int16_t)word_at((uint8_t)(at + 2));
    return RAM(at + 4) & 0x80 ? counter >= limit : counter <= limit;
}

static void jump_by(uint8_t displacement)
{
    REG_PC = (uint16_t)(REG_PC + (int8_t)displacement);
}

/* CALL aa: the return address pushed, PC := aa. */
static void call(void)
{
    const uint16_t target = code_word();
    push_word(REG_PC);
    REG_PC = target;
}

/* ENTER n: the calling FP and the frame end (FP + n) pushed, FP := SP, n zero locals. */
static void enter(void)
{
    const uint8_t n = code_byte();
    const uint8_t sp = REG_SP;
    const uint16_t end = (uint16_t)(sp + 2 + n);
    if (end >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
    RAM(sp) = REG_FP;
    RAM(sp + 1) = (uint8_t)end;
    REG_FP = (uint8_t)(sp + 2);
    REG_SP = (uint8_t)end;
    for (uint8_t at = (uint8_t)(sp + 2); at != (uint8_t)end; ++at) RAM(at) = 0;
}

/* LEAVE: SP := FP - 4, FP := the calling FP; a calling FP of 0 ends the run, otherwise the
   return address is popped into the PC. */
static void leave(void)
{
    const uint8_t fp = REG_FP;
    const uint8_t caller = RAM(fp - 2);
    REG_FP = caller;
    REG_SP = (uint8_t)(fp - 4);
    if (caller == 0) pcode_stop();
    REG_PC = word_at((uint8_t)(fp - 4));
}

/* RETURN: pops a GoSub return address; inside a frame whose area above the locals is empty it
   fails with pcReturnWithoutGoSub. A return address of 0 goes back to the operating system. */
static void return_(void)
{
    const uint8_t fp = REG_FP;
    if (fp != 0 && RAM(fp - 1) == REG_SP) pcode_fail(PC_RETURN_WITHOUT_GOSUB);
    const uint16_t to = pop_word();
    if (to == 0) pcode_stop();
    REG_PC = to;
}

/* COMPL: pops right and left Longs, pushes 1, 0 or -1 (left >, =, < right) and the Integer 0. */
static void compare_longs(void)
{
    const uint8_t at = (uint8_t)(drop(4) - 4);
    const int32_t left = (int32_t)long_at(at), right = (int32_t)long_at((uint8_t)(at + 4));
    put_long(at, left < right ? 0xFFFF0000UL : left > right ? 0x00010000UL : 0);
}

/* CVTCW, CVTWC, CVTWL, CVTLW. */
static void convert(uint8_t op)
{
    const uint8_t sp = REG_SP;
    switch (op) {
    case OP_CVTCW: {
        const uint8_t at = (uint8_t)(sp - 1);
        grow(1);
        put_word(at, RAM(at));
        return;
    }
    case OP_CVTWC: {
        const uint8_t at = (uint8_t)(sp - 2);
        const uint8_t high = RAM(at);
        RAM(at) = RAM(at + 1);
        drop(1);
        if (high != 0 && high != 0xFF) overflow();
        return;
    }
    case OP_CVTWL: {
        const uint8_t at = (uint8_t)(sp - 2);
        grow(2);
        put_long(at, (uint32_t)(int32_t)(int16_t)word_at(at));
        return;
    }
    default: { /* CVTLW */
        const uint8_t at = (uint8_t)(sp - 4);
        const uint32_t v = long_at(at);
        put_word(at, (uint16_t)v);
        drop(2);
        if ((uint32_t)(int32_t)(int16_t)v != v) overflow();
    }
    }
}

uint8_t memory_byte(uint16_t at) { return (at >> 8) ? ee_read(at) : RAM(at); }

uint16_t memory_word(uint16_t at)
{
    return (uint16_t)(memory_byte(at) << 8 | memory_byte((uint16_t)(at + 1)));
}

/* An array descriptor (RAM or EEPROM): data address (0: deleted), element size, dimension byte
   (bit 7 dynamic, the count d 1-32), then per dimension a packed bound pair: the lower bound
   (-32..31) in the top six bits, upper - lower in the low ten. Returns its dimension count;
   `with_data` asks for allocated data too (pcDeletedArray). */
static uint8_t descriptor(uint16_t at, uint8_t with_data)
{
    check_address(at, 4);
    const uint8_t d = memory_byte((uint16_t)(at + 3)) & 0x7F;
    if (d == 0 || d > 32) pcode_fail(PC_DIMENSION_ERROR);
    check_address(at, (uint8_t)(4 + 2 * d));
    if (with_data && memory_word(at) == 0) pcode_fail(PC_DELETED_ARRAY);
    return d;
}

/* The lower bound of a packed pair (its top six bits, signed); *extent1 := upper - lower. */
static int16_t unpack_bounds(uint16_t pair, uint16_t* extent1)
{
    const uint16_t packed = memory_word(pair);
    *extent1 = packed & 0x3FF;
    return (int16_t)((int8_t)(uint8_t)(packed >> 8) >> 2);
}

/* ARRAY: pops the descriptor address and d indexes (the last dimension's on top), pushes the
   element's address: data + element size * the offset, the first dimension varying fastest. An
   index outside its bounds is pcBadSubscript. */
static void array_element(void)
{
    const uint16_t at = pop_word();
    const uint8_t d = descriptor(at, 1);
    uint16_t offset = 0;
    uint8_t index_at = REG_SP;
    for (uint8_t k = d; k; --k) {
        index_at = (uint8_t)(index_at - 2);
        uint16_t extent1;
        const int16_t lower = unpack_bounds((uint16_t)(at + 2 + 2 * k), &extent1);
        const uint16_t from_lower = (uint16_t)((int16_t)word_at(index_at) - lower);
        if ((int16_t)word_at(index_at) < lower || from_lower > extent1) pcode_fail(PC_BAD_SUBSCRIPT);
        offset = (uint16_t)(offset * (extent1 + 1) + from_lower);
    }
    REG_SP = index_at;
    push_word((uint16_t)(memory_word(at) + memory_byte((uint16_t)(at + 2)) * offset));
}

/* LBOUND, UBOUND: pop the descriptor address and the dimension number k (a Byte, 1-d), push the
   bound. */
static void array_bound(uint8_t op)
{
    const uint16_t at = pop_word();
    const uint8_t d = descriptor(at, 1);
    const uint8_t k = RAM(drop(1));
    if (k == 0 || k > d) pcode_fail(PC_DIMENSION_ERROR);
    uint16_t extent1;
    const int16_t lower = unpack_bounds((uint16_t)(at + 2 + 2 * k), &extent1);
    push_word(op == OP_LBOUND ? (uint16_t)lower : (uint16_t)(lower + extent1));
}

/* ---- The dynamic arrays' data blocks. The data of an array is preceded by its size: a byte in
   RAM (7 bits for a dynamic array: its RAM heap block header), the low 14 bits of a word in EEPROM
   (an EEPROM heap block header). A dynamic array's data is a heap block: in the RAM heap for a
   descriptor in RAM (a temporary EEPROM block when it does not fit), else in the EEPROM heap. */

/* The size of the data (not 0) of the array whose descriptor is at `at`, from in front of the
   data, which is checked to lie in RAM or in the card's EEPROM. */
static __attribute__((noinline)) uint16_t data_size(uint16_t at)
{
    const uint16_t data = memory_word(at);
    uint16_t n;
    if (data >> 8) {
        check_address((uint16_t)(data - 2), 2);
        n = memory_word((uint16_t)(data - 2)) & 0x3FFF;
    } else {
        check_address((uint16_t)(data - 1), 1);
        n = RAM(data - 1);
        if (memory_byte((uint16_t)(at + 3)) & 0x80) n &= 0x7F;
    }
    if (n) check_address((uint16_t)(data + n - 1), 1);
    return n;
}

/* The data of the array whose descriptor is at `at` zeroed. */
static void zero_data(uint16_t at) { fill_memory(memory_word(at), data_size(at), 0); }

/* A dynamic array loses its data: the data address := 0, then its block is freed. */
static void free_data(uint16_t at)
{
    const uint16_t data = memory_word(at);
    if (!data) return;
    write_word(at, 0);
    free_string((uint16_t)(data - 1));
}

/* BOUNDA: pops the upper and the lower bound, pushes them packed. A lower bound outside -32..31
   or an upper bound below it is pcBadBounds, more than 1024 elements pcArrayTooBig. */
static void pack_bounds(void)
{
    const int16_t upper = (int16_t)pop_word(), lower = (int16_t)pop_word();
    if ((uint16_t)(lower + 32) >= 64) pcode_fail(PC_BAD_BOUNDS);
    const int32_t extent1 = (int32_t)upper - lower;
    if (extent1 < 0) pcode_fail(PC_BAD_BOUNDS);
    if (extent1 > 1023) pcode_fail(PC_ARRAY_TOO_BIG);
    push_word((uint16_t)((uint16_t)lower << 10 | (uint16_t)extent1));
}

/* ALLOCA: pops the descriptor address and the packed bounds of every dimension (the last one on
   top), frees the old data, stores the bounds and allocates zeroed data of the element size times
   the extents. A static array is pcArrayNotDynamic, more than 16,383 bytes pcArrayTooBig (the
   bounds stored so far stay), no room pcOutOfMemory. */
static __attribute__((noinline)) void array_alloc(void)
{
    const uint16_t at = pop_word();
    uint8_t k = descriptor(at, 0);
    if (!(memory_byte((uint16_t)(at + 3)) & 0x80)) pcode_fail(PC_ARRAY_NOT_DYNAMIC);
    free_data(at);
    uint32_t size = memory_byte((uint16_t)(at + 2));
    while (k--) {
        const uint16_t packed = pop_word();
        write_word((uint16_t)(at + 4 + 2 * k), packed);
        size *= (packed & 0x3FF) + 1;
        if (size > 0x3FFF) pcode_fail(PC_ARRAY_TOO_BIG);
    }
    uint16_t block = 0;
    if (!(at >> 8)) {
        block = alloc_ram((uint8_t)(size > 0xFF ? 0x80 : size));
        if (!block) size |= TEMPORARY_BLOCK;
    }
    if (!block) block = alloc_eeprom((uint16_t)size);
    if (!block) pcode_fail(PC_OUT_OF_MEMORY);
    write_word(at, (uint16_t)(block + 1));
    zero_data(at);
}

/* FREEA and FREEA$: erase a numeric array (a dynamic one loses its data block, a static one is
   zeroed) or a string array (the string of every element freed, the data zeroed, and a dynamic
   array loses its data block). */
static __attribute__((noinline)) void array_free(uint8_t op)
{
    const uint16_t at = pop_word();
    descriptor(at, 0);
    const uint8_t dynamic = memory_byte((uint16_t)(at + 3)) & 0x80;
    if (op == OP_FREEA && dynamic) return free_data(at);
    const uint16_t data = memory_word(at);
    if (!data) return;
    if (op == OP_FREEA_S) {
        const uint16_t end = (uint16_t)(data + data_size(at));
        for (uint16_t element = data; (uint16_t)(element + 1) < end; element = (uint16_t)(element + 2))
            free_string(memory_word(element));
    }
    zero_data(at);
    if (dynamic) free_data(at);
}

/* ---- Strings that are only read (references: interp.h); the stores are in strings.c. */
#define LONGEST_STRING 254

struct text text_of(struct text t)
{
    if (t.length == 0xFF) {
        check_address(t.at, 2);
        t.at = memory_word(t.at);
        t.length = 0;
        if (t.at) {
            check_address(t.at, 1);
            t.length = memory_byte(t.at++);
        }
    }
    if (t.length) check_address(t.at, t.length);
    return t;
}

struct text pop_string(void)
{
    const uint8_t at = drop(3);
    const struct text t = {word_at((uint8_t)(at + 1)), RAM(at)};
    return text_of(t);
}

uint8_t pop_count(void)
{
    const uint16_t n = pop_word();
    if (n & 0x8000) pcode_fail(PC_BAD_STRING_CALL);
    return n > LONGEST_STRING ? LONGEST_STRING : (uint8_t)n;
}

/* Pushes the reference of the t.length characters at t.at ((0, 0) when empty); the instruction
   popped at least as many bytes. */
static void push_text(struct text t)
{
    const uint8_t sp = REG_SP;
    RAM(sp) = t.length;
    put_word((uint8_t)(sp + 1), t.length ? t.at : 0);
    REG_SP = (uint8_t)(sp + 3);
}

static uint8_t blank(uint16_t at)
{
    const uint8_t b = memory_byte(at);
    return b == 0 || b == ' ';
}

/* MID$ (count n, start m, string), LEFT$ and RIGHT$ (count n, string), LTRIM$ and RTRIM$ (without
   leading or trailing spaces and zero bytes): a fixed-length reference into the string. */
static void string_part(uint8_t op)
{
    uint8_t n = LONGEST_STRING;
    uint8_t skip = 0;
    if (op != OP_LTRIM_S && op != OP_RTRIM_S) n = pop_count();
    if (op == OP_MID_S) {
        const uint16_t m = pop_word();
        if ((m & 0x8000) || m == 0) pcode_fail(PC_BAD_STRING_CALL);
        skip = m > 255 ? 254 : (uint8_t)(m - 1);
    }
    struct text t = pop_string();
    if (op == OP_RIGHT_S && n < t.length) skip = (uint8_t)(t.length - n);
    if (op == OP_LTRIM_S)
        while (skip < t.length && blank((uint16_t)(t.at + skip))) ++skip;
    if (op == OP_RTRIM_S)
        while (t.length && blank((uint16_t)(t.at + t.length - 1))) --t.length;
    t.length = skip < t.length ? (uint8_t)(t.length - skip) : 0;
    t.at = (uint16_t)(t.at + skip);
    if (n < t.length) t.length = n;
    push_text(t);
}

/* COMP$: pops the right and the left string; pushes the Integer 1, 0 or -1 (left greater, equal,
   smaller; bytes compared unsigned, a shorter prefix smaller), then the Integer 0. */
static void compare_strings(void)
{
    struct text right = pop_string(), left = pop_string();
    int16_t result = 0;
    for (;; ++left.at, ++right.at, --left.length, --right.length) {
        if (!left.length || !right.length) {
            result = left.length == right.length ? 0 : left.length ? 1 : -1;
            break;
        }
        const uint8_t l = memory_byte(left.at), r = memory_byte(right.at);
        if (l != r) {
            result = l > r ? 1 : -1;
            break;
        }
    }
    const uint8_t sp = REG_SP;
    put_long(sp, (uint32_t)(uint16_t)result << 16);
    REG_SP = (uint8_t)(sp + 4);
}

/* LEN$: the length as a Byte; ASC$: the first byte, an empty string pcBadStringCall. */
static void string_byte(uint8_t op)
{
    const struct text t = pop_string();
    if (op == OP_ASC_S && !t.length) pcode_fail(PC_BAD_STRING_CALL);
    const uint8_t b = op == OP_ASC_S ? memory_byte(t.at) : t.length;
    RAM(grow(1)) = b;
}

/* VALL$, VALHL$: pop a string; push the Long that its text starts with (after spaces and minus
   signs, each of which negates) and the count of the characters read as a Byte. A digit that
   carries the value past 32 bits is an overflow; then decimal magnitudes above 2^31 - 1 (2^31 when
   negative) are, and negative hexadecimal ones above 0x80000000 (a positive hexadecimal value may
   use all 32 bits). An overflow raises pcOverflow after the push. A zero byte ends the number. */
static __attribute__((noinline)) void number_value(uint8_t op)
{
    const struct text t = pop_string();
    const uint8_t sp = REG_SP;
    if ((uint16_t)(sp + 5) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
    const uint8_t base = op == OP_VALHL_S ? 16 : 10;
    uint32_t value = 0;
    uint8_t count = 0, negative = 0, overflowed = 0, digits = 0;
    for (; count < t.length; ++count) {
        const uint8_t c = memory_byte((uint16_t)(t.at + count));
        if (!digits && (c == '-' || c == ' ')) {
            if (c == '-') negative ^= 1;
            continue;
        }
        uint8_t digit = (uint8_t)(c - '0');
        if (c < '0') break;
        if (digit >= 10) {
            digit = (uint8_t)((digit | 0x20) + 10 - 0x31);
            if (digit < 10) break;
        }
        if (digit >= base) break;
        digits = 1;
        const uint32_t high = (value >> 16) * base, low = (value & 0xFFFF) * base + digit;
        if ((high + (low >> 16)) >> 16) overflowed = 1;
        value = (high << 16) + low;
    }
    if (negative) value = -value;
    if (value && (negative || base == 10) && (uint8_t)(value >> 31) != negative) overflowed = 1;
    put_long(sp, value);
    RAM(sp + 4) = count;
    REG_SP = (uint8_t)(sp + 5);
    if (overflowed) overflow();
}

/* RDATA a, n, bytes: the bytes to RAM address a; FDATA o, n, bytes: to FP + o. */
static void inline_data(uint8_t op)
{
    uint8_t at = code_byte();
    if (op == OP_FDATA) at = (uint8_t)(at + REG_FP);
    for (uint8_t n = code_byte(); n; --n) RAM(at++) = code_byte();
}

void interp_loop(void)
{
    for (;;) {
        const uint8_t op = pcode_fetch();
        if (op & 0x80) {
            short_form(op);
            continue;
        }
        /* Every opcode below 0x80 by a table of handler addresses in the constants. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverride-init"
        static const void* const dispatch[128] = {
            [0 ... 127] = &&not_implemented,
            [OP_NOP] = &&l_OP_NOP,
            [OP_ADDSP] = &&l_OP_ADDSP,
            [OP_DUP] = &&l_OP_DUP,
            [OP_COMPL] = &&l_OP_COMPL,
            [OP_ERROR] = &&l_OP_ERROR,
            [OP_CVTCW] = &&l_OP_CVTCW,
            [OP_CVTWC] = &&l_OP_CVTWC,
            [OP_CVTWL] = &&l_OP_CVTWL,
            [OP_CVTLW] = &&l_OP_CVTLW,
            [OP_PUCCB] = &&l_OP_PUCCB,
            [OP_PUCWB] = &&l_OP_PUCWB,
            [OP_PUCWC] = &&l_OP_PUCWC,
            [OP_PUCWW] = &&l_OP_PUCWW,
            [OP_PURCB] = &&l_OP_PURCB,
            [OP_PURWB] = &&l_OP_PURWB,
            [OP_PURLB] = &&l_OP_PURLB,
            [OP_PUFCB] = &&l_OP_PUFCB,
            [OP_PUFWB] = &&l_OP_PUFWB,
            [OP_PUFLB] = &&l_OP_PUFLB,
            [OP_PORCB] = &&l_OP_PORCB,
            [OP_PORWB] = &&l_OP_PORWB,
            [OP_PORLB] = &&l_OP_PORLB,
            [OP_POFCB] = &&l_OP_POFCB,
            [OP_POFWB] = &&l_OP_POFWB,
            [OP_POFLB] = &&l_OP_POFLB,
            [OP_PUECW] = &&l_OP_PUECW,
            [OP_PUEWW] = &&l_OP_PUEWW,
            [OP_PUELW] = &&l_OP_PUELW,
            [OP_PUINC] = &&l_OP_PUINC,
            [OP_PUINW] = &&l_OP_PUINW,
            [OP_PUINL] = &&l_OP_PUINL,
            [OP_POECW] = &&l_OP_POECW,
            [OP_POEWW] = &&l_OP_POEWW,
            [OP_POELW] = &&l_OP_POELW,
            [OP_POINC] = &&l_OP_POINC,
            [OP_POINW] = &&l_OP_POINW,
            [OP_POINL] = &&l_OP_POINL,
            [OP_PURSB] = &&l_OP_PURSB,
            [OP_PUFSB] = &&l_OP_PUFSB,
            [OP_PUESW] = &&l_OP_PUESW,
            [OP_PUPSB] = &&l_OP_PUPSB,
            [OP_PUFAB] = &&l_OP_PUFAB,
            [OP_PUSAB] = &&l_OP_PUSAB,
            [OP_ADDW] = &&l_OP_ADDW,
            [OP_SUBW] = &&l_OP_SUBW,
            [OP_MULW] = &&l_OP_MULW,
            [OP_DIVW] = &&l_OP_DIVW,
            [OP_MODW] = &&l_OP_MODW,
            [OP_ANDW] = &&l_OP_ANDW,
            [OP_ORW] = &&l_OP_ORW,
            [OP_XORW] = &&l_OP_XORW,
            [OP_ADDL] = &&l_OP_ADDL,
            [OP_SUBL] = &&l_OP_SUBL,
            [OP_MULL] = &&l_OP_MULL,
            [OP_DIVL] = &&l_OP_DIVL,
            [OP_MODL] = &&l_OP_MODL,
            [OP_ANDL] = &&l_OP_ANDL,
            [OP_ORL] = &&l_OP_ORL,
            [OP_XORL] = &&l_OP_XORL,
            [OP_NEGW] = &&l_OP_NEGW,
            [OP_NEGL] = &&l_OP_NEGL,
            [OP_ABSW] = &&l_OP_ABSW,
            [OP_ABSL] = &&l_OP_ABSL,
            [OP_INCW] = &&l_OP_INCW,
            [OP_INCL] = &&l_OP_INCL,
            [OP_NOTW] = &&l_OP_NOTW,
            [OP_NOTL] = &&l_OP_NOTL,
            [OP_CALL] = &&l_OP_CALL,
            [OP_ENTER] = &&l_OP_ENTER,
            [OP_LEAVE] = &&l_OP_LEAVE,
            [OP_RETURN] = &&l_OP_RETURN,
            [OP_EXIT] = &&l_OP_EXIT,
            [OP_JUMPB] = &&l_OP_JUMPB,
            [OP_JUMPW] = &&l_OP_JUMPW,
            [OP_JZRWB] = &&l_OP_JZRWB,
            [OP_JNZWB] = &&l_OP_JNZWB,
            [OP_JEQWB] = &&l_OP_JEQWB,
            [OP_JNEWB] = &&l_OP_JNEWB,
            [OP_JLEWB] = &&l_OP_JLEWB,
            [OP_JGTWB] = &&l_OP_JGTWB,
            [OP_JGEWB] = &&l_OP_JGEWB,
            [OP_JLTWB] = &&l_OP_JLTWB,
            [OP_LOOP] = &&l_OP_LOOP,
            [OP_RDATA] = &&l_OP_RDATA,
            [OP_FDATA] = &&l_OP_FDATA,
            [OP_ARRAY] = &&l_OP_ARRAY,
            [OP_CHKDIM] = &&l_OP_CHKDIM,
            [OP_LBOUND] = &&l_OP_LBOUND,
            [OP_UBOUND] = &&l_OP_UBOUND,
            [OP_BOUNDA] = &&l_OP_BOUNDA,
            [OP_ALLOCA] = &&l_OP_ALLOCA,
            [OP_FREEA] = &&l_OP_FREEA,
            [OP_FREEA_S] = &&l_OP_FREEA_S,
            [OP_MID_S] = &&l_OP_MID_S,
            [OP_LEFT_S] = &&l_OP_LEFT_S,
            [OP_RIGHT_S] = &&l_OP_RIGHT_S,
            [OP_LTRIM_S] = &&l_OP_LTRIM_S,
            [OP_RTRIM_S] = &&l_OP_RTRIM_S,
            [OP_ASC_S] = &&l_OP_ASC_S,
            [OP_LEN_S] = &&l_OP_LEN_S,
            [OP_COMP_S] = &&l_OP_COMP_S,
            [OP_VALL_S] = &&l_OP_VALL_S,
            [OP_VALHL_S] = &&l_OP_VALHL_S,
            [OP_COPY_S] = &&l_OP_COPY_S,
            [OP_FREE_S] = &&l_OP_FREE_S,
            [OP_ADD_S] = &&l_OP_ADD_S,
            [OP_UCASE_S] = &&l_OP_UCASE_S,
            [OP_LCASE_S] = &&l_OP_LCASE_S,
            [OP_STRING_S] = &&l_OP_STRING_S,
            [OP_STRL_S] = &&l_OP_STRL_S,
            [OP_HEX_S] = &&l_OP_HEX_S,
            [OP_STRR_S] = &&l_OP_STRR_S,
            [OP_COMPR] = &&l_OP_COMPR,
            [OP_CVTWR] = &&l_OP_CVTWR,
            [OP_CVTLR] = &&l_OP_CVTLR,
            [OP_CVTRL] = &&l_OP_CVTRL,
            [OP_ADDR] = &&l_OP_ADDR,
            [OP_SUBR] = &&l_OP_SUBR,
            [OP_MULR] = &&l_OP_MULR,
            [OP_DIVR] = &&l_OP_DIVR,
            [OP_NEGR] = &&l_OP_NEGR,
            [OP_ABSR] = &&l_OP_ABSR,
            [OP_SQRTR] = &&l_OP_SQRTR,
            [OP_VALR_S] = &&l_OP_VALR_S,
            [OP_CVTRW] = &&l_OP_CVTRW,
            [OP_RAND] = &&l_OP_RAND,
            [OP_SYSTEM] = &&l_OP_SYSTEM,
        };
#pragma GCC diagnostic pop
        const uint16_t entry = (uint16_t)(uintptr_t)&dispatch[op];
        goto *(void*)(uintptr_t)(ee_read(entry) | ee_read((uint16_t)(entry + 1)) << 8);
        {
        l_OP_NOP: continue;
        l_OP_ADDSP: {
            const uint8_t s = code_byte();
            if (s & 0x80) {
                drop((uint8_t)-s);
            } else {
                uint8_t at = grow(s);
                for (uint8_t n = s; n; --n) RAM(at++) = 0;
            }
            continue;
        }
        l_OP_DUP: {
            const uint8_t n = code_byte();
            push_ram((uint8_t)(REG_SP - n), n);
            continue;
        }
        l_OP_COMPL: compare_longs(); continue;
        l_OP_ERROR: pcode_fail(code_byte());
        l_OP_CVTCW:
        l_OP_CVTWC:
        l_OP_CVTWL:
        l_OP_CVTLW: convert(op); continue;
        l_OP_PUCCB: {
            const uint8_t b = code_byte();
            RAM(grow(1)) = b;
            continue;
        }
        l_OP_PUCWB: push_word((uint16_t)(int16_t)(int8_t)code_byte()); continue;
        l_OP_PUCWC: push_word(code_byte()); continue;
        l_OP_PUCWW: push_word(code_word()); continue;
        l_OP_PURCB:
        l_OP_PURWB:
        l_OP_PURLB: push_ram(code_byte(), family_size(op, OP_PURCB)); continue;
        l_OP_PUFCB:
        l_OP_PUFWB:
        l_OP_PUFLB: push_ram((uint8_t)(code_byte() + REG_FP), family_size(op, OP_PUFCB)); continue;
        l_OP_PORCB:
        l_OP_PORWB:
        l_OP_PORLB: pop_ram(code_byte(), family_size(op, OP_PORCB)); continue;
        l_OP_POFCB:
        l_OP_POFWB:
        l_OP_POFLB: pop_ram((uint8_t)(code_byte() + REG_FP), family_size(op, OP_POFCB)); continue;
        l_OP_PUECW:
        l_OP_PUEWW:
        l_OP_PUELW: push_memory(code_word(), family_size(op, OP_PUECW)); continue;
        l_OP_PUINC:
        l_OP_PUINW:
        l_OP_PUINL: push_memory(pop_word(), family_size(op, OP_PUINC)); continue;
        l_OP_POECW:
        l_OP_POEWW:
        l_OP_POELW: pop_to_memory(code_word(), family_size(op, OP_POECW)); continue;
        l_OP_POINC:
        l_OP_POINW:
        l_OP_POINL: pop_to_memory(pop_word(), family_size(op, OP_POINC)); continue;
        /* A string reference: the length marker 0xFF of a dynamic variable and its address. */
        l_OP_PURSB:
        l_OP_PUFSB:
        l_OP_PUESW: {
            uint16_t at = op == OP_PUESW ? code_word() : code_byte();
            if (op == OP_PUFSB) at = (uint8_t)(at + REG_FP);
            const uint8_t sp = grow(3);
            RAM(sp) = 0xFF;
            put_word((uint8_t)(sp + 1), at);
            continue;
        }
        l_OP_PUPSB: push_ram((uint8_t)(code_byte() + REG_FP), 3); continue;
        l_OP_PUFAB: push_word((uint8_t)(code_byte() + REG_FP)); continue;
        l_OP_PUSAB: push_word((uint8_t)(REG_SP - code_byte())); continue;
        l_OP_ADDW:
        l_OP_SUBW:
        l_OP_MULW:
        l_OP_DIVW:
        l_OP_MODW:
        l_OP_ANDW:
        l_OP_ORW:
        l_OP_XORW: word_operation(op); continue;
        l_OP_ADDL:
        l_OP_SUBL:
        l_OP_MULL:
        l_OP_DIVL:
        l_OP_MODL:
        l_OP_ANDL:
        l_OP_ORL:
        l_OP_XORL: long_operation(op); continue;
        l_OP_NEGW:
        l_OP_NEGL:
        l_OP_ABSW:
        l_OP_ABSL:
        l_OP_INCW:
        l_OP_INCL:
        l_OP_NOTW:
        l_OP_NOTL: unary_operation(op); continue;
        l_OP_CALL: call(); continue;
        l_OP_ENTER: enter(); continue;
        l_OP_LEAVE: leave(); continue;
        l_OP_RETURN: return_(); continue;
        l_OP_EXIT: pcode_stop();
        l_OP_JUMPB: jump_by(code_byte()); continue;
        l_OP_JUMPW: REG_PC = code_word(); continue;
        l_OP_JZRWB:
        l_OP_JNZWB: {
            const uint8_t d = code_byte();
            if ((pop_word() == 0) == (op == OP_JZRWB)) jump_by(d);
            continue;
        }
        l_OP_JEQWB:
        l_OP_JNEWB:
        l_OP_JLEWB:
        l_OP_JGTWB:
        l_OP_JGEWB:
        l_OP_JLTWB: {
            const uint8_t d = code_byte();
            if (compare_jump(op)) jump_by(d);
            continue;
        }
        l_OP_LOOP: {
            const uint8_t d = code_byte();
            if (loop_jump()) jump_by(d);
            continue;
        }
        l_OP_RDATA:
        l_OP_FDATA: inline_data(op); continue;
        l_OP_ARRAY: array_element(); continue;
        l_OP_CHKDIM: {
            /* CHKDIM n: the descriptor address on top stays; its dimension count must be n. */
            const uint8_t n = code_byte();
            const uint16_t at = word_at((uint8_t)(REG_SP - 2));
            check_address(at, 4);
            if ((memory_byte((uint16_t)(at + 3)) & 0x7F) != n) pcode_fail(PC_DIMENSION_ERROR);
            continue;
        }
        l_OP_LBOUND:
        l_OP_UBOUND: array_bound(op); continue;
        l_OP_BOUNDA: pack_bounds(); continue;
        l_OP_ALLOCA: array_alloc(); continue;
        l_OP_FREEA:
        l_OP_FREEA_S: array_free(op); continue;
        l_OP_MID_S:
        l_OP_LEFT_S:
        l_OP_RIGHT_S:
        l_OP_LTRIM_S:
        l_OP_RTRIM_S: string_part(op); continue;
        l_OP_ASC_S:
        l_OP_LEN_S: string_byte(op); continue;
        l_OP_COMP_S: compare_strings(); continue;
        l_OP_VALL_S:
        l_OP_VALHL_S: number_value(op); continue;
        l_OP_COPY_S:
        l_OP_FREE_S:
        l_OP_ADD_S:
        l_OP_UCASE_S:
        l_OP_LCASE_S:
        l_OP_STRING_S:
        l_OP_STRL_S:
        l_OP_HEX_S:
        l_OP_STRR_S: string_store(op); continue;
        l_OP_COMPR:
        l_OP_CVTWR:
        l_OP_CVTLR:
        l_OP_CVTRL:
        l_OP_ADDR:
        l_OP_SUBR:
        l_OP_MULR:
        l_OP_DIVR:
        l_OP_NEGR:
        l_OP_ABSR:
        l_OP_SQRTR: single_operation(op); continue;
        l_OP_VALR_S: single_value(); continue;
        l_OP_CVTRW:
            single_operation(op);
            convert(OP_CVTLW);
            continue;
        l_OP_RAND: sys_rand(); continue;
        l_OP_SYSTEM: sys_call(code_byte()); continue;
        /* XMIT is no card instruction (the compiler refuses it for a card). */
        not_implemented: pcode_fail(PC_NOT_IMPLEMENTED);
        }
    }
}
