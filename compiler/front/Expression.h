// Expression trees: the nodes that the parser builds (constant sub-expressions already folded)
// and the code generator turns into P-code through their virtual operations, and the table of
// binary operators that both read.
#pragma once

#include "compiler/front/DataTypes.h"
#include "compiler/front/ExpressionNodePool.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/SourceInput.h"
#include "pcode/PCode.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace compiler {

class Compilation;
class Expression;
class Procedure;  // a Sub, Function or card command
using ExpressionPtr = std::unique_ptr<Expression>;

// ---- Operator table ----------------------------------------------------------------------------

enum OperatorClass : uint8_t {
    ocArithmetic = 0,
    ocShift = 1,       // shifts and rotates: the columns hold the shift-operation codes
    ocComparison = 2,  // the Integer column holds the conditional jump used for it
    ocAndOr = 3,
    ocXor = 4,
};

struct OperatorRow {
    int32_t token;  // token kind or keyword id
    uint8_t precedence;
    OperatorClass operatorClass;
    uint8_t integerCode;  // opcode, or shift-operation code; 0: none
    uint8_t longCode;
    uint8_t singleCode;
};

// Rows of the operator table.
enum OperatorIndex : int {
    opMultiply, opDivide, opMod, opAdd, opSubtract,
    opShl, opShr, opShrL, opRol, opRor, opRolB, opRorB,
    opLess, opLessEqual, opGreater, opGreaterEqual, opEqual, opNotEqual,
    opAnd, opXor, opOr,
    opCount
};

namespace operator_table {
using pcode::Op;
using enum pcode::Opcode;
}  // namespace operator_table

// The binary operators, searched in this order by the parser.
inline constexpr std::array<OperatorRow, opCount> OperatorTable = [] {
    using namespace operator_table;
    return std::array<OperatorRow, opCount>{{
        {tkMultiply, 8, ocArithmetic, Op(MULW), Op(MULL), Op(MULR)},
        {tkDivide, 8, ocArithmetic, Op(DIVW), Op(DIVL), Op(DIVR)},
        {kwMod, 8, ocArithmetic, Op(MODW), Op(MODL), 0},
        {tkPlus, 7, ocArithmetic, Op(ADDW), Op(ADDL), Op(ADDR)},
        {tkMinus, 7, ocArithmetic, Op(SUBW), Op(SUBL), Op(SUBR)},
        {kwShl, 6, ocShift, 0x00, 0x01, 0},
        {kwShr, 6, ocShift, 0x02, 0x03, 0},
        {kwShrL, 6, ocShift, 0x04, 0x05, 0},
        {kwRol, 6, ocShift, 0x07, 0x08, 0},
        {kwRor, 6, ocShift, 0x0A, 0x0B, 0},
        {kwRolB, 6, ocShift, 0x06, 0x06, 0},
        {kwRorB, 6, ocShift, 0x09, 0x09, 0},
        {tkLess, 5, ocComparison, Op(JLTWB), Op(JLTWB), Op(JLTWB)},
        {tkLessEqual, 5, ocComparison, Op(JLEWB), Op(JLEWB), Op(JLEWB)},
        {tkGreater, 5, ocComparison, Op(JGTWB), Op(JGTWB), Op(JGTWB)},
        {tkGreaterEqual, 5, ocComparison, Op(JGEWB), Op(JGEWB), Op(JGEWB)},
        {tkEqual, 4, ocComparison, Op(JEQWB), Op(JEQWB), Op(JEQWB)},
        {tkNotEqual, 4, ocComparison, Op(JNEWB), Op(JNEWB), Op(JNEWB)},
        {kwAnd, 3, ocAndOr, Op(ANDW), Op(ANDL), 0},
        {kwXor, 2, ocXor, Op(XORW), Op(XORL), 0},
        {kwOr, 1, ocAndOr, Op(ORW), Op(ORL), 0},
    }};
}();

// ---- Nodes -------------------------------------------------------------------------------------

enum ExpressionKind : int32_t {
    ekVariable = 0,
    ekArrayElement = 1,
    ekConstant = 2,
    ekUnaryOp = 4,
    ekBinaryOp = 5,
    ekArgument = 6,
    ekSubroutine = 7,
    ekFunction = 8,
    ekCommand = 9,
    ekIntrinsic = 10,
};

// Parse flags, passed down through the whole expression parser.
enum ParseFlag : int {
    pfNoEquals = 1,     // "=" is not an operator: the expression ends before it
    pfNoSubscript = 2,  // no string subscript after a string operand
    pfNoCast = 4,       // no "As" cast after a variable or constant
};

class Expression {
public:
    Expression(ExpressionKind kind, DataType* type) : kind(kind), type(type) {}
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    virtual ~Expression() = default;

    // Nodes live in their compilation's pool (MakeNode): the only form of new for them. A delete
    // destroys the whole node through the virtual destructor and gives its memory back.
    static void* operator new(std::size_t size, ExpressionNodePool& pool) { return pool.Allocate(size); }
    static void operator delete(void* node, ExpressionNodePool&) noexcept { ExpressionNodePool::Free(node); }
    static void operator delete(Expression* node, std::destroying_delete_t) noexcept
    {
        node->~Expression();
        ExpressionNodePool::Free(node);
    }

