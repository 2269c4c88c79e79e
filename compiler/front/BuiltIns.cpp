// The built-in functions: each becomes an Exp_Intrinsic node, a single instruction or a system
// call, whose arguments carry the kind they are passed as.
#include "compiler/front/Compilation.h"
#include "compiler/front/FileStatements.h"
#include "compiler/front/PlainStatements.h"
#include "pcode/SystemCallTable.h"

namespace compiler {

using pcode::Opcode;

namespace {

constexpr uint8_t kSystem = static_cast<uint8_t>(Opcode::SYSTEM);

// System-call numbers of the built-in functions.
enum BuiltInCall : uint8_t {
    bcCertificate = pcode::SystemCallCode("Certificate"),
    bcDes = pcode::SystemCallCode("DES"),
    bcCardReader = pcode::SystemCallCode("CardReader"),
    bcCardInReader = pcode::SystemCallCode("CardInReader"),
    bcResetCard = pcode::SystemCallCode("ResetCard"),
    bcKey = pcode::SystemCallCode("Key"),
    bcPcscCount = pcode::SystemCallCode("PcscCount"),
    bcCloseCardReader = pcode::SystemCallCode("CloseCardReader"),
    bcDirCount = pcode::SystemCallCode("DirCount"),
    bcDirFile = pcode::SystemCallCode("DirFile"),
    bcFreeFile = pcode::SystemCallCode("FreeFile"),
    bcGetFilepos = pcode::SystemCallCode("GetFilepos"),
    bcEof = pcode::SystemCallCode("EOF"),
    bcGetAttr = pcode::SystemCallCode("GetAttr"),
};

// A node of the result kind with `count` empty argument places; operation SYSTEM for a call.
std::unique_ptr<Exp_Intrinsic> MakeIntrinsic(Compilation& c, uint8_t operation, DataKind kind, int count)
{
    auto node = MakeNode<Exp_Intrinsic>(c, GetScalarType(c, kind), operation);
    node->argCount = count;
    node->args.resize(static_cast<size_t>(count));
    return node;
}

std::unique_ptr<Exp_Intrinsic> MakeSystemCall(Compilation& c, uint8_t number, DataKind kind, int count)
{
    auto node = MakeIntrinsic(c, kSystem, kind, count);
    node->sysCall = number;
    return node;
}

void SetArgument(Compilation& c, Exp_Intrinsic& node, int index, ExpressionPtr value, DataKind kind)
{
    node.hasCall = node.hasCall || value->hasCall;
    node.args[static_cast<size_t>(index)] = MakeNode<Exp_Argument>(c, c, std::move(value), kind);
}

bool IsText(const Expression& value)
{
    return value.type && value.type->IsString();
}

// A number is required: a string is message 179, an array or a Type message 136.
void RequireNumber(Compilation& c, const Expression& value)
{
    if (IsText(value))
        ReportFatalError(c, 179);
    if (value.Kind() > dkSingle && value.Kind() != dkCondition)
        ReportFatalError(c, 136);
}

void ParseArgument(Compilation& c, Exp_Intrinsic& node, int index, DataKind kind)
{
    ExpressionPtr value = ParseExpression(c, 0);
    if (kind != dkString)
        RequireNumber(c, *value);
    else if (!IsText(*value))
        ReportFatalError(c, 179);
    SetArgument(c, node, index, std::move(value), kind);
}

ExpressionPtr EmptyString(Compilation& c)
{
    return MakeNode<Exp_Constant>(c, c, 0u, nullptr);
}

// CardReader and ResetCard: an optional string variable that receives the card's answer.
std::unique_ptr<Exp_Intrinsic> ParseReaderCall(Compilation& c, uint8_t number, const char* name)
{
    auto node = MakeSystemCall(c, number, dkInteger, 1);
    if (c.source.Accept(tkLeftParen)) {
        ExpressionPtr target = ParseExpression(c, 0);
        if (!target->isLValue || !IsText(*target))
            ReportFatalError(c, 203, name);
        c.source.Expect(tkRightParen);
        SetArgument(c, *node, 0, std::move(target), dkString);
    } else {
        SetArgument(c, *node, 0, EmptyString(c), dkString);
    }
    return node;
}

// Seek and EOF: "(" [#] file number ")".
std::unique_ptr<Exp_Intrinsic> ParseFileNumberCall(Compilation& c, uint8_t number, DataKind kind)
{
    auto node = MakeSystemCall(c, number, kind, 1);
    c.source.Expect(tkLeftParen);
    c.source.Accept(tkHash);
    ParseArgument(c, *node, 0, dkInteger);
    c.source.Expect(tkRightParen);
    return node;
}

void RequireDes(Compilation& c)
{
    if (!(c.machine.algorithms & 0xF0))
        ReportFatalError(c, 276);
}

std::unique_ptr<Exp_Intrinsic> ParseBounds(Compilation& c, Opcode opcode)
{
    SourceInput& in = c.source;
    auto node = MakeIntrinsic(c, static_cast<uint8_t>(opcode), dkInteger, 2);
    in.Expect(tkLeftParen);
    ExpressionPtr array = ParseExpression(c, 0);
    if (array->Kind() != dkArray || array->kind != ekVariable)
        ReportFatalError(c, 143);
    ExpressionPtr dimension = in.Accept(tkComma) ? ParseExpression(c, 0) : MakeNode<Exp_Constant>(c, c, 1);
    in.Expect(tkRightParen);
    RequireNumber(c, *dimension);
    SetArgument(c, *node, 0, std::move(dimension), dkByte);
    SetArgument(c, *node, 1, std::move(array), dkArray);
    return node;
}

std::unique_ptr<Exp_Intrinsic> ParseCertificate(Compilation& c)
{
    SourceInput& in = c.source;
    RequireDes(c);
    auto node = MakeSystemCall(c, bcCertificate, dkString, 2);
    node->resultByStore = true;
    in.Expect(tkLeftParen);
    SetArgument(c, *node, 0, ParseKeyArgument(c), dkString);
    in.Expect(tkComma);
    ExpressionPtr data = ParseExpression(c, 0);
    const bool text = IsText(*data);
    const bool variable = data->kind == ekVariable || data->kind == ekArrayElement;
    if (!text && !variable)
        ReportFatalError(c, 166);
    const DataKind kind = text ? dkString : data->Kind();
    SetArgument(c, *node, 1, std::move(data), kind);
    in.Expect(tkRightParen);
    return node;
}

std::unique_ptr<Exp_Intrinsic> ParseDes(Compilation& c)
{
    SourceInput& in = c.source;
    RequireDes(c);
    auto node = MakeSystemCall(c, bcDes, dkString, 3);
    node->resultByStore = true;
    in.Expect(tkLeftParen);
    ParseArgument(c, *node, 0, dkInteger);
    in.Expect(tkComma);
    SetArgument(c, *node, 1, ParseKeyArgument(c), dkString);
    in.Expect(tkComma);
    ParseArgument(c, *node, 2, dkString);
    in.Expect(tkRightParen);
    return node;
}

std::unique_ptr<Exp_Intrinsic> ParseDir(Compilation& c)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    ExpressionPtr path = ParseExpression(c, 0);
    if (!IsText(*path))
        ReportFatalError(c, 179);
    std::unique_ptr<Exp_Intrinsic> node;
    if (in.Accept(tkComma)) {
        // DirFile takes the index below the pattern: the index is pushed first.
        node = MakeSystemCall(c, bcDirFile, dkString, 2);
        node->resultByStore = true;
        ParseArgument(c, *node, 0, dkInteger);
        SetArgument(c, *node, 1, std::move(path), dkString);
    } else {
        node = MakeSystemCall(c, bcDirCount, dkInteger, 1);
        SetArgument(c, *node, 0, std::move(path), dkString);
    }
    in.Expect(tkRightParen);
    return node;
}

}  // namespace

