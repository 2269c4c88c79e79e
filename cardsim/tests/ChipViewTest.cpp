// The chips as debuggers see them: memory by address space, registers as name/value lists, and
// data breakpoints noted by the chips' write paths (writes through the view never count).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cardsim/AtmelChip.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/SLEChip.h"
#include "cardsim/TheseusGold.h"

using cardcomm::esContinue;
using cardcomm::esDataBreakpoint;
using machine::AddressSpace;
using namespace cardsim;

namespace {

std::map<std::string, uint32_t> ByName(const std::vector<machine::RegisterValue>& registers) {
    std::map<std::string, uint32_t> values;
    for (const auto& r : registers) values[r.name] = r.value;
    return values;
}

std::vector<std::string> Names(const std::vector<machine::RegisterValue>& registers) {
    std::vector<std::string> names;
    for (const auto& r : registers) names.push_back(r.name);
    return names;
}

const std::vector<std::string> k8051Names = {"PC", "A",  "B",  "PSW", "SP", "DPTR", "R0",
                                             "R1", "R2", "R3", "R4",  "R5", "R6",   "R7"};

TEST(ChipView, The8051RegistersAfterAFewInstructions) {
    SLE44C80S chip;
    chip.Reset();
    // MOV A,#12h; MOV B,#34h; MOV DPTR,#BEEFh; SETB RS0 (bank 1); MOV R3,#56h; MOV SP,#2Fh
    const std::vector<uint8_t> code = {0x74, 0x12, 0x75, 0xF0, 0x34, 0x90, 0xBE, 0xEF,
                                       0xD2, 0xD3, 0x7B, 0x56, 0x75, 0x81, 0x2F};
    for (size_t i = 0; i < code.size(); ++i) *chip.CodePointer(0x400 + uint32_t(i)) = code[i];
    for (int i = 0; i < 6; ++i) chip.Step();
    const auto registers = chip.Registers();
    EXPECT_EQ(Names(registers), k8051Names);
    auto values = ByName(registers);
    EXPECT_EQ(values["PC"], 0x40Fu);
    EXPECT_EQ(values["A"], 0x12u);
    EXPECT_EQ(values["B"], 0x34u);
    EXPECT_EQ(values["PSW"], 0x08u);  // RS0; 12h has an even number of ones
    EXPECT_EQ(values["SP"], 0x2Fu);
    EXPECT_EQ(values["DPTR"], 0xBEEFu);
    EXPECT_EQ(values["R3"], 0x56u);
    uint8_t r3 = 0;
    ASSERT_TRUE(chip.Read(AddressSpace::InternalRam, 0x0B, &r3, 1));  // bank 1, register 3
    EXPECT_EQ(r3, 0x56);

    // An SFR written through the view takes the SFR's write path: A, and the parity the next
    // instruction computes from it.
    const uint8_t a = 0x07;
    ASSERT_TRUE(chip.Write(AddressSpace::Sfr, 0xE0, &a, 1));
    EXPECT_EQ(ByName(chip.Registers())["A"], 0x07u);
    uint8_t bytes[2] = {};
    ASSERT_TRUE(chip.Read(AddressSpace::Code, 0x400, bytes, 2));
    EXPECT_EQ(bytes[0], 0x74);
    EXPECT_EQ(bytes[1], 0x12);
}

TEST(ChipView, SpacesAndTheirLimitsOnTheSle) {
    SLE44C80S chip;
    chip.Reset();
    const uint8_t value[2] = {0xA5, 0x5A};
    uint8_t back[2] = {};
    struct Case {
        const char* what;
        AddressSpace space;
        uint32_t address;
        bool writes;
    } cases[] = {
        {"internal RAM", AddressSpace::InternalRam, 0x30, true},
        {"internal RAM's last byte and one beyond", AddressSpace::InternalRam, 0xFF, false},
        {"two SFRs (DPL, DPH)", AddressSpace::Sfr, 0x82, true},
        {"an address below the SFRs", AddressSpace::Sfr, 0x7F, false},
        // MOVX reaches internal RAM only on these chips.
        {"external space in internal RAM", AddressSpace::External, 0x40, true},
        {"external space above it", AddressSpace::External, 0x100, false},
        {"EEPROM", AddressSpace::Eeprom, 0x8100, true},
        {"EEPROM's last byte and one beyond", AddressSpace::Eeprom, 0x9FFF, false},
        {"ROM below the EEPROM", AddressSpace::Eeprom, 0x7FFF, false},
        {"code", AddressSpace::Code, 0x500, false},
        {"an AVR space", AddressSpace::Data, 0x10, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chip.Write(c.space, c.address, value, 2), c.writes) << c.what;
        if (!c.writes) continue;
        ASSERT_TRUE(chip.Read(c.space, c.address, back, 2)) << c.what;
        EXPECT_EQ(back[0], 0xA5) << c.what;
        EXPECT_EQ(back[1], 0x5A) << c.what;
    }
    EXPECT_EQ(chip.memory[0x8100], 0xA5);
    EXPECT_EQ(chip.memory[0x40], 0xA5);
}

TEST(ChipView, DataBreakpointsSitInTheWritePaths) {
    SLE44C80S chip;
    chip.Reset();
    // MOV 30h,#1; MOV 31h,#2; MOV R0,#31h; MOV @R0,#3
    const std::vector<uint8_t> code = {0x75, 0x30, 0x01, 0x75, 0x31, 0x02, 0x78, 0x31, 0x76, 0x03};
    for (size_t i = 0; i < code.size(); ++i) *chip.CodePointer(0x400 + uint32_t(i)) = code[i];
    chip.WatchWrites(AddressSpace::InternalRam, 0x31, 0x31);
    const uint8_t byte = 9;
    ASSERT_TRUE(chip.Write(AddressSpace::InternalRam, 0x31, &byte, 1));
    EXPECT_FALSE(chip.trap.Armed()) << "a write through the view counted";
    std::vector<cardcomm::ExecutionState> pending;
    for (int i = 0; i < 4; ++i) {
        chip.Step();
        pending.push_back(chip.trap.Armed() ? chip.trap.TakePending() : esContinue);
    }
    EXPECT_EQ(pending, (std::vector<cardcomm::ExecutionState>{esContinue, esDataBreakpoint,
                                                              esContinue, esDataBreakpoint}));
    chip.ClearWatches();
    chip.pc = 0x400;
    for (int i = 0; i < 4; ++i) chip.Step();
    EXPECT_FALSE(chip.trap.Armed());
}

TEST(ChipView, TheFamiliesAddTheirOwnRegisters) {
    P5CC036 p5;
    p5.Reset();
    std::vector<std::string> names = k8051Names;
    names.push_back("SPH");
    names.push_back("XP");
    const auto p5Registers = p5.Registers();
    EXPECT_EQ(Names(p5Registers), names);
    EXPECT_EQ(p5Registers.front().bits, 24);

    TheseusGold96 theseus;
    theseus.Reset();
    names = k8051Names;
    names.push_back("SYSMODE");
    names.push_back("INTLEVELS");
    EXPECT_EQ(Names(theseus.Registers()), names);
    theseus.sfr[0xB3] |= 0x80;
    theseus.interruptLevels = 2;
    EXPECT_EQ(ByName(theseus.Registers())["SYSMODE"], 1u);
    EXPECT_EQ(ByName(theseus.Registers())["INTLEVELS"], 2u);
}

TEST(ChipView, TheAvrDataSpaceRegistersAndStores) {
    AtmelChip chip;
    chip.Reset();
    chip.SetSp(0x4FF);
    const uint8_t r16 = 0x12;
    ASSERT_TRUE(chip.Write(AddressSpace::Data, 16, &r16, 1));  // R16 is data address 16
    const auto registers = chip.Registers();
    ASSERT_EQ(registers.size(), 1u + 32 + 2);
    EXPECT_EQ(registers[0].name, "PC");
    EXPECT_EQ(registers[17].name, "R16");
    EXPECT_EQ(registers[17].value, 0x12u);
    EXPECT_EQ(registers[33].name, "SREG");
    EXPECT_EQ(registers[34].name, "SP");
    EXPECT_EQ(registers[34].value, 0x4FFu);
    EXPECT_FALSE(chip.Write(AddressSpace::Code, 0x100, &r16, 1));

    // STS 0x0450,R16 at 0x100 (words 0x9300 0x0450, little-endian in flash): a watched SRAM byte.
    const uint8_t sts[4] = {0x00, 0x93, 0x50, 0x04};
    for (uint32_t i = 0; i < 4; ++i) *chip.CodePointer(0x100 + i) = sts[i];
    chip.WatchWrites(AddressSpace::Data, 0x450, 0x450);
    chip.pc = 0x100;
    chip.Step();
    uint8_t stored = 0;
    ASSERT_TRUE(chip.Read(AddressSpace::Data, 0x450, &stored, 1));
    EXPECT_EQ(stored, 0x12);
    ASSERT_TRUE(chip.trap.Armed());
    EXPECT_EQ(chip.trap.TakePending(), esDataBreakpoint);
}

}  // namespace
