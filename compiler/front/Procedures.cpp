// Procedure headers, parameter lists, frames and ends; Declare; Call and procedure statements; the
// arguments of calls; the check of system-library procedures against the machine.
#include "compiler/front/Procedures.h"

#include "compiler/back/Components.h"

#include "compiler/back/Codegen.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Placeholders.h"
#include "pcode/SystemCallTable.h"

#include <algorithm>

namespace compiler {

using pcode::Opcode;

// ---- Procedure classes -------------------------------------------------------------------------

uint16_t Procedure::FrameHeaderSize(const Compilation& c) const
{
    // The frame link takes 2 bytes, or 4 with wide data addresses, and the return address 2 more.
    // An error handler has no return address, so its header is the link alone.
    const uint16_t link = c.machine.wideDataAddresses ? 4 : 2;
    return role == roleErrorHandler ? link : static_cast<uint16_t>(link + 2);
}

// Makes an empty call node. ParseProcedureCall picks this override through the procedure's class
// and then lets the node read its own arguments.
std::unique_ptr<Exp_Procedure> Subroutine::MakeCall(Compilation& c)
{
    auto call = MakeNode<SubroutineCall>(c);
    call->procedure = this;
    return call;
}

uint16_t Function::ResultSize(const Compilation& c) const
{
    // A String result takes 3 bytes, or 4 with long strings, the same as a String passed by
    // reference in ListSize.
    if (resultType->kind == dkString)
        return c.machine.LongStrings() ? 4 : 3;
    return resultType->Size();
}

std::unique_ptr<Exp_Procedure> Function::MakeCall(Compilation& c)
{
    auto call = MakeNode<FunctionCall>(c, resultType);
    call->procedure = this;
    return call;
}

// A command is entered by the card's operating system: no return address below the frame link.
uint16_t Command::FrameHeaderSize(const Compilation& c) const
{
    return c.machine.wideDataAddresses ? 4 : 2;
}

std::unique_ptr<Exp_Procedure> Command::MakeCall(Compilation& c)
{
    // The call node has the type Integer, so a command call can stand as an operand in an
    // expression.
    auto call = MakeNode<CommandCall>(c, GetScalarType(c, dkInteger));
    call->procedure = this;
    return call;
}

Procedure& ProcedureOf(const ProcedureBlock& block)
{
    // The cast is unchecked: a procedure block must have been opened for a Procedure, as
    // OpenProcedureBlock does.
    return static_cast<Procedure&>(*block.procedure);
}

// The outermost open block is taken to be the procedure's, so this works from inside nested blocks
// too. The result is null when no block is open.
Procedure* CurrentProcedure(Compilation& c)
{
    auto& blocks = c.statements.blocks;
    if (blocks.empty())
        return nullptr;
    return &ProcedureOf(static_cast<ProcedureBlock&>(*blocks.front()));
}

namespace {

// The initialisation code is recognised either by its reserved name or as the block currently
// registered for it.
bool IsInitCode(const Compilation& c, const ProcedureBlock& block)
{
    return block.procedure->name == "$InitCode" || c.statements.initCode == &block;
}

bool IsStringParameter(const Parameter& parameter)
{
    return parameter.type->kind == dkString;
}

bool HasFinalStringParameter(const Procedure& procedure)
{
    return !procedure.parameters.empty() && IsStringParameter(*procedure.parameters.back());
}

// The Lumet card passes a command's final String parameter through CommandString and answers it
// through ResponseString.
bool UsesCommandString(const Compilation& c, const Procedure& procedure)
{
    return c.machine.type == mtLumet && procedure.kind == lkCommand && HasFinalStringParameter(procedure);
}

// SYSTEM with the call and the operand: the parameter list's size and the command frame, less
// the two bytes of the String's own place in the list.
void EmitCommandStringCall(Compilation& c, const Procedure& command, uint8_t call)
{
    PCodeRegion& code = c.backEnd.Code();
    code.Emit(Opcode::SYSTEM, call);
    // With a parameter list of 5 bytes and a command frame of 4 the operand is 5 + 4 - 2 = 7.
    code.PutByte(static_cast<uint8_t>(command.paramSize + c.machine.commandFrame - 2));
}

// ---- Parameter lists ---------------------------------------------------------------------------

// One parameter as written in a header.
struct ParsedParameter {
    std::string name;
    bool byValue = false;
    bool readOnly = false;
    DataType* type = nullptr;
};

// Reads one parameter without creating a symbol, so that a repeated header can be compared with
// the earlier one before anything is stored.
ParsedParameter ParseParameter(Compilation& c)
{
    SourceInput& in = c.source;
    ParsedParameter parsed;
    parsed.readOnly = in.Accept(kwReadOnly);
    parsed.byValue = in.Accept(kwByVal);
    if (!parsed.byValue)
        in.Accept(kwByRef);  // the default: the call copies the value back
    // ReadOnly may stand before or after ByVal or ByRef. The earlier result is kept with OR, so
    // the second test cannot clear it.
    parsed.readOnly = in.Accept(kwReadOnly) || parsed.readOnly;
    // A parameter may take the name of a global variable, which it hides inside the procedure.
    if (!in.Accept(tkNewName) && !in.Accept(tkVariable)) {
        // Called for its effect, not its result: it makes the next token current, so that the
        // message can describe it.
        in.IsNext(tkInvalid);
        ReportFatalError(c, 101, in.DescribeToken(in.CurrentTokenPointer()->kind));
    }
    parsed.name = in.CurrentTokenPointer()->name;
    const bool isArray = in.Accept(tkLeftParen);
    if (isArray)
        in.Expect(tkRightParen);
    // Without As, the type is derived from the parameter's name.
    DataType* type = in.Accept(kwAs) ? ParseTypeName(c) : GetScalarType(c, KindOfName(c, parsed.name));
    if (isArray) {
        // Arrays are passed only by reference, so ByVal is refused.
        if (parsed.byValue)
            ReportFatalError(c, 95);
        type = MakeArrayType(c, type, nullptr);
    }
    parsed.type = type;
    return parsed;
}

// The size a parameter takes in the parameter list.
uint16_t ListSize(const Compilation& c, const Parameter& parameter)
{
    // An array takes 2 bytes whatever its size. A String takes 3 or 4 by reference, but 2 in a
    // card command, where MakeParameter makes it Private. Other types take their own size.
    if (parameter.type->kind == dkArray)
        return 2;
    if (IsStringParameter(parameter))
        return parameter.storageClass == scReference ? (c.machine.LongStrings() ? 4 : 3) : 2;
    return parameter.type->Size();
}

// The parameter variable that `parsed` describes, entered into `table` under its name.
Parameter* MakeParameter(Compilation& c, const ParsedParameter& parsed, SymbolTable& table, bool cardCommand)
{
    auto* parameter = c.symbols.arena.Make<Parameter>();
    StorageClass storage = scPrivate;
    // Arrays, and Strings outside card commands, are reached through a reference. Other parameters
    // have their value in the list itself.
    if (parsed.type->kind == dkArray || (parsed.type->kind == dkString && !cardCommand))
        storage = scReference;
    parameter->Init(c, storage, nullptr);
    parameter->name = parsed.name;
    parameter->type = parsed.type;
    parameter->byValue = parsed.byValue;
    parameter->readOnly = parsed.readOnly;
    if (parsed.type->kind == dkString && storage == scReference)
        parameter->stringState = 2;
    if (parsed.type->kind == dkArray && static_cast<ArrayType*>(parsed.type)->element->kind == dkString)
        parameter->stringState = 0;
    // Two parameters of the same name in one header end here, since the table takes each name
    // once.
    if (!BTreeAddNew(table, parameter))
        ReportFatalError(c, 102, parsed.name);
    return parameter;
}

// Names are not compared, so a definition may rename its parameters. Passing mode, ReadOnly and
// type must agree with the first header, because calls may have been compiled from it.
void CompareWithDeclared(Compilation& c, const Parameter& declared, const ParsedParameter& parsed)
{
    if (declared.byValue != parsed.byValue)
        ReportFatalError(c, 84, parsed.name);
    if (declared.readOnly != parsed.readOnly)
        ReportFatalError(c, 85, parsed.name);
    if (!declared.type->SameType(*parsed.type) && declared.type != parsed.type)
        ReportFatalError(c, 83, parsed.name);
}

// Gives each parameter its frame offset: below the frame header, the first one lowest.
void PlaceParameters(Compilation& c, Procedure& procedure)
{
    uint16_t offset = 0;
    for (Parameter* parameter : procedure.parameters) {
        // The list offset counts from the start of the list, so this loop also yields the total
        // size, which the frame offsets below need.
        parameter->listOffset = offset;
        offset = static_cast<uint16_t>(offset + ListSize(c, *parameter));
    }
    procedure.paramSize = offset;
    const int header = procedure.FrameHeaderSize(c);
    // Frame offsets are signed bytes, so header and list together may reach down to -128 at most.
    if (header + procedure.paramSize > 128)
        ReportFatalError(c, 88);
    for (Parameter* parameter : procedure.parameters) {
        // With a header of 4 and two parameters of 2 bytes, the list size is 4 and the offsets are
        // 0 - 4 - 4 = -8 and 2 - 4 - 4 = -6. They are stored as 0xF8 and 0xFA.
        const int frameOffset = parameter->listOffset - header - procedure.paramSize;
        parameter->address = static_cast<uint8_t>(static_cast<int8_t>(frameOffset));
    }
}

// The parameter list of a Sub or Function header. A new procedure takes the parameters; a known
// one compares them with its earlier header, and a definition takes the definition's names.
void ParseParameterList(Compilation& c, Procedure& procedure, bool isNew, bool isDefinition,
                        SymbolTable& table)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    std::vector<ParsedParameter> parsedList;
    if (!in.Accept(tkRightParen)) {
        do {
            // Checked before the parameter is parsed, so the index used for the comparison below
            // stays in range.
            if (!isNew && parsedList.size() >= procedure.parameters.size())
                ReportFatalError(c, 87);
            parsedList.push_back(ParseParameter(c));
            if (!isNew)
                CompareWithDeclared(c, *procedure.parameters[parsedList.size() - 1], parsedList.back());
        } while (in.Accept(tkComma));
        in.Expect(tkRightParen);
    }
    // The loop catches a list that is too long; this catches one that is too short.
    if (!isNew && parsedList.size() != procedure.parameters.size())
        ReportFatalError(c, 87);
    // A repeated declaration has been compared and changes nothing. A first header, or a
    // definition, goes on to build the parameters.
    if (!isNew && !isDefinition)
        return;
    std::vector<Parameter*> parameters;
    for (size_t i = 0; i < parsedList.size(); ++i) {
        // A definition makes fresh parameter symbols even after a declaration, because they must
        // be in the block's local table under the names its body uses.
        Parameter* parameter = MakeParameter(c, parsedList[i], table, false);
        // Calls compiled before the definition have marked how they pass strings to it.
        if (!isNew)
            parameter->stringState = procedure.parameters[i]->stringState;
        parameters.push_back(parameter);
    }
    procedure.parameters = std::move(parameters);
    PlaceParameters(c, procedure);
}

// ---- Headers -----------------------------------------------------------------------------------

// What a header leaves for the definition to do.
struct Header {
    Procedure* procedure = nullptr;
    // Tells the parameter parsers whether to take over the parameters or compare them with those
    // of an earlier header.
    bool isNew = false;
    CodeBlockRegion* codeBlock = nullptr;
};

// The procedure block of a definition: its local table receives the parameters.
ProcedureBlock& OpenProcedureBlock(Compilation& c, Procedure& procedure)
{
    StatementState& s = c.statements;
    // The block lives on the heap, so the reference and the pointers stored below stay valid when
    // ownership moves into the block list. FinishProcedure sets the local table and label pointers
    // back to null.
    auto owned = std::make_unique<ProcedureBlock>(c, procedure);
    ProcedureBlock& block = *owned;
    procedure.block = &block;
    c.symbols.local = &block.locals;
    c.backEnd.localLabels = &block.generatedLabels;
    s.blocks.push_back(std::move(owned));
    return block;
}

bool IsNamed(const std::string& name, const char* what)
{
    return CompareNames(name, what) == 0;
}

// Steps shared by the Sub and Function headers up to the procedure symbol.
template <class Kind>
Header ParseProcedureName(Compilation& c, bool isDefinition, int32_t tokenKind)
{
    // A header may start with a code block name in quotes, then two numbers for a system library
    // procedure, then the name. Library numbers and a code block exclude each other.
    SourceInput& in = c.source;
    Header header;
    if (in.Accept(tkString)) {
        const std::string blockName = in.CurrentTokenPointer()->name;
        header.codeBlock = c.backEnd.FindCodeBlockRegion(blockName);
        if (!header.codeBlock)
            ReportFatalError(c, 71, blockName);
    }
    bool isLibrary = false;
    uint8_t libraryNumber = 0, libraryProcedure = 0;
    // If neither a new name nor a procedure of the right kind follows, library numbers must come.
    // Constants and integers may begin them, but another defined name is reported as a conflict
    // here, not as a bad number.
    if (!in.IsNext(tkNewName) && !in.IsNext(tokenKind)) {
        if (!in.IsNext(tkConstant) && !in.IsNext(tkInteger) && in.AcceptDefinedName())
            ReportFatalError(c, 76, in.CurrentTokenPointer()->name);
        if (isDefinition)
            ReportFatalError(c, 304);
        if (header.codeBlock)
            ReportFatalError(c, 72, "System Library procedure");
        isLibrary = true;
        libraryNumber = ParseByteConstant(c);
        libraryProcedure = ParseByteConstant(c);
    }
    Procedure* procedure = nullptr;
    // A new name enters the global table before its parameters are read. The library numbers and
    // code block are stored with it for later headers to be checked against.
    if (in.Accept(tkNewName)) {
        const std::string name = in.CurrentTokenPointer()->name;
        auto* made = c.symbols.arena.Make<Kind>(name);
        BTreeAdd(c.symbols.global, made);
        procedure = made;
        header.isNew = true;
        procedure->isLibrary = isLibrary;
        procedure->libraryNumber = libraryNumber;
        procedure->libraryProcedure = libraryProcedure;
        procedure->codeBlock = header.codeBlock;
    } else {
        in.Expect(tokenKind);
        procedure = static_cast<Procedure*>(in.CurrentTokenPointer());
        // A later header must repeat the same library numbers and code block. A second definition
        // is refused, whereas a matching declaration after the definition is accepted.
        const bool differs = procedure->isLibrary != isLibrary ||
                             procedure->libraryNumber != libraryNumber ||
                             procedure->libraryProcedure != libraryProcedure ||
                             procedure->codeBlock != header.codeBlock;
        if ((isDefinition && procedure->IsDefined()) || differs)
            ReportFatalError(c, 76, procedure->name);
    }
    header.procedure = procedure;
    return header;
}

void DefineHere(Compilation& c, Procedure& procedure)
{
    // Defining the label sets the address in the current code region, so it must happen before the
    // address is copied to definedAt.
    c.backEnd.Code().DefineLabel(procedure);
    procedure.definedAt = procedure.address;
}

// The result variable of a Function definition: named like the function, below the arguments.
void MakeResultVariable(Compilation& c, Function& function)
{
    // Needs the final parameter list size, so it runs after PlaceParameters. With a header of 4, a
    // result of 2 and parameters of 4 the variable lies at -10, directly below the first parameter
    // at -8. The sum may not exceed 128, for the same signed byte.
    const int header = function.FrameHeaderSize(c);
    const int result = function.ResultSize(c);
    if (header + result + function.paramSize > 128)
        ReportFatalError(c, 88);
    auto* variable = c.symbols.arena.Make<VariableSymbol>();
    variable->Init(c, function.resultType->kind == dkString ? scReference : scPrivate, nullptr);
    variable->name = function.name;
    variable->type = function.resultType;
    variable->address = static_cast<uint8_t>(static_cast<int8_t>(-(header + result + function.paramSize)));
    BTreeAdd(*c.symbols.local, variable);
    function.resultVariable = variable;
}

// The table that receives the parameters of a header that defines nothing.
struct DeclarationScope {
    // The table exists only to find duplicate names and is emptied on leaving the scope. The
    // parameters themselves come from the symbol arena, so the procedure can keep pointing at
    // them.
    DeclarationScope() { BTreeInit(table); }
    ~DeclarationScope() { BTreeClear(table); }
    SymbolTable table;
};

void ParseSubHeader(Compilation& c, bool isDefinition)
{
    Header header = ParseProcedureName<Subroutine>(c, isDefinition, tkSubroutine);
    Procedure& procedure = *header.procedure;
    // The special roles are given out at the first header only; later headers find the role
    // already in the symbol.
    if (header.isNew) {
        if (IsNamed(procedure.name, "ErrorHandler")) {
            if (header.codeBlock)
                ReportFatalError(c, 72, "ErrorHandler");
            procedure.role = roleErrorHandler;
        } else if (IsNamed(procedure.name, "ClaInsFilter")) {
            if (header.codeBlock)
                ReportFatalError(c, 72, "ClaInsFilter");
            // On machines other than mtPluvane the filter needs a place in the system layout. A
            // missing layout counts as no place.
            const bool hasEntry = c.machine.systemLayout &&
                                  c.machine.systemLayout->claInsFilter != pcode::NoLayoutItem;
            if (c.machine.type != mtPluvane && !hasEntry)
                ReportFatalError(c, 293);
            procedure.role = roleClaInsFilter;
        }
    }
    DeclarationScope scope;
    SymbolTable* table = &scope.table;
    // For a definition the parameters go into the block's own table, and the code region is
    // switched first so that DefineHere puts the label into the code block.
    if (isDefinition) {
        if (header.codeBlock)
            c.backEnd.currentCodeRegion = header.codeBlock;
        table = &OpenProcedureBlock(c, procedure).locals;
    }
    ParseParameterList(c, procedure, header.isNew, isDefinition, *table);
    // These limits need the list size, so they follow the parameter list: an error handler may
    // take 2 bytes, or none on mtLumet, and the filter none.
    if (procedure.role == roleErrorHandler) {
        if (c.machine.type == mtLumet && procedure.paramSize > 0)
            ReportFatalError(c, 292);
        if (procedure.paramSize > 2)
            ReportFatalError(c, 291);
    }
    if (procedure.role == roleClaInsFilter && procedure.paramSize > 0)
        ReportFatalError(c, 295);
    if (isDefinition)
        DefineHere(c, procedure);
    ExpectEndOfStatement(c);
}

void ParseFunctionHeader(Compilation& c, bool isDefinition)
{
    Header header = ParseProcedureName<Function>(c, isDefinition, tkFunction);
    auto& function = static_cast<Function&>(*header.procedure);
    // Both special names are reserved for a Sub, so a Function of that name is refused at its
    // first header.
    if (header.isNew && IsNamed(function.name, "ErrorHandler"))
        ReportFatalError(c, 290);
    if (header.isNew && IsNamed(function.name, "ClaInsFilter"))
        ReportFatalError(c, 294);
    DeclarationScope scope;
    SymbolTable* table = &scope.table;
    if (isDefinition) {
        if (header.codeBlock)
            c.backEnd.currentCodeRegion = header.codeBlock;
        table = &OpenProcedureBlock(c, function).locals;
    }
    ParseParameterList(c, function, header.isNew, isDefinition, *table);
    SourceInput& in = c.source;
    DataType* resultType = in.Accept(kwAs) ? ParseTypeName(c) : GetScalarType(c, KindOfName(c, function.name));
    // A known function must repeat its result type. SameType is asked first, and the very same
    // type object is accepted as well.
    if (!header.isNew && !function.resultType->SameType(*resultType) && function.resultType != resultType)
        ReportFatalError(c, 82);
    // Stored before MakeResultVariable, which reads the type to find the size and storage class of
    // the result.
    function.resultType = resultType;
    if (isDefinition) {
        DefineHere(c, function);
        MakeResultVariable(c, function);
    }
    ExpectEndOfStatement(c);
}

// ---- Command headers ---------------------------------------------------------------------------

bool AcceptWord(Compilation& c, const char* word)
{
    // CLA, Lc, Le and the like are not keywords but ordinary names, which may already belong to a
    // variable or constant. The word is therefore compared with the next token's name, and nothing
    // is consumed unless it matches.
    SourceInput& in = c.source;
    in.IsNext(tkInvalid);
    const Token* token = in.CurrentTokenPointer();
    if ((token->kind == tkNewName || token->kind == tkVariable || token->kind == tkConstant) &&
        IsNamed(token->name, word)) {
        in.SkipToken();
        return true;
    }
    return false;
}

// Both bounds are inclusive, and the item's name goes into the error message.
int32_t BoundedConstant(Compilation& c, int32_t low, int32_t high, const char* what)
{
    const int32_t value = ParseLongConstant(c);
    if (value < low || value > high)
        ReportFatalError(c, 113, what);
    return value;
}

// "Name = constant" for the word just accepted.
int32_t NamedConstant(Compilation& c, int32_t low, int32_t high, const char* what)
{
    c.source.Expect(tkEqual);
    return BoundedConstant(c, low, high, what);
}

// The values a command header gives, compared with or stored into the command.
struct CommandHeader {
    LongMode longMode = longNone;
    bool enableAck = false;
    bool leDisabled = false;
    bool inputLe = false;
    // kNotGiven keeps an absent item apart from an explicit zero, so later comparisons see the
    // difference.
    int32_t p1 = kNotGiven, p2 = kNotGiven, lc = kNotGiven, le = kNotGiven;
};

// After Enable or Disable: Long [Command] sets the long mode; `word` (Ack or Le) sets `flag`.
void ParseSwitchOption(Compilation& c, CommandHeader& header, const char* word, bool& flag, LongMode mode)
{
    // The special word is tried first. Failing that, Long must follow, while Command after it is
    // optional.
    if (AcceptWord(c, word)) {
        flag = true;
        return;
    }
    if (!c.source.Accept(kwLong))
        ReportFatalError(c, 92);
    c.source.Accept(kwCommand);
    header.longMode = mode;
}

// Enable Long [Command], Disable Long [Command], Long [Command], Enable Ack, Disable Le.
bool ParseCommandOption(Compilation& c, CommandHeader& header)
{
    // Consumes nothing when it returns false, so callers can go on testing the same token. Once
    // Enable or Disable has been read, there is no way back: what follows must fit or compilation
    // stops.
    SourceInput& in = c.source;
    if (in.Accept(kwEnable)) {
        ParseSwitchOption(c, header, "Ack", header.enableAck, longEnabled);
        return true;
    }
    if (in.Accept(kwDisable)) {
        ParseSwitchOption(c, header, "Le", header.leDisabled, longDisabled);
        return true;
    }
    if (in.Accept(kwLong)) {
        in.Accept(kwCommand);
        header.longMode = longAlways;
        return true;
    }
    return false;
}

// The longest value of a String parameter of a command, with an optional "<= n".
uint8_t CommandStringLength(Compilation& c, uint16_t paramSize)
{
    SourceInput& in = c.source;
    // The default is 254 for a terminal program and 40 for a card, used unless a limit is written.
    int32_t longest = c.machine.type == mtTerminal ? 254 : 40;
    if (in.Accept(tkLessEqual)) {
        const int32_t given = ParseLongConstant(c);
        if (given < 1)
            ReportFatalError(c, 194);
        if (given > 254)
            ReportFatalError(c, 195);
        if (paramSize + given >= 256)
            ReportFatalError(c, 196);
        longest = given;
    }
    // The list size already includes the String's own entry, and the two together must fit in 255.
    // With 10 bytes of parameters the default of 254 shrinks to 245.
    return static_cast<uint8_t>(std::min<int32_t>(longest, 255 - paramSize));
}

void ParseCommandParameters(Compilation& c, Command& command, CommandHeader& header, bool isNew,
                            bool isDefinition, SymbolTable& table)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    const bool card = c.machine.type != mtTerminal;
    std::vector<ParsedParameter> parsedList;
    std::vector<Parameter*> parameters;
    uint16_t paramSize = 0;
    uint8_t longest = 0;
    // The flags enforce the order of items: options, CLA and INS, P1 and P2, Lc, then parameters.
    // Getting past a step closes it for good. P1 and P2 are closed from the start in a definition,
    // where these words can be ordinary parameter names.
    bool optionsAllowed = true, claInsAllowed = true, p1p2Allowed = !isDefinition, lcAllowed = true;
    bool first = true;
    while (!in.Accept(tkRightParen)) {
        // The comma is demanded only between items, so an empty list is accepted.
        if (!first)
            in.Expect(tkComma);
        first = false;
        if (optionsAllowed && ParseCommandOption(c, header))
            continue;
        optionsAllowed = false;
        if (claInsAllowed && AcceptWord(c, "CLA")) {
            command.cla = NamedConstant(c, -0x7FFFFFFF, 255, "CLA");
            in.Expect(tkComma);
            if (!AcceptWord(c, "INS"))
                ReportFatalError(c, 178, "INS");
            command.ins = NamedConstant(c, -0x7FFFFFFF, 255, "INS");
            claInsAllowed = false;
            continue;
        }
        claInsAllowed = false;
        if (p1p2Allowed && AcceptWord(c, "P1P2")) {
            // One 16-bit value is split into its two bytes: 0x1234 gives P1 = 0x12 and P2 = 0x34.
            // Negative values are accepted as 16-bit patterns, so -1 gives 0xFF twice.
            const int32_t value = NamedConstant(c, -32768, 65535, "P1P2");
            header.p1 = (value >> 8) & 0xFF;
            header.p2 = value & 0xFF;
            p1p2Allowed = false;
            continue;
        }
        if (p1p2Allowed && AcceptWord(c, "P1")) {
            header.p1 = NamedConstant(c, -0x7FFFFFFF, 255, "P1");
            in.Expect(tkComma);
            if (!AcceptWord(c, "P2"))
                ReportFatalError(c, 178, "P2");
            header.p2 = NamedConstant(c, -0x7FFFFFFF, 255, "P2");
            p1p2Allowed = false;
            continue;
        }
        p1p2Allowed = false;
        if (lcAllowed && AcceptWord(c, "Lc")) {
            header.lc = NamedConstant(c, -0x7FFFFFFF, 65535, "Lc");
            lcAllowed = false;
            continue;
        }
        lcAllowed = false;
        // Le has no flag, so it may stand before, between or after the parameters, even behind a
        // final String.
        if (AcceptWord(c, "Le")) {
            header.le = NamedConstant(c, -0x7FFFFFFF, 65535, "Le");
            continue;
        }
        if (in.Accept(kwInput)) {
            if (!AcceptWord(c, "Le"))
                ReportFatalError(c, 94);
            header.inputLe = true;
            continue;
        }
        if (in.Accept(kwDisable)) {
            if (!AcceptWord(c, "Le"))
                ReportFatalError(c, 93);
            header.leDisabled = true;
            continue;
        }
        // A String must be the last parameter, because its length varies and it takes up the space
        // left over.
        if (!parameters.empty() && IsStringParameter(*parameters.back()) &&
            parameters.back()->type->kind == dkString)
            ReportFatalError(c, 97);
        ParsedParameter parsed = ParseParameter(c);
        if (parsed.type->kind == dkArray)
            ReportFatalError(c, 96);
        Parameter* parameter = MakeParameter(c, parsed, table, card);
        parameters.push_back(parameter);
        paramSize = static_cast<uint16_t>(paramSize + ListSize(c, *parameter));
        // The optional length limit follows the parameter directly, so it must be read here,
        // before the next comma. The list size already counts this parameter.
        if (IsStringParameter(*parameter))
            longest = CommandStringLength(c, paramSize);
    }
    if (!isNew) {
        // The counts are compared first, so the loop below can index both lists. The new symbols
        // are turned back into the parsed form to share CompareWithDeclared with Sub and Function
        // headers.
        if (parameters.size() != command.parameters.size())
            ReportFatalError(c, 87);
        for (size_t i = 0; i < parameters.size(); ++i) {
            ParsedParameter parsed{parameters[i]->name, parameters[i]->byValue, parameters[i]->readOnly,
                               parameters[i]->type};
            CompareWithDeclared(c, *command.parameters[i], parsed);
        }
        if (!isDefinition)
            return;
    }
    // A first header or a definition installs its own symbols and computes their offsets.
    command.parameters = std::move(parameters);
    command.maxStringParam = longest;
    PlaceParameters(c, command);
}

