; The text and typed file calls of card programs, in three build groups (fsdefs.inc):
; CARDOS_FS_TEXT_CHECKS the checks of the open mode, access and record length of program file
; calls, CARDOS_FS_TEXT_READ SYSTEM 0x95 to 0x9C (StartInput, EndInput, the typed reads and
; ReadLine), CARDOS_FS_TEXT_WRITE 0x9D to 0xA6 (the typed writes, the prints, SetColumn) and the
; C0 18 SetColumn; with CARDOS_FS_PROGRAM_MORE also LockFile, GetLocks and GetAttr of programs.
; ROM P-code run by the entries of fs.S, with its work words (fsdefs.inc) and helpers.
;
; Each part lies in an area named below; an image places the parts where it has room by
; defining these names (the defaults are the usual areas).
;
; A text write keeps the column of the file in its slot (byte 4, from 1; the open sets it to 1):
; behind the last line feed of the text, or the column plus the length of the text; SetColumn
; sets it and writes nothing, as the terminal does for a card file; a write after anything but a
; write starts at column 1 (a read sets it to 1). Byte 5 of the slot holds the open-mode byte of
; the file (bits 2-3 the access, 4-7 the mode). The input count (RAM, one
; signed byte) counts the items an input statement has read since StartInput; while an item is
; read it holds its complement, so an item that fails leaves it negative and the later items of
; the statement are skipped (their defaults stay); EndInput answers the count.
#include "cardos/CardOsLayout.h"
#include "pcodeops.inc"

#include "cardos/os8051/fsdefs.inc"

        .module fstext

; The areas of the parts: the table and the calls, the prints, SetColumn, the typed writes, the
; number prints, the file of a text write, the checks of the file calls, the access and mode of an open-mode byte, the
; checks of an open, the open-mode byte of an open, the input items, the native helpers, the
; check of the Single of WriteSingle and PrintSingle.
#ifndef TXT_CALLS
#define TXT_CALLS OSCODE
#endif
#ifndef TXT_PRINT
#define TXT_PRINT PCROM
#endif
#ifndef TXT_WRITE
#define TXT_WRITE OSHIGH
#endif
#ifndef TXT_WRITE2
#define TXT_WRITE2 OSHIGH
#endif
#ifndef TXT_WRITE3
#define TXT_WRITE3 OSHIGH
#endif
#ifndef TXT_WRITE4
#define TXT_WRITE4 OSHIGH
#endif
#ifndef TXT_CHECK
#define TXT_CHECK OSHIGH
#endif
#ifndef TXT_MODE
#define TXT_MODE OSHIGH
#endif
#ifndef TXT_OPEN
#define TXT_OPEN OSHIGH
#endif
#ifndef TXT_KEEP
#define TXT_KEEP PCROM
#endif
#ifndef TXT_KEEP2
#define TXT_KEEP2 TXT_KEEP
#endif
#ifndef TXT_ITEM
#define TXT_ITEM OSLOW
#endif
#ifndef TXT_NATIVE
#define TXT_NATIVE OSLOW
#endif
#ifndef TXT_REAL
#define TXT_REAL OSLOW
#endif

        .globl  put_here, p_name, p_slot, p_empty, pf_read, slot, pf_answer_var, text_item
        .globl  fs_readlong, fs_readsingle, fs_readline, pf_table, named, lk_named, fs_getattr
        .globl  sys_fail, skip1

#ifdef CARDOS_FS_CALL_TABLE

; ---- The table and the calls ------------------------------------------------------------------

        .area   TXT_CALLS  (CODE)

