; Card program commands: dispatch through the command table of the program (or its default
; command), the parameter area at the P-code stack base, the first run of the RAM start-up code
; and the main program, the error handler, and P-code errors as status words.
;
; The hardware stack: program_command keeps the command table entry pushed (2 bytes) while the
; start-up runs and the way in of the string parameter need it, and calls run, which calls run_at,
; which jumps on to pcode_run (the run returns to the caller of run_at).
#include "cardos/CardOsLayout.h"

#define PCH         CARDOS_OS_REG_PC
#define PCL         (CARDOS_OS_REG_PC + 1)
#define PFP         CARDOS_OS_REG_FP
#define PSP         CARDOS_OS_REG_SP
#define GUARD       CARDOS_OS_STACK_GUARD
#define EEEND       CARDOS_OS_EEPROM_END_HIGH
#define CMD_PARAM   CARDOS_OS_CMD_PARAM
#define RUN_FLAGS   CARDOS_OS_RUN_FLAGS
#define ERRCODE     CARDOS_OS_SV_PCODEERROR
#define RESPLENGTH  CARDOS_OS_SV_RESPONSELENGTH
#define SW1         CARDOS_OS_SV_SW1
#define SW2         CARDOS_OS_SV_SW2
#define CLA         CARDOS_OS_SV_CLA
#define INS         CARDOS_OS_SV_INS
#define LC          CARDOS_OS_SV_LC
#define CMD_FLAGS   CARDOS_OS_CMD_FLAGS
#define RESP_LEN    CARDOS_OS_RESP_LEN       /* C words: little-endian */
#define RESP_ADDR   CARDOS_OS_RESP_ADDR
#define RESP_SPLIT  CARDOS_OS_STR_B_LEN      /* second part of an answer: none */
#define PARAMS      CARDOS_OS_PROGRAM_RAM
#define FRAME_LINK  4                       /* return address, FP of the caller, frame end */
#define CLA_OS      0xC0
/* cmd_flags */
#define CMD_LE          0x01                /* the command carries Le */
#define CMD_IN_RAM      0x02                /* received into RAM from CLA on */
#define CMD_KNOWN_CLASS 0x04                /* some command of the table has this class */
#define CMD_STRING_OUT  0x08                /* the String parameter answers (Lumet: CommandString ran) */
/* bits of run_flags (CARDOS_OS_RUN_*) and of the parameter byte */
#define READY_BIT       acc.0
#define IN_HANDLER_BIT  acc.1
#define FAILED_BIT      acc.2
#define COMMAND_BIT     acc.3
#define STRING_BIT      acc.7               /* the last 2 parameter bytes are a String */
#ifdef CARDOS_IMAGE_L
/* The same flags by bit address: both bytes lie in the bit-addressable RAM on this card. */
#if RUN_FLAGS < 0x20 || RUN_FLAGS > 0x2F || CMD_FLAGS < 0x20 || CMD_FLAGS > 0x2F
#error the run and command flags must lie in the bit-addressable RAM
#endif
#define B_READY         ((RUN_FLAGS - 0x20) * 8 + 0)
#define B_IN_HANDLER    ((RUN_FLAGS - 0x20) * 8 + 1)
#define B_FAILED        ((RUN_FLAGS - 0x20) * 8 + 2)
#define B_COMMAND       ((RUN_FLAGS - 0x20) * 8 + 3)
#define B_LE            ((CMD_FLAGS - 0x20) * 8 + 0)
#define B_KNOWN_CLASS   ((CMD_FLAGS - 0x20) * 8 + 2)
#define B_STRING_OUT    ((CMD_FLAGS - 0x20) * 8 + 3)
#if CARDOS_OS_RUN_READY != 1 || CARDOS_OS_RUN_IN_HANDLER != 2 || CARDOS_OS_RUN_FAILED != 4 || CARDOS_OS_RUN_COMMAND != 8
#error the bits of run_flags moved
#endif
#endif

        .module program
        .globl  _heap_reset, _pcode_run, _limit_to_le
        .globl  _guarded_string_parameter_out
