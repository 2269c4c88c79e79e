/* APDU decoding and the operating-system commands of class 0xC0 (the commands that images A, B
   and C answer) and the EEPROM writer over the chip's page programming.

   The EEPROM commands work only while the card is loadable (LOAD or TEST): a card in RUN refuses
   them with 6985, an unconfigured card (state byte erased) with 6986. Writes and clears stay
   inside the program area and off the operating system's bytes of the system area; reads and
   checksums may cover the whole EEPROM as the card sees it. A range outside is 6A02. The low two
   bits of the algorithm byte are the card state, which only SET STATE changes. Every other class
   is the card program's (program.c). */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-inline-small-functions")
#include <stdint.h>

#include "cardos/avr/heap.h"
#include "cardos/avr/fs.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/os.h"
#include "cardos/avr/secure.h"

#define STATE_RUN 3

static uint8_t ins, p1, p2;
static uint16_t lc;    /* data length */
uint16_t command_le;    /* bytes wanted back (0xFFFF: the extended Le 0) */
uint8_t command_has_le;
#define DATA (apdu + 5)

void ee_write(uint16_t address, const uint8_t* source, uint16_t count)
{
    while (count != 0) {
        uint8_t n = (uint8_t)(AVR_EE_PAGE - (address & (AVR_EE_PAGE - 1)));
        if (n > count) n = (uint8_t)count;
        ee_program(address, source, n);
        source += n;
        address = (uint16_t)(address + n);
        count = (uint16_t)(count - n);
    }
}

uint16_t item(uint8_t offset)
{
    return ee_word((uint16_t)(AVR_EEPSYS + offset));
}

uint8_t state_number(void)
{
    const uint8_t byte = ee_read(AVR_STATE_BYTE);
    if (byte == 0xFF) return 0;
    if (byte != 0xF0) return STATE_RUN;
    return ee_read(AVR_STATE_BITS) & 3;
}

/* Ends the command with the status word and n answer bytes from resp, limited to Le. */
static void answer(uint16_t n, uint16_t sw)
{
    if (sw != 0x9000) n = 0;
    if (!command_has_le) n = 0;
    if (n > command_le) n = command_le;
    resp_len = n;
    resp[n] = (uint8_t)(sw >> 8);
    resp[n + 1] = (uint8_t)sw;
}

static void status(uint16_t sw) { answer(0, sw); }

/* 6986 for an unconfigured card, 6985 for one in RUN, 0 while it is loadable. */
static uint16_t eeprom_refusal(void)
{
    if (ee_read(AVR_STATE_BYTE) == 0xFF) return 0x6986;
    if (state_number() == STATE_RUN) return 0x6985;
    return 0;
}

/* Whether [first, first + n) lies inside [low, high). */
static uint8_t inside(uint16_t first, uint16_t n, uint16_t low, uint16_t high)
{
    return first >= low && first <= high && n <= (uint16_t)(high - first);
}

/* Puts the state bits of the algorithm byte back after a write or clear over it. */
static void keep_state_bits(uint16_t first, uint16_t n, uint8_t bits)
{
    if (AVR_STATE_BITS < first || AVR_STATE_BITS - first >= n) return;
    const uint8_t byte = (uint8_t)((ee_read(AVR_STATE_BITS) & 0xFC) | bits);
    if (byte != ee_read(AVR_STATE_BITS)) ee_write(AVR_STATE_BITS, &byte, 1);
}

static void get_state(void)
{
    if (lc) return status(0x6700);
    resp[0] = state_number();
    resp[1] = 'V';
    resp[2] = 'Q';
    resp[3] = (uint8_t)('0' + ee_read(AVR_VERSION_BLOCK + 0x0E));
    resp[4] = '.';
    uint8_t minor = ee_read(AVR_VERSION_BLOCK + 0x0F), n = 5;
    if (minor >= 10) {
        resp[n++] = (uint8_t)('0' + minor / 10);
        minor %= 10;
    }
    resp[n++] = (uint8_t)('0' + minor);
    answer(n, 0x9000);
}

