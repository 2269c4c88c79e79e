; The multi-application card (image M): directories and access rules of the components.
; - The current directory (a word at CARDOS_M_CURRENT_DIR: the record of the directory, erased
;   the root): C0 18 CHDIR walks a path to it, C0 18 CURDIR answers its path; components are
;   created, found, opened and erased in it.
; - Access rules: the rule that locks a component (the id in the lock word of its record, 0 open)
;   decides whether an access of one type (read, write, execute, delete, grant) is granted.
;   Verify and ExtAuth hold while their key is verified or authenticated (the state in its
;   record, forgotten at every reset), Privilege and Application while the running application
;   holds the privilege or is the file; Write Once grants every access but writing; the other
;   rules (Flag, SMEnc, SMMac, Signed, SecTrans) do not hold.
; - C0 46 VERIFY with the error counter of the key, C0 B2 GRANT PRIVILEGE.
; - C0 A6 WRITE COMPONENT ATTRIBUTES, checked against the lengths, the kind of the component and
;   its rule before anything is written.
#include "cardos/CardOsLayout.h"

        .module mfs
        .globl  _sv_ins, _sv_p1, _sv_p2, _sv_lc, _sv_le, _cmd_flags, _stage, _resp_addr, _resp_len
        .globl  _limit_to_le, _t_ee_write
        .globl  m_find_id, m_find_named, m_chain_of, m_fetch_stage, m_answer_stage, m_status, m_wrong_length
        .globl  m_fs_error, m_chain_step, m_free_pointer, m_free_block, m_place_at
        .globl  m_place_for_creation, m_undo_blocks, m_open_file, m_copy_to_card, m_put
        .globl  m_read_command, m_free_data_blocks, m_drop_backups, m_restore_backups
        .globl  m_hold_erase, m_free_record, m_relink_erased, m_free_erased, m_heap_end_mark
        .globl  m_trim_heap
        .globl  m_current_dir, m_find_here, m_record_allows, m_acr_allows, m_create_checks
        .globl  m_fs_chdir, m_fs_curdir, m_write_attributes, m_reset_directory
        .globl  m_verify, m_grant_privilege, m_forget_authentications, m_forget_grants
        .globl  m_internal_authenticate, m_external_authenticate, m_get_challenge
        .globl  _des_crypt, copy_in, random_next, random_steps, m_dir_empty, m_write_data
        .globl  m_read_data, m_component_list, m_record_backup, m_record_done, m_record_torn, m_fs_rename, m_name_bad
        .globl  m_read_data, m_locate, m_state_holds, m_field_at, m_past_counted
        .globl  m_fs_dircount, m_fs_dirfile, m_upper

        .area   MAPP    (CODE)

#define ROOT_HI         >(CARDOS_M_CHAIN_HEAD - 0x8000)
#define ROOT_LO         <(CARDOS_M_CHAIN_HEAD - 0x8000)
#define BUFFER          (CARDOS_OS_APDU_BUFFER + 5)

; DPTR := the byte A of the record at R4 R5 (a card address).
field_at:
m_field_at:
        add     a,r5
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        ret

; R4 R5 := the word at DPTR; C set when it is erased (0xFFFF).
erased_word:
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        anl     a,r4
        cjne    a,#0xFF,1$
        setb    c
        ret
1$:     clr     c
        ret

; R4 R5 := the number at the mark of the load sequence (erased: 2, the first behind the root).
mark_number:
m_mark_number::
        mov     dptr,#(CARDOS_M_SEQUENCE_MARK + 2)
        lcall   erased_word
        jnc     1$
        mov     r4,#0
        mov     r5,#2
1$:     ret

; R4 R5 := the current directory, the address of its record on the simulated card (that of the
; root when the word is erased). Uses A and DPTR.
m_current_dir:
        mov     dptr,#CARDOS_M_CURRENT_DIR
        lcall   erased_word
        jnc     1$
        mov     r4,#ROOT_HI
        mov     r5,#ROOT_LO
1$:     ret

; The directory of a search or a walk: the simulated address of its record in the stage buffer
; bytes 32 and 33 (above the direct addresses, so through R0): set from R4 R5, or R4 R5 from it.
set_dir:
        mov     r0,#(_stage + 32)
        mov     a,r4
        mov     @r0,a
        inc     r0
        mov     a,r5
        mov     @r0,a
        ret
get_dir:
        mov     r0,#(_stage + 32)
        mov     a,@r0
        mov     r4,a
        inc     r0
        mov     a,@r0
        mov     r5,a
        ret

; m_find_named in the current directory: R4 R5 := the record of type R6 whose name is the R7 bytes
; of the stage buffer and whose directory is the current one; C set when there is none.
m_find_here:
        lcall   m_current_dir
        lcall   set_dir
        ljmp    m_find_named

; The current directory becomes the root (at a reset, and when an aborted load sequence may have
; taken the directory away). Uses R0-R3, DPTR.
m_reset_directory:
        mov     dptr,#CARDOS_M_CURRENT_DIR
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        anl     a,r2
        cjne    a,#0xFF,1$
        ret
1$:     mov     _stage,#0xFF
        mov     (_stage + 1),#0xFF
        mov     dptr,#CARDOS_M_CURRENT_DIR
        mov     r0,#_stage
        mov     r2,#2
        ljmp    _t_ee_write

; ---- Access rules -------------------------------------------------------------------------------
; The evaluation keeps its state in the stage buffer from byte 12: the access asked for, the
; depth of the open And, Or and Not rules, a step count (a damaged chain of rules ends as
; refused), and the open rules (kind, the next operand, the bytes of operands left).
#define E_MASK          (_stage + 12)
#define E_DEPTH         (_stage + 13)
#define E_STEPS         (_stage + 14)
#define E_FRAMES        (_stage + 16)   /* 4 bytes each */
#define E_MAX_DEPTH     4

; The record of a key keeps, behind its usage, algorithms, error counter and the reset value of
; the counter, its state (bits: verified, externally authenticated; cleared at every reset) and the
; length of its value (the data of its creation). The record of a privilege keeps the ids of the
; files that hold it behind its lock (0: a free place).
#define KEY_COUNTER     14
#define KEY_STATE       16
#define KEY_LENGTH      17
#define KEY_VERIFIED    0x01
#define KEY_AUTHENTICATED 0x02
#define GRANTS          10
#define GRANT_SLOTS     4

; C set when the rule of the record at R4 R5 (a card address) does not grant the access A.
m_record_allows:
        mov     r6,a
        mov     a,#CARDOS_M_RECORD_LOCK
        lcall   field_at
        mov     a,r6
        push    acc
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        pop     acc
; C set when the rule of id R6 R7 (0: open) does not grant the access A (bits: 0x01 read, 0x02
; write, 0x04 execute, 0x08 delete, 0x10 grant). Uses every register and the stage buffer from
; byte 12.
m_acr_allows:
        mov     E_MASK,a
        mov     E_DEPTH,#0
        mov     E_STEPS,#0
e_eval:
        djnz    E_STEPS,1$
        sjmp    e_false
1$:     mov     a,r6
        orl     a,r7
        jz      e_true
        mov     a,r6
        anl     a,#0xF0
        cjne    a,#0x20,e_false
        lcall   m_find_id
        jc      e_false
        lcall   rule_data               ; R2 the type, R3 the data length, DPTR the data
        mov     a,r2
        cjne    a,#1,2$
        sjmp    e_true
2$:     cjne    a,#16,3$
        mov     a,E_MASK                ; Write Once: everything but writing
        anl     a,#0x02
        jz      e_true
        sjmp    e_false
3$:     cjne    a,#7,4$
        ljmp    e_word
4$:     cjne    a,#5,6$
5$:     mov     a,r3                    ; the first entry that names the access
        clr     c
        subb    a,#3
        jc      e_false
        mov     r3,a
        movx    a,@dptr
        inc     dptr
        anl     a,E_MASK
        jnz     e_word
        inc     dptr
        inc     dptr
        sjmp    5$
6$:     cjne    a,#6,7$
        sjmp    e_push
7$:     cjne    a,#3,8$
        sjmp    e_push
8$:     cjne    a,#4,9$
        sjmp    e_push
9$:     ljmp    e_state
e_true:
        clr     c
        sjmp    e_return
e_false:
        setb    c
; C the result of the rule just evaluated (set: refused); back into the open rules, R1 holding
; the result.
e_return:
        clr     a
        rlc     a
        mov     r1,a
e_back:
        mov     a,E_DEPTH
        jnz     1$
        mov     a,r1
        rrc     a
        ret
1$:     dec     a
        rl      a
        rl      a
        add     a,#E_FRAMES
        mov     r0,a
        mov     a,@r0                   ; the kind
        cjne    a,#6,2$
        mov     a,r1                    ; Not
        xrl     a,#1
        mov     r1,a
        sjmp    e_pop
2$:     cjne    a,#3,3$
        mov     a,r1                    ; And: one refused refuses
        jnz     e_pop
        sjmp    e_next
3$:     mov     a,r1                    ; Or: one granted grants
        jz      e_pop
e_next:
        inc     r0                      ; the next operand, if any is left
        inc     r0
        inc     r0
        mov     a,@r0
        jz      e_pop
        add     a,#0xFE
        mov     @r0,a
        dec     r0
        mov     a,@r0
        mov     dpl,a
        add     a,#2
        mov     @r0,a
        dec     r0
        mov     a,@r0
        mov     dph,a
        addc    a,#0
        mov     @r0,a
        sjmp    e_word
e_pop:
        dec     E_DEPTH
        sjmp    e_back
; An And, Or (2 or more operands) or Not rule (R2 the type, DPTR its first operand, R3 the length).
e_push:
        mov     a,E_DEPTH
        cjne    a,#E_MAX_DEPTH,1$
        sjmp    e_false
1$:     rl      a
        rl      a
        add     a,#E_FRAMES
        mov     r0,a
        inc     E_DEPTH
        mov     a,r2
        mov     @r0,a
        inc     r0
        mov     a,dpl
        add     a,#2
        mov     r1,a
        mov     a,dph
        addc    a,#0
        mov     @r0,a
        inc     r0
        mov     a,r1
        mov     @r0,a
        inc     r0
        mov     a,r3
        add     a,#0xFE
        mov     @r0,a
; The rule whose id is the word at DPTR.
e_word:
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        ljmp    e_eval

; A rule on the state of the card: R2 its type, DPTR the id that it names. Verify (32) and ExtAuth
; (48): the bit in the state of the key; Application (144): the running application is the file;
; Privilege (96): the running application is among the files that hold it.
es_true:
        ljmp    e_true
es_false:
        ljmp    e_false
e_state:
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     a,r2
        mov     r1,#KEY_VERIFIED
        cjne    a,#32,1$
        sjmp    2$
1$:     mov     r1,#KEY_AUTHENTICATED
        cjne    a,#48,3$
2$:     mov     a,r1                    ; (the walk of the chain takes R0, R1)
        push    acc
        lcall   m_find_id
        pop     acc
        mov     r1,a
        jc      es_false
        mov     a,#KEY_STATE
        lcall   field_at
        movx    a,@dptr
        anl     a,r1
        jz      es_false
        sjmp    es_true
3$:     cjne    a,#144,4$
        lcall   running_id
        jc      es_false
        mov     a,r4
        xrl     a,r6
        jnz     es_false
        mov     a,r5
        xrl     a,r7
        jnz     es_false
        sjmp    es_true
4$:     cjne    a,#96,6$
        lcall   m_find_id               ; the privilege
        jc      es_false
        mov     a,#GRANTS
        lcall   field_at
        mov     r2,dph
        mov     r3,dpl
        lcall   running_id
        jc      es_false
        mov     b,#GRANT_SLOTS
5$:     mov     dph,r2
        mov     dpl,r3
        movx    a,@dptr
        xrl     a,r4
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        xrl     a,r5
        orl     a,r6
        jz      es_true
        inc     dptr
        mov     r2,dph
        mov     r3,dpl
        djnz    b,5$
        sjmp    es_false
6$:     lcall   m_state_holds           ; Signed, SecTrans, Flag (mauth.S)
        ljmp    e_return

; R4 R5 := the id of the running application (its record in the word at
; CARDOS_M_RUNNING_APPLICATION, an address of the simulated card); C set when none runs.
running_id:
        mov     r0,#CARDOS_M_RUNNING_APPLICATION
        mov     a,@r0
        xrl     a,#0x80
        mov     dph,a
        inc     r0
        mov     a,@r0
        mov     dpl,a
        dec     r0
        orl     a,@r0
        jz      1$
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        clr     c
        ret
1$:     setb    c
        ret

; Of the record of a rule at R4 R5: R2 its type, R3 the length of its data, DPTR the data (behind the
; name and the attributes of its creation).
rule_data:
        mov     a,#10
        lcall   field_at
        movx    a,@dptr
        mov     r2,a
        mov     a,#(CARDOS_M_RECORD_CREATION - 1)
        lcall   field_at
        movx    a,@dptr
        mov     r3,a
        inc     dptr
; DPTR := past the counted bytes at DPTR (a length byte and that many bytes), twice: the name and
; the attributes of a creation.
past_name_and_attributes:
        lcall   past_counted
past_counted:
m_past_counted:
        movx    a,@dptr
        inc     dptr
        add     a,dpl
        mov     dpl,a
        clr     a
        addc    a,dph
        mov     dph,a
        ret

; ---- Checks of C0 A2 ----------------------------------------------------------------------------
; Before a component of type P1 is created from the command (name length R7, its name checked):
; its lock names a rule (or is 0), the data of a rule fits its type and names components that exist,
; and the rule of the current directory grants writing. C set and DPTR the m_status word when not.
m_create_checks:
        mov     a,r7                    ; DPTR := the attribute count
        add     a,#<(BUFFER + 1)
        mov     dpl,a
        clr     a
        addc    a,#>(BUFFER + 1)
        mov     dph,a
        movx    a,@dptr
        mov     r2,a
        mov     a,_sv_lc                ; the data length: Lc - 2 - name - attributes
        clr     c
        subb    a,#2
        subb    a,r7
        subb    a,r2
        mov     (_stage + 2),a
        mov     (_stage + 3),r2
        inc     dptr
        mov     (_stage + 4),dph        ; the attributes
        mov     (_stage + 5),dpl
        mov     a,r2
        clr     c
        subb    a,#2
        jc      1$                      ; no lock given
        lcall   lock_named
        jc      cc_invalid
1$:     mov     a,_sv_p1
        cjne    a,#0x20,cc_access
        mov     a,(_stage + 3)          ; a rule: its type and its data
        clr     c
        subb    a,#3
        jc      cc_invalid
        mov     dph,(_stage + 4)
        mov     dpl,(_stage + 5)
        inc     dptr
        inc     dptr
        movx    a,@dptr
        mov     r2,a                    ; the type
        mov     a,(_stage + 3)          ; the data behind the attributes
        add     a,(_stage + 5)
        mov     (_stage + 5),a
        clr     a
        addc    a,(_stage + 4)
        mov     (_stage + 4),a
        mov     r3,(_stage + 2)
        lcall   rule_checked
        jc      cc_invalid
cc_access:
        lcall   m_current_dir
        mov     a,r4
        xrl     a,#0x80
        mov     r4,a
        mov     a,#0x02
        lcall   m_record_allows
        jnc     1$
        mov     dptr,#CARDOS_M_SW_ACCESS_DENIED
1$:     ret
cc_invalid:
        mov     dptr,#CARDOS_M_SW_INVALID_ACR
        setb    c
        ret

