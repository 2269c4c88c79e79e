/*
 * Looks up compiler options by key and cuts the words shown to the user out of their help texts
 * with regular expressions. A key, extension or choice word that cannot be found throws
 * std::logic_error instead of yielding an empty text.
 */
#include "projectwidgets/OptionTexts.h"

#include "compiler/front/CompilerEntry.h"

#include <QRegularExpression>

#include <stdexcept>
#include <string>

namespace projectwidgets {

namespace {

const compiler::CompilerOptionInfo& Option(const char* key)
{
    const compiler::CompilerOptionInfo* option = compiler::FindCompilerOption(key);
    if (!option) throw std::logic_error(std::string("no compiler option \"") + key + "\"");
    return *option;
}

}  // namespace

QString OutputFileExtension(const char* key)
{
    const QString help = QString::fromUtf8(Option(key).help);
    // The capture leaves out the parentheses, so "(.MAP)" gives ".MAP"; the first such group in
    // the help wins.
    static const QRegularExpression extension(QStringLiteral("\\((\\.[A-Za-z0-9]+)\\)"));
    const QRegularExpressionMatch match = extension.match(help);
    if (!match.hasMatch())
        throw std::logic_error(std::string("compiler option \"") + key + "\" names no extension");
    return match.captured(1);
}

QString OutputFileLabel(const QString& words, const char* key)
{
    return words + QStringLiteral(" (") + OutputFileExtension(key) + QLatin1Char(')');
}

QStringList CardStateWords()
{
    const compiler::CompilerOptionInfo& option = Option("CardState");
    const QString help = QString::fromUtf8(option.help);
    QStringList words;
    for (const QString& letter : QString::fromUtf8(option.choices).split(QLatin1Char('|'))) {
        // For the letter L the pattern finds "[L]oad" and captures "oad"; joined and upper-cased
        // this gives "LOAD". Escaping keeps a choice that is a special character in patterns
        // literal.
        const QRegularExpression marked(QStringLiteral("\\[") +
                                        QRegularExpression::escape(letter) +
                                        QStringLiteral("\\]([A-Za-z]*)"));
        const QRegularExpressionMatch match = marked.match(help);
        if (!match.hasMatch())
            throw std::logic_error("the card state choice " + letter.toStdString() +
                                   " has no word in the option's help");
        words.append((letter + match.captured(1)).toUpper());
    }
    return words;
}

}  // namespace projectwidgets
