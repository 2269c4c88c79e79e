; The multi-application card (image M): the component and loader commands of class 0xC0, INS
; 0xA0-0xBA. Built so far: LOAD SEQUENCE (C0 B8) with its phases, which a reset in the middle
; of a sequence aborts; CREATE COMPONENT (C0 A2) in the root directory, FIND COMPONENT (C0 AE),
; READ COMPONENT ATTRIBUTES (C0 A8) and COMPONENT NAME (C0 B0); every other command of the range
; is left to the caller, which refuses it as an unknown instruction (6D00). C0 18, the file system of the
; applications: CHDIR to the root and CURDIR; its other operations answer feNotImplemented.
;
; The memory of the applications starts at CARDOS_M_APPLICATIONS with the head record of the
; application chain (never a usable application: flags bit 7) and the phase byte of the load
; sequence (0xFF none, 1 running), written by the configuration and by these commands.
#include "cardos/CardOsLayout.h"

        .module mapp
        .globl  _mapp_command, _mapp_file_command, _mapp_reset
        .globl  _sv_ins, _sv_p1, _sv_lc, _cmd_flags, _stage, _resp_addr, _resp_len
        .globl  _set_status, _limit_to_le, _t_ee_write

        .area   MAPP    (CODE)

; uint8_t mapp_command(void): DPL 1 when the command was answered here (status and answer set),
; 0 when this card does not carry it.
_mapp_command::
        mov     a,_sv_ins
        cjne    a,#0xB8,1$
        sjmp    load_sequence
1$:     cjne    a,#0xAE,6$
        sjmp    find_component
6$:     cjne    a,#0xA2,2$
        ljmp    create_component
2$:     cjne    a,#0xA8,3$
        mov     dptr,#root_attributes
        ljmp    of_the_root
3$:     cjne    a,#0xB0,4$
        mov     dptr,#root_name
        ljmp    of_the_root
4$:     mov     dpl,#0
        ret

; C0 B8 P1 00, no data, no Le: P1 1 starts a load sequence (69D7 while one runs), 2 ends and 3
; aborts it (69D8 while none runs); another P1 69D9. Nothing of the applications is created
; yet, so the end and the abort only close the sequence.
load_sequence:
        mov     a,_cmd_flags
        jb      acc.0,ls_wrong_length   ; (Le)
        mov     a,_sv_lc
        jz      ls_checked
ls_wrong_length:
        ljmp    wrong_length
ls_checked:
        lcall   load_phase
        mov     r7,a                    ; the present phase: 1 running, else none
        mov     a,_sv_p1
        cjne    a,#CARDOS_M_PHASE_RUNNING,3$
        cjne    r7,#CARDOS_M_PHASE_RUNNING,4$
        mov     dptr,#CARDOS_M_SW_SEQUENCE_ACTIVE
        ljmp    status
4$:     mov     dptr,#CARDOS_M_FREE     ; the mark: where the components stand
        mov     r6,#>CARDOS_M_SEQUENCE_MARK
        mov     r5,#<CARDOS_M_SEQUENCE_MARK
        lcall   copy_place
        mov     a,#CARDOS_M_PHASE_RUNNING
        sjmp    set_phase
3$:     cjne    a,#2,5$
        sjmp    6$
5$:     cjne    a,#3,bad_phase
        cjne    r7,#CARDOS_M_PHASE_RUNNING,not_running
        lcall   undo_sequence
        sjmp    7$
6$:     cjne    r7,#CARDOS_M_PHASE_RUNNING,not_running
7$:     mov     a,#CARDOS_M_PHASE_NONE
set_phase:
        lcall   write_phase
        mov     dptr,#0x9000
        ljmp    status
bad_phase:
        mov     dptr,#CARDOS_M_SW_SEQUENCE_PHASE
        ljmp    status
not_running:
        mov     dptr,#CARDOS_M_SW_SEQUENCE_INACTIVE
        ljmp    status

fc_other:
        ljmp    by_name

