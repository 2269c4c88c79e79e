; Command decoding and the operating-system commands GET STATE, SET STATE and ECHO; the others
; are in oscommands.S, the start of encryption in secure.S. Hand-written for size.
;
; The command buffer holds the whole APDU (CLA INS P1 P2, then Lc, data and Le): in EEPROM for
; class 0xC0, else in RAM from CLA on, so that the header lies on the system variables CLA to Lc.
; While command encryption runs, a command arrives wrapped and its answer leaves wrapped (secure.S).
;
; Transport encryption of downloads: outside a session, a card in LOAD takes WRITE EEPROM only
; enciphered as the compiler builds the download (in TEST, or inside a session, the data come
; plain). The field after the header is the header with the plain Lc, the data and three zero
; bytes, enciphered with DES in CBC with ciphertext stealing from the download chaining value,
; under a key of 8 bytes from the transport key table: the form of a command of a session
; without Le, so the session unwrapping takes it apart and checks it (66C3 and nothing written
; when it does not hold). The chaining value then moves on over the key once more, enciphered
; in CBC. The chaining value lives in RAM behind the stage buffer, so that the EEPROM of the
; image holds nothing of the download; every reset starts it at zero (the chip clears its RAM):
; the download resets the card after clearing it and before the first write (and the first write
; after a reset takes zero whatever a command left there). The unwrapping finds a copy of it and
; the RAM address of the key in the session place in EEPROM, which the end of the write itself
; erases with the command buffer (its answer lies in RAM: link.S _answer_placed).
#include "cardos/CardOsLayout.h"

#define SW1         CARDOS_OS_SV_SW1
#define SW2         CARDOS_OS_SV_SW2
#define CLA         CARDOS_OS_SV_CLA
#define INS         CARDOS_OS_SV_INS
#define P1          CARDOS_OS_SV_P1
#define LC          CARDOS_OS_SV_LC
#define LE          CARDOS_OS_SV_LE
#define ALGORITHM   CARDOS_OS_SV_ALGORITHM
#define CMD_FLAGS   CARDOS_OS_CMD_FLAGS
#define T1_FLAGS    CARDOS_OS_T1_FLAGS
#define APDU_LEN    CARDOS_OS_APDU_LEN       /* C words: little-endian */
#define RESP_LEN    CARDOS_OS_RESP_LEN
#define RESP_ADDR   CARDOS_OS_RESP_ADDR
#define RESP_SPLIT  CARDOS_OS_STR_B_LEN      /* a two-part answer */
#define STAGE       CARDOS_OS_STAGE
#define BUFFER      CARDOS_OS_APDU_BUFFER

#define MODE        CARDOS_OS_DES_MODE
#define BASE        CARDOS_OS_REG_PC         /* the command, big-endian */
#define CHAIN       CARDOS_OS_SESSION_CHAIN
#define DCHAIN      CARDOS_OS_DOWNLOAD_CHAIN
#if !defined(CARDOS_IMAGE_L) && CARDOS_OS_SESSION_KEY != CARDOS_OS_SESSION_CHAIN + 8
#error the key block step reads the key right behind the chaining value
#endif
#if !defined(CARDOS_IMAGE_L) && (CARDOS_OS_SESSION_NEXT + 8 != CARDOS_OS_APDU_BUFFER + 5 + 18 * 16 \
                                  || CARDOS_OS_SESSION_CHAIN != CARDOS_OS_APDU_BUFFER + 5 + 16 * 16)
#error scratch_erase erases the command buffer and the session bytes as 5 bytes and 16 + 2 pieces of 16
#endif
#if !defined(CARDOS_IMAGE_L) && CARDOS_OS_MEM_COUNT != CARDOS_OS_STR_D + 15
#error scratch_erase writes its erased bytes from the 16 work bytes STR_D to MEM_COUNT
#endif
#if !defined(CARDOS_IMAGE_L) && CARDOS_OS_RUN_DOWNLOAD != 0x80
#error transport_write tests the download flag as bit 7
#endif
#if defined(CARDOS_OS_RX_RAM) && (CARDOS_OS_RX_CHAIN != STAGE || CARDOS_OS_RX_KEY_ADDR != STAGE + 8 \
                                  || CARDOS_OS_RX_KEY != STAGE + 10)
