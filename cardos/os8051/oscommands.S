; The operating-system commands of class 0xC0 beyond GET STATE, SET STATE and ECHO (command.S):
; EEPROM size, clear, write, read and checksum, the application ID, the end of command
; encryption (its start is in secure.S) and the node address. Cold code, run once a command: the
; commands are ROM P-code (smaller than 8051 code for their 16-bit ranges), behind a native entry
; that gives them the facts of each image and runs the bit loop of the checksum. Placed in OSHIGH.
;
; The EEPROM commands work only while the card is loadable (LOAD or TEST): a card in RUN refuses
; them with 6985 (its keys lie in EEPROM), an unconfigured card (state byte erased) with 6986.
; Writes and clears stay inside the program area (0x8020 up to the tail block) and out of the
; command buffer, which holds the data being written; reads and checksums may cover the whole
; EEPROM. A range outside is 6A02. The low two bits of the algorithm byte are the card state,
; which only SET STATE changes: a clear or write of that byte keeps them.
;
; Each routine starts at a global label and branches only to local labels inside it, so that the
; stack-depth walk of the build sees every call.
;
; The P-code shares the frame short forms, the names of the command bytes and the stage buffer
; with the file system (fsdefs.inc).
#include "cardos/CardOsLayout.h"
#include "pcodeops.inc"

#include "cardos/os8051/fsdefs.inc"

#define WORK    CARDOS_OS_PCODE_WORK

        .module oscommands

; The default areas that the linker expects: they stay empty (the build refuses bytes in them).
; This module is linked last, so that the linker lists its own area symbols under CABS, the
; absolute area defined last, and not under a hand-placed variable.
        .area   CABS    (ABS,CODE)
        .area   HOME    (CODE)
        .area   XSEG    (XDATA)
        .area   PSEG    (PAG,XDATA)
        .globl  _sv_ins, _sv_p1, _sv_p2, _sv_lc, _sv_le, _sv_sw1, _sv_sw2, _cmd_flags
        .globl  _resp_addr, _resp_len, _eeprom_end_high
#ifdef CARDOS_IMAGE_L
        .globl  _stack_guard
#endif
        .globl  _limit_to_le, _rom_run, shift_steps, copy_ram
#ifdef CARDOS_IMAGE_L
        .globl  _sg_start, status_alone
#else
        .globl  _fs_command, _start_encryption, _scratch_erase
#endif
#ifdef CARDOS_OS_RX_RAM
        .globl  _erase_if_used, at_base_c, _sv_cla
#endif


; ---- The frame of the P-code --------------------------------------------------------------------
; The commands run as ROM P-code from the native entry below, between two commands while no card
; program runs, on the program RAM: two zero bytes below FP (a RETURN never takes the frame for
; empty), eight words from FP on, the P-code stack behind them. The entry zeroes them and sets the
; words that need native code; the P-code leaves the status word (0: not one of these commands)
; and, with 9000, the answer (address and length). The answers of the size and the checksum lie at
; the frame base (OC_AT to OC_AT + 3, over the zero bytes and the range, which the P-code and
; the checksum have read by then). Direct addressing reaches the words the native code uses.
; On the Lumet card the frame lies on the free RAM from 0x4C (CardOsLayout.h), the command data
; behind its stack (ODATA), where the entry moves it; elsewhere on the stage buffer, the data in
; the command buffer.
#ifdef CARDOS_IMAGE_L
OC_AT = CARDOS_L_OS_FRAME
ODATA = CARDOS_L_OS_DATA
#else
OC_AT = STAGE
ODATA = DATA
#endif
OC_FP = OC_AT + 2
F_AT = 0                ; the range: its start (P1 P2) ...
F_LEN = 2               ; ... and its length
F_SW = 4                ; the status word; at the start 0 while the card is loadable, else its
                        ; refusal (6985, 6986)
#ifdef CARDOS_IMAGE_L
F_LC = 6                ; Lc
#else
F_PEND = 6              ; one past the last program EEPROM byte
#endif
F_LE = 8                ; the Le of the command (0 for 256), 0 without Le
F_RADDR = 10            ; the answer; a move: the piece
F_RLEN = 12
F_END = 14              ; a gate: the end of its range; a move: the source, 0 to fill with 0xFF
F_PIECE = F_RADDR
F_SRC = F_END
#ifdef CARDOS_IMAGE_L
F_PEND = F_END          ; the end of the program area, set by the entry where the gate of the
                        ; program area and the range of the application ID want it; the gate
                        ; of the EEPROM sets its own
