// The statement compiler's state: the stack of open blocks (procedures and control blocks), the
// counters that name their labels, and the settings that Option, DefXxx and the procedure headers
// change. One StatementState lives in each Compilation.
#pragma once

#include "compiler/back/Region.h"
#include "compiler/front/SymbolTable.h"
#include "compiler/front/Temporaries.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace compiler {

class Compilation;

enum BlockKind : int32_t {
    bkProcedure = 0,
    bkIf = 1,        // in an If or ElseIf part
    bkElse = 2,      // in the Else part
    bkDoWhile = 3,   // Do While or Do Until
    bkDo = 4,
    bkWhile = 5,
    bkFor = 6,
    bkSelect = 7,
    bkCaseElse = 8,  // Select Case after Case Else
};

// An open block. Closing it (Close) defines its end label at the current code position.
class Block {
public:
    Block(Compilation& c, BlockKind kind);
    virtual ~Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    virtual void Close(Compilation& c);
    virtual bool IsIfBlock() const { return false; }
    virtual bool EndsWithLine() const { return false; }
    virtual bool IsLoopBlock() const { return false; }
    virtual bool IsSelectCase() const { return false; }

    BlockKind blockKind;
    Label* endLabel = nullptr;
};

class IfElseBlock : public Block {
public:
    explicit IfElseBlock(Compilation& c);
    void Close(Compilation& c) override;
    bool IsIfBlock() const override { return true; }
    bool EndsWithLine() const override { return singleLine; }
    // New "$If%03u" and "$Else%03u" labels, for If and each ElseIf.
    void NameBranchLabels(Compilation& c);

    Label* thenLabel = nullptr;
    Label* elseLabel = nullptr;
    bool singleLine = false;
};

class LoopBlock : public Block {
public:
    LoopBlock(Compilation& c, BlockKind kind);
    bool IsLoopBlock() const override { return true; }

    Label* loopLabel = nullptr;
    Label* whileLabel = nullptr;
};

// Block kind 0: the code of a Sub, Function or Command, or of the main program ("$InitCode").
class ProcedureBlock : public Block {
public:
    ProcedureBlock(Compilation& c, Label& procedure);

    Label* procedure;
    RegionState start;            // where the prologue is inserted
    SymbolTable locals;           // its names: local variables and labels
    SymbolTable generatedLabels;  // the generated labels collected at its end
    TemporaryArea temporaries;    // its frame temporaries, placed after its Private variables
};

struct StatementState {
    std::vector<std::unique_ptr<Block>> blocks;  // open blocks, the top last
    ProcedureBlock* initCode = nullptr;          // the open "$InitCode" block
    bool initCodeMade = false;
    std::vector<std::unique_ptr<ProcedureBlock>> finishedProcedures;
    uint16_t blockCounter = 0;
    uint16_t ifCounter = 0;
    uint16_t temporaryCounter = 0;  // names "$Temp%03u%c"
    uint16_t caseCounter = 0;
    uint16_t nextConditionCounter = 0;
    uint16_t toConditionCounter = 0;
    uint16_t computedCounter = 0;                      // On ... GoTo and On ... GoSub
    std::vector<std::unique_ptr<JumpTable>> jumpTables;  // their tables
    uint8_t defaultStorageClass = 3;  // of Dim: 0 Eeprom, 1 Public, 2 Static, 3 Private
    int implicitMode = 0;             // Option: 0 warn, 1 Explicit, 2 Implicit
    int createMode = 0;               // Option Create: 0 Always, 1 Once, 2 Update, 3 Never

    Block* Top() const { return blocks.empty() ? nullptr : blocks.back().get(); }
};

// The next number of a 16-bit name counter; a compilation that would reuse a name stops.
unsigned NextNameNumber(Compilation& c, uint16_t& counter, const char* what);

// Statement parsing helpers shared by the statement families.
bool AtEndOfStatement(Compilation& c);
void OpenInitCode(Compilation& c);
Label* ParseLabelRef(Compilation& c, bool optional = false);
void SkipStatement(Compilation& c);
void CloseSingleLineBlocks(Compilation& c);
// Closes the top block and pops it.
void CloseTopBlock(Compilation& c);
// Emits a jump that leaves a branch of a block (at Else, ElseIf and Case).
void LeaveBranch(Compilation& c, Label& target);

}  // namespace compiler
