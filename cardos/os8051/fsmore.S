; More operations of the card file system (C0 18): the check that keeps directories from being
; opened or erased as data files, and groups that each build option turns on alone (the table of
; fs.S answers feNotImplemented for a group that is not built): CARDOS_FS_DIRS the directories
; (MkDir, RmDir, ChDir, CurDir) and GetAttr, CARDOS_FS_TYPED the typed reads, CARDOS_FS_LINES
; ReadLine, CARDOS_FS_LOCKS LockFile and GetLocks. ROM P-code in OSCODE, run by the native entry
; of fs.S with the same work words (fsdefs.inc) and helpers; each routine takes its inputs from
; the frame words (the name through name_dir), leaves G_RLEN answer bytes at ANSWER and ends with
; EXIT, or fails with ERROR 0x40 + the file error.
;
; Directories are entries with attribute 0x80 whose children name them as their parent. A path
; is the name of each directory from the root down, each behind a backslash; the root alone is a
; backslash.
#include "cardos/CardOsLayout.h"
#include "pcodeops.inc"

#include "cardos/os8051/fsdefs.inc"

        .module fsmore

        .area   OSCODE  (CODE)

#ifdef CARDOS_FS_LOCKS

; ---- Locks (where there is room: the new pair of LockFile in OSLOW, GetLocks in PCROM) ----------

; A7 LockFile, P2 the lock byte: bit 2 the read lock, bit 3 the write lock (neither bit: both);
; bit 4 unlocks (FF 00), else bits 0-1 count the keys in the two data bytes k1 k2 (the name behind
; them): 0 locked against every access (FF 01), 1 the key k1 (k1 k1), 2 the keys k1 k2 as sent,
; 3 feBadParameter. A change needs the write lock open.
fs_lockfile::
        P_CALL  named_data2
lk_named::
        P_CALL  lock_pair
; The pair into the read lock (+6) unless bit 3 alone, into the write lock (+8) unless bit 2
; alone; nothing is left on the stack (the call of a program answers nothing).
        P_PUFWS F_H
        P_PUCWB 0x0C
        P_ANDW
        P_POFWS F_T
        P_PUFWS F_T
        P_PUCWB 8
        P_JEQWB lk_write
        P_PUFWS F_POS
        P_PUFWS F_E
        P_PUCWB 6
        P_ADDW
        P_POINW
        P_PUFWS F_T
        P_PUCWB 4
        P_JEQWB lk_done
lk_write:
        P_PUFWS F_POS
        P_PUFWS F_E
        P_PUCWB 8
        P_ADDW
        P_POINW
lk_done:
        P_EXIT

        .area   OSLOW   (CODE)

; F_POS := the new lock pair of LockFile by the bits of F_H, the keys from the data; fails with
; feAccessDenied unless the write lock of F_E is open.
lock_pair:
        P_CALL  write_lock
        P_PUFWS F_H
        P_PUCWB 0x13
        P_ANDW
        P_POFWS F_T
        P_PUCWW 0xFF00                  ; unlocked
        P_PUFWS F_T
        P_PUCWB 15
        P_JGTWB lp_done
        P_INCW                          ; locked, no key
        P_PUFWS F_T
        P_JZRWB lp_done
        P_ADDSP 0xFE
        P_PUEWW DATA                    ; k1 k2
        P_PUFWS F_T
        P_PUCWB 2
        P_JEQWB lp_done
        P_PUFWS F_T
        P_PUCWB 1
        UNLESS  P_JEQWB, FE_BAD_PARAMETER
        P_ADDSP 0xFF                    ; k1 k1: the top byte of the word is k1
        P_DUP   1
lp_done:
        P_POFWS F_POS
        P_RETURN

        .area   PCROM   (CODE)

; A8 GetLocks name: 7 bytes, the read lock and the write lock (key byte, lock byte each), the
; attribute byte and two zero bytes.
fs_getlocks::
        P_CALL  named
        P_PUCCB 5
        P_PUFWS F_E
        P_PUCWB 6
        P_ADDW
        P_PUCCB 7                       ; zeros behind the 5 bytes
        P_PUCWW ANSWER
        P_COPYS
        P_PUCWB 7
        P_POFWG G_RLEN
        P_EXIT

        .area   OSCODE  (CODE)
#endif

