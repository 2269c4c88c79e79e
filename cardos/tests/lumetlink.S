; A link laid out as the Lumet image must be: the anchors at their fixed addresses, every code
; area inside its window (the last one up to the last byte of the 7,166-byte image), the system
; variables on the program addresses and a few operating-system variables in the free bytes, two
; of them aliases of the bytes they borrow (one from two owners). The image check tests doctor its map to see each fixed
; fact refused.
#include "cardos/CardOsLayout.h"

        .module lumetlink

        .area   OSVARS  (ABS,DATA)
        .org    CARDOS_L_SV_ALGORITHM
_sv_algorithm::
        .ds     1
        .org    CARDOS_L_SV_KEYNUMBER
_sv_keynumber::
        .ds     1
        .org    CARDOS_L_SV_PCODEERROR
_sv_pcodeerror::
        .ds     1
        .org    CARDOS_L_SV_RESPONSELENGTH
_sv_responselength::
        .ds     1
        .org    CARDOS_L_SV_LE
_sv_le::
        .ds     1
        .org    CARDOS_L_SV_SW1
_sv_sw1::
        .ds     1
        .org    CARDOS_L_SV_SW2
_sv_sw2::
        .ds     1
        .org    CARDOS_L_SV_CLA
_sv_cla::
        .ds     1
        .org    CARDOS_L_SV_INS
_sv_ins::
        .ds     1
        .org    CARDOS_L_SV_P1
_sv_p1::
        .ds     1
        .org    CARDOS_L_SV_P2
_sv_p2::
        .ds     1
        .org    CARDOS_L_SV_LC
_sv_lc::
        .ds     1
        .org    0x21
_t1_flags::
        .ds     2
        .org    0x26
_t1_pos::
        .ds     2
        .org    0x30
_str_a::
        .ds     2
_apdu_len == 0x30                       ; borrows the bytes of str_a between runs
        .org    0x32
_pcode_work::
        .ds     4
        .org    0x36
_pcode_count::
        .ds     1
_mem_src == 0x35                        ; borrows the last byte of one and the byte of the other
        .org    0x3E
_stack_guard::
        .ds     2
        .org    CARDOS_L_STAGE
_stage::
        .ds     CARDOS_L_STAGE_SIZE

        .area   OSLOW   (CODE)
reset::
        mov     sp,#CARDOS_HW_SP_RESET
        sjmp    reset
        .area   FETCH   (CODE)
_pcode_fetch::
        mov     dph,CARDOS_L_REG_PC
        sjmp    _pcode_fetch
        .area   PCROM   (CODE)
        .ds     16
        .area   FLUSH   (CODE)
_flush_input::
        ret
        .area   OSCODE  (CODE)
        .ds     16
        .area   OSHIGH  (CODE)
        .ds     CARDOS_ROM_START + CARDOS_IMAGE_L_LENGTH - CARDOS_L_HIGH_CODE

; The default areas the linker expects, empty; the linker lists its own symbols under CABS, the
; absolute area defined last.
        .area   CABS    (ABS,CODE)
        .area   HOME    (CODE)
        .area   XSEG    (XDATA)
        .area   PSEG    (PAG,XDATA)
