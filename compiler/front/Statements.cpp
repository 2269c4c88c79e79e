// The compile loop and the simple statements: the one pass that reads a statement at a time, picks
// its handler by the first token and emits its code at once; labels and line numbers, assignment,
// Let, Const, DefXxx, Option and the jump statements. The main program's code goes into the
// implicit Sub "$InitCode".
#include "compiler/front/Statements.h"

#include "compiler/front/FileDefinitionSection.h"

#include "compiler/back/Codegen.h"
#include "compiler/front/ControlFlow.h"
#include "compiler/front/PlainStatements.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/DataDeclarations.h"
#include "compiler/front/Declarations.h"
#include "compiler/front/Expression.h"
#include "compiler/front/FileStatements.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/Procedures.h"
#include "compiler/front/StringFunctions.h"

#include <cctype>
#include <cstring>

namespace compiler {

using pcode::Opcode;

// The counter is raised before it is returned, so a counter at 0 gives 1. The limit is tested
// first: 65534 still gives 65535, and the next call reports the error instead of wrapping to 0 and
// handing out numbers twice.
unsigned NextNameNumber(Compilation& c, uint16_t& counter, const char* what)
{
    if (counter == 0xFFFF)
        FatalErrorText(c, std::string("Too many ") + what + " in one program (at most 65535)");
    return ++counter;
}

namespace {

Label& NewLabel(Compilation& c, const char* format, unsigned number)
{
    return MakeGeneratedLabel(c, format, number);
}

void DefineHere(Compilation& c, Label& label)
{
    c.backEnd.Code().DefineLabel(label);
}

}  // namespace

// ---- Blocks ------------------------------------------------------------------------------------

Block::Block(Compilation& c, BlockKind kind) : blockKind(kind)
{
    // A number is taken for each kind, a procedure's block included, although that makes no label
    // from it. From a counter at 0, "$InitCode" takes 1 and an If after it gets "$EndIf002".
    const unsigned number = NextNameNumber(c, c.statements.blockCounter, "blocks");
    const char* format = nullptr;
    switch (kind) {
    // CompileElse turns an open bkIf block into bkElse in place, so the end label made here serves
    // all branches of the statement. The width in %03u is a minimum: 7 gives "$EndIf007", 1234
    // gives "$EndIf1234".
    case bkIf:
    case bkElse: format = "$EndIf%03u"; break;
    case bkDoWhile:
    case bkDo: format = "$EndDo%03u"; break;
    case bkWhile: format = "$Wend%03u"; break;
    case bkFor: format = "$EndFor%03u"; break;
    case bkSelect: format = "$EndSelect%03u"; break;
    case bkProcedure: break;  // named after the procedure
    default: VQ_COMPILER_FAULT(c);
    }
    // For bkProcedure the format stays null and endLabel is left for the ProcedureBlock
    // constructor to set.
    if (format)
        endLabel = &NewLabel(c, format, number);
}

// Places the end label at the current end of the code, so that jumps out of the block, emitted
// earlier as forward references, land behind its last instruction.
void Block::Close(Compilation& c)
{
    if (endLabel)
        DefineHere(c, *endLabel);
}

IfElseBlock::IfElseBlock(Compilation& c) : Block(c, bkIf)
{
    NameBranchLabels(c);
}

// Runs once from the constructor and again at each ElseIf, replacing both label pointers. The old
// else label must be defined before a further call, since the block then no longer reaches it. The
// numbers come from a counter of their own and need not match the number in the end label.
void IfElseBlock::NameBranchLabels(Compilation& c)
{
    const unsigned number = NextNameNumber(c, c.statements.ifCounter, "If and ElseIf statements");
    thenLabel = &NewLabel(c, "$If%03u", number);
    elseLabel = &NewLabel(c, "$Else%03u", number);
}

void IfElseBlock::Close(Compilation& c)
{
    // Still bkIf means that no Else was compiled, so a false condition has to land here, at the
    // same address as the end label. After an Else the label is already placed and must not be
    // defined a second time.
    if (blockKind == bkIf)
        DefineHere(c, *elseLabel);
    Block::Close(c);
}

LoopBlock::LoopBlock(Compilation& c, BlockKind kind) : Block(c, kind)
{
    // The Block constructor has just raised blockCounter, so reading it here gives this block's
    // own number, and "$Loop005", "$While005" and "$EndDo005" belong together. No other block may
    // be constructed in between.
    const unsigned number = c.statements.blockCounter;
    loopLabel = &NewLabel(c, "$Loop%03u", number);
    whileLabel = &NewLabel(c, "$While%03u", number);
}

ProcedureBlock::ProcedureBlock(Compilation& c, Label& procedure)
    : Block(c, bkProcedure), procedure(&procedure)
{
    BTreeInit(locals);
    BTreeInit(generatedLabels);
    endLabel = c.symbols.arena.Make<Label>(lkLabel);
    // At most 34 characters of the procedure's name are kept, so the label name has at most 39.
    endLabel->name = "$Exit" + procedure.name.substr(0, 34);
}

// Needs an open block. Close runs before the pop, because removing the entry destroys the block
// whose labels Close still has to define.
void CloseTopBlock(Compilation& c)
{
    auto& blocks = c.statements.blocks;
    blocks.back()->Close(c);
    blocks.pop_back();
}

// Several single-line Ifs can end with one line, as in "If a Then If b Then x = 1", so this goes
// on from the innermost block outwards and stops at the first block that does not end with its
// line.
void CloseSingleLineBlocks(Compilation& c)
{
    while (Block* top = c.statements.Top()) {
        if (!top->EndsWithLine())
            break;
        CloseTopBlock(c);
    }
}

// ---- Statement ends ----------------------------------------------------------------------------

namespace {

// In a single-line If the Else part begins a new statement.
bool ElseEndsStatement(Compilation& c)
{
    const Block* top = c.statements.Top();
    // The Else is only looked at and stays held, so that CompileStatement meets it as the first
    // token of the next statement. Once the block has become bkElse, a further Else no longer
    // counts as an end.
    return c.source.IsNext(kwElse) && top && top->EndsWithLine() && top->blockKind == bkIf;
}

}  // namespace

// Only looks ahead: the token that ends the statement stays held for ExpectEndOfStatement or the
// loop in CompileProgram to take.
bool AtEndOfStatement(Compilation& c)
{
    SourceInput& in = c.source;
    return in.IsNext(tkEndOfFile) || in.IsNext(tkEndOfLine) || in.IsNext(tkColon) || in.IsNext(kwRem) ||
           ElseEndsStatement(c);
}

void ExpectEndOfStatement(Compilation& c)
{
    SourceInput& in = c.source;
    // A colon leaves single-line blocks open, since the statement after it is still on the same
    // line: in "If a Then x = 1 : y = 2" both assignments belong to the If.
    if (in.Accept(tkColon))
        return;
    // The end of the file is not consumed here, because CompileProgram needs to see it to leave
    // its loop. A line end or Rem is taken, and both also end the single-line blocks.
    if (in.IsNext(tkEndOfFile) || in.Accept(tkEndOfLine) || in.Accept(kwRem)) {
        CloseSingleLineBlocks(c);
        return;
    }
    if (ElseEndsStatement(c))
        return;
    in.Expect(tkEndOfLine);
}

// Stops with the ending token still held, so the caller goes on as after a compiled statement. The
// end of the file counts as an end, so the loop cannot run past it.
void SkipStatement(Compilation& c)
{
    while (!AtEndOfStatement(c))
        c.source.SkipToken();
}

// ---- The main program --------------------------------------------------------------------------

void OpenInitCode(Compilation& c)
{
    // Called at the start of statements that belong in a procedure. The first call outside any
    // block sets up "$InitCode"; with a block open, be it this one or another procedure's, it does
    // nothing.
    StatementState& s = c.statements;
    if (!s.blocks.empty())
        return;
    // An empty block stack after "$InitCode" was made means that it has been closed again. It
    // cannot be reopened, so further main program code is an error.
    if (s.initCodeMade)
        ReportFatalError(c, 118);
    auto* procedure = c.symbols.arena.Make<Subroutine>("$InitCode");
    BTreeAdd(c.symbols.global, procedure);
    PCodeRegion& code = c.backEnd.MainCodeRegion();
    c.backEnd.currentCodeRegion = &code;
    auto block = std::make_unique<ProcedureBlock>(c, *procedure);
    procedure->block = block.get();
    // The label must be defined first, as definedAt copies the address this gives it.
    code.DefineLabel(*procedure);
    procedure->definedAt = procedure->address;
    block->start = code.GetState();
    // Labels and other local names go into this block's own trees from here on; LocalLabel raises
    // a compiler fault while no local tree is set.
    c.symbols.local = &block->locals;
    c.backEnd.localLabels = &block->generatedLabels;
    s.initCode = block.get();
    s.initCodeMade = true;
    // Dim and implicitly declared variables take their storage class from this value.
    s.defaultStorageClass = 3;
    // Moving the owning pointer does not move the block, so the raw pointers to it and to its
    // trees taken above stay valid until it is popped.
    s.blocks.push_back(std::move(block));
}

namespace {

// ---- Labels ------------------------------------------------------------------------------------

Label& LocalLabel(Compilation& c, const std::string& name)
{
    if (!c.symbols.local)
        VQ_COMPILER_FAULT(c);
    // Adds without searching, so the name must be new: callers pass a name the lexer reported as
    // tkNewName, or one that LineNumberLabel has looked up in vain.
    Label* label = c.symbols.arena.Make<Label>(lkLabel, name);
    BTreeAdd(*c.symbols.local, label);
    return *label;
}

// The label "Line n" of the integer constant just read.
Label& LineNumberLabel(Compilation& c)
{
    // The name is built from the constant's value, not from its spelling, so a reference and a
    // definition meet in the same symbol whenever their numbers are equal.
    const std::string name = "Line " + std::to_string(c.source.CurrentTokenPointer()->value);
    Token* symbol = nullptr;
    if ((c.symbols.local && BTreeFind(*c.symbols.local, name, &symbol)) ||
        BTreeFind(c.symbols.global, name, &symbol)) {
        if (symbol->kind != lkLabel)
            VQ_COMPILER_FAULT(c);
        return *static_cast<Label*>(symbol);
    }
    return LocalLabel(c, name);
}

// Labels written in the program pass through here, so that the For loop bookkeeping learns of them
// as it learns of jumps from CompileJump. Labels generated for blocks go straight to DefineHere.
void DefineStatementLabel(Compilation& c, Label& label)
{
    DefineHere(c, label);
    ForLoopLabel(c, label);
}

}  // namespace

// Reads a line number, a new name or a known label. A new name is entered as a label without a
// definition, which is what makes a forward jump possible. With optional set, any other token
// gives null and stays held; otherwise it is an error.
Label* ParseLabelRef(Compilation& c, bool optional)
{
    SourceInput& in = c.source;
    if (in.Accept(tkInteger)) {
        if (!in.CurrentTokenPointer()->decimal)
            ReportFatalError(c, 103);
        return &LineNumberLabel(c);
    }
    if (in.Accept(tkNewName))
        return &LocalLabel(c, in.CurrentTokenPointer()->name);
    if (in.Accept(tkLabel))
        return static_cast<Label*>(in.CurrentTokenPointer());
    if (optional)
        return nullptr;
    in.Expect(tkLabel);
    return nullptr;
}

// ---- Implicit variables ------------------------------------------------------------------------

namespace {

// Declares an undeclared name as a variable of the default storage class and the type of its name.
VariableSymbol* ImplicitVariable(Compilation& c, const std::string& name)
{
    StatementState& s = c.statements;
    // Option Explicit sets mode 1, which refuses the name; mode 0 warns; Option Implicit sets mode
    // 2, which does neither. The silent declaration scan reports nothing, so a message does not
    // come from both passes.
    if (s.implicitMode == 1 && !c.options.silent)
        ReportFatalError(c, 263, name);
    if (s.implicitMode == 0 && !c.options.silent)
        ReportWarning(c, 264, "Variable", name);
    auto* variable = c.symbols.arena.Make<VariableSymbol>();
    variable->Init(c, static_cast<StorageClass>(s.defaultStorageClass), name.c_str());
    variable->type = GetScalarType(c, KindOfName(c, name));
    AllocateVariable(c, *variable);
    return variable;
}

}  // namespace

VariableSymbol* DeclareImplicitVariable(Compilation& c)
{
    SourceInput& in = c.source;
    if (!in.IsNext(tkNewName))
        return nullptr;
    // The name is copied because name tokens live in two records used in turn, and reading further
    // tokens overwrites them.
    const std::string name = in.CurrentTokenPointer()->name;
    in.SkipToken();
    return ImplicitVariable(c, name);
}

namespace {

// ---- Simple statements -------------------------------------------------------------------------

void CompileAssignment(Compilation& c, VariableSymbol* variable)
{
    // Expects the variable's own token to be consumed already; ParseVariableReference reads
    // whatever follows it. Target and value are both parsed and their types compared before
    // CompileAssign is asked for the code.
    if (variable->readOnly)
        ReportFatalError(c, 154, variable->name);
    ExpressionPtr target = ParseVariableReference(c, variable, 0);
    // A whole array cannot be assigned, only one of its elements, and it gets its own message
    // before the general test for a target that cannot be stored to.
    if (target->Kind() == dkArray)
        ReportFatalError(c, 202);
    if (!target->isLValue)
        ReportFatalError(c, 201);
    c.source.Expect(tkEqual);
    ExpressionPtr value = ParseExpression(c, 0);
    CheckTypeCompatible(c, target->type, value->type);
    target->CompileAssign(c, *value);
    ExpectEndOfStatement(c);
}

// Key(n) = value: in a terminal program an element of the key table, in a card program the card's
// key through the Key system call.
void CompileKeyAssignment(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    // The declaration scan gets here through Let, which CompileStatement dispatches before it
    // tests silent.
    if (c.options.silent) {
        SkipStatement(c);
        return;
    }
    if (c.machine.type != mtTerminal) {
        CompileSubstringAssignment(c);
        return;
    }
    if (!in.AcceptVariable())
        VQ_COMPILER_FAULT(c);
    CompileAssignment(c, static_cast<VariableSymbol*>(in.CurrentTokenPointer()));
}

// The caller has consumed the Let. Substring and Key targets start with keywords and not with a
// variable token, so they are told apart first.
void CompileLet(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    if (in.IsNext(kwMidS) || in.IsNext(kwLeftS) || in.IsNext(kwRightS)) {
        CompileSubstringAssignment(c);
        return;
    }
    if (in.IsNext(kwKey)) {
        CompileKeyAssignment(c);
        return;
    }
    if (!in.AcceptVariable())
        ReportFatalError(c, 178, "Variable name");
    // The declaration scan takes the target's name as well and skips only what follows it.
    if (c.options.silent) {
        SkipStatement(c);
        return;
    }
    CompileAssignment(c, static_cast<VariableSymbol*>(in.CurrentTokenPointer()));
}

// A statement that begins with an undefined name: a label, or an assignment to a new variable.
void CompileNameStatement(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    const std::string name = in.CurrentTokenPointer()->name;
    in.SkipToken();
    // The colon decides: "Again:" defines a label, while "again = 1" declares a variable and
    // assigns to it. The colon is consumed, so a statement behind it on the same line is compiled
    // as the next one.
    if (in.Accept(tkColon)) {
        DefineStatementLabel(c, LocalLabel(c, name));
        return;
    }
    VariableSymbol* variable = ImplicitVariable(c, name);
    // The variable is declared in the declaration scan too; only the assignment waits for the full
    // pass.
    if (c.options.silent)
        SkipStatement(c);
    else
        CompileAssignment(c, variable);
}

void CompileLabelStatement(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    // A known label's token is the symbol table's own record, not a reused one, so the pointer can
    // be cast and kept while further tokens are read.
    auto* label = static_cast<Label*>(in.CurrentTokenPointer());
    // An earlier GoTo may have entered the label without an address. An address means it was
    // already defined, so this is a duplicate.
    if (label->address != kUndefinedAddress)
        ReportFatalError(c, 76, label->name);
    in.Expect(tkColon);
    DefineStatementLabel(c, *label);
}

void CompileLineNumber(Compilation& c)
{
    OpenInitCode(c);
    c.source.SkipToken();
    Label& label = LineNumberLabel(c);
    if (label.address != kUndefinedAddress)
        ReportFatalError(c, 104);
    // No end of statement is asked for after the number: in "10 x = 1" the rest of the line is
    // compiled as the next statement by CompileProgram.
    DefineStatementLabel(c, label);
}

void CompileJump(Compilation& c, int keyword)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    PCodeRegion& code = c.backEnd.Code();
    in.SkipToken();
    if (keyword == kwGoTo) {
        Label* target = ParseLabelRef(c);
        code.GenerateJump(*target);
        ForLoopGoto(c, *target);
    } else if (keyword == kwGoSub) {
        Label* target = ParseLabelRef(c);
        code.Emit(Opcode::CALL);
        // AddFixup is given no position, so it has to stand between the opcode and the zero word
        // that holds the place of the target's address.
        code.AddFixup(*target, fixWord);
        code.PutWord(0);
        ForLoopGosub(c, *target);
    } else if (AtEndOfStatement(c)) {
        code.Emit(Opcode::RETURN);
    } else {
        Label* target = ParseLabelRef(c);
        // Return with a label does not emit RETURN: the stack is adjusted by -2 and control then
        // goes to the label by a plain jump.
        code.GenerateAdjustStack(-2);
        code.GenerateJump(*target);
    }
    ExpectEndOfStatement(c);
}

void CompileConst(Compilation& c)
{
    SourceInput& in = c.source;
    in.SkipToken();
    do {
        std::string name;
        ConstantSymbol* existing = nullptr;
        if (in.Accept(tkNewName)) {
            name = in.CurrentTokenPointer()->name;
        } else if (in.Accept(tkConstant)) {
            existing = static_cast<ConstantSymbol*>(in.CurrentTokenPointer());
            name = existing->name;
        } else if (in.AcceptDefinedName()) {
            ReportFatalError(c, 76, in.CurrentTokenPointer()->name);
        } else {
            // Asking for tkInvalid serves to read and hold the next token, so that the message
            // below describes the offending one.
            in.IsNext(tkInvalid);
            ReportFatalError(c, 189, in.DescribeToken(in.CurrentTokenPointer()->kind));
        }
        in.Expect(tkEqual);
        std::unique_ptr<Exp_Constant> value = ParseConstantExpression(c, 0);
        const DataKind kind = value->Kind();
        const std::string text = value->IsString() ? value->Text() : std::string();
        if (existing) {
            // A constant may be defined again if kind, value and text are all the same: "Const A =
            // 1, A = 1" passes, "Const A = 1, A = 2" is error 76. Numbers carry an empty text, so
            // for them the text comparison does not matter.
            const bool same = existing->valueKind == kind && existing->value == value->value &&
                              existing->text == text;
            if (!same)
                ReportFatalError(c, 76, name);
            // In a do-while loop, continue goes to the condition, so the comma before the next
            // constant is still taken.
            continue;
        }
        BTreeAdd(c.symbols.global, c.symbols.arena.Make<ConstantSymbol>(name, kind, value->value, text));
    } while (in.Accept(tkComma));
    ExpectEndOfStatement(c);
}

// One capital letter A to Z as a name of its own; 0 otherwise.
char SingleLetter(const Token& token)
{
    if (token.name.size() != 1 || !std::isupper(static_cast<unsigned char>(token.name[0])))
        return 0;
    return token.name[0];
}

// Tests the token's name and not its kind, so a letter that is already the name of a variable or
// other symbol is accepted too.
char ExpectLetter(Compilation& c)
{
    SourceInput& in = c.source;
    in.SkipToken();
    const char letter = SingleLetter(*in.CurrentTokenPointer());
    if (!letter)
        ReportFatalError(c, 110);
    return letter;
}

void CompileDefault(Compilation& c, DataKind kind)
{
    SourceInput& in = c.source;
    in.SkipToken();
    do {
        char first = ExpectLetter(c);
        char last = first;
        if (in.Accept(tkMinus))
            last = ExpectLetter(c);
        // A range may be written backwards: "Z-X" becomes X to Z and sets three letters.
        // SingleLetter lets only A to Z through, so the loop's char cannot overflow.
        if (first > last)
            std::swap(first, last);
        for (char letter = first; letter <= last; ++letter)
            c.types.defaultKinds[static_cast<unsigned char>(letter)] = kind;
    } while (in.Accept(tkComma));
    ExpectEndOfStatement(c);
}

void CompileOption(Compilation& c)
{
    SourceInput& in = c.source;
    StatementState& s = c.statements;
    in.SkipToken();
    if (in.Accept(kwBase)) {
        if (in.Accept(kwExplicit)) {
            c.options.optionBase = kOptionBaseExplicit;
        } else {
            const int32_t base = ParseLongConstant(c);
            // The limits -32 to 31 apply unless the machine has both wide data addresses and a
            // wide frame. Thus -33 gives error 307 and 32 gives error 308, while -32 and 31 pass.
            if (!(c.machine.wideDataAddresses && c.machine.wideFrame)) {
                if (base < -32)
                    ReportFatalError(c, 307);
                if (base > 31)
                    ReportFatalError(c, 308);
            }
            c.options.optionBase = base;
        }
    } else if (in.Accept(kwExplicit)) {
        s.implicitMode = 1;
    } else if (in.Accept(kwImplicit)) {
        s.implicitMode = 2;
    } else if (in.IsNext(tkNewName) && CompareNames(in.CurrentTokenPointer()->name, "Create") == 0) {
        in.SkipToken();
        // The result is ignored because the equal sign is optional: "Option Create Once" and
        // "Option Create = Once" mean the same.
        in.Accept(tkEqual);
        // The position in this table becomes createMode, Always being 0 and Never 3, so the order
        // must not change.
        static constexpr const char* kModes[] = {"Always", "Once", "Update", "Never"};
        in.SkipToken();
        const std::string word = in.CurrentTokenPointer()->name;
        int mode = -1;
        for (int i = 0; i < 4; ++i) {
            if (CompareNames(word, kModes[i]) == 0)
                mode = i;
        }
        if (mode < 0)
            ReportFatalError(c, 266);
        s.createMode = mode;
    } else {
        ReportFatalError(c, 265);
    }
    ExpectEndOfStatement(c);
}

}  // namespace

