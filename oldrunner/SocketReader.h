// Reader number 200: a card played by another program over TCP. The runner listens, accepts one
// client and sends it 0xFF for a reset (the peer answers with the ATR) and T=1 blocks (the peer
// answers each with one block).
#pragma once

#include "oldrunner/CardReader.h"
#include "oldrunner/Protocol.h"

#include <memory>
#include <string>

namespace oldrunner {

// The address the reader listens on: the string value "SocketReaderAddress" under
// HKEY_CURRENT_USER "Software\Velmora\SelvandorV7" when set, else the loopback address, so
// that no other machine can play the card unless the user asks for it.
std::string SocketReaderAddress();

class SocketReader : public CardReader {
public:
    static constexpr uint16_t kPort = 22097;

    // The card server is reached on the loopback address unless another address is given.
    explicit SocketReader(std::string address = "127.0.0.1", uint16_t port = kPort);
    ~SocketReader() override;

    // Binds and listens (once); returns the port. Failures are fatal to the runner, with the
    // texts "WinSock error %d in socket()\n", "... in bind()\n" and "... in listen()\n".
    uint16_t Listen();

    // Listens when not yet listening and waits for the peer to connect.
    uint16_t Open() override;
    // Closes the client and the listening socket.
    void PowerDown() override;
    // The peer always holds a card.
    uint16_t CheckCard() override { return swOk; }
    uint16_t ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) override;
    uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) override;
    uint16_t ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                             uint16_t capacity, uint32_t blockTimeoutMs, uint32_t charTimeoutMs) override;

private:
    bool SendAll(const uint8_t* bytes, size_t length);
    bool ReceiveAll(uint8_t* bytes, size_t length);

    std::string address_;
    uint16_t port_;
    int listening_ = -1;
    int client_ = -1;
    std::unique_ptr<Protocol> protocol_;
};

}  // namespace oldrunner
