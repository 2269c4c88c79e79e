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
};

// "VALUE TYPE NAME" lines of avr-nm. Throws std::runtime_error on another line.
void ParseAvrNm(const std::string& text, AvrLink& link);

// Every problem of the link: the boot stub and the entry words out of place, a table routine
// missing or outside the operating system's EEPROM code, an instruction the chip does not have,
// initialised data, code or variables past their room.
std::vector<std::string> CheckAvrLink(const AvrLink& link);

// The budget lines the build prints.
std::vector<std::string> AvrBudget(const AvrLink& link);

// The symbol list for the configuration writer ("NAME 0xVALUE" per table symbol).
std::string AvrSymbolList(const AvrLink& link);

}  // namespace cardos
