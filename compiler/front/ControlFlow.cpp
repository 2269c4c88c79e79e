/*
 * Compiles For and Next, Select Case, On with GoTo or GoSub, and Exit into P-code jumps between
 * generated labels. A statement that opens a block pushes an object on c.statements.blocks, and
 * the block's later statements find its labels, bounds or selector there, so the right kind of
 * block must be on top. A loop's limit test stands at its bottom, and CompileFor jumps down to it,
 * past the loop or straight into the body. Jumps and labels met in a body are reported to the open
 * loops, which decides whether their temporaries can be reused.
 */
#include "compiler/front/ControlFlow.h"

#include "compiler/back/Codegen.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/StringFunctions.h"

#include <algorithm>
#include <bit>

namespace compiler {

using pcode::Opcode;

namespace {

void DefineHere(Compilation& c, Label& label)
{
    c.backEnd.Code().DefineLabel(label);
}

bool Holds(const std::vector<Label*>& list, const Label* label)
{
    return std::find(list.begin(), list.end(), label) != list.end();
}

// The open FOR loops, innermost last.
template <class Visit>
void ForEachForLoop(Compilation& c, Visit visit)
{
    for (auto& block : c.statements.blocks) {
        if (block->blockKind == bkFor)
            visit(static_cast<ForLoop&>(*block));
    }
}

}  // namespace

// ---- Blocks ------------------------------------------------------------------------------------

ForLoop::ForLoop(Compilation& c) : LoopBlock(c, bkFor)
{
    // Both names use the block counter's current value, so the labels of one loop share a number:
    // 7 gives $LoopTest007 and $SkipFor007.
    const unsigned number = c.statements.blockCounter;
    testLabel = &MakeGeneratedLabel(c, "$LoopTest%03u", number);
    skipLabel = &MakeGeneratedLabel(c, "$SkipFor%03u", number);
}

SelectCaseBlock::SelectCaseBlock(Compilation& c) : Block(c, bkSelect) {}

void ForLoopGosub(Compilation& c, Label& target)
{
    // The target is noted in each open loop that does not yet know it as an inner label. A forward
    // target may still turn out to lie inside; ForLoopLabel then takes it off again, so what
    // remains at Next lies outside the loop.
    ForEachForLoop(c, [&](ForLoop& loop) {
        if (!Holds(loop.innerLabels, &target) && !Holds(loop.gosubTargets, &target))
            loop.gosubTargets.push_back(&target);
    });
}

void ForLoopGoto(Compilation& c, Label& target)
{
    // GoTo targets are kept apart from GoSub targets because a GoTo does not come back by itself:
    // CloseForLoop counts them only when the loop also holds a label to return to.
    ForEachForLoop(c, [&](ForLoop& loop) {
        if (!Holds(loop.innerLabels, &target) && !Holds(loop.gotoTargets, &target))
            loop.gotoTargets.push_back(&target);
    });
}

void ForLoopLabel(Compilation& c, Label& label)
{
    // The label lies inside all the loops open now, so a jump to it no longer leaves them. Without
    // the two erasures, a forward GoTo within the body would make the loop look as if it were left
    // and entered again.
    ForEachForLoop(c, [&](ForLoop& loop) {
        loop.innerLabels.push_back(&label);
        std::erase(loop.gosubTargets, &label);
        std::erase(loop.gotoTargets, &label);
    });
}

// ---- FOR and NEXT ------------------------------------------------------------------------------

namespace {

DataKind BoundKind(DataKind variableKind)
{
    // A Byte loop calculates and compares in Integer; CloseForLoop converts the result back to a
    // byte before it stores it.
    return variableKind == dkByte ? dkInteger : variableKind;
}

// A constant's sign and zero test in the loop's kind.
void SetConstantBound(ForBound& bound, const Exp_Constant& constant, DataKind kind)
{
    bound.isConstant = true;
    // The raw 32 bits are kept, which for Single are the float's bit pattern. That is why sign and
    // zero are tested here in the right kind; a Single -0.0 counts as both non-negative and zero.
    bound.boundValue = constant.value;
    if (kind == dkSingle) {
        const float value = constant.SingleValue();
        bound.nonNegative = value >= 0.0f;
        bound.isZero = value == 0.0f;
    } else {
        bound.nonNegative = constant.IntegerValue() >= 0;
        bound.isZero = constant.IntegerValue() == 0;
    }
}

// A bound is parsed in its kind; a value that is not constant is computed once into a temporary.
void ParseBound(Compilation& c, ForBound& bound, DataKind variableKind)
{
    const DataKind kind = BoundKind(variableKind);
    ExpressionPtr value = ParseExpression(c, kind);
    // A constant bound emits no code here; PushBound builds it again at each use.
    if (value->IsConstant()) {
        value->ConvertTo(c, kind);
        SetConstantBound(bound, static_cast<Exp_Constant&>(*value), kind);
        return;
    }
    CheckTypeCompatible(c, GetScalarType(c, kind), value->type);
    // The value is fixed before the first pass, so changing a variable of the bound inside the
    // body does not move the limit or the step. The temporary stays taken until CloseForLoop gives
    // it back or reserves it.
    bound.temporary = &NewTemporary(c, kind);
    Exp_Variable(bound.temporary).CompileAssign(c, *value);
}

// Pushes a bound in the kind.
void PushBound(Compilation& c, const ForBound& bound, DataKind loopKind, DataKind kind)
{
    // loopKind tells how the stored bits are to be read, and kind what is pushed. A Single step of
    // 1.0 is stored as 0x3F800000; read as an integer, it would become 1065353216.
    if (bound.isConstant) {
        std::unique_ptr<Exp_Constant> constant =
            loopKind == dkSingle ? MakeNode<Exp_Constant>(c, c, std::bit_cast<float>(bound.boundValue))
                                 : MakeNode<Exp_Constant>(c, c, static_cast<int32_t>(bound.boundValue));
        constant->GenerateValue(c, kind);
    } else {
        Exp_Variable(bound.temporary).GenerateValue(c, kind);
    }
}

// A loop whose start and bounds are all constant runs not even once.
bool NeverRuns(uint32_t start, const ForBound& limit, bool nonNegativeStep, DataKind kind)
{
    if (kind == dkSingle) {
        const float from = std::bit_cast<float>(start), to = std::bit_cast<float>(limit.boundValue);
        return nonNegativeStep ? from > to : from < to;
    }
    const auto from = static_cast<int32_t>(start), to = static_cast<int32_t>(limit.boundValue);
    // From 5 to 1 with step 1, 5 > 1 holds and the body is skipped; with step -1, 5 < 1 fails and
    // it runs. Equal start and limit give one pass, and a zero step counts as non-negative.
    return nonNegativeStep ? from > to : from < to;
}

}  // namespace

void CompileFor(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    auto owned = std::make_unique<ForLoop>(c);
    ForLoop& loop = *owned;
    // The block list owns the loop from here on. The reference stays valid because only the
    // pointer moved, not the object.
    c.statements.blocks.push_back(std::move(owned));

    Token* token = in.ExpectVariable();
    auto* variable = dynamic_cast<VariableSymbol*>(token);
    // The dkArray kind stands in when the token is no variable, so that no type is read through a
    // null pointer; error 139 follows in either case.
    const DataKind kind = variable ? variable->type->kind : dkArray;
    if (!variable || kind > dkSingle)
        ReportFatalError(c, 139, token->name);
    // Next has to store into the variable, so a read-only one cannot drive a loop.
    if (variable->readOnly)
        ReportFatalError(c, 154, variable->name);
    loop.loopVariable = variable;

    in.Expect(tkEqual);
    ExpressionPtr start = ParseExpression(c, kind);
    CheckTypeCompatible(c, variable->type, start->type);
    const bool constantStart = start->IsConstant();
    if (constantStart)
        start->ConvertTo(c, kind);
    const uint32_t startValue = constantStart ? static_cast<Exp_Constant&>(*start).value : 0;
    // The start is stored before the bounds are parsed, so a bound that names the loop variable
    // sees its new value: For I = 5 To I + 3 has the limit 8.
    Exp_Variable(variable).CompileAssign(c, *start);

    in.Expect(kwTo);
    ParseBound(c, loop.limit, kind);
    if (in.Accept(kwStep)) {
        ParseBound(c, loop.step, kind);
    } else {
        // Without Step the loop counts by 1, in the same bit form that SetConstantBound would
        // store.
        loop.step.isConstant = true;
        loop.step.nonNegative = true;
        loop.step.boundValue = kind == dkSingle ? std::bit_cast<uint32_t>(1.0f) : 1u;
    }

    PCodeRegion& code = c.backEnd.Code();
    // With three constants the first test is made now: the code either falls into the body or
    // jumps past the loop. Otherwise the jump to testLabel makes the test at the bottom run before
    // the first pass, without taking a step.
    if (constantStart && loop.limit.isConstant && loop.step.isConstant) {
        if (NeverRuns(startValue, loop.limit, loop.step.nonNegative, kind))
            code.GenerateJump(*loop.skipLabel);
    } else {
        code.GenerateJump(*loop.testLabel);
    }
    DefineHere(c, *loop.loopLabel);
    ExpectEndOfStatement(c);
}

namespace {

// The code that ends one pass of the loop: the step, the test against the limit and the jump back.
void CloseForLoop(Compilation& c, ForLoop& loop)
{
    PCodeRegion& code = c.backEnd.Code();
    VariableSymbol& variable = *loop.loopVariable;
    const DataKind kind = variable.type->kind;
    const DataKind pushed = BoundKind(kind);
    const ForBound& step = loop.step;

    // A constant zero step leaves the variable alone, so the whole update is omitted.
    if (!(step.isConstant && step.isZero)) {
        Exp_Variable(&variable).GenerateValue(c, pushed);
        // Steps of 1 and 2 become one or two increments, while 3 is pushed and added. Single is
        // excluded because its boundValue is a bit pattern, not a count.
        const bool smallStep = step.isConstant && kind != dkSingle && (step.boundValue == 1 || step.boundValue == 2);
        if (smallStep) {
            for (uint32_t i = 0; i < step.boundValue; ++i)
                code.Emit(kind == dkLong ? Opcode::INCL : Opcode::INCW);
        } else {
            PushBound(c, step, kind, pushed);
            code.Emit(kind == dkLong ? Opcode::ADDL : kind == dkSingle ? Opcode::ADDR : Opcode::ADDW);
        }
        if (kind == dkByte)
            code.Emit(Opcode::CVTWC);
        variable.GenerateStore(c, nullptr, 0);
    }

    // The label stands after the step, so that the jump from CompileFor tests the start value
    // itself.
    DefineHere(c, *loop.testLabel);
    Exp_Variable(&variable).GenerateValue(c, pushed);
    PushBound(c, loop.limit, kind, pushed);
    // Integer operands are compared by the jump itself; Long and Single need COMPL or COMPR first,
    // whose result the same word jumps can test.
    if (kind == dkLong)
        code.Emit(Opcode::COMPL);
    else if (kind == dkSingle)
        code.Emit(Opcode::COMPR);
    // A constant step settles the direction at compile time: go on while the variable is at most
    // the limit, or at least the limit for a negative step.
    if (step.isConstant) {
        code.Emit(step.nonNegative ? Opcode::JLEWB : Opcode::JGEWB);
    } else {
        // LOOP takes the direction from the sign of the step's top word.
        PushBound(c, step, kind, pushed);
        // A four-byte step loses two bytes here, which leaves its top word; the sign sits there
        // for a Long as well as for a Single.
        if (kind == dkLong || kind == dkSingle)
            code.GenerateAdjustStack(-2);
        if (c.machine.type == mtLumet)
            EmitAbsBugWorkaround(c, code);
        code.Emit(Opcode::LOOP);
    }
    // This is the operand of the jump opcode just emitted in either branch, so nothing may be
    // emitted between the two.
    code.PutJumpTarget(*loop.loopLabel);

    // A loop that may be entered again from outside keeps its bounds for good.
    const bool reenterable =
        !loop.gosubTargets.empty() || (!loop.gotoTargets.empty() && !loop.innerLabels.empty());
    // A GoSub to code outside returns into the loop, and so may a GoTo if the body has a label. A
    // temporary given back could be overwritten by that outside code, and the next test would then
    // compare with a wrong limit.
    for (const ForBound* bound : {&loop.limit, &loop.step}) {
        if (bound->isConstant)
            continue;
        if (reenterable)
            ReserveTemporary(c, *bound->temporary);
        else
            ReleaseTemporary(c, *bound->temporary);
    }
    // This is where CompileFor's jump lands when constant bounds allow no pass.
    DefineHere(c, *loop.skipLabel);
}

ForLoop& TopForLoop(Compilation& c)
{
    Block* top = c.statements.Top();
    if (!top || top->blockKind != bkFor)
        ReportFatalError(c, 125);
    return static_cast<ForLoop&>(*top);
}

}  // namespace

void CompileNext(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    // Called only for its check that the innermost block is a For loop; the result is not needed.
    TopForLoop(c);
    auto& blocks = c.statements.blocks;
    size_t count = 1;
    if (!AtEndOfStatement(c)) {
        // Each name is one of the innermost loops, in any order.
        size_t deepest = 0;
        size_t names = 0;
        do {
            Token* token = in.ExpectVariable();
            ++names;
            size_t depth = 0;
            ForLoop* found = nullptr;
            // The search goes outward and stops at the first block of another kind, so Next cannot
            // close a loop across an open If or Select. The matched mark keeps one loop from
            // answering to two names.
            for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
                ++depth;
                if ((*block)->blockKind != bkFor)
                    break;
                auto& loop = static_cast<ForLoop&>(**block);
                if (!loop.matched && loop.loopVariable == token) {
                    found = &loop;
                    break;
                }
            }
            if (!found)
                ReportFatalError(c, 141, token->name);
            found->matched = true;
            deepest = std::max(deepest, depth);
        } while (in.Accept(tkComma));
        // The names stand for different loops, so they are exactly the innermost ones when the
        // deepest position equals their number. With K inside J, "Next J, K" gives 2 and 2, while
        // "Next J" alone gives 2 and 1, which is error 142.
        if (deepest != names)
            ReportFatalError(c, 142);
        count = names;
    }
    // Innermost first; each loop ends (its end label defined) before the next one's step, so that
    // Exit For leaves only its own loop.
    for (size_t i = 0; i < count; ++i) {
        // The innermost block is fetched anew on each pass, because CloseTopBlock takes the
        // finished one off the list.
        CloseForLoop(c, static_cast<ForLoop&>(*blocks.back()));
        CloseTopBlock(c);
    }
    ExpectEndOfStatement(c);
}

