; The card file system: the file-system command (C0 18, the operation in P1) and the reset of
; the open-file slots. The operations are P-code in ROM (area PCROM); a small native entry (in
; OSCODE) picks the routine of the operation and runs it with the interpreter.
;
; EEPROM: the entry of the root directory behind the system area; every other directory and data
; file is an entry in one EEPROM heap block, chained from the next field of the root in creation
; order:
;   +0 next, +2 parent directory, +4 name (a dynamic-string word: 0 or the address of a length
;   byte and the text), +6 read lock, +8 write lock (key byte, lock byte), +10 attributes (0x80
;   directory); data files: +11 data length, +13 block length, +15 first data block.
; A data block is a heap block; the word that refers to it holds the address of its header,
; which is followed by the next block and the data. New entries get open locks (FF 00). A closed
; write lock refuses every change, a closed read lock every open that reads and every read of
; the data (lock_state: when a lock is open).
;
; RAM: the file information at the top: open-file slots of 6 bytes (entry, position, spare) from
; its start up to 0xF9, then FileError (0xFA) and the current directory (0xFB, big-endian). A
; handle is the number of a slot from 1.
;
; An operation is ROM P-code with its work words in a frame of F_SIZE bytes (every word reached by
; a 1-byte frame short form) and its P-code stack above them. Its inputs are frame
; words that its entry sets: F_NAME and F_NLEN the data (address and length), F_H the handle or
; the open-mode byte, G_PREV the length wanted; every other word starts at 0. It leaves answer
; data at 0x8041 (G_RLEN bytes) and a number it answers (a count, a handle, a length) also on its
; stack, and ends with EXIT; a failure is ERROR 0x40 + the file error.
;
; Two entries run the operations:
; - the file-system command C0 18 between commands: the frame from 0x70 (FP 0x7A), the inputs
;   from the command (its data in the command buffer, P2, Le); the status byte goes in front of
;   the answer data;
; - a file call of a card program (SYSTEM 0x80-0x97) in the middle of its run: a 5-byte header
;   2 bytes above the SP of the program (the PC, FP and PCodeError of the program, and its SP after
;   the call), the frame right above it. The P-code of the call (its first byte the change of
;   the SP of the program) reads the arguments of the program below the header by negative frame offsets, sets
;   the inputs and goes on in the operation. When the run ends, the program goes on after the
;   call: the number the operation left on its stack becomes the result of the call (the top of
;   the stack of the program); a failure sets FileError (unless it holds an earlier error) and leaves the
;   defaults the call stored first.
; An operation written for the C0 18 entry alone works under the other entry as long as it takes
; its inputs from the frame words and the work words G_* by frame offset, never by RAM address,
; and leaves nothing on its stack at EXIT but the number it answers.
#include "cardos/CardOsLayout.h"
#include "pcodeops.inc"

#include "cardos/os8051/fsdefs.inc"

        .module fs
        .globl  _rom_run, _pcode_fetch, _resp_addr, _resp_len, _str_b, _str_b_len, _sv_p1
        .globl  sys_fail, state_number, _set_status
        ; the helpers and ends that the operations of fsmore.S share
        .globl  name_dir, name_data2, skip1, find, scan, write_lock, lock_state, create, slot, transfer, length
        .globl  save_position, eof_answer, er_unlink, named, named_file, is_file, readn
        ; and those of fstext.S
        .globl  put_here, p_name, p_slot, p_empty, pf_read, pf_table

        .area   OSCODE  (CODE)

; ---- Native: reset and the command entry ------------------------------------------------------

; After reset: every open-file slot free (and the input count 0), FileError 0, the root the
; current directory.
#ifdef CARDOS_FS_TEXT_READ
#define CLEARED_END (CARDOS_OS_FS_SLOTS_END + 1)
#else
#define CLEARED_END CARDOS_OS_FS_SLOTS_END
#endif
_fs_reset::
        mov     dptr,#FILEINFO
        movx    a,@dptr
        mov     r0,a
        add     a,#(0x100 - CARDOS_OS_PROGRAM_RAM)
        jnc     00003$
00001$:
        cjne    r0,#CLEARED_END,00002$
00002$:
        jnc     00003$
        mov     @r0,#0
        inc     r0
        sjmp    00001$
00003$:
        mov     r0,#CARDOS_OS_SV_FILEERROR
        mov     @r0,#0
        inc     r0
        mov     @r0,#>ROOT
        inc     r0
        mov     @r0,#<ROOT
        ret

; C0 18: the operation of P1. Without a file system (no open-file slot in the file information)
; the status is feNoFileSystem. Returns DPL 1 (handled).
; The P-code stack of an operation reaches up to 0x97, over the chaining value of a download
; (0x92-0x99, command.S), which must outlive every command between two writes of the download.
; So while a download runs (a write taken since the reset, no session, the card in LOAD) the
; command is refused with 6985 and changes nothing; a reset ends the download. This check lies in
; OSHIGH, which has the room.
        .area   OSHIGH  (CODE)
_fs_command::
        mov     a,ALGORITHM
        jnz     00015$
        mov     a,CARDOS_OS_RUN_FLAGS
        anl     a,#CARDOS_OS_RUN_DOWNLOAD
        jz      00015$
        lcall   state_number
        cjne    a,#CARDOS_STATE_LOAD,00015$
        mov     dptr,#0x6985
        lcall   _set_status
        mov     dpl,#1
        ret
00015$:
        ljmp    fs_operation
        .area   OSCODE  (CODE)

fs_operation:
        mov     r0,#(FRAME - F_LOW)
00001$:
        mov     @r0,#0
        inc     r0
        cjne    r0,#G_SP,00001$
        mov     r7,#FE_NO_FILE_SYSTEM
        mov     dptr,#FILEINFO
        movx    a,@dptr
        add     a,#(0x100 - CARDOS_OS_PROGRAM_RAM)
        jnc     fs_answer
        cjne    a,#(LAST_SLOT + 1 - CARDOS_OS_PROGRAM_RAM),00002$
00002$:
        jnc     fs_answer
        mov     (FRAME + F_NAME),#>DATA
        mov     (FRAME + F_NAME + 1),#<DATA
        mov     (FRAME + F_NLEN + 1),LC
        mov     r0,#(FRAME + F_H + 1)
        mov     @r0,P2
        mov     (FRAME + G_PREV + 1),LE
        mov     a,_sv_p1                ; 0x80-0xA9 through the table, any other P1 as
        add     a,#0x80                 ; 0x88 (not offered)
        cjne    a,#(fs_table_end - fs_table) / 2,00003$
00003$:
        jc      00004$
        mov     a,#(0x88 - 0x80)
