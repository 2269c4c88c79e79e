; The multi-application card (image M): the component and loader commands of class 0xC0, INS
; 0xA0-0xBA. Built so far: LOAD SEQUENCE (C0 B8) with its phases, which a reset in the middle
; of a sequence aborts; CREATE COMPONENT (C0 A2) in the root directory, FIND COMPONENT (C0 AE),
; READ COMPONENT ATTRIBUTES (C0 A8) and COMPONENT NAME (C0 B0); every other command of the range
; is left to the caller, which refuses it as an unknown instruction (6D00). C0 18, the file system of the
; applications: CHDIR to the root and CURDIR, OPEN, PUT and CLOSE of a file of the root (its first
; data block), ERASE; its other operations answer feNotImplemented.
;
; The memory of the applications starts at CARDOS_M_APPLICATIONS with the head record of the
; application chain (never a usable application: flags bit 7) and the phase byte of the load
; sequence (0xFF none, 1 running), written by the configuration and by these commands.
#include "cardos/CardOsLayout.h"

        .module mapp
        .globl  _mapp_command, _mapp_file_command, _mapp_reset
        .globl  _sv_ins, _sv_p1, _sv_lc, _cmd_flags, _stage, _resp_addr, _resp_len
        .globl  _set_status, _limit_to_le, _t_ee_write, _sv_le
        .globl  m_find_id, m_find_named, m_chain_of, m_fetch_stage, m_answer_stage, m_status
        .globl  m_wrong_length, m_fs_error, m_chain_step, m_free_pointer, m_free_block, m_place_at
        .globl  m_place_for_creation, m_undo_blocks, m_open_file, m_copy_to_card, m_put
        .globl  m_read_command, m_free_data_blocks, m_drop_backups, m_restore_backups
        .globl  m_current_dir, m_find_here, m_record_allows, m_create_checks
        .globl  m_fs_chdir, m_fs_curdir, m_write_attributes, m_reset_directory
        .globl  m_verify, m_grant_privilege, m_forget_authentications, m_internal_authenticate
        .globl  m_external_authenticate, m_get_challenge, m_dir_empty, m_write_data
        .globl  m_read_data, m_component_list, m_record_torn, m_fs_rename, m_name_bad
        .globl  m_read_data, m_authenticate_file, m_secure_transport, m_sequence_phase
        .globl  m_unseal_create, m_unseal_write, m_sealed_put, m_forget_signatures
        .globl  m_fs_dircount, m_fs_dirfile, m_upper
        .globl  m_hold_erase, m_free_record, m_relink_erased, m_free_erased, m_heap_end_mark
        .globl  m_trim_heap

        .area   MAPP    (CODE)

; uint8_t mapp_command(void): DPL 1 when the command was answered here (status and answer set),
; 0 when this card does not carry it.
_mapp_command::
        mov     a,_sv_ins
        cjne    a,#0xB8,1$
        ljmp    load_sequence
1$:     cjne    a,#0xAE,6$
        ljmp    find_component
6$:     cjne    a,#0xA2,2$
        ljmp    create_component
2$:     cjne    a,#0xA8,3$
        ljmp    of_the_root
3$:     cjne    a,#0xB0,4$
        mov     dptr,#root_name
        ljmp    of_the_root
4$:     cjne    a,#0xA6,7$
        ljmp    m_write_attributes
7$:     cjne    a,#0x46,8$
        ljmp    m_verify
8$:     cjne    a,#0xB2,9$
        ljmp    m_grant_privilege
9$:     cjne    a,#0x44,10$
        ljmp    m_internal_authenticate
10$:    cjne    a,#0x42,11$
        ljmp    m_external_authenticate
11$:    cjne    a,#0x40,12$
        ljmp    m_get_challenge
12$:    cjne    a,#0xAA,13$
        lcall   m_unseal_write          ; (a sealed key value under the transport)
        jc      to_status
        ljmp    m_write_data
13$:    cjne    a,#0xAC,14$
        ljmp    m_read_data
14$:    cjne    a,#0xB6,15$
        ljmp    m_component_list
15$:    cjne    a,#0xB4,16$
        ljmp    m_authenticate_file
16$:    cjne    a,#0xBA,5$
        ljmp    m_secure_transport
5$:     mov     dpl,#0
        ret
to_status:
        ljmp    status

; C0 B8 P1 00, no data, no Le: P1 1 starts a load sequence (69D7 while one runs), 2 ends and 3
; aborts it (69D8 while none runs); another P1 69D9. The end frees the copies and what the
; sequence erased, the abort undoes the sequence (undo_sequence).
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
        lcall   end_sequence
7$:     mov     a,#CARDOS_M_PHASE_NONE
set_phase:
        lcall   m_sequence_phase        ; a transport ends with its load sequence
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
        mov     dptr,#(CARDOS_OS_APDU_BUFFER + 5)
        movx    a,@dptr
        cjne    a,#0x5C,fc_other         ; the name: one backslash
        mov     _stage,#>CARDOS_M_ROOT_ID
        mov     (_stage + 1),#<CARDOS_M_ROOT_ID
        mov     a,#2
; The answer: A bytes of the stage buffer, as far as Le asks; 9000.
answer_stage:
m_answer_stage:
        mov     _resp_addr,#_stage
        mov     (_resp_addr + 1),#0
        mov     _resp_len,a
        mov     (_resp_len + 1),#0
        lcall   _limit_to_le
        mov     dptr,#0x9000
        sjmp    status
