; The RAM and EEPROM heaps of card programs and the address checks and word accesses of the
; string, heap and array instructions. Cold paths, called from those instructions and after
; reset, with the C calling convention: the first argument in DPL (DPH), the result in DPL (DPH);
; the caller saves every register it needs.
;
; A dynamic string variable is a big-endian word holding 0 (empty) or the address of the
; string length byte, which the text follows. Every dynamic string lies in a heap block whose
; header ends with that length byte, so a variable points into its block:
; - RAM heap (system-area items RAMHEAP .. file information; on the Lumet card, which has no file
;   information, up to the RAM top 0x100): 1-byte headers, bit 7 free, bits 0-6 the size; strings
;   of up to 127 bytes.
; - EEPROM heap (item EEPROM heap, up to the end marker 00 00; on the Lumet card up to the EEPROM
;   end): big-endian word headers, bit 15 free, bit 14 temporary (a RAM string that found no room
;   in RAM), 14 bits of size (15 in a free block merged from others); a 0xFF byte where a header
;   would start is a filler byte.
; String constants (length byte and text) lie outside both heaps and are never freed.
;
; Scratch: R0-R7, B, DPTR and the work bytes heap_size, heap_word, mem_dst, mem_src, mem_count,
; pcode_work[0..1] (an EEPROM word on its way out); the string operands str_a .. str_fill and
; pcode_count are left as they are, since the string instructions keep their state there across
; these calls (on the Lumet card mem_src lies on pcode_count, and pcode_work[0..1] on mem_count and
; mem_dst: CardOsLayout.h). A failure leaves through pcode_error.
;
; While the EEPROM heap is walked, R6 R7 hold the address of the block (high, low) and R4 R5 its
; header; the EEPROM routine of the chip leaves R4-R7 alone.
#include "cardos/CardOsLayout.h"

#define EEEND       CARDOS_OS_EEPROM_END_HIGH
#define HEAP_SIZE   CARDOS_OS_HEAP_SIZE      /* C words: little-endian */
#define HEAP_WORD   CARDOS_OS_HEAP_WORD
#define MEM_DST     CARDOS_OS_MEM_DST
#define MEM_SRC     CARDOS_OS_MEM_SRC
#define MEM_COUNT   CARDOS_OS_MEM_COUNT
#define HEADER      CARDOS_OS_PCODE_WORK     /* a big-endian word for the EEPROM routine */

#define RAM_HEAP_ITEM   (CARDOS_OS_EEPSYS + CARDOS_OS_ITEM_RAMHEAP)
#define FILEINFO_ITEM   (CARDOS_OS_EEPSYS + CARDOS_OS_ITEM_FILEINFO)
#define EE_HEAP_ITEM    (CARDOS_OS_EEPSYS + CARDOS_OS_ITEM_EEPROM_HEAP)

#define PC_BAD_RAM_HEAP     4
#define PC_BAD_EEPROM_HEAP  5
#define PC_INVALID_ADDRESS  23

        .module heap
        .globl  _pcode_error, dptr_back
#ifdef CARDOS_IMAGE_M
        .globl  _mrun_check_range, _mrun_ram_heap, _mrun_ee_first, _mrun_ee_at, _mrun_ee_block
        .globl  _mrun_ee_fits, _mrun_alloc_first
#endif
#ifdef CARDOS_IMAGE_L
        .globl  put_r0, check_address
#endif

        .area   OSCODE  (CODE)

#ifndef CARDOS_IMAGE_L
bad_address:
        mov     dpl,#PC_INVALID_ADDRESS
#endif
fail:
        ljmp    _pcode_error

; ---- Memory ----------------------------------------------------------------------------------

; mem_count bytes from DPTR lie in internal RAM (0x0000-0x00FF) or in the EEPROM of the chip (0x8000
; up to its end); else pcInvalidAddress. Keeps DPTR.
#ifdef CARDOS_IMAGE_L
; (Lumet: through the check of the interpreter, which takes the count in R2 and, for a failure,
; the length of the instruction to step the PC register back over in R7: 1, as pcode_error sets
; it. Changes R2 and R7.)
_check_range::
        mov     a,MEM_COUNT
        jz      1$
        mov     r2,a
        mov     r7,#1
        ljmp    check_address
