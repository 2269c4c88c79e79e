// The structures that a program's data regions hold in the formats the card operating system and
// the terminal run time read: data-block headers and heaps, the open-file table, the command and
// key tables of card programs, and the code that works around defects of some card ROMs.
#pragma once

#include "compiler/back/Region.h"

#include <cstdint>
#include <string>
#include <vector>

namespace compiler {

class Compilation;
class PCodeRegion;

// ---- Data-block headers ------------------------------------------------------------------------
// With flagged headers: a flag byte (0x80 free, 0x00 used) and the length as a big-endian word;
// otherwise one big-endian word, the length with bit 15 set for a free block.
void PutDataHeader(Compilation& c, Region& region, uint16_t length, bool free);
uint16_t DataHeaderSize(const Compilation& c);
// The largest length a header can carry.
uint32_t DataLengthLimit(const Compilation& c);

// ---- Heaps ---------------------------------------------------------------------------------------
// The EEPROM heap of a card program while the finisher takes blocks from it: the heap's region
// and the position and size of its one free block (region-relative, header not counted).
struct EepromHeap {
    explicit EepromHeap(Region& region) : region(region) {}
    Region& region;
    uint16_t freeStart = 0;  // the free block's header
    uint32_t freeSize = 0;
};

// Closes the heap against the top address: a free block over the spare bytes and the end marker;
// message 370 when the heap does not fit.
void FinishEepromHeap(Compilation& c, EepromHeap& heap, uint16_t top);
// Places the region as a used block at the top of the heap's free block; message 370 when it
// does not fit.
void AllocateHeapBlock(Compilation& c, EepromHeap& heap, Region& region);
// Pads the region so that AllocateHeapBlock places it at `address`.
void AllocateHeapBlockEndingAt(Compilation& c, EepromHeap& heap, Region& region, uint16_t address);
// Closes the RAM heap against the top address with a free block; message 368 when it does not fit.
void FinishRamHeap(Compilation& c, Region& ramHeap, uint16_t top);
// The open-file table: zero bytes for `files` slots, placed to end at the top of RAM.
void PlaceFileTable(Compilation& c, Region& fileInfo, int files);

// ---- ROM workarounds -----------------------------------------------------------------------------
// Whether ABSW and ABSL need a following negation: by the pragmas (1 always, 2 never), else by
// the ROM version text.
bool NeedsAbsWorkaround(int forced, const std::string& romVersion);
void EmitAbsWorkaroundCode(PCodeRegion& code, pcode::Opcode opcode);

// ---- Key data ------------------------------------------------------------------------------------
// A comma-separated list of byte and string constants.
std::vector<uint8_t> ParseKeyBytes(Compilation& c);

}  // namespace compiler
