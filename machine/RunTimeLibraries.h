// The terminal calls and libraries that the terminal machine serves itself: the card time-out,
// the terminal rows of SYSTEM (certificates and DES blocks, keys, the card-reader calls on the
// reader of ComPort, EEPROM write-back, key files, the encryption and overflow switches, the time
// of day, random seeds, the PC/SC reader list, the shift operators) and the MISC and MATH
// libraries. Host programs register them once at start-up, before a machine runs.
#pragma once

#include <cstdint>

namespace machine {

class TerminalMachine;

// The terminal rows of SYSTEM served here (not the screen, drive, file and log rows).
void RegisterTerminalCalls();
// Library 0xC0 (MISC) and 0xC1 (MATH).
void RegisterMiscMathLibraries();
// Library 0xC9 (COMPONENT): the component and load-sequence commands of multi-application cards.
void RegisterComponentLibrary();

// LibError codes of the two libraries.
enum MiscMathError : uint16_t {
    leCommandTooLong = 0x4001,     // the command could not be started: argument list too long
    leCommandNotFound = 0x4002,
    leNotExecutable = 0x4003,
    leCommandNoMemory = 0x4004,
    leCommandFailed = 0x4005,
    leBadArgument = 0x4006,
    leMathDomain = 0x4101,
    leMathSingularity = 0x4102,
    leMathOverflow = 0x4103,       // also a result too large for a Single
    leMathUnderflow = 0x4104,
    leMathPrecision = 0x4105,      // total or partial loss of precision
};

// The LibError code of COMPONENT for a command's status word: 69C0-69FE become 49C0-49FE,
// the key and algorithm errors their own codes, everything else 49FE.
uint16_t ComponentErrorCode(int32_t status);

void MiscLibrary(TerminalMachine& machine, uint8_t subCode);
void MathLibrary(TerminalMachine& machine, uint8_t subCode);

}  // namespace machine