; The P-code of each SYSTEM number from 0x95, as for pf_table (0: not built: the reads without
; their groups). The input and print calls
; keep the file number below their other arguments (file (kept) at -9 behind nothing, -11 behind
; an Integer, -12 behind a String, -13 behind a Long).
#ifdef CARDOS_FS_TEXT_READ
#define PT_READ(r) r - pt_table
#else
#define PT_READ(r) 0
#endif
#if defined(CARDOS_FS_TYPED) && defined(CARDOS_FS_TEXT_READ)
#define PT_TYPED(r) r - pt_table
#else
#define PT_TYPED(r) 0
#endif
#if defined(CARDOS_FS_LINES) && defined(CARDOS_FS_TEXT_READ)
#define PT_LINES(r) r - pt_table
#else
#define PT_LINES(r) 0
#endif
#ifdef CARDOS_FS_TEXT_WRITE
#define PT_WRITE(r) r - pt_table
#else
#define PT_WRITE(r) 0
#endif
pt_table:
        .db     PT_READ(pt_startinput), PT_READ(pt_endinput)            ; 95-96
        .db     pt_read - pt_table                                      ; 97
        .db     PT_TYPED(pt_readlong), PT_TYPED(pt_readsingle)          ; 98-99
        .db     PT_TYPED(pt_readstring), PT_TYPED(pt_readblock)         ; 9A-9B
        .db     PT_LINES(pt_readline)                                   ; 9C
#if CALLS_END > 0x9D
        .db     PT_WRITE(pt_writelong), PT_WRITE(pt_writesingle)        ; 9D-9E
        .db     PT_WRITE(pt_writestring), PT_WRITE(pt_printlong)        ; 9F-A0
        .db     PT_WRITE(pt_printsingle), PT_WRITE(pt_printstring)      ; A1-A2
        .db     PT_WRITE(pt_printspaces), PT_WRITE(pt_printtab)         ; A3-A4
        .db     PT_WRITE(pt_setcolumn), PT_WRITE(pt_newline)            ; A5-A6
#endif
#ifdef CARDOS_FS_PROGRAM_MORE
        .db     pt_lockfile - pt_table, pt_getlocks - pt_table          ; A7-A8
        .db     pt_getattr - pt_table                                   ; A9
#endif
pt_table_end:
        .ifne   pt_table_end - pt_table - (CALLS_END - 0x95)
        .error  1                       ; the entry of fs.S takes the calls up to CALLS_END
        .endif

#ifdef CARDOS_FS_TEXT_READ
; 95 StartInput file (kept): the input count 0.
pt_startinput:
        .db     0
        P_PUCCB 0
        P_PORCB INCOUNT
        P_EXIT

; 96 EndInput file: the count of items read in place of the file number (the complement of a
; negative count: the items read before one failed), kept as the count.
pt_endinput:
        .db     0
        P_PURCB INCOUNT
        P_CVTCW
        P_DUP   2
        P_PUCWC 128
        P_JLTWB ei_done
        P_NOTW
        P_PUCWC 255
        P_ANDW
ei_done:
        P_DUP   2
        P_CVTWC
        P_PORCB INCOUNT
        P_EXIT

#endif

; 97 Read (reached through this table once it is on).
pt_read:
        .db     -7
        P_JUMPW pf_read+1

#if defined(CARDOS_FS_TYPED) && defined(CARDOS_FS_TEXT_READ)
; 98 ReadLong, 99 ReadSingle file (kept): the typed number (0 when it fails or is skipped).
pt_readlong:
        .db     4
        P_CALL  p_item_num
        P_JUMPW fs_readlong
pt_readsingle:
        .db     4
        P_CALL  p_item_num
        P_JUMPW fs_readsingle

; 9A ReadString file (kept), string variable: the typed string (emptied first).
pt_readstring:
        .db     -3
        P_CALL  p_empty
        P_CALL  p_item_12
        P_CALL  text_item
        P_JUMPW pf_answer_var

; 9B ReadBlock (a byte behind the call) file (kept), length (Byte), address: the typed string
; of that length into the memory (zeros first).
pt_readblock:
        .db     -3
        P_PUFWN -5                      ; the PC of the program past the byte
        P_INCW
        P_POFWN -5
        P_CALL  p_empty
        P_CALL  p_item_12
        P_PUFCB -10-F_LOW
        P_CVTCW
        P_CALL  text_item
        P_PUFWG G_RLEN
        UNLESS  P_JEQWB, FE_READ_ERROR
        P_JUMPW pf_answer_var
