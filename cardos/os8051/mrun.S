; Running the applications of the multi-application card (image M). A command of another class
; than C0 goes to the application whose command table holds its CLA and INS: the card walks the
; applications in the order of the file chain and the first that has the command runs it, with
; its own RAM start-up code, main program and ErrorHandler (program.S, through _mrun_item).
;
; An application is a file of the root directory whose one data block holds an application file:
; the image B (the data block + 4) starts with "VQAF", its RAM base 0x1000 at B + 8 and its
; program address 0x4000 at B + 10. While it runs:
;  - the running-application word (CARDOS_M_RUNNING_APPLICATION, big-endian, indirect RAM) holds
;    the address of its record as the records name each other (the card address less 0x8000);
;    it is 0 while the operating system runs its own code;
;  - the program bytes CARDOS_M_RESIDENT_HIGH and _LOW hold B for as long as that application
;    owns the RAM window. A command of another application saves the window into a slot of the
;    XRAM and gives that application its own saved window back, or, when it has none, starts its
;    RAM afresh (start-up code and main program); a reset and every command that may change the
;    components forget every saved window;
;  - its opcodes are fetched from its image only (0x4000 up to 0x4000 + the file length) or from
;    the ROM P-code of the operating system; any other fetch fails with pcInvalidAddress;
;  - program address p of its EEPROM window, 0x4000 up to 0x4000 + the file length, is the
;    cards B + p - 0x4000 (its code and EEPROM data); p of its RAM window, 0x1000 up to
;    0x1000 + its RAM size (B + 14), is the internal RAM from 0xFE - that size up to 0xFD; the
;    system variables behind its RAM data are the operating system own bytes; any other
;    address of 0x0100-0x7FFF is pcInvalidAddress. The P-code stack lies below the window, from
;    the parameter area up to the window (the stack guard), in the addresses of the internal RAM;
;  - frames have the wide link of the application model: the return address, the calling FP
;    and the frame end, each a big-endian word (FP - 6, FP - 4, FP - 2);
;  - array descriptors have the wide bounds of the application model: a lower and an upper
;    bound word per dimension.
; Its ClaInsFilter, when it has one, runs before each of its commands (_mrun_filter).
#include "cardos/CardOsLayout.h"

#define PCH         CARDOS_OS_REG_PC
#define PCL         (CARDOS_OS_REG_PC + 1)
#define PFP         CARDOS_OS_REG_FP
#define PSP         CARDOS_OS_REG_SP
#define GUARD       CARDOS_OS_STACK_GUARD
#define CLA         CARDOS_OS_SV_CLA
#define INS         CARDOS_OS_SV_INS
#define CMD_FLAGS   CARDOS_OS_CMD_FLAGS
#define CMD_PARAM   CARDOS_OS_CMD_PARAM
#define SW1         CARDOS_OS_SV_SW1
#define SW2         CARDOS_OS_SV_SW2
#define RUNNING     CARDOS_M_RUNNING_APPLICATION
#define RESIDENT_HI CARDOS_M_RESIDENT_HIGH
#define RESIDENT_LO CARDOS_M_RESIDENT_LOW
#define CMD_KNOWN_CLASS 0x04                /* some command has this class (program.S) */
#define CMD_DEFAULT_PASS 0x10               /* the lookup walks the default commands */
#define CMD_CLASS_HERE  0x20                /* the application walked has a command of the class */
#define CMD_CATCH_PASS  0x40                /* the lookup walks the default commands that catch all */
#define SLOTS       CARDOS_M_SAVED_SLOTS
#if CARDOS_M_SAVED_SLOTS * CARDOS_M_SAVED_SLOT_SIZE > 0x700 || CARDOS_M_SAVED_SLOT_SIZE != 0x80 \
    || CARDOS_M_RUNNING_APPLICATION - CARDOS_M_WINDOW_LOW + 2 > CARDOS_M_SAVED_SLOT_SIZE
#error the saved windows are slots of 128 bytes in the 0x700 bytes of XRAM
#endif
#define RESP_ADDR   CARDOS_OS_RESP_ADDR
#define RESP_ADDR2  CARDOS_OS_STR_B          /* the second part of an answer (strings.S) */
#define PC_STACK_OVERFLOW   1
#define PC_BAD_BOUNDS       8
#define PC_ARRAY_TOO_BIG    16
#define STR_D       CARDOS_OS_STR_D          /* C words: little-endian */
#define HEAP_WORD   CARDOS_OS_HEAP_WORD
#define MEM_DST     CARDOS_OS_MEM_DST
#define PC_INVALID_ADDRESS  23

        .module mrun
        .globl  _mrun_find, _mrun_resident, _mrun_item, _mrun_end, _mrun_reset, _mrun_os_command
        .globl  _mrun_filter, _program_filtered, _program_run
        .globl  _mrun_running, _mrun_data_address, _mrun_enter, _mrun_leave, _mrun_rdata
        .globl  _mrun_wide, _mrun_unpack, _mrun_alloc_bounds, _write_word, _pcode_error
        .globl  _mrun_fetch, _mrun_le_disabled, _mrun_refused, _t_movc, s_PCROM, s_OSCODE, m_mark_number
        .globl  _os_command, _pcode_fetch, stack_overflow, pcode_fail, pcode_stop

        .area   MAPP    (CODE)