// ---- Control-flow blocks -----------------------------------------------------------------------

// A line record at the jump moves behind it so the statement's line maps to its own code.
void LeaveBranch(Compilation& c, Label& target)
{
    PCodeRegion& code = c.backEnd.Code();
    // CompileProgram adds a line record before each statement, so at an Else the record sits where
    // the jump ending the previous branch goes. With the record at 100 and the jump ending at 103,
    // it moves to 103, and the jump counts with the previous branch.
    auto* record = code.lineRecords;
    const bool moveRecord = record && record->position == code.writePosition;
    code.GenerateJump(target);
    if (moveRecord)
        record->position = code.writePosition;
}

namespace {

// Each caller defines one of the two labels right behind the condition, and swaps them to turn a
// While test into an Until test.
void CompileCondition(Compilation& c, Label& whenTrue, Label& whenFalse)
{
    ExpressionPtr condition = ParseExpression(c, 0);
    condition->GenerateBranch(c, &whenTrue, &whenFalse);
}

// After Then or Else: the rest of the line is the body of a single-line block.
void ContinueBranch(Compilation& c, IfElseBlock& block)
{
    // With nothing after Then, singleLine is still false when the line end is processed, so this
    // block stays open until End If. Otherwise the flag lets CloseSingleLineBlocks close it at the
    // end of the line.
    if (AtEndOfStatement(c))
        ExpectEndOfStatement(c);
    else
        block.singleLine = true;
}

// A block that has had its Else is bkElse and is refused, so neither ElseIf nor a second Else can
// follow an Else.
IfElseBlock& TopIfBlock(Compilation& c)
{
    Block* top = c.statements.Top();
    if (!top || !top->IsIfBlock() || top->blockKind != bkIf)
        ReportFatalError(c, 108);
    return static_cast<IfElseBlock&>(*top);
}

void CompileIf(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    auto owned = std::make_unique<IfElseBlock>(c);
    IfElseBlock& block = *owned;
    c.statements.blocks.push_back(std::move(owned));
    // A false condition goes to the else label, which is placed by ElseIf, by Else or, if neither
    // comes, by IfElseBlock::Close.
    CompileCondition(c, *block.thenLabel, *block.elseLabel);
    in.Expect(kwThen);
    DefineHere(c, *block.thenLabel);
    ContinueBranch(c, block);
}

void CompileElseIf(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    IfElseBlock& block = TopIfBlock(c);
    // The order matters: the finished branch first jumps to the common end, then the old else
    // label is placed so that the failed condition arrives here, and only then are new labels
    // made. Renaming earlier would leave the first condition's jump without a target.
    LeaveBranch(c, *block.endLabel);
    DefineHere(c, *block.elseLabel);
    block.NameBranchLabels(c);
    CompileCondition(c, *block.thenLabel, *block.elseLabel);
    in.Expect(kwThen);
    DefineHere(c, *block.thenLabel);
    ContinueBranch(c, block);
}

void CompileElse(Compilation& c)
{
    OpenInitCode(c);
    c.source.SkipToken();
    IfElseBlock& block = TopIfBlock(c);
    LeaveBranch(c, *block.endLabel);
    DefineHere(c, *block.elseLabel);
    // Tells IfElseBlock::Close that the else label is already placed.
    block.blockKind = bkElse;
    // The flag is only ever raised here, so the Else of a single-line If still ends with its line.
    // The end of the statement is left for CompileProgram to take.
    if (!AtEndOfStatement(c))
        block.singleLine = true;
}

LoopBlock& PushLoop(Compilation& c, BlockKind kind)
{
    auto owned = std::make_unique<LoopBlock>(c, kind);
    LoopBlock& block = *owned;
    c.statements.blocks.push_back(std::move(owned));
    // Placed before a condition at the top is compiled, so that the jump back from Loop or WEnd
    // evaluates it anew each time round.
    DefineHere(c, *block.loopLabel);
    return block;
}

void CompileDo(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    const bool isWhile = in.Accept(kwWhile);
    const bool isUntil = !isWhile && in.Accept(kwUntil);
    // The kind records where the condition stands: bkDoWhile has it at the top, and CompileLoop
    // then accepts none at the bottom.
    LoopBlock& block = PushLoop(c, isWhile || isUntil ? bkDoWhile : bkDo);
    if (isWhile)
        CompileCondition(c, *block.whileLabel, *block.endLabel);
    else if (isUntil)
        CompileCondition(c, *block.endLabel, *block.whileLabel);
    if (isWhile || isUntil)
        DefineHere(c, *block.whileLabel);
    ExpectEndOfStatement(c);
}

void CompileWhile(Compilation& c)
{
    OpenInitCode(c);
    c.source.SkipToken();
    LoopBlock& block = PushLoop(c, bkWhile);
    CompileCondition(c, *block.whileLabel, *block.endLabel);
    DefineHere(c, *block.whileLabel);
    ExpectEndOfStatement(c);
}

void CompileLoop(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    Block* top = c.statements.Top();
    if (!top || !top->IsLoopBlock() || (top->blockKind != bkDoWhile && top->blockKind != bkDo))
        ReportFatalError(c, 123);
    auto& block = static_cast<LoopBlock&>(*top);
    // After Do While or Do Until, a condition behind Loop is not read here and so fails in
    // ExpectEndOfStatement. For Until the labels are swapped: true leaves the loop, false goes
    // back.
    if (block.blockKind == bkDo && in.Accept(kwWhile))
        CompileCondition(c, *block.loopLabel, *block.endLabel);
    else if (block.blockKind == bkDo && in.Accept(kwUntil))
        CompileCondition(c, *block.endLabel, *block.loopLabel);
    else
        c.backEnd.Code().GenerateJump(*block.loopLabel);
    // Closing comes after the jump back, so the end label, where Exit Do arrives, lies outside the
    // loop.
    CloseTopBlock(c);
    ExpectEndOfStatement(c);
}

void CompileWEnd(Compilation& c)
{
    OpenInitCode(c);
    c.source.SkipToken();
    Block* top = c.statements.Top();
    if (!top || !top->IsLoopBlock() || top->blockKind != bkWhile)
        ReportFatalError(c, 124);
    c.backEnd.Code().GenerateJump(*static_cast<LoopBlock*>(top)->loopLabel);
    CloseTopBlock(c);
    ExpectEndOfStatement(c);
}

// The end label of the nearest open block that the test takes, or null.
template <class Test>
Label* NearestEnd(Compilation& c, Test test)
{
    auto& blocks = c.statements.blocks;
    // Searches from the innermost block outwards and passes over blocks of other kinds, so Exit Do
    // inside an If or a While leaves the Do loop around it.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        if (test(**block))
            return (*block)->endLabel;
    }
    return nullptr;
}

