// String functions, the string subscript, substring targets and the string operators. Each builds
// an intrinsic node on a P-code string instruction or a system call, or a binary node computed in
// String; constant operands fold into a string or number constant, and a part of a fixed-length
// string variable with constant bounds becomes a reference to those bytes of the variable.
#include "compiler/front/StringFunctions.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/Placeholders.h"
#include "pcode/PCode.h"
#include "pcode/SystemCallTable.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace compiler {

using pcode::Opcode;

namespace {

// System calls that string functions make.
enum StringSystemCall : uint8_t {
    // The codes are looked up by name while the compiler itself is built: an enumerator needs a
    // constant expression, and its value has to fit the uint8_t that MakeSystemCall takes.
    scInKey = pcode::SystemCallCode("InKey$"),
    scTime = pcode::SystemCallCode("Time$"),
    scCurDrive = pcode::SystemCallCode("CurDrive"),
    scKey = pcode::SystemCallCode("Key"),
    scPcscReader = pcode::SystemCallCode("PcscReader"),
    scCurDir = pcode::SystemCallCode("CurDir"),
    scFileLength = pcode::SystemCallCode("FileLength"),
};

using pcode::Op;

bool IsTerminal(const Compilation& c)
{
    return c.machine.type == mtTerminal;
}

uint32_t LongestString(const Compilation& c)
{
    return c.machine.longestString;
}

// A node without a type is not a string, so callers need not test the type pointer first.
bool IsString(const Expression& node)
{
    return node.type && node.type->IsString();
}

// A variable or array element of a fixed-length string type: its parts are references into it.
bool IsFixedReference(const Expression& node)
{
    // The node kind matters as much as the data kind: PartOf casts the node to Exp_Variable and
    // changes it, which is valid only for these two kinds.
    return (node.kind == ekVariable || node.kind == ekArrayElement) && node.Kind() == dkFixedString;
}

// The cast is unchecked, so the caller must have seen IsConstant() return true. The same holds for
// IntegerOf.
std::string TextOf(const Expression& node)
{
    return static_cast<const Exp_Constant&>(node).Text();
}

// Converts the node in place: after the call the caller's constant is itself an Integer.
int32_t IntegerOf(Compilation& c, Expression& node)
{
    node.ConvertTo(c, dkInteger);
    return static_cast<Exp_Constant&>(node).IntegerValue();
}

// The size is passed separately from the bytes, so a text may contain zero bytes.
ExpressionPtr StringConstant(Compilation& c, const std::string& text)
{
    return MakeNode<Exp_Constant>(c, c, static_cast<uint32_t>(text.size()),
                                          reinterpret_cast<const uint8_t*>(text.data()));
}

ExpressionPtr Number(Compilation& c, int32_t value)
{
    return MakeNode<Exp_Constant>(c, c, value);
}

// The argument slots start out null and are filled by SetArgument. A slot that stays null stands
// for an omitted optional argument, as in ParseValue.
std::unique_ptr<Exp_Intrinsic> MakeIntrinsic(Compilation& c, uint8_t operation, DataKind result,
                                             int argumentCount)
{
    auto node = MakeNode<Exp_Intrinsic>(c, GetScalarType(c, result), operation);
    node->argCount = argumentCount;
    node->args.resize(static_cast<size_t>(argumentCount));
    return node;
}

std::unique_ptr<Exp_Intrinsic> MakeSystemCall(Compilation& c, uint8_t number, DataKind result,
                                              int argumentCount)
{
    auto node = MakeIntrinsic(c, Op(Opcode::SYSTEM), result, argumentCount);
    node->sysCall = number;
    return node;
}

// A String result that the operation writes into a destination.
std::unique_ptr<Exp_Intrinsic> MakeStoringIntrinsic(Compilation& c, uint8_t operation,
                                                    int argumentCount)
{
    // The two ways to return a string are marked differently: resultByStore here, for a result
    // written to a destination, and resultArg in the substring and trim functions, for a result
    // that lies inside an argument.
    auto node = MakeIntrinsic(c, operation, dkString, argumentCount);
    node->resultByStore = true;
    return node;
}

void SetArgument(Compilation& c, Exp_Intrinsic& node, int index, ExpressionPtr value, DataKind kind)
{
    // The slot holds an Exp_Argument wrapper with the wanted kind, not the bare expression. A call
    // anywhere in an argument also marks the whole node, and because the flag is only ever added
    // to, the slots can be filled in any order.
    auto& slot = node.args[static_cast<size_t>(index)];
    slot = MakeNode<Exp_Argument>(c, c, std::move(value), kind);
    node.hasCall = node.hasCall || slot->hasCall;
}

// Valid only for a slot that is filled and holds a constant. AllArgumentsConstant alone does not
// prove this, since it also accepts null slots.
Exp_Constant& ConstantArgument(const Exp_Intrinsic& node, int index)
{
    return static_cast<Exp_Constant&>(*node.args[static_cast<size_t>(index)]->expression);
}

// An argument passed as a string: a number is message 180.
ExpressionPtr ParseStringArgument(Compilation& c)
{
    ExpressionPtr value = ParseExpression(c, 0);
    if (!IsString(*value))
        ReportFatalError(c, 180);
    return value;
}

// An argument passed as a number: a string is message 179 (a string constant fails with 180 when
// it is converted), a user-defined type 136.
ExpressionPtr ParseNumberArgument(Compilation& c)
{
    ExpressionPtr value = ParseExpression(c, 0);
    if (IsString(*value) && !value->IsConstant())
        ReportFatalError(c, 179);
    if (value->Kind() == dkDefined)
        ReportFatalError(c, 136);
    return value;
}

// "(" argument ")": the common form of the one-argument functions.
ExpressionPtr ParseParenthesised(Compilation& c, ExpressionPtr (*parse)(Compilation&))
{
    // The parse function passed in decides whether a string or a number is accepted, so the type
    // check happens before the closing parenthesis is read.
    c.source.Expect(tkLeftParen);
    ExpressionPtr value = parse(c);
    c.source.Expect(tkRightParen);
    return value;
}

// A part [begin, begin + size) of a constant or of a fixed-length string reference.
ExpressionPtr PartOf(Compilation& c, ExpressionPtr whole, int32_t begin, int32_t size)
{
    // The caller must keep begin within the text, as substr throws when it lies past the end.
    if (whole->IsConstant())
        return StringConstant(c, TextOf(*whole).substr(static_cast<size_t>(begin), static_cast<size_t>(size)));
    // The reference is narrowed in place and no code is generated. Mid$(s, 3, 4) of a 10-byte s
    // becomes a 4-byte string at offset + 2. The result is again a fixed-length reference, so
    // Left$ of it with 2 folds as well, giving 2 bytes at the same offset.
    auto& reference = static_cast<Exp_Variable&>(*whole);
    reference.type = MakeType<FixedStringType>(c, static_cast<uint16_t>(size));
    reference.memberOffset = static_cast<uint16_t>(reference.memberOffset + begin);
    return whole;
}

// Mid$, Left$ and Right$ once their operands are parsed; `count` is null for Left$ and Right$.
ExpressionPtr MakeSubstring(Compilation& c, int keyword, ExpressionPtr whole, ExpressionPtr first,
                            ExpressionPtr count, bool asTarget)
{
    const bool mid = keyword == kwMidS;
    const char* name = mid ? "MID$" : keyword == kwLeftS ? "LEFT$" : "RIGHT$";
    // Checked ahead of both paths below, so that the folded reference and the run-time node are
    // covered alike.
    if (asTarget) {
        if (!whole->isLValue)
            ReportFatalError(c, 201);
        if (whole->isReadOnly)
            ReportFatalError(c, 155);
    }
    // Folding needs constant bounds and a length known now. A dynamic string, or one bound that is
    // not constant, leads to the P-code instruction further down.
    if (first->IsConstant() && (!count || count->IsConstant()) &&
        (whole->IsConstant() || IsFixedReference(*whole))) {
        const auto length = static_cast<int32_t>(whole->type->Size());
        int32_t begin;
        int32_t size;
        bool inside;
        if (mid) {
            const int32_t start = IntegerOf(c, *first);
            const int32_t wanted = IntegerOf(c, *count);
            // A negative count is refused at run time; refused here as well.
            if (start < 1 || wanted < 0)
                ReportFatalError(c, 203, name);
            // With a length of 10, Mid$(s, 8, 5) gives begin 7 and size min(5, 3) = 3. A start of
            // 12 gives begin 11 and size -1, but then inside is false: a target is refused and a
            // value becomes the empty constant, so the negative size never reaches PartOf.
            begin = start - 1;
            inside = begin < length;
            size = std::min(wanted, length - begin);
            // A target that starts past the end of the variable names no bytes of it.
            if (asTarget && !inside)
                ReportFatalError(c, 203, name);
        } else {
            const int32_t n = IntegerOf(c, *first);
            if (n < 0)
                ReportFatalError(c, 203, name);
            // With a length of 10, Right$(s, 4) gives size 4 and begin 6, while Right$(s, 15) is
            // cut to size 10 and begin 0. A count of 0 leaves inside false.
            size = std::min(n, length);
            begin = keyword == kwLeftS ? 0 : length - size;
            inside = size > 0;
        }
        // A target stays a reference even when it has no bytes, as with Left$(s, 0), because a
        // constant cannot be assigned to. For a value the empty constant does.
        if (inside || asTarget)
            return PartOf(c, std::move(whole), begin, size);
        return StringConstant(c, "");
    }
    const Opcode opcode = mid ? Opcode::MID_S : keyword == kwLeftS ? Opcode::LEFT_S : Opcode::RIGHT_S;
    auto node = MakeIntrinsic(c, Op(opcode), dkString, mid ? 3 : 2);
    // Both flags must be read before whole is moved into its argument slot below. Passing them on
    // lets a substring of a substring still serve as a target, and keeps a read-only operand
    // read-only through the nesting.
    node->isLValue = whole->isLValue;
    node->isReadOnly = whole->isReadOnly;
    node->resultArg = 0;  // the result is a part of the first argument's value
    SetArgument(c, *node, 0, std::move(whole), dkString);
    SetArgument(c, *node, 1, std::move(first), dkInteger);
    if (mid)
        SetArgument(c, *node, 2, std::move(count), dkInteger);
    return node;
}

ExpressionPtr ParseSubstring(Compilation& c, int keyword, bool asTarget)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    ExpressionPtr whole = ParseStringArgument(c);
    in.Expect(tkComma);
    ExpressionPtr first = ParseNumberArgument(c);
    ExpressionPtr count;
    // Mid$ without a count passes 16383, which the folding cuts to what is left: Mid$(s, 4) of a
    // 10-byte string has size min(16383, 7) = 7. For Left$ and Right$ the count stays null, as
    // MakeSubstring expects.
    if (keyword == kwMidS)
        count = in.Accept(tkComma) ? ParseNumberArgument(c) : Number(c, 16383);
    in.Expect(tkRightParen);
    return MakeSubstring(c, keyword, std::move(whole), std::move(first), std::move(count), asTarget);
}

