// The file and screen statements: the operands are pushed on the P-code stack and a system call
// does the work at run time. The compile loop hands them their first token.
#pragma once

#include "compiler/front/Expression.h"

namespace compiler {

class Compilation;

// Compiles the statement when its first token is one of MkDir, RmDir, ChDir, ChDrive, Kill, Open,
// Close, Input, Get, Write, Print, Cls, Put, Line, Seek, Read, Lock, Unlock, SetAttr or Name;
// false (nothing read) for any other token.
bool CompileFileStatement(Compilation& c, int firstToken);

// Parses the operands of Open after the keyword: the statement form (with As and the file number)
// or the function form (without). The node is SYSTEM 0x88 (statement) or 0x89 (function) with
// its arguments; the last argument is the mode byte, a Byte constant.
std::unique_ptr<Exp_Intrinsic> ParseOpenStatement(Compilation& c, bool statementForm);

// Parses the function form Input(count, [#]file) after the keyword: a String node, SYSTEM 0x97
// with the count and the file number as Integers, whose result the call stores.
std::unique_ptr<Exp_Intrinsic> ParseInputFunction(Compilation& c);

// Emits an Open node: every argument but the last in its kind, then SYSTEM with the mode byte.
void GenerateOpenCall(Compilation& c, Exp_Intrinsic& node);

}  // namespace compiler