00004$:
        rl      a
        mov     r2,a
        mov     dptr,#fs_table
        movc    a,@a+dptr
        xch     a,r2
        inc     a
        movc    a,@a+dptr
        mov     dpl,a
        mov     dph,r2
        mov     r0,#G_SP
        mov     r1,#FRAME
        lcall   _rom_run
        mov     r7,#0
        mov     a,FLAGS
        jnb     acc.2,fs_answer         ; CARDOS_OS_RUN_FAILED
        mov     (FRAME + G_RLEN + 1),#0 ; no data
        mov     a,ERRCODE
        lcall   file_error
        mov     r7,a
; The answer: the status byte R7 (in RAM) and the G_RLEN bytes of data at 0x8041 (a response
; in two parts).
fs_answer:
        mov     STAGE,r7
        mov     _resp_addr,#STAGE
        mov     (_resp_addr + 1),#0
        mov     a,(FRAME + G_RLEN + 1)
        add     a,#1
        mov     _resp_len,a
        clr     a
        addc    a,#0
        mov     (_resp_len + 1),a
        mov     _str_b_len,#1
        mov     _str_b,#<ANSWER
        mov     (_str_b + 1),#>ANSWER
        mov     dpl,#1
        ret

; A := the file error of a failed operation whose P-code error is A: ERROR 0x40 + n is the file
; error n; a P-code error inside (a broken heap or chain, a full P-code stack) is
; feBadFileChain, a full EEPROM heap feOutOfMemory.
file_error:
        add     a,#0xC0
        jc      00001$
        cjne    a,#(0xC0 + PC_OUT_OF_MEMORY),00002$
        mov     a,#FE_OUT_OF_MEMORY
        ret
00002$:
        mov     a,#FE_BAD_FILE_CHAIN
00001$:
        ret

; The routine of each operation from P1 0x80 (fs_none: not offered, or not built).
#ifdef CARDOS_FS_DIRS
#define FS_DIRS(r) r
#else
#define FS_DIRS(r) fs_none
#endif
#ifdef CARDOS_FS_TYPED
#define FS_TYPED(r) r
#else
#define FS_TYPED(r) fs_none
#endif
#ifdef CARDOS_FS_LINES
#define FS_LINES(r) r
#else
#define FS_LINES(r) fs_none
#endif
#ifdef CARDOS_FS_LOCKS
#define FS_LOCKS(r) r
        .globl  fs_lockfile, fs_getlocks
#else
#define FS_LOCKS(r) fs_none
#endif
#ifdef CARDOS_FS_TEXT_WRITE
#define FS_WRITE(r) r
        .globl  fs_setcolumn
#else
#define FS_WRITE(r) fs_none
#endif
#ifdef CARDOS_FS_DIRS
        .globl  fs_getattr
#endif
fs_table:
        .dw     FS_DIRS(fs_mkdir), FS_DIRS(fs_rmdir), FS_DIRS(fs_chdir), FS_DIRS(fs_curdir) ; 80-83
        .dw     fs_dircount, fs_dirfile, fs_erase, fs_rename    ; 84-87
        .dw     fs_none, fs_open, fs_close, fs_closeall         ; 88-8B
        .dw     fs_none, fs_length, fs_getpos, fs_setpos        ; 8C-8F
        .dw     fs_eof, fs_get, fs_getat, fs_put                ; 90-93
        .dw     fs_putat, fs_none, fs_none, fs_get              ; 94-97 (97 Read)
        .dw     FS_TYPED(fs_readlong), FS_TYPED(fs_readsingle)  ; 98-99
        .dw     FS_TYPED(fs_readstring), FS_TYPED(fs_readblock) ; 9A-9B
        .dw     FS_LINES(fs_readline), fs_none, fs_none, fs_none ; 9C-9F
        .dw     fs_none, fs_none, fs_put, fs_none               ; A0-A3 (A2 PrintString as Put)
        .dw     fs_none, FS_WRITE(fs_setcolumn), fs_none, FS_LOCKS(fs_lockfile) ; A4-A7
        .dw     FS_LOCKS(fs_getlocks), FS_DIRS(fs_getattr)      ; A8-A9
fs_table_end:

; ---- Native: the file calls of card programs ---------------------------------------------------

; The calls from 0x84 that a table names (with the table of fstext.S up to CALLS_END).
#ifdef CARDOS_FS_CALL_TABLE
#define CALLS (CALLS_END - 0x84)
#else
#define CALLS (pf_table_end - pf_table)
#endif

; SYSTEM 0x80-0x97 (A = the call number, the PC register past it): runs the P-code of the call
; under the stack guard of the program (see the top of this file); a call that is not built fails
; with pcNotImplemented, a stack without room for the header and the frame with
; pcStackOverflow.
_fs_call::
        add     a,#-0x84
#ifdef CARDOS_FS_DIRS
        jnc     fc_dirs                 ; 0x80-0x83: the directories
#endif
        cjne    a,#CALLS,00001$
00001$:
        jnc     fc_none
#ifdef CARDOS_FS_CALL_TABLE
        lcall   pt_select               ; from 0x95 the table of fstext.S
#else
        mov     dptr,#pf_table
#endif
fc_table:
        movc    a,@a+dptr
        jz      fc_none
        add     a,dpl                   ; DPTR := the P-code of the call: its first byte the
        mov     dpl,a                   ; change of the SP of the program
        clr     a
        addc    a,dph
        mov     dph,a
        clr     a
        movc    a,@a+dptr
        inc     dptr
        add     a,PSP
        mov     r2,a
        mov     a,PSP
        add     a,#2
        mov     r0,a
        add     a,#(HDR + F_SIZE)
        jc      fc_overflow
        cjne    a,GUARD,00002$
00002$:
        jnc     fc_overflow
        mov     PSP,a
        mov     @r0,PCH
        inc     r0
        mov     @r0,PCL
        inc     r0
        mov     @r0,PFP
        inc     r0
        mov     @r0,ERRCODE
        inc     r0
        mov     a,r2
        mov     @r0,a
        inc     r0
        mov     a,r0
        add     a,#F_LOW
        mov     PFP,a
00003$:
        mov     @r0,#0
        inc     r0
        mov     a,r0
        cjne    a,PSP,00003$
        mov     PCH,dph
        mov     PCL,dpl
        orl     FLAGS,#CARDOS_OS_RUN_FILE_CALL
        ljmp    _pcode_fetch
fc_overflow:
        mov     a,#PC_STACK_OVERFLOW
        sjmp    fc_fail
#ifdef CARDOS_FS_DIRS
fc_dirs:
        add     a,#4
        mov     dptr,#pd_table
        sjmp    fc_table
#endif
fc_none:
        mov     a,#PC_NOT_IMPLEMENTED
fc_fail:
        ljmp    sys_fail

; The end of the run of a file call (from the end of every run while CARDOS_OS_RUN_FILE_CALL is set):
; the registers and PCodeError of the program back; its SP after the call; the bytes the operation
; left on its stack as the result of the call, or the file error.
_fs_call_end::
#ifdef CARDOS_FS_TEXT_READ
        lcall   fc_counted