#ifndef CARDOS_IMAGE_L
        .globl  _guarded_string_parameter_in
#endif
#ifdef CARDOS_IMAGE_M
        .globl  _mrun_find, _mrun_item, _mrun_resident, _mrun_le_disabled
        .globl  _mrun_filter, _program_filtered, _program_run
/* The multi-application card takes the items of the running application's header (mrun.S). */
#define PROGRAM_ITEM _mrun_item
#else
#define PROGRAM_ITEM item
#endif

        .area   OSCODE  (CODE)

; After reset: the end of the EEPROM, the end of the P-code stack (the RAMDATA start of the system
; area, at least the minimum stack above the base, at most the file information), the temporary
; EEPROM blocks of the last session freed and no program run yet. On the Lumet card the program
; has no RAM until its main program runs: the guard leaves all of it to the commands
; (CARDOS_L_GUARD_FREE), and each program command sets the guard of the program.
_program_start::
#ifdef CARDOS_IMAGE_A
        mov     dptr,#CARDOS_VERSION_BLOCK + 6  ; the certificate word: EEPROM end - 10
        movx    a,@dptr
        inc     a
        mov     EEEND,a
#elif defined(CARDOS_IMAGE_C)
        clr     a                       ; the chip-data block (the last EEPROM page) as patched
        mov     dptr,#CARDOS_C_CHIP_HIGH_AT     ; into the ROM by the chip configuration
        movc    a,@a+dptr
        inc     a
        mov     EEEND,a
#elif defined(CARDOS_IMAGE_T)
        mov     EEEND,#>(CARDOS_T_EEPROM_LOGICAL + CARDOS_T_EEPROM_SIZE)
#elif defined(CARDOS_IMAGE_P)
        mov     EEEND,#>(CARDOS_P_EEPROM_LOGICAL + CARDOS_P_EEPROM_SIZE)
#elif defined(CARDOS_IMAGE_L)
        mov     EEEND,#>(CARDOS_L_EEPROM_END + 1)
        mov     GUARD,#CARDOS_L_GUARD_FREE
        lcall   _heap_reset
        mov     RUN_FLAGS,#0
        ret
#else
        mov     dptr,#CARDOS_VERSION_VARIANT
        movx    a,@dptr
        orl     a,#2                    ; 6 for minor versions 4 and 6 only
        mov     EEEND,#0xA0
        cjne    a,#6,1$
        mov     EEEND,#0xC0
#endif
#ifndef CARDOS_IMAGE_L
1$:     mov     dptr,#CARDOS_OS_EEPSYS + CARDOS_OS_ITEM_RAMDATA
        movx    a,@dptr
        cjne    a,#PARAMS + CARDOS_OS_MIN_STACK,2$
2$:     jc      3$
        cjne    a,#CARDOS_OS_SV_FILEERROR + 1,4$
4$:     jc      5$
3$:     mov     a,#PARAMS + CARDOS_OS_MIN_STACK
5$:     inc     a
        mov     GUARD,a
        lcall   _heap_reset
        mov     RUN_FLAGS,#0
        ret
#endif

; DPTR := the system-area item at offset A (a big-endian address); C := it names EEPROM.
item::
        add     a,#<CARDOS_OS_EEPSYS
        mov     dpl,a
        mov     dph,#>CARDOS_OS_EEPSYS
        lcall   word_at_dptr
        sjmp    in_eeprom

; Copies R2 bytes (1 to 256) from DPTR to R0; DPTR moves past them. MOVX reads internal RAM
; below 0x100 and EEPROM above.
copy_in::
        movx    a,@dptr
        mov     @r0,a
        inc     dptr
        inc     r0
        djnz    r2,copy_in
        ret

; DPTR := the big-endian word at DPTR; A := its low byte, R7 its high byte.
word_at_dptr::
        movx    a,@dptr
        mov     r7,a
        inc     dptr
        movx    a,@dptr
        mov     dpl,a
        mov     dph,r7
        ret

