// The lexer: tokens from the current line of the source input, with one token of look-ahead and
// one push-back slot. Names are classified by the symbol tables, so a keyword, a variable or a
// constant reaches the parser as a token of its own kind. Scanning works on the line buffer in
// place; only string constants and undeclared names copy their text.
#include "compiler/back/BackEnd.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/SourceInput.h"

#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace compiler {

namespace {

// Indexed by token kind from 0 to tkLabel, so the order must follow the kind values. Slot 23 is
// null, and DescribeToken answers "Token type 23" for it.
const char* const kKindDescriptions[] = {
    "*** INVALID TOKEN ***",
    "End of line",
    "End of file",
    "Line continuation",
    "Integer constant",
    "Floating-point constant",
    "String constant",
    "Left parenthesis '('",
    "Right parenthesis ')'",
    "Plus sign '+'",
    "Minus sign '-'",
    "Multiplication sign '*'",
    "Division sign '/'",
    "Full stop '.'",
    "Comma ','",
    "Colon ':'",
    "Semi-colon ';'",
    "'<'",
    "'<='",
    "'>'",
    "'>='",
    "'='",
    "'<>'",
    nullptr,
    "Constant symbol",
    "Variable name",
    "Subroutine name",
    "Function name",
    "Command name",
    "Type name",
    "Label",
};

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The "C" locale's isalpha and isalnum (the compiler never changes the locale), without the
// library call per character.
inline bool IsLetter(char c)
{
    // Setting bit 0x20 folds upper case onto lower case, and the unsigned subtraction turns
    // anything below 'a' into a huge number, so one compare does both bounds. '[' is 0x5B, folds
    // to 0x7B and gives 26, which is just outside.
    return static_cast<unsigned>((static_cast<unsigned char>(c) | 0x20) - 'a') < 26u;
}

// The bytes of a word (first byte lowest) that are ASCII letters or digits, each as its high bit.
// As in LowerWord, the range tests are sums over the low seven bits that carry into no other byte.
constexpr uint64_t NameBytes(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t high = 0x8080808080808080u;
    const uint64_t seven = x & ~high;
    const uint64_t folded = seven | (ones * 0x20);  // a letter's lower case
    // The first sum sets a byte's high bit from '0' upwards, the second only above '9'. For '5',
    // 0x35 + 0x50 = 0x85 has the bit and 0x35 + 0x46 = 0x7B has not, so it counts; for ':', 0x3A +
    // 0x46 = 0x80 has it, so it does not.
    const uint64_t digit = (seven + ones * (0x80 - '0')) & ~(seven + ones * (0x7F - '9'));
    const uint64_t letter = (folded + ones * (0x80 - 'a')) & ~(folded + ones * (0x7F - 'z'));
    // The sums saw only the low seven bits, so bytes from 0x80 up are removed here.
    return (digit | letter) & ~x & high;
}
// The bytes "[ZA@:90/" and " _{`az{", 0xC1, the first byte lowest.
static_assert(NameBytes(0x2F30393A40415A5Bu) == 0x0080800000808000u);
// 0xC1 is 'A' with the high bit set, so this also checks that such a byte is not taken for a
// letter.
static_assert(NameBytes(0xC17B7A61607B5F20u) == 0x0000808000000000u);

// A type suffix of a name: ! $ % & @, as bits of a mask from '!' on (one test instead of five
// compares).
constexpr bool IsTypeSuffix(char c)
{
    constexpr uint64_t suffixes = (uint64_t{1} << ('!' - '!')) | (uint64_t{1} << ('$' - '!')) |
                                  (uint64_t{1} << ('%' - '!')) | (uint64_t{1} << ('&' - '!')) |
                                  (uint64_t{1} << ('@' - '!'));
    // A character below '!' wraps to a large offset. The test against 64 must come before the
    // shift, since shifting a 64-bit value by 64 or more is undefined; '@' has the highest offset
    // in use, 31.
    const unsigned offset = static_cast<unsigned>(static_cast<unsigned char>(c)) - '!';
    return offset < 64 && ((suffixes >> offset) & 1) != 0;
}
static_assert(IsTypeSuffix('!') && IsTypeSuffix('$') && IsTypeSuffix('%') && IsTypeSuffix('&') &&
              IsTypeSuffix('@') && !IsTypeSuffix(' ') && !IsTypeSuffix('#') && !IsTypeSuffix('A') &&
              !IsTypeSuffix('a') && !IsTypeSuffix('\xA1') && !IsTypeSuffix(0));

// Returns -1 for anything that is not a hex digit, the line's terminating zero included, which is
// what ends the loop in ReadHexConstant.
inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

Token* SourceInput::IntegerToken(uint32_t value, bool decimal)
{
    // Two slots are used in turn, so a token stays intact while the next one of its sort is read,
    // as look-ahead and push-back need. A third integer overwrites the first, so callers must not
    // keep the pointer for long. The other token sorts work the same way.
    Token* token = &integer_[nextInteger_];
    nextInteger_ ^= 1;
    token->kind = tkInteger;
    token->value = value;
    token->decimal = decimal ? 1 : 0;
    return token;
}

Token* SourceInput::SimpleToken(int kind)
{
    Token* token = &simple_[nextSimple_];
    nextSimple_ ^= 1;
    token->kind = kind;
    return token;
}

Token* SourceInput::ReadFloatConstant()
{
    Token* token = &floating_[nextFloat_];
    nextFloat_ ^= 1;
    token->kind = tkFloat;
    // position_ still stands on the first character of the number. atof does not say where it
    // stopped, so the code below walks over the same characters to move position_.
    token->single = static_cast<float>(atof(line_ + position_));
    while (IsDigit(line_[position_]))
        position_++;
    if (line_[position_] == '.')
        position_++;
    while (IsDigit(line_[position_]))
        position_++;
    if (line_[position_] == 'E' || line_[position_] == 'e') {
        position_++;
        if (line_[position_] == '+' || line_[position_] == '-')
            position_++;
        // An exponent needs at least one digit, so "1E+" is fatal.
        if (!IsDigit(line_[position_]))
            ReportFatalError(c_, 172);
        while (IsDigit(line_[position_]))
            position_++;
    }
    return token;
}

// Digits followed by a point or an exponent make a floating constant: the digits are read once,
// as an integer, and read again as a float only then.
Token* SourceInput::ReadDecimalConstant()
{
    // A local index: position_ must stay on the first digit in case ReadFloatConstant has to read
    // the number again.
    uint16_t at = position_;
    uint32_t value = 0;
    bool wrapped = false;
    while (IsDigit(line_[at])) {
        uint32_t digit = static_cast<uint32_t>(line_[at] - '0');
        // 429496729 * 10 + 5 is 4294967295, the largest 32-bit value, so a further digit above 5,
        // or any digit after a larger value, wraps.
        if (value > 429496729u || (value == 429496729u && digit > 5))
            wrapped = true;
        value = value * 10 + digit;
        at++;
    }
    // This comes before the wrap warning, because a long run of digits is fine in a floating
    // constant. An 'E' directly after the digits always means an exponent.
    if (line_[at] == '.' || line_[at] == 'E' || line_[at] == 'e')
        return ReadFloatConstant();
    position_ = at;
    // Only a warning: the constant keeps its low 32 bits, so 4294967296 becomes 0.
    if (wrapped)
        ReportWarning(c_, 171);
    return IntegerToken(value, true);
}

Token* SourceInput::ReadHexConstant()
{
    // The caller has already stepped over "&H"; at least one digit must follow.
    if (HexDigit(line_[position_]) < 0)
        ReportFatalError(c_, 175);
    uint32_t value = 0;
    bool overflow = false;
    for (int digit; (digit = HexDigit(line_[position_])) >= 0; position_++) {
        // From 2^28 on, the shift by four would push out bits that are set. &HFFFFFFFF passes,
        // since the value before its last digit is 0xFFFFFFF, and leading zeros never count as
        // overflow.
        if (value >= (1u << 28))
            overflow = true;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    if (overflow)
        ReportWarning(c_, 171);
    return IntegerToken(value, false);
}

Token* SourceInput::ReadOctalConstant()
{
    if (line_[position_] < '0' || line_[position_] > '7')
        ReportFatalError(c_, 175);
    uint32_t value = 0;
    bool overflow = false;
    for (; IsDigit(line_[position_]); position_++) {
        // An 8 or 9 does not end the constant but is an error, so "&O18" is not read as 1 followed
        // by 8.
        if (line_[position_] > '7')
            ReportFatalError(c_, 174);
        // The same test for three bits: &O37777777777 is exactly 0xFFFFFFFF and still fits.
        if (value >= (1u << 29))
            overflow = true;
        value = (value << 3) | static_cast<uint32_t>(line_[position_] - '0');
    }
    if (overflow)
        ReportWarning(c_, 171);
    return IntegerToken(value, false);
}

Token* SourceInput::ReadName()
{
    const uint16_t start = position_;
    uint16_t end = start;  // a local position, as in SkipBlanks
    // Eight bytes at a time: the line's terminating zero stops the name, and the buffer has room
    // for a word read from any place up to it.
    for (;;) {
        uint64_t word;
        std::memcpy(&word, line_ + end, 8);
        if (const uint64_t stop = ~NameBytes(word) & 0x8080808080808080u) {
            // The lowest set bit marks the first byte that cannot belong to a name; bit 8k + 7
            // stands for byte k. In "Dim x" the space is byte 3, so the count is 31 and 31 / 8
            // gives 3. This relies on the first character being the lowest byte of the word.
            end = static_cast<uint16_t>(end + std::countr_zero(stop) / 8);
            break;
        }
        end = static_cast<uint16_t>(end + 8);
    }
    // At most one suffix is taken, and it is part of the name: "a$" and "a%" are looked up as
    // different names.
    if (IsTypeSuffix(line_[end]))
        end++;
    position_ = end;
    std::string_view name(line_ + start, end - start);
    Token* symbol = nullptr;
    // Once for the tables in turn.
    const uint64_t hash = HashNameInPaddedBuffer(name.data(), name.size());
    // The order of the lookups sets the precedence: section keywords, then local symbols, then
    // globals and the main keywords. A hit returns the table's own token, not one of the lexer's
    // slots.
    if (c_.symbols.sectionKeywordsOn && BTreeFind(c_.symbols.section, name, hash, &symbol))
        return symbol;
    if (c_.symbols.local && BTreeFind(*c_.symbols.local, name, hash, &symbol))
        return symbol;
    if (BTreeFind(c_.symbols.global, name, hash, &symbol))
        return symbol;
    // An unknown name is no error here; the parser decides whether it is a declaration, an
    // implicit variable or a mistake.
    Token* token = &name_[nextName_];
    nextName_ ^= 1;
    token->kind = tkNewName;
    token->name.assign(name);
    return token;
}

Token* SourceInput::NextRawToken()
{
    // Every blank is a control character or the space: a token that follows the one before
    // directly, or after a single space, needs no call.
    uint16_t at = position_;
    if (static_cast<unsigned char>(line_[at]) <= ' ') {
        // The fast path needs a visible character after the space. A zero there also fails the
        // test and goes through SkipBlanks.
        if (line_[at] == ' ' && static_cast<unsigned char>(line_[at + 1]) > ' ') {
            position_ = ++at;
        } else {
            SkipBlanks();
            at = position_;
        }
    }
    char c = line_[at];
    // The terminating zero is not stepped over, so another call on the same line gives an end of
    // line again.
    if (c == 0)
        return SimpleToken(tkEndOfLine);
    switch (c) {
    case '#': position_++; return SimpleToken(tkHash);
    case '\'': SkipRestOfLine(); return SimpleToken(tkEndOfLine);
    case '(': position_++; return SimpleToken(tkLeftParen);
    case ')': position_++; return SimpleToken(tkRightParen);
    case '*': position_++; return SimpleToken(tkMultiply);
    case '+': position_++; return SimpleToken(tkPlus);
    case ',': position_++; return SimpleToken(tkComma);
    case '-': position_++; return SimpleToken(tkMinus);
    case '/': position_++; return SimpleToken(tkDivide);
    case ':': position_++; return SimpleToken(tkColon);
    case ';': position_++; return SimpleToken(tkSemicolon);
    case '=': position_++; return SimpleToken(tkEqual);
    // Two-character operators are joined only when directly adjacent and in this order: "<=" is
    // one token, while "=<" gives '=' and then '<'.
    case '<':
        position_++;
        if (line_[position_] == '=') {
            position_++;
            return SimpleToken(tkLessEqual);
        }
        if (line_[position_] == '>') {
            position_++;
            return SimpleToken(tkNotEqual);
        }
        return SimpleToken(tkLess);
    case '>':
        position_++;
        if (line_[position_] == '=') {
            position_++;
            return SimpleToken(tkGreaterEqual);
        }
        return SimpleToken(tkGreater);
    case '.':
        // A point starts a number only when a digit follows; otherwise it is a token of its own.
        if (!IsDigit(line_[position_ + 1])) {
            position_++;
            return SimpleToken(tkFullStop);
        }
        return ReadFloatConstant();
    // An underscore cannot be part of a name, so it is always a continuation here, even directly
    // after a name. Only blanks or a comment may follow; other text is skipped with a warning.
    case '_': {
        position_++;
        SkipBlanks();
        if (line_[position_] != 0 && line_[position_] != '\'')
            ReportWarning(c_, 30);
        SkipRestOfLine();
        return SimpleToken(tkContinuation);
    }
    default:
        break;
    }
    // Names first: the most common token, and no number begins with a letter.
    if (IsLetter(c))
        return ReadName();
    if (IsDigit(c))
        return ReadDecimalConstant();
    // An '&' directly after a name was already taken as its suffix by ReadName, so one met here
    // must start a hex or octal constant. Without a letter, as in "&17", it is octal.
    if (c == '&') {
        char base = line_[position_ + 1];
        if (base == 'H' || base == 'h') {
            position_ = static_cast<uint16_t>(position_ + 2);
            return ReadHexConstant();
        }
        if (base == 'O' || base == 'o') {
            position_ = static_cast<uint16_t>(position_ + 2);
            return ReadOctalConstant();
        }
        if (IsDigit(base)) {
            position_++;
            return ReadOctalConstant();
        }
        ReportFatalError(c_, 173);
    }
    if (c == '"') {
        const char* start = line_ + position_ + 1;
        // The line's terminating zero bounds the search, so a string cannot run on to the next
        // line. There is no escape for a quote: "a""b" gives two string tokens.
        const char* end = strchr(start, '"');
        if (!end)
            ReportFatalError(c_, 176);
        Token* token = &string_[nextString_];
        nextString_ ^= 1;
        token->kind = tkString;
        token->name.assign(start, end);
        position_ = static_cast<uint16_t>(end + 1 - line_);
        return token;
    }
    ReportFatalError(c_, 32);
}

Token* SourceInput::ReadToken()
{
    // A pushed-back token goes first, before the line is touched.
    if (pushBack_) {
        token_ = pushBack_;
        pushBack_ = nullptr;
        held_ = true;
        return token_;
    }
    if (!lineOpen_) {
        // At the end of the input lineOpen_ stays false, so each further call tries to read a line
        // again.
        if (!ReadLine(false)) {
            token_ = &endOfFile_;
            held_ = true;
            return token_;
        }
        lineOpen_ = true;
    }
    Token* token = NextRawToken();
    // A loop, because a continued line may itself end in a continuation. The parser sees no token
    // for the break; a continuation with no line after it is fatal.
    while (token->kind == tkContinuation) {
        if (!ReadLine(true))
            ReportFatalError(c_, 31);
        token = NextRawToken();
    }
    // After Rem the line counts as finished, so its remaining text is never split into tokens and
    // the next call reads a new line.
    if (token->kind == tkEndOfLine || token->kind == kwRem)
        lineOpen_ = false;
    token_ = token;
    held_ = true;
    return token;
}

void SourceInput::Expect(int kind)
{
    if (!Accept(kind))
        ReportFatalError(c_, 178, DescribeToken(kind));
}

void SourceInput::UngetToken(Token* token)
{
    // Without an argument the current token is given back, which is valid only once it has been
    // taken, that is, when held_ is false.
    if (!token) {
        if (held_)
            ReportFatalError(c_, 409, "TOKEN", 55);
        held_ = true;
        return;
    }
    // The held token moves to the push-back slot and the given one becomes current: with B held,
    // giving back A yields A and then B. There is only one slot, so a second push-back is an
    // internal error.
    if (held_) {
        if (pushBack_)
            ReportFatalError(c_, 409, "TOKEN", 43);
        pushBack_ = token_;
        token_ = token;
        return;
    }
    // With nothing held, only the token taken last can be given back.
    if (token != token_)
        ReportFatalError(c_, 409, "TOKEN", 49);
    held_ = true;
}

const char* SourceInput::DescribeToken(int kind)
{
    // For a new name the text comes from the current token, since the kind alone does not identify
    // it.
    if (kind == tkNewName && token_)
        return token_->name.c_str();
    if (kind >= 0 && kind <= tkLabel && kKindDescriptions[kind])
        return kKindDescriptions[kind];
    // The tables are looked up by name, so finding a keyword by its id means walking them. Section
    // keywords are searched only while they are switched on.
    if (kind >= 35 && kind <= kHighestKeywordId) {
        BTreePosition iterator;
        Token* symbol = nullptr;
        for (bool more = BTreeFirst(c_.symbols.global, iterator, &symbol); more;
             more = BTreeNext(c_.symbols.global, iterator, &symbol)) {
            if (symbol->kind == kind)
                return symbol->name.c_str();
        }
        if (c_.symbols.sectionKeywordsOn) {
            for (bool more = BTreeFirst(c_.symbols.section, iterator, &symbol); more;
                 more = BTreeNext(c_.symbols.section, iterator, &symbol)) {
                if (symbol->kind == kind)
                    return symbol->name.c_str();
            }
        }
    }
    // The text is kept in a member so that the returned pointer outlives the call; the next
    // description of this sort replaces it.
    describeBuffer_ = "Token type " + std::to_string(kind);
    return describeBuffer_.c_str();
}

bool SourceInput::AcceptVariable()
{
    if (Accept(tkVariable))
        return true;
    // An undeclared name may become a variable here. No Accept has taken the token in this case,
    // so held_ is cleared by hand.
    if (VariableSymbol* variable = DeclareImplicitVariable(c_)) {
        token_ = variable;
        held_ = false;
        return true;
    }
    // On a terminal, Key can stand for the key table variable. Accept comes last because it takes
    // the token, and token_ is then replaced so that callers see the variable and not the keyword.
    if (c_.machine.type == mtTerminal && c_.backEnd.keyTableVariable && Accept(kwKey)) {
        token_ = c_.backEnd.keyTableVariable;
        return true;
    }
    return false;
}

Token* SourceInput::ExpectVariable()
{
    // The Expect call can only fail here; it serves to report what was found missing.
    if (!AcceptVariable())
        Expect(tkVariable);
    return token_;
}

bool SourceInput::AcceptProcedureName()
{
    return Accept(tkSubroutine) || Accept(tkFunction) || Accept(tkCommand);
}

bool SourceInput::AcceptProcedureOrLabel()
{
    return AcceptProcedureName() || Accept(tkLabel);
}

bool SourceInput::AcceptDefinedName()
{
    if (AcceptProcedureOrLabel())
        return true;
    // A name not declared yet is accepted as well, while keywords are not, since their kinds are
    // not listed.
    for (int kind : {tkConstant, tkVariable, tkTypeName, tkLoaderCommand, tkNewName}) {
        if (Accept(kind))
            return true;
    }
    return false;
}

void Token::FormatName(Token* symbol, bool keepNames, const char* format, ...)
{
    // Unless names are kept, only formats that begin with "Line" are carried out; otherwise the
    // symbol's name stays unchanged.
    bool named = keepNames || strncmp(format, "Line", 4) == 0;
    if (!named)
        return;
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // The first pass only measures the length. It uses a copy because an argument list cannot be
    // read twice.
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string name(static_cast<size_t>(length > 0 ? length : 0), '\0');
    vsnprintf(name.data(), name.size() + 1, format, arguments);
    va_end(arguments);
    symbol->name = std::move(name);
}

}  // namespace compiler