void CompileExit(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    Label* target = nullptr;
    if (in.Accept(kwDo)) {
        target = NearestEnd(c, [](const Block& b) { return b.blockKind == bkDoWhile || b.blockKind == bkDo; });
        if (!target)
            ReportFatalError(c, 123);
    } else if (in.Accept(kwWhile)) {
        target = NearestEnd(c, [](const Block& b) { return b.blockKind == bkWhile; });
        if (!target)
            ReportFatalError(c, 124);
    } else if (in.IsNext(kwFunction) || in.IsNext(kwSub) || in.IsNext(kwCommand)) {
        // The keyword is only looked at, as CompileProcedureExit takes over the whole statement,
        // its end included.
        CompileProcedureExit(c);
        return;
    } else if (CompileExitFrom(c)) {
        ExpectEndOfStatement(c);
        return;
    }
    // Do and While without a matching block were reported above, so null here means a plain Exit,
    // which becomes the EXIT instruction.
    if (target)
        c.backEnd.Code().GenerateJump(*target);
    else
        c.backEnd.Code().Emit(Opcode::EXIT);
    ExpectEndOfStatement(c);
}

void CompileEnd(Compilation& c)
{
    SourceInput& in = c.source;
    in.SkipToken();
    // The declaration scan opens procedures but no If or Select blocks, so only the ends of
    // procedures may be handled in it; the others would find no block to close.
    if (c.options.silent && !in.IsNext(kwFunction) && !in.IsNext(kwSub) && !in.IsNext(kwCommand)) {
        SkipStatement(c);
        return;
    }
    if (in.Accept(kwIf)) {
        Block* top = c.statements.Top();
        if (!top || !top->IsIfBlock())
            ReportFatalError(c, 106);
        CloseTopBlock(c);
        ExpectEndOfStatement(c);
        return;
    }
    if (in.IsNext(kwSelect)) {
        CompileEndSelect(c);
        return;
    }
    if (in.IsNext(kwFunction) || in.IsNext(kwSub) || in.IsNext(kwCommand)) {
        CompileProcedureEnd(c);
        return;
    }
    ReportFatalError(c, 117);
}

