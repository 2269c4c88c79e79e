/*
 * Runs one terminal program from loading to exit code. Both Main overloads go through Guarded,
 * which calls Run and turns whatever escapes it into a message and exit code 1. Run loads the
 * program from the given resources or from the executable's own payload, opens the console, sets
 * arguments and reader number, and executes. Exit does the closing work on both the normal and the
 * failing path, and exitDone_ keeps it from running twice. RunnerMain adds the console and covers
 * failures that happen before Guarded is reached.
 */
#include "runner/Runner.h"

#include "cardcomm/Reader.h"
#include "errors/Errors.h"
#include "machine/CardTrafficLog.h"
#include "machine/Simulator.h"
#include "pcode/MachineModel.h"
#include "platform/ArgumentList.h"
#include "platform/Registry.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace runner {

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::FileException;

namespace {

// The reader number the program starts with: 1, else the registry's DWORD "VQPORT", else the
// environment variable VQPORT read as a decimal number. Registry failures are not reported.
int32_t InitialComPort() {
    int32_t port = 1;
    platform::RegKey key = nullptr;
    if (platform::RegOpenKey(platform::RegRootKey(platform::RegCurrentUser),
                             "Software\\Velmora\\SelvandorV7", platform::RegRead,
                             &key) == platform::RegSuccess) {
        uint32_t type = 0, value = 0, size = sizeof value;
        // A value of another type or length is ignored and the port stays 1.
        if (platform::RegQueryValue(key, "VQPORT", &type, &value, &size) == platform::RegSuccess &&
            type == platform::REG_DWORD && size == sizeof value)
            port = int32_t(value);
        platform::RegCloseKey(key);
    }
    // The variable overrides the registry even when it is not a number: "abc" gives 0. Run passes
    // on only the low eight bits, so 300 reaches the program as 44.
    if (const char* text = std::getenv("VQPORT")) port = int32_t(std::strtol(text, nullptr, 10));
    return port;
}

}  // namespace

Runner::Runner(machine::TextConsole& console, platform::OutputSink& out)
    : console_(console), out_(&out) {}

Runner::Runner(machine::TextConsole& console) : Runner(console, platform::EngineOutput()) {}

// out_ takes its pointer from ownSink_, so ownSink_ must be declared before out_ in the class.
Runner::Runner(machine::TextConsole& console, std::FILE* out)
    : console_(console), ownSink_(std::make_unique<platform::StreamOutputSink>(out)),
      out_(ownSink_.get()) {}

Runner::~Runner() = default;

int Runner::Run(int argc, const char* const* argv, const ProgramResources* resources) {
    machine::TerminalMachine::SeedRandom();
    const std::string self = argc > 0 && argv[0] ? argv[0] : "runvale";
    try {
        if (resources)
            terminal.LoadFromResources(*resources);
        else
            terminal.LoadFromResources(ReadOwnProgramResources());
    } catch (const FileException& e) {
        // Nothing below checks whether the load succeeded, so the run depends on this call not
        // returning.
        machine::Simulator::ReportLoadError(e.code, self, "Terminal");
    }
    cardcomm::CardTrafficHook = machine::LogCardTraffic;

    // Set before the console is opened, so that Exit closes files and readers after any failure
    // from here on.
    started_ = true;
    console_.Open(terminal.consoleColumns, terminal.consoleRows);
    // Assigned only after Open has returned, because Exit takes a non-null console as the sign
    // that the screen must be restored.
    terminal.console = &console_;
    terminal.Reset(false);
    platform::ArgumentList list(argc, argv);
    terminal.SetProgramArguments(list);
    terminal.SetSysByte(pcode::SystemVariables::ComPort, uint8_t(InitialComPort()));
    try {
        terminal.Run();
    } catch (const ExecutionException& e) {
        machine::Simulator::ReportTerminalStop(terminal, e);
    }
    // If this throws, Guarded reports the failure, and its own call of Exit returns at once.
    Exit();
    return 0;
}

int Runner::Main(int argc, const char* const* argv, const ProgramResources& resources) {
    return Guarded(argc, argv, &resources);
}

int Runner::Main(int argc, const char* const* argv) { return Guarded(argc, argv, nullptr); }

int Runner::Guarded(int argc, const char* const* argv, const ProgramResources* resources) {
    // The end-of-run work runs before the message; a second failure there must not replace the
    // first one's message.
    auto fail = [&](const std::string& message) {
        try {
            Exit();
        } catch (...) {
        }
        out_->Text(message);
        return 1;
    };
    try {
        return Run(argc, argv, resources);
    } catch (const FatalError& e) {
        return fail(std::string("\nFatal error: ") + e.text + "\n");
    } catch (const std::bad_alloc&) {
        return fail("\nOut of memory!\n");
    } catch (...) {
        return fail("\nUncaught exception!\n");
    }
}

void Runner::Exit() {
    if (exitDone_) return;
    // Set before the work, so a failure in it does not lead to a second attempt.
    exitDone_ = true;
    // The console is put back whatever else fails here.
    struct Restore {
        // The destructor runs when Exit is left, by return or by exception, and so after the
        // files, readers and log have been dealt with.
        machine::TextConsole& console;
        bool opened;
        ~Restore() {
            if (opened) console.RestoreScreen();
        }
    } restore{console_, terminal.console != nullptr};
    if (started_) terminal.CloseFilesAndReaders();
    machine::CloseLogFile();
}

int RunnerMain(int argc, const char* const* argv) {
    try {
        auto console = std::make_unique<machine::TextConsole>(0, 1);
        // Declared after the console it refers to, so it is destroyed first.
        auto runner = std::make_unique<Runner>(*console);
        return runner->Main(argc, argv);
    } catch (const std::bad_alloc&) {
        platform::EngineOutput().Text("\nOut of memory!\n");
        return 1;
    } catch (const FatalError& e) {
        platform::EngineOutput().Printf("\nFatal error: %s\n", e.text);
        return 1;
    }
}

}  // namespace runner
