/*
 * Hands out bytes of a procedure's frame to compiler-made variables and takes them back for reuse.
 * The free functions find the current procedure's area through the block list and pass the work to
 * it; a byte map there records which offsets are free, in use or reserved. Addresses stay relative
 * to the area until Place shifts them behind the Private variables, so allocating, releasing and
 * reserving must all come before it.
 */
#include "compiler/front/Temporaries.h"

#include "compiler/front/Compilation.h"

namespace compiler {

using pcode::Opcode;

void TemporaryArea::Allocate(Compilation& c, VariableSymbol& variable, bool keepEmpty)
{
    variable.temporary = true;
    variable.storageClass = scPrivate;
    if (variable.name.empty()) {
        const unsigned number = NextNameNumber(c, c.statements.temporaryCounter, "temporaries");
        // The format does not begin with "Line", so the name is stored only because keepNames is
        // passed as true.
        Token::FormatName(&variable, true, "$Temp%03u%c", number, KindSuffix(variable.type->kind));
    }
    const uint16_t size = variable.type->Size();

    // The smallest free run that is long enough; the first of equal length.
    int best = -1;
    uint16_t bestLength = 0;
    for (uint16_t start = 0; start < count_;) {
        if (map_[start] != byteFree) {
            ++start;
            continue;
        }
        uint16_t end = start;
        while (end < count_ && map_[end] == byteFree)
            ++end;
        const uint16_t length = static_cast<uint16_t>(end - start);
        // With free runs of 4 bytes at offset 0 and 2 bytes at offset 6, a 2-byte variable gets
        // offset 6, which leaves the longer run whole.
        if (length >= size && (best < 0 || length < bestLength)) {
            best = start;
            bestLength = length;
        }
        start = end;
    }
    if (best < 0) {
        // A free run at the end of the area grows; otherwise the area grows by the whole size.
        uint16_t start = count_;
        // With count_ 10, bytes 8 and 9 free and a size of 4, start becomes 8 and count_ grows to
        // 12, not 14.
        while (start > 0 && map_[start - 1] == byteFree)
            --start;
        if (start + size > 255)
            ReportFatalError(c, 367);
        best = start;
        count_ = static_cast<uint16_t>(start + size);
    }
    variable.address = static_cast<uint16_t>(best);
    for (uint16_t i = 0; i < size; ++i)
        map_[best + i] = byteInUse;
    temporaries_.push_back(&variable);

    // A reused run may still hold an earlier temporary's bytes at run time, so the emitted code
    // stores the 0 where the temporary is created.
    if (variable.type->kind == dkString && !keepEmpty) {
        PCodeRegion& code = c.backEnd.Code();
        code.GenerateWordConstant(0);
        code.EmitReference(Opcode::POFWB, fixByte, variable, 0);
    }
}

void TemporaryArea::Mark(Compilation& c, const VariableSymbol& variable, ByteState from, ByteState to)
{
    const uint16_t size = variable.type->Size();
    // The address is used as an index into map_, so it must still be the offset within the area.
    if (!variable.temporary || variable.address + size > count_)
        VQ_COMPILER_FAULT(c);
    for (uint16_t i = 0; i < size; ++i) {
        uint8_t& state = map_[variable.address + i];
        if (state == byteFree || (from == byteReserved && state != from))
            VQ_COMPILER_FAULT(c);
        state = to;
    }
}

void TemporaryArea::Release(Compilation& c, VariableSymbol& variable)
{
    Mark(c, variable, byteInUse, byteFree);
}

void TemporaryArea::Reserve(Compilation& c, VariableSymbol& variable)
{
    Mark(c, variable, byteInUse, byteReserved);
}

void TemporaryArea::Place(Compilation& c, uint16_t privateSize)
{
    for (uint16_t i = 0; i < count_; ++i) {
        if (map_[i] == byteInUse)
            VQ_COMPILER_FAULT(c);
    }
    for (VariableSymbol* variable : temporaries_)
        variable->address = static_cast<uint16_t>(variable->address + privateSize);
    // With the list empty, a later Place cannot shift these addresses twice; count_ stays, so Size
    // still gives the area's length.
    temporaries_.clear();
}

namespace {

TemporaryArea& CurrentArea(Compilation& c)
{
    auto& blocks = c.statements.blocks;
    if (blocks.empty() || blocks.front()->blockKind != bkProcedure)
        VQ_COMPILER_FAULT(c);
    return static_cast<ProcedureBlock&>(*blocks.front()).temporaries;
}

}  // namespace

VariableSymbol& NewTemporary(Compilation& c, DataType* type, bool keepEmpty)
{
    auto* variable = c.symbols.arena.Make<VariableSymbol>();
    variable->Init(c, scPrivate, nullptr);
    variable->type = type;
    CurrentArea(c).Allocate(c, *variable, keepEmpty);
    return *variable;
}

VariableSymbol& NewTemporary(Compilation& c, DataKind kind, bool keepEmpty)
{
    return NewTemporary(c, GetScalarType(c, kind), keepEmpty);
}

void ReleaseTemporary(Compilation& c, VariableSymbol& variable)
{
    CurrentArea(c).Release(c, variable);
}

void ReserveTemporary(Compilation& c, VariableSymbol& variable)
{
    CurrentArea(c).Reserve(c, variable);
}

}  // namespace compiler
