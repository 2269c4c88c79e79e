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
#define CMD_IN_RAM      0x02    /* the command was received into RAM from CLA on (0x6B: the
                                 * header on its system variables, the data in the parameter
                                 * area at the P-code stack base), not into the EEPROM buffer */
#define CMD_WRAPPED     0x04    /* the command arrived wrapped by command encryption: its
                                 * answer leaves wrapped */

#define CLA_OS          0xC0    /* class of the operating-system commands */

extern __data uint8_t t1_flags, t1_last_pcb, t1_last_len, t1_last_info;
extern __data uint16_t apdu_len, resp_len, resp_off, resp_addr, resp_next, t1_pos;
extern __data uint8_t t1_ifsd, stage_fill, rom_ee_src, rom_ee_count;
extern __data uint8_t t1_lrc, t1_count, t1_rx_pcb, t1_rx_len, t1_rx_info, atr_ta1, atr_tck, cmd_flags, t1_store;
extern __idata uint8_t stage[CARDOS_B_STAGE_SIZE];
extern __data uint8_t sv_pcodeerror, sv_responselength, sv_le, sv_sw1, sv_sw2;
extern __data uint8_t eeprom_end_high, cmd_param, run_flags, stack_guard;
extern __data uint8_t sv_cla, sv_ins, sv_p1, sv_p2, sv_lc;
extern __data uint8_t pcode_work[4], pcode_count, pcode_signs;
/* Work bytes of the string and heap instructions (16-bit ones little-endian, as C keeps them). */
extern __data uint16_t str_a, str_b, str_d, heap_at, heap_size, heap_word, mem_dst, mem_src;
extern __data uint8_t str_a_len, str_b_len, str_d_len, str_mode, str_fill, mem_count;

/* Chip ROM routines (startup.S). */
uint8_t rom_receive(void);
void rom_send(uint8_t b);
void rom_eeprom_write(uint16_t destination);   /* rom_ee_src, rom_ee_count bytes */
void flush_input(void);

#define EEPROM(a)   (*(__xdata volatile uint8_t *)(a))
#define RAM(a)      (*(__idata volatile uint8_t *)(a))
#define EEPROM_WORD(a)  (((uint16_t)EEPROM(a) << 8) | EEPROM((a) + 1))
#define SYSTEM_ITEM(o)  EEPROM_WORD(CARDOS_B_EEPSYS + (o))

/* The P-code registers (big-endian PC). */
#define REG_PC_HIGH RAM(CARDOS_B_REG_PC)
#define REG_PC_LOW  RAM(CARDOS_B_REG_PC + 1)
#define REG_FP      RAM(CARDOS_B_REG_FP)
#define REG_SP      RAM(CARDOS_B_REG_SP)

/* Runs P-code from the PC register (interp.S); see CARDOS_B_RUN_FAILED. */
void pcode_run(void);
/* Ends the running one-byte instruction with a P-code error (interp.S); never returns. */
_Noreturn void pcode_error(uint8_t code);
/* Runs free_temporary_blocks with the run's unwinding in place: a broken heap ends it early. */
void heap_reset(void);

/* Strings and heaps (heap.S, strings.S). */
void free_temporary_blocks(void);
void store_string(void);
void string_parameter_in(void);
void string_parameter_out(void);
/* The same two with the run's unwinding in place (interp.S): a heap error or a full heap sets
 * CARDOS_B_RUN_FAILED and PCodeError. */
void guarded_string_parameter_in(void);
void guarded_string_parameter_out(void);

/* A response in two parts (a command with a string parameter): from offset resp_split on, the
 * bytes come from resp_addr2. resp_split 0: one part. These share the string instructions' work
 * bytes: they are set after the command's last run, and no instruction runs before the response
 * has gone. */
#define resp_addr2  str_b
#define resp_split  str_b_len

/* Program commands (program.S). */
void program_start(void);
void program_command(void);

/* Commands (command.S). */
void process_command(void);
void set_status(uint16_t sw);
void limit_to_le(void);     /* resp_len := at most Le, when the command carries one */

/* Operating-system commands beyond these three (oscommands.S): 1 when the command was one of
 * them. eeprom_refusal: 6986 unconfigured, 6985 in RUN, 0 while the card is loadable. */
uint8_t os_command(void);
uint16_t eeprom_refusal(void);

/* The file system (fs.S): open-file slots and current directory after reset. */
void fs_reset(void);

/* Stage buffer to EEPROM (link.c). */
void stage_flush(uint16_t destination);

#endif
