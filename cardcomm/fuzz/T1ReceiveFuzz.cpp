// A T=1 card (IFSC 32) that answers with arbitrary blocks.
#include <cstddef>
#include <cstdint>

#include "testsupport/FuzzCard.h"

using namespace cardcomm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testsupport::RunCommandsAgainstCard(testsupport::WithTck(testsupport::Hex("3B 80 81 31 20 45")), data, size);
    return 0;
}
