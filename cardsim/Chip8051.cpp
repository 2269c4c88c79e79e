#include "cardsim/Chip8051.h"

#include "cardsim/Chip8051Ops.h"

#include <array>
#include <utility>

namespace cardsim {

_8051Chip::_8051Chip() : sfrStorage_(std::make_unique<uint8_t[]>(256)) { sfr = sfrStorage_.get(); }

_8051Chip::~_8051Chip() = default;

bool _8051Chip::ReadBit(uint8_t bit) {
    if (bit < 0x80) return (internalRam[0x20 + bit / 8] >> (bit & 7)) & 1;
    return TestSfrBits(bit & 0xF8, static_cast<uint8_t>(1 << (bit & 7)));
}

void _8051Chip::WriteBit(uint8_t bit, bool value) {
    const uint8_t mask = static_cast<uint8_t>(1 << (bit & 7));
    if (bit < 0x80) {
        const uint8_t address = static_cast<uint8_t>(0x20 + bit / 8);
        const uint8_t byte = internalRam[address];
        WriteRam(address, static_cast<uint8_t>(value ? byte | mask : byte & ~mask));
    } else {
        SetSfrBits(bit & 0xF8, mask, value);
    }
}

void _8051Chip::Add(uint8_t operand, int carry) {
    const uint8_t a = sfr[kAcc];
    const unsigned sum = a + operand + carry;
    const uint8_t result = static_cast<uint8_t>(sum);
    uint8_t psw = sfr[kPsw] & ~(kCY | kAC | kOV);
    if (sum > 0xFF) psw |= kCY;
    if ((a & 0x0F) + (operand & 0x0F) + carry > 0x0F) psw |= kAC;
    if (~(a ^ operand) & (a ^ result) & 0x80) psw |= kOV;
    sfr[kPsw] = psw;
    sfr[kAcc] = result;
}

void _8051Chip::SubtractWithBorrow(uint8_t operand) {
    const uint8_t a = sfr[kAcc];
    const int borrow = (sfr[kPsw] & kCY) ? 1 : 0;
    const uint8_t result = static_cast<uint8_t>(a - operand - borrow);
    uint8_t psw = sfr[kPsw] & ~(kCY | kAC | kOV);
    if (a < operand + borrow) psw |= kCY;
    if ((a & 0x0F) < (operand & 0x0F) + borrow) psw |= kAC;
    if ((a ^ operand) & (a ^ result) & 0x80) psw |= kOV;
    sfr[kPsw] = psw;
    sfr[kAcc] = result;
}

void _8051Chip::NoteHighestSp(uint8_t sp) {
    if (sp > highestSp) {
        highestSp = sp;
        if (sp >= stackLimit) throw ExecutionException(esStackOverflow);
    }
}

uint8_t _8051Chip::Pop() {
    const uint8_t value = internalRam[sfr[kSp]];
    sfr[kSp] = static_cast<uint8_t>(sfr[kSp] - 1);
    return value;
}

void _8051Chip::PushReturnAddress(uint32_t address) {
    uint8_t sp = static_cast<uint8_t>(sfr[kSp] + 1);
    WriteRam(sp, static_cast<uint8_t>(address));
    sp = static_cast<uint8_t>(sp + 1);
    WriteRam(sp, static_cast<uint8_t>(address >> 8));
    sfr[kSp] = sp;
    NoteHighestSp(sp);
}

void _8051Chip::Return() {
    const uint8_t high = Pop();
    const uint8_t low = Pop();
    nextPc = static_cast<uint32_t>((high << 8) | low);
    NoteLowestSp();
}

void _8051Chip::CallAbsolute(uint16_t page) {
    const uint32_t target = (nextPc & ~0x7FFu) + page + CodeByte(pc + 1);
    PushReturnAddress(nextPc);
    nextPc = target & 0xFFFF;
}

void _8051Chip::JumpAbsolute(uint16_t page) {
    nextPc = ((nextPc & ~0x7FFu) + page + CodeByte(pc + 1)) & 0xFFFF;
}

using chip8051::Relative;

void _8051Chip::CompareRegisterJump(int n) {
    const uint8_t value = R(n);
    const uint8_t data = CodeByte(pc + 1);
    const uint8_t rel = CodeByte(pc + 2);
    sfr[kPsw] = static_cast<uint8_t>((sfr[kPsw] & ~kCY) | (value < data ? kCY : 0));
    if (value != data) nextPc = Relative(nextPc, rel);
}

void _8051Chip::DecrementRegisterJump(int n) {
    const uint8_t rel = CodeByte(pc + 1);
    const uint8_t value = static_cast<uint8_t>(R(n) - 1);
    WriteRegister(n, value);
    if (value != 0) nextPc = Relative(nextPc, rel);
}

void _8051Chip::InvalidOpcode(_8051Chip&) { throw FatalError("Invalid op-code"); }

namespace {

constexpr std::array<uint8_t, 256> MakeParity() {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int ones = 0;
        for (int bit = 0; bit < 8; ++bit) ones += (v >> bit) & 1;
        table[v] = (ones & 1) ? _8051Chip::kP : 0;
    }
    return table;
}

}  // namespace

const std::array<uint8_t, 256> _8051Chip::kParity = MakeParity();

const uint8_t _8051Chip::kInstructionLength[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    1, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0
    3, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1
    3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 2
    3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 3
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 5
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6
    2, 2, 2, 1, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 7
    2, 2, 2, 1, 1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 8
    3, 2, 2, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9
    2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // A
    2, 2, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // B
    2, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C
    2, 2, 2, 1, 1, 3, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // D
    1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E
    1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // F
};

}  // namespace cardsim