; A := the running-application words bytes ORed (0: none runs). Keeps the other registers.
_mrun_running::
        push    0x00                    ; R0
        mov     r0,#RUNNING
        mov     a,@r0
        inc     r0
        orl     a,@r0
        pop     0x00
        ret

; ---- Arrays of applications ------------------------------------------------------------------
; The descriptor of an array of an application carries, behind its data address, element size
; and dimension byte, the lower and the upper bound of every dimension as two signed words (4 +
; 4d bytes), where the single-application images pack each pair into one word. The array instructions
; of the interpreter and of arrays.S read and write that form through these routines while an
; application runs; the rest of their work (the bounds checks, the element address, the heap
; block of a dynamic array) is theirs.

; A := A, doubled while an application runs (the bytes of the bounds of A / 2 dimensions). Uses B.
_mrun_wide::
        mov     b,a
        lcall   _mrun_running
        jz      1$
        mov     a,b
        rl      a
        ret
1$:     mov     a,b
        ret

; The bounds of the dimension at DPTR (unpack_bounds of the interpreter) while an application runs:
; R4 R5 := its lower bound, R0 R1 := upper - lower, DPTR := the byte in front of the two words
; (the interpreter steps 3 bytes back to the previous dimension); it returns to the caller of
; unpack_bounds. Keeps R2 R3. While none runs it returns at once.
_mrun_unpack::
        lcall   _mrun_running
        jz      1$
        lcall   word_r4r5
        movx    a,@dptr
        mov     r0,a
        inc     dptr
        movx    a,@dptr
        clr     c
        subb    a,r5
        mov     r1,a
        mov     a,r0
        subb    a,r4
        mov     r0,a
        mov     a,dpl
        add     a,#-4
        mov     dpl,a
        mov     a,dph
        addc    a,#0xFF
        mov     dph,a
        dec     sp
        dec     sp
1$:     ret

; ALLOCA of an application, dimension R7 (the bounds of the last dimension on top): pops its upper
; and then its lower bound, writes both into the descriptor (str_d + 4 + 4 R7) and sets R4 R5 :=
; the extent, upper - lower + 1; C set. An upper bound below the lower one is pcBadBounds, an
; extent of 65536 pcArrayTooBig (the bounds written so far stay). While none runs it does
; nothing, C clear. Keeps R7 and mem_src.
_mrun_alloc_bounds::
        lcall   _mrun_running
        jnz     1$
        clr     c
        ret
1$:     mov     a,PSP                   ; lower, upper: the four bytes popped
        add     a,#-4
        mov     PSP,a
        mov     r0,a
        mov     a,@r0
        mov     HEAP_WORD+1,a
        inc     r0
        mov     a,@r0
        mov     HEAP_WORD,a
        inc     r0
        mov     a,@r0
        mov     MEM_DST+1,a
        inc     r0
        mov     a,@r0
        mov     MEM_DST,a
        clr     c                       ; R4 R5 := upper - lower, not negative
        subb    a,HEAP_WORD
        mov     r5,a
        mov     a,MEM_DST+1
        subb    a,HEAP_WORD+1
        mov     r4,a
        mov     c,acc.7
        jnb     ov,2$
        cpl     c
2$:     jc      3$
        lcall   bound_at                ; the lower bound, then the upper (writing a word
        lcall   _write_word             ; leaves R4 R5 alone)
        lcall   bound_at
        inc     dptr
        inc     dptr
        mov     HEAP_WORD,MEM_DST
        mov     HEAP_WORD+1,MEM_DST+1
        lcall   _write_word
        mov     a,r5
        add     a,#1
        mov     r5,a
        clr     a
        addc    a,r4
        mov     r4,a
        jc      4$
        setb    c
        ret
3$:     mov     dpl,#PC_BAD_BOUNDS
        ljmp    _pcode_error
4$:     mov     dpl,#PC_ARRAY_TOO_BIG
        ljmp    _pcode_error
; DPTR := the lower bound of dimension R7 in the descriptor str_d.
bound_at:
        mov     a,r7
        rl      a
        rl      a
        add     a,#4
        add     a,STR_D
        mov     dpl,a
        clr     a
        addc    a,STR_D+1
        mov     dph,a
        ret

; After the reset: no application runs, none owns the RAM window and none has one saved.
_mrun_reset::
        lcall   forget_windows
        sjmp    end_run
; After a program command: the operating system runs its own code again, with its own stack
; guard (the one that program.S gives a card without a program of its own). The answer, which
; the link layer sends after this, is read by card addresses: the text of a String parameter
; that lies in the heap of the application gets its card address.
_mrun_end::
        lcall   _mrun_running
        jz      end_run
        mov     r0,#RESP_ADDR
        lcall   answer_window
        mov     r0,#RESP_ADDR2
        lcall   answer_window
end_run:
        mov     r0,#RUNNING
        clr     a
        mov     @r0,a
        inc     r0
        mov     @r0,a
        mov     GUARD,#(CARDOS_OS_PROGRAM_RAM + CARDOS_OS_MIN_STACK + 1)
        ret

