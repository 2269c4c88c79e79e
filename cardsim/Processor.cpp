#include "cardsim/Processor.h"

#include "cardcomm/errors/Errors.h"
#include "platform/ThreadHandler.h"

using cardcomm::ExecutionException;
using cardcomm::ThrowInternalError;

namespace cardsim {

void Processor::Run(platform::ThreadHandler& terminal) {
    auto* handOver = dynamic_cast<CardHandOver*>(readerInterface);
    if (handOver == nullptr) ThrowInternalError(13, "chip");
    for (;;) {
        try {
            for (;;) {
                if (handOver->stopRequested.load(std::memory_order_relaxed))
                    throw platform::ThreadEndRequest{};
                Step();
            }
        } catch (const ExecutionException& e) {
            // The chip keeps its state and, once the terminal wakes the card again, goes on at
            // the PC where the exception left it. The wait ends the thread on code 129 and
            // throws the carried FatalError on code 20.
            handOver->CardMachineHandOver().SignalAndWait(terminal, e.state);
        }
    }
}

}  // namespace cardsim