// Key(n) of a card program: the key's bytes, assignable.
ExpressionPtr ParseCardKey(Compilation& c)
{
    // These two machine types have no Key and stop with a message of their own before the argument
    // is read.
    if (c.machine.type == mtLumet)
        ReportFatalError(c, 283);
    if (c.machine.type == mtPluvane)
        ReportFatalError(c, 284);
    auto node = MakeSystemCall(c, scKey, dkString, 1);
    SetArgument(c, *node, 0, ParseParenthesised(c, ParseNumberArgument), dkByte);
    node->isLValue = true;
    return node;
}

// A zero byte counts as blank just like a space; tabs and line ends do not.
bool IsTrimmed(char byte)
{
    return byte == ' ' || byte == '\0';
}

std::string Trimmed(std::string text, bool leading, bool trailing)
{
    size_t first = 0;
    size_t last = text.size();
    // The tests of first against last keep a text of blanks only in range: the first loop stops
    // with first equal to last, the second does not run, and the result is empty.
    while (leading && first < last && IsTrimmed(text[first]))
        ++first;
    while (trailing && last > first && IsTrimmed(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

ExpressionPtr ParseTrim(Compilation& c, bool leading, bool trailing)
{
    ExpressionPtr value = ParseParenthesised(c, ParseStringArgument);
    if (value->IsConstant())
        return StringConstant(c, Trimmed(TextOf(*value), leading, trailing));
    // Trim$ is RTrim$ of LTrim$: each result is a part of its argument.
    if (leading) {
        auto node = MakeIntrinsic(c, Op(Opcode::LTRIM_S), dkString, 1);
        node->resultArg = 0;
        // The operand moves into the node before value is replaced by that node. With both flags
        // set, the RTRIM_S node therefore wraps the LTRIM_S node and is the one returned.
        SetArgument(c, *node, 0, std::move(value), dkString);
        value = std::move(node);
    }
    if (trailing) {
        auto node = MakeIntrinsic(c, Op(Opcode::RTRIM_S), dkString, 1);
        node->resultArg = 0;
        SetArgument(c, *node, 0, std::move(value), dkString);
        value = std::move(node);
    }
    return value;
}

ExpressionPtr ParseCase(Compilation& c, bool upper)
{
    ExpressionPtr value = ParseParenthesised(c, ParseStringArgument);
    if (value->IsConstant()) {
        std::string text = TextOf(*value);
        // Only the letters A to Z change case, by the distance of 32 between the two ASCII ranges
        // ('a' is 97, 'A' is 65). Other bytes, those above 127 included, are kept.
        for (char& byte : text) {
            if (upper && byte >= 'a' && byte <= 'z')
                byte = static_cast<char>(byte - 32);
            else if (!upper && byte >= 'A' && byte <= 'Z')
                byte = static_cast<char>(byte + 32);
        }
        return StringConstant(c, text);
    }
    auto node = MakeStoringIntrinsic(c, Op(upper ? Opcode::UCASE_S : Opcode::LCASE_S), 1);
    SetArgument(c, *node, 0, std::move(value), dkString);
    return node;
}

// The first byte of a string, as a Byte.
ExpressionPtr FirstByte(Compilation& c, ExpressionPtr value, const char* name)
{
    if (value->IsConstant()) {
        const std::string text = TextOf(*value);
        if (text.empty())
            ReportFatalError(c, 203, name);
        // The cast to uint8_t keeps bytes above 127 positive where char is signed: the byte E9h
        // gives 233, not -23.
        return Number(c, static_cast<uint8_t>(text[0]));
    }
    auto node = MakeIntrinsic(c, Op(Opcode::ASC_S), dkByte, 1);
    SetArgument(c, *node, 0, std::move(value), dkString);
    return node;
}

// Len: of a file, of a type, of a dynamic string at run time, or the constant size of anything
// else.
ExpressionPtr ParseLen(Compilation& c)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    if (in.Accept(tkHash)) {
        // The file number is an Integer and the length comes back as a Long. This form is tested
        // first, because "#" cannot begin the type names or the expression tried below.
        auto node = MakeSystemCall(c, scFileLength, dkLong, 1);
        SetArgument(c, *node, 0, ParseNumberArgument(c), dkInteger);
        in.Expect(tkRightParen);
        return node;
    }
    // -1 means that no type name was found, so that a type of size 0 would still be recognised as
    // one.
    int32_t size = -1;
    if (in.Accept(kwByte))
        size = 1;
    else if (in.Accept(kwInteger))
        size = 2;
    else if (in.Accept(kwLong) || in.Accept(kwSingle))
        size = 4;
    else if (in.Accept(tkTypeName))
        size = static_cast<const TypeNameSymbol*>(in.CurrentTokenPointer())->type->Size();
    if (size >= 0) {
        in.Expect(tkRightParen);
        return Number(c, size);
    }
    ExpressionPtr value = ParseExpression(c, 0);
    in.Expect(tkRightParen);
    // The length is a Byte unless the machine has long strings, as a Byte cannot count past 255.
    // ParseValue picks the kind of its position variable by the same test.
    if (value->Kind() == dkString) {
        auto node = MakeIntrinsic(c, Op(Opcode::LEN_S), c.machine.LongStrings() ? dkInteger : dkByte, 1);
        SetArgument(c, *node, 0, std::move(value), dkString);
        return node;
    }
    // The value field of a string constant holds its length, so the text need not be fetched.
    if (value->IsConstant() && IsString(*value))
        return Number(c, static_cast<int32_t>(static_cast<Exp_Constant&>(*value).value));
    // Only the type of the expression is used; the node itself is dropped, so nothing is left to
    // evaluate it at run time. A node without a type counts as 2 bytes, the size of an Integer.
    return Number(c, value->type ? value->type->Size() : 2);
}

// count copies of a byte: String$, Space$ and Chr$ with one code.
ExpressionPtr MakeRepeat(Compilation& c, ExpressionPtr count, ExpressionPtr byte, const char* name)
{
    auto node = MakeStoringIntrinsic(c, Op(Opcode::STRING_S), 2);
    SetArgument(c, *node, 0, std::move(count), dkInteger);
    SetArgument(c, *node, 1, std::move(byte), dkByte);
    // The node is built even when it is about to be folded, because SetArgument is what gives the
    // arguments their Integer and Byte kinds. The constants are then read back out of it.
    if (!AllArgumentsConstant(*node))
        return node;
    const int32_t n = ConstantArgument(*node, 0).IntegerValue();
    if (n < 0)
        ReportFatalError(c, 203, name);
    const auto fill = static_cast<char>(ConstantArgument(*node, 1).value);
    // A count that is too large is cut to the longest string instead of being refused: with a
    // limit of 255, a count of 300 gives 255 bytes. The cast to unsigned relies on the negative
    // counts having been refused above.
    return StringConstant(c, std::string(std::min<uint32_t>(static_cast<uint32_t>(n), LongestString(c)), fill));
}

ExpressionPtr ParseStringOf(Compilation& c)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    ExpressionPtr count = ParseNumberArgument(c);
    in.Expect(tkComma);
    // Parsed without ParseNumberArgument because the fill may be a number or a string. A string is
    // reduced to its first byte, so String$(3, "ab") gives "aaa".
    ExpressionPtr fill = ParseExpression(c, 0);
    in.Expect(tkRightParen);
    if (fill->Kind() == dkDefined)
        ReportFatalError(c, 136);
    if (IsString(*fill))
        fill = FirstByte(c, std::move(fill), "STRING$");
    return MakeRepeat(c, std::move(count), std::move(fill), "STRING$");
}

ExpressionPtr ParseChr(Compilation& c)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    std::vector<ExpressionPtr> codes;
    codes.push_back(ParseNumberArgument(c));
    while (in.Accept(tkComma))
        codes.push_back(ParseNumberArgument(c));
    in.Expect(tkRightParen);
    // A single code may be computed at run time, so it goes through MakeRepeat with a count of 1,
    // which also folds it when it is constant.
    if (codes.size() == 1)
        return MakeRepeat(c, Number(c, 1), std::move(codes[0]), "CHR$");
    // Several codes: one string constant of their bytes.
    std::string bytes;
    // Each code must be constant here, since the result is built byte by byte in the compiler:
    // Chr$(72, 105) gives "Hi".
    for (ExpressionPtr& code : codes) {
        if (!code->IsConstant())
            ReportFatalError(c, 188);
        code->ConvertTo(c, dkByte);
        bytes.push_back(static_cast<char>(static_cast<Exp_Constant&>(*code).value));
    }
    // Too many codes are an error, unlike in MakeRepeat and FoldStrings, where a result that is
    // too long is cut.
    if (bytes.size() > LongestString(c))
        ReportFatalError(c, 195);
    return StringConstant(c, bytes);
}

