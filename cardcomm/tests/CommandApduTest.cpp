/*
 * Checks how AnalyseCommandApdu splits a command into Lc, data and Le, in the short and the
 * extended length forms, and which status word it throws for lengths that do not add up. Both
 * tests run a table of hex strings through Hex and compare the filled ApduInfo or the caught
 * CommsException, naming the APDU of a failing row.
 */
#include "cardcomm/CommandApdu.h"

#include "cardcomm/Errors.h"
#include "cardcomm/tests/Hex.h"

#include <gtest/gtest.h>

namespace {

TEST(AnalyseCommandApdu, Cases) {
    // A dataOffset of -1 stands for a null data pointer and an le of -1 for an absent Le, which is
    // distinct from an Le of 0.
    struct Case { const char* apdu; bool extended; int lc; int dataOffset; int le; };
    const Case cases[] = {
        {"C0100000", false, 0, -1, -1},                      // case 1
        {"C0100000 08", false, 0, -1, 8},                    // case 2 short
        {"C0100000 00", false, 0, -1, 0},                    // Le 00 stays 0
        {"C0100000 02 AABB", false, 2, 5, -1},               // case 3 short
        {"C0100000 02 AABB 10", false, 2, 5, 0x10},          // case 4 short
        {"C0100000 00 0100", true, 0, -1, 0x100},            // case 2 extended
        {"C0100000 00 0002 AABB", true, 2, 7, -1},           // case 3 extended
        {"C0100000 00 0002 AABB 0200", true, 2, 7, 0x200},   // case 4 extended
    };
    for (const auto& c : cases) {
        Bytes apdu = Hex(c.apdu);
        ApduInfo info;
        AnalyseCommandApdu(apdu.data(), apdu.size(), info);
        EXPECT_EQ(info.command, apdu.data()) << c.apdu;
        EXPECT_EQ(info.extended, c.extended) << c.apdu;
        EXPECT_EQ(info.Lc, c.lc) << c.apdu;
        // The data pointer aims into the command buffer itself, so apdu has to outlive info.
        EXPECT_EQ(info.data, c.dataOffset < 0 ? nullptr : apdu.data() + c.dataOffset) << c.apdu;
        EXPECT_EQ(info.Le, c.le) << c.apdu;
    }
}

TEST(AnalyseCommandApdu, MalformedLengths) {
    struct Case { const char* apdu; int sw; };
    const Case cases[] = {
        {"C010", swCommandTooShort},
        {"C01000", swCommandTooShort},
        {"C0100000 03 AABB", swLcLeError},         // Lc larger than the data
        {"C0100000 01 AABBCC", swLcLeError},       // more than Lc + Le
        {"C0100000 00 00", swLcLeError},           // 6 bytes with a 00 at offset 4
        {"C0100000 00 0000 AA", swLcLeError},      // extended Lc 0
        {"C0100000 00 0003 AABB", swLcLeError},
        {"C0100000 00 0001 AA 00", swLcLeError},   // extended Le needs two bytes
    };
    for (const auto& c : cases) {
        Bytes apdu = Hex(c.apdu);
        ApduInfo info;
        try {
            AnalyseCommandApdu(apdu.data(), apdu.size(), info);
            // Not fatal, so the remaining rows still run.
            ADD_FAILURE() << "no exception for " << c.apdu;
        } catch (const CommsException& e) {
            EXPECT_EQ(e.status, c.sw) << c.apdu;
        }
    }
}

}  // namespace