; C set unless the word at DPTR is 0 or the id of a rule.
lock_named:
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        orl     a,r6
        jz      1$
        mov     a,r6
        anl     a,#0xF0
        cjne    a,#0x20,2$
        ljmp    m_find_id
1$:     clr     c
        ret
2$:     setb    c
        ret

; C set unless the R3 bytes of rule data at (_stage + 4) fit the rule type R2: none for Always,
; Never and Write Once; two or more rules for And and Or; entries of an access byte and a rule
; for a qualified rule; one rule for Not and a reference; one component of the kind for the
; others (a key, a privilege, a flag, a file).
rule_checked:
        mov     a,r2
        cjne    a,#1,rc_1
        sjmp    rc_empty
rc_1:   cjne    a,#2,rc_2
        sjmp    rc_empty
rc_2:   cjne    a,#16,rc_3
rc_empty:
        mov     a,r3
        add     a,#0xFF                 ; C set when not 0
        ret
rc_3:   cjne    a,#3,rc_4
        sjmp    rc_rules
rc_4:   cjne    a,#4,rc_5
rc_rules:
        mov     a,r3                    ; at least two ids
        clr     c
        subb    a,#4
        jc      rc_bad
        mov     a,r3
        jb      acc.0,rc_bad
rc_each:
        mov     a,r3
        jz      rc_good
        mov     b,#0x20
        lcall   rc_component
        jc      rc_bad
        dec     r3
        dec     r3
        sjmp    rc_each
rc_bad:
        setb    c
        ret
rc_good:
        clr     c
        ret
rc_5:   cjne    a,#5,rc_6
        mov     a,r3                    ; entries of 3 bytes, at least one
        jz      rc_bad
rc_entries:
        mov     a,r3
        clr     c
        subb    a,#3
        jc      rc_bad
        mov     r3,a
        inc     (_stage + 5)            ; past the access byte
        mov     a,(_stage + 5)
        jnz     1$
        inc     (_stage + 4)
1$:     mov     b,#0x20
        lcall   rc_component
        jc      rc_bad
        mov     a,r3
        jz      rc_good
        sjmp    rc_entries
rc_6:   mov     r1,a                    ; one id: of the kind that the table gives
        mov     dptr,#rule_kinds
1$:     clr     a
        movc    a,@a+dptr
        jz      rc_bad
        inc     dptr
        xrl     a,r1
        jz      2$
        inc     dptr
        sjmp    1$
2$:     clr     a
        movc    a,@a+dptr
        mov     b,a
rc_one:
        mov     a,r3
        cjne    a,#2,rc_bad
        ljmp    rc_component

; The rule types that name one component, each with the type of that component (0 ends).
rule_kinds:
        .db     6, 0x20, 7, 0x20, 32, 0x70, 48, 0x70, 64, 0x70, 80, 0x70, 128, 0x70, 160, 0x70
        .db     96, 0x30, 112, 0x40, 144, 0x10, 0

; C set unless the id at (_stage + 4) names a component of type B (a file: not a directory);
; moves (_stage + 4) past it. Keeps R3.
rc_component:
        mov     dph,(_stage + 4)
        mov     dpl,(_stage + 5)
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        inc     dptr
        mov     (_stage + 4),dph
        mov     (_stage + 5),dpl
        mov     a,r6
        anl     a,#0xF0
        cjne    a,b,2$
        mov     a,r3
        push    acc
        mov     a,b
        push    acc
        lcall   m_find_id
        pop     b
        pop     acc
        mov     r3,a
        jc      1$
        mov     a,b
        cjne    a,#CARDOS_M_TYPE_FILE,1$
        mov     a,r5                    ; a file, not a directory
        add     a,#10
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        movx    a,@dptr
        rlc     a
1$:     ret
2$:     setb    c
        ret

; ---- C0 A6 --------------------------------------------------------------------------------------
; C0 A6 P1 P2 Lc attributes, no Le: the first Lc attribute bytes of the component P1 P2 are
; replaced, its lock first (the root: its lock and the attribute byte of a directory). A file
; keeps its block length and stays a file or a directory (at most 3 bytes), a rule its type (at
; most 2); other components take at most the attributes of their creation (69D4). The new lock
; must name a rule (69C7), and the rule of the component must grant writing (69C2).
m_write_attributes:
        mov     a,_cmd_flags
        jb      acc.0,wa_length         ; (Le)
        mov     a,_sv_lc
        jz      wa_length
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        cjne    r6,#>CARDOS_M_ROOT_ID,wa_component
        cjne    r7,#<CARDOS_M_ROOT_ID,wa_component
        mov     r4,#>CARDOS_M_CHAIN_HEAD
        mov     r5,#<CARDOS_M_CHAIN_HEAD
        mov     r2,#3                   ; at most lock and attribute byte
        mov     (_stage + 2),#0         ; no attributes of a creation
        sjmp    wa_record
wa_length:
        ljmp    m_wrong_length
wa_not_found:
        mov     dptr,#CARDOS_M_SW_NOT_FOUND
        ljmp    m_status
wa_bad:
        mov     dptr,#CARDOS_M_SW_BAD_ATTRIBUTES
        ljmp    m_status
wa_component:
        lcall   m_find_id
        jc      wa_not_found
        mov     a,r5                    ; the attributes of its creation
        add     a,#CARDOS_M_RECORD_CREATION
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        lcall   past_counted
        movx    a,@dptr
        mov     r2,a                    ; their count
        inc     dptr
        mov     (_stage + 2),dph
        mov     (_stage + 3),dpl
        mov     a,r6
        anl     a,#0xF0
        cjne    a,#CARDOS_M_TYPE_FILE,1$
        mov     a,#3
        sjmp    2$
1$:     cjne    a,#0x20,wa_record
        mov     a,#2
2$:     cjne    a,0x02,3$               ; (R2) the smaller
3$:     jnc     wa_record
        mov     r2,a
wa_record:
        mov     a,r2                    ; Lc within the bytes that may change
        clr     c
        subb    a,_sv_lc
        jc      wa_bad
        mov     _stage,r4
        mov     (_stage + 1),r5
        mov     dptr,#BUFFER            ; the new bytes
        mov     r7,_sv_lc
        mov     r0,#(_stage + 4)
        mov     b,r7
4$:     movx    a,@dptr
        mov     @r0,a
        inc     r0
        inc     dptr
        djnz    b,4$
        mov     a,r6                    ; the attribute byte of a file keeps the directory bit
        anl     a,#0xF0
        cjne    a,#CARDOS_M_TYPE_FILE,5$
        mov     a,_sv_lc
        clr     c
        subb    a,#3
        jc      5$
        mov     a,#10
        lcall   field_at
        movx    a,@dptr
        xrl     a,(_stage + 6)
        jb      acc.7,wa_bad
5$:     mov     a,_sv_lc
        clr     c
        subb    a,#2
        jc      6$
        mov     dptr,#BUFFER
        lcall   lock_named
        jnc     6$
        mov     dptr,#CARDOS_M_SW_INVALID_ACR
        ljmp    m_status
6$:     mov     r4,_stage
        mov     r5,(_stage + 1)
        mov     a,#0x02
        lcall   m_record_allows
        jnc     7$
        mov     dptr,#CARDOS_M_SW_ACCESS_DENIED
        ljmp    m_status
7$:     mov     a,(_stage + 2)          ; the attributes of the creation, then the record
        jz      8$                      ; (the root: its record alone, one write)
        mov     r4,_stage               ; against a copy of the record
        mov     r5,(_stage + 1)
        lcall   m_record_backup
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        jnc     9$
        ljmp    m_status
9$:     mov     dph,(_stage + 2)
        mov     dpl,(_stage + 3)
        mov     r0,#(_stage + 4)
        mov     r2,_sv_lc
        lcall   _t_ee_write
8$:     mov     a,(_stage + 1)
        add     a,#CARDOS_M_RECORD_LOCK
        mov     dpl,a
        clr     a
        addc    a,_stage
        mov     dph,a
        mov     r0,#(_stage + 4)
        mov     r2,_sv_lc
        lcall   _t_ee_write
        lcall   m_record_done
        mov     dptr,#0x9000
        ljmp    m_status

; ---- C0 18 CHDIR and CURDIR ---------------------------------------------------------------------
; A := the byte R2 of the data of the command.
cmd_byte:
        mov     a,r2
        add     a,#<BUFFER
        mov     dpl,a
        clr     a
        addc    a,#>BUFFER
        mov     dph,a
        movx    a,@dptr
        ret

; C0 18 82 00 Lc path Le: the current directory becomes the directory that the path names. It
; changes only when the whole path is found.
m_fs_chdir:
        lcall   walk_path
        jc      cd_error
        lcall   get_dir
        mov     _stage,r4
        mov     (_stage + 1),r5
        mov     dptr,#CARDOS_M_CURRENT_DIR
        mov     r0,#_stage
        mov     r2,#2
        lcall   _t_ee_write
        mov     r7,#0
cd_error:
        ljmp    m_fs_error

; The directory that the path of the data of the command (Lc bytes) names, in the stage buffer bytes 32
; and 33 (the simulated address of its record), C clear; from the root after a leading backslash,
; else from the current directory; "." names a directory itself, ".." its parent. Every directory
; entered must grant reading (R7 feAccessDenied, C set); a name that is not there, or no path, is
; feFileNotFound, a data file feNotDirectory. Uses the stage buffer bytes 0-33.
walk_path:
        mov     a,_sv_lc
        jz      cd_not_found
        lcall   m_current_dir
        lcall   set_dir
        mov     r2,#0
cd_next:
        mov     a,r2
        cjne    a,_sv_lc,1$
        ljmp    cd_done
1$:     lcall   cmd_byte
        cjne    a,#0x5C,cd_element
        mov     a,r2
        jnz     2$
        mov     r4,#ROOT_HI             ; a leading backslash: from the root
        mov     r5,#ROOT_LO
        lcall   set_dir
        mov     r4,#>CARDOS_M_CHAIN_HEAD
        mov     r5,#<CARDOS_M_CHAIN_HEAD
        lcall   cd_readable
        jc      cd_denied
2$:     inc     r2
        sjmp    cd_next
cd_not_found:
        mov     r7,#CARDOS_M_FE_FILE_NOT_FOUND
cd_failed:
        setb    c
        ret
cd_denied:
        mov     r7,#CARDOS_M_FE_ACCESS_DENIED
        sjmp    cd_failed
cd_element:
        mov     r0,#_stage              ; the name up to the next backslash
        mov     r7,#0
3$:     lcall   cmd_byte
        cjne    a,#0x5C,4$
        sjmp    5$
4$:     cjne    r7,#CARDOS_M_NAME_MAX,41$
        sjmp    cd_not_found
41$:    mov     @r0,a
        inc     r0
        inc     r7
        inc     r2
        mov     a,r2
        cjne    a,_sv_lc,3$
5$:     mov     a,_stage                ; "." and ".."
        cjne    a,#0x2E,cd_named
        cjne    r7,#1,6$
        sjmp    cd_next
6$:     cjne    r7,#2,cd_named
        mov     a,(_stage + 1)
        cjne    a,#0x2E,cd_named
        lcall   get_dir                 ; the parent (the root is its own)
        mov     a,r5
        add     a,#4
        mov     dpl,a
        clr     a
        addc    a,r4
        xrl     a,#0x80
        mov     dph,a
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        orl     a,r4
        jz      1$
        lcall   set_dir
1$:     ljmp    cd_next
cd_named:
        mov     a,r2
        push    acc
        mov     r6,#CARDOS_M_TYPE_FILE
        lcall   m_find_named
        pop     acc
        mov     r2,a
        jc      cd_not_found
        mov     a,r5                    ; a directory?
        add     a,#10
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        movx    a,@dptr
        mov     r7,#CARDOS_M_FE_NOT_DIRECTORY
        jnb     acc.7,cd_failed
        mov     a,r4
        xrl     a,#0x80
        mov     r4,a
        lcall   set_dir
        xrl     0x04,#0x80              ; (R4) the card address again
        lcall   cd_readable
        jc      cd_denied
        ljmp    cd_next
; C set when the directory at R4 R5 (a card address) may not be read; keeps R2 and the stage
; buffer bytes 32 and 33.
cd_readable:
        mov     a,r2
        push    acc
        mov     a,#0x01
        lcall   m_record_allows
        pop     acc
        mov     r2,a
        ret
cd_done:
        clr     c
        ret

; C0 18 83 00 Le: the file-error byte 0 and the path of the current directory: a backslash for
; the root, else a backslash and the name of every directory from the root down. The answer is
; built in the command buffer; a path longer than 250 bytes is feNameTooLong.
m_fs_curdir:
        lcall   m_current_dir
        mov     a,r4
        xrl     a,#ROOT_HI
        jnz     1$
        mov     a,r5
        xrl     a,#ROOT_LO
        jnz     1$
        mov     _stage,#0
        mov     (_stage + 1),#0x5C
        mov     a,#2
        ljmp    m_answer_stage
1$:     lcall   set_dir
        mov     r3,#0                   ; the length of the path
        lcall   cu_walk
        jnc     2$
        mov     r7,#CARDOS_M_FE_NAME_TOO_LONG
        ljmp    m_fs_error
2$:     lcall   get_dir
        mov     a,r3
        push    acc                     ; (kept for the answer)
3$:     mov     a,r4                    ; each directory, from the end of the path
        xrl     a,#ROOT_HI
        jnz     4$
        mov     a,r5
        xrl     a,#ROOT_LO
        jz      6$
4$:     mov     a,r4
        xrl     a,#0x80
        mov     r4,a
        mov     a,r5
        push    acc
        mov     a,r4
        push    acc
        lcall   cu_name                 ; DPTR its name, R7 the length
        mov     a,r3
        clr     c
        subb    a,r7
        mov     r3,a
        lcall   m_fetch_stage
        mov     a,r3
        add     a,#<(BUFFER + 2)
        mov     r1,a
        clr     a
        addc    a,#>(BUFFER + 2)
        mov     dph,a
        mov     dpl,r1
        mov     r0,#_stage
        mov     a,r7
        jz      5$
        mov     r2,a
        mov     a,r3
        push    acc
        lcall   _t_ee_write
        pop     acc
        mov     r3,a
5$:     dec     r3                      ; its backslash
        mov     _stage,#0x5C
        mov     a,r3
        add     a,#<(BUFFER + 2)
        mov     dpl,a
        clr     a
        addc    a,#>(BUFFER + 2)
        mov     dph,a
        mov     r0,#_stage
        mov     r2,#1
        mov     a,r3
        push    acc
        lcall   _t_ee_write
        pop     acc
        mov     r3,a
        pop     acc                     ; up to the parent
        mov     dph,a
        pop     acc
        add     a,#4
        mov     dpl,a
        clr     a
        addc    a,dph
        mov     dph,a
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        sjmp    3$
6$:     clr     a                       ; the file-error byte in front of the path
        mov     _stage,a
        mov     dptr,#(BUFFER + 1)
        mov     r0,#_stage
        mov     r2,#1
        lcall   _t_ee_write
        mov     _resp_addr,#<(BUFFER + 1)
        mov     (_resp_addr + 1),#>(BUFFER + 1)
        pop     acc
        inc     a
        mov     _resp_len,a
        mov     (_resp_len + 1),#0
        lcall   _limit_to_le
        mov     dptr,#0x9000
        ljmp    m_status

