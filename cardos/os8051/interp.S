; The card P-code interpreter. The fetch loop and the frequent instructions lie in the FETCH area
; at the fixed fetch address (one 2 KB block, so the dispatch table and the handlers use AJMP);
; the rarer instructions (long multiplication and division, EEPROM stores, data blocks) follow
; in OSCODE.
;
; Every image runs this interpreter. Where a handler or routine of the Lumet card differs
; wholesale, its version is a part of interp_lumet.inc, which the Lumet build includes at the
; same place (LUMET_PART_<name>); smaller differences are conditionals here. Each entry of the
; dispatch tables jumps to the handler named for its instruction (op_ and the mnemonic in lower
; case, or a shared handler), which the build checks against the instruction table.
;
; Registers: the P-code PC (big-endian word), FP and SP live in RAM at their fixed addresses and
; are current whenever the chip stands at _pcode_fetch. The PC register is advanced past the
; opcode at the fetch and past each operand as a handler reads it; a handler that fails passes
; the number of bytes it has read in R7, so that the PC register is set back to the failing
; instruction. Scratch: R0-R7, B, DPTR and the bytes CARDOS_OS_PCODE_WORK..CARDOS_OS_RUN_HWSP;
; nothing above the P-code SP is ever touched.
;
; Stack values are big-endian; SP is the address one past the top byte. A push fails with
; pcStackOverflow when it would reach past CARDOS_OS_STACK_GUARD - 1 (the first byte of the
; the program RAM data).
#include "cardos/CardOsLayout.h"

#define PCH     CARDOS_OS_REG_PC
#define PCL     (CARDOS_OS_REG_PC + 1)
#define PFP     CARDOS_OS_REG_FP
#define PSP     CARDOS_OS_REG_SP
#define GUARD   CARDOS_OS_STACK_GUARD
#define HWSP    CARDOS_OS_RUN_HWSP
#define WORK    CARDOS_OS_PCODE_WORK
#define COUNT   CARDOS_OS_PCODE_COUNT
#define SIGNS   CARDOS_OS_PCODE_SIGNS
#define EEEND   CARDOS_OS_EEPROM_END_HIGH
#define ERRCODE CARDOS_OS_SV_PCODEERROR

#define PC_STACK_OVERFLOW   1
#define PC_DIVIDE_BY_ZERO   2
#define PC_NOT_IMPLEMENTED  3
#define PC_RETURN_WITHOUT_GOSUB 6
#define PC_BAD_SUBSCRIPT    7
#define PC_OVERFLOW         10
#define PC_DIMENSION_ERROR  12
#define PC_DELETED_ARRAY    17
#define PC_INVALID_ADDRESS  23

        .module interp
        .globl  _pcode_run, _sys_rand, _sys_call
#ifdef CARDOS_IMAGE_M
        .globl  _mrun_running, _mrun_data_address, _mrun_enter, _mrun_leave, _mrun_rdata, _mrun_fetch
        .globl  _mrun_wide, _mrun_unpack
        .globl  pcode_stop
#endif
#ifndef CARDOS_IMAGE_L
        .globl  _fs_call_end
#else
        .globl  check_address           ; (also the range check of heap.S)
        .globl  check_sp                ; (also the stack checks of SYSTEM and RAND)
#endif

; A := the next code byte; the PC register moves past it.
.macro OPERAND
        mov     dph,PCH
        mov     dpl,PCL
        clr     a
        movc    a,@a+dptr
        inc     dptr
        mov     PCH,dph
        mov     PCL,dpl
.endm

; Fails with `code` after `len` bytes of the instruction were read.
#ifdef CARDOS_IMAGE_L
; Its users on the Lumet card lie in FETCH and have read one byte.
.macro FAIL len, code
        .ifne   len - 1
        .error  1
        .endif
        mov     a,#code
        ajmp    fail_one
.endm
#else
.macro FAIL len, code
        mov     r7,#len
        mov     a,#code
        ljmp    pcode_fail
.endm
#endif

#ifdef CARDOS_IMAGE_L
; The run flags lie in the bit-addressable RAM on the Lumet card: their bits are set, cleared and
; tested one by one.
#if CARDOS_OS_RUN_FLAGS < 0x20 || CARDOS_OS_RUN_FLAGS > 0x2F
#error "the run flags must be bit-addressable"
#endif
#define RUN_FAILED_BIT      ((CARDOS_OS_RUN_FLAGS - 0x20) * 8 + 2)
#define RUN_NO_OVCHECK_BIT  ((CARDOS_OS_RUN_FLAGS - 0x20) * 8 + 4)
#endif

#ifdef CARDOS_IMAGE_L
; Handlers that lie in FETCH on the Lumet card (below): optab reaches them without a stub.
#define op_compl    c_compl
#define op_cvtcw    c_cvtcw
#define op_cvtwc    c_cvtwc
#define op_cvtwl    c_cvtwl
#define op_cvtlw    c_cvtlw
#define op_addsp    c_addsp
#define op_pue      c_pue
#define op_puin     c_puin
#define op_poe      c_poe
#define op_poin     c_poin
#define op_data     c_data
#define op_array    c_array
#define op_chkdim   c_chkdim
#define op_bound    c_bound
#define op_exit     pcode_stop
#endif

; Calls and jumps between the handlers and the code they share: short on the Lumet card, where
; all but the multiplication and division lie in FETCH (its s51 run link is not relaxed).
#ifdef CARDOS_IMAGE_L
#define NEAR_CALL   acall
#define NEAR_JMP    ajmp
#else
#define NEAR_CALL   lcall
#define NEAR_JMP    ljmp
#endif

; The operand byte of a rarer instruction. The Lumet card reads it through one shared copy of
; OPERAND (code_byte: 24 chip cycles more a byte, ACALL and RET), the others in line.
#ifdef CARDOS_IMAGE_L
#define OPERAND_RARE    acall   code_byte
#else
#define OPERAND_RARE    OPERAND
#endif

; The call of a string routine through str_table, which lies in OSHIGH on the Lumet card.
#ifdef CARDOS_IMAGE_L
#define STR_CALL    lcall   str_call
#else
#define STR_CALL    acall   str_call
#endif

; Back to the fetch for the next instruction. On image C the fetch stands in another 2 KB block
; than the instruction handlers.
#ifdef CARDOS_IMAGE_C
#define TO_FETCH    ljmp    _pcode_fetch
#else
#define TO_FETCH    ajmp    _pcode_fetch
#endif

; A = the new SP: fails with pcStackOverflow (R7 = bytes read) when it passes the guard. For the
; handlers in the 2 KB block of sp_overflow.
.macro CHECKSP ?l1, ?l2
        cjne    a,GUARD,l1
l1:     jc      l2
        ajmp    sp_overflow
l2:
.endm

; The end of an instruction whose result stands: the fetch, or overflow1 when OV tells of an
; overflow. On the Lumet card its users lie within a short branch of overflow1.
.macro FETCH_UNLESS_OVERFLOW ?l
#ifdef CARDOS_IMAGE_L
        jb      ov,overflow1
        TO_FETCH
#else
        jb      ov,l
        TO_FETCH
l:      ajmp    overflow1
#endif
.endm

        .area   FETCH   (CODE)
; ---- Fetch: DPTR := PC, A := opcode, PC := PC + 1, then dispatch ----------------------------
_pcode_fetch::
#ifdef CARDOS_IMAGE_M
        mov     dph,PCH                 ; (an application runs its own P-code only: mrun.S)
        mov     dpl,PCL
        lcall   _mrun_fetch
        inc     dptr
        mov     PCH,dph
        mov     PCL,dpl
#else
        OPERAND
#endif
        jb      acc.7,short_form
        rl      a
        mov     dptr,#optab
        jmp     @a+dptr

; ---- Frame short forms 0x80-0xFF ---------------------------------------------------------------
; The high nibble chooses push or pop, Integer or Long, and the offset range (-19..-4 for
; Integers, -21..-6 for Longs, else 0..15); the low nibble is the offset index. Each group
; handler computes FP + offset as opcode + FP - (first opcode of the group - its first offset).
short_form:
        mov     r2,a
        swap    a
        anl     a,#7
        rl      a
        mov     dptr,#sftab
        jmp     @a+dptr
#ifdef CARDOS_IMAGE_C
        .area   FETCHHI (CODE)          ; image C: the handlers, in a 2 KB block of their own
#endif
sftab:
        ajmp    sf_pufw_n
        ajmp    sf_pufw_p
        ajmp    sf_pufl_n
        ajmp    sf_pufl_p
        ajmp    sf_pofw_n
        ajmp    sf_pofw_p
        ajmp    sf_pofl_n
        ajmp    sf_pofl_p

sf_pufw_n:
        mov     a,r2
        add     a,PFP
        add     a,#0x6D
        sjmp    push_word_at
sf_pufw_p:
        mov     a,r2
        add     a,PFP
        add     a,#0x70
; Pushes the Integer at RAM address A (a one-byte instruction).
push_word_at:
        mov     r0,a
        mov     a,PSP
        mov     r1,a
        add     a,#2
        cjne    a,GUARD,1$
