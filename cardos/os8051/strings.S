; The string instructions that store text (COPY$, UCASE$, LCASE$, ADD$, STRING$ pop their
; operands, then store_string stores), FREE$, and the string parameters of commands.
;
; A string reference on the P-code stack is 3 bytes: the length byte, then the big-endian
; address on top. The length 0xFF marks a dynamic string variable: the address is that of the
; variable, a big-endian word holding 0 (empty) or the address of the length byte of the string
; in a heap block (formats in heap.S). The work words str_a, str_b, str_d, heap_word, mem_dst and mem_src are
; little-endian (the heap code keeps them as C words). The heap routines are called as C
; functions (first argument in DPL/DPH, results in DPL/DPH) and may change every register; they
; keep str_a, str_b, str_d, their lengths and (but on the Lumet card) pcode_count. A failure leaves
; through pcode_error.
#include "cardos/CardOsLayout.h"

#define PSP         CARDOS_OS_REG_SP
#define STR_A       CARDOS_OS_STR_A
#define STR_A_LEN   CARDOS_OS_STR_A_LEN
#define STR_B       CARDOS_OS_STR_B
#define STR_B_LEN   CARDOS_OS_STR_B_LEN
#define STR_D       CARDOS_OS_STR_D
#define STR_D_LEN   CARDOS_OS_STR_D_LEN
#define HEAP_WORD   CARDOS_OS_HEAP_WORD
#define STR_MODE    CARDOS_OS_STR_MODE
#define STR_FILL    CARDOS_OS_STR_FILL
#define MEM_DST     CARDOS_OS_MEM_DST
#define MEM_SRC     CARDOS_OS_MEM_SRC
#define MEM_COUNT   CARDOS_OS_MEM_COUNT
#ifdef CARDOS_IMAGE_L
/* A source lies in the old block of the destination: bit 7 of run_flags (the work bytes hold the
 * operands of the moves here). */
#define OWN_BIT     ((CARDOS_OS_RUN_FLAGS - 0x20) * 8 + 7)
#if CARDOS_OS_RUN_FLAGS < 0x20 || CARDOS_OS_RUN_FLAGS > 0x2F || CARDOS_L_RUN_STORE_OWN != 0x80
#error run_flags must be bit-addressable with bit 7 free
#endif
#else
#define OWN         CARDOS_OS_PCODE_COUNT    /* a source lies in the old block of the destination */
#endif
#if STR_A_LEN != STR_A + 2 || STR_B_LEN != STR_B + 2 || STR_D_LEN != STR_D + 2
#error each string word must be followed by its length
#endif
#define PARAMS      CARDOS_OS_PROGRAM_RAM
#define RESP_LEN    CARDOS_OS_RESP_LEN       /* C words: little-endian */
#define RESP_ADDR   CARDOS_OS_RESP_ADDR
#define RESP_ADDR2  STR_B                   /* the second part of an answer, from resp_split */
#define RESP_SPLIT  STR_B_LEN
#define DYNAMIC     0xFF
#define LONGEST     254
#define TEMPORARY_HIGH 0x40                 /* alloc_eeprom: a temporary block */
#define CMD_PARAM   CARDOS_OS_CMD_PARAM
#define CMD_FLAGS   CARDOS_OS_CMD_FLAGS
#define LC          CARDOS_OS_SV_LC
#define CMD_LE      0x01                    /* cmd_flags: the command carries Le */

#define PC_OUT_OF_MEMORY    14

        .module strings
        .globl  _check_range, _write_word, _move_bytes, _alloc_ram, _alloc_eeprom
        .globl  _in_temporary_block, _free_string, _pcode_error, _pop_count, pop_word, advance_1, copy
        .globl  dptr_str_a, at_most_longest

        .area   OSHIGH  (CODE)

; ---- String command parameters ---------------------------------------------------------------
; The String variable is the last 2 of the cmd_param parameter bytes (program.S keeps the String
; bit elsewhere; on the Lumet card CommandString sets the byte); f bytes precede it.

