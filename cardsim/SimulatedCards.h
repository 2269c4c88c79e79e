// Installs the simulated cards in the simulator: -C images become Selvandor cards behind
// in-process readers. Programs that simulate cards call it once at start-up.
#pragma once

namespace cardsim {

void RegisterSimulatedCards();

}  // namespace cardsim
