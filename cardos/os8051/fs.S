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
; which is followed by the next block and the data. New entries get open locks (FF 00); a write
; lock other than FF 00 refuses every change.
;
; RAM: the file information at the top: open-file slots of 6 bytes (entry, position, spare) from
; its start up to 0xF9, then FileError (0xFA) and the current directory (0xFB, big-endian). A
; handle is the number of a slot from 1.
;
; An operation runs while no card program does. Its P-code keeps its work words at the bottom of
; the P-code stack: eight of them in a frame at 0x72 (1-byte frame short forms), four more by RAM
; address, and the stack above them. It leaves its answer data at 0x8041 (G_RLEN bytes) and ends
; with EXIT; a failure is ERROR 0x40 + the file error. The native entry writes the status byte in
; front of the data.
#include "cardos/CardOsLayout.h"
#include "pcodeops.inc"

#include "cardos/os8051/fsdefs.inc"

        .module fs
        .globl  _pcode_run, _resp_addr, _resp_len, _str_b, _str_b_len, _sv_p1
        ; the helpers and ends that the operations of fsmore.S share
        .globl  name_data, name_data2, find, scan, write_lock, create, slot, transfer, length
        .globl  save_position, eof_answer, er_unlink, fs_more

        .area   OSCODE  (CODE)

; ---- Native: reset and the command entry ------------------------------------------------------

; After reset: every open-file slot free, FileError 0, the root the current directory.
_fs_reset::
        mov     dptr,#FILEINFO
        movx    a,@dptr
        mov     r0,a
        add     a,#(0x100 - CARDOS_B_PROGRAM_RAM)
        jnc     00003$
00001$:
        cjne    r0,#CARDOS_B_FS_SLOTS_END,00002$
00002$:
        jnc     00003$
        mov     @r0,#0
        inc     r0
        sjmp    00001$
00003$:
        mov     r0,#CARDOS_B_SV_FILEERROR
        mov     @r0,#0
        inc     r0
        mov     @r0,#>ROOT
        inc     r0
        mov     @r0,#<ROOT
        ret

; C0 18: the operation of P1. Without a file system (no open-file slot in the file information)
; the status is feNoFileSystem. Returns DPL 1 (handled).
_fs_command::
        mov     r0,#CARDOS_B_PROGRAM_RAM
00001$:
        mov     @r0,#0
        inc     r0
        cjne    r0,#G_SP,00001$
        mov     r7,#FE_NO_FILE_SYSTEM
        mov     dptr,#FILEINFO
        movx    a,@dptr
        add     a,#(0x100 - CARDOS_B_PROGRAM_RAM)
        jnc     fs_answer
        cjne    a,#(LAST_SLOT + 1 - CARDOS_B_PROGRAM_RAM),00002$
00002$:
        jnc     fs_answer
        mov     a,_sv_p1                ; 0x84 up through the table; 0xA2 as 0x93
        cjne    a,#0xA2,00003$
        mov     a,#0x93
00003$:
        add     a,#0x7C
        jnc     00004$
        cjne    a,#(fs_table_end - fs_table) / 2,00005$
00005$:
        jnc     00004$
        rl      a
        mov     r2,a
        mov     dptr,#fs_table
        movc    a,@a+dptr
        mov     PCH,a
        mov     a,r2
        inc     a
        movc    a,@a+dptr
        mov     PCL,a
        sjmp    00006$
00004$:
        mov     PCH,#>fs_more
        mov     PCL,#<fs_more
00006$:
        mov     PSP,#G_SP
        mov     PFP,#FRAME
        anl     CARDOS_B_RUN_FLAGS,#~CARDOS_B_RUN_FAILED
        lcall   _pcode_run
        mov     r7,#0
        mov     a,CARDOS_B_RUN_FLAGS
        jnb     acc.2,fs_answer         ; CARDOS_B_RUN_FAILED
        ; ERROR 0x40 + n is the file error n; a P-code error inside (a broken heap or chain, a
        ; full P-code stack) is feBadFileChain, a full EEPROM heap feOutOfMemory. No data.
        mov     r0,#(G_RLEN + 1)
        mov     @r0,#0
        mov     a,CARDOS_B_SV_PCODEERROR
        add     a,#0xC0
        mov     r7,a
        jc      fs_answer
        mov     r7,#FE_BAD_FILE_CHAIN
        cjne    a,#(0xC0 + PC_OUT_OF_MEMORY),fs_answer
        mov     r7,#FE_OUT_OF_MEMORY