#error transport_write puts the chaining value, the key address and the key where the unwrapping reads them
#endif
#if CARDOS_OS_TRANSPORT_MULTIPLIER != 0xFF
#error the key map multiplies by taking the complement
#endif

#define CMD_LE      0x01
#define CMD_IN_RAM  0x02
#define CMD_STREAM  0x10        /* a WRITE EEPROM written in pieces as it came (link.S) */
#define CMD_DOWNLOAD 0x20       /* a download write received whole behind the chaining value */
#define CMD_CHAIN_MOVED 0x40    /* its chaining value moved into the stage buffer */
#define T1_OVERFLOW 0x10
#ifdef CARDOS_IMAGE_L
F_OVERFLOW      = (T1_FLAGS - 0x20) * 8 + 4     ; the flag as a bit (link.S)
#if CMD_FLAGS < 0x20 || CMD_FLAGS > 0x2F
#error cmd_flags must lie in the bit-addressable RAM
#endif
F_CMD_LE        = (CMD_FLAGS - 0x20) * 8 + 0    ; the command carries Le
#endif

#ifdef CARDOS_IMAGE_L
#define _session_unwrap _sg_unwrap          /* the shrinking-generator sessions (sglfsr.S) */
#define _session_wrap   _sg_wrap
#endif

        .module command
#ifdef CARDOS_OS_RX_RAM
        .globl  _echo_address
#endif
        .globl  _os_command, _program_command, _eeprom_refusal, _session_unwrap, _session_wrap
#ifdef CARDOS_IMAGE_M
        .globl  _mrun_os_command, _mrun_end
#endif
#ifndef CARDOS_IMAGE_L
        .globl  _transport_table, load_t, xor_t, store_t8, cipher
        .globl  copy_ram, at_base_c
#endif
#ifdef CARDOS_OS_RX_RAM
        .globl  _program_start, _fs_reset
#endif

        .area   OSCODE  (CODE)

; void set_status(uint16_t sw)
_set_status::
        mov     SW1,dph
        mov     SW2,dpl
        ret

; void limit_to_le(void): the answer no longer than Le when the command carries one (Le 0 is
; 256).
_limit_to_le::
#ifdef CARDOS_IMAGE_L
        jnb     F_CMD_LE,00002$
#else
        mov     a,CMD_FLAGS
        jnb     acc.0,00002$
#endif
        mov     a,LE
        jz      00002$
        clr     c                       ; Le - the length borrows: longer than Le
        subb    a,RESP_LEN
        clr     a
        subb    a,(RESP_LEN + 1)
        jnc     00002$
        mov     RESP_LEN,LE
        mov     (RESP_LEN + 1),#0
00002$:
        ret

; void process_command(void): the command received (apdu_len bytes) decoded and run; the
; status and the answer (resp_addr, resp_len) set. Short APDUs: no body; Le alone; Lc and
; data; Lc, data and Le; and, but on the Lumet card, the extended Le alone. Anything else, or a
; command longer than its buffer, is 6700.
_process_command::
        clr     a
        mov     RESP_LEN,a
        mov     (RESP_LEN + 1),a
        mov     RESP_SPLIT,a
#ifdef CARDOS_IMAGE_L
; The command lies in RAM from CLA on, below the stack guard (link.S): the header is in place on
; the system variables, byte 4 on Lc, and the length has no high byte.
        mov     CMD_FLAGS,a
        mov     SW1,#0x90
        mov     SW2,a
        jbc     F_OVERFLOW,wrong_length ; (and cleared for the next command)
        mov     a,APDU_LEN
        add     a,#0xFC                 ; C: 4 bytes or more
        jnc     wrong_length
#else
#ifdef CARDOS_OS_RX_RAM
        anl     CMD_FLAGS,#(CMD_IN_RAM | CMD_STREAM | CMD_DOWNLOAD)
#else
        anl     CMD_FLAGS,#CMD_IN_RAM
