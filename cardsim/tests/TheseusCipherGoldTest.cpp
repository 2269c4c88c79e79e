// The CipherGold 128 (and the CipherGold 96 "3G"): the DES unit against OpenSSL's DES, the CRC
// unit against the CRC catalogue's XMODEM check value, the banked maps and byte programming.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cardsim/TheseusCipherGold.h"
#include "cardsim/TheseusGold.h"
#include "cardsim/tests/TheseusTestSupport.h"
#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

using namespace cardsim;
using testsupport::Bytes;
using testsupport::ExecutionStateOf;
using theseustest::FatalText;
using theseustest::Outcome;
using theseustest::RunProgram;

namespace {

std::string GoldHex(const Bytes& b) {
    std::string s;
    char t[3];
    for (uint8_t x : b) {
        std::snprintf(t, sizeof t, "%02X", x);
        s += t;
    }
    return s;
}

std::string Mov(uint8_t sfr, uint8_t value) {
    char line[32];
    std::snprintf(line, sizeof line, " mov 0x%02X,#0x%02X\n", sfr, value);
    return line;
}

// Loads the keys through the key-load commands (command k << 4 | n, then byte 7 - n of key k),
// shifts the data block in, starts the unit with `control` and reads the block to 0x30-0x37.
std::string DesProgram(const std::vector<Bytes>& keys, const Bytes& data, uint8_t control) {
    std::string s = ".org 0x0400\n" + Mov(0xC0, 0x00);
    for (size_t k = 0; k < keys.size(); ++k) {
        for (int n = 0; n < 8; ++n) {
            s += Mov(0xC1, static_cast<uint8_t>(((k + 1) << 4) | n));
            s += Mov(0xC1, keys[k][7 - n]);
        }
    }
    s += Mov(0xC0, 0x08);
    for (uint8_t b : data) s += Mov(0xC1, b);
    s += Mov(0xC0, control);
    s += R"(
    mov r0,#0x30
    mov r7,#8
read:
    mov a,0xC1
    mov @r0,a
    inc r0
    djnz r7,read
    sjmp .
)";
    return s;
}

