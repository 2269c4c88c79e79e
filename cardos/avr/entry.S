; The chip side of our card operating system on the AT90SC3232C: the boot stub in ROM, the entry
; words the stub and the chip jump to, the byte-link routines whose addresses the chip model runs
; instead of code (the configuration's code table names them), the start-up and the EEPROM
; programming. Everything but the stub runs from EEPROM code space (word addresses from 0x9000).
#include "cardos/avr/AvrCardLayout.h"

#define IO_POWER     0x00
#define IO_05        0x05
#define IO_EE_ENABLE 0x0A
#define IO_EE_CTRL   0x1C
#define IO_SPL       0x3D
#define IO_SPH       0x3E

; ---- ROM: the fixed boot stub (code words 0-15) --------------------------------------------------
; Program mode on (I/O 0x1D := 2), then the operating system's reset entry; the ROM's own return
; from the programming wait of the other mode at word 10.
        .section .boot,"ax",@progbits
        sbi     0x1D,0
        sbi     0x1D,1
        jmp     AVR_CODE_EEPROM + AVR_RESET_ENTRY
        nop
        nop
        jmp     AVR_CODE_EEPROM + AVR_SECOND_ENTRY
        nop
        nop
        cbi     IO_EE_ENABLE,0
        pop     r0
        pop     r0
        reti
        nop
        nop

; ---- EEPROM code from 0x2000 ---------------------------------------------------------------------
        .section .entries,"ax",@progbits

; The byte link. The chip model runs these addresses instead of their code: avr_send sends R0 and
; returns; avr_receive puts the next byte into R0 (carry: the byte was marked) and goes on at
; avr_receive_return; avr_flush drops the rest of the command and returns. Each is reached by a
; CALL, so that its code, run where no model intercepts, is a plain return.
        .global avr_send
avr_send:
        ret
        .global avr_receive
avr_receive:
        nop
        .global avr_receive_return
avr_receive_return:
        ret
        .global avr_flush
avr_flush:
        ret

; The P-code fetch: where the card debugger stands the chip between two P-code instructions. No
; interpreter is built yet: nothing ever runs here.
        .global pcode_fetch
pcode_fetch:
        jmp     avr_restart

        .org    AVR_SLEEP_ENTRY - AVR_OS_FIRST, 0xFF
; Word 0x900A: the programming wait of program mode returns here, with the wait's own return
; address on the stack above the caller's. As the ROM's word 10: the wait is over, drop the wait's
; return, back to the caller of the routine that waited.
        .global avr_sleep_entry
avr_sleep_entry:
        cbi     IO_EE_ENABLE,0
        pop     r0
        pop     r0
        reti

; void ee_program(uint16_t address, const uint8_t* source, uint8_t count): programs count bytes
; (1 to 64, inside one 64-byte page) from RAM into the EEPROM at address, as the chip's rules
; want it: the latch opened (I/O 0x1C := 4, during which no register or RAM byte may be stored),
; the bytes stored, then the programming wait (I/O 0x1C := 5, SLEEP with interrupts on), from
; which the entry word returns to ee_program's caller of ee_wait. Uses R0, R18, X and Z.
        .global ee_program
ee_program:
        mov     r26,r24
        mov     r27,r25
        mov     r30,r22
        mov     r31,r23
        ldi     r18,0x04
        out     IO_EE_CTRL,r18
1:      ld      r0,Z+
        st      X+,r0
        dec     r20
        brne    1b
        ldi     r18,0x05
        out     IO_EE_CTRL,r18
        sei
        rcall   ee_wait
        cli
        ret
ee_wait:
        sleep
        rjmp    ee_wait                 ; (never: the wait returns through the entry word)

; The reset entry: stack, the chip's programming conditions (power control bit 0, I/O 0x05 bit 4),
; all RAM cleared (the operating system's and the card program's), then the command loop.
; The compiler asks for the C library's start-up copies of initialised data and the clear of
; uninitialised data; this start-up clears all RAM itself, and the build check refuses
; initialised data, so neither is linked.
        .global __do_copy_data
        .global __do_clear_bss
__do_copy_data:
__do_clear_bss:

        .global avr_restart
avr_restart:
        cli
        ldi     r16,lo8(AVR_STACK_TOP)
        out     IO_SPL,r16
        ldi     r16,hi8(AVR_STACK_TOP)
        out     IO_SPH,r16
        ldi     r16,0x81
        out     IO_POWER,r16
        ldi     r16,0x10
        out     IO_05,r16
        clr     r1
        ldi     r26,lo8(AVR_OS_RAM)
        ldi     r27,hi8(AVR_OS_RAM)
2:      st      X+,r1
        cpi     r27,hi8(AVR_PCODE_RAM + 0x100)
        brne    2b
        jmp     os_main

        .org    AVR_RESET_ENTRY - AVR_OS_FIRST, 0xFF
        .global avr_reset_entry
avr_reset_entry:
        jmp     avr_restart

        .org    AVR_SECOND_ENTRY - AVR_OS_FIRST, 0xFF
        .global avr_second_entry
avr_second_entry:
        jmp     avr_restart
