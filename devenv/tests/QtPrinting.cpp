/*
 * Lets GoogleTest print Qt texts in quotes; a list of a and b gives ["a" "b" ].
 */
#include "devenv/tests/QtPrinting.h"

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[';
    for (const QString& text : texts) *out << '"' << text.toStdString() << "\" ";
    *out << ']';
}
