/* Command encryption and the download's transport encryption (secure.c), and what they take from
   the system calls (syscalls.c). */
#ifndef CARDOS_AVR_SECURE_H
#define CARDOS_AVR_SECURE_H

#include <stdint.h>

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

/* sysdes.c: SYSTEM Certificate and DES. */
void sys_certificate(void);
void sys_des(void);

#endif
