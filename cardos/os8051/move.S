; Memory moves of the string, heap and array instructions: move_bytes moves mem_count bytes from
; mem_src to mem_dst, either of them internal RAM (below 0x100) or EEPROM, overlapping ranges as
; a whole. str_mode: 0 copy, 1 upper case, 2 lower case (both become a plain copy from the first
; zero byte on), 3 fill with str_fill. A copy from RAM goes straight (EEPROM through the chip
; routine); every other move goes through 6-byte chunks in the bytes at the P-code SP, which
; lie in the operand and extra-stack bytes that the compiler sizes for these instructions.
; On the Lumet card every other move goes byte by byte instead (below): MOVX writes the internal
; RAM there, and the chip routine writes an EEPROM byte from a register, so no bytes above the
; P-code SP are needed.
#include "cardos/CardOsLayout.h"

#define PSP         CARDOS_OS_REG_SP
#define MEM_DST     CARDOS_OS_MEM_DST        /* C words: little-endian */
#define MEM_SRC     CARDOS_OS_MEM_SRC
#define MEM_COUNT   CARDOS_OS_MEM_COUNT
#define STR_MODE    CARDOS_OS_STR_MODE
#define STR_FILL    CARDOS_OS_STR_FILL
#define CHUNK       (CARDOS_OS_PCODE_WORK + 2)
#define BACKWARD    (CARDOS_OS_PCODE_WORK + 3)
#define ADD_HIGH    r4
#define BOUNCE      6
#define R3_DIRECT   0x03                    /* R3 of register bank 0 as a direct address */
#define R5_DIRECT   0x05                    /* R5 of register bank 0 */

        .module move
#ifndef CARDOS_IMAGE_L
        .globl  _rom_eeprom_write
        .globl  _rom_ee_src
        .globl  _rom_ee_count
#endif

; The byte read (A) into the register reg, whose direct address is regd: a zero byte ends the
; case conversion; the letters of the case converted (upper: a-z, lower: A-Z) get bit 5 flipped.
; Leaves through done when the byte stays as it is.
.macro CONVERT reg, regd, done, ?keep
        mov     reg,a
        jnz     keep
        mov     STR_MODE,a
keep:   mov     a,STR_MODE
        jz      done
        ; A := the byte - (0x81 - 0x20 * mode), 0-25 for exactly those letters
        swap    a
        rl      a
        add     a,reg
        add     a,#-0x81
        add     a,#-26
        jc      done
        xrl     regd,#0x20
.endm

        .area   OSCODE  (CODE)
#ifdef CARDOS_IMAGE_L
#if CARDOS_OS_MEM_SRC != CARDOS_OS_MEM_DST + 2
#error src_dst_add steps mem_dst and then mem_src, the word behind it
#endif
; R4 (CARDOS_L_MOVE_BACKWARD) holds the high byte of the step (0 forward, 0xFF backward), R5
; (CARDOS_L_MOVE_CHUNK) the byte on its way; the chip routine leaves both alone (it changes R0 to
; R3).
_move_bytes::
        mov     a,MEM_COUNT
        jz      9$
        clr     c                       ; C: backward, the destination lies above the source
        mov     a,MEM_SRC
        subb    a,MEM_DST
        mov     a,MEM_SRC+1
        subb    a,MEM_DST+1
        mov     a,MEM_SRC+1
        orl     a,STR_MODE
        jnz     bytes
        mov     r0,MEM_SRC              ; a copy from RAM
        mov     r2,MEM_COUNT
        mov     dpl,MEM_DST
        mov     dph,MEM_DST+1
        mov     a,dph
        jz      1$
        ljmp    CARDOS_ROM_EEPROM_WRITE ; to EEPROM in one write
1$:     mov     r1,MEM_SRC              ; RAM to RAM: R1 up to R0, unless the destination
        mov     a,dpl                   ; starts inside the source (byte by byte backward)
        mov     r0,a
        clr     c
        subb    a,r1
        jc      3$
        jz      3$
        cjne    a,MEM_COUNT,2$
2$:     jc      bytes
3$:     ljmp    copy
9$:     ret

; Byte by byte: read through MOVX (RAM or EEPROM), converted or the fill byte, written to RAM by
; MOVX or to EEPROM by the chip routine. A backward move starts at the last byte.
bytes:
        mov     r4,#0
        jnc     4$
        mov     a,MEM_COUNT
        dec     a
        lcall   src_dst_add
        dec     r4
4$:     mov     r5,STR_FILL
        mov     a,STR_MODE
        xrl     a,#3
        jz      7$
        mov     dpl,MEM_SRC
        mov     dph,MEM_SRC+1
        movx    a,@dptr
        CONVERT r5, R5_DIRECT, 7$