std::unique_ptr<Exp_Intrinsic> ParseBuiltIn(Compilation& c, int)
{
    SourceInput& in = c.source;
    if (in.Accept(kwLBound))
        return ParseBounds(c, Opcode::LBOUND);
    if (in.Accept(kwUBound))
        return ParseBounds(c, Opcode::UBOUND);
    if (in.Accept(kwRnd))
        return MakeIntrinsic(c, static_cast<uint8_t>(Opcode::RAND), dkLong, 0);
    if (in.Accept(kwOpen))
        return ParseOpenStatement(c, false);
    if (in.Accept(kwCardReader))
        return ParseReaderCall(c, bcCardReader, "CardReader");
    if (in.Accept(kwCardInReader))
        return MakeSystemCall(c, bcCardInReader, dkInteger, 0);
    if (in.Accept(kwResetCard))
        return ParseReaderCall(c, bcResetCard, "ResetCard");
    if (in.Accept(kwCloseCardReader))
        return MakeSystemCall(c, bcCloseCardReader, dkInteger, 0);
    if (in.Accept(kwFreeFile))
        return MakeSystemCall(c, bcFreeFile, dkInteger, 0);
    if (in.Accept(kwSeek))
        return ParseFileNumberCall(c, bcGetFilepos, dkLong);
    if (in.Accept(kwEOF))
        return ParseFileNumberCall(c, bcEof, dkInteger);
    if (in.Accept(kwInput))
        return ParseInputFunction(c);
    if (in.Accept(kwDir))
        return ParseDir(c);
    if (in.Accept(kwCertificate))
        return ParseCertificate(c);
    if (in.Accept(kwDES))
        return ParseDes(c);
    if (in.Accept(kwGetAttr)) {
        if (c.machine.fileSystem == fsNone)
            ReportFatalError(c, 271);
        auto node = MakeSystemCall(c, bcGetAttr, dkInteger, 1);
        in.Expect(tkLeftParen);
        ParseArgument(c, *node, 0, dkString);
        in.Expect(tkRightParen);
        return node;
    }
    if (in.Accept(kwPcscCount)) {
        if (c.machine.type != mtTerminal)
            ReportFatalError(c, 79);
        return MakeSystemCall(c, bcPcscCount, dkInteger, 0);
    }
    return nullptr;
}

ExpressionPtr ParseKeyArgument(Compilation& c)
{
    ExpressionPtr key = ParseExpression(c, 0);
    if (IsText(*key))
        return key;
    RequireNumber(c, *key);
    if (c.machine.type == mtPluvane)
        ReportFatalError(c, 285);
    if (c.machine.type == mtTerminal) {
        auto* keys = static_cast<VariableSymbol*>(c.backEnd.keyTableVariable);
        if (!keys)
            VQ_COMPILER_FAULT(c);
        std::vector<ExpressionPtr> index;
        index.push_back(std::move(key));
        return MakeNode<Exp_ArrayElement>(c, keys, std::move(index));
    }
    auto node = MakeSystemCall(c, bcKey, dkString, 1);
    SetArgument(c, *node, 0, std::move(key), dkByte);
    return node;
}

}  // namespace compiler
