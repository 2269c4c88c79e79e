; The text of Singles: STRR$ (a Single as the text the terminal prints) and VALR$ (the Single at
; the start of a text, rounded to nearest even, then the count of characters that form a number).
;
; On images A and B this is not part of the ROM: the compiler places these bytes, behind a header
; of a 16-bit check value and a 16-bit length, at CARDOS_OS_FLOAT_TEXT in the EEPROM of a program
; that converts Singles to text, and the ROM gate (floatgate.S) calls them there after checking
; the header. The code is linked for that address. It calls nothing in the ROM: the gate pops the
; operands and stores the text. Each entry returns A = 0, or the P-code error to fail with.
;
; Image T links the same code into its OTP code below 0xC000, where it runs but no module reads
; code (it reads none), and image P into its code bank (the P5Cx runs no code from its EEPROM);
; both call the entries from their gate.
;
; Image C carries both in its ROM (its compiler places no code block): no ROM window has room
; for them in one piece, so the code is cut into parts (the areas FTEXT to FTEXT7 and FVAL to
; FVAL9, which the build spreads over the windows) joined by long jumps, and its calls and jumps
; are long, for the link to relax. There VALR$ rounds and packs with the Single arithmetic of the
; ROM (round_x) and goes on with the next instruction itself.
;
; Work bytes: NUM, the 23 interpreter work bytes from CARDOS_OS_STR_B up to the loop count; STR_A
; and STR_A_LEN (the popped reference or string) stay as the gate left them.
;
; STRR$: the Single is m * 2^(E - 150). NUM holds it exactly, as a 4-byte integer part and a
; 19-byte fraction (E < 150) or as a 23-byte integer divided by 10 until below 10^8 (the
; remainders kept as a sticky flag). Multiplying by 10 until the integer part has 8 digits gives
; q * 10^D10 with the rest of the value in the fraction: the 7 digits of the text are q / 10
; rounded to nearest even on the 8th digit and the sticky flag, as "%#.7G" rounds.
;
; VALR$: the first 38 significant digits make the integer X (NUM, 16 bytes), the later ones a
; sticky flag and the decimal exponent E10; the value is X * 2^B2 * 10^E10. Each power of ten
; above is X * 5 (exact; beyond 128 bits the value is infinite), each one below X / 5 after
; shifting X to its top bit (the remainders set the sticky flag; the quotient keeps more than 120
; correct bits). The top 24 bits, or fewer for a subnormal, are rounded to nearest even with the
; bits below and the sticky flag (on image C by round_x, from the top 64 bits).
#include "cardos/CardOsLayout.h"

#define PSP         CARDOS_OS_REG_SP
#define GUARD       CARDOS_OS_STACK_GUARD
#define STR_A       CARDOS_OS_STR_A          /* C words: little-endian */
#define STR_A_LEN   CARDOS_OS_STR_A_LEN
#define STR_B_LEN   CARDOS_OS_STR_B_LEN
#define STR_D       CARDOS_OS_STR_D
#define STR_D_LEN   CARDOS_OS_STR_D_LEN
#define STR_MODE    CARDOS_OS_STR_MODE

#define NUM         CARDOS_OS_STR_B          /* 0x29: 23 bytes up to 0x3F */
/* the unpacked X of the Single arithmetic (single.S) */
#define XE          CARDOS_OS_STR_D          /* 0x2C: the exponent word */
#define XM          (XE + 2)                /* 8 bytes of mantissa */
/* STRR$ */
#define D10         CARDOS_OS_PCODE_COUNT    /* signed decimal exponent of the 8-digit integer */
#define STICKY      CARDOS_OS_PCODE_SIGNS    /* not 0: the value lies above what NUM holds */
/* VALR$: X is NUM + 0..15 */
#define E10H        (NUM + 16)
#define E10L        (NUM + 17)
#define B2H         (NUM + 18)
#define B2L         (NUM + 19)
#define FLAGS       (NUM + 20)
#define ND          (NUM + 21)              /* significant digits in X */
#define EXPH        (NUM + 22)
#define EXPL        CARDOS_OS_PCODE_COUNT    /* NUM + 23 */
#define F_NEG       0x01
#define F_STICKY    0x02
#define F_POINT     0x04
#define F_SEEN      0x08
#define F_ROUND     0x10
#define F_NOCOUNT   0x20

