// Compiler temporaries: frame variables that hold intermediate values (string results, evaluated
// bounds) while a statement runs. Each procedure keeps a map of its temporary area so that a
// released temporary's bytes serve the next one; the area is placed behind the procedure's
// Private variables when the procedure ends.
#include "compiler/front/Statements.h"

#include "compiler/front/Compilation.h"
#include "pcode/PCode.h"

namespace compiler {

namespace {

enum MapByte : uint8_t { mapFree = 0, mapInUse = 1, mapReserved = 2 };

// Sets the variable's bytes in the map from one value to another; a byte that is not in the
// expected state is an internal error.
void MarkBytes(Compilation& c, ProcedureBlock& block, VariableSymbol& variable, bool mustBeUsed,
               uint8_t value)
{
    const uint16_t size = variable.type->Size();
    for (uint32_t i = variable.address; i < uint32_t(variable.address) + size; ++i) {
        if (i >= block.temporaryMap.size() || (mustBeUsed && block.temporaryMap[i] == mapFree))
            VQ_COMPILER_FAULT(c);
        block.temporaryMap[i] = value;
    }
}

}  // namespace

ProcedureBlock& CurrentProcedure(Compilation& c)
{
    auto& blocks = c.statements.blocks;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if ((*it)->blockKind == bkProcedure)
            return static_cast<ProcedureBlock&>(**it);
    }
    VQ_COMPILER_FAULT(c);
}

void ProcedureBlock::AllocateTemporary(Compilation& c, VariableSymbol& variable, bool keepEmpty)
{
    variable.temporary = true;
    variable.storageClass = scPrivate;
    if (variable.name.empty()) {
        uint16_t& counter = c.statements.temporaryCounter;
        if (counter == 0xFFFF)
            FatalErrorText(c, "Too many temporaries in one program (at most 65535)");
        Token::FormatName(&variable, c.KeepsSymbolNames(), "$Temp%03u%c", unsigned(++counter),
                          KindSuffix(variable.type->kind));
    }
    temporaries.push_back(&variable);

    // The smallest free run that holds the value (the first of equal ones); else the free run
    // that ends the area, or the end, and the area grows.
    const uint16_t size = variable.type->Size();
    uint32_t best = 0;
    uint32_t bestLength = 0;
    bool found = false;
    uint32_t tail = temporaryCount;  // start of the free run at the end of the area
    for (uint32_t i = 0; i < temporaryCount;) {
        if (temporaryMap[i] != mapFree) {
            ++i;
            continue;
        }
        uint32_t end = i;
        while (end < temporaryCount && temporaryMap[end] == mapFree)
            ++end;
        const uint32_t length = end - i;
        if (length >= size && (!found || length < bestLength)) {
            best = i;
            bestLength = length;
            found = true;
        }
        if (end == temporaryCount)
            tail = i;
        i = end;
    }
    if (!found) {
        best = tail;
        if (best + size > 255)
            ReportFatalError(c, 367);
        temporaryCount = static_cast<uint16_t>(best + size);
    }
    variable.address = static_cast<uint16_t>(best);
    MarkBytes(c, *this, variable, false, mapInUse);

    if (variable.type->kind == dkString && !keepEmpty) {
        // A new dynamic string holds no heap block.
        PCodeRegion& code = c.backEnd.Code();
        code.GenerateWordConstant(0);
        code.EmitReference(pcode::Opcode::POFWB, fixByte, variable, 0);
    }
}

void ProcedureBlock::ReleaseTemporary(Compilation& c, VariableSymbol& variable)
{
    MarkBytes(c, *this, variable, true, mapFree);
}

void ProcedureBlock::ReserveTemporary(Compilation& c, VariableSymbol& variable)
{
    MarkBytes(c, *this, variable, true, mapReserved);
}

uint16_t ProcedureBlock::PlaceTemporaries(uint16_t privateBytes)
{
    for (VariableSymbol* variable : temporaries)
        variable->address = static_cast<uint16_t>(variable->address + privateBytes);
    temporaries.clear();
    return static_cast<uint16_t>(privateBytes + temporaryCount);
}

}  // namespace compiler