#endif

#if defined(CARDOS_FS_LINES) && defined(CARDOS_FS_TEXT_READ)
; 9C ReadLine file, string variable: the line (emptied first); G_DIR 1 sends the end of the
; operation to the variable.
pt_readline:
        .db     -5
        P_CALL  p_empty
        P_PUFWN -12
        P_POFWS F_H
        P_CALL  p_rd_text
        P_PUCWB 1
        P_POFWG G_DIR
        P_JUMPW fs_readline
#endif


#ifdef CARDOS_FS_PROGRAM_MORE
; A7 LockFile (the lock byte behind the call) two bytes, name: as C0 18 LockFile with the byte as
; its P2 and the two bytes as its data.
pt_lockfile:
        .db     -5
        P_PUFWN -5                      ; F_H := the byte behind the call, which the PC passes
        P_PUINC
        P_CVTCW
        P_POFWS F_H
        P_PUFWN -5
        P_INCW
        P_POFWN -5
        P_PUFWN -12
        P_POEWW DATA
        P_CALL  p_name
        P_CALL  named
        P_JUMPW lk_named

; A8 GetLocks name, address: the 7 bytes of GetLocks at the address (zeros first).
pt_getlocks:
        .db     -5
        P_ADDSP 3                       ; an empty string
        P_PUCCB 7
        P_PUFWN -9
        P_COPYS
        P_PUPSB -12-F_LOW
        P_PUCWC 254
        P_LEFTS
        P_POFWS F_NAME
        P_POFCB F_NLEN+1
        P_CALL  named
        P_PUCCB 5
        P_PUFWS F_E
        P_PUCWB 6
        P_ADDW
        P_PUCCB 7
        P_PUFWN -9
        P_COPYS
        P_EXIT

; A9 GetAttr name: the Integer attributes (0 when it fails).
pt_getattr:
        .db     -1
        P_CALL  p_name
        P_PUCWB 0
        P_POFWN -10
        P_JUMPW fs_getattr
#endif

#ifdef CARDOS_FS_TEXT_WRITE
; A2 PrintString file (kept), String: the text.
pt_printstring:
        .db     -3
        P_CALL  p_wr_12
        P_JUMPW p_text

; A6 PrintNewLine file (kept): a line feed.
pt_newline:
        .db     0
        P_CALL  p_wr_9
        P_PUCWB 1
        P_PUCWB 10
        P_JUMPW ps_char

; A0 PrintLong, A1 PrintSingle file (kept), Long or Single: the text (pn_kind; F_NLEN 1 for a
; Long, 0 for a Single).
pt_printlong:
        .db     -4
        P_PUCWB 1
        P_JUMPB pl_kind
pt_printsingle:
        .db     -4
        P_PUCWB 0
pl_kind:
        P_JUMPW pn_kind

; The calls whose P-code lies in the next areas.
pt_writelong:
        .db     -4
        P_JUMPW wl_body
pt_writestring:
        .db     -3
        P_JUMPW wstr_body
pt_printtab:
        .db     0
        P_JUMPW tab_body
pt_setcolumn:
        .db     -2
        P_JUMPW col_body

; 9E WriteSingle file (kept), Single: type 4 and its 4 bytes (wl_body: F_NLEN 5).
pt_writesingle:
        .db     -4
        P_PUCWB 5
        P_POFWS F_NLEN
        P_JUMPW wl_body

; A3 PrintSpaces file (kept), count: count spaces (limited to 0 to 255).
pt_printspaces:
        .db     -2
        P_PUFWN -11
        P_POFWS F_H
        P_CALL  p_wr_text
        P_PUFWN -9
        P_POFWS F_CNT
        P_CALL  p_limit
        P_PUCCB 0x20                    ; the 255th space, when there are 255
        P_POECW ANSWER+254
        P_PUFWS F_CNT
        P_JUMPW ps_fill
#endif