#endif
        mov     SW1,#0x90
        mov     SW2,a
        mov     a,T1_FLAGS
        jb      acc.4,00001$
        mov     a,(APDU_LEN + 1)
        jnz     00002$
        mov     a,APDU_LEN
        cjne    a,#4,00003$
00003$:
        jnc     00002$
00001$:
        ljmp    wrong_length
00002$:
        mov     dptr,#BUFFER            ; BASE := the command: RAM from CLA, or the EEPROM
        mov     a,CMD_FLAGS             ; command buffer (both read alike through MOVX), for
        jnb     acc.1,00013$            ; apdu_byte and the unwrapping (secure.S)
        lcall   _erase_if_used          ; a command of any class in RAM: no resend or GET
                                        ; RESPONSE can ask for the answer before it any more,
                                        ; so the command buffer keeps nothing of it (link.S)
#ifdef CARDOS_OS_RX_RAM
        mov     a,CMD_FLAGS
        jnb     acc.5,00017$
        lcall   rx_download_base        ; a download write: DPTR := its place
        sjmp    00013$
#endif
00017$:
        mov     dptr,#CLA
00013$:
        mov     BASE,dph
        mov     (BASE + 1),dpl
#endif
        mov     a,ALGORITHM             ; a session: the command arrives wrapped
        jz      00004$
        lcall   _session_unwrap
        mov     a,dpl
        jz      00004$
        ret
00004$:
#ifdef CARDOS_IMAGE_L
        mov     r5,LC                   ; byte 4
        clr     a
        mov     LC,a
        mov     (RESP_ADDR + 1),a       ; (after the unwrapping, whose work bytes it lies on) the
                                        ; answers of GET STATE and ECHO lie in RAM
        mov     a,APDU_LEN              ; the length of the body
        add     a,#0xFC
        jz      dispatch
        cjne    a,#1,00006$
        mov     LE,r5                   ; Le alone
        sjmp    00007$
00006$:
        dec     r5                      ; Lc (not 0), the data, perhaps Le: the body is Lc + 1
        dec     a                       ; or Lc + 2 bytes; (body - 1) - (Lc - 1) borrows for an
        clr     c                       ; Lc of 0 too
        subb    a,r5
        jc      wrong_length
        inc     r5
        mov     LC,r5
        dec     a
        jz      dispatch
        dec     a
        jnz     wrong_length
        mov     a,r5
        add     a,#(CLA + 5)
        mov     r0,a
        mov     LE,@r0
#else
        mov     a,#4                    ; byte 4 first: in RAM it lies on Lc itself
        lcall   apdu_byte
        mov     r5,a
        mov     LC,#0
        mov     r1,#CLA                 ; the header (in RAM already in place)
        mov     r4,#0
00005$:
        mov     a,r4
        lcall   apdu_byte
        mov     @r1,a
        inc     r1
        inc     r4
        cjne    r4,#4,00005$
        mov     a,APDU_LEN              ; R7:R6 := the length of the body
        add     a,#0xFC
        mov     r6,a
        mov     a,(APDU_LEN + 1)
        addc    a,#0xFF
        mov     r7,a
        orl     a,r6
        jz      dispatch
        mov     a,r7
        jnz     00006$
        cjne    r6,#1,00006$
00015$:
        mov     LE,r5                   ; Le alone
        sjmp    00007$
; An Lc of 0 starts the extended form of Le alone (00, Le high, Le low: a body of 3 bytes), as a
; terminal sends its extended reads of card files. An Le above 255 (and 0000, 65536) asks for
; the whole answer: Le 0, up to 256 bytes. Any other body after an Lc of 0 is 6700.
00014$:
        cjne    r6,#3,wrong_length
        mov     a,r7
        jnz     wrong_length
        mov     a,#5
        lcall   apdu_byte
        jnz     00016$
        mov     a,#6
        lcall   apdu_byte
        mov     r5,a
        sjmp    00015$
00016$:
        mov     r5,#0
        sjmp    00015$
