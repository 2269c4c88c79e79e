; Command encryption with DES (algorithm 0x21, single DES) and two-key triple DES (0x22).
;
; START ENCRYPTION (C0 10 P1 P2, data RA of 4 bytes, Le): P1 the wanted algorithm (0 any), P2
; the key number in the key table of the program. The answer is the algorithm and the random
; share RC of the card (4 bytes, the next state of the random generator). From then on, until END
; ENCRYPTION or a reset (which clears `Algorithm`), every command arrives wrapped and every
; answer goes back wrapped:
; - command: header, Lc + 8, the enciphered data field, the Le byte if any; the plaintext
;   of the data field is the header, Lc, the data, then the Le byte (or 0) and two zero bytes;
; - answer: the enciphered data, SW1 SW2 and six zero bytes, then SW1 SW2 in plain.
; Both run CBC with ciphertext stealing, the chaining value carried from message to message (it
; starts as RA0 RA1 RC0 RC1 RC2 RC3 RA2 RA3). A command that cannot be unwrapped (too short, or
; its plaintext does not repeat the header and lengths) is answered 66C3 in plain; so is an
; answer that would not fit (more than 247 data bytes), with 6700. A plain C0 12 (END
; ENCRYPTION without a body) ends the session too.
;
; The session lives in EEPROM (no internal RAM is free): the chaining value, the first 8 or 16
; bytes of the key and the chaining value at the end of the command being worked on, 32 bytes between
; the command buffer and the state of the random generator. Per command that costs the EEPROM writes
; of 16 chaining bytes, of the wrapped answer (its length + 8) and, for a command of class C0,
; which lies in the EEPROM command buffer, of its data field twice (deciphered in place, then
; moved down over the header).
#include "cardos/CardOsLayout.h"
#include "pcodeops.inc"

#define ALGORITHM   CARDOS_OS_SV_ALGORITHM
#define KEYNUMBER   CARDOS_OS_SV_KEYNUMBER
#define SW1         CARDOS_OS_SV_SW1
#define SW2         CARDOS_OS_SV_SW2
#define P1          CARDOS_OS_SV_P1
#define P2          CARDOS_OS_SV_P2
#define LC          CARDOS_OS_SV_LC
#define CMD_FLAGS   CARDOS_OS_CMD_FLAGS
#define APDU_LEN    CARDOS_OS_APDU_LEN       /* C words: little-endian */
#define RESP_LEN    CARDOS_OS_RESP_LEN
#define RESP_ADDR   CARDOS_OS_RESP_ADDR
#define RESP_ADDR2  CARDOS_OS_STR_B          /* the second part of an answer */
#define RESP_SPLIT  CARDOS_OS_STR_B_LEN
#define MEM_DST     CARDOS_OS_MEM_DST
#define MEM_SRC     CARDOS_OS_MEM_SRC
#define MEM_COUNT   CARDOS_OS_MEM_COUNT
#define STR_MODE    CARDOS_OS_STR_MODE
#define PSP         CARDOS_OS_REG_SP
#define PCH         CARDOS_OS_REG_PC
#define PCL         (CARDOS_OS_REG_PC + 1)
#define PFP         CARDOS_OS_REG_FP
#define RUN_FLAGS   CARDOS_OS_RUN_FLAGS
#define PCODEERROR  CARDOS_OS_SV_PCODEERROR
#define STAGE       CARDOS_OS_STAGE
#define WORK        CARDOS_OS_PCODE_WORK
#define T           CARDOS_OS_DES_T
#define MODE        CARDOS_OS_DES_MODE
#define KEY         CARDOS_OS_DES_KEY
#define CHAIN       CARDOS_OS_SESSION_CHAIN
#define SKEY        CARDOS_OS_SESSION_KEY
#define NEXT        CARDOS_OS_SESSION_NEXT
#define BUFFER      CARDOS_OS_APDU_BUFFER

