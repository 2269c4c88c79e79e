; Reset entry, the chip ROM routine gates and the fixed-address anchors of the operating system.
; Preprocessed with the C preprocessor so that every address comes from CardOsLayout.h.
#include "cardos/CardOsLayout.h"

        .module startup
        .globl  _os_main

; ---- Reset: the chip starts at the first ROM byte with SP = 7 and cleared RAM ----------------
; The cleared RAM is the start state of every variable: no command encryption (Algorithm 0), no
; run flags, no answer waiting.
#ifdef CARDOS_IMAGE_C
; Image C: code address 0, in front of the first byte the chip configuration patches.
        .area   RESET   (CODE)
reset::
        ljmp    reset_low       ; long: the reset vector
        .area   OSLOW   (CODE)
reset_low:
#elif defined(CARDOS_IMAGE_M)
#include "cardos/os8051/pluvane.inc"
#elif defined(CARDOS_IMAGE_T)
#include "cardos/os8051/theseus.inc"
#elif defined(CARDOS_IMAGE_P)
#include "cardos/os8051/p5cx.inc"
#else
        .area   OSLOW   (CODE)
reset::
#endif
#if !defined(CARDOS_IMAGE_L) && !defined(CARDOS_IMAGE_T)
        mov     sp,#CARDOS_HW_SP_RESET
#endif
        ljmp    _os_main                ; (the Lumet card keeps the SP = 7 of the reset, image T
                                        ; the SP its boot code set)

; EEPROM write: DPTR destination, R0 source in RAM, R2 count (1..255). C passes the destination
; in DPL/DPH and the source and count in the hand-placed bytes rom_ee_src and rom_ee_count.
#ifdef CARDOS_IMAGE_L
; On the Lumet card these are R0 and R2 themselves: the ROM routine is reached straight.
#if CARDOS_OS_ROM_EE_SRC != 0 || CARDOS_OS_ROM_EE_COUNT != 2
#error rom_ee_src and rom_ee_count must be R0 and R2
#endif
_rom_eeprom_write == CARDOS_ROM_EEPROM_WRITE
#else
#ifdef EEWRITE
        .area   EEWRITE (CODE)          ; (an image whose placement moves it)
#endif
_rom_eeprom_write::
        mov     r0,_rom_ee_src
        mov     r2,_rom_ee_count
        ljmp    CARDOS_ROM_EEPROM_WRITE
#endif

#ifdef CARDOS_IMAGE_C
; EEPROM write of the Philips chips, which have no ROM routine for it: R2 bytes (1..255) from
; internal RAM at R0 to EEPROM at DPTR, page by page through the page buffer (each page is
; programmed when the bytes leave it or end). Leaves what the SLE ROM routine leaves: DPTR and R0
; advanced by R2, A = 0, C = the carry out of DPL + R2; uses R3.
_ee_write::
        mov     a,r2
        mov     r3,a
1$:     mov     a,dph                   ; the address registers name the EEPROM with bit 15 clear
        xrl     a,#0x80
        mov     CARDOS_C_SFR_EE_HIGH,a
2$:     mov     CARDOS_C_SFR_EE_LOW,dpl
        mov     a,@r0
        mov     CARDOS_C_SFR_EE_DATA,a
        inc     r0
        inc     dptr
        djnz    r3,3$
        mov     CARDOS_C_SFR_EE_PROGRAM,#0x10
        clr     c                       ; DPL + R2 carried when DPL is now below R2
        mov     a,dpl
        subb    a,r2
        clr     a
        ret
3$:     mov     a,dpl
        anl     a,#(CARDOS_C_EE_PAGE - 1)
        jnz     2$
        mov     CARDOS_C_SFR_EE_PROGRAM,#0x10   ; the page is full: program it, start the next
        sjmp    1$
#endif

; ---- Input flush ------------------------------------------------------------------------------
; Drops the rest of the command being received. The chip model replaces this routine by its
; reader flush; on silicon the byte receiver has no pending input to drop once a block has been
; read to its end, so the routine itself only returns.
        .area   FLUSH   (CODE)
_flush_input::
        ret