; A := f, R0 := the address of the variable in the parameter area.
fixed_part:
        mov     a,CMD_PARAM
        add     a,#PARAMS - 2
        mov     r0,a
        add     a,#-PARAMS
        ret

; The command data beyond the f bytes becomes the value of the variable: a RAM block, or a
; temporary EEPROM block when the RAM heap has no room. The text starts where the variable lies;
; it is stored as str_a into the variable at str_d through the dynamic store below.
_string_parameter_in::
        lcall   fixed_part
        cpl     a
        setb    c
        addc    a,LC                    ; Lc - f (C: no borrow), none when Lc is below f
        jc      1$
        clr     a
1$:     mov     STR_A_LEN,a
        mov     STR_A,r0
        mov     STR_D,r0
        clr     a
        mov     STR_A+1,a
        mov     STR_D+1,a
        mov     STR_B_LEN,a
        mov     STR_MODE,a              ; a plain copy
#ifdef CARDOS_IMAGE_L
        clr     OWN_BIT
#else
        mov     OWN,a
#endif
        ljmp    store_new

; The answer of a command with a string parameter (resp_addr, resp_len are the parameter area and
; ResponseLength): with Le and at least the f bytes, the f bytes and then the text of the variable.
; Then the block of the variable is freed; its bytes stay as they are until the next instruction
; runs, after the answer has gone.
_string_parameter_out::
        lcall   fixed_part
        mov     STR_A,r0
        mov     STR_A+1,#0
        lcall   deref_a                 ; str_a, str_a_len: its text (R0 kept)
        mov     dph,@r0
        inc     r0
        mov     dpl,@r0
        lcall   _free_string
#ifdef CARDOS_IMAGE_L
        mov     RESP_ADDR,#PARAMS       ; the heap routines used its low byte (the high one is 0)
#endif
#ifdef CARDOS_IMAGE_L
        jnb     (CMD_FLAGS - 0x20) * 8,9$       ; CMD_LE (cmd_flags is bit-addressable here)
#if CMD_FLAGS < 0x20 || CMD_FLAGS > 0x2F || CMD_LE != 0x01
#error cmd_flags must be bit-addressable with CMD_LE in bit 0
#endif
#else
        mov     a,CMD_FLAGS
        jnb     acc.0,9$                ; CMD_LE
#endif
        lcall   fixed_part
        mov     r7,a
        mov     a,RESP_LEN              ; (below 256: at most the parameter area)
        clr     c
        subb    a,r7
        jc      9$
        mov     a,r7                    ; resp_len := f + the length of the text
        add     a,STR_A_LEN
        mov     RESP_LEN,a
        clr     a
        rlc     a
        mov     RESP_LEN+1,a
        mov     r0,#RESP_ADDR2
        lcall   copy_a                  ; the text the second part
        mov     RESP_SPLIT,r7
        mov     a,r7
        jnz     9$
        mov     RESP_ADDR,RESP_ADDR2
        mov     RESP_ADDR+1,RESP_ADDR2+1
9$:     ret

; ---- Instructions ------------------------------------------------------------------------------
; The operands of the instructions that store text; store_string follows each of them.

pop_destination::
        lcall   _pop_ref
        mov     r0,#STR_D
        sjmp    copy_a

; COPY$: pops the destination, then the source; stores the source. UCASE$, LCASE$: the same
; with the letters converted (up to the first zero byte).
_str_copy::
        clr     a
        sjmp    one_string
_str_ucase::
        mov     a,#1
        sjmp    one_string
_str_lcase::
        mov     a,#2
one_string:
        mov     STR_MODE,a
        lcall   pop_destination
        lcall   _pop_string
no_right:
        mov     STR_B_LEN,#0
        ret

; ADD$: pops the destination, the right and the left string; stores left followed by right.
_str_add::
        mov     STR_MODE,#0
        lcall   pop_destination
        lcall   pop_string_b
        ljmp    _pop_string

