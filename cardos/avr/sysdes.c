/* The DES and Certificate system calls of card programs.

   DES(mode, key, data): the first 8 bytes of the data enciphered (mode 1, 56, 3, 112, 168) or
   deciphered (-1, -56, -3, -112, -168) as one block, with single DES (1, 56), two-key (3, 112)
   or three-key (168) triple DES under the first 8, 16 or 24 key bytes. Data shorter than 8 bytes
   is pcBadStringCall, another mode pcBadSystemCall, a key too short for the mode pcBadKey.

   Certificate(key, data): the CBC-MAC of the data from a zero chaining value, the data followed
   by 0x80 and zero bytes up to a whole block (at least the 0x80 byte), every block enciphered
   under the first 24, 16 or 8 key bytes (three-key or two-key triple DES or DES, as far as the key
   reaches); a key under 8 bytes is pcBadKey.

   Operands, top first: the destination's reference, the data, the key (string references), and
   for DES the Integer mode, all popped. The 8 bytes go into the destination: a fixed-length
   string takes as many as it holds, zeros behind them; a dynamic string variable gets a heap block
   of 8 bytes as a string store gives it (pcOutOfMemory without room). */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-tree-loop-optimize")
#include <stdint.h>

#include "cardos/avr/des.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/interp.h"
#include "cardos/avr/os.h"
#include "cardos/avr/secure.h"

#if AVR_DES_CALLS

#define PC_BAD_SYSTEM_CALL 19
#define PC_BAD_KEY         20

/* The data address of a P-code address (RAM lies at 0x400 + a). */
static uint16_t data_address(uint16_t at) { return (at >> 8) ? at : (uint16_t)(AVR_PCODE_RAM + at); }

/* Pops the destination's reference. */
static void pop_destination(void) { REG_SP = (uint8_t)(REG_SP - 3); }


/* Placed in the room below the reset entry. */
__attribute__((section(".text.low"))) uint8_t sys_des(void)
{
    pop_destination();
    const struct text data = pop_string();
    if (data.length < 8) pcode_fail(PC_BAD_STRING_CALL);
    for (uint8_t i = 0; i < 8; ++i) des_block[i] = memory_byte((uint16_t)(data.at + i));
    const struct text key = pop_string();
    const uint8_t at = (uint8_t)(REG_SP - 2);
    REG_SP = at;
    uint8_t magnitude = RAM(at + 1), mode = 0;
    if (RAM(at) == 0xFF) {
        mode = DES_DECIPHER;
        magnitude = (uint8_t)-magnitude;
    } else if (RAM(at)) {
        pcode_fail(PC_BAD_SYSTEM_CALL);
    }
    switch (magnitude) {
    case 1:
    case 56: break;
    case 3:
    case 112: mode |= DES_TWO_KEYS; break;
    case 168: mode |= DES_THREE_KEYS; break;
    default: pcode_fail(PC_BAD_SYSTEM_CALL);
    }
    /* 8, 16 or 24 key bytes */
    if (key.length < 8 + 4 * (mode & 6)) pcode_fail(PC_BAD_KEY);
    des_crypt(mode, data_address(key.at));
    return (uint8_t)(REG_SP + 8); /* the mode, the key's and the data's references above SP */
}

uint8_t sys_certificate(void)
{
    pop_destination();
    const struct text data = pop_string();
    const struct text key = pop_string();
    const uint8_t parts = key.length >> 3;
    if (!parts) pcode_fail(PC_BAD_KEY);
    const uint8_t mode = parts >= 3 ? DES_THREE_KEYS : (uint8_t)(parts == 2 ? DES_TWO_KEYS : 0);
    des_set(mode, data_address(key.at));
    for (uint8_t i = 0; i < 8; ++i) des_block[i] = 0;
    uint16_t at = data.at;
    uint8_t left = data.length;
    for (;;) {
        uint8_t i = 0;
        for (; i < 8 && left; ++i, --left) des_block[i] ^= memory_byte(at++);
        if (i < 8) {
            des_block[i] ^= 0x80;
            des_run();
            break;
        }
        des_run();
    }
    return (uint8_t)(REG_SP + 6); /* the key's and the data's references above SP */
}
#endif
