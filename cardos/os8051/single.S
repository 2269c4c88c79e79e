; Single arithmetic of the P-code interpreter (opcodes 0x71-0x7C): IEEE 754 single precision,
; round to nearest even, subnormals kept. One unpack, one normalise-round-pack, one multiply
; (shift and add), one divide (restoring), one square root (bit by bit).
;
; An unpacked number is EW (a big-endian word: the exponent field + 0x100, 0 for zero) and a
; mantissa of 8 bytes whose top bit is set unless the number is zero:
;     value = M / 2^63 * 2^(EW - 0x100 - 127)   (taking the 8 bytes as one 64-bit integer)
; X (the left operand and the result) and Y (the right operand) lie in the interpreter work
; bytes; the sign of X is B.0, the sign of Y B.1. A zero result is always +0; a result too large
; becomes infinity, which the next instruction that reads it refuses (pcInvalidReal).
;
; Entered from the dispatch with A = 2 * opcode; handlers end by jumping to the fetch or fail
; through pcode_error (the one-byte instruction).
#include "cardos/CardOsLayout.h"

#define PSP     CARDOS_OS_REG_SP
#define XE      CARDOS_OS_STR_D          /* 0x2C, 10 bytes: EW then the mantissa */
#define XM      (XE + 2)
#define XL      (XE + 6)                /* the low half of the mantissa of X */
#define YE      (XE + 10)               /* 0x36, 6 bytes: EW and the top half of the mantissa */
#define YM      (YE + 2)
#define WK      CARDOS_OS_PCODE_WORK     /* 0x3C: the low half of Y; the multiplicand; the root */
#define COUNT   CARDOS_OS_PCODE_COUNT

#define PC_INVALID_REAL     9
#define PC_OVERFLOW         10
#define PC_NEGATIVE_SQRT    11

        .module single
        .globl  _pcode_fetch
        .globl  _pcode_error, divide_by_zero
        .globl  c_compl
        .globl  c_cvtlw
        .globl  widen
        .globl  overflow_check
        .globl  copy

.macro FAIL code
        mov     dpl,#code
        ljmp    _pcode_error
.endm

        .area   OSLOW   (CODE)
single_op::
        add     a,#-(2 * 0x71)
        mov     r2,a
        rr      a
        add     a,r2
        mov     dptr,#single_table
        jmp     @a+dptr
; Three bytes an entry (the index times 3): each stays a long jump.
single_table:
        ljmp    s_compr         ; long: 71 COMPR
        ljmp    s_cvtwr         ; long: 72 CVTWR
        ljmp    s_cvtrw         ; long: 73 CVTRW
        ljmp    s_cvtlr         ; long: 74 CVTLR
        ljmp    s_cvtrl         ; long: 75 CVTRL
        ljmp    s_addr          ; long: 76 ADDR
        ljmp    s_subr          ; long: 77 SUBR
        ljmp    s_mulr          ; long: 78 MULR
        ljmp    s_divr          ; long: 79 DIVR
        ljmp    s_negr          ; long: 7A NEGR
        ljmp    s_absr          ; long: 7B ABSR
        ljmp    s_sqrtr         ; long: 7C SQRTR

; ---- Multi-byte helpers over internal RAM -----------------------------------------------------
; The whole mantissa of X, or the top half of X, one place up with 0 shifted in.
shl_x:
        mov     r0,#XL+3
        mov     r2,#8
        sjmp    shl_0
shl_xm:
        mov     r0,#XM+3
        mov     r2,#4
shl_0:
        clr     c
; R0 = the low (last) byte, R2 = the byte count, C = the bit shifted in; C := the bit out.
shl:
        mov     a,@r0
        rlc     a
        mov     @r0,a
        dec     r0
        djnz    r2,shl
        ret
; The top half of the mantissa of X one place down, C shifted in; C := the bit out.
shr_xm:
        mov     r0,#XM
        mov     r2,#4