; @R0 = a little-endian word of an answer: a program address of the windows of the running
; application becomes its card address (DPH 0: the internal RAM). Uses A.
answer_window:
        inc     r0
        mov     a,@r0
        cjne    a,#0x10,1$
        dec     r0                      ; the RAM window from the stack guard on
        mov     a,@r0
        add     a,GUARD
        mov     @r0,a
        inc     r0
        mov     @r0,#0
        ret
1$:     anl     a,#0xC0
        cjne    a,#0x40,2$
        dec     r0                      ; the EEPROM window: B + p - 0x4000
        mov     a,@r0
        add     a,RESIDENT_LO
        mov     @r0,a
        inc     r0
        mov     a,@r0
        addc    a,RESIDENT_HI
        add     a,#-0x40
        mov     @r0,a
2$:     ret

; The operating-system commands: the file system and the component and loader commands may move
; or replace an application, so its RAM window is started afresh at its next command.
_mrun_os_command::
        mov     a,CLA
        cjne    a,#0xC0,4$
        mov     a,INS
        cjne    a,#0x18,1$
        sjmp    2$
1$:     cjne    a,#0xA0,3$
3$:     jc      4$
2$:     lcall   forget_windows
4$:     ljmp    _os_command

; No application owns the RAM window and no saved window is kept (every slot keyed 0).
forget_windows:
        clr     a
        mov     RESIDENT_HI,a
        mov     RESIDENT_LO,a
        mov     r5,a
1$:     mov     a,r5
        lcall   xram_slot
        mov     r1,#0
        clr     a
        movx    @r1,a
        inc     r1
        movx    @r1,a
        inc     r5
        cjne    r5,#SLOTS,1$
        sjmp    xram_off

; The saved windows: slot A of the XRAM at the data addresses 0x00-0x7F, which only MOVX @Ri
; reaches here (the modules reach the EEPROM through MOVX @DPTR). Keeps the registers and C.
xram_slot:
        swap    a                       ; A x 128, in units of 8
        mov     CARDOS_M_SFR_DATA1_AT,a
        mov     CARDOS_M_SFR_DATA1_AT + 1,#0
        mov     CARDOS_M_SFR_KINDS,#CARDOS_M_KINDS_XRAM
        ret
; The EEPROM at the data addresses again, as the boot maps it. Keeps the registers and C.
xram_off:
        mov     CARDOS_M_SFR_KINDS,#CARDOS_M_KINDS
        mov     CARDOS_M_SFR_DATA1_AT,#0
        ret

; R6 R7 = the image of an application: C := a slot holds its window, R5 := that slot; R4 := the
; first free slot (0xFF: none). Uses A, B and R1.
find_slot:
        mov     r4,#0xFF
        mov     r5,#0
1$:     mov     a,r5
        lcall   xram_slot
        mov     r1,#0
        movx    a,@r1
        mov     b,a
        inc     r1
        movx    a,@r1
        mov     r1,a
        orl     a,b
        jnz     2$
        cjne    r4,#0xFF,3$             ; free: the first one is kept
        mov     a,r5
        mov     r4,a
        sjmp    3$
2$:     mov     a,r1
        xrl     a,r7
        jnz     3$
        mov     a,b
        xrl     a,r6
        jnz     3$
        lcall   xram_off
        setb    c
        ret
3$:     inc     r5
        cjne    r5,#SLOTS,1$
        lcall   xram_off
        clr     c
        ret

; The RAM window from R0 up to the running-application word and slot R5: C set, the window
; into the slot under the key R6 R7; C clear, the slot back into the window, the slot freed.
copy_window:
        mov     a,r5
        lcall   xram_slot
        mov     r1,#0
        jnc     3$
        mov     a,r6
        movx    @r1,a
        inc     r1
        mov     a,r7
        movx    @r1,a
        inc     r1
1$:     cjne    r0,#RUNNING,2$
        sjmp    xram_off
2$:     mov     a,@r0
        movx    @r1,a
        inc     r0
        inc     r1
        sjmp    1$
3$:     clr     a
        movx    @r1,a
        inc     r1
        movx    @r1,a
        inc     r1
4$:     cjne    r0,#RUNNING,5$
        sjmp    xram_off
5$:     movx    a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        sjmp    4$

; R4 R5 := the big-endian word at DPTR; DPTR moves past it.
word_r4r5:
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        inc     dptr
        ret

; DPTR := R2 R3 + A (A 0-255).
r2r3_plus:
        add     a,r3
        mov     dpl,a
        clr     a
        addc    a,r2
        mov     dph,a
        ret

; DPTR := R4 R5 + A (A 0-255).
r4r5_plus:
        add     a,r5
        mov     dpl,a
        clr     a
        addc    a,r4
        mov     dph,a
        ret

; The application of the command CLA INS: C := found; DPTR := its command-table entry at the
; parameter byte (the entry is CLA, INS, flags, parameter byte, address). The first application
; of the chain whose table has CLA INS takes the command; when none has, the default command of
; the first application that has a default command and a command of the class CLA; else that of
; the first application with the option CatchUndefinedCommands: DPTR := that entry at its
; parameter byte (the entry is the flags byte, the parameter byte and the address). The found application becomes the running one, with the
; stack guard at the start of its RAM window. Sets CMD_KNOWN_CLASS when some application has a
; command of this class. An application whose RAM window would reach into the operating system
; buffers below CARDOS_M_WINDOW_LOW is found but refused: its status word (6401, its RAM and
; stack do not fit) is the answer and the command path of program.S that called this ends; so
; is one that the running load sequence is loading (6985, not usable).
_mrun_find::
        anl     CMD_FLAGS,#~(CMD_DEFAULT_PASS | CMD_CATCH_PASS)
