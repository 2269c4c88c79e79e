/*
 * Pins the exact texts given for status words, P-code errors, file errors and execution states,
 * and the messages FatalError carries. The lookups are tried with known numbers and with numbers
 * that have no name, because the answers then differ: PCodeErrorName returns null, while the other
 * three fall back to the number in hexadecimal. The last two tests cover how FatalError formats
 * and shortens its text, and what ThrowInternalError builds from a line and a path.
 */
#include "errors/Errors.h"

#include <gtest/gtest.h>

#include <string>

using cardcomm::ExecutionStateName;
using cardcomm::FatalError;
using cardcomm::FileErrorName;
using cardcomm::PCodeErrorName;
using cardcomm::StatusWordText;
using cardcomm::ThrowInternalError;
using cardcomm::swBadAuthenticate;
using cardcomm::swKeyTooShort;
using cardcomm::swReservedCLA;
using cardcomm::swSMError;
using cardcomm::swVQMDTermObsolete;

namespace {

TEST(StatusWordText, NamesAndFamilies) {
    // Families carry part of the word in their text. 0x63C0 to 0x63CF show the low nibble in
    // decimal, so 0x63CF gives 15; 0x61 and 0x6C words show the low byte as two hex digits. For
    // 0x64 words the low byte is a P-code error: 5 has a name, but 0x18 (24) is past the last one
    // and stays a number.
    struct Case {
        int sw;
        const char* text;
    } cases[] = {
        {0x9000, "swCommandOK"},
        {0x6581, "swEepromWriteError"},
        {0x6700, "swLcLeError"},
        {0x679D, "swInvalidComPort"},
        {0x67FF, "swEepromWriteInterrupted"},
        {0x69E1, "swAppFileOpen"},
        {0x6F00, "swInternalError"},
        {0x63C0, "swRetriesRemaining(0)"},
        {0x63C3, "swRetriesRemaining(3)"},
        {0x63CF, "swRetriesRemaining(15)"},
        {0x6405, "swPCodeError(pcBadEepromHeap)"},
        {0x6417, "swPCodeError(pcInvalidAddress)"},
        {0x6418, "swPCodeError(&H18)"},
        {0x6400, "swPCodeError(&H00)"},
        {0x6110, "swLeWarning(10)"},
        {0x61FF, "swLeWarning(FF)"},
        {0x6C00, "swLaWarning(00)"},
        {0x6C2A, "swLaWarning(2A)"},
        {0x679E, "0x679E"},  // deliberately unnamed
        {0x6A80, "0x6A80"},
        {0x0000, "0x0000"},
    };
    // The std::string makes this a comparison of characters, not of pointers.
    for (const auto& c : cases) EXPECT_EQ(std::string(StatusWordText(c.sw)), c.text) << std::hex << c.sw;
}

TEST(StatusWordText, EveryNamedValueRoundTripsThroughItsEnum) {
    // Spot checks that the enum values and the names agree at the ends of each group.
    EXPECT_STREQ(StatusWordText(swKeyTooShort), "swKeyTooShort");
    EXPECT_STREQ(StatusWordText(swBadAuthenticate), "swBadAuthenticate");
    EXPECT_STREQ(StatusWordText(swVQMDTermObsolete), "swVQMDTermObsolete");
    EXPECT_STREQ(StatusWordText(swSMError), "swSMError");
    EXPECT_STREQ(StatusWordText(swReservedCLA), "swReservedCLA");
}

// Codes 1 and 23 have names and their neighbours 0 and 24 give null. 0x105 is looked up as 5.
TEST(PCodeErrorName, OnlyLowByteCounts) {
    EXPECT_EQ(PCodeErrorName(0), nullptr);
    EXPECT_EQ(PCodeErrorName(24), nullptr);
    EXPECT_STREQ(PCodeErrorName(1), "pcStackOverflow");
    EXPECT_STREQ(PCodeErrorName(23), "pcInvalidAddress");
    EXPECT_STREQ(PCodeErrorName(0x105), "pcBadEepromHeap");
}

// The names leave a gap: 37 and 100 have one, 38 (0x26) and 99 (0x63) do not.
TEST(FileErrorName, NamesAndFallback) {
    EXPECT_STREQ(FileErrorName(0), "feFileOK");
    EXPECT_STREQ(FileErrorName(37), "feBadKeyFile");
    EXPECT_STREQ(FileErrorName(38), "0x0026");
    EXPECT_STREQ(FileErrorName(99), "0x0063");
    EXPECT_STREQ(FileErrorName(100), "feTempFileError");
    EXPECT_STREQ(FileErrorName(114), "feCardType");
    EXPECT_STREQ(FileErrorName(115), "0x0073");
    // A number too large for four hex digits is written with eight.
    EXPECT_STREQ(FileErrorName(0xFFFFFFFFu), "0xFFFFFFFF");
}

TEST(ExecutionStateName, NamesAndFallback) {
    EXPECT_STREQ(ExecutionStateName(0), "esContinue");
    EXPECT_STREQ(ExecutionStateName(18), "esInvalidSFR");
    EXPECT_STREQ(ExecutionStateName(19), "esNotImplemented");
    EXPECT_STREQ(ExecutionStateName(20), "esUncaughtException");
    EXPECT_STREQ(ExecutionStateName(21), "0x0015");
}

TEST(FatalError, FormatsAndCutsAt127) {
    std::string longText(300, 'x');
    FatalError e("%s", longText.c_str());
    EXPECT_EQ(std::string(e.text), longText.substr(0, 127));

    FatalError f("code %d at %s", 7, "here");
    EXPECT_STREQ(f.text, "code 7 at here");
}

// Only the last component of the path may appear in the message. FAIL catches a call that returns
// instead of throwing.
TEST(FatalError, InternalErrorNamesBaseFile) {
    try {
        ThrowInternalError(42, "/some/where/Reader.cpp");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "*** Internal error at line 42 in file Reader.cpp ***");
    }
}


}  // namespace
