; Answer to reset, protocol and parameter selection, and the card side of T=0 and T=1.
; Hand-written for size; placed in OSCODE.
;
; The ATR tells which protocol the card speaks after reset: T=1 when TD1 (or TA2, in specific
; mode) names a protocol other than T=0, else T=0. A PPS may choose either protocol that the ATR
; offers. t1_ifsd is 0 while the card speaks T=0 (an IFSD is never 0 in T=1). The Lumet card
; speaks T=1 alone, whatever its ATR names: its build leaves T=0 and the PPS to T=0 out, and takes
; its first byte, PPS, block receiver, ATR and I-block sending from link_lumet.inc and
; link_lumet_send.inc.
;
; T=1: blocks with LRC, chaining both ways, R-blocks and resends, S(IFS request).
; T=0: the header lands on CLA INS P1 P2 P3; the card decides by the class and instruction
; whether P3 counts the data that follow (the instruction byte is sent as procedure byte, then
; the data are received) or the bytes wanted back. A command that gets exactly as many bytes as
; P3 asks for is answered by the procedure byte, the data and the status word; other data wait
; for GET RESPONSE behind 61 xx; a status word other than 9000 goes alone.
;
; Each routine starts at a label of its own and branches only to local labels inside it (or
; jumps to the label of another routine), so that the stack-depth walk of the build sees every
; call.
#include "cardos/CardOsLayout.h"

        .module link
        .globl  _process_command, _program_start, _flush_input, copy_in
#ifndef CARDOS_IMAGE_L
        .globl  _session_wrap
#endif
#ifdef CARDOS_IMAGE_C
        .globl  word_at_dptr
#else
        .globl  item
#endif
#ifndef CARDOS_IMAGE_L
        .globl  _fs_reset, _erase_if_used, _scratch_erase, _answer_placed
#endif
#ifdef CARDOS_OS_RX_RAM
        .globl  state_number, _rx_gate, _write_piece, _sv_p1, _sv_p2
#endif
#ifdef CARDOS_OS_RX_RAM
        .globl  copy
#endif
        .globl  _t1_flags, _t1_last_pcb, _t1_last_len, _t1_last_info, _apdu_len, _resp_len
        .globl  _resp_off, _resp_addr, _resp_next, _t1_ifsd, _t1_lrc, _t1_rx_pcb
#ifndef CARDOS_IMAGE_L
        .globl  _stage_fill             ; (machine type 1 stages no command for EEPROM)
#endif
        .globl  _t1_rx_len, _t1_rx_info, _t1_pos, _atr_ta1, _atr_tck, _cmd_flags, _t1_store
        .globl  _sv_sw1, _sv_sw2, _sv_cla, _sv_ins, _sv_lc, _stack_guard, _str_b, _str_b_len

#define SEND        link_send
#define RECEIVE     link_receive
STAGE           = CARDOS_OS_STAGE

; t1_flags
T1_TERM_NS      = 0x01          ; N(S) expected in the next I-block of the terminal
T1_CARD_NS      = 0x02          ; N(S) of the next I-block of the card
T1_CHAINING     = 0x04          ; a chained response is being sent; R(ACK) asks for more
T0_PENDING      = 0x04          ; T=0: the answer of the last command may be fetched by GET RESPONSE
T1_PPS_ALLOWED  = 0x08          ; nothing received since the ATR: a PPS request may come
T1_OVERFLOW     = 0x10          ; the command is longer than its buffer
T1_ERROR_SENT   = 0x60          ; error code (1 or 2, << 5) of the R-block sent last
T1_ERROR_AGAIN  = 0x80          ; that error R-block has been sent a second time

#ifdef CARDOS_IMAGE_L
; ---- The Lumet card: T=1 alone --------------------------------------------------------------
; The terminal side sends this card I-blocks (chained), R-blocks (to ask for the next block of a
; chained answer, or for a block again after an error), S(WTX response) to the S(WTX request) of
; a program, and a PPS right after the ATR; never an S-request of its own. So the IFSD stays 32
; (an S-block outside the waiting-time extension is a protocol error), and the block kept for
; resending is an I-block or an R(ACK), never an S-block. Every command lies in RAM from CLA on,
; below the stack guard: its length has no high byte. The flags of t1_flags are addressed as bits.
#if CARDOS_OS_T1_FLAGS < 0x20 || CARDOS_OS_T1_FLAGS > 0x2F
#error t1_flags must lie in the bit-addressable RAM
#endif
#if CARDOS_OS_T1_STORE != 6
#error receive_block keeps the store flag in R6
#endif
F_TERM_NS       = (CARDOS_OS_T1_FLAGS - 0x20) * 8 + 0
F_CARD_NS       = (CARDOS_OS_T1_FLAGS - 0x20) * 8 + 1
F_CHAINING      = (CARDOS_OS_T1_FLAGS - 0x20) * 8 + 2
F_PPS_ALLOWED   = (CARDOS_OS_T1_FLAGS - 0x20) * 8 + 3
F_OVERFLOW      = (CARDOS_OS_T1_FLAGS - 0x20) * 8 + 4
F_ERROR_AGAIN   = (CARDOS_OS_T1_FLAGS - 0x20) * 8 + 7
#endif

; The Lumet card sets, clears and flips these flags as bits (t1_flags lies in the bit-addressable
; RAM there), the other images by mask; its IFSD stays 32 (no S(IFS request) comes to it).
#ifdef CARDOS_IMAGE_L
#define SET_CHAINING            setb    F_CHAINING
#define CLR_CHAINING            clr     F_CHAINING
#define CPL_CARD_NS             cpl     F_CARD_NS
#define T1_IFSD                 #32
#else
#define SET_CHAINING            orl     _t1_flags,#T1_CHAINING
#define CLR_CHAINING            anl     _t1_flags,#(0xFF ^ T1_CHAINING)
#define CPL_CARD_NS             xrl     _t1_flags,#T1_CARD_NS
#define T1_IFSD                 _t1_ifsd
#endif

; atr_tck: what the ATR in use says
ATR_CHECK_BYTE  = 0x01          ; some TD names a protocol other than T=0: TCK follows
ATR_T1_OFFERED  = 0x02
ATR_T0_OFFERED  = 0x04
ATR_STARTS_T0   = 0x08
ATR_IFS_REQUEST = 0x10          ; the IFSC of the ATR exceeds the stage buffer: S(IFS request) to come

CMD_IN_RAM      = 0x02
CMD_STREAM      = 0x10          ; a WRITE EEPROM written piece by piece from the stage buffer
CMD_DOWNLOAD    = 0x20          ; a download write received whole behind the chaining value
CLA_OS          = 0xC0
APDU_MAX        = CARDOS_OS_APDU_MAX

; The second part of a two-part response (a command with a string parameter).
#define resp_addr2  _str_b
#define resp_split  _str_b_len

        .area   OSCODE  (CODE)

#ifndef CARDOS_IMAGE_L
; ---- After reset: ATR, then commands for ever --------------------------------------------------
; The reset cleared the RAM: the download chaining value (command.S) starts at zero, and no
; command has been received, no answer waits and the block kept is empty.
_os_main::
        mov     _t1_flags,#T1_PPS_ALLOWED
        mov     _t1_ifsd,#32
        mov     _t1_last_pcb,#0x80
        lcall   _program_start
        lcall   _fs_reset
        lcall   _flush_input
        lcall   load_atr
        mov     r0,#(STAGE + 1)         ; the ATR of the stage buffer, with the check byte (XOR
        mov     r3,STAGE                ; of T0 to the last byte) when one is needed
        lcall   send_xor
        mov     a,_atr_tck
        jnb     acc.0,00001$
        mov     a,r4
        xrl     a,(STAGE + 1)
        lcall   SEND
00001$:
        lcall   _erase_if_used
        mov     a,_atr_tck
        jnb     acc.3,os_loop
        mov     _t1_ifsd,#0
        sjmp    os_loop

#else
; After reset: the ATR (with its check byte, the XOR of T0 to the last byte, when one is
; needed), then commands for ever. The reset cleared the RAM: no command has been received, no
; answer waits and the block kept is an R(ACK).
_os_main::
        setb    F_PPS_ALLOWED           ; (the other flags are clear)
        mov     _t1_last_pcb,#0x80
        lcall   _program_start
        lcall   _flush_input
        lcall   load_atr
        mov     r0,#(STAGE + 1)
        mov     r3,STAGE
        mov     r4,(STAGE + 1)          ; TS, which the check byte leaves out, XORed twice
