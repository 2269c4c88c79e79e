#include "cardsim/Processor.h"

#include "cardcomm/Errors.h"

void Processor::Run(ThreadHandler& terminal) {
    auto* handOver = dynamic_cast<CardHandOver*>(readerInterface);
    if (handOver == nullptr) ThrowInternalError(13, "chip");
    for (;;) {
        try {
            for (;;) Step();
        } catch (const ExecutionException& e) {
            // The chip keeps its state; after the terminal's next command it goes on at the PC
            // where the exception left it.
            handOver->HandOverExecutionState(terminal, e.state);
        }
    }
}
