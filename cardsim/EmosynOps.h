// The instruction step of the Theseus chips: the core's handlers with the Theseus rows, decoded
// through one switch. Internal to the chip models; included by the models whose Step runs it.
#pragma once

#include "cardsim/Chip8051Ops.h"
#include "cardsim/EmosynChip.h"

namespace cardsim {

namespace theseus_ops {

// The Theseus handlers: the core's, with MOVX through @Ri addressing the MOVX page plus the
// model's indirect value, and RETI ending an interrupt. kFast: the handlers of a fast step (see
// _8051Chip::WriteRam).
template <bool kFast = false>
struct TheseusOps {
    template <int OP>
    static void Execute(_8051Chip& c, const uint8_t* code) {
        auto& chip = static_cast<EmosynChip&>(c);
        if constexpr (OP == 0xE2 || OP == 0xE3 || OP == 0xF2 || OP == 0xF3) {
            const uint16_t indirect = (OP & 1) ? chip.IndirectR1() : chip.IndirectR0();
            const auto address = static_cast<uint16_t>(chip.movxPage + indirect);
            if constexpr (OP < 0xF0)
                c.sfr[_8051Chip::kAcc] = c.ReadExternal(address);
            else
                c.WriteExternal(address, c.sfr[_8051Chip::kAcc]);
        } else if constexpr (OP == 0x32) {
            c.Return();
            chip.OnReti();
        } else {
            chip8051::Op<OP, _8051Chip, kFast>(c, code);
        }
    }
};

}  // namespace theseus_ops

// The handlers and their operand helpers are inlined into the one switch of each model's Step.
inline uint32_t EmosynChip::ExecuteInstruction() {
    const uint32_t at = pc;
    uint8_t buffer[3];
    const uint8_t* code = InstructionBytes(at, buffer);
    const uint8_t opcode = code[0];
    const uint32_t next = at + kInstructionLength[opcode];
    nextPc = next;
    const uint32_t result = chip8051::Dispatch<theseus_ops::TheseusOps<>>(opcode, *this, next, code);
    cycleCount += cycleTable[opcode];
    return result;
}

}  // namespace cardsim
