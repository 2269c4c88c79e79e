; The operating-system commands of class 0xC0 beyond GET STATE, SET STATE and ECHO (command.S):
; EEPROM size, clear, write, read and checksum, the application ID, the end of command
; encryption (its start is in secure.S) and the node address. Hand-written for size; placed in OSLOW.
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
#include "cardos/CardOsLayout.h"

        .module oscommands

; The default areas that the linker expects: they stay empty (the build refuses bytes in them).
; This module is linked last, so that the linker lists its own area symbols under CABS, the
; absolute area defined last, and not under a hand-placed variable.
        .area   CABS    (ABS,CODE)
        .area   HOME    (CODE)
        .area   XSEG    (XDATA)
        .area   PSEG    (PAG,XDATA)
        .globl  _sv_ins, _sv_p1, _sv_p2, _sv_lc, _sv_le, _sv_sw1, _sv_sw2, _cmd_flags
        .globl  _resp_addr, _resp_len, _eeprom_end_high, _heap_at, _heap_size
        .globl  _mem_dst, _mem_src, _mem_count, _str_mode, _str_fill, _pcode_work
        .globl  _rom_ee_src, _rom_ee_count
        .globl  _move_bytes, _limit_to_le, _rom_eeprom_write
#ifndef CARDOS_IMAGE_L
        .globl  _fs_command, _start_encryption
#endif

CMD_LE          = 0x01
DATA_ADDRESS    = CARDOS_B_APDU_BUFFER + 5
BUFFER_END      = CARDOS_B_APDU_BUFFER + CARDOS_B_APDU_MAX
STAGE           = CARDOS_B_STAGE

        .area   OSHIGH  (CODE)

; ---- uint8_t os_command(void): 1 when the command was one of these (status and answer set) ----
; The range being worked on: _heap_at (P1 P2, little-endian as C keeps it) and _heap_size.
_os_command::
        mov     _heap_at,_sv_p2
        mov     (_heap_at + 1),_sv_p1
        clr     a
        mov     _heap_size,a
        mov     (_heap_size + 1),a
        mov     a,_sv_ins
        jb      acc.0,00001$
        add     a,#0xFE                 ; INS 0x02-0x18 give 0x00-0x16
        cjne    a,#0x17,00002$
00002$:
        jnc     00001$
        mov     dptr,#os_table
        jmp     @a+dptr
00001$:
        mov     dpl,#0
        ret

os_table:
        ajmp    eeprom_size             ; 0x02
        ajmp    clear_eeprom            ; 0x04
        ajmp    write_eeprom            ; 0x06
        ajmp    read_eeprom             ; 0x08
        ajmp    eeprom_crc              ; 0x0A
        ajmp    not_mine                ; 0x0C SET STATE (command.S)
        ajmp    application_id          ; 0x0E
        ajmp    start_encryption        ; 0x10 (secure.S)
        ajmp    end_encryption          ; 0x12
        ajmp    not_mine                ; 0x14 ECHO (command.S)
        ajmp    assign_nad              ; 0x16
        ajmp    file_system             ; 0x18 file system (fs.S)

not_mine:
        mov     dpl,#0
        ret

; Ends the command with the status word in DPTR.
finish_sw:
        mov     _sv_sw1,dph
        mov     _sv_sw2,dpl
        mov     dpl,#1
        ret

handled:
        mov     dpl,#1
        ret

wrong_length:
        mov     dptr,#0x6700
        ajmp    finish_sw

file_system:
#ifdef CARDOS_IMAGE_L
        ajmp    not_mine                ; on this card C0 18 is a command of the program
#else
        ljmp    _fs_command
#endif

; ---- Helpers --------------------------------------------------------------------------------

; R7:R6 := one past the last program EEPROM byte: below the tail block, and for minor versions
; 5 and 6 below the extension too.
program_end:
#ifdef CARDOS_IMAGE_A
        mov     r6,#<(0x100 - CARDOS_A_PROGRAM_BELOW_END)   ; below the certificate word
        mov     a,_eeprom_end_high
        dec     a
        mov     r7,a
        ret
#elif defined(CARDOS_IMAGE_L)
        mov     r6,#<(CARDOS_L_EEPROM_END + 1)  ; up to the last EEPROM byte
        mov     r7,#>(CARDOS_L_EEPROM_END + 1)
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
        mov     r6,#<(0x10000 - CARDOS_B_TAIL_BLOCK_LENGTH)
        mov     r7,#>(0x10000 - CARDOS_B_TAIL_BLOCK_LENGTH)
        cjne    a,#5,00001$
