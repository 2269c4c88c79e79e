/* Fixed addresses and constants of the card operating system, shared by the operating system's
 * own sources (SDCC C and preprocessed sdas8051 assembly), the build's image tool and the
 * simulated cards (the SLE44 chip models take every address they share with it from here). Plain #defines only, so that the C preprocessor of every toolchain reads it.
 *
 * Image B serves the Ambrel minor versions 3 to 6 on the SLE44C80S and SLE44C160S. Addresses
 * below 0x100 are internal RAM; 0x0400 and up is the operating system's ROM; 0x8000 and up is
 * EEPROM. Multi-byte values in card memory are big-endian.
 */
#ifndef CARDOS_CARDOSLAYOUT_H
#define CARDOS_CARDOSLAYOUT_H

/* Each image's code-area bases and the placement of its modules: one table per image, which the
 * build and the image check read too. The fixed code addresses below are named from them. */
#include "cardos/placement/ImageA.h"
#include "cardos/placement/ImageB.h"
#include "cardos/placement/ImageC.h"
#include "cardos/placement/ImageL.h"
#include "cardos/placement/ImageM.h"
#include "cardos/placement/ImageP.h"
#include "cardos/placement/ImageT.h"

/* ---- ROM ------------------------------------------------------------------------------------ */
#define CARDOS_ROM_START            0x0400  /* the chip starts executing here after reset */
#define CARDOS_IMAGE_B_LENGTH       15358   /* stored image length, padded with CARDOS_ROM_FILL */
#define CARDOS_ROM_FILL             0xFF
/* Scrambling of the stored image: state := multiplier * state mod 65537 for each byte, and the
 * low 8 bits of the state are XORed into the byte. */
#define CARDOS_IMAGE_B_SEED         0x5A3C
#define CARDOS_IMAGE_B_MULTIPLIER   0x3D09

/* EEPROM blocks that the chip configuration copies to the top of EEPROM (minor versions 3 to 6):
 * the tail block, reached through the long jump in the version block, and for minor versions 5
 * and 6 the extension below it, stored scrambled like the image. */
#define CARDOS_B_TAIL_BLOCK_LENGTH      67
#define CARDOS_B_EXTENSION_LENGTH       2059
#define CARDOS_B_EXTENSION_SEED         0x2D71
#define CARDOS_B_EXTENSION_MULTIPLIER   0x1F3B
/* ROM bytes that the chip configuration overwrites for minor versions 4 and 6: no code may lie
 * on them. */
#define CARDOS_B_PATCHED_BYTE_1     0x0FF8
#define CARDOS_B_PATCHED_BYTE_2     0x1007
#define CARDOS_B_PATCHED_BYTE_3     0x3639

/* Code addresses that the chip model and the card debugger rely on. */
#define CARDOS_B_FETCH              CARDOS_B_BASE_FETCH  /* every P-code instruction is fetched here */
#define CARDOS_B_FLUSH              CARDOS_B_BASE_FLUSH  /* input flush; the chip model replaces this routine */
#define CARDOS_B_HIGH_CODE          CARDOS_B_BASE_OSHIGH  /* code behind the last patched ROM byte (OSHIGH) */

/* Chip ROM routines below the operating system (the chip maker's, emulated by the chip model). */
#define CARDOS_ROM_EEPROM_WRITE     0x03F0  /* R0 source in RAM, R2 count, DPTR destination */
#define CARDOS_ROM_RECEIVE          0x03F2  /* A := next byte; clobbers R0, R2, R7 */
#define CARDOS_ROM_RECEIVE_B        0x03F8
#define CARDOS_ROM_SEND             0x03FC  /* sends A; clobbers R2, R7 */

/* ---- Internal RAM ---------------------------------------------------------------------------- */
/* Register bank 0 is the only bank in use; the hardware stack grows from 0x08 to 0x1F (the chip
 * raises a stack overflow when a push reaches 0x20). */
#define CARDOS_HW_STACK_BOTTOM      0x08
#define CARDOS_HW_STACK_TOP         0x1F
#define CARDOS_HW_SP_RESET          0x07

/* P-code registers, current in RAM whenever the chip stands at the fetch address. */
#define CARDOS_B_REG_PC             0x5D    /* 16-bit, big-endian: 0x5D high, 0x5E low */
#define CARDOS_B_REG_FP             0x5F
#define CARDOS_B_REG_SP             0x60

/* System variables of the card program (fixed by the compiler's machine table). */
#define CARDOS_B_SV_ALGORITHM       0x25
#define CARDOS_B_SV_KEYNUMBER       0x52
#define CARDOS_B_SV_PCODEERROR      0x53
#define CARDOS_B_SV_RESPONSELENGTH  0x54
#define CARDOS_B_SV_LE              0x55
#define CARDOS_B_SV_SW1             0x56
#define CARDOS_B_SV_SW2             0x57
#define CARDOS_B_SV_CLA             0x6B
#define CARDOS_B_SV_INS             0x6C
#define CARDOS_B_SV_P1              0x6D
#define CARDOS_B_SV_P2              0x6E
#define CARDOS_B_SV_LC              0x6F
#define CARDOS_B_SV_FILEERROR       0xFA
/* Bytes a card program may place variables at (its AT windows in RAM). */
#define CARDOS_B_PROGRAM_BYTE_1     0x20
#define CARDOS_B_PROGRAM_BYTE_2     0x47

/* The operating system's own variables, placed by hand in the free bytes between the fixed
 * ones (osvars.S). The C compiler reserves no storage of its own: C code keeps its state here.
 * 16-bit values are C variables and therefore little-endian. */
#define CARDOS_B_T1_FLAGS           0x21
#define CARDOS_B_T1_LAST_PCB        0x22    /* the block sent last, for a resend */
#define CARDOS_B_T1_LAST_LEN        0x23
#define CARDOS_B_T1_LAST_INFO       0x24
/* Work bytes of the string and heap instructions (strings.S), in what was the C compiler's data
 * window: the heap, array and string code keeps its state here. */
#define CARDOS_B_STR_A              0x26    /* 16-bit: a string's text address */
#define CARDOS_B_STR_A_LEN          0x28
#define CARDOS_B_STR_B              0x29    /* 16-bit: the second string */
#define CARDOS_B_STR_B_LEN          0x2B
#define CARDOS_B_STR_D              0x2C    /* 16-bit: the destination reference's address */
#define CARDOS_B_STR_D_LEN          0x2E    /* its length byte (0xFF: a dynamic variable) */
#define CARDOS_B_HEAP_AT            0x2F    /* 16-bit: the heap block being looked at */
#define CARDOS_B_HEAP_SIZE          0x31    /* 16-bit: its header */
#define CARDOS_B_HEAP_WORD          0x33    /* 16-bit: a word on its way to memory */
#define CARDOS_B_STR_MODE           0x35    /* copy, upper case, lower case or fill */
#define CARDOS_B_STR_FILL           0x36    /* the fill byte */
#define CARDOS_B_MEM_DST            0x37    /* 16-bit: a move's destination */
#define CARDOS_B_MEM_SRC            0x39    /* 16-bit: its source */
#define CARDOS_B_MEM_COUNT          0x3B    /* its byte count */
/* P-code interpreter: work bytes of multiplication and division, a loop count, the operands'
 * signs, the high byte one past the EEPROM, the parameter byte of the running command, run
 * flags, the stack guard (the first SP value a push may not reach: the P-code stack's end + 1)
 * and the hardware SP to return with. */
#define CARDOS_B_PCODE_WORK         0x3C    /* 4 bytes */
#define CARDOS_B_PCODE_COUNT        0x40
#define CARDOS_B_PCODE_SIGNS        0x41
#define CARDOS_B_EEPROM_END_HIGH    0x42
#define CARDOS_B_CMD_PARAM          0x43
#define CARDOS_B_RUN_FLAGS          0x44
#define CARDOS_B_RUN_READY          0x01    /* RAM start-up code and main program have run */
#define CARDOS_B_RUN_IN_HANDLER     0x02    /* the error handler runs */
#define CARDOS_B_RUN_FAILED         0x04    /* the last run ended with a P-code error */
#define CARDOS_B_RUN_COMMAND        0x08    /* a command procedure runs: no link word */
#define CARDOS_B_RUN_NO_OVCHECK     0x10    /* DisableOvCheck: overflows leave the wrapped result */
#define CARDOS_B_RUN_FILE_CALL      0x20    /* a file call of the program runs its ROM P-code */
#define CARDOS_B_RUN_INPUT_ITEM     0x40    /* that call reads an input item: counted when it succeeds */
#define CARDOS_B_RUN_DOWNLOAD       0x80    /* a download write was taken since the reset (command.S) */
#define CARDOS_B_STACK_GUARD        0x45
#define CARDOS_B_RUN_HWSP           0x46
#define CARDOS_B_APDU_LEN           0x48    /* 16-bit: command bytes received so far */
#define CARDOS_B_RESP_LEN           0x4A    /* 16-bit: response data length (status word apart) */
#define CARDOS_B_RESP_OFF           0x4C    /* 16-bit: response offset of the I-block sent last */
#define CARDOS_B_RESP_ADDR          0x4E    /* 16-bit: response data, RAM below 0x100 else EEPROM */
#define CARDOS_B_IFSD               0x50
#define CARDOS_B_STAGE_FILL         0x51
#define CARDOS_B_ROM_EE_SRC         0x58    /* source and count handed to the EEPROM write */
#define CARDOS_B_ROM_EE_COUNT       0x59
#define CARDOS_B_RESP_NEXT          0x5A    /* 16-bit: response offset after the I-block sent last */
#define CARDOS_B_T1_LRC             0x61
#define CARDOS_B_T1_COUNT           0x62
#define CARDOS_B_T1_RX_PCB          0x63
#define CARDOS_B_T1_RX_LEN          0x64
#define CARDOS_B_T1_RX_INFO         0x65
#define CARDOS_B_T1_POS             0x66    /* 16-bit: buffer position of the next command byte */
#define CARDOS_B_ATR_TA1            0x68
#define CARDOS_B_CMD_FLAGS          0x69
#define CARDOS_B_ATR_TCK            0x6A
#define CARDOS_B_T1_STORE           0x5C
/* DES work bytes (des.S), shared in time with the string and interpreter work bytes and the
 * T=1 receive bytes: a DES operation runs only between a command's reception and its answer, or
 * inside the DES system call after its operands are popped. */
#define CARDOS_B_DES_ROUND          0x26
#define CARDOS_B_DES_MODE           0x27    /* bit 0 decipher; bits 1-2: 0, 2 or 4 for 8, 16, 24 key bytes */
#define CARDOS_B_DES_LR             0x28    /* 8: L and R (on a multiple of 8) */
#define CARDOS_B_DES_X              0x30    /* 8: a round's 6-bit groups; the key bytes for PC1 */
#define CARDOS_B_DES_T              0x38    /* 8: the block */
#define CARDOS_B_DES_KEY            0x40    /* 16-bit, big-endian: the key's address */
#define CARDOS_B_DES_CD             0x61    /* 7: C and D of the key schedule */
/* Staging buffer for EEPROM writes: the bottom of the P-code stack, free while no P-code runs. */
#define CARDOS_B_STAGE              0x70
#define CARDOS_B_STAGE_SIZE         34      /* also holds an ATR: length byte and 33 bytes */
#define CARDOS_B_PROGRAM_RAM        0x70    /* P-code stack, program data and heaps from here */
/* The download's chaining value (command.S), 8 bytes right behind the stage buffer and, like it,
 * inside the P-code stack's guaranteed minimum: out of the EEPROM that the image describes, and
 * zero after every reset (the chip clears its RAM). */
