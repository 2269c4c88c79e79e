// The chips as debuggers see them: memory by address space, registers as name/value lists, and
// data breakpoints noted by the chips' write paths (writes through the view never count).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/AtmelChip.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/SLEChip.h"
#include "cardsim/TheseusCipherGold.h"
#include "cardsim/TheseusGold.h"
#include "cardsim/TheseusPlatinum.h"
#include "cardsim/TheseusTitanium.h"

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
    // Watched or not, the steps count the same cycles (10 + 10 + 7 + 8).
    EXPECT_EQ(chip.cycleCount, 35u);
    chip.ClearWatches();
    chip.pc = 0x400;
    chip.cycleCount = 0;
    for (int i = 0; i < 4; ++i) chip.Step();
    EXPECT_FALSE(chip.trap.Armed());
    EXPECT_EQ(chip.cycleCount, 35u);
    EXPECT_EQ(chip.internalRam[0x31], 3);
}

// The 8051 families step alike whether writes are watched or not, also across a change of the
// register bank: the watched steps note the writes to the watched bytes, and both runs reach the
// same registers, RAM and cycle count.
TEST(ChipView, The8051FamiliesStepAlikeWatchedOrNot) {
    // MOV 30h,#1; MOV 31h,#2; MOV R0,#31h; MOV @R0,#3; MOV PSW,#18h; MOV R1,#44h (RAM 19h);
    // MOV R2,#66h (RAM 1Ah); MOV A,R1; MOV PSW,#0; MOV R1,#55h (RAM 01h)
    const std::vector<uint8_t> code = {0x75, 0x30, 0x01, 0x75, 0x31, 0x02, 0x78, 0x31,
                                       0x76, 0x03, 0x75, 0xD0, 0x18, 0x79, 0x44, 0x7A,
                                       0x66, 0xE9, 0x75, 0xD0, 0x00, 0x79, 0x55};
    constexpr int kSteps = 10;
    struct Case {
        const char* chip;
        std::function<std::unique_ptr<_8051Chip>()> make;  // reset, the code loaded at `start`
        uint32_t start;
        uint64_t cycles;  // the instructions' cycles in the family's table
    };
    auto load = [&](_8051Chip& chip, auto pointer) {
        for (size_t i = 0; i < code.size(); ++i) *pointer(chip, uint32_t(i)) = code[i];
    };
    const Case cases[] = {
        {"SLE44C80S",
         [&] {
             auto chip = std::make_unique<SLE44C80S>();
             chip->Reset();
             load(*chip, [](_8051Chip& c, uint32_t i) { return c.CodePointer(0x400 + i); });
             return chip;
         },
         0x400, 10 + 10 + 7 + 8 + 10 + 7 + 7 + 4 + 10 + 7},
        // In system mode, serving an interrupt, from OTP 0x400 (code address 0x8400).
        {"TheseusGold96",
         [&] {
             auto chip = std::make_unique<TheseusGold96>();
             chip->Reset();
             chip->interruptLevels = 1;
             chip->sfr[TheseusGold::kMode] |= TheseusGold::kSystemMode;
             chip->RebuildMaps();
             load(*chip, [](_8051Chip& c, uint32_t i) { return c.PhysicalPointer(0x400 + i); });
             return chip;
         },
         0x8400, 3 + 3 + 2 + 2 + 3 + 2 + 2 + 1 + 3 + 2},
        {"P5CC036",
         [&] {
             auto chip = std::make_unique<P5CC036>();
             chip->Reset();
             load(*chip, [](_8051Chip& c, uint32_t i) { return c.CodePointer(0x800400 + i); });
             return chip;
         },
         0x800400, 2 + 2 + 1 + 1 + 2 + 1 + 1 + 1 + 2 + 1},
    };
    const std::vector<cardcomm::ExecutionState> hits = {
        esContinue, esDataBreakpoint, esContinue, esDataBreakpoint, esContinue,
        esDataBreakpoint, esDataBreakpoint, esContinue, esContinue, esContinue};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        auto plain = c.make();
        auto watched = c.make();
        watched->WatchWrites(AddressSpace::InternalRam, 0x31, 0x31);
        watched->WatchWrites(AddressSpace::InternalRam, 0x19, 0x1A);
        for (auto* chip : {plain.get(), watched.get()}) {
            chip->pc = c.start;
            chip->cycleCount = 0;
        }
        std::vector<cardcomm::ExecutionState> pending;
        for (int i = 0; i < kSteps; ++i) {
            plain->Step();
            watched->Step();
            EXPECT_FALSE(plain->trap.Armed());
            pending.push_back(watched->trap.Armed() ? watched->trap.TakePending() : esContinue);
        }
        EXPECT_EQ(pending, hits);
        for (auto* chip : {plain.get(), watched.get()}) {
            EXPECT_EQ(chip->pc, c.start + code.size());
            EXPECT_EQ(chip->cycleCount, c.cycles);
            EXPECT_EQ(chip->sfr[_8051Chip::kAcc], 0x44);
            EXPECT_EQ(chip->sfr[_8051Chip::kPsw], 0x00);
            const std::map<uint8_t, uint8_t> ram = {
                {0x00, 0x31}, {0x01, 0x55}, {0x19, 0x44}, {0x1A, 0x66}, {0x30, 0x01}, {0x31, 0x03}};
            for (const auto& [address, value] : ram) EXPECT_EQ(chip->internalRam[address], value);
        }
        // Cleared, the watches see nothing more.
        watched->ClearWatches();
        watched->pc = c.start;
        for (int i = 0; i < kSteps; ++i) watched->Step();
        EXPECT_FALSE(watched->trap.Armed());
    }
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