void ParseCommandHeader(Compilation& c, bool isDefinition)
{
    SourceInput& in = c.source;
    // A command's body runs on the card, so a terminal program can only declare one.
    if (isDefinition && c.machine.type == mtTerminal)
        ReportFatalError(c, 77);
    bool isDefault = false;
    int32_t cla = kNotGiven, ins = kNotGiven;
    // Else marks the default command, which needs no CLA or INS. Otherwise up to two constants may
    // precede the name; what is left out stays kNotGiven and may still follow inside the
    // parentheses.
    if (in.Accept(kwElse)) {
        isDefault = true;
    } else if (!in.IsNext(tkNewName) && !in.IsNext(tkCommand)) {
        cla = BoundedConstant(c, -0x7FFFFFFF, 255, "CLA");
        if (!in.IsNext(tkNewName) && !in.IsNext(tkCommand))
            ins = BoundedConstant(c, -0x7FFFFFFF, 255, "INS");
    }
    Command* command = nullptr;
    bool isNew = false;
    if (in.Accept(tkNewName)) {
        const std::string name = in.CurrentTokenPointer()->name;
        if (IsNamed(name, "ErrorHandler"))
            ReportFatalError(c, 290);
        if (IsNamed(name, "ClaInsFilter"))
            ReportFatalError(c, 294);
        command = c.symbols.arena.Make<Command>(name);
        BTreeAdd(c.symbols.global, command);
        command->isDefault = isDefault;
        command->cla = cla;
        command->ins = ins;
        isNew = true;
    } else {
        in.Expect(tkCommand);
        command = static_cast<Command*>(in.CurrentTokenPointer());
        if (isDefinition && command->IsDefined())
            ReportFatalError(c, 76, command->name);
        // A later header must repeat the Else, CLA and INS found in the stored command.
        if (command->isDefault != isDefault || command->cla != cla || command->ins != ins)
            ReportFatalError(c, 98, command->name);
    }
    DeclarationScope scope;
    SymbolTable* table = &scope.table;
    if (isDefinition)
        table = &OpenProcedureBlock(c, *command).locals;
    CommandHeader header;
    ParseCommandParameters(c, *command, header, isNew, isDefinition, *table);
    // A second declaration must agree with the first. A definition that follows a declaration
    // passes neither branch, so the declared values stand; without a declaration the definition's
    // own values are stored.
    if (command->declared && !isDefinition) {
        if (header.longMode != command->longMode)
            ReportFatalError(c, 89);
        if (header.p1 != command->p1 || header.p2 != command->p2)
            ReportFatalError(c, 90);
        // Disable Le is folded into the Le value, so one comparison covers both the number and the
        // switch.
        const int32_t le = header.leDisabled ? kLeDisabled : header.le;
        if (header.lc != command->lc || le != command->le)
            ReportFatalError(c, 91);
    } else if (!command->declared) {
        command->longMode = header.longMode;
        command->p1 = header.p1;
        command->p2 = header.p2;
        command->lc = header.lc;
        command->le = header.leDisabled ? kLeDisabled : header.le;
        command->enableAck = header.enableAck;
        command->inputLe = header.inputLe;
    }
    if (!isDefinition) {
        command->declared = true;
        ExpectEndOfStatement(c);
        return;
    }
    // Tested only now because CLA and INS may come from the parameter list. A card must be able to
    // recognise the command, so only the default command may lack them.
    if (!command->isDefault && (command->cla == kNotGiven || command->ins == kNotGiven))
        ReportFatalError(c, 99);
    DefineHere(c, *command);
    // The table entry is made after DefineHere, when the command's address is known.
    GenerateCommandEntry(c, c.backEnd.StaticRegion("CMDTAB"), *command);
    // The Lumet card receives a final String parameter's bytes in the parameter area, which
    // holds room for its longest value: CommandString makes a string of them, and the room is
    // given back.
    if (UsesCommandString(c, *command)) {
        EmitCommandStringCall(c, *command, pcode::SystemCallCode("CommandString"));
        c.backEnd.Code().GenerateAdjustStack(-command->maxStringParam);
    }
    ExpectEndOfStatement(c);
}

}  // namespace

