// Stand-in for the run-time library's card-configuration reader until that library provides it.
#include "compiler/front/RunTime.h"

#include "errors/Errors.h"

namespace compiler {

using cardcomm::FileException;
using cardcomm::feNotImplemented;

void ReadCardConfiguration(FILE*, MachineDescription&, CardConfiguration&)
{
    throw FileException(feNotImplemented);
}

}  // namespace compiler
