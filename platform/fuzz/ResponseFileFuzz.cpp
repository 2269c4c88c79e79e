// Reads arbitrary bytes as a response file, and as a command-line string: the arguments come
// out one by one, and every fault is a FatalError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "errors/Errors.h"
#include "platform/ArgumentList.h"
#include "testsupport/FuzzInput.h"

using cardcomm::FatalError;

using namespace platform;

namespace {

void Drain(ArgumentList& list) {
    try {
        for (int i = 0; i < 100000 && list.Next(true); ++i) {
        }
    } catch (const FatalError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Nested response files are looked up beside this one, then in the current folder; names
    // of devices could block on a terminal.
    if (testsupport::NamesSpecialFiles(text)) return 0;
    const std::string path = testsupport::WriteFuzzFile("args.rsp", data, size);

    const std::string atFile = "@" + path;
    const char* argv[] = {"program", atFile.c_str(), "last"};
    ArgumentList fromVector(3, argv);
    Drain(fromVector);

    ArgumentList fromString(text.c_str());
    Drain(fromString);
    return 0;
}
