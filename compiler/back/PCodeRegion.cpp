/*
 * Encodes P-code instructions into a region and turns finished code back into listing text. The
 * emitters write at the region's write position; an operand that depends on a label gets a
 * placeholder and a fix-up, which is completed when the region is placed and resolved. Listing by
 * source line needs the sorted lists: it moves the line cursor forward through the line records
 * and decodes one instruction at a time from each record's position to the next.
 */
#include "compiler/back/PCodeRegion.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Compilation.h"
#include "pcode/SystemCallTable.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace compiler {

using pcode::Opcode;

// ---- Emitters ----------------------------------------------------------------------------------

void PCodeRegion::Emit(Opcode opcode, uint8_t operand)
{
    const uint8_t instruction[2] = {static_cast<uint8_t>(opcode), operand};
    PutBytes(instruction, 2);
}

void PCodeRegion::EmitWord(Opcode opcode, uint16_t operand)
{
    const uint8_t instruction[3] = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(operand >> 8),
                                    static_cast<uint8_t>(operand)};
    PutBytes(instruction, 3);
}

void PCodeRegion::EmitReference(Opcode opcode, FixupKind fixupKind, Label& target, uint16_t offset)
{
    // The opcode goes out first because AddFixup takes the current write position, which must be
    // that of the operand.
    Emit(opcode);
    AddFixup(target, fixupKind);
    if (fixupKind == fixWord) {
        PutWord(offset);
    } else {
        if (offset > 0xFF && offset < 0xFF80)  // a byte operand holds 0-255 or a negative offset
            Fault(__LINE__);
        PutByte(static_cast<uint8_t>(offset));
    }
}

void PCodeRegion::GenerateJump(Label& label)
{
    GenerateJump(Opcode::JUMPB, label);
}

void PCodeRegion::GenerateJump(Opcode jump, Label& label)
{
    Emit(jump);
    PutJumpTarget(label);
}

void PCodeRegion::PutJumpTarget(Label& label)
{
    // The zero is an addend: ResolveJumps reads this byte as a signed number, adds it to the
    // distance and stores the sum in its place.
    AddFixup(label, fixJump);
    PutByte(0);
}

void PCodeRegion::GenerateAdjustStack(int n)
{
    if (n == 0)
        return;
    // A large move is split: 300 becomes 127, 127 and 46, and -300 becomes -128, -128 and -44.
    // Neither loop can leave zero behind, so the last ADDSP always has something to move.
    while (n < -128) {
        Emit(Opcode::ADDSP, static_cast<uint8_t>(-128));
        n += 128;
    }
    while (n >= 128) {
        Emit(Opcode::ADDSP, 127);
        n -= 127;
    }
    Emit(Opcode::ADDSP, static_cast<uint8_t>(n));
}

void PCodeRegion::GenerateStackAddress(uint16_t offset)
{
    if (offset < 256) {
        Emit(Opcode::PUSAB, static_cast<uint8_t>(offset));
        return;
    }
    // Beyond the reach of a byte operand the rest is subtracted at run time: 300 becomes PUSAB
    // 255, the constant 45 and SUBW.
    Emit(Opcode::PUSAB, 0xFF);
    GenerateWordConstant(static_cast<uint16_t>(offset - 255));
    Emit(Opcode::SUBW);
}

void PCodeRegion::GenerateWordConstant(uint16_t value)
{
    // 127 and 255 are the last values of the two-byte forms, so 200 takes two bytes and 256 takes
    // three.
    if (value <= 127)
        Emit(Opcode::PUCWB, static_cast<uint8_t>(value));
    else if (value <= 255)
        Emit(Opcode::PUCWC, static_cast<uint8_t>(value));
    else
        EmitWord(Opcode::PUCWW, value);
}

// ---- Listing -----------------------------------------------------------------------------------

uint32_t PCodeRegion::InstructionLengthAt(uint32_t position) const
{
    const pcode::InstructionSet& set = c_.backEnd.Instructions();
    uint32_t length = pcode::InstructionLength(bytes, position, set, pcode::SystemCallTable);
    if (length == 0)
        ReportFatalError(c_, 409, "Pcode", __LINE__);
    return length;
}

std::string InstructionListingText(const PCodeRegion& region, uint32_t position, uint32_t& length)
{
    length = region.InstructionLengthAt(position);
    // The length comes from decoding, so an instruction cut off by the end of the region must be
    // caught before the span below is made over its bytes.
    if (position + length > region.bytes.size())
        ReportFatalError(region.compilation(), 409, "Pcode", __LINE__);
    const uint16_t address = static_cast<uint16_t>(region.start + position);

    std::vector<std::string_view> names;
    for (const Link* item = region.labels; item; item = item->next) {
        const auto* label = static_cast<const Label*>(item);
        if (label->address == address)
            names.push_back(label->name);
    }
    // The lists run newest first until sorted; labels print in the order they were defined.
    if (!region.sorted)
        std::reverse(names.begin(), names.end());

    pcode::ListingFixup listed;
    bool haveFixup = false;
    for (const Link* item = region.fixups; item && !haveFixup; item = item->next) {
        const auto* fixup = static_cast<const Fixup*>(item);
        const uint32_t at = region.FixupOffset(*fixup);
        // Kinds above fixFrameShort have no label to name. The first match in list order is the
        // one shown.
        if (fixup->kind <= fixFrameShort && at >= position && at < position + length) {
            listed.kind = fixup->kind;
            listed.label = fixup->target->name;
            listed.labelValue = fixup->target->address;
            haveFixup = true;
        }
    }

    pcode::ListedInstruction instruction;
    instruction.regionName = region.name;
    instruction.address = address;
    instruction.bytes = std::span<const uint8_t>(region.bytes.data() + position, length);
    instruction.labels = names;
    instruction.fixup = haveFixup ? &listed : nullptr;
    return pcode::ListingText(region.compilation().backEnd.Instructions(), pcode::SystemCallTable,
                              instruction);
}

void ListInstruction(const PCodeRegion& region, FILE* out, uint32_t& position)
{
    uint32_t length = 0;
    std::string text = InstructionListingText(region, position, length);
    if (out)
        fputs(text.c_str(), out);
    position += length;
}

void PCodeRegion::ListCodeUpTo(uint32_t fileIndex, uint32_t line, FILE* out)
{
    if (!sorted) {
        if (lineRecords)
            Fault(__LINE__);  // listed before the region was placed
        return;
    }
    // A record of another line stops the loop and stays at the cursor until its own line is asked
    // for, so lines must be asked for in the order of the records.
    while (lineCursor && lineCursor->fileIndex == fileIndex && lineCursor->line == line) {
        const LineRecord* record = lineCursor;
        lineCursor = static_cast<LineRecord*>(record->next);
        uint32_t position = static_cast<uint16_t>(record->position - start);
        const uint32_t end = lineCursor ? static_cast<uint16_t>(lineCursor->position - start) : Length();
        // The position advances even when there is no output file, so the loop ends either way.
        while (position < end && position < Length())
            ListInstruction(*this, out, position);
    }
}

}  // namespace compiler
