; DES and triple DES on one 8-byte block, for command encryption and the DES system call.
; Hand-written for size: PC2 and P run through one table-driven routine, IP, FP and PC1 are
; transpositions of bytes into bits, and the eight S-boxes are packed two entries to a byte,
; indexed by the 6-bit input as it stands.
;
; _des_crypt enciphers or deciphers the block at DES_T in place under the key at DES_KEY
; (big-endian address: internal RAM below 0x100, else EEPROM). DES_MODE: bit 0 decipher, bits
; 1-2 the key: 0 single DES (8 bytes), 2 two-key triple DES (16 bytes, K1 K2 K1), 4 three-key
; triple DES (24 bytes); triple DES is EDE (decipherment the reverse). Bit 3 must be clear.
;
; Work bytes: L and R, the 6-bit groups of a round and the S-box outputs, the block, the round
; count and C and D of the key schedule. They are the string and interpreter work bytes and the
; T=1 receive bytes, all idle while a command is being worked on between its reception and its
; answer; the callers keep nothing there across the call. Clobbers R0-R7, A, B, DPTR and the flag F0.
#include "cardos/CardOsLayout.h"

#define LR      CARDOS_OS_DES_LR
#define X       CARDOS_OS_DES_X
#define T       CARDOS_OS_DES_T
#define ROUND   CARDOS_OS_DES_ROUND
#define MODE    CARDOS_OS_DES_MODE
#define KEY     CARDOS_OS_DES_KEY
#define CD      CARDOS_OS_DES_CD

#if (CARDOS_OS_DES_LR & 7) != 0
#error the byte order of IP steps through LR by its address bits
#endif

        .module des
        .globl  copy_in

        .area   OSCODE  (CODE)

_des_crypt::
        mov     a,MODE
        anl     a,#6
        jz      des_single
        cjne    a,#4,00001$             ; three-key decipherment starts with K3
        mov     a,MODE
        jnb     acc.0,00001$
        mov     a,#16
        lcall   key_add
00001$:
        lcall   des_single
        lcall   next_key
        lcall   des_single
        lcall   next_key
        ; falls through into the third pass

; One DES pass over the block at T with the 8 key bytes at KEY, direction by MODE bit 0.
des_single:
        mov     dph,KEY
        mov     dpl,(KEY + 1)
        mov     r0,#X
        mov     r2,#8
        lcall   copy_in
        mov     r1,#(X + 7)             ; C and D := PC1(key): the columns of the key
        lcall   transpose
        lcall   key_pc1
        mov     r1,#(T + 7)             ; L and R := IP(block)
        lcall   transpose
        mov     ROUND,#0
00001$:
        mov     dptr,#shift_table
        mov     a,MODE                  ; shifts of this round: 16 - round when deciphering
        rrc     a
        mov     a,ROUND
        jnc     00002$
        cpl     a
        add     a,#17                   ; (C stays set: 272 - round)
00002$:
        movc    a,@a+dptr
        jnc     00003$
        jz      00004$                  ; deciphering turns the halves back: 28 - n to the left
        cpl     a
        add     a,#29
00003$:
        mov     r5,a
00005$:
        lcall   rotate
        djnz    r5,00005$
00004$:
        mov     r5,#31                  ; X := E(R): the top 6 bits of R rotated right by 1, then
        lcall   rotate_r                ; left by 4 for each group; 64 rotations in all
        mov     r0,#X
00012$:
        mov     a,(LR + 4)
        rr      a
        rr      a
        mov     @r0,a
        inc     r0
        mov     r5,#4
        lcall   rotate_r
        cjne    r0,#(X + 8),00012$
        inc     r5
        lcall   rotate_r
        mov     b,#6                    ; X ^= PC2(C D) in 6-bit groups
        mov     r6,#CD
        mov     r0,#X
        mov     r2,#8
        mov     dptr,#pc2_table
        lcall   permute
        lcall   sboxes
        mov     b,#8                    ; L := L XOR P(S outputs)
        mov     r6,#X
        mov     r0,#LR
        mov     r2,#4
        mov     dptr,#p_table
        lcall   permute
        lcall   swap_halves
        inc     ROUND
        mov     a,ROUND
        cjne    a,#16,00001$
        lcall   swap_halves             ; the last round keeps its halves
        mov     r0,#(LR + 4)            ; block := FP(R L): the bytes ORDER(0..7) in turn,
