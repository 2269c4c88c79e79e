/* The system calls of the card (SYSTEM n) and RAND.

   Built: WTX (0x00), EnableOvCheck (0x4C) and DisableOvCheck (0x4D), EnableKey (0x03), LongSeed
   (0x51), StringSeed (0x52), Key(n) (0x55), Certificate (0x40) and DES (0x41, sysdes.c) and
   RAND; the file calls 0x80-0xA9 (fs.c). Every other call fails with pcNotImplemented.

   The overflow switch is a bit of the run flags: checking is on after every reset, and a program
   that switches it off keeps it off for its later commands until it switches it on again.

   The error-counter byte of a key table entry holds the tries left in its low nibble and the
   declared count in its high nibble.

   The random generator is a 32-bit Galois shift register (shifted right, taps 0xA3000000) kept
   big-endian in EEPROM, so that its sequence goes on across resets; RAND steps it 32 times and
   pushes the new state, LongSeed sets it. A zero state, which the register cannot leave, is
   taken as 1. StringSeed starts the register at zero and, for each byte of the string, XORs the
   byte into its low end and steps it 8 times. */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-tree-ter")
#include <stdint.h>

#include "cardos/avr/des.h"
#include "cardos/avr/fs.h"
#include "cardos/avr/heap.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/interp.h"
#include "cardos/avr/os.h"
#include "cardos/avr/secure.h"

#define SC_WTX              0x00
#define SC_ENABLE_KEY       0x03
#define SC_CERTIFICATE      0x40
#define SC_DES              0x41
#define SC_ENABLE_OV_CHECK  0x4C
#define SC_DISABLE_OV_CHECK 0x4D
#define SC_LONG_SEED        0x51
#define SC_STRING_SEED      0x52
#define SC_KEY              0x55

#define PC_BAD_SYSTEM_CALL  19
#define PC_BAD_KEY          20

#define RANDOM_STATE        0x8168 /* big-endian, in the system area */

static uint32_t random_steps(uint32_t state, uint8_t steps)
{
    while (steps--) state = (state & 1) ? (state >> 1) ^ 0xA3000000UL : state >> 1;
    return state;
}

static void random_store(uint32_t state)
{
    uint8_t bytes[4];
    for (uint8_t i = 0; i < 4; ++i) bytes[i] = (uint8_t)(state >> (24 - 8 * i));
    ee_write(RANDOM_STATE, bytes, 4);
}

__attribute__((section(".text.mid"))) void random_next(uint8_t* out)
{
    uint32_t state = 0;
    for (uint8_t i = 0; i < 4; ++i) state = state << 8 | ee_read((uint16_t)(RANDOM_STATE + i));
    if (state == 0) state = 1;
    state = random_steps(state, 32);
    for (uint8_t i = 0; i < 4; ++i) out[i] = (uint8_t)(state >> (24 - 8 * i));
    ee_write(RANDOM_STATE, out, 4);
}

