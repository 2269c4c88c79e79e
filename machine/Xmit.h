// The card-command instruction XMIT (0x7F, mode byte M, count byte N): builds a command APDU from
// the stack, sends it through the reader of ComPort and puts the status word, the response length
// and the response data back into the program's variables and stack. A card or reader failure
// never stops the program: it ends in SW1SW2.
#pragma once

namespace machine {

class TerminalMachine;

// Executes the XMIT at the machine's PC.
void ExecuteXmit(TerminalMachine& machine);

// Makes ExecuteXmit the terminal machine's handler of XMIT. Call once at start-up.
void RegisterXmit();

}  // namespace machine
