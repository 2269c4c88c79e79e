#include "S51Card.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace {

std::string IntelHex(uint32_t address, const Bytes& data)
{
    std::string out;
    char text[8];
    for (size_t i = 0; i < data.size(); i += 16) {
        const size_t n = std::min<size_t>(16, data.size() - i);
        const uint32_t a = address + static_cast<uint32_t>(i);
        Bytes rec = {static_cast<uint8_t>(n), static_cast<uint8_t>(a >> 8),
                     static_cast<uint8_t>(a), 0};
        rec.insert(rec.end(), data.begin() + static_cast<long>(i),
                   data.begin() + static_cast<long>(i + n));
        uint8_t sum = 0;
        out += ':';
        for (uint8_t b : rec) {
            std::snprintf(text, sizeof text, "%02X", b);
            out += text;
            sum = static_cast<uint8_t>(sum + b);
        }
        std::snprintf(text, sizeof text, "%02X\n", static_cast<uint8_t>(-sum));
        out += text;
    }
    return out + ":00000001FF\n";
}

void Write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Runs s51 in a temporary folder: `prepare` writes what the run needs there and returns the
// Intel HEX files to load (each behind a space); `commands` are the simulator's commands. Returns
// the simulator's output, or nothing when it could not run or failed (a test failure says why).
std::optional<std::string> RunS51Session(
    const std::function<std::string(const std::filesystem::path&)>& prepare, const std::string& commands)
{
    char dirTemplate[] = "/tmp/cardos-s51-XXXXXX";
    const char* made = mkdtemp(dirTemplate);
    if (!made) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return std::nullopt;
    }
    const std::filesystem::path dir = made;
    const std::string files = prepare(dir);
    Write(dir / "commands", commands);
    const std::string command = std::string("timeout 60 ") + CARDOS_S51 + " -t C52 -b -q" + files
                                + " < " + (dir / "commands").string() + " > "
                                + (dir / "out").string() + " 2>&1";
    const int rc = testsupport::RunShell(command);
    std::ostringstream output;
    output << std::ifstream(dir / "out").rdbuf();
    std::filesystem::remove_all(dir);
    if (rc != 0) {
        ADD_FAILURE() << "s51 failed:\n" << output.str();
        return std::nullopt;
    }
    return output.str();
}