#define CARDOS_B_DOWNLOAD_CHAIN     (CARDOS_B_STAGE + CARDOS_B_STAGE_SIZE)

/* ---- EEPROM ---------------------------------------------------------------------------------- */
#define CARDOS_EEPROM_START         0x8000  /* first EEPROM address of every SLE44 model */
#define CARDOS_CHIP_DATA            0x8000  /* identification block, then the version block */
#define CARDOS_VERSION_BLOCK        0x8010
#define CARDOS_VERSION_MAJOR        0x801E  /* byte 14 of the version block */
#define CARDOS_VERSION_VARIANT      0x801F  /* byte 15: the Ambrel minor version */
#define CARDOS_B_STATE_BYTE         0x8014  /* 0xF0 LOAD/TEST, 0x00 RUN, 0xFF erased */
#define CARDOS_B_EEPSYS             0x8020  /* the system area that the compiler fills */
#define CARDOS_B_STATE_BITS         0x8170  /* low two bits: the card state (also the algorithm byte) */
/* Items of the system area (offsets from CARDOS_B_EEPSYS). */
#define CARDOS_B_ITEM_ATR           0x0C    /* address of the program's ATR: length byte, bytes */
#define CARDOS_B_ITEM_APPLICATION_ID 0x0E   /* application ID: length byte, bytes */
#define CARDOS_B_ITEM_RAM_STARTUP   0x10    /* RAM start-up code */
#define CARDOS_B_ITEM_MAIN          0x12    /* main program */
#define CARDOS_B_ITEM_COMMANDS      0x14    /* command table: count, then CLA INS param address */
#define CARDOS_B_ITEM_ERROR_HANDLER 0x1A
#define CARDOS_B_ITEM_DEFAULT_CMD   0x1C    /* default command entry: param address */
#define CARDOS_B_ITEM_KEYS          0x16    /* key table: count, then number length counter bytes */
#define CARDOS_B_ITEM_EEPROM_HEAP   0x18    /* start of the EEPROM heap */
#define CARDOS_B_ITEM_RAMDATA       0x1E    /* byte: start of RAMDATA = end of the P-code stack */
#define CARDOS_B_ITEM_RAMHEAP       0x1F    /* byte: start of the RAM heap */
#define CARDOS_B_ITEM_FILEINFO      0x151   /* byte: start of the file information = end of the RAM heap */
#define CARDOS_B_MIN_STACK          0x2C    /* the compiler's minimum P-code stack */
/* Command buffer inside the system area's operating-system part: a whole short APDU (header,
 * Lc, up to 255 data bytes, Le). */
#define CARDOS_B_APDU_BUFFER        0x8040
#define CARDOS_B_APDU_MAX           261
/* The text of Singles (STRR$, VALR$): the code block that the compiler places in the first STRVAL
 * region of a program that converts Singles to text, behind the system area and the root
 * directory entry (11 bytes) that the compiler adds behind it. A big-endian header of the
 * block's check value (the kit's CRC-16 of the code) and the code's length, then the code,
 * linked for this place: STRR$ enters at its first byte, VALR$ 3 bytes on. */
#define CARDOS_B_FLOAT_TEXT         0x817D
#define CARDOS_B_FLOAT_TEXT_CODE    0x8181
/* State of the random generator (RAND, LongSeed): 4 bytes, big-endian, kept across resets. */
#define CARDOS_B_RANDOM_STATE       0x8168

/* Command encryption (secure.S): the chaining value, the session key (the first 8 or 16 bytes
 * of the key named at the start) and the chaining value that ends the command being worked on,
 * between the command buffer and the random generator's state. */
#define CARDOS_B_SESSION_CHAIN      0x8145  /* 8 bytes */
#define CARDOS_B_SESSION_KEY        0x814D  /* 16 bytes */
#define CARDOS_B_SESSION_NEXT       0x815D  /* 8 bytes */

/* Transport encryption of the download's EEPROM writes (command.S). While no session runs, the
 * session's chaining value slot holds a copy of the download's chaining value and its key slot
 * the RAM address of the key of the command being written: the key itself stays in the stage
 * buffer and never reaches EEPROM. The key of each command: 8 bytes of the transport key table (a stretch
 * of the ROM, _transport_table) from the offset that byte 2 of the chaining value gives, each
 * byte t at offset o mapped to (t * MULTIPLIER + ADDEND) mod 256 XOR (o mod 256). The compiler
 * takes the same table and constants as its defaults. */
#define CARDOS_B_TRANSPORT_TABLE_LENGTH 272
#define CARDOS_B_TRANSPORT_MULTIPLIER   0xFF    /* the card takes the complement: build on it */
#define CARDOS_B_TRANSPORT_ADDEND       0x3B

/* The card file system. The root directory's entry lies right behind the system area (the
 * compiler appends it); the other entries, names and data blocks are blocks of the EEPROM heap.
 * Two words of the operating system's part of the system area (the two left beside the
 * encryption session and the random generator) hold blocks on their way into the file system.
 * The file information at the top of RAM: 6-byte open-file slots from its start (system-area
 * item) up to CARDOS_B_FS_SLOTS_END, then FileError and the current directory. */
#define CARDOS_B_FS_ROOT            (CARDOS_B_EEPSYS + 0x152)
#define CARDOS_B_FS_SCRATCH         0x8165  /* word: a dynamic-string variable of the file system */
#define CARDOS_B_FS_SCRATCH2        0x816C  /* word: the other one */
#define CARDOS_B_FS_SLOTS_END       0xF9
#define CARDOS_B_FS_INPUT_COUNT     0xF9    /* the items read by the input statement (its complement while one is read) */
#define CARDOS_B_FS_CWD             0xFB    /* big-endian word: the current directory's entry */
/* ROM P-code: hand-written P-code in the gap below the input flush, run by the interpreter like
 * P-code in EEPROM (its fetch reads code memory). */
#define CARDOS_B_ROM_PCODE          CARDOS_B_BASE_PCROM

/* ---- Image A ---------------------------------------------------------------------------------
 * Image A serves the Ambrel minor versions 1, 2 and 31 on the SLE44C20S, SLE44C40S and SLE44C80S:
 * the same modules as image B, built with CARDOS_IMAGE_A defined. What differs lies here. */
#define CARDOS_IMAGE_A_LENGTH       15355
#define CARDOS_IMAGE_A_SEED         0x6C1D
#define CARDOS_IMAGE_A_MULTIPLIER   0x2B95
#define CARDOS_A_FETCH              CARDOS_A_BASE_FETCH
#define CARDOS_A_FETCH_LOW          CARDOS_A_BASE_FETCHLOW  /* handlers in front of the fetch, in its 2 KB block */
#define CARDOS_A_FLUSH              CARDOS_A_BASE_FLUSH
#define CARDOS_A_ROM_PCODE          CARDOS_A_BASE_PCROM  /* no patched byte: the block after the fetch code */
#define CARDOS_A_HIGH_CODE          CARDOS_A_BASE_OSHIGH
/* The state byte lies 8 bytes below the last EEPROM byte (0x87F7, 0x8FF7, 0x9FF7): 0xFF erased,
 * then the state less 1 (0 LOAD, 1 TEST, 2 RUN). The two bytes below it hold the certificate
 * word; the program area ends below them. */
#define CARDOS_A_STATE_BELOW_END    8
#define CARDOS_A_PROGRAM_BELOW_END  11      /* first byte behind the program area, from the top */
/* The system area (0x150 bytes): items the program lacks hold 0. */
#define CARDOS_A_ITEM_ATR           0x04
#define CARDOS_A_ITEM_APPLICATION_ID 0x06
#define CARDOS_A_ITEM_RAM_STARTUP   0x08
#define CARDOS_A_ITEM_MAIN          0x0A
#define CARDOS_A_ITEM_COMMANDS      0x0C
#define CARDOS_A_ITEM_KEYS          0x0E
#define CARDOS_A_ITEM_EEPROM_HEAP   0x10
#define CARDOS_A_ITEM_ERROR_HANDLER 0x12
#define CARDOS_A_ITEM_DEFAULT_CMD   0x14
#define CARDOS_A_ITEM_RAMDATA       0x16
#define CARDOS_A_ITEM_RAMHEAP       0x17
#define CARDOS_A_ALGORITHM_BYTE     0x8038  /* item 0x18 */
#define CARDOS_A_ITEM_FILEINFO      0x19
#define CARDOS_A_FS_ROOT            (CARDOS_B_EEPSYS + 0x150)
#define CARDOS_A_FLOAT_TEXT         0x817B
#define CARDOS_A_FLOAT_TEXT_CODE    0x817F

/* ---- The Lumet image -----------------------------------------------------------------------------
 * The Lumet card (VQ1.1) on the SLE44C10S: 8 KB of ROM from 0x0400 (the image takes 7,166 bytes of
 * it), 256 bytes of internal RAM, no XRAM, 1 KB of EEPROM. Its fixed facts differ from the Ambrel
 * images in every RAM address the program sees and in the system area (layout L1). */
#define CARDOS_IMAGE_L_LENGTH       7166
#define CARDOS_IMAGE_L_SEED         0x4E27
#define CARDOS_IMAGE_L_MULTIPLIER   0x1B5D
#define CARDOS_L_ROM_END            0x23FF  /* last code address of the chip */
#define CARDOS_L_FETCH              CARDOS_L_BASE_FETCH
#define CARDOS_L_FLUSH              CARDOS_L_BASE_FLUSH
#define CARDOS_L_ROM_PCODE          0x1000  /* the end of the fetch code's 2 KB block */
#define CARDOS_L_HIGH_CODE          0x1800  /* the last 2 KB block: AJMP/ACALL code stays inside */
#define CARDOS_L_EEPROM_END         0x83FF
/* The version block that the edition writes at 0x8010. */
#define CARDOS_L_VERSION_BLOCK_BYTES \
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
/* State: the byte at 0x8014 (0xFF erased, 0xF0 LOAD or TEST, 0x00 RUN) and the low two bits of
 * the algorithm byte of the system area. */
#define CARDOS_L_STATE_BYTE         0x8014
#define CARDOS_L_STATE_BITS         0x8042
/* P-code registers: the PC a big-endian word at 28, FP at 30, SP at 31. The hardware stack ends
 * below them. */
#define CARDOS_L_REG_PC             0x1C
#define CARDOS_L_REG_FP             0x1E
#define CARDOS_L_REG_SP             0x1F
#define CARDOS_L_HW_STACK_TOP       0x1B
/* System variables of the program (RAM addresses); SW1SW2 and P1P2 are words on SW1 and P1. */
#define CARDOS_L_SV_ALGORITHM       0x23
#define CARDOS_L_SV_KEYNUMBER       0x40
#define CARDOS_L_SV_PCODEERROR      0x41
#define CARDOS_L_SV_RESPONSELENGTH  0x43
#define CARDOS_L_SV_LE              0x44
#define CARDOS_L_SV_SW1             0x45
#define CARDOS_L_SV_SW2             0x46
#define CARDOS_L_SV_CLA             0x47
#define CARDOS_L_SV_INS             0x48
#define CARDOS_L_SV_P1              0x49
#define CARDOS_L_SV_P2              0x4A
#define CARDOS_L_SV_LC              0x4B
/* Bytes a card program may place variables at, and its RAM from the P-code stack on. */
#define CARDOS_L_PROGRAM_BYTE_1     0x20
#define CARDOS_L_PROGRAM_BYTE_2     0x25
#define CARDOS_L_PROGRAM_RAM        0x4C
/* The stage buffer (an ATR: length byte and 33 bytes) in the program RAM: the ATR and a PPS fill
 * it after reset, before the main program gives the RAM its values. */
