/*
 * Turns numeric error codes into names for messages, formats the text of FatalError and maps
 * secure-messaging codes to LibError values. Status words are sparse, so a binary search finds
 * them in a sorted table; the other name tables are indexed by the code itself. Codes without a
 * table entry get a formatted text from a thread-local buffer, except P-code errors, which give
 * null. Compile-time checks pin the table sizes and the sort order, so an enum and its table have
 * to be edited together.
 */
#include "errors/Errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace cardcomm {

namespace {

struct Named {
    int value;
    const char* name;
};

// Takes value and name from one identifier, so the two cannot drift apart.
#define SW(n) {n, #n}
// Sorted by value for the binary search in StatusWordText.
constexpr Named kStatusWords[] = {
    SW(swEepromWriteError), SW(swBadEepromHeap), SW(swBadFileChain),
    SW(swKeyNotFound), SW(swPolyNotFound), SW(swKeyTooShort), SW(swKeyDisabled),
    SW(swUnknownAlgorithm),
    SW(swAlreadyEncrypting), SW(swNotEncrypting), SW(swBadCommandCRC), SW(swDesCheckError),
    SW(swCoprocessorError), SW(swAesCheckError), SW(swBadSignature), SW(swBadAuthenticate),
    SW(swLcLeError),
    SW(swCommandTooLong), SW(swResponseTooLong), SW(swNoCardReader), SW(swCardReaderError),
    SW(swNoCardInReader), SW(swCardPulled), SW(swT1Error), SW(swCardError), SW(swCardNotReset),
    SW(swKeyNotLoaded), SW(swPolyNotLoaded), SW(swBadResponseCRC), SW(swCardTimedOut),
    SW(swTermOutOfMemory), SW(swBadDesResponse), SW(swInvalidComPort), SW(swNoPcscDriver),
    SW(swPcscReaderBusy), SW(swPcscError), SW(swComPortBusy), SW(swBadATR), SW(swT0Error),
    SW(swTlsAlert), SW(swTlsError), SW(swPTSError), SW(swDataOverrun), SW(swBadAesResponse),
    SW(swVQMDCardObsolete), SW(swVQMDTermObsolete), SW(swCommandTooShort), SW(swCommandFormat),
    SW(swResponseTooShort), SW(swUnexpectedResponse), SW(swInvalidSetState),
    SW(swTerminalProgramRunning), SW(swAppLoadFailure), SW(swNotImplemented), SW(swEepromWriteInterrupted),
    SW(swInvalidState), SW(swCardUnconfigured), SW(swNewStateError), SW(swSMError),
    SW(swBadComponentName), SW(swComponentNotFound), SW(swAccessDenied),
    SW(swComponentAlreadyExists), SW(swBadComponentChain), SW(swNameTooLong), SW(swOutOfMemory),
    SW(swInvalidACR), SW(swBadComponentType), SW(swKeyUsage), SW(swKeyAlgorithm),
    SW(swTooManyTempFlags), SW(swExecutableAcrDenied), SW(swApplicationNotFound), SW(swACRDepth),
    SW(swBadComponentAttr), SW(swBadComponentData), SW(swBadAppFile), SW(swLoadSequenceActive),
    SW(swLoadSequenceNotActive), SW(swLoadSequencePhase), SW(swBadEaxTag),
    SW(swSecureTransportActive), SW(swSecureTransportInactive), SW(swComponentReferenced),
    SW(swFileNotContiguous), SW(swAppFileOpen),
    SW(swP1P2Error), SW(swOutsideEeprom), SW(swFunctionNotSupported), SW(swDataNotFound),
    SW(swINSNotFound), SW(swReservedINS), SW(swCLANotFound), SW(swReservedCLA),
    SW(swInternalError),
    SW(swCommandOK),
};
#undef SW
// Catches a lost or extra entry. A new enumerator that is not added to the table still compiles,
// and its value then gets a family or hex text.
static_assert(std::size(kStatusWords) == 96);

// The comparison is strict, so two names with the same value fail as well as a wrong order.
constexpr bool SortedByValue() {
    for (size_t i = 1; i < std::size(kStatusWords); ++i)
        if (kStatusWords[i - 1].value >= kStatusWords[i].value) return false;
    return true;
}
static_assert(SortedByValue(), "status-word names must be sorted by value");

// The index is the code; the null at 0 keeps pcStackOverflow at 1 and means that pcNoError has no
// name.
constexpr const char* kPCodeErrors[] = {
    nullptr,
    "pcStackOverflow", "pcDivideByZero", "pcNotImplemented", "pcBadRamHeap", "pcBadEepromHeap",
    "pcReturnWithoutGoSub", "pcBadSubscript", "pcBadBounds", "pcInvalidReal", "pcOverflow",
    "pcNegativeSqrt", "pcDimensionError", "pcBadStringCall", "pcOutOfMemory",
    "pcArrayNotDynamic", "pcArrayTooBig", "pcDeletedArray", "pcPCodeDisabled",
    "pcBadSystemCall", "pcBadKey", "pcBadLibraryCall", "pcStackUnderflow", "pcInvalidAddress",
};
static_assert(std::size(kPCodeErrors) == 24);

// Codes 0 to 37 by index. A name inserted in the middle would shift every later one.
constexpr const char* kFileErrors[] = {
    "feFileOK", "feInvalidDrive", "feBadFilename", "feBadFilenum", "feFileNotFound",
    "feFileNotOpen", "feOpenError", "feSeekError", "feReadError", "feWriteError",
    "feCloseError", "feInvalidMode", "feInvalidAccess", "feRenameError", "feAccessDenied",
    "feSharingViolation", "feFileAlreadyExists", "feNotDataFile", "feNotDirectory",
    "feDirNotEmpty", "feBadFileChain", "feFileOpen", "feNameTooLong", "feRecordTooLong",
    "feTooManyOpenFiles", "feTooManyCardFiles", "feCommsError", "feRemoteFile",
    "feNotRemoteFile", "feRecursiveRename", "feInvalidFromKeyboard", "feBadParameter",
    "feOutOfMemory", "feNoFileSystem", "feUnexpectedError", "feNotImplemented",
    "feTooManyCustomLocks", "feBadKeyFile",
};
static_assert(std::size(kFileErrors) == 38);

// Codes from 100 up, stored from index 0: feCardType, 114, is entry 14.
constexpr const char* kImageFileErrors[] = {
    "feTempFileError", "feUnknownVersion", "feObsoleteVersion", "feMachineType", "feNotVQFile",
    "feBadVQFile", "feNotDebugFile", "feUnknownLibrary", "feUnsupportedLibrary",
    "feLibraryDataMissing", "feBadLibraryData", "feSectionNotFound", "feSourceNotFound",
    "feOutOfDate", "feCardType",
};
static_assert(std::size(kImageFileErrors) == 15);

// Index equals the ExecutionState value, 0 to 20.
constexpr const char* kExecutionStates[] = {
    "esContinue", "esStepped", "esCodeBreakpoint", "esDataBreakpoint", "esPCodeError",
    "esProgramExit", "esUserInterrupt", "esStackBreakpoint", "esInternalError", "esSleep",
    "esInvalidRead", "esInvalidWrite", "esInvalidPC", "esStackOverflow", "esBadOpcode",
    "esCCPError", "esSecurityViolation", "esMemoryCollision", "esInvalidSFR",
    "esNotImplemented", "esUncaughtException",
};
static_assert(std::size(kExecutionStates) == 21);

}  // namespace