1$:     ret
#else
_check_range::
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_check_range       ; (an application: its windows, mrun.S)
#endif
        mov     a,MEM_COUNT
        jz      2$
        dec     a
        add     a,dpl
        mov     a,dph
        jz      1$
        addc    a,#0                    ; the high byte of the last address
        jc      bad_address
        cjne    a,EEEND,0$
0$:     jnc     bad_address
        mov     a,dph
        jnb     acc.7,bad_address
#ifdef CARDOS_IMAGE_C
        mov     a,MEM_COUNT             ; in the last page the chip ends its EEPROM before 0xE0
        dec     a
        add     a,dpl
        mov     a,dph
        addc    a,#1
        cjne    a,EEEND,3$
        mov     a,MEM_COUNT
        dec     a
        add     a,dpl
        cjne    a,#(CARDOS_C_EEPROM_LAST_LOW + 1),4$
4$:     jnc     bad_address
3$:
#endif
        ret
1$:     jc      bad_address             ; past the end of the RAM
2$:     ret
#endif

; DPTR := the big-endian word at DPTR (RAM or EEPROM).
_read_word::
        movx    a,@dptr
        mov     b,a
        inc     dptr
        movx    a,@dptr
        mov     dpl,a
        mov     dph,b
        ret

; Writes the word heap_word big-endian at DPTR: RAM directly, EEPROM through the chip routine.
#ifdef CARDOS_IMAGE_L
; (Lumet: byte by byte through the store of the moves, whose MOVX writes the RAM. DPTR ends two
; bytes on.)
_write_word::
        mov     r0,#HEAP_WORD+1
        lcall   put_r0
        mov     r0,#HEAP_WORD
        ljmp    put_r0
#else
_write_word::
        mov     a,dph
        jnz     1$
        mov     r0,dpl
        mov     @r0,HEAP_WORD+1
        inc     r0
        mov     @r0,HEAP_WORD
        ret
1$:     mov     HEADER,HEAP_WORD+1
        mov     HEADER+1,HEAP_WORD
        mov     r0,#HEADER
        mov     r2,#2
        ljmp    CARDOS_ROM_EEPROM_WRITE
#endif

; ---- RAM heap --------------------------------------------------------------------------------
; 1-byte headers: bit 7 free, bits 0-6 the size.

bad_ram:
        mov     dpl,#PC_BAD_RAM_HEAP
        sjmp    fail

; R6 := the start of the heap, R7 := its end (the file information). A start below the program RAM,
; an end below the start or a heap of more than 128 bytes is pcBadRamHeap.
; On the Lumet card the heap ends at the RAM top 0x100, whose low byte 0 the walk reaches as its
; block address wraps (R7 is not set: the walk compares with 0); it holds at most 128 bytes, so it
; starts at 0x80 or above.
ram_heap:
#ifdef CARDOS_IMAGE_L
        mov     dptr,#RAM_HEAP_ITEM     ; (Lumet: R0 := the start too, where the walks begin)
        movx    a,@dptr
        mov     r6,a
        mov     r0,a
        jnb     acc.7,bad_ram
        ret
#else
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_ram_heap          ; (an application: none)
#endif
        mov     dptr,#RAM_HEAP_ITEM
        movx    a,@dptr
        mov     r6,a
        mov     dptr,#FILEINFO_ITEM
        movx    a,@dptr
        mov     r7,a
        mov     a,r6
        add     a,#-CARDOS_OS_PROGRAM_RAM
        jnc     bad_ram
        mov     a,r7
        clr     c
        subb    a,r6
        jc      bad_ram
        add     a,#-129
        jc      bad_ram
        ret
#endif

; A block of R4 bytes at R0 must end by R7: else pcBadRamHeap. Leaves C clear.
ram_fits:
#ifdef CARDOS_IMAGE_L
        mov     a,r0                    ; (Lumet: by the RAM top, R0 + R4 below 0x100)
        add     a,r4
        jc      bad_ram
        ret
#else
        mov     a,r7
        clr     c
        subb    a,r0
        dec     a
        clr     c
        subb    a,r4
        jc      bad_ram
        ret
#endif

; R0 := the block behind the block at R0 (R0 + 1 + R4), then as ram_block.
ram_next:
        mov     a,r0
        add     a,r4
        inc     a
        mov     r0,a

