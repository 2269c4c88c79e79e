// Compiler-wide settings: what the command line sets, what the directives change, and the output
// mode of the calling program. One compilation per process; ResetCompilerState starts afresh.
#pragma once

#include "compiler/front/Machine.h"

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

struct CompilerOptions {
    std::string inputFileName;
    std::string configFileName;
    int outputMode = 0;  // 0 -FC, 1 -FD, 2 -FI, 3 -FF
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
    int cardState = 5;  // 1 LOAD, 2 PERS, 3 TEST, 4 RUN, 5 not given
    uint8_t serialNumber[8] = {};
    bool serialNumberGiven = false;
    bool deleteOutputs = false;
    bool versionFlag = false;
    bool silent = false;
    bool commandLineFlag = false;
    bool lineRecordsWanted = false;
    // Copies for the debug file.
    int debugCardState = 3;
    int32_t debugStackSize = -1;
    int32_t debugHeapSize = -1;

    // Values that directives and pragmas set.
    int filesCount = 2;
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

extern CompilerOptions gOptions;

// The current machine description, selected by -C or a configuration file.
extern MachineDescription gMachine;

void ResetCompilerState();

}  // namespace compiler
