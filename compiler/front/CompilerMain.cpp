#include "compiler/front/CompilerMain.h"

#include "compiler/front/BackEnd.h"
#include "compiler/front/CommandLine.h"
#include "compiler/front/CompilerState.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/OutputFiles.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/RunTime.h"
#include "machine/ArgumentList.h"
#include "compiler/front/SourceInput.h"

#include "cardcomm/Errors.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void PrintBanner()
{
    fputs("\nDrevlin VQ-Basic Compiler Version 7.23\n"
          "Copyright (c) Velmora. All rights reserved.\n\n",
          stdout);
    fflush(stdout);
}

void DefinePredefinedSymbols()
{
    const uint32_t type = gMachine.type;
    const int32_t minor = gMachine.version;
    switch (type) {
    case 0:
        DefineSymbol("TerminalProgram", 1);
        break;
    case 1:
        DefineSymbol("LumetSelvandor", 1);
        DefineSymbol("CardMajorVersion", 1);
        DefineSymbol("CardMinorVersion", minor);
        break;
    case 3:
        DefineSymbol("AmbrelSelvandor", 1);
        DefineSymbol("CardMajorVersion", 3);
        DefineSymbol("CardMinorVersion", minor);
        break;
    case 4:
    case 5:
    case 7:
        DefineSymbol("SorvikSelvandor", 1);
        DefineSymbol("CardMajorVersion", static_cast<int32_t>(type));
        DefineSymbol("CardMinorVersion", minor);
        break;
    case 6:
        DefineSymbol("PluvanSelvandor", 1);
        DefineSymbol("CardMajorVersion", 6);
        DefineSymbol("CardMinorVersion", minor);
        break;
    default:
        VQ_COMPILER_FAULT();
    }
}

int Percentage(int size, int total)
{
    return total == 0 ? 0 : (size * 100 + total / 2) / total;
}

int RunCompiler(int argumentCount, char** arguments)
{
    ResetCompilerState();
    ResetBackEnd();
    gCurrentCodeRegion = &MainCodeRegion();

    if (argumentCount > 1) {
        const char* first = arguments[1];
        if (first[0] == '-' && std::toupper(static_cast<unsigned char>(first[1])) == 'F') {
            switch (std::toupper(static_cast<unsigned char>(first[2]))) {
            case 'C': gOptions.outputMode = 0; break;
            case 'D': gOptions.outputMode = 1; break;
            case 'I': gOptions.outputMode = 2; break;
            case 'F': gOptions.outputMode = 3; break;
            default: break;
            }
        }
    }
    if (gOptions.outputMode == 0) {
        PrintBanner();
        if (argumentCount <= 1)
            PrintUsage();
    }

    EnterKeywords();
    ArgumentList argumentList(argumentCount, arguments);
    ParseOptions(argumentList);

    if (gOptions.deleteOutputs) {
        for (OutputKind kind : {outExecutable, outLoadSequence, outImage, outApplication, outList,
                                outMap, outDebug, outCallTree, outCommandList})
            DeleteOutputFile(gOptions.outputNames[kind]);
    }

    if (gOptions.versionFlag) {
        if (argumentCount == 2)
            return 0;
        if (gOptions.inputFileName.empty())
            ReportFatalError(5);
    }

    gOptions.longStrings = gMachine.longestString > 254;
    // Opcode 0x12 is ADDUW on machines with option 0x40: the instruction set of the model
    // (InstructionSetFor) carries that, so nothing is patched here.
    gOptions.enabledEncryption = static_cast<uint16_t>(
        ((gMachine.algorithms >> 4) & 0x7F00) | gMachine.algorithmByte);

    if (gMachine.type == 6) {
        // A -D definition may already hold one of these names.
        for (const char* name : {"Loader", "ACR", "Privilege", "Flag"}) {
            if (BTreeFind(gGlobalSymbols, name))
                ReportFatalError(76, name);
        }
        EnterLoaderKeywords();
    }
    if (gMachine.type == 7)
        gOptions.filesCount = 4;
    DefinePredefinedSymbols();

    gSourceInput->OpenSourceFile(gOptions.inputFileName);

    std::unique_ptr<VirtualMachineImage> image;
    if (gMachine.type == 0) {
        auto terminal = std::make_unique<TerminalImage>();
        InitTerminalImage(*terminal);
        image = std::move(terminal);
    } else {
        if (gMachine.type == 6)
            image = std::make_unique<AppFileImage>();
        else
            image = std::make_unique<SelvandorImage>();
        InitCardRam(*image);
        InitCardEeprom(*image);
    }

    CompileProgram();

    if (gOptions.silent)
        return 0;

    if (gMachine.type == 6 && gUninitialisedEepromData && !gOptions.heapRequested)
        ReportWarning(350);
    if (gMachine.type == 0) {
        BTreePosition position;
        if (!gKeyTableVariable || !BTreeSearch(gGlobalSymbols, "Key", position))
            VQ_COMPILER_FAULT();
        BTreeReplaceAt(gGlobalSymbols, position, gKeyTableVariable);
    }
    if (gOptions.cardState == 5)
        gOptions.cardState = 3;

    for (PCodeRegion* region = &MainCodeRegion(); region; region = region->NextCodeRegion())
        region->LinkLibraryReferences();
    if (gMachine.type == 3) {
        ResolveLibraryImports();
        DropUnusedModules();
        gLibraries = nullptr;
    }

    AnalyseCallTree(MainCodeRegion(), *image);
    if (gOptions.stackSize >= 0) {
        image->stackSize = static_cast<uint16_t>(gOptions.stackSize);
    } else if (image->stackSize != 0xFFFF && image->stackSize < gMachine.minimumStack) {
        image->stackSize = static_cast<uint16_t>(gMachine.minimumStack);
    }
    if (gMachine.type == 1)
        EmitCompareWorkaround(MainCodeRegion(), image->stackSize);

    image->Finish();
    if (gMachine.type == 6) {
        CheckComponentLocks();
        if (gEncryptionStillOpen)
            ReportWarning(407);
    }

    const std::string* names = gOptions.outputNames;
    if (!names[outLoadSequence].empty())
        WriteLoadSequenceFile(*image, names[outLoadSequence]);
    gSourceInput->PrepareListingPass();
    if (!names[outExecutable].empty())
        WriteExecutable(names[outExecutable]);
    if (!names[outList].empty())
        gSourceInput->WriteListing(names[outList]);
    if (!names[outMap].empty())
        WriteMapFile(names[outMap]);
    if (!names[outImage].empty())
        WriteImageFile(names[outImage]);
    if (!names[outDebug].empty())
        WriteDebugFile(names[outDebug]);
    if (!names[outApplication].empty())
        WriteApplicationFile(*image, names[outApplication]);
    if (!names[outCommandList].empty())
        WriteCommandListFile(names[outCommandList]);

    if (gOptions.outputMode != 3) {
        ImageStatistics statistics = CollectImageStatistics(*image);
        PrintStatistics(gMachine.type, gOptions.outputMode, statistics.codeSize,
                        statistics.dataSize, statistics.eepromUsed, statistics.eepromSize,
                        statistics.applicationUsage);
    }
    return 0;
}