00013$:                                 ; each spread bit by bit over the 8 block bytes
        mov     a,@r0
        mov     r4,a
        mov     r1,#T
00014$:
        mov     a,r4
        rrc     a
        mov     r4,a
        mov     a,@r1
        rlc     a
        mov     @r1,a
        inc     r1
        cjne    r1,#(T + 8),00014$
        mov     a,r0                    ; the next in the order of IP
        xrl     a,#4
        jnb     acc.2,00015$
        inc     a
00015$:
        mov     r0,a
        cjne    r0,#(LR + 8),00013$
        ret

; Rotates R left by R5 bits.
rotate_r:
        mov     a,(LR + 4)
        rlc     a
        mov     r1,#(LR + 7)
        mov     r3,#4
00001$:
        mov     a,@r1
        rlc     a
        mov     @r1,a
        dec     r1
        djnz    r3,00001$
        djnz    r5,rotate_r
        ret

; Rotates C (bits 0-27 of the 7 bytes at CD) and D (bits 28-55) left by one bit each: the 56
; bits shift as one, then the bit that crossed between the halves is put back where it belongs.
rotate:
        mov     a,(CD + 3)
        mov     c,acc.3                 ; the first bit of D
        mov     psw.5,c
        mov     r0,#(CD + 6)
        mov     r2,#7
        clr     c
00001$:
        mov     a,@r0
        rlc     a
        mov     @r0,a
        dec     r0
        djnz    r2,00001$
        mov     a,(CD + 3)              ; the first bit of C becomes its last
        mov     acc.4,c
        mov     (CD + 3),a
        mov     c,psw.5
        mov     a,(CD + 6)
        mov     acc.0,c
        mov     (CD + 6),a
        ret

; Bit numbers (0 the most significant bit of the first byte) of the standard permutations.
pc2_table:
        .db     0x0D, 0x10, 0x0A, 0x17, 0x00, 0x04, 0x02, 0x1B, 0x0E, 0x05, 0x14, 0x09, 0x16, 0x12, 0x0B, 0x03
        .db     0x19, 0x07, 0x0F, 0x06, 0x1A, 0x13, 0x0C, 0x01, 0x28, 0x33, 0x1E, 0x24, 0x2E, 0x36, 0x1D, 0x27
        .db     0x32, 0x2C, 0x20, 0x2F, 0x2B, 0x30, 0x26, 0x37, 0x21, 0x34, 0x2D, 0x29, 0x31, 0x23, 0x1C, 0x1F
; Shifts of the key halves in each round; the extra 0 serves the first round of decipherment.
; From its second byte on, through the S-boxes, the 272 bytes are also the default transport key
; table of downloads (command.S), fixed by the cipher itself.
shift_table:
        .db     0x01
_transport_table::
        .db     0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01
        .db     0x00