#endif
        mov     a,PSP
        mov     r1,a
        clr     c
        subb    a,PFP
        add     a,#(F_LOW - F_SIZE)
        mov     r3,a                    ; the bytes of the result
        mov     a,PFP
        add     a,#-(F_LOW + HDR)
        mov     r0,a
#ifdef CARDOS_FS_TEXT_READ
        mov     r4,a                    ; the start of the header
#endif
        mov     PCH,@r0
        inc     r0
        mov     PCL,@r0
        inc     r0
        mov     PFP,@r0
        inc     r0
        mov     a,@r0
        xch     a,ERRCODE
        mov     r2,a
        inc     r0
        mov     a,@r0
        mov     PSP,a
        mov     r0,a
        mov     a,FLAGS
#ifdef CARDOS_FS_TEXT_READ
        anl     FLAGS,#~(CARDOS_OS_RUN_FAILED | CARDOS_OS_RUN_FILE_CALL | CARDOS_OS_RUN_INPUT_ITEM)
#else
        anl     FLAGS,#~(CARDOS_OS_RUN_FAILED | CARDOS_OS_RUN_FILE_CALL)
#endif
        jb      acc.2,00003$            ; CARDOS_OS_RUN_FAILED
        mov     a,r3
        jz      00002$
00001$:
        dec     r1
        dec     r0
        mov     a,@r1
        mov     @r0,a
        djnz    r3,00001$
00002$:
        ljmp    _pcode_fetch
; FileError := the file error (feTooManyOpenFiles as feTooManyCardFiles, as a terminal program
; sees the refusal of the card), unless it holds an earlier one. A default result that reaches
; into the header (the 0 of ReadLong and ReadSingle) gets zeros there.
00003$:
#ifdef CARDOS_FS_TEXT_READ
        lcall   fc_zero
#endif
        mov     a,r2
        lcall   file_error
        cjne    a,#FE_TOO_MANY_OPEN,00004$
        mov     a,#FE_TOO_MANY_CARD_FILES
00004$:
        mov     r0,#CARDOS_OS_SV_FILEERROR
        xch     a,@r0
        jz      00002$
        mov     @r0,a
        sjmp    00002$

        .area   PCROM   (CODE)

; ---- P-code: helpers (GoSub routines: CALL, RETURN) -------------------------------------------

; The data from its third byte on as a name, then as name_dir.
name_data2:
        P_CALL  skip1
        P_CALL  skip1
; G_DIR := the current directory, or the root when the name F_NAME, F_NLEN starts with a
; backslash (which is then dropped). A negative length is feBadFilename.
name_dir:
        P_PURWB CWD
        P_POFWG G_DIR
        P_PUFWS F_NLEN
        P_PUCWB 0
        UNLESS  P_JGEWB, FE_BAD_FILENAME        ; data shorter than its fixed part
        P_PUFWS F_NLEN
        P_JZRWB nd_done
        P_PUFWS F_NAME
        P_PUINC
        P_CVTCW
        P_PUCWB 0x5C
        P_JNEWB nd_done
        P_PUCWW ROOT
        P_POFWG G_DIR
; The name F_NAME, F_NLEN without its first byte.
skip1:
        P_PUFWS F_NAME
        P_INCW
        P_POFWS F_NAME
        P_PUFWS F_NLEN
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
        P_POFWS F_NLEN
nd_done:
        P_RETURN

; G_E := the entry of G_DIR named G_NAME, G_NLEN; 0 when there is none, or when the name is
; empty or starts with an asterisk (a pattern). When it is 0, G_PREV is the last entry. Called
; once in an operation: G_E is still 0, as the entry left it, when the name is no name.
find:
        P_PUCWB 1
        P_POFWS F_CNT
        P_PUFWS F_NLEN
        P_JZRWB fd_none
        P_PUFWS F_NAME
        P_PUINC
        P_CVTCW
        P_PUCWB 0x2A
        P_JNEWB scan
fd_none:
        P_RETURN

; G_E := the G_CNT-th entry of G_DIR that matches G_NAME, G_NLEN (0 when there are fewer),
; G_PREV := the entry before it in the chain. An empty pattern, or one starting with an
; asterisk, matches every entry, another one the entry of that name. G_CNT counts down on each
; match.
scan:
        P_PUCWW ROOT
sc_next:
        P_POFWG G_PREV
        P_PUFWG G_PREV
        P_PUINW
        P_POFWS F_E
        P_PUFWS F_E
        P_JZRWB sc_done
        P_PUFWS F_E
        P_INCW
        P_INCW
        P_PUINW
        P_PUFWG G_DIR
        P_JNEWB sc_skip
        P_PUFWS F_NLEN
        P_JZRWB sc_match
        P_PUFWS F_NAME
        P_PUINC
        P_CVTCW
        P_PUCWB 0x2A
        P_JEQWB sc_match
        P_PUCCB 0xFF
        P_PUFWS F_E
        P_PUCWB 4
        P_ADDW
        P_PUFCB F_NLEN+1
        P_PUFWS F_NAME
        P_COMPS
        P_ADDSP 0xFE
        P_JNZWB sc_skip
sc_match:
        P_PUFWS F_CNT
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
        P_POFWS F_CNT
        P_PUFWS F_CNT
        P_JZRWB sc_done
sc_skip:
        P_PUFWS F_E
        P_JUMPB sc_next
sc_done:
        P_RETURN

; A name G_NAME, G_NLEN for a new entry: at least one byte, none below 0x20 and no backslash,
; no asterisk first, and not "." or ".." (the directory itself and its parent, which no name
; of an entry could reach); else feBadFilename. The stack keeps the OR of each byte XOR 0x2E (a
; dot), started from n / 3: it stays 0 for a name of one or two dots, and for none.
check_name:
        P_PUFWS F_NLEN
        P_POFWS F_CNT
        P_PUFWS F_NLEN
        P_PUCWB 3
        P_DIVW
cn_next:
        P_PUFWS F_CNT
        P_JZRWB cn_dots
        P_PUFWS F_CNT
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
        P_POFWS F_CNT
        P_PUFWS F_CNT
        P_PUFWS F_NAME
        P_ADDW
        P_PUINC
        P_CVTCW
        P_DUP   2
        P_PUCWB 0x5C
        P_JEQWB cn_bad
        P_DUP   2
        P_PUCWB 0x20
        P_JLTWB cn_bad
        P_PUCWB 0x2E
        P_XORW
        P_ORW
        P_JUMPB cn_next
cn_dots:
        P_JZRWB cn_bad
        P_PUFWS F_NAME
        P_PUINC
        P_CVTCW
        P_PUCWB 0x2A
        P_JNEWB cn_done
cn_bad:
        P_ERROR 0x40+FE_BAD_FILENAME
cn_done:
        P_RETURN