// ---- Definitions, declarations and ends --------------------------------------------------------

void CompileProcedureDefinition(Compilation& c, int keyword, bool isStatic)
{
    // The main program has no End line, so its open block is finished here. A Sub, Function or
    // Command still open is an error instead.
    CloseOpenProcedure(c);
    c.backEnd.currentCodeRegion = &c.backEnd.MainCodeRegion();
    switch (keyword) {
    case kwSub: ParseSubHeader(c, true); break;
    case kwFunction: ParseFunctionHeader(c, true); break;
    case kwCommand: ParseCommandHeader(c, true); break;
    default: VQ_COMPILER_FAULT(c);
    }
    ProcedureBlock& block = static_cast<ProcedureBlock&>(*c.statements.blocks.back());
    // Taken after the header so that FinishProcedure can put the prologue exactly here. Code
    // emitted by ParseCommandHeader for CommandString lies in front of it and runs before ENTER.
    block.start = c.backEnd.Code().GetState();
    // Variables in the body default to Static or Private accordingly; FinishProcedure switches
    // back to Public.
    c.statements.defaultStorageClass = isStatic ? scStatic : scPrivate;
}

// Uses the same header parsers as a definition but opens no block, defines no label and leaves an
// open main program alone.
void CompileProcedureDeclaration(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwSub))
        ParseSubHeader(c, false);
    else if (in.Accept(kwFunction))
        ParseFunctionHeader(c, false);
    else if (in.Accept(kwCommand))
        ParseCommandHeader(c, false);
    else
        VQ_COMPILER_FAULT(c);
}

