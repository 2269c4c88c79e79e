#include "compiler/front/Placeholders.h"

#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/SymbolTable.h"

namespace compiler {

void CompileProgram(Compilation& c)
{
    // Reads every token of the program so that the lexer and the pre-processor see all of it.
    while (!c.source.Accept(tkEndOfFile))
        c.source.SkipToken();
}

namespace {

ConstantValue ParsePrimary(Compilation& c)
{
    SourceInput& in = c.source;
    ConstantValue result;
    if (in.Accept(tkMinus)) {
        result = ParsePrimary(c);
        if (result.kind == dkString)
            ReportFatalError(c, 188);
        if (result.kind == dkSingle)
            result.single = -result.single;
        else
            result.value = 0u - result.value;
        return result;
    }
    if (in.Accept(kwNot)) {
        result = ParsePrimary(c);
        if (result.kind >= dkSingle)
            ReportFatalError(c, 188);
        result.value = ~result.value;
        return result;
    }
    if (in.Accept(tkLeftParen)) {
        result = ParsePrimary(c);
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
    ConstantValue value = ParsePrimary(c);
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
    return false;
}

void PragmaProtocols(Compilation& c)
{
    ReportFatalError(c, 27, "#Pragma T=");
}

void PragmaClock(Compilation& c, bool radioFrequency)
{
    ReportFatalError(c, 27, radioFrequency ? "#Pragma RFCLOCK" : "#Pragma CLOCK");
}

void SourceInput::PragmaAtr()
{
    ReportFatalError(c_, 27, "#Pragma ATR");
}

void SourceInput::PragmaAts()
{
    ReportFatalError(c_, 27, "#Pragma ATS");
}

}  // namespace compiler
