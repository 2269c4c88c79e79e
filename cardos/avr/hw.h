/* The chip as the C modules see it: the byte link, the EEPROM and the card program's RAM. Code
   that runs from EEPROM may read EEPROM only through a plain LD with X (the chip's read rule
   refuses LDS and LDD there), so every EEPROM read goes through ee_read. */
#ifndef CARDOS_AVR_HW_H
#define CARDOS_AVR_HW_H

#include <stddef.h>
#include <stdint.h>

#include "cardos/avr/AvrCardLayout.h"

/* A byte of a constant table: constants lie in the operating system's EEPROM. */
#define ROM_BYTE(x) ee_read((uint16_t)(uintptr_t) & (x))

/* The card program's RAM byte at P-code address a. */
#define PRAM(a) (*(volatile uint8_t*)(AVR_PCODE_RAM + (a)))

static inline uint8_t ee_read(uint16_t address)
{
    uint8_t value;
    __asm__ volatile("ld %0,X" : "=r"(value) : "x"(address) : "memory");
    return value;
}

static inline uint16_t ee_word(uint16_t address) /* big-endian, as the card's EEPROM holds words */
{
    return (uint16_t)((uint16_t)ee_read(address) << 8 | ee_read((uint16_t)(address + 1)));
}

static inline void send_byte(uint8_t b)
{
    __asm__ volatile("mov r0,%0\n\tcall avr_send" : : "r"(b) : "r0", "memory");
}

static inline uint8_t receive_byte(void)
{
    uint8_t b;
    __asm__ volatile("call avr_receive\n\tmov %0,r0" : "=r"(b) : : "r0", "memory");
    return b;
}

static inline void flush_input(void)
{
    __asm__ volatile("call avr_flush" : : : "memory");
}

/* entry.S: programs 1 to 64 bytes inside one EEPROM page. */
void ee_program(uint16_t address, const uint8_t* source, uint8_t count);

/* command.c: writes count bytes from RAM page by page. */
void ee_write(uint16_t address, const uint8_t* source, uint16_t count);

#endif
