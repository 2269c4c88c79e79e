/* The card file system (fs.c). */
#ifndef CARDOS_AVR_FS_H
#define CARDOS_AVR_FS_H

#include <stdint.h>

/* The file calls of card programs (SYSTEM 0x80-0xA9), which a build short of room may leave out:
   they then fail with pcNotImplemented. */
#ifndef AVR_FS_PROGRAM_CALLS
#define AVR_FS_PROGRAM_CALLS 1
#endif

/* C0 18: the operation p1 with the handle or open-mode byte p2, the command's data (Lc bytes in
   the command buffer) and Le. The answer: the status byte, the answer data, 9000. */
void fs_command(uint8_t p1, uint8_t p2, uint16_t lc, uint16_t le);
/* The operation that fs_command set up, run as a guarded task. */
void fs_task(void);
/* SYSTEM 0x80-0xA9 of a card program (inside its run): the file call of that number, on the
   program's stack; a file error goes into FileError and the program goes on. A call that reads
   into a string variable returns the place of the variable's reference (the new SP) in its low
   byte and the length of the text at FS_ANSWER_BUFFER in its high byte, for the caller to store
   (off the call's frame); any other call returns 0. */
uint16_t fs_call(uint8_t number);
#define FS_ANSWER_BUFFER 0x8041 /* EEPROM bytes of the operating system */

#endif
