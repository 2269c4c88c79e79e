; The DES system call of card programs, DES(mode, key, data): the first 8 bytes of the data
; enciphered (mode 1, 56, 3, 112, 168) or deciphered (-1, -56, -3, -112, -168) as one block with
; single DES (1, 56), two-key (3, 112) or three-key (168) triple DES under the first 8, 16 or
; 24 key bytes; the 8 bytes are stored into the destination string.
;
; Operands, top first: the destination, the data and the key (string references) and the
; Integer mode. Data shorter than 8 bytes is pcBadStringCall, another mode pcBadSystemCall, a key
; too short for the mode pcBadKey. The result goes into the bytes of the popped operands below
; the reference of the destination, which stays where it was pushed until store_string takes it.
#include "cardos/CardOsLayout.h"

#define PCH         CARDOS_OS_REG_PC
#define PCL         (CARDOS_OS_REG_PC + 1)
#define PSP         CARDOS_OS_REG_SP
#define STR_A       CARDOS_OS_STR_A          /* C words: little-endian */
#define STR_A_LEN   CARDOS_OS_STR_A_LEN
#define STR_B_LEN   CARDOS_OS_STR_B_LEN
#define STR_D       CARDOS_OS_STR_D
#define STR_D_LEN   CARDOS_OS_STR_D_LEN
#define STR_MODE    CARDOS_OS_STR_MODE
#define DATA        CARDOS_OS_DES_KEY        /* address of the data (big-endian) until the key takes its place */
#define MODE        CARDOS_OS_DES_MODE
#define KEY         CARDOS_OS_DES_KEY
#define T           CARDOS_OS_DES_T

#define PC_BAD_STRING_CALL  13
#define PC_BAD_SYSTEM_CALL  19
#define PC_BAD_KEY          20

        .module sysdes
        .globl  _pop_ref, _pop_string, _store_string, _pcode_fetch, _pcode_error
        .globl  _des_crypt, copy_in, copy_ram, sys_fail

        .area   OSCODE  (CODE)

; Certificate(key, data): the CBC-MAC of the data from a zero chaining value, the data followed
; by 0x80 and zero bytes up to a whole block (at least the 0x80 byte), every block enciphered
; under the first 24, 16 or 8 key bytes (three-key or two-key triple DES or DES, as far as the
; key reaches); the 8 bytes are stored into the destination. A key under 8 bytes is pcBadKey.
; Operands, top first: the destination, the data and the key (string references). The data
; pointer and the bytes left wait on the hardware stack while a block is enciphered, the key
; address in the popped bytes of its reference.
_sys_certificate::
        lcall   _pop_ref
        lcall   _pop_string
        push    STR_A
        push    (STR_A + 1)
        push    STR_A_LEN
        lcall   _pop_string
        mov     r0,PSP                  ; the key address in its popped reference
        mov     @r0,(STR_A + 1)
        inc     r0
        mov     @r0,STR_A
        mov     a,STR_A_LEN
        mov     b,#8
        div     ab
        jz      bad_key
        dec     a                       ; whole 8-byte parts beyond the first, at most 2 count
        cjne    a,#3,1$
1$:     jc      2$
        mov     a,#2
2$:     rl      a
        mov     MODE,a
        pop     0x03                    ; R3: the data bytes left, DPTR: the next one
        pop     dph
        pop     dpl
        mov     r0,#T
3$:     mov     @r0,#0
        inc     r0
        cjne    r0,#(T + 8),3$
4$:     mov     r0,#T
5$:     mov     a,r3
        jz      6$
        dec     r3
        movx    a,@dptr
        inc     dptr
        xrl     a,@r0
        mov     @r0,a
        inc     r0
        cjne    r0,#(T + 8),5$
        push    dpl
        push    dph
        push    0x03
        lcall   mac_block
        pop     0x03
        pop     dph
        pop     dpl
        sjmp    4$
6$:     mov     a,@r0
        xrl     a,#0x80
        mov     @r0,a
        lcall   mac_block
        mov     a,#6
        ljmp    des_result

bad_key:
        mov     a,#PC_BAD_KEY
        sjmp    fail
bad_mode:
        mov     a,#PC_BAD_SYSTEM_CALL
fail:
        ljmp    sys_fail

_sys_des::
        lcall   _pop_ref
        lcall   _pop_string
        mov     a,STR_A_LEN
        cjne    a,#8,00001$
00001$:
        mov     a,#PC_BAD_STRING_CALL
        jc      fail
        mov     DATA,(STR_A + 1)
        mov     (DATA + 1),STR_A
        lcall   _pop_string
        mov     a,PSP                   ; the mode: its size and direction
        add     a,#0xFE
        mov     PSP,a
        mov     r0,a
        mov     r2,#0
        mov     a,@r0
        inc     r0
        jz      00002$
        inc     a
        jnz     bad_mode
        inc     r2
        clr     a
        clr     c
        subb    a,@r0
        sjmp    00003$
00002$:
        mov     a,@r0
00003$:
        mov     r4,a                    ; the class of the mode: 0, 2 or 4 for 8, 16, 24 key bytes
        mov     dptr,#modes
00004$:
        clr     a
        movc    a,@a+dptr
        jz      bad_mode
        inc     dptr
        xrl     a,r4
        jz      00005$
        inc     dptr
        sjmp    00004$
00005$:
        movc    a,@a+dptr
        mov     r3,a                    ; the key needs 8, 16 or 24 bytes
        add     a,#2
        rl      a
        rl      a
        xch     a,STR_A_LEN
        cjne    a,STR_A_LEN,00010$
00010$:
        jc      bad_key
        mov     dph,DATA
        mov     dpl,(DATA + 1)
        mov     KEY,(STR_A + 1)         ; (STR_A shares its bytes with MODE)
        mov     (KEY + 1),STR_A
        mov     a,r3
        orl     a,r2
        mov     MODE,a
        mov     r0,#T
        mov     r2,#8
        lcall   copy_in
        lcall   _des_crypt
        mov     a,#8
; Stores the 8 bytes at T into the destination whose reference lies A bytes above SP, through
; the popped operand bytes from SP up.
des_result:
        add     a,PSP
        mov     r1,a
        mov     STR_D_LEN,@r1
        inc     r1
        mov     (STR_D + 1),@r1
        inc     r1
        mov     STR_D,@r1
        mov     r0,#T
        mov     r1,PSP
        mov     r2,#8
        lcall   copy_ram
        mov     STR_A,PSP
        mov     STR_A_LEN,#8
        clr     a
        mov     (STR_A + 1),a
        mov     STR_B_LEN,a
        mov     STR_MODE,a
        lcall   _store_string
        ljmp    _pcode_fetch

; The magnitudes of the modes and their key classes, 0 at the end.
modes:
        .db     1, 0, 56, 0, 3, 2, 112, 2, 168, 4, 0

; Enciphers the block at T under the key whose address the bytes at SP hold (three-key triple
; DES moves KEY on).
mac_block:
        mov     r0,PSP
        mov     KEY,@r0
        inc     r0
        mov     (KEY + 1),@r0
        ljmp    _des_crypt