00001$:
        mov     a,@r0
        lcall   SEND
        xrl     a,r4
        mov     r4,a
        inc     r0
        djnz    r3,00001$
        mov     a,_atr_tck
        jz      os_loop
        mov     a,r4
        lcall   SEND
#endif

; The command loop. Commands are carried out from here, so that the run of a program has all the
; hardware stack that the loop does not use.
os_loop:
#ifndef CARDOS_IMAGE_L
        mov     a,_t1_ifsd
        jnz     00001$
        lcall   t0_header
        jz      os_loop
        lcall   _process_command
        lcall   t0_answer
        sjmp    os_loop
00001$:
#endif
        lcall   receive_block
#ifdef CARDOS_IMAGE_L
        jc      os_loop                 ; a PPS request was handled
#else
        cjne    a,#3,00002$
        sjmp    os_loop
00002$:
#endif
#ifdef CARDOS_IMAGE_L
        jnz     00024$                  ; a block with an error: R(error A)
#else
        jz      00003$
        lcall   send_r_block
        sjmp    os_loop
#endif
00003$:
        mov     a,_t1_rx_pcb
#ifdef CARDOS_IMAGE_L
        jb      acc.7,00010$
        ; An I-block: one that arrives while the response is still being chained is an error; a
        ; repeated one (N(S) not the expected) is answered by the block sent last.
        jb      F_CHAINING,00021$
        cjne    r6,#1,00020$            ; the N(S) expected: receive_block stored it
        cpl     F_TERM_NS
        mov     _apdu_len,_t1_pos
        jnb     acc.5,00007$
#else
        jnb     acc.7,00004$
        ljmp    00010$
00004$:
        ; An I-block: one that arrives while the response is still being chained is an error; a
        ; repeated one (N(S) not the expected) is answered by the block sent last.
        mov     a,_t1_flags
        jnb     acc.2,00008$
        ljmp    00021$
00008$:
        mov     a,_t1_store             ; the N(S) expected: receive_block stored it
        jnz     00009$
        ljmp    00020$
00009$:
        xrl     _t1_flags,#T1_TERM_NS
        clr     c                       ; too long unless every byte of the block was stored
        mov     a,_t1_pos
        subb    a,_apdu_len
        xrl     a,_t1_rx_len
        mov     r3,a
        mov     a,(_t1_pos + 1)
        subb    a,(_apdu_len + 1)
        orl     a,r3
        jz      00006$
        orl     _t1_flags,#T1_OVERFLOW
00006$:
        mov     _apdu_len,_t1_pos
        mov     (_apdu_len + 1),(_t1_pos + 1)
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_piece                ; the piece of a WRITE, its LRC checked
        lcall   ifs_request             ; (once after the ATR)
#endif
        mov     a,_t1_rx_pcb
        jnb     acc.5,00007$
#endif
        ; More to come: acknowledge with the N(S) expected next, the block kept from now on.
        clr     a
        lcall   send_r_block
        mov     _t1_last_pcb,r3
        mov     _t1_last_len,#0
        sjmp    00023$
#ifndef CARDOS_IMAGE_L
00007$:
        lcall   _process_command
        clr     a
        mov     _apdu_len,a
        mov     (_apdu_len + 1),a
        mov     _resp_next,a
        mov     (_resp_next + 1),a
        anl     _t1_flags,#(0xFF ^ T1_OVERFLOW)
        sjmp    00022$
#endif
00010$:
#ifdef CARDOS_IMAGE_L
        jb      acc.6,00021$            ; an S-block here is a protocol error
#else
        jb      acc.6,00015$
#endif
        ; R-block: an acknowledgement of the chained I-block sent last asks for the next one,
        ; one that names the kept I-block (N(R) = its N(S)) asks for it again. Any other R-block
        ; right after an error R-block may mean that the terminal missed that one or that the
        ; block it answered was the request of the terminal for the kept block; the two cannot be
        ; told apart, so the error R-block goes once more and a further request gets the kept
        ; block.
#ifdef CARDOS_IMAGE_L
        jnb     F_CHAINING,00011$
        mov     a,_t1_rx_len
        jnz     00011$
        mov     a,_t1_rx_pcb            ; N(R), bit 4, against the N(S) of the card, bit 1
        swap    a
        rl      a
        xrl     a,_t1_flags
        jnb     acc.1,00022$
#else
        mov     a,_t1_flags
        jnb     acc.2,00011$
        mov     a,_t1_rx_len
        jnz     00011$
        mov     a,_t1_rx_pcb
        rr      a
        rr      a
        rr      a
        xrl     a,_t1_flags
        anl     a,#T1_CARD_NS
        jz      00022$
#endif
00011$:
        mov     a,_t1_flags
        jb      acc.7,00020$
        anl     a,#T1_ERROR_SENT
        jz      00020$
        mov     r4,a                    ; the error code of the R-block sent last
        mov     a,_t1_last_pcb
        jb      acc.7,00012$
#ifdef CARDOS_IMAGE_L
        mov     a,_t1_rx_pcb            ; N(R), bit 4, against the N(S) of the kept block, bit 6
        rl      a
        rl      a
        xrl     a,_t1_last_pcb
        jnb     acc.6,00020$
#else
        rl      a
        rl      a
        mov     r3,a
        mov     a,_t1_rx_pcb
        swap    a
        xrl     a,r3
        jnb     acc.0,00020$
#endif
00012$:
        mov     a,r4
        swap    a
        rr      a
        lcall   send_r_block
#ifdef CARDOS_IMAGE_L
        setb    F_ERROR_AGAIN
#else
        orl     _t1_flags,#T1_ERROR_AGAIN
#endif
        sjmp    00023$
#ifndef CARDOS_IMAGE_L
00015$:
        ; S(IFS request) with IFS 1-254: the new IFSD of the terminal, for every later block; answered
        ; by the S(IFS response) with the same byte, which becomes the block kept for resending.
        ; Any other S-block (the terminal sends no other requests) is a protocol error.
        cjne    a,#0xC1,00021$
        mov     a,_t1_rx_len
        cjne    a,#1,00021$
        mov     a,_t1_rx_info
        jz      00021$
        cjne    a,#0xFF,00016$
        sjmp    00021$
00016$:
        mov     _t1_ifsd,a
        mov     _t1_last_info,a
        mov     _t1_last_pcb,#0xE1
        mov     _t1_last_len,#1
#endif
00020$:
        lcall   send_last
        sjmp    00023$
00021$:
        mov     a,#2
#ifdef CARDOS_IMAGE_L
00024$:
#endif
        lcall   send_r_block
        sjmp    00023$
#ifdef CARDOS_IMAGE_L
00007$:
        lcall   _process_command
        clr     a
        mov     _apdu_len,a
        mov     _resp_next,a
        mov     (_resp_next + 1),a      ; (_process_command cleared the overflow flag)
#endif
00022$:
        lcall   send_next_i_block
00023$:
        ljmp    os_loop

; ---- The byte link ------------------------------------------------------------------------------
; The chip ROM routines of the byte link, each reached through one long jump: the calls of the
; link layer, in the same 2 KB block, take their short form. The loops over the bytes of a block,
; an answer or T=0 data call the routines straight, so that the gate costs cycles only on the
; few bytes around them.
link_send:
        ljmp    CARDOS_ROM_SEND
link_receive:
        ljmp    CARDOS_ROM_RECEIVE

#ifdef CARDOS_IMAGE_L
#include "cardos/os8051/link_lumet.inc"
#endif

#ifndef CARDOS_IMAGE_L
; ---- ATR ---------------------------------------------------------------------------------------
; Sends the R3 bytes (1 to 255) at R0; R4 := their XOR (the ATR and the PPS echo).
send_xor:
        mov     r4,#0
00001$:
        mov     a,@r0
        lcall   SEND
        xrl     a,r4
        mov     r4,a
        inc     r0
        djnz    r3,00001$
        ret