00006$:
        mov     a,r5                    ; Lc, the data, perhaps Le: the body is Lc + 1 or
        jz      00014$                  ; Lc + 2 bytes
        mov     a,r6
        clr     c
        subb    a,r5
        mov     r6,a
        mov     a,r7
        subb    a,#0
        jnz     wrong_length
        mov     LC,r5
        djnz    r6,00008$
        sjmp    dispatch
00008$:
        cjne    r6,#1,wrong_length
        mov     a,r5
        add     a,#5
        lcall   apdu_byte_c
        mov     LE,a
#endif
00007$:
#ifdef CARDOS_IMAGE_L
        setb    F_CMD_LE
#else
        orl     CMD_FLAGS,#CMD_LE
#endif
dispatch:
        mov     a,CLA
        cjne    a,#0xC0,00010$
        mov     a,INS
#ifdef CARDOS_IMAGE_L
        jz      get_state
        xrl     a,#0x0C
        jz      set_state
        xrl     a,#(0x0C ^ 0x14)
        jz      echo
#else
        jnz     00012$
        ljmp    get_state
00012$:
        cjne    a,#0x0C,00009$
        ljmp    set_state
00009$:
        cjne    a,#0x14,00011$
        ljmp    echo
00011$:
        lcall   transport_write         ; (downloads to machine type 1 come in plain)
#endif
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_os_command        ; (the RAM windows of the applications: mrun.S)
#else
        lcall   _os_command
#endif
        mov     a,dpl
        jnz     answer
00010$:
        lcall   _program_command
#ifdef CARDOS_IMAGE_M
        lcall   _mrun_end               ; the operating system runs its own code again
#endif
answer:
#ifdef CARDOS_IMAGE_L
        ljmp    _session_wrap
#else
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_download_end
#endif
        ljmp    _answer_placed          ; the wrapping, then the end of the command (link.S)
#endif

wrong_length:
        mov     LC,#0
        mov     dptr,#0x6700
refuse:
        lcall   _set_status
        sjmp    answer

#ifndef CARDOS_IMAGE_L
; A := APDU byte A (apdu_byte_c: C its bit 8), from RAM or from the EEPROM command buffer. A
; WRITE in pieces keeps no data in RAM: a byte behind its header (its Le) reads 0.
apdu_byte:
        clr     c
apdu_byte_c:
#ifdef CARDOS_OS_RX_RAM
        mov     b,a
        mov     a,CMD_FLAGS
        jnb     acc.4,00001$
        mov     a,b
        jc      00002$
        add     a,#(0x100 - 5)          ; C: byte 5 or later (else clear, as it came)
        jc      00002$
00001$:
        mov     a,b
#endif
        lcall   at_base_c
        movx    a,@dptr
        ret
#ifdef CARDOS_OS_RX_RAM
00002$:
        clr     a
        ret
#endif
#endif

; C0 00 GET STATE: the state (0 erased, 1 LOAD, 2 TEST, 3 RUN) and "VQ3.n" of the minor version
; (on the Lumet card the state alone).
get_state:
        mov     a,LC
        jnz     wrong_length
#ifdef CARDOS_IMAGE_L
        ; (falls into state_number, which answers the state alone on this card)
#else
        lcall   state_number
        mov     STAGE,a
#ifdef CARDOS_IMAGE_A
        mov     dptr,#CARDOS_VERSION_BLOCK + 8  ; " VQ3.1", " VQ3.2" or "VQ3.31"
        movx    a,@dptr
        cjne    a,#0x20,00003$   ; a leading space is left out
        inc     dptr
00003$:
        mov     r0,#STAGE + 1
00004$:
        movx    a,@dptr
        mov     @r0,a
        inc     r0
        inc     dptr
        mov     a,dpl
        cjne    a,#<(CARDOS_VERSION_BLOCK + 14),00004$
        mov     a,r0
        add     a,#(0x100 - STAGE)
        mov     RESP_LEN,a
        mov     RESP_ADDR,#STAGE
        mov     (RESP_ADDR + 1),#0
        sjmp    limit_and_answer

; DPTR := the state byte, 8 bytes below the last EEPROM byte; A := its value.
_state_byte::
        mov     a,CARDOS_OS_EEPROM_END_HIGH
        dec     a
        mov     dph,a
        mov     dpl,#(0xFF - CARDOS_A_STATE_BELOW_END)
        movx    a,@dptr
        ret
