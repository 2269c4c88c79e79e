// The counted and selecting statements: For ... Next with its bounds held in frame temporaries,
// Select Case with its case forms, On ... GoTo and On ... GoSub with their jump table, and the
// Exit forms that leave them or the procedure; the bookkeeping of jumps out of FOR loops.
#pragma once

#include "compiler/front/Expression.h"
#include "compiler/front/Statements.h"

#include <vector>

namespace compiler {

// One bound of a FOR loop: a constant, or the temporary that holds the value computed once.
struct ForBound {
    bool isConstant = false;
    bool nonNegative = false;  // constant only
    bool isZero = false;       // constant only
    uint32_t boundValue = 0;   // the constant's value (a Single's bits)
    VariableSymbol* temporary = nullptr;
};

class ForLoop : public LoopBlock {
public:
    explicit ForLoop(Compilation& c);

    Label* testLabel = nullptr;
    VariableSymbol* loopVariable = nullptr;
    ForBound limit;
    ForBound step;
    Label* skipLabel = nullptr;
    bool matched = false;  // taken by the variable list of the NEXT being compiled
    std::vector<Label*> gosubTargets;  // called from inside, defined outside (so far)
    std::vector<Label*> gotoTargets;   // jumped to from inside, defined outside (so far)
    std::vector<Label*> innerLabels;   // defined inside
};

class SelectCaseBlock : public Block {
public:
    explicit SelectCaseBlock(Compilation& c);
    // End Select: the last case falls out, a string selector held in a temporary is freed.
    void Close(Compilation& c) override;
    bool IsSelectCase() const override { return true; }

    ExpressionPtr selector;
    DataType* selectorType = nullptr;
    VariableSymbol* selectorTemporary = nullptr;
    Label* caseLabel = nullptr;
    Label* nextCaseLabel = nullptr;
};

// The statements, called by the compile loop with the first token still unread.
void CompileFor(Compilation& c);
void CompileNext(Compilation& c);
void CompileSelectCase(Compilation& c);
void CompileCase(Compilation& c);
void CompileEndSelect(Compilation& c);  // after End
void CompileOnGoTo(Compilation& c);
// The Exit forms of For, Case, Function, Sub and Command, with Exit already read; false when the
// next word is none of them.
bool CompileExitFrom(Compilation& c);

// The jumps and labels that FOR loops must know of, to keep their bounds' temporaries when a loop
// may be entered again from outside.
void ForLoopGosub(Compilation& c, Label& target);
void ForLoopGoto(Compilation& c, Label& target);
void ForLoopLabel(Compilation& c, Label& label);

}  // namespace compiler