#define CARDOS_L_STAGE              0x70
#define CARDOS_L_STAGE_SIZE         34
/* The program's variables (RAMDATA up to the RAM top) exist from the first run of its main program
 * after reset on; that run starts on zeros from the end of the command's parameters up (the
 * compiler's RAM start-up code sets only the bytes that are not 0). Before it the stack guard is
 * CARDOS_L_GUARD_FREE: every byte of RAM from 0x4C up to it is free, so that a command's data
 * (a download's writes) and the frame of the operating-system commands fit on a card that has
 * not run its program yet or has none. From that run on the guard is the program's (RAMDATA + 1;
 * 0xFF for RAMDATA 0xFF) and only the P-code stack below RAMDATA is free between two commands.
 * The operating-system commands (class 0xC0, oscommands.S) run their ROM P-code on that free RAM:
 * two zero bytes and eight frame words from 0x4C (reached by direct addressing), their P-code
 * stack behind them, and the command data moved from 0x4C up behind that stack
 * (CARDOS_L_OS_DATA). Data that would reach the stack guard is refused with 6700. */
#define CARDOS_L_GUARD_FREE         0xFF
#define CARDOS_L_OS_FRAME           CARDOS_L_PROGRAM_RAM
#define CARDOS_L_OS_DATA            (CARDOS_L_OS_FRAME + 38)
/* System area (layout L1, 0x23 bytes at 0x8020): four zero bytes, two 32-bit polynomials, then
 * the items; no RAM start-up item (the compiler puts that code in front of the main program), no
 * file information; items the program lacks keep 0xFF. */
#define CARDOS_L_EEPSYS_SIZE        0x23
#define CARDOS_L_ITEM_POLYNOMIAL_1  0x04
#define CARDOS_L_ITEM_POLYNOMIAL_2  0x08
#define CARDOS_L_ITEM_ATR           0x10
#define CARDOS_L_ITEM_APPLICATION_ID 0x12
#define CARDOS_L_ITEM_MAIN          0x14
#define CARDOS_L_ITEM_COMMANDS      0x16
#define CARDOS_L_ITEM_KEYS          0x18    /* count, then per key its number and 8 bytes */
#define CARDOS_L_ITEM_EEPROM_HEAP   0x1A
#define CARDOS_L_ITEM_ERROR_HANDLER 0x1C
#define CARDOS_L_ITEM_DEFAULT_CMD   0x1E
#define CARDOS_L_ITEM_RAMDATA       0x20
#define CARDOS_L_ITEM_RAMHEAP       0x21
#define CARDOS_L_ITEM_ALGORITHM     0x22    /* the algorithm byte, at CARDOS_L_STATE_BITS */
#define CARDOS_L_KEY_LENGTH         8
/* The random generator's state (4 bytes, big-endian): the system-area bytes 0x0C-0x0F, which no
 * item of layout L1 takes, so the compiler leaves them erased and its downloads skip them (as
 * images A and B keep theirs in their system area); CLEAR erases them, 0xFFFFFFFF is a state. */
#define CARDOS_L_RANDOM_STATE       (CARDOS_EEPROM_START + 0x20 + 0x0C)

/* ---- Image C ---------------------------------------------------------------------------------
 * Image C serves the Ambrel minor versions 7, 8 and 9 on the Philips P83W862, P83W864 and
 * P83W868: the same modules as image B, built with CARDOS_IMAGE_C defined. These chips start at
 * code address 0, have no ROM routine for EEPROM writes (the operating system programs the
 * EEPROM page by page through the chip's SFRs) and keep their chip-data block (identification
 * and version block) in the last 32 bytes of the EEPROM: the state byte is its byte 0x14, the
 * program area ends right below it. */
#define CARDOS_IMAGE_C_LENGTH       17663
#define CARDOS_IMAGE_C_SEED         0x3B6E
#define CARDOS_IMAGE_C_MULTIPLIER   0x4C1B
#define CARDOS_C_ROM_START          CARDOS_C_BASE_RESET
#define CARDOS_C_FETCH              CARDOS_C_BASE_FETCH
#define CARDOS_C_FLUSH              CARDOS_C_BASE_FLUSH
/* The code areas: the patched bytes below cut the ROM into windows, and the code areas of the
 * modules are spread over them by size (placement/ImageC.h gives each module's areas). */
#define CARDOS_C_LOW_C              CARDOS_C_BASE_LOWC  /* LOWC */
#define CARDOS_C_LOW_D              CARDOS_C_BASE_LOWD  /* LOWD */
#define CARDOS_C_LOW_E              CARDOS_C_BASE_LOWE  /* LOWE */
#define CARDOS_C_LOW_H              CARDOS_C_BASE_LOWH  /* LOWH, up to the fetch */
#define CARDOS_C_LOW_CODE           CARDOS_C_BASE_OSLOW  /* OSLOW, behind the fetch */
#define CARDOS_C_MID_CODE           CARDOS_C_BASE_OSMID  /* OSMID */
#define CARDOS_C_ROM_PCODE          CARDOS_C_BASE_PCROM  /* PCROM, behind the patched digit */
#define CARDOS_C_CODE               CARDOS_C_BASE_OSCODE  /* OSCODE, behind the input flush */
#define CARDOS_C_FETCH_HIGH         CARDOS_C_BASE_FETCHHI  /* FETCHHI: the instruction handlers, a 2 KB block */
#define CARDOS_C_CODE_2             CARDOS_C_BASE_OSCODE2  /* OSCODE2 */
#define CARDOS_C_CODE_3             CARDOS_C_BASE_OSCODE3  /* OSCODE3, behind the last patched ROM byte */
#define CARDOS_C_HIGH_CODE          CARDOS_C_BASE_OSHIGH  /* OSHIGH, the operating-system commands last */
/* ROM bytes that the chip configuration overwrites: nine with the high byte of the chip-data
 * block (0x87, 0x8F or 0x9F), one with the minor version's digit. No code lies on them; the
 * operating system reads the first to find its chip-data block. */
#define CARDOS_C_CHIP_HIGH_AT       0x0006
#define CARDOS_C_PATCHED_BYTES      0x0006, 0x001F, 0x013E, 0x0280, 0x0400, 0x0427, 0x044B, 0x0CDA, 0x2FC0
#define CARDOS_C_DIGIT_AT           0x0E87
/* The chip's byte link: addresses inside the image that the chip model intercepts (nothing of
 * the operating system may lie on them), and the entry it sets for EEPROM writes but never runs. */
#define CARDOS_C_ROM_EEPROM_WRITE   0x447A
#define CARDOS_C_ROM_RECEIVE        0x44B6  /* A := next byte */
#define CARDOS_C_ROM_RECEIVE_B      0x44C0
#define CARDOS_C_ROM_SEND           0x44D8  /* sends A */
/* EEPROM programming SFRs: the address (bit 15 inverted) in 0xF3:0xF2, a write of 0xF4 puts a
 * byte into the 32-byte page buffer, 0x10 into 0xF6 programs the page. */
#define CARDOS_C_SFR_EE_LOW         0xF2
#define CARDOS_C_SFR_EE_HIGH        0xF3
#define CARDOS_C_SFR_EE_DATA        0xF4
#define CARDOS_C_SFR_EE_PROGRAM     0xF6
#define CARDOS_C_EE_PAGE            32
/* Offsets in the chip-data block (high byte: CARDOS_C_CHIP_HIGH_AT; low byte 0xC0). */
#define CARDOS_C_CHIP_DATA_LOW      0xC0
#define CARDOS_C_STATE_LOW          0xD4    /* 0xF0 LOAD/TEST, 0x00 RUN, 0xFF erased */
#define CARDOS_C_VERSION_MAJOR_LOW  0xDE
#define CARDOS_C_EEPROM_LAST_LOW    0xDF    /* the chip's last EEPROM byte */
/* ---- Image T ---------------------------------------------------------------------------------
 * Image T is the card operating system of the Sorvik cards on the Theseus Gold 48: the modules of
 * image B, built with CARDOS_IMAGE_T defined. The chip starts at code address 0 of its 1 KB ROM,
 * which the configuration fills with the image's first kilobyte (the boot code and the system-mode
 * entry); everything else runs from the OTP code at 0xC000-0xFFF7. The boot code sets the user-mode
 * maps (code: 0x0000-0xFFF7 as the chip lays it out; data: the 16 KB EEPROM at physical 0x4000
 * seen at 0x8000-0xBFFF, where the shared modules expect it) and returns into user mode; each byte
 * of the serial unit goes through the software interrupt into system mode. The code reads of the
 * modules (P-code) reach the EEPROM at 0x8000-0xBFFF through the data map: the OS code keeps out of
 * 0x8000-0xBFFF. */
#define CARDOS_T_ROM_START          0x0000
#define CARDOS_T_ROM_LAST           0x03FF  /* the chip's ROM: the image's first kilobyte */
#define CARDOS_T_OTP_START          0xC000  /* the OS code in OTP, above the card's EEPROM window */
#define CARDOS_T_OTP_LAST           0xFFF7  /* the end of the user code map (0xA2 = 0xFFF8) */
/* The OTP under the card's EEPROM window runs code, but the modules' code reads of 0x8000-0xBFFF
 * reach the EEPROM: only the text of Singles (area FTEXT), which reads no code, lies there. */
#define CARDOS_T_NATIVE_START       0x8000
#define CARDOS_T_NATIVE_LAST        0xBFFF
#define CARDOS_T_FETCH              CARDOS_T_BASE_FETCH  /* FETCH: the fetch and its handlers, a 2 KB block */
#define CARDOS_T_FLUSH              CARDOS_T_BASE_FLUSH  /* input flush, the last ROM byte; the chip model
                                               replaces this routine */
/* The other code areas follow the fetch block in this order (OSLOW, PCROM, OSCODE, OSHIGH), each
 * from its base or from the end of the one before; the image tool refuses an overlap. */
#define CARDOS_T_LOW_CODE           CARDOS_T_BASE_OSLOW  /* OSLOW */
#define CARDOS_T_RECEIVE            CARDOS_T_BASE_OSLOW  /* the byte receiver, first in OSLOW: where the card
                                               waits for the terminal */
#define CARDOS_T_ROM_PCODE          CARDOS_T_BASE_PCROM  /* PCROM */
#define CARDOS_T_CODE               CARDOS_T_BASE_OSCODE  /* OSCODE */
#define CARDOS_T_HIGH_CODE          CARDOS_T_BASE_OSHIGH  /* OSHIGH, the operating-system commands last */
#define CARDOS_T_EEPROM_PHYSICAL    0x4000  /* the chip's EEPROM, 16 KB */
#define CARDOS_T_EEPROM_LOGICAL     0x8000  /* where the user data map shows it */
#define CARDOS_T_EEPROM_SIZE        0x4000
#define CARDOS_T_EE_PAGE            8       /* bytes per programmed EEPROM page */
/* The card state as the Sorvik edition of machine type 3 keeps it: a number in the last EEPROM
 * byte, right behind the configuration's last EEPROM address (0xFF erased, then 0 LOAD, 1 TEST,
 * 2 RUN, as image A numbers it), and the state bits in the low two bits of the algorithm byte as
 * on image B. The program area ends below the number. */
#define CARDOS_T_STATE_NUMBER       0xBFFF
/* The software interrupt's requests (SINT, 0xA9), served in system mode by the ROM. */
#define CARDOS_T_SINT_RECEIVE       1
#define CARDOS_T_SINT_SEND          2
#define CARDOS_T_SINT_BOOT          3
#define CARDOS_T_SINT_STACK         4       /* SP := CARDOS_OS_RUN_HWSP (a stopped program) */
/* SFRs and bits of the chip: SINT, SCON (RI, TI), SBUF, the serial status (bit 3: parity error
 * of the received byte), EECON (EECOMP, EESAVE) and the map register pairs (low byte first). */
