/* Command encryption and the transport encryption of downloads.

   START ENCRYPTION (C0 10 P1 P2, data RA of 4 bytes, Le): P1 the algorithm (0x21 DES, 0x22
   two-key triple DES, 0: triple DES for a key of 16 bytes or more when the program allows it, else
   DES), P2 the key number in the program's key table. The answer is the algorithm and RC, the
   next state of the random generator (4 bytes). From then on, until END ENCRYPTION or a reset,
   every command arrives wrapped and every answer leaves wrapped:
   - command: header, Lc + 8, the enciphered data field, the Le byte if any; the plaintext of the
     data field is the header, Lc, the data, then the Le byte (or 0) and two zero bytes;
   - answer: the enciphered data, SW1 SW2 and six zero bytes, then SW1 SW2 in plain.
   Both run CBC with ciphertext stealing, the chaining value carried from message to message (it
   starts as RA0 RA1 RC0 RC1 RC2 RC3 RA2 RA3). A command that cannot be unwrapped is answered 66C3
   in plain; an answer too long to wrap (more than 247 data bytes) 6700. A plain C0 12 (END
   ENCRYPTION without a body) ends the session too.

   Downloads: outside a session a card in LOAD takes WRITE EEPROM only as the compiler builds the
   download, wrapped as a command of a session without Le under single DES from the download's
   chaining value (zero after reset), with a key of 8 bytes from the transport key table at the
   offset in byte 2 of the chaining value (table byte t at offset o: (255 t + 0x3B) XOR o). The
   chaining value then becomes DES(key XOR the last cipher block). A write that does not unwrap
   is 66C3 with nothing written and the chaining value kept.

   Everything lives in RAM, which every reset clears: the command is received and unwrapped there,
   the answer wrapped in its buffer, the session keeps its chaining value and the address of its
   key in the key table (no copy of the key), and a download key lies in the idle answer buffer
   only while its write is unwrapped. The session and the download share the chaining value: a
   download that a session interrupts is refused from then on until the next reset. */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-move-loop-invariants")
#include <stdint.h>

#include "cardos/avr/des.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/os.h"
#include "cardos/avr/secure.h"

#define ID_DES             0x21
#define ID_TDES            0x22
#define TRANSPORT_ADDEND   0x3B
#define STATE_LOAD         1

static uint8_t chain[8];
#if AVR_COMMAND_ENCRYPTION
static uint16_t session_key;
static uint8_t wrapped; /* the command came wrapped: its answer leaves wrapped */
#endif

/* Work bytes in the answer buffer, which is idle until the command is carried out. */
#define TRANSPORT_KEY resp
#define NEXT_CHAIN    (resp + 8)

#if AVR_COMMAND_ENCRYPTION
static uint8_t session_mode(void) { return PRAM(AVR_SV_ALGORITHM) == ID_TDES ? DES_TWO_KEYS : 0; }
#endif

/* The wrapped command in apdu becomes the plain one; 0 when it is not a command of the chain. */
static uint8_t unwrap(uint8_t mode, uint16_t key)
{
    if (apdu_overflow || apdu_len < 5) return 0;
    const uint8_t lc = apdu[4];
    const uint16_t body = (uint16_t)(apdu_len - 5);
    uint8_t* data = apdu + 5;
    if (lc < 8 || (body != lc && body != lc + 1u)) return 0;
    const uint8_t has_le = body != lc;
    cts_decipher(data, lc, NEXT_CHAIN, chain, mode, key);
    const uint8_t plain = data[4];
    for (uint8_t i = 0; i < 4; ++i)
        if (data[i] != apdu[i]) return 0;
    if (plain + 8u != lc) return 0;
    const uint8_t le = has_le ? data[lc] : 0;
    if (data[5 + plain] != le || data[6 + plain] || data[7 + plain]) return 0;
    for (uint8_t i = 0; i < 8; ++i) chain[i] = NEXT_CHAIN[i];
    uint16_t n = 4;
    if (plain) {
        for (uint8_t i = 0; i <= plain; ++i) apdu[4 + i] = data[4 + i];
        n = (uint16_t)(5 + plain);
    }
    if (has_le) apdu[n++] = le;
    apdu_len = n;
    return 1;
}

