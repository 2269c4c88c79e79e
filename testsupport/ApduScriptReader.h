// A reader whose card is a script at the APDU level: each command the terminal sends is compared
// with the next expected one and answered with its scripted response (data, then SW1 SW2). The
// reader reports T=0 or T=1 by the ATR it is built with; the status word passes unchanged (no Le
// adjustment), so a test sees exactly what the scripted card answers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "cardcomm/Atr.h"
#include "cardcomm/Reader.h"
#include "errors/Errors.h"
#include "testsupport/Bytes.h"

namespace testsupport {

class ApduScriptReader : public cardcomm::ProcessorCardReader {
public:
    // The ATR of a T=0 card (no interface bytes) and of a T=1 card.
    static Bytes T0Atr() { return Hex("3B 00"); }
    static Bytes T1Atr() { return Hex("3B 80 01 81"); }

    explicit ApduScriptReader(Bytes atrBytes = T1Atr()) : resetAtr(std::move(atrBytes)) {
        leAdjustment = false;
        name = "scripted";
    }

    // The terminal sends this command next, and the card answers with the response.
    void Exchange(const Bytes& command, const Bytes& response) { script.push_back({command, response}); }
    bool ScriptDone() const { return script.empty(); }

    void Open() override { opened = true; }
    void PowerDown() override { cardState = csNoCard; }
    void CheckCard() override {
        if (!cardPresent) throw cardcomm::CommsException(cardcomm::swNoCardInReader);
        if (cardState == csNoCard) cardState = csCardPresent;
    }
    void ResetCard() override {
        CheckCard();
        std::memcpy(atr, resetAtr.data(), resetAtr.size());
        atrLength = static_cast<uint16_t>(resetAtr.size());
        cardcomm::T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
        protocol->reader = this;
        cardState = csCardReset;
        ++resets;
    }
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        sent.push_back(Bytes(buffer, buffer + length));
        if (script.empty()) {
            ADD_FAILURE() << "unexpected command " << ToHex(buffer, length);
            throw cardcomm::CommsException(cardcomm::swCardTimedOut);
        }
        const Step step = script.front();
        script.pop_front();
        EXPECT_EQ(ToHex(buffer, length), ToHex(step.command.data(), step.command.size()));
        if (step.response.size() > capacity) throw cardcomm::CommsException(cardcomm::swResponseTooLong);
        std::memcpy(buffer, step.response.data(), step.response.size());
        length = static_cast<uint16_t>(step.response.size());
    }

    struct Step {
        Bytes command;
        Bytes response;
    };
    std::deque<Step> script;
    std::vector<Bytes> sent;  // every command as the terminal sent it
    Bytes resetAtr;
    bool cardPresent = true;
    bool opened = false;
    int resets = 0;
};

}  // namespace testsupport
