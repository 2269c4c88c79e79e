#include "compiler/front/Placeholders.h"

#include "compiler/front/Messages.h"

namespace compiler {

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