// ---- SELECT CASE -------------------------------------------------------------------------------

namespace {

SelectCaseBlock* TopSelect(Compilation& c)
{
    Block* top = c.statements.Top();
    return top && top->IsSelectCase() ? static_cast<SelectCaseBlock*>(top) : nullptr;
}

// A fresh node of the selector: a copy of the constant, or a new reference to the variable that
// holds it.
ExpressionPtr SelectorOperand(Compilation& c, const SelectCaseBlock& block)
{
    // Each comparison takes over its operands, while the block's selector must serve the
    // conditions of all its cases, hence the copy.
    const Expression& selector = *block.selector;
    if (selector.IsConstant()) {
        const auto& constant = static_cast<const Exp_Constant&>(selector);
        std::unique_ptr<Exp_Constant> copy;
        if (constant.IsString())
            copy = MakeNode<Exp_Constant>(c, c, constant.value, constant.bytes.get());
        else
            copy = MakeNode<Exp_Constant>(c, c, 0);
        // The node was made as an integer 0; type and raw value are then copied over it, so that a
        // Single or Long constant keeps its kind and bits.
        copy->type = constant.type;
        copy->value = constant.value;
        return copy;
    }
    const auto& reference = static_cast<const Exp_Variable&>(selector);
    auto copy = MakeNode<Exp_Variable>(c, reference.variable);
    copy->type = reference.type;
    // The offset matters when the selector is a member of a user-defined type; without it the copy
    // would refer to the start of the variable.
    copy->memberOffset = reference.memberOffset;
    copy->isLValue = reference.isLValue;
    copy->isReadOnly = reference.isReadOnly;
    return copy;
}

// One comparison of the selector with a value: jumps to whenTrue or whenFalse.
void CompareSelector(Compilation& c, const SelectCaseBlock& block, int row, ExpressionPtr value,
                     Label& whenTrue, Label& whenFalse)
{
    if (OperatorTable[row].operatorClass != ocComparison)
        VQ_COMPILER_FAULT(c);
    ExpressionPtr left = SelectorOperand(c, block);
    ExpressionPtr comparison;
    if (block.selectorType->kind == dkDefined)
        comparison = MakeUserTypeComparison(c, std::move(left), std::move(value), row);
    else if (block.selectorType->IsString())
        comparison = MakeStringOp(c, std::move(left), std::move(value), row);
    else
        comparison = MakeBinaryOp(c, std::move(left), std::move(value), row);
    comparison->GenerateBranch(c, &whenTrue, &whenFalse);
}

// The operator of a case condition; -1 when none is written.
int ParseCaseOperator(Compilation& c)
{
    for (int row : {opLess, opLessEqual, opGreater, opGreaterEqual, opEqual, opNotEqual}) {
        if (c.source.Accept(OperatorTable[row].token))
            return row;
    }
    return -1;
}

void CompileCaseCondition(Compilation& c, SelectCaseBlock& block)
{
    SourceInput& in = c.source;
    StatementState& s = c.statements;
    const bool is = in.Accept(kwIs);
    const int row = ParseCaseOperator(c);
    // The operator may stand without Is, but Is demands one: "Case > 5" and "Case Is > 5" compile
    // alike.
    if (is && row < 0)
        ReportFatalError(c, 151);
    ExpressionPtr value = ParseExpression(c, 0);
    Label& nextCondition =
        MakeGeneratedLabel(c, "$NextCond%03u", NextNameNumber(c, s.nextConditionCounter, "CASE conditions"));
    if (in.Accept(kwTo)) {
        if (row >= 0)
            ReportFatalError(c, 152);
        Label& toCondition =
            MakeGeneratedLabel(c, "$ToCond%03u", NextNameNumber(c, s.toConditionCounter, "CASE ranges"));
        // A range takes two tests, both ends included. For Case 3 To 7, a selector of 5 is not
        // below 3, goes on to toCondition, is not above 7 and reaches the body; 9 fails the second
        // test and goes to nextCondition. The upper value is only computed after the first test
        // has passed.
        CompareSelector(c, block, opLess, std::move(value), nextCondition, toCondition);
        DefineHere(c, toCondition);
        ExpressionPtr upper = ParseExpression(c, 0);
        CompareSelector(c, block, opGreater, std::move(upper), nextCondition, *block.caseLabel);
    } else {
        CompareSelector(c, block, row < 0 ? opEqual : row, std::move(value), *block.caseLabel,
                        nextCondition);
    }
    // A failed condition goes on here, with the next one after a comma or with the jump to the
    // next case.
    DefineHere(c, nextCondition);
}

// A String selector held in a temporary is freed where a case's body begins and at the end.
void FreeStringSelector(Compilation& c, const SelectCaseBlock& block)
{
    if (!block.selectorTemporary || block.selectorType->kind != dkString)
        return;
    block.selectorTemporary->GeneratePushAddress(c, 0);
    c.backEnd.Code().Emit(Opcode::FREE_S);
}

// Compiles Case with the Case keyword next; `first` for the Case right after Select Case.
void CompileCaseStatement(Compilation& c, bool first)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    in.SkipToken();
    SelectCaseBlock* block = TopSelect(c);
    if (!block)
        ReportFatalError(c, 146);
    if (block->blockKind == bkCaseElse)
        ReportFatalError(c, 148);
    if (!first) {
        // The previous body leaves for the end of the block before nextCaseLabel is placed, so
        // only a case that did not match arrives at the new conditions.
        LeaveBranch(c, *block->endLabel);
        DefineHere(c, *block->nextCaseLabel);
    }
    if (in.Accept(kwElse)) {
        block->blockKind = bkCaseElse;
    } else {
        const unsigned number = NextNameNumber(c, c.statements.caseCounter, "CASE statements");
        block->caseLabel = &MakeGeneratedLabel(c, "$Case%03u", number);
        block->nextCaseLabel = &MakeGeneratedLabel(c, "$NextCase%03u", number);
        do {
            CompileCaseCondition(c, *block);
        } while (in.Accept(tkComma));
        // Reached when none of the conditions matched; it jumps over the body to the next case.
        c.backEnd.Code().GenerateJump(*block->nextCaseLabel);
        DefineHere(c, *block->caseLabel);
    }
    // On this path the comparisons are over, so the string can go, and a jump out of the body,
    // such as Exit For, leaves nothing to free. The path to the next case still needs it and keeps
    // it.
    FreeStringSelector(c, *block);
    ExpectEndOfStatement(c);
}

}  // namespace

