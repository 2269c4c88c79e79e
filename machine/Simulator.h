// The simulator quellaro: runs one terminal program image on the process console, with its card
// commands going to the card readers of the reader manager. Options before the input file,
// the program's own arguments after it; every failure becomes one message on standard output
// and exit code 1.
//
// The simulator is the command-line parser and the messages around a session
// (machine/SimulatorSession.h), which holds the terminal machine, its ports and simulated cards;
// tests run it in-process with a console and an output stream of their own, the program's main
// builds one for the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "machine/SimulatorSession.h"

namespace platform {
class ArgumentList;
class OutputSink;
}

namespace machine {

class Simulator : public SimulatorSession {
public:
    static constexpr const char* Version = "7.23";

    // The console and the sink of the messages are the caller's and outlive the simulator;
    // without a sink the messages go to the process's engine output (platform/OutputSink.h).
    Simulator(TextConsole& console, platform::OutputSink& out);
    explicit Simulator(TextConsole& console);
    // The messages on a stream of the caller's.
    Simulator(TextConsole& console, std::FILE* out);
    ~Simulator() override;

    // Runs the program for these process arguments (argv[0] the program's name); the exit code.
    int Main(int argc, const char* const* argv);

    // ---- The steps of Main, for the tests ----------------------------------------------------
    // Reads the options up to and including the input file into the settings. Raises
    // FatalError; the usage text ends the run with exit code 0 (UsageShown).
    void ParseOptions(platform::ArgumentList& list);
    // The name with ".extension" when its last part has no extension; for an empty name, the
    // input file's base name with the extension.
    std::string AddDefaultExtension(const std::string& name, const std::string& extension) const;
    // The end-of-run processing; runs once.
    void Exit();
    void PrintBanner();

    // Thrown by PrintUsage: the usage text was shown, the run ends with exit code 0.
    struct UsageShown {};

    // Run-state flags.
    bool bannerPrinted = false;
    bool exitDone = false;

protected:
    void BeforeLoaderLines() override { PrintBanner(); }

private:
    [[noreturn]] void PrintUsage();
    int Run(platform::ArgumentList& list);
    int CheckOutput(int code);

    std::unique_ptr<platform::OutputSink> ownSink_;  // the stream's, when given one
    platform::OutputSink* out_;
};

// The program quellaro on the process console and standard output: builds the simulator and
// runs it. The caller has registered the run-time libraries.
int QuellaroMain(int argc, const char* const* argv);

}  // namespace machine
