// STRL$ and HEX$ of the Lumet build on the s51 simulator. They build their text downward from 11
// bytes above the popped operands; Lumet programs reserve no extra stack for it, so the
// instructions fail with pcStackOverflow when those 11 bytes do not end below the stack guard,
// as a push of 11 bytes would, instead of writing over the program's RAM above the stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Exchanges.h"
#include "S51Card.h"
#include "cardos/CardOsLayout.h"

namespace {

constexpr uint32_t kCodeAt = 0x7000;
constexpr uint8_t kGuard = 0xF0;
constexpr uint8_t kDestination = 0x70;  // an 11-byte fixed-length RAM string
constexpr uint8_t kAbove = 0xEE;        // what the RAM from the guard up holds before the run

// Runs the P-code with FP 0x80, SP `sp`, the guard at 0xF0 and the RAM from the guard up filled
// with kAbove; returns internal RAM afterwards.
Bytes RunAtSp(const Bytes& pcode, uint8_t sp)
{
    const uint16_t run = MapSymbol(CARDOS_LUMET_RUN_MAP, "_pcode_run");
    Bytes harness = {0x75, 0x81, 0x07};  // mov sp,#7
    for (unsigned at = kGuard; at <= 0xFF; ++at)
        harness.insert(harness.end(), {0x78, static_cast<uint8_t>(at), 0x76, kAbove});  // mov r0,#at; mov @r0,#kAbove
    harness.insert(harness.end(), {
        0x75, CARDOS_L_REG_PC, kCodeAt >> 8, 0x75, CARDOS_L_REG_PC + 1, kCodeAt & 0xFF,
        0x75, CARDOS_L_REG_FP, 0x80, 0x75, CARDOS_L_REG_SP, sp,
        0x75, static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_stack_guard")), kGuard,
        0x75, CARDOS_L_SV_PCODEERROR, 0x00,
        0x12, static_cast<uint8_t>(run >> 8), static_cast<uint8_t>(run),  // lcall _pcode_run
    });
    const auto stopAt = static_cast<uint32_t>(harness.size());
    harness.insert(harness.end(), {0x80, 0xFE});  // sjmp $
    return RunCodeOnS51({CARDOS_LUMET_RUN_IHX}, {{0, harness}, {kCodeAt, pcode}}, stopAt);
}

}  // namespace

// The Long and the destination reference are pushed from SP s; once popped, the text needs
// s .. s + 10, so s + 11 must stay below the guard 0xF0: 0xE4 is the highest s that converts.
// The texts are worked out by hand.
TEST(LumetNumberText, TextMustEndBelowTheStackGuard)
{
    constexpr uint8_t STRL = 0x68, HEX = 0x69;
    struct Case {
        const char* name;
        uint8_t opcode;
        uint32_t value;
        uint8_t sp;
        const char* text;  // nullptr: pcStackOverflow
    };
    const Case cases[] = {
        {"STRL$ with room to spare", STRL, 0x80000000u, 0x80, "-2147483648"},
        {"STRL$ at the last SP that fits", STRL, 0x80000000u, 0xE4, "-2147483648"},
        {"STRL$ one byte short", STRL, 7, 0xE5, nullptr},
        {"STRL$ at the highest SP its operands reach", STRL, 0x80000000u, 0xE8, nullptr},
        {"HEX$ at the last SP that fits", HEX, 0x0012ABCDu, 0xE4, "12ABCD"},
        {"HEX$ one byte short, although its text is 8 bytes at most", HEX, 0xFFFFFFFFu, 0xE5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PUCWW high, PUCWW low, PUCCB 11, PUCWW destination, the instruction, EXIT
        const Bytes pcode = {0x0E, static_cast<uint8_t>(c.value >> 24), static_cast<uint8_t>(c.value >> 16),
                             0x0E, static_cast<uint8_t>(c.value >> 8), static_cast<uint8_t>(c.value),
                             0x0B, 11, 0x0E, 0x00, kDestination, c.opcode, 0x54};
        const Bytes ram = RunAtSp(pcode, c.sp);
        ASSERT_EQ(ram.size(), 0x100u);
        const uint16_t pc = static_cast<uint16_t>(ram[CARDOS_L_REG_PC] << 8 | ram[CARDOS_L_REG_PC + 1]);
        if (c.text == nullptr) {
            EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 1);
            EXPECT_EQ(pc, kCodeAt + 11);  // on the instruction
        } else {
            EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
            EXPECT_EQ(pc, kCodeAt + pcode.size());
            EXPECT_EQ(ram[CARDOS_L_REG_SP], c.sp);
            Bytes expected = Text(c.text);
            expected.resize(11, 0);
            EXPECT_EQ(Bytes(ram.begin() + kDestination, ram.begin() + kDestination + 11), expected);
        }
        for (unsigned at = kGuard; at <= 0xFF; ++at)
            EXPECT_EQ(ram[at], kAbove) << "byte " << at;
    }
}