; G_E := a new entry of G_SZ bytes named G_NAME, G_NLEN in G_DIR, with open locks, appended to
; the chain behind G_PREV (the last entry, after a find that found nothing).
create:
        P_CALL  make_name
        P_CALL  alloc
        P_PUFWS F_SZ
        P_POFWS F_E
        P_CALL  put_name
        P_PUCWW 0xFF00                  ; read and write locks
        P_DUP   2
        P_PUFWS F_E
        P_PUCWB 6
        P_ADDW
        P_POINL
        P_PUFWS F_E
        P_PUFWG G_PREV
        P_POINW
        P_RETURN

; The file number F_H of a program checked (p_num), then as slot.
p_slot:
        P_CALL  p_num
; G_SLOT, G_E, G_POS := the open file of handle F_H; feFileNotOpen.
slot:
        P_CALL  slot_at
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        P_JGTWB sl_closed
        P_PUFWS F_SLOT
        P_PUINL
        P_POFWS F_POS
        P_POFWS F_E
        P_PUFWS F_E
        P_JNZWB sl_done
sl_closed:
        P_ERROR 0x40+FE_FILE_NOT_OPEN

; G_SLOT := the address of the slot of handle F_H (0: feFileNotOpen), past the last one for a
; handle beyond the slots.
slot_at:
        P_PUFWS F_H
        P_PUFWS F_H
        P_JZRWB sl_closed
        P_PUCWB 6
        P_MULW
        P_PUECW FILEINFO
        P_CVTCW
        P_ADDW
        P_PUCWB 6
        P_SUBW
        P_POFWS F_SLOT
sl_done:
        P_RETURN

; Moves G_NLEN bytes between the data of G_E from position G_POS on and memory at G_NAME: into
; memory when G_RW is 0, into the file when it is 1, adding blocks of 32 bytes where the file
; has none. G_POS and G_NAME move past them. Each block holds as many bytes as its header says,
; less the next-block word. A read needs the read lock open, whatever mode the file was opened in.
transfer:
        P_CALL  data_lock
        P_PUFWS F_E
        P_PUCWB 15
        P_ADDW
        P_POFWS F_T                     ; the word that holds the next block
        P_PUFWS F_POS
        P_POFWS F_CNT                   ; the position from the start of that block
tr_loop:
        P_PUFWS F_NLEN
        P_JZRWB tr_done
        P_PUFWS F_T
        P_PUINW
        P_DUP   2
        P_JNZWB tr_block
        P_ADDSP 0xFE                    ; no block: reading fails, writing adds one
        P_PUFWG G_RW
        FAIL_Z  FE_READ_ERROR
        P_PUCWB 34
        P_POFWS F_SZ
        P_CALL  alloc
        P_PUFWS F_SZ                    ; the header: 2 below the first byte of the block
        P_PUCWB 2
        P_SUBW
        P_DUP   2
        P_PUFWS F_T
        P_POINW
tr_block:
        P_DUP   2                       ; G_SZ := the data bytes of the block
        P_PUINW
        P_PUCWW 0x3FFF
        P_ANDW
        P_PUCWB 2
        P_SUBW
        P_POFWS F_SZ
        P_PUFWS F_CNT
        P_PUFWS F_SZ
        P_JLTWB tr_here
        P_PUFWS F_CNT                   ; behind this block
        P_PUFWS F_SZ
        P_SUBW
        P_POFWS F_CNT
        P_INCW
        P_INCW
        P_POFWS F_T
        P_JUMPB tr_loop
tr_here:
        P_PUCWB 4                       ; G_PREV := the place in the block
        P_ADDW
        P_PUFWS F_CNT
        P_ADDW
        P_POFWG G_PREV
        P_PUFWS F_SZ                    ; G_SZ := min(room left in the block, G_NLEN, 254)
        P_PUFWS F_CNT
        P_SUBW
        P_POFWS F_SZ
        P_PUFWS F_NLEN
        P_PUFWS F_SZ
        P_JGEWB tr_254
        P_PUFWS F_NLEN
        P_POFWS F_SZ
tr_254:
        P_PUFWS F_SZ
        P_PUCWC 254
        P_JLEWB tr_copy
        P_PUCWC 254
        P_POFWS F_SZ
tr_copy:
        P_PUFCB F_SZ+1
        P_PUFWG G_RW
        P_JZRWB tr_read
        P_PUFWS F_NAME
        P_PUFCB F_SZ+1
        P_PUFWG G_PREV
        P_JUMPB tr_move
tr_read:
        P_PUFWG G_PREV
        P_PUFCB F_SZ+1
        P_PUFWS F_NAME
tr_move:
        P_COPYS
        P_PUFWS F_NAME
        P_PUFWS F_SZ
        P_ADDW
        P_POFWS F_NAME
        P_PUFWS F_NLEN
        P_PUFWS F_SZ
        P_SUBW
        P_POFWS F_NLEN
        P_PUFWS F_POS
        P_PUFWS F_SZ
        P_ADDW
        P_POFWS F_POS
        P_PUFWS F_CNT
        P_PUFWS F_SZ
        P_ADDW
        P_POFWS F_CNT
        P_JUMPB tr_loop
tr_done:
        P_RETURN

; G_SZ := the first byte of a new zeroed EEPROM heap block of G_SZ bytes, made as the string of
; the first scratch word (cleared first, so that the block made before stays).
alloc:
        P_PUCWB 0
        P_POEWW SCRATCH
        P_PUFWS F_SZ
        P_PUCCB 0
        P_PUCCB 0xFF
        P_PUCWW SCRATCH
        P_STRINGS
        P_PUEWW SCRATCH
        P_INCW
        P_POFWS F_SZ
        P_RETURN

; ---- P-code: the operations ----------------------------------------------------------------

fs_none:
        P_ERROR 0x40+FE_NOT_IMPLEMENTED

; 84 DirCount pattern: the number of matching entries (16-bit).
fs_dircount:
        P_CALL  name_dir
        P_CALL  scan
        P_PUFWS F_CNT
        P_NEGW
; The Integer on the stack as a 16-bit answer, left on the stack; ends the operation.
answer_word:
        P_DUP   2
        P_POEWW ANSWER
        P_PUCWB 2
        P_POFWG G_RLEN
        P_EXIT

; 85 DirFile index (16-bit, from 1), pattern: the name of that matching entry.
fs_dirfile:
        P_CALL  name_data2
        P_PUEWW DATA
        P_POFWS F_CNT
; The F_CNT-th match of the name; DirFile of a program (G_RW 1) stores it into its variable.
dirfile_at:
        P_CALL  scan
        P_PUFWS F_E
        FAIL_Z  FE_FILE_NOT_FOUND
        P_PUCCB 0xFF
        P_PUFWS F_E
        P_PUCWB 4
        P_ADDW
        P_PUFWG G_RW
        P_JNZWB df_program
        P_DUP   3
        P_LENS
        P_CVTCW
        P_POFWG G_RLEN
        P_PUFCB G_RLEN+1
        P_PUCWW ANSWER
        P_COPYS
        P_EXIT
df_program:
        P_PUPSB -10-F_LOW
        P_COPYS
        P_EXIT

