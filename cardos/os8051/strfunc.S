; The string functions that leave a string reference or a number on the stack: MID$, LEFT$,
; RIGHT$, LTRIM$, RTRIM$ (a fixed-length reference into the string), ASC$, LEN$ (a Byte) and
; COMP$ (1, 0 or -1 and the Integer 0), called from the interpreter like the C string
; instructions; pop_count also serves STRING$. Strings are popped by pop_string (strings.S) into
; str_a (its text address, a little-endian C word) and str_a_len; failures leave through
; pcode_error with pcBadStringCall.
#include "cardos/CardOsLayout.h"

#define PSP         CARDOS_OS_REG_SP
#define STR_A       CARDOS_OS_STR_A
#define STR_A_LEN   CARDOS_OS_STR_A_LEN
#define STR_B       CARDOS_OS_STR_B
#define STR_B_LEN   CARDOS_OS_STR_B_LEN
#define COUNT_N     CARDOS_OS_PCODE_SIGNS    /* counts kept while the string is popped */
#define START_M     CARDOS_OS_PCODE_COUNT
#define R6_DIRECT   0x06                    /* R6 of register bank 0 as a direct address */
#define LONGEST     254

#define PC_BAD_STRING_CALL  13

        .module strfunc
        .globl  _pop_string, pop_string_b
        .globl  _pcode_error

        .area   OSCODE  (CODE)

bad_call:
        mov     dpl,#PC_BAD_STRING_CALL
        ljmp    _pcode_error

; Pops a word: R0 := the address of its high byte, A := that byte.
pop_word::
        mov     a,PSP
        add     a,#-2
        mov     PSP,a
        mov     r0,a
        mov     a,@r0
        ret

; DPTR := str_a.
dptr_str_a::
        mov     dpl,STR_A
        mov     dph,STR_A+1
        ret

; Pops an Integer count (negative: pcBadStringCall); above the longest string it counts as the
; longest. A := the count.
_pop_count::
        lcall   pop_word
        jb      acc.7,bad_call
        inc     r0
        jnz     the_longest
        mov     a,@r0
; A := the length A, 255 counting as the longest string (also for a length byte of 0xFF).
at_most_longest::
        cjne    a,#LONGEST + 1,length_kept
the_longest:
        mov     a,#LONGEST
length_kept:
        ret

; ASC$: the first byte as a Byte; an empty string is pcBadStringCall. LEN$: the length as a Byte.
_str_asc::
        lcall   _pop_string             ; (DPTR: its text)
        mov     a,STR_A_LEN
        jz      bad_call
        movx    a,@dptr
        sjmp    push_byte
_str_len::
        lcall   _pop_string
        mov     a,STR_A_LEN
push_byte:
        mov     r0,PSP
        mov     @r0,a
        inc     PSP
        ret

; str_a += 1, or A (advance; also for FREEA$).
advance_1::
        mov     a,#1
advance::
        add     a,STR_A
        mov     STR_A,a
        clr     a
        addc    a,STR_A+1
        mov     STR_A+1,a
        ret

; A := 0 when the byte at DPTR is a space or a zero byte.
blank_at_dptr:
        movx    a,@dptr
        jz      1$
        xrl     a,#' '
1$:     ret

; Pops the count, then the string; A := the count.
count_and_string:
        lcall   _pop_count
        mov     COUNT_N,a
        lcall   _pop_string
        mov     a,COUNT_N
        ret

; MID$: pops the count n, the start m and the string: from character m, at most n characters;
; empty when the string is shorter than m. m <= 0 or n < 0 is pcBadStringCall.
_str_mid::
        lcall   _pop_count              ; n, at most 254: no string is longer
        mov     COUNT_N,a
        lcall   pop_word                ; m, high byte
        jb      acc.7,bad_call
        inc     r0
        jz      1$
        mov     @r0,#0xFF               ; beyond 255: 255, beyond every string
1$:     mov     a,@r0
        jz      bad_call
        dec     a
        mov     START_M,a               ; m - 1
        lcall   _pop_string
        mov     a,STR_A_LEN
        clr     c
        subb    a,START_M
        jnc     5$
        clr     a                       ; shorter than m: empty
5$:     mov     STR_A_LEN,a             ; the length from m on: len - (m - 1)
        mov     a,START_M
        lcall   advance
        mov     a,COUNT_N
; str_a_len := A when A is smaller, then as push_result.
at_most:
        cjne    a,STR_A_LEN,1$
1$:     jnc     push_result
        mov     STR_A_LEN,a

; Pushes the fixed-length reference str_a_len, str_a ((0, 0) when empty); the instruction popped
; at least as many bytes.
push_result:
        mov     r0,PSP
        mov     a,STR_A_LEN
        mov     @r0,a
        jnz     1$
        mov     STR_A,a
        mov     STR_A+1,a
1$:     inc     r0
        mov     @r0,STR_A+1
        inc     r0
        mov     @r0,STR_A
        inc     r0
        mov     PSP,r0
        ret

; LEFT$, RIGHT$: pop the count n and the string: its first or last min(n, length) characters.
_str_left::
        lcall   count_and_string
        sjmp    at_most

_str_right::
        lcall   count_and_string
        cjne    a,STR_A_LEN,1$
1$:     jnc     push_result
        xch     a,STR_A_LEN
        clr     c
        subb    a,STR_A_LEN
        lcall   advance
        sjmp    push_result

; LTRIM$, RTRIM$: without leading or trailing spaces and zero bytes.
_str_ltrim::
        lcall   _pop_string             ; (DPTR: its text)
1$:     mov     a,STR_A_LEN
        jz      push_result
        lcall   blank_at_dptr
        jnz     push_result
        inc     dptr
        lcall   advance_1
        dec     STR_A_LEN
        sjmp    1$

_str_rtrim::
        lcall   _pop_string
1$:     mov     a,STR_A_LEN
        jz      push_result
        dec     a
        add     a,STR_A
        mov     dpl,a
        clr     a
        addc    a,STR_A+1
        mov     dph,a
        lcall   blank_at_dptr
        jnz     push_result
        dec     STR_A_LEN
        sjmp    1$

; COMP$: pops the right and the left string; pushes the Integer 1, 0 or -1 (left greater, equal,
; smaller, bytes compared unsigned, a shorter prefix smaller), then the Integer 0.
_str_comp::
        lcall   pop_string_b
        lcall   _pop_string
1$:     mov     a,STR_A_LEN
        jz      3$
        mov     a,STR_B_LEN
        jz      3$
        mov     dpl,STR_B
        mov     dph,STR_B+1
        movx    a,@dptr
        mov     r6,a
        lcall   dptr_str_a
        movx    a,@dptr
        cjne    a,R6_DIRECT,4$          ; C: left byte below right byte
        lcall   advance_1
        mov     r0,#STR_B
        inc     @r0
        cjne    @r0,#0,2$
        inc     r0
        inc     @r0
2$:     dec     STR_A_LEN
        dec     STR_B_LEN
        sjmp    1$
3$:     mov     a,STR_A_LEN             ; one is a prefix of the other: the shorter is smaller
        cjne    a,STR_B_LEN,4$
        sjmp    5$                      ; both ended: A = 0
4$:     subb    a,acc                   ; C: -1, else 1
        orl     a,#1
5$:     mov     r0,PSP
        inc     r0
        mov     @r0,a
        rlc     a
        subb    a,acc                   ; the high byte: 0xFF for -1
        dec     r0
        mov     @r0,a
        inc     r0
        inc     r0
        clr     a
        mov     @r0,a
        inc     r0
        mov     @r0,a
        inc     r0
        mov     PSP,r0
        ret