#define CARDOS_T_SFR_SINT           0xA9
#define CARDOS_T_SFR_SCON           0x98
#define CARDOS_T_BIT_RI             0x98
#define CARDOS_T_BIT_TI             0x99
#define CARDOS_T_SFR_SBUF           0x99
#define CARDOS_T_SFR_SERIAL_STATUS  0xB2
#define CARDOS_T_BIT_EECOMP         0xA4
#define CARDOS_T_BIT_EESAVE         0xA5
#define CARDOS_T_SFR_CODE_END       0xA2    /* user code map [0, 0xA2 - 1] at 0xAA */
#define CARDOS_T_SFR_CODE_AT        0xAA
#define CARDOS_T_SFR_DATA_END       0xA4    /* user data map [0xA6, 0xA4 - 1] at 0xAE */
#define CARDOS_T_SFR_DATA_SPLIT     0xA6    /* user data map [0, 0xA6 - 1] at 0xAC */
#define CARDOS_T_SFR_DATA_AT        0xAC
#define CARDOS_T_SFR_DATA2_AT       0xAE
/* ---- Image M ---------------------------------------------------------------------------------
 * Image M is the card operating system of the Pluvane multi-application card on the Theseus Gold
 * 96: image T's modules and placement, built with CARDOS_IMAGE_T and CARDOS_IMAGE_M defined, with
 * the chip layer os8051/pluvane.inc. The Gold 96 boots from its own ROM into OTP address 0 in
 * system mode; the OS code lies in OTP at image T's addresses (the user code map shows the OTP at
 * its own addresses). The card sees the chip's 32 KB EEPROM at 0x8000-0xFFFF: image T's EEPROM
 * layout at 0x8000-0xBFFF, the applications' memory at 0xC000-0xFFFF (cardos/README.md, the
 * multi-application card). The map registers of the Gold 96 count in units of 8 bytes. */
/* Its code addresses, from its own placement table (placement/ImageM.h). */
#define CARDOS_M_FETCH              CARDOS_M_BASE_FETCH  /* FETCH: the fetch and its handlers, a 2 KB block */
#define CARDOS_M_FLUSH              CARDOS_M_BASE_FLUSH  /* input flush, the last byte of the boot code */
#define CARDOS_M_RECEIVE            CARDOS_M_BASE_OSLOW  /* the byte receiver, first in OSLOW */
#define CARDOS_M_ROM_PCODE          CARDOS_M_BASE_PCROM  /* PCROM */
#define CARDOS_M_HIGH_CODE          CARDOS_M_BASE_OSHIGH  /* OSHIGH, the operating-system commands last */
#define CARDOS_M_EEPROM_SIZE        0x8000  /* the chip's EEPROM, seen by the card at 0x8000 */
#define CARDOS_M_EEPROM_CARD        0x8000  /* where the card sees the EEPROM's first byte */
#define CARDOS_M_APPLICATIONS       0xC000  /* the applications' memory, to the last EEPROM byte */
#define CARDOS_M_SFR_KINDS          0x9E    /* memory kinds: code bits 7-6, data segments 5-4, 3-2 */
#define CARDOS_M_KINDS              0x18    /* code OTP, first data segment EEPROM, second XRAM */
#define CARDOS_M_SFR_OTP_ABOVE      0x9F    /* bit 0: the OTP above the code segment; 0x81: the user
                                               mode writes the system SFRs (SP among them) */
#define CARDOS_M_OTP_ABOVE          0x81
#define CARDOS_M_SFR_DATA1_END      0xA4    /* user data segment [0, 0xA4 x 8 - 1] at 0xAC x 8 */
#define CARDOS_M_SFR_DATA2_END      0xA6    /* user data segment [0xA4 x 8, 0xA6 x 8 - 1] at 0xAE x 8 */
/* The memory of the applications: the head record of the application chain, which is the root
 * directory (flags bit 7: never a usable application; the configuration's program address), then
 * the phase byte of the load sequence. */
#define CARDOS_M_CHAIN_HEAD         CARDOS_M_APPLICATIONS
#define CARDOS_M_RECORD_FLAGS       10      /* byte of a record: bit 7 not usable */
#define CARDOS_M_RECORD_LENGTH      17
#define CARDOS_M_LOAD_PHASE         (CARDOS_M_APPLICATIONS + CARDOS_M_RECORD_LENGTH)
#define CARDOS_M_PHASE_NONE         0xFF
#define CARDOS_M_PHASE_RUNNING      1
#define CARDOS_M_PHASE_ENDING       2       /* the end: the copies and the erased records being freed */
/* The running application: the record address (the simulated card's) of the application whose
 * P-code runs, 0 while the operating system runs its own; a big-endian word of the internal RAM
 * (the top of the single program's RAM, which applications do not use), 0 from the reset. The
 * configuration names it for the card debugger. */
#define CARDOS_M_RUNNING_APPLICATION 0xFE
/* While an application runs (mrun.S): the card address of its image, in the card program's two
 * bytes (which applications do not use), for as long as its RAM window holds its RAM data; 0 from
 * the reset. Its RAM window ends below the running application's word and starts no lower than
 * behind the download's chaining value, so the operating system's commands between two commands
 * of an application leave its RAM data alone. */
#define CARDOS_M_RESIDENT_HIGH      CARDOS_B_PROGRAM_BYTE_1
#define CARDOS_M_RESIDENT_LOW       CARDOS_B_PROGRAM_BYTE_2
#define CARDOS_M_WINDOW_LOW         (CARDOS_B_DOWNLOAD_CHAIN + 8)
#define CARDOS_M_PC_STACK_OVERFLOW  1       /* the P-code error of an application that does not fit */
/* The RAM windows that applications left to another application's command, kept in the chip's
 * XRAM (which, like the RAM, no reset keeps): slots of 128 bytes, each the card address of its
 * application's image (a big-endian word, 0: free) and the bytes of the window. A slot is
 * reached by MOVX @Ri with the first data segment switched to the XRAM at the slot's offset. */
#define CARDOS_M_SFR_DATA1_AT       CARDOS_T_SFR_DATA_AT
#define CARDOS_M_KINDS_XRAM         0x28    /* the first data segment XRAM (the saved windows) */
#define CARDOS_M_SAVED_SLOTS        11
#define CARDOS_M_SAVED_SLOT_SIZE    0x80
/* Behind the slots, the XRAM holds the command buffer and the session bytes (their card address
 * less 0x8000 from here: 0x05C0-0x06E4), which take the room of three slots. */
#define CARDOS_M_XRAM_BUFFER        (CARDOS_M_SAVED_SLOTS * CARDOS_M_SAVED_SLOT_SIZE)
/* Components: the type of files and directories, the root directory's id (the type in the top
 * four bits, its number below); the free pointer and the next number (words, erased: none yet)
 * and the records of the components created; the longest name, the most attribute bytes. */
#define CARDOS_M_TYPE_FILE          0x10
#define CARDOS_M_ROOT_ID            0x1001
#define CARDOS_M_FREE               (CARDOS_M_APPLICATIONS + 0x12)
#define CARDOS_M_NEXT_NUMBER        (CARDOS_M_APPLICATIONS + 0x14)
#define CARDOS_M_SEQUENCE_MARK      (CARDOS_M_APPLICATIONS + 0x16)  /* the two words at the start of
                                               the running load sequence */
#define CARDOS_M_OPEN_FILE          (CARDOS_M_APPLICATIONS + 0x1A)  /* the record of the open file
                                               (0xFFFF none) and the position in it */
#define CARDOS_M_COMMON_HEAP_POINTER (CARDOS_M_APPLICATIONS + 0x1E) /* the common heap's start (the
                                               configuration writes it) */
#define CARDOS_M_CHAIN_HEADS        (CARDOS_M_APPLICATIONS + 0x20)  /* the first key, rule,
                                               privilege and flag (0: none) */
#define CARDOS_M_ROOT_NAME          (CARDOS_M_APPLICATIONS + 0x28)  /* length 1, a backslash */
#define CARDOS_M_CURRENT_DIR        (CARDOS_M_APPLICATIONS + 0x2A)  /* the record of the current
                                               directory (erased: the root) */
#define CARDOS_M_BACKUPS            (CARDOS_M_APPLICATIONS + 0x2C)  /* the first copy of the
                                               contents of a file that the running load sequence
                                               writes into (erased: none) */
#define CARDOS_M_CHALLENGE          (CARDOS_M_APPLICATIONS + 0x2E)  /* 1: a challenge of GET
                                        * CHALLENGE is open (erased: none; a reset takes it) */
#define CARDOS_M_TRANSPORT          0xBF80  /* the state of SECURE TRANSPORT (38 bytes), in the card
                                             * area that image M leaves to no program */
#define CARDOS_M_ERASED             0xBFC0  /* the records of earlier loads that the running load
                                             * sequence erased, one card address a place (0 or
                                             * erased: free), behind the state of the transport */
#define CARDOS_M_ERASED_MAX         16
#define CARDOS_M_CREATING           0xBFE0  /* a creation under way: the block length and the card
                                             * address of its record block (erased: none), from
                                             * before the block joins the heap until its record is
                                             * linked */
#define CARDOS_M_COMPONENTS         (CARDOS_M_APPLICATIONS + 0x30)  /* the common heap */
/* The words of the records hold the simulated card's addresses (the card's address with bit 15
 * flipped), which the card debugger reads as they are. A record (after its heap block's length
 * word): id, next, directory, name, lock, then the fields of its kind (a file: its attribute
 * byte, the length of its data, its block length, its first data block); from
 * CARDOS_M_RECORD_CREATION the data of its creation as C0 A2 carried them. */
#define CARDOS_M_RECORD_NEXT        2
#define CARDOS_M_RECORD_LOCK        8
#define CARDOS_M_FILE_LENGTH        11
#define CARDOS_M_FILE_BLOCK_LENGTH  13
#define CARDOS_M_FILE_BLOCK         15
#define CARDOS_M_RECORD_CREATION    18
#define CARDOS_M_NAME_MAX           32
#define CARDOS_M_ATTRIBUTES_MAX     8
/* Status words of the component and loader commands. */
#define CARDOS_M_SW_BAD_NAME        0x69C0
#define CARDOS_M_SW_NOT_FOUND       0x69C1
#define CARDOS_M_SW_ACCESS_DENIED   0x69C2
#define CARDOS_M_SW_EXISTS          0x69C3
#define CARDOS_M_SW_NAME_TOO_LONG   0x69C5
#define CARDOS_M_SW_OUT_OF_MEMORY   0x69C6
#define CARDOS_M_SW_INVALID_ACR     0x69C7
#define CARDOS_M_SW_BAD_TYPE        0x69C8
#define CARDOS_M_SW_BAD_ATTRIBUTES  0x69D4
#define CARDOS_M_SW_SEQUENCE_ACTIVE 0x69D7
#define CARDOS_M_SW_SEQUENCE_INACTIVE 0x69D8
#define CARDOS_M_SW_SEQUENCE_PHASE  0x69D9
#define CARDOS_M_SW_LOADING         0x6985  /* a command of an application its load sequence is loading */
/* File errors of the applications' file system (C0 18): not found, an operation not built. */
#define CARDOS_M_FE_BAD_FILENAME    2
#define CARDOS_M_FE_FILE_NOT_FOUND  4
#define CARDOS_M_FE_FILE_NOT_OPEN   5
#define CARDOS_M_FE_SEEK_ERROR      7
#define CARDOS_M_FE_READ_ERROR      8
#define CARDOS_M_FE_RENAME_ERROR    13
#define CARDOS_M_FE_ACCESS_DENIED   14
#define CARDOS_M_FE_FILE_EXISTS     16
#define CARDOS_M_FE_NOT_DATA_FILE   17
#define CARDOS_M_FE_NOT_DIRECTORY   18
#define CARDOS_M_FE_DIR_NOT_EMPTY   19
#define CARDOS_M_FE_FILE_OPEN       21
#define CARDOS_M_FE_NAME_TOO_LONG   22
#define CARDOS_M_FE_TOO_MANY_OPEN   24
#define CARDOS_M_FE_OUT_OF_MEMORY   32
#define CARDOS_M_FE_NOT_IMPLEMENTED 35