; 86 EraseFile name: a data file (a directory: feAccessDenied) that no slot has open; its
; blocks, name and entry are freed.
fs_erase:
        P_CALL  named_file
        P_CALL  write_lock
        P_PUFWS F_E
        P_POFWS F_SZ
        P_CALL  find_slot
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        UNLESS  P_JGTWB, FE_FILE_OPEN
        P_CALL  free_blocks
er_unlink:
        P_PUFWS F_E                     ; unlink; free the name and the entry
        P_PUINW
        P_PUFWG G_PREV
        P_POINW
        P_PUFWS F_E
        P_PUCWB 4
        P_ADDW
        P_FREES
        P_PUFWS F_E
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
        P_POEWW SCRATCH
        P_PUCWW SCRATCH
        P_FREES
        P_EXIT

; 89 open: record length (16-bit), name; F_H the open-mode byte (mode in its high nibble: 3
; Input, 4 Output, 6 Append, others Binary and Random). A missing file is made, except for Input;
; a directory is feAccessDenied; Output empties the file, Append starts at its end. The file goes
; into the lowest free slot (none: feTooManyOpenFiles). The answer: 0 and the handle.
fs_open:
        P_CALL  name_data2
#ifdef CARDOS_FS_TEXT_CHECKS
        P_CALL  p_keep_mode             ; F_POS := the open-mode byte too
#else
        P_PUFWS F_H
        P_PUCWC 16
        P_DIVW
        P_POFWG G_RW
#endif
; The file named F_NAME, F_NLEN in mode G_RW; into the slot F_SLOT, handle F_T, when F_SLOT is not
; 0 (OpenFile of a program).
op_named:
        P_CALL  find
        P_PUFWS F_E
        P_JNZWB op_found
        P_PUFWG G_RW
        P_PUCWB 3
        UNLESS  P_JNEWB, FE_FILE_NOT_FOUND
        P_PUCWB 17
        P_POFWS F_SZ
        P_CALL  create
        P_PUCWB 32
        P_PUFWS F_E
        P_PUCWB 13
        P_ADDW
        P_POINW
        P_JUMPB op_free
op_found:
        P_CALL  is_file
        P_CALL  open_lock
        P_PUFWG G_RW
        P_PUCWB 4
        P_JNEWB op_free
        P_CALL  write_lock
        P_PUCWB 0
        P_PUFWS F_E
        P_PUCWB 11
        P_ADDW
        P_POINW
        P_CALL  free_blocks
op_free:
        P_PUFWS F_SLOT
        P_JNZWB op_given
        P_PUCWB 0
        P_POFWS F_SZ
        P_CALL  find_slot
op_given:
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        UNLESS  P_JLEWB, FE_TOO_MANY_OPEN
        P_PUFWS F_E                     ; the entry and the position
        P_PUCWB 0
        P_PUFWG G_RW
        P_PUCWB 6
        P_JNEWB op_position
        P_ADDSP 0xFE
        P_CALL  length
        P_PUFWS F_CNT
op_position:
        P_PUFWS F_SLOT
        P_POINL
#ifdef CARDOS_FS_TEXT_CHECKS
        P_CALL  p_slot_mode             ; column 1 and the open-mode byte into the slot
#endif
        P_PUFWG G_RLEN                  ; OpenFile of a program (G_RLEN 1): no answer
        P_JNZWB op_done
        P_PUFWS F_T                     ; the answer 00, handle
        P_JUMPW answer_word
op_done:
        P_EXIT

; 8A CloseFile, P2 the handle.
fs_close:
        P_CALL  slot
        P_PUCWB 0
        P_PUFWS F_SLOT
        P_POINW
        P_EXIT

; G_SLOT, F_T := the first slot whose entry is F_SZ (0: the first free slot) and its handle (F_T
; is 0 before); past the last slot when there is none.
find_slot:
        P_PUECW FILEINFO
        P_CVTCW
        P_POFWS F_SLOT
fsl_next:
        P_PUFWS F_T
        P_INCW
        P_POFWS F_T
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        P_JGTWB fsl_done
        P_PUFWS F_SLOT
        P_PUINW
        P_PUFWS F_SZ
        P_JEQWB fsl_done
        P_PUFWS F_SLOT
        P_PUCWB 6
        P_ADDW
        P_POFWS F_SLOT
        P_JUMPB fsl_next
fsl_done:
        P_RETURN

; ---- P-code: helpers of the file calls of card programs ---------------------------------

; F_NAME, F_NLEN := the text of the String argument at -10 (p_name) or -13 (p_name13) from the
; start of the frame.
p_name13:
        P_PUPSB -13-F_LOW
        P_JUMPB pn_text
p_name:
        P_PUPSB -10-F_LOW
pn_text:
        P_PUCWC 254
        P_LEFTS
        P_POFWS F_NAME
        P_POFCB F_NLEN+1
        P_RETURN

; G_RW := the mode of the open-mode byte behind the call (high nibble); the PC of the program moves
; past it. With the text calls: the byte and the record length (at -12) kept for the checks.
p_mode:
        P_PUFWN -5
        P_PUINC
        P_CVTCW
        P_PUFWN -5
        P_INCW
        P_POFWN -5
#ifdef CARDOS_FS_TEXT_CHECKS
        P_JUMPW p_keep_len              ; F_POS := the byte, F_NLEN := the record length
#else
        P_PUCWC 16
        P_DIVW
        P_POFWG G_RW
        P_RETURN
#endif

; ---- P-code beyond the gap: behind the string code in OSHIGH ------------------------------

        .area   OSHIGH  (CODE)

; Positions count from 1, as in the programs: the byte offset plus 1.
; 8D FileLength, 8E GetFilepos: a 32-bit answer, left on the stack as a Long.
fs_length:
        P_CALL  slot
        P_CALL  length
        P_PUFWS F_CNT
        P_JUMPB answer32
fs_getpos:
        P_CALL  slot
        P_PUFWS F_POS
        P_INCW
answer32:
        P_CVTWL
        P_DUP   4
        P_POELW ANSWER
        P_PUCWB 4
        P_POFWG G_RLEN
        P_EXIT

; 8F SetFilepos position (32-bit). A position beyond the end is kept; a write there fills the
; gap with zeroed blocks, a read fails.
fs_setpos:
        P_CALL  slot
        P_CALL  seek
        P_JUMPW save_position

; G_POS := the position in the first 4 bytes of the data, less 1 (seek_at: the 4 bytes at
; F_NAME). The position is 1 to 0x4000, one past the longest data a file can hold (its length
; is 14 bits), else feSeekError; so no later position sum overflows.
seek:
        P_PUFWS F_NLEN
        P_PUCWB 4
        P_JLTWB sk_bad
seek_at:
        P_PUFWS F_NAME                  ; the high word 0, the low word 1 to 0x4000
        P_PUINL
        P_POFWS F_POS
        P_JNZWB sk_bad
        P_PUFWS F_POS
        P_PUCWB 0
        P_JLEWB sk_bad
        P_PUFWS F_POS
        P_PUCWW 0x4000
        P_JGTWB sk_bad
        P_PUFWS F_POS
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
        P_POFWS F_POS
        P_RETURN