// A data watch on the AVR chip sees the SRAM writes of the pointer stores, PUSH and the return
// addresses of the calls, also when it is set after a step (LDI R16,0x5A at 0x100) and the watched
// instruction (at 0x102) follows it; the instruction runs as it does unwatched. SP 0x4FF, X 0x460,
// Y 0x470, Z 0x480. PUSH stores at SP; a call stores its return word address at SP (low byte)
// and SP-1 (high byte).
TEST(ChipView, AvrDataWatchesSeeEverySramWrite) {
    struct Case {
        const char* what;
        std::vector<uint16_t> words;
        uint32_t first, last;  // the watched data addresses
        bool hit;
    };
    const Case cases[] = {
        {"ST X+,R16", {0x930D}, 0x460, 0x460, true},
        {"ST X+,R16 beside the watch", {0x930D}, 0x461, 0x470, false},
        {"STD Y+5,R16", {0x830D}, 0x475, 0x475, true},
        {"ST -Z,R16", {0x9302}, 0x47F, 0x47F, true},
        {"ST Z,R16 (STD Z+0)", {0x8300}, 0x480, 0x480, true},
        {"PUSH R16", {0x930F}, 0x4FF, 0x4FF, true},
        {"PUSH R16 beside the watch", {0x930F}, 0x4FE, 0x4FE, false},
        {"RCALL .+0, low byte", {0xD000}, 0x4FF, 0x4FF, true},
        {"RCALL .+0, high byte", {0xD000}, 0x4FE, 0x4FE, true},
        {"RCALL .+0 beside the watch", {0xD000}, 0x4FD, 0x4FD, false},
        {"CALL 0x0200", {0x940E, 0x0200}, 0x4FE, 0x4FE, true},
        {"ICALL", {0x9509}, 0x4FF, 0x4FF, true},
        {"ROMCALL 0x000C", {0x95A8}, 0x4FE, 0x4FF, true},
        {"LD R16,X+ (a load)", {0x910D}, 0x400, 0x4FF, false},
    };
    auto prepared = [](const Case& c) {
        auto chip = std::make_unique<AtmelChip>();
        chip->Reset();
        chip->SetSp(0x4FF);
        uint8_t* d = chip->DataPointer(0);
        d[26] = 0x60, d[27] = 0x04, d[28] = 0x70, d[29] = 0x04, d[30] = 0x80, d[31] = 0x04;
        std::vector<uint16_t> words = {0xE50A};
        words.insert(words.end(), c.words.begin(), c.words.end());
        uint32_t at = 0x100;
        for (uint16_t w : words) {
            *chip->CodePointer(at++) = static_cast<uint8_t>(w);
            *chip->CodePointer(at++) = static_cast<uint8_t>(w >> 8);
        }
        chip->pc = 0x100;
        chip->Step();  // LDI: the next PC is one that the step left
        return chip;
    };
    for (const Case& c : cases) {
        auto plain = prepared(c);
        plain->Step();
        auto watched = prepared(c);
        watched->WatchWrites(AddressSpace::Data, c.first, c.last);
        watched->Step();
        EXPECT_EQ(watched->trap.Armed(), c.hit) << c.what;
        EXPECT_EQ(watched->pc, plain->pc) << c.what;
        EXPECT_EQ(watched->cycleCount, plain->cycleCount) << c.what;
        EXPECT_EQ(0, std::memcmp(watched->DataPointer(0), plain->DataPointer(0), AtmelChip::kSramEnd)) << c.what;
        // Cleared, the watch sees nothing more.
        if (watched->trap.Armed()) watched->trap.TakePending();
        watched->ClearWatches();
        watched->pc = 0x102;
        watched->SetSp(0x4FF);
        watched->Step();
        EXPECT_FALSE(watched->trap.Armed()) << c.what;
    }
}