// ---- Procedure statements ----------------------------------------------------------------------

void CompileDeclare(Compilation& c)
{
    SourceInput& in = c.source;
    in.SkipToken();
    if (in.IsNext(kwSub) || in.IsNext(kwFunction) || in.IsNext(kwCommand)) {
        CompileProcedureDeclaration(c);
        return;
    }
    CompileDeclareForm(c);
}

// ---- Dispatch ----------------------------------------------------------------------------------

void CompileDataDeclaration(Compilation& c, int keyword)
{
    SourceInput& in = c.source;
    in.SkipToken();
    StorageClass storage = static_cast<StorageClass>(c.statements.defaultStorageClass);
    switch (keyword) {
    case kwEeprom: storage = scEeprom; break;
    case kwPublic: storage = scPublic; break;
    case kwPrivate: storage = scPrivate; break;
    case kwStatic:
        // Static Sub, Static Function and Static Command define a procedure whose Dim is Static.
        in.IsNext(tkInvalid);
        if (const int procedure = in.CurrentTokenPointer()->kind;
            procedure == kwSub || procedure == kwFunction || procedure == kwCommand) {
            in.SkipToken();
            CompileProcedureDefinition(c, procedure, true);
            return;
        }
        storage = scStatic;
        break;
    default: break;  // Dim
    }
    ParseDataDeclaration(c, storage);
}