0$:     mov     r2,#>CARDOS_M_CHAIN_HEAD
        mov     r3,#<CARDOS_M_CHAIN_HEAD
1$:     mov     a,#CARDOS_M_RECORD_NEXT
        lcall   r2r3_plus
        lcall   word_r4r5               ; the next record, as the records name it
        mov     a,r4
        orl     a,r5
        jz      9$
        mov     a,r4
        jb      acc.7,9$
        jnb     acc.6,9$                ; in the memory of the applications
        orl     a,#0x80                 ; its card address
        mov     r4,a
        cjne    a,#0xFF,2$              ; its 17 bytes below the end of memory
        mov     a,r5
        add     a,#CARDOS_M_RECORD_LENGTH
        jc      9$
2$:     clr     c                       ; behind the word that names it (DPTR past it)
        mov     a,dpl
        subb    a,r5
        mov     a,dph
        subb    a,r4
        jnc     9$
        mov     a,r4
        mov     r2,a
        mov     a,r5
        mov     r3,a
        lcall   application
        jnc     1$
        lcall   find_in_table
        mov     a,CMD_FLAGS
        jb      acc.4,10$               ; CMD_DEFAULT_PASS: the default commands
        jnc     1$
        sjmp    11$
10$:    lcall   default_entry
        jnc     1$
11$:    ; found: R2 R3 the record, R4 R5 the image, DPTR the entrys parameter byte
        lcall   loading
        jnc     14$
        mov     a,#2                    ; being loaded: not usable
        ljmp    refuse
14$:    mov     r0,#RUNNING
        mov     a,r2
        anl     a,#0x7F
        mov     @r0,a
        inc     r0
        mov     a,r3
        mov     @r0,a
        push    dpl
        push    dph
        mov     a,#14
        lcall   r4r5_plus
        lcall   ram_size_at             ; A := the RAM size (0xFF: above 0xFE)
        mov     r6,a
        pop     dph
        pop     dpl
        mov     a,#0xFE
        clr     c
        subb    a,r6
        jc      5$
        cjne    a,#CARDOS_M_WINDOW_LOW,3$
3$:     jc      5$
        mov     GUARD,a                 ; the window start ends the stack
        clr     a
        setb    c
        ret
5$:     mov     a,#1                    ; too much RAM for the window
        ljmp    refuse
9$:     mov     a,CMD_FLAGS             ; the end of the chain: then the default commands of
        jb      acc.6,12$               ; the class, then those that catch every command
        jb      acc.4,13$
        orl     CMD_FLAGS,#CMD_DEFAULT_PASS
        ljmp    0$
13$:    orl     CMD_FLAGS,#CMD_CATCH_PASS
        ljmp    0$
12$:    clr     c
        ret

; R2 R3 = a record: C := a load sequence runs and created it (its number is at or above the
; mark number), so its file is still being loaded and the application is not usable. Keeps R2 to R5
; and DPTR; uses R0, R1, R6.
loading:
        push    dpl
        push    dph
        mov     a,r4
        mov     r0,a
        mov     a,r5
        mov     r1,a
        mov     dptr,#CARDOS_M_LOAD_PHASE
        movx    a,@dptr
        cjne    a,#CARDOS_M_PHASE_RUNNING,7$
        lcall   m_mark_number           ; R4 R5
        mov     dph,r2
        mov     dpl,r3
        movx    a,@dptr                 ; the number of the record (its id without the type)
        anl     a,#0x0F
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        clr     c
        subb    a,r5
        mov     a,r6
        subb    a,r4
        cpl     c
        sjmp    8$
7$:     clr     c
8$:     mov     a,r0
        mov     r4,a
        mov     a,r1
        mov     r5,a
        pop     dph
        pop     dpl
        ret

; The application that _mrun_find found takes no command: A = 1, its RAM and stack do not fit
; the card (6401); A = 2, its load sequence is still loading it (6985). That status word is the
; answer: back to command.S, past the command path of program.S that called _mrun_find.
refuse:
        lcall   _mrun_refused
        dec     sp
        dec     sp
        ret
_mrun_refused::
        mov     SW1,#0x64
        mov     SW2,#CARDOS_M_PC_STACK_OVERFLOW
        dec     a
        jz      1$
        mov     SW1,#>CARDOS_M_SW_LOADING
        mov     SW2,#<CARDOS_M_SW_LOADING
1$:     ret

; R4 R5 = an image, R6 R7 its length, CMD_CLASS_HERE set when its table has a command of the
; class CLA: C := its default command takes the command (the class is its; in the last pass, its
; option byte has CatchUndefinedCommands) and its entry (4 bytes) lies in the image; DPTR :=
; the entrys parameter byte. Keeps R2 to R7.
default_entry:
        mov     a,CMD_FLAGS
        jb      acc.6,2$                ; CMD_CATCH_PASS
        jb      acc.5,1$                ; CMD_CLASS_HERE
        sjmp    8$
