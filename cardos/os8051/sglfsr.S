; Command encryption of the Lumet card: the shrinking-generator stream cipher (SG-LFSR), ids 0x11
; and 0x12. Hand-written for size; Lumet build only.
;
; START ENCRYPTION (C0 10, P1 the id, P2 the key number, data RA of 4 bytes, Le) answers RC, the
; next state of the random generator (4 bytes), and opens the session: Algorithm := P1,
; KeyNumber := P2. The key (8 bytes) comes from the key table of the keys item: a count, then per
; key its number and its 8 bytes. Register A := key bytes 0-3 XOR RA0 RA1 RC0 RC1, its top bit
; cleared; register B := key bytes 4-7 XOR RC2 RC3 RA2 RA3; a register of 0 becomes 1.
; Refusals: a session running 66C0; other data or no Le, or a stack below 8 bytes (RA and RC are
; laid out in it), 6700; an id other than 0x11 and 0x12, or one whose bit the algorithm byte
; leaves out (0x04 for 0x11, 0x08 for 0x12), 6A81; a polynomial not loaded (0xFFFFFFFF), or a
; polynomial B without its top bit, 6798 (register B could run dry of output bits and the card
; would hang); no key table or no such key 6611.
;
; The key stream: both registers step as Galois shift registers (shifted right; a bit shifted
; out XORs the polynomial in), polynomial A the first of the system area, B the second; when the
; bit out of B is 1 the bit out of A is the next key-stream bit, else both are dropped. The
; first bit of a byte is its most significant. Commands and answers share one stream. Between
; two messages the registers lie in EEPROM (SESSION, A then B): the RAM of this card has no byte to
; spare across a program run.
;
; Within a session a command of 6 bytes or more has its data field (Lc bytes) enciphered; with
; id 0x12 the field is the data, two random bytes and the CRC-16 (big-endian) of the command as
; it stood with Lc + 2 (the header, Lc + 2, the data, the random bytes, the Le byte if any), Lc
; counting all four added bytes; a command of fewer than 5 + 4 bytes is none of the session.
; A command that is not of the form of the session, or whose CRC is wrong, is answered 66C3 in
; plain and not run. The answer, unless it is a status word alone other than 9000 and 61xx,
; leaves enciphered (the data; with 0x12 the data, two random bytes and the CRC-16 of the data,
; those bytes and SW1 SW2), SW1 SW2 in plain after it. It is moved into RAM from 0x4C first
; (the place of the command data): an answer that does not fit below the stack guard with the
; four added bytes is 6700 in plain. END ENCRYPTION arrives like any command and is answered in
; plain; the answer of START ENCRYPTION is plain too.
#include "cardos/CardOsLayout.h"

#define SW1         CARDOS_OS_SV_SW1
#define CLA         CARDOS_OS_SV_CLA
#define P1          CARDOS_OS_SV_P1
#define P2          CARDOS_OS_SV_P2
#define LC          CARDOS_OS_SV_LC
#define ALGORITHM   CARDOS_OS_SV_ALGORITHM
#define KEYNUMBER   CARDOS_OS_SV_KEYNUMBER
#define CMD_FLAGS   CARDOS_OS_CMD_FLAGS
#define GUARD       CARDOS_OS_STACK_GUARD
#define APDU_LEN    CARDOS_OS_APDU_LEN       /* little-endian; its high byte is 0 in RAM */
#define RESP_LEN    CARDOS_OS_RESP_LEN
#define RESP_ADDR   CARDOS_OS_RESP_ADDR
#define RESP_ADDR2  CARDOS_OS_STR_B          /* a two-part answer: the second part ... */
#if RESP_ADDR2 != RESP_ADDR + 2
#error the wrap takes the addresses of both parts of an answer one after the other
#endif
#define RESP_SPLIT  CARDOS_OS_STR_B_LEN      /* ... from this offset on */
#define WORK        CARDOS_OS_PCODE_WORK
#define DATA        CARDOS_OS_PROGRAM_RAM    /* the command data and the answer */

