// A SerialPort that plays a script: the bytes the driver must write, in order, interleaved with
// the bytes the device answers. Reads take answer bytes only once every byte written before them
// in the script has been written; otherwise they time out. Modem input lines come from their own
// scripts, and pauses and read time-outs advance a virtual clock instead of waiting. A purge of
// the input drops the answer bytes that have arrived.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cardcomm/Reader.h"
#include "cardcomm/SerialPort.h"
#include "testsupport/Bytes.h"
#include "testsupport/ScriptedCardReader.h"

namespace cardcomm_test {

class ScriptedSerialPort : public cardcomm::SerialPort {
public:
    ScriptedSerialPort() : SerialPort(1) {}
    ~ScriptedSerialPort() override = default;

    // The driver must write these bytes next.
    ScriptedSerialPort& Out(const testsupport::Bytes& bytes) {
        for (uint8_t b : bytes) script.push_back({true, b});
        return *this;
    }
    // The device answers these bytes.
    ScriptedSerialPort& In(const testsupport::Bytes& bytes) {
        for (uint8_t b : bytes) script.push_back({false, b});
        return *this;
    }
    // True when the whole script was played and nothing unexpected was written.
    bool Finished() const { return script.empty() && !diverged; }

    int Open() override { return cardcomm::srSuccess; }
    void Close() override {}
    int SetFormat8N1(uint32_t baud, bool ctsFlow, int dtrMode) override {
        events.push_back("8N1 " + std::to_string(baud) + (ctsFlow ? " cts" : "") +
                         " dtr" + std::to_string(dtrMode));
        return formatResult;
    }
    int SetFormat8E2(uint32_t baud) override {
        events.push_back("8E2 " + std::to_string(baud));
        return formatResult;
    }
    int SetParityTwoStop(int parity) override {
        events.push_back("parity " + std::to_string(parity));
        return formatResult;
    }
    int SetReadTimeouts(uint32_t, uint32_t) override { return cardcomm::srSuccess; }
    void DiscardInput(uint32_t, uint32_t) override { events.push_back("discard"); }
    void Purge() override { events.push_back("purge"); }
    // Drops the answer bytes that have arrived (those after the last byte written so far).
    void PurgeInput() override {
        ++inputPurges;
        while (!diverged && !script.empty() && !script.front().out) script.pop_front();
    }
    void ClearBreak() override {}
    void SetDtr() override { events.push_back("DTR on"); }
    void ClearDtr() override { events.push_back("DTR off"); }
    void SetRts() override { events.push_back("RTS on"); }
    void ClearRts() override { events.push_back("RTS off"); }
    bool Cts() override { return Next(cts); }
    bool Dsr() override { return Next(dsr); }
    bool Dcd() override { return Next(dcd); }

    int Write(const uint8_t* bytes, size_t count) override {
        if (failWrites) return cardcomm::srTimeout;
        writeSizes.push_back(count);
        for (size_t i = 0; i < count; ++i) {
            written.push_back(bytes[i]);
            if (!diverged && !script.empty() && script.front().out &&
                script.front().byte == bytes[i]) {
                script.pop_front();
            } else {
                diverged = true;
            }
        }
        return cardcomm::srSuccess;
    }
    int Read(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) override {
        for (size_t i = 0; i < count; ++i) {
            if (diverged || script.empty() || script.front().out) {
                clock += (i == 0 ? first : between) + 60;
                return cardcomm::srTimeout;
            }
            buffer[i] = script.front().byte;
            script.pop_front();
        }
        return cardcomm::srSuccess;
    }
    int PollByte(uint8_t* buffer) override {
        if (diverged || script.empty() || script.front().out) return cardcomm::srNoByte;
        *buffer = script.front().byte;
        script.pop_front();
        return cardcomm::srSuccess;
    }
    void Pause(uint32_t milliseconds) override {
        clock += milliseconds;
        events.push_back("pause " + std::to_string(milliseconds));
    }

    // Each modem line gives its values in turn and then keeps the last.
    std::deque<bool> cts{false}, dsr{false}, dcd{false};
    int formatResult = cardcomm::srSuccess;
    bool failWrites = false;
    testsupport::Bytes written;
    std::vector<size_t> writeSizes;  // bytes per Write call
    std::vector<std::string> events;
    int inputPurges = 0;
    uint64_t clock = 0;

private:
    static bool Next(std::deque<bool>& line) {
        const bool value = line.front();
        if (line.size() > 1) line.pop_front();
        return value;
    }
    struct Item {
        bool out;
        uint8_t byte;
    };
    std::deque<Item> script;
    bool diverged = false;
};

// One case of stray input around the answer to a first T=0 command of a framed reader.
struct StrayInputCase {
    const char* what;
    testsupport::Bytes idle;    // on the line before the first command goes out
    testsupport::Bytes answer;  // what comes back for the first command
    int32_t status;             // the first command's result (0: success)
};

// Sends two case-1 T=0 headers (SELECT, then VERIFY) through a fresh Reader with the case's
// stray input around the first answer; the second command must get its own answer (63 C2).
// frame(header) is the reader's frame for a header, reply(sw) its answer frame.
template <typename Reader, typename Frame, typename Reply>
void ExpectStrayInputDropped(const StrayInputCase& c, Frame frame, Reply reply) {
    ScriptedSerialPort port;
    Reader reader(port);
    reader.cardState = cardcomm::CardReader::csCardPresent;
    const uint8_t select[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
    const uint8_t verify[5] = {0x00, 0x20, 0x00, 0x00, 0x00};
    port.In(c.idle).Out(frame(select)).In(c.answer);
    port.Out(frame(verify)).In(reply(testsupport::Hex("63 C2")));
    uint8_t sw[2] = {};
    EXPECT_EQ(testsupport::StatusOf([&] { reader.SendT0Header(select, sw, 100); }), c.status) << c.what;
    EXPECT_EQ(testsupport::StatusOf([&] { reader.SendT0Header(verify, sw, 100); }), 0) << c.what;
    EXPECT_EQ(testsupport::Bytes(sw, sw + 2), testsupport::Hex("63 C2")) << c.what;
    EXPECT_TRUE(port.Finished()) << c.what;
}

}  // namespace cardcomm_test