#define PC_STACK_OVERFLOW   1
#define PC_INVALID_REAL     9

#ifdef CARDOS_IMAGE_C
#define acall   lcall
#define sjmp    ljmp
#endif

        .module floattext
#ifdef CARDOS_IMAGE_C
        .globl  round_x
        .globl  _pcode_fetch
        .globl  float_text_fail
#endif
        .area   FTEXT   (CODE)

#ifndef CARDOS_IMAGE_C
; The entries, at the start of the code (behind the 4 bytes of the header).
ft_strr::
        ljmp    ft_str
ft_valr::
        ljmp    ft_val
#endif

; ---- Helpers -----------------------------------------------------------------------------------
; Clears R2 bytes from R0 up.
ft_clear:
        mov     @r0,#0
        inc     r0
        djnz    r2,ft_clear
        ret

; A := the OR of R2 bytes from R0 up.
ft_or:
        clr     a
1$:     orl     a,@r0
        inc     r0
        djnz    r2,1$
        ret

; The R2 bytes whose last is at R0 := them * R5 + R4; R4 := the byte carried out.
ft_mul:
        mov     a,@r0
        mov     b,r5
        mul     ab
        add     a,r4
        mov     @r0,a
        clr     a
        addc    a,b
        mov     r4,a
        dec     r0
        djnz    r2,ft_mul
        ret

; The R2 bytes from R0 up := them / R5 (at most 16), a nibble at a time; R4 := the remainder.
; (The number text of the ROM divides alike; the block calls nothing in the ROM.)
ft_div:
        mov     r4,#0
1$:     mov     a,@r0
        swap    a
        anl     a,#0x0F
        mov     r3,a
        mov     a,r4
        swap    a
        orl     a,r3
        mov     b,r5
        div     ab
        swap    a
        mov     r3,a
        mov     a,b
        swap    a
        mov     r4,a
        mov     a,@r0
        anl     a,#0x0F
        orl     a,r4
        mov     b,r5
        div     ab
        orl     a,r3
        mov     @r0,a
        mov     r4,b
        inc     r0
        djnz    r2,1$
        ret

; The 4 bytes whose last is at R0, up by one.
ft_inc4:
        mov     r2,#4
        setb    c
1$:     mov     a,@r0
        addc    a,#0
        mov     @r0,a
        dec     r0
        djnz    r2,1$
        ret

; The text character A at R1, which moves on.
ft_emit:
        mov     @r1,a
        inc     r1
        ret

; ---- STRR$ -------------------------------------------------------------------------------------
#ifdef CARDOS_IMAGE_C
        .area   FTEXT2  (CODE)
#endif
; The gate has popped the destination reference into STR_A, STR_A_LEN. Pops the Single and leaves
; its text above the P-code SP for the store: STR_D, STR_D_LEN the destination, STR_A, STR_A_LEN
; the text, STR_B_LEN and STR_MODE 0. Infinity and not-a-number: pcInvalidReal.
ft_str::
        mov     a,PSP
        add     a,#-4
        mov     PSP,a
        mov     r1,a
        mov     a,@r1
        mov     c,acc.7
        mov     f0,c                    ; the sign
        inc     r1
        mov     a,@r1
        rlc     a
        dec     r1
        mov     a,@r1
        rlc     a
        mov     r7,a                    ; E, the exponent field
        cjne    a,#0xFF,1$
        mov     a,#PC_INVALID_REAL
        ret
1$:     mov     r0,#NUM
        mov     r2,#23
        acall   ft_clear
        mov     D10,#0
        mov     STICKY,#0
        inc     r1
        mov     a,@r1
        anl     a,#0x7F
        mov     NUM+20,a
        inc     r1
        mov     a,@r1
        mov     NUM+21,a
        inc     r1
        mov     a,@r1
        mov     NUM+22,a
        mov     a,r7
        jz      2$
        orl     NUM+20,#0x80            ; the hidden bit
        sjmp    3$
