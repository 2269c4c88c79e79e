/* Command encryption and the download's transport encryption (secure.c), and what they take from
   the system calls (syscalls.c). */
#ifndef CARDOS_AVR_SECURE_H
#define CARDOS_AVR_SECURE_H

#include <stdint.h>

/* Command encryption (START ENCRYPTION, wrapped commands and answers). A build that needs the
   code space for something else can leave it out (0): START ENCRYPTION is then refused as not
   implemented and a session never runs. The download's deciphering is built either way. */
#ifndef AVR_COMMAND_ENCRYPTION
#define AVR_COMMAND_ENCRYPTION 1
#endif
/* The DES and Certificate system calls (sysdes.c) can be left out the same way: they then fail
   with pcNotImplemented as the other calls this card does not build. */
#ifndef AVR_DES_CALLS
#define AVR_DES_CALLS 1
#endif

/* Before a command is decoded: a command of a session, or a download write in LOAD, is unwrapped
   in apdu. 0 when the command goes on (plain), else the status word of its refusal. */
uint16_t secure_unwrap(void);
/* After it: the answer of a wrapped command leaves wrapped while the session runs. */
void secure_wrap(void);
/* C0 10 and C0 12: the status word; START ENCRYPTION leaves its 5 answer bytes in resp. */
uint16_t start_encryption(uint8_t p1, uint8_t p2, uint8_t lc, uint8_t has_le, const uint8_t* ra);
uint16_t end_encryption(uint8_t has_body);

/* syscalls.c: the key table entry of key `number` (at its length byte), 0 when there is none. */
uint16_t key_entry(uint8_t number);
/* syscalls.c: steps the random generator as RAND does; its new state, big-endian, into out[0..4). */
void random_next(uint8_t* out);

/* sysdes.c: SYSTEM Certificate and DES: the result in des_block, the place of the destination's
   reference returned (store_result stores it). */
uint8_t sys_certificate(void);
uint8_t sys_des(void);

#endif
