// An assembler for the older instruction set: turns a small source text into the resources of a
// program image (VERS, VMTP, CODE, DATA, EEPR and, when libraries are named, LIBR). The build
// uses it for the program that wistrel carries, the tests for their fixture images.
//
// Source lines: "label:", an instruction or a directive, "; comment". Numbers are decimal,
// 0x hexadecimal or 'c'; names of labels and .equ constants may be added and subtracted.
//   .vers a, b, c, d          image format version a.b, lowest runner version c.d (3, 20, 3, 21)
//   .ram base, length         the DATA area; .eeprom base, length the EEPR area
//   .ramheap start, end       the RAM heap (system words 0 and 2, one free block)
//   .eepromheap start         the EEPROM heap up to the area's end (system word 4, one free block)
//   .equ name, value          a constant
//   .start label              the first instruction (default: code address 0)
//   .seg address              data that follows goes to memory from that address
//   .byte/.word/.long/.single values ("text" in .byte gives its characters), .space n
//   .code                     instructions that follow go to the code
//   .library "name", v1, v2, major, minor, first, last   a LIBR record; .entry number, address
// Instructions are the table's mnemonics with their operands; SYSTEM takes the call number (and
// the mode or lock byte of calls 0x88, 0x89, 0xA7), RDATA an address and bytes, FDATA a frame
// offset and bytes, XMIT the case and the block size. The one-byte frame forms are SPUSHW,
// SPUSHL, SPOPW and SPOPL with the frame offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Resources.h"

namespace oldrunner {

struct AssemblyResult {
    bool ok = false;
    std::string error;  // "line N: message" when not ok
    std::vector<platform::ResourceItem> resources;
};

AssemblyResult Assemble(std::string_view source);

// The resource tree of an image (the payload that an executable carries).
std::vector<uint8_t> BuildImagePayload(const std::vector<platform::ResourceItem>& resources);

}  // namespace oldrunner
