// Code of the built-in functions and statements (Exp_Intrinsic) and of the arguments they take:
// the arguments in the kinds they are passed as, then the instruction or the system call.
#include "compiler/back/Codegen.h"
#include "compiler/back/BackEnd.h"
#include "compiler/back/StringCode.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/FileStatements.h"
#include "pcode/SystemCallTable.h"

namespace compiler {

using pcode::Opcode;

namespace {

constexpr uint8_t kCertificate = 0x40;
constexpr uint8_t kOpenFreeFile = pcode::SystemCallCode("OpenFreeFile");

bool IsSystemCall(const Exp_Intrinsic& node)
{
    return node.operation == static_cast<uint8_t>(Opcode::SYSTEM);
}

void EmitOperation(Compilation& c, const Exp_Intrinsic& node)
{
    PCodeRegion& code = c.backEnd.Code();
    if (IsSystemCall(node))
        code.Emit(Opcode::SYSTEM, node.sysCall);
    else
        code.PutByte(node.operation);
}

void PushArguments(Compilation& c, Exp_Intrinsic& node)
{
    for (size_t i = 0; i < node.args.size(); ++i) {
        Exp_Argument* argument = node.args[i].get();
        if (!argument)
            continue;
        // The data of a certificate may be any variable: its size and address are passed.
        if (IsSystemCall(node) && node.sysCall == kCertificate && i == 1 && argument->Kind() != dkString) {
            argument->expression->GenerateSizeOf(c, dkInteger);
            argument->expression->GenerateAddress(c);
            continue;
        }
        argument->GenerateValue(c, argument->Kind());
    }
}

// The arguments' temporaries are given back, except the one that becomes the result's.
void FreeArguments(Compilation& c, Exp_Intrinsic& node)
{
    for (size_t i = 0; i < node.args.size(); ++i) {
        Exp_Argument* argument = node.args[i].get();
        if (!argument || static_cast<int32_t>(i) == node.resultArg)
            continue;
        argument->expression->FreeTemporary(c);
        argument->FreeTemporary(c);
    }
    if (node.resultArg >= 0) {
        Exp_Argument* result = node.args[static_cast<size_t>(node.resultArg)].get();
        if (result && !node.temporary) {
            node.temporary = result->expression->temporary;
            result->expression->temporary = nullptr;
        }
    }
}

bool IsValueFunction(const Exp_Intrinsic& node)
{
    const auto opcode = static_cast<Opcode>(node.operation);
    return opcode == Opcode::VALL_S || opcode == Opcode::VALHL_S || opcode == Opcode::VALR_S;
}

// Val&, ValH and Val!: the number, and above it the count of characters read, which is stored
// into the optional second argument or dropped.
void GenerateNumberOfText(Compilation& c, Exp_Intrinsic& node)
{
    node.args[0]->GenerateValue(c, dkString);
    EmitOperation(c, node);
    const DataKind countKind = c.machine.LongStrings() ? dkInteger : dkByte;
    if (node.args.size() > 1 && node.args[1]) {
        Expression& counter = *node.args[1]->expression;
        GenerateConversion(c, countKind, counter.Kind());
        counter.GenerateStore(c);
    } else {
        c.backEnd.Code().GenerateAdjustStack(countKind == dkInteger ? -2 : -1);
    }
    node.args[0]->expression->FreeTemporary(c);
}

}  // namespace

void Exp_Argument::GenerateValue(Compilation& c, DataKind requested)
{
    const DataKind passed = Kind();
    expression->GenerateValue(c, passed);
    if (requested != passed)
        GenerateConversion(c, passed, requested);
}

void Exp_Intrinsic::GenerateValue(Compilation& c, DataKind requested)
{
    if (resultByStore) {
        // The result is stored into a new string temporary, which the consumer frees.
        VariableSymbol& result = NewTemporary(c, dkString);
        Exp_Variable target(&result);
        GenerateAssignTo(c, target);
        target.GenerateValue(c, requested);
        temporary = &result;
        return;
    }
    if (IsValueFunction(*this)) {
        GenerateNumberOfText(c, *this);
        ConvertResult(c, *this, requested);
        return;
    }
    // The Open function: its mode is the third byte of the call, not a value on the stack.
    if (IsSystemCall(*this) && sysCall == kOpenFreeFile) {
        GenerateOpenCall(c, *this);
        ConvertResult(c, *this, requested);
        return;
    }
    PushArguments(c, *this);
    EmitOperation(c, *this);
    FreeArguments(c, *this);
    ConvertResult(c, *this, requested);
}

void Exp_Intrinsic::GenerateAssignTo(Compilation& c, Expression& target)
{
    // A substring target receives a copy of the result (through GenerateStore).
    if (!resultByStore || !TakesStoredResult(target)) {
        Expression::GenerateAssignTo(c, target);
        return;
    }
    PushArguments(c, *this);
    target.GenerateValue(c, dkString);
    EmitOperation(c, *this);
    FreeArguments(c, *this);
}

// A substring of a variable on the left of an assignment: the value is already on the stack; the
// variable gets its own copy of shared bytes before its part is overwritten in place by COPY$.
void Exp_Intrinsic::GenerateStore(Compilation& c)
{
    if (!isLValue || args.empty() || !args[0])
        VQ_COMPILER_FAULT(c);
    args[0]->GenerateValue(c, args[0]->Kind());
    if (VariableSymbol* variable = GetVariable())
        variable->GenerateStorageCode(c);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i])
            args[i]->GenerateValue(c, args[i]->Kind());
    }
    EmitOperation(c, *this);
    c.backEnd.Code().Emit(Opcode::COPY_S);
    for (auto& argument : args) {
        if (argument) {
            argument->expression->FreeTemporary(c);
            argument->FreeTemporary(c);
        }
    }
}

}  // namespace compiler
