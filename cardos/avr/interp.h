/* The P-code interpreter of our AT90SC3232C card operating system as the command side sees it:
   the registers in the card program's RAM, the run entry and its ways out (entry.S), the program
   commands (program.c). */
#ifndef CARDOS_AVR_INTERP_H
#define CARDOS_AVR_INTERP_H

#include <stdint.h>

#include "cardos/avr/AvrCardLayout.h"

/* P-code errors (PCodeError) */
#define PC_STACK_OVERFLOW       1
#define PC_DIVIDE_BY_ZERO       2
#define PC_NOT_IMPLEMENTED      3
#define PC_BAD_RAM_HEAP         4
#define PC_BAD_EEPROM_HEAP      5
#define PC_RETURN_WITHOUT_GOSUB 6
#define PC_INVALID_REAL         9
#define PC_NEGATIVE_SQRT        11
#define PC_BAD_SUBSCRIPT        7
#define PC_OVERFLOW             10
#define PC_DIMENSION_ERROR      12
#define PC_BAD_STRING_CALL      13
#define PC_OUT_OF_MEMORY        14
#define PC_BAD_BOUNDS           8
#define PC_ARRAY_NOT_DYNAMIC    15
#define PC_ARRAY_TOO_BIG        16
#define PC_DELETED_ARRAY        17
#define PC_INVALID_ADDRESS      23

/* The card program's 256 bytes of RAM, by P-code address (the index wraps as a byte). */
#define PRAM_BASE ((uint8_t*)AVR_PCODE_RAM)
#define RAM(a) (PRAM_BASE[(uint8_t)(a)])
/* The P-code registers: PC a little-endian word, FP and SP bytes. */
#define REG_PC (*(uint16_t*)(AVR_PCODE_RAM + AVR_PCODE_PC))
#define REG_FP (*(uint8_t*)(AVR_PCODE_RAM + AVR_PCODE_FP))
#define REG_SP (*(uint8_t*)(AVR_PCODE_RAM + AVR_PCODE_SP))

extern uint8_t run_flags;   /* AVR_RUN_* */
extern uint8_t stack_guard; /* a push must leave SP below it */

/* entry.S: runs from the PC register until the run ends, or (task not 0) guarded_task(task);
   run_flags & AVR_RUN_FAILED and PCodeError tell how. */
void pcode_run(uint8_t task);
/* program.c: the operating-system tasks that end like a run. */
#define TASK_HEAP_RESET   1
#define TASK_STRING_IN    2
#define TASK_STRING_OUT   3
#define TASK_FILE_SYSTEM  4
void guarded_task(uint8_t task);
/* entry.S: the opcode at the PC register (the fetch address of the card debugger). */
uint8_t pcode_fetch(void);
/* entry.S: ends the run, normally or with a P-code error, from any call depth. */
void pcode_stop(void) __attribute__((noreturn));
void pcode_fail(uint8_t code) __attribute__((noreturn));

/* interp.c: the fetch and dispatch loop that pcode_run enters. It never returns and pcode_run
   keeps the registers a C caller keeps, so it saves none of them itself (OS_task). */
void interp_loop(void) __attribute__((noreturn, OS_task));
/* interp.c: fails with pcInvalidAddress unless the n bytes from `at` lie in RAM (below 0x100) or
   in the card's EEPROM. */
void check_address(uint16_t at, uint8_t n);
/* interp.c: the byte at a 16-bit address that check_address has let pass. */
uint8_t memory_byte(uint16_t at);

/* interp.c: the big-endian word at a 16-bit address that check_address has let pass. */
uint16_t memory_word(uint16_t at);

/* A text: its address and length. A string reference on the stack is 3 bytes, the length byte
   and the big-endian address; the length 0xFF marks a dynamic string variable, whose address is
   that of the variable, a word holding 0 (empty) or the address of the string's length byte in a
   heap block. */
struct text {
    uint16_t at;
    uint8_t length;
};
/* interp.c: the text a reference names (a dynamic variable's read through it), checked to lie in
   RAM or EEPROM; pop_string pops the reference. */
struct text text_of(struct text reference);
struct text pop_string(void);
/* interp.c: pops an Integer count: negative is pcBadStringCall, above the longest string (254)
   the longest. */
uint8_t pop_count(void);

/* single.c: the Single instructions (CVTRW up to its Long: the caller narrows it). */
void single_operation(uint8_t op);
/* single.c: the text of the Single at P-code RAM `at` (STRR$) written from `at` on (at most 13
   bytes); its length. */
uint8_t single_text(uint8_t at);
/* single.c: VALR$. */
void single_value(void);

/* syscalls.c: RAND, and SYSTEM with its call number. */
void sys_rand(void);
void sys_call(uint8_t number);

#endif
