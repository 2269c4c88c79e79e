// Texts of the settings pages taken from drevlin's option table (compiler::CompilerOptionTable),
// so that what a page offers and what the compiler takes never disagree. A key missing from the
// table is a programming error: std::logic_error.
#pragma once

#include <QString>
#include <QStringList>

namespace projectwidgets {

// The output file's extension as the table's help gives it in parentheses, e.g. ".MAP" for
// "MapFile".
QString OutputFileExtension(const char* key);
// The label of an output-file check box: the words, a space and the extension in parentheses,
// e.g. "Map File (.MAP)".
QString OutputFileLabel(const QString& words, const char* key);
// The card states of the "CardState" option in the table's order, each the word its help marks
// with the choice letter ("[L]oad" -> "LOAD"), in upper case.
QStringList CardStateWords();

}  // namespace projectwidgets