2$:     mov     a,#36
        lcall   r4r5_plus
        movx    a,@dptr
        jnb     acc.2,8$                ; not CatchUndefinedCommands
1$:     mov     a,#32
        lcall   r4r5_plus
        movx    a,@dptr                 ; the entrys program address
        mov     r1,a
        inc     dptr
        movx    a,@dptr
        add     a,#4                    ; R1 R0 := the offset of its end in the image
        mov     r0,a
        clr     a
        addc    a,r1
        clr     c
        subb    a,#0x40
        mov     r1,a
        jc      8$                      ; none (0) or below the image
        clr     c
        mov     a,r7
        subb    a,r0
        mov     a,r6
        subb    a,r1
        jc      8$                      ; beyond its length
        mov     a,r0                    ; DPTR := B + the end - 3
        add     a,#-3
        mov     r0,a
        mov     a,r1
        addc    a,#0xFF
        mov     r1,a
        mov     a,r0
        add     a,r5
        mov     dpl,a
        mov     a,r1
        addc    a,r4
        mov     dph,a
        setb    c
        ret
8$:     clr     c
        ret

; The command entry of an application that program.S keeps pushed (its parameter byte, under
; the return address): C := its flags byte (the byte before) has the Le bit (bit 1) clear, the
; command answers no data; A := 0. Uses R0 and DPTR.
_mrun_le_disabled::
        mov     a,sp
        add     a,#-2
        mov     r0,a
        mov     dph,@r0
        dec     r0
        mov     dpl,@r0
        mov     a,dpl
        jnz     1$
        dec     dph
1$:     dec     dpl
        movx    a,@dptr
        mov     c,acc.1
        cpl     c
        clr     a
        ret

; R2 R3 = a record: C := it is an application; then R4 R5 := its image B, R6 R7 := its length.
application:
        mov     a,#CARDOS_M_RECORD_FLAGS
        lcall   r2r3_plus
        movx    a,@dptr
        jb      acc.7,8$                ; a directory or not usable
        inc     dptr
        lcall   word_r4r5               ; the file length
        mov     a,r4
        mov     r6,a
        mov     a,r5
        mov     r7,a
        clr     c
        subb    a,#37                   ; at least the header
        mov     a,r6
        subb    a,#0
        jc      8$
        lcall   word_r4r5               ; the block length: the length fits the block
        clr     c
        mov     a,r5
        subb    a,r7
        mov     a,r4
        subb    a,r6
        jc      8$
        lcall   word_r4r5               ; H, the data block
        mov     a,r4
        jb      acc.7,8$
        orl     a,#0x80
        mov     r4,a
        mov     a,#2
        lcall   r4r5_plus
        movx    a,@dptr                 ; one block: its next-block word is 0
        mov     r1,a
        inc     dptr
        movx    a,@dptr
        orl     a,r1
        jnz     8$
        inc     dptr                    ; B = H + 4, B + length within the memory
        mov     r4,dph
        mov     r5,dpl
        mov     a,r5
        add     a,r7
        mov     a,r4
        addc    a,r6
        jc      8$
        mov     r1,#0
1$:     mov     a,r1                    ; "VQAF", RAM base 0x1000, program address 0x4000
        lcall   r4r5_plus
        movx    a,@dptr
        mov     r0,a
        mov     a,r1
        mov     dptr,#header_bytes
        movc    a,@a+dptr
        xrl     a,r0
        jnz     8$
        inc     r1
        cjne    r1,#12,1$
        setb    c
        ret
8$:     clr     c
        ret
header_bytes:
        .db     0x56, 0x51, 0x41, 0x46, 0x0A, 0x01, 0x00, 0x01, 0x10, 0x00, 0x40, 0x00

; R4 R5 = an image, R6 R7 its length: C := its command table has CLA INS; DPTR := that entrys
; parameter byte; CMD_CLASS_HERE := the table has a command of the class CLA. Keeps R2 to R7.
find_in_table:
        anl     CMD_FLAGS,#~CMD_CLASS_HERE
        mov     a,#22
        lcall   r4r5_plus
        movx    a,@dptr                 ; the tables program address
        mov     r1,a
        inc     dptr
        movx    a,@dptr
        mov     r0,a
        clr     c                       ; R1 R0 := its offset in the image
        mov     a,r1
        subb    a,#0x40
        mov     r1,a
        jc      8$                      ; none (0) or below the image
        mov     a,r0                    ; the count byte lies in the image
        subb    a,r7
        mov     a,r1
        subb    a,r6
        jnc     8$
        mov     a,r0                    ; DPTR := the count byte
        add     a,r5
        mov     dpl,a
        mov     a,r1
        addc    a,r4
        mov     dph,a
        movx    a,@dptr
        mov     b,a                     ; entries left
        mov     a,r0                    ; R1 R0 := offset + 1 + 6 x count: within the length
        add     a,#1
        mov     r0,a
        clr     a
        addc    a,r1
        mov     r1,a
        mov     a,b
        push    b
        mov     b,#6
        mul     ab
        add     a,r0
        mov     r0,a
        mov     a,b
        addc    a,r1
        mov     r1,a
        pop     b
        clr     c
        mov     a,r7
        subb    a,r0
        mov     a,r6
        subb    a,r1
        jc      8$
