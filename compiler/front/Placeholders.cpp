#include "compiler/front/Placeholders.h"

#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/SymbolTable.h"

namespace compiler {

void CompileProgram(Compilation& c)
{
    // Reads every token of the program so that the lexer and the pre-processor report what they
    // find; the statements themselves are not compiled yet.
    while (!c.source.Accept(tkEndOfFile))
        c.source.SkipToken();
    throw NotImplemented{"Statement compiler"};
}

namespace {

// Only single operands are evaluated so far: an operator after one is refused rather than taken
// for the end of the expression.
void RefuseOperator(Compilation& c)
{
    static const int kOperators[] = {
        tkPlus, tkMinus, tkMultiply, tkDivide, tkLess, tkLessEqual, tkGreater, tkGreaterEqual,
        tkEqual, tkNotEqual, kwMod, kwAnd, kwOr, kwXor, kwShl, kwShr, kwShrL, kwRol, kwRor,
        kwRolB, kwRorB};
    for (int kind : kOperators) {
        if (c.source.IsNext(kind))
            throw NotImplemented{"Operators in constant expressions"};
    }
}

// Operands nest by signs, Not and parentheses; the depth is limited so that no source line can
// exhaust the stack.
constexpr int kMaxExpressionDepth = 256;

ConstantValue ParsePrimary(Compilation& c, int depth)
{
    if (depth > kMaxExpressionDepth)
        ReportFatalError(c, 25, "Expression nested too deeply (max 256 levels)");
    SourceInput& in = c.source;
    ConstantValue result;
    if (in.Accept(tkMinus)) {
        result = ParsePrimary(c, depth + 1);
        if (result.kind == dkString)
            ReportFatalError(c, 188);
        if (result.kind == dkSingle)
            result.single = -result.single;
        else
            result.value = 0u - result.value;
        return result;
    }
    if (in.Accept(kwNot)) {
        result = ParsePrimary(c, depth + 1);
        if (result.kind >= dkSingle)
            ReportFatalError(c, 188);
        result.value = ~result.value;
        return result;
    }
    if (in.Accept(tkLeftParen)) {
        result = ParsePrimary(c, depth + 1);
        RefuseOperator(c);
        in.Expect(tkRightParen);
        return result;
    }
    Token* token = nullptr;
    if (in.Accept(tkInteger)) {
        token = in.CurrentTokenPointer();
        result.kind = dkLong;
        result.value = token->value;
    } else if (in.Accept(tkFloat)) {
        result.kind = dkSingle;
        result.single = in.CurrentTokenPointer()->single;
    } else if (in.Accept(tkString)) {
        result.kind = dkString;
        result.text = in.CurrentTokenPointer()->name;
        result.value = static_cast<uint32_t>(result.text.size());
    } else if (in.Accept(tkConstant)) {
        auto* constant = static_cast<ConstantSymbol*>(in.CurrentTokenPointer());
        result.kind = constant->valueKind;
        result.value = constant->value;
        result.text = constant->text;
        if (result.kind == dkString)
            result.value = static_cast<uint32_t>(result.text.size());
    } else {
        ReportFatalError(c, 188);
    }
    return result;
}

}  // namespace

ConstantValue ParseConstantValue(Compilation& c)
{
    ConstantValue value = ParsePrimary(c, 0);
    RefuseOperator(c);
    c.source.IsNext(tkEndOfLine);  // holds the token after the expression
    return value;
}

int32_t ParseLongConstant(Compilation& c)
{
    ConstantValue value = ParseConstantValue(c);
    if (value.kind > dkLong)
        ReportFatalError(c, 185);
    return static_cast<int32_t>(value.value);
}

int16_t ParseIntegerConstant(Compilation& c)
{
    return static_cast<int16_t>(ParseLongConstant(c));
}

bool DeclareImplicitVariable(Compilation&)
{
    throw NotImplemented{"Implicit variable declaration"};
}

void PragmaProtocols(Compilation&)
{
    throw NotImplemented{"#Pragma T="};
}

void PragmaClock(Compilation&, bool radioFrequency)
{
    throw NotImplemented{radioFrequency ? "#Pragma RFCLOCK" : "#Pragma CLOCK"};
}

void SourceInput::PragmaAtr()
{
    throw NotImplemented{"#Pragma ATR"};
}

void SourceInput::PragmaAts()
{
    throw NotImplemented{"#Pragma ATS"};
}

}  // namespace compiler