; C0 A8 / C0 B0 P1 P2 (the id), no data, Le: the attributes or the name of a component; DPTR the
; answer of the root in code (a length byte, then the bytes); the others from their records.
to_component:
        ljmp    of_component
of_the_root:
        mov     a,_cmd_flags
        jnb     acc.0,wrong_length      ; (no Le)
        mov     a,_sv_lc
        jnz     wrong_length
        mov     a,_sv_p1
        cjne    a,#>CARDOS_M_ROOT_ID,to_component
        mov     a,_sv_p2
        cjne    a,#<CARDOS_M_ROOT_ID,to_component
        mov     a,_sv_ins
        cjne    a,#0xA8,4$
        mov     dptr,#(CARDOS_M_CHAIN_HEAD + CARDOS_M_RECORD_LOCK)
        mov     r7,#3                   ; its lock and attribute byte from its record
        lcall   fetch_stage
        mov     a,#3
        ljmp    answer_stage
4$:     clr     a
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

; The name of the root directory.
root_name:
        .db     1, 0x5C

not_found:
        mov     dptr,#CARDOS_M_SW_NOT_FOUND
        sjmp    status
wrong_length:
m_wrong_length:
        mov     dptr,#0x6700
status:
m_status:
        lcall   _set_status
        mov     dpl,#1
        ret

; C0 18 P1 P2 Lc data Le: an answer of a file-error byte (0: done), then the data. CURDIR (0x83)
; and CHDIR (0x82) of the current directory are in mfs.S.
_mapp_file_command::
        mov     a,_sv_p1
        cjne    a,#0x83,1$
        ljmp    m_fs_curdir
1$:     cjne    a,#0x80,2$
        ljmp    mk_directory
2$:     cjne    a,#0x81,3$
        ljmp    fs_erase                ; (RmDir)
3$:     cjne    a,#0x89,11$
        ljmp    fs_open
11$:    cjne    a,#0x93,12$
        ljmp    fs_put
12$:    cjne    a,#0x8A,14$
        ljmp    fs_close
14$:    cjne    a,#0x86,15$
        ljmp    fs_erase
15$:    cjne    a,#0x82,20$
        ljmp    m_fs_chdir
20$:    cjne    a,#0x87,21$
        ljmp    m_fs_rename
21$:    cjne    a,#0x84,22$
        ljmp    m_fs_dircount
22$:    cjne    a,#0x85,16$
        ljmp    m_fs_dirfile
16$:    cjne    a,#0x97,17$
        ljmp    m_read_command
17$:    cjne    a,#0x8D,18$
18$:    jc      13$
        cjne    a,#0x92,19$
19$:    jnc     13$
        ljmp    m_read_command          ; 8D-91
13$:    mov     _stage,#CARDOS_M_FE_NOT_IMPLEMENTED
        mov     a,#1
        ljmp    answer_stage

; ---- The components created (C0 A2) -----------------------------------------------------------
; The memory of the components is the common heap: blocks from CARDOS_M_COMPONENTS, each a
; length word and that many bytes, an 0xFF byte behind the last one, where the free pointer (a
; word at CARDOS_M_FREE, erased: CARDOS_M_COMPONENTS) stands. A component is a record in a block
; of its own (the layout header names the fields): id, next, directory, name, lock, the fields
; of its kind, then the data of its creation. A file with a block length has its data block in
; the heap block behind its record: a length word, the next block (0), the data. Files and
; directories hang in the chain behind the root directory (its next word), keys, rules,
; privileges and flags in four chains from the head words at CARDOS_M_CHAIN_HEADS; each chain
; in the order of creation. The words of the records are addresses of the simulated card (the
; address of the card with bit 15 flipped), as the card debugger reads them.

; C0 A8 / C0 B0 of a created component: from its record; another id is not found.
of_component:
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        lcall   find_id
        jnc     1$
        ljmp    not_found
1$:     lcall   creation_of             ; DPTR := the name length
        movx    a,@dptr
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

; DPTR := the data of the creation of the record at R4 R5.
creation_of:
        mov     a,r5
        add     a,#CARDOS_M_RECORD_CREATION
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        ret

; C0 AE of another name: the record of that type and name (no case); not found (69C1).
by_name:
        mov     a,_sv_lc
        mov     r7,a
        cjne    a,#(CARDOS_M_NAME_MAX + 1),1$
1$:     jc      2$
        ljmp    not_found
2$:     mov     dptr,#(CARDOS_OS_APDU_BUFFER + 5)
        lcall   fetch_stage
        mov     r6,_sv_p1
        lcall   m_find_here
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
        mov     dptr,#(CARDOS_OS_APDU_BUFFER + 5)
        movx    a,@dptr
        mov     r7,a                    ; the name length
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        subb    a,r7
        jc      c_length
        mov     r6,a                    ; room for the attributes and the data
        mov     a,r7
        lcall   attribute_count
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
4$:     lcall   m_unseal_create         ; (a sealed key value under the transport)
        jc      c_refused
        mov     a,r5
        cjne    a,#(CARDOS_M_ATTRIBUTES_MAX + 1),41$
41$:    jnc     c_attributes
        mov     a,r7
        cjne    a,#(CARDOS_M_NAME_MAX + 1),5$
5$:     jnc     c_name_long
        mov     dptr,#(CARDOS_OS_APDU_BUFFER + 6)
        lcall   fetch_stage
        mov     a,r7
        jz      8$                      ; anonymous
        lcall   name_bad
        jc      c_name_bad
        mov     r6,_sv_p1
        lcall   m_find_here
        jnc     c_exists