; ---- PPS ---------------------------------------------------------------------------------------
; Receives the first byte of a block or a header into R4 and A. A 0xFF while nothing has been
; received since the ATR opens a PPS request, which is handled here: C set then, else clear.
first_byte:
        lcall   RECEIVE
        mov     r4,a
        mov     a,_t1_flags
        anl     _t1_flags,#(0xFF ^ T1_PPS_ALLOWED)
        jnb     acc.3,00001$
        cjne    r4,#0xFF,00001$
        sjmp    receive_pps
00001$:
        clr     c
        mov     a,r4
        ret

; Protocol and parameter selection after the 0xFF that opened it. A request for a protocol that
; the ATR offers, at the default rate or at the one its TA1 names (or without PPS1), is echoed;
; another rate is refused with the answer without PPS1. Either way the card speaks the requested
; protocol afterwards. A bad check byte or a protocol not offered gets no answer.
receive_pps:
        mov     r1,#STAGE
        mov     @r1,#0xFF
        inc     r1
        lcall   RECEIVE
        mov     @r1,a
        inc     r1
        mov     r3,a                    ; PPS0
        cpl     a
        mov     r4,a                    ; check
        mov     r5,#0x10
00001$:
        mov     a,r3
        anl     a,r5
        jz      00002$
        lcall   RECEIVE
        mov     @r1,a
        inc     r1
        xrl     a,r4
        mov     r4,a
00002$:
        mov     a,r5
        add     a,r5
        mov     r5,a
        cjne    a,#0x80,00001$
        lcall   RECEIVE
        xrl     a,r4
        mov     r4,a
        lcall   _flush_input
        mov     a,r4
        jnz     00010$
        mov     a,r3
        anl     a,#0x0F
        mov     r6,#0                   ; the new IFSD: 0 for T=0
        mov     r4,#ATR_T0_OFFERED
        jz      00003$
        mov     r6,#32
        mov     r4,#ATR_T1_OFFERED
        cjne    a,#1,00010$
00003$:
        mov     a,_atr_tck
        anl     a,r4
        jz      00010$
        mov     a,#0x11
        xch     a,r3
        jnb     acc.4,00004$
        mov     r3,(STAGE + 2)
00004$:
        mov     r4,a                    ; PPS0
        mov     a,r3                    ; PPS1
        cjne    a,_atr_ta1,00005$
        sjmp    00006$
00005$:
        cjne    a,#0x11,00008$
00006$:
        mov     a,r1                    ; the request as it came, and its check byte
        add     a,#(0x100 - STAGE)
        mov     r3,a
        mov     r0,#STAGE
        lcall   send_xor
        mov     a,r4
        lcall   SEND
        sjmp    00009$
00008$:
        mov     a,#0xFF
        lcall   SEND
        mov     a,r4
        anl     a,#0xEF
        lcall   SEND
        cpl     a
        lcall   SEND
00009$:
        mov     _t1_ifsd,r6
00010$:
        setb    c
        ret
#endif

; ---- Response bytes ----------------------------------------------------------------------------
; A := the response byte at offset R6:R5: the data (in one or two parts), then SW1 SW2. Uses
; DPTR.
response_byte::
        clr     c
        mov     a,r5
        subb    a,_resp_len
        mov     a,r6
        subb    a,(_resp_len + 1)
        jnc     00004$
#ifdef CARDOS_IMAGE_L
        ; the first part unless a split is set and the offset lies behind it: then the second
        ; part, from the offset less the split on (R7:R2, which the byte sender changes anyway)
        mov     a,resp_split
        jz      00002$
        cpl     c                       ; (C was set: the offset lies inside the data)
        mov     a,r5
        subb    a,resp_split
        mov     r2,a
        mov     a,r6
        subb    a,#0
        jc      00002$
        mov     r7,a
        mov     a,resp_addr2
        add     a,r2
        mov     dpl,a
        mov     a,(resp_addr2 + 1)
        addc    a,r7
        sjmp    00003$
00002$:
        mov     a,_resp_addr
        add     a,r5
        mov     dpl,a
        mov     a,(_resp_addr + 1)
        addc    a,r6
00003$:
        mov     dph,a
        movx    a,@dptr                 ; (MOVX reads internal RAM below 0x100)
        ret
#else
        mov     dpl,_resp_addr
        mov     dph,(_resp_addr + 1)
        mov     a,resp_split
        jz      00002$
        ; from the split on, the bytes come from the second part
        clr     c
        mov     a,r5
        subb    a,resp_split
        mov     a,r6
        subb    a,#0
        jc      00002$
        mov     a,resp_addr2
        subb    a,resp_split
        mov     dpl,a
        mov     a,(resp_addr2 + 1)
        subb    a,#0
        mov     dph,a
00002$:
        mov     a,dpl
        add     a,r5
        mov     dpl,a
        mov     a,dph
        addc    a,r6
        mov     dph,a
        movx    a,@dptr                 ; (MOVX reads internal RAM below 0x100)
        ret
#endif
00004$:
#ifdef CARDOS_IMAGE_L
#if CARDOS_OS_SV_SW2 != CARDOS_OS_SV_SW1 + 1
#error response_byte reads SW2 right behind SW1
#endif
        mov     a,r5                    ; (C clear) SW1 at the length, SW2 behind it
        subb    a,_resp_len
        add     a,#_sv_sw1
        mov     r0,a
        mov     a,@r0
        ret
#else
        mov     a,r5
        cjne    a,_resp_len,00005$
        mov     a,_sv_sw1
        ret
00005$:
        mov     a,_sv_sw2
        ret
#endif

; ---- T=1 blocks --------------------------------------------------------------------------------
#ifdef CARDOS_IMAGE_L
#include "cardos/os8051/link_lumet_send.inc"
#else
; Sends the response bytes from offset R6:R5 up to offset t1_pos (not included), XORing them
; into t1_lrc.
send_to:
        mov     a,r5
        cjne    a,_t1_pos,00001$
        mov     a,r6
        cjne    a,(_t1_pos + 1),00001$
        ret
00001$:
        lcall   response_byte
        xrl     _t1_lrc,a
        lcall   CARDOS_ROM_SEND         ; each byte of an answer: straight, not through the gate
        inc     r5
        cjne    r5,#0,send_to
        inc     r6
        sjmp    send_to

; (Re)sends the kept block, described by t1_last_*: flushes what is left of the command, then
; NAD, PCB, LEN, the information field and the LRC.
send_last:
        anl     _t1_flags,#(0xFF ^ (T1_ERROR_SENT | T1_ERROR_AGAIN))
        mov     r3,_t1_last_pcb
        lcall   send_nad_pcb
        mov     a,_t1_last_len
        lcall   SEND
        xrl     a,_t1_last_pcb
        mov     _t1_lrc,a
        mov     a,_t1_last_pcb
        jb      acc.7,00001$
        mov     r5,_resp_off
        mov     r6,(_resp_off + 1)
        mov     a,r5
        add     a,_t1_last_len
        mov     _t1_pos,a
        clr     a
        addc    a,r6
        mov     (_t1_pos + 1),a
        lcall   send_to
        sjmp    00002$
00001$:
        mov     a,_t1_last_len
        jz      00002$
        mov     a,_t1_last_info
        xrl     _t1_lrc,a
        lcall   SEND
00002$:
        mov     a,_t1_lrc
        ljmp    SEND
#endif

; Sends R(N(S) expected next, error A). It never replaces the kept block, which the terminal may
; still ask for; only its error code is remembered, for a terminal that missed this R-block.
send_r_block:
        mov     r3,a
        swap    a
        rl      a
        xch     a,_t1_flags
        anl     a,#(0xFF ^ (T1_ERROR_SENT | T1_ERROR_AGAIN))
        orl     _t1_flags,a
        mov     a,_t1_flags
        anl     a,#T1_TERM_NS
        swap    a
        orl     a,r3
        orl     a,#0x80
        mov     r3,a
        lcall   send_nad_pcb
        clr     a
        ljmp    send_a_r3

; Flushes what is left of the command, then sends the NAD 0 and the PCB in R3.
send_nad_pcb:
        lcall   _flush_input
        clr     a
        lcall   SEND
        mov     a,r3
        ljmp    SEND