1$:     inc     dptr
        mov     a,b
        jz      8$
        movx    a,@dptr
        inc     dptr
        cjne    a,CLA,3$
        orl     CMD_FLAGS,#(CMD_KNOWN_CLASS | CMD_CLASS_HERE)
        movx    a,@dptr
        cjne    a,INS,3$
        inc     dptr                    ; past INS and the flags byte
        inc     dptr
        setb    c
        ret
3$:     inc     dptr                    ; on to the next entry (6 bytes)
        inc     dptr
        inc     dptr
        inc     dptr
        dec     b
        sjmp    1$
8$:     clr     c
        ret

; A := the RAM size of the image at the resident bytes (its word at + 14; 0xFF when it is above
; 0xFE, which no window holds). Uses DPTR.
ram_size:
        mov     a,RESIDENT_LO
        add     a,#14
        mov     dpl,a
        clr     a
        addc    a,RESIDENT_HI
        mov     dph,a
; The same of the word at DPTR.
ram_size_at:
        movx    a,@dptr
        jnz     1$
        inc     dptr
        movx    a,@dptr
        cjne    a,#0xFF,2$
2$:     jc      3$
1$:     mov     a,#0xFF
3$:     ret

; C := the RAM window holds the RAM of the running application: it belonged to it already, or its
; window saved when another application took it comes back. Otherwise (C clear) the window is
; cleared for it and its RAM start-up code and main program are to run. Either way the window of
; the application that owned it is saved first (when a slot is free; else it starts afresh at
; its next command), and the resident bytes := the image of the running application.
_mrun_resident::
        mov     r0,#RUNNING
        mov     a,@r0
        orl     a,#0x80
        mov     r2,a
        inc     r0
        mov     a,@r0
        mov     r3,a
        mov     a,#CARDOS_M_FILE_BLOCK
        lcall   r2r3_plus
        lcall   word_r4r5
        mov     a,r4
        orl     a,#0x80
        mov     r4,a
        mov     a,#4
        lcall   r4r5_plus               ; DPTR := B
        mov     a,dph
        xrl     a,RESIDENT_HI
        jnz     1$
        mov     a,dpl
        xrl     a,RESIDENT_LO
        jnz     1$
        setb    c
        ret
1$:     push    dpl
        push    dph
        mov     a,RESIDENT_HI
        mov     r6,a
        orl     a,RESIDENT_LO
        jz      4$                      ; no window to save
        mov     r7,RESIDENT_LO
        lcall   find_slot
        jc      2$
        mov     a,r4
        mov     r5,a
        inc     a
        jz      4$                      ; no slot free
2$:     lcall   ram_size                ; its window: 0xFE - its RAM size up
        xch     a,r0
        mov     a,#RUNNING
        clr     c
        subb    a,r0
        mov     r0,a
        setb    c
        lcall   copy_window
4$:     pop     dph
        pop     dpl
        mov     RESIDENT_HI,dph
        mov     RESIDENT_LO,dpl
        mov     r6,dph
        mov     r7,dpl
        lcall   find_slot
        mov     r0,GUARD
        jnc     6$
        clr     c
        lcall   copy_window
        setb    c
        ret
6$:     cjne    r0,#RUNNING,7$          ; its RAM starts as zeros (the start-up code sets the rest)
        clr     c
        ret
7$:     mov     @r0,#0
        inc     r0
        sjmp    6$

; The running application item A (CARDOS_OS_ITEM_RAM_STARTUP, _MAIN, _ERROR_HANDLER or
; _DEFAULT_CMD): DPTR := its program address from the images header; C := it exists.
_mrun_item::
        cjne    a,#CARDOS_OS_ITEM_RAM_STARTUP,1$
        mov     a,#18
        sjmp    header_word
1$:     cjne    a,#CARDOS_OS_ITEM_MAIN,2$
        mov     a,#20
        sjmp    header_word
2$:     cjne    a,#CARDOS_OS_ITEM_ERROR_HANDLER,3$
        mov     a,#30
        sjmp    header_word
3$:     cjne    a,#CARDOS_OS_ITEM_DEFAULT_CMD,4$
        mov     a,#32
        sjmp    header_word
4$:     clr     c
        ret
; DPTR := the word at offset A of the header of the running application; C := it is not 0.
header_word:
        add     a,RESIDENT_LO
        mov     dpl,a
        clr     a
        addc    a,RESIDENT_HI
        mov     dph,a
        movx    a,@dptr
        mov     b,a
        inc     dptr
        movx    a,@dptr
        mov     dpl,a
        mov     dph,b
        orl     a,b
        add     a,#0xFF                 ; C := not 0
        ret