00001$:
        jc      00002$
        mov     r6,#<(0x10000 - CARDOS_B_TAIL_BLOCK_LENGTH - CARDOS_B_EXTENSION_LENGTH)
        mov     r7,#>(0x10000 - CARDOS_B_TAIL_BLOCK_LENGTH - CARDOS_B_EXTENSION_LENGTH)
00002$:
        mov     a,r7
        add     a,_eeprom_end_high
        mov     r7,a
        ret
#endif

; uint16_t eeprom_refusal(void): 6986 for an unconfigured card, 6985 for one in RUN, 0 while
; the card is loadable.
_eeprom_refusal::
#ifdef CARDOS_IMAGE_A
        lcall   _state_byte             ; LOAD 0 and TEST 1 are loadable
        mov     dptr,#0
        cjne    a,#2,00003$
00003$:
        jnc     00001$
#else
#ifdef CARDOS_IMAGE_C
        lcall   _state_dptr
#else
        mov     dptr,#CARDOS_B_STATE_BYTE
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

; The command goes on only while the card is loadable and the range lies in [R5:R4, R7:R6);
; otherwise it ends here with the refusal (the return address of the caller is dropped).
gate_program:
        mov     r4,#<CARDOS_B_EEPSYS
        mov     r5,#>CARDOS_B_EEPSYS
        acall   program_end
        sjmp    gate
gate_eeprom:
        mov     r4,#<CARDOS_EEPROM_START
        mov     r5,#>CARDOS_EEPROM_START
#ifdef CARDOS_IMAGE_C
        mov     r6,#(CARDOS_C_EEPROM_LAST_LOW + 1)   ; the chip ends its EEPROM there
        mov     a,_eeprom_end_high
        dec     a
        mov     r7,a
#else
        mov     r6,#0
        mov     r7,_eeprom_end_high
#endif
        sjmp    gate
gate:
        acall   _eeprom_refusal
        mov     a,dph
        jnz     00001$
        acall   check_range
        mov     dptr,#0x6A02
        jc      00001$
        ret
00001$:
        dec     sp
        dec     sp
        ajmp    finish_sw

; C set when the range _heap_at, _heap_size does not lie inside [R5:R4, R7:R6).
check_range:
        clr     c                       ; at - from
        mov     a,_heap_at
        subb    a,r4
        mov     a,(_heap_at + 1)
        subb    a,r5
        jc      00001$
        clr     c                       ; end - at
        mov     a,r6
        subb    a,_heap_at
        mov     r6,a
        mov     a,r7
        subb    a,(_heap_at + 1)
        mov     r7,a
        jc      00001$
        clr     c                       ; (end - at) - length
        mov     a,r6
        subb    a,_heap_size
        mov     a,r7
        subb    a,(_heap_size + 1)
00001$:
        ret

; _heap_size := the 16-bit length in the first two data bytes.
length_from_data:
        mov     dptr,#DATA_ADDRESS
        movx    a,@dptr
        mov     (_heap_size + 1),a
        inc     dptr
        movx    a,@dptr
        mov     _heap_size,a
        ret

; The answer: R7 bytes from the stage buffer at A (also of START ENCRYPTION in secure.S).
answer_stage::
        mov     _resp_addr,a
        mov     (_resp_addr + 1),#0
        mov     _resp_len,r7
        mov     (_resp_len + 1),#0
        lcall   _limit_to_le
        ajmp    handled

; Fills (_str_mode 3) or copies from _mem_src (_str_mode 0) the range, in moves of at most 255
; bytes bouncing through the stage buffer; then puts the card-state bits back.
move_range:
#ifndef CARDOS_IMAGE_A
        mov     dptr,#CARDOS_B_STATE_BITS
        movx    a,@dptr
        anl     a,#3
        push    acc
#endif
        mov     CARDOS_B_REG_SP,#STAGE
        mov     _mem_dst,_heap_at
        mov     (_mem_dst + 1),(_heap_at + 1)
00001$:
        mov     a,_heap_size
        orl     a,(_heap_size + 1)
        jz      00003$
        mov     a,(_heap_size + 1)
        mov     r7,#0xFF
        jnz     00002$
        mov     r7,_heap_size
00002$:
        mov     _mem_count,r7
        clr     c
        mov     a,_heap_size
        subb    a,r7
        mov     _heap_size,a
        mov     a,(_heap_size + 1)
        subb    a,#0
        mov     (_heap_size + 1),a
        mov     a,_str_mode
        jz      00004$
        mov     _mem_src,_mem_dst
        mov     (_mem_src + 1),(_mem_dst + 1)
00004$:
        lcall   _move_bytes
        sjmp    00001$
