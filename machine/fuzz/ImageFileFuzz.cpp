// Loads arbitrary bytes as a terminal program image: every fault must come out as the kit's
// file or fatal error, never as a crash or a read outside the file's own lengths.
#include <cstddef>
#include <cstdint>

#include "errors/Errors.h"
#include "machine/ImageFileMachine.h"
#include "testsupport/FuzzInput.h"

using cardcomm::FatalError;
using cardcomm::FileException;

using namespace machine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = testsupport::WriteFuzzFile("prog.img", data, size);
    ImageFileTerminalMachine machine;
    try {
        machine.Load(path);
    } catch (const FileException&) {
    } catch (const FatalError&) {
    }
    return 0;
}
