// The expression parser: precedence climbing over the operator table, the type of each node, and
// the folding of constant operands with the P-code machine's own checked arithmetic.
#include "compiler/front/Expression.h"
#include "compiler/front/PlainStatements.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/Messages.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/Procedures.h"
#include "compiler/front/StringFunctions.h"
#include "pcode/Arithmetic.h"

#include <sanitizer/asan_interface.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace compiler {

namespace {

// Operands nest by signs, Not, Abs, Sqrt and parentheses; the depth is limited so that no source
// line can exhaust the stack.
constexpr int kMaxExpressionDepth = 256;

// ParsePrimary holds one for the whole of its call, so expressionDepth counts the operands open at
// the moment, however the recursion came about: through parentheses, signs, subscripts or call
// arguments. It cannot be copied, because a second destructor would decrement the count twice.
class DepthGuard {
public:
    explicit DepthGuard(Compilation& c) : c_(c)
    {
        // The extra 1 is the outermost operand itself. A plain operand stands at depth 1, 256
        // parentheses around it reach 257 and pass, and the 257th brings the count to 258 and the
        // error.
        if (++c_.expressionDepth > kMaxExpressionDepth + 1)
            ReportFatalError(c_, 25, "Expression nested too deeply (max 256 levels)");
    }
    ~DepthGuard() { --c_.expressionDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    Compilation& c_;
};

// dkCondition is not among them, so MakeBinaryOp refuses to shift the result of a comparison that
// was not folded (error 193).
bool IsIntegerKind(DataKind kind)
{
    return kind == dkByte || kind == dkInteger || kind == dkLong;
}

uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// The cast is unchecked: the caller must have tested IsConstant first.
Exp_Constant& AsConstant(Expression& node)
{
    return static_cast<Exp_Constant&>(node);
}

// Sets a constant node to an integer value, typed by the value.
void SetInteger(Compilation& c, Exp_Constant& node, int32_t value)
{
    node.value = static_cast<uint32_t>(value);
    // The kind follows the result and not the operands: the Bytes 200 and 100 add up to the
    // Integer 300, and the Longs 40000 and 39999 subtract to the Byte 1.
    node.type = GetScalarType(c, KindOfIntegerValue(value));
}

void SetSingle(Compilation& c, Exp_Constant& node, float value)
{
    node.value = FloatBits(value);
    node.type = GetScalarType(c, dkSingle);
}

// Rotates the low `width` bits of a value left by a count, keeping the bits above them.
uint32_t RotateLeft(uint32_t value, uint32_t count, int width)
{
    // Width 32 needs its own case, since shifting a 32-bit 1 by 32 places is undefined in C++.
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    const uint32_t low = value & mask;
    count %= static_cast<uint32_t>(width);
    // A count of 0 is kept apart because the right shift would then be by the full width, which is
    // undefined for 32 bits. Example: 0x181 rotated by 1 in 8 bits has the low part 0x81, which
    // becomes 0x03, and the result is 0x103.
    const uint32_t rotated =
        count == 0 ? low : ((low << count) | (low >> (static_cast<uint32_t>(width) - count))) & mask;
    return (value & ~mask) | rotated;
}

// A right rotation is a left one by the rest of the width: 3 places right in 16 bits are 13 places
// left. The count is reduced first, so a multiple of the width gives 0.
uint32_t RotateRight(uint32_t value, uint32_t count, int width)
{
    count %= static_cast<uint32_t>(width);
    return RotateLeft(value, count == 0 ? 0 : static_cast<uint32_t>(width) - count, width);
}

// The result of a shift or rotate of constants; the count is taken as unsigned.
int32_t FoldShift(int row, DataKind computeKind, int32_t value, uint32_t count)
{
    const auto bits = static_cast<uint32_t>(value);
    // MakeBinaryOp has already widened a Byte to Integer for these rows, so 16 bits is the
    // smallest width here. The two byte rotates ignore it and pass 8 themselves.
    const int width = computeKind == dkLong ? 32 : 16;
    switch (row) {
    // The shift runs in 32 bits even for an Integer, so 1 Shl 16 folds to the Long 65536. A
    // negative count is a huge unsigned one and gives 0; the test also keeps C++ from shifting by
    // 32 or more, which is undefined.
    case opShl: return count >= 32 ? 0 : static_cast<int32_t>(bits << count);
    // An arithmetic shift: -8 Shr 1 is -4, and a count of 32 or more leaves nothing but the sign,
    // 0 or -1. By contrast, the Integer -1 ShrL 4 is 0xFFFF shifted to 4095.
    case opShr: return count >= 32 ? (value < 0 ? -1 : 0) : value >> count;
    case opShrL:
        // An Integer shifts its 16-bit pattern, as the machine does: the sign bits of the wider
        // value must not come in from the left.
        if (width == 16)
            return count >= 16 ? 0 : static_cast<int32_t>((bits & 0xFFFF) >> count);
        return count >= 32 ? 0 : static_cast<int32_t>(bits >> count);
    case opRol: return static_cast<int32_t>(RotateLeft(bits, count, width));
    case opRor: return static_cast<int32_t>(RotateRight(bits, count, width));
    case opRolB: return static_cast<int32_t>(RotateLeft(bits, count, 8));
    case opRorB: return static_cast<int32_t>(RotateRight(bits, count, 8));
    default: return value;
    }
}

// Any row other than the first five counts as "not equal", so the caller must pass a comparison
// row.
bool Compare(int row, auto left, auto right)
{
    switch (row) {
    case opLess: return left < right;
    case opLessEqual: return left <= right;
    case opGreater: return left > right;
    case opGreaterEqual: return left >= right;
    case opEqual: return left == right;
    default: return left != right;
    }
}

// Folds two constants into the left one. Returns false, leaving both, when the operation would
// overflow: the program then computes it at run time, where the machine's own rules apply.
bool FoldConstants(Compilation& c, Exp_Constant& left, Exp_Constant& right, int row,
                   DataKind computeKind)
{
    const OperatorRow& op = OperatorTable[row];
    // The operands are converted in place before an overflow can be known. When the function
    // returns false they have therefore already taken the compute kind as their type, which suits
    // the run-time node that MakeBinaryOp then builds from them.
    left.ConvertTo(c, computeKind);
    right.ConvertTo(c, op.operatorClass == ocShift ? dkInteger : computeKind);

    if (computeKind == dkSingle) {
        const float a = left.SingleValue();
        const float b = right.SingleValue();
        if (op.operatorClass == ocComparison) {
            // The value changes from a float's bits to an integer, with all bits set for true, so
            // the type must change with it. Otherwise later folding would read -1 as a Single.
            left.value = Compare(row, a, b) ? 0xFFFFFFFFu : 0;
            left.type = GetScalarType(c, dkInteger);
            return true;
        }
        switch (row) {
        case opAdd: SetSingle(c, left, a + b); return true;
        case opSubtract: SetSingle(c, left, a - b); return true;
        case opMultiply: SetSingle(c, left, a * b); return true;
        case opDivide:
            if (right.value == 0)
                ReportFatalError(c, 200);
            SetSingle(c, left, a / b);
            return true;
        // Mod, And, Xor and Or do not get here: they have no Single opcode in the table, and
        // MakeBinaryOp moves them to Long first.
        default: VQ_COMPILER_FAULT(c);
        }
    }

    // Integer kinds: 32-bit signed arithmetic whatever the compute kind.
    const int32_t a = left.IntegerValue();
    const int32_t b = right.IntegerValue();
    if (op.operatorClass == ocShift) {
        SetInteger(c, left, FoldShift(row, computeKind, a, static_cast<uint32_t>(b)));
        return true;
    }
    if (op.operatorClass == ocComparison) {
        SetInteger(c, left, Compare(row, a, b) ? -1 : 0);
        return true;
    }
    // Starts without overflow because the bitwise rows fill in the value alone.
    pcode::Checked<int32_t> result{0, false};
    switch (row) {
    case opAdd: result = pcode::CheckedAdd(a, b); break;
    case opSubtract: result = pcode::CheckedSubtract(a, b); break;
    case opMultiply: result = pcode::CheckedMultiply(a, b); break;
    case opDivide:
    case opMod:
        if (b == 0)
            ReportFatalError(c, 200);
        result = row == opDivide ? pcode::CheckedDivide(a, b) : pcode::CheckedRemainder(a, b);
        break;
    case opAnd: result.value = a & b; break;
    case opOr: result.value = a | b; break;
    case opXor: result.value = a ^ b; break;
    default: VQ_COMPILER_FAULT(c);
    }
    // Only the 32-bit range counts, even for Integer operands: 30000 + 30000 folds to the Long
    // 60000, while 2147483647 + 1 is left to the program.
    if (result.overflow)
        return false;
    SetInteger(c, left, result.value);
    return true;
}

// A constant of an integer kind whose value lies in 32768 to 65535 (a hexadecimal-style Integer).
bool IsUnsignedWordConstant(const Expression& node)
{
    if (!node.IsConstant() || !IsIntegerKind(node.Kind()))
        return false;
    const auto value = static_cast<const Exp_Constant&>(node).IntegerValue();
    // KindOfIntegerValue types such a value as Long because it exceeds 32767. MakeBinaryOp uses
    // this test to keep the constant from widening an operation on an Integer.
    return value >= 32768 && value <= 65535;
}

ExpressionPtr ParseBinary(Compilation& c, int minimumPrecedence, int flags);

// The row of each token kind and keyword id that is a binary operator (each stands in one row),
// else -1.
constexpr std::array<int8_t, kHighestKeywordId + 1> kOperatorRowOfToken = [] {
    std::array<int8_t, kHighestKeywordId + 1> rows{};
    rows.fill(-1);
    // The loop runs at compile time, so an operator whose token id lies outside the array stops
    // the build. If two rows shared a token, the later one would replace the earlier.
    for (int row = 0; row < opCount; ++row)
        rows[static_cast<size_t>(OperatorTable[row].token)] = static_cast<int8_t>(row);
    return rows;
}();

constexpr uint8_t kHighestPrecedence = [] {
    uint8_t highest = 0;
    for (const OperatorRow& op : OperatorTable)
        highest = op.precedence > highest ? op.precedence : highest;
    return highest;
}();

// The eligible row whose token is next, or -1. No token is read when no row is eligible.
int FindOperatorRow(Compilation& c, int minimumPrecedence, int flags)
{
    // This is the case after an operator of the highest precedence: in a * b + c the operand b
    // returns at once, and the loop that took the "*" looks at the "+".
    if (minimumPrecedence >= kHighestPrecedence)
        return -1;
    // Called for its effect, not its answer: it makes the coming token the current one without
    // consuming it. ParseBinary skips it once a row has been found.
    c.source.IsNext(tkEndOfLine);
    const int kind = c.source.CurrentTokenPointer()->kind;
    // Guards the table index below; a token outside the range is no operator and ends the
    // expression.
    if (kind < 0 || kind > kHighestKeywordId)
        return -1;
    const int row = kOperatorRowOfToken[static_cast<size_t>(kind)];
    if (row < 0 || OperatorTable[row].precedence <= minimumPrecedence || (row == opEqual && (flags & pfNoEquals)))
        return -1;
    return row;
}

}  // namespace

ExpressionPtr MakeUserTypeComparison(Compilation& c, ExpressionPtr left, ExpressionPtr right,
                                     int row)
{
    CheckTypeCompatible(c, left->type, right->type);
    if (row != opEqual && row != opNotEqual)
        ReportFatalError(c, 182);
    // The node's type describes the result, a Condition, while dkDefined as the compute kind
    // describes the operands being compared.
    return MakeNode<Exp_BinaryOp>(c, GetScalarType(c, dkCondition), row, dkDefined,
                                          std::move(left), std::move(right));
}

namespace {

// Reads one operand, then takes operators as long as they bind tighter than the minimum. For 2 + 3
// * 4 the "+" (7) parses its right side with minimum 7; there "*" (8) is still eligible and folds
// to 12, and the outer loop folds 14. For 2 * 3 + 4 the inner call returns 3 at once, so 6 is
// formed first.
ExpressionPtr ParseBinary(Compilation& c, int minimumPrecedence, int flags)
{
    SourceInput& in = c.source;
    ExpressionPtr node = ParsePrimary(c, flags);
    // The node hands over its own ownership and may be replaced by the node returned. C++17
    // evaluates the object before the arguments, so the move does not empty the pointer too early.
    // The cast comes before the subscript, so that the string made by a cast can be subscripted.
    node = node->ParsePostfix(c, std::move(node), flags);
    if (node->type && node->type->IsString())
        node = ParseStringSubscript(c, std::move(node), flags);
    for (;;) {
        const int row = FindOperatorRow(c, minimumPrecedence, flags);
        if (row < 0)
            return node;
        in.SkipToken();
        // Passing the operator's own precedence makes equal operators group to the left: in a - b
        // - c the second "-" is not above 7, so the right side is b alone and the loop forms (a -
        // b) - c.
        ExpressionPtr right = ParseBinary(c, OperatorTable[row].precedence, flags);
        // The left operand chooses the route. MakeBinaryOp tests just the right one for a string,
        // so a string on the left has to be caught here.
        if (node->type && node->type->IsString())
            node = MakeStringOp(c, std::move(node), std::move(right), row);
        else if (node->Kind() == dkDefined)
            node = MakeUserTypeComparison(c, std::move(node), std::move(right), row);
        else
            node = MakeBinaryOp(c, std::move(node), std::move(right), row);
        // The result of an operator is a value and cannot be assigned to, even where an operand's
        // node is reused for it, as folding does.
        node->isLValue = false;
    }
}

}  // namespace

DataKind KindOfIntegerValue(int32_t value)
{
    // Byte is unsigned, so -1 is already an Integer.
    if (value >= 0 && value <= 255)
        return dkByte;
    if (value >= -32768 && value <= 32767)
        return dkInteger;
    return dkLong;
}

// ---- Node memory -------------------------------------------------------------------------------
// Under AddressSanitizer the memory of a free or not yet used node is poisoned, so that a use of a
// freed node is reported as with the general allocator (the macros do nothing otherwise).

ExpressionNodePool::~ExpressionNodePool()
{
    // The poison covers free nodes and the unused end of a block, so it is lifted from whole
    // blocks before they return to the general allocator.
    for (const std::unique_ptr<std::byte[]>& block : blocks_)
        ASAN_UNPOISON_MEMORY_REGION(block.get(), kBlockSize);
}

// A node lies directly behind a Header that tells Free where the memory belongs. The memory comes
// from the general allocator for large sizes, else from the free list of its size step, else from
// the current block.
void* ExpressionNodePool::Allocate(std::size_t size)
{
    // Sizes are rounded up to whole grains: kGrain bytes give step 0 and kGrain + 1 bytes give
    // step 1. The chunk has one grain more, for the header, hence step + 2.
    const std::size_t step = size == 0 ? 0 : (size - 1) / kGrain;  // the node takes step + 1 grains
    Header* header;
    if (step >= kSteps) {
        header = static_cast<Header*>(::operator new(sizeof(Header) + size));
    } else if (FreeNode* node = free_[step]) {
        // Free poisoned the chunk, so it must be opened before next is read. And next must be read
        // before the header is written, because both occupy the same bytes.
        ASAN_UNPOISON_MEMORY_REGION(node, (step + 2) * kGrain);
        free_[step] = node->next;
        header = reinterpret_cast<Header*>(node);
    } else {
        header = reinterpret_cast<Header*>(Carve((step + 2) * kGrain));
    }
    header->pool = this;
    // kSteps is no index into free_; it marks a node that Free must hand to the general allocator.
    header->step = step >= kSteps ? kSteps : step;
    return header + 1;
}

// Cuts the next piece from the newest block. If the rest of that block is too short it stays
// unused and a new block is begun, so bytes must not exceed kBlockSize. Chunks are whole grains,
// which keeps next_ on a grain boundary within the block.
std::byte* ExpressionNodePool::Carve(std::size_t bytes)
{
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        // A plain new leaves the bytes uninitialized; make_unique would clear the whole block.
        blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[kBlockSize]));
        next_ = blocks_.back().get();
        end_ = next_ + kBlockSize;
        ASAN_POISON_MEMORY_REGION(next_, kBlockSize);
    }
    std::byte* chunk = next_;
    next_ += bytes;
    ASAN_UNPOISON_MEMORY_REGION(chunk, bytes);
    return chunk;
}

