// The ATR and ATS declarations and the clock pragmas: the bytes that ISO/IEC 7816-3 and ISO/IEC
// 14443-4 give for the declared parameters (worked out by hand), parsed back by the kit's own ATR
// parser and by python3-pyscard's ATR class, and the messages of the declarations' errors.
#include "FrontEndTestSupport.h"

#include "cardcomm/Atr.h"
#include "compiler/back/BackEnd.h"
#include "compiler/front/CardAnswers.h"
#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

#include <functional>
#include <sstream>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using testsupport::Bytes;

struct ParsedAtr {
    int fi = 1, di = 1, n = 0, wi = 10, ifsc = 32, bwi = 4, cwi = 13;
    bool t1 = false;
};

struct AtrCase {
    const char* name;
    std::function<void(AtrSpec&)> declare;
    const char* bytes;  // hex, with TCK when one is needed
    // The fields as an independent reader finds them; "-" where the byte is absent.
    const char* fields;
    ParsedAtr parsed;
};

const AtrCase kAtrCases[] = {
    // T=1 only: TD1 = 0x81 (T=1, TD2 follows), TD2 = 0x71 (TA3, TB3, TC3 for T=1), TA3 = IFSC,
    // TB3 = BWI 7 and CWI 5, TC3 = 0 (LRC; the kit's reader refuses CRC); two historical bytes;
    // TCK = XOR of T0 ... = 0xFA.
    {"T=1 parameters",
     [](AtrSpec& a) {
         a.SetProtocol(1);
         a.SetT1Parameter("IFSC", 254);
         a.SetT1Parameter("BWT", 128);
         a.SetT1Parameter("CWT", 43);
         a.SetErrorDetection(0);
         a.SetHistoricalBytes("AB");
     },
     "3b828171fe750041 42fa", "P=1 TA1=- TC1=- TC2=- IFSC=254 BWI=7 CWI=5 ED=0 T15=- HB=4142 TCK=fa",
     {1, 1, 0, 10, 254, 7, 5, true}},
    // T=0 only: TA1 = F 512 (FI 9) and D 4 (DI 3), TC1 = N, TD1 = 0x40 (TC2 = WI follows); no TCK.
    {"T=0 parameters",
     [](AtrSpec& a) {
         a.SetInterfaceParameter("F", 512);
         a.SetInterfaceParameter("D", 4);
         a.SetInterfaceParameter("N", 2);
         a.SetWI(20);
     },
     "3bd0930240 14", "P=0 TA1=93 TC1=2 TC2=20 IFSC=- BWI=- CWI=- ED=- T15=- HB= TCK=-",
     {9, 3, 2, 20, 32, 4, 13, false}},
    // T=0 and T=1 with TB1 = 0: TD1 = 0x80 (T=0), TD2 = 0x11 (T=1, TA3); 15 historical bytes.
    {"T=0 and T=1",
     [](AtrSpec& a) {
         a.SetProtocol(0);
         a.SetProtocol(1);
         a.SetTB1();
         a.SetT1Parameter("IFSC", 80);
         a.SetHistoricalBytes("Selvandor VQ1.1");
     },
     "3baf0080115053656c76616e646f72205651312e313d",
     "P=0,1 TA1=- TC1=- TC2=- IFSC=80 BWI=- CWI=- ED=- T15=- HB=53656c76616e646f72205651312e31 TCK=3d",
     {1, 1, 0, 10, 80, 4, 13, true}},
    // T=1 and T=15: TD2 = 0x81 (T=1, TD3 follows), TD3 = 0x3F (T=15 with TA4 and TB4),
    // TA4 = XI 1 * 64 + UI 3, TB4 = GI 3 (G = 4).
    {"T=15 class and clock stop",
     [](AtrSpec& a) {
         a.SetProtocol(1);
         a.SetInterfaceParameter("X", 1);
         a.SetInterfaceParameter("UI", 3);
         a.SetInterfaceParameter("G", 4);
     },
     "3b8081813f4303ff", "P=1,15 TA1=- TC1=- TC2=- IFSC=- BWI=- CWI=- ED=- T15=43/3 HB= TCK=ff",
     {1, 1, 0, 10, 32, 4, 13, true}},
    // No protocol, inverse convention: TS 0x3F, T0 = one historical byte, no TCK.
    {"inverse without protocols",
     [](AtrSpec& a) {
         a.SetConvention(true);
         a.SetHistoricalBytes("Z");
     },
     "3f015a", "P= TA1=- TC1=- TC2=- IFSC=- BWI=- CWI=- ED=- T15=- HB=5a TCK=-",
     {1, 1, 0, 10, 32, 4, 13, false}},
};