; C := DPTR lies in the EEPROM of the program (the system area up to the end of the EEPROM; on
; image C up to the chip-data block, which the bytes from its start to the end of the last 256
; move onto the edge the high byte compares against). Keeps DPTR and the registers.
in_eeprom:
#ifdef CARDOS_IMAGE_C
        mov     a,dpl
        add     a,#(0x100 - CARDOS_C_CHIP_DATA_LOW)
        clr     a
        addc    a,dph
        jc      2$
#else
        mov     a,dph
#endif
        cjne    a,EEEND,1$
1$:     jnc     2$
        clr     c
        mov     a,dpl
        subb    a,#<CARDOS_OS_EEPSYS
        mov     a,dph
        subb    a,#>CARDOS_OS_EEPSYS
        cpl     c
        ret
2$:     clr     c
        ret

; Runs the P-code at DPTR with SP R0 and FP R1 (the ROM P-code of the operating system). Returns
; when the run ends; CARDOS_OS_RUN_FAILED and PCodeError tell how.
_rom_run::
        mov     PSP,r0
        mov     PFP,r1
        mov     PCH,dph
        mov     PCL,dpl
#ifdef CARDOS_IMAGE_L
        clr     B_FAILED
#else
        anl     RUN_FLAGS,#~CARDOS_OS_RUN_FAILED
#endif
        ljmp    _pcode_run

; Runs the P-code at DPTR with FP 0, from the end of the parameter area (cmd_param: the parameter
; length n; while the start-up code runs above a String parameter, the length of the command
; data, which may take all 8 bits). A command procedure starts right on its parameters (its frame
; has no return address; it ends with EXIT or LEAVE). Other code gets a link word on top of the
; parameters: 0 (back to the operating system) or, for the error handler, the failing instruction
; (the PC register as the failed run left it). Returns when the run ends; CARDOS_OS_RUN_FAILED and
; PCodeError tell how. Callable from assembly with the P-code address in DPTR (ROM P-code runs
; through it like EEPROM P-code).
_run_at::
        mov     a,CMD_PARAM
        add     a,#PARAMS
        mov     r0,a
#ifdef CARDOS_IMAGE_L
        jb      B_IN_HANDLER,1$
        jb      B_COMMAND,3$
#else
        mov     a,RUN_FLAGS
        jb      IN_HANDLER_BIT,1$
        jb      COMMAND_BIT,3$
#endif
        clr     a
        mov     @r0,a
        inc     r0
        mov     @r0,a
        sjmp    2$
1$:     mov     @r0,PCH
        inc     r0
        mov     @r0,PCL
2$:     inc     r0
3$:     mov     r1,#0
        sjmp    _rom_run

; Runs the P-code at DPTR; a P-code error goes to the error handler of the program once (PCodeError
; tells the code), and otherwise, or when the handler fails too, the answer is 0x6400 + the code
; without data. C := the run (or its handler) ended normally.
#ifdef CARDOS_IMAGE_M
_program_run::
#endif
run:
        lcall   _run_at
#ifdef CARDOS_IMAGE_L
        jnb     B_FAILED,2$
        jbc     B_IN_HANDLER,1$         ; the handler failed too
        mov     a,#CARDOS_OS_ITEM_ERROR_HANDLER
        lcall   item
        jnc     1$
        setb    B_IN_HANDLER
        sjmp    run
2$:     clr     B_IN_HANDLER
        setb    c
        ret
1$:     mov     RESPLENGTH,#0
; SW1SW2 := 0x6400 + PCodeError; C clear.
error_status:
        mov     SW1,#0x64
        mov     SW2,ERRCODE
        clr     c
        ret
#else
        mov     a,RUN_FLAGS
        anl     RUN_FLAGS,#~CARDOS_OS_RUN_IN_HANDLER
        jnb     FAILED_BIT,2$
        jb      IN_HANDLER_BIT,1$
        mov     a,#CARDOS_OS_ITEM_ERROR_HANDLER
        lcall   PROGRAM_ITEM
        jnc     1$
        orl     RUN_FLAGS,#CARDOS_OS_RUN_IN_HANDLER
        sjmp    run
