; Test stand-ins for the chip ROM routines below the operating system, for the s51 simulator.
; They talk to the test through a mailbox in external RAM (s51 keeps code and external RAM
; apart, so the stand-ins read the test script with MOVC and write the answers with MOVX):
;   0x7F00 script pointer (code, big-endian)     0x7F02 output pointer (external RAM)
;   0x7F04 bytes left of the current command     0x7F06 number of commands started
;   0x7F08 status: 0 running, 1 script done, 2 refused EEPROM write
;   0x7F40 copy of the hardware stack area when the script is done (for its watermark)
;   0x7E00 output offset at the start of each command (big-endian words)
;   0x1000 output bytes
; The script at 0x4000 holds each command as a big-endian length and its bytes; length 0xFFFF
; ends it. The EEPROM contents at code 0x8000-0xBFFF are copied to external RAM at start.
; Like the real routines they change the registers they name as scratch (old value - 0x5B).
#include "cardos/CardOsLayout.h"

        .module s51stub
        ar0 = 0x00
        ar2 = 0x02
        ar7 = 0x07
        .area   STUB    (ABS,CODE)

        .org    0x0000
        mov     dptr,#0x7F00
        mov     a,#0x40
        movx    @dptr,a
        clr     a
        mov     r7,#8
clear:  inc     dptr
        movx    @dptr,a
        djnz    r7,clear
        ; the output from 0x1000: external RAM below 0x100 is the internal RAM, as on the chip
        mov     dptr,#0x7F02
        mov     a,#0x10
        movx    @dptr,a
        ; EEPROM image into external RAM
        mov     dptr,#0x8000
copy:   clr     a
        movc    a,@a+dptr
        movx    @dptr,a
        inc     dptr
        mov     a,dph
        cjne    a,#0xC0,copy
        ; stack watermark: the test reads back how deep the stack went
        mov     r0,#CARDOS_HW_STACK_BOTTOM
mark:   mov     @r0,#0xA5
        inc     r0
        cjne    r0,#CARDOS_HW_STACK_TOP+1,mark
        ljmp    CARDOS_ROM_START

        .org    0x0100
halt:   sjmp    halt

; ---- receive: A := next script byte; CY := 0 (never marked) ----------------------------------
rx_body:
        push    psw
        push    dpl
        push    dph
        push    ar0
        push    ar2
        push    ar7
        mov     dptr,#0x7F04
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        orl     a,r2
        jnz     rx_byte
        ; the command is used up: open the next one and note where its answer starts
        mov     dptr,#0x7F00
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     dpl,a
        mov     dph,r2
        clr     a
        movc    a,@a+dptr
        mov     r2,a
        mov     a,#1
        movc    a,@a+dptr
        mov     r7,a
        anl     a,r2
        cjne    a,#0xFF,rx_open
        mov     dptr,#0x7F40
        mov     r0,#CARDOS_HW_STACK_BOTTOM
save:   mov     a,@r0
        movx    @dptr,a
        inc     dptr
        inc     r0
        cjne    r0,#CARDOS_HW_STACK_TOP+1,save
        mov     dptr,#0x7F08
        mov     a,#1
        movx    @dptr,a
        ljmp    halt
rx_open:
        inc     dptr
        inc     dptr
        mov     r0,dpl
        mov     a,dph
        mov     dptr,#0x7F00
        movx    @dptr,a
        inc     dptr
        mov     a,r0
        movx    @dptr,a
        mov     dptr,#0x7F04
        mov     a,r2
        movx    @dptr,a
        inc     dptr
        mov     a,r7
        movx    @dptr,a
        ; boundary table entry := output pointer
        mov     dptr,#0x7F06
        movx    a,@dptr
        mov     r0,a
        inc     a
        movx    @dptr,a
        mov     a,r0
        add     a,r0
        mov     r0,a
        mov     dptr,#0x7F02
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     dpl,r0
        mov     dph,#0x7E
        mov     a,r2
        movx    @dptr,a
        inc     dptr
        mov     a,r7
        movx    @dptr,a
rx_byte:
        ; left := left - 1
        mov     dptr,#0x7F05
        movx    a,@dptr
        add     a,#0xFF
        movx    @dptr,a
        mov     dptr,#0x7F04
        movx    a,@dptr
        addc    a,#0xFF
        movx    @dptr,a
        ; A := script byte, script pointer + 1
        mov     dptr,#0x7F00
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     dpl,a
        mov     dph,r2
        clr     a
        movc    a,@a+dptr
        mov     r7,a
        inc     dptr
        mov     r2,dpl
        mov     a,dph
        mov     dptr,#0x7F00
        movx    @dptr,a
        inc     dptr
        mov     a,r2
        movx    @dptr,a
        mov     a,r7
        pop     ar7
        pop     ar2
        pop     ar0
        xch     a,r0
        add     a,#0xA5
        xch     a,r0
        xch     a,r2
        add     a,#0xA5
        xch     a,r2
        xch     a,r7
        add     a,#0xA5
        xch     a,r7
        pop     dph
        pop     dpl
        pop     psw
        clr     c
        ret

; ---- send: A to the output ---------------------------------------------------------------------
tx_body:
        push    psw
        push    dpl
        push    dph
        push    acc
        push    ar0
        mov     r7,a
        mov     dptr,#0x7F02
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     dpl,a
        mov     dph,r2
        mov     a,r7
        movx    @dptr,a
        inc     dptr
        mov     r0,dpl
        mov     a,dph
        mov     dptr,#0x7F02
        movx    @dptr,a
        inc     dptr
        mov     a,r0
        movx    @dptr,a
        pop     ar0
        pop     acc
        mov     r2,#0xA5
        mov     r7,#0xA5
        pop     dph
        pop     dpl
        pop     psw
        ret

; ---- EEPROM write: R2 bytes from RAM at R0 to EEPROM at DPTR ----------------------------------
ee_body:
        mov     a,r2
        jz      ee_fault
        mov     a,dph
        jnb     acc.7,ee_fault
        mov     a,r2
        dec     a
        add     a,dpl
        clr     a
        addc    a,dph
        jc      ee_fault
        mov     r3,a
        clr     c
        mov     a,#0x9F
        subb    a,r3
        jc      ee_fault
        mov     a,r2
        mov     r1,a
ee_copy:
        mov     a,@r0
        movx    @dptr,a
        inc     r0
        inc     dptr
        djnz    r1,ee_copy
        clr     c
        mov     a,dpl
        subb    a,r2
        clr     a
        mov     r3,#0xA5
        ret
ee_fault:
        mov     dptr,#0x7F08
        mov     a,#2
        movx    @dptr,a
        ljmp    halt

        .org    CARDOS_ROM_EEPROM_WRITE
        ajmp    ee_body
        .org    CARDOS_ROM_RECEIVE
        ajmp    rx_body
        .org    CARDOS_ROM_RECEIVE_B
        ajmp    rx_body
        .org    CARDOS_ROM_SEND
        ajmp    tx_body