2$:     mov     r0,#NUM+20              ; E = 0: zero, or a subnormal, m * 2^-149 as with E = 1
        mov     r2,#3
        acall   ft_or
        jnz     20$
        ljmp    ft_zero_text
20$:    mov     r7,#1
#ifdef CARDOS_IMAGE_C
        ljmp    3$
        .area   FTEXT3  (CODE)
#endif
3$:     mov     a,r7
        add     a,#-150
        jnc     4$
        ; E >= 150: the integer m * 2^(E - 150), at most 128 bits
        mov     r6,a
        acall   ft_shift_num
5$:     mov     r0,#NUM                 ; down to below 10^8 = 0x05F5E100
        mov     r2,#19
        acall   ft_or
        jnz     6$
        clr     c
        mov     a,NUM+22
        subb    a,#0x00
        mov     a,NUM+21
        subb    a,#0xE1
        mov     a,NUM+20
        subb    a,#0xF5
        mov     a,NUM+19
        subb    a,#0x05
        jc      7$
6$:     mov     r0,#NUM
        mov     r2,#23
        mov     r5,#10
        acall   ft_div
        mov     a,r4
        orl     STICKY,a
        inc     D10
        sjmp    5$
7$:     mov     NUM,NUM+19              ; the integer part of the 4.19 form, no fraction
        mov     NUM+1,NUM+20
        mov     NUM+2,NUM+21
        mov     NUM+3,NUM+22
        mov     r0,#NUM+4
        mov     r2,#19
        acall   ft_clear
        sjmp    8$
        ; E < 150: m * 2^(E - 150) in the 4.19 form, whose last bit is 2^-152
4$:     mov     a,r7
        add     a,#2
        mov     r6,a
        acall   ft_shift_num
8$:     clr     c                       ; up to an integer part of 10^7 = 0x00989680 or more
        mov     a,NUM+3
        subb    a,#0x80
        mov     a,NUM+2
        subb    a,#0x96
        mov     a,NUM+1
        subb    a,#0x98
        mov     a,NUM
        subb    a,#0x00
        jnc     9$
        mov     r0,#NUM+22
        mov     r2,#23
        mov     r5,#10
        mov     r4,#0
        acall   ft_mul
        dec     D10
        sjmp    8$
9$:     mov     r0,#NUM+4
#ifdef CARDOS_IMAGE_C
        ljmp    90$
        .area   FTEXT4  (CODE)
90$:
#endif
        mov     r2,#19
        acall   ft_or
        orl     STICKY,a
        ; seven digits: q / 10, rounded on the last digit and the sticky flag
        mov     r0,#NUM
        mov     r2,#4
        mov     r5,#10
        acall   ft_div
        mov     a,r4
        add     a,#-5
        jnc     12$
        jnz     10$
        mov     a,STICKY
        jnz     10$
        mov     a,NUM+3
        jnb     acc.0,12$
10$:    mov     r0,#NUM+3
        acall   ft_inc4
        mov     a,NUM+1                 ; 10^7 becomes 10^6 one decade up
        cjne    a,#0x98,12$
        mov     a,NUM+2
        cjne    a,#0x96,12$
        mov     a,NUM+3
        cjne    a,#0x80,12$
        mov     NUM+1,#0x0F
        mov     NUM+2,#0x42
        mov     NUM+3,#0x40
        inc     D10
12$:    mov     r1,#NUM+16              ; the digits as characters at NUM + 10 .. 16
13$:    mov     r0,#NUM
        mov     r2,#4
        mov     r5,#10
        acall   ft_div
        mov     a,r4
        add     a,#'0'
        mov     @r1,a
        dec     r1
        cjne    r1,#NUM+9,13$
        ; the text from the P-code SP up
        mov     r1,PSP
        jnb     f0,14$
        mov     a,#'-'
        acall   ft_emit
14$:    mov     a,D10
#ifdef CARDOS_IMAGE_C
        ljmp    91$
        .area   FTEXT5  (CODE)
91$:
#endif
        add     a,#7
        mov     r7,a                    ; X, the decimal exponent of the first digit
        mov     r0,#NUM+10
        add     a,#2
        cjne    a,#9,15$