/* RAND: steps the generator and pushes its new state as a Long. */
void sys_rand(void)
{
    const uint8_t sp = REG_SP;
    if ((uint16_t)(sp + 4) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
    random_next(&RAM(sp));
    REG_SP = (uint8_t)(sp + 4);
}

/* A byte of RAM (addresses below 0x100) or of the card's EEPROM; pcInvalidAddress elsewhere. */
static uint8_t checked_byte(uint16_t at)
{
    check_address(at, 1);
    return memory_byte(at);
}

uint16_t key_entry(uint8_t number)
{
    const uint16_t table = item(AVR_ITEM_KEYS);
    if (table < AVR_EEPSYS || table >= AVR_PROGRAM_END) return 0;
    uint16_t at = (uint16_t)(table + 1);
    for (uint8_t count = ee_read(table); count; --count) {
        if (at >= AVR_PROGRAM_END - 2) return 0;
        if (ee_read(at) == number) return (uint16_t)(at + 1);
        at = (uint16_t)(at + 3 + ee_read((uint16_t)(at + 1)));
    }
    return 0;
}

static uint16_t key_find(uint8_t number)
{
    const uint16_t entry = key_entry(number);
    if (!entry) pcode_fail(PC_BAD_KEY);
    return entry;
}

/* The calls but WTX, DES and Certificate. */
static __attribute__((noinline)) void other_call(uint8_t number)
{
    switch (number) {
    case SC_ENABLE_OV_CHECK: run_flags &= (uint8_t)~AVR_RUN_NO_OVCHECK; return;
    case SC_DISABLE_OV_CHECK: run_flags |= AVR_RUN_NO_OVCHECK; return;
    case SC_LONG_SEED: {
        const uint8_t at = (uint8_t)(REG_SP - 4);
        REG_SP = at;
        random_store((uint32_t)RAM(at) << 24 | (uint32_t)RAM(at + 1) << 16 | (uint16_t)(RAM(at + 2) << 8) | RAM(at + 3));
        return;
    }
    case SC_STRING_SEED: {
        /* A string reference: its length, or 0xFF for a dynamic variable, and the address. */
        const uint8_t at = (uint8_t)(REG_SP - 3);
        REG_SP = at;
        uint16_t text = (uint16_t)(RAM(at + 1) << 8 | RAM(at + 2));
        uint8_t length = RAM(at);
        if (length == 0xFF) {
            text = (uint16_t)(checked_byte(text) << 8 | checked_byte((uint16_t)(text + 1)));
            length = text ? checked_byte(text++) : 0;
        }
        uint32_t state = 0;
        for (; length; --length, ++text) state = random_steps(state ^ checked_byte(text), 8);
        random_store(state);
        return;
    }
    case SC_KEY: {
        /* Key(n): pops the Byte n, pushes the string reference of the key's bytes. */
        const uint8_t at = (uint8_t)(REG_SP - 1);
        const uint16_t entry = key_find(RAM(at));
        if ((uint16_t)(at + 3) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
        RAM(at) = ee_read(entry);
        RAM(at + 1) = (uint8_t)((entry + 2) >> 8);
        RAM(at + 2) = (uint8_t)(entry + 2);
        REG_SP = (uint8_t)(at + 3);
        return;
    }
    case SC_ENABLE_KEY: {
        /* EnableKey: pops the tries m (on top) and the key number n. m 0-15 becomes the tries
           left of key n, 255 restores the declared count; any other m is pcBadSystemCall. */
        const uint8_t at = (uint8_t)(REG_SP - 2);
        REG_SP = at;
        const uint16_t counter = (uint16_t)(key_find(RAM(at)) + 1);
        const uint8_t old = ee_read(counter);
        uint8_t tries = RAM(at + 1);
        if (tries == 0xFF) tries = old >> 4;
        if (tries > 15) pcode_fail(PC_BAD_SYSTEM_CALL);
        const uint8_t value = (uint8_t)((old & 0xF0) | tries);
        if (value != old) ee_write(counter, &value, 1);
        return;
    }
    default: pcode_fail(PC_NOT_IMPLEMENTED);
    }
}

/* SYSTEM n: the call number follows the opcode. WTX, DES and Certificate are reached off the
   frame of the other calls (DES and Certificate then store their result by a jump), which keeps
   it off the hardware stack while they wait for the terminal, encipher or store. */
void sys_call(uint8_t number)
{
#if AVR_DES_CALLS
    if (number == SC_DES) return store_result(sys_des(), des_block);
    if (number == SC_CERTIFICATE) return store_result(sys_certificate(), des_block);
#endif
#if AVR_FS_PROGRAM_CALLS
    if ((uint8_t)(number - 0x80) < 0x2A) { /* the file calls; a read stored from here */
        const uint16_t read = fs_call(number);
        if ((uint8_t)read) store_text((uint8_t)read, FS_ANSWER_BUFFER, (uint8_t)(read >> 8));
        return;
    }
#endif
    if (number == SC_WTX) { /* pops the Byte multiplier */
        const uint8_t at = (uint8_t)(REG_SP - 1);
        REG_SP = at;
        return link_wtx(RAM(at));
    }
    other_call(number);
}
