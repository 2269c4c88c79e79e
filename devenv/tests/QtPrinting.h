// Readable failure messages for Qt texts (defined in QtPrinting.cpp).
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& texts, std::ostream* out);