8$:     lcall   m_create_checks           ; the lock, the data of a rule, the rule of the directory
        jc      c_refused
        ljmp    c_write
c_refused:
        ljmp    status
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

; The stage buffer while a record is made: bytes 0-15 (below the SFR addresses, so reached
; directly) the work values, from 16 the record (reached through R0 alone).
#define W_N             (_stage + 0)    /* the block length n: the record and its creation data */
#define W_P             (_stage + 2)    /* P, the block */
#define W_Q             (_stage + 4)    /* Q, behind it */
#define W_NAME          (_stage + 6)    /* the name length */
#define W_ATTRIBUTES    (_stage + 7)    /* the attribute count */
#define W_END           (_stage + 8)    /* the new free pointer, where the end mark goes */
#define W_NUMBER        (_stage + 10)   /* the next number */
#define W_WORK          (_stage + 12)   /* 4 bytes */
#define W_RECORD        (_stage + 16)   /* the record, CARDOS_M_RECORD_CREATION bytes */

c_write:
        mov     dptr,#(CARDOS_OS_APDU_BUFFER + 5)
        movx    a,@dptr
        mov     W_NAME,a
        lcall   attribute_count
        mov     W_ATTRIBUTES,a
        lcall   m_place_for_creation    ; R2 R3 := P, in freed blocks (C) or at the free pointer
        mov     W_END,#0                ; (0: in freed blocks, which need no end mark)
        mov     (W_END + 1),#0
        jc      98$
        mov     (W_END + 1),#1
98$:    mov     W_P,r2
        mov     (W_P + 1),r3
        mov     a,_sv_lc                ; n := the record and the data of the creation
        add     a,#CARDOS_M_RECORD_CREATION
        mov     (W_N + 1),a
        clr     a
        addc    a,#0
        mov     W_N,a
        mov     a,(W_N + 1)             ; Q := P + 2 + n
        add     a,#2
        mov     r5,a
        clr     a
        addc    a,W_N
        mov     r4,a
        mov     a,r5
        add     a,r3
        mov     r5,a
        mov     (W_Q + 1),a
        mov     a,r4
        addc    a,r2
        mov     r4,a
        mov     W_Q,a
        jnc     97$
        ljmp    c_memory
97$:    mov     r0,#W_RECORD            ; the record: zeros, then the attributes from its lock on
        mov     b,#CARDOS_M_RECORD_CREATION
1$:     mov     @r0,#0
        inc     r0
        djnz    b,1$
        mov     a,W_NAME
        add     a,#<(CARDOS_OS_APDU_BUFFER + 7)
        mov     dpl,a
        clr     a
        addc    a,#>(CARDOS_OS_APDU_BUFFER + 7)
        mov     dph,a
        mov     r0,#(W_RECORD + CARDOS_M_RECORD_LOCK)
        mov     a,W_ATTRIBUTES
        jz      3$
        mov     b,a
2$:     movx    a,@dptr
        mov     @r0,a
        inc     r0
        inc     dptr
        djnz    b,2$
3$:     mov     a,_sv_p1                ; a rule and a key keep the length of their data
        cjne    a,#0x70,31$
        sjmp    32$
31$:    cjne    a,#0x20,30$
32$:    mov     a,_sv_lc
        clr     c
        subb    a,#2
        subb    a,W_NAME
        subb    a,W_ATTRIBUTES
        mov     r0,#(W_RECORD + CARDOS_M_RECORD_CREATION - 1)
        mov     @r0,a
30$:    mov     r6,W_Q                  ; R6 R7 := the end of the blocks: Q, for a file with a
        mov     r7,(W_Q + 1)            ; block length Q + 4 + the block length
        mov     a,_sv_p1
        cjne    a,#CARDOS_M_TYPE_FILE,5$
        mov     r0,#(W_RECORD + 10)
        mov     a,@r0
        jb      acc.7,5$                ; (a directory)
        inc     r0                      ; the block length moves from 11 to 13, no data yet
        mov     a,@r0
        mov     r2,a
        mov     @r0,#0
        inc     r0
        mov     a,@r0
        mov     r3,a
        mov     @r0,#0
        inc     r0
        mov     a,r2
        mov     @r0,a
        inc     r0
        mov     a,r3
        mov     @r0,a
        inc     r0
        mov     @r0,#0                  ; no data block yet (15, 16, 17)
        inc     r0
        mov     @r0,#0
        inc     r0
        mov     @r0,#0
        orl     a,r2
        jz      5$                      ; no block
        mov     r0,#(W_RECORD + CARDOS_M_FILE_BLOCK)
        mov     a,r6
        xrl     a,#0x80
        mov     @r0,a                   ; the data block at Q
        inc     r0
        mov     a,r7
        mov     @r0,a
        add     a,#4
        mov     r7,a
        clr     a
        addc    a,r6
        mov     r6,a
        jc      60$
        mov     a,r7
        add     a,r3
        mov     r7,a
        mov     a,r6
        addc    a,r2
        mov     r6,a
        jc      60$
5$:     mov     a,(W_END + 1)
        jz      61$                     ; (in freed blocks: they hold the creation)
        mov     a,r6                    ; the end mark stays below the last byte
        anl     a,r7
        cjne    a,#0xFF,6$
60$:    ljmp    c_memory
6$:     mov     W_END,r6
        mov     (W_END + 1),r7
