/* The fixed addresses of our card operating system on the Atmel AT90SC3232C (VQ3.14), shared by
   its C and assembly sources, its build check and the tests. #defines only.

   Data space: R0-R31 and the I/O registers below 0x60; the crypto RAM 0x100-0x3FF holds the
   operating system's variables and its hardware stack (both windows stay open: the crypto unit
   is never commanded); the SRAM 0x400-0x4FF is the card program's 256 bytes of RAM (P-code
   address a at data 0x400 + a, the same layout as the Ambrel images); the EEPROM 0x2000-0x9FFF
   is also code space 0x12000-0x19FFF. The operating system runs from EEPROM 0x2000-0x7FFF and, for
   the card file system, from AVR_HIGH_CODE_FIRST up to 0x9FBE; the card's EEPROM as the card
   program sees it is 0x8000 up to AVR_PROGRAM_END - 1 at the same addresses, the simulated card's
   state number right behind it, and the chip's identification from 0x9FC0. */
#ifndef CARDOS_AVR_LAYOUT_H
#define CARDOS_AVR_LAYOUT_H

#define AVR_CODE_EEPROM          0x10000 /* code address of data address 0 */
#define AVR_OS_FIRST             0x2000  /* the operating system's EEPROM code */
#define AVR_OS_END               0x8000
#define AVR_SLEEP_ENTRY          0x2014  /* word 0x900A: the programming wait returns here */
#define AVR_RESET_ENTRY          0x25EA  /* word 0x92F5: the boot stub jumps here */
#define AVR_SECOND_ENTRY         0x267E  /* word 0x933F: the boot stub's second jump */
#define AVR_EE_PAGE              64      /* bytes programmed by one wait */

#define AVR_OS_RAM               0x100   /* the operating system's variables ... */
#define AVR_STACK_TOP            0x3FF   /* ... and its hardware stack, down from here */
#define AVR_PCODE_RAM            0x400   /* the card program's RAM: P-code address 0 */

/* The card's EEPROM (addresses as the card program and the data space see them). */
#define AVR_VERSION_BLOCK        0x8010
#define AVR_STATE_BYTE           0x8014  /* 0xF0 LOAD/TEST, 0x00 RUN, 0xFF erased */
#define AVR_EEPSYS               0x8020  /* the system area that the compiler fills */
#define AVR_ITEM_ATR             0x0C
#define AVR_ITEM_APPLICATION_ID  0x0E
#define AVR_ITEM_COMMANDS        0x14
#define AVR_ITEM_DEFAULT_COMMAND 0x1C
#define AVR_STATE_BITS           0x8170  /* the algorithm byte: the card state in its low 2 bits */
#define AVR_OS_BYTES_FIRST       0x8040  /* the operating system's bytes of the system area, which */
#define AVR_OS_BYTES_LAST        0x8164  /* no write reaches */
#define AVR_PROGRAM_END          0x87BE  /* behind the program area (the configuration's last + 1) */
#define AVR_STATE_NUMBER         0x87BE  /* the simulated card's state number (VM type 3), behind the
                                            program area */
#define AVR_HIGH_CODE_FIRST      0x87C0  /* the operating system's high code (the card file system),
                                            from a page of its own up to 0x9FBE */
#define AVR_HIGH_CODE_END        0x9FBF  /* a byte the edition clears; the chip identification at 0x9FC0 */
#define AVR_EEPROM_CARD_FIRST    0x8000
#define AVR_EEPROM_CARD_END      0xA000  /* behind the chip's EEPROM */

/* System variables and P-code registers: P-code RAM addresses (data 0x400 + the address). The PC
   is a little-endian word (the AVR's byte order), SP and FP bytes. */
#define AVR_SV_ALGORITHM         0x25
#define AVR_SV_KEY_NUMBER        0x52
#define AVR_SV_PCODE_ERROR       0x53
#define AVR_SV_RESPONSE_LENGTH   0x54
#define AVR_SV_LE                0x55
#define AVR_SV_SW1               0x56
#define AVR_SV_SW2               0x57
#define AVR_PCODE_PC             0x5D
#define AVR_PCODE_FP             0x5F
#define AVR_PCODE_SP             0x60
#define AVR_SV_CLA               0x6B
#define AVR_SV_INS               0x6C
#define AVR_SV_P1                0x6D
#define AVR_SV_P2                0x6E
#define AVR_SV_LC                0x6F

/* The run flags of the interpreter (run_flags). */
#define AVR_RUN_READY            0x01    /* the RAM start-up code and the main program have run */
#define AVR_RUN_IN_HANDLER       0x02    /* the error handler runs */
#define AVR_RUN_FAILED           0x04    /* the last run ended with a P-code error */
#define AVR_RUN_COMMAND          0x08    /* a command procedure runs: no link word */
#define AVR_RUN_NO_OVCHECK       0x10    /* DisableOvCheck: overflows leave the wrapped result */

/* The card program's RAM (P-code addresses). */
#define AVR_PROGRAM_RAM          0x70    /* the parameter area, the P-code stack's base */
#define AVR_MIN_STACK            0x2C    /* the compiler's minimum P-code stack */
#define AVR_SV_FILE_ERROR        0xFA
#define AVR_ITEM_RAM_STARTUP     0x10
#define AVR_ITEM_MAIN            0x12
#define AVR_ITEM_KEYS            0x16    /* the key table: a count, then number length counter bytes */
#define AVR_ITEM_ERROR_HANDLER   0x1A
#define AVR_ITEM_RAMDATA         0x1E    /* a byte: the end of the P-code stack */
#define AVR_ITEM_EEPROM_HEAP     0x18    /* the first block of the EEPROM heap */
#define AVR_ITEM_RAMHEAP         0x1F    /* a byte: the first block of the RAM heap */
#define AVR_ITEM_FILEINFO        0x151   /* a byte: the file information, the RAM heap's end */

/* Status words of what this image does not build yet (pcNotImplemented). */
#define AVR_SW_NOT_IMPLEMENTED   0x6403

#endif