// ---- EEPROM edits through the view on the P5Cx, Theseus and AVR chips ---------------------------

namespace eeprom {

template <typename Chip>
Chip& As(Processor& p) {
    return static_cast<Chip&>(p);
}

// A Theseus Gold chip with the data map of system mode, where the EEPROM lies at the chip's
// EEPROM addresses (the CipherGold 128 starts in system mode).
template <typename Chip, typename... Args>
std::unique_ptr<Processor> InSystemMode(Args... args) {
    auto chip = std::make_unique<Chip>(args...);
    chip->sfr[TheseusGold::kMode] |= TheseusGold::kSystemMode;
    chip->RebuildMaps();
    return chip;
}

struct Case {
    const char* chip;
    std::function<std::unique_ptr<Processor>()> make;
    uint32_t address;  // an EEPROM byte; the program's pending byte lies 8 bytes above it
    // The chip's own read path for the byte (MOVX, the AVR's data read, the P5Cx's EEPROM).
    std::function<uint8_t(Processor&, uint32_t)> read;
    // Leaves a programming operation half done at `address` + 8, as a stopped program may.
    std::function<void(Processor&, uint32_t)> startProgramming;
    // The programming state that the edit must leave alone.
    std::function<std::vector<uint32_t>(Processor&)> programmingState;
    // Addresses that the view refuses: outside the EEPROM area, or not EEPROM in the chip's map.
    std::vector<uint32_t> refused;
};

template <typename Chip>
uint8_t Movx(Processor& p, uint32_t address) {
    return As<Chip>(p).ReadExternal(uint16_t(address));
}

template <typename Chip>
void MovxWrite(Processor& p, uint32_t address) {
    As<Chip>(p).WriteExternal(uint16_t(address), 0x3C);
}

std::vector<uint32_t> GoldPage(Processor& p) {
    auto& c = As<TheseusGold>(p);
    std::vector<uint32_t> state = {c.pageSelected, c.pageAddress};
    for (unsigned i = 0; i < c.eepromPageSize; ++i) {
        state.push_back(c.pageBuffer[i]);
        state.push_back(c.writtenMarks[i]);
    }
    return state;
}

std::vector<uint32_t> TitaniumLatch(Processor& p) {
    auto& c = As<TitaniumChip>(p);
    return {c.latchAddress, c.latchData};
}

const Case kCases[] = {
    {"P5CC036", [] { return std::unique_ptr<Processor>(new P5CC036); }, 0xC00100,
     [](Processor& p, uint32_t a) { return As<P5CxChip>(p).Eeprom()[a - P5CxChip::kEepromStart]; },
     [](Processor& p, uint32_t a) { *As<P5CxChip>(p).PageBufferPointer(a + 8) = 0x3C; },
     [](Processor& p) {
         auto& c = As<P5CxChip>(p);
         std::vector<uint32_t> state = {c.pageSelected, c.pageAddress, c.sfr[P5CxChip::kEcntrl1]};
         state.insert(state.end(), c.pageBuffer.begin(), c.pageBuffer.end());
         state.insert(state.end(), c.pageMarks.begin(), c.pageMarks.end());
         return state;
     },
     // 0x8F40 bytes of EEPROM; the code window lies below it.
     {0xBFFFFF, 0xC08F40, 0xC10000, 0x800100}},
    {"TheseusGold48", [] { return InSystemMode<TheseusGold48>(); }, 0x4100,
     Movx<TheseusGold48>, MovxWrite<TheseusGold48>, GoldPage,
     {0x3FFF, 0x8000, 0x0100}},
    // EEPROM addresses 0-0x7FFF; system mode maps XRAM at 0-0x6FF, OTP at 0x2000-0x3FFF and the
    // EEPROM's first half at 0x4000-0x7FFF.
    {"TheseusGold96", [] { return InSystemMode<TheseusGold96>(); }, 0x4100,
     Movx<TheseusGold96>, MovxWrite<TheseusGold96>, GoldPage,
     {0x0010, 0x2010, 0x8000}},
    // System mode at construction: EEPROM 0x4000-0xFFFF through both data windows.
    {"TheseusCipherGold128", [] { return std::unique_ptr<Processor>(new TheseusCipherGold128); },
     0x9100, Movx<TheseusCipherGold128>,
     [](Processor& p, uint32_t a) {
         // The first of the two writes of a page erase.
         auto& c = As<TheseusCipherGold128>(p);
         c.sfr[TheseusGold::kEecon] = 0x03;
         c.WriteExternal(uint16_t(a + 8), 0);
     },
     [](Processor& p) -> std::vector<uint32_t> {
         auto& c = As<TheseusCipherGold128>(p);
         return {c.pageEraseStart, c.sfr[TheseusGold::kEecon]};
     },
     {0x3FFF, 0x0100, 0x2000}},
    {"TheseusTitanium40", [] { return std::unique_ptr<Processor>(new TheseusTitanium40); }, 0x1000,
     Movx<TitaniumChip>, MovxWrite<TitaniumChip>, TitaniumLatch, {0x03FF, 0xA400}},
    // The selected NVM bank (the upper one after construction) is what the data address reaches.
    {"TheseusTitanium80", [] { return std::unique_ptr<Processor>(new TheseusTitanium80); }, 0x1000,
     Movx<TitaniumChip>, MovxWrite<TitaniumChip>, TitaniumLatch, {0x07FF, 0x10000}},
    // Programmed by ROM routines only: no state of its own between two instructions.
    {"TheseusPlatinum50", [] { return std::unique_ptr<Processor>(new TheseusPlatinum50); }, 0x1000,
     Movx<TheseusPlatinum>, nullptr, nullptr, {0x07FF, 0x5000}},
    {"AT90SC3232C", [] { return std::unique_ptr<Processor>(new AtmelChip); }, 0x2100,
     [](Processor& p, uint32_t a) { return As<AtmelChip>(p).ReadData(a); },
     [](Processor& p, uint32_t a) {
         // EEPROM writes enabled and an address latched, the programming call not yet made.
         auto& c = As<AtmelChip>(p);
         c.WriteData(AtmelChip::kEepromControl, 0x05);
         c.WriteData(AtmelChip::kLatchAddress, uint8_t(a + 8));
         c.WriteData(AtmelChip::kLatchAddress + 1, uint8_t((a + 8) >> 8));
     },
     [](Processor& p) {
         // The I/O registers.
         auto& c = As<AtmelChip>(p);
         return std::vector<uint32_t>(c.data + AtmelChip::kIoBase, c.data + 0x60);
     },
     {0x1FFF, 0xA000}},
};

}  // namespace eeprom

