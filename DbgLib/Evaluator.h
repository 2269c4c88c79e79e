// The expression evaluator: a one-pass recursive-descent parser of VQ-Basic expressions that
// computes while it parses, over the memory and debug information of a stopped program. Names
// are found in the scopes of the debug information with the help of the call-frame walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DbgLib/ProgramAccess.h"
#include "DbgLib/Tokens.h"
#include "DbgLib/Values.h"

namespace dbg {

// The parse state of one expression: the program it reads and the lexer's position.
class Parser {
public:
    Parser(const ProgramAccess& program, std::string_view text);

    const ProgramAccess& Program() const { return program_; }

    // ---- Lexer ---------------------------------------------------------------------------------
    // Reads the next token unless one is pending.
    void NextToken();
    // Consumes the next token when it is of the kind.
    bool AcceptToken(int kind);
    // AcceptToken, or a UserException with the message.
    void ExpectToken(int kind, const char* message);
    // Where the first token not consumed begins (the end of the text when all was consumed).
    size_t TokenStart() const { return tokenStart_; }
    // The text from the pending token's start.
    std::string_view Rest() const { return text_.substr(tokenStart_); }
    // The name or string constant of the token just read.
    std::string_view TokenText() const { return text_.substr(textStart_, length_); }

    // ---- Grammar -------------------------------------------------------------------------------
    void ParseBinary(VQBasicExpression& value, int minimum, bool equalsAllowed);
    void ParsePrimary(VQBasicExpression& value);
    // A full expression: ParseBinary with minimum 0, = allowed.
    void ParseFull(VQBasicExpression& value) { ParseBinary(value, 0, true); }

    // ---- Symbols -------------------------------------------------------------------------------
    // The symbol of the name just read, with the frame address and locals-ready flag of the
    // scope where it was found; null when no scope holds it.
    const SymbolRecord* FindSymbol(uint16_t& frame, bool& localsReady);
    // The value of a symbol; for a variable also the subscripts and members that follow it.
    void FetchVariable(VQBasicExpression& value, const SymbolRecord& symbol,
                       uint16_t frame, bool localsReady);

private:
    void ParseSubscripts(VQBasicExpression& value);
    void ResolveMembers(VQBasicExpression& value);
    void ParseNumber();
    void ParseRadixConstant();

    const ProgramAccess& program_;
    std::string_view text_;
    size_t tokenStart_ = 0;
    size_t position_ = 0;
    size_t textStart_ = 0;
    uint32_t number_ = 0;
    size_t length_ = 0;
    bool pending_ = false;
    int kind_ = tkEnd;
    int depth_ = 0;
};

// Searches one scope for a name, ignoring letter case.
const SymbolRecord* SearchScope(const ScopeRecord& scope,
                                              std::string_view name);

// Parses an expression from `position` of the text; `position` is then the start of the first
// token not consumed. A fixed-length string result without an address becomes a String.
Value ParseExpression(const ProgramAccess& program, std::string_view text, size_t& position,
                      bool equalsAllowed);
// Parses an expression, an optional radix (",D" or ",X") and formats the value.
std::string Evaluate(const ProgramAccess& program, std::string_view text, size_t& position);

// The value of a symbol as the call-stack window shows it (no subscripts or members).
Value SymbolValue(const ProgramAccess& program, const SymbolRecord& symbol,
                  uint16_t frame, bool localsReady);

}  // namespace dbg