#else
        mov     (STAGE + 1),#'V'
        mov     (STAGE + 2),#'Q'
        mov     (STAGE + 4),#'.'
#ifdef CARDOS_IMAGE_C
        lcall   version_dptr
#else
        mov     dptr,#CARDOS_VERSION_MAJOR
#endif
        movx    a,@dptr
        add     a,#'0'
        mov     (STAGE + 3),a
        inc     dptr
        movx    a,@dptr
        add     a,#'0'
        mov     (STAGE + 5),a
        mov     RESP_ADDR,#STAGE
        mov     (RESP_ADDR + 1),#0
        mov     RESP_LEN,#6
        sjmp    limit_and_answer
#endif
#endif

; A := the state: 0 erased, 1 LOAD, 2 TEST, 3 RUN (image M: 2 PERS, 3 TEST, 4 RUN). On the Lumet card GET STATE runs on into its
; answer: the state alone, which the terminal reads as VQ1.1, answered from Lc (the program RAM
; may hold variables at the stage buffer). Also for C0 18 of the file system.
state_number::
#ifdef CARDOS_OS_STATE_NUMBER_BYTE
        lcall   _state_byte             ; 0xFF erased, then the state less 1; above TEST: RUN
        inc     a
        cjne    a,#CARDOS_STATE_RUN,00002$
00002$:
        jc      00001$
        mov     a,#CARDOS_STATE_RUN
#else
#ifdef CARDOS_IMAGE_C
        lcall   _state_dptr
#else
        mov     dptr,#CARDOS_OS_STATE_BYTE
#endif
        movx    a,@dptr
        mov     r6,a
        inc     a                       ; erased (0xFF): 0
        jz      00001$
        mov     a,#CARDOS_STATE_RUN
        cjne    r6,#0xF0,00001$
        mov     dptr,#CARDOS_OS_STATE_BITS
        movx    a,@dptr
        anl     a,#CARDOS_OS_STATE_MASK
#endif
00001$:
#ifdef CARDOS_IMAGE_L
        mov     LC,a
        mov     RESP_ADDR,#LC
        inc     RESP_LEN                ; (0 from the start of the command)
        sjmp    limit_and_answer
#else
        ret
#endif

; C0 14 ECHO: the command data back, as much as Le asks for.
echo:
#ifdef CARDOS_OS_RX_RAM
        lcall   _echo_address           ; in the buffer or in RAM (link.S rx_place)
#else
        mov     RESP_ADDR,#<(BUFFER + 5)
#ifdef CARDOS_IMAGE_L
#if BUFFER + 5 > 0xFF
#error the high byte of the answer address is cleared by the command decoding
#endif
#else
        mov     (RESP_ADDR + 1),#>(BUFFER + 5)
#endif
#endif
        mov     RESP_LEN,LC
limit_and_answer:
        lcall   _limit_to_le
        sjmp    answer

; C0 0C SET STATE: P1 the new state, 1 LOAD, 2 TEST or 3 RUN (image M: 1 LOAD, 2 PERS, 3 TEST,
; 4 RUN; else 6987; data or Le 6700). The state byte tells RUN (0x00) from the others (0xF0);
; the low bits of the state-bits byte (two, three on image M) hold the number. An unconfigured card (6986) changes no state, a card in RUN (6985) none
; but RUN.
set_state:
#ifdef CARDOS_IMAGE_L
        jb      F_CMD_LE,wrong_length
        mov     a,LC
#else
        mov     a,CMD_FLAGS
        anl     a,#CMD_LE
        orl     a,LC
#endif
        jnz     wrong_length
        lcall   _eeprom_refusal
        mov     a,P1
        dec     a
        cjne    a,#CARDOS_STATE_RUN,00001$
00001$:
        jc      00002$
        mov     dptr,#0x6987
00006$:
        ljmp    refuse
00002$:
        mov     a,dph                   ; RUN may stay RUN
        jz      00003$
        mov     a,dpl