; The answer: the status byte R7 (in RAM) and the G_RLEN bytes of data at 0x8041 (a response
; in two parts).
fs_answer:
        mov     STAGE,r7
        mov     _resp_addr,#STAGE
        mov     (_resp_addr + 1),#0
        mov     r0,#(G_RLEN + 1)
        mov     a,@r0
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

; The routine of each operation from P1 0x84; the others (0x80-0x83 MkDir, RmDir, ChDir, CurDir)
; through fs_more (fsmore.S).
fs_table:
        .dw     fs_dircount, fs_dirfile, fs_erase, fs_rename    ; 84-87
        .dw     fs_none, fs_open, fs_close, fs_closeall         ; 88-8B
        .dw     fs_none, fs_length, fs_getpos, fs_setpos        ; 8C-8F
        .dw     fs_eof, fs_get, fs_getat, fs_put                ; 90-93
        .dw     fs_putat, fs_none, fs_none, fs_get              ; 94-97 (97 Read)
fs_table_end:

        .area   PCROM   (CODE)

; ---- P-code: helpers (GoSub routines: CALL, RETURN) -------------------------------------------

; The command data as a name, then as name_dir.
name_data:
        P_PUCWW DATA
        P_POFWS F_NAME
        P_PURCB LC
        P_CVTCW
        P_POFWS F_NLEN
; G_DIR := the current directory, or the root when the name starts with a backslash (which is
; then dropped). A negative length is feBadFilename.
name_dir:
        P_PURWB CWD
        P_PORWB G_DIR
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
        P_PORWB G_DIR
        P_PUFWS F_NAME
        P_INCW
        P_POFWS F_NAME
        P_PUFWS F_NLEN
        P_PUCWB 1
        P_SUBW
        P_POFWS F_NLEN
nd_done:
        P_RETURN

; The command data from its third byte on as a name, then as name_dir.
name_data2:
        P_PUCWW DATA+2
        P_POFWS F_NAME
        P_PURCB LC
        P_CVTCW
        P_PUCWB 2
        P_SUBW
        P_POFWS F_NLEN
        P_JUMPB name_dir

; G_E := the entry of G_DIR named G_NAME, G_NLEN; 0 when there is none, or when the name is
; empty or starts with an asterisk (a pattern). When it is 0, G_PREV is the last entry. Called
; once in an operation: G_E is still 0, as the native entry left it, when the name is no name.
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
        P_DUP   2
        P_PORWB G_PREV
        P_PUINW
        P_DUP   2
        P_POFWS F_E
        P_JZRWB sc_done
        P_PUFWS F_E
        P_PUCWB 2
        P_ADDW
        P_PUINW
        P_PURWB G_DIR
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
        P_PURCB A_NLEN+1
        P_PUFWS F_NAME
        P_COMPS
        P_ADDSP 0xFE
        P_JNZWB sc_skip
sc_match:
        P_PUFWS F_CNT
        P_PUCWB 1
        P_SUBW
        P_DUP   2
        P_POFWS F_CNT
        P_JZRWB sc_done
sc_skip:
        P_PUFWS F_E
        P_JUMPB sc_next
sc_done:
        P_RETURN

; Fails with feAccessDenied unless the write lock of G_E is open.
write_lock:
        P_PUFWS F_E
        P_PUCWB 8
        P_ADDW
        P_PUINW
        P_PUCWW 0xFF00
        UNLESS  P_JEQWB, FE_ACCESS_DENIED
        P_RETURN

; A name G_NAME, G_NLEN for a new entry: at least one byte, none below 0x20 and no backslash,
; and no asterisk first; else feBadFilename.
check_name:
        P_PUFWS F_NLEN
        P_DUP   2
        P_POFWS F_T
        FAIL_Z  FE_BAD_FILENAME
