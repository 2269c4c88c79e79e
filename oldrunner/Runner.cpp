/*
 * Runs an embedded Terminal program from loading to the exit status. The machine executes until it
 * needs something from outside and returns a step result, which the loop serves with the console
 * or the current card reader before stepping on. Card requests share the machine's one reply
 * buffer, which holds the command on the way in and the answer on the way out. Fatal errors are
 * thrown up to the main function, whose handlers shut down through two file-wide pointers to the
 * running machine and console.
 */
#include "oldrunner/Runner.h"

#include "oldrunner/Console.h"
#include "oldrunner/ImageLoader.h"
#include "oldrunner/TerminalMachine.h"
#include "oldrunner/TraceLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace oldrunner {

namespace {

// The capacity that readers are given for machine.reply; names and answers to reset are cut 2
// bytes shorter, which leaves room for a status word.
constexpr uint16_t kReplyCapacity = 300;

// Set by LegacyRunnerMain once the objects exist, so ReportFatal can be called earlier and skips
// what is still null.
TerminalMachine* runningMachine = nullptr;
HostConsole* runningConsole = nullptr;

// Prints the message and a newline, closes the readers and the trace log, and ends the process
// with status 1.
[[noreturn]] void ReportFatal(const std::string& message) {
    if (runningConsole && runningMachine) runningConsole->Finish(*runningMachine);
    if (runningMachine && !runningMachine->currentLine.empty()) std::fputs("\n", stdout);
    std::fputs(message.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    // std::exit does not destroy the locals of LegacyRunnerMain, so the readers have to be closed
    // here.
    if (runningMachine) runningMachine->readers.CloseAllReaders();
    CloseTraceLog();
    std::exit(1);
}

uint16_t OpenCurrentReader(TerminalMachine& machine, CardReader*& reader) {
    return machine.readers.OpenReader(int16_t(machine.Var(kVarComPort)), reader);
}

uint16_t TestCard(TerminalMachine& machine, CardReader*& reader) {
    const uint16_t status = OpenCurrentReader(machine, reader);
    if (status != swOk) return status;
    const uint16_t present = reader->CheckCard();
    // Presence and reset requests report a pulled card as no card; the command request keeps the
    // difference.
    return present == swCardPulled ? uint16_t(swNoCard) : present;
}

}  // namespace

uint8_t ReaderNumberFromEnvironment() {
    const char* value = std::getenv("VQPORT");
    // Reader 1 is the choice without VQPORT. Text that is no number gives 0, and the value is cut
    // to 8 bits, so 257 becomes 1.
    return value ? uint8_t(std::atoi(value)) : 1;
}

void ServeStepResult(TerminalMachine& machine, HostConsole& console, int result) {
    CardReader* reader = nullptr;
    switch (result) {
    case kStepKeyboard: console.PollKeyboard(machine); return;
    case kStepWaitKey:
        // Once the input has ended no key can come, and waiting on would leave the program
        // hanging.
        if (!console.WaitForKey())
            throw FatalError("End of input while the Terminal program waits for a key");
        console.PollKeyboard(machine);
        return;
    case kStepScreen: console.RedrawScreen(machine); return;
    case kStepReaderName: {
        // Cleared first, so that a failed open is not reported together with a leftover reply.
        machine.replyLength = 0;
        const uint16_t status = OpenCurrentReader(machine, reader);
        if (status == swOk) {
            const size_t n = std::min<size_t>(reader->name.size(), kReplyCapacity - 2);
            std::memcpy(machine.reply.data(), reader->name.data(), n);
            machine.replyLength = uint16_t(n);
        }
        machine.CompleteWithStatus(status);
        return;
    }
    case kStepCardPresence:
        machine.replyLength = 0;
        machine.CompleteWithStatus(TestCard(machine, reader));
        return;
    case kStepCardReset: {
        machine.replyLength = 0;
        uint16_t status = TestCard(machine, reader);
        if (status == swOk) {
            uint16_t length = 0;
            status = reader->ResetCard(machine.reply.data(), length, kReplyCapacity);
            machine.replyLength = std::min<uint16_t>(length, kReplyCapacity - 2);
            if (status == swOk) {
                // The trace gets the whole answer to reset, so it has to come before the
                // reduction, which works in the same buffer.
                if (traceCallback) traceCallback(machine.reply.data(), machine.replyLength, 0);
                machine.replyLength = ReduceToHistoricalBytes(machine.reply.data(), machine.replyLength);
            }
        }
        machine.CompleteWithStatus(status);
        return;
    }
    case kStepCardCommand: {
        uint16_t status = OpenCurrentReader(machine, reader);
        if (status == swOk) {
            // The three named states are answered without touching the card; a command goes out
            // once a reset has succeeded.
            switch (reader->cardState) {
            case kNoCard: status = swNoCard; break;
            case kCardPresent: status = swCardNotReset; break;
            case kCardPulled: status = swCardPulled; break;
            default: {
                // replyLength is the command's length on entry and the response's length
                // afterwards.
                uint16_t length = machine.replyLength;
                status = reader->Transmit(machine.reply.data(), length, kReplyCapacity,
                                          machine.cardTimeoutMs);
                machine.replyLength = std::min<uint16_t>(length, kReplyCapacity);
                // The response already ends with its own SW1 SW2, so no status is added.
                if (status == swOk) return;  // the response as the reader returned it
            }
            }
        }
        machine.CompleteWithStatus(status);
        return;
    }
    default: return;
    }
}

void RunLegacyProgram(TerminalMachine& machine, HostConsole& console) {
    machine.Reset();
    console.Init(machine);
    for (;;) {
        const int result = machine.Step(0, true);
        // The normal way out; a P-code error leaves by the exception below and ends in ReportFatal
        // with its number and the program counter.
        if (result == kStepEnd) return;
        if (result == kStepError)
            throw FatalError(Format("P-Code error %d in Terminal program (PC=&H%04X)",
                                    machine.PCodeError(), machine.pc));
        ServeStepResult(machine, console, result);
    }
}

int LegacyRunnerMain(int argc, char** argv) {
    // Both live until the process ends: the fatal exit still closes the machine's readers and
    // finishes the console.
    std::unique_ptr<TerminalMachine> machine;
    std::unique_ptr<HostConsole> console;
    try {
        const std::string self = argc > 0 ? argv[0] : "wistrel";
        const int load = LoadEmbeddedImage(machine);
        // ReportFatal does not return, so the lines below can rely on a loaded machine.
        if (load != 0) ReportFatal(ImageLoadErrorText(load, self, "Terminal"));
        runningMachine = machine.get();
        traceCallback = TraceApdu;
        // The minimum keeps the range valid when argc is 0; otherwise it skips the program's own
        // name.
        std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
        machine->SetProgramArguments(arguments);
        machine->SetVar(kVarComPort, ReaderNumberFromEnvironment());
        console = MakeProcessConsole();
        runningConsole = console.get();
        RunLegacyProgram(*machine, *console);
        console->Finish(*machine);
        // Cleared after Finish, so that a fatal error in the closing steps does not finish the
        // console twice.
        runningConsole = nullptr;
        machine->CloseAllFiles();
        machine->readers.CloseAllReaders();
        std::fflush(stdout);
        // A nonzero result from closing the trace log turns the exit status into 1, even though
        // the program itself ended normally.
        return CloseTraceLog() ? 1 : 0;
    } catch (const FatalError& error) {
        ReportFatal(error.what());
    } catch (const std::bad_alloc&) {
        ReportFatal("Insufficient memory");
    }
}

}  // namespace oldrunner
