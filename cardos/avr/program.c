/* Card program commands: dispatch through the command table of the program (or its default
   command), the parameter area at the P-code stack base, the first run of the RAM start-up code
   and the main program, the error handler, and P-code errors as status words.

   A command procedure starts right on its n parameter bytes (FP 0, no link word; it ends with
   EXIT or LEAVE). The start-up code and the main program get the link word 0 on top of the
   parameters, the error handler the address of the failing instruction; a RETURN to 0 ends them.
   The answer is ResponseLength bytes of the parameter area (initially n when the command carries
   Le, else 0; at most the program RAM), limited to Le, with SW1 SW2 as the program left them.

   A String parameter is the last 2 of the n bytes, a dynamic variable: the command data beyond the
   f = n - 2 bytes before it (up to the room of the P-code stack) becomes its value, a RAM block or
   a temporary EEPROM block, after the start-up (which then runs above that text) and before the
   procedure; with Le the answer is the f bytes and the variable's text, and its block is freed.
   A heap that fails them answers 0x6400 + the code. */
#include <stdint.h>

#include "cardos/avr/fs.h"
#include "cardos/avr/heap.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/interp.h"
#include "cardos/avr/os.h"

#define FRAME_LINK 4          /* return address, calling FP, frame end */
#define STRING_PARAMETER 0x80 /* of the parameter byte: the last 2 bytes are a String variable */

static uint8_t parameter_byte;
#define run_base (WORK->run_base)

void guarded_task(uint8_t task)
{
    if (task == TASK_HEAP_RESET) return free_temporary_blocks();
    if (task == TASK_FILE_SYSTEM) return fs_task();
    if (task == TASK_STRING_IN) return string_parameter_in(parameter_byte, WORK->lc);
    WORK->answer_length = string_parameter_out(parameter_byte, WORK->answer_length, WORK->has_le);
}

/* Runs an operating-system task; whether it ended normally. */
static uint8_t guard(uint8_t task)
{
    run_flags &= (uint8_t)~AVR_RUN_FAILED;
    pcode_run(task);
    return !(run_flags & AVR_RUN_FAILED);
}

void program_start(void) { guard(TASK_HEAP_RESET); }

/* Whether a system-area item names code or a table in the program area. */
static uint8_t in_program(uint16_t address) { return address >= AVR_EEPSYS && address < AVR_PROGRAM_END; }

/* Runs the P-code at `code` with FP 0 from the end of the parameter area. */
static void run_at(uint16_t code)
{
    uint8_t sp = (uint8_t)(AVR_PROGRAM_RAM + run_base);
    if (run_flags & AVR_RUN_IN_HANDLER) {
        const uint16_t failed = REG_PC;
        RAM(sp) = (uint8_t)(failed >> 8);
        RAM(sp + 1) = (uint8_t)failed;
        sp = (uint8_t)(sp + 2);
    } else if (!(run_flags & AVR_RUN_COMMAND)) {
        RAM(sp) = 0;
        RAM(sp + 1) = 0;
        sp = (uint8_t)(sp + 2);
    }
    REG_SP = sp;
    REG_FP = 0;
    REG_PC = code;
    run_flags &= (uint8_t)~AVR_RUN_FAILED;
    pcode_run(0);
}

static void error_status(void)
{
    RAM(AVR_SV_RESPONSE_LENGTH) = 0;
    RAM(AVR_SV_SW1) = 0x64;
    RAM(AVR_SV_SW2) = RAM(AVR_SV_PCODE_ERROR);
}

/* Runs the P-code at `code`; a P-code error goes to the error handler of the program once, and
   otherwise, or when the handler fails too, SW1 SW2 := 0x6400 + the code with no answer data.
   Whether the run (or its handler) ended normally. */
static uint8_t run(uint16_t code)
{
    for (;;) {
        run_at(code);
        const uint8_t flags = run_flags;
        run_flags &= (uint8_t)~AVR_RUN_IN_HANDLER;
        if (!(flags & AVR_RUN_FAILED)) return 1;
        if (!(flags & AVR_RUN_IN_HANDLER)) {
            code = item(AVR_ITEM_ERROR_HANDLER);
            if (in_program(code)) {
                run_flags |= AVR_RUN_IN_HANDLER;
                continue;
            }
        }
        error_status();
        return 0;
    }
}

/* The command table entry of CLA INS (at its parameter byte), else the default command's; 0
   when there is neither. *class_known := some entry has the class. */
static uint16_t find_command(uint8_t cla, uint8_t ins, uint8_t* class_known)
{
    const uint16_t table = item(AVR_ITEM_COMMANDS);
    if (in_program(table)) {
        const uint8_t count = ee_read(table);
        for (uint8_t i = 0; i < count; ++i) {
            const uint16_t entry = (uint16_t)(table + 1 + 5 * i);
            if (!in_program(entry) || (uint16_t)(entry + 4) >= AVR_PROGRAM_END) break;
            if (ee_read(entry) != cla) continue;
            *class_known = 1;
            if (ee_read((uint16_t)(entry + 1)) == ins) return (uint16_t)(entry + 2);
        }
    }
    const uint16_t entry = item(AVR_ITEM_DEFAULT_COMMAND);
    return in_program(entry) && (uint16_t)(entry + 2) < AVR_PROGRAM_END ? entry : 0;
}

