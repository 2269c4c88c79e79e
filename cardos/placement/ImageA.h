/* Placement of image A (Ambrel minor versions 1, 2 and 31), in the form of ImageB.h. No patched
 * ROM bytes: the ROM P-code starts the block behind the fetch code, the code area follows the
 * input flush, and LOOP lies in front of the fetch inside its 2 KB block (FETCHLOW). */
#ifndef CARDOS_PLACEMENT_IMAGEA_H
#define CARDOS_PLACEMENT_IMAGEA_H

#define CARDOS_A_BASE_OSLOW     0x0400
#define CARDOS_A_BASE_FETCHLOW  0x0892
#define CARDOS_A_BASE_FETCH     0x08B9
#define CARDOS_A_BASE_PCROM     0x1000
#define CARDOS_A_BASE_FLUSH     0x12C2
#define CARDOS_A_BASE_OSCODE    0x12C3
#define CARDOS_A_BASE_OSHIGH    0x363A
#define CARDOS_A_CODE_AREA      OSCODE

/* DES as on image B. */
#define CARDOS_A_PLACE_des      FETCH=OSCODE OSHIGH=OSCODE
/* CVTWR and CVTLR in OSHIGH, where image B has the gate of the text of Singles, so that OSCODE
 * has room for ReadLine. */
#define CARDOS_A_PLACE_single   OSCODE=OSHIGH
/* The rename's check of a directory moved below itself in OSCODE: OSHIGH has room only for its
 * call; the check of a program's file number in OSLOW, so that PCROM has room for the checks of
 * a new name. */
#define CARDOS_A_PLACE_fs       RENAME_AREA=OSCODE NUM_AREA=OSLOW
/* The file calls of card programs: OSLOW the prints and SetColumn; PCROM the access of the
 * open-mode byte and OSCODE the check of a written Single, so that OSLOW has room for the end of
 * a command (link.S); the rest where the windows have room. */
#define CARDOS_A_PLACE_fstext   TXT_CHECK=OSHIGH TXT_MODE=PCROM TXT_OPEN=OSHIGH TXT_KEEP=PCROM TXT_ITEM=FETCH TXT_NATIVE=FETCH TXT_PRINT=OSLOW TXT_WRITE=OSLOW TXT_WRITE2=OSHIGH TXT_WRITE3=OSHIGH TXT_WRITE4=PCROM TXT_REAL=OSCODE

#endif
