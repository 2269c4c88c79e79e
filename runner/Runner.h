// The runner runvale: runs the terminal program that its own executable carries, on the process
// console with real card readers. Every argument goes to the program; there are no options, no
// simulated cards and no EEPROM write-back.
#pragma once

#include "machine/TextConsole.h"
#include "platform/OutputSink.h"
#include "runner/ResourceTerminalMachine.h"

#include <cstdio>
#include <memory>

namespace runner {

class Runner {
public:
    // The console and the sink of the messages are the caller's and outlive the runner; without
    // a sink the messages go to the process's engine output (platform/OutputSink.h).
    Runner(machine::TextConsole& console, platform::OutputSink& out);
    explicit Runner(machine::TextConsole& console);
    // The messages on a stream of the caller's.
    Runner(machine::TextConsole& console, std::FILE* out);
    ~Runner();

    // Loads the program from `resources` and runs it with the process arguments (argv[0], the
    // executable's name, names the program in load messages). The exit code: 0 when the program
    // ended, 1 after a failure, which is reported as one line on the output stream.
    int Main(int argc, const char* const* argv, const ProgramResources& resources);
    // The same with the payload of the running executable.
    int Main(int argc, const char* const* argv);

    // Closes the program's files and card readers and the log, and puts the console back; once.
    void Exit();

    ResourceTerminalMachine terminal;

private:
    // Main with every failure turned into its message.
    int Guarded(int argc, const char* const* argv, const ProgramResources* resources);
    int Run(int argc, const char* const* argv, const ProgramResources* resources);

    machine::TextConsole& console_;
    std::unique_ptr<platform::OutputSink> ownSink_;
    platform::OutputSink* out_;
    bool started_ = false;
    bool exitDone_ = false;
};

// The program runvale on the process console, its messages on the engine output. The caller has registered the
// run-time libraries.
int RunnerMain(int argc, const char* const* argv);

}  // namespace runner
