// What both debuggers tell the user about a program file that could not be loaded.
#pragma once

#include <QString>

namespace debugwindows {

// The message of a program file that could not be loaded: its text, and whether a recompilation
// is offered (with the path as prefix when withPath); an empty text shows nothing. programName
// names the kind of program the file should hold ("Selvandor Program", "Terminal Program").
struct ProgramFileError {
    QString text;
    bool offerRecompile = false;
    bool withPath = false;
};
ProgramFileError ProgramFileErrorMessage(const QString& path, int code,
                                         const QString& programName = QStringLiteral("Selvandor Program"));

}  // namespace debugwindows