; The registers while a message is worked on: A on the interpreter work bytes, B right behind
; (pcode_count, pcode_signs and str_b: no run is going on; the address of the answer, which B
; covers, is set again afterwards).
#define SG_A        WORK
#define SG_B        (WORK + 4)
; Their place between messages: the version block bytes 8-15, which nothing on this card reads
; (the state byte is byte 4); both registers in one read and one write.
#define SESSION     (CARDOS_VERSION_BLOCK + 8)
#if SG_B != SG_A + 4
#error the registers move as one block of 8 bytes
#endif
#define POLY_A      (CARDOS_OS_EEPSYS + CARDOS_L_ITEM_POLYNOMIAL_1)
#define POLY_B      (CARDOS_OS_EEPSYS + CARDOS_L_ITEM_POLYNOMIAL_2)
#define ALG_BYTE    (CARDOS_OS_EEPSYS + CARDOS_L_ITEM_ALGORITHM)

/* Bits of the bit-addressable RAM: the command carries Le, the command came within a session,
   the session is of id 0x12 (0x11 and 0x12 differ in bit 1). */
#if CMD_FLAGS < 0x20 || CMD_FLAGS > 0x2F || ALGORITHM < 0x20 || ALGORITHM > 0x2F
#error the flags of a command and the algorithm must lie in the bit-addressable RAM
#endif
#define BIT_LE      ((CMD_FLAGS - 0x20) * 8 + 0)
#define BIT_SESSION ((CMD_FLAGS - 0x20) * 8 + 7)
#define BIT_ID12    ((ALGORITHM - 0x20) * 8 + 1)

#if POLY_B != POLY_A + 4
#error the start checks both polynomials in one pass
#endif
#if (POLY_A >> 8) != (POLY_B >> 8) || ((POLY_B + 3) & 0xFF) < 3
#error the key-stream step sets only the low byte of the polynomial address
#endif

        .module sglfsr
        .globl  _sg_start, _sg_unwrap, _sg_wrap, status_alone
        .globl  _set_status, _limit_to_le, item, copy_in, copy_ram, random_next, crc16_bytes, crc_more

        .area   OSCODE  (CODE)

; ---- START ENCRYPTION: 1 in DPL, the status and the answer set ---------------------------------
start_no_polynomial:
        mov     dptr,#0x6798
        sjmp    refuse
start_no_key:
        mov     dptr,#0x6611
; The status word in DPTR answered alone (1 in DPL): the refusals of a start and of a command,
; and of an operating-system command whose data does not fit (oscommands.S).
status_alone::
refuse:
        lcall   _set_status
answered:
        mov     dpl,#1
        ret

_sg_start::
        mov     dptr,#0x66C0
        mov     a,ALGORITHM
        jnz     refuse
        mov     dptr,#0x6700
        jnb     BIT_LE,refuse           ; no Le
        mov     a,LC
        cjne    a,#4,refuse
        mov     a,GUARD                 ; the shares are laid out up to DATA + 7: below the
        add     a,#(0x100 - DATA - 9)   ; program variables (a stack of 8 bytes or more)
        jnc     refuse
        mov     dptr,#ALG_BYTE
        movx    a,@dptr
        mov     r3,a
        mov     dptr,#0x6A81
        mov     a,P1                    ; 0x11: bit 0x04, 0x12: bit 0x08
        add     a,#0x100 - 0x11
        cjne    a,#2,00001$
00001$:
        jnc     refuse
        inc     a
        rl      a
        rl      a
        anl     a,r3
        jz      refuse
        mov     dptr,#POLY_A            ; each polynomial not 0xFFFFFFFF: the AND of its
        mov     r2,#2                   ; bytes + 1 not 0
00003$:
        mov     r3,#4
        mov     b,#0xFF
00004$:
        movx    a,@dptr
        anl     b,a
        inc     dptr
        djnz    r3,00004$
        mov     a,b
        inc     a
        jz      start_no_polynomial
        djnz    r2,00003$
        mov     dpl,#<POLY_B
        movx    a,@dptr
        jnb     acc.7,start_no_polynomial
        lcall   key_find
        jc      start_no_key
        lcall   random_next             ; RC in WORK
        mov     (DATA + 6),(DATA + 2)   ; DATA: RA0 RA1 RC0 RC1 RC2 RC3 RA2 RA3, the answer
        mov     (DATA + 7),(DATA + 3)   ; from DATA + 2
        mov     r0,#WORK
        mov     r1,#(DATA + 2)
        mov     r2,#4
        lcall   copy_ram
        lcall   key_find
        mov     r0,#DATA
        mov     r1,#SG_A
        mov     r3,#8
00002$:
        movx    a,@dptr
        xrl     a,@r0
        mov     @r1,a
        inc     dptr
        inc     r0
        inc     r1
        djnz    r3,00002$
        anl     SG_A,#0x7F
        mov     r0,#SG_A                ; a register of 0 made 1