; R3 := the length of the path of the directory (_stage + 32) (the simulated address of its record),
; each directory up to the root a backslash and its name; C set past 250 bytes or 128 steps.
cu_walk:
        lcall   get_dir
        mov     b,#128
1$:     mov     a,r4
        xrl     a,#ROOT_HI
        jnz     2$
        mov     a,r5
        xrl     a,#ROOT_LO
        jz      3$
2$:     mov     a,r4
        xrl     a,#0x80
        mov     r4,a
        push    b
        lcall   cu_name
        pop     b
        mov     a,r7
        inc     a
        add     a,r3
        jc      4$
        mov     r3,a
        cjne    a,#251,21$
21$:    jnc     4$
        mov     a,r5                    ; the parent
        add     a,#4
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        orl     a,r4
        jz      4$
        djnz    b,1$
4$:     setb    c
        ret
3$:     clr     c
        ret

; Of the record at R4 R5 (a card address): DPTR its name, R7 the length of the name (from its creation,
; at most CARDOS_M_NAME_MAX).
cu_name:
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   field_at
        movx    a,@dptr
        inc     dptr
        mov     r7,a
        cjne    a,#(CARDOS_M_NAME_MAX + 1),1$
1$:     jc      2$
        mov     r7,#CARDOS_M_NAME_MAX
2$:     ret

; ---- Freed memory -------------------------------------------------------------------------------
; The common heap: blocks from CARDOS_M_COMPONENTS to the free pointer, each a length word (bit
; 15 set: free) and that many bytes. A creation takes a run of freed blocks that holds its blocks
; exactly or with room for a free block of one byte or more behind them; a load sequence that is
; aborted frees what it created, and the free blocks at the end of the heap give their memory
; back to the free pointer.
#define H_NEXT          (_stage + 8)    /* the block behind the one looked at; a word to write */
#define H_WORD          (_stage + 10)   /* a chain word */
#define H_T             (_stage + 12)   /* the bytes wanted; the first number of the sequence */
#define H_F             (_stage + 14)   /* the free pointer; the chain count */

; R2 R3 := where the blocks of a creation go (C0 A2: the record block of 2 + 18 + Lc bytes and,
; for a file with a block length, its data block of 4 + the block length): in freed blocks (C
; set; the run is made one free block first, and the rest behind the new blocks another, so the
; heap stays whole whenever the card is pulled), else at the free pointer (C clear). Uses every
; register and the stage buffer bytes 8-15.
m_place_for_creation:
        mov     a,_sv_lc
        add     a,#(2 + CARDOS_M_RECORD_CREATION)
        mov     (H_T + 1),a
        clr     a
        addc    a,#0
        mov     H_T,a
        mov     a,_sv_p1
        cjne    a,#CARDOS_M_TYPE_FILE,2$
        mov     dptr,#BUFFER            ; the attributes: lock, attribute byte, block length
        lcall   past_counted
        movx    a,@dptr
        clr     c
        subb    a,#5
        jc      2$
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a,@dptr
        jb      acc.7,2$                ; (a directory)
        inc     dptr
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        orl     a,r6
        jz      2$
        mov     a,r7
        add     a,#4
        mov     r7,a
        clr     a
        addc    a,r6
        mov     r6,a
        jc      hp_at_end
        mov     a,(H_T + 1)
        add     a,r7
        mov     (H_T + 1),a
        mov     a,H_T
        addc    a,r6
        mov     H_T,a
        jc      hp_at_end
2$:     lcall   heap_start
3$:     lcall   heap_block              ; R6 R7 the word, H_NEXT the next block
        jc      hp_at_end
        mov     a,r6
        jb      acc.7,4$
        mov     r4,#0                   ; a block in use ends a run
        sjmp    6$
4$:     mov     a,r4
        jnz     5$
        mov     a,r2                    ; a run starts
        mov     r4,a
        mov     a,r3
        mov     r5,a
5$:     clr     c                       ; R6 R7 := the run up to the next block
        mov     a,(H_NEXT + 1)
        subb    a,r5
        mov     r7,a
        mov     a,H_NEXT
        subb    a,r4
        mov     r6,a
        mov     a,r7
        cjne    a,(H_T + 1),51$
        mov     a,r6
        cjne    a,H_T,51$
        sjmp    hp_found                ; exactly
51$:    clr     c                       ; or three bytes more
        mov     a,r7
        subb    a,#3
        mov     r1,a
        mov     a,r6
        subb    a,#0
        jc      6$
        mov     r0,a
        clr     c
        mov     a,r1
        subb    a,(H_T + 1)
        mov     a,r0
        subb    a,H_T
        jnc     hp_found
6$:     mov     r2,H_NEXT
        mov     r3,(H_NEXT + 1)
        sjmp    3$
hp_at_end:
        lcall   m_free_pointer
        clr     c
        ret
hp_found:
        lcall   hp_free_word            ; the run becomes one free block
        mov     dph,r4
        mov     dpl,r5
        mov     r0,#H_NEXT
        mov     r2,#2
        lcall   _t_ee_write
        clr     c                       ; the rest behind the new blocks
        mov     a,r7
        subb    a,(H_T + 1)
        mov     r7,a
        mov     a,r6
        subb    a,H_T
        mov     r6,a
        orl     a,r7
        jz      1$
        lcall   hp_free_word
        mov     a,r5
        add     a,(H_T + 1)
        mov     dpl,a
        mov     a,r4
        addc    a,H_T
        mov     dph,a
        mov     r0,#H_NEXT
        mov     r2,#2
        lcall   _t_ee_write
1$:     mov     a,r4
        mov     r2,a
        mov     a,r5
        mov     r3,a
        setb    c
        ret

; H_NEXT := the length word of a free block of R6 R7 bytes with its word: (R6 R7 - 2) | 0x8000.
hp_free_word:
        mov     a,r7
        add     a,#0xFE
        mov     (H_NEXT + 1),a
        mov     a,r6
        addc    a,#0xFF
        orl     a,#0x80
        mov     H_NEXT,a
        ret

; The walk of the heap: R2 R3 := its first block, R4 := 0 (no run of free blocks), H_F := the
; free pointer.
heap_start:
        lcall   m_free_pointer
        mov     H_F,r2
        mov     (H_F + 1),r3
        mov     r2,#>CARDOS_M_COMPONENTS
        mov     r3,#<CARDOS_M_COMPONENTS
        mov     r4,#0
        ret

; Of the block at R2 R3: C set when it is not below the free pointer, or when it would end past
; it (a damaged heap); else R6 R7 its length word and H_NEXT the block behind it.
heap_block:
        clr     c
        mov     a,r3
        subb    a,(H_F + 1)
        mov     a,r2
        subb    a,H_F
        jnc     2$
        mov     dph,r2
        mov     dpl,r3
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        add     a,#2
        mov     (H_NEXT + 1),a
        mov     a,r6
        anl     a,#0x7F
        addc    a,#0
        mov     H_NEXT,a
        mov     a,(H_NEXT + 1)
        add     a,r3
        mov     (H_NEXT + 1),a
        mov     a,H_NEXT
        addc    a,r2
        mov     H_NEXT,a
        jc      1$
        mov     a,(H_F + 1)             ; not past the free pointer
        clr     c
        subb    a,(H_NEXT + 1)
        mov     a,H_F
        subb    a,H_NEXT
        ret
1$:     setb    c
        ret
2$:     setb    c
        ret

; An aborted load sequence: every component numbered from the number at its mark on leaves its
; chain (the numbers of a chain rise, so each chain keeps the components made before), then its
; record block and the data blocks of a file are freed; the free blocks at the end of the heap go back
; to the free pointer, which takes the value of the mark when it reaches it; the next number
; becomes that of the mark.
m_undo_blocks:
        lcall   mark_number
        mov     H_T,r4
        mov     (H_T + 1),r5
        mov     H_F,#5                  ; the chains: flags, privileges, rules, keys, files
2$:     mov     a,H_F
        mov     dptr,#(CARDOS_M_CHAIN_HEAD + CARDOS_M_RECORD_NEXT)
        dec     a
        jz      4$
        rl      a
        add     a,#<(CARDOS_M_CHAIN_HEADS - 2)
        mov     dpl,a
        clr     a
        addc    a,#>(CARDOS_M_CHAIN_HEADS - 2)
        mov     dph,a
4$:     lcall   m_chain_step
        jc      6$
        mov     dph,r4                  ; its number, against the mark
        mov     dpl,r5
        movx    a,@dptr
        anl     a,#0x0F
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        clr     c
        subb    a,(H_T + 1)
        mov     a,r6
        subb    a,H_T
        jnc     5$
        inc     dptr                    ; made before: on to its next word
        sjmp    4$
5$:     inc     dptr                    ; the word takes the next word of the record
        movx    a,@dptr
        mov     H_NEXT,a
        inc     dptr
        movx    a,@dptr
        mov     (H_NEXT + 1),a
        mov     H_WORD,r2
        mov     (H_WORD + 1),r3
        mov     dph,r2
        mov     dpl,r3
        mov     r0,#H_NEXT
        mov     r2,#2
        lcall   _t_ee_write
        lcall   free_record
        mov     dph,H_WORD
        mov     dpl,(H_WORD + 1)
        sjmp    4$
6$:     djnz    H_F,2$
        lcall   m_trim_heap
        mov     dptr,#(CARDOS_M_SEQUENCE_MARK + 2)   ; the next number of the mark
        mov     r7,#2
        lcall   m_fetch_stage
        mov     dptr,#CARDOS_M_NEXT_NUMBER
        mov     r0,#_stage
        mov     r2,#2
        ljmp    _t_ee_write

; The run of free blocks that ends the heap goes back to the free pointer (an end mark where it
; starts), which takes the bytes of the mark of the load sequence when it reaches the same place.
m_trim_heap:
        lcall   heap_start
7$:     lcall   heap_block
        jc      9$
        mov     a,r6
        jb      acc.7,8$
        mov     r4,#0
        sjmp    81$
8$:     mov     a,r4
        jnz     81$
        mov     a,r2
        mov     r4,a
        mov     a,r3
        mov     r5,a
81$:    mov     r2,H_NEXT
        mov     r3,(H_NEXT + 1)
        sjmp    7$
9$:     mov     a,r2                    ; the whole heap walked?
        cjne    a,H_F,12$
        mov     a,r3
        cjne    a,(H_F + 1),12$
        mov     a,r4
        jz      12$
        mov     H_NEXT,#0xFF            ; the end mark, then the free pointer
        mov     dph,r4
        mov     dpl,r5
        mov     r0,#H_NEXT
        mov     r2,#1
        lcall   _t_ee_write
        mov     H_NEXT,r4
        mov     (H_NEXT + 1),r5
        mov     dptr,#CARDOS_M_SEQUENCE_MARK
        lcall   m_place_at              ; the mark at the same place: its own bytes
        mov     a,r2
        xrl     a,r4
        jnz     10$
        mov     a,r3
        xrl     a,r5
        jnz     10$
        mov     dptr,#CARDOS_M_SEQUENCE_MARK
        mov     r7,#2
        lcall   m_fetch_stage
        mov     H_NEXT,_stage
        mov     (H_NEXT + 1),(_stage + 1)
10$:    mov     dptr,#CARDOS_M_FREE
        mov     r0,#H_NEXT
        mov     r2,#2
        ljmp    _t_ee_write
12$:    ret

; Frees the blocks of the record at R4 R5 (a card address): the data blocks of a data file, then the
; record block.
free_record:
m_free_record:
        lcall   m_free_data_blocks
        mov     a,r5
        add     a,#0xFE
        mov     dpl,a
        mov     a,r4
        addc    a,#0xFF
        mov     dph,a
        ljmp    m_free_block

; Frees the data blocks of the record at R4 R5 (a card address) when it is a data file: each
; block of its chain, the next one read first. The blocks of a file lie behind its record in the
; order of the chain (the first one behind the record, each added one at the free pointer), so a
; word that names no block further on ends the walk: a damaged chain never makes it go round, and
; a block already free is freed again, so that a freeing cut off is finished by doing it again.
; Keeps R4 R5.
#define F_BEFORE        (_stage + 6)    /* the block before (m_free_block writes through 2) */
m_free_data_blocks:
        mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr
        anl     a,#0xF0
        cjne    a,#CARDOS_M_TYPE_FILE,2$
        mov     a,#10
        lcall   field_at
        movx    a,@dptr
        jb      acc.7,2$
        mov     a,#CARDOS_M_FILE_BLOCK
        lcall   field_at
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     F_BEFORE,r4             ; the block before: first the record
        mov     (F_BEFORE + 1),r5
1$:     mov     a,r6                    ; R6 R7: the block (the simulated address)
        xrl     a,#0x80
        mov     dph,a
        mov     dpl,r7
        clr     c                       ; further on than the one before?
        mov     a,(F_BEFORE + 1)
        subb    a,r7
        mov     a,F_BEFORE
        subb    a,dph
        jnc     2$
        mov     F_BEFORE,dph
        mov     (F_BEFORE + 1),dpl
        push    dph
        push    dpl
        inc     dptr
        inc     dptr
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        pop     dpl
        pop     dph
        lcall   m_free_block
        sjmp    1$
2$:     ret

; ---- Components erased in a load sequence -------------------------------------------------------
; ERASE and RmDir in a running load sequence take a component out of its chain and list its record
; (CARDOS_M_ERASED); its blocks stay in use. The end of the sequence frees them, the abort links
; the record back into its chain, where the order of the numbers puts it (one that the sequence
; created then leaves it again with the others, so a card pulled between the unlinking and the
; freeing loses no block). Each
; place is emptied after its record is dealt with, so that a card pulled in between has the work
; done again at the next reset, which changes nothing the second time.
#define E_REC           (_stage + 8)    /* the record listed */
#define E_WORD          (_stage + 10)   /* a chain word */
#define E_AT            (_stage + 12)   /* where that word is */
#define E_RELINK        (_stage + 14)   /* 1: the abort, 0: the end */
#define E_PLACE         (_stage + 15)   /* the place of the list */

; DPTR := the place R6 (an even offset) of the list; R4 R5 := its word; C set when it is free.
slot_at:
        mov     a,r6
        add     a,#<CARDOS_M_ERASED
        mov     dpl,a
        clr     a
        addc    a,#>CARDOS_M_ERASED
        mov     dph,a
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        dec     dpl                     ; (the list does not cross a 256-byte edge)
        orl     a,r4
        jz      1$
        mov     a,r4
        anl     a,r5
        cpl     a
        jz      1$
        clr     c
        ret
1$:     setb    c
        ret

; The erase of the record at _stage, _stage + 1 (a card address): in a running load sequence it is
; listed (A := 1: its blocks stay); else A := 0 (they are freed now). C set, nothing written, when
; the list is full.
m_hold_erase:
        mov     dptr,#CARDOS_M_LOAD_PHASE
        movx    a,@dptr
        cjne    a,#CARDOS_M_PHASE_RUNNING,2$
        mov     r6,#0                   ; a free place takes it
1$:     lcall   slot_at
        jc      3$
        inc     r6
        inc     r6
        cjne    r6,#(2 * CARDOS_M_ERASED_MAX),1$
        setb    c                       ; full
        ret
2$:     clr     a
        clr     c
        ret
3$:     mov     r0,#_stage
        mov     r2,#2
        lcall   _t_ee_write
        mov     a,#1
        clr     c
        ret

; The abort: each record listed is linked back into its chain (m_erased_walk, A 1); the end: it is
; freed (A 0).
m_relink_erased:
        mov     a,#1
        sjmp    erased_walk
m_free_erased:
        clr     a