namespace {

// The message for a procedure block left open, by the procedure's kind.
int MissingEndMessage(const Procedure& procedure)
{
    switch (procedure.kind) {
    case lkFunction: return 114;
    case lkCommand: return 116;
    default: return 115;
    }
}

[[noreturn]] void ReportMissingEnd(Compilation& c, const Procedure& procedure)
{
    switch (MissingEndMessage(procedure)) {
    case 114: ReportFatalError(c, 114);
    case 116: ReportFatalError(c, 116);
    default: ReportFatalError(c, 115);
    }
}

// Gives the symbol kind that an End or Exit keyword stands for. Anything other than Function and
// Command counts as a Sub, so callers must pass one of the three.
int32_t KindOfKeyword(int keyword)
{
    switch (keyword) {
    case kwFunction: return lkFunction;
    case kwCommand: return lkCommand;
    default: return lkSubroutine;
    }
}

}  // namespace

void CompileProcedureEnd(Compilation& c)
{
    SourceInput& in = c.source;
    // Makes the next token current so that its kind can be read before it is skipped.
    in.IsNext(tkInvalid);
    const int keyword = in.CurrentTokenPointer()->kind;
    in.SkipToken();
    Block* top = c.statements.Top();
    // The innermost block must be the procedure's own: a loop or condition still open inside it
    // ends in error 105.
    if (!top || top->blockKind != bkProcedure)
        ReportFatalError(c, 105);
    auto& block = static_cast<ProcedureBlock&>(*top);
    const Procedure& procedure = ProcedureOf(block);
    if (procedure.kind != KindOfKeyword(keyword))
        ReportMissingEnd(c, procedure);
    FinishProcedure(c, block);
    ExpectEndOfStatement(c);
}