1$:     mov     RESPLENGTH,#0
        lcall   error_status
        clr     c
        ret
2$:     setb    c
        ret

; SW1SW2 := 0x6400 + PCodeError.
error_status:
        mov     SW1,#0x64
        mov     SW2,ERRCODE
        ret
#endif

; DPTR := the command table entry of CLA INS (at its parameter byte), else that of the default
; command; C := there is one. Sets CMD_KNOWN_CLASS when some entry has this class. (The
; multi-application card has its own, _mrun_find: the entry of the application that has the
; command, which becomes the running one.)
#ifndef CARDOS_IMAGE_M
find_command:
        mov     a,#CARDOS_OS_ITEM_COMMANDS
        lcall   item
        jnc     4$
        movx    a,@dptr
        mov     r5,a                    ; entries left
1$:     inc     dptr
        mov     a,r5
        jz      4$
        lcall   in_eeprom
        jnc     4$
        movx    a,@dptr
        inc     dptr
        cjne    a,CLA,3$
#ifdef CARDOS_IMAGE_L
        setb    B_KNOWN_CLASS
#else
        orl     CMD_FLAGS,#CMD_KNOWN_CLASS
#endif
        movx    a,@dptr
        cjne    a,INS,3$
        inc     dptr
        setb    c
        ret
3$:     inc     dptr                    ; on to the next entry (5 bytes)
        inc     dptr
        inc     dptr
        dec     r5
        sjmp    1$
4$:     mov     a,#CARDOS_OS_ITEM_DEFAULT_CMD
        ljmp    item
#endif

#ifndef CARDOS_IMAGE_L
; SW1SW2 := 6D00, or 6E00 when no command has the class (other than the class C0 of the
; operating-system commands). (Lumet has its own copy inline in _program_command.)
unknown_command:
        mov     SW1,#0x6D
        mov     SW2,#0
        mov     a,CMD_FLAGS
        jb      acc.2,9$                ; CMD_KNOWN_CLASS
        mov     a,CLA
        cjne    a,#CLA_OS,8$
9$:     ret
8$:     inc     SW1                     ; 6E
        ret
#endif

; A program command: its parameters on the P-code stack, the RAM start-up code and the main program
; at the first command after reset, then the command procedure. The answer is the parameter area,
; ResponseLength bytes (initially the parameter length n when the command carries Le, else 0; at
; most the program RAM), limited to Le.
;
; A string parameter (parameter byte bit 7): the last 2 of the n parameter bytes are a dynamic
; String variable; the command data beyond the other n - 2 bytes is its value, given a heap block
; of its own before the procedure runs (the start-up runs keep their stack above it, on a parameter
; length of Lc). The answer then is those n - 2 bytes followed by the text of the variable
; (strings.S); the block is freed when the procedure ends. cmd_param holds n without the String
; bit, which goes to cmd_flags (CMD_STRING_OUT) for the answer.
;
; On the Lumet card the parameter byte is n whole, with no String bit: a command whose last
; parameter is a String has room for its longest text in the n bytes, and its procedure passes
; the text through CommandString (syscalls.S), which leaves the rest to the same routines of
; strings.S.
_program_command::
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_find              ; (an application that cannot take it answers there)
#else
        lcall   find_command
#endif
#ifdef CARDOS_IMAGE_L
        jc      1$
        ; unknown: 6D00, or 6E00 when no command has the class (other than class C0)
        mov     SW1,#0x6D
        mov     SW2,#0
        jb      B_KNOWN_CLASS,9$
        mov     a,CLA
        cjne    a,#CLA_OS,8$
9$:     ret
8$:     inc     SW1                     ; 6E
        ret
91$:    mov     SW1,#0x67               ; the ways out while the entry is pushed
        mov     SW2,#0
92$:    dec     sp
        dec     sp
        ret
#else
        jnc     unknown_command
#endif
1$:
        push    dpl                     ; the entry
        push    dph
        movx    a,@dptr