; Every call starts within a byte of the table (the last one, PrintSpaces, may run beyond it).
#ifdef CARDOS_FS_TEXT_WRITE
        .ifgt   pt_printspaces - pt_table - 255
#else
        .ifgt   . - pt_table - 255
#endif
        .error  1
        .endif

#endif

#ifdef CARDOS_FS_TEXT_WRITE

; ---- The prints ---------------------------------------------------------------------------------

        .area   TXT_PRINT  (CODE)

; A4 PrintTab file (kept): the spaces up to the next column 14 k + 1.
tab_body:
        P_CALL  p_wr_9
        P_PUCWB 14
        P_CALL  column
        P_PUFWS F_CNT
        P_PUCWB 13
        P_ADDW
        P_PUCWB 14
        P_MODW
        P_SUBW
; The count on the stack of spaces (ps_char: of the character on the stack) into ANSWER,
; written as text.
ps_fill:
        P_PUCWB 0x20
ps_char:
        P_POFWS F_T
        P_POFWS F_NLEN
        P_PUFWS F_NLEN
        P_PUFCB F_T+1                   ; that many characters into a fixed length of 0 to 254
        P_PUFWS F_NLEN                  ; (255 less 1: the length byte 255 marks a dynamic
        P_PUFWS F_NLEN                  ; string; PrintSpaces puts the 255th space behind them)
        P_PUCWC 255
        P_DIVW
        P_SUBW
        P_CVTWC
        P_PUCWW ANSWER
        P_POFWS F_NAME
        P_PUFWS F_NAME
        P_STRINGS
; Writes the text F_NAME, F_NLEN to the open file as Put does (nothing when it is empty). The
; column of the slot follows it, one more for each character and 1 behind a line feed: behind
; the last line feed of the text, else the column plus its length.
p_text:
        P_CALL  column
        P_PUFWS F_NAME
        P_POFWS F_T
pt_next:
        P_PUFWS F_T
        P_PUFWS F_NAME
        P_SUBW
        P_PUFWS F_NLEN
        P_JEQWB pt_end
        P_PUFWS F_T
        P_PUINC
        P_CVTCW
        P_PUCWB 10
        P_JNEWB pt_char
        P_PUCWB 0
        P_POFWS F_CNT
pt_char:
        P_PUFWS F_CNT
        P_INCW
        P_POFWS F_CNT
        P_PUFWS F_T
        P_INCW
        P_POFWS F_T
        P_JUMPB pt_next
; The column F_CNT into the slot; then the text, if any (SetColumn comes here with none). The slot
; keeps one byte: a column past 255 goes back by steps of 14, which keeps the tab stops.
pt_end:
        P_PUFWS F_CNT
        P_PUCWC 255
        P_JLEWB pt_keep
        P_PUFWS F_CNT
        P_PUCWB 14
        P_SUBW
        P_POFWS F_CNT
        P_JUMPB pt_end
pt_keep:
        P_PUFCB F_CNT+1
        P_PUFWS F_SLOT
        P_PUCWB 4
        P_ADDW
        P_POINC
        P_PUFWS F_NLEN
        P_JZRWB pt_none
        P_JUMPW put_here
pt_none:
        P_EXIT

; F_CNT := the column of the open file (from 1).
column:
        P_PUFWS F_SLOT
        P_PUCWB 4
        P_ADDW
        P_PUINC
        P_CVTCW
        P_POFWS F_CNT
        P_RETURN

; ---- SetColumn ----------------------------------------------------------------------------------

        .area   TXT_WRITE  (CODE)

; A5 SetColumn file (kept), column: the column of the file (limited to 1 to 255); nothing is
; written.
col_body:
        P_PUFWN -11
        P_POFWS F_H
        P_PUFAB -9-F_LOW
        P_POFWS F_NAME