void CompileProcedureExit(Compilation& c)
{
    SourceInput& in = c.source;
    in.IsNext(tkInvalid);
    const int keyword = in.CurrentTokenPointer()->kind;
    in.SkipToken();
    // Looks up the outermost block, so unlike End, Exit may be used inside nested blocks.
    Procedure* procedure = CurrentProcedure(c);
    if (!procedure)
        VQ_COMPILER_FAULT(c);
    if (procedure->kind != KindOfKeyword(keyword)) {
        switch (procedure->kind) {
        case lkFunction: ReportFatalError(c, 119);
        case lkCommand: ReportFatalError(c, 121);
        default: ReportFatalError(c, 120);
        }
    }
    // Jumps to the end label, which FinishProcedure defines in front of the code that frees local
    // data, so leaving early releases the same Strings and arrays.
    c.backEnd.Code().GenerateJump(*procedure->block->endLabel);
    ExpectEndOfStatement(c);
}

void CloseOpenProcedure(Compilation& c)
{
    StatementState& s = c.statements;
    if (s.blocks.empty())
        return;
    if (s.Top()->blockKind != bkProcedure)
        ReportFatalError(c, 105);
    auto& block = static_cast<ProcedureBlock&>(*s.blocks.front());
    // Only the block registered as initialisation code may end without an End line. For any other,
    // the message names the missing End by the procedure's kind.
    if (&block != s.initCode)
        ReportMissingEnd(c, ProcedureOf(block));
    // The statement that ends the main program keeps its line record behind the epilogue.
    PCodeRegion& code = c.backEnd.Code();
    LineRecord* record = code.lineRecords;
    // Must be decided before FinishProcedure, which adds code and moves the write position. If the
    // record stood at the old end of the code, it is set to the new end afterwards.
    const bool moveRecord = record && record->position == code.writePosition;
    FinishProcedure(c, block);
    if (moveRecord)
        record->position = code.writePosition;
}