erased_walk:
        mov     E_RELINK,a
        mov     r6,#0
1$:     lcall   slot_at
        jc      3$
        mov     E_PLACE,r6
        mov     a,E_RELINK
        jz      2$
        lcall   relink
        sjmp    21$
2$:     lcall   free_record
21$:    mov     r6,E_PLACE
        lcall   slot_at                 ; the place is free again
        mov     E_WORD,#0xFF
        mov     (E_WORD + 1),#0xFF
        mov     r0,#E_WORD
        mov     r2,#2
        lcall   _t_ee_write
3$:     inc     r6
        inc     r6
        cjne    r6,#(2 * CARDOS_M_ERASED_MAX),1$
        ret

; Links the record at R4 R5 (a card address) into its chain in front of the first record with a
; higher number; nothing when it is in the chain already. Its next word is written first, then the
; word that names it.
relink:
        mov     E_REC,r4
        mov     (E_REC + 1),r5
        mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr
        mov     r6,a                    ; R6 R7: its id
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     a,r6
        lcall   m_chain_of
        jc      9$
1$:     lcall   m_chain_step
        jc      3$
        mov     a,r4
        cjne    a,E_REC,2$
        mov     a,r5
        cjne    a,(E_REC + 1),2$
9$:     ret
2$:     mov     dph,r4                  ; a higher number: in front of it
        mov     dpl,r5
        movx    a,@dptr
        anl     a,#0x0F
        mov     b,a
        inc     dptr
        movx    a,@dptr
        clr     c
        subb    a,r7
        mov     a,r6
        anl     a,#0x0F
        xch     a,b
        subb    a,b
        jnc     3$
        inc     dptr                    ; else on to its next word
        sjmp    1$
3$:     mov     E_AT,r2
        mov     (E_AT + 1),r3
        mov     dph,r2
        mov     dpl,r3
        movx    a,@dptr
        mov     E_WORD,a
        inc     dptr
        movx    a,@dptr
        mov     (E_WORD + 1),a
        mov     a,(E_REC + 1)
        add     a,#CARDOS_M_RECORD_NEXT
        mov     dpl,a
        clr     a
        addc    a,E_REC
        mov     dph,a
        mov     r0,#E_WORD
        mov     r2,#2
        lcall   _t_ee_write
        mov     a,E_REC
        xrl     a,#0x80
        mov     E_WORD,a
        mov     (E_WORD + 1),(E_REC + 1)
        mov     dph,E_AT
        mov     dpl,(E_AT + 1)
        mov     r0,#E_WORD
        mov     r2,#2
        ljmp    _t_ee_write

; The end mark at the free pointer, when a copy begun there left its head instead.
m_heap_end_mark:
        lcall   m_free_pointer
        mov     dph,r2
        mov     dpl,r3
        movx    a,@dptr
        cpl     a
        jz      1$
        mov     E_WORD,#0xFF
        mov     r0,#E_WORD
        mov     r2,#1
        ljmp    _t_ee_write
1$:     ret

; ---- File contents over several blocks ----------------------------------------------------------
; A data file holds its data in a chain of data blocks, each a heap block of its block length + 2:
; the next block of the file (0 for the last), then the data. The open file (CARDOS_M_OPEN_FILE:
; its record and the position) is written at the position, which moves on; a write past the last
; block first adds the blocks it needs at the free pointer (checked before anything is written,
; feOutOfMemory), zeroed and linked to the file last; a read is answered from the command buffer.
#define S_REC           (_stage + 0)    /* the record of the open file (a card address) */
#define S_POS           (_stage + 2)    /* the position */
#define S_LEFT          (_stage + 4)    /* the bytes still to move */
#define S_BUF           (_stage + 5)    /* where in the command buffer */
#define S_END           (_stage + 8)    /* the position behind the write */
#define S_BL            (_stage + 10)   /* the block length */
#define S_NEW           (_stage + 12)   /* the first new block; blocks still to add */
#define B_LEFT          (_stage + 14)   /* the bytes of a copy or a gap still to move */
#define K_AT            (_stage + 12)   /* the block of the copy of a record */
#define K_LEFT          (_stage + 14)   /* the bytes of it still to copy */

; DPTR := the word of the record S_REC at offset A; R2 R3 := the word.
rec_word:
        add     a,(S_REC + 1)
        mov     dpl,a
        clr     a
        addc    a,S_REC
        mov     dph,a
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        ret

; The open file (handle P2) into S_REC and S_POS, its block length into S_BL; C set when none
; is open.
open_state:
        lcall   m_open_file
        jc      1$
        mov     S_REC,r4
        mov     (S_REC + 1),r5
        mov     S_POS,r6
        mov     (S_POS + 1),r7
        mov     a,#CARDOS_M_FILE_BLOCK_LENGTH
        lcall   rec_word
        mov     S_BL,r2
        mov     (S_BL + 1),r3
        clr     c
1$:     ret

; R2 R3 := the block that the data block R2 R3 names as its next (simulated addresses); DPTR at
; the low byte of that word.
next_block:
        mov     a,r2
        xrl     a,#0x80
        mov     dph,a
        mov     dpl,r3
        inc     dptr
        inc     dptr
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        ret

; DPTR := the card address of the data byte at position R6 R7 of the file S_REC, R2 R3 := the
; bytes of its block from there on; C set when the chain of blocks ends before it.
locate:
m_locate:
        mov     a,#CARDOS_M_FILE_BLOCK
        lcall   rec_word
1$:     mov     a,r2                    ; R2 R3: the block (the simulated address)
        orl     a,r3
        jz      3$
        clr     c                       ; in this block?
        mov     a,r7
        subb    a,(S_BL + 1)
        mov     r5,a
        mov     a,r6
        subb    a,S_BL
        jc      2$
        mov     r6,a                    ; on to the next block
        mov     a,r5
        mov     r7,a
        lcall   next_block
        sjmp    1$
2$:     mov     a,r3                    ; DPTR := the block + 4 + the offset
        add     a,#4
        mov     dpl,a
        mov     a,r2
        xrl     a,#0x80
        addc    a,#0
        mov     dph,a
        mov     a,dpl
        add     a,r7
        mov     dpl,a
        mov     a,dph
        addc    a,r6
        mov     dph,a
        clr     c                       ; R2 R3 := the block length - the offset
        mov     a,(S_BL + 1)
        subb    a,r7
        mov     r3,a
        mov     a,S_BL
        subb    a,r6
        mov     r2,a
        clr     c
        ret
3$:     setb    c
        ret

; Moves S_LEFT bytes between the file S_REC from S_POS on and the command buffer at S_BUF: A 0
; from the buffer into the file, 1 from the file into the buffer. S_POS and S_BUF move on.
transfer_bytes:
        mov     (S_NEW + 1),a
1$:     mov     a,S_LEFT
        jz      4$
        mov     r6,S_POS
        mov     r7,(S_POS + 1)
        lcall   locate                  ; (the blocks are there: checked before)
        jc      4$
        mov     a,r2                    ; B := the smaller of what is left and the room
        jnz     2$
        mov     a,r3
        cjne    a,S_LEFT,21$
21$:    jc      3$
2$:     mov     a,S_LEFT
3$:     mov     b,a
        push    acc
        mov     a,(S_NEW + 1)
        jnz     31$
        mov     r6,dph                  ; into the file
        mov     r7,dpl
        mov     r4,S_BUF
        mov     r5,(S_BUF + 1)
        sjmp    32$
31$:    mov     r4,dph                  ; out of the file
        mov     r5,dpl
        mov     r6,S_BUF
        mov     r7,(S_BUF + 1)
32$:    lcall   m_copy_to_card
        pop     acc
        mov     r7,a
        add     a,(S_BUF + 1)
        mov     (S_BUF + 1),a
        clr     a
        addc    a,S_BUF
        mov     S_BUF,a
        mov     a,r7
        add     a,(S_POS + 1)
        mov     (S_POS + 1),a
        clr     a
        addc    a,S_POS
        mov     S_POS,a
        mov     a,S_LEFT
        clr     c
        subb    a,r7
        mov     S_LEFT,a
        sjmp    1$
4$:     ret

; The position of the open file := S_POS.
save_position:
        mov     dptr,#(CARDOS_M_OPEN_FILE + 2)
        mov     r0,#S_POS
        mov     r2,#2
        ljmp    _t_ee_write

; C0 18 93 handle Lc data Le: writes the data at the position; the file grows to the end of what
; was written. The rule of the file was asked by the caller.
m_put:
        lcall   open_state
        jnc     1$
        mov     r7,#CARDOS_M_FE_FILE_NOT_OPEN
        ljmp    m_fs_error
1$:     mov     a,_sv_lc                ; the end of the write
        mov     S_LEFT,a
        add     a,(S_POS + 1)
        mov     (S_END + 1),a
        clr     a
        addc    a,S_POS
        mov     S_END,a
        jc      pt_memory
        mov     a,S_BL
        orl     a,(S_BL + 1)
        jz      pt_memory               ; a file without blocks holds nothing
        mov     a,S_LEFT
        jz      pt_done
        mov     a,S_END                 ; the last byte written: does a block hold it?
        mov     r6,a
        mov     a,(S_END + 1)
        add     a,#0xFF
        mov     r7,a
        mov     a,r6
        addc    a,#0xFF
        mov     r6,a
        lcall   locate
        jnc     pt_write
        lcall   add_blocks
        jc      pt_memory
pt_write:
        lcall   m_backup                ; a file of an earlier load: its contents kept first
        jc      pt_memory
        lcall   open_state
        mov     S_LEFT,_sv_lc
        lcall   zero_gap                ; a write past the end: the bytes between are zeros
        mov     S_BUF,#>BUFFER
        mov     (S_BUF + 1),#<BUFFER
        clr     a
        lcall   transfer_bytes
        mov     a,#CARDOS_M_FILE_LENGTH ; the length: the furthest byte written
        lcall   rec_word
        clr     c
        mov     a,r3
        subb    a,(S_END + 1)
        mov     a,r2
        subb    a,S_END
        jnc     1$
        mov     a,dpl
        add     a,#0xFF
        mov     dpl,a
        mov     a,dph
        addc    a,#0xFF
        mov     dph,a
        mov     r0,#S_END
        mov     r2,#2
        lcall   _t_ee_write
1$:     lcall   save_position
pt_done:
        mov     r7,#0
        ljmp    m_fs_error
pt_memory:
        mov     r7,#CARDOS_M_FE_OUT_OF_MEMORY
        ljmp    m_fs_error

; A write at S_POS past the length of the file S_REC first writes zeros from the length up to
; the position, so that the bytes between never show what freed blocks held before. Keeps S_POS.
zero_gap:
        mov     a,#CARDOS_M_FILE_LENGTH
        lcall   rec_word
        clr     c                       ; B_LEFT := the position - the length
        mov     a,(S_POS + 1)
        subb    a,r3
        mov     (B_LEFT + 1),a
        mov     a,S_POS
        subb    a,r2
        mov     B_LEFT,a
        jc      4$
        orl     a,(B_LEFT + 1)
        jz      4$
        mov     (_stage + 12),S_POS     ; (the position kept)
        mov     (_stage + 7),(S_POS + 1)
        mov     S_POS,r2
        mov     (S_POS + 1),r3
        mov     r0,#(_stage + 16)       ; 8 zeros
        mov     b,#8
1$:     mov     @r0,#0
        inc     r0
        djnz    b,1$
2$:     mov     a,B_LEFT
        orl     a,(B_LEFT + 1)
        jz      3$
        mov     r6,S_POS
        mov     r7,(S_POS + 1)
        lcall   locate                  ; (the blocks are there: checked before)
        jc      3$
        mov     b,#8                    ; the least of 8, the room and what is left
        mov     a,r2
        jnz     21$
        mov     a,r3
        cjne    a,b,20$
20$:    jnc     21$
        mov     b,a
21$:    mov     a,B_LEFT
        jnz     23$
        mov     a,(B_LEFT + 1)
        cjne    a,b,22$
22$:    jnc     23$
        mov     b,a
23$:    mov     r0,#(_stage + 16)
        mov     r2,b
        push    b
        lcall   _t_ee_write
        pop     b
        mov     a,(S_POS + 1)
        add     a,b
        mov     (S_POS + 1),a
        clr     a
        addc    a,S_POS
        mov     S_POS,a
        clr     c
        mov     a,(B_LEFT + 1)
        subb    a,b
        mov     (B_LEFT + 1),a
        mov     a,B_LEFT
        subb    a,#0
        mov     B_LEFT,a
        sjmp    2$
3$:     mov     S_POS,(_stage + 12)
        mov     (S_POS + 1),(_stage + 7)
4$:     ret

; R6 R7 (the position that no block holds, the remainder behind the last block) tells how many
; blocks of the block length the file needs more; they are made at the free pointer, each zeroed
; (the end mark first, the free pointer behind them, the link to the file last). C set, nothing
; written, when the memory does not hold them.
add_blocks:
        mov     S_NEW,#0                ; count: (R6 R7 / block length) + 1
1$:     inc     S_NEW
        mov     a,S_NEW
        jz      9$
        clr     c
        mov     a,r7
        subb    a,(S_BL + 1)
        mov     r7,a
        mov     a,r6
        subb    a,S_BL
        mov     r6,a
        jnc     1$
        sjmp    10$
9$:     setb    c
        ret
10$:    lcall   m_free_pointer          ; room: count x (block length + 4), the end mark below 0xFFFF
        mov     r6,#0
        mov     r7,#0
        mov     b,S_NEW
2$:     mov     a,r7
        add     a,(S_BL + 1)
        mov     r7,a
        mov     a,r6
        addc    a,S_BL
        mov     r6,a
        jc      9$
        mov     a,r7
        add     a,#4
        mov     r7,a
        clr     a
        addc    a,r6
        mov     r6,a
        jc      9$
        djnz    b,2$
        mov     a,r7
        add     a,r3
        mov     r7,a
        mov     a,r6
        addc    a,r2
        mov     r6,a
        jc      9$
        anl     a,r7
        cpl     a
        jz      9$
        mov     (_stage + 14),r6        ; the new free pointer
        mov     (_stage + 15),r7
        mov     r0,#(_stage + 16)       ; its end mark first
        mov     @r0,#0xFF
        mov     dph,r6
        mov     dpl,r7
        mov     r2,#1
        lcall   _t_ee_write
        lcall   m_free_pointer          ; the blocks from the free pointer, each naming the next
        mov     S_NEW,r2
        mov     (S_NEW + 1),r3
3$:     mov     a,r3                    ; R4 R5 := the block behind this one
        add     a,(S_BL + 1)
        mov     r5,a
        mov     a,r2
        addc    a,S_BL
        mov     r4,a
        mov     a,r5
        add     a,#4
        mov     r5,a
        clr     a
        addc    a,r4
        mov     r4,a
        mov     r0,#(_stage + 16)       ; its length word: the block length + 2
        mov     a,(S_BL + 1)
        add     a,#2
        inc     r0
        mov     @r0,a
        dec     r0
        clr     a
        addc    a,S_BL
        mov     @r0,a
        inc     r0                      ; the next block: 0 for the last
        inc     r0
        mov     @r0,#0
        inc     r0
        mov     @r0,#0
        mov     a,r4
        cjne    a,(_stage + 14),4$
        mov     a,r5
        cjne    a,(_stage + 15),4$
        sjmp    5$
4$:     dec     r0
        mov     a,r4
        xrl     a,#0x80
        mov     @r0,a
        inc     r0
        mov     a,r5
        mov     @r0,a