[[noreturn]] void Unexpected(Compilation& c)
{
    SourceInput& in = c.source;
    ReportFatalError(c, 189, in.DescribeToken(in.CurrentTokenPointer()->kind));
}

void CompileStatement(Compilation& c)
{
    SourceInput& in = c.source;
    in.IsNext(tkInvalid);  // holds the first token
    Token* first = in.CurrentTokenPointer();
    // The kind is copied because the handlers read on, and the record behind first may then hold
    // another token.
    const int kind = first->kind;
    // These statements are handled in both passes, since they declare names or open and close
    // procedures. Except where the case calls SkipToken, the handler gets its first token still
    // held.
    switch (kind) {
    case kwConst: CompileConst(c); return;
    case kwType: in.SkipToken(); ParseTypeDeclaration(c); return;
    case kwDefByte:
    case kwDefInt:
    case kwDefLng:
    case kwDefSng:
    // The subtraction makes DefByte kind 0 and counts on, so the DefXxx keywords must be numbered
    // without gaps in the order of DataKind.
    case kwDefString: CompileDefault(c, static_cast<DataKind>(kind - kwDefByte)); return;
    case kwOption: CompileOption(c); return;
    case kwEeprom:
    case kwPublic:
    case kwPrivate:
    case kwStatic:
    case kwDim: CompileDataDeclaration(c, kind); return;
    case kwReDim: in.SkipToken(); ParseReDimStatement(c); return;
    case tkNewName: CompileNameStatement(c); return;
    case kwLet: in.SkipToken(); CompileLet(c); return;
    case kwEnd: CompileEnd(c); return;
    case kwDeclare: CompileDeclare(c); return;
    case kwDir: ParseFileDefinitionSection(c); return;
    case kwFunction:
    case kwSub:
    case kwCommand:
        in.SkipToken();
        CompileProcedureDefinition(c, kind, false);
        return;
    default: break;
    }
    // The declaration scan reads only declarations: every other statement is skipped.
    if (c.options.silent) {
        SkipStatement(c);
        return;
    }
    switch (kind) {
    case kwIf: CompileIf(c); return;
    case kwElseIf: CompileElseIf(c); return;
    case kwElse: CompileElse(c); return;
    case kwDo: CompileDo(c); return;
    case kwWhile: CompileWhile(c); return;
    case kwLoop: CompileLoop(c); return;
    case kwWEnd: CompileWEnd(c); return;
    case kwFor: CompileFor(c); return;
    case kwNext: CompileNext(c); return;
    case kwSelect: CompileSelectCase(c); return;
    case kwCase: CompileCase(c); return;
    case kwOn: CompileOnGoTo(c); return;
    case tkInteger:
        if (!first->decimal)
            Unexpected(c);
        CompileLineNumber(c);
        return;
    case kwGoTo:
    case kwGoSub:
    case kwReturn: CompileJump(c, kind); return;
    case kwExit: CompileExit(c); return;
    case tkVariable:
        OpenInitCode(c);
        in.SkipToken();
        // A variable's token is its symbol table record, so first is still valid after the token
        // is consumed.
        CompileAssignment(c, static_cast<VariableSymbol*>(first));
        return;
    case tkLabel: CompileLabelStatement(c); return;
    case kwCall: CompileCallStatement(c, true); return;
    case tkSubroutine:
    case tkFunction:
    case tkCommand: CompileCallStatement(c, false); return;
    case kwEnable:
    case kwDisable: CompileEnableDisable(c, kind == kwEnable); return;
    case kwErase: CompileErase(c); return;
    case kwRandomize: CompileRandomize(c); return;
    case kwWTX: CompileWtx(c); return;
    case kwCardReader:
    case kwCardInReader:
    case kwResetCard:
    case kwCloseCardReader: CompileCardReaderStatement(c); return;
    case kwMidS:
    case kwLeftS:
    case kwRightS: CompileSubstringAssignment(c); return;
    case kwKey: CompileKeyAssignment(c); return;
    default: break;
    }
    // Asked last, and returns whether it took the statement, so the cases above have precedence
    // over it.
    if (CompileFileStatement(c, kind))
        return;
    if (kind > tkNewName || (kind >= tkSubroutine && kind <= tkLoaderCommand) || kind == tkTypeName)
        throw NotImplemented{"Statement compiler"};
    Unexpected(c);
}

}  // namespace

