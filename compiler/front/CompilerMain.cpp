/*
 * Runs one compilation from the command-line arguments to the output files and turns its success
 * or failure into an exit code. RunCompiler works in a fixed order on a single Compilation:
 * options first, then predefined symbols, source, image, compilation and linking, and last the
 * files and statistics. Later steps read the options and the machine description, so the order
 * matters. Failures travel as exceptions; CompilerMain turns them into numbered messages, and
 * ReportFatalError ends in a CompilerExit that carries the code.
 */
#include "compiler/front/CompilerMain.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/CommandLine.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/OutputFiles.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/RunTime.h"
#include "platform/ArgumentList.h"
#include "compiler/front/SourceInput.h"

#include "errors/Errors.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace compiler {

namespace {

void PrintBanner()
{
    fputs("\nDrevlin VQ-Basic Compiler Version 7.23\n"
          "Copyright (c) Velmora. All rights reserved.\n\n",
          stdout);
    fflush(stdout);
}

void DefinePredefinedSymbols(Compilation& c)
{
    const MachineType type = c.machine.type;
    const int32_t minor = c.machine.version;
    // CardMajorVersion is 1, 3, 6 or the Sorvik type's own number, and CardMinorVersion is the
    // machine's version; a terminal gets neither. The options are parsed before this runs, so a -D
    // definition of one of these names ends in error 76 from DefineSymbol.
    switch (type) {
    case mtTerminal:
        DefineSymbol(c, "TerminalProgram", 1);
        break;
    case mtLumet:
        DefineSymbol(c, "LumetSelvandor", 1);
        DefineSymbol(c, "CardMajorVersion", 1);
        DefineSymbol(c, "CardMinorVersion", minor);
        break;
    case mtAmbrel:
        DefineSymbol(c, "AmbrelSelvandor", 1);
        DefineSymbol(c, "CardMajorVersion", 3);
        DefineSymbol(c, "CardMinorVersion", minor);
        break;
    case mtSorvik4:
    case mtSorvik5:
    case mtSorvik7:
        DefineSymbol(c, "SorvikSelvandor", 1);
        DefineSymbol(c, "CardMajorVersion", static_cast<int32_t>(type));
        DefineSymbol(c, "CardMinorVersion", minor);
        break;
    case mtPluvane:
        DefineSymbol(c, "PluvaneSelvandor", 1);
        DefineSymbol(c, "CardMajorVersion", 6);
        DefineSymbol(c, "CardMinorVersion", minor);
        break;
    default:
        VQ_COMPILER_FAULT(c);
    }
}

int Percentage(int size, int total)
{
    // Adding half the total rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67, where
    // plain division gives 66. A zero total gives 0 instead of a division by zero.
    return total == 0 ? 0 : (size * 100 + total / 2) / total;
}

int RunCompiler(Compilation& c, int argumentCount, char** arguments)
{
    CompilerOptions& options = c.options;
    const MachineDescription& machine = c.machine;
    // The output mode is read ahead of ParseOptions because it decides whether the banner is
    // printed first. Only the first argument counts, in either letter case: -fd selects the short
    // statistics. A bare "-" or "-F" meets the terminating zero and changes nothing.
    if (argumentCount > 1) {
        const char* first = arguments[1];
        if (first[0] == '-' && std::toupper(static_cast<unsigned char>(first[1])) == 'F') {
            switch (std::toupper(static_cast<unsigned char>(first[2]))) {
            case 'C': options.outputMode = outputConsole; break;
            case 'D': options.outputMode = outputShort; break;
            case 'I': options.outputMode = outputSentences; break;
            case 'F': options.outputMode = outputFileList; break;
            default: break;
            }
        }
    }
    if (options.outputMode == outputConsole) {
        PrintBanner();
        if (argumentCount <= 1)
            PrintUsage();
    }

    EnterKeywords(c.symbols);
    platform::ArgumentList argumentList(argumentCount, arguments);
    ParseOptions(c, argumentList);

    // The old outputs go before the source is opened, so that a run that fails later does not
    // leave an earlier run's files looking like its own.
    if (options.deleteOutputs) {
        for (OutputKind kind : {outExecutable, outLoadSequence, outImage, outApplication, outList,
                                outMap, outDebug, outCallTree, outCommandList})
            DeleteOutputFile(c, options.outputNames[kind]);
    }

    if (options.versionFlag) {
        // Two arguments, counting the program name, mean that the version option stood alone,
        // which is a complete run. Beside other arguments it still needs an input file.
        if (argumentCount == 2)
            return 0;
        if (options.inputFileName.empty())
            ReportFatalError(c, 5);
    }

    options.longStrings = machine.longestString > 254;
    // Opcode 0x12 is ADDUW on machines with option 0x40: the instruction set of the model
    // (InstructionSetFor) carries that, so nothing is patched here.
    options.enabledEncryption =
        static_cast<uint16_t>(((machine.algorithms >> 4) & 0x7F00) | machine.algorithmByte);

    if (machine.type == mtPluvane) {
        // A -D definition may already hold one of these names.
        for (const char* name : {"Loader", "ACR", "Privilege", "Flag"}) {
            if (BTreeFind(c.symbols.global, name))
                ReportFatalError(c, 76, name);
        }
        // These words belong to this machine type only, so they are entered after the options are
        // parsed and not with the other keywords. The check above keeps them from meeting a user's
        // symbol of the same name.
        EnterLoaderKeywords(c.symbols);
    }
    if (machine.type == mtSorvik7)
        options.filesCount = 4;
    DefinePredefinedSymbols(c);

    c.source.OpenSourceFile(options.inputFileName);

    std::unique_ptr<VirtualMachineImage> image;
    // The image's class follows the machine type, and the later steps use it through the common
    // base. A card image gets its RAM and EEPROM set up before CompileProgram runs.
    if (machine.type == mtTerminal) {
        auto terminal = std::make_unique<TerminalImage>();
        InitTerminalImage(c, *terminal);
        image = std::move(terminal);
    } else {
        if (machine.type == mtPluvane)
            image = std::make_unique<AppFileImage>();
        else
            image = std::make_unique<SelvandorImage>();
        InitCardRam(c, *image);
        InitCardEeprom(c, *image);
    }

    CompileProgram(c);

    // A silent run ends here with success: the source has been compiled, but nothing is linked,
    // written or counted.
    if (options.silent)
        return 0;

    BackEnd& backEnd = c.backEnd;
    if (machine.type == mtPluvane && backEnd.uninitialisedEepromData && !options.heapRequested)
        ReportWarning(c, 350);
    if (machine.type == mtTerminal) {
        // The symbol Key is replaced only after the whole source is compiled. A missing variable
        // or a failed replacement is an internal fault, not a user's error.
        if (!backEnd.keyTableVariable || !BTreeReplace(c.symbols.global, "Key", backEnd.keyTableVariable))
            VQ_COMPILER_FAULT(c);
    }
    // The default is filled in this late because, until the source is compiled, stateNotGiven
    // still says that neither the command line nor a directive chose a state.
    if (options.cardState == stateNotGiven)
        options.cardState = stateTest;

    for (PCodeRegion* region = &backEnd.MainCodeRegion(); region; region = region->NextCodeRegion())
        region->LinkLibraryReferences();
    if (machine.type == mtAmbrel) {
        ResolveLibraryImports(c);
        DropUnusedModules(c);
    }

    AnalyseCallTree(c, backEnd.MainCodeRegion(), *image);
    // A stack size from the options wins, even 0; -1 means that none was given. Otherwise a size
    // below the machine's minimum is raised to it, except that 0xFFFF stays as it is.
    if (options.stackSize >= 0) {
        image->stackSize = static_cast<uint16_t>(options.stackSize);
    } else if (image->stackSize != 0xFFFF && image->stackSize < machine.minimumStack) {
        image->stackSize = static_cast<uint16_t>(machine.minimumStack);
    }
    image->Finish(c);
    if (machine.type == mtPluvane) {
        CheckComponentLocks(c);
        if (backEnd.encryptionStillOpen)
            ReportWarning(c, 407);
    }

    // The include files are known now.
    RefuseOutputsOverInputs(c);
    // An empty name means that the file is not wanted. The check above must stay ahead of the
    // first writer, which could otherwise replace a source file.
    const std::string* names = options.outputNames;
    if (!names[outLoadSequence].empty())
        WriteLoadSequenceFile(c, *image, names[outLoadSequence]);
    c.source.PrepareListingPass();
    if (!names[outExecutable].empty())
        WriteExecutable(c, *image, names[outExecutable]);
    if (!names[outList].empty())
        c.source.WriteListing(names[outList]);
    if (!names[outMap].empty())
        WriteMapFile(c, *image, names[outMap]);
    if (!names[outImage].empty())
        WriteProgramImageFile(c, *image, names[outImage]);
    if (!names[outDebug].empty())
        WriteDebugFile(c, *image, names[outDebug]);
    if (!names[outApplication].empty())
        WriteApplicationFile(c, *image, names[outApplication]);
    if (!names[outCommandList].empty())
        WriteCommandListFile(c, names[outCommandList]);

    if (options.outputMode != outputFileList) {
        ImageStatistics statistics = CollectImageStatistics(c, *image);
        PrintStatistics(machine.type, options.outputMode, statistics.codeSize, statistics.dataSize,
                        statistics.eepromUsed, statistics.eepromSize, statistics.applicationUsage);
    }
    return 0;
}

// A run that succeeded fails with error 35 when its standard output could not be written.
int CheckStandardOutput(Compilation& c, int code)
{
    // Buffered text may fail only when the flush writes it, while ferror also shows a failure of
    // an earlier write, so both are asked.
    bool failed = fflush(stdout) != 0;
    failed |= ferror(stdout) != 0;
    if (code != 0 || !failed)
        return code;
    c.options.commandLineFlag = false;  // not a fault of the command line, even after -V alone
    try {
        // This call stands outside CompilerMain's handlers, so the CompilerExit it throws has to
        // be caught here.
        ReportFatalError(c, 35);
    } catch (const CompilerExit& exit) {
        return exit.code;
    }
}

}  // namespace