ExpressionPtr ParseNumberText(Compilation& c, bool hex)
{
    ExpressionPtr value = ParseParenthesised(c, ParseNumberArgument);
    // Only Str$ of a Single uses the floating-point instruction. Every other number is passed as a
    // Long, and so is a Single given to Hex$. Constants are not folded; the text is made at run
    // time.
    const bool single = !hex && value->Kind() == dkSingle;
    auto node = MakeStoringIntrinsic(c, Op(hex ? Opcode::HEX_S : single ? Opcode::STRR_S : Opcode::STRL_S), 1);
    SetArgument(c, *node, 0, std::move(value), single ? dkSingle : dkLong);
    return node;
}

// Val&, ValH and Val!: the number, and the count of characters read into an optional variable.
ExpressionPtr ParseValue(Compilation& c, Opcode opcode)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    // Room is made for two arguments although the second is optional. Without it, slot 1 stays
    // null.
    auto node = MakeIntrinsic(c, Op(opcode), opcode == Opcode::VALR_S ? dkSingle : dkLong, 2);
    SetArgument(c, *node, 0, ParseStringArgument(c), dkString);
    if (in.Accept(tkComma)) {
        // The position is a variable to be written, so it is parsed as a plain expression and must
        // be assignable before its type is looked at.
        ExpressionPtr position = ParseExpression(c, 0);
        if (!position->isLValue)
            ReportFatalError(c, 201);
        if (IsString(*position))
            ReportFatalError(c, 179);
        if (position->Kind() == dkDefined)
            ReportFatalError(c, 136);
        // SetArgument creates the argument object, so byValue can be cleared only after this call.
        SetArgument(c, *node, 1, std::move(position), c.machine.LongStrings() ? dkInteger : dkByte);
        node->args[1]->byValue = false;  // the count is stored into it
    }
    in.Expect(tkRightParen);
    return node;
}

