// Arbitrary program text through the compiler's source input: pre-processor, include handling
// and lexer, token by token to the end. Errors end the reading as a CompilerExit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/front/Compilation.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/SourceInput.h"
#include "testsupport/FuzzInput.h"

using namespace compiler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Include directives may name any file; device names could block on a terminal.
    if (testsupport::NamesSpecialFiles(text)) return 0;
    // A fresh compilation per input: nothing carries over from one run to the next.
    Compilation c;
    SelectBuiltInMachine(mtTerminal, 0, c.machine);
    EnterKeywords(c.symbols);
    c.options.outputMode = outputSentences;
    BTreeAdd(c.symbols.global, c.symbols.arena.Make<ConstantSymbol>("TerminalProgram", dkLong, 1));
    try {
        c.source.OpenText(text);
        for (;;) {
            Token* token = c.source.ReadToken();
            c.source.SkipToken();
            if (token->kind == tkEndOfFile) break;
        }
    } catch (const CompilerExit&) {
    }
    return 0;
}