Bytes HexBytes(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits += c;
    }
    return testsupport::Hex(digits);
}

Bytes Built(const AtrCase& atrCase)
{
    AtrSpec spec;
    atrCase.declare(spec);
    spec.Build();
    return spec.bytes;
}

TEST(AtrSpecTest, BuildGivesTheIsoLayoutThatTheKitsParserReadsBack)
{
    for (const AtrCase& atrCase : kAtrCases) {
        SCOPED_TRACE(atrCase.name);
        const Bytes bytes = Built(atrCase);
        EXPECT_EQ(testsupport::ToHex(bytes), testsupport::ToHex(HexBytes(atrCase.bytes)));
        cardcomm::ATRParameters parsed;
        bool valid = false;
        try {
            valid = parsed.Parse(bytes.data(), bytes.size(), true);
        } catch (const cardcomm::CommsException& refused) {
            ADD_FAILURE() << "refused with status " << std::hex << refused.status;
        }
        ASSERT_TRUE(valid);
        const ParsedAtr& want = atrCase.parsed;
        EXPECT_EQ(parsed.FI, want.fi);
        EXPECT_EQ(parsed.DI, want.di);
        EXPECT_EQ(parsed.N, want.n);
        EXPECT_EQ(parsed.WI, want.wi);
        EXPECT_EQ(parsed.IFSC, want.ifsc);
        EXPECT_EQ(parsed.BWI, want.bwi);
        EXPECT_EQ(parsed.CWI, want.cwi);
        EXPECT_EQ(parsed.t1Offered, want.t1);
    }
}

// Prints the fields of each ATR (one hex line each) as pyscard's ATR class finds them.
const char* const kPyscardOracle = R"py(
import sys
from smartcard.ATR import ATR
def get(lst, i):
    return lst[i] if i < len(lst) else None
def show(v, fmt="%d"):
    return "-" if v is None else fmt % v
for line in open(sys.argv[1]):
    a = ATR(list(bytes.fromhex(line.strip())))
    tds = [td for td in a.TD if td is not None]
    protocols = ",".join(str(p) for p in sorted(set(td & 15 for td in tds)))
    # T=1 specific bytes follow the first TD(i) for T=1 with i >= 2; T=15 bytes the TD for T=15.
    first1 = next((i for i, td in enumerate(a.TD) if td is not None and td & 15 == 1 and i >= 1), None)
    if first1 is None:
        first1 = next((i for i, td in enumerate(a.TD) if td is not None and td & 15 == 1), None)
        first1 = None if first1 is None else first1 + 1
        specific = first1
    else:
        specific = first1 + 1
    f15 = next((i for i, td in enumerate(a.TD) if td is not None and td & 15 == 15), None)
    tb = get(a.TB, specific) if specific is not None else None
    t15 = "-"
    if f15 is not None:
        t15 = "%x/%s" % (get(a.TA, f15 + 1), show(get(a.TB, f15 + 1)))
    print("P=%s TA1=%s TC1=%s TC2=%s IFSC=%s BWI=%s CWI=%s ED=%s T15=%s HB=%s TCK=%s" % (
        protocols, show(get(a.TA, 0), "%x"), show(get(a.TC, 0)), show(get(a.TC, 1)),
        show(get(a.TA, specific) if specific is not None else None),
        "-" if tb is None else tb >> 4, "-" if tb is None else tb & 15,
        show(get(a.TC, specific) if specific is not None else None), t15,
        bytes(a.getHistoricalBytes()).hex(), "%02x" % a.TCK if a.hasChecksum else "-"))
)py";

