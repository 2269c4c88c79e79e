/* Command decoding and the operating-system commands of class 0xC0: GET STATE, SET STATE and
 * ECHO here, the others in oscommands.c. The command buffer holds the whole APDU (CLA INS P1 P2, then Lc, data and Le). */
#include "os.h"

#pragma codeseg OSCODE
#pragma constseg OSCODE

#define INS_GET_STATE   0x00
#define INS_SET_STATE   0x0C
#define INS_ECHO        0x14

#define DATA_ADDRESS    (CARDOS_B_APDU_BUFFER + 5)

void set_status(uint16_t sw)
{
    sv_sw1 = sw >> 8;
    sv_sw2 = (uint8_t)sw;
}

/* Writes stage[0] to one byte of EEPROM through the chip routine. */
static void eeprom_write_stage_byte(uint16_t address)
{
    rom_ee_src = CARDOS_B_STAGE;
    rom_ee_count = 1;
    rom_eeprom_write(address);
}

/* The card state as this operating system numbers it: 1 LOAD, 2 TEST, 3 RUN, 0 when the state
 * byte is erased. */
static uint8_t card_state(void)
{
    uint8_t v = EEPROM(CARDOS_B_STATE_BYTE);
    if (v == 0xFF)
        return 0;
    if (v == 0xF0)
        return EEPROM(CARDOS_B_STATE_BITS) & 3;
    return CARDOS_STATE_RUN;
}

/* Limits the response to Le when the command carries one (Le 0 stands for 256). */
void limit_to_le(void)
{
    if ((cmd_flags & CMD_LE) && sv_le != 0 && resp_len > sv_le)
        resp_len = sv_le;
}

/* GET STATE: the state byte and the version text "VQ3.n" of the minor version. */
static void get_state(void)
{
    stage[0] = card_state();
    stage[1] = 'V';
    stage[2] = 'Q';
    stage[3] = '0' + EEPROM(CARDOS_VERSION_MAJOR);
    stage[4] = '.';
    stage[5] = '0' + EEPROM(CARDOS_VERSION_VARIANT);
    resp_addr = CARDOS_B_STAGE;
    resp_len = 6;
    limit_to_le();
}

/* SET STATE: P1 is the new state, 1 LOAD, 2 TEST or 3 RUN. The state byte tells LOAD and TEST
 * (0xF0) from RUN (0x00); the low two bits of the state-bits byte hold the number. An
 * unconfigured card (6986) changes no state, a card in RUN (6985) none but RUN. */
static void set_state(void)
{
    uint8_t s = sv_p1, bits;
    uint16_t sw = eeprom_refusal();
    if (s < CARDOS_STATE_LOAD || s > CARDOS_STATE_RUN)
        sw = 0x6987;
    else if (sw == 0x6985 && s == CARDOS_STATE_RUN)
        sw = 0;
    if (sw) {
        set_status(sw);
        return;
    }
    bits = (EEPROM(CARDOS_B_STATE_BITS) & 0xFC) | s;
    if (EEPROM(CARDOS_B_STATE_BITS) != bits) {
        stage[0] = bits;
        eeprom_write_stage_byte(CARDOS_B_STATE_BITS);
    }
    bits = s == CARDOS_STATE_RUN ? 0x00 : 0xF0;
    if (EEPROM(CARDOS_B_STATE_BYTE) != bits) {
        stage[0] = bits;
        eeprom_write_stage_byte(CARDOS_B_STATE_BYTE);
    }
}

/* ECHO: the command data back, as much as Le asks for. */
static void echo(void)
{
    resp_addr = DATA_ADDRESS;
    resp_len = sv_lc;
    limit_to_le();
}

/* APDU byte i, from RAM or from the EEPROM command buffer. */
static uint8_t apdu_byte(uint8_t i)
{
    if (cmd_flags & CMD_IN_RAM)
        return RAM(CARDOS_B_SV_CLA + i);
    return EEPROM(CARDOS_B_APDU_BUFFER + i);
}

void process_command(void)
{
    uint16_t body = apdu_len - 4;
    uint8_t b4;
    resp_len = 0;
    resp_split = 0;
    cmd_flags &= CMD_IN_RAM;
    set_status(0x9000);
    if (apdu_len < 4 || (t1_flags & T1_OVERFLOW)) {
        sv_lc = 0;
        set_status(0x6700);
        return;
    }
    /* Byte 4 first: for a command received into RAM it lies on Lc itself. */
    b4 = apdu_byte(4);
    sv_lc = 0;
    sv_cla = apdu_byte(0);
    sv_ins = apdu_byte(1);
    sv_p1 = apdu_byte(2);
    sv_p2 = apdu_byte(3);
    /* Short APDUs only: no body; Le alone; Lc and data; Lc, data and Le. */
    if (body == 1) {
        sv_le = b4;
        cmd_flags |= CMD_LE;
    } else if (body != 0) {
        sv_lc = b4;
        if (sv_lc != 0 && body == (uint16_t)sv_lc + 2) {
            sv_le = apdu_byte(5 + sv_lc);
            cmd_flags |= CMD_LE;
        } else if (sv_lc == 0 || body != (uint16_t)sv_lc + 1) {
            sv_lc = 0;
            set_status(0x6700);
            return;
        }
    }
    if (sv_cla == CLA_OS) {
        switch (sv_ins) {
        case INS_GET_STATE:
            if (sv_lc)
                set_status(0x6700);
            else
                get_state();
            return;
        case INS_SET_STATE:
            if (sv_lc || (cmd_flags & CMD_LE))
                set_status(0x6700);
            else
                set_state();
            return;
        case INS_ECHO:
            echo();
            return;
        }
        if (os_command())
            return;
    }
    program_command();
}