; State of a pass over a buffer, in bytes of the link and the interpreter that are idle while a
; command is worked on (the link sets them again before it sends the answer): the block being
; worked on (big-endian), the buffer start, the bytes or blocks left, the answer byte next taken,
; and the second part of the answer, whose own bytes the DES work bytes overlay.
#define ADDR        CARDOS_OS_RESP_NEXT
#define START       CARDOS_OS_RESP_OFF
#define LEFT        CARDOS_OS_STAGE_FILL
#define INDEX       CARDOS_OS_T1_STORE
#define SAVED_ADDR2 CARDOS_OS_REG_PC
#define SAVED_SPLIT CARDOS_OS_REG_FP
#define BASE        CARDOS_OS_REG_PC         /* unwrapping: the command, big-endian */

#ifdef CARDOS_OS_RX_RAM
; The unwrapping of a download write received into RAM keeps its state in the stage buffer, at
; the offsets of the session bytes (CardOsLayout.h), where rx_place_dptr maps a session byte
; while no session runs.
#if (CARDOS_OS_SESSION_CHAIN >> 8) != (CARDOS_OS_SESSION_NEXT >> 8)
#error rx_place_dptr maps the session bytes by their low byte
#endif
#endif

#define CMD_LE      0x01
#define CMD_IN_RAM  0x02
#define CMD_WRAPPED 0x04
#define ID_DES      0x21
#define ID_TDES     0x22
#define SC_KEY      0x55                    /* the SYSTEM call Key */

; Places of START ENCRYPTION: the answer at the stage buffer, the key reference of the P-code
; (length, address) above it; RA in the command data; RC and RA2 RA3 in the chaining value.
SE_KEY = CARDOS_OS_STAGE+5
SE_KEY_ADDR = SE_KEY+1
SE_RC = CARDOS_OS_STAGE+1
RA = CARDOS_OS_APDU_BUFFER+5
RA2 = RA+2
CHAIN_RC = CARDOS_OS_SESSION_CHAIN+2
CHAIN_RA2 = CARDOS_OS_SESSION_CHAIN+6

        .module secure
        .globl  copy_in, copy_ram
        .globl  _des_crypt, _move_bytes, _rom_run, answer_stage, response_byte

        .area   OSCODE  (CODE)

; ---- Start of encryption ---------------------------------------------------------------------------
; An operating-system command handler: DPL 1, the status and the answer set. The native part checks
; the form; the rest is P-code (below) with its stack above the answer in the stage buffer: the
; answer, the algorithm and RC, lands at its bottom. A refusal sets the status word and ends the
; run; no such key fails the run (the SYSTEM call Key).
start_refused:
        lcall   _set_status
start_done:
        mov     dpl,#1
        ret

_start_encryption::
        mov     dptr,#0x66C0            ; a session runs already
        mov     a,ALGORITHM
        jnz     start_refused
        mov     dptr,#0x6700            ; RA and Le: C0 10 P1 P2 04 RA Le
        mov     a,CMD_FLAGS
        jnb     acc.0,start_refused
        mov     a,LC
        cjne    a,#4,start_refused
        mov     dptr,#se_start
        mov     r0,#SE_KEY
        mov     r1,#0
        push    PCODEERROR              ; which the failing SYSTEM call would set
        lcall   _rom_run
        pop     PCODEERROR
        mov     dptr,#0x6611            ; no such key
        mov     a,RUN_FLAGS
        jb      acc.2,start_refused     ; CARDOS_OS_RUN_FAILED
        mov     a,SW1
        cjne    a,#0x90,start_done      ; refused by the P-code
        mov     ALGORITHM,STAGE
        mov     KEYNUMBER,P2
        mov     a,#STAGE                ; the answer: 5 bytes of the stage buffer
        mov     r7,#5
        ljmp    answer_stage