    // The data kind of the node (the type's kind; a node without type counts as Integer).
    DataKind Kind() const { return type ? type->kind : dkInteger; }
    bool IsConstant() const { return kind == ekConstant; }

    // The code-generation operations belong to the code generator.
    virtual bool IsTemporary() const { return false; }
    virtual void CompileAssign(Compilation& c, Expression& source);
    virtual void GenerateValue(Compilation& c, DataKind requested);
    virtual void GenerateAssignTo(Compilation& c, Expression& target);
    virtual void GenerateSizeOf(Compilation& c, DataKind requested);
    virtual void GenerateAddress(Compilation& c);
    virtual void GenerateStore(Compilation& c);
    virtual void GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel);
    // What follows an operand ("As" casts of constants); returns the node to use.
    virtual ExpressionPtr ParsePostfix(Compilation& c, ExpressionPtr self, int flags);
    virtual void GenerateLoadBytes(Compilation& c, int width);
    virtual void GenerateStoreBytes(Compilation& c, int width);
    virtual VariableSymbol* GetVariable() const { return nullptr; }

    // Converts a constant node in place to the kind (warnings for values out of range).
    void ConvertTo(Compilation& c, DataKind target);
    // Releases the compiler temporary that holds the node's string value (the code generator's).
    void FreeTemporary(Compilation& c);

    ExpressionKind kind;
    DataType* type;
    bool hasCall = false;  // the subtree calls a user procedure or card command
    bool isLValue = false;
    bool isReadOnly = false;
    VariableSymbol* temporary = nullptr;
};

// A literal, a constant symbol or a folded result.
class Exp_Constant : public Expression {
public:
    // An integer constant typed by its value.
    Exp_Constant(Compilation& c, int32_t value);
    // A Single constant.
    Exp_Constant(Compilation& c, float value);
    // A string of count bytes copied from bytes, or of zero bytes when bytes is null.
    Exp_Constant(Compilation& c, uint32_t count, const uint8_t* bytes);

    ExpressionPtr ParsePostfix(Compilation& c, ExpressionPtr self, int flags) override;
    void GenerateValue(Compilation& c, DataKind requested) override;
    void GenerateLoadBytes(Compilation& c, int width) override;
    void GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel) override;

    bool IsString() const { return type->IsString(); }
    float SingleValue() const;
    std::string Text() const;  // a string constant's bytes
    int32_t IntegerValue() const { return static_cast<int32_t>(value); }

    // The integer value, the bit pattern of a Single, or the byte count of a string.
    uint32_t value = 0;
    std::unique_ptr<uint8_t[]> bytes;  // a string's bytes; null for numbers and ""
};

class Exp_Variable : public Expression {
public:
    explicit Exp_Variable(VariableSymbol* variable, ExpressionKind kind = ekVariable);

    bool IsTemporary() const override { return variable->temporary; }
    void GenerateValue(Compilation& c, DataKind requested) override;
    void GenerateAddress(Compilation& c) override;
    void GenerateStore(Compilation& c) override;
    void GenerateLoadBytes(Compilation& c, int width) override;
    void GenerateStoreBytes(Compilation& c, int width) override;
    VariableSymbol* GetVariable() const override { return variable; }

    VariableSymbol* variable;
    uint16_t memberOffset = 0;  // byte offset of a selected member of a user-defined type
};

class Exp_ArrayElement : public Exp_Variable {
public:
    Exp_ArrayElement(VariableSymbol* array, std::vector<ExpressionPtr> indexes);

    void GenerateValue(Compilation& c, DataKind requested) override;
    void GenerateAddress(Compilation& c) override;
    void GenerateStore(Compilation& c) override;
    void GenerateLoadBytes(Compilation& c, int width) override;
    void GenerateStoreBytes(Compilation& c, int width) override;

    int32_t indexCount = 0;
    std::vector<ExpressionPtr> indexes;
    // Used only by code generation.
    int32_t generatedOffset = 0;
    ExpressionPtr generatedExpression;
};

// -, Not, Abs, Sqrt.
class Exp_UnaryOp : public Expression {
public:
    Exp_UnaryOp(DataType* type, int32_t op, ExpressionPtr operand)
        : Expression(ekUnaryOp, type), op(op), operand(std::move(operand))
    {
        hasCall = this->operand->hasCall;
    }

    void GenerateValue(Compilation& c, DataKind requested) override;
    void GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel) override;

    int32_t op;  // token id: tkMinus, kwNot, kwAbs, kwSqrt
    ExpressionPtr operand;
};

