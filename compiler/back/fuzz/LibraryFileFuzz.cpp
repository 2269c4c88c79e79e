// Arbitrary bytes as a library file: the reader checks every length, count, offset and name
// before it uses them; faults end the reading as a CompilerExit, never as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "compiler/back/Libraries.h"
#include "compiler/front/Compilation.h"

using namespace compiler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Compilation c;
    SelectBuiltInMachine(mtAmbrel, 3, c.machine);
    EnterKeywords(c.symbols);
    c.options.outputMode = outputSentences;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    try {
        ReadLibraryFile(c, c.backEnd.AddLibrary(), file);
    } catch (const CompilerExit&) {
    }
    fclose(file);
    return 0;
}