; P-code: the key of P2 (its length at SE_KEY, its address above), the algorithm of P1 (0: triple
; DES for a key of 16 bytes or more when the program allows it, else DES), then the answer and
; the session: RC is the next state of the random generator; the chaining value RA0 RA1 RC0-RC3
; RA2 RA3 and the address of the key in the key table go to EEPROM. The session works on the key
; where the program keeps it: no copy of its bytes leaves the key table.
se_start:
        P_PURCB P2
        P_SYSTEM SC_KEY
        P_PURCB P1
        P_CVTCW
        P_DUP   2
        P_JNZWB se_alg
        P_ADDSP 0xFE
        P_PUCWB ID_DES
        P_PUECW CARDOS_OS_STATE_BITS
        P_CVTCW
        P_PUCWB 0x20
        P_ANDW
        P_JZRWB se_alg
        P_PURCB SE_KEY
        P_CVTCW
        P_PUCWB 16
        P_JLTWB se_alg
        P_INCW
se_alg:                                 ; the algorithm: 0x20 + k, k 1 (DES) or 2 (triple DES)
        P_DUP   2
        P_CVTWC
        P_PORCB STAGE
        P_PUCWB 0x20
        P_SUBW
        P_DUP   2
        P_PUCWB 1
        P_JLTWB se_not_offered
        P_DUP   2
        P_PUCWB 2
        P_JGTWB se_not_offered
        P_DUP   2                       ; allowed by the algorithm byte: bit 4 + k - 1
        P_PUCWB 0x10
        P_MULW
        P_PUECW CARDOS_OS_STATE_BITS
        P_CVTCW
        P_ANDW
        P_JZRWB se_not_offered
        P_PUCWB 8                       ; the key bytes needed: 8 k
        P_MULW
        P_DUP   2
        P_PURCB SE_KEY
        P_CVTCW
        P_JGTWB se_too_short
        P_RAND
        P_DUP   4
        P_PORLB SE_RC
        P_POELW CHAIN_RC
        P_PUEWW RA
        P_POEWW CHAIN
        P_PUEWW RA2
        P_POEWW CHAIN_RA2
        P_PURWB SE_KEY_ADDR             ; the address of the key into the session
        P_POEWW SKEY
        P_EXIT
se_not_offered:
        P_PUCWW 0x6A81                  ; an algorithm the card or the program does not offer
        P_JUMPB se_refuse
se_too_short:
        P_PUCWW 0x6613                  ; the key is too short
se_refuse:
        P_PORWB SW1
        P_EXIT

; ---- Unwrapping a command -----------------------------------------------------------------------
; uint8_t session_unwrap(void): the command in the buffer (RAM from CLA, or the EEPROM command
; buffer) and apdu_len become the plain command; 0 when that worked, else 1 with the status set.
unwrap_refused:
        mov     SW1,#0x66               ; not a command of this session
        mov     SW2,#0xC3
        mov     dpl,#1
        sjmp    unwrap_end
unwrap_plain:
        mov     dpl,#0
; The DES work bytes overlay the mark of a two-part answer: none yet.
unwrap_end:
        mov     RESP_SPLIT,#0
        ret

_session_unwrap::
        mov     a,(APDU_LEN + 1)        ; (BASE: the command, set by process_command)
        jnz     00002$
        mov     a,APDU_LEN
        cjne    a,#4,00002$
        clr     a                       ; a plain C0 12 without a body ends the session
        lcall   at_base
        movx    a,@dptr
        cjne    a,#0xC0,00002$
        inc     dptr
        movx    a,@dptr
        cjne    a,#0x12,00002$
        sjmp    unwrap_plain
00002$:
        lcall   outer_le                ; the body: Lc of at least 8, the data, perhaps Le
        jnz     unwrap_refused
        mov     a,LC
        add     a,#0xF8
        jnc     unwrap_refused
        lcall   last_cipher_block       ; NEXT := the last 8 ciphertext bytes
        lcall   load_t
        mov     dptr,#NEXT
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_place_dptr
#endif
        lcall   store_t8
        mov     a,LC                    ; LEFT := Lc mod 8
        anl     a,#7
        jz      00004$
        mov     LEFT,a                  ; the stolen block: its first bytes are the tail of the
        lcall   last_cipher_block       ; plaintext, the rest completes the last whole block
        lcall   load_t
        lcall   decipher
        lcall   last_whole_block
        mov     r2,LEFT
        lcall   xor_t
        mov     r2,LEFT                 ; T turned left by LEFT bytes: the rest of the last whole