; C0 AE P1 00 Lc name Le: the id of the component of type P1 and that name. The root directory
; (type 0x10, the name of one backslash) is the one component so far; every other name is not found (69C1).
find_component:
        mov     a,_sv_lc
        jz      wrong_length
        mov     a,_cmd_flags
        jnb     acc.0,wrong_length      ; (no Le)
        mov     a,_sv_p1
        cjne    a,#CARDOS_M_TYPE_FILE,fc_other
        mov     a,_sv_lc
        cjne    a,#1,fc_other
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        movx    a,@dptr
        cjne    a,#0x5C,fc_other         ; the name: one backslash
        mov     _stage,#>CARDOS_M_ROOT_ID
        mov     (_stage + 1),#<CARDOS_M_ROOT_ID
        mov     a,#2
; The answer: A bytes of the stage buffer, as far as Le asks; 9000.
answer_stage:
        mov     _resp_addr,#_stage
        mov     (_resp_addr + 1),#0
        mov     _resp_len,a
        mov     (_resp_len + 1),#0
        lcall   _limit_to_le
        mov     dptr,#0x9000
        sjmp    status
; C0 A8 / C0 B0 P1 P2 (the id), no data, Le: the attributes or the name of a component; DPTR the
; answer of the root in code (a length byte, then the bytes); the others from their records.
of_the_root:
        mov     a,_cmd_flags
        jnb     acc.0,wrong_length      ; (no Le)
        mov     a,_sv_lc
        jnz     wrong_length
        mov     a,_sv_p1
        cjne    a,#>CARDOS_M_ROOT_ID,of_component
        mov     a,_sv_p2
        cjne    a,#<CARDOS_M_ROOT_ID,of_component
        clr     a
        movc    a,@a+dptr
        mov     r6,a                    ; the length
        mov     r7,a
        mov     r0,#_stage
5$:     inc     dptr
        clr     a
        movc    a,@a+dptr
        mov     @r0,a
        inc     r0
        djnz    r7,5$
        mov     a,r6
        sjmp    answer_stage

; The answers of the root directory: lock 0 (open), the attribute byte of a directory; the name.
root_attributes:
        .db     3, 0x00, 0x00, 0x80
root_name:
        .db     1, 0x5C

not_found:
        mov     dptr,#CARDOS_M_SW_NOT_FOUND
        sjmp    status
wrong_length:
        mov     dptr,#0x6700
status:
        lcall   _set_status
        mov     dpl,#1
        ret

; C0 18 P1 P2 Lc data Le: an answer of a file-error byte (0: done), then the data. P1 0x83 CURDIR:
; the root; P1 0x82 CHDIR: the name of one backslash (the root), any other name is not found.
_mapp_file_command::
        mov     a,_sv_p1
        cjne    a,#0x83,1$
        mov     _stage,#0
        mov     (_stage + 1),#0x5C
        mov     a,#2
        ljmp    answer_stage
1$:     mov     r7,#CARDOS_M_FE_NOT_IMPLEMENTED
        cjne    a,#0x82,2$
        mov     r7,#CARDOS_M_FE_FILE_NOT_FOUND
        mov     a,_sv_lc
        cjne    a,#1,2$
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        movx    a,@dptr
        cjne    a,#0x5C,2$
        mov     r7,#0
2$:     mov     _stage,r7
        mov     a,#1
        ljmp    answer_stage

; ---- The components created (C0 A2) -----------------------------------------------------------
; Records from CARDOS_M_COMPONENTS up to the free pointer (a word at CARDOS_M_FREE, erased: no
; record yet), each: its id (2), the id of its directory (2), its type (1), the length of the
; rest (1), then the data of its creation as C0 A2 carried them: name length, name, attribute
; count, attributes, data. A creation writes its record first and moves the free pointer last,
; so a creation cut off leaves nothing reachable. Every component lies in the root directory so
; far (CHDIR knows the root alone).

; C0 A8 / C0 B0 of a created component: from its record; another id is not found.
of_component:
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        lcall   find_id
        jnc     1$
        ljmp    not_found
