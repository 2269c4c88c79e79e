/*
 * Expands the instruction rows into two 65,536-entry tables indexed by code word. AvrDecodeTable
 * finds each word's row by mask and pattern; AvrWordTable calls it and adds the operand fields.
 * Each is filled on first call, and later calls return the same array.
 */
#include "cardsim/AvrInstructions.h"

namespace cardsim::avr {

const std::array<AvrOp, 0x10000>& AvrDecodeTable() {
    static const std::array<AvrOp, 0x10000> table = [] {
        std::array<AvrOp, 0x10000> t{};
        t.fill(AvrOp::Undefined);
        // The counter is wider than 16 bits because a uint16_t would wrap at 0xFFFF and never end
        // the loop.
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

// Zero until AvrWordTable has run, when every entry reads as Nop; call that before indexing
// directly.
std::array<AvrWord, 0x10000> detail::wordTable;

const std::array<AvrWord, 0x10000>& AvrWordTable() {
    static const bool built = [] {
        const std::array<AvrOp, 0x10000>& rows = AvrDecodeTable();
        for (uint32_t word = 0; word < 0x10000; ++word) {
            const AvrDecoded e = DecodeOperands(rows[word], static_cast<uint16_t>(word));
            const bool branch = e.op == AvrOp::Brbs || e.op == AvrOp::Brbc;
            AvrWord& entry = detail::wordTable[word];
            entry = {e.op, e.d, e.r, static_cast<int8_t>(branch ? e.offset : 0)};
            // Undefined is tested first because it has no row to index. SetJump follows the
            // assignment, since it overwrites r and branch: 0xCFFF has offset -2, stored as r 0xFE
            // and branch 0xFF.
            if (e.op != AvrOp::Undefined && InstructionOf(e.op).operands == AvrOperands::Relative12)
                entry.SetJump(e.offset);
        }
        return true;
    }();
    (void)built;
    return detail::wordTable;
}

}  // namespace cardsim::avr
