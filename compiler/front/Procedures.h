// Procedures: Subs, Functions and card Commands, their headers (definitions and declarations),
// parameter lists and frames, the calls of them and the end of a procedure's code. The main
// program is the Sub "$InitCode".
//
// A procedure symbol lives in the global symbol table for the whole compilation; it may be
// declared any number of times and defined once. The records keep what the later passes read:
// the call-tree analysis (code range, kind, entry mark, a command's entry stack and data area,
// code region) and the debug file (the procedure's local symbols, its frame, library numbers).
#pragma once

#include "compiler/front/DataTypes.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Statements.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace compiler {

class Compilation;
class CodeBlockRegion;

// A parameter of a procedure: a frame variable (storage class 3, or 4 for Strings and arrays held
// by address) with the way it is passed.
class Parameter : public VariableSymbol {
public:
    bool byValue = false;
    uint16_t listOffset = 0;  // its start within the parameter list
};

enum ProcedureRole : uint8_t {
    roleOrdinary = 0,
    roleErrorHandler = 1,
    roleClaInsFilter = 2,
};

class Procedure : public Label {
public:
    using Label::Label;

    // Return address, saved frame link and stack mark below the frame pointer; the error
    // handler is entered without a return address.
    virtual uint16_t FrameHeaderSize(const Compilation& c) const;
    // The bytes the caller reserves for the result below the arguments.
    virtual uint16_t ResultSize(const Compilation&) const { return 0; }
    // The call node of the procedure's kind.
    virtual std::unique_ptr<Exp_Procedure> MakeCall(Compilation& c) = 0;

    bool IsDefined() const { return definedAt != kUndefinedAddress; }

    uint16_t definedAt = kUndefinedAddress;  // code address once the body is defined
    std::vector<Parameter*> parameters;      // in order
    uint16_t paramSize = 0;                  // bytes of the parameter list
    bool shortCall = false;                  // no frame: called and left without ENTER/LEAVE
    ProcedureRole role = roleOrdinary;       // the entry mark of the call-tree analysis
    CodeBlockRegion* codeBlock = nullptr;    // the code block that holds it; null: PCODE
    bool isLibrary = false;                  // a procedure of a system library
    uint8_t libraryNumber = 0;
    uint8_t libraryProcedure = 0;
    // Set when the body is finished.
    uint16_t codeLength = 0;          // bytes of code from the procedure's label
    uint16_t frameSize = 0;           // Private variables and temporaries (ENTER's operand)
    ProcedureBlock* block = nullptr;  // its block: local symbols and labels
    bool used = false;                // set by the call-tree analysis
};

class LocalProcedure : public Procedure {
public:
    using Procedure::Procedure;
};

class Subroutine : public LocalProcedure {
public:
    explicit Subroutine(std::string name) : LocalProcedure(lkSubroutine, std::move(name)) {}
    std::unique_ptr<Exp_Procedure> MakeCall(Compilation& c) override;
};

class Function : public LocalProcedure {
public:
    explicit Function(std::string name) : LocalProcedure(lkFunction, std::move(name)) {}
    uint16_t ResultSize(const Compilation& c) const override;
    std::unique_ptr<Exp_Procedure> MakeCall(Compilation& c) override;

    DataType* resultType = nullptr;
    VariableSymbol* resultVariable = nullptr;  // of the definition
};

// Command lengths: the long mode of a command header or call.
enum LongMode : uint8_t {
    longNone = 0,
    longDisabled = 1,
    longEnabled = 2,
    longAlways = 3,
};

inline constexpr int32_t kNotGiven = -1;
inline constexpr int32_t kLeDisabled = -2;

class Command : public Procedure {
public:
    explicit Command(std::string name) : Procedure(lkCommand, std::move(name)) {}
    uint16_t FrameHeaderSize(const Compilation& c) const override;
    uint16_t ResultSize(const Compilation&) const override { return 2; }
    std::unique_ptr<Exp_Procedure> MakeCall(Compilation& c) override;

    bool isDefault = false;  // Command Else
    LongMode longMode = longNone;
    int32_t cla = kNotGiven;
    int32_t ins = kNotGiven;
    int32_t p1 = kNotGiven;
    int32_t p2 = kNotGiven;
    int32_t lc = kNotGiven;
    int32_t le = kNotGiven;  // kLeDisabled: Disable Le
    bool declared = false;
    bool enableAck = false;
    bool inputLe = false;
    uint8_t maxStringParam = 0;  // the longest value of its final String parameter
};

// A call of a Sub (a statement only).
class SubroutineCall : public Exp_Subroutine {
public:
    void ParseArguments(Compilation& c) override;
    void GenerateCall(Compilation& c, bool statement) override;
};

// A call of a Function: its result is a value.
class FunctionCall : public Exp_Function {
public:
    using Exp_Function::Exp_Function;
    void ParseArguments(Compilation& c) override;
    void GenerateCall(Compilation& c, bool statement) override;
    void GenerateValue(Compilation& c, DataKind requested) override;
    void GenerateLoadBytes(Compilation& c, int width) override;
};

// The call options of a card command called from a terminal program.
class CommandCall : public Exp_Command {
public:
    explicit CommandCall(DataType* integerType) : Exp_Command(integerType) {}
    void ParseArguments(Compilation& c) override;
    void GenerateCall(Compilation& c, bool statement) override;
    void GenerateValue(Compilation& c, DataKind requested) override;

    LongMode longMode = longNone;
    bool leDisabled = false;
    ExpressionPtr cla, ins, p1p2, p1, p2, lc, le;
};

// The procedure whose block is open, or null.
Procedure* CurrentProcedure(Compilation& c);
// The procedure of a procedure block.
Procedure& ProcedureOf(const ProcedureBlock& block);

// Sub, Function and Command statements (and their Static forms, with `isStatic`).
void CompileProcedureDefinition(Compilation& c, int keyword, bool isStatic);
// Declare Sub, Declare Function, Declare Command (the keyword after Declare is next).
void CompileProcedureDeclaration(Compilation& c);
// End Sub, End Function, End Command (the keyword is next).
void CompileProcedureEnd(Compilation& c);
// Exit Sub, Exit Function, Exit Command (the keyword is next): the jump to the procedure's end.
void CompileProcedureExit(Compilation& c);
// Call statement and a statement that begins with a procedure's name.
void CompileCallStatement(Compilation& c, bool callKeyword);

// Closes the procedure block that is open before a new procedure or at the end of the program.
void CloseOpenProcedure(Compilation& c);
// The end of a procedure's code: prologue, epilogue and the procedure's records.
void FinishProcedure(Compilation& c, ProcedureBlock& block);

// The call of a procedure name just read, with its arguments; the `(` is next when `parenthesised`.
ExpressionPtr ParseProcedureCall(Compilation& c, Procedure& procedure, bool parenthesised);
// A procedure's name as an operand: a Function or command call, or what a name without
// arguments stands for.
ExpressionPtr ParseProcedureOperand(Compilation& c, Procedure& procedure);
// The arguments of a Sub or Function call, one per parameter.
void ParseCallArguments(Compilation& c, Exp_Procedure& call, Procedure& procedure);

// Whether the machine may call the system-library procedure; message 303, 305 or 306 if not.
void CheckSystemCall(Compilation& c, const Procedure& procedure);
bool SystemProcedureAvailable(const Compilation& c, const Procedure& procedure);

}  // namespace compiler