#ifdef CARDOS_IMAGE_L
        xrl     a,P1                    ; 6985 with P1 RUN (6986 with P1 1 to 3 never matches)
        cjne    a,#(0x85 ^ CARDOS_STATE_RUN),00006$
#else
        cjne    a,#0x85,00006$
        mov     a,P1
        cjne    a,#CARDOS_STATE_RUN,00006$
#endif
00003$:
#ifdef CARDOS_OS_STATE_NUMBER_BYTE
#ifdef CARDOS_OS_STATE_NUMBER
        mov     dptr,#CARDOS_OS_STATE_BITS  ; the state bits as the Sorvik edition sets them
        movx    a,@dptr
        mov     r6,a
        anl     a,#0x7C
        orl     a,P1
        lcall   write_byte
#endif
        lcall   _state_byte
        mov     r6,a
        mov     a,P1
        dec     a
        lcall   write_byte
        ljmp    answer
#else
        mov     dptr,#CARDOS_OS_STATE_BITS
        movx    a,@dptr
        mov     r6,a
        anl     a,#CARDOS_OS_STATE_OTHER_BITS
        orl     a,P1
        lcall   write_byte
#ifdef CARDOS_IMAGE_C
        lcall   _state_dptr
#else
        mov     dptr,#CARDOS_OS_STATE_BYTE
#endif
        movx    a,@dptr
        mov     r6,a
        mov     a,P1
        xrl     a,#CARDOS_STATE_RUN     ; RUN: 0x00
        jz      00005$
        mov     a,#0xF0
00005$:
        lcall   write_byte
        ljmp    answer
#endif

; Writes A to the EEPROM byte at DPTR unless it holds it already (R6), from a byte of RAM: on the
; Lumet card Lc (0 here), which belongs to the command, not to the program.
#ifdef CARDOS_IMAGE_L
WB_AT = LC
#else
WB_AT = STAGE
#endif
write_byte:
        mov     WB_AT,a
        xrl     a,r6
        jz      00001$
        mov     r0,#WB_AT
        mov     r2,#1
        ljmp    CARDOS_ROM_EEPROM_WRITE
00001$:
        ret

#ifndef CARDOS_IMAGE_L
; A: INS. WRITE EEPROM on a card in LOAD outside a session: the enciphered download command is
; deciphered and checked in its buffer and becomes the plain command. When it does not hold,
; the command ends here with 66C3. The command key stays in RAM (the stage buffer behind the
; chaining value and its address, above the bounce bytes of the moves that the unwrapping makes
; at the bottom of the stage buffer): the session place in EEPROM gets the chaining value and the
; key address alone, so no key of the download is ever written to EEPROM.
TKEY = STAGE + 10
transport_write:
        cjne    a,#0x06,00003$
        mov     a,ALGORITHM
        jnz     00003$
        lcall   state_number            ; in LOAD only: other cards refuse the command as it is
        cjne    a,#CARDOS_STATE_LOAD,00003$
#ifdef CARDOS_OS_RX_RAM
        mov     a,CARDOS_OS_RUN_FLAGS   ; the first write since the reset starts from zero,
        jb      acc.7,00005$            ; whatever a command since then left on the P-code stack
        mov     r0,#STAGE               ; there (CARDOS_OS_RUN_DOWNLOAD); rx_download_base has
00006$:                                 ; put the chaining value into the stage buffer
        mov     @r0,#0
        inc     r0
        cjne    r0,#(STAGE + 8),00006$
00005$:
        mov     r1,#(STAGE + 8)         ; the address of the key and the key behind it
#else
        mov     a,CARDOS_OS_RUN_FLAGS   ; the first write since the reset starts from zero,
        jb      acc.7,00005$            ; whatever a command since then left on the P-code stack
        mov     r0,#DCHAIN              ; there (CARDOS_OS_RUN_DOWNLOAD)
00006$:
        mov     @r0,#0
        inc     r0
        cjne    r0,#(DCHAIN + 8),00006$
00005$:
        mov     r0,#DCHAIN              ; a copy of the chaining value, the address of the key
        mov     r1,#STAGE               ; and the key behind it
        mov     r2,#8
        lcall   copy_ram