15$:    jc      ft_fixed                ; -2 <= X <= 6
        mov     a,@r0
        acall   ft_emit
        mov     a,#'.'
        acall   ft_emit
        mov     r2,#6
16$:    inc     r0
        mov     a,@r0
        acall   ft_emit
        djnz    r2,16$
        mov     a,#'E'
        acall   ft_emit
        mov     a,r7
        jnb     acc.7,17$
        mov     a,#'-'
        acall   ft_emit
        mov     a,r7
        cpl     a
        inc     a
17$:    mov     b,#10
        div     ab
        jz      18$
        add     a,#'0'
        acall   ft_emit
18$:    mov     a,b
        add     a,#'0'
        acall   ft_emit
        sjmp    ft_text_done

; Fixed point: X < 0 gives "0.", -X - 1 zeros and the digits; else the point follows digit X
; unless it is the last.
ft_fixed:
        mov     a,r7
#ifdef CARDOS_IMAGE_C
        ljmp    90$
        .area   FTEXT6  (CODE)
90$:
#endif
        jnb     acc.7,3$
        mov     a,#'0'
        acall   ft_emit
        mov     a,#'.'
        acall   ft_emit
        mov     a,r7
        cpl     a
        jz      2$
        mov     r2,a
1$:     mov     a,#'0'
        acall   ft_emit
        djnz    r2,1$
2$:     mov     r2,#7
4$:     mov     a,@r0
        inc     r0
        acall   ft_emit
        djnz    r2,4$
        sjmp    ft_text_done
3$:     mov     r2,#0
5$:     mov     a,@r0
        inc     r0
        acall   ft_emit
        mov     a,r2
        cjne    a,#6,6$
        sjmp    ft_text_done
6$:     xrl     a,r7
        jnz     7$
        mov     a,#'.'
        acall   ft_emit
7$:     inc     r2
        sjmp    5$

#ifdef CARDOS_IMAGE_C
        .area   FTEXT7  (CODE)
#endif
ft_zero_text:
        mov     r1,PSP
        mov     a,#'0'
        acall   ft_emit
        mov     a,#'.'
        acall   ft_emit
        mov     r2,#6
1$:     mov     a,#'0'
        acall   ft_emit
        djnz    r2,1$
ft_text_done:
        mov     STR_D,STR_A
        mov     STR_D+1,STR_A+1
        mov     STR_D_LEN,STR_A_LEN
        mov     a,r1
        clr     c
        subb    a,PSP
        mov     STR_A_LEN,a
        mov     STR_A,PSP
        mov     STR_A+1,#0
        clr     a
        mov     STR_B_LEN,a
        mov     STR_MODE,a
        ret

#ifdef CARDOS_IMAGE_C
        .area   FTEXT   (CODE)
#endif
; NUM (23 bytes) shifted left by R6 bits.
ft_shift_num:
        mov     a,r6
        jz      3$
1$:     mov     r0,#NUM+22
        mov     r2,#23
        clr     c
2$:     mov     a,@r0
        rlc     a
        mov     @r0,a
        dec     r0
        djnz    r2,2$
        djnz    r6,1$
3$:     ret

; ---- VALR$ -------------------------------------------------------------------------------------
#ifdef CARDOS_IMAGE_C
        .area   FVAL    (CODE)
#endif
; The gate has popped the string into STR_A, STR_A_LEN. Pushes the Single and the count as a
; Byte; no room for them: pcStackOverflow. (On image C the gate jumps here, and VALR$ goes on
; with the next instruction itself or fails through the gate.)
ft_val::
        mov     a,PSP
        add     a,#5
        jc      1$
        cjne    a,GUARD,2$
2$:     jc      3$
1$:     mov     a,#PC_STACK_OVERFLOW
#ifdef CARDOS_IMAGE_C
        ljmp    float_text_fail
#else
        ret
#endif
3$:     mov     r0,#NUM
        mov     r2,#24
        acall   ft_clear
        mov     dpl,STR_A
        mov     dph,STR_A+1
        mov     r6,#0                   ; characters read
        mov     r7,#0                   ; the count
4$:     acall   ft_peek                 ; white space: blank, TAB, LF, VT, FF, CR
        cjne    a,#' ',5$
        sjmp    6$
