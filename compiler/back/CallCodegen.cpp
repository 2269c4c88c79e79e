// Code generation of calls: the arguments pushed in order, the call, and the arguments unwound in
// reverse order afterwards (a numeric argument passed by reference is copied back into its
// variable). A Function's caller reserves the result's room below the arguments; the callee's
// frame reaches arguments and result at negative offsets below its frame header.
#include "compiler/back/BackEnd.h"
#include "compiler/back/Codegen.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Procedures.h"

namespace compiler {

using pcode::Opcode;

namespace {

[[noreturn]] void CallFault(Compilation& c, int line)
{
    ReportFatalError(c, 409, "Codegen", line);
}

uint16_t DescriptorSize(const Compilation& c)
{
    return c.machine.LongStrings() ? 4 : 3;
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

// A string argument: its descriptor.
void PushStringArgument(Compilation& c, const Procedure& callee, Exp_Argument& argument, Parameter& parameter)
{
    Expression& value = *argument.expression;
    const bool variable = !value.IsConstant() && value.isLValue && value.kind == ekVariable;
    if (!variable && parameter.storageClass == scReference && !callee.isLibrary) {
        // A constant or a computed string reaches the callee's reference parameter as it is: the
        // callee may read it; only a string in a temporary of its own (freed after the call) may
        // also be written in place. Whether the callee writes in place is known once its body
        // is finished.
        const bool onlyRead = callee.codeLength != 0 && parameter.stringState != 1;
        if (value.IsConstant() && !onlyRead)
            throw NotImplemented{"String constants passed to parameters written in place"};
        value.GenerateValue(c, dkString);
        if (!onlyRead && !value.temporary)
            throw NotImplemented{"Shared string results passed to parameters written in place"};
        return;
    }
    if (argument.byValue || parameter.byValue) {
        value.GenerateValue(c, dkString);
        return;
    }
    if (!variable)
        throw NotImplemented{"String temporaries of calls"};
    value.GenerateValue(c, dkString);
    // A callee that writes its parameter's bytes in place gets a string with bytes of its own.
    if (parameter.stringState == 1) {
        if (VariableSymbol* variable = value.GetVariable())
            variable->GenerateStorageCode(c);
        else
            CallFault(c, __LINE__);
    }
    if (parameter.stringState != 0 && parameter.stringState != 3)
        parameter.stringState = 0;
}

void PushArgument(Compilation& c, const Procedure& callee, Exp_Argument& argument)
{
    auto& parameter = const_cast<Parameter&>(ParameterOf(c, argument));
    Expression& value = *argument.expression;
    const DataKind kind = parameter.type->kind;
    switch (kind) {
    case dkString: PushStringArgument(c, callee, argument, parameter); return;
    case dkFixedString:
    case dkDefined: {
        const uint16_t size = parameter.type->Size();
        if (size != value.type->Size() || (size != 1 && size != 2 && size != 4))
            throw NotImplemented{"Fixed-length arguments through a stack buffer"};
        value.GenerateLoadBytes(c, size);
        return;
    }
    case dkArray: value.GenerateValue(c, dkArray); return;
    default: break;
    }
    if (!IsScalarNumber(kind))
        CallFault(c, __LINE__);
    // An element copied back after the call is addressed again then: its indexes must not have
    // effects of their own.
    if (!argument.byValue && value.kind == ekArrayElement && value.hasCall)
        throw NotImplemented{"Array elements with calls in their indexes passed by reference"};
    value.GenerateValue(c, kind);
}

// Unwinds the arguments from the last to the first.
void StoreOutArguments(Compilation& c, Exp_Procedure& call)
{
    PCodeRegion& code = c.backEnd.Code();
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
        } else if ((kind == dkFixedString || kind == dkDefined) && copyBack) {
            value.GenerateStoreBytes(c, parameter.type->Size());
        } else {
            code.GenerateAdjustStack(-static_cast<int>(parameter.type->Size()));
        }
    }
}

// The arguments, the call and the unwinding.
void EmitCall(Compilation& c, Exp_Procedure& call)
{
    PCodeRegion& code = c.backEnd.Code();
    for (auto& argument : call.args)
        PushArgument(c, *call.procedure, *argument);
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
    EmitCall(c, *this);
    StoreOutArguments(c, *this);
}

void FunctionCall::GenerateCall(Compilation& c, bool statement)
{
    PCodeRegion& code = c.backEnd.Code();
    const auto& function = static_cast<const Function&>(*procedure);
    if (function.resultType->kind == dkString)
        throw NotImplemented{"String results of Functions"};
    const int resultSize = function.ResultSize(c);
    code.GenerateAdjustStack(resultSize);
    EmitCall(c, *this);
    StoreOutArguments(c, *this);
    // The crypto library's first call answers with the opposite truth on models that say so.
    if (function.isLibrary && function.libraryNumber == 0xD0 && function.libraryProcedure == 0x01 &&
        (c.machine.furtherOptions & 0x02))
        code.Emit(Opcode::NOTW);
    if (statement)
        code.GenerateAdjustStack(-resultSize);
}

void FunctionCall::GenerateValue(Compilation& c, DataKind requested)
{
    const DataKind kind = Kind();
    if (kind == dkFixedString || kind == dkDefined)
        throw NotImplemented{"Fixed-length and Type results of Functions"};
    GenerateCall(c, false);
    ConvertResult(c, *this, requested);
}

void FunctionCall::GenerateLoadBytes(Compilation& c, int width)
{
    GenerateCall(c, false);
    c.backEnd.Code().GenerateAdjustStack(width - static_cast<const Function&>(*procedure).ResultSize(c));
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
    for (auto& argument : args)
        PushArgument(c, *procedure, *argument);
    const bool leDeclaredOff = command.le == kLeDisabled;
    const uint16_t declaredLe = command.le >= 0 ? static_cast<uint16_t>(command.le) : leDeclaredOff ? 0 : dataLength;
    PushLength(c, le, declaredLe, extended);
    const bool expectsData = le || !(leDisabled || leDeclaredOff);

    uint8_t mode = longMode == longAlways ? 0x80 : longMode == longEnabled ? 0x40 : 0;
    if (expectsData)
        mode |= 1;
    const bool finalString = !command.parameters.empty() && command.parameters.back()->type->kind == dkString;
    if (finalString)
        mode = static_cast<uint8_t>(mode + (lcKnown ? 4 : 2) + (command.inputLe ? 4 : 0));
    code.Emit(Opcode::XMIT, mode);
    code.PutByte(static_cast<uint8_t>(dataLength));
    StoreOutArguments(c, *this);
    if (statement)
        code.GenerateAdjustStack(-2);
}

void CommandCall::GenerateValue(Compilation& c, DataKind requested)
{
    GenerateCall(c, false);
    ConvertResult(c, *this, requested);
}

}  // namespace compiler