#ifdef CARDOS_FS_DIRS

; A9 GetAttr name: the attributes as a terminal file system gives them (16-bit): 0x10 a
; directory, 0x20 a data file, plus 0x01 (read-only) when the write lock is not open (lock_state).
fs_getattr::
        P_CALL  named
        P_PUCWB 0x20
        P_PUFWS F_E
        P_PUCWB 10
        P_ADDW
        P_PUINC
        P_CVTCW
        P_PUCWC 0x80
        P_ANDW
        P_PUCWB 8
        P_DIVW
        P_SUBW
        P_PUCWB 8
        P_CALL  lock_state
        P_JZRWB ga_answer
        P_PUCWB 1
        P_ORW
ga_answer:
        P_JUMPW eof_answer


; ---- Directories ------------------------------------------------------------------------------

; 80 MkDir name: a new directory entry (11 bytes, attributes 0x80) in the directory of the name;
; a name in use: feFileAlreadyExists.
fs_mkdir::
        P_CALL  name_dir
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
fs_rmdir::
        P_CALL  named_dir
        P_CALL  write_lock
        P_PUFWS F_E                     ; the entry and the one before it kept across the scan
        P_POFWS F_T
        P_PUFWS F_T
        P_PURWB CWD
        P_JEQWB rm_denied
        P_PUFWG G_PREV
        P_POFWS F_POS
        P_PUFWS F_T                     ; entries whose parent it is: the count that the find
        P_POFWG G_DIR                   ; left at 0 goes below 0 with each of them
        P_PUCWB 0
        P_POFWS F_NLEN
        P_CALL  scan
        P_PUFWS F_CNT
        P_JNZWB rm_denied
        P_PUFWS F_T
        P_POFWS F_E
        P_PUFWS F_POS
        P_POFWG G_PREV
        P_JUMPW er_unlink
rm_denied:
        P_ERROR 0x40+FE_ACCESS_DENIED

; 82 ChDir name: the directory of that name becomes the current one; an empty name or a lone
; backslash keep the directory of the name (the current one, the root), ".." its parent (the
; root stays).
fs_chdir::
        P_CALL  name_dir
        P_PUFWS F_NLEN
        P_JZRWB ch_here
        P_PUFWS F_NLEN
        P_PUCWB 2
        P_JNEWB ch_named
        P_PUFWS F_NAME
        P_PUINW
        P_PUCWW 0x2E2E
        P_JNEWB ch_named
        P_PUFWG G_DIR                   ; "..": the parent, none for the root
        P_INCW
        P_INCW
        P_PUINW
        P_DUP   2
        P_JNZWB ch_set
ch_here:
        P_PUFWG G_DIR
ch_set:
        P_PORWB CWD
        P_EXIT
ch_named:
        P_CALL  named_dir
        P_PUFWS F_E
        P_JUMPB ch_set

; 83 CurDir: the path of the current directory. Built backwards from the end of the answer area
; (each name with a backslash in front of it, up to the root; the root alone is a backslash),
; then moved to its start, or into the string variable of the CurDir of a program (G_RW 1); a path
; longer than a string (254 bytes) is feNameTooLong. G_NAME is where the part built so far
; starts.
fs_curdir::
        P_PURWB CWD
        P_POFWS F_E
        P_PUCWW ANSWER+254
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
        P_POFWS F_NAME
        P_PUFWS F_NAME
        P_PUFWS F_NAME
        P_PUCWW ANSWER
        UNLESS  P_JGEWB, FE_NAME_TOO_LONG
        P_INCW                          ; the name behind it
        P_COPYS
        P_PUCCB 0x5C
        P_PUFWS F_NAME
        P_POINC
        P_PUFWS F_E                     ; on with the parent, up to the root (whose parent is 0)
        P_INCW
        P_INCW
        P_PUINW
        P_POFWS F_E
        P_PUFWS F_E
        P_JZRWB cd_done
        P_PUFWS F_E
        P_PUCWW ROOT
        P_JNEWB cd_up
cd_done:
        P_PUCWW ANSWER+254
        P_PUFWS F_NAME
        P_SUBW
        P_POFWG G_RLEN
        P_PUFCB G_RLEN+1
        P_PUFWS F_NAME
        P_PUFWG G_RW
        P_JNZWB cd_program
        P_PUFCB G_RLEN+1
        P_PUCWW ANSWER
        P_COPYS
        P_EXIT