// For the system calls that write their string into a destination. Key does not use it: its node
// is assignable instead.
std::unique_ptr<Exp_Intrinsic> StoringSystemCall(Compilation& c, uint8_t number, int argumentCount)
{
    auto node = MakeSystemCall(c, number, dkString, argumentCount);
    node->resultByStore = true;
    return node;
}

void RequireTerminal(Compilation& c)
{
    if (!IsTerminal(c))
        ReportFatalError(c, 79);
}

ExpressionPtr ParseCurDir(Compilation& c)
{
    if (c.machine.fileSystem == fsNone)
        ReportFatalError(c, 271);
    SourceInput& in = c.source;
    // Outside a terminal program CurDir takes no drive, and a "(" after it is refused here instead
    // of being left in the input.
    if (!IsTerminal(c)) {
        if (in.IsNext(tkLeftParen))
            ReportFatalError(c, 79);
        return StoringSystemCall(c, scCurDir, 0);
    }
    auto node = StoringSystemCall(c, scCurDir, 1);
    // The call made by a terminal program has one argument in either case; an omitted drive is
    // passed as an empty string.
    ExpressionPtr drive =
        in.IsNext(tkLeftParen) ? ParseParenthesised(c, ParseStringArgument) : StringConstant(c, "");
    SetArgument(c, *node, 0, std::move(drive), dkString);
    return node;
}

}  // namespace

