/* Placement of image B (Ambrel minor versions 3 to 6): where each code area starts, which area
 * takes the linker's default code, and the areas each module's code is moved to. The one table of
 * these facts: CardOsLayout.h names the fixed addresses from it, the build (cardos/CMakeLists.txt)
 * links with these bases and assembles each module with its moves, and the image check holds the
 * link against it. Form (the build and the check read it line by line):
 *   #define CARDOS_<image>_BASE_<area> 0x<address>
 *   #define CARDOS_<image>_CODE_AREA <area>
 *   #define CARDOS_<image>_PLACE_<module> <area in the source>=<area in the image> ...
 * The fetch, the input flush and the areas behind the patched ROM bytes are fixed; the other
 * bases fill the windows between them. OSTAIL ends at the third patched byte: its base is that
 * byte less what lies there, and moves when that changes. */
#ifndef CARDOS_PLACEMENT_IMAGEB_H
#define CARDOS_PLACEMENT_IMAGEB_H

#define CARDOS_B_BASE_OSLOW     0x0400
#define CARDOS_B_BASE_FETCH     0x082B
#define CARDOS_B_BASE_OSGAP     0x0FF9
#define CARDOS_B_BASE_PCROM     0x1008
#define CARDOS_B_BASE_FLUSH     0x129F
#define CARDOS_B_BASE_OSCODE    0x12A0
#define CARDOS_B_BASE_OSTAIL    0x3628
#define CARDOS_B_BASE_OSHIGH    0x363A
#define CARDOS_B_CODE_AREA      OSCODE

/* DES: its bit permutations, S-boxes and PC1 beside its rounds in OSCODE, inside one 2 KB block,
 * where the calls of the rounds to them are short. */
#define CARDOS_B_PLACE_des      FETCH=OSCODE OSHIGH=OSCODE
/* The gate of the text of Singles in OSHIGH (the operating-system commands left room there), so
 * that OSCODE has room for ReadLine. */
#define CARDOS_B_PLACE_floatgate OSCODE=OSHIGH
/* The EEPROM writer of the programs in PCROM, beside its one caller's 2 KB block, so that OSLOW
 * has room for moving a short answer out of the command buffer. */
#define CARDOS_B_PLACE_startup  EEWRITE=PCROM
/* The check of a program's file number between the first two patched bytes (OSGAP), so that
 * PCROM has room for the checks of a new name; the rename's check of a directory moved below
 * itself in OSTAIL, the end of the code area's window in front of the last patched byte, where
 * it moves no code behind it out of the 2 KB block of a short call (OSHIGH has room only for its
 * call). */
#define CARDOS_B_PLACE_fs       NUM_AREA=OSGAP RENAME_AREA=OSTAIL
/* The parts of the file calls of card programs where the windows have room (P-code runs from any
 * of them at the same cost; the native parts, TXT_NATIVE and TXT_REAL, call across 2 KB blocks by
 * LCALL): OSLOW the checks of the file calls, PCROM the access and mode of an open-mode byte,
 * OSCODE the table and calls, SetColumn, the file checks of a text write and the slot of an
 * open, OSHIGH the prints, the number prints, the checks of an open and the check of a written
 * Single, FETCH the typed writes, the input items, the native helpers and the open-mode byte of
 * an open. */
#define CARDOS_B_PLACE_fstext   TXT_CHECK=OSLOW TXT_MODE=PCROM TXT_OPEN=OSHIGH TXT_KEEP=FETCH TXT_KEEP2=OSLOW TXT_ITEM=FETCH TXT_NATIVE=FETCH TXT_PRINT=OSHIGH TXT_WRITE=OSCODE TXT_WRITE2=FETCH TXT_WRITE3=OSHIGH TXT_WRITE4=OSCODE TXT_REAL=OSHIGH

#endif