#ifndef CARDOS_IMAGE_L
; Sends the next I-block of the response, chained while more than IFSD bytes are left.
send_next_i_block:
        mov     a,_resp_len
        add     a,#2
        mov     r5,a
        clr     a
        addc    a,(_resp_len + 1)
        mov     r6,a
        clr     c
        mov     a,r5
        subb    a,_resp_next
        mov     r5,a
        mov     a,r6
        subb    a,(_resp_next + 1)
        mov     r6,a
        mov     _resp_off,_resp_next
        mov     (_resp_off + 1),(_resp_next + 1)
        mov     a,_t1_flags
        anl     a,#T1_CARD_NS
        swap    a
        rl      a
        mov     r3,a
        CLR_CHAINING
        mov     a,r6
        jnz     00001$
        mov     a,T1_IFSD
        clr     c
        subb    a,r5
        jnc     00002$
00001$:
        mov     r5,T1_IFSD
        mov     a,r3
        orl     a,#0x20
        mov     r3,a
        SET_CHAINING
00002$:
        CPL_CARD_NS
        mov     a,_resp_next
        add     a,r5
        mov     _resp_next,a
        clr     a
        addc    a,(_resp_next + 1)
        mov     (_resp_next + 1),a
        mov     _t1_last_pcb,r3
        mov     _t1_last_len,r5
        ljmp    send_last
#endif

#ifndef CARDOS_IMAGE_L
; Receives one block into t1_rx_pcb, t1_rx_len and t1_rx_info (the last information byte, so the
; only one of a block with LEN 1). Only the I-block expected next is stored, behind the bytes
; received so far: a repeated one must not overwrite the answer that may have to be sent again
; (it can lie in the stage buffer or the command buffer). Result in A: 0 good, 1 LRC error,
; 2 other error, 3 a PPS request was handled.
receive_block:
        lcall   first_byte              ; R4 := NAD
        jnc     00001$
        mov     a,#3
        ret
00001$:
        lcall   RECEIVE
        mov     _t1_rx_pcb,a
        lcall   RECEIVE
        mov     _t1_rx_len,a
        xrl     a,_t1_rx_pcb
        xrl     a,r4
        mov     _t1_lrc,a
        mov     _t1_pos,_apdu_len
        mov     (_t1_pos + 1),(_apdu_len + 1)
        clr     a
        mov     _stage_fill,a
        mov     _t1_store,a
        mov     a,_t1_rx_pcb
        jb      acc.7,00002$
        mov     a,_t1_flags
        jb      acc.2,00002$
        mov     a,_t1_rx_pcb
        rl      a
        rl      a
        xrl     a,_t1_flags
        anl     a,#T1_TERM_NS
        jnz     00002$
        inc     _t1_store
00002$:
        mov     a,_t1_rx_len
        mov     r5,a
        jz      00004$
00003$:
        lcall   CARDOS_ROM_RECEIVE      ; each byte of a block: straight, not through the gate
        mov     _t1_rx_info,a
        xrl     _t1_lrc,a
        mov     a,_t1_store
        jz      00005$
        mov     a,_t1_rx_info
        lcall   store_byte
00005$:
        djnz    r5,00003$
00004$:
        lcall   apdu_flush
        lcall   RECEIVE
        xrl     _t1_lrc,a
        mov     a,r4
        jnz     00006$
        mov     a,_t1_rx_len
        cjne    a,#0xFF,00007$
00006$:
        mov     a,#2
        ret
00007$:
        mov     a,_t1_lrc
        jz      00008$
        mov     a,#1
00008$:
        ret

; ---- The command buffers -----------------------------------------------------------------------
; Stores command byte A at position t1_pos. A program command (any class but 0xC0 of the
; operating system) goes straight into RAM: header on the system variables from CLA on, data into the
; parameter area; what does not fit is dropped and makes the command too long. It never reaches
; EEPROM. So does a command of class 0xC0 of at most 5 bytes (the header and Le, no data: under
; T=1 one unchained block of at most 5 bytes, under T=0 a header without data), whose bytes all
; land on CLA to Lc: GET STATE, SET STATE, the EEPROM size, READ, the application ID and the end
; of encryption leave nothing in EEPROM. Longer commands of class 0xC0 go through the stage
; buffer into the EEPROM command buffer, but on the images that receive them into RAM (rx_place).
store_byte:
        mov     b,a
        mov     a,_t1_pos
        orl     a,(_t1_pos + 1)
        jnz     00001$
        mov     _cmd_flags,#CMD_IN_RAM
        mov     a,b                     ; (machine type 1 receives class 0xC0 into RAM too)
        cjne    a,#CLA_OS,00001$
        mov     a,_t1_ifsd              ; (0 under T=0)
        lcall   os_class_place
00001$:
#ifdef CARDOS_OS_RX_RAM
        lcall   rx_place                ; A := cmd_flags
        jnb     acc.4,00009$
        ljmp    rx_stream_byte
00009$:
        jnb     acc.5,00010$
        ljmp    rx_download_byte
00010$:
#else
        mov     a,_cmd_flags
#endif
        jnb     acc.1,00003$
        mov     a,(_t1_pos + 1)
        jnz     00002$
        mov     a,_t1_pos               ; its place plus 1 below the stack guard
        add     a,#(CARDOS_OS_SV_CLA + 1)
        jc      00002$
        cjne    a,_stack_guard,00006$
00006$:
        jnc     00002$
#ifdef CARDOS_OS_RX_RAM
        mov     r0,a                    ; a command of class 0xC0 ends at the chaining
        mov     a,_sv_cla               ; value of a download, which it must leave alone
        cjne    a,#CLA_OS,00007$
        cjne    r0,#(CARDOS_OS_DOWNLOAD_CHAIN + 1),00008$
00008$:
        jnc     00002$
00007$:
        mov     a,r0
#endif
        mov     r0,a
        dec     r0
        mov     @r0,b
        sjmp    00005$
00002$:
        ret
00003$:
        clr     c
        mov     a,_t1_pos
        subb    a,#<APDU_MAX
        mov     a,(_t1_pos + 1)
        subb    a,#>APDU_MAX
        jnc     00002$
        mov     a,_stage_fill
        add     a,#STAGE
        mov     r0,a
        mov     @r0,b
        inc     _stage_fill
        inc     _t1_pos
        mov     a,_t1_pos
        jnz     00004$
        inc     (_t1_pos + 1)
00004$:
        mov     a,_stage_fill
        cjne    a,#CARDOS_OS_STAGE_SIZE,00002$
#ifdef CARDOS_OS_RX_RAM
        ljmp    apdu_flush
#else
        sjmp    apdu_flush
#endif
00005$:
        inc     _t1_pos
        ret


; The place of a command of class 0xC0 (cold: once a command, in OSHIGH, which has the room):
; cmd_flags cleared (the EEPROM command buffer) unless the command is at most 5 bytes, under T=1
; one unchained block of at most 5 bytes, under T=0 a header without data. A: the IFSD.
        .area   OSHIGH  (CODE)
os_class_place:
        jz      00001$
        mov     a,_t1_rx_pcb
        jb      acc.5,00002$
        mov     a,_t1_rx_len
        add     a,#(0x100 - 6)
        jc      00002$
        ret
00001$:
        mov     a,_t1_last_pcb          ; T=0: the kind, 3 with data
        cjne    a,#3,00003$
00002$:
        mov     _cmd_flags,#0
00003$:
        ret

#ifdef CARDOS_OS_RX_RAM
        .area   RXCODE  (CODE)
; The place of the command byte in B at position t1_pos, on the images that receive WRITE EEPROM,
; CLEAR EEPROM, EEPROM CRC and a short ECHO into RAM. At position 1 (the instruction) one of them
; with data, outside a session, leaves the EEPROM command buffer for RAM: the header on CLA to
; Lc, the data of CLEAR, CRC and ECHO behind it. At position 5 (the first data byte) a WRITE
; becomes a download (LOAD: received whole behind the chaining value) or a write in pieces (the
; pieces of the stage buffer written as they come); an ECHO too long for RAM goes back to the
; command buffer (rx_echo). A := cmd_flags. Uses DPTR, R0-R2 and R6.
rx_place:
        mov     a,(_t1_pos + 1)
        jnz     00009$
        mov     a,_t1_pos
        cjne    a,#1,00005$
        mov     a,_cmd_flags            ; (in RAM already: a program command or a short one)
        jnz     00009$
        mov     a,CARDOS_OS_SV_ALGORITHM
        jnz     00009$
        mov     a,b
        xrl     a,#0x04
        jz      00001$
        xrl     a,#(0x04 ^ 0x06)
        jz      00001$
        xrl     a,#(0x06 ^ 0x0A)
        jz      00001$
        xrl     a,#(0x0A ^ 0x14)
        jnz     00009$