TEST(AtrSpecTest, PyscardReadsTheSameFields)
{
    std::string input;
    for (const AtrCase& atrCase : kAtrCases)
        input += testsupport::ToHex(Built(atrCase)) + "\n";
    const auto output = testsupport::RunPython(kPyscardOracle, input);
    if (!output)
        GTEST_SKIP() << "python3-pyscard is not available";
    std::istringstream lines(*output);
    for (const AtrCase& atrCase : kAtrCases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, atrCase.fields) << atrCase.name;
    }
}

TEST(AtsSpecTest, BuildGivesTheIsoLayoutWithoutTheLengthByte)
{
    // T0: FSCI 5 (FSC 64), TB1 (bit 0x20) and TC1 (bit 0x40) present; TB1 = FWI 8 * 16 + SFGI 2.
    AtsSpec ats;
    ats.SetParameter("FSC", 64);
    ats.SetParameter("FWI", 8);
    ats.SetParameter("SFGI", 2);
    ats.SetParameter("TC1", 1);
    ats.SetHistoricalBytes("AB");
    ats.Build();
    EXPECT_EQ(testsupport::ToHex(ats.bytes), "6582014142");
    // Only TA1: T0 = FSCI 2 (the default) + 0x10.
    AtsSpec onlyTa1;
    onlyTa1.SetParameter("TA1", 0x77);
    onlyTa1.Build();
    EXPECT_EQ(testsupport::ToHex(onlyTa1.bytes), "1277");
    for (auto [name, value] : {std::pair{"FSC", 100}, {"TA1", 8}, {"FSCI", 9}, {"FWI", 15}, {"TC1", 4}}) {
        AtsSpec invalid;
        try {
            invalid.SetParameter(name, value);
            ADD_FAILURE() << name << "=" << value;
        } catch (const ATSException& failure) {
            EXPECT_EQ(failure.code, 3) << name;
        }
    }
}

class CardAnswersSourceTest : public InFolderTest {
protected:
    // Reads the program for the machine; the outcome.
    ReadResult Read(const std::string& program, uint32_t type = mtAmbrel, uint32_t version = 3,
                    const std::function<void(Compilation&)>& prepare = nullptr)
    {
        comp = PrepareCompiler(type, version);
        if (prepare)
            prepare(*comp);
        folder_.Write("prog.bas", program);
        return ReadSourceFile(*comp, "prog.bas");
    }
    // The EEPDATA bytes after the answers were generated.
    std::string GeneratedData()
    {
        ReadResult result = CatchCompilerExit(*comp, [&] {
            GenerateApplicationAtr(*comp);
            GenerateApplicationAts(*comp);
        });
        EXPECT_EQ(result.err, "");
        return testsupport::ToHex(comp->backEnd.StaticRegion("EEPDATA").bytes);
    }
};

TEST_F(CardAnswersSourceTest, PragmaAtrMergesTheMachineDefault)
{
    // VQ3.3 offers T=1 by default; its default "(TB1,N=255,CWI=5,HB=\"Selvandor VQ2.3\")" gives N,
    // CWI and the historical bytes (TB1 is not taken over). TS 3B, T0 DF, TA1 11, TC1 FF, TD1 81,
    // TD2 21, TB3 = BWI 4 * 16 + CWI 5; the TCK (0x86) is not stored.
    ASSERT_EQ(Read("#Pragma ATR(FI=1, DI=1)\n").err, "");
    const std::string atr = "3bdf11ff81214553656c76616e646f72205651322e33";
    EXPECT_EQ(GeneratedData(), "16" + atr);  // the length byte 22, then every byte (type 3)
    Token* label = nullptr;
    EXPECT_TRUE(BTreeFind(comp->symbols.global, "$ApplicationATR", &label));
    // F=372 takes the first index of that factor: FI 1.
    ASSERT_EQ(Read("#Pragma ATR(F=372, D=1)\n").err, "");
    EXPECT_EQ(GeneratedData(), "16" + atr);
    // A program that declares nothing gets no data.
    ASSERT_EQ(Read("Rem nothing\n").err, "");
    EXPECT_EQ(GeneratedData(), "");
}