; R0 = the high (first) byte, R2 = the count, C = the bit shifted in; C := the bit out.
shr:
        mov     a,@r0
        rrc     a
        mov     @r0,a
        inc     r0
        djnz    r2,shr
        ret
; @R0 += @R1 with carry C, R0/R1 = the low bytes, R2 = the count; C := the carry out.
addm:
        mov     a,@r0
        addc    a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,addm
        ret
; @R0 -= @R1 with borrow C; C := the borrow out.
subm:
        mov     a,@r0
        subb    a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,subm
        ret
; Adds C into R2 bytes, R0 = the low byte; C := the carry out.
carry_up:
        mov     a,@r0
        addc    a,#0
        mov     @r0,a
        dec     r0
        djnz    r2,carry_up
        ret
; Clears R2 bytes from R0 up.
clear:
        mov     @r0,#0
        inc     r0
        djnz    r2,clear
        ret

; The EW word at R1 (its high byte) up or down by one. Keep R1.
inc_e:
        inc     r1
        inc     @r1
        mov     a,@r1
        dec     r1
        jnz     1$
        inc     @r1
1$:     ret
dec_e:
        inc     r1
        mov     a,@r1
        dec     @r1
        dec     r1
        jnz     1$
        dec     @r1
1$:     ret

; ---- Unpack, normalise, round and pack -------------------------------------------------------
; R0 = the first byte of a Single, R1 = the place of its unpacked form (X or Y): EW, the
; mantissa with the hidden bit, normalised; infinity and not-a-number fail with pcInvalidReal.
; C := the sign.
unpack:
        mov     a,@r0
        mov     r2,a
        inc     r0
        mov     a,@r0
        mov     r3,a
        rlc     a
        mov     a,r2
        rlc     a                       ; A = the exponent field, C = the sign
        mov     f0,c
        cjne    a,#0xFF,1$
        FAIL    PC_INVALID_REAL
1$:     mov     @r1,#1
        inc     r1
        xch     a,r3
        orl     a,#0x80                 ; the hidden bit
        cjne    r3,#0,2$
        anl     a,#0x7F                 ; zero or subnormal: no hidden bit, exponent 1
        inc     r3
2$:     xch     a,r3
        mov     @r1,a
        inc     r1
        mov     a,r3
        mov     @r1,a
        inc     r1
        inc     r0
        mov     a,@r0
        mov     @r1,a
        inc     r1
        inc     r0
        mov     a,@r0
        mov     @r1,a
        inc     r1
        mov     a,r1
        mov     r0,a
        mov     r2,#5
        lcall   clear
        mov     a,r1
        add     a,#-5
        mov     r1,a
        lcall   norm
        mov     c,f0
        ret

; Normalises the unpacked number at R1: its mantissa moves up until the top bit is set, EW
; dropping by one per place; a zero mantissa gets EW 0. Keeps R1.
norm:
        mov     a,r1
        add     a,#2
        mov     r0,a
        mov     r2,#8
        clr     a
1$:     orl     a,@r0
        inc     r0
        djnz    r2,1$
        jnz     2$
        mov     @r1,a                   ; EW := 0
        inc     r1
        mov     @r1,a
        dec     r1
        ret
2$:     mov     a,r1
        add     a,#2
        mov     r0,a
        mov     a,@r0
        jb      acc.7,3$
        mov     a,r1
        add     a,#9
        mov     r0,a
        mov     r2,#8
        clr     c
        lcall   shl
        lcall   dec_e
        sjmp    2$
3$:     ret

; Shifts the 4-byte mantissa top at R1 right by R3 places (1..255); the bits shifted out are
; kept as bit 0 of its last byte, so that rounding still sees them.
shr_sticky:
        mov     r4,#0
1$:     mov     a,r1
        mov     r0,a
        mov     r2,#4
        clr     c
        lcall   shr
        jnc     2$
        mov     r4,#1
2$:     djnz    r3,1$
        mov     a,r1
        add     a,#3
        mov     r0,a
        mov     a,r4
        orl     a,@r0
        mov     @r0,a
        ret

