// halvery's start: the command line, the single instance and the forwarding of a second start's
// command line to the running environment.
//
//   halvery [-P PROJECT.vqp | -PPROJECT.vqp]... [FILE]...
//
// Exit codes: 0 after a run and after a second start has forwarded its arguments; 1 for an
// invalid command line and for a second start with nothing to forward.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace devenv {

struct HalveryCommandLine {
    QStringList projects;  // multi-project files of -P, in order
    QStringList files;     // files for the editor, in order
};

// Reads the arguments after the program's name. On an invalid command line: nothing, and
// *message is the text of the critical message box.
std::optional<HalveryCommandLine> ParseHalveryCommandLine(const QStringList& arguments, QString* message);

// The program: argc and argv as main has them; the exit code.
int RunHalvery(int argc, char** argv);

}  // namespace devenv
