; The card's EEPROM as the configuration delivers it (code space 0x18000 = data 0x8000): the
; version block with the state byte LOAD (0xF0) and the version 3.14, and the algorithm byte with
; the state bits of LOAD. Every other byte stays erased.
#include "cardos/avr/AvrCardLayout.h"

        .section .cardeeprom,"a",@progbits
        .org    AVR_STATE_BYTE - AVR_EEPROM_CARD_FIRST, 0xFF
        .byte   0xF0
        .org    AVR_VERSION_BLOCK + 0x0E - AVR_EEPROM_CARD_FIRST, 0xFF
        .byte   3, 14
        .org    AVR_STATE_BITS - AVR_EEPROM_CARD_FIRST, 0xFF
        .byte   0xB1