cn_next:
        P_PUFWS F_T
        P_PUCWB 1
        P_SUBW
        P_DUP   2
        P_POFWS F_T
        P_PUFWS F_NAME
        P_ADDW
        P_PUINC
        P_CVTCW
        P_DUP   2
        P_PUCWB 0x5C
        P_JEQWB cn_bad
        P_PUCWB 0x20
        P_JLTWB cn_bad
        P_PUFWS F_T
        P_JNZWB cn_next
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
        P_PURWB G_PREV
        P_POINW
        P_RETURN

; G_SLOT, G_E, G_POS := the open file of handle P2; feFileNotOpen.
slot:
        P_PURCB P2
        P_CVTCW
        P_DUP   2
        FAIL_Z  FE_FILE_NOT_OPEN
        P_PUCWB 6
        P_MULW
        P_PUECW FILEINFO
        P_CVTCW
        P_ADDW
        P_PUCWB 6
        P_SUBW
        P_DUP   2
        P_POFWS F_SLOT
        P_PUCWC LAST_SLOT
        UNLESS  P_JLEWB, FE_FILE_NOT_OPEN
        P_PUFWS F_SLOT
        P_PUINL
        P_POFWS F_POS
        P_DUP   2
        P_POFWS F_E
        FAIL_Z  FE_FILE_NOT_OPEN
        P_RETURN

; Moves G_NLEN bytes between the data of G_E from position G_POS on and memory at G_NAME: into
; memory when G_RW is 0, into the file when it is 1, adding blocks of 32 bytes where the file
; has none. G_POS and G_NAME move past them. Each block holds as many bytes as its header says,
; less the next-block word.
transfer:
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
        P_PURWB G_RW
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
        P_PUCWB 2
        P_ADDW
        P_POFWS F_T
        P_JUMPB tr_loop
tr_here:
        P_PUCWB 4                       ; G_PREV := the place in the block
        P_ADDW
        P_PUFWS F_CNT
        P_ADDW
        P_PORWB G_PREV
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
        P_PURCB A_SZ+1
        P_PURWB G_RW
        P_JZRWB tr_read
        P_PUFWS F_NAME
        P_PURCB A_SZ+1
        P_PURWB G_PREV
        P_JUMPB tr_move
tr_read:
        P_PURWB G_PREV
        P_PURCB A_SZ+1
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

; ---- P-code: the operations ----------------------------------------------------------------

fs_none:
        P_ERROR 0x40+FE_NOT_IMPLEMENTED

; 84 DirCount pattern: the number of matching entries (16-bit).
fs_dircount:
        P_CALL  name_data
        P_CALL  scan
        P_PUCWB 0
        P_PUFWS F_CNT
        P_SUBW
        P_POEWW ANSWER
        P_PUCWB 2
        P_PORWB G_RLEN
        P_EXIT

; 85 DirFile index (16-bit, from 1), pattern: the name of that matching entry.
fs_dirfile:
        P_CALL  name_data2
        P_PUEWW DATA
        P_POFWS F_CNT
        P_CALL  scan
        P_PUFWS F_E
        FAIL_Z  FE_FILE_NOT_FOUND
        P_PUCCB 0xFF
        P_PUFWS F_E
        P_PUCWB 4
        P_ADDW
        P_DUP   3
        P_LENS
        P_CVTCW
        P_PORWB G_RLEN
        P_PURCB G_RLEN+1
        P_PUCWW ANSWER
        P_COPYS
        P_EXIT

; 86 EraseFile name: a data file (a directory: feAccessDenied) that no slot has open; its
; blocks, name and entry are freed.
fs_erase:
        P_CALL  named_file
        P_CALL  write_lock
        P_PUECW FILEINFO
        P_CVTCW
        P_POFWS F_SLOT
er_slot:
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        P_JGTWB er_blocks
        P_PUFWS F_SLOT
        P_PUINW
        P_PUFWS F_E
        UNLESS  P_JNEWB, FE_FILE_OPEN
        P_PUFWS F_SLOT
        P_PUCWB 6
        P_ADDW
        P_POFWS F_SLOT
        P_JUMPB er_slot
er_blocks:
        P_CALL  free_blocks
er_unlink:
        P_PUFWS F_E                     ; unlink; free the name and the entry
        P_PUINW
        P_PURWB G_PREV
        P_POINW
        P_PUFWS F_E
        P_PUCWB 4
        P_ADDW
        P_FREES
        P_PUFWS F_E
        P_PUCWB 1
        P_SUBW
        P_POEWW SCRATCH
        P_PUCWW SCRATCH
        P_FREES
        P_EXIT

