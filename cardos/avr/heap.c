/* The RAM and EEPROM heaps of card programs.

   A dynamic string variable is a big-endian word holding 0 (empty) or the address of the string's
   length byte, which the text follows; every dynamic string lies in a heap block whose header
   ends with that length byte.
   - RAM heap (the RAMHEAP item up to the file information): 1-byte headers, bit 7 free, bits 0-6
     the size; at most 128 bytes, starting in the program RAM.
   - EEPROM heap (from the EEPROM heap item up to the end marker 00 00): big-endian word headers,
     bit 15 free, bit 14 temporary (a RAM string that found no room in RAM), 14 bits of size (15 in
     a free block merged from others); a 0xFF byte where a header would start is a filler byte.
   String constants lie outside both heaps and are never freed. A broken chain fails with
   pcBadRamHeap or pcBadEepromHeap. */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-move-loop-invariants")
#include <stdint.h>

#include "cardos/avr/heap.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/interp.h"

#define FREE_HIGH      0x80
#define TEMPORARY_HIGH 0x40

void write_word(uint16_t at, uint16_t value)
{
    if (at >> 8) {
        WORK->bytes[0] = (uint8_t)(value >> 8);
        WORK->bytes[1] = (uint8_t)value;
        ee_write(at, WORK->bytes, 2);
        return;
    }
    RAM(at) = (uint8_t)(value >> 8);
    RAM(at + 1) = (uint8_t)value;
}

/* The high byte of the EEPROM header at `at` := high. */
static void write_high(uint16_t at, uint8_t high)
{
    WORK->bytes[0] = high;
    ee_write(at, WORK->bytes, 1);
}

/* ---- RAM heap ---------------------------------------------------------------------------------- */

#define ram_first (WORK->ram_first)
#define ram_end (WORK->ram_end)

/* The heap's bounds from the system area: a start below the program RAM, an end below the start
   or more than 128 bytes is pcBadRamHeap. */
static void ram_heap(void)
{
    ram_first = ee_read(AVR_EEPSYS + AVR_ITEM_RAMHEAP);
    ram_end = ee_read(AVR_EEPSYS + AVR_ITEM_FILEINFO);
    if (ram_first < AVR_PROGRAM_RAM || ram_end < ram_first || ram_end - ram_first > 128)
        pcode_fail(PC_BAD_RAM_HEAP);
}

/* The size of the block at `at` (not the end), which must end by the heap's end. */
static uint8_t ram_size(uint8_t at)
{
    const uint8_t size = RAM(at) & 0x7F;
    if (ram_end - at - 1 < size) pcode_fail(PC_BAD_RAM_HEAP);
    return size;
}

uint8_t alloc_ram(uint8_t n)
{
    if (n & 0x80) return 0;
    ram_heap();
    for (uint8_t at = ram_first; at != ram_end; at = (uint8_t)(at + 1 + ram_size(at))) {
        const uint8_t size = ram_size(at);
        if (!(RAM(at) & FREE_HIGH) || size < n) continue;
        RAM(at) = n;
        /* the rest, behind the new block, stays free */
        if (size != n) RAM(at + 1 + n) = (uint8_t)(FREE_HIGH | (size - n - 1));
        return at;
    }
    return 0;
}

/* Frees the block at `header` and merges every run of free blocks. A header outside the heap or a
   free one is pcBadRamHeap. */
static void free_ram(uint8_t header)
{
    ram_heap();
    if (header < ram_first || header >= ram_end || (RAM(header) & FREE_HIGH)) pcode_fail(PC_BAD_RAM_HEAP);
    RAM(header) |= FREE_HIGH;
    for (uint8_t at = ram_first; at != ram_end; at = (uint8_t)(at + 1 + ram_size(at))) {
        if (!(RAM(at) & FREE_HIGH)) continue;
        for (;;) {
            const uint8_t next = (uint8_t)(at + 1 + ram_size(at));
            if (next == ram_end || !(RAM(next) & FREE_HIGH)) break;
            const uint8_t size = (uint8_t)(ram_size(at) + 1 + (RAM(next) & 0x7F));
            if (ram_end - at - 1 < size) pcode_fail(PC_BAD_RAM_HEAP);
            RAM(at) = (uint8_t)(FREE_HIGH | size);
        }
    }
}