PROGRAM_SIZE = CARDOS_L_EEPROM_END + 1 - CARDOS_OS_EEPSYS
#endif
OC_SP = OC_FP + 16
OC_ID_ITEM = CARDOS_OS_EEPSYS+CARDOS_OS_ITEM_APPLICATION_ID
EEEND = CARDOS_OS_EEPROM_END_HIGH
#ifdef CARDOS_IMAGE_C
EELAST = CARDOS_C_EEPROM_LAST_LOW
#endif

CMD_LE          = 0x01
BUFFER_END      = CARDOS_OS_APDU_BUFFER + CARDOS_OS_APDU_MAX
#ifdef CARDOS_IMAGE_L
#if CARDOS_OS_CMD_FLAGS < 0x20 || CARDOS_OS_CMD_FLAGS > 0x2F
#error the flags of a command must lie in the bit-addressable RAM
#endif
BIT_LE          = (CARDOS_OS_CMD_FLAGS - 0x20) * 8 + 0
#if ((CARDOS_L_EEPROM_END + 1) & 0xFF) != 0
#error the entry sets only the high byte of the program area end
#endif
#endif

; Pushes Lc as an Integer (on this card from its frame word).
        .macro  P_LCW
#ifdef CARDOS_IMAGE_L
        P_PUFWS F_LC
#else
        P_PURCB LC
        P_CVTCW
#endif
        .endm

        .area   OSHIGH  (CODE)

; ---- uint8_t os_command(void): 1 when the command was one of these (status and answer set) ----
; START ENCRYPTION (secure.S) and the file system (fs.S) have native entries; the other commands
; are ROM P-code, found through oc_entries by INS (0: not one of these).
_os_command::
        mov     a,_sv_ins
#ifdef CARDOS_IMAGE_L
        cjne    a,#0x10,00002$          ; (C0 18, a command of the program on this card, is
        ljmp    _sg_start               ; none of those below; sglfsr.S)
00009$:
        mov     dptr,#0x6700            ; the data and the frame do not fit
        ljmp    status_alone
#else
        cjne    a,#0x10,00001$
        ljmp    _start_encryption
00001$:
        cjne    a,#0x18,00002$
#ifdef CARDOS_IMAGE_M
        ljmp    _mapp_file_command      ; the file system of the applications (mapp.S)
#else
        ljmp    _fs_command
#endif
#endif
00002$:
#ifdef CARDOS_OS_RX_RAM
        cjne    a,#0x06,00032$          ; WRITE received into RAM: native (below)
        mov     a,_cmd_flags
        jnb     acc.1,00033$
        ljmp    rx_write
00033$:
        mov     a,_sv_ins
00032$:
#endif
#ifdef CARDOS_IMAGE_M
        cjne    a,#0x40,00030$          ; the authentication, component and loader commands
                                        ; (mapp.S)
00030$: jc      00031$
        ljmp    _mapp_command
00031$:
#endif
        jb      acc.0,00004$
        rr      a                       ; INS 0x02-0x16 give 0-10
        dec     a
        cjne    a,#11,00003$
00003$:
        jnc     00004$
        mov     dptr,#oc_entries
        movc    a,@a+dptr
        jnz     00008$
00004$:
        mov     dpl,#0
        ret
00008$:
        mov     r5,a                    ; the offset of its P-code
#ifdef CARDOS_IMAGE_L
        mov     a,_sv_lc                ; the data moved behind the stack of the P-code, from
        mov     r2,a                    ; its last byte down; it must end below the stack guard
        add     a,#ODATA
        jc      00009$
        cjne    a,_stack_guard,00010$
00010$:
        jnc     00009$
        dec     a
        mov     r1,a
        add     a,#(DATA - ODATA)
        mov     r0,a
        inc     r2
        sjmp    00012$
00011$:
        mov     a,@r0
        mov     @r1,a
        dec     r0
        dec     r1
00012$:
        djnz    r2,00011$
