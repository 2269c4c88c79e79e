/* DES on the card (des.c): one block under a key at a data address, CBC with ciphertext stealing
   over a buffer, and the transport key table of downloads. */
#ifndef CARDOS_AVR_DES_H
#define CARDOS_AVR_DES_H

#include <stdint.h>

#include "cardos/avr/os.h"

/* The block that des_crypt works on in place: the first 8 of its work bytes over the ATR buffer. */
#define des_block atr

/* The shifts of the key schedule and the S-boxes; from the second byte on, the 272 bytes of the
   download's transport key table (read through ee_read). */
extern const uint8_t des_tables[17 + 256];
#define DES_TRANSPORT_TABLE (des_tables + 1)

/* Mode bit 0: decipher; bits 1-2: 0 single DES, 2 two-key, 4 three-key triple DES. */
#define DES_DECIPHER 1
#define DES_TWO_KEYS 2
#define DES_THREE_KEYS 4

/* des_crypt enciphers or deciphers des_block in place under the key at a data address. It runs in
   two steps, so that a caller enciphering block after block under one key sets them once: the
   mode and the key's address kept in the work bytes, then des_run for each block. */
#define DES_MODE     atr[31]
#define DES_KEY_LOW  atr[32]
#define DES_KEY_HIGH atr[33]
static inline void des_set(uint8_t mode, uint16_t key)
{
    DES_MODE = mode;
    DES_KEY_LOW = (uint8_t)key;
    DES_KEY_HIGH = (uint8_t)(key >> 8);
}
void des_run(void);
static inline void des_crypt(uint8_t mode, uint16_t key)
{
    des_set(mode, key);
    des_run();
}

/* CBC with ciphertext stealing over n >= 8 bytes in place from the chaining value, which becomes
   the last ciphertext block. */
void cts_encipher(uint8_t* data, uint8_t n, uint8_t* chain, uint8_t mode, uint16_t key);
/* The reverse: next_chain := the last ciphertext block (the chaining value after the message). */
void cts_decipher(uint8_t* data, uint8_t n, uint8_t* next_chain, const uint8_t* chain, uint8_t mode, uint16_t key);

#endif
