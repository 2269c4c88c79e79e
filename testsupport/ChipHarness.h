// Drives an emulated chip stand-alone, without a card machine or a reader thread: load code from
// Intel HEX, feed the serial receive from a byte queue, collect the bytes the chip sends, step
// until a program counter. Also assembles 8051 source with sdas8051/sdld and runs the same code
// on the s51 simulator, for cross-checks.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/Chip8051.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace testsupport {

// Thrown by ScriptedReader when the chip wants a byte and the script has none left.
struct InputExhausted {};

// A CardReaderInterface over a queue: the chip receives the queued bytes in order and every byte
// it sends is appended to `sent`.
class ScriptedReader : public cardsim::CardReaderInterface {
public:
    void Feed(const std::vector<uint8_t>& bytes, bool marked = false) {
        for (uint8_t b : bytes) input.push_back({b, marked});
    }
    void SendByte(uint8_t byte) override { sent.push_back(byte); }
    uint8_t ReceiveByte() override {
        if (input.empty()) throw InputExhausted{};
        const auto [byte, marked] = input.front();
        input.pop_front();
        markedByte = marked;
        return byte;
    }
    void FlushInput() override {
        input.clear();
        ++flushes;
    }
    bool IsInverseConvention() override { return false; }
    void SendFrameByte(uint8_t byte, int) override { sent.push_back(byte); }
    uint8_t ReceiveFrameByte(int& validBits) override {
        validBits = 8;
        return ReceiveByte();
    }
    unsigned PendingInput() override { return static_cast<unsigned>(input.size()); }

    std::deque<std::pair<uint8_t, bool>> input;
    std::vector<uint8_t> sent;
    int flushes = 0;
};

// Copies the data records of an Intel HEX file into the chip's code space through CodePointer
// (so the model's map decides what may be loaded). False when the file is unreadable or bad.
inline bool LoadIntelHex(cardsim::Processor& chip, const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    uint32_t base = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0) return false;
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        const size_t count = bytes[0];
        if (bytes.size() != count + 5) return false;
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) return false;
        const uint32_t address = (bytes[1] << 8) | bytes[2];
        const uint8_t type = bytes[3];
        if (type == 1) return true;
        if (type == 2) base = ((bytes[4] << 8) | bytes[5]) << 4;
        if (type == 4) base = ((bytes[4] << 8) | bytes[5]) << 16;
        if (type != 0) continue;
        for (size_t i = 0; i < count; ++i) *chip.CodePointer(base + address + i) = bytes[4 + i];
    }
    return true;
}

// The ExecutionException state that f raises, 0 when it raises none.
template <typename F>
int ExecutionStateOf(F&& f) {
    try {
        f();
    } catch (const ExecutionException& e) {
        return e.state;
    }
    return 0;
}

// Steps until the PC equals stop (true) or maxSteps steps have run (false).
inline bool RunUntil(cardsim::Processor& chip, uint32_t stop, uint64_t maxSteps = 10'000'000) {
    for (uint64_t i = 0; i < maxSteps; ++i) {
        if (chip.pc == stop) return true;
        chip.Step();
    }
    return chip.pc == stop;
}

// Steps until the chip reaches a "SJMP $" halt loop; returns its address.
inline std::optional<uint32_t> RunToHalt(cardsim::_8051Chip& chip, uint64_t maxSteps = 10'000'000) {
    for (uint64_t i = 0; i < maxSteps; ++i) {
        if (chip.CodeByte(chip.pc) == 0x80 && chip.CodeByte(chip.pc + 1) == 0xFE) return chip.pc;
        chip.Step();
    }
    return std::nullopt;
}

// Assembles one absolute sdas8051 source and links it to Intel HEX; returns the HEX path, or
// an empty string with the tools' output in `log`.
inline std::string Assemble(const TempFolder& dir, const std::string& name,
                            const std::string& source, std::string* log = nullptr) {
    const std::string base = dir.path.string() + "/" + name;
    std::ofstream(base + ".asm") << source;
    const std::string out = RunCommand("cd '" + dir.path.string() + "' && sdas8051 -plosgff " + name +
                                       ".asm 2>&1 && sdld -n -i " + name + ".ihx " + name +
                                       ".rel 2>&1");
    if (log) *log = out;
    if (!std::filesystem::exists(base + ".ihx")) return {};
    return base + ".ihx";
}

// The state of an 8051 after a run: the registers the core keeps in the SFR array and the
// 256 bytes of internal RAM (the register banks included).
struct CoreState {
    uint8_t acc = 0, b = 0, psw = 0, sp = 0;
    uint16_t dptr = 0;
    uint8_t iram[256] = {};
    uint64_t ticks = 0;  // s51 only: oscillator periods simulated (12 per machine cycle)
};

inline CoreState StateOf(cardsim::_8051Chip& chip) {
    CoreState s;
    s.acc = chip.sfr[cardsim::_8051Chip::kAcc];
    s.b = chip.sfr[cardsim::_8051Chip::kB];
    s.psw = chip.sfr[cardsim::_8051Chip::kPsw];
    s.sp = chip.sfr[cardsim::_8051Chip::kSp];
    s.dptr = chip.Dptr();
    for (int i = 0; i < 256; ++i) s.iram[i] = chip.internalRam[i];
    return s;
}