1$:     jnc     2$
        mov     PSP,a
        mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        mov     a,@r0
        mov     @r1,a
        TO_FETCH
2$:     mov     r7,#1
; Fails with pcStackOverflow (R7 = bytes read), within AJMP reach of the handlers.
sp_overflow:
        NEAR_JMP  stack_overflow

sf_pofw_n:
        mov     a,r2
        add     a,PFP
        add     a,#0x2D
        sjmp    pop_word_at
sf_pofw_p:
        mov     a,r2
        add     a,PFP
        add     a,#0x30
; Pops an Integer to RAM address A.
pop_word_at:
        mov     r0,a
        dec     PSP
        dec     PSP
        mov     r1,PSP
        mov     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        mov     a,@r1
        mov     @r0,a
        TO_FETCH

sf_pufl_n:
        mov     a,r2
        add     a,PFP
        add     a,#0x4B
        sjmp    push_long_at
sf_pufl_p:
        mov     a,r2
        add     a,PFP
        add     a,#0x50
push_long_at:
        mov     r0,a
        mov     r2,#4
        mov     r7,#1
        sjmp    push_ram

sf_pofl_n:
        mov     a,r2
        add     a,PFP
        add     a,#0x0B
        sjmp    pop_long_at
sf_pofl_p:
        mov     a,r2
        add     a,PFP
        add     a,#0x10
pop_long_at:
        mov     r0,a
        mov     r2,#4
        sjmp    pop_ram

; Pushes R2 bytes from RAM at R0 (R7 = bytes read, for a stack overflow).
push_ram:
        mov     a,PSP
        mov     r1,a
        add     a,r2
#ifdef CARDOS_IMAGE_L
        cjne    a,GUARD,2$
2$:     jnc     sp_overflow
#else
        CHECKSP
#endif
        mov     PSP,a
1$:     mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,1$
op_next:
        TO_FETCH

; Pops R2 bytes to RAM at R0.
pop_ram:
        mov     a,PSP
        clr     c
        subb    a,r2
        mov     PSP,a
        mov     r1,a
1$:     mov     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        djnz    r2,1$
        TO_FETCH


; Opcodes 0x00-0x7F. XMIT is not part of this interpreter: it fails with pcNotImplemented. RAND
; and SYSTEM run in syscalls.S, STRR$ and VALR$ through floatgate.S.
optab:
        ajmp    op_next         ; 00 NOP
        ajmp    op_addsp        ; 01 ADDSP
        ajmp    op_dup          ; 02 DUP
        ajmp    op_compl        ; 03 COMPL
        ajmp    op_rand         ; 04 RAND
        ajmp    op_error        ; 05 ERROR
        ajmp    op_system       ; 06 SYSTEM
        ajmp    op_cvtcw        ; 07 CVTCW
        ajmp    op_cvtwc        ; 08 CVTWC
        ajmp    op_cvtwl        ; 09 CVTWL
        ajmp    op_cvtlw        ; 0A CVTLW
        ajmp    op_puccb        ; 0B PUCCB
        ajmp    op_pucwb        ; 0C PUCWB
        ajmp    op_pucwc        ; 0D PUCWC
        ajmp    op_pucww        ; 0E PUCWW
        ajmp    op_purcb        ; 0F PURCB
        ajmp    op_purwb        ; 10 PURWB
        ajmp    op_purlb        ; 11 PURLB
        ajmp    op_pursb        ; 12 PURSB
        ajmp    op_pue          ; 13 PUECW
        ajmp    op_pue          ; 14 PUEWW
        ajmp    op_pue          ; 15 PUELW
        ajmp    op_puesw        ; 16 PUESW
        ajmp    op_pufcb        ; 17 PUFCB
        ajmp    op_pufwb        ; 18 PUFWB
        ajmp    op_puflb        ; 19 PUFLB
        ajmp    op_pufsb        ; 1A PUFSB
        ajmp    op_pufab        ; 1B PUFAB
        ajmp    op_pusab        ; 1C PUSAB
        ajmp    op_pupsb        ; 1D PUPSB
        ajmp    op_puin         ; 1E PUINC
        ajmp    op_puin         ; 1F PUINW
        ajmp    op_puin         ; 20 PUINL
        ajmp    op_porcb        ; 21 PORCB
        ajmp    op_porwb        ; 22 PORWB
        ajmp    op_porlb        ; 23 PORLB
        ajmp    op_poe          ; 24 POECW
        ajmp    op_poe          ; 25 POEWW
        ajmp    op_poe          ; 26 POELW
        ajmp    op_pofcb        ; 27 POFCB
        ajmp    op_pofwb        ; 28 POFWB
        ajmp    op_poflb        ; 29 POFLB
        ajmp    op_poin         ; 2A POINC
        ajmp    op_poin         ; 2B POINW
        ajmp    op_poin         ; 2C POINL
        ajmp    op_addw         ; 2D ADDW
        ajmp    op_addl         ; 2E ADDL
        ajmp    op_subw         ; 2F SUBW
        ajmp    op_subl         ; 30 SUBL
        ajmp    op_mul          ; 31 MULW
        ajmp    op_mul          ; 32 MULL
        ajmp    op_divw         ; 33 DIVW
        ajmp    op_divmod       ; 34 DIVL
        ajmp    op_divmod       ; 35 MODW
        ajmp    op_divmod       ; 36 MODL
        ajmp    op_and          ; 37 ANDW
        ajmp    op_and          ; 38 ANDL
        ajmp    op_or           ; 39 ORW
        ajmp    op_or           ; 3A ORL
        ajmp    op_xor          ; 3B XORW
        ajmp    op_xor          ; 3C XORL
        ajmp    op_neg          ; 3D NEGW
        ajmp    op_neg          ; 3E NEGL
        ajmp    op_abs          ; 3F ABSW
        ajmp    op_abs          ; 40 ABSL
        ajmp    op_incw         ; 41 INCW
        ajmp    op_incl         ; 42 INCL
        ajmp    op_not          ; 43 NOTW
        ajmp    op_not          ; 44 NOTL
        ajmp    op_call         ; 45 CALL
        ajmp    op_enter        ; 46 ENTER
        ajmp    op_leave        ; 47 LEAVE
        ajmp    op_return       ; 48 RETURN
        ajmp    op_jumpb        ; 49 JUMPB
        ajmp    op_jumpw        ; 4A JUMPW
        ajmp    op_jzrwb        ; 4B JZRWB
        ajmp    op_jnzwb        ; 4C JNZWB
        ajmp    op_jeqwb        ; 4D JEQWB
        ajmp    op_jnewb        ; 4E JNEWB
        ajmp    op_jlewb        ; 4F JLEWB
        ajmp    op_jgtwb        ; 50 JGTWB
        ajmp    op_jgewb        ; 51 JGEWB
        ajmp    op_jltwb        ; 52 JLTWB
        ajmp    op_loop         ; 53 LOOP
        ajmp    op_exit         ; 54 EXIT
        ajmp    op_array        ; 55 ARRAY
        ajmp    op_chkdim       ; 56 CHKDIM
        ajmp    op_a_alloc     ; 57 ALLOCA
        ajmp    op_a_free      ; 58 FREEA
        ajmp    op_a_free_strings; 59 FREEA$
        ajmp    op_a_bounds    ; 5A BOUNDA
        ajmp    op_bound        ; 5B LBOUND
        ajmp    op_bound        ; 5C UBOUND
        ajmp    op_s_store      ; 5D COPY$
        ajmp    op_s_other      ; 5E FREE$
        ajmp    op_s_store      ; 5F ADD$
        ajmp    op_s_other      ; 60 MID$
        ajmp    op_s_other      ; 61 LEFT$
        ajmp    op_s_other      ; 62 RIGHT$
        ajmp    op_s_other      ; 63 LTRIM$
        ajmp    op_s_other      ; 64 RTRIM$
        ajmp    op_s_store      ; 65 UCASE$
        ajmp    op_s_store      ; 66 LCASE$
        ajmp    op_s_store      ; 67 STRING$
        ajmp    op_s_store      ; 68 STRL$
        ajmp    op_s_store      ; 69 HEX$
        ajmp    op_s_other      ; 6A ASC$
        ajmp    op_s_other      ; 6B LEN$
        ajmp    op_s_other      ; 6C COMP$
        ajmp    op_s_other      ; 6D VALL$
        ajmp    op_s_other      ; 6E VALHL$
        ajmp    op_data         ; 6F RDATA
        ajmp    op_data         ; 70 FDATA
        ajmp    op_single       ; 71 COMPR
        ajmp    op_single       ; 72 CVTWR
        ajmp    op_single       ; 73 CVTRW
        ajmp    op_single       ; 74 CVTLR
        ajmp    op_single       ; 75 CVTRL
        ajmp    op_single       ; 76 ADDR
        ajmp    op_single       ; 77 SUBR
        ajmp    op_single       ; 78 MULR
        ajmp    op_single       ; 79 DIVR
        ajmp    op_single       ; 7A NEGR
        ajmp    op_single       ; 7B ABSR
        ajmp    op_single       ; 7C SQRTR
        ajmp    op_float_text   ; 7D STRR$
        ajmp    op_float_text   ; 7E VALR$