; A5 SetColumn (C0 18), the column (16-bit): the column of the open file P2, limited to 1 to 255,
; with the checks of a write (the terminal has made them; a write, so that the next text of a
; program goes on from the column).
fs_setcolumn::
        P_CALL  p_wr_text
        P_PUFWS F_NAME
        P_PUINW
        P_POFWS F_CNT
        P_PUCWB 1
        P_POFWG G_RW
        P_CALL  p_limit
        P_PUCWB 0
        P_POFWS F_NLEN
        P_JUMPW pt_end

; F_CNT := the Integer F_CNT limited to G_RW to 255 (G_RW, 0 in a program call, is 0 for
; PrintSpaces and 1 for SetColumn; the write sets it to 1 again).
p_limit:
        P_PUFWS F_CNT
        P_PUFWG G_RW
        P_JGEWB li_low
        P_PUFWG G_RW
        P_POFWS F_CNT
li_low:
        P_PUFWS F_CNT
        P_PUCWC 255
        P_JLEWB li_high
        P_PUCWC 255
        P_POFWS F_CNT
li_high:
        P_RETURN

; ---- The typed writes ---------------------------------------------------------------------------

        .area   TXT_WRITE2  (CODE)

; 9D Write file (kept), Long: the shortest typed number (type 1 for 0 to 255, 2 for an Integer,
; else 3), big-endian; WriteSingle (F_NLEN 5) type 4 and the Single. The value goes into ANSWER
; + 1 to + 4.
wl_body:
        P_CALL  p_wr_13
        P_PUFAB -11-F_LOW
        P_PUINL
        P_POELW ANSWER+1
        P_PUFWS F_NLEN
        P_JZRWB wl_long
        P_PUCCB 4
        P_JUMPB wl_tag
wl_long:
        P_PUCWB 2                       ; the bytes written: 2 for a byte
        P_PUEWW ANSWER+1                ; an Integer: the high half 0, or -1 when the low half
        P_PUEWW ANSWER+3                ; is negative
        P_PUCWB 0
        P_JGEWB wl_high
        P_NOTW                          ; (no INCW: the high half 0x7FFF would overflow)
wl_high:
        P_JNZWB wl_five
        P_PUEWW ANSWER+2                ; an Integer from 0 to 255: its high byte 0
        P_JZRWB wl_put
        P_INCW                          ; 3 for another Integer
        P_JUMPB wl_put
wl_five:
        P_INCW                          ; 5 for a Long
        P_INCW
        P_INCW
wl_put:
        P_POFWS F_NLEN                  ; type 1, 2, 3 for 2, 3, 5 bytes ((n + 1) / 2)
        P_PUFWS F_NLEN
        P_INCW
        P_PUCWB 2
        P_DIVW
        P_CVTWC
; The type byte on the stack in front of the last F_NLEN - 1 of the 5 bytes at ANSWER, written.
wl_tag:
        P_PUCWW ANSWER+5
        P_PUFWS F_NLEN
        P_SUBW
        P_POFWS F_NAME
        P_PUFWS F_NAME
        P_POINC
        P_JUMPW put_here

; 9F WriteString file (kept), String: type 5, its length byte and the text (a card string has
; at most 254 bytes).
wstr_body:
        P_CALL  p_wr_12
        P_PUFCB F_NLEN+1
        P_PUFWS F_NAME
        P_PUFCB F_NLEN+1
        P_PUCWW ANSWER+2
        P_COPYS
        P_PUCCB 5                       ; type 5 and the length in front of it
        P_PUFCB F_NLEN+1
        P_PUCWW ANSWER
        P_POFWS F_NAME
        P_PUFWS F_NAME
        P_POINW
        P_PUFWS F_NLEN
        P_INCW
        P_INCW
        P_POFWS F_NLEN
        P_JUMPW put_here

; ---- The number prints ------------------------------------------------------------------------

        .area   TXT_WRITE3  (CODE)

