; The operating system RAM variables, each placed by hand at its fixed address, so that the
; image check can prove that none overlaps the P-code registers, the system variables, the
; hardware stack or the card program RAM. Every variable is its own absolute segment, which
; the link map lists with its size.
#include "cardos/CardOsLayout.h"

        .module osvars
        .area   OSVARS  (ABS,DATA)
        .org    CARDOS_OS_T1_FLAGS
_t1_flags::
        .ds     1
        .org    CARDOS_OS_T1_LAST_PCB
_t1_last_pcb::
        .ds     1
        .org    CARDOS_OS_T1_LAST_LEN
_t1_last_len::
        .ds     1
        .org    CARDOS_OS_T1_LAST_INFO
_t1_last_info::
        .ds     1
#ifdef CARDOS_IMAGE_L
_apdu_len == CARDOS_OS_APDU_LEN          ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_APDU_LEN
_apdu_len::
        .ds     2
#endif
        .org    CARDOS_OS_RESP_LEN
_resp_len::
        .ds     2
#ifdef CARDOS_IMAGE_L
_resp_off == CARDOS_OS_RESP_OFF          ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_RESP_OFF
_resp_off::
        .ds     2
#endif
#ifdef CARDOS_IMAGE_L
_resp_addr == CARDOS_OS_RESP_ADDR        ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_RESP_ADDR
_resp_addr::
        .ds     2
#endif
        .org    CARDOS_OS_IFSD
_t1_ifsd::
        .ds     1
#ifndef CARDOS_IMAGE_L
        .org    CARDOS_OS_STAGE_FILL
_stage_fill::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_rom_ee_src == CARDOS_OS_ROM_EE_SRC          ; a register of bank 0 (CardOsLayout.h)
#else
        .org    CARDOS_OS_ROM_EE_SRC
_rom_ee_src::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_rom_ee_count == CARDOS_OS_ROM_EE_COUNT          ; a register of bank 0 (CardOsLayout.h)
#else
        .org    CARDOS_OS_ROM_EE_COUNT
_rom_ee_count::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_resp_next == CARDOS_OS_RESP_NEXT        ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_RESP_NEXT
_resp_next::
        .ds     2
#endif
#ifdef CARDOS_IMAGE_L
_t1_lrc == CARDOS_OS_T1_LRC              ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_T1_LRC
_t1_lrc::
        .ds     1
#endif
#ifndef CARDOS_IMAGE_L
        .org    CARDOS_OS_T1_COUNT
_t1_count::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_t1_rx_pcb == CARDOS_OS_T1_RX_PCB        ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_T1_RX_PCB
_t1_rx_pcb::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_t1_rx_len == CARDOS_OS_T1_RX_LEN        ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_T1_RX_LEN
_t1_rx_len::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_t1_rx_info == CARDOS_OS_T1_RX_INFO      ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_T1_RX_INFO
_t1_rx_info::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_t1_pos == CARDOS_OS_T1_POS              ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_T1_POS
_t1_pos::
        .ds     2
#endif
#ifdef CARDOS_IMAGE_L
_atr_ta1 == CARDOS_OS_ATR_TA1            ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_ATR_TA1
_atr_ta1::
        .ds     1
#endif
        .org    CARDOS_OS_CMD_FLAGS
_cmd_flags::
        .ds     1
#ifdef CARDOS_IMAGE_L
_atr_tck == CARDOS_OS_ATR_TCK            ; borrowed work bytes (CardOsLayout.h)
#else
        .org    CARDOS_OS_ATR_TCK
_atr_tck::
        .ds     1
#endif
#ifdef CARDOS_IMAGE_L
_t1_store == CARDOS_OS_T1_STORE          ; a register of bank 0 (CardOsLayout.h)
#else
        .org    CARDOS_OS_T1_STORE
_t1_store::
        .ds     1
#endif
        .org    CARDOS_OS_STAGE