void SelectCaseBlock::Close(Compilation& c)
{
    // Without Case Else there is a path on which nothing matched and the string is still held. The
    // last body jumps over that path, since it freed the string when it began. With Case Else,
    // each path has passed a body already.
    if (blockKind != bkCaseElse) {
        c.backEnd.Code().GenerateJump(*endLabel);
        if (nextCaseLabel)
            DefineHere(c, *nextCaseLabel);
        FreeStringSelector(c, *this);
    }
    // Released only now, because the conditions of every case read the temporary.
    if (selectorTemporary)
        ReleaseTemporary(c, *selectorTemporary);
    selector.reset();
    Block::Close(c);
}

void CompileSelectCase(Compilation& c)
{
    SourceInput& in = c.source;
    in.SkipToken();
    in.Expect(kwCase);
    OpenInitCode(c);
    auto owned = std::make_unique<SelectCaseBlock>(c);
    SelectCaseBlock& block = *owned;
    c.statements.blocks.push_back(std::move(owned));

    ExpressionPtr selector = ParseExpression(c, 0);
    const DataKind kind = selector->Kind();
    if (kind == dkArray)
        ReportFatalError(c, 149);
    block.selectorType = kind == dkByte ? GetScalarType(c, dkInteger) : selector->type;
    // A plain variable is compared in place, without a copy. A Byte variable is left out because
    // its selector is compared as Integer and needs a converted copy.
    const bool plainReference = selector->kind == ekVariable && kind != dkByte;
    if (selector->IsConstant() || plainReference) {
        block.selector = std::move(selector);
    } else {
        // Any other selector is computed once into a temporary; otherwise a function call in it
        // would run again for each condition.
        block.selectorTemporary = &NewTemporary(c, block.selectorType);
        auto reference = MakeNode<Exp_Variable>(c, block.selectorTemporary);
        reference->CompileAssign(c, *selector);
        block.selector = std::move(reference);
    }
    ExpectEndOfStatement(c);

    // Only empty statements and comments may stand between Select Case and the first Case.
    while (in.Accept(tkColon) || in.Accept(tkEndOfLine) || in.Accept(kwRem)) {
    }
    // Expect is called only to report the error. When Case does follow, it must stay unread,
    // because CompileCaseStatement skips it itself.
    if (!in.IsNext(kwCase))
        in.Expect(kwCase);
    // The first Case is compiled within this call and may stand on a later line than Select Case,
    // so a line record is added before its code.
    for (PCodeRegion* region = &c.backEnd.MainCodeRegion(); region; region = region->NextCodeRegion())
        region->AddLineRecord();
    CompileCaseStatement(c, true);
}