// A null slot counts as constant, and so does a node without arguments. A caller that goes on to
// read the arguments has to know that its slots are filled.
bool AllArgumentsConstant(const Exp_Intrinsic& node)
{
    return std::all_of(node.args.begin(), node.args.end(), [](const auto& argument) {
        return !argument || argument->expression->IsConstant();
    });
}

// Tries each keyword in turn and returns null when none matches, which tells the caller that no
// string function starts here. With asTarget set, only Mid$, Left$, Right$ and, outside terminal
// programs, Key are tried.
ExpressionPtr ParseStringFunction(Compilation& c, bool asTarget)
{
    SourceInput& in = c.source;
    for (int keyword : {kwMidS, kwLeftS, kwRightS}) {
        if (in.Accept(keyword))
            return ParseSubstring(c, keyword, asTarget);
    }
    // In a terminal program Key names the key table, a variable.
    if (!IsTerminal(c) && in.Accept(kwKey))
        return ParseCardKey(c);
    // The functions below compute new values that have no place in a variable, so they are no
    // targets.
    if (asTarget)
        return nullptr;
    // One test covers both keywords, so the token just accepted tells which it was. It has to be
    // read before ParseCase moves on through the input.
    if (in.Accept(kwUCaseS) || in.Accept(kwLCaseS))
        return ParseCase(c, in.CurrentTokenPointer()->kind == kwUCaseS);
    if (in.Accept(kwLTrimS))
        return ParseTrim(c, true, false);
    if (in.Accept(kwRTrimS))
        return ParseTrim(c, false, true);
    if (in.Accept(kwTrimS))
        return ParseTrim(c, true, true);
    if (in.Accept(kwAsc))
        return FirstByte(c, ParseParenthesised(c, ParseStringArgument), "ASC");
    if (in.Accept(kwLen))
        return ParseLen(c);
    if (in.Accept(kwStringS))
        return ParseStringOf(c);
    if (in.Accept(kwChrS))
        return ParseChr(c);
    // Space$ is MakeRepeat with a constant fill, so a constant count folds: Space$(3) is a
    // constant of three spaces.
    if (in.Accept(kwSpaceS))
        return MakeRepeat(c, ParseParenthesised(c, ParseNumberArgument), Number(c, ' '), "SPACE$");
    if (in.Accept(kwStrS))
        return ParseNumberText(c, false);
    if (in.Accept(kwHexS))
        return ParseNumberText(c, true);
    if (in.Accept(kwValL))
        return ParseValue(c, Opcode::VALL_S);
    if (in.Accept(kwValH))
        return ParseValue(c, Opcode::VALHL_S);
    if (in.Accept(kwValF))
        return ParseValue(c, Opcode::VALR_S);
    if (in.Accept(kwInKeyS))
        return StoringSystemCall(c, scInKey, 0);
    if (in.Accept(kwTimeS)) {
        RequireTerminal(c);
        return StoringSystemCall(c, scTime, 0);
    }
    if (in.Accept(kwCurDir))
        return ParseCurDir(c);
    if (in.Accept(kwCurDrive)) {
        RequireTerminal(c);
        return StoringSystemCall(c, scCurDrive, 0);
    }
    if (in.Accept(kwPcscReader)) {
        RequireTerminal(c);
        auto node = StoringSystemCall(c, scPcscReader, 1);
        SetArgument(c, *node, 0, ParseParenthesised(c, ParseNumberArgument), dkInteger);
        return node;
    }
    return nullptr;
}

