// The data declarations (Dim, Public, Private, Static, Eeprom) and ReDim, started by the compile
// loop after their keyword.
#pragma once

#include "compiler/front/DataTypes.h"

namespace compiler {

class Compilation;

// [Dynamic | ReadOnly] name [(bounds)] [As type] [At address | At variable [+ offset] | = data]
// {, ...}: each name becomes a variable of the storage class, placed with its initial data.
void ParseDataDeclaration(Compilation& c, StorageClass storage);

// ReDim name (bounds) [As type] {, ...}: the run-time allocation of dynamic arrays; an undeclared
// name is declared as a dynamic array.
void ParseReDimStatement(Compilation& c);

}  // namespace compiler