1$:     mov     dph,r4
        mov     dpl,r5
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a,@dptr                 ; the name length
        mov     r7,a
        inc     dptr
        mov     a,_sv_ins
        cjne    a,#0xB0,2$
        sjmp    3$                      ; the name
2$:     mov     a,r7                    ; past the name: the attribute count, the attributes
        add     a,dpl
        mov     dpl,a
        clr     a
        addc    a,dph
        mov     dph,a
        movx    a,@dptr
        mov     r7,a
        inc     dptr
3$:     lcall   fetch_stage
        mov     a,r7
        ljmp    answer_stage

; C0 AE of another name: the record of that type and name (no case); not found (69C1).
by_name:
        mov     a,_sv_lc
        mov     r7,a
        cjne    a,#(CARDOS_M_NAME_MAX + 1),1$
1$:     jc      2$
        ljmp    not_found
2$:     mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        lcall   fetch_stage
        mov     r6,_sv_p1
        lcall   find_named
        jnc     3$
        ljmp    not_found
3$:     mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr
        mov     _stage,a
        inc     dptr
        movx    a,@dptr
        mov     (_stage + 1),a
        mov     a,#2
        ljmp    answer_stage

; C0 A2 P1 00 Lc data Le: creates a component of type P1 (0x10 file or directory, 0x20 rule, 0x30
; privilege, 0x40 flag, 0x70 key) in the root directory; data: name length, name, attribute
; count, attributes, data; the answer its id. Checked before anything is written: the lengths
; (6700), the type (69C8), the name (longer than CARDOS_M_NAME_MAX 69C5; a zero byte or a
; backslash 69C0; taken 69C3), the attribute count (69D4), the free memory (69C6).
create_component:
        mov     a,_cmd_flags
        jnb     acc.0,c_length          ; (no Le)
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        jc      c_length
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        movx    a,@dptr
        mov     r7,a                    ; the name length
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        subb    a,r7
        jc      c_length
        mov     r6,a                    ; room for the attributes and the data
        mov     a,r7
        add     a,#<(CARDOS_B_APDU_BUFFER + 6)
        mov     dpl,a
        clr     a
        addc    a,#>(CARDOS_B_APDU_BUFFER + 6)
        mov     dph,a
        movx    a,@dptr                 ; the attribute count
        mov     r5,a
        xch     a,r6
        clr     c
        subb    a,r6
        jc      c_length
        mov     a,_sv_p1
        cjne    a,#0x10,1$
        sjmp    4$
1$:     cjne    a,#0x20,2$
        sjmp    4$
2$:     cjne    a,#0x30,3$
        sjmp    4$
3$:     cjne    a,#0x40,31$
        sjmp    4$
31$:    cjne    a,#0x70,c_type
4$:     mov     a,r5
        cjne    a,#(CARDOS_M_ATTRIBUTES_MAX + 1),41$
41$:    jnc     c_attributes
        mov     a,r7
        cjne    a,#(CARDOS_M_NAME_MAX + 1),5$
5$:     jnc     c_name_long
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 6)
        lcall   fetch_stage
        mov     a,r7
        jz      8$                      ; anonymous
        mov     r0,#_stage
        mov     b,r7
6$:     mov     a,@r0
        jz      c_name_bad
        cjne    a,#0x5C,7$
        sjmp    c_name_bad
7$:     inc     r0
        djnz    b,6$
        mov     r6,_sv_p1
        lcall   find_named
        jnc     c_exists
8$:     ljmp    c_write
c_length:
        ljmp    wrong_length
c_type:
        mov     dptr,#CARDOS_M_SW_BAD_TYPE
        ljmp    status
c_attributes:
        mov     dptr,#CARDOS_M_SW_BAD_ATTRIBUTES
        ljmp    status
c_name_long:
        mov     dptr,#CARDOS_M_SW_NAME_TOO_LONG
        ljmp    status
