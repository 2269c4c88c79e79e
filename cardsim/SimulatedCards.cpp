/*
 * Plugs the Selvandor cards into the simulator by filling its three hooks for creating a card,
 * creating a reader and writing a card image. The simulator handles cards as ImageFileMachine, so
 * the hooks that receive one cast it back to the class they need and raise an internal error on a
 * mismatch.
 */
#include "cardsim/SimulatedCards.h"

#include <memory>
#include <string>

#include "errors/Errors.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "cardsim/SorvikSelvandor.h"
#include "machine/Simulator.h"

namespace cardsim {

namespace {

std::unique_ptr<machine::ImageFileMachine> CreateCard(const std::string& path) {
    return CreateSelvandorMachine(path);
}

std::unique_ptr<cardcomm::CardReader> CreateReader(int number, machine::ImageFileMachine& card,
                                                   platform::ThreadHandler& terminal) {
    // ImageFileMachine is a virtual base, from which static_cast cannot go down to the derived
    // class.
    auto* selvandor = dynamic_cast<SelvandorMachine*>(&card);
    if (selvandor == nullptr) VQ_INTERNAL_ERROR();
    auto reader = std::make_unique<SimulatorReader>(number);
    reader->terminalHandOver = &terminal;
    reader->card = selvandor;
    // Reader and card now point at each other, but the caller owns the reader.
    selvandor->chip->readerInterface = reader.get();
    return reader;
}

void WriteConfigurationCard(machine::ImageFileMachine& card, const std::string& newPath,
                            const std::string& configurationPath) {
    auto* sorvik = dynamic_cast<SorvikSelvandor*>(&card);
    if (sorvik == nullptr) VQ_INTERNAL_ERROR();
    SorvikSelvandor::WriteCardImage(*sorvik, newPath, configurationPath);
}

}  // namespace

void RegisterSimulatedCards() {
    machine::SimulatedCardSupport& support = machine::InstalledSimulatedCards();
    support.createCard = CreateCard;
    support.createReader = CreateReader;
    support.writeCardImage = WriteConfigurationCard;
}

}  // namespace cardsim
