/*
 * Hands the bytes exchanged with cards to a listener in one of two ways. The process-wide form
 * puts ForwardTraffic in the place of the global hook and remembers the hook it found there; the
 * per-machine form wraps the environment's hook in a lambda on that machine's readers. In both,
 * the earlier hook runs before the listener.
 */
#include "machine/EngineListener.h"

#include <atomic>

#include "cardcomm/Reader.h"
#include "machine/TerminalMachine.h"

namespace machine {

namespace {

std::atomic<EngineListener*> trafficListener{nullptr};
std::atomic<cardcomm::CardTrafficHookFunction> chainedHook{nullptr};

void ForwardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) {
    if (cardcomm::CardTrafficHookFunction chained = chainedHook.load())
        chained(readerNumber, bytes, length, kind);
    if (EngineListener* listener = trafficListener.load())
        listener->CardTraffic(readerNumber, bytes, length, kind);
}

}  // namespace

void ForwardCardTraffic(EngineListener* listener) {
    if (listener) {
        const cardcomm::CardTrafficHookFunction current = cardcomm::CardTrafficHook.load();
        // A second call finds ForwardTraffic already installed; chaining it to itself would
        // recurse without end.
        if (current != &ForwardTraffic) chainedHook = current;
        trafficListener = listener;
        cardcomm::CardTrafficHook = &ForwardTraffic;
        return;
    }
    trafficListener = nullptr;
    // A hook that someone installed on top of ForwardTraffic in the meantime stays in place.
    if (cardcomm::CardTrafficHook.load() == &ForwardTraffic)
        cardcomm::CardTrafficHook = chainedHook.load();
    chainedHook = nullptr;
}

void ForwardCardTraffic(TerminalMachine& machine, EngineListener* listener) {
    const cardcomm::CardTrafficObserver base = machine.environment->cardTrafficHook;
    if (!listener) {
        machine.cardReaders.trafficHook = base;
        return;
    }
    // Built on the environment's hook, not on the current one, so a repeated call replaces the
    // listener instead of stacking another.
    machine.cardReaders.trafficHook = [base, listener](int readerNumber, const uint8_t* bytes,
                                                       int length, int kind) {
        if (base)
            base(readerNumber, bytes, length, kind);
        else if (const cardcomm::CardTrafficHookFunction hook = cardcomm::CardTrafficHook.load())
            hook(readerNumber, bytes, length, kind);
        listener->CardTraffic(readerNumber, bytes, length, kind);
    };
}

}  // namespace machine
