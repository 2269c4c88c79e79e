/*
 * Builds command lines for the card compiler, runs it as a child process and interprets what it
 * leaves behind. Compile and ListSourceFiles of the projects choose the application settings, turn
 * them into arguments and pass them to RunCompiler, which waits within time limits and returns
 * output and exit code. The up-to-date check runs nothing: it compares the options and source
 * times recorded in the debug file with the present settings. An option added to the command line
 * therefore usually needs a counterpart in DebugFileMatches. The program and limits are
 * process-wide and guarded by a mutex.
 */
#include "projects/CompilerRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <mutex>

#include "machine/DebugFileReader.h"
#include "machine/ImageFileReader.h"
#include "platform/FileTime.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/ProjectMessages.h"
#include "projects/StringConversions.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"

namespace projects {

namespace {

std::mutex settingsMutex;
// Returns a reference to the shared settings, so the caller must hold settingsMutex for as long as
// it uses it.
CompilerRunSettings& RunSettings() {
    static CompilerRunSettings settings;
    return settings;
}

// Written out instead of using isspace, which depends on the locale and is undefined for negative
// char values.
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// At `at`: the letter, ":", one or more digits (the number to `value`), then white space.
bool ParseField(QByteArrayView text, qsizetype& at, char letter, int& value) {
    // Asks for at least one character after the colon, so the digit test below stays inside the
    // text: "E:" alone is refused.
    if (at + 2 >= text.size() || text[at] != letter || text[at + 1] != ':') return false;
    at += 2;
    if (text[at] < '0' || text[at] > '9') return false;
    // 64 bits leave room for one digit too many before the range test, so 2147483648 is detected
    // instead of overflowing.
    int64_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // A number too long for an int is not a summary.
        number = number * 10 + (text[at] - '0');
        if (number > INT32_MAX) return false;
        ++at;
    }
    value = int(number);
    while (at < text.size() && IsWhiteSpace(text[at])) ++at;
    return true;
}

// The whole text must be used up; trailing white space is skipped by ParseField, other text makes
// the line fail. The first value may already be written when the second field fails, so callers
// should use the values only on true.
bool ParseTwoFields(QByteArrayView text, char first, int& firstValue, char second, int& secondValue) {
    qsizetype at = 0;
    return ParseField(text, at, first, firstValue) && ParseField(text, at, second, secondValue) &&
           at == text.size();
}

// Every option is a list element of its own and reaches the process as one argument, so paths with
// blanks need no quotes. The map delivers the constants sorted by name.
void AddCommonArguments(QStringList& arguments, const ApplicationSettings& settings) {
    for (const QString& path : settings.IncludePaths()) arguments << QStringLiteral("-I") + path;
    const QMap<QString, QString> constants = settings.Constants();
    for (auto constant = constants.cbegin(); constant != constants.cend(); ++constant)
        arguments << QStringLiteral("-D") + ConstantArgument(constant.key(), constant.value());
}

// -OD is passed regardless of the settings; the others follow their switches. DebugFileMatches
// likewise insists on flag bit 0 and compares the rest.
void AddOutputArguments(QStringList& arguments, const ApplicationSettings& settings) {
    arguments << QStringLiteral("-OD");
    if (settings.ImageFile()) arguments << QStringLiteral("-OI");
    if (settings.ListingFile()) arguments << QStringLiteral("-OL");
    if (settings.MapFile()) arguments << QStringLiteral("-OM");
}

// The compile run that both kinds of project share: the messages of codes 2 to 4 and the
// out values of codes 0 and 1.
int CompileWith(const BaseProject& project, const ApplicationSettings* settings, const QStringList& arguments,
                QObject* parent, QByteArray& standardOutput, QByteArray& standardError, int& exitCode) {
    const QString title = QStringLiteral("Compiling %1");
    // The project's file name stands in the title here, as there is no source name to show.
    // Compile relies on this check when it passes an empty argument list.
    if (!settings || !settings->HasSourceFile()) {
        ShowProjectMessage(ProjectMessageKind::warning, parent, title.arg(project.ProjectFileInfo().fileName()),
                           QStringLiteral("No source file specified"));
        return 2;
    }
    const QFileInfo source = settings->SourceFile();
    // The compiler's working folder is that of the source file.
    const CompilerRun run = RunCompiler(arguments, source.absolutePath());
    if (run.status == CompilerRun::notStarted) {
        ShowProjectMessage(ProjectMessageKind::critical, parent, title.arg(source.fileName()),
                           QStringLiteral("Unable to start compiler"));
        return 3;
    }
    if (run.status == CompilerRun::notFinished) {
        ShowProjectMessage(ProjectMessageKind::critical, parent, title.arg(source.fileName()),
                           QStringLiteral("Compiler unresponsive"));
        return 4;
    }
    standardOutput = run.standardOutput;
    standardError = run.standardError;
    exitCode = run.exitCode;
    // A failed compilation still hands its output over, so the caller can show the compiler's
    // messages. Only a normal exit with code 0 counts as success.
    return run.exitCode == 0 && !run.crashed ? 0 : 1;
}

// Neither status nor exit code is examined. A run that fails to start or is stopped at the limit
// carries no output and so yields an empty list, just like missing settings or a missing source
// file.
QStringList ListWith(const ApplicationSettings* settings, const QString& compilerOption) {
    if (!settings || !settings->HasSourceFile()) return {};
    const CompilerRun run =
        RunCompiler(SourceListArguments(compilerOption, *settings), settings->SourceFile().absolutePath());
    return SplitOutputLines(run.standardOutput);
}

// Whether the recorded source file is there with its recorded time: first beside the debug
// file, then under its stored name.
bool SourceUnchanged(const QDir& basePath, const std::u16string& storedName, uint64_t recordedTime) {
    const QString name = QString::fromStdU16String(storedName);
    // The first candidate whose time can be read decides. If the copy beside the debug file has
    // another time, the answer is false even when the file under the stored name would match.
    for (const QString& candidate : {basePath.filePath(QFileInfo(name).fileName()), name}) {
        const std::optional<uint64_t> time = platform::FileLastWriteTime(candidate.toStdString());
        if (time) return *time == recordedTime;
    }
    return false;
}

}  // namespace