#ifdef CARDOS_IMAGE_L
        mov     CMD_PARAM,a
        mov     r7,a                    ; n: every bit (a String parameter passes through
                                        ; CommandString)
        ; A and the stack guard := the guard of the program: the RAMDATA item + 1, at least the
        ; base + 1 (the minimum stack of this card is 0). RAMDATA 0xFF (a program without RAM data
        ; whose stack took the free RAM, its heap the one byte 0xFF) gives the guard 0xFF, the last
        ; one a byte can name: the stack ends at 0xFE.
        mov     dptr,#CARDOS_OS_EEPSYS + CARDOS_OS_ITEM_RAMDATA
        movx    a,@dptr
        inc     a
        jnz     80$
        dec     a
80$:    cjne    a,#PARAMS + 1,81$
81$:    jnc     82$
        mov     a,#PARAMS + 1
82$:    mov     GUARD,a
        add     a,#-(1 + PARAMS + FRAME_LINK)
        jnc     91$                     ; no room at all
        clr     c
        subb    a,r7
        jc      91$                     ; n beyond the room
#else
        mov     r6,a
        anl     a,#0x7F
        mov     r7,a                    ; n
        mov     CMD_PARAM,a
        mov     a,GUARD                 ; the room: the stack less the 4 frame bytes
        add     a,#-(1 + PARAMS + FRAME_LINK)
        mov     r5,a
        clr     c
        subb    a,r7
        jc      91$                     ; n beyond the room
        mov     a,r6
        jnb     STRING_BIT,2$
        dec     r7                      ; the String variable is not filled
        dec     r7
        mov     a,r7
        jb      acc.7,91$               ; n below 2
        mov     a,r5                    ; the text may take the room
        sjmp    3$
#endif
2$:     mov     a,r7
3$:     clr     c
        subb    a,LC
        jc      91$
#ifdef CARDOS_IMAGE_L
        ; the parameter area: the command data in place, zeros up to n; before the first run of
        ; the main program zeros up to the RAM top, where the main program starts (the ATR, a
        ; PPS and the commands before it may have used that RAM)
        mov     a,r7
        add     a,#PARAMS
        mov     r2,a                    ; the end: PARAMS + n ...
        jb      B_READY,4$
        mov     r2,#0                   ; ... or the RAM top
4$:     mov     a,#PARAMS
        add     a,LC
        mov     r0,a
        sjmp    6$
5$:     mov     @r0,#0
        inc     r0
6$:     mov     a,r0
        xrl     a,r2
        jnz     5$
        clr     a                       ; ResponseLength: n with Le, else 0
        jnb     B_LE,10$
        mov     a,r7
10$:    mov     RESPLENGTH,a
        mov     ERRCODE,#0
        jb      B_READY,13$
        setb    B_READY
#else
        ; the parameter area: the command data (from the EEPROM buffer when it came there),
        ; zeros up to n (for a string parameter, up to its variable)
        mov     r0,#PARAMS              ; (machine type 1 receives every command into RAM)
        mov     a,CMD_FLAGS
        jb      acc.1,5$                ; CMD_IN_RAM: in place already
        mov     dptr,#CARDOS_OS_APDU_BUFFER + 5
        mov     a,LC
        jz      5$
        mov     r2,a
        lcall   copy_in
5$:     mov     a,#PARAMS
        add     a,LC
        mov     r0,a
        mov     a,r7
        clr     c
        subb    a,LC
        jc      7$
        jz      7$
        mov     r2,a
        clr     a
6$:     mov     @r0,a
        inc     r0
        djnz    r2,6$
        sjmp    7$
                                        ; the ways out while the entry is pushed
90$:    lcall   error_status
        sjmp    92$
91$:    mov     SW1,#0x67
        mov     SW2,#0
92$:
#ifdef CARDOS_IMAGE_T
        pop     acc                     ; (only system mode writes SP on the Theseus chip)
        pop     acc
#else
        dec     sp
        dec     sp
#endif
        ret