c_name_bad:
        mov     dptr,#CARDOS_M_SW_BAD_NAME
        ljmp    status
c_exists:
        mov     dptr,#CARDOS_M_SW_EXISTS
        ljmp    status
c_memory:
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        ljmp    status

c_write:
        lcall   records                 ; R2 R3 := the free pointer
        mov     a,_sv_lc                ; the new one: behind 6 + Lc bytes, below 0xFFFF
        add     a,#6
        add     a,r3
        mov     r5,a
        clr     a
        addc    a,r2
        jc      c_memory
        mov     r4,a
        anl     a,r5
        cjne    a,#0xFF,1$
        sjmp    c_memory
1$:     mov     (_stage + 6),r4
        mov     (_stage + 7),r5
        mov     dptr,#CARDOS_M_NEXT_NUMBER
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        anl     a,r6
        cjne    a,#0xFF,2$
        mov     r6,#0
        mov     r7,#2                   ; the first number behind the root
2$:     mov     a,r6
        anl     a,#0xF0
        jnz     c_memory                ; (numbers up to 0xFFF)
        mov     a,_sv_p1
        anl     a,#0xF0
        orl     a,r6
        mov     _stage,a                ; the id: the type in the top four bits
        mov     (_stage + 1),r7
        mov     (_stage + 2),#>CARDOS_M_ROOT_ID
        mov     (_stage + 3),#<CARDOS_M_ROOT_ID
        mov     (_stage + 4),_sv_p1
        mov     (_stage + 5),_sv_lc
        mov     a,r7
        add     a,#1
        mov     (_stage + 9),a
        clr     a
        addc    a,r6
        mov     (_stage + 8),a
        mov     dph,r2
        mov     dpl,r3
        mov     r0,#_stage
        mov     r2,#6
        lcall   _t_ee_write             ; the header; DPTR behind it
        mov     r6,dph
        mov     r7,dpl
        mov     r4,#>(CARDOS_B_APDU_BUFFER + 5)
        mov     r5,#<(CARDOS_B_APDU_BUFFER + 5)
        mov     b,_sv_lc
3$:     mov     a,b                     ; the data of the creation, 16 bytes a piece
        jz      6$
        mov     r2,#16
        cjne    a,#16,4$
4$:     jnc     41$
        mov     r2,a
41$:    mov     dph,r4
        mov     dpl,r5
        mov     r0,#(_stage + 10)
        mov     a,r2
        mov     r3,a
5$:     movx    a,@dptr
        mov     @r0,a
        inc     r0
        inc     dptr
        djnz    r3,5$
        mov     r4,dph
        mov     r5,dpl
        mov     a,b
        clr     c
        subb    a,r2
        mov     b,a
        mov     dph,r6
        mov     dpl,r7
        mov     r0,#(_stage + 10)
        lcall   _t_ee_write
        mov     r6,dph
        mov     r7,dpl
        sjmp    3$
6$:     mov     dptr,#CARDOS_M_NEXT_NUMBER
        mov     r0,#(_stage + 8)
        mov     r2,#2
        lcall   _t_ee_write
        mov     dptr,#CARDOS_M_FREE     ; last: from here on the record counts
        mov     r0,#(_stage + 6)
        mov     r2,#2
        lcall   _t_ee_write
        mov     a,#2
        ljmp    answer_stage

; R4 R5 := the first record, R2 R3 := the free pointer (one past the last record).
records:
        mov     dptr,#CARDOS_M_FREE
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        anl     a,r2
        cjne    a,#0xFF,1$
        mov     r2,#>CARDOS_M_COMPONENTS
        mov     r3,#<CARDOS_M_COMPONENTS
1$:     mov     r4,#>CARDOS_M_COMPONENTS
        mov     r5,#<CARDOS_M_COMPONENTS
        ret

; C set when R4 R5 is at or past the free pointer R2 R3 (no record left); else DPTR := R4 R5.
at_record:
        clr     c
        mov     a,r5
        subb    a,r3
        mov     a,r4
        subb    a,r2
        jc      1$
        setb    c
        ret
