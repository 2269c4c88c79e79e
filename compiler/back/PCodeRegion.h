// The P-code regions (the PCODE region and the code blocks of a card program), the emitter helpers
// that every code generator uses, and the listing of P-code.
#pragma once

#include "compiler/back/Region.h"
#include "pcode/PCode.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace compiler {

class PCodeRegion : public Region {
public:
    using Region::Region;

    // The next P-code region of the chain: PCODE, then each code block (newest declared first),
    // null after the last.
    virtual PCodeRegion* NextCodeRegion() const { return nextCodeRegion; }

    // ---- Emitters (all write at the write position) ----
    void Emit(pcode::Opcode opcode) { PutByte(static_cast<uint8_t>(opcode)); }
    void Emit(pcode::Opcode opcode, uint8_t operand);
    // An opcode followed by a big-endian word operand.
    void EmitWord(pcode::Opcode opcode, uint16_t operand);
    // An opcode whose operand (of `width` bytes, 1 or 2) holds `offset` and carries a fix-up of
    // `kind` to `target`: placement adds the target's address.
    void EmitReference(pcode::Opcode opcode, FixupKind kind, Label& target, uint16_t offset);
    // JUMPB to the label.
    void GenerateJump(Label& label);
    // A conditional or unconditional one-byte jump to the label.
    void GenerateJump(pcode::Opcode jump, Label& label);
    // A jump fix-up for the label at the write position and a zero displacement byte.
    void PutJumpTarget(Label& label);
    // Moves the stack pointer by n bytes in steps that ADDSP's signed byte can carry.
    void GenerateAdjustStack(int n);
    // Pushes the address `offset` bytes below the stack pointer.
    void GenerateStackAddress(uint16_t offset);
    // Pushes a 16-bit pattern (0-65535) in the shortest of PUCWB, PUCWC and PUCWW.
    void GenerateWordConstant(uint16_t value);

    // ---- Listing ----
    // Lists the code of the given source line and advances the line cursor.
    void ListCodeUpTo(uint32_t fileIndex, uint32_t line, FILE* out);
    // The length of the instruction at a position; a length that cannot be told is an internal
    // error.
    uint32_t InstructionLengthAt(uint32_t position) const;

    PCodeRegion* nextCodeRegion = nullptr;
};

// Writes one instruction of a region to the listing and advances the position past it.
void ListInstruction(const PCodeRegion& region, FILE* out, uint32_t& position);
// The listing text of the instruction at a position, and its length.
std::string InstructionListingText(const PCodeRegion& region, uint32_t position, uint32_t& length);

// A code block of a card program: an EEPROM region named after the block, with its start label
// and its descriptor variable.
class CodeBlockRegion : public PCodeRegion {
public:
    CodeBlockRegion(Compilation& c, std::string name) : PCodeRegion(c, std::move(name), regionEeprom) {}
    Label* startLabel = nullptr;
    Label* variable = nullptr;
};

}  // namespace compiler