7$:     mov     r7,CMD_PARAM            ; n again
        mov     a,CMD_FLAGS
        anl     a,#CMD_LE
        jz      10$
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_le_disabled       ; an application command whose flags byte disables Le
        jc      10$                     ; answers no data (A := 0)
#endif
        mov     a,r7
10$:    mov     RESPLENGTH,a
        mov     ERRCODE,#0
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_resident          ; the RAM of the application is in its window
        jc      13$
        mov     r7,CMD_PARAM            ; n again (the window code used R7)
#else
        mov     a,RUN_FLAGS
        jb      READY_BIT,13$
        orl     RUN_FLAGS,#CARDOS_OS_RUN_READY
#endif
        mov     a,r7
        clr     c
        subb    a,LC
        jnc     11$
        mov     CMD_PARAM,LC            ; the text of a string beyond n: the start-up runs above
11$:                                    ; all of it (Lc may exceed the seven bits of n)
        mov     a,#CARDOS_OS_ITEM_RAM_STARTUP    ; (machine type 1: in front of the main program)
        lcall   PROGRAM_ITEM
        jnc     12$
        lcall   run
        jnc     92$
#endif
12$:    mov     a,#CARDOS_OS_ITEM_MAIN
        lcall   PROGRAM_ITEM
        jnc     13$
        lcall   run
        jnc     92$
13$:
#ifdef CARDOS_IMAGE_M
        ljmp    _mrun_filter            ; the ClaInsFilter of the application (mrun.S)
        _program_filtered == .
#endif
#ifndef CARDOS_IMAGE_L
        mov     r0,sp                   ; the parameter byte of the entry again
        mov     dph,@r0
        dec     r0
        mov     dpl,@r0
        movx    a,@dptr
        add     a,acc                   ; C := the String bit
        rr      a                       ; A := n
        mov     CMD_PARAM,a
        jnc     14$
        orl     CMD_FLAGS,#CMD_STRING_OUT
        lcall   _guarded_string_parameter_in
        mov     a,RUN_FLAGS
        jb      FAILED_BIT,90$
14$:
#endif
        pop     dph
        pop     dpl
        inc     dptr                    ; the address of the procedure
        lcall   word_at_dptr
#ifdef CARDOS_IMAGE_L
        setb    B_COMMAND
        lcall   run
        clr     B_COMMAND
#else
        orl     RUN_FLAGS,#CARDOS_OS_RUN_COMMAND
        lcall   run
        anl     RUN_FLAGS,#~CARDOS_OS_RUN_COMMAND
#endif
        jnc     16$
        mov     RESP_ADDR,#PARAMS
        clr     a
        mov     RESP_ADDR+1,a
        mov     RESP_SPLIT,a
        mov     a,RESPLENGTH
        cjne    a,#0x100 - PARAMS + 1,15$
15$:    jc      17$
        mov     a,#0x100 - PARAMS
17$:    mov     RESP_LEN,a
        mov     RESP_LEN+1,#0
#ifdef CARDOS_IMAGE_L
        jnb     B_STRING_OUT,18$        ; CommandString ran
#else
        mov     a,CMD_FLAGS
        jnb     acc.3,18$               ; CMD_STRING_OUT
#endif
        lcall   _guarded_string_parameter_out
#ifdef CARDOS_IMAGE_L
        jnb     B_FAILED,18$
#else
        mov     a,RUN_FLAGS
        jnb     FAILED_BIT,18$
#endif
        clr     a
        mov     RESP_LEN,a
        mov     RESP_LEN+1,a
        ljmp    error_status
18$:
#ifndef CARDOS_IMAGE_L
; A command that answers 6D00 (the default command that the compiler gives an Ambrel program
; that declares none, or a command of the program) is one the card does not know: the status
; word alone, 6E00 for an unknown class. (Lumet programs get no such default command.)
        mov     a,SW1
        cjne    a,#0x6D,19$
        mov     a,SW2
        jnz     19$
        mov     RESP_LEN,a
        mov     RESP_LEN+1,a
        lcall   unknown_command
19$:
#endif
        ljmp    _limit_to_le
16$:    ret
