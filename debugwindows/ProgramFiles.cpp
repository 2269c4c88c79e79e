#include "debugwindows/ProgramFiles.h"

#include "errors/Errors.h"

namespace debugwindows {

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

}  // namespace debugwindows
