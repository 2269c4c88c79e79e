; STRR$ and VALR$: the gate to the text of Singles, whose code the compiler places in the EEPROM
; of the programs that use it on images A and B (floattext.S); image C carries it in its ROM,
; image T in its OTP code, image P in its code bank.
; The gate checks the header of the block against the check value and length of the code this
; ROM was built with (floattext_check.h, generated from the assembled block), so that other bytes
; at that place never run; a missing or foreign block is pcNotImplemented. It pops the operands,
; calls the block and stores the text of STRR$.
#include "cardos/CardOsLayout.h"
#include "floattext_check.h"

#define PC_NOT_IMPLEMENTED  3

        .module floatgate
        .globl  _pop_ref
        .globl  _pop_string
        .globl  _store_string
        .globl  _pcode_fetch
        .globl  pcode_fail

#ifdef CARDOS_IMAGE_C
; Image C carries the text of Singles in its ROM (the compiler places no code block for its
; models): no header to check. VALR$ goes on with the next instruction itself, or fails here.
        .globl  ft_str
        .globl  ft_val

        .area   FETCH   (CODE)
; From the dispatch, with A = 2 * opcode.
op_float_text::
        cjne    a,#2 * 0x7D,1$
        lcall   _pop_ref
        lcall   ft_str
        jnz     float_text_fail
        lcall   _store_string
        ljmp    _pcode_fetch
1$:     lcall   _pop_string
        ljmp    ft_val
float_text_fail::
        mov     r7,#1
        ljmp    pcode_fail
#else
#if defined(CARDOS_IMAGE_T) || defined(CARDOS_IMAGE_P)
; Image T links the text of Singles into its OTP code below 0xC000, image P into its code bank
; (the compiler places no code block for their configurations): no header to check.
        .globl  ft_strr
        .globl  ft_valr
#else
; The entries of the block, linked for their place in EEPROM.
ft_strr = CARDOS_OS_FLOAT_TEXT_CODE
ft_valr = CARDOS_OS_FLOAT_TEXT_CODE + 3
#endif

        .area   FETCH   (CODE)
; From the dispatch, with A = 2 * opcode.
op_float_text::
        ljmp    float_text

        .area   OSCODE  (CODE)
float_text:
        mov     r3,a
#if !defined(CARDOS_IMAGE_T) && !defined(CARDOS_IMAGE_P)
        mov     dptr,#CARDOS_OS_FLOAT_TEXT
        movx    a,@dptr
        cjne    a,#FLOAT_TEXT_CHECK_HIGH,2$
        inc     dptr
        movx    a,@dptr
        cjne    a,#FLOAT_TEXT_CHECK_LOW,2$
        inc     dptr
        movx    a,@dptr
        cjne    a,#FLOAT_TEXT_LENGTH_HIGH,2$
        inc     dptr
        movx    a,@dptr
        cjne    a,#FLOAT_TEXT_LENGTH_LOW,2$
#endif
        cjne    r3,#2 * 0x7D,1$
        lcall   _pop_ref
        lcall   ft_strr
        jnz     3$
        lcall   _store_string
        ljmp    _pcode_fetch
1$:     lcall   _pop_string
        lcall   ft_valr
        jnz     3$
        ljmp    _pcode_fetch
2$:     mov     a,#PC_NOT_IMPLEMENTED
3$:     mov     r7,#1
        ljmp    pcode_fail
#endif