; C := R0 is the end R7; else A := the header at R0, R4 := its size (checked by ram_fits), C clear.
ram_block:
        mov     a,r0
#ifndef CARDOS_IMAGE_L
        xrl     a,r7                    ; (Lumet: the end is 0)
#endif
        setb    c
        jz      1$
        mov     a,@r0
        anl     a,#0x7F
        mov     r4,a
        lcall   ram_fits
        mov     a,@r0
1$:     ret

; The first free block of at least DPL bytes becomes a used block of exactly DPL bytes; DPL := its
; header address, 0 when none is free (always for more than 127 bytes).
_alloc_ram::
        mov     a,dpl
        mov     r5,a
        jb      acc.7,3$
        lcall   ram_heap
#ifndef CARDOS_IMAGE_L
        mov     a,r6
        mov     r0,a
#endif
        lcall   ram_block
1$:     jc      3$
        jnb     acc.7,2$
        mov     a,r4
        subb    a,r5
        jc      2$
        mov     r3,a                    ; what is left of the block
        mov     a,r5
        mov     @r0,a
        mov     a,r3
        jz      4$
        dec     a                       ; the rest, behind the new block, stays free
        orl     a,#0x80
        xch     a,r0
        mov     dpl,a
        add     a,r5
        inc     a
        xch     a,r0
        mov     @r0,a
        ret
2$:     lcall   ram_next
        sjmp    1$
3$:     mov     r0,#0
4$:     mov     dpl,r0
        ret

; Frees the block whose header is at DPL and merges every run of free blocks. A header outside
; the heap or a free one is pcBadRamHeap.
free_ram:
        mov     r1,dpl
        lcall   ram_heap
        mov     a,r1
        clr     c
        subb    a,r6
        jc      bad_ram
#ifndef CARDOS_IMAGE_L
        mov     a,r1                    ; (a RAM heap that ends at the RAM top holds every
        clr     c                       ; header above its start)
        subb    a,r7
#ifdef CARDOS_IMAGE_M
        jc      00072$                  ; (image M: its hooks put bad_ram out of reach)
        ljmp    bad_ram
00072$:
#else
        jnc     bad_ram
#endif
#endif
        mov     a,@r1
#if defined(CARDOS_IMAGE_T) || defined(CARDOS_IMAGE_P)
        jnb     acc.7,00071$            ; (images T, P: their longer RAM reads put bad_ram out of reach)
        ljmp    bad_ram
00071$:
#else
        jb      acc.7,bad_ram
#endif
        orl     a,#0x80
        mov     @r1,a
#ifndef CARDOS_IMAGE_L
        mov     a,r6
        mov     r0,a
#endif
        lcall   ram_block
1$:     jc      3$
        jnb     acc.7,2$
        mov     a,r0                    ; a free block: is the next one free too?
        add     a,r4
        inc     a
        mov     r1,a
#ifndef CARDOS_IMAGE_L
        xrl     a,r7                    ; (Lumet: the end is 0)
#endif
        jz      2$
        mov     a,@r1
        jnb     acc.7,2$
        anl     a,#0x7F                 ; one block of both, looked at again
        inc     a
        add     a,r4
        mov     r4,a
        lcall   ram_fits
        mov     a,r4
        orl     a,#0x80
        mov     @r0,a
#ifndef CARDOS_IMAGE_L
        lcall   ram_block
#endif
        sjmp    1$                      ; (Lumet: A and R4 as ram_block leaves them, C clear)
2$:     lcall   ram_next
        sjmp    1$
3$:     ret

; ---- EEPROM heap -----------------------------------------------------------------------------
; Big-endian word headers: bit 15 free, bit 14 temporary, the size in bits 0-13 (a merged
; free block may use bit 14 for its size too); 0x0000 ends the heap (on image A the last byte of the
; program area does, on the Lumet card the EEPROM end); a 0xFF byte where a header would start is a
; filler byte.

; R6 R7 := the first block of the heap.
ee_first::
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_ee_first          ; (an application: its own heap, mrun.S)
#endif
        mov     dptr,#EE_HEAP_ITEM
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        ret