TEST(TheseusDesUnit, AgreesWithOpenssl) {
    REQUIRE_ASSEMBLER();
    if (!testsupport::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    const Bytes k1 = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const Bytes k2 = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
    const Bytes k3 = {0x8A, 0x5A, 0xE1, 0xF8, 0x1A, 0xB8, 0xF2, 0xDD};
    const Bytes data = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct Case {
        const char* name;
        bool cipher3G;       // the CipherGold 96 "3G" instead of the CipherGold 128
        uint8_t control;
        std::string openssl;  // cipher and direction
        Bytes key;
    };
    const Case cases[] = {
        {"single DES, key 1, encipher", false, 0x4D, "-des-ecb -e", k1},
        {"single DES, key 2, decipher", false, 0x0E, "-des-ecb -d", k2},
        {"single DES, key 3, encipher", false, 0x4F, "-des-ecb -e", k3},
        {"triple DES, encipher", false, 0x6C, "-des-ede3 -e", Bytes()},
        {"triple DES, decipher", false, 0x2C, "-des-ede3 -d", Bytes()},
        {"3G, single DES, key 1, encipher", true, 0x4D, "-des-ecb -e", k1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes key = c.key;
        if (key.empty()) {
            key = k1;
            key.insert(key.end(), k2.begin(), k2.end());
            key.insert(key.end(), k3.begin(), k3.end());
        }
        const auto expected = testsupport::Openssl(
            "enc " + c.openssl + " -provider legacy -provider default -nopad -K " + GoldHex(key), data);
        ASSERT_TRUE(expected.has_value() && expected->size() == 8) << "openssl failed";
        std::unique_ptr<TheseusGold> chip;
        if (c.cipher3G) {
            // User mode with the code in OTP; 0x9F = 0x81 opens the system registers.
            chip = std::make_unique<TheseusGold96>(true);
            chip->Reset();
            chip->SetPair(0xA2, 0x0400);
            chip->sfr[0x9E] = 0x00;
            chip->sfr[0x9F] = 0x81;
            chip->RebuildMaps();
        } else {
            chip = std::make_unique<TheseusCipherGold128>();  // system mode as built; 0x400 is OTP
        }
        const Outcome out = RunProgram(*chip, 0x400, DesProgram({k1, k2, k3}, data, c.control));
        ASSERT_TRUE(out.halted) << out.state << " " << out.fatal;
        EXPECT_EQ(GoldHex(Bytes(chip->internalRam + 0x30, chip->internalRam + 0x38)), GoldHex(*expected));
    }
}

TEST(TheseusDesUnit, RefusesWhatItDoesNotModel) {
    struct Case {
        const char* name;
        std::function<void(DesUnit&)> act;
        int state;
    };
    const Case cases[] = {
        {"key number 0", [](DesUnit& d) { d.WriteControl(0x04); }, cardcomm::esCCPError},
        {"mode bit 4", [](DesUnit& d) { d.WriteControl(0x15); }, cardcomm::esNotImplemented},
        {"read in mode bit 4", [](DesUnit& d) { d.control = 0x10; d.ReadData(); }, cardcomm::esNotImplemented},
        {"command 0", [](DesUnit& d) { d.WriteData(0x00); }, cardcomm::esCCPError},
        {"command with bit 7", [](DesUnit& d) { d.WriteData(0x81); }, cardcomm::esCCPError},
        {"byte after clearing must be 0", [](DesUnit& d) { d.WriteData(0x80); d.WriteData(0x12); },
         cardcomm::esCCPError},
        {"command bit 6", [](DesUnit& d) { d.WriteData(0x50); d.WriteData(0x12); }, cardcomm::esNotImplemented},
        {"index above 7", [](DesUnit& d) { d.WriteData(0x18); d.WriteData(0x12); }, cardcomm::esCCPError},
        {"data while a load is pending",
         [](DesUnit& d) { d.WriteData(0x10); d.control = 0x08; d.WriteData(0x12); }, cardcomm::esCCPError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesUnit unit;
        unit.Reset();
        EXPECT_EQ(ExecutionStateOf([&] { c.act(unit); }), c.state);
        EXPECT_EQ(unit.control & 0x04, 0);  // a refused start leaves the control byte
    }
    // The pending load ends even when its key byte is refused; a 0 byte changes nothing.
    DesUnit unit;
    unit.Reset();
    unit.WriteData(0x80);
    unit.WriteData(0x00);
    EXPECT_EQ(unit.loadPending, 0);
    unit.WriteData(0x27);  // key 2, index 7: byte 0
    unit.WriteData(0xAB);
    EXPECT_EQ(unit.keys[8], 0xAB);
    // Reading the data register shifts zeros in.
    unit.data = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(unit.ReadData(), 1);
    EXPECT_EQ(unit.data[7], 0);
    EXPECT_EQ(unit.data[0], 2);
}

// ---- CRC ----------------------------------------------------------------------------------------

// The unit shifts first and adds the byte at the low end: it computes the remainder of the
// message times x^16, so after the message and two zero bytes it holds the CRC-16/XMODEM value,
// whose catalogue check value for "123456789" is 0x31C3.
TEST(TheseusCrcUnit, GivesTheXmodemCheckValue) {
    REQUIRE_ASSEMBLER();
    TheseusCipherGold128 chip;  // system mode as built
    std::string s = ".org 0x0400\n" + Mov(0x95, 0) + Mov(0x96, 0);
    for (char c : std::string("123456789")) s += Mov(0x97, static_cast<uint8_t>(c));
    s += Mov(0x97, 0) + Mov(0x97, 0) + " sjmp .\n";
    ASSERT_TRUE(RunProgram(chip, 0x400, s).halted);
    EXPECT_EQ(chip.crc, 0x31C3);
    // A short case worked by hand: from 0, the bytes 0x12 and 0x34 give 0x1234. Reading 0x97
    // answers 1 and, deliberately, leaves that 1 in the register; the CRC writes leave the SFR
    // bytes of 0x95 and 0x96 alone.
    TheseusCipherGold128 second;
    ASSERT_TRUE(RunProgram(second, 0x400, ".org 0x0400\n" + Mov(0x95, 0) + Mov(0x96, 0) +
                                              Mov(0x97, 0x12) + Mov(0x97, 0x34) +
                                              " mov r7,0x95\n mov r6,0x97\n sjmp .\n")
                    .halted);
    EXPECT_EQ(second.internalRam[6], 1);
    EXPECT_EQ(second.crc, 1);
    EXPECT_EQ(second.internalRam[7], 0);
    // CRC registers are system registers.
    second.Reset();
    EXPECT_EQ(ExecutionStateOf([&] { second.WriteSfr(0x97, 1); }), cardcomm::esInvalidWrite);
}

// ---- Maps ---------------------------------------------------------------------------------------

// The flat address that a code or data address reaches (OTP 0, EEPROM 0x14000, ROM 0x20000,
// XRAM 0x20400); -1 refused.
int64_t Lands(TheseusCipherGold128& chip, uint32_t address, bool code) {
    const uint8_t* p = nullptr;
    if (ExecutionStateOf([&] { p = code ? chip.CodePointer(address) : chip.DataPointer(address); }) != 0)
        return -1;
    const uint8_t* otp = chip.PhysicalPointer(0);
    const uint8_t* eeprom = chip.PhysicalPointer(0x14000);
    const uint8_t* xram = chip.PhysicalPointer(0x20400);
    if (p >= xram && p < xram + 0x800) return 0x20400 + (p - xram);
    if (p >= otp && p < otp + 0x14000) return p - otp;
    if (p >= eeprom && p < eeprom + 0xC000) return 0x14000 + (p - eeprom);
    return 0x20000 + (p - chip.PhysicalPointer(0x20000));
}

TEST(TheseusCipherGold128, SystemWindowsFollowTheBankRegisters) {
    struct Case {
        uint8_t sfr;
        uint8_t value;
        uint32_t address;
        bool code;
        int64_t flat;        // -1 refused
        const char* fatal;   // map error instead
    };
    const Case cases[] = {
        {0x9A, 0x00, 0x8000, true, 0x00000, ""},
        {0x9A, 0x41, 0x8000, true, 0x08000, ""},
        {0x9A, 0x02, 0x8800, true, 0x10800, ""},  // (OTP 0x10000-0x107FF is also the XRAM)
        {0x9A, 0x02, 0xC000, true, -1, ""},
        {0x9A, 0x82, 0x8000, true, 0x18000, ""},
        {0x9A, 0x83, 0x8000, true, 0x14000, ""},
        {0x9A, 0x03, 0x8000, true, 0, "Invalid CBS value 03"},
        {0x9A, 0x01, 0x0400, true, 0x00400, ""},
        {0x9A, 0x01, 0x03FF, true, 0x203FF, ""},
        {0x9C, 0x00, 0x4000, false, 0x00000, ""},
        {0x9C, 0x04, 0x4800, false, 0x10800, ""},
        {0x9C, 0x05, 0x4000, false, 0, "Invalid DBS16K value 05"},
        {0x9C, 0x80, 0x4000, false, 0x14000, ""},
        {0x9C, 0x82, 0x4000, false, 0x1C000, ""},
        {0x9C, 0x83, 0x4000, false, 0, "Invalid DBS16K value 83"},
        {0x9C, 0xC0, 0x4000, false, -1, ""},
        {0x9C, 0x20, 0x2000, false, 0x00000, ""},
        {0x9C, 0x20, 0x0800, false, -1, ""},
        {0x9C, 0x00, 0x0800, false, 0x10800, ""},
        {0x9C, 0x00, 0x07FF, false, 0x20BFF, ""},
        {0x9D, 0x00, 0x8000, false, 0x00000, ""},
        {0x9D, 0x01, 0x8000, false, 0x08000, ""},
        {0x9D, 0x02, 0xBFFF, false, 0x13FFF, ""},
        {0x9D, 0x02, 0xC000, false, -1, ""},
        {0x9D, 0x03, 0x8000, false, 0, "Invalid DBS32K value 03"},
        {0x9D, 0x80, 0x8000, false, 0x14000, ""},
        {0x9D, 0x81, 0xFFFF, false, 0x1FFFF, ""},
        {0x9D, 0x82, 0x8000, false, 0, "Invalid DBS32K value 82"},
        {0x9D, 0xC1, 0x8000, false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.sfr} << "=" << int{c.value} << " @" << c.address);
        TheseusCipherGold128 chip;  // system mode: 0x9A = 1, 0x9C = 0x80, 0x9D = 0x81
        chip.sfr[c.sfr] = c.value;
        const std::string fatal = FatalText([&] { chip.RebuildMaps(); });
        EXPECT_EQ(fatal, c.fatal);
        if (*c.fatal == 0) {
            EXPECT_EQ(Lands(chip, c.address, c.code), c.flat);
        }
    }
}

TEST(TheseusCipherGold128, UserSegmentsAreChecked) {
    struct Case {
        uint8_t a2, aa, a4, ac, a6, ae, e9, f9;
        const char* fatal;
    };
    // 0x9E: code kind bits 6-7, data segment 1 bits 4-5, segment 2 bits 2-3 (0 OTP, 1 EEPROM,
    // 2 XRAM, 3 ROM).
    const Case cases[] = {
        {0x02, 0x00, 0x01, 0x05, 0x00, 0x00, 0xE0, 0, "Invalid DORS1 value 05"},
        {0x02, 0x00, 0x04, 0x01, 0x00, 0x00, 0xE0, 0, "Invalid DORS1/DLRS1 values 01/04"},
        {0x02, 0x00, 0x01, 0x00, 0x03, 0x61, 0xD4, 0, "Invalid DORS2 value 61"},
        {0x02, 0x00, 0x01, 0x00, 0x70, 0x00, 0xD4, 0, "Invalid DORS2/DLRS2 values 00/70"},
        {0x80, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0, "Invalid COR/CLR values 40/80"},
        {0x02, 0x00, 0x01, 0x00, 0x02, 0x01, 0xE4, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fatal);
        TheseusCipherGold128 chip;
        chip.Reset();  // user mode
        chip.sfr[0xA2] = c.a2;
        chip.sfr[0xAA] = c.aa;
        chip.sfr[0xA4] = c.a4;
        chip.sfr[0xAC] = c.ac;
        chip.sfr[0xA6] = c.a6;
        chip.sfr[0xAE] = c.ae;
        chip.sfr[0x9E] = c.e9;
        chip.sfr[0x9F] = c.f9;
        EXPECT_EQ(FatalText([&] { chip.RebuildMaps(); }), c.fatal);
    }
    // The last case: code ROM 0-0x3FF; data XRAM 0-0x1FF, EEPROM 0x200-0x3FF at offset 0x200.
    TheseusCipherGold128 chip;
    chip.Reset();
    chip.sfr[0xA4] = 0x01;
    chip.sfr[0xA6] = 0x02;
    chip.sfr[0xAE] = 0x01;
    chip.sfr[0x9E] = 0xE4;
    chip.RebuildMaps();
    EXPECT_EQ(Lands(chip, 0x03FF, true), 0x203FF);
    EXPECT_EQ(Lands(chip, 0x0400, true), -1);
    EXPECT_EQ(Lands(chip, 0x01FF, false), 0x205FF);
    EXPECT_EQ(Lands(chip, 0x0200, false), 0x14400);
    EXPECT_EQ(Lands(chip, 0x0400, false), -1);
}

// ---- Programming --------------------------------------------------------------------------------

TEST(TheseusCipherGold128, EepromAndOtpAreProgrammedByteByByte) {
    // As built: system mode, data 0x4000-0x7FFF is EEPROM 0-0x3FFF; clock divider 0 (ScaleCycles
    // (50) = 250).
    TheseusCipherGold128 chip;
    uint8_t* eeprom = chip.PhysicalPointer(0x14000);
    std::fill_n(eeprom, 0x40, 0x00);
    // Page erase with EECON bits 0-1: two writes in one 128-byte row, 0x4008 and 0x4023.
    chip.WriteSfr(0xA0, 0x03);
    const uint64_t before = chip.cycleCount;
    chip.WriteExternal(0x4008, 0x00);
    EXPECT_EQ(chip.pageEraseStart, 0x0008);
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0xA0, 0x00); }), "WriteEECON: EepromPageErase = 0x0008");
    chip.WriteExternal(0x4023, 0x00);
    for (int i = 0; i < 0x40; ++i) EXPECT_EQ(eeprom[i], i >= 0x08 && i < 0x28 ? 0xFF : 0x00) << i;
    EXPECT_EQ(chip.cycleCount - before, 500u);
    EXPECT_TRUE(chip.sfr[0xA0] & 0x10);
    EXPECT_EQ(FatalText([&] { chip.WriteExternal(0x4030, 0x00); }), "WriteExternal: EECOMP was not cleared");
    // Byte programming only clears bits.
    chip.WriteSfr(0xA0, 0x00);
    eeprom[0x30] = 0x07;
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteExternal(0x4030, 0x0F); }), cardcomm::esInvalidWrite);
    chip.WriteExternal(0x4030, 0x05);
    EXPECT_EQ(eeprom[0x30], 0x05);
    // Whole-EEPROM erase through EECON (bit 6 may be set too); other values with bit 2 refused.
    chip.WriteSfr(0xA0, 0x46);
    EXPECT_EQ(eeprom[0x30], 0xFF);
    EXPECT_EQ(chip.sfr[0xA0], 0x10);  // EECON keeps its bits; EECOMP is set
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0xA0, 0x05); }), "Unsupported EECON value 0x05");

    // OTP (0x9D = 0x01: data 0x8000-0xFFFF is OTP 0x8000-0xFFFF) with GPNVM 0x90.
    chip.sfr[0x9D] = 0x01;
    chip.RebuildMaps();
    uint8_t* otp = chip.PhysicalPointer(0);
    struct Case {
        uint8_t gpnvm;
        const char* fatal;
    };
    const Case refused[] = {
        {0x2C, "WriteExternal: GPM START was set"},
        {0x38, "WriteExternal: GPM COMP was not cleared"},
        {0x08, "WriteExternal: GPM UNLOCK was not set"},
        {0x20, "WriteExternal: GPM STOP CLOCK was not set"},
    };
    for (const Case& c : refused) {
        chip.sfr[0x90] = c.gpnvm;
        EXPECT_EQ(FatalText([&] { chip.WriteExternal(0x9000, 0x00); }), c.fatal);
    }
    chip.sfr[0x90] = 0x28;
    chip.WriteExternal(0x9000, 0x3C);
    EXPECT_EQ(otp[0x9000], 0x3C);
    EXPECT_EQ(chip.sfr[0x90], 0x38);
    chip.sfr[0x90] = 0x28;
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteExternal(0x9000, 0x3D); }), cardcomm::esInvalidWrite);
    chip.sfr[0x90] = 0x2B;  // page erase: the 512-byte page of 0x9123
    otp[0x91FF] = 0;
    otp[0x9200] = 0;
    chip.WriteExternal(0x9123, 0x00);
    EXPECT_EQ(otp[0x9000], 0xFF);
    EXPECT_EQ(otp[0x91FF], 0xFF);
    EXPECT_EQ(otp[0x9200], 0x00);
    // GPNVM: 0x26 erases the whole OTP and leaves 0x36; other values with bit 2 are refused.
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0x90, 0x24); }), "Unsupported GPNVM value 0x24");
    chip.WriteSfr(0x90, 0x26);
    EXPECT_EQ(otp[0x9200], 0xFF);
    EXPECT_EQ(chip.sfr[0x90], 0x36);
    // In user mode OTP cannot be written.
    chip.Reset();
    chip.sfr[0xA4] = 0x01;
    chip.sfr[0xAC] = 0x40;  // data 0-0x1FF from OTP 0x8000
    chip.sfr[0x9E] = 0x00;
    chip.sfr[0x90] = 0x28;
    chip.RebuildMaps();
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteExternal(0x0010, 0x00); }), cardcomm::esInvalidWrite);
}

