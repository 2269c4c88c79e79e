// Fixture images for the older runner's tests: a small program assembled into resources, loaded
// into a machine, and run with a scripted console and, when needed, a scripted card reader.
#pragma once

#include "oldrunner/Assembler.h"
#include "oldrunner/Console.h"
#include "oldrunner/ImageLoader.h"
#include "oldrunner/Runner.h"
#include "oldrunner/TerminalMachine.h"

#include "platform/Registry.h"
#include "testsupport/Oracles.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oldrunner::test {

// Areas of every fixture: stack 0x0000-0x0FFF, DATA 0x1000-0x3FFF (system area at 0x1000, heap
// from 0x1100), EEPROM 0x8000-0x87FF with its heap from 0x8100. Data of a fixture lives at
// 0x1040-0x10FF ("v0" to "v7" name eight words there).
inline std::string FixtureSource(const std::string& code, const std::string& data = "") {
    return ".ram 0x1000, 0x3000\n"
           ".ramheap 0x1100, 0x4000\n"
           ".eeprom 0x8000, 0x0800\n"
           ".eepromheap 0x8100\n"
           ".equ SYS, 0x1000\n"
           ".seg 0x1040\n"
           "v0: .word 0\nv1: .word 0\nv2: .word 0\nv3: .word 0\n"
           "v4: .word 0\nv5: .word 0\nv6: .word 0\nv7: .word 0\n" +
           data + "\n.code\n" + code + "\n";
}

inline std::vector<platform::ResourceItem> AssembleOrFail(const std::string& source) {
    const auto result = Assemble(source);
    EXPECT_TRUE(result.ok) << result.error;
    return result.resources;
}

inline int LoadResources(const std::vector<platform::ResourceItem>& resources,
                         std::unique_ptr<TerminalMachine>& machine) {
    const auto payload = BuildImagePayload(resources);
    TreeResources source(payload);
    return LoadImage(source, machine);
}

inline std::unique_ptr<TerminalMachine> LoadFixture(const std::string& code, const std::string& data = "") {
    std::unique_ptr<TerminalMachine> machine;
    const int r = LoadResources(AssembleOrFail(FixtureSource(code, data)), machine);
    EXPECT_EQ(r, 0);
    if (machine) machine->Reset();
    return machine;
}

// A console with keys given up front; finished lines are collected.
class ScriptedConsole : public HostConsole {
public:
    std::deque<uint8_t> input;
    std::vector<std::string> lines;
    int polls = 0, redraws = 0;

    void Init(TerminalMachine& machine) override {
        machine.lineFinished = [this](std::string_view line) { lines.emplace_back(line); };
    }
    void PollKeyboard(TerminalMachine& machine) override {
        ++polls;
        while (!input.empty() && machine.keyCount < 254) {
            machine.keys[machine.keyCount++] = input.front();
            input.pop_front();
        }
    }
    bool WaitForKey() override { return !input.empty(); }
    void RedrawScreen(TerminalMachine&) override { ++redraws; }
    void Finish(TerminalMachine&) override {}
};

// Steps the machine until the program ends or a P-code error is left unhandled, serving every
// request through the run loop's own host side. Returns the last step result.
inline int RunFixture(TerminalMachine& machine, HostConsole& console) {
    console.Init(machine);
    for (int guard = 0; guard < 200; ++guard) {
        const int result = machine.Step(0, true);
        if (result == kStepEnd || result == kStepError) return result;
        ServeStepResult(machine, console, result);
    }
    ADD_FAILURE() << "program did not end";
    return -1;
}

inline int RunFixture(TerminalMachine& machine) {
    ScriptedConsole console;
    return RunFixture(machine, console);
}

// Bytes as upper-case hex.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Library-call fixtures: hex text as an assembler byte list, pushed as words (an even number of
// bytes), a string reference to a label, and a string variable's text as hex.
inline std::string ByteList(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) out += (out.empty() ? "0x" : ",0x") + hex.substr(i, 2);
    return out;
}

inline std::string PushBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 4) out += "PUCWW 0x" + hex.substr(i, 4) + "\n";
    return out;
}

inline std::string Ref(const std::string& label, int length) {
    return "PUCCB " + std::to_string(length) + "\nPUCWW " + label + "\n";
}

