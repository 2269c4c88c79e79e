; The system calls of the card (SYSTEM n) and RAND. Hand-written for size; placed in OSCODE, reached
; from the interpreter dispatch through one long jump each.
;
; Built: WTX (0x00), EnableKey (0x03), Certificate (0x40) and DES (0x41) in sysdes.S,
; EnableOvCheck (0x4C) and DisableOvCheck (0x4D), LongSeed (0x51), StringSeed (0x52), Key(n)
; (0x55) and RAND. Every other call fails with pcNotImplemented.
;
; The overflow switch is a bit of the run flags: checking is on after every reset, and a program
; that switches it off keeps it off for its later commands until it switches it on again.
;
; The error-counter byte of a key table entry holds the tries left in its low nibble and the
; declared count in its high nibble (the compiler writes the count into both).
;
; The random generator is a 32-bit Galois shift register (shifted right, taps 0xA3000000) kept
; big-endian in EEPROM, so that its sequence goes on across resets; RAND steps it 32 times and
; pushes the new state, LongSeed sets it. A zero state, which the register cannot leave, is
; taken as 1. StringSeed starts the register at zero and, for each byte of the string, XORs the
; byte into its low end and steps it 8 times.
#include "cardos/CardOsLayout.h"

#define PCH     CARDOS_OS_REG_PC
#define PCL     (CARDOS_OS_REG_PC + 1)
#define PSP     CARDOS_OS_REG_SP
#define GUARD   CARDOS_OS_STACK_GUARD
#define WORK    CARDOS_OS_PCODE_WORK
#define STR_A_LEN CARDOS_OS_STR_A_LEN

#define PC_STACK_OVERFLOW   1
#define PC_NOT_IMPLEMENTED  3
#define PC_BAD_SYSTEM_CALL  19
#define PC_BAD_KEY          20

#define SC_WTX              0x00
#define SC_ENABLE_KEY       0x03
#define SC_ENABLE_OV_CHECK  0x4C
#define SC_DISABLE_OV_CHECK 0x4D
#define SC_CERTIFICATE      0x40
#define SC_LONG_SEED        0x51
#define SC_STRING_SEED      0x52
#define SC_KEY              0x55
#define SC_DES              0x41

#define CMD_STRING_OUT      0x08            /* cmd_flags: a String parameter answers (program.S) */
#ifdef CARDOS_IMAGE_L
#define NO_OVCHECK          ((CARDOS_OS_RUN_FLAGS - 0x20) * 8 + 4)   /* the bit of run_flags */
#define STRING_OUT          ((CARDOS_OS_CMD_FLAGS - 0x20) * 8 + 3)   /* CMD_STRING_OUT of cmd_flags */
#if CARDOS_OS_CMD_FLAGS < 0x20 || CARDOS_OS_CMD_FLAGS > 0x2F || CMD_STRING_OUT != 0x08
#error cmd_flags must be bit-addressable with the String parameter in bit 3
#endif
#if CARDOS_OS_RUN_FLAGS < 0x20 || CARDOS_OS_RUN_FLAGS > 0x2F || CARDOS_OS_RUN_NO_OVCHECK != 0x10
#error run_flags must be bit-addressable with the overflow switch in bit 4
#endif
#endif

        .module syscalls
        .globl  _pcode_fetch, _pcode_error, _link_wtx, _pop_string, zero_value
#ifdef CARDOS_IMAGE_L
        .globl  _string_parameter_in, check_sp
#else
        .globl  item, stack_overflow
#endif
#ifndef CARDOS_IMAGE_L
        .globl  _sys_des, _sys_certificate, _fs_call
#endif

        .area   OSCODE  (CODE)

#ifdef CARDOS_IMAGE_L
; SYSTEM: the call number follows the opcode. The PC register stays on the call number until the
; call succeeds (sys_done and string_done move it past the call), so that a failure, through
; _pcode_error, which takes one byte back, leaves it on the opcode.
_sys_call::
        mov     dph,PCH
        mov     dpl,PCL
        clr     a
        movc    a,@a+dptr               ; DPTR stays on the call number for string_place
        jz      sys_wtx
        dec     a
        jz      sys_command_string
        dec     a
        jz      sys_response_string
        add     a,#2 - SC_ENABLE_OV_CHECK
        add     a,#-2                   ; no carry: EnableOvCheck (0xFE) or DisableOvCheck (0xFF)
        jc      00001$
        rrc     a
        mov     NO_OVCHECK,c
        sjmp    sys_done