; (A, R3) := 16-bit limit - EW of X, clipped to 0..40 shift places; C set when EW is above the
; limit. The high byte of the limit is in R4, its low byte in R3.
shift_count:
        clr     c
        mov     a,r3
        subb    a,XE+1
        mov     r3,a
        mov     a,r4
        subb    a,XE
        jc      2$
        jnz     1$
        mov     a,r3
        add     a,#-41
        jnc     2$
1$:     mov     r3,#40
        clr     c
2$:     ret

; The top half of the mantissa of X := the 4 bytes from R1 up, its low half := 0.
x_from:
        mov     r0,#XM
        mov     r2,#4
        lcall   copy
        mov     r2,#4                   ; R0 is XL now
        ljmp    clear
; R0, R1 := the low bytes of the mantissa tops of X and Y, R2 := 4, C := 0.
xy_tops:
        mov     r0,#XM+3
        mov     r1,#YM+3
        mov     r2,#4
        clr     c
        ret

; Rounds X (sign B.0) to a Single into the top 4 stack bytes and goes on with the next
; instruction.
store_x:
        lcall   round_x
        ljmp    _pcode_fetch
; The same, returning to the caller (R7 kept).
round_x::
        mov     r1,#XE
        lcall   norm
        mov     a,XL                    ; the low half is kept as a sticky bit
        orl     a,XL+1
        orl     a,XL+2
        orl     a,XL+3
        jz      1$
        orl     XM+3,#1
        ; subnormal: EW below 0x101 shifts right to exponent 1 (zero: EW 0 and no bits)
1$:
        mov     r4,#0x01
        mov     r3,#0x01
        lcall   shift_count
        jc      2$
        mov     a,r3
        jz      2$
        mov     r1,#XM
        lcall   shr_sticky
        mov     XE,#1
        mov     XE+1,#1
        ; round to nearest even: up when the byte below is above one half, or one half and the
        ; last bit is set
2$:     mov     a,XM+2
        rrc     a
        mov     a,XM+3
        addc    a,#0x7F
        mov     r0,#XM+2
        mov     r2,#3
        lcall   carry_up
        jnc     4$
        mov     XM,#0x80
        mov     r1,#XE
        lcall   inc_e
        ; a subnormal that rounded away is +0
4$:     mov     a,XM
        orl     a,XM+1
        orl     a,XM+2
        jz      s_zero
        ; exponent field - 1 = EW - 0x101 (0..253), else infinity
        mov     a,XE+1
        clr     c
        subb    a,#1
        mov     r3,a
        mov     a,XE
        subb    a,#1
        jnz     s_infinity
        cjne    r3,#254,5$
5$:     jnc     s_infinity
        mov     a,r3
        clr     c
        rrc     a
        mov     r3,a
        clr     a
        rrc     a
        add     a,XM                    ; the hidden bit carries into the exponent
        mov     r4,a
        clr     a
        addc    a,r3
        mov     r3,a
        mov     r5,XM+1
        mov     r6,XM+2
        sjmp    store_r3
s_infinity:
        mov     r3,#0x7F
        mov     r4,#0x80
        mov     r5,#0
        mov     r6,#0
store_r3:
        mov     a,r3
        mov     c,b.0
        mov     acc.7,c
        mov     r3,a
store_bytes:
        lcall   top_single
        mov     r1,#3
        mov     r2,#4
        ljmp    copy
s_zero:
        clr     a
        mov     r3,a
        mov     r4,a
        mov     r5,a
        mov     r6,a
        sjmp    store_bytes

; Unpacks the right operand into Y and the left into X; SP drops by 4 (the result takes the place
; of the left operand).
two_singles:
        lcall   top_single
        mov     r1,#YE
        lcall   unpack
        mov     b.1,c
        mov     a,PSP
        add     a,#-4
        mov     PSP,a
; The top Single into X (sign B.0).
one_single:
        lcall   top_single
        mov     r1,#XE
        lcall   unpack
        mov     b.0,c
        ret