TEST(ChipView, EepromEditsLeaveTheProgrammingStateAlone) {
    for (const eeprom::Case& c : eeprom::kCases) {
        SCOPED_TRACE(c.chip);
        const std::unique_ptr<Processor> chip = c.make();
        Processor& p = *chip;
        if (c.startProgramming) c.startProgramming(p, c.address);
        const uint8_t pendingByte = c.read(p, c.address + 8);
        const std::vector<uint32_t> state =
            c.programmingState ? c.programmingState(p) : std::vector<uint32_t>{};
        p.WatchWrites(AddressSpace::Eeprom, p.eepromStart, p.eepromStart + p.eepromSize - 1);

        const uint8_t edit[2] = {0xA5, 0x5A};
        ASSERT_TRUE(p.Write(AddressSpace::Eeprom, c.address, edit, 2));
        uint8_t back[2] = {};
        ASSERT_TRUE(p.Read(AddressSpace::Eeprom, c.address, back, 2));
        EXPECT_EQ(back[0], 0xA5);
        EXPECT_EQ(back[1], 0x5A);
        EXPECT_EQ(c.read(p, c.address), 0xA5);
        EXPECT_EQ(c.read(p, c.address + 1), 0x5A);
        // The last byte of the area.
        const uint32_t last = p.eepromStart + p.eepromSize - 1;
        ASSERT_TRUE(p.Write(AddressSpace::Eeprom, last, edit + 1, 1));
        EXPECT_EQ(c.read(p, last), 0x5A);

        EXPECT_FALSE(p.trap.Armed()) << "an edit through the view counted as a data write";
        EXPECT_EQ(c.read(p, c.address + 8), pendingByte);
        if (c.programmingState) {
            EXPECT_EQ(c.programmingState(p), state);
        }

        for (uint32_t a : c.refused) {
            uint8_t before = 0;
            const bool readable = p.Read(AddressSpace::Eeprom, a, &before, 1);
            EXPECT_FALSE(p.Write(AddressSpace::Eeprom, a, edit, 1)) << std::hex << a;
            uint8_t after = 0;
            if (readable) {
                ASSERT_TRUE(p.Read(AddressSpace::Eeprom, a, &after, 1));
                EXPECT_EQ(after, before) << std::hex << a;
            }
        }
        // A range that runs past the end is refused as a whole.
        EXPECT_FALSE(p.Write(AddressSpace::Eeprom, last, edit, 2));
    }
}

}  // namespace
