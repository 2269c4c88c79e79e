// quellaro: runs a terminal program image against card readers and simulated cards.
#include "cardcomm/CardReaderManager.h"
#include "cardsim/SimulatedCards.h"
#include "crypto/LibraryState.h"
#include "machine/CardFileCommand.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "machine/Simulator.h"
#include "machine/Xmit.h"

int main(int argc, char** argv) {
    crypto::RegisterCryptoLibraries();
    machine::RegisterXmit();
    machine::RegisterFileCalls();
    machine::RegisterCardFiles();
    machine::RegisterTerminalCalls();
    machine::RegisterMiscMathLibraries();
    machine::RegisterComponentLibrary();
    cardsim::RegisterSimulatedCards();
    cardcomm::InstallHostReaders();
    return machine::QuellaroMain(argc, argv);
}
