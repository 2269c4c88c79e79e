// Code generation of calls: the arguments pushed in order, the call, and the arguments unwound in
// reverse order afterwards (a numeric, fixed-length String or Type argument passed by reference
// is copied back into its variable). A Function's caller reserves the result's room below the
// arguments; the callee's frame reaches arguments and result at negative offsets below its frame
// header.
#include "compiler/back/BackEnd.h"
#include "compiler/back/Codegen.h"
#include "compiler/back/StringCode.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Procedures.h"
#include "compiler/front/Temporaries.h"

#include <algorithm>
#include <vector>

namespace compiler {

using pcode::Opcode;

namespace {

[[noreturn]] void CallFault(Compilation& c, int line)
{
    ReportFatalError(c, 409, "Codegen", line);
}

PCodeRegion& Code(Compilation& c)
{
    return c.backEnd.Code();
}

uint16_t DescriptorSize(const Compilation& c)
{
    return c.machine.LongStrings() ? 4 : 3;
}

// The length part of a descriptor: a word where strings may exceed 254 characters.
uint16_t LengthPartSize(const Compilation& c)
{
    return c.machine.LongStrings() ? 2 : 1;
}

const Parameter& ParameterOf(Compilation& c, const Exp_Argument& argument)
{
    const auto* parameter = dynamic_cast<const Parameter*>(argument.parameter);
    if (!parameter)
        CallFault(c, __LINE__);
    return *parameter;
}

bool IsScalarNumber(DataKind kind)
{
    return kind == dkByte || kind == dkInteger || kind == dkLong || kind == dkSingle;
}

bool IsFixedSize(DataKind kind)
{
    return kind == dkFixedString || kind == dkDefined;
}

// A variable or array element that the callee may reach by reference.
bool IsAssignable(const Expression& value)
{
    return value.isLValue && !value.isReadOnly && (value.kind == ekVariable || value.kind == ekArrayElement);
}

// The frame temporaries that a call holds until its arguments are unwound: the indexes of array
// elements that are copied back after the call.
using HeldTemporaries = std::vector<VariableSymbol*>;

// The value as a new dynamic string of its own in a frame temporary, which becomes the value's
// temporary (freed when the argument is unwound); its descriptor is pushed.
void PushStringCopy(Compilation& c, Expression& value)
{
    VariableSymbol& copy = NewTemporary(c, dkString);
    Exp_Variable holder(&copy);
    value.GenerateAssignTo(c, holder);
    value.FreeTemporary(c);
    value.temporary = &copy;
    holder.GenerateValue(c, dkString);
}

// A string constant for a callee that copies a parameter it writes in place when it is entered:
// a temporary pointing at the constant's length-prefixed bytes in STRCON stands for a string of
// its own; a whole assignment in the callee gives the temporary new bytes, which the unwinding
// frees.
void PushConstantReference(Compilation& c, Exp_Constant& constant)
{
    Label& label = InternStringConstant(c, c.backEnd.StaticRegion("STRCON"), constant.bytes.get(),
                                        constant.value, true, false);
    VariableSymbol& holder = NewTemporary(c, dkString, true);
    Code(c).EmitReference(Opcode::PUCWW, fixWord, label, 0);
    Code(c).EmitReference(Opcode::POFWB, fixByte, holder, 0);
    constant.temporary = &holder;
    Exp_Variable(&holder).GenerateValue(c, dkString);
}

// A String argument: the descriptor of a string the callee may use as its parameter.
//  - A library procedure takes the argument as it is.
//  - A variable or array element passed by reference: its own descriptor; when the callee writes
//    its parameter in place, shared initial bytes of the variable are copied first.
//  - Anything else goes through a string of its own, so the callee never writes into a shared
//    constant, into another string's bytes, or (ByVal) into the caller's variable. A Function's
//    String result already is such a string. A constant reaches a callee that copies its
//    parameter on entry through a temporary that points at the constant.
void PushStringArgument(Compilation& c, const Procedure& callee, Exp_Argument& argument, Parameter& parameter)
{
    Expression& value = *argument.expression;
    if (callee.isLibrary) {
        value.GenerateValue(c, dkString);
        return;
    }
    const bool byValue = argument.byValue || parameter.byValue || argument.copyString;
    if (!byValue && IsAssignable(value)) {
        value.GenerateValue(c, dkString);
        if (parameter.stringState == 1) {
            VariableSymbol* variable = value.GetVariable();
            if (!variable)
                CallFault(c, __LINE__);
            variable->GenerateStorageCode(c);
        } else if (parameter.stringState == 2) {
            parameter.stringState = 0;
        }
        return;
    }
    if (value.IsConstant() && static_cast<Exp_Constant&>(value).value != 0 &&
        (parameter.stringState == 0 || parameter.stringState == 3)) {
        PushConstantReference(c, static_cast<Exp_Constant&>(value));
        return;
    }
    if (value.kind == ekFunction && value.Kind() == dkString) {
        value.GenerateValue(c, dkString);
        return;
    }
    PushStringCopy(c, value);
}

// The indexes of an array element that is copied back after the call are computed once, into
// Integer temporaries, so that the copy reaches the element the callee was given even when an
// index calls a procedure or reads a variable that the call changes.
void HoldElementIndexes(Compilation& c, Exp_ArrayElement& element, HeldTemporaries& held)
{
    for (ExpressionPtr& index : element.indexes) {
        if (index->IsConstant())
            continue;
        VariableSymbol& temporary = NewTemporary(c, dkInteger);
        auto holder = MakeNode<Exp_Variable>(c, &temporary);
        index->GenerateValue(c, dkInteger);
        index->FreeTemporary(c);
        holder->GenerateStore(c);
        index = std::move(holder);
        held.push_back(&temporary);
    }
}

// The width in which a fixed-length String or Type value travels as raw bytes to or from `size`
// bytes on the stack (the smaller of the two sizes, when it is 1, 2 or 4), else 0.
uint16_t RawWidth(const Expression& value, uint16_t size)
{
    if (!IsFixedSize(value.Kind()))
        return 0;
    const uint16_t n = std::min(size, value.type->Size());
    return n == 1 || n == 2 || n == 4 ? n : 0;
}

// A fixed-length String or Type parameter receives `size` bytes on the stack. Up to four bytes
// of a fixed-size source travel as raw values, padded with zero bytes; otherwise the bytes are
// reserved (zeroed) and COPY$ copies the source into them through a descriptor of the buffer.
void PushFixedBytes(Compilation& c, Expression& value, uint16_t size)
{
    PCodeRegion& code = Code(c);
    const DataKind kind = value.Kind();
    if (const uint16_t n = RawWidth(value, size)) {
        value.GenerateLoadBytes(c, n);
        code.GenerateAdjustStack(size - n);
        return;
    }
    code.GenerateAdjustStack(size);
    value.GenerateValue(c, kind == dkDefined ? dkDefined : dkString);
    PushDescriptorLength(c, size);
    code.GenerateStackAddress(static_cast<uint16_t>(size + DescriptorSize(c) + LengthPartSize(c)));
    code.Emit(Opcode::COPY_S);
    value.FreeTemporary(c);
}

// The `size` bytes on top of the stack back into the argument: raw values when the argument took
// them raw, else through a descriptor of the bytes and the argument's COPY$; then they are dropped.
void StoreFixedBytes(Compilation& c, Expression& value, uint16_t size)
{
    PCodeRegion& code = Code(c);
    if (const uint16_t n = RawWidth(value, size)) {
        code.GenerateAdjustStack(n - size);
        value.GenerateStoreBytes(c, n);
        return;
    }
    PushDescriptorLength(c, size);
    code.GenerateStackAddress(static_cast<uint16_t>(size + LengthPartSize(c)));
    value.GenerateStore(c);
    code.GenerateAdjustStack(-static_cast<int>(size));
}

void PushArgument(Compilation& c, const Procedure& callee, Exp_Argument& argument, HeldTemporaries& held)
{
    auto& parameter = const_cast<Parameter&>(ParameterOf(c, argument));
    Expression& value = *argument.expression;
    const DataKind kind = parameter.type->kind;
    if (kind == dkString) {
        PushStringArgument(c, callee, argument, parameter);
        return;
    }
    if (kind == dkArray) {
        value.GenerateValue(c, dkArray);
        return;
    }
    if (!IsScalarNumber(kind) && !IsFixedSize(kind))
        CallFault(c, __LINE__);
    if (!argument.byValue && value.isLValue && value.kind == ekArrayElement)
        HoldElementIndexes(c, static_cast<Exp_ArrayElement&>(value), held);
    if (IsFixedSize(kind))
        PushFixedBytes(c, value, parameter.type->Size());
    else
        value.GenerateValue(c, kind);
}

// Unwinds the arguments from the last to the first, then gives back the held temporaries.
void StoreOutArguments(Compilation& c, Exp_Procedure& call, const HeldTemporaries& held)
{
    PCodeRegion& code = Code(c);
    for (auto argument = call.args.rbegin(); argument != call.args.rend(); ++argument) {
        Exp_Argument& node = **argument;
        const Parameter& parameter = ParameterOf(c, node);
        Expression& value = *node.expression;
        const DataKind kind = parameter.type->kind;
        const bool copyBack = !node.byValue && value.isLValue;
        if (IsScalarNumber(kind) && copyBack) {
            GenerateConversion(c, kind, value.Kind());
            value.GenerateStore(c);
        } else if (kind == dkString) {
            code.GenerateAdjustStack(-DescriptorSize(c));
            value.FreeTemporary(c);
        } else if (kind == dkArray) {
            code.GenerateAdjustStack(-2);
        } else if (IsFixedSize(kind) && copyBack) {
            StoreFixedBytes(c, value, parameter.type->Size());
        } else {
            code.GenerateAdjustStack(-static_cast<int>(parameter.type->Size()));
        }
    }
    for (VariableSymbol* temporary : held)
        ReleaseTemporary(c, *temporary);
}

// The arguments and the call; returns the temporaries held until the unwinding.
HeldTemporaries EmitCall(Compilation& c, Exp_Procedure& call)
{
    PCodeRegion& code = Code(c);
    HeldTemporaries held;
    for (auto& argument : call.args)
        PushArgument(c, *call.procedure, *argument, held);
    Procedure& procedure = *call.procedure;
    if (procedure.isLibrary) {
        CheckSystemCall(c, procedure);
        code.Emit(Opcode::SYSTEM, procedure.libraryNumber);
        code.PutByte(procedure.libraryProcedure);
    } else {
        code.Emit(Opcode::CALL);
        code.AddFixup(procedure, fixWord);
        code.PutWord(0);
    }
    return held;
}

}  // namespace

void Exp_Procedure::GenerateCall(Compilation& c, bool)
{
    CallFault(c, __LINE__);
}

void Exp_Procedure::ParseArguments(Compilation& c)
{
    CallFault(c, __LINE__);
}

void SubroutineCall::GenerateCall(Compilation& c, bool statement)
{
    if (!statement)
        CallFault(c, __LINE__);
    const HeldTemporaries held = EmitCall(c, *this);
    StoreOutArguments(c, *this, held);
}

// Room for the result below the arguments: for a String result the descriptor of a new empty
// string temporary, into which the callee assigns, and which then is the call's value (the
// consumer frees it); for any other result its bytes.
void FunctionCall::GenerateCall(Compilation& c, bool statement)
{
    PCodeRegion& code = Code(c);
    const auto& function = static_cast<const Function&>(*procedure);
    const int resultSize = function.ResultSize(c);
    if (function.resultType->kind == dkString) {
        VariableSymbol& result = NewTemporary(c, dkString);
        Exp_Variable(&result).GenerateValue(c, dkString);
        temporary = &result;
    } else {
        code.GenerateAdjustStack(resultSize);
    }
    const HeldTemporaries held = EmitCall(c, *this);
    StoreOutArguments(c, *this, held);
    // The crypto library's first call answers with the opposite truth on models that say so.
    if (function.isLibrary && function.libraryNumber == 0xD0 && function.libraryProcedure == 0x01 &&
        (c.machine.furtherOptions & 0x02))
        code.Emit(Opcode::NOTW);
    if (statement) {
        code.GenerateAdjustStack(-resultSize);
        FreeTemporary(c);
    }
}

// A fixed-length String or Type result is moved from the stack into a new string temporary,
// whose descriptor is the value.
void FunctionCall::GenerateValue(Compilation& c, DataKind requested)
{
    const DataKind kind = Kind();
    if (IsFixedSize(kind)) {
        VariableSymbol& result = NewTemporary(c, dkString);
        Exp_Variable holder(&result);
        GenerateCall(c, false);
        StoreFixedBytes(c, holder, type->Size());
        holder.GenerateValue(c, dkString);
        temporary = &result;
    } else {
        GenerateCall(c, false);
    }
    ConvertResult(c, *this, requested);
}

void FunctionCall::GenerateLoadBytes(Compilation& c, int width)
{
    GenerateCall(c, false);
    Code(c).GenerateAdjustStack(width - static_cast<const Function&>(*procedure).ResultSize(c));
}

namespace {

// A header byte of the command: the call's expression as a Byte, else the declared value.
void PushHeaderByte(Compilation& c, const ExpressionPtr& given, int32_t declared)
{
    if (given)
        given->GenerateValue(c, dkByte);
    else
        c.backEnd.Code().Emit(Opcode::PUCCB, static_cast<uint8_t>(declared == kNotGiven ? 0 : declared));
}

// Lc or Le: one byte with short lengths, a word with extended ones.
void PushLength(Compilation& c, const ExpressionPtr& given, uint16_t value, bool extended)
{
    PCodeRegion& code = c.backEnd.Code();
    if (given)
        given->GenerateValue(c, extended ? dkInteger : dkByte);
    else if (extended)
        code.EmitWord(Opcode::PUCWW, value);
    else
        code.Emit(Opcode::PUCCB, static_cast<uint8_t>(value));
}

}  // namespace

// The command APDU is built on the stack: CLA, INS, P1, P2, Lc, the arguments (the data area) and
// Le; XMIT sends it and leaves the status word below the data area, which holds the response.
void CommandCall::GenerateCall(Compilation& c, bool statement)
{
    PCodeRegion& code = c.backEnd.Code();
    const auto& command = static_cast<const Command&>(*procedure);
    PushHeaderByte(c, cla, command.cla);
    PushHeaderByte(c, ins, command.ins);
    if (p1p2) {
        p1p2->GenerateValue(c, dkInteger);
    } else {
        PushHeaderByte(c, p1, command.p1);
        PushHeaderByte(c, p2, command.p2);
    }
    const bool extended = longMode == longEnabled || longMode == longAlways;
    const uint16_t dataLength = command.paramSize;
    const bool lcKnown = lc || command.lc != kNotGiven;
    PushLength(c, lc, command.lc != kNotGiven ? static_cast<uint16_t>(command.lc) : dataLength, extended);
    HeldTemporaries held;
    for (auto& argument : args)
        PushArgument(c, *procedure, *argument, held);
    const bool finalString = !command.parameters.empty() && command.parameters.back()->type->kind == dkString;
    // The answer of a command with a final String holds the bytes before the String and then its
    // text, up to the String's longest value: that is what Le asks for.
    const uint16_t answerLength =
        finalString ? static_cast<uint16_t>(command.parameters.back()->listOffset + command.maxStringParam)
                    : dataLength;
    const bool leDeclaredOff = command.le == kLeDisabled;
    const uint16_t declaredLe =
        command.le >= 0 ? static_cast<uint16_t>(command.le) : leDeclaredOff ? 0 : answerLength;
    PushLength(c, le, declaredLe, extended);
    const bool expectsData = le || !(leDisabled || leDeclaredOff);

    uint8_t mode = longMode == longAlways ? 0x80 : longMode == longEnabled ? 0x40 : 0;
    if (expectsData)
        mode |= 1;
    if (finalString)
        mode = static_cast<uint8_t>(mode + (lcKnown ? 4 : 2) + (command.inputLe ? 4 : 0));
    code.Emit(Opcode::XMIT, mode);
    code.PutByte(static_cast<uint8_t>(dataLength));
    StoreOutArguments(c, *this, held);
    if (statement)
        code.GenerateAdjustStack(-2);
}

void CommandCall::GenerateValue(Compilation& c, DataKind requested)
{
    GenerateCall(c, false);
    ConvertResult(c, *this, requested);
}

}  // namespace compiler