; Pops a string into str_b, str_b_len (also for COMP$).
pop_string_b::
        lcall   _pop_string
        mov     r0,#STR_B
; str_a and its length into the 3 bytes at R0 (str_b or str_d: address word, then length).
copy_a:
        mov     r1,#STR_A
        mov     r2,#3
        ljmp    copy

; STRING$: pops the destination, the character (a Byte) and the count (an Integer); stores
; count copies of the character.
_str_string::
        lcall   pop_destination
        dec     PSP
        mov     r0,PSP
        mov     STR_FILL,@r0
        lcall   _pop_count
        mov     STR_A_LEN,a
        mov     STR_MODE,#3
        sjmp    no_right

; FREE$: pops the address of a dynamic string variable, frees its block, sets it to 0.
_str_free::
        lcall   pop_word
        mov     STR_D+1,a
        inc     r0
        mov     STR_D,@r0
        lcall   check_variable_d
        ljmp    free_d

; ---- References --------------------------------------------------------------------------------

; Pops a reference into str_a, str_a_len as it stands.
_pop_ref::
        mov     a,PSP
        add     a,#-3
        mov     PSP,a
        mov     r0,a
        mov     STR_A_LEN,@r0
        inc     r0
        mov     STR_A+1,@r0
        inc     r0
        mov     STR_A,@r0
        ret

; Pops a string: str_a := its text address, str_a_len := its length. The word of a dynamic variable
; and the length byte it points to must lie in RAM or EEPROM, and so must the text.
_pop_string::
        lcall   _pop_ref
        mov     a,STR_A_LEN
        cjne    a,#DYNAMIC,check_text
; The dynamic variable at str_a: str_a := its text address, str_a_len := its length, as above.
deref_a:
        mov     MEM_COUNT,#2
        lcall   check_a                 ; (check_range keeps DPTR)
        lcall   read_dptr
        mov     STR_A,a
        mov     STR_A+1,r7
        orl     a,r7
        mov     STR_A_LEN,a             ; 0 for an empty variable
        jz      check_text
        mov     MEM_COUNT,#1
        lcall   check_a
        movx    a,@dptr
        lcall   at_most_longest         ; 0xFF (erased EEPROM, no string stored there): 254
        mov     STR_A_LEN,a
        lcall   advance_1               ; the text behind the length byte
check_text:
        mov     MEM_COUNT,STR_A_LEN
        sjmp    check_a

; check_range(str_a) for mem_count bytes.
check_a:
        lcall   dptr_str_a
        ljmp    _check_range

; DPTR := str_d.
dptr_d:
        mov     dpl,STR_D
        mov     dph,STR_D+1
        ret

; R7 A := the word at str_d (the value of the destination variable), or at DPTR (read_dptr): high,
; low.
word_at_d:
        lcall   dptr_d
read_dptr:
        movx    a,@dptr
        mov     r7,a
        inc     dptr
        movx    a,@dptr
        ret

; check_range(str_d) for the 2 bytes of a variable, or (check_d) for mem_count bytes.
check_variable_d:
        mov     MEM_COUNT,#2
check_d:
        lcall   dptr_d
        ljmp    _check_range

; The block of the variable at str_d freed, then as clear_d.
free_d:
        lcall   word_at_d
        mov     dpl,a
        mov     dph,r7
        lcall   _free_string
; The variable at str_d := 0, or := heap_word (store_d).
clear_d:
        clr     a
        mov     HEAP_WORD,a
        mov     HEAP_WORD+1,a
store_d:
        lcall   dptr_d
        ljmp    _write_word

; C := the string at @R0 (str_a or str_b: address word, then length) overlaps the mem_count
; bytes at mem_dst: both are not empty and one starts inside the other, that is x = mem_dst - the
; address of the string is below its length, or -x below mem_count. R0 ends on the length.
overlaps:
        mov     a,@r0
        mov     r2,a
        inc     r0
        mov     a,@r0
        mov     r3,a
        inc     r0
        mov     a,MEM_COUNT
        jz      2$
        mov     a,@r0
        jz      2$
        clr     c
        mov     a,MEM_DST
        subb    a,r2
        mov     r4,a
        mov     a,MEM_DST+1
        subb    a,r3
        jnz     1$
        mov     a,r4                    ; x below 256: below the length?
        clr     c
        subb    a,@r0
        ret
