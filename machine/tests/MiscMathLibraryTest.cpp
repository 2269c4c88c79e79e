#include "testsupport/MachineTestSupport.h"

#include <bit>
#include <cfloat>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "cardcomm/Random.h"
#include "machine/RandomSource.h"
#include "machine/RunTimeLibraries.h"
#include "platform/OutputSink.h"
#include "testsupport/OutputRecorder.h"
#include "testsupport/Bytes.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

using pcode::Opcode;
using namespace machine;
using namespace testsupport;

namespace {

namespace sv = pcode::SystemVariables;

// A library call works on slots below the stack top; the tests build those slots with the
// machine's own pushes and read them back by their distance from the top.
class LibraryTest : public MachineTest {
protected:
    static constexpr uint16_t Text = Vars + 0x100;  // fixed-length texts
    static constexpr uint16_t Var = Vars;           // a dynamic string variable

    void SetUp() override {
        MachineTest::SetUp();
        Assembler a;
        a.Op(Opcode::EXIT);
        Load(a);
        m.SetSysWord(sv::LibError, 0x1234);  // a value no call should leave by accident
    }
    void PushSingle(float v) { m.PushLong(std::bit_cast<uint32_t>(v)); }
    float SingleAt(uint32_t n) { return std::bit_cast<float>(m.ReadLong(m.sp - n)); }
    int16_t IntegerAt(uint32_t n) { return int16_t(m.ReadWord(m.sp - n)); }
    int32_t LongAt(uint32_t n) { return int32_t(m.ReadLong(m.sp - n)); }
    // Pushes a reference to a fixed-length copy of the text at a fresh address.
    void PushText(const std::string& text) {
        std::memcpy(m.Mem(textAt, uint32_t(text.size())), text.data(), text.size());
        m.PushWord(uint16_t(text.size()));
        m.PushWord(textAt);
        textAt = uint16_t(textAt + text.size() + 1);
    }
    void PushVariable() {
        m.PushWord(0xFFFF);
        m.PushWord(Var);
    }
    uint16_t LibError() { return m.SysWord(sv::LibError); }
    // The P-code error a call raised, 0 when none.
    int ErrorOf(void (*library)(TerminalMachine&, uint8_t), uint8_t subCode) {
        try {
            library(m, subCode);
        } catch (const cardcomm::ExecutionException&) {
            return PCodeError();
        }
        return 0;
    }

