/* The card program heaps and memory moves shared by the string instructions (strings.c), the
 * heaps (heap.S) and the arrays (arrays.S). heap.S and move.S are hand-written with the C calling
 * convention: the first argument in DPL (DPH), the result in DPL (DPH), every register the
 * caller's to save. The heap functions leave the string work bytes str_a .. str_fill and
 * pcode_count alone.
 *
 * A dynamic string variable is a big-endian word holding 0 (empty) or the address of the
 * string's length byte, which the text follows. Every dynamic string lies in a heap block whose
 * header ends with that length byte, so a variable points into its block:
 * - RAM heap (system-area items RAMHEAP .. file information): 1-byte headers, bit 7 free, bits
 *   0-6 the size; strings of up to 127 bytes.
 * - EEPROM heap (item EEPROM heap, up to the end marker 00 00): big-endian word headers, bit 15
 *   free, bit 14 temporary (a RAM string that found no room in RAM), 14 bits of size (15 in a
 *   free block merged from others); a 0xFF byte where a header would start is a filler byte.
 * String constants (length byte and text) lie outside both heaps and are never freed.
 *
 * All state is in the hand-placed work bytes (os.h); a failure leaves through pcode_error. */
#ifndef CARDOS_HEAP_H
#define CARDOS_HEAP_H

#include "os.h"

#define PC_OUT_OF_MEMORY    14

#define LONGEST             254     /* the longest string of a card */
#define DYNAMIC             0xFF

#define XB(a)   (*(__xdata volatile uint8_t *)(a))
/* An interpreter work byte serves as a local that the C compiler would otherwise reserve
 * storage for; the heap code leaves it alone. */
#define OWN         pcode_count

#define WRITE_WORD(a, w)    do { heap_word = (w); write_word(a); } while (0)
#define MOVE(to, from, n)   do { mem_dst = (to); mem_src = (from); mem_count = (n); move_bytes(); } while (0)
#define EE_TEMPORARY        0x4000  /* alloc_eeprom: a temporary block */

/* mem_count bytes from a lie in internal RAM or in the chip's EEPROM; else pcInvalidAddress. */
void check_range(uint16_t a);
uint16_t read_word(uint16_t a);
/* Writes the big-endian word heap_word at a (RAM or EEPROM). */
void write_word(uint16_t a);
/* Moves mem_count bytes from mem_src to mem_dst (str_mode: copy, case, fill). */
void move_bytes(void);
/* A used RAM block of exactly size bytes: its header address, 0 when none is free. */
uint8_t alloc_ram(uint8_t size);
/* A used EEPROM block of the size in the low 14 bits (EE_TEMPORARY: temporary): the address of
 * its header's low byte (a string's length byte), 0 when none is free. */
uint16_t alloc_eeprom(uint16_t request);
/* Whether a lies inside a used temporary block of the EEPROM heap. */
uint8_t in_temporary_block(uint16_t a);
/* Frees the block of a string variable's value (nothing for 0 and for constants). */
void free_string(uint16_t p);

/* Pops a string reference as it stands into str_a (address), str_a_len (strings.c). */
void pop_ref(void);
/* Pops a string: str_a := its text address, str_a_len := its length (strings.c). */
void pop_string(void);
/* Pops an Integer count: negative is pcBadStringCall, above the longest string the longest
 * (strfunc.S). */
uint8_t pop_count(void);

#endif