#ifdef CARDOS_IMAGE_L
; 7F XMIT: its entry is the failure itself. Machine type 1 has no Singles: their instructions
; and their text fail like any other. Its programs never hold DUP (constants are pushed again)
; nor DIVW (Integers divide as Longs).
op_single:
op_float_text:
op_dup:
op_divw:
op_ni:
        FAIL    1, PC_NOT_IMPLEMENTED
#else
        ajmp    op_ni           ; 7F XMIT
#endif

#ifdef CARDOS_IMAGE_L
#define LUMET_PART_CODE_WORD
#include "cardos/os8051/interp_lumet.inc"
#endif
; ---- Constants ---------------------------------------------------------------------------------
op_puccb:
        OPERAND
        mov     r2,a
        mov     r7,#2
        mov     a,PSP
        mov     r1,a
        inc     a
#ifdef CARDOS_IMAGE_L
        cjne    a,GUARD,1$
1$:     jnc     near_overflow
#else
        CHECKSP
#endif
        mov     PSP,a
        mov     a,r2
        mov     @r1,a
        TO_FETCH
#ifdef CARDOS_IMAGE_L
; Fails with pcStackOverflow (R7 = bytes read), within a short branch of PUCCB and push_word.
near_overflow:
        ajmp    sp_overflow
#endif

#ifdef CARDOS_IMAGE_L
#define LUMET_PART_PUCW
#include "cardos/os8051/interp_lumet.inc"
#else
op_pucwc:
        OPERAND
        mov     r3,a
        mov     r2,#0
        ajmp    push_r2r3
op_pucwb:
        OPERAND
        mov     r3,a
        mov     r2,#0
        jnb     acc.7,push_r2r3
        mov     r2,#0xFF
        ajmp    push_r2r3
op_pucww:
        OPERAND
        mov     r2,a
        OPERAND
        mov     r3,a
        mov     r7,#3
        sjmp    push_word
#endif
; Pushes the word R2 (high) R3 (low); the instruction was 2 bytes long.
push_r2r3:
        mov     r7,#2
; Pushes the word R2 R3 (R7 = bytes read).
push_word::
        mov     a,PSP
        mov     r1,a
        add     a,#2
#ifdef CARDOS_IMAGE_L
        cjne    a,GUARD,1$
1$:     jnc     near_overflow
#else
        CHECKSP
#endif
        mov     PSP,a
        mov     a,r2
        mov     @r1,a
        inc     r1
        mov     a,r3
        mov     @r1,a
        TO_FETCH

; ---- RAM by one-byte address and frame-relative loads and stores -----------------------------
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_RAM_FRAME
#include "cardos/os8051/interp_lumet.inc"
#else
op_purcb:
        mov     r2,#1
        sjmp    ram_push
op_purwb:
        mov     r2,#2
        sjmp    ram_push
op_purlb:
        mov     r2,#4
ram_push:
        OPERAND
        mov     r0,a
        mov     r7,#2
        ajmp    push_ram

op_pufcb:
        mov     r2,#1
        sjmp    frame_push
op_pufwb:
        mov     r2,#2
        sjmp    frame_push
op_puflb:
        mov     r2,#4
frame_push:
        OPERAND
; Pushes R2 bytes from the frame at FP + A (the instruction was 2 bytes long).
frame_at:
        add     a,PFP
        mov     r0,a
        mov     r7,#2
        ajmp    push_ram

op_porcb:
        mov     r2,#1
        sjmp    ram_pop
op_porwb:
        mov     r2,#2
        sjmp    ram_pop
op_porlb:
        mov     r2,#4
ram_pop:
        OPERAND
        mov     r0,a
        ajmp    pop_ram

op_pofcb:
        mov     r2,#1
        sjmp    frame_pop
op_pofwb:
        mov     r2,#2
        sjmp    frame_pop
op_poflb:
        mov     r2,#4
frame_pop:
        OPERAND
        add     a,PFP
        mov     r0,a
        ajmp    pop_ram
#endif

; Addresses are words: 0x00nn is RAM.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_PUSAB
#include "cardos/os8051/interp_lumet.inc"
#else
op_pufab:
        OPERAND_RARE
        add     a,PFP
        mov     r3,a
        mov     r2,#0
        ajmp    push_r2r3
op_pusab:
        OPERAND_RARE
        mov     r3,a
        mov     a,PSP
        clr     c
        subb    a,r3
        mov     r3,a
        mov     r2,#0
        ajmp    push_r2r3
#endif

; A string on the stack is a 3-byte descriptor: the length byte, then the address word. A dynamic
; string variable is referred to by the length marker 0xFF and the address of the variable itself.
op_pursb:
        OPERAND_RARE
        sjmp    strref_ram
op_pufsb:
        OPERAND_RARE
        add     a,PFP
strref_ram:
        mov     r3,a
        mov     r2,#0
        mov     r7,#2
        sjmp    push_strref
op_puesw:
#ifdef CARDOS_IMAGE_L
        NEAR_CALL code_word
#else
        OPERAND
        mov     r2,a
        OPERAND
#endif
        mov     r3,a
        mov     r7,#3
; Pushes 0xFF and the address R2 R3 (R7 = bytes read); the whole reference is checked first.
push_strref:
        mov     a,PSP
#ifdef CARDOS_IMAGE_L
        mov     r1,a
        add     a,#3
        NEAR_CALL check_sp
#else
        add     a,#3
        CHECKSP
        mov     r1,PSP
#endif
        mov     @r1,#0xFF
        inc     PSP
        ajmp    push_word
; A string parameter passed by reference: its descriptor, kept in the frame, pushed unchanged.
op_pupsb:
#ifdef CARDOS_IMAGE_L
        mov     r2,#3
        OPERAND_RARE
        add     a,PFP
        ajmp    ram_at
#else
        OPERAND_RARE
        add     a,PFP
        mov     r0,a
        mov     r2,#3
        mov     r7,#2
        ajmp    push_ram
#endif

; ---- Integer arithmetic -----------------------------------------------------------------------
; R0 := the low byte of the left operand, R1 := the low byte of the right one, SP drops by R2
; (the operand size), leaving the left operand as the top item.
two_operands:
        mov     a,PSP
        dec     a
        mov     r1,a
        clr     c
        subb    a,r2
        mov     r0,a
        inc     a
        mov     PSP,a
        ret

; ADDW and SUBW unrolled: R1 := the right low byte, R0 := the left one, SP drops by 2.
op_addw:
        mov     r1,PSP
        dec     r1
        mov     a,r1
        add     a,#-2
        mov     r0,a
        dec     PSP
        dec     PSP
        mov     a,@r0
        add     a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        mov     a,@r0
        addc    a,@r1
        mov     @r0,a
        FETCH_UNLESS_OVERFLOW
op_addl:
        mov     r2,#4
add_n:
        acall   two_operands
        clr     c
1$:     mov     a,@r0
        addc    a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,1$
        FETCH_UNLESS_OVERFLOW

op_subw:
        mov     r1,PSP
        dec     r1
        mov     a,r1
        add     a,#-2
        mov     r0,a
        dec     PSP
        dec     PSP
        clr     c
        mov     a,@r0
        subb    a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        mov     a,@r0
        subb    a,@r1
        mov     @r0,a
        FETCH_UNLESS_OVERFLOW
op_subl:
        mov     r2,#4
sub_n:
        acall   two_operands
        clr     c
1$:     mov     a,@r0
        subb    a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,1$
        FETCH_UNLESS_OVERFLOW

; An overflow of a one-byte instruction that has left its wrapped result.
overflow1:
        NEAR_CALL overflow_check
        TO_FETCH

; The Integer and Long forms of an operation, A = 2 * opcode from the dispatch: R2 := 2 or 4.
op_and:
        add     a,#-(2 * 0x37) + 2
        mov     r2,a
        acall   two_operands
1$:     mov     a,@r0
        anl     a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,1$
        TO_FETCH

op_or:
        add     a,#-(2 * 0x39) + 2
        mov     r2,a
        acall   two_operands
1$:     mov     a,@r0
        orl     a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,1$
        TO_FETCH

op_xor:
        add     a,#-(2 * 0x3B) + 2
        mov     r2,a
        acall   two_operands
1$:     mov     a,@r0
        xrl     a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,1$
        TO_FETCH

; One-operand operations on the top item: R0 := its low byte.
op_not:
        add     a,#-(2 * 0x43) + 2
        mov     r2,a
        mov     r0,PSP
1$:     dec     r0
        mov     a,@r0
        cpl     a
        mov     @r0,a
        djnz    r2,1$
        TO_FETCH

op_abs:
        add     a,#-(2 * 0x3F) + 2
        mov     r2,a
        mov     a,PSP
        clr     c
        subb    a,r2
        mov     r0,a
        mov     a,@r0
        jb      acc.7,neg_n
        TO_FETCH
op_neg:
        add     a,#-(2 * 0x3D) + 2
        mov     r2,a
; 0 - x, overflowing only for the most negative value.
neg_n:
        mov     r0,PSP
        clr     c
1$:     dec     r0
        clr     a
        subb    a,@r0
        mov     @r0,a
        djnz    r2,1$
        FETCH_UNLESS_OVERFLOW