00005$:
        mov     r3,#4
        clr     a
00006$:
        orl     a,@r0
        inc     r0
        djnz    r3,00006$
        jnz     00007$
        dec     r0
        inc     @r0
        inc     r0
00007$:
        cjne    r0,#(SG_B + 4),00005$
        lcall   sg_store
        mov     ALGORITHM,P1
        mov     KEYNUMBER,P2
        mov     RESP_ADDR,#(DATA + 2)
        mov     (RESP_ADDR + 1),#0
        mov     RESP_LEN,#4
        lcall   _limit_to_le
        ljmp    answered

; DPTR := the 8 bytes of key P2 of the key table; C set when there is no key table (the item
; names no EEPROM) or no such key. Uses R2, R3 and R7.
key_find:
        mov     a,#CARDOS_OS_ITEM_KEYS
        lcall   item
        cpl     c
        jc      00003$
        movx    a,@dptr                 ; the count
        mov     r3,a
00001$:
        inc     dptr
        mov     a,r3
        setb    c
        jz      00003$
        dec     r3
        movx    a,@dptr                 ; the number
        inc     dptr
        cjne    a,P2,00002$
        ret                             ; (C clear: equal)
00002$:
        mov     r2,#7                   ; past the 8 bytes but one
00004$:
        inc     dptr
        djnz    r2,00004$
        sjmp    00001$
00003$:
        ret

; ---- A command within a session: DPL 0 and the plain command in place, else the status set ---
_sg_unwrap::
        setb    BIT_SESSION
        mov     a,APDU_LEN
        add     a,#0x100 - 6            ; 6 bytes or more: a data field
        jnc     unwrap_short
        inc     a                       ; the bytes after Lc
        clr     c
        subb    a,LC
        jc      unwrap_refuse           ; Lc beyond the command
        mov     r5,a                    ; the bytes behind the data: 1 with Le, 0 without
        mov     r7,LC
        lcall   sg_crypt
        jnb     BIT_ID12,unwrap_done
        mov     a,r5
        mov     r7,a                    ; (the bytes behind the data, from here on in R7)
        add     a,#0x100 - 2
        jc      unwrap_refuse
        mov     a,LC
        add     a,#0x100 - 4
        jnc     unwrap_refuse
        mov     r3,a                    ; the plain Lc
        add     a,#2                    ; the command as the CRC covers it: Lc := the plain
        mov     LC,a                    ; Lc + 2, the data, the random bytes, then the Le byte
        add     a,#5                    ; behind the CRC, if any
        mov     r4,a
        mov     r5,#0
        mov     dptr,#CLA
        lcall   crc16_bytes
        mov     r1,dpl                  ; the place of the CRC
        inc     dptr
        inc     dptr
        mov     a,r7
        mov     r4,a                    ; (R5 still 0)
        lcall   crc_more
        mov     a,@r1
        xrl     a,(WORK + 2)
        jnz     unwrap_refuse
        inc     r1
        mov     a,@r1
        xrl     a,(WORK + 3)
        jnz     unwrap_refuse
        inc     r1                      ; the Le byte
        mov     LC,r3                   ; the plain command: Lc (none when 0), the data, Le
        mov     a,r3
        jnz     00001$
        dec     a
00001$:
        add     a,#DATA
        mov     r0,a                    ; the place of Le
        add     a,r7
        add     a,#(0x100 - CLA)
        mov     APDU_LEN,a
        mov     a,@r1
        mov     @r0,a
        sjmp    unwrap_done
unwrap_short:
        jnb     BIT_ID12,unwrap_done    ; no data field: none of an 0x12 session
unwrap_refuse:
        mov     dptr,#0x66C3
        ljmp    refuse
unwrap_done:
        mov     dpl,#0
wrap_plain:
        ret

; ---- The answer of a command within a session, wrapped -------------------------------------
_sg_wrap::
        jnb     BIT_SESSION,wrap_plain  ; not within a session
        mov     a,ALGORITHM
        jz      wrap_plain              ; END ENCRYPTION: in plain
        mov     a,(RESP_LEN + 1)
        jnz     wrap_too_long
        mov     a,RESP_LEN
        jnz     00002$
        mov     a,SW1                   ; a status word alone: in plain unless 9000 or 61xx
        xrl     a,#0x61
        jz      00002$                  ; (A the length 0)
        xrl     a,#(0x61 ^ 0x90)
        orl     a,(SW1 + 1)
        jnz     wrap_plain