; R0 and A := the address of the top Single.
top_single:
        mov     a,PSP
        add     a,#-4
        mov     r0,a
        ret

; ---- Addition and subtraction -----------------------------------------------------------------
s_subr:
        lcall   two_singles
        cpl     b.1
        sjmp    add_common
s_addr:
        lcall   two_singles
add_common:
        ; the larger magnitude into X
        mov     r0,#XE
        mov     r1,#YE
        mov     r2,#6
1$:     mov     a,@r1
        clr     c
        subb    a,@r0
        jnz     2$
        inc     r0
        inc     r1
        djnz    r2,1$
2$:     jc      4$
        mov     r0,#XE
        mov     r1,#YE
        mov     r2,#6
3$:     mov     a,@r0
        xch     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        djnz    r2,3$
        mov     a,b
        rrc     a
        mov     b.1,c
        rrc     a
        mov     b.0,c
        ; Y shifted right by the difference of the exponents
4$:     mov     r4,YE
        mov     r3,YE+1
        ; shift_count computes limit - EW(X); here the count is EW(X) - EW(Y)
        clr     c
        mov     a,XE+1
        subb    a,r3
        mov     r3,a
        mov     a,XE
        subb    a,r4
        jnz     5$
        mov     a,r3
        jz      7$
        cjne    a,#41,6$
6$:     jc      8$
5$:     mov     r3,#40
8$:     mov     r1,#YM
        lcall   shr_sticky
7$:     lcall   xy_tops
        mov     c,b.0
        jnb     b.1,9$
        cpl     c
9$:     jc      11$
        lcall   addm
        jnc     10$
        ; a carry: one place right, the bit shifted out kept as sticky
        lcall   shr_xm
        jnc     12$
        orl     XM+3,#1
12$:    mov     r1,#XE
        lcall   inc_e
        sjmp    10$
11$:    clr     c
        lcall   subm
10$:    ljmp    store_x

; ---- Multiplication: 24 x 24 bits by shift and add into the mantissa of X ---------------------------
s_mulr:
        lcall   two_singles
        lcall   product_sign
        ; EW := EW(X) + EW(Y) - 0x17E
        mov     a,XE+1
        add     a,YE+1
        mov     r3,a
        mov     a,XE
        addc    a,YE
        mov     r4,a
        mov     a,r3
        clr     c
        subb    a,#0x7E
        mov     XE+1,a
        mov     a,r4
        subb    a,#0x01
        mov     XE,a
        mov     WK,#0                   ; multiplicand: the 24 mantissa bits of X
        mov     WK+1,XM
        mov     WK+2,XM+1
        mov     WK+3,XM+2
        mov     r0,#XM
        mov     r2,#8
        lcall   clear
        mov     COUNT,#24
1$:     lcall   shl_x
        mov     r0,#YM+3
        mov     r2,#4
        clr     c
        lcall   shl
        jnc     2$
        mov     r0,#XL+1
        mov     r1,#WK+3
        mov     r2,#4
        clr     c
        lcall   addm
        mov     r0,#XM+1
        mov     r2,#2
        lcall   carry_up
2$:     djnz    COUNT,1$
        ljmp    store_x

; ---- Division: 32 quotient bits into the low half of X, the remainder in its top half ---------------
s_divr:
        lcall   two_singles
        mov     a,YE
        orl     a,YE+1
        jnz     1$
        ljmp    divide_by_zero
1$:     lcall   product_sign
        ; EW := EW(X) - EW(Y) + 0x17F
        clr     c
        mov     a,XE+1
        subb    a,YE+1
        mov     r3,a
        mov     a,XE
        subb    a,YE
        mov     r4,a
        mov     a,r3
        add     a,#0x7F
        mov     XE+1,a
        mov     a,r4
        addc    a,#0x01
        mov     XE,a
        clr     b.2                     ; bit 32 of the remainder
        mov     COUNT,#32
2$:     lcall   xy_tops
        lcall   subm
        jnc     3$
        jb      b.2,3$
        lcall   xy_tops
        lcall   addm
        clr     c
        sjmp    4$
