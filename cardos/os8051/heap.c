/* The RAM and EEPROM heaps of card programs (formats in heap.h) and the memory moves of the
 * string instructions. Cold paths, called from the interpreter's string instructions and after
 * reset. EEPROM is written through the chip routine from internal RAM: text from EEPROM is moved
 * in chunks through the bytes of the popped operands, which lie inside the P-code stack that the
 * compiler sized for the instruction. */
#include "heap.h"

#pragma codeseg OSCODE
#pragma constseg OSCODE

/* ---- Memory -------------------------------------------------------------------------------- */

/* mem_count bytes from a lie in internal RAM or in the chip's EEPROM; else pcInvalidAddress. */
void check_range(uint16_t a)
{
    uint16_t last;
    if (!mem_count)
        return;
    last = a + mem_count - 1;
    if (last < a)
        pcode_error(PC_INVALID_ADDRESS);
    if ((uint8_t)(a >> 8) == 0) {
        if ((uint8_t)(last >> 8) != 0)
            pcode_error(PC_INVALID_ADDRESS);
    } else if (a < CARDOS_EEPROM_START || (uint8_t)(last >> 8) >= eeprom_end_high) {
        pcode_error(PC_INVALID_ADDRESS);
    }
}

uint16_t read_word(uint16_t a)
{
    return ((uint16_t)XB(a) << 8) | XB(a + 1);
}

/* Writes the big-endian word heap_word at a (RAM or EEPROM). */
void write_word(uint16_t a)
{
    if ((uint8_t)(a >> 8) == 0) {
        RAM(a) = heap_word >> 8;
        RAM(a + 1) = (uint8_t)heap_word;
        return;
    }
    HEADER[0] = heap_word >> 8;
    HEADER[1] = (uint8_t)heap_word;
    rom_ee_src = CARDOS_B_PCODE_WORK;
    rom_ee_count = 2;
    rom_eeprom_write(a);
}


/* The memory moves (move_bytes) are in move.S. */

/* ---- RAM heap -------------------------------------------------------------------------------- */

#define ram_heap_start() EEPROM(CARDOS_B_EEPSYS + CARDOS_B_ITEM_RAMHEAP)

/* The end of the RAM heap (the file information start); checks the heap's bounds. */
static uint8_t ram_heap_end(void)
{
    uint8_t start = ram_heap_start(), end = EEPROM(CARDOS_B_EEPSYS + CARDOS_B_ITEM_FILEINFO);
    if (start < CARDOS_B_PROGRAM_RAM || end < start || (uint8_t)(end - start) > RAM_BLOCK_MAX + 1)
        pcode_error(PC_BAD_RAM_HEAP);
    return end;
}

/* The first free RAM block of at least size bytes becomes a used block of exactly size bytes:
 * the address of its header, 0 when none is free. */
uint8_t alloc_ram(uint8_t size)
{
    uint8_t end, a;
    WANTED = size;
    if (WANTED > RAM_BLOCK_MAX)
        return 0;
    end = ram_heap_end();
    for (a = ram_heap_start(); a != end; a += 1 + CHUNK) {
        CHUNK = RAM(a) & RAM_BLOCK_MAX;
        if (CHUNK > (uint8_t)(end - a - 1))
            pcode_error(PC_BAD_RAM_HEAP);
        if ((RAM(a) & 0x80) && CHUNK >= WANTED) {
            RAM(a) = WANTED;
            if (CHUNK != WANTED)
                RAM(a + 1 + WANTED) = (CHUNK - WANTED - 1) | 0x80;
            return a;
        }
    }
    return 0;
}

/* Frees the RAM block whose header is at a and merges every run of free blocks. */
static void free_ram(uint8_t a)
{
    uint8_t end = ram_heap_end(), s, n;
    if (a < ram_heap_start() || a >= end || (RAM(a) & 0x80))
        pcode_error(PC_BAD_RAM_HEAP);
    RAM(a) |= 0x80;
    a = ram_heap_start();
    while (a != end) {
        s = RAM(a) & RAM_BLOCK_MAX;
        if (s > (uint8_t)(end - a - 1))
            pcode_error(PC_BAD_RAM_HEAP);
        if (RAM(a) & 0x80) {
            n = a + 1 + s;
            if (n != end && (RAM(n) & 0x80)) {
                s += 1 + (RAM(n) & RAM_BLOCK_MAX);
                if (s > (uint8_t)(end - a - 1))
                    pcode_error(PC_BAD_RAM_HEAP);
                RAM(a) = s | 0x80;
                continue;
            }
        }
        a += 1 + s;
    }
}

/* ---- EEPROM heap ----------------------------------------------------------------------------- */