1$:     inc     a                       ; -x below 256: x from 0xFF01 up
        jnz     2$
        clr     c
        subb    a,r4                    ; A = 0: the low byte of -x, C when it is not 0
        jnc     2$
        cjne    a,MEM_COUNT,3$
3$:     ret
2$:     clr     c
        ret

; mem_dst := the little-endian word at @R1 + A.
dst_plus:
        add     a,@r1
        mov     MEM_DST,a
        inc     r1
        clr     a
        addc    a,@r1
        mov     MEM_DST+1,a
no_destination:
        ret

; Moves str_a to str_d, or str_b behind str_a_len bytes there; move_left_at and move_right_at
; likewise to the word at @R1 + A.
move_left:
        clr     a
        mov     r1,#STR_D
move_left_at:
        mov     r0,#STR_A
        sjmp    move_at
move_right:
        clr     a
        mov     r1,#STR_D
move_right_at:
        add     a,STR_A_LEN
        mov     r0,#STR_B
; Moves the string at @R0 (str_a or str_b) to the word at @R1 + A.
move_at:
        lcall   dst_plus
move_from:
        mov     MEM_SRC,@r0
        inc     r0
        mov     MEM_SRC+1,@r0
        inc     r0
        mov     MEM_COUNT,@r0
        ljmp    _move_bytes

; ---- Stores ----------------------------------------------------------------------------------

; Stores str_a followed by str_b (cut to the longest string) into the destination str_d,
; str_d_len (an address of 0 is no destination); the instructions that store text run it after
; popping their operands.
;
; A dynamic destination: the variable at str_d gets a new block holding str_a then str_b, in the
; RAM heap when the variable lies in RAM or in a temporary EEPROM block, else in the EEPROM heap
; (a RAM string that finds no room goes to the EEPROM heap as a temporary block). Its old block
; is freed first, unless a source lies in it: then it is freed after the copy. The address of
; the new block waits in heap_word during the copy.
_store_string::
        mov     a,STR_A_LEN
        add     a,STR_B_LEN
        jc      1$
        cjne    a,#LONGEST + 1,2$
1$:     mov     a,#LONGEST
        clr     c
        subb    a,STR_A_LEN
        mov     STR_B_LEN,a
2$:     mov     a,STR_D
        orl     a,STR_D+1
        jz      no_destination
        mov     a,STR_D_LEN
        inc     a
        jz      store_dynamic           ; DYNAMIC

; A fixed-length destination of str_d_len bytes at str_d: the first bytes of str_a followed by
; str_b, zeros after them. Of the two pieces the one whose writing cannot touch the source
; of the other goes first, so that a string may be built from parts of its own destination. The
; lengths of the pieces replace str_a_len and str_b_len.
30$:    mov     MEM_COUNT,STR_D_LEN
        lcall   check_d
        mov     a,STR_D_LEN             ; left piece: at most n
        cjne    a,STR_A_LEN,31$
31$:    jnc     32$
        mov     STR_A_LEN,a
32$:    clr     c                       ; right piece r6: at most the room behind the left one
        subb    a,STR_A_LEN
        cjne    a,STR_B_LEN,33$
33$:    jc      34$
        mov     a,STR_B_LEN
34$:    mov     r6,a
        mov     MEM_DST,STR_D
        mov     MEM_DST+1,STR_D+1
        mov     MEM_COUNT,STR_A_LEN
        mov     r0,#STR_B
        lcall   overlaps                ; does str_b lie where the left piece goes?
        mov     STR_B_LEN,r6
        jc      35$
        lcall   move_left
        lcall   move_right
        sjmp    36$
35$:
        lcall   move_right
        lcall   move_left
