// Compiled by the build's tests, not linked: each MISMATCH case must stop the compilation at the
// message check, and the file without one must compile.
#include "compiler/front/Messages.h"

#include <string>

namespace compiler {

void Calls(Compilation& c, const std::string& name)
{
    ReportWarning(c, 29, name);                      // "%ls"
    ReportWarning(c, 54, "ScreenWidth", 14, 80);     // "%s ... %d ... %d"
    ReportFatalErrorAt(c, 0x10, 67, 0x1234u, name);  // "&H%X ... %ls"
#if MISMATCH == 1
    ReportFatalError(c, 1, 5);  // a number for "%s"
#elif MISMATCH == 2
    ReportFatalError(c, 368, 3);  // one argument missing
#elif MISMATCH == 3
    ReportFatalError(c, 26, "extra");  // an argument too many
#elif MISMATCH == 4
    ReportFatalError(c, 408, 1);  // a code outside the table takes none
#elif MISMATCH == 5
    ReportWarning(c, 8, "44");  // a text for "%d"
#endif
}

}  // namespace compiler