/* Reads the header at heap_at, stepping over filler bytes: heap_size := the header word.
 * Returns 0 at the end marker; a header or block outside the EEPROM is pcBadEepromHeap. */
#define EE_CHECK_AT() \
    do { \
        if (heap_at < CARDOS_B_EEPSYS || heap_at >= ((uint16_t)eeprom_end_high << 8) - 1) \
            pcode_error(PC_BAD_EEPROM_HEAP); \
    } while (0)

static uint8_t ee_block(void)
{
    uint16_t last;
    for (;;) {
        EE_CHECK_AT();
        if (XB(heap_at) != 0xFF)
            break;
        ++heap_at;
    }
    heap_size = read_word(heap_at);
    if (!heap_size)
        return 0;
    last = heap_at + 1 + (heap_size & (heap_size & 0x8000 ? 0x7FFF : 0x3FFF));
    if (last < heap_at || (uint8_t)(last >> 8) >= eeprom_end_high)
        pcode_error(PC_BAD_EEPROM_HEAP);
    return 1;
}

static uint16_t ee_size(void)
{
    return heap_size & (heap_size & 0x8000 ? 0x7FFF : 0x3FFF);
}

/* The first free EEPROM block that can hold size bytes (the low 14 bits of the argument)
 * becomes a used block of exactly size bytes, temporary with EE_TEMPORARY: the address of its length
 * byte, 0 when none is free. A remainder of a single byte cannot hold a header, so such a block
 * is passed over. */
#define SIZE (mem_src & 0x3FFF)
uint16_t alloc_eeprom(uint16_t request)
{
    mem_src = request;
    heap_at = SYSTEM_ITEM(CARDOS_B_ITEM_EEPROM_HEAP);
    while (ee_block()) {
        mem_dst = ee_size();
        if ((heap_size & 0x8000) && mem_dst >= SIZE && mem_dst != SIZE + 1) {
            if (mem_dst != SIZE)
                WRITE_WORD(heap_at + 2 + SIZE, (mem_dst - SIZE - 2) | 0x8000);
            WRITE_WORD(heap_at, mem_src);
            return heap_at + 1;
        }
        heap_at += 2 + mem_dst;
    }
    return 0;
}
#undef SIZE

/* Merges every run of adjacent free EEPROM blocks into its first block. */
static void ee_merge(void)
{
#define first mem_src
    heap_at = SYSTEM_ITEM(CARDOS_B_ITEM_EEPROM_HEAP);
    while (ee_block()) {
        if (heap_size & 0x8000) {
            first = heap_at;
            mem_dst = heap_size;
            heap_at += 2 + ee_size();
            for (;;) {
                EE_CHECK_AT();
                if (XB(heap_at) == 0xFF || !ee_block() || !(heap_size & 0x8000))
                    break;
                mem_dst += 2 + ee_size();
                WRITE_WORD(first, mem_dst);
                heap_at = first + 2 + (mem_dst & 0x7FFF);
            }
            continue;
        }
        heap_at += 2 + ee_size();
    }
}


/* Whether a lies inside a used temporary block of the EEPROM heap. */
uint8_t in_temporary_block(uint16_t a)
{
    heap_at = SYSTEM_ITEM(CARDOS_B_ITEM_EEPROM_HEAP);
    if (a < heap_at)
        return 0;
    while (ee_block()) {
        if (a < heap_at + 2 + ee_size())
            return (heap_size & 0xC000) == 0x4000;
        heap_at += 2 + ee_size();
    }
    return 0;
}

/* After reset: the RAM strings that overflowed into the EEPROM heap are free again. */
void free_temporary_blocks(void)
{
    heap_at = SYSTEM_ITEM(CARDOS_B_ITEM_EEPROM_HEAP);
    mem_src = 0;
    while (ee_block()) {
        if ((heap_size & 0xC000) == 0x4000) {
            WRITE_WORD(heap_at, (heap_size & 0x3FFF) | 0x8000);
            mem_src = 1;
        }
        heap_at += 2 + ee_size();
    }
    if (mem_src)
        ee_merge();
}

/* Frees the block of a string variable's value p, the address of its length byte: nothing for
 * 0 and for a constant (below the EEPROM heap). */
void free_string(uint16_t p)
{
    if (!p)
        return;
    if ((uint8_t)(p >> 8) == 0) {
        free_ram((uint8_t)p);
        return;
    }
    --p;
    if (p < SYSTEM_ITEM(CARDOS_B_ITEM_EEPROM_HEAP))
        return;
    mem_count = 2;
    check_range(p);
    heap_word = read_word(p);
    if (heap_word & 0x8000)
        pcode_error(PC_BAD_EEPROM_HEAP);
    heap_word = (heap_word & 0x3FFF) | 0x8000;
    write_word(p);
    ee_merge();
}
