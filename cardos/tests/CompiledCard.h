// Card programs compiled by drevlin for the tests: the compiler run in a folder of its own and
// the EEPROM image of the debug file it writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Exchanges.h"
#include "testsupport/CompileAndRun.h"
#include "machine/DebugFileReader.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace cardtest {

// The card of the file-system tests: image B (minor version 3, drevlin -C3.3) unless the
// environment's CARDOS_FS_TEST_VARIANT names another minor version of model 3, kImageT or kImageP;
// CTest runs the same cases once more on image A (31, its SLE44C80S), on image C (9, its largest
// card), on image T and on image P (the Sorvik cards, drevlin -CF with the kit's configurations
// Sor/VQ312.VQF and Sor/VQ313.VQF); the file calls of card programs also on the AVR card
// (kImageAvr, Sor/VQ314.VQF).
inline uint8_t FsTestVariantOfEnvironment()
{
    const char* text = std::getenv("CARDOS_FS_TEST_VARIANT");
    return text && *text ? uint8_t(std::atoi(text)) : 3;
}
inline const uint8_t kFsTestVariant = FsTestVariantOfEnvironment();
// drevlin's model option for a card: -C3.<minor version>, or -CF with the kit's configuration of
// image T or image P.
inline std::string ModelOption(uint8_t variant)
{
    if (IsImageT(variant))
        return "-CF" + std::string(VQ_BINARY_DIR) + "/bin/Sor/VQ312.VQF";
    if (IsImageP(variant))
        return "-CF" + std::string(VQ_BINARY_DIR) + "/bin/Sor/VQ313.VQF";
    if (variant == kImageAvr)
        return "-CF" + std::string(VQ_BINARY_DIR) + "/bin/Sor/VQ314.VQF";
    return "-C3." + std::to_string(variant);
}
inline const std::string kFsTestModel = ModelOption(kFsTestVariant);

// A card program whose command 80 50 stores DES(mode, Key(1), d) into its String parameter d;
// key 1 is 01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10.
inline const std::string kDesProgram =
    "Declare Key 1 = &H01, &H23, &H45, &H67, &H89, &HAB, &HCD, &HEF, "
    "&HFE, &HDC, &HBA, &H98, &H76, &H54, &H32, &H10\n"
    "\n"
    "Command &H80 &H50 Cipher(mode As Integer, d As String)\n"
    "    d = DES(mode, Key(1), d)\n"
    "End Command\n";

// Copy (80 42) stores the EEPROM String S into the RAM String T and answers the lengths of both and
// the last 5 bytes of T; Keep (80 44) stores its String parameter into the EEPROM String U and
// answers U. On the Lumet card (`lumet`) each String parameter names its longest text.
inline std::string LongestStringProgram(bool lumet)
{
    return std::string("Eeprom S As String\n"
                       "Eeprom U As String\n"
                       "Public T As String\n"
                       "\n"
                       "Command &H80 &H42 Copy(k As Byte, m As Byte, x As String") +
           (lumet ? " <= 5" : "") +
           ")\n"
           "    T = S\n"
           "    k = Len(S)\n"
           "    m = Len(T)\n"
           "    x = Right$(T, 5)\n"
           "End Command\n"
           "\n"
           "Command &H80 &H44 Keep(x As String" +
           (lumet ? " <= 2" : "") +
           ")\n"
           "    U = x\n"
           "    x = U\n"
           "End Command\n";
}

// The EEPROM image of an EEPR section's data: area start and length, then segments of
// {address, length, bytes}, all counts little-endian.
inline std::map<uint32_t, uint8_t> EepromOfSection(const std::vector<uint8_t>& d)
{
    std::map<uint32_t, uint8_t> eeprom;
    auto le16 = [&](size_t at) { return uint16_t(d.at(at) | d.at(at + 1) << 8); };
    const uint16_t start = le16(0), length = le16(2), count = le16(4);
    for (uint32_t a = start; a < uint32_t(start) + length; ++a)
        eeprom[a] = 0xFF;
    size_t at = 6;
    for (uint16_t k = 0; k < count; ++k) {
        const uint16_t address = le16(at), size = le16(at + 2);
        at += 4;
        for (uint16_t i = 0; i < size; ++i)
            eeprom[address + i] = d.at(at + i);
        at += size;
    }
    return eeprom;
}

// The EEPROM image of a debug file's EEPR section.
// The write records of a card load record (the state byte, the counts of write and checksum
// records, then {address, length, bytes} per write, all counts little-endian), as the card
// debugger reads them; *end := the offset behind them, where the checksum records start.
inline std::vector<std::pair<uint16_t, std::vector<uint8_t>>> LoadRecordWrites(const std::vector<uint8_t>& d,
                                                                               size_t* end = nullptr)
{
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> writes;
    const uint16_t count = uint16_t(d.at(1) | d.at(2) << 8);
    size_t at = 5;
    for (uint16_t k = 0; k < count; ++k) {
        const uint16_t address = uint16_t(d.at(at) | d.at(at + 1) << 8);
        const uint8_t length = d.at(at + 2);
        writes.push_back({address, std::vector<uint8_t>(d.begin() + long(at) + 3, d.begin() + long(at) + 3 + length)});
        at += 3u + length;
    }
    if (end)
        *end = at;
    return writes;
}

