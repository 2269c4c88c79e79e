// Runs the card operating-system image on the independent s51 simulator, with the test
// stand-ins for the chip ROM routines (s51stub.S), a script of terminal bytes and an EEPROM
// image, and reads back what the card sent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Exchanges.h"


struct S51Run {
    int status = -1;             // 1 script done, 2 refused EEPROM write, else not finished
    std::vector<Bytes> answers;  // [0] the ATR, [k] the answer to command k
    Bytes eeprom;                // chip memory 0x8000-0x9FFF after the run
    int stackDepth = 0;          // deepest hardware-stack use seen (with the stand-ins)
};

// The EEPROM of the chip of Ambrel minor version `variant` as the simulated card has it:
// erased, the identification and version blocks, the card in state LOAD.
std::map<uint32_t, uint8_t> AmbrelEeprom(uint8_t variant);

// Runs the commands (each handed over whole, as the in-process reader does) on the image of the
// minor version (A for 1, 2 and 31, else B). The stand-ins give every variant the EEPROM of the
// SLE44C80S (up to 0x9FFF).
S51Run RunOnS51(const std::map<uint32_t, uint8_t>& eeprom, const std::vector<Bytes>& commands,
                uint8_t variant = 3);
// The same on the image in the Intel HEX file given (its reset code at the ROM start).
S51Run RunImageOnS51(const std::string& imageIhx, const std::map<uint32_t, uint8_t>& eeprom,
                     const std::vector<Bytes>& commands);

// Runs the commands (the first of each pair) on the image from reset, each in one T=1 block with
// its answer in one block (the send sequence numbers of both sides counting from 0), and checks
// each answer (the second of the pair).
S51Run ExpectT1AnswersOnS51(const std::string& imageIhx, const std::map<uint32_t, uint8_t>& eeprom,
                            const std::vector<std::pair<Bytes, Bytes>>& exchange);

// Runs code on s51 from address 0 until it reaches `stopAt`: the Intel HEX files and the code
// blocks (address, bytes) loaded into code memory, internal RAM cleared first (MOVX below 0x100
// reaches it, as on the chips). Returns internal RAM 0x00-0xFF after the run, or nothing when s51
// failed or never stopped there.
Bytes RunCodeOnS51(const std::vector<std::string>& hexFiles, const std::map<uint32_t, Bytes>& code,
                   uint32_t stopAt);

// The address of a symbol in a link map of the assembler (a test failure and 0 when the map
// does not name it).
uint32_t MapSymbol(const std::string& mapPath, const std::string& name);