ExpressionPtr ParseStringSubscript(Compilation& c, ExpressionPtr operand, int flags)
{
    SourceInput& in = c.source;
    // The flag is tested before Accept, so with pfNoSubscript a "(" stays in the input for the
    // caller. Without a subscript the operand is returned unchanged.
    if ((flags & pfNoSubscript) || !in.Accept(tkLeftParen))
        return operand;
    ExpressionPtr index = ParseNumberArgument(c);
    in.Expect(tkRightParen);
    // A subscript s(i) means Mid$(s, i, 1). A constant index below 1 is refused for every operand,
    // but the upper end can be checked only where the length is known now.
    if (index->IsConstant()) {
        const int32_t i = IntegerOf(c, *index);
        if (i < 1)
            ReportFatalError(c, 204);
        if (operand->IsConstant() || IsFixedReference(*operand)) {
            // For a 5-byte string, s(5) is the byte at offset 4, while s(6) lies past the end and
            // becomes an empty constant, not a reference into the variable.
            if (i - 1 >= static_cast<int32_t>(operand->type->Size()))
                return StringConstant(c, "");
            return PartOf(c, std::move(operand), i - 1, 1);
        }
    }
    auto node = MakeIntrinsic(c, Op(Opcode::MID_S), dkString, 3);
    // Copied before the operand is moved into slot 0, as in MakeSubstring.
    node->isLValue = operand->isLValue;
    node->isReadOnly = operand->isReadOnly;
    node->resultArg = 0;
    SetArgument(c, *node, 0, std::move(operand), dkString);
    SetArgument(c, *node, 1, std::move(index), dkInteger);
    SetArgument(c, *node, 2, Number(c, 1), dkInteger);
    return node;
}

