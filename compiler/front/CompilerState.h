// The settings of a compilation: what the command line sets, what the directives change, and the
// output mode of the calling program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compiler {

// Output files, in the order of the -O option table.
enum OutputKind : int {
    outExecutable,
    outLoadSequence,
    outImage,
    outApplication,
    outList,
    outMap,
    outDebug,
    outError,
    outCallTree,
    outCommandList,
    outCount
};

// How the messages and statistics are written, by the calling program (-FC, -FD, -FI, -FF).
enum OutputMode : int {
    outputConsole = 0,     // banner and sentences
    outputShort = 1,       // short statistics lines only
    outputSentences = 2,   // sentences without the banner
    outputFileList = 3,    // the names of the source files only
};

// The state a card program is loaded in (-S, #State).
enum CardState : int {
    stateLoad = 1,
    statePers = 2,
    stateTest = 3,
    stateRun = 4,
    stateNotGiven = 5,
};

inline constexpr int32_t kOptionBaseExplicit = 32767;

struct CompilerOptions {
    std::string inputFileName;
    std::string configFileName;
    OutputMode outputMode = outputConsole;
    std::string outputNames[outCount];
    bool outputRequested[outCount] = {};
    bool anyOutputRequested = false;
    std::string optionTextP;
    std::vector<std::string> includeFolders;
    std::string includeText;     // the -I folders joined by ";"
    std::string definitionText;  // the -D texts joined by ";"
    int32_t stackSize = -1;
    int32_t heapSize = -1;
    bool heapRequested = false;
    CardState cardState = stateNotGiven;
    uint8_t serialNumber[8] = {};
    bool serialNumberGiven = false;
    bool deleteOutputs = false;
    bool versionFlag = false;
    bool silent = false;
    bool commandLineFlag = false;
    bool lineRecordsWanted = false;
    // Copies for the debug file.
    CardState debugCardState = stateTest;
    int32_t debugStackSize = -1;
    int32_t debugHeapSize = -1;

    // Values that directives and pragmas set.
    int filesCount = 2;
    // The lower bound of an array dimension given alone; kOptionBaseExplicit: every lower bound
    // must be written.
    int32_t optionBase = 0;
    int libDataNesting = 0;
    int absWorkaround = 0;       // 0 by card version, 1 always, 2 never
    int defaultLongCommand = 2;  // 2 enable, 1 disable
    int screenWidth = 0;
    int screenHeight = 0;
    int uidSetting = 0;
    bool noLibraryCheck = false;
    int32_t blockWaitingTime = -1;
    bool longStrings = false;
    uint16_t enabledEncryption = 0;
};

}  // namespace compiler