inline std::map<uint32_t, uint8_t> EepromOf(const machine::DebugFile& debug)
{
    const auto* section = debug.Find("EEPR");
    if (!section) {
        ADD_FAILURE() << "no EEPR section";
        return {};
    }
    return EepromOfSection(section->data);
}

// The EEPROM image of the EEPR section of an image file (a card image as drevlin -OI and the
// write-back of quellaro -WC write it): the file's first section holds the others, each a 4-byte
// tag, a 32-bit little-endian length and its data.
inline std::map<uint32_t, uint8_t> EepromOfImageFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto le32 = [&](size_t at) {
        return uint32_t(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 | uint32_t(bytes.at(at + 3)) << 24);
    };
    for (size_t at = 8; at + 8 <= bytes.size(); at += 8 + le32(at + 4)) {
        if (std::equal(bytes.begin() + long(at), bytes.begin() + long(at) + 4, "EEPR"))
            return EepromOfSection(std::vector<uint8_t>(bytes.begin() + long(at) + 8, bytes.begin() + long(at + 8 + le32(at + 4))));
    }
    ADD_FAILURE() << "no EEPR section in " << path;
    return {};
}

// The EEPROM of a compiled LongestStringProgram with its String S pointing at a length byte of
// 0xFF at `at` (where no string was ever stored) and the bytes `text` behind it.
inline void PointAtAnErasedLengthByte(std::map<uint32_t, uint8_t>& eeprom, const machine::DebugFile& debug,
                                      uint16_t at, const std::vector<uint8_t>& text)
{
    const auto* variable = debug.scopes.at(0).Find("S");
    if (!variable) {
        ADD_FAILURE() << "no variable S";
        return;
    }
    eeprom[variable->Word(0)] = uint8_t(at >> 8);
    eeprom[variable->Word(0) + 1u] = uint8_t(at);
    eeprom[at] = 0xFF;
    for (size_t i = 0; i < text.size(); ++i)
        eeprom[at + 1u + uint32_t(i)] = text[i];
}

// Runs a program of the kit (drevlin, quellaro) in the folder with the arguments (the registry in
// the folder, no VQPORT, no input); its output, the exit code in `exitCode`.
inline std::string RunInFolder(const testsupport::TempFolder& folder, const std::string& program,
                               const std::string& arguments, int& exitCode)
{
    return testsupport::RunKitProgram(VQ_BINARY_DIR, folder.path.string(), program, arguments, exitCode);
}

// Runs drevlin in the folder on prog.bas with the given source and options; false after a
// failed compilation, with its output in `output`.
inline bool CompileCardSource(const testsupport::TempFolder& folder, const std::string& source,
                              const std::string& options, std::string& output)
{
    std::ofstream(folder.path / "prog.bas") << source;
    int exitCode = 0;
    output = RunInFolder(folder, "drevlin", options + " prog.bas", exitCode);
    return exitCode == 0;
}

// The words of a text (what a terminal program prints, without its spacing).
inline std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Compiles the terminal program NAME.bas (the source) in the folder and runs it with quellaro
// against the simulated card of the card image CARD (a file in the folder), which quellaro writes
// back into it after the run (-WC); what the program printed. Both steps must succeed.
inline std::string RunTerminalProgram(const testsupport::TempFolder& folder, const std::string& name,
                                      const std::string& source, const std::string& card)
{
    std::ofstream(folder.path / (name + ".bas")) << source;
    const std::string environment = "cd " + testsupport::ShellQuote(folder.path.string()) +
                                    " && env -u VQPORT VQ_REGISTRY_DIR=" +
                                    testsupport::ShellQuote((folder.path / "registry").string()) + " ";
    const std::string bin = std::string(VQ_BINARY_DIR) + "/bin/";
    int status = 0;
    std::string text = testsupport::RunCommand(
        environment + testsupport::ShellQuote(bin + "drevlin") + " " + name + ".bas -OI 2>&1", &status);
    EXPECT_EQ(testsupport::ExitCode(status), 0) << text;
    text = testsupport::RunCommand(environment + testsupport::ShellQuote(bin + "quellaro") + " -C" + card +
                                       " -WC " + name + ".IMG </dev/null 2>&1",
                                   &status);
    EXPECT_EQ(testsupport::ExitCode(status), 0) << text;
    return text;
}

}  // namespace cardtest
