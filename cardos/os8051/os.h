/* Declarations shared by the C parts of the card operating system (SDCC, small model). Every
 * variable lives at a fixed RAM address (osvars.S); the C compiler keeps only short-lived
 * locals in registers and in its data window. */
#ifndef CARDOS_OS_H
#define CARDOS_OS_H

#include <stdint.h>
#include "cardos/CardOsLayout.h"

/* Link flags (t1_flags). */
#define T1_TERM_NS      0x01    /* N(S) expected in the terminal's next I-block */
#define T1_CARD_NS      0x02    /* N(S) of the card's next I-block */
#define T1_CHAINING     0x04    /* a chained response is being sent; R(ACK) asks for more */
#define T1_PPS_ALLOWED  0x08    /* nothing received since the ATR: a PPS request may come */
#define T1_OVERFLOW     0x10    /* the command is longer than the command buffer */
#define T1_ERROR_SENT   0x60    /* the error code (1 or 2, << 5) of the R-block sent last; 0
                                 * when the block sent last is the kept one */
#define T1_ERROR_SHIFT  5
#define T1_ERROR_AGAIN  0x80    /* that error R-block has been sent a second time */

/* Command flags (cmd_flags). */
#define CMD_LE          0x01    /* the command carries Le */

extern __data uint8_t t1_flags, t1_last_pcb, t1_last_len, t1_last_info;
extern __data uint16_t apdu_len, resp_len, resp_off, resp_addr, resp_next, t1_pos;
extern __data uint8_t t1_ifsd, stage_fill, rom_ee_src, rom_ee_count;
extern __data uint8_t t1_lrc, t1_count, t1_rx_pcb, t1_rx_len, t1_rx_info, atr_ta1, atr_tck, cmd_flags, t1_store;
extern __idata uint8_t stage[CARDOS_B_STAGE_SIZE];
extern __data uint8_t sv_pcodeerror, sv_le, sv_sw1, sv_sw2;
extern __data uint8_t sv_cla, sv_ins, sv_p1, sv_p2, sv_lc;

/* Chip ROM routines (startup.S). */
uint8_t rom_receive(void);
void rom_send(uint8_t b);
void rom_eeprom_write(uint16_t destination);   /* rom_ee_src, rom_ee_count bytes */
void flush_input(void);

#define EEPROM(a)   (*(__xdata volatile uint8_t *)(a))

/* Commands (command.c). */
void process_command(void);

/* Stage buffer to EEPROM (link.c). */
void stage_flush(uint16_t destination);

#endif