61$:    mov     dptr,#CARDOS_M_NEXT_NUMBER
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        anl     a,r6
        cjne    a,#0xFF,7$
        mov     r6,#0
        mov     r7,#2                   ; the first number behind the root
7$:     mov     a,r6
        anl     a,#0xF0
        jnz     60$                     ; (numbers up to 0xFFF)
        mov     a,r7
        add     a,#1
        mov     (W_NUMBER + 1),a
        clr     a
        addc    a,r6
        mov     W_NUMBER,a
        mov     r0,#W_RECORD
        mov     a,_sv_p1
        anl     a,#0xF0
        orl     a,r6
        mov     @r0,a                   ; the id: the type in the top four bits
        mov     (W_WORK + 2),a          ; (kept for the answer)
        inc     r0
        mov     a,r7
        mov     @r0,a
        mov     (W_WORK + 3),a
        inc     r0                      ; the next word: 0, the end of its chain
        inc     r0
        inc     r0
        lcall   m_current_dir             ; in the current directory
        mov     a,r4
        mov     @r0,a
        inc     r0
        mov     a,r5
        mov     @r0,a
        inc     r0
        mov     a,W_NAME                ; the name: in the data of the creation, if any
        jz      8$
        mov     a,(W_P + 1)
        add     a,#(2 + CARDOS_M_RECORD_CREATION)
        mov     r7,a
        clr     a
        addc    a,W_P
        xrl     a,#0x80
        mov     @r0,a
        inc     r0
        mov     a,r7
        mov     @r0,a
8$:     mov     a,W_END                 ; the end mark behind the blocks first
        orl     a,(W_END + 1)
        jz      81$
        mov     W_WORK,#0xFF
        mov     dph,W_END
        mov     dpl,(W_END + 1)
        mov     r0,#W_WORK
        mov     r2,#1
        lcall   _t_ee_write
81$:    mov     r0,#(W_RECORD + CARDOS_M_FILE_BLOCK)  ; the header of the data block
        mov     a,@r0
        inc     r0
        orl     a,@r0
        jz      9$
        mov     r0,#(W_RECORD + CARDOS_M_FILE_BLOCK_LENGTH + 1)
        mov     a,@r0
        add     a,#2
        mov     (W_WORK + 1),a
        dec     r0
        clr     a
        addc    a,@r0
        mov     W_WORK,a
        mov     dph,W_Q
        mov     dpl,(W_Q + 1)
        mov     r0,#W_WORK
        mov     r2,#2
        lcall   _t_ee_write             ; (DPTR behind it)
        clr     a
        mov     W_WORK,a
        mov     (W_WORK + 1),a
        mov     r0,#W_WORK
        mov     r2,#2
        lcall   _t_ee_write
9$:     mov     dph,W_P                 ; the record behind its block length
        mov     dpl,(W_P + 1)
        inc     dptr
        inc     dptr
        mov     r0,#W_RECORD
        mov     r2,#CARDOS_M_RECORD_CREATION
        lcall   _t_ee_write
        mov     r6,dph                  ; the data of the creation
        mov     r7,dpl
        mov     r4,#>(CARDOS_OS_APDU_BUFFER + 5)
        mov     r5,#<(CARDOS_OS_APDU_BUFFER + 5)
        mov     b,_sv_lc
        lcall   copy_to_card
        mov     dptr,#CARDOS_M_CREATING ; the creation is under way: n and P (creation_torn)
        mov     r0,#W_N
        mov     r2,#4
        lcall   _t_ee_write
        mov     dph,W_P                 ; the block length: from here on the heap holds the block
        mov     dpl,(W_P + 1)
        mov     r0,#W_N
        mov     r2,#2
        lcall   _t_ee_write
        mov     dptr,#CARDOS_M_NEXT_NUMBER
        mov     r0,#W_NUMBER
        mov     r2,#2
        lcall   _t_ee_write
        mov     a,W_END
        orl     a,(W_END + 1)
        jz      91$
        mov     dptr,#CARDOS_M_FREE
        mov     r0,#W_END
        mov     r2,#2
        lcall   _t_ee_write
91$:    mov     a,_sv_p1                ; last: the record joins its chain
        lcall   chain_of
10$:    lcall   chain_step
        jc      11$
        mov     dph,r4
        mov     dpl,r5
        inc     dptr
        inc     dptr
        sjmp    10$
11$:    mov     a,(W_P + 1)
        add     a,#2
        mov     (W_WORK + 1),a
        clr     a
        addc    a,W_P
        xrl     a,#0x80
        mov     W_WORK,a
        mov     dph,r2
        mov     dpl,r3
        mov     r0,#W_WORK
        mov     r2,#2
        lcall   _t_ee_write
        mov     W_WORK,#0xFF            ; no creation under way
        mov     (W_WORK + 1),#0xFF
        mov     dptr,#(CARDOS_M_CREATING + 2)
        mov     r0,#W_WORK
        mov     r2,#2
        lcall   _t_ee_write
        mov     _stage,(W_WORK + 2)
        mov     (_stage + 1),(W_WORK + 3)
        mov     a,#2
        ljmp    answer_stage

; A := the attribute count of C0 A2, behind a name of A bytes; DPTR at it.
attribute_count:
        add     a,#<(CARDOS_OS_APDU_BUFFER + 6)
        mov     dpl,a
        clr     a
        addc    a,#>(CARDOS_OS_APDU_BUFFER + 6)
        mov     dph,a
        movx    a,@dptr
        ret

