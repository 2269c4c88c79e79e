// String code: constants shared in STRCON, string temporaries and their release, the string
// results of concatenation and of the intrinsic functions, and the copy that a dynamic string
// gets before a part of it is overwritten in place.
#include "compiler/back/StringCode.h"

#include "compiler/back/BackEnd.h"
#include "compiler/back/Codegen.h"
#include "compiler/front/Compilation.h"

#include <algorithm>
#include <vector>

namespace compiler {

using pcode::Opcode;

namespace {

PCodeRegion& Code(Compilation& c)
{
    return c.backEnd.Code();
}

bool IsTerminal(const Compilation& c)
{
    return c.machine.type == mtTerminal;
}

// The length part of a descriptor: a word where strings may exceed 254 characters.
void PushLength(Compilation& c, uint16_t length)
{
    if (c.machine.LongStrings())
        Code(c).EmitWord(Opcode::PUCWW, length);
    else
        Code(c).Emit(Opcode::PUCCB, static_cast<uint8_t>(length));
}

bool IsSystemCall(const Exp_Intrinsic& node)
{
    return node.operation == static_cast<uint8_t>(Opcode::SYSTEM);
}

}  // namespace

// ---- String constants --------------------------------------------------------------------------

Label& InternStringConstant(Compilation& c, Region& region, const uint8_t* data, uint32_t length,
                            bool lengthPrefix, bool packed)
{
    if (length > c.machine.longestString)
        ReportFatalError(c, 195);
    Label& label = MakeGeneratedLabel(c, "$StrCon%03u", ++region.stringCounter);
    std::vector<uint8_t> text;
    if (lengthPrefix) {
        if (c.machine.LongStrings())
            text.push_back(static_cast<uint8_t>(length >> 8));
        text.push_back(static_cast<uint8_t>(length));
    }
    text.insert(text.end(), data, data + length);

    // The packed form starts a string only right after a non-zero byte.
    const bool packedForm = lengthPrefix && packed && (c.machine.optionByte & pcode::moPackedStrings) &&
                            !text.empty();
    const std::vector<uint8_t>& bytes = region.bytes;
    auto startsHere = [&](size_t position) {
        return !packedForm || (position > 0 && bytes[position - 1] != 0);
    };
    const size_t n = text.size();
    for (size_t p = 0; p + n <= bytes.size(); ++p) {
        if (startsHere(p) && std::equal(text.begin(), text.end(), bytes.begin() + static_cast<long>(p))) {
            region.DefineLabelAt(label, static_cast<uint16_t>(p));
            return label;
        }
    }
    if (packedForm && (bytes.empty() || bytes.back() == 0))
        region.PutByte(0xFF);
    // The first position whose tail is the beginning of the string, else the end.
    const size_t size = bytes.size();
    size_t at = size >= n ? size - n + 1 : 0;
    for (; at < size; ++at) {
        if (startsHere(at) &&
            std::equal(bytes.begin() + static_cast<long>(at), bytes.end(), text.begin()))
            break;
    }
    region.AddLineRecord();
    region.DefineLabelAt(label, static_cast<uint16_t>(at));
    const size_t overlap = size - at;
    region.PutBytes(text.data() + overlap, n - overlap);
    return label;
}

Label& InternStringConstantText(Compilation& c, Region& region, const std::string& text)
{
    return InternStringConstant(c, region, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()), false, false);
}

Label& Region::PutStringConstant(const uint8_t* data, uint32_t count)
{
    Compilation& c = c_;
    if (count > c.machine.longestString)
        ReportFatalError(c, 195);
    Label& label = MakeGeneratedLabel(c, "$String%03u", ++stringCounter);
    if (c.machine.optionByte & pcode::moFlaggedHeaders)
        PutByte(0);
    if (IsTerminal(c)) {
        DefineLabel(label);
        PutWord(static_cast<uint16_t>(count));
    } else {
        PutByte(0);
        DefineLabel(label);
        PutByte(static_cast<uint8_t>(count));
    }
    PutBytes(data, count);
    return label;
}