00001$:
        add     a,#SC_DISABLE_OV_CHECK + 1 - SC_LONG_SEED
        ljmp    seed_calls

; A command whose last parameter is a String (Lumet card): its parameter byte gives room for the
; longest text less the 2 bytes of the String variable, at the end of the parameter list. The
; operand of CommandString and ResponseString is the address of that 2-byte place.

; CommandString: the command data from the place on becomes the value of the String (a heap block;
; the place then holds the variable). The stack grows by the 2 bytes the parameter byte leaves
; out, so that the ADDSP that drops the room of the text ends on the parameter list.
sys_command_string:
        lcall   string_place
        lcall   _string_parameter_in
        sjmp    string_done

; ResponseString: an empty variable is pushed for the FREE$ that follows, which thus frees
; nothing: the block of the String is freed after the procedure (below).
sys_response_string:
        lcall   string_place
        mov     @r0,a
        inc     r0
        mov     @r0,a
; Both mark the command once the place holds the variable: it ends as the commands with a String
; parameter of the other cards do (program.S: after the procedure, or after the error handler that
; ends it, the block of the String is freed and the answer is the parameters before the place and the
; text of the String). The PC register moves past the call number and the operand.
string_done:
        setb    STRING_OUT
        mov     a,#2
        sjmp    sys_skip

; The way back to the fetch of every call that succeeds: the PC register moves past the call
; number (A bytes from sys_skip).
sys_done:
        mov     a,#1
sys_skip:
        add     a,PCL
        mov     PCL,a
        jnc     00001$
        inc     PCH
00001$:
        ljmp    _pcode_fetch

; Reads the operand behind the call number at DPTR. cmd_param := the bytes up to the end of the
; place of the String, as the parameter byte of the other cards gives them to strings.S. The stack
; grows by 2 (R0 the first of the 2 bytes, A := 0), else pcStackOverflow through the check of the
; interpreter (R7 = 1 takes the PC register back onto the opcode).
string_place:
        mov     r7,#1
        mov     a,r7
        movc    a,@a+dptr
        add     a,#2 - CARDOS_OS_PROGRAM_RAM
        mov     CARDOS_OS_CMD_PARAM,a
        mov     a,PSP
        mov     r0,a
        add     a,#2
        lcall   check_sp
        mov     PSP,a
        clr     a
        ret
#else
; SYSTEM: the call number follows the opcode. A failing call sets the PC register back to the
; opcode (_pcode_error takes one byte back, sys_fail the other).
_sys_call::
        mov     dph,PCH
        mov     dpl,PCL
        clr     a
        movc    a,@a+dptr
        inc     dptr
        mov     PCH,dph
        mov     PCL,dpl
        jnb     acc.7,00011$            ; 0x80 up: the file calls
        ljmp    _fs_call
00011$:
        cjne    a,#SC_KEY,00001$
        ljmp    sys_key
00001$:
        cjne    a,#SC_LONG_SEED,00002$
        ljmp    sys_long_seed
00002$:
        cjne    a,#SC_STRING_SEED,00004$
        ljmp    sys_string_seed
00004$:
        cjne    a,#SC_DISABLE_OV_CHECK,00008$
        orl     CARDOS_OS_RUN_FLAGS,#CARDOS_OS_RUN_NO_OVCHECK
        sjmp    sys_done
00008$:
        cjne    a,#SC_ENABLE_OV_CHECK,00005$
        anl     CARDOS_OS_RUN_FLAGS,#~CARDOS_OS_RUN_NO_OVCHECK
        sjmp    sys_done
00005$:
        cjne    a,#SC_DES,00010$        ; (no DES on machine type 1)
        ljmp    _sys_des
00010$:
        cjne    a,#SC_CERTIFICATE,00006$
        ljmp    _sys_certificate