void DefineSymbol(Compilation& c, const char* name, int32_t value)
{
    if (BTreeFind(c.symbols.global, name))
        ReportFatalError(c, 76, name);
    // A negative value keeps its 32 bits in the unsigned form: -1 is held as 0xFFFFFFFF.
    BTreeAdd(c.symbols.global,
             c.symbols.arena.Make<ConstantSymbol>(name, dkLong, static_cast<uint32_t>(value)));
}

void DeleteOutputFile(Compilation& c, const std::string& name)
{
    if (name.empty())
        return;
    // A file that does not exist needs neither removal nor a warning.
    struct stat info;
    if (stat(name.c_str(), &info) != 0)
        return;
    if (!RemoveOutputFile(name))
        ReportWarning(c, 29, name.c_str());
}

void PrintStatistics(MachineType machineType, OutputMode outputMode, int codeSize, int dataSize,
                     int eepromUsed, int eepromSize, int applicationUsage)
{
    if (machineType == mtTerminal) {
        if (outputMode == outputShort) {
            printf("C:%d\n", codeSize);
            printf("D:%d\n", dataSize);
        } else {
            // Sizes are shown against 65535 bytes, rounded by adding half: 1000 bytes give (100000
            // + 32767) / 65535 = 2%.
            printf("Code size: %d bytes (%d%%)", codeSize, (codeSize * 100 + 32767) / 65535);
            printf("  Data size: %d bytes (%d%%)\n", dataSize, (dataSize * 100 + 32767) / 65535);
        }
    } else if (machineType == mtPluvane) {
        if (outputMode == outputShort)
            printf("A:%d\n", applicationUsage);
        else
            printf("Application EEPROM usage: %d bytes\n", applicationUsage);
    } else {
        if (outputMode == outputShort)
            printf("E:%d\nS:%d\n", eepromUsed, eepromSize);
        else
            printf("EEPROM usage: %d bytes out of %d (%d%%)\n", eepromUsed, eepromSize,
                   Percentage(eepromUsed, eepromSize));
    }
    fflush(stdout);
}

