; More operations of the card file system (C0 18): the directories, and the check that keeps
; directories from being opened or erased as data files. ROM P-code in OSHIGH, run by the native
; entry of fs.S with the same work words (fsdefs.inc) and helpers; each routine takes its inputs
; from the command (through name_data) and the frame words, leaves G_RLEN answer bytes at ANSWER
; and ends with EXIT, or fails with ERROR 0x40 + the file error.
;
; Directories are entries with attribute 0x80 whose children name them as their parent. A path
; is the name of each directory from the root down, each behind a backslash; the root alone is a
; backslash.
#include "cardos/CardOsLayout.h"
#include "pcodeops.inc"

#include "cardos/os8051/fsdefs.inc"

        .module fsmore

        .area   OSHIGH  (CODE)

; The operations of P1 0x80-0x83; any other P1 that the table of fs.S leaves out is
; feNotImplemented.
fs_more::
        P_PURCB P1
        P_CVTCW
        P_PUCWC 0x80
        P_JEQWB fs_mkdir
        P_PURCB P1
        P_CVTCW
        P_PUCWC 0x81
        P_JEQWB fs_rmdir
        P_PURCB P1
        P_CVTCW
        P_PUCWC 0x82
        P_JEQWB fs_chdir
        P_PURCB P1
        P_CVTCW
        P_PUCWC 0x83
        P_JEQWB fs_curdir
        P_ERROR 0x40+FE_NOT_IMPLEMENTED

; ---- Directories ------------------------------------------------------------------------------

; 80 MkDir name: a new directory entry (11 bytes, attributes 0x80) in the directory of the name;
; a name in use: feFileAlreadyExists.
fs_mkdir:
        P_CALL  name_data
        P_CALL  find
        P_PUFWS F_E
        FAIL_NZ FE_ALREADY_EXISTS
        P_PUCWB 11
        P_POFWS F_SZ
        P_CALL  create
        P_PUCCB 0x80
        P_PUFWS F_E
        P_PUCWB 10
        P_ADDW
        P_POINC
        P_EXIT

; 81 RmDir name: an empty directory, not the current one, whose write lock is open, is unlinked
; and freed with its name. A directory that holds entries, or the current one: feAccessDenied.
fs_rmdir:
        P_CALL  named_dir
        P_PUFWS F_E                     ; entries whose parent it is: the count that the find
        P_PORWB G_DIR                   ; left at 0 goes below 0 with each of them
        P_PUCWB 0
        P_POFWS F_NLEN
        P_CALL  scan
        P_PUFWS F_CNT
        FAIL_NZ FE_ACCESS_DENIED
        P_CALL  named_dir               ; G_E and G_PREV again
        P_CALL  write_lock
        P_PUFWS F_E
        P_PURWB CWD
        UNLESS  P_JNEWB, FE_ACCESS_DENIED
        P_JUMPW er_unlink

; 82 ChDir name: the directory of that name becomes the current one; an empty name or a lone
; backslash keep the directory of the name (the current one, the root), ".." its parent (the
; root stays).
fs_chdir:
        P_CALL  name_data
        P_PUFWS F_NLEN
        P_JZRWB ch_here
        P_PUFWS F_NLEN
        P_PUCWB 2
        P_JNEWB ch_named
        P_PUFWS F_NAME
        P_PUINW
        P_PUCWW 0x2E2E
        P_JNEWB ch_named
        P_PURWB G_DIR                   ; "..": the parent, none for the root
        P_PUCWB 2
        P_ADDW
        P_PUINW
        P_DUP   2
        P_JNZWB ch_set
ch_here:
        P_PURWB G_DIR
ch_set:
        P_PORWB CWD
        P_EXIT
ch_named:
        P_CALL  named_dir
        P_PUFWS F_E
        P_JUMPB ch_set

; 83 CurDir: the path of the current directory. Built backwards from the end of the answer area
; (each name with a backslash in front of it, up to the root; the root alone is a backslash),
; then moved to its start; a path longer than a string (254 bytes) is feNameTooLong. G_NAME
; counts the bytes still free in front of what is built.
fs_curdir:
        P_PURWB CWD
        P_POFWS F_E
        P_PUCWC 254
        P_POFWS F_NAME
cd_up:
        P_PUCCB 0xFF                    ; the name (a dynamic-string word) and its length n
        P_PUFWS F_E
        P_PUCWB 4
        P_ADDW
        P_DUP   3
        P_LENS
        P_DUP   1                       ; G_NAME := G_NAME - n - 1, the place of the backslash
        P_CVTCW
        P_NOTW
        P_PUFWS F_NAME
        P_ADDW
        P_DUP   2
        P_POFWS F_NAME
        P_DUP   2
        P_PUCWB 0
        UNLESS  P_JGEWB, FE_NAME_TOO_LONG
        P_PUCWW ANSWER+1                ; the name behind it
        P_ADDW
        P_COPYS
        P_PUCCB 0x5C
        P_PUFWS F_NAME
        P_PUCWW ANSWER
        P_ADDW
        P_POINC
        P_PUFWS F_E                     ; on with the parent, up to the root (whose parent is 0)
        P_PUCWB 2
        P_ADDW
        P_PUINW
        P_DUP   2
        P_POFWS F_E
        P_JZRWB cd_done
        P_PUFWS F_E
        P_PUCWW ROOT
        P_JNEWB cd_up
cd_done:
        P_PUCWC 254
        P_PUFWS F_NAME
        P_SUBW
        P_PORWB G_RLEN
        P_PURCB G_RLEN+1
        P_PUFWS F_NAME
        P_PUCWW ANSWER
        P_ADDW
        P_PURCB G_RLEN+1
        P_PUCWW ANSWER
        P_COPYS
        P_EXIT

; ---- Helpers (CALL, RETURN) -------------------------------------------------------------------

; G_E := the entry named by the command data; feFileNotFound when there is none.
named:
        P_CALL  name_data
        P_CALL  find
        P_PUFWS F_E
        FAIL_Z  FE_FILE_NOT_FOUND
        P_RETURN

; As named, and the entry must be a directory (a data file is no directory: feFileNotFound).
; The attribute byte is read as the high byte of a word: negative for a directory (0x80).
named_dir:
        P_CALL  named
        P_PUFWS F_E
        P_PUCWB 10
        P_ADDW
        P_PUINW
        P_PUCWB 0
        UNLESS  P_JLTWB, FE_FILE_NOT_FOUND
        P_RETURN

; As named, and the entry must be a data file.
named_file::
        P_CALL  named
; Fails with feAccessDenied when G_E is a directory: its entry has no length and no data.
is_file::
        P_PUFWS F_E
        P_PUCWB 10
        P_ADDW
        P_PUINW
        P_PUCWB 0
        UNLESS  P_JGEWB, FE_ACCESS_DENIED
        P_RETURN