; The command path of program.S jumps here with the entry of the command pushed, once the RAM
; window of the application is ready and before its String parameter takes a heap block. The
; ClaInsFilter of the application (header word 34, 0: none) runs like a command, as a Sub that
; ends with EXIT, with its stack above every byte of the command data (CMD_PARAM at least Lc: the
; text of a String parameter lies beyond the n of the parameter byte). A status word other than
; 9000 that it leaves is the answer, without data, and the command does not run. A filter that
; fails never lets the command run: the answer is the 64xx of the failure, or the status word
; that its ErrorHandler leaves when that is not 9000. Jumped to and back, so that the P-code of
; the filter has the hardware stack of a command.
_mrun_filter::
        mov     a,#34
        lcall   header_word
        jnc     2$
        mov     a,CMD_PARAM
        clr     c
        subb    a,CARDOS_OS_SV_LC
        jnc     1$
        mov     CMD_PARAM,CARDOS_OS_SV_LC
1$:     lcall   _program_run            ; (A: the run flags as the run ended)
        jnc     3$
        anl     a,#CARDOS_OS_RUN_IN_HANDLER
        add     a,#0xFF                 ; C := its ErrorHandler ended a failure
        mov     a,SW1
        xrl     a,#0x90
        orl     a,SW2
        jnz     3$
        jnc     2$
        mov     SW1,#0x64               ; a failure that the ErrorHandler left at 9000
        mov     SW2,CARDOS_OS_SV_PCODEERROR
        sjmp    3$
2$:     ljmp    _program_filtered
3$:     dec     sp                      ; refused: the entry dropped, back to command.S
        dec     sp
        ret

; check_address while an application runs (interp.S): DPTR = a program address, R2 the byte
; count (1-255), R7 the bytes of the instruction read. Returns with DPTR the card address when
; all the bytes lie in one window, or in the internal RAM between the parameter area and the
; stack guard (the application stack), else fails with pcInvalidAddress. Keeps the registers
; but A and B.
invalid_popped:
        pop     0x04
        pop     0x03
invalid:
        mov     a,#PC_INVALID_ADDRESS
        ljmp    pcode_fail
_mrun_data_address::
        lcall   _mrun_running
        jz      invalid
        mov     a,dph
        jnz     10$
        mov     a,dpl                   ; the internal RAM: its stack only
        cjne    a,#CARDOS_OS_PROGRAM_RAM,11$
11$:    jc      invalid
        add     a,r2
        jc      invalid
        mov     b,a
        mov     a,GUARD
        clr     c
        subb    a,b
        jc      invalid
        ret
10$:    push    0x03
        push    0x04
        jb      acc.6,5$                ; 0x4000-0x7FFF: the EEPROM window
        add     a,#-0x10                ; RAM: the offset from 0x1000, below 0x100
        jnz     invalid_popped
        mov     r3,dpl
        lcall   ram_size
        mov     r4,a                    ; the RAM size
        mov     a,r3
        add     a,r2
        jc      invalid_popped
        mov     b,a                     ; the offset of the end
        mov     a,r4
        clr     c
        subb    a,b
        jc      2$                      ; beyond the RAM data: the system variables
        mov     a,#0xFE                 ; card address := 0xFE - size + offset
        clr     c
        subb    a,r4
        add     a,r3
1$:     mov     dpl,a
        mov     dph,#0
        pop     0x04
        pop     0x03
        ret
2$:     mov     a,r3                    ; the system variables number
        clr     c
        subb    a,r4
        jc      8$
        mov     r4,a
        add     a,r2
        cjne    a,#(system_variables_end - system_variables + 1),3$
3$:     jnc     8$
        mov     a,r4
        mov     dptr,#system_variables
        movc    a,@a+dptr
        jz      8$
        mov     r3,a                    ; its byte
        cjne    r2,#1,6$
4$:     mov     a,r3
        sjmp    1$
6$:     cjne    r2,#2,8$                ; a word: the next byte follows it
        mov     a,r4
        inc     a
        movc    a,@a+dptr
        dec     a
        xrl     a,r3
        jnz     8$
        sjmp    4$
5$:     add     a,#-0x40                ; the EEPROM window: the offset from 0x4000
        mov     r3,a
        mov     r4,dpl
        mov     a,r4                    ; offset + count
        add     a,r2
        mov     r4,a
        clr     a
        addc    a,r3
        mov     r3,a                    ; R3 R4 := the offset of the end
        push    dpl
        push    dph
        push    0x00
        mov     r0,#RUNNING             ; the file length from the record
        mov     a,@r0
        orl     a,#0x80
        mov     b,a
        inc     r0
        mov     a,@r0
        pop     0x00
        add     a,#CARDOS_M_FILE_LENGTH
        mov     dpl,a
        clr     a
        addc    a,b
        mov     dph,a
        movx    a,@dptr
        mov     b,a
        inc     dptr
        movx    a,@dptr
        clr     c
        subb    a,r4
        mov     a,b
        subb    a,r3
        pop     dph
        pop     dpl
        jc      8$
        mov     a,dpl                   ; card address := B + offset
        add     a,RESIDENT_LO
        mov     dpl,a
        mov     a,dph
        addc    a,RESIDENT_HI
        add     a,#-0x40
        mov     dph,a
        pop     0x04
        pop     0x03
        ret
8$:     pop     0x04
        pop     0x03
9$:     mov     a,#PC_INVALID_ADDRESS
        ljmp    pcode_fail