; Frees the block of the value DPTR of a string variable, the address of its length byte (the low
; byte of the block header): nothing for 0 and for a constant (below the EEPROM heap). A used
; EEPROM header is made free and the free blocks merged; a free one is pcBadEepromHeap.
_free_string::
#ifdef CARDOS_IMAGE_L
        mov     a,dph
        jnz     1$
        mov     a,dpl
        jz      3$
#else
        mov     a,dpl
        orl     a,dph
        jz      3$
        mov     a,dph
        jnz     1$
#endif
        ljmp    free_ram
1$:     lcall   dptr_back               ; the header
#ifdef CARDOS_IMAGE_L
        lcall   below_first
#else
        mov     r0,dpl
        mov     r1,dph
        lcall   ee_first
        lcall   below_block
#endif
        jc      3$
        mov     dpl,r0
        mov     dph,r1
        mov     MEM_COUNT,#2
        lcall   _check_range
        movx    a,@dptr
        jb      acc.7,bad_eeprom
        orl     a,#0x80
        anl     a,#0xBF
#ifdef CARDOS_IMAGE_L
        mov     HEAP_WORD,a             ; only the high byte changes
        mov     r0,#HEAP_WORD
        lcall   put_r0
#else
        mov     HEAP_WORD+1,a
        inc     dptr
        movx    a,@dptr
        mov     HEAP_WORD,a
        mov     dpl,r0
        mov     dph,r1
        lcall   _write_word
#endif
        ljmp    ee_merge
3$:     ret

bad_eeprom:
        mov     dpl,#PC_BAD_EEPROM_HEAP
        ljmp    _pcode_error

; DPTR := R6 R7, A := the byte there. An address outside 0x8020 .. the EEPROM end - 2 (no room
; for a header) is pcBadEepromHeap. On image C the program area ends below the chip-data block,
; inside the last 256 bytes: adding the bytes from its start to the end of those 256 moves that
; end onto the 256-byte edge that the high byte compares against.
#ifdef CARDOS_IMAGE_C
#define PAST_PROGRAM (0x100 - CARDOS_C_CHIP_DATA_LOW)
#else
#define PAST_PROGRAM 0
#endif
ee_at:
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_ee_at
        jc      bad_eeprom
#endif
        clr     c
        mov     a,r7
        subb    a,#CARDOS_OS_EEPSYS
        mov     a,r6
        subb    a,#CARDOS_OS_EEPSYS >> 8
        jc      bad_eeprom
        mov     a,r7
        add     a,#(1 + PAST_PROGRAM)
        mov     a,r6
        addc    a,#0
        jc      bad_eeprom
        cjne    a,EEEND,1$
1$:     jnc     bad_eeprom
        mov     dph,r6
        mov     dpl,r7
        movx    a,@dptr
        ret

; Steps over filler bytes from R6 R7 to a header, then as ee_header.
ee_block:
#ifdef CARDOS_IMAGE_L
        ; The heap ends at the EEPROM end without an end marker: a walk that steps past the last
        ; block arrives there (R6 R7 = the end, since the block of every header ends inside the
        ; EEPROM), where A := 0 as at the end marker.
        mov     a,r6
        cjne    a,EEEND,0$
        clr     a
        ret
0$:
#endif
#ifdef CARDOS_IMAGE_A
        ; The heap ends with one 0xFF byte on the last byte of the program area, not with an empty
        ; header: from there on A := 0, the end marker. B is scratch.
        mov     a,EEEND
        dec     a
        mov     b,a
        clr     c
        mov     a,r7
        subb    a,#<(0x100 - CARDOS_A_PROGRAM_BELOW_END - 1)
        mov     a,r6
        subb    a,b
        jc      2$
        clr     a
        ret
2$:
#endif
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_ee_block          ; (an application: the end mark of its heap)
#endif
        lcall   ee_at
        cjne    a,#0xFF,ee_header
        inc     r7
        cjne    r7,#0,ee_block
        inc     r6
        sjmp    ee_block

; A = the first byte of a header at DPTR = R6 R7: R4 R5 := the header, R2 R3 := the block size,
; A := 0 at the end marker. A block that does not end inside the EEPROM is pcBadEepromHeap.
ee_header:
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        orl     a,r4
        jz      2$
        lcall   ee_size
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_ee_fits           ; (an application: below the end mark of its heap)
        jc      bad_eeprom