; B bytes from the card at R4 R5 to the card at R6 R7, 16 a piece through the stage buffer (its
; bytes from 16, through R0).
copy_to_card:
m_copy_to_card:
        mov     a,b
        jz      3$
        mov     r2,#16
        cjne    a,#16,1$
1$:     jnc     11$
        mov     r2,a
11$:    mov     dph,r4
        mov     dpl,r5
        mov     r0,#(_stage + 16)
        mov     a,r2
        mov     r3,a
2$:     movx    a,@dptr
        mov     @r0,a
        inc     r0
        inc     dptr
        djnz    r3,2$
        mov     r4,dph
        mov     r5,dpl
        mov     a,b
        clr     c
        subb    a,r2
        mov     b,a
        mov     dph,r6
        mov     dpl,r7
        mov     r0,#(_stage + 16)
        lcall   _t_ee_write
        mov     r6,dph
        mov     r7,dpl
        sjmp    copy_to_card
3$:     ret

; R2 R3 := the free pointer (a card address; erased: the start of the heap).
free_pointer:
m_free_pointer:
        mov     dptr,#CARDOS_M_FREE
; R2 R3 := the word at DPTR, the start of the heap when erased.
place_at:
m_place_at:
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        anl     a,r2
        cjne    a,#0xFF,1$
        mov     r2,#>CARDOS_M_COMPONENTS
        mov     r3,#<CARDOS_M_COMPONENTS
1$:     ret

; DPTR := the word that starts the chain of the components whose type (or id) is A: files and
; directories behind the root, the others from their head words; C set for no such type.
chain_of:
m_chain_of:
        anl     a,#0xF0
        mov     dptr,#(CARDOS_M_CHAIN_HEAD + CARDOS_M_RECORD_NEXT)
        cjne    a,#CARDOS_M_TYPE_FILE,1$
        ret
1$:     mov     dptr,#CARDOS_M_CHAIN_HEADS
        cjne    a,#0x70,2$
        ret
2$:     inc     dptr
        inc     dptr
        cjne    a,#0x20,3$
        ret
3$:     inc     dptr
        inc     dptr
        cjne    a,#0x30,4$
        ret
4$:     inc     dptr
        inc     dptr
        cjne    a,#0x40,5$
        ret
5$:     setb    c
        ret

; Follows the chain word at DPTR: R2 R3 := DPTR, R4 R5 := the record it names (a card address);
; C set when it ends the chain: 0, or, behind a record, a record whose number is not above the
; number of that record (the records of a chain lie in the order of their numbers, so a broken word never
; makes the walk go round). Uses R0, R1, B.
chain_step:
m_chain_step:
        mov     r2,dph
        mov     r3,dpl
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        orl     a,r4
        jz      1$
        xrl     0x04,#0x80              ; (R4)
        cjne    r2,#>CARDOS_M_COMPONENTS,3$
        cjne    r3,#<CARDOS_M_COMPONENTS,4$
4$:     jc      2$                      ; a head word, below the heap
3$:     mov     a,r3                    ; the number of the record that holds the word
        add     a,#0xFE
        mov     dpl,a
        mov     a,r2
        addc    a,#0xFF
        mov     dph,a
        movx    a,@dptr
        anl     a,#0x0F
        mov     b,a
        inc     dptr
        movx    a,@dptr
        mov     r1,a
        mov     dph,r4                  ; against the number of the next one
        mov     dpl,r5
        movx    a,@dptr
        anl     a,#0x0F
        mov     r0,a
        inc     dptr
        movx    a,@dptr
        xch     a,r1
        clr     c
        subb    a,r1
        mov     a,b
        subb    a,r0
        jnc     1$
2$:     clr     c
        ret
1$:     setb    c
        ret

; R4 R5 := the record whose id is R6 R7; C set when there is none.
find_id:
m_find_id:
        mov     a,r6
        lcall   chain_of
        jc      3$
1$:     lcall   chain_step
        jc      3$
        mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr
        cjne    a,0x06,2$
        inc     dptr
        movx    a,@dptr
        cjne    a,0x07,2$
        clr     c
3$:     ret
2$:     mov     dph,r4
        mov     dpl,r5
        inc     dptr
        inc     dptr
        sjmp    1$

; R4 R5 := the record of type R6 whose name is the R7 bytes of the stage buffer, in either case,
; in the directory whose record (its address on the simulated card) is in the bytes 32 and 33 of
; the stage buffer; C set when there is none (an empty name is never found).
find_named:
m_find_named:
        mov     a,r7
        jnz     1$
        setb    c
        ret
1$:     mov     a,r6
        lcall   chain_of
        jc      5$
2$:     lcall   chain_step
        jc      5$
        mov     dph,r4                  ; in the directory asked for
        mov     dpl,r5
        inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a,@dptr
        mov     r0,#(_stage + 32)
        xrl     a,@r0
        jnz     4$
        inc     dptr
        movx    a,@dptr
        inc     r0
        xrl     a,@r0
        jnz     4$
        lcall   creation_of
        movx    a,@dptr                 ; the name length
        cjne    a,0x07,4$
        mov     r0,#_stage
        mov     b,r7
3$:     inc     dptr
        movx    a,@dptr
        lcall   upper
        mov     r1,a
        mov     a,@r0
        lcall   upper
        xrl     a,r1
        jnz     4$
        inc     r0
        djnz    b,3$
        clr     c
