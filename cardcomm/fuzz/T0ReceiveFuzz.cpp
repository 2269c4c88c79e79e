// A T=0 card that answers with arbitrary bytes: procedure bytes, data and status words.
#include <cstddef>
#include <cstdint>

#include "testsupport/FuzzCard.h"

using namespace cardcomm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::RunCommandsAgainstCard(testsupport::Hex("3B 00"), data, size);
    return 0;
}