7$:     mov     dpl,MEM_DST
        mov     dph,MEM_DST+1
        mov     r0,#R5_DIRECT
        lcall   put_r0
        mov     a,r4                    ; one byte on: +1 or -1
        orl     a,#1
        lcall   src_dst_add
        djnz    MEM_COUNT,4$
        ret

; Stores the RAM byte at R0 at DPTR, RAM through MOVX, EEPROM through the chip routine, and
; steps DPTR on. Uses A and R2; R0 is left as it is or one on, and the chip routine changes R1
; and R3.
put_r0::
        mov     a,dph
        jnz     1$
        mov     a,@r0
        movx    @dptr,a
        inc     dptr
        ret
1$:     mov     r2,#1
        ljmp    CARDOS_ROM_EEPROM_WRITE

; mem_dst and mem_src += the word R4 A.
src_dst_add:
        mov     r3,a
        mov     r0,#MEM_DST
1$:     mov     a,r3
        add     a,@r0
        mov     @r0,a
        inc     r0
        mov     a,r4
        addc    a,@r0
        mov     @r0,a
        inc     r0
        cjne    r0,#MEM_SRC+2,1$
        ret
#else
_move_bytes::
        mov     a,MEM_COUNT
        jz      9$
        clr     c                       ; backward when the destination lies above the source
        mov     a,MEM_SRC
        subb    a,MEM_DST
        mov     a,MEM_SRC+1
        subb    a,MEM_DST+1
        clr     a
        rlc     a
        mov     BACKWARD,a
        mov     a,MEM_SRC+1
        orl     a,STR_MODE
        jnz     chunks
        mov     a,MEM_DST+1
        jz      1$
        mov     _rom_ee_src,MEM_SRC     ; RAM to EEPROM
        mov     _rom_ee_count,MEM_COUNT
        ljmp    write_dst
1$:     mov     r1,MEM_SRC              ; RAM to RAM
        mov     r0,MEM_DST
        mov     r2,MEM_COUNT
        mov     a,BACKWARD
        jz      3$
        mov     a,r2
        dec     a
        add     a,r1
        mov     r1,a
        mov     a,r2
        dec     a
        add     a,r0
        mov     r0,a
2$:     mov     a,@r1
        mov     @r0,a
        dec     r0
        dec     r1
        djnz    r2,2$
9$:     ret
3$:     ljmp    copy

; Chunks through the bounce bytes; a backward move takes them from the end.
chunks:
        mov     a,BACKWARD
        jz      next_chunk
        mov     a,MEM_COUNT
        mov     ADD_HIGH,#0
        lcall   src_dst_add
next_chunk:
        mov     a,MEM_COUNT
        jnz     0$
        ret
0$:     cjne    a,#BOUNCE + 1,1$
1$:     jc      2$                      ; at most BOUNCE left: all of them
        mov     a,#BOUNCE
2$:     mov     CHUNK,a
        clr     c
        mov     a,MEM_COUNT
        subb    a,CHUNK
        mov     MEM_COUNT,a
        mov     a,BACKWARD
        jz      3$
        clr     a
        clr     c
        subb    a,CHUNK
        mov     ADD_HIGH,#0xFF
        lcall   src_dst_add
3$:     mov     dpl,MEM_SRC
        mov     dph,MEM_SRC+1
        mov     r1,PSP
        mov     r2,CHUNK
4$:     mov     a,STR_MODE
        cjne    a,#3,5$
        mov     a,STR_FILL
        sjmp    8$
5$:     movx    a,@dptr
        inc     dptr
        CONVERT r3, R3_DIRECT, 7$
7$:     mov     a,r3
8$:     mov     @r1,a
        inc     r1
        djnz    r2,4$
        ; the chunk into its place
        mov     a,MEM_DST+1
        jnz     10$
        mov     r1,PSP
        mov     r0,MEM_DST
        mov     r2,CHUNK
        lcall   copy
        sjmp    12$
10$:    mov     _rom_ee_src,PSP
        mov     _rom_ee_count,CHUNK
        lcall   write_dst
12$:    mov     a,BACKWARD
        jz      13$
        ljmp    next_chunk
13$:    mov     a,CHUNK
        mov     ADD_HIGH,#0
        lcall   src_dst_add
        ljmp    next_chunk

write_dst:
        mov     dpl,MEM_DST
        mov     dph,MEM_DST+1
        ljmp    _rom_eeprom_write

; mem_src and mem_dst += the word ADD_HIGH A.
src_dst_add:
        mov     r3,a
        mov     r0,#MEM_SRC
        lcall   1$
        mov     r0,#MEM_DST
1$:     mov     a,r3
        add     a,@r0
        mov     @r0,a
        inc     r0
        mov     a,ADD_HIGH
        addc    a,@r0
        mov     @r0,a
        ret

#endif

; Copies R2 bytes from R1 up to R0 up (also for the number text and the Single instructions,
; whose code lies in OSLOW).
        .area   OSLOW   (CODE)
copy::
        mov     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        djnz    r2,copy
        ret