ExpressionPtr FoldStrings(Compilation& c, Exp_Constant& left, Exp_Constant& right, int row)
{
    std::string a = left.Text();
    const std::string b = right.Text();
    if (row == opAdd) {
        a += b;
        // A joined text that is too long loses its end without a message: with a limit of 255,
        // joining 200 and 100 bytes keeps the first 255.
        a.resize(std::min<size_t>(a.size(), LongestString(c)));
        return StringConstant(c, a);
    }
    // Unsigned bytes from the first; a prefix is smaller than the longer string.
    int order = 0;
    const size_t common = std::min(a.size(), b.size());
    // The loop stops at the first difference, whose sign is the result. "ab" and "abc" agree over
    // the 2 common bytes, so order is still 0 and the lengths decide: -1.
    for (size_t i = 0; i < common && order == 0; ++i)
        order = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    if (order == 0)
        order = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    bool result;
    switch (row) {
    case opLess: result = order < 0; break;
    case opLessEqual: result = order <= 0; break;
    case opGreater: result = order > 0; break;
    case opGreaterEqual: result = order >= 0; break;
    case opEqual: result = order == 0; break;
    case opNotEqual: result = order != 0; break;
    // MakeStringOp lets through only + and the comparisons, and + has returned above, so any other
    // row here is an internal error.
    default: VQ_COMPILER_FAULT(c);
    }
    // True is -1, an Integer with all bits set, and false is 0.
    return Number(c, result ? -1 : 0);
}

