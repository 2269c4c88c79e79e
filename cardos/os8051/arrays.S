; Dynamic arrays of card programs: ALLOCA, FREEA, FREEA$ and BOUNDA, called from the
; interpreter as one-byte instructions.
;
; Array descriptor (RAM or EEPROM, big-endian), 4 + 2d bytes: data address (0: not allocated),
; element size, dimension byte (bit 7 dynamic, bits 0-6 the count d, 1-32), then per dimension a
; packed bound pair: the lower bound as a 6-bit two-complement number (-32..31) in the top six
; bits, upper - lower (0..1023) in the low ten. The data is preceded by its size: a byte in RAM
; (a RAM heap block header), a word in EEPROM (an EEPROM heap block header, 14 bits). The data of
; a dynamic array is a heap block (heap.S): in the RAM heap when the descriptor lies in RAM (a
; temporary EEPROM block when it does not fit), else in the EEPROM heap.
;
; Image M: the descriptors of an application carry a lower and an upper bound word per dimension
; (4 + 4d bytes) and its data a size word in RAM too; ALLOCA takes its bounds as two words a
; dimension (mrun.S), and FREEA$ checks each element against the windows of the application
; before it reads it.
;
; The descriptor address is kept in str_d (a little-endian C word) and its dimension byte in
; str_d_len, which the heap code leaves alone; FREEA$ walks the elements with str_a and str_b.
#include "cardos/CardOsLayout.h"

#define PSP         CARDOS_OS_REG_SP
#define STR_A       CARDOS_OS_STR_A          /* C words: little-endian */
#define STR_B       CARDOS_OS_STR_B
#define STR_D       CARDOS_OS_STR_D
#define STR_D_LEN   CARDOS_OS_STR_D_LEN
#define HEAP_WORD   CARDOS_OS_HEAP_WORD
#define STR_MODE    CARDOS_OS_STR_MODE
#define STR_FILL    CARDOS_OS_STR_FILL
#define MEM_DST     CARDOS_OS_MEM_DST
#define MEM_SRC     CARDOS_OS_MEM_SRC
#define MEM_COUNT   CARDOS_OS_MEM_COUNT
#define R5_DIRECT   0x05                    /* R5 of register bank 0 as a direct address */
#define R7_DIRECT   0x07                    /* R7 of register bank 0 as a direct address */

#define FILL            3                   /* move_bytes: fill with str_fill */

#define PC_BAD_BOUNDS           8
#define PC_ARRAY_NOT_DYNAMIC    15
#define PC_ARRAY_TOO_BIG        16

        .module arrays
        .globl  _pcode_error
        .globl  _check_range, _read_word, _write_word, _alloc_ram, _alloc_eeprom, _free_string
        .globl  _move_bytes, descriptor_dimensions, out_of_memory
        .globl  advance
#ifdef CARDOS_IMAGE_M
        .globl  _mrun_alloc_bounds
#endif
#ifdef CARDOS_IMAGE_L
        .globl  put_r0
#endif

        .area   OSCODE  (CODE)

bad_bounds:
        mov     dpl,#PC_BAD_BOUNDS
        sjmp    fail
too_big:
        mov     dpl,#PC_ARRAY_TOO_BIG
fail:
        ljmp    _pcode_error

; BOUNDA: pops the upper and the lower bound, pushes them packed. A lower bound outside -32..31
; or an upper bound below it is pcBadBounds, more than 1024 elements pcArrayTooBig.
_array_bounds::
        mov     a,PSP
        add     a,#-4
        mov     PSP,a
        mov     r0,a
        mov     a,@r0                   ; R2 R3 := the lower bound
        mov     r2,a
        inc     r0
        mov     a,@r0
        mov     r3,a
        inc     r0
        add     a,#32                   ; -32..31: lower + 32 below 64
#ifdef CARDOS_IMAGE_L
        anl     a,#0xC0                 ; (Lumet: ANL keeps the carry for the high byte)
        jnz     bad_bounds
        addc    a,r2
        jnz     bad_bounds
