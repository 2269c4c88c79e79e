#include "machine/EngineListener.h"

#include <atomic>

#include "cardcomm/Reader.h"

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
        if (current != &ForwardTraffic) chainedHook = current;
        trafficListener = listener;
        cardcomm::CardTrafficHook = &ForwardTraffic;
        return;
    }
    trafficListener = nullptr;
    if (cardcomm::CardTrafficHook.load() == &ForwardTraffic)
        cardcomm::CardTrafficHook = chainedHook.load();
    chainedHook = nullptr;
}

}  // namespace machine
