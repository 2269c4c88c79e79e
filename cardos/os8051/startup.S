; Reset entry, the chip ROM routine gates and the fixed-address anchors of the operating system.
; Preprocessed with the C preprocessor so that every address comes from CardOsLayout.h.
#include "cardos/CardOsLayout.h"

        .module startup
        .globl  _os_main

; ---- Reset: the chip starts at the first ROM byte with SP = 7 and cleared RAM ----------------
        .area   OSLOW   (CODE)
reset::
        mov     sp,#CARDOS_HW_SP_RESET
        mov     CARDOS_B_SV_ALGORITHM,#0        ; no command encryption after a reset
        ljmp    _os_main

; Byte link gates between C and the chip ROM routines. C passes a byte in DPL and receives one
; in DPL; the ROM routines take and give it in A.
_rom_receive::
        lcall   CARDOS_ROM_RECEIVE
        mov     dpl,a
        ret

_rom_send::
        mov     a,dpl
        ljmp    CARDOS_ROM_SEND

; EEPROM write: DPTR destination, R0 source in RAM, R2 count (1..255). C passes the destination
; in DPL/DPH and the source and count in the hand-placed bytes rom_ee_src and rom_ee_count.
_rom_eeprom_write::
        mov     r0,_rom_ee_src
        mov     r2,_rom_ee_count
        ljmp    CARDOS_ROM_EEPROM_WRITE

; ---- Input flush ------------------------------------------------------------------------------
; Drops the rest of the command being received. The chip model replaces this routine by its
; reader flush; on silicon the byte receiver has no pending input to drop once a block has been
; read to its end, so the routine itself only returns.
        .area   FLUSH   (CODE)
_flush_input::
        ret