void CompileProgram(Compilation& c)
{
    SourceInput& in = c.source;
    // True has all 32 bits set, which is -1 as a signed Long, so that a bitwise complement turns
    // it into False and back.
    BTreeAdd(c.symbols.global, c.symbols.arena.Make<ConstantSymbol>("True", dkLong, 0xFFFFFFFFu));
    BTreeAdd(c.symbols.global, c.symbols.arena.Make<ConstantSymbol>("False", dkLong, 0u));
    for (;;) {
        if (in.Accept(tkEndOfFile))
            break;
        if (in.Accept(tkColon))
            continue;
        if (in.Accept(tkEndOfLine) || in.Accept(kwRem)) {
            // A single-line block can still be open here, as in "If a Then x = 1 :", where the
            // colon ended the last statement and the line ends after it.
            CloseSingleLineBlocks(c);
            continue;
        }
        // Every code region gets a record before the statement is compiled, whichever region its
        // code then goes to. LeaveBranch relies on this record being there.
        for (PCodeRegion* region = &c.backEnd.MainCodeRegion(); region; region = region->NextCodeRegion())
            region->AddLineRecord();
        CompileStatement(c);
    }
    if (c.options.libDataNesting != 0)
        ReportFatalError(c, 51);
    // A program without executable statements still gets an "$InitCode" on these machine types. It
    // must be opened before CloseOpenProcedure so that it is closed like any other.
    if (!c.statements.initCodeMade && c.machine.type <= pcode::mtLumet)
        OpenInitCode(c);
    CloseOpenProcedure(c);
    for (PCodeRegion* region = &c.backEnd.MainCodeRegion(); region; region = region->NextCodeRegion())
        region->AddLineRecord();
}

}  // namespace compiler
