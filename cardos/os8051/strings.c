/* The string instructions of the card interpreter and the string parameters of commands.
 *
 * A string reference on the P-code stack is 3 bytes: the length byte, then the big-endian
 * address on top. The length 0xFF marks a dynamic string variable (heap.h): the address is that
 * of the variable. The instructions run as cold paths called from the interpreter. */
#include "heap.h"

#pragma codeseg OSHIGH
#pragma constseg OSHIGH

/* ---- References and stores ------------------------------------------------------------------- */

/* Pops a reference into str_a, str_a_len as it stands. */
void pop_ref(void)
{
    uint8_t sp = REG_SP - 3;
    REG_SP = sp;
    str_a_len = RAM(sp);
    str_a = ((uint16_t)RAM(sp + 1) << 8) | RAM(sp + 2);
}

/* Pops a string: str_a := its text address, str_a_len := its length. */
void pop_string(void)
{
    pop_ref();
    if (str_a_len == DYNAMIC) {
        mem_count = 2;
        check_range(str_a);
        str_a = read_word(str_a);
        if (!str_a) {
            str_a_len = 0;
            return;
        }
        mem_count = 1;
        check_range(str_a);
        str_a_len = XB(str_a);
        ++str_a;
    }
    mem_count = str_a_len;
    check_range(str_a);
}

static void a_to_b(void)
{
    str_b = str_a;
    str_b_len = str_a_len;
}

static void pop_destination(void)
{
    pop_ref();
    str_d = str_a;
    str_d_len = str_a_len;
}

/* Whether the mem_count bytes at mem_dst and the string str_a (which 0) or str_b (which 1)
 * overlap. */
static uint8_t overlaps(uint8_t which)
{
    uint16_t s = which ? str_b : str_a;
    uint8_t len = which ? str_b_len : str_a_len;
    if (!len || !mem_count)
        return 0;
    if (s >= mem_dst + mem_count)
        return 0;
    if (mem_dst >= s + len)
        return 0;
    return 1;
}

/* A fixed-length destination of str_d_len bytes at str_d: the first bytes of str_a followed by
 * str_b, zeros after them. Of the two pieces the one whose writing cannot touch the other's
 * source goes first, so that a string may be built from parts of its own destination. */
static void store_fixed(void)
{
    uint8_t n = str_d_len, left = str_a_len < n ? str_a_len : n, right = 0;
    mem_count = n;
    check_range(str_d);
    if (left < n)
        right = str_b_len < (uint8_t)(n - left) ? str_b_len : n - left;
    mem_dst = str_d;
    mem_count = left;
    if (!overlaps(1)) {
        MOVE(str_d, str_a, left);
        MOVE(str_d + left, str_b, right);
    } else {
        MOVE(str_d + left, str_b, right);
        MOVE(str_d, str_a, left);
    }
    str_mode = 3;
    str_fill = 0;
    MOVE(str_d + left + right, 0, n - left - right);
}

/* Stores str_a followed by str_b (cut to the longest string) into the destination str_d,
 * str_d_len (an address of 0 is no destination); the instructions that store text run it after
 * popping their operands.
 *
 * A dynamic destination: the variable at str_d gets a new block holding str_a then str_b, in
 * the RAM heap when the variable lies in RAM or in a temporary EEPROM block, else in the EEPROM
 * heap (a RAM string that finds no room goes to the EEPROM heap as a temporary block). Its old
 * block is freed first, unless a source lies in it: then it is freed after the copy. */
void store_string(void)
{
    uint16_t old, p;
    uint8_t total;
    if ((uint16_t)str_a_len + str_b_len > LONGEST)
        str_b_len = LONGEST - str_a_len;
    if (!str_d)
        return;
    if (str_d_len != DYNAMIC) {
        store_fixed();
        return;
    }
    total = str_a_len + str_b_len;
    mem_count = 2;
    check_range(str_d);
    old = read_word(str_d);
    OWN = 0;
    if (old) {
        mem_count = 1;
        check_range(old);
        mem_dst = old;
        mem_count = XB(old) + 1;
        if (overlaps(0))
            OWN = 1;
        if (overlaps(1))
            OWN = 1;
    }
    if (!OWN) {
        free_string(old);
        WRITE_WORD(str_d, 0);
    }
    if (total) {
        p = 0;
        if ((uint8_t)(str_d >> 8) == 0 || in_temporary_block(str_d)) {
            p = alloc_ram(total);
            if (!p)
                p = alloc_eeprom(total | EE_TEMPORARY);
        } else {
            p = alloc_eeprom(total);
        }
        if (!p) {
            if (OWN) {
                free_string(old);
                WRITE_WORD(str_d, 0);
            }
            pcode_error(PC_OUT_OF_MEMORY);
        }
        MOVE(p + 1, str_a, str_a_len);
        MOVE(p + 1 + str_a_len, str_b, str_b_len);
    } else {
        p = 0;
    }
    WRITE_WORD(str_d, p);
    if (OWN)
        free_string(old);
}