int CompilerMain(int argumentCount, char** arguments)
{
    auto compilation = std::make_unique<Compilation>();
    return CompilerMain(*compilation, argumentCount, arguments);
}

int CompilerMain(Compilation& c, int argumentCount, char** arguments)
{
    // The compilation outlives the handlers below, which report at its current position.
    int code;
    try {
        // The inner handlers turn each kind of failure into a numbered message. ReportFatalError
        // then throws CompilerExit, which handlers of the same try cannot catch, so the outer try
        // collects the code.
        try {
            code = RunCompiler(c, argumentCount, arguments);
        } catch (const FatalError& error) {
            ReportFatalError(c, 25, error.text);
        } catch (const NotImplemented& missing) {
            ReportFatalError(c, 27, missing.what);
        } catch (const InternalFault& fault) {
            ReportFatalError(c, 409, fault.file, fault.line);
        } catch (const std::bad_alloc&) {
            ReportFatalError(c, 26);
        } catch (const CompilerExit&) {
            // This handler must stand before the catch-all, or an error already reported would be
            // reported again as an internal fault.
            throw;
        } catch (...) {
            VQ_COMPILER_FAULT(c);
        }
    } catch (const CompilerExit& exit) {
        code = exit.code;
    }
    code = CheckStandardOutput(c, code);
    return code;
}

}  // namespace compiler