    uint16_t textAt = Text;
};

// ---- MATH -------------------------------------------------------------------------------------

struct MathCase {
    uint8_t subCode;
    float a, b;         // b only for the two-argument functions
    float result;
    uint16_t libError;  // 0x1234: left as it was
};

TEST_F(LibraryTest, MathResultsAndErrorsFollowTheFunctionsTable) {
    const bool two[17] = {false, false, true, false, false, false, true, false, false,
                          false, false, false, false, true, false, false, false};
    const MathCase cases[] = {
        {100, -2.5f, 0, -3.0f, 0x1234},           // floor; errors never reported
        {101, -2.5f, 0, -2.0f, 0x1234},           // ceiling
        {102, 2.0f, 10.0f, 1024.0f, 0x1234},
        {102, -8.0f, 0.5f, 0.0f, 0x4101},         // negative base, broken exponent: domain
        {102, 0.0f, -1.0f, 0.0f, 0x4102},         // pole: singularity
        {102, 10.0f, 39.0f, 0.0f, 0x4103},        // beyond the largest Single
        {103, 100.0f, 0, 0.0f, 0x4103},           // e^100 fits a double, not a Single
        {103, -1000.0f, 0, 0.0f, 0x4104},         // underflow keeps the rounded value (0)
        {104, -1.0f, 0, 0.0f, 0x4101},
        {104, 0.0f, 0, 0.0f, 0x4102},
        {105, 1000.0f, 0, 3.0f, 0x1234},
        {106, 3.0f, 4.0f, 5.0f, 0x1234},
        {110, 2.0f, 0, 0.0f, 0x4101},             // arc sine outside [-1, 1]
        {111, -1.5f, 0, 0.0f, 0x4101},
        {113, 1.0f, -1.0f, std::bit_cast<float>(0x4016CBE4u), 0x1234},  // 3/4 pi: both signs count
        {114, 100.0f, 0, 0.0f, 0x4103},
        {115, -100.0f, 0, 0.0f, 0x4103},
        {116, 100.0f, 0, 1.0f, 0x1234},
    };
    for (const MathCase& c : cases) {
        SCOPED_TRACE("sub-code " + std::to_string(c.subCode) + " of " + std::to_string(c.a));
        m.sp = 0;
        m.SetSysWord(sv::LibError, 0x1234);
        const bool pair = two[c.subCode - 100];
        PushSingle(-7.0f);  // the result slot, overwritten
        PushSingle(c.a);
        if (pair) PushSingle(c.b);
        MathLibrary(m, c.subCode);
        EXPECT_EQ(SingleAt(pair ? 12 : 8), c.result);
        EXPECT_EQ(LibError(), c.libError);
        EXPECT_EQ(m.sp, pair ? 12 : 8);  // library calls neither pop nor push
    }
}

TEST_F(LibraryTest, UnknownSubCodesAreBadLibraryCalls) {
    for (uint8_t subCode : {0, 99, 117, 255}) {
        m.sp = 12;
        EXPECT_EQ(ErrorOf(MathLibrary, subCode), cardcomm::pcBadLibraryCall) << int(subCode);
    }
    for (uint8_t subCode : {0, 99, 110, 152, 201, 244, 248}) {
        m.sp = 40;
        EXPECT_EQ(ErrorOf(MiscLibrary, subCode), cardcomm::pcBadLibraryCall) << int(subCode);
    }
}

TEST_F(LibraryTest, SlotsBelowTheStackAreAnUnderflow) {
    m.sp = 4;  // a two-argument function needs 12 bytes
    EXPECT_EQ(ErrorOf(MathLibrary, 102), cardcomm::pcStackUnderflow);
}

// ---- MISC: search, check sums, random bytes, keys ---------------------------------------------

TEST_F(LibraryTest, SearchFindsTheFirstMatchFromTheStart) {
    struct Case {
        int16_t start;
        std::string searched, sought;
        int16_t result;
        uint16_t libError;
    } cases[] = {
        {1, "ABCABC", "CA", 3, 0x1234},
        {4, "ABCABC", "CA", 0, 0x1234},
        {4, "ABCABC", "BC", 5, 0x1234},
        {5, "ABCABC", "BC", 5, 0x1234},
        {6, "ABCABC", "BC", 0, 0x1234},   // does not fit any more
        {2, "ABCABC", "", 2, 0x1234},      // empty sought string: the start
        {7, "ABCABC", "", 0, 0x1234},      // start past the end
        {1, "", "", 0, 0x1234},
        {0, "ABCABC", "CA", 0, 0x4006},
        {-3, "ABCABC", "CA", 0, 0x4006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.searched + " / " + c.sought + " from " + std::to_string(c.start));
        m.sp = 0;
        textAt = Text;
        m.SetSysWord(sv::LibError, 0x1234);
        m.PushWord(0x5555);  // result
        m.PushWord(uint16_t(c.start));
        PushText(c.searched);
        PushText(c.sought);
        MiscLibrary(m, 205);
        EXPECT_EQ(IntegerAt(12), c.result);
        EXPECT_EQ(LibError(), c.libError);
    }
}

TEST_F(LibraryTest, CheckSumsContinueFromTheGivenValue) {
    // Reflected CRCs over "123456789" from the values below, worked out bit by bit in python.
    m.PushWord(0x1234);
    PushText("123456789");
    MiscLibrary(m, 106);
    EXPECT_EQ(uint16_t(IntegerAt(6)), 0x90F5);

    m.sp = 0;
    m.PushWord(0x6363);
    PushText("123456789");
    MiscLibrary(m, 109);
    EXPECT_EQ(uint16_t(IntegerAt(6)), 0xBF05);

    m.sp = 0;
    m.PushLong(0x89ABCDEF);
    PushText("123456789");
    MiscLibrary(m, 107);
    EXPECT_EQ(uint32_t(LongAt(8)), 0xC6071746u);
}

uint8_t nextRandom = 0;
void MathCountingBytes(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = nextRandom++;
}

TEST_F(LibraryTest, RandomBytesUpToTheLongestString) {
    SetRandomSource({[](const uint8_t*, size_t) {}, MathCountingBytes});
    nextRandom = 7;
    PushVariable();
    m.PushWord(20);
    MiscLibrary(m, 200);
    EXPECT_EQ(DynamicText(Var), std::string("\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13"
                                            "\x14\x15\x16\x17\x18\x19\x1A", 20));
    EXPECT_EQ(LibError(), 0x1234);

    for (int16_t bad : {20000, 16385, -1}) {
        m.sp = 0;
        PushVariable();
        m.PushWord(uint16_t(bad));
        MiscLibrary(m, 200);
        EXPECT_EQ(LibError(), 0x4006) << bad;
        EXPECT_EQ(DynamicText(Var).size(), 20u) << "the variable stays as it was";
        m.SetSysWord(sv::LibError, 0x1234);
    }
    SetRandomSource({[](const uint8_t* seed, size_t n) { cardcomm::ProcessRandomInit(seed, n); },
                     [](uint8_t* out, size_t n) { cardcomm::ProcessRandomGetBytes(out, n); }});
}

TEST_F(LibraryTest, ExtraKeysAreAddedAndRemovedByNumber) {
    m.PushWord(0x1234);
    PushText("KEYBYTES");
    MiscLibrary(m, 150);
    const cardcomm::EncryptionParameters::ExtraKey* key = m.FindExtraKey(0x1234);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->bytes), key->length), "KEYBYTES");

    m.sp = 0;
    m.PushWord(0x1234);
    MiscLibrary(m, 151);
    EXPECT_EQ(m.FindExtraKey(0x1234), nullptr);
}