/* LOAD and TEST write 0xF0 to the state byte, RUN 0x00; the state bits := P1. RUN is final. */
static void set_state(void)
{
    if (lc || command_has_le) return status(0x6700);
    if (p1 < 1 || p1 > STATE_RUN) return status(0x6987);
    const uint16_t refusal = eeprom_refusal();
    if (refusal) return status(refusal);
    const uint8_t byte = p1 == STATE_RUN ? 0x00 : 0xF0;
    const uint8_t bits = (uint8_t)((ee_read(AVR_STATE_BITS) & 0xFC) | p1);
    ee_write(AVR_STATE_BITS, &bits, 1);
    ee_write(AVR_STATE_BYTE, &byte, 1);
    status(0x9000);
}

static void eeprom_size(void)
{
    if (lc) return status(0x6700);
    const uint16_t refusal = eeprom_refusal();
    if (refusal) return status(refusal);
    const uint16_t size = AVR_PROGRAM_END - AVR_EEPSYS;
    resp[0] = AVR_EEPSYS >> 8;
    resp[1] = AVR_EEPSYS & 0xFF;
    resp[2] = (uint8_t)(size >> 8);
    resp[3] = (uint8_t)size;
    answer(4, 0x9000);
}

/* The address of P1 P2. */
static uint16_t p1p2(void) { return (uint16_t)(p1 << 8 | p2); }

static void clear_eeprom(void)
{
    uint16_t first = AVR_EEPSYS, n = AVR_PROGRAM_END - AVR_EEPSYS;
    if (lc == 2) {
        first = p1p2();
        n = (uint16_t)(DATA[0] << 8 | DATA[1]);
    } else if (lc != 0 || p1p2() != 0) {
        return status(0x6700);
    }
    const uint16_t refusal = eeprom_refusal();
    if (refusal) return status(refusal);
    if (!inside(first, n, AVR_EEPSYS, AVR_PROGRAM_END)) return status(0x6A02);
    const uint8_t bits = ee_read(AVR_STATE_BITS) & 3;
    fill_memory(first, n, 0xFF);
    keep_state_bits(first, n, bits);
    status(0x9000);
}

static void write_eeprom(void)
{
    if (lc == 0) return status(0x6700);
    const uint16_t refusal = eeprom_refusal();
    if (refusal) return status(refusal);
    const uint16_t first = p1p2();
    if (!inside(first, lc, AVR_EEPSYS, AVR_PROGRAM_END) ||
        (first <= AVR_OS_BYTES_LAST && (uint16_t)(first + lc) > AVR_OS_BYTES_FIRST))
        return status(0x6A02);
    const uint8_t bits = ee_read(AVR_STATE_BITS) & 3;
    ee_write(first, DATA, lc);
    keep_state_bits(first, lc, bits);
    status(0x9000);
}

static void read_eeprom(void)
{
    if (lc) return status(0x6700);
    const uint16_t refusal = eeprom_refusal();
    if (refusal) return status(refusal);
    const uint16_t first = p1p2(), n = command_has_le ? (command_le > 256 ? 256 : command_le) : 0;
    if (!inside(first, n, AVR_EEPROM_CARD_FIRST, AVR_EEPROM_CARD_END)) return status(0x6A02);
    for (uint16_t i = 0; i < n; ++i) resp[i] = ee_read((uint16_t)(first + i));
    answer(n, 0x9000);
}