5$:     add     a,#-9
        jnc     7$
        add     a,#-5
        jc      7$
6$:     acall   ft_next
        sjmp    4$
7$:
#ifdef CARDOS_IMAGE_C
        ljmp    90$
        .area   FVAL1   (CODE)
90$:
#endif
        acall   ft_peek                 ; a sign: the count stays 0
        cjne    a,#'-',8$
        orl     FLAGS,#F_NEG | F_NOCOUNT
        sjmp    9$
8$:     cjne    a,#'+',10$
        orl     FLAGS,#F_NOCOUNT
9$:     acall   ft_next
10$:    acall   ft_peek                 ; digits and one point
        cjne    a,#'.',11$
        mov     a,FLAGS
        jb      acc.2,ft_mantissa_end
        orl     FLAGS,#F_POINT
        sjmp    17$
11$:    acall   ft_digit
        jnc     ft_mantissa_end
        mov     r5,a
        orl     FLAGS,#F_SEEN
        orl     a,ND
        jz      15$                     ; a leading zero
        mov     a,ND
        cjne    a,#38,12$
12$:    jnc     16$
        inc     ND
        mov     a,r5
        mov     r4,a
        mov     r5,#10
        mov     r0,#NUM+15
        mov     r2,#16
        acall   ft_mul
15$:    mov     a,FLAGS                 ; a digit after the point: one power of ten down
        jnb     acc.2,17$
        mov     r0,#E10L
        acall   ft_dec_word
        sjmp    17$
16$:    mov     a,r5                    ; beyond 38 digits: sticky, a power up before the point
        jz      18$
        orl     FLAGS,#F_STICKY
18$:    mov     a,FLAGS
        jb      acc.2,17$
        mov     r0,#E10L
        acall   ft_inc_word
17$:    acall   ft_next
        sjmp    10$

ft_mantissa_end:
        mov     a,FLAGS
        jb      acc.3,1$
        ljmp    ft_result_zero          ; no number: 0, count 0
1$:
#ifdef CARDOS_IMAGE_C
        ljmp    90$
        .area   FVAL2   (CODE)
90$:
#endif
        mov     a,r6
        mov     r7,a
        acall   ft_peek
        orl     a,#0x20
        cjne    a,#'e',ft_exponent_done
        mov     r7,#0                   ; an exponent counts only with a digit
        acall   ft_next
        acall   ft_peek
        mov     r3,#0
        cjne    a,#'-',2$
        mov     r3,#1
        sjmp    3$
2$:     cjne    a,#'+',4$
        orl     FLAGS,#F_NOCOUNT
3$:     acall   ft_next
4$:     acall   ft_peek
        acall   ft_digit
        jnc     6$
        mov     r4,a
        mov     a,EXPH                  ; large exponents stop growing at 3072
        add     a,#-0x0C
        jc      5$
        mov     r5,#10
        mov     r0,#EXPL
        mov     r2,#2
        acall   ft_mul
5$:     acall   ft_next
        mov     a,r6
        mov     r7,a
        sjmp    4$
6$:     mov     a,r3                    ; E10 := E10 +/- the exponent
        jnz     7$
        mov     a,E10L
        add     a,EXPL
        mov     E10L,a
        mov     a,E10H
        addc    a,EXPH
        mov     E10H,a
        sjmp    ft_exponent_done
7$:     clr     c
        mov     a,E10L
        subb    a,EXPL
        mov     E10L,a
        mov     a,E10H
        subb    a,EXPH
        mov     E10H,a
#ifdef CARDOS_IMAGE_C
ft_exponent_done:
        ljmp    ft_exp_done
        .area   FVAL3   (CODE)
ft_exp_done:
#else
ft_exponent_done:
#endif
        mov     a,FLAGS
        jnb     acc.5,1$
        mov     r7,#0
1$:     mov     r0,#NUM
        mov     r2,#16
        acall   ft_or
        jnz     2$
        ljmp    ft_result_zero
2$:
#ifdef CARDOS_IMAGE_C
        mov     a,E10H
        jnb     acc.7,91$
        ljmp    ft_scale_down