5$:     ret
4$:     mov     dph,r4
        mov     dpl,r5
        inc     dptr
        inc     dptr
        sjmp    2$

; C set when one of the R7 bytes (R7 not 0) of the stage buffer is a zero byte or a backslash,
; or when they are "." or ".." (the directory itself and its parent in a path, which no component
; of that name could be told from). Keeps R7.
name_bad:
m_name_bad:
        mov     r0,#_stage
        mov     b,r7
1$:     mov     a,@r0
        jz      2$
        cjne    a,#0x5C,3$
2$:     setb    c
        ret
3$:     inc     r0
        djnz    b,1$
        mov     a,r7
        cjne    a,#3,4$
4$:     jnc     6$                      ; three bytes or more
        mov     r0,#_stage
        mov     b,r7
5$:     cjne    @r0,#0x2E,6$
        inc     r0
        djnz    b,5$
        sjmp    2$                      ; dots only
6$:     clr     c
        ret

; A := A in upper case (a to z).
upper:
m_upper:
        cjne    a,#0x61,1$
1$:     jc      2$
        cjne    a,#0x7B,3$
3$:     jnc     2$
        add     a,#0xE0
2$:     ret

; R7 bytes from the card at DPTR into the stage buffer; DPTR behind them.
fetch_stage:
m_fetch_stage:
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

; ---- File contents (C0 18) --------------------------------------------------------------------
; One file of the root is open at a time (handle 1): its record and the position in it at
; CARDOS_M_OPEN_FILE. PUT writes into the data block of the file; a file is as long as the furthest
; byte written. Data beyond the first block is not built (feNotImplemented).

; C0 18 89 mode Lc (record length, name) Le: opens the file of that name in the root.
fs_open:
        mov     a,_sv_lc
        clr     c
        subb    a,#3
        jc      fs_length
        inc     a
        mov     r7,a                    ; the name length
        cjne    a,#(CARDOS_M_NAME_MAX + 1),1$
1$:     jnc     fs_not_found
        mov     b,r7
        lcall   open_record
        mov     r7,b
        jc      2$
        mov     r7,#CARDOS_M_FE_TOO_MANY_OPEN
        sjmp    fs_error
2$:     mov     dptr,#(CARDOS_OS_APDU_BUFFER + 7)
        lcall   fetch_stage
        mov     r6,#CARDOS_M_TYPE_FILE
        lcall   m_find_here
        jc      fs_not_found
        mov     a,r5                    ; a directory is no file to open
        add     a,#10
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        movx    a,@dptr
        jb      acc.7,fs_not_found
        mov     _stage,r4
        mov     (_stage + 1),r5
        clr     a
        mov     (_stage + 2),a
        mov     (_stage + 3),a
        mov     dptr,#CARDOS_M_OPEN_FILE
        mov     r0,#_stage
        mov     r2,#4
        lcall   _t_ee_write
        clr     a
        mov     _stage,a
        mov     (_stage + 1),a
        mov     (_stage + 2),#1         ; the handle
        mov     a,#3
        ljmp    answer_stage
fs_length:
        ljmp    wrong_length
fs_not_found:
        mov     r7,#CARDOS_M_FE_FILE_NOT_FOUND
fs_error:
m_fs_error:
        mov     _stage,r7
        mov     a,#1
        ljmp    answer_stage

; R4 R5 := the record of the open file of handle P2, R6 R7 the position; C set when none is.
open_file:
m_open_file:
        mov     a,_sv_p2
        cjne    a,#1,1$
        sjmp    open_record
1$:     setb    c
        ret

; R4 R5 := the record of the open file, R6 R7 the position in it; C set when none is open.
open_record:
        mov     dptr,#CARDOS_M_OPEN_FILE
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        inc     dptr
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        mov     a,r4
        anl     a,r5
        cpl     a
        jz      1$
        clr     c
        ret
1$:     setb    c
        ret

; Closes the open file (none is open afterwards).
close_file:
        mov     _stage,#0xFF
        mov     (_stage + 1),#0xFF
        mov     dptr,#CARDOS_M_OPEN_FILE
        mov     r0,#_stage
        mov     r2,#2
        ljmp    _t_ee_write

; C0 18 8A handle Le: closes the file.
fs_close:
        lcall   open_file
        jc      fs_not_open
        lcall   close_file
fs_done:
        mov     r7,#0
        sjmp    fs_error
fs_not_open:
        mov     r7,#CARDOS_M_FE_FILE_NOT_OPEN
        sjmp    fs_error
fs_denied:
        mov     r7,#CARDOS_M_FE_ACCESS_DENIED
        sjmp    fs_error

; C0 18 93 handle Lc data Le: writes the data at the position and moves it on.
fs_put:
        lcall   open_file
        jc      fs_not_open
        mov     a,#0x02                 ; the rule of the file grants writing
        lcall   m_record_allows
        jc      fs_denied
        ljmp    m_sealed_put

; C0 18 86 00 Lc name Le: erases a file of the current directory whose rule grants deleting. Its
; record leaves the chain first, then its record block and its data blocks are marked free (bit 15
; of their length words) in the common heap; a directory is no data file (17), the open file is
; refused (21). C0 18 81 (RmDir) removes a directory the same way: a data file is no directory
; (18), one that holds a component is refused (19). In a load sequence the component only leaves
; its chain: it is listed, the end of the sequence frees it and the abort links it back (a full
; list: feOutOfMemory, 32, nothing written).
fs_erase:
        mov     a,_sv_lc
        mov     r7,a
        jz      1$
        cjne    a,#(CARDOS_M_NAME_MAX + 1),2$