op_incw:
        mov     r0,PSP
        dec     r0
        inc     @r0
        mov     a,@r0
        jnz     1$
        dec     r0
        inc     @r0
        cjne    @r0,#0x80,1$
        ajmp    overflow1
1$:     TO_FETCH
op_incl:
        mov     r2,#4
inc_n:
        mov     r0,PSP
        setb    c
1$:     dec     r0
        clr     a
        addc    a,@r0
        mov     @r0,a
        djnz    r2,1$
        FETCH_UNLESS_OVERFLOW

; ---- Jumps ------------------------------------------------------------------------------------
; Pops right and left Integers. C := left < right (signed); R2 := 0 when they are equal.
#ifdef CARDOS_IMAGE_L
; On this card only LOOP compares signed (compare_signed, below): the ordered jumps compare
; unsigned.
; The jumps that compare: R4 := the displacement, then as compare_words (one copy of the operand
; fetch for all six).
operand_compare:
        OPERAND
        mov     r4,a
#endif
compare_words:
        mov     a,PSP
        dec     a
        mov     r1,a
        dec     a
        dec     a
        mov     r0,a
        dec     a
        mov     PSP,a
        clr     c
        mov     a,@r0
        subb    a,@r1
        mov     r2,a
        dec     r0
        dec     r1
        mov     a,@r0
        subb    a,@r1
        mov     r3,a
        orl     a,r2
        mov     r2,a
#ifdef CARDOS_IMAGE_L
        ; this card compares Integers unsigned: C is the borrow (the compiler inverts both sign
        ; bits before an ordered comparison)
        ret
; LOOP: as compare_words, but C := left < right as signed Integers.
compare_signed:
        acall   compare_words
#endif
sign_of_difference:
        mov     a,r3
        mov     c,acc.7
        jnb     ov,1$
        cpl     c
1$:     ret

op_jeqwb:
#ifdef CARDOS_IMAGE_L
        acall   operand_compare
        mov     a,r2
        jz      take_jump
#else
        OPERAND
        mov     r4,a
        acall   compare_words
        mov     a,r2
        jnz     1$
        ajmp    take_jump
1$:
#endif
        TO_FETCH
op_jnewb:
#ifdef CARDOS_IMAGE_L
        acall   operand_compare
#else
        OPERAND
        mov     r4,a
        acall   compare_words
#endif
        mov     a,r2
        jnz     take_jump
        TO_FETCH
op_jltwb:
#ifdef CARDOS_IMAGE_L
        acall   operand_compare
#else
        OPERAND
        mov     r4,a
        acall   compare_words
#endif
        jc      take_jump
        TO_FETCH
op_jgewb:
#ifdef CARDOS_IMAGE_L
        acall   operand_compare
#else
        OPERAND
        mov     r4,a
        acall   compare_words
#endif
        jnc     take_jump
        TO_FETCH
op_jlewb:
#ifdef CARDOS_IMAGE_L
        acall   operand_compare
#else
        OPERAND
        mov     r4,a
        acall   compare_words
#endif
less_or_equal:
        jc      take_jump
        mov     a,r2
        jz      take_jump
        TO_FETCH
op_jgtwb:
#ifdef CARDOS_IMAGE_L
        acall   operand_compare
#else
        OPERAND
        mov     r4,a
        acall   compare_words
#endif
greater:
        jc      1$
        mov     a,r2
        jnz     take_jump
1$:     TO_FETCH

op_jumpb:
        OPERAND
        mov     r4,a
; PC := PC + the signed displacement R4 (the PC register already names the next instruction).
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_TAKE_JUMP
#include "cardos/os8051/interp_lumet.inc"
#else
take_jump:
        mov     a,PCL
        add     a,r4
        mov     PCL,a
        mov     a,r4
        jb      acc.7,1$
        jnc     2$
        inc     PCH
        sjmp    2$
1$:     jc      2$
        dec     PCH
2$:     TO_FETCH
#endif

op_jzrwb:
#ifdef CARDOS_IMAGE_L
        acall   operand_pop_word_or
#else
        OPERAND
        mov     r4,a
        acall   pop_word_or
#endif
        jz      take_jump
        TO_FETCH
op_jnzwb:
#ifdef CARDOS_IMAGE_L
        acall   operand_pop_word_or
#else
        OPERAND
        mov     r4,a
        acall   pop_word_or
#endif
        jnz     take_jump
        TO_FETCH
#ifdef CARDOS_IMAGE_L
; R4 := the displacement of JZRWB or JNZWB, then as pop_word_or.
operand_pop_word_or:
        OPERAND
        mov     r4,a
#endif
; Pops an Integer; A := its two bytes ORed (0 when it is 0).
pop_word_or:
        mov     a,PSP
        dec     a
        dec     a
        mov     PSP,a
        mov     r0,a
        mov     a,@r0
        inc     r0
        orl     a,@r0
        ret

; LOOP: pops the step; a negative step continues while counter >= limit, another while
; counter <= limit.
#ifdef CARDOS_IMAGE_A
        .area   FETCHLOW (CODE)         ; image A: in front of the fetch, in its 2 KB block
#endif
op_loop:
#ifdef CARDOS_IMAGE_L
        acall   operand_pop_word_or     ; R4 := the displacement; the step popped, R0 on its low byte
        dec     r0
#else
        OPERAND_RARE
        mov     r4,a
        mov     a,PSP
        dec     a
        dec     a
        mov     PSP,a
        mov     r0,a
#endif
        mov     a,@r0
        mov     r5,a
#ifdef CARDOS_IMAGE_L
        acall   compare_signed
#else
        acall   compare_words
#endif
        mov     a,r5
#ifdef CARDOS_IMAGE_L
        jnb     acc.7,less_or_equal
        jnc     take_jump
#else
        jb      acc.7,1$
        ajmp    less_or_equal
1$:     jc      2$
        ajmp    take_jump
2$:
#endif
        TO_FETCH
#ifdef CARDOS_IMAGE_A
        .area   FETCH   (CODE)
#endif

op_jumpw:
#ifdef CARDOS_IMAGE_L
        NEAR_CALL code_word
#else
        OPERAND
        mov     r2,a
        OPERAND
#endif
        mov     PCL,a
        mov     PCH,r2
        TO_FETCH

; ---- Calls and frames -------------------------------------------------------------------------
; CALL aa: pushes the return address and jumps.
op_call:
#ifdef CARDOS_IMAGE_L
        NEAR_CALL code_word               ; the target in R2 (high) and R5
        mov     r5,a
#else
        OPERAND
        mov     r4,a
        OPERAND
        mov     r5,a
#endif
        mov     r7,#3
        mov     a,PSP
        mov     r1,a
        add     a,#2
#ifdef CARDOS_IMAGE_L
        cjne    a,GUARD,1$
1$:     jnc     enter_overflow
#else
        CHECKSP
#endif
        mov     PSP,a
        mov     @r1,PCH
        inc     r1
        mov     @r1,PCL
#ifdef CARDOS_IMAGE_L
        mov     PCH,r2
#else
        mov     PCH,r4
#endif
        mov     PCL,r5
        TO_FETCH

; ENTER n: pushes the calling FP and the frame end (FP + n), FP := SP, n zero locals.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_ENTER
#include "cardos/os8051/interp_lumet.inc"
#else
op_enter:
        OPERAND_RARE
        mov     r2,a
        mov     r7,#2
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_running           ; the frame of an application has the wide link
        jz      8$
        ljmp    _mrun_enter
8$:
#endif
        mov     a,PSP
        mov     r0,a
        add     a,#2
        jc      1$
        mov     r1,a
        add     a,r2
        jc      1$
        mov     r3,a
        cjne    a,GUARD,2$
2$:     jc      3$
1$:     NEAR_JMP  sp_overflow
3$:     mov     @r0,PFP
        inc     r0
        mov     a,r3
        mov     @r0,a
        mov     PFP,r1
        mov     PSP,r3
        mov     a,r2
        jz      5$
        clr     a
4$:     mov     @r1,a
        inc     r1
        djnz    r2,4$
5$:     TO_FETCH
#endif

; LEAVE: SP := FP - 4, FP := the calling FP; a caller FP of 0 ends the run, otherwise the
; return address is popped into the PC.
op_leave:
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_running
        jz      8$
        ljmp    _mrun_leave
8$:
#endif
        mov     a,PFP
        add     a,#-2
        mov     r0,a
        mov     a,@r0
        mov     PFP,a
        dec     r0
        jz      1$
        mov     PCL,@r0
        dec     r0
        mov     PCH,@r0
        mov     PSP,r0
        TO_FETCH
1$:     dec     r0
        mov     PSP,r0
        NEAR_JMP  pcode_stop

; RETURN: pops a GoSub return address; inside a frame whose area above the locals is empty it
; fails with pcReturnWithoutGoSub. A return address of 0 goes back to the operating system.
op_return:
        mov     a,PFP
        jz      1$
        dec     a
        mov     r0,a
        mov     a,@r0
        cjne    a,PSP,1$
        FAIL    1, PC_RETURN_WITHOUT_GOSUB