sk_bad:
        P_ERROR 0x40+FE_SEEK_ERROR

; 90 EOF: -1 (16-bit) when the position is at or beyond the end, else 0.
fs_eof:
        P_CALL  slot
        P_CALL  length
        P_PUCWB 0
        P_PUFWS F_POS
        P_PUFWS F_CNT
        P_JLTWB eof_answer
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
eof_answer:
        P_JUMPW answer_word

; G_CNT := the data length of G_E.
length:
        P_PUFWS F_E
        P_PUCWB 11
        P_ADDW
        P_PUINW
        P_POFWS F_CNT
        P_RETURN

; The name G_NAME, G_NLEN checked as check_name does and made as the string of the second
; scratch word (cleared first: erased EEPROM holds FF FF).
make_name:
        P_CALL  check_name
        P_PUCWB 0
        P_POEWW SCRATCH2
        P_PUFCB F_NLEN+1
        P_PUFWS F_NAME
        P_PUCCB 0xFF
        P_PUCWW SCRATCH2
        P_COPYS
        P_RETURN

; The parent of G_E := G_DIR, its name := the string that make_name made.
put_name:
        P_PUFWG G_DIR
        P_PUEWW SCRATCH2
        P_PUFWS F_E
        P_INCW
        P_INCW
        P_POINL
        P_PUCWB 0
        P_POEWW SCRATCH2
        P_RETURN

; 87 RenameFile: the length of the old name (1 byte), the old name, the new name. The entry
; takes the new name, and the directory of the new name as its parent. A new name that is
; taken: feFileAlreadyExists; a directory moved into itself or below: feRecursiveRename.
fs_rename:
        P_PUFWS F_NAME                  ; the length of the old name
        P_PUINC
        P_CVTCW
        P_POFWS F_T
        P_CALL  skip1
        P_PUFWS F_NLEN                  ; the length of the new name
        P_PUFWS F_T
        P_SUBW
        P_POFWS F_SZ
        P_PUFWS F_NAME
        P_PUFWS F_T
        P_ADDW
        P_POFWS F_SLOT
        P_PUFWS F_T
        P_POFWS F_NLEN
; The old name F_NAME, F_NLEN, the new name F_SLOT, F_SZ (a negative length: feBadFilename).
rename_names:
        P_PUFWS F_SZ
        P_PUCWB 0
        UNLESS  P_JGEWB, FE_BAD_FILENAME
        P_CALL  named
        P_PUFWS F_E
        P_POFWS F_POS
        P_CALL  write_lock
        P_PUFWS F_SLOT
        P_POFWS F_NAME
        P_PUFWS F_SZ
        P_POFWS F_NLEN
        P_CALL  name_dir
        P_CALL  rename_walk             ; (G_E := 0 for find)
        P_CALL  find
        P_PUFWS F_E
        FAIL_NZ FE_ALREADY_EXISTS
        P_CALL  make_name
        P_PUFWS F_POS
        P_POFWS F_E
        P_PUFWS F_E
        P_PUCWB 4
        P_ADDW
        P_FREES
        P_CALL  put_name
        P_EXIT

; Frees the data blocks of G_E and clears its first-block word: an emptied file keeps no old
; data that a write beyond its end would bring back.
free_blocks:
        P_PUFWS F_E
        P_PUCWB 15
        P_ADDW
        P_PUINW
fb_next:
        P_DUP   2
        P_JZRWB fb_done
        P_DUP   2
        P_INCW
        P_INCW
        P_PUINW
        P_POFWS F_CNT                   ; the next block; a block is freed through the
        P_INCW                          ; scratch word, as a string whose length byte is
        P_POEWW SCRATCH                 ; the low byte of its header
        P_PUCWW SCRATCH
        P_FREES
        P_PUFWS F_CNT
        P_JUMPB fb_next
fb_done:
        P_PUFWS F_E
        P_PUCWB 15
        P_ADDW
        P_POINW                         ; the 0 that ended the chain
        P_RETURN

; 92 GetPos position (32-bit): as Get from that position.
fs_getat:
        P_CALL  slot
        P_CALL  seek
        P_JUMPB get_here

; 91 Get, 97 Read: G_PREV (Le) bytes from the position; fewer left: feReadError.
fs_get:
        P_CALL  slot
get_here:
        P_CALL  get_data
        P_JUMPB save_position

; G_PREV bytes from the position into the answer (G_RLEN := G_PREV), the position moved past
; them; fewer left: feReadError.
get_data:
        P_PUFWG G_PREV
        P_POFWS F_NLEN
        P_PUFWS F_NLEN
        P_POFWG G_RLEN
        P_PUCWW ANSWER
        P_POFWS F_NAME
; Reads G_NLEN bytes of the open file from G_POS on into memory at G_NAME (both move past them);
; fewer left: feReadError.
readn:
        P_CALL  length
        P_PUFWS F_POS
        P_PUFWS F_NLEN
        P_ADDW
        P_PUFWS F_CNT
        UNLESS  P_JLEWB, FE_READ_ERROR
        P_JUMPW transfer

; 94 PutPos position (32-bit), the bytes: as Put at that position.
fs_putat:
        P_CALL  slot
        P_CALL  seek
        P_PUFWS F_NAME
        P_PUCWB 4
        P_ADDW
        P_POFWS F_NAME
        P_PUFWS F_NLEN
        P_PUCWB 4
        P_SUBW
        P_POFWS F_NLEN
        P_JUMPB put_here

; 93 Put, A2 PrintString: the data F_NAME, F_NLEN at the position; the length grows to the end
; of what was written.
fs_put:
        P_CALL  slot
put_here:
        P_CALL  write_lock
        P_PUCWB 1
        P_POFWG G_RW
        P_CALL  transfer
        P_CALL  length
        P_PUFWS F_POS
        P_PUFWS F_CNT
        P_JLEWB save_position
        P_PUFWS F_POS
        P_PUFWS F_E
        P_PUCWB 11
        P_ADDW
        P_POINW
; The position of the slot := G_POS; ends the operation.
save_position:
        P_PUFWS F_POS
        P_PUFWS F_SLOT
        P_INCW
        P_INCW
        P_POINW
        P_EXIT

; ---- P-code: the file calls of card programs --------------------------------------------------

        .area   OSHIGH  (CODE)

