/* The RAM and EEPROM heaps of card programs (heap.c) and the string stores (strings.c). */
#ifndef CARDOS_AVR_HEAP_H
#define CARDOS_AVR_HEAP_H

#include <stdint.h>

#include "cardos/avr/interp.h"
#include "cardos/avr/os.h"

/* The work bytes of the heaps and string stores. They lie in the tail of the command buffer,
   which nothing reads from the moment a program command has taken its parameters until the next
   command comes in; a move takes its bytes through the answer buffer, which is written only after
   the run (heap.c, strings.c). So neither takes any of the hardware stack's room. */
struct __attribute__((may_alias)) heap_work {
    struct text a, b, d;         /* a store's left and right text and its destination */
    uint8_t mode, fill;          /* the move: copy, case conversion or fill; the fill byte */
    uint8_t ram_first, ram_end;  /* the RAM heap */
    uint16_t ee_at, ee_header;   /* the EEPROM heap's walk: a block and its header */
    uint8_t bytes[2];            /* a header on its way into EEPROM */
    uint16_t answer_length;      /* a String parameter's answer */
    uint8_t lc, has_le;          /* the command's Lc and Le for its String parameter */
    uint8_t run_base;            /* the bytes of the parameter area below a run's stack */
};
#define WORK ((struct heap_work*)(apdu + APDU_MAX - sizeof(struct heap_work)))
#define MOVE_BUFFER resp

#define TEMPORARY_BLOCK 0x4000 /* alloc_eeprom: a temporary block, free again after reset */

/* The big-endian word value at a RAM (below 0x100) or EEPROM address. */
void write_word(uint16_t at, uint16_t value);
/* A used RAM block of exactly n bytes from the first free one that holds them: the address of its
   header, which is the string's length byte; 0 when none is free (always for more than 127). */
uint8_t alloc_ram(uint8_t n);
/* A used EEPROM block of the size in the low 14 bits (temporary with TEMPORARY_BLOCK) from the
   first free block that holds it: the address of its header's low byte; 0 when none is free. */
uint16_t alloc_eeprom(uint16_t want);
/* Frees the block of a string variable's value (the address of its length byte): nothing for 0
   and for a constant below the EEPROM heap; free blocks merged. */
void free_string(uint16_t value);
/* After reset: the temporary EEPROM blocks free again, and merged. */
void free_temporary_blocks(void);
/* Whether the address lies inside a used temporary block of the EEPROM heap. */
uint8_t in_temporary_block(uint16_t at);

/* strings.c: n bytes from `at` (RAM below 0x100, else EEPROM by its pages) := value, through
   the answer buffer. */
void fill_memory(uint16_t at, uint16_t n, uint8_t value);
/* strings.c: the instructions that store text or free it. */
void string_store(uint8_t op);
/* strings.c: the 8 result bytes of the DES and Certificate calls stored into the destination
   whose popped reference lies at `ref` (a fixed-length string or a dynamic variable), as the
   string instructions store. The bytes go first into the popped operands from SP on (at least 9
   bytes, the destination's reference last), where the store reads them as a text of the card
   program's RAM. */
void store_result(uint8_t ref, const uint8_t* result);
/* strings.c: the text of `length` bytes at the P-code address `at` stored into the destination
   whose reference lies at `ref`, as COPY$ stores. */
void store_text(uint8_t ref, uint16_t at, uint8_t length);
/* strings.c: the String parameter of a command with the parameter byte p into its heap block
   (the text from the parameter area's byte f = (p & 0x7F) - 2 to Lc), and out: the f bytes and
   the text as the answer in resp (with Le, when the response length covers the f bytes; else the
   response length's bytes of the parameter area), the block freed; returns the answer's length. */
void string_parameter_in(uint8_t parameter_byte, uint8_t lc);
uint16_t string_parameter_out(uint8_t parameter_byte, uint16_t response_length, uint8_t has_le);

#endif
