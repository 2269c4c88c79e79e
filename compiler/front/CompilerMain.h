// Drevlin's driver.
#pragma once

#include "compiler/front/Compilation.h"

#include <cstdint>
#include <string>

namespace compiler {

// The whole compilation; returns the exit code (0 success, 1 error).
int CompilerMain(int argumentCount, char** arguments);
// The same on a given (fresh) compilation, which holds the options and state afterwards.
int CompilerMain(Compilation& c, int argumentCount, char** arguments);

// A constant symbol (integer) in the global symbol table; error 76 when the name exists.
void DefineSymbol(Compilation& c, const char* name, int32_t value);
// Removes an output file of an earlier run; warning 29 when it cannot be removed.
void DeleteOutputFile(Compilation& c, const std::string& name);

// The statistics lines of a finished compilation for a machine type and output mode.
void PrintStatistics(MachineType machineType, OutputMode outputMode, int codeSize, int dataSize,
                     int eepromUsed, int eepromSize, int applicationUsage);

}  // namespace compiler