1$:     mov     dph,r4
        mov     dpl,r5
        clr     c
        ret

; R4 R5 := the record behind the one at R4 R5; the free pointer when that runs out of the memory
; of the components (a broken length never takes the walk off the card).
next_record:
        mov     dph,r4
        mov     dpl,r5
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a,@dptr                 ; the length of the rest
        inc     dptr
        add     a,dpl
        mov     r5,a
        clr     a
        addc    a,dph
        mov     r4,a
        jc      1$
        cjne    a,#>CARDOS_M_COMPONENTS,2$
2$:     jnc     3$
1$:     mov     r4,0x02
        mov     r5,0x03
3$:     ret

; R4 R5 := the record whose id is R6 R7; C set when there is none.
find_id:
        lcall   records
1$:     lcall   at_record
        jc      3$
        movx    a,@dptr
        cjne    a,0x06,2$
        inc     dptr
        movx    a,@dptr
        cjne    a,0x07,2$
        clr     c
3$:     ret
2$:     lcall   next_record
        sjmp    1$

; R4 R5 := the record of type R6 whose name is the R7 bytes of the stage buffer, in either case;
; C set when there is none (an empty name is never found).
find_named:
        lcall   records
        mov     a,r7
        jnz     1$
        setb    c
        ret
1$:     lcall   at_record
        jc      5$
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a,@dptr                 ; the type
        cjne    a,0x06,4$
        inc     dptr
        inc     dptr
        movx    a,@dptr                 ; the name length
        cjne    a,0x07,4$
        mov     r0,#_stage
        mov     b,r7
2$:     inc     dptr
        movx    a,@dptr
        lcall   upper
        mov     r1,a
        mov     a,@r0
        lcall   upper
        xrl     a,r1
        jnz     4$
        inc     r0
        djnz    b,2$
        clr     c
5$:     ret
4$:     lcall   next_record
        sjmp    1$

; A := A in upper case (a to z).
upper:
        cjne    a,#0x61,1$
1$:     jc      2$
        cjne    a,#0x7B,3$
3$:     jnc     2$
        add     a,#0xE0
2$:     ret

; R7 bytes from the card at DPTR into the stage buffer; DPTR behind them.
fetch_stage:
        mov     r0,#_stage
        mov     a,r7
        jz      2$
        mov     b,a
1$:     movx    a,@dptr
        mov     @r0,a
        inc     r0
        inc     dptr
        djnz    b,1$
2$:     ret


; A := the phase byte of the load sequence.
load_phase:
        mov     dptr,#CARDOS_M_LOAD_PHASE
        movx    a,@dptr
        ret

; The phase byte := A (through the stage buffer; uses R0-R3 and DPTR).
write_phase:
        mov     _stage,a
        mov     r0,#_stage
        mov     r2,#1
        mov     dptr,#CARDOS_M_LOAD_PHASE
        ljmp    _t_ee_write

; At every reset, before the operating system starts: a load sequence that was still running
; (the card left the reader in the middle of it) is aborted.
_mapp_reset::
        lcall   load_phase
        cjne    a,#CARDOS_M_PHASE_RUNNING,1$
        lcall   undo_sequence
        mov     a,#CARDOS_M_PHASE_NONE
        sjmp    write_phase
1$:     ret

; An aborted load sequence: the free pointer and the next number go back to the mark of its
; start, so the components it created are no longer reachable (a reset in the middle does it
; again at the next reset, since the phase is still running).
undo_sequence:
        mov     dptr,#CARDOS_M_SEQUENCE_MARK
        mov     r6,#>CARDOS_M_FREE
        mov     r5,#<CARDOS_M_FREE
; The 4 bytes at DPTR (the free pointer and the next number, or their mark) to R6 R5.
copy_place:
        mov     r7,#4
        lcall   fetch_stage
        mov     dph,r6
        mov     dpl,r5
        mov     r0,#_stage
        mov     r2,#4
        ljmp    _t_ee_write
