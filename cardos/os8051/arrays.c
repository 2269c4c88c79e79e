/* Dynamic arrays of card programs: ALLOCA, FREEA, FREEA$ and BOUNDA.
 *
 * Array descriptor (RAM or EEPROM, big-endian), 4 + 2d bytes: data address (0: not allocated),
 * element size, dimension byte (bit 7 dynamic, bits 0-6 the count d, 1-32), then per dimension a
 * packed bound pair: the lower bound as a 6-bit two's-complement number (-32..31) in the top six
 * bits, upper - lower (0..1023) in the low ten. The data is preceded by its size: a byte in RAM
 * (a RAM heap block's header), a word in EEPROM (an EEPROM heap block's header, 14 bits). A
 * dynamic array's data is a heap block (heap.h): in the RAM heap when the descriptor lies in RAM
 * (a temporary EEPROM block when it does not fit), else in the EEPROM heap. */
#include "heap.h"

#pragma codeseg OSCODE
#pragma constseg OSCODE

#define MAX_DIMENSIONS  32
#define MAX_ARRAY_SIZE  0x3FFF
#define DIMENSION       pcode_count     /* a loop over the dimensions */

/* Pops a descriptor address into str_d; str_d_len := its dimension byte. The descriptor must lie
 * in RAM or EEPROM and have 1-32 dimensions (pcDimensionError). */
static void pop_descriptor(void)
{
    REG_SP -= 2;
    str_d = ((uint16_t)RAM(REG_SP) << 8) | RAM(REG_SP + 1);
    mem_count = 4;
    check_range(str_d);
    str_d_len = XB(str_d + 3);
    if (!(str_d_len & 0x7F) || (str_d_len & 0x7F) > MAX_DIMENSIONS)
        pcode_error(PC_DIMENSION_ERROR);
    mem_count = 4 + 2 * (str_d_len & 0x7F);
    check_range(str_d);
}

/* The data's size in bytes, from the byte or word in front of the data at a. */
static uint16_t data_size(uint16_t a)
{
    if ((uint8_t)(a >> 8) == 0)
        return XB(a - 1) & (str_d_len & 0x80 ? 0x7F : 0xFF);
    return read_word(a - 2) & MAX_ARRAY_SIZE;
}

/* Zeroes the mem_count bytes at a. */
static void zero_bytes(uint16_t a)
{
    mem_dst = a;
    mem_src = a;
    str_mode = 3;
    str_fill = 0;
    move_bytes();
}

/* Zeroes the data at a (its size from in front of it), in pieces of at most 255 bytes. */
static void zero_data(uint16_t a)
{
    heap_word = data_size(a);
    for (mem_dst = a; heap_word;) {
        mem_count = heap_word > 0xFF ? 0xFF : (uint8_t)heap_word;
        heap_word -= mem_count;
        zero_bytes(mem_dst);
    }
}

/* A dynamic array's data block is freed and its data address becomes 0 (a macro: one call
 * level less on the hardware stack). */
#define FREE_DATA() \
    do { \
        mem_src = read_word(str_d); \
        if (mem_src) { \
            WRITE_WORD(str_d, 0); \
            free_string(mem_src - 1); \
        } \
    } while (0)

/* ALLOCA: pops the descriptor address and the packed bounds of every dimension (the last one's on
 * top), frees the old data, stores the bounds and allocates zeroed data of element size times the
 * extents. A static array is pcArrayNotDynamic, more than 16,383 bytes pcArrayTooBig, no room
 * pcOutOfMemory. */
void array_alloc(void)
{
    uint16_t p;
    pop_descriptor();
    if (!(str_d_len & 0x80))
        pcode_error(PC_ARRAY_NOT_DYNAMIC);
    FREE_DATA();
    mem_src = XB(str_d + 2);    /* the size so far */
    for (DIMENSION = str_d_len & 0x7F; DIMENSION--;) {
        REG_SP -= 2;
        heap_word = ((uint16_t)RAM(REG_SP) << 8) | RAM(REG_SP + 1);
        write_word(str_d + 4 + 2 * DIMENSION);
        /* size := size * extent, by shifts and adds */
        p = (heap_word & 0x3FF) + 1;
        mem_dst = 0;
        for (;;) {
            if (p & 1) {
                mem_dst += mem_src;
                if (mem_dst > MAX_ARRAY_SIZE)
                    pcode_error(PC_ARRAY_TOO_BIG);
            }
            p >>= 1;
            if (!p)
                break;
            if (mem_src > MAX_ARRAY_SIZE / 2)
                pcode_error(PC_ARRAY_TOO_BIG);
            mem_src <<= 1;
        }
        mem_src = mem_dst;
    }
    p = 0;
    if ((uint8_t)(str_d >> 8) == 0) {
        if (mem_src <= 0x7F)
            p = alloc_ram((uint8_t)mem_src);
        if (!p)
            p = alloc_eeprom(mem_src | EE_TEMPORARY);
    } else {
        p = alloc_eeprom(mem_src);
    }
    if (!p)
        pcode_error(PC_OUT_OF_MEMORY);
    ++p;
    zero_data(p);
    WRITE_WORD(str_d, p);
}

/* FREEA: erases a numeric array: a dynamic one loses its data block, a static one is zeroed. */
void array_free(void)
{
    pop_descriptor();
    if (str_d_len & 0x80) {
        FREE_DATA();
        return;
    }
    mem_src = read_word(str_d);
    if (mem_src)
        zero_data(mem_src);
}

/* FREEA$: erases a string array: every element's string is freed, the data zeroed, and a dynamic
 * array loses its data block. */
#define a   str_a   /* work bytes that the heap code leaves alone, not locals saved on the */
#define end str_b   /* hardware stack around each call */
void array_free_strings(void)
{
    pop_descriptor();
    a = read_word(str_d);
    if (!a)
        return;
    end = a + data_size(a);
    for (; a + 1 < end; a += 2)
        free_string(read_word(a));
    a = read_word(str_d);
    zero_data(a);
    if (str_d_len & 0x80)
        FREE_DATA();
}
#undef a
#undef end

/* BOUNDA: pops the upper and the lower bound, pushes them packed. A lower bound outside -32..31 or
 * an upper bound below it is pcBadBounds, more than 1024 elements pcArrayTooBig. */
void array_bounds(void)
{
    int16_t lower, upper;
    REG_SP -= 4;
    lower = (int16_t)(((uint16_t)RAM(REG_SP) << 8) | RAM(REG_SP + 1));
    upper = (int16_t)(((uint16_t)RAM(REG_SP + 2) << 8) | RAM(REG_SP + 3));
    if (lower < -32 || lower > 31 || upper < lower)
        pcode_error(PC_BAD_BOUNDS);
    heap_word = (uint16_t)upper - (uint16_t)lower;
    if (heap_word > 0x3FF)
        pcode_error(PC_ARRAY_TOO_BIG);
    RAM(REG_SP) = ((uint8_t)lower << 2) | (uint8_t)(heap_word >> 8);
    RAM(REG_SP + 1) = (uint8_t)heap_word;
    REG_SP += 2;
}
