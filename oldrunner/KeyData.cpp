/*
 * Parses a text file of DECLARE statements into the polynomials and the key table of a KeyData.
 * LoadKeyFile drives a Lexer that holds one line at a time: NextLine fetches it, and the token
 * methods first skip blanks and continuations, then take the token they expect. Keyword and Punct
 * consume their text only on a match, so alternatives can be tried in turn. A statement is parsed
 * to its end before its values are stored, so a bad one changes nothing itself but stops the load.
 */
#include "oldrunner/KeyData.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace oldrunner {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Lines of at most 255 characters; a statement continues on the next line where an underscore
// stands in place of a token.
class Lexer {
public:
    explicit Lexer(FILE* file) : file_(file) {}

    bool NextLine() {
        pos_ = 0;
        if (!std::fgets(line_, sizeof line_, file_)) {
            // At the end of the file the buffer becomes an empty line, so later token tests stop
            // at once instead of reading the old text again.
            line_[0] = 0;
            return false;
        }
        return true;
    }

    // Skips white space and continuations; true when a token (not the line's end) follows.
    bool SkipSpace() {
        for (;;) {
            while (IsSpace(line_[pos_])) ++pos_;
            // Anything after the underscore on its line is dropped, because NextLine overwrites
            // the buffer.
            if (line_[pos_] != '_') return line_[pos_] != 0;
            if (!NextLine()) return false;  // the statement ends with the file
        }
    }

    // True at the end of the statement: nothing or only a comment is left.
    bool AtStatementEnd() {
        if (!SkipSpace()) return true;
        if (line_[pos_] == '\'') return true;
        return Keyword("REM");
    }

    bool Keyword(const char* word) {
        if (!SkipSpace()) return false;
        const size_t n = std::strlen(word);
        // The word must be given in upper case. A line that ends early fails here, since its
        // terminator matches no letter, so the loop never runs past it.
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(line_[pos_ + i])) != word[i]) return false;
        // The word must end here: "KEY 1" and "KEY(" match KEY, "KEY1" does not.
        if (IsAlnum(line_[pos_ + n])) return false;
        pos_ += n;
        return true;
    }

    bool Punct(char c) {
        if (!SkipSpace() || line_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // Decimal, &H hexadecimal, & or &O octal; unsigned 32 bits, taken modulo 2^32.
    bool Number(uint32_t& value) {
        if (!SkipSpace()) return false;
        unsigned base = 10;
        if (line_[pos_] == '&') {
            ++pos_;
            if (!SkipSpace()) return false;
            // A bare & means octal unless a letter follows: &17 gives 1 * 8 + 7 = 15, &H1F gives 1
            // * 16 + 15 = 31.
            base = 8;
            const char c = line_[pos_];
            if (c == 'H' || c == 'h') {
                base = 16;
                ++pos_;
            } else if (c == 'O' || c == 'o') {
                ++pos_;
            }
        }
        value = 0;
        size_t digits = 0;
        for (;; ++digits, ++pos_) {
            const char c = line_[pos_];
            unsigned d;
            if (c >= '0' && c <= '9') d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
            else break;
            // A digit too large for the base ends the number and stays unread, so &19 yields 1 and
            // leaves the 9 for the next token test.
            if (d >= base) break;
            value = value * base + d;
        }
        return digits > 0;
    }

    bool Byte(uint32_t max, uint32_t& value) { return Number(value) && value <= max; }

private:
    FILE* file_;
    char line_[256] = {};
    size_t pos_ = 0;
};

}  // namespace

bool KeyData::LoadKeyFile(const std::string& path, bool clearFirst) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    if (clearFirst) {
        // Clearing waits until the file is open, so a missing file leaves the earlier keys in
        // place.
        polynomialA = polynomialB = kNotSet;
        for (auto& key : keys) key.reset();
    }
    Lexer lex(file);
    bool ok = true;
    while (ok && lex.NextLine()) {
        if (lex.AtStatementEnd()) continue;
        // Assume failure until the statement is complete; each break below then leaves the loop
        // with false.
        ok = false;
        if (!lex.Keyword("DECLARE")) break;
        if (lex.Keyword("POLYNOMIALS")) {
            uint32_t a, b;
            if (!lex.Punct('=') || !lex.Number(a) || !lex.Punct(',') || !lex.Number(b)) break;
            if (!lex.AtStatementEnd()) break;
            polynomialA = a;
            polynomialB = b;
        } else if (lex.Keyword("KEY")) {
            // Length 0 stands for "none declared", which is why an explicit 0 is refused below.
            uint32_t number, length = 0, usage = 255, value;
            if (!lex.Byte(255, number)) break;
            if (lex.Punct('(')) {
                if (!lex.Byte(255, length) || length == 0) break;
                if (lex.Punct(',') && !lex.Byte(15, usage)) break;
                if (!lex.Punct(')')) break;
            }
            if (!lex.Punct('=')) break;
            std::vector<uint8_t> bytes;
            bool valuesOk = true;
            do {
                // The count is tested first, so a 256th value is refused and the size still fits
                // the record's one-byte length.
                valuesOk = bytes.size() < 255 && lex.Byte(255, value);
                if (valuesOk) bytes.push_back(uint8_t(value));
            } while (valuesOk && lex.Punct(','));
            if (!valuesOk || !lex.AtStatementEnd()) break;
            if (length != 0 && bytes.size() != length) break;
            std::unique_ptr<KeyRecord> record(new (std::nothrow) KeyRecord);
            if (!record) break;
            record->length = uint8_t(bytes.size());
            record->usage = uint8_t(usage);
            record->bytes = std::move(bytes);
            // A number declared twice keeps the later key; the old record is freed by the
            // assignment.
            keys[number] = std::move(record);
        } else {
            break;
        }
        ok = true;
    }
    std::fclose(file);
    return ok;
}

}  // namespace oldrunner