// ---- MISC: date and time ----------------------------------------------------------------------


TEST_F(LibraryTest, MillisecondsBetweenTwoLocalTimes) {
    struct Case {
        int16_t first[7], second[7];
        int32_t result;
    } cases[] = {
        {{2010, 1, 1, 0, 0, 0, 500}, {2010, 1, 1, 0, 0, 1, 250}, 750},
        {{2010, 1, 31, 23, 59, 59, 0}, {2010, 2, 1, 0, 0, 0, 0}, 1000},
        {{2010, 2, 1, 0, 0, 0, 0}, {2010, 1, 31, 23, 59, 59, 0}, -1000},
        // Without daylight saving: the night the clocks go forward in Berlin still has 2 hours.
        {{2010, 3, 28, 1, 0, 0, 0}, {2010, 3, 28, 3, 0, 0, 0}, 7200000},
        {{2012, 2, 28, 0, 0, 0, 0}, {2012, 3, 1, 0, 0, 0, 0}, 172800000},  // leap day
        // 25 days overflow 32 bits: the result wraps as a signed 32-bit value.
        {{2010, 1, 1, 0, 0, 0, 0}, {2010, 1, 26, 0, 0, 0, 0}, int32_t(uint32_t(2160000000u))},
    };
    const ScopedEnvironment zone("TZ", "Europe/Berlin");
    for (const Case& c : cases) {
        m.sp = 0;
        m.PushLong(0);
        for (int16_t v : c.first) m.PushWord(uint16_t(v));
        for (int16_t v : c.second) m.PushWord(uint16_t(v));
        MiscLibrary(m, 102);
        EXPECT_EQ(LongAt(32), c.result) << c.result;
    }
}

TEST_F(LibraryTest, LocalTimeFollowsTheTimeZone) {
    auto now = [&](const char* zone, int16_t fields[7]) {
        const ScopedEnvironment guard("TZ", zone);
        m.sp = 14;
        MiscLibrary(m, 101);
        for (int i = 0; i < 7; ++i) fields[i] = IntegerAt(14 - 2 * i);
    };
    int16_t utc[7], ahead[7];
    time_t before = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {  // again if a minute turned in between
        before = time(nullptr);
        now("UTC0", utc);
        now("XYZ-5:30", ahead);  // five and a half hours east of UTC
        if (utc[4] != 59 && utc[4] != 29) break;
    }
    tm expected{};
    gmtime_r(&before, &expected);
    EXPECT_EQ(utc[0], expected.tm_year + 1900);
    EXPECT_EQ(utc[1], expected.tm_mon + 1);
    EXPECT_EQ(utc[2], expected.tm_mday);
    EXPECT_EQ(utc[3], expected.tm_hour);
    EXPECT_GE(utc[6], 0);
    EXPECT_LT(utc[6], 1000);
    const int minutesUtc = utc[3] * 60 + utc[4];
    const int minutesAhead = ahead[3] * 60 + ahead[4];
    EXPECT_EQ((minutesAhead - minutesUtc + 24 * 60) % (24 * 60), 5 * 60 + 30);

    m.sp = 4;
    const time_t start = time(nullptr);
    MiscLibrary(m, 105);
    EXPECT_GE(LongAt(4), int32_t(start));
    EXPECT_LE(LongAt(4), int32_t(time(nullptr)));
}

// ---- MISC: the command processor ---------------------------------------------------------------

TEST_F(LibraryTest, CommandsRunThroughTheShellWithTheProgramsText) {
    TempFolder folder;
    const std::string out = folder / "out.txt";
    const std::string script = folder / "script";
    std::ofstream(script) << "echo never\n";  // not executable
    struct Case {
        std::string command;
        uint16_t libError;
    } cases[] = {
        {"printf '%s|%s' \"a b\" 'c' > '" + out + "'", 0x1234},
        {"exit 0", 0x1234},
        {"exit 3", 0x4005},
        {"kill -9 $$", 0x4005},
        {"no-such-command-of-this-kit", 0x4002},
        {"'" + script + "'", 0x4003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        m.sp = 0;
        textAt = Text;
        m.SetSysWord(sv::LibError, 0x1234);
        PushText(c.command);
        MiscLibrary(m, 104);
        EXPECT_EQ(LibError(), c.libError);
    }
    std::ifstream in(out);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "a b|c");
}

// The bell of Sound goes to the host's output, never straight to standard output.
TEST_F(LibraryTest, SoundRingsTheBellOfTheHostsOutput) {
    testsupport::OutputRecorder sink;
    platform::SetEngineOutput(&sink);
    m.PushWord(440);
    m.PushLong(0);
    MiscLibrary(m, 103);
    platform::SetEngineOutput(nullptr);
    EXPECT_EQ(sink.bells, 1);
    EXPECT_EQ(sink.text, "");
}

}  // namespace