; S-box j, input v: the byte 32 j + v / 2, high nibble for an even v.
sbox_table:
        .db     0xE0, 0x4F, 0xD7, 0x14, 0x2E, 0xF2, 0xBD, 0x81, 0x3A, 0xA6, 0x6C, 0xCB, 0x59, 0x95, 0x03, 0x78
        .db     0x4F, 0x1C, 0xE8, 0x82, 0xD4, 0x69, 0x21, 0xB7, 0xF5, 0xCB, 0x93, 0x7E, 0x3A, 0xA0, 0x56, 0x0D
        .db     0xF3, 0x1D, 0x84, 0xE7, 0x6F, 0xB2, 0x38, 0x4E, 0x9C, 0x70, 0x21, 0xDA, 0xC6, 0x09, 0x5B, 0xA5
        .db     0x0D, 0xE8, 0x7A, 0xB1, 0xA3, 0x4F, 0xD4, 0x12, 0x5B, 0x86, 0xC7, 0x6C, 0x90, 0x35, 0x2E, 0xF9
        .db     0xAD, 0x07, 0x90, 0xE9, 0x63, 0x34, 0xF6, 0x5A, 0x12, 0xD8, 0xC5, 0x7E, 0xBC, 0x4B, 0x2F, 0x81
        .db     0xD1, 0x6A, 0x4D, 0x90, 0x86, 0xF9, 0x38, 0x07, 0xB4, 0x1F, 0x2E, 0xC3, 0x5B, 0xA5, 0xE2, 0x7C
        .db     0x7D, 0xD8, 0xEB, 0x35, 0x06, 0x6F, 0x90, 0xA3, 0x14, 0x27, 0x82, 0x5C, 0xB1, 0xCA, 0x4E, 0xF9
        .db     0xA3, 0x6F, 0x90, 0x06, 0xCA, 0xB1, 0x7D, 0xD8, 0xF9, 0x14, 0x35, 0xEB, 0x5C, 0x27, 0x82, 0x4E
        .db     0x2E, 0xCB, 0x42, 0x1C, 0x74, 0xA7, 0xBD, 0x61, 0x85, 0x50, 0x3F, 0xFA, 0xD3, 0x09, 0xE8, 0x96
        .db     0x4B, 0x28, 0x1C, 0xB7, 0xA1, 0xDE, 0x72, 0x8D, 0xF6, 0x9F, 0xC0, 0x59, 0x6A, 0x34, 0x05, 0xE3
        .db     0xCA, 0x1F, 0xA4, 0xF2, 0x97, 0x2C, 0x69, 0x85, 0x06, 0xD1, 0x3D, 0x4E, 0xE0, 0x7B, 0x53, 0xB8
        .db     0x94, 0xE3, 0xF2, 0x5C, 0x29, 0x85, 0xCF, 0x3A, 0x7B, 0x0E, 0x41, 0xA7, 0x16, 0xD0, 0xB8, 0x6D
        .db     0x4D, 0xB0, 0x2B, 0xE7, 0xF4, 0x09, 0x81, 0xDA, 0x3E, 0xC3, 0x95, 0x7C, 0x52, 0xAF, 0x68, 0x16
        .db     0x16, 0x4B, 0xBD, 0xD8, 0xC1, 0x34, 0x7A, 0xE7, 0xA9, 0xF5, 0x60, 0x8F, 0x0E, 0x52, 0x93, 0x2C
        .db     0xD1, 0x2F, 0x8D, 0x48, 0x6A, 0xF3, 0xB7, 0x14, 0xAC, 0x95, 0x36, 0xEB, 0x50, 0x0E, 0xC9, 0x72
        .db     0x72, 0xB1, 0x4E, 0x17, 0x94, 0xCA, 0xE8, 0x2D, 0x0F, 0x6C, 0xA9, 0xD0, 0xF3, 0x35, 0x56, 0x8B

; ---- Placed by each image (CARDOS_<letter>_PLACE_des, placement/): images A and B keep them beside the rounds
        .area   FETCH   (CODE)

; XORs into each of the R2 bytes at R0 the next B bits chosen from the bytes at R6 by the table
; at DPTR (a bit number per entry: byte * 8 + bit, bit 0 the most significant), first bit
; highest. With B = 6 the top two bits of each byte are left over from the byte before.
permute:
00001$:
        mov     r3,b
00002$:
        clr     a
        movc    a,@a+dptr
        inc     dptr
        mov     r4,a
        rr      a
        rr      a
        rr      a
        anl     a,#0x1F
        add     a,r6
        mov     r1,a
        mov     a,r4
        anl     a,#7
        inc     a
        mov     r4,a
        mov     a,@r1
00003$:
        rlc     a
        djnz    r4,00003$
        mov     a,r7
        rlc     a
        mov     r7,a
        djnz    r3,00002$
        xrl     a,@r0
        mov     @r0,a
        inc     r0
        djnz    r2,00001$
        ret

; The eight S-boxes: each 6-bit group in X (low bits) becomes its 4-bit output in the high half
; of its own byte (the low half is left over), where P reads it with the fewest shifts.
sboxes:
        mov     r0,#X
        mov     r3,#0                   ; 32 * box
        mov     dptr,#sbox_table
00001$:
        mov     a,@r0
        rrc     a                       ; C := the low bit of the input: the low nibble
        anl     a,#0x1F
        orl     a,r3                    ; (ORL keeps C)
        movc    a,@a+dptr
        jnc     00002$
        swap    a