// Returns a copy, so callers work on a stable set of values without holding the mutex.
CompilerRunSettings GetCompilerRunSettings() {
    const std::lock_guard lock(settingsMutex);
    return RunSettings();
}

// Exchanges old and new under one lock and returns the old settings, so that a caller can put them
// back later.
CompilerRunSettings SetCompilerRunSettings(const CompilerRunSettings& settings) {
    const std::lock_guard lock(settingsMutex);
    CompilerRunSettings previous = RunSettings();
    RunSettings() = settings;
    return previous;
}

// A configured program wins over the one in the install folder. Looking up that folder may throw,
// which RunCompiler catches. Must not be called with settingsMutex held, because it locks it
// itself.
QString CompilerProgram() {
    const QString program = GetCompilerRunSettings().program;
    if (!program.isEmpty()) return program;
    return SvDevEnvironment::InstallDir().absoluteFilePath(QStringLiteral("drevlin"));
}

// Starts the compiler and waits in two stages, first for the start, then for the end, each with
// its own limit. Results are filled in only for a process that ended by itself; a crash still
// counts as finished, with the crashed flag set.
CompilerRun RunCompiler(const QStringList& arguments, const QString& workingFolder) {
    const CompilerRunSettings limits = GetCompilerRunSettings();
    CompilerRun run;
    QString program;
    try {
        program = CompilerProgram();
    } catch (...) {
        return run;  // no install folder: the compiler cannot start
    }

    // Declared before the process, so that whatever the process emits while it is destroyed
    // still finds them.
    bool started = false, failed = false, ended = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The deadline ends the loop through the same quit as the process signals; the wait tells them
    // apart by the flags and by whether the timer is still active.
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QProcess process;
    QObject::connect(&process, &QProcess::started, &loop, [&] {
        started = true;
        loop.quit();
    });
    // Only a failed start gives up the wait. Other errors merely wake the loop, which then checks
    // its conditions again; a crash is followed by the finished signal.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) failed = true;
        loop.quit();
    });
    QObject::connect(&process, &QProcess::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    process.setWorkingDirectory(workingFolder);
    process.start(program, arguments, QIODevice::ReadWrite);
    // Nothing is sent to the compiler. Closing its input makes it see end of file instead of
    // waiting for text.
    process.closeWriteChannel();

    // A thread with an event loop keeps processing its events (no user input) while it waits;
    // without an application object the waits block.
    const bool useLoop = QCoreApplication::instance() != nullptr;
    // `done` is a reference, so the wait sees the flag change when a signal handler sets it. A
    // copy would stay false and each wait would last until its deadline.
    const auto waitFor = [&](int timeoutMs, const bool& done, bool (QProcess::*blockingWait)(int)) {
        if (!useLoop) {
            (process.*blockingWait)(timeoutMs);
            return;
        }
        // The loop is entered again after a quit that did not settle this wait. If the flag is
        // already set, it is not entered at all, so a signal that came early is not missed.
        deadline.start(timeoutMs);
        while (!done && !failed && deadline.isActive()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        deadline.stop();
    };

    if (process.state() != QProcess::Running) waitFor(limits.startTimeoutMs, started, &QProcess::waitForStarted);
    // Both tests are needed: a very short run may have started and ended by now, and then it is no
    // longer running although `started` is set.
    if (!started && process.state() != QProcess::Running) return run;  // did not start
    waitFor(limits.finishTimeoutMs, ended, &QProcess::waitForFinished);
    if (process.state() != QProcess::NotRunning) {
        // The time limit has passed. The process is killed and given up to 5 seconds to disappear,
        // and its partial output is dropped.
        process.kill();
        process.waitForFinished(5000);
        run.status = CompilerRun::notFinished;
        return run;
    }
    run.status = CompilerRun::finished;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    // QProcess has a meaningful exit code only after a normal exit, so a crash is given -1, which
    // also cannot be mistaken for success.
    run.exitCode = run.crashed ? -1 : process.exitCode();
    return run;
}

// MAX with "10" gives "MAX=10", DEBUG with an empty value just "DEBUG". DebugFileMatches builds
// its list with this function too, so a change of format would make existing debug files look out
// of date.
QString ConstantArgument(const QString& name, const QString& value) {
    return value.isEmpty() ? name : name + u'=' + value;
}

// Without a target the compiler gets no configuration option and the command line is built all the
// same. The settings must have a source file, which Compile checks beforehand.
QStringList CardCompileArguments(const CardProject& project, const ApplicationSettings& settings, bool debug) {
    QStringList arguments{debug ? QStringLiteral("-FD") : QStringLiteral("-FI"), QStringLiteral("-X")};
    if (const SelvandorConfig* target = project.Target()) arguments << target->CompilerOption();
    arguments << settings.SourceFile().filePath();
    AddCommonArguments(arguments, settings);
    AddOutputArguments(arguments, settings);
    if (settings.AppFile() && settings.AppFileApplies()) arguments << QStringLiteral("-OA");
    // A negative size means that no option is passed; zero is a real value and gives "-S0".
    if (settings.StackSize() >= 0) arguments << QStringLiteral("-S%1").arg(settings.StackSize());
    if (settings.HeapSizeApplies() && settings.HeapSize() >= 0)
        arguments << QStringLiteral("-H%1").arg(settings.HeapSize());
    return arguments;
}

// Differs from the card version in having no target option, heap size or application file, and in
// passing -E when an executable file is wanted.
QStringList TerminalCompileArguments(const ApplicationSettings& settings, bool debug) {
    QStringList arguments{debug ? QStringLiteral("-FD") : QStringLiteral("-FI"), QStringLiteral("-X"),
                          settings.SourceFile().filePath()};
    AddCommonArguments(arguments, settings);
    AddOutputArguments(arguments, settings);
    if (settings.ExeFile()) arguments << QStringLiteral("-E");
    if (settings.StackSize() >= 0) arguments << QStringLiteral("-S%1").arg(settings.StackSize());
    return arguments;
}

QStringList SourceListArguments(const QString& compilerOption, const ApplicationSettings& settings) {
    QStringList arguments{QStringLiteral("-FF")};
    // Tests for null, not empty: terminal projects pass QString() to leave the option out, whereas
    // an empty string that is not null would become an empty argument.
    if (!compilerOption.isNull()) arguments << compilerOption;
    arguments << settings.SourceFile().filePath();
    AddCommonArguments(arguments, settings);
    return arguments;
}

// "E:120 S:2048" gives used 120 and size 2048. The fields must come in this order and nothing may
// stand before them.
bool ParseEepromUsageLine(QByteArrayView text, int& used, int& size) {
    return ParseTwoFields(text, 'E', used, 'S', size);
}

// "C:4096 D:512" gives code size 4096 and data size 512.
bool ParseTerminalUsageLine(QByteArrayView text, int& codeSize, int& dataSize) {
    return ParseTwoFields(text, 'C', codeSize, 'D', dataSize);
}

// Checks the end itself because there is a single field: "A:300" and a line break gives 300, while
// "A:300 B:1" is refused.
bool ParseApplicationUsageLine(QByteArrayView text, int& bytes) {
    qsizetype at = 0;
    return ParseField(text, at, 'A', bytes) && at == text.size();
}

// A run of line breaks of either kind counts as one separator, so blank lines vanish:
// "a\r\n\r\nb\n" gives "a" and "b".
QStringList SplitOutputLines(QByteArrayView bytes) {
    QStringList lines;
    qsizetype at = 0;
    while (at < bytes.size()) {
        while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) ++at;
        const qsizetype start = at;
        while (at < bytes.size() && bytes[at] != '\r' && bytes[at] != '\n') ++at;
        // Reached when only line breaks were left; without it the text's final break would add an
        // empty entry.
        if (at == start) break;
        QByteArrayView line = bytes.sliced(start, at - start);
        // A line is cut at its first NUL, so whatever follows the NUL does not get into the name.
        const qsizetype nul = line.indexOf('\0');
        if (nul >= 0) line = line.first(nul);
        lines << QString::fromLocal8Bit(line);
    }
    return lines;
}