/* ---- Image P ---------------------------------------------------------------------------------
 * Image P is the card operating system of the Sorvik cards on the P5CC072: the modules of image B,
 * built with CARDOS_IMAGE_P defined. The chip runs its code bank 0x80 (code address 0x800000 +
 * the image's address) from reset at 0x800000; the image keeps below 0x8000. The chip's EEPROM
 * lies at 0xC00000: the card's 0x8000-0xBFFF is 0xC08000-0xC0BFFF (the Sorvik edition sees chip
 * address 0xC00000 + a at the card's a), read through the extended pointer XP and written through
 * the 64-byte page buffer. MOVX reaches the chip's XDATA RAM, not the internal RAM, and MOVC the
 * code bank: as on image T, the build turns the modules' MOVX and MOVC into calls of the chip
 * layer (os8051/p5cx.inc). The serial unit is UBUF with its control and status SFRs. */
#define CARDOS_P_CODE_BANK          0x800000  /* chip code address of the image's address 0 */
#define CARDOS_P_CODE_LAST          0x7FFF    /* the image keeps below the card's EEPROM window */
#define CARDOS_P_FETCH              CARDOS_P_BASE_FETCH  /* FETCH: the fetch and its handlers, a 2 KB block */
#define CARDOS_P_FLUSH              CARDOS_P_BASE_FLUSH  /* input flush; the chip's hook replaces it */
#define CARDOS_P_LOW_CODE           CARDOS_P_BASE_OSLOW  /* OSLOW */
#define CARDOS_P_RECEIVE            CARDOS_P_BASE_OSLOW  /* the byte receiver, first in OSLOW: where the card
                                               waits for the terminal */
#define CARDOS_P_ROM_PCODE          CARDOS_P_BASE_PCROM  /* PCROM */
#define CARDOS_P_CODE               CARDOS_P_BASE_OSCODE  /* OSCODE */
#define CARDOS_P_HIGH_CODE          CARDOS_P_BASE_OSHIGH  /* OSHIGH, the operating-system commands last */
#define CARDOS_P_EEPROM_BANK        0xC0    /* top byte of the chip's EEPROM addresses */
#define CARDOS_P_EEPROM_LOGICAL     0x8000  /* the card's EEPROM window ... */
#define CARDOS_P_EEPROM_SIZE        0x4000  /* ... of 16 KB, inside the chip's 73,536 bytes */
#define CARDOS_P_EE_PAGE            64      /* bytes per page of the page buffer */
/* The card state as on image T (the Sorvik edition of machine type 3): a number in the last byte
 * of the card's window, right behind the configuration's last EEPROM address (0xFF erased, then 0
 * LOAD, 1 TEST, 2 RUN), and the state bits in the low two bits of the algorithm byte. The program
 * area ends below the number. */
#define CARDOS_P_STATE_NUMBER       0xBFFF
/* SFRs: the UART's status (bit 2: the received byte was marked), control (1 receive, 3 transmit,
 * bit 2: back to receive after the byte) and buffer; ECNTRL1 (0x10: erase and write the page's
 * buffered bytes; bit 7 set when done, cleared by writing 0); the stack's upper bound. */
#define CARDOS_P_SFR_UART_STATUS    0xC0
#define CARDOS_P_BIT_MARKED         0xC2
#define CARDOS_P_SFR_UART_CONTROL   0xC1
#define CARDOS_P_UART_RECEIVE       0x01
#define CARDOS_P_UART_SEND_ONE      0x07
#define CARDOS_P_SFR_UBUF           0xC3
#define CARDOS_P_SFR_ECNTRL1        0xF6
#define CARDOS_P_ECNTRL1_PROGRAM    0x10
#define CARDOS_P_SFR_SP_UPPER       0x85
/* Operands of the prefixed instructions: the extended SFRs of XP (bits 0-7, 8-15, 16-23). */
#define CARDOS_P_XP_LOW             0xFC
#define CARDOS_P_XP_MIDDLE          0xFD
#define CARDOS_P_XP_HIGH            0xFE
/* ---- The image being built --------------------------------------------------------------------
 * The 8051 sources name every per-image fact with the CARDOS_OS_ names: by default image B's
 * (each an alias of its CARDOS_B_ name, or derived from other CARDOS_OS_ names, so that the two
 * cannot drift apart), which the blocks below replace with those of the image the build names (CARDOS_IMAGE_A,
 * CARDOS_IMAGE_C, CARDOS_IMAGE_L). Host code never defines those and reads the CARDOS_A_,
 * CARDOS_B_, CARDOS_C_ and CARDOS_L_ names, which always mean their own image. */