// The text is formatted into the object itself, so a thrown copy does not depend on the arguments
// staying alive.
FatalError::FatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts safely at the buffer end and always terminates.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

void ThrowInternalError(int line, const char* file) {
    // Keeps what follows the last slash, so "errors/Errors.cpp" gives "Errors.cpp"; a path without
    // a slash is used whole.
    const char* base = std::strrchr(file, '/');
    throw FatalError("*** Internal error at line %d in file %s ***", line, base ? base + 1 : file);
}

// The table starts at code 1, hence the index code - 1: code 1 gives 0x5004 and code 14 gives
// 0x508C. Zero and negative codes fail the range test and get 0x5081.
uint16_t SMLibError(int32_t code) {
    static constexpr uint16_t kByCode[15] = {0x5004, 0x5005, 0x5006, 0x5082, 0x5083,
                                             0x5084, 0x5085, 0x5086, 0x5087, 0x5001,
                                             0x5002, 0x5008, 0x5003, 0x508C, 0x500B};
    return code >= 1 && code <= 15 ? kByCode[code - 1] : 0x5081;
}

const char* StatusWordText(int sw) {
    thread_local char text[64];
    size_t lo = 0, hi = std::size(kStatusWords);
    // Lower-bound search: it ends with lo at the first entry whose value is not below sw.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kStatusWords[mid].value < sw)
            lo = mid + 1;
        else
            hi = mid;
    }
    // For a value above the last entry lo equals the table size, so the bound is tested before the
    // entry is read.
    if (lo < std::size(kStatusWords) && kStatusWords[lo].value == sw) return kStatusWords[lo].name;

    // The low four bits are the count: 0x63C2 gives "swRetriesRemaining(2)".
    if ((sw & 0xFFF0) == swRetriesRemainingBase) {
        std::snprintf(text, sizeof text, "swRetriesRemaining(%d)", sw & 0x0F);
        return text;
    }
    // The remaining families carry their value in the whole low byte.
    const int family = sw >> 8;
    const int low = sw & 0xFF;
    switch (family) {
    case 0x64:
        // Only 1 to 23 have names; the test keeps a null from PCodeErrorName away from %s. 0x6407
        // gives "swPCodeError(pcBadSubscript)", 0x6420 gives "swPCodeError(&H20)".
        if (low >= 1 && low <= 23)
            std::snprintf(text, sizeof text, "swPCodeError(%s)", PCodeErrorName(low));
        else
            std::snprintf(text, sizeof text, "swPCodeError(&H%02X)", low);
        break;
    case 0x6C:
        // The byte is printed in hex without a prefix, here and for 0x61: 0x6C10 gives
        // "swLaWarning(10)", which means 16.
        std::snprintf(text, sizeof text, "swLaWarning(%02X)", low);
        break;
    case 0x61:
        std::snprintf(text, sizeof text, "swLeWarning(%02X)", low);
        break;
    default:
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(sw));
        break;
    }
    return text;
}

const char* PCodeErrorName(unsigned code) {
    // Dropping the high bits lets a caller pass a full status word: 0x6407 and 7 both give
    // "pcBadSubscript".
    code &= 0xFF;
    return code < std::size(kPCodeErrors) ? kPCodeErrors[code] : nullptr;
}

const char* FileErrorName(unsigned code) {
    // Twelve bytes hold the longest result, "0x" with eight hex digits and the terminator.
    thread_local char text[12];
    if (code < std::size(kFileErrors)) return kFileErrors[code];
    // The test for 100 comes first because code - 100 is unsigned and would wrap for smaller
    // codes. Codes 38 to 99 and those above 114 go on to the hex text.
    if (code >= 100 && code - 100 < std::size(kImageFileErrors)) return kImageFileErrors[code - 100];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

const char* ExecutionStateName(unsigned state) {
    thread_local char text[32];
    // A negative state arrives as a large unsigned number, so this one test also keeps it out of
    // the table.
    if (state < std::size(kExecutionStates)) return kExecutionStates[state];
    std::snprintf(text, sizeof text, "0x%04X", state);
    return text;
}

}  // namespace cardcomm