; The P-code of the call of each SYSTEM number from 0x84, as its distance from the table (0: not
; built: 85 DirFile, 92 GetPos and 94 PutPos only with CARDOS_FS_PROGRAM_POS; the directory calls
; 80-83 have a table of their own, pd_table, built with CARDOS_FS_DIRS). Each starts with a
; byte, the change of the SP of the program, at most 255 bytes behind the table (checked at its
; end); the arguments lie below the header: the last one ends 8 below the start of the frame
; (an Integer at -9, a String at -10 from there).
#ifdef CARDOS_FS_PROGRAM_POS
#define PF_POS(r) r - pf_table
#else
#define PF_POS(r) 0
#endif
; With the checks, the record and text calls check the access and mode of the file.
#ifdef CARDOS_FS_TEXT_CHECKS
#define PF_CHECK(plain, checked) checked
#else
#define PF_CHECK(plain, checked) plain
#endif
pf_table:
        .db     pf_dircount - pf_table, PF_POS(pf_dirfile)              ; 84-85
        .db     pf_erase - pf_table, pf_rename - pf_table               ; 86-87
        .db     pf_open - pf_table, pf_openfree - pf_table              ; 88-89
        .db     pf_close - pf_table, pf_closeall - pf_table             ; 8A-8B
        .db     pf_freefile - pf_table, pf_length - pf_table            ; 8C-8D
        .db     pf_getpos - pf_table, pf_setpos - pf_table              ; 8E-8F
        .db     pf_eof - pf_table, pf_get - pf_table                    ; 90-91
        .db     PF_POS(pf_getat), pf_put - pf_table                     ; 92-93
        .db     PF_POS(pf_putat), 0, 0, pf_read - pf_table              ; 94-97
pf_table_end:

; 8B CloseAll.
pf_closeall:
        .db     0
; 8B CloseAll: every slot free.
fs_closeall:
        P_PUECW FILEINFO
        P_CVTCW
        P_POFWS F_SLOT
ca_next:
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        P_JGTWB ca_done
        P_PUCWB 0
        P_PUFWS F_SLOT
        P_POINW
        P_PUFWS F_SLOT
        P_PUCWB 6
        P_ADDW
        P_POFWS F_SLOT
        P_JUMPB ca_next
ca_done:
        P_EXIT

; 84 DirCount pattern: the Integer count (0 when it fails).
pf_dircount:
        .db     -1
        P_CALL  p_name
        P_PUCWB 0
        P_POFWN -10
        P_JUMPW fs_dircount

; 86 EraseFile name.
pf_erase:
        .db     -3
        P_CALL  p_name
        P_JUMPW fs_erase

; 8A CloseFile file.
pf_close:
        .db     -2
        P_PUFWN -9
        P_POFWS F_H
        P_CALL  p_num
        P_JUMPW fs_close

; 8C FreeFile: the number of the first free slot (one past the slots when every one is taken).
pf_freefile:
        .db     2
        P_CALL  find_slot
        P_PUFWS F_T
        P_EXIT

; 8D FileLength file: the Long length (-1 when it fails).
pf_length:
        .db     2
        P_PUFWN -9
        P_POFWS F_H
        P_PUCWB -1
        P_CVTWL
        P_POFLN -9
        P_CALL  p_num
        P_JUMPW fs_length

; 8E GetFilepos file: the Long position (0 when it fails).
pf_getpos:
        .db     2
        P_PUFWN -9
        P_POFWS F_H
        P_PUCWB 0
        P_CVTWL
        P_POFLN -9
        P_CALL  p_num
        P_JUMPW fs_getpos

; 90 EOF file: the Integer -1 at the end, else 0 (-1 when it fails).
pf_eof:
        .db     0
        P_PUFWN -9
        P_POFWS F_H
        P_PUCWB -1
        P_POFWN -9
        P_CALL  p_num
        P_JUMPW fs_eof

; 8F SetFilepos file, position (Long).
pf_setpos:
        .db     -6
        P_PUFWN -13
        P_POFWS F_H
        P_CALL  p_slot
        P_PUFAB -11-F_LOW
        P_POFWS F_NAME
        P_CALL  seek_at
        P_JUMPW save_position

; 93 Put file, String.
pf_put:
        .db     -5
        P_PUFWN -12
        P_POFWS F_H
        P_CALL  PF_CHECK(p_num, p_wr_rec)
        P_CALL  p_name
        P_JUMPW fs_put

#ifdef CARDOS_FS_PROGRAM_POS
; 94 PutPos file, position (Long), String.
pf_putat:
        .db     -9
        P_PUFWN -16
        P_POFWS F_H
        P_CALL  PF_CHECK(p_slot, p_wr_rec)
        P_PUFAB -14-F_LOW
        P_POFWS F_NAME
        P_CALL  seek_at
        P_CALL  p_name
        P_JUMPW put_here

; 85 DirFile index, pattern, string variable: the variable := the name of the index-th match,
; emptied first; an index below 1 is feBadFilenum.
pf_dirfile:
        .db     -8
        P_CALL  p_empty
        P_PUFWN -15
        P_POFWS F_CNT
        P_PUFWS F_CNT
        P_PUCWB 0
        UNLESS  P_JGTWB, FE_BAD_FILENUM
        P_CALL  p_name13
        P_CALL  name_dir
        P_PUCWB 1
        P_POFWG G_RW
        P_JUMPW dirfile_at

; 92 GetPos file, position (Long), length, string variable (from that position).
pf_getat:
        .db     -11
        P_CALL  p_empty
        P_PUFWN -18
        P_POFWS F_H
        P_CALL  PF_CHECK(p_slot, p_rd_rec)
        P_PUFAB -16-F_LOW
        P_POFWS F_NAME
        P_CALL  seek_at
        P_PUFWN -12
        P_JUMPB pf_read_len
#endif

; 97 Read length, file, string variable.
pf_read:
        .db     -7
        P_CALL  p_empty
        P_PUFWN -12
        P_POFWS F_H
        P_CALL  PF_CHECK(p_slot, p_rd_text)
        P_PUFWN -14
        P_JUMPB pf_read_len

; 87 RenameFile old name, new name: neither may be empty (feBadFilename).
pf_rename:
        .db     -6
        P_JUMPB pf_rename_on

; 88 OpenFile (the open-mode byte behind the call) file number, record length, name: the file
; in the slot of its number (an open one: feFileOpen; one beyond the slots: feTooManyOpenFiles,
; after the name, as the card answers a terminal).
pf_open:
        .db     -7
        P_JUMPB pf_open_on

; 89 OpenFreeFile (the open-mode byte behind the call) record length, name: the handle (-1 when
; it fails).
pf_openfree:
        .db     -3
        P_CALL  p_mode
        P_PUCWB -1
        P_POFWN -12
        P_JUMPB po_named

; 91 Get file, length, string variable: the variable := the next length bytes (emptied first;
; a negative length: feReadError, more than 254: feRecordTooLong); as well 97 Read and 92 GetPos.
pf_get:
        .db     -7
        P_CALL  p_empty
        P_PUFWN -14
        P_POFWS F_H
        P_CALL  PF_CHECK(p_slot, p_rd_rec)
        P_PUFWN -12
; Every call starts within a byte of the table.
        .ifgt   pf_get - pf_table - 255
        .error  1
        .endif