#define CARDOS_OS_TAIL_BLOCK_LENGTH CARDOS_B_TAIL_BLOCK_LENGTH
#define CARDOS_OS_EXTENSION_LENGTH  CARDOS_B_EXTENSION_LENGTH
#define CARDOS_OS_REG_PC            CARDOS_B_REG_PC
#define CARDOS_OS_REG_FP            CARDOS_B_REG_FP
#define CARDOS_OS_REG_SP            CARDOS_B_REG_SP
#define CARDOS_OS_SV_ALGORITHM      CARDOS_B_SV_ALGORITHM
#define CARDOS_OS_SV_KEYNUMBER      CARDOS_B_SV_KEYNUMBER
#define CARDOS_OS_SV_PCODEERROR     CARDOS_B_SV_PCODEERROR
#define CARDOS_OS_SV_RESPONSELENGTH CARDOS_B_SV_RESPONSELENGTH
#define CARDOS_OS_SV_LE             CARDOS_B_SV_LE
#define CARDOS_OS_SV_SW1            CARDOS_B_SV_SW1
#define CARDOS_OS_SV_SW2            CARDOS_B_SV_SW2
#define CARDOS_OS_SV_CLA            CARDOS_B_SV_CLA
#define CARDOS_OS_SV_INS            CARDOS_B_SV_INS
#define CARDOS_OS_SV_P1             CARDOS_B_SV_P1
#define CARDOS_OS_SV_P2             CARDOS_B_SV_P2
#define CARDOS_OS_SV_LC             CARDOS_B_SV_LC
#define CARDOS_OS_SV_FILEERROR      CARDOS_B_SV_FILEERROR
#define CARDOS_OS_T1_FLAGS          CARDOS_B_T1_FLAGS
#define CARDOS_OS_T1_LAST_PCB       CARDOS_B_T1_LAST_PCB
#define CARDOS_OS_T1_LAST_LEN       CARDOS_B_T1_LAST_LEN
#define CARDOS_OS_T1_LAST_INFO      CARDOS_B_T1_LAST_INFO
#define CARDOS_OS_STR_A             CARDOS_B_STR_A
#define CARDOS_OS_STR_A_LEN         CARDOS_B_STR_A_LEN
#define CARDOS_OS_STR_B             CARDOS_B_STR_B
#define CARDOS_OS_STR_B_LEN         CARDOS_B_STR_B_LEN
#define CARDOS_OS_STR_D             CARDOS_B_STR_D
#define CARDOS_OS_STR_D_LEN         CARDOS_B_STR_D_LEN
#define CARDOS_OS_HEAP_AT           CARDOS_B_HEAP_AT
#define CARDOS_OS_HEAP_SIZE         CARDOS_B_HEAP_SIZE
#define CARDOS_OS_HEAP_WORD         CARDOS_B_HEAP_WORD
#define CARDOS_OS_STR_MODE          CARDOS_B_STR_MODE
#define CARDOS_OS_STR_FILL          CARDOS_B_STR_FILL
#define CARDOS_OS_MEM_DST           CARDOS_B_MEM_DST
#define CARDOS_OS_MEM_SRC           CARDOS_B_MEM_SRC
#define CARDOS_OS_MEM_COUNT         CARDOS_B_MEM_COUNT
#define CARDOS_OS_PCODE_WORK        CARDOS_B_PCODE_WORK
#define CARDOS_OS_PCODE_COUNT       CARDOS_B_PCODE_COUNT
#define CARDOS_OS_PCODE_SIGNS       CARDOS_B_PCODE_SIGNS
#define CARDOS_OS_EEPROM_END_HIGH   CARDOS_B_EEPROM_END_HIGH
#define CARDOS_OS_CMD_PARAM         CARDOS_B_CMD_PARAM
#define CARDOS_OS_RUN_FLAGS         CARDOS_B_RUN_FLAGS
#define CARDOS_OS_RUN_READY         CARDOS_B_RUN_READY
#define CARDOS_OS_RUN_IN_HANDLER    CARDOS_B_RUN_IN_HANDLER
#define CARDOS_OS_RUN_FAILED        CARDOS_B_RUN_FAILED
#define CARDOS_OS_RUN_COMMAND       CARDOS_B_RUN_COMMAND
#define CARDOS_OS_RUN_NO_OVCHECK    CARDOS_B_RUN_NO_OVCHECK
#define CARDOS_OS_RUN_FILE_CALL     CARDOS_B_RUN_FILE_CALL
#define CARDOS_OS_RUN_INPUT_ITEM    CARDOS_B_RUN_INPUT_ITEM
#define CARDOS_OS_RUN_DOWNLOAD      CARDOS_B_RUN_DOWNLOAD
#define CARDOS_OS_STACK_GUARD       CARDOS_B_STACK_GUARD
#define CARDOS_OS_RUN_HWSP          CARDOS_B_RUN_HWSP
#define CARDOS_OS_APDU_LEN          CARDOS_B_APDU_LEN
#define CARDOS_OS_RESP_LEN          CARDOS_B_RESP_LEN
#define CARDOS_OS_RESP_OFF          CARDOS_B_RESP_OFF
#define CARDOS_OS_RESP_ADDR         CARDOS_B_RESP_ADDR
#define CARDOS_OS_IFSD              CARDOS_B_IFSD
#define CARDOS_OS_STAGE_FILL        CARDOS_B_STAGE_FILL
#define CARDOS_OS_ROM_EE_SRC        CARDOS_B_ROM_EE_SRC
#define CARDOS_OS_ROM_EE_COUNT      CARDOS_B_ROM_EE_COUNT
#define CARDOS_OS_RESP_NEXT         CARDOS_B_RESP_NEXT
#define CARDOS_OS_T1_LRC            CARDOS_B_T1_LRC
#define CARDOS_OS_T1_COUNT          CARDOS_B_T1_COUNT
#define CARDOS_OS_T1_RX_PCB         CARDOS_B_T1_RX_PCB
#define CARDOS_OS_T1_RX_LEN         CARDOS_B_T1_RX_LEN
#define CARDOS_OS_T1_RX_INFO        CARDOS_B_T1_RX_INFO
#define CARDOS_OS_T1_POS            CARDOS_B_T1_POS
#define CARDOS_OS_ATR_TA1           CARDOS_B_ATR_TA1
#define CARDOS_OS_CMD_FLAGS         CARDOS_B_CMD_FLAGS
#define CARDOS_OS_ATR_TCK           CARDOS_B_ATR_TCK
#define CARDOS_OS_T1_STORE          CARDOS_B_T1_STORE
#define CARDOS_OS_DES_ROUND         CARDOS_B_DES_ROUND
#define CARDOS_OS_DES_MODE          CARDOS_B_DES_MODE
#define CARDOS_OS_DES_LR            CARDOS_B_DES_LR
#define CARDOS_OS_DES_X             CARDOS_B_DES_X
#define CARDOS_OS_DES_T             CARDOS_B_DES_T
#define CARDOS_OS_DES_KEY           CARDOS_B_DES_KEY
#define CARDOS_OS_DES_CD            CARDOS_B_DES_CD
#define CARDOS_OS_STAGE             CARDOS_B_STAGE
#define CARDOS_OS_STAGE_SIZE        CARDOS_B_STAGE_SIZE
#define CARDOS_OS_PROGRAM_RAM       CARDOS_B_PROGRAM_RAM
#define CARDOS_OS_DOWNLOAD_CHAIN    (CARDOS_OS_STAGE + CARDOS_OS_STAGE_SIZE)
#define CARDOS_OS_STATE_BYTE        CARDOS_B_STATE_BYTE
#define CARDOS_OS_EEPSYS            CARDOS_B_EEPSYS
#define CARDOS_OS_STATE_BITS        CARDOS_B_STATE_BITS
#define CARDOS_OS_ITEM_ATR          CARDOS_B_ITEM_ATR
#define CARDOS_OS_ITEM_APPLICATION_ID CARDOS_B_ITEM_APPLICATION_ID
#define CARDOS_OS_ITEM_RAM_STARTUP  CARDOS_B_ITEM_RAM_STARTUP
#define CARDOS_OS_ITEM_MAIN         CARDOS_B_ITEM_MAIN
#define CARDOS_OS_ITEM_COMMANDS     CARDOS_B_ITEM_COMMANDS
#define CARDOS_OS_ITEM_ERROR_HANDLER CARDOS_B_ITEM_ERROR_HANDLER
#define CARDOS_OS_ITEM_DEFAULT_CMD  CARDOS_B_ITEM_DEFAULT_CMD
#define CARDOS_OS_ITEM_KEYS         CARDOS_B_ITEM_KEYS
#define CARDOS_OS_ITEM_EEPROM_HEAP  CARDOS_B_ITEM_EEPROM_HEAP
#define CARDOS_OS_ITEM_RAMDATA      CARDOS_B_ITEM_RAMDATA
#define CARDOS_OS_ITEM_RAMHEAP      CARDOS_B_ITEM_RAMHEAP
#define CARDOS_OS_ITEM_FILEINFO     CARDOS_B_ITEM_FILEINFO
#define CARDOS_OS_MIN_STACK         CARDOS_B_MIN_STACK
#define CARDOS_OS_APDU_BUFFER       CARDOS_B_APDU_BUFFER
#define CARDOS_OS_APDU_MAX          CARDOS_B_APDU_MAX
#define CARDOS_OS_FLOAT_TEXT        CARDOS_B_FLOAT_TEXT
#define CARDOS_OS_FLOAT_TEXT_CODE   CARDOS_B_FLOAT_TEXT_CODE
#define CARDOS_OS_RANDOM_STATE      CARDOS_B_RANDOM_STATE
#define CARDOS_OS_SESSION_CHAIN     CARDOS_B_SESSION_CHAIN
#define CARDOS_OS_SESSION_KEY       CARDOS_B_SESSION_KEY
#define CARDOS_OS_SESSION_NEXT      CARDOS_B_SESSION_NEXT
#define CARDOS_OS_TRANSPORT_MULTIPLIER CARDOS_B_TRANSPORT_MULTIPLIER
#define CARDOS_OS_TRANSPORT_ADDEND  CARDOS_B_TRANSPORT_ADDEND
#define CARDOS_OS_FS_ROOT           (CARDOS_OS_EEPSYS + 0x152)
#define CARDOS_OS_FS_SCRATCH        CARDOS_B_FS_SCRATCH
#define CARDOS_OS_FS_SCRATCH2       CARDOS_B_FS_SCRATCH2
#define CARDOS_OS_FS_SLOTS_END      CARDOS_B_FS_SLOTS_END
#define CARDOS_OS_FS_INPUT_COUNT    CARDOS_B_FS_INPUT_COUNT
#define CARDOS_OS_FS_CWD            CARDOS_B_FS_CWD
#ifdef CARDOS_IMAGE_A
#undef CARDOS_OS_FETCH
#define CARDOS_OS_FETCH              CARDOS_A_FETCH
#undef CARDOS_OS_FLUSH
#define CARDOS_OS_FLUSH              CARDOS_A_FLUSH
#undef CARDOS_OS_ROM_PCODE
#define CARDOS_OS_ROM_PCODE          CARDOS_A_ROM_PCODE
#undef CARDOS_OS_HIGH_CODE
#define CARDOS_OS_HIGH_CODE          CARDOS_A_HIGH_CODE
#undef CARDOS_OS_STATE_BYTE
#undef CARDOS_OS_STATE_BITS
#define CARDOS_OS_STATE_BITS         CARDOS_A_ALGORITHM_BYTE /* the algorithm byte, no state bits */
#undef CARDOS_OS_ITEM_ATR
#define CARDOS_OS_ITEM_ATR           CARDOS_A_ITEM_ATR
#undef CARDOS_OS_ITEM_APPLICATION_ID
#define CARDOS_OS_ITEM_APPLICATION_ID CARDOS_A_ITEM_APPLICATION_ID
#undef CARDOS_OS_ITEM_RAM_STARTUP
#define CARDOS_OS_ITEM_RAM_STARTUP   CARDOS_A_ITEM_RAM_STARTUP
#undef CARDOS_OS_ITEM_MAIN
#define CARDOS_OS_ITEM_MAIN          CARDOS_A_ITEM_MAIN
#undef CARDOS_OS_ITEM_COMMANDS
#define CARDOS_OS_ITEM_COMMANDS      CARDOS_A_ITEM_COMMANDS
#undef CARDOS_OS_ITEM_ERROR_HANDLER
#define CARDOS_OS_ITEM_ERROR_HANDLER CARDOS_A_ITEM_ERROR_HANDLER
#undef CARDOS_OS_ITEM_DEFAULT_CMD
#define CARDOS_OS_ITEM_DEFAULT_CMD   CARDOS_A_ITEM_DEFAULT_CMD
#undef CARDOS_OS_ITEM_KEYS
#define CARDOS_OS_ITEM_KEYS          CARDOS_A_ITEM_KEYS
#undef CARDOS_OS_ITEM_EEPROM_HEAP
#define CARDOS_OS_ITEM_EEPROM_HEAP   CARDOS_A_ITEM_EEPROM_HEAP
#undef CARDOS_OS_ITEM_RAMDATA
#define CARDOS_OS_ITEM_RAMDATA       CARDOS_A_ITEM_RAMDATA
#undef CARDOS_OS_ITEM_RAMHEAP
#define CARDOS_OS_ITEM_RAMHEAP       CARDOS_A_ITEM_RAMHEAP
#undef CARDOS_OS_ITEM_FILEINFO
#define CARDOS_OS_ITEM_FILEINFO      CARDOS_A_ITEM_FILEINFO
#undef CARDOS_OS_FS_ROOT
#define CARDOS_OS_FS_ROOT            CARDOS_A_FS_ROOT
#undef CARDOS_OS_FLOAT_TEXT
#define CARDOS_OS_FLOAT_TEXT         CARDOS_A_FLOAT_TEXT
#undef CARDOS_OS_FLOAT_TEXT_CODE
#define CARDOS_OS_FLOAT_TEXT_CODE    CARDOS_A_FLOAT_TEXT_CODE
#endif

#ifdef CARDOS_IMAGE_C
#undef CARDOS_ROM_START
#define CARDOS_ROM_START            CARDOS_C_ROM_START
#undef CARDOS_OS_FETCH
#define CARDOS_OS_FETCH              CARDOS_C_FETCH
#undef CARDOS_OS_FLUSH
#define CARDOS_OS_FLUSH              CARDOS_C_FLUSH
#undef CARDOS_OS_ROM_PCODE
#define CARDOS_OS_ROM_PCODE          CARDOS_C_ROM_PCODE
#undef CARDOS_OS_HIGH_CODE
#define CARDOS_OS_HIGH_CODE          CARDOS_C_HIGH_CODE
#undef CARDOS_ROM_RECEIVE
#define CARDOS_ROM_RECEIVE          CARDOS_C_ROM_RECEIVE
#undef CARDOS_ROM_RECEIVE_B
#define CARDOS_ROM_RECEIVE_B        CARDOS_C_ROM_RECEIVE_B
#undef CARDOS_ROM_SEND
#define CARDOS_ROM_SEND             CARDOS_C_ROM_SEND
/* No ROM routine: the operating system's own page writer (startup.S). */
#undef CARDOS_ROM_EEPROM_WRITE
#define CARDOS_ROM_EEPROM_WRITE     _ee_write
/* The chip-data block moves with the EEPROM size: no fixed address for it. */
#undef CARDOS_CHIP_DATA
#undef CARDOS_VERSION_BLOCK
#undef CARDOS_VERSION_MAJOR
#undef CARDOS_VERSION_VARIANT
#undef CARDOS_OS_STATE_BYTE
#undef CARDOS_OS_FLOAT_TEXT
#undef CARDOS_OS_FLOAT_TEXT_CODE
#endif

#ifdef CARDOS_IMAGE_T
/* Image T: image B's EEPROM layout at the logical EEPROM 0x8000-0xBFFF but for the state (the
 * number in the last byte, CARDOS_OS_STATE_NUMBER, in place of 0x8014), its own code areas and
 * the serial unit and EEPROM writer of startup.S in place of the ROM routines. */
#undef CARDOS_ROM_START
#define CARDOS_ROM_START            CARDOS_T_ROM_START
#undef CARDOS_OS_FETCH
#define CARDOS_OS_FETCH              CARDOS_T_FETCH
#undef CARDOS_OS_FLUSH
#define CARDOS_OS_FLUSH              CARDOS_T_FLUSH
#undef CARDOS_OS_ROM_PCODE
#define CARDOS_OS_ROM_PCODE          CARDOS_T_ROM_PCODE
#undef CARDOS_OS_HIGH_CODE
#define CARDOS_OS_HIGH_CODE          CARDOS_T_HIGH_CODE
#undef CARDOS_ROM_RECEIVE
#define CARDOS_ROM_RECEIVE          _t_receive
#undef CARDOS_ROM_RECEIVE_B
#define CARDOS_ROM_RECEIVE_B        _t_receive
#undef CARDOS_ROM_SEND
#define CARDOS_ROM_SEND             _t_send
#undef CARDOS_ROM_EEPROM_WRITE
#define CARDOS_ROM_EEPROM_WRITE     _t_ee_write
#ifndef CARDOS_IMAGE_M
#define CARDOS_OS_STATE_NUMBER      CARDOS_T_STATE_NUMBER
#else
/* Image M: image T's but for the code addresses of its own placement table. */
#undef CARDOS_OS_FETCH
#define CARDOS_OS_FETCH              CARDOS_M_FETCH
#undef CARDOS_OS_FLUSH
#define CARDOS_OS_FLUSH              CARDOS_M_FLUSH
#undef CARDOS_OS_ROM_PCODE
#define CARDOS_OS_ROM_PCODE          CARDOS_M_ROM_PCODE
#undef CARDOS_OS_HIGH_CODE
#define CARDOS_OS_HIGH_CODE          CARDOS_M_HIGH_CODE
#endif
#endif

