; Number text of card programs: STRL$ and HEX$ (a Long as decimal or hexadecimal text into a
; string), VALL$ and VALHL$ (the Long at the start of a text, then the count of characters read
; as a Byte). Called from the interpreter like the C string instructions: STRL$ and HEX$ pop
; their operands and leave the text for store_string (str_a, str_a_len, str_b_len 0, str_d,
; str_d_len); a failure leaves through pcode_error.
;
; The text of a Long is built downward from 11 bytes above the popped operands, in the extra
; stack that the compiler sizes for these instructions ("-2147483648"; on the Lumet card, whose
; programs reserve none, checked against the stack guard). The Long itself is kept
; in the interpreter work bytes (big-endian).
#include "cardos/CardOsLayout.h"

#define PSP         CARDOS_OS_REG_SP
#define GUARD       CARDOS_OS_STACK_GUARD
#define VALUE       CARDOS_OS_PCODE_WORK
#define STR_A       CARDOS_OS_STR_A          /* C words: little-endian */
#define STR_A_LEN   CARDOS_OS_STR_A_LEN
#define STR_B_LEN   CARDOS_OS_STR_B_LEN
#define STR_MODE    CARDOS_OS_STR_MODE
#define TEXT_END    11
#define BASE        CARDOS_OS_PCODE_SIGNS    /* the base, kept while the string is popped */
#define R5_DIRECT   0x05                    /* R5 and R7 of register bank 0 as direct addresses */
#define R7_DIRECT   0x07

#define PC_OVERFLOW         10

        .module numtext
        .globl  pop_destination, negate
        .globl  _pop_string
        .globl  _pcode_error
        .globl  overflow_check, stack_overflow
        .globl  copy

        .area   OSCODE  (CODE)

; VALUE := 0, A := 0 (also for StringSeed).
zero_value::
        clr     a
        mov     VALUE,a
        mov     VALUE+1,a
        mov     VALUE+2,a
        mov     VALUE+3,a
        ret

; A := 0 when VALUE is zero.
value_or:
        mov     a,VALUE
        orl     a,VALUE+1
        orl     a,VALUE+2
        orl     a,VALUE+3
        ret

; VALUE := -VALUE (R5 is lost).
negate_value:
        mov     r0,#VALUE+3
        mov     r2,#4
        ljmp    negate

; STRL$: the decimal digits of the magnitude, lowest first, then the sign.
_str_long::
        lcall   pop_operands
        mov     a,VALUE
        rlc     a
        mov     f0,c
        jnc     1$
        lcall   negate_value            ; -2^31 stays 0x80000000: unsigned, its magnitude
1$:     mov     r5,#10
        sjmp    digits

; HEX$: the hexadecimal digits of the 32 bits, lowest first, upper case.
_str_hex::
        lcall   pop_operands
        clr     f0
        mov     r5,#16
; The digits of VALUE in the base R5 (10 or 16), lowest first, then a minus sign when F0 is set.
; VALUE := VALUE / R5 a nibble at a time, highest first: each byte is swapped twice, the
; quotient nibble taking the place of the nibble divided (R2 the remainder, below R5).
digits:
        mov     r0,#VALUE
        mov     r3,#4
        mov     r2,#0
2$:     mov     r4,#2
3$:     mov     a,@r0
        swap    a
        mov     @r0,a
        anl     a,#0x0F
        xch     a,r2
        swap    a                       ; remainder * 16 + nibble: below 16 * R5
        orl     a,r2
        mov     b,r5
        div     ab
        mov     r2,b
        xchd    a,@r0
        djnz    r4,3$
        inc     r0
        djnz    r3,2$
        mov     a,r2                    ; the digit as a character: 0-9, then A-F
        add     a,#0x90
        da      a
        addc    a,#0x40
        da      a
        dec     r1                      ; in front of the text
        mov     @r1,a
        inc     STR_A_LEN
        lcall   value_or
        jnz     digits
        jnb     f0,5$
        dec     r1
        mov     @r1,#'-'
        inc     STR_A_LEN
5$:     mov     STR_A,r1                ; the text (its high byte is 0)
        ret

