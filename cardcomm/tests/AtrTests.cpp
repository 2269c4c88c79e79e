/*
 * Checks how a card's answer to reset becomes a T=0 or T=1 protocol object, and how a PPS exchange
 * then raises its rate or changes its protocol. The Atr tests mostly hand bytes straight to the
 * parser through Create and read failures as status words with StatusOf. The PpsCase tests go
 * through a ScriptedCardReader, which needs a reset with an ATR before NegotiatePps has a protocol
 * to work on. ProtocolOverride and CardTrafficHook are globals, so a test that sets one must clear
 * it again. The last test compares the parser with an independent one over a list of known cards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "cardcomm/T0.h"
#include "cardcomm/T1.h"
#include "testsupport/ScriptedCardReader.h"
#include "testsupport/Process.h"

using namespace testsupport;

namespace cardcomm {

namespace {

// Clears the override in its destructor, so an ASSERT that leaves the test early cannot carry it
// into later tests. It resets to 0, not to the previous value, so guards do not nest.
struct OverrideGuard {
    explicit OverrideGuard(char c) { ProtocolOverride = c; }
    ~OverrideGuard() { ProtocolOverride = 0; }
};

// With requested at 255 the ATR itself decides the protocol; 0 or 1 demands that one. A failure
// leaves as an exception, so callers that expect one wrap the call in StatusOf.
std::unique_ptr<T0T1Protocol> Create(const Bytes& atr, uint8_t requested = 255, bool checkTck = true) {
    std::unique_ptr<T0T1Protocol> slot;
    T0T1Protocol::CreateFromAtr(atr.data(), atr.size(), slot, 0, requested, checkTck);
    return slot;
}

TEST(Atr, BaudRatesFromTheFiAndDiTables) {
    EXPECT_EQ(AtrBaudRate(1, 1), 9600);
    EXPECT_EQ(AtrBaudRate(1, 3), 38400);
    // FI 9 stands for 512 clocks per bit and DI 8 for a factor of 12: 9600 * 372 / 512 * 12 =
    // 83700.
    EXPECT_EQ(AtrBaudRate(9, 8), 83700);
    EXPECT_EQ(AtrBaudRate(0, 1), 9600);
    // Each pair has one reserved index, in FI for the first four and in DI for the others, with
    // the other index valid, so the two tables are checked separately.
    for (const auto& pair : {std::pair{7, 1}, {8, 1}, {14, 1}, {15, 1}, {1, 0}, {1, 7}, {1, 10}, {1, 15}}) {
        const int fi = pair.first, di = pair.second;
        EXPECT_EQ(StatusOf([&] { AtrBaudRate(uint8_t(fi), uint8_t(di)); }), swBadATR) << fi << "/" << di;
    }
}

TEST(Atr, TheShortestAtrGivesT0WithAllDefaults) {
    const auto p = Create(Hex("3B 00"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->protocolNumber, 0);
    EXPECT_EQ(p->baudRate, 9600);
    EXPECT_EQ(p->guardTime, 12);
    EXPECT_EQ(p->FI, 1);
    EXPECT_EQ(p->DI, 1);
    EXPECT_EQ(p->WI, 10);
    EXPECT_EQ(p->IFSC, 32);
    EXPECT_FALSE(p->t1Offered);
    // The waiting time is 100 per unit of WI: 10 gives 1000 here, and 128 gives 12800 for the
    // simulated card below.
    EXPECT_EQ(dynamic_cast<T0*>(p.get())->waitingTime, 1000u);
}

TEST(Atr, HistoricalBytesAreFoundBehindTheInterfaceBytes) {
    Bytes atr = Hex("3B 02 14 50");
    // The length goes in as the size of the whole ATR and comes back as the number of historical
    // bytes. T0 is 02, so two bytes follow it and the result points at offset 2.
    uint16_t length = uint16_t(atr.size());
    const uint8_t* h = AtrHistoricalBytes(atr.data(), length);
    EXPECT_EQ(h, atr.data() + 2);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(Create(atr)->protocolNumber, 0);

    Bytes sim(T0T1Protocol::SimulatedCardAtr, T0T1Protocol::SimulatedCardAtr + 24);
    length = 24;
    h = AtrHistoricalBytes(sim.data(), length);
    // The 13 characters fill offsets 10 to 22; the TCK at offset 23 must not be counted as text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), length), "VQ4.1 RSA-AES");

    // T0 announces three historical bytes but only two follow.
    Bytes broken = Hex("3B 03 14 50");
    length = uint16_t(broken.size());
    EXPECT_EQ(StatusOf([&] { AtrHistoricalBytes(broken.data(), length); }), swBadATR);
}

TEST(Atr, StructureMustFitTheLengthExactly) {
    EXPECT_FALSE(CheckAtrStructure(Hex("3B").data(), 1));
    EXPECT_TRUE(CheckAtrStructure(Hex("3B 00").data(), 2));
    // T0 announces nothing, so the third byte is a surplus, which is refused just like a missing
    // byte.
    EXPECT_FALSE(CheckAtrStructure(Hex("3B 00 00").data(), 3));
    // TD1 announced but missing.
    EXPECT_FALSE(CheckAtrStructure(Hex("3B 80").data(), 2));
    // TD1 names T=1, so a TCK must follow.
    EXPECT_FALSE(CheckAtrStructure(Hex("3B 80 01").data(), 3));
    // TCK is the XOR of the bytes from T0 on: 80 ^ 01 = 81.
    EXPECT_TRUE(CheckAtrStructure(Hex("3B 80 01 81").data(), 4));
    // TD1 names T=0: no TCK.
    EXPECT_TRUE(CheckAtrStructure(Hex("3B 80 00").data(), 3));
}

TEST(Atr, MalformedAndUnusableAtrsAreBadAtr) {
    const struct {
        Bytes atr;
        const char* what;
    } cases[] = {
        {WithTck(Hex("3B 80 81 31 00 45")), "IFSC 0"},
        {WithTck(Hex("3B 80 81 31 FF 45")), "IFSC 255"},
        {WithTck(Hex("3B 80 81 41 01")), "CRC for T=1"},
        {WithTck(Hex("3B 80 80 41 02")), "error code 2"},
        {Hex("3B 80 01 00"), "bad TCK"},
        {Hex("3C 00"), "TS"},
        {Hex("3B 01"), "historical byte missing"},
        {Hex("3B 90 71 10 00"), "specific mode with FI 7"},
    };
    for (const auto& c : cases) {
        // The slot starts out occupied to show that a failed call empties it, so no protocol of an
        // earlier card stays in use.
        std::unique_ptr<T0T1Protocol> slot = std::make_unique<T0>();
        EXPECT_EQ(StatusOf([&] { T0T1Protocol::CreateFromAtr(c.atr.data(), c.atr.size(), slot, 0, 255, true); }),
                  swBadATR)
            << c.what;
        EXPECT_FALSE(slot) << c.what;
    }
    // The same CRC byte is fine while T=0 is the protocol to start with.
    EXPECT_EQ(Create(WithTck(Hex("3B 80 80 41 01")))->protocolNumber, 0);
    // The bad TCK passes when it is not checked.
    EXPECT_TRUE(Create(Hex("3B 80 01 00"), 255, false));
}

TEST(Atr, AnAtrLongerThan33BytesIsRejected) {
    // A chain of 20 TD bytes naming T=0 and 15 historical bytes: 37 bytes that fit their chain.
    Bytes atr = Hex("3B 8F");
    // With T0's low digit F for 15 historical bytes, the size is 2 + 19 + 1 + 15 = 37. Naming T=0
    // throughout avoids a TCK.
    for (int i = 0; i < 19; ++i) atr.push_back(0x80);
    atr.push_back(0x00);
    atr = atr + Filled(15, 0x41);
    ASSERT_EQ(atr.size(), 37u);
    // The structure check accepts this ATR, so the refusals below come from the length limit
    // alone.
    ASSERT_TRUE(CheckAtrStructure(atr.data(), atr.size()));
    ATRParameters p;
    EXPECT_FALSE(p.Parse(atr.data(), atr.size(), true));
    EXPECT_EQ(StatusOf([&] { Create(atr); }), swBadATR);

    // Read from the line, the reader stops at the 34th byte.
    ScriptedCardReader reader;
    reader.Reply(atr);
    EXPECT_EQ(StatusOf([&] { reader.ResetCard(); }), swBadATR);
    EXPECT_EQ(reader.atrLength, 33);
}

TEST(Atr, TheSimulatedCardStaysOnT0) {
    const Bytes atr(T0T1Protocol::SimulatedCardAtr, T0T1Protocol::SimulatedCardAtr + 24);
    const auto p = Create(atr);
    EXPECT_EQ(p->protocolNumber, 0);
    EXPECT_EQ(p->FI, 1);
    EXPECT_EQ(p->DI, 3);
    EXPECT_EQ(p->N, 255);
    EXPECT_EQ(p->guardTime, 11);
    EXPECT_EQ(p->WI, 128);
    EXPECT_EQ(p->IFSC, 128);
    EXPECT_EQ(p->BWI, 7);
    EXPECT_EQ(p->CWI, 5);
    // TA1 offers DI 3, that is 38400, but an offered rate takes effect only after a PPS exchange,
    // so the card still runs at 9600.
    EXPECT_EQ(p->baudRate, 9600);
    EXPECT_FALSE(p->t1Offered);
    EXPECT_EQ(dynamic_cast<T0*>(p.get())->waitingTime, 12800u);

    // One byte different and T=1 stays on offer.
    Bytes other = atr;
    other[22] = 'T';
    // Changing a byte by 'S' ^ 'T' changes the XOR of all bytes by the same amount, so the TCK
    // stays valid and the ATR fails only the comparison with the simulated card's.
    other[23] ^= 'S' ^ 'T';
    EXPECT_TRUE(Create(other)->t1Offered);
}

TEST(Atr, RequestedProtocolAndSpecificMode) {
    const Bytes t0WithT1 = WithTck(Hex("3B 80 80 01"));  // TD1 T=0, TD2 T=1
    EXPECT_EQ(Create(t0WithT1)->protocolNumber, 0);
    const auto t1 = Create(t0WithT1, 1);
    EXPECT_EQ(t1->protocolNumber, 1);
    EXPECT_TRUE(t1->useT1);
    // A requested protocol that the ATR does not offer is an error, not a fallback: the first card
    // has T=0 only, the second T=1 only.
    EXPECT_EQ(StatusOf([&] { Create(Hex("3B 00"), 1); }), swBadATR);
    EXPECT_EQ(StatusOf([&] { Create(WithTck(Hex("3B 80 01")), 0); }), swBadATR);

    // TA2 names T=1 with explicit parameters: the card runs at its own rate from the start.
    const auto specific = Create(WithTck(Hex("3B 90 13 11 01")));
    EXPECT_EQ(specific->protocolNumber, 1);
    EXPECT_EQ(specific->baudRate, 38400);
    // The same with bit 0x10 (implicit parameters): 9600.
    EXPECT_EQ(Create(WithTck(Hex("3B 90 13 11 11")))->baudRate, 9600);
    // TA2 names T=0 although TD1 names T=1.
    EXPECT_EQ(Create(WithTck(Hex("3B 90 13 11 00")))->protocolNumber, 0);
}

TEST(Atr, GuardTimeFollowsN) {
    // TC1 carries N: 12 + 5 = 17. The value FF is special and gives 11 instead of 12 + 255.
    EXPECT_EQ(Create(Hex("3B 40 05"))->guardTime, 17);
    EXPECT_EQ(Create(Hex("3B 40 FF"))->guardTime, 11);
    EXPECT_EQ(Create(Hex("3B 50 13 05"))->guardTime, 17);
    // With global bytes N counts in the card's own etu: 12 + (5 * 9600 + 19200) / 38400 = 13.
    EXPECT_EQ(Create(WithTck(Hex("3B D0 13 05 80 0F")))->guardTime, 13);
}

TEST(Atr, ProtocolOverrideSkipsTheAtr) {
    {
        // The override replaces the ATR's parameters altogether, so even bytes without a valid TS
        // yield a T=1 protocol.
        OverrideGuard guard('L');
        const auto p = Create(Hex("3C 3C 3C"));  // not even an ATR
        EXPECT_EQ(p->protocolNumber, 1);
        EXPECT_EQ(p->IFSC, 80);
        // The buffer has 12 bytes because the replacement text needs 11; the length then drops
        // from 12 to 11.
        Bytes atr = Hex("3B 02 14 50 00 00 00 00 00 00 00 00");
        uint16_t length = uint16_t(atr.size());
        const uint8_t* h = AtrHistoricalBytes(atr.data(), length);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), length), "ATR IGNORED");
        // A buffer shorter than the text gets only what fits.
        Bytes small = Hex("3B 00");
        length = 2;
        AtrHistoricalBytes(small.data(), length);
        EXPECT_EQ(length, 2);
    }
    for (auto [c, ifsc] : {std::pair{'A', 32}, {'S', 128}}) {
        OverrideGuard guard(c);
        const auto p = Create(Hex("3B 00"));
        EXPECT_EQ(p->protocolNumber, 1);
        EXPECT_EQ(p->IFSC, ifsc);
        EXPECT_EQ(p->guardTime, 11);
    }
    {
        OverrideGuard guard('0');
        // The ATR offers T=1 only, yet '0' forces T=0.
        const auto p = Create(WithTck(Hex("3B 80 01")));
        EXPECT_EQ(p->protocolNumber, 0);
        EXPECT_EQ(p->IFSC, 128);
        EXPECT_EQ(p->N, 255);
    }
    {
        // Any other character leaves the ATR in charge.
        OverrideGuard guard('X');
        EXPECT_EQ(StatusOf([&] { Create(Hex("3C 00")); }), swBadATR);
    }
}

TEST(Atr, TheAtrIsReportedToTheTrafficHook) {
    // The lambda captures nothing, so what it receives has to go into statics.
    static Bytes seen;
    static int kind = -1;
    CardTrafficHook = [](int number, const uint8_t* bytes, int length, int k) {
        EXPECT_EQ(number, 7);
        seen.assign(bytes, bytes + length);
        kind = k;
    };
    std::unique_ptr<T0T1Protocol> slot;
    const Bytes atr = Hex("3B 02 14 50");
    T0T1Protocol::CreateFromAtr(atr.data(), atr.size(), slot, 7, 255, true);
    // The hook is global and expects reader number 7, while Create passes 0; left in place it
    // would fail later tests.
    CardTrafficHook = nullptr;
    EXPECT_EQ(seen, atr);
    EXPECT_EQ(kind, ctAtr);
}

// ---- PPS through the card's line -----------------------------------------------------------------

struct PpsCase : ::testing::Test {
    // Resets a scripted card with the given ATR.
    void Reset(const Bytes& atr) {
        // The reply must be queued before ResetCard, which reads the ATR from the script and
        // builds reader.protocol. The ASSERT below returns from this helper only, not from the
        // calling test.
        reader.Reply(atr);
        reader.ResetCard();
        ASSERT_EQ(reader.cardState, CardReader::csCardReset);
    }
    ScriptedCardReader reader;
};

TEST_F(PpsCase, AnEchoedRequestSwitchesTheRate) {
    Reset(Hex("3B 10 13"));
    // A PPS request is FF, then PPS0 (bit 0x10 announces PPS1, the low digit is the protocol),
    // then PPS1 with FI and DI, then the XOR of the bytes before: FF ^ 10 ^ 13 = FC.
    reader.Expect(Hex("FF 10 13 FC"));
    reader.Reply(Hex("FF 10 13 FC"));
    // Bit n of the capabilities stands for DI n, so 0x0C allows DI 2 and DI 3.
    T0T1Protocol::NegotiatePps(reader.protocol, 0x0C);
    EXPECT_EQ(reader.protocol->baudRate, 38400);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
    EXPECT_TRUE(reader.ScriptDone());
    // Already fast: nothing more is exchanged.
    T0T1Protocol::NegotiatePps(reader.protocol, 0x0C);
    EXPECT_TRUE(reader.ScriptDone());
}

TEST_F(PpsCase, ARefusalKeepsTheRate) {
    Reset(Hex("3B 10 13"));
    reader.Expect(Hex("FF 10 13 FC"));
    // An answer without PPS1 turns down the proposed rate but is a valid reply, so it raises no
    // error.
    reader.Reply(Hex("FF 00 FF"));
    T0T1Protocol::NegotiatePps(reader.protocol, 0x0C);
    EXPECT_EQ(reader.protocol->baudRate, 9600);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
}

TEST_F(PpsCase, ARefusalStillSwitchesToT1WhenTheCardOffersIt) {
    Reset(WithTck(Hex("3B 90 13 80 01")));
    ASSERT_TRUE(reader.protocol->t1Offered);
    reader.Expect(Hex("FF 11 13 FD"));
    reader.Reply(Hex("FF 01 FE"));
    // Kept for comparison only: switching to T=1 puts a new object into the slot, so a pointer
    // taken before the negotiation must not be used after it.
    T0T1Protocol* before = reader.protocol.get();
    T0T1Protocol::NegotiatePps(reader.protocol, 0x0C);
    EXPECT_NE(reader.protocol.get(), before);
    EXPECT_EQ(reader.protocol->protocolNumber, 1);
    EXPECT_EQ(reader.protocol->baudRate, 9600);
    EXPECT_EQ(reader.protocol->reader, &reader);
    // The new object takes over the reader and the card's DI, though the refused rate leaves it at
    // 9600.
    EXPECT_EQ(reader.protocol->DI, 3);
}

TEST_F(PpsCase, WithoutAFasterRateOnlyTheProtocolIsProposed) {
    Reset(WithTck(Hex("3B 80 80 01")));
    reader.Expect(Hex("FF 01 FE"));
    reader.Reply(Hex("FF 01 FE"));
    T0T1Protocol::NegotiatePps(reader.protocol, 0x0C);
    EXPECT_EQ(reader.protocol->protocolNumber, 1);
    EXPECT_TRUE(reader.ScriptDone());
}

TEST_F(PpsCase, AnyOtherAnswerIsAPpsError) {
    // In turn: a correct checksum but another rate than proposed, a wrong checksum, a truncated
    // echo, and a wrong first byte.
    for (const char* answer : {"FF 10 12 FD", "FF 00 00", "FF 10 13", "FE 10 13 FC"}) {
        ScriptedCardReader r;
        r.Reply(Hex("3B 10 13"));
        r.ResetCard();
        r.Expect(Hex("FF 10 13 FC"));
        r.Reply(Hex(answer));
        const int sw = StatusOf([&] { T0T1Protocol::NegotiatePps(r.protocol, 0x0C); });
        // A three-byte start of a four-byte answer leaves the card's fourth byte missing.
        EXPECT_TRUE(sw == swPTSError || sw == swCardTimedOut) << answer << " " << std::hex << sw;
        EXPECT_EQ(r.protocol->baudRate, 9600) << answer;
    }
}

// The proposal is the fastest rate within both the card's TA1 and the reader's flags. DI numbers
// do not rise with speed: 5 is a factor of 16, 6 is 32, 8 is 12 and 9 is 20. So a 0x16 card with
// flag 0x200 gets DI 9, while a 0x18 card with flag 0x20 gets no proposal, as 16 exceeds its 12.
TEST_F(PpsCase, TheProposalFollowsTheReadersCapabilities) {
    const struct {
        uint8_t ta1;
        uint16_t flags;
        uint8_t proposed;  // 0: no exchange
    } cases[] = {
        {0x16, 0x40, 6}, {0x16, 0x200, 9}, {0x19, 0x200, 9}, {0x16, 0x20, 5}, {0x18, 0x20, 0},
        {0x18, 0x100, 8}, {0x15, 0x10, 4}, {0x14, 0x08, 3}, {0x13, 0x04, 2}, {0x12, 0x08, 0},
        {0x11, 0x3FF, 0},
    };
    for (const auto& c : cases) {
        ScriptedCardReader r;
        r.Reply(Bytes{0x3B, 0x10, c.ta1});
        r.ResetCard();
        if (c.proposed) {
            Bytes request{0xFF, 0x10, uint8_t(0x10 + c.proposed), 0};
            // The checksum closes the request; for DI 6 it is FF ^ 10 ^ 16 = F9.
            request[3] = request[0] ^ request[1] ^ request[2];
            r.Expect(request);
            r.Reply(request);
        }
        T0T1Protocol::NegotiatePps(r.protocol, c.flags);
        EXPECT_TRUE(r.ScriptDone()) << std::hex << int(c.ta1) << " " << c.flags;
        EXPECT_EQ(r.protocol->baudRate, c.proposed ? AtrBaudRate(1, c.proposed) : 9600);
    }
}

// ---- An independent parser over the ATRs of real cards ------------------------------------------

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, ';')) parts.push_back(part);
    // getline yields no part after a final separator, so "a;b;" would give two fields; this adds
    // the empty third and keeps the field count right.
    if (!line.empty() && line.back() == ';') parts.push_back("");
    return parts;
}

// Upper case without spaces, to match the script's field; no bytes give an empty string.
std::string HexOf(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST(Atr, AgreesWithPyscardOnTheAtrsOfKnownCards) {
    const char* list = "/usr/share/pcsc/smartcard_list.txt";
    const char* python = "/usr/bin/python3";
    struct stat st;
    if (stat(list, &st) != 0 || stat(python, &st) != 0) GTEST_SKIP() << "pcsc-tools or python3 not installed";
    const std::string command = std::string(python) + " " VQ_TEST_DATA_DIR "/atr_fields.py " + list;
    int status = -1;
    const std::string output = testsupport::RunCommand(command, &status);
    // Exit code 77 is the script's sign that pyscard is absent and skips the test; any other
    // nonzero code fails it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "python3-pyscard not installed";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the independent parser failed";

    std::stringstream lines(output);
    std::string line;
    int compared = 0, failures = 0;
    // Stops after 20 counted failures, so that one parser error does not print a message for every
    // card in the list.
    while (std::getline(lines, line) && failures < 20) {
        const auto f = Split(line);
        ASSERT_GE(f.size(), 2u) << line;
        Bytes atr = Hex(f[0]);
        const std::string& expected = f[1];
        ATRParameters p;
        bool parsed = false;
        int sw = 0;
        try {
            // Parse reports trouble in two ways, by returning false or by throwing a status, and
            // the verdicts below tell them apart. The TCK is left unchecked here, so cards with a
            // wrong one still have their parameters compared.
            parsed = p.Parse(atr.data(), atr.size(), false);
        } catch (const CommsException& e) {
            sw = e.status;
        }
        ++compared;
        if (expected == "structure") {
            EXPECT_FALSE(CheckAtrStructure(atr.data(), atr.size())) << line;
            EXPECT_FALSE(parsed) << line;
            failures += parsed;
            continue;
        }
        if (expected == "long") {
            EXPECT_FALSE(parsed) << line;
            continue;
        }
        // Bytes that fit the structure but carry values no protocol can run with must throw, not
        // just return false.
        if (expected == "unusable") {
            EXPECT_EQ(sw, swBadATR) << line;
            failures += sw != swBadATR;
            continue;
        }
        ASSERT_EQ(f.size(), 13u) << line;
        if (!parsed) {
            ADD_FAILURE() << "not parsed: " << line << " sw " << std::hex << sw;
            ++failures;
            continue;
        }
        // Built in the order of the script's fields 2 to 10, so that one string comparison covers
        // all nine values.
        const std::string ours = std::to_string(p.FI) + ";" + std::to_string(p.DI) + ";" + std::to_string(p.N) +
                                 ";" + std::to_string(p.WI) + ";" + std::to_string(p.IFSC) + ";" +
                                 std::to_string(p.BWI) + ";" + std::to_string(p.CWI) + ";" +
                                 std::to_string(int(p.t1Offered)) + ";" + std::to_string(int(p.useT1));
        const std::string theirs = f[2] + ";" + f[3] + ";" + f[4] + ";" + f[5] + ";" + f[6] + ";" + f[7] + ";" +
                                   f[8] + ";" + f[9] + ";" + f[10];
        EXPECT_EQ(ours, theirs) << "FI;DI;N;WI;IFSC;BWI;CWI;T1offered;useT1 of " << f[0];
        failures += ours != theirs;

        uint16_t length = uint16_t(atr.size());
        const uint8_t* h = AtrHistoricalBytes(atr.data(), length);
        EXPECT_EQ(HexOf(h, length), f[11]) << f[0];

        ATRParameters checked;
        // The same bytes already parsed without the TCK check, so a refusal now can only come from
        // the TCK.
        EXPECT_EQ(checked.Parse(atr.data(), atr.size(), true), f[12] == "1") << "TCK of " << f[0];
    }
    // Without this, a script that printed nothing would pass the test.
    EXPECT_GT(compared, 1000);
}

}  // namespace

}  // namespace cardcomm