00001$:
        mov     _cmd_flags,#CMD_IN_RAM  ; the class byte, in the stage buffer so far, into place
        mov     _sv_cla,#CLA_OS
        mov     _stage_fill,#0
        sjmp    00009$
00005$:
        cjne    a,#5,00009$
        mov     a,_cmd_flags
        cjne    a,#CMD_IN_RAM,00009$
        mov     a,_sv_cla
        cjne    a,#CLA_OS,00009$
        mov     a,_sv_ins
        cjne    a,#0x06,00007$
        lcall   state_number
        mov     _cmd_flags,#(CMD_IN_RAM | CMD_DOWNLOAD)
        cjne    a,#CARDOS_STATE_LOAD,00006$
        sjmp    00009$
00006$:
        mov     _cmd_flags,#(CMD_IN_RAM | CMD_STREAM)
        sjmp    00009$
00007$:
        cjne    a,#0x14,00009$
        lcall   rx_echo
00009$:
        mov     a,_cmd_flags
        ret

        .area   RXECHO  (CODE)
; The first data byte of an ECHO received into RAM (rx_place): its data and Le end in front of the
; chaining value of a download when Lc is below 34 (0x6B + 5 + 33 + 1 = 0x92); a longer one goes
; back to the EEPROM command buffer, its header into the stage buffer, where the bytes behind it
; follow (the answer of up to 255 bytes comes from there). Keeps B.
rx_echo:
        mov     a,_sv_lc
        add     a,#(0x100 - 34)
        jnc     00001$
        mov     r0,#STAGE
        mov     r1,#_sv_cla
        mov     r2,#5
        lcall   copy
        mov     _stage_fill,#5
        mov     _cmd_flags,#0
00001$:
        ret

; The answer of ECHO: its data behind the header, in RAM when rx_place took it there, else in the
; command buffer (command.S).
_echo_address::
        mov     _resp_addr,#<(CARDOS_OS_APDU_BUFFER + 5)
        mov     (_resp_addr + 1),#>(CARDOS_OS_APDU_BUFFER + 5)
        mov     a,_cmd_flags
        jnb     acc.1,00001$
        mov     _resp_addr,#(CARDOS_OS_SV_CLA + 5)
        mov     (_resp_addr + 1),#0
00001$:
        ret

        .area   RXCODE  (CODE)

; A data byte of a WRITE in pieces (in B): into the stage buffer. Under T=0 a full stage buffer
; has been written (t0_header); under T=1 it means a block longer than the stage buffer, whose
; byte is dropped (the command is too long).
rx_stream_byte:
        mov     a,_stage_fill
        cjne    a,#CARDOS_OS_STAGE_SIZE,00001$
        ret
00001$:
        add     a,#STAGE
        mov     r0,a
        mov     @r0,b
        inc     _stage_fill
        sjmp    rx_stored

; A data byte of a download write (in B): behind the chaining value, up to the longest data
; field and the Le byte that T=0 adds; what lies beyond is dropped (the command is too long).
rx_download_byte:
        mov     a,(_t1_pos + 1)
        jnz     00001$
        mov     a,_t1_pos
        add     a,#(CARDOS_OS_RX_DATA - 5)
        cjne    a,#(CARDOS_OS_RX_DATA + CARDOS_OS_RX_DATA_MAX + 1),00002$
00002$:
        jnc     00001$
        mov     r0,a
        mov     @r0,b
        sjmp    rx_stored
00001$:
        ret
rx_stored:
        inc     _t1_pos
        mov     a,_t1_pos
        jnz     00001$
        inc     (_t1_pos + 1)
00001$:
        ret

        .area   RXATR   (CODE)
; A group of the ATR announced by a TD naming T=1 (TD in R3, at R0): an IFSC in its TA above the
; stage buffer sets ATR_IFS_REQUEST. Keeps R0 and R3.
atr_ifsc:
        mov     a,r3
        jnb     acc.4,00001$
        inc     r0
        mov     a,@r0
        dec     r0
        add     a,#(0xFF - CARDOS_OS_STAGE_SIZE)   ; C: above the stage buffer
        jnc     00001$
        orl     _atr_tck,#ATR_IFS_REQUEST
00001$:
        ret

        .area   RXIFS   (CODE)
; The real IFSC of the card is the size of the stage buffer: a WRITE in pieces holds the data of
; one block there until its LRC is checked. After an ATR (a program ATR) that announced more, the
; first I-block of the terminal that is stored gets, before its answer, an S(IFS request) of that
; size, so that every later block fits. The request goes again until the S(IFS response) with the
; same size comes, at most three times (a terminal that never answers it keeps the IFSC of the
; ATR, and a WRITE with a longer block is refused as too long). The request passes as the kept
; block, which the answer to the I-block replaces. Keeps the PCB of that I-block.
ifs_request:
        mov     a,_atr_tck
        jnb     acc.4,00009$
        anl     _atr_tck,#(0xFF ^ ATR_IFS_REQUEST)
        push    _t1_rx_pcb
        mov     b,#3                    ; tries
00001$:
        push    b
        mov     _t1_last_pcb,#0xC1
        mov     _t1_last_len,#1
        mov     _t1_last_info,#CARDOS_OS_STAGE_SIZE
        lcall   send_last
        lcall   receive_block
        pop     b
        jnz     00002$
        mov     a,_t1_rx_pcb
        cjne    a,#0xE1,00002$
        mov     a,_t1_rx_info
        xrl     a,#CARDOS_OS_STAGE_SIZE
        jz      00003$
00002$:
        djnz    b,00001$
00003$:
        pop     _t1_rx_pcb
00009$:
        ret

        .area   RXPIECE (CODE)
; Writes the piece of a WRITE in pieces that the stage buffer holds (stage_fill bytes, the last
; one at t1_pos - 1) at its place, P1 P2 plus its offset in the data, but nothing from Lc on
; (the Le byte), and only while the write may be made (_rx_gate; the end of the command answers
; its refusal). Empties the stage buffer. Uses R0-R7 and DPTR.
rx_piece:
        mov     a,_cmd_flags
        jnb     acc.4,00009$
        mov     a,_stage_fill
        jz      00009$
        mov     r2,a
        mov     _stage_fill,#0
        add     a,#5                    ; R3 := the offset: t1_pos - (fill + 5), beyond the
        mov     r3,a                    ; data unless it has no high byte
        clr     c
        mov     a,_t1_pos
        subb    a,r3
        mov     r3,a
        mov     a,(_t1_pos + 1)
        subb    a,#0
        jnz     00009$
        mov     a,_sv_lc                ; the data bytes from the offset on
        clr     c
        subb    a,r3
        jc      00009$
        jz      00009$
        cjne    a,02,00001$             ; (02: R2) no more than the piece holds
00001$:
        jnc     00002$
        mov     r2,a
00002$:
        lcall   _rx_gate
        mov     a,dph
        jnz     00009$
        mov     a,_sv_p2
        add     a,r3
        mov     dpl,a
        clr     a
        addc    a,_sv_p1
        mov     dph,a
        mov     r0,#STAGE
        ljmp    _write_piece
00009$:
        ret
#endif

        .area   OSCODE  (CODE)

; At the end of a command (command.S): the answer wrapped in a session (secure.S), then the EEPROM
; command buffer erased (_erase_if_used; the session bytes behind it too unless a session runs),
; so that the command of class 0xC0 that lay there, and the copy of a download chaining value
; behind it, end with their own command, when the answer takes no byte of the buffer: an answer
; in RAM (WRITE, CLEAR, the checksums, START ENCRYPTION, a file operation without data, a program
; command). An answer with bytes in the buffer (ECHO, the data of a file operation, a wrapped
; answer) must stay for a terminal that asks for a block again or fetches it by GET RESPONSE. One
; of at most the size of the stage buffer moves into the stage buffer first; a longer one goes
; before the next command received into RAM (any class: command.S), with a checksum or reset;
; image C erases the rest of the buffer around it at once (erase_beside_answer). The answer: resp_len bytes from
; resp_addr, from the split on the second part. In OSLOW, which has the room. Images A and M
; erase the buffer at once when a part of a moved answer lay in its pages; the others (image B
; for want of ROM: neither A nor T is defined there) look at every byte of it.
#if defined(CARDOS_OS_RX_RAM) || !(defined(CARDOS_IMAGE_A) || defined(CARDOS_IMAGE_T))
#define ANSWER_LOOK
#endif
        .area   OSLOW   (CODE)