; A0 PrintLong, A1 PrintSingle file (kept), Long or Single: the text of STRL$ ("%ld") or of
; STRR$ and a space, with a space in front unless it starts with "-". The text (at most 13
; characters) goes into 14 bytes at ANSWER + 1, zeros behind it, which RTRIM$ leaves out.
pn_kind:
        P_POFWS F_NLEN
        P_CALL  p_wr_13
        P_PUFAB -11-F_LOW
        P_PUINL
        P_PUCCB 14
        P_PUCWW ANSWER+1
        P_PUFWS F_NLEN
        P_JZRWB pn_single
        P_STRLS
        P_JUMPB pn_text
pn_single:
        P_STRRS
pn_text:
        P_PUCWW 0x2020                  ; the spaces in front of the text and behind it
        P_POECW ANSWER
        P_PUCCB 15
        P_PUCWW ANSWER
        P_RTRIMS
        P_POFWS F_NAME
        P_POFCB F_NLEN+1
        P_PUFWS F_NAME
        P_PUFWS F_NLEN
        P_ADDW
        P_POINC
        P_PUFWS F_NLEN
        P_INCW
        P_POFWS F_NLEN
        P_PUECW ANSWER+1                ; no space in front of a "-"
        P_CVTCW
        P_PUCWB 0x2D
        P_JNEWB pn_out
        P_CALL  skip1
pn_out:
        P_JUMPW p_text

; ---- The checks of a text write ----------------------------------------------------------------

        .area   TXT_WRITE4  (CODE)

; The file at -9 (p_wr_9), -12 (p_wr_12: and the String at -10 as F_NAME, F_NLEN) or -13 (p_wr_13)
; for writing text.
p_wr_9:
        P_PUFWN -9
        P_JUMPB pw_file
p_wr_12:
        P_CALL  p_name
        P_PUFWN -12
        P_JUMPB pw_file
p_wr_13:
        P_PUFWN -13
pw_file:
        P_POFWS F_H
; A text write: the checks of p_use.
p_wr_text:
        P_PUCWB 0x11                    ; the access it refuses, + 16 for a text call
        P_JUMPW p_use

#endif

#ifdef CARDOS_FS_TEXT_CHECKS

        .area   TXT_CHECK  (CODE)

; The file number F_H checked (p_slot), its slot found, and the access and mode that the call
; needs: a reading call on a file opened for writing only, or a writing call on one opened for
; reading only, is feInvalidAccess; a text call (Input, Output, Append) on a Binary or Random
; file, or a record call on a text file, is feInvalidMode.
#ifdef CARDOS_FS_TEXT_WRITE
; A read puts the column of the file back to 1: a write after anything but a write starts at
; column 1, as on the terminal.
p_rd_text::
        P_PUCWB 0x12
        P_JUMPB p_read
p_rd_rec::
        P_PUCWB 0x02
p_read:
        P_POFWS F_T
        P_CALL  p_use_t
        P_PUCCB 1
        P_PUFWS F_SLOT
        P_PUCWB 4
        P_ADDW
        P_POINC
        P_RETURN
p_wr_rec::
        P_PUCWB 0x01
#else
p_rd_text::
        P_PUCWB 0x12
        P_JUMPB p_use
p_wr_rec::
        P_PUCWB 0x01
        P_JUMPB p_use
p_rd_rec::
        P_PUCWB 0x02
#endif
p_use::
        P_POFWS F_T
p_use_t:
        P_CALL  p_slot
        P_PUFWS F_SLOT                  ; G_CNT := the open-mode byte
        P_PUCWB 5
        P_ADDW
        P_PUINC
        P_CVTCW
        P_POFWS F_CNT
        P_CALL  access
        P_PUFWG G_DIR
        P_PUFWS F_T
        P_PUCWB 15
        P_ANDW
        UNLESS  P_JNEWB, FE_INVALID_ACCESS
        P_PUFWS F_T
        P_PUCWB 16
        P_DIVW
        P_CALL  text_mode
        P_PUFWG G_PREV                  ; a text file needs a text call (1), another a record
        P_JZRWB pu_mode                 ; call (0)
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
pu_mode:
        FAIL_NZ FE_INVALID_MODE
        P_RETURN

        .area   TXT_MODE  (CODE)

