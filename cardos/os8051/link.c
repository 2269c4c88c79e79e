/* Answer to reset, protocol and parameter selection, and the card side of T=1: blocks with LRC,
 * chaining in both directions, R-blocks and resends. The card speaks T=1 only. */
#include "os.h"

#pragma codeseg OSCODE
#pragma constseg OSCODE

/* The model's default ATRs (check byte appended at run time): T=1 with TB1 = 0, N = 255 and
 * CWI = 5, the historical bytes naming the card. Minor versions 3 and 5 keep BWI 4, minor
 * versions 4 and 6 (the larger chip) announce BWI 7. */
static const __code uint8_t default_atr_small[] = {
    22, 0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, 0x45,
    'S', 'e', 'l', 'v', 'a', 'n', 'd', 'o', 'r', ' ', 'V', 'Q', '2', '.', '3'};
static const __code uint8_t default_atr_large[] = {
    22, 0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, 0x75,
    'S', 'e', 'l', 'v', 'a', 'n', 'd', 'o', 'r', ' ', 'V', 'Q', '2', '.', '4'};

static uint8_t is_large_chip(void)
{
    uint8_t v = EEPROM(CARDOS_VERSION_VARIANT);
    if (v == 4 || v == 6)
        return 1;
    return 0;
}

/* Walks the interface bytes of the ATR in the stage buffer (stage[0] the length, stage[1] TS).
 * Result: 0 or 1, whether a check byte must follow (some TD announces a protocol other than
 * T=0), or 2 when the bytes are not an ATR of exactly that length (the check byte apart).
 * Keeps TA1 for the PPS. */
static uint8_t atr_walk(void)
{
    uint8_t n = stage[0], pos = 2, y = stage[2];
    atr_tck = 0;
    atr_ta1 = (y & 0x10) ? stage[3] : 0x11;
    for (;;) {
        pos += ((y >> 4) & 1) + ((y >> 5) & 1) + ((y >> 6) & 1);
        if (!(y & 0x80))
            break;
        /* An announced TD must lie inside the length. */
        if (pos >= n)
            return 2;
        ++pos;
        y = stage[pos];
        if (y & 0x0F)
            atr_tck = 1;
    }
    if (pos + (stage[2] & 0x0F) != n || n + atr_tck > 33)
        return 2;
    return atr_tck;
}

/* Copies the ATR into the stage buffer and tells whether it needs a check byte. The program's
 * ATR is used when the system area names one in EEPROM that is well formed; otherwise the
 * model's default. */
static uint8_t load_atr(void)
{
    const __code uint8_t *def;
    uint16_t a = ((uint16_t)EEPROM(CARDOS_B_EEPSYS + CARDOS_B_ITEM_ATR) << 8)
                 | EEPROM(CARDOS_B_EEPSYS + CARDOS_B_ITEM_ATR + 1);
    uint16_t end = is_large_chip() ? 0xBFFF : 0x9FFF;
    uint8_t n, i;
    if (a >= CARDOS_B_EEPSYS && a < end - 33) {
        n = EEPROM(a);
        if (n >= 2 && n <= 33 && (EEPROM(a + 1) == 0x3B || EEPROM(a + 1) == 0x3F)) {
            for (i = 0; i <= n; ++i)
                stage[i] = EEPROM(a + i);
            i = atr_walk();
            if (i != 2)
                return i;
        }
    }
    def = is_large_chip() ? default_atr_large : default_atr_small;
    for (i = 0; i <= def[0]; ++i)
        stage[i] = def[i];
    return atr_walk();
}

/* Sends the ATR of the stage buffer, with the check byte (XOR of T0 to the last byte) when
 * one is needed. */
static void send_atr(uint8_t tck)
{
    uint8_t i;
    t1_lrc = 0;
    for (i = 1; i <= stage[0]; ++i) {
        rom_send(stage[i]);
        if (i >= 2)
            t1_lrc ^= stage[i];
    }
    if (tck)
        rom_send(t1_lrc);
}

/* Writes the stage buffer to EEPROM and empties it. */
void stage_flush(uint16_t destination)
{
    if (stage_fill) {
        rom_ee_src = CARDOS_B_STAGE;
        rom_ee_count = stage_fill;
        rom_eeprom_write(destination);
        stage_fill = 0;
    }
}

/* Protocol and parameter selection after the 0xFF that opened it. The card offers T=1 only, at
 * the default rate or at the one its TA1 names: a request for T=1 with one of these in PPS1 (or
 * without PPS1) is echoed; another rate is refused with the answer without PPS1. A request with
 * a bad check byte or for another protocol gets no answer. */