; 89 open: record length (16-bit), name; P2 the open-mode byte (mode in its high nibble: 3
; Input, 4 Output, 6 Append, others Binary and Random). A missing file is made, except for
; Input; a directory is feAccessDenied; Output empties the file, Append starts at its end. The
; answer: 0 and the handle.
fs_open:
        P_CALL  name_data2
        P_PURCB P2
        P_CVTCW
        P_PUCWC 16
        P_DIVW
        P_PORWB G_RW
        P_CALL  find
        P_PUFWS F_E
        P_JNZWB op_found
        P_PURWB G_RW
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
        P_JUMPB op_slot
op_found:
        P_CALL  is_file
        P_PURWB G_RW
        P_PUCWB 4
        P_JNEWB op_slot
        P_CALL  write_lock
        P_PUCWB 0
        P_PUFWS F_E
        P_PUCWB 11
        P_ADDW
        P_POINW
        P_CALL  free_blocks
op_slot:
        P_PUECW FILEINFO
        P_CVTCW
        P_POFWS F_SLOT
        P_PUCWB 0
        P_POFWS F_T
op_next:
        P_PUFWS F_T
        P_INCW
        P_POFWS F_T
        P_PUFWS F_SLOT
        P_PUCWC LAST_SLOT
        UNLESS  P_JLEWB, FE_TOO_MANY_OPEN
        P_PUFWS F_SLOT
        P_PUINW
        P_JZRWB op_free
        P_PUFWS F_SLOT
        P_PUCWB 6
        P_ADDW
        P_POFWS F_SLOT
        P_JUMPB op_next
op_free:
        P_PUFWS F_E                     ; the entry and the position
        P_PUCWB 0
        P_PURWB G_RW
        P_PUCWB 6
        P_JNEWB op_position
        P_ADDSP 0xFE
        P_CALL  length
        P_PUFWS F_CNT
op_position:
        P_PUFWS F_SLOT
        P_POINL
        P_PUFWS F_T                     ; the answer 00, handle
        P_POEWW ANSWER
        P_PUCWB 2
        P_PORWB G_RLEN
        P_EXIT

; 8A CloseFile, P2 the handle.
fs_close:
        P_CALL  slot
        P_PUCWB 0
        P_PUFWS F_SLOT
        P_POINW
        P_EXIT

; ---- P-code beyond the gap: behind the string code in OSHIGH ------------------------------

        .area   OSHIGH  (CODE)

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

; Positions count from 1, as in the programs: the byte offset plus 1.
; 8D FileLength, 8E GetFilepos: a 32-bit answer (the high word 0).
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
        P_POEWW ANSWER+2
        P_PUCWB 0
        P_POEWW ANSWER
        P_PUCWB 4
        P_PORWB G_RLEN
        P_EXIT

; 8F SetFilepos position (32-bit). A position beyond the end is kept; a write there fills the
; gap with zeroed blocks, a read fails.
fs_setpos:
        P_CALL  slot
        P_CALL  seek
        P_JUMPW save_position

; G_POS := the position in the first 4 bytes of the command data, less 1. The position is 1 to
; 0x4000, one past the longest data a file can hold (its length is 14 bits), else feSeekError;
; so no later position sum overflows.
seek:
        P_PURCB LC
        P_CVTCW
        P_PUCWB 4
        UNLESS  P_JGEWB, FE_SEEK_ERROR
        P_PUEWW DATA
        FAIL_NZ FE_SEEK_ERROR
        P_PUEWW DATA+2
        P_DUP   2
        P_PUCWB 0
        UNLESS  P_JGTWB, FE_SEEK_ERROR
        P_DUP   2
        P_PUCWW 0x4000
        UNLESS  P_JLEWB, FE_SEEK_ERROR
        P_PUCWB 1
        P_SUBW
        P_POFWS F_POS
        P_RETURN

; 90 EOF: -1 (16-bit) when the position is at or beyond the end, else 0.
fs_eof:
        P_CALL  slot
        P_CALL  length
        P_PUCWB 0
        P_PUFWS F_POS
        P_PUFWS F_CNT
        P_JLTWB eof_answer
        P_PUCWB 1
        P_SUBW
