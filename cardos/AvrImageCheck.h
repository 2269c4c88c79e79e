// The build check of our card operating system on the AT90SC3232C (cardos/avr/): the link as
// avr-nm, avr-objdump and the Intel HEX file show it, held against what the chip and the Sorvik
// edition require.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cardos {

struct AvrLink {
    std::map<uint32_t, uint8_t> code;           // code-space bytes of the Intel HEX file
    std::map<std::string, uint32_t> symbols;     // avr-nm: name -> value
    std::map<std::string, char> kinds;           // avr-nm: name -> symbol type letter
    std::string disassembly;                     // avr-objdump -d
    std::map<std::string, uint32_t> frames;      // avr-gcc -fstack-usage: function -> frame bytes
};

// "VALUE TYPE NAME" lines of avr-nm. Throws std::runtime_error on another line.
void ParseAvrNm(const std::string& text, AvrLink& link);

// "file:line:column:function<TAB>bytes<TAB>kind" lines of avr-gcc's .su files.
void ParseAvrStackUsage(const std::string& text, AvrLink& link);

// The deepest hardware stack from the command loop (os_main, entered by a jump): each function's
// frame (for assembly without a stack-usage record, a byte per PUSH), 2 bytes per call, 2 more where the programming wait calls the entry word. Empty
// `problem` unless a call is indirect or recursive.
uint32_t AvrStackDepth(const AvrLink& link, std::string& problem);

// Every problem of the link: the boot stub and the entry words out of place, a table routine
// missing or outside the operating system's EEPROM code, an instruction the chip does not have,
// initialised data, code past its room, variables that leave the hardware stack too little.
std::vector<std::string> CheckAvrLink(const AvrLink& link);

// The budget lines the build prints.
std::vector<std::string> AvrBudget(const AvrLink& link);

// The symbol list for the configuration writer ("NAME 0xVALUE" per table symbol).
std::string AvrSymbolList(const AvrLink& link);

}  // namespace cardos