Label& Region::PutStringConstantText(const std::string& text)
{
    return PutStringConstant(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

void PushStringConstant(Compilation& c, const Exp_Constant& constant)
{
    Label& label = InternStringConstant(c, c.backEnd.StaticRegion("STRCON"), constant.bytes.get(),
                                        constant.value, false, false);
    PushLength(c, static_cast<uint16_t>(constant.value));
    Code(c).EmitReference(Opcode::PUCWW, fixWord, label, 0);
}

// ---- Temporaries -------------------------------------------------------------------------------

std::unique_ptr<Exp_Variable> MakeTemporary(Compilation& c, Expression& node, DataKind kind)
{
    auto* variable = c.symbols.arena.Make<VariableSymbol>();
    variable->Init(c, scPrivate, nullptr);
    variable->type = GetScalarType(c, kind);
    CurrentProcedure(c).AllocateTemporary(c, *variable, false);
    node.temporary = variable;
    return std::make_unique<Exp_Variable>(variable);
}

void Expression::FreeTemporary(Compilation& c)
{
    if (!temporary)
        return;
    temporary->GeneratePushAddress(c, 0);
    Code(c).Emit(Opcode::FREE_S);
    CurrentProcedure(c).ReleaseTemporary(c, *temporary);
    temporary = nullptr;
}

void GenerateStringResult(Compilation& c, Expression& node, DataKind requested)
{
    std::unique_ptr<Exp_Variable> holder = MakeTemporary(c, node, dkString);
    node.GenerateAssignTo(c, *holder);
    holder->GenerateValue(c, dkString);
    GenerateConversion(c, dkString, requested);
}

bool TakesStoredResult(const Expression& target)
{
    return target.kind == ekVariable || target.kind == ekArrayElement;
}

// ---- Concatenation -----------------------------------------------------------------------------

void GenerateConcatenation(Compilation& c, Exp_BinaryOp& node, Expression& target)
{
    node.left->GenerateValue(c, dkString);
    node.right->GenerateValue(c, dkString);
    target.GenerateValue(c, dkString);
    Code(c).Emit(Opcode::ADD_S);
    node.left->FreeTemporary(c);
    node.right->FreeTemporary(c);
}

// ---- Arguments and intrinsic functions ---------------------------------------------------------

void Exp_Argument::GenerateValue(Compilation& c, DataKind requested)
{
    expression->GenerateValue(c, requested);
    // The argument holds the value's temporary from now on.
    temporary = expression->temporary;
    expression->temporary = nullptr;
}

namespace {

void PushArguments(Compilation& c, Exp_Intrinsic& node, size_t first = 0)
{
    for (size_t i = first; i < node.args.size(); ++i) {
        if (node.args[i])
            node.args[i]->GenerateValue(c, node.args[i]->Kind());
    }
}

void EmitOperation(Compilation& c, const Exp_Intrinsic& node)
{
    PCodeRegion& code = Code(c);
    code.PutByte(node.operation);
    if (IsSystemCall(node))
        code.PutByte(node.sysCall);
}

// Frees the arguments' temporaries; the one of the result argument, when there is one, becomes
// the node's.
void ReleaseArguments(Compilation& c, Exp_Intrinsic& node)
{
    for (size_t i = 0; i < node.args.size(); ++i) {
        Exp_Argument* argument = node.args[i].get();
        if (!argument)
            continue;
        if (static_cast<int32_t>(i) == node.resultArg) {
            node.temporary = argument->temporary;
            argument->temporary = nullptr;
        } else {
            argument->FreeTemporary(c);
        }
    }
}

bool IsValueFunction(const Exp_Intrinsic& node)
{
    const auto opcode = static_cast<Opcode>(node.operation);
    return opcode == Opcode::VALL_S || opcode == Opcode::VALHL_S || opcode == Opcode::VALR_S;
}

}  // namespace

void Exp_Intrinsic::GenerateValue(Compilation& c, DataKind requested)
{
    if (resultByStore) {
        GenerateStringResult(c, *this, requested);
        return;
    }
    if (IsValueFunction(*this)) {
        // The number, and above it the count of characters read: stored or dropped.
        args[0]->GenerateValue(c, dkString);
        EmitOperation(c, *this);
        const DataKind countKind = c.machine.LongStrings() ? dkInteger : dkByte;
        if (args.size() > 1 && args[1]) {
            Expression& counter = *args[1]->expression;
            GenerateConversion(c, countKind, counter.Kind());
            counter.GenerateStore(c);
        } else {
            Code(c).GenerateAdjustStack(countKind == dkInteger ? -2 : -1);
        }
        args[0]->FreeTemporary(c);
        ConvertResult(c, *this, requested);
        return;
    }
    PushArguments(c, *this);
    EmitOperation(c, *this);
    ReleaseArguments(c, *this);
    ConvertResult(c, *this, requested);
}

void Exp_Intrinsic::GenerateAssignTo(Compilation& c, Expression& target)
{
    if (!resultByStore || !TakesStoredResult(target)) {
        Expression::GenerateAssignTo(c, target);
        return;
    }
    PushArguments(c, *this);
    target.GenerateValue(c, dkString);
    EmitOperation(c, *this);
    ReleaseArguments(c, *this);
}

void Exp_Intrinsic::GenerateStore(Compilation& c)
{
    if (!isLValue || args.empty() || !args[0])
        VQ_COMPILER_FAULT(c);
    // The part of the variable is found after the variable has its own copy of its bytes; the
    // value is already on the stack.
    args[0]->GenerateValue(c, args[0]->Kind());
    if (VariableSymbol* variable = GetVariable())
        variable->GenerateStorageCode(c);
    PushArguments(c, *this, 1);
    EmitOperation(c, *this);
    Code(c).Emit(Opcode::COPY_S);
    for (auto& argument : args) {
        if (argument)
            argument->FreeTemporary(c);
    }
}

// ---- Copies of shared string data --------------------------------------------------------------

void VariableSymbol::GenerateStorageCode(Compilation& c)
{
    PCodeRegion& code = Code(c);
    const bool array = type->kind == dkArray;
    if (stringState == 0 && !array) {
        switch (storageClass) {
        case scPublic:
        case scStatic:
            // The copy is made once at the start of the program (FinishDataInitCode).
            c.backEnd.pendingStringCopies = true;
            stringState = 3;
            return;
        case scPrivate:
        case scReference: {
            // The copy is made when the procedure is entered.
            ProcedureBlock& procedure = CurrentProcedure(c);
            RegionState saved;
            code.SetState(saved, procedure.start);
            const RegionState insertion = code.GetState();
            GeneratePushValue(c, nullptr, 0);
            GeneratePushValue(c, nullptr, 0);
            code.Emit(Opcode::COPY_S);
            code.RelocateSince(saved, insertion);
            stringState = 3;
            return;
        }
        default: ReportFatalError(c, 409, "Variable", __LINE__);
        }
    }
    if (stringState == 1 || stringState == 3)
        return;
    if (stringState == 2) {
        stringState = 1;
        return;
    }
    // The descriptor on the stack is copied onto itself: the string gets bytes of its own.
    if (c.machine.type == mtLumet) {
        for (int i = 0; i < 3; ++i) {
            code.Emit(Opcode::PUSAB, 3);
            code.Emit(Opcode::PUINW);
        }
    } else {
        const uint8_t size = c.machine.LongStrings() ? 4 : 3;
        code.Emit(Opcode::DUP, size);
        code.Emit(Opcode::DUP, size);
    }
    code.Emit(Opcode::COPY_S);
}

}  // namespace compiler