00010$:                                 ; block, then the tail of the plaintext behind it
        mov     a,T
        mov     r0,#(T + 7)
00011$:
        xch     a,@r0
        dec     r0
        cjne    r0,#(T - 1),00011$
        djnz    r2,00010$
        lcall   last_cipher_block
        lcall   store_t8
00004$:
        mov     a,#5                    ; the whole blocks from the last to the first; START :=
        lcall   at_base                 ; the data field
        mov     START,dph
        mov     (START + 1),dpl
        mov     a,LC
        swap    a
        rl      a
        anl     a,#0x1F
        mov     LEFT,a
00005$:
        mov     a,LEFT                  ; ADDR := the data field + 8 (LEFT - 1)
        dec     a
        rl      a
        rl      a
        rl      a
        lcall   whole_block_at
        mov     ADDR,dph
        mov     (ADDR + 1),dpl
        lcall   load_t
        lcall   decipher
        lcall   previous_block
        mov     r2,#8
        lcall   xor_t
        mov     dph,ADDR
        mov     dpl,(ADDR + 1)
        lcall   store_t8
        djnz    LEFT,00005$
        mov     r7,#0                   ; the plaintext repeats the header ...
00006$:
        mov     a,r7
        add     a,#5
        lcall   at_base
        movx    a,@dptr
        mov     r6,a
        mov     a,r7
        lcall   at_base
        movx    a,@dptr
        cjne    a,06,00008$             ; (06: R6)
        inc     r7
        cjne    r7,#4,00006$
        mov     a,#9                    ; ... its Lc + 8 is the wrapped Lc ...
        lcall   at_base
        movx    a,@dptr
        mov     r6,a                    ; R6 := the plain Lc
        add     a,#8
        cjne    a,LC,00008$
        lcall   outer_le                ; ... then the Le byte or 0, and two zeros
        clr     a
        rlc     a
        mov     INDEX,a                 ; INDEX := 1 when the wrapped command carries Le
        jz      00007$
        mov     a,LC                    ; (up to 260 bytes on)
        add     a,#5
        lcall   at_base_c
        movx    a,@dptr
00007$:
        mov     r7,a                    ; R7, LEFT := Le (0 without)
        mov     LEFT,a
        mov     a,r6
        add     a,#10
        lcall   at_base_c
        movx    a,@dptr
        xrl     a,r7
        mov     r5,a
        inc     dptr
        movx    a,@dptr
        orl     a,r5
        mov     r5,a
        inc     dptr
        movx    a,@dptr
        orl     a,r5
        jz      rebuild
00008$:
        ljmp    unwrap_refused

; The plain command over the wrapped one: header, then Lc and the data unless Lc is 0, then the
; Le byte if the wrapped command has one (INDEX 1, the byte in LEFT). R6 the plain Lc. The
; command belongs to the session: its last ciphertext block becomes the chaining value, and its
; answer will leave wrapped.
rebuild:
        orl     CMD_FLAGS,#CMD_WRAPPED
        mov     dptr,#NEXT
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_place_dptr
#endif
        lcall   chain_from
        mov     a,r6
        jz      00001$
        inc     a
00001$:
        add     a,#4
        mov     MEM_COUNT,a
        mov     APDU_LEN,a
        mov     (APDU_LEN + 1),#0
        mov     MEM_DST,(BASE + 1)
        mov     (MEM_DST + 1),BASE
        mov     a,#5
        lcall   at_base
        mov     MEM_SRC,dpl
        mov     (MEM_SRC + 1),dph
        mov     STR_MODE,#0
        mov     PSP,#STAGE
        lcall   _move_bytes
        mov     a,INDEX
        jz      00002$
        mov     T,LEFT
        mov     a,APDU_LEN
        lcall   at_base
        inc     APDU_LEN
        mov     r0,#T
        mov     r2,#1
        lcall   store