00006$:
        jnz     00007$
        ljmp    sys_wtx
00007$:
        cjne    a,#SC_ENABLE_KEY,00003$ ; (machine type 1: no Key, no EnableKey)
        ljmp    sys_enable_key
00003$:
        mov     a,#PC_NOT_IMPLEMENTED
; A = the error code of a failing SYSTEM.
sys_fail::
        mov     r7,a
        mov     a,PCL
        jnz     00001$
        dec     PCH
00001$:
        dec     PCL
        mov     dpl,r7
        ljmp    _pcode_error

; The way back to the fetch of every call that succeeds (a short jump here from each).
sys_done:
        ljmp    _pcode_fetch
#endif

#ifndef CARDOS_IMAGE_L
; Key(n): pops the Byte n and pushes the string reference of the bytes of key n in the key table
; (its length and address).
sys_key:
        mov     a,PSP
        dec     a
        mov     r1,a
        lcall   key_find
        mov     a,PSP
        add     a,#2
        cjne    a,GUARD,00001$
00001$:
        jnc     00002$
        mov     PSP,a
        mov     a,r5
        mov     @r1,a
        inc     r1
        mov     @r1,dph
        inc     r1
        mov     @r1,dpl
        ljmp    sys_done
00002$:
        mov     a,#PC_STACK_OVERFLOW
        ljmp    sys_fail

; DPTR := the bytes of the key whose number is at @R1, R5 := their length; DPTR 0 when there is
; no key table or no such key (key_find: pcBadKey). Entries: number, length, error counter, the
; bytes.
key_lookup::
        mov     a,#CARDOS_OS_ITEM_KEYS   ; a missing item (0xFFFF, or 0 on image A) names no
        lcall   item                    ; EEPROM: no key table
        jnc     00004$
        movx    a,@dptr
        mov     r3,a
        inc     dptr
00002$:
        mov     a,r3
        jz      00004$
        dec     r3
        movx    a,@dptr
        inc     dptr
        xrl     a,@r1
        mov     r4,a
        movx    a,@dptr
        mov     r5,a
        inc     dptr
        inc     dptr
        mov     a,r4
        jz      00003$
        mov     a,dpl
        add     a,r5
        mov     dpl,a
        clr     a
        addc    a,dph
        mov     dph,a
        sjmp    00002$
00004$:
        mov     dptr,#0
00003$:
        ret

key_find:
        lcall   key_lookup
        mov     a,dph
        jz      00005$
        ret
00005$:
        mov     a,#PC_BAD_KEY
        ljmp    sys_fail

; EnableKey: pops the tries m (Byte, on top) and the key number n. m 0-15 becomes the tries left
; of key n (Disable Key passes 0), 255 restores the declared count; any other m is
; pcBadSystemCall. The counter byte is written only when it changes.
sys_enable_key:
        mov     a,PSP                   ; both popped at once: R1 the key number, then m
        add     a,#0xFE
        mov     PSP,a
        mov     r1,a
        lcall   key_find
        inc     r1
        mov     a,dpl
        jnz     00001$
        dec     dph
00001$:
        dec     dpl
        movx    a,@dptr
        mov     r3,a
        anl     a,#0xF0
        mov     r4,a
        mov     a,@r1
        cjne    a,#0xFF,00002$
        mov     a,r4
        swap    a
00002$:
        cjne    a,#16,00003$
00003$:
        jnc     00005$
        orl     a,r4
        mov     @r1,a
        xrl     a,r3
        jz      00004$
        mov     a,r1
        mov     r0,a
        mov     r2,#1
        lcall   CARDOS_ROM_EEPROM_WRITE
00004$:
        ljmp    sys_done
00005$:
        mov     a,#PC_BAD_SYSTEM_CALL
        ljmp    sys_fail
#endif

; WTX: pops the Byte multiplier and asks the terminal for more time.
sys_wtx:
        dec     PSP
        mov     r0,PSP
        mov     a,@r0
        lcall   _link_wtx
        ljmp    sys_done