// The value of the last `digits` hex digits that follow `key` in the text; with `wordStart`
// only where the key does not continue a longer word.
inline std::optional<unsigned> LastHexAfter(const std::string& text, const std::string& key,
                                            size_t digits, bool wordStart = false) {
    std::optional<unsigned> value;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (wordStart && at > 0 &&
            (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
            continue;
        const size_t from = at + key.size();
        if (from + digits > text.size()) continue;
        bool ok = true;
        for (size_t i = 0; i < digits; ++i)
            ok = ok && std::isxdigit(static_cast<unsigned char>(text[from + i]));
        if (ok) value = static_cast<unsigned>(std::stoul(text.substr(from, digits), nullptr, 16));
    }
    return value;
}

// The last field made of `allowed` characters that stands between `before` and `after`.
inline std::optional<std::string> LastFieldBetween(const std::string& text, const std::string& before,
                                                   const std::string& after, const char* allowed) {
    std::optional<std::string> field;
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        const size_t from = at + before.size();
        const size_t end = text.find_first_not_of(allowed, from);
        if (end == from || end == std::string::npos || text.compare(end, after.size(), after) != 0)
            continue;
        field = text.substr(from, end - from);
    }
    return field;
}

// Runs an Intel HEX program on s51 (an 8052 with zeroed internal RAM) from start to a breakpoint
// at stop and reads the registers and internal RAM back. Empty when s51 did not reach the stop.
inline std::optional<CoreState> RunOnS51(const TempFolder& dir, const std::string& hex,
                                         uint32_t start, uint32_t stop, double* hostSeconds = nullptr,
                                         std::string* log = nullptr) {
    const std::string cmdPath = dir.path.string() + "/s51.cmd";
    {
        std::ofstream cmd(cmdPath);
        char line[64];
        cmd << "fill iram 0 0xff 0\n";
        cmd << "file \"" << hex << "\"\n";
        std::snprintf(line, sizeof line, "pc 0x%x\nbreak 0x%x\n", start, stop);
        cmd << line << "run\ninfo registers\ndump iram 0 0xff 16\nquit\n";
    }
    const std::string out =
        RunCommand("timeout 120 s51 -t 8052 -b -q < '" + cmdPath + "' 2>&1");
    if (log) *log = out;
    char stopText[64];
    std::snprintf(stopText, sizeof stopText, "Stop at 0x%06x", stop);
    if (out.find(stopText) == std::string::npos) return std::nullopt;
    CoreState s;
    const auto acc = LastHexAfter(out, "ACC= 0x", 2);
    const auto b = LastHexAfter(out, "B= 0x", 2, true);
    const auto psw = LastHexAfter(out, "PSW= 0x", 2);
    const auto sp = LastHexAfter(out, "SP 0x", 2);
    const auto dptr = LastHexAfter(out, "DPTR= 0x", 4);
    if (!acc || !b || !psw || !sp || !dptr) return std::nullopt;
    s.acc = static_cast<uint8_t>(*acc);
    s.b = static_cast<uint8_t>(*b);
    s.psw = static_cast<uint8_t>(*psw);
    s.sp = static_cast<uint8_t>(*sp);
    s.dptr = static_cast<uint16_t>(*dptr);
    // The dump: "0x" and a two-digit address at the start of a row, blanks, then up to 16
    // bytes in columns of three characters, then their text. s51 starts a new row at some
    // addresses, so rows may be short.
    bool seen[256] = {};
    std::istringstream lines(out);
    std::string text;
    auto isHex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
    auto lowerHex = [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); };
    while (std::getline(lines, text)) {
        if (text.size() < 5 || text.compare(0, 2, "0x") != 0 || !lowerHex(text[2]) ||
            !lowerHex(text[3]) || text[4] != ' ')
            continue;
        unsigned address = static_cast<unsigned>(std::stoul(text.substr(2, 2), nullptr, 16));
        size_t pos = text.find_first_not_of(' ', 4);
        if (pos == std::string::npos) continue;
        for (int i = 0; i < 16 && address < 256 && pos + 2 <= text.size() && isHex(text[pos]) &&
                        isHex(text[pos + 1]) && (pos + 2 == text.size() || text[pos + 2] == ' ');
             ++i, pos += 3, ++address) {
            s.iram[address] = static_cast<uint8_t>(std::stoul(text.substr(pos, 2), nullptr, 16));
            seen[address] = true;
        }
    }
    for (bool b : seen)
        if (!b) return std::nullopt;
    if (const auto ticks = LastFieldBetween(out, "Simulated ", " ticks", "0123456789"))
        s.ticks = std::stoull(*ticks);
    if (hostSeconds) {
        if (const auto usage = LastFieldBetween(out, "Host usage: ", " sec", "0123456789.eE+-"))
            *hostSeconds = std::stod(*usage);
    }
    return s;
}

}  // namespace testsupport
