// "Save to File" of the text views that can be saved (the I/O window, the compiler output).
#pragma once

#include <QString>

class QWidget;

namespace debugwindows {

// Asks for a file (title "Save to File", the last folder used, text files) and writes the plain
// text into it as 8-bit characters, through a temporary file that replaces the old one only when
// complete. Failures are reported in a critical box of the same title.
void SaveTextToFile(QWidget* parent, const QString& text);

}  // namespace debugwindows