// A run that succeeded fails with error 35 when its standard output could not be written.
int CheckStandardOutput(int code)
{
    bool failed = fflush(stdout) != 0;
    failed |= ferror(stdout) != 0;
    if (code != 0 || !failed)
        return code;
    gOptions.commandLineFlag = false;  // not a fault of the command line, even after -V alone
    try {
        ReportFatalError(35);
    } catch (const CompilerExit& exit) {
        return exit.code;
    }
}

}  // namespace

void DefineSymbol(const char* name, int32_t value)
{
    if (BTreeFind(gGlobalSymbols, name))
        ReportFatalError(76, name);
    BTreeAdd(gGlobalSymbols, new ConstantSymbol(name, 2, static_cast<uint32_t>(value)));
}

void DeleteOutputFile(const std::string& name)
{
    if (name.empty())
        return;
    struct stat info;
    if (stat(name.c_str(), &info) != 0)
        return;
    if (!compiler::RemoveOutputFile(name))
        ReportWarning(29, name.c_str());
}

void PrintStatistics(uint32_t machineType, int outputMode, int codeSize, int dataSize,
                     int eepromUsed, int eepromSize, int applicationUsage)
{
    if (machineType == 0) {
        if (outputMode == 1) {
            printf("C:%d\n", codeSize);
            printf("D:%d\n", dataSize);
        } else {
            printf("Code size: %d bytes (%d%%)", codeSize, (codeSize * 100 + 32767) / 65535);
            printf("  Data size: %d bytes (%d%%)\n", dataSize, (dataSize * 100 + 32767) / 65535);
        }
    } else if (machineType == 6) {
        if (outputMode == 1)
            printf("A:%d\n", applicationUsage);
        else
            printf("Application EEPROM usage: %d bytes\n", applicationUsage);
    } else {
        if (outputMode == 1)
            printf("E:%d\nS:%d\n", eepromUsed, eepromSize);
        else
            printf("EEPROM usage: %d bytes out of %d (%d%%)\n", eepromUsed, eepromSize,
                   Percentage(eepromUsed, eepromSize));
    }
    fflush(stdout);
}

int CompilerMain(int argumentCount, char** arguments)
{
    // The source input outlives the handlers below, which report at its current position.
    auto source = std::make_unique<SourceInput>();
    gSourceInput = source.get();
    int code;
    try {
        try {
            code = RunCompiler(argumentCount, arguments);
        } catch (const FatalError& error) {
            ReportFatalError(25, error.text);
        } catch (const std::bad_alloc&) {
            ReportFatalError(26);
        } catch (const CompilerExit&) {
            throw;
        } catch (...) {
            VQ_COMPILER_FAULT();
        }
    } catch (const CompilerExit& exit) {
        code = exit.code;
    }
    code = CheckStandardOutput(code);
    gSourceInput = nullptr;
    return code;
}