#else
        mov     r4,a
        clr     a
        addc    a,r2
        jnz     bad_bounds
        mov     a,r4
        add     a,#-64
        jc      bad_bounds
#endif
        mov     a,@r0                   ; R4 R5 := upper - lower, not negative
        mov     r4,a
        inc     r0
        mov     a,@r0
        clr     c
        subb    a,r3
        mov     r5,a
        mov     a,r4
        subb    a,r2
        mov     r4,a
        mov     c,acc.7
        jnb     ov,1$
        cpl     c
1$:     jc      bad_bounds
        mov     a,r4
        add     a,#-4
        jc      too_big
        mov     a,r3
        rl      a
        rl      a
        anl     a,#0xFC
        orl     a,r4
        mov     r0,PSP
        mov     @r0,a
        inc     r0
        mov     a,r5
        mov     @r0,a
        inc     PSP
        inc     PSP
        ret

; DPTR := the descriptor address.
descriptor:
        mov     dpl,STR_D
        mov     dph,STR_D+1
        ret

; DPTR := the data address of the descriptor; A := 0 when it is 0.
data_address:
        lcall   descriptor
        lcall   _read_word
        mov     a,dpl
        orl     a,dph
        ret

; DPTR := DPTR - 1.
dptr_back::
        mov     a,dpl
        jnz     1$
        dec     dph
1$:     dec     dpl
        ret

; Pops a descriptor address into str_d; str_d_len := its dimension byte. The descriptor must lie
; in RAM or EEPROM (pcInvalidAddress) and have 1-32 dimensions (pcDimensionError): the checks of
; the array instructions of the interpreter.
pop_descriptor:
        lcall   descriptor_dimensions   ; DPTR: the descriptor
        mov     STR_D,dpl
        mov     STR_D+1,dph
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a,@dptr
        mov     STR_D_LEN,a
        ret

; R6 R7 := the size of the data at DPTR, from in front of it: in RAM a byte (7 bits for a
; dynamic array: its heap block header), in EEPROM the low 14 bits of a word.
data_size:
        mov     r6,#0
#ifdef CARDOS_IMAGE_L
        lcall   dptr_back               ; (Lumet: RAM data starts above 0, EEPROM data above 0x8000)
        mov     a,dph
        jnz     2$
#else
        mov     a,dph
        jnz     2$
        lcall   dptr_back
#endif
        movx    a,@dptr
        mov     r7,a
        mov     a,STR_D_LEN
        jnb     acc.7,1$
        anl     R7_DIRECT,#0x7F
1$:     ret
2$:     lcall   dptr_back
#ifndef CARDOS_IMAGE_L
        lcall   dptr_back
#endif
        lcall   _read_word
        mov     a,dph
        anl     a,#0x3F
        mov     r6,a
        mov     r7,dpl
        ret

; Zeroes the data at DPTR (its size from in front of it), in moves of at most 255 bytes.
#ifdef CARDOS_IMAGE_L
; (Lumet: byte by byte through the store of the moves, from the zero in R5; heap_word := the data
; address, which ALLOCA stores next.)
zero_data:
        mov     HEAP_WORD,dpl
        mov     HEAP_WORD+1,dph
        lcall   data_size
        mov     dpl,HEAP_WORD
        mov     dph,HEAP_WORD+1
        mov     r5,#0
1$:     mov     a,r6
        orl     a,r7
        jz      3$
        mov     r0,#R5_DIRECT
        lcall   put_r0
        mov     a,r7
        jnz     2$
        dec     r6
2$:     dec     r7
        sjmp    1$
3$:     ret
#else
zero_data:
        mov     MEM_DST,dpl
        mov     MEM_DST+1,dph
        lcall   data_size
        mov     STR_MODE,#FILL
        mov     STR_FILL,#0
1$:     mov     a,r6                    ; the memory moves leave R6 R7 alone
        orl     a,r7
        jz      4$
        mov     a,#0xFF
        cjne    r6,#0,3$
        mov     a,r7
