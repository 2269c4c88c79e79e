/* Placement of image C (Ambrel minor versions 7, 8 and 9, the Philips P83W86x), in the form of
 * ImageB.h. The ROM starts at 0 and the chip configuration patches ten bytes spread over it
 * (CardOsLayout.h), so the modules' code is spread over the windows between them by size: a
 * window ends at the next patched byte, anchor or area base. The fetch stays at its place with
 * the dispatch; the instruction handlers fill a 2 KB block of their own (FETCHHI). */
#ifndef CARDOS_PLACEMENT_IMAGEC_H
#define CARDOS_PLACEMENT_IMAGEC_H

#define CARDOS_C_BASE_RESET     0x0000
#define CARDOS_C_BASE_LOWA      0x0007
#define CARDOS_C_BASE_LOWC      0x0020
#define CARDOS_C_BASE_LOWD      0x013F
#define CARDOS_C_BASE_LOWE      0x0281
#define CARDOS_C_BASE_LOWF      0x0401
#define CARDOS_C_BASE_LOWG      0x0428
#define CARDOS_C_BASE_LOWH      0x044C
#define CARDOS_C_BASE_FETCH     0x05C1
#define CARDOS_C_BASE_OSLOW     0x0650
#define CARDOS_C_BASE_OSMID     0x0CDB
#define CARDOS_C_BASE_PCROM     0x0E88
#define CARDOS_C_BASE_FLUSH     0x1173
#define CARDOS_C_BASE_OSCODE    0x1174
#define CARDOS_C_BASE_FETCHHI   0x1800
#define CARDOS_C_BASE_OSCODE2   0x2000
#define CARDOS_C_BASE_OSCODE3   0x2FC1
#define CARDOS_C_BASE_OSHIGH    0x3800
#define CARDOS_C_CODE_AREA      OSCODE3

#define CARDOS_C_PLACE_single   OSHIGH=LOWC OSCODE=LOWH
#define CARDOS_C_PLACE_des      OSHIGH=LOWD OSCODE=OSCODE3
#define CARDOS_C_PLACE_floatgate FETCH=FETCHHI
#define CARDOS_C_PLACE_numtext  OSCODE=OSLOW
#define CARDOS_C_PLACE_move     OSCODE=LOWH
#define CARDOS_C_PLACE_strfunc  OSCODE=LOWE
/* The native entries of the file system in OSMID, its lock table code in OSHIGH, the check of a
 * program's file number in LOWE, so that PCROM has room for the checks of a new name. */
#define CARDOS_C_PLACE_fs       OSCODE=OSMID LOCK_AREA=OSHIGH RENAME_AREA=OSCODE3 NUM_AREA=LOWE
/* Every group of the more file operations in OSHIGH. */
#define CARDOS_C_PLACE_fsmore   OSCODE=OSHIGH OSLOW=OSHIGH PCROM=OSHIGH
#define CARDOS_C_PLACE_fstext   OSCODE=OSCODE2 PCROM=LOWD
#define CARDOS_C_PLACE_link     OSCODE=OSCODE2 RXCODE=OSLOW RXPIECE=OSCODE3 RXIFS=PCROM RXATR=LOWC RXECHO=LOWD BESIDE=LOWE BESIDE2=LOWH
#define CARDOS_C_PLACE_heap     OSCODE=OSCODE2
#define CARDOS_C_PLACE_arrays   OSCODE=OSCODE2
#define CARDOS_C_PLACE_secure   OSCODE=OSCODE2 RXCODE=LOWH
#define CARDOS_C_PLACE_syscalls OSCODE=OSCODE3
#define CARDOS_C_PLACE_program  OSCODE=OSCODE3
#define CARDOS_C_PLACE_command  OSCODE=OSCODE3 RXCODE=LOWD
/* The text of Singles in ROM: the helpers in LOWC, STRR$ in FTEXT2-FTEXT7, VALR$ in FVAL-FVAL9. */
#define CARDOS_C_PLACE_oscommands RXCODE=OSLOW RXGATE=OSHIGH RXPIECE=OSCODE
#define CARDOS_C_PLACE_floattext FTEXT=LOWC FTEXT2=PCROM FTEXT3=OSCODE2 FTEXT4=FETCHHI FTEXT5=OSLOW FTEXT6=OSCODE2 FTEXT7=OSCODE FVAL=OSCODE2 FVAL1=OSCODE FVAL2=FETCHHI FVAL3=LOWH FVAL4=LOWE FVAL5=LOWG FVAL6=OSCODE FVAL7=LOWD FVAL8=LOWF FVAL9=LOWA

#endif
