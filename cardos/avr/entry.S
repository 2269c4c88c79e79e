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

#define PC_INVALID_ADDRESS 23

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

; The P-code fetch: where the card debugger stands the chip between two P-code instructions, the
; PC, SP and FP registers describing the instruction about to run. uint8_t pcode_fetch(void): R24 :=
; the opcode at the PC register, which moves past it; pcode_insn := the instruction's address (a
; failing instruction sets the PC back to it). P-code runs from the card's EEPROM only: a PC
; outside 0x8000-0x9FFF fails with pcInvalidAddress. Uses X.
        .global pcode_fetch
pcode_fetch:
        lds     r26,AVR_PCODE_RAM + AVR_PCODE_PC
        lds     r27,AVR_PCODE_RAM + AVR_PCODE_PC + 1
        sts     pcode_insn,r26
        sts     pcode_insn + 1,r27
        cpi     r27,hi8(AVR_EEPROM_CARD_FIRST)
        brlo    pcode_bad_pc
        cpi     r27,hi8(AVR_EEPROM_CARD_END)
        brsh    pcode_bad_pc
        ld      r24,X+
        sts     AVR_PCODE_RAM + AVR_PCODE_PC,r26
        sts     AVR_PCODE_RAM + AVR_PCODE_PC + 1,r27
        ret
pcode_bad_pc:
        ldi     r24,PC_INVALID_ADDRESS
        jmp     pcode_fail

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

; The reset entry and the stub's second jump: sections of their own at their words, so that the
; link fills the bytes before and between them with code (.text.low, .text.mid).
        .section .entries.high,"ax",@progbits
        .global avr_reset_entry
avr_reset_entry:
        .word   0x940C, pm(avr_restart) ; JMP avr_restart, kept long by the relaxing link

        .section .entries.second,"ax",@progbits
        .global avr_second_entry
avr_second_entry:
        .word   0x940C, pm(avr_restart) ; JMP avr_restart

; ---- Running P-code ------------------------------------------------------------------------------
        .section .text.pcode_run,"ax",@progbits

; void pcode_run(uint8_t task): runs P-code from the PC register (interp_loop) until pcode_stop or
; pcode_fail end the run; both return here with the hardware stack as the run found it, whatever
; depth they were called from. The registers a C caller keeps are saved around the run. A task
; other than 0 runs guarded_task(task) (program.c) in the place of the P-code: an operating-system
; task on the heaps that ends like a run, a broken heap through pcode_fail.
        .global pcode_run
pcode_run:
        push    r2
        push    r3
        push    r4
        push    r5
        push    r6
        push    r7
        push    r8
        push    r9
        push    r10
        push    r11
        push    r12
        push    r13
        push    r14
        push    r15
        push    r16
        push    r17
        push    r28
        push    r29
        in      r25,IO_SPL
        sts     run_hwsp,r25
        in      r25,IO_SPH
        sts     run_hwsp + 1,r25
        tst     r24
        brne    1f
        call    interp_loop             ; (never returns: it ends through pcode_stop)
1:      call    guarded_task

; void pcode_stop(void): the run ends normally.
        .global pcode_stop
pcode_stop:
        lds     r24,run_hwsp
        out     IO_SPL,r24
        lds     r24,run_hwsp + 1
        out     IO_SPH,r24
        pop     r29
        pop     r28
        pop     r17
        pop     r16
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     r11
        pop     r10
        pop     r9
        pop     r8
        pop     r7
        pop     r6
        pop     r5
        pop     r4
        pop     r3
        pop     r2
        clr     r1
        ret

; void pcode_fail(uint8_t code): the run ends with the P-code error R24: PCodeError := it, the
; run marked failed, the PC register back on the failing instruction.
        .global pcode_fail
pcode_fail:
        sts     AVR_PCODE_RAM + AVR_SV_PCODE_ERROR,r24
        lds     r24,run_flags
        ori     r24,AVR_RUN_FAILED
        sts     run_flags,r24
        lds     r24,pcode_insn
        sts     AVR_PCODE_RAM + AVR_PCODE_PC,r24
        lds     r24,pcode_insn + 1
        sts     AVR_PCODE_RAM + AVR_PCODE_PC + 1,r24
        rjmp    pcode_stop

        .section .bss.pcode_run,"aw",@nobits
        .global pcode_insn
pcode_insn:
        .skip   2
run_hwsp:
        .skip   2