; The operating system bytes of the application system variables, in the order of the
; model offsets from the end of the RAM data (0: none on this card).
system_variables:
        .db     CARDOS_OS_SV_RESPONSELENGTH, CARDOS_OS_SV_LE, CARDOS_OS_SV_SW1, CARDOS_OS_SV_SW2
        .db     CARDOS_OS_SV_CLA, CARDOS_OS_SV_INS, CARDOS_OS_SV_P1, CARDOS_OS_SV_P1 + 1
        .db     CARDOS_OS_SV_LC, 0, 0, 0, CARDOS_OS_SV_PCODEERROR, CARDOS_OS_SV_ALGORITHM
        .db     0, 0, 0, 0, 0, 0
system_variables_end:

; The fetch of an opcode at DPTR (the PC register): A := the opcode; keeps DPTR (the other
; registers are free between two instructions). While an application runs, its P-code lies in
; its image (0x4000 up to 0x4000 + its file length) or in the ROM P-code of the operating system
; (its file calls); any other address, behind its image, the EEPROM of the operating system or
; of another application and the native code among them, fails with pcInvalidAddress with the
; PC register on it. (The bound is kept here, at the shallow end of the hardware stack, rather
; than in every code read of _t_movc.)
_mrun_fetch::
        mov     a,dph
        jb      acc.7,2$
        jb      acc.6,3$
        lcall   _mrun_running
        jnz     9$
1$:     clr     a
        ljmp    _t_movc
2$:     lcall   _mrun_running
        jz      1$
        clr     c                       ; the ROM P-code: its area PCROM, OSCODE behind it
        mov     a,dpl
        subb    a,#<s_PCROM
        mov     a,dph
        subb    a,#>s_PCROM
        jc      9$
        mov     a,dpl
        subb    a,#<s_OSCODE
        mov     a,dph
        subb    a,#>s_OSCODE
        jc      1$
        sjmp    9$
3$:     lcall   _mrun_running
        jz      1$
        push    dpl
        push    dph
        mov     r0,#RUNNING             ; the file length from the record
        mov     a,@r0
        orl     a,#0x80
        mov     b,a
        inc     r0
        mov     a,@r0
        add     a,#CARDOS_M_FILE_LENGTH
        mov     dpl,a
        clr     a
        addc    a,b
        mov     dph,a
        movx    a,@dptr
        mov     b,a
        inc     dptr
        movx    a,@dptr
        mov     r0,a
        pop     dph
        pop     dpl
        clr     c                       ; the offset from 0x4000 less the length borrows
        mov     a,dpl
        subb    a,r0
        mov     a,dph
        anl     a,#0x3F
        subb    a,b
        jc      1$
9$:     mov     r7,#0
        mov     a,#PC_INVALID_ADDRESS
        ljmp    pcode_fail

; ENTER n of an application (R2 = n, R7 = 2): pushes the calling FP and the frame end (FP +
; n) as words, FP := SP, n zero locals.
_mrun_enter::
        mov     a,PSP
        mov     r0,a
        add     a,#4
        jc      2$
        mov     r1,a
        add     a,r2
        jc      2$
        mov     r3,a
        cjne    a,GUARD,1$
1$:     jnc     2$
        clr     a
        mov     @r0,a
        inc     r0
        mov     @r0,PFP
        inc     r0
        mov     @r0,a
        inc     r0
        mov     a,r3
        mov     @r0,a
        mov     PFP,r1
        mov     PSP,r3
        mov     a,r2
        jz      4$
        clr     a
3$:     mov     @r1,a
        inc     r1
        djnz    r2,3$
4$:     ljmp    _pcode_fetch
2$:     ljmp    stack_overflow

; LEAVE of an application: SP := FP - 6, FP := the calling FP; a calling FP of 0 ends the run,
; otherwise the return address is popped into the PC.
_mrun_leave::
        mov     a,PFP
        add     a,#-3
        mov     r0,a
        mov     a,@r0
        mov     PFP,a
        dec     r0
        dec     r0
        jz      1$
        mov     PCL,@r0
        dec     r0
        mov     PCH,@r0
        mov     PSP,r0
        ljmp    _pcode_fetch
1$:     dec     r0
        mov     PSP,r0
        ljmp    pcode_stop

; RDATA aaaa, n, bytes of an application: the bytes to its RAM window at program address aaaa.
_mrun_rdata::
        lcall   next_code_byte
        mov     r3,a
        lcall   next_code_byte
        mov     r4,a
        lcall   next_code_byte
        mov     r2,a
        mov     r7,#4
        jz      2$
        mov     dph,r3
        mov     dpl,r4
        lcall   _mrun_data_address
        mov     a,dph
        jnz     3$
        mov     r1,dpl
        mov     dph,PCH
        mov     dpl,PCL
1$:     clr     a
        movc    a,@a+dptr
        inc     dptr
        mov     @r1,a
        inc     r1
        djnz    r2,1$
        mov     PCH,dph
        mov     PCL,dpl
2$:     ljmp    _pcode_fetch
3$:     mov     a,#PC_INVALID_ADDRESS
        ljmp    pcode_fail

; A := the next code byte; the PC register moves past it.
next_code_byte:
        mov     dph,PCH
        mov     dpl,PCL
        clr     a
        movc    a,@a+dptr
        inc     dptr
        mov     PCH,dph
        mov     PCL,dpl
        ret
