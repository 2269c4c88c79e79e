/*
 * Turns the result code of loading a program file into a message for the user, and runs start-up
 * steps so that an exception ends in a message box. ReportProgramFileError looks up the text and
 * then either hands it to the caller's re-compile offer or shows it as a load error. AskRecompile
 * is a ready-made question with the same file and message parameters.
 */
#include "debugwindows/ProgramFiles.h"

#include "errors/Errors.h"
#include "guikit/UserPrompt.h"

namespace debugwindows {

// An empty text means success, which is what ReportProgramFileError tests for, so each failure
// needs a text; unknown codes get one with their number.
ProgramFileError ProgramFileErrorMessage(const QString& path, int code, const QString& programName) {
    switch (code) {
    case cardcomm::feFileOK: return {};
    case cardcomm::feFileNotFound: return {QStringLiteral("file not found. Please compile"), true, true};
    case cardcomm::feReadError: return {path + QStringLiteral(": file read error")};
    case cardcomm::feOutOfMemory: return {QStringLiteral("Insufficient memory")};
    case cardcomm::feUnknownVersion:
        return {path + QStringLiteral(": unknown version (software update required)")};
    case cardcomm::feObsoleteVersion:
        return {QStringLiteral("obsolete version (please re-compile)"), true, true};
    case cardcomm::feMachineType:
        // This text already begins with the path, so its last flag is false, unlike the other
        // re-compile cases. The arg call applies to the literal alone, before the path is joined
        // on, so a "%1" in a file name is not replaced.
        return {path + QStringLiteral(" is not a %1 image. Please re-compile").arg(programName), true, false};
    case cardcomm::feNotVQFile: return {path + QStringLiteral(" is not a Velmora Image File")};
    case cardcomm::feBadVQFile: return {path + QStringLiteral(": error in file")};
    case cardcomm::feUnknownLibrary: return {path + QStringLiteral(" contains an unrecognised library")};
    case cardcomm::feUnsupportedLibrary:
        return {path + QStringLiteral(": unsupported library version (software update required)")};
    case cardcomm::feLibraryDataMissing:
        return {path + QStringLiteral(": library data missing - use Velmora .DEF files to include libraries")};
    case cardcomm::feBadLibraryData: return {path + QStringLiteral(": bad library data")};
    case cardcomm::feSourceNotFound: return {path + QStringLiteral(": source file not found")};
    case cardcomm::feOutOfDate: return {QStringLiteral("source has changed. Please re-compile"), true, true};
    default: return {path + QStringLiteral(": error %1 loading file").arg(code)};
    }
}

QMessageBox::StandardButton AskRecompile(QWidget* parent, const QString& programName, const QString& file,
                                         const QString& message) {
    const QString text = file.isEmpty() ? message : file + QStringLiteral(": ") + message;
    return guikit::Prompt().Message(guikit::PromptKind::warning, parent, programName, text,
                                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
}

// True means that a re-compile was offered and the answer was not Cancel. False covers success, a
// refused offer and an error that was only shown, so it can't be read as "loaded".
bool ReportProgramFileError(
    QWidget* parent, const QString& programName, const QString& path, int code,
    const std::function<QMessageBox::StandardButton(const QString& file, const QString& message)>& offerRecompile) {
    const ProgramFileError message = ProgramFileErrorMessage(path, code, programName);
    if (message.text.isEmpty()) return false;
    if (message.offerRecompile)
        return offerRecompile(message.withPath ? path : QString(), message.text) != QMessageBox::Cancel;
    guikit::Prompt().Message(guikit::PromptKind::critical, parent, QStringLiteral("Program Load Error"), message.text);
    return false;
}

// The steps before the exception stay done, as nothing is rolled back here. showWindow is called
// only after a failure, to supply the parent of the message box.
bool RunStartUpSteps(const std::function<void()>& steps, const std::function<QWidget*()>& showWindow) {
    QString text;
    try {
        steps();
        return true;
    } catch (const cardcomm::FatalError& e) {
        text = QString::fromLatin1(e.text);
    } catch (...) {
        text = QStringLiteral("Unexpected exception");
    }
    // This runs outside the try block, so an exception from showWindow or the prompt reaches the
    // caller.
    QWidget* window = showWindow();
    guikit::Prompt().Message(guikit::PromptKind::critical, window, QStringLiteral("Fatal Error"), text);
    return false;
}

}  // namespace debugwindows
