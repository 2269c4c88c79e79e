// Running the compiler for a project: the command lines of the card and terminal compile runs and
// of the source-list run, the process run itself (never blocking the calling thread's events:
// the wait runs a local event loop when the thread has one), the parsers of the compiler's size
// summaries, the splitting of process output into lines and the up-to-date check of a compiled
// program against its debug file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace projects {

class ApplicationSettings;
class CardProject;
class TerminalProject;

// The compiler program and the two time limits of a run (start and end, 30000 ms each). An empty
// program means `drevlin` in the install folder. Process-wide; tests set their own.
struct CompilerRunSettings {
    QString program;
    int startTimeoutMs = 30000;
    int finishTimeoutMs = 30000;
};
CompilerRunSettings GetCompilerRunSettings();
// Returns the previous settings.
CompilerRunSettings SetCompilerRunSettings(const CompilerRunSettings& settings);
// The compiler program that runs use.
QString CompilerProgram();

// What a compiler run came to.
struct CompilerRun {
    enum Status { finished, notStarted, notFinished } status = notStarted;
    QByteArray standardOutput;
    QByteArray standardError;
    int exitCode = -1;
    bool crashed = false;  // ended by a signal: never counted as success
};
// Runs the compiler with the arguments in the folder and waits within the time limits; a compiler
// still running at the end limit is killed.
CompilerRun RunCompiler(const QStringList& arguments, const QString& workingFolder);

// The "-D" argument text of a constant: the name, or name=value when it has a value.
QString ConstantArgument(const QString& name, const QString& value);
// The arguments of a compile run and of a source-list run.
QStringList CardCompileArguments(const CardProject& project, const ApplicationSettings& settings, bool debug);
QStringList TerminalCompileArguments(const ApplicationSettings& settings, bool debug);
QStringList SourceListArguments(const QString& compilerOption, const ApplicationSettings& settings);

// "E:" used, white space, "S:" size, white space, end ("E:1234\nS:8192\n").
bool ParseEepromUsageLine(QByteArrayView text, int& used, int& size);
// "A:" bytes, white space, end.
bool ParseApplicationUsageLine(QByteArrayView text, int& bytes);
// "C:" code size, white space, "D:" data size, white space, end.
bool ParseTerminalUsageLine(QByteArrayView text, int& codeSize, int& dataSize);
// The lines between runs of CR and LF (no empty lines), each up to its first NUL byte.
QStringList SplitOutputLines(QByteArrayView bytes);

// The checks against the debug file that both kinds of project share; the card project adds its
// target checks. Never throws.
bool DebugFileMatches(const ApplicationSettings& settings, const CardProject* card);

}  // namespace projects