5$:     mov     dph,r2
        mov     dpl,r3
        mov     r0,#(_stage + 16)
        mov     r2,#4
        lcall   _t_ee_write             ; (DPTR behind it: the data)
        mov     r0,#(_stage + 16)       ; zeros, 8 a piece
        mov     b,#8
51$:    mov     @r0,#0
        inc     r0
        djnz    b,51$
        mov     r6,S_BL
        mov     r7,(S_BL + 1)
6$:     mov     a,r6
        orl     a,r7
        jz      7$
        mov     r2,#8
        mov     a,r6
        jnz     61$
        mov     a,r7
        cjne    a,#8,62$
62$:    jnc     61$
        mov     r2,a
61$:    mov     a,r7
        clr     c
        subb    a,r2
        mov     r7,a
        mov     a,r6
        subb    a,#0
        mov     r6,a
        mov     r0,#(_stage + 16)
        lcall   _t_ee_write
        sjmp    6$
7$:     mov     a,r4                    ; the next block, until the new free pointer
        mov     r2,a
        mov     a,r5
        mov     r3,a
        mov     a,r4
        cjne    a,(_stage + 14),3$
        mov     a,r5
        cjne    a,(_stage + 15),3$
        mov     dptr,#CARDOS_M_FREE     ; the free pointer behind them
        mov     r0,#(_stage + 14)
        mov     r2,#2
        lcall   _t_ee_write
        mov     a,#CARDOS_M_FILE_BLOCK  ; last: the word that ends the file names the first
        lcall   rec_word
8$:     mov     a,r2
        orl     a,r3
        jz      81$
        lcall   next_block
        sjmp    8$
81$:    mov     a,dpl                   ; DPTR behind the word that holds 0
        add     a,#0xFF
        mov     dpl,a
        mov     a,dph
        addc    a,#0xFF
        mov     dph,a
        mov     r0,#(_stage + 16)
        mov     a,S_NEW
        xrl     a,#0x80
        mov     @r0,a
        inc     r0
        mov     a,(S_NEW + 1)
        mov     @r0,a
        mov     r0,#(_stage + 16)
        mov     r2,#2
        lcall   _t_ee_write
        clr     c
        ret

; C0 18 8D-91 and 97 of the open file (handle P2), whose rule must grant reading: FileLength and
; GetFilepos answer 4 bytes (positions count from 1), SetFilepos takes 4 (from 1; a position past
; the end is kept, 0 and past 0x10000 are feSeekError), EOF answers 0xFFFF at or past the end, else
; 0; Get and Read answer Le bytes from the position, which moves past them (fewer left:
; feReadError). The answer of Get is built in the command buffer.
rd_error:
        ljmp    m_fs_error
m_read_command:
        lcall   open_state
        jnc     1$
        mov     r7,#CARDOS_M_FE_FILE_NOT_OPEN
        sjmp    rd_error
1$:     mov     r4,S_REC
        mov     r5,(S_REC + 1)
        mov     a,#0x01
        lcall   m_record_allows
        jnc     2$
        mov     r7,#CARDOS_M_FE_ACCESS_DENIED
        sjmp    rd_error
2$:     mov     a,#CARDOS_M_FILE_LENGTH
        lcall   rec_word
        mov     S_END,r2
        mov     (S_END + 1),r3
        mov     a,_sv_p1
        cjne    a,#0x8D,3$
        clr     a                       ; FileLength
        sjmp    rd_answer4
3$:     cjne    a,#0x8E,rd_4
        mov     a,(S_POS + 1)           ; GetFilepos: the position + 1
        add     a,#1
        mov     r3,a
        clr     a
        addc    a,S_POS
        mov     r2,a
        clr     a
        rlc     a
rd_answer4:                             ; the file-error byte 0, then 0, A, R2, R3
        mov     (_stage + 2),a
        mov     (_stage + 3),r2
        mov     (_stage + 4),r3
        clr     a
        mov     _stage,a
        mov     (_stage + 1),a
        mov     a,#5
        ljmp    m_answer_stage
rd_4:   cjne    a,#0x8F,rd_5
        mov     a,_sv_lc                ; SetFilepos: 4 bytes, 1 to 0x10000
        cjne    a,#4,rd_seek
        mov     dptr,#BUFFER
        movx    a,@dptr
        jnz     rd_seek
        inc     dptr
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        orl     a,r2
        orl     a,r4
        jz      rd_seek
        mov     a,r3
        add     a,#0xFF
        mov     (S_POS + 1),a
        mov     a,r2
        addc    a,#0xFF
        mov     S_POS,a
        mov     a,r4
        addc    a,#0xFF
        jnz     rd_seek                 ; (past 0x10000)
        lcall   save_position
        mov     r7,#0
        ljmp    m_fs_error
rd_seek:
        mov     r7,#CARDOS_M_FE_SEEK_ERROR
        ljmp    m_fs_error
rd_5:   cjne    a,#0x90,rd_6
        clr     c                       ; EOF: the position at or past the length
        mov     a,(S_POS + 1)
        subb    a,(S_END + 1)
        mov     a,S_POS
        subb    a,S_END
        cpl     c
        clr     a
        subb    a,#0                    ; 0xFF at the end, else 0
        mov     (_stage + 1),a
        mov     (_stage + 2),a
        mov     _stage,#0
        mov     a,#3
        ljmp    m_answer_stage
rd_6:   mov     a,_sv_le                ; Get, Read: Le bytes within the length
        mov     S_LEFT,a
        add     a,(S_POS + 1)
        mov     r3,a
        clr     a
        addc    a,S_POS
        mov     r2,a
        jc      rd_7
        clr     c
        mov     a,(S_END + 1)
        subb    a,r3
        mov     a,S_END
        subb    a,r2
        jnc     rd_8
rd_7:   mov     r7,#CARDOS_M_FE_READ_ERROR
        ljmp    m_fs_error
rd_8:   mov     S_BUF,#>(BUFFER + 1)
        mov     (S_BUF + 1),#<(BUFFER + 1)
        mov     a,#1
        lcall   transfer_bytes
        lcall   save_position
        mov     r0,#(_stage + 16)       ; the file-error byte in front of the bytes
        mov     @r0,#0
        mov     dptr,#BUFFER
        mov     r2,#1
        lcall   _t_ee_write
        mov     _resp_addr,#<BUFFER
        mov     (_resp_addr + 1),#>BUFFER
        mov     a,_sv_le
        add     a,#1
        mov     _resp_len,a
        clr     a
        addc    a,#0
        mov     (_resp_len + 1),a
        mov     dptr,#0x9000
        ljmp    m_status

; ---- Contents written into files of an earlier load -------------------------------------------
; A running load sequence that writes into a file created before it first keeps a copy of the
; contents of the file in a backup block: a heap block (not in any chain) of the next backup,
; the record of the file, its length and its data, listed from the word at CARDOS_M_BACKUPS (erased:
; none). The abort of the sequence writes every copy back and frees it; its end frees them.

; C set (feOutOfMemory, nothing written) when the write into the open file S_REC needs a copy of
; its contents that the memory cannot take. Keeps S_REC, S_END and S_BL, not S_POS and S_LEFT.
bk_no:
        ljmp    bk_none
bk_full:
        ljmp    bk_memory
m_backup:
        mov     dptr,#CARDOS_M_LOAD_PHASE
        movx    a,@dptr
        cjne    a,#CARDOS_M_PHASE_RUNNING,bk_no
        mov     dph,S_REC               ; made before the sequence: its number below the mark
        mov     dpl,(S_REC + 1)
        movx    a,@dptr
        anl     a,#0x0F
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        lcall   mark_number
        clr     c
        mov     a,r7
        subb    a,r5
        mov     a,r6
        subb    a,r4
        jnc     bk_no
        lcall   backup_head             ; a copy of it made already?
2$:     jc      3$
        mov     a,r3
        add     a,#4
        mov     dpl,a
        clr     a
        addc    a,r2
        mov     dph,a
        movx    a,@dptr
        xrl     a,#0x80
        cjne    a,S_REC,21$
        inc     dptr
        movx    a,@dptr
        cjne    a,(S_REC + 1),21$
        sjmp    bk_no
21$:    lcall   backup_next
        sjmp    2$
3$:     mov     a,#CARDOS_M_FILE_LENGTH ; the block: 8 + the length, at the free pointer
        lcall   rec_word
        mov     B_LEFT,r2
        mov     (B_LEFT + 1),r3
        lcall   m_free_pointer
        mov     a,(B_LEFT + 1)
        add     a,#8
        mov     r5,a
        clr     a
        addc    a,B_LEFT
        mov     r4,a
        jc      bk_full
        mov     a,r5
        add     a,r3
        mov     r5,a
        mov     a,r4
        addc    a,r2
        mov     r4,a
        jc      bk_full
        anl     a,r5
        cpl     a
        jz      bk_full
        mov     r0,#(_stage + 16)       ; the end mark behind it first
        mov     @r0,#0xFF
        mov     dph,r4
        mov     dpl,r5
        mov     a,r2
        push    acc
        mov     a,r3
        push    acc
        mov     r2,#1
        lcall   _t_ee_write
        pop     acc
        mov     r3,a
        pop     acc
        mov     r2,a
        mov     r0,#(_stage + 16)       ; its head: length, the next backup, the record, the length
        mov     a,(B_LEFT + 1)
        add     a,#6
        mov     r5,a
        clr     a
        addc    a,B_LEFT
        mov     @r0,a
        inc     r0
        mov     a,r5
        mov     @r0,a
        inc     r0
        lcall   backup_list_at_r0
        mov     a,S_REC
        xrl     a,#0x80
        mov     @r0,a
        inc     r0
        mov     a,(S_REC + 1)
        mov     @r0,a
        inc     r0
        mov     a,B_LEFT
        mov     @r0,a
        inc     r0
        mov     a,(B_LEFT + 1)
        mov     @r0,a
        mov     dph,r2
        mov     dpl,r3
        mov     r0,#(_stage + 16)
        mov     r2,#8
        lcall   _t_ee_write             ; (DPTR behind it: the data)
        mov     S_BUF,dph               ; the data, from the start of the file (the caller takes
        mov     (S_BUF + 1),dpl         ; the position and the count again)
        clr     a
        mov     S_POS,a
        mov     (S_POS + 1),a
        mov     a,#1
        lcall   copy_contents
        lcall   m_free_pointer          ; the list takes it, then the free pointer moves behind it:
        mov     r0,#(_stage + 16)       ; a card pulled between the two has the copy listed, and
        mov     a,r2                    ; the abort takes it back
        xrl     a,#0x80
        mov     @r0,a
        inc     r0
        mov     a,r3
        mov     @r0,a
        mov     dptr,#CARDOS_M_BACKUPS
        mov     r0,#(_stage + 16)
        mov     r2,#2
        lcall   _t_ee_write
        lcall   m_free_pointer
        mov     dph,r2
        mov     dpl,r3
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        add     a,#2
        mov     r5,a
        clr     a
        addc    a,r4
        mov     r4,a
        mov     a,r5
        add     a,r3
        mov     r0,#(_stage + 17)
        mov     @r0,a
        mov     a,r4
        addc    a,r2
        dec     r0
        mov     @r0,a
        mov     dptr,#CARDOS_M_FREE
        mov     r2,#2
        lcall   _t_ee_write
bk_none:
        clr     c
        ret
bk_memory:
        setb    c
        ret

; Moves B_LEFT bytes between the file S_REC from S_POS on and S_BUF, 255 a piece (A: 0 into the
; file, 1 out of it).
copy_contents:
        mov     (_stage + 7),a
1$:     mov     a,B_LEFT
        jnz     2$
        mov     a,(B_LEFT + 1)
        jz      4$
        sjmp    3$
2$:     mov     a,#0xFF
3$:     mov     S_LEFT,a
        clr     c
        mov     a,(B_LEFT + 1)
        subb    a,S_LEFT
        mov     (B_LEFT + 1),a
        mov     a,B_LEFT
        subb    a,#0
        mov     B_LEFT,a
        mov     a,(_stage + 7)
        lcall   transfer_bytes
        sjmp    1$
4$:     ret

; The word of the list of copies to @R0 and @R0 + 1; R0 behind them.
backup_list_at_r0:
        mov     dptr,#CARDOS_M_BACKUPS
        movx    a,@dptr
        mov     @r0,a
        inc     r0
        inc     dptr
        movx    a,@dptr
        mov     @r0,a
        inc     r0
        ret

; R2 R3 := the first backup block (a card address); C set when there is none.
backup_head:
        mov     dptr,#CARDOS_M_BACKUPS
        sjmp    backup_word
; R2 R3 := the backup block behind the one at R2 R3; C set when there is none.
backup_next:
        mov     a,r3
        add     a,#2
        mov     dpl,a
        clr     a
        addc    a,r2
        mov     dph,a
backup_word:
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        orl     a,r2
        jz      1$
        mov     a,r2
        anl     a,r3
        cpl     a
        jz      1$
        xrl     0x02,#0x80              ; (R2)
        clr     c
        ret
1$:     setb    c
        ret

; The end of a load sequence: the copies are freed. The abort (m_restore_backups): each is first
; written back into its file (when the file is still there) with its length.
m_drop_backups:
        clr     a
        sjmp    bk_walk
m_restore_backups:
        mov     a,#1
bk_walk:
        mov     (_stage + 12),a
        lcall   backup_head
bk_loop:
        jnc     11$
        ljmp    bk_empty
11$:    mov     (_stage + 8),r2         ; the block
        mov     (_stage + 9),r3
        mov     a,(_stage + 12)
        jz      bk_free
        mov     a,r3                    ; its record, still in use
        add     a,#4
        mov     dpl,a
        clr     a
        addc    a,r2
        mov     dph,a
        movx    a,@dptr
        xrl     a,#0x80
        jb      acc.7,12$
        ljmp    bk_record               ; (a copy of a record)
12$:    mov     S_REC,a
        inc     dptr
        movx    a,@dptr
        mov     (S_REC + 1),a
        inc     dptr
        movx    a,@dptr
        mov     B_LEFT,a
        inc     dptr
        movx    a,@dptr
        mov     (B_LEFT + 1),a
        inc     dptr
        mov     S_BUF,dph
        mov     (S_BUF + 1),dpl
        mov     a,(S_REC + 1)
        add     a,#0xFE
        mov     dpl,a
        mov     a,S_REC
        addc    a,#0xFF
        mov     dph,a
        movx    a,@dptr
        jb      acc.7,bk_free
        mov     a,#CARDOS_M_FILE_BLOCK_LENGTH
        lcall   rec_word
        mov     S_BL,r2
        mov     (S_BL + 1),r3
        mov     r0,#(_stage + 16)       ; its length back first
        mov     a,B_LEFT
        mov     @r0,a
        inc     r0
        mov     a,(B_LEFT + 1)
        mov     @r0,a
        mov     a,#CARDOS_M_FILE_LENGTH
        lcall   rec_word
        mov     a,dpl
        add     a,#0xFF
        mov     dpl,a
        mov     a,dph
        addc    a,#0xFF
        mov     dph,a
        mov     r0,#(_stage + 16)
        mov     r2,#2
        lcall   _t_ee_write
        clr     a
        mov     S_POS,a
        mov     (S_POS + 1),a
        lcall   copy_contents           ; (A 0: into the file)
