/* Answer to reset, protocol and parameter selection, and the card side of T=0 and T=1, through
   the chip's emulated byte link (hw.h).

   The ATR tells which protocol the card speaks after reset: T=1 when TD1 (or TA2, in specific
   mode) names a protocol other than T=0, else T=0. A PPS right after the ATR may choose either
   protocol that the ATR offers. ifsd is 0 while the card speaks T=0.

   T=1: NAD 0, LRC, IFSC 32; S(IFS request) taken and answered; chaining both ways; only the
   I-block expected next is stored; error R-blocks are never kept for a resend.
   T=0: the header lands on CLA..P3; by class and instruction P3 counts the data that follow (the
   instruction byte goes back as procedure byte, then the data come) or the bytes wanted back.
   A command that gets exactly the bytes P3 asks for is answered by the procedure byte, the data
   and the status word; other data wait for GET RESPONSE behind 61 xx. */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-ivopts")
#include <stdint.h>

#include "cardos/avr/hw.h"
#include "cardos/avr/os.h"

#define IFSC 32

uint8_t apdu[APDU_MAX];
uint16_t apdu_len;
uint8_t apdu_overflow;
uint8_t resp[RESP_MAX];
uint16_t resp_len;

/* What the ATR in use says. */
#define ATR_T0_OFFERED 0x01
#define ATR_T1_OFFERED 0x02
#define ATR_STARTS_T0 0x04
#define ATR_CHECK_BYTE 0x08
uint8_t atr[34]; /* TS to the last historical byte, then the check byte when needed */
static uint8_t atr_len;
static uint8_t atr_flags;
static uint8_t atr_ta1;
static uint8_t pps_allowed;
static uint8_t ifsd; /* 0: T=0 */

/* T=1 */
static uint8_t term_ns;   /* N(S) of the terminal's next I-block */
static uint8_t card_ns;   /* N(S) of the card's next I-block */
static uint8_t chaining;  /* the card's answer goes on in further blocks */
static uint16_t resp_next; /* the next answer byte to send (T=1), or waiting for GET RESPONSE */
static uint8_t last_pcb;  /* the block kept for a resend: PCB, length, first answer byte */
static uint8_t last_len;
static uint16_t last_from;
static uint8_t last_info; /* the information byte of a kept S-block */
static uint8_t error_sent; /* the error code of the R-block sent last, 0 none */
static uint8_t error_again;
static uint8_t rx_pcb, rx_len;
static uint8_t rx_info[IFSC];

/* T=0 */
static uint8_t t0_pending; /* an answer waits for GET RESPONSE */
static uint8_t t0_kind;    /* 1 no body, 2 Le, 3 data */

/* The answer byte at offset i: the data, then the status word. */
static inline uint8_t resp_byte(uint16_t i) { return resp[i]; }
static inline uint16_t resp_total(void) { return (uint16_t)(resp_len + 2); }

/* ---- ATR ------------------------------------------------------------------------------------- */

/* The model's default ATR: T=1, TB1 0, TC1 255, TB3 BWI 7 CWI 5, the historical bytes naming the
   card; its check byte is worked out by the walk. */
static const uint8_t default_atr[] = {0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, 0x75, 'S', 'e', 'l', 'v', 'a',
                                      'n',  'd',  'o',  'r',  'V',  'Q',  '3',  '.', '1', '4'};

/* Walks the ATR of atr_len bytes (without check byte) in atr: 0 when it is not exactly that long
   with every announced byte inside and at most 33 bytes with its check byte; else sets the
   protocols, TA1 and appends the check byte where one is needed. */
static uint8_t atr_walk(void)
{
    uint8_t i = 1, y = atr[1], td_seen = 0, x;
    atr_flags = ATR_T0_OFFERED | ATR_STARTS_T0;
    atr_ta1 = (y & 0x10) ? atr[2] : 0x11;
    for (;;) {
        if (y & 0x10) ++i;
        if (y & 0x20) ++i;
        if (y & 0x40) ++i;
        if (!(y & 0x80)) break;
        ++i;
        if (i >= atr_len) return 0;
        y = atr[i];
        if (!td_seen) {
            td_seen = 1;
            atr_flags &= (uint8_t)~(ATR_T0_OFFERED | ATR_STARTS_T0);
            x = y;
            if ((y & 0x10) && i + 1 < atr_len) x = atr[i + 1]; /* TA2: specific mode */
            if ((x & 0x0F) == 0) atr_flags |= ATR_STARTS_T0;
        }
        if ((y & 0x0F) == 0) {
            atr_flags |= ATR_T0_OFFERED;
        } else {
            atr_flags |= ATR_CHECK_BYTE;
            if ((y & 0x0F) == 1) atr_flags |= ATR_T1_OFFERED;
        }
    }
    if ((uint8_t)(i + 1 + (atr[1] & 0x0F)) != atr_len) return 0;
    if (atr_flags & ATR_CHECK_BYTE) {
        if (atr_len > 32) return 0;
        x = 0;
        for (i = 1; i < atr_len; ++i) x ^= atr[i];
        atr[atr_len++] = x;
    } else if (atr_len > 33) {
        return 0;
    }
    return 1;
}