91$:
#else
        mov     a,E10H
        jb      acc.7,ft_scale_down
#endif
        jnz     3$
        mov     a,E10L
        add     a,#-40
        jc      3$                      ; 10^40 and more
        mov     a,E10L
        jz      ft_scaled
        mov     r6,a
4$:     mov     r0,#NUM+15              ; each power: X * 5 and 2^1
        mov     r2,#16
        mov     r5,#5
        mov     r4,#0
        acall   ft_mul
        mov     a,r4
        jnz     3$
        mov     r0,#B2L
        acall   ft_inc_word
        djnz    r6,4$
        sjmp    ft_scaled
3$:     ljmp    ft_result_inf
#ifdef CARDOS_IMAGE_C
ft_scaled:
        ljmp    ft_pack_x
        .area   FVAL4   (CODE)
#endif
ft_scale_down:
        cpl     a                       ; below 10^-84 (38 digits at most): 0
        jnz     7$
        mov     a,E10L
        add     a,#84
        jc      8$
7$:     ljmp    ft_result_zero
8$:     mov     a,E10L
        cpl     a
        inc     a
        mov     r6,a
5$:     acall   ft_normalise            ; each power: X / 5 and 2^-1
        mov     r0,#NUM
        mov     r2,#16
        mov     r5,#5
        acall   ft_div
        mov     a,r4
        jz      6$
        orl     FLAGS,#F_STICKY
6$:     mov     r0,#B2L
        acall   ft_dec_word
        djnz    r6,5$
#ifdef CARDOS_IMAGE_C
        ljmp    ft_pack_x
#else
ft_scaled:
        acall   ft_normalise
        ; t := B2 + 277 = the bits the result keeps below 2^-126 plus 24; below 0 the result is 0
        mov     a,B2L
        add     a,#0x15
        mov     r4,a
        mov     a,B2H
        addc    a,#0x01
        jnb     acc.7,13$
        ljmp    ft_result_zero
13$:    jnz     1$
        mov     a,r4
        add     a,#-24
        jc      1$
        mov     a,r4                    ; a subnormal: t bits, no exponent field
        mov     r5,a
        mov     r3,#0
        sjmp    2$
1$:     mov     a,B2H                   ; normal: 24 bits, the exponent field - 1 = B2 + 253
        jb      acc.7,3$
        orl     a,B2L
        jz      3$
        ljmp    ft_result_inf           ; 2^128 and more
3$:     mov     a,B2L
        add     a,#253
        mov     r3,a
        mov     r5,#24
2$:     mov     a,#128                  ; X shifted right by 128 - kept bits
        clr     c
        subb    a,r5
        mov     r6,a
4$:     mov     a,FLAGS
        jnb     acc.4,5$
        orl     FLAGS,#F_STICKY
5$:     anl     FLAGS,#~F_ROUND
        mov     r0,#NUM
        mov     r2,#16
        clr     c
6$:     mov     a,@r0
        rrc     a
        mov     @r0,a
        inc     r0
        djnz    r2,6$
        jnc     7$
        orl     FLAGS,#F_ROUND
7$:     djnz    r6,4$
        mov     a,FLAGS                 ; round to nearest even
        jnb     acc.4,9$
        jb      acc.1,8$
        mov     a,NUM+15
        jnb     acc.0,9$
8$:     mov     r0,#NUM+15
        acall   ft_inc4
9$:     mov     a,r3                    ; + (exponent field - 1) * 2^23; a carry out of the
        clr     c                       ; mantissa counts in the exponent
        rrc     a
        mov     r4,a
        clr     a
        rrc     a
        add     a,NUM+13
        mov     NUM+13,a
        mov     a,r4
        addc    a,NUM+12
        mov     NUM+12,a
        cjne    a,#0x7F,11$
        mov     a,NUM+13
        jb      acc.7,ft_result_inf
        sjmp    12$
11$:    jnc     ft_result_inf
12$:    mov     r0,#NUM+12
        mov     r2,#4
        acall   ft_or
        jz      ft_push
        sjmp    ft_sign

ft_result_zero:
        clr     a
        mov     NUM+12,a
        mov     NUM+13,a
        mov     NUM+14,a
        mov     NUM+15,a
        sjmp    ft_push