// Static, since a delete knows nothing of the pool: the header in front of the node leads to it.
// The pool must therefore still exist when a pooled node is deleted.
void ExpressionNodePool::Free(void* node) noexcept
{
    Header* header = static_cast<Header*>(node) - 1;
    const std::size_t step = header->step;
    if (step == kSteps) {
        ::operator delete(header);
        return;
    }
    // Step and pool are taken out first, because the FreeNode is built over the header that holds
    // them. The chunk becomes the head of its step's list, so the node freed last is reused first,
    // and the poison comes after the link is written.
    ExpressionNodePool& pool = *header->pool;
    pool.free_[step] = ::new (static_cast<void*>(header)) FreeNode{pool.free_[step]};
    ASAN_POISON_MEMORY_REGION(header, (step + 2) * kGrain);
}

// ---- Nodes -------------------------------------------------------------------------------------

Exp_Constant::Exp_Constant(Compilation& c, int32_t integer)
    : Expression(ekConstant, GetScalarType(c, KindOfIntegerValue(integer))),
      value(static_cast<uint32_t>(integer))
{
}

Exp_Constant::Exp_Constant(Compilation& c, float single)
    : Expression(ekConstant, GetScalarType(c, dkSingle)), value(FloatBits(single))
{
}

Exp_Constant::Exp_Constant(Compilation& c, uint32_t count, const uint8_t* source)
    : Expression(ekConstant, MakeType<FixedStringType>(c, static_cast<uint16_t>(count))),
      value(count)
{
    // An empty string gets no buffer; bytes stays null.
    if (count > 0) {
        bytes = std::make_unique<uint8_t[]>(count);
        if (source)
            std::memcpy(bytes.get(), source, count);
        else
            std::memset(bytes.get(), 0, count);
    }
}