static void receive_pps(void)
{
    uint8_t pps0, pps1 = 0x11, n = 2, i, x;
    stage[0] = 0xFF;
    pps0 = rom_receive();
    stage[1] = pps0;
    x = 0xFF ^ pps0;
    for (i = 0x10; i != 0x80; i <<= 1) {
        if (pps0 & i) {
            stage[n] = rom_receive();
            x ^= stage[n];
            ++n;
        }
    }
    x ^= rom_receive();
    flush_input();
    if (x != 0 || (pps0 & 0x0F) != 1)
        return;
    if (pps0 & 0x10)
        pps1 = stage[2];
    if (pps1 == atr_ta1 || pps1 == 0x11) {
        x = 0;
        for (i = 0; i < n; ++i) {
            rom_send(stage[i]);
            x ^= stage[i];
        }
        rom_send(x);
    } else {
        rom_send(0xFF);
        rom_send(pps0 & 0xEF);
        rom_send(0xFF ^ (pps0 & 0xEF));
    }
}

/* The response byte at an offset: the data (in one or two parts), then SW1 SW2. */
static uint8_t response_byte(uint16_t off)
{
    if (off < resp_len) {
        if (resp_split && off >= resp_split)
            off += resp_addr2 - resp_split;
        else
            off += resp_addr;
        if (off < 0x100)
            return *(__idata uint8_t *)(uint8_t)off;
        return EEPROM(off);
    }
    return off == resp_len ? sv_sw1 : sv_sw2;
}

/* (Re)sends the kept block, described by t1_last_*: flushes what is left of the command, then
 * NAD, PCB, LEN, the information field and the LRC. */
static void send_last(void)
{
    t1_flags &= ~(T1_ERROR_SENT | T1_ERROR_AGAIN);
    flush_input();
    rom_send(0);
    rom_send(t1_last_pcb);
    rom_send(t1_last_len);
    t1_lrc = t1_last_pcb ^ t1_last_len;
    if (!(t1_last_pcb & 0x80)) {
        t1_pos = resp_off;
        for (t1_count = t1_last_len; t1_count; --t1_count) {
            t1_rx_info = response_byte(t1_pos);
            ++t1_pos;
            rom_send(t1_rx_info);
            t1_lrc ^= t1_rx_info;
        }
    } else if (t1_last_len) {
        rom_send(t1_last_info);
        t1_lrc ^= t1_last_info;
    }
    rom_send(t1_lrc);
}

/* Sends R(N(S) expected next, error). It never replaces the kept block (t1_last_*), which the
 * terminal may still ask for; only its error code is remembered, for a terminal that missed
 * this R-block itself. */
static void send_r_block(uint8_t error)
{
    uint8_t pcb = 0x80 | ((t1_flags & T1_TERM_NS) << 4) | error;
    t1_flags = (t1_flags & ~(T1_ERROR_SENT | T1_ERROR_AGAIN)) | (error << T1_ERROR_SHIFT);
    flush_input();
    rom_send(0);
    rom_send(pcb);
    rom_send(0);
    rom_send(pcb);
}

/* Sends the next I-block of the response, chained while more than IFSD bytes are left. */
static void send_next_i_block(void)
{
    uint16_t left = resp_len + 2 - resp_next;
    uint8_t pcb = (t1_flags & T1_CARD_NS) ? 0x40 : 0x00;
    resp_off = resp_next;
    if (left > t1_ifsd) {
        left = t1_ifsd;
        pcb |= 0x20;
        t1_flags |= T1_CHAINING;
    } else {
        t1_flags &= ~T1_CHAINING;
    }
    t1_flags ^= T1_CARD_NS;
    resp_next += left;
    t1_last_pcb = pcb;
    t1_last_len = (uint8_t)left;
    send_last();
}

/* Receives one block into t1_rx_pcb, t1_rx_len and t1_rx_info (the last information byte, so
 * the only one of a block with LEN 1).
 * The information field of the expected I-block is written to the command buffer behind the
 * bytes received so far; only an accepted block advances apdu_len. Result: 0 good, 1 LRC error,
 * 2 other error, 3 a PPS request was handled. */