; G_DIR := the access of the open-mode byte F_CNT (bits 2-3).
access:
        P_PUFWS F_CNT
        P_PUCWB 4
        P_DIVW
        P_PUCWB 3
        P_ANDW
        P_POFWG G_DIR
        P_RETURN

; G_PREV := 0 for the mode of the open-mode byte F_CNT Binary (2) or Random (5), else a text
; mode (the mode + 1 modulo 3).
text_mode:
        P_PUFWS F_CNT
        P_PUCWB 16
        P_DIVW
        P_INCW
        P_PUCWB 3
        P_MODW
        P_POFWG G_PREV
        P_RETURN

        .area   TXT_OPEN  (CODE)

; The open-mode byte (F_POS, its mode G_RW) and record length (F_NLEN) of an open of a program:
; a mode byte of 0x70 or more or a mode other than 2 to 6 is feInvalidMode; an access the mode
; does not allow (Binary and Random 1 to 3, Input 1, Output 2, Append 2 or 3) feInvalidAccess;
; a Random file needs a record length of 1 (else feBadParameter) to 254 (else feRecordTooLong).
p_open_check::
        P_PUFWG G_RW
        P_PUCWB 2
        P_JLTWB oc_mode
        P_PUFWG G_RW
        P_PUCWB 6
        P_JGTWB oc_mode
        P_PUFWS F_POS
        P_POFWS F_CNT
        P_CALL  access
        P_PUFWG G_DIR
        P_JZRWB oc_access
        P_CALL  text_mode
        P_PUFWG G_PREV
        P_JZRWB oc_record
        P_PUFWG G_RW                    ; Append: 2 or 3
        P_PUCWB 6
        P_JNEWB oc_text
        P_PUFWG G_DIR
        P_PUCWB 2
        P_JGEWB oc_done
oc_access:
        P_ERROR 0x40+FE_INVALID_ACCESS
oc_text:
        P_PUFWG G_RW                    ; Input 1, Output 2
        P_PUCWB 2
        P_SUBW
        P_PUFWG G_DIR
        UNLESS  P_JEQWB, FE_INVALID_ACCESS
        P_RETURN
oc_record:
        P_PUFWG G_RW
        P_PUCWB 5
        P_JNEWB oc_done
        P_PUFWS F_NLEN
        P_PUFWS F_NLEN
        P_PUCWB 0
        UNLESS  P_JGTWB, FE_BAD_PARAMETER
        P_PUCWC 254
        UNLESS  P_JLEWB, FE_RECORD_TOO_LONG
oc_done:
        P_RETURN
oc_mode:
        P_ERROR 0x40+FE_INVALID_MODE

        .area   TXT_KEEP  (CODE)

; The open-mode byte of an open: F_POS := the byte, G_RW := its mode. The open of a program jumps
; to p_keep_len with the byte on its stack (F_NLEN := the record length at -12 too); the C0 18
; open calls p_keep_mode for the byte F_H.
p_keep_len::
        P_PUFWN -12
        P_POFWS F_NLEN
        P_JUMPB pk_byte
p_keep_mode::
        P_PUFWS F_H
pk_byte:
        P_POFWS F_POS
        P_PUFWS F_POS
        P_PUCWC 16
        P_DIVW
        P_POFWG G_RW
        P_RETURN

        .area   TXT_KEEP2  (CODE)
; Column 1 and the open-mode byte F_POS into the slot of an open.
p_slot_mode::
        P_PUCCB 1
        P_PUFCB F_POS+1
        P_PUFWS F_SLOT
        P_PUCWB 4
        P_ADDW
        P_POINW
        P_RETURN

#endif

#if defined(CARDOS_FS_TYPED) && defined(CARDOS_FS_TEXT_READ)

        .area   TXT_ITEM  (CODE)