#ifdef CARDOS_IMAGE_L
1$:     acall   pop_word_or             ; R0 on the low byte, A = both bytes ORed
        mov     PCL,@r0
        dec     r0
        mov     PCH,@r0
#else
1$:     mov     a,PSP
        dec     a
        mov     r0,a
        dec     a
        mov     PSP,a
        mov     PCL,@r0
        dec     r0
        mov     PCH,@r0
        mov     a,PCH
        orl     a,PCL
#endif
        jz      2$
        TO_FETCH
2$:     NEAR_JMP  pcode_stop

#ifndef CARDOS_IMAGE_L
op_exit:
        NEAR_JMP  pcode_stop
#endif

op_error:
        OPERAND_RARE
        mov     r7,#2
        NEAR_JMP  pcode_fail

#ifndef CARDOS_IMAGE_L
op_ni:
        FAIL    1, PC_NOT_IMPLEMENTED
#endif
op_rand:
        ljmp    _sys_rand
op_system:
        ljmp    _sys_call

#ifndef CARDOS_IMAGE_L
; Single arithmetic and the text of Singles (single.S), with A = 2 * opcode.
op_single:
        ljmp    single_op
#endif

; ---- Dynamic arrays: run by arrays.S ------------------------------------------------------------
op_a_alloc:
        lcall   _array_alloc
        TO_FETCH
op_a_free:
        lcall   _array_free
        TO_FETCH
op_a_free_strings:
        lcall   _array_free_strings
        TO_FETCH
op_a_bounds:
        lcall   _array_bounds
        TO_FETCH

; ---- Strings and heaps: one-byte instructions run by strings.S --------------------------------
; The string instructions 0x5D-0x6E call their routine through str_table. The instructions that
; store text pop their operands first, then store (one call level less on the hardware stack).
op_s_store:
        STR_CALL
store_text:
        lcall   _store_string
        TO_FETCH
op_s_other:
        STR_CALL
        TO_FETCH
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_STR_TABLE
#include "cardos/os8051/interp_lumet.inc"
#else
; A = 2 * opcode: jumps to the routine of the opcode.
str_call:
        add     a,#-(2 * 0x5D)
        mov     r2,a
        rr      a
        add     a,r2
        mov     dptr,#str_table
        jmp     @a+dptr
; Three bytes an entry (the index times 3): each stays a long jump.
str_table:
        ljmp    _str_copy       ; long: 5D COPY$
        ljmp    _str_free       ; long: 5E FREE$
        ljmp    _str_add        ; long: 5F ADD$
        ljmp    _str_mid        ; long: 60 MID$
        ljmp    _str_left       ; long: 61 LEFT$
        ljmp    _str_right      ; long: 62 RIGHT$
        ljmp    _str_ltrim      ; long: 63 LTRIM$
        ljmp    _str_rtrim      ; long: 64 RTRIM$
        ljmp    _str_ucase      ; long: 65 UCASE$
        ljmp    _str_lcase      ; long: 66 LCASE$
        ljmp    _str_string     ; long: 67 STRING$
        ljmp    _str_long       ; long: 68 STRL$
        ljmp    _str_hex        ; long: 69 HEX$
        ljmp    _str_asc        ; long: 6A ASC$
        ljmp    _str_len        ; long: 6B LEN$
        ljmp    _str_comp       ; long: 6C COMP$
        ljmp    _str_val        ; long: 6D VALL$
        ljmp    _str_valh       ; long: 6E VALHL$
#endif

; ---- Long operations, conversions and memory by 16-bit address: in OSCODE ----------------------
; A = 2 * opcode still: the handlers of each family take the operand size from it.
op_mul:         ljmp    c_mul
#ifndef CARDOS_IMAGE_L
op_divw:
#endif
op_divmod:      ljmp    c_divmod
#ifndef CARDOS_IMAGE_L
; (no stubs on the Lumet card: its opcode table reaches these handlers in FETCH, above)
op_compl:       ljmp    c_compl
op_cvtcw:       ljmp    c_cvtcw
op_cvtwc:       ljmp    c_cvtwc
op_cvtwl:       ljmp    c_cvtwl
op_cvtlw:       ljmp    c_cvtlw
op_addsp:       ljmp    c_addsp
op_dup:         ljmp    c_dup
op_pue:         ljmp    c_pue
op_puin:        ljmp    c_puin
op_poe:         ljmp    c_poe
op_poin:        ljmp    c_poin
op_data:        ljmp    c_data
op_array:       ljmp    c_array
op_chkdim:      ljmp    c_chkdim
op_bound:       ljmp    c_bound
#endif

#ifdef CARDOS_IMAGE_L
        .area   FETCH   (CODE)          ; the Lumet card: beside the handlers that fail through it
#else
        .area   OSCODE  (CODE)
#endif
; ---- Entry and exit ---------------------------------------------------------------------------
; Runs P-code from the PC register until EXIT, a LEAVE or RETURN back to the operating system, or
; a P-code error (its code in PCodeError, the PC register on the failing instruction). The
; caller sets PCodeError to 0, the registers and the stack guard.
_pcode_run::
        mov     HWSP,sp
        NEAR_JMP  _pcode_fetch

; The way out of the C code of a one-byte instruction: DPL = the error code.
_pcode_error::
        mov     a,dpl
#ifdef CARDOS_IMAGE_L
; Fails with the code A after the one byte of the instruction was read.
fail_one:
#endif
        mov     r7,#1
        sjmp    pcode_fail

; Frees the temporary EEPROM blocks after reset; a broken heap ends the walk through the same
; unwinding as a P-code error.
#ifdef CARDOS_IMAGE_L
        .area   OSCODE  (CODE)          ; these two jump out of FETCH anyway
#endif
_heap_reset::
        mov     HWSP,sp
        ljmp    _free_temporary_blocks

; The string parameter of a command into its heap block, and out into the answer, unwinding likewise
; (on the Lumet card CommandString brings it in, inside the run).
#ifndef CARDOS_IMAGE_L
_guarded_string_parameter_in::
        anl     CARDOS_OS_RUN_FLAGS,#~CARDOS_OS_RUN_FAILED
        mov     HWSP,sp
        ljmp    _string_parameter_in
#endif
_guarded_string_parameter_out::
#ifdef CARDOS_IMAGE_L
        clr     RUN_FAILED_BIT
#else
        anl     CARDOS_OS_RUN_FLAGS,#~CARDOS_OS_RUN_FAILED
#endif
        mov     HWSP,sp
        ljmp    _string_parameter_out
#ifdef CARDOS_IMAGE_L
        .area   FETCH   (CODE)
#endif

; After an overflow whose wrapped result stands: returns when the program has switched overflow
; checking off, else fails with pcOverflow (the instruction is one byte long).
overflow_check::
#ifdef CARDOS_IMAGE_L
        jnb     RUN_NO_OVCHECK_BIT,1$
#else
        mov     a,CARDOS_OS_RUN_FLAGS
        jnb     acc.4,1$                ; CARDOS_OS_RUN_NO_OVCHECK
#endif
        ret
1$:
#ifndef CARDOS_IMAGE_L
        mov     r7,#1
#endif
        mov     a,#PC_OVERFLOW
#ifdef CARDOS_IMAGE_L
        sjmp    fail_one
#else
        sjmp    pcode_fail
#endif

#ifndef CARDOS_IMAGE_L
; A := the next code byte; the PC register moves past it (DPTR too).
code_byte:
        OPERAND
        ret
#endif

#ifndef CARDOS_IMAGE_L
; SP grows by R2 bytes (ADDSP, DUP): R1 := the old SP, A := R2; an SP that wraps or reaches the
; guard fails with pcStackOverflow (R7 = bytes read).
grow:
        mov     a,PSP
        mov     r1,a
        add     a,r2
        jc      stack_overflow
        NEAR_CALL check_sp
        mov     PSP,a
        mov     a,r2
        ret
#endif

; A = the new SP: returns when it lies below the guard, else fails with pcStackOverflow (R7 =
; bytes read).
check_sp:
        cjne    a,GUARD,1$
1$:     jnc     stack_overflow
        ret

stack_overflow::
        mov     a,#PC_STACK_OVERFLOW
; A = the error code, R7 = the bytes of the failing instruction read so far.
pcode_fail::
        mov     ERRCODE,a
#ifdef CARDOS_IMAGE_L
        setb    RUN_FAILED_BIT
#else
        orl     CARDOS_OS_RUN_FLAGS,#CARDOS_OS_RUN_FAILED
#endif
        clr     c
        mov     a,PCL
        subb    a,r7
        mov     PCL,a
#ifdef CARDOS_IMAGE_L
        jnc     pcode_stop
        dec     PCH
#else
        mov     a,PCH
        subb    a,#0
        mov     PCH,a
#endif
pcode_stop:
#ifdef CARDOS_IMAGE_T
        mov     CARDOS_T_SFR_SINT,#CARDOS_T_SINT_STACK  ; (SP := HWSP in system mode; uses B)
#else
        mov     sp,HWSP