bk_free:
        mov     r2,(_stage + 8)         ; the next, then this block is freed
        mov     r3,(_stage + 9)
        lcall   backup_next
        clr     a
        rlc     a
        push    acc
        mov     a,r2
        push    acc
        mov     a,r3
        push    acc
        mov     dph,(_stage + 8)
        mov     dpl,(_stage + 9)
        lcall   m_free_block
        pop     acc
        mov     r3,a
        pop     acc
        mov     r2,a
        pop     acc
        rrc     a
        ljmp    bk_loop
bk_record:
        orl     a,#0x80                 ; the record, when still in use, gets its block back from
        mov     r6,a                    ; its lock on (id, next, directory and name stay)
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        inc     dptr
        movx    a,@dptr
        mov     K_LEFT,a
        inc     dptr
        movx    a,@dptr
        mov     (K_LEFT + 1),a
        inc     dptr
        mov     a,dpl
        add     a,#CARDOS_M_RECORD_LOCK
        mov     r5,a
        clr     a
        addc    a,dph
        mov     r4,a
        mov     a,r7
        add     a,#0xFE
        mov     dpl,a
        mov     a,r6
        addc    a,#0xFF
        mov     dph,a
        movx    a,@dptr
        jb      acc.7,bk_free
        mov     a,r7
        add     a,#CARDOS_M_RECORD_LOCK
        mov     r7,a
        clr     a
        addc    a,r6
        mov     r6,a
        clr     c
        mov     a,(K_LEFT + 1)
        subb    a,#CARDOS_M_RECORD_LOCK
        mov     (K_LEFT + 1),a
        mov     a,K_LEFT
        subb    a,#0
        mov     K_LEFT,a
        lcall   copy_left
        sjmp    bk_free
bk_empty:
        mov     r0,#(_stage + 16)       ; the list is empty
        mov     @r0,#0xFF
        inc     r0
        mov     @r0,#0xFF
        mov     dptr,#CARDOS_M_BACKUPS
        mov     r0,#(_stage + 16)
        mov     r2,#2
        ljmp    _t_ee_write

; ---- Authentication and privileges ---------------------------------------------------------------
#define V_REC           (_stage + 8)    /* the record of the key */
#define V_STATE         (_stage + 10)   /* its error counter, the reset value and its state */
#define G_FILE          (_stage + 8)    /* the id of the file that a privilege is granted to */
#define X_REC           (_stage + 10)   /* the key of EXTERNAL AUTHENTICATE */

; R4 R5 := the record of the component of id P1 P2, of the type A; C set when there is none.
component_of_p1p2:
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        xrl     a,r6
        anl     a,#0xF0
        jnz     1$
        ljmp    m_find_id
1$:     setb    c
        ret

v_length:
        ljmp    m_wrong_length
v_no_key:
        mov     dptr,#0x6611            ; (no such key)
        ljmp    m_status
v_disabled:
        mov     dptr,#0x6614            ; (its error counter is spent)
        ljmp    m_status

; C0 46 P1 P2 Lc value, no Le: the value is compared with the value of the key P1 P2. A key with
; a reset value counts the failures: its error counter goes down by one before the comparison
; (a card pulled during it has spent the try) and back to the reset value when the value is
; right; a counter of 0 refuses the key (6614) without a comparison; a wrong value answers
; 63Cn, n the tries left (at most 15). A key without a reset value is not counted (a wrong
; value: 66C7). A right value verifies the key until the next reset, a wrong one ends that.
m_verify:
        mov     a,_cmd_flags
        jb      acc.0,v_length          ; (Le)
        mov     a,_sv_lc
        jz      v_length
        mov     a,#0x70
        lcall   component_of_p1p2
        jc      v_no_key
        mov     V_REC,r4
        mov     (V_REC + 1),r5
        mov     a,#KEY_COUNTER
        lcall   field_at
        movx    a,@dptr
        mov     V_STATE,a
        inc     dptr
        movx    a,@dptr
        mov     (V_STATE + 1),a
        inc     dptr
        movx    a,@dptr
        anl     a,#(0xFF - KEY_VERIFIED)
        mov     (V_STATE + 2),a
        mov     a,(V_STATE + 1)
        jz      1$
        mov     a,V_STATE
        jz      v_disabled
        dec     V_STATE
1$:     lcall   v_write_state
        mov     a,#KEY_LENGTH
        lcall   field_at
        movx    a,@dptr
        cjne    a,_sv_lc,v_wrong
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   field_at
        lcall   past_name_and_attributes
        mov     r2,dph                  ; R2 R3 the value, R4 R5 the data
        mov     r3,dpl
        mov     r4,#>BUFFER
        mov     r5,#<BUFFER
        mov     b,_sv_lc
2$:     mov     dph,r2
        mov     dpl,r3
        movx    a,@dptr
        inc     dptr
        mov     r2,dph
        mov     r3,dpl
        mov     r6,a
        mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr
        inc     dptr
        mov     r4,dph
        mov     r5,dpl
        xrl     a,r6
        jnz     v_wrong
        djnz    b,2$
        mov     V_STATE,(V_STATE + 1)
        orl     (V_STATE + 2),#KEY_VERIFIED
        lcall   v_write_state
        mov     dptr,#0x9000
        ljmp    m_status
v_wrong:
        mov     a,(V_STATE + 1)
        jz      3$
        mov     a,V_STATE
        cjne    a,#15,1$
1$:     jc      2$
        mov     a,#15
2$:     orl     a,#0xC0
        mov     dpl,a
        mov     dph,#0x63
        ljmp    m_status
3$:     mov     dptr,#0x66C7
        ljmp    m_status

; The error counter, reset value and state of the key from V_STATE into its record.
v_write_state:
        mov     r4,V_REC
        mov     r5,(V_REC + 1)
        mov     a,#KEY_COUNTER
        lcall   field_at
        mov     r0,#V_STATE
        mov     r2,#3
        ljmp    _t_ee_write

; At every reset: no key stays verified or authenticated, no challenge open.
m_forget_authentications:
        mov     dptr,#CARDOS_M_CHALLENGE
        movx    a,@dptr
        cpl     a
        jz      4$
        mov     a,#0xFF
        lcall   challenge_mark
4$:     mov     a,#0x70
        lcall   m_chain_of
1$:     lcall   m_chain_step
        jc      3$
        mov     a,#KEY_STATE
        lcall   field_at
        movx    a,@dptr
        jz      2$
        mov     _stage,#0
        mov     r0,#_stage
        mov     r2,#1
        lcall   _t_ee_write
2$:     mov     a,#CARDOS_M_RECORD_NEXT
        lcall   field_at
        sjmp    1$
3$:     ret

g_length:
        ljmp    m_wrong_length
g_not_found:
        mov     dptr,#CARDOS_M_SW_NOT_FOUND
        ljmp    m_status
g_status:
        ljmp    m_status

; C0 B2 P1 P2 Lc name, no Le: the privilege P1 P2 is granted to the data file of that name in the
; current directory; the rule of the privilege must grant granting (69C2). An unknown privilege or
; name 69C1, a directory 69C8; a privilege held by GRANT_SLOTS files takes no more (69C6). A
; file that holds it already changes nothing.
m_grant_privilege:
        mov     a,_cmd_flags
        jb      acc.0,g_length          ; (Le)
        mov     a,_sv_lc
        jz      g_length
        cjne    a,#(CARDOS_M_NAME_MAX + 1),1$
1$:     jnc     g_not_found
        mov     a,#0x30
        lcall   component_of_p1p2
        jc      g_not_found
        mov     a,#0x10
        lcall   m_record_allows
        mov     dptr,#CARDOS_M_SW_ACCESS_DENIED
        jc      g_status
        mov     dptr,#BUFFER
        mov     r7,_sv_lc
        lcall   m_fetch_stage
        mov     r6,#CARDOS_M_TYPE_FILE
        mov     r7,_sv_lc
        lcall   m_find_here
        jc      g_not_found
        mov     a,#CARDOS_M_RECORD_FLAGS
        lcall   field_at
        movx    a,@dptr
        mov     dptr,#CARDOS_M_SW_BAD_TYPE
        jb      acc.7,g_status          ; (a directory)
        mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr
        mov     G_FILE,a
        inc     dptr
        movx    a,@dptr
        mov     (G_FILE + 1),a
        mov     a,#0x30
        lcall   component_of_p1p2
        mov     a,#GRANTS
        lcall   field_at
        mov     r2,#0                   ; R2 R3: the first free place (0: none)
        mov     r3,#0
        mov     b,#GRANT_SLOTS
2$:     mov     r4,dph
        mov     r5,dpl
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        inc     dptr
        xrl     a,(G_FILE + 1)
        mov     r1,a
        mov     a,r6
        xrl     a,G_FILE
        orl     a,r1
        jz      5$                      ; (held already)
        mov     a,r6
        orl     a,r7
        jnz     3$
        mov     a,r2
        orl     a,r3
        jnz     3$
        mov     a,r4
        mov     r2,a
        mov     a,r5
        mov     r3,a
3$:     djnz    b,2$
        mov     a,r2
        orl     a,r3
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        jnz     4$
        ljmp    m_status
4$:     mov     (_stage + 10),r2        ; against a copy of the record of the privilege
        mov     (_stage + 11),r3
        mov     a,#0x30
        lcall   component_of_p1p2
        lcall   m_record_backup
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        jnc     6$
        ljmp    m_status
6$:     mov     dph,(_stage + 10)
        mov     dpl,(_stage + 11)
        mov     r0,#G_FILE
        mov     r2,#2
        lcall   _t_ee_write
        lcall   m_record_done
5$:     mov     dptr,#0x9000
        ljmp    m_status

; An aborted load sequence: the files that it created lose the privileges granted to them (their
; ids, numbered from the mark on, come again with the next creations).
m_forget_grants:
        mov     a,#0x30
        lcall   m_chain_of
1$:     lcall   m_chain_step
        jc      5$
        mov     a,#GRANTS
        lcall   field_at
        mov     b,#GRANT_SLOTS
2$:     movx    a,@dptr
        anl     a,#0x0F                 ; the number of the id
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        inc     dptr
        orl     a,r6
        jz      4$
        push    dph
        push    dpl
        push    b
        push    0x04
        push    0x05
        lcall   mark_number             ; from the mark on?
        clr     c
        mov     a,r7
        subb    a,r5
        mov     a,r6
        subb    a,r4
        pop     0x05
        pop     0x04
        pop     b
        pop     dpl
        pop     dph
        jc      4$
        mov     a,dpl                   ; the place back to 0
        add     a,#0xFE
        mov     dpl,a
        mov     a,dph
        addc    a,#0xFF
        mov     dph,a
        clr     a
        mov     _stage,a
        mov     (_stage + 1),a
        mov     r0,#_stage
        mov     r2,#2
        lcall   _t_ee_write
4$:     djnz    b,2$
        mov     a,#CARDOS_M_RECORD_NEXT
        lcall   field_at
        sjmp    1$
5$:     ret

; C0 42 / C0 44 P1 P2 Lc algorithm block: the key P1 P2 and the algorithm for one DES block. C set
; and DPTR the status word when they do not serve: no such key 6611; an algorithm other than 0x23
; DES (8 key bytes), 0x24 triple DES of two keys (16) and 0x25 of three (24) 6615; one that the
; algorithms of the key do not name 69CE; a key shorter than the algorithm needs 6613; Lc not 9,
; or an Le that the command does not take, 6700. Else the DES routine has the mode and the key,
; and R4 R5 is the record of the key. A: 1 when the command takes Le, else 0.
kc_unknown:
        mov     dptr,#0x6615
kc_no:
        setb    c
        ret
key_cipher:
        xrl     a,_cmd_flags
        rrc     a
        mov     dptr,#0x6700
        jc      kc_no
        mov     a,_sv_lc
        cjne    a,#9,kc_no
        mov     a,#0x70
        lcall   component_of_p1p2
        mov     dptr,#0x6611
        jc      kc_no
        mov     dptr,#BUFFER
        movx    a,@dptr
        mov     r7,a
        mov     dptr,#ia_algorithms
1$:     clr     a
        movc    a,@a+dptr
        jz      kc_unknown
        xrl     a,r7
        jz      2$
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        sjmp    1$
2$:     mov     r2,dph                  ; R2 R3 the entry: the algorithm, its bit among the
        mov     r3,dpl                  ; algorithms of a key (high, low), key length, mode
        mov     a,#12
        lcall   field_at
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     dph,r2
        mov     dpl,r3
        mov     a,#1
        movc    a,@a+dptr
        anl     a,r6
        mov     r1,a
        mov     a,#2
        movc    a,@a+dptr
        anl     a,r7
        orl     a,r1
        jnz     3$
        mov     dptr,#0x69CE
        sjmp    kc_no
3$:     mov     a,#3
        movc    a,@a+dptr
        mov     r7,a
        mov     a,#4
        movc    a,@a+dptr
        mov     CARDOS_OS_DES_MODE,a
        mov     a,#KEY_LENGTH
        lcall   field_at
        movx    a,@dptr
        clr     c
        subb    a,r7
        mov     dptr,#0x6613
        jc      kc_no
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   field_at
        lcall   past_name_and_attributes
        mov     CARDOS_OS_DES_KEY,dph
        mov     (CARDOS_OS_DES_KEY + 1),dpl
        clr     c
        ret

; The algorithms of the two commands: the code, its bit among the algorithms of a key (high
; byte, low byte), the key length and the mode of the DES routine (0 ends).
ia_algorithms:
        .db     0x23, 0x00, 0x01, 8, 0
        .db     0x24, 0x00, 0x02, 16, 2
        .db     0x25, 0x20, 0x00, 24, 4
        .db     0

; The 8 bytes of the stage buffer into the block of the DES routine, enciphered there.
stage_enciphered:
        mov     r0,#_stage
        mov     r1,#CARDOS_OS_DES_T
        mov     r2,#8
1$:     mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,1$
        ljmp    _des_crypt

; C0 44 P1 P2 Lc algorithm challenge Le: the card proves that it holds the key P1 P2 by answering
; the 8-byte challenge enciphered with it (the checks of key_cipher).
m_internal_authenticate:
        mov     a,#1
        lcall   key_cipher
        jc      ca_status
        mov     dptr,#(BUFFER + 1)
        mov     r7,#8
        lcall   m_fetch_stage
        lcall   stage_enciphered
        mov     r0,#CARDOS_OS_DES_T
        mov     r1,#_stage
        mov     r2,#8
1$:     mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,1$
        mov     a,#8
        ljmp    m_answer_stage
ca_status:
        ljmp    m_status

; The challenge of the card: the state S of its random generator and S stepped once more (which
; stays unwritten), in the stage buffer; A 0 takes S as it stands, 1 steps the generator first.
challenge:
        jz      1$
        lcall   random_next
        sjmp    2$
1$:     mov     dptr,#CARDOS_OS_RANDOM_STATE
        mov     r0,#CARDOS_OS_PCODE_WORK
        mov     r2,#4
        lcall   copy_in
2$:     mov     r0,#CARDOS_OS_PCODE_WORK
        mov     r1,#_stage
        lcall   3$
        mov     r2,#32
        lcall   random_steps
        mov     r0,#CARDOS_OS_PCODE_WORK
        mov     r1,#(_stage + 4)
3$:     mov     r2,#4
4$:     mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,4$
        ret

; The mark of an open challenge (CARDOS_M_CHALLENGE) := A.
challenge_mark:
        mov     (_stage + 8),a
        mov     dptr,#CARDOS_M_CHALLENGE
        mov     r0,#(_stage + 8)
        mov     r2,#1
        ljmp    _t_ee_write

