// Reader 300: the simulated card inside the card debugger's own process, through which the card
// debugger itself loads applications onto the card. Towards the application loader it is a
// processor-card reader; towards the card it is the emulated chip's byte link.
//
// The chip runs on the reader's own card thread, without the debugger's stops: the GUI thread
// that drives the load waits for each answer, so a breakpoint that held the card there could
// never be answered. A card that stays silent is stopped after the reader's time-out and the load
// fails with swCardTimedOut, so a load never hangs the debugger. Exactly one of the two threads
// runs at a time (platform::ThreadHandler hand-over).
#pragma once

#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "platform/ThreadHandler.h"

namespace carddbg {

// The terminal side's hand-over object, a base so that it outlives the card thread, which the
// reader's own destructor ends.
struct LocalReaderHandOver {
    platform::ThreadHandler terminal;
};

class LocalVirtualReader : private LocalReaderHandOver, public cardsim::SimulatorReader {
public:
    static constexpr int kNumber = 300;

    // Takes the card's byte link and detaches the debugger's stops from the chip for the
    // reader's lifetime; the program handler attaches them again when it inserts the card.
    explicit LocalVirtualReader(cardsim::SelvandorMachine& card);
    // The card thread ends with the reader; the chip keeps a pointer to it until the owner
    // gives the chip another reader (or none).
};

}  // namespace carddbg
