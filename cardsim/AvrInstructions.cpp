#include "cardsim/AvrInstructions.h"

namespace cardsim::avr {

const std::array<AvrOp, 0x10000>& AvrDecodeTable() {
    static const std::array<AvrOp, 0x10000> table = [] {
        std::array<AvrOp, 0x10000> t{};
        t.fill(AvrOp::Undefined);
        for (uint32_t word = 0; word < 0x10000; ++word) {
            for (size_t i = 0; i < kAvrInstructionCount; ++i) {
                if ((word & kAvrInstructions[i].mask) == kAvrInstructions[i].pattern) {
                    t[word] = static_cast<AvrOp>(i);
                    break;
                }
            }
        }
        return t;
    }();
    return table;
}

namespace {

// The signed value of the low `bits` bits of `field`.
constexpr int Signed(unsigned field, unsigned bits) {
    const int value = static_cast<int>(field & ((1u << bits) - 1));
    return (value ^ (1 << (bits - 1))) - (1 << (bits - 1));
}

}  // namespace

AvrDecoded Predecode(uint16_t w) {
    const AvrOp op = Decode(w);
    AvrDecoded e{w, op, 0, 0, 0, 0};
    if (op == AvrOp::Undefined) return e;
    const AvrInstruction& row = InstructionOf(op);
    e.cycles = row.cycles;
    const auto d = static_cast<uint8_t>((w >> 4) & 0x1F);
    const auto rr = static_cast<uint8_t>((w & 0x0F) | ((w >> 5) & 0x10));
    const auto bit = static_cast<uint8_t>(1u << (w & 7));
    switch (row.operands) {
        case AvrOperands::None:
        case AvrOperands::Address:
        case AvrOperands::RomCall:
            break;
        case AvrOperands::RdRr:
            e.d = d;
            e.r = rr;
            break;
        case AvrOperands::RdK:
            e.d = static_cast<uint8_t>(16 + ((w >> 4) & 0x0F));
            e.r = static_cast<uint8_t>((w & 0x0F) | ((w >> 4) & 0xF0));
            break;
        case AvrOperands::Rd:
        case AvrOperands::RdAddress:
        case AvrOperands::AddressRr:
        case AvrOperands::RdPointer:
        case AvrOperands::PointerRr:
            e.d = d;
            break;
        case AvrOperands::RdYq:
        case AvrOperands::RdZq:
        case AvrOperands::YqRr:
        case AvrOperands::ZqRr:
            e.d = d;
            e.r = static_cast<uint8_t>((w & 7) | ((w >> 7) & 0x18) | ((w >> 8) & 0x20));
            break;
        case AvrOperands::SregBit:
            e.r = static_cast<uint8_t>(1u << ((w >> 4) & 7));
            break;
        case AvrOperands::PairK:
            e.d = static_cast<uint8_t>(24 + 2 * ((w >> 4) & 3));
            e.r = static_cast<uint8_t>((w & 0x0F) | ((w >> 2) & 0x30));
            break;
        case AvrOperands::IoBit:
            e.d = static_cast<uint8_t>(0x20 + ((w >> 3) & 0x1F));
            e.r = bit;
            break;
        case AvrOperands::RdIo:
        case AvrOperands::IoRr:
            e.d = d;
            e.r = static_cast<uint8_t>(0x20 + ((w & 0x0F) | ((w >> 5) & 0x30)));
            break;
        case AvrOperands::Relative12:
            e.offset = static_cast<int16_t>(2 * Signed(w, 12));
            break;
        case AvrOperands::SregRelative:
            e.r = bit;
            e.offset = static_cast<int16_t>(2 * Signed(w >> 3, 7));
            break;
        case AvrOperands::RdBit:
            e.d = d;
            e.r = bit;
            break;
    }
    return e;
}

}  // namespace cardsim::avr