36$:    mov     STR_MODE,#3             ; zeros behind the pieces: a third piece of n - left - right
        mov     a,STR_D_LEN             ; bytes in the place of str_b (a fill reads no source)
        clr     c
        subb    a,STR_A_LEN
        subb    a,STR_B_LEN
        xch     a,STR_B_LEN
        mov     STR_FILL,#0
        mov     r1,#STR_D
        sjmp    move_right_at

store_dynamic:
        lcall   check_variable_d
#ifdef CARDOS_IMAGE_L
        clr     OWN_BIT
#else
        mov     OWN,#0
#endif
        lcall   word_at_d               ; the old value
        mov     r6,a
        orl     a,r7
        jz      4$
        mov     dpl,r6
        mov     dph,r7
#ifdef CARDOS_IMAGE_L
        mov     MEM_DST,r6              ; its block, taken before the range check changes R7
        mov     MEM_DST+1,r7
#endif
        mov     MEM_COUNT,#1
        lcall   _check_range
#ifndef CARDOS_IMAGE_L
        mov     MEM_DST,r6              ; its block: the length byte and the text
        mov     MEM_DST+1,r7
#endif
        movx    a,@dptr
        inc     a
        mov     MEM_COUNT,a
        mov     r0,#STR_A
        lcall   overlaps
        jc      3$
        mov     r0,#STR_B
        lcall   overlaps
        jnc     4$
3$:
#ifdef CARDOS_IMAGE_L
        setb    OWN_BIT
#else
        inc     OWN
#endif
        sjmp    store_new
4$:
        lcall   free_d                  ; no source in it: freed now
; A new block for str_a then str_b into the variable at str_d (own: the old value to free after).
store_new:
        lcall   total_dptr
        mov     HEAP_WORD,a
        mov     HEAP_WORD+1,#0
        jz      set_value               ; empty: the variable := 0
        mov     a,STR_D+1
#ifdef CARDOS_IMAGE_M
        anl     a,#0xC0                 ; (the RAM window 0x1000 of an application too)
#endif
        jz      6$
        lcall   dptr_d
        lcall   _in_temporary_block
        mov     a,dpl
        jnz     6$
        lcall   total_dptr              ; a permanent variable: a permanent EEPROM block
        sjmp    61$
6$:
        lcall   total_dptr
        lcall   _alloc_ram
        mov     dph,#0
        mov     a,dpl
        jnz     new_block
        lcall   total_dptr
        mov     dph,#TEMPORARY_HIGH
61$:
        lcall   _alloc_eeprom
        mov     a,dpl
        orl     a,dph
        jnz     new_block
#ifdef CARDOS_IMAGE_L
        jnb     OWN_BIT,62$             ; no room: the old value goes as well
        clr     OWN_BIT
#else
        mov     a,OWN                   ; no room: the old value goes as well
        jz      62$
#endif
        lcall   free_d
62$:
; Fails with pcOutOfMemory (also for the dynamic arrays).
out_of_memory::
        mov     dpl,#PC_OUT_OF_MEMORY
        ljmp    _pcode_error
new_block:
        mov     HEAP_WORD,dpl
        mov     HEAP_WORD+1,dph
        mov     a,#1                    ; behind the length byte
        mov     r1,#HEAP_WORD
        lcall   move_left_at
        mov     a,#1
        mov     r1,#HEAP_WORD
        lcall   move_right_at
set_value:
#ifdef CARDOS_IMAGE_L
        jbc     OWN_BIT,10$
#else
        mov     a,OWN
        jnz     10$
#endif
        ljmp    store_d
10$:
        lcall   word_at_d               ; the old value, freed after the variable has the new
        mov     STR_B,a
        mov     STR_B+1,r7
        lcall   store_d
        mov     dpl,STR_B
        mov     dph,STR_B+1
        ljmp    _free_string

; DPL := str_a_len + str_b_len, DPH := 0.
total_dptr:
        mov     a,STR_A_LEN
        add     a,STR_B_LEN
        mov     dpl,a
        mov     dph,#0
        ret
