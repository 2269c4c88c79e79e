// vq_vicc: a virtual smart card for the vpcd reader driver of vsmartcard. It connects to the port
// on which vpcd waits for its card and serves the card of a card image: the image's Selvandor
// card, built as the simulator builds it, running our card operating system on the emulated chip.
//
//   vq_vicc [-h HOST] -p PORT IMAGE
//
// vpcd's messages are a 2-byte big-endian length and that many bytes. A one-byte message is a
// control code (0 power off, 1 power on, 2 reset, 4 send the ATR); anything else is a command
// APDU. The ATR and each response APDU go back in the same framing; an empty answer tells vpcd
// that the exchange failed. The program ends when vpcd closes the connection.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cardcomm/CardReaderManager.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "errors/Errors.h"
#include "platform/ThreadHandler.h"

namespace {

constexpr uint8_t kPowerOff = 0, kPowerOn = 1, kReset = 2, kSendAtr = 4;
// Seconds to wait for vpcd to listen (pcscd loads the driver at its start).
constexpr int kConnectSeconds = 60;

int Usage() {
    std::fprintf(stderr, "usage: vq_vicc [-h HOST] -p PORT IMAGE\n");
    return 2;
}

// Moves exactly `length` bytes in (read) or out (write); false when the connection ends first.
template <typename Buffer, typename Move>
bool MoveAll(int fd, Buffer* data, size_t length, Move move) {
    while (length > 0) {
        const ssize_t n = move(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}
bool ReadAll(int fd, uint8_t* data, size_t length) { return MoveAll(fd, data, length, read); }
bool WriteAll(int fd, const uint8_t* data, size_t length) { return MoveAll(fd, data, length, write); }

bool SendMessage(int fd, const uint8_t* data, size_t length) {
    const uint8_t header[2] = {uint8_t(length >> 8), uint8_t(length)};
    return WriteAll(fd, header, 2) && WriteAll(fd, data, length);
}

// Connects to vpcd, trying again while it does not listen yet; -1 when it never does.
int Connect(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectSeconds);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                close(fd);
                fd = -1;
            }
        }
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// The card behind the in-process simulated reader; this thread plays the terminal.
class VirtualCard {
public:
    explicit VirtualCard(const std::string& image) : card_(cardsim::CreateSelvandorMachine(image)) {
        auto reader = std::make_unique<cardsim::SimulatorReader>(1);
        reader->terminalHandOver = &terminal_;
        reader->card = card_.get();
        card_->chip->readerInterface = reader.get();
        reader_ = reader.get();
        manager_.EnterReader(1, std::move(reader));
    }

    void Reset() {
        reader_->ResetCard();
        reset_ = true;
    }
    void PowerOff() { reset_ = false; }

    std::vector<uint8_t> Atr() {
        if (!reset_) Reset();
        return std::vector<uint8_t>(reader_->atr, reader_->atr + reader_->atrLength);
    }

    // The card's response to a command APDU; empty when the exchange failed.
    std::vector<uint8_t> Transmit(const std::vector<uint8_t>& command) {
        uint8_t buffer[cardsim::SimulatorReader::kBufferSize + 2] = {};
        if (command.size() > cardsim::SimulatorReader::kBufferSize) return {};
        try {
            if (!reset_) Reset();
            std::memcpy(buffer, command.data(), command.size());
            uint16_t length = uint16_t(command.size());
            reader_->Transmit(buffer, length, uint16_t(sizeof buffer));
            return std::vector<uint8_t>(buffer, buffer + std::min<size_t>(length, sizeof buffer));
        } catch (const cardcomm::CommsException& e) {
            std::fprintf(stderr, "vq_vicc: card exchange failed, status %04X\n", unsigned(e.status) & 0xFFFF);
        } catch (const cardcomm::ExecutionException& e) {
            std::fprintf(stderr, "vq_vicc: the card stopped, execution state %d\n", int(e.state));
        }
        reset_ = false;
        return {};
    }

private:
    platform::ThreadHandler terminal_;
    std::unique_ptr<cardsim::SelvandorMachine> card_;
    cardcomm::CardReaderManager manager_;
    cardsim::SimulatorReader* reader_ = nullptr;
    bool reset_ = false;
};

int Serve(int fd, VirtualCard& card) {
    for (;;) {
        uint8_t header[2];
        if (!ReadAll(fd, header, 2)) return 0;  // vpcd went away
        const size_t length = size_t(header[0]) << 8 | header[1];
        std::vector<uint8_t> message(length);
        if (!ReadAll(fd, message.data(), length)) return 0;
        if (length == 1) {
            switch (message[0]) {
            case kPowerOff:
                card.PowerOff();
                break;
            case kPowerOn:
            case kReset:
                try {
                    card.Reset();
                } catch (const cardcomm::CommsException& e) {
                    std::fprintf(stderr, "vq_vicc: reset failed, status %04X\n", unsigned(e.status) & 0xFFFF);
                    card.PowerOff();
                }
                break;
            case kSendAtr: {
                std::vector<uint8_t> atr;
                try {
                    atr = card.Atr();
                } catch (const cardcomm::CommsException&) {
                    card.PowerOff();
                }
                if (!SendMessage(fd, atr.data(), atr.size())) return 1;
                break;
            }
            default:
                std::fprintf(stderr, "vq_vicc: unknown control code %u\n", unsigned(message[0]));
                break;
            }
            continue;
        }
        const std::vector<uint8_t> response = card.Transmit(message);
        if (!SendMessage(fd, response.data(), response.size())) return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", port, image;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "-h" || a == "-p") && i + 1 < argc) {
            (a == "-h" ? host : port) = argv[++i];
        } else if (!a.empty() && a[0] != '-' && image.empty()) {
            image = a;
        } else {
            return Usage();
        }
    }
    if (port.empty() || image.empty()) return Usage();
    try {
        VirtualCard card(image);
        const int fd = Connect(host, port);
        if (fd < 0) {
            std::fprintf(stderr, "vq_vicc: cannot connect to vpcd at %s:%s\n", host.c_str(), port.c_str());
            return 1;
        }
        std::fprintf(stderr, "vq_vicc: serving %s to vpcd at %s:%s\n", image.c_str(), host.c_str(), port.c_str());
        const int result = Serve(fd, card);
        close(fd);
        return result;
    } catch (const cardcomm::FileException& e) {
        std::fprintf(stderr, "vq_vicc: %s: %s\n", image.c_str(), cardcomm::FileErrorName(unsigned(e.code)));
    } catch (const cardcomm::FatalError& e) {
        std::fprintf(stderr, "vq_vicc: %s\n", e.text);
    }
    return 1;
}
