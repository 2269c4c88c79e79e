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

// Single-line If blocks, which the end of a line closes, come with the statement compiler.
void ExpectEndOfStatement(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(tkColon) || in.Accept(tkEndOfLine) || in.Accept(kwRem) || in.IsNext(tkEndOfFile))
        return;
    in.Expect(tkEndOfLine);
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