namespace {

// Frees the heap data of the procedure's Private Strings and dynamic arrays before it returns.
void FreeLocalData(Compilation& c, ProcedureBlock& block)
{
    PCodeRegion& code = c.backEnd.Code();
    BTreePosition position;
    Token* symbol = nullptr;
    for (bool more = BTreeFirst(block.locals, position, &symbol); more;
         more = BTreeNext(block.locals, position, &symbol)) {
        if (symbol->kind != lkVariable)
            continue;
        auto& variable = static_cast<VariableSymbol&>(*symbol);
        // Static and Public variables outlive the call, and parameters and temporaries are not
        // released by this loop, so only declared Private variables remain.
        if (variable.storageClass != scPrivate || variable.temporary || dynamic_cast<Parameter*>(symbol))
            continue;
        const DataType& type = *variable.type;
        if (type.kind == dkString) {
            variable.GeneratePushAddress(c, 0);
            code.Emit(Opcode::FREE_S);
        } else if (type.kind == dkArray) {
            const auto& array = static_cast<const ArrayType&>(type);
            // Arrays of String are tested first because their elements own heap data whether or
            // not the array is dynamic. Of the other arrays, only dynamic ones are freed.
            if (array.element->kind == dkString) {
                variable.GeneratePushAddress(c, 0);
                code.Emit(Opcode::FREEA_S);
            } else if (array.dynamic) {
                variable.GeneratePushAddress(c, 0);
                code.Emit(Opcode::FREEA);
            }
        }
    }
}

// The frame template of the next procedure starts empty; the labels of this one keep their
// frame offsets.
void ResetFrameRegion(Region& frame)
{
    // The lists are only unhooked, not deleted, because the finished block's symbols still refer
    // to their labels.
    frame.bytes.clear();
    frame.writePosition = 0;
    frame.labels = nullptr;
    frame.fixups = nullptr;
    frame.lineRecords = nullptr;
}

}  // namespace