/* CRC-16 (reflected 0xCA00) or CRC-32 (reflected 0xA3000000) from 0 over the range, big-endian. */
static void eeprom_crc(void)
{
    if (lc != 2 || !command_has_le || (command_le != 2 && command_le != 4)) return status(0x6700);
    const uint16_t refusal = eeprom_refusal();
    if (refusal) return status(refusal);
    const uint16_t first = p1p2(), n = (uint16_t)(DATA[0] << 8 | DATA[1]);
    if (!inside(first, n, AVR_EEPROM_CARD_FIRST, AVR_EEPROM_CARD_END)) return status(0x6A02);
    const uint32_t poly = command_le == 2 ? 0xCA00UL : 0xA3000000UL;
    uint32_t crc = 0;
    for (uint16_t i = 0; i < n; ++i) {
        crc ^= ee_read((uint16_t)(first + i));
        for (uint8_t bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
    }
    for (uint8_t i = 0; i < command_le; ++i) resp[i] = (uint8_t)(crc >> (8 * (command_le - 1 - i)));
    answer(command_le, 0x9000);
}

/* The bytes of item 0x0E: a length byte and the bytes, inside the program area; 6A88 when the
   program names none. */
static void application_id(void)
{
    if (lc) return status(0x6700);
    const uint16_t at = item(AVR_ITEM_APPLICATION_ID);
    if (!inside(at, 1, AVR_EEPSYS, AVR_PROGRAM_END)) return status(0x6A88);
    const uint8_t n = ee_read(at);
    if (!inside((uint16_t)(at + 1), n, AVR_EEPSYS, AVR_PROGRAM_END)) return status(0x6A88);
    for (uint8_t i = 0; i < n; ++i) resp[i] = ee_read((uint16_t)(at + 1 + i));
    answer(n, 0x9000);
}

/* The operating system's commands; 0 for an instruction of class 0xC0 that is none of them (the
   card program's) and 2 for the file system, both carried out by the caller, so that the run of
   the program or of the file system's operation does not stack on this frame. */
static __attribute__((noinline)) uint8_t os_command(void)
{
    switch (ins) {
    case 0x00: get_state(); break;
    case 0x0C: set_state(); break;
    case 0x14:
        for (uint16_t i = 0; i < lc; ++i) resp[i] = DATA[i];
        answer(lc, 0x9000); break;
    case 0x02: eeprom_size(); break;
    case 0x04: clear_eeprom(); break;
    case 0x06: write_eeprom(); break;
    case 0x08: read_eeprom(); break;
    case 0x0A: eeprom_crc(); break;
    case 0x0E: application_id(); break;
#if AVR_COMMAND_ENCRYPTION
    case 0x10: answer(5, start_encryption(p1, p2, (uint8_t)lc, command_has_le, DATA)); break;
#endif
    case 0x12: status(end_encryption(lc || command_has_le)); break;
    case 0x16: status(p1 == 0 ? 0x9000 : 0x6A00); break;
#if !AVR_COMMAND_ENCRYPTION
    case 0x10: /* START ENCRYPTION */
        status(AVR_SW_NOT_IMPLEMENTED); break;
#endif
    case 0x18: /* the file system: carried out by the caller, off this frame */
        return 2;
    default: /* an instruction of class 0xC0 that the card program may have */
        return 0;
    }
    return 1;
}

/* Short APDUs and the extended form of Le alone (00, Le high, Le low); any other body, or a
   command longer than its buffer, is 6700. */
static __attribute__((noinline)) void decode_command(void)
{
    if (apdu_overflow || apdu_len < 4) {
        ins = 0;
        return status(0x6700);
    }
    const uint8_t cla = apdu[0];
    ins = apdu[1];
    p1 = apdu[2];
    p2 = apdu[3];
    uint8_t good = 1;
    if (apdu_len == 5) {
        command_has_le = 1;
        command_le = apdu[4] ? apdu[4] : 256;
    } else if (apdu_len == 7 && apdu[4] == 0) {
        command_has_le = 1;
        command_le = (uint16_t)(apdu[5] << 8 | apdu[6]);
        if (command_le == 0) command_le = 0xFFFF;
    } else if (apdu_len > 5) {
        lc = apdu[4];
        if (lc == 0 || apdu_len < 5 + lc || apdu_len > 6 + lc) {
            good = 0;
        } else if (apdu_len == 6 + lc) {
            command_has_le = 1;
            command_le = apdu[5 + lc] ? apdu[5 + lc] : 256;
        }
    }
    /* The header on the system variables, as a card program finds it. */
    PRAM(AVR_SV_CLA) = cla;
    PRAM(AVR_SV_INS) = ins;
    PRAM(AVR_SV_P1) = p1;
    PRAM(AVR_SV_P2) = p2;
    PRAM(AVR_SV_LC) = (uint8_t)lc;
    if (!good) return status(0x6700);
    const uint8_t os = cla == 0xC0 ? os_command() : 0;
    if (os == 2) return fs_command(p1, p2, lc, command_le);
    if (!os) program_command(cla, ins, (uint8_t)lc, DATA);
}

/* A command of a session (or a download write) is unwrapped first, its answer wrapped last. */
void process_command(void)
{
    command_has_le = 0;
    command_le = 0;
    lc = 0;
    resp_len = 0;
    ins = 0;
    const uint16_t refusal = secure_unwrap();
    if (refusal) return status(refusal);
    decode_command();
#if AVR_COMMAND_ENCRYPTION
    secure_wrap();
#endif
}
