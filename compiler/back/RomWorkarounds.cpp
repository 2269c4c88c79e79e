// Code that works around defects of particular card operating-system ROMs: the Lumet edition
// compares Integers without regard to their sign and needs a built-in command that sets its stack
// size; some ROM revisions of other editions negate the result of ABS.
#include "compiler/back/BackEnd.h"
#include "compiler/back/EepromData.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"

#include <algorithm>

namespace compiler {

using pcode::Opcode;

namespace {

// The Long in EEPDATA that holds the sign bits of two Integers, made on first use.
VariableSymbol& SignBitsConstant(Compilation& c)
{
    BackEnd& backEnd = c.backEnd;
    if (backEnd.signBitsConstant)
        return *backEnd.signBitsConstant;
    auto* variable = c.symbols.arena.Make<VariableSymbol>();
    variable->Init(c, scEeprom, nullptr);
    variable->name = "Const80008000";
    variable->type = GetScalarType(c, dkLong);
    Region& data = backEnd.StaticRegion("EEPDATA");
    data.writePosition = data.Length();
    data.AddLineRecord();
    data.DefineLabel(*variable);
    static constexpr uint8_t kSignBits[] = {0x80, 0x00, 0x80, 0x00};
    data.PutBytes(kSignBits, sizeof kSignBits);
    backEnd.signBitsConstant = variable;
    return *variable;
}

}  // namespace

// Both Integers below the top get their sign bits inverted, so that the ROM's unsigned comparison
// orders them as signed values.
void EmitCompareWorkaround(Compilation& c, PCodeRegion& region)
{
    region.EmitReference(Opcode::PUELW, fixWord, SignBitsConstant(c), 0);
    region.Emit(Opcode::XORL);
}

// The ordered jumps of the Lumet ROM compare unsigned, but its LOOP compares the counter with the
// limit as signed Integers itself: a counted loop with a variable step needs no sequence.
void EmitAbsBugWorkaround(Compilation&, PCodeRegion&) {}

// The Lumet ROM takes its stack size from a built-in command (class 0xC0, instruction 0x18) that
// the program supplies, unless the program defines that command itself.
void AddBuiltInCommand(Compilation& c, PCodeRegion& region, uint16_t stackSize)
{
    Region& table = c.backEnd.StaticRegion("CMDTAB");
    // Lumet's entries have no flags byte: CLA, INS, parameter byte, address.
    constexpr size_t kEntrySize = 5;
    for (size_t entry = 1; entry + 1 < table.bytes.size(); entry += kEntrySize) {
        if (table.bytes[entry] == 0xC0 && table.bytes[entry + 1] == 0x18)
            return;
    }
    if (!table.bytes.empty() && table.bytes[0] == 255)
        ReportFatalError(c, 210);
    const auto m = static_cast<uint8_t>(std::min<uint16_t>(stackSize, 131));

    Label& entry = *c.symbols.arena.Make<Label>(lkLabel);
    region.writePosition = region.Length();
    region.DefineLabel(entry);
    region.Emit(Opcode::ENTER, 0);
    region.Emit(Opcode::PUCCB, 0x21);
    region.Emit(Opcode::POFCB, static_cast<uint8_t>(3 - m));
    region.Emit(Opcode::PUCCB, 1);
    region.Emit(Opcode::PORCB, 0x43);
    region.Emit(Opcode::EXIT);

    table.writePosition = table.Length();
    if (table.Length() == 0)
        table.PutByte(0);
    table.PutByte(0xC0);
    table.PutByte(0x18);
    table.PutByte(static_cast<uint8_t>(m - 5));
    table.AddFixup(entry, fixWord);
    table.PutWord(0);
    ++table.bytes[0];
}

// The pragmas decide when given; otherwise the card's operating-system version text.
bool NeedsAbsWorkaround(Compilation& c)
{
    return NeedsAbsWorkaround(c.options.absWorkaround, std::string(c.machine.name));
}

}  // namespace compiler