inline std::string MemoryHex(const TerminalMachine& m, uint16_t address, size_t length) {
    std::vector<uint8_t> bytes(length);
    m.CopyFromMemory(address, bytes.data(), length);
    return Hex(bytes);
}

// "openssl enc" with the legacy ciphers, no padding, the data as hex in and out; "" when openssl
// fails (or has no legacy provider).
inline std::string OpensslEnc(const std::string& arguments, const std::string& data) {
    const auto out =
        testsupport::Openssl("enc -provider legacy -provider default -nopad " + arguments, FromHex(data));
    return out ? Hex(*out) : "";
}

inline bool HaveOpensslDes() {
    return OpensslEnc("-e -des-ecb -K 0123456789ABCDEF", "0000000000000000").size() == 16;
}

// The stack from address 0 to SP as upper-case hex.
inline std::string StackHex(const TerminalMachine& machine) {
    std::vector<uint8_t> bytes(machine.sp);
    machine.CopyFromMemory(0, bytes.data(), bytes.size());
    return Hex(bytes);
}

// Checks how a fixture ended: with P-code error `error`, or normally (error 0) with `stack` left.
inline void ExpectOutcome(const TerminalMachine& machine, int result, int error, const std::string& stack) {
    if (error) {
        EXPECT_EQ(result, kStepError);
        EXPECT_EQ(machine.PCodeError(), error);
    } else {
        EXPECT_EQ(result, kStepEnd);
        EXPECT_EQ(StackHex(machine), stack);
    }
}

// The value of a string variable or reference as text.
inline std::string StringAt(const TerminalMachine& machine, StringRef ref) {
    uint16_t address;
    uint8_t length;
    machine.GetString(ref, address, length);
    std::string out;
    for (uint8_t i = 0; i < length; ++i) out += char(machine.Byte(address + uint32_t(i)));
    return out;
}

inline std::string StringHex(const TerminalMachine& m, uint16_t variable) {
    const std::string s = StringAt(m, {0xFF, variable});
    return Hex({s.begin(), s.end()});
}

// A registry folder of the test's own for as long as it lives, so that tests running side by side
// (and the programs they start) do not see each other's values.
struct PrivateRegistry {
    testsupport::TempFolder folder{"registry"};
    testsupport::ScopedEnvironment variable{"VQ_REGISTRY_DIR", folder.path.string()};
};

// Names the device of COMn in the registry (the test's own registry folder).
inline void MapComPort(int number, const std::string& device) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "Software\\Velmora\\SelvandorV7\\Ports", platform::RegReadWrite, &key),
              platform::RegSuccess);
    const std::string name = "COM" + std::to_string(number);
    ASSERT_EQ(platform::RegSetValue(key, name.c_str(), platform::REG_SZ, device.c_str(),
                                    uint32_t(device.size() + 1)),
              platform::RegSuccess);
    platform::RegCloseKey(key);
}

constexpr const char* kMissingDevice = "/dev/no-such-serial-port";

// A card reader that answers from a script: each command is handed to `respond`.
class ScriptedReader : public CardReader {
public:
    std::vector<uint8_t> atr = {0x3B, 0x02, 0x41, 0x42};
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> respond;
    std::vector<std::vector<uint8_t>> commands;
    bool hasCard = true;

    ScriptedReader() { name = "Scripted reader"; }
    uint16_t Open() override { return swOk; }
    void PowerDown() override {}
    uint16_t CheckCard() override {
        if (!hasCard) {
            cardState = cardState == kCardReset ? kCardPulled : kNoCard;
            return cardState == kCardPulled ? uint16_t(swCardPulled) : uint16_t(swNoCard);
        }
        if (cardState == kNoCard) cardState = kCardPresent;
        return swOk;
    }
    uint16_t ResetCard(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        length = uint16_t(std::min<size_t>(atr.size(), capacity));
        std::copy(atr.begin(), atr.begin() + length, buffer);
        cardState = kCardReset;
        return swOk;
    }
    uint16_t Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t) override {
        std::vector<uint8_t> command(apdu, apdu + length);
        commands.push_back(command);
        const auto response = respond ? respond(command) : std::vector<uint8_t>{0x90, 0x00};
        length = uint16_t(std::min<size_t>(response.size(), capacity));
        std::copy(response.begin(), response.begin() + length, apdu);
        return swOk;
    }
};

}  // namespace oldrunner::test