/* The answer: the n data bytes in resp, then SW1 SW2 of the program. */
static void finish(uint16_t n)
{
    resp_len = n;
    resp[n] = RAM(AVR_SV_SW1);
    resp[n + 1] = RAM(AVR_SV_SW2);
}

/* The answer: n data bytes from the parameter area, then SW1 SW2 of the program. */
static void answer_with(uint16_t n)
{
    for (uint16_t i = 0; i < n; ++i) resp[i] = RAM(AVR_PROGRAM_RAM + i);
    finish(n);
}

static void status_only(uint16_t sw)
{
    RAM(AVR_SV_SW1) = (uint8_t)(sw >> 8);
    RAM(AVR_SV_SW2) = (uint8_t)sw;
    answer_with(0);
}

/* Four arguments, all in call-clobbered registers: the command's decoder reaches it by a jump. */
void program_command(uint8_t cla, uint8_t ins, uint8_t lc, const uint8_t* data)
{
    const uint8_t has_le = command_has_le;
    const uint16_t le = command_le;
    uint8_t class_known = 0;
    const uint16_t entry = find_command(cla, ins, &class_known);
    if (!entry) return status_only(class_known || cla == 0xC0 ? 0x6D00 : 0x6E00);

    /* The end of the P-code stack: the RAMDATA item, at least the minimum stack, at most the
       file information's FileError. */
    uint8_t ramdata = ee_read(AVR_EEPSYS + AVR_ITEM_RAMDATA);
    if (ramdata < AVR_PROGRAM_RAM + AVR_MIN_STACK || ramdata > AVR_SV_FILE_ERROR)
        ramdata = AVR_PROGRAM_RAM + AVR_MIN_STACK;
    stack_guard = (uint8_t)(ramdata + 1);

    parameter_byte = ee_read(entry);
    const uint8_t n = parameter_byte & 0x7F;
    const uint8_t room = (uint8_t)(stack_guard - (1 + AVR_PROGRAM_RAM + FRAME_LINK));
    const uint8_t string = parameter_byte & STRING_PARAMETER;
    /* the fixed bytes, and how many the command data may bring: a String's text may take the room */
    const uint8_t fixed = string ? (uint8_t)(n - 2) : n;
    if (n > room || (string && n < 2) || lc > (string ? room : n)) return status_only(0x6700);
    for (uint8_t i = 0; i < lc; ++i) RAM(AVR_PROGRAM_RAM + i) = data[i];
    for (uint8_t i = lc; i < fixed; ++i) RAM(AVR_PROGRAM_RAM + i) = 0;
    /* (the command buffer's tail is the heaps' work from here on) */
    WORK->lc = lc;
    WORK->has_le = has_le;
    RAM(AVR_SV_RESPONSE_LENGTH) = has_le ? n : 0;
    RAM(AVR_SV_LE) = has_le ? (uint8_t)le : 0;
    RAM(AVR_SV_PCODE_ERROR) = 0;
    RAM(AVR_SV_SW1) = 0x90;
    RAM(AVR_SV_SW2) = 0x00;

    /* The first program command after reset runs the RAM start-up code and the main program. */
    if (!(run_flags & AVR_RUN_READY)) {
        run_flags |= AVR_RUN_READY;
        /* (a String's text beyond the n bytes, up to the whole room: the start-up runs above it) */
        run_base = lc > n ? lc : n;
        uint16_t code = item(AVR_ITEM_RAM_STARTUP);
        if (in_program(code) && !run(code)) return answer_with(0);
        code = item(AVR_ITEM_MAIN);
        if (in_program(code) && !run(code)) return answer_with(0);
    }
    run_base = n;
    if (string && !guard(TASK_STRING_IN)) {
        error_status();
        return answer_with(0);
    }

    run_flags |= AVR_RUN_COMMAND;
    const uint8_t done = run(ee_word((uint16_t)(entry + 1)));
    run_flags &= (uint8_t)~AVR_RUN_COMMAND;
    if (!done) return answer_with(0);
    uint16_t length = RAM(AVR_SV_RESPONSE_LENGTH);
    if (length > 0x100 - AVR_PROGRAM_RAM) length = 0x100 - AVR_PROGRAM_RAM;
    if (string) {
        WORK->answer_length = length;
        if (!guard(TASK_STRING_OUT)) {
            error_status();
            return answer_with(0);
        }
        length = WORK->answer_length;
    } else {
        for (uint16_t i = 0; i < length; ++i) resp[i] = RAM(AVR_PROGRAM_RAM + i);
    }
    /* A command that answers 6D00 (the default command that the compiler gives a program that
       declares none) is one the card does not know: 6E00 for an unknown class. */
    if (RAM(AVR_SV_SW1) == 0x6D && RAM(AVR_SV_SW2) == 0)
        return status_only(class_known || cla == 0xC0 ? 0x6D00 : 0x6E00);
    if (has_le && le < length) length = le;
    finish(length);
}
