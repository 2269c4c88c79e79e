// Arbitrary bytes as the resource tree that wistrel carries: the loader must give a load error
// or a machine, never read outside its input; a loaded program then runs a bounded number of
// instructions, where only P-code errors, step results and the runner's fatal errors may come out.
// Programs that bind MISC are loaded but not run.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "oldrunner/ImageLoader.h"
#include "oldrunner/TerminalMachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    oldrunner::TreeResources resources({data, size});
    std::unique_ptr<oldrunner::TerminalMachine> machine;
    if (oldrunner::LoadImage(resources, machine) != 0) return 0;
    // MISC reaches the host (shell commands, sleeping): a mutated image must not run it.
    for (const auto& library : machine->libraries)
        if (library.name == "MISC") return 0;
    try {
        machine->Reset();
        for (int i = 0; i < 8; ++i) {
            const int result = machine->Step(512, true);
            if (result != oldrunner::kStepDone && result != oldrunner::kStepScreen) break;
        }
    } catch (const oldrunner::FatalError&) {
        // Internal inconsistencies of the program end the run with a message.
    }
    return 0;
}
