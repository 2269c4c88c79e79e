/* What the link layer and the commands of our AT90SC3232C card operating system share. */
#ifndef CARDOS_AVR_OS_H
#define CARDOS_AVR_OS_H

#include <stdint.h>

#define APDU_MAX 262 /* CLA INS P1 P2 Lc, 255 data bytes, Le; the extended Le alone fits too */
#define RESP_MAX 258 /* 256 data bytes and the status word */

/* The command as received (the link layer's T=0 side stores it as T=1 would carry it) and
   whether it ran past the buffer. */
extern uint8_t apdu[APDU_MAX];
extern uint16_t apdu_len;
extern uint8_t apdu_overflow;

/* The answer: resp_len data bytes, then the status word at resp[resp_len]. */
extern uint8_t resp[RESP_MAX];
extern uint16_t resp_len;

/* link.c: the ATR as it is sent at reset (TS to the check byte); idle from then on, the DES work
   bytes (des.c) between commands. */
extern uint8_t atr[34];

/* command.c: carries out the command in apdu; leaves the answer in resp. */
void process_command(void);

/* command.c: the card state, 0 erased, 1 LOAD, 2 TEST, 3 RUN. */
uint8_t state_number(void);

/* command.c: the EEPROM word of a system-area item, 0xFFFF when missing. */
uint16_t item(uint8_t offset);

/* link.c: WTX, the terminal asked for more time (a card program's system call). */
void link_wtx(uint8_t multiplier);

/* program.c: after reset, the temporary EEPROM blocks of the last session freed. */
void program_start(void);

/* command.c: the command's Le (0xFFFF: the extended Le 0) and whether it has one. */
extern uint16_t command_le;
extern uint8_t command_has_le;
/* program.c: a command of the card program (every class but 0xC0); leaves the answer in resp. */
void program_command(uint8_t cla, uint8_t ins, uint8_t lc, const uint8_t* data);

#endif