00003$:
#ifndef CARDOS_IMAGE_A
        pop     acc
        mov     r7,a
        mov     dptr,#CARDOS_B_STATE_BITS
        movx    a,@dptr
        mov     r6,a
        anl     a,#0xFC
        orl     a,r7
        mov     STAGE,a
        xrl     a,r6
        jz      00005$
        mov     _rom_ee_src,#STAGE
        mov     _rom_ee_count,#1
        lcall   _rom_eeprom_write
#endif
00005$:
        ajmp    handled

; ---- The commands ---------------------------------------------------------------------------

; C0 02: start and size of the program area, 4 bytes.
eeprom_size:
        mov     a,_sv_lc
        jnz     00001$
        acall   program_end
        clr     c
        mov     a,r6
        subb    a,#<CARDOS_B_EEPSYS
        mov     (STAGE + 3),a
        mov     a,r7
        subb    a,#>CARDOS_B_EEPSYS
        mov     (STAGE + 2),a
        mov     STAGE,#>CARDOS_B_EEPSYS
        mov     (STAGE + 1),#<CARDOS_B_EEPSYS
        mov     r7,#4
        mov     a,#STAGE
        ajmp    answer_stage
00001$:
        ajmp    wrong_length

; C0 04 address, data: the 16-bit length; without address and data: the whole program area.
clear_eeprom:
        mov     a,_sv_lc
        cjne    a,#2,00001$
        acall   length_from_data
        sjmp    00002$
00001$:
        orl     a,_heap_at
        orl     a,(_heap_at + 1)
        jnz     00003$
        mov     _heap_at,#<CARDOS_B_EEPSYS
        mov     (_heap_at + 1),#>CARDOS_B_EEPSYS
        acall   program_end
        clr     c
        mov     a,r6
        subb    a,#<CARDOS_B_EEPSYS
        mov     _heap_size,a
        mov     a,r7
        subb    a,#>CARDOS_B_EEPSYS
        mov     (_heap_size + 1),a
00002$:
        acall   gate_program
        mov     _str_mode,#3
        mov     _str_fill,#0xFF
        ajmp    move_range
00003$:
        ajmp    wrong_length

; C0 06 address, data: the bytes. The command buffer holds them, so the range may not meet it.
write_eeprom:
        mov     _heap_size,_sv_lc
        acall   gate_program
        mov     a,_heap_at              ; R7:R6 := end of the range
        add     a,_heap_size
        mov     r6,a
        clr     a
        addc    a,(_heap_at + 1)
        mov     r7,a
        clr     c                       ; end <= buffer start: apart
        mov     a,#<CARDOS_B_APDU_BUFFER
        subb    a,r6
        mov     a,#>CARDOS_B_APDU_BUFFER
        subb    a,r7
        jnc     00001$
        clr     c                       ; start >= buffer end: apart
        mov     a,_heap_at
        subb    a,#<BUFFER_END
        mov     a,(_heap_at + 1)
        subb    a,#>BUFFER_END
        jnc     00001$
        mov     dptr,#0x6A02
        ajmp    finish_sw
00001$:
        mov     _str_mode,#0
        mov     _mem_src,#<DATA_ADDRESS
        mov     (_mem_src + 1),#>DATA_ADDRESS
        ajmp    move_range

; C0 08 address, Le: Le bytes (0 for 256) from EEPROM.
read_eeprom:
        mov     a,_sv_lc
        jnz     00002$
        mov     a,_cmd_flags
        jnb     acc.0,00001$
        mov     a,_sv_le
        mov     _heap_size,a
        jnz     00001$
        mov     (_heap_size + 1),#1
00001$:
        acall   gate_eeprom
        mov     _resp_addr,_heap_at
        mov     (_resp_addr + 1),(_heap_at + 1)
        mov     _resp_len,_heap_size
        mov     (_resp_len + 1),(_heap_size + 1)
        ajmp    handled
00002$:
        ajmp    wrong_length

; C0 0A address, data: the 16-bit length, Le 2 or 4: the 16-bit or 32-bit CRC, big-endian.
eeprom_crc:
        mov     a,_sv_lc
        cjne    a,#2,00002$
        mov     a,_cmd_flags
        jnb     acc.0,00002$
        mov     a,_sv_le
        mov     _str_mode,a
        cjne    a,#2,00001$
        sjmp    00003$
00001$:
        cjne    a,#4,00002$
