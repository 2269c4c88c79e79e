// The console that the run loop drives for the program's 80 x 25 text screen and its keyboard.
// On a terminal the screen is drawn with ANSI sequences and keys are read raw; otherwise (pipes,
// CI) every finished screen line goes to standard output as its text and LF, colours and cursor
// moves are dropped, and keys come from standard input as lines (each line's characters, then
// Enter).
#pragma once

#include <memory>
#include <string>

namespace oldrunner {

class TerminalMachine;

class HostConsole {
public:
    virtual ~HostConsole();
    // Takes the console over for the program: the screen buffer and the cursor get what the
    // console shows now.
    virtual void Init(TerminalMachine& machine) = 0;
    // Moves waiting keys into the key queue while it holds fewer than 254 bytes.
    virtual void PollKeyboard(TerminalMachine& machine) = 0;
    // Blocks until a key is waiting; false when none can ever come (input closed).
    virtual bool WaitForKey() = 0;
    virtual void RedrawScreen(TerminalMachine& machine) = 0;
    // The run has ended (normally or not): what the program printed stays on the console.
    virtual void Finish(TerminalMachine& machine) = 0;
};

// A plain console over the given descriptors.
std::unique_ptr<HostConsole> MakePlainConsole(int input, int output);
// The terminal console when standard output is a terminal, else the plain one.
std::unique_ptr<HostConsole> MakeProcessConsole();

}  // namespace oldrunner