// The bytes of one memory range from s51 "dump" output: each line is an address and the bytes
// from it up to the next line's address.
Bytes DumpRange(const std::string& output, uint32_t first, uint32_t last)
{
    std::map<uint32_t, std::vector<std::string>> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0x", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string address;
        words >> address;
        std::vector<std::string> tokens;
        std::string t;
        while (words >> t)
            tokens.push_back(t);
        lines[static_cast<uint32_t>(std::stoul(address, nullptr, 16))] = tokens;
    }
    Bytes bytes;
    for (auto it = lines.lower_bound(first); it != lines.end() && it->first <= last; ++it) {
        auto next = std::next(it);
        const uint32_t end = next == lines.end() || next->first > last + 1 ? last + 1 : next->first;
        for (uint32_t i = 0; i < end - it->first && i < it->second.size(); ++i)
            bytes.push_back(static_cast<uint8_t>(std::stoul(it->second[i], nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::map<uint32_t, uint8_t> AmbrelEeprom(uint8_t variant)
{
    std::map<uint32_t, uint8_t> e;
    const Bytes ident = {0x33, 0x00, 0x0B, 0x31, 0, 0, 0, 0, 0x99, 1, 2, 3, 0x5A, 0x27, 0x72, 1};
    Bytes version = {0xFF, 0x02, 0x9F, 0xBD, 0xFF, 0xFC, 0x9F, 0xBD,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, variant};
    if (IsImageA(variant)) {
        // Bytes 6-7 the certificate word's address (EEPROM end - 10), 8-13 the version text.
        const uint32_t last = EepromLast(variant);
        const std::string text = variant == 31 ? "VQ3.31" : " VQ3." + std::to_string(variant);
        version = Concat({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, uint8_t((last - 10) >> 8),
                           uint8_t(last - 10)},
                          Text(text.c_str()), {0x03, variant}});
    }
    // The Philips chips keep the blocks in their last 32 EEPROM bytes; bytes 6-7 of the version
    // block name that place.
    const uint32_t chipData = IsImageC(variant) ? EepromLast(variant) - 0x1F : 0x8000;
    if (IsImageC(variant))
        version = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, uint8_t(chipData >> 8), uint8_t(chipData),
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, variant};
    if (IsSorvik(variant))  // the version block of the kit's configurations VQ3.12 and VQ3.13: VQ3.1
        version = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01};
    for (size_t i = 0; i < 16; ++i) {
        e[chipData + i] = ident[i];
        e[chipData + 0x10 + i] = version[i];
    }
    if (IsImageC(variant)) {
        e[chipData + 0x14] = 0xF0;  // LOAD
        e[0x8170] = 0xB1;
    } else if (IsImageA(variant)) {
        e[EepromLast(variant) - 8] = 0x00;  // LOAD
    } else if (IsSorvik(variant)) {
        e[StateByte(variant)] = 0x00;  // LOAD
        e[0x8170] = 0xB1;
        // The P5CC072 comes with its EEPROM cleared to zeros; the configuration VQ3.13 erases the
        // bytes of the system area that hold no item (the card keeps its command buffer in XRAM,
        // and no clear of the program area reaches them).
        if (variant == kImageP)
            for (uint32_t a = 0x8040; a < 0x8165; ++a)
                e[a] = 0xFF;
    } else {
        e[0x8014] = 0xF0;  // LOAD
        e[0x8170] = 0xB1;  // algorithm byte whose low bits say LOAD
    }
    return e;
}

S51Run RunOnS51(const std::map<uint32_t, uint8_t>& eeprom, const std::vector<Bytes>& commands,
                uint8_t variant)
{
    return RunImageOnS51(IsImageA(variant) ? CARDOS_IMAGE_A_IHX : CARDOS_IMAGE_B_IHX, eeprom, commands);
}

S51Run RunImageOnS51(const std::string& imageIhx, const std::map<uint32_t, uint8_t>& eeprom,
                     const std::vector<Bytes>& commands)
{
    S51Run run;
    Bytes script;
    for (const auto& c : commands) {
        script.push_back(static_cast<uint8_t>(c.size() >> 8));
        script.push_back(static_cast<uint8_t>(c.size()));
        script.insert(script.end(), c.begin(), c.end());
    }
    script.push_back(0xFF);
    script.push_back(0xFF);
    Bytes image(0x4000, 0xFF);
    for (const auto& [address, value] : eeprom)
        image[address - 0x8000] = value;
    const auto output = RunS51Session(
        [&](const std::filesystem::path& dir) {
            Write(dir / "script.ihx", IntelHex(0x4000, script));
            Write(dir / "eeprom.ihx", IntelHex(0x8000, image));
            return " " + imageIhx + " " + CARDOS_S51_STUB_IHX + " " + (dir / "script.ihx").string() + " "
                   + (dir / "eeprom.ihx").string();
        },
        // The chip starts with its internal RAM cleared; s51 with whatever it holds. MOVX below
        // 0x100 reaches the chip's internal RAM (commands in RAM are read so on the Lumet card).
        "memory create addressdecoder xram 0 0xff iram_chip 0\n"
        "fill iram 0x00 0xff 0x00\nbreak 0x0100\nrun\n"
        "dump xram 0x7f00 0x7f5f 16\n"
        "dump xram 0x7e00 0x7eff 16\n"
        "dump xram 0x8000 0x9fff 16\n"
        "dump xram 0x1000 0x1fff 16\n"
        "quit\n");
    if (!output)
        return run;

    const std::string& text = *output;
    const Bytes mailbox = DumpRange(text, 0x7F00, 0x7F5F);
    const Bytes starts = DumpRange(text, 0x7E00, 0x7EFF);
    const Bytes sent = DumpRange(text, 0x1000, 0x1FFF);
    run.eeprom = DumpRange(text, 0x8000, 0x9FFF);
    if (mailbox.size() != 0x60 || starts.size() != 0x100 || sent.size() != 0x1000
        || run.eeprom.size() != 0x2000) {
        ADD_FAILURE() << "unreadable s51 output:\n" << text;
        return run;
    }
    run.status = mailbox[8];
    constexpr size_t kSentAt = 0x1000;
    const size_t total = ((mailbox[2] << 8) | mailbox[3]) - kSentAt;
    const size_t count = mailbox[6];
    size_t from = 0;
    for (size_t k = 0; k <= count; ++k) {
        const size_t to = k < count ? ((starts[2 * k] << 8) | starts[2 * k + 1]) - kSentAt : total;
        run.answers.emplace_back(sent.begin() + static_cast<long>(from),
                                 sent.begin() + static_cast<long>(to));
        from = to;
    }
    // The stack copy from 0x7F40 covers 0x08-0x1F; bytes still 0xA5 were never pushed. The
    // stand-ins push up to 6 bytes of their own (the chip's routines none), so this is an
    // upper bound of what the operating system uses.
    for (int i = 0; i < 24; ++i)
        if (mailbox[0x40 + i] != 0xA5)
            run.stackDepth = i + 1;
    return run;
}

S51Run ExpectT1AnswersOnS51(const std::string& imageIhx, const std::map<uint32_t, uint8_t>& eeprom,
                            const std::vector<std::pair<Bytes, Bytes>>& exchange)
{
    std::vector<Bytes> commands;
    for (size_t k = 0; k < exchange.size(); ++k)
        commands.push_back(Block(k % 2 ? 0x40 : 0x00, exchange[k].first));
    S51Run run = RunImageOnS51(imageIhx, eeprom, commands);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.answers.size(), exchange.size() + 1);
    for (size_t k = 0; k < exchange.size() && k + 1 < run.answers.size(); ++k)
        EXPECT_EQ(run.answers[k + 1], Block(k % 2 ? 0x40 : 0x00, exchange[k].second)) << "command " << k;
    return run;
}