std::string Exp_Constant::Text() const
{
    // Tests bytes and not value, which is a length in strings alone: a number has no bytes and
    // yields an empty text.
    return bytes ? std::string(reinterpret_cast<const char*>(bytes.get()), value) : std::string();
}

// Meaningful only while the type is Single: the integer 1 read this way would be a tiny fraction,
// not 1.0.
float Exp_Constant::SingleValue() const
{
    return std::bit_cast<float>(value);
}

ExpressionPtr Expression::ParsePostfix(Compilation&, ExpressionPtr self, int)
{
    return self;
}

// The constant cast: "<constant> As String*n" turns a number into the bytes of its big-endian
// 32-bit value, the last n of them, or n bytes ending in those four.
ExpressionPtr Exp_Constant::ParsePostfix(Compilation& c, ExpressionPtr self, int flags)
{
    SourceInput& in = c.source;
    // The flag is tested first, so that a forbidden "As" stays unread for the caller.
    if ((flags & pfNoCast) || !in.Accept(kwAs))
        return self;
    if (!in.Accept(kwString) || !in.Accept(tkMultiply))
        ReportFatalError(c, 158);
    // A type name stands for its size. A written length is parsed without "=" and "As", so in 1 As
    // String*2 = s the "=" is left over to compare the finished string.
    int32_t length;
    if (in.Accept(kwByte))
        length = 1;
    else if (in.Accept(kwInteger))
        length = 2;
    else if (in.Accept(kwLong) || in.Accept(kwSingle))
        length = 4;
    else
        length = ParseIntegerConstant(c, flags | pfNoEquals | pfNoCast);
    // ParseIntegerConstant returns 16 bits, so a length such as 40000 arrives as -25536 and is
    // refused here too.
    if (length < 0)
        ReportFatalError(c, 197);
    if (IsString())
        ReportFatalError(c, 159);
    const uint8_t big[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    const auto count = static_cast<uint32_t>(length);
    auto cast = MakeNode<Exp_Constant>(c, c, count, nullptr);
    // The value 258 has the bytes 00 00 01 02: String*1 takes 02, and String*6 becomes 00 00 00 00
    // 01 02. A Single supplies its bit pattern, so 1.0 As String*4 is 3F 80 00 00.
    if (count < 4)
        std::memcpy(cast->bytes.get(), big + 4 - count, count);
    else
        std::memcpy(cast->bytes.get() + count - 4, big, 4);
    return cast;
}

// For constant nodes only, as the cast below is unchecked. Strings and numbers do not convert into
// each other (error 180), and a string keeps its String*n type for either string kind.
void Expression::ConvertTo(Compilation& c, DataKind target)
{
    auto& constant = AsConstant(*this);
    const DataKind source = Kind();
    const bool isString = type->IsString();
    if (target == dkString || target == dkFixedString) {
        if (!isString)
            ReportFatalError(c, 180);
        return;
    }
    if (isString)
        ReportFatalError(c, 180);
    if (source == target)
        return;
    if (target == dkSingle) {
        if (source != dkSingle)
            constant.value = FloatBits(static_cast<float>(constant.IntegerValue()));
    } else if (source == dkSingle) {
        const float single = constant.SingleValue();
        // Truncated toward zero; beyond the 32-bit range the nearest end of it.
        if (single >= -2147483648.0f && single < 2147483648.0f) {
            // The cast is defined only inside the range tested above. Its upper bound is exclusive
            // because a float cannot hold 2147483647 exactly. A NaN fails both comparisons and
            // ends up at the maximum below.
            constant.value = static_cast<uint32_t>(static_cast<int32_t>(single));
        } else {
            ReportWarning(c, 171);
            constant.value = static_cast<uint32_t>(single < 0 ? std::numeric_limits<int32_t>::min()
                                                              : std::numeric_limits<int32_t>::max());
        }
    }
    // The check accepts signed and unsigned readings, so both -1 and 65535 pass as an Integer. A
    // value outside is reported but not cut: 300 converted to Byte stays 300 in the node.
    const int32_t value = constant.IntegerValue();
    if ((target == dkByte && (value < -128 || value > 255)) ||
        (target == dkInteger && (value < -32768 || value > 65535)))
        ReportWarning(c, 171);
    type = GetScalarType(c, target);
}

Exp_Variable::Exp_Variable(VariableSymbol* variable, ExpressionKind kind)
    : Expression(kind, variable->type), variable(variable)
{
    // An array as a whole cannot be assigned to; Exp_ArrayElement sets the flag again for its
    // elements.
    isLValue = variable->type->kind != dkArray;
    isReadOnly = variable->readOnly;
}

void Exp_Variable::GenerateAddress(Compilation& c)
{
    variable->GeneratePushAddress(c, memberOffset);
}

// indexCount is declared before indexes in the class, so it is initialized first and reads the
// list's size before the list is moved away.
Exp_ArrayElement::Exp_ArrayElement(VariableSymbol* array, std::vector<ExpressionPtr> indexList)
    : Exp_Variable(array, ekArrayElement), indexCount(static_cast<int32_t>(indexList.size())),
      indexes(std::move(indexList))
{
    // The base constructor gave the node the array's own type; the element's replaces it.
    // isReadOnly remains that of the array.
    type = static_cast<ArrayType*>(array->type)->element;
    isLValue = true;
    for (const ExpressionPtr& index : indexes)
        hasCall = hasCall || index->hasCall;
}

Exp_Argument::Exp_Argument(Compilation& c, ExpressionPtr wrapped, DataKind passedAs)
    : Expression(ekArgument, nullptr), expression(std::move(wrapped)), byValue(passedAs != dkString)
{
    if (expression->IsConstant())
        expression->ConvertTo(c, passedAs);
    // String, Condition and the kinds up to dkSingle give the argument the kind it is passed as,
    // whatever the expression's type. Other kinds keep the expression's type, which carries
    // details such as a length.
    type = passedAs == dkString || passedAs == dkCondition || passedAs <= dkSingle
               ? GetScalarType(c, passedAs)
               : expression->type;
    hasCall = expression->hasCall;
    isLValue = expression->isLValue;
    isReadOnly = expression->isReadOnly;
}

// An assignable built-in stands for the variable of its first argument. A system call, or a
// missing first argument, yields null.
VariableSymbol* Exp_Intrinsic::GetVariable() const
{
    if (!isLValue || operation == static_cast<uint8_t>(pcode::Opcode::SYSTEM) || args.empty() ||
        !args[0])
        return nullptr;
    return args[0]->GetVariable();
}

// ---- Operators ---------------------------------------------------------------------------------

ExpressionPtr MakeBinaryOp(Compilation& c, ExpressionPtr left, ExpressionPtr right, int row)
{
    // The left operand must not be a string; ParseBinary sends those to MakeStringOp.
    const OperatorRow& op = OperatorTable[row];
    if (right->type && right->type->IsString())
        ReportFatalError(c, 179);
    const DataKind leftKind = left->Kind();
    const DataKind rightKind = right->Kind();
    if (leftKind == dkDefined || rightKind == dkDefined)
        ReportFatalError(c, 136);
    DataKind computeKind;
    if (op.operatorClass == ocShift) {
        if (!IsIntegerKind(leftKind) || !IsIntegerKind(rightKind))
            ReportFatalError(c, 193);
        // A Byte is shifted as an Integer, so that 128 Shl 1 is 256. The byte rotates keep the
        // left operand's kind.
        computeKind = leftKind == dkByte && row != opRolB && row != opRorB ? dkInteger : leftKind;
    } else if (op.operatorClass == ocAndOr && (leftKind == dkCondition || rightKind == dkCondition)) {
        computeKind = dkCondition;
    } else {
        // The wider operand decides, and Integer is the least: two Bytes, or a Condition in
        // arithmetic, are computed as Integers.
        computeKind = leftKind == dkSingle || rightKind == dkSingle ? dkSingle
                      : leftKind == dkLong || rightKind == dkLong   ? dkLong
                                                                    : dkInteger;
        // An Integer compared with or masked by a constant such as &HFFFF works on 16 bits.
        if (op.precedence <= 4 && computeKind == dkLong &&
            ((IsUnsignedWordConstant(*left) && rightKind != dkLong) ||
             (IsUnsignedWordConstant(*right) && leftKind != dkLong))) {
            // With x% = -1, the test x% = &HFFFF holds in 16 bits but would fail in 32, where -1
            // meets 65535. The limit of 4 admits =, <>, And, Xor and Or. The ordering operators
            // stay at 32 bits, since 40000 would be negative in 16.
            computeKind = dkInteger;
        } else if (computeKind == dkSingle && op.singleCode == 0) {
            // Reached by Mod, And, Xor and Or with a Single operand: 7.9 Mod 4 is computed as 7
            // Mod 4 and folds to 3.
            ReportWarning(c, 184);
            computeKind = dkLong;
        }
    }
    // The left node carries the folded result and the right one is destroyed on return. After an
    // overflow both go into a node for run time.
    if (left->IsConstant() && right->IsConstant() &&
        FoldConstants(c, AsConstant(*left), AsConstant(*right), row, computeKind))
        return left;
    DataType* type = GetScalarType(c, op.operatorClass == ocComparison ? dkCondition : computeKind);
    return MakeNode<Exp_BinaryOp>(c, type, row, computeKind, std::move(left), std::move(right));
}

// ParsePrimary has already read the operator. The operand is again a primary, so a sign or Not
// binds tighter than any binary operator: -2 + 3 is 1, and Not a = b compares Not a with b.
ExpressionPtr ParseUnary(Compilation& c, int32_t op)
{
    SourceInput& in = c.source;
    ExpressionPtr operand;
    if (op == kwAbs || op == kwSqrt) {
        in.Expect(tkLeftParen);
        operand = ParsePrimary(c, 0);
        in.Expect(tkRightParen);
    } else {
        // Without pfNoCast a variable would take a following "As" for itself. For a constant,
        // ParseBinary applies the cast after the sign is folded, so -1 As String*2 gives FF FF.
        operand = ParsePrimary(c, pfNoCast);
    }
    const DataKind kind = operand->Kind();
    if (operand->type && operand->type->IsString())
        ReportFatalError(c, 179);
    if (kind == dkDefined || kind == dkArray)
        ReportFatalError(c, 136);

    DataKind resultKind;
    if (op == kwSqrt) {
        resultKind = dkSingle;
    } else if (op == kwNot) {
        if (kind == dkSingle)
            ReportWarning(c, 184);
        resultKind = kind == dkSingle || kind == dkLong ? dkLong : dkInteger;
    } else {
        // A Byte is widened because its negative does not fit a Byte.
        resultKind = kind == dkByte ? dkInteger : kind;
    }

    if (operand->IsConstant()) {
        Exp_Constant& constant = AsConstant(*operand);
        if (op == kwSqrt) {
            constant.ConvertTo(c, dkSingle);
            const float single = constant.SingleValue();
            if (single < 0)
                ReportFatalError(c, 198);
            SetSingle(c, constant, std::sqrt(single));
            return operand;
        }
        if (op == kwNot) {
            // A Single is truncated first: Not 2.7 becomes Not 2, which is -3.
            constant.ConvertTo(c, resultKind);
            SetInteger(c, constant, ~constant.IntegerValue());
            return operand;
        }
        if (kind == dkSingle) {
            const float single = constant.SingleValue();
            SetSingle(c, constant, op == tkMinus ? -single : std::fabs(single));
            return operand;
        }
        const pcode::Checked<int32_t> result = op == tkMinus
                                                   ? pcode::CheckedNegate(constant.IntegerValue())
                                                   : pcode::CheckedAbsolute(constant.IntegerValue());
        if (!result.overflow) {
            // Typing by the result matters for -32768: the literal 32768 is a Long, and negating
            // it gives an Integer.
            SetInteger(c, constant, result.value);
            return operand;
        }
        // The lowest Long has no positive counterpart: the machine decides at run time.
    }
    return MakeNode<Exp_UnaryOp>(c, GetScalarType(c, resultKind), op, std::move(operand));
}

// ---- Parser ------------------------------------------------------------------------------------

ExpressionPtr ParsePrimary(Compilation& c, int flags)
{
    // Must be a named local, so that it lasts until the operand, with all that is nested in it,
    // has been parsed.
    DepthGuard depth(c);
    SourceInput& in = c.source;
    // Plus signs are skipped in a loop and cost no depth, unlike the other signs, which recurse.
    while (in.Accept(tkPlus)) {
    }
    if (in.Accept(tkLeftParen)) {
        // The flags start afresh: inside parentheses "=" is an operator even if the caller passed
        // pfNoEquals.
        ExpressionPtr inner = ParseBinary(c, 0, 0);
        if (!in.Accept(tkRightParen))
            ReportFatalError(c, 177);
        // A variable in parentheses counts as a value, no longer as something to assign to.
        inner->isLValue = false;
        return inner;
    }
    for (int32_t op : {int32_t(tkMinus), int32_t(kwNot), int32_t(kwAbs), int32_t(kwSqrt)}) {
        if (in.Accept(op))
            return ParseUnary(c, op);
    }
    if (in.Accept(tkInteger))
        return MakeNode<Exp_Constant>(c, c, static_cast<int32_t>(in.CurrentTokenPointer()->value));
    if (in.Accept(tkFloat))
        return MakeNode<Exp_Constant>(c, c, in.CurrentTokenPointer()->single);
    if (in.Accept(tkString)) {
        // The constructor copies the bytes, so the node does not depend on the token once it is
        // built.
        const std::string& text = in.CurrentTokenPointer()->name;
        return MakeNode<Exp_Constant>(c, c, static_cast<uint32_t>(text.size()),
                                              reinterpret_cast<const uint8_t*>(text.data()));
    }
    if (in.Accept(tkConstant)) {
        const auto* symbol = static_cast<const ConstantSymbol*>(in.CurrentTokenPointer());
        switch (symbol->valueKind) {
        // A Const takes the kind of its value: a string constant is a String*n.
        case dkString:
        case dkFixedString:
            return MakeNode<Exp_Constant>(c, c, static_cast<uint32_t>(symbol->text.size()),
                                                  reinterpret_cast<const uint8_t*>(symbol->text.data()));
        case dkSingle: {
            // The symbol stores the Single's bit pattern as an integer. The 0 is a temporary
            // value; SetSingle replaces both it and the type.
            auto constant = MakeNode<Exp_Constant>(c, c, 0);
            SetSingle(c, *constant, std::bit_cast<float>(symbol->value));
            return constant;
        }
        default:
            return MakeNode<Exp_Constant>(c, c, static_cast<int32_t>(symbol->value));
        }
    }
    // A constant expression never declares a variable: an undeclared name cannot be constant.
    if (c.constantExpression && in.IsNext(tkNewName))
        ReportFatalError(c, 188);
    if (in.AcceptVariable()) {
        auto* variable = static_cast<VariableSymbol*>(in.CurrentTokenPointer());
        // Inside a Function its name is the result variable, and with "(" a recursive call.
        Procedure* current = CurrentProcedure(c);
        // An array is left out because "(" after its name opens subscripts.
        if (variable->type->kind != dkArray && current && current->kind == lkFunction &&
            CompareNames(current->name, variable->name) == 0 && in.IsNext(tkLeftParen))
            return ParseProcedureCall(c, *current, true);
        return ParseVariableReference(c, variable, flags);
    }
    if (in.AcceptProcedureName())
        return ParseProcedureOperand(c, static_cast<Procedure&>(*in.CurrentTokenPointer()));
    in.IsNext(tkInvalid);  // holds the next token
    if (in.CurrentTokenPointer()->kind > tkNewName) {
        if (std::unique_ptr<Exp_Intrinsic> builtIn = ParseBuiltIn(c, flags))
            return builtIn;
        if (ExpressionPtr function = ParseStringFunction(c, false))
            return function;
    }
    ReportFatalError(c, 190);
}

ExpressionPtr ParseVariableReference(Compilation& c, VariableSymbol* variable, int flags)
{
    SourceInput& in = c.source;
    std::unique_ptr<Exp_Variable> node;
    // With empty parentheses, or with none, the name stands for the whole array. For a variable
    // that is no array the "(" is left unread.
    if (variable->type->kind == dkArray && in.Accept(tkLeftParen)) {
        if (in.Accept(tkRightParen)) {
            node = MakeNode<Exp_Variable>(c, variable);
        } else {
            std::vector<ExpressionPtr> indexes;
            do {
                // Tested before the index is parsed, so 32 indexes pass and the 33rd is the error.
                if (indexes.size() == 32)
                    ReportFatalError(c, 311);
                indexes.push_back(ParseExpression(c, 0));
            } while (in.Accept(tkComma));
            in.Expect(tkRightParen);
            const uint16_t dimensions = static_cast<ArrayType*>(variable->type)->dimensions;
            // An array whose type records 0 dimensions accepts any number of indexes here.
            if (dimensions != 0 && dimensions != indexes.size())
                ReportFatalError(c, 187);
            node = MakeNode<Exp_ArrayElement>(c, variable, std::move(indexes));
        }
    } else {
        node = MakeNode<Exp_Variable>(c, variable);
    }
    // Must come before the cast, which measures the selected member and not the whole variable.
    node->type = ParseMemberAccess(c, node->type, node->memberOffset);
    if (!(flags & pfNoCast) && in.Accept(kwAs)) {
        // The cast gives the same storage another type, so its size must be known. As String
        // covers it exactly, a Long becoming String*4, and a larger type is refused because it
        // would reach past the variable.
        if (!node->type->IsFixedSize())
            ReportFatalError(c, 156);
        const uint16_t size = node->type->Size();
        DataType* cast = ParseTypeName(c);
        if (cast->kind == dkString)
            cast = MakeType<FixedStringType>(c, size);
        else if (cast->Size() > size)
            ReportFatalError(c, 157);
        node->type = cast;
    }
    return node;
}

ExpressionPtr ParseExpression(Compilation& c, int flags)
{
    // Minimum 0 admits every operator, as the lowest precedence in the table is 1.
    return ParseBinary(c, 0, flags);
}

std::unique_ptr<Exp_Constant> ParseConstantExpression(Compilation& c, int flags)
{
    // Restores the former setting on any way out, exceptions included. Calls nest: the length in a
    // cast such as 1 As String*2 is itself a constant expression, and ending it must not switch
    // the mode off for the outer one.
    struct ConstantContext {
        Compilation& c;
        bool outer = c.constantExpression;
        ~ConstantContext() { c.constantExpression = outer; }
    } context{c};
    c.constantExpression = true;
    ExpressionPtr node = ParseExpression(c, flags);
    if (!node->IsConstant())
        ReportFatalError(c, 188);
    return std::unique_ptr<Exp_Constant>(static_cast<Exp_Constant*>(node.release()));
}

std::unique_ptr<Exp_Constant> ParseConstant(Compilation& c, DataKind kind, int flags)
{
    std::unique_ptr<Exp_Constant> constant = ParseConstantExpression(c, flags);
    constant->ConvertTo(c, kind);
    return constant;
}

uint8_t ParseByteConstant(Compilation& c, int flags)
{
    // Keeps the low 8 bits: -1 becomes 255 without a warning, and 300 becomes 44 after one.
    return static_cast<uint8_t>(ParseConstant(c, dkByte, flags)->value);
}

int16_t ParseIntegerConstant(Compilation& c, int flags)
{
    // 65535 passes without a warning and is returned as -1.
    return static_cast<int16_t>(ParseConstant(c, dkInteger, flags)->value);
}

int32_t ParseLongConstant(Compilation& c, int flags)
{
    return ParseConstant(c, dkLong, flags)->IntegerValue();
}

float ParseSingleConstant(Compilation& c, int flags)
{
    return ParseConstant(c, dkSingle, flags)->SingleValue();
}

std::string ParseStringConstant(Compilation& c, int flags)
{
    std::unique_ptr<Exp_Constant> constant = ParseConstant(c, dkFixedString, flags);
    std::string text = constant->Text();
    if (text.find('\0') != std::string::npos)
        ReportFatalError(c, 206);
    return text;
}

ConstantValue ParseConstantValue(Compilation& c)
{
    std::unique_ptr<Exp_Constant> constant = ParseConstantExpression(c, 0);
    ConstantValue result;
    // Also copied for the other kinds, where it is a string's byte count or a Single's bit
    // pattern. The kind is set below for those two; an integer keeps the one that ConstantValue
    // starts with.
    result.value = constant->value;
    if (constant->IsString()) {
        result.kind = dkString;
        result.text = constant->Text();
    } else if (constant->Kind() == dkSingle) {
        result.kind = dkSingle;
        result.single = constant->SingleValue();
    }
    c.source.IsNext(tkEndOfLine);  // holds the token after the expression
    return result;
}

}  // namespace compiler