; Pops the destination reference into str_d and the Long into VALUE; R1 := the end of the text,
; the high byte of str_a, str_a_len, str_b_len, str_mode := 0. Lumet programs reserve no extra
; stack for the text: there it must end below the stack guard, else pcStackOverflow.
pop_operands:
        lcall   pop_destination
        mov     a,PSP
        add     a,#-4
        mov     PSP,a
        mov     r1,a
        mov     r0,#VALUE
        mov     r2,#4
        lcall   copy                    ; R1 := SP + 4
        mov     a,r1
        add     a,#TEXT_END - 4
#ifdef CARDOS_IMAGE_L
        jc      stack_full
        cjne    a,GUARD,1$
1$:     jnc     stack_full
#endif
        mov     r1,a
        clr     a
        mov     STR_A+1,a
        mov     STR_A_LEN,a
        mov     STR_B_LEN,a
        mov     STR_MODE,a
        ret

stack_full:
        mov     r7,#1                   ; the PC register back onto the opcode
        ljmp    stack_overflow

; VALL$, VALHL$: pop a string; push the Long that its text starts with (after spaces and minus
; signs, each of which negates) and the count of the characters read as a Byte; a value beyond
; the Long range is pcOverflow, raised after the push. A digit that carries the value past 32
; bits is an overflow; then decimal magnitudes above 2^31 - 1 (2^31 when negative) are, and
; negative hexadecimal ones above 0x80000000; a positive hexadecimal value may use all 32 bits.
; R5: the base, R6: the count, R7: bit 0 negative, bit 1 overflow.
_str_valh::
        mov     BASE,#16
        sjmp    parse
_str_val::
        mov     BASE,#10
parse:
        lcall   _pop_string             ; (DPTR: its text)
        mov     r5,BASE
        mov     a,PSP
        add     a,#5
        jc      stack_full
        cjne    a,GUARD,2$
2$:     jnc     stack_full
        lcall   zero_value
        mov     r6,a
        mov     r7,a
4$:     lcall   next_char
        jz      5$
        cjne    a,#'-',6$
        xrl     R7_DIRECT,#1
        sjmp    7$
6$:     cjne    a,#' ',9$
7$:     inc     r6
        inc     dptr
        sjmp    4$
8$:     lcall   next_char
        jz      5$
        ; A := the value of the digit, or leave
9$:     add     a,#-'0'
        jnc     5$
        cjne    a,#10,10$
10$:    jc      11$
        orl     a,#0x20                 ; letters of either case: a less the zero digit (0x31) becomes 10
        add     a,#10 - 0x31
        cjne    a,#10,20$
20$:    jc      5$                      ; between the digit 9 and the letter A or a
11$:    cjne    a,R5_DIRECT,21$
21$:    jnc     5$                      ; no digit of the base
        ; VALUE := VALUE * base + the digit; a carry out of 32 bits is an overflow
        mov     r4,a
        mov     r0,#VALUE+3
        mov     r3,#4
13$:    mov     a,@r0
        mov     b,r5
        mul     ab
        add     a,r4
        mov     @r0,a
        clr     a
        addc    a,b
        mov     r4,a
        dec     r0
        djnz    r3,13$
        mov     a,r4
        jz      14$
        orl     R7_DIRECT,#2
14$:    inc     r6
        inc     dptr
        sjmp    8$
        ; the sign and the range
5$:     mov     a,r7
        jnb     acc.0,15$
        lcall   negate_value            ; -v must be negative or 0 (v at most 2^31)
        sjmp    16$
15$:    cjne    r5,#10,17$              ; v must be positive or 0 (hexadecimal: any v)
16$:    lcall   value_or
        jz      17$
        mov     a,VALUE
        rl      a
        xrl     a,r7                    ; bit 0: the sign is not the one wanted
        jnb     acc.0,17$
        orl     R7_DIRECT,#2
17$:    mov     r0,PSP
        mov     r1,#VALUE
        mov     r2,#4
        lcall   copy
        mov     a,r6
        mov     @r0,a
        inc     r0
        mov     PSP,r0
        mov     a,r7
        jnb     acc.1,19$
        ljmp    overflow_check          ; pcOverflow unless checking is off
19$:    ret

; A := the character at DPTR, or 0 (Z) when the count R6 has reached the length.
next_char:
        mov     a,r6
        xrl     a,STR_A_LEN
        jz      1$
        movx    a,@dptr
        jnz     1$
        inc     a                       ; a zero byte is no digit, space or sign
1$:     ret