Bytes RunCodeOnS51(const std::vector<std::string>& hexFiles, const std::map<uint32_t, Bytes>& code,
                   uint32_t stopAt)
{
    char stop[16], stopped[32];
    std::snprintf(stop, sizeof stop, "0x%04X", stopAt);
    std::snprintf(stopped, sizeof stopped, "Stop at 0x%06x", stopAt);
    const auto output = RunS51Session(
        [&](const std::filesystem::path& dir) {
            std::string files;
            for (const auto& file : hexFiles)
                files += " " + file;
            int block = 0;
            for (const auto& [address, bytes] : code) {
                const auto path = dir / ("code" + std::to_string(block++) + ".ihx");
                Write(path, IntelHex(address, bytes));
                files += " " + path.string();
            }
            return files;
        },
        // MOVX below 0x100 reaches internal RAM, as on the chip.
        std::string("memory create addressdecoder xram 0 0xff iram_chip 0\n"
                    "fill iram 0x00 0xff 0x00\nbreak ")
            + stop + "\nrun\ndump iram 0x00 0xff 16\nquit\n");
    if (!output)
        return {};
    const std::string& text = *output;
    const Bytes ram = DumpRange(text, 0x00, 0xFF);
    if (ram.size() != 0x100 || text.find(stopped) == std::string::npos) {
        ADD_FAILURE() << "s51 run failed:\n" << text;
        return {};
    }
    return ram;
}

uint32_t MapSymbol(const std::string& mapPath, const std::string& name)
{
    std::ifstream in(mapPath);
    std::string line;
    while (std::getline(in, line)) {
        // "C:   00001967  _pcode_run  interp" for code, "     00000045  _stack_guard  osvars" for data
        std::istringstream words(line);
        std::string address, symbol;
        words >> address;
        if (address == "C:")
            words >> address;
        if (words >> symbol && symbol == name)
            return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    }
    ADD_FAILURE() << name << " not in " << mapPath;
    return 0;
}
