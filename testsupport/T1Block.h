// T=1 blocks as they go over the line.
#pragma once

#include <cstdint>

#include "testsupport/Bytes.h"

namespace testsupport {

// A block with NAD 0 and its LRC. Built byte by byte: GCC 12 at -O3 reports a false
// out-of-bounds copy for a range insert behind an initializer list here.
inline Bytes T1Block(uint8_t pcb, const Bytes& information = {}) {
    Bytes b;
    b.reserve(information.size() + 4);
    b.push_back(0x00);
    b.push_back(pcb);
    b.push_back(uint8_t(information.size()));
    for (uint8_t x : information) b.push_back(x);
    uint8_t lrc = 0;
    for (uint8_t x : b) lrc ^= x;
    b.push_back(lrc);
    return b;
}

}  // namespace testsupport