#endif
        mov     @r1,#0
        inc     r1
        mov     @r1,#TKEY
        inc     r1
        mov     r3,(STAGE + 2)          ; R3 := the table offset (low byte)
        mov     dptr,#_transport_table
00001$:
        mov     a,r3                    ; the key byte of offset R3
        movc    a,@a+dptr
        cpl     a                       ; times 0xFF plus the addend: its complement
        add     a,#((CARDOS_OS_TRANSPORT_ADDEND + 1) & 0xFF)     ; plus the addend plus 1
        xrl     a,r3
        mov     @r1,a
        inc     r1
        inc     r3
        mov     a,r3
        jnz     00002$
        inc     dph                     ; the offset passes 255
00002$:
        cjne    r1,#(TKEY + 8),00001$
#ifdef CARDOS_OS_RX_RAM
        lcall   _session_unwrap         ; (its state in the stage buffer: secure.S)
        mov     a,dpl
        jnz     00004$
        mov     dptr,#STAGE             ; the chaining value := DES(key XOR chaining value)
#else
        mov     r0,#STAGE               ; the chaining value and the key address into the
        mov     r2,#10                  ; session place, where the unwrapping reads them
        mov     dptr,#CHAIN
        lcall   CARDOS_ROM_EEPROM_WRITE
        lcall   _session_unwrap
        mov     a,dpl
        jnz     00004$
        mov     dptr,#CHAIN             ; the chaining value := DES(key XOR chaining value)
#endif
        lcall   load_t
        mov     dptr,#TKEY
        mov     r2,#8
        lcall   xor_t
        dec     MODE                    ; encipher (single DES left it at 1, decipher)
        lcall   cipher
#ifdef CARDOS_OS_RX_RAM
        mov     dptr,#STAGE             ; where the end of the command takes it from: the plain
                                        ; command lies over the place behind the stage buffer
#else
        mov     dptr,#DCHAIN            ; into RAM
#endif
        lcall   store_t8
        orl     CARDOS_OS_RUN_FLAGS,#CARDOS_OS_RUN_DOWNLOAD
        mov     a,LC                    ; the plain Lc
        add     a,#0xF8
        mov     LC,a
00003$:
        ret
; Not the command of the download: it ends with the status of the unwrapping (an answer of this
; command is never wrapped). Only system mode writes SP on the Theseus chip.
00004$:
#ifdef CARDOS_IMAGE_T
        pop     acc
        pop     acc
#else
        dec     sp
        dec     sp
#endif
#ifdef CARDOS_OS_RX_RAM
        ljmp    answer                  ; (the chaining value back in place)
#else
        ret
#endif

#ifdef CARDOS_OS_RX_RAM
        .area   RXCODE  (CODE)
; A download write received into RAM (link.S): its data field lies behind the chaining
; value of the download. The chaining value moves into the stage buffer, where the unwrapping reads
; it (secure.S), and the header in front of the data field: DPTR := the command.
rx_download_base:
        orl     CMD_FLAGS,#CMD_CHAIN_MOVED
        mov     r0,#DCHAIN
        mov     r1,#STAGE
        mov     r2,#8
        lcall   copy_ram
        mov     r0,#CLA
        mov     r1,#CARDOS_OS_RX_BASE
        mov     r2,#5
        lcall   copy_ram
        mov     dptr,#CARDOS_OS_RX_BASE
        ret

; At the end of a download write received into RAM: the chaining value back behind the stage
; buffer, once it was moved (the next one when the write was taken, else the one it came with),
; and the program, whose RAM the write took, starts afresh at its next command as after a reset.
rx_download_end:
        mov     a,CMD_FLAGS
        jnb     acc.5,00001$
        mov     a,CARDOS_OS_RUN_FLAGS
        anl     a,#CARDOS_OS_RUN_DOWNLOAD
        push    acc
        lcall   _program_start
        lcall   _fs_reset
        pop     acc
        orl     CARDOS_OS_RUN_FLAGS,a
        mov     a,CMD_FLAGS             ; the chaining value last, over whatever the start of
        anl     CMD_FLAGS,#(0xFF ^ (CMD_DOWNLOAD | CMD_CHAIN_MOVED))  ; the program wrote there
        jnb     acc.6,00001$
        mov     r0,#STAGE
        mov     r1,#DCHAIN
        mov     r2,#8
        lcall   copy_ram