#endif
#ifdef CARDOS_IMAGE_C
        mov     a,r3                    ; the last byte of the block: R6 R7 + 1 + size, moved
        add     a,#(1 + PAST_PROGRAM)   ; on as in ee_at (B the high byte of what is added)
        mov     b,a
        clr     a
        addc    a,r2
        xch     a,b
        add     a,r7
        mov     a,r6
        addc    a,b
#else
        setb    c                       ; the last byte of the block: R6 R7 + 1 + size
        mov     a,r7
        addc    a,r3
        mov     a,r6
        addc    a,r2
#endif
        jc      bad_eeprom
        cjne    a,EEEND,1$
1$:     jnc     bad_eeprom              ; A, the high byte, is not 0
2$:     ret

; R2 R3 := the size in the header R4 R5: 15 bits in a free block, 14 in a used one.
ee_size:
        mov     a,r5
        mov     r3,a
        mov     a,r4
        jb      acc.7,1$
        anl     a,#0x3F
1$:     anl     a,#0x7F
        mov     r2,a
        ret

; R6 R7 := the header behind the block at R6 R7 with the header R4 R5.
ee_next:
        lcall   ee_size
        lcall   ee_behind
        mov     r6,dph
        mov     r7,dpl
        ret

; DPTR := R6 R7 + 2 + R2 R3: behind a header and R2 R3 bytes.
ee_behind:
#ifdef CARDOS_IMAGE_L
        mov     a,r7
        add     a,r3
        mov     dpl,a
        mov     a,r6
        addc    a,r2
        mov     dph,a
        inc     dptr
        inc     dptr
        ret
#else
        mov     dph,r6
        mov     dpl,r7
        inc     dptr
        inc     dptr
        mov     a,dpl
        add     a,r3
        mov     dpl,a
        mov     a,dph
        addc    a,r2
        mov     dph,a
        ret
#endif

; The first free block that can hold the size in the low 14 bits of DPTR becomes a used block of
; exactly that size, temporary when bit 14 is set; DPTR := the address of the low byte of its header
; (the length byte of a string), 0 when none is free. A block with one byte to spare is passed over:
; the byte could not hold a header.
_alloc_eeprom::
        mov     MEM_SRC,dpl             ; the new header
        mov     MEM_SRC+1,dph
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_alloc_first       ; (an application: never temporary)
#else
        lcall   ee_first
#endif
1$:     lcall   ee_block
        jz      5$
        mov     a,r4
        jnb     acc.7,4$
        mov     a,MEM_SRC+1             ; R1 R0 := the block size - the size wanted
        anl     a,#0x3F
        mov     b,a
        clr     c
        mov     a,r3
        subb    a,MEM_SRC
        mov     r0,a
        mov     a,r2
        subb    a,b
        mov     r1,a
        jc      4$
#ifdef CARDOS_IMAGE_L
        orl     a,r0
        jz      3$                      ; an exact fit
        mov     a,r0                    ; the rest is a free block behind the new one
        add     a,#-2
        mov     HEAP_WORD,a
        mov     a,r1
        addc    a,#0xFF
        jnc     4$                      ; (no carry: one byte to spare)
#else
        jnz     2$
        mov     a,r0
        jz      3$                      ; an exact fit
        cjne    a,#1,2$
        sjmp    4$
2$:     mov     a,r0                    ; the rest is a free block behind the new one
        add     a,#-2
        mov     HEAP_WORD,a
        mov     a,r1
        addc    a,#0xFF
#endif
        orl     a,#0x80
        mov     HEAP_WORD+1,a
        mov     r2,b                    ; at R6 R7 + 2 + the size wanted
        mov     r3,MEM_SRC
        lcall   ee_behind
        lcall   _write_word
3$:     mov     HEAP_WORD,MEM_SRC
        mov     HEAP_WORD+1,MEM_SRC+1
        mov     dph,r6
        mov     dpl,r7
        lcall   _write_word
#ifdef CARDOS_IMAGE_L
        ljmp    dptr_back               ; the word written leaves DPTR behind it
#else
        mov     dph,r6
        mov     dpl,r7
        inc     dptr
        ret
#endif
4$:     lcall   ee_next
        sjmp    1$
5$:     mov     dptr,#0
        ret