_answer_placed:
        lcall   _session_wrap
        mov     a,(_resp_len + 1)
        jnz     00003$
        mov     a,_resp_len
        add     a,#(0xFF - CARDOS_OS_STAGE_SIZE)   ; C: longer than the stage buffer
        jc      00003$
#ifndef ANSWER_LOOK
        mov     a,resp_split            ; R4 := 0x80 when a part lies in the EEPROM pages of the
        jz      00006$                  ; buffer (0x8000-0x81FF): a file operation received into
        mov     a,(resp_addr2 + 1)      ; RAM leaves its answer data behind the first byte of the buffer
00006$:                                 ; byte, which may stay erased
        orl     a,(_resp_addr + 1)
        anl     a,#0xFE
        mov     r4,a
#endif
        mov     r1,#STAGE               ; the bytes of the answer in order, from both parts: the first
        clr     a                       ; part never lies behind its own place in the stage
        mov     r5,a                    ; buffer (an answer there starts at its first byte)
        mov     r6,a
00001$:
        mov     a,r5
        cjne    a,_resp_len,00002$
        clr     a
        mov     (_resp_addr + 1),a
        mov     resp_split,a
        mov     _resp_addr,#STAGE
#ifdef ANSWER_LOOK
        sjmp    00004$                  ; (the look at every byte finds such an answer)
#else
        cjne    r4,#0x80,00004$
        ljmp    _scratch_erase
#endif
00002$:
        lcall   response_byte
        mov     @r1,a
        inc     r1
        inc     r5
        sjmp    00001$
00003$:
        mov     a,(_resp_addr + 1)      ; a longer answer: erased behind it when it lies in RAM
        orl     a,resp_split            ; in one part
        jnz     00005$
00004$:
        ljmp    _erase_if_used
00005$:
#ifdef CARDOS_IMAGE_C
        ljmp    erase_beside_answer
#else
        ret
#endif
        .area   OSCODE  (CODE)

#ifdef CARDOS_IMAGE_C
; A long answer in the EEPROM command buffer stays there for a resend (above). The rest of the
; buffer goes now: the header and Le of the command written there, and the tail of an older long
; answer behind a shorter one, which would otherwise stay until the next command received into
; RAM, a checksum or reset. An answer in two parts keeps its second part there (the data of a
; file operation from 0x8041; its status byte lies in RAM), one in one part that part (an ECHO
; from 0x8045, a wrapped answer from 0x8040). A part that does not start in the buffer (the answer
; of a card program) keeps none of it: the buffer is erased as when the answer lies in RAM. In a
; session the session bytes stay. Uses R0, R2-R7 and DPTR.
ERASED = CARDOS_OS_STR_D
#define BEHIND_SESSION (CARDOS_OS_SESSION_NEXT + 8)
#if (BEHIND_SESSION >> 8) != (CARDOS_OS_SESSION_CHAIN >> 8)
#error erase_beside_answer changes only the low byte of its limit in a session
#endif
erase_beside_answer:
        mov     r0,#ERASED              ; the source of the erased bytes
00001$:
        mov     @r0,#0xFF
        inc     r0
        cjne    r0,#(ERASED + 16),00001$
        clr     c                       ; R7:R6 := the length of the part, resp_len less the split
        mov     a,_resp_len
        subb    a,resp_split
        mov     r6,a
        mov     a,(_resp_len + 1)
        subb    a,#0
        mov     r7,a
        mov     r4,_resp_addr           ; R5:R4 := where it starts
        mov     r5,(_resp_addr + 1)
        mov     a,resp_split
        jz      00002$
        mov     r4,resp_addr2
        mov     r5,(resp_addr2 + 1)
00002$:
        clr     c                       ; no start in the first 256 bytes of the buffer: none
        mov     a,r4
        subb    a,#<CARDOS_OS_APDU_BUFFER
        mov     a,r5
        subb    a,#>CARDOS_OS_APDU_BUFFER
        jnz     00003$
        ljmp    erase_around
00003$:
        ljmp    _erase_if_used

        .area   BESIDE  (CODE)
; The bytes from the end of the part up to the session bytes (behind them outside a session),
; then those from the start of the buffer up to the part.
erase_around:
        mov     a,r4
        add     a,r6
        mov     dpl,a
        mov     a,r5
        addc    a,r7
        mov     dph,a
        mov     r7,#>BEHIND_SESSION
        mov     r6,#<BEHIND_SESSION
        mov     a,CARDOS_OS_SV_ALGORITHM
        jz      00001$
        mov     r6,#<CARDOS_OS_SESSION_CHAIN
00001$:
        lcall   erase_to
        mov     dptr,#CARDOS_OS_APDU_BUFFER
        mov     a,r4
        mov     r6,a
        mov     a,r5
        mov     r7,a
        ljmp    erase_to

        .area   BESIDE2 (CODE)
; Erases the EEPROM bytes from DPTR up to R7:R6 (not that byte), 16 at a time through the page
; writer; nothing when DPTR lies at or behind it. Uses R0, R2, R3.
erase_to:
        clr     c
        mov     a,r6
        subb    a,dpl
        mov     r2,a
        mov     a,r7
        subb    a,dph
        jc      00002$                  ; behind the limit
        jnz     00001$                  ; 256 bytes or more to go
        mov     a,r2
        jz      00002$
        add     a,#(0x100 - 16)         ; C: 16 or more
        jnc     00003$
00001$:
        mov     r2,#16
00003$:
        mov     r0,#ERASED
        lcall   CARDOS_ROM_EEPROM_WRITE
        sjmp    erase_to
00002$:
        ret
        .area   OSCODE  (CODE)
#endif

; Writes the stage buffer to the command buffer, behind the bytes stored before it. A WRITE in
; pieces writes its last piece under T=0 and keeps it under T=1 until the LRC of the block is checked
; (os_loop).
apdu_flush:
#ifdef CARDOS_OS_RX_RAM
        mov     a,_cmd_flags
        jnb     acc.4,00001$
        mov     a,_t1_ifsd
        jnz     00002$
        ljmp    rx_piece
00002$:
        ret
00001$:
#endif
        clr     c
        mov     a,_t1_pos
        subb    a,_stage_fill
        mov     r3,a
        mov     a,(_t1_pos + 1)
        subb    a,#0
        xch     a,r3
        add     a,#<CARDOS_OS_APDU_BUFFER
        mov     dpl,a
        mov     a,r3
        addc    a,#>CARDOS_OS_APDU_BUFFER
        mov     dph,a
        sjmp    _stage_flush

; Writes the stage buffer to EEPROM at DPTR and empties it.
_stage_flush::
        mov     a,_stage_fill
        jz      00001$
        mov     r2,a
        mov     r0,#STAGE
        mov     _stage_fill,#0
        ljmp    CARDOS_ROM_EEPROM_WRITE
00001$:
        ret
#endif

#ifndef CARDOS_IMAGE_L
; ---- T=0 ---------------------------------------------------------------------------------------
; How P3 counts, by operating-system instruction (INS / 2 for the even INS 0x00-0x18): 2 the
; bytes wanted back; 1 the data, and a P3 of 0 means no data and no Le; 0 the data, and a P3 of 0
; asks for up to 256 bytes back, as for every program command.
t0_os_kinds:
        .db     2, 2, 1, 0, 2, 0, 1, 2, 0, 1, 0, 1, 0

; Receives a header (or a PPS request, or GET RESPONSE, which are handled here). For a command:
; the APDU as T=1 would carry it (CLA INS P1 P2, then Le = P3, or Lc = P3, the data and Le 0),
; stored like a T=1 command, the data fetched behind the procedure byte. A = 1 when a command is
; ready, else 0. Keeps the kind (1 no body, 2 Le, 3 data), P3 and INS in t1_last_pcb, t1_last_len
; and t1_last_info, which T=0 does not use otherwise.
t0_header:
        lcall   first_byte
        jnc     00001$
        clr     a
        ret