3$:     setb    c
4$:     mov     r0,#XL+3
        mov     r2,#4
        lcall   shl
        lcall   shl_xm
        mov     b.2,c
        djnz    COUNT,2$
        ; a remainder left is a sticky bit below the quotient
        mov     a,XM
        orl     a,XM+1
        orl     a,XM+2
        orl     a,XM+3
        mov     c,b.2
        jnz     5$
        jnc     6$
5$:     orl     XL+3,#1
6$:     mov     r1,#XL
        lcall   x_from
        ljmp    store_x

; ---- Sign, comparison ----------------------------------------------------------------------------
; NEGR: packed again with the other sign, so that -0 and 0 both give 0.
s_negr:
        lcall   one_single
        cpl     b.0
        ljmp    store_x

s_absr:
        lcall   top_single
        mov     a,@r0
        anl     a,#0x7F
        mov     @r0,a
        ljmp    _pcode_fetch

; COMPR compares the raw bits as Longs (COMPL) after -0 became 0 in both operands; when both are
; negative the larger pattern is the smaller number, so the operands change places first.
s_compr:
        lcall   top_single
        lcall   minus_zero
        mov     r1,a
        mov     a,PSP
        add     a,#-8
        lcall   minus_zero
        mov     r0,a
        mov     a,@r0
        anl     a,@r1
        jnb     acc.7,2$
        mov     r2,#4
1$:     mov     a,@r0
        xch     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        djnz    r2,1$
2$:     ljmp    c_compl
; A = the address of a Single: 0x80000000 becomes 0. Keeps A.
minus_zero:
        mov     r0,a
        mov     r2,a
        inc     r0
        mov     a,@r0
        inc     r0
        orl     a,@r0
        inc     r0
        orl     a,@r0
        jnz     1$
        mov     a,r2
        mov     r0,a
        cjne    @r0,#0x80,1$
        mov     @r0,#0
1$:     mov     a,r2
        ret

; ---- Conversions -------------------------------------------------------------------------------
; The top Single becomes a Long: the magnitude truncated, plus one when the fraction is more
; than one half (2.5 gives 2), its low 32 bits negated for a negative Single; beyond the Long
; range that wrapped value stands and overflow_check follows (F0 notes the overflow).
to_long:
        lcall   one_single
        clr     f0
        mov     r4,#0x01
        mov     r3,#0x9E                ; EW of 2^31: the mantissa top is the integer itself
        lcall   shift_count
        jc      long_big
        mov     r5,#0                   ; the last bit shifted out
        mov     r6,#0                   ; any bit before it
        mov     a,r3
        jz      2$
1$:     mov     a,r5
        orl     a,r6
        mov     r6,a
        clr     c
        lcall   shr_xm
        clr     a
        rlc     a
        mov     r5,a
        djnz    r3,1$
2$:     mov     a,r5
        anl     a,r6
        rrc     a
        mov     r0,#XM+3
        mov     r2,#4
        lcall   carry_up
        jc      long_overflow
        mov     a,XM                    ; below 2^31, or exactly 2^31 and negative
        jnb     acc.7,long_store
        jnb     b.0,long_overflow
        xrl     a,#0x80
        orl     a,XM+1
        orl     a,XM+2
        orl     a,XM+3
        jnz     long_overflow
long_store:
        mov     a,PSP
        dec     a
        mov     r0,a
        mov     r1,#XM+3
        mov     r2,#4
        clr     c
5$:     mov     a,@r1
        jnb     b.0,6$
        mov     r4,a
        clr     a
        subb    a,r4
6$:     mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,5$
        jb      f0,7$
        ret
7$:     ljmp    overflow_check
; A Single of 2^32 or more: the integer is the mantissa moved up by EW - EW(2^31) places (R3 is
; minus that count), of which the low 32 bits stay.
long_big:
        lcall   shl_xm
        inc     r3
        cjne    r3,#0,long_big
