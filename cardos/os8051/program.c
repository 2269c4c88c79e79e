/* Card program commands: dispatch through the program's command table (or its default
 * command), the parameter area at the P-code stack base, the first run of the RAM start-up code
 * and the main program, the error handler, and P-code errors as status words. */
#include "os.h"

#pragma codeseg OSCODE
#pragma constseg OSCODE

#define PARAMS              CARDOS_B_PROGRAM_RAM
#define FRAME_LINK          4       /* return address, caller's FP, frame end */
#define STRING_PARAMETER    0x80    /* parameter byte: the last 2 parameter bytes are a String */

/* After reset: the EEPROM's end, the P-code stack's end (the RAMDATA start of the system area,
 * at least the minimum stack above the base), the temporary EEPROM blocks of the last session
 * freed and no program run yet. */
void program_start(void)
{
    uint8_t end = EEPROM(CARDOS_B_EEPSYS + CARDOS_B_ITEM_RAMDATA);
    uint8_t v = EEPROM(CARDOS_VERSION_VARIANT);
    eeprom_end_high = (uint8_t)((v == 4 || v == 6) ? 0xC0 : 0xA0);
    if (end < PARAMS + CARDOS_B_MIN_STACK || end > CARDOS_B_SV_FILEERROR)
        end = (uint8_t)(PARAMS + CARDOS_B_MIN_STACK);
    stack_guard = end + 1;
    heap_reset();
    run_flags = 0;
}

/* Whether a system-area address names program code or data in EEPROM. */
static uint8_t in_eeprom(uint16_t a)
{
    if (a < CARDOS_B_EEPSYS || (uint8_t)(a >> 8) >= eeprom_end_high)
        return 0;
    return 1;
}

/* Runs P-code at an address above the parameter area, FP 0. A command procedure starts right on
 * its parameters (its frame has no return address; it ends with EXIT or LEAVE). Other code gets
 * a link word on top of the parameters: 0 (back to the operating system) or, for the error
 * handler, the failing instruction. */
static void run_at(uint16_t address)
{
    uint8_t sp = PARAMS + (cmd_param & 0x7F);
    if (run_flags & CARDOS_B_RUN_IN_HANDLER) {
        RAM(sp) = REG_PC_HIGH;
        RAM(sp + 1) = REG_PC_LOW;
        sp += 2;
    } else if (!(run_flags & CARDOS_B_RUN_COMMAND)) {
        RAM(sp) = 0;
        RAM(sp + 1) = 0;
        sp += 2;
    }
    REG_SP = sp;
    REG_FP = 0;
    REG_PC_HIGH = address >> 8;
    REG_PC_LOW = (uint8_t)address;
    run_flags &= ~CARDOS_B_RUN_FAILED;
    pcode_run();
}

/* Runs P-code; a P-code error goes to the program's error handler once (PCodeError tells the
 * code), and otherwise, or when the handler fails too, answers 0x6400 + the code without data.
 * Result: 1 when the run (or its handler) ended normally. */
static uint8_t run(uint16_t address)
{
    run_at(address);
    if (!(run_flags & CARDOS_B_RUN_FAILED))
        return 1;
    address = SYSTEM_ITEM(CARDOS_B_ITEM_ERROR_HANDLER);
    if (in_eeprom(address)) {
        run_flags |= CARDOS_B_RUN_IN_HANDLER;
        run_at(address);
        run_flags &= ~CARDOS_B_RUN_IN_HANDLER;
        if (!(run_flags & CARDOS_B_RUN_FAILED))
            return 1;
    }
    set_status(0x6400 | sv_pcodeerror);
    sv_responselength = 0;
    return 0;
}

/* The command table entry of CLA INS (its parameter byte), else the default command's; 0 when
 * there is neither. CMD_KNOWN_CLASS tells that some command has this class. */