// Compares cheap facts first and reads the file times last. Any difference gives false, and so
// does any exception, for instance from a debug file that is missing or cannot be read. Pass a
// null card for a terminal program; the checks of card version, heap size and card state are then
// skipped.
bool DebugFileMatches(const ApplicationSettings& settings, const CardProject* card) {
    try {
        const QString path = settings.DebugFile();
        machine::ImageFileReader image;
        image.Open(path.toStdString(), true);
        image.Close();
        // The debug information is read from the image path the reader reports, or from the debug
        // file itself if it reports none.
        const machine::DebugFile debug = machine::DebugFile::Read(image.imagePath.empty() ? path.toStdString()
                                                                                          : image.imagePath);
        if (card) {
            if (!card->IsPluvane()) {
                // The version text stored in the image is preferred. Without one it is composed
                // from the numbers, type 7 and version 4 giving "VQ7.4", and compared with the
                // target's short name.
                const QByteArray version =
                    image.vmtpText ? QByteArray(image.vmtpText.get())
                                   : QStringLiteral("VQ%1.%2").arg(image.vmType).arg(image.vmVersion).toLatin1();
                if (version != card->TargetShortName().toLocal8Bit()) return false;
            } else if (image.vmType != 6 || image.vmVersion != 0) {
                return false;
            }
        }
        if (!debug.optionsPresent) return false;
        const machine::DebugFile::Options& options = debug.options;
        // The shift binds tighter than &, so this tests bit n. With flags 5, bits 0 and 2 are set:
        // the settings must then ask for a listing but for no image, map, application or
        // executable file.
        const auto bit = [&](int n) { return (options.outputFlags >> n & 1) != 0; };
        if (!bit(0)) return false;
        if (bit(1) != settings.ImageFile() || bit(2) != settings.ListingFile() || bit(3) != settings.MapFile() ||
            bit(4) != settings.AppFile() || bit(5) != settings.ExeFile())
            return false;
        if (card) {
            // The heap size matters for a Pluvane card and the card state for an ordinary one; the
            // other value is not compared.
            if (card->IsPluvane() ? int32_t(options.heapSize) != settings.HeapSize()
                                  : int(options.cardState) != card->CardState())
                return false;
        }
        // Compared as signed numbers, because a negative setting stands for a size that was not
        // given.
        if (int32_t(options.stackSize) != settings.StackSize()) return false;

        if (!SameStringList(settings.IncludePaths(), QString::fromStdU16String(options.includePaths), true,
                            Qt::CaseInsensitive))
            return false;

        // Rebuilt in the form used on the command line, so that they can be compared with the
        // recorded definitions. Case matters here, unlike in the include paths.
        QStringList constants;
        const QMap<QString, QString> defined = settings.Constants();
        for (auto constant = defined.cbegin(); constant != defined.cend(); ++constant)
            constants << ConstantArgument(constant.key(), constant.value());
        if (!SameStringList(constants, QString::fromLatin1(options.definitions), false, Qt::CaseSensitive))
            return false;

        // The folder comes from the configured debug file path, not from the image path found
        // above.
        const QDir basePath = QFileInfo(path).absoluteDir();
        for (const machine::DebugFile::File& file : debug.files)
            if (!SourceUnchanged(basePath, file.name, file.time)) return false;
        return true;
    } catch (...) {
        return false;
    }
}

