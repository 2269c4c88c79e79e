// The card's command table: a count byte, then per Command its CLA, INS, a flags byte on models
// that carry one, its parameter byte and the 16-bit address of its code. The default command has
// no entry there: it is the labelled "$DefaultCommand" record in EEPDATA.
#include "compiler/back/BackEnd.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Procedures.h"

namespace compiler {

namespace {

// Models whose generated default command carries a leading byte also keep a flags byte per entry.
bool HasFlagsByte(const Compilation& c)
{
    return c.machine.defaultCommandByte != 0;
}

uint8_t ParameterByte(const Compilation& c, const Command& command)
{
    unsigned value = command.paramSize;
    const unsigned further = command.maxStringParam;
    if (further != 0)
        value += c.machine.type == mtLumet ? further - 2 : 128;
    return static_cast<uint8_t>(value);
}

uint8_t FlagsByte(const Command& command, uint8_t parameterByte)
{
    if (parameterByte == 0)
        return 0;
    const bool lc = command.lc != kNotGiven && command.lc != 0;
    uint8_t flags = command.le == kLeDisabled ? (lc ? 1 : 0) : (lc ? 3 : 2);
    if (command.enableAck)
        flags |= 4;
    if (command.inputLe)
        flags |= 8;
    return flags;
}

void PutEntryTail(Compilation& c, Region& region, Command& command)
{
    const uint8_t parameterByte = ParameterByte(c, command);
    if (HasFlagsByte(c))
        region.PutByte(FlagsByte(command, parameterByte));
    region.PutByte(parameterByte);
    region.AddFixup(command, fixWord);
    region.PutWord(0);
}

}  // namespace

void GenerateCommandEntry(Compilation& c, Region& commandTable, Command& command)
{
    if (command.isDefault) {
        Region& data = c.backEnd.StaticRegion("EEPDATA");
        if (LabelIn(data, "$DefaultCommand"))
            ReportFatalError(c, 100, command.name);
        data.AddLineRecord();
        data.DefineLabel(*c.symbols.arena.Make<Label>(lkLabel, "$DefaultCommand"));
        PutEntryTail(c, data, command);
        return;
    }
    commandTable.AddLineRecord();
    if (commandTable.Length() == 0)
        commandTable.PutByte(0);
    const uint8_t count = commandTable.bytes[0];
    if (count == 255)
        ReportFatalError(c, 210);
    const size_t entrySize = HasFlagsByte(c) ? 6 : 5;
    for (size_t entry = 1; entry + 1 < commandTable.bytes.size(); entry += entrySize) {
        if (commandTable.bytes[entry] == command.cla && commandTable.bytes[entry + 1] == command.ins)
            ReportFatalError(c, 98, command.name);
    }
    commandTable.writePosition = commandTable.Length();
    commandTable.PutByte(static_cast<uint8_t>(command.cla));
    commandTable.PutByte(static_cast<uint8_t>(command.ins));
    commandTable.bytes[0] = static_cast<uint8_t>(count + 1);
    PutEntryTail(c, commandTable, command);
}

}  // namespace compiler