ft_result_inf:
        mov     NUM+12,#0x7F
        mov     NUM+13,#0x80
        mov     NUM+14,#0
        mov     NUM+15,#0
ft_sign:
        mov     a,FLAGS
        jnb     acc.0,ft_push
        orl     NUM+12,#0x80
ft_push:
        mov     r0,PSP
        mov     r1,#NUM+12
        mov     r2,#4
1$:     mov     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        djnz    r2,1$
        mov     a,r7
        mov     @r0,a
        inc     r0
        mov     PSP,r0
        clr     a
        ret
#endif

#ifdef CARDOS_IMAGE_C
; The Single arithmetic rounds and packs (round_x): the top 64 bits of X, with the bits below and
; the sticky flag kept in its last byte, are its unpacked X of 2^(B2 + 127) (exponent word B2 +
; 0x1FE, above 0 for every value down to 10^-84); it rounds to nearest even, subnormals kept, and
; gives infinity beyond the range.
        .area   FVAL5   (CODE)
ft_pack_x:
        acall   ft_normalise
        mov     a,FLAGS
        anl     a,#F_STICKY
        orl     NUM+7,a
        mov     r0,#NUM+8
        mov     r2,#8
        acall   ft_or
        orl     NUM+7,a
        mov     a,B2L
        add     a,#0xFE
        mov     r4,a
        mov     a,B2H
        addc    a,#0x01
        mov     r5,a
        sjmp    ft_pack

; The mantissa 0 gives +0, an exponent word beyond the range infinity with the sign.
        .area   FVAL9   (CODE)
ft_result_zero:
        mov     r0,#NUM
        mov     r2,#8
        acall   ft_clear
        sjmp    ft_pack
ft_result_inf:
        mov     NUM,#0x80
        mov     r5,#0x7F
        sjmp    ft_pack

; R5, R4 the exponent word, NUM the top 8 bytes of the mantissa. Pushes the Single and the count.
        .area   FVAL8   (CODE)
ft_pack:
        mov     r0,#NUM+7               ; up by 5 bytes to the mantissa of X, from its top down
        mov     r1,#XM+7
        mov     r2,#8
1$:     mov     a,@r0
        mov     @r1,a
        dec     r0
        dec     r1
        djnz    r2,1$
        mov     XE,r5
        mov     XE+1,r4
        mov     a,FLAGS
        rrc     a
        mov     b.0,c                   ; the sign
        mov     a,PSP                   ; the count above the Single
        add     a,#4
        mov     PSP,a
        mov     r0,a
        mov     a,r7
        mov     @r0,a
        lcall   round_x
        inc     PSP
        ljmp    _pcode_fetch

        .area   FVAL6   (CODE)
#endif
; X (16 bytes) shifted left up to its top bit, B2 counting down.
ft_normalise:
        mov     a,NUM
        jb      acc.7,2$
        mov     r0,#NUM+15
        mov     r2,#16
        clr     c
1$:     mov     a,@r0
        rlc     a
        mov     @r0,a
        dec     r0
        djnz    r2,1$
        mov     r0,#B2L
        acall   ft_dec_word
        sjmp    ft_normalise
2$:     ret

; The big-endian word whose low byte is at R0, up or down by one.
ft_inc_word:
        inc     @r0
        mov     a,@r0
        jnz     1$
        dec     r0
        inc     @r0
1$:     ret
ft_dec_word:
        mov     a,@r0
        dec     @r0
        jnz     1$
        dec     r0
        dec     @r0
1$:     ret

#ifdef CARDOS_IMAGE_C
        .area   FVAL7   (CODE)
#endif
; A := the character at DPTR, or 0 at the end of the text; a zero byte ends it too.
ft_peek:
        mov     a,r6
        xrl     a,STR_A_LEN
        jz      1$
        movx    a,@dptr
1$:     ret
ft_next:
        inc     r6
        inc     dptr
        ret

; The character A as a decimal digit: C set and A its value, else C clear.
ft_digit:
        add     a,#-'0'
        jnc     1$
        cjne    a,#10,1$
1$:     ret