uint16_t secure_unwrap(void)
{
#if AVR_COMMAND_ENCRYPTION
    wrapped = 0;
    if (PRAM(AVR_SV_ALGORITHM)) {
        if (apdu_len == 4 && !apdu_overflow && apdu[0] == 0xC0 && apdu[1] == 0x12) return 0;
        if (!unwrap(session_mode(), session_key)) return 0x66C3;
        wrapped = 1;
        return 0;
    }
#endif
    if (apdu_len < 4 || apdu[0] != 0xC0 || apdu[1] != 0x06 || state_number() != STATE_LOAD) return 0;
    const uint8_t offset = chain[2];
    for (uint8_t i = 0; i < 8; ++i) {
        const uint8_t o = (uint8_t)(offset + i);
        const uint8_t t = ee_read((uint16_t)((uintptr_t)DES_TRANSPORT_TABLE + offset + i));
        TRANSPORT_KEY[i] = (uint8_t)((TRANSPORT_ADDEND - t) ^ o);
    }
    const uint16_t key = (uint16_t)(uintptr_t)TRANSPORT_KEY;
    const uint8_t good = unwrap(0, key);
    if (good) {
        for (uint8_t i = 0; i < 8; ++i) des_block[i] = chain[i] ^ TRANSPORT_KEY[i];
        des_crypt(0, key);
        for (uint8_t i = 0; i < 8; ++i) chain[i] = des_block[i];
    }
    for (uint8_t i = 0; i < 16; ++i) resp[i] = 0;
    return good ? 0 : 0x66C3;
}

#if AVR_COMMAND_ENCRYPTION
void secure_wrap(void)
{
    if (!wrapped || !PRAM(AVR_SV_ALGORITHM)) return;
    wrapped = 0;
    const uint16_t n = resp_len;
    if (n > 247) {
        resp_len = 0;
        resp[0] = 0x67;
        resp[1] = 0x00;
        return;
    }
    const uint8_t sw1 = resp[n], sw2 = resp[n + 1];
    for (uint8_t i = 2; i < 8; ++i) resp[n + i] = 0;
    cts_encipher(resp, (uint8_t)(n + 8), chain, session_mode(), session_key);
    resp[n + 8] = sw1;
    resp[n + 9] = sw2;
    resp_len = (uint16_t)(n + 8);
}

uint16_t start_encryption(uint8_t p1, uint8_t p2, uint8_t lc, uint8_t has_le, const uint8_t* ra)
{
    if (PRAM(AVR_SV_ALGORITHM)) return 0x66C0;
    if (!has_le || lc != 4) return 0x6700;
    const uint16_t entry = key_entry(p2);
    if (!entry) return 0x6611;
    const uint8_t length = ee_read(entry), allowed = ee_read(AVR_STATE_BITS);
    uint8_t algorithm = p1;
    if (!algorithm) algorithm = (allowed & 0x20) && length >= 16 ? ID_TDES : ID_DES;
    /* allowed by the algorithm byte: bit 4 DES, bit 5 triple DES */
    if (algorithm < ID_DES || algorithm > ID_TDES || !(allowed & (algorithm == ID_DES ? 0x10 : 0x20)))
        return 0x6A81;
    if (length < (algorithm == ID_DES ? 8 : 16)) return 0x6613;
    resp[0] = algorithm;
    random_next(resp + 1);
    for (uint8_t i = 0; i < 4; ++i) chain[2 + i] = resp[1 + i];
    chain[0] = ra[0];
    chain[1] = ra[1];
    chain[6] = ra[2];
    chain[7] = ra[3];
    session_key = (uint16_t)(entry + 2);
    PRAM(AVR_SV_ALGORITHM) = algorithm;
    PRAM(AVR_SV_KEY_NUMBER) = p2;
    return 0x9000;
}
#endif

uint16_t end_encryption(uint8_t has_body)
{
    if (!PRAM(AVR_SV_ALGORITHM)) return 0x66C1;
    if (has_body) return 0x6700;
    PRAM(AVR_SV_ALGORITHM) = 0;
    PRAM(AVR_SV_KEY_NUMBER) = 0;
    for (uint8_t i = 0; i < 8; ++i) chain[i] = 0;
#if AVR_COMMAND_ENCRYPTION
    session_key = 0;
#endif
    return 0x9000;
}