#ifdef CARDOS_IMAGE_P
/* Image P: image T's EEPROM layout (image B's with the state number in the last byte) in the
 * card's window 0x8000-0xBFFF, its own code areas and the UART and EEPROM writer of the chip
 * layer in place of the ROM routines. */
#undef CARDOS_ROM_START
#define CARDOS_ROM_START            0x0000
#undef CARDOS_OS_FETCH
#define CARDOS_OS_FETCH              CARDOS_P_FETCH
#undef CARDOS_OS_FLUSH
#define CARDOS_OS_FLUSH              CARDOS_P_FLUSH
#undef CARDOS_OS_ROM_PCODE
#define CARDOS_OS_ROM_PCODE          CARDOS_P_ROM_PCODE
#undef CARDOS_OS_HIGH_CODE
#define CARDOS_OS_HIGH_CODE          CARDOS_P_HIGH_CODE
#undef CARDOS_ROM_RECEIVE
#define CARDOS_ROM_RECEIVE          _p_receive
#undef CARDOS_ROM_RECEIVE_B
#define CARDOS_ROM_RECEIVE_B        _p_receive
#undef CARDOS_ROM_SEND
#define CARDOS_ROM_SEND             _p_send
#undef CARDOS_ROM_EEPROM_WRITE
#define CARDOS_ROM_EEPROM_WRITE     _p_ee_write
#define CARDOS_OS_STATE_NUMBER      CARDOS_P_STATE_NUMBER
#endif

#ifdef CARDOS_IMAGE_L
/* The Lumet image: the fixed addresses, the program's RAM and the system area of layout L1. What
 * this card lacks is left undefined, so that code still using it does not link: the RAM start-up
 * item and the file information, FileError, the text of Singles, the tail block and extension,
 * the session and download words of images A and B (inside this card's program area). Commands
 * of class 0xC0 arrive in RAM as program commands do: the command buffer is the header on CLA
 * ... Lc and the data from 0x4C (MOVX reads internal RAM below 0x100).
 * The operating system's own RAM variables follow at the end of this block. */
#undef CARDOS_OS_FETCH
#define CARDOS_OS_FETCH              CARDOS_L_FETCH
#undef CARDOS_OS_FLUSH
#define CARDOS_OS_FLUSH              CARDOS_L_FLUSH
#undef CARDOS_OS_ROM_PCODE
#define CARDOS_OS_ROM_PCODE          CARDOS_L_ROM_PCODE
#undef CARDOS_OS_HIGH_CODE
#define CARDOS_OS_HIGH_CODE          CARDOS_L_HIGH_CODE
#undef CARDOS_OS_STATE_BYTE
#define CARDOS_OS_STATE_BYTE         CARDOS_L_STATE_BYTE
#undef CARDOS_OS_STATE_BITS
#define CARDOS_OS_STATE_BITS         CARDOS_L_STATE_BITS
#undef CARDOS_OS_REG_PC
#define CARDOS_OS_REG_PC             CARDOS_L_REG_PC
#undef CARDOS_OS_REG_FP
#define CARDOS_OS_REG_FP             CARDOS_L_REG_FP
#undef CARDOS_OS_REG_SP
#define CARDOS_OS_REG_SP             CARDOS_L_REG_SP
#undef CARDOS_OS_SV_ALGORITHM
#define CARDOS_OS_SV_ALGORITHM       CARDOS_L_SV_ALGORITHM
#undef CARDOS_OS_SV_KEYNUMBER
#define CARDOS_OS_SV_KEYNUMBER       CARDOS_L_SV_KEYNUMBER
#undef CARDOS_OS_SV_PCODEERROR
#define CARDOS_OS_SV_PCODEERROR      CARDOS_L_SV_PCODEERROR
#undef CARDOS_OS_SV_RESPONSELENGTH
#define CARDOS_OS_SV_RESPONSELENGTH  CARDOS_L_SV_RESPONSELENGTH
#undef CARDOS_OS_SV_LE
#define CARDOS_OS_SV_LE              CARDOS_L_SV_LE
#undef CARDOS_OS_SV_SW1
#define CARDOS_OS_SV_SW1             CARDOS_L_SV_SW1
#undef CARDOS_OS_SV_SW2
#define CARDOS_OS_SV_SW2             CARDOS_L_SV_SW2
#undef CARDOS_OS_SV_CLA
#define CARDOS_OS_SV_CLA             CARDOS_L_SV_CLA
#undef CARDOS_OS_SV_INS
#define CARDOS_OS_SV_INS             CARDOS_L_SV_INS
#undef CARDOS_OS_SV_P1
#define CARDOS_OS_SV_P1              CARDOS_L_SV_P1
#undef CARDOS_OS_SV_P2
#define CARDOS_OS_SV_P2              CARDOS_L_SV_P2
#undef CARDOS_OS_SV_LC
#define CARDOS_OS_SV_LC              CARDOS_L_SV_LC
#undef CARDOS_OS_PROGRAM_BYTE_1
#define CARDOS_OS_PROGRAM_BYTE_1     CARDOS_L_PROGRAM_BYTE_1
#undef CARDOS_OS_PROGRAM_BYTE_2
#define CARDOS_OS_PROGRAM_BYTE_2     CARDOS_L_PROGRAM_BYTE_2
#undef CARDOS_OS_PROGRAM_RAM
#define CARDOS_OS_PROGRAM_RAM        CARDOS_L_PROGRAM_RAM
#undef CARDOS_OS_MIN_STACK
#define CARDOS_OS_MIN_STACK          0
#undef CARDOS_OS_ITEM_ATR
#define CARDOS_OS_ITEM_ATR           CARDOS_L_ITEM_ATR
#undef CARDOS_OS_ITEM_APPLICATION_ID
#define CARDOS_OS_ITEM_APPLICATION_ID CARDOS_L_ITEM_APPLICATION_ID
#undef CARDOS_OS_ITEM_MAIN
#define CARDOS_OS_ITEM_MAIN          CARDOS_L_ITEM_MAIN
#undef CARDOS_OS_ITEM_COMMANDS
#define CARDOS_OS_ITEM_COMMANDS      CARDOS_L_ITEM_COMMANDS
#undef CARDOS_OS_ITEM_KEYS
#define CARDOS_OS_ITEM_KEYS          CARDOS_L_ITEM_KEYS
#undef CARDOS_OS_ITEM_EEPROM_HEAP
#define CARDOS_OS_ITEM_EEPROM_HEAP   CARDOS_L_ITEM_EEPROM_HEAP
#undef CARDOS_OS_ITEM_ERROR_HANDLER
#define CARDOS_OS_ITEM_ERROR_HANDLER CARDOS_L_ITEM_ERROR_HANDLER
#undef CARDOS_OS_ITEM_DEFAULT_CMD
#define CARDOS_OS_ITEM_DEFAULT_CMD   CARDOS_L_ITEM_DEFAULT_CMD
#undef CARDOS_OS_ITEM_RAMDATA
#define CARDOS_OS_ITEM_RAMDATA       CARDOS_L_ITEM_RAMDATA
#undef CARDOS_OS_ITEM_RAMHEAP
#define CARDOS_OS_ITEM_RAMHEAP       CARDOS_L_ITEM_RAMHEAP
#undef CARDOS_OS_ITEM_RAM_STARTUP
#undef CARDOS_OS_ITEM_FILEINFO
#undef CARDOS_OS_SV_FILEERROR
#undef CARDOS_OS_FS_ROOT
#undef CARDOS_OS_FLOAT_TEXT
#undef CARDOS_OS_FLOAT_TEXT_CODE
#undef CARDOS_OS_TAIL_BLOCK_LENGTH
#undef CARDOS_OS_EXTENSION_LENGTH
#undef CARDOS_OS_APDU_BUFFER
#define CARDOS_OS_APDU_BUFFER        CARDOS_L_SV_CLA /* every command in RAM, as program commands */
#undef CARDOS_OS_SESSION_CHAIN
#undef CARDOS_OS_SESSION_KEY
#undef CARDOS_OS_SESSION_NEXT
#undef CARDOS_OS_RANDOM_STATE
#define CARDOS_OS_RANDOM_STATE       CARDOS_L_RANDOM_STATE
/* The operating system's RAM on this card: 30 free bytes below the program RAM (0x21, 0x22,
 * 0x24, 0x26-0x3F, 0x42). 13 of them hold what lives across a P-code run: the link state (T=1
 * flags and IFSD; the block sent last, which under T=0 is the kind, P3 and INS that the answer
 * after the run needs), the run flags, the stack guard, the EEPROM end, the command flags and
 * parameter byte, the hardware SP of the run, and the response length (process_command clears
 * it before the run, and a failed run answers with that 0). The other 17 are the work bytes of
 * one instruction; the link layer borrows them between runs (below). */
#undef CARDOS_OS_T1_FLAGS
#define CARDOS_OS_T1_FLAGS           0x21
#undef CARDOS_OS_T1_LAST_PCB
#define CARDOS_OS_T1_LAST_PCB        0x22
#undef CARDOS_OS_T1_LAST_LEN
#define CARDOS_OS_T1_LAST_LEN        0x24
#undef CARDOS_OS_T1_LAST_INFO
#define CARDOS_OS_T1_LAST_INFO       0x42
#undef CARDOS_OS_IFSD
#define CARDOS_OS_IFSD               0x26
#undef CARDOS_OS_RUN_FLAGS
#define CARDOS_OS_RUN_FLAGS          0x27
#undef CARDOS_OS_STACK_GUARD
#define CARDOS_OS_STACK_GUARD        0x28
#undef CARDOS_OS_EEPROM_END_HIGH
#define CARDOS_OS_EEPROM_END_HIGH    0x29
#undef CARDOS_OS_CMD_FLAGS
#define CARDOS_OS_CMD_FLAGS          0x2A
#undef CARDOS_OS_CMD_PARAM
#define CARDOS_OS_CMD_PARAM          0x2B
#undef CARDOS_OS_RUN_HWSP
#define CARDOS_OS_RUN_HWSP           0x2C
#undef CARDOS_OS_RESP_LEN
#define CARDOS_OS_RESP_LEN           0x2D
/* Work bytes of one instruction. The heap routines keep str_a, str_b, str_d and their lengths
 * (strings.S), which is why the link bytes that must outlast the heap walk after reset lie on
 * them. */
#undef CARDOS_OS_HEAP_WORD
#define CARDOS_OS_HEAP_WORD          0x2F
#undef CARDOS_OS_PCODE_WORK
#define CARDOS_OS_PCODE_WORK         0x31
#undef CARDOS_OS_PCODE_COUNT
#define CARDOS_OS_PCODE_COUNT        0x35
#undef CARDOS_OS_PCODE_SIGNS
#define CARDOS_OS_PCODE_SIGNS        0x36
#undef CARDOS_OS_STR_B
#define CARDOS_OS_STR_B              0x37
#undef CARDOS_OS_STR_B_LEN
#define CARDOS_OS_STR_B_LEN          0x39
#undef CARDOS_OS_STR_A
#define CARDOS_OS_STR_A              0x3A
#undef CARDOS_OS_STR_A_LEN
#define CARDOS_OS_STR_A_LEN          0x3C
#undef CARDOS_OS_STR_D
#define CARDOS_OS_STR_D              0x3D
#undef CARDOS_OS_STR_D_LEN
#define CARDOS_OS_STR_D_LEN          0x3F
/* The work bytes of the moves, the heap and the string stores lie on those of other instructions,
 * placed by what each routine holds at once (aliases in osvars.S, held inside their owners by the
 * image check):
 * - the heap routines hold mem_src (a new header), heap_word and their header word (pcode_work
 *   0-1, which write_word fills) and set mem_count for their address checks;
 * - a string store holds str_a, str_b, str_d and the mode across the heap routines, and the new
 *   block's address (heap_word) across its moves; a move holds mem_dst, mem_src, mem_count and
 *   the mode (its chunk and direction are R5 and R4 of bank 0, which the chip's EEPROM routine
 *   leaves alone); whether a source lies in the destination's old block is bit 7 of run_flags;
 * - the fill byte is the first byte of str_b: only STRING$ fills with a byte other than 0, and
 *   it stores no second string; the fixed-length store zero-fills after both its moves;
 * - MID$, LEFT$, RIGHT$, the trims and VAL keep counts and the base in pcode_count and
 *   pcode_signs while a string is popped, whose address check sets mem_count: so mem_count lies
 *   in pcode_work; STR$ and HEX$ set the mode before they work in pcode_work: so the mode lies
 *   in pcode_signs;
 * - after reset the heap walk marks whether it freed a block in pcode_signs.
 * The high byte of mem_src then lies on the low byte of resp_addr: the string parameter's way
 * out sets it again after it frees the variable's block (strings.S). */