/* ---- EEPROM heap ------------------------------------------------------------------------------- */

/* The walk: the block at ee_at with the header ee_header (0 at the end marker). */
#define ee_at (WORK->ee_at)
#define ee_header (WORK->ee_header)

static void ee_first(void) { ee_at = ee_word(AVR_EEPSYS + AVR_ITEM_EEPROM_HEAP); }

/* The byte at ee_at, which must leave room for a header inside the program area (the system area
   on, below the operating system's high code). */
static uint8_t ee_byte(void)
{
    if (ee_at < AVR_EEPSYS || ee_at >= AVR_PROGRAM_END - 1) pcode_fail(PC_BAD_EEPROM_HEAP);
    return ee_read(ee_at);
}

/* The size in the header: 15 bits in a free block, 14 in a used one. */
static uint16_t ee_size(void) { return ee_header & ((ee_header & 0x8000) ? 0x7FFF : 0x3FFF); }

/* Reads the header at ee_at (a filler byte not skipped); 0 at the end marker. A block that does
   not end inside the program area is pcBadEepromHeap. */
static uint16_t ee_read_header(void)
{
    ee_header = (uint16_t)(ee_byte() << 8 | ee_read((uint16_t)(ee_at + 1)));
    if (ee_header && (uint32_t)ee_at + 1 + ee_size() >= AVR_PROGRAM_END) pcode_fail(PC_BAD_EEPROM_HEAP);
    return ee_header;
}

/* Steps over filler bytes to a header and reads it; 0 at the end marker. */
static uint16_t ee_block(void)
{
    while (ee_byte() == 0xFF) ++ee_at;
    return ee_read_header();
}

/* ee_at := the block behind the current one. */
static void ee_next(void) { ee_at = (uint16_t)(ee_at + 2 + ee_size()); }

/* Merges every run of adjacent free blocks into its first block; a filler byte ends a run. */
static void ee_merge(void)
{
    ee_first();
    while (ee_block()) {
        if (!(ee_header & 0x8000)) {
            ee_next();
            continue;
        }
        const uint16_t first = ee_at;
        uint16_t merged = ee_header;
        for (;;) {
            ee_next();
            if (ee_byte() == 0xFF || !ee_read_header() || !(ee_header & 0x8000)) break;
            merged = (uint16_t)(merged + ee_size() + 2);
            write_word(first, merged);
        }
    }
}

uint16_t alloc_eeprom(uint16_t want)
{
    const uint16_t size = want & 0x3FFF;
    ee_first();
    for (; ee_block(); ee_next()) {
        if (!(ee_header & 0x8000) || ee_size() < size) continue;
        const uint16_t rest = (uint16_t)(ee_size() - size);
        /* one byte to spare could not hold a header */
        if (rest == 1) continue;
        if (rest) write_word((uint16_t)(ee_at + 2 + size), (uint16_t)(0x8000 | (rest - 2)));
        write_word(ee_at, want);
        return (uint16_t)(ee_at + 1);
    }
    return 0;
}

void free_string(uint16_t value)
{
    if (!value) return;
    if (!(value >> 8)) return free_ram((uint8_t)value);
    const uint16_t header = (uint16_t)(value - 1);
    ee_first();
    if (header < ee_at) return; /* a constant */
    check_address(header, 2);
    const uint8_t high = ee_read(header);
    if (high & FREE_HIGH) pcode_fail(PC_BAD_EEPROM_HEAP);
    write_high(header, (uint8_t)((high | FREE_HIGH) & ~TEMPORARY_HIGH));
    ee_merge();
}

void free_temporary_blocks(void)
{
    uint8_t freed = 0;
    ee_first();
    for (; ee_block(); ee_next()) {
        if ((ee_header >> 8 & 0xC0) != TEMPORARY_HIGH) continue;
        write_high(ee_at, (uint8_t)(FREE_HIGH | (ee_header >> 8 & 0x3F)));
        freed = 1;
    }
    if (freed) ee_merge();
}

__attribute__((section(".text.low"))) uint8_t in_temporary_block(uint16_t at)
{
    ee_first();
    if (at < ee_at) return 0;
    while (ee_block()) {
        ee_next();
        if (at < ee_at) return (ee_header >> 8 & 0xC0) == TEMPORARY_HIGH;
    }
    return 0;
}
