// The text key file of the older runner: numbered keys (with an optional usage) and the two
// keystream polynomials, read with the runner's own small BASIC-like syntax.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oldrunner {

struct KeyRecord {
    uint8_t length = 0;   // 1 to 255
    uint8_t usage = 255;  // 0 to 15, or 255 when the file gave none
    std::vector<uint8_t> bytes;
};

class KeyData {
public:
    static constexpr uint32_t kNotSet = 0xFFFFFFFFu;

    uint32_t polynomialA = kNotSet;
    uint32_t polynomialB = kNotSet;
    std::array<std::unique_ptr<KeyRecord>, 256> keys;

    // Reads the file; `clearFirst` forgets what earlier files gave. False for a file that cannot
    // be opened or a line that is not a comment, a POLYNOMIALS or a KEY declaration; what was
    // read before such a line stays.
    bool LoadKeyFile(const std::string& path, bool clearFirst);
};

}  // namespace oldrunner