; C0 40 00 00 Le (8): a challenge of 8 bytes for EXTERNAL AUTHENTICATE, which takes it once.
m_get_challenge:
        mov     a,_cmd_flags
        jnb     acc.0,1$                ; (no Le)
        mov     a,_sv_lc
        jnz     1$
        mov     a,_sv_p1
        orl     a,_sv_p2
        jnz     2$
        mov     a,#1
        lcall   challenge
        mov     a,#1
        lcall   challenge_mark
        mov     a,#8
        ljmp    m_answer_stage
1$:     ljmp    m_wrong_length
2$:     mov     dptr,#0x6A00
        ljmp    m_status

; C0 42 P1 P2 Lc algorithm cryptogram, no Le: the terminal proves that it holds the key P1 P2:
; the cryptogram must be the open challenge enciphered with it (the checks of key_cipher). The
; challenge is taken either way; without one, or with another cryptogram, 66C7 and the key is
; not (or no longer) authenticated; else it is until the next reset.
m_external_authenticate:
        clr     a
        lcall   key_cipher
        jc      ca_status
        mov     X_REC,r4
        mov     (X_REC + 1),r5
        mov     dptr,#CARDOS_M_CHALLENGE
        movx    a,@dptr
        mov     r7,a
        mov     a,#0xFF                 ; taken
        lcall   challenge_mark
        cjne    r7,#1,2$
        clr     a
        lcall   challenge
        lcall   stage_enciphered
        mov     dptr,#(BUFFER + 1)
        mov     r0,#CARDOS_OS_DES_T
        mov     r2,#8
1$:     movx    a,@dptr
        xrl     a,@r0
        jnz     2$
        inc     dptr
        inc     r0
        djnz    r2,1$
        mov     r6,#KEY_AUTHENTICATED   ; R6: the bit that the result sets
        sjmp    3$
2$:     mov     r6,#0
3$:     mov     r4,X_REC
        mov     r5,(X_REC + 1)
        mov     a,#KEY_STATE
        lcall   field_at
        movx    a,@dptr
        anl     a,#(0xFF - KEY_AUTHENTICATED)
        orl     a,r6
        mov     (_stage + 8),a
        mov     r0,#(_stage + 8)
        mov     r2,#1
        lcall   _t_ee_write
        mov     a,r6
        mov     dptr,#0x9000
        jnz     4$
        mov     dptr,#0x66C7
4$:     ljmp    m_status

; ---- RmDir ----------------------------------------------------------------------------------------
; C set when a component of any kind (a file, a directory, a key, a rule, a privilege, a flag) has
; the directory whose record is at the card address in the stage buffer bytes 0 and 1 as its
; directory. Keeps those two bytes.
m_dir_empty:
        mov     (_stage + 4),#0
1$:     mov     a,(_stage + 4)
        mov     dptr,#dir_chains
        movc    a,@a+dptr
        jz      5$                      ; (every chain walked: C clear)
        inc     (_stage + 4)
        lcall   m_chain_of
2$:     lcall   m_chain_step
        jc      1$
        mov     a,#4                    ; its directory (the simulated address of the record)
        lcall   field_at
        movx    a,@dptr
        xrl     a,#0x80
        cjne    a,_stage,3$
        inc     dptr
        movx    a,@dptr
        cjne    a,(_stage + 1),3$
        setb    c
        ret
3$:     mov     a,#CARDOS_M_RECORD_NEXT
        lcall   field_at
        sjmp    2$
5$:     clr     c
        ret

dir_chains:
        .db     0x10, 0x70, 0x20, 0x30, 0x40, 0

; ---- C0 AA ----------------------------------------------------------------------------------------
#define D_REC           (_stage + 8)    /* the record of the component */
#define D_DATA          (_stage + 10)   /* where its data lies */

d_status:
        ljmp    m_status
; C0 AA P1 P2 Lc data, no Le: the data of a rule (its operands) or of a key (its value) becomes
; the data of the command, in the room of the block of its record (more: 69C6); the rule of the
; component must grant writing (69C2), the data of a rule must fit its type (69C7), another kind of component
; has no such data (69C8), an unknown id 69C1. A key written is no longer verified nor
; authenticated.
m_write_data:
        mov     a,_cmd_flags
        mov     dptr,#0x6700
        jb      acc.0,d_status          ; (Le)
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        lcall   m_find_id
        mov     dptr,#CARDOS_M_SW_NOT_FOUND
        jc      d_status
        mov     a,r6
        anl     a,#0xF0
        cjne    a,#0x20,1$
        sjmp    2$
1$:     mov     dptr,#CARDOS_M_SW_BAD_TYPE
        cjne    a,#0x70,d_status
2$:     mov     D_REC,r4
        mov     (D_REC + 1),r5
        mov     a,#0x02
        lcall   m_record_allows
        mov     dptr,#CARDOS_M_SW_ACCESS_DENIED
        jc      d_status
        mov     r4,D_REC
        mov     r5,(D_REC + 1)
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   field_at
        lcall   past_name_and_attributes
        mov     D_DATA,dph
        mov     (D_DATA + 1),dpl
        mov     a,dpl                   ; the room: the block length less the offset of the data
        clr     c
        subb    a,r5
        mov     r3,a
        mov     a,dph
        subb    a,r4
        mov     r2,a
        mov     a,r5
        add     a,#0xFE
        mov     dpl,a
        mov     a,r4
        addc    a,#0xFF
        mov     dph,a
        movx    a,@dptr
        anl     a,#0x7F
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        clr     c
        subb    a,r3
        mov     r7,a
        mov     a,r6
        subb    a,r2
        jnz     3$                      ; (256 bytes or more)
        mov     a,r7
        clr     c
        subb    a,_sv_lc
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        jc      d_status
3$:     mov     a,#10                   ; a rule: its data checked against its type
        lcall   field_at
        movx    a,@dptr
        mov     r2,a
        mov     a,D_REC
        mov     dph,a
        mov     dpl,(D_REC + 1)
        movx    a,@dptr
        anl     a,#0xF0
        cjne    a,#0x20,4$
        mov     (_stage + 4),#>BUFFER
        mov     (_stage + 5),#<BUFFER
        mov     r3,_sv_lc
        lcall   rule_checked
        mov     dptr,#CARDOS_M_SW_INVALID_ACR
        jnc     4$
        ljmp    m_status
4$:     mov     r4,D_REC                ; against a copy of the record
        mov     r5,(D_REC + 1)
        lcall   m_record_backup
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        jnc     5$
        ljmp    m_status
5$:     mov     r4,#>BUFFER
        mov     r5,#<BUFFER
        mov     r6,D_DATA
        mov     r7,(D_DATA + 1)
        mov     b,_sv_lc
        lcall   m_copy_to_card
        mov     _stage,#0               ; then the state (none) and the length
        mov     (_stage + 1),_sv_lc
        mov     r4,D_REC
        mov     r5,(D_REC + 1)
        mov     a,#KEY_STATE
        lcall   field_at
        mov     r0,#_stage
        mov     r2,#2
        lcall   _t_ee_write
        lcall   m_record_done
        mov     dptr,#0x9000
        ljmp    m_status

; ---- C0 AC ----------------------------------------------------------------------------------------
; C0 AC P1 P2, no data, Le: the data of a rule (its operands, as its creation or WRITE COMPONENT
; DATA left them), answered from its record when the lock of the rule grants reading (69C2).
; The value of a key never leaves the card (69C2); another kind of component has no such data
; (69C8), an unknown id 69C1; data or no Le 6700.
r_status:
        ljmp    m_status
m_read_data:
        mov     a,_cmd_flags
        mov     dptr,#0x6700
        jnb     acc.0,r_status          ; (no Le)
        mov     a,_sv_lc
        jnz     r_status
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        lcall   m_find_id
        mov     dptr,#CARDOS_M_SW_NOT_FOUND
        jc      r_status
        mov     a,r6
        anl     a,#0xF0
        mov     dptr,#CARDOS_M_SW_ACCESS_DENIED
        cjne    a,#0x70,1$
        sjmp    r_status
1$:     mov     dptr,#CARDOS_M_SW_BAD_TYPE
        cjne    a,#0x20,r_status
        mov     D_REC,r4
        mov     (D_REC + 1),r5
        mov     a,#0x01
        lcall   m_record_allows
        mov     dptr,#CARDOS_M_SW_ACCESS_DENIED
        jc      r_status
        mov     r4,D_REC
        mov     r5,(D_REC + 1)
        mov     a,#KEY_LENGTH           ; a rule keeps the length of its data there too
        lcall   field_at
        movx    a,@dptr
        mov     _resp_len,a
        mov     (_resp_len + 1),#0
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   field_at
        lcall   past_name_and_attributes
        mov     _resp_addr,dpl
        mov     (_resp_addr + 1),dph
        lcall   _limit_to_le
        mov     dptr,#0x9000
        ljmp    m_status

; ---- C0 B6 ----------------------------------------------------------------------------------------
#define L_CHAIN         (_stage + 4)    /* the chain walked, an index of dir_chains */
#define L_SKIP          (_stage + 5)    /* the components still to pass over */
#define L_LEFT          (_stage + 6)    /* the ids the answer still has room for */
#define L_COUNT         (_stage + 7)    /* the ids answered */
#define L_ID            (_stage + 8)    /* an id to write */

l_status:
        ljmp    m_status
; C0 B6 P1 00 Lc path Le: the ids of the components of every kind in the directory that the path
; names (walked as CHDIR walks it, the current directory left as it is), big-endian, from the
; component number P1 of the directory on (0 the first), as many as Le bytes hold (Le 0: 128).
; Their order: files and directories, then keys, rules, privileges, flags, each kind in the order
; of creation. The answer is built in the command buffer. No Le 6700; a path that is not there
; 69C1, that names a data file 69C8, through a directory that may not be read 69C2.
m_component_list:
        mov     a,_cmd_flags
        mov     dptr,#0x6700
        jnb     acc.0,l_status          ; (no Le)
        lcall   walk_path
        jnc     1$
        mov     dptr,#CARDOS_M_SW_ACCESS_DENIED
        cjne    r7,#CARDOS_M_FE_ACCESS_DENIED,2$
        sjmp    l_status
2$:     mov     dptr,#CARDOS_M_SW_BAD_TYPE
        cjne    r7,#CARDOS_M_FE_NOT_DIRECTORY,3$
        sjmp    l_status
3$:     mov     dptr,#CARDOS_M_SW_NOT_FOUND
        sjmp    l_status
1$:     mov     L_SKIP,_sv_p1
        mov     L_COUNT,#0
        mov     a,_sv_le
        clr     c
        rrc     a
        jnz     4$
        mov     a,_sv_le                ; Le 0: 128 ids; Le 1: none
        jnz     9$
        mov     a,#128
4$:     mov     L_LEFT,a
        mov     L_CHAIN,#0
5$:     mov     a,L_CHAIN
        mov     dptr,#dir_chains
        movc    a,@a+dptr
        jz      9$                      ; (every chain walked)
        inc     L_CHAIN
        lcall   m_chain_of
6$:     lcall   m_chain_step
        jc      5$
        mov     a,#4                    ; in the directory? (the simulated address of its record)
        lcall   field_at
        mov     r0,#(_stage + 32)
        movx    a,@dptr
        xrl     a,@r0
        jnz     8$
        inc     dptr
        inc     r0
        movx    a,@dptr
        xrl     a,@r0
        jnz     8$
        mov     a,L_SKIP
        jz      7$
        dec     L_SKIP
        sjmp    8$
7$:     mov     dph,r4                  ; its id behind the ones answered
        mov     dpl,r5
        movx    a,@dptr
        mov     L_ID,a
        inc     dptr
        movx    a,@dptr
        mov     (L_ID + 1),a
        mov     a,L_COUNT
        mov     b,#2
        mul     ab
        add     a,#<BUFFER
        mov     dpl,a
        mov     a,b
        addc    a,#>BUFFER
        mov     dph,a
        mov     r0,#L_ID
        mov     r2,#2
        lcall   _t_ee_write
        inc     L_COUNT
        djnz    L_LEFT,8$
        sjmp    9$
8$:     mov     a,#CARDOS_M_RECORD_NEXT
        lcall   field_at
        sjmp    6$
9$:     mov     _resp_addr,#<BUFFER
        mov     (_resp_addr + 1),#>BUFFER
        mov     a,L_COUNT
        mov     b,#2
        mul     ab
        mov     _resp_len,a
        mov     (_resp_len + 1),b
        mov     dptr,#0x9000
        ljmp    m_status

; ---- Copies of records ------------------------------------------------------------------------------
; A record about to be rewritten in place (WRITE COMPONENT DATA, WRITE COMPONENT ATTRIBUTES) is
; first copied into a backup block of the list of the file copies: the next backup, the record (its
; card address, whose bit 15 tells it from the record of a file copy), the length of its block,
; then the block. Outside a load sequence the copy lives for the one command: a card pulled in
; the middle has it written back at the next reset, so the record is the old one or the new one.
; In a load sequence a record made before it is copied once and written back by the abort.

; C set (nothing written) when the record at R4 R5 (a card address) needs a copy that the memory
; cannot take. Keeps R4 R5 and the stage buffer bytes 0-11; uses every other register.
m_record_backup:
        mov     dptr,#CARDOS_M_LOAD_PHASE
        movx    a,@dptr
        cjne    a,#CARDOS_M_PHASE_RUNNING,rb_copy
        mov     dph,r4                  ; in a sequence: made before it (its number below the mark)
        mov     dpl,r5
        movx    a,@dptr
        anl     a,#0x0F
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     a,r4
        mov     r2,a
        mov     a,r5
        mov     r3,a
        lcall   mark_number
        clr     c
        mov     a,r7
        subb    a,r5
        mov     a,r6
        subb    a,r4
        mov     a,r2
        mov     r4,a
        mov     a,r3
        mov     r5,a
        jnc     rb_none
        lcall   backup_head             ; and not copied yet
rb_walk:
        jc      rb_copy
        mov     a,r3
        add     a,#4
        mov     dpl,a
        clr     a
        addc    a,r2
        mov     dph,a
        movx    a,@dptr
        cjne    a,0x04,rb_next
        inc     dptr
        movx    a,@dptr
        cjne    a,0x05,rb_next
rb_none:
        clr     c
        ret
rb_next:
        lcall   backup_next
        sjmp    rb_walk
rb_full:
        setb    c
        ret
