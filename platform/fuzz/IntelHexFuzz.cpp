// Arbitrary text as an Intel HEX file. Text that reads formats to a text that reads back to the
// same bytes at the same addresses, in the same order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "errors/Errors.h"
#include "platform/IntelHex.h"
#include "testsupport/FuzzInput.h"

using namespace platform;

namespace {

std::vector<std::pair<uint64_t, uint8_t>> Flatten(const std::vector<IntelHexBlock>& blocks) {
    std::vector<std::pair<uint64_t, uint8_t>> bytes;
    for (const auto& block : blocks)
        for (size_t i = 0; i < block.bytes.size(); ++i) bytes.push_back({block.address + uint64_t(i), block.bytes[i]});
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<IntelHexBlock> blocks;
    try {
        blocks = ReadIntelHexText(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const cardcomm::FileException&) {
        return 0;
    }
    std::vector<IntelHexBlock> again;
    try {
        again = ReadIntelHexText(FormatIntelHex(blocks));
    } catch (const cardcomm::FileException&) {
        testsupport::FuzzFailure("a formatted file does not read");
    }
    if (Flatten(again) != Flatten(blocks)) testsupport::FuzzFailure("a formatted file reads back different bytes");
    return 0;
}
