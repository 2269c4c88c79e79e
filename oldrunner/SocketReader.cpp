/*
 * Plays the card side of a reader over one TCP connection. Opening listens and waits for a client;
 * a reset then reads the answer to reset and builds the protocol object from it, which Transmit
 * needs. The protocol is given a pointer back to this reader, and ExchangeT1Block carries single
 * blocks over the socket. Both sockets use -1 for closed, and the calls that need the client test
 * for that first.
 */
#include "oldrunner/SocketReader.h"

#include "oldrunner/VirtualMachine.h"
#include "platform/Registry.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oldrunner {

std::string SocketReaderAddress() {
    std::string address = "127.0.0.1";
    platform::RegKey key = nullptr;
    if (platform::RegOpenKey(platform::RegRootKey(platform::RegCurrentUser), "Software\\Velmora\\SelvandorV7",
                             platform::RegRead, &key) != platform::RegSuccess)
        return address;
    char value[64];
    uint32_t type = 0, size = sizeof value;
    if (platform::RegQueryValue(key, "SocketReaderAddress", &type, value, &size) == platform::RegSuccess &&
        (type == platform::REG_SZ || type == platform::REG_EXPAND_SZ)) {
        // The stored size may count the terminating zero, which inet_pton's caller must not see as
        // part of the text. A value that is empty after trimming leaves the loopback default in
        // place.
        std::string text(value, size);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        if (!text.empty()) address = text;
    }
    platform::RegCloseKey(key);
    return address;
}

SocketReader::SocketReader(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}

SocketReader::~SocketReader() { PowerDown(); }

uint16_t SocketReader::Listen() {
    if (listening_ >= 0) return port_;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port_);
    if (inet_pton(AF_INET, address_.c_str(), &local.sin_addr) != 1)
        throw FatalError(Format("Socket reader: invalid address %s", address_.c_str()));
    listening_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listening_ < 0) throw FatalError(Format("WinSock error %d in socket()\n", errno));
    const int yes = 1;
    setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listening_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Keep errno before PowerDown, whose close calls may overwrite it. PowerDown also puts
        // listening_ back to -1, so a later Listen starts afresh.
        const int error = errno;
        PowerDown();
        throw FatalError(Format("WinSock error %d in bind()\n", error));
    }
    if (listen(listening_, 2) != 0) {
        const int error = errno;
        PowerDown();
        throw FatalError(Format("WinSock error %d in listen()\n", error));
    }
    socklen_t size = sizeof local;
    // With port 0 the system picks a free port; reading the bound address back makes port_ the
    // real number.
    if (getsockname(listening_, reinterpret_cast<sockaddr*>(&local), &size) == 0) port_ = ntohs(local.sin_port);
    return port_;
}

uint16_t SocketReader::Open() {
    Listen();
    do {
        client_ = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (client_ < 0 && errno == EINTR);
    if (client_ < 0) return swNoReader;
    name = "VQ Socket Interface";
    cardState = kCardPresent;
    return swOk;
}

void SocketReader::PowerDown() {
    if (client_ >= 0) close(client_);
    if (listening_ >= 0) close(listening_);
    client_ = listening_ = -1;
}

bool SocketReader::SendAll(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the process by default.
        const ssize_t n = send(client_, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// TCP is a stream: a block may arrive in pieces, so each read goes on until its length is there.
bool SocketReader::ReceiveAll(uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = recv(client_, bytes, length, 0);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the peer has closed its side, so the missing bytes will never come.
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// The length of an answer to reset is known only from its own bytes, so it is read one byte at a
// time until IsAtrComplete accepts it. Asking for more could block on bytes the peer never sends.
uint16_t SocketReader::ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) {
    length = 0;
    if (client_ < 0) return swNoReader;
    const uint8_t request = 0xFF;
    if (!SendAll(&request, 1)) return swNoReader;
    uint16_t count = 0;
    do {
        // An answer that has not ended when the buffer is full is no answer to reset.
        if (count == capacity) return swBadAtr;
        if (!ReceiveAll(&atr[count], 1)) return swNoReader;
        ++count;
    } while (!IsAtrComplete(atr, count));
    // Set before the protocol is chosen, so the caller gets the answer's length even when
    // CreateProtocol refuses it.
    length = count;
    const uint16_t status = CreateProtocol(atr, count, protocol_);
    if (status != swOk) return status;
    protocol_->reader = this;
    cardState = kCardReset;
    return swOk;
}

uint16_t SocketReader::Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) {
    if (!protocol_) return swCardNotReset;
    return protocol_->Transmit(apdu, length, capacity, timeoutMs);
}

uint16_t SocketReader::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer,
                                       uint16_t& answerLength, uint16_t capacity, uint32_t, uint32_t) {
    answerLength = 0;
    if (traceCallback) traceCallback(block, length, 1);
    if (client_ < 0 || !SendAll(block, length)) return swNoReader;
    if (capacity < 3) return swTooLong;
    if (!ReceiveAll(answer, 3)) return swNoReader;
    // A T=1 block has three header bytes, the third giving the data length, and here one check
    // byte at the end. A length byte of 5 makes 9 in all: 3 are read already and 6 follow. The
    // largest total is 255 + 4 = 259.
    const uint16_t total = uint16_t(answer[2] + 4);
    // Set before the capacity test, so that with swTooLong the caller learns the size the block
    // needs.
    answerLength = total;
    if (total > capacity) return swTooLong;
    if (!ReceiveAll(answer + 3, total - 3u)) return swNoReader;
    if (traceCallback) traceCallback(answer, total, 2);
    return swOk;
}

}  // namespace oldrunner