; After reset: the temporary blocks (RAM strings and arrays that found no room in the RAM heap)
; are free again, and merged.
_free_temporary_blocks::
        mov     HEAP_SIZE,#0            ; whether a block was freed
        lcall   ee_first
#ifdef CARDOS_IMAGE_M
        mov     a,r6                    ; the card of several applications has no heap of its own
        anl     a,r7                    ; while its system area names none (erased)
        cpl     a
        jz      3$
#endif
1$:     lcall   ee_block
        jz      3$
        mov     a,r4
        anl     a,#0xC0
        cjne    a,#0x40,2$
#ifdef CARDOS_IMAGE_L
        mov     a,r4                    ; only the high byte changes: 01 becomes 10 on top
        xrl     a,#0xC0
        mov     HEAP_SIZE,a
        lcall   dptr_back               ; the header read leaves DPTR on its low byte
        mov     r0,#HEAP_SIZE
        lcall   put_r0
#else
        mov     HEAP_WORD,r5
        mov     a,r4
        anl     a,#0x3F
        orl     a,#0x80
        mov     HEAP_WORD+1,a
        mov     HEAP_SIZE,a
        mov     dph,r6
        mov     dpl,r7
        lcall   _write_word
#endif
2$:     lcall   ee_next
        sjmp    1$
3$:     mov     a,HEAP_SIZE
        jnz     ee_merge
        ret

; Merges every run of adjacent free blocks into its first block; a filler byte ends a run.
ee_merge:
        lcall   ee_first
1$:     lcall   ee_block
        jz      3$
        mov     a,r4
        jnb     acc.7,2$
        mov     MEM_SRC,r7              ; the first block of the run
        mov     MEM_SRC+1,r6
        mov     HEAP_WORD,r5            ; its header as it grows
        mov     HEAP_WORD+1,r4
4$:     lcall   ee_next
#ifdef CARDOS_IMAGE_L
        lcall   ee_block                ; (the heap of this card holds no filler byte: neither its
                                        ; own walks nor the compiler leave one)
#else
        lcall   ee_at
        cjne    a,#0xFF,5$
        sjmp    1$
5$:     lcall   ee_header
#endif
        jz      3$
        mov     a,r4
        jnb     acc.7,1$
#ifdef CARDOS_IMAGE_L
        mov     a,r3                    ; the header grows by this block and its header
        add     a,#2
        mov     r3,a
        clr     a
        addc    a,r2
        mov     r2,a
        mov     a,HEAP_WORD
        add     a,r3
        mov     HEAP_WORD,a
        mov     a,HEAP_WORD+1
        addc    a,r2
        mov     HEAP_WORD+1,a
#else
        setb    c                       ; the header grows by this block and its header
        mov     a,HEAP_WORD
        addc    a,r3
        mov     r0,a
        mov     a,HEAP_WORD+1
        addc    a,r2
        mov     r1,a
        mov     a,r0
        add     a,#1
        mov     HEAP_WORD,a
        clr     a
        addc    a,r1
        mov     HEAP_WORD+1,a
#endif
        mov     dpl,MEM_SRC
        mov     dph,MEM_SRC+1
        lcall   _write_word
        sjmp    4$
2$:     lcall   ee_next
        sjmp    1$
3$:     ret

; DPL := 1 when DPTR lies inside a used temporary block of the EEPROM heap, else 0.
_in_temporary_block::
#ifdef CARDOS_IMAGE_L
        lcall   below_first
#else
        mov     r0,dpl
        mov     r1,dph
        lcall   ee_first
        lcall   below_block
#endif
        jc      2$
1$:     lcall   ee_block
        jz      2$
        lcall   ee_next
        lcall   below_block
        jnc     1$
        mov     a,r4
        anl     a,#0xC0
        cjne    a,#0x40,2$
        mov     dpl,#1
        ret
2$:     mov     dpl,#0
        ret

#ifdef CARDOS_IMAGE_L
; R1 R0 := DPTR, R6 R7 := the first block, then as below_block.
below_first:
        mov     r0,dpl
        mov     r1,dph
        lcall   ee_first
#endif
; C := R1 R0 lies below R6 R7.
below_block:
        clr     c
        mov     a,r0
        subb    a,r7
        mov     a,r1
        subb    a,r6
        ret