#define CMD_KNOWN_CLASS 0x04
static uint16_t find_command(void)
{
    uint16_t a = SYSTEM_ITEM(CARDOS_B_ITEM_COMMANDS);
    uint8_t n;
    if (in_eeprom(a)) {
        n = EEPROM(a);
        for (++a; n && in_eeprom(a); --n, a += 5) {
            if (EEPROM(a) != sv_cla)
                continue;
            cmd_flags |= CMD_KNOWN_CLASS;
            if (EEPROM(a + 1) == sv_ins)
                return a + 2;
        }
    }
    a = SYSTEM_ITEM(CARDOS_B_ITEM_DEFAULT_CMD);
    return in_eeprom(a) ? a : 0;
}

/* The parameter area: the command data (from the EEPROM buffer when it came there), zeros up
 * to the declared parameter length n (for a string parameter, up to its variable). */
static void fill_parameters(uint8_t n)
{
    uint8_t i;
    if (!(cmd_flags & CMD_IN_RAM))
        for (i = 0; i != sv_lc; ++i)
            RAM(PARAMS + i) = EEPROM(CARDOS_B_APDU_BUFFER + 5 + i);
    for (i = sv_lc; i < n; ++i)
        RAM(PARAMS + i) = 0;
}

/* A program command: its parameters on the P-code stack, the RAM start-up code and the main
 * program at the first command after reset, then the command procedure. The answer is the
 * parameter area, ResponseLength bytes (initially the parameter length when the command
 * carries Le, else 0), limited to Le.
 *
 * A string parameter (parameter byte bit 7): the last 2 of the n parameter bytes are a dynamic
 * String variable; the command data beyond the other n - 2 bytes is its value, given a heap
 * block of its own before the procedure runs (the start-up runs keep their stack above it). The
 * answer then is those n - 2 bytes followed by the variable's text (when the command carries
 * Le and ResponseLength is at least n - 2; else ResponseLength bytes of the parameter area);
 * the block is freed when the procedure ends. */
void program_command(void)
{
    uint16_t entry = find_command();
    uint8_t n, room, ok;
    if (!entry) {
        set_status((cmd_flags & CMD_KNOWN_CLASS) || sv_cla == CLA_OS ? 0x6D00 : 0x6E00);
        return;
    }
    cmd_param = EEPROM(entry);
    n = cmd_param & 0x7F;
    room = stack_guard - 1 - PARAMS - FRAME_LINK;
    if (n > room || sv_lc > ((cmd_param & STRING_PARAMETER) ? room : n)
        || ((cmd_param & STRING_PARAMETER) && n < 2)) {
        set_status(0x6700);
        return;
    }
    fill_parameters((cmd_param & STRING_PARAMETER) ? n - 2 : n);
    sv_responselength = (cmd_flags & CMD_LE) ? n : 0;
    sv_pcodeerror = 0;
    if (!(run_flags & CARDOS_B_RUN_READY)) {
        run_flags |= CARDOS_B_RUN_READY;
        if (sv_lc > n)
            cmd_param = STRING_PARAMETER | sv_lc;
        if (in_eeprom(SYSTEM_ITEM(CARDOS_B_ITEM_RAM_STARTUP))
            && !run(SYSTEM_ITEM(CARDOS_B_ITEM_RAM_STARTUP)))
            return;
        if (in_eeprom(SYSTEM_ITEM(CARDOS_B_ITEM_MAIN)) && !run(SYSTEM_ITEM(CARDOS_B_ITEM_MAIN)))
            return;
        cmd_param = EEPROM(entry);
    }
    if (cmd_param & STRING_PARAMETER) {
        guarded_string_parameter_in();
        if (run_flags & CARDOS_B_RUN_FAILED) {
            set_status(0x6400 | sv_pcodeerror);
            return;
        }
    }
    run_flags |= CARDOS_B_RUN_COMMAND;
    ok = run(EEPROM_WORD(entry + 1));
    run_flags &= ~CARDOS_B_RUN_COMMAND;
    if (!ok)
        return;
    resp_addr = PARAMS;
    resp_split = 0;
    resp_len = sv_responselength;
    if (resp_len > 0x100 - PARAMS)
        resp_len = 0x100 - PARAMS;
    if (cmd_param & STRING_PARAMETER) {
        guarded_string_parameter_out();
        if (run_flags & CARDOS_B_RUN_FAILED) {
            set_status(0x6400 | sv_pcodeerror);
            resp_len = 0;
            return;
        }
    }
    limit_to_le();
}