TEST_F(CardAnswersSourceTest, PragmaAtsMergesTheDefaultAts)
{
    // The default gives FSC 256 (FSCI 8), TA1 0x11, FWI 14, SFGI 1 and "VQ7.5"; the program TC1 0.
    // T0 = 8 + 0x10 + 0x20 + 0x40 = 0x78, TA1 11, TB1 E1, TC1 00: a length byte 9, then the bytes.
    auto withAts = [](Compilation& c) { c.machine.atsPlace = 0x10; };
    ASSERT_EQ(Read("#Pragma ATS(TC1=0)\n", mtAmbrel, 3, withAts).err, "");
    EXPECT_EQ(GeneratedData(), "097811e1005651372e35");
    EXPECT_NE(Read("#Pragma ATS(TC1=0)\n").err.find("Not supported for this machine type"),
              std::string::npos);
}

TEST_F(CardAnswersSourceTest, DeclarationErrors)
{
    auto withAts = [](Compilation& c) { c.machine.atsPlace = 0x10; };
    const struct {
        const char* program;
        uint32_t type;
        std::function<void(Compilation&)> prepare;
        const char* message;
    } cases[] = {
        {"#Pragma ATR(F=300)\n", mtAmbrel, nullptr, "Invalid value for ATR parameter"},
        {"#Pragma ATR(UI=5)\n", mtAmbrel, nullptr, "Invalid value for ATR parameter"},
        {"#Pragma ATR(IFSC=255)\n", mtAmbrel, nullptr, "Invalid value for ATR parameter"},
        {"#Pragma ATR(HB=\"0123456789ABCDEF\")\n", mtAmbrel, nullptr,
         "ATR Historical Data too long (max 15 bytes)"},
        {"#Pragma ATR(FI=1, FOO7=2)\n", mtAmbrel, nullptr, "Unrecognised ATR parameter \"FOO7\""},
        {"#Pragma ATR(3V)\n", mtAmbrel, nullptr, "Voltage class not supported in this card"},
        {"#Pragma ATR(T=0)\n", mtAmbrel, nullptr, "Protocol not supported in this card"},
        {"#Pragma ATR(FI=1)\n", mtTerminal, nullptr, "Invalid in Terminal program"},
        {"#Pragma T=0\n", mtAmbrel, nullptr, "Protocol not supported in this card"},
        {"#BWT 3\n", mtAmbrel, nullptr, "Invalid value for ATR parameter"},
        {"#BWT 8\n", mtTerminal, nullptr, "Invalid in Terminal program"},
        {"#Pragma ATS(FSC=100)\n", mtAmbrel, withAts, "Invalid value for ATS parameter"},
        {"#Pragma ATS(TA1=8)\n", mtAmbrel, withAts, "Invalid value for ATS parameter"},
        {"#Pragma ATS(XYZ=1)\n", mtAmbrel, withAts, "Unrecognised ATS parameter \"XYZ\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Read(c.program, c.type, c.type == mtTerminal ? 0 : 3, c.prepare);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(CardAnswersSourceTest, BinaryAtr)
{
    comp = PrepareCompiler(mtAmbrel, 3);
    auto run = [&](std::function<void()> step) { return CatchCompilerExit(*comp, step); };
    EXPECT_NE(run([&] { SetBinaryAtr(*comp, {0x3F, 0x00}); }).err.find("must be &H3B"), std::string::npos);
    EXPECT_NE(run([&] { SetBinaryAtr(*comp, {0x3C, 0x00}); }).err.find("must be &H3B or &H3F"),
              std::string::npos);
    EXPECT_NE(run([&] { SetBinaryAtr(*comp, {0x3B}); }).err.find("ATR too short (min 2 bytes)"),
              std::string::npos);
    // A T=1 ATR without its TCK (TD1 = 0x01) is kept as it is; a broken one only warns.
    ReadResult first = run([&] { SetBinaryAtr(*comp, {0x3B, 0x80, 0x01}); });
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_NE(run([&] { SetBinaryAtr(*comp, {0x3B, 0x00}); }).err.find("Duplicate declaration of ATR"),
              std::string::npos);
    EXPECT_NE(run([&] { SetBwt(*comp, 8); }).err.find("Declare Binary ATR is incompatible with #BWT"),
              std::string::npos);
    EXPECT_EQ(GeneratedData(), "033b8001");

    comp = PrepareCompiler(mtAmbrel, 3);
    // TA1 and five historical bytes announced, none there.
    ReadResult broken = run([&] { SetBinaryAtr(*comp, {0x3B, 0x15}); });
    EXPECT_EQ(broken.exitCode, 0);
    EXPECT_NE(broken.err.find("Invalid ATR. This card will not work"), std::string::npos);
}

TEST_F(CardAnswersSourceTest, ClockPragmas)
{
    auto ambrel = [](Compilation& c) { c.machine.clockPlace = 0x20; };
    auto type7 = [](Compilation& c) {
        c.machine.type = mtSorvik7;
        c.machine.clockPlace = 0x20;
    };
    const struct {
        const char* program;
        std::function<void(Compilation&)> prepare;
        int ambrel, contact, contactless;
    } settings[] = {
        {"#Pragma CLOCK(31)\n", ambrel, 1, 0, 0},
        {"#Pragma CLOCK(32)\n", ambrel, 14, 0, 0},
        {"#Pragma CLOCK(100)\n", ambrel, 16, 0, 0},
        {"#Pragma CLOCK(4)\n", ambrel, 15, 0, 0},
        {"#Pragma CLOCK()\n", type7, 0, 0xEA, 0},
        {"#Pragma RFCLOCK()\n", type7, 0, 0, 0x58},
        {"#Pragma CLOCK(, 4)\n", type7, 0, 0x0A, 0},
        {"#Pragma CLOCK(8, 18, 4)\n#Pragma CLOCK(8, 18, 4)\n", type7, 0, 0x55, 0},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.program);
        ReadResult result = Read(s.program, mtAmbrel, 3, s.prepare);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(comp->card.ambrelClock, s.ambrel);
        EXPECT_EQ(comp->card.contactClock, s.contact);
        EXPECT_EQ(comp->card.contactlessClock, s.contactless);
    }
    // Above 31 MHz without the high-speed flag: a warning, and 31 is taken.
    ReadResult adjusted = Read("#Pragma CLOCK(62)\n", mtAmbrel, 3, type7);
    EXPECT_NE(adjusted.err.find("CPU speed adjusted to 31MHz for this card"), std::string::npos);
    EXPECT_EQ(comp->card.contactClock, 0xEA);
    // Without a clock place the item is ignored with a warning.
    ReadResult ignored = Read("#Pragma RFCLOCK(4)\n", mtAmbrel, 3, ambrel);
    EXPECT_NE(ignored.err.find("#Pragma RFClock() ignored"), std::string::npos);
    EXPECT_EQ(ignored.exitCode, 0);

    const struct {
        const char* program;
        const char* message;
    } errors[] = {
        {"#Pragma CLOCK(30)\n", "Invalid first param in Clock declaration"},
        {"#Pragma CLOCK(31,50)\n", "Invalid second param in Clock declaration"},
        {"#Pragma CLOCK(31,72,5)\n", "Invalid third param in Clock declaration"},
        {"#Pragma CLOCK(31)\n#Pragma CLOCK(24)\n", "Clock declaration incompatible with earlier"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.program);
        ReadResult result = Read(e.program, mtAmbrel, 3, type7);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(e.message), std::string::npos) << result.err;
    }
    ReadResult zero = Read("#Pragma CLOCK(0)\n", mtAmbrel, 3, ambrel);
    EXPECT_NE(zero.err.find("Clock speed parameter must be greater than 0"), std::string::npos);
}

}  // namespace