/* The program's ATR when the system area names a well-formed one in its EEPROM (a length byte
   of 2 to 33, then the bytes from TS 0x3B or 0x3F on), else the default. */
static void load_atr(void)
{
    const uint16_t at = item(AVR_ITEM_ATR);
    if (at >= AVR_EEPSYS && at <= AVR_PROGRAM_END - 34) {
        const uint8_t n = ee_read(at);
        const uint8_t ts = ee_read((uint16_t)(at + 1));
        if (n >= 2 && n <= 33 && (ts == 0x3B || ts == 0x3F)) {
            for (uint8_t i = 0; i < n; ++i) atr[i] = ee_read((uint16_t)(at + 1 + i));
            atr_len = n;
            if (atr_walk()) return;
        }
    }
    for (uint8_t i = 0; i < sizeof default_atr; ++i) atr[i] = ROM_BYTE(default_atr[i]);
    atr_len = sizeof default_atr;
    atr_walk();
}

/* ---- PPS ------------------------------------------------------------------------------------- */

/* After the 0xFF that opened it: a request for a protocol that the ATR offers, at the default
   rate or at the one its TA1 names (or without PPS1), is echoed; another rate is refused with the
   answer without PPS1. Either way the card speaks the requested protocol afterwards. A bad check
   byte or a protocol not offered gets no answer. */
static void receive_pps(void)
{
    uint8_t request[6];
    uint8_t n = 0, check, pps0, pps1 = 0x11, bit;
    request[n++] = 0xFF;
    pps0 = receive_byte();
    request[n++] = pps0;
    check = (uint8_t)~pps0;
    for (bit = 0x10; bit != 0x80; bit = (uint8_t)(bit << 1)) {
        if (pps0 & bit) {
            const uint8_t b = receive_byte();
            if (bit == 0x10) pps1 = b;
            request[n++] = b;
            check ^= b;
        }
    }
    check ^= receive_byte();
    flush_input();
    if (check != 0) return;
    const uint8_t t = pps0 & 0x0F;
    if (t > 1 || !(atr_flags & (t == 0 ? ATR_T0_OFFERED : ATR_T1_OFFERED))) return;
    if (pps1 == atr_ta1 || pps1 == 0x11) {
        /* the request as it came, and its check byte */
        check = 0;
        for (uint8_t i = 0; i < n; ++i) {
            send_byte(request[i]);
            check ^= request[i];
        }
        send_byte(check);
    } else {
        send_byte(0xFF);
        send_byte(pps0 & 0xEF);
        send_byte((uint8_t)~(pps0 & 0xEF));
    }
    ifsd = t == 0 ? 0 : IFSC;
}

/* The first byte of a block or header; 0xFF right after the ATR opens a PPS, which is handled
   here (returns 1 then). */
static uint8_t first_byte(uint8_t* b)
{
    *b = receive_byte();
    const uint8_t allowed = pps_allowed;
    pps_allowed = 0;
    if (allowed && *b == 0xFF) {
        receive_pps();
        return 1;
    }
    return 0;
}

/* ---- The command buffer ---------------------------------------------------------------------- */

static void store_byte(uint8_t b)
{
    if (apdu_len < APDU_MAX)
        apdu[apdu_len++] = b;
    else
        apdu_overflow = 1;
}

/* ---- T=1 ------------------------------------------------------------------------------------- */

static uint8_t lrc;

static void send_lrc(uint8_t b)
{
    lrc ^= b;
    send_byte(b);
}

/* Flushes what is left of the command, then NAD 0 and the PCB. */
static void send_head(uint8_t pcb)
{
    flush_input();
    lrc = 0;
    send_lrc(0);
    send_lrc(pcb);
}

/* Sends R(N(S) expected next, error). It never replaces the kept block; only its error code is
   remembered, for a terminal that missed this R-block. */
static uint8_t send_r_block(uint8_t error)
{
    const uint8_t pcb = (uint8_t)(0x80 | (term_ns << 4) | error);
    send_head(pcb);
    send_lrc(0);
    send_byte(lrc);
    error_sent = error;
    error_again = 0;
    return pcb;
}

/* (Re)sends the kept block. */
static void send_last(void)
{
    send_head(last_pcb);
    send_lrc(last_len);
    if (last_pcb & 0x80) {
        if (last_len) send_lrc(last_info);
    } else {
        for (uint8_t i = 0; i < last_len; ++i) send_lrc(resp_byte((uint16_t)(last_from + i)));
    }
    send_byte(lrc);
    error_sent = 0;
    error_again = 0;
}

