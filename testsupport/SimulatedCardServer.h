// A small card side of the simulated-reader link for tests: serves one reader number as the
// pipe's server, answers the handshake, a reset with its ATR and each command with what a
// scripted T=0 card would send, and contactless frames with a type A test card. Notifications it receives are kept in order; it can send
// notifications of its own before an answer.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cardcomm/IFDPipeReader.h"
#include "cardcomm/IpcInstance.h"
#include "cardcomm/VrmMessage.h"
#include "testsupport/ContactlessTestCard.h"
#include "testsupport/PrivateIpcFolder.h"

namespace testsupport {

class SimulatedCardServer {
public:
    using Bytes = std::vector<uint8_t>;

    // Inserts the card (the card-available event is set) and creates the pipe.
    explicit SimulatedCardServer(int readerNumber)
        : available_(cardcomm::CardAvailableEventName(readerNumber).Text(), false, false, false),
          instance_(false, 0, cardcomm::IpcPipeName(readerNumber).Text()) {
        available_.Set(true);
    }

    void RemoveCard() { available_.Reset(); }

    // The card's version in the handshake answer (major, minor, oldest major, oldest minor).
    uint8_t version[4] = {7, 23, 7, 20};
    Bytes atr = {0x3B, 0x00};
    // The answer data to the bytes of one vrmCommand (the card's T=0 bytes).
    std::function<Bytes(const Bytes&)> card = [](const Bytes&) { return Bytes {0x90, 0x00}; };
    // The contactless card behind the frames of readers 251-254.
    ContactlessTestCard rfCard;
    // Notification codes to send before the answer to the next command.
    std::vector<uint8_t> notifyBeforeAnswer;
    // Notification codes received, in order.
    std::vector<int> notifications;
    uint32_t terminalProcessId = 0;

    // Waits for a client and serves it until it disconnects or stop says so. Returns false
    // when something broke the rules of the link.
    bool Serve(int timeout, const std::function<bool()>& stop = [] { return false; }) {
        instance_.Connect(timeout);
        for (;;) {
            if (stop()) return true;
            cardcomm::VrmMessage in;
            try {
                cardcomm::VQIPC::IpcMessage m = instance_.ReceiveMessage(timeout);
                if (!cardcomm::ParseVrmMessage(m.Data(), m.Length(), in)) return false;
            } catch (const cardcomm::VQIPC::VqIpcTransmissionFailed&) {
                instance_.Disconnect();
                return true;  // the terminal closed the link
            }
            if (in.flags & cardcomm::vrmNoAnswer) {
                notifications.push_back(in.code);
                continue;
            }
            switch (in.code) {
            case cardcomm::vrmHello: {
                if (in.dataLength < 8) return false;
                std::memcpy(&terminalProcessId, in.data + 4, 4);
                const uint32_t pid = static_cast<uint32_t>(getpid());
                uint8_t d[8] = {version[0], version[1], version[2], version[3]};
                std::memcpy(d + 4, &pid, 4);
                Answer(cardcomm::vrmHelloReply, 0, Bytes(d, d + 8), timeout);
                break;
            }
            case cardcomm::vrmResetCard:
                Answer(cardcomm::vrmData, in.flags & 2, atr, timeout);
                break;
            case cardcomm::vrmRfActivate:
                rfActive_ = true;
                [[fallthrough]];
            case cardcomm::vrmRfFrame:
                if (!rfActive_) {
                    Answer(cardcomm::vrmCardNotReset, in.flags & 2, Bytes(), timeout);
                    break;
                }
                Answer(cardcomm::vrmRfReply, in.flags & 2,
                       rfCard.Answer(Bytes(in.data, in.data + in.dataLength)), timeout);
                break;
            case cardcomm::vrmCommand:
                for (uint8_t code : notifyBeforeAnswer) Answer(code, 1, Bytes(), timeout);
                notifyBeforeAnswer.clear();
                Answer(cardcomm::vrmData, in.flags & 2,
                       card(Bytes(in.data, in.data + in.dataLength)), timeout);
                break;
            default:
                Answer(cardcomm::vrmCardNotReset, in.flags & 2, Bytes(), timeout);
                break;
            }
        }
    }

    // Ends the waits of both ends of the link through the cancel event, as a card debugger does.
    void CancelWaits() { instance_.Cancel(); }

    // True once the terminal has closed the link, false when it sends something or the time
    // runs out first.
    bool AwaitClose(int timeout) {
        try {
            instance_.ReceiveMessage(timeout);
        } catch (const cardcomm::VQIPC::VqIpcTransmissionFailed&) {
            return true;
        } catch (const cardcomm::VQIPC::VqIpcException&) {
        }
        return false;
    }

    void Answer(uint8_t code, uint8_t flags, const Bytes& data, int timeout) {
        cardcomm::VrmMessage out;
        out.code = code;
        out.flags = flags;
        out.dataLength = static_cast<uint16_t>(data.size());
        if (!data.empty()) std::memcpy(out.data, data.data(), data.size());
        uint8_t wire[cardcomm::kVrmMaxRecord];
        const size_t n = out.Serialise(wire);
        instance_.SendMessage(cardcomm::VQIPC::IpcMessage(wire, static_cast<uint32_t>(n)),
                              timeout);
    }

private:
    cardcomm::VQIPC::EventSemaphore available_;
    cardcomm::VQIPC::IpcInstance instance_;
    bool rfActive_ = false;  // a contactless activation has come
};

// Serves a reader number from a child process (StartChild) and returns once its card side is
// up. configure sets the server up before it serves; the child's exit status is 0 when it
// served by the rules and check accepts what it saw. Call UsePrivateIpcFolder first.
inline pid_t StartCardServerChild(
    int readerNumber, const std::function<void(SimulatedCardServer&)>& configure,
    const std::function<bool(SimulatedCardServer&)>& check = [](SimulatedCardServer&) { return true; },
    int timeout = 3000) {
    cardcomm::VQIPC::EventSemaphore ready("card side ready", false, false, false);
    const pid_t pid = StartChild([&] {
        SimulatedCardServer server(readerNumber);
        configure(server);
        cardcomm::VQIPC::EventSemaphore up("card side ready", true, false, false);
        up.Set(true);
        return server.Serve(timeout) && check(server);
    });
    ready.Wait(30000);  // generous: a loaded machine starts the child slowly
    ready.Reset();
    return pid;
}

}  // namespace testsupport
