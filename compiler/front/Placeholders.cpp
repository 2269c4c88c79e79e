#include "compiler/front/Placeholders.h"

#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/SymbolTable.h"

void CompileProgram()
{
    // Reads every token of the program so that the lexer and the pre-processor report what they
    // find; the statements themselves are not compiled yet.
    while (!gSourceInput->Accept(tkEndOfFile))
        gSourceInput->SkipToken();
    ReportFatalError(27, "Statement compiler");
}

namespace {

// Only single operands are evaluated so far: an operator after one is refused rather than taken
// for the end of the expression.
void RefuseOperator()
{
    static const int kOperators[] = {
        tkPlus, tkMinus, tkMultiply, tkDivide, tkLess, tkLessEqual, tkGreater, tkGreaterEqual,
        tkEqual, tkNotEqual, kwMod, kwAnd, kwOr, kwXor, kwShl, kwShr, kwShrL, kwRol, kwRor,
        kwRolB, kwRorB};
    for (int kind : kOperators) {
        if (gSourceInput->IsNext(kind))
            ReportFatalError(27, "Operators in constant expressions");
    }
}

// Operands nest by signs, Not and parentheses; the depth is limited so that no source line can
// exhaust the stack.
constexpr int kMaxExpressionDepth = 256;

ConstantValue ParsePrimary(int depth)
{
    if (depth > kMaxExpressionDepth)
        ReportFatalError(25, "Expression nested too deeply (max 256 levels)");
    SourceInput& in = *gSourceInput;
    ConstantValue result;
    if (in.Accept(tkMinus)) {
        result = ParsePrimary(depth + 1);
        if (result.kind == 4)
            ReportFatalError(188);
        if (result.kind == 3)
            result.single = -result.single;
        else
            result.value = 0u - result.value;
        return result;
    }
    if (in.Accept(kwNot)) {
        result = ParsePrimary(depth + 1);
        if (result.kind >= 3)
            ReportFatalError(188);
        result.value = ~result.value;
        return result;
    }
    if (in.Accept(tkLeftParen)) {
        result = ParsePrimary(depth + 1);
        RefuseOperator();
        in.Expect(tkRightParen);
        return result;
    }
    Token* token = nullptr;
    if (in.Accept(tkInteger)) {
        token = in.CurrentTokenPointer();
        result.kind = 2;
        result.value = token->value;
    } else if (in.Accept(tkFloat)) {
        result.kind = 3;
        result.single = in.CurrentTokenPointer()->single;
    } else if (in.Accept(tkString)) {
        result.kind = 4;
        result.text = in.CurrentTokenPointer()->name;
        result.value = static_cast<uint32_t>(result.text.size());
    } else if (in.Accept(tkConstant)) {
        auto* constant = static_cast<ConstantSymbol*>(in.CurrentTokenPointer());
        result.kind = constant->valueKind;
        result.value = constant->value;
        result.text = constant->text;
        if (result.kind == 4)
            result.value = static_cast<uint32_t>(result.text.size());
    } else {
        ReportFatalError(188);
    }
    return result;
}

}  // namespace

ConstantValue ParseConstantValue()
{
    ConstantValue value = ParsePrimary(0);
    RefuseOperator();
    gSourceInput->IsNext(tkEndOfLine);  // holds the token after the expression
    return value;
}

int32_t ParseLongConstant()
{
    ConstantValue value = ParseConstantValue();
    if (value.kind > 2)
        ReportFatalError(185);
    return static_cast<int32_t>(value.value);
}

int16_t ParseIntegerConstant()
{
    return static_cast<int16_t>(ParseLongConstant());
}

bool DeclareImplicitVariable()
{
    ReportFatalError(27, "Implicit variable declaration");
}

void PragmaProtocols()
{
    ReportFatalError(27, "#Pragma T=");
}

void PragmaClock(bool radioFrequency)
{
    ReportFatalError(27, radioFrequency ? "#Pragma RFCLOCK" : "#Pragma CLOCK");
}

void SourceInput::PragmaAtr()
{
    ReportFatalError(27, "#Pragma ATR");
}

void SourceInput::PragmaAts()
{
    ReportFatalError(27, "#Pragma ATS");
}