/* Sends the next I-block of the answer, chained while more than IFSD bytes are left; it becomes
   the kept block. */
static void send_next_i_block(void)
{
    const uint16_t left = (uint16_t)(resp_total() - resp_next);
    uint8_t n = left > ifsd ? ifsd : (uint8_t)left;
    chaining = left > ifsd;
    last_pcb = (uint8_t)((card_ns << 6) | (chaining ? 0x20 : 0));
    last_len = n;
    last_from = resp_next;
    resp_next = (uint16_t)(resp_next + n);
    card_ns ^= 1;
    send_last();
}

/* Receives one block into rx_pcb, rx_len and rx_info; the I-block expected next goes on into
   the command buffer. 0 good, 1 LRC error, 2 other error, 3 a PPS request was handled. */
static uint8_t receive_block(void)
{
    uint8_t nad, b, check, i, store;
    if (first_byte(&nad)) return 3;
    rx_pcb = receive_byte();
    rx_len = receive_byte();
    check = (uint8_t)(nad ^ rx_pcb ^ rx_len);
    for (i = 0; i < rx_len; ++i) {
        b = receive_byte();
        check ^= b;
        if (i < IFSC) rx_info[i] = b;
    }
    check ^= receive_byte();
    if (check != 0) return 1;
    if (nad != 0 || rx_len > IFSC) return 2;
    store = !(rx_pcb & 0x80) && ((rx_pcb >> 6) & 1) == term_ns && !chaining;
    if (store) {
        for (i = 0; i < rx_len; ++i) store_byte(rx_info[i]);
        term_ns ^= 1;
        return 0;
    }
    return (rx_pcb & 0x80) ? 0 : 4; /* 4: an I-block not stored */
}

/* WTX: asks the terminal for more time. T=0: the null procedure byte 0x60. T=1: S(WTX request)
   with the multiplier until a well-formed S(WTX response) of one byte comes; any other block in
   its place (an I-block too: the chaining flag keeps it out of the command buffer) is stored
   nowhere and brings the request again. */
void link_wtx(uint8_t multiplier)
{
    if (!ifsd) {
        flush_input();
        send_byte(0x60);
        return;
    }
    for (;;) {
        send_head(0xC3);
        send_lrc(1);
        send_lrc(multiplier);
        send_byte(lrc);
        chaining = 1;
        const uint8_t r = receive_block();
        chaining = 0;
        if (r == 0 && rx_pcb == 0xE3 && rx_len == 1) return;
    }
}

static void t1_step(void)
{
    const uint8_t r = receive_block();
    if (r == 3) return;
    if (r == 1 || r == 2) {
        send_r_block(r);
        return;
    }
    if (!(rx_pcb & 0x80)) {
        /* An I-block: one that arrives while the answer is still being chained is an error; a
           repeated one (N(S) not the expected) is answered by the block sent last. */
        if (chaining) {
            send_r_block(2);
            return;
        }
        if (r == 4) {
            send_last();
            return;
        }
        if (rx_pcb & 0x20) {
            /* More to come: acknowledge with the N(S) expected next, the block kept from now on. */
            last_pcb = send_r_block(0);
            last_len = 0;
            return;
        }
        process_command();
        apdu_len = 0;
        apdu_overflow = 0;
        resp_next = 0;
        send_next_i_block();
        return;
    }
    if (!(rx_pcb & 0x40)) {
        /* R-block: an acknowledgement of the chained I-block sent last asks for the next one; one
           that names the kept I-block asks for it again. Any other R-block right after an error
           R-block may mean that the terminal missed that one or that the block it answered was
           its request for the kept block: the error R-block goes once more, and a further
           request gets the kept block. */
        if (chaining && rx_len == 0 && ((rx_pcb >> 4) & 1) == card_ns) {
            send_next_i_block();
            return;
        }
        if (error_again || error_sent == 0 ||
            (!(last_pcb & 0x80) && ((rx_pcb >> 4) & 1) == ((last_pcb >> 6) & 1))) {
            send_last();
            return;
        }
        const uint8_t again = error_sent;
        send_r_block(again);
        error_again = 1;
        return;
    }
    /* S(IFS request) with IFS 1-254: the new IFSD for every later block, answered by the
       S(IFS response) with the same byte, which becomes the kept block. Any other S-block is a
       protocol error. */
    if (rx_pcb == 0xC1 && rx_len == 1 && rx_info[0] != 0 && rx_info[0] != 0xFF) {
        ifsd = rx_info[0];
        last_pcb = 0xE1;
        last_len = 1;
        last_info = ifsd;
        send_last();
        return;
    }
    send_r_block(2);
}

/* ---- T=0 ------------------------------------------------------------------------------------- */