2$:     jc      3$
1$:     ljmp    fs_not_found
3$:     mov     dptr,#(CARDOS_OS_APDU_BUFFER + 5)
        lcall   fetch_stage
        mov     r6,#CARDOS_M_TYPE_FILE
        lcall   m_find_here
        jc      1$
        mov     _stage,r4               ; A, the record
        mov     (_stage + 1),r5
        mov     a,r5
        add     a,#10
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        movx    a,@dptr
        mov     r6,a
        mov     a,_sv_p1
        cjne    a,#0x81,20$
        mov     a,r6                    ; RmDir: a directory that holds no component
        mov     r7,#CARDOS_M_FE_NOT_DIRECTORY
        jnb     acc.7,9$
        lcall   m_dir_empty
        mov     r7,#CARDOS_M_FE_DIR_NOT_EMPTY
        jc      9$
        sjmp    4$
20$:    mov     a,r6
        mov     r7,#CARDOS_M_FE_NOT_DATA_FILE
        jb      acc.7,9$
        lcall   open_record
        jc      4$
        mov     a,r4
        cjne    a,_stage,4$
        mov     a,r5
        cjne    a,(_stage + 1),4$
        mov     r7,#CARDOS_M_FE_FILE_OPEN
9$:     ljmp    fs_error
4$:     mov     r4,_stage               ; the rule of the file grants deleting
        mov     r5,(_stage + 1)
        mov     a,#0x08
        lcall   m_record_allows
        jnc     41$
        ljmp    fs_denied
41$:    lcall   m_hold_erase            ; of an earlier load in a load sequence: listed, kept
        jnc     42$
        mov     r7,#CARDOS_M_FE_OUT_OF_MEMORY
        sjmp    9$
42$:    mov     (_stage + 4),a
        mov     a,#CARDOS_M_TYPE_FILE   ; the word that names the record takes its next word
        lcall   chain_of
5$:     lcall   chain_step
        jc      8$
        mov     a,r4
        cjne    a,_stage,6$
        mov     a,r5
        cjne    a,(_stage + 1),6$
        mov     dph,r4
        mov     dpl,r5
        inc     dptr
        inc     dptr
        movx    a,@dptr
        mov     (_stage + 2),a
        inc     dptr
        movx    a,@dptr
        mov     (_stage + 3),a
        mov     dph,r2
        mov     dpl,r3
        mov     r0,#(_stage + 2)
        mov     r2,#2
        lcall   _t_ee_write
        sjmp    8$
6$:     mov     dph,r4
        mov     dpl,r5
        inc     dptr
        inc     dptr
        sjmp    5$
8$:     mov     a,(_stage + 4)          ; (a listed record keeps its blocks until the end)
        jnz     10$
        mov     r4,_stage               ; its data blocks, then the record block
        mov     r5,(_stage + 1)
        lcall   m_free_record
10$:    ljmp    fs_done

; C0 18 80 00 Lc name Le: a directory of that name (open, no lock) in the current directory, as
; C0 A2 would create it: the data of the command is rewritten into the data of C0 A2 (name length,
; name, 3 attributes: lock 0, 0x80) and C0 A2 checks and creates it. Its status word becomes a
; file error: 69C3 feFileAlreadyExists (16), 69C2 feAccessDenied (14), 69C6 feOutOfMemory (32),
; 69C5 and a name above the limit feNameTooLong (22), another feBadFilename (2).
mk_directory:
        mov     a,_sv_lc
        mov     r7,a
        mov     r6,#CARDOS_M_FE_BAD_FILENAME
        jz      9$
        mov     r6,#CARDOS_M_FE_NAME_TOO_LONG
        cjne    a,#(CARDOS_M_NAME_MAX + 1),1$
1$:     jnc     9$
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        lcall   fetch_stage             ; the name moves up by one, behind its length
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 6)
        mov     r0,#_stage
        mov     a,_sv_lc
        mov     r2,a
        lcall   _t_ee_write             ; (DPTR behind it)
        mov     _stage,#3
        mov     (_stage + 1),#0
        mov     (_stage + 2),#0
        mov     (_stage + 3),#0x80
        mov     r0,#_stage
        mov     r2,#4
        lcall   _t_ee_write
        mov     _stage,_sv_lc
        mov     dptr,#(CARDOS_B_APDU_BUFFER + 5)
        mov     r0,#_stage
        mov     r2,#1
        lcall   _t_ee_write
        mov     a,_sv_le
        push    acc
        mov     a,_sv_lc
        add     a,#5
        mov     _sv_lc,a
        mov     _sv_p1,#CARDOS_M_TYPE_FILE
        mov     _sv_le,#2
        lcall   create_component
        pop     _sv_le
        mov     _sv_p1,#0x80
        mov     a,CARDOS_OS_SV_SW1
        mov     r6,#0
        cjne    a,#0x90,2$
        sjmp    9$
2$:     mov     a,(CARDOS_OS_SV_SW1 + 1)
        mov     dptr,#mkdir_errors
3$:     mov     r7,a
        clr     a
        movc    a,@a+dptr
        inc     dptr
        jz      4$
        xrl     a,r7
        jz      4$
        inc     dptr
        mov     a,r7
        sjmp    3$
4$:     clr     a
        movc    a,@a+dptr
        mov     r6,a