// ---- The projects' runs ----------------------------------------------------------------------

int CardProject::Compile(ApplicationSettings* settings, QObject* parent, bool debug, QByteArray& standardOutput,
                         QByteArray& standardError, int& exitCode) {
    // Null stands for the first application. A project without applications still leaves it null,
    // and CompileWith then shows the missing source warning and returns 2.
    if (!settings) settings = Application(0);
    const QStringList arguments =
        settings && settings->HasSourceFile() ? CardCompileArguments(*this, *settings, debug) : QStringList();
    return CompileWith(*this, settings, arguments, parent, standardOutput, standardError, exitCode);
}

QStringList CardProject::ListSourceFiles(ApplicationSettings* settings) {
    if (!settings) settings = Application(0);
    const SelvandorConfig* target = Target();
    // Stricter than Compile: without a target no compiler is started and the list is empty.
    if (!target) return {};
    return ListWith(settings, target->CompilerOption());
}

bool CardProject::IsUpToDate(ApplicationSettings* settings) {
    if (!settings) settings = Application(0);
    // Without any application there is nothing to match, so the answer is false.
    return settings && DebugFileMatches(*settings, this);
}

int TerminalProject::Compile(ApplicationSettings* settings, QObject* parent, bool debug,
                             QByteArray& standardOutput, QByteArray& standardError, int& exitCode) {
    if (!settings) settings = Application();
    const QStringList arguments =
        settings && settings->HasSourceFile() ? TerminalCompileArguments(*settings, debug) : QStringList();
    return CompileWith(*this, settings, arguments, parent, standardOutput, standardError, exitCode);
}

QStringList TerminalProject::ListProgramSourceFiles(ApplicationSettings* settings) {
    if (!settings) settings = Application();
    // The null option keeps a configuration option off the command line.
    return ListWith(settings, QString());
}

bool TerminalProject::IsUpToDate(ApplicationSettings* settings) {
    if (!settings) settings = Application();
    // The null card turns off the comparisons that apply to cards alone.
    return settings && DebugFileMatches(*settings, nullptr);
}

}  // namespace projects
