// A small card server for the socket reader's tests: it connects to the reader on the loopback
// address and plays a card from a script.
#pragma once

#include "Harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace oldrunner::test {

// A card server: connects to the reader, then for each step reads the expected bytes and writes
// its answer in pieces of at most `piece` bytes; closes the connection when the script ends.
struct CardServer {
    struct Step {
        std::string expect, answer;
    };
    std::vector<Step> script;
    std::vector<std::string> received;
    std::thread thread;

    CardServer(uint16_t port, std::vector<Step> steps, size_t piece = 2) : script(std::move(steps)) {
        thread = std::thread([this, port, piece] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The reader may still be starting up: try for a few seconds.
            bool connected = false;
            for (int attempt = 0; attempt < 500 && !connected; ++attempt) {
                connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
                if (!connected) usleep(10000);
            }
            if (!connected) {
                close(fd);
                return;
            }
            for (const auto& step : script) {
                std::vector<uint8_t> in(step.expect.size() / 2);
                size_t got = 0;
                while (got < in.size()) {
                    const ssize_t n = recv(fd, in.data() + got, in.size() - got, 0);
                    if (n <= 0) break;
                    got += size_t(n);
                }
                received.push_back(Hex({in.begin(), in.begin() + long(got)}));
                const auto out = FromHex(step.answer);
                for (size_t at = 0; at < out.size(); at += piece) {
                    send(fd, out.data() + at, std::min(piece, out.size() - at), MSG_NOSIGNAL);
                    usleep(1000);  // lets the pieces arrive as separate reads
                }
            }
            close(fd);
        });
    }
    // Every step's bytes must have come from the reader as expected.
    ~CardServer() {
        thread.join();
        for (size_t i = 0; i < script.size(); ++i)
            EXPECT_EQ(i < received.size() ? received[i] : "", script[i].expect) << "step " << i;
    }
};

// A T=1 block (hex) with its LRC appended.
inline std::string Block(const std::string& hex) {
    auto bytes = FromHex(hex);
    uint8_t lrc = 0;
    for (uint8_t b : bytes) lrc ^= b;
    bytes.push_back(lrc);
    return Hex(bytes);
}

}  // namespace oldrunner::test
