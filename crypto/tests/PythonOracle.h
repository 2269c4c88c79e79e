// Hex texts of the crypto tests; the python3 oracle comes from the shared test support.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "crypto/BigNumber.h"
#include "testsupport/Oracles.h"

using testsupport::HavePython;
using testsupport::RunPython;

inline std::string Hex(const uint8_t* bytes, size_t n) { return testsupport::ToHex(bytes, n); }

inline std::string Hex(const crypto::BigNumber& n) {
    std::ostringstream os;
    os << std::hex << n;
    return os.str();
}