void CompileCase(Compilation& c)
{
    CompileCaseStatement(c, false);
}

void CompileEndSelect(Compilation& c)
{
    c.source.SkipToken();
    if (!TopSelect(c))
        ReportFatalError(c, 150);
    CloseTopBlock(c);
    ExpectEndOfStatement(c);
}

// ---- ON ... GOTO and ON ... GOSUB --------------------------------------------------------------

void CompileOnGoTo(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    StatementState& s = c.statements;
    PCodeRegion& code = c.backEnd.Code();
    in.SkipToken();
    ExpressionPtr index = ParseExpression(c, 0);
    bool gosub = false;
    if (in.Accept(kwGoSub))
        gosub = true;
    else if (!in.Accept(kwGoTo))
        ReportFatalError(c, 153);

    // A constant index needs no table. For On 2 GoTo A, B, C only the jump to B is emitted, yet
    // all three labels are parsed to reach the end of the statement. An index of 0 or 4 emits
    // nothing.
    if (index->IsConstant()) {
        index->ConvertTo(c, dkLong);
        const int32_t chosen = static_cast<Exp_Constant&>(*index).IntegerValue();
        int32_t position = 0;
        do {
            Label* target = ParseLabelRef(c);
            if (++position != chosen)
                continue;
            if (gosub) {
                code.Emit(Opcode::CALL);
                code.AddFixup(*target, fixWord);
                code.PutWord(0);
                ForLoopGosub(c, *target);
            } else {
                code.GenerateJump(*target);
                ForLoopGoto(c, *target);
            }
        } while (in.Accept(tkComma));
        ExpectEndOfStatement(c);
        return;
    }

    // Byte is widened to Integer and Single converted to Long, so the code below deals with just
    // these two kinds.
    const DataKind indexKind = index->Kind();
    const DataKind kind = indexKind == dkByte                              ? dkInteger
                          : indexKind == dkInteger || indexKind == dkLong ? indexKind
                                                                          : dkLong;
    if (indexKind > dkSingle)
        ReportFatalError(c, 136);
    VariableSymbol* temporary = nullptr;
    VariableSymbol* variable = index->GetVariable();
    // The index is read three times below. An Integer or Long variable can be read in place;
    // anything else is computed once into a temporary.
    if (!(index->kind == ekVariable && (indexKind == dkInteger || indexKind == dkLong))) {
        temporary = &NewTemporary(c, kind);
        Exp_Variable(temporary).CompileAssign(c, *index);
        variable = temporary;
    }
    Exp_Variable indexValue(variable);
    indexValue.type = GetScalarType(c, kind);
    if (!temporary)
        indexValue.memberOffset = static_cast<Exp_Variable&>(*index).memberOffset;

    const unsigned number = NextNameNumber(c, s.computedCounter, "ON statements");
    Label& exit = MakeGeneratedLabel(c, "$ComputedExit%03u", number);
    auto ownedTable = std::make_unique<JumpTable>();
    JumpTable& table = *ownedTable;
    s.jumpTables.push_back(std::move(ownedTable));
    table.table = &MakeGeneratedLabel(c, "$ComputedTable%03u", number);
    table.region = &c.backEnd.StaticRegion((c.machine.optionByte & pcode::moSystemAreaAtTop) ? "CONST" : "EEPDATA");
    table.region->AddLineRecord();
    // The label marks the first entry. Each target then gets a zero word with a fixup that
    // supplies its address, in the order written.
    table.region->DefineLabel(*table.table);
    do {
        Label* target = ParseLabelRef(c);
        table.region->AddFixup(*target, fixWord);
        table.region->PutWord(0);
        table.entries.push_back(target);
        // Any of the targets may be taken at run time, so each one is reported to the open loops.
        if (gosub)
            ForLoopGosub(c, *target);
        else
            ForLoopGoto(c, *target);
    } while (in.Accept(tkComma));
    const auto count = static_cast<uint16_t>(table.entries.size());
    const bool isLong = kind == dkLong;

    // 1 <= index <= count, else nothing happens.
    indexValue.GenerateValue(c, kind);
    // A Long zero takes two words. With three labels, an index of 0 leaves here and 4 leaves at
    // the test below; 1 to 3 go on.
    code.GenerateWordConstant(0);
    if (isLong) {
        code.GenerateWordConstant(0);
        code.Emit(Opcode::COMPL);
    }
    code.GenerateJump(Opcode::JLEWB, exit);
    indexValue.GenerateValue(c, kind);
    // A Long goes on the stack with its high word first. In the other order a count of 3 would
    // read as 3 * 65536 = 196608.
    if (isLong)
        code.GenerateWordConstant(0);
    code.GenerateWordConstant(count);
    if (isLong)
        code.Emit(Opcode::COMPL);
    code.GenerateJump(Opcode::JGTWB, exit);
    // The RETURN below takes only the target's address off the stack, so the exit address stays
    // there for the subroutine's own return.
    if (gosub)
        code.EmitReference(Opcode::PUCWW, fixWord, exit, 0);  // the return address

    // The table entry's address: table - 2 + 2 * index; RETURN jumps to the word read there.
    indexValue.GenerateValue(c, kind);
    // The offset 0xFFFE is -2 as a word: index 1 reads at table + 0 and index 3 at table + 4. This
    // branch adds in Long; with the table at 0x9000, index 3 gives 6 + 0x8FFE = 0x9004. The high
    // word is then zero, and the last ADDW folds both words into the one address that PUINW needs.
    if (c.machine.revisionFlag) {
        if (!isLong)
            code.Emit(Opcode::CVTWL);
        code.GenerateWordConstant(0);
        code.GenerateWordConstant(2);
        code.Emit(Opcode::MULL);
        code.GenerateWordConstant(0);
        code.EmitReference(Opcode::PUCWW, fixWord, *table.table, 0xFFFE);
        code.Emit(Opcode::ADDL);
        code.Emit(Opcode::ADDW);
    } else {
        // The range tests have already limited the index to 1 up to the count before it is cut to
        // a word.
        if (isLong)
            code.Emit(Opcode::CVTLW);
        code.GenerateWordConstant(2);
        code.Emit(Opcode::MULW);
        code.EmitReference(Opcode::PUCWW, fixWord, *table.table, 0xFFFE);
        code.Emit((c.machine.optionByte & pcode::moAdduw) ? pcode::AdduwOpcode : Opcode::ADDW);
    }
    code.Emit(Opcode::PUINW);
    code.AddObjectFixup(table);
    code.Emit(Opcode::RETURN);
    // An index out of range comes here without any jump, and a GoSub target returns here.
    DefineHere(c, exit);
    if (temporary)
        ReleaseTemporary(c, *temporary);
    ExpectEndOfStatement(c);
}