3$:     mov     MEM_COUNT,a
        clr     c
        xch     a,r7
        subb    a,r7
        xch     a,r7
        mov     a,r6
        subb    a,#0
        mov     r6,a
        mov     MEM_SRC,MEM_DST         ; the move advances mem_dst
        mov     MEM_SRC+1,MEM_DST+1
        lcall   _move_bytes
        sjmp    1$
4$:     ret
#endif

; A dynamic array loses its data: the data address becomes 0 and its block is freed.
free_data:
        lcall   data_address
        jz      1$
#ifdef CARDOS_IMAGE_L
        lcall   dptr_back               ; (Lumet: the block first, from the byte in front of the
        lcall   _free_string            ; data; the heap routines keep str_d)
        clr     a
        mov     HEAP_WORD,a
        mov     HEAP_WORD+1,a
        lcall   descriptor
        ljmp    _write_word
#else
        mov     r4,dph                  ; writing the word leaves R4 R5 alone
        mov     r5,dpl
        clr     a
        mov     HEAP_WORD,a
        mov     HEAP_WORD+1,a
        lcall   descriptor
        lcall   _write_word
        mov     dph,r4                  ; the block from the byte in front of the data
        mov     dpl,r5
        lcall   dptr_back
        ljmp    _free_string
#endif
1$:     ret

; FREEA: erases a numeric array: a dynamic one loses its data block, a static one is zeroed.
_array_free::
        lcall   pop_descriptor
        mov     a,STR_D_LEN
        jb      acc.7,free_data
        lcall   data_address
        jnz     zero_data
        ret

; FREEA$: erases a string array: the string of every element is freed, the data zeroed, and a
; dynamic array loses its data block.
_array_free_strings::
        lcall   pop_descriptor
        lcall   data_address
        jz      3$
        mov     STR_A,dpl               ; str_a: the element
        mov     STR_A+1,dph
        lcall   data_size
#ifdef CARDOS_IMAGE_L
        mov     STR_B,r7                ; str_b: the bytes left, an element for every
        mov     STR_B+1,r6              ; 2 of them
1$:     clr     c
        mov     a,STR_B
        subb    a,#2
        mov     STR_B,a
        mov     a,STR_B+1
        subb    a,#0
        mov     STR_B+1,a
        jc      2$
#else
        mov     a,STR_A                 ; str_b: the end of the data
        add     a,r7
        mov     STR_B,a
        mov     a,STR_A+1
        addc    a,r6
        mov     STR_B+1,a
1$:     mov     a,STR_A                 ; while element + 1 < end
        add     a,#1
        mov     r0,a
        clr     a
        addc    a,STR_A+1
        xch     a,r0
        clr     c
        subb    a,STR_B
        mov     a,r0
        subb    a,STR_B+1
        jnc     2$
#endif
        lcall   dptr_str_a
#ifdef CARDOS_IMAGE_M
        mov     MEM_COUNT,#2            ; (an application: inside its windows)
        lcall   _check_range
#endif
        lcall   _read_word
        lcall   _free_string
        mov     a,#2
        lcall   advance
        sjmp    1$
2$:     lcall   data_address
        lcall   zero_data
        mov     a,STR_D_LEN
        jb      acc.7,free_data
3$:     ret

not_dynamic:
        mov     dpl,#PC_ARRAY_NOT_DYNAMIC
        ljmp    _pcode_error

; ALLOCA: pops the descriptor address and the packed bounds of every dimension (the last one
; on top), frees the old data, stores the bounds and allocates zeroed data of the element size
; times the extents. A static array is pcArrayNotDynamic, more than 16,383 bytes pcArrayTooBig
; (the bounds stored so far stay), no room pcOutOfMemory.
_array_alloc::
        lcall   pop_descriptor
        mov     a,STR_D_LEN
        jnb     acc.7,not_dynamic
        lcall   free_data
        lcall   descriptor              ; mem_src := the element size
        inc     dptr
        inc     dptr
        movx    a,@dptr
        mov     MEM_SRC,a
        mov     MEM_SRC+1,#0
        mov     a,STR_D_LEN
        anl     a,#0x7F
        mov     r7,a
1$:     dec     r7                      ; the dimensions from the last to the first
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_alloc_bounds      ; (an application: two bound words, mrun.S)
        jc      6$
