/*
 * Links the reader and the emulated chip to each other on construction.
 */
#include "carddebugger/LocalVirtualReader.h"

namespace carddbg {

LocalVirtualReader::LocalVirtualReader(cardsim::SelvandorMachine& card)
    : cardsim::SimulatorReader(kNumber) {
    // `terminal` sits in the first base, so it is already constructed here.
    terminalHandOver = &terminal;
    this->card = &card;
    cardsim::Processor& chip = *card.chip;
    chip.trap.SetHook(nullptr);
    chip.listener = nullptr;
    chip.readerInterface = this;
}

}  // namespace carddbg