static uint8_t receive_block(void)
{
    uint8_t nad = rom_receive();
    if (nad == 0xFF && (t1_flags & T1_PPS_ALLOWED)) {
        t1_flags &= ~T1_PPS_ALLOWED;
        receive_pps();
        return 3;
    }
    t1_flags &= ~T1_PPS_ALLOWED;
    t1_rx_pcb = rom_receive();
    t1_rx_len = rom_receive();
    t1_lrc = nad ^ t1_rx_pcb ^ t1_rx_len;
    t1_pos = apdu_len;
    stage_fill = 0;
    /* Only the I-block expected next is stored: a repeated one must not overwrite the answer
     * that may have to be sent again (it can lie in the stage buffer or the command buffer). */
    t1_store = 0;
    if (!(t1_rx_pcb & 0x80) && !(t1_flags & T1_CHAINING)
        && ((t1_rx_pcb >> 6) & 1) == (t1_flags & T1_TERM_NS))
        t1_store = 1;
    for (t1_count = 0; t1_count != t1_rx_len; ++t1_count) {
        t1_rx_info = rom_receive();
        t1_lrc ^= t1_rx_info;
        if (!t1_store)
            continue;
        /* A program command (any class but the operating system's) goes straight into RAM:
         * header on the system variables, data into the parameter area; what does not fit is
         * dropped and makes the command too long. It never reaches EEPROM. */
        if (t1_pos == 0)
            cmd_flags = t1_rx_info == CLA_OS ? 0 : CMD_IN_RAM;
        if (cmd_flags & CMD_IN_RAM) {
            if (t1_pos < (uint8_t)(stack_guard - 1 - CARDOS_B_SV_CLA)) {
                RAM(CARDOS_B_SV_CLA + (uint8_t)t1_pos) = t1_rx_info;
                ++t1_pos;
            }
        } else if (t1_pos < CARDOS_B_APDU_MAX) {
            stage[stage_fill] = t1_rx_info;
            ++stage_fill;
            ++t1_pos;
            if (stage_fill == CARDOS_B_STAGE_SIZE)
                stage_flush(CARDOS_B_APDU_BUFFER + t1_pos - CARDOS_B_STAGE_SIZE);
        }
    }
    stage_flush(CARDOS_B_APDU_BUFFER + t1_pos - stage_fill);
    t1_lrc ^= rom_receive();
    if (nad != 0 || t1_rx_len == 0xFF)
        return 2;
    if (t1_lrc != 0)
        return 1;
    return 0;
}

/* After reset: ATR, then blocks for ever. */
void os_main(void)
{
    uint8_t e;
    t1_flags = T1_PPS_ALLOWED;
    t1_ifsd = 32;
    apdu_len = 0;
    resp_len = 0;
    resp_next = 0;
    t1_last_pcb = 0x80;
    t1_last_len = 0;
    program_start();
    fs_reset();
    flush_input();
    send_atr(load_atr());
    for (;;) {
        e = receive_block();
        if (e == 3)
            continue;
        if (e) {
            send_r_block(e);
            continue;
        }
        if (!(t1_rx_pcb & 0x80)) {
            /* I-block: a repeated one (N(S) not the expected) is answered by the block sent
             * last; one that arrives while the response is still being chained is an error. */
            if (t1_flags & T1_CHAINING) {
                send_r_block(2);
                continue;
            }
            if (((t1_rx_pcb >> 6) & 1) != (t1_flags & T1_TERM_NS)) {
                send_last();
                continue;
            }
            t1_flags ^= T1_TERM_NS;
            if (t1_pos - apdu_len != t1_rx_len)
                t1_flags |= T1_OVERFLOW;
            apdu_len = t1_pos;
            if (t1_rx_pcb & 0x20) {
                /* More to come: acknowledge with the N(S) expected next. */
                t1_last_pcb = 0x80 | ((t1_flags & T1_TERM_NS) << 4);
                t1_last_len = 0;
                send_last();
                continue;
            }
            process_command();
            apdu_len = 0;
            t1_flags &= ~T1_OVERFLOW;
            resp_next = 0;
            send_next_i_block();
        } else if ((t1_rx_pcb & 0xC0) == 0x80) {
            /* R-block: an acknowledgement of the chained I-block sent last asks for the next
             * one, and one that names the kept I-block (N(R) = its N(S)) asks for it again.
             * Any other R-block right after an error R-block may mean that the terminal
             * missed that one (its own block was lost) or that the block the error answered
             * was the terminal's request for the kept block; the two cannot be told apart, so
             * the error R-block goes once more and a further request gets the kept block. */
            if ((t1_flags & T1_CHAINING) && t1_rx_len == 0
                && ((t1_rx_pcb >> 3) & T1_CARD_NS) == (t1_flags & T1_CARD_NS)) {
                send_next_i_block();
            } else if ((t1_flags & T1_ERROR_SENT) && !(t1_flags & T1_ERROR_AGAIN)
                       && ((t1_last_pcb & 0x80)
                           || ((t1_rx_pcb >> 4) & 1) != ((t1_last_pcb >> 6) & 1))) {
                send_r_block((t1_flags & T1_ERROR_SENT) >> T1_ERROR_SHIFT);
                t1_flags |= T1_ERROR_AGAIN;
            } else {
                send_last();
            }
        } else if (t1_rx_pcb == 0xC1 && t1_rx_len == 1 && t1_rx_info != 0 && t1_rx_info != 0xFF) {
            /* S(IFS request): the terminal's new IFSD, used for every later block; answered
             * with the S(IFS response) carrying the same byte, which becomes the block sent
             * last. */
            t1_ifsd = t1_rx_info;
            t1_last_pcb = 0xE1;
            t1_last_len = 1;
            t1_last_info = t1_rx_info;
            send_last();
        } else {
            /* Any other S-block (the terminal sends no other requests), and an S(IFS request)
             * with a bad length or value, is a protocol error. */
            send_r_block(2);
        }
    }
}