// MOVX @Ri addresses 0x92:Ri; the XRAM shares its bytes with OTP 0x10000.
TEST(TheseusCipherGold128, MovxThroughRiUsesItsPageRegister) {
    REQUIRE_ASSEMBLER();
    TheseusCipherGold128 chip;
    const Outcome out = RunProgram(chip, 0x400, R"(
    .org 0x0400
    mov 0x92,#0x01
    mov r0,#0x10
    mov a,#0x5A
    movx @r0,a
    sjmp .
)");
    ASSERT_TRUE(out.halted) << out.state << out.fatal;
    EXPECT_EQ(*chip.PhysicalPointer(0x20400 + 0x110), 0x5A);
    EXPECT_EQ(*chip.PhysicalPointer(0x10110), 0x5A);
}

TEST(TheseusCipherGold128, IsoTimerIsWrittenInTwoSteps) {
    TheseusCipherGold128 chip;
    chip.Reset();
    EXPECT_EQ(chip.isoTimer, 371);
    chip.sfr[0xB3] |= 0x80;
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xB4, 0x08); }), cardcomm::esInvalidWrite);
    chip.WriteSfr(0xB4, 0x02);
    EXPECT_EQ(FatalText([&] { chip.ReadSfr(0x99); }), "Still waiting for ISOTMR lsb");
    chip.WriteSfr(0xB4, 0x34);
    EXPECT_EQ(chip.isoTimer, 0x234);
    // A byte then costs 0x234 × 10 + 10 cycles; the CipherGold does not look at RI.
    testsupport::ScriptedReader reader;
    chip.readerInterface = &reader;
    reader.Feed({0x42});
    const uint64_t before = chip.cycleCount;
    EXPECT_EQ(chip.ReadSfr(0x99), 0x42);
    EXPECT_EQ(chip.cycleCount - before, 0x234u * 10 + 10);
}

}  // namespace
