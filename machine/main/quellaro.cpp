// quellaro: runs a terminal program image against card readers and simulated cards.
#include "cardsim/SimulatedCards.h"
#include "machine/Simulator.h"
#include "runtime/RunTimeStart.h"

int main(int argc, char** argv) {
    runtime::StartRunTime({.simulatedCards = cardsim::RegisterSimulatedCards});
    return machine::QuellaroMain(argc, argv);
}