void FinishProcedure(Compilation& c, ProcedureBlock& block)
{
    StatementState& s = c.statements;
    if (s.Top() != &block)
        ReportFatalError(c, 105);
    Procedure& procedure = ProcedureOf(block);
    PCodeRegion& code = c.backEnd.Code();
    Region& frame = c.backEnd.StaticRegion("FRAME");
    // The temporaries lie behind the Private variables.
    block.temporaries.Place(c, frame.Length());
    // Variables and temporaries share one frame, and its size is known only now that the whole
    // body has been compiled. Frame offsets are signed bytes, so 127 is the limit.
    const unsigned frameSize = frame.Length() + block.temporaries.Size();
    if (frameSize > 127)
        ReportFatalError(c, 209);
    const bool initCode = IsInitCode(c, block);
    procedure.frameSize = static_cast<uint16_t>(frameSize);
    // An ordinary Sub with no parameters and no frame needs neither ENTER nor LEAVE. A single
    // Private variable of 2 bytes makes the frame size 2 and brings both back.
    procedure.shortCall = procedure.kind == lkSubroutine && procedure.paramSize == 0 &&
                          procedure.frameSize == 0 && procedure.role == roleOrdinary && !initCode;

    // The prologue goes in front of the body.
    if (!procedure.shortCall) {
        // The size that ENTER needs was unknown when the body was started. The region is therefore
        // set back to the start of the body, the prologue is emitted there, and RelocateSince gets
        // both states to bring the body in behind it.
        RegionState saved;
        code.SetState(saved, block.start);
        const RegionState insertion = code.GetState();
        code.Emit(Opcode::ENTER, static_cast<uint8_t>(procedure.frameSize));
        frame.GenerateDataInitCode(dataInitFrame);
        code.RelocateSince(saved, insertion);
    }

    // The label comes after the body and before the clean-up, so both falling off the end and Exit
    // pass through the frees.
    code.DefineLabel(*block.endLabel);
    FreeLocalData(c, block);
    // The Lumet card answers a final String parameter through ResponseString, which leaves a
    // string on the stack that is freed here.
    if (UsesCommandString(c, procedure)) {
        EmitCommandStringCall(c, procedure, pcode::SystemCallCode("ResponseString"));
        code.Emit(Opcode::PUSAB, 2);
        code.Emit(Opcode::FREE_S);
    }
    // Commands, special roles and the initialisation code on mtPluvane have no caller to return to
    // and use EXIT. RETURN matches a procedure without ENTER, and LEAVE one with it.
    if (procedure.kind == lkCommand || procedure.role != roleOrdinary ||
        (initCode && c.machine.type == mtPluvane))
        code.Emit(Opcode::EXIT);
    else if (procedure.shortCall)
        code.Emit(Opcode::RETURN);
    else
        code.Emit(Opcode::LEAVE);
    // Runs once prologue and epilogue are in place, and before the code length is taken below, so
    // the length is that of the final code.
    code.Optimise(block.start);
    // Only the debug file lists the labels of a procedure.
    if (!c.options.outputNames[outDebug].empty())
        CollectLocalLabels(code, block.start);

    s.defaultStorageClass = scPublic;
    c.symbols.local = nullptr;
    c.backEnd.localLabels = nullptr;
    procedure.codeLength = static_cast<uint16_t>(code.writePosition - procedure.address);
    block.codeLength = procedure.codeLength;
    // Only after the temporaries are placed and the frame's initial data has been turned into code
    // may the template be emptied, since both read it.
    ResetFrameRegion(frame);
    // The block is kept, not destroyed, because the procedure and its labels still point into it.
    // Releasing it leaves a null entry, which the clear below removes.
    s.finishedProcedures.push_back(
        std::unique_ptr<ProcedureBlock>(static_cast<ProcedureBlock*>(s.blocks.back().release())));
    s.blocks.clear();
    // Comparing with the block's address is still valid here, since the finished list now owns it.
    if (s.initCode == &block)
        s.initCode = nullptr;
    c.backEnd.currentCodeRegion = &c.backEnd.MainCodeRegion();
}

// ---- Calls -------------------------------------------------------------------------------------

void ParseCallArguments(Compilation& c, Exp_Procedure& call, Procedure& procedure)
{
    SourceInput& in = c.source;
    const bool command = procedure.kind == lkCommand;
    bool first = true;
    // The declared parameters drive the loop, so a call reads exactly as many arguments as the
    // header has.
    for (Parameter* parameter : procedure.parameters) {
        if (!first) {
            // A missing argument is caught here so that error 87 is reported and not just a
            // missing comma.
            if (in.IsNext(tkRightParen) || AtEndOfStatement(c))
                ReportFatalError(c, 87);
            in.Expect(tkComma);
        } else if (in.IsNext(tkRightParen) || AtEndOfStatement(c)) {
            ReportFatalError(c, 87);
        }
        first = false;
        const bool isArray = parameter->type->kind == dkArray;
        bool byValue = parameter->byValue;
        // ByVal or ByRef written at the call overrides the way the parameter was declared, except
        // that an array cannot be passed by value.
        if (in.Accept(kwByVal)) {
            if (isArray)
                ReportFatalError(c, 95);
            byValue = true;
        } else if (in.Accept(kwByRef)) {
            byValue = false;
        }
        ExpressionPtr argument = ParseExpression(c, 0);
        CheckTypeCompatible(c, parameter->type, argument->type);
        const bool variable = argument->kind == ekVariable || argument->kind == ekArrayElement;
        // A read-only argument must not be changed through a reference. An array therefore needs a
        // ReadOnly parameter, while a plain variable or array element is quietly passed by value.
        if (argument->isReadOnly && !byValue) {
            if (isArray && !parameter->readOnly)
                ReportFatalError(c, 86);
            if (variable && !isArray)
                byValue = true;
        }
        // Read before the argument is moved into the node, after which the pointer is empty.
        const bool lValue = argument->isLValue;
        auto node = MakeNode<Exp_Argument>(c, c, std::move(argument), parameter->type->kind);
        // An expression that is not an lvalue has nowhere to copy a result back to, so it goes by
        // value whatever the header says.
        node->byValue = byValue || !lValue;
        node->parameter = parameter;
        // For a command, a String that must not change gets its own copy. That covers passing by
        // value, a ReadOnly parameter and an argument that is no lvalue.
        if (command && IsStringParameter(*parameter) && (byValue || parameter->readOnly || !lValue))
            node->copyString = true;
        call.hasCall = call.hasCall || node->hasCall;
        call.args.push_back(std::move(node));
    }
    // For a command a further comma can introduce Le, so CommandCall::ParseArguments deals with
    // it; elsewhere it means too many arguments.
    if (!command && in.IsNext(tkComma))
        ReportFatalError(c, 87);
    call.argCount = static_cast<int32_t>(call.args.size());
    // The node is itself a call, so this holds even when no argument contains one, and enclosing
    // calls pick it up from here.
    call.hasCall = true;
}

void SubroutineCall::ParseArguments(Compilation& c)
{
    ParseCallArguments(c, *this, *procedure);
}

void FunctionCall::ParseArguments(Compilation& c)
{
    ParseCallArguments(c, *this, *procedure);
}

namespace {

// "Word = expression" for the word just accepted.
ExpressionPtr NamedExpression(Compilation& c)
{
    c.source.Expect(tkEqual);
    return ParseExpression(c, 0);
}

}  // namespace