_stage::
#ifdef CARDOS_IMAGE_L
        .ds     CARDOS_OS_STAGE_SIZE             ; (no downloads in cipher on this card)
#else
        .ds     CARDOS_OS_STAGE_SIZE + 8         ; and the download chaining value behind it
#endif

; Work bytes of the string and heap instructions.
        .org    CARDOS_OS_STR_A
_str_a::
        .ds     2
        .org    CARDOS_OS_STR_A_LEN
_str_a_len::
        .ds     1
        .org    CARDOS_OS_STR_B
_str_b::
        .ds     2
        .org    CARDOS_OS_STR_B_LEN
_str_b_len::
        .ds     1
        .org    CARDOS_OS_STR_D
_str_d::
        .ds     2
        .org    CARDOS_OS_STR_D_LEN
_str_d_len::
        .ds     1
#ifndef CARDOS_IMAGE_L
        .org    CARDOS_OS_HEAP_AT
_heap_at::
        .ds     2
#endif
#ifdef CARDOS_IMAGE_L
_heap_size == CARDOS_OS_HEAP_SIZE        ; work bytes on work bytes (CardOsLayout.h)
_str_mode == CARDOS_OS_STR_MODE
_str_fill == CARDOS_OS_STR_FILL
_mem_dst == CARDOS_OS_MEM_DST
_mem_src == CARDOS_OS_MEM_SRC
_mem_count == CARDOS_OS_MEM_COUNT
#else
        .org    CARDOS_OS_HEAP_SIZE
_heap_size::
        .ds     2
#endif
        .org    CARDOS_OS_HEAP_WORD
_heap_word::
        .ds     2
#ifndef CARDOS_IMAGE_L
        .org    CARDOS_OS_STR_MODE
_str_mode::
        .ds     1
        .org    CARDOS_OS_STR_FILL
_str_fill::
        .ds     1
        .org    CARDOS_OS_MEM_DST
_mem_dst::
        .ds     2
        .org    CARDOS_OS_MEM_SRC
_mem_src::
        .ds     2
        .org    CARDOS_OS_MEM_COUNT
_mem_count::
        .ds     1
#endif

        .org    CARDOS_OS_PCODE_WORK
_pcode_work::
        .ds     4
        .org    CARDOS_OS_PCODE_COUNT
_pcode_count::
        .ds     1
        .org    CARDOS_OS_PCODE_SIGNS
_pcode_signs::
        .ds     1
        .org    CARDOS_OS_EEPROM_END_HIGH
_eeprom_end_high::
        .ds     1
        .org    CARDOS_OS_CMD_PARAM
_cmd_param::
        .ds     1
        .org    CARDOS_OS_RUN_FLAGS
_run_flags::
        .ds     1
        .org    CARDOS_OS_STACK_GUARD
_stack_guard::
        .ds     1
        .org    CARDOS_OS_RUN_HWSP
_run_hwsp::
        .ds     1

; System variables that the operating system itself reads or writes.
        .org    CARDOS_OS_SV_PCODEERROR
_sv_pcodeerror::
        .ds     1
        .org    CARDOS_OS_SV_RESPONSELENGTH
_sv_responselength::
        .ds     1
        .org    CARDOS_OS_SV_LE
_sv_le::
        .ds     1
        .org    CARDOS_OS_SV_SW1
_sv_sw1::
        .ds     1
        .org    CARDOS_OS_SV_SW2
_sv_sw2::
        .ds     1
        .org    CARDOS_OS_SV_CLA
_sv_cla::
        .ds     1
        .org    CARDOS_OS_SV_INS
_sv_ins::
        .ds     1
        .org    CARDOS_OS_SV_P1
_sv_p1::
        .ds     1
        .org    CARDOS_OS_SV_P2
_sv_p2::
        .ds     1
        .org    CARDOS_OS_SV_LC
_sv_lc::
        .ds     1