00001$:
        mov     _sv_cla,a
        mov     r1,#_sv_ins
00002$:
        lcall   RECEIVE
        mov     @r1,a
        inc     r1
        cjne    r1,#(_sv_lc + 1),00002$
        mov     a,_sv_cla
        jnz     00003$
        mov     a,_sv_ins
        cjne    a,#0xC0,00003$
        mov     a,_t1_flags
        jnb     acc.2,00003$
        lcall   t0_get_response
        clr     a
        ret
00003$:
        anl     _t1_flags,#(0xFF ^ T0_PENDING)
        mov     r4,#2                   ; the kind when P3 is 0, and 3 (data) when not
        mov     a,_sv_cla
        cjne    a,#CLA_OS,00005$
        mov     a,_sv_ins
        jb      acc.0,00005$
        add     a,#(0x100 - 0x1A)
        jc      00005$
        mov     a,_sv_ins
        rr      a
        mov     dptr,#t0_os_kinds
        movc    a,@a+dptr
        jz      00005$
        cjne    a,#1,00006$             ; 2: P3 counts the bytes wanted back
        dec     r4                      ; 1: a P3 of 0 is no body
00005$:
        mov     a,_sv_lc
        jz      00006$
        mov     r4,#3
00006$:
        mov     _t1_last_pcb,r4
        mov     _t1_last_len,_sv_lc
        mov     _t1_last_info,_sv_ins
        clr     a
        mov     _t1_pos,a
        mov     (_t1_pos + 1),a
#ifndef CARDOS_IMAGE_L
        mov     _stage_fill,a
#endif
        mov     r5,#_sv_cla
00007$:
        mov     a,r5
        mov     r0,a
        mov     a,@r0
        lcall   store_byte
        inc     r5
        cjne    r5,#_sv_lc,00007$
        cjne    r4,#1,00008$
        sjmp    00010$
00008$:
        mov     a,_t1_last_len
        lcall   store_byte
        cjne    r4,#3,00010$
        ; data: the procedure byte, then P3 bytes, then Le 0
        lcall   _flush_input
        mov     a,_t1_last_info
        lcall   SEND
        mov     r5,_t1_last_len
00009$:
        lcall   CARDOS_ROM_RECEIVE      ; each data byte: straight, not through the gate
        lcall   store_byte
#ifdef CARDOS_OS_RX_RAM
        mov     a,_stage_fill           ; a WRITE in pieces: a full stage buffer is written
        cjne    a,#CARDOS_OS_STAGE_SIZE,00019$  ; now (the count waits in a byte T=0 leaves
        mov     _t1_rx_len,r5                   ; alone)
        lcall   rx_piece
        mov     r5,_t1_rx_len
00019$:
#endif
        djnz    r5,00009$
        clr     a
        lcall   store_byte
00010$:
#ifndef CARDOS_IMAGE_L
        lcall   apdu_flush
#endif
#ifdef CARDOS_OS_RX_RAM
        mov     r4,_t1_last_pcb         ; the kind (rx_piece may have used R4)
#endif
        ; the command is too long when not all its bytes were stored
        mov     a,r4                    ; its length: the kind + 3, with data + P3
        add     a,#3
        cjne    r4,#3,00011$            ; C set: kinds 1 and 2, whose length has no bit 8
        add     a,_t1_last_len
        cpl     c                       ; C clear: bit 8 set
00011$:
        xrl     a,_t1_pos
        jnz     00012$
        mov     a,(_t1_pos + 1)         ; the high byte plus C is 1
        addc    a,#0
        dec     a
        jz      00013$
00012$:
        orl     _t1_flags,#T1_OVERFLOW
00013$:
        mov     _apdu_len,_t1_pos
        mov     (_apdu_len + 1),(_t1_pos + 1)
        mov     a,#1
        ret

; Answers the command just carried out: the procedure byte, the data and the status word when
; the data are exactly what P3 asked for; 61 xx when data wait (status 9000); else the status
; word alone. The answer stays available to GET RESPONSE.
t0_answer:
        clr     a
        mov     _apdu_len,a
        mov     (_apdu_len + 1),a
        anl     _t1_flags,#(0xFF ^ T1_OVERFLOW)
        orl     _t1_flags,#T0_PENDING
        lcall   _flush_input
        mov     a,_t1_last_pcb
        cjne    a,#2,00003$
        mov     a,_t1_last_len          ; P3 (0: 256) asked for the length of the answer: the low
        cjne    a,_resp_len,00003$      ; bytes agree, and the high byte plus (P3 not 0) is 1
        add     a,#0xFF
        clr     a
        addc    a,(_resp_len + 1)
        cjne    a,#1,00003$
        mov     a,_t1_last_info
        lcall   SEND
        mov     r5,#0
        mov     r6,#0
        ljmp    t0_status
00003$:
        mov     a,_resp_len
        orl     a,(_resp_len + 1)
        jz      t0_status_only
        mov     a,_sv_sw1
        cjne    a,#0x90,t0_status_only
        mov     a,_sv_sw2
        jnz     t0_status_only
        mov     _resp_next,a
        mov     (_resp_next + 1),a
        mov     r3,_resp_len
        ljmp    send_61_r3

; Sends the status word alone (the data, if any, are dropped).
t0_status_only:
        mov     r5,_resp_len
        mov     r6,(_resp_len + 1)
        sjmp    t0_status

; Sends the response from offset R6:R5 to its end, status word included; nothing waits after it.
t0_status:
        mov     a,_resp_len
        add     a,#2
        mov     _t1_pos,a
        clr     a
        addc    a,(_resp_len + 1)
        mov     (_t1_pos + 1),a
        mov     _resp_next,_resp_len
        mov     (_resp_next + 1),(_resp_len + 1)
        ljmp    send_to

; GET RESPONSE (00 C0 00 00 P3, P3 0 for 256): the next P3 bytes of the waiting answer, then 61 xx
; while more wait, else its status word. More than wait: 6C xx, xx what waits; nothing left: the
; status word alone.
t0_get_response:
        lcall   _flush_input
        lcall   t0_waiting
        jnz     00004$
        ljmp    t0_status_only
00004$:
        mov     a,r1
        jnz     00002$
        mov     a,_sv_lc                ; fewer wait than P3 (0: 256) asks for: P3 - 1 >= R3
        dec     a
        clr     c
        subb    a,r3
        jc      00002$
        mov     a,#0x6C
        ljmp    send_a_r3
00002$:
        mov     a,_sv_ins
        lcall   SEND
        mov     r5,_resp_next
        mov     r6,(_resp_next + 1)
        mov     a,_sv_lc                ; up to P3 (0: 256) bytes on: P3 - 1 + 1
        dec     a
        setb    c
        addc    a,r5
        mov     _t1_pos,a
        clr     a
        addc    a,r6
        mov     (_t1_pos + 1),a
        lcall   send_to
        mov     _resp_next,r5
        mov     (_resp_next + 1),r6
        lcall   t0_waiting
        jnz     00005$
        ljmp    t0_status
00005$:
; Sends 61 and R3, the bytes that wait; send_a_r3 sends A, then R3.
send_61_r3:
        mov     a,#0x61
#else
; Sends A, then R3.
#endif
send_a_r3:
        lcall   SEND
        mov     a,r3
        ljmp    SEND

#ifndef CARDOS_IMAGE_L
; R1 R3 := the bytes of the answer that wait for GET RESPONSE (high, low); A := R1 OR R3.
t0_waiting:
        clr     c
        mov     a,_resp_len
        subb    a,_resp_next
        mov     r3,a
        mov     a,(_resp_len + 1)
        subb    a,(_resp_next + 1)
        mov     r1,a
        orl     a,r3
        ret
#endif

; ---- Waiting-time extension --------------------------------------------------------------------
; A program asks for more time (multiplier in A). T=1: S(WTX request) with the multiplier, sent
; again until the terminal answers with a well-formed S(WTX response). T=0: the null procedure
; byte 0x60. The multiplier waits in a register that neither receive_block nor the byte receiver
; of the chip changes (the receiver changes R0, R2 and R7; the Lumet card keeps its store flag
; in R6).
#ifdef CARDOS_IMAGE_L
#define WTX_MULTIPLIER  r1
#else
#define WTX_MULTIPLIER  r6
#endif
_link_wtx::
        mov     WTX_MULTIPLIER,a
