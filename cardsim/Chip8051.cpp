#include "cardsim/Chip8051.h"

#include <array>

using cardcomm::FatalError;

namespace cardsim {

_8051Chip::_8051Chip() = default;

_8051Chip::~_8051Chip() = default;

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

}  // namespace cardsim