00002$:
        mov     @r0,a
        inc     r0
        mov     a,r3
        add     a,#32
        mov     r3,a
        jnz     00001$
        ret

swap_halves:
        mov     r0,#LR
        mov     r1,#(LR + 4)
        mov     r2,#4
00001$:
        mov     a,@r0
        xch     a,@r1
        mov     @r0,a
        inc     r0
        inc     r1
        djnz    r2,00001$
        ret

        .area   OSCODE  (CODE)          ; beside the rounds, whose calls reach it short

; Between the passes of triple DES: the other direction and the next key. Two-key: K2, then
; back to K1; three-key: K2, then K3 (deciphering: K2, then K1). Bit 3 of MODE tells the first
; step from the second.
next_key:
        mov     a,MODE
        xrl     MODE,#0x09
        mov     c,acc.0                 ; the direction of the first pass
        jnb     acc.3,00001$
        cpl     c
00001$:
        jb      acc.2,00002$            ; three-key: down when that deciphered
        mov     c,acc.3                 ; two-key: up, then back
00002$:
        mov     a,#8
        jnc     00003$
        mov     a,#0xF8
00003$:
        ; falls through

; KEY := KEY + A (signed).
key_add:
        mov     r7,a
        rlc     a                       ; R7 := the sign: A - A - C
        subb    a,acc
        xch     a,r7
        add     a,(KEY + 1)
        mov     (KEY + 1),a
        mov     a,r7
        addc    a,KEY
        mov     KEY,a
        ret

; LR + 4, 0, 5, 1, 6, 2, 7, 3 := bit 0, 1, ... 7 (0 the most significant) of the 8 bytes from R1
; down to R1 - 7, the bit of the byte at R1 highest: IP of the block (from its last byte), the
; columns of a key. The byte order of IP steps through LR (a multiple of 8) by flipping bit 2 of
; the address, adding 1 when that sets it.
transpose:
        mov     r2,#8
00001$:
        mov     a,@r1
        mov     r4,a
        mov     r0,#(LR + 4)
00002$:
        mov     a,r4
        rlc     a
        mov     r4,a
        mov     a,@r0
        rlc     a
        mov     @r0,a
        mov     a,r0
        xrl     a,#4
        jnb     acc.2,00003$
        inc     a
00003$:
        mov     r0,a
        cjne    r0,#(LR + 8),00002$
        dec     r1
        djnz    r2,00001$
        ret

        .area   OSHIGH  (CODE)

; C and D := PC1 of the key from its columns: column j (bit j of the key bytes from the last to
; the first, transpose) lies in LR byte ORDER(j) (LR + 4, 0, 5, 1, 6, 2, 7, 3). C is the columns
; 0, 1 and 2 and the high half of column 3; D, half a byte on, the columns 6, 5 and 4 and the low
; half of column 3: those four bytes go in with their halves swapped (column 3 as it is) and move
; right by half a byte, each byte taking the high half of the byte before and its own low half
; (XCHD).
key_pc1:
        mov     CD,(LR + 4)             ; column 0
        mov     (CD + 1),LR             ; column 1
        mov     (CD + 2),(LR + 5)       ; column 2
        mov     a,(LR + 7)              ; column 6
        swap    a
        mov     (CD + 3),a
        mov     a,(LR + 2)              ; column 5
        swap    a
        mov     (CD + 4),a
        mov     a,(LR + 6)              ; column 4
        swap    a
        mov     (CD + 5),a
        mov     a,(LR + 1)              ; column 3
        mov     (CD + 6),a
        mov     r0,#(CD + 3)
00001$:
        xchd    a,@r0
        xch     a,@r0
        inc     r0
        cjne    r0,#(CD + 7),00001$
        ret

; P: S-box output bit k lies in byte k / 4, bit k mod 4 of X.
p_table:
        .db     0x1B, 0x0A, 0x23, 0x28, 0x38, 0x13, 0x33, 0x20, 0x00, 0x1A, 0x2A, 0x31, 0x08, 0x21, 0x3A, 0x11
        .db     0x01, 0x0B, 0x2B, 0x19, 0x3B, 0x32, 0x02, 0x10, 0x22, 0x18, 0x39, 0x09, 0x29, 0x12, 0x03, 0x30
