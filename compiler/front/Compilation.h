// One compilation: everything that a run of the compiler reads and changes. The driver owns it;
// the parser, the pre-processor, the lexer and the code generator reach it through a reference,
// so that the compiler keeps no state between runs and several runs can share one process.
#pragma once

#include "compiler/back/BackEnd.h"
#include "compiler/front/CardAnswers.h"
#include "compiler/front/CompilerState.h"
#include "compiler/front/DataTypes.h"
#include "compiler/front/Declarations.h"
#include "compiler/front/ExpressionNodePool.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Machine.h"
#include "compiler/front/Messages.h"
#include "compiler/front/OutputFiles.h"
#include "compiler/front/SourceInput.h"
#include "compiler/front/Statements.h"

#include <cstdio>
#include <string>

namespace compiler {

// Where the messages go: the standard error stream, or the error file while an error is written;
// or, when a caller in the same process gave one, the diagnostics sink alone.
struct MessageSink {
    FILE* stream = stderr;
    OutputFile errorFile;  // the error file while it is written
    DiagnosticSink* diagnostics = nullptr;  // not owned
};

// What the command-line parse remembers between options.
struct CommandLineState {
    bool exeGiven = false;
    bool heapGiven = false;
    bool stackGiven = false;
    bool stateGiven = false;
};

class Compilation {
public:
    Compilation();
    Compilation(const Compilation&) = delete;
    Compilation& operator=(const Compilation&) = delete;

    // Generated symbols keep their names only when a debug file or a listing can show them.
    bool KeepsSymbolNames() const
    {
        return !options.outputNames[outDebug].empty() || !options.outputNames[outList].empty();
    }

    // First: the nodes that the members below hold are destroyed before it.
    ExpressionNodePool expressionNodes;
    CompilerOptions options;
    MachineDescription machine;
    SymbolTables symbols;
    TypeTable types;
    int expressionDepth = 0;  // operands being parsed inside one another
    bool constantExpression = false;  // the expression being parsed must be a constant
    MessageSink messages;
    CommandLineState commandLine;
    BackEnd backEnd{*this};
    StatementState statements;
    CardDeclarations card;  // ATR, ATS and clock declarations
    DeclaredData declared;  // application ID, compile-time keys
    SourceInput source;  // last: it refers to the members above
};

}  // namespace compiler