cd_program:
        P_PUPSB -10-F_LOW
        P_COPYS
        P_EXIT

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

#endif

; ---- Helpers (CALL, RETURN) -------------------------------------------------------------------

#ifdef CARDOS_FS_LOCKS
; As named, the name from the third byte of the data on.
named_data2:
        P_CALL  skip1
        P_CALL  skip1
#endif
; F_E := the entry named by F_NAME, F_NLEN; feFileNotFound when there is none.
named::
        P_CALL  name_dir
        P_CALL  find
        P_PUFWS F_E
        FAIL_Z  FE_FILE_NOT_FOUND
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

#ifdef CARDOS_FS_TYPED

; ---- Typed values ----------------------------------------------------------------------------

; G_DIR := the byte at the position of the open file (the position moves past it).
type_byte:
        P_PUCWB 1
        P_POFWS F_NLEN
        P_PUFAB G_DIR+1
        P_POFWS F_NAME
        P_JUMPW readn

; Typed values, as the terminal writes them: a type byte, then big-endian 1 unsigned byte,
; 2 an Integer, 3 a Long, 4 a Single, 5 a length byte and the text, 6 a length word and the
; text. A read that fails leaves the position where it was.

; The typed number at the position of the open file P2 (types 1 to 4) as a Long in the 4 answer
; bytes (for type 4 the bits of the Single); G_DIR its type. Another type or too few bytes:
; feReadError.
number:
        P_CALL  slot
        P_CALL  type_byte
        P_PUFWG G_DIR
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
        P_PUCWB 0xFC
        P_ANDW
        FAIL_NZ FE_READ_ERROR
        P_PUCWB 0                       ; the value right-aligned in 4 answer bytes
        P_POEWW ANSWER+2
        P_PUCWW ANSWER+4
        P_PUFWG G_DIR                   ; 1, 2, 4 or 4 bytes
        P_PUFWG G_DIR
        P_PUCWB 3
        P_JLTWB nb_size
        P_ADDSP 0xFE
        P_PUCWB 4
nb_size:
        P_POFWS F_NLEN
        P_PUFWS F_NLEN
        P_SUBW
        P_POFWS F_NAME
        P_CALL  readn
        P_PUFWG G_DIR
        P_PUCWB 3
        P_JGEWB nb_long
        P_PUEWW ANSWER+2
        P_CVTWL
        P_POELW ANSWER
nb_long:
        P_RETURN

; 98 ReadLong: the typed number as a Long; a Single loses its fraction (toward zero), one beyond
; the Long range is feReadError.
fs_readlong::
        P_CALL  number
        P_PUFWG G_DIR
        P_PUCWB 4
        P_JNEWB rl_answer
        P_PUELW ANSWER                  ; the Single x
        P_POFLS F_NAME
        P_PUFLS F_NAME
        P_ABSR
        P_DUP   4
        P_POFLS F_T                     ; |x|
        P_DUP   4
        P_PUCWW 0x4F00                  ; 2^31 as a Single, compared as bits
        P_PUCWB 0
        P_COMPL
        UNLESS  P_JLTWB, FE_READ_ERROR
        P_CVTRL                         ; rounded; one less when that went up
        P_DUP   4
        P_CVTLR
        P_PUFLS F_T
        P_COMPR
        P_JLEWB rl_sign
        P_PUCWB 1
        P_CVTWL
        P_SUBL
rl_sign:
        P_PUFWS F_NAME
        P_PUCWB 0
        P_JGEWB rl_sign_done
        P_NEGL
rl_sign_done:
        P_POELW ANSWER
rl_answer:
        P_PUCWB 4
        P_POFWG G_RLEN
#ifdef CARDOS_FS_TEXT_READ
        P_PUELW ANSWER                  ; also on the stack: the result of the call of a program
#endif
        P_JUMPW save_position

; 99 ReadSingle: the typed number as a Single.
fs_readsingle::
        P_CALL  number
        P_PUFWG G_DIR
        P_PUCWB 4
        P_JEQWB rl_answer
        P_PUELW ANSWER
        P_CVTLR
        P_JUMPB rl_sign_done

