// Build-time checks and packaging of the card operating-system images: reading the SDCC linker's
// map and Intel HEX output, proving that the fixed addresses are in place and that no variable
// lies on a fixed location, then padding and scrambling the image for the simulated cards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cardos/CardOsLayout.h"

namespace cardos {

struct LinkArea {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    bool absolute = false;
    std::vector<std::string> symbols;  // global symbols listed under the area
};

struct LinkMap {
    std::vector<LinkArea> areas;
    std::map<std::string, uint32_t> symbols;  // every global symbol with its value
    std::vector<std::string> undefined;       // referenced but defined by no module
};

// Parses the text of an sdld map file. Lines that are not area or symbol lines are skipped.
LinkMap ParseLinkMap(const std::string& text);

// The internal RAM that an image shares with the card program and the card debugger: the P-code
// registers, the top of the hardware stack (which starts at CARDOS_HW_STACK_BOTTOM), the program's
// two bytes, its RAM from the P-code stack on (the stage buffer may lie inside its `stageRoom`
// bytes from `stageAt`), the system variables (symbol, address) and the variables that borrow the
// bytes of others in time (each argued where the layout is defined): a borrower is an alias
// (an absolute symbol, not a segment of its own), and each of its `size` bytes must lie in one of
// its owners. Two segments on one byte are always refused.
struct BorrowedBytes {
    const char* name;
    uint32_t size;
    std::vector<const char*> owners;
};
struct RamLayout {
    uint32_t regPc;
    uint32_t regFp;
    uint32_t regSp;
    uint32_t hwStackTop;
    uint32_t programByte1;
    uint32_t programByte2;
    uint32_t programRam;
    uint32_t stageAt;
    uint32_t stageRoom;
    std::vector<std::pair<const char*, uint32_t>> systemVariables;
    std::vector<BorrowedBytes> borrowed = {};
};
const RamLayout& AmbrelRamLayout();
const RamLayout& LumetRamLayout();

// The fixed facts of one image that its link must keep: its length from CARDOS_ROM_START, the
// anchors of the P-code fetch and the input flush, the bases of the ROM P-code and of the code
// behind the last patched byte, and the ROM bytes the chip configuration patches (no code may lie
// on them).
// A code area and the addresses it must keep to: from `from` up to below `to`.
struct CodeWindow {
    const char* area;
    uint32_t from;
    uint32_t to;
};
struct ImageLayout {
    const char* name;  // "A", "B", "C"
    uint32_t length;
    uint32_t fetchLow;  // handlers in front of the fetch (FETCHLOW), or the fetch itself
    uint32_t fetch;
    uint32_t flush;
    uint32_t romPcode;
    uint32_t highCode;
    std::vector<uint32_t> patched;
    uint32_t romStart;  // the reset address, where the image starts
    // The code areas with their windows, when they are not the ones the anchors above give
    // (image C: its patched bytes cut the ROM into windows of their own).
    std::vector<CodeWindow> windows;
    const RamLayout* ram = nullptr;  // none: the Ambrel images' RAM
};
const ImageLayout& ImageALayout();
const ImageLayout& ImageBLayout();
const ImageLayout& ImageCLayout();
const ImageLayout& LumetLayout();
// The image's RAM layout, and the bytes of its hardware stack.
const RamLayout& RamOf(const ImageLayout& image);
int HardwareStackRoom(const ImageLayout& image);

// Checks the link map of an image; returns one text per problem (empty when all is in place).
std::vector<std::string> CheckLinkMap(const LinkMap& map, const ImageLayout& image);
inline std::vector<std::string> CheckImageBLinkMap(const LinkMap& map)
{
    return CheckLinkMap(map, ImageBLayout());
}

// Each code area of image B with its bytes and its window: from its anchor to the next anchor
// or the first patched ROM byte after it, whichever comes first.
struct AreaBudget {
    std::string area;
    uint32_t used = 0;
    uint32_t window = 0;
};
std::vector<AreaBudget> AreaBudgets(const LinkMap& map, const ImageLayout& image);
inline std::vector<AreaBudget> ImageBAreaBudgets(const LinkMap& map)
{
    return AreaBudgets(map, ImageBLayout());
}

// Checks the assembly that SDCC generated for one C module: every variable of the operating
// system is placed by hand, so the compiler must reserve no storage of its own (spilled locals,
// parameters, bits). Returns one text per reservation.
std::vector<std::string> CheckCompilerAllocations(const std::string& asmText,
                                                  const std::string& module);

// Deepest hardware-stack use, in bytes, of `entry` and everything it calls, from the assembly of
// all modules: each LCALL/ACALL adds its 2-byte return address to the callee's own use, each
// PUSH one byte until its POP; a jump to another routine hands the stack over unchanged. The
// chip ROM routines (addresses) use only their return address. Throws std::runtime_error for a
// routine that is called but not found, or for recursion.
int StackDepth(const std::vector<std::string>& asmTexts, const std::string& entry);

// Reads Intel HEX text into (address, byte) pairs; throws std::runtime_error on a malformed
// record (bad hex digit, length or check sum, a record past 64 KB) and on text that ends without
// an end-of-file record.
std::vector<std::pair<uint32_t, uint8_t>> ReadIntelHex(const std::string& text);

// The anchors of image B (reset, P-code fetch, input flush) that the HEX bytes do not cover,
// one text each: an image without them is no operating system (an empty or foreign HEX file
// would otherwise become an image of fill bytes).
std::vector<std::string> MissingAnchors(const std::vector<std::pair<uint32_t, uint8_t>>& bytes,
                                        const ImageLayout& image);
inline std::vector<std::string> MissingImageBAnchors(const std::vector<std::pair<uint32_t, uint8_t>>& bytes)
{
    return MissingAnchors(bytes, ImageBLayout());
}

// How much of the ROM from `start` the HEX bytes take: the number of distinct bytes they give,
// and the offset one past the highest of them.
struct RomUse {
    size_t used = 0;
    size_t end = 0;
};
RomUse MeasureRomUse(const std::vector<std::pair<uint32_t, uint8_t>>& bytes, uint32_t start);

// The ROM image of `length` bytes from `start`: the HEX bytes, gaps filled with the erased
// value. Throws std::runtime_error for a byte outside the image.
std::vector<uint8_t> BuildRomImage(const std::vector<std::pair<uint32_t, uint8_t>>& bytes,
                                   uint32_t start, uint32_t length);

// The code block of the text of Singles from the HEX bytes of its own link: a big-endian header of
// the check value (the kit's CRC-16 of the code) and the code's length, then the code. Throws
// std::runtime_error unless the bytes run without a gap from `start` (the image's
// CARDOS_B_FLOAT_TEXT_CODE or CARDOS_A_FLOAT_TEXT_CODE).
std::vector<uint8_t> FloatTextBlock(const std::vector<std::pair<uint32_t, uint8_t>>& bytes,
                                    uint32_t start = CARDOS_B_FLOAT_TEXT_CODE);
// The header's four bytes as the defines that the ROM gate checks them against.
std::string FloatTextCheckHeader(const std::vector<uint8_t>& block);

// XORs the image with the stream of the stored-image scheme (state := multiplier * state
// mod 65537, low byte of the state); the same call scrambles and unscrambles.
void ScrambleImage(uint16_t seed, uint16_t multiplier, std::vector<uint8_t>& bytes);

// C++ source that defines each named array with its bytes.
std::string ImageSource(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& arrays);
std::string ArraySource(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace cardos