// The left operand must already be a string; only the right one is tested here. FoldStrings relies
// on both when it reads their texts.
ExpressionPtr MakeStringOp(Compilation& c, ExpressionPtr left, ExpressionPtr right, int row)
{
    if (!IsString(*right))
        ReportFatalError(c, 180);
    if (OperatorTable[row].operatorClass != ocComparison && row != opAdd)
        ReportFatalError(c, 181);
    if (left->IsConstant() && right->IsConstant())
        return FoldStrings(c, static_cast<Exp_Constant&>(*left), static_cast<Exp_Constant&>(*right), row);
    // The operands are computed as String in either case, but the result type differs: a String
    // for +, a condition for a comparison. A folded comparison is a number constant instead.
    DataType* type = GetScalarType(c, row == opAdd ? dkString : dkCondition);
    return MakeNode<Exp_BinaryOp>(c, type, row, dkString, std::move(left), std::move(right));
}

void CompileSubstringAssignment(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    // In silent mode the statement is skipped before any of it is parsed, so none of the checks
    // below report anything.
    if (c.options.silent) {
        SkipStatement(c);
        return;
    }
    // The caller must have seen that a target keyword comes next; a null result is therefore an
    // internal error and not a message to the user.
    ExpressionPtr target = ParseStringFunction(c, true);
    if (!target)
        VQ_COMPILER_FAULT(c);
    in.Expect(tkEqual);
    ExpressionPtr value = ParseExpression(c, 0);
    if (!IsString(*value))
        ReportFatalError(c, 180);
    // Parsing has only built the two trees; the target node now generates the assignment in its
    // own way, whether it is a narrowed variable reference, a substring instruction or the Key
    // system call.
    target->CompileAssign(c, *value);
    ExpectEndOfStatement(c);
}

}  // namespace compiler
