#include "cardsim/Chip8051.h"

using cardcomm::FatalError;

namespace cardsim {

_8051Chip::_8051Chip() = default;

_8051Chip::~_8051Chip() = default;

uint8_t _8051Chip::CodeByteOutsideWindow(uint32_t address) { return *CodePointer(address); }

uint16_t _8051Chip::CodeWordOutsideWindow(uint32_t address) {
    const uint8_t* p = CodeReadPointer(address);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void _8051Chip::InvalidOpcode(_8051Chip&) { throw FatalError("Invalid op-code"); }

}  // namespace cardsim