#endif
#ifndef CARDOS_IMAGE_L
        mov     a,CARDOS_OS_RUN_FLAGS
        jnb     acc.5,1$                ; CARDOS_OS_RUN_FILE_CALL: a file call of the program ends
        ljmp    _fs_call_end
#endif
1$:     ret

#ifdef CARDOS_IMAGE_L
; On the Lumet card the conversions, COMPL, the memory by 16-bit address, ADDSP and the inline
; data lie in FETCH, where its optab jumps to them straight and they jump back short.
        .area   FETCH   (CODE)
#endif
; ---- Conversions and comparison of Longs ------------------------------------------------------
; CVTCW: the Byte becomes the Integer 0-255.
c_cvtcw:
        dec     PSP
        mov     r0,PSP
        mov     a,@r0
        mov     r3,a
        mov     r2,#0
        mov     r7,#1
        NEAR_JMP  push_word

; CVTWC: the low byte; it overflows unless the Integer lies in -256..255 (high byte 0x00 or 0xFF).
c_cvtwc:
        mov     a,PSP
        dec     a
        mov     PSP,a
        mov     r0,a
        mov     a,@r0
        dec     r0
        xch     a,@r0
        inc     a
#ifdef CARDOS_IMAGE_L
        anl     a,#0xFE                 ; 0 for a high byte 0xFF or 0
; The end of a narrowing conversion: A = 0 when the value fits, else an overflow.
narrowed:
#else
        jz      1$
        dec     a
#endif
        jz      1$
        NEAR_JMP  overflow1
1$:     NEAR_JMP  _pcode_fetch

; CVTWL: sign extension.
c_cvtwl:
#ifndef CARDOS_IMAGE_L
        NEAR_CALL widen
        NEAR_JMP  _pcode_fetch
; The top Integer sign-extended to a Long (CVTWL, CVTWR).
widen::
#endif
        mov     a,PSP
        mov     r0,a
        add     a,#2
        mov     r7,#1
        NEAR_CALL check_sp
        mov     PSP,a
        mov     r1,a
        dec     r0
        dec     r1
        mov     a,@r0
        mov     @r1,a
        dec     r0
        dec     r1
        mov     a,@r0
        mov     @r1,a
        rlc     a
        subb    a,acc
        dec     r1
        mov     @r1,a
        dec     r1
        mov     @r1,a
#ifdef CARDOS_IMAGE_L
        NEAR_JMP  _pcode_fetch
#else
        ret
#endif

; CVTLW: the low word; it overflows unless the two high bytes repeat its sign.
c_cvtlw::
        mov     a,PSP
        add     a,#-4
        mov     r0,a
        add     a,#2
        mov     r1,a
        mov     a,@r1
        rlc     a
        subb    a,acc
        mov     r2,a
        xrl     a,@r0
        mov     r3,a
        mov     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        mov     a,r2
        xrl     a,@r0
        orl     a,r3
        mov     r3,a
        mov     a,@r1
        mov     @r0,a
        dec     PSP
        dec     PSP
        mov     a,r3
#ifdef CARDOS_IMAGE_L
        sjmp    narrowed
#else
        jz      1$
        NEAR_JMP  overflow1
1$:     NEAR_JMP  _pcode_fetch
#endif

; COMPL: pops right and left Longs, pushes 1, 0 or -1 (left >, =, < right) and the Integer 0.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_COMPL
#include "cardos/os8051/interp_lumet.inc"
#else
c_compl::
        mov     r2,#4
        NEAR_CALL two_operands
        clr     c
        mov     r3,#0
1$:     mov     a,@r0
        subb    a,@r1
        mov     r4,a
        orl     a,r3
        mov     r3,a
        dec     r0
        dec     r1
        djnz    r2,1$
        ; left < right: the sign of the difference differs from OV
        mov     a,r4
        mov     c,acc.7
        jnb     ov,2$
        cpl     c
2$:     subb    a,acc                   ; the high byte: 0xFF when left < right, else 0
        mov     r5,a
        jc      3$
        mov     a,r3
        jz      3$
        mov     a,#1
3$:     mov     r0,PSP
        dec     r0
        mov     @r0,#0
        dec     r0
        mov     @r0,#0
        dec     r0
        mov     @r0,a
        dec     r0
        mov     a,r5
        mov     @r0,a
        NEAR_JMP  _pcode_fetch
#endif

; ---- Memory by 16-bit address: RAM (0x00nn) or EEPROM ------------------------------------------
; DPTR = address, R2 = byte count: returns when all bytes lie in RAM or EEPROM, otherwise fails
; with pcInvalidAddress (R7 = bytes read).
check_address:
#ifdef CARDOS_IMAGE_L
        mov     a,r2
        dec     a
        add     a,dpl                   ; C: the last byte lies in the next page
        mov     a,dph
        jz      2$
        jnb     acc.7,1$
        addc    a,#0
        jc      1$                      ; the last byte would lie beyond 0xFFFF
#else
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_running
        jz      6$
        ljmp    _mrun_data_address      ; the windows of the running application
6$:
#endif
        mov     a,dph
        jz      2$
        jnb     acc.7,1$
        mov     a,r2
        dec     a
        add     a,dpl
        mov     a,dph
        addc    a,#0
        jc      1$                      ; the last byte would lie beyond 0xFFFF
#endif
        cjne    a,EEEND,3$
3$:     jnc     1$
#ifdef CARDOS_IMAGE_C
        inc     a                       ; in the last page the chip ends its EEPROM before 0xE0
        cjne    a,EEEND,4$
        mov     a,r2
        dec     a
        add     a,dpl
        cjne    a,#(CARDOS_C_EEPROM_LAST_LOW + 1),5$
5$:     jnc     1$
4$:
#endif
        ret
2$:
#ifndef CARDOS_IMAGE_L
        mov     a,r2
        dec     a
        add     a,dpl
#endif
        jc      1$
        ret
1$:     mov     a,#PC_INVALID_ADDRESS
        NEAR_JMP  pcode_fail

; Pushes R2 bytes read from DPTR (RAM or EEPROM; R7 = bytes read).
push_memory:
        NEAR_CALL check_address
        mov     a,PSP
        mov     r1,a
        add     a,r2
        NEAR_CALL check_sp
        mov     PSP,a
1$:     movx    a,@dptr
        mov     @r1,a
        inc     dptr
        inc     r1
        djnz    r2,1$
        NEAR_JMP  _pcode_fetch

; Writes R2 bytes from RAM at R0 to DPTR: RAM directly, EEPROM through the chip routine.
store_memory:
        NEAR_CALL check_address
        mov     a,dph
        jnz     2$
        mov     r1,dpl
1$:     mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,1$
        NEAR_JMP  _pcode_fetch
2$:     lcall   CARDOS_ROM_EEPROM_WRITE
        NEAR_JMP  _pcode_fetch

#ifdef CARDOS_IMAGE_L
#define LUMET_PART_SIZED_POP
#include "cardos/os8051/interp_lumet.inc"
#endif
; DPTR := the 16-bit operand; R7 := 3.
address_operand:
        NEAR_CALL code_byte
        mov     r3,a
        NEAR_CALL code_byte
        mov     dph,r3
        mov     dpl,a
        mov     r7,#3
        ret

; DPTR := the address popped from the stack; R7 := 1.
pop_address:
#ifdef CARDOS_IMAGE_L
        dec     PSP
        dec     PSP
        mov     r0,PSP
#else
        mov     a,PSP
        dec     a
        dec     a
        mov     PSP,a
        mov     r0,a
#endif
        mov     dph,@r0
        inc     r0
        mov     dpl,@r0
        mov     r7,#1
        ret

; The loads and stores by 16-bit address, A = 2 * opcode: the three opcodes of a family move 1, 2
; and 4 bytes (A - 2 * the first is 0, 2 or 4: R2 := A, 1 for 0).
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_MEMORY
#include "cardos/os8051/interp_lumet.inc"
#else
c_pue:
        add     a,#-(2 * 0x13)          ; PUECW, PUEWW, PUELW
        jnz     1$
        inc     a
1$:     mov     r2,a
        lcall   address_operand
        NEAR_JMP  push_memory

c_puin:
        add     a,#-(2 * 0x1E)          ; PUINC, PUINW, PUINL
        jnz     1$
        inc     a
1$:     mov     r2,a
        NEAR_CALL pop_address
        NEAR_JMP  push_memory

c_poe:
        add     a,#-(2 * 0x24)          ; POECW, POEWW, POELW
        jnz     1$
        inc     a
1$:     mov     r2,a
        lcall   address_operand
        sjmp    pop_and_store

c_poin:
        add     a,#-(2 * 0x2A)          ; POINC, POINW, POINL
        jnz     1$
        inc     a
1$:     mov     r2,a
        NEAR_CALL pop_address
#endif
; Pops R2 bytes and writes them to DPTR.
pop_and_store:
        mov     a,PSP
        clr     c
        subb    a,r2
        mov     PSP,a
        mov     r0,a
        NEAR_JMP  store_memory

; ---- Stack adjustment -------------------------------------------------------------------------
; ADDSP s: s > 0 pushes s zero bytes, s < 0 drops -s bytes.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_ADDSP
#include "cardos/os8051/interp_lumet.inc"
#else
c_addsp:
        NEAR_CALL code_byte
        mov     r2,a
        mov     r7,#2
        jb      acc.7,2$
        lcall   grow
        jz      4$
        clr     a