/* How P3 counts, by operating-system instruction (INS / 2 for the even INS 0x00-0x18): 2 the
   bytes wanted back; 1 the data, and a P3 of 0 means no data and no Le; 0 the data, and a P3 of
   0 asks for up to 256 bytes back, as for every program command. */
static uint8_t t0_os_kind(uint8_t ins)
{
    static const uint8_t kinds[13] = {2, 2, 1, 0, 2, 0, 1, 2, 0, 1, 0, 1, 0};
    if ((ins & 1) || ins >= 0x1A) return 0;
    return ROM_BYTE(kinds[ins >> 1]);
}

static void t0_send_range(uint16_t from, uint16_t to)
{
    for (; from < to; ++from) send_byte(resp_byte(from));
}

/* 61 xx with the bytes that wait. */
static void t0_send_61(void)
{
    send_byte(0x61);
    send_byte((uint8_t)(resp_len - resp_next));
}

/* GET RESPONSE (00 C0 00 00 P3, P3 0 for 256): the next P3 bytes of the waiting answer, then
   61 xx while more wait, else its status word. More than wait: 6C xx, xx what waits; nothing
   left: the status word alone. */
static void t0_get_response(uint8_t ins, uint8_t p3)
{
    flush_input();
    const uint16_t waiting = (uint16_t)(resp_len - resp_next);
    const uint16_t wanted = p3 ? p3 : 256;
    if (waiting == 0) {
        t0_send_range(resp_len, resp_total());
        return;
    }
    if (wanted > waiting) {
        send_byte(0x6C);
        send_byte((uint8_t)waiting);
        return;
    }
    send_byte(ins);
    t0_send_range(resp_next, (uint16_t)(resp_next + wanted));
    resp_next = (uint16_t)(resp_next + wanted);
    if (resp_next < resp_len)
        t0_send_61();
    else
        t0_send_range(resp_len, resp_total());
}

/* Receives a header (or a PPS request, or GET RESPONSE, handled here) and the command's data
   behind the procedure byte; 1 when a command is ready in apdu. */
static uint8_t t0_header(void)
{
    uint8_t h[5];
    if (first_byte(&h[0])) return 0;
    for (uint8_t i = 1; i < 5; ++i) h[i] = receive_byte();
    if (h[0] == 0x00 && h[1] == 0xC0 && t0_pending) {
        t0_get_response(h[1], h[4]);
        return 0;
    }
    t0_pending = 0;
    uint8_t kind = 2;
    const uint8_t os = h[0] == 0xC0 ? t0_os_kind(h[1]) : 0;
    if (os == 0 || os == 1) {
        if (h[4] != 0)
            kind = 3;
        else if (os == 1)
            kind = 1;
    }
    t0_kind = kind;
    apdu_len = 0;
    apdu_overflow = 0;
    for (uint8_t i = 0; i < 4; ++i) store_byte(h[i]);
    if (kind >= 2) store_byte(h[4]);
    if (kind == 3) {
        flush_input();
        send_byte(h[1]);
        for (uint8_t i = 0; i < h[4]; ++i) store_byte(receive_byte());
        store_byte(0); /* Le 0: up to 256 bytes back */
    }
    return 1;
}

/* Answers the command just carried out; the answer stays available to GET RESPONSE. */
static void t0_answer(uint8_t ins, uint8_t p3)
{
    t0_pending = 1;
    apdu_len = 0;
    apdu_overflow = 0;
    flush_input();
    const uint8_t sw1 = resp[resp_len], sw2 = resp[resp_len + 1];
    if (t0_kind == 2 && resp_len == (p3 ? p3 : 256)) {
        send_byte(ins);
        resp_next = resp_len;
        t0_send_range(0, resp_total());
        return;
    }
    if (resp_len != 0 && sw1 == 0x90 && sw2 == 0x00) {
        resp_next = 0;
        t0_send_61();
        return;
    }
    resp_next = resp_len;
    t0_send_range(resp_len, resp_total());
}

/* ---- After reset: the ATR, then commands for ever -------------------------------------------- */

/* Entered by a jump from the start-up and never left: it saves no registers (OS_task). */
void os_main(void) __attribute__((noreturn, OS_task));
void os_main(void)
{
    program_start();
    load_atr();
    for (uint8_t i = 0; i < atr_len; ++i) send_byte(atr[i]);
    pps_allowed = 1;
    ifsd = (atr_flags & ATR_STARTS_T0) ? 0 : IFSC;
    last_pcb = 0x80;
    for (;;) {
        if (ifsd == 0) {
            if (!t0_header()) continue;
            const uint8_t ins = apdu[1];
            const uint8_t p3 = apdu_len > 4 ? apdu[4] : 0;
            process_command();
            t0_answer(ins, p3);
        } else {
            t1_step();
        }
    }
}
