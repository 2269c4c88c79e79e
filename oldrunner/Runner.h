// The runner's process: start-up, the run loop that serves what the machine asks of the host
// (keyboard, screen, card reader) between instructions, and the one fatal exit.
#pragma once

#include <string>
#include <vector>

namespace oldrunner {

class HostConsole;
class TerminalMachine;

// The entry of the wistrel program; returns the exit status (1 after a normal run, 0 only when
// the trace log could not be closed).
int LegacyRunnerMain(int argc, char** argv);

// The reader number from the environment variable VQPORT ("as atoi reads it", one byte), or 1
// when it is not set.
uint8_t ReaderNumberFromEnvironment();

// Runs the loaded program to its end. A P-code error that the program does not handle, and
// every internal inconsistency, comes back as FatalError with its message.
void RunLegacyProgram(TerminalMachine& machine, HostConsole& console);

// One request of the run loop: keyboard, screen or card reader (step results 4 to 10).
void ServeStepResult(TerminalMachine& machine, HostConsole& console, int result);

}  // namespace oldrunner