1$:     mov     @r1,a
        inc     r1
        djnz    r2,1$
4$:     NEAR_JMP  _pcode_fetch
2$:     add     a,PSP
        mov     PSP,a
        NEAR_JMP  _pcode_fetch
#endif

#ifndef CARDOS_IMAGE_L
; DUP n: pushes a copy of the top n bytes.
c_dup:
        NEAR_CALL code_byte
        mov     r2,a
        mov     r7,#2
        mov     a,PSP
        clr     c
        subb    a,r2
        mov     r0,a
        lcall   grow
        jz      2$
1$:     mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,1$
2$:     NEAR_JMP  _pcode_fetch
#endif

; ---- Inline data ------------------------------------------------------------------------------
; RDATA a, n, bytes: copies the bytes to RAM address a. FDATA o, n, bytes: to FP + o.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_DATA
#include "cardos/os8051/interp_lumet.inc"
#else
c_data:
#ifdef CARDOS_IMAGE_M
        cjne    a,#(2 * 0x6F),8$        ; RDATA of an application names a 16-bit address
        lcall   _mrun_running
        jz      7$
        ljmp    _mrun_rdata
7$:     mov     a,#(2 * 0x6F)
8$:
#endif
        mov     r2,a                    ; A = 2 * opcode
        NEAR_CALL code_byte
        cjne    r2,#(2 * 0x70),inline_data
        add     a,PFP
inline_data:
        mov     r1,a
        NEAR_CALL code_byte
        mov     r2,a
        jz      2$
1$:     clr     a
        movc    a,@a+dptr
        inc     dptr
        mov     @r1,a
        inc     r1
        djnz    r2,1$
        mov     PCH,dph
        mov     PCL,dpl
2$:     NEAR_JMP  _pcode_fetch
#endif

#ifdef CARDOS_IMAGE_L
        .area   OSCODE  (CODE)
#endif
; ---- Multiplication and division --------------------------------------------------------------
; Signed operations on magnitudes. take_signs pops the operands as two_operands does (R0/R1 =
; low bytes of left/right, R2 = size), makes both non-negative in place, clears the work bytes
; and leaves R3/R4 = their high bytes and SIGNS: bit 0 the result sign (the operands signs
; differ), bit 1 the left sign.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_TAKE_SIGNS
#include "cardos/os8051/interp_lumet.inc"
#else
take_signs:
        lcall   two_operands
        clr     a
        mov     WORK,a
        mov     WORK+1,a
        mov     WORK+2,a
        mov     WORK+3,a
        mov     SIGNS,a
        mov     a,r1
        mov     r6,a
        clr     c
        subb    a,r2
        inc     a
        mov     r4,a
        mov     a,r0
        clr     c
        subb    a,r2
        inc     a
        mov     r3,a
        mov     r1,a
        mov     a,@r1
        jnb     acc.7,1$
        xrl     SIGNS,#3
        lcall   negate
1$:     mov     a,r4
        mov     r1,a
        mov     a,@r1
        jnb     acc.7,2$
        xrl     SIGNS,#1
        mov     a,r6
        mov     r0,a
        lcall   negate
2$:     ret
#endif
; Negates R2 bytes in place, R0 = the address of the low byte. Uses R5.
negate::
        mov     a,r2
        mov     r5,a
        clr     c
1$:     clr     a
        subb    a,@r0
        mov     @r0,a
        dec     r0
        djnz    r5,1$
        ret

; Copies the R2-byte result from the work bytes into the left operand place (R3).
copy_work:
#ifdef CARDOS_IMAGE_L
        mov     a,r2
        cpl     a
        add     a,#WORK+5               ; WORK + 4 - R2
#else
        mov     a,#WORK+4
        clr     c
        subb    a,r2
#endif
        mov     r1,a
        mov     a,r3
        mov     r0,a
        mov     a,r2
        mov     COUNT,a
1$:     mov     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        djnz    COUNT,1$
        ret

; R0 := the low byte of the left operand (R3 its high byte), COUNT := R2.
left_low:
        mov     a,r3
        sjmp    low_byte
; R0 := the low byte of the divisor (R4 its high byte), R1 := the low work byte, COUNT := R2,
; C := 0.
divisor_low:
        mov     r1,#WORK+3
        mov     a,r4
low_byte:
        add     a,r2
        dec     a
        mov     r0,a
        mov     a,r2
        mov     COUNT,a
        clr     c
        ret

#ifdef CARDOS_IMAGE_L
#define LUMET_PART_SHIFT_LEFT
#include "cardos/os8051/interp_lumet.inc"
#endif
; MULW, MULL (A = 2 * opcode): R2 := 2 or 4.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_MUL
#include "cardos/os8051/interp_lumet.inc"
#else
c_mul:
        add     a,#-(2 * 0x31) + 2
        mov     r2,a
; Shift and add over the right operand bits, keeping the low bytes of the product; any bit
; beyond the size is an overflow (F0), reported once the wrapped product has been stored.
mul_n:
        lcall   take_signs
        mov     a,r2
        mov     r6,a
        clr     f0
mul_byte:
        mov     a,r4
        mov     r0,a
        mov     a,@r0
        mov     r5,a
        inc     r4
        mov     b,#8
mul_bit:
        mov     r1,#WORK+3
        mov     a,r2
        mov     COUNT,a
        clr     c
1$:     mov     a,@r1
        rlc     a
        mov     @r1,a
        dec     r1
        djnz    COUNT,1$
        jnc     6$
        setb    f0
6$:     mov     a,r5
        rlc     a
        mov     r5,a
        jnc     3$
        lcall   left_low
        mov     r1,#WORK+3
        clr     c
2$:     mov     a,@r1
        addc    a,@r0
        mov     @r1,a
        dec     r0
        dec     r1
        djnz    COUNT,2$
        jnc     3$
        setb    f0
3$:     djnz    b,mul_bit
        djnz    r6,mul_byte
        ; the magnitude must fit the signed type: below 0x80.. or, negative, exactly 0x80 00..
        mov     a,#WORK+4
        clr     c
        subb    a,r2
        mov     r1,a
        mov     a,@r1
        jnb     acc.7,mul_fits
        mov     a,SIGNS
        jnb     acc.0,mul_wrapped
        mov     a,r2
        dec     a
        mov     COUNT,a
        mov     a,@r1
        xrl     a,#0x80
4$:     inc     r1
        orl     a,@r1
        djnz    COUNT,4$
        jz      mul_fits
mul_wrapped:
        setb    f0
mul_fits:
        mov     a,SIGNS
        jnb     acc.0,5$
        mov     r0,#WORK+3
        lcall   negate
5$:     lcall   copy_work
        jb      f0,mul_overflow
        ljmp    _pcode_fetch
mul_overflow:
        ljmp    overflow1
#endif

; DIVW, DIVL, MODW, MODL (A = 2 * opcode; machine type 1 has no DIVW): R2 := 2 or 4, R7 := 0
; for the quotient, 1 for the remainder.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_DIVMOD
#include "cardos/os8051/interp_lumet.inc"
#else
c_divmod:
        add     a,#-(2 * 0x33)          ; 0, 2, 4, 6
        mov     r2,#2
        jnb     acc.1,1$
        mov     r2,#4
1$:     mov     c,acc.2
        clr     a
        rlc     a
        mov     r7,a
; Restoring division of the magnitudes: the left operand becomes the quotient, the work bytes
; the remainder. R7: 0 quotient, 1 remainder. The quotient takes the sign of the product of the
; signs, the remainder the left operand sign; -32768 / -1 wraps to -32768 without an error.
div_n:
        lcall   take_signs
        mov     a,r4
        mov     r1,a
        mov     a,r2
        mov     COUNT,a
        clr     a
1$:     orl     a,@r1
        inc     r1
        djnz    COUNT,1$
        jnz     div_bits
divide_by_zero::
        mov     r7,#1
        mov     a,#PC_DIVIDE_BY_ZERO
        ljmp    pcode_fail
div_bits:
        mov     a,r2
        rl      a
        rl      a
        rl      a
        mov     r6,a
div_bit:
        ; remainder:quotient <<= 1
        lcall   left_low
        clr     c
3$:     mov     a,@r0
        rlc     a
        mov     @r0,a
        dec     r0
        djnz    COUNT,3$
        mov     r1,#WORK+3
        mov     a,r2
        mov     COUNT,a
4$:     mov     a,@r1
        rlc     a
        mov     @r1,a
        dec     r1
        djnz    COUNT,4$
        ; remainder >= divisor: subtract and set the quotient bit
        lcall   divisor_low
5$:     mov     a,@r1
        subb    a,@r0
        dec     r0
        dec     r1
        djnz    COUNT,5$
        jc      7$
        lcall   divisor_low
6$:     mov     a,@r1
        subb    a,@r0
        mov     @r1,a
        dec     r0
        dec     r1
        djnz    COUNT,6$
        lcall   left_low
        mov     a,@r0
        orl     a,#1
        mov     @r0,a
