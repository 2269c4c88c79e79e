// The start-up of the terminal run time in a host program (quellaro, runvale, the debuggers and
// the development environment): one call registers, in the default run-time environment
// (machine/RunTimeEnvironment.h), the terminal calls and libraries, the file and card-file
// calls, the card-command instruction and the run-time libraries, and installs the host's card
// readers and, when the program simulates cards, the simulated cards.
#pragma once

namespace runtime {

struct RunTimeParts {
    // Installs the simulated cards (cardsim::RegisterSimulatedCards in programs that simulate
    // cards); null in programs that do not, so that they do not carry the simulator.
    void (*simulatedCards)() = nullptr;
    // The pipe, serial and PC/SC readers of the host.
    bool hostReaders = true;
};

// Call once at start-up, before any machine runs.
void StartRunTime(const RunTimeParts& parts);

}  // namespace runtime
