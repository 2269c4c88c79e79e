// Card programs compiled by drevlin for the tests: the compiler run and the EEPROM image of its
// debug file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testsupport/CompileAndRun.h"
#include "testsupport/DebugFileReader.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace cardtest {

// Writes the source to prog.bas in the folder and runs drevlin -C3.3 on it with the listing and
// the debug file (-OL -OD) and a registry of the folder's own; its output, the exit status in
// *status.
inline std::string CompileForAmbrel(const testsupport::TempFolder& folder, const std::string& source,
                                    int* status)
{
    std::ofstream(folder.path / "prog.bas") << source;
    return testsupport::RunCommand(
        "cd " + testsupport::ShellQuote(folder.path.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
            testsupport::ShellQuote((folder.path / "registry").string()) + " " +
            testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") +
            " -C3.3 prog.bas -OL -OD 2>&1",
        status);
}

// The EEPROM image of a debug file's EEPR section: area start and length, then segments of
// {address, length, bytes}, all counts little-endian.
inline std::map<uint32_t, uint8_t> EepromOf(const testsupport::DebugFile& debug)
{
    std::map<uint32_t, uint8_t> eeprom;
    const auto* section = debug.Find("EEPR");
    if (!section) {
        ADD_FAILURE() << "no EEPR section";
        return eeprom;
    }
    const std::vector<uint8_t>& d = section->data;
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

}  // namespace cardtest
