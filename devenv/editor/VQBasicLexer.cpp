/*
 * Colours VQ-Basic source in a QScintilla view. The view asks styleText for a byte range; it
 * widens the range to whole lines, fetches their bytes, splits them at line feeds and passes each
 * line to StyleLine. StyleLine scans left to right and returns one style per byte, which styleText
 * hands back to the view as runs. The lines share just the keyword set, which is built on first
 * use.
 */
#include "devenv/editor/VQBasicLexer.h"

#include <algorithm>

#include <QColor>
#include <QFont>

#include <Qsci/qsciscintilla.h>

#include "compiler/front/Keywords.h"

namespace caldrith {

namespace {

// The set holds lower-case spellings, so a lookup must lower its word first, as IsKeyword does.
const QSet<QByteArray>& Keywords() {
    static const QSet<QByteArray> keywords = [] {
        QSet<QByteArray> set;
        for (const char* spelling : compiler::KeywordSpellings()) set.insert(QByteArray(spelling).toLower());
        return set;
    }();
    return keywords;
}

// ASCII only: the bytes of a multi-byte UTF-8 character are neither letters nor digits, so outside
// strings, comments and directives they keep the default style.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c); }
bool IsTypeChar(char c) { return c == '$' || c == '%' || c == '&' || c == '!' || c == '#'; }

// The base must be in upper case; any other base has no digits, which is how StyleLine rejects an
// '&' that starts no number.
bool IsDigitOfBase(char c, char base) {
    switch (base) {
        case 'H': return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        case 'O': return c >= '0' && c <= '7';
        case 'B': return c == '0' || c == '1';
        default: return false;
    }
}

}  // namespace

VQBasicLexer::VQBasicLexer(QObject* parent) : QsciLexerCustom(parent) {}

// QScintilla takes an empty description to mean that the style does not exist, so a new style
// needs its case here too.
QString VQBasicLexer::description(int style) const {
    switch (style) {
        case styleDefault: return QStringLiteral("Default");
        case styleComment: return QStringLiteral("Comment");
        case styleKeyword: return QStringLiteral("Keyword");
        case styleString: return QStringLiteral("String");
        case styleNumber: return QStringLiteral("Number");
        case styleDirective: return QStringLiteral("Directive");
        default: return {};
    }
}

QColor VQBasicLexer::defaultColor(int style) const {
    switch (style) {
        case styleComment: return QColor(0x00, 0x80, 0x00);
        case styleKeyword: return QColor(0x00, 0x00, 0xC0);
        case styleString: return QColor(0xA0, 0x20, 0x20);
        case styleNumber: return QColor(0x80, 0x40, 0x00);
        case styleDirective: return QColor(0x80, 0x00, 0x80);
        default: return QColor(0x00, 0x00, 0x00);
    }
}

QFont VQBasicLexer::defaultFont(int style) const {
    QFont font(QStringLiteral("DejaVu Sans Mono"), 10);
    if (style == styleKeyword) font.setBold(true);
    if (style == styleComment) font.setItalic(true);
    return font;
}

bool VQBasicLexer::IsKeyword(const QByteArray& word) { return Keywords().contains(word.toLower()); }

std::vector<int> VQBasicLexer::StyleLine(const QByteArray& line) {
    const qsizetype n = line.size();
    std::vector<int> styles(static_cast<size_t>(n), styleDefault);
    auto fill = [&](qsizetype from, qsizetype to, int style) {
        for (qsizetype i = from; i < to; ++i) styles[static_cast<size_t>(i)] = style;
    };
    qsizetype i = 0;
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Only a '#' that is the first non-blank starts a directive; later in a line it can be a type
    // character.
    if (i < n && line[i] == '#') {
        // A directive: the rest of the line, up to a comment.
        const qsizetype quote = line.indexOf('\'', i);
        const qsizetype end = quote < 0 ? n : quote;
        fill(i, end, styleDirective);
        if (quote >= 0) fill(quote, n, styleComment);
        return styles;
    }
    while (i < n) {
        const char c = line[i];
        if (c == '\'') {
            fill(i, n, styleComment);
            break;
        }
        if (c == '"') {
            // The closing quote is included. A doubled quote needs no case of its own: "a""b" is
            // coloured as two adjoining strings, bytes 0-2 and 3-5.
            qsizetype end = line.indexOf('"', i + 1);
            end = end < 0 ? n : end + 1;
            fill(i, end, styleString);
            i = end;
            continue;
        }
        if (IsLetter(c)) {
            qsizetype end = i + 1;
            while (end < n && IsWordChar(line[end])) ++end;
            // A type character belongs to the word when the keyword is spelt with it.
            if (end < n && IsTypeChar(line[end]) && IsKeyword(line.mid(i, end + 1 - i))) ++end;
            const QByteArray word = line.mid(i, end - i);
            if (IsKeyword(word)) {
                // Reached only for a whole word in the keyword set, so a longer name that begins
                // with Rem starts no comment.
                if (word.toLower() == "rem") {
                    fill(i, n, styleComment);
                    break;
                }
                fill(i, end, styleKeyword);
            }
            // Plain names are skipped whole as well, so the digit in x1 is not taken for a number.
            i = end;
            continue;
        }
        if (c == '&' && i + 1 < n) {
            // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: 'h' (0x68)
            // becomes 'H' (0x48).
            const char base = static_cast<char>(line[i + 1] & ~0x20);
            qsizetype end = i + 2;
            while (end < n && IsDigitOfBase(line[end], base)) ++end;
            // At least one digit is required, so the '&' in "a & b" stays default. For "&HFF&" end
            // goes from 2 to 4, then takes the closing '&' and becomes 5.
            if (end > i + 2) {
                if (end < n && (line[end] == '&' || line[end] == '%')) ++end;
                fill(i, end, styleNumber);
                i = end;
                continue;
            }
        }
        if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(line[i + 1]))) {
            qsizetype end = i;
            while (end < n && (IsDigit(line[end]) || line[end] == '.')) ++end;
            if (end < n && (line[end] == 'E' || line[end] == 'e')) {
                // The exponent counts only when a digit follows: in "1.5E-3" exp moves from 4 to 5
                // and end finishes at 6, while in "1E" the number ends before the E.
                qsizetype exp = end + 1;
                if (exp < n && (line[exp] == '+' || line[exp] == '-')) ++exp;
                if (exp < n && IsDigit(line[exp])) {
                    end = exp;
                    while (end < n && IsDigit(line[end])) ++end;
                }
            }
            if (end < n && IsTypeChar(line[end]) && line[end] != '$') ++end;
            fill(i, end, styleNumber);
            i = end;
            continue;
        }
        ++i;
    }
    return styles;
}