rb_copy:
        mov     a,r5                    ; R6 R7 := the length of its block
        add     a,#0xFE
        mov     dpl,a
        mov     a,r4
        addc    a,#0xFF
        mov     dph,a
        movx    a,@dptr
        anl     a,#0x7F
        mov     r6,a
        mov     K_LEFT,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     (K_LEFT + 1),a
        lcall   m_free_pointer          ; the copy at the free pointer: 8 + the length
        mov     K_AT,r2
        mov     (K_AT + 1),r3
        mov     a,r7
        add     a,#8
        mov     r1,a
        clr     a
        addc    a,r6
        mov     r0,a
        mov     a,r1
        add     a,r3
        mov     dpl,a
        mov     a,r0
        addc    a,r2
        mov     dph,a
        jc      rb_full
        anl     a,dpl
        cpl     a
        jz      rb_full
        mov     r0,#(_stage + 16)       ; the end mark behind it first
        mov     @r0,#0xFF
        mov     r2,#1
        lcall   _t_ee_write
        mov     r0,#(_stage + 16)       ; its head: length, the next backup, the record, length
        mov     a,r7
        add     a,#6
        mov     b,a
        clr     a
        addc    a,r6
        mov     @r0,a
        inc     r0
        mov     @r0,b
        inc     r0
        lcall   backup_list_at_r0
        mov     a,r4
        mov     @r0,a
        inc     r0
        mov     a,r5
        mov     @r0,a
        inc     r0
        mov     a,r6
        mov     @r0,a
        inc     r0
        mov     a,r7
        mov     @r0,a
        mov     dph,K_AT
        mov     dpl,(K_AT + 1)
        mov     r0,#(_stage + 16)
        mov     r2,#8
        lcall   _t_ee_write             ; (DPTR behind it: the copy)
        mov     a,r4
        push    acc
        mov     a,r5
        push    acc
        mov     r6,dph
        mov     r7,dpl
        lcall   copy_left               ; (R6 R7 behind the copy)
        mov     r0,#(_stage + 16)       ; the list takes it, then the free pointer moves on
        mov     a,K_AT
        xrl     a,#0x80
        mov     @r0,a
        inc     r0
        mov     @r0,(K_AT + 1)
        dec     r0
        mov     dptr,#CARDOS_M_BACKUPS
        mov     r2,#2
        lcall   _t_ee_write
        mov     r0,#(_stage + 16)
        mov     a,r6
        mov     @r0,a
        inc     r0
        mov     a,r7
        mov     @r0,a
        dec     r0
        mov     dptr,#CARDOS_M_FREE
        mov     r2,#2
        lcall   _t_ee_write
        pop     acc
        mov     r5,a
        pop     acc
        mov     r4,a
        clr     c
        ret

; Copies K_LEFT bytes from R4 R5 to R6 R7 (card addresses), 128 a piece; both move on.
copy_left:
        mov     a,K_LEFT
        jz      1$
        mov     b,#0x80
        lcall   m_copy_to_card
        clr     c
        mov     a,(K_LEFT + 1)
        subb    a,#0x80
        mov     (K_LEFT + 1),a
        mov     a,K_LEFT
        subb    a,#0
        mov     K_LEFT,a
        sjmp    copy_left
1$:     mov     b,(K_LEFT + 1)
        ljmp    m_copy_to_card

; After the write of a record that m_record_backup copied: outside a load sequence the copy, the
; last block of the heap, goes: the free pointer back to it, the end mark, then the list empty.
m_record_done:
        mov     dptr,#CARDOS_M_LOAD_PHASE
        movx    a,@dptr
        cjne    a,#CARDOS_M_PHASE_RUNNING,1$
        ret
1$:     lcall   backup_head
        jc      2$
        lcall   heap_ends_at
        ljmp    bk_empty
2$:     ret

; At a reset outside a load sequence: the copy of a record whose rewrite was cut off is written
; back, and the heap ends where it ended before the copy.
m_record_torn:
        lcall   backup_head
        jc      1$
        lcall   heap_ends_at
        ljmp    m_restore_backups
1$:     ret

; The free pointer := R2 R3 (a card address), then the end mark there.
heap_ends_at:
        mov     r0,#(_stage + 16)
        mov     a,r2
        mov     r4,a
        mov     @r0,a
        inc     r0
        mov     a,r3
        mov     r5,a
        mov     @r0,a
        dec     r0
        mov     dptr,#CARDOS_M_FREE
        mov     r2,#2
        lcall   _t_ee_write
        mov     r0,#(_stage + 16)
        mov     @r0,#0xFF
        mov     dph,r4
        mov     dpl,r5
        mov     r2,#1
        ljmp    _t_ee_write

; ---- C0 18 RenameFile ------------------------------------------------------------------------------
#define N_REC           (_stage + 8)    /* the record renamed */

n_error:
        ljmp    m_fs_error
n_bad:
        mov     r7,#CARDOS_M_FE_BAD_FILENAME
        sjmp    n_error
n_long:
        mov     r7,#CARDOS_M_FE_NAME_TOO_LONG
        sjmp    n_error
n_not_found:
        mov     r7,#CARDOS_M_FE_FILE_NOT_FOUND
        sjmp    n_error
n_exists:
        mov     r7,#CARDOS_M_FE_FILE_EXISTS
        sjmp    n_error
n_denied:
        mov     r7,#CARDOS_M_FE_ACCESS_DENIED
        sjmp    n_error
n_no_room:
        mov     r7,#CARDOS_M_FE_RENAME_ERROR
        sjmp    n_error
; C0 18 87 00 Lc (the length of the old name, the old name, the new name) Le: the file or directory
; of the current directory named the old name takes the new name, in either case. Checked before
; anything is written: no old or new name 2, a new name of a zero byte or a backslash 2, longer
; than 32 bytes 22; the old name not there 4; the new one taken by another component 16; the
; directory and the component must grant writing 14. The new name is written in the place of the
; old one in the block of the record, so it may not be longer (13); the record is rewritten against a
; copy (no room for it 32).
m_fs_rename:
        lcall   n_lengths
        jc      n_bad
        jz      n_bad
        cjne    a,#(CARDOS_M_NAME_MAX + 1),1$
1$:     jnc     n_long
        mov     a,r2
        cjne    a,#(CARDOS_M_NAME_MAX + 1),2$
2$:     jnc     n_not_found
        lcall   n_new_name              ; the new name: its bytes, and who has it
        lcall   m_name_bad
        jc      n_bad
        mov     r6,#CARDOS_M_TYPE_FILE
        lcall   m_find_here
        jnc     5$
        clr     a
        mov     r4,a
        mov     r5,a
5$:     mov     a,r4
        push    acc
        mov     a,r5
        push    acc
        lcall   n_lengths               ; the old name
        mov     a,r2
        mov     r7,a
        mov     dptr,#(BUFFER + 1)
        lcall   m_fetch_stage
        mov     r6,#CARDOS_M_TYPE_FILE
        lcall   m_find_here
        pop     b                       ; (the record of the new name, 0 none)
        pop     acc
        jc      n_not_found
        mov     r0,a
        orl     a,b
        jz      6$
        mov     a,r0
        cjne    a,0x04,n_exists
        mov     a,b
        cjne    a,0x05,n_exists
6$:     mov     N_REC,r4
        mov     (N_REC + 1),r5
        lcall   m_current_dir           ; the directory and the component: writing
        xrl     0x04,#0x80              ; (R4)
        mov     a,#0x02
        lcall   m_record_allows
        jc      n_denied
        mov     r4,N_REC
        mov     r5,(N_REC + 1)
        mov     a,#0x02
        lcall   m_record_allows
        jc      n_denied
        lcall   n_lengths               ; no longer than the old name
        mov     b,a
        mov     a,r2
        clr     c
        subb    a,b
        jnc     8$
        ljmp    n_no_room
8$:
        mov     r4,N_REC
        mov     r5,(N_REC + 1)
        lcall   m_record_backup
        mov     r7,#CARDOS_M_FE_OUT_OF_MEMORY
        jnc     9$
        ljmp    m_fs_error
9$:
        lcall   n_lengths               ; what follows the old name moves up behind the new one
        mov     a,r2
        xrl     a,r3
        jz      7$
        mov     a,r2
        add     a,#(CARDOS_M_RECORD_CREATION + 1)
        lcall   n_field
        mov     r4,dph
        mov     r5,dpl
        mov     a,r3
        add     a,#(CARDOS_M_RECORD_CREATION + 1)
        lcall   n_field
        mov     r6,dph
        mov     r7,dpl
        mov     a,(N_REC + 1)           ; its bytes: the block length less 19 less the old
        add     a,#0xFF                 ; length (below 256: the block of a creation holds
        mov     dpl,a                   ; 18 + at most 255 bytes)
        mov     a,N_REC
        addc    a,#0xFF
        mov     dph,a
        movx    a,@dptr
        clr     c
        subb    a,#(CARDOS_M_RECORD_CREATION + 1)
        clr     c
        subb    a,r2
        mov     b,a
        lcall   m_copy_to_card
7$:     lcall   n_lengths               ; the new name, then its length
        mov     a,r2
        add     a,#<(BUFFER + 1)
        mov     r5,a
        clr     a
        addc    a,#>(BUFFER + 1)
        mov     r4,a
        mov     a,#(CARDOS_M_RECORD_CREATION + 1)
        lcall   n_field
        mov     r6,dph
        mov     r7,dpl
        mov     b,r3
        lcall   m_copy_to_card
        lcall   n_lengths
        mov     _stage,r3
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   n_field
        mov     r0,#_stage
        mov     r2,#1
        lcall   _t_ee_write
        lcall   m_record_done
        mov     r7,#0
        ljmp    m_fs_error

; R2 := the length of the old name, A and R3 := that of the new one (Lc less 1 less the old
; length); C set when the command is too short for them.
n_lengths:
        mov     dptr,#BUFFER
        movx    a,@dptr
        mov     r2,a
        jz      1$
        mov     a,_sv_lc
        clr     c
        subb    a,#1
        jc      1$
        subb    a,r2
        mov     r3,a
        ret
1$:     setb    c
        ret

; The new name into the stage buffer (R7 its length).
n_new_name:
        lcall   n_lengths
        mov     r7,a
        mov     a,r2
        add     a,#<(BUFFER + 1)
        mov     dpl,a
        clr     a
        addc    a,#>(BUFFER + 1)
        mov     dph,a
        ljmp    m_fetch_stage

; DPTR := the byte A of the record N_REC.
n_field:
        add     a,(N_REC + 1)
        mov     dpl,a
        clr     a
        addc    a,N_REC
        mov     dph,a
        ret

; ---- C0 18 DirCount and DirFile ------------------------------------------------------------------
; A pattern names the entries (files and directories) of a directory: a leading backslash names
; the root, else the current directory; what follows it matches every entry when it is empty or
; starts with an asterisk, else the entry of that name, in either case. The directory must grant
; reading (feAccessDenied). Entries are counted in the order of their creation.
#define D_COUNT         _stage          /* big-endian: the entries matched so far */
#define D_INDEX         (_stage + 2)    /* big-endian: the match wanted (0: none, DirCount) */
#define D_SAVED         (_stage + 4)    /* R4-R7 while the rule of the directory is evaluated */

; C0 18 84 00 Lc pattern Le: the file-error byte 0 and the number of matching entries (16-bit).
m_fs_dircount:
        clr     a
        mov     D_INDEX,a
        mov     (D_INDEX + 1),a
        mov     r6,a
        lcall   d_scan
        jc      d_error
        mov     (_stage + 2),(D_COUNT + 1)  ; behind the byte 0
        mov     (_stage + 1),D_COUNT
        mov     _stage,#0
        mov     a,#3
        ljmp    m_answer_stage
d_error:
        ljmp    m_fs_error

; C0 18 85 00 Lc index (16-bit, from 1) pattern Le: the file-error byte 0 and the name of that
; matching entry; no index 2, no such entry 4.
m_fs_dirfile:
        mov     r7,#CARDOS_M_FE_BAD_FILENAME
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        jc      d_error
        mov     dptr,#BUFFER
        movx    a,@dptr
        mov     D_INDEX,a
        inc     dptr
        movx    a,@dptr
        mov     (D_INDEX + 1),a
        mov     r7,#CARDOS_M_FE_FILE_NOT_FOUND
        orl     a,D_INDEX               ; (index 0: none)
        jz      d_error
        mov     r6,#2
        lcall   d_scan
        jc      d_error
        mov     r7,#CARDOS_M_FE_FILE_NOT_FOUND
        mov     a,D_INDEX               ; (cleared when the match was found)
        orl     a,(D_INDEX + 1)
        jnz     d_error
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   field_at
        movx    a,@dptr                 ; the name behind the byte 0 (at most 32 bytes)
        mov     r7,a
        mov     b,a
        mov     r0,#(_stage + 1)
        jz      2$
1$:     inc     dptr
        movx    a,@dptr
        mov     @r0,a
        inc     r0
        djnz    b,1$
2$:     mov     _stage,#0
        mov     a,r7
        inc     a
        ljmp    m_answer_stage

; Walks the directory of the pattern (the data of the command from byte R6 to its end): D_COUNT := the
; matching entries up to the D_INDEX-th, whose record is then in R4 R5 (a card address) and
; D_INDEX 0; C set with R7 the file error when the directory may not be read.
d_scan:
        mov     a,_sv_lc
        clr     c
        subb    a,r6
        mov     r7,a                    ; the length of the pattern
        lcall   m_current_dir
        mov     a,r7
        jz      1$
        mov     a,r6
        mov     r2,a
        lcall   cmd_byte
        cjne    a,#0x5C,1$
        inc     r6                      ; a leading backslash: the root
        dec     r7
        mov     r4,#ROOT_HI
        mov     r5,#ROOT_LO
1$:     mov     a,r7                    ; an empty pattern, or an asterisk first: all (R7 0)
        jz      2$
        mov     a,r6
        mov     r2,a
        lcall   cmd_byte
        cjne    a,#0x2A,2$
        mov     r7,#0
2$:     mov     D_SAVED,r4              ; reading of the directory (its card address)
        mov     (D_SAVED + 1),r5
        mov     (D_SAVED + 2),r6
        mov     (D_SAVED + 3),r7
        xrl     0x04,#0x80              ; (R4)
        mov     a,#0x01
        lcall   m_record_allows
        mov     r4,D_SAVED
        mov     r5,(D_SAVED + 1)
        mov     r6,(D_SAVED + 2)
        mov     r7,(D_SAVED + 3)
        jnc     3$
        mov     r7,#CARDOS_M_FE_ACCESS_DENIED
        ret
3$:     lcall   set_dir
        clr     a
        mov     D_COUNT,a
        mov     (D_COUNT + 1),a
        mov     a,#CARDOS_M_TYPE_FILE
        lcall   m_chain_of
4$:     lcall   m_chain_step
        jc      8$
        mov     a,#4                    ; in the directory?
        lcall   field_at
        mov     r0,#(_stage + 32)
        movx    a,@dptr
        xrl     a,@r0
        jnz     7$
        inc     dptr
        inc     r0
        movx    a,@dptr
        xrl     a,@r0
        jnz     7$
        mov     a,r7
        jz      5$
        lcall   d_same
        jc      7$
5$:     inc     (D_COUNT + 1)           ; a match: the one wanted?
        mov     a,(D_COUNT + 1)
        jnz     6$
        inc     D_COUNT
6$:     cjne    a,(D_INDEX + 1),7$
        mov     a,D_COUNT
        cjne    a,D_INDEX,7$
        clr     a
        mov     D_INDEX,a
        mov     (D_INDEX + 1),a
        sjmp    8$
7$:     mov     a,#CARDOS_M_RECORD_NEXT
        lcall   field_at
        sjmp    4$
8$:     clr     c
        ret

; C clear when the name of the record at R4 R5 (a card address) is the R7 bytes of the command
; data from byte R6, in either case. Uses A, B, R0, R1, R2 and DPTR.
d_same:
        mov     a,#CARDOS_M_RECORD_CREATION
        lcall   field_at
        movx    a,@dptr
        xrl     a,r7
        jnz     2$
        mov     r0,#0
1$:     mov     a,r0
        add     a,#(CARDOS_M_RECORD_CREATION + 1)
        lcall   field_at
        movx    a,@dptr
        lcall   m_upper
        mov     r1,a
        mov     a,r0
        add     a,r6
        mov     r2,a
        lcall   cmd_byte
        lcall   m_upper
        xrl     a,r1
        jnz     2$
        inc     r0
        mov     a,r0
        cjne    a,0x07,1$
        clr     c
        ret
2$:     setb    c
        ret