#endif
#ifdef CARDOS_OS_RX_RAM
        clr     c                       ; R3 R4 := the first data word (the length of CLEAR and
        mov     a,#5                    ; CRC), from RAM or from the command buffer, which the
        lcall   at_base_c               ; frame may cover
        movx    a,@dptr
        mov     r3,a
        inc     dptr
        movx    a,@dptr
        mov     r4,a
#endif
        mov     r0,#OC_AT
00005$:
        mov     @r0,#0
        inc     r0
        cjne    r0,#OC_SP,00005$
#ifdef CARDOS_OS_RX_RAM
        mov     (OC_FP + F_LEN),r3
        mov     (OC_FP + F_LEN + 1),r4
#endif
        mov     (OC_FP + F_AT),_sv_p1   ; the range starts at P1 P2
        mov     (OC_FP + F_AT + 1),_sv_p2
#ifdef CARDOS_IMAGE_L
        mov     (OC_FP + F_PEND),#>(CARDOS_L_EEPROM_END + 1)    ; up to the last EEPROM byte
        mov     (OC_FP + F_LC + 1),_sv_lc
#else
        lcall   program_end
        mov     (OC_FP + F_PEND),r7
        mov     (OC_FP + F_PEND + 1),r6
#endif
        lcall   _eeprom_refusal
        mov     (OC_FP + F_SW),dph
        mov     (OC_FP + F_SW + 1),dpl
#ifdef CARDOS_IMAGE_L
        jnb     BIT_LE,00006$
#else
        mov     a,_cmd_flags
        jnb     acc.0,00006$            ; CMD_LE
#endif
        mov     a,_sv_le
        mov     (OC_FP + F_LE + 1),a
        jnz     00006$
        inc     (OC_FP + F_LE)
00006$:
        mov     a,r5
        add     a,#<oc_base
        mov     dpl,a
        clr     a
        addc    a,#>oc_base
        mov     dph,a
        mov     r0,#OC_SP
        mov     r1,#OC_FP
        lcall   _rom_run
        mov     a,(OC_FP + F_SW)
        mov     _sv_sw1,a
        mov     _sv_sw2,(OC_FP + F_SW + 1)
        cjne    a,#0x90,00007$
        mov     (_resp_addr + 1),(OC_FP + F_RADDR)
        mov     _resp_addr,(OC_FP + F_RADDR + 1)
        mov     (_resp_len + 1),(OC_FP + F_RLEN)
        mov     _resp_len,(OC_FP + F_RLEN + 1)
        lcall   _limit_to_le
        mov     a,_sv_ins               ; (after END ENCRYPTION the end of the command erases the
        cjne    a,#0x0A,00007$          ; last wrapped command and the session bytes: link.S)
        lcall   crc_eeprom
#ifdef CARDOS_IMAGE_L
        mov     r0,#WORK                ; the answer of the checksum
        mov     r1,#OC_AT
        mov     r2,#4
        lcall   copy_ram
#endif
00007$:
        mov     dpl,#1
        ret

oc_entries:
        .db     oc_size - oc_base       ; 0x02
        .db     oc_clear - oc_base      ; 0x04
        .db     oc_write - oc_base      ; 0x06
        .db     oc_read - oc_base       ; 0x08
        .db     oc_crc - oc_base        ; 0x0A
        .db     0                       ; 0x0C SET STATE (command.S)
        .db     oc_id - oc_base         ; 0x0E
        .db     0                       ; 0x10 START ENCRYPTION (above)
        .db     oc_end - oc_base        ; 0x12
        .db     0                       ; 0x14 ECHO (command.S)
        .db     oc_nad - oc_base        ; 0x16

; ---- Helpers --------------------------------------------------------------------------------

; R7:R6 := one past the last program EEPROM byte: below the tail block, and for minor versions
; 5 and 6 below the extension too.
program_end::
#ifdef CARDOS_IMAGE_A
        mov     r6,#<(0x100 - CARDOS_A_PROGRAM_BELOW_END)   ; below the certificate word
        mov     a,_eeprom_end_high
        dec     a
        mov     r7,a
        ret
#elif defined(CARDOS_IMAGE_L)
        ; (the entry sets the end itself)
#elif defined(CARDOS_OS_STATE_NUMBER)
        mov     r6,#<CARDOS_OS_STATE_NUMBER     ; up to the state number, the last byte
        mov     r7,#>CARDOS_OS_STATE_NUMBER
        ret
#elif defined(CARDOS_IMAGE_M)
        mov     r6,#0                           ; up to the end of the EEPROM: no tail block
        mov     r7,_eeprom_end_high
        ret
#elif defined(CARDOS_IMAGE_C)
        mov     r6,#CARDOS_C_CHIP_DATA_LOW      ; up to the chip-data block
        mov     a,_eeprom_end_high
        dec     a
        mov     r7,a
        ret
#else
        mov     dptr,#CARDOS_VERSION_VARIANT
        movx    a,@dptr
        mov     r6,#<(0x10000 - CARDOS_OS_TAIL_BLOCK_LENGTH)
        mov     r7,#>(0x10000 - CARDOS_OS_TAIL_BLOCK_LENGTH)
        cjne    a,#5,00001$
00001$:
        jc      00002$
        mov     r6,#<(0x10000 - CARDOS_OS_TAIL_BLOCK_LENGTH - CARDOS_OS_EXTENSION_LENGTH)
        mov     r7,#>(0x10000 - CARDOS_OS_TAIL_BLOCK_LENGTH - CARDOS_OS_EXTENSION_LENGTH)
00002$:
        mov     a,r7
        add     a,_eeprom_end_high
        mov     r7,a
        ret
#endif

; uint16_t eeprom_refusal(void): 6986 for an unconfigured card, 6985 for one in RUN, 0 while
; the card is loadable.
_eeprom_refusal::
#ifdef CARDOS_OS_STATE_NUMBER_BYTE
        lcall   _state_byte             ; LOAD 0 and TEST 1 are loadable
        mov     dptr,#0
        cjne    a,#2,00003$
00003$:
        jnc     00001$
#else
#ifdef CARDOS_IMAGE_C
        lcall   _state_dptr
#else
        mov     dptr,#CARDOS_OS_STATE_BYTE
#endif
        movx    a,@dptr
        mov     dptr,#0
        cjne    a,#0xF0,00001$
#endif
        ret
00001$:
        mov     dptr,#0x6985
        inc     a
        jnz     00002$
        inc     dpl
00002$:
        ret

#ifndef CARDOS_IMAGE_L
; The answer: R7 bytes from the stage buffer at A (of START ENCRYPTION in secure.S).
answer_stage::
        mov     _resp_addr,a
        clr     a
        mov     (_resp_addr + 1),a
        mov     (_resp_len + 1),a
        mov     _resp_len,r7
        lcall   _limit_to_le
        mov     dpl,#1
        ret
#endif

; The checksum of the range (F_AT, F_LEN) with the register shifted right (reflected), no table,
; started from 0: Le 2 the 16-bit CRC (polynomial 0xCA00) in OC_AT + 2 and + 3, else the 32-bit
; one (0xA3000000) in OC_AT to OC_AT + 3, big-endian. A 16-bit CRC keeps the upper two bytes at
; zero, so both widths share the 32-bit shift of the random generator (shift_steps, syscalls.S),
; in the interpreter work bytes, idle here. The count in R5:R4.
crc_eeprom:
#ifdef CARDOS_IMAGE_L
        mov     dph,(OC_FP + F_AT)      ; (no command buffer to erase on this card)
        mov     dpl,(OC_FP + F_AT + 1)
        mov     r5,(OC_FP + F_LEN)
        mov     r4,(OC_FP + F_LEN + 1)
        mov     r0,#WORK
        mov     r6,#0xA3
        mov     a,_sv_le
        cjne    a,#2,crc_bytes
; The CRC-16 of R5:R4 bytes from DPTR (MOVX: EEPROM, or the internal RAM below 0x100) in
; WORK + 2 (high byte) and WORK + 3; DPTR moves past the bytes. Also the CRC of the command
; encryption (sglfsr.S). Uses R0, R2 and R6.
crc16_bytes::
        mov     r0,#(WORK + 2)
        mov     r6,#0xCA
; The same with the top byte of the polynomial in R6, XORed into R0 (WORK for the 32-bit CRC).
crc_bytes:
        clr     a
        mov     WORK,a
        mov     (WORK + 1),a
        mov     (WORK + 2),a
        mov     (WORK + 3),a
; The same going on from the CRC in WORK (R0 and R6 as crc16_bytes or crc_bytes left them).
crc_more::
#else
        mov     r6,(OC_FP + F_AT)       ; the range outlives the erase in R6, B, R5 and R4
        mov     b,(OC_FP + F_AT + 1)
        mov     r5,(OC_FP + F_LEN)
        mov     r4,(OC_FP + F_LEN + 1)
#ifdef CARDOS_OS_RX_RAM
        lcall   _erase_if_used          ; the checksum sees no command (command.S)
#else
        lcall   _scratch_erase          ; the checksum sees no command (command.S)
#endif
        mov     dph,r6
        mov     dpl,b
        mov     r0,#(WORK + 3)
        clr     a
00006$:
        mov     @r0,a
        dec     r0
        cjne    r0,#(WORK - 1),00006$
        inc     r0                      ; WORK
        mov     r6,#0xA3
        mov     a,_sv_le
        cjne    a,#2,00001$
        mov     r0,#(WORK + 2)
        mov     r6,#0xCA
#endif
00001$:
        mov     a,r4
        orl     a,r5
        jz      00005$
        movx    a,@dptr
        inc     dptr
        xrl     (WORK + 3),a
        mov     r2,#8
        lcall   shift_steps
        mov     a,r4
        jnz     00004$
        dec     r5
00004$:
        dec     r4
        sjmp    00001$
00005$:
#ifdef CARDOS_IMAGE_L
        ret
#else
        mov     r0,#WORK
        mov     r1,#OC_AT
        mov     r2,#4
        ljmp    copy_ram
#endif

#ifdef CARDOS_OS_RX_RAM
        .area   RXCODE  (CODE)
; ---- WRITE EEPROM received into RAM ------------------------------------------------------------
; The answer of a WRITE that came into RAM (link.S): a write in pieces has written its pieces as
; they came, the plain data of a download (the unwrapped command, command.S) lie at RX_DATA. The status
; is that of _rx_gate.
rx_write:
        lcall   _rx_gate
        mov     a,dph
        jnz     00001$
        mov     a,_cmd_flags
        jnb     acc.5,00002$            ; a download: its Lc plain bytes
        mov     dph,_sv_p1
        mov     dpl,_sv_p2
        mov     r0,#CARDOS_OS_RX_DATA
        mov     r2,_sv_lc
        lcall   _write_piece
00002$:
        mov     dptr,#0x9000
00001$:
        mov     _sv_sw1,dph
        mov     _sv_sw2,dpl
        mov     dpl,#1
        ret

        .area   RXGATE  (CODE)
; DPTR := 0 when a WRITE of Lc bytes at P1 P2 may be made: the card loadable (else 6985 or 6986)
; and the range inside the program area and off the command buffer (else 6A02). Uses A, R6, R7.
_rx_gate::
        lcall   _eeprom_refusal
        mov     a,dph
        jnz     00009$
        lcall   program_end
        clr     c                       ; from the system area on ...
        mov     a,_sv_p2
        subb    a,#<CARDOS_OS_EEPSYS
        mov     a,_sv_p1
        subb    a,#>CARDOS_OS_EEPSYS
        jc      00008$
        mov     a,_sv_p2                ; ... its end (DPTR) within 16 bits ...
        add     a,_sv_lc
        mov     dpl,a
        clr     a
        addc    a,_sv_p1
        mov     dph,a
        jc      00008$
        clr     c                       ; ... and up to the end of the program area ...
        mov     a,r6
        subb    a,dpl
        mov     a,r7
        subb    a,dph
        jc      00008$
        clr     c                       ; ... ending at the buffer or before ...
        mov     a,#<CARDOS_OS_APDU_BUFFER
        subb    a,dpl
        mov     a,#>CARDOS_OS_APDU_BUFFER
        subb    a,dph
        jnc     00007$
        clr     c                       ; ... or starting behind it
        mov     a,_sv_p2
        subb    a,#<BUFFER_END
        mov     a,_sv_p1
        subb    a,#>BUFFER_END
        jnc     00007$
00008$:
        mov     dptr,#0x6A02
        ret
00007$:
        mov     dptr,#0
00009$:
        ret

        .area   RXPIECE (CODE)
; Writes R2 bytes (0 to 255) from RAM at R0 to the EEPROM at DPTR; the card-state bits of the
; algorithm byte stay as they are when the bytes reach it. Uses A, R1, R3-R5.
_write_piece::
        mov     a,r2
        jz      00009$
        clr     c                       ; R3 := the index of the algorithm byte
        mov     a,#<CARDOS_OS_STATE_BITS
        subb    a,dpl
        mov     r3,a
        mov     a,#>CARDOS_OS_STATE_BITS
        subb    a,dph
        jnz     00008$
        mov     a,r3
        clr     c
        subb    a,r2
        jnc     00008$
        mov     a,r3
        add     a,r0
        mov     r1,a
        mov     r4,dpl
        mov     r5,dph
        mov     dptr,#CARDOS_OS_STATE_BITS
        movx    a,@dptr
        anl     a,#CARDOS_OS_STATE_MASK
        xch     a,@r1
        anl     a,#CARDOS_OS_STATE_OTHER_BITS
        orl     a,@r1
        mov     @r1,a
        mov     dpl,r4
        mov     dph,r5
00008$:
        ljmp    CARDOS_ROM_EEPROM_WRITE
00009$:
        ret
        .area   OSHIGH  (CODE)
#endif

; ---- The commands, as ROM P-code ------------------------------------------------------------
; Each starts 1 to 255 bytes behind oc_base (oc_entries).
oc_base = . - 1

; C0 12: ends command encryption (`Algorithm` and `KeyNumber` 0); 66C1 when none is running. It
; takes no data and no Le: otherwise 6700, and the session goes on.
oc_end:
        P_PURCB CARDOS_OS_SV_ALGORITHM
        P_CVTCW
        P_JZRWB end_none
        P_PUFWS F_LE
        P_LCW
        P_ORW
        P_JNZWB oc_wrong0
        P_PUCWB 0
        P_PORCB CARDOS_OS_SV_ALGORITHM
        P_PORCB CARDOS_OS_SV_KEYNUMBER
oc_ok0:
        P_PUCWW 0x9000
        P_JUMPB oc_sw0
end_none:
        P_PUCWW 0x66C1
        P_JUMPB oc_sw0
oc_wrong0:
        P_PUCWW 0x6700
oc_sw0:
        P_POFWS F_SW
        P_EXIT

; C0 16 node address: the T=1 link answers node address 0 only.
oc_nad:
        P_PURCB P1
        P_CVTCW
        P_JZRWB oc_ok0
        P_PUCWW 0x6A00
        P_JUMPB oc_sw0


; C0 08 address, Le: Le bytes (0 for 256) from EEPROM.
oc_read:
        P_LCW
        P_JNZWB oc_wrong
        P_PUFWS F_LE
        P_POFWS F_LEN
rd_gate:
        P_CALL  gate_eeprom
        P_PUFWS F_AT
        P_POFWS F_RADDR
        P_PUFWS F_LEN
        P_POFWS F_RLEN
        P_JUMPB oc_ok

; C0 0E: the bytes of the application ID, where the system area names a length byte and the bytes
; inside the program area; 6A88 when the program has none.
oc_id:
        P_PUEWW OC_ID_ITEM
        P_POFWS F_AT
        P_PUCWB 1                       ; the length byte first: the chip faults a read
        P_POFWS F_LEN                   ; outside its memory
        P_CALL  id_range
        P_PUFWS F_AT
        P_PUINC
        P_CVTCW
        P_POFWS F_RLEN
        P_PUFWS F_RLEN
        P_INCW
        P_POFWS F_LEN
        P_CALL  id_range
        P_PUFWS F_AT
        P_INCW
        P_POFWS F_RADDR
        P_JUMPB oc_ok
id_range:
#ifndef CARDOS_IMAGE_L
        P_PUFWS F_PEND
        P_POFWS F_END
#endif
        P_PUCWW CARDOS_OS_EEPSYS
        P_PUCWW 0x6A88
        P_JUMPW range

; C0 02: start and size of the program area, 4 bytes.
oc_size:
        P_LCW
        P_JNZWB oc_wrong
#ifdef CARDOS_IMAGE_L
        P_PUCWW CARDOS_OS_EEPSYS         ; start and size, constants here, stored as one Long
        P_PUCWW PROGRAM_SIZE
        P_PORLB OC_AT
#else
        P_PUCWW CARDOS_OS_EEPSYS
        P_PORWB OC_AT
        P_PUFWS F_PEND
        P_PUCWW CARDOS_OS_EEPSYS
        P_SUBW
        P_PORWB OC_AT+2
#endif
        P_PUCWB 4
        P_POFWS F_RLEN
        P_PUCWB OC_AT
        P_POFWS F_RADDR
        P_JUMPB oc_ok

; Ends the command: 9000 (oc_ok) or the status word on the stack.
oc_wrong:
        P_PUCWW 0x6700
        P_JUMPB oc_sw
oc_ok:
        P_PUCWW 0x9000
oc_sw:
        P_POFWS F_SW
        P_EXIT

; C0 0A address, data: the 16-bit length, Le 2 or 4: the 16-bit or 32-bit CRC, big-endian (the
; native entry works it out behind the gate).
oc_crc:
        P_LCW
        P_PUCWB 2
        P_JNEWB oc_wrong
#ifdef CARDOS_IMAGE_L
        P_PUFWS F_LE                    ; Le 2 or 4: (Le - 2) AND NOT 2 is 0
        P_PUCWB 0xFE                    ; (-2, sign-extended)
        P_ADDW
        P_PUCWB 0xFD                    ; (NOT 2)
        P_ANDW
        P_JNZWB oc_wrong
#else
        P_PUFWS F_LE
        P_PUCWB 2
        P_JEQWB crc_le
        P_PUFWS F_LE
        P_PUCWB 4
        P_JNEWB oc_wrong
#endif
crc_le:
#ifndef CARDOS_OS_RX_RAM
        P_PUEWW ODATA                   ; (the entry has set it on the images that receive the
        P_POFWS F_LEN                   ; command into RAM)
#endif
        P_CALL  gate_eeprom
        P_PUFWS F_LE
        P_POFWS F_RLEN
        P_PUCWB OC_AT+4
        P_PUFWS F_LE
        P_SUBW
        P_POFWS F_RADDR
        P_JUMPB oc_ok

; C0 04 address, data: the 16-bit length; without address and data: the whole program area.
oc_clear:
        P_LCW
        P_PUFWS F_AT
        P_ORW
        P_JZRWB cl_whole
        P_LCW
        P_PUCWB 2
        P_JNEWB oc_wrong
#ifndef CARDOS_OS_RX_RAM
        P_PUEWW ODATA
        P_POFWS F_LEN
#endif
        P_JUMPB cl_gate
cl_whole:
        P_PUCWW CARDOS_OS_EEPSYS
        P_POFWS F_AT
        P_PUFWS F_PEND
        P_PUFWS F_AT
        P_SUBW
        P_POFWS F_LEN
cl_gate:
        P_CALL  gate_program
        P_PUCWB 0
        P_POFWS F_SRC
        P_JUMPB oc_move

; C0 06 address, data: the bytes. The command buffer holds them, so the range may not meet it.
; A card whose commands arrive in RAM has no such buffer (the entry has placed the data).
oc_write:
        P_LCW
        P_POFWS F_LEN
        P_CALL  gate_program
#ifndef CARDOS_IMAGE_L
        P_PUFWS F_AT                    ; apart when it ends at the buffer or before ...
        P_PUFWS F_LEN
        P_ADDW
        P_PUCWW CARDOS_OS_APDU_BUFFER
        P_JLEWB wr_apart
        P_PUFWS F_AT                    ; ... or starts behind it
        P_PUCWW BUFFER_END
        P_JGEWB wr_apart
        P_PUCWW 0x6A02
        P_JUMPB oc_sw2
#endif
wr_apart:
        P_PUCWW ODATA
        P_POFWS F_SRC
; Fills (F_SRC 0) or copies from F_SRC the range, in pieces of at most 254 bytes (a string); then
; puts the card-state bits back.
oc_move:
#ifndef CARDOS_IMAGE_A
        P_PUECW CARDOS_OS_STATE_BITS
#endif
mv_next:
        P_PUFWS F_LEN
        P_JZRWB mv_done
        P_PUFWS F_LEN
        P_PUFWS F_LEN
        P_PUCWC 254
        P_JLTWB mv_piece
        P_ADDSP 0xFE
        P_PUCWC 254
mv_piece:
        P_POFWS F_PIECE
        P_PUFWS F_SRC
        P_JZRWB mv_fill
        P_PUFWS F_PIECE
        P_CVTWC
        P_PUFWS F_SRC
        P_PUFWS F_PIECE
        P_CVTWC
        P_PUFWS F_AT
        P_COPYS
        P_PUFWS F_SRC
        P_PUFWS F_PIECE
        P_ADDW
        P_POFWS F_SRC
        P_JUMPB mv_on
mv_fill:
        P_PUFWS F_PIECE
        P_PUCCB 0xFF
        P_PUFWS F_PIECE
        P_CVTWC
        P_PUFWS F_AT
        P_STRINGS
mv_on:
        P_PUFWS F_AT
        P_PUFWS F_PIECE
        P_ADDW
        P_POFWS F_AT
        P_PUFWS F_LEN
        P_PUFWS F_PIECE
        P_SUBW
        P_POFWS F_LEN
        P_JUMPB mv_next
mv_done:
#ifdef CARDOS_IMAGE_L
        P_CVTCW                         ; the bits that changed: (old XOR now) AND 3
        P_PUECW CARDOS_OS_STATE_BITS
        P_CVTCW
        P_XORW
        P_PUCWB 3
        P_ANDW
        P_POFWS F_PIECE
        P_PUFWS F_PIECE
        P_JZRWB mv_kept
        P_PUECW CARDOS_OS_STATE_BITS     ; turned back
        P_CVTCW
        P_PUFWS F_PIECE
        P_XORW
        P_CVTWC
        P_POECW CARDOS_OS_STATE_BITS
mv_kept:
#elif !defined(CARDOS_IMAGE_A)
        P_CVTCW                         ; the old state bits into the byte as it is now
        P_PUCWB CARDOS_OS_STATE_MASK
        P_ANDW
        P_PUECW CARDOS_OS_STATE_BITS
        P_CVTCW
        P_PUCWC CARDOS_OS_STATE_OTHER_BITS
        P_ANDW
        P_ORW
        P_POFWS F_PIECE
        P_PUFWS F_PIECE
        P_PUECW CARDOS_OS_STATE_BITS
        P_CVTCW
        P_JEQWB mv_kept
        P_PUFWS F_PIECE
        P_CVTWC
        P_POECW CARDOS_OS_STATE_BITS
mv_kept:
#endif
; The ends of the command again, in reach of the code behind.
oc_ok2:
        P_PUCWW 0x9000
oc_sw2:
        P_POFWS F_SW
        P_EXIT

; Gates, called: they return while the card is loadable and the range (F_AT, F_LEN) lies inside
; the program area (gate_program) or the EEPROM (gate_eeprom); otherwise the command ends with
; the refusal (6985, 6986 or 6A02). id_range (above) checks the range alone (6A88).
gate_program:
#ifndef CARDOS_IMAGE_L
        P_PUFWS F_PEND
        P_POFWS F_END
#endif
        P_PUCWW CARDOS_OS_EEPSYS
        P_JUMPB gate
gate_eeprom:
        P_PURCB EEEND                   ; the EEPROM of the chip ends there
#ifdef CARDOS_IMAGE_C
        P_PUCCB EELAST+1
        P_PUCWW 0x100
        P_SUBW
#else
        P_PUCCB 0
#endif
        P_POFWS F_END
        P_PUCWW CARDOS_EEPROM_START
gate:
        P_PUFWS F_SW                    ; the refusal of a card that is not loadable
        P_JNZWB rg_out
        P_PUCWW 0x6A02
; The range inside [the word below the status word on the stack, F_END), else the command ends
; with that status word. Unsigned: in Longs, the answer of COMPL compared for equality (an ordered
; comparison of its -1 would depend on how the interpreter compares); on the Lumet card, whose
; interpreter compares Integers unsigned, in words: the start inside the area and the length no
; more than the bytes from the start to its end.
range:
#ifdef CARDOS_IMAGE_L
        P_POFWS F_SW
        P_POFWS F_RADDR
        P_PUFWS F_AT
        P_PUFWS F_RADDR
        P_JLTWB rg_out                  ; the start below the area
        P_PUFWS F_END
        P_PUFWS F_AT
        P_JLTWB rg_out                  ; the start beyond its end
        P_PUFWS F_END
        P_PUFWS F_AT
        P_SUBW
        P_PUFWS F_LEN
        P_JLTWB rg_out                  ; fewer bytes left than the length
#else
        P_POFWS F_SW
        P_POFWS F_RADDR
        P_PUCWB 0
        P_PUFWS F_RADDR
        P_PUCWB 0
        P_PUFWS F_AT
        P_COMPL                         ; 1: the start lies below the area
        P_INCW
        P_JEQWB rg_out
        P_PUCWB 0
        P_PUFWS F_AT
        P_PUCWB 0
        P_PUFWS F_LEN
        P_ADDL
        P_PUCWB 0
        P_PUFWS F_END
        P_COMPL                         ; 1: the end lies beyond the area
        P_INCW
        P_JEQWB rg_out
#endif
        P_PUCWB 0
        P_POFWS F_SW
        P_RETURN
rg_out:
        P_EXIT
