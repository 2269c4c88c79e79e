// Runs the outside C program testsupport/PelvaneClient.c against a contactless card served
// from a child process: the card echoes the data of a plain command and answers the start-
// encryption command C0 10 21 01 with a single-DES channel on the client's key 1.
#pragma once

#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>

#include "cardcomm/Des.h"
#include "testsupport/Bytes.h"
#include "testsupport/Process.h"
#include "testsupport/SimulatedCardServer.h"

namespace testsupport {

// The card's half of the single-DES channel (algorithm 0x21, no CRC): the command's data field
// is the whole command (header, Lc, data) zero-filled to Lc + 8 bytes, the response is the
// data, SW1 SW2 and six zeros, then SW1 SW2 in clear; both enciphered in CBC with ciphertext
// stealing on one running chaining value.
class DesChannelCard {
public:
    Bytes operator()(const Bytes& command) {
        if (command.size() == 10 && Bytes(command.begin(), command.begin() + 5) == Hex("C0 10 21 01 04")) {
            // The chaining value: the terminal's share around the card's.
            const uint8_t rc[4] = {0xB1, 0xB2, 0xB3, 0xB4};
            const uint8_t chain[8] = {command[5], command[6], rc[0], rc[1], rc[2], rc[3], command[7], command[8]};
            std::memcpy(state_->chain, chain, 8);
            state_->open = true;
            return {0x21, rc[0], rc[1], rc[2], rc[3], 0x90, 0x00};
        }
        Bytes data;
        if (!state_->open) {
            if (command.size() > 5) data.assign(command.begin() + 5, command.end());
        } else {
            if (command.size() < 5 + 8 || command[4] != command.size() - 5) return Hex("69 88");
            Bytes field(command.begin() + 5, command.end());
            state_->des.DecryptCbcCts(kKey, 8, state_->chain, field.data(), field.size());
            // The inner command: the same header, Lc, the data.
            if (!std::equal(command.begin(), command.begin() + 4, field.begin())) return Hex("69 88");
            data.assign(field.begin() + 5, field.begin() + 5 + field[4]);
            Bytes plain = data;
            for (uint8_t b : {0x90, 0x00, 0, 0, 0, 0, 0, 0}) plain.push_back(b);
            state_->des.EncryptCbcCts(kKey, 8, state_->chain, plain.data(), plain.size());
            plain.push_back(0x90);
            plain.push_back(0x00);
            return plain;
        }
        data.push_back(0x90);
        data.push_back(0x00);
        return data;
    }

private:
    static constexpr uint8_t kKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct State {
        cardcomm::DES des;
        uint8_t chain[8] = {};
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct ClientRun {
    std::string out;
    int exitCode = -1;
    int cardSide = -1;  // the card side's exit status
};

// Serves reader 251 with the channel card and runs the client program on it, with its own
// registry folder (the caller's environment otherwise).
inline ClientRun RunPelvaneClient(const std::string& client, const std::string& environment = "") {
    UsePrivateIpcFolder();
    const pid_t card = StartCardServerChild(
        251, [](SimulatedCardServer& server) { server.rfCard.apdu = DesChannelCard(); },
        [](SimulatedCardServer&) { return true; }, 10000);
    ClientRun run;
    int status = 0;
    run.out = RunCommand(environment + " '" + client + "' 251 2>&1", &status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cardSide = JoinChild(card);
    return run;
}

// What the client prints when everything went right.
inline std::string ExpectedClientOutput() {
    return "reader 201: Velmora Simulated RF Reader, card state 0\n"
           "reader 202: Velmora Simulated RF Reader, card state 0\n"
           "reader 203: Velmora Simulated RF Reader, card state 0\n"
           "reader 204: Velmora Simulated RF Reader, card state 0\n"
           "reader 251: Velmora Simulated RF Reader, card state 1\n"
           "reader 252: Velmora Simulated RF Reader, card state 0\n"
           "reader 253: Velmora Simulated RF Reader, card state 0\n"
           "reader 254: Velmora Simulated RF Reader, card state 0\n"
           "plain: 11 22 33 90 00\n"
           "secure: 44 55 66 90 00\n"
           "des: 85 E8 13 54 0F 0A B4 05\n"  // FIPS 46 example, checked with openssl des-ecb
           "OK\n";
}

}  // namespace testsupport
