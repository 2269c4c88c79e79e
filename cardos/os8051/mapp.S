; The multi-application card (image P): the component and loader commands of class 0xC0, INS
; 0xA0-0xBA. Built so far: LOAD SEQUENCE (C0 B8) with its phases, which a reset in the middle
; of a sequence aborts, and FIND COMPONENT (C0 AE), READ COMPONENT ATTRIBUTES (C0 A8) and
; COMPONENT NAME (C0 B0) of the root directory; every other command of the range is left to the
; caller, which refuses it as an unknown instruction (6D00). C0 18, the file system of the
; applications: CHDIR to the root and CURDIR; its other operations answer feNotImplemented.
;
; The memory of the applications starts at CARDOS_P_APPLICATIONS with the head record of the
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
1$:     cjne    a,#0xAE,2$
        sjmp    find_component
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
        cjne    a,#CARDOS_P_PHASE_RUNNING,3$
        cjne    r7,#CARDOS_P_PHASE_RUNNING,4$
        mov     dptr,#CARDOS_P_SW_SEQUENCE_ACTIVE
        ljmp    status
4$:     mov     a,#CARDOS_P_PHASE_RUNNING
        sjmp    set_phase
3$:     cjne    a,#2,5$
        sjmp    6$
5$:     cjne    a,#3,bad_phase
6$:     cjne    r7,#CARDOS_P_PHASE_RUNNING,not_running
        mov     a,#CARDOS_P_PHASE_NONE
set_phase:
        lcall   write_phase
        mov     dptr,#0x9000
        ljmp    status
bad_phase:
        mov     dptr,#CARDOS_P_SW_SEQUENCE_PHASE
        ljmp    status
not_running:
        mov     dptr,#CARDOS_P_SW_SEQUENCE_INACTIVE
        ljmp    status

; C0 AE P1 00 Lc name Le: the id of the component of type P1 and that name. The root directory
; (type 0x10, the name of one backslash) is the one component so far; every other name is not found (69C1).
find_component:
        mov     a,_sv_lc
        jz      wrong_length
        mov     a,_cmd_flags
        jnb     acc.0,wrong_length      ; (no Le)
        mov     a,_sv_p1
        cjne    a,#CARDOS_P_TYPE_FILE,not_found
        mov     a,_sv_lc
        cjne    a,#1,not_found
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        movx    a,@dptr
        cjne    a,#0x5C,not_found       ; the name: one backslash
        mov     _stage,#>CARDOS_P_ROOT_ID
        mov     (_stage + 1),#<CARDOS_P_ROOT_ID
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
; answer of the root in code (a length byte, then the bytes). Other ids are not found (69C1).
of_the_root:
        mov     a,_cmd_flags
        jnb     acc.0,wrong_length      ; (no Le)
        mov     a,_sv_lc
        jnz     wrong_length
        mov     a,_sv_p1
        cjne    a,#>CARDOS_P_ROOT_ID,not_found
        mov     a,_sv_p2
        cjne    a,#<CARDOS_P_ROOT_ID,not_found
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
        mov     dptr,#CARDOS_P_SW_NOT_FOUND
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
1$:     mov     r7,#CARDOS_P_FE_NOT_IMPLEMENTED
        cjne    a,#0x82,2$
        mov     r7,#CARDOS_P_FE_FILE_NOT_FOUND
        mov     a,_sv_lc
        cjne    a,#1,2$
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        movx    a,@dptr
        cjne    a,#0x5C,2$
        mov     r7,#0
2$:     mov     _stage,r7
        mov     a,#1
        ljmp    answer_stage

; A := the phase byte of the load sequence.
load_phase:
        mov     dptr,#CARDOS_P_LOAD_PHASE
        movx    a,@dptr
        ret

; The phase byte := A (through the stage buffer; uses R0-R3 and DPTR).
write_phase:
        mov     _stage,a
        mov     r0,#_stage
        mov     r2,#1
        mov     dptr,#CARDOS_P_LOAD_PHASE
        ljmp    _t_ee_write

; At every reset, before the operating system starts: a load sequence that was still running
; (the card left the reader in the middle of it) is aborted.
_mapp_reset::
        lcall   load_phase
        cjne    a,#CARDOS_P_PHASE_RUNNING,1$
        mov     a,#CARDOS_P_PHASE_NONE
        sjmp    write_phase
1$:     ret