/* ---- Instructions -------------------------------------------------------------------------- */

/* The operands of the instructions that store text; store_string follows each of them. */

/* COPY$: pops the destination, then the source; stores the source. */
void str_copy(void)
{
    pop_destination();
    pop_string();
    str_b_len = 0;
    str_mode = 0;
}

/* UCASE$, LCASE$: as COPY$ with the letters converted (up to the first zero byte). */
void str_ucase(void)
{
    pop_destination();
    pop_string();
    str_b_len = 0;
    str_mode = 1;
}

void str_lcase(void)
{
    pop_destination();
    pop_string();
    str_b_len = 0;
    str_mode = 2;
}

/* FREE$: pops the address of a dynamic string variable, frees its block, sets it to 0. */
void str_free(void)
{
    uint8_t sp = REG_SP - 2;
    REG_SP = sp;
    str_d = ((uint16_t)RAM(sp) << 8) | RAM(sp + 1);
    mem_count = 2;
    check_range(str_d);
    free_string(read_word(str_d));
    WRITE_WORD(str_d, 0);
}

/* ADD$: pops the destination, the right and the left string; stores left followed by right. */
void str_add(void)
{
    pop_destination();
    pop_string();
    a_to_b();
    pop_string();
    str_mode = 0;
}

/* STRING$: pops the destination, the character (a Byte) and the count (an Integer); stores
 * count copies of the character. */
void str_string(void)
{
    pop_destination();
    str_fill = RAM(--REG_SP);
    str_a_len = pop_count();
    str_b_len = 0;
    str_mode = 3;
}

/* MID$, LEFT$, RIGHT$, LTRIM$, RTRIM$, ASC$, LEN$ and COMP$ are in strfunc.S. */

/* ---- String command parameters ----------------------------------------------------------- */

#define PARAMS CARDOS_B_PROGRAM_RAM

/* The command data beyond the parameter bytes before the String variable (the last 2 of the
 * cmd_param & 0x7F bytes) becomes the variable's value: a RAM block, or a temporary EEPROM block
 * when the RAM heap has no room. */
void string_parameter_in(void)
{
    uint8_t f = (cmd_param & 0x7F) - 2;
    uint16_t p = 0;
    if (sv_lc > f) {
        mem_count = sv_lc - f;
        str_mode = 0;
        p = alloc_ram(mem_count);
        if (!p)
            p = alloc_eeprom((sv_lc - f) | EE_TEMPORARY);
        if (!p)
            pcode_error(PC_OUT_OF_MEMORY);
        MOVE(p + 1, PARAMS + f, sv_lc - f);
    }
    heap_word = p;
    write_word(PARAMS + f);
}

/* The answer of a command with a string parameter (resp_addr, resp_len are the parameter area
 * and ResponseLength): with Le and at least the fixed bytes, the fixed bytes and then the
 * variable's text. Then the variable's block is freed; its bytes stay as they are until the
 * next instruction runs, after the answer has gone. */
void string_parameter_out(void)
{
    uint8_t f = (cmd_param & 0x7F) - 2;
    str_d = ((uint16_t)RAM(PARAMS + f) << 8) | RAM(PARAMS + f + 1);
    str_a_len = 0;
    if (str_d) {
        mem_count = 1;
        check_range(str_d);
        str_a_len = XB(str_d);
        mem_count = str_a_len;
        check_range(str_d + 1);
    }
    free_string(str_d);
    if ((cmd_flags & CMD_LE) && resp_len >= f) {
        resp_len = f + str_a_len;
        resp_split = f;
        resp_addr2 = str_d + 1;
        if (!f)
            resp_addr = str_d + 1;
    }
}