00001$:
        ret
        .area   OSCODE  (CODE)
#endif

        .area   OSHIGH  (CODE)
; Erases the command buffer (0x8040-0x8144) and, unless a session runs, the session bytes behind
; it (to 0x8164): before a checksum (oscommands.S), after a reset, before a command of class 0xC0
; received into RAM and at the end of a command whose answer lies in RAM (link.S), END ENCRYPTION
; among them. The download, the sessions and the commands of class 0xC0 that passed through them
; leave nothing there, so the checksums of the system area are those of the program image. The
; erased bytes come from 16 work bytes of the strings and moves, idle between two instructions,
; so that an answer in the stage buffer is kept. In OSHIGH, beside its callers. Uses R0-R3, R7
; and DPTR.
ERASED = CARDOS_OS_STR_D

; The buffer and the session bytes are erased as above when any of their bytes is not erased, so
; that no EEPROM byte keeps a command, an answer or a session: after the ATR, for what came before
; the reset, before each command received into RAM (above; any class, programs too), for the
; command and answer before it, and at the end of a command (link.S _answer_placed). Every byte is looked
; at: an answer may start behind the first byte (the data of a file operation received into RAM
; lie from 0x8041) or with an erased byte (a wrapped answer), and a session leaves its bytes
; behind an erased buffer (START ENCRYPTION answers from RAM).
#if ((CARDOS_OS_SESSION_NEXT + 8) & 0xFF) <= (CARDOS_OS_APDU_BUFFER & 0xFF) \
    || ((CARDOS_OS_SESSION_NEXT + 8) >> 8) != (CARDOS_OS_APDU_BUFFER >> 8) + 1
#error erase_if_used ends its look at the second address whose low byte is that of the session end
#endif
_erase_if_used::
        mov     dptr,#BUFFER
        mov     r7,#2                   ; the look ends where the low byte of the end comes twice
00001$:
        movx    a,@dptr
        cpl     a
        jnz     _scratch_erase
        inc     dptr
        mov     a,dpl
        cjne    a,#<(CARDOS_OS_SESSION_NEXT + 8),00001$
        djnz    r7,00001$
        ret
_scratch_erase::
        mov     r7,#19                  ; 5 bytes, then 18 pieces of 16
        mov     a,ALGORITHM
        jz      00004$
        mov     r7,#17                  ; a session: the buffer alone (5 + 16 * 16 bytes)
00004$:
        mov     r0,#ERASED
00001$:
        mov     @r0,#0xFF
        inc     r0
        cjne    r0,#(ERASED + 16),00001$
        mov     dptr,#BUFFER
        mov     r2,#5
00002$:
        mov     r0,#ERASED
        lcall   CARDOS_ROM_EEPROM_WRITE
        mov     r2,#16
        djnz    r7,00002$
        ret
        .area   OSCODE  (CODE)
#endif

#ifdef CARDOS_OS_STATE_NUMBER
; DPTR := the state number, the last EEPROM byte (0xFF erased, 0 LOAD, 1 TEST, 2 RUN); A := its
; value (images T and P).
_state_byte::
        mov     dptr,#CARDOS_OS_STATE_NUMBER
        movx    a,@dptr
        ret
#endif

#ifdef CARDOS_IMAGE_C
; DPTR := the state byte in the chip-data block, the last EEPROM page (image C).
_state_dptr::
        mov     dpl,#CARDOS_C_STATE_LOW
        sjmp    chip_data_dph
; DPTR := the major version in the version block (the minor version follows).
version_dptr:
        mov     dpl,#CARDOS_C_VERSION_MAJOR_LOW
; DPH := the high byte of the chip-data block.
chip_data_dph::
        mov     a,CARDOS_OS_EEPROM_END_HIGH
        dec     a
        mov     dph,a
        ret
#endif
