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
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/Chip8051.h"

namespace chiptest {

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

inline bool HaveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::string RunCommand(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A private scratch folder, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "chiptest-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Assembles one absolute sdas8051 source and links it to Intel HEX; returns the HEX path, or
// an empty string with the tools' output in `log`.
inline std::string Assemble(const ScratchDir& dir, const std::string& name,
                            const std::string& source, std::string* log = nullptr) {
    const std::string base = dir.path() + "/" + name;
    std::ofstream(base + ".asm") << source;
    const std::string out = RunCommand("cd '" + dir.path() + "' && sdas8051 -plosgff " + name +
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

// Runs an Intel HEX program on s51 (an 8052 with zeroed internal RAM) from start to a breakpoint
// at stop and reads the registers and internal RAM back. Empty when s51 did not reach the stop.
inline std::optional<CoreState> RunOnS51(const ScratchDir& dir, const std::string& hex,
                                         uint32_t start, uint32_t stop, double* hostSeconds = nullptr,
                                         std::string* log = nullptr) {
    const std::string cmdPath = dir.path() + "/s51.cmd";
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
    auto last = [&](const std::regex& re) -> std::optional<unsigned> {
        std::optional<unsigned> value;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), re);
             it != std::sregex_iterator(); ++it)
            value = static_cast<unsigned>(std::stoul((*it)[1].str(), nullptr, 16));
        return value;
    };
    const auto acc = last(std::regex(R"(ACC= 0x([0-9a-fA-F]{2}))"));
    const auto b = last(std::regex(R"(\bB= 0x([0-9a-fA-F]{2}))"));
    const auto psw = last(std::regex(R"(PSW= 0x([0-9a-fA-F]{2}))"));
    const auto sp = last(std::regex(R"(SP 0x([0-9a-fA-F]{2}))"));
    const auto dptr = last(std::regex(R"(DPTR= 0x([0-9a-fA-F]{4}))"));
    if (!acc || !b || !psw || !sp || !dptr) return std::nullopt;
    s.acc = static_cast<uint8_t>(*acc);
    s.b = static_cast<uint8_t>(*b);
    s.psw = static_cast<uint8_t>(*psw);
    s.sp = static_cast<uint8_t>(*sp);
    s.dptr = static_cast<uint16_t>(*dptr);
    // The dump: an address, then up to 16 bytes in columns of three characters, then their
    // text. s51 starts a new row at some addresses, so rows may be short.
    bool seen[256] = {};
    std::istringstream lines(out);
    std::string text;
    const std::regex row(R"(^0x([0-9a-f]{2}) +)");
    while (std::getline(lines, text)) {
        std::smatch m;
        if (!std::regex_search(text, m, row)) continue;
        unsigned address = static_cast<unsigned>(std::stoul(m[1].str(), nullptr, 16));
        size_t pos = static_cast<size_t>(m[0].length());
        auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
        for (int i = 0; i < 16 && address < 256 && pos + 2 <= text.size() && hex(text[pos]) &&
                        hex(text[pos + 1]) && (pos + 2 == text.size() || text[pos + 2] == ' ');
             ++i, pos += 3, ++address) {
            s.iram[address] = static_cast<uint8_t>(std::stoul(text.substr(pos, 2), nullptr, 16));
            seen[address] = true;
        }
    }
    for (bool b : seen)
        if (!b) return std::nullopt;
    {
        static const std::regex ticks(R"(Simulated ([0-9]+) ticks)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), ticks);
             it != std::sregex_iterator(); ++it)
            s.ticks = std::stoull((*it)[1].str());
    }
    if (hostSeconds) {
        std::smatch m;
        static const std::regex usage(R"(Host usage: ([0-9.eE+-]+) sec)");
        std::string::const_iterator from = out.begin();
        while (std::regex_search(from, out.cend(), m, usage)) {
            *hostSeconds = std::stod(m[1].str());
            from = m[0].second;
        }
    }
    return s;
}

}  // namespace chiptest