00002$:
        add     a,#(DATA + 4)
        jc      wrap_too_long
        cjne    a,GUARD,00004$
00004$:
        jnc     wrap_too_long
        mov     r0,#DATA                ; the answer into RAM from DATA: the first part (the
        mov     r1,#RESP_ADDR           ; split or the whole), then the second
        mov     a,RESP_SPLIT
        jnz     00005$
        mov     a,RESP_LEN
00005$:
        mov     r4,a
        lcall   copy_part
        mov     a,RESP_LEN
        clr     c
        subb    a,r4
        lcall   copy_part
        jnb     BIT_ID12,00006$
        lcall   random_next             ; behind the data the random bytes and SW1 SW2, then
        mov     a,RESP_LEN              ; the CRC of them all over SW1 SW2
        add     a,#DATA
        mov     r0,a
        mov     @r0,WORK
        inc     r0
        mov     @r0,(WORK + 1)
        inc     r0
        mov     @r0,SW1
        inc     r0
        mov     @r0,(SW1 + 1)
        mov     a,RESP_LEN
        add     a,#4
        mov     RESP_LEN,a
        mov     r4,a
        mov     r5,#0
        mov     dptr,#DATA
        lcall   crc16_bytes
        mov     r1,dpl                  ; past SW1 SW2
        dec     r1
        mov     @r1,(WORK + 3)
        dec     r1
        mov     @r1,(WORK + 2)
00006$:
        mov     r7,RESP_LEN
        lcall   sg_crypt
        mov     RESP_ADDR,#DATA
        clr     a
        mov     (RESP_ADDR + 1),a
        mov     RESP_SPLIT,a
        ret
wrap_too_long:
        clr     a
        mov     RESP_LEN,a
        mov     (RESP_LEN + 1),a
        mov     dptr,#0x6700
        ljmp    _set_status

; Copies A bytes (0 to 255) from the address in the word at R1 (little-endian: RAM below 0x100,
; else EEPROM) to R0 on; R1 moves past the word.
copy_part:
        mov     dpl,@r1
        inc     r1
        mov     dph,@r1
        inc     r1
        jz      00001$
        mov     r2,a
        ljmp    copy_in
00001$:
        ret

; ---- The key stream ---------------------------------------------------------------------------
; XORs R7 bytes (0 to 255) of RAM from DATA with the next bytes of the key stream: the registers
; come from their EEPROM place and go back to it.
sg_crypt:
        mov     a,r7
        jz      crypt_none
        mov     r0,#SG_A
        mov     dptr,#SESSION
        mov     r2,#8
        lcall   copy_in
        mov     r1,#DATA
00001$:
        lcall   sg_byte
        xrl     a,@r1
        mov     @r1,a
        inc     r1
        djnz    r7,00001$
; Writes both registers to their EEPROM place.
sg_store:
        mov     r0,#SG_A
        mov     r2,#8
        mov     dptr,#SESSION
        ljmp    CARDOS_ROM_EEPROM_WRITE
crypt_none:
        ret

; A := the next key-stream byte. A marker bit shifted in from the right leaves after 8 bits.
; Uses R0, R3, R4 and DPTR.
sg_byte:
        mov     r4,#1
00001$:
        lcall   sg_bit
        mov     a,r4
        rlc     a
        mov     r4,a
        jnc     00001$
        ret

; C := the next output bit: both registers step until B gives a 1; the bit of A of that step.
sg_bit:
        mov     r0,#SG_A
        mov     dptr,#(POLY_A + 3)
        lcall   galois
        mov     f0,c
        mov     r0,#SG_B
        mov     dpl,#<(POLY_B + 3)
        lcall   galois
        jnc     sg_bit
        mov     c,f0
        ret

; Steps the register at R0 (4 bytes, big-endian) once: shifted right, and when the bit shifted
; out (C) is 1 the polynomial that ends at DPTR (EEPROM) XORed in. Uses R3.
galois:
        mov     r3,#4
        clr     c
00001$:
        mov     a,@r0
        rrc     a
        mov     @r0,a
        inc     r0
        djnz    r3,00001$
        jnc     00003$
        mov     r3,#4
00002$:
        dec     r0
        movx    a,@dptr
        xrl     a,@r0
        mov     @r0,a
        dec     dpl
        djnz    r3,00002$
        setb    c
00003$:
        ret