// ---- EXIT --------------------------------------------------------------------------------------

bool CompileExitFrom(Compilation& c)
{
    SourceInput& in = c.source;
    auto& blocks = c.statements.blocks;
    auto nearest = [&](auto test) -> Label* {
        // The walk goes outward past blocks of other kinds, so Exit For also works from an If or
        // Select inside the loop.
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
            if (test(**block))
                return (*block)->endLabel;
        }
        return nullptr;
    };
    Label* target = nullptr;
    if (in.Accept(kwFor)) {
        target = nearest([](const Block& b) { return b.blockKind == bkFor; });
        if (!target)
            ReportFatalError(c, 125);
    } else if (in.Accept(kwCase)) {
        target = nearest([](const Block& b) { return b.IsSelectCase(); });
        if (!target)
            ReportFatalError(c, 147);
    } else if (in.IsNext(kwFunction) || in.IsNext(kwSub) || in.IsNext(kwCommand)) {
        in.SkipToken();
        const int asked = in.CurrentTokenPointer()->kind;
        const int wanted = asked == kwFunction ? lkFunction : asked == kwSub ? lkSubroutine : lkCommand;
        // The cast relies on the outermost block being the procedure itself.
        auto& procedure = static_cast<ProcedureBlock&>(*blocks.front());
        switch (procedure.procedure->kind) {
        case lkFunction:
            if (wanted != lkFunction)
                ReportFatalError(c, 119);
            break;
        case lkSubroutine:
            if (wanted != lkSubroutine)
                ReportFatalError(c, 120);
            break;
        // Every kind other than function and subroutine has to be left with Exit Command.
        default:
            if (wanted != lkCommand)
                ReportFatalError(c, 121);
        }
        target = procedure.endLabel;
    } else {
        // No known word follows, and nothing has been read or emitted, so the caller can still
        // treat the statement otherwise.
        return false;
    }
    c.backEnd.Code().GenerateJump(*target);
    return true;
}

}  // namespace compiler