; The typed string at the position of the open file P2 (types 5 and 6) as the answer; another
; type or too few bytes: feReadError; a text longer than an answer holds (255 bytes):
; feRecordTooLong.
text_item::
        P_CALL  slot
        P_CALL  type_byte
        P_PUFWG G_DIR
        P_PUCWB 5
        P_SUBW
        P_PUCWB 0xFE
        P_ANDW
        FAIL_NZ FE_READ_ERROR
        P_PUFAB G_DIR+2                 ; its length: 1 or 2 bytes into G_DIR
        P_PUFWG G_DIR
        P_PUCWB 4
        P_SUBW
        P_POFWS F_NLEN
        P_PUFWS F_NLEN
        P_SUBW
        P_POFWS F_NAME
        P_CALL  readn
        P_PUFWG G_DIR
        P_PUCWC 255
        UNLESS  P_JLEWB, FE_RECORD_TOO_LONG
        P_PUFWG G_DIR
        P_POFWS F_NLEN
        P_PUFWS F_NLEN
        P_POFWG G_RLEN
        P_PUCWW ANSWER
        P_POFWS F_NAME
        P_JUMPW readn

; 9A ReadString: the typed string.
fs_readstring::
        P_CALL  text_item
        P_JUMPW save_position

; 9B ReadBlock: the typed string, whose length must be Le (else feReadError). Le is taken
; first: reading the item uses G_PREV as its place in the block.
fs_readblock::
        P_PUFCB G_PREV+1
        P_CVTCW
        P_CALL  text_item
        P_PUFWG G_RLEN
        UNLESS  P_JEQWB, FE_READ_ERROR
        P_JUMPW save_position

#endif

#ifdef CARDOS_FS_LINES

; 9C ReadLine: the bytes from the position up to the next line feed or the end of the file (at
; most 255 of them), without the carriage returns and line feeds at their end; the position
; moves past the line feed. Nothing left: feReadError.
fs_readline::
        P_CALL  slot
        P_CALL  length
        P_PUFWS F_CNT                   ; G_NLEN := min(bytes left, 255)
        P_PUFWS F_POS
        P_SUBW
        P_POFWS F_NLEN
        P_PUFWS F_NLEN
        P_PUCWB 0
        UNLESS  P_JGTWB, FE_READ_ERROR
        P_PUFWS F_NLEN
        P_PUCWC 255
        P_JLEWB ln_read
        P_PUCWC 255
        P_POFWS F_NLEN
ln_read:
        P_PUCWW ANSWER
        P_POFWS F_NAME
        P_CALL  transfer                ; G_NAME: the end of what was read
        P_PUCWW ANSWER
        P_POFWS F_T
ln_scan:
        P_PUFWS F_T                     ; G_T: past the line feed, or the end
        P_PUFWS F_NAME
        P_JEQWB ln_end
        P_PUFWS F_T
        P_PUFWS F_T
        P_INCW
        P_POFWS F_T
        P_PUINC
        P_CVTCW
        P_PUCWB 10
        P_JNEWB ln_scan
ln_end:
        P_PUFWS F_POS                   ; the position: past G_T (the bytes behind it unread)
        P_PUFWS F_NAME
        P_PUFWS F_T
        P_SUBW
        P_SUBW
        P_POFWS F_POS
ln_trim:
        P_PUFWS F_T                     ; G_RLEN := up to the last byte that is no CR or LF
        P_PUCWW ANSWER
        P_SUBW
        P_POFWG G_RLEN
        P_PUFWG G_RLEN
        P_JZRWB ln_done
        P_PUFWS F_T
        P_NEGW                          ; less 1: not (0 - x)
        P_NOTW
        P_POFWS F_T
        P_PUFWS F_T
        P_PUINC
        P_CVTCW
        P_DUP   2
        P_PUCWB 10
        P_JEQWB ln_drop
        P_PUCWB 13
        P_JEQWB ln_trim
        P_JUMPB ln_done
ln_drop:
        P_ADDSP 0xFE
        P_JUMPB ln_trim
ln_done:
#ifdef CARDOS_FS_TEXT_READ
        P_PUFWG G_DIR                   ; ReadLine of a program: into its variable
        P_JZRWB ln_answer
        P_JUMPW pf_answer_var
ln_answer:
#endif
        P_JUMPW save_position

#endif

