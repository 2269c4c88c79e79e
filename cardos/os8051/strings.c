/* Strings and the RAM and EEPROM heaps of card programs.
 *
 * A string reference on the P-code stack is 3 bytes: the length byte, then the big-endian
 * address on top. The length 0xFF marks a dynamic string variable: the address is that of the
 * variable, a big-endian word holding 0 (empty) or the address of the string's length byte,
 * which the text follows. Every dynamic string lies in a heap block whose header ends with that
 * length byte, so a variable points into its block:
 * - RAM heap (system-area items RAMHEAP .. file information): 1-byte headers, bit 7 free, bits
 *   0-6 the size; strings of up to 127 bytes.
 * - EEPROM heap (item EEPROM heap, up to the end marker 00 00): big-endian word headers, bit 15
 *   free, bit 14 temporary (a RAM string that found no room in RAM), 14 bits of size; a 0xFF
 *   byte where a header would start is a filler byte.
 * String constants (length byte and text) lie outside both heaps and are never freed.
 *
 * The instructions run as cold paths called from the interpreter; all their state is in the
 * hand-placed work bytes (os.h). A failure leaves through pcode_error, which unwinds to the end
 * of the run. EEPROM is written through the chip routine from internal RAM: text is moved in
 * chunks through the bytes of the popped operands, which lie inside the P-code stack that the
 * compiler sized for the instruction. */
#include "os.h"

#pragma codeseg OSCODE
#pragma constseg OSCODE

#define PC_BAD_RAM_HEAP     4
#define PC_BAD_EEPROM_HEAP  5
#define PC_BAD_STRING_CALL  13
#define PC_OUT_OF_MEMORY    14
#define PC_INVALID_ADDRESS  23

#define LONGEST             254     /* the longest string of a card */
#define RAM_BLOCK_MAX       0x7F    /* the largest RAM heap block */
#define BOUNCE              6       /* chunk of a copy: the smallest operand area of the
                                     * instructions that store text */
#define DYNAMIC             0xFF

#define XB(a)   (*(__xdata volatile uint8_t *)(a))
#define HEADER  (&pcode_work[0])    /* EEPROM header or variable bytes on their way out */
/* The interpreter's other work bytes serve as the locals that the C compiler would otherwise
 * reserve storage for. */
#define CHUNK       pcode_work[2]
#define BACKWARD    pcode_work[3]
#define OWN         pcode_count
#define WANTED      pcode_signs

/* ---- Memory -------------------------------------------------------------------------------- */

/* mem_count bytes from a lie in internal RAM or in the chip's EEPROM; else pcInvalidAddress. */
static void check_range(uint16_t a)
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

static uint16_t read_word(uint16_t a)
{
    return ((uint16_t)XB(a) << 8) | XB(a + 1);
}

/* Writes the big-endian word heap_word at a (RAM or EEPROM). */
static void write_word(uint16_t a)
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

#define WRITE_WORD(a, w)    do { heap_word = (w); write_word(a); } while (0)
#define MOVE(to, from, n)   do { mem_dst = (to); mem_src = (from); mem_count = (n); move_bytes(); } while (0)

/* Moves mem_count bytes from mem_src to mem_dst, either of them RAM or EEPROM, through the
 * bounce bytes at the P-code SP; overlapping ranges move as a whole. str_mode: 0 copy, 1 upper
 * case, 2 lower case (both stop at the first zero byte), 3 fill with str_fill. */
#define I WANTED
static void move_bytes(void)
{
    uint8_t b;
    BACKWARD = mem_dst > mem_src;
    if (BACKWARD) {
        mem_src += mem_count;
        mem_dst += mem_count;
    }
    while (mem_count) {
        CHUNK = mem_count < BOUNCE ? mem_count : BOUNCE;
        mem_count -= CHUNK;
        if (BACKWARD) {
            mem_src -= CHUNK;
            mem_dst -= CHUNK;
        }
        for (I = 0; I != CHUNK; ++I) {
            b = str_mode == 3 ? str_fill : XB(mem_src + I);
            if (str_mode == 1 || str_mode == 2) {
                if (b == 0)
                    str_mode = 0;
                else if (str_mode == 1 && b >= 'a' && b <= 'z')
                    b -= 0x20;
                else if (str_mode == 2 && b >= 'A' && b <= 'Z')
                    b += 0x20;
            }
            RAM(REG_SP + I) = b;
        }
        if ((uint8_t)(mem_dst >> 8) == 0) {
            for (I = 0; I != CHUNK; ++I)
                RAM(mem_dst + I) = RAM(REG_SP + I);
        } else {
            rom_ee_src = REG_SP;
            rom_ee_count = CHUNK;
            rom_eeprom_write(mem_dst);
        }
        if (!BACKWARD) {
            mem_src += CHUNK;
            mem_dst += CHUNK;
        }
    }
}
#undef I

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
static uint8_t alloc_ram(uint8_t size)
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

/* The first free EEPROM block that can hold size bytes (the low byte of the argument) becomes
 * a used block of exactly size bytes, temporary with EE_TEMPORARY: the address of its length
 * byte, 0 when none is free. A remainder of a single byte cannot hold a header, so such a block
 * is passed over. */