#undef CARDOS_OS_MEM_COUNT
#define CARDOS_OS_MEM_COUNT          CARDOS_OS_PCODE_WORK
#undef CARDOS_OS_MEM_DST
#define CARDOS_OS_MEM_DST            (CARDOS_OS_PCODE_WORK + 1)
#undef CARDOS_OS_MEM_SRC
#define CARDOS_OS_MEM_SRC            (CARDOS_OS_PCODE_WORK + 3)
#undef CARDOS_OS_STR_MODE
#define CARDOS_OS_STR_MODE           CARDOS_OS_PCODE_SIGNS
#undef CARDOS_OS_HEAP_SIZE
#define CARDOS_OS_HEAP_SIZE          CARDOS_OS_PCODE_SIGNS
#undef CARDOS_OS_STR_FILL
#define CARDOS_OS_STR_FILL           CARDOS_OS_STR_B
#define CARDOS_L_MOVE_CHUNK         0x05    /* R5 of bank 0 */
#define CARDOS_L_MOVE_BACKWARD      0x04    /* R4 of bank 0 */
#define CARDOS_L_RUN_STORE_OWN      0x80    /* run_flags: a source lies in the old block */
/* The link layer's bytes that live only while no P-code runs (the program's instructions, the
 * main program and the operating-system commands all run inside process_command), lent by the
 * work bytes above: aliases (osvars.S), which the image check holds inside their owners.
 * - apdu_len on str_a: the committed command length must outlast the heap walk of the reset;
 *   process_command reads it before any run, and the loop clears it after the answer.
 * - t1_pos on str_d, t1_rx_pcb and t1_rx_len on heap_word, t1_rx_info on str_a_len: one block's
 *   reception, read by the loop before process_command.
 * - t1_lrc on str_d_len: a block sent or received, and the WTX exchange inside SYSTEM 0, which
 *   pops its operand and uses no work byte.
 * - resp_next and resp_off on pcode_work: set and used only while an answer is sent (T=1 sets
 *   resp_next to 0 after process_command; T=0 sets it in its answer); the ATR's two bytes share
 *   resp_off, from the ATR up to the first block, before any answer and any run (a main program
 *   run after reset must run before the ATR or after the first block, where a PPS may come).
 * - resp_addr on pcode_count and pcode_signs: set after the last instruction of a run (program
 *   commands, operating-system commands) or with no run at all; the string parameter's way out,
 *   which runs after it is set, and the heap routines it calls use neither byte. It is read
 *   only while resp_len is not 0.
 * The answer's second part (str_b, str_b_len) is a work byte by design: the last instruction
 * sets it. */
#undef CARDOS_OS_APDU_LEN
#define CARDOS_OS_APDU_LEN           CARDOS_OS_STR_A
#undef CARDOS_OS_T1_POS
#define CARDOS_OS_T1_POS             CARDOS_OS_STR_D
#undef CARDOS_OS_T1_RX_PCB
#define CARDOS_OS_T1_RX_PCB          CARDOS_OS_HEAP_WORD
#undef CARDOS_OS_T1_RX_LEN
#define CARDOS_OS_T1_RX_LEN          (CARDOS_OS_HEAP_WORD + 1)
#undef CARDOS_OS_T1_RX_INFO
#define CARDOS_OS_T1_RX_INFO         CARDOS_OS_STR_A_LEN
#undef CARDOS_OS_T1_LRC
#define CARDOS_OS_T1_LRC             CARDOS_OS_STR_D_LEN
#undef CARDOS_OS_RESP_NEXT
#define CARDOS_OS_RESP_NEXT          CARDOS_OS_PCODE_WORK
#undef CARDOS_OS_RESP_OFF
#define CARDOS_OS_RESP_OFF           (CARDOS_OS_PCODE_WORK + 2)
#undef CARDOS_OS_ATR_TA1
#define CARDOS_OS_ATR_TA1            (CARDOS_OS_PCODE_WORK + 2)
#undef CARDOS_OS_ATR_TCK
#define CARDOS_OS_ATR_TCK            (CARDOS_OS_PCODE_WORK + 3)
#undef CARDOS_OS_RESP_ADDR
#define CARDOS_OS_RESP_ADDR          CARDOS_OS_PCODE_COUNT
/* Bytes that live only between two instructions of one routine are registers of bank 0 (R0, R2
 * and R6 as direct addresses): the EEPROM write's source and count, stored by move.S right
 * before it jumps to the gate that loads them into R0 and R2 (nothing between uses R0 or R2),
 * and whether the block being received is stored (receive_block, whose calls - the receive
 * routine clobbers R0, R2 and R7, store_byte uses R0, R3 and B - leave R6 alone). */
#undef CARDOS_OS_ROM_EE_SRC
#define CARDOS_OS_ROM_EE_SRC         0x00
#undef CARDOS_OS_ROM_EE_COUNT
#define CARDOS_OS_ROM_EE_COUNT       0x02
#undef CARDOS_OS_T1_STORE
#define CARDOS_OS_T1_STORE           0x06
/* No stage fill: every command arrives in RAM, so nothing is staged for EEPROM while a block
 * is received (link.S leaves that path out). The stage buffer itself (the ATR and a PPS) lies in
 * the program RAM (CARDOS_L_STAGE); the operating-system commands answer and work elsewhere. */
#undef CARDOS_OS_STAGE
#define CARDOS_OS_STAGE              CARDOS_L_STAGE
#undef CARDOS_OS_STAGE_SIZE
#define CARDOS_OS_STAGE_SIZE         CARDOS_L_STAGE_SIZE
#if CARDOS_L_OS_FRAME + 17 > 0x7F
#error the frame words that the operating-system commands reach directly must lie below 0x80
#endif
#undef CARDOS_OS_STAGE_FILL
#undef CARDOS_OS_HEAP_AT
#undef CARDOS_OS_T1_COUNT
#endif

/* Card states as the card numbers them (major version 3 has no PERS state), in the low bits of
 * the state-bits byte (the mask). Image M numbers them as cards of major version 6 do: 1 LOAD,
 * 2 PERS, 3 TEST, 4 RUN. */
#define CARDOS_STATE_LOAD           1
#ifdef CARDOS_IMAGE_M
#define CARDOS_STATE_PERS           2
#define CARDOS_STATE_TEST           3
#define CARDOS_STATE_RUN            4
#define CARDOS_OS_STATE_MASK        7
#define CARDOS_OS_STATE_OTHER_BITS  0xF8
#else
#define CARDOS_STATE_TEST           2
#define CARDOS_STATE_RUN            3
#define CARDOS_OS_STATE_MASK        3
#define CARDOS_OS_STATE_OTHER_BITS  0xFC    /* the other bits of the state-bits byte */
#endif
/* Images A, T and P keep the state as a number in a byte of its own (`_state_byte`); the others,
 * image M among them, in the state byte and the state bits. */
#if defined(CARDOS_IMAGE_A) || defined(CARDOS_OS_STATE_NUMBER)
#define CARDOS_OS_STATE_NUMBER_BYTE 1
#endif

/* Commands of class 0xC0 received into RAM (images C, T and P): WRITE EEPROM, CLEAR EEPROM and
 * EEPROM CRC outside a session never reach the EEPROM command buffer. A plain WRITE is written
 * piece by piece from the stage buffer as its bytes arrive; an enciphered download write (LOAD,
 * no session) is received whole behind the download's chaining value and deciphered there: its
 * data field from RX_DATA (at most RX_DATA_MAX bytes, the compiler's longest being 72, and the
 * Le byte that T=0 adds), the
 * plain command over it from RX_BASE. The unwrapping's state of a download lies in the stage
 * buffer, which the download's bytes leave free: the chaining value (RX_CHAIN, and the next one
 * there once the data are deciphered), the RAM address of the key and the key (RX_KEY_ADDR, 2 and
 * 8 bytes, where a session keeps the key's address) and the last cipher block (RX_NEXT), at the
 * offsets of the session's bytes in EEPROM. A download write thus takes the program's RAM up to
 * RX_DATA + RX_DATA_MAX: the program starts afresh at its next command, as after a reset. */
/* Images T, P and M keep the command buffer and the session bytes behind it (CARDOS_OS_APDU_BUFFER
 * up to CARDOS_OS_SESSION_NEXT + 7) in the chip's XRAM, not in EEPROM. The modules go on naming
 * them by these card addresses; the chip layer's reads and writes (the MOVX calls and the EEPROM
 * writer) send each address of that range to the XRAM at the card address with bit 15 clear
 * (0x0040-0x0164, `XBUF_TEST` in os8051/xbuffer.inc; image M: from CARDOS_M_XRAM_BUFFER on). So no command of class 0xC0, no answer
 * built in the buffer and no session key or chaining value is ever written to EEPROM; the card
 * sees the XRAM bytes through READ EEPROM and the checksums of those addresses, and the erase
 * between commands clears the XRAM as it cleared the EEPROM. The EEPROM bytes at those addresses
 * stay as the compiler's image leaves them (erased). */
#if defined(CARDOS_IMAGE_T) || defined(CARDOS_IMAGE_P)
#define CARDOS_OS_XRAM_BUFFER       1
#endif
#define CARDOS_XRAM_BUFFER_FIRST    CARDOS_B_APDU_BUFFER
#define CARDOS_XRAM_BUFFER_END      (CARDOS_B_SESSION_NEXT + 8)
#define CARDOS_XRAM_BUFFER_AT(a)    ((a) & 0x7FFF)  /* the XRAM address of a card address */

#if (defined(CARDOS_IMAGE_C) || defined(CARDOS_IMAGE_T) || defined(CARDOS_IMAGE_P)) && !defined(CARDOS_IMAGE_M)
#define CARDOS_OS_RX_RAM            1
#define CARDOS_OS_RX_DATA           (CARDOS_OS_DOWNLOAD_CHAIN + 8)
#define CARDOS_OS_RX_DATA_MAX       72
#define CARDOS_OS_RX_BASE           (CARDOS_OS_RX_DATA - 5)
#define CARDOS_OS_RX_CHAIN          CARDOS_OS_STAGE
#define CARDOS_OS_RX_KEY_ADDR       (CARDOS_OS_RX_CHAIN + CARDOS_OS_SESSION_KEY - CARDOS_OS_SESSION_CHAIN)
#define CARDOS_OS_RX_KEY            (CARDOS_OS_RX_KEY_ADDR + 2)
#define CARDOS_OS_RX_NEXT           (CARDOS_OS_RX_CHAIN + CARDOS_OS_SESSION_NEXT - CARDOS_OS_SESSION_CHAIN)
#endif

#endif