class Exp_BinaryOp : public Expression {
public:
    Exp_BinaryOp(DataType* type, int opIndex, DataKind computeKind, ExpressionPtr left,
                 ExpressionPtr right)
        : Expression(ekBinaryOp, type), opIndex(opIndex), computeKind(computeKind),
          left(std::move(left)), right(std::move(right))
    {
        hasCall = this->left->hasCall || this->right->hasCall;
    }
    const OperatorRow& Row() const { return OperatorTable[opIndex]; }

    void GenerateValue(Compilation& c, DataKind requested) override;
    void GenerateAssignTo(Compilation& c, Expression& target) override;
    void GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel) override;

    int opIndex;             // row of OperatorTable
    DataKind computeKind;    // kind in which the operation is performed: 0 to 4, 7 or 9
    ExpressionPtr left;
    ExpressionPtr right;
};

// One argument of a call or built-in, with the kind it is passed as.
class Exp_Argument : public Expression {
public:
    // byValue unless the kind is String; a constant is converted to the kind at once.
    Exp_Argument(Compilation& c, ExpressionPtr expression, DataKind kind);

    void GenerateValue(Compilation& c, DataKind requested) override;
    VariableSymbol* GetVariable() const override { return expression->GetVariable(); }

    ExpressionPtr expression;
    bool byValue = false;
    Token* parameter = nullptr;  // the procedure parameter it binds to, or null
    bool copyString = false;     // a string argument of a card command that must be copied
};

class Exp_Procedure : public Expression {
public:
    using Expression::Expression;
    virtual void ParseArguments(Compilation& c);
    virtual void GenerateCall(Compilation& c, bool statement);

    int32_t argCount = 0;
    std::vector<std::unique_ptr<Exp_Argument>> args;
    Procedure* procedure = nullptr;
};

class Exp_Subroutine : public Exp_Procedure {
public:
    Exp_Subroutine() : Exp_Procedure(ekSubroutine, nullptr) {}
};

class Exp_Function : public Exp_Procedure {
public:
    explicit Exp_Function(DataType* resultType) : Exp_Procedure(ekFunction, resultType) {}
};

class Exp_Command : public Exp_Procedure {
public:
    explicit Exp_Command(DataType* integerType) : Exp_Procedure(ekCommand, integerType) {}
};

// A built-in function or statement.
class Exp_Intrinsic : public Expression {
public:
    Exp_Intrinsic(DataType* type, uint8_t operation) : Expression(ekIntrinsic, type), operation(operation) {}

    void GenerateValue(Compilation& c, DataKind requested) override;
    void GenerateAssignTo(Compilation& c, Expression& target) override;
    void GenerateStore(Compilation& c) override;
    VariableSymbol* GetVariable() const override;

    uint8_t operation;     // a P-code opcode, or 6 for a system call
    uint8_t sysCall = 0;   // system-call number when operation is 6
    int32_t argCount = 0;
    std::vector<std::unique_ptr<Exp_Argument>> args;  // entries may be null
    bool resultByStore = false;  // writes a string result into a destination
    int32_t resultArg = -1;      // the argument whose temporary becomes the result's, -1: none
};

// A node of the compilation's pool (its member expressionNodes), owned by the pointer returned.
// The node must not outlive the compilation.
template <class T, class Owner, class... Arguments>
std::unique_ptr<T> MakeNode(Owner& c, Arguments&&... arguments)
{
    return std::unique_ptr<T>(new (c.expressionNodes) T(std::forward<Arguments>(arguments)...));
}

// ---- Parsing -----------------------------------------------------------------------------------

ExpressionPtr ParseExpression(Compilation& c, int flags);
// As ParseExpression; a result that is not a constant is error 188.
std::unique_ptr<Exp_Constant> ParseConstantExpression(Compilation& c, int flags);
// ParseConstantExpression, converted to the kind.
std::unique_ptr<Exp_Constant> ParseConstant(Compilation& c, DataKind kind, int flags);
uint8_t ParseByteConstant(Compilation& c, int flags = 0);
int16_t ParseIntegerConstant(Compilation& c, int flags = 0);
int32_t ParseLongConstant(Compilation& c, int flags = 0);
float ParseSingleConstant(Compilation& c, int flags = 0);
// The bytes of a string constant; a zero byte in it is error 206.
std::string ParseStringConstant(Compilation& c, int flags = 0);

ExpressionPtr MakeBinaryOp(Compilation& c, ExpressionPtr left, ExpressionPtr right, int row);
// "=" or "<>" of two values of one user-defined type (other operators: message 182).
ExpressionPtr MakeUserTypeComparison(Compilation& c, ExpressionPtr left, ExpressionPtr right, int row);
ExpressionPtr ParseUnary(Compilation& c, int32_t op);
ExpressionPtr ParsePrimary(Compilation& c, int flags);
ExpressionPtr ParseVariableReference(Compilation& c, VariableSymbol* variable, int flags);

// A constant expression as the pre-processor evaluates it (integers as Long).
ConstantValue ParseConstantValue(Compilation& c);

// The scalar type of an integer constant by its value: 0..255 Byte, -32768..32767 Integer, else
// Long.
DataKind KindOfIntegerValue(int32_t value);

}  // namespace compiler