00002$:
        ljmp    unwrap_plain

; LC := the wrapped Lc; A := 0 when apdu_len is Lc + 5 (C clear) or Lc + 6 (C set: the
; wrapped command carries Le), else not 0.
outer_le:
        mov     a,#4
        lcall   at_base
        movx    a,@dptr
        mov     LC,a
        mov     r2,a
        clr     c
        mov     a,APDU_LEN
        subb    a,r2
        mov     r2,a
        mov     a,(APDU_LEN + 1)
        subb    a,#0
        jnz     00001$
        mov     a,r2
        add     a,#0xFB
        clr     c
        jz      00001$
        dec     a
        setb    c
00001$:
        ret

; DPTR := the last 8 bytes of the data field.
last_cipher_block:
        mov     a,LC
        add     a,#0xFD
        sjmp    at_base
; DPTR := the data field + 8 (LC div 8 - 1), the last whole block.
last_whole_block:
        mov     a,LC
        anl     a,#0xF8
        add     a,#0xF8
; DPTR := the data field + A.
whole_block_at:
        add     a,#5
; DPTR := the command + A (at_base_c: + 256 more when C is set).
at_base:
        clr     c
at_base_c::
        mov     dph,BASE
        jnc     00001$
        inc     dph
00001$:
        add     a,(BASE + 1)
        mov     dpl,a
        jnc     00002$
        inc     dph
00002$:
        ret

; DPTR := the block before ADDR, or the chaining value when ADDR is the first (START).
previous_block:
        mov     a,ADDR
        cjne    a,START,00001$
        mov     a,(ADDR + 1)
        cjne    a,(START + 1),00001$
        mov     dptr,#CHAIN
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_place_dptr
#endif
        ret
00001$:
        ; falls through
; DPTR := ADDR - 8.
addr_minus_8:
        mov     a,(ADDR + 1)
        add     a,#0xF8
        mov     dpl,a
        mov     a,ADDR
        addc    a,#0xFF
        mov     dph,a
        ret

; ---- Wrapping an answer --------------------------------------------------------------------------
; void session_wrap(void): the answer (resp_addr, resp_len, the second part, SW1 SW2) of a
; command that arrived wrapped becomes the wrapped answer in the EEPROM command buffer, unless
; the command ended the session.
_session_wrap::
        mov     a,CMD_FLAGS
        jnb     acc.2,00006$
        mov     a,ALGORITHM
        jnz     00007$
00006$:
        ret
00007$:
        mov     a,(RESP_LEN + 1)
        jnz     00001$
        mov     a,RESP_LEN
        add     a,#8
        jnc     00002$
00001$:
        clr     a                       ; too long to wrap
        mov     RESP_LEN,a
        mov     (RESP_LEN + 1),a
        mov     SW1,#0x67
        mov     SW2,a
        ret
00002$:
        mov     LEFT,a
        mov     INDEX,#0
        mov     SAVED_ADDR2,RESP_ADDR2
        mov     (SAVED_ADDR2 + 1),(RESP_ADDR2 + 1)
        mov     SAVED_SPLIT,RESP_SPLIT
        mov     START,#>BUFFER
        mov     (START + 1),#<BUFFER
        mov     ADDR,#>BUFFER
        mov     (ADDR + 1),#<BUFFER
00003$:
        mov     a,LEFT                  ; each block: the previous ciphertext (or the chaining
        jz      00005$                  ; value) XOR the next 8 bytes, or the last few
        lcall   previous_block
        lcall   load_t
        lcall   block_count
        mov     r2,a
        mov     r0,#T