#endif
        lcall   pop_word
        mov     HEAP_WORD+1,a
#ifdef CARDOS_IMAGE_L
        anl     a,#3                    ; (Lumet: R4 R5 := the extent, upper - lower + 1, here;
        mov     r4,a                    ; writing the word leaves R4 R5 alone)
        inc     r0
        mov     a,@r0
        mov     HEAP_WORD,a
        add     a,#1
        mov     r5,a
        jnc     5$
        inc     r4
5$:
#else
        inc     r0
        mov     a,@r0
        mov     HEAP_WORD,a
#endif
        mov     a,r7                    ; into descriptor + 4 + 2 r7
        rl      a
        add     a,#4
        add     a,STR_D
        mov     dpl,a
        clr     a
        addc    a,STR_D+1
        mov     dph,a
        lcall   _write_word
#ifndef CARDOS_IMAGE_L
        mov     a,HEAP_WORD             ; R4 R5 := the extent, upper - lower + 1
        add     a,#1
        mov     r5,a
        mov     a,HEAP_WORD+1
        anl     a,#3
        addc    a,#0
        mov     r4,a
#endif
#ifdef CARDOS_IMAGE_M
6$:
#endif
        lcall   times_extent
        mov     a,r7
        jnz     1$
        mov     a,STR_D+1               ; a RAM descriptor: the RAM heap first
        jnz     3$
        mov     a,MEM_SRC+1
        jnz     2$
        mov     dpl,MEM_SRC
        lcall   _alloc_ram
        mov     a,dpl
        mov     dph,#0
        jnz     4$
2$:
#ifdef CARDOS_IMAGE_L
        orl     MEM_SRC+1,#0x40         ; temporary
#else
        mov     a,MEM_SRC+1
        orl     a,#0x40                 ; temporary
        mov     MEM_SRC+1,a
#endif
3$:     mov     dpl,MEM_SRC
        mov     dph,MEM_SRC+1
        lcall   _alloc_eeprom
        mov     a,dpl
        orl     a,dph
        jnz     4$
        ljmp    out_of_memory
4$:     inc     dptr                    ; the data behind the length byte
#ifndef CARDOS_IMAGE_L
        mov     HEAP_WORD,dpl
        mov     HEAP_WORD+1,dph
#endif
        lcall   zero_data               ; leaves heap_word alone (Lumet: sets it)
        lcall   descriptor
        ljmp    _write_word

; mem_src := mem_src * R4 R5; above 0x3FFF pcArrayTooBig. Leaves R7 alone.
#ifdef CARDOS_IMAGE_L
; (Lumet: R4 R5 additions of mem_src, the extent at least 1; every sum stays below 0x4000 or
; fails, so none overflows. About 17 cycles an element.)
times_extent:
        clr     a
        mov     r2,a
        mov     r3,a
1$:     mov     a,r3
        add     a,MEM_SRC
        mov     r3,a
        mov     a,r2
        addc    a,MEM_SRC+1
        mov     r2,a
        add     a,#-0x40
        jc      3$
        mov     a,r5
        jnz     2$
        dec     r4
2$:     dec     r5
        mov     a,r5
        orl     a,r4
        jnz     1$
        mov     MEM_SRC,r3
        mov     MEM_SRC+1,r2
        ret
3$:     ljmp    too_big
#else
times_extent:
        mov     a,MEM_SRC+1
        jz      1$
        mov     a,r4
        jnz     2$                      ; both high bytes: at least 0x10000
1$:     mov     a,MEM_SRC
        mov     b,r5
        mul     ab
        mov     r2,a
        mov     r3,b
        mov     a,MEM_SRC+1
        mov     b,r5
        mul     ab
        jb      ov,2$
        add     a,r3
        jc      2$
        mov     r3,a
        mov     a,MEM_SRC
        mov     b,r4
        mul     ab
        jb      ov,2$
        add     a,r3
        jc      2$
        mov     MEM_SRC+1,a
        mov     MEM_SRC,r2
        add     a,#-0x40
        jc      2$
        ret
2$:     ljmp    too_big
#endif