7$:     djnz    r6,div_bit
        mov     a,r7
        jnz     9$
        mov     a,SIGNS
        jnb     acc.0,8$
        lcall   left_low
        lcall   negate
8$:     ljmp    _pcode_fetch
9$:     mov     a,SIGNS
        jnb     acc.1,10$
        mov     r0,#WORK+3
        lcall   negate
10$:    lcall   copy_work
        ljmp    _pcode_fetch
#endif

; ---- Arrays -----------------------------------------------------------------------------------
; Descriptor (RAM or EEPROM, big-endian), 4 + 2d bytes: data address, element size, dimension
; byte (bit 7 dynamic, bits 0-6 the count d, 1-32), then per dimension a packed bound pair: the
; lower bound (-32..31) in the top six bits, upper - lower (0..1023) in the low ten. The first
; dimension varies fastest in memory. (Image M: the descriptors of an application carry a lower
; and an upper bound word per dimension instead, 4 + 4d bytes; mrun.S reads them.)
#ifdef CARDOS_IMAGE_L
; On the Lumet card they lie in FETCH, with the memory checks they use.
        .area   FETCH   (CODE)
#endif

; DPTR = a descriptor: checks that its first 4 bytes lie in RAM or EEPROM; A := its dimension
; count (DPTR moves to the dimension byte).
dimension_count:
        mov     r2,#4
        NEAR_CALL check_address
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a,@dptr
        anl     a,#0x7F
        ret

; Pops the descriptor address into DPTR (kept in WORK+2, WORK+3), checks that the descriptor
; lies in RAM or EEPROM and that its data address is not 0 (pcDeletedArray) and its dimension
; count is 1-32 (pcDimensionError). Leaves R3 = d. R7 = 1.
array_descriptor:
        NEAR_CALL descriptor_dimensions
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        orl     a,r2
        jz      1$
        ret
1$:     mov     a,#PC_DELETED_ARRAY
        NEAR_JMP  pcode_fail

; As array_descriptor, without the check of the data address (the dynamic-array instructions of
; arrays.S, whose data may be freed).
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_DESCRIPTOR_DIMENSIONS
#include "cardos/os8051/interp_lumet.inc"
#else
descriptor_dimensions::
        NEAR_CALL pop_address
        mov     WORK+2,dph
        mov     WORK+3,dpl
        NEAR_CALL dimension_count
        mov     r3,a
        jz      2$
        add     a,#-33
        jc      2$
        mov     a,r3
        rl      a
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_wide              ; (an application: two bound words a dimension)
#endif
        add     a,#4
        mov     r2,a
        mov     dph,WORK+2
        mov     dpl,WORK+3
        NEAR_JMP  check_address
2$:     NEAR_JMP  dimension_error
#endif

; DPTR = a packed bound pair: R4 R5 := the lower bound, R0 R1 := upper - lower; DPTR moves to
; the low byte of the pair.
unpack_bounds:
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_unpack            ; (an application: its bound words, mrun.S)
#endif
        movx    a,@dptr
        mov     r0,a
        inc     dptr
        movx    a,@dptr
        mov     r1,a
        mov     a,r0
#ifdef CARDOS_IMAGE_L
        mov     c,acc.7                 ; the top six bits, shifted down with their sign
        rrc     a
        mov     c,acc.7
        rrc     a
#else
        rr      a
        rr      a
        anl     a,#0x3F
        jnb     acc.5,1$
        orl     a,#0xC0
1$:
#endif
        mov     r5,a
        rlc     a
        subb    a,acc
        mov     r4,a
        mov     a,r0
        anl     a,#3
        mov     r0,a
        ret

; ARRAY: pops the descriptor address and d indexes (that of the last dimension on top), pushes the
; address of the element: data + element size * sum over i of (index(i) - lower(i)) * the product of
; the extents below i. An index outside its bounds is pcBadSubscript.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_ARRAY
#include "cardos/os8051/interp_lumet.inc"
#else
c_array:
        NEAR_CALL array_descriptor
        mov     COUNT,r3
        ; DPTR := the bounds of the last dimension (descriptor + 2 + 2d)
        mov     dph,WORK+2
        mov     dpl,WORK+3
        mov     a,r3
#ifdef CARDOS_IMAGE_M
        dec     a                       ; (descriptor + 4 + 2 (d - 1), of an application
        rl      a                       ; 4 + 4 (d - 1))
        lcall   _mrun_wide
        add     a,#4
#else
        rl      a
        add     a,#2
#endif
        add     a,dpl
        mov     dpl,a
        clr     a
        addc    a,dph
        mov     dph,a
        mov     WORK,#0
        mov     WORK+1,#0
array_dimension:
        ; x := the popped index (r2 r3); L (r4 r5) and R = upper - lower (r0 r1)
        mov     a,PSP
        add     a,#-2
        mov     PSP,a
        mov     r0,a
        mov     a,@r0
        mov     r2,a
        inc     r0
        mov     a,@r0
        mov     r3,a
        NEAR_CALL unpack_bounds
        ; t := x - L, which must lie in 0..R
        clr     c
        mov     a,r3
        subb    a,r5
        mov     r3,a
        mov     a,r2
        subb    a,r4
        mov     r2,a
        mov     c,acc.7
        jnb     ov,1$
        cpl     c
1$:     jc      bad_subscript
        clr     c
        mov     a,r1
        subb    a,r3
        mov     a,r0
        subb    a,r2
        jc      bad_subscript
        ; extent := R + 1
        mov     a,r1
        add     a,#1
        mov     r1,a
        clr     a
        addc    a,r0
        mov     r0,a
        ; offset := t + extent * offset (16 bits)
        mov     a,r1
        mov     b,WORK+1
        mul     ab
        mov     r4,a
        mov     r5,b
        mov     a,r0
        mov     b,WORK+1
        mul     ab
        add     a,r5
        mov     r5,a
        mov     a,r1
        mov     b,WORK
        mul     ab
        add     a,r5
        mov     r5,a
        mov     a,r4
        add     a,r3
        mov     WORK+1,a
        mov     a,r5
        addc    a,r2
        mov     WORK,a
        ; bounds of the previous dimension
        mov     a,dpl
        add     a,#-3
        mov     dpl,a
        mov     a,dph
        addc    a,#0xFF
        mov     dph,a
        djnz    COUNT,array_dimension
        ; address := data + offset * element size
        mov     dph,WORK+2
        mov     dpl,WORK+3
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        inc     dptr
        movx    a,@dptr
        mov     r4,a
        mov     b,a
        mov     a,WORK+1
        mul     ab
        add     a,r3
        mov     r3,a
        mov     a,b
        addc    a,r2
        mov     r2,a
        mov     a,r4
        mov     b,WORK
        mul     ab
        add     a,r2
        mov     r2,a
        ; push it (at least 4 bytes were popped)
        mov     r7,#1
        NEAR_JMP  push_word
#endif
bad_subscript:
        mov     a,#PC_BAD_SUBSCRIPT
        NEAR_JMP  pcode_fail

; CHKDIM n: the descriptor address on top stays; its dimension count must be n.
c_chkdim:
        NEAR_CALL code_byte
        mov     r3,a
#ifdef CARDOS_IMAGE_L
        acall   pop_address             ; the descriptor address stays on the stack
        inc     PSP
        inc     PSP
        mov     r7,#2
#else
        mov     r7,#2
        mov     a,PSP
        add     a,#-2
        mov     r0,a
        mov     dph,@r0
        inc     r0
        mov     dpl,@r0
#endif
        NEAR_CALL dimension_count
        xrl     a,r3
        jnz     dimension_error
        NEAR_JMP  _pcode_fetch
dimension_error:
        mov     a,#PC_DIMENSION_ERROR
        NEAR_JMP  pcode_fail

; LBOUND, UBOUND: pop the descriptor address and the dimension number k (a Byte, 1-d), push the
; bound.
#ifdef CARDOS_IMAGE_L
#define LUMET_PART_BOUND
#include "cardos/os8051/interp_lumet.inc"
#else
c_bound:
        add     a,#-(2 * 0x5B)          ; R6 := 0 for LBOUND, 2 for UBOUND
        mov     r6,a
        NEAR_CALL array_descriptor
        dec     PSP
        mov     r0,PSP
        mov     a,@r0
        jz      dimension_error
        mov     r2,a
        clr     c
        mov     a,r3
        subb    a,r2
        jc      dimension_error
        ; DPTR := descriptor + 4 + 2 (k - 1) (of an application 4 + 4 (k - 1))
        mov     a,r2
        dec     a
        rl      a
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_wide
#endif
        add     a,#4
        add     a,WORK+3
        mov     dpl,a
        clr     a
        addc    a,WORK+2
        mov     dph,a
        NEAR_CALL unpack_bounds
        mov     a,r6
        jz      2$
        ; upper := lower + (upper - lower)
        mov     a,r5
        add     a,r1
        mov     r5,a
        mov     a,r4
        addc    a,r0
        mov     r4,a
2$:     mov     a,r4                    ; push it (3 bytes were popped)
        mov     r2,a
        mov     a,r5
        mov     r3,a
        mov     r7,#1
        NEAR_JMP  push_word
#endif