; An input item of a number: its default 0 (its low half lies in the header, cleared when the
; call fails), the file at -9; p_item_12 the file at -12. Then, as an input item, the item is
; skipped while an earlier one of the statement failed (the count negative): the call ends with
; its default; else the count becomes its complement until the item is read (the end of the call
; adds the 1) and the file is checked for reading text.
p_item_num:
        P_PUCWB 0
        P_POFWN -7
        P_PUFWN -9
        P_POFWS F_H
        P_PUCWB 1
        P_POFWS F_T
        P_JUMPB p_item
p_item_12:
        P_PUFWN -12
        P_POFWS F_H
p_item:
        P_PURCB INCOUNT
        P_CVTCW
        P_PUCWC 127
        P_JGTWB pi_skip
        P_PURCB INCOUNT
        P_CVTCW
        P_NOTW
        P_CVTWC
        P_PORCB INCOUNT
        P_PURCB FLAGS
        P_CVTCW
        P_PUCWC CARDOS_OS_RUN_INPUT_ITEM
        P_ORW
        P_CVTWC
        P_PORCB FLAGS
        P_JUMPW p_rd_text
pi_skip:
        P_ADDSP 0xFE                    ; no return: the call ends here
        P_PUFWS F_T
        P_JZRWB pi_done
        P_PUCWB 0
        P_CVTWL
pi_done:
        P_EXIT
#endif

#ifdef CARDOS_FS_CALL_TABLE

; ---- Native helpers of the entries of fs.S -------------------------------------------------------

        .area   TXT_NATIVE  (CODE)

; DPTR := the table of the call A (from 0x84; below CALLS): pf_table up to 0x94, pt_table from
; 0x95 (A less 0x11). WriteSingle and PrintSingle take their Single as every Single instruction
; does, before the file is looked at: infinity or not-a-number fails the program with
; pcInvalidReal, not the call with a file error.
PC_INVALID_REAL = 9
pt_select::
        mov     dptr,#pf_table
        cjne    a,#(0x95 - 0x84),00001$
00001$:
        jc      00002$
        add     a,#(0x84 - 0x95)
        mov     dptr,#pt_table
#ifdef CARDOS_FS_TEXT_WRITE
        ljmp    pt_real
#endif
00002$:
        ret
#endif

#ifdef CARDOS_FS_TEXT_READ

; The end of a file call that read an input item: the item counted (the count is its complement
; while the item is read; the count + 1).
fc_counted::
        mov     a,FLAGS
        anl     a,#(CARDOS_OS_RUN_FAILED | CARDOS_OS_RUN_INPUT_ITEM)
        cjne    a,#CARDOS_OS_RUN_INPUT_ITEM,00001$
        mov     r0,#INCOUNT
        mov     a,@r0
        cpl     a
        inc     a
        mov     @r0,a
00001$:
        ret

; A failed file call: the bytes from R4 (the start of the header) up to the SP of the program
; after the call zeroed, the default result of a call that reaches into the header (the 0 of
; ReadLong and ReadSingle).
fc_zero::
        mov     a,r4
        mov     r1,a
00001$:
        mov     a,r1
        cjne    a,PSP,00002$
00002$:
        jnc     00003$
        mov     @r1,#0
        inc     r1
        sjmp    00001$
00003$:
        ret

#endif

#ifdef CARDOS_FS_TEXT_WRITE

        .area   TXT_REAL  (CODE)

; The Single of WriteSingle (A 0x9E - 0x95) and PrintSingle (0xA1 - 0x95) checked (pt_select);
; A kept.
pt_real:
        cjne    a,#(0x9E - 0x95),00003$
        sjmp    00004$
00003$:
        cjne    a,#(0xA1 - 0x95),00002$
00004$:
        mov     r1,a
        mov     r0,PSP                  ; the Single on top of the stack of the program
        dec     r0
        dec     r0
        dec     r0
        mov     a,@r0                   ; its exponent: the low 7 bits of its first byte and
        rlc     a                       ; the top bit of its second
        dec     r0
        mov     a,@r0
        rlc     a
        inc     a
        jnz     00005$                  ; not all ones
        mov     a,#PC_INVALID_REAL
        ljmp    sys_fail
00005$:
        mov     a,r1
00002$:
        ret

#endif