00004$:
        lcall   answer_byte
        xrl     a,@r0
        mov     @r0,a
        inc     r0
        inc     INDEX
        djnz    r2,00004$
        mov     MODE,#0
        lcall   cipher
        lcall   block_count             ; the block ends that many bytes further
        mov     r2,a
        add     a,(ADDR + 1)
        mov     (ADDR + 1),a
        clr     a
        addc    a,ADDR
        mov     ADDR,a
        mov     a,LEFT
        clr     c
        subb    a,r2
        mov     LEFT,a
        lcall   addr_minus_8
        lcall   store_t8
        sjmp    00003$
00005$:
        lcall   addr_minus_8            ; the chaining value after the answer
        lcall   chain_from
        mov     a,RESP_LEN
        add     a,#8
        mov     RESP_LEN,a
        mov     RESP_ADDR,#<BUFFER
        mov     (RESP_ADDR + 1),#>BUFFER
        clr     a
        mov     RESP_SPLIT,a
        ret

; A := the smaller of 8 and LEFT.
block_count:
        mov     a,LEFT
        cjne    a,#8,00001$
00001$:
        jc      00002$
        mov     a,#8
00002$:
        ret

; A := byte INDEX of the plaintext of the answer: the bytes the link would send (the data in one
; or two parts, SW1 SW2), then zeros. The place of the second part is put back first: DES overlays it.
answer_byte:
        mov     RESP_ADDR2,SAVED_ADDR2
        mov     (RESP_ADDR2 + 1),(SAVED_ADDR2 + 1)
        mov     RESP_SPLIT,SAVED_SPLIT
        mov     r6,#0
        mov     r5,INDEX
        mov     a,RESP_LEN              ; zeros from RESP_LEN + 2 on
        inc     a
        cjne    a,INDEX,00001$
00001$:
        jc      00002$
        ljmp    response_byte
00002$:
        clr     a
        ret

; ---- Block helpers -------------------------------------------------------------------------------
#ifdef CARDOS_OS_RX_RAM
        .area   RXCODE  (CODE)
; DPTR (a session byte) := its place in the stage buffer while no session runs: a download.
rx_place_dptr:
        mov     a,ALGORITHM
        jnz     00001$
        mov     dph,a
        mov     a,dpl
        add     a,#(CARDOS_OS_RX_CHAIN - (CHAIN & 0xFF))
        mov     dpl,a
00001$:
        ret
        .area   OSCODE  (CODE)
#endif

; T := the 8 bytes at DPTR.
load_t::
        mov     r0,#T
        mov     r2,#8
        ljmp    copy_in

; The chaining value := the 8 bytes at DPTR.
chain_from:
        lcall   load_t
        mov     dptr,#CHAIN
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_place_dptr
#endif
        sjmp    store_t8

; T[0 .. R2) ^= the bytes at DPTR (MOVX reads internal RAM below 0x100 and EEPROM above).
xor_t::
        mov     r0,#T
00001$:
        movx    a,@dptr
        xrl     a,@r0
        mov     @r0,a
        inc     r0
        inc     dptr
        djnz    r2,00001$
        ret

; Writes T to DPTR.
store_t8::
        mov     r0,#T
        mov     r2,#8
; Writes R2 bytes from R0 to DPTR: internal RAM below 0x100, else EEPROM.
store:
        mov     a,dph
        jz      00001$
        ljmp    CARDOS_ROM_EEPROM_WRITE
00001$:
        mov     r1,dpl
        ljmp    copy_ram

; Deciphers or enciphers T under the session key, whose address the session keeps at SKEY.
decipher:
        mov     MODE,#1
cipher::
        mov     a,ALGORITHM
        cjne    a,#ID_TDES,00001$
        orl     MODE,#2
00001$:
        mov     dptr,#SKEY
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_place_dptr
#endif
        movx    a,@dptr
        mov     KEY,a
        inc     dptr
        movx    a,@dptr
        mov     (KEY + 1),a
        ljmp    _des_crypt