9$:     mov     dptr,#0x9000
        lcall   _set_status
        mov     a,r6
        mov     r7,a
        ljmp    fs_error

; The status words of C0 A2 (their low byte, 69xx) and the file errors of MkDir; the last the
; file error of every other one.
mkdir_errors:
        .db     0xC3, 16, 0xC2, 14, 0xC6, 32, 0xC5, 22, 0, 2

; Marks free the heap block whose length word is at DPTR (bit 15 of the word).
free_block:
m_free_block:
        movx    a,@dptr
        orl     a,#0x80
        mov     (_stage + 2),a
        mov     r0,#(_stage + 2)
        mov     r2,#1
        ljmp    _t_ee_write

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
; (the card left the reader in the middle of it) is aborted, one whose end was cut off is ended;
; outside one, the copy of a record whose rewrite was cut off is written back.
_mapp_reset::
        lcall   creation_torn
        lcall   open_record             ; the handles of the terminal end with the reset
        jc      1$
        lcall   close_file
1$:     lcall   m_reset_directory
        lcall   load_phase
        cjne    a,#CARDOS_M_PHASE_RUNNING,2$
        lcall   undo_sequence
        sjmp    4$
2$:     cjne    a,#CARDOS_M_PHASE_ENDING,5$
        lcall   end_sequence            ; an end that was cut off is finished
4$:     mov     a,#CARDOS_M_PHASE_NONE
        lcall   write_phase
        sjmp    3$
5$:     lcall   m_record_torn           ; a record whose rewrite was cut off: the old one back
3$:     ljmp    m_forget_authentications        ; (the states of the keys written back too)

; A creation cut off between the write that gives its record block to the heap and the word that
; links the record (CARDOS_M_CREATING names it, until the link is written): unless its record is
; found linked, its record block (by the length that CARDOS_M_CREATING keeps, so also when the
; cut fell before the block length) and its data block are freed, the free blocks that end the
; heap go back to the free pointer, with the end mark, and the next number back to its number.
; No block stays in use unreachable; a cut in the middle of this is done again at the next reset.
creation_torn:
        lcall   creating
        cpl     a
        jz      9$                      ; none
        mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr                 ; its id
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        lcall   find_id
        jc      1$
        mov     a,r4
        xrl     a,(_stage + 4)
        jnz     1$
        mov     a,r5
        xrl     a,(_stage + 5)
        jz      8$                      ; linked: the creation is whole
1$:     lcall   creating
        orl     _stage,#0x80            ; the record block free, at P
        mov     dph,(_stage + 2)
        mov     dpl,(_stage + 3)
        mov     r0,#_stage
        mov     r2,#2
        lcall   _t_ee_write
        lcall   creating
        lcall   m_free_data_blocks      ; (a file)
        mov     dph,r4
        mov     dpl,r5
        movx    a,@dptr
        anl     a,#0x0F
        mov     (_stage + 4),a          ; its number, the next one again
        inc     dptr
        movx    a,@dptr
        mov     (_stage + 5),a
        lcall   m_trim_heap
        mov     dptr,#CARDOS_M_NEXT_NUMBER
        mov     r0,#(_stage + 4)
        mov     r2,#2
        lcall   _t_ee_write
        lcall   m_heap_end_mark
8$:     mov     _stage,#0xFF
        mov     (_stage + 1),#0xFF
        mov     dptr,#(CARDOS_M_CREATING + 2)
        mov     r0,#_stage
        mov     r2,#2
        ljmp    _t_ee_write
9$:     ret

; The stage buffer := CARDOS_M_CREATING (n, P); R4 R5 and (_stage + 4) := P + 2, the record;
; A := the high and low bytes of P ANDed (0xFF: none).
creating:
        mov     dptr,#CARDOS_M_CREATING
        mov     r7,#4
        lcall   fetch_stage
        mov     a,(_stage + 3)
        add     a,#2
        mov     r5,a
        mov     (_stage + 5),a
        clr     a
        addc    a,(_stage + 2)
        mov     r4,a
        mov     (_stage + 4),a
        mov     a,(_stage + 2)
        anl     a,(_stage + 3)
        ret

; The end of a load sequence: the phase says so first, so that a card pulled from here on has
; the end finished at the next reset; then the copies and the records erased are freed.
end_sequence:
        mov     a,#CARDOS_M_PHASE_ENDING
        lcall   write_phase
        lcall   m_drop_backups
        ljmp    m_free_erased

; An aborted load sequence: the contents it wrote into files of earlier loads are written back,
; the components it erased are linked back, the components it created leave their chains and
; their blocks are freed (mfs.S; a reset in the middle does it again at the next reset, since the phase is still
; running). The open file is closed and the root becomes the current directory.
undo_sequence:
        lcall   open_record
        jc      1$
        lcall   close_file
1$:     lcall   m_reset_directory       ; (the sequence may have made the current one)
        lcall   m_forget_signatures     ; (the contents may go back)
        lcall   m_restore_backups       ; the contents of files of earlier loads back
        lcall   m_forget_grants         ; (before the numbers go back)
        lcall   m_relink_erased         ; the components it erased come back into their chains
        lcall   m_undo_blocks
        ljmp    m_heap_end_mark

; The 4 bytes at DPTR (the free pointer and the next number, or their mark) to R6 R5.
copy_place:
        mov     r7,#4
        lcall   fetch_stage
        mov     dph,r6
        mov     dpl,r5
        mov     r0,#_stage
        mov     r2,#4
        ljmp    _t_ee_write