eof_answer:
        P_POEWW ANSWER
        P_PUCWB 2
        P_PORWB G_RLEN
        P_EXIT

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
        P_PURCB A_NLEN+1
        P_PUFWS F_NAME
        P_PUCCB 0xFF
        P_PUCWW SCRATCH2
        P_COPYS
        P_RETURN

; The parent of G_E := G_DIR, its name := the string that make_name made.
put_name:
        P_PURWB G_DIR
        P_PUEWW SCRATCH2
        P_PUFWS F_E
        P_PUCWB 2
        P_ADDW
        P_POINL
        P_PUCWB 0
        P_POEWW SCRATCH2
        P_RETURN

; 87 RenameFile: the length of the old name (1 byte), the old name, the new name. The entry
; takes the new name, and the directory of the new name as its parent. A new name that is
; taken: feFileAlreadyExists.
fs_rename:
        P_PUCWW DATA+1
        P_POFWS F_NAME
        P_PUECW DATA
        P_CVTCW
        P_POFWS F_NLEN
        P_PURCB LC                      ; the length of the new name
        P_CVTCW
        P_PUCWB 1
        P_SUBW
        P_PUFWS F_NLEN
        P_SUBW
        P_DUP   2
        P_POFWS F_SZ
        P_PUCWB 0
        UNLESS  P_JGEWB, FE_BAD_FILENAME
        P_CALL  name_dir
        P_CALL  find
        P_PUFWS F_E
        P_DUP   2
        P_POFWS F_POS
        FAIL_Z  FE_FILE_NOT_FOUND
        P_CALL  write_lock
        P_PUCWB 0
        P_POFWS F_E
        P_PUFWS F_NAME
        P_PUFWS F_NLEN
        P_ADDW
        P_POFWS F_NAME
        P_PUFWS F_SZ
        P_POFWS F_NLEN
        P_CALL  name_dir
        P_CALL  find
        P_PUFWS F_E
        FAIL_NZ FE_ALREADY_EXISTS
        P_CALL  make_name
        P_PUFWS F_POS
        P_DUP   2
        P_POFWS F_E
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
        P_PUCWB 2
        P_ADDW
        P_PUINW
        P_POFWS F_T                     ; the next block; a block is freed through the
        P_INCW                          ; scratch word, as a string whose length byte is
        P_POEWW SCRATCH                 ; the low byte of its header
        P_PUCWW SCRATCH
        P_FREES
        P_PUFWS F_T
        P_JUMPB fb_next
fb_done:
        P_PUFWS F_E
        P_PUCWB 15
        P_ADDW
        P_POINW                         ; the 0 that ended the chain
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

; 92 GetPos position (32-bit): as Get from that position.
fs_getat:
        P_CALL  slot
        P_CALL  seek
        P_JUMPB get_here

; 91 Get, 97 Read: Le bytes from the position; fewer left: feReadError.
fs_get:
        P_CALL  slot
get_here:
        P_PURCB LE
        P_CVTCW
        P_DUP   2
        P_POFWS F_NLEN
        P_PORWB G_RLEN
        P_CALL  length
        P_PUFWS F_POS
        P_PUFWS F_NLEN
        P_ADDW
        P_PUFWS F_CNT
        UNLESS  P_JLEWB, FE_READ_ERROR
        P_PUCWW ANSWER
        P_POFWS F_NAME
        P_CALL  transfer
        P_JUMPB save_position

; 94 PutPos position (32-bit), the bytes: as Put at that position.
fs_putat:
        P_CALL  slot
        P_CALL  seek
        P_PUCWW DATA+4
        P_POFWS F_NAME
        P_PURCB LC
        P_CVTCW
        P_PUCWB 4
        P_SUBW
        P_JUMPB put_here

; 93 Put, A2 PrintString: the data at the position; the length grows to the end of what was
; written.
fs_put:
        P_CALL  slot
        P_PUCWW DATA
        P_POFWS F_NAME
        P_PURCB LC
        P_CVTCW
put_here:
        P_POFWS F_NLEN
        P_CALL  write_lock
        P_PUCWB 1
        P_PORWB G_RW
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
        P_PUCWB 2
        P_ADDW
        P_POINW
        P_EXIT