void VQBasicLexer::styleText(int start, int end) {
    QsciScintilla* view = editor();
    if (!view || end <= start) return;
    // Whole lines: from the start of the first line touched to the end of the last.
    const long firstLine = view->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, start);
    const long lastLine = view->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, end);
    const long from = view->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, firstLine);
    const long to = view->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, lastLine);
    const long length = view->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    // The line end position lies before the line break, so the requested end can be beyond it: for
    // "ab\r\n" with end 3, to is 2 and stop becomes 3.
    const long stop = std::min(std::max(to, static_cast<long>(end)), length);
    if (stop <= from) return;
    // The range and its terminating zero.
    QByteArray bytes(static_cast<qsizetype>(stop - from) + 1, '\0');
    view->SendScintilla(QsciScintilla::SCI_GETTEXTRANGE, static_cast<int>(from),
                        static_cast<int>(stop), bytes.data());
    // The zero is dropped so that the bytes styled below match the range exactly.
    bytes.chop(1);
    // Each setStyling call continues where the last one ended, so the runs and line breaks must
    // cover the bytes in order without a gap.
    startStyling(static_cast<int>(from));
    qsizetype lineStart = 0;
    // Equality is allowed because text ending in a line feed leaves an empty last piece, which
    // styles nothing and ends the loop.
    while (lineStart <= bytes.size()) {
        qsizetype lineEnd = bytes.indexOf('\n', lineStart);
        if (lineEnd < 0) lineEnd = bytes.size();
        qsizetype textEnd = lineEnd;
        if (textEnd > lineStart && bytes[textEnd - 1] == '\r') --textEnd;
        const std::vector<int> styles = StyleLine(bytes.mid(lineStart, textEnd - lineStart));
        // Runs of one style at a time.
        size_t k = 0;
        while (k < styles.size()) {
            size_t run = k + 1;
            while (run < styles.size() && styles[run] == styles[k]) ++run;
            setStyling(static_cast<int>(run - k), styles[k]);
            k = run;
        }
        // Counts the carriage return and line feed kept from StyleLine: "ab\r\n" has lineEnd 3 and
        // textEnd 2, giving 2.
        const qsizetype lineBreak = (lineEnd < bytes.size() ? lineEnd + 1 : lineEnd) - textEnd;
        if (lineBreak > 0) setStyling(static_cast<int>(lineBreak), styleDefault);
        if (lineEnd >= bytes.size()) break;
        lineStart = lineEnd + 1;
    }
}

}  // namespace caldrith
