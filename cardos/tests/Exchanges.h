// Terminal blocks and the answers the card operating system owes them, shared by the runs on
// the s51 simulator and on the kit's own chip model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Text(const char* s);

// What the exchanges depend on per Ambrel minor version: image A serves 1, 2 and 31, image B 3 to
// 6, image C 7 to 9 (the Philips chips); the chip's last EEPROM byte; the first byte behind the
// program area (the compiler's EEPROM end + 1); the state byte; the GET STATE text.
// kImageT is no Ambrel minor version: it names the Sorvik card on the Theseus Gold 48 with image T
// (its version block says VQ5.1; EEPROM 0x8000-0xBFFF as the card sees it, no tail block).
constexpr uint8_t kImageT = 51;
// kImageP names the Sorvik card on the P5CC072 with image P: the card sees the same EEPROM
// layout as on image T, and the version block of its configuration Sor/VQ313.VQF (VQ3.1).
constexpr uint8_t kImageP = 52;
// kImageAvr names the Sorvik card VQ3.14 on the AT90SC3232C with our AVR operating system
// (cardos/avr/: version 3.14; program area 0x8020 up to AVR_PROGRAM_END - 1; EEPROM up to 0x9FFF as the card sees it).
constexpr uint8_t kImageAvr = 53;
bool IsImageA(uint8_t variant);
bool IsImageC(uint8_t variant);
bool IsImageT(uint8_t variant);
bool IsImageP(uint8_t variant);
// Images T and P: the Sorvik cards of our own configuration files.
bool IsSorvik(uint8_t variant);
uint32_t EepromLast(uint8_t variant);
uint32_t ProgramEnd(uint8_t variant);
// Images A and T keep the state as a number (0xFF erased, then the state less 1) in their
// state byte; images B and C 0xF0 for LOAD and TEST, 0x00 for RUN, with the number in the low
// bits of the algorithm byte.
bool KeepsStateNumber(uint8_t variant);
// The bits of the byte at 0x8170 that SET STATE keeps: the algorithm byte but for its state bits
// (the low two on images B and C; those and bit 7 on image T, as the Sorvik edition of machine
// type 3 sets them); all on image A, whose algorithm byte lies elsewhere.
uint8_t KeptAlgorithmBits(uint8_t variant);
uint32_t StateByte(uint8_t variant);
std::string VersionText(uint8_t variant);

// EEPROM bytes that give a card program's ATR (from TS, without check byte): the system area
// item (offset 0x0C, on image A 0x04) names a length byte at 0x8200 followed by the bytes.
std::map<uint32_t, uint8_t> ProgramAtrEeprom(const Bytes& atr, uint8_t variant = 3);

// Program ATRs (from TS, without check byte) and what the card sends for them: the ATR with its
// check byte when a TD names T=1 and the interface bytes fit its length exactly; otherwise
// (`expected` empty) the card's default ATR.
struct ProgramAtrCase {
    const char* what;
    Bytes atr;
    Bytes expected;
};
std::vector<ProgramAtrCase> ProgramAtrCases();

// A T=1 block with NAD 0 and its LRC.
Bytes Block(uint8_t pcb, const Bytes& info = {});

// n bytes i * step + first (modulo 256), i from 0.
Bytes Pattern(size_t n, int step, int first);
// Sets the EEPROM bytes from the address on.
void Put(std::map<uint32_t, uint8_t>& eeprom, uint32_t address, const Bytes& bytes);

// The model's default ATR: TB1 0, TC1 255, TD1 T=1, TD2 T=1 with TB3, the historical bytes,
// the check byte.
Bytes DefaultAtr(uint8_t tb3, const char* history);
// The default ATR of the minor version (the compiler's machine table): BWI 7 on all but 3 and 5.
Bytes DefaultAtrOf(uint8_t variant);
// The Lumet model's default ATR: TB1 0, TC1 255, TD1 T=1, TD2 T=1 with IFSC 80 in TA3, BWI 4
// and CWI 5 in TB3, the historical bytes "Selvandor VQ1.1", the check byte.
Bytes LumetDefaultAtr();

// On a card of the minor version in state LOAD: GET STATE, SET STATE 3 (RUN), GET STATE, a
// 250-byte ECHO chained in both directions with a bad-LRC block and a resend each way, unknown
// instruction and class, a refused state and a wrong length. Pairs of (terminal block, answer).
std::vector<std::pair<Bytes, Bytes>> StateEchoExchange(uint8_t variant = 3);

// On a card of the minor version in state LOAD: EEPROM size, a write, read and both checksums of
// "123456789" at 0x8180, a clear of two of its bytes, a write into the command buffer, then
// RUN and the refusals that follow. Pairs of (terminal block, answer).
std::vector<std::pair<Bytes, Bytes>> EepromExchange(uint8_t variant = 3);