#define EE_TEMPORARY 0x4000
static uint16_t alloc_eeprom(uint16_t request)
{
    mem_src = request;
    heap_at = SYSTEM_ITEM(CARDOS_B_ITEM_EEPROM_HEAP);
    while (ee_block()) {
        mem_dst = ee_size();
        if ((heap_size & 0x8000) && mem_dst >= (uint8_t)mem_src && mem_dst != (uint8_t)mem_src + 1) {
            if (mem_dst != (uint8_t)mem_src)
                WRITE_WORD(heap_at + 2 + (uint8_t)mem_src, (mem_dst - (uint8_t)mem_src - 2) | 0x8000);
            WRITE_WORD(heap_at, mem_src);
            return heap_at + 1;
        }
        heap_at += 2 + mem_dst;
    }
    return 0;
}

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
static uint8_t in_temporary_block(uint16_t a)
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
static void free_string(uint16_t p)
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

/* ---- References and stores ------------------------------------------------------------------- */

/* Pops a reference into str_a, str_a_len as it stands. */
static void pop_ref(void)
{
    uint8_t sp = REG_SP - 3;
    REG_SP = sp;
    str_a_len = RAM(sp);
    str_a = ((uint16_t)RAM(sp + 1) << 8) | RAM(sp + 2);
}

/* Pops a string: str_a := its text address, str_a_len := its length. */
static void pop_string(void)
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


/* Pushes the fixed-length reference str_a_len, str_a ((0, 0) when empty); the instruction
 * popped at least as many bytes. */
static void push_result(void)
{
    uint8_t sp = REG_SP;
    if (!str_a_len)
        str_a = 0;
    RAM(sp) = str_a_len;
    RAM(sp + 1) = str_a >> 8;
    RAM(sp + 2) = (uint8_t)str_a;
    REG_SP = sp + 3;
}

/* Pops an Integer count that must not be negative (pcBadStringCall); above the longest string
 * it counts as the longest. */
static uint8_t pop_count(void)
{
    uint8_t sp = REG_SP - 2, high = RAM(sp);
    REG_SP = sp;
    if (high & 0x80)
        pcode_error(PC_BAD_STRING_CALL);
    if (high || RAM(sp + 1) > LONGEST)
        return LONGEST;
    return RAM(sp + 1);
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

/* MID$: pops the count n, the start m and the string: from character m, at most n characters;
 * empty when the string is shorter than m. m <= 0 or n < 0 is pcBadStringCall. */
void str_mid(void)
{
    uint8_t n, m;
    REG_SP -= 4;
    if ((RAM(REG_SP) & 0x80) || (RAM(REG_SP + 2) & 0x80) || !(RAM(REG_SP) | RAM(REG_SP + 1)))
        pcode_error(PC_BAD_STRING_CALL);
    m = RAM(REG_SP) ? 0xFF : RAM(REG_SP + 1);
    n = RAM(REG_SP + 2) ? 0xFF : RAM(REG_SP + 3);
    pop_string();
    if (str_a_len < m) {
        str_a_len = 0;
    } else {
        str_a += m - 1;
        str_a_len -= m - 1;
        if (n < str_a_len)
            str_a_len = n;
    }
    push_result();
}

/* LEFT$, RIGHT$: pop the count n and the string: its first or last min(n, length) characters. */
void str_left(void)
{
    uint8_t n = pop_count();
    pop_string();
    if (n < str_a_len)
        str_a_len = n;
    push_result();
}

void str_right(void)
{
    uint8_t n = pop_count();
    pop_string();
    if (n < str_a_len) {
        str_a += str_a_len - n;
        str_a_len = n;
    }
    push_result();
}

/* LTRIM$, RTRIM$: without leading or trailing spaces and zero bytes. */
void str_ltrim(void)
{
    pop_string();
    while (str_a_len && (XB(str_a) == ' ' || XB(str_a) == 0)) {
        ++str_a;
        --str_a_len;
    }
    push_result();
}

void str_rtrim(void)
{
    pop_string();
    while (str_a_len && (XB(str_a + str_a_len - 1) == ' ' || XB(str_a + str_a_len - 1) == 0))
        --str_a_len;
    push_result();
}

/* ASC$: the first byte as a Byte; an empty string is pcBadStringCall. LEN$: the length as a
 * Byte. */
void str_asc(void)
{
    pop_string();
    if (!str_a_len)
        pcode_error(PC_BAD_STRING_CALL);
    RAM(REG_SP) = XB(str_a);
    ++REG_SP;
}

void str_len(void)
{
    pop_string();
    RAM(REG_SP) = str_a_len;
    ++REG_SP;
}

/* COMP$: pops the right and the left string; pushes the Integer 1, 0 or -1 (left greater,
 * equal, smaller, bytes compared unsigned, a shorter prefix smaller), then the Integer 0. */
#define r WANTED
void str_comp(void)
{
    uint8_t sp;
    r = 0;
    pop_string();
    a_to_b();
    pop_string();
    for (; str_a_len && str_b_len; --str_a_len, --str_b_len, ++str_a, ++str_b) {
        if (XB(str_a) != XB(str_b)) {
            r = XB(str_a) > XB(str_b) ? 1 : 0xFF;
            break;
        }
    }
    if (!r && str_a_len != str_b_len)
        r = str_a_len > str_b_len ? 1 : 0xFF;
    sp = REG_SP;
    RAM(sp) = r == 0xFF ? 0xFF : 0;
    RAM(sp + 1) = r;
    RAM(sp + 2) = 0;
    RAM(sp + 3) = 0;
    REG_SP = sp + 4;
}
#undef r
