/*
 * Evaluates BASIC expressions against a loaded program in a single pass: values are computed while
 * the text is parsed, and no syntax tree is built. NextToken reads one token ahead, ParseBinary
 * applies operators by precedence and ParsePrimary supplies the operands. A name goes through
 * FindSymbol, which picks the scope and stack frame, and then FetchVariable, which turns the
 * record into a value and reads it through ProgramAccess. The parser methods share the current
 * token and the text position, so a token's text or number must be used before the next token is
 * read. Bad input ends the parse with a UserException. ParseExpression may stop in the middle of
 * the text and reports where, while Evaluate requires the whole text to be used and returns it
 * formatted.
 */
#include "DbgLib/Evaluator.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "DbgLib/CallFrames.h"
#include "DbgLib/StringOperations.h"
#include "errors/Errors.h"

namespace dbg {

namespace {

using Symbol = SymbolRecord;

// Nesting of parentheses and unary operators beyond this would only exhaust the stack.
constexpr int MaxNesting = 256;
// The longest name with its type character.
constexpr size_t MaxName = 254;
// Walks over callers' frames stop after this many steps even if the frame chain were to loop.
constexpr int MaxFrameSteps = 65536;

// Names must be in upper case, because NextToken converts the word it has read to upper case
// before comparing. They may have at most 10 characters, as longer words are not looked up.
struct Keyword {
    const char* name;
    int token;
};
// The type character is part of the keyword: LEFT$ is the function, while LEFT without it remains
// an ordinary name. A match here wins over a program symbol with the same spelling.
constexpr Keyword Keywords[] = {
    {"MOD", tkMod},       {"AND", tkAnd},         {"XOR", tkXor},       {"OR", tkOr},
    {"NOT", tkNot},       {"ABS", tkAbs},         {"SQRT", tkSqrt},     {"LBOUND", tkLBound},
    {"UBOUND", tkUBound}, {"PEEK", tkPeek},       {"LEN", tkLen},       {"ASC", tkAsc},
    {"CHR$", tkChr},      {"LCASE$", tkLCase},    {"UCASE$", tkUCase},  {"LTRIM$", tkLTrim},
    {"RTRIM$", tkRTrim},  {"TRIM$", tkTrim},      {"LEFT$", tkLeft},    {"RIGHT$", tkRight},
    {"MID$", tkMid},      {"SPACE$", tkSpace},    {"STRING$", tkStringFn}, {"STR$", tkStr},
    {"HEX$", tkHex},      {"VAL&", tkValLong},    {"VAL!", tkValSingle}, {"VALH", tkValHex},
};

// A higher precedence binds tighter. Each precedence must be above 0, because ParseBinary accepts
// operators strictly above its minimum and the outermost call passes 0.
struct Operator {
    int token;
    int precedence;
};
// In the order in which they are tried.
constexpr Operator Operators[] = {
    {tkMultiply, 7}, {tkDivide, 7}, {tkMod, 7},          {tkPlus, 6},  {tkMinus, 6},
    {tkLess, 5},     {tkLessEqual, 5}, {tkGreater, 5},   {tkGreaterEqual, 5},
    {tkEqual, 4},    {tkNotEqual, 4}, {tkAnd, 3},        {tkXor, 2},   {tkOr, 1},
};

// These helpers handle ASCII alone and ignore the locale. Unlike the C library's versions they are
// also defined for negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so any other characters must match exactly.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

const char* Plural(int count) { return count == 1 ? "" : "s"; }

// Counts recursion depth for as long as the object lives. ParseBinary and ParsePrimary each hold
// one, so a parenthesised level uses up two counts.
struct Nesting {
    explicit Nesting(int& depth) : depth_(depth) {
        if (++depth_ > MaxNesting) {
            // When a constructor throws, the destructor does not run, so the count has to be taken
            // back here.
            --depth_;
            throw UserException("Expression too complex");
        }
    }
    ~Nesting() { --depth_; }
    int& depth_;
};

}  // namespace

// The parser keeps a view of the text and a reference to the program, so both must outlive it.
Parser::Parser(const ProgramAccess& program, std::string_view text)
    : program_(program), text_(text) {
    // The text ends at its first NUL byte.
    const size_t nul = text_.find('\0');
    if (nul != std::string_view::npos) text_ = text_.substr(0, nul);
}

// ---- Lexer ----------------------------------------------------------------------------------

void Parser::NextToken() {
    // A token that has been read but not accepted stays current. Callers can therefore test for
    // several kinds in turn without moving through the text.
    if (pending_) return;
    while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
    // Set after the spaces are skipped, so it marks the token itself. ParseExpression uses it to
    // report where parsing stopped.
    tokenStart_ = position_;
    pending_ = true;
    if (position_ >= text_.size()) {
        kind_ = tkEnd;
        return;
    }
    const char c = text_[position_];
    // A NUL stands for the end of the text, which spares the cases below a bounds check. It cannot
    // be confused with input, since the constructor cut the text at its first NUL.
    const char next = position_ + 1 < text_.size() ? text_[position_ + 1] : '\0';
    switch (c) {
    case '(': kind_ = tkLeftParen; ++position_; return;
    case ')': kind_ = tkRightParen; ++position_; return;
    case ',': kind_ = tkComma; ++position_; return;
    case ':': kind_ = tkColon; ++position_; return;
    case '*': kind_ = tkMultiply; ++position_; return;
    case '/': kind_ = tkDivide; ++position_; return;
    case '+': kind_ = tkPlus; ++position_; return;
    case '-': kind_ = tkMinus; ++position_; return;
    case '=': kind_ = tkEqual; ++position_; return;
    case '<':
        // The longer operator wins: <= and <> take two characters, and < followed by anything else
        // takes one.
        position_ += next == '=' || next == '>' ? 2 : 1;
        kind_ = next == '=' ? tkLessEqual : next == '>' ? tkNotEqual : tkLess;
        return;
    case '>':
        position_ += next == '=' ? 2 : 1;
        kind_ = next == '=' ? tkGreaterEqual : tkGreater;
        return;
    case '.':
        // A point followed by a digit starts a number such as .5; otherwise it is the separator
        // before a member name.
        if (!IsDigit(next)) {
            kind_ = tkPeriod;
            ++position_;
            return;
        }
        ParseNumber();
        return;
    case '&': ParseRadixConstant(); return;
    case '"': {
        // The string ends at the very next quote; there is no escape for a quote inside it. The
        // recorded start and length leave out both quotes.
        const size_t close = text_.find('"', position_ + 1);
        if (close == std::string_view::npos) throw UserException("Closing quote not found");
        textStart_ = position_ + 1;
        length_ = close - textStart_;
        if (length_ >= ValueAreaSize) throw UserException("String too long");
        position_ = close + 1;
        kind_ = tkString;
        return;
    }
    default: break;
    }
    if (IsDigit(c)) {
        ParseNumber();
        return;
    }
    // A leading $ is allowed so that built-in names such as $Cycles can be read as names.
    if (c == '$' || IsLetter(c)) {
        size_t end = position_ + 1;
        while (end < text_.size() && (IsLetter(text_[end]) || IsDigit(text_[end]))) ++end;
        // One type character may end the name. strchr also finds the terminating NUL of its list,
        // hence the separate test against it.
        if (end < text_.size() && std::strchr("!$%&@", text_[end]) && text_[end] != '\0') ++end;
        textStart_ = position_;
        length_ = end - position_;
        if (length_ > MaxName) throw UserException("Name too long (max 254 chars in debugger)");
        position_ = end;
        kind_ = tkName;
        if (length_ <= 10) {
            // Zero filling supplies the terminator that strcmp needs, even for a word of 10
            // characters.
            char upper[11] = {};
            for (size_t i = 0; i < length_; ++i) upper[i] = Upper(text_[textStart_ + i]);
            for (const Keyword& k : Keywords)
                if (std::strcmp(upper, k.name) == 0) kind_ = k.token;
        }
        return;
    }
    throw UserException("Unexpected character '%c'", c);
}

// Leaves an integer in number_ as its value and a floating-point constant as its bit pattern;
// kind_ tells which. 12 is an integer, while 12., .5 and 12E3 are floating-point.
void Parser::ParseNumber() {
    size_t end = position_;
    while (end < text_.size() && IsDigit(text_[end])) ++end;
    const bool isFloat = end == position_ ||  // starts with '.'
                         (end < text_.size() &&
                          (text_[end] == '.' || text_[end] == 'E' || text_[end] == 'e'));
    if (!isFloat) {
        uint64_t v = 0;
        for (size_t i = position_; i < end; ++i) {
            v = v * 10 + uint64_t(text_[i] - '0');
            // Testing after each digit keeps v far below the 64-bit limit however many digits
            // follow. 2147483647 is accepted and 2147483648 is refused, also after a minus sign,
            // because the sign is a separate token.
            if (v > 2147483647u) throw UserException("Overflow (decimal constant too large)");
        }
        number_ = uint32_t(v);
        position_ = end;
        kind_ = tkInteger;
        return;
    }
    // The value of the longest prefix that forms a decimal number.
    float value = 0;
    const char* first = text_.data() + position_;
    // from_chars ignores the locale and takes an explicit end, which matters because the view need
    // not be NUL-terminated.
    const auto r = std::from_chars(first, text_.data() + text_.size(), value,
                                   std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // As the C library converts it: too large is infinite, too small is zero.
        const std::string_view digits(first, size_t(r.ptr - first));
        const size_t e = digits.find_first_of("eE");
        // On a range error from_chars leaves value untouched, so the sign of the exponent decides:
        // 1E50 becomes infinity and 1E-50 becomes zero.
        value = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-'
                    ? 0.0f
                    : std::numeric_limits<float>::infinity();
    }
    // Digits, an optional point and digits, an optional exponent with at least one digit.
    if (end < text_.size() && text_[end] == '.') {
        ++end;
        while (end < text_.size() && IsDigit(text_[end])) ++end;
    }
    if (end < text_.size() && (text_[end] == 'E' || text_[end] == 'e')) {
        ++end;
        if (end < text_.size() && (text_[end] == '+' || text_[end] == '-')) ++end;
        // from_chars would read 1E as 1 and stop before the E. This separate scan decides where
        // the token ends, and it rejects such an exponent.
        if (end >= text_.size() || !IsDigit(text_[end]))
            throw UserException("Invalid exponent in floating-point constant");
        while (end < text_.size() && IsDigit(text_[end])) ++end;
    }
    // ParsePrimary turns these bits back into a float when it accepts a tkFloat token.
    number_ = std::bit_cast<uint32_t>(value);
    position_ = end;
    kind_ = tkFloat;
}

// Reads &H1F as 31, and both &O17 and &17 as 15. All 32 bits may be used, so &HFFFFFFFF is
// accepted and becomes -1 when ParsePrimary takes it as a signed number.
void Parser::ParseRadixConstant() {
    size_t at = position_ + 1;
    const char base = at < text_.size() ? text_[at] : '\0';
    uint64_t v = 0;
    if (base == 'H' || base == 'h') {
        ++at;
        size_t digits = 0;
        for (; at < text_.size(); ++at, ++digits) {
            const char c = text_[at];
            int d;
            if (IsDigit(c))
                d = c - '0';
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else
                break;
            // Before the shift v is at most 32 bits wide, so the 64-bit variable holds the extra
            // digit and the test that follows can see the overflow.
            v = v << 4 | uint64_t(d);
            if (v > 0xFFFFFFFFu) throw UserException("Overflow (hexadecimal constant too large)");
        }
        if (digits == 0) throw UserException("&H not followed by hexadecimal digit");
    } else if (base == 'O' || base == 'o' || IsDigit(base)) {
        // With no letter after the &, at already stands on the first digit.
        if (!IsDigit(base)) ++at;
        if (at >= text_.size() || text_[at] < '0' || text_[at] > '7')
            throw UserException("& or &O not followed by octal digit");
        // The loop also runs over 8 and 9 so that &18 is reported as an error instead of being
        // read as &1 followed by 8.
        for (; at < text_.size() && IsDigit(text_[at]); ++at) {
            if (text_[at] > '7') throw UserException("'%c' is invalid octal digit", text_[at]);
            v = v << 3 | uint64_t(text_[at] - '0');
            if (v > 0xFFFFFFFFu) throw UserException("Overflow (octal constant too large)");
        }
    } else {
        throw UserException("Invalid base after '&'");
    }
    number_ = uint32_t(v);
    position_ = at;
    kind_ = tkInteger;
}

// Consumes the current token only if it is of the given kind; otherwise the token stays for the
// next test. The token's text and number remain readable after acceptance, until NextToken reads
// another one.
bool Parser::AcceptToken(int kind) {
    NextToken();
    if (kind_ != kind) return false;
    pending_ = false;
    // Moves the stop position past the accepted token, so it is right even if no further token is
    // read.
    tokenStart_ = position_;
    return true;
}

void Parser::ExpectToken(int kind, const char* message) {
    if (!AcceptToken(kind)) throw UserException("%s", message);
}

// ---- Grammar --------------------------------------------------------------------------------

void Parser::ParseBinary(VQBasicExpression& value, int minimum, bool equalsAllowed) {
    Nesting nesting(depth_);
    ParsePrimary(value);
    // These values take no operators, so whatever follows the name is left unread for the caller.
    if (value.kind == vkLibraryProcedure || value.kind == vkCardCommand) return;
    if (value.kind == vkString || value.kind == vkFixedString) ParseStringSubscript(*this, value);
    for (;;) {
        NextToken();
        const Operator* op = nullptr;
        for (const Operator& o : Operators)
            if (o.token == kind_ && o.precedence > minimum && (o.token != tkEqual || equalsAllowed)) {
                op = &o;
                break;
            }
        // The token that did not fit stays pending, for an outer ParseBinary with a lower minimum
        // or for whoever expects a parenthesis or comma.
        if (!op) return;
        AcceptToken(op->token);
        if (value.kind == vkString || value.kind == vkFixedString) {
            ApplyStringOperator(*this, value, op->token, op->precedence, equalsAllowed);
            // A computed result no longer belongs to a place in memory, so the address of the left
            // operand must not survive.
            value.address = NoAddress;
            continue;
        }
        if (value.kind == vkUserType) {
            if (op->token != tkEqual && op->token != tkNotEqual)
                throw UserException("Invalid operation for user-defined type");
            VQBasicExpression right;
            ParseBinary(right, op->precedence, equalsAllowed);
            CompareUserTypes(program_, value, op->token, right);
            continue;
        }
        if (value.kind == vkArray) ConvertValue(program_, value, vkInteger);
        // Whole-number operands are widened to Long before the right side is known. If that side
        // turns out to be Single, the left follows it, so 1+2.5 is computed in Single; otherwise
        // the right side is converted to the left's kind.
        if (value.kind == vkByte || value.kind == vkInteger || value.kind == vkLong ||
            op->token == tkMod)
            ConvertValue(program_, value, vkLong);
        VQBasicExpression right;
        ParseBinary(right, op->precedence, equalsAllowed);
        if (right.kind == vkSingle)
            ConvertValue(program_, value, vkSingle);
        else
            ConvertValue(program_, right, value.kind);
        ApplyNumeric(value, op->token, right);
        value.address = NoAddress;
    }
}

// Parses one operand with its unary operators. Minus and NOT call this method and not ParseBinary,
// so they bind tighter than any binary operator: NOT a = b means (NOT a) = b.
void Parser::ParsePrimary(VQBasicExpression& value) {
    Nesting nesting(depth_);
    value = VQBasicExpression();
    // Leading plus signs are dropped in a loop, so they add no nesting depth.
    while (AcceptToken(tkPlus)) {
    }
    NextToken();
    // Kept in a local because parsing the arguments overwrites kind_, and LBound and UBound still
    // need to be told apart afterwards.
    const int kind = kind_;
    switch (kind) {
    case tkLeftParen:
        AcceptToken(kind);
        ParseBinary(value, 0, true);
        ExpectToken(tkRightParen, "Missing right parenthesis");
        return;
    case tkMinus:
        AcceptToken(kind);
        ParsePrimary(value);
        if (value.kind == vkSingle) {
            value.SetSingle(-value.Single());
        } else {
            ConvertValue(program_, value, vkLong);
            // Negating as unsigned avoids signed overflow: -2147483648 wraps back to itself.
            value.SetNumber(int32_t(0u - value.word));
        }
        value.address = NoAddress;
        return;
    case tkNot:
        AcceptToken(kind);
        ParsePrimary(value);
        ConvertValue(program_, value, vkLong);
        // The inversion is bitwise, so NOT 0 is -1 and NOT 1 is -2.
        value.word = ~value.word;
        value.kind = vkLong;
        value.address = NoAddress;
        return;
    case tkAbs:
        AcceptToken(kind);
        ExpectToken(tkLeftParen, "Abs(X): missing left parenthesis");
        ParseFull(value);
        if (value.kind == vkString || value.kind == vkFixedString)
            throw UserException("String type not allowed in Abs function");
        ExpectToken(tkRightParen, "Missing right parenthesis");
        if (value.kind == vkSingle) {
            if (value.Single() < 0) value.SetSingle(-value.Single());
        } else {
            ConvertValue(program_, value, vkLong);
            // Uses the same unsigned negation as unary minus, so the absolute value of -2147483648
            // stays -2147483648.
            value.SetNumber(int32_t(value.word) < 0 ? int32_t(0u - value.word) : int32_t(value.word));
        }
        value.address = NoAddress;
        return;
    case tkSqrt: {
        AcceptToken(kind);
        ExpectToken(tkLeftParen, "Sqrt(X): missing left parenthesis");
        ParseFull(value);
        ExpectToken(tkRightParen, "Missing right parenthesis");
        ConvertValue(program_, value, vkSingle);
        if (value.Single() < 0) throw UserException("Square root of negative number");
        value.SetSingle(std::sqrt(value.Single()));
        value.address = NoAddress;
        return;
    }
    case tkInteger:
        AcceptToken(kind);
        value.SetNumber(int32_t(number_));
        return;
    case tkFloat:
        AcceptToken(kind);
        value.SetSingle(std::bit_cast<float>(number_));
        return;
    case tkString:
        AcceptToken(kind);
        value.SetString(std::string(TokenText()));
        return;
    case tkLBound:
    case tkUBound: {
        AcceptToken(kind);
        ExpectToken(tkLeftParen, "LBound and RBound must be followed by left parenthesis");
        ParseFull(value);
        ConvertValue(program_, value, vkArray);
        // The address is tested first because ArrayData needs a real one to read from.
        if (value.address == NoAddress || ArrayData(program_, value.address) == 0)
            throw UserException("Array is not allocated");
        // Dimensions count from 1 in the expression and from 0 in ArrayBounds. Without a second
        // argument the first dimension is meant.
        int32_t dimension = 1;
        if (AcceptToken(tkComma)) {
            VQBasicExpression d;
            ParseFull(d);
            ConvertValue(program_, d, vkInteger);
            dimension = int16_t(d.word);
            if (dimension < 0) throw UserException("Negative subscript index");
            if (dimension == 0) throw UserException("Zero subscript index not allowed");
            if (dimension > value.dimensions)
                throw UserException("Invalid subscript index (array has %d dimension%s)",
                                    value.dimensions, Plural(value.dimensions));
        }
        ExpectToken(tkRightParen, "Missing right parenthesis");
        // The bounds must be fetched before value is reset, since they are found through the
        // array's address.
        const Bounds b = ArrayBounds(program_, value.address, dimension - 1);
        value = VQBasicExpression();
        value.kind = vkInteger;
        // The step through int32_t keeps the sign: a bound of -1 is held as 0xFFFFFFFF.
        value.word = uint32_t(int32_t(kind == tkLBound ? b.lower : b.upper));
        return;
    }
    case tkPeek: {
        AcceptToken(kind);
        ExpectToken(tkLeftParen, "Peek must be followed by left parenthesis");
        ParseFull(value);
        ConvertValue(program_, value, vkLong);
        const int32_t address = int32_t(value.word);
        // Checked at full width, because the cast to 16 bits below would otherwise fold a large or
        // negative number onto some other address.
        if (address < 0 || address > 0xFFFE) throw UserException("Invalid address");
        ExpectToken(tkRightParen, "Missing right parenthesis");
        value = VQBasicExpression();
        value.kind = vkByte;
        value.word = program_.DataByte(uint16_t(address));
        return;
    }
    case tkName: {
        AcceptToken(kind);
        const std::string_view name = TokenText();
        // Tested before the symbol search, so no program symbol can hide it.
        if (EqualIgnoringCase(name, "$Cycles")) {
            value.SetNumber(program_.CycleCount());
            return;
        }
        uint16_t frame = NoFrame;
        bool ready = false;
        const Symbol* symbol = FindSymbol(frame, ready);
        if (!symbol)
            throw UserException("Symbol \"%.*s\" not found", int(name.size()), name.data());
        FetchVariable(value, *symbol, frame, ready);
        return;
    }
    case tkEnd:
        throw UserException("Unexpected end of line");
    default:
        // Relies on the token numbers of the string functions lying together from tkLen to
        // tkValHex; a new one has to fall inside that range to be dispatched here.
        if (kind >= tkLen && kind <= tkValHex) {
            AcceptToken(kind);
            ParseStringFunction(*this, value, kind);
            return;
        }
        throw UserException("\"%.*s\": syntax error", int(Rest().size()), Rest().data());
    }
}

// ---- Symbols --------------------------------------------------------------------------------

const Symbol* SearchScope(const ScopeRecord& scope, std::string_view name) {
    for (const Symbol& s : scope.symbols)
        if (EqualIgnoringCase(s.name, name)) return &s;
    return nullptr;
}

// Looks up the name just accepted, so no token may be read in between. The order is: procedures
// holding the current address, the global scope, procedures of the callers from the innermost
// outward, then every remaining scope. A local therefore hides a global, and a global hides a
// caller's local. frame and localsReady describe the frame that goes with the symbol found.
const Symbol* Parser::FindSymbol(uint16_t& frame, bool& localsReady) {
    const std::string_view name = TokenText();
    if (name.size() > 255) return nullptr;
    const auto& scopes = program_.Info().scopes;
    if (scopes.empty()) return nullptr;
    std::vector<bool> searched(scopes.size(), false);
    uint16_t first = NoFrame;
    bool firstReady = false;
    // Without a frame (a terminal program before its main program's ENTER) the global and
    // every other scope are still searched, as when no frame holds the name.
    const bool haveFrame = CallStackFirstFrame(program_, first, firstReady);
    if (!haveFrame) {
        first = NoFrame;
        firstReady = false;
    }
    frame = first;
    localsReady = firstReady;
    // The procedures that hold an address, each searched once.
    auto searchHolding = [&](uint32_t address) -> const Symbol* {
        // Scope 0 is the global one and is searched separately. Both ends of a scope's address
        // range belong to it.
        for (size_t i = 1; i < scopes.size(); ++i) {
            if (searched[i] || address < scopes[i].first || address > scopes[i].last) continue;
            // Marked even when the name is absent, so a recursive procedure is not searched again
            // for each of its frames.
            searched[i] = true;
            if (const Symbol* s = SearchScope(scopes[i], name)) return s;
        }
        return nullptr;
    };
    const uint16_t pc = program_.PCRegister();
    if (haveFrame)
        if (const Symbol* s = searchHolding(pc)) return s;
    if (const Symbol* s = SearchScope(scopes[0], name)) return s;
    if (haveFrame && program_.SPRegister() > 1 && program_.FPRegister() != 0) {
        FrameCursor cursor{pc, first, program_.SPRegister(), firstReady};
        for (int step = 0; step < MaxFrameSteps && CallStackNextFrame(program_, cursor); ++step) {
            if (const Symbol* s = searchHolding(cursor.programAddress)) {
                frame = uint16_t(cursor.frame);
                localsReady = cursor.localsReady;
                return s;
            }
        }
    }
    // A symbol found from here on has no active frame. Its constants and static variables can
    // still be read, but FetchVariable refuses its frame variables.
    frame = NoFrame;
    localsReady = false;
    for (size_t i = 1; i < scopes.size(); ++i) {
        if (searched[i]) continue;
        if (const Symbol* s = SearchScope(scopes[i], name)) return s;
    }
    return nullptr;
}

// Constants come straight from the symbol record. A variable gets its type and address first, then
// any subscripts and members that follow in the text, and is loaded last, because each of those
// steps can change both type and address.
void Parser::FetchVariable(VQBasicExpression& value, const Symbol& symbol, uint16_t frame,
                           bool localsReady) {
    value = VQBasicExpression();
    switch (symbol.kind) {
    case skConstant: value.SetNumber(symbol.value); return;
    case skSingleConstant: value.SetSingle(std::bit_cast<float>(symbol.value)); return;
    case skStringConstant: value.SetString(symbol.text); return;
    case skProcedure: value.SetNumber(symbol.start); return;
    case skLibraryProcedure:
    case skCardCommand:
        value.kind = symbol.kind == skCardCommand ? vkCardCommand : vkLibraryProcedure;
        // The low byte comes first: bytes 0x34 and 0x12 give 0x1234.
        value.word = uint32_t(symbol.bytes[0]) | uint32_t(symbol.bytes[1]) << 8;
        return;
    case skVariable: break;
    default: throw UserException("Invalid expression");
    }
    const uint16_t offset = symbol.start;
    const uint32_t storage = symbol.storageClass;
    SetType(value, symbol.type);
    uint16_t address = offset;
    if (storage == scFrame || storage == scFrameReference) {
        if (frame == NoFrame)
            throw UserException("Variable \"%.*s\" is currently undefined", int(symbol.name.size()),
                                symbol.name.data());
        // The sum wraps at 16 bits, so an offset of 0xFFFC acts as -4: frame 0x8000 gives 0x7FFC.
        address = uint16_t(frame + offset);
        // Until the locals are ready, frame variables at offsets 0 to 127 have no usable storage.
        // Larger offsets, including the wrapped negative ones, keep their address.
        if (storage == scFrame && offset <= 127 && !localsReady) address = NoAddress;
    }
    if (storage == scFrameReference) {
        const uint16_t slot = address;
        // The slot holds a length followed by the address of the string. The length takes two
        // bytes with long strings and one byte otherwise. A length of 0xFF, or above 0xFEFF with
        // long strings, marks a variable-length string; any other is the size of a fixed one, so a
        // length byte of 5 means 5 characters at the target.
        if (value.kind == vkString) {
            uint32_t length;
            uint16_t target;
            bool variable;
            if (program_.LongStrings()) {
                length = program_.WordAt(slot);
                target = program_.WordAt(uint32_t(slot) + 2);
                variable = length > 0xFEFF;
            } else {
                length = program_.ByteAt(slot);
                target = program_.WordAt(uint32_t(slot) + 1);
                variable = length == 0xFF;
            }
            address = target;
            if (!variable) {
                value.kind = vkFixedString;
                value.fixedLength = uint16_t(std::min<uint32_t>(length, ValueAreaSize));
            }
        } else if (value.kind == vkArray) {
            address = program_.WordAt(slot);
        }
    }
    value.address = address;
    if (value.kind == vkArray) {
        if (address == NoAddress) throw UserException("Array is not yet initialised");
        // The low 7 bits of the array's fourth byte give the number of dimensions; zero means the
        // array has not been set up.
        value.dimensions = program_.ByteAt(uint32_t(address) + 3) & 0x7F;
        if (value.dimensions == 0) throw UserException("Array is not yet initialised");
        ArrayTypeText(program_, value);
        if (AcceptToken(tkLeftParen)) ParseSubscripts(value);
    }
    ResolveMembers(value);
    // Depends on the order of the kinds: those up to vkFixedString are loaded here, while the rest
    // leave with their type and address alone.
    if (value.kind <= vkFixedString) LoadValue(program_, value, value.address);
}

// Called with the left parenthesis already consumed. The first subscript varies fastest: with
// 2-byte elements and bounds 0 to 4 and 0 to 2, the strides are 2 and 10, so element (3,2) lies
// 6+20=26 bytes after the start of the data.
void Parser::ParseSubscripts(VQBasicExpression& value) {
    if (AcceptToken(tkRightParen)) return;  // the whole array
    const uint16_t data = ArrayData(program_, value.address);
    if (data == 0) throw UserException("Array is not allocated");
    const TypeRecord* element = value.type ? value.type->element : nullptr;
    const int dimensions = value.dimensions;
    uint32_t stride = TypeSize(element);
    uint32_t address = data;
    for (int d = 0; d < dimensions; ++d) {
        if (d > 0 && !AcceptToken(tkComma))
            throw UserException("Too few subscripts (array has %d dimension%s)", dimensions,
                                Plural(dimensions));
        VQBasicExpression s;
        ParseFull(s);
        ConvertValue(program_, s, vkInteger);
        const int32_t index = int16_t(s.word);
        const Bounds b = ArrayBounds(program_, value.address, d);
        if (index < b.lower) {
            if (dimensions == 1) throw UserException("Array subscript is too small (min. %d)", b.lower);
            throw UserException("Subscript %d is too small (min. %d)", d + 1, b.lower);
        }
        if (index > b.upper) {
            if (dimensions == 1) throw UserException("Array subscript is too big (max. %d)", b.upper);
            throw UserException("Subscript %d is too big (max. %d)", d + 1, b.upper);
        }
        // The bounds checks above ensure that index is not below the lower bound, so the unsigned
        // difference is the true distance.
        address += uint32_t(index - b.lower) * stride;
        stride *= uint32_t(b.upper - b.lower + 1);
    }
    if (AcceptToken(tkComma))
        throw UserException("Too many subscripts (array has %d dimension%s)", dimensions,
                            Plural(dimensions));
    // The value may change only now, because the loop reads the bounds through its array address.
    // Clearing the text drops the description of the whole array, which does not fit a single
    // element.
    SetType(value, element);
    value.address = uint16_t(address);
    value.text.clear();
    ExpectToken(tkRightParen, "Missing right parenthesis");
}

// Each round replaces the value's type and address with those of the named member, so chains such
// as a.b.c resolve from left to right.
void Parser::ResolveMembers(VQBasicExpression& value) {
    while (value.kind == vkUserType && AcceptToken(tkPeriod)) {
        ExpectToken(tkName, "Member name expected");
        const std::string_view name = TokenText();
        const TypeRecord* member = nullptr;
        for (int m = 0; value.type && value.type->firstMember && m < value.memberCount; ++m) {
            const TypeRecord& t = value.type->firstMember[m];
            if (t.kind == vkMember && EqualIgnoringCase(t.name, name)) {
                member = &t;
                break;
            }
        }
        if (!member)
            throw UserException("Member \"%.*s\" not found", int(name.size()), name.data());
        // NoAddress is passed on unchanged, since adding the offset would turn it into what looks
        // like a real address.
        const uint16_t address =
            value.address == NoAddress ? NoAddress : uint16_t(value.address + member->offset);
        SetType(value, member->memberType);
        value.address = address;
    }
    // An array reached as a member still lacks its dimensions and description. One that came
    // directly from FetchVariable already has its text and is skipped.
    if (value.kind == vkArray && value.text.empty() && value.address != NoAddress) {
        value.dimensions = program_.ByteAt(uint32_t(value.address) + 3) & 0x7F;
        ArrayTypeText(program_, value);
    }
}

// ---- Entries --------------------------------------------------------------------------------

Value ParseExpression(const ProgramAccess& program, std::string_view text, size_t& position,
                      bool equalsAllowed) {
    // position is both input and output: parsing starts there, and on success it is moved to the
    // first token not used, past any spaces before it if that token was read.
    if (!program.MemoryAvailable()) throw UserException("Application memory not available");
    // substr throws its own exception for a start beyond the end, so the position is clamped
    // first.
    if (position > text.size()) position = text.size();
    Parser parser(program, text.substr(position));
    auto value = std::make_unique<VQBasicExpression>();
    parser.ParseBinary(*value, 0, equalsAllowed);
    // TokenStart counts from the start of the substring, so it is added to the old position.
    position += parser.TokenStart();
    // A fixed-length string without a place in memory is a computed result, so it is handed out as
    // an ordinary string.
    if (value->kind == vkFixedString && value->address == NoAddress) value->kind = vkString;
    return value;
}

// Accepts an expression with an optional radix after a comma: D for decimal or X for hexadecimal,
// in either case, as in count,X. The comma is not an operator, so ParseExpression stops in front
// of it.
std::string Evaluate(const ProgramAccess& program, std::string_view text, size_t& position) {
    Value value = ParseExpression(program, text, position, true);
    const size_t nul = text.find('\0');
    // The text is cut where the parser cut it; otherwise whatever follows the NUL would count as
    // unused input and be refused.
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    auto skip = [&] {
        while (position < text.size() && IsSpace(text[position])) ++position;
    };
    skip();
    bool hexadecimal = false;
    if (position < text.size() && text[position] == ',') {
        ++position;
        skip();
        const char radix = position < text.size() ? Upper(text[position]) : '\0';
        if (radix != 'D' && radix != 'X') throw UserException("Unsupported radix");
        hexadecimal = radix == 'X';
        ++position;
        skip();
    }
    if (position < text.size()) throw UserException("Invalid expression");
    return FormatValue(program, *value, hexadecimal);
}

// Reads a symbol without any expression text. The empty parser finds no parenthesis or period, so
// arrays and user-defined types come back whole. A frame variable needs the frame of its own
// procedure, and NoFrame makes FetchVariable throw.
Value SymbolValue(const ProgramAccess& program, const Symbol& symbol, uint16_t frame,
                  bool localsReady) {
    Parser parser(program, std::string_view());
    auto value = std::make_unique<VQBasicExpression>();
    parser.FetchVariable(*value, symbol, frame, localsReady);
    return value;
}

}  // namespace dbg