#ifndef CARDOS_IMAGE_L
        mov     a,_t1_ifsd
        jnz     00001$
        lcall   _flush_input
        mov     a,#0x60
        ljmp    SEND
#endif
00001$:
        mov     r3,#0xC3
        lcall   send_nad_pcb
        mov     a,#1
        lcall   SEND
        mov     a,WTX_MULTIPLIER
        lcall   SEND
        xrl     a,#(0xC3 ^ 0x01)
        lcall   SEND
        ; the answer: NAD 0, PCB 0xE3, LEN 1, the byte, LRC. The flag of a chained answer keeps
        ; receive_block from storing a block: an I-block here is refused like any other.
        SET_CHAINING
        lcall   receive_block
        CLR_CHAINING
        jnz     00001$
        mov     a,_t1_rx_pcb
        cjne    a,#0xE3,00001$
        mov     a,_t1_rx_len
        cjne    a,#1,00001$
        ret


#ifndef CARDOS_IMAGE_L
; ---- ATR, loaded once after reset (behind the code that calls the byte link, whose calls reach
; its gates in their short form) ---------------------------------------------------------------
; The default ATR of the model (minor versions 3 and 5; 4 and 6 announce BWI 7 and name VQ2.4): T=1
; with TB1 = 0, N = 255 and CWI = 5, the historical bytes naming the card. Length byte first.
#ifdef CARDOS_IMAGE_A
; Minor versions 1, 2 and 31: BWI 7; the last six historical bytes come from the version block.
default_atr:
        .db     22, 0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, 0x75
        .ascii  "Selvandor"
#elif defined(CARDOS_IMAGE_C)
; Minor versions 7, 8 and 9: BWI 7, the minor version digit from the version block.
default_atr:
        .db     22, 0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, 0x75
        .ascii  "Selvandor VQ3."
#elif defined(CARDOS_IMAGE_T) || defined(CARDOS_IMAGE_P)
; The Sorvik card: BWI 7, the version ("5.1") from the major and minor bytes of the version block.
default_atr:
        .db     22, 0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, 0x75
        .ascii  "Selvandor VQ"
#else
default_atr:
        .db     22, 0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, 0x45
        .ascii  "Selvandor VQ2.3"
#endif

; Copies the ATR into the stage buffer (length byte first) and walks it. The ATR of the program is used
; when the system area names one in EEPROM that is well formed; otherwise the default of the model.
load_atr:
        mov     a,CARDOS_OS_EEPROM_END_HIGH  ; (set by program_start)
        dec     a
        mov     r4,a                    ; high byte of the last start an ATR may have + 1
        ; 0x8020 <= address < end of EEPROM - 33
#ifdef CARDOS_IMAGE_C
        mov     dptr,#(CARDOS_OS_EEPSYS + CARDOS_OS_ITEM_ATR)
        lcall   word_at_dptr
        clr     c
        subb    a,#<CARDOS_OS_EEPSYS
        mov     a,dph
        subb    a,#>CARDOS_OS_EEPSYS
        jc      00006$
#else
        mov     a,#CARDOS_OS_ITEM_ATR    ; in the EEPROM from the system area on (C set) ...
        lcall   item
        jnc     00006$
        clr     c                       ; ... and 33 bytes below its end
#endif
        mov     a,dpl
        subb    a,#0xDE
        mov     a,dph
        subb    a,r4
        jnc     00006$
        ; a length of 2 to 33 and TS 0x3B or 0x3F
        movx    a,@dptr
        mov     r3,a
        add     a,#0xFE
        jnc     00006$
        cjne    a,#32,00004$
00004$:
        jnc     00006$
        inc     dptr
        movx    a,@dptr
        cjne    a,#0x3B,00005$
        sjmp    00007$
00005$:
        cjne    a,#0x3F,00006$
00007$:
        mov     STAGE,r3                ; the length, then the bytes from TS on
        mov     r0,#(STAGE + 1)
        mov     a,r3
        mov     r2,a
        lcall   copy_in
        lcall   atr_walk
        jnc     00010$
00006$:
        mov     dptr,#default_atr
        mov     r0,#STAGE
#ifdef CARDOS_IMAGE_A
        mov     r3,#17
#elif defined(CARDOS_IMAGE_C)
        mov     r3,#22
#elif defined(CARDOS_IMAGE_T) || defined(CARDOS_IMAGE_P)
        mov     r3,#20
#else
        mov     r3,#23
#endif
00009$:
        clr     a
        movc    a,@a+dptr
        mov     @r0,a
        inc     dptr
        inc     r0
        djnz    r3,00009$
#ifdef CARDOS_IMAGE_A
        mov     dptr,#CARDOS_VERSION_BLOCK + 8  ; " VQ3.1", " VQ3.2" or "VQ3.31"
        mov     r2,#6
        lcall   copy_in
#elif defined(CARDOS_IMAGE_C)
        mov     dpl,#CARDOS_C_EEPROM_LAST_LOW   ; the minor version: the last byte of the
        lcall   chip_data_dph                   ; version block
        movx    a,@dptr
        add     a,#'0'
        mov     @r0,a
#elif defined(CARDOS_IMAGE_T) || defined(CARDOS_IMAGE_P)
        mov     dptr,#CARDOS_VERSION_MAJOR
        movx    a,@dptr
        add     a,#'0'
        mov     @r0,a
        inc     r0
        mov     @r0,#'.'
        inc     r0
        inc     dptr
        movx    a,@dptr
        add     a,#'0'
        mov     @r0,a
#else
        cjne    r4,#0xBF,00011$
        mov     (STAGE + 7),#0x75
        dec     r0
        mov     @r0,#0x34            ; the 4 of VQ2.4
00011$:
#endif
        ljmp    atr_walk
00010$:
        ret

; Walks the interface bytes of the ATR in the stage buffer. CY set: not an ATR of exactly that
; length (the check byte apart, at most 33 bytes with it). Else keeps TA1 for the PPS and sets
; atr_tck: the check byte, the protocols offered and the one spoken after reset.
atr_walk:
        mov     r0,#(STAGE + 2)
        mov     a,@r0
        mov     r3,a
        mov     r2,#0                   ; TD bytes seen
        mov     _atr_tck,#(ATR_T0_OFFERED | ATR_STARTS_T0)
        mov     _atr_ta1,#0x11
        jnb     acc.4,00001$
        mov     _atr_ta1,(STAGE + 3)
00001$:
        mov     a,r3
        jnb     acc.4,00002$
        inc     r0
00002$:
        jnb     acc.5,00003$
        inc     r0
00003$:
        jnb     acc.6,00004$
        inc     r0
00004$:
        jnb     acc.7,00009$
        ; an announced TD must lie inside the length
        mov     a,r0
        add     a,#(0x100 - STAGE)
        clr     c
        subb    a,STAGE
        jnc     00010$
        inc     r0
        mov     a,@r0
        mov     r3,a
        cjne    r2,#0,00006$
        ; TD1: the protocol after reset is the one of TA2 in specific mode, else of TD1.
        inc     r2
        anl     _atr_tck,#(0xFF ^ (ATR_T0_OFFERED | ATR_STARTS_T0))
        jnb     acc.4,00005$
        inc     r0
        mov     a,@r0
        dec     r0
00005$:
        anl     a,#0x0F
        jnz     00006$
        orl     _atr_tck,#ATR_STARTS_T0
00006$:
        mov     a,r3
        anl     a,#0x0F
        jnz     00007$
        orl     _atr_tck,#ATR_T0_OFFERED
        sjmp    00001$
00007$:
        orl     _atr_tck,#ATR_CHECK_BYTE
        cjne    a,#1,00001$
        orl     _atr_tck,#ATR_T1_OFFERED
#ifdef CARDOS_OS_RX_RAM
        lcall   atr_ifsc
#endif
        sjmp    00001$
00009$:
        ; the historical bytes fill the rest exactly
        mov     a,(STAGE + 2)
        anl     a,#0x0F
        add     a,r0
        add     a,#(0x100 - STAGE)
        cjne    a,STAGE,00010$
        mov     a,_atr_tck
        anl     a,#ATR_CHECK_BYTE
        add     a,STAGE
        add     a,#(0x100 - 34)
        ret
00010$:
        setb    c
        ret
#endif