00003$:
        acall   length_from_data
        acall   gate_eeprom
        clr     a
        mov     _pcode_work,a
        mov     (_pcode_work + 1),a
        mov     (_pcode_work + 2),a
        mov     (_pcode_work + 3),a
        mov     dpl,_heap_at
        mov     dph,(_heap_at + 1)
        acall   crc_eeprom
        mov     STAGE,(_pcode_work + 3)
        mov     (STAGE + 1),(_pcode_work + 2)
        mov     (STAGE + 2),(_pcode_work + 1)
        mov     (STAGE + 3),_pcode_work
        mov     r7,_str_mode
        mov     a,#(STAGE + 4)
        clr     c
        subb    a,r7
        ajmp    answer_stage
00002$:
        ajmp    wrong_length

; CRC over EEPROM with the register shifted right (reflected), no table: DPTR the first byte,
; _heap_size the count, _str_mode 2 for the 16-bit CRC (polynomial 0xCA00), else the 32-bit one
; (0xA3000000); _pcode_work[0..3] the register, lowest byte first. A 16-bit CRC keeps the upper
; two bytes at zero, so both widths share the 32-bit shift.
crc_eeprom:
        mov     r0,#(_pcode_work + 3)
        mov     r6,#0xA3
        mov     a,_str_mode
        cjne    a,#2,00001$
        mov     r0,#(_pcode_work + 1)
        mov     r6,#0xCA
00001$:
        mov     a,_heap_size
        orl     a,(_heap_size + 1)
        jz      00005$
        movx    a,@dptr
        inc     dptr
        xrl     _pcode_work,a
        mov     r7,#8
00002$:
        clr     c
        mov     a,(_pcode_work + 3)
        rrc     a
        mov     (_pcode_work + 3),a
        mov     a,(_pcode_work + 2)
        rrc     a
        mov     (_pcode_work + 2),a
        mov     a,(_pcode_work + 1)
        rrc     a
        mov     (_pcode_work + 1),a
        mov     a,_pcode_work
        rrc     a
        mov     _pcode_work,a
        jnc     00003$
        mov     a,@r0
        xrl     a,r6
        mov     @r0,a
00003$:
        djnz    r7,00002$
        mov     a,_heap_size
        jnz     00004$
        dec     (_heap_size + 1)
00004$:
        dec     _heap_size
        sjmp    00001$
00005$:
        ret

; C0 0E: the bytes of the application ID, where the system area names a length byte and the bytes
; inside the program area; 6A88 when the program has none.
application_id:
        mov     dptr,#(CARDOS_B_EEPSYS + CARDOS_B_ITEM_APPLICATION_ID)
        movx    a,@dptr
        mov     (_heap_at + 1),a
        inc     dptr
        movx    a,@dptr
        mov     _heap_at,a
        mov     _heap_size,#1           ; the length byte first: the chip faults a read
        acall   id_range                ; outside its memory
        jc      00001$
        mov     dpl,_heap_at
        mov     dph,(_heap_at + 1)
        movx    a,@dptr
        mov     _str_fill,a
        add     a,#1
        mov     _heap_size,a
        clr     a
        addc    a,#0
        mov     (_heap_size + 1),a
        acall   id_range
        jc      00001$
        mov     a,_heap_at
        add     a,#1
        mov     _resp_addr,a
        clr     a
        addc    a,(_heap_at + 1)
        mov     (_resp_addr + 1),a
        mov     _resp_len,_str_fill
        mov     (_resp_len + 1),#0
        lcall   _limit_to_le
        ajmp    handled
00001$:
        mov     dptr,#0x6A88
        ajmp    finish_sw

; C set when the range lies outside the program area.
id_range:
        mov     r4,#<CARDOS_B_EEPSYS
        mov     r5,#>CARDOS_B_EEPSYS
        acall   program_end
        ajmp    check_range

start_encryption:
#ifdef CARDOS_IMAGE_L
        mov     dptr,#0x6403            ; the encryption of this card is not built
        ajmp    finish_sw
#else
        ljmp    _start_encryption
#endif

; C0 12: ends command encryption (`Algorithm` and `KeyNumber` 0); 66C1 when none is running. It
; takes no data and no Le: otherwise 6700, and the session goes on.
end_encryption:
        mov     a,CARDOS_B_SV_ALGORITHM
        jz      00001$
        mov     a,_cmd_flags
        anl     a,#CMD_LE
        orl     a,_sv_lc
        jnz     00002$
        mov     CARDOS_B_SV_ALGORITHM,a
        mov     CARDOS_B_SV_KEYNUMBER,a
        ajmp    handled
00001$:
        mov     dptr,#0x66C1
        ajmp    finish_sw
00002$:
        ajmp    wrong_length

; C0 16 node address: the T=1 link answers node address 0 only.
assign_nad:
        mov     a,_sv_p1
        jz      00001$
        mov     dptr,#0x6A00
        ajmp    finish_sw
00001$:
        ajmp    handled
