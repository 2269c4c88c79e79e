/* Placement of the Lumet image (VQ1.1, SLE44C10S), in the form of ImageB.h. Only the fetch and
 * the input flush are fixed: the ROM P-code starts right behind the fetch code and the high code
 * where it ends at the last byte, so both bases follow the measured sizes of the areas (the
 * image check refuses areas that overlap or leave their spans, CardOsLayout.h). The modules'
 * code is spread over the windows by size; what does not fit stays in OSCODE. */
#ifndef CARDOS_PLACEMENT_IMAGEL_H
#define CARDOS_PLACEMENT_IMAGEL_H

#define CARDOS_L_BASE_OSLOW     0x0400
#define CARDOS_L_BASE_FETCH     0x083C
#define CARDOS_L_BASE_PCROM     0x0F78
#define CARDOS_L_BASE_FLUSH     0x12F7
#define CARDOS_L_BASE_OSCODE    0x12F8
#define CARDOS_L_BASE_OSHIGH    0x1B20
#define CARDOS_L_CODE_AREA      OSCODE

#define CARDOS_L_PLACE_command  OSCODE=OSLOW
#define CARDOS_L_PLACE_program  OSCODE=PCROM
#define CARDOS_L_PLACE_sglfsr   OSCODE=PCROM
/* SYSTEM and RAND reach the system calls through a stub each, so they leave FETCH for the rest
 * of OSLOW. */
#define CARDOS_L_PLACE_syscalls OSCODE=OSLOW OSHIGH=OSLOW
#define CARDOS_L_PLACE_oscommands OSHIGH=OSLOW
/* The string routines share OSHIGH with the string table of the interpreter, whose entries are
 * short jumps into their 2 KB block. */
#define CARDOS_L_PLACE_numtext  OSCODE=OSHIGH
#define CARDOS_L_PLACE_strfunc  OSCODE=OSHIGH

#endif