#ifdef CARDOS_IMAGE_L
; The generator lies in OSHIGH on this card, beside its other users (the checksum and command
; encryption); RAND reaches it through the stub of the interpreter.
        .area   OSHIGH  (CODE)

; The rest of SYSTEM: A = 0 LongSeed, 1 StringSeed; every other call fails with pcNotImplemented
; (the file calls, DES, Certificate, Key and EnableKey too).
seed_calls:
        jz      sys_long_seed
        dec     a
        jz      sys_string_seed
        mov     dpl,#PC_NOT_IMPLEMENTED
        ljmp    _pcode_error
#endif

; LongSeed: pops the Long into the state of the generator.
sys_long_seed:
        mov     a,PSP
        add     a,#0xFC
        mov     PSP,a
        mov     r0,a
seed_store:
        lcall   random_store_r0
        ljmp    sys_done

; RAND: steps the generator and pushes its new state as a Long.
_sys_rand::
#ifdef CARDOS_IMAGE_L
        mov     r7,#1                   ; the bytes read, for the check of the interpreter
        mov     a,PSP
        add     a,#4
        lcall   check_sp
#else
        mov     a,PSP
        add     a,#4
        cjne    a,GUARD,00001$
00001$:
        jc      00002$
        mov     r7,#1
        ljmp    stack_overflow
00002$:
#endif
        lcall   random_next
        mov     a,PSP
        mov     r1,a
        add     a,#4
        mov     PSP,a
        mov     r0,#WORK
        mov     r2,#4
        lcall   copy_ram
#ifdef CARDOS_IMAGE_L
        ljmp    _pcode_fetch            ; (a one-byte instruction)
#else
        ljmp    sys_done
#endif

; Steps the generator: its new state in WORK and in EEPROM (RAND; on the Lumet card also the random
; shares and bytes of command encryption, sglfsr.S).
random_next::
        mov     dptr,#CARDOS_OS_RANDOM_STATE
        mov     r0,#WORK
        mov     r2,#4
        mov     r3,#0
00003$:
        movx    a,@dptr
        mov     @r0,a
        orl     a,r3
        mov     r3,a
        inc     dptr
        inc     r0
        djnz    r2,00003$
        mov     a,r3
        jnz     00004$
        inc     (WORK + 3)
00004$:
        mov     r2,#32
        lcall   random_steps
; Writes the register WORK to the state of the generator.
random_store::
        mov     r0,#WORK
; Writes the 4 bytes at R0 to the state of the generator.
random_store_r0:
        mov     r2,#4
        mov     dptr,#CARDOS_OS_RANDOM_STATE
        ljmp    CARDOS_ROM_EEPROM_WRITE

; StringSeed: pops a string (a fixed string or a dynamic string variable, as every string
; instruction takes it).
sys_string_seed:
        lcall   _pop_string
        mov     r3,STR_A_LEN            ; DPTR: its text
        lcall   zero_value              ; WORK := 0
00003$:
        mov     a,r3
        jz      00004$
        dec     r3
        movx    a,@dptr
        inc     dptr
        xrl     (WORK + 3),a
        mov     r2,#8
        lcall   random_steps
        sjmp    00003$
00004$:
        mov     r0,#WORK
        sjmp    seed_store

; Steps the random generator (the register WORK) R2 times.
random_steps::
        mov     r0,#WORK
        mov     r6,#0xA3

; Shifts the 32-bit register WORK (big-endian) right R2 times; a bit shifted out XORs R6 into the
; byte at R0 (the taps). The random generator and the EEPROM checksum share it.
shift_steps::
        clr     c
        mov     a,WORK
        rrc     a
        mov     WORK,a
        mov     a,(WORK + 1)
        rrc     a
        mov     (WORK + 1),a
        mov     a,(WORK + 2)
        rrc     a
        mov     (WORK + 2),a
        mov     a,(WORK + 3)
        rrc     a
        mov     (WORK + 3),a
        jnc     00001$
        mov     a,@r0
        xrl     a,r6
        mov     @r0,a
00001$:
        djnz    r2,shift_steps
        ret

; Copies R2 bytes from R0 to R1 in internal RAM.
copy_ram::
        mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,copy_ram
        ret
