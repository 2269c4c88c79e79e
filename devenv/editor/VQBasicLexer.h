// Syntax colouring of VQ-Basic sources for the editor. The keywords are the compiler's own
// (compiler::KeywordSpellings), compared without case as the compiler does; a keyword with a
// type character ("Chr$", "Val&") is one word. A line's colouring never depends on the lines
// before it: strings and comments end with their line.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <Qsci/qscilexercustom.h>

#include <vector>

namespace caldrith {

class VQBasicLexer : public QsciLexerCustom {
public:
    enum Style {
        styleDefault = 0,
        styleComment = 1,  // ' to the end of the line, and Rem statements
        styleKeyword = 2,
        styleString = 3,   // "..." (a line's end closes an open string)
        styleNumber = 4,   // decimal, &H hexadecimal, &O octal and &B binary numbers
        styleDirective = 5,  // #If, #Include, ... lines
        styleCount = 6
    };

    explicit VQBasicLexer(QObject* parent = nullptr);

    const char* language() const override { return "VQ-Basic"; }
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    void styleText(int start, int end) override;

    // The styles of one line's bytes (UTF-8), one per byte: the colouring without an editor.
    static std::vector<int> StyleLine(const QByteArray& line);
    static bool IsKeyword(const QByteArray& word);
};

}  // namespace caldrith