// The items of a card command call: options, CLA and INS, P1 and P2, Lc, the arguments, Le.
void CommandCall::ParseArguments(Compilation& c)
{
    // Commands can be called only from a terminal program, the counterpart of the test in
    // ParseCommandHeader.
    if (c.machine.type != mtTerminal)
        ReportFatalError(c, 286);
    SourceInput& in = c.source;
    auto& command = static_cast<Command&>(*procedure);
    longMode = command.longMode != longNone ? command.longMode
                                            : static_cast<LongMode>(c.options.defaultLongCommand);
    bool more = !in.IsNext(tkRightParen) && !AtEndOfStatement(c);
    while (more) {
        CommandHeader options;
        // The scratch header starts with the present mode, so an option that does not touch it,
        // such as Disable Le, leaves it unchanged when it is copied back.
        options.longMode = longMode;
        if (!ParseCommandOption(c, options))
            break;
        longMode = options.longMode;
        leDisabled = leDisabled || options.leDisabled;
        more = in.Accept(tkComma);
    }
    if (more && AcceptWord(c, "CLA")) {
        cla = NamedExpression(c);
        in.Expect(tkComma);
        if (!AcceptWord(c, "INS"))
            ReportFatalError(c, 178, "INS");
        ins = NamedExpression(c);
        more = in.Accept(tkComma);
    }
    // Without CLA and INS in the call, both must come from the declaration. Giving them in the
    // call always covers both, because CLA requires INS.
    if (!cla && (command.cla == kNotGiven || command.ins == kNotGiven))
        ReportFatalError(c, 99);
    if (more && AcceptWord(c, "P1P2")) {
        p1p2 = NamedExpression(c);
        more = in.Accept(tkComma);
    } else if (more && AcceptWord(c, "P1")) {
        p1 = NamedExpression(c);
        in.Expect(tkComma);
        if (!AcceptWord(c, "P2"))
            ReportFatalError(c, 178, "P2");
        p2 = NamedExpression(c);
        more = in.Accept(tkComma);
    }
    if (more && AcceptWord(c, "Lc")) {
        lc = NamedExpression(c);
        more = in.Accept(tkComma);
    }
    if (!command.parameters.empty()) {
        ParseCallArguments(c, *this, command);
        // A comma after the last argument can introduce only Le or Disable Le. Without parameters,
        // more still tells whether an item is waiting, and it too must be one of these.
        more = in.Accept(tkComma);
    }
    if (more) {
        if (AcceptWord(c, "Le")) {
            le = NamedExpression(c);
        } else {
            in.Expect(kwDisable);
            if (!AcceptWord(c, "Le"))
                ReportFatalError(c, 93);
            leDisabled = true;
        }
    }
    argCount = static_cast<int32_t>(args.size());
    hasCall = true;
}

ExpressionPtr ParseProcedureCall(Compilation& c, Procedure& procedure, bool parenthesised)
{
    SourceInput& in = c.source;
    // The parentheses are handled here and the arguments by the node, so the argument parsers must
    // stop in front of the closing one.
    std::unique_ptr<Exp_Procedure> call = procedure.MakeCall(c);
    if (parenthesised)
        in.Expect(tkLeftParen);
    call->ParseArguments(c);
    if (parenthesised)
        in.Expect(tkRightParen);
    return call;
}

ExpressionPtr ParseProcedureOperand(Compilation& c, Procedure& procedure)
{
    SourceInput& in = c.source;
    // A command goes this way even without a parenthesis, so that a missing one is reported by
    // ParseProcedureCall. A Sub has no value and is refused.
    if (procedure.kind == lkCommand || in.IsNext(tkLeftParen)) {
        if (procedure.kind == lkSubroutine)
            ReportFatalError(c, 205, procedure.name);
        return ParseProcedureCall(c, procedure, true);
    }
    // Without arguments a library procedure's name tells whether the machine offers it.
    if (procedure.isLibrary)
        return MakeNode<Exp_Constant>(c, c, SystemProcedureAvailable(c, procedure) ? -1 : 0);
    // A procedure in a code block names the block's descriptor variable.
    if (procedure.codeBlock)
        return MakeNode<Exp_Variable>(c, static_cast<VariableSymbol*>(procedure.codeBlock->variable));
    if (procedure.kind == lkSubroutine)
        ReportFatalError(c, 205, procedure.name);
    // The first test has ruled out an opening parenthesis, so this call is here for its error
    // message: a Function cannot be used without its argument list.
    in.Expect(tkLeftParen);
    return nullptr;
}

void CompileCallStatement(Compilation& c, bool callKeyword)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    if (callKeyword)
        in.SkipToken();
    // Loader commands are recognised only after Call; they have their own parser and never reach
    // the procedure lookup.
    if (callKeyword && in.Accept(tkLoaderCommand)) {
        ParseLoaderCommandCall(c, static_cast<const LoaderCommandSymbol&>(*in.CurrentTokenPointer()));
        ExpectEndOfStatement(c);
        return;
    }
    if (!in.AcceptProcedureName()) {
        // With Call, a word that is no procedure is the programmer's error. Without it, the caller
        // must already have seen a procedure name, so a miss is an internal error.
        if (callKeyword)
            ReportFatalError(c, 145);
        VQ_COMPILER_FAULT(c);
    }
    auto& procedure = static_cast<Procedure&>(*in.CurrentTokenPointer());
    bool parenthesised = false;
    if (callKeyword) {
        parenthesised = in.IsNext(tkLeftParen);
        // After Call, arguments need parentheses, so the missing one is reported here. A procedure
        // without parameters may omit them, and without Call the arguments are read bare.
        if (!parenthesised && !procedure.parameters.empty())
            in.Expect(tkLeftParen);
    }
    ExpressionPtr call = ParseProcedureCall(c, procedure, parenthesised);
    static_cast<Exp_Procedure&>(*call).GenerateCall(c, true);
    ExpectEndOfStatement(c);
}

// ---- System-library procedures -----------------------------------------------------------------

namespace {

// Tells whether the machine offers anything from the library, which lets CheckSystemCall separate
// an unknown procedure from an absent library.
bool MachineListsLibrary(const Compilation& c, uint8_t library)
{
    for (const pcode::LibraryProcedure& listed : c.machine.libraryProcedures) {
        if (listed.library == library)
            return true;
    }
    return false;
}

}  // namespace

// Library and procedure number must both match one entry. The options that relax CheckSystemCall
// play no part here, so a library procedure's name used as an operand reports what the machine
// really lists.
bool SystemProcedureAvailable(const Compilation& c, const Procedure& procedure)
{
    if (!c.machine.systemCalls)
        return false;
    for (const pcode::LibraryProcedure& listed : c.machine.libraryProcedures) {
        if (listed.library == procedure.libraryNumber && listed.procedure == procedure.libraryProcedure)
            return true;
    }
    return false;
}

void CheckSystemCall(Compilation& c, const Procedure& procedure)
{
    if (!c.machine.systemCalls)
        ReportFatalError(c, 303);
    if (c.options.noLibraryCheck || c.machine.allLibraryProcedures)
        return;
    if (SystemProcedureAvailable(c, procedure))
        return;
    // If the library is listed, only this procedure is missing, and the message names it. If the
    // whole library is absent and its number is 0xC0 or higher, the library's own name is given,
    // when the table has one. Library 0x40, for example, always leads to the procedure's name.
    if (MachineListsLibrary(c, procedure.libraryNumber))
        ReportFatalError(c, 305, procedure.name);
    const char* library = pcode::SystemCallTable[procedure.libraryNumber].name;
    if (procedure.libraryNumber >= 0xC0 && library)
        ReportFatalError(c, 306, library);
    ReportFatalError(c, 305, procedure.name);
}

}  // namespace compiler