pf_read_len:
        P_POFWG G_PREV
        P_PUFWG G_PREV
        P_PUFWG G_PREV
        P_PUCWB 0
        UNLESS  P_JGEWB, FE_READ_ERROR
        P_PUCWC 254
        UNLESS  P_JLEWB, FE_RECORD_TOO_LONG
        P_CALL  get_data
; The G_RLEN answer bytes into the variable at -10 (a string variable, or the memory of ReadBlock).
pf_answer_var::
        P_PUFCB G_RLEN+1
        P_PUCWW ANSWER
        P_PUPSB -10-F_LOW
        P_COPYS
        P_JUMPW save_position

; The rest of 88 OpenFile.
pf_open_on:
        P_CALL  p_mode
        P_PUFWN -14
        P_POFWS F_T
        P_PUFWS F_T
        P_POFWS F_H
        P_CALL  p_num
        P_CALL  slot_at                 ; a slot in use: feFileOpen
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        P_JGTWB po_name
        P_PUFWS F_SLOT
        P_PUINW
        FAIL_NZ FE_FILE_OPEN
po_name:
        P_PUCWB 1
        P_POFWG G_RLEN
po_named:
#ifdef CARDOS_FS_TEXT_CHECKS
        P_CALL  p_open_check
#endif
        P_CALL  p_name
        P_CALL  name_dir
        P_JUMPW op_named

; The rest of 87 RenameFile.
pf_rename_on:
        P_CALL  p_name
        P_PUFWS F_NAME
        P_POFWS F_SLOT
        P_PUFWS F_NLEN
        P_POFWS F_SZ
        P_PUFWS F_SZ
        FAIL_Z  FE_BAD_FILENAME
        P_CALL  p_name13
        P_PUFWS F_NLEN
        FAIL_Z  FE_BAD_FILENAME
        P_JUMPW rename_names

; The string variable at -10 from the frame emptied (what a reading call leaves when it fails).
p_empty:
        P_ADDSP 3                       ; an empty string: length byte and address, all zero
        P_PUPSB -10-F_LOW
        P_COPYS
        P_RETURN

#ifdef CARDOS_FS_DIRS
; The directory calls 80-83, in the same form as the table above.
pd_table:
        .db     pf_mkdir - pd_table, pf_rmdir - pd_table                ; 80-81
        .db     pf_chdir - pd_table, pf_curdir - pd_table               ; 82-83
; 80 MkDir, 81 RmDir, 82 ChDir name: as C0 18 80-82.
pf_mkdir:
        .db     -3
        P_CALL  p_name
        P_JUMPW fs_mkdir
pf_rmdir:
        .db     -3
        P_CALL  p_name
        P_JUMPW fs_rmdir
pf_chdir:
        .db     -3
        P_CALL  p_name
        P_JUMPW fs_chdir
; 83 CurDir string variable: the variable := the path of C0 18 83 (emptied first).
pf_curdir:
        .db     -3
        P_CALL  p_empty
        P_PUCWB 1
        P_POFWG G_RW
        P_JUMPW fs_curdir
#endif

; ---- P-code: the check of a rename (in RENAME_AREA, which each image places where it has room) ---

#ifndef RENAME_AREA
#define RENAME_AREA OSHIGH
#endif
        .area   RENAME_AREA  (CODE)

; A directory may not go into itself or below: from the new parent G_DIR up to the root (whose
; parent is 0) no directory may be the entry moved, F_POS (feRecursiveRename), else it and its
; subtree would hang off a ring of parents that the root no longer reaches. G_E := the 0 that
; ends the walk.
rename_walk:
        P_PUFWG G_DIR
rw_up:
        P_DUP   2
        P_PUFWS F_POS
        UNLESS  P_JNEWB, FE_RECURSIVE_RENAME
        P_INCW
        P_INCW
        P_PUINW
        P_DUP   2
        P_JNZWB rw_up
        P_POFWS F_E
        P_RETURN

; ---- P-code: the check of a file number (in NUM_AREA, which each image places where it has room) ---

#ifndef NUM_AREA
#define NUM_AREA PCROM
#endif
        .area   NUM_AREA  (CODE)

; The file number F_H must lie in 1 to 32, else feBadFilenum.
p_num:
        P_PUFWS F_H
        P_PUCWB 0
        P_JLEWB pn_bad
        P_PUFWS F_H
        P_PUCWC 32
        P_JLEWB pn_done
pn_bad:
        P_ERROR 0x40+FE_BAD_FILENUM
pn_done:
        P_RETURN

; ---- P-code: the locks (in LOCK_AREA, which each image places where it has room) ---------------

#ifndef LOCK_AREA
#define LOCK_AREA OSCODE
#endif
        .area   LOCK_AREA  (CODE)

; The read lock of an open that reads: every mode but Output (4) and Append (6), and for Binary
; and Random every access but writing only (2; F_POS the open-mode byte, 0 when it is not kept).
open_lock:
        P_PUFWG G_RW
        P_PUCWB 2
        P_ORW
        P_PUCWB 6
        P_JEQWB ol_done
        P_PUFWS F_POS
        P_PUCWB 0x0C
        P_ANDW
        P_PUCWB 0x08
        P_JNEWB read_lock
ol_done:
        P_RETURN

; The read lock of a transfer that reads (G_RW 0), whatever mode the file was opened in.
data_lock:
        P_PUFWG G_RW
        P_JZRWB read_lock
        P_RETURN

; Fails with feAccessDenied unless the write lock (read_lock: the read lock) of G_E is open.
write_lock:
        P_PUCWB 8
        P_JUMPB lk_check
read_lock:
        P_PUCWB 6
lk_check:
        P_CALL  lock_state
        FAIL_NZ FE_ACCESS_DENIED
        P_RETURN

; The lock pair of G_E at the offset under the return address (6 the read lock, 8 the write
; lock) in place of that offset: 0 when the pair is open, else not 0. FF 00 is open; another
; pair but FF 01 (locked against every access) is open while a command-encryption session runs
; under the key of its key byte or of its lock byte.
lock_state:
        P_PUSAB 4
        P_PUINW
        P_PUFWS F_E
        P_ADDW                          ; the address of the pair: never 0
        P_DUP   2
        P_PUINW
        P_PUCWW 0xFF00
        P_JEQWB ls_open
        P_DUP   2
        P_PUINW
        P_PUCWW 0xFF01
        P_JEQWB ls_put
        P_PURCB ALGORITHM
        P_CVTCW
        P_JZRWB ls_put
        P_DUP   2                       ; the key byte
        P_PUINC
        P_CVTCW
        P_PURCB KEYNUMBER
        P_CVTCW
        P_JEQWB ls_open
        P_INCW                          ; the lock byte
        P_DUP   2
        P_PUINC
        P_CVTCW
        P_PURCB KEYNUMBER
        P_CVTCW
        P_JNEWB ls_put
ls_open:
        P_ADDSP 0xFE
        P_PUCWB 0
ls_put:
        P_PUSAB 6
        P_POINW
        P_RETURN
