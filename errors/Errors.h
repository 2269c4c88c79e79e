// The error vocabulary of the kit: status words, file-error codes, P-code error codes and
// execution states, the four exception types thrown by value, and the functions that name them.
#pragma once

#include <cstdint>

namespace cardcomm {

// ---- Status words (SW1SW2, carried in a 32-bit int) ------------------------------------------
// Values 0x6781..0x67FF are the kit's own transport, reader and run-time errors; every other
// value is a card answer that is passed on as the card returned it.
enum StatusWord : int {
    // Card memory
    swEepromWriteError = 0x6581,
    swBadEepromHeap = 0x6582,
    swBadFileChain = 0x6583,
    // Keys
    swKeyNotFound = 0x6611,
    swPolyNotFound = 0x6612,
    swKeyTooShort = 0x6613,
    swKeyDisabled = 0x6614,
    swUnknownAlgorithm = 0x6615,
    // Encryption
    swAlreadyEncrypting = 0x66C0,
    swNotEncrypting = 0x66C1,
    swBadCommandCRC = 0x66C2,
    swDesCheckError = 0x66C3,
    swCoprocessorError = 0x66C4,
    swAesCheckError = 0x66C5,
    swBadSignature = 0x66C6,
    swBadAuthenticate = 0x66C7,
    // Lengths
    swLcLeError = 0x6700,
    // Kit errors
    swCommandTooLong = 0x6781,
    swResponseTooLong = 0x6782,
    swNoCardReader = 0x6790,
    swCardReaderError = 0x6791,
    swNoCardInReader = 0x6792,
    swCardPulled = 0x6793,
    swT1Error = 0x6794,
    swCardError = 0x6795,
    swCardNotReset = 0x6796,
    swKeyNotLoaded = 0x6797,
    swPolyNotLoaded = 0x6798,
    swBadResponseCRC = 0x6799,
    swCardTimedOut = 0x679A,
    swTermOutOfMemory = 0x679B,
    swBadDesResponse = 0x679C,
    swInvalidComPort = 0x679D,
    swNoPcscDriver = 0x679F,
    swPcscReaderBusy = 0x67A0,
    swPcscError = 0x67A1,
    swComPortBusy = 0x67A2,
    swBadATR = 0x67A3,
    swT0Error = 0x67A4,
    swTlsAlert = 0x67A5,
    swTlsError = 0x67A6,
    swPTSError = 0x67A7,
    swDataOverrun = 0x67A8,
    swBadAesResponse = 0x67A9,
    swVQMDCardObsolete = 0x67AA,
    swVQMDTermObsolete = 0x67AB,
    swCommandTooShort = 0x67C0,
    swCommandFormat = 0x67C1,
    swResponseTooShort = 0x67C2,
    swUnexpectedResponse = 0x67C3,
    swInvalidSetState = 0x67C4,
    swTerminalProgramRunning = 0x67C5,
    swAppLoadFailure = 0x67C6,
    swNotImplemented = 0x67C7,  // a function that this build knows but does not provide yet
    swEepromWriteInterrupted = 0x67FF,
    // Card state
    swInvalidState = 0x6985,
    swCardUnconfigured = 0x6986,
    swNewStateError = 0x6987,
    swSMError = 0x6988,
    // Components of multi-application cards
    swBadComponentName = 0x69C0,
    swComponentNotFound = 0x69C1,
    swAccessDenied = 0x69C2,
    swComponentAlreadyExists = 0x69C3,
    swBadComponentChain = 0x69C4,
    swNameTooLong = 0x69C5,
    swOutOfMemory = 0x69C6,
    swInvalidACR = 0x69C7,
    swBadComponentType = 0x69C8,
    swKeyUsage = 0x69CD,
    swKeyAlgorithm = 0x69CE,
    swTooManyTempFlags = 0x69D0,
    swExecutableAcrDenied = 0x69D1,
    swApplicationNotFound = 0x69D2,
    swACRDepth = 0x69D3,
    swBadComponentAttr = 0x69D4,
    swBadComponentData = 0x69D5,
    swBadAppFile = 0x69D6,
    swLoadSequenceActive = 0x69D7,
    swLoadSequenceNotActive = 0x69D8,
    swLoadSequencePhase = 0x69D9,
    swBadEaxTag = 0x69DC,
    swSecureTransportActive = 0x69DD,
    swSecureTransportInactive = 0x69DE,
    swComponentReferenced = 0x69DF,
    swFileNotContiguous = 0x69E0,
    swAppFileOpen = 0x69E1,
    // Parameters and instructions
    swP1P2Error = 0x6A00,
    swOutsideEeprom = 0x6A02,
    swFunctionNotSupported = 0x6A81,
    swDataNotFound = 0x6A88,
    swINSNotFound = 0x6D00,
    swReservedINS = 0x6D80,
    swCLANotFound = 0x6E00,
    swReservedCLA = 0x6E80,
    swInternalError = 0x6F00,
    // Success
    swCommandOK = 0x9000,
};

// Families of status words that carry a value in their low bits.
constexpr int swRetriesRemainingBase = 0x63C0;  // + remaining tries (0..15)
constexpr int swPCodeErrorBase = 0x6400;        // + P-code error code
constexpr int swLaWarningBase = 0x6C00;         // + the Le the card wants
constexpr int swLeWarningBase = 0x6100;         // + response bytes still available

// ---- P-code error codes (kept in PCodeError; a card reports 0x6400 + code) -------------------
enum PCodeErrorCode : uint8_t {
    pcNoError = 0,
    pcStackOverflow = 1,
    pcDivideByZero = 2,
    pcNotImplemented = 3,
    pcBadRamHeap = 4,
    pcBadEepromHeap = 5,
    pcReturnWithoutGoSub = 6,
    pcBadSubscript = 7,
    pcBadBounds = 8,
    pcInvalidReal = 9,
    pcOverflow = 10,
    pcNegativeSqrt = 11,
    pcDimensionError = 12,
    pcBadStringCall = 13,
    pcOutOfMemory = 14,
    pcArrayNotDynamic = 15,
    pcArrayTooBig = 16,
    pcDeletedArray = 17,
    pcPCodeDisabled = 18,
    pcBadSystemCall = 19,
    pcBadKey = 20,
    pcBadLibraryCall = 21,
    pcStackUnderflow = 22,
    pcInvalidAddress = 23,
};

// ---- File-error codes (the codes of FileException) -------------------------------------------
enum FileErrorCode : int {
    feFileOK = 0,
    feInvalidDrive = 1,
    feBadFilename = 2,
    feBadFilenum = 3,
    feFileNotFound = 4,
    feFileNotOpen = 5,
    feOpenError = 6,
    feSeekError = 7,
    feReadError = 8,
    feWriteError = 9,
    feCloseError = 10,
    feInvalidMode = 11,
    feInvalidAccess = 12,
    feRenameError = 13,
    feAccessDenied = 14,
    feSharingViolation = 15,
    feFileAlreadyExists = 16,
    feNotDataFile = 17,
    feNotDirectory = 18,
    feDirNotEmpty = 19,
    feBadFileChain = 20,
    feFileOpen = 21,
    feNameTooLong = 22,
    feRecordTooLong = 23,
    feTooManyOpenFiles = 24,
    feTooManyCardFiles = 25,
    feCommsError = 26,
    feRemoteFile = 27,
    feNotRemoteFile = 28,
    feRecursiveRename = 29,
    feInvalidFromKeyboard = 30,
    feBadParameter = 31,
    feOutOfMemory = 32,
    feNoFileSystem = 33,
    feUnexpectedError = 34,
    feNotImplemented = 35,
    feTooManyCustomLocks = 36,
    feBadKeyFile = 37,
    feTempFileError = 100,
    feUnknownVersion = 101,
    feObsoleteVersion = 102,
    feMachineType = 103,
    feNotVQFile = 104,
    feBadVQFile = 105,
    feNotDebugFile = 106,
    feUnknownLibrary = 107,
    feUnsupportedLibrary = 108,
    feLibraryDataMissing = 109,
    feBadLibraryData = 110,
    feSectionNotFound = 111,
    feSourceNotFound = 112,
    feOutOfDate = 113,
    feCardType = 114,
};

// ---- Execution states (the codes of ExecutionException) --------------------------------------
enum ExecutionState : int {
    esContinue = 0,
    esStepped = 1,
    esCodeBreakpoint = 2,
    esDataBreakpoint = 3,
    esPCodeError = 4,
    esProgramExit = 5,
    esUserInterrupt = 6,
    esStackBreakpoint = 7,
    esInternalError = 8,
    esSleep = 9,
    esInvalidRead = 10,
    esInvalidWrite = 11,
    esInvalidPC = 12,
    esStackOverflow = 13,
    esBadOpcode = 14,
    esCCPError = 15,
    esSecurityViolation = 16,
    esMemoryCollision = 17,
    esInvalidSFR = 18,
    esNotImplemented = 19,
    esUncaughtException = 20,
};

// ---- Exceptions: thrown by value, caught by type, no bases and no virtual operations ---------

// Everything that has a status word: reader and transport errors, card errors, encryption errors.
struct CommsException {
    int32_t status;
    explicit CommsException(int32_t sw) : status(sw) {}
};

// A file-error code (FileErrorCode).
struct FileException {
    int32_t code;
    explicit FileException(int32_t fe) : code(fe) {}
};

// Stops a run of the P-code machine or a chip emulator; the state tells the catcher why.
struct ExecutionException {
    int32_t state;
    explicit ExecutionException(int32_t es) : state(es) {}
};

// A failure of secure messaging (the data-object wrapping of commands and responses). It
// passes through the reader's send path, so it belongs to the shared vocabulary.
struct SMException {
    int32_t code;
    explicit SMException(int32_t c) : code(c) {}
};

// The LibError value that a secure-messaging failure code gives a terminal program: codes 1 to
// 15 have their own values, every other code is the malformed-list value 0x5081.
uint16_t SMLibError(int32_t code);

// An unrecoverable error with a message of at most 127 characters.
struct FatalError {
    char text[128];
    // printf-style; the formatted message is cut to its first 127 characters.
    explicit FatalError(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Raises "*** Internal error at line %d in file %s ***" with the base name of the source file.
[[noreturn]] void ThrowInternalError(int line, const char* file);
#define VQ_INTERNAL_ERROR() ::cardcomm::ThrowInternalError(__LINE__, __FILE__)

// ---- Names ------------------------------------------------------------------------------------
// The formatted texts of these functions live in per-thread storage, valid until the same
// function's next call on the same thread; a caller that keeps a text copies it.

// The sw name of a status word, or one of its formatted families, or "0x%04X".
const char* StatusWordText(int sw);
// The pc name of a P-code error (only the low 8 bits count), or null for codes without a name.
const char* PCodeErrorName(unsigned code);
// The fe name of a file-error code, or "0x%04X".
const char* FileErrorName(unsigned code);
// The es name of an execution state, or "0x%04X" for states above 20.
const char* ExecutionStateName(unsigned state);

}  // namespace cardcomm