long_overflow:
        setb    f0
        sjmp    long_store


        .area   OSHIGH  (CODE)
; ---- Square root: 32 root bits of the mantissa times 2^31 or 2^32 ------------------------------
; The remainder lies in R3-R7 (5 bytes, internal RAM 3-7), the trial value in YE+1..YM+3, the
; root in WK.
s_sqrtr:
        lcall   one_single
        mov     a,XE
        orl     a,XE+1
        jnz     0$
        ljmp    sqrt_done               ; either zero: 0
0$:     jnb     b.0,1$
        FAIL    PC_NEGATIVE_SQRT
1$:     mov     a,XE+1
        mov     r3,#32
        jnb     acc.0,2$
        dec     r3
        mov     r0,#XM                  ; odd exponent: the radicand is M * 2^31
        mov     r2,#8
        clr     c
        lcall   shr
        mov     a,XE+1
        ; EW := (EW - 31 or 32) / 2 + 0xCF
2$:     clr     c
        subb    a,r3
        mov     r3,a
        mov     a,XE
        subb    a,#0
        clr     c
        rrc     a
        mov     XE,a
        mov     a,r3
        rrc     a
        add     a,#0xCF
        mov     XE+1,a
        clr     a
        addc    a,XE
        mov     XE,a
        mov     r0,#3
        mov     r2,#5
        lcall   clear
        mov     r0,#WK
        mov     r2,#4
        lcall   clear
        mov     COUNT,#32
3$:     lcall   sqrt_shift
        lcall   sqrt_shift
        ; trial := root * 4 + 1
        mov     YE+1,#0
        mov     r0,#YM
        mov     r1,#WK
        mov     r2,#4
        lcall   copy
        clr     c
        lcall   trial_shl
        setb    c
        lcall   trial_shl
        lcall   remainder_trial
        lcall   subm
        jnc     4$
        lcall   remainder_trial
        lcall   addm
        clr     c
        sjmp    5$
4$:     setb    c
5$:     mov     r0,#WK+3
        mov     r2,#4
        lcall   shl
        djnz    COUNT,3$
        mov     r1,#WK
        lcall   x_from
        mov     a,r3                    ; a remainder left is a sticky bit
        orl     a,r4
        orl     a,r5
        orl     a,r6
        orl     a,r7
        jz      sqrt_done
        orl     XM+3,#1
sqrt_done:
        clr     b.0
        ljmp    store_x
; The trial value one place up, C shifted in.
trial_shl:
        mov     r0,#YM+3
        mov     r2,#5
        ljmp    shl
; R0, R1 := the low bytes of the remainder and the trial value, R2 := 5, C := 0.
remainder_trial:
        mov     r0,#7
        mov     r1,#YM+3
        mov     r2,#5
        clr     c
        ret
; Remainder:radicand one place up.
sqrt_shift:
        lcall   shl_x
        mov     r0,#7
        mov     r2,#5
        ljmp    shl


        .area   OSCODE  (CODE)
s_cvtrl:
        lcall   to_long
        ljmp    _pcode_fetch
s_cvtrw:
        lcall   to_long
        ljmp    c_cvtlw

; B.0 := the sign of a product or quotient.
product_sign:
        mov     c,b.1
        jnb     b.0,1$
        cpl     c
1$:     mov     b.0,c
        ret

; CVTWR: the Integer widened to a Long, then as CVTLR.
s_cvtwr:
        lcall   widen
; CVTLR: the magnitude of the Long as the mantissa of 2^31, rounded by store_x.
s_cvtlr:
        mov     a,PSP
        add     a,#-4
        mov     r1,a
        mov     a,@r1
        rlc     a
        mov     b.0,c
        lcall   x_from
        jnb     b.0,4$
        mov     r0,#XM+3
        mov     r2,#4
        clr     c
3$:     clr     a
        subb    a,@r0
        mov     @r0,a
        dec     r0
        djnz    r2,3$
4$:     mov     XE,#0x01
        mov     XE+1,#0x9E
        ljmp    store_x

